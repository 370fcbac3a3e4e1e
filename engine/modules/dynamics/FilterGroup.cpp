/*
 * Decides which notes reach the parts inside a group, and mixes what those parts render. Each
 * incoming event is classified, the active conditions turn it into weights from 0 to 1, and when
 * the weights allow it a new note is built from the held-key records and sent to the children. The
 * audio call first turns changes of knobs, keyswitch, pitch settings and controllers into events
 * of the same path, then renders the children, applies level, pan and sends, and lastly advances
 * the held times. With filtering off, events are forwarded with little more than transposition and
 * pitch settings applied.
 */
#include "engine/modules/dynamics/FilterGroup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/LevelBound.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4ParameterTypes.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4PatchSettings.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/RelaxedAccess.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_conditions("Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|"
                                         "Legato Interval|Held Notes|Random Value|Smart Knob 1|Smart Knob 2|"
                                         "Smart Knob 3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch");
const zqParameterTypePercent s_percent;
const zqParameterTypeInt s_controller("%d", nullptr, 0, 127);
const zqParameterTypeString s_trigger("Note On|Note Off|Key Up|Condition A True");
const zqParameterTypeString s_velocitySource("Note-on|Note-off");
const zqParameterTypeExp s_decay("%.2f", "s", 0.01f, 100.0f);
const zqParameterTypeInt s_octave("%+d", "oct", -4, 8);
const zqParameterTypeInt s_semi("%+d", "semi", -12, 24);
const zqParameterTypeFloat s_fineTune("%+.1f", "cents", -100.0f, 100.0f);
const zqParameterTypeString s_bend("-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24");
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeString s_outputs(kN4OutputBusList);

// The display types of a condition's range rows, by condition type.
const zqParameterTypeNote s_rangeKey;
const zqParameterTypeInt s_range127("%d", nullptr, 0, 127);
const zqParameterTypeExp s_rangeSpeed("%.2f", "s", 0.01f, 100.0f);
const zqParameterTypeInt s_rangeLegato("%+d", nullptr, -24, 48);
const zqParameterTypeInt s_rangeHeld("%d", nullptr, 0, 10);
const zqParameterTypeInt s_rangeKeyswitch("%d", nullptr, 1, 31);

// Seven consecutive rows for condition n, which counts from 1: n = 2 fills rows 8 to 14. The order
// within the seven is what setParameter and getParameterInfo decode with a remainder, so it can't
// be changed here alone.
#define CONDITION_ROWS(n, c, condDefault, active, ccDefault)                                                       \
    {1 + 7 * (n - 1), "Condition" #n, 0, condDefault, "Condition " c, &s_conditions, nullptr, 0, nullptr},          \
    {2 + 7 * (n - 1), "RangeLow" #n, 0, 0.0f, "Range " c " Low", &s_percent, nullptr, 0, nullptr},                 \
    {3 + 7 * (n - 1), "RangeHigh" #n, 0, 1.0f, "Range " c " High", &s_percent, nullptr, 0, nullptr},               \
    {4 + 7 * (n - 1), "FadeLow" #n, 0, 0.0f, "Range " c " Fade Low", &s_percent, nullptr, 0, nullptr},             \
    {5 + 7 * (n - 1), "FadeHigh" #n, 0, 0.0f, "Range " c " Fade High", &s_percent, nullptr, 0, nullptr},           \
    {6 + 7 * (n - 1), "Active" #n, 0, active, "Range " c " Active", &s_onOff, nullptr, 0, nullptr},                \
    {7 + 7 * (n - 1), "CustomCC" #n, 0, ccDefault, "Range " c " MIDI CC", &s_controller, nullptr, 0, nullptr}

// Three rows for send n, counted from 1: send 1 takes rows 35 to 37 and send 4 rows 44 to 46, the
// end of the table.
#define SEND_ROWS(n)                                                                                                \
    {32 + 3 * n, "Send" #n "On", 0, 0.0f, "Send " #n, &s_onOff, nullptr, 0, nullptr},                             \
    {33 + 3 * n, "Send" #n "Pre", 0, 0.0f, "Send " #n " Pre", &s_onOff, nullptr, 0, nullptr},                     \
    {34 + 3 * n, "Send" #n "Level", 0, 0.0f, "Send " #n " Level", &kLinearGainDecibels, nullptr, 0, nullptr}

const zqParameterInfo s_params[FilterGroup::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Filtering", 0, 0.0f, "Filtering Active", &s_onOff, nullptr, 0, nullptr},
    CONDITION_ROWS(1, "A", 0.0f, 1.0f, 0.127f),
    CONDITION_ROWS(2, "B", 0.07f, 1.0f, 0.15f),
    CONDITION_ROWS(3, "C", 0.0f, 0.0f, 0.537f),
    {22, "SendNoteOn", 0, 0.0f, "Trigger On", &s_trigger, nullptr, 0, nullptr},
    {23, "NoteOnVelocity", 0, 0.0f, "Velocity Source", &s_velocitySource, nullptr, 0, nullptr},
    {24, "HoldTimeToLevel", 0, 1.0f, "Level Decay", &s_decay, nullptr, 0, nullptr},
    {25, "HoldTimeToVelocity", 0, 1.0f, "Velocity Decay", &s_decay, nullptr, 0, nullptr},
    {26, "HoldTimeKeytrack", 0, 0.0f, "Decay Keytrack", &s_percent, nullptr, 0, nullptr},
    {27, "Octave", 0, 0.5f, "Octave", &s_octave, nullptr, 0, nullptr},
    {28, "Transpose", 0, 0.5f, "Semi", &s_semi, nullptr, 0, nullptr},
    {29, "FineTune", 0, 0.5f, "Fine Tune", &s_fineTune, nullptr, 0, nullptr},
    {30, "BendRangeUp", 0, 0.0f, "Pitch Bend Up", &s_bend, nullptr, 0, nullptr},
    {31, "BendRangeDown", 0, 0.0f, "Pitch Bend Down", &s_bend, nullptr, 0, nullptr},
    {32, "Level", 0, 0.5f, "Level", &s_level, nullptr, 0, nullptr},
    {33, "Pan", 0, 0.5f, "Pan", &s_pan, nullptr, 0, nullptr},
    {34, "OutputBus", 0, 0.0f, "Output", &s_outputs, nullptr, 0, nullptr},
    SEND_ROWS(1),
    SEND_ROWS(2),
    SEND_ROWS(3),
    SEND_ROWS(4),
};

#undef CONDITION_ROWS
#undef SEND_ROWS

// Seconds. Key timers start at this value and are cut back to it when read, so a key that has not
// been played counts as played long ago.
constexpr double kTimerCap = 50.0;
// Natural logarithm of 5: the level decay reaches one fifth after one decay time.
constexpr float kLn5 = 1.6094379f;
// Natural logarithm of 10000, the span between 0.01 s and 100 s on the exponential time scales.
constexpr float kLn10000 = 9.2103405f;
constexpr float kRandScale = 1.0f / 32767.0f;

// Takes a row of the first condition and returns the same row of another, counted from 0. The
// stride has to match the seven rows each condition has in the table.
int rowOf(int condition, int row)
{
    return row + FilterGroup::kConditionStride * condition;
}

// The controller a condition type watches (0 none).
int controllerOf(int type)
{
    switch (type) {
    case FilterGroup::kModWheel: return 1;
    case FilterGroup::kSustainPedal: return 64;
    case FilterGroup::kSoftPedal: return 67;
    default: return 0;
    }
}

// Rounds to the nearest step for values from 0 up: 0.5 gives 63.5 + 0.5 = 64.
int round127(float x)
{
    return static_cast<int>(127.0f * x + 0.5f);
}

} // namespace

FilterGroup::FilterGroup(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPart(parent, streamInfo)
{
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        inverseSampleRate_ = 1.0f / streamInfo->getSampleRate();
    std::fill(std::begin(keyTimers_), std::end(keyTimers_), kTimerCap);
    output_.settleGains();
    // Each group owns a copy of the table, because getParameterInfo changes the display type of
    // the range rows according to that group's conditions.
    std::copy(std::begin(s_params), std::end(s_params), table_);
    setParameterTable(table_, kParamCount, kParamCount);
    if (owningPatch)
        settings_ = &owningPatch->settings();
    for (ConditionState& c : conditions_)
        c = ConditionState();
}

FilterGroup::~FilterGroup() = default;

zqDSP* FilterGroup::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new FilterGroup(parent, streamInfo);
}

bool FilterGroup::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // A value below the 0 to 1 scale, held until the condition is next measured.
    for (ConditionState& c : conditions_)
        relaxedStore(c.lastValue, -1.0f);
    const float rate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    inverseSampleRate_ = 1.0f / rate;
    // Runs the stored values through setParameter again, so that edges, decay times, output
    // settings and the speed flags all follow from the values in place now.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    const int maxBlock = std::max(streamInfo ? streamInfo->getMaxBlockSize() : 0, 0);
    for (int c = 0; c < kChannels; ++c) {
        buffers_[c].resize(maxBlock, 0);
        channels_[c] = buffers_[c].data;
    }
    // The step per sample is 32 / rate, limited so that one maximum block cannot add up to more
    // than 1. At 48000 Hz it is 1/1500; with blocks of 2048 samples that would sum to about 1.37,
    // so 1/2048 is used.
    float ramp = 32.0f / rate;
    if (maxBlock > 0 && ramp * static_cast<float>(maxBlock) > 1.0f)
        ramp = 1.0f / static_cast<float>(maxBlock);
    output_.streamManager = owningPatch ? owningPatch->getStreamManager() : nullptr;
    output_.patchBusFlag = &patchBusFlag_;
    output_.rampStep = ramp;
    output_.update();
    output_.settleGains();
    heldKeys_.clear();
    deferredOffs_.clear();
    return true;
}

// ---------------------------------------------------------------- parameters

const zqParameterInfo* FilterGroup::getParameterInfo(std::int32_t index)
{
    if (index < 0 || index >= kParamCount)
        return nullptr;
    // Offsets 1 and 2 are the low and high limits. Index 9 gives 8 % 7 = 1 and 8 / 7 = 1, the low
    // limit of the second condition. The entry is changed in place, so the pointer returned shows
    // the new type after a later call as well.
    const int offset = (index - 1) % kConditionStride;
    if (index >= 1 && index < kTriggerOn && (offset == 1 || offset == 2)) {
        const int type = relaxedLoad(conditions_[(index - 1) / kConditionStride].type); // set on the audio thread
        const zqParameterType* t;
        switch (type) {
        case kKey: t = &s_rangeKey; break;
        case kVelocity:
        case kModWheel:
        case kSustainPedal:
        case kSoftPedal: t = &s_range127; break;
        case kPlayingSpeed: t = &s_rangeSpeed; break;
        case kLegatoInterval: t = &s_rangeLegato; break;
        case kHeldNotes: t = &s_rangeHeld; break;
        case kKeyswitch: t = &s_rangeKeyswitch; break;
        default: t = &s_percent; break;
        }
        table_[index].type = t;
    }
    return &table_[index];
}

// Only marks the controller; process sends its remembered value as an event at the start of the
// next block, so that a newly chosen condition need not wait for the player to move the pedal or
// wheel.
void FilterGroup::requestResend(int type)
{
    switch (controllerOf(type)) {
    case 1: resend_[0] = true; break;
    case 64: resend_[1] = true; break;
    case 67: resend_[2] = true; break;
    default: break;
    }
}

// True while an active condition measures playing speed. Such a condition changes with time alone,
// so process then sends a tick in each block.
void FilterGroup::updateSpeed()
{
    speedTick_ = false;
    for (const ConditionState& c : conditions_)
        if (c.active && c.type == kPlayingSpeed)
            speedTick_ = true;
}

void FilterGroup::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    if (index == kFiltering) {
        previousFiltering_ = filtering_;
        filtering_ = zqParameterType::isOn(x);
        // Only the change from off to on asks for the controllers again.
        if (filtering_ && !previousFiltering_)
            for (const ConditionState& c : conditions_)
                requestResend(c.type);
        return;
    }
    if (index < kTriggerOn) {
        const int n = (index - 1) / kConditionStride;
        ConditionState& c = conditions_[n];
        switch ((index - 1) % kConditionStride) {
        case 0:
            relaxedStore(c.type, std::min(s_conditions.toStep(x), kConditionTypeCount - 1));
            // One bit for each condition: the third one sets bit value 4. The key timers run while
            // at least one bit is set, whether or not that condition is active.
            if (c.type == kPlayingSpeed)
                speedMask_ |= 1 << n;
            else
                speedMask_ &= ~(1 << n);
            timersRunning_ = speedMask_ != 0;
            updateSpeed();
            requestResend(c.type);
            break;
        case 1:
            c.low = x;
            // The inner edge is stored as a position, limit plus fade, so moving the limit must
            // run the fade row again. Otherwise the edge would stay where the old limit put it.
            setParameter(rowOf(n, kFadeLow1), values[rowOf(n, kFadeLow1)]);
            break;
        case 2:
            c.high = x;
            setParameter(rowOf(n, kFadeHigh1), values[rowOf(n, kFadeHigh1)]);
            break;
        // The fades reach inwards: low 0.25 with fade 0.25 puts the lower edge of the plateau at
        // 0.5. The edge is kept within the scale.
        case 3: c.lowEdge = std::min(1.0f, x + c.low); break;
        case 4: c.highEdge = std::max(0.0f, c.high - x); break;
        case 5:
            c.active = zqParameterType::isOn(x) ? 1 : 0;
            updateSpeed();
            requestResend(c.type);
            break;
        default:
            c.customController = std::min(127, static_cast<int>(127.0f * x + 0.5f));
            requestResend(c.type);
            break;
        }
        return;
    }
    switch (index) {
    case kTriggerOn: triggerMode_ = s_trigger.toStep(x); break;
    case kVelocitySource: velocitySource_ = s_velocitySource.toStep(x); break;
    // 0 gives 0.01 s, 0.5 gives 1 s and 1 gives 100 s.
    case kLevelDecay: levelDecay_ = 0.01f * std::exp(kLn10000 * x); break;
    case kVelocityDecay: velocityDecay_ = 0.01f * std::exp(kLn10000 * x); break;
    // Nothing to derive: decay reads this row straight from the stored values.
    case kDecayKeytrack: break;
    case kOctave:
    // Either row recomputes the sum from both, in semitones, so the order in which they arrive
    // does not matter.
    case kSemi: transposition_ = 12 * s_octave.toStep(values[kOctave]) + s_semi.toStep(values[kSemi]); break;
    case kFineTune:
        // Cents turned into semitones: 0.75 is +50 cents, stored as 0.5. The flag makes process
        // send the last pitch state again, so that sounding notes follow.
        fineTune_ = (-100.0f + 200.0f * x) / 100.0f;
        pitchPending_ = true;
        break;
    case kBendUp:
        bendUp_ = s_bend.toStep(x);
        pitchPending_ = true;
        break;
    case kBendDown:
        bendDown_ = s_bend.toStep(x);
        pitchPending_ = true;
        break;
    // Square law with 1.0 at the middle: 0.5 gives gain 1, full scale gives 4, about +12 dB.
    case kLevel: output_.setParameter(N4SendAndOutput::kLevel, 4.0f * x * x); break;
    case kPan: output_.setParameter(N4SendAndOutput::kPan, x); break;
    case kOutputBus:
        // The first entry of the output list. process reports the group's channel layout to its
        // caller only in this case.
        outputToPatch_ = s_outputs.toStep(x) == 0;
        output_.setParameter(N4SendAndOutput::kOutputBus, x);
        break;
    // Passes the row on relative to Level, which relies on the send rows standing in the same
    // order here and in the output stage.
    default: output_.setParameter(index - kLevel, x); break; // the sends
    }
}

// ---------------------------------------------------------------- data codes

bool FilterGroup::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case 'N4pc':
        N4MidiPart::setData(code, data, size);
        // An import is only copied when it is requested; it is written here, after the base class
        // has handled the same code.
        if (importPending_) {
            applyImport();
            importPending_ = false;
        }
        return true;
    case 'N4ps':
        if (!data || size != static_cast<std::int32_t>(sizeof(N4PatchSettings)))
            return false;
        // The pointer is kept, not a copy: process and the conditions read knobs and keyswitch
        // through it later, so the object must outlive its use here. The size check refuses any
        // other structure.
        settings_ = static_cast<const N4PatchSettings*>(data);
        output_.setParameter(N4SendAndOutput::kSendsEnabled, settings_->partSends);
        output_.setParameter(N4SendAndOutput::kOutputsEnabled, settings_->partOutputs);
        output_.setParameter(N4SendAndOutput::kGainA, settings_->levelGain);
        output_.setParameter(N4SendAndOutput::kGainB, settings_->masterVolumeGain);
        return true;
    case kDataImport:
    case kDataImportCode:
        return importFrom(data, size);
    default:
        return false;
    }
}

const void* FilterGroup::getData(std::int32_t code, std::int32_t* size)
{
    static_assert(sizeof(float) == 4, "three 4-byte values");
    if (code != kDataLastValues) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // The answer is gathered in a member so that it outlives the call; the next request overwrites
    // it.
    for (int i = 0; i < 3; ++i)
        lastValuesAnswer_[i] = relaxedLoad(conditions_[i].lastValue);
    if (size)
        *size = 12;
    return lastValuesAnswer_;
}

// The object handed with 49 or 'reci' must be one of the patches of the engine that owns
// this group; any other pointer is refused without being read.
bool FilterGroup::importFrom(const void* data, std::int32_t size)
{
    if (!data || size != static_cast<std::int32_t>(sizeof(N4Patch*)) || !owningPatch)
        return false;
    N4Patch* candidate = nullptr;
    // The data holds the address of a patch, not the patch itself. It is only compared with known
    // addresses until a match is found, and dereferenced after that.
    std::memcpy(&candidate, data, sizeof candidate);
    bool known = candidate == owningPatch;
    if (!known) {
        auto* engine = dynamic_cast<N4Instance*>(owningPatch->getOwner());
        if (engine)
            for (int i = 0; i < engine->patchCount() && !known; ++i)
                known = engine->patchAt(i) == candidate;
    }
    if (!known || !candidate)
        return false;
    // Fills the array in a fixed order that applyImport reads back by offset: six tuning values
    // from 0, fifteen output values from 6, and the key and velocity ranges from 21. A row added
    // to one of these loops shifts the ones after it.
    int k = 0;
    for (int i = N4Patch::kOctave; i <= N4Patch::kBendRangeDown; ++i)
        importValues_[k++] = candidate->getParameter(i);
    // The output bus is replaced by 0, so the group does not take over the source patch's routing.
    for (int i = N4Patch::kLevel; i <= N4Patch::kSend4Level; ++i)
        importValues_[k++] = i == N4Patch::kOutputBus ? 0.0f : candidate->getParameter(i);
    for (int i = N4Patch::kKeyLow; i <= N4Patch::kVelHighFade; ++i)
        importValues_[k++] = candidate->getParameter(i);
    importPending_ = true;
    return true;
}

// Writes the taken-over settings through the owning patch, as stored part parameters.
void FilterGroup::applyImport()
{
    if (!owningPatch || !ownElement || !ownElement->record)
        return;
    N4PartRecord* record = ownElement->record;
    auto set = [&](int row, float v) { owningPatch->setPartParameter(record, static_cast<std::uint32_t>(row), v); };
    const float* tuning = importValues_;       // octave, semitones, live transpose, fine, bend up, bend down
    const float* output = importValues_ + 6;   // level .. send 4 level
    const float* ranges = importValues_ + 21;  // key low, low fade, high, high fade, then velocity
    set(kFiltering, 0.0f);
    for (int i = 0; i < 15; ++i)
        set(kLevel + i, output[i]);
    set(kOctave, tuning[0]);
    set(kSemi, tuning[1]);
    set(kFineTune, tuning[3]);
    // The patch's bend ranges are 0..24 semitones; the group's lists start with "-".
    for (int side = 0; side < 2; ++side) {
        // Shifted by one for the \"-\" entry: 2 semitones become 3 / 25 = 0.12, which is entry 3
        // of 0 to 25, shown as 2.
        const int semitones = std::min(24, std::max(0, static_cast<int>(24.0f * tuning[4 + side] + 0.5f)));
        set(kBendUp + side, static_cast<float>(semitones + 1) / 25.0f);
    }
    // The first round maps the key range to the first condition, the second maps the velocity
    // range to the second.
    for (int n = 0; n < 2; ++n) {
        const float* r = ranges + 4 * n;
        const float low = r[0], lowFade = r[1], high = r[2], highFade = r[3];
        // The full range without fades restricts nothing, so its condition is switched off.
        // Filtering was set to off above and comes back on only if at least one of the two ranges
        // is restricted.
        const bool restricted = low != 0.0f || high != 1.0f || lowFade != 0.0f || highFade != 0.0f;
        if (restricted) {
            set(kFiltering, 1.0f);
            set(rowOf(n, kActive1), 1.0f);
            set(rowOf(n, kCondition1), n == 0 ? 0.0f : 0.069f);
            set(rowOf(n, kRangeLow1), low);
            set(rowOf(n, kRangeHigh1), high);
            set(rowOf(n, kFadeLow1), lowFade);
            set(rowOf(n, kFadeHigh1), highFade);
        } else {
            set(rowOf(n, kActive1), 0.0f);
        }
    }
}

// ---------------------------------------------------------------- MIDI

void FilterGroup::forward(const N4Event& event)
{
    // Only this kind of note-on gets the group's transposition here. It is added to a copy, as the
    // event belongs to the caller.
    if (event.kind() == kN4NoteOnGain) {
        N4Event e = event;
        e.transpose += transposition_;
        N4MidiPart::midiEvent(&e);
    } else {
        N4MidiPart::midiEvent(&event);
    }
}

// Sorts an event into a class with one or two values for the conditions. fwd comes back false for
// notes, knob events and ticks, which are not passed to the children as they are: the group builds
// its own notes from them.
void FilterGroup::classify(const N4Event& event, Classified& c, bool& fwd)
{
    for (ConditionState& s : conditions_)
        s.controllerSeen = false;
    fwd = true;
    c = Classified();
    const std::uint8_t kind = event.kind();
    switch (kind) {
    case kN4NoteOnGain:
        // Keeps a pointer to the event, so the result must not outlive it.
        c.cls = kNoteOnClass, c.value = event.data1, c.second = event.data2, c.source = &event;
        fwd = false;
        break;
    case kN4NoteOff:
        c.cls = kNoteOffClass, c.value = event.data1, c.second = event.data2;
        fwd = false;
        break;
    case kN4NoteOnRaw:
        // By MIDI convention a raw note-on with velocity 0 is a note-off.
        c.cls = event.data2 == 0 ? kNoteOffClass : kNoteOnClass, c.value = event.data1, c.second = event.data2;
        fwd = false;
        break;
    case 0x50:
        // Both synthetic events share this kind: 0x51 is the tick, the others count as a knob
        // change.
        c.cls = event.type == 0x51 ? kTickClass : kSmartKnobClass;
        fwd = false;
        break;
    case kN4ControlChange:
        c.value = event.data2;
        switch (event.data1) {
        // The values of these three controllers are remembered, so that process can send them
        // again on request.
        case 1: c.cls = kModWheelClass, resendValue_[0] = event.data2; break;
        case 64: c.cls = kSustainClass, resendValue_[1] = event.data2; break;
        case 67: c.cls = kSoftPedalClass, resendValue_[2] = event.data2; break;
        default: c.cls = kOtherClass; break;
        }
        for (ConditionState& s : conditions_)
            if (s.customController == event.data1)
                s.controllerSeen = true;
        break;
    default: c.cls = kOtherClass; break;
    }
}

// Multiplies into w the conditions that this event measures. A condition the event does not
// concern keeps its earlier weight and leaves w alone, so w can be 1 while a stored weight is 0;
// the trigger decision in midiEvent looks at the stored ones.
void FilterGroup::evaluateConditions(const Classified& c, float& w)
{
    w = 1.0f;
    for (ConditionState& s : conditions_)
        if (s.active)
            evaluateCondition(s, c, w);
}

void FilterGroup::evaluateCondition(ConditionState& s, const Classified& c, float& w)
{
    const int type = s.type;
    // Brings a limit from the 0 to 1 scale to the unit in which e is measured below, so the two
    // can be compared directly.
    auto units = [&](float x) -> float {
        switch (type) {
        case kKey:
        case kVelocity:
        case kModWheel:
        case kSustainPedal:
        case kSoftPedal: return static_cast<float>(round127(x));
        // The exponential scale starts at 0.01 s; its bottom end is taken as 0, so that a range
        // can include the shortest times.
        case kPlayingSpeed: return x < 0.01f ? 0.0f : 0.01f * std::exp(kLn10000 * x);
        case kLegatoInterval: return static_cast<float>(s_rangeLegato.toStep(x));
        case kHeldNotes: return static_cast<float>(static_cast<int>(10.0f * x + 0.5f));
        case kKeyswitch: return 32.0f * x;
        default: return x;
        }
    };
    const bool noteClass = c.cls == kNoteOnClass || c.cls == kNoteOffClass;
    float e = 0.0f;
    switch (type) {
    case kKey:
        if (!noteClass)
            return;
        e = static_cast<float>(c.value);
        break;
    case kVelocity:
        if (c.cls != kNoteOnClass)
            return;
        e = static_cast<float>(c.second);
        break;
    case kModWheel:
    case kSustainPedal:
    case kSoftPedal: {
        const EventClass wanted = type == kModWheel ? kModWheelClass : (type == kSustainPedal ? kSustainClass
                                                                                               : kSoftPedalClass);
        if (c.cls != wanted)
            return;
        e = static_cast<float>(c.value);
        break;
    }
    case kPlayingSpeed: {
        // Notes select the timer of their own key. A tick carries no key, so it goes on reading
        // the timer of the last note.
        if (noteClass)
            timerKey_ = c.value & 0x7F;
        double& timer = keyTimers_[timerKey_];
        timer = std::min(kTimerCap, timer);
        e = static_cast<float>(timer);
        break;
    }
    case kLegatoInterval:
        if (c.cls != kNoteOnClass)
            return;
        // There is no interval for the first note of a phrase or for a repeated key, so the
        // condition fails instead of reporting 0 semitones.
        if (lastKey_ == -1 || lastKey_ == c.value) {
            s.weight = 0.0f;
            return;
        }
        e = static_cast<float>(std::min(24, std::max(-24, c.value - lastKey_)));
        break;
    case kHeldNotes:
        if (c.cls != kNoteOnClass)
            return;
        // midiEvent adds the new key after this, so the first note of a chord sees 0 held notes,
        // the second sees 1.
        e = static_cast<float>(heldKeys_.count);
        break;
    case kRandomValue: {
        const bool applies = triggerMode_ == kTriggerNoteOn ? c.cls == kNoteOnClass
                             : triggerMode_ == kTriggerConditionA ? true
                                                                  : c.cls == kNoteOffClass;
        if (!applies)
            return;
        e = static_cast<float>(plat::rand()) * kRandScale;
        break;
    }
    case kKeyswitch:
        if (c.cls != kTickClass)
            return;
        e = settings_ ? static_cast<float>(settings_->currentKeyswitch) : -1.0f;
        // Without a current keyswitch the condition lets notes pass.
        if (e < 0.0f) {
            s.weight = 1.0f;
            return;
        }
        break;
    default: // smart knobs 1..6
        if (c.cls != kSmartKnobClass)
            return;
        e = settings_ ? settings_->knobs[type - kSmartKnob1] : 0.0f;
        break;
    }

    const float a = units(s.low), b = units(s.high), cEdge = units(s.lowEdge), d = units(s.highEdge);
    float f;
    // When the high limit lies below the low one, the range wraps around: with low 0.8, high 0.2
    // and no fades, values from 0.8 up and from 0.2 down pass. Outside the plateau the fades rise
    // linearly: velocity 48 between limit 32 and edge 64 gives (48 - 32) / 32 = 0.5.
    const bool plateau = s.high >= s.low ? (cEdge <= e && e <= d) : (e >= cEdge || e <= d);
    if (plateau) {
        f = 1.0f;
    } else if (a <= e && e <= cEdge) {
        // A ramp of zero width (crossed fades met exactly at the edge) passes nothing.
        f = cEdge > a ? (e - a) / (cEdge - a) : 0.0f;
    } else if (d <= e && e <= b) {
        f = b > d ? (b - e) / (b - d) : 0.0f;
    } else {
        f = 0.0f;
    }
    s.weight = f;

    // Converts the measured value back to the 0 to 1 parameter scale for getData. A speed of 1 s
    // gives ln(100) * 0.10857 = 0.5; an interval of +12 gives 12 / 48 + 0.5 = 0.75.
    switch (type) {
    case kKey:
    case kVelocity:
    case kModWheel:
    case kSustainPedal:
    case kSoftPedal: relaxedStore(s.lastValue, e / 127.0f); break;
    case kPlayingSpeed: relaxedStore(s.lastValue, std::log(100.0f * e) * 0.10857362f); break;
    case kLegatoInterval: relaxedStore(s.lastValue, e / 48.0f + 0.5f); break;
    case kHeldNotes: relaxedStore(s.lastValue, e / 10.0f); break;
    case kKeyswitch: relaxedStore(s.lastValue, e / 32.0f); break;
    default: relaxedStore(s.lastValue, e); break;
    }
    // In the \"Condition A True\" mode the first condition is the trigger itself, so its weight
    // must not also scale the notes or keep them from being recorded.
    if (!(&s == &conditions_[0] && triggerMode_ == kTriggerConditionA))
        w *= f;
}

int FilterGroup::findHeld(int key) const
{
    for (int i = 0; i < heldCount_; ++i)
        if (held_[i].key == key)
            return i;
    return -1;
}

// Closes the gap by moving later records down, which keeps them in the order they were played. The
// index must be that of an existing record.
void FilterGroup::removeHeld(int index)
{
    for (int i = index; i + 1 < heldCount_; ++i)
        held_[i] = held_[i + 1];
    --heldCount_;
}

// Uses the stored weights, including those set by earlier events, such as a wheel moved before the
// note.
float FilterGroup::activeWeightProduct() const
{
    float p = 1.0f;
    for (const ConditionState& c : conditions_)
        if (c.active)
            p *= c.weight;
    return p;
}

void FilterGroup::decay(int key, float heldTime, int velocity, int noteOffVelocity, bool fromReleased,
                        int& outVelocity, float& gainFactor) const
{
    int v = velocity;
    // The release velocity is used only for notes made by a key release, and only if it is not 0;
    // otherwise the velocity of the original note-on stays.
    if (fromReleased && velocitySource_ == 1 && noteOffVelocity != 0)
        v = noteOffVelocity;
    const float keytrack = values[kDecayKeytrack];
    // Scales both decay times around key 60. With full key tracking, key 72 gives 0.5 and decays
    // twice as fast, key 48 gives 2 and decays half as fast; without tracking the factor is 1.
    const float s = std::pow(1.0f - 0.5f * keytrack, static_cast<float>(key - 60) / 12.0f);
    // The level falls exponentially, the velocity in a straight line to zero. With velocity 100
    // and s = 1, half a velocity decay time leaves 50, and one level decay time leaves a gain of
    // 0.2.
    gainFactor = std::exp(-kLn5 * heldTime / (s * levelDecay_));
    outVelocity = static_cast<int>(std::max(0.0f, 1.0f - heldTime / (s * velocityDecay_)) * static_cast<float>(v));
}

// The note of held record i ("Condition A True").
void FilterGroup::noteFromRecord(int i, int& further)
{
    const HeldNoteRecord& r = held_[i];
    int velocity = 0;
    float factor = 1.0f;
    decay(r.key, r.heldTime, r.velocity, 0, false, velocity, factor);
    N4Event e = N4Event::noteOn(r.key, static_cast<std::uint8_t>(std::min(velocity, 127)), factor * r.weight,
                                transposition_);
    e.voiceFlag = 1;
    // A record made from an event with gain keeps that event, so its own transposition, gain and
    // pitch offset are applied on top of the group's.
    if (r.fromEvent) {
        e.transpose += r.event.transpose;
        e.gain *= r.event.gain;
        e.pitchOffset = r.event.pitchOffset;
        std::memcpy(e.reserved2, r.event.reserved2, sizeof e.reserved2);
    }
    generated_ = e;
    // Tells midiEvent how many records are still to follow this one.
    further = heldCount_ - i - 1;
}

// Writes the next note to generated_ and returns false if this event makes none. Index 0 decides
// by trigger mode; higher indices serve the remaining held records.
bool FilterGroup::buildNote(int i, const Classified& c, int& further)
{
    further = 0;
    if (i > 0) {
        if (i >= heldCount_)
            return false;
        noteFromRecord(i, further);
        return true;
    }
    int key = c.value & 0x7F;
    int velocity = 0;
    float factor = 1.0f;
    switch (triggerMode_) {
    case kTriggerNoteOn: {
        // For a note-on, midiEvent has already reset or created the record, so the held time is 0
        // and the note starts undecayed.
        if (c.cls != kNoteOnClass)
            return false;
        const int r = findHeld(key);
        if (r >= 0)
            decay(key, held_[r].heldTime, held_[r].velocity, 0, false, velocity, factor);
        else
            decay(key, 0.0f, 100, 0, false, velocity, factor);
        break;
    }
    case kTriggerNoteOff:
    case kTriggerKeyUp:
        if (c.cls != kNoteOffClass || (triggerMode_ == kTriggerNoteOff && sustainDown_))
            return false;
        // Uses the copy of the record, since midiEvent has removed the key from the held list by
        // now.
        decay(key, lastReleased_.heldTime, lastReleased_.velocity, c.second, true, velocity, factor);
        break;
    default: // condition A true
        // Fires when the first condition arrives at full weight, not while it stays there.
        // previousAWeight_ is the weight from before this event was evaluated.
        if (!(conditions_[0].weight >= 1.0f && previousAWeight_ != 1.0f) || heldCount_ == 0)
            return false;
        noteFromRecord(0, further);
        return true;
    }
    N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(std::min(velocity, 127)),
                                activeWeightProduct() * factor, transposition_);
    e.voiceFlag = triggerMode_ != kTriggerNoteOn ? 1 : 0;
    if (c.source && c.source->kind() == kN4NoteOnGain) {
        e.transpose += c.source->transpose;
        e.gain *= c.source->gain;
        e.pitchOffset = c.source->pitchOffset;
        std::memcpy(e.reserved2, c.source->reserved2, sizeof e.reserved2);
        e.voiceFlag = static_cast<std::uint8_t>(e.voiceFlag | c.source->voiceFlag);
    }
    generated_ = e;
    return true;
}

bool FilterGroup::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    const bool noteOff = kind == kN4NoteOff || (kind == kN4NoteOnRaw && event->data2 == 0);
    if ((triggerMode_ == kTriggerNoteOff || triggerMode_ == kTriggerKeyUp) && noteOff) {
        const int record = findHeld(event->data1);
        if (triggerMode_ == kTriggerKeyUp && record < 0) {
            Classified c;
            bool fwd = true;
            classify(*event, c, fwd);
            float w = 1.0f;
            evaluateConditions(c, w);
            return false;
        }
        if (triggerMode_ == kTriggerNoteOff && sustainDown_) {
            // With the pedal down the release is put off: the conditions still see the event, so
            // their weights stay current, and the key waits in deferredOffs_ until the pedal comes
            // up.
            Classified c;
            bool fwd = true;
            classify(*event, c, fwd);
            float w = 1.0f;
            evaluateConditions(c, w);
            deferredOffs_.add(event->data1 & 0x7F);
            return true;
        }
    }
    // Must be read before the conditions are evaluated below, or the rise to full weight could not
    // be detected.
    previousAWeight_ = conditions_[0].weight;

    N4Event local = *event;
    if (kind == kN4PitchState) {
        // The state is stored as it came in, before fine tuning and bend ranges are applied to the
        // local copy. sendPitchEvent can then apply new settings to it without adding the old ones
        // a second time.
        storedPitch_[0] = event->type, storedPitch_[1] = event->data1, storedPitch_[2] = event->data2;
        storedPitch_[3] = event->reserved;
        std::memcpy(storedPitch_ + 4, &event->bendPosition, 4);
        storedTuning_ = event->pitchOffset;
        local.pitchOffset += fineTune_;
        if (bendUp_ > 0)
            local.data1 = static_cast<std::uint8_t>(bendUp_ - 1);
        // Entry 0, \"-\", leaves the incoming range as it is; entry 13, shown as 12, sends 12.
        if (bendDown_ > 0)
            local.data2 = static_cast<std::uint8_t>(bendDown_ - 1);
    }
    if (!filtering_) {
        forward(local);
        return true;
    }

    Classified c;
    bool fwd = true;
    classify(local, c, fwd);
    float w = 1.0f;
    evaluateConditions(c, w);
    if (fwd)
        forward(local);

    // Note bookkeeping.
    const int key = local.data1 & 0x7F;
    if (kind == kN4NoteOnGain || (kind == kN4NoteOnRaw && local.data2 > 0)) {
        if (w > 0.0f) {
            const int r = findHeld(key);
            if (r >= 0) {
                // A key that is struck again while held restarts its own record, so a key never
                // has two.
                held_[r].heldTime = 0.0f;
                held_[r].velocity = local.data2;
            } else if (heldCount_ < 128) {
                HeldNoteRecord& h = held_[heldCount_++];
                h = HeldNoteRecord();
                h.key = static_cast<std::uint8_t>(key);
                h.velocity = local.data2;
                h.weight = w;
                h.fromEvent = kind == kN4NoteOnGain;
                if (h.fromEvent)
                    h.event = local;
            }
        }
        // These are updated only after the conditions have been evaluated: legato needs the
        // previous key, playing speed the time since the same key was last struck, and held notes
        // the count without this one.
        lastKey_ = key;
        keyTimers_[key] = 0.0;
        heldKeys_.add(key);
    } else if (noteOff) {
        const int r = findHeld(key);
        if (r >= 0) {
            // The copy is taken before the record goes, because buildNote needs its held time and
            // velocity further down.
            lastReleased_ = held_[r];
            removeHeld(r);
            // With no recorded key left, the next note counts as the first of a phrase.
            if (heldCount_ == 0)
                lastKey_ = -1;
        }
        heldKeys_.remove(key);
    } else if (kind == kN4ControlChange) {
        if (local.data1 == 64) {
            sustainDown_ = local.data2 > 63;
            if (!sustainDown_) {
                if (triggerMode_ == kTriggerNoteOff) {
                    // The pedal is already marked as up, so these calls go through instead of
                    // being deferred again. Each key is removed before the call, which makes the
                    // loop end. The last key added is released first.
                    while (deferredOffs_.count > 0) {
                        const int k = deferredOffs_.keys[deferredOffs_.count - 1];
                        deferredOffs_.remove(k);
                        const N4Event off = N4Event::message(kN4NoteOnRaw, static_cast<std::uint8_t>(k), 0);
                        midiEvent(&off);
                    }
                } else {
                    deferredOffs_.clear();
                }
            }
        } else if (local.data1 == 120 || local.data1 == 123) {
            heldCount_ = 0;
            heldKeys_.clear();
            deferredOffs_.clear();
        }
    }

    // Trigger decision.
    bool triggers = true;
    // An active condition blocks the trigger if its stored weight is 0, even when this event did
    // not measure it.
    for (const ConditionState& s : conditions_)
        if (s.active && !(s.weight > 0.0f))
            triggers = false;
    bool built = false;
    if (triggers) {
        int further = 0;
        built = buildNote(0, c, further);
        if (built) {
            int index = 0;
            // Sends the note just built, then continues while further records remain. Only the
            // \"Condition A True\" mode reports any: with three held keys, the first note leaves
            // 2, and indices 1 and 2 follow. A note with no gain is skipped without ending the
            // series.
            for (;;) {
                if (generated_.gain > 0.0f)
                    N4MidiPart::midiEvent(&generated_);
                if (further <= 0)
                    break;
                ++index;
                const int recordIndex = triggerMode_ == kTriggerConditionA ? index : heldCount_;
                if (!buildNote(recordIndex, c, further))
                    break;
            }
        }
    }
    // In the \"Note On\" mode a release builds no note, so the note-off is passed on here to end
    // the note started earlier. It is sent even if the conditions have closed since, as the note
    // would otherwise keep sounding.
    if ((!triggers || !built) && triggerMode_ == kTriggerNoteOn && c.cls == kNoteOffClass) {
        const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(c.value), static_cast<std::uint8_t>(c.second));
        N4MidiPart::midiEvent(&off);
    }
    return true;
}

// ---------------------------------------------------------------- audio

void FilterGroup::sendPitchEvent()
{
    N4Event e = N4Event::message(storedPitch_[0], storedPitch_[1], storedPitch_[2]);
    e.reserved = storedPitch_[3];
    std::memcpy(&e.bendPosition, storedPitch_ + 4, sizeof e.bendPosition);
    e.pitchOffset = storedTuning_ + fineTune_;
    if (bendUp_ > 0)
        e.data1 = static_cast<std::uint8_t>(bendUp_ - 1);
    if (bendDown_ > 0)
        e.data2 = static_cast<std::uint8_t>(bendDown_ - 1);
    N4MidiPart::midiEvent(&e);
}

void FilterGroup::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    (void)inputs;
    (void)outputs;
    if (frames <= 0 || offset < 0)
        return;
    if (filtering_ && settings_) {
        // Knob moves are found by comparing a counter in the shared settings, and turned into one
        // event for the block, however many moves there were.
        if (settings_->knobCounter != lastKnobCount_) {
            const N4Event knob = N4Event::message(0x50, 0, 0);
            midiEvent(&knob);
        }
        lastKnobCount_ = settings_->knobCounter;
        if (settings_->currentKeyswitch != lastKeyswitch_) {
            lastKeyswitch_ = settings_->currentKeyswitch;
            // A negative number means that no keyswitch is current; the change is noted but no
            // tick is sent.
            if (lastKeyswitch_ >= 0) {
                const N4Event tick = N4Event::message(0x51, 0, 0);
                midiEvent(&tick);
            }
        }
    }
    if (filtering_ && speedTick_) {
        const N4Event tick = N4Event::message(0x51, 0, 0);
        midiEvent(&tick);
    }
    if (pitchPending_) {
        pitchPending_ = false;
        sendPitchEvent();
    }
    static const std::uint8_t kResendControllers[3] = {1, 64, 67};
    for (int i = 0; i < 3; ++i) {
        if (!resend_[i])
            continue;
        // Cleared before the event is handled, so a request made later is kept for the next block.
        resend_[i] = false;
        const N4Event cc = N4Event::message(kN4ControlChange, kResendControllers[i], resendValue_[i]);
        midiEvent(&cc);
    }

    // The children render into the group's own buffers, which hold one maximum block: a
    // block beyond them renders only the part that fits.
    const int capacity = buffers_[0].lengthA;
    const int n = std::min(frames, capacity - offset);
    if (n > 0 && channels_[0]) {
        std::uint32_t own = 3u | (flags ? (*flags & 0x20u) : 0u);
        N4MidiPart::process(channels_, channels_, n, &own, offset);
        if (own & zelPlugin::kProcessOutputSilent) {
            output_.process(channels_, n, offset, 0);
        } else {
            const int count = N4Patch::layoutChannels(own);
            // The group's level (up to +12 dB) and pan lift what its children stack: held
            // below +24 dBFS after them (untouched up to +18 dBFS).
            float lift = 0.0f;
            // The gain may be on its way between two values, so the larger of current and target
            // is taken for both sides; the bound then holds for the whole glide.
            for (int g = N4SendAndOutput::kLeft; g <= N4SendAndOutput::kRight; ++g)
                lift = std::max({lift, output_.current[g], output_.target[g]});
            for (int c = 0; c < count; ++c)
                boundLevelBeforeGain(channels_[c] + offset, n, lift, kLevelBoundHighKnee);
            output_.process(channels_, n, offset, count);
            // The caller learns of sound and channel layout only if the group feeds the patch's
            // own output.
            if (outputToPatch_ && flags) {
                *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
                *flags |= own & zelPlugin::kProcessLayoutMask;
            }
            // The same buffers are passed to the children as input and output, so they are cleared
            // to keep this block out of the next one.
            for (int c = 0; c < count; ++c)
                std::memset(channels_[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(n));
        }
    }

    // Time advances by the full block, even if only part of it was rendered, and after the block's
    // events. Held times and key timers are therefore accurate to one block.
    const float seconds = static_cast<float>(frames) * inverseSampleRate_;
    for (int i = 0; i < heldCount_; ++i)
        held_[i].heldTime += seconds;
    if (timersRunning_)
        for (double& t : keyTimers_)
            t += seconds;
}

} // namespace N4
} // namespace Zel
