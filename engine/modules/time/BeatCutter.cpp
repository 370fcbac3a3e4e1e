/*
 * Cuts incoming stereo audio into tempo-synced slices and plays each one live, from an earlier
 * slice, gated, scratched or as a looping grain. Each block is recorded into a ring that runs
 * backwards in memory, then rendered by two voices that alternate, one fading out while the other
 * fades in. At each step boundary the code draws the next slice's treatment from the
 * probabilities, the held buttons and the step table, starts the other voice and works out the
 * next boundary. The ring's write position is shared state: the voices' start points and the slice
 * history are both measured from it, so it has to match the frame being rendered.
 */
#include "engine/modules/time/BeatCutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_speed("1/8 note|1/16 note|1/8 triplet|1/16 triplet");
const zqParameterTypeSquared s_probability("%.0f", "%", 0.0f, 100.0f);
const zqParameterTypeOnOff s_onOff;
const zqParameterTypePercent s_percent("%.0f", "%");
const zqParameterTypeString s_scratchType("1|2|3|4|5|6|Random|Oct Up|Oct Down");
// The range runs downwards, so a higher Rate means shorter grains: 0.5 gives 35 ms, the same as
// the formula in setParameter.
const zqParameterTypeFloat s_rate("%.1f", "ms", 68.0f, 2.0f);
const zqParameterTypeFloat s_sweep("%+.2f", "semi", -12.0f, 12.0f);

const zqParameterInfo s_params[BeatCutter::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Speed", 0, 0.33f, "Speed", &s_speed, nullptr, 0, nullptr},
    {1, "Repeat", 0, 0.0f, "Repeat Probability", &s_probability, nullptr, 0, nullptr},
    {2, "RepeatNow", 'butn', 0.0f, "Repeat", &s_onOff, nullptr, 0, nullptr},
    {3, "Reorder", 0, 0.0f, "Re-order Probability", &s_probability, nullptr, 0, nullptr},
    {4, "ReorderNow", 'butn', 0.0f, "Re-order", &s_onOff, nullptr, 0, nullptr},
    {5, "Gate", 0, 0.0f, "Gate Probability", &s_probability, nullptr, 0, nullptr},
    {6, "GateNow", 'butn', 0.0f, "Gate", &s_onOff, nullptr, 0, nullptr},
    {7, "GateTime", 0, 0.33f, "Gate Time", &s_percent, nullptr, 0, nullptr},
    {8, "AutoPan", 0, 0.5f, "Auto Pan", &s_percent, nullptr, 0, nullptr},
    {9, "Scratch", 0, 0.0f, "Scratch Probability", &s_probability, nullptr, 0, nullptr},
    {10, "ScratchNow", 'butn', 0.0f, "Scratch", &s_onOff, nullptr, 0, nullptr},
    {11, "ScratchType", 0, 0.75f, "Scratch Type", &s_scratchType, nullptr, 0, nullptr},
    {12, "Freeze", 0, 0.0f, "Freeze Probability", &s_probability, nullptr, 0, nullptr},
    {13, "FreezeNow", 'butn', 0.0f, "Freeze", &s_onOff, nullptr, 0, nullptr},
    {14, "Rate", 0, 0.5f, "Rate", &s_rate, nullptr, 0, nullptr},
    {15, "RandomRate", 0, 0.0f, "Random Rate", &s_percent, nullptr, 0, nullptr},
    {16, "Sweep", 0, 0.5f, "Sweep", &s_sweep, nullptr, 0, nullptr},
    {17, "RandomSweep", 0, 0.0f, "Random Sweep", &s_percent, nullptr, 0, nullptr},
    {18, "Steps", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// Speed decreases of the scratch kinds 1..6 over a slice.
const float s_scratchFall[7] = {0.0f, 0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};

// Step length in beats and steps per cycle of each Speed item.
const float s_stepBeats[4] = {0.5f, 0.25f, 2.0f / 3.0f, 1.0f / 3.0f};
// With the step lengths above, the cycles last 8, 4, 8 and 4 beats. No count may exceed 16,
// because the step table is received as 16 bytes and indexed by step.
const int s_stepCounts[4] = {16, 16, 12, 12};

// The remainder in C++ takes the sign of the dividend, so positions before the grid origin would
// give negative table indices. Here -1 with n = 16 becomes 15.
int positiveMod(std::int64_t a, int n)
{
    const std::int64_t r = a % n;
    return static_cast<int>(r < 0 ? r + n : r);
}

} // namespace

BeatCutter::BeatCutter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    // A table value of 240 counts as a weight of 1 in decide, so until a table is set every step
    // uses the full probabilities.
    std::memset(stepTable_, 240, sizeof(stepTable_));
    setParameterTable(s_params, kPublishedCount, kParamCount);
}

BeatCutter::~BeatCutter() = default;

zqDSP* BeatCutter::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new BeatCutter(parent, streamInfo); }
const zqParameterInfo* BeatCutter::parameterTable() { return s_params; }

bool BeatCutter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    zqStreamInfo* si = getStreamInfo();
    groove_.setBarLength(si ? si->barLength : 4.0);
    historyCount_ = newest_ = 0;
    const std::int32_t maxBlock = si ? std::max(si->getMaxBlockSize(), 1) : 8192;
    // Room for four seconds of history plus one whole block, since process records a block
    // completely before the voices read it.
    const std::int32_t frames = maxBlock + static_cast<std::int32_t>(4.0f * sampleRate);
    ringLength_ = 2 * frames;
    ring_.resize(ringLength_, 2);
    // An odd start keeps left samples at odd indices and right ones at even indices. The ring
    // length is even, so wrapping preserves this, and the voices' even read positions depend on
    // it.
    write_ = ringLength_ - 1;
    samplesPerMs_ = std::max(std::floor(sampleRate * 0.001f), 1.0f);
    msPerSample_ = 1.0f / samplesPerMs_;
    for (Voice& v : voices_) {
        v = Voice();
        // The envelope moves by this much per sample, so a slice rises and falls in about one
        // millisecond.
        v.envelopeStep = msPerSample_;
        v.hpCoeff = 100.0f / sampleRate;
    }
    active_ = 0;
    currentStep_ = 0;
    // A boundary in the past makes the first processed block decide on a slice at its first frame,
    // for any song position from zero on.
    nextBoundary_ = -1.0;
    pan_ = 0.5f;
    // The parameters are applied again because the grain period is stored in samples and so
    // depends on the sample rate.
    for (std::int32_t i = 0; i < kPublishedCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void BeatCutter::transport(std::uint32_t flags, double)
{
    zqStreamInfo* si = getStreamInfo();
    if (!si)
        return;
    if (flags & 0x40u)
        groove_.setBarLength(si->barLength);
    // Moving the boundary to the current position makes the next block start a new slice without
    // waiting for the boundary computed earlier.
    if (flags & 0x0Cu)
        nextBoundary_ = si->position;
}

void BeatCutter::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kSpeed: {
        const int k = std::min(std::max(static_cast<int>(3.0f * v + 0.5f), 0), 3);
        stepBeats_ = s_stepBeats[k];
        steps_ = s_stepCounts[k];
        break;
    }
    case kRepeat:
        // Squaring gives finer control at the low end: a setting of 0.5 is a probability of 0.25.
        // The step's table weight scales it further in decide.
        probability_[kRepeatEvent] = v * v;
        break;
    case kReorder:
        probability_[kReorderEvent] = v * v;
        break;
    case kGate:
        probability_[kGateEvent] = v * v;
        break;
    case kScratch:
        probability_[kScratchEvent] = v * v;
        break;
    case kFreeze:
        probability_[kFreezeEvent] = v * v;
        break;
    case kRepeatNow:
        now_[kRepeatEvent] = zqParameterType::isOn(v);
        break;
    case kReorderNow:
        now_[kReorderEvent] = zqParameterType::isOn(v);
        break;
    case kGateNow:
        now_[kGateEvent] = zqParameterType::isOn(v);
        break;
    case kScratchNow:
        now_[kScratchEvent] = zqParameterType::isOn(v);
        break;
    case kFreezeNow:
        now_[kFreezeEvent] = zqParameterType::isOn(v);
        break;
    case kGateTime:
        gateTime_ = v;
        break;
    case kAutoPan:
        // This is how far the pan moves outwards at a gated step. The default of 0.5 gives 0.125,
        // and 1 gives 0.5, which reaches the edge at once.
        autoPan_ = 0.5f * v * v;
        break;
    case kScratchType:
        scratchType_ = std::min(std::max(static_cast<int>(8.0f * v + 0.5f), 0), 8);
        break;
    case kRate:
        grainPeriod_ = (68.0f - 66.0f * v) * 0.001f * sampleRate;
        break;
    case kRandomRate:
        randomRate_ = v;
        break;
    case kSweep:
        sweep_ = 2.0f * v - 1.0f;
        break;
    case kRandomSweep:
        randomSweep_ = v * v;
        break;
    default:
        break;
    }
}

bool BeatCutter::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == kStepTableCode && data && size == 16) {
        std::memcpy(stepTable_, data, 16);
        return true;
    }
    return false;
}

const void* BeatCutter::getData(std::int32_t code, std::int32_t* size)
{
    const void* answer = nullptr;
    std::int32_t length = 0;
    if (code == kStepTableCode) {
        answer = stepTable_;
        length = 16;
    } else if (code == kPlayedStepCode) {
        // The atomic is copied into a member so that the returned pointer stays valid after the
        // call. The next query overwrites the value.
        playedAnswer_ = playedStep_.load(std::memory_order_relaxed);
        answer = &playedAnswer_;
        length = 4;
    }
    if (size)
        *size = length;
    return answer;
}

void BeatCutter::idle()
{
    zqDSP::idle();
    groove_.poll(getOwner());
}

// Writes frames towards lower indices, so older audio lies at higher ones. A null channel is
// recorded as silence, which keeps the ring's timeline running while the effect is idle.
void BeatCutter::capture(const float* left, const float* right, std::int32_t frames)
{
    float* q = ring_.data;
    if (!q)
        return;
    for (std::int32_t i = 0; i < frames; ++i) {
        q[write_] = left ? left[i] : 0.0f;
        q[write_ - 1] = right ? right[i] : 0.0f;
        write_ -= 2;
        if (write_ < 0) {
            write_ += ringLength_;
            // The first frame is repeated past the end, so that interpolating from the last frame
            // can read its neighbour without wrapping. It has just been rewritten at this point,
            // so the copy stays current.
            q[ringLength_] = q[0];
            q[ringLength_ + 1] = q[1];
        }
    }
}

// The bar grid, moved one millisecond earlier.
double BeatCutter::gridOrigin() const
{
    // Starting slices a millisecond early lets the envelope's rise finish about on the beat.
    zqStreamInfo* si = getStreamInfo();
    return si ? si->barOffset - static_cast<double>(samplesPerMs_) * si->beatsPerSample : 0.0;
}

// Sets a voice to begin offsetFrames before the current write position. Modes 1 to 6 are scratches
// that slow down, 0 is plain playback, -1 a grain loop, -2 half speed and -3 double speed. The
// high-pass state is left alone here; decide copies it from the released voice.
void BeatCutter::startVoice(Voice& v, std::int32_t length, std::int32_t offsetFrames, int mode, float pan)
{
    v.remaining = length;
    // The write position is odd, so subtracting one gives the even index of a frame's right
    // sample. Offset 0 is the frame at the boundary itself, which process has already recorded.
    std::int64_t start = static_cast<std::int64_t>(write_) + 2 * static_cast<std::int64_t>(offsetFrames) - 1;
    start %= ringLength_;
    if (start < 0)
        start += ringLength_;
    v.read = v.loopStart = static_cast<std::int32_t>(start);
    float gain = 1.3333f;
    v.speedMultiplier = 1.0f;
    v.countdown = 0;
    if (mode == -1) {
        v.rateFactor = (2.0f * draw() - 1.0f) * randomRate_ + 1.0f;
        const std::int32_t ms = static_cast<std::int32_t>(sampleRate * 0.001f);
        v.countdown = std::max(static_cast<std::int32_t>(v.rateFactor * grainPeriod_), ms);
        const float period = static_cast<float>(v.countdown);
        // Shorter grains are played more quietly: 35 ms gives a gain of about 0.95 and 2 ms about
        // 0.68.
        gain = 0.66665f + 0.0079998f * (period / (sampleRate * 0.001f));
        const float r = draw();
        const float span = static_cast<float>(length) - period;
        // A slice exactly one grain long has no room for a sweep.
        const float spread = std::fabs(span) >= 1.0f ? period / span : 0.0f;
        // The multiplier is applied once per grain, so its exponent is divided by the number of
        // grains that fit in the span. A sweep of 1 thus adds up to about one octave (0.693 is ln
        // 2) over the slice. Random Sweep blends the fixed sweep towards a random one between -1
        // and 1.
        v.speedMultiplier = std::exp(((2.0f * r - 1.0f - sweep_) * randomSweep_ + sweep_) * spread * 0.693f);
        mode = 0;
    }
    v.fraction = 0.0f;
    v.speed = mode == -2 ? 0.5f : mode == -3 ? 2.0f : 1.0f;
    // The speed falls linearly from 1 over the slice. Kind 1 ends at 0.6, while kind 3 ends at
    // -0.52 and so plays backwards towards the end.
    v.speedIncrement = mode >= 1 && mode <= 6 && length > 0 ? -s_scratchFall[mode] / static_cast<float>(length) : 0.0f;
    v.envelope = 0.0f;
    // At the centre, 0.5, both factors are 0.75, and with the plain gain of 1.3333 each side comes
    // out at 1. Pan 0 silences the right channel and pan 1 the left.
    v.gainL = (1.0f - pan * pan) * gain;
    v.gainR = (2.0f * pan - pan * pan) * gain;
}

// Adds one voice to the outputs, which the caller must have cleared. A finished voice keeps
// remaining and envelope at 0 and returns on the first frame, so both voices can be rendered every
// time.
void BeatCutter::render(Voice& v, float* left, float* right, std::int32_t frames)
{
    const float* q = ring_.data;
    if (!q)
        return;
    const float p20 = sampleRate * 0.02f;
    const std::int32_t minGrain = static_cast<std::int32_t>(0.05f * p20);
    for (std::int32_t n = 0; n < frames; ++n) {
        if (--v.remaining > 0) {
            // Held at 1: a rise that overshoots by a rounding step would leave every
            // slice a step's worth (about 2 %) above unity.
            if (v.envelope < 1.0f)
                v.envelope = std::min(v.envelope + v.envelopeStep, 1.0f);
        } else {
            v.remaining = 0;
            v.envelope -= v.envelopeStep;
            if (v.envelope <= 0.0f) {
                v.envelope = 0.0f;
                return;
            }
        }
        // Only grain loops count down; the others keep 0.
        if (v.countdown > 0 && --v.countdown == 0) {
            // The Rate parameter is read again at each loop, so turning it changes a running
            // grain, while the random factor drawn at the start is kept.
            std::int32_t next = static_cast<std::int32_t>(grainPeriod_ * v.rateFactor);
            float a = 1.0f;
            // Below 20 ms the jump correction is reduced by the square of the ratio: a 10 ms grain
            // gets a quarter of it. The length is held to at least about 1 ms.
            if (static_cast<float>(next) < p20) {
                next = std::max(next, std::max(minGrain, 1));
                a = static_cast<float>(next) / p20;
                a *= a;
            }
            v.countdown = next;
            const int i = v.read, s = v.loopStart;
            const float f = v.fraction;
            const float readL = q[i + 1] + (q[i + 3] - q[i + 1]) * f;
            const float readR = q[i] + (q[i + 2] - q[i]) * f;
            const float loopL = q[s + 1] + (q[s + 3] - q[s + 1]) * f;
            const float loopR = q[s] + (q[s + 2] - q[s]) * f;
            // The jump back to the loop start would click. Shifting the high-pass state by the
            // difference between the two samples cancels it: with a = 1, loop minus new state
            // equals read minus old state. The shift then decays through the filter.
            v.hpL -= (readL - loopL) * a;
            v.hpR -= (readR - loopR) * a;
            v.read = v.loopStart;
            v.speed = std::min(v.speed * v.speedMultiplier, 4.0f);
        }
        v.speed += v.speedIncrement;
        const int i = v.read;
        const float sl = q[i + 1] + (q[i + 3] - q[i + 1]) * v.fraction;
        const float sr = q[i] + (q[i + 2] - q[i]) * v.fraction;
        // Later audio lies at lower indices, so forward playback reduces the fraction and steps
        // the read position down. A negative speed takes the second loop below, towards older
        // audio.
        v.fraction -= v.speed;
        // An infinite fraction would keep the loops below from ending.
        if (!std::isfinite(v.fraction))
            v.fraction = 0.0f;
        while (v.fraction < 0.0f) {
            v.fraction += 1.0f;
            v.read -= 2;
            if (v.read < 0)
                v.read += ringLength_;
        }
        while (v.fraction > 1.0f) {
            v.fraction -= 1.0f;
            v.read += 2;
            if (v.read >= ringLength_)
                v.read -= ringLength_;
        }
        // The tracked slow average is subtracted from the signal, which removes any constant
        // offset and lets the loop correction above fade out.
        v.hpL += (sl - v.hpL) * v.hpCoeff;
        v.hpR += (sr - v.hpR) * v.hpCoeff;
        left[n] += v.gainL * v.envelope * (sl - v.hpL);
        right[n] += v.gainR * v.envelope * (sr - v.hpR);
    }
}

// Releases the sounding voice, starts the other at beat position p and schedules the next
// boundary. The order matters: the history lookup comes before this slice is added, and the step
// index is advanced after the current step's table weight has been used.
void BeatCutter::decide(double p)
{
    Voice& released = voices_[active_];
    released.remaining = 0;
    active_ ^= 1;
    Voice& voice = voices_[active_];

    zqStreamInfo* si = getStreamInfo();
    const float c = static_cast<float>((si ? si->samplesPerBeat : 0.0) * stepBeats_);
    // The table weight scales every probability of this step, so 120 halves them and 0 leaves just
    // the held buttons and the gate that answers a left-panned one.
    const float d = static_cast<float>(stepTable_[currentStep_]) / 240.0f;
    float length = c;
    bool gated = false;

    if (gateTime_ < 0.995f) {
        const float r = draw();
        // A slice panned left of 0.49 forces another gated one, so that it is answered on the
        // right. With an Auto Pan step of 0.125, successive gates go to 0.375, 0.625, 0.25 and
        // 0.75, widening until an ungated step returns to the centre.
        if (now_[kGateEvent] || r < d * probability_[kGateEvent] || pan_ < 0.49f) {
            gated = true;
            length = c * gateTime_;
            pan_ = 1.0f - pan_;
            if (autoPan_ == 0.0f)
                pan_ = 0.5f;
            else if (pan_ <= 0.5f)
                pan_ = std::max(pan_ - autoPan_, 0.0f);
        } else {
            pan_ = 0.5f;
        }
    } else {
        pan_ = 0.5f;
    }

    int k = steps_ + currentStep_;
    int h = 0;
    float r = draw();
    // The held button repeats at odd steps, so slices play in pairs. The flag keeps a repeat from
    // following a repeat, whether it came from the button or from chance.
    const bool repeat = (now_[kRepeatEvent] && (currentStep_ & 1)) || r < d * probability_[kRepeatEvent];
    if (repeat && repeatFlag_ == 0) {
        h = 1;
        repeatFlag_ = 1;
    } else {
        repeatFlag_ = 0;
        r = draw();
        if (now_[kReorderEvent] || r < d * probability_[kReorderEvent]) {
            // The digits of the same draw choose how many slices to go back, from 0 to 7: r =
            // 0.12345 gives 1234, whose low three bits are 2. Zero plays the live input.
            h = static_cast<int>(r * 10000.0f) & 7;
            k -= h;
        }
    }
    playedStep_ = positiveMod(k, steps_);

    std::int32_t offsetFrames = 0;
    if (h > 0 && h <= historyCount_) {
        // Entry h - 1 is the slice that began h boundaries ago, as the current one is not stored
        // yet. Older audio has higher indices, so the difference, wrapped into the ring and
        // halved, is the distance in frames.
        std::int64_t o = static_cast<std::int64_t>(history_[(newest_ + h - 1) & 7]) - write_;
        while (o < 0)
            o += ringLength_;
        offsetFrames = static_cast<std::int32_t>(o / 2);
    } else if (h > 0) {
        offsetFrames = h;
    }
    newest_ = (newest_ + 7) & 7;
    // The live write position is stored even when an older slice is played, so later lookups count
    // back through the input and not through what was heard.
    history_[newest_] = write_;
    ++historyCount_;

    int mode = 0;
    float advance = stepBeats_;
    r = draw();
    if (now_[kScratchEvent] || r < d * probability_[kScratchEvent]) {
        length = std::min(length, c);
        if (scratchType_ <= 6) {
            mode = scratchType_ < 6 ? scratchType_ + 1 : static_cast<int>(r * 10000.0f) % 6 + 1;
            // These kinds need more than one step to play out. Length and advance grow together,
            // so the boundaries in between are skipped.
            if (mode == 4 || mode == 5) {
                length *= 2.0f;
                advance *= 2.0f;
            } else if (mode == 6) {
                length *= 4.0f;
                advance *= 4.0f;
            }
        } else if (scratchType_ == 7) {
            mode = -3;
            // Double speed uses up two steps of audio while one arrives. Starting a step and a
            // millisecond back keeps the reader from overtaking the recording, including during
            // the fade-out.
            offsetFrames = std::max(offsetFrames, static_cast<std::int32_t>(c + samplesPerMs_));
        } else {
            mode = -2;
        }
    } else {
        bool twoSteps = false;
        r = draw();
        if (now_[kFreezeEvent] || r < d * probability_[kFreezeEvent]) {
            mode = -1;
            // A frozen slice may cover two steps if the following step's weight is more than half
            // of this one's. The test uses the set probability, so with that at 0 a held button
            // stays at one step.
            if (r < probability_[kFreezeEvent] * 0.5f &&
                static_cast<float>(stepTable_[(currentStep_ + 1) % steps_]) / 240.0f > d * 0.5f) {
                length *= 2.0f;
                advance *= 2.0f;
                twoSteps = true;
            }
        }
        // An ungated slice is given more length than it needs, so that the next decision ends it
        // and a delayed boundary leaves no gap.
        if (!twoSteps && !gated)
            length = 4.0f * c;
    }
    // The start offset never reaches past the recorded span.
    offsetFrames = std::min(offsetFrames, ringLength_ / 2 - 2);

    // Converting a float too large for the integer type is undefined, so the length is capped
    // first. A NaN fails both comparisons and gives 0.
    const std::int32_t samples =
        length < 2e9f && length > 0.0f ? static_cast<std::int32_t>(length) : (length > 0.0f ? 2000000000 : 0);
    startVoice(voice, samples, offsetFrames, mode, pan_);
    // The new voice continues from the old high-pass state; starting at zero would let a constant
    // offset in the input through as a thump.
    voice.hpL = released.hpL;
    voice.hpR = released.hpR;

    const double origin = gridOrigin();
    // The added 0.1 allows for decisions made slightly before their grid line. With quarter-beat
    // steps and p 0.98 beats after the origin, 4.92 becomes 5.02 and cell 5 is next; without it,
    // cell 4 would be played twice.
    const double cells = std::floor((advance + p - origin) / stepBeats_ + 0.1);
    const double bounded = std::min(std::max(cells, -1e15), 1e15);
    currentStep_ = positiveMod(static_cast<std::int64_t>(bounded), steps_);
    const double beats = bounded * stepBeats_;
    // The next boundary is at least 0.05 beats ahead, whatever the groove offset, so the loop in
    // process moves on.
    nextBoundary_ = std::max(origin + beats + groove_.offsetAt(beats), p + 0.05);
}

void BeatCutter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || !ring_.data)
        return;
    zqStreamInfo* si = getStreamInfo();
    const double position0 = si ? si->position : 0.0;
    const double beatsPerSample = si ? si->beatsPerSample : 0.0;
    const double samplesPerBeat = si ? si->samplesPerBeat : 0.0;

    if (!runTail(flags, frames)) {
        // During silence the ring keeps advancing and the step index follows the song position.
        // Clearing the history keeps later repeats from reaching back to slices from before the
        // pause.
        capture(nullptr, nullptr, frames);
        const double origin = gridOrigin();
        const double cells = std::trunc((stepBeats_ + position0 - origin) / stepBeats_ + 0.1);
        const int s = positiveMod(static_cast<std::int64_t>(std::min(std::max(cells, -1e15), 1e15)), steps_);
        currentStep_ = s;
        playedStep_ = (steps_ - 1 + s) % steps_;
        historyCount_ = newest_ = 0;
        return;
    }

    const std::int32_t startWrite = write_;
    // The input is recorded before the outputs are cleared, so both may use the same buffers. The
    // write position is then wound back and moved along with the rendering, so that each decision
    // sees the position of its own frame.
    capture(inputs[0] + offset, inputs[1] + offset, frames);
    const std::int32_t endWrite = write_;
    write_ = startWrite;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);

    double position = position0;
    const double end = position0 + frames * beatsPerSample;
    std::int32_t done = 0;
    while (nextBoundary_ < end) {
        std::int32_t m = 0;
        if (nextBoundary_ > position) {
            const double span = (nextBoundary_ - position) * samplesPerBeat;
            // The comparison is made in double precision because a distant boundary may not fit an
            // integer. Clamping to the frames left keeps the rendering inside the block.
            m = span < static_cast<double>(frames - done) ? static_cast<std::int32_t>(span) : frames - done;
        }
        render(voices_[0], outL + done, outR + done, m);
        render(voices_[1], outL + done, outR + done, m);
        write_ -= 2 * m;
        while (write_ < 0)
            write_ += ringLength_;
        position += m * beatsPerSample;
        done += m;
        decide(position);
    }
    render(voices_[0], outL + done, outR + done, frames - done);
    render(voices_[1], outL + done, outR + done, frames - done);
    // Restores the exact end of the recording, where the next block continues.
    write_ = endWrite;
}

} // namespace N4
} // namespace Zel
