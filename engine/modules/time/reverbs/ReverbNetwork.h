#pragma once
// The building blocks of the two algorithmic reverbs ("StereoReverb", "SurroundReverb"):
//
//   ReverbStage       one early-reflection line: pre-delay, a feed tap for the tail and
//                     eight weighted reflection taps.
//   EarlyReflections  one stage per channel with a click-free change protocol: changes
//                     are staged, the reflections fade to zero, the staged values are
//                     applied, and they fade back in (about 20 ms each way).
//   ReverbTank        one tail line: six Schroeder allpass sections sharing one write
//                     position.
//   ReverbTail        one tank per line, fed back through a fixed +-1 matrix with
//                     three-band decay shaping; room size and density change under a fade
//                     of the tail to 0.00001 and back.
//
// The reverb's topology (which input feeds which tank, the feedback rows, how tank
// outputs form the channels) is a small policy class handed to ReverbTail::process.
// Also here: the mix curve, the width coefficients, the first-order damping design and
// the reverb-time display type.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/Glide.h"
#include "engine/modules/time/reverbs/DecayTimeType.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// g(t) = 1 - 1.35 t^2 + 0.35 t^3: g(0) = 1, g(0.5) = 0.70625, g(1) = 0. Every two-way
// crossfade of the reverbs gives one side g(x) and the other g(1 - x).
inline float reverbMixCurve(float t)
{
    return 1.0f - (t * 1.35f) * t + ((t * 0.35f) * t) * t;
}

// Direct and cross gains of a width control (x: 0 = -100 %, 0.5 = 0 %, 1 = +100 %).
// A pair (l, r) becomes (direct l + cross r, direct r + cross l).
struct ReverbWidth {
    float direct;
    float cross;
};
ReverbWidth reverbWidth(float x);

// First-order bilinear damping filter with its corner at v times the Nyquist frequency
// (v limited to 0.0004..0.999): a is the pole; low-pass gain b = (1 - a) / 2 and
// high-pass gain h = (1 + a) / 2.
struct ReverbDamping {
    float a;
    float lowGain;
    float highGain;
};
ReverbDamping reverbDamping(float v);

struct ReverbTankConstants;
class ReverbTail;

// How the measured decay of a tail (RT60 of its impulse response) follows its gains:
// the diffusers' share at full room size and density, alone and once the loop counts;
// the loop's effective length as a share of the mean tank length; and the loss per
// trip (dB) below which the loop's echoes start to count in the measured decay (they
// count fully 9 dB below that).
struct ReverbDecayFit {
    float diffuserSeconds;
    float diffuserWithLoop;
    float loopScale;
    float countsFromDb;
};

// The decay time a tail has at Rev Time x: the diffusers' decay plus the loop's, whose
// trips lose -20 log10(sqrt(2) 0.7 x) dB each; infinite when a trip loses nothing.
float reverbDecaySeconds(float x, float roomSize, float density, float sampleRate, const ReverbTankConstants* tanks,
                         const ReverbDecayFit& fit);

// Reverb-time display: the decay time the tail has at x with its current room size and
// density (a type left unbound shows full room size and density at 44.1 kHz).
class ReverbTimeType : public DecayTimeType {
public:
    ReverbTimeType(const ReverbTankConstants* tanks, const ReverbDecayFit& fit);
    void bind(const ReverbTail* tail) { tail_ = tail; }
    float seconds(float x) const override;

private:
    const ReverbTankConstants* tanks_;
    ReverbDecayFit fit_;
    const ReverbTail* tail_ = nullptr;
};
// The stereo and the surround reverb each name their own type; both behave alike.
class zqParameterTypeTav2RevT : public ReverbTimeType {
public:
    zqParameterTypeTav2RevT();
};
class zqParameterTypeTav5RevT : public ReverbTimeType {
public:
    zqParameterTypeTav5RevT();
};

// The click-free change protocol of the early reflections and the tail. A setter
// stages its values and raises `requested`; after a block the protocol starts a fade
// out (gain 1 down to `floor`), answers true once at its midpoint (the owner then
// applies the staged values) and fades back in. Each phase is a raised-cosine ramp from
// 1 to 0 over 20 ms (so neither its start nor its end steps the sound), rounded up to
// the end of a block.
struct ReverbFade {
    void reset(float rate);
    // Per sample while fading: the ramp moves, the gain follows.
    inline float step()
    {
        if (phase < 1.0f) {
            phase += phaseStep;
            ramp = phase >= 1.0f ? 0.0f : 0.5f + 0.5f * std::cos(3.14159265f * phase);
        } else {
            ramp = 0.0f;
        }
        gain = ramp * slope + offset;
        return gain;
    }
    // A phase starts: the ramp at 1.
    void startRamp()
    {
        ramp = 1.0f;
        phase = 0.0f;
    }
    bool pending() const { return fading || requested.load() != applied; }
    // After every block; true at the fade midpoint.
    bool endOfBlock(float floor);

    float gain = 0.0f, offset = 0.0f, slope = 0.0f;
    bool fading = false;
    std::atomic<std::int32_t> requested{0};
    std::int32_t applied = 0;
    float ramp = 0.0f;
    float phase = 1.0f, phaseStep = 0.0f; // of the ramp's half cosine
    std::atomic<bool> changeInProgress{false};
    bool fadeOutPhase = false;
};

// --- early reflections ---

struct ReverbStage {
    static constexpr int kTaps = 8;

    void setTaps(const std::int32_t* delays, const float* tapGains, bool on);
    // Makes the staged delays, gains and enable flag audible.
    void applyStaged();
    // Ring of `samples` samples, zeroed, write position 0.
    void resize(std::int32_t samples);
    void clear();

    // One sample: the tail feed; the reflection sum into `sum` when `withTaps`.
    inline float step(float s, bool withTaps, float& sum)
    {
        std::int32_t f = writeIndex + feedTap;
        if (f > lastIndex)
            f -= length;
        buffer[writeIndex] = s;
        const float feed = buffer[f];
        if (withTaps) {
            float acc = 0.0f;
            for (int j = 0; j < kTaps; ++j) {
                std::int32_t t = writeIndex + taps[j];
                if (t > lastIndex)
                    t -= length;
                acc += gains[j] * buffer[t];
            }
            lastSum = acc;
            sum = acc;
        }
        if (--writeIndex < 0)
            writeIndex = lastIndex;
        return feed;
    }

    std::int32_t preDelay = 0;
    std::int32_t reverbDelay = 0;
    std::int32_t stagedTaps[kTaps] = {};
    float stagedGains[kTaps] = {};
    bool enabled = false;
    bool stagedEnabled = false;
    std::int32_t feedTap = 0;
    std::int32_t taps[kTaps] = {};
    float lastSum = 0.0f;
    float gains[kTaps] = {};
    float* buffer = nullptr;
    std::int32_t length = 0;
    std::int32_t lastIndex = -1;
    std::int32_t writeIndex = 0;
    DelayBuffer ring;
};

// One row of a reflection table: eight times in seconds and the eight gains with every
// scale already applied.
struct ReverbRoomRow {
    float times[ReverbStage::kTaps];
    float gains[ReverbStage::kTaps];
};

class EarlyReflections {
public:
    static constexpr int kMaxStages = 5;
    static constexpr int kRoomTypes = 15; // types 1..15; 0 is "Off"

    // rooms: kRoomTypes rows of `stages` rows each (type 1 first).
    EarlyReflections(int stages, const ReverbRoomRow* rooms);

    void prepare(float rate);
    // v = x^2 of the normalised parameter.
    void setPreDelay(float v);
    void setReverbDelay(float v);
    void setSpread(float x);
    void setType(int n);
    // channels: each replaced by its stage's tail feed; reflections: the sums (written
    // only while active).
    void process(float** channels, float** reflections, std::int32_t frames);
    // Forgets the sound (the reverbs' clear request); a change still staged takes
    // effect at once.
    void clear();

    bool changePending() const { return fade.pending(); }
    // Samples from an input to the last of its reflections or its tail feed, at the
    // current or the staged setting, whichever is longer.
    std::int32_t longestDelay() const;
    bool isActive() const { return active; }
    bool isFading() const { return fade.fading; }
    const ReverbStage& stage(int k) const { return stages[k]; }
    int stageCount() const { return count; }
    bool isPrepared() const { return prepared; }
    void setPrepared(bool p) { prepared = p; }

private:
    void updateTaps();
    void setDelay(float v, std::int32_t ReverbStage::*field);
    void afterSetter();
    void endOfBlock();

    int count;
    const ReverbRoomRow* rooms;

public:
    float sampleRate = 44100.0f;
    float spread = 1.0f;
    int type = 0;
    ReverbFade fade;
    bool prepared = false;
    bool active = true;
    ReverbStage stages[kMaxStages];
};

// --- tail ---

struct ReverbTank {
    static constexpr int kSections = 6;

    void init();
    void resize(std::int32_t samples);
    void clear();

    // One sample through the six sections; d scales every read (1, or the tail's fade
    // gain while it fades). midOutput keeps the third section's output.
    inline float run(float v, float d)
    {
        const std::int32_t w = writeIndex;
        float in = v;
        for (int j = 0; j < kSections; ++j) {
            std::int32_t i = w + delays[j];
            if (i > lastIndex)
                i -= length;
            float* b = buffers[j];
            const float out = d * b[i] - coefficients[j] * in;
            b[w] = coefficients[j] * out + in;
            in = out;
            if (j == 2)
                midOutput = out;
        }
        writeIndex = w - 1 < 0 ? lastIndex : w - 1;
        return in;
    }

    float coefficients[kSections] = {};
    std::int32_t delays[kSections] = {};
    float midOutput = 0.0f;
    float denormalOffset = 1e-18f;
    float* buffers[kSections] = {};
    std::int32_t length = 0;
    std::int32_t lastIndex = 0;
    std::int32_t writeIndex = 0;
    DelayBuffer rings[kSections];
};

// The section constants (seconds) of one tank and the constant that sets its length.
struct ReverbTankConstants {
    float sections[ReverbTank::kSections];
    float length;
};

class ReverbTail {
public:
    static constexpr int kMaxTanks = 5;

    ReverbTail(int tanks, const ReverbTankConstants* constants);

    void prepare(float rate);
    void setRoomSize(float x);
    void setDensity(float x);
    void setDecayMain(float x);
    void setDecayLow(float x);
    void setDecayHigh(float x);
    // v: normalised frequency 2 f / sample rate.
    void setLowDamping(float v);
    void setHighDamping(float v);
    void setAmbience(float x);
    // Caps the decay ('N4zz'): main to 0.7, the band corrections to 0 %.
    void capDecay(bool main, bool low, bool high);
    // The reverbs' clear request: rings and the fade gains; nothing else.
    void clear();

    // Runs the tail over the channel buffers; each is replaced by its tail output.
    // Topology supplies:
    //   static constexpr int kChannels;
    //   static float input(int tank, const float* channelSamples);   // in_k
    //   static void feedback(const float* y, float* u);               // the matrix rows
    //   static void output(const float* y, const float* m, float lineWeight, float midWeight, float* out);
    // The decay gains, damping coefficients and output weights glide to their values
    // at rampStep (the block glide), so no change steps the tail.
    template <class Topology>
    void process(float** channels, std::int32_t frames, float rampStep);
    // The gliding values take the set ones at once (prepare).
    void settle();

    bool changePending() const { return fade.pending(); }
    bool isFading() const { return fade.fading; }
    const ReverbTank& tank(int k) const { return tanks[k]; }
    // Samples of the longest tank's six sections in a row: with the diffusers off
    // (density 0) its echoes come no further apart than this.
    std::int32_t longestChain() const;
    bool isPrepared() const { return prepared; }
    void setPrepared(bool p) { prepared = p; }

private:
    void computeCoefficients();
    void computeDelays();
    void computeDecay();
    void endOfBlock();

    int count;
    const ReverbTankConstants* constants;

public:
    float sampleRate = 44100.0f;
    // The decay text reads these three on the editor's thread (written whole).
    float streamRate = 44100.0f; // the rate asked for, before the lower limit
    float density = 1.0f, stagedDensity = 1.0f;
    float roomSize = 1.0f, stagedRoomSize = 1.0f;
    float decayMain = 0.5f, decayLow = 0.5f, decayHigh = 0.5f;
    float decayGain = 0.35f, lowCorrection = 0.0f, highCorrection = 0.0f;
    float midTapWeight = 0.70625f, lineOutputWeight = 0.70625f;
    ReverbFade fade;
    bool prepared = false;
    ReverbTank tanks[kMaxTanks];
    float lowIn[kMaxTanks] = {}, lowOut[kMaxTanks] = {};
    float lowA = 0.0f, lowB = 0.0f;
    float highIn[kMaxTanks] = {}, highOut[kMaxTanks] = {};
    float highA = 0.0f, highH = 0.0f;
    float lineOutputs[kMaxTanks] = {};
    enum Glided { kDecayGain, kLowCorrection, kHighCorrection, kLowA, kLowB, kHighA, kHighH, kGlided };
    GlideSet<kGlided> glide;
    // The output weights crossfade between two signals of the tanks: no corner.
    SmoothValue lineWeightGlide, midWeightGlide;

private:
    void takeTargets();
};

template <class Topology>
void ReverbTail::process(float** channels, std::int32_t frames, float rampStep)
{
    constexpr int N = Topology::kTanks;
    constexpr int C = Topology::kChannels;
    constexpr int S = ReverbTank::kSections;
    // The block runs on local copies of the state, which the ring writes cannot alias.
    float lowI[N], lowO[N], highI[N], highO[N], y[N], offset[N];
    float coefficient[N][S];
    std::int32_t delay[N][S], w[N], last[N];
    float* ring[N][S];
    for (int k = 0; k < N; ++k) {
        lowI[k] = lowIn[k];
        lowO[k] = lowOut[k];
        highI[k] = highIn[k];
        highO[k] = highOut[k];
        y[k] = lineOutputs[k];
        offset[k] = tanks[k].denormalOffset;
        w[k] = tanks[k].writeIndex;
        last[k] = tanks[k].lastIndex;
        for (int j = 0; j < S; ++j) {
            coefficient[k][j] = tanks[k].coefficients[j];
            delay[k][j] = tanks[k].delays[j];
            ring[k][j] = tanks[k].buffers[j];
        }
    }
    takeTargets();
    const bool gliding = glide.begin(rampStep, frames);
    float* g = glide.value;
    const bool lineMoving = lineWeightGlide.beginBlock();
    const bool midMoving = midWeightGlide.beginBlock();
    float m[N] = {};
    for (std::int32_t i = 0; i < frames; ++i) {
        if (gliding)
            glide.advance();
        if (lineMoving)
            lineWeightGlide.advance();
        if (midMoving)
            midWeightGlide.advance();
        const float lw = lineWeightGlide.current, mw = midWeightGlide.current;
        const float dg = g[kDecayGain], lc = g[kLowCorrection], hc = g[kHighCorrection];
        const float la = g[kLowA], lb = g[kLowB], ha = g[kHighA], hh = g[kHighH];
        const bool fading = fade.fading;
        const float d = fading ? fade.step() : 1.0f;
        float x[C], u[N], out[C], next[N];
        for (int c = 0; c < C; ++c)
            x[c] = channels[c][i];
        Topology::feedback(y, u);
        float v[N];
        for (int k = 0; k < N; ++k) {
            highO[k] = hh * (u[k] - highI[k]) + ha * highO[k];
            lowO[k] = lb * (u[k] + lowI[k]) + la * lowO[k];
            highI[k] = lowI[k] = u[k];
            v[k] = dg * u[k] + lc * lowO[k] + hc * highO[k] + Topology::input(k, x);
            if (fading)
                v[k] *= d;
            v[k] += offset[k];
        }
        // The tanks: six allpass sections each, sharing the tank's write position; the
        // tanks advance section by section together, so their chains overlap in time.
        for (int j = 0; j < S; ++j) {
            for (int k = 0; k < N; ++k) {
                std::int32_t r = w[k] + delay[k][j];
                if (r > last[k])
                    r -= last[k] + 1;
                float* b = ring[k][j];
                const float o = d * b[r] - coefficient[k][j] * v[k];
                b[w[k]] = coefficient[k][j] * o + v[k];
                v[k] = o;
            }
            if (j == 2)
                for (int k = 0; k < N; ++k)
                    m[k] = v[k];
        }
        for (int k = 0; k < N; ++k) {
            w[k] = w[k] - 1 < 0 ? last[k] : w[k] - 1;
            next[k] = v[k];
        }
        Topology::output(y, m, lw, mw, out);
        for (int k = 0; k < N; ++k)
            y[k] = next[k];
        for (int c = 0; c < C; ++c)
            channels[c][i] = out[c];
    }
    for (int k = 0; k < N; ++k) {
        lowIn[k] = lowI[k];
        lowOut[k] = lowO[k];
        highIn[k] = highI[k];
        highOut[k] = highO[k];
        lineOutputs[k] = y[k];
        tanks[k].writeIndex = w[k];
        if (frames > 0)
            tanks[k].midOutput = m[k];
    }
    endOfBlock();
}

} // namespace N4
} // namespace Zel
