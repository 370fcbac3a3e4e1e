// The product DSP: its five own parameters and the synth's 51, the modulation and pitch
// wheels, the on-screen keyboard ring, randomize and the default MIDI assignments.
#include "product/dsp/TorvixDSP.h"

#include <cstring>

#include "engine/core/N4Event.h"
#include "engine/core/N4Patch.h"
#include "family/plugin/CKestrineAssignment.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/Router.h"
#include "framework/zqParameterType.h"

using Zel::N4::N4Event;
using Zel::N4::N4Patch;

namespace {

constexpr std::int32_t kCodeSynthRandomize = 'mtlg';
constexpr std::int32_t kCodeChunk = 'chnk';
constexpr std::int32_t kCodeChunkAlt = 'chna';
constexpr std::int32_t kCodeSession = 'sess';

// Arpeggiator parameters fed by rows 2..4 (the rows' forwarding indices).
constexpr std::int32_t kArpParamActive = 0;
constexpr std::int32_t kArpParamRate = 1;
constexpr std::int32_t kArpParamMode = 4;
// The arpeggiator's mode list position of "Random" (its list also holds "Up then Down",
// "Play Order" and "Chord").
constexpr int kArpModeRandom = 5;

// Scales a seven-bit controller value to 0..1: 64 gives about 0.504 and 127 gives 1.
constexpr float kOneOver127 = 0.007874016f;

const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const zqParameterTypeInt s_bendRange("%d", nullptr, 0, 24);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_arpMode("Up|Down|Up and Down|Random");
const zqParameterTypeString s_arpRate("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|"
                                      "1/16 note|1/32 dotted|1/16 triplet|1/32 note");

// Row order must match the Row enum, since rows are looked up by index. The third column is the
// arpeggiator parameter that setParameter forwards to: row 4 (ArpRate) goes to 1.
const zqParameterInfo s_table[TorvixDSP::kOwnParameterCount] = {
    {0, "Level", 0, 0.5f, "Amp Volume", &s_level, nullptr, 0, nullptr},
    {1, "BendRange", 0, 0.1f, "Bend Range", &s_bendRange, nullptr, 0, nullptr},
    {2, "ArpOn", kArpParamActive, 0.0f, "Arp", &s_onOff, nullptr, 0, nullptr},
    {3, "ArpMode", kArpParamMode, 0.0f, "Arp Mode", &s_arpMode, nullptr, 0, nullptr},
    {4, "ArpRate", kArpParamRate, 0.67f, "Arp Rate", &s_arpRate, nullptr, 0, nullptr},
};

// The product's default controller assignments: (controller, parameter).
const int s_defaultAssignments[][2] = {
    {5, 40},  {10, 15}, {71, 34}, {72, 39}, {73, 38}, {74, 33}, {75, 27}, {76, 28},
    {77, 20}, {78, 51}, {79, 2},  {84, 41}, {91, 35}, {92, 30}, {93, 36}, {95, 11},
    {14, 9},  {15, 13}, {16, 17}, {17, 18}, {18, 19}, {19, 21}, {20, 22},
};

// Length of a channel message by its status (3 for anything else the ring carries).
int messageLength(std::uint8_t status)
{
    // The low four bits are the channel. Program change and channel pressure carry one data byte,
    // so 0xC3 gives 0xC0 and a length of 2.
    const int kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

// The part at index when it is of the expected type, else null.
zqDSP* partOfType(N4Patch* patch, int index, const char* type)
{
    // Only the upper bound is checked, so index must not be negative.
    if (!patch || index >= patch->getPartCount())
        return nullptr;
    const char* actual = patch->getPartType(index);
    if (!actual || std::strcmp(actual, type) != 0)
        return nullptr;
    return patch->getPartObject(index);
}

} // namespace

TorvixDSP::TorvixDSP(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : CKestrineDSP(parent, streamInfo)
{
    if (patch_) {
        // The parts are found before the defaults are set below, because rows 5 and up get both
        // their description and their value through synth_. A patch with another type at either
        // place leaves that pointer null, and its rows are then not forwarded.
        arpeggiator_ = partOfType(patch_, 0, "Arpeggiator");
        synth_ = partOfType(patch_, 1, "TorvixTubeSynth");
        replacePatch(patch_);
    }
    setParameterTable(s_table, kParameterCount, kParameterCount);
    for (std::int32_t i = 0; i < kParameterCount; ++i) {
        const zqParameterInfo* info = getParameterInfo(i);
        setParameter(i, info ? info->defaultValue : 0.0f);
    }
}

TorvixDSP::~TorvixDSP() = default;

void TorvixDSP::clearRing()
{
    // Equal indices mean an empty ring; the old entries can stay, as a slot is written again
    // before it is read.
    ringRead_.store(0, std::memory_order_relaxed);
    ringWrite_.store(0, std::memory_order_release);
}

bool TorvixDSP::prepare(zqStreamInfo* info)
{
    clearRing();
    return CKestrineDSP::prepare(info);
}

bool TorvixDSP::setStreamInfo(zelPlugin::IStreamInfoInterface* info)
{
    clearRing();
    return CKestrineDSP::setStreamInfo(info);
}

const zqParameterInfo* TorvixDSP::getParameterInfo(std::int32_t index)
{
    if (index >= 0 && index < kOwnParameterCount)
        return &s_table[index];
    // The synth's rows start after our own five: index 5 is its parameter 0 and index 55 its
    // parameter 50. Without a synth these rows have no description, so callers must expect null.
    if (index >= kOwnParameterCount && index < kParameterCount && synth_)
        return synth_->asDSPInterface()->getParameterInfo(index - kOwnParameterCount);
    return nullptr;
}

void TorvixDSP::resetToDefaults()
{
    // Writes the stored values directly, without setParameter, so the patch, the arpeggiator and
    // the synth are not told.
    for (std::int32_t i = 0; i < kParameterCount && i < valuesAllocated; ++i) {
        const zqParameterInfo* info = getParameterInfo(i);
        values[i] = info ? info->defaultValue : 0.0f;
    }
}

void TorvixDSP::setParameter(std::int32_t index, float value)
{
    // The value first goes to the part that acts on it, then into our own store below, which
    // happens even when that part is absent.
    switch (index) {
    case kLevel:
        if (patch_)
            patch_->setParameter(N4Patch::kLevelTrim, value);
        break;
    case kBendRange:
        if (patch_) {
            patch_->setParameter(N4Patch::kBendRangeUp, value);
            patch_->setParameter(N4Patch::kBendRangeDown, value);
        }
        break;
    case kArpOn:
    case kArpRate:
        if (arpeggiator_)
            arpeggiator_->asDSPInterface()->setParameter(s_table[index].kind, value);
        break;
    case kArpMode:
        if (arpeggiator_) {
            // Our list has four modes and the arpeggiator's has more, so the value is carried over
            // as a step, not as a fraction. Steps 0 to 2 keep their place, step 3 (Random) becomes
            // 5, and the arpeggiator's own type turns the step back into a value.
            const int step = s_arpMode.toStep(value);
            const int mode = step == 3 ? kArpModeRandom : step;
            const zqParameterInfo* info = arpeggiator_->asDSPInterface()->getParameterInfo(kArpParamMode);
            if (info && info->type)
                arpeggiator_->asDSPInterface()->setParameter(kArpParamMode, info->type->fromStep(mode));
        }
        break;
    default:
        if (index >= kOwnParameterCount && index < kParameterCount && synth_)
            synth_->asDSPInterface()->setParameter(index - kOwnParameterCount, value);
        break;
    }
    if (index >= 0 && index < kParameterCount)
        zqDSP::setParameter(index, value);
}

bool TorvixDSP::midiIn(const std::uint8_t* message, std::int32_t, bool)
{
    if (!message)
        return false;
    const std::uint8_t status = message[0];
    const int kind = status & 0xF0;
    if (kind == 0xB0) {
        // The modulation wheel ends here: it is reported as a parameter change and does not reach
        // the patch as a MIDI event.
        if (message[1] == 1) {
            if (zqDSP_Parent* parent = zqDSP::getOwner())
                parent->parameterChanged(asDSPInterface(), kModWheelParameter,
                                         static_cast<float>(message[2]) * kOneOver127);
            return true;
        }
        // Reset All Controllers puts the wheel back to its centre and still goes on to the patch.
        if (message[1] == 121)
            pitchWheel_.store(0.5f, std::memory_order_relaxed);
    } else if (kind == 0xE0) {
        // Only the high data byte is used, so a centred wheel (64) reads about 0.504.
        pitchWheel_.store(static_cast<float>(message[2]) * (1.0f / 127.0f), std::memory_order_relaxed);
        // Set after the value with release order, so idle, which takes the flag with acquire
        // order, also sees the new wheel position.
        pitchBendChanged_.store(1, std::memory_order_release);
    }
    if (!patch_)
        return false;
    N4Event event;
    event.type = status;
    if (status < 0xF0) { // system messages carry no data the patch reads
        event.data1 = message[1];
        if (messageLength(status) == 3)
            event.data2 = message[2];
    }
    return patch_->midiEvent(&event);
}

void TorvixDSP::idle()
{
    reportFaults();
    // Reading and clearing in one step keeps a bend that arrives meanwhile for the next call;
    // several bends between two calls give one notice.
    if (pitchBendChanged_.exchange(0, std::memory_order_acq_rel) != 0)
        notifyObservers(5, kDataPitchWheel, 0.0f);
    // Values set on another thread (host automation processed on the audio thread, the
    // modulation wheel) wait in the observer chain: the editor's widgets get them here.
    zqDSP::idle();
}

bool TorvixDSP::pushMidi(const std::uint8_t* message)
{
    if (!message)
        return false;
    const std::int32_t write = ringWrite_.load(std::memory_order_relaxed);
    // One slot always stays free, so that a full ring differs from an empty one. With read at 0
    // and write at 31, next is 0 and the message is refused.
    const std::int32_t next = (write + 1) % kRingSize;
    if (next == ringRead_.load(std::memory_order_acquire)) {
        ringRefused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Three bytes are copied whatever the status, so the caller must supply three even for a
    // two-byte message.
    std::memcpy(ring_[write].bytes, message, sizeof ring_[write].bytes);
    // Publishes the slot: the release order makes the copied bytes visible to drainMidi before the
    // new index.
    ringWrite_.store(next, std::memory_order_release);
    return true;
}

void TorvixDSP::drainMidi()
{
    std::int32_t read = ringRead_.load(std::memory_order_relaxed);
    // Read once, so messages queued while the loop runs wait for the next drain.
    const std::int32_t write = ringWrite_.load(std::memory_order_acquire);
    while (read != write) {
        // Copied out before ringRead_ moves on, because the producer may reuse the slot from then
        // on.
        const RingEntry entry = ring_[read];
        read = (read + 1) % kRingSize;
        ringRead_.store(read, std::memory_order_release);
        midiIn(entry.bytes, 0, true);
    }
}

bool TorvixDSP::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kDataRandomize: {
        if (!synth_)
            return true;
        zelPlugin::IDSPInterface* synth = synth_->asDSPInterface();
        // The synth changes its own parameters, while values still holds the earlier ones;
        // comparing the two finds the rows to report. Synth parameter 3, for example, is compared
        // with and reported as row 8.
        synth->setData(kCodeSynthRandomize, data, size);
        zqDSP_Parent* parent = zqDSP::getOwner();
        for (std::int32_t i = 0; i < kSynthParameterCount; ++i) {
            const float v = synth->getParameter(i);
            if (v != values[kOwnParameterCount + i] && parent)
                parent->parameterChanged(asDSPInterface(), kOwnParameterCount + i, v);
        }
        return true;
    }
    case kCodeChunk:
    case kCodeChunkAlt:
    case kCodeSession:
        return true;
    default:
        return CKestrineDSP::setData(code, data, size);
    }
}

const void* TorvixDSP::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kCodeChunk) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (code == kDataPitchWheel) {
        // The caller gets a pointer, so the atomic is copied into a member that outlives the call;
        // the next request overwrites it.
        pitchWheelAnswer_ = pitchWheel_.load(std::memory_order_relaxed);
        if (size)
            *size = static_cast<std::int32_t>(sizeof pitchWheelAnswer_);
        return &pitchWheelAnswer_;
    }
    return CKestrineDSP::getData(code, size);
}

void TorvixDSP::addDefaultAssignments(InstanceAssignments* assignments)
{
    if (!assignments)
        return;
    Router* router = assignments->getRouter();
    for (const auto& pair : s_defaultAssignments) {
        // These are our own row numbers, not the synth's: the pair {5, 40} lets controller 5 drive
        // row 40, which is synth parameter 35.
        const int parameter = pair[1];
        const int flat = router ? router->flatIndex(asDSPInterface(), parameter) : -1;
        // Each pair gets an object of its own, spanning the full 0..1 range, which is handed to
        // addAssignment and not deleted here.
        auto* a = new CKestrineAssignment(asDSPInterface(), parameter, flat);
        a->min = 0.0f;
        a->max = 1.0f;
        a->mode = 0;
        assignments->addAssignment(pair[0], a);
    }
}
