/*
 * Implements a monophonic piano-roll sequencer part: its parameter table, the byte format of its
 * phrases, and the messages that load, edit, play and query them. Parameter changes arrive in
 * setParameter and commands in setData; both mostly store settings or raise request flags, so a
 * stop or trigger is asked for here rather than carried out on the spot. Phrase edits mark the
 * view stale or rebuild it, and idle does the postponed rebuilds and sends the notices. getData
 * answers from buffers held by the part. prepare replays the stored parameter values, so a setting
 * that must survive it has to go through setParameter.
 */
#include "engine/sequencers/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/content/MidiFileWriter.h"
#include "engine/core/UndoBuffers.h"
#include "engine/sequencers/EditUndoBuffer.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using Roll = MonoPianoRoll;

zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeString s_speeds(kNoteSpeedItems);
zqParameterTypeString s_syncs("Bar|Beat|1/16|Off");
zqParameterTypeString s_grooves("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
// The order is decoded by arithmetic in setParameter: after Off come pairs of major and minor for
// each root, so an item inserted in the middle would shift each later scale.
zqParameterTypeString s_scales("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
zqParameterTypeString s_grids("1/32|1/16T|1/16|1/8T");
zqParameterTypeInt s_phraseIndex("%d", nullptr, 0, 11);
zqParameterTypeInt s_keyShift("%d", nullptr, 0, 64, 10);
zqParameterTypeString s_viewBars("Bar 1+2|Bar 3+4");
zqParameterTypeString s_viewPages("Velocity|Filter|Decay|Pan|Glide");
zqParameterTypeString s_ranges("Trigger Phrase|Transpose Phrase|Play Notes");
zqParameterTypeString s_tools("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
zqParameterTypeString s_fills("Off|Auto Fill|While Held");
zqParameterTypeString s_levels("Slight|Normal|Wild");

// The row index is worked out from n, so the rows must be listed in rising order: the table is
// read by position and the index column has to agree with it.
#define PHRASE_ROW(n) {Roll::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0, nullptr}
#define NAME_ROW(n) {Roll::kPhraseName1 + n - 1, "PhraseName" #n, 0, 0.0f, "PhraseName " #n, nullptr, nullptr, 0, nullptr}
#define FILL_ROW(n, d) {Roll::kFillMode1 + n - 1, "FillMode" #n, 0, d, "Pattern " #n " Mode", &s_fills, nullptr, 3, nullptr}

// Row i must describe parameter i, because setParameter and idle look up s_params[index] directly.
// The 27 literal rows are followed by three groups of 12, which fill 27 to 62, and the closing row
// is 63. A row without a type yields step 0 in setParameter.
const zqParameterInfo s_params[Roll::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "Modul Active", &s_onOff, nullptr, 3, nullptr},
    {1, "Latch", 0, 0.0f, "Latch On/Off", &s_onOff, nullptr, 2, nullptr},
    {2, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 2, nullptr},
    {3, "Sync", 0, 0.0f, "Sync Mode", &s_syncs, nullptr, 2, nullptr},
    {4, "GrooveDepth", 0, 1.0f, "Groove", &s_percent, nullptr, 0, nullptr},
    {5, "GrooveMode", 0, 0.0f, "Groove Mode", &s_grooves, nullptr, 2, nullptr},
    {6, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &s_percent, nullptr, 0, nullptr},
    {7, "HumanizeTime", 0, 0.0f, "Humanize Timing", &s_percent, nullptr, 0, nullptr},
    {8, "Scale", 0, 0.0f, "Scale", &s_scales, nullptr, 2, nullptr},
    {9, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {10, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {11, "Grid", 0, 0.67f, "Edit Grid", &s_grids, nullptr, 3, nullptr},
    {12, "KeyFollow", 0, 1.0f, "KeyFollow", &s_onOff, nullptr, 3, nullptr},
    {13, "PosFollow", 0, 1.0f, "Position Follow", &s_onOff, nullptr, 3, nullptr},
    {14, "ViewPhrase", 0, 0.0f, "Edit Phrase Select", &s_phraseIndex, nullptr, 3, nullptr},
    {15, "ViewKey", 0, 1.0f, "Keyboard Shift", &s_keyShift, nullptr, 3, nullptr},
    {16, "ViewBar", 0, 0.0f, "Edit Bar", &s_viewBars, nullptr, 3, nullptr},
    {17, "ViewPage", 0, 0.0f, "View Page", &s_viewPages, nullptr, 3, nullptr},
    {18, "NoteRange", 0, 0.0f, "Note Range", &s_ranges, nullptr, 2, nullptr},
    {19, "EditTool", 0, 0.34f, "Edit Tool", &s_tools, nullptr, 3, nullptr},
    {20, "RandDepth", 0, 0.5f, "T.O.R.A.N.Depth", &s_percent, nullptr, 3, nullptr},
    {21, "RandParamReorder", 0, 1.0f, "T.O.R.A.N Phrase", &s_onOff, nullptr, 3, nullptr},
    {22, "RandParamLev", 0, 0.0f, "T.O.R.A.N Level", &s_onOff, nullptr, 3, nullptr},
    {23, "RandParamFilter", 0, 0.0f, "T.O.R.A.N Cutoff", &s_onOff, nullptr, 3, nullptr},
    {24, "RandParamDecay", 0, 0.0f, "T.O.R.A.N Decay", &s_onOff, nullptr, 3, nullptr},
    {25, "RandParamPan", 0, 0.0f, "T.O.R.A.N Pan", &s_onOff, nullptr, 3, nullptr},
    {26, "RandParamGlide", 0, 0.0f, "T.O.R.A.N Glide", &s_onOff, nullptr, 3, nullptr},
    PHRASE_ROW(1), PHRASE_ROW(2), PHRASE_ROW(3), PHRASE_ROW(4), PHRASE_ROW(5), PHRASE_ROW(6),
    PHRASE_ROW(7), PHRASE_ROW(8), PHRASE_ROW(9), PHRASE_ROW(10), PHRASE_ROW(11), PHRASE_ROW(12),
    NAME_ROW(1), NAME_ROW(2), NAME_ROW(3), NAME_ROW(4), NAME_ROW(5), NAME_ROW(6),
    NAME_ROW(7), NAME_ROW(8), NAME_ROW(9), NAME_ROW(10), NAME_ROW(11), NAME_ROW(12),
    FILL_ROW(1, 0.0f), FILL_ROW(2, 0.5f), FILL_ROW(3, 0.0f), FILL_ROW(4, 0.5f), FILL_ROW(5, 0.0f),
    FILL_ROW(6, 0.0f), FILL_ROW(7, 0.5f), FILL_ROW(8, 0.0f), FILL_ROW(9, 0.5f), FILL_ROW(10, 0.0f),
    FILL_ROW(11, 0.5f), FILL_ROW(12, 0.0f),
    {63, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
};

#undef PHRASE_ROW
#undef NAME_ROW
#undef FILL_ROW

// Lengths in quarter-note beats, in the same order as the items of s_grids: 1/32 is 0.125 beat and
// a 1/16 triplet is a sixth of a beat.
const double kGridBeats[4] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0};

// Tells setParameter which values need no more than the base class's storage. The range test takes
// in the phrase and the name rows together, since both lie below kFillMode1; their real content
// comes through setData as blobs.
bool isKeptOnly(int i)
{
    return i == Roll::kDummy1 || i == Roll::kDummy2 || i == Roll::kViewKey || i == Roll::kEditTool ||
           (i >= Roll::kPhrase1 && i < Roll::kFillMode1) || i == Roll::kResetRow;
}

// These two write at a given position instead of in sequence, which lets refreshView fill several
// parallel arrays in one loop.
void putI32(std::uint8_t* at, std::int32_t v) { LeWriter(at).i32(v); }
void putF32(std::uint8_t* at, float v) { LeWriter(at).f32(v); }

} // namespace

// ---------------------------------------------------------------- records

namespace {
// Notes are stored relative to this base, so negative values are valid and stand for keys below
// it.
constexpr std::int32_t kNoteOffset = MonoPianoRoll::kNoteBase;
}

// Writes a 12-byte header, then nine 4-byte fields per event, so three events take 12 + 3 * 36 =
// 120 bytes. With withAll the unused slots are written too, while the count in the header stays
// the real one. The buffer size is not passed in, so the caller must provide enough room.
void PianoRollPhrase::write(std::uint8_t* out, bool withAll) const
{
    LeWriter w(out);
    // The clamp keeps both the stored count and the loop within the events array.
    const int n = std::clamp(static_cast<int>(eventCount), 0, kCapacity);
    w.i32(n);
    w.f32(loopEnd);
    w.f32(loopStart);
    for (int i = 0; i < (withAll ? kCapacity : n); ++i) {
        const PianoRollEvent& e = events[i];
        w.f32(e.time);
        w.f32(e.length);
        w.i32(e.note);
        w.f32(e.velocity);
        w.f32(e.reserved);
        w.f32(e.pan);
        w.f32(e.filter);
        w.f32(e.decay);
        w.i32(static_cast<std::int32_t>(e.flags));
    }
}

// Checks the pointer, the count and the length before touching the record, so a false result
// leaves the old contents intact. Bytes beyond the declared events are ignored, which means a blob
// written with withAll loads as well.
bool PianoRollPhrase::read(const std::uint8_t* in, std::int32_t length)
{
    if (!in || length < kHeaderBytes)
        return false;
    LeReader head(in);
    const std::int32_t n = head.i32();
    // The count is bounded first, which keeps the size product small enough not to overflow. Two
    // events need the header plus two event records.
    if (n < 0 || n > kCapacity || length < kHeaderBytes + n * PianoRollEvent::kBytes)
        return false;
    // Clears the slots past the new count, so nothing of a longer earlier phrase stays behind.
    zero();
    eventCount = n;
    loopEnd = head.f32();
    loopStart = head.f32();
    LeReader r(in + kHeaderBytes);
    for (int i = 0; i < n; ++i) {
        PianoRollEvent& e = events[i];
        e.time = r.f32();
        e.length = r.f32();
        // Stored notes keep keys 0..175; a note above key 127 is left out on output.
        e.note = r.i32In(-kNoteOffset, 127);
        e.velocity = r.f32();
        e.reserved = r.f32();
        e.pan = r.f32();
        e.filter = r.f32();
        e.decay = r.f32();
        // Only the three lowest flag bits are kept; a new flag above them would be lost on loading
        // unless this mask grows too.
        e.flags = static_cast<std::uint32_t>(r.i32()) & 7u;
    }
    return true;
}

// Clears the loop bounds along with the events, leaving a loop of zero length until the caller
// sets them, as read does right afterwards. The cast to void* tells the compiler that the raw
// overwrite of a class object is intended.
void PianoRollPhrase::zero() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// ---------------------------------------------------------------- construction

MonoPianoRoll::MonoPianoRoll(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    for (auto& c : randCategory_)
        c.store(false, std::memory_order_relaxed);
    // Matches the table defaults, where the phrase category is on and the other random categories
    // are off.
    randCategory_[0].store(true, std::memory_order_relaxed);
    for (int p = 0; p < kPatterns; ++p) {
        fillMode_[p].store(0, std::memory_order_relaxed);
        phrases_[p] = PianoRollPhrase();
        loaded_[p].zero();
        firstEvent_[p] = -1;
        // Each pattern owns its undo buffer, sized for one whole phrase; the destructor frees
        // them.
        undo_[p] = new EditUndoBuffer(PianoRollPhrase::kBytes);
    }
    clipboard_ = PianoRollPhrase();
    dragBackup_ = PianoRollPhrase();
    for (int k = 0; k < 128; ++k)
        triggerEvent_[k] = triggerKey_[k] = -1;
    noteOffs_.minimumTime = static_cast<float>(kNoteOffGuardSeconds);
    history_ = new SnapshotUndoRing(10, PianoRollPhrase::kBytes);
    model_ = new MonoPianoRollPatternModel(*this);
    writer_ = new MidiFileWriter(kExportBytes);
    tran_.update(false, 0, 0);
    computeTemplateFeatures();
    setParameterTable(s_params, kPublished, kParamCount);
}

// model_ was built with a reference to this part, so it goes first, while the undo buffers and the
// history still exist.
MonoPianoRoll::~MonoPianoRoll()
{
    delete model_;
    for (auto* u : undo_)
        delete u;
    delete history_;
    delete[] attributes_;
    delete writer_;
}

// Returns null when there is no memory for the object, so the caller has to test the result.
zqDSP* MonoPianoRoll::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) MonoPianoRoll(parent, streamInfo);
}

const zqParameterInfo* MonoPianoRoll::parameterTable() { return s_params; }
// Items outside 0 to 3 take the nearest entry, so item 9 gives a third of a beat.
double MonoPianoRoll::gridBeats(int item) { return kGridBeats[std::clamp(item, 0, 3)]; }
const zqParameterType& MonoPianoRoll::randomLevelType() { return s_levels; }

// ---------------------------------------------------------------- parameters

bool MonoPianoRoll::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Runs each stored value through setParameter again, so that the working fields match the
    // values array. The two dummy rows have no working field.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, values[i]);
    // Without stream info the clock keeps its earlier settings.
    if (info)
        clock_.take(streamInfo, 1.0, true);
    stopPlayback();
    activeSwitch_.settle(active_.load());
    return true;
}

// Reduces the hold sources to one mode: latch (2) wins over a play command (1), and 0 means
// neither. It reads the flags afresh, so callers must change latch_, heldPlay_ or record_ before
// calling it.
void MonoPianoRoll::updateHoldState()
{
    const int mode = latch_.load() ? 2 : (heldPlay_.load() ? 1 : 0);
    tran_.update(isPlaying(), record_.load() ? 1 : 0, mode);
}

// The base class stores the value first, for each valid index; only then is it turned into working
// fields. Indices out of range are ignored.
void MonoPianoRoll::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    if (isKeptOnly(index))
        return;
    const zqParameterType* type = s_params[index].type;
    const int step = type ? type->toStep(value) : 0;
    const float v = zqParameterType::sanitize(value);
    const bool on = zqParameterType::isOn(value);
    switch (index) {
    case kActive: active_ = on; break;
    case kLatch:
        latch_ = on;
        // Unlatching during playback asks for a stop only if no key is down; otherwise the phrase
        // goes on under the held keys. heldPlay_ is dropped as well, so an earlier play command
        // does not keep it running.
        if (!on && isPlaying()) {
            if (held_.count == 0)
                stopRequest_ = true;
            heldPlay_ = false;
        }
        updateHoldState();
        break;
    case kSpeed: {
        const double factor = noteSpeedFactor(step);
        // The exchange yields the old factor, so setting the same speed again does not raise
        // speedChange_ during playback.
        if (speed_.exchange(factor) != factor && isPlaying())
            speedChange_ = true;
        break;
    }
    case kSync: sync_ = std::clamp(step, 0, 3); break;
    case kGrooveDepth: grooveDepth_ = v; grooveStale_ = true; break;
    case kGrooveMode: {
        // Swing period in beats per item of s_grooves: the four Sw modes get 0.125 to 1.0, the
        // others 0, meaning no swing period.
        static const double periods[8] = {0.0, 0.125, 0.25, 0.5, 1.0, 0.0, 0.0, 0.0};
        grooveMode_ = std::clamp(step, 0, 7);
        swingPeriod_ = periods[std::clamp(step, 0, 7)];
        grooveStale_ = true;
        break;
    }
    case kHumanizeVelo: humanizeVelo_ = v; break;
    case kHumanizeTime: break; // stored only
    case kScale:
        if (step <= 0) {
            scaleMode_ = 0;
        } else {
            // Odd steps are major (mode 1), even ones minor (mode 2). Step 8, d#m, gives mode 2
            // and root (8 - 1) / 2 = 3. Off leaves the last root in place.
            scaleMode_ = step % 2 == 1 ? 1 : 2;
            scaleRoot_ = (step - 1) / 2;
            // scaleEcho_ is up while a 'scal' message is being handled; the test keeps a scale
            // that came in that way from being reported back.
            if (!scaleEcho_.load())
                scaleReport_ = true; // told to the engine at the next idle call
        }
        markViewStale();
        break;
    case kGrid: grid_ = gridBeats(step); break;
    case kKeyFollow: keyFollow_ = on; break;
    case kPosFollow: posFollow_ = on; break;
    case kViewPhrase:
        edited_ = std::clamp(step, 0, kPatterns - 1);
        // When stopped, the phrase being edited also becomes the current one; during playback the
        // sounding phrase is left alone.
        if (!isPlaying())
            current_ = edited_.load();
        markViewStale();
        break;
    // The view shows two bars at a time, so the second page starts at beat 8.
    case kViewBar: viewBar_ = zqParameterType::isOn(value) ? 8.0f : 0.0f; markViewStale(); break;
    case kViewPage: viewPage_ = std::clamp(step, 0, 4); markViewStale(); break;
    case kNoteRange:
        noteRange_ = std::clamp(step, 0, 2);
        // A transposition has meaning only in the transpose range, so leaving that range resets
        // it.
        if (step != kTransposePhrase)
            transpose_ = 0;
        // Applies when playback hangs on held keys alone, with neither latch nor play command. If
        // all of them are at or above kNoteBase, the keys are cleared and a stop is requested; a
        // single key below the base keeps the phrase running.
        if (step == kPlayNotes && isPlaying() && !latch_.load() && !heldPlay_.load() && held_.count > 0) {
            bool allHigh = true;
            for (int i = 0; i < held_.count; ++i)
                allHigh = allHigh && held_.keys[i] >= kNoteBase;
            if (allHigh) {
                clearKeys_ = true;
                stopRequest_ = true;
            }
        }
        markViewStale();
        break;
    case kRandDepth:
        randDepth_ = v;
        // Turns the continuous depth into three fixed strengths, one for each item of s_levels; a
        // depth of 0.5 gives the middle one.
        randLevel_ = v < 0.33f ? 0.1f : (v < 0.66f ? 0.5f : 1.0f);
        break;
    default:
        // Subtracting the first index gives the array slot, which relies on the random categories
        // and the fill modes each having consecutive indices.
        if (index >= kRandParamReorder && index <= kRandParamGlide)
            randCategory_[index - kRandParamReorder] = on;
        else if (index >= kFillMode1 && index < kFillMode1 + kPatterns)
            fillMode_[index - kFillMode1] = std::clamp(step, 0, 2);
        break;
    }
}

// ---------------------------------------------------------------- data

bool MonoPianoRoll::loadPhrase(int p, const void* data, std::int32_t size)
{
    // Decoding into a local record means the live phrase is replaced only once the whole blob has
    // been accepted.
    PianoRollPhrase r;
    if (!r.read(static_cast<const std::uint8_t*>(data), size))
        return false; // a blob that does not hold its declared events: the phrase stays
    phrases_[p] = r;
    // Keeps the phrase as it was loaded, apart from the working copy that edits change.
    loaded_[p] = r;
    updateFirstEvent(p);
    if (p == currentPhrase() && isPlaying())
        speedChange_ = true; // relocates at the next block
    markViewStale();
    return true;
}

bool MonoPianoRoll::takeName(int p, const void* data, std::int32_t size)
{
    if (!data || size < 0)
        return false;
    // The saved slot is 128 bytes with its terminator inside: the text decides, so a
    // name the part wrote loads back.
    const auto* text = static_cast<const char*>(data);
    // The search stops at size, so text without a terminator is not read past its end. An empty
    // name is accepted and clears the slot.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(size));
    if (n > static_cast<std::size_t>(kNameChars))
        return false;
    std::memcpy(names_[p], text, n);
    // Zeroing the rest terminates the text and removes the tail of a longer earlier name; getData
    // hands out the full slot.
    std::memset(names_[p] + n, 0, kNameBytes - n);
    return true;
}

// Given a length, resets each phrase to a single note that fills the loop. Without data the
// phrases stay, and only playback, parameters and view are set up again.
void MonoPianoRoll::initialise(const void* data, std::int32_t size)
{
    stopPlayback();
    if (data && size >= 4) {
        const float L = LeReader(static_cast<const std::uint8_t*>(data)).f32();
        // Rounds to whole bars of 4 beats, going up only when more than half a beat is left over:
        // 4.5 becomes 4 and 5 becomes 8. The clamp then limits the result to one to four bars, so
        // 0.3 gives 4 and 20 gives 16.
        double len = std::fmod(L, 4.0) > 0.5 ? (std::trunc(L / 4.0) + 1.0) * 4.0 : std::trunc(L / 4.0) * 4.0;
        len = std::clamp(len, 4.0, 16.0);
        const int keep = edited_.load();
        for (int k = 0; k < kPatterns; ++k) {
            PianoRollPhrase& r = phrases_[k];
            r.eventCount = 0;
            r.loopEnd = static_cast<float>(len);
            r.loopStart = 0.0f;
            // edited_ follows the phrase being filled while addEvent runs, and is put back after
            // the loop.
            edited_ = k;
            const int i = addEvent(r, 0.0, 12, 1.0f);
            // A negative index means no event was added; the phrase then stays empty.
            if (i >= 0)
                r.events[i].length = static_cast<float>(len);
            loaded_[k] = r;
        }
        edited_ = keep;
        // Going through setParameter stores the value too; otherwise the prepare call below would
        // bring the old phrase selection back.
        setParameter(kViewPhrase, 0.0f); // afterwards phrase 0 is edited
    }
    prepare(streamInfo);
    updateFirstEvent(edited_.load());
    refreshView();
}

void MonoPianoRoll::setLoopEnd(float v)
{
    PianoRollPhrase& r = edited();
    float e = std::round(v * 16.0f);
    if (e < r.loopStart + 1.0f)
        e = r.loopStart + 1.0f;
    r.loopEnd = e;
}

// Counterpart of setLoopEnd, limited from above: 0.9 gives beat 14, but with a loop end of 8 it
// becomes 7.
void MonoPianoRoll::setLoopStart(float v)
{
    PianoRollPhrase& r = edited();
    float s = std::max(std::round(v * 16.0f), 0.0f);
    if (s > r.loopEnd - 1.0f)
        s = r.loopEnd - 1.0f;
    r.loopStart = s;
}

// Phrase and name codes are ranges and are handled before the switch. For many codes true means
// only that the code is known: 'patt' with a payload of the wrong size changes nothing and still
// returns true.
bool MonoPianoRoll::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns) {
        if (!loadPhrase(code - kPhrase1, data, size))
            return false;
        if (code - kPhrase1 == edited_.load())
            refreshView();
        return true;
    }
    if (code >= kPhraseName1 && code < kPhraseName1 + kPatterns)
        return takeName(code - kPhraseName1, data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    switch (code) {
    case kRestoredCode: restored_ = true; return true;
    case kImportCode: return importMidiBytes(data, size, false);
    case kImportAllCode:
    case kImportAll2Code:
    case 'imai': return importMidiBytes(data, size, true);
    case kImportPathCode: return importMidiPath(data, size, false);
    case kImportPathAllCode: return importMidiPath(data, size, true);
    case kNothingCode: return false;
    case kClipboardCode: setClipboardRecords(data, size); return true;
    case kRecordCode:
    case 'reco': setRecordMode(bytes && size > 0 && bytes[0] != 0); return true;
    case kPlayCode:
    case 'play':
        // Play starts the edited phrase without a key: held keys are to be cleared, the phrase is
        // queued, and heldPlay_ keeps it going until a stop. The flag must be set before
        // updateHoldState reads it.
        clearKeys_ = true;
        pendingTrigger_ = edited_.load();
        heldPlay_ = true;
        updateHoldState();
        return true;
    case kStopCode:
    case 'stop':
        heldPlay_ = false;
        if (record_.load())
            setRecordMode(false);
        stopRequest_ = true;
        updateHoldState();
        return true;
    case kTriggerCode:
        if (bytes && size == 4)
            pendingTrigger_ = s_phraseIndex.toStep(LeReader(bytes).f32());
        return true;
    case kUntriggerCode:
    case 'untr':
        // A release is ignored while a play command holds the phrase.
        if (!heldPlay_.load())
            pendingRelease_ = lastTriggered_.load();
        return true;
    case kCommandCode:
        if (bytes && size >= 16) {
            LeReader r(bytes);
            // Separate declarators are evaluated from left to right. Calling r.i32() inside the
            // argument list of command would leave the order of the reads open.
            const int cmd = r.i32(), a = r.i32(), b = r.i32(), c = r.i32();
            command(cmd, a, b, c);
        }
        return true;
    case kLoopEndCode:
        if (bytes && size >= 4) {
            setLoopEnd(LeReader(bytes).f32());
            // The loop bounds have moved, so the first event is looked up again before playback is
            // relocated and the view redrawn.
            updateFirstEvent(edited_.load());
            relocateIfPlaying();
            refreshView();
        }
        return true;
    case kLoopStartCode:
        if (bytes && size >= 4) {
            setLoopStart(LeReader(bytes).f32());
            updateFirstEvent(edited_.load());
            relocateIfPlaying();
            refreshView();
        }
        return true;
    case kInitCode: initialise(data, size); return true;
    case 'patt':
        if (bytes && size == 4) {
            const int p = LeReader(bytes).i32();
            if (p >= 0 && p < kPatterns) {
                clearKeys_ = true;
                pendingTrigger_ = p;
            }
        }
        return true;
    case 'nwgr': grooveStale_ = true; return true;
    case 'keyr': keyRange_ = bytes && size >= 4 ? LeReader(bytes).i32() : 127; return true;
    case 'prer':
        if (bytes && size == 1) {
            if (bytes[0] != 0)
                resetRequest_ = true;
        }
        return true;
    case 'scal':
        if (bytes && size == 8) {
            LeReader r(bytes);
            const int minor = r.i32() != 0 ? 1 : 0;
            const int root = r.i32In(0, 11);
            // Inverse of the decoding under kScale: root 3 and minor give 3 * 2 + 1 + 1 = 8, which
            // is d#m.
            const float v = s_scales.fromStep(root * 2 + minor + 1);
            // Stays up across both the owner's callback and the direct setParameter call, since
            // either may end in the kScale case.
            scaleEcho_ = true;
            if (owner)
                owner->parameterChanged(asDSPInterface(), kScale, v);
            // A patch that only passes the report on leaves the value to the part itself.
            if (static_cast<float>(values[kScale]) != v)
                setParameter(kScale, v);
            scaleEcho_ = false;
        }
        return true;
    case 'N4zz': stopAndMark_ = true; stopRequest_ = true; return true;
    case 'N4pc':
        // Keeps the pointer itself rather than a copy, so what it points to must outlive its use
        // here. The base class gets the same message.
        partSlot_ = const_cast<void*>(data);
        return N4MidiPart::setData(code, data, size);
    default: return false;
    }
}

double MonoPianoRoll::positionInLoop() const
{
    const PianoRollPhrase& r = phrases_[clampPattern(currentPhrase())];
    double p = position_.load();
    // A position before the loop start is moved on by one loop length: with a loop from 4 to 12,
    // position 2 reads as 10.
    if (p < r.loopStart)
        p += r.loopEnd - r.loopStart;
    return p;
}

// Answers mostly point into members or static data, so the caller must not free them, and a later
// call may overwrite them. The size pointer may be null in the cases that go through answer.
const void* MonoPianoRoll::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns) {
        // Works on a copy, so the bytes written and the size reported come from the same event
        // count.
        scratch_ = phrases_[code - kPhrase1];
        scratch_.write(blob_);
        return answer(blob_, scratch_.blobBytes());
    }
    if (code >= kPhraseName1 && code < kPhraseName1 + kPatterns)
        return answer(names_[code - kPhraseName1], kNameBytes);
    const bool running = isPlaying();
    const PianoRollPhrase& cur = phrases_[clampPattern(currentPhrase())];
    switch (code) {
    case kResetRow: {
        static const std::uint8_t one = 1;
        return answer(&one, 1);
    }
    case kNothingCode: return nullptr;
    case kClipboardCode: return clipboardRecords(size);
    case kTransportCode:
    case 'tran': return tran_.answer(size);
    case kViewCode: return answer(view_, kViewBytes);
    case kPositionCode:
        answerFloat_ = running ? static_cast<float>(positionInLoop()) : -1.0f;
        return answer(&answerFloat_, 4);
    case kLoopFractionCode: {
        answerFloat_ = -1.0f;
        const double span = cur.loopEnd - cur.loopStart;
        // A loop from 4 to 12 at position 10 gives 0.75. When stopped, or with an empty span that
        // would divide by zero, the answer stays -1.
        if (running && span > 0.0)
            answerFloat_ = static_cast<float>((positionInLoop() - cur.loopStart) / span);
        return answer(&answerFloat_, 4);
    }
    case kSelectionCode: answerInt_ = selection_.load(); return answer(&answerInt_, 4);
    case kCreatedCode:
        if (created_ < 0)
            return answer(nullptr, 0);
        answerInt_ = created_;
        return answer(&answerInt_, 4);
    case kUndoTableCode: return answer(undo_, 72);
    case kExportCode: return exportMidi(size);
    case kSoundingCode:
        answerPair_[0] = answerPair_[1] = -1;
        answerPair_[1] = shownSounding_.load(std::memory_order_relaxed);
        // The last played event is given only while a key sounds; otherwise both halves stay -1.
        if (answerPair_[1] >= 0)
            answerPair_[0] = lastPlayed_.load();
        return answer(answerPair_, 8);
    case kRandomizeStateCode: answerInt_ = randomizeState(); return answer(&answerInt_, 4);
    // The cast to the base class has to come before the conversion to void*, which loses the type:
    // the receiver can only treat the address as that base.
    case kModelCode: return answer(static_cast<NewUndoableSequencerDataModel*>(model_), 16);
    case 'beat':
        // Adding 4 before the remainder keeps slightly negative positions in range: -0.5 gives
        // beat 3, and 6.5 gives beat 2. When stopped, the last beat is repeated.
        if (running)
            lastBeat_ = static_cast<std::int32_t>(std::fmod(position_.load() + 4.0, 4.0));
        answerInt_ = lastBeat_.load();
        return answer(&answerInt_, 4);
    case 'curp':
        if (!running)
            return answer(nullptr, 0);
        answerFloat_ = static_cast<float>(position_.load() - cur.loopStart);
        return answer(&answerFloat_, 4);
    case 'lpfr':
        if (!running)
            return answer(nullptr, 0);
        // Samples left to the loop end: 2 beats at 22050 samples per beat make 44100.
        answerInt_ = static_cast<std::int32_t>((cur.loopEnd - positionInLoop()) * clock_.samplesPerClockBeat);
        return answer(&answerInt_, 4);
    case 'patt': answerInt_ = currentPhrase(); return answer(&answerInt_, 4);
    case 'grve': {
        const double depth = grooveDepth_.load();
        // One offset for each sixteenth across four beats, scaled by the groove depth. If nothing
        // is stale, the earlier table is returned.
        if (grooveStale_.load())
            for (int n = 0; n < 16; ++n)
                grooveValues_[n] = static_cast<float>(grooveOffset(0.25 * n) * depth);
        return answer(grooveValues_, 64);
    }
    case 'keyr': {
        std::int32_t n = 0;
        const void* a = owner ? owner->getData('keyr', &n) : nullptr;
        // Falls back to 127 when there is no owner or its answer is not exactly four bytes.
        answerInt_ = a && n == 4 ? LeReader(static_cast<const std::uint8_t*>(a)).i32() : 127;
        return answer(&answerInt_, 4);
    }
    case 'CADi': {
        static const std::int32_t kValues[5] = {0, 0, 1, 1, 2};
        return answer(kValues, sizeof kValues);
    }
    case 'CADs':
        answerInt_ = shownSounding_.load(std::memory_order_relaxed);
        // Position within the octave counted from 1, so that 0 can mean silence: key 61 gives 2.
        answerInt_ = answerInt_ >= 0 ? answerInt_ % 12 + 1 : 0;
        return answer(&answerInt_, 4);
    default: return answer(nullptr, 0);
    }
}

// ---------------------------------------------------------------- view and idle

void MonoPianoRoll::refreshView()
{
    // Lays out view_ as a 28-byte header and six parallel arrays that start 16384 bytes apart,
    // room for 4096 four-byte entries each. A larger phrase capacity would make the arrays
    // overlap. Event 2 has its length at 16412 + 8 = 16420.
    const PianoRollPhrase& r = edited();
    const int n = std::clamp(static_cast<int>(r.eventCount), 0, PianoRollPhrase::kCapacity);
    putI32(view_ + 0, 0);
    putI32(view_ + 4, n);
    putF32(view_ + 8, r.loopEnd);
    putF32(view_ + 12, r.loopStart);
    putF32(view_ + 16, viewBar_.load());
    putI32(view_ + 20, edited_.load());
    putI32(view_ + 24, selection_.load());
    const int page = viewPage_.load();
    for (int i = 0; i < n; ++i) {
        const PianoRollEvent& e = r.events[i];
        putF32(view_ + 28 + 4 * i, e.time);
        putF32(view_ + 16412 + 4 * i, e.length);
        putI32(view_ + 32796 + 4 * i, e.note);
        // The note goes out twice, as stored and as mapped to the chosen scale, so the phrase
        // itself is not altered by the scale.
        putI32(view_ + 49180 + 4 * i, mapKeyToScale(e.note));
        float v = 0.0f;
        switch (page) {
        case kPageVelocity: v = e.velocity * 100.0f; break;
        case kPageFilter: v = e.filter * 100.0f; break;
        case kPageDecay: v = e.decay * 100.0f; break;
        // Pan runs from -1 to 1 and is shifted onto the 0 to 100 scale of the other pages: 0.5
        // gives 75.
        case kPagePan: v = (e.pan + 1.0f) * 50.0f; break;
        default: v = (e.flags & PianoRollEvent::Glide) ? 100.0f : 2.0f; break;
        }
        putI32(view_ + 65564 + 4 * i, static_cast<std::int32_t>(v));
        putI32(view_ + 81948 + 4 * i, static_cast<std::int32_t>(e.flags));
    }
    postNotice('vwpt');
    postNotice('rand');
}

void MonoPianoRoll::postReports()
{
    reports_.post(*this);
    // The exchange consumes the request even if the scale has been turned off since, in which case
    // nothing is reported. Mode 2 is passed on as 1 for minor.
    if (scaleReport_.exchange(false) && scaleMode_.load() > 0)
        reportScale(*this, scaleMode_.load() == 2 ? 1 : 0, scaleRoot_.load());
}

void MonoPianoRoll::idle()
{
    // The flag is lowered before the rebuild, so a change that arrives during it raises the flag
    // again and is picked up at the next idle call.
    if (viewStale_.exchange(false))
        refreshView();
    // After a restore the editor settings return to their defaults, except for the keyboard shift,
    // which is derived from the phrase.
    if (restored_.exchange(false)) {
        const PianoRollPhrase& r = edited();
        int m = 0;
        if (r.eventCount > 0) {
            m = 127;
            for (int i = 0; i < r.eventCount; ++i)
                m = std::min(m, static_cast<int>(r.events[i].note));
        }
        setParameter(kViewBar, s_params[kViewBar].defaultValue);
        // Scrolls to the lowest note: 16 gives 1 - 16 / 64 = 0.75. An empty phrase gives 1, and
        // notes from 64 upwards give 0.
        setParameter(kViewKey, std::clamp(1.0f - m / 64.0f, 0.0f, 1.0f));
        setParameter(kEditTool, s_params[kEditTool].defaultValue);
        setParameter(kViewPage, s_params[kViewPage].defaultValue);
    }
    postReports();
    tran_.post(*this);
    if (pattNotice_.exchange(false))
        postNotice('patt');
    if (crevNotice_.exchange(false))
        postNotice('crev');
    zqDSP::idle();
}

} // namespace N4
} // namespace Zel
