/*
 * Turns held pattern keys into running lanes of timed steps. Edits go to patterns_, and a changed
 * pattern is handed over as words that takePatterns unpacks into play_, the copy playback reads;
 * many other changes arrive as request bits. A key selects the pattern and starts the lanes,
 * relocate finds the step each lane is due to play, and scheduleLane queues one entry for it.
 * deliverDue plays that entry, advances the lane and queues its next step, so a lane keeps itself
 * going one entry at a time. Lane positions are kept as of the block start, so process moves them
 * only after the queue has run.
 */
#include "engine/sequencers/MonoStepSequencer.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/content/MidiFileReader.h"
#include "engine/core/N4DebugPrint.h"
#include "engine/core/RelaxedAccess.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

using Seq = MonoStepSequencer;

zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_grooveModes("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
zqParameterTypeString s_rootNotes("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
// The first item of both master lists means "inherit", so setParameter takes one off the step:
// item 1, A, is stored as scale root 0.
zqParameterTypeString s_scaleRoots("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
zqParameterTypeString s_scaleTypes("From Master|Chromatic|Major|Minor|Major b7|Blues");
zqParameterTypeString s_laneTypes("Notes|Automation");
zqParameterTypeString s_speeds("Half|Normal|Double");
zqParameterTypeString s_viewSteps("1-16|17-32|33-48|49-64");
zqParameterTypeInt s_viewLanes("%d", nullptr, 0, 4);
zqParameterTypeInt s_viewPatterns("%d", nullptr, 0, 12);

// The row order is the parameter index: setParameter reads s_params[index].type without a search,
// so a moved row would be converted with another row's type. The pattern, name and output rows
// also lend their numbers to setData and getData as codes.
const zqParameterInfo s_params[Seq::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "Modul Active", &s_onOff, nullptr, 0, nullptr},
    {1, "Latch", 0, 1.0f, "Latch", &s_onOff, nullptr, 0, nullptr},
    {2, "MasterGrooveDepth", 0, 1.0f, "Master Groove", &s_percent, nullptr, 0, nullptr},
    {3, "GrooveMode", 0, 0.0f, "Groove Mode", &s_grooveModes, nullptr, 0, nullptr},
    {4, "GrooveDepth", 0, 0.0f, "Groove", &s_percent, nullptr, 0, nullptr},
    {5, "HumanizeDepth", 0, 0.0f, "Humanize Depth", &s_percent, nullptr, 0, nullptr},
    {6, "Pitch", 0, 0.0f, "Root Note", &s_rootNotes, nullptr, 0, nullptr},
    {7, "ScaleRoot", 0, 0.0f, "Scale Root", &s_scaleRoots, nullptr, 0, nullptr},
    {8, "ScaleType", 0, 0.0f, "Scale Type", &s_scaleTypes, nullptr, 0, nullptr},
    {9, "LaneActive1", 0, 1.0f, "Lane 1 Active", &s_onOff, nullptr, 0, nullptr},
    {10, "LaneActive2", 0, 1.0f, "Lane 2 Active", &s_onOff, nullptr, 0, nullptr},
    {11, "LaneActive3", 0, 1.0f, "Lane 3 Active", &s_onOff, nullptr, 0, nullptr},
    {12, "LaneActive4", 0, 1.0f, "Lane 4 Active", &s_onOff, nullptr, 0, nullptr},
    {13, "LaneActive5", 0, 1.0f, "Lane 5 Active", &s_onOff, nullptr, 0, nullptr},
    {14, "LaneActive6", 0, 1.0f, "Lane 6 Active", &s_onOff, nullptr, 0, nullptr},
    {15, "LaneActive7", 0, 1.0f, "Lane 7 Active", &s_onOff, nullptr, 0, nullptr},
    {16, "LaneActive8", 0, 1.0f, "Lane 8 Active", &s_onOff, nullptr, 0, nullptr},
    {17, "LaneType1", 0, 0.0f, "Lane 1 Type", &s_laneTypes, nullptr, 0, nullptr},
    {18, "LaneType2", 0, 1.0f, "Lane 2 Type", &s_laneTypes, nullptr, 0, nullptr},
    {19, "LaneType3", 0, 1.0f, "Lane 3 Type", &s_laneTypes, nullptr, 0, nullptr},
    {20, "LaneType4", 0, 1.0f, "Lane 4 Type", &s_laneTypes, nullptr, 0, nullptr},
    {21, "LaneType5", 0, 1.0f, "Lane 5 Type", &s_laneTypes, nullptr, 0, nullptr},
    {22, "LaneType6", 0, 1.0f, "Lane 6 Type", &s_laneTypes, nullptr, 0, nullptr},
    {23, "LaneType7", 0, 1.0f, "Lane 7 Type", &s_laneTypes, nullptr, 0, nullptr},
    {24, "LaneType8", 0, 1.0f, "Lane 8 Type", &s_laneTypes, nullptr, 0, nullptr},
    {25, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 0, nullptr},
    {26, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0, nullptr},
    {27, "Patt2", 0, 0.0f, "Patt 2", nullptr, nullptr, 0, nullptr},
    {28, "Patt3", 0, 0.0f, "Patt 3", nullptr, nullptr, 0, nullptr},
    {29, "Patt4", 0, 0.0f, "Patt 4", nullptr, nullptr, 0, nullptr},
    {30, "Patt5", 0, 0.0f, "Patt 5", nullptr, nullptr, 0, nullptr},
    {31, "Patt6", 0, 0.0f, "Patt 6", nullptr, nullptr, 0, nullptr},
    {32, "Patt7", 0, 0.0f, "Patt 7", nullptr, nullptr, 0, nullptr},
    {33, "Patt8", 0, 0.0f, "Patt 8", nullptr, nullptr, 0, nullptr},
    {34, "Patt9", 0, 0.0f, "Patt 9", nullptr, nullptr, 0, nullptr},
    {35, "Patt10", 0, 0.0f, "Patt 10", nullptr, nullptr, 0, nullptr},
    {36, "Patt11", 0, 0.0f, "Patt 11", nullptr, nullptr, 0, nullptr},
    {37, "Patt12", 0, 0.0f, "Patt 12", nullptr, nullptr, 0, nullptr},
    {38, "PattName1", kParameterKindText, 0.0f, "PattName 1", nullptr, nullptr, 0, nullptr},
    {39, "PattName2", kParameterKindText, 0.0f, "PattName 2", nullptr, nullptr, 0, nullptr},
    {40, "PattName3", kParameterKindText, 0.0f, "PattName 3", nullptr, nullptr, 0, nullptr},
    {41, "PattName4", kParameterKindText, 0.0f, "PattName 4", nullptr, nullptr, 0, nullptr},
    {42, "PattName5", kParameterKindText, 0.0f, "PattName 5", nullptr, nullptr, 0, nullptr},
    {43, "PattName6", kParameterKindText, 0.0f, "PattName 6", nullptr, nullptr, 0, nullptr},
    {44, "PattName7", kParameterKindText, 0.0f, "PattName 7", nullptr, nullptr, 0, nullptr},
    {45, "PattName8", kParameterKindText, 0.0f, "PattName 8", nullptr, nullptr, 0, nullptr},
    {46, "PattName9", kParameterKindText, 0.0f, "PattName 9", nullptr, nullptr, 0, nullptr},
    {47, "PattName10", kParameterKindText, 0.0f, "PattName 10", nullptr, nullptr, 0, nullptr},
    {48, "PattName11", kParameterKindText, 0.0f, "PattName 11", nullptr, nullptr, 0, nullptr},
    {49, "PattName12", kParameterKindText, 0.0f, "PattName 12", nullptr, nullptr, 0, nullptr},
    {50, "ViewStep", 0, 0.0f, "Edit Steps Select", &s_viewSteps, nullptr, 0, nullptr},
    {51, "ViewLane", 0, 0.0f, "View Lane", &s_viewLanes, nullptr, 0, nullptr},
    {52, "ViewPattern", 0, 0.0f, "Edit Pattern Select", &s_viewPatterns, nullptr, 0, nullptr},
    {53, "CurOutputs", 0, 0.0f, "Current Outputs", nullptr, nullptr, 0, nullptr},
    {54, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
};

// Step lengths in quarter-note beats, sharing their index with the names below. A T entry is four
// thirds of the plain one: 1/16T is 0.25 * 4/3 = 1/3 beat.
const double kLaneStepBeats[Seq::kLaneSpeeds] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0};
const char* const kLaneSpeedItems[Seq::kLaneSpeeds] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};

// Gate lengths in beats, indexed by the stored gate value and parallel to kGateItems. P is one and
// a half times the plain length and T four thirds of it: 1/16P is 0.375, 1/16T 0.333. The order is
// therefore not strictly ascending, and reordering would change stored patterns.
const double kGateBeats[Seq::kGates] = {0.0625, 0.09375, 1.0 / 12.0, 0.125, 0.1875, 1.0 / 6.0, 0.25, 0.375,
                                        1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5, 4.0 / 3.0, 2.0, 3.0,
                                        8.0 / 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 12.0, 16.0};
const char* const kGateItems[Seq::kGates] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16",
                                             "1/16P", "1/16T", "1/8", "1/8P", "1/8T", "1/4", "1/4P", "1/4T",
                                             "1/2", "1/2P", "1/2T", "4/4", "5/4", "6/4", "7/4", "8/4", "12/4",
                                             "16/4"};

// Entry 0 is the single note, so both chord tables hold kChords + 1 entries and must stay in the
// same order.
const char* const kChordItems[Seq::kChords + 1] = {
    "-", "Major", "minor", "Major 7", "minor 7", "Major 6", "minor 6", "Major Maj7", "minor Maj7", "Aug", "Aug 7",
    "Major b5", "minor 7b5", "Major 7b5", "dim", "dim 7", "sus4", "7sus4", "sus2", "Major 9", "minor 9",
    "Major add9", "minor add9", "Major 6/9", "minor 6/9", "Major maj9", "Major 7b9"};

// Six semitone values per chord, built on 36. playStep subtracts 12, so the lowest voice lands on
// 24 plus root and octave, where the single note lies as well.
const std::int8_t kVoicings[Seq::kChords + 1][6] = {
    {36, 36, 36, 36, 36, 36}, // single notes do not use a voicing
    {36, 43, 48, 52, 55, 60}, {36, 43, 48, 51, 55, 60}, {36, 43, 46, 52, 55, 60}, {36, 43, 46, 51, 55, 60},
    {36, 43, 45, 52, 55, 60}, {36, 43, 45, 51, 55, 60}, {36, 43, 47, 52, 55, 60}, {36, 43, 47, 51, 55, 60},
    {36, 44, 48, 52, 56, 60}, {36, 44, 46, 52, 56, 60}, {36, 42, 48, 52, 54, 60}, {36, 42, 46, 51, 54, 60},
    {36, 42, 47, 52, 54, 60}, {36, 42, 48, 51, 54, 60}, {36, 42, 45, 51, 54, 60}, {36, 43, 48, 53, 55, 60},
    {36, 43, 46, 53, 55, 60}, {36, 43, 48, 50, 55, 60}, {36, 43, 46, 52, 55, 62}, {36, 43, 46, 51, 55, 62},
    {36, 43, 48, 52, 55, 62}, {36, 43, 48, 51, 55, 62}, {36, 43, 45, 52, 55, 62}, {36, 43, 45, 51, 55, 62},
    {36, 43, 47, 52, 55, 62}, {36, 43, 46, 52, 55, 61}};

// Twelve keys, one for each pattern: key 36 selects index 0 and key 47 index 11.
constexpr int kPatternKeyLow = 36;
constexpr int kPatternKeyHigh = 47;
constexpr int kRootKeyLow = 60;
// Marks a lane without a position. Tests compare with -99 rather than for equality, so real
// positions must stay above that.
constexpr double kNotStarted = -100.0;
constexpr std::uint8_t kFromSequencer = 1; // byte 3 of the note-ons this part sends


// Rows whose float value is only stored; their content travels through setData and getData, and
// setParameter returns before acting on them.
bool isDataRow(int i) { return (i >= Seq::kPatt1 && i < Seq::kViewStep) || i == Seq::kCurOutputs || i == Seq::kResetRow; }

} // namespace

// ---------------------------------------------------------------- tables

double MonoStepSequencer::laneStepBeats(int speed) { return kLaneStepBeats[std::clamp(speed, 0, kLaneSpeeds - 1)]; }
const char* MonoStepSequencer::laneSpeedItem(int speed) { return kLaneSpeedItems[std::clamp(speed, 0, kLaneSpeeds - 1)]; }
double MonoStepSequencer::gateBeats(int gate) { return kGateBeats[std::clamp(gate, 0, kGates - 1)]; }
const char* MonoStepSequencer::gateItem(int gate) { return kGateItems[std::clamp(gate, 0, kGates - 1)]; }
// kChords itself is a valid index here, unlike kGates and kLaneSpeeds above, because of the extra
// entry for single notes.
const char* MonoStepSequencer::chordItem(int chord) { return kChordItems[std::clamp(chord, 0, kChords)]; }
const std::int8_t* MonoStepSequencer::chordVoicing(int chord) { return kVoicings[std::clamp(chord, 0, kChords)]; }

// ---------------------------------------------------------------- construction

void MonoStepSequencer::defaultLane(LaneRecord& l, int lane)
{
    l = LaneRecord();
    // Matches the Lane Type defaults in the parameter table: the first lane plays notes, the
    // others automation.
    l.type = lane == 0 ? 0 : 1;
}

MonoStepSequencer::MonoStepSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPartArp(parent, streamInfo)
{
    for (auto& a : laneActive_)
        a.store(true, std::memory_order_relaxed);
    for (int p = 0; p < kPatterns; ++p) {
        std::snprintf(names_[p], kNameBytes, "Pattern %d", p + 1);
        for (int l = 0; l < kLanes; ++l)
            defaultLane(patterns_[p].lanes[l], l);
    }
    LaneRecord& first = patterns_[0].lanes[0];
    first.active = 1;
    // Switches on steps 0, 2, 4 up to 14, so that pattern 1 is audible from the start.
    for (int s = 0; s < 16; s += 2)
        first.steps[s].flags = 1;
    // Restoring before any block was received brings back the construction patterns.
    for (int p = 0; p < kPatterns; ++p)
        reference_[p] = play_[p] = patterns_[p];
    // The clipboards hold valid default lanes from the start, before anything has been copied.
    defaultLane(laneClipboard_, 0);
    for (int l = 0; l < kLanes; ++l)
        defaultLane(patternClipboard_.lanes[l], l);
    for (int& c : playheadColumn_)
        c = -1000; // the first playhead request counts as changed
    setParameterTable(s_params, kPublished, kParamCount);
    // Must exist before installDefaultConfig, whose setData call ends in takeOutputsConfig and
    // writes through this pointer.
    config_ = new OutputsConfig();
    installDefaultConfig();
    rebuildGrid();
}

MonoStepSequencer::~MonoStepSequencer() { delete config_; }

zqDSP* MonoStepSequencer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    // The nothrow form gives nullptr when the part itself cannot be allocated, so the caller has
    // to check.
    return new (std::nothrow) MonoStepSequencer(parent, streamInfo);
}

const zqParameterInfo* MonoStepSequencer::parameterTable() { return s_params; }

void MonoStepSequencer::installDefaultConfig()
{
    // Handed to the part through its own data code, like any configuration.
    auto* c = new OutputsConfig();
    struct Device { const char* name; const char* prefix; int params; };
    const Device devices[] = {{"Electric Piano", "Param", 5}, {"Bass Synth", "Prm", 3}, {"Drum Module", "P", 4}};
    c->deviceCount = 3;
    for (int d = 0; d < 3; ++d) {
        std::snprintf(c->deviceName[d], OutputsConfig::kNameSize, "%s", devices[d].name);
        c->paramCount[d] = devices[d].params;
        for (int p = 0; p < devices[d].params; ++p)
            std::snprintf(c->paramName[d][p], OutputsConfig::kNameSize, "%s %d", devices[d].prefix, p + 1);
    }
    // takeOutputsConfig copies the block into config_, so the temporary can be deleted right
    // after.
    setData(kOutputsConfigCode, c, OutputsConfig::kBytes);
    delete c;
}

// ---------------------------------------------------------------- parameters

bool MonoStepSequencer::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Replays every kept value, so that the fields derived from them match again. The clock is
    // taken afterwards because it needs the speed factor that the Speed row sets.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    if (info)
        clock_.take(streamInfo, speedFactor_.load(), true);
    // Processing is not running while the part is prepared: the stop is carried out here.
    requests_.take();
    stop();
    // Comes after the replay has set active_, so that the switch starts from the current state.
    activeSwitch_.settle(active_.load());
    return true;
}

void MonoStepSequencer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The value is stored first, so data rows keep theirs although nothing below acts on it.
    zqDSP::setParameter(index, value);
    if (isDataRow(index))
        return; // value kept only
    const zqParameterType* type = s_params[index].type;
    // Rows without a type, such as the data rows, have no steps and count as 0.
    const int step = type ? type->toStep(value) : 0;
    const float depth = zqParameterType::sanitize(value);
    switch (index) {
    case kActive: active_ = zqParameterType::isOn(value); break;
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        // Only a request: carryOutRequests stops the lanes at the next block, and only if latch is
        // still off and no key is held.
        if (!latch_)
            requests_.raise(kRequestLatchOff);
        break;
    case kMasterGrooveDepth: masterGrooveDepth_ = depth; break;
    case kGrooveMode: {
        // Swing grid in beats for each mode, 1/32 to 1/4. The two feel modes have no grid;
        // grooveAt does not read the unit for them.
        static const double units[] = {0.125, 0.25, 0.5, 1.0, 0.0, 0.0};
        grooveMode_ = std::clamp(step, 0, 5);
        grooveUnit_ = units[std::clamp(step, 0, 5)];
        break;
    }
    case kGrooveDepth: grooveDepth_ = depth; break;
    case kHumanizeDepth: humanizeDepth_ = depth; break;
    case kPitch: break;
    case kScaleRoot: scaleRoot_ = step > 0 ? step - 1 : 0; break; // master scale root: A
    case kScaleType: scaleType_ = step > 0 ? step - 1 : kScaleChromatic; break;
    case kSpeed: {
        const double factor = step == 0 ? 0.5 : (step == 2 ? 2.0 : 1.0);
        // The exchange reports the former factor, so the lanes are relocated only when the speed
        // really changes and not when the same value is sent again.
        if (speedFactor_.exchange(factor) != factor)
            requests_.raise(kRequestRetime);
        break;
    }
    // The row selects a page of sixteen steps: step 2 shows steps from index 32 on.
    case kViewStep: firstStep_ = 16 * std::clamp(step, 0, 3); markGridDirty(); break;
    case kViewLane: topLane_ = std::clamp(step, 0, 4); markGridDirty(); break;
    case kViewPattern: markGridDirty(); break;
    default:
        if (index >= kLaneActive1 && index < kLaneActive1 + kLanes) {
            laneActive_[index - kLaneActive1] = zqParameterType::isOn(value);
            markGridDirty();
        } else if (index >= kLaneType1 && index < kLaneType1 + kLanes) {
            // whole: the editor's pattern answer reads it meanwhile
            relaxedStore(patterns_[currentPattern()].lanes[index - kLaneType1].type,
                         zqParameterType::isOn(value) ? 1 : 0);
            // Playback reads play_, and no hand-over is raised here, so the type is written to
            // both copies. Only the current pattern is changed.
            play_[currentPattern()].lanes[index - kLaneType1].type = zqParameterType::isOn(value) ? 1 : 0;
            markGridDirty();
        }
        break;
    }
}

// ---------------------------------------------------------------- data

void MonoStepSequencer::copyLane(LaneRecord& to, const LaneRecord& from)
{
    // Copied field by field, because the type can be accessed from another thread meanwhile and
    // has to go through the relaxed helpers; assigning the whole record would bypass them.
    to.active = from.active;
    relaxedStore(to.type, relaxedLoad(from.type));
    to.speed = from.speed;
    to.pingPong = from.pingPong;
    to.loopStart = from.loopStart;
    to.loopEnd = from.loopEnd;
    std::copy(std::begin(from.steps), std::end(from.steps), std::begin(to.steps));
}

void MonoStepSequencer::copyPattern(PatternBlock& to, const PatternBlock& from)
{
    for (int l = 0; l < kLanes; ++l)
        copyLane(to.lanes[l], from.lanes[l]);
}

// Packs the pattern into words, publishes them in the pattern's own slot and only then sets its
// bit. The release order makes the words visible to whoever sees the bit. All patterns share
// publishWords_, so two calls must not overlap.
void MonoStepSequencer::publishPattern(int p)
{
    writePattern(patterns_[p], reinterpret_cast<std::uint8_t*>(publishWords_));
    handed_[p].publish(publishWords_);
    handOver_.fetch_or(1u << p, std::memory_order_release);
}

void MonoStepSequencer::takePatterns()
{
    // The usual case, nothing handed over, costs each block one relaxed load.
    if (handOver_.load(std::memory_order_relaxed) == 0)
        return;
    // Takes and clears all bits at once; a bit set after this stays for the next call. Acquire
    // pairs with the release in publishPattern.
    std::uint32_t due = handOver_.exchange(0, std::memory_order_acquire);
    for (int p = 0; due != 0; ++p, due >>= 1) {
        if (!(due & 1u))
            continue;
        // A read can fail; play_[p] then keeps its former content and the bit is set again.
        if (handed_[p].read(takeWords_))
            readPattern(reinterpret_cast<const std::uint8_t*>(takeWords_), play_[p]);
        else
            handOver_.fetch_or(1u << p, std::memory_order_relaxed); // the next block takes it
    }
}

// Six 32-bit fields for each lane, followed by six for each of its steps. readPattern must read
// the same order, since this form serves saved data as well as the hand-over to playback.
void MonoStepSequencer::writePattern(const PatternBlock& p, std::uint8_t* out)
{
    LeWriter w(out);
    for (const LaneRecord& l : p.lanes) {
        w.i32(l.active);
        w.i32(relaxedLoad(l.type));
        w.i32(l.speed);
        w.i32(l.pingPong);
        w.i32(l.loopStart);
        w.i32(l.loopEnd);
        for (const StepRecord& s : l.steps) {
            w.i32(s.flags);
            w.i32(s.transpose);
            w.i32(s.velocity);
            w.i32(s.chord);
            w.i32(s.gate);
            w.f32(s.value);
        }
    }
}

void MonoStepSequencer::readPattern(const std::uint8_t* in, PatternBlock& p)
{
    // Every field is brought into its range, so that no stored value can index past a
    // table or a lane.
    LeReader r(in);
    for (LaneRecord& l : p.lanes) {
        l.active = r.i32() != 0 ? 1 : 0;
        relaxedStore(l.type, r.i32In(0, 1)); // a Lane Type row may move it meanwhile
        l.speed = r.i32In(0, kLaneSpeeds - 1);
        l.pingPong = r.i32() != 0 ? 1 : 0;
        l.loopStart = r.i32In(0, kSteps - 1);
        // At least one step past the start, so that a loop is never empty: a start of 5 with a
        // stored end of 3 gives 6. relocate and advanceLane depend on a positive loop length.
        l.loopEnd = r.i32In(l.loopStart + 1, kSteps);
        for (StepRecord& s : l.steps) {
            s.flags = r.i32();
            s.transpose = r.i32In(-24, 24);
            s.velocity = r.i32In(1, 127);
            s.chord = r.i32In(0, kChords);
            s.gate = r.i32In(0, kGates - 1);
            const float v = r.f32();
            s.value = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
        }
    }
}

bool MonoStepSequencer::takeOutputsConfig(const void* data, std::int32_t size)
{
    // Checked before anything is written, so a short block leaves the present configuration whole.
    if (!data || size < OutputsConfig::kBytes)
        return false;
    const auto* in = static_cast<const std::uint8_t*>(data);
    LeReader r(in);
    config_->deviceCount = r.i32In(0, OutputsConfig::kMax);
    // The block holds the device count in 4 bytes, then all device names, the parameter counts and
    // all parameter names. The offsets follow from the member sizes.
    std::memcpy(config_->deviceName, in + 4, sizeof config_->deviceName);
    LeReader counts(in + 4 + sizeof config_->deviceName);
    for (std::int32_t& n : config_->paramCount)
        n = counts.i32In(0, OutputsConfig::kMax);
    std::memcpy(config_->paramName, in + 4 + sizeof config_->deviceName + sizeof config_->paramCount,
                sizeof config_->paramName);
    // Names arrive as raw bytes; a zero in the last place guarantees that each one ends inside its
    // field.
    for (auto& name : config_->deviceName)
        name[OutputsConfig::kNameSize - 1] = 0;
    for (auto& device : config_->paramName)
        for (auto& name : device)
            name[OutputsConfig::kNameSize - 1] = 0;
    return true;
}

// Fills the shared menu answer for one lane. The first menu lists the devices; the second lists
// octaves C0 to C5 for a note lane and the chosen device's parameters for an automation lane. An
// unknown device leaves the second menu empty.
void MonoStepSequencer::buildOutputMenu(int lane, bool second)
{
    MenuRecord& m = menuAnswer_;
    m = MenuRecord();
    const LaneRecord& l = patterns_[currentPattern()].lanes[lane];
    const int a = outputs_[lane][0];
    const OutputsConfig& c = *config_;
    int n = 0;
    if (!second) {
        // Stops one short of kItems, so the end item written last always has a place.
        for (; n < c.deviceCount && n < MenuRecord::kItems - 1; ++n)
            std::memcpy(m.items[n], c.deviceName[n], OutputsConfig::kNameSize);
        m.selected = a;
    } else {
        if (relaxedLoad(l.type) == 0) {
            for (; n < 6; ++n)
                std::snprintf(m.items[n], sizeof m.items[n], "C%d", n);
        } else if (a >= 0 && a < c.deviceCount) {
            for (; n < c.paramCount[a] && n < MenuRecord::kItems - 1; ++n)
                std::memcpy(m.items[n], c.paramName[a][n], OutputsConfig::kNameSize);
        }
        m.selected = outputs_[lane][1];
    }
    m.items[n][0] = 0; // the end item
}

bool MonoStepSequencer::setOutput(int lane, bool second, const void* data, std::int32_t size)
{
    if (!data || size < 4)
        return false;
    const std::int32_t v = LeReader(static_cast<const std::uint8_t*>(data)).i32();
    const LaneRecord& l = patterns_[currentPattern()].lanes[lane];
    const int a = outputs_[lane][0];
    int limit;
    // The limits repeat the item counts of buildOutputMenu, so only an entry the menu can offer is
    // accepted. Change both together.
    if (!second)
        limit = config_->deviceCount;
    else if (relaxedLoad(l.type) == 0)
        limit = 6;
    else
        limit = a >= 0 && a < config_->deviceCount ? config_->paramCount[a] : 0;
    if (v < 0 || v >= limit)
        return false; // a selection outside the menu
    // Playback ends the sounding notes when it takes this request, at the next block.
    requests_.raise(kRequestAllNotesOff);
    outputs_[lane][second ? 1 : 0] = v;
    return true;
}

void MonoStepSequencer::readMidiFile(const void* data, std::int32_t size, bool isPath)
{
    // The file is read, parsed and merged, then discarded: the patterns stay as they are.
    if (!data || size <= 0)
        return;
    if (isPath) {
        const char* path = static_cast<const char*>(data);
        // The terminator is looked for only inside the given size, so reading the path cannot run
        // past the data.
        if (std::memchr(path, 0, static_cast<std::size_t>(size)) == nullptr)
            return; // not a terminated text
        MidiFileReader reader(path);
        reader.mergeTracks();
        N4DebugPrint(kN4DebugSequencer, "StepSeq: MIDI file read, %d events", reader.eventCount(0));
    } else {
        // The reader parses in place: it gets its own copy.
        std::vector<std::uint8_t> image(static_cast<const std::uint8_t*>(data),
                                        static_cast<const std::uint8_t*>(data) + size);
        MidiFileReader reader(image.data(), size);
        reader.mergeTracks();
        N4DebugPrint(kN4DebugSequencer, "StepSeq: MIDI file read, %d events", reader.eventCount(0));
    }
}

bool MonoStepSequencer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code >= kPatt1 && code < kPatt1 + kPatterns) {
        // The check asks for all lanes, so a partial block changes nothing.
        if (acceptRecordBlob(data, size, 0, kLaneBytes, kLanes) != kLanes)
            return false; // only a whole pattern block
        const int p = code - kPatt1;
        readPattern(static_cast<const std::uint8_t*>(data), patterns_[p]);
        // The loaded state is kept as the reference as well as the editable pattern, and then
        // published for playback.
        copyPattern(reference_[p], patterns_[p]);
        publishPattern(p);
        markGridDirty();
        return true;
    }
    if (code >= kPattName1 && code < kPattName1 + kPatterns) {
        takeName(names_[code - kPattName1], kNameBytes, data, size, kNameChars);
        return true; // a name that is too long is ignored without a report
    }
    // On the usual compilers the last character of such a code is its lowest byte, so the four
    // codes are consecutive and the difference is the lane, 0 to 3.
    if (code >= 'slA1' && code <= 'slA4')
        return setOutput(code - 'slA1', false, data, size);
    if (code >= 'slB1' && code <= 'slB4')
        return setOutput(code - 'slB1', true, data, size);
    switch (code) {
    case kCurOutputs: {
        if (acceptRecordBlob(data, size, 0, 8, kLanes) != kLanes)
            return false;
        LeReader r(static_cast<const std::uint8_t*>(data));
        // The pairs are stored as they come. Readers check them: playStep clamps the octave and
        // buildOutputMenu compares the device with the count.
        for (auto& pair : outputs_) {
            pair[0] = r.i32();
            pair[1] = r.i32();
        }
        return true;
    }
    case kResetRow: reset_.request(); return true;
    case kMidiFileData:
    case kMidiFilePath:
        readMidiFile(data, size, code == kMidiFilePath);
        markGridDirty();
        return true;
    case kUnused58: return false;
    case kMasterGroove: return groove_.set(data, size);
    case kEditCommand:
    case 'edit': {
        if (!data || size < 12)
            return true; // nothing to run
        LeReader r(static_cast<const std::uint8_t*>(data));
        EditCommand c;
        c.command = r.i32();
        c.a = r.i32();
        c.b = r.i32();
        // The current pattern is published after every command, whether or not the command changed
        // it.
        runEditCommand(c);
        publishPattern(currentPattern());
        return true;
    }
    case kOutputsConfigCode: return takeOutputsConfig(data, size);
    case 'N4zz': requests_.raise(kRequestStopOrPend); return true;
    default: return N4MidiPart::setData(code, data, size);
    }
}

const void* MonoStepSequencer::getData(std::int32_t code, std::int32_t* size)
{
    // Sets the length if the caller asked for one and passes the pointer through. Cases that
    // return directly leave the length alone.
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kPatt1 && code < kPatt1 + kPatterns) {
        // Written into a buffer shared by all patterns: the answer holds only until the next
        // pattern is asked for.
        writePattern(patterns_[code - kPatt1], scratch_);
        return answer(scratch_, kPatternBytes);
    }
    if (code >= kPattName1 && code < kPattName1 + kPatterns) {
        const char* name = names_[code - kPattName1];
        return answer(name, static_cast<std::int32_t>(std::strlen(name)) + 1);
    }
    if (code >= 'slA1' && code <= 'slA4') {
        buildOutputMenu(code - 'slA1', false);
        return answer(&menuAnswer_, MenuRecord::kBytes);
    }
    if (code >= 'slB1' && code <= 'slB4') {
        buildOutputMenu(code - 'slB1', true);
        return answer(&menuAnswer_, MenuRecord::kBytes);
    }
    switch (code) {
    case kCurOutputs: {
        LeWriter w(outputBytes_);
        for (const auto& pair : outputs_) {
            w.i32(pair[0]);
            w.i32(pair[1]);
        }
        return answer(outputBytes_, kOutputBytes);
    }
    case kResetRow: return reset_.answer(size);
    case kUnused58: return nullptr; // length untouched
    case 'CADi': {
        static const std::int32_t kValues[5] = {0, 0, 1, 1, 2};
        return answer(kValues, sizeof kValues);
    }
    case 'ele1':
        // The grid is rebuilt only on demand, so a pending change must be worked in before the
        // pointer is handed out.
        rebuildIfDirty();
        return answer(grid_, static_cast<std::int32_t>(sizeof grid_));
    case 'ele2':
        buildPlayhead();
        return answer(playhead_, static_cast<std::int32_t>(sizeof playhead_));
    case 'menu':
        if (!menuOpen_)
            return nullptr; // length untouched
        return answer(&popup_, MenuRecord::kBytes);
    case 'redr':
        rebuildIfDirty();
        return &redraw_; // length untouched
    default: return answer(nullptr, 0);
    }
}

void MonoStepSequencer::idle()
{
    rebuildIfDirty();
    reset_.takeRequest(); // the row's request carries nothing further in this part
    zqDSP::idle();
}

// ---------------------------------------------------------------- keys and transport

bool MonoStepSequencer::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    if (!active_)
        return N4MidiPart::midiEvent(event);
    const std::uint8_t kind = event->kind();
    const bool noteOn = (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 > 0;
    // By MIDI convention a note-on with velocity 0 is a note-off, so both forms release a key.
    const bool noteOff = kind == kN4NoteOff || ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 == 0);
    if (!noteOn && !noteOff)
        return N4MidiPart::midiEvent(event);
    const int key = event->data1;
    // Keys from 60 up set the root and play nothing: key 69 gives 69 % 12 = 9, an A. Their
    // note-offs fall through to the range check below and are consumed there.
    if (noteOn && key >= kRootKeyLow) {
        root_ = key % 12;
        return true;
    }
    if (key < kPatternKeyLow || key > kPatternKeyHigh)
        return true; // consumed
    if (noteOn)
        keyDown(key);
    else
        keyUp(key);
    return true;
}

void MonoStepSequencer::keyDown(int key)
{
    takePatterns(); // a pattern key may start what the editor has just handed over
    // Each key is held once at most, so one keyUp is enough to release it even after repeated
    // note-ons.
    if (!held_.contains(key) && held_.count < 128)
        held_.add(key);
    const int next = key - kPatternKeyLow;
    const bool wasPlaying = playing_;
    // From a standstill every lane starts forward at 0. While playing, positions are kept, so a
    // new pattern key takes over in mid-bar instead of starting again.
    if (!wasPlaying)
        for (LaneState& l : lanes_) {
            l.position = 0.0;
            l.backward = 0;
        }
    const bool changed = currentPattern_.exchange(next) != next;
    if (changed)
        markGridDirty();
    // The key of the pattern already playing only adds to the held keys.
    if (wasPlaying && !changed)
        return;
    playing_ = true;
    relocate();
}

void MonoStepSequencer::keyUp(int key)
{
    held_.remove(key);
    // The last released key ends playback unless latch holds it; a pending stop overrides the
    // latch.
    if (held_.count == 0 && (!latch_ || pendingStop_) && playing_)
        stop();
}

void MonoStepSequencer::transport(std::uint32_t flags, double jump)
{
    // Only a running tempo updates the clock, which keeps zero rates out of the step times.
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0)
        clock_.take(streamInfo, speedFactor_.load(), false);
    if (flags & 2u)
        stop();
}

// ---------------------------------------------------------------- playback

void MonoStepSequencer::carryOutRequests()
{
    // Takes and clears all bits together. Stops are handled before the retime and the joins, which
    // then do nothing if playback has ended.
    const std::uint32_t r = requests_.take();
    if (!r)
        return;
    if (r & kRequestAllNotesOff)
        sendAllNotesOff(*this);
    if ((r & kRequestStop) && playing_)
        stop();
    // The conditions are tested again, because latch or a key may have come back since the request
    // was raised.
    if ((r & kRequestLatchOff) && playing_ && !latch_ && held_.count == 0)
        stop();
    if (r & kRequestStopOrPend) {
        if (held_.count == 0) {
            if (playing_)
                stop();
        } else {
            pendingStop_ = true;
        }
    }
    if (r & kRequestRetime) {
        // Queued entries carry times in samples at the old speed; relocate discards them and
        // queues the steps anew with the new clock.
        clock_.take(streamInfo, speedFactor_.load(), false);
        relocate();
    }
    for (int lane = 0; lane < kLanes; ++lane)
        if ((r & (kRequestLaneJoin << lane)) && playing_)
            joinLane(lane);
    if (r & kRequestRelocate)
        relocate();
}

void MonoStepSequencer::joinLane(int lane)
{
    if (!play_[currentPattern()].lanes[lane].active)
        return;
    // Cleared first, so that startPosition cannot find this lane's own old position and takes that
    // of another running lane. If there is none, playback stops and relocate returns at once.
    lanes_[lane].position = kNotStarted;
    lanes_[lane].position = startPosition();
    relocate();
}

void MonoStepSequencer::stop()
{
    // Without this flag deliverDue neither plays nor requeues a step entry, so the lanes fall
    // silent.
    playing_ = false;
    for (LaneState& l : lanes_)
        l.position = kNotStarted;
    stopSounding(*this);
}

// Gives the position of the first active lane that is running, for a lane that joins. If there is
// none it stops playback, so callers must check playing_ before they go on.
double MonoStepSequencer::startPosition()
{
    if (!playing_)
        return kNotStarted;
    const PatternBlock& p = play_[currentPattern()];
    for (int lane = 0; lane < kLanes; ++lane)
        if (p.lanes[lane].active && lanes_[lane].position > -99.0)
            return lanes_[lane].position;
    stop();
    return kNotStarted;
}

double MonoStepSequencer::loopLength(const LaneRecord& l) const
{
    return (l.loopEnd - l.loopStart) * laneStepBeats(l.speed);
}

void MonoStepSequencer::relocate()
{
    if (!playing_)
        return;
    // The note-offs stay queued, so notes already sounding still end on time.
    cancelAllButNoteOffs();
    const PatternBlock& p = play_[currentPattern()];
    for (int lane = 0; lane < kLanes; ++lane) {
        const LaneRecord& rec = p.lanes[lane];
        LaneState& st = lanes_[lane];
        if (!rec.active) {
            // An inactive lane loses its position, so that on its return it aligns with a running
            // lane instead of resuming from an old place.
            st.position = kNotStarted;
            continue;
        }
        if (st.position < -99.0) {
            st.position = startPosition();
            if (!playing_)
                return;
        }
        const double L = laneStepBeats(rec.speed);
        const double loop = loopLength(rec);
        const bool back = st.backward != 0;
        auto stepAt = [&](double pos) {
            // The next step in the running direction. Forward rounds up with one percent
            // tolerance: at L = 0.25, position 1.0 gives 4.99, step 4, and 1.1 gives 5.39, step 5.
            // Backward rounds down: 1.1 gives 4.
            const double x = back ? pos / L : (0.99 * L + pos) / L;
            return x < -1e9 ? -1 : static_cast<int>(x);
        };
        int s = stepAt(st.position);
        // Folded onto the loop (a loop that was shortened may need several passes).
        for (int pass = 0; pass < 64 && s >= rec.loopEnd && loop > 0.0; ++pass) {
            // With a loop of 4 beats over 16 steps of 0.25, position 5 is step 20; one pass brings
            // it to 1, step 4.
            st.position -= loop;
            s = stepAt(st.position);
        }
        for (int pass = 0; pass < 64 && s < rec.loopStart && loop > 0.0 && st.position >= -loop; ++pass) {
            st.position += loop;
            s = stepAt(st.position);
        }
        st.currentStep = s;
        // No usable step after folding: all lanes are stopped, so nothing is scheduled from an
        // index outside the pattern.
        if (s < 0 || s >= kSteps) {
            stop();
            return;
        }
        scheduleLane(lane);
    }
}

double MonoStepSequencer::grooveAt(double t) const
{
    // Read once, so that the mode cannot change between the two tests. Modes 0 to 3 swing on the
    // grid unit, the rest use a feel over the bar.
    const int mode = grooveMode_;
    if (mode <= 3)
        return swingOffset(t, grooveUnit_.load());
    return feelOffset(mode == 5 ? kFeelAhead : kFeelLaidBack, t, clock_.barLength);
}

void MonoStepSequencer::scheduleLane(int lane)
{
    if (!playing_ || lane < 0 || lane >= kLanes)
        return;
    const LaneRecord& rec = play_[currentPattern()].lanes[lane];
    if (!rec.active)
        return;
    const LaneState& st = lanes_[lane];
    const int s = st.currentStep;
    if (s < 0 || s >= kSteps)
        return;
    const double L = laneStepBeats(rec.speed);
    const double t0 = s * L;
    // The offsets build on each other: the part's own groove is looked up at the time the master
    // groove has already moved. With all depths at 0 the step stays at s * L.
    const double t1 = t0 + groove_.at(t0, clock_.barLength) * masterGrooveDepth_.load();
    const double t = t1 + grooveAt(t1) * grooveDepth_.load() + humanizeOffset(plat::rand(), L, humanizeDepth_.load());
    // The distance from the block start; a backward lane's position counts down, so the difference
    // is reversed.
    const double delta = st.backward ? st.position - t : t - st.position;
    // A step that lies on a sample must not fall one sample early through the rounding
    // of the accumulated lane position.
    const double samples = delta * clock_.samplesPerClockBeat + 1e-6;
    // Limited before the cast, because converting a double outside the integer range is undefined.
    const std::int32_t time = samples > 1e9 ? 1000000000 : (samples < -1e9 ? -1000000000 : static_cast<std::int32_t>(samples));
    const StepRecord& step = rec.steps[s];
    // A step that is off, or a muted lane, still queues an entry, with status 0. Without it the
    // lane would never advance again.
    if (!(step.flags & 1) || !laneActive_[lane]) {
        N4TimedEvent e = N4TimedEvent::message(0, 0, 0, time, lane);
        enqueue(&e);
    } else if (rec.type == 0) {
        // The step number travels in the place of the pitch. playStep works out the real notes
        // when the entry is due, so a root or scale change until then still counts.
        N4Event note = N4Event::noteOn(static_cast<std::uint8_t>(s), 0, 1.0f);
        N4TimedEvent e = N4TimedEvent::note(note, time, lane);
        enqueue(&e);
    } else {
        N4TimedEvent e = N4TimedEvent::timer(time, lane);
        LeWriter w(e.asTimer().user);
        w.i32(step.transpose);
        w.f32(step.value);
        enqueue(&e);
    }
}

void MonoStepSequencer::advanceLane(int lane, std::int32_t offset)
{
    const LaneRecord& rec = play_[currentPattern()].lanes[lane];
    LaneState& st = lanes_[lane];
    const double L = laneStepBeats(rec.speed);
    const int s = st.currentStep;
    // A lane that turns inside the block ran the other way up to the turn: its position
    // (kept as of the block start, in the new direction) takes that run into account, so
    // that the steps after the turn come one step length apart.
    const double run = 2.0 * offset * clock_.clockRate;
    if (!st.backward) {
        if (s + 1 < rec.loopEnd) {
            st.currentStep = s + 1;
        } else if (rec.pingPong) {
            st.turnOffset = offset;
            st.backward = 1;
            // The step stays the same at the turn, so the end step sounds again: four steps run 0
            // 1 2 3 3 2 1 0 0 1. The added L makes the repeat come one step length later.
            st.position += L + run;
        } else {
            // Going back by one loop keeps the spacing: from the last step to loopStart is again
            // exactly one step length.
            st.position -= loopLength(rec);
            st.currentStep = rec.loopStart;
        }
    } else {
        if (s - 1 >= rec.loopStart) {
            st.currentStep = s - 1;
        } else {
            st.turnOffset = offset;
            st.backward = 0;
            st.position -= L + run;
            // The lower turn mirrors the upper one, so the first step of the loop is played twice
            // as well.
            st.currentStep = rec.loopStart;
        }
    }
}

void MonoStepSequencer::deliverDue(std::int32_t offset)
{
    // Copied and removed first, because handling the entry queues new ones and can change the
    // head.
    const N4TimedEvent e = headEntry();
    popHead();
    int lane = -1;
    switch (e.type()) {
    case kN4TimedNote: {
        const N4TimedEvent& n = e;
        lane = n.tag();
        const int step = n.bytes[1];
        if (lane >= 0 && lane < kLanes && playing_)
            playStep(lane, step, offset);
        break;
    }
    case kN4TimedMessage:
        lane = e.tag();
        if (e.bytes[1] != 0) { // a note-off (empty steps queue status 0)
            const N4Event m = N4Event::message(e.bytes[1], e.bytes[2], e.bytes[3]);
            N4MidiPart::midiEvent(&m);
        }
        break;
    case kN4TimedTimer: lane = e.tag(); break; // automation steps are timed, nothing is sent
    default: break;
    }
    // Note-offs carry lane -1 and end here, so only step entries drive a lane on. A stop during
    // delivery ends the chain too.
    if (!playing_ || lane < 0 || lane >= kLanes || !play_[currentPattern()].lanes[lane].active)
        return;
    // Must come before scheduleLane, which queues the step that advanceLane has set.
    advanceLane(lane, offset);
    scheduleLane(lane);
}

// Sends through the base class, because this part's own midiEvent would take the notes for pattern
// and root keys. The note-off first ends an earlier note of the same pitch before it starts again.
void MonoStepSequencer::emitNote(int note, int velocity)
{
    const N4Event off = N4Event::message(kN4NoteOff, static_cast<std::uint8_t>(note), 0);
    N4MidiPart::midiEvent(&off);
    N4Event on = N4Event::noteOn(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), 1.0f);
    on.reserved = kFromSequencer;
    N4MidiPart::midiEvent(&on);
    runCommand(kSeqCancelNoteOffsOfKey, note); // only the newest gate ends it
}

void MonoStepSequencer::playStep(int lane, int step, std::int32_t offset)
{
    if (step < 0 || step >= kSteps)
        return;
    const LaneRecord& rec = play_[currentPattern()].lanes[lane];
    if (rec.type != 0)
        return;
    const StepRecord& s = rec.steps[step];
    // For a note lane the second output is the octave, C0 to C5; the clamp covers stored values
    // outside that menu.
    const int octave = 12 * std::clamp(outputs_[lane][1].load(), 0, 5);
    const int root = root_;
    const int scaleType = scaleType_;
    const int scaleRoot = scaleRoot_;
    const int velocity = std::clamp(s.velocity, 1, 127);
    const double gateSamples = gateBeats(s.gate) * clock_.samplesPerClockBeat + 1e-6;
    // The gate counts from the step's own sample in the block.
    const std::int32_t offTime = offset + static_cast<std::int32_t>(gateSamples < 1e9 ? gateSamples : 1e9);
    int notes[6];
    int count = 0;
    if (s.chord <= 0) {
        // Transpose 0, root C and octave setting 3 give 24 + 36 = 60.
        notes[count++] = s.transpose + 24 + root + octave;
    } else {
        const std::int8_t* voicing = chordVoicing(s.chord);
        for (int i = 0; i < 6; ++i)
            notes[count++] = s.transpose - 12 + root + voicing[i] + octave;
    }
    int sent[6];
    int sentCount = 0;
    for (int i = 0; i < count; ++i) {
        const int n = correctToScale(notes[i], root, scaleType, scaleRoot);
        if (n < 0 || n > 127)
            continue; // beyond the MIDI range: dropped, never wrapped
        emitNote(n, velocity);
        sent[sentCount++] = n;
    }
    // Queued only after the whole chord has started, because emitNote cancels waiting note-offs of
    // its key. The lane is -1, so the note-offs do not advance it.
    for (int i = 0; i < sentCount; ++i) {
        N4TimedEvent off = N4TimedEvent::message(kN4NoteOff, static_cast<std::uint8_t>(sent[i]), 0, offTime, -1);
        enqueue(&off);
    }
}

void MonoStepSequencer::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                std::int32_t offset)
{
    // Switching off forgets the held keys and a pending stop, so that neither affects playback
    // when the part is switched on again.
    if (activeSwitch_.switchedOff(active_.load())) {
        held_.clear();
        pendingStop_ = false;
        stop();
    }
    // Before the requests, since a lane join or relocate must already see the new pattern in
    // play_.
    takePatterns();
    carryOutRequests();
    for (LaneState& l : lanes_)
        l.turnOffset = 0;
    processQueue(inputs, outputs, frames, flags, offset);
    if (playing_) {
        const PatternBlock& p = play_[currentPattern()];
        // Done after the queue, because every delay in this block was computed from positions at
        // its start.
        const double move = frames * clock_.clockRate;
        for (int lane = 0; lane < kLanes; ++lane)
            if (p.lanes[lane].active)
                lanes_[lane].position += lanes_[lane].backward ? -move : move;
    }
    int h = holdOff_.load();
    if (h > 0) // the editor may have cleared or restarted it meanwhile: then it stays
        holdOff_.compare_exchange_strong(h, h > frames ? h - frames : 0);
}

} // namespace N4
} // namespace Zel
