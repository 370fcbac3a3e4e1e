#include "engine/modules/dynamics/AmpSimulator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/LevelBound.h"
#include "engine/core/Glide.h"
#include "engine/core/OnePole.h"
#include "engine/core/StereoLanes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeFloat s_drive("%.1f", nullptr, 0.0f, 11.0f);
zqParameterTypePercent s_percent;
zqParameterTypeFloat s_level("%.1f", "dB", -12.0f, 12.0f);
zqParameterTypeExp s_midFreq(nullptr, "Hz", 250.0f, 4000.0f);
zqParameterTypeString s_cabinet("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
zqParameterTypeString s_mode("Mono|Stereo");

const zqParameterInfo s_params[AmpSimulator::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Drive", 0, 0.0f, "Drive", &s_drive, nullptr, 0, nullptr},
    {1, "SoftClip", 0, 0.0f, "Soft Clip", &s_percent, nullptr, 0, nullptr},
    {2, "TopBoost", 0, 0.0f, "Top Boost", &s_percent, nullptr, 0, nullptr},
    {3, "Bias", 0, 0.0f, "Edge", &s_percent, "Adjust dc bias for assymetric clipping", 0, nullptr},
    {4, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {5, "Bass", 0, 0.5f, "Bass", &s_level, nullptr, 0, nullptr},
    {6, "Mid", 0, 0.5f, "Mid", &s_level, nullptr, 0, nullptr},
    {7, "MidFreq", 0, 0.5f, "Mid Freq", &s_midFreq, nullptr, 0, nullptr},
    {8, "Treble", 0, 0.5f, "Treble", &s_level, nullptr, 0, nullptr},
    {9, "Output", 0, 0.5f, "Output", &s_level, nullptr, 0, nullptr},
    {10, "CabModel", 0, 0.1f, "Cab Model", &s_cabinet, nullptr, 0, nullptr},
    {11, "Stereo", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {12, "LowF", 0, 0.25f, "Low Freq", &s_percent, nullptr, 0, nullptr},
    {13, "LowQ", 0, 0.5f, "Low Q", &s_percent, nullptr, 0, nullptr},
    {14, "MidF", 0, 0.5f, "Mid Freq", &s_percent, nullptr, 0, nullptr},
    {15, "MidQ", 0, 0.5f, "Mid Q", &s_percent, nullptr, 0, nullptr},
    {16, "MidG", 0, 0.5f, "Mid Gain", &s_level, nullptr, 0, nullptr},
    {17, "MidShelf", 0, 0.5f, "Mid Shelf", &s_level, nullptr, 0, nullptr},
    {18, "Comb1", 0, 1.0f, "Comb 1", &s_percent, nullptr, 0, nullptr},
    {19, "Comb2", 0, 1.0f, "Comb 2", &s_percent, nullptr, 0, nullptr},
    {20, "CombMix", 0, 0.5f, "Comb Mix", &s_level, nullptr, 0, nullptr},
    {21, "HighF", 0, 0.5f, "High Freq", &s_percent, nullptr, 0, nullptr},
    {22, "HighQ", 0, 0.5f, "High Q", &s_percent, nullptr, 0, nullptr},
    {23, "Trim", 0, 0.5f, "Trim", &s_level, nullptr, 0, nullptr},
};

// Rows 12..23 per cabinet: LowF, LowQ, MidF, MidQ, MidG, MidShelf, Comb1, Comb2, CombMix,
// HighF, HighQ, Trim.
const float kCabinets[AmpSimulator::kCabinetCount][AmpSimulator::kCabinetRows] = {
    {0.0f, 0.5f, 1.0f, 0.0f, 0.477f, 0.758f, 1.0f, 1.0f, 0.5f, 0.697f, 0.636f, 0.386f},           // D.I.
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},   // Brit
    {0.235f, 0.886f, 0.318f, 0.409f, 0.0f, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f}, // 1x8"
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f}, // 1x12"
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},    // 2x10"
    {0.205f, 0.689f, 0.455f, 0.0f, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},    // 2x12"
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},   // 4x10"
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},  // 4x12"
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1.0f},    // 1x15" Bass
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0.0f, 0.0f, 1.0f},     // 4x10" Bass
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},  // Radio
};

constexpr double kTwoPi = 6.283185307179586;
// Rest point of stage 1 at Edge 0, and stage 2's input at rest (its rest point is the
// clipper's value there).
constexpr float kStage1Rest = -0.97014f;
constexpr float kStage2Input = -0.5f;
constexpr float kFeedbackHz = 220.0f;
constexpr float kOffset = 1e-8f;
// Longest chunk of a block (see process).
constexpr int kChunk = 128;

// Coefficient of a state-variable section tuned by c = 1 - cos(2 pi f / sr) and damping.
double svfCoefficient(double c, double damping)
{
    const double h = c * 0.5 * damping;
    return std::sqrt(h * h + 2.0 * c) - h;
}

// The state-variable sections' resonance grows without bound as their frequency nears
// the Nyquist frequency: the tone stack's are designed up to a sixth of the rate and the
// cabinet's high section up to 0.46 of it (neither is reached at 44.1 kHz and above).
constexpr double kHighestToneFraction = 1.0 / 6.0;
constexpr double kHighestCabinetFraction = 0.46;

// c = 1 - cos(2 pi f / sr) of a frequency in Hz, the frequency limited to a fraction of
// the rate.
double cosineTerm(double hz, double inverseRate, double highestFraction)
{
    return 1.0 - std::cos(kTwoPi * std::min(hz * inverseRate, highestFraction));
}


// A state-variable section with damping d is stable while its coefficient f keeps
// f^2 + 2 f d < 4 (svfCoefficient reaches that bound only at the Nyquist frequency):
// the cabinet's sections, tuned by the one-pole form, are held inside it, which only
// low sample rates ask for.
float stableSvfCoefficient(float coefficient, float damping)
{
    return std::min(coefficient, 0.98f * (std::sqrt(damping * damping + 4.0f) - damping));
}

// What Drive (d) and Soft Clip (s) give: with g = (2 s - s^2) d, the drive gain and the
// decimation low-pass; with h = (1 - 0.5 s) d, stage 3's gain and shaping.
struct DriveValues {
    float driveGain, decimation, stage3Shape, stage3Gain, h;
};
DriveValues driveValues(float d, float s, float inverseRate)
{
    DriveValues v;
    const float g = (2.0f * s - s * s) * d;
    v.driveGain = 16.0f * g * g + 0.25f;
    v.decimation = onePoleCoefficient((4000.0f + 18000.0f * (1.0f - g) * (1.0f - g)) * inverseRate);
    v.h = (1.0f - 0.5f * s) * d;
    v.stage3Shape = v.h * 0.083333f;
    v.stage3Gain = 8.0f * v.h * v.h + 0.5f;
    return v;
}

// The step per sample of the limit's weight toward its target (0 or 1) in a linear fade
// of 1 / rampStep samples; a weight a float's error short of its target takes it.
float limitFadeStep(float& weight, float target, float rampStep, std::int32_t frames)
{
    const float distance = target - weight;
    if (std::fabs(distance) < 1e-6f) {
        weight = target;
        return 0.0f;
    }
    const float most = rampStep * static_cast<float>(frames);
    return std::min(std::max(distance, -most), most) / static_cast<float>(frames);
}

} // namespace

namespace {

// Both amps of stereo mode side by side.
using Lanes = StereoLanes;

// The values one block runs on, shared by the amps.
struct Block {
    float driveRow, softClipRow, inverseRate;
    float drive, presence, g3, shaping, normaliser, edge;
    float limit; // the weight of stage 3's limit: 1 while the soft clip is on, 0 while off
    float decimation, presenceCoef;
    float bassCoef, bassFactor, midFactor, midCoef, trebleCoef;
    float cabMidCoef, cabMidDamping, cabHighCoef, cabHighDamping, cabLowCoef, cabLowDamping;
    float midGain, midShelf, combMix;
    int comb1, comb2;
    SmoothGlide* cabinet; // the cabinet's glides while they move, else null
};

// The cabinet's values in use as its glides stand (the sections' coefficients held inside
// their stable range).
inline void takeCabinet(Block& k, const SmoothGlide* cab)
{
    k.cabLowDamping = cab[AmpSimulator::kCabLowDamping].current;
    k.cabLowCoef = stableSvfCoefficient(cab[AmpSimulator::kCabLowCoef].current, k.cabLowDamping);
    k.cabMidDamping = cab[AmpSimulator::kCabMidDamping].current;
    k.cabMidCoef = stableSvfCoefficient(cab[AmpSimulator::kCabMidCoef].current, k.cabMidDamping);
    k.cabHighCoef = cab[AmpSimulator::kCabHighCoef].current;
    k.cabHighDamping = cab[AmpSimulator::kCabHighDamping].current;
    k.midGain = cab[AmpSimulator::kCabMidGain].current;
    k.midShelf = cab[AmpSimulator::kCabMidShelf].current;
    k.combMix = cab[AmpSimulator::kCabCombMix].current;
}

// What differs between the left (or mono) amp and the right amp of stereo mode. The
// right amp tracks with the 60 Hz coefficient (its stage 1 with half of it on the second
// evaluation) and evaluates its second and third stages once per sample: there the
// first evaluation's weight (mask) is 0 and the second one's (half) is 1.
template <typename T> struct Tune {
    T c;      // tracking coefficient of stages 1 to 3
    T cA;     // stage 1, second evaluation
    T first;  // stage 2 and 3, first evaluation
    T mask;   // weight of the first evaluation in the mean
    T half;   // scale of the mean
};

template <typename T> struct State {
    T aPrev, bPrev, zPrev, w1, w2, lp1, lp2, ps1, ps2, track, bassLp, ms1, ms2, tr1, tr2, cm1, cm2, ch1, ch2, cabPrev,
        cl1, cl2;
};
#define AMP_FIELDS(X)                                                                                             \
    X(aPrev) X(bPrev) X(zPrev) X(w1) X(w2) X(lp1) X(lp2) X(ps1) X(ps2) X(track) X(bassLp) X(ms1) X(ms2) X(tr1) \
        X(tr2) X(cm1) X(cm2) X(ch1) X(ch2) X(cabPrev) X(cl1) X(cl2)

inline float limit2(float v)
{
    return std::min(std::max(v, -2.0f), 2.0f);
}
inline Lanes limit2(Lanes v)
{
    const Lanes lo = {-2.0f, -2.0f, -2.0f, -2.0f};
    const Lanes hi = {2.0f, 2.0f, 2.0f, 2.0f};
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// The preamp's cubic soft clipper: rises to +-4/3 at +-2 with zero slope there.
template <typename T> inline T clip(T v)
{
    v = limit2(v);
    return v - v * v * v * (1.0f / 12.0f);
}

// Stage 3's shaper, limited to +-2 first only while the soft clip is on (while the limit
// fades in or out, by its weight).
template <typename T> inline T shape(T v, float s, float limit)
{
    if (limit == 1.0f)
        v = limit2(v);
    else if (limit != 0.0f)
        v += limit * (limit2(v) - v);
    return v - s * v * v * v;
}

// The comb rings: one per amp, each with its own write index.
struct Combs {
    float* ring[2];
    int write[2];
    int wrap;
};
inline int combStep(Combs& c, int lane)
{
    c.write[lane] = c.write[lane] > 0 ? c.write[lane] - 1 : c.wrap;
    return c.write[lane];
}
inline int combTap(const Combs& c, int at, int delay)
{
    const int t = at + delay;
    return t > c.wrap ? t - (c.wrap + 1) : t;
}
// Writes hp at the stepped write index and answers the sum of the two taps.
inline float combRun(Combs& c, float hp, const Block& k)
{
    const int at = combStep(c, 0);
    c.ring[0][at] = hp;
    return c.ring[0][combTap(c, at, k.comb1)] + c.ring[0][combTap(c, at, k.comb2)];
}
inline Lanes combRun(Combs& c, Lanes hp, const Block& k)
{
    Lanes taps = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int lane = 0; lane < 2; ++lane) {
        const int at = combStep(c, lane);
        c.ring[lane][at] = hp[lane];
        taps[lane] = c.ring[lane][combTap(c, at, k.comb1)] + c.ring[lane][combTap(c, at, k.comb2)];
    }
    return taps;
}

// One clipper stage, evaluated at the midpoint from the previous input and at the input
// itself; its operating point w tracks each result (coefficients c1, c2) and its
// decimation low-pass lp follows their mean (B mask + C) half.
template <typename T, typename M>
inline void clipStage(T x, T& previous, T& w, T& lp, T c1, T c2, M mask, M half, float decimation)
{
    const T m = (x + previous) * 0.5f;
    previous = x;
    const T B = clip(m) - w;
    w += c1 * B;
    const T C = clip(x) - w;
    w += c2 * C;
    lp += decimation * ((B * mask + C) * half - lp);
}

// Steps 3 to 10 of the amp (or of both amps, lane by lane) for one sample.
template <typename T> inline T runAmp(State<T>& a, T u, const Block& k, const Tune<T>& tune, Combs& combs)
{
    // Stage 1.
    const T in = u * k.drive - (a.w1 + 2.0f) * k.edge + a.w1;
    clipStage(in, a.aPrev, a.w1, a.lp1, tune.c, tune.cA, 1.0f, 0.5f, k.decimation);
    // Presence.
    a.ps1 += k.presenceCoef * (a.lp1 - a.ps1 - a.ps2);
    a.ps2 += k.presenceCoef * a.ps1;
    const T b = (a.lp1 + k.presence * a.ps1) * k.drive - 0.5f;
    // Stage 2.
    clipStage(b, a.bPrev, a.w2, a.lp2, tune.first, tune.c, tune.mask, tune.half, k.decimation);
    // Stage 3.
    const T z = k.normaliser * k.g3 * a.lp2;
    const T vm = shape((z + a.zPrev) * 0.5f, k.shaping, k.limit);
    a.zPrev = z;
    const T v3 = shape(z, k.shaping, k.limit);
    const T t1 = a.track + tune.first * (vm - a.track);
    const T t2 = t1 + tune.c * (v3 - t1);
    a.track = t2;
    const T y = v3 - (t1 * tune.mask + t2) * tune.half + kOffset;
    // Tone stack.
    a.bassLp += k.bassCoef * (y - a.bassLp);
    a.ms1 += k.midCoef * (y - a.ms1 - a.ms2);
    a.ms2 += k.midCoef * a.ms1;
    const T t = y + k.bassFactor * a.bassLp + k.midFactor * a.ms1;
    a.tr1 += k.trebleCoef * (t - a.tr1 - a.tr2);
    a.tr2 += k.trebleCoef * a.tr1;
    const T x = a.tr2;
    // Cabinet mid filter and comb.
    const T hp = x - k.cabMidDamping * a.cm1 - a.cm2;
    a.cm1 += k.cabMidCoef * hp;
    a.cm2 += k.cabMidCoef * a.cm1;
    const T cab = x + k.midGain * a.cm1 + k.midShelf * hp + k.combMix * combRun(combs, hp, k);
    // Cabinet high filter.
    const T v = cab + a.cabPrev;
    a.cabPrev = cab;
    const T hh = v - k.cabHighDamping * a.ch1 - a.ch2;
    a.ch1 += k.cabHighCoef * hh;
    a.ch2 += k.cabHighCoef * a.ch1;
    // Cabinet low filter.
    const T o = a.ch2 - k.cabLowDamping * a.cl1 - a.cl2;
    a.cl1 += k.cabLowCoef * o;
    a.cl2 += k.cabLowCoef * a.cl1;
    return o;
}

// The glided values step before each sample, as the sample-by-sample order has them.
inline void stepGlide(Block& k, const float* step)
{
    k.driveRow += step[AmpSimulator::kDriveRow];
    k.softClipRow += step[AmpSimulator::kSoftClipRow];
    if (step[AmpSimulator::kDriveRow] != 0.0f || step[AmpSimulator::kSoftClipRow] != 0.0f) {
        const DriveValues v = driveValues(k.driveRow, k.softClipRow, k.inverseRate);
        k.drive = v.driveGain;
        k.g3 = v.stage3Gain;
        k.shaping = v.stage3Shape;
        k.decimation = v.decimation;
    }
    k.presence += step[AmpSimulator::kPresence];
    k.bassCoef += step[AmpSimulator::kBassCoef];
    k.bassFactor += step[AmpSimulator::kBassFactor];
    k.midFactor += step[AmpSimulator::kMidFactor];
    k.midCoef += step[AmpSimulator::kMidCoef];
    k.trebleCoef += step[AmpSimulator::kTrebleCoef];
    k.limit += step[AmpSimulator::kLimitWeight];
    k.normaliser = k.drive > 4.0f ? 1.0f : 16.0f / (k.drive * k.drive);
}

// The cabinet's glides one sample on.
inline void stepCabinet(Block& k)
{
    for (int v = 0; v < AmpSimulator::kCabinetValueCount; ++v)
        k.cabinet[v].advance();
    takeCabinet(k, k.cabinet);
}

// One chunk of the mono amp (T float) or of both amps (T Lanes); u and out hold the
// amps' inputs and results lane by lane.
template <typename T>
void runChunk(State<T>& a, const T* u, const float* edges, int n, Block& k, const float* step, bool gliding,
              const Tune<T>& tune, Combs& combs, T* out)
{
    for (int j = 0; j < n; ++j) {
        if (gliding)
            stepGlide(k, step);
        if (k.cabinet)
            stepCabinet(k);
        k.edge = edges[j];
        out[j] = runAmp(a, u[j], k, tune, combs);
    }
}

} // namespace

AmpSimulator::AmpSimulator(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kPublishedCount, kParamCount);
    // The cabinet rows start as the default cabinet fills them (prepare applies them).
    const float* preset = cabinetPreset(s_cabinet.toStep(values[kCabModel]));
    for (int r = 0; r < kCabinetRows; ++r)
        zqDSP::setParameter(kLowF + r, preset[r]);
}

AmpSimulator::~AmpSimulator() = default;

zqDSP* AmpSimulator::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new AmpSimulator(parent, streamInfo);
}

const zqParameterInfo* AmpSimulator::parameterTable()
{
    return s_params;
}

const float* AmpSimulator::cabinetPreset(int k)
{
    return kCabinets[std::min(std::max(k, 0), kCabinetCount - 1)];
}

void AmpSimulator::resetAmp(Amp& a, float edge)
{
    a = Amp();
    // Both clipper stages start at rest on a silent input: stage 1's operating point is
    // the one its clipper holds at this Edge, w1 = f((1 - e) w1 - 2 e) (found by
    // iteration, which contracts since f's slope is at most 1; kStage1Rest at Edge 0), and
    // each stage's previous input is the one it takes at rest, so that the first sample's
    // midpoint is no step.
    float w1 = kStage1Rest;
    for (int i = 0; i < 64; ++i)
        w1 = clip((1.0f - edge) * w1 - 2.0f * edge);
    a.w1 = w1;
    a.aPrev = (1.0f - edge) * w1 - 2.0f * edge;
    a.w2 = clip(kStage2Input);
    a.bPrev = kStage2Input;
}

void AmpSimulator::updateNormaliser()
{
    const float drive = current_[kDriveGain];
    normaliser_ = drive > 4.0f ? 1.0f : 16.0f / (drive * drive);
}

bool AmpSimulator::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const float sr = sampleRate;
    feedbackWrap_ = static_cast<int>(sr * 0.05f);
    feedbackRing_.resize(feedbackWrap_ + 1, 1);
    feedbackWrite_ = 0;
    const int combLength = static_cast<int>(sr * 0.01f) + 1;
    for (DelayBuffer& ring : combRing_)
        ring.resize(combLength, 0);
    const float period = sr / kFeedbackHz;
    feedbackDelay_ = static_cast<int>(period);
    feedbackFraction_ = period - static_cast<float>(feedbackDelay_);
    c30_ = onePoleCoefficient(30.0f * inverseSampleRate);
    c60_ = onePoleCoefficient(60.0f * inverseSampleRate);
    presenceCoef_ = onePoleCoefficient(5500.0f * inverseSampleRate);
    // Every row as it is stored: the cabinet rows keep their values (a cabinet choice
    // fills them when it is made, and the part starts with the default cabinet's).
    for (std::int32_t i = 0; i < kParamCount; ++i)
        mapParameter(i);
    std::copy(target_, target_ + kGlideCount, current_);
    for (int v = 0; v < kCabinetValueCount; ++v) {
        cab_[v].setTime(SmoothGlide::kSeconds, sr);
        cab_[v].settle(cabTarget_[v]);
    }
    output_.setTime(SmoothGlide::kSeconds, sr);
    output_.settle(target_[kOutputGain]);
    // Edge starts where it is set, as the glided values do, with the amps at rest there.
    edge_ = edgeTarget_;
    for (Amp& a : amps_)
        resetAmp(a, edge_);
    updateNormaliser();
    changed_ = false;
    return true;
}

void AmpSimulator::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    if (index == kCabModel) {
        const float* preset = cabinetPreset(s_cabinet.toStep(value));
        for (int r = 0; r < kCabinetRows; ++r)
            setParameter(kLowF + r, preset[r]);
        current_[kOutputGain] = target_[kOutputGain];
        output_.settle(target_[kOutputGain]);
    } else {
        mapParameter(index);
    }
    changed_ = true;
}

void AmpSimulator::mapParameter(std::int32_t index)
{
    const zqValue* p = values;
    const float x = p[index];
    const float invSr = inverseSampleRate;
    switch (index) {
    case kDrive:
    case kSoftClip: {
        target_[kDriveRow] = p[kDrive];
        target_[kSoftClipRow] = p[kSoftClip];
        const DriveValues v = driveValues(p[kDrive], p[kSoftClip], invSr);
        target_[kDriveGain] = v.driveGain;
        target_[kDecimation] = v.decimation;
        softClip_ = v.h > 0.01f;
        target_[kLimitWeight] = softClip_ ? 1.0f : 0.0f;
        target_[kStage3Shape] = v.stage3Shape;
        target_[kStage3Gain] = v.stage3Gain;
        break;
    }
    case kTopBoost: target_[kPresence] = 8.0f * x * x; break;
    case kBias: edgeTarget_ = 0.9f * x + 0.1f; break;
    case kFeedback: target_[kFeedbackAmount] = 0.01f * x * x * x; break;
    case kBass: {
        target_[kBassFactor] = x > 0.5f ? 4.0f * x * x - 1.0f : -1.0f;
        const float corner = x > 0.5f ? 150.0f : 20.0f + 1000.0f * (0.5f - x) * (0.5f - x);
        target_[kBassCoef] = onePoleCoefficient(corner * invSr);
        break;
    }
    case kMid: target_[kMidFactor] = 4.0f * x * x - 1.0f; break;
    case kMidFreq: {
        target_[kMidCoef] = static_cast<float>(svfCoefficient(cosineTerm(s_midFreq.toPlain(x), invSr, kHighestToneFraction), 1.0));
        break;
    }
    case kTreble: {
        target_[kTrebleCoef] = static_cast<float>(svfCoefficient(cosineTerm(2000.0 + 5000.0 * x * x, invSr, kHighestToneFraction), 1.0));
        break;
    }
    case kOutput:
    case kTrim:
        target_[kOutputGain] = std::exp((p[kOutput] - 0.5f) * 2.7726f) * p[kTrim] * 0.087f;
        break;
    case kStereo: stereo_ = s_mode.toStep(x) != 0; break;
    case kLowF: cabTarget_[kCabLowCoef] = onePoleCoefficient((20.0f + 1000.0f * x * x) * invSr); break;
    case kLowQ: cabTarget_[kCabLowDamping] = 2.0f - 1.8f * x; break;
    case kMidF: cabTarget_[kCabMidCoef] = onePoleCoefficient((100.0f + 6000.0f * x * x) * invSr); break;
    case kMidQ: cabTarget_[kCabMidDamping] = 2.0f - 1.8f * x; break;
    case kMidG: cabTarget_[kCabMidGain] = 8.0f * x * x - 2.0f; break;
    case kMidShelf: cabTarget_[kCabMidShelf] = 8.0f * x * x - 2.0f; break;
    case kCombMix: cabTarget_[kCabCombMix] = x - 0.5f; break;
    case kComb1:
    case kComb2: {
        const float u = 0.01f * sampleRate * (1.0f - p[kComb1]) * (1.0f - p[kComb1]);
        combDelay_[0] = u > 1.5f ? static_cast<int>(u + 0.5f) : 1;
        const float v = u * (1.0f - p[kComb2]);
        combDelay_[1] = v > 1.5f ? static_cast<int>(v + 0.5f) : 1;
        break;
    }
    case kHighF:
    case kHighQ: {
        const double k = 1.0 - 0.8 * p[kHighQ];
        const double f = 2000.0 + 18000.0 * p[kHighF] * p[kHighF];
        cabTarget_[kCabHighDamping] = static_cast<float>(k);
        cabTarget_[kCabHighCoef] = static_cast<float>(svfCoefficient(cosineTerm(f, invSr, kHighestCabinetFraction), k));
        break;
    }
    default: break;
    }
}

bool AmpSimulator::setData(std::int32_t code, const void* data, std::int32_t size)
{
    (void)data;
    (void)size;
    if (code != kSilenceFeedbackCode)
        return false;
    target_[kFeedbackAmount] = 0.0f; // the feedback fades out along its glide
    changed_ = true;
    return true;
}

void AmpSimulator::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    // A pending glide is processed after the tail with the output-silent bit left set.
    if (!runTail(flags, frames) && !changed_)
        return;
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] ||
        !feedbackRing_.data || !combRing_[0].data || !combRing_[1].data)
        return;

    float step[kGlideCount] = {};
    // A block longer than the prepared maximum ends its glide at the target, never past it.
    const float rate = std::min(rampStep, 1.0f / static_cast<float>(frames));
    if (changed_) {
        changed_ = false;
        for (int g = 0; g < kGlideCount; ++g) {
            if (g == kDriveGain || g == kStage3Gain || g == kStage3Shape || g == kDecimation || g == kOutputGain)
                continue; // these follow the Drive and Soft Clip rows, or glide on their own
            if (g == kLimitWeight) // a linear fade over 1/32 s
                step[g] = limitFadeStep(current_[g], target_[g], rampStep, frames);
            else
                step[g] = fineGlideStep(current_[g], target_[g], rate, frames);
            changed_ = changed_ || step[g] != 0.0f;
        }
        // Stage 3's limit fades in before Drive and Soft Clip move on (unlimited, a
        // stage 3 gain that grows would carry the stage far past the limit), and out after
        // they have arrived.
        const bool rowsMove = step[kDriveRow] != 0.0f || step[kSoftClipRow] != 0.0f;
        if (step[kLimitWeight] > 0.0f)
            step[kDriveRow] = step[kSoftClipRow] = 0.0f;
        else if (step[kLimitWeight] < 0.0f && rowsMove)
            step[kLimitWeight] = 0.0f;
    }
    bool cabinetMoves = false;
    for (int v = 0; v < kCabinetValueCount; ++v)
        cabinetMoves = cab_[v].begin(cabTarget_[v]) || cabinetMoves;
    const bool outputMoves = output_.begin(target_[kOutputGain]);
    const bool gliding = changed_;
    // Still moving after this block: the next one is processed (even when silent).
    changed_ = changed_ || cabinetMoves || outputMoves;
    updateNormaliser();

    Block k;
    k.driveRow = current_[kDriveRow];
    k.softClipRow = current_[kSoftClipRow];
    k.inverseRate = inverseSampleRate;
    k.drive = current_[kDriveGain];
    k.presence = current_[kPresence];
    k.g3 = current_[kStage3Gain];
    k.shaping = current_[kStage3Shape];
    k.normaliser = normaliser_;
    k.edge = edge_;
    k.limit = current_[kLimitWeight];
    k.decimation = current_[kDecimation];
    k.presenceCoef = presenceCoef_;
    k.bassCoef = current_[kBassCoef];
    k.bassFactor = current_[kBassFactor];
    k.midFactor = current_[kMidFactor];
    k.midCoef = current_[kMidCoef];
    k.trebleCoef = current_[kTrebleCoef];
    takeCabinet(k, cab_);
    k.cabinet = cabinetMoves ? cab_ : nullptr;
    Combs combs;
    combs.wrap = combRing_[0].lengthA - 1;
    combs.ring[0] = combRing_[0].data;
    combs.ring[1] = combRing_[1].data;
    combs.write[0] = amps_[0].combWrite;
    combs.write[1] = amps_[1].combWrite;
    k.comb1 = std::min(combDelay_[0], combs.wrap + 1);
    k.comb2 = std::min(combDelay_[1], combs.wrap + 1);
    float output = output_.current;
    float edge = edge_;
    const float edgeTarget = edgeTarget_;
    const float edgeRate = 0.1f * rampStep;
    float amount = current_[kFeedbackAmount];
    const bool stereo = stereo_;
    const float fraction = feedbackFraction_;
    const int wrap = feedbackWrap_;
    const int delay = feedbackDelay_;
    float* ring = feedbackRing_.data;
    int w = feedbackWrite_;

    // The amps' states as locals (no store into a ring or an output aliases them); in
    // stereo mode both amps run side by side in the lanes of one register.
    State<float> mono;
    State<Lanes> both;
#define AMP_LOAD(f)                                                   \
    mono.f = amps_[0].f;                                              \
    both.f = Lanes{amps_[0].f, amps_[1].f, 0.0f, 0.0f};
    AMP_FIELDS(AMP_LOAD)
#undef AMP_LOAD
    const Tune<float> monoTune = {c30_, c30_, c30_, 1.0f, 0.5f};
    const Tune<Lanes> stereoTune = {Lanes{c30_, c60_, 0.0f, 0.0f}, Lanes{c30_, 0.5f * c60_, 0.0f, 0.0f},
                                    Lanes{c30_, 0.0f, 0.0f, 0.0f}, Lanes{1.0f, 0.0f, 0.0f, 0.0f},
                                    Lanes{0.5f, 1.0f, 0.0f, 0.0f}};

    // The block runs in chunks no longer than the feedback delay: every feedback sample a
    // chunk reads was written before the chunk, so the feedback and the Edge ramp are
    // read first and the amps then run through the chunk with the values a
    // sample-by-sample run gives them.
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const int chunk = std::max(1, std::min(kChunk, delay));
    float edges[kChunk], u[kChunk], o[kChunk];
    Lanes uLanes[kChunk], oLanes[kChunk];
    for (std::int32_t at = 0; at < frames; at += chunk) {
        const int n = std::min(chunk, frames - at);
        int wj = w;
        for (int j = 0; j < n; ++j) {
            int r = wj + delay;
            if (r > wrap)
                r -= wrap + 1;
            if (gliding)
                amount += step[kFeedbackAmount];
            const float fb = (ring[r] + fraction * (ring[r + 1] - ring[r])) * amount;
            edge += (edgeTarget - edge) * edgeRate;
            edges[j] = edge;
            const float l = inL[at + j];
            const float rr = inR[at + j];
            if (stereo)
                uLanes[j] = Lanes{2.0f * l + fb, 2.0f * rr + fb, 0.0f, 0.0f};
            else
                u[j] = l + rr + fb;
            wj = wj > 0 ? wj - 1 : wrap;
        }
        if (stereo)
            runChunk(both, uLanes, edges, n, k, step, gliding, stereoTune, combs, oLanes);
        else
            runChunk(mono, u, edges, n, k, step, gliding, monoTune, combs, o);
        for (int j = 0; j < n; ++j) {
            if (outputMoves)
                output = output_.advance();
            float written;
            if (stereo) {
                outL[at + j] = boundLevel(oLanes[j][0] * output);
                outR[at + j] = boundLevel(oLanes[j][1] * output);
                written = (oLanes[j][0] + oLanes[j][1]) * 0.5f;
            } else {
                outL[at + j] = boundLevel(o[j] * output);
                outR[at + j] = outL[at + j];
                written = o[j];
            }
            ring[w] = written;
            if (--w < 0) {
                w = wrap;
                ring[wrap + 1] = ring[0];
            }
        }
    }
    if (stereo) {
#define AMP_STORE(f)                                                  \
    amps_[0].f = both.f[0];                                           \
    amps_[1].f = both.f[1];
        AMP_FIELDS(AMP_STORE)
#undef AMP_STORE
    } else {
#define AMP_STORE(f) amps_[0].f = mono.f;
        AMP_FIELDS(AMP_STORE)
#undef AMP_STORE
    }
    amps_[0].combWrite = combs.write[0];
    amps_[1].combWrite = combs.write[1];
    feedbackWrite_ = w;
    edge_ = edge;
    current_[kOutputGain] = output_.current;
    if (gliding) {
        current_[kDriveGain] = k.drive;
        current_[kPresence] = k.presence;
        current_[kStage3Gain] = k.g3;
        current_[kStage3Shape] = k.shaping;
        current_[kDecimation] = k.decimation;
        current_[kBassCoef] = k.bassCoef;
        current_[kBassFactor] = k.bassFactor;
        current_[kMidFactor] = k.midFactor;
        current_[kMidCoef] = k.midCoef;
        current_[kTrebleCoef] = k.trebleCoef;
        current_[kFeedbackAmount] = amount;
        current_[kLimitWeight] = k.limit;
        current_[kDriveRow] = k.driveRow;
        current_[kSoftClipRow] = k.softClipRow;
        if (current_[kDriveRow] == target_[kDriveRow] && current_[kSoftClipRow] == target_[kSoftClipRow]) {
            // Arrived: the values Drive and Soft Clip give are their settings' own.
            for (int g : {kDriveGain, kStage3Gain, kStage3Shape, kDecimation})
                current_[g] = target_[g];
            updateNormaliser();
        }
        normaliser_ = k.normaliser;
    }
}

} // namespace N4
} // namespace Zel
