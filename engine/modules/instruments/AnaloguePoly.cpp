/*
 * Plays a polyphonic synthesizer: it turns knob positions into coefficients, MIDI events into
 * voices, and mixes the voices into a stereo block. setParameter limits and stores a value, then
 * derive converts it and re-applies whatever depends on it; macros bend the values of other knobs
 * there without touching the stored ones. noteOn and noteOff start, retune, release or kill the
 * voices in voiceList, while process renders them, unlinks the ended ones and then steps the
 * master LFOs. A change of sample rate needs prepare, because pitches, cutoff and LFO steps
 * contain the rate.
 */
#include "engine/modules/instruments/AnaloguePoly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/N4DebugPrint.h"
#include "engine/core/RelaxedAccess.h"
#include "engine/modules/instruments/AnaloguePolyTypes.h"
#include "engine/modules/instruments/Randomizers.h"
#include "framework/zqParameterType.h"
#include "platform/denormals.h"

namespace Zel {
namespace N4 {

namespace {

// Pitches are kept as natural logarithms of frequency, so going up an octave adds ln 2 and going
// up a semitone adds ln 2 / 12.
constexpr float kLn2 = 0.6931472f;
constexpr float kSemitone = 0.057762265f;

zqParameterTypeBiPercent s_biPercent("%+.0f", "%");
zqParameterTypePercent s_percent("%.0f", "%");
zqParameterTypeInt s_voices("%d", "voices", 1, 7);
zqParameterTypeOnOff s_onOff;
zqParameterTypeSquared s_doublingDetune("%.2f", "Semi", 0.0f, 1.0f);
zqParameterTypeExp s_glide(nullptr, "s", 0.01f, 2.0f);
zqParameterTypeString s_range1("Wide|32'|16'|8'|4'|2'");
zqParameterTypeString s_range2("Lo|32'|16'|8'|4'|2'");
zqParameterTypeBiSquared s_fine("%.3f", nullptr, -12.0f, 12.0f);
zqParameterTypeFloat s_fineWide("%.2f", "semi", -70.0f, 70.0f);
zqParameterTypeSquared s_hertz("%.2f", "Hz", 0.01f, 20.0f);
zqParameterTypeTorvixWave s_wave1("Tri");
zqParameterTypeTorvixWave s_wave2("Noise");
zqParameterTypeString s_quad("Single|Quad");
zqParameterTypeInt s_degrees("%d", "deg", 0, 360);
zqParameterTypeFloat s_slope("%.0f", "dB/oct", 0.0f, 24.0f);
zqParameterTypeWarpedExp s_envTime;
zqParameterTypeString s_env3Dest(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
zqParameterTypeString s_lfo1Dest("Off|Pitch|Filter|Level|Pan");
zqParameterTypeString s_modSource("Env 1|Env 2|Osc 1|Osc 2");
zqParameterTypeString s_modDest("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
zqParameterTypeString s_lfoMode("Free|Sync|Drift");
zqParameterTypeString s_rateList(
    "8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
zqParameterTypedB s_ampLevel("%+.1f", "dB", -100.0f, 12.0f);

// Lengths in quarter-note beats, in the order of s_rateList: "1/4D" is 1.5 and "1/2T" is 4/3. A
// change to one list has to be made in the other.
const float kSyncBeats[20] = {8.0f,  6.0f,   5.0f,       4.0f,       3.5f,   3.0f,        2.5f,
                              2.0f,  1.5f,   1.3333334f, 1.0f,       0.75f,  0.6666667f,  0.5f,
                              0.375f, 0.33333334f, 0.25f, 0.1875f, 0.16666667f, 0.125f};

// Rows follow the parameter enum, because the tables and derive use the same index. Each instance
// works on a copy, since getParameterInfo swaps the type of some rows.
const zqParameterInfo s_params[AnaloguePoly::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", &s_biPercent, nullptr, 0, nullptr},
    {1, "EASY_TONE", 0, 0.5f, "Tone", &s_biPercent, nullptr, 0, nullptr},
    {2, "EASY_PUNCH", 0, 0.5f, "Punch", &s_biPercent, nullptr, 0, nullptr},
    {3, "EASY_LENGTH", 0, 0.5f, "Length", &s_biPercent, nullptr, 0, nullptr},
    {4, "EASY_FAT", 0, 0.5f, "Fatness", &s_biPercent, nullptr, 0, nullptr},
    {5, "EASY_CONTOUR", 0, 0.5f, "Contour", &s_biPercent, nullptr, 0, nullptr},
    {6, "EASY_MOD", 0, 0.5f, "Modulation", &s_biPercent, nullptr, 0, nullptr},
    {7, "EASY_EMPH", 0, 0.5f, "Emphasis", &s_biPercent, nullptr, 0, nullptr},
    {8, "Polyphony", 0, 1.0f, "Polyphony", &s_voices, nullptr, 3, nullptr},
    {9, "Doubling", 0, 1.0f, "Doubling", &s_onOff, nullptr, 3, nullptr},
    {10, "DoublingDetune", 0, 0.4f, "Doubling Detune", &s_doublingDetune, nullptr, 0, nullptr},
    {11, "GlideTime", 0, 0.1f, "Glide Time", &s_glide, nullptr, 0, nullptr},
    {12, "Osc1Range", 0, 0.6f, "Osc 1 Range", &s_range1, nullptr, 2, nullptr},
    {13, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &s_fine, nullptr, 0, nullptr},
    {14, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &s_wave1, nullptr, 0, nullptr},
    {15, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", &s_biPercent, nullptr, 0, nullptr},
    {16, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &s_quad, nullptr, 3, nullptr},
    {17, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", &s_percent, nullptr, 0, nullptr},
    {18, "Osc2Range", 0, 0.6f, "Osc 2 Range", &s_range2, nullptr, 2, nullptr},
    {19, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &s_fine, nullptr, 0, nullptr},
    {20, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &s_wave2, nullptr, 0, nullptr},
    {21, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", &s_biPercent, nullptr, 0, nullptr},
    {22, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &s_quad, nullptr, 3, nullptr},
    {23, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", &s_percent, nullptr, 0, nullptr},
    {24, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &s_onOff, nullptr, 3, nullptr},
    {25, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &s_degrees, nullptr, 0, nullptr},
    {26, "MixOsc1", 0, 1.0f, "Osc 1 Mix", &s_percent, nullptr, 0, nullptr},
    {27, "MixOsc2", 0, 1.0f, "Osc 2 Mix", &s_percent, nullptr, 0, nullptr},
    {28, "MixRing", 0, 0.0f, "Ring Mod Mix", &s_percent, nullptr, 0, nullptr},
    {29, "MixDrive", 0, 0.0f, "Mixer Drive", &s_percent, nullptr, 0, nullptr},
    {30, "LpfCutoff", 0, 1.0f, "LPF Cutoff", &s_percent, nullptr, 0, nullptr},
    {31, "LpfReso", 0, 0.0f, "LPF Reso", &s_percent, nullptr, 0, nullptr},
    {32, "LpfSlope", 0, 1.0f, "LPF Slope", &s_slope, nullptr, 0, nullptr},
    {33, "LpfDrive", 0, 0.0f, "LPF Saturation", &s_percent, nullptr, 0, nullptr},
    {34, "LpfEnv", 0, 0.5f, "LPF Env", &s_biPercent, nullptr, 0, nullptr},
    {35, "LpfKey", 0, 1.0f, "LPF Keytrack", &s_percent, nullptr, 0, nullptr},
    {36, "Env1Att", 0, 0.0f, "Env 1 Attack", &s_envTime, nullptr, 0, nullptr},
    {37, "Env1Dec", 0, 0.5f, "Env 1 Decay", &s_envTime, nullptr, 0, nullptr},
    {38, "Env1Sus", 0, 0.0f, "Env 1 Sustain", &s_percent, nullptr, 0, nullptr},
    {39, "Env1Rel", 0, 0.25f, "Env 1 Release", &s_envTime, nullptr, 0, nullptr},
    {40, "Env2Att", 0, 0.0f, "Env 2 Attack", &s_envTime, nullptr, 0, nullptr},
    {41, "Env2Dec", 0, 0.5f, "Env 2 Decay", &s_envTime, nullptr, 0, nullptr},
    {42, "Env2Sus", 0, 1.0f, "Env 2 Sustain", &s_percent, nullptr, 0, nullptr},
    {43, "Env2Rel", 0, 0.0f, "Env 2 Release", &s_envTime, nullptr, 0, nullptr},
    {44, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", &s_biPercent, nullptr, 0, nullptr},
    {45, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", &s_percent, nullptr, 0, nullptr},
    {46, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", &s_biPercent, nullptr, 0, nullptr},
    {47, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", &s_biPercent, nullptr, 0, nullptr},
    {48, "Env3Dest", 0, 0.0f, "Env 3 Destination", &s_env3Dest, nullptr, 2, nullptr},
    {49, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &s_lfo1Dest, nullptr, 2, nullptr},
    {50, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", &s_percent, nullptr, 0, nullptr},
    {51, "Mod1Source", 0, 0.0f, "Mod 1 Source", &s_modSource, nullptr, 2, nullptr},
    {52, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", &s_biPercent, nullptr, 0, nullptr},
    {53, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &s_modDest, nullptr, 2, nullptr},
    {54, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", &s_percent, nullptr, 0, nullptr},
    {55, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &s_modDest, nullptr, 2, nullptr},
    {56, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", &s_biPercent, nullptr, 0, nullptr},
    {57, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", &s_biPercent, nullptr, 0, nullptr},
    {58, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {59, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {60, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &s_rateList, nullptr, 0, nullptr},
    {61, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &s_rateList, nullptr, 0, nullptr},
    {62, "AmpShape", 0, 0.0f, "Amp Shape", &s_percent, nullptr, 0, nullptr},
    {63, "AmpLevel", 0, 0.5f, "Amp Level", &s_ampLevel, nullptr, 0, nullptr},
    {64, "Width", 0, 0.7f, "Stereo Width", &s_percent, nullptr, 0, nullptr},
    {65, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", &s_percent, nullptr, 0, nullptr},
    {66, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", &s_percent, nullptr, 0, nullptr},
    {67, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", &s_percent, nullptr, 3, nullptr},
};

// Macro k re-applies these parameters, in this order.
const int kMacroTargets[AnaloguePoly::kMacroCount][7] = {
    {17, 23, 13, 19, 27, 28, -1}, {30, -1}, {36, 40, -1}, {37, 41, 39, 43, 42, -1},
    {29, 33, 62, -1},             {34, 30, -1}, {52, 54, 46, 47, 44, 50, -1}, {31, 26, 27, -1},
};

// Entry i holds exp(i / 1000 - 20). The one extra entry gives fastExp an upper neighbour to
// interpolate towards at the top of its range. All instances share the table, hence the once_flag.
float s_expTable[AnaloguePoly::kExpTableSize + 1];
std::once_flag s_expOnce;

// NaN fails both comparisons and passes through unchanged.
float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Scale of a modulation destination slot (for Mod1Depth and LFO 2's depth).
float slotScale(int slot)
{
    // Slots count from one in the order of s_modDest, because derive adds 1 to the list step.
    // 6.9077554 is ln 1000 and 13.815511 is twice that, for destinations that work on a
    // logarithmic scale. An unknown slot gets 0, which switches the modulation off.
    switch (slot) {
    case 1: case 4: case 5: return 6.9077554f;
    case 2: return 3.0f;
    case 6: return 13.815511f;
    case 3: case 7: return 1.0f;
    default: return 0.0f;
    }
}

} // namespace

const zqParameterInfo* AnaloguePoly::parameterTable() { return s_params; }

// Bends a knob value x by a macro position m, with c as the strength. At m = 0.5 d is zero and the
// kinds 0, 1, 4, 5 and 6 return x as it is. Kind 0 pulls towards 1 above the middle and towards 0
// below: with c = 1, x = 0.4 becomes 0.7 at m = 0.75 and 0.2 at m = 0.25.
float AnaloguePoly::macroWarp(float x, float m, int kind, float c)
{
    const float d = m - 0.5f;
    auto kind0 = [&](float v) { return m >= 0.5f ? v + 2.0f * c * d * (1.0f - v) : v + 2.0f * c * d * v; };
    // For two-sided knobs: below the middle the value is drawn towards 0.5, above it is pushed to
    // whichever end it already leans to. With c = 1 the value is exactly 0.5 at m = 0, and 0 or 1
    // at m = 1.
    auto kind4 = [&](float v) {
        if (m < 0.5f)
            return v + c * d * (2.0f * v - 1.0f);
        return v >= 0.5f ? v + 2.0f * c * d * (1.0f - v) : v - 2.0f * c * d * v;
    };
    switch (kind) {
    case 0: return kind0(x);
    // A level that is practically zero stays there, so a macro can't bring in a source that the
    // user has turned off.
    case 1: return x < 0.001f ? x : kind0(x);
    case 2: return x < 0.001f ? x : std::max(kind0(x), 0.015f);
    case 3: return m >= 0.5f ? x : x * (1.0f + 2.0f * c * d);
    case 4: return kind4(x);
    case 5:
        // A knob resting at its centre has no direction to exaggerate, so it is left alone. Below
        // the middle this kind ignores c and at m = 0 reaches the centre whatever the strength.
        if (x > 0.49f && x < 0.51f)
            return x;
        if (m < 0.5f)
            return x + d * (2.0f * x - 1.0f);
        return kind4(x);
    case 6:
        // Only small detunings are scaled. With c = 1 and m = 1 the distance from the centre
        // doubles, so 0.55 becomes 0.6; larger intervals keep their tuning.
        if (x < 0.4f || x > 0.6f)
            return x;
        return x + 2.0f * c * d * (x - 0.5f);
    default: return x;
    }
}

// Maps a time knob to a one-pole coefficient; a larger v means a smaller step and so a slower
// curve. The signed square of w flattens the middle of the range. The result is about 0.896 at v =
// 0, 0.0071 at 0.5 and 0.0000227 at 1.
float AnaloguePoly::timeCoefficient(float v)
{
    const float w = 2.0f * v - 1.0f;
    return 1.0f - std::exp(-std::exp(5.7564626f * (1.0f - std::fabs(w) * w)) * 2.2675737e-5f);
}

// Looks exp(x) up in steps of 0.001 with linear interpolation; x = 0 lands on entry 20000, which
// is 1. Below -20 the result stays at exp(-20) instead of reaching zero. The table is filled by
// the first constructor, so an instance has to exist before this is called.
float AnaloguePoly::fastExp(float x)
{
    float p = 1000.0f * x + 20000.0f;
    // Written as a negation so that NaN also becomes 0; converting NaN to int would be undefined.
    if (!(p > 0.0f))
        p = 0.0f;
    if (p > static_cast<float>(kExpTableSize - 1))
        p = static_cast<float>(kExpTableSize - 1);
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    return s_expTable[i] + (s_expTable[i + 1] - s_expTable[i]) * f;
}

// A parabola approximation of a sine with a period of 2, starting downwards: 0 at x = 0, -1 at
// 0.5, 0 at 1 and +1 at 1.5. x has to be zero or more, since fmod keeps the sign and a negative
// phase would leave the range -1..1.
float AnaloguePoly::parabolicSine(float x)
{
    float u = std::fmod(x, 2.0f);
    return 4.0f * (1.0f - std::fabs(u - 1.0f)) * (u - 1.0f);
}

// A repeatable number for step n, climbing and falling within 0..399 over 800 steps. It is not
// below zero for the counters used here, which the square root in stepMasterLfos relies on.
float AnaloguePoly::driftSequence(std::int32_t n)
{
    if (n < 0)
        n = -n;
    const std::int32_t r = n % 400;
    return static_cast<float>((n % 800) <= 400 ? r : 400 - r);
}

AnaloguePoly::AnaloguePoly(zqDSP* parent, zqStreamInfo* info)
    : zqDSP(parent, info), editState_(new EditStateBuffer)
{
    std::call_once(s_expOnce, [] {
        for (int i = 0; i <= kExpTableSize; ++i)
            s_expTable[i] = static_cast<float>(std::exp(i * 0.001 - 20.0));
    });
    // The macros start neutral because the first pass through prepare sets them one by one, and
    // each re-applies knobs that may also read a later macro.
    for (float& m : macro_)
        m = 0.5f;
    table_.assign(s_params, s_params + kParamCount);
    setParameterTable(table_.data(), kParamCount, kParamCount);
    for (int i = 0; i < kParamCount; ++i)
        relaxedStore(effective_[i], table_[static_cast<std::size_t>(i)].defaultValue);
    // A parent may offer a patch. The answer counts only if its size is exactly that of a pointer,
    // because it is then used as one.
    if (parent) {
        std::int32_t size = 0;
        const void* p = parent->getData('N4pp', &size);
        if (p && size == static_cast<std::int32_t>(sizeof(void*)))
            init(static_cast<N4Patch*>(const_cast<void*>(p)));
    }
    // Must precede prepare if the settings made there are to reach the randomizer, as setParameter
    // skips it while it is null.
    randomizer_.reset(new AnalogueRandomizer(this));
    prepare(info);
}

AnaloguePoly::~AnaloguePoly()
{
    freeAllVoices();
}

zqDSP* AnaloguePoly::create(zqDSP* parent, zqStreamInfo* info) { return new AnaloguePoly(parent, info); }

double AnaloguePoly::position() const { return streamInfo ? streamInfo->position : 0.0; }

// Adapts everything to the stream. Voices go first, since they were started with coefficients of
// the old rate. Without stream data it falls back to 44100 Hz, blocks of 8192 and a tempo of 120.
bool AnaloguePoly::prepare(zqStreamInfo* info)
{
    freeAllVoices();
    if (info)
        zqDSP::prepare(info);
    const float rate = streamInfo && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    const std::int32_t maxBlock = streamInfo && streamInfo->maxBlockSize > 0 ? streamInfo->maxBlockSize : 8192;
    sampleRate = rate;
    sampleRateInverse = 1.0f / rate;
    // The slower of two ramps: one that spans the largest block and one that takes a tenth of a
    // second. At 44100 Hz a block of 8192 gives 1/8192, while a block of 512 gives 10/44100.
    blockRamp = std::min(1.0f / static_cast<float>(maxBlock), 10.0f / rate);
    driftScale = rate * 0.011337869f;
    // Middle C in cycles per sample, as a logarithm; the oscillator ranges count octaves from
    // here.
    basePitch = std::log(261.62558f / rate);
    // A per-sample factor that falls to 1/e in 2.5 ms at whatever rate.
    fadeFactor = std::exp(-400.0f / rate);
    tempo960 = static_cast<float>((streamInfo ? streamInfo->tempo : 120.0) / 960.0);
    // At least one sample, or the countdown in stepMasterLfos would never advance at very low
    // rates.
    msLength_ = msCountdown_ = std::max(1, static_cast<int>(rate * 0.001f));
    for (int k = 0; k < 2; ++k) {
        masterPhase[k] = 0.0f;
        // One tick is left, so the first full millisecond draws a fresh drift target.
        masterDriftCountdown[k] = 1;
        masterDriftPrevious[k] = masterDriftNext[k] = 0.0f;
        masterDrift[k] = 0.0f;
        masterDriftCounter[k] = 0;
    }
    relaxedStore(meter_, 0.0f);
    started_ = false;
    // Runs all stored values through derive again, since the new basePitch and sampleRateInverse
    // are baked into the results. It has to come after the rate fields above.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    freeAll_.store(false, std::memory_order_release); // no voice sounds after a prepare
    return true;
}

// The old value is read before the base class overwrites it, so that derive can tell a move from a
// repeat. The plain value goes into effective_ first, because many branches of derive return
// without writing there; those bent by a macro replace it.
void AnaloguePoly::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    // Values outside 0..1 (NaN as 0) are limited: a NaN would never compare equal and
    // so never end the re-application chains.
    value = zqParameterType::sanitize(value);
    const float old = values[index];
    zqDSP::setParameter(index, value);
    relaxedStore(effective_[index], value);
    derive(index, value, old);
    if (randomizer_)
        randomizer_->resetBase();
}

// Works out an LFO's speed from its rate knob, its mode flags and the tempo. It reads the stored
// knob rather than an argument, so setParameter has to store before it derives, and transport can
// call it for a tempo change alone.
void AnaloguePoly::deriveRate(int k)
{
    const float r = clamp01(stored(kModLfoRate + k));
    v.rate[k] = r;
    const bool synced = v.syncOrDrift[k] && !v.drift[k];
    // Rounds to the nearest of the twenty lengths: the default 0.524 gives 9.956, so item 10, a
    // quarter note.
    const int item = std::min(19, static_cast<int>(std::floor(19.0f * r + 0.5f)));
    v.syncLength[k] = synced ? kSyncBeats[item] : 1.0f;
    // A cycle spans 2 phase units, so the free speed in Hz is half the bracket: r = 0 gives 0.01
    // Hz, 0.5 about 5 Hz and 1 gives 20 Hz, matching the range of s_hertz.
    v.masterIncrement[k] = synced ? tempo960 / v.syncLength[k] * 0.001f : (39.98f * r * r + 0.02f) * sampleRateInverse;
    // Two straight pieces that meet at r = 0.6, where both give 0.69. The cube then makes the
    // drift period fall steeply: at 44100 Hz from 520 ticks at r = 0 to 20 at r = 1.
    const float w = 1.0f - (r >= 0.6f ? (r - 0.6f) * 0.775f + 0.69f : 1.15f * r);
    v.driftPeriod[k] = static_cast<std::int32_t>(std::floor(driftScale * w * w * w + 20.0f));
    // Ends the running segment at the next tick. A countdown left over from a longer period would
    // otherwise exceed the new one and make the interpolation in stepMasterLfos run backwards past
    // its start.
    masterDriftCountdown[k] = 1;
}

// Converts one limited knob value into coefficients. e is the value after the macros. Branches
// that break have e written to effective_ at the end; branches that return either leave the plain
// value there or write it themselves before re-applying others.
void AnaloguePoly::derive(int index, float x, float old)
{
    // Only a value that really moved may re-apply other knobs in the branches that test this.
    // Knobs that depend on each other would otherwise call one another without end.
    const bool changed = x != old;
    const float y0 = 2.0f * x - 1.0f;
    float e = x;
    // Captures e by reference, so it sees the bent value when called after macroWarp; y0 above
    // stays with the plain one.
    auto y = [&e] { return 2.0f * e - 1.0f; };
    switch (index) {
    case kEasyComplexity: case kEasyTone: case kEasyPunch: case kEasyLength:
    case kEasyFat: case kEasyContour: case kEasyMod: case kEasyEmph:
        macro_[index] = x;
        // The order counts for Contour: the filter envelope is re-applied before the cutoff,
        // because it sets contourDelta_, which the cutoff subtracts. The cutoff is listed on its
        // own since a repeat of the envelope does not trigger it.
        for (int j : kMacroTargets[index]) {
            if (j < 0)
                break;
            reapply(j);
        }
        return;
    case kPolyphony: {
        const int n = s_voices.toStep(x);
        setMaxVoices(n);
        // The voices are not freed here but at the start of the next process call, so that the
        // list doesn't change while a block is being rendered.
        if (n != polyphony_)
            freeAll_.store(true, std::memory_order_release);
        polyphony_ = n;
        return;
    }
    case kDoubling: v.doubling = zqParameterType::isOn(x); return;
    case kDoublingDetune:
        v.doublingTune = 0.1f * x;
        // Up to 0.2 semitone down; the default 0.4 gives 0.08 semitone, a ratio of about 0.9954.
        v.readRatio = std::exp2(-0.2f * x / 12.0f);
        return;
    case kGlideTime: v.glide = timeCoefficient(x); return;
    case kOsc1Range: {
        // The default 0.6 gives item 3, the 8' range, with an offset of zero octaves from
        // basePitch; 32' is two octaves lower.
        const int i = std::min(5, static_cast<int>(std::floor(5.0f * x + 0.5f)));
        v.wide1 = i == 0;
        v.range1 = i == 0 ? 0.0f : static_cast<float>(i - 3) * kLn2 + basePitch;
        // The fine tuning contains the range and the wide flag, so it has to be worked out again
        // after both are set.
        reapply(kOsc1Fine);
        return;
    }
    case kOsc1Fine:
        e = macroWarp(x, macro_[0], 6, 1.0f);
        // In the wide range the knob covers 70 semitones either way in a straight line. Otherwise
        // it covers one octave either way with a signed square, which gives finer control near the
        // centre.
        v.fine1 = v.wide1 ? 4.043359f * y() + basePitch : std::fabs(y()) * y() * kLn2 + v.range1;
        break;
    // The default 0.334 lands almost exactly on 0; the whole knob runs from -0.9986 to 1.9914.
    case kOsc1Shape: v.shape1 = 2.99f * x - 0.9986f; return;
    case kOsc1EnvShape: v.envShape1 = 3.0f * std::fabs(y0) * y0; return;
    case kOsc1Quad: v.quad1 = x > 0.8f; return;
    case kOsc1QuadDetune:
        e = macroWarp(x, macro_[0], 4, 1.0f);
        v.quadDetune1 = e;
        break;
    case kOsc2Range: {
        const int i = std::min(5, static_cast<int>(std::floor(5.0f * x + 0.5f)));
        v.lo2 = i == 0;
        // 3.00123 instead of 3 puts this oscillator about 1.5 cents below the first at equal
        // settings, so the pair beats slowly instead of locking together.
        v.range2 = i == 0 ? 0.0f : (static_cast<float>(i) - 3.00123f) * kLn2 + basePitch;
        reapply(kOsc2Fine);
        return;
    }
    case kOsc2Fine:
        e = macroWarp(x, macro_[0], 6, 1.0f);
        // The low range runs from 0.01 Hz to 20 Hz, as s_hertz shows it. The 0.0005 sets the lower
        // end and keeps the logarithm finite at e = 0.
        v.fine2 = v.lo2 ? std::log(0.9995f * e * e + 0.0005f) + std::log(20.0f * sampleRateInverse)
                        : std::fabs(y()) * y() * kLn2 + v.range2;
        break;
    case kOsc2Shape: v.shape2 = 2.99f * x - 0.9986f; return;
    case kOsc2EnvShape: v.envShape2 = 3.0f * std::fabs(y0) * y0; return;
    case kOsc2Quad: v.quad2 = x > 0.8f; return;
    case kOsc2QuadDetune:
        e = macroWarp(x, macro_[0], 4, 1.0f);
        // The default 0.125 gives exactly 1.
        v.quadDetune2 = 32.0f * e * e + 0.5f;
        break;
    case kOsc2Sync: v.sync = x > 0.8f; return;
    case kOsc2Phase: v.phase2 = x; return;
    case kMixOsc1:
        // Emphasis above its middle lowers the oscillators by at most 30 per cent; below the
        // middle the max makes it neutral. The small constant in the level keeps it above zero.
        e = macroWarp(x, 1.0f - std::max(macro_[7], 0.5f), 0, 0.3f);
        v.level1 = e * e + 1e-8f;
        relaxedStore(effective_[index], e);
        // Whether Complexity may act on oscillator 2 and the ring modulator depends on the stored
        // oscillator levels, so its whole list is run again.
        if (changed)
            reapply(kEasyComplexity);
        return;
    case kMixOsc2:
        // Complexity changes oscillator 2 only while oscillator 1 is audible. If oscillator 2 is
        // the sole source, the macro leaves its level alone.
        if (stored(kMixOsc1) > 0.1f)
            e = macroWarp(x, macro_[0], 1, 1.0f);
        e = macroWarp(e, 1.0f - std::max(macro_[7], 0.5f), 0, 0.3f);
        v.level2 = e * e + 1e-8f;
        relaxedStore(effective_[index], e);
        if (changed)
            reapply(kEasyComplexity);
        return;
    case kMixRing:
        // The two levels are added, so one audible oscillator is enough to let the macro act.
        if (stored(kMixOsc1) + stored(kMixOsc2) > 0.2f)
            e = macroWarp(x, macro_[0], 1, 1.0f);
        v.ring = 2.0f * e * e;
        break;
    case kMixDrive:
        e = macroWarp(x, macro_[4], 0, 1.0f);
        v.driveGain = 4.0f * e * e;
        // The bias sets in only in the upper half of the knob: e = 0.75 gives 0.2 and a gain of
        // 2.25.
        v.driveBias = e > 0.5f ? (e - 0.5f) * 0.8f : 0.0f;
        break;
    case kLpfCutoff: {
        e = macroWarp(x, macro_[1], 0, 1.0f);
        // Offsets what Contour adds to the envelope depth at the sustain level: with a sustain of
        // 0.5 and a delta of 0.2 the cutoff drops by 0.1, so a held note stays close to its old
        // brightness.
        const float c = clamp01(e - stored(kEnv1Sus) * contourDelta_);
        // The logarithm of the angular frequency per sample. 7.6009026 is ln 2000 and 1.837877 is
        // ln 2 pi, so c covers 10 Hz to 20 kHz.
        v.cutoff = 7.6009026f * c + std::log(10.0f * sampleRateInverse) + 1.837877f;
        e = c;
        break;
    }
    case kLpfReso:
        e = macroWarp(x, macro_[7], 0, 1.0f);
        v.damping = (1.0f - e) * (1.0f - e);
        break;
    // Stays just under 4, so its whole part is at most 3 even at full slope.
    case kLpfSlope: v.slope = 3.999999f * x; return;
    case kLpfDrive:
        e = macroWarp(x, macro_[4], 0, 1.0f);
        v.resonanceBase = 5.0f * e + 1.021f;
        v.cutoffScale = e / 3.14159265f + 2.0f / 3.14159265f;
        v.saturation = e >= 0.5f ? 32.0f * (e - 0.5f) * (e - 0.5f) : 0.0f;
        break;
    case kLpfEnv:
        e = macroWarp(x, macro_[5], 5, 1.0f);
        v.envAmount = 6.9077554f * std::fabs(y()) * y();
        // Has to be set before the cutoff is re-applied below, which reads it.
        contourDelta_ = e - x;
        relaxedStore(effective_[index], e);
        if (changed)
            reapply(kLpfCutoff);
        return;
    case kLpfKey: v.keytrack = x; return;
    case kEnv1Att:
        e = macroWarp(x, macro_[2], 0, 0.75f);
        // Attacks get half the coefficient that decays and releases get for the same knob value.
        v.env1Attack = 0.5f * timeCoefficient(e);
        break;
    case kEnv1Dec:
        e = macroWarp(x, macro_[3], 0, 0.5f);
        v.env1Decay = timeCoefficient(e);
        break;
    case kEnv1Sus:
        v.env1Sustain = x * x + 1e-8f;
        // The cutoff compensation is scaled by the sustain level and has to follow it.
        if (changed)
            reapply(kLpfCutoff);
        return;
    case kEnv1Rel:
        e = macroWarp(x, macro_[3], 0, 0.75f);
        v.env1Release = timeCoefficient(e);
        break;
    case kEnv2Att:
        e = macroWarp(x, macro_[2], 0, 0.75f);
        v.env2Attack = 0.5f * timeCoefficient(e);
        break;
    case kEnv2Dec:
        e = macroWarp(x, macro_[3], 0, 0.5f);
        v.env2Decay = timeCoefficient(e);
        break;
    case kEnv2Sus:
        // Length can only shorten the sustain. Above the middle the knob's own level stands, so a
        // plucked sound does not turn into a held one.
        if (macro_[3] < 0.5f)
            e = macroWarp(x, macro_[3], 0, 1.0f);
        v.env2Sustain = e * e + 1e-8f;
        break;
    case kEnv2Rel:
        e = macroWarp(x, macro_[3], 0, 0.75f);
        v.env2Release = timeCoefficient(e);
        break;
    case kEnv3StartLevel:
        e = macroWarp(x, macro_[6], 5, 1.0f);
        v.env3Start = 2.0f * (e - 0.5f);
        break;
    case kEnv3AttackTime: v.env3StartTime = 5000.0f * x * x; return;
    case kEnv3Slope1:
    case kEnv3Slope2: {
        e = macroWarp(x, macro_[6], 5, 0.2f);
        // The direction goes into the falling flag and the distance from the centre sets the size:
        // the first slope shrinks from 30100 at the centre to 100 at either end.
        const float s = std::fabs(2.0f * e - 1.0f);
        if (index == kEnv3Slope1) {
            v.env3Slope1 = (1.0f - s) * (1.0f - s) * 30000.0f + 100.0f;
            v.env3Slope1Falling = e < 0.5f;
        } else {
            v.env3Slope2 = (1.0f - s) * (1.0f - s) * 10000.0f + 20.0f;
            v.env3Slope2Falling = e < 0.5f;
        }
        break;
    }
    case kEnv3Dest: v.env3Dest = s_env3Dest.toStep(x); return;
    case kLfo1Dest: {
        // Translates this shorter list to the slot numbers of s_modDest: Pitch is 1 and Filter is
        // 6. Level and Pan take 8 and 9, which lie beyond that list.
        static const std::int32_t slots[5] = {0, 1, 6, 8, 9};
        static const float scales[5] = {0.0f, kLn2, 6.9077554f, 1.0f, 1.0f};
        const int i = s_lfo1Dest.toStep(x);
        v.lfo1Slot = slots[i];
        v.lfo1Scale = scales[i];
        return;
    }
    case kLfo1Depth:
        e = macroWarp(x, macro_[6], 0, 1.0f);
        v.lfo1Depth = e * e + 1e-8f;
        break;
    case kMod1Source: v.modSource = s_modSource.toStep(x) + 1; return;
    case kMod1Depth:
        e = macroWarp(x, macro_[6], 5, 0.5f);
        v.modDepth = std::fabs(y()) * y() * slotScale(v.modDest);
        break;
    case kMod1Dest:
        v.modDest = s_modDest.toStep(x) + 1;
        // The depth carries the scale of its destination. During prepare the depth comes first in
        // index order, so this second pass is what leaves it with the right scale.
        reapply(kMod1Depth);
        return;
    case kMod2Depth:
        e = macroWarp(x, macro_[6], 0, 1.0f);
        v.lfo2Depth = std::fabs(e) * e * slotScale(v.lfo2Slot);
        break;
    case kMod2Dest:
        v.lfo2Slot = s_modDest.toStep(x) + 1;
        reapply(kMod2Depth);
        return;
    case kLfo1DepthFade: v.fade[0] = x; return;
    case kLfo2DepthFade: v.fade[1] = x; return;
    case kModLfoMode:
    case kModLfo2Mode: {
        const int k = index - kModLfoMode;
        // The three list items sit at 0, 0.5 and 1, so Sync sets only the second flag and Drift
        // sets both. The rate has to follow, since deriveRate reads the two.
        v.drift[k] = x > 0.8f;
        v.syncOrDrift[k] = x > 0.1f;
        reapply(kModLfoRate + k);
        return;
    }
    case kModLfoRate: deriveRate(0); return;
    case kModLfo2Rate: deriveRate(1); return;
    case kAmpShape: {
        const float f = macro_[4];
        // Fatness leaves the amp shape alone between 0.5 and 0.8 and then acts over its full
        // range: 0.9 counts as 0.75 and 1 as 1.
        const float m = f <= 0.5f ? f : (f <= 0.8f ? 0.5f : 0.5f + 2.5f * (f - 0.8f));
        e = macroWarp(x, m, 0, 0.5f);
        v.outputSaturation = e;
        break;
    }
    case kAmpLevel: v.ampLevel = x * x * ampMultiplier; return;
    case kWidth: v.width = x; return;
    case kVelo2Amp: v.veloAmp = x; return;
    case kVelo2Hpf: return; // stored only
    case kVelo2Lpf: v.veloLpf = x; return;
    default: return;
    }
    relaxedStore(effective_[index], e);
}

// Returns a row of the instance's own table, with the type chosen afresh from the present range or
// mode. The pointer refers to that row itself, so a later call can change the type behind it.
const zqParameterInfo* AnaloguePoly::getParameterInfo(std::int32_t index)
{
    if (index < 0 || index >= kParamCount)
        return nullptr;
    zqParameterInfo& row = table_[static_cast<std::size_t>(index)];
    switch (index) {
    case kOsc1Fine: row.type = s_range1.toStep(stored(kOsc1Range)) == 0 ? static_cast<const zqParameterType*>(&s_fineWide) : &s_fine; break;
    case kOsc2Fine: row.type = s_range2.toStep(stored(kOsc2Range)) == 0 ? static_cast<const zqParameterType*>(&s_hertz) : &s_fine; break;
    case kModLfoRate:
    case kModLfo2Rate: {
        // The rate is a note length while the mode row shows "Sync".
        const float mode = stored(index == kModLfoRate ? kModLfoMode : kModLfo2Mode);
        row.type = s_lfoMode.toStep(mode) == 1 ? static_cast<const zqParameterType*>(&s_rateList) : &s_hertz;
        break;
    }
    default: break;
    }
    return &row;
}

// Answers point into this object or at things it owns, so they last no longer than it does. The
// effective values and the CADs state are rebuilt in place by each request, which overwrites the
// previous answer.
const void* AnaloguePoly::getData(std::int32_t code, std::int32_t* size)
{
    auto answer = [size](const void* p, std::int32_t n) {
        if (size)
            *size = n;
        return p;
    };
    switch (code) {
    case kEffectiveCode:
        // The rows as the audio thread last applied them, copied whole.
        for (int i = 0; i < kParamCount; ++i)
            effectiveAnswer_[i] = relaxedLoad(effective_[i]);
        return answer(effectiveAnswer_, static_cast<std::int32_t>(sizeof effectiveAnswer_));
    case 'CADi': return answer(cadDescriptor_, static_cast<std::int32_t>(sizeof cadDescriptor_));
    case 'CADs':
        // Scales the meter to whole steps, 0 to 9 for levels between 0 and 1.
        cadState_ = static_cast<std::int32_t>(std::floor(9.0f * relaxedLoad(meter_)));
        return &cadState_; // the length is left as it was
    case 'esbf': return answer(editState_.get(), static_cast<std::int32_t>(sizeof(EditStateBuffer)));
    case 'rand': return answer(randomizer_.get(), static_cast<std::int32_t>(sizeof(AnalogueRandomizer)));
    default: return answer(nullptr, 0);
    }
}

bool AnaloguePoly::setData(std::int32_t, const void*, std::int32_t) { return false; }

// The loop follows nextOfOwner after kill, so kill has to leave the links alone. The voices are
// taken out in process once they no longer ask to be kept.
void AnaloguePoly::killAll()
{
    for (N4Voice* p = voiceList; p; p = p->nextOfOwner)
        static_cast<AnaloguePolyVoice*>(p)->kill();
}

void AnaloguePoly::releaseVoice(N4Voice* voice, float*)
{
    if (voice)
        static_cast<AnaloguePolyVoice*>(voice)->kill();
}

// Starts a voice or, with a polyphony of one and a voice still held, moves that voice to the new
// key without starting another. Both ways push the note on held_, so noteOff can return to it.
void AnaloguePoly::noteOn(const N4Event& e)
{
    const int key = static_cast<int>(e.data1) + kKeyOffset;
    auto* first = static_cast<AnaloguePolyVoice*>(voiceList);
    if (polyphony_ == 1 && first && first->state > 1) {
        held_.push(e);
        first->retune(e);
    } else {
        held_.push(e);
        AnaloguePolyVoice* v = nullptr;
        if (N4Voice* slot = allocateVoice(0, nullptr)) {
            v = slot->become<AnaloguePolyVoice>();
            if (!v) {
                unlinkOwnVoice(slot); // the pool's slots are too small for this voice
                freeVoice(slot);
            }
        }
        if (v)
            v->start(e, *this, portamentoPending_ ? portamentoNote_ : -1);
        else
            N4DebugPrint(128, "AnaloguePoly: no voice for note %d", static_cast<int>(e.data1));
    }
    lastNote_ = key;
    // A portamento request serves one note and is spent even if that note merely retuned a voice
    // or found none.
    portamentoPending_ = false;
}

// Takes the key off held_ first, whether or not it is sounding. With one voice, letting go of the
// sounding key returns to the note that pop hands back, while letting go of another held key
// matches no voice and changes nothing audible.
void AnaloguePoly::noteOff(const N4Event& e)
{
    const N4Event* fallback = held_.pop(e.data1);
    const int key = static_cast<int>(e.data1) + kKeyOffset;
    for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
        auto* v = static_cast<AnaloguePolyVoice*>(p);
        if (v->note != key || v->state <= 1)
            continue;
        // 128 lies above the MIDI velocity range and serves as a request to stop at once, without
        // a release.
        if (e.kind() == kN4NoteOff && e.data2 == 128)
            v->kill();
        else if (polyphony_ == 1 && fallback)
            v->retune(*fallback);
        else
            v->release();
    }
}

// Returns true when the event was used. Notes are sorted out first; the switch then handles bends,
// controllers and pressure, and leaves other kinds to the caller.
bool AnaloguePoly::midiEvent(const N4Event* event)
{
    if (!event)
        return false;
    const N4Event& e = *event;
    const std::uint8_t kind = e.kind();
    if (e.isNoteOn()) {
        noteOn(e);
        return true;
    }
    if (e.isNoteOff()) {
        noteOff(e);
        return true;
    }
    switch (kind) {
    case 0x20: {
        // The bend is in semitones and reaches only voices now playing this key: 12 gives a
        // multiplier of 2.
        const float m = std::exp(0.0577622f * e.bendPosition);
        const int key = static_cast<int>(e.data1) + kKeyOffset;
        for (N4Voice* p = voiceList; p; p = p->nextOfOwner)
            if (p->note == key)
                static_cast<AnaloguePolyVoice*>(p)->pitchMultiplier = m;
        return true;
    }
    case kN4PitchState: {
        bendOffset = e.pitchOffset;
        const float amount = e.bendPosition;
        // data1 is the range upwards and data2 downwards, in semitones. With data1 = 2 and an
        // amount of 0.5 the result is one semitone plus the offset. The offset is also kept apart,
        // since resetting the controllers returns to it.
        pitchBend = ((amount > 0.0f ? e.data1 : e.data2) * amount + e.pitchOffset) * kSemitone;
        return true;
    }
    case kN4ControlChange:
        switch (e.data1) {
        case 84:
            // A value of 128 or more means gliding from the last note played instead of from a
            // given key.
            portamentoNote_ = e.data2 >= 128 ? lastNote_ : static_cast<int>(e.data2) + kKeyOffset;
            portamentoPending_ = true;
            return true;
        case 120:
        case 123:
            killAll();
            // Without this, a later note-off could retune a voice to a key from before the stop.
            held_.clear();
            return true;
        case 121: {
            ampMultiplier = 1.0f;
            v.ampLevel = stored(kAmpLevel) * stored(kAmpLevel);
            pitchBend = bendOffset * kSemitone;
            pressure = 0.0f;
            const N4Event pedal = N4Event::message(kN4ControlChange, 64, 0);
            midiEvent(&pedal);
            return true;
        }
        default: return false;
        }
    case kN4ChannelPressure: {
        const float value = static_cast<float>(e.data2);
        // The square law brings 127 to almost exactly 1 and 64 to about 0.25.
        pressure = value * value * 6.200012e-5f + 1e-8f;
        return true;
    }
    default: return false;
    }
}

// Advances both master LFOs by one block, each in its own mode: drift glides between pseudo-random
// targets, sync takes its phase from the song position and free running adds to its phase.
void AnaloguePoly::stepMasterLfos(std::int32_t frames)
{
    for (int k = 0; k < 2; ++k) {
        if (v.drift[k]) {
            // Whole milliseconds elapsed in this block, the same for both generators.
            std::int32_t countdown = msCountdown_;
            for (std::int32_t left = frames; left > 0;) {
                const std::int32_t step = std::min(left, countdown);
                left -= step;
                countdown -= step;
                if (countdown > 0)
                    break;
                countdown = msLength_;
                if (--masterDriftCountdown[k] <= 0) {
                    masterDriftCountdown[k] = std::max(1, v.driftPeriod[k]);
                    masterDriftPrevious[k] = masterDriftNext[k];
                    // The fraction left by a large multiple of the square root looks random, but
                    // depends only on the counter, so the same counter repeats the same drift. The
                    // parabola then gives targets from 0 at u = 0.5 to 1 at u = 1.5.
                    const float u = std::fmod(std::sqrt(driftSequence(masterDriftCounter[k])) * 1000.0f, 2.0f);
                    masterDriftNext[k] = 2.0f * (1.0f - std::fabs(u - 1.0f)) * (u - 1.0f) + 0.5f;
                    ++masterDriftCounter[k];
                }
            }
            const float period = static_cast<float>(std::max(1, v.driftPeriod[k]));
            // 0 just after a new target is drawn, rising towards 1 as the countdown runs out.
            const float elapsed = (period - static_cast<float>(masterDriftCountdown[k])) / period;
            masterDrift[k] = masterDriftPrevious[k] + (masterDriftNext[k] - masterDriftPrevious[k]) * elapsed;
        } else if (v.syncOrDrift[k]) {
            const double length = v.syncLength[k];
            // Taken from the song position at the block's end rather than summed up, so rounding
            // can't build up. Position 3 with a length of 4 gives a phase of 1.5 out of 2.
            const double end = position() + frames * (streamInfo ? streamInfo->beatsPerSample : 0.0);
            masterPhase[k] = static_cast<float>(2.0 * std::fmod(std::fabs(end), length) / length);
        } else {
            masterPhase[k] = std::fmod(masterPhase[k] + static_cast<float>(frames) * v.masterIncrement[k], 2.0f);
        }
    }
    // Reaches in one step what the loop above arrives at: with 44 samples per millisecond, 10 left
    // and a block of 64, the countdown ends at 34. The correction is needed because % keeps the
    // negative sign.
    const std::int32_t rest = (msCountdown_ - 1 - frames) % msLength_;
    msCountdown_ = (rest < 0 ? rest + msLength_ : rest) + 1;
}

// Renders one block. Voices come first and the master LFOs step afterwards, so this block hears
// the state the previous one left. Without a pair of output buffers no voice is rendered or
// unlinked, yet the LFOs still move on.
void AnaloguePoly::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    plat::ScopedNoDenormals noDenormals;
    if (freeAll_.exchange(false, std::memory_order_acq_rel))
        freeAllVoices();
    // Falls by 3 per second and stops at 0, so a full meter empties in a third of a second.
    relaxedStore(meter_, std::max(0.0f, meter_ - static_cast<float>(frames) * 3.0f * sampleRateInverse));
    started_ = true;
    if (outputs && outputs[0] && outputs[1] && frames > 0) {
        float* left = outputs[0] + offset;
        float* right = outputs[1] + offset;
        // Several voices share these buffers, so they have to be zeroed before the first one is
        // mixed in. The flag is then dropped to show it has been dealt with.
        if (flags && (*flags & zelPlugin::kProcessClearOutputs)) {
            std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
            std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
        }
        if (voiceList && flags)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
        // Sounding voices render a few at a time (a voice fading out after a steal renders
        // alone); ended voices are unlinked afterwards.
        AnaloguePolyVoice* group[AnaloguePolyVoice::kLanes];
        int grouped = 0;
        for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
            auto* voice = static_cast<AnaloguePolyVoice*>(p);
            if (voice->state == 0) {
                voice->keep = voice->render(left, right, frames);
                continue;
            }
            group[grouped++] = voice;
            if (grouped == AnaloguePolyVoice::kLanes) {
                AnaloguePolyVoice::renderSounding(group, grouped, left, right, frames);
                grouped = 0;
            }
        }
        // Renders the incomplete last group, whose count may be 0.
        AnaloguePolyVoice::renderSounding(group, grouped, left, right, frames);
        // link points at the pointer that leads to the voice, so the head of the list needs no
        // special case. After a removal it stays put, as it already leads to the next voice.
        for (N4Voice** link = &voiceList; *link;) {
            auto* voice = static_cast<AnaloguePolyVoice*>(*link);
            if (voice->keep) {
                link = &voice->nextOfOwner;
            } else {
                *link = voice->nextOfOwner;
                voice->nextOfOwner = nullptr;
                freeVoice(voice);
            }
        }
    }
    if (frames > 0)
        stepMasterLfos(frames);
}

// Follows tempo changes, starts, stops and jumps of the host. The tempo has to be updated before
// the two deriveRate calls, which read it.
void AnaloguePoly::transport(std::uint32_t flags, double jump)
{
    tempo960 = static_cast<float>((streamInfo ? streamInfo->tempo : 120.0) / 960.0);
    deriveRate(0);
    deriveRate(1);
    // Realigns on a start, or on a jump larger than 1.5 either way; smaller corrections leave the
    // LFOs running undisturbed.
    if ((flags & 4u) || ((flags & 8u) && std::fabs(jump) > 1.5)) {
        const double beats = position();
        for (int k = 0; k < 2; ++k) {
            masterPhase[k] = static_cast<float>(std::fmod(v.masterIncrement[k] * beats, 2.0));
            // Restarts the drift sequence at step 0 or 1, so playing again from the same place
            // brings the same drift.
            masterDriftCounter[k] = static_cast<std::int32_t>(std::fmod(beats, 2.0));
        }
        for (N4Voice* p = voiceList; p; p = p->nextOfOwner) {
            auto* voice = static_cast<AnaloguePolyVoice*>(p);
            for (int k = 0; k < 2; ++k) {
                if (voice->lfo[k].syncOrDrift && !voice->lfo[k].drift) {
                    const double length = v.syncLength[k];
                    // Voice phases run from -1 to 1, unlike the master's 0 to 2: beat 3 of a
                    // length of 4 gives 0.5.
                    voice->lfo[k].phase = static_cast<float>(2.0 * std::fmod(beats, length) / length - 1.0);
                }
            }
        }
    }
    if (flags & 4u)
        running_ = true;
    // Tested last, so a call with both bits set ends as stopped.
    if (flags & 2u)
        running_ = false;
}

} // namespace N4
} // namespace Zel
