/*
 * Holds the sequencer's phrases and settings and moves them in and out: parameters arrive through
 * setParameter, phrase blobs, names and commands through setData, and state is read back through
 * getData. Changes that touch running playback are mostly left as flags and requests for block
 * processing, while news for the engine and the observers waits for idle. prepare instead applies
 * the stored parameters again and stops playback directly. Whoever replaces a phrase's events must
 * also refresh its loop start index and mark the events changed, as loadPhrase does.
 */
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/content/MidiFileWriter.h"
#include "engine/sequencers/PolyPhrasePatternModel.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSetModel.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

namespace {

using Seq = PolyPhraseSeq;

zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeBiPercent s_biPercent("%+.0f", "%");
zqParameterTypeString s_speeds("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
zqParameterTypeString s_syncs("Bar|Beat|1/16|Off");
zqParameterTypeString s_grooves("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
zqParameterTypeString s_scales("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
// The thirteen items run in the order of kGridBeats, as the step chosen here indexes that table.
// s_lengths is paired with kLengthBeats in the same way, and s_accentModes with kAccentPeriods, so
// adding or moving an item means changing its table too.
zqParameterTypeString s_grids("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
zqParameterTypeString s_ranges("Trigger Phrase|Transpose Phrase|Play Notes");
zqParameterTypeString s_fills("Off|Auto Fill|While Held");
zqParameterTypeString s_lengths("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
zqParameterTypeString s_repeatModes("Al Equal|Decrease|Increase|Alt On|Alt Off");
zqParameterTypeString s_accentModes("Bar|2/4|1/4|1/8|2+4|OffBeat");

#define PHRASE_ROW(i) {Seq::kPhrase1 + (i), "Phrase" #i, 0, 0.0f, "Phrase " #i, nullptr, nullptr, 0, nullptr}
#define NAME_ROW(i) {Seq::kPhraseName1 + (i), "PhraseName" #i, 0, 0.0f, "PhraseName " #i, nullptr, nullptr, 0, nullptr}
#define FILL_ROW(i) {Seq::kFillMode1 + (i), "FillMode" #i, 0, 0.0f, "Pattern " #i " Mode", &s_fills, nullptr, 3, nullptr}

// Rows n (1..12) sit at base + n - 1; the macros take the 1-based number, so the index
// expression subtracts one.
#undef PHRASE_ROW
#undef NAME_ROW
#undef FILL_ROW
#define PHRASE_ROW(n) {Seq::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0, nullptr}
#define NAME_ROW(n) {Seq::kPhraseName1 + n - 1, "PhraseName" #n, 0, 0.0f, "PhraseName " #n, nullptr, nullptr, 0, nullptr}
#define FILL_ROW(n) {Seq::kFillMode1 + n - 1, "FillMode" #n, 0, 0.0f, "Pattern " #n " Mode", &s_fills, nullptr, 3, nullptr}

// setParameter looks a row up by position, so each row must stand at the place its first field
// names. A row with a null type always has step 0.
const zqParameterInfo s_params[Seq::kParamCount] = {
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
    {12, "NoteRange", 0, 0.5f, "Note Range", &s_ranges, nullptr, 2, nullptr},
    {13, "RandDepth", 0, 0.5f, "T.O.R.A.N.Depth", &s_percent, nullptr, 3, nullptr},
    {14, "RandParamReorder", 0, 1.0f, "T.O.R.A.N Phrase", &s_onOff, nullptr, 3, nullptr},
    {15, "RandParamLev", 0, 0.0f, "T.O.R.A.N Level", &s_onOff, nullptr, 3, nullptr},
    {16, "RandParamFilter", 0, 0.0f, "T.O.R.A.N Cutoff", &s_onOff, nullptr, 3, nullptr},
    {17, "RandParamDecay", 0, 0.0f, "T.O.R.A.N Decay", &s_onOff, nullptr, 3, nullptr},
    {18, "RandParamPan", 0, 0.0f, "T.O.R.A.N Pan", &s_onOff, nullptr, 3, nullptr},
    PHRASE_ROW(1), PHRASE_ROW(2), PHRASE_ROW(3), PHRASE_ROW(4), PHRASE_ROW(5), PHRASE_ROW(6),
    PHRASE_ROW(7), PHRASE_ROW(8), PHRASE_ROW(9), PHRASE_ROW(10), PHRASE_ROW(11), PHRASE_ROW(12),
    NAME_ROW(1), NAME_ROW(2), NAME_ROW(3), NAME_ROW(4), NAME_ROW(5), NAME_ROW(6),
    NAME_ROW(7), NAME_ROW(8), NAME_ROW(9), NAME_ROW(10), NAME_ROW(11), NAME_ROW(12),
    FILL_ROW(1), FILL_ROW(2), FILL_ROW(3), FILL_ROW(4), FILL_ROW(5), FILL_ROW(6),
    FILL_ROW(7), FILL_ROW(8), FILL_ROW(9), FILL_ROW(10), FILL_ROW(11), FILL_ROW(12),
    {55, "MaxNoteLength", 0, 1.0f, "Max Note Length", &s_lengths, nullptr, 0, nullptr},
    {56, "NoteRepeat", 0, 1.0f, "Note Repeat", &s_lengths, nullptr, 0, nullptr},
    {57, "NoteRepeatMode", 0, 0.2f, "Note Repeat Mode", &s_repeatModes, nullptr, 0, nullptr},
    {58, "NoteRepeatModeDepth", 0, 0.0f, "Note Repeat Depth", &s_percent, nullptr, 0, nullptr},
    {59, "VeloOffset", 0, 0.5f, "Velocity", &s_biPercent, nullptr, 0, nullptr},
    {60, "Dynamics", 0, 0.5f, "Dynamics", &s_biPercent, nullptr, 0, nullptr},
    {61, "Accentuate", 0, 0.0f, "Note Repeat", &s_percent, nullptr, 0, nullptr},
    {62, "AccentuateMode", 0, 0.0f, "Note Repeat", &s_accentModes, nullptr, 0, nullptr},
};

#undef PHRASE_ROW
#undef NAME_ROW
#undef FILL_ROW

// In beats, with a quarter note as 1: 1/16T is 1/6 and 1/16 is 0.25. Off still gives 1/64 of a
// beat, not zero.
const double kGridBeats[13] = {0.015625,  1.0 / 48.0, 1.0 / 32.0, 1.0 / 24.0, 1.0 / 16.0, 1.0 / 12.0, 0.125,
                               1.0 / 6.0, 0.25,       1.0 / 3.0,  0.5,        2.0 / 3.0,  1.0};
// Off is stored as 10000 beats, not as zero or a flag; code that reads the maximum length or the
// repeat period has to expect it.
const double kLengthBeats[9] = {1.0 / 12.0, 0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 1.0, 2.0, 10000.0};
// The last two periods repeat those of 1/4 and 1/8; offBeatAccent_, set for steps above 3, tells
// the pairs apart.
const double kAccentPeriods[6] = {4.0, 2.0, 1.0, 0.5, 1.0, 0.5};
const char* const kPitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// First and last cell of each pitch class in the 52 'CADs' cells.
const int kCadCells[12][2] = {{0, 3},   {5, 6},   {8, 11},  {13, 14}, {16, 19}, {24, 27},
                              {29, 30}, {32, 35}, {37, 38}, {40, 43}, {45, 46}, {48, 51}};

bool isDataRow(int i) { return i == Seq::kDummy1 || i == Seq::kDummy2 || (i >= Seq::kPhrase1 && i < Seq::kFillMode1); }

} // namespace

// ---------------------------------------------------------------- records

void PhraseRecord::write(std::uint8_t* out) const
{
    // Writes count, loop end, loop start, then eight 4-byte fields per event. read takes them in
    // the same order, so the two must change together. One event makes 12 + 32 = 44 bytes, and the
    // caller must supply the room.
    LeWriter w(out);
    const int n = std::clamp(static_cast<int>(eventCount), 0, kCapacity);
    w.i32(n);
    w.f32(loopEnd);
    w.f32(loopStart);
    for (int i = 0; i < n; ++i) {
        const PhraseEvent& e = events[i];
        w.f32(e.time);
        w.f32(e.length);
        w.i32(e.key);
        w.f32(e.level);
        w.f32(e.pan);
        w.f32(e.cutoff);
        w.f32(e.decay);
        w.i32(e.flags);
    }
}

// Makes its checks before the first assignment, so a refused blob leaves the record as it was.
// Bytes after the declared events are ignored.
bool PhraseRecord::read(const std::uint8_t* in, std::int32_t length)
{
    if (!in || length < kHeaderBytes)
        return false;
    LeReader head(in);
    const std::int32_t n = head.i32();
    // The count is bounded before the product is formed, so a wild count cannot overflow it and
    // slip past the length test.
    if (n < 0 || n > kCapacity || length < kHeaderBytes + n * PhraseEvent::kBytes)
        return false; // the declared events must all be there
    eventCount = n;
    loopEnd = head.f32();
    loopStart = head.f32();
    LeReader r(in + kHeaderBytes);
    for (int i = 0; i < n; ++i) {
        PhraseEvent& e = events[i];
        e.time = r.f32();
        e.length = r.f32();
        e.key = r.i32();
        // Notes keep keys 0..79; the controller keys stay for the loader to strip.
        if (!e.isController())
            e.key = std::clamp(static_cast<int>(e.key), 0, static_cast<int>(PhraseEvent::kHighestNoteKey));
        e.level = r.f32();
        e.pan = r.f32();
        e.cutoff = r.f32();
        e.decay = r.f32();
        e.flags = r.i32();
    }
    return true;
}

// ---------------------------------------------------------------- construction

PolyPhraseSeq::PolyPhraseSeq(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    for (auto& c : randCategory_)
        c.store(false, std::memory_order_relaxed);
    randCategory_[0].store(true, std::memory_order_relaxed);
    for (auto& f : fillMode_)
        f.store(0, std::memory_order_relaxed);
    for (auto& k : soundingEvent_)
        k = -1;
    for (auto& k : soundingPlayKey_)
        k = -1;
    noteOffs_.minimumTime = static_cast<float>(kNoteOffGuardSeconds);

    // The first phrase starts with eight notes a beat apart, each two beats long so that
    // neighbours overlap, with keys 0, 3, 6 up to 21. The loop below gives every phrase the same
    // 8-beat length.
    PhraseRecord& first = phrases_[0];
    first.eventCount = 8;
    for (int k = 0; k < 8; ++k) {
        PhraseEvent& e = first.events[k];
        e = PhraseEvent();
        e.time = static_cast<float>(k);
        e.length = 2.0f;
        e.key = 3 * k;
        e.level = 0.7f;
    }
    for (int p = 0; p < kPatterns; ++p) {
        phrases_[p].loopEnd = 8.0f;
        phrases_[p].loopStart = 0.0f;
        loopIndex_[p] = 0;
    }
    for (int j = 0; j < kZones; ++j)
        zones_[j] = KeyZoneEntry{kNoteBase + j, j % 12, j / 12 + 1, 0};
    updatePatternName();
    writer_ = new MidiFileWriter(kExportBytes);
    // setParameter writes to the randomizer without testing the pointer, so it has to exist before
    // the first parameter is set.
    randomizer_ = new PolyPhraseRandomize();
    patternModel_ = new PolyPhraseSeqPatternModel(*this);
    patternModel_->notifyEventsChanged();
    multiModel_ = new PolyPhraseSeqMultiPatternModel(*this);
    std::snprintf(transposeName_, sizeof transposeName_, "C");
    setParameterTable(s_params, kPublished, kParamCount);
}

PolyPhraseSeq::~PolyPhraseSeq()
{
    // Deleted in the body, while the phrases and other members of the sequencer the models were
    // built on still exist; members are destroyed only after the body ends.
    delete multiModel_;
    delete static_cast<EditStateBufferingDataModel*>(patternModel_);
    delete randomizer_;
    delete writer_;
    delete[] clipboardEvents_;
}

zqDSP* PolyPhraseSeq::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) PolyPhraseSeq(parent, streamInfo);
}

const zqParameterInfo* PolyPhraseSeq::parameterTable() { return s_params; }
double PolyPhraseSeq::gridBeats(int step) { return kGridBeats[std::clamp(step, 0, 12)]; }
double PolyPhraseSeq::noteLengthBeats(int step) { return kLengthBeats[std::clamp(step, 0, 8)]; }
// The double remainder also takes negative numbers: -1 gives 11, which is B.
const char* PolyPhraseSeq::pitchClassName(int pc) { return kPitchNames[((pc % 12) + 12) % 12]; }

// ---------------------------------------------------------------- parameters

bool PolyPhraseSeq::prepare(zqStreamInfo* info)
{
    // The stored values go through setParameter again so that the fields derived from them agree
    // with them; the two dummies have nothing derived.
    zqDSP::prepare(info);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, values[i]);
    if (info) {
        clock_.take(streamInfo, speed_.load(), true);
        // 2048 frames expressed in beats, used until recordStep works out its own figure: at 24000
        // samples a beat, about 0.085.
        if (clock_.samplesPerClockBeat > 0.0)
            allowance_ = 2048.0 / clock_.samplesPerClockBeat;
    }
    // Processing is not running while the part is prepared: the stop is carried out here.
    requests_.take();
    stopPlayback();
    playPhrase_ = &phrases_[currentPattern()];
    return true;
}

void PolyPhraseSeq::applyRates()
{
    if (streamInfo)
        clock_.take(streamInfo, speed_.load(), false);
}

// The base class gets the raw value first; then the derived fields are set from step, for list
// parameters, or from the sanitized v. Work that running playback must carry out is left as a
// request. An index out of range is ignored.
void PolyPhraseSeq::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    if (isDataRow(index))
        return; // value kept only
    const zqParameterType* type = s_params[index].type;
    const int step = type ? type->toStep(value) : 0;
    const float v = zqParameterType::sanitize(value);
    switch (index) {
    case kActive: {
        const bool on = zqParameterType::isOn(value);
        if (active_.exchange(on) && !on && isPlaying())
            stopRequest_ = true;
        break;
    }
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        // Turning latch off asks for a stop only when no key is held; with a key down, playback
        // goes on.
        if (!latch_) {
            if (isPlaying() && heldInput_.count == 0)
                stopRequest_ = true;
            hold_ = false;
        }
        reportPlayState();
        break;
    case kSpeed: {
        const double factor = step >= 0 && step <= 4 ? noteSpeedFactor(step) : 1.0;
        // An unchanged factor does nothing, which avoids a needless resync. While playing, the new
        // rate is left to a request; while stopped, it goes into the clock here.
        if (speed_.exchange(factor) != factor) {
            if (isPlaying())
                requests_.raise(kRequestResync);
            else
                applyRates();
        }
        break;
    }
    case kSync: sync_ = std::clamp(step, 0, 3); break;
    case kGrooveDepth:
        // grooveSeen_ makes getData rebuild the groove table for 'grve'; until a groove setting or
        // 'nwgr' arrives, the table is returned as it stands.
        grooveDepth_ = v;
        grooveChanged_ = true;
        grooveSeen_ = true;
        break;
    case kGrooveMode: {
        // One period in beats per groove item: the four swing modes, 1/32 to 1/4, have one, while
        // Master and the last three have none.
        static const double periods[8] = {0.0, 0.125, 0.25, 0.5, 1.0, 0.0, 0.0, 0.0};
        grooveMode_ = std::clamp(step, 0, 7);
        swingPeriod_ = periods[std::clamp(step, 0, 7)];
        grooveChanged_ = true;
        grooveSeen_ = true;
        break;
    }
    case kHumanizeVelo: humanizeVelo_ = v; break;
    case kHumanizeTime: break; // kept only
    case kScale:
        if (step <= 0) {
            scaleMode_ = 0;
            scaleRoot_ = 0;
        } else {
            // After Off, major and minor alternate for each root. Step 19, A, gives mode 1 and
            // root 9; step 20, am, gives mode 2 and the same root.
            scaleMode_ = (step + 1) % 2 + 1;
            scaleRoot_ = (step - 1) / 2;
            // Told to the engine at the next idle call, never from the audio thread.
            if (!scaleEcho_.load())
                scaleReport_ = true;
        }
        markEventsChanged();
        break;
    case kGrid: grid_ = gridBeats(step); break;
    case kNoteRange:
        noteRange_ = std::clamp(step, 0, 2);
        if (step != 1) {
            transpose_ = 0;
            // Play Notes is chosen while held keys drive the playback. If none of them lies in the
            // trigger zone, the keys are cleared and the phrase is stopped; latch or hold leaves
            // it running.
            if (step == 2 && isPlaying() && !latch_ && !hold_ && heldInput_.count > 0) {
                bool triggerHeld = false;
                for (int i = 0; i < heldInput_.count; ++i)
                    triggerHeld = triggerHeld || heldInput_.keys[i] < kSplitKey + 12;
                if (!triggerHeld) {
                    requests_.raise(kRequestClearKeys);
                    stopRequest_ = true; // carried out by the next block
                }
            }
        }
        updateTransposeName();
        markEventsChanged();
        break;
    case kRandDepth:
        randDepth_ = v;
        // Wildness knows three classes: 0.2 gives 0.1, 0.5 gives 0.5 and 0.8 gives 1.0. The
        // randomizer's depth keeps the exact value.
        randDepthClass_ = v < 0.33f ? 0.1f : (v < 0.66f ? 0.5f : 1.0f);
        randomizer_->depth = v;
        randomizer_->wildness = randDepthClass_.load();
        break;
    case kMaxNoteLength: maxLength_ = noteLengthBeats(step); markProcessedStale(); break;
    case kNoteRepeat: repeatPeriod_ = noteLengthBeats(step); markProcessedStale(); break;
    case kNoteRepeatMode: repeatMode_ = std::clamp(step, 0, 4); markProcessedStale(); break;
    case kNoteRepeatModeDepth: repeatDepth_ = v; markProcessedStale(); break;
    case kVeloOffset: veloOffset_ = 2.0 * v - 1.0; break;
    case kDynamics: dynamics_ = v <= 0.5f ? 2.0 * v : 2.0 * v + 1.0; break;
    case kAccentuate: accent_ = v; break;
    case kAccentuateMode:
        accentPeriod_ = kAccentPeriods[std::clamp(step, 0, 5)];
        offBeatAccent_ = step > 3;
        break;
    default:
        if (index >= kRandParamReorder && index <= kRandParamPan) {
            randCategory_[index - kRandParamReorder] = zqParameterType::isOn(value);
            randomizer_->categoryOn[index - kRandParamReorder] = zqParameterType::isOn(value);
            if (patternModel_)
                patternModel_->resetRandomizeBase();
        } else if (index >= kFillMode1 && index < kFillMode1 + kPatterns) {
            fillMode_[index - kFillMode1] = 0; // every item leaves the fill off
        }
        break;
    }
}

// ---------------------------------------------------------------- phrase upkeep

bool PolyPhraseSeq::loadPhrase(int p, const void* data, std::int32_t size)
{
    // There are three outcomes. A header alone with count 0 is read and keeps its loop. A null,
    // short or impossible blob becomes an empty 4-beat phrase and still returns true; 40 bytes is
    // less than the 44 of a single event. A blob that declares more events than it carries is
    // refused, and nothing changes.
    PhraseRecord& r = phrases_[p];
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::int32_t declared = -1;
    if (in && size >= PhraseRecord::kHeaderBytes)
        declared = LeReader(in).i32();
    // The blob our own getData writes for an empty phrase (its header alone) keeps its loop.
    const bool emptyHeader = size == PhraseRecord::kHeaderBytes && declared == 0;
    if (!emptyHeader && (size <= 40 || declared < 0 || declared > PhraseRecord::kCapacity)) {
        r.eventCount = 0;
        r.loopEnd = 4.0f;
        r.loopStart = 0.0f;
    } else if (!r.read(in, size)) {
        return false; // fewer events than declared: refused, the phrase stays as it was
    }
    // Stripping comes first: loaded_ then gets the phrase without controller events, and the loop
    // start index is worked out on the events that remain.
    stripControllerEvents(p);
    loaded_[p] = r;
    updateLoopStartIndex(p);
    markEventsChanged();
    if (p == currentPattern())
        markProcessedStale();
    return true;
}

// Takes the text up to its terminator, or the whole buffer if it has none. Text longer than
// kNameChars is refused and the old name stays.
bool PolyPhraseSeq::takePatternName(int p, const void* data, std::int32_t size)
{
    if (!data || size < 0)
        return false;
    // The saved slot is 128 bytes with its terminator inside: the text decides.
    const auto* text = static_cast<const char*>(data);
    const std::size_t n = strnlen(text, static_cast<std::size_t>(size));
    if (n > static_cast<std::size_t>(kNameChars) || (n == static_cast<std::size_t>(size) && size > kNameChars))
        return false;
    std::memcpy(names_[p], text, n);
    // Zeroing the rest of the slot ends the string and leaves nothing of a longer former name, as
    // getData hands out all kNameBytes.
    std::memset(names_[p] + n, 0, kNameBytes - n);
    if (p == currentPattern())
        updatePatternName();
    return true;
}

// ---------------------------------------------------------------- data

void PolyPhraseSeq::postNotice(std::int32_t code) { notifyObservers(5, code, 0.0f); }

// Phrase and name codes are ranges, tested before the switch. For the commands, true means that
// the code is known, not that the data was used: 'patt' with a wrong size or number returns true
// and selects nothing.
bool PolyPhraseSeq::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns)
        return loadPhrase(code - kPhrase1, data, size);
    if (code >= kPhraseName1 && code < kPhraseName1 + kPatterns)
        return takePatternName(code - kPhraseName1, data, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    switch (code) {
    case kRecordCode:
    case 'reco': setRecordMode(bytes && size > 0 && bytes[0] != 0); return true;
    case kPlayCode:
    case 'play':
        requests_.raise(kRequestClearKeys);
        pendingTrigger_ = currentPattern();
        // Set before the report, which reads it: the transport then shows mode 1, or 2 when latch
        // is on.
        hold_ = true;
        reportPlayState();
        return true;
    case kStopCode:
    case 'stop':
        hold_ = false;
        record_ = false;
        reportPlayState();
        stopRequest_ = true;
        return true;
    case 'patt':
        if (!bytes || size != 4)
            return true;
        {
            const int p = LeReader(bytes).i32();
            if (p < 0 || p >= kPatterns)
                return true; // no such pattern: nothing selected
            selected_ = p;
            requests_.raise(kRequestClearKeys);
            pendingTrigger_ = p;
        }
        return true;
    case 'prer':
        if (bytes && size == 1 && bytes[0] != 0)
            requests_.raise(kRequestReset);
        return true;
    case 'imai': importMidi(currentPattern(), data, size); return true;
    case 'nwgr': grooveChanged_ = true; grooveSeen_ = true; return true;
    case 'scal':
        if (bytes && size == 8) {
            LeReader r(bytes);
            const int minor = r.i32() != 0 ? 1 : 0;
            const int root = r.i32In(0, 11);
            // While this flag is up, setParameter schedules no scale report, so a scale that came
            // from outside is not sent back out. It must go down again right after the call.
            scaleEcho_ = true;
            // Root and minor flag become the list step: root 9 with minor gives 9 * 2 + 1 + 1 =
            // 20, am, the reverse of the split in setParameter.
            if (owner)
                owner->parameterChanged(asDSPInterface(), kScale, s_scales.fromStep(root * 2 + 1 + minor));
            scaleEcho_ = false;
        }
        return true;
    case 'keyr':
        keyRangeTop_ = bytes && size >= 4 ? LeReader(bytes).i32() : 127;
        return true;
    case 'N4zz': requests_.raise(kRequestStopAndReset); return true;
    case 'N4pc':
        // Keeps the pointer itself, not a copy, so what it points to must live as long as
        // partSlot_ is used.
        partSlot_ = const_cast<void*>(data);
        return N4MidiPart::setData(code, data, size);
    default: return false;
    }
}

// A position before the loop start counts as one loop later: in a loop from 4 to 8, 3.5 gives 7.5.
// The length is added once at most.
double PolyPhraseSeq::positionInLoop(double p) const
{
    const PhraseRecord& r = phrases_[currentPattern()];
    if (p < r.loopStart)
        p += r.loopEnd - r.loopStart;
    return p;
}

double PolyPhraseSeq::grooveOffset(double t)
{
    return phraseGrooveOffset(grooveMode_.load(), t, clock_.barLength, swingPeriod_.load(), owner);
}

void PolyPhraseSeq::buildGrooveTable()
{
    // Sixteen offsets a quarter beat apart cover four beats, each scaled by the groove depth.
    const double depth = grooveDepth_.load();
    for (int n = 0; n < 16; ++n)
        grooveValues_[n] = static_cast<float>(grooveOffset(0.25 * n) * depth);
}

// Answers often point into members that later calls overwrite: the phrase codes share blob_, and
// the number answers share answerFloat_ and answerInt_. Copy the result before asking again. A
// null answer with size 0 means that the code is unknown or, for 'curp' and 'lpfr', that nothing
// plays.
const void* PolyPhraseSeq::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns) {
        const PhraseRecord& r = phrases_[code - kPhrase1];
        r.write(blob_);
        return answer(blob_, r.blobBytes());
    }
    if (code >= kPhraseName1 && code < kPhraseName1 + kPatterns)
        return answer(names_[code - kPhraseName1], kNameBytes);
    const bool running = isPlaying();
    const PhraseRecord& cur = phrases_[currentPattern()];
    switch (code) {
    case kTransportCode:
    case 'tran': return tran_.answer(size);
    case kPlayBeatsCode:
        answerFloat_ = running ? static_cast<float>(positionInLoop(position_.load())) : -1.0f;
        return answer(&answerFloat_, 4);
    case kLoopFractionCode: {
        answerFloat_ = -1.0f;
        // The span test below keeps an empty loop from dividing by zero; -1 stands for that case
        // and for a stopped sequencer.
        const double span = cur.loopEnd - cur.loopStart;
        if (running && span > 0.0)
            answerFloat_ = static_cast<float>((positionInLoop(position_.load()) - cur.loopStart) / span);
        return answer(&answerFloat_, 4);
    }
    case kSoundingCode:
        answerPair_[0] = answerPair_[1] = -1;
        answerPair_[1] = shownSounding_.load(std::memory_order_relaxed);
        if (answerPair_[1] >= 0)
            answerPair_[0] = lastEvent_.load();
        return answer(answerPair_, 8);
    case kPatternModelCode:
        // Cast to the abstract type before it becomes a void pointer: the receiver must cast back
        // to this same type, as a base's address can differ from the object's. The multi-pattern
        // model is handed out the same way.
        return answer(static_cast<AbstractPatternDataModel*>(patternModel_),
                      static_cast<std::int32_t>(sizeof(PolyPhraseSeqPatternModel)));
    case kMultiModelCode:
        return answer(static_cast<AbstractMultiPatternModel*>(multiModel_),
                      static_cast<std::int32_t>(sizeof(PolyPhraseSeqMultiPatternModel)));
    case kCurrentNameCode: return answer(currentName_, kShortNameBytes);
    case kTransposeNameCode: return answer(transposeName_, kShortNameBytes);
    case kKeyZonesCode: {
        LeWriter w(zoneBytes_);
        for (const KeyZoneEntry& z : zones_) {
            w.i32(z.key);
            w.i32(z.pitchClass);
            w.i32(z.octave);
            w.i32(z.scaleCode);
        }
        return answer(zoneBytes_, static_cast<std::int32_t>(sizeof zoneBytes_));
    }
    case kZoneIndexCode: answerInt_ = transposeZone_.load(); return answer(&answerInt_, 4);
    case kAllPhraseBytesCode: {
        std::int32_t total = 0;
        for (const PhraseRecord& r : phrases_)
            total += r.blobBytes();
        answerInt_ = total;
        return answer(&answerInt_, 4);
    }
    case 'grve':
        if (grooveSeen_.load())
            buildGrooveTable();
        return answer(grooveValues_, 64);
    case 'CADi': {
        static const std::int32_t kValues[5] = {4, 0, 1, 52, 5};
        return answer(kValues, sizeof kValues);
    }
    case 'CADs':
        // The cells are cleared and set afresh from the pitch class bits: bit 1, C#, sets cells 5
        // and 6.
        std::fill(std::begin(cadCells_), std::end(cadCells_), 0);
        for (int pc = 0; pc < 12; ++pc)
            if (shownClasses_.load(std::memory_order_relaxed) & (1u << pc))
                for (int c = kCadCells[pc][0]; c <= kCadCells[pc][1]; ++c)
                    cadCells_[c] = 1;
        return answer(cadCells_, static_cast<std::int32_t>(sizeof cadCells_));
    case 'beat':
        // Adding 4 keeps a position just before zero positive: -0.5 gives beat 3. When stopped,
        // the last beat is repeated.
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
        // Frames left to the loop end: loop end 8, position 6 and 24000 samples a beat give 48000.
        answerInt_ = static_cast<std::int32_t>((cur.loopEnd - positionInLoop(position_.load())) *
                                               clock_.samplesPerClockBeat);
        return answer(&answerInt_, 4);
    case 'patt': answerInt_ = currentPattern(); return answer(&answerInt_, 4);
    default: return answer(nullptr, 0);
    }
}

// ---------------------------------------------------------------- idle and blocks

void PolyPhraseSeq::reportPlayState()
{
    // Latch is tested first, so with both on the mode is 2, not 1; 0 means neither.
    const int mode = latch_.load() ? 2 : (hold_.load() ? 1 : 0);
    tran_.update(isPlaying(), record_.load() ? 1 : 0, mode);
}

void PolyPhraseSeq::idle()
{
    // Each flag is cleared before its notice goes out, so a change made meanwhile raises it again
    // for the next call and is not lost.
    if (eventsChanged_.exchange(false))
        notifyEventsChanged();
    if (patternSetChanged_.exchange(false))
        multiModel_->notifySelectionChanged();
    if (scaleReport_.exchange(false)) {
        // Modes 1 and 2 go out as 0 for major and 1 for minor; with the scale off, both numbers
        // are -1.
        const int mode = scaleMode_.load();
        reportScale(*this, mode > 0 ? mode - 1 : -1, mode > 0 ? scaleRoot_.load() : -1);
    }
    postReports();
    tran_.post(*this);
    static const std::int32_t kNoticeCodes[2] = {kCurrentNameCode, kTransposeNameCode};
    notices_.post(*this, kNoticeCodes, 2);
    zqDSP::idle();
}

} // namespace N4
} // namespace Zel
