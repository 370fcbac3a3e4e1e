/*
 * Slows the input down in loops locked to the song position. Input goes into a ring, and a read
 * position falls further behind by a fixed amount per sample, which lowers speed and pitch
 * together. At each loop boundary the delay returns to zero, and a crossfade hides the jump.
 * processChunk does this, filters the wet signal, can add dry sound outside the band limits, and
 * blends everything by Mix and the On fade. process splits long calls to fit the work buffers,
 * which prepare must have allocated.
 */
#include "engine/modules/time/HalfTime.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypeString s_loop("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars");
const zqParameterTypeString s_mode("1.5|2|4");
const zqParameterTypeString s_fade("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars");
const zqParameterTypeExp s_smooth(nullptr, "ms", 1.0f, 200.0f);
const zqParameterTypeFilterHP_withOff s_hpf(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypeFilterLP_withOff s_lpf(nullptr, "Hz", 20.0f, 20000.0f);
const zqParameterTypePercent s_percent;

// The row order has to match the parameter indices used in setParameter and values.
const zqParameterInfo s_params[HalfTime::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "On", 0, 0.0f, "On", &s_onOff, nullptr, 0, nullptr},
    {1, "LoopLength", 0, 0.5f, "LoopLength", &s_loop, nullptr, 0, nullptr},
    {2, "Mode", 0, 0.58f, "Mode", &s_mode, nullptr, 0, nullptr},
    {3, "FadeInTime", 0, 0.0f, "Fade In", &s_fade, nullptr, 0, nullptr},
    {4, "FadeOutTime", 0, 0.0f, "Fade Out", &s_fade, nullptr, 0, nullptr},
    {5, "Smooth", 0, 0.3f, "Xfade", &s_smooth, nullptr, 0, nullptr},
    {6, "HPF", 0, 0.0f, "HPF", &s_hpf, nullptr, 0, nullptr},
    {7, "LPF", 0, 1.0f, "LPF", &s_lpf, nullptr, 0, nullptr},
    {8, "Band", 0, 0.0f, "Band", &s_onOff, nullptr, 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
};

// Loop lengths in beats, in the order of the s_loop names, with a bar counted as four beats.
const float s_loopBeats[15] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f,
                               1.5f,  2.0f,        3.0f,   4.0f, 6.0f,        8.0f,  16.0f};
// Samples the read position falls behind per sample. The playing speed is 1 minus this value, so
// 0.5 plays at half speed, an octave down.
const float s_fall[3] = {0.25f, 0.5f, 0.75f};

// Rounds a knob value to the nearest of count steps and clamps it to the table. The Mode default
// of 0.58 gives 0.58 * 2 + 0.5 = 1.66, so item 1.
int item(float x, int count)
{
    return std::min(std::max(static_cast<int>(x * static_cast<float>(count - 1) + 0.5f), 0), count - 1);
}

// The largest block processed in one pass when the stream does not say.
constexpr int kDefaultBlock = 4096;

} // namespace

HalfTime::HalfTime(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    for (SmoothBiquad* f : {&wetHigh_, &wetLow_, &upperHigh_, &lowerLow_})
        f->init(44100.0f);
    setParameterTable(s_params, kParamCount, kParamCount);
}

HalfTime::~HalfTime() = default;

zqDSP* HalfTime::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new HalfTime(parent, streamInfo); }
const zqParameterInfo* HalfTime::parameterTable() { return s_params; }

void HalfTime::updateTempo()
{
    zqStreamInfo* si = getStreamInfo();
    double tempo = si ? si->tempo : 120.0;
    tempoFactor_ = 1.0f;
    // A tempo of 0 or below (or not a number) never reaches the minimum by doubling; it
    // counts as the minimum tempo.
    if (!(tempo > 0.0) || !std::isfinite(tempo))
        tempo = kMinimumTempo;
    // Doubling a slow tempo bounds the longest loop and so the ring size. The factor is kept so
    // that samplesToBoundary can scale the song position to the same shorter beats. If the minimum
    // were 60, a tempo of 20 would count as 80 with a factor of 4.
    while (tempo < kMinimumTempo) {
        tempo *= 2.0;
        tempoFactor_ *= 2.0f;
    }
    samplesPerBeat_ = static_cast<float>(sampleRate * 60.0 / tempo);
    halfLoopRate_ = 1.0f / (loopBeats_ * 0.5f * samplesPerBeat_);
}

bool HalfTime::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    // The longest loop is 16 beats, or 960 / tempo seconds, and the fastest fall is 0.75, so the
    // delay reaches 720 / tempo seconds. The extra half second leaves room for the old read
    // position, which keeps falling during the crossfade.
    ringLength_ = static_cast<int>((720.0f / kMinimumTempo + 0.5f) * sampleRate);
    // Valid positions run from 0 to ringLength_ inclusive. The two floats after them repeat the
    // first two for interpolation across the end.
    ringL_.resize(ringLength_ + 1, 2);
    ringR_.resize(ringLength_ + 1, 2);
    zqStreamInfo* si = getStreamInfo();
    // Block buffers hold the largest block the host may send; longer calls are split.
    const std::size_t block = static_cast<std::size_t>(si && si->maxBlockSize > 0 ? si->maxBlockSize : kDefaultBlock);
    for (std::vector<float>* b : {&wetL_, &wetR_, &upperL_, &upperR_, &lowerL_, &lowerR_})
        b->assign(block, 0.0f);
    tailLength = ringLength_;
    write_ = 0;
    onGain_ = 1.0f;
    onRate_ = 0.0f;
    p1_ = p2_ = 0.0f;
    // Has to come before the parameters are replayed, because the fade and loop rates are computed
    // from samplesPerBeat_.
    updateTempo();
    x_ = 1.0f;
    xStep_ = 0.0f;
    pending_ = false;
    // The filters take their designs at once here (no glide from the pass-through),
    // and glide again for later changes.
    for (SmoothBiquad* f : {&wetHigh_, &wetLow_, &upperHigh_, &lowerLow_}) {
        f->init(sampleRate);
        f->designedOnce = false;
    }
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    for (SmoothBiquad* f : {&wetHigh_, &wetLow_, &upperHigh_, &lowerLow_})
        f->designedOnce = true;
    wet_.settle();
    dry_.settle();
    lowerBand_.settle();
    upperBand_.settle();
    loopStarted_ = false;
    halfLoopRate_ = 1.0f / (loopBeats_ * 0.5f * samplesPerBeat_);
    return true;
}

void HalfTime::designBand(int index, float x)
{
    const float f = 20.0f * std::exp(6.907755f * x) * 2.0f / sampleRate;
    if (index == kHpf) {
        wetHigh_.design(f, 1.414f, 0.0f, SmoothBiquad::TwoPoleHighpass, true);
        lowerLow_.design(f, 1.414f, 0.0f, SmoothBiquad::TwoPoleLowpass, true);
        hpfDesigned_ = x;
    } else {
        wetLow_.design(f, 1.414f, 0.0f, SmoothBiquad::TwoPoleLowpass, true);
        upperHigh_.design(f, 1.414f, 0.0f, SmoothBiquad::TwoPoleHighpass, true);
        lpfDesigned_ = x;
    }
}

// The band limits move toward their settings by the block glide on the knob's
// (logarithmic) scale, each new design at most kBandStep from the one before and only
// once the filters have glided to that one, so a move sweeps them in small steps (each
// a short coefficient glide) at any rate and block size.
void HalfTime::glideBand(std::int32_t frames)
{
    const float share = std::min(rampStep * static_cast<float>(frames), 1.0f);
    for (int index : {static_cast<int>(kHpf), static_cast<int>(kLpf)}) {
        const float target = zqParameterType::sanitize(values[index]);
        float x = index == kHpf ? hpfDesigned_ : lpfDesigned_;
        const bool idle = index == kHpf ? wetHigh_.idle() && lowerLow_.idle() : wetLow_.idle() && upperHigh_.idle();
        // Passing kSettleBand as frames skips both the wait and the small steps and takes the
        // setting at once.
        if (x == target || (!idle && frames != kSettleBand))
            continue;
        const float step = std::min(std::max((target - x) * share, -kBandStep), kBandStep);
        // The steps shrink with the distance left and would never quite arrive, so the last small
        // remainder is taken in one go. That lets the equality test above end the glide.
        x = std::fabs(target - x) < 1e-4f || frames == kSettleBand ? target : x + step;
        designBand(index, x);
    }
}

void HalfTime::transport(std::uint32_t, double)
{
    updateTempo();
}

// Gain change per sample for a fade. Hard completes in one sample and Soft in 10 ms. From item 2
// on the length doubles from a quarter beat: item 6 gives 16 * 0.25 = 4 beats, one bar.
float HalfTime::fadeRate(float x) const
{
    const int k = item(x, 9);
    if (k == 0)
        return 1.0f;
    if (k == 1)
        return 100.0f / sampleRate;
    return 1.0f / (std::pow(2.0f, static_cast<float>(k - 2)) * 0.25f * samplesPerBeat_);
}

void HalfTime::setParameter(std::int32_t index, float x)
{
    zqDSP::setParameter(index, x);
    switch (index) {
    case kOn: {
        const bool now = zqParameterType::isOn(x);
        // A real change starts a fade from the current gain. The same state sent again during a
        // fade only refreshes its rate, and with no fade running it sets the gain outright.
        if (now != on_)
            onRate_ = now ? fadeIn_ : fadeOut_;
        else if (onRate_ != 0.0f)
            onRate_ = now ? fadeIn_ : fadeOut_;
        else
            onGain_ = now ? 1.0f : 0.0f;
        on_ = now;
        break;
    }
    case kLoopLength:
        loopBeats_ = s_loopBeats[item(x, 15)];
        halfLoopRate_ = 1.0f / (loopBeats_ * 0.5f * samplesPerBeat_);
        break;
    case kMode:
        fall_ = s_fall[item(x, 3)];
        break;
    case kFadeInTime:
        fadeIn_ = fadeRate(x);
        break;
    case kFadeOutTime:
        // Negative, so that one addition per sample in processChunk serves both fade directions.
        fadeOut_ = -fadeRate(x);
        break;
    case kSmooth:
        // Crossfade time from 1 to 200 ms on an exponential scale; the default of 0.3 gives about
        // 4.9 ms.
        xfadeRate_ = 1.0f / (std::exp(5.298317f * x) * 0.001f * sampleRate);
        break;
    case kHpf:
        // Designed here only while preparing; afterwards process glides the frequency.
        if (!wetHigh_.designedOnce)
            designBand(kHpf, x);
        // The dry band below the limit is added back only while the limit is in use and Band is
        // off. With Band on, the part outside the limits stays out of the effect signal.
        lowerBand_.setTarget(x > 0.0f && !zqParameterType::isOn(values[kBand]) ? 1.0f : 0.0f);
        break;
    case kLpf:
        if (!wetLow_.designedOnce)
            designBand(kLpf, x);
        upperBand_.setTarget(x < 1.0f && !zqParameterType::isOn(values[kBand]) ? 1.0f : 0.0f);
        break;
    case kBand:
        // Applies the same conditions as the two limit cases, so that switching Band takes effect
        // without moving a limit.
        lowerBand_.setTarget(static_cast<float>(values[kHpf]) > 0.0f && x < 0.5f ? 1.0f : 0.0f);
        upperBand_.setTarget(static_cast<float>(values[kLpf]) < 1.0f && x < 0.5f ? 1.0f : 0.0f);
        break;
    case kMix:
        // Half way gives dry 0.75 and wet 0.375; fully up gives dry 0 and wet 0.5.
        dry_.setTarget(1.0f - x * x);
        wet_.setTarget(x - 0.5f * x * x);
        break;
    default:
        break;
    }
}

// Returns how many samples remain from frame i of the chunk until the loop should restart. A
// postponed restart is due at once, and without stream info there is no position to follow, so the
// answer is practically never.
int HalfTime::samplesToBoundary(std::int32_t i)
{
    if (pending_)
        return 0;
    zqStreamInfo* si = getStreamInfo();
    if (!si)
        return 1 << 30;
    const float x = static_cast<float>((chunkPosition_ - si->barOffset + si->beatsPerSample * i) * tempoFactor_);
    const float L = loopBeats_;
    float d = (L - std::fmod(x, L)) * samplesPerBeat_;
    // Rounding can make a restart land just before the boundary, and the same boundary would then
    // trigger again. While loopStarted_ is set, a boundary less than a quarter loop away is taken
    // as the one already served. With a one-beat loop of 22050 samples, 2 samples left become
    // 22052. The flag clears once a quarter loop or more remains.
    if (d >= L * 0.25f * samplesPerBeat_)
        loopStarted_ = false;
    else if (loopStarted_)
        d += L * samplesPerBeat_;
    // Written as a negated comparison so that it also catches a value that is not a number, before
    // the conversion to int.
    if (!(d < 1e9f))
        d = 1e9f;
    return static_cast<int>(d + 0.5f);
}

void HalfTime::processChunk(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames,
                            double position)
{
    float* ql = ringL_.data;
    float* qr = ringR_.data;
    const int F = ringLength_;
    // Reads stay inside the recorded span whatever the tempo did.
    const float limit = static_cast<float>(F - 2);
    chunkPosition_ = position;
    // Counted anew from the song position for every chunk, so that jumps and tempo changes are
    // followed.
    counter_ = samplesToBoundary(0);
    for (std::int32_t i = 0; i < frames; ++i) {
        upperL_[i] = lowerL_[i] = inL[i];
        upperR_[i] = lowerR_[i] = inR[i];
        // The write position moves down, so older samples lie above it. At the wrap the two newest
        // samples are copied behind the end, where interpolation near the top expects them.
        if (--write_ < 0) {
            write_ = F;
            ql[F + 1] = ql[0];
            ql[F + 2] = ql[1];
            qr[F + 1] = qr[0];
            qr[F + 2] = qr[1];
        }
        ql[write_] = inL[i];
        qr[write_] = inR[i];
        // If no boundary comes, p1_ keeps growing; the limit then holds the read at a fixed delay,
        // which plays at normal speed.
        const float a = std::min(p1_, limit);
        float wl = readRingInterpolated(a, fall_, write_, ql, F);
        float wr = readRingInterpolated(a, fall_, write_, qr, F);
        // Runs only during a crossfade. x_ is the weight of the new read position, and the old one
        // in p2_ keeps falling at the same rate, so its pitch holds while it fades.
        if (xStep_ != 0.0f) {
            x_ += xStep_;
            if (x_ >= 1.0f) {
                x_ = 1.0f;
                xStep_ = 0.0f;
            }
            const float c = std::min(p2_, limit);
            wl = x_ * wl + (1.0f - x_) * readRingInterpolated(c, fall_, write_, ql, F);
            wr = x_ * wr + (1.0f - x_) * readRingInterpolated(c, fall_, write_, qr, F);
        }
        wetL_[i] = wl;
        wetR_[i] = wr;
        p1_ += fall_;
        p2_ += fall_;
        if (--counter_ <= 0) {
            if (xStep_ == 0.0f) {
                // The old position has to be saved before the new one starts at zero delay.
                p2_ = p1_;
                p1_ = 0.0f;
                x_ = 0.0f;
                // The quicker rate wins, so a crossfade lasts at most half a loop. A 1/16 loop at
                // 120 BPM and 44.1 kHz has 5512 samples, so a 200 ms setting is cut from 8820 to
                // about 2756.
                xStep_ = std::max(halfLoopRate_, xfadeRate_);
                loopStarted_ = true;
                // Cleared before the recount, because samplesToBoundary returns 0 while it is set
                // and the loop would restart again straight away.
                pending_ = false;
                counter_ = samplesToBoundary(i);
            } else {
                // Only two read positions exist, so a boundary during a crossfade has to wait. The
                // counter stays at or below zero, and the restart follows once the fade ends, in a
                // later chunk if need be.
                pending_ = true;
            }
        }
    }

    wetHigh_.process(wetL_.data(), wetR_.data(), frames);
    wetLow_.process(wetL_.data(), wetR_.data(), frames);
    upperHigh_.process(upperL_.data(), upperR_.data(), frames);
    lowerLow_.process(lowerL_.data(), lowerR_.data(), frames);

    for (std::int32_t i = 0; i < frames; ++i) {
        // The On fade blends between the whole effect and the plain input. Reaching either end
        // stops it, and a rate of 0 is how setParameter knows that no fade is running.
        onGain_ += onRate_;
        if (onGain_ > 1.0f) {
            onGain_ = 1.0f;
            onRate_ = 0.0f;
        } else if (onGain_ < 0.0f) {
            onGain_ = 0.0f;
            onRate_ = 0.0f;
        }
        const float el = wetL_[i] + lowerBand_.current * lowerL_[i] + upperBand_.current * upperL_[i];
        const float er = wetR_[i] + lowerBand_.current * lowerR_[i] + upperBand_.current * upperR_[i];
        const float xl = inL[i], xr = inR[i];
        outL[i] = onGain_ * (wet_.current * el + dry_.current * xl) + (1.0f - onGain_) * xl;
        outR[i] = onGain_ * (wet_.current * er + dry_.current * xr) + (1.0f - onGain_) * xr;
        wet_.advance();
        dry_.advance();
        lowerBand_.advance();
        upperBand_.advance();
    }
}

void HalfTime::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                       std::int32_t offset)
{
    // The test for empty work buffers also protects the loop below, which would never advance with
    // a capacity of 0.
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] ||
        !ringL_.data || !ringR_.data || wetL_.empty())
        return;
    // With the tail over nothing is sounding, so all glides can jump to their targets instead of
    // sliding when sound returns.
    if (!runTail(flags, frames)) {
        wet_.settle();
        dry_.settle();
        lowerBand_.settle();
        upperBand_.settle();
        glideBand(kSettleBand); // the limits take their settings
        return;
    }
    wet_.beginBlock(rampStep);
    dry_.beginBlock(rampStep);
    lowerBand_.beginBlock(rampStep);
    upperBand_.beginBlock(rampStep);
    glideBand(frames);
    zqStreamInfo* si = getStreamInfo();
    const double position = si ? si->position : 0.0;
    const double beatsPerSample = si ? si->beatsPerSample : 0.0;
    const std::int32_t capacity = static_cast<std::int32_t>(wetL_.size());
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(frames - done, capacity);
        // Each piece gets the song position of its own first frame, so loop boundaries fall in the
        // same place however the call is split.
        processChunk(inputs[0] + offset + done, inputs[1] + offset + done, outputs[0] + offset + done,
                     outputs[1] + offset + done, n, position + done * beatsPerSample);
        done += n;
    }
}

} // namespace N4
} // namespace Zel
