#include "engine/modules/modulation/PitchShifter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EffectGlide.h"
#include "engine/core/RelaxedAccess.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeFloat s_shift("%.1f", "", -48.0f, 48.0f);
const zqParameterTypeString s_mode("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");
const zqParameterTypePercent s_percent;

const zqParameterInfo s_params[PitchShifter::kParamCount] = {
    {0, "Shift", 0, 0.5f, "Shift", &s_shift, nullptr, 0, nullptr},
    {1, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {2, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Per mode: grain factor, ring seconds, detection factor, long grains.
struct ModeRow {
    float grain, ringSeconds, detection;
    bool longGrain;
};
const ModeRow kModes[PitchShifter::kModeCount] = {
    {0.75f, 0.04f, 0.4f, false}, {0.75f, 0.02f, 0.3f, false}, {0.25f, 0.04f, 0.0f, false},
    {0.2f, 0.01f, 0.5f, false},  {1.0f, 0.08f, 0.5f, true},   {1.0f, 0.12f, 0.5f, true},
    {1.0f, 0.2f, 0.5f, true},
};

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr float kFadeSeconds = 0.01f;        // mode-change fades
constexpr float kSwitchSeconds = 0.025f;     // each way through the dry signal
constexpr float kMixSeconds = 0.015f;        // each stage of the mix's glide
constexpr float kLongestPeriodSeconds = 0.025f; // 40 Hz
constexpr float kQuietLevel = 1e-5f;            // -100 dBFS: below it the input is silent
constexpr float kGapSeconds = 0.002f;           // a silence that long ends a sound
// The shift glides toward its target with the ring's length as its time constant, at
// most this far (in rate - 1) per second, so the pitch sweeps rather than steps.
constexpr float kShiftSpeed = 200.0f;
// The ring's low-pass: a restarted filter settles this long, then fades into the ring
// (and out of it) along an S curve this long; its edge follows the shift once a hop.
constexpr float kPrefilterSettleSeconds = 0.005f;
constexpr float kPrefilterFadeSeconds = 0.005f;

inline float smoothstepOf(float position)
{
    const float t = 1.0f - position;
    return t * t * (3.0f - 2.0f * t);
}

// The low-pass's stop edge for a shift: where the faster read carries content to
// Nyquist, but eased under 0.45 of the rate (what the read passes above 0.4 is down
// already): designs nearer Nyquist put poles so close to it that a gliding edge sets
// them ringing, and an edge that stopped short at a bound would jolt them.
inline double stopEdgeFor(float shift)
{
    const double u = 0.5 / (1.0 + std::max(0.0, static_cast<double>(shift)));
    constexpr double kBound = 0.45, kEase = 0.02;
    return 0.5 * (u + kBound - std::sqrt((u - kBound) * (u - kBound) + kEase * kEase));
}

} // namespace

PitchShifter::PitchShifter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

PitchShifter::~PitchShifter() = default;

zqDSP* PitchShifter::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new PitchShifter(parent, streamInfo); }
const zqParameterInfo* PitchShifter::parameterTable() { return s_params; }

void PitchShifter::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kShift:
        shiftTarget_.store(std::exp(kSemitoneLog * s_shift.toPlain(v)) - 1.0f, std::memory_order_relaxed);
        break;
    case kMode:
        mode_.store(std::min(std::max(s_mode.toStep(v), 0), kModeCount - 1), std::memory_order_relaxed);
        break;
    case kMix:
        dry_.setTarget(1.0f - v * v);
        wet_.setTarget(v - 0.5f * v * v);
        break;
    default:
        break;
    }
}

void PitchShifter::init()
{
    const ModeRow& m = kModes[appliedMode_];
    longGrain_ = m.longGrain;
    grain_ = (0.019f * m.grain + 0.001f) * sampleRate;
    ringLength_ = std::max(4, static_cast<int>(m.ringSeconds * sampleRate));
    // Beyond the mode's own length the ring keeps room for the longest period above
    // the shortest grain, so a whole period always fits between two grains.
    ringSize_ = std::max(ringLength_, static_cast<int>(kLongestPeriodSeconds * sampleRate + 1.01f * grain_) + 4);
    physical_ = ringSize_ + RingSincRead::kTaps + kHop;
    minPeriod_ = 0.002f * sampleRate;
    detector_.reset(sampleRate, (1225.0f * m.detection + 175.0f) / sampleRate, minPeriod_, 500.0f);
    ringL_.resize(physical_ + 1, RingSincRead::kTaps - 1);
    ringR_.resize(physical_ + 1, RingSincRead::kTaps - 1);
    relaxedStore(tailLength, ringSize_ + RingSincRead::kLatency); // on the idle thread: runTail reads it
    write_ = 0;
    wet_.setTime(kMixSeconds, sampleRate);
    dry_.setTime(kMixSeconds, sampleRate);
    wet_.settle();
    dry_.settle();
    lastIndex_ = static_cast<float>(ringLength_ - 1);
    grains_ = Grains();
    quietRun_ = soundAge_ = 0;
    gapLength_ = std::max(1, static_cast<int>(kGapSeconds * sampleRate));
    switching_ = switchBack_ = false;
    switchFade_.finish();
    shiftFactor_ = 1.0f / std::max(lastIndex_, 1.0f);
    shiftSpeed_ = kShiftSpeed / sampleRate;
    shift_ = shiftTarget_.load(std::memory_order_relaxed);
    up_ = shift_ >= 0.0f;
    prefilter_.reset();
    prefilter_.setStopEdge(stopEdgeFor(shift_));
    prefilterOn_ = shift_ > 0.0f;
    prefilterMix_ = prefilterOn_ ? 1.0f : 0.0f;
    prefilterStep_ = 0.0f;
    prefilterWait_ = 0;
    std::fill(std::begin(dryL_), std::end(dryL_), 0.0f);
    std::fill(std::begin(dryR_), std::end(dryR_), 0.0f);
    dryIndex_ = 0;
}

bool PitchShifter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    write_ = 0;
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    // The stored mode is built at once: a patch starts in its own mode rather than
    // fading in, out and in again through a mode change.
    appliedMode_ = mode_.load(std::memory_order_relaxed);
    init();
    fade_.start(kFadeSeconds, sampleRate);
    fadeState_.store(kFadingIn, std::memory_order_release);
    idleCountdown_.store(0, std::memory_order_relaxed);
    return true;
}

void PitchShifter::idle()
{
    zqDSP::idle();
    // The silent state hands the rings to this thread: process touches neither them
    // nor the mode constants until it sees the rebuilt state.
    if (fadeState_.load(std::memory_order_acquire) != kSilent)
        return;
    const int left = idleCountdown_.load(std::memory_order_relaxed);
    if (left <= 0)
        return;
    idleCountdown_.store(left - 1, std::memory_order_relaxed);
    if (left - 1 == 0) {
        init();
        fadeState_.store(kRebuilt, std::memory_order_release);
    }
}

// How far behind the write index grains may reach: the mode's ring, or more where a
// whole period and a grain need it, up to the ring's size.
double PitchShifter::reachFor(double period, double e) const
{
    const double need = period + grain_ * std::max(1.0, e + 0.01) + std::max(e, 0.0) + 2.0;
    return std::min(std::max(static_cast<double>(lastIndex_), need), static_cast<double>(ringSize_ - 1));
}

// A new grain while shifting up: a whole number of periods behind the active read.
void PitchShifter::planUp(Grains& g, double P, double e, int soundAge) const
{
    const double reach = reachFor(P, e);
    double C = g.a < grain_ * e ? 0.9 * g.a / e : grain_;
    C = std::max(C, 1.0);
    double B = P + g.a + e;
    // Not past the start of the sound: a grain that reached back into the silence
    // before it would sound late (a tone after silence) or drop out (after a gap). While
    // the sound is younger than a period behind the read, the read goes on toward the
    // write index, unless it is about to run out.
    const double sound = static_cast<double>(soundAge) + RingSincRead::kLatency;
    if (B > sound && g.a > 2.0 * e)
        return;
    auto atLeast = [&](double floor) {
        if (B < floor) {
            const double within = std::floor((sound - B) / P);
            B += std::min(std::ceil((floor - B) / P), std::max(within, 0.0)) * P;
        }
    };
    if (longGrain_)
        atLeast(0.75 * ringLength_);
    atLeast(2.0 * C * e);
    // Fewer periods rather than a place off the period grid.
    if (B > reach) {
        const double spare = std::floor((B - (g.a + e + P)) / P);
        B -= std::min(std::ceil((B - reach) / P), std::max(spare, 0.0)) * P;
    }
    if (B > reach) {
        // Not one period fits yet: the read moves toward the write index and makes
        // room, unless no room can come or the read is about to run out.
        if (P + e <= reach && g.a > 2.0 * e)
            return;
        B = reach;
    }
    g.b = B;
    g.step = g.pos = static_cast<float>(1.0 / C);
}

// A new grain while shifting down: the newest place a whole number of periods ahead.
void PitchShifter::planDown(Grains& g, double P, double e, double reach) const
{
    const double speed = -e;
    double C = g.a > reach - grain_ * speed ? 0.9 * (reach - g.a) / speed
                                             : std::min(0.4 * ringLength_, static_cast<double>(grain_));
    C = std::max(C, 1.0);
    double B = g.a + e;
    if (B > P) {
        B -= (std::ceil(B / P) - 1.0) * P;
    } else {
        // No whole period ahead of the read (a period longer than the ring): the
        // nearest place that leaves the crossfade room.
        const double end = reach + 1.0;
        if (end - B < 2.1 * C)
            B = end - 2.1 * C;
        if (B <= 0.0)
            B = minPeriod_;
    }
    g.b = B;
    g.step = g.pos = static_cast<float>(1.0 / C);
}

// No shift: the read comes home to the write index, first whole periods nearer (a
// seamless crossfade), then the rest of the way, so the wet path lines up with the dry.
void PitchShifter::planHome(Grains& g, double P) const
{
    double B = g.a - std::floor(g.a / P) * P;
    if (B > g.a - 0.5)
        B = 0.0;
    g.b = B;
    g.step = g.pos = 1.0f / std::max(grain_, 1.0f);
}

float PitchShifter::glidedShift(float shift, float target) const
{
    const float d = target - shift;
    const float next = shift + std::min(std::max(d * shiftFactor_, -shiftSpeed_), shiftSpeed_);
    // Within a hair of the target, or where a step no longer moves it, it arrives.
    return std::fabs(d) < 1e-6f || next == shift ? target : next;
}

void PitchShifter::steerPrefilter(float shift)
{
    if (shift > 0.0f) {
        if (!prefilterOn_) {
            // A filter started on a running sound rings at first: it runs unheard until
            // it has settled, then fades into the ring.
            prefilter_.reset();
            prefilter_.setStopEdge(stopEdgeFor(shift));
            prefilterOn_ = true;
            prefilterMix_ = 0.0f;
            prefilterWait_ = static_cast<int>(kPrefilterSettleSeconds * sampleRate);
        }
        if (prefilterMix_ < 1.0f)
            prefilterStep_ = prefilterWait_ > 0 ? 0.0f : 1.0f / (kPrefilterFadeSeconds * sampleRate);
    } else if (prefilterOn_) {
        prefilterWait_ = 0;
        prefilterStep_ = -1.0f / (kPrefilterFadeSeconds * sampleRate);
    }
    if (prefilterOn_) {
        const double edge = stopEdgeFor(shift);
        if (std::fabs(edge - prefilter_.stopEdge()) > 1e-9)
            prefilter_.glideStopEdge(edge, kHop);
    }
}

void PitchShifter::mixPrefilter(float& left, float& right, float fl, float fr)
{
    if (prefilterWait_ > 0) {
        --prefilterWait_;
        return;
    }
    if (prefilterStep_ != 0.0f) {
        prefilterMix_ = std::min(std::max(prefilterMix_ + prefilterStep_, 0.0f), 1.0f);
        if (prefilterMix_ == 0.0f) {
            prefilterOn_ = false;
            prefilterStep_ = 0.0f;
        } else if (prefilterMix_ == 1.0f) {
            prefilterStep_ = 0.0f;
        }
    }
    const float w = sCurve(prefilterMix_);
    left += (fl - left) * w;
    right += (fr - right) * w;
}

void PitchShifter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    const int loaded = fadeState_.load(std::memory_order_acquire);
    // While silent the rings belong to idle's rebuild: not even their pointers are read.
    const bool ready = loaded == kSilent || (ringL_.data && ringR_.data);
    if (!beginStereoBlock(ready, inputs, outputs, offset, frames))
        return;
    int state = loaded;
    auto publish = [&]() {
        if (state != loaded) {
            if (state == kSilent)
                idleCountdown_.store(kIdleCallsBeforeRebuild, std::memory_order_relaxed);
            fadeState_.store(state, std::memory_order_release);
        }
    };

    const int mode = mode_.load(std::memory_order_relaxed);
    if (mode != appliedMode_ && state == kRunning) {
        fade_.start(kFadeSeconds, sampleRate);
        state = kFadingOut;
        appliedMode_ = mode;
    }
    if (state == kRebuilt) {
        fade_.start(kFadeSeconds, sampleRate);
        state = kFadingIn;
    }
    const float shiftTarget = shiftTarget_.load(std::memory_order_relaxed);
    if (!runTail(flags, frames)) {
        if (state != kSilent) { // while silent, idle's rebuild settles them
            wet_.settle();
            dry_.settle();
        }
        if (state == kFadingOut) {
            state = kSilent;
            fade_.finish();
        }
        publish();
        return;
    }

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (state == kSilent) {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        return;
    }

    wet_.beginBlock();
    dry_.beginBlock();

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    // The block runs in hops: the input stage takes a hop into the rings (fades,
    // detection, the shift's glide, the low-pass), then the read stage plays it.
    for (std::int32_t done = 0; done < frames;) {
        const int count = std::min(static_cast<int>(frames - done), kHop);
        const int taken = takeHop(inL + done, inR + done, count, state, shiftTarget);
        playHop(inL + done, inR + done, outL + done, outR + done, taken);
        done += taken;
        if (taken < count) {
            // The fade-out ended: silent from here, and nothing else runs.
            std::fill(outL + done, outL + frames, 0.0f);
            std::fill(outR + done, outR + frames, 0.0f);
            break;
        }
    }
    publish();
}

int PitchShifter::takeHop(const float* inL, const float* inR, int count, int& state, float shiftTarget)
{
    const int length = physical_;
    // The low-pass follows the shift once a hop.
    if (prefilterOn_ || shift_ > 0.0f)
        steerPrefilter(shift_);
    // The per-sample state lives in locals through the hop, where stores to the hop's
    // buffers cannot touch it.
    CrossingPeriod detector = detector_;
    int quietRun = quietRun_, soundAge = soundAge_;
    float shift = shift_;
    Hop& hop = hop_;
    hop.park = -1;
    int n = 0;
    for (; n < count; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        float gain = 1.0f;
        if (state == kFadingOut) {
            gain = 1.0f - fade_.advance();
            if (!fade_.running()) {
                state = kSilent;
                break;
            }
        } else if (state == kFadingIn) {
            gain = fade_.advance();
            if (!fade_.running())
                state = kRunning;
        }
        hop.gain[n] = gain;

        // Period detection on a band-limited mono copy.
        detector.push(0.5f * (xl + xr));
        hop.period[n] = std::max(detector.period(), 1.0f); // a period is never shorter than a sample
        // How long the sound has lasted since the last silence. Once all the rings
        // hold is silence, the period detection starts over and the reads wait at the
        // write index, as a rebuild leaves them: a sound that comes then is heard as
        // soon, in every mode, however the mode was reached.
        if (std::max(std::fabs(xl), std::fabs(xr)) >= kQuietLevel) {
            quietRun = 0;
        } else if (quietRun > length) {
            hop.park = n;
        } else if (++quietRun > length) {
            hop.park = n;
            detector.restart();
        }
        soundAge = quietRun >= gapLength_ ? 0 : std::min(soundAge + 1, length);
        hop.soundAge[n] = soundAge;

        if (shift != shiftTarget)
            shift = glidedShift(shift, shiftTarget);
        hop.shift[n] = shift;

        // The rings take the faded input (a filter fed the fade starts without ringing).
        hop.frames[2 * n] = xl * gain;
        hop.frames[2 * n + 1] = xr * gain;
    }
    detector_ = detector;
    quietRun_ = quietRun;
    soundAge_ = soundAge;
    shift_ = shift;

    if (prefilterOn_) {
        if (!prefilterMoving()) {
            prefilter_.processFrames(hop.frames, n);
        } else {
            float filtered[2 * kHop];
            std::copy(hop.frames, hop.frames + 2 * n, filtered);
            prefilter_.processFrames(filtered, n);
            for (int i = 0; i < n; ++i)
                mixPrefilter(hop.frames[2 * i], hop.frames[2 * i + 1], filtered[2 * i], filtered[2 * i + 1]);
        }
    }
    // Into the rings a whole hop ahead of the reads: the rings keep a hop's room beyond
    // what the reads reach, so nothing they still read is overwritten.
    float* ringL = ringL_.data;
    float* ringR = ringR_.data;
    constexpr int kGuards = RingSincRead::kTaps - 1;
    int write = write_;
    for (int i = 0; i < n; ++i) {
        if (--write < 0) {
            write = length;
            copyRingGuards(ringL, length, kGuards);
            copyRingGuards(ringR, length, kGuards);
        }
        ringL[write] = hop.frames[2 * i];
        ringR[write] = hop.frames[2 * i + 1];
    }
    return n;
}

void PitchShifter::playHop(const float* inL, const float* inR, float* outL, float* outR, int count)
{
    const float* ringL = ringL_.data;
    const float* ringR = ringR_.data;
    const int length = physical_;
    const float G = grain_;
    const Hop& hop = hop_;
    // The per-sample state lives in locals through the hop, where stores to the outputs
    // cannot touch it.
    Grains gr = grains_;
    int write = write_, dryIndex = dryIndex_;
    for (int n = 0; n < count; ++n) {
        const float xl = inL[n];
        const float xr = inR[n];
        // The dry path waits for the read's latency, so the two stay aligned.
        const float dl = dryL_[dryIndex];
        const float dr = dryR_[dryIndex];
        dryL_[dryIndex] = xl;
        dryR_[dryIndex] = xr;
        if (++dryIndex == RingSincRead::kLatency)
            dryIndex = 0;
        if (--write < 0)
            write = length;
        if (n <= hop.park && !switching_)
            gr = Grains();

        // A glide across zero reverses the direction through the dry signal, the reads
        // holding still (shift 0) on the old side, then starting over on the new one.
        const float shift = hop.shift[n];
        if (!switching_ && (shift >= 0.0f) != up_) {
            switching_ = true;
            switchBack_ = false;
            switchFade_.start(kSwitchSeconds, sampleRate);
        }
        const bool up = up_;
        const float e = !switching_ ? shift : up ? std::max(shift, 0.0f) : std::min(shift, 0.0f);
        const float P = hop.period[n];

        // The reads move on; a new grain starts where the active one runs out.
        gr.pos += gr.step;
        gr.a -= e;
        if (gr.step != 0.0f && gr.pos >= 1.0f) {
            gr.a = gr.b - e;
            gr.step = 0.0f;
            gr.pos = 1.0f;
        }
        double reach = length; // up, a read only waits at the write index
        if (up) {
            // A read that reaches the write index waits there (a crossfade still under
            // way finishes from it; a new grain starts below).
            gr.a = std::max(gr.a, 0.0);
            if (gr.step == 0.0f) {
                if (e > 0.0f) {
                    if (gr.a < (e + 0.01f) * G)
                        planUp(gr, P, e, hop.soundAge[n]);
                } else if (e == 0.0f && !switching_ && gr.a > 0.0) {
                    planHome(gr, P);
                }
            }
        } else {
            reach = reachFor(P, e);
            gr.a = std::min(gr.a, reach);
            if (gr.step == 0.0f && gr.a >= reach - G)
                planDown(gr, P, e, reach);
        }
        float g, f;
        RingSincRead::readStereo(ringL, ringR, gr.a, write, length, g, f);
        if (gr.step > 0.0f) {
            gr.b = std::min(std::max(gr.b - e, 0.0), reach);
            float g2, f2;
            RingSincRead::readStereo(ringL, ringR, gr.b, write, length, g2, f2);
            const float s = smoothstepOf(gr.pos);
            g = g2 + (g - g2) * s;
            f = f2 + (f - f2) * s;
        }
        // The ring read answers the sample itself; the wet gain expects twice that.
        g *= 2.0f;
        f *= 2.0f;

        if (switching_) {
            // Out to the dry signal, then (the reads starting over on the new side) back.
            const float w = switchBack_ ? switchFade_.outGain() : switchFade_.weight();
            g += (dl - g) * w;
            f += (dr - f) * w;
            switchFade_.advance();
            if (!switchFade_.running()) {
                if (!switchBack_) {
                    switchBack_ = true;
                    switchFade_.start(kSwitchSeconds, sampleRate);
                    up_ = shift >= 0.0f;
                    gr.b = gr.a = 0.8 * ringLength_;
                    gr.step = 0.0f;
                    gr.pos = 1.0f;
                } else {
                    switching_ = false;
                }
            }
        }

        const float gain = hop.gain[n];
        const float wet = wet_.advance();
        const float dry = dry_.advance();
        outL[n] = (dl * dry + g * wet) * gain;
        outR[n] = (dr * dry + f * wet) * gain;
    }
    grains_ = gr;
    write_ = write;
    dryIndex_ = dryIndex;
}

} // namespace N4
} // namespace Zel
