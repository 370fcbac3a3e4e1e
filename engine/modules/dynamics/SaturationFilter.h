#pragma once
// SaturationFilter: a stereo multimode filter with a built-in saturation stage. A
// four-stage low-pass ladder whose input and four stage outputs are mixed in 23 fixed
// proportions (low-, band-, high-pass, notch, all-pass and combined responses) feeds a
// drive stage of six characters (resample, bit crush, rectify, hard clip, distort,
// overdrive). Two filter models: "DCF", one-pole stages with a saturating input and a
// high-passed resonance feedback, and "VCF", bilinear one-pole stages driven by a
// separate resonator. A change of the saturation character fades the output out and in.
//
// Registered as "SaturationFilter", kind 4 (audio effect). No latency, no data codes.
#include <cstdint>

#include "engine/core/BilinearOnePole.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

// One filter of one model for one channel.
class SaturationFilterChannel {
public:
    enum Mode { kResample = 0, kBitCrush, kRectify, kHardClip, kDistort, kOverdrive, kModeCount };
    static constexpr int kAlgorithmCount = 23;

    explicit SaturationFilterChannel(bool vcf = false);

    // Rate fields and the rate-dependent fixed filters; clears the shaper-path memories
    // and marks the mode for set-up.
    void prepare(float sampleRate);
    void setAlgorithm(int a) { algorithm = a; }
    void setCutoff(float c) { cutoffTarget = c; }
    void setResonance(float x);
    float resonance() const { return resonanceValue; }
    // The mode set-up when the mode changed, the mode values, the mix set-up when the
    // algorithm changed (start of a block).
    void beginBlock();
    // After prepare: the mode set up and the gliding values (offsets, cutoff) at their
    // targets, so a part switched on starts at rest at its settings.
    void settle();
    // D, A, Sw, Hw, Rw, the input gain and the hold rate of the mode at drive b.
    void modeValues();
    // The input gain after a change of the resonance (the mode's factor kept).
    void updateInputGain();
    float step(float x);
    // The frame step of the VCF model without the 40 Hz high-pass, the rectifier, the
    // mask and the sample-and-hold.
    float frameStep(float x);

    bool vcf;
    int appliedAlgorithm = -1, algorithm = 0;
    int appliedMode = -1, mode = kOverdrive;
    float cutoffTarget = 0.01f;
    float drive = 0.0f; // b, 0..1
    float sampleRate = 44100.0f, inverseSampleRate = 1.0f / 44100.0f;
    float resonanceValue = -1.0f; // the value setResonance took
    float resonanceAmount = 0.0f, resonanceBoost = 0.0f;
    float inputGainBase;
    float inputGain = 0.0f;
    float modeFactor = 1.0f; // the mode's factor of the input gain at drive b
    float dryWeight = 0.0f, shaperGain = 0.0f, shapedWeight = 0.0f, heldWeight = 0.0f, rectifierWeight = 0.0f;
    float offset1 = 0.0f, offset2 = 0.0f, offset1Target = 0.0f, offset2Target = 0.0f;
    bool offsetGlide = false;
    float epsilon = 1e-10f;
    float holdPhase = 0.0f, holdRate = 0.0f, held = 0.0f;
    float cutoff = 0.01f;
    float mix[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float stage[4] = {};
    float previousInput = 0.0f;
    float feedback = 0.0f;
    float res1 = 0.0f, res2 = 0.0f, energy = 0.0f, lowThreshold = 0.0f;
    BilinearOnePole fixedHighpass; // DCF: 10 Hz on the feedback; VCF: 40 Hz on the mix
    BilinearOnePole shaperLowpass, shaperHighpass;
    std::uint32_t mask = 0xFFFFFFFFu;

private:
    void modeSetup();
    void mixSetup();
    void glideOffsets();
    float shaperPath(float signal, float wet);
    float shaped(float p, float wet) const;
    float ladderMix(float x);
};

class SaturationFilter : public N4Effect {
public:
    enum Param { kFilterMode = 0, kFilterType, kSaturationType, kDrive, kCutoff, kResonance, kOutputGain, kParamCount };

    SaturationFilter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SaturationFilter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void processFrame(float** inputs, float** outputs) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int model() const { return model_; }
    int activeModel() const { return activeModel_; }
    int appliedMode() const { return appliedMode_; }
    int fadeState() const { return fadeState_; }
    float fadeGain() const { return fadeGain_; }
    const SaturationFilterChannel& channel(int model, int c) const { return banks_[model & 1][c & 1]; }

private:
    void computeGlides(std::int32_t frames);
    void refreshBanks(bool all);
    void settleFilters();

    bool glidePending_ = false, glideActive_ = false;
    float gainTarget_ = 1.0f, gainCurrent_ = 0.0f, gainIncrement_ = 0.0f;
    int model_ = 0, previousModel_ = 0;
    int activeModel_ = 0; // the model that sounds: a new one takes over under the fade
    int algorithm_ = 0;
    int saturationMode_ = SaturationFilterChannel::kOverdrive;
    float driveTarget_ = 0.0f, driveCurrent_ = 0.0f, driveIncrement_ = 0.0f;
    float cutoffCube_ = 1.0f;
    float resonance_ = 0.1f;
    // The cutoff (the ladder's coefficient, in octaves) and the resonance glide.
    float cutoffTarget_ = 0.99f;
    SmoothGlide cutoffGlide_, resonanceGlide_;
    SaturationFilterChannel banks_[2][2] = {{SaturationFilterChannel(false), SaturationFilterChannel(false)},
                                            {SaturationFilterChannel(true), SaturationFilterChannel(true)}};
    int appliedMode_ = SaturationFilterChannel::kOverdrive, pendingMode_ = SaturationFilterChannel::kOverdrive;
    int fadeState_ = 0;
    float fadeGain_ = 1.0f, fadeStep_ = 0.0f;
    float fadeOutSpeed_ = 0.0f, fadeInSpeed_ = 0.0f;
};

} // namespace N4
} // namespace Zel
