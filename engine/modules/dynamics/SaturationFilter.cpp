#include "engine/modules/dynamics/SaturationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Glide.h"
#include "engine/core/SoundingScan.h"
#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_model("DCF|VCF");
const zqParameterTypeString s_algorithm("LP4|LP3|LP2|LP1|BP2|BP4|HP2_LP1|HP3_LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2_LP1|"
                                        "BR2_LP2|HP1_BR2|BP2_BR2|HP1_LP2|HP1_LP3|AP3|AP3_LP1|HP1_AP3");
const zqParameterTypeString s_saturation("Resample|Bit Crush|Rectify|Hard Clip|Distort|Overdrive");
const zqParameterTypeFloat s_drive("%.1f", "dB", 0.0f, 12.0f);
const zqParameterTypeExp s_cutoff(nullptr, "Hz", 55.0f, 20000.0f);
const zqParameterTypeExp s_resonance("%.1f", "", 0.707f, 20.0f);
// The output gain is the normalised value itself: shown as 20 log10 x.
const zqParameterTypeLin_dB s_output("%+.1f", "dB", -100.0f, 0.0f);

const zqParameterInfo s_params[SaturationFilter::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "FilterType", 0, 0.0f, "Filter Mode", &s_model, nullptr, 2, nullptr},
    {1, "FilterAlgorithm", 0, 0.0f, "Filter Type", &s_algorithm, nullptr, 2, nullptr},
    {2, "DistortionMode", 0, 1.0f, "Saturation Type", &s_saturation, nullptr, 2, nullptr},
    {3, "DistortionGain", 0, 0.0f, "Saturation Drive", &s_drive, nullptr, 0, nullptr},
    {4, "CutoffFrequency", 0, 1.0f, "Cutoff Frequency", &s_cutoff, nullptr, 0, nullptr},
    {5, "ResonanceFactor", 0, 0.1f, "Resonance Factor", &s_resonance, nullptr, 0, nullptr},
    {6, "OutputGain", 0, 1.0f, "Output Gain", &s_output, nullptr, 0, nullptr},
};

// Weights of the ladder input and of stages 1 to 4 for each response.
const float kMixTable[SaturationFilterChannel::kAlgorithmCount][5] = {
    {0, 0, 0, 0, 1},     {0, 0, 0, 1, 0},      {0, 0, 1, 0, 0},     {0, 1, 0, 0, 0},      {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},    {0, 1, -2, 1, 0},     {0, 1, -3, 3, -1},   {1, -4, 6, -4, 1},    {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},    {1, -1, 0, 0, 0},     {1, -2, 2, 0, 0},    {1, -3, 5, -4, 2},    {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},    {1, -3, 4, -2, 0},    {0, 2, -6, 8, -4},   {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0},   {0, 1, -3, 6, -4},    {1, -4, 9, -10, 4},
};

// Shaper-path settings of a mode: offset targets, filters, whether the offsets glide.
struct ModeSetup {
    float o1, o2, lowpassHz, highpassHz;
    bool glide;
};
const ModeSetup kModeSetup[SaturationFilterChannel::kModeCount] = {
    {-0.2f, 0.0f, 700.0f, 300.0f, true},   {0.0f, 0.0f, 16000.0f, 80.0f, false},
    {0.0f, 0.0f, 16000.0f, 40.0f, true},   {0.0f, 0.0f, 16000.0f, 80.0f, true},
    {-0.05f, 0.0f, 8000.0f, 120.0f, true}, {-0.2f, 0.0f, 700.0f, 300.0f, true},
};

constexpr float kShaperFilterBound = 0.999f;

float clampUnit(float v)
{
    return std::min(std::max(v, 0.0f), 1.0f);
}

float flushTiny(float v)
{
    return std::fabs(v) < 1e-18f ? 0.0f : v;
}

} // namespace

// ---------------------------------------------------------------- one channel

SaturationFilterChannel::SaturationFilterChannel(bool isVcf) : vcf(isVcf), inputGainBase(isVcf ? 0.25f : 0.0625f) {}

void SaturationFilterChannel::prepare(float rate)
{
    sampleRate = rate;
    inverseSampleRate = 1.0f / rate;
    fixedHighpass.setFrequency(vcf ? 40.0f : 10.0f, rate);
    lowThreshold = 200.0f * inverseSampleRate;
    appliedMode = -1;
    shaperLowpass.clear();
    shaperHighpass.clear();
    // The filter's memories too: a part switched back on starts at rest, not from what
    // its ladder held when it stopped.
    std::fill(std::begin(stage), std::end(stage), 0.0f);
    previousInput = feedback = 0.0f;
    res1 = res2 = energy = 0.0f;
    holdPhase = held = 0.0f;
    fixedHighpass.clear();
}

void SaturationFilterChannel::setResonance(float x)
{
    resonanceValue = x;
    const float a = 0.8f * clampUnit(x);
    if (vcf) {
        const float r = 1.0f - a;
        resonanceBoost = 1.0f - r * r * r;
        resonanceAmount = resonanceBoost + 0.042f;
    } else {
        resonanceBoost = (2.0f - a) * a;
        resonanceAmount = 1.1f * resonanceBoost;
    }
}

void SaturationFilterChannel::modeValues()
{
    const float b = drive;
    float factor = 1.0f;
    holdRate = 0.0f;
    switch (mode) {
    case kResample:
        dryWeight = 4.0f, shaperGain = 0.0f, shapedWeight = 0.0f, heldWeight = 1.0f, rectifierWeight = 0.0f;
        holdRate = b > 0.1f ? std::max(4000.0f * (1.0f - b) * inverseSampleRate, 0.000004f)
                            : std::min((44000.0f - 400000.0f * b) * (1.0f - b) * inverseSampleRate, 1.0f);
        break;
    case kBitCrush: {
        dryWeight = 0.0f, shaperGain = 1.0f, shapedWeight = 10.0f, heldWeight = 0.0f, rectifierWeight = 0.0f;
        const float q = 1050000.0f * b * b;
        offset1 = offset1Target = q;
        offset2 = offset2Target = -q;
        break;
    }
    case kRectify:
        dryWeight = 4.0f * (1.0f - b), shaperGain = 0.0f, shapedWeight = 1.0f, heldWeight = 0.0f;
        rectifierWeight = 8.0f * b;
        break;
    case kHardClip:
        dryWeight = 4.0f - 4.0f * b, shaperGain = 500.0f * b * b * b * b, shapedWeight = 1.0f, heldWeight = 0.0f;
        rectifierWeight = 0.0f;
        factor = 1.0f + 0.4f * b;
        break;
    case kDistort:
        dryWeight = 4.0f - 3.5f * b, shaperGain = 100.0f * b * b, shapedWeight = 1.0f, heldWeight = 0.0f;
        rectifierWeight = 0.0f;
        factor = 1.0f + b;
        break;
    default: // overdrive
        dryWeight = 4.0f - 2.5f * b, shaperGain = 100.0f * b * b, shapedWeight = 1.0f, heldWeight = 0.0f;
        rectifierWeight = 0.0f;
        factor = 1.0f + b;
        break;
    }
    modeFactor = factor;
    updateInputGain();
    epsilon = epsilon <= 0.0f ? 1e-15f : -1e-15f;
}

void SaturationFilterChannel::updateInputGain()
{
    inputGain = vcf ? inputGainBase * modeFactor : inputGainBase * (1.0f + resonanceBoost) * modeFactor;
}

void SaturationFilterChannel::modeSetup()
{
    appliedMode = mode;
    const int m = std::min(std::max(mode, 0), kModeCount - 1);
    mask = m == kResample ? 0u : 0xFFFFFFFFu;
    const ModeSetup& s = kModeSetup[m];
    if (m != kBitCrush) {
        offset1Target = s.o1;
        offset2Target = s.o2;
        offsetGlide = s.glide;
    }
    shaperLowpass.setFrequency(s.lowpassHz, sampleRate, kShaperFilterBound);
    shaperHighpass.setFrequency(s.highpassHz, sampleRate, kShaperFilterBound);
    if (vcf) {
        shaperLowpass.clear();
        shaperHighpass.clear();
    }
}

void SaturationFilterChannel::mixSetup()
{
    appliedAlgorithm = algorithm;
    const int a = std::min(std::max(algorithm, 0), kAlgorithmCount - 1);
    std::memcpy(mix, kMixTable[a], sizeof mix);
}

void SaturationFilterChannel::beginBlock()
{
    const bool modeChanged = mode != appliedMode;
    if (modeChanged)
        modeSetup();
    modeValues();
    const bool algorithmChanged = algorithm != appliedAlgorithm;
    if (algorithmChanged)
        mixSetup();
    if (modeChanged || algorithmChanged) {
        for (float& s : stage)
            s = flushTiny(s);
        previousInput = flushTiny(previousInput);
        feedback = flushTiny(feedback);
        res1 = flushTiny(res1), res2 = flushTiny(res2), energy = flushTiny(energy);
        for (BilinearOnePole* f : {&fixedHighpass, &shaperLowpass, &shaperHighpass}) {
            f->state = flushTiny(f->state);
            f->previousInput = flushTiny(f->previousInput);
        }
    }
}

void SaturationFilterChannel::settle()
{
    beginBlock();
    offset1 = offset1Target;
    offset2 = offset2Target;
    offsetGlide = false;
    cutoff = cutoffTarget;
    // The shaper's high-pass has taken the constant the bias gives silence.
    shaperLowpass.clear();
    shaperHighpass.clear();
    shaperHighpass.previousInput = shaped(0.0f, 1.0f);
}

void SaturationFilterChannel::glideOffsets()
{
    if (!offsetGlide)
        return;
    offset1 += (offset1Target - offset1) * 1e-4f;
    offset2 += (offset2Target - offset2) * 1e-4f;
    if (std::fabs(offset1 - offset1Target) < 1e-4f && std::fabs(offset2 - offset2Target) < 1e-4f) {
        offset1 = offset1Target;
        offset2 = offset2Target;
        offsetGlide = false;
    }
}

// Low-pass, biased soft clip with the mode's mask, rectifier term, high-pass.
float SaturationFilterChannel::shaperPath(float signal, float wet)
{
    return shaperHighpass.highpass(shaped(shaperLowpass.lowpass(signal), wet));
}

// The biased soft clip of the low-passed signal p, with the mode's mask and the
// rectifier term.
float SaturationFilterChannel::shaped(float p, float wet) const
{
    float biased = p * shaperGain + offset2;
    std::uint32_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    bits &= mask;
    std::memcpy(&biased, &bits, sizeof bits);
    float z = biased + offset1;
    z = std::fabs(z + 1.0f) - std::fabs(z - 1.0f);
    return std::fabs(p * rectifierWeight) * wet + (12.0f - z * z) * z * 0.015f;
}

float SaturationFilterChannel::ladderMix(float x)
{
    cutoff = 0.05f * cutoffTarget + 0.95f * cutoff;
    const float c = cutoff;
    if (!vcf) {
        const float f = (3.1416f - 1.16f * c * c) * c;
        const float g = 0.5f * f;
        const float s = 1.0f - f;
        const float h = 1.0f - c;
        const float l = h * h * h * h;
        float u = x * inputGain + epsilon - ((1.8f - 1.2f * c) * (1.0f - l) + 4.5f * h * l) * resonanceAmount *
                                                 0.85f * feedback;
        u = (std::fabs(u + 0.5f) + 0.2f - std::fabs(u - 0.7f)) * 0.5f;
        u = ((0.3f - u) * u + 1.0f) * u;
        float in = u;
        float y[4];
        for (int i = 0; i < 4; ++i) {
            y[i] = g * in + stage[i];
            stage[i] = s * y[i] + g * in;
            in = y[i];
        }
        feedback = fixedHighpass.highpass(y[3]);
        return mix[0] * u + mix[1] * y[0] + mix[2] * y[1] + mix[3] * y[2] + mix[4] * y[3];
    }
    const float d = c < lowThreshold ? 1.0f : 0.001f;
    const float bb = c - 0.5f;
    const float k = bb * (bb * bb * (-2.200619f * bb * bb - 1.1424173f) - 1.576857f);
    const float a = (1.0f - k) * 0.5f;
    const float xi = x * inputGain + epsilon;
    const float kk = 1.0f - k * k;
    const float h = kk * resonanceAmount;
    const float l = kk * energy;
    const float q = 0.48f * h - 0.02f * l;
    const float m = 1.0f + 0.3072f * h - 0.0128f * l + 0.626688f * h * h - 0.052224f * h * l + 0.001088f * l * l;
    const float hp = q * m;
    const float fb = (hp + 2.0f - m) * hp * (res1 + xi);
    const float sum = res1 + fb;
    const float v = (std::fabs(sum + 4.0f) - std::fabs(sum - 4.0f)) * 0.5f;
    res1 = 2.0f * k * v + res2;
    res2 = -k * k * v - fb;
    energy = 0.005f * (v * v + d) + 0.995f * energy;
    const float w0 = v + xi;
    float in = w0, inPrev = previousInput;
    previousInput = w0;
    for (int i = 0; i < 4; ++i) {
        const float old = stage[i];
        stage[i] += a * (in + inPrev - 2.0f * stage[i]);
        inPrev = old;
        in = stage[i];
    }
    return mix[0] * w0 + mix[1] * stage[0] + mix[2] * stage[1] + mix[3] * stage[2] + mix[4] * stage[3];
}

float SaturationFilterChannel::step(float x)
{
    glideOffsets();
    float signal = ladderMix(x);
    if (vcf)
        signal = 0.2f * fixedHighpass.highpass(signal);
    const float r = shaperPath(signal, 1.0f);
    const float pre = signal * dryWeight + r;
    float o;
    holdPhase += holdRate;
    if (holdPhase >= 0.5f) {
        held = pre;
        holdPhase -= 1.0f;
        o = pre;
    } else {
        o = held;
    }
    return (o * heldWeight + pre * shapedWeight) * (vcf ? 5.4f : 4.15f);
}

float SaturationFilterChannel::frameStep(float x)
{
    glideOffsets();
    const float w = 0.2f * ladderMix(x);
    const std::uint32_t keep = mask;
    mask = 0xFFFFFFFFu;
    const float r = shaperPath(w, 0.0f);
    mask = keep;
    return (heldWeight + shapedWeight) * (dryWeight * w + r) * 5.4f;
}

// ---------------------------------------------------------------- the module

SaturationFilter::SaturationFilter(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

SaturationFilter::~SaturationFilter() = default;

zqDSP* SaturationFilter::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SaturationFilter(parent, streamInfo);
}

bool SaturationFilter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    gainCurrent_ = gainTarget_;
    driveCurrent_ = driveTarget_;
    for (auto& bank : banks_)
        for (SaturationFilterChannel& c : bank) {
            c.prepare(sampleRate);
            c.drive = clampUnit(driveCurrent_);
            c.modeValues();
        }
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    refreshBanks(true);
    settleFilters();
    fadeState_ = 0;
    activeModel_ = model_;
    for (SmoothGlide* g : {&cutoffGlide_, &resonanceGlide_})
        g->setTime(SmoothGlide::kSeconds, sampleRate);
    cutoffGlide_.settle(std::log(cutoffTarget_));
    resonanceGlide_.settle(resonance_);
    appliedMode_ = pendingMode_ = saturationMode_;
    fadeGain_ = 1.0f;
    fadeStep_ = 0.0f;
    fadeOutSpeed_ = 50.0f * inverseSampleRate;
    fadeInSpeed_ = 5.0f * inverseSampleRate;
    for (auto& bank : banks_)
        for (SaturationFilterChannel& c : bank) {
            c.mode = saturationMode_;
            c.settle();
        }
    return true;
}

// Hands the filter settings to both banks (all: also the drive). The cutoff and the
// resonance reach them through their glides (process), or at once (settle).
void SaturationFilter::refreshBanks(bool all)
{
    const float a = 1.95f * std::pow(cutoffCube_, 0.33f);
    cutoffTarget_ = std::min(std::max(a, 0.000004f), 0.99f);
    for (auto& bank : banks_)
        for (SaturationFilterChannel& c : bank) {
            c.setAlgorithm(algorithm_);
            if (all)
                c.drive = clampUnit(driveTarget_);
        }
}

// Every channel of both banks at the cutoff and resonance themselves.
void SaturationFilter::settleFilters()
{
    for (auto& bank : banks_)
        for (SaturationFilterChannel& c : bank) {
            c.setCutoff(cutoffTarget_);
            if (c.resonance() != resonance_) {
                c.setResonance(resonance_);
                c.updateInputGain();
            }
        }
}

void SaturationFilter::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index < 0 || index >= kParamCount)
        return;
    const float x = values[index];
    switch (index) {
    case kFilterMode:
        model_ = s_model.toStep(x) == 1 ? 1 : 0;
        refreshBanks(true);
        if (model_ != previousModel_) {
            appliedMode_ = -1; // the model changes under a fade
            previousModel_ = model_;
        }
        break;
    case kFilterType:
        algorithm_ = s_algorithm.toStep(x);
        refreshBanks(false);
        break;
    case kSaturationType:
        saturationMode_ = s_saturation.toStep(x);
        pendingMode_ = saturationMode_;
        break;
    case kDrive: driveTarget_ = x; break;
    case kCutoff: {
        const float e = s_cutoff.toPlain(x) * inverseSampleRate;
        cutoffCube_ = e * e * e;
        refreshBanks(false);
        break;
    }
    case kResonance:
        resonance_ = x;
        refreshBanks(false);
        break;
    case kOutputGain: gainTarget_ = x; break;
    default: break;
    }
    if (index != kCutoff && index != kResonance)
        glidePending_ = true;
}

void SaturationFilter::computeGlides(std::int32_t frames)
{
    glideActive_ = false;
    if (!glidePending_)
        return;
    glidePending_ = false;
    gainIncrement_ = fineGlideStep(gainCurrent_, gainTarget_, rampStep, frames);
    driveIncrement_ = fineGlideStep(driveCurrent_, driveTarget_, rampStep, frames);
    glidePending_ = gainIncrement_ != 0.0f || driveIncrement_ != 0.0f;
    glideActive_ = glidePending_;
}

void SaturationFilter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                               std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        if (!glidePending_) {
            gainCurrent_ = gainTarget_;
            driveCurrent_ = driveTarget_;
            return;
        }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    }
    if (frames <= 0 || !inputs || !outputs)
        return;

    computeGlides(frames);

    if (fadeState_ == 2) {
        activeModel_ = model_; // a new model takes over in the silence of the fade
        appliedMode_ = pendingMode_;
        for (auto& bank : banks_)
            for (SaturationFilterChannel& c : bank)
                c.mode = appliedMode_;
        fadeStep_ = (pendingMode_ == SaturationFilterChannel::kBitCrush ? 5.0f : 50.0f) * inverseSampleRate;
    } else if (fadeState_ == 0 && appliedMode_ != pendingMode_) {
        fadeState_ = 1;
        fadeStep_ = -fadeOutSpeed_;
    }

    SaturationFilterChannel* bank = banks_[activeModel_];
    bank[0].beginBlock();
    bank[1].beginBlock();
    // A new cutoff or resonance glides; arrived, the channels take the settings
    // themselves.
    const bool cutoffMoves = cutoffGlide_.begin(std::log(cutoffTarget_));
    const bool resonanceMoves = resonanceGlide_.begin(resonance_);
    if (!cutoffMoves && !resonanceMoves)
        settleFilters();

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (std::int32_t i = 0; i < frames; ++i) {
        if (glideActive_) {
            gainCurrent_ += gainIncrement_;
            driveCurrent_ += driveIncrement_;
        }
        if (cutoffMoves) {
            const float ct = std::exp(cutoffGlide_.advance());
            bank[0].setCutoff(ct);
            bank[1].setCutoff(ct);
        }
        if (resonanceMoves) {
            const float r = resonanceGlide_.advance();
            for (int c = 0; c < 2; ++c) {
                bank[c].setResonance(r);
                bank[c].updateInputGain();
            }
        }
        for (int c = 0; c < 2; ++c) {
            SaturationFilterChannel& ch = bank[c];
            if (glideActive_) {
                ch.drive = clampUnit(driveCurrent_);
                ch.modeValues();
            }
            const float y = ch.step(in[c][i]);
            out[c][i] = fadeGain_ * fadeGain_ * gainCurrent_ * y;
            fadeGain_ += fadeStep_;
            if (fadeGain_ < 0.0f) {
                fadeGain_ = 0.0f;
                fadeStep_ = 0.0f;
                fadeState_ = 2;
            } else if (fadeGain_ > 1.0f) {
                fadeGain_ = 1.0f;
                fadeStep_ = 0.0f;
                fadeState_ = 0;
            }
        }
    }

    if (flags && (*flags & zelPlugin::kProcessInputSilent) && stillSounding(out[0], out[1], frames))
        tailRemaining = tailLength;
}

void SaturationFilter::processFrame(float** inputs, float** outputs)
{
    if (!inputs || !outputs)
        return;
    SaturationFilterChannel* bank = banks_[1];
    settleFilters();
    if (glidePending_) {
        computeGlides(1);
        gainCurrent_ += gainIncrement_;
        driveCurrent_ += driveIncrement_;
        for (int c = 0; c < 2; ++c) {
            bank[c].drive = clampUnit(driveCurrent_);
            bank[c].beginBlock();
        }
    }
    for (int c = 0; c < 2; ++c)
        if (inputs[c] && outputs[c])
            outputs[c][0] = bank[c].frameStep(inputs[c][0]);
}

} // namespace N4
} // namespace Zel
