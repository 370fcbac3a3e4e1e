/*
 * Plays drum patterns of ten lanes in time with the host and turns incoming keys into pattern
 * switches or direct drum hits. Each lane keeps itself going through the queue: deliverDue sounds
 * the step that has come due, and scheduleStep then queues the lane's next one. Playback requests
 * from parameters, data codes and the editor are left in atomics, and applyPending acts on them at
 * the start of the next block. The same patterns serve playback, the blobs and the two models
 * through which an editor reads and changes them.
 */
#include "engine/sequencers/SimpleDrumSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/N4DebugPrint.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4PartList.h"
#include "engine/sequencers/QueueCommand.h"
#include "engine/sequencers/SliceTrigger.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using Seq = SimpleDrumSequencer;

zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_speeds("Half|Normal|Double");
zqParameterTypeString s_syncs("Beat|1/16|Off");
zqParameterTypeString s_chaining("Off|On");

// PATT(1) has index 33 and PATT(16) index 48. These entries have no value type, since the pattern
// contents travel as blobs through setData and getData.
#define PATT(i) {32 + i, "Patt" #i, 0, 0.0f, "Patt " #i, nullptr, nullptr, 0, nullptr}
// SoloN / MuteN (N from 1) belong to lane N - 1.
#define SOLO(i, name) {8 + i, "Solo" #i, 0, 0.0f, name " Solo", &s_onOff, nullptr, 0, nullptr}
#define MUTE(i, name) {18 + i, "Mute" #i, 0, 0.0f, name " Mute", &s_onOff, nullptr, 0, nullptr}

// setParameter looks up an entry by its position, so each row has to stand at the place its own
// index names: SOLO fills 9 to 18, MUTE 19 to 28 and PATT 33 to 48. Inserting or moving a row
// without renumbering would give a parameter the type of its neighbour.
const zqParameterInfo s_params[Seq::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "Active", &s_onOff, nullptr, 3, nullptr},
    {1, "Play", 0, 0.0f, "Play", &s_onOff, nullptr, 2, nullptr},
    {2, "Stop", 0, 0.0f, "Stop", &s_onOff, nullptr, 2, nullptr},
    {3, "Latch", 0, 0.0f, "Latch", &s_onOff, nullptr, 2, nullptr},
    {4, "GrooveDepth", 0, 0.0f, "Groove", &s_percent, nullptr, 0, nullptr},
    {5, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 2, nullptr},
    {6, "Sync", 0, 0.0f, "Sync Mode", &s_syncs, nullptr, 2, nullptr},
    {7, "Triplets", 0, 0.0f, "Triplets", &s_onOff, nullptr, 2, nullptr},
    {8, "Dynamics", 0, 0.5f, "Dynamics", &s_percent, nullptr, 0, nullptr},
    SOLO(1, "Kick"), SOLO(2, "Snare"), SOLO(3, "Rim"), SOLO(4, "Clap"), SOLO(5, "Closed Hihat"),
    SOLO(6, "Open Hihat"), SOLO(7, "Hi Tom"), SOLO(8, "Lo Tom"), SOLO(9, "Ride"), SOLO(10, "Crash"),
    MUTE(1, "Kick"), MUTE(2, "Snare"), MUTE(3, "Rim"), MUTE(4, "Clap"), MUTE(5, "Closed Hihat"),
    MUTE(6, "Open Hihat"), MUTE(7, "Hi Tom"), MUTE(8, "Lo Tom"), MUTE(9, "Ride"), MUTE(10, "Crash"),
    {29, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {30, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {31, "PattChaining", 0, 1.0f, "Pattern Chaining", &s_chaining, nullptr, 3, nullptr},
    {32, "NoteOffResponse", 0, 0.0f, "NoteOff Response ", &s_onOff, nullptr, 3, nullptr},
    PATT(1), PATT(2), PATT(3), PATT(4), PATT(5), PATT(6), PATT(7), PATT(8),
    PATT(9), PATT(10), PATT(11), PATT(12), PATT(13), PATT(14), PATT(15), PATT(16),
    {49, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
};
#undef SOLO
#undef MUTE
#undef PATT

// The factory patterns: one text of 16 steps per lane, step 0 first.
const char* const kFactory[Seq::kPatterns][Seq::kLanes] = {
    {"3000300030003000", "0000200000002000", "0000000330000000", "0000300000003000", "3122312132233121", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030003000", "0000200001002000", "0000320330000000", "0000300000003000", "3122312132233121", "0000000000000000", "0000000000000010", "0010000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030033000", "0000200000002200", "0000000330000000", "0000300000003000", "3120312132233121", "0030000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
    {"3000300030003300", "0000200000003000", "3233030330000000", "0000300000003000", "3120312132233121", "0030000300000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000003000"},
    {"3000300030003000", "0000200000002000", "0000000330000000", "0000300000003000", "3002000300300301", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000300030003000", "0000200000002000", "0000320330000000", "0000300001003000", "3003003003000022", "0000000000000000", "0000000000000010", "0010000000000000", "0000000000000000", "0000000000000000"},
    {"3000300130023000", "0000200000002000", "0000000330000000", "0000300000003200", "3020030010020300", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000300030003000", "0000200000002000", "3233030330000000", "0000300000001002", "3003010030030021", "0030000300000000", "0000000000000010", "0000000000100000", "3000000000000000", "0000000000002000"},
    {"3003000002300000", "0000200002000000", "0000000330000000", "0000300000003000", "0001300230012000", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000000000"},
    {"3000000030030000", "0000200000002000", "0000320230000000", "0000300001003000", "3000003003000000", "0000000000000000", "0000000000000000", "0030000000000000", "0000000000000000", "0000000000000000"},
    {"3000000000023000", "0000200000002000", "0000000000000000", "0000300000003200", "3020000001300300", "0030000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3000000000300000", "0000200000002000", "3232030330000000", "0000300000003000", "3000010030000001", "0000000100000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000000000"},
    {"3030030003300000", "0000200200200000", "0123012330300000", "0000300200000000", "3122312132300000", "0000000000000000", "0000000000000010", "0000000000000010", "0000000000000000", "0000000000000000"},
    {"3000000000203000", "0000000000003000", "3122030330000000", "0000000000003000", "3020302032233121", "0000000000000000", "0000000000000010", "0000000000100000", "0000000000000000", "0000000000003000"},
    {"3000302030030030", "0000202001003001", "0000000330300300", "0000300000003000", "3002030300300301", "0000000000000000", "0000000000000010", "0000000000000000", "3000000000000000", "0000000000000000"},
    {"3003000002030000", "0000000000002000", "0000000000000000", "0000000000303123", "0000000130202023", "0000000000000000", "0000000000000010", "0000000000000000", "0000000000000000", "0000000000003000"},
};

// Lane of each lane key 36..51 (keys 52..59 have none).
const int kLaneKeys[16] = {0, 2, 1, 3, 1, 7, 4, 7, 4, 6, 5, 6, 6, 9, 6, 8};

// patternName indexes this with key % 12, so C has to stay first.
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Notice slots posted at idle (slot 1 is never set).
enum NoticeSlot { kSlotLaneStates = 0, kSlotTransport = 2, kSlotStop = 3, kSlotPosition = 4, kSlotPatterns = 5,
                  // The lane slots run from 7 to 16, one for each of the ten lanes, which is why
                  // kSlotCount is 17. Another lane would need another slot.
                  kSlotPatternData = 6, kSlotLane0 = 7, kSlotCount = 17 };

// Stands in for the phase of a lane that is not playing. The constructor and stop() write it, and
// restartAt replaces it before a step is scheduled.
constexpr double kNoPhase = -100.0;

// The length a pattern wraps at: a stored length that is not a usable number of beats
// (from a foreign blob) plays as the standard 4 beats, so no wrap loop can run away.
double wrapLength(const Seq::DrumPattern& p)
{
    // NaN and infinity fail isfinite and 0 fails the lower bound, so the result lies between 0.25
    // and 64 and can be used as a divisor in resyncNow.
    const double len = p.length;
    return std::isfinite(len) && len >= 0.25 && len <= 64.0 ? len : 4.0;
}

} // namespace

// ---------------------------------------------------------------- tables

int SimpleDrumSequencer::factoryCell(int pattern, int lane, int step)
{
    // Checked before the table is indexed; a cell outside it reads as 0, a rest.
    if (pattern < 0 || pattern >= kPatterns || lane < 0 || lane >= kLanes || step < 0 || step >= kSteps)
        return 0;
    // The digit is 0 for a rest and otherwise one above the stored level: '1' stands for level 0
    // and '3' for level 2, the loudest.
    return kFactory[pattern][lane][step] - '0';
}

// Several keys can share a lane: the third and the fifth key of the range both give lane 1. Keys
// outside the 16 give -1, which callers have to test before they index a lane array.
int SimpleDrumSequencer::laneOfKey(int key)
{
    return key >= kLaneKeyBase && key < kLaneKeyBase + 16 ? kLaneKeys[key - kLaneKeyBase] : -1;
}

const zqParameterInfo* SimpleDrumSequencer::parameterTable() { return s_params; }

// ---------------------------------------------------------------- construction

SimpleDrumSequencer::SimpleDrumSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPartArp(parent, streamInfo)
{
    // The lanes are reset first because the factory loop below only ever sets hasActiveSteps to 1
    // and relies on it starting at 0.
    for (DrumPattern& p : patterns_) {
        p.length = 4.0f;
        p.reserved = 0;
        for (DrumLane& l : p.lanes)
            resetLane(l);
    }
    // With the clipboard lanes reset as well, a paste before any copy stores empty lanes.
    for (DrumLane& l : clipboard_.lanes)
        resetLane(l);
    // The factory patterns.
    for (int p = 0; p < kPatterns; ++p)
        for (int l = 0; l < kLanes; ++l) {
            DrumLane& lane = patterns_[p].lanes[l];
            for (int s = 0; s < kSteps; ++s) {
                const int v = factoryCell(p, l, s);
                // A cell of 3 becomes an active step of level 2. Rests also carry level 2, so a
                // step that is switched on later sounds at full level, and the blob writer can
                // leave untouched rests out.
                lane.steps[s] = v > 0 ? DrumStep{1, v - 1} : DrumStep{0, 2};
                if (v > 0)
                    lane.hasActiveSteps = 1;
            }
        }
    // An order of -1 means that the pattern is not in the chain; members have numbers from 0 up.
    for (auto& o : order_)
        o.store(-1, std::memory_order_relaxed);
    for (int l = 0; l < kLanes; ++l) {
        phase_[l] = kNoPhase;
        lastTriggered_[l].store(-1, std::memory_order_relaxed);
        laneStates_[l].store(0, std::memory_order_relaxed);
    }
    for (auto& n : notices_)
        n.store(-1, std::memory_order_relaxed);
    guard_.minimumTime = 0.05f;
    // Both models are owned here and deleted in the destructor. They have to exist before a
    // parameter is set or playback is stopped, since notifyModels and stop() use them without a
    // null test.
    model_ = new SimpleDrumSeqPatternModel(this);
    setModel_ = new SimpleDrumSeqMultiPatternModel(this);
    setParameterTable(s_params, kPublished, kParamCount);
}

SimpleDrumSequencer::~SimpleDrumSequencer()
{
    delete model_;
    delete setModel_;
}

// The nothrow form makes a failed allocation come back as null instead of an exception, so the
// caller has to test the result.
zqDSP* SimpleDrumSequencer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) SimpleDrumSequencer(parent, streamInfo);
}

// Empties a lane and gives it the step count of the present grid, 12 with triplets and 16
// otherwise. Playback takes its grid from stepLength_ and stepCount_; the lane's own two fields
// are only carried along in the pattern and its blob.
void SimpleDrumSequencer::resetLane(DrumLane& lane) const
{
    lane.stepLength = 0.25f;
    lane.stepCount = stepCount_.load(std::memory_order_relaxed) == 12 ? 12 : 16;
    lane.hasActiveSteps = 0;
    for (DrumStep& s : lane.steps)
        s = DrumStep();
}

// ---------------------------------------------------------------- parameters

bool SimpleDrumSequencer::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Replaying the stored values through setParameter brings the derived atomics, such as speed,
    // grid and lane states, into line with them before the first block.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, values[i]);
    takeRates(true);
    // The rates have just been taken in full, so a refresh flagged by the replayed Speed value has
    // nothing left to do.
    rateRefresh_ = false;
    guard_.minimumTime = guardTimeSetting_.load();
    stop();
    // Settling on the present Active value keeps the first process call from taking it for a
    // switch-off.
    activeSwitch_.settle(active_.load());
    return true;
}

// Runs while Play or Stop is being handled as on. The 0 written here reads as off if it comes back
// through setParameter, so the button raises no second request.
void SimpleDrumSequencer::releaseButton(int index)
{
    // The button goes back to 0 through the patch, addressing this part's own record (the
    // element the patch handed over with 'N4pc'); before that, the value is set directly.
    if (owningPatch && ownElement && ownElement->record && ownElement->record->object == this)
        owningPatch->setPartParameter(ownElement->record, static_cast<std::uint32_t>(index), 0.0f);
    else
        zqDSP::setParameter(index, 0.0f);
}

// Stores the value and then updates whatever block processing reads in its place. Indices from
// kPublished up go into values directly, without the base class.
void SimpleDrumSequencer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    if (index < kPublished)
        zqDSP::setParameter(index, value); // stores and tells the observers
    else
        values[index] = value;
    // Entries without a type, such as the dummies and the patterns, get step 0.
    const zqParameterType* type = s_params[index].type;
    const int step = type ? type->toStep(value) : 0;
    switch (index) {
    case kActive: active_ = zqParameterType::isOn(value); break;
    case kPlay:
        if (zqParameterType::isOn(value)) {
            requests_.raise(kRequestPlayParam);
            releaseButton(kPlay);
        }
        break;
    case kStop:
        if (zqParameterType::isOn(value)) {
            requests_.raise(kRequestStopParam);
            releaseButton(kStop);
        }
        break;
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        // Only switching Latch off needs a request: runRequests then stops a pattern that no held
        // key keeps going.
        if (!latch_)
            requests_.raise(kRequestLatchOff);
        updatePlayMode();
        break;
    case kGrooveDepth: groove_ = zqParameterType::sanitize(value); break;
    case kSpeed: {
        static const double factors[3] = {0.5, 1.0, 2.0};
        static const float guards[3] = {0.08f, 0.04f, 0.02f};
        const int s = std::clamp(step, 0, 2);
        // The guard time halves as the speed doubles, from 0.08 at half speed to 0.02 at double
        // speed, because steps then follow each other in half the time and must not be mistaken
        // for double triggers.
        guardTimeSetting_ = guards[s];
        // exchange returns the former factor, so setting the same speed again causes no rate
        // refresh and no resync.
        if (speed_.exchange(factors[s]) != factors[s])
            rateRefresh_ = true;
        break;
    }
    case kSync: sync_ = std::clamp(step, 0, 2); break;
    case kTriplets: {
        const bool on = zqParameterType::isOn(value);
        // Both grids fill the standard 4 beats: 12 steps of 1/3 beat or 16 of 1/4 beat. A running
        // pattern needs the resync because its queued entries and step indices still belong to the
        // old grid.
        stepLength_ = on ? 1.0 / 3.0 : 0.25;
        stepCount_ = on ? 12 : 16;
        if (running_)
            requests_.raise(kRequestResync);
        notifyModels();
        break;
    }
    case kDynamics: dynamics_ = zqParameterType::sanitize(value); break;
    case kPattChaining: chaining_ = step != 0; break;
    case kNoteOffResponse: noteOffResponse_ = zqParameterType::isOn(value); break;
    default:
        // The solo and mute rows form one unbroken range, so a single test covers both. One change
        // can alter the state of all lanes, hence the full recomputation.
        if (index >= kSolo1 && index < kMute1 + kLanes)
            updateLaneStates();
        break;
    }
}

// Reduces solo and mute to one state per lane: 0 normal, 1 soloed, 2 muted, 3 silenced by another
// lane's solo, 4 soloed but muted. States 0 and 1 sound and the rest are silent, which is why
// other methods just compare with 1 or 2. With lane 0 soloed and lane 1 muted, lane 0 gets 1, lane
// 1 gets 2 and the others get 3.
void SimpleDrumSequencer::updateLaneStates()
{
    bool anySolo = false;
    for (int l = 0; l < kLanes; ++l)
        anySolo = anySolo || zqParameterType::isOn(values[kSolo1 + l]);
    for (int l = 0; l < kLanes; ++l) {
        const bool solo = zqParameterType::isOn(values[kSolo1 + l]);
        const bool mute = zqParameterType::isOn(values[kMute1 + l]);
        int s;
        if (!anySolo)
            s = mute ? 2 : 0;
        else if (solo)
            s = mute ? 4 : 1;
        else
            s = mute ? 2 : 3;
        laneStates_[l].store(s, std::memory_order_relaxed);
    }
    flagNotice(kSlotLaneStates, kLaneStates);
}

void SimpleDrumSequencer::updatePlayMode()
{
    // Mode 2 is latch, 1 is playback started by Play and 0 is playback that lasts as long as a key
    // is held. Latch wins when both apply.
    playMode_ = latch_ ? 2 : (startedByPlay_ ? 1 : 0);
    flagNotice(kSlotTransport, kTransport);
}

// ---------------------------------------------------------------- blobs

std::int32_t SimpleDrumSequencer::writePatternBlob(const DrumPattern& p, std::uint8_t* out)
{
    // The layout is an 8-byte head, then for each lane 12 bytes of fields and two halves of 8
    // steps, each half led by a mask byte. A pattern with nothing but default steps takes 8 + 10 *
    // 14 = 148 bytes; with all 160 steps stored it takes 1280 more, 1428 in total. The output
    // buffer has to hold that maximum.
    LeWriter w(out);
    w.f32(p.length);
    w.i32(p.reserved);
    for (const DrumLane& l : p.lanes) {
        w.f32(l.stepLength);
        w.i32(l.stepCount);
        w.i32(l.hasActiveSteps);
        for (int half = 0; half < 2; ++half) {
            // The mask's place is kept free and filled in after the loop, when it is known which
            // steps were written behind it.
            std::uint8_t* maskAt = w.at();
            std::uint8_t mask = 0;
            LeWriter steps(maskAt + 1);
            for (int k = 0; k < 8; ++k) {
                const DrumStep& s = l.steps[half * 8 + k];
                // Only steps that differ from flags 0 and level 2 are written. The reader fills
                // the gaps with DrumStep(), so that default has to keep these two values.
                if (s.flags != 0 || s.level != 2) {
                    mask = static_cast<std::uint8_t>(mask | (1u << k));
                    steps.i32(s.flags);
                    steps.i32(s.level);
                }
            }
            *maskAt = mask;
            // The outer writer goes on where the step writer ended; a half with mask 0 takes up
            // just its mask byte.
            w = LeWriter(steps.at());
        }
    }
    return static_cast<std::int32_t>(w.at() - out);
}

bool SimpleDrumSequencer::readPatternBlob(const std::uint8_t* in, std::int32_t length, DrumPattern& out)
{
    if (!in || length < kMinBlobBytes || length > kMaxBlobBytes)
        return false;
    // Decoding goes into a local pattern, so a blob that fails halfway leaves out unchanged.
    DrumPattern p;
    std::int32_t at = 0;
    // Tested before each read past the head, because the masks decide how long the blob really is
    // and may ask for more bytes than were passed.
    auto need = [&](std::int32_t n) { return at + n <= length; };
    LeReader head(in);
    p.length = head.f32();
    head.i32(); // reserved: read as 0
    p.reserved = 0;
    at = 8;
    for (DrumLane& l : p.lanes) {
        if (!need(12))
            return false;
        LeReader r(in + at);
        l.stepLength = r.f32();
        l.stepCount = r.i32();
        l.hasActiveSteps = r.i32();
        at += 12;
        for (int half = 0; half < 2; ++half) {
            if (!need(1))
                return false;
            const std::uint8_t mask = in[at++];
            for (int k = 0; k < 8; ++k) {
                DrumStep& s = l.steps[half * 8 + k];
                if (!(mask & (1u << k))) {
                    s = DrumStep();
                    continue;
                }
                if (!need(8))
                    return false;
                LeReader sr(in + at);
                s.flags = sr.i32();
                s.level = sr.i32();
                at += 8;
            }
        }
    }
    if (at != length)
        return false; // bytes the masks do not account for: not a pattern blob
    // A step that is off gets level 2 whatever the blob said, the same level that resting steps
    // have in the factory patterns.
    for (DrumLane& l : p.lanes)
        for (DrumStep& s : l.steps)
            if (!(s.flags & 1))
                s.level = 2;
    out = p;
    return true;
}

// ---------------------------------------------------------------- data

bool SimpleDrumSequencer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    // A pattern blob replaces the stored pattern at once rather than waiting for the next block.
    // The notification afterwards makes the models read it again.
    if (code >= kPatt1 && code < kPatt1 + kPatterns) {
        DrumPattern p;
        if (!readPatternBlob(static_cast<const std::uint8_t*>(data), size, p))
            return false; // the stored pattern stays
        patterns_[code - kPatt1] = p;
        notifyModels();
        return true;
    }
    switch (code) {
    case kResetRow: return true;
    case kHeldKeys:
        // With data attached, the current pattern is also pressed. The next block clears the held
        // keys first and handles the press after that, so the new key is not lost.
        requests_.raise(kRequestClearHeld);
        if (data && size > 0)
            pendingPress_ = currentPattern();
        return true;
    case kUntrigger:
    case 'untr':
        // Playback started by Play does not hang on a key, so there is nothing to release.
        // Otherwise applyPending sends a note-off for the pattern that was last pressed this way.
        if (!startedByPlay_)
            pendingRelease_ = lastPressed_.load();
        return true;
    case kPlayCode:
    case 'play': requests_.raise(kRequestPlay); return true;
    case kStopCode:
    case 'stop': requests_.raise(kRequestStop); return true;
    case kLanePreview:
        // The lane number is not checked here; applyPending tests its range and whether the lane
        // is audible.
        if (data && size == 4)
            pendingPreview_ = LeReader(static_cast<const std::uint8_t*>(data)).i32();
        return true;
    case 'prer':
        // A zero byte asks for the block-start housekeeping, which the next block runs.
        if (data && size == 1 && *static_cast<const std::uint8_t*>(data) != 0)
            requests_.raise(kRequestReset);
        return true;
    case 'N4zz': requests_.raise(kRequestStopKeys); return true;
    case 'N4pc': N4MidiPart::setData(code, data, size); return true;
    default: return false;
    }
}

// Answers point into members of this object, so the caller does not own them. All pattern codes
// share blob_, and the next pattern query overwrites the previous answer.
const void* SimpleDrumSequencer::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kPatt1 && code < kPatt1 + kPatterns)
        return answer(blob_, writePatternBlob(patterns_[code - kPatt1], blob_));
    switch (code) {
    case kResetRow: return reset_.answer(size);
    case kLaneStates: {
        LeWriter w(reinterpret_cast<std::uint8_t*>(laneStateAnswer_));
        for (int l = 0; l < kLanes; ++l)
            w.i32(laneStates_[l].load(std::memory_order_relaxed));
        return answer(laneStateAnswer_, static_cast<std::int32_t>(sizeof laneStateAnswer_));
    }
    case kPatternModel: return answer(model_, static_cast<std::int32_t>(sizeof *model_));
    case kSetModel: return answer(setModel_, static_cast<std::int32_t>(sizeof *setModel_));
    case kTransport:
    case 'tran': {
        // Two of the seven fields carry a value: the second is 1 while playing and the fourth is
        // the play mode. The others are -1.
        const std::int32_t f[7] = {-1, transportRunning_.load(), -1, playMode_.load(), -1, -1, -1};
        LeWriter w(reinterpret_cast<std::uint8_t*>(transportRecord_));
        for (std::int32_t v : f)
            w.i32(v);
        return answer(transportRecord_, static_cast<std::int32_t>(sizeof transportRecord_));
    }
    case 'beat':
        // While stopped, the last beat number stays in place. Adding 4 keeps a position just below
        // zero in range: -0.01 becomes 3.99 and answers beat 3.
        if (running_)
            beatAnswer_ = static_cast<std::int32_t>(std::fmod(positionMirror_.load() + 4.0, 4.0));
        return answer(&beatAnswer_, 4);
    case 'curp':
        // No position exists while stopped, and null with size 0 says so.
        if (!running_)
            return answer(nullptr, 0);
        curpAnswer_ = phaseMirror_.load();
        return answer(&curpAnswer_, 4);
    default: return answer(nullptr, 0);
    }
}

// To be called after a change of pattern contents, grid or current pattern. The single-pattern
// model is told at once, the pattern-set model later from idle.
void SimpleDrumSequencer::notifyModels()
{
    model_->notifyEventsChanged();
    flagNotice(kSlotPatternData, 'pdch');
    // The listeners of the pattern-set model are called from idle (the editor's thread).
    listenersDue_.store(true, std::memory_order_release);
    flagNotice(kSlotPatterns, 'ptch');
}

void SimpleDrumSequencer::idle()
{
    // The flag is cleared before the calls, so a change that arrives during them is reported by
    // the next idle.
    if (listenersDue_.exchange(false, std::memory_order_acq_rel)) {
        setModel_->notifyContentChanged();
        setModel_->notifySelectionChanged();
    }
    if (contentDue_.exchange(false, std::memory_order_acq_rel))
        setModel_->notifyContentChanged();
    // Without observers the notices stay in their slots. A slot holds one code, so a notice
    // flagged many times between two idles goes out once.
    if (getObserverChain())
        for (auto& slot : notices_) {
            const std::int32_t code = slot.exchange(-1, std::memory_order_acq_rel);
            if (code >= 0)
                notifyObservers(5, code, 0.0f);
        }
    zqDSP::idle();
}

// ---------------------------------------------------------------- timing

void SimpleDrumSequencer::takeRates(bool withSampleRate)
{
    rates_.take(streamInfo, speed_.load(), withSampleRate);
}

// Gives the beat position at which playback begins, or goes on after a switch or jump. With
// hostStopped the host clock is left out: a fresh start begins at 0 and a running pattern keeps
// its position.
double SimpleDrumSequencer::startPosition(bool fromStop, bool hostStopped)
{
    if (hostStopped)
        return fromStop ? 0.0 : position_;
    const double c = hostClockPosition(streamInfo, speed_.load());
    switch (sync_.load()) {
    case 0: {
        const double len = wrapLength(patterns_[currentPattern()]);
        const double bar = rates_.clock.barLength;
        // The pattern length serves as the period when it covers at least a bar and at most 16
        // beats; otherwise the bar does. With a bar of 4 and a pattern of 8 beats, clock position
        // 13 gives 5.
        const double period = bar <= len && len <= 16.0 ? len : bar;
        double x = std::fmod(c, period);
        // Within 0.02 beats of the end, the start counts as slightly early for the next turn: 3.99
        // of 4 becomes -0.01, so step 0 is still ahead instead of being missed.
        if (x > period - 0.02)
            x -= period;
        return x;
    }
    case 1: {
        double x = std::fmod(c, 1.0);
        if (fromStop)
            return x > 0.98 ? x - 1.0 : x;
        // While running, whole beats come from the pattern's position and only the fraction from
        // the host: position 5.7 with the clock at 12.25 gives 5.25.
        return x + static_cast<double>(static_cast<long long>(position_));
    }
    default: return fromStop ? 0.0 : position_;
    }
}

// Queues the lane's next step and moves its index on. The time counts from the point phase_ refers
// to, the start of the current block, so phase_ must not be advanced before the queue has run.
void SimpleDrumSequencer::scheduleStep(int lane)
{
    if (!running_ || lane < 0 || lane >= kLanes)
        return;
    const DrumPattern& p = patterns_[currentPattern()];
    const DrumLane& l = p.lanes[lane];
    const double s = stepLength_.load(std::memory_order_relaxed);
    const int n = stepCount_.load(std::memory_order_relaxed);
    int k = stepIndex_[lane];
    // The index can be too large for a moment when the grid goes from 16 to 12 steps and the
    // resync has not run yet.
    if (k < 0 || k >= n)
        k = stepIndex_[lane] = 0;
    double t = k * s;
    // Groove delays the steps between the half beats. In the straight grid, the step at 0.25 gets
    // the full 0.0833 beats at groove 1 and the one at 0.5 gets none. In the triplet grid, 1/3 and
    // 2/3 both get about 0.056.
    const double m = std::fmod(t, 0.5);
    const double w = m < 0.25 ? m * 0.333333 : 0.0833332 - (m - 0.25) * 0.333333;
    t += w * groove_.load(std::memory_order_relaxed);
    const DrumStep& step = l.steps[k];
    const int state = laneStates_[lane].load(std::memory_order_relaxed);
    // A resting or silenced step is queued with note 0 instead of being left out, since its
    // delivery is what schedules the lane's following step.
    const int note = (step.flags & 1) && state <= 1 ? kFirstLaneNote + lane : 0;
    int velocity = 0;
    if (note != 0) {
        const int level = l.hasActiveSteps ? step.level : 0;
        const float d = dynamics_.load(std::memory_order_relaxed);
        // With dynamics at 0.5, level 0 gives 127 - 63 = 64, level 1 gives 127 - 31 = 96 and level
        // 2 stays at 127. At 0 all levels give 127.
        velocity = level == 0 ? 127 - static_cast<int>(d * 126.0f)
                              : (level == 1 ? 127 - static_cast<int>(d * 63.0f) : 127);
    }
    // A step that lies on a sample must not fall one sample early through the rounding of
    // the accumulated phase.
    const double frames = (t - phase_[lane]) * rates_.framesPerBeat + 1e-6;
    // The clamp keeps the value within the range of a 32-bit integer before the cast. At 24000
    // frames per beat, phase 0.1 and step time 0.25 give 3600 frames.
    const std::int32_t time = static_cast<std::int32_t>(std::clamp(frames, -1e9, 1e9));
    N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 1.0f);
    const N4TimedEvent entry = N4TimedEvent::note(e, time, lane, k);
    N4MidiPartArp::midiEvent(&entry.asEvent());
    // After the last step, the phase drops by one turn, so step 0 of the next turn lies ahead: at
    // phase 3.75 of 4 it becomes -0.25, and step 0 is 0.25 beats away.
    if (++stepIndex_[lane] >= n) {
        stepIndex_[lane] = 0;
        phase_[lane] -= wrapLength(p);
    }
    model_->notifyPlayStateChanged();
    flagNotice(kSlotPosition, 'cech');
}

// Rebuilds the queue by finding, for each lane, the first step that is not yet over. offset is the
// distance in beats from the block start to the present moment and is needed when this runs in the
// middle of a block.
void SimpleDrumSequencer::resyncNow(double offset)
{
    if (!running_)
        return;
    // The old entries have to go first, since every lane queues a new one below and would
    // otherwise run twice.
    queueCommand(*this, kSeqEmptyQueue, 0);
    const double len = wrapLength(patterns_[currentPattern()]);
    const double s = stepLength_.load();
    const int n = stepCount_.load();
    // Lane 0 sets the position for all lanes, which brings lanes that have drifted or newly woken
    // back together.
    const double start = phase_[0];
    const double e = 0.02 / s;
    for (int lane = 0; lane < kLanes; ++lane) {
        double phase = start;
        // Lifts a phase from far below zero by whole turns; a slightly negative one, as
        // startPosition may return, is left alone.
        if (phase < -e)
            phase += std::ceil((-e - phase) / len) * len;
        // position_ is not wrapped while playing, so a phase taken from it can span many turns: 9
        // with a length of 4 becomes 1.
        if (phase >= len)
            phase -= std::floor(phase / len) * len;
        const double f = std::max(phase + offset, 0.0) / s;
        int k = static_cast<int>(f);
        // A step that began no more than 0.02 beats ago is still played; after that the next one
        // is taken. In the straight grid, e is 0.08 steps: phase 1.01 gives f = 4.04 and stays at
        // step 4, while phase 1.1 gives 4.4 and goes to step 5.
        if (f - k > e)
            ++k;
        // A position at or past the last step (a restart at the pattern's end) is the
        // first step of the next turn; left past the end, the step would wrap to the start
        // of this turn, in the past, and the whole turn would play again at once.
        if (k >= n) {
            k = 0;
            phase -= len;
        }
        phase_[lane] = phase;
        stepIndex_[lane] = k;
        scheduleStep(lane);
    }
}

// Puts all lanes and the running position at x and queues them afresh. resyncNow returns at once
// when not running, so running_ has to be set before this is called.
void SimpleDrumSequencer::restartAt(double x)
{
    for (double& ph : phase_)
        ph = x;
    position_ = x;
    resyncNow(0.0);
}

// May be called when nothing is playing, as prepare does. It leaves startedByPlay_ as it is, so a
// caller that ends playback begun by Play clears that itself.
void SimpleDrumSequencer::stop()
{
    restartPending_ = false;
    stopPending_ = false;
    running_ = false;
    guard_.reset();
    clearChain();
    for (double& ph : phase_)
        ph = kNoPhase;
    position_ = 0.0;
    stopSounding(*this);
    transportRunning_ = 0;
    updatePlayMode();
    model_->notifyPlayStateChanged();
    flagNotice(kSlotPosition, 'cech');
}

// ---------------------------------------------------------------- chain

void SimpleDrumSequencer::clearChain()
{
    for (auto& o : order_)
        o.store(-1, std::memory_order_relaxed);
    nextOrder_ = 0;
}

void SimpleDrumSequencer::giveOrder(int p)
{
    if (p < 0 || p >= kPatterns)
        return;
    // A pattern that is already in the chain gets a new, higher number and so moves to the end.
    order_[p].store(nextOrder_++, std::memory_order_relaxed);
    flagNotice(kSlotPatterns, 'ptch');
}

int SimpleDrumSequencer::chainCount() const
{
    int n = 0;
    for (const auto& o : order_)
        n += o.load(std::memory_order_relaxed) >= 0 ? 1 : 0;
    return n;
}

// Takes the member with the lowest order above that of the current pattern, or the lowest of all
// once the end is reached. With patterns 3, 5 and 2 chained in this order, 5 is followed by 2 and
// 2 by 3. A current pattern outside the chain has order -1, so the chain's first member follows;
// an empty chain gives the current pattern back.
int SimpleDrumSequencer::nextChained() const
{
    const int cur = currentPattern();
    if (cur < 0 || cur >= kPatterns)
        return cur;
    const int mine = order_[cur].load(std::memory_order_relaxed);
    int best = -1, bestOrder = 0, first = -1, firstOrder = 0;
    for (int p = 0; p < kPatterns; ++p) {
        const int o = order_[p].load(std::memory_order_relaxed);
        if (o < 0)
            continue;
        if (o > mine && (best < 0 || o < bestOrder)) {
            best = p;
            bestOrder = o;
        }
        if (first < 0 || o < firstOrder) {
            first = p;
            firstOrder = o;
        }
    }
    return best >= 0 ? best : (first >= 0 ? first : cur);
}

// ---------------------------------------------------------------- keys

void SimpleDrumSequencer::sendLaneNote(int lane, int velocity, std::uint8_t flagByte)
{
    // Goes straight to N4MidiPart and past the timed queue, so the hit does not wait for a step.
    // flagByte is 0 for a played key and 1 for a preview.
    N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(kFirstLaneNote + lane), static_cast<std::uint8_t>(velocity),
                                1.0f);
    e.reserved = 1;
    e.voiceFlag = flagByte;
    N4MidiPart::midiEvent(&e);
}

void SimpleDrumSequencer::sendNoteOff(int note)
{
    const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(note), 0x80);
    N4MidiPart::midiEvent(&off);
}

void SimpleDrumSequencer::switchTo(int p, int status)
{
    const int old = currentPattern();
    // Set before startPosition and restartAt, because both read the length or steps of the current
    // pattern.
    current_ = p;
    if (!running_) {
        running_ = true;
        restartAt(startPosition(true, !hostPlaying_));
    } else if (p != old) {
        // Status 0x91 makes startPosition keep the present position; any other status lets the
        // sync mode decide. Pressing the pattern that is already running restarts nothing.
        restartAt(startPosition(false, status == 0x91));
    }
    // A release earlier in the same block may have asked for a stop. Clearing that lets playback
    // pass from one key to the next without a gap.
    stopPending_ = false;
    if (p != old)
        notifyModels();
}

// Either switches to the key's pattern or, with chaining on, may only add it to the chain.
void SimpleDrumSequencer::patternPress(int key, int velocity, int status)
{
    const int p = key - kPatternKeyBase;
    lastVelocity_ = velocity;
    const bool byPlay = startedByPlay_;
    // Keys are not recorded while Play keeps the pattern going, so letting them go later does not
    // count as releasing the last key. A repeated press is recorded once.
    auto hold = [&] {
        if (!byPlay && !held_.contains(key))
            held_.add(key);
    };
    if (chaining_) {
        giveOrder(p);
        contentDue_.store(true, std::memory_order_release);
        // With another key already held, the new pattern just joins the chain and waits for its
        // turn; the current one plays on.
        const bool othersHeld = held_.count - (held_.contains(key) ? 1 : 0) > 0;
        if (othersHeld) {
            hold();
            return;
        }
        // The same holds when Play runs the pattern and the chain now has more than one member.
        if (held_.count == 0 && byPlay && running_ && chainCount() > 1)
            return;
    }
    hold();
    switchTo(p, status);
}

// Takes the pattern out of the chain and asks for a stop once the last key is up. Latch and Play
// keep the pattern going unless stopOnRelease_ is set.
void SimpleDrumSequencer::patternRelease(int key)
{
    const int p = key - kPatternKeyBase;
    held_.remove(key);
    if (chaining_) {
        order_[p].store(-1, std::memory_order_relaxed);
        contentDue_.store(true, std::memory_order_release);
        flagNotice(kSlotPatterns, 'ptch');
    }
    if (held_.count > 0)
        return;
    if ((latch_ || startedByPlay_) && !stopOnRelease_)
        return;
    // The stop waits for the next block, which leaves room for a new press in this one to cancel
    // it.
    if (running_)
        stopPending_ = true;
}

void SimpleDrumSequencer::handleEvent(const N4Event& e)
{
    const std::uint8_t kind = e.kind();
    const int k = e.data1;
    if (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) {
        const int v = e.data2;
        if (k < kLaneKeyBase || k >= kPatternKeyBase + kPatterns)
            return;
        if (k < kPatternKeyBase) {
            const int lane = laneOfKey(k);
            // Lanes that are muted, or silenced by another lane's solo, ignore their keys too.
            if (lane < 0 || laneStates_[lane].load(std::memory_order_relaxed) > 1)
                return;
            if (v > 0) {
                sendLaneNote(lane, v, 0);
                flagNotice(kSlotLane0 + lane, kLaneNotice0 + lane);
            } else if (noteOffResponse_) {
                sendNoteOff(kFirstLaneNote + lane);
            }
            return;
        }
        // A note-on with velocity 0 counts as a release.
        if (v > 0)
            patternPress(k, v, e.type);
        else
            patternRelease(k);
        return;
    }
    if (kind == kN4NoteOff) {
        if (k >= kLaneKeyBase && k < kPatternKeyBase) {
            const int lane = laneOfKey(k);
            if (lane >= 0 && laneStates_[lane].load(std::memory_order_relaxed) <= 1 && noteOffResponse_)
                sendNoteOff(kFirstLaneNote + lane);
        } else if (k >= kPatternKeyBase && k < kPatternKeyBase + kPatterns) {
            patternRelease(k);
        }
        return;
    }
    // Controllers 120 and 123 are MIDI's All Sound Off and All Notes Off. Playback stops first,
    // and the message is then passed on like other events that are not handled here.
    if (kind == kN4ControlChange && (k == 120 || k == 123))
        stop();
    N4MidiPart::midiEvent(&e);
}

bool SimpleDrumSequencer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    // While inactive, events pass through unchanged and no key plays a lane or switches a pattern.
    if (!active_)
        return N4MidiPart::midiEvent(event);
    handleEvent(*event);
    return true;
}

void SimpleDrumSequencer::transport(std::uint32_t flags, double jump)
{
    // New rates are taken only from a usable tempo; otherwise the former ones stay in force.
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0)
        takeRates(false);
    if (flags & 2u) {
        hostPlaying_ = false;
        stop();
    } else if (flags & 4u) {
        hostPlaying_ = true;
    }
    // A jump of up to 0.01 is ignored, so small differences in the host's position do not restart
    // the pattern.
    if (running_ && (std::fabs(jump) > 0.01 || (flags & 4u)))
        restartAt(startPosition(false, false));
}

// ---------------------------------------------------------------- blocks

void SimpleDrumSequencer::applySelection(int s)
{
    // Values from kPatterns up mean a toggle in the chain: 19 toggles pattern 3, while 3 selects
    // it.
    const bool toggle = s >= kPatterns;
    const int p = toggle ? s - kPatterns : s;
    if (p < 0 || p >= kPatterns)
        return; // a selection outside the pattern set
    const int old = currentPattern();
    current_ = p;
    if (!toggle)
        clearChain();
    // The new pattern goes on at the position of the old one instead of starting over.
    if (running_ && p != old && !toggle)
        restartAt(position_);
    if (!toggle && chaining_)
        giveOrder(p);
    if (toggle && chaining_) {
        // A plain selection has already cleared the chain and begun a new one with p. A toggle
        // changes membership alone; only when it removes the last member does p stay as the
        // current pattern.
        if (chainCount() == 0)
            giveOrder(p);
        else if (order_[p].load(std::memory_order_relaxed) >= 0)
            order_[p].store(-1, std::memory_order_relaxed);
        else
            giveOrder(p);
        if (chainCount() > 0)
            current_ = old; // a toggle edits the chain and does not switch
    }
    notifyModels();
}

// The stops come before Play, so when both arrive in one block the pattern ends up playing. Resync
// comes last and works on the state the others leave.
void SimpleDrumSequencer::runRequests(std::uint32_t r)
{
    if (r & kRequestStopKeys) { // 'N4zz'
        if (held_.count > 0)
            stopOnRelease_ = true;
        stop();
    }
    if (r & kRequestStop) {
        startedByPlay_ = false;
        updatePlayMode();
        stop();
    }
    if (r & kRequestStopParam) {
        startedByPlay_ = false;
        updatePlayMode();
        if (running_)
            stop();
        flagNotice(kSlotStop, kStopCode);
    }
    // Latch is read again because it may have been switched back on since the request was raised.
    if ((r & kRequestLatchOff) && running_ && held_.count == 0 && !latch_) {
        stop();
        startedByPlay_ = false;
        updatePlayMode();
    }
    if (r & kRequestClearHeld)
        held_.clear();
    if (r & (kRequestPlay | kRequestPlayParam)) {
        held_.clear();
        // The data code presses the pattern even while it is running; the parameter does so only
        // from a standstill. applyPending takes up the press later in the same block, and because
        // startedByPlay_ is already set by then, the key is not recorded as held.
        if ((r & kRequestPlay) || !running_)
            pendingPress_ = currentPattern();
        startedByPlay_ = true;
        updatePlayMode();
    }
    if (r & kRequestResync)
        resyncNow(0.0);
}

void SimpleDrumSequencer::applyPending()
{
    const std::uint32_t r = requests_.take();
    // A reset drops everything that was waiting, including the other requests taken along with it,
    // and ends the block's housekeeping there.
    if (r & kRequestReset) {
        if (stopPending_ || running_)
            stop();
        pendingPress_ = -1;
        pendingRelease_ = -1;
        pendingSelection_ = -1;
        pendingPreview_ = -1;
        rateRefresh_ = false;
        if (startedByPlay_) {
            startedByPlay_ = false;
            updatePlayMode();
        }
        return;
    }
    runRequests(r);
    // Queued times were computed with the old rate, so the steps have to be scheduled again.
    if (rateRefresh_.exchange(false)) {
        takeRates(false);
        resyncNow(0.0);
    }
    // Has to come before the press below: the other way round, switchTo would cancel the stop.
    if (stopPending_)
        stop();
    const int press = pendingPress_.exchange(-1);
    if (press >= 0 && press < kPatterns) {
        // Requested presses and releases take the same path as keys from outside, so holding,
        // chaining and latch treat them alike. Status 0x92 differs from 0x91, so switchTo follows
        // the sync mode.
        N4Event on = N4Event::message(0x92, static_cast<std::uint8_t>(kPatternKeyBase + press),
                                      static_cast<std::uint8_t>(lastVelocity_));
        handleEvent(on);
        lastPressed_ = press;
    }
    const int release = pendingRelease_.exchange(-1);
    if (release >= 0 && release < kPatterns) {
        const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(kPatternKeyBase + release), 0);
        handleEvent(off);
    }
    const int selection = pendingSelection_.exchange(-1);
    if (selection >= 0)
        applySelection(selection);
    const int preview = pendingPreview_.exchange(-1);
    // The preview has the velocity of a level 1 step: 96 with dynamics at 0.5.
    if (preview >= 0 && preview < kLanes && laneStates_[preview].load(std::memory_order_relaxed) < 2)
        sendLaneNote(preview, 127 - static_cast<int>(dynamics_.load() * 63.0f), 1);
}

// Handles one due queue entry, offset frames into the block. For a normal note, it sounds the step
// and queues the lane's next one, which keeps the lane alive.
void SimpleDrumSequencer::deliverDue(std::int32_t offset)
{
    const N4TimedEvent e = headEntry();
    popHead();
    if (e.type() != kN4TimedNote)
        return;
    // The chain has moved on to another pattern, but lanes may have queued their next step from
    // the old one. The first entry to arrive is therefore not played; all lanes are scheduled
    // again from position_ plus the offset, and the new pattern supplies this step.
    if (restartPending_) {
        for (double& ph : phase_)
            ph = position_;
        resyncNow(offset * rates_.beatsPerFrame);
        notifyModels();
        restartPending_ = false;
        return;
    }
    const int lane = e.tag();
    if (lane < 0 || lane >= kLanes)
        return;
    const N4TimedNote& n = const_cast<N4TimedEvent&>(e).asNote();
    const int step = n.user;
    const int note = n.event.data1;
    const int velocity = n.event.data2;
    lastTriggered_[lane].store(step, std::memory_order_relaxed);
    if (note != 0) {
        // The guard decides whether a hit may sound, with lane * 100 as its id. Only kFree
        // triggers the note; a second hit that comes too soon is turned into a note-off or
        // dropped.
        switch (guard_.add(static_cast<float>(offset * rates_.secondsPerFrame), lane * 100, velocity, nullptr)) {
        case NoteOffRing::kFree: {
            const SliceTriggerEvent hit =
                SliceTriggerEvent::make(note, velocity, 1, 0.0f, true, 0, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f);
            N4MidiPart::midiEvent(&hit.event);
            flagNotice(kSlotLane0 + lane, kLaneNotice0 + lane);
            break;
        }
        case NoteOffRing::kDoubleOtherId: sendNoteOff(note); break;
        default:
            N4DebugPrint(kN4DebugSequencer, "DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]",
                         currentPattern(), lane);
            break;
        }
    }
    const int n16 = stepCount_.load(std::memory_order_relaxed);
    // The chain is armed by a step between the first and the last one. A restart right at the last
    // step therefore does not skip on before the pattern has been heard.
    if (chaining_ && step > 0 && step < n16 - 1)
        chainArmed_ = true;
    if (!running_)
        return;
    // Only the last lane's last step moves the chain on, so this happens once a turn. The restart
    // itself waits for the next entry to come due.
    if (chaining_ && chainArmed_ && step == n16 - 1 && lane == kLanes - 1) {
        const int next = nextChained();
        chainArmed_ = false;
        if (next != currentPattern()) {
            current_ = next;
            restartPending_ = true;
        }
    }
    scheduleStep(lane);
}

void SimpleDrumSequencer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                  std::int32_t offset)
{
    // The order matters: requests first, then the queue, then the advance of the phases. While the
    // queue runs, phase_ thus still means the start of this block, which scheduleStep and
    // deliverDue rely on.
    guard_.minimumTime = guardTimeSetting_.load(std::memory_order_relaxed);
    // Switching Active off stops playback and forgets held keys, since their releases will bypass
    // patternRelease from now on.
    if (activeSwitch_.switchedOff(active_.load()))
        runRequests(kRequestStop | kRequestClearHeld);
    applyPending();
    phaseMirror_.store(static_cast<float>(phase_[0]), std::memory_order_relaxed);
    processQueue(inputs, outputs, frames, flags, offset);
    if (running_) {
        if (transportRunning_.exchange(1) == 0)
            flagNotice(kSlotTransport, kTransport);
        // At 24000 frames per beat, a block of 512 frames moves the phases by about 0.021 beats.
        const double d = rates_.beatsPerFrame * frames;
        for (double& ph : phase_)
            ph += d;
        position_ += d;
    } else if (transportRunning_.exchange(0) == 1) {
        flagNotice(kSlotTransport, kTransport);
    }
    positionMirror_.store(position_, std::memory_order_relaxed);
    guard_.advance(static_cast<float>(frames * rates_.secondsPerFrame));
}

// ---------------------------------------------------------------- models' operations

void SimpleDrumSequencer::refreshLaneActivity(int first, int end)
{
    DrumPattern& p = patterns_[currentPattern()];
    // The range is cut to the existing lanes, so callers may pass lane + 1 as the end.
    for (int l = std::max(first, 0); l < std::min(end, kLanes); ++l) {
        DrumLane& lane = p.lanes[l];
        int any = 0;
        for (const DrumStep& s : lane.steps)
            any |= s.flags & 1;
        // A lane that gets its first active step while playing is set to the standard 4 beats and
        // the present grid, then lined up with the others. Setting the length affects the whole
        // pattern.
        const bool woke = lane.hasActiveSteps == 0 && any;
        lane.hasActiveSteps = any;
        if (woke && running_) {
            p.length = 4.0f;
            lane.stepCount = stepLength_.load() == 0.25 ? 16 : 12;
            requests_.raise(kRequestResync); // the lane joins lane 0 at the next block
        }
    }
}

void SimpleDrumSequencer::resync(double offset)
{
    // From the editor's thread: the next block resynchronises (offset 0 is all that the
    // models ask for).
    (void)offset;
    if (running_)
        requests_.raise(kRequestResync);
}

// ---------------------------------------------------------------- pattern model

void SimpleDrumSeqPatternModel::refresh()
{
    // The flag is cleared before the pattern is read, so a change during the copy leads to another
    // refresh.
    if (!eventsStale_.exchange(false))
        return;
    const int n = owner_->stepCount();
    const float s = static_cast<float>(owner_->stepLength());
    eventCount_ = n;
    const SimpleDrumSequencer::DrumPattern& p = owner_->pattern(owner_->currentPattern());
    for (int l = 0; l < SimpleDrumSequencer::kLanes; ++l) {
        const SimpleDrumSequencer::DrumLane& lane = p.lanes[l];
        PatternLaneInfo& info = lanes_[l];
        info.gridUnit = 1.0f;
        info.gridStep = s;
        info.reserved = 0;
        info.loopStart = 0.0f;
        info.loopEnd = 0.0f;
        info.laneFlag = lane.hasActiveSteps != 0 ? 1 : 0;
        for (int j = 0; j < n && j < SimpleDrumSequencer::kSteps; ++j) {
            PatternEventInfo& e = events_[l][j];
            e.time = j * s;
            e.length = s;
            e.state = lane.steps[j].flags & 1;
            // Levels 0, 1 and 2 appear as 1/3, 2/3 and 1; setEventValue does the reverse.
            e.values.assign(1, (static_cast<float>(lane.steps[j].level) + 1.0f) * 0.33333334f);
        }
    }
}

void SimpleDrumSeqPatternModel::refreshPlayMarkers()
{
    if (!playStale_.exchange(false))
        return;
    const float s = static_cast<float>(owner_->stepLength());
    const SimpleDrumSequencer::DrumPattern& p = owner_->pattern(owner_->currentPattern());
    for (int l = 0; l < SimpleDrumSequencer::kLanes; ++l) {
        PatternEventInfo& m = markers_[l];
        // While running, the marker sits on the step last sounded or passed in this lane, or on
        // step 0 if there was none. While stopped, its time is -1 and its length 0.
        if (owner_->isRunning()) {
            int k = owner_->lastTriggeredStep(l);
            if (k < 0 || k >= SimpleDrumSequencer::kSteps)
                k = 0;
            m.time = std::max(0.0f, k * s);
            m.length = s;
            m.state = p.lanes[l].steps[k].flags & 1;
            m.values.assign(1, 100.0f);
        } else {
            m.time = -1.0f;
            m.length = 0.0f;
            m.state = 0;
            m.values.assign(1, 0.0f);
        }
    }
}

int SimpleDrumSeqPatternModel::laneCount()
{
    refresh();
    return SimpleDrumSequencer::kLanes;
}

PatternLaneInfo SimpleDrumSeqPatternModel::laneInfo(int lane)
{
    refresh();
    return lane >= 0 && lane < SimpleDrumSequencer::kLanes ? lanes_[lane] : PatternLaneInfo();
}

int SimpleDrumSeqPatternModel::eventCount()
{
    refresh();
    return eventCount_;
}

PatternEventInfo SimpleDrumSeqPatternModel::eventInfo(int lane, int event)
{
    refresh();
    if (lane < 0 || lane >= SimpleDrumSequencer::kLanes || event < 0 || event >= SimpleDrumSequencer::kSteps)
        return PatternEventInfo();
    return events_[lane][event];
}

PatternEventInfo SimpleDrumSeqPatternModel::playheadInfo(int lane)
{
    refreshPlayMarkers();
    return lane >= 0 && lane < SimpleDrumSequencer::kLanes ? markers_[lane] : PatternEventInfo();
}

int SimpleDrumSeqPatternModel::currentPattern() { return owner_->currentPattern(); }

int SimpleDrumSeqPatternModel::setEventValue(int lane, int event, int property, float value)
{
    if (property != 0 || lane < 0 || lane >= SimpleDrumSequencer::kLanes || event < 0 ||
        event >= SimpleDrumSequencer::kSteps)
        return 1;
    // The cast cuts off the fraction: 1.0 gives level 2 and 0.5 gives level 0.
    owner_->pattern(owner_->currentPattern()).lanes[lane].steps[event].level =
        static_cast<std::int32_t>(value * 3.0f - 1.0f);
    owner_->notifyModels();
    return 1;
}

bool SimpleDrumSeqPatternModel::setEventFlag(int lane, int event, int flag, bool on)
{
    if (flag != 1 || lane < 0 || lane >= SimpleDrumSequencer::kLanes || event < 0 ||
        event >= SimpleDrumSequencer::kSteps)
        return true;
    std::int32_t& flags = owner_->pattern(owner_->currentPattern()).lanes[lane].steps[event].flags;
    if (on)
        flags |= 1;
    else
        flags ^= 1;
    // The lane's activity has to be worked out again after the flag changes, because scheduleStep
    // uses level 0 for a lane marked as having no active steps.
    owner_->refreshLaneActivity(lane, lane + 1);
    owner_->notifyModels();
    owner_->resync(0.0);
    return true;
}

// ---------------------------------------------------------------- pattern-set model

const int* SimpleDrumSeqMultiPatternModel::playingPatterns(int* count)
{
    // Lists the chain by pattern number, not by playing order; without a chain it gives the
    // current pattern alone. The pointer leads to a buffer that the next call writes again.
    int n = 0;
    if (owner_->chainingOn())
        for (int p = 0; p < SimpleDrumSequencer::kPatterns; ++p)
            if (owner_->chainOrder(p) >= 0)
                owner_->chainOutput()[n++] = p;
    if (n > 0) {
        if (count)
            *count = n;
        return owner_->chainOutput();
    }
    single_ = owner_->currentPattern();
    if (count)
        *count = 1;
    return &single_;
}

int SimpleDrumSeqMultiPatternModel::currentPattern() { return owner_->currentPattern(); }

std::string SimpleDrumSeqMultiPatternModel::patternName(int index)
{
    name_[0] = 0;
    if (index >= 0 && index < SimpleDrumSequencer::kPatterns) {
        const int key = SimpleDrumSequencer::kPatternKeyBase + index;
        // Shows the number from 1 and the key that selects the pattern; key 60 is written as C3.
        std::snprintf(name_, sizeof name_, "%d - %s%d", index + 1, kNoteNames[key % 12], key / 12 - 2);
    }
    return name_;
}

void SimpleDrumSeqMultiPatternModel::selectPattern(int index, int flags)
{
    const bool chaining = owner_->chainingOn();
    int s;
    // Bit 0 of flags asks for a toggle, which applySelection recognises by the added 16. With
    // chaining off, the remainder turns it back into a plain selection: index 3 gives 19 with
    // chaining and 3 without.
    if (flags & 1)
        s = chaining ? index + 16 : (index + 16) % 16;
    else
        s = chaining ? index : index % 16;
    owner_->requestSelection(s);
}

void SimpleDrumSeqMultiPatternModel::copyPattern(int index)
{
    if (index < 0 || index >= SimpleDrumSequencer::kPatterns)
        return;
    // The clipboard takes a full copy, so later edits of the pattern do not reach it.
    owner_->clipboard() = owner_->pattern(index);
    notifyContentChanged();
    owner_->notifyObservers(5, 'ptch', 0.0f);
}

void SimpleDrumSeqMultiPatternModel::pastePattern(int index)
{
    if (index < 0 || index >= SimpleDrumSequencer::kPatterns)
        return;
    owner_->pattern(index) = owner_->clipboard();
    // Queued entries still carry notes and velocities from before the paste; the resync has them
    // made again from the new steps.
    owner_->resync(0.0);
    owner_->notifyModels();
}

void SimpleDrumSeqMultiPatternModel::clearPattern(int index)
{
    if (index < 0 || index >= SimpleDrumSequencer::kPatterns)
        return;
    // resetLane gives the emptied lanes the present grid, so a cleared pattern does not return to
    // its factory contents.
    SimpleDrumSequencer::DrumPattern& p = owner_->pattern(index);
    p.length = 4.0f;
    p.reserved = 0;
    for (SimpleDrumSequencer::DrumLane& l : p.lanes)
        owner_->resetLane(l);
    owner_->notifyModels();
}

} // namespace N4
} // namespace Zel
