/*
 * Turns the stereo input into one pitch-corrected voice for both outputs. process pushes each
 * frame into stage_, lets voice_ produce a sample from it and filters that with the shelf reset
 * computes. The voice calls back through its user pointer: correctedFrequency picks the target
 * note and moves correction_, the semitone offset kept from call to call. setParameter fills the
 * fields this choice reads, and prepare has to run with stream information before process produces
 * output.
 */
#include "engine/modules/modulation/AutoTune.h"

#include <algorithm>
#include <cmath>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeExp s_retune("%.0f", "ms", 1.0f, 1000.0f);
const zqParameterTypeString s_detection("Unworried|Default|Seletive|Picky|Blind");
const zqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");
const zqParameterTypeString s_key("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const zqParameterTypeString s_scale(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
const zqParameterTypeFloat s_reference("%.1f", "Hz", 420.0f, 460.0f);

const zqParameterInfo s_params[AutoTune::kParamCount] = {
    {0, "RetuneTime", 0, 0.5f, "Retune Time", &s_retune, nullptr, 0, nullptr},
    {1, "Detection", 0, 0.33f, "Detection", &s_detection, nullptr, 0, nullptr},
    {2, "Range", 0, 0.5f, "Voice Range", &s_range, nullptr, 0, nullptr},
    {3, "Key", 0, 0.0f, "Key", &s_key, nullptr, 0, nullptr},
    {4, "Scale", 0, 0.08f, "Scale", &s_scale, nullptr, 0, nullptr},
    {5, "Reference", 0, 0.5f, "Reference", &s_reference, nullptr, 0, nullptr},
};

// Rows are scales, columns semitones above the key; column plus entry is the note to correct to.
// In Major, column 6 holds 1 and leads to 7, while notes of the scale hold 0.
const signed char kScales[AutoTune::kScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},          // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},       // Minor
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},        // Harm Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},         // Melo Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},        // Dorian
    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},      // Phrygian
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},          // Lydian
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},         // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},     // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // Chromatic
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},     // Penta
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},     // Maj Triad
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},      // Min Triad
    {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1},    // Root
};

const AutoTuneVoice::Range kRanges[AutoTune::kRangeCount] = {
    {55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f},
};

// Real targets stay within eight semitones of zero, so -100 can only mean that there is no
// previous target.
constexpr float kNoTarget = -100.0f;
constexpr float kPreference = 0.2f;

} // namespace

AutoTune::AutoTune(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    rangeChanged_ = false;
}

AutoTune::~AutoTune() = default;

zqDSP* AutoTune::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new AutoTune(parent, streamInfo); }
const zqParameterInfo* AutoTune::parameterTable() { return s_params; }

int AutoTune::scaleOffset(int scale, int degree) { return kScales[scale][degree]; }
AutoTuneVoice::Range AutoTune::voiceRange(int index) { return kRanges[index]; }

int AutoTune::itemOf(float x, int n)
{
    // The clamp keeps the result usable as an index into the scale and range tables.
    const int i = zqParameterType::stepOf(x, n - 1);
    return std::max(0, std::min(n - 1, i));
}

void AutoTune::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    switch (index) {
    case kRetuneTime: {
        const float T = s_retune.toPlain(v);
        retune_ = T;
        slowRetune_ = N4::slowRetuneTime(T);
        break;
    }
    case kDetection:
        voice_.setDetection(itemOf(v, AutoTuneVoice::kDetectionCount));
        break;
    case kRange:
        rangeIndex_ = itemOf(v, kRangeCount);
        // Only noted here; process hands the range to the voice before it produces the next block.
        rangeChanged_ = true;
        break;
    case kKey:
        key_ = itemOf(v, 12);
        break;
    case kScale:
        scale_ = itemOf(v, kScaleCount);
        break;
    case kReference:
        reference_ = s_reference.toPlain(v);
        break;
    default:
        break;
    }
}

void AutoTune::reset()
{
    // The high shelf: +3.5 dB above 8 kHz, Q 0.7.
    const float A = 1.2247449f;
    const float w = 6.2831853f * 8000.0f / sampleRate;
    const float s = std::sin(w), c = std::cos(w);
    // A is the square root of 1.5, so the shelf gain A * A is 1.5, or 3.5 dB. The factor is
    // sqrt(A) / Q = 1.1067 / 0.7 = 1.581.
    const float k = 1.5809742f * s;
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + k;
    b0_ = A * ((A + 1.0f) + (A - 1.0f) * c + k) / a0;
    b1_ = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
    b2_ = A * ((A + 1.0f) + (A - 1.0f) * c - k) / a0;
    a1_ = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    a2_ = ((A + 1.0f) - (A - 1.0f) * c - k) / a0;
    w1_ = w2_ = 0.0f;
    stage_.clear();
    stage_.connect(voice_);
    voice_.user = this;
    voice_.voiceIndex = 0;
    shownCorrection_ = 0.0f;
    elapsed_ = 0.0f;
    correction_ = 0.0f;
    maxStep_ = 2.0f;
    tuneCell_ = 0.5f;
}

bool AutoTune::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    if (info) {
        voice_.init(sampleRate, true, 0.0f);
        // A tenth of a second, 4410 frames at 44100 Hz, used for the tail and passed to the stage.
        const int n = static_cast<int>(0.1f * sampleRate);
        tailLength = n;
        stage_.prepare(sampleRate, n);
        for (std::int32_t i = 0; i < kParamCount; ++i)
            setParameter(i, values[i]);
    } else {
        voice_.init(sampleRate, false, 0.0f);
    }
    reset();
    return true;
}

const void* AutoTune::getData(std::int32_t code, std::int32_t* size)
{
    if (code == kTuneCode) {
        // 0.5 means no correction: +0.2 semitone reads 0.7, and more than half a semitone either
        // way stays at the end of the scale.
        tuneCell_ = std::min(std::max(shownCorrection_ + 0.5f, 0.0f), 1.0f);
        if (size)
            *size = static_cast<std::int32_t>(sizeof(tuneCell_));
        return &tuneCell_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

float AutoTune::correctedFrequency(std::int32_t, bool locked, float x, float dt)
{
    // Without a lock the frequency passes unchanged and the previous target is forgotten. Halving
    // correction_ on each such call lets it fade instead of dropping to 0 at once.
    if (!locked) {
        shownCorrection_ = 0.0f;
        lastTarget_ = kNoTarget;
        elapsed_ = 0.0f;
        correction_ *= 0.5f;
        return x;
    }
    // Semitones above the reference plus 120; 17.3123 is 12 / ln 2. As 120 is a multiple of 12,
    // the reference falls on class 0, the key list's A, and the sum stays positive down to ten
    // octaves below it, so truncation rounds down. 450 Hz against 440 gives 120.389: note 120, d =
    // 0.389.
    const float c = 17.312326f * std::log(x / reference_) + 120.0f;
    const int n = static_cast<int>(c);
    const float f = c - static_cast<float>(n);
    int note = n;
    float d = f;
    if (f > 0.5f) {
        note = n + 1;
        d = f - 1.0f;
    }
    const int degree = ((note % 12 + 12) % 12 - key_ + 12) % 12;
    const float g = static_cast<float>(kScales[scale_][degree]);
    // The second candidate comes from the neighbouring semitone on the side d leans to; the 1
    // makes it relative to note, like g.
    const float h = d >= 0.0f ? static_cast<float>(kScales[scale_][(degree + 1) % 12]) + 1.0f
                              : static_cast<float>(kScales[scale_][(degree + 11) % 12]) - 1.0f;
    float o = g - d, m = h - d;
    // The direction of the last correction gets a 0.2 semitone advantage, so a pitch midway
    // between two notes does not flip between them. In Chromatic, a voice being pulled down keeps
    // the lower note until it is more than 0.6 above it.
    if (lastTarget_ != kNoTarget) {
        if (lastTarget_ < 0.0f) {
            if (o < 0.0f)
                o = std::min(o + kPreference, 0.0f);
            if (m < 0.0f)
                m = std::min(m + kPreference, 0.0f);
        } else if (lastTarget_ > 0.0f) {
            if (o > 0.0f)
                o = std::max(o - kPreference, 0.0f);
            if (m > 0.0f)
                m = std::max(m - kPreference, 0.0f);
        }
    }
    const float t = (std::fabs(o) > std::fabs(m) ? h : g) - d;
    lastTarget_ = t;
    // elapsed_ counts from the start of the lock, not from a change of target, and advances after
    // the step, so the first step sees 0.
    correction_ += retuneStep(t - correction_, elapsed_, dt, retune_, slowRetune_, maxStep_);
    shownCorrection_ = correction_;
    elapsed_ += dt;
    return x * std::exp2(correction_ / 12.0f);
}

void AutoTune::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                       std::int32_t offset)
{
    if (frames <= 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    if (!stage_.full.data || !stage_.decimated.data)
        return; // never prepared
    if (rangeChanged_) {
        rangeChanged_ = false;
        voice_.setRange(kRanges[rangeIndex_]);
    }
    if (!runTail(flags, frames))
        return;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs of a frame are read before its outputs are written, so the buffers may be
        // shared. The voice is mono, so one filter history serves both channels.
        stage_.push(inL[i], inR[i]);
        const float y = voice_.tick(stage_.fullWrite, stage_.decimatedWrite);
        const float w = y - a1_ * w1_ - a2_ * w2_;
        const float out = b0_ * w + b1_ * w1_ + b2_ * w2_;
        w2_ = w1_;
        w1_ = w;
        outL[i] = out;
        outR[i] = out;
    }
}

} // namespace N4
} // namespace Zel
