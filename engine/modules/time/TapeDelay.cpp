/*
 * Maps normalised rows to glide targets and coefficients, then runs a variable-speed tape echo on
 * them. prepare() sizes the ring, maps each row and settles the glides; later changes come in
 * through setParameter() and transport(), both ending in map(), and process() moves towards the
 * new targets sample by sample. Within one sample the heads read first and their filtered sum goes
 * out; then the input plus the heads' feedback is saturated and filtered, and last the tape moves
 * on and takes up to four new samples. The write index w_ falls, so older tape lies at higher
 * indices.
 */
#include "engine/modules/time/TapeDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/N4ParameterTypes.h"
#include "engine/core/OnePole.h"
#include "engine/core/LevelBound.h"
#include "engine/core/TempoDelayTimes.h"
#include "framework/NumberText.h"
#include "framework/zqParameterType.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeOnOff s_onOff;
const zqParameterTypeSquared s_time("%.0f", "ms", 1.0f, 4000.0f);
const zqParameterTypeFloat s_speed("%.1f", "ips", 0.0f, 15.0f);
const zqParameterTypedB s_gain("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypedB s_tapMix("%+.1f", "dB", -100.0f, 0.0f);
const zqParameterTypePercent s_percent;

// The wow's phase runs over -1..1, so it cycles at half the rate law's plain value: the
// text shows that rate, and a typed rate names it.
class WowRateType : public zqParameterTypeLfoRate {
public:
    WowRateType() : zqParameterTypeLfoRate("%.2f", "Hz", 0.1f, 20.0f) {}
    void toString(char* buffer, float x) const override
    {
        if (!buffer)
            return;
        const float v = 0.5f * toPlain(x);
        const plat::ClassicNumbers numbers;
        // Two decimals below 9.95 and one from there keep the text to four characters, such as
        // 9.94 or 10.0.
        std::snprintf(buffer, kParameterTextSize, v >= 9.95f ? "%.1f" : "%.2f", v);
    }
    float fromString(const char* text, float current) const override
    {
        float v = 0.0f;
        // Text that holds no number leaves the value where it was.
        if (!parseNumberText(text, v))
            return current;
        // The base class takes text, so the doubled number is printed again for it: a typed 5 is
        // passed on as 10, which toString() shows as 5. Nine significant digits carry a float
        // without loss.
        char doubled[kParameterTextSize];
        {
            const plat::ClassicNumbers numbers;
            std::snprintf(doubled, sizeof doubled, "%.9g", 2.0 * static_cast<double>(v));
        }
        return zqParameterTypeLfoRate::fromString(doubled, current);
    }
};
const WowRateType s_wowRate;
const zqParameterTypeBiPercent s_tapFeedback("%+.0f");
const zqParameterTypePan s_pan("LCR", nullptr, 0.0f, 200.0f);
const zqParameterTypeExp s_lowCut(nullptr, "Hz", 20.0f, 2000.0f);
const zqParameterTypeExp s_highCut(nullptr, "Hz", 1000.0f, 16000.0f);
const zqParameterTypeExp s_flutterRate(nullptr, "Hz", 10.0f, 1000.0f);
const zqParameterTypeString s_preset("Single|Swing|Panning|Chaos|Space Echo");

// The five rows of a tap must stay consecutive and in the order of TapField, because tapRow() and
// map() find them by arithmetic alone.
#define TAPE_TAP_ROWS(n, b, on, del, fbk)                                                              \
    {b, "On" #n, 0, on, "Tap " #n, &s_onOff, nullptr, 0, nullptr},                                    \
        {b + 1, "Del" #n, 0, del, "Tap " #n " Delay", &s_percent, nullptr, 0, nullptr},                \
        {b + 2, "Mix" #n, 0, 1.0f, "Tap " #n " Mix", &s_tapMix, nullptr, 0, nullptr},                  \
        {b + 3, "Pan" #n, 0, 0.5f, "Tap " #n " Pan", &s_pan, nullptr, 0, nullptr},                     \
        {b + 4, "Fbk" #n, 0, fbk, "Tap " #n " Feedback", &s_tapFeedback, nullptr, 0, nullptr}

const zqParameterInfo s_params[TapeDelay::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {1, "Time", 0, 0.25f, "Delay", &s_time, nullptr, 0, nullptr}, // type follows Sync
    {2, "Speed", 0, 1.0f, "Tape Speed", &s_speed, nullptr, 0, nullptr},
    {3, "Input", 0, 0.5f, "Tape Input", &s_gain, nullptr, 0, nullptr},
    {4, "Output", 0, 0.5f, "Tape Output", &s_gain, nullptr, 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &s_percent, nullptr, 0, nullptr},
    {6, "Highpass", 0, 0.5f, "Low Cut", &s_lowCut, nullptr, 0, nullptr},
    {7, "Lowpass", 0, 0.75f, "High Cut", &s_highCut, nullptr, 0, nullptr},
    {8, "FlutRate", 0, 0.5f, "Flutter Rate", &s_flutterRate, nullptr, 0, nullptr},
    {9, "Flutter", 0, 0.5f, "Flutter Depth", &s_percent, nullptr, 0, nullptr},
    {10, "WowRate", 0, 0.5f, "Wow Rate", &s_wowRate, nullptr, 0, nullptr},
    {11, "Wow", 0, 0.0f, "Wow Depth", &s_percent, nullptr, 0, nullptr},
    {12, "Mix", 0, 0.5f, "Mix", &s_percent, nullptr, 0, nullptr},
    TAPE_TAP_ROWS(1, 13, 0.0f, 0.25f, 0.5f),
    TAPE_TAP_ROWS(2, 18, 0.0f, 0.5f, 0.5f),
    TAPE_TAP_ROWS(3, 23, 0.0f, 0.75f, 0.5f),
    TAPE_TAP_ROWS(4, 28, 1.0f, 1.0f, 1.0f),
    {33, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};
#undef TAPE_TAP_ROWS

// Rows 13..32 of each preset: On, Delay, Mix, Pan, Feedback of taps 1 to 4.
const float s_presets[TapeDelay::kPresetCount][TapeDelay::kTaps * TapeDelay::kTapFields] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},        // Single
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},       // Swing
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},              // Panning
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},                // Chaos
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},          // Space Echo
};

constexpr float kGlideShare = 0.3f;     // delay and speed glide at 0.3 of the rate of the rest
constexpr float kFeedbackCap = 0.25f;   // 'N4zz'
constexpr float kFeedbackShare = 0.7f;  // the taps' feedbacks sum to at most 0.7 x Feedback
constexpr float kRandomScale = 6.103702e-05f; // 2 / 32767

// Tap 2 (the third), field kTapPan: 13 + 2 * 5 + 3 = 26, the row with key Pan3.
int tapRow(int tap, int field) { return TapeDelay::kTap1 + tap * TapeDelay::kTapFields + field; }

} // namespace

// The rows are copied into the instance before timeRow_ is built from the copy, so a switch of
// Sync in one instance does not touch the shared s_params.
TapeDelay::TapeDelay(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    std::copy(s_params, s_params + kParamCount, rows_);
    timeRow_.build(rows_[kTime], {noteValues17().type, &s_time});
    timeRow_.choose(false);
    tapeFilter_.init();
    leftFilter_.init();
    rightFilter_.init();
    feedbackFilter_.init();
    setParameterTable(rows_, kPublishedCount, kParamCount);
}

TapeDelay::~TapeDelay() = default;

zqDSP* TapeDelay::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new TapeDelay(parent, streamInfo); }
const zqParameterInfo* TapeDelay::parameterTable() { return s_params; }

// An item outside the table yields the first or the last record instead of reading past it.
const float* TapeDelay::presetRecord(int item)
{
    return s_presets[std::min(std::max(item, 0), kPresetCount - 1)];
}

// Time has its own row object because its type changes with Sync; the other rows come from the
// base class.
const zqParameterInfo* TapeDelay::getParameterInfo(std::int32_t index)
{
    if (index == kTime)
        return timeRow_.row();
    return zqDSP::getParameterInfo(index);
}

bool TapeDelay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    tapeRate_ = sampleRate;
    // A host rate of 96000 gives a tape rate of 48000, and 192000 is halved twice to the same;
    // 44100 stays as it is.
    while (tapeRate_ > kHighestTapeRate)
        tapeRate_ *= 0.5f;
    L_ = static_cast<int>(kTapeSeconds * tapeRate_);
    tailLength = L_;
    tape_.resize(L_, 2);
    // With no memory L_ becomes 0, which keeps process() off the ring and makes map() skip its
    // fitting of synced times to the tape.
    if (!tape_.data)
        L_ = 0;
    w_ = 0;
    position_ = 0.0f;
    wowPhase_ = 0.0f;
    stateL_ = stateR_ = stateTape_ = 0.0f;
    history_[0] = history_[1] = history_[2] = 0.0f;
    // No real crossover is negative, so the next setCrossover() cannot take its early return and
    // designs the filters that are initialised anew below.
    appliedCrossover_ = -1.0f;
    // The flutter multiplies the tape speed, so 1 is its rest value.
    flutterState_ = 1.0f;
    tapeFilter_.init();
    leftFilter_.init();
    rightFilter_.init();
    feedbackFilter_.init();
    // The tape rate and L_ must be final here, since map() derives times and speeds from them.
    // Preset, the last row, is mapped but not notified.
    for (std::int32_t i = 0; i < kParamCount; ++i) {
        if (i < kPublishedCount)
            notifyObservers(1, i, values[i]);
        map(i, values[i]);
    }
    // Puts the glides on their targets, so the first block does not slide in from the values of an
    // earlier run.
    settleAll();
    return true;
}

void TapeDelay::settleAll()
{
    lowCut_.settle();
    highCut_.settle();
    speed_.settle();
    inputGain_.settle();
    dry_.settle();
    for (Tap& t : taps_) {
        t.delay.settle();
        t.level.settle();
        t.pan.settle();
        t.feedback.settle();
    }
}

// The base class stores the value first, because map() reads related rows back from values[], for
// example Output together with Mix.
void TapeDelay::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index >= 0 && index < kParamCount)
        map(index, v);
}

// Each tap's signed share is scaled so that the magnitudes add up to at most 0.7 x Feedback. With
// the default rows only tap 4 counts: b = 1, sum = 1, and Feedback 0.5 gives 0.35. With four taps
// at full feedback the sum is 4, so each gets 0.175 x Feedback. Taps that are switched off count
// in the sum too.
void TapeDelay::mapTapFeedbacks()
{
    float b[kTaps];
    float sum = 0.0f;
    for (int n = 0; n < kTaps; ++n) {
        b[n] = 2.0f * values[tapRow(n, kTapFeedback)] - 1.0f;
        sum += std::fabs(b[n]);
    }
    const float k = sum <= 1.0f ? kFeedbackShare : kFeedbackShare / sum;
    for (int n = 0; n < kTaps; ++n)
        taps_[n].feedback.setTarget(values[kFeedback] * k * b[n]);
}

void TapeDelay::mapTapLevel(int n)
{
    const float c =
        zqParameterType::isOn(values[tapRow(n, kTapOn)]) ? static_cast<float>(values[tapRow(n, kTapMix)]) : 0.0f;
    const float pan = values[tapRow(n, kTapPan)];
    // The pan term is 1 at the centre and 0.7071 at the sides. process() splits linearly, so the
    // centre gives 0.5 to each side and a hard pan gives 0.7071 to one: the summed power is 0.5 in
    // both cases. Mix acts squared, so 0.5 gives a quarter of the level.
    taps_[n].level.setTarget(((pan - pan * pan) * 1.1716f + 0.7071f) * c * c * wet_);
    taps_[n].pan.setTarget(pan);
}

void TapeDelay::map(std::int32_t index, float v)
{
    if (index >= kTap1 && index < kPreset) {
        const int n = (index - kTap1) / kTapFields;
        const int field = (index - kTap1) % kTapFields;
        if (field == kTapDelay) {
            // Kept on the tape: a head never reads beyond the ring or ahead of the write.
            const float d = v * span_ + 1.0f;
            // At the longest Time, T is about L_ and span_ about L_ - 3, so a tap at 1 would ask
            // for L_ - 2 and is held at L_ - 3. The inner maximum keeps the upper bound at 1 or
            // more even when L_ is 0.
            taps_[n].delay.setTarget(std::min(std::max(d, 1.0f), std::max(static_cast<float>(L_) - 3.0f, 1.0f)));
        } else if (field == kTapFeedback) {
            mapTapFeedbacks();
        } else {
            mapTapLevel(n);
        }
        return;
    }
    switch (index) {
    case kSync:
        sync_ = zqParameterType::isOn(v);
        timeRow_.choose(sync_);
        // This is the base class's version, which does not map, so Time is mapped once, by the
        // next line. It keeps its normalised value, which now stands for another length.
        zqDSP::setParameter(kTime, values[kTime]);
        map(kTime, values[kTime]);
        break;
    case kTime: {
        float T;
        if (sync_) {
            T = noteValues17().length(v) * samplesPerBeat(streamInfo, tapeRate_); // beats x tape rate x 60 / tempo
            // A note longer than the tape is halved until it fits: 6 s at a tape rate of 48000 is
            // 288000 samples against a ring of 192000, so it becomes 144000. With L_ at 0 the loop
            // would never end, hence the test.
            if (L_ != 0)
                while (T >= static_cast<float>(L_))
                    T *= 0.5f;
        } else {
            // A squared law from 1 ms to 4 s; the default 0.25 gives about 251 ms at full tape
            // speed.
            T = (3.999f * v * v + 0.001f) * tapeRate_;
        }
        mainDelay_ = T;
        span_ = T - 3.0f;
        // The tap delays are fractions of span_, so a new main delay moves all of them.
        for (int n = 0; n < kTaps; ++n)
            map(tapRow(n, kTapDelay), values[tapRow(n, kTapDelay)]);
        break;
    }
    case kSpeed:
        // The speed counts tape samples per host sample: at full speed 1 for a 44100 host, but 0.5
        // for a 96000 host whose tape runs at 48000. Delays are distances on the tape, so half the
        // speed doubles the echo time.
        speed_.setTarget(v * tapeRate_ / sampleRate);
        break;
    case kInput:
        inputGain_.setTarget(4.0f * v * v);
        break;
    case kOutput:
    case kMix: {
        // Both rows enter the wet gain, so either one computes it anew from both stored values.
        const float a = values[kOutput];
        const float m = values[kMix];
        const float g = 4.0f * a * a;
        // Continuous at the centre: the lower half rises to the upper half's level
        // (the default Mix 0.5 lies on the upper half).
        if (m >= 0.5f) {
            dry_.setTarget(2.0f * (1.0f - m));
            wet_ = g * 0.5f;
        } else {
            dry_.setTarget(1.0f);
            wet_ = g * 2.0f * m * m;
        }
        // The tap levels contain wet_, so they must follow it.
        for (int n = 0; n < kTaps; ++n)
            mapTapLevel(n);
        break;
    }
    case kFeedback:
        mapTapFeedbacks();
        break;
    case kLowCut:
        lowCut_.setTarget(onePoleCoefficient(s_lowCut.toPlain(v) / sampleRate));
        break;
    case kHighCut:
        // The top value gives 0.7 and the default 0.75 half of that, about 0.35; at 0 it is about
        // a sixteenth of the top.
        highCut_.setTarget(std::exp((v - 1.0f) * 2.77f) * 0.7f);
        break;
    case kFlutterRate:
        // The rate runs from 10 Hz to 1000 Hz, as exp(4.6051702) is 100. It becomes the
        // coefficient of a one-pole smoother that is stepped once per host sample.
        flutterCoeff_ = 2.0f * (10.0f * std::exp(4.6051702f * v)) / sampleRate;
        // The depth depends on the rate as well, so it is derived again.
        map(kFlutter, values[kFlutter]);
        break;
    case kFlutter: {
        const float r = 1.0f - values[kFlutterRate];
        // Faster flutter gets less depth: the full setting reaches 0.5 at the slowest rate and
        // 0.15 at the fastest.
        flutterDepth_ = (r * r * 0.35f + 0.15f) * v;
        break;
    }
    case kWowRate:
        // The phase covers -1..1, so the wow runs at half the law's rate (the text's).
        wowIncrement_ = s_wowRate.toPlain(v) / sampleRate;
        break;
    case kWow:
        // The wow's cubic peaks at about 0.385, so full depth bends the speed by about 5.8 percent
        // either way.
        wowDepth_ = 0.15f * v * v;
        break;
    default:
        break;
    }
}

void TapeDelay::transport(std::uint32_t flags, double)
{
    // Without sync the remapping arrives at the same time again, so Sync need not be tested.
    if (flags & zelPlugin::kTransportTempoChanged)
        map(kTime, values[kTime]);
}

bool TapeDelay::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code == 'N4zz') {
        // The cap is set on the glide targets, so the feedback falls smoothly. It holds until
        // mapTapFeedbacks() next writes the targets.
        for (Tap& t : taps_)
            if (t.feedback.getTarget() > kFeedbackCap)
                t.feedback.setTarget(kFeedbackCap);
        return true;
    }
    return N4Effect::setData(code, data, size);
}

const void* TapeDelay::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kPresetCode) {
        if (size)
            *size = static_cast<std::int32_t>(sizeof(s_presets[0]));
        // Points into the static table, 20 floats or 80 bytes, so the caller has nothing to free.
        return presetRecord(s_preset.toStep(values[kPreset]));
    }
    if (size)
        *size = 0;
    return nullptr;
}

void TapeDelay::setCrossover(float fc)
{
    // process() calls this in each block it renders; an unchanged crossover costs only the
    // comparison.
    if (fc == appliedCrossover_)
        return;
    appliedCrossover_ = fc;
    tapeFilter_.setFrequency(fc);
    leftFilter_.setFrequency(fc);
    rightFilter_.setFrequency(fc);
    feedbackFilter_.setFrequency(fc);
}

void TapeDelay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    if (!beginStereoBlock(tape_.data && L_ >= 4, inputs, outputs, offset, frames))
        return;
    // Once the tail has run out nothing is rendered, and the glides settle, so changes made during
    // silence are in place when sound returns.
    if (!runTail(flags, frames)) {
        settleAll();
        return;
    }

    const float s0 = rampStep;
    speed_.beginBlock(s0);
    inputGain_.beginBlock(s0);
    dry_.beginBlock(s0);
    for (Tap& t : taps_) {
        t.delay.beginBlock(s0);
        t.level.beginBlock(s0);
        t.pan.beginBlock(s0);
        t.feedback.beginBlock(s0);
    }

    // The crossover follows the gliding high cut and tape speed, designed anew every
    // 16 samples while either moves.
    const bool lowMoving = lowCut_.beginBlockFine(s0, frames);
    // The high cut's call must stay on the left of the ||: on the right it would be skipped while
    // the speed moves, and its glide would not be set up for the block. The speed's step is
    // already known from beginBlock() above.
    const bool crossoverMoving = highCut_.beginBlockFine(s0, frames) || speed_.step != 0.0f;
    // Half the tape speed halves the bandwidth, as the crossover is the product of both.
    setCrossover(highCut_.current * speed_.current);
    const float flutterDepth = flutterDepth_.load(std::memory_order_relaxed);
    const float flutterC = flutterCoeff_.load(std::memory_order_relaxed);
    const float wowDepth = wowDepth_.load(std::memory_order_relaxed);
    const float wowInc = wowIncrement_.load(std::memory_order_relaxed);
    const float lastRead = static_cast<float>(L_) - 1.001f; // a head reads two samples from here at most
    float* ring = tape_.data;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    // The loop works on local copies: its stores into the tape and the outputs could
    // otherwise alias every float member and force them through memory each sample.
    float delay[kTaps], delayStep[kTaps], level[kTaps], levelStep[kTaps];
    float pan[kTaps], panStep[kTaps], feedback[kTaps], feedbackStep[kTaps];
    for (int n = 0; n < kTaps; ++n) {
        const Tap& t = taps_[n];
        delay[n] = t.delay.current;
        // The step is cut to 0.3, so delay and speed take longer than the other glides and can run
        // on over later blocks.
        delayStep[n] = kGlideShare * t.delay.step;
        level[n] = t.level.current;
        levelStep[n] = t.level.step;
        pan[n] = t.pan.current;
        panStep[n] = t.pan.step;
        feedback[n] = t.feedback.current;
        feedbackStep[n] = t.feedback.step;
    }
    float position = position_, wow = wowPhase_, flutter = flutterState_;
    float stateL = stateL_, stateR = stateR_, stateTape = stateTape_;
    float h0 = history_[0], h1 = history_[1], h2 = history_[2];
    float speed = speed_.current, inputGain = inputGain_.current, dry = dry_.current;
    const float speedStep = kGlideShare * speed_.step, inputGainStep = inputGain_.step, dryStep = dry_.step;
    int w = w_;
    const int L = L_;

    for (std::int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i];
        const float xr = inR[i];
        if (lowMoving)
            lowCut_.advance();
        const float lowC = lowCut_.current;
        if (crossoverMoving) {
            highCut_.advance();
            // The local speed is used because speed_.current is not updated until the loop has
            // ended.
            if ((i & 15) == 15)
                setCrossover(highCut_.current * speed);
        }

        float sumL = 0.0f, sumR = 0.0f, sumFb = 0.0f;
        for (int n = 0; n < kTaps; ++n) {
            level[n] += levelStep[n];
            // A silent tap is skipped altogether: it adds no feedback either, and its delay, pan
            // and feedback glides wait meanwhile.
            if (level[n] > 0.0f) {
                // position is the part of a tape sample still to pass before the next write, so
                // position + delay slides evenly while w moves in whole steps. As the delay is at
                // least 1, the read starts at w + 1, the newest sample, or later.
                const float q = std::min(position + delay[n], lastRead);
                const int k = static_cast<int>(q);
                int r = w + k;
                if (r >= L)
                    r -= L;
                // With r = L - 1 the second sample is ring[L], the copy of ring[0] made by the
                // write below.
                const float v = ring[r] + (ring[r + 1] - ring[r]) * (q - static_cast<float>(k));
                delay[n] += delayStep[n];
                const float lv = level[n] * v;
                sumL += (1.0f - pan[n]) * lv;
                sumR += pan[n] * lv;
                // Takes the head's signal before level and pan, so Mix, Pan and Output do not
                // change how long the echoes last.
                sumFb += feedback[n] * v;
                pan[n] += panStep[n];
                feedback[n] += feedbackStep[n];
            }
        }

        // A high-pass made by subtraction: the state follows the low end at the rate lowC, and
        // what remains is the signal without it.
        const float eL = leftFilter_.processLowpass(sumL) - stateL;
        stateL += eL * lowC;
        outL[i] = boundLevel(xl * dry + eL); // four taps at full output gain can pass full scale far
        const float eR = rightFilter_.processLowpass(sumR) - stateR;
        stateR += eR * lowC;
        outR[i] = boundLevel(xr * dry + eR);
        const float fs = feedbackFilter_.processLowpass(sumFb);

        const float x = (xl + xr) * inputGain + fs;
        // u equals 2x - 0.6 between x = -0.7 and x = 1.3 and stays at -2 or 2 outside.
        const float u = std::fabs(x + 0.7f) - std::fabs(x - 1.3f);
        // The curve is nearly flat where u reaches its limits, so it bends into the clipping.
        // Silence gives u = -0.6 and y almost exactly 0, thanks to the constant. The output spans
        // about -0.70 to 1.85; the low cut in the next line removes the offset this asymmetry
        // causes.
        const float y = u * u * u * (u * u * 0.002914f - 0.1025f) + 0.57809f + u;
        const float e = tapeFilter_.processLowpass(y) - stateTape;
        stateTape += e * lowC;
        h2 = h1;
        h1 = h0;
        h0 = e;

        wow += wowInc;
        // The cubic below is 0 at both -1 and 1, so the wrap causes no jump in speed.
        if (wow > 1.0f)
            wow -= 2.0f;
        const float noise = (static_cast<float>(random_.next()) * kRandomScale - 1.0f) * flutterDepth + 1.0f;
        // Smooths the noise around 1 into a slow drift; a higher flutter rate lets it move faster.
        flutter += (noise - flutter) * flutterC;
        const float t = ((wow - wow * wow * wow) * wowDepth + flutter) * speed;

        position -= t;
        // At most a few tape samples per host sample; the bound keeps a bad value from
        // looping long.
        for (int steps = 0; position < 0.0f && steps < 4; ++steps) {
            // The share of this step that has passed since the tape reached the write point. From
            // position 0.2 with t = 0.5, position falls to -0.3, a is 0.6, and position becomes
            // 0.7 after the write. t is above 0 here, since position was not negative before the
            // step.
            const float a = std::min(std::max(-position / t, 0.0f), 1.0f);
            // between the newest tape signal (a = 0) and the one before (a = 1)
            const float v = a < 1.0f ? h0 + (h1 - h0) * a : h1 + (h2 - h1) * (a - 1.0f);
            ring[w] = v;
            position += 1.0f;
            // The first two samples are repeated behind the end, so the interpolation needs no
            // wrap of its own.
            if (w < 2)
                ring[L + w] = v;
            // The index falls and goes from 0 to L - 1.
            if (w == 0)
                w = L;
            --w;
        }
        // What four writes could not catch up is dropped, so the next sample starts from a valid
        // position.
        if (position < 0.0f)
            position = 0.0f;

        speed += speedStep;
        inputGain += inputGainStep;
        dry += dryStep;
    }

    // Returns the local copies to the members; the next block continues from them.
    for (int n = 0; n < kTaps; ++n) {
        Tap& t = taps_[n];
        t.delay.current = delay[n];
        t.level.current = level[n];
        t.pan.current = pan[n];
        t.feedback.current = feedback[n];
    }
    position_ = position;
    wowPhase_ = wow;
    flutterState_ = flutter;
    stateL_ = stateL;
    stateR_ = stateR;
    stateTape_ = stateTape;
    history_[0] = h0;
    history_[1] = h1;
    history_[2] = h2;
    speed_.current = speed;
    inputGain_.current = inputGain;
    dry_.current = dry;
    w_ = w;

    // Delay and speed are left out here because their slower glides may still be under way.
    for (Tap& t : taps_) {
        t.level.endBlock();
        t.pan.endBlock();
        t.feedback.endBlock();
    }
    inputGain_.endBlock();
    dry_.endBlock();

    // The tail is looked after only while the input is silent.
    if (flags && (*flags & zelPlugin::kProcessInputSilent)) {
        if (speed_.getTarget() == 0.0f)
            tailRemaining = tailLength; // a stopped tape never ends its tail
        else
            reloadTailWhenAudible(*this, flags, outputs, offset, frames);
    }
}

} // namespace N4
} // namespace Zel
