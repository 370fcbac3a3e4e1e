/*
 * Plays one loaded sample as an instrument: normalised settings become the plain numbers that
 * voices read, MIDI events start, retune and release those voices, and process() lets them render
 * into the outputs. prepare() must run before process(), because it sizes the scratch buffers and
 * works out the values that depend on the sample rate. load() finishes a new sample before
 * swapping it into sample_ atomically; the old one goes to handOver_, process() finds out when no
 * voice reads it, and idle() passes it on. Slow work, such as the analyses a mode change needs, is
 * only flagged in setParameter() and done in idle().
 */
#include "engine/modules/instruments/players/Stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/N4Content.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/N4Patch.h"
#include "engine/core/RelaxedAccess.h"
#include "engine/modules/instruments/players/PlayerEnvelopes.h"
#include "engine/modules/instruments/players/PlayerFilter.h"
#include "engine/modules/instruments/players/StretcherVoice.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeInt s_pitch("%+d", "semi", -24, 48, 12);
const zqParameterTypeFloat s_fine("%+.0f", "cent", -100.0f, 100.0f);
const zqParameterTypeInt s_bendRange("%d", "semi", 0, 12);
const zqParameterTypeInt s_polyphony("%d", "voices", 1, 15);
const zqParameterTypeString s_mode("Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed");
const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeFloat s_speed("%.1f", "%", 0.0f, 200.0f);
const zqParameterTypeSquared s_window("%.2f", "ms", 1.0f, 97.0f);
const zqParameterTypeFloat s_formant("%+.2f", nullptr, -12.0f, 12.0f);
const zqParameterTypeString s_filterMode("LP|BP|HP|EQ");
const zqParameterTypeExp s_cutoff("%.0f", "Hz", 20.0f, 40000.0f);
const N4EnvelopeTime s_attackTime("%.2f", "s", 0.0f, 100.0f);
const N4EnvelopeTime s_decayTime("%.2f", "s", 0.0f, 30.0f);
const zqParameterTypeSquared s_hold("%.1f", "ms", 0.0f, 500.0f);
const zqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeString s_keyPan("0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd");
const zqParameterTypeString s_playMode("One-Shot|Looped");
const zqParameterTypeString s_userMode("Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler");
const zqParameterTypeFloat s_tempo("%.2f", "bpm", 0.0f, 1000.0f);

constexpr std::int32_t kST = kParameterStepped;
constexpr std::int32_t kLocked = kParameterNotAutomatable | kParameterStepped;

#define ROW(i, key, def, label, type, flags) {i, key, 0, def, label, type, nullptr, flags, nullptr}
// Data rows carry no type pointer. The constructor tests that pointer to leave them out when it
// applies the defaults.
#define DATA(i, key, kind) {i, key, kind, 0.0f, nullptr, nullptr, nullptr, kParameterNotAutomatable, nullptr}

// Row order must match enum Param, as the constructor uses the position in this table as the
// parameter index. The first kPublished rows are also the ones prepare() applies again, so a row
// that depends on the sample rate has to stand among them.
const zqParameterInfo kTable[Stretcher::kParameterCount] = {
    ROW(0, "Pitch", 0.5f, "Pitch", &s_pitch, kST),
    ROW(1, "Fine", 0.5f, "Fine", &s_fine, 0),
    ROW(2, "BendRange", 1.0f, "Pitch Bend Range", &s_bendRange, kST),
    ROW(3, "Polyphony", 0.0f, "Polyphony", &s_polyphony, kST),
    ROW(4, "Mode", 0.0f, "Mode", &s_mode, kST),
    ROW(5, "TempoSync", 1.0f, "Tempo Sync", &s_onOff, kST),
    ROW(6, "SelfSync", 0.0f, "Self Sync", &s_onOff, kST),
    ROW(7, "GrooveDepth", 1.0f, "Groove Depth", &s_percent, 0),
    ROW(8, "Speed", 0.5f, "Speed", &s_speed, 0),
    ROW(9, "Window", 0.67f, "Grain Size", &s_window, 0),
    ROW(10, "Transients", 0.75f, "Keep Transients", &s_percent, 0),
    ROW(11, "Random", 0.0f, "Random", &s_percent, 0),
    ROW(12, "Formant", 0.5f, "Formant", &s_formant, 0),
    ROW(13, "KeyFormant", 1.0f, "Formant Keyscale", &s_biPercent, 0),
    ROW(14, "Start", 0.0f, "Start", &s_percent, 0),
    ROW(15, "FiltOn", 1.0f, "Filter", &s_onOff, kST),
    ROW(16, "FiltMode", 0.0f, "Filter Mode", &s_filterMode, kST),
    ROW(17, "Cutoff", 1.0f, "Cutoff", &s_cutoff, 0),
    ROW(18, "Reso", 0.1f, "Resonance", &s_percent, 0),
    ROW(19, "FiltAttack", 0.0f, "Filter Attack", &s_attackTime, 0),
    ROW(20, "FiltHold", 0.0f, "Filter Hold", &s_hold, 0),
    ROW(21, "FiltDecay", 0.5f, "Filter Decay", &s_decayTime, 0),
    ROW(22, "FiltSustain", 0.0f, "Filter Sustain", &s_percent, 0),
    ROW(23, "FiltRelease", 0.5f, "Filter Release", &s_decayTime, 0),
    ROW(24, "FiltEnvDepth", 0.5f, "Filter Env Depth", &s_biPercent, 0),
    ROW(25, "FiltEnvVel", 0.0f, "Filter Env Vel Sens", &s_percent, 0),
    ROW(26, "FiltKey", 1.0f, "Filter Keytrack", &s_percent, 0),
    ROW(27, "Attack", 0.0f, "Attack", &s_attackTime, 0),
    ROW(28, "Hold", 0.0f, "Hold", &s_hold, 0),
    ROW(29, "Decay", 0.5f, "Decay", &s_decayTime, 0),
    ROW(30, "Sustain", 1.0f, "Sustain", &s_percent, 0),
    ROW(31, "Release", 0.1f, "Release", &s_decayTime, 0),
    ROW(32, "Level", 0.5f, "Level", &s_level, 0),
    ROW(33, "VelSens", 0.5f, "Vel Sens", &s_percent, 0),
    ROW(34, "KeyPan", 0.0f, "Key Pan", &s_keyPan, kST),
    ROW(35, "Test", 0.0f, "Test", &s_percent, 0),
    DATA(36, "ContentInfo", kParameterKindText),
    DATA(37, "Content", kParameterKindText),
    DATA(38, "ViewData", 0),
    DATA(39, "LevelCurve", 0),
    DATA(40, "PanCurve", 0),
    ROW(41, "LoopMode", 0.0f, "Play Mode", &s_playMode, kST),
    ROW(42, "UserMode", 0.2f, "Mode", &s_userMode, kLocked),
    ROW(43, "Tempo", 0.12f, "Tempo", &s_tempo, kLocked),
};

#undef ROW
#undef DATA

constexpr float kLn2 = 0.69314718f;

// Whole steps a..b of a normalised value.
int steps(float x, int a, int b)
{
    // Rounds to the nearest step: steps(0.75, -24, 24) has n = 48, 36.5 is cut to 36 and the
    // answer is 12. Values below 0 give a, values above 1 give b.
    const int n = b - a;
    return a + std::min(n, static_cast<int>(n * std::max(0.0f, x) + 0.5f));
}

// The envelopes' time curve reaches 100 s; decay and release rows reach 30 s. The
// setting handed to the envelope is the one whose time is 0.3 of the row's.
float thirtySecondTime(float x)
{
    // Bisection, which needs envelopeTimeSeconds to rise with its argument. The wanted time is
    // shorter than the time of x itself, so the answer lies between 0 and x, and 24 halvings
    // shrink that span to x / 2^24. An x of 0 gives 0.
    const float want = 0.3f * envelopeTimeSeconds(x);
    float lo = 0.0f, hi = std::max(0.0f, std::min(1.0f, x));
    for (int i = 0; i < 24; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (envelopeTimeSeconds(mid) < want)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5f * (lo + hi);
}

void swapDouble(unsigned char* b)
{
    // Works in place on exactly eight bytes; setData() uses it for view blocks stored in the other
    // byte order.
    std::reverse(b, b + 8);
}

} // namespace

zqDSP* Stretcher::create(zqDSP* parent, zqStreamInfo* info)
{
    return new Stretcher(parent, info);
}

std::size_t Stretcher::voiceBytes()
{
    // Stretcher.h only forward-declares StretcherVoice, so its size has to be taken here, where
    // the full type is included.
    return sizeof(StretcherVoice);
}

Stretcher::Stretcher(zqDSP* parent, zqStreamInfo* info) : zqDSP(parent, info)
{
    // Each player's random pan starts elsewhere: its address and a count of the players made.
    static std::atomic<std::uint32_t> made{0};
    // The count changes the seed even when a new player lands on the address of a deleted one.
    // Adding 1 keeps the first player's factor from being zero, which would leave the address
    // alone as its seed.
    panRandom_.state = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4) ^
                       (made.fetch_add(1, std::memory_order_relaxed) + 1u) * 2654435761u;
    setParameterTable(kTable, kPublished, kParameterCount);
    levelCurve.setBlockClock(&blockClock_);
    panCurve.setBlockClock(&blockClock_);
    std::int32_t size = 0;
    // The answer itself is taken as the patch pointer, not as a place that holds one, and only if
    // its reported size is 8. Without it patch_ stays null and the sample code below works with a
    // null cache.
    const void* p = parent ? parent->getData('N4pp', &size) : nullptr;
    if (p && size == 8) {
        patch_ = static_cast<N4Patch*>(const_cast<void*>(p));
        init(patch_);
    }
    // the defaults, without reporting the user mode's grain size to a parent that is
    // still building this part
    building_ = true;
    // Some rows read a neighbour that has no default yet, such as Pitch reading Fine or FiltMode
    // reading Reso. This settles itself, because the neighbour's own turn runs the same
    // calculation again.
    for (int i = 0; i < kParameterCount; ++i)
        if (kTable[i].type)
            setParameter(i, kTable[i].defaultValue);
    building_ = false;
}

Stretcher::~Stretcher()
{
    // Voices go first because they read the sample. drain() comes last so that it also covers the
    // sample retired just before it.
    freeAllVoices();
    retireSample(sample_.exchange(nullptr));
    handOver_.drain(patch_ ? patch_->getContentCache() : nullptr);
    std::free(missingPath_);
    std::free(info_);
}

void Stretcher::reportParameter(std::int32_t index, float value)
{
    // Only tells the owner; nothing is stored here. Code that needs the value at once has to set
    // it itself, as load() does with playMode.
    if (owner && !building_)
        owner->parameterChanged(this, index, value);
}

void Stretcher::recomputeRate()
{
    // A factor of 1 is the sample's original speed. In sync, a host at 90 bpm and a source of 120
    // bpm give 0.75; without sync, Speed 0.5 gives 1.0 and full Speed gives 2.0. With no stream
    // info the host counts as 120 bpm.
    if (tempoSync) {
        const double host = streamInfo ? streamInfo->getTempo() : 120.0;
        rateFactor = static_cast<float>(host * inverseSourceTempo);
    } else {
        rateFactor = 2.0f * static_cast<float>(values[kSpeed]);
    }
}

void Stretcher::setParameter(std::int32_t index, float x)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // Has to be read before the base class takes the new value, or the UserMode case below could
    // not tell a change from a repeat.
    const int userModeBefore = steps(values[kUserMode], 0, 5);
    zqDSP::setParameter(index, x);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 44100.0f;
    switch (index) {
    case kPitch:
    case kFine:
        // Result in semitones. Pitch 0.75 gives 12 and Fine 0.75 gives 0.5, together 12.5. Both
        // rows share this case because either one changes the sum.
        pitch = static_cast<float>(steps(values[kPitch], -24, 24)) + (2.0f * values[kFine] - 1.0f);
        recomputeTransposition();
        break;
    case kBendRange:
        bendRange = static_cast<float>(steps(x, 0, 12));
        recomputeTransposition();
        break;
    case kPolyphony:
        // Voice count and legato follow the mode: eight independent voices in varispeed, one
        // legato voice in the other modes. That is why the kMode case below calls this one again
        // after setting mode.
        setMaxVoices(mode == kVarispeed ? 8 : 1);
        legato = mode != kVarispeed;
        break;
    case kMode:
        mode = steps(x, 0, 4);
        // Analysis reads the whole sample and allocates memory, so only a flag is raised here and
        // idle() does the work. Raising it again costs little, since addAnalyses() returns early
        // when the results already exist.
        if (mode <= kVocoder)
            needsAnalysis_.store(true);
        setParameter(kPolyphony, values[kPolyphony]);
        break;
    case kTempoSync:
        tempoSync = zqParameterType::isOn(x);
        recomputeRate();
        break;
    case kSelfSync: selfSync = zqParameterType::isOn(x); break;
    case kSpeed: recomputeRate(); break;
    // Grains per output frame, the inverse of the grain length. x = 0.5 gives 1 + 24 = 25 ms,
    // which is 1102.5 frames at 44100 Hz, so grainRate becomes 1 / 1102.5.
    case kWindow: grainRate = 1.0f / ((1.0f + 96.0f * x * x) * 0.001f * rate); break;
    case kTransients:
        transientValue = 0.1f * x;
        transientRaw = x;
        break;
    case kRandom: randomness = 0.3465736f * x * x; break;
    // Natural-log units, where kLn2 is one octave: 0.5 means no shift, 0.75 half an octave up and
    // 1 a full octave up.
    case kFormant: formantOffset = (2.0f * x - 1.0f) * kLn2; break;
    case kKeyFormant: formantKeyscale = (2.0f * x - 1.0f) * kLn2 / 12.0f; break;
    case kStart: startFraction = x; break;
    case kFiltOn: filterOn = zqParameterType::isOn(x); break;
    case kFiltMode:
    case kReso: {
        // Damping depends on mode and resonance together, so a change to either row recomputes it
        // from both stored values.
        filterMode = steps(values[kFiltMode], 0, 3);
        damping = playerFilterDamping(filterMode, values[kReso]);
        break;
    }
    // Sets only the target; process() moves smoothedLogCutoff towards it at a limited speed.
    case kCutoff: targetLogCutoff = playerLogCutoff(x, rate); break;
    case kFiltEnvDepth: filterEnvDepth = playerFilterEnvDepth(x); break;
    case kFiltKey: keytrack = 0.057762265f * x; break;
    // Square law: the default 0.5 gives a gain of 1 (0 dB) and 1 gives 4, about +12 dB, the top of
    // the row's range.
    case kLevel: levelGain = 4.0f * x * x; break;
    case kKeyPan: keyPan = steps(x, 0, 12); break;
    case kLoopMode: playMode = steps(x, 0, 1); break;
    case kUserMode: {
        // A change of mode suggests its grain size (the same mode again, as a document
        // read names it, suggests nothing).
        const int item = steps(x, 0, 5);
        if (item == userModeBefore)
            break;
        // Through the kWindow formula 0.78 is a grain of about 59 ms and 0.33 one of about 11 ms.
        // The other items suggest no size.
        if (item == 1)
            reportParameter(kWindow, 0.78f);
        else if (item == 2)
            reportParameter(kWindow, 0.33f);
        break;
    }
    case kTempo:
        // x is the tempo in thousands of bpm, so this is a floor of 1 bpm that keeps the division
        // from blowing up. At or below it the previous source tempo stays in force.
        if (x > 0.001f) {
            inverseSourceTempo = 0.001f / x;
            if (Sample* s = sample()) {
                // Seconds times bpm / 60, where x * 1000 / 60 is x * 16.67. Ten seconds at x =
                // 0.12 (120 bpm) make 20 beats and 80 sixteenths.
                const float beats = static_cast<float>(s->frames / static_cast<double>(s->rate) * x * 16.666666);
                relaxedStore(lengthBeats, beats);
                relaxedStore(lengthSixteenths, 4.0f * beats);
            }
            ++viewCounter;
        }
        recomputeRate();
        break;
    case kFiltAttack: filterEnvelope.setParameter(x, EnvelopeParams::kAttack); break;
    case kFiltHold: filterEnvelope.setParameter(0.35356f * x, EnvelopeParams::kHold); break;
    case kFiltDecay: filterEnvelope.setParameter(thirtySecondTime(x), EnvelopeParams::kDecay); break;
    case kFiltSustain: filterEnvelope.setParameter(x, EnvelopeParams::kSustain); break;
    case kFiltRelease: filterEnvelope.setParameter(thirtySecondTime(x), EnvelopeParams::kRelease); break;
    case kFiltEnvVel: filterEnvelope.setParameter(x, EnvelopeParams::kVelSens); break;
    case kAttack:
        ampEnvelope.setParameter(x, EnvelopeParams::kAttack);
        // The curve follows the attack time, from 0.4 at the shortest attack to 0.6 at the
        // longest.
        ampEnvelope.setParameter(0.2f * x + 0.4f, EnvelopeParams::kAttackCurve);
        break;
    case kHold: ampEnvelope.setParameter(0.35356f * x, EnvelopeParams::kHold); break;
    case kDecay: ampEnvelope.setParameter(thirtySecondTime(x), EnvelopeParams::kDecay); break;
    case kSustain: ampEnvelope.setParameter(x, EnvelopeParams::kSustain); break;
    case kRelease: ampEnvelope.setParameter(thirtySecondTime(x), EnvelopeParams::kRelease); break;
    case kVelSens: ampEnvelope.setParameter(x, EnvelopeParams::kVelSens); break;
    default: break; // Groove Depth, Test: no effect on sound
    }
    // Good for noticing that something changed, not for counting changes: kMode raises it twice,
    // through its nested kPolyphony call.
    ++parameterCounter;
}

bool Stretcher::prepare(zqStreamInfo* info)
{
    // Voices are dropped before the rate and the buffers they work with change, and the held keys
    // go with them so that no later note-off falls back to a forgotten note.
    freeAllVoices();
    held_.clear();
    relaxedStore(view[7], -1.0);
    sustainPedal = false;
    zqDSP::prepare(info);
    outputRate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
    // Written as a negated comparison so that a rate that is not a number also ends up at 44100.
    if (!(outputRate > 0.0))
        outputRate = 44100.0;
    // The largest block that process() will render: a longer one is passed over by its length
    // check.
    const int block = std::max(1, streamInfo ? static_cast<int>(streamInfo->getMaxBlockSize()) : 8192);
    scratch[0].resize(block, 0);
    scratch[1].resize(block, 0);
    inverseOutputRate = static_cast<float>(1.0 / outputRate);
    preparePlayerEnvelopes(filterEnvelope, ampEnvelope, outputRate);
    bend = 0.0f;
    alternatingPan = 0.5f;
    // Grain rate and cutoff are computed from the sample rate, so the stored settings are applied
    // again at the new one. The mode, tempo and loop state of the loaded sample is left as it is.
    for (int i = 0; i < kPublished; ++i)
        setParameter(i, values[i]);
    // Jumps to the target, so the first block does not glide from a cutoff worked out for the old
    // rate.
    smoothedLogCutoff = targetLogCutoff;
    return true;
}

void Stretcher::transport(std::uint32_t flags, double jump)
{
    zqDSP::transport(flags, jump);
    // With tempo sync on, the host tempo enters rateFactor only through recomputeRate(), so this
    // flag is what lets sounding voices follow a tempo change.
    if (flags & 0x20) {
        recomputeRate();
        ++parameterCounter;
    }
}

void Stretcher::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    (void)inputs;
    if (frames <= 0 || !outputs)
        return;
    // 1. cutoff glide
    const float most = static_cast<float>(32.0 * frames / outputRate);
    // The step limit grows with the block length, so the glide is equally fast for short and long
    // blocks: 441 frames at 44100 Hz allow a move of at most 0.32.
    smoothedLogCutoff += std::max(-most, std::min(most, targetLogCutoff - smoothedLogCutoff));
    // 2. replaced samples that no voice reads any more may be handed to the cache
    handOver_.markUnused([this](const Sample* s) {
        // Walks voiceList, which belongs to the audio thread. That is why the test is made here
        // and idle() only collects what has been marked.
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
            if (static_cast<StretcherVoice*>(v)->sample == s)
                return true;
        return false;
    });
    // 3. voices
    if (voiceList && frames <= scratch[0].lengthA) {
        if (flags)
            *flags &= ~static_cast<std::uint32_t>(2);
        // This bit asks for the buffers to be cleared first, so that the voices do not sound on
        // top of old contents. It is then taken off, because the block now holds sound.
        if (flags && (*flags & 4)) {
            std::memset(outputs[0] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
            std::memset(outputs[1] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
            *flags &= ~static_cast<std::uint32_t>(4);
        }
        N4Voice* v = voiceList;
        while (v) {
            // Fetched before rendering, because a voice that ends is unlinked and freed inside
            // this pass and its link can no longer be followed.
            N4Voice* next = v->nextOfOwner;
            auto* voice = static_cast<StretcherVoice*>(v);
            if (!voice->render(outputs[0] + offset, outputs[1] + offset, frames)) {
                unlinkOwnVoice(voice);
                freeVoice(voice);
            }
            v = next;
        }
    }
    // 4. play position
    Sample* s = sample();
    if (voiceList && s && s->frames > 0) {
        // The display follows the first voice in the list only, as a fraction of the sample's
        // length. -1 stands for nothing playing.
        const auto* first = static_cast<StretcherVoice*>(voiceList);
        relaxedStore(view[7], first->currentPosition() / s->frames);
    } else {
        relaxedStore(view[7], -1.0);
    }
    // Counts finished blocks for the two curves, which were given this clock in the constructor.
    // Release order lets a thread that reads the new count with acquire also see what the block
    // did before it.
    blockClock_.fetch_add(1, std::memory_order_release);
}

// ------------------------------------------------------------ MIDI

bool Stretcher::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const std::uint8_t kind = event->kind();
    switch (kind) {
    case kN4NoteOnGain:
    case kN4NoteOnExtended:
        // With zero velocity or no sample there is nothing to start, yet the event still counts as
        // handled.
        if (event->data2 == 0 || !sample())
            return true;
        return startNote(*event);
    case 0x20: {
        float offsetValue;
        // Copied byte by byte because the event type has no float member for this use of its bytes
        // 4 to 7.
        std::memcpy(&offsetValue, reinterpret_cast<const unsigned char*>(event) + 4, 4);
        const unsigned char allKeys = reinterpret_cast<const unsigned char*>(event)[8];
        const unsigned char pitchClass = reinterpret_cast<const unsigned char*>(event)[9];
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* voice = static_cast<StretcherVoice*>(v);
            // Byte 8 picks all voices, otherwise byte 9 picks the pitch class: with it set, key 60
            // also matches voices on 48 and 72; without it only key 60 itself.
            const bool match = allKeys || (pitchClass ? voice->key % 12 == event->data1 % 12 : voice->key == event->data1);
            if (match) {
                // What keyOffset gains, detune loses, so their sum is the same before and after.
                // The legato key changes below keep a matching balance.
                voice->keyOffset += offsetValue;
                voice->detune -= offsetValue;
            }
        }
        return true;
    }
    case kN4PitchState:
        extra = event->pitchOffset;
        bend = event->bendPosition;
        recomputeTransposition();
        return true;
    case kN4NoteOff:
    case kN4NoteOnRaw: {
        // A raw note-on with zero velocity is MIDI's other form of note-off. With a velocity it is
        // turned down here.
        if (kind == kN4NoteOnRaw && event->data2 != 0)
            return false;
        // Popped before the voices are searched, so a key leaves the stack even if no voice is
        // playing it. In legato, letting go of 60 while 64 sounds changes nothing audible but
        // stops 60 from being a later fallback.
        const N4Event* fallback = held_.pop(event->data1);
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* voice = static_cast<StretcherVoice*>(v);
            if (voice->key != event->data1 || voice->state <= 0)
                continue;
            // 128 lies outside MIDI's 0 to 127, so an ordinary release velocity cannot set off the
            // quick fade.
            if (kind == kN4NoteOff && event->data2 == 128) {
                voice->release(true);
            } else if (sustainPedal) {
                // State 2 marks a voice whose key is up but which the pedal still holds; lifting
                // the pedal releases exactly these. The pedal is tested before legato, so with it
                // down the voice does not return to an older key.
                voice->state = 2;
            } else if (legato && fallback) {
                const int to = fallback->data1;
                // Moves the voice to the older key without restarting it, keeping key - keyOffset
                // - detune unchanged. Going from 64 back to 60 with both at zero gives keyOffset
                // -4, and 60 + 4 is still 64.
                voice->keyOffset += static_cast<float>(to - voice->key) + voice->detune;
                voice->detune = 0.0f;
                voice->key = to;
                voice->note = to;
            } else {
                voice->release(false);
            }
        }
        return true;
    }
    case kN4ControlChange: {
        const int cc = event->data1;
        if (cc == 64) {
            sustainPedal = event->data2 > 63;
            if (!sustainPedal)
                for (N4Voice* v = voiceList; v; v = v->nextOfOwner)
                    if (v->state == 2)
                        static_cast<StretcherVoice*>(v)->release(false);
        } else if (cc == 120 || cc == 123) {
            // 120 (all sound off) cuts with the quick fade even while the pedal is down; 123 (all
            // notes off) respects the pedal and turns the voices into pedalled ones.
            for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
                auto* voice = static_cast<StretcherVoice*>(v);
                if (cc == 120)
                    voice->release(true);
                else if (sustainPedal)
                    voice->state = 2;
                else
                    voice->release(false);
            }
            held_.clear();
        } else if (cc == 121) {
            bend = 0.0f;
            recomputeTransposition();
            // Sends itself a pedal-up, so that voices waiting on the pedal are released in the
            // same way as by a real one.
            const N4Event up = N4Event::message(kN4ControlChange, 64, 0);
            midiEvent(&up);
        }
        return true;
    }
    default:
        return false;
    }
}

bool Stretcher::startNote(const N4Event& event)
{
    Sample* s = sample();
    if (!s || s->frames <= 0)
        return true;
    const double frames = s->frames;
    // The Start setting moves within the chosen range, not the whole sample: a range of 0.25 to
    // 0.75 with Start 0.5 begins at half of the frames.
    const double h = (rangeStart() + (rangeEnd() - rangeStart()) * values[kStart]) * frames;
    double g = h;
    bool hasStart = false, late = false;
    if (event.kind() == kN4NoteOnExtended) {
        const auto& ext = reinterpret_cast<const N4ExtendedNoteEvent&>(event).extension;
        if (ext.start < 0.0f) {
            // A negative start says how many beats ago the note began, and g becomes the sample
            // frames that would have played since. Two beats of 24000 output frames at equal rates
            // and rateFactor 1 give 48000. Without stream info a beat lasts half a second.
            const double samplesPerBeat = streamInfo ? streamInfo->getSamplesPerBeat() : outputRate * 0.5;
            g = rateFactor * s->rate / outputRate * (-ext.start * samplesPerBeat);
            // In varispeed the pitch also sets the reading speed, so the distance grows with it:
            // 12 semitones up doubles it.
            if (mode == kVarispeed)
                g *= std::exp((event.data1 + event.transpose - rootKey + event.pitchOffset - s->fineTune + transposition) *
                              kLn2 / 12.0);
            g += h;
            // The note would already have run off the end. It is refused before the held keys or
            // any voice have been touched.
            if (g >= frames)
                return false;
            hasStart = true;
            late = g > 0.0;
        }
    }
    StretcherVoice* heldVoice = nullptr;
    for (N4Voice* v = voiceList; v && !heldVoice; v = v->nextOfOwner)
        if (v->state == 4 || v->state == 2)
            heldVoice = static_cast<StretcherVoice*>(v);
    // Overlapping notes reuse the sounding voice: it takes the new key and reads on from where it
    // is, so the start position worked out above plays no part. The key is pushed even when no
    // voice is found, so that later note-offs can return to it.
    if (legato && event.voiceFlag == 0) {
        held_.push(event);
        if (heldVoice) {
            heldVoice->keyOffset += static_cast<float>(event.data1 - heldVoice->key) + heldVoice->detune;
            heldVoice->detune = 0.0f;
            heldVoice->key = event.data1;
            heldVoice->note = event.data1;
            return true;
        }
    }
    if (event.voiceFlag) {
        for (N4Voice* v = voiceList; v; v = v->nextOfOwner) {
            auto* voice = static_cast<StretcherVoice*>(v);
            if ((v->state == 4 || v->state == 2) && voice->chokeMark)
                voice->release(false);
        }
    }
    // An explicit late start wins. Otherwise self sync joins the new note to the position of the
    // voice found above, which can still be asked even if the loop before has just released it.
    if (!hasStart)
        g = selfSync && heldVoice ? heldVoice->currentPosition() : h;
    N4Voice* slot = allocateVoice(0, nullptr);
    if (!slot)
        return true;
    auto* voice = slot->become<StretcherVoice>();
    if (!voice) {
        // The slot is already in this player's list, so it has to be unlinked before it is given
        // back, in the same order as in process().
        unlinkOwnVoice(slot);
        freeVoice(slot);
        return true;
    }
    voice->note = event.data1;
    voice->start(event, g, late, this, s);
    return true;
}

void Stretcher::releaseVoice(N4Voice* voice, float* report)
{
    (void)report;
    if (!voice)
        return;
    auto* v = static_cast<StretcherVoice*>(voice);
    // State 0 takes the voice out of later note-off and pedal handling, while it stays in the list
    // until render() reports its end.
    v->state = 0;
    if (!v->filterEnv.oneShot)
        v->filterEnv.enterStage(N4Envelope::kRelease);
    v->ampEnv.enterStage(N4Envelope::kFadeOut);
}

// ------------------------------------------------------------ content

void Stretcher::retireSample(Sample* s)
{
    handOver_.retire(s, patch_ ? patch_->getContentCache() : nullptr);
}

void Stretcher::addAnalyses(Sample* s, bool pitchToo, bool reanalysis)
{
    // Looks for existing results first, so that a repeated call does not pay for a mixdown it has
    // no use for.
    const bool needBeat = !s->findMetadata(BeatAnalysis::kTag);
    const bool needPitch = pitchToo && !s->findMetadata(PitchAnalysis::kTag);
    if (!needBeat && !needPitch)
        return;
    // Mono float data can be analysed where it lies; other layouts need a temporary mixdown. In
    // the direct case mixed stays null, so the delete[] at the end does not touch the sample's own
    // data.
    const bool direct = s->channels == 1 && s->dataFormat == Sample::kFormatFloat;
    float* mixed = direct ? nullptr : mixdownToMono(s->data, s->dataFormat, s->channels, s->frames);
    const float* mono = direct ? static_cast<const float*>(s->data) : mixed;
    if (mono) {
        // Each analysis gets the present head of the metadata list and becomes the new head, so
        // results found earlier stay reachable.
        if (needBeat)
            s->metadata = new BeatAnalysis(mono, s, s->metadata, reanalysis);
        if (needPitch)
            s->metadata = new PitchAnalysis(mono, s->frames, s->rate, s->metadata);
    }
    delete[] mixed;
}

bool Stretcher::load(const char* path, bool preview)
{
    content* cache = patch_ ? patch_->getContentCache() : nullptr;
    if (!path || !*path) {
        retireSample(sample_.exchange(nullptr, std::memory_order_acq_rel));
        std::free(missingPath_);
        missingPath_ = nullptr;
        std::free(info_);
        info_ = nullptr;
        ++viewCounter;
        return true;
    }
    Sample* s = loadPlayableSample(cache, path, shareLoads, preview, 0, &missingPath_);
    // On failure the current sample, its tempo and its view stay in place.
    if (!s)
        return false;
    // Pitch analysis is made only for the modes before kCyclic. A varispeed preview skips both
    // analyses, so it starts sooner.
    if (!(preview && mode == kVarispeed))
        addAnalyses(s, mode < kCyclic, false);
    // The sample plays at its own pitch on its root key.
    rootKey = playerRootKey(*s);
    // The swap comes after the analyses and the root key, so the audio thread meets a sample that
    // is ready to play. The exchange returns the old pointer in the same step, so it is retired
    // once.
    retireSample(sample_.exchange(s, std::memory_order_acq_rel));
    s->describe(&info_);
    // source tempo
    float tempo = 120.0f;
    if (const auto* beats = static_cast<const BeatAnalysis*>(s->findMetadata(BeatAnalysis::kTag)))
        tempo = beats->tempo;
    else if (s->tempo > 0.0f)
        tempo = s->tempo;
    // Has to follow the swap, because the kTempo case works out the length in beats from the
    // sample now in place. A tempo from the beat analysis wins over the one stored in the sample,
    // and 120 is the last resort.
    setParameter(kTempo, tempo * 0.001f);
    // loop
    int loopMode = 0;
    if (s->loopLength < 1) {
        view[3] = view[4] = 1.0;
    } else {
        // view[3] is the loop's length and view[4] its end, not a start and an end. With 100000
        // frames, an end of 80000 and a length of 20000 give 0.8 and 0.2. An end of 0 means the
        // end of the sample.
        view[4] = s->loopEnd == 0 ? 1.0 : static_cast<double>(s->loopEnd) / s->frames;
        view[3] = static_cast<double>(s->loopLength) / s->frames;
        loopMode = 1;
    }
    playMode = loopMode;
    if (steps(values[kLoopMode], 0, 1) != loopMode)
        reportParameter(kLoopMode, static_cast<float>(loopMode));
    // Loading resets range, loop, view and both curves, so a caller restoring saved state has to
    // set the content first and these afterwards.
    view[1] = 0.0;
    view[2] = 1.0;
    view[5] = 0.0;
    view[6] = 1.0;
    frameCount = s->frames;
    relaxedStore(view[7], -1.0);
    levelCurve.reset();
    panCurve.reset();
    ++viewCounter;
    return true;
}

bool Stretcher::relocate(const void* data, std::int32_t size, bool drop)
{
    const char* oldPath = nullptr;
    const char* newPath = nullptr;
    if (!readRelocation(data, size, &oldPath, &newPath))
        return false;
    // A move without a new path is treated as a removal.
    if (!drop && (!newPath || !*newPath))
        drop = true;
    Sample* s = sample();
    // A sample that could not be found also counts, through missingPath_, so telling the player
    // its new place can bring it back.
    const bool ours = (s && s->path && std::strcmp(s->path, oldPath) == 0) ||
                      (missingPath_ && std::strcmp(missingPath_, oldPath) == 0);
    if (!ours)
        return false;
    // load() resets range and loop, but the same sample at a new path should keep them, so they
    // are carried across the call.
    double keep[4] = {view[1], view[2], view[3], view[4]};
    load(drop ? nullptr : newPath, false);
    view[1] = keep[0];
    view[2] = keep[1];
    view[3] = keep[2];
    view[4] = keep[3];
    ++viewCounter;
    return true;
}

bool Stretcher::setData(std::int32_t code, const void* data, std::int32_t size)
{
    switch (code) {
    case kContentInfo:
        std::free(info_);
        info_ = nullptr;
        // Text shorter than two bytes clears the info. One extra byte is allocated because the
        // incoming text need not end in a zero.
        if (data && size >= 2) {
            info_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
            std::memcpy(info_, data, static_cast<std::size_t>(size));
            info_[size] = 0;
        }
        return true;
    case kContent: {
        if (!data || size <= 0)
            return load(nullptr, false);
        // the text may come without its terminating zero
        char path[content::kPathCapacity];
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), sizeof(path) - 1);
        std::memcpy(path, data, n);
        path[n] = 0;
        return load(path, false);
    }
    case kViewData: {
        // Only the first 40 bytes are used: a version and then range start, range end, loop length
        // and loop end as doubles.
        if (!data || size <= 40)
            return false;
        unsigned char b[40];
        std::memcpy(b, data, 40);
        double d[5];
        std::memcpy(d, b, 40);
        // The version also serves as the byte-order test. A 1.0 written in the other order does
        // not read as 1.0, so all five values are swapped and tested once more before the block is
        // turned down.
        if (d[0] != 1.0) {
            for (int i = 0; i < 5; ++i)
                swapDouble(b + 8 * i);
            std::memcpy(d, b, 40);
            if (d[0] != 1.0)
                return false;
        }
        // Range and loop are fractions: a block holding a value that is no number is
        // ignored, the others are kept within 0 to 1.
        for (int i = 1; i < 5; ++i)
            if (!std::isfinite(d[i]))
                return false;
        for (int i = 1; i < 5; ++i)
            view[i] = std::clamp(d[i], 0.0, 1.0);
        ++viewCounter;
        return true;
    }
    case kLevelCurve: return levelCurve.setPoints(data, size);
    case kPanCurve: return panCurve.setPoints(data, size);
    case kResetView:
        view[5] = 0.0;
        view[6] = 1.0;
        return true;
    case 'N4sr': return relocate(data, size, false);
    case 'N4sd': return relocate(data, size, true);
    default: return false;
    }
}

const void* Stretcher::getData(std::int32_t code, std::int32_t* size)
{
    std::int32_t length = 0;
    const void* answer = nullptr;
    switch (code) {
    case kContentInfo: answer = textAnswer(info_, &length); break;
    case kContent:
        // A missing path comes first, so a document saved while the file is away still names the
        // wanted sample.
        answer = textAnswer(missingPath_ ? missingPath_ : sample() ? sample()->path : nullptr, &length);
        break;
    case kViewData:
        // Eight doubles fill the first 64 bytes and the frame count the next four; the rest stays
        // zero. The block is a member because callers get a pointer to it, and the next request
        // overwrites it.
        std::memset(viewBlock_, 0, sizeof(viewBlock_));
        for (int i = 0; i < 8; ++i) {
            const double v = relaxedLoad(view[i]);
            std::memcpy(viewBlock_ + i * sizeof(double), &v, sizeof v);
        }
        std::memcpy(viewBlock_ + sizeof(view), &frameCount, 4);
        answer = viewBlock_;
        length = kViewBlockBytes;
        break;
    case kLevelCurve:
    case kPanCurve: {
        const PlaybackCurve& c = code == kLevelCurve ? levelCurve : panCurve;
        answer = c.points();
        length = c.byteLength();
        break;
    }
    case kLengthBeats:
    case kLengthSixteenths:
        floatAnswer_ = relaxedLoad(code == kLengthBeats ? lengthBeats : lengthSixteenths);
        answer = &floatAnswer_;
        length = 4;
        break;
    case kOverview:
        // Built on the first request and then kept in the sample's metadata, so later requests
        // find it there. The answer is the address of a pointer to the overview, not the overview
        // itself.
        if (Sample* s = sample()) {
            auto* overview = static_cast<WaveformOverview*>(s->findMetadata(WaveformOverview::kTag));
            if (!overview) {
                overview = new WaveformOverview(s, s->metadata);
                s->metadata = overview;
            }
            overviewAnswer_ = overview;
            answer = &overviewAnswer_;
            length = 8;
        }
        break;
    case 'CADi': {
        static const std::int32_t descriptor[5] = {3, 2, 1, 1, 0};
        answer = descriptor;
        length = 20;
        break;
    }
    case 'CADs': {
        const double position = relaxedLoad(view[7]);
        // 0 means not playing; otherwise the position falls into steps 1 to 32. 0.5 gives 1 + 15 =
        // 16, and factor 31.9 instead of 32 keeps a position of exactly 1.0 at 32.
        cadState_ = position < 0.0 ? 0 : 1 + static_cast<std::int32_t>(31.9 * position);
        answer = &cadState_;
        length = 4;
        break;
    }
    case 'N4ls':
    case 'N4ms': answer = listedPathAnswer(code, sample(), missingPath_, info_, listAnswer_, &length); break;
    default: break;
    }
    if (size)
        *size = length;
    return answer;
}

void Stretcher::idle()
{
    zqDSP::idle();
    // Test and reset happen in one step, so a request that arrives during the analysis waits for
    // the next call. Without a sample the request lapses, as load() picks the analyses by mode
    // itself.
    if (needsAnalysis_.exchange(false))
        if (Sample* s = sample())
            addAnalyses(s, true, true);
    // hand replaced samples that no voice reads to the cache
    handOver_.collect(patch_ ? patch_->getContentCache() : nullptr);
    levelCurve.collect();
    panCurve.collect();
}

} // namespace N4
} // namespace Zel
