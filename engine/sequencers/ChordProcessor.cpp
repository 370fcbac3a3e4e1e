// The chord processor's parameters, pattern store, construction and data codes.
#include "engine/sequencers/ChordProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/sequencers/ChordModels.h"
#include "engine/sequencers/SequencerKit.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

namespace {

using CP = ChordProcessor;

// Turns parameter rows, pattern blobs and data codes into the chord processor's state and answers
// queries about it. setParameter stores a row's value and then derives the atomic settings from
// it; prepare replays the rows through the same path so both agree. setData edits the pattern
// store in place or raises bits in requests_, while news for the editor collects in notices_ until
// idle hands it to the models and observers. getData answers with pointers into member buffers
// that later calls overwrite. The pattern helpers expect events in time order, which sortByTime
// restores.
zqParameterTypeOnOff s_onOff;
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeExp s_chordTime(nullptr, "s", 0.01f, 1.0f);
// In these lists the position of an entry is the step that setParameter computes with, so
// reordering or inserting entries changes what stored values mean.
zqParameterTypeString s_speeds("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
zqParameterTypeString s_syncs("Bar|Beat|1/16|Off");
zqParameterTypeString s_chordModes("Detect|Create|Detect/Correct");
zqParameterTypeString s_scales("Major|Minor");
zqParameterTypeString s_roots("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
zqParameterTypeString s_adds("Never|Few|Some|Many");
zqParameterTypeString s_layouts("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
zqParameterTypeString s_transposes("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
zqParameterTypeString s_modes("Manual|Arpeggio");
zqParameterTypeString s_grooves("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
zqParameterTypeString s_humanizeModes("Velocity|Timing|Velo+Time");
zqParameterTypeString s_corrects("Kept|Choked|Retuned");
zqParameterTypeString s_bassLimits("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
zqParameterTypeString s_grids("1/32|1/16T|1/16|1/8T|1/8");

// Phrase rows have no type, so setParameter stores their value and stops there. The row number
// follows from n: 1 gives 22 and 12 gives 33, the same numbers setData and getData use for the
// pattern blobs.
#define PATTERN_ROW(n) {CP::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0, nullptr}

// Row order must match the Param enum, because setParameter indexes this table directly with the
// parameter number.
const zqParameterInfo s_params[CP::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Active", 0, 1.0f, "Modul Active", &s_onOff, nullptr, 3, nullptr},
    {1, "Latch", 0, 0.0f, "Latch", &s_onOff, nullptr, 2, nullptr},
    {2, "Speed", 0, 0.5f, "Speed", &s_speeds, nullptr, 2, nullptr},
    {3, "Sync", 0, 0.0f, "Sync Mode", &s_syncs, nullptr, 2, nullptr},
    {4, "ChordMode", 0, 0.0f, "Chord Definition Mode", &s_chordModes, nullptr, 0, nullptr},
    {5, "Scale", 0, 1.0f, "Scale Type", &s_scales, nullptr, 2, nullptr},
    {6, "Root", 0, 0.0f, "Root Note", &s_roots, nullptr, 2, nullptr},
    {7, "Add76", 0, 0.0f, "Add 7th or 6th", &s_adds, nullptr, 2, nullptr},
    {8, "Add9", 0, 0.0f, "Add 9th", &s_adds, nullptr, 2, nullptr},
    {9, "ChordLayout", 0, 0.0f, "Chord Layout", &s_layouts, nullptr, 2, nullptr},
    {10, "Transpose", 0, 0.21f, "Transpose", &s_transposes, nullptr, 2, nullptr},
    {11, "Mode", 0, 1.0f, "Playing Mode", &s_modes, nullptr, 2, nullptr},
    {12, "ChordTime", 0, 0.0f, "Chord Time", &s_chordTime, nullptr, 0, nullptr},
    {13, "GrooveMode", 0, 0.0f, "Groove Mode", &s_grooves, nullptr, 2, nullptr},
    {14, "GrooveDepth", 0, 1.0f, "Groove", &s_percent, nullptr, 0, nullptr},
    {15, "HumanizeDepth", 0, 0.3f, "Humanize Depth", &s_percent, nullptr, 0, nullptr},
    {16, "HumanizeMode", 0, 0.0f, "Humanize Mode", &s_humanizeModes, nullptr, 2, nullptr},
    {17, "CorrectMode", 0, 0.5f, "Keep/Choke/Retune wrong held Notes", &s_corrects, nullptr, 2, nullptr},
    {18, "BassLimit", 0, 0.4f, "Lowest Bass Key", &s_bassLimits, nullptr, 2, nullptr},
    {19, "AutoInversion", 0, 1.0f, "Automatic Inversion", &s_onOff, nullptr, 2, nullptr},
    {20, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    {21, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
    PATTERN_ROW(1), PATTERN_ROW(2), PATTERN_ROW(3), PATTERN_ROW(4), PATTERN_ROW(5), PATTERN_ROW(6),
    PATTERN_ROW(7), PATTERN_ROW(8), PATTERN_ROW(9), PATTERN_ROW(10), PATTERN_ROW(11), PATTERN_ROW(12),
    {34, "RandDepth", 0, 0.5f, "T.O.R.A.N. Depth", &s_percent, nullptr, 3, nullptr},
    {35, "RandParamReorder", 0, 1.0f, "T.O.R.A.N. Phrase", &s_onOff, nullptr, 3, nullptr},
    {36, "RandParamVelo", 0, 1.0f, "T.O.R.A.N. Level", &s_onOff, nullptr, 3, nullptr},
    {37, "RandParamType", 0, 0.0f, "T.O.R.A.N. Chord-Type", &s_onOff, nullptr, 3, nullptr},
    {38, "Grid", 0, 0.6f, "Edit Grid", &s_grids, nullptr, 3, nullptr},
};
#undef PATTERN_ROW

} // namespace

// ---------------------------------------------------------------- records

void ChordPattern::write(std::uint8_t* out) const
{
    // Layout: count, loopStart and loopEnd at 4 bytes each, then 12 bytes per event. The caller's
    // buffer must hold 12 + 12 * count bytes; kBytes covers a full pattern.
    LeWriter w(out);
    const int n = std::clamp(static_cast<int>(count), 0, kCapacity);
    w.i32(n);
    w.f32(loopStart);
    w.f32(loopEnd);
    std::uint8_t* p = w.at();
    for (int i = 0; i < n; ++i) {
        const ChordPatternEvent& e = events[i];
        p[0] = e.status;
        p[1] = e.key;
        p[2] = e.velocity;
        p[3] = e.strum;
        LeWriter f(p + 4);
        f.f32(e.time);
        f.i32(e.flags);
        p += 12;
    }
}

void ChordPattern::read(const std::uint8_t* in, std::int32_t length)
{
    // A null pointer or a short blob becomes -1, so it shares the clear path with a bad count. The
    // 12-byte blob of an empty pattern also goes this way and comes back with the default loop of
    // 0 to 4.
    const std::int32_t declared = in && length > 20 ? LeReader(in).i32() : -1;
    if (declared < 0 || declared > kCapacity) {
        clear();
        return;
    }
    // Skips the count, which was already read for the check above.
    LeReader r(in + 4);
    loopStart = r.f32();
    loopEnd = r.f32();
    // Only the events the blob wholly holds are taken.
    count = std::min(declared, (length - kHeaderBytes) / 12);
    const std::uint8_t* p = in + kHeaderBytes;
    // With 10 events declared in a 60-byte blob, count is (60 - 12) / 12 = 4, so the loop stays
    // inside the data.
    for (int i = 0; i < count; ++i, p += 12) {
        ChordPatternEvent& e = events[i];
        e.status = p[0];
        e.key = p[1];
        e.velocity = p[2];
        e.strum = p[3];
        LeReader f(p + 4);
        e.time = f.f32();
        e.flags = f.i32();
    }
}

// Only the first playable event at or after loopStart is considered, so events must be in time
// order. It also has to start more than 0.05 beats before loopEnd: with a loop end of 4, one at
// 3.97 gives -1.
int ChordPattern::firstPlayable(const ChordPattern& p)
{
    for (int i = 0; i < p.count; ++i)
        if (p.isPlayable(i) && p.events[i].time >= p.loopStart)
            return p.events[i].time < p.loopEnd - 0.05f ? i : -1;
    return -1;
}

// Pairs a note with the first later 0x80 event of the same key, which relies on time order. The
// answer is -1 for an index outside the pattern or a note that is never closed.
int ChordPattern::findNoteOff(const ChordPattern& p, int index)
{
    if (index < 0 || index >= p.count)
        return -1;
    for (int j = index + 1; j < p.count; ++j)
        if (p.events[j].status == 0x80 && p.events[j].key == p.events[index].key)
            return j;
    return -1;
}

// Events with equal times are not exchanged directly, but a third event can still reverse them.
// For times 2, 2, 1 the first and last swap, so the first event ends up behind its equal and a
// tracked index of 0 becomes 2.
int ChordPattern::sortByTime(ChordPattern& p, int tracked)
{
    int i = 0;
    while (i < p.count) {
        int j = i + 1;
        while (j < p.count) {
            if (p.events[j].time < p.events[i].time) {
                std::swap(p.events[i], p.events[j]);
                if (tracked == i)
                    tracked = j;
                else if (tracked == j)
                    tracked = i;
                // Stepping back loses nothing: entries before i are already no later than those
                // behind them, so the rest of this scan makes no swap and the outer loop returns
                // to i with a fresh j.
                if (i > 0)
                    --i;
            } else {
                ++j;
            }
        }
        ++i;
    }
    return tracked;
}

// Keeps the list ascending and free of duplicates. A repeated note leaves the first velocity in
// place, and once ten notes are stored a further one is dropped even if it is lower.
void ChordNoteList::add(int n, int v)
{
    if (count >= 10)
        return;
    int at = 0;
    for (; at < count; ++at) {
        if (note[at] == n)
            return;
        if (note[at] > n)
            break;
    }
    // Shifts from the top down so no entry is overwritten before it has moved. Adding 64 to 60, 67
    // moves 67 to slot 2 and frees slot 1.
    for (int k = count; k > at; --k) {
        note[k] = note[k - 1];
        velocity[k] = velocity[k - 1];
    }
    note[at] = n;
    velocity[at] = v;
    ++count;
}

// ---------------------------------------------------------------- construction

ChordProcessor::ChordProcessor(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4MidiPartArp(parent, streamInfo)
{
    writer_ = new MidiFileWriter(kExportBytes);
    // The models and the randomizer must exist before any parameter is set, since setParameter
    // dereferences patternModel_ and randomizer_ for the randomize rows.
    patternModel_ = new ChordSeqPatternModel(*this);
    patternModel_->notifyEventsChanged();
    multiModel_ = new ChordSeqMultiPatternModel(*this);
    multiModel_->notifySelectionChanged();
    multiModel_->notifyContentChanged();
    randomizer_ = new ChordSeqRandomize();
    for (int p = 0; p < kPatterns; ++p) {
        patterns_[p].clear();
        loaded_[p].clear();
    }
    clipboard_.clear();
    gestureCopy_.clear();
    // These arrays have no initializer in the class. -1 marks an empty entry, because 0 is a valid
    // note number.
    for (int& r : reference_)
        r = -1;
    for (int& s : sounding_)
        s = -1;
    for (auto& k : keyNotes_)
        for (int& n : k)
            n = -1;
    std::snprintf(chordName_, sizeof chordName_, "C");
    setPatternName(0);
    setParameterTable(s_params, kPublished, kParamCount);
}

ChordProcessor::~ChordProcessor()
{
    // Deletion goes through a base class, so EditStateBufferingDataModel needs a virtual
    // destructor.
    delete static_cast<EditStateBufferingDataModel*>(patternModel_);
    delete multiModel_;
    delete randomizer_;
    delete writer_;
}

// Answers nullptr when the processor's own storage cannot be allocated, so callers have to check
// the result.
zqDSP* ChordProcessor::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new (std::nothrow) ChordProcessor(parent, streamInfo);
}

const zqParameterInfo* ChordProcessor::parameterTable() { return s_params; }

// Pattern indexes start at 0 and shown names at 1. The longest name, "Pattern 12", fits the 16
// bytes that getData reports.
void ChordProcessor::setPatternName(int p) { std::snprintf(patternName_, sizeof patternName_, "Pattern %d", p + 1); }

// ---------------------------------------------------------------- parameters

bool ChordProcessor::prepare(zqStreamInfo* info)
{
    zqDSP::prepare(info);
    // Replays the stored values so that the derived settings match them, whatever was set before.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, values[i]);
    if (info) {
        sampleRate_ = info->sampleRate > 0.0f ? info->sampleRate : 44100.0;
        takeTiming();
    }
    // Must follow the replay, which can itself raise a request, for example the stop when Latch is
    // off and no key is held.
    requests_.exchange(0);
    stop();
    activeSwitch_.settle(active_.load());
    return true;
}

void ChordProcessor::takeTiming()
{
    // The negated tests also reject NaN. Without a usable tempo the previous timing stays; the
    // initial values give 22050 frames per beat, which is 120 BPM at 44100 Hz.
    if (!streamInfo || !(streamInfo->tempo > 0.0) || !(streamInfo->beatsPerSample > 0.0))
        return;
    barLength_ = foldBarLength(streamInfo->barLength);
    framesPerBeat_ = streamInfo->samplesPerBeat;
    beatsPerFrame_ = streamInfo->beatsPerSample;
}

void ChordProcessor::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The value is stored before the switch because some cases read it back with getParameter,
    // together with a partner row.
    zqDSP::setParameter(index, value);
    const zqParameterType* type = s_params[index].type;
    if (!type)
        return; // data rows keep the value only
    const int step = type->toStep(value);
    const float v = zqParameterType::sanitize(value);
    // Flags a rebuild for settings that shape the chord, but only while a pattern is running in
    // Arpeggio mode.
    auto rebuildWhileRunning = [this] {
        if (isRunning() && arpeggio_.load())
            rebuild_ = true;
    };
    switch (index) {
    case kActive: active_ = zqParameterType::isOn(value); break;
    case kLatch:
        latch_ = zqParameterType::isOn(value);
        // With no key held, only Latch was keeping playback going, so switching it off has to
        // request the stop.
        if (!latch_ && isRunning() && held_.count == 0)
            requests_.fetch_or(kRequestStop);
        updatePlayMode();
        break;
    case kSpeed: {
        const double f = noteSpeedFactor(step);
        // exchange returns the old factor, so a repeated identical setting does not count as a
        // speed change.
        if (speed_.exchange(f) != f && isRunning())
            speedChange_ = true;
        break;
    }
    case kSync: sync_ = std::clamp(step, 0, 3); break;
    case kChordMode:
        // Detect is the state in which both flags are false.
        create_ = step == 1;
        detectCorrect_ = step == 2;
        rebuildWhileRunning();
        break;
    case kScale:
    case kRoot:
        if (index == kScale)
            scale_ = std::clamp(step, 0, 1);
        else
            root_ = std::clamp(step, 0, 11);
        rebuildWhileRunning();
        // The notice is raised only in the modes that use the scale, and not while setData 'scal'
        // is applying a scale it was sent.
        if ((create_ || detectCorrect_) && !scaleEcho_)
            flagNotice(kNoticeScale); // told to the engine instance by idle
        break;
    case kAdd76:
    case kAdd9: {
        // Either row can change, so both are read. The two 0 to 3 choices pack into 0 to 15: Some
        // (2) with Few (1) gives 2 * 4 + 1 = 9.
        const int a = s_adds.toStep(getParameter(kAdd76)), b = s_adds.toStep(getParameter(kAdd9));
        addSelector_ = std::clamp(a, 0, 3) * 4 + std::clamp(b, 0, 3);
        rebuildWhileRunning();
        break;
    }
    case kChordLayout: layout_ = std::clamp(step, 0, 7); rebuildWhileRunning(); break;
    // The result is always positive: "-1 Oct." gives 12, "0 Oct." gives 24 and "3 Oct." gives 60.
    case kTranspose: transposition_ = (std::clamp(step, 0, 4) + 1) * 12; rebuildWhileRunning(); break;
    case kMode: arpeggio_ = step == 1; break;
    // Exponential curve in seconds, one fifth of the displayed 0.01 to 1 s: v = 0 gives 0.002, 0.5
    // gives 0.02 and 1 gives 0.2.
    case kChordTime: strumTime_ = 0.01 * std::pow(100.0, static_cast<double>(v)) * 0.2; break;
    case kGrooveMode: {
        // Swing unit in beats, one entry per groove mode: 1/32 is 0.125 and 1/4 is 1. Modes that
        // do not swing on a note grid get 0.
        static const double units[8] = {0.0, 0.125, 0.25, 0.5, 1.0, 0.0, 0.0, 0.0};
        grooveMode_ = std::clamp(step, 0, 7);
        swingUnit_ = units[std::clamp(step, 0, 7)];
        break;
    }
    case kGrooveDepth: grooveDepth_ = v; break;
    case kHumanizeDepth:
    case kHumanizeMode: {
        const float d = zqParameterType::sanitize(getParameter(kHumanizeDepth));
        const int mode = s_humanizeModes.toStep(getParameter(kHumanizeMode));
        // Velocity depth follows d to the power 1.5, so low settings act gently: 0.25 becomes
        // 0.125. Timing depth stays linear. Each single mode zeroes the other's depth, and
        // Velo+Time keeps both.
        veloHumanize_ = mode == 1 ? 0.0f : d * std::sqrt(d);
        timeHumanize_ = mode == 0 ? 0.0f : d;
        break;
    }
    case kCorrectMode: heldHandling_ = std::clamp(step, 0, 2); applyChordDelay(); break;
    // Counts semitones up from C1 = 24, so F1 (step 5) gives 29 and C2 gives 36.
    case kBassLimit: bassLimit_ = 24 + std::clamp(step, 0, 12); rebuildWhileRunning(); break;
    case kAutoInversion: autoInversion_ = zqParameterType::isOn(value); rebuildWhileRunning(); break;
    case kRandDepth:
        randomizer_->depth = v;
        // The step grows in three stages with depth; a depth of 0.5 lies in the middle one and
        // gives 0.5.
        randomizer_->step = v < 0.33f ? 0.1f : (v < 0.66f ? 0.5f : 1.0f);
        break;
    case kRandParamReorder:
    case kRandParamVelo:
    case kRandParamType:
        // The three rows must stay consecutive and in this order, as their distance from the first
        // one picks the category.
        randomizer_->categoryOn[index - kRandParamReorder] = zqParameterType::isOn(value);
        patternModel_->resetRandomizeBase();
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- data

void ChordProcessor::requestResync()
{
    if (isRunning())
        requests_.fetch_or(kRequestResync);
}

void ChordProcessor::selectPattern(int index)
{
    // Stores the choice as the audition key, clamped to 0 to 11; current_ is not touched here.
    auditionKey_ = clampPattern(index);
    if (audition_)
        skipHeld_ = true;
}

void ChordProcessor::applyPendingSelection()
{
    if (!audition_)
        pendingRelease_ = lastAuditionKey_.load();
}

void ChordProcessor::adoptValue(std::int32_t index, float value)
{
    // Reported to the patch, which sets the part's parameter; a parent that only takes
    // note of the report leaves the setting to the part itself.
    if (owner)
        owner->parameterChanged(asDSPInterface(), index, value);
    if (getParameter(index) != value)
        setParameter(index, value);
}

// The result tells whether the code was handled, not whether its data was good: a malformed
// pattern blob empties the pattern and still answers true. Unknown codes and a 64-byte block that
// is too short answer false.
bool ChordProcessor::setData(std::int32_t code, const void* data, std::int32_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns) {
        const int p = code - kPhrase1;
        patterns_[p].read(bytes, size);
        // Only the pattern being played needs a resync; edits to the others take effect when they
        // are selected.
        if (p == currentPattern())
            requestResync();
        // Copies the pattern after parsing, so loaded_ holds the events actually accepted rather
        // than the raw blob.
        loaded_[p] = patterns_[p];
        flagNotice(kNoticeEvents);
        return true;
    }
    switch (code) {
    case kBlock64Code:
        if (!bytes || size < 64)
            return false;
        std::memcpy(block64_, bytes, 64);
        return true;
    case kImportCode: importMidiBytes(currentPattern(), data, size); return true;
    case kPlayCode:
    case 'play':
        requests_.fetch_or(kRequestClearKeys);
        // The key is set before audition_ so that a thread seeing the audition on also finds its
        // pattern.
        auditionKey_ = currentPattern();
        audition_ = true;
        skipHeld_ = true;
        updatePlayMode();
        return true;
    case kStopCode:
    case 'stop':
        // Audition ends before the stop is requested, so the block that carries out the stop no
        // longer sees it on.
        audition_ = false;
        requests_.fetch_or(kRequestStop);
        updatePlayMode();
        return true;
    case 'prer':
        if (bytes && size == 1 && bytes[0] != 0)
            requests_.fetch_or(kRequestPreroll);
        return true;
    case 'scal':
        if (bytes && size == 8 && owner) {
            LeReader r(bytes);
            const int scale = std::clamp(static_cast<int>(r.i32()), 0, 1);
            // Wraps any integer into 0 to 11, negatives included: -1 gives 11 and 14 gives 2.
            const int root = ((r.i32() % 12) + 12) % 12;
            // The guard spans all three calls. Without it setParameter would raise kNoticeScale
            // and idle would report the received scale straight back.
            scaleEcho_ = true;
            adoptValue(kChordMode, 0.5f);
            adoptValue(kScale, s_scales.fromStep(scale));
            adoptValue(kRoot, s_roots.fromStep(root));
            scaleEcho_ = false;
        }
        return true;
    case 'N4zz': requests_.fetch_or(kRequestStop); return true;
    case 'N4pc': return N4MidiPart::setData(code, data, size);
    default: return false;
    }
}

const void* ChordProcessor::getData(std::int32_t code, std::int32_t* size)
{
    // The caller may pass no size pointer, and a null answer is reported with size 0.
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = p ? n : 0;
        return p;
    };
    if (code >= kPhrase1 && code < kPhrase1 + kPatterns) {
        const ChordPattern& r = patterns_[code - kPhrase1];
        // All twelve patterns share blob_, so an answer holds only until the next pattern is asked
        // for.
        r.write(blob_);
        return answer(blob_, r.blobBytes());
    }
    const bool running = isRunning();
    const ChordPattern& cur = patterns_[currentPattern()];
    const double F = speed_.load();
    // Moves a position before the loop start forward by one loop length: in a loop from 2 to 6,
    // position 1 becomes 5.
    auto wrapped = [&](double x) {
        if (x < cur.loopStart)
            x += cur.loopEnd - cur.loopStart;
        return x;
    };
    switch (code) {
    case kChordNameCode: return answer(chordName_, 16);
    case kSpreadCode:
        std::snprintf(spreadText_, sizeof spreadText_, "%d ms",
                      static_cast<int>(lastSpread_.load() / sampleRate_ * 1000.0));
        return answer(spreadText_, 64);
    case kTransportCode:
    case 'tran':
        // Seven integers, of which only slots 1 and 3 carry state; -1 fills the rest.
        answerInts_[0] = -1;
        answerInts_[1] = tranRunning_.load();
        answerInts_[2] = -1;
        answerInts_[3] = playMode_.load();
        answerInts_[4] = answerInts_[5] = answerInts_[6] = -1;
        return answer(answerInts_, 28);
    case kPositionCode:
        // A stopped processor gives no answer at all, which callers can tell apart from position
        // 0.
        if (!running)
            return answer(nullptr, 0);
        answerFloat_ = static_cast<float>(position_.load());
        return answer(&answerFloat_, 4);
    case kPatternModelCode:
        // The pointer travels as void*, so the receiver must cast it back to exactly this base
        // type; another base may sit at a different address.
        return answer(static_cast<AbstractPatternDataModel*>(patternModel_),
                      static_cast<std::int32_t>(sizeof(ChordSeqPatternModel)));
    case kMultiModelCode:
        return answer(static_cast<AbstractMultiPatternModel*>(multiModel_),
                      static_cast<std::int32_t>(sizeof(ChordSeqMultiPatternModel)));
    case kPatternNameCode: return answer(patternName_, 16);
    case 'CADi': {
        static const std::int32_t kValues[5] = {0, 1, 2, 1, 4};
        return answer(kValues, 20);
    }
    case 'CADs':
        // Shifted by one so that 0 can mean no chord while stopped.
        answerInts_[0] = running ? chordRoot_ + 1 : 0;
        answerInts_[1] = running ? chordType_ + 1 : 0;
        return answer(answerInts_, 8);
    case 'curp': {
        if (!running && !started_)
            return answer(nullptr, 0);
        // Once started_ is set the position comes from syncedPosition, even before running_ is.
        // The answer counts from the loop start: position 5 in a loop from 2 gives 3.
        const double x = started_ ? syncedPosition(true) : position_.load();
        answerFloat_ = static_cast<float>(wrapped(x) - cur.loopStart);
        return answer(&answerFloat_, 4);
    }
    case 'lpfr':
        if (!running)
            return answer(nullptr, 0);
        // Frames left until the loop ends: one beat before the end at 22050 frames per beat gives
        // 22050.
        answerInt_ = static_cast<std::int32_t>((cur.loopEnd - wrapped(position_.load())) * framesPerBeat_);
        return answer(&answerInt_, 4);
    case 'patt': answerInt_ = currentPattern(); return answer(&answerInt_, 4);
    default:
        (void)F;
        return answer(nullptr, 0);
    }
}

// ---------------------------------------------------------------- idle

void ChordProcessor::idle()
{
    reports_.post(*this);
    // Takes and clears all bits in one step, so a notice raised meanwhile waits for the next idle
    // instead of being lost. Repeats of one notice between two calls merge into one.
    const std::uint32_t n = notices_.exchange(0);
    if (n & kNoticeScale)
        reportScale(*this, scale_.load(), root_.load());
    if (n & kNoticeChordName)
        notifyObservers(5, kChordNameCode, 0.0f);
    if (n & kNoticePatternName)
        notifyObservers(5, kPatternNameCode, 0.0f);
    if (n & kNoticeTran)
        notifyObservers(5, 'tran', 0.0f);
    if (n & kNoticeEvents)
        patternModel_->notifyEventsChanged();
    if (n & kNoticePlayState)
        patternModel_->notifyPlayStateChanged();
    if (n & kNoticeSelection)
        multiModel_->notifySelectionChanged();
    zqDSP::idle();
}

// A null list is allowed and yields just the number, still limited by capacity.
int ChordProcessor::soundingOrdinals(int* list, int capacity) const
{
    const int n = std::min(soundingCount_.load(), capacity);
    for (int i = 0; list && i < n; ++i)
        list[i] = soundingList_[i];
    return n;
}

} // namespace N4
} // namespace Zel
