// The slice sequencer's rows, data codes, slice loading from audio files, derived
// indexes, view data and idle notices.
#include "engine/sequencers/SliceSequencer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/content/N4Content.h"
#include "engine/content/Sample.h"
#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using Seq = SliceSequencer;

// These type objects are shared by the rows below, which keep their addresses, and setParameter()
// uses them to turn a row's stored float into a step number.
zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_speeds(kNoteSpeedItems);
zqParameterTypeString s_syncs("Bar|Beat|1/16|Off");
zqParameterTypeString s_grooves("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
zqParameterTypeString s_hqGrids("1/32|1/16T|1/16|1/8T");
zqParameterTypeString s_viewParams("Level|Pitch|Filter|Decay|Pan|Reverse");
zqParameterTypeString s_autoGrids("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
zqParameterTypeString s_tools("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
zqParameterTypeString s_noteRanges("Trigger Loop|Transp.Loop|Play Slices");
zqParameterTypeInt s_variations("%d", nullptr, 0, 11);
zqParameterTypeInt s_viewKeys("%d", nullptr, 0, 42);

// VAR(1) to VAR(12) fill rows 29 to 40 and NAME(1) to NAME(12) rows 42 to 53. Neither has a type,
// so setParameter() stores their value and goes no further.
#define VAR(i) {28 + i, "VARIATION" #i, 0, 0.0f, "Variation " #i, nullptr, nullptr, 0, nullptr}
#define NAME(i) {41 + i, "VARIATIONNAME" #i, kParameterKindText, 0.0f, "Variation Name " #i, nullptr, nullptr, 0, nullptr}

// The code looks rows up as s_params[index], so a row's place in the array must equal its first
// number. A row added in the middle shifts every row behind it.
const zqParameterInfo s_params[Seq::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "Modul Active", &s_onOff, nullptr, 3, nullptr},
    {1, "Latch", 0, 0.0f, "Latch On/Off", &s_onOff, nullptr, 2, nullptr},
    {2, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 2, nullptr},
    {3, "Sync", 0, 0.0f, "Sync Mode", &s_syncs, nullptr, 2, nullptr},
    {4, "Keytrack", 0, 1.0f, "Keytracking", &s_percent, nullptr, 0, nullptr},
    {5, "GrooveDepth", 0, 1.0f, "Groove", &s_percent, nullptr, 0, nullptr},
    {6, "GrooveMode", 0, 0.0f, "Groove Mode", &s_grooves, nullptr, 2, nullptr},
    {7, "HQDepth", 0, 0.0f, "Quantize Depth", &s_percent, nullptr, 0, nullptr},
    {8, "HQGrid", 0, 2.0f / 3.0f, "Quantize Grid", &s_hqGrids, nullptr, 2, nullptr},
    {9, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {10, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {11, "ViewVari", 0, 0.0f, "Edit Variation", &s_variations, nullptr, 3, nullptr},
    {12, "ViewShift", 0, 0.0f, "Display Shift", &s_percent, nullptr, 3, nullptr},
    {13, "ViewZoom", 0, 0.01f, "Display Zoom", &s_percent, nullptr, 3, nullptr},
    {14, "ViewKey", 0, 1.0f, "Keyboard Shift", &s_viewKeys, nullptr, 3, nullptr},
    {15, "ViewParam", 0, 0.0f, "Show Parameter", &s_viewParams, nullptr, 3, nullptr},
    {16, "AutoGrid", 0, 0.5f, "Edit Grid", &s_autoGrids, nullptr, 3, nullptr},
    {17, "KeyFollow", 0, 1.0f, "KeyFollow", &s_onOff, nullptr, 3, nullptr},
    {18, "PosFollow", 0, 1.0f, "Position Follow", &s_onOff, nullptr, 3, nullptr},
    {19, "EditTool", 0, 0.0f, "Edit Tool", &s_tools, nullptr, 3, nullptr},
    {20, "RandParamDepth", 0, 0.3f, "T.O.R.A.N Depth", &s_percent, nullptr, 3, nullptr},
    {21, "RandParamReorder", 0, 1.0f, "T.O.R.A.N Reorder", &s_onOff, nullptr, 3, nullptr},
    {22, "RandParamLev", 0, 0.0f, "T.O.R.A.N Level", &s_onOff, nullptr, 3, nullptr},
    {23, "RandParamPit", 0, 0.0f, "T.O.R.A.N Pitch", &s_onOff, nullptr, 3, nullptr},
    {24, "RandParamFil", 0, 0.0f, "T.O.R.A.N Filter", &s_onOff, nullptr, 3, nullptr},
    {25, "RandParamDec", 0, 0.0f, "T.O.R.A.N Decay", &s_onOff, nullptr, 3, nullptr},
    {26, "RandParamPan", 0, 0.0f, "T.O.R.A.N Pan", &s_onOff, nullptr, 3, nullptr},
    {27, "RandParamRev", 0, 0.0f, "T.O.R.A.N Reverse", &s_onOff, nullptr, 3, nullptr},
    {28, "NoteRange", 0, 0.0f, "Note Range", &s_noteRanges, nullptr, 2, nullptr},
    VAR(1), VAR(2), VAR(3), VAR(4), VAR(5), VAR(6), VAR(7), VAR(8), VAR(9), VAR(10), VAR(11), VAR(12),
    {41, "SLICE_TAGS", 0, 0.0f, "Slice Tags", nullptr, nullptr, 0, nullptr},
    NAME(1), NAME(2), NAME(3), NAME(4), NAME(5), NAME(6), NAME(7), NAME(8), NAME(9), NAME(10), NAME(11), NAME(12),
    {54, "IMPORT_REXFILE", kParameterKindText, 0.0f, "Import RexFile", nullptr, nullptr, 0, nullptr},
    {55, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
};
#undef VAR
#undef NAME

// Grid steps in beats, in the order of the s_hqGrids items: a 1/16 is a quarter of a beat, 0.25,
// and a 1/16T is a sixth.
const double kHQGrids[4] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0};
// Same order as the s_autoGrids items. "Off" is a tiny positive step rather than zero.
const double kEditGrids[7] = {0.00001, 0.0625, 0.125, 0.25, 0.0833333, 0.1666667, 0.3333333};

// A path the editor names: a regular file (no device, pipe or directory).
bool isRegularFile(const char* path, std::int64_t* bytes)
{
    struct stat st;
    // The null and empty tests must come first. stat() follows symbolic links, so a link to a
    // regular file passes too.
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (bytes)
        *bytes = static_cast<std::int64_t>(st.st_size);
    return true;
}

} // namespace

// ---------------------------------------------------------------- construction

SliceSequencer::SliceSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : N4MidiPartArp(parent, streamInfo)
{
    // Variations count from 0 inside the code, but their default names run from 1 to match the row
    // names.
    for (int v = 0; v < kVariations; ++v) {
        std::snprintf(names_[v], kNameBytes, "Variation %d", v + 1);
        undo_[v] = new EditUndoBuffer(kPatternBytes);
    }
    randomRing_ = new SnapshotUndoRing(10, kPatternBytes);
    writer_ = new MidiFileWriter(65536);
    model_ = new SliceSequencerPatternModel(this);
    guard_.minimumTime = 0.05f;
    // The patterns are in place before any row is set, so the derived indexes are made valid
    // first.
    recomputeAll();
    setParameterTable(s_params, kPublished, kParamCount);
    // Defaults go through setParameter() rather than straight into the values, because that call
    // also fills the decoded fields such as speed_, hqGrid_ and editGrid_. Rows without a type
    // have nothing to decode.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (s_params[i].type)
            setParameter(i, s_params[i].defaultValue);
    rebuildView();
}

SliceSequencer::~SliceSequencer()
{
    // Releases what the constructor allocated, plus the clipboard records; deleting a null pointer
    // does nothing, so clipRecords_ may never have been filled.
    for (EditUndoBuffer* u : undo_)
        delete u;
    delete randomRing_;
    delete writer_;
    delete model_;
    delete[] clipRecords_;
}

zqDSP* SliceSequencer::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    // Gives null instead of throwing when there is no memory for the object itself, so the caller
    // has to test the result.
    return new (std::nothrow) SliceSequencer(parent, streamInfo);
}

const zqParameterInfo* SliceSequencer::parameterTable() { return s_params; }

int SliceSequencer::indexOfParameter(const char* key, int hint)
{
    // This row exists in the table but can't be found by its key; every other key goes to the base
    // lookup.
    if (key && std::strcmp(key, "IMPORT_REXFILE") == 0)
        return -1;
    return zqDSP::indexOfParameter(key, hint);
}

// ---------------------------------------------------------------- parameters

bool SliceSequencer::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Runs the stored values through setParameter() again so that the decoded fields match them.
    // This also raises the requests tied to a value, such as the one for latch off.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2 && s_params[i].type)
            setParameter(i, values[i]);
    takeRates(true);
    // The loop above may have set this flag, but takeRates() has just run, so a second pass in the
    // next block isn't needed.
    speedChanged_ = false;
    stop();
    // Must follow the loop, which brings active_ up to date with its row.
    activeSwitch_.settle(active_.load());
    return true;
}

// Stores the raw value through the base class, then decodes it into the field the rest of the
// class reads. An index outside the table is ignored, and clamps keep list steps inside their item
// range.
void SliceSequencer::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // Read before the store overwrites it; the zoom row needs the old value for recentre().
    const float before = values[index];
    zqDSP::setParameter(index, value);
    const zqParameterType* type = s_params[index].type;
    if (!type)
        return;
    const int step = type->toStep(value);
    const float depth = zqParameterType::sanitize(value);
    switch (index) {
    case kActive: active_ = zqParameterType::isOn(value); break;
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        if (!latch_)
            requests_.raise(kRequestLatchOff);
        break;
    case kSpeed: {
        const double f = noteSpeedFactor(step);
        // exchange() returns the old factor, so sending the same speed again doesn't flag a
        // change.
        if (speed_.exchange(f) != f)
            speedChanged_ = true; // the next block takes the rates again
        break;
    }
    case kSync: sync_ = std::clamp(step, 0, 3); break;
    // The curve answered for 'grve' is an offset multiplied by this depth, so a new depth makes it
    // as outdated as a new groove mode does.
    case kGrooveDepth:
        grooveDepth_ = depth;
        grooveStale_ = true;
        markViewStale();
        break;
    case kGrooveMode:
        grooveMode_ = std::clamp(step, 0, 7);
        grooveStale_ = true;
        markViewStale();
        break;
    case kHQDepth:
    case kHQGrid:
        if (index == kHQDepth)
            hqDepth_ = depth;
        else
            hqGrid_ = kHQGrids[std::clamp(step, 0, 3)];
        // A running pattern has to find its place again once the quantize depth or grid has
        // changed.
        if (playing_)
            requestRelocate();
        markViewStale();
        break;
    case kViewVari: {
        const int v = std::clamp(step, 0, kVariations - 1);
        // The base is dropped only on a real switch to another variation; selecting the current
        // one again keeps it.
        if (editVar_.exchange(v) != v)
            baseTaken_ = false;
        // While stopped, the playing variation follows the edited one. During play it stays, so
        // another variation can be edited without changing what is heard.
        if (!playing_)
            playingVar_ = v;
        markViewStale();
        break;
    }
    case kViewZoom:
        zoomBefore_ = before;
        break;
    case kViewParam:
        viewParam_ = std::clamp(step, 0, 5);
        markViewStale();
        break;
    case kAutoGrid: editGrid_ = kEditGrids[std::clamp(step, 0, 6)]; break;
    case kKeyFollow: keyFollow_ = zqParameterType::isOn(value); break;
    case kPosFollow: posFollow_ = zqParameterType::isOn(value); break;
    case kNoteRange: {
        const int r = std::clamp(step, 0, 2);
        noteRange_ = r;
        // A transposition belongs to the transpose mode alone, so leaving it returns to zero.
        if (r != kTransposeLoop)
            transpose_ = 0;
        if (r == kPlaySlices)
            requests_.raise(kRequestSlicesStop);
        break;
    }
    default: break;
    }
}

void SliceSequencer::setViewVariation(int v)
{
    // The number is turned into the row's float and stored, then decoded by setParameter() like
    // any other change, so the row and editVar_ end up in agreement.
    zqDSP::setParameter(kViewVari, s_variations.fromStep(clampVar(v)));
    setParameter(kViewVari, values[kViewVari]);
}

// ---------------------------------------------------------------- variations

std::int32_t SliceSequencer::writeVariation(const SlicePattern& p, std::uint8_t* out)
{
    // Byte layout: the count at 0, the loop end at 4, the events of 48 bytes each from 8, and the
    // loop start last. Two events take 2 * 48 + 12 = 108 bytes, with the loop start at 104. The
    // output buffer must have room for kMaxEvents events.
    const int n = std::clamp(p.count, 0, kMaxEvents);
    std::memcpy(out, &p.count, 4);
    std::memcpy(out + 4, &p.loopEnd, 4);
    std::memcpy(out + 8, p.events, static_cast<std::size_t>(n) * sizeof(SliceEvent));
    std::memcpy(out + 8 + n * 48, &p.loopStart, 4);
    return n * 48 + 12;
}

void SliceSequencer::readVariation(const std::uint8_t* in, std::int32_t length, SlicePattern& p)
{
    // The bytes go over a full pattern image (at most one pattern is taken); the count is
    // kept within the store and the loop bounds within reach of the pattern.
    SlicePattern img;
    // Zeroed first, so input shorter than a full pattern leaves the remaining events at zero
    // instead of undefined.
    std::memset(static_cast<void*>(&img), 0, sizeof img);
    const std::int32_t n = std::min(length, kPatternBytes);
    // A straight copy works because the stored bytes begin like the struct itself: count, loop
    // end, then events. Changing SlicePattern or SliceEvent would break reading of existing data.
    if (in && n > 0)
        std::memcpy(&img, in, static_cast<std::size_t>(n));
    img.count = std::clamp(img.count, 0, kMaxEvents);
    // A long input may have written over this field, so it is cleared and then taken only from the
    // tail.
    img.loopStart = 0.0f;
    // The loop start is accepted only if the length fits the count exactly: 3 events need 156
    // bytes, with the value at 152. Data of another length keeps a loop start of 0.
    if (in && length == img.count * 48 + 12) {
        float tail;
        std::memcpy(&tail, in + length - 4, 4);
        // A NaN fails both comparisons, so it leaves the loop start at 0, as does a value below
        // 0.1 or above 16.
        if (tail >= 0.1f && tail <= 16.0f)
            img.loopStart = tail;
    }
    if (!std::isfinite(img.loopEnd) || img.loopEnd < 0.0f || img.loopEnd > 64.0f)
        img.loopEnd = 4.0f;
    // A NaN time would make every comparison in the sort and the index search false, so such
    // events move to beat 0.
    for (int i = 0; i < img.count; ++i)
        if (!std::isfinite(img.events[i].time))
            img.events[i].time = 0.0f;
    p = img;
}

// Sorts by time in place and returns where the event at index follow ended up. With times 2 and 1
// and follow 0, the result is 1. A follow outside the list, such as -1, comes back unchanged.
// Equal times may change their order: 2a, 2b, 1 becomes 1, 2b, 2a.
int SliceSequencer::sortEvents(SlicePattern& p, int follow)
{
    const int n = std::clamp(p.count, 0, kMaxEvents);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (p.events[j].time < p.events[i].time) {
                std::swap(p.events[i], p.events[j]);
                // The else matters: with two separate tests, an index just moved from i to j would
                // be moved straight back.
                if (follow == i)
                    follow = j;
                else if (follow == j)
                    follow = i;
            }
    return follow;
}

// Finds the first event inside the loop, or -1 if there is none, and the index just past the last
// one. Both searches stop at the first match, so events must be sorted by time. With a loop from 0
// to 4 and events at 0, 1 and 3.97, the results are 0 and 2, since 3.97 lies beyond 3.95.
void SliceSequencer::recomputeIndexes(int v)
{
    const SlicePattern& p = vars_[clampVar(v)];
    const int n = std::clamp(p.count, 0, kMaxEvents);
    int first = -1;
    for (int i = 0; i < n; ++i)
        if (p.events[i].time >= p.loopStart - 0.01f) {
            // An event that is already too late ends the search as well, because those behind it
            // are later still.
            first = p.events[i].time < p.loopEnd - 0.05f ? i : -1;
            break;
        }
    int end = n;
    for (int i = 0; i < n; ++i)
        if (p.events[i].time > p.loopEnd - 0.05f) {
            end = i;
            break;
        }
    firstInLoop_[clampVar(v)] = first;
    loopEndIndex_[clampVar(v)] = end;
}

void SliceSequencer::recomputeAll()
{
    for (int v = 0; v < kVariations; ++v)
        recomputeIndexes(v);
}

void SliceSequencer::requestRelocate() { requests_.raise(kRequestRelocate); }

// Call this after a pattern's contents change. The indexes come first so that a relocation works
// from the new events.
void SliceSequencer::refresh(int v)
{
    recomputeIndexes(v);
    if (playing_)
        requestRelocate();
    markViewStale();
}

void SliceSequencer::changed(int v) { refresh(v); }

// ---------------------------------------------------------------- view

double SliceSequencer::visibleBeats(double zoom) { return 0.8066667 / (0.94958335 * zoom * zoom + 0.050416667); }

// Solves visibleBeats() for the zoom that shows exactly the loop end's number of beats. For a loop
// end of 4, a is 0.2017 and the zoom about 0.4. Zoom 0 shows 16 beats and zoom 1 about 0.8.
void SliceSequencer::fitZoom()
{
    const double end = vars_[editVariation()].loopEnd;
    const double a = end > 0.0 ? 0.8066667 / end : 0.0;
    // From 16 beats up the root would be of zero or a negative number, so the zoom falls to its
    // lower limit, 0.01.
    double z = a >= 0.050416667 ? std::sqrt((a - 0.050416667) * 1.0530934) : 0.0;
    z = std::max(z, 0.01);
    // recentre() does nothing while this is set, so a request for it that arrives during the call
    // leaves the shift alone.
    fitting_ = true;
    setParameter(kViewZoom, static_cast<float>(std::min(z, 1.0)));
    fitting_ = false;
}

// Keeps the middle of the display in place after a zoom change. The left edge lies at (16 -
// visible) * shift. Going from 8 visible beats at shift 0 to 4, the middle stays at beat 4 and the
// new shift is (4 - 2) / 12, about 0.17.
void SliceSequencer::recentre()
{
    if (fitting_)
        return;
    // This is the value from before the latest zoom change, so the call must come after the new
    // zoom has been set.
    const double z0 = zoomBefore_;
    double z1 = values[kViewZoom];
    if (z1 == 0.0)
        z1 = 0.00001;
    const double s = values[kViewShift];
    const double v0 = visibleBeats(z0), v1 = visibleBeats(z1);
    const double d = 16.0 - v1;
    double shift = d != 0.0 ? ((16.0 - v0) * s + v0 / 2.0 - v1 / 2.0) / d : 0.0;
    if (!std::isfinite(shift))
        shift = 0.0;
    setParameter(kViewShift, static_cast<float>(std::clamp(shift, 0.0, 1.0)));
}

void SliceSequencer::rebuildView()
{
    // Cleared before the work, so a change made meanwhile marks the view again, and an observer
    // that asks for the view from the notices below doesn't start another rebuild.
    viewStale_ = false;
    const SlicePattern& p = vars_[editVariation()];
    const int n = std::clamp(p.count, 0, kMaxEvents);
    // The row count is the highest slice number used plus one, so slices without events below it
    // still get a row.
    int rows = 0;
    for (int i = 0; i < n; ++i)
        rows = std::max(rows, p.events[i].slice + 1);
    std::memset(viewBytes_, 0, sizeof viewBytes_);
    LeWriter w(viewBytes_);
    w.i32(0);
    w.i32(n);
    w.i32(rows);
    w.f32(p.loopEnd);
    w.f32(p.loopStart);
    // After the 20-byte header come five arrays of kMaxEvents four-byte entries: time, width,
    // slice, value and mute. Their offsets depend on kMaxEvents, not on n, and unused entries stay
    // zero from the memset.
    std::uint8_t* base = w.at();
    // Read once, so all events in one view show the same parameter. Values are scaled to 0 to 100;
    // for the two-sided ones, pitch and pan, 0 becomes 50.
    const int param = viewParam_;
    for (int i = 0; i < n; ++i) {
        const SliceEvent& e = p.events[i];
        LeWriter(base + 4 * i).f32(e.time);
        LeWriter(base + 4 * kMaxEvents + 4 * i).f32(0.25f);
        LeWriter(base + 8 * kMaxEvents + 4 * i).i32(e.slice);
        float v = 0.0f;
        switch (param) {
        case 0: v = e.level * 100.0f; break;
        case 1: v = (e.pitch + 1.0f) * 50.0f; break;
        case 2: v = e.filter * 100.0f; break;
        case 3: v = e.decay * 100.0f; break;
        case 4: v = (e.pan + 1.0f) * 50.0f; break;
        default: v = (e.flags & kReversed) ? 100.0f : 0.0f; break;
        }
        LeWriter(base + 12 * kMaxEvents + 4 * i).i32(static_cast<std::int32_t>(v));
        // Holds the flag bit itself, so a reader should test for nonzero rather than for 1.
        LeWriter(base + 16 * kMaxEvents + 4 * i).i32(e.flags & kMuted);
    }
    notifyObservers(5, 'vwpt', 0.0f);
    notifyObservers(5, 'rand', 0.0f);
}

// ---------------------------------------------------------------- slice loading

void SliceSequencer::loadSlices(const void* data, std::int32_t size)
{
    if (!data || size <= 0)
        return;
    const char* path = static_cast<const char*>(data);
    // The path must have its terminating zero within the given size; otherwise the string calls
    // would read past the data.
    if (!std::memchr(path, 0, static_cast<std::size_t>(size)) || !isRegularFile(path, nullptr))
        return;
    content* cache = owningPatch ? owningPatch->getContentCache() : nullptr;
    if (!cache)
        return;
    baseTaken_ = false;
    N4ContentItem* item = cache->load(path, true, false);
    // The cache may hand back another kind of item. It still has to be released, as does the
    // sample on the normal way out.
    Sample* s = dynamic_cast<Sample*>(item);
    if (!s) {
        if (item)
            item->release();
        return;
    }
    auto* analysis = static_cast<BeatAnalysis*>(s->findMetadata(BeatAnalysis::kTag));
    if (!analysis && s->data && s->frames > 0) {
        // Mono samples of this format go to the analysis as they are; others are mixed down first.
        // The mixdown is freed right after the constructor, so the analysis must not keep a
        // pointer to it.
        if (s->channels == 1 && s->dataFormat == 32) {
            s->metadata = analysis = new BeatAnalysis(static_cast<const float*>(s->data), s, s->metadata);
        } else if (float* mono = mixdownToMono(s->data, s->dataFormat, s->channels, s->frames)) {
            s->metadata = analysis = new BeatAnalysis(mono, s, s->metadata);
            delete[] mono;
        }
    }
    // Copied because it is needed after the sample has been released. A count of zero or above
    // kMaxEvents leaves the pattern untouched.
    const int n = s->sliceCount;
    if (n >= 1 && n <= kMaxEvents && s->slices) {
        SlicePattern& p = vars_[editVariation()];
        float last = 0.0f;
        for (int i = 0; i < n; ++i)
            if (s->slices[i].beat <= 16.0f)
                last = std::max(last, s->slices[i].beat);
        const double c = last;
        const double bars = std::floor(c / 4.0);
        // Rounds the last slice within 16 beats up to a full bar, unless it lies at most half a
        // beat past one. A last slice at 7 gives a loop end of 8, and so does one at 8.25.
        p.loopEnd = static_cast<float>(std::fmod(c, 4.0) > 0.5 ? 4.0 * (bars + 1.0) : 4.0 * bars);
        p.loopStart = 0.0f;
        int k = 0;
        for (int i = 0; i < n && k < kMaxEvents; ++i) {
            const float t = s->slices[i].beat;
            // Drops slices beyond 16 beats or less than 0.1 before the loop end. Written as a
            // negated test so that a NaN beat is dropped too.
            if (!(t <= 16.0f && t + 0.1f < p.loopEnd))
                continue;
            SliceEvent e;
            e.time = t;
            // Kept slices are numbered without gaps by k, while the beat class is looked up by the
            // slice's place in the file, i.
            e.slice = k;
            e.tag = analysis && i < analysis->beatCount ? analysis->beats[i].beatClass : 0;
            p.events[k] = e;
            tags_[k] = static_cast<std::uint8_t>(e.tag & 0xFF);
            ++k;
        }
        p.count = k;
        recomputeAll();
        markViewStale();
    }
    s->release();
    if (n >= 1 && n <= kMaxEvents)
        fitZoom();
}

// ---------------------------------------------------------------- data codes

bool SliceSequencer::setData(std::int32_t code, const void* data, std::int32_t size)
{
    // An empty variation is already 12 bytes, so anything shorter is refused. Most other codes
    // answer true even when their payload is ignored; false otherwise marks an unknown code.
    if (code >= kVariation1 && code < kVariation1 + kVariations) {
        if (!data || size < 12)
            return false;
        const int v = code - kVariation1;
        readVariation(static_cast<const std::uint8_t*>(data), size, scratch_);
        vars_[v] = scratch_;
        loaded_[v] = scratch_;
        refresh(v);
        return true;
    }
    if (code >= kVariationName1 && code < kVariationName1 + kVariations) {
        if (data && size > 0 && size <= kNameChars + 1) {
            char* dst = names_[code - kVariationName1];
            const auto* src = static_cast<const char*>(data);
            int n = 0;
            // Stops at the first zero or at kNameChars, and the terminator is added afterwards, so
            // the input needn't carry one.
            while (n < size && n < kNameChars && src[n])
                ++n;
            std::memcpy(dst, src, static_cast<std::size_t>(n));
            dst[n] = 0;
        }
        return true;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    switch (code) {
    case kRevert:
        baseTaken_ = false;
        subCommand(0);
        return true;
    case kSliceTags:
        if (data && size == kMaxEvents)
            std::memcpy(tags_, data, kMaxEvents);
        return true;
    case kSliceFile: loadSlices(data, size); return true;
    // Only noted here; idle() does the reset.
    case kResetRow: resetDue_ = true; return true;
    case kImportData:
    case kImportDataAll:
    case kImportMarked:
    case 'imai': return importData(code, data, size);
    case kImportPath:
    case kImportPathAll: return importPath(code, data, size);
    case kClipboardCode: setClipboard(data, size); return true;
    case kRecordCode:
    case 'reco':
        if (!data || size < 1)
            return true;
        requests_.raise(bytes[0] ? kRequestRecordOn : kRequestRecordOff);
        return true;
    case kPlayCode:
    case 'play':
        // Nothing starts within this call. It leaves a request bit and a variation number behind
        // to be picked up elsewhere.
        requests_.raise(kRequestClearHeld);
        editorStarted_ = true;
        pendingTrigger_ = editVariation();
        return true;
    case kStopCode:
    case 'stop': requests_.raise(kRequestStop); return true;
    case kTriggerValue: {
        if (!data || size < 4)
            return true;
        float f;
        std::memcpy(&f, data, 4);
        requests_.raise(kRequestClearHeld | kRequestEndRecording);
        // This code carries the row's float form and clamps it, whereas 'patt' carries a plain
        // variation number and ignores one out of range.
        pendingTrigger_ = std::clamp(s_variations.toStep(f), 0, kVariations - 1);
        return true;
    }
    case 'patt': {
        if (!data || size != 4)
            return true;
        std::int32_t v;
        std::memcpy(&v, data, 4);
        if (v < 0 || v >= kVariations)
            return true; // a variation outside the set
        requests_.raise(kRequestClearHeld | kRequestEndRecording);
        pendingTrigger_ = v;
        return true;
    }
    case kUntrigger:
    case 'untr':
        // A pattern started with the play command isn't ended by letting go of a trigger.
        if (!editorStarted_)
            pendingRelease_ = editorTriggered_.load();
        return true;
    case kRandomize: randomize(); return true;
    case kUndoRandomize: stepRandomizeHistory(false); return true;
    case kRedoRandomize: stepRandomizeHistory(true); return true;
    case kCopy: clipboard_ = vars_[editVariation()]; return true;
    case kPaste:
        baseTaken_ = false;
        // An empty clipboard can't wipe the edited variation; clearing has its own code.
        if (clipboard_.count > 0) {
            vars_[editVariation()] = clipboard_;
            refresh(editVariation());
        }
        return true;
    case kClear: {
        const int v = editVariation();
        std::memset(static_cast<void*>(&vars_[v]), 0, sizeof(SlicePattern));
        // The memset leaves a loop of zero length, so a normal one of 4 beats is set before
        // anything else reads the pattern.
        vars_[v].loopEnd = 4.0f;
        vars_[v].loopStart = 0.0f;
        if (playing_ && playingVariation() == v)
            requests_.raise(kRequestStop);
        refresh(v);
        return true;
    }
    case kEditCode: return editCommand(bytes, size);
    case kFitZoom: fitZoom(); return true;
    case 'adds':
    case 'movs':
        if (data && size == 8) {
            float s, t;
            std::memcpy(&s, bytes, 4);
            std::memcpy(&t, bytes + 4, 4);
            if (code == 'adds')
                sliceAdded(s, t);
            else
                sliceMoved(s, t);
        }
        return true;
    case 'dels':
        if (data && size == 4) {
            std::int32_t s;
            std::memcpy(&s, bytes, 4);
            sliceDeleted(s);
        }
        return true;
    // Meant to follow a zoom change, since recentre() compares the new zoom with the one before
    // it.
    case 'aush': recentre(); return true;
    case 'nwgr': grooveStale_ = true; return true;
    case 'prer':
        if (data && size == 1)
            requests_.raise(bytes[0] ? kRequestReset : kRequestHousekeeping);
        return true;
    case 'N4pc': N4MidiPart::setData(code, data, size); return true;
    case 'N4zz': requests_.raise(kRequestStopKeys); return true;
    default: return false;
    }
}

const void* SliceSequencer::cadAnswer()
{
    std::memset(cad_, 0, sizeof cad_);
    if (!playing_)
        return cad_;
    const SlicePattern& p = vars_[playingVariation()];
    const double end = p.loopEnd;
    // Adding the loop end first keeps a position slightly below zero from giving a negative
    // remainder.
    const double x = end > 0.0 ? std::fmod(end + position(), end) : 0.0;
    // Counts sixteenths, wrapped after 64, or four bars. Position 5.5 in an 8-beat loop gives 22,
    // answered as bar 2, beat 2, sixteenth 3; all zeros means stopped.
    const int c = static_cast<int>(4.0 * x) & 63;
    cad_[0] = c / 16 + 1;
    cad_[1] = (c / 4) % 4 + 1;
    cad_[2] = c % 4 + 1;
    return cad_;
}

const void* SliceSequencer::getData(std::int32_t code, std::int32_t* size)
{
    // Answers point into members of this object, and several codes share intAnswer_ or
    // floatAnswer_, so a caller must copy the value before asking again. The size pointer may be
    // null.
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kVariation1 && code < kVariation1 + kVariations)
        return answer(blob_, writeVariation(vars_[code - kVariation1], blob_));
    if (code >= kVariationName1 && code < kVariationName1 + kVariations) {
        const char* name = names_[code - kVariationName1];
        return answer(name, static_cast<std::int32_t>(std::strlen(name)) + 1);
    }
    const bool playing = playing_;
    const SlicePattern& pv = vars_[playingVariation()];
    // A position below the loop start lies one loop length later.
    auto inLoop = [&]() {
        double x = position();
        if (x < pv.loopStart)
            x += pv.loopEnd - pv.loopStart;
        return x;
    };
    switch (code) {
    case kSliceTags: return answer(tags_, kMaxEvents);
    case kSliceFile: return answer(nullptr, 0);
    case kResetRow: return reset_.answer(size);
    case kClipboardCode: return clipboardAnswer(size);
    case kTransportCode:
    case 'tran': {
        LeWriter w(reinterpret_cast<std::uint8_t*>(tranAnswer_));
        // Fields that aren't supplied here are sent as -1.
        const std::int32_t f[7] = {-1, tranPlaying_.load(), tranRecording_.load(), tranKind_.load(), -1, -1, -1};
        for (std::int32_t v : f)
            w.i32(v);
        return answer(tranAnswer_, 28);
    }
    case 'patt': intAnswer_ = playingVariation(); return answer(&intAnswer_, 4);
    case kRandomizeState:
        // Bit 1 says a step can be undone and bit 2 that one can be redone, so 3 means both.
        intAnswer_ = (randomRing_->started && randomRing_->undoCount > 0 ? 1 : 0) |
                     (randomRing_->started && randomRing_->redoCount > 0 ? 2 : 0);
        return answer(&intAnswer_, 4);
    case kViewData:
        if (viewStale_)
            rebuildView();
        return answer(viewBytes_, kViewBytes);
    case kPlayPosition:
        // The offset of 8 keeps positions slightly below zero apart from the -1 for stopped. Beat
        // 0 is sent as 8, and the reader has to subtract it.
        floatAnswer_[0] = playing ? static_cast<float>(position() + 8.0) : -1.0f;
        return answer(floatAnswer_, 4);
    case kLoopPosition: {
        const double len = pv.loopEnd - pv.loopStart;
        // In a loop from 4 to 8, position 3 counts as 7 and gives 0.75. A loop without length
        // answers -1 like a stopped one.
        floatAnswer_[0] = playing && len > 0.0 ? static_cast<float>((inLoop() - pv.loopStart) / len) : -1.0f;
        return answer(floatAnswer_, 4);
    }
    case kLastPlayed:
        // Event indexes mean something only within their own variation, so none is given while
        // another one is being edited.
        intAnswer_ = playing && playingVariation() == editVariation() ? lastPlayed_.load() : -1;
        return answer(&intAnswer_, 4);
    case kLoopBounds: {
        const SlicePattern& e = vars_[editVariation()];
        // Bounds are fractions of the 16-beat display: a loop end of 4 is sent as 0.25.
        floatAnswer_[0] = e.loopStart / 16.0f;
        floatAnswer_[1] = e.loopEnd / 16.0f;
        return answer(floatAnswer_, 8);
    }
    case kModelCode: return answer(model_, static_cast<std::int32_t>(sizeof *model_));
    case kExportCode: return exportMidi(size);
    case 'CADi': {
        static const std::int32_t k[5] = {5, 4, 1, 3, 1};
        return answer(k, 20);
    }
    case 'CADs': return answer(cadAnswer(), 12);
    case 'beat':
        intAnswer_ = playing ? static_cast<std::int32_t>(std::fmod(position() + 4.0, 4.0)) : -1;
        return answer(&intAnswer_, 4);
    case 'curp':
        if (!playing)
            return answer(nullptr, 0);
        floatAnswer_[0] = static_cast<float>(position() - pv.loopStart);
        return answer(floatAnswer_, 4);
    case 'lpfr':
        if (!playing)
            return answer(nullptr, 0);
        intAnswer_ = static_cast<std::int32_t>((pv.loopEnd - inLoop()) * framesPerBeatMirror_.load(std::memory_order_relaxed));
        return answer(&intAnswer_, 4);
    case 'grve':
        // The flag is cleared before the sixteen sixteenth-note offsets are computed, so a groove
        // change in the meantime causes another pass on the next request.
        if (grooveStale_.exchange(false))
            for (int i = 0; i < 16; ++i)
                grooveCurve_[i] = static_cast<float>(grooveOffset(i * 0.25) * grooveDepth_.load());
        return answer(grooveCurve_, 64);
    case 'keyr': {
        std::int32_t n = 0;
        const void* p = getOwner() ? getOwner()->getData('keyr', &n) : nullptr;
        // Stays in place when there is no owner or its answer isn't four bytes long.
        intAnswer_ = 127;
        if (p && n == 4)
            std::memcpy(&intAnswer_, p, 4);
        return answer(&intAnswer_, 4);
    }
    case 'seve': intAnswer_ = selected_; return answer(&intAnswer_, 4);
    case 'trig': intAnswer_ = editorTriggered_.load(); return answer(&intAnswer_, 4);
    default: return answer(nullptr, 0);
    }
}

void SliceSequencer::idle()
{
    if (viewStale_)
        rebuildView();
    // Each flag is taken and cleared in one step, so one raised during the handling is kept for
    // the next idle call. Several raises before an idle call lead to a single notice.
    if (resetDue_.exchange(false)) {
        for (int row : {kViewShift, kEditTool, kViewKey, kViewParam})
            setParameter(row, s_params[row].defaultValue);
        // Zoom isn't among the rows reset above because it is fitted to the edited loop instead of
        // going to its default.
        fitZoom();
    }
    if (crevDue_.exchange(false))
        notifyObservers(5, 'crev', 0.0f);
    if (tranDue_.exchange(false))
        notifyObservers(5, 'tran', 0.0f);
    if (pattDue_.exchange(false))
        notifyObservers(5, 'patt', 0.0f);
    zqDSP::idle();
}

} // namespace N4
} // namespace Zel
