/*
 * Plays overlapping grains out of a running recording of the input and feeds part of the result
 * back into it. setParameter turns knob values from 0 to 1 into atomics and glide targets, which
 * process picks up at the start of a block or when a grain starts. For each frame, process writes
 * feedback and input, advances the grain clock, lets startGrain fill a free slot on a tick and
 * sums the sounding slots through renderGrain. The write position moves down through the ring, so
 * a higher index means older audio. prepare sizes the ring and recomputes the rate-dependent
 * values, so it has to run before process.
 */
#include "engine/modules/time/GrainCloud.h"

#include <algorithm>
#include <cmath>

#include "engine/core/EffectGlide.h"
#include "engine/core/OnePole.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

// These types describe the rows shown to the host. The formulas in mapRate, mapDelays and
// setParameter repeat the same ranges by hand, so a changed range has to be changed in both
// places.
const zqParameterTypeOnOff s_onOff;
const zqParameterTypeExp s_rate(nullptr, "Hz", 1.0f, 100.0f);
const zqParameterTypeSquared s_length("%.1f", "%", 0.0f, 800.0f);
const zqParameterTypePercent s_percent;
const zqParameterTypeString s_direction("Forwards|Reverse|Alternating|Random");
const zqParameterTypeFloat s_pitch("%+.2f", "semi", -12.0f, 12.0f);
const zqParameterTypeSquared s_randomPitch("%.1f", "%", 0.0f, 100.0f);
const zqParameterTypeString s_quantize("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
const zqParameterTypeSquared s_delay4000("%.0f", "ms", 0.0f, 4000.0f);
const zqParameterTypeSquared s_delay2000("%.0f", "ms", 0.0f, 2000.0f);
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 1000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 20000.0f);

// The row order has to match the Param enum, because the same index selects the row, the entry in
// values and the case in setParameter.
const zqParameterInfo s_params[GrainCloud::kParamCount] = {
    {0, "RateSync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {2, "Length", 0, 0.5f, "Length", &s_length, nullptr, 0, nullptr},
    {3, "Attack", 0, 0.5f, "Attack", &s_percent, nullptr, 0, nullptr},
    {4, "Direction", 0, 0.0f, "Direction", &s_direction, nullptr, 0, nullptr},
    {5, "Probability", 0, 1.0f, "Probability", &s_percent, nullptr, 0, nullptr},
    {6, "RandomPan", 0, 0.0f, "Random Pan", &s_percent, nullptr, 0, nullptr},
    {7, "Pitch", 0, 0.5f, "Pitch", &s_pitch, nullptr, 0, nullptr},
    {8, "RandomPitch", 0, 0.0f, "Random Pitch", &s_randomPitch, nullptr, 0, nullptr},
    {9, "PitchQuantize", 0, 0.0f, "Pitch Quantize", &s_quantize, nullptr, 0, nullptr},
    {10, "DelaySync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {11, "Delay", 0, 0.0f, "Delay", &s_delay4000, nullptr, 0, nullptr},
    {12, "RandomDelay", 0, 0.0f, "Random Delay", &s_delay2000, nullptr, 0, nullptr},
    {13, "AltDelay", 0, 0.0f, "Alternating Delay", &s_delay2000, nullptr, 0, nullptr},
    {14, "Feedback", 0, 0.0f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {15, "FeedbackDelay", 0, 0.0f, "Feedback Delay", &s_delay4000, nullptr, 0, nullptr},
    {16, "LowCut", 0, 0.0f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {17, "HighCut", 0, 1.0f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {18, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// One row for each quantize mode from 1 to 6, in the order of s_quantize after Off. The 25 columns
// stand for -12 to 12 semitones, so column 12 is no transposition.
const signed char s_scales[6][25] = {
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

constexpr float kDenormal = 1e-8f;

} // namespace

GrainCloud::GrainCloud(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // The instance gets its own copy of the rows because the Sync switches change what three of
    // them show, and the static table is shared by all instances.
    std::copy(s_params, s_params + kParamCount, rows_);
    rateRow_.build(rows_[kRate], {noteValues20().type, &s_rate});
    delayRow_.build(rows_[kDelay], {noteValues17().type, &s_delay4000});
    feedbackDelayRow_.build(rows_[kFeedbackDelay], {noteValues17().type, &s_delay4000});
    // Starts on the free-running types, in line with both Sync defaults of 0.
    for (SwitchedRow<>* row : {&rateRow_, &delayRow_, &feedbackDelayRow_})
        row->choose(false);
    setParameterTable(rows_, kParamCount, kParamCount);
}

GrainCloud::~GrainCloud() = default;

const zqParameterInfo* GrainCloud::getParameterInfo(std::int32_t index)
{
    switch (index) {
    case kRate: return rateRow_.row();
    case kDelay: return delayRow_.row();
    case kFeedbackDelay: return feedbackDelayRow_.row();
    default: return N4Effect::getParameterInfo(index);
    }
}

zqDSP* GrainCloud::create(zqDSP* parent, zqStreamInfo* info) { return new GrainCloud(parent, info); }
const zqParameterInfo* GrainCloud::parameterTable() { return s_params; }

// Rounds t to the nearest semitone column and looks up the scale note. For t = 3.3, 3.3 + 12.5 =
// 15.8 is cut to column 15. The clamp keeps any t inside the 25 columns, and a mode outside 1 to 6
// returns t unrounded.
float GrainCloud::quantize(int mode, float t)
{
    if (mode < 1 || mode > 6)
        return t;
    const int i = std::min(std::max(static_cast<int>(t + 12.5f), 0), 24);
    return static_cast<float>(s_scales[mode - 1][i]);
}

int GrainCloud::activeGrains() const
{
    int n = 0;
    for (const Grain& g : grains_)
        n += g.envelope > 0.0f;
    return n;
}

bool GrainCloud::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // Counted in floats, two per frame. R_ is always even, and w_ starts at 0 and moves in twos,
    // so an even index is always a left sample.
    R_ = 2 * static_cast<int>(16.0f * sampleRate);
    // The two extra floats hold a copy of frame 0, so that interpolating from the last frame can
    // read its neighbour without a wrap test.
    ring_.resize(R_, 2);
    if (!ring_.data)
        R_ = 0;
    w_ = 0;
    tailLength = R_ / 2;
    for (Grain& g : grains_)
        g.envelope = 0.0f;
    phase_ = 0.0f;
    nextSlot_ = 0;
    alternate_ = false;
    hpL_ = hpR_ = lpL_ = lpR_ = 0.0f;
    // Replays the stored values because rates, delays and filter coefficients depend on the sample
    // rate. The glides are settled afterwards so that playback starts at the settings instead of
    // sliding to them.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (GlideValue* g : {&lowCut_, &highCut_})
        g->settle();
    for (SmoothValue* g : {&feedbackCoeff_, &wet_, &dry_}) {
        g->setTime(SmoothValue::kSeconds, sampleRate);
        g->settle();
    }
    return true;
}

float GrainCloud::noteSamples(const NoteValueList& list, float v, float beatShare, float longest) const
{
    float t = list.length(v) * beatShare * samplesPerBeat(streamInfo, sampleRate);
    // Halving keeps the length a musical division of the note. A longest of 0 switches the limit
    // off, and the count of 64 bounds the loop for any input.
    for (int i = 0; i < 64 && longest > 0.0f && t > longest; ++i)
        t *= 0.5f;
    // At least one sample, which keeps the synced tick rate in mapRate finite and no higher than
    // one tick per sample.
    return std::max(t, 1.0f);
}

// Derives tick rate, grain length and feedback gain together, because each depends on the ones
// before. A Rate of 0.5 gives exp(2.3026) = 10 ticks per second, or 4410 samples between ticks at
// 44.1 kHz.
void GrainCloud::mapRate()
{
    const float sr = sampleRate;
    // Synced: one tick per note value of the twenty-value list (in half beats).
    const float rate = rateSync_ ? 1.0f / noteSamples(noteValues20(), values[kRate], 0.5f, 0.0f)
                                 : std::exp(4.60517f * static_cast<float>(values[kRate])) / sr;
    const float len = values[kLength];
    // Grain length in ticks, which is also about how many grains overlap. A Length of 0.5 gives 2,
    // so at 4410 samples per tick a grain lasts 8820 samples.
    const float n = 8.0f * len * len;
    const float fb = values[kFeedback];
    ratePerSample_ = rate;
    grainLength_ = n / rate;
    // The more grains overlap, the louder their sum, so the feedback gain falls with n to hold the
    // loop below 1. Both branches meet at -0.99 for n = 2, and n = 8 gives -0.2475 at full
    // feedback.
    feedbackCoeff_.setTarget(n < 2.0f ? -0.99f * fb : -1.98f / n * fb);
}

void GrainCloud::mapDelays()
{
    const float sr = sampleRate;
    const float d = values[kDelay];
    const float f = values[kFeedbackDelay];
    // Synced: note values of the seventeen-value list (in beats), at most 4 s.
    const bool sync = delaySync_;
    // The extra frame is needed at zero delay: the second of the two reads in renderGrain lies
    // half a frame newer than the first, and both must stay on recorded audio.
    delay_ = sync ? noteSamples(noteValues17(), d, 1.0f, 4.0f * sr) + 1.0f : 4.0f * d * d * sr + 1.0f;
    // Kept inside the ring: a stored value above 1 must not reach past the recording.
    const float floats = std::min(sync ? noteSamples(noteValues17(), f, 1.0f, 4.0f * sr) + 1.0f : 4.0f * f * f * sr + 1.0f,
                                  4.0f * sr);
    // Whole frames times two keeps the feedback position on a left sample. The value is at least
    // 2, so feedback always lands ahead of the write position.
    feedbackDelay_ = 2 * static_cast<int>(floats);
}

void GrainCloud::setParameter(std::int32_t index, float x)
{
    // Stored first, because mapRate and mapDelays read values and not x.
    zqDSP::setParameter(index, x);
    if (index < 0 || index >= kParamCount)
        return;
    switch (index) {
    case kRateSync:
        rateSync_ = zqParameterType::isOn(x);
        rateRow_.choose(rateSync_);
        // Sends the unchanged knob value through again, since it now means a note value instead of
        // a frequency, or the reverse.
        setParameter(kRate, values[kRate]);
        break;
    case kRate:
    case kLength:
    case kFeedback:
        mapRate();
        break;
    case kAttack:
        attackShape_ = (3.0f - 2.0f * x) * x * x;
        break;
    case kDirection:
        direction_ = s_direction.toStep(x);
        break;
    case kProbability:
        // Slightly above 1 at full setting, so that the strict comparison in process also passes a
        // draw of exactly 1.
        probability_ = 1.0001f * x;
        break;
    case kRandomPan:
        randomPan_ = x;
        break;
    case kPitch:
        pitch_ = 2.0f * x - 1.0f;
        break;
    case kRandomPitch:
        randomPitch_ = x * x;
        break;
    case kPitchQuantize:
        quantize_ = s_quantize.toStep(x);
        break;
    case kDelaySync:
        delaySync_ = zqParameterType::isOn(x);
        delayRow_.choose(delaySync_);
        feedbackDelayRow_.choose(delaySync_);
        setParameter(kDelay, values[kDelay]);
        setParameter(kFeedbackDelay, values[kFeedbackDelay]);
        break;
    case kDelay:
    case kFeedbackDelay:
        mapDelays();
        break;
    case kRandomDelay:
        randomDelay_ = 2.0f * x * x * sampleRate;
        break;
    case kAltDelay:
        altDelay_ = 2.0f * x * x * sampleRate;
        break;
    case kLowCut:
        // The knob covers 20 to 1000 Hz. At the bottom the filter stays in with a corner of about
        // 1.6 Hz, where it removes little more than a constant offset.
        lowCut_.setTarget(x > 0.01f ? onePoleCoefficient(20.0f * std::exp(3.912023f * x) / sampleRate)
                                    : 10.0f / sampleRate);
        break;
    case kHighCut: {
        const float c = onePoleCoefficient(1000.0f * std::exp(2.995732f * x) / sampleRate);
        // Above 0.8 the coefficient moves in a straight line from the designed value to 1.33:
        // halfway at 0.9, all the way at 1. A coefficient above 1 overshoots, which lifts the
        // highest frequencies instead of dulling them.
        highCut_.setTarget(x > 0.8f ? c + (x - 0.8f) * 5.0f * (1.33f - c) : c);
        break;
    }
    case kMix:
        dry_.setTarget(mixDry(x));
        wet_.setTarget(mixWet(x));
        break;
    default:
        break;
    }
}

void GrainCloud::transport(std::uint32_t flags, double)
{
    // Synced lengths are worked out from the tempo only when mapped, so they are mapped again
    // here.
    if (flags != 0) {
        setParameter(kRate, values[kRate]);
        setParameter(kDelay, values[kDelay]);
        setParameter(kFeedbackDelay, values[kFeedbackDelay]);
    }
}

// Two floats down, wrapping from below 0 to R - 2 with the guard frame refreshed.
void GrainCloud::down(int& index)
{
    index -= 2;
    // The guard frame is refreshed at the wrap, when frame 0 has just been written and is about to
    // become the older neighbour of the last frame.
    if (index < 0) {
        index = R_ - 2;
        ring_.data[R_] = ring_.data[0];
        ring_.data[R_ + 1] = ring_.data[1];
    }
}

// Fixes everything about a grain at its start, so later knob moves reach only new grains. Rise b
// and fall c share the length a: with a = 1000 and an attack shape of 0.5 both last 500 samples.
// The lower limits keep both divisions finite. The envelope starts above 0 because that marks the
// slot as taken.
void GrainCloud::startGrain(Grain& g)
{
    const float a = std::max(grainLength_.load(std::memory_order_relaxed), 2.0f);
    const float b = std::min(std::max(a * attackShape_.load(std::memory_order_relaxed), 1.0f), a - 1.0f);
    const float c = std::max(std::floor(a - b), 1.0f);
    g.envelope = 1.0f / b;
    g.increment = 1.0f / b;
    g.release = -1.0f / c;

    const float pitch = pitch_.load(std::memory_order_relaxed);
    // Blends from the set pitch towards a random one. With pitch 0.5, amount 0.25 and a draw of -1
    // this is (-1.5 * 0.25 + 0.5) * 12 = 1.5 semitones. At full amount the set pitch no longer
    // matters.
    float t = ((signedUniform() - pitch) * randomPitch_.load(std::memory_order_relaxed) + pitch) * 12.0f;
    const int q = quantize_.load(std::memory_order_relaxed);
    if (q > 0)
        t = quantize(q, t);
    // Frames per half step, as renderGrain steps twice per output sample: 0.5 is the original
    // pitch, 1 an octave up and 0.25 an octave down.
    float speed = 0.5f * std::exp(0.0577622652f * t);

    bool forward;
    switch (direction_.load(std::memory_order_relaxed)) {
    case kReverse:
        forward = false;
        break;
    case kAlternating:
        forward = alternate_;
        break;
    case kRandom:
        forward = uniform() >= 0.5f;
        break;
    default:
        forward = true;
        break;
    }
    // Newer audio lies at lower indices, so playing forwards means a negative speed.
    if (forward)
        speed = -speed;

    float df = uniform() * randomDelay_.load(std::memory_order_relaxed) + delay_.load(std::memory_order_relaxed);
    if (!alternate_)
        df += altDelay_.load(std::memory_order_relaxed);
    long long d = static_cast<long long>(df);
    // A grain pitched up and played forwards gains on the write position. It starts further back
    // by the distance it will gain: an octave up has speed -1, which adds one whole grain length
    // a.
    if (speed < -0.5f)
        d -= static_cast<long long>((2.0f * speed + 1.0f) * a);
    long long i = (static_cast<long long>(w_) + 2 * d) % R_;
    if (i < 0)
        i += R_;
    g.index = static_cast<int>(i);
    g.fraction = 0.0f;
    g.speed = speed;

    g.left = g.right = 1.0f;
    const float pan = randomPan_.load(std::memory_order_relaxed);
    // Only the side away from the pan is turned down. A draw of 0.3 gives left 1 and right 0.7, a
    // draw of -0.3 gives left 0.7 and right 1.
    if (pan > 0.0f) {
        const float p = signedUniform() * pan;
        g.left = 1.0f + p;
        if (g.left > 1.0f) {
            g.left = 1.0f;
            g.right = 1.0f - p;
        }
    }
}

// Adds one output sample of a grain, made from two interpolated reads half a step apart. The
// envelope turns from rise to fall when it passes 1, and the slot is free again once it is no
// longer above 0.
void GrainCloud::renderGrain(Grain& g, float& accL, float& accR)
{
    g.envelope += g.increment;
    if (g.envelope > 1.0f) {
        g.envelope = 1.0f;
        g.increment = g.release;
    }
    const float e = g.envelope;
    // Half of a smooth S-curve, 0.5 at the peak, so that the sum of the two reads comes out as
    // their average.
    const float shape = e * e * (1.5f - e);
    const float* ring = ring_.data;
    auto step = [&]() {
        g.fraction += g.speed;
        if (g.fraction < 0.0f) {
            g.fraction += 1.0f;
            g.index -= 2;
            if (g.index < 0)
                g.index += R_;
        } else if (g.fraction > 1.0f) {
            g.fraction -= 1.0f;
            g.index += 2;
            if (g.index >= R_)
                g.index = 0;
        }
    };
    int i = g.index;
    float f = g.fraction;
    const float l1 = ring[i] + (ring[i + 2] - ring[i]) * f;
    const float r1 = ring[i + 1] + (ring[i + 3] - ring[i + 1]) * f;
    step();
    i = g.index;
    f = g.fraction;
    const float l2 = ring[i] + (ring[i + 2] - ring[i]) * f;
    const float r2 = ring[i + 1] + (ring[i + 3] - ring[i + 1]) * f;
    step();
    accL += (l1 + l2) * shape * g.left;
    accR += (r1 + r2) * shape * g.right;
}

void GrainCloud::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (!beginStereoBlock(R_ > 0, inputs, outputs, offset, frames))
        return;
    // Once the tail has run out the grains are dropped. With the clock at 0, the first sample
    // after the pause ticks at once.
    if (!runTail(flags, frames)) {
        for (Grain& g : grains_)
            g.envelope = 0.0f;
        phase_ = 0.0f;
        return;
    }
    float* ring = ring_.data;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float rate = ratePerSample_.load(std::memory_order_relaxed);
    const float probability = probability_.load(std::memory_order_relaxed);
    bool gliding = false;
    // The call stands before the || so that every glide begins its block, even after one has
    // already reported movement.
    for (GlideValue* g : {&lowCut_, &highCut_})
        gliding = g->beginBlockFine(rampStep, frames) || gliding;
    for (SmoothValue* g : {&feedbackCoeff_, &wet_, &dry_})
        gliding = g->beginBlock() || gliding;
    int fw = w_ - feedbackDelay_.load(std::memory_order_relaxed);
    if (fw < 0)
        fw += R_;
    for (std::int32_t k = 0; k < frames; ++k) {
        // Both inputs are read before any output is written, so the buffers may be the same.
        const float xl = inL[k], xr = inR[k];
        if (gliding) {
            for (GlideValue* g : {&lowCut_, &highCut_})
                g->advance();
            for (SmoothValue* g : {&feedbackCoeff_, &wet_, &dry_})
                g->advance();
        }
        const float fbCoeff = feedbackCoeff_.current;
        const float highC = highCut_.current, lowC = lowCut_.current;
        const float wet = wet_.current, dry = dry_.current;
        down(fw);
        // Assigning here replaces the oldest audio. The write position reaches this frame one
        // feedback delay later and adds the input on top, which is why it uses += below.
        ring[fw] = (lpL_ - hpL_) * fbCoeff;
        ring[fw + 1] = (lpR_ - hpR_) * fbCoeff;
        down(w_);
        ring[w_] += xl;
        ring[w_ + 1] += xr;
        phase_ -= rate;
        if (phase_ < 0.0f) {
            // Flips on every tick, even when no grain starts, so alternating direction and delay
            // follow the clock and not the grains.
            alternate_ = !alternate_;
            phase_ += 1.0f;
            // A slot that is still sounding is never cut off; the tick is skipped and the same
            // slot is tried at the next one. The mask that advances the slot needs kGrains to be a
            // power of two.
            if (uniform() < probability && grains_[nextSlot_].envelope <= 0.0f) {
                startGrain(grains_[nextSlot_]);
                nextSlot_ = (nextSlot_ + 1) & (kGrains - 1);
            }
        }
        float accL = kDenormal, accR = kDenormal;
        for (Grain& g : grains_)
            if (g.envelope > 0.0f)
                renderGrain(g, accL, accR);
        // Two one-pole stages: hp follows the low end of lp, so lp - hp is the band between the
        // cuts. The tiny constant keeps the states out of the slow denormal range in silence.
        lpL_ += (accL + kDenormal - lpL_) * highC;
        lpR_ += (accR + kDenormal - lpR_) * highC;
        hpL_ += (lpL_ - hpL_) * lowC;
        hpR_ += (lpR_ - hpR_) * lowC;
        outL[k] = (lpL_ - hpL_) * wet + xl * dry;
        outR[k] = (lpR_ - hpR_) * wet + xr * dry;
    }
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
