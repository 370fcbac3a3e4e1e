/*
 * Runs twelve step lanes that loop over a drawn pattern and drive modulation sources of the owning
 * patch. Parameter and data calls mostly leave request bits, which process, transport and
 * midiEvent carry out before their own work. startLane finds the playhead and emits a step; when
 * deliverDue receives that step it calls moveOn, which emits the following one, so a running lane
 * keeps itself going through the queue. Between two points of an interpolated lane, smaller queued
 * sub-steps form a glide. Playheads are kept in speed-scaled units as of the block's start, and
 * process moves them on afterwards.
 */
#include "engine/sequencers/LoopAutomator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/N4Assignment.h"
#include "engine/core/N4Patch.h"
#include "engine/sequencers/PhraseHandOver.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using LA = LoopAutomator;

zqParameterTypeOnOff s_onOff;
zqParameterTypeString s_speeds(kNoteSpeedItems);
zqParameterTypeString s_modes("Constnt|Key Held|Key Trig");
zqParameterTypeString s_keys("C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1");
zqParameterTypeInt s_viewLanes("%d", nullptr, 0, 8);
zqParameterTypeString s_tools("Smart Tool|Select Tool|Delete Tool");

// The row macros take lane numbers from 1 and place lane n at row n, 15 + n, 27 + n and 40 + n.
#define LANE_ROWS(n)                                                                                              \
    {n, "LaneActive" #n, 0, 1.0f, "Lane " #n " Active", &s_onOff, nullptr, 0, nullptr}
#define MODE_ROWS(n)                                                                                              \
    {15 + n, "LaneMode" #n, 0, 0.0f, "Lane " #n " Run Mode", &s_modes, nullptr, 3, nullptr}
// The default spreads the lanes over the twelve keys: lane 1 gets 0.0 and lane 12 gets 1.0, in
// line with the constructor's key_ values.
#define KEY_ROWS(n)                                                                                               \
    {27 + n, "LaneKey" #n, 0, (n - 1) / 11.0f, "Lane " #n " Trigger Key", &s_keys, nullptr, 3, nullptr}
#define NAME_ROWS(n)                                                                                              \
    {40 + n, "LaneName" #n, kParameterKindText, 0.0f, "Lane Name " #n, nullptr, nullptr, 0, nullptr}

// setParameter looks a row up by its position, so the order here must follow the row numbers.
const zqParameterInfo s_params[LA::kParamCount] = {
    {0, "Active", 0, 1.0f, "Modul Active", &s_onOff, nullptr, 2, nullptr},
    LANE_ROWS(1), LANE_ROWS(2), LANE_ROWS(3), LANE_ROWS(4), LANE_ROWS(5), LANE_ROWS(6),
    LANE_ROWS(7), LANE_ROWS(8), LANE_ROWS(9), LANE_ROWS(10), LANE_ROWS(11), LANE_ROWS(12),
    {13, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 2, nullptr},
    {14, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {15, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    MODE_ROWS(1), MODE_ROWS(2), MODE_ROWS(3), MODE_ROWS(4), MODE_ROWS(5), MODE_ROWS(6),
    MODE_ROWS(7), MODE_ROWS(8), MODE_ROWS(9), MODE_ROWS(10), MODE_ROWS(11), MODE_ROWS(12),
    KEY_ROWS(1), KEY_ROWS(2), KEY_ROWS(3), KEY_ROWS(4), KEY_ROWS(5), KEY_ROWS(6),
    KEY_ROWS(7), KEY_ROWS(8), KEY_ROWS(9), KEY_ROWS(10), KEY_ROWS(11), KEY_ROWS(12),
    {40, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0, nullptr},
    NAME_ROWS(1), NAME_ROWS(2), NAME_ROWS(3), NAME_ROWS(4), NAME_ROWS(5), NAME_ROWS(6),
    NAME_ROWS(7), NAME_ROWS(8), NAME_ROWS(9), NAME_ROWS(10), NAME_ROWS(11), NAME_ROWS(12),
    {53, "ViewLane", 0, 0.0f, "View Lane", &s_viewLanes, nullptr, 3, nullptr},
    {54, "EditTool", 0, 0.0f, "Edit Tool", &s_tools, nullptr, 3, nullptr},
    {55, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
};

#undef LANE_ROWS
#undef MODE_ROWS
#undef KEY_ROWS
#undef NAME_ROWS

// Step lengths by resolution. Between the straight lengths stand the triplet ones, two thirds of
// the next longer straight length: 0.1667 goes with 0.25.
const double kStepUnits[7] = {0.125, 0.16666667f, 0.25, 0.33333334f, 0.5, 0.6666667f, 1.0};
// Marks a lane without a position. startLane takes another lane's playhead only above -99, which
// keeps this mark from being used as one.
constexpr double kNoHead = -100.0;
const std::int32_t kCadi[5] = {0, 0, 1, 1, 2};

// Maps 0 to 0.5, 100 to 1.0 and -100 to 0.0. The middle value is also what a lane outputs when it
// stops.
float pointValue(float v) { return 0.5f + 0.005f * v; }

// The queue payload of a value event.
struct ValuePayload {
    // 0 is a point without a glide, 1 a point that begins a glide, 2 a sub-step within a glide.
    // Kinds 0 and 1 move the lane on to its next step, kind 2 does not.
    std::int32_t kind;
    // Counted from 1 here; deliverDue takes the lane from the timer's tag, which counts from 0.
    std::int32_t lane;
    float value;
};
static_assert(sizeof(ValuePayload) == 12, "value payload");

} // namespace

double LoopAutomator::stepUnits(int resolution)
{
    return kStepUnits[resolution < 0 ? 0 : (resolution > 6 ? 6 : resolution)];
}

// Writes seven 4-byte header fields per lane and then 8 bytes per step. readPattern expects
// exactly this order in its non-legacy form.
void LoopAutomator::writePattern(const Pattern& p, std::uint8_t* out)
{
    LeWriter w(out);
    for (const Lane& l : p.lanes) {
        w.i32(l.hasPoints);
        w.i32(l.reserved);
        w.i32(l.resolution);
        w.i32(static_cast<std::int32_t>(l.flags));
        w.i32(l.interpolate);
        w.i32(l.loopStart);
        w.i32(l.loopEnd);
        for (const Step& s : l.steps) {
            w.i32(static_cast<std::int32_t>(s.flags));
            w.f32(s.value);
        }
    }
}

// Both layouts share the 28-byte lane header and differ in step size and in where the value sits.
// In the legacy form step 2 has its flags at byte 28 + 2 * 24 = 76 and its value at 96. The caller
// must have checked the size, since nothing here does.
void LoopAutomator::readPattern(const std::uint8_t* in, bool legacy, Pattern& p)
{
    const int laneBytes = legacy ? kLegacyLaneBytes : kLaneBytes;
    const int stepBytes = legacy ? 24 : 8;
    const int valueAt = legacy ? 20 : 4;
    for (int i = 0; i < kLanes; ++i) {
        const std::uint8_t* lane = in + i * laneBytes;
        LeReader r(lane);
        Lane& l = p.lanes[i];
        l.hasPoints = r.i32();
        l.reserved = r.i32();
        l.resolution = r.i32();
        l.flags = static_cast<std::uint32_t>(r.i32());
        l.interpolate = r.i32();
        l.loopStart = r.i32();
        l.loopEnd = r.i32();
        for (int s = 0; s < kSteps; ++s) {
            const std::uint8_t* step = lane + 28 + s * stepBytes;
            l.steps[s].flags = static_cast<std::uint32_t>(LeReader(step).i32());
            l.steps[s].value = LeReader(step + valueAt).f32();
        }
    }
}

// ---------------------------------------------------------------- construction

LoopAutomator::LoopAutomator(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    for (int l = 0; l < kLanes; ++l) {
        laneSwitch_[l].store(true);
        mode_[l].store(kConstant);
        key_[l].store(l);
        laneRequests_[l].store(0);
        std::snprintf(names_[l], kNameBytes, "Param %d", l + 1);
    }
    loaded_ = pattern_;
    clipboard_ = pattern_;
    dragOrigin_ = pattern_;
    undo_ = new EditUndoBuffer(kPatternBytes);
    model_ = new LoopAutomatorPatternModel(*this);
    setParameterTable(s_params, kPublished, kParamCount);
    rebuildDisplay();
}

LoopAutomator::~LoopAutomator()
{
    delete model_;
    delete undo_;
}

zqDSP* LoopAutomator::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) LoopAutomator(parent, streamInfo);
}

// ---------------------------------------------------------------- parameters

void LoopAutomator::requestLane(int lane, std::uint32_t bits)
{
    if (lane < 0 || lane >= kLanes)
        return;
    // The latest request wins: a start replaces a pending stop and the other way round.
    if (bits & kReqStop)
        laneRequests_[lane].store(kReqStop, std::memory_order_release);
    else
        laneRequests_[lane].store(bits, std::memory_order_release);
}

// Stores the value, then turns a change into requests instead of starting or stopping lanes
// directly; carryOutRequests acts on them later.
void LoopAutomator::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    // Several rows have no type; they count as step 0.
    const zqParameterType* type = s_params[index].type;
    const int step = type ? type->toStep(value) : 0;
    if (index == kActive) {
        const bool on = zqParameterType::isOn(value);
        // exchange yields the previous state, so only a change from off to on asks for a start.
        // Off asks for a stop whatever came before.
        const bool was = active_.exchange(on);
        if (on && !was)
            requestGlobal(kReqActiveOn);
        else if (!on)
            requestGlobal(kReqStopAll);
    } else if (index >= kLaneActive1 && index < kLaneActive1 + kLanes) {
        const int l = index - kLaneActive1;
        const bool on = zqParameterType::isOn(value);
        laneSwitch_[l].store(on);
        if (!on && laneRunning(l))
            requestLane(l, kReqStop);
        // Only constant lanes start with their switch. Lanes in the two key modes wait for their
        // trigger key.
        if (on && mode_[l].load() == kConstant && !laneRunning(l) && active_.load())
            requestLane(l, kReqStart | kReqForced);
        laneSwitchChanged_.store(true);
    } else if (index == kSpeed) {
        const double k = noteSpeedFactor(step);
        // Events already queued were timed at the old speed. Restarting the constant lanes cancels
        // them and times the next step anew, and a running lane keeps its playhead.
        if (speed_.exchange(k) != k)
            requestGlobal(kReqRetime | kReqStartConstantSwitched);
    } else if (index >= kLaneMode1 && index < kLaneMode1 + kLanes) {
        const int l = index - kLaneMode1;
        const int m = step < 0 ? 0 : (step > 2 ? 2 : step);
        const int before = mode_[l].exchange(m);
        // Changing to constant starts a switched-on lane at once. Changing to a key mode stops a
        // running lane, which then waits for its key.
        if (m == kConstant && before != kConstant && !laneRunning(l) && laneSwitch_[l].load() && active_.load())
            requestLane(l, kReqStart | kReqForced);
        else if ((m != kConstant && laneRunning(l)) || (m == kConstant && !laneSwitch_[l].load()))
            requestLane(l, kReqStop);
    } else if (index >= kLaneKey1 && index < kLaneKey1 + kLanes) {
        key_[index - kLaneKey1].store(step < 0 ? 0 : (step > 11 ? 11 : step));
    } else if (index == kViewLane) {
        viewLane_.store(step < 0 ? 0 : (step > 8 ? 8 : step));
        viewChanged_.store(true);
    }
}

bool LoopAutomator::prepare(zqStreamInfo* info)
{
    // Stopping comes first so that the replay below finds the lanes at rest; setParameter then
    // requests a new start for the switched-on constant ones.
    stopAll();
    if (info) {
        streamInfo = info;
        sampleRate_ = info->sampleRate;
        retime();
    }
    for (int i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, static_cast<float>(getParameter(i)));
    return true;
}

// ---------------------------------------------------------------- data

const void* LoopAutomator::getData(std::int32_t code, std::int32_t* size)
{
    *size = 0;
    switch (code) {
    case kPatt1:
        // The bytes live in a member buffer that the next request for the pattern overwrites.
        writePattern(pattern_, exportBytes_);
        *size = kPatternBytes;
        return exportBytes_;
    case kResetRow: return reset_.answer(size);
    case kDisplayCode: *size = kDisplayBytes; return display_;
    case kSelectionCode: *size = 16 * rectCount_; return rectCount_ > 0 ? rects_ : nullptr;
    case kSelectionCountCode: *size = 4; return &rectCount_;
    case kStatusCode:
        // For each visible lane, the step last played, or -1 if the lane is past the end, has no
        // points or is not running.
        for (int i = 0; i < kVisibleLanes; ++i) {
            const int l = viewLane_.load() + i;
            status_[i] = (l < kLanes && pattern_.lanes[l].hasPoints && laneRunning(l)) ? laneLastStep(l) : -1;
        }
        status_[4] = viewChanged_.load() ? 1 : 0;
        for (int i = 0; i < 5; ++i)
            status_[5 + i] = cadiAsked_ ? kCadi[i] : 0;
        status_[10] = activity_.load();
        status_[11] = dragVertical_;
        *size = kStatusBytes;
        return status_;
    case kRunningCode:
        for (int l = 0; l < kLanes; ++l)
            runningBytes_[l] = laneRunning(l) ? 1 : 0;
        *size = kLanes;
        return runningBytes_;
    case kModelCode: *size = static_cast<std::int32_t>(sizeof(LoopAutomatorPatternModel)); return model_;
    case 'CADi':
        cadiAsked_ = true;
        *size = 20;
        return kCadi;
    case 'CADs': {
        std::int32_t v = activity_.load();
        // Takes 2 off the activity level per query, so the 10 set by deliverDue fades as 8, 6, 4,
        // 2, 0. A failed exchange reloads v, so a level raised in the meantime is not overwritten
        // by an outdated one.
        while (v > 0 && !activity_.compare_exchange_weak(v, v > 2 ? v - 2 : 0)) {
        }
        // After a successful exchange v still holds the old level, so the new one is worked out
        // again.
        cadsAnswer_ = v > 2 ? v - 2 : 0;
        *size = 4;
        return &cadsAnswer_;
    }
    default: break;
    }
    if (code >= kLaneName1 && code < kLaneName1 + kLanes) {
        const char* n = names_[code - kLaneName1];
        *size = static_cast<std::int32_t>(std::strlen(n)) + 1;
        return n;
    }
    return nullptr;
}

bool LoopAutomator::loadPattern(const void* data, std::int32_t size)
{
    // Only the two layouts are taken whole; anything else would be read past its end or
    // taken for a layout it does not hold.
    if (!data || (size != kPatternBytes && size != kLegacyPatternBytes))
        return false;
    readPattern(static_cast<const std::uint8_t*>(data), size == kLegacyPatternBytes, pattern_);
    for (Lane& l : pattern_.lanes) {
        const bool badLoop = l.loopStart < 0 || l.loopStart > 31 || l.loopEnd < 1 || l.loopEnd > kSteps ||
                             l.loopStart >= l.loopEnd;
        // One bad field resets all four, while the steps are kept. A lane with loopStart 5 and
        // loopEnd 5 comes out with steps 0 to 15 at 0.25 units, a loop of 4 units.
        if ((l.interpolate != 0 && l.interpolate != 1) || l.resolution < 0 || l.resolution > 6 || badLoop) {
            l.resolution = 2;
            l.interpolate = 0;
            l.loopStart = 0;
            l.loopEnd = 16;
        }
    }
    loaded_ = pattern_;
    // The old snapshots belong to the pattern just replaced; undoing into them would bring it
    // back.
    undo_->clear();
    requestGlobal(kReqStartAll);
    rebuildDisplay();
    notifyData('disp');
    return true;
}

// Numbers below 100 toggle one lane. From 100 on, lane n - 100 decides for all constant lanes:
// with 103, if lane 3 runs they all stop, otherwise they all start. Lanes in a key mode are left
// alone.
void LoopAutomator::toggleLanes(int n)
{
    const int decider = n >= 100 ? n - 100 : n;
    const bool stop = laneRunning(decider);
    for (int l = 0; l < kLanes; ++l) {
        if ((n < 100 && l != n) || mode_[l].load() != kConstant)
            continue;
        if (stop) {
            requestLane(l, kReqStop);
            setParameter(kLaneActive1 + l, 0.0f);
        } else {
            requestLane(l, kReqStart | kReqForced);
            setParameter(kLaneActive1 + l, 1.0f);
        }
    }
}

bool LoopAutomator::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kPatt1)
        return loadPattern(data, size);
    if (code >= kLaneName1 && code < kLaneName1 + kLanes) {
        // A name of 62 bytes or more, or a null one, leaves the old name in place, and the code
        // still counts as handled.
        if (data && size >= 0 && size < 62) {
            const char* t = static_cast<const char*>(data);
            std::int32_t n = 0;
            while (n < size && t[n])
                ++n;
            std::memset(names_[code - kLaneName1], 0, kNameBytes);
            std::memcpy(names_[code - kLaneName1], t, static_cast<std::size_t>(n));
        }
        return true;
    }
    switch (code) {
    case kResetRow: reset_.request(); return true;
    case kUnused57: return data && size >= 64;
    case kEditCode:
    case 'edit': {
        if (!data)
            return true;
        if (size < static_cast<std::int32_t>(sizeof(EditCommand)))
            return false;
        EditCommand c;
        std::memcpy(&c, data, sizeof c);
        runCommand(c);
        return true;
    }
    case kToggleCode: {
        if (!data || size < 4)
            return false;
        std::int32_t n = 0;
        std::memcpy(&n, data, 4);
        if (!((n >= 0 && n < kLanes) || (n >= 100 && n < 100 + kLanes)))
            return false;
        toggleLanes(n);
        return true;
    }
    case kUnused64: return true;
    case 'N4zz': requestGlobal(kReqStopAll); return true;
    case 'strt':
        if (data && size == 4) {
            float head = 0.0f;
            std::memcpy(&head, data, 4);
            // startLane converts the playhead to an int, which is undefined for NaN or infinity.
            // The head is stored before the request is raised, so whoever takes the request finds
            // it.
            if (std::isfinite(head)) {
                strtHead_.store(head);
                requestGlobal(kReqStrt);
            }
        }
        return true;
    case 'N4pc': return N4MidiPart::setData(code, data, size);
    default: return false;
    }
}

void LoopAutomator::notifyData(std::int32_t code) { notifyObservers(5, code, 0.0f); }

void LoopAutomator::idle()
{
    // Here and below, exchange(false) folds any number of changes since the last idle call into
    // one notification.
    if (viewChanged_.exchange(false)) {
        rebuildDisplay();
        notifyData('disp');
    }
    if (reset_.takeRequest()) {
        // Setting the view lane raises viewChanged_ again, and since that flag was tested above,
        // the display follows on the next idle call.
        setParameter(kViewLane, s_params[kViewLane].defaultValue);
        setParameter(kEditTool, s_params[kEditTool].defaultValue);
    }
    if (laneSwitchChanged_.exchange(false))
        notifyData('lnct');
    if (stepsChanged_.exchange(false))
        notifyData('crst');
    zqDSP::idle();
}

// ---------------------------------------------------------------- timing

void LoopAutomator::retime()
{
    // Without a usable rate the previous timing stays in force.
    if (!usableRate(streamInfo))
        return;
    const double k = speed_.load();
    barLength_ = foldBarLength(streamInfo->barLength);
    // Speed scales the unit and not the tempo: with 24000 samples per beat and speed 2, a unit
    // passes in 12000 samples.
    unitsPerSample_ = streamInfo->beatsPerSample * k;
    samplesPerUnit_ = streamInfo->samplesPerBeat / k;
}

// Prefers the owner's own position if it answers with a 4-byte float. Otherwise it is the scaled
// distance from the bar offset, folded: position 14.5, offset 8, speed 1 and bar length 4 give
// 2.5.
double LoopAutomator::currentPosition() const
{
    if (owner) {
        std::int32_t size = 0;
        const void* p = owner->getData('curp', &size);
        if (p && size == 4) {
            float v = 0.0f;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    if (!streamInfo)
        return 0.0;
    return std::fmod((streamInfo->position - streamInfo->barOffset) * speed_.load(), barLength_);
}

// Sixteen steps of 0.25 make a loop of 4 units.
double LoopAutomator::loopUnits(int lane) const
{
    const Lane& l = pattern_.lanes[lane];
    return (l.loopEnd - l.loopStart) * stepUnits(l.resolution);
}

// ---------------------------------------------------------------- requests

void LoopAutomator::carryOutRequests()
{
    // The order matters. Retiming comes before any start, because starts compute their due times
    // from it, and stopping everything comes before starting so that a start requested along with
    // it survives. Requests for single lanes come last and so have the final say.
    const std::uint32_t g = global_.take();
    if (g & kReqRetime)
        retime();
    if (g & kReqStopAll)
        stopAll();
    if ((g & kReqActiveOn) || (g & kReqStartConstantSwitched))
        for (int l = 0; l < kLanes; ++l)
            if (mode_[l].load() == kConstant && laneSwitch_[l].load())
                startLane(true, l);
    if (g & kReqStartAll)
        startAll(false);
    if (g & kReqStrt) {
        const double head = strtHead_.load();
        for (int l = 0; l < kLanes; ++l)
            if (laneSwitch_[l].load() && active_.load()) {
                // startLane goes on from this playhead if the lane is already running.
                lanes_[l].playhead = head;
                startLane(false, l);
            }
    }
    for (int l = 0; l < kLanes; ++l) {
        // Reading and clearing in one exchange loses no request stored in between. It pairs with
        // the release stores in requestLane.
        const std::uint32_t r = laneRequests_[l].exchange(0, std::memory_order_acq_rel);
        if (r & kReqStop)
            stopLane(l);
        else if (r & kReqStart)
            startLane((r & kReqForced) != 0, l);
    }
}

// ---------------------------------------------------------------- playback

void LoopAutomator::setSourceActive(int lane, bool active)
{
    if (!owningPatch)
        return;
    for (N4Assignment* a = owningPatch->getSourceChain(kSourceGroupBase[4] + lane); a; a = a->nextBySource) {
        a->active = active ? 1 : 0;
        a->isDefault = 0;
    }
}

void LoopAutomator::output(int lane, float value)
{
    if (!owningPatch)
        return;
    N4Assignment* chain = owningPatch->getSourceChain(kSourceGroupBase[4] + lane);
    if (chain)
        owningPatch->applyAssignments(chain, value);
}

// The lane is the event's tag, so cancelling by tag removes its waiting values. A due time already
// past becomes 0, the start of the block.
void LoopAutomator::queueValue(int lane, int kind, float value, std::int32_t due)
{
    N4TimedEvent e = N4TimedEvent::timer(due < 0 ? 0 : due, lane);
    const ValuePayload p{kind, lane + 1, value};
    std::memcpy(e.asTimer().user, &p, sizeof p);
    enqueue(&e);
}

void LoopAutomator::startAll(bool forced)
{
    for (int l = 0; l < kLanes; ++l)
        startLane(forced, l);
}

// Places a lane at the right step and emits it. The position is the lane's own playhead if it
// runs, else that of another running lane so that the two stay aligned, else currentPosition.
void LoopAutomator::startLane(bool forced, int lane)
{
    if (!active_.load())
        return;
    LaneState& s = lanes_[lane];
    const Lane& l = pattern_.lanes[lane];
    // Without this a restarted lane would have two chains of events in the queue and step twice as
    // often.
    queueCommand(*this, kSeqCancelTag, lane);
    s.rampRemaining = 0;
    if (!l.hasPoints) {
        s.playhead = kNoHead;
        return;
    }
    const bool running = s.running.load();
    const int mode = mode_[lane].load();
    // An unforced start serves running and constant lanes only; a resting lane in a key mode needs
    // its key.
    if (!forced && !running && mode != kConstant)
        return;
    double p = 0.0;
    if (running) {
        p = s.playhead;
    } else {
        bool found = false;
        for (int o = 0; o < kLanes && !found; ++o)
            if (o != lane && pattern_.lanes[o].hasPoints && lanes_[o].running.load() && lanes_[o].playhead > -99.0) {
                p = lanes_[o].playhead;
                found = true;
            }
        if (!found)
            p = currentPosition();
    }
    const double t = stepUnits(l.resolution);
    const double L = loopUnits(lane);
    s.backward = false;
    s.turn = 0;
    // Rounds up to the next step, but a head less than a hundredth of a step past one still counts
    // as on it. With t = 0.25, p = 1.0 gives 4 and p = 1.1 gives 5.
    int n = static_cast<int>((p + 0.99 * t) / t);
    // Folds the head into the loop by one loop length. With steps 0 to 15 of 0.25 units, p = 4.1
    // gives n = 17, so p becomes 0.1 and n becomes 1.
    if (n >= l.loopEnd) {
        p -= L;
        n = static_cast<int>((p + 0.99 * t) / t);
    }
    if (n < l.loopStart) {
        p += L;
        n = static_cast<int>((p + 0.99 * t) / t);
    }
    s.playhead = p;
    if (forced || mode == kConstant) {
        s.running.store(true);
        setSourceActive(lane, true);
    }
    if (n < 0 || n >= kSteps) {
        stopAll();
        return;
    }
    s.lastStep.store(n);
    s.current = n;
    emitStep(lane, n);
    // Starting between two points would leave the output still until the next point, so the glide
    // in progress is joined.
    if (!(l.steps[n].flags & 1) && l.interpolate == 1)
        pickUpGlide(lane, n);
}

// Rebuilds the glide that would be under way at step n from the points before and after it. With
// points of 0 at step 0 and 100 at step 4, t = 0.25 and n = 2, the glide has 4 * 4 = 16 sub-steps
// of 0.03125. Two steps back means 8 of them have passed, which leaves 8 and a value of 0.75.
void LoopAutomator::pickUpGlide(int lane, int n)
{
    const Lane& l = pattern_.lanes[lane];
    const int span = l.loopEnd - l.loopStart;
    auto prev = [&](int i) { return i - 1 < l.loopStart ? l.loopEnd - 1 : i - 1; };
    auto next = [&](int i) { return i + 1 >= l.loopEnd ? l.loopStart : i + 1; };
    int g = n;
    int back = 0;
    do {
        g = prev(g);
        // The limit on back ends the search in a loop that holds no point.
        ++back;
    } while (!(l.steps[g].flags & 1) && back <= span);
    if (!(l.steps[g].flags & 1))
        return;
    int h = g;
    int A = 0;
    do {
        h = next(h);
        ++A;
    } while (!(l.steps[h].flags & 1) && A <= span);
    const double t = stepUnits(l.resolution);
    // Sub-steps per step: 2 at 0.125, 4 at 0.25, 16 at 1.0. Triplet lengths are cut to a whole
    // number, and since each sub-step lasts t / D they still fill the step.
    const int D = static_cast<int>(16.0 * t);
    if (D < 1 || A < 1)
        return;
    LaneState& s = lanes_[lane];
    s.rampValue = pointValue(l.steps[g].value);
    s.rampRemaining = A * D;
    s.rampSamples = samplesAhead(t / D, samplesPerUnit_);
    s.rampIncrement = (pointValue(l.steps[h].value) - s.rampValue) / static_cast<float>(A * D);
    for (int i = 0; i < back; ++i) {
        s.rampRemaining -= D;
        s.rampValue += static_cast<float>(D) * s.rampIncrement;
    }
    queueValue(lane, 2, s.rampValue, 0);
}

void LoopAutomator::emitStep(int lane, int n)
{
    LaneState& s = lanes_[lane];
    const Lane& l = pattern_.lanes[lane];
    if (n < 0 || n >= kSteps)
        return;
    const double t = stepUnits(l.resolution);
    const double T = n * t;
    // The distance from the playhead to the step, measured in the direction of play. The playhead
    // belongs to the block's start, so the result counts from there too.
    const double d = s.backward ? s.playhead - T : T - s.playhead;
    // After a turn inside this block the lane's way runs back from the turn.
    const std::int32_t due = samplesAhead(d, samplesPerUnit_) + 2 * s.turn;
    const Step& st = l.steps[n];
    if (!(st.flags & 1)) {
        // A step without a point sends no value, but its empty message must still come due, since
        // its delivery is what moves the lane on.
        N4TimedEvent e = N4TimedEvent::message(0, 0, 0, due < 0 ? 0 : due, lane);
        enqueue(&e);
    } else if (l.interpolate != 1) {
        queueValue(lane, 0, pointValue(st.value), due);
    } else {
        queueValue(lane, 1, pointValue(st.value), due);
        // The next point along the way playback goes.
        int m = n;
        // Walks as moveOn does, including the turn, where the end step counts twice, so that A
        // equals the number of steps until the next point is played.
        bool back = s.backward;
        int A = 0;
        do {
            if (!back) {
                if (m + 1 < l.loopEnd)
                    ++m;
                else if (l.flags & 1)
                    back = true;
                else
                    m = l.loopStart;
            } else {
                if (m - 1 >= l.loopStart)
                    --m;
                else
                    back = false;
            }
            ++A;
        } while (!(l.steps[m].flags & 1) && A <= 2 * kSteps + 2);
        const int D = static_cast<int>(16.0 * t);
        // The glide is parked in the next fields because the one leading to this point may still
        // be running. deliverDue puts it in force when the point itself is delivered.
        s.nextValue = pointValue(st.value);
        s.nextRemaining = D > 0 ? A * D : 0;
        s.nextSamples = D > 0 ? samplesAhead(t / D, samplesPerUnit_) : 0;
        s.nextIncrement = D > 0 ? (pointValue(l.steps[m].value) - s.nextValue) / static_cast<float>(A * D) : 0.0f;
    }
    stepsChanged_.store(true);
}

// Chooses the step after the one delivered at sample x and emits it. At the loop's end the lane
// stops, turns or wraps, depending on its mode and flags.
void LoopAutomator::moveOn(int lane, std::int32_t x)
{
    LaneState& s = lanes_[lane];
    const Lane& l = pattern_.lanes[lane];
    const double t = stepUnits(l.resolution);
    const int n = s.current;
    s.lastStep.store(n);
    if (!s.backward) {
        if (n + 1 < l.loopEnd) {
            s.current = n + 1;
        } else if (mode_[lane].load() == kKeyTrig) {
            // A key-triggered lane passes through its loop once.
            stopLane(lane);
            return;
        } else if (l.flags & 1) {
            // The end step is played again one step after the turn. With 6000 samples per step and
            // a turn at x = 100, the raised playhead lies 5900 samples from the step, and the 2 *
            // 100 added in emitStep makes it 6100, which is 6000 after x.
            s.turn = x;
            s.backward = true;
            s.playhead += t;
        } else {
            // Moving the head back one loop keeps the spacing: over a 4-unit loop 3.75 becomes
            // -0.25, so step 0 is due 0.25 units later.
            s.playhead -= loopUnits(lane);
            s.current = l.loopStart;
        }
    } else {
        if (n - 1 >= l.loopStart) {
            s.current = n - 1;
        } else {
            // The mirror image of the turn above: loopStart is played twice and the playhead drops
            // by one step.
            s.turn = x;
            s.backward = false;
            s.current = l.loopStart;
            s.playhead -= t;
        }
    }
    emitStep(lane, s.current);
}

void LoopAutomator::stopLane(int lane)
{
    LaneState& s = lanes_[lane];
    s.rampRemaining = 0;
    s.running.store(false);
    queueCommand(*this, kSeqCancelTag, lane);
    // The middle value goes out while the lane's assignments are still marked active.
    output(lane, 0.5f);
    setSourceActive(lane, false);
    stepsChanged_.store(true);
}

void LoopAutomator::stopAll()
{
    for (int l = 0; l < kLanes; ++l) {
        LaneState& s = lanes_[l];
        s.rampRemaining = 0;
        // Only lanes that were running send the middle value and lose their playhead.
        if (s.running.exchange(false)) {
            s.playhead = kNoHead;
            output(l, 0.5f);
            setSourceActive(l, false);
        }
    }
    queueCommand(*this, kSeqEmptyQueue, 0);
    stepsChanged_.store(true);
}

void LoopAutomator::deliverDue(std::int32_t x)
{
    N4TimedEvent& head = headEntry();
    const std::uint8_t type = head.type();
    if (type == kN4TimedTimer) {
        const int lane = head.asTimer().tag;
        ValuePayload p;
        // Copied out before popHead, because head refers to the entry being removed.
        std::memcpy(&p, head.asTimer().user, sizeof p);
        popHead();
        if (lane < 0 || lane >= kLanes)
            return;
        if (p.kind == 0 || p.kind == 1)
            activity_.store(10);
        output(lane, p.value);
        LaneState& s = lanes_[lane];
        if (p.kind == 1) {
            // A glide's point: whatever is left of the glide that led here ends, and the
            // point's own glide begins.
            queueCommand(*this, kSeqCancelTag, lane);
            s.rampValue = s.nextValue;
            s.rampIncrement = s.nextIncrement;
            s.rampSamples = s.nextSamples;
            s.rampRemaining = s.nextRemaining;
        }
        // The last sub-step is the next point's own value, sent on its step.
        if ((p.kind == 1 || p.kind == 2) && s.rampRemaining > 1) {
            // A sub-step queues the following one, so a glide has one value waiting at a time. Of
            // 16 sub-steps 15 are queued this way, and the last falls on the next point.
            --s.rampRemaining;
            s.rampValue += s.rampIncrement;
            queueValue(lane, 2, s.rampValue, x + s.rampSamples);
        }
        // This must stay behind the glide code above. moveOn may overwrite the next fields with
        // the following glide, and a cancel after it would remove the step it has just queued.
        if ((p.kind == 0 || p.kind == 1) && s.running.load() && active_.load() && pattern_.lanes[lane].hasPoints)
            moveOn(lane, x);
    } else if (type == kN4TimedMessage) {
        const int lane = head.asMessage().tag;
        popHead();
        if (lane >= 0 && lane < kLanes && lanes_[lane].running.load() && active_.load() &&
            pattern_.lanes[lane].hasPoints)
            moveOn(lane, x);
    } else {
        popHead();
    }
}

void LoopAutomator::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    carryOutRequests();
    if (owner) {
        owner->setData('prer', nullptr, 0);
        std::int32_t size = 0;
        owner->getData('curp', &size);
    }
    // The base class still runs while the module is off, but the playheads stand still.
    if (!active_.load()) {
        N4MidiPartArp::process(inputs, outputs, frames, flags, offset);
        return;
    }
    // A turn is measured from the start of its block, so it must not carry over into the next.
    for (LaneState& s : lanes_)
        s.turn = 0;
    N4MidiPartArp::process(inputs, outputs, frames, flags, offset);
    const double u = unitsPerSample_;
    for (int l = 0; l < kLanes; ++l) {
        if (!pattern_.lanes[l].hasPoints)
            continue;
        LaneState& s = lanes_[l];
        // The way before a turn runs against the present direction. For a lane now going backward,
        // 512 frames with a turn at 100 mean 100 forward and 412 back. Without a turn it is simply
        // all the frames.
        if (!s.backward)
            s.playhead += -s.turn * u + (frames - s.turn) * u;
        else
            s.playhead += s.turn * u - (frames - s.turn) * u;
    }
    const std::int32_t pause = scrollPause_.load();
    if (pause > 0)
        scrollPause_.store(pause - frames);
}

void LoopAutomator::transport(std::uint32_t flags, double jump)
{
    carryOutRequests();
    if (streamInfo && streamInfo->tempo > 0.0 && streamInfo->beatsPerSample > 0.0)
        retime();
    // A transport start or a jump of more than 0.01 restarts the switched-on lanes, in the key
    // modes too.
    if ((std::fabs(jump) > 0.01 || (flags & zelPlugin::kTransportStarted)) && active_.load())
        for (int l = 0; l < kLanes; ++l)
            if (laneSwitch_[l].load())
                startLane(true, l);
}

bool LoopAutomator::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    carryOutRequests();
    if (active_.load()) {
        const std::uint8_t kind = event->kind();
        // A note-on with velocity 0 counts as a release, as MIDI defines it.
        const bool on = (kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 > 0;
        const bool off = kind == kN4NoteOff || ((kind == kN4NoteOnGain || kind == kN4NoteOnRaw) && event->data2 == 0);
        for (int l = 0; l < kLanes && (on || off); ++l) {
            const int mode = mode_[l].load();
            // Key 0 listens to note 12 and key 11 to note 23. Several lanes may share a key, so
            // the loop goes on after a match.
            if (12 + key_[l].load() != event->data1)
                continue;
            // A repeated press does not restart a running lane. A release ends only Key Held
            // lanes; a Key Trig lane plays on to its loop's end.
            if (on && (mode == kKeyHeld || mode == kKeyTrig) && !laneRunning(l))
                startLane(true, l);
            else if (off && mode == kKeyHeld)
                stopLane(l);
        }
    }
    // Trigger keys are not swallowed: they go on like any other event.
    return N4MidiPart::midiEvent(event);
}

} // namespace N4
} // namespace Zel
