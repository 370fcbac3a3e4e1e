/*
 * Computes the settings and block-end work of a reverb made of delay rings: reflection stages turn
 * each channel into a delayed feed plus a weighted tap sum, and a tail recirculates through
 * allpass tanks. Settings that move read positions, tap gains or allpass coefficients are staged
 * and raise a request counter; the end of a processed block then steers a fade and applies them at
 * its lowest point. Decay, damping and ambience skip the fade and become glide targets at the next
 * tail block. Both prepare() methods size the rings before computing delays, because the delays
 * are limited to the ring length.
 */
#include "engine/modules/time/reverbs/ReverbNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/RelaxedAccess.h"

namespace Zel {
namespace N4 {

namespace {

constexpr float kFadeSeconds = 0.020048f; // each half of a change's fade
// Pre-delay and reverb delay add up to at most 0.498 s at full setting, just inside the 0.5 s ring
// of a stage.
constexpr float kDelaySpan = 0.249f;   // longest pre-delay and reverb delay, seconds
constexpr float kStageSeconds = 0.5f;  // ring length of a reflection stage
constexpr float kFlushBelow = 1e-15f;
constexpr float kTailFloor = 0.00001f; // the tail fades to this gain, never to 0
// Scaled by density to give the allpass coefficients; values below 1 keep every section's
// recursion stable.
constexpr float kSectionShape[ReverbTank::kSections] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

// Lengths and ramps are worked out at the stream's own rate, so the reverb sounds the
// same at every rate.
float streamRateOr44100(float rate)
{
    // Zero, negative and NaN rates all fail the comparison and become 44100, so later divisions by
    // the rate stay defined.
    return rate > 0.0f ? rate : 44100.0f;
}

} // namespace

ReverbWidth reverbWidth(float x)
{
    // The cubic bends the control so that its middle lands on equal curve values: x = 0.5 gives x1
    // = 0.314 and a = 0.499, so p and q nearly cancel and cross is about 0. At x = 1, p = 0 and q
    // = 1 give direct 1.19 and cross -0.60; at x = 0 both gains are near 0.5, almost mono.
    const float x1 = x - (x - x * x * x) * 0.49558f;
    const float a = x1 * 0.730056f + 0.269944f;
    const float p = reverbMixCurve(a);
    const float q = reverbMixCurve(1.0f - a);
    const float k = 1.0f - x1 * 0.404402f;
    return {(1.0f - p + q) * k, (p - q) * k};
}

ReverbDamping reverbDamping(float v)
{
    double d = v;
    // The limits keep the pole strictly between -1 and 1; at v = 0 it would be exactly 1 and the
    // filter would never forget its state.
    if (d < 0.0004)
        v = 0.0004f;
    if (d > 0.999)
        v = 0.999f;
    const float w = v * 1.5707964f;
    const float c = std::cos(w), s = std::sin(w);
    // At v = 0.5 sine and cosine are equal, so a = 0 and both gains are 0.5.
    const float a = (c - s) / (c + s);
    return {a, (1.0f - a) / 2.0f, (1.0f + a) / 2.0f};
}

// --- reverb-time display ---

float reverbDecaySeconds(float x, float roomSize, float density, float sampleRate, const ReverbTankConstants* tanks,
                         const ReverbDecayFit& fit)
{
    const float scale = roomSize * 0.99f + 0.01f;
    const float rate = streamRateOr44100(sampleRate);
    // The mean length of the four tanks the feedback matrix recirculates, as the
    // sections' delays have it (in seconds of the stream).
    double loop = 0.0;
    // Uses the same truncated product plus one as computeDelays(), without its limit to the ring.
    // Four entries are read, so the table must hold at least four tanks.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < ReverbTank::kSections; ++j)
            loop += 1 + static_cast<std::int32_t>(scale * rate * tanks[k].sections[j]);
    loop /= 4.0 * static_cast<double>(rate);
    const double gain = 0.98994949 * x; // sqrt(2) x 0.7 x
    // A zero gain has no logarithm, so only the diffusers' share is left; the negated test sends
    // NaN this way too.
    if (!(gain > 0.0))
        return fit.diffuserSeconds * density * scale;
    // Reached from x of about 1.0102; the loss would be zero or negative and the division below
    // meaningless.
    if (gain >= 1.0)
        return std::numeric_limits<float>::infinity();
    const double loss = -20.0 * std::log10(gain);
    // The loop's weight is 1 while a trip loses countsFromDb or less, and falls linearly to 0 at 9
    // dB more than that.
    const double counts = std::min(1.0, std::max(0.0, (fit.countsFromDb + 9.0 - loss) / 9.0));
    const double diffusers = (fit.diffuserSeconds * (1.0 - counts) + fit.diffuserWithLoop * counts) * density * scale;
    // 60 / loss is the number of trips needed to fall by 60 dB: at x = 0.5 a trip loses about 6.1
    // dB, so it takes almost ten trips of the mean loop time.
    return static_cast<float>(diffusers + counts * 60.0 / loss * loop * fit.loopScale);
}

// The fit is copied but the tank table is kept as a pointer, so the table must outlive this
// object.
ReverbTimeType::ReverbTimeType(const ReverbTankConstants* tanks, const ReverbDecayFit& fit)
    : DecayTimeType(0.45f, 144.0f), tanks_(tanks), fit_(fit)
{
}

float ReverbTimeType::seconds(float x) const
{
    // Reads the staged values, not the ones in use, so the displayed time follows a new setting
    // before the tail's fade has applied it.
    if (tail_)
        return reverbDecaySeconds(x, relaxedLoad(tail_->stagedRoomSize), relaxedLoad(tail_->stagedDensity),
                                  relaxedLoad(tail_->streamRate), tanks_, fit_);
    return reverbDecaySeconds(x, 1.0f, 1.0f, 44100.0f, tanks_, fit_);
}

// --- ReverbFade ---

void ReverbFade::reset(float rate)
{
    gain = offset = slope = 0.0f;
    fading = false;
    requested = 0;
    applied = 0;
    ramp = 0.0f;
    phase = 1.0f;
    // One phase takes 0.020048 s times the rate in steps, about 884 samples at 44.1 kHz.
    phaseStep = 1.0f / (kFadeSeconds * rate);
    changeInProgress = false;
    fadeOutPhase = false;
}

// Called once per block, this moves the fade along: idle, fading out, applying, fading in, idle.
// The gain is ramp * slope + offset and the ramp always falls from 1 to 0, so the direction of a
// phase lies in slope and offset alone.
bool ReverbFade::endOfBlock(float floor)
{
    if (fading) {
        if (ramp != 0.0f)
            return false;
        if (!fadeOutPhase) {
            fading = false;
            return false;
        }
        // The fade waits at its floor while a setter is still writing, so half-written values are
        // not taken.
        if (changeInProgress)
            return false;
        // Taking the whole counter merges several requests into one change; a later request makes
        // the two differ again and starts another fade.
        applied = requested.load();
        // Fade in: with floor 0 the gain is 1 - ramp, which rises from 0 to 1.
        offset = 1.0f;
        slope = -(1.0f - floor);
        fadeOutPhase = false;
        startRamp();
        return true;
    }
    if (requested.load() != applied && !changeInProgress) {
        fading = true;
        fadeOutPhase = true;
        // Fade out: the gain starts at floor + (1 - floor) = 1 and ends at the floor.
        offset = floor;
        slope = 1.0f - floor;
        startRamp();
    }
    return false;
}

// --- ReverbStage ---

void ReverbStage::setTaps(const std::int32_t* delays, const float* tapGains, bool on)
{
    for (int j = 0; j < kTaps; ++j) {
        stagedTaps[j] = delays[j];
        stagedGains[j] = tapGains[j];
    }
    stagedEnabled = on;
}

// step() reads only feedTap, taps and gains, so preDelay and reverbDelay have no effect until they
// are combined here. Limiting each sum to lastIndex matters because step() wraps a read position
// by subtracting the length just once.
void ReverbStage::applyStaged()
{
    feedTap = preDelay + reverbDelay;
    if (feedTap >= length)
        feedTap = lastIndex;
    for (int j = 0; j < kTaps; ++j) {
        taps[j] = preDelay + stagedTaps[j];
        if (taps[j] >= length)
            taps[j] = lastIndex;
        gains[j] = stagedGains[j];
    }
    enabled = stagedEnabled;
    lastSum = 0.0f;
}

void ReverbStage::resize(std::int32_t samples)
{
    ring.resize(samples, 0);
    buffer = ring.data;
    length = samples;
    lastIndex = samples - 1;
    writeIndex = 0;
    lastSum = 0.0f;
}

// Only the sound goes; delays, gains and staged values stay. The buffer is null until the first
// resize().
void ReverbStage::clear()
{
    if (buffer)
        std::memset(buffer, 0, sizeof(float) * static_cast<std::size_t>(length));
    writeIndex = 0;
    lastSum = 0.0f;
}

// --- EarlyReflections ---

EarlyReflections::EarlyReflections(int stageCount, const ReverbRoomRow* roomRows)
    : count(stageCount), rooms(roomRows)
{
    // Gives the rings a size at once, so the setters and process() have memory to work on before
    // the real rate is known.
    prepare(44100.0f);
}

void EarlyReflections::prepare(float rate)
{
    sampleRate = streamRateOr44100(rate);
    const auto samples = static_cast<std::int32_t>(2 + static_cast<std::int32_t>(sampleRate * kStageSeconds));
    for (int k = 0; k < count; ++k)
        stages[k].resize(samples);
    fade.reset(sampleRate);
    spread = 1.0f;
    // While this is false the setters below apply their values directly instead of asking for a
    // fade. The rings are already sized, as setDelay() limits against their length. Delays, spread
    // and type return to defaults, so the owner has to set its own values again afterwards.
    prepared = false;
    active = true;
    setPreDelay(0.0f);
    setReverbDelay(0.0f);
    setSpread(1.0f);
    setType(0);
    prepared = true;
}

void EarlyReflections::afterSetter()
{
    if (!prepared) {
        for (int k = 0; k < count; ++k)
            stages[k].applyStaged();
        return;
    }
    // The staged values are complete by now; raising the counter asks for the fade, and lowering
    // the flag lets endOfBlock() act on it.
    fade.requested.fetch_add(1);
    fade.changeInProgress = false;
}

void EarlyReflections::setPreDelay(float v)
{
    setDelay(v, &ReverbStage::preDelay);
}

void EarlyReflections::setReverbDelay(float v)
{
    setDelay(v, &ReverbStage::reverbDelay);
}

void EarlyReflections::setDelay(float v, std::int32_t ReverbStage::*field)
{
    if (prepared)
        fade.changeInProgress = true;
    // At 44.1 kHz a v of 1 gives 10980 samples. The member pointer selects which of the two delays
    // is written.
    const auto samples = static_cast<std::int32_t>(sampleRate * kDelaySpan * v);
    for (int k = 0; k < count; ++k) {
        std::int32_t s = samples;
        if (s >= stages[k].length)
            s = stages[k].lastIndex;
        if (s < 0)
            s = 0;
        stages[k].*field = s;
    }
    afterSetter();
}

void EarlyReflections::setSpread(float x)
{
    if (prepared)
        fade.changeInProgress = true;
    spread = x;
    updateTaps();
    afterSetter();
}

void EarlyReflections::setType(int n)
{
    if (prepared)
        fade.changeInProgress = true;
    type = n;
    updateTaps();
    afterSetter();
}

std::int32_t EarlyReflections::longestDelay() const
{
    std::int32_t longest = 0;
    for (int k = 0; k < count; ++k) {
        const ReverbStage& s = stages[k];
        // Takes the larger of the delay in use and the staged one, so the answer holds on either
        // side of a pending change.
        longest = std::max({longest, s.feedTap, s.preDelay + s.reverbDelay});
        for (int j = 0; j < ReverbStage::kTaps; ++j)
            longest = std::max({longest, s.taps[j], s.preDelay + s.stagedTaps[j]});
    }
    return longest;
}

void EarlyReflections::updateTaps()
{
    std::int32_t delays[ReverbStage::kTaps];
    // Spread 0 still leaves 1 % of the table times, so the taps keep their order instead of
    // collapsing onto one point.
    const float scale = 0.99f * spread + 0.01f;
    for (int k = 0; k < count; ++k) {
        if (type >= 1 && type <= kRoomTypes && rooms) {
            // Rows are grouped by type: with two stages, type 3 on stage 1 reads row (3 - 1) * 2 +
            // 1 = 5.
            const ReverbRoomRow& row = rooms[(type - 1) * count + k];
            for (int j = 0; j < ReverbStage::kTaps; ++j)
                delays[j] = static_cast<std::int32_t>(sampleRate * row.times[j] * scale);
            stages[k].setTaps(delays, row.gains, true);
        } else {
            // "Off", an unknown type or a missing table silences the taps; the feed to the tail
            // keeps running.
            const float zeros[ReverbStage::kTaps] = {};
            for (int j = 0; j < ReverbStage::kTaps; ++j)
                delays[j] = 0;
            stages[k].setTaps(delays, zeros, false);
        }
    }
}

void EarlyReflections::clear()
{
    for (int k = 0; k < count; ++k)
        stages[k].clear();
    // A change still staged or in its fade is applied at once: the lines are silent,
    // so nothing can click, and the change is not lost with the counters.
    if (fade.pending() && !fade.changeInProgress) {
        for (int k = 0; k < count; ++k)
            stages[k].applyStaged();
        active = stages[0].enabled;
    }
    fade.requested = 0;
    fade.applied = 0;
    fade.fading = false;
}

// Replaces each channel by its delayed feed, and the inputs still enter the rings when reflections
// are off. endOfBlock() may switch active at the very end, so a caller has to read isActive()
// before this call to know whether this block wrote the reflections.
void EarlyReflections::process(float** channels, float** reflections, std::int32_t frames)
{
    float sum = 0.0f;
    if (!fade.fading) {
        for (int k = 0; k < count; ++k) {
            ReverbStage& s = stages[k];
            float* ch = channels[k];
            float* rf = reflections[k];
            if (active) {
                for (std::int32_t i = 0; i < frames; ++i) {
                    ch[i] = s.step(ch[i], true, sum);
                    rf[i] = sum;
                }
            } else {
                for (std::int32_t i = 0; i < frames; ++i)
                    ch[i] = s.step(ch[i], false, sum);
            }
        }
    } else {
        // Samples form the outer loop here because all channels must share one fade gain at each
        // instant.
        for (std::int32_t i = 0; i < frames; ++i) {
            const float fadeGain = fade.step();
            for (int k = 0; k < count; ++k) {
                const float feed = stages[k].step(channels[k][i], active, sum);
                // The feed is faded as well, since a delay change makes its read position jump;
                // the ring itself keeps the unfaded input.
                channels[k][i] = feed * fadeGain;
                if (active)
                    reflections[k][i] = sum * fadeGain;
            }
        }
    }
    endOfBlock();
}

void EarlyReflections::endOfBlock()
{
    if (fade.endOfBlock(0.0f)) {
        for (int k = 0; k < count; ++k)
            stages[k].applyStaged();
        // updateTaps() gives all stages the same flag, so the first one speaks for them.
        active = stages[0].enabled;
    }
}

// --- ReverbTank ---

void ReverbTank::init()
{
    for (int j = 0; j < kSections; ++j) {
        coefficients[j] = 0.0f;
        delays[j] = 0;
        buffers[j] = nullptr;
    }
    midOutput = 0.0f;
    length = lastIndex = writeIndex = 0;
    // Added to each tank's input in ReverbTail::process(), so that a silent tank does not decay
    // into denormal numbers, which can be slow to compute.
    denormalOffset = 1e-18f;
}

void ReverbTank::resize(std::int32_t samples)
{
    length = samples;
    lastIndex = samples - 1;
    writeIndex = 0;
    for (int j = 0; j < kSections; ++j) {
        // clear() wipes length + 1 floats per ring, so the allocation must hold one more than
        // length.
        rings[j].resize(samples, 1);
        buffers[j] = rings[j].data;
    }
}

void ReverbTank::clear()
{
    for (int j = 0; j < kSections; ++j)
        if (buffers[j])
            std::memset(buffers[j], 0, sizeof(float) * static_cast<std::size_t>(length + 1));
    writeIndex = 0;
}

// --- ReverbTail ---

ReverbTail::ReverbTail(int tankCount, const ReverbTankConstants* tankConstants)
    : count(tankCount), constants(tankConstants)
{
    for (int k = 0; k < kMaxTanks; ++k)
        tanks[k].init();
    prepare(44100.0f);
}

// The order matters: ring sizes come before the delays limited by them, and settle() comes last so
// that the glides start at the finished values.
void ReverbTail::prepare(float rate)
{
    relaxedStore(streamRate, streamRateOr44100(rate));
    sampleRate = streamRateOr44100(rate);
    for (int k = 0; k < count; ++k)
        tanks[k].resize(2 + static_cast<std::int32_t>(sampleRate * constants[k].length));
    density = roomSize = 1.0f;
    relaxedStore(stagedDensity, 1.0f);
    relaxedStore(stagedRoomSize, 1.0f);
    decayMain = decayLow = decayHigh = 0.5f;
    for (int k = 0; k < kMaxTanks; ++k)
        lineOutputs[k] = 0.0f;
    fade.reset(sampleRate);
    lineWeightGlide.setTime(SmoothValue::kSeconds, sampleRate);
    midWeightGlide.setTime(SmoothValue::kSeconds, sampleRate);
    computeCoefficients();
    computeDelays();
    midTapWeight = lineOutputWeight = 0.70625f;
    computeDecay();
    setLowDamping(0.01f);
    setHighDamping(0.9f);
    settle();
    prepared = true;
}

void ReverbTail::computeCoefficients()
{
    // Density 0 turns each section into a plain delay; density 1 gives the first one a coefficient
    // of 0.7.
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < ReverbTank::kSections; ++j)
            tanks[k].coefficients[j] = density * kSectionShape[j];
}

void ReverbTail::computeDelays()
{
    const float s = roomSize * 0.99f + 0.01f;
    const float x = s * sampleRate;
    for (int k = 0; k < count; ++k) {
        ReverbTank& t = tanks[k];
        for (int j = 0; j < ReverbTank::kSections; ++j) {
            std::int32_t d = 1 + static_cast<std::int32_t>(x * constants[k].sections[j]);
            // A section reads its ring before writing the same position, so a delay of 0 would
            // return the sample from a full ring length ago.
            if (d < 1)
                d = 1;
            if (d > t.lastIndex)
                d = t.lastIndex;
            t.delays[j] = d;
        }
    }
}

void ReverbTail::computeDecay()
{
    decayGain = 0.7f * decayMain;
    auto correction = [this](float band) {
        const float c = 0.7f * (2.0f * band - 1.0f);
        return band > 0.5f ? c * (1.0f - decayMain) : c * decayMain;
    };
    lowCorrection = correction(decayLow);
    highCorrection = correction(decayHigh);
}

// Sums the delays in use, so a staged room size counts only once its fade has reached the
// midpoint.
std::int32_t ReverbTail::longestChain() const
{
    std::int32_t longest = 0;
    for (int k = 0; k < count; ++k) {
        std::int32_t chain = 0;
        for (int j = 0; j < ReverbTank::kSections; ++j)
            chain += tanks[k].delays[j];
        longest = std::max(longest, chain);
    }
    return longest;
}

void ReverbTail::setRoomSize(float x)
{
    // Stored before the counter rises, so the midpoint that answers this request finds the new
    // value.
    relaxedStore(stagedRoomSize, x);
    if (!prepared) {
        roomSize = x;
        computeDelays();
        return;
    }
    fade.changeInProgress = false;
    fade.requested.fetch_add(1);
}

void ReverbTail::setDensity(float x)
{
    relaxedStore(stagedDensity, x);
    if (!prepared) {
        density = x;
        computeCoefficients();
        return;
    }
    fade.changeInProgress = false;
    fade.requested.fetch_add(1);
}

void ReverbTail::setDecayMain(float x)
{
    decayMain = x;
    computeDecay();
}

void ReverbTail::setDecayLow(float x)
{
    decayLow = x;
    computeDecay();
}

void ReverbTail::setDecayHigh(float x)
{
    decayHigh = x;
    computeDecay();
}

// Each flag assigns its value without comparing, so the caller decides which settings need it;
// main at 0.7 gives a feedback gain of 0.49.
void ReverbTail::capDecay(bool main, bool low, bool high)
{
    if (main)
        decayMain = 0.7f;
    if (low)
        decayLow = 0.5f;
    if (high)
        decayHigh = 0.5f;
    computeDecay();
}

void ReverbTail::setLowDamping(float v)
{
    const ReverbDamping d = reverbDamping(v);
    lowA = d.a;
    lowB = d.lowGain;
}

void ReverbTail::setHighDamping(float v)
{
    const ReverbDamping d = reverbDamping(v);
    highA = d.a;
    highH = d.highGain;
}

void ReverbTail::setAmbience(float x)
{
    // Opposite ends of one curve: x = 0 passes only the mid taps, x = 1 only the line outputs, and
    // 0.5 weights both by 0.70625.
    midTapWeight = reverbMixCurve(x);
    lineOutputWeight = reverbMixCurve(1.0f - x);
}

// process() calls this at the start of each block, which is how values written by the setters
// reach the sound without a fade.
void ReverbTail::takeTargets()
{
    glide.setTarget(kDecayGain, decayGain);
    glide.setTarget(kLowCorrection, lowCorrection);
    glide.setTarget(kHighCorrection, highCorrection);
    glide.setTarget(kLowA, lowA);
    glide.setTarget(kLowB, lowB);
    glide.setTarget(kHighA, highA);
    glide.setTarget(kHighH, highH);
    lineWeightGlide.setTarget(lineOutputWeight);
    midWeightGlide.setTarget(midTapWeight);
}

void ReverbTail::settle()
{
    takeTargets();
    glide.settle();
    lineWeightGlide.settle();
    midWeightGlide.settle();
}

void ReverbTail::clear()
{
    for (int k = 0; k < count; ++k)
        tanks[k].clear();
    // The ramp keeps running, so a staged change is still applied; with slope and offset at 0 the
    // rest of the current phase has gain 0.
    fade.gain = fade.offset = fade.slope = 0.0f;
}

void ReverbTail::endOfBlock()
{
    if (fade.endOfBlock(kTailFloor)) {
        // The gain is down at 0.00001 here, so the jump in coefficients and read positions is far
        // below the sound.
        density = stagedDensity;
        computeCoefficients();
        roomSize = stagedRoomSize;
        computeDelays();
    }
    for (int k = 0; k < count; ++k) {
        // These filter outputs feed back into themselves and would otherwise shrink towards
        // denormal numbers during silence.
        if (std::fabs(lowOut[k]) < kFlushBelow)
            lowOut[k] = 0.0f;
        if (std::fabs(highOut[k]) < kFlushBelow)
            highOut[k] = 0.0f;
    }
}

} // namespace N4
} // namespace Zel
