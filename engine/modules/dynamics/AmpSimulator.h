#pragma once
// AmpSimulator: a guitar or bass amplifier with its speaker cabinet. A three-stage
// preamp of cubic soft clippers with an adjustable operating point ("Edge"), a presence
// boost between the stages, a soft-clip stage, a bass/mid/treble tone stack, a cabinet
// of three state-variable filters and two comb taps set from eleven cabinet presets, a
// feedback comb tuned to 220 Hz, and an output level. Mono (both inputs summed, the
// result on both outputs) or stereo (each channel through its own amp). Does nothing
// with MIDI; answers the patch's 'N4zz' by silencing its feedback.
//
// Registered as "AmpSimulator", kind 3 (MIDI-driven effect: not bypassed with the
// patch's other effects and not silenced by solo).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class AmpSimulator : public N4Effect {
public:
    enum Param {
        kDrive = 0, kSoftClip, kTopBoost, kBias, kFeedback, kBass, kMid, kMidFreq, kTreble, kOutput, kCabModel,
        kStereo,
        // Cabinet rows, filled from the preset table by CabModel.
        kLowF, kLowQ, kMidF, kMidQ, kMidG, kMidShelf, kComb1, kComb2, kCombMix, kHighF, kHighQ, kTrim,
        kParamCount
    };
    static constexpr int kPublishedCount = 12;
    static constexpr int kCabinetRows = 12;
    static constexpr int kCabinetCount = 11;
    static constexpr std::int32_t kSilenceFeedbackCode = 'N4zz';
    // The gliding values: the gains, the tone stack's and the feedback's. Drive and
    // Soft Clip glide as rows (kDriveRow, kSoftClipRow), and the values they give (drive
    // gain, stage 3's gain and shaping, the decimation low-pass) follow them sample by
    // sample, so that every sound on the way is one a setting has; stage 3's limit fades
    // in and out by its weight (kLimitWeight) as the soft clip turns on and off.
    enum Glide {
        kDriveGain = 0, kPresence, kStage3Gain, kStage3Shape, kOutputGain, kDecimation, kBassCoef, kBassFactor,
        kMidFactor, kMidCoef, kTrebleCoef, kFeedbackAmount, kLimitWeight, kDriveRow, kSoftClipRow, kGlideCount
    };
    // The cabinet's values, which glide along a smooth curve (no corner where they set
    // off): its sections' coefficients and dampings and the mid filter's and the comb's
    // gains. A cabinet choice moves them all together.
    enum CabinetValue {
        kCabLowCoef = 0, kCabLowDamping, kCabMidCoef, kCabMidDamping, kCabHighCoef, kCabHighDamping, kCabMidGain,
        kCabMidShelf, kCabCombMix, kCabinetValueCount
    };

    AmpSimulator(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~AmpSimulator() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Row k of the cabinet presets: the normalised values of rows 12..23.
    static const float* cabinetPreset(int k);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // 'N4zz' sets the feedback amount to 0 (until Feedback is set again or prepare).
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    // Inputs 0 and 1 to outputs 0 and 1.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float target(int g) const { return target_[g]; }
    float cabinetTarget(int v) const { return cabTarget_[v]; }
    float cabinetCurrent(int v) const { return cab_[v].current; }
    float current(int g) const { return g == kOutputGain ? output_.current : current_[g]; }
    int combDelay(int tap) const { return combDelay_[tap]; }
    int combRingLength() const { return combRing_[0].lengthA; }
    int feedbackDelay() const { return feedbackDelay_; }
    float feedbackAmount() const { return target_[kFeedbackAmount]; }
    bool stereo() const { return stereo_; }
    bool softClipOn() const { return softClip_; }

    // The state of one amp (left or mono, and right).
    struct Amp {
        float aPrev, bPrev, zPrev;
        float w1, w2;
        float lp1, lp2;
        float ps1, ps2;       // presence filter
        float track;          // stage-3 tracking
        float bassLp;         // tone stack
        float ms1, ms2;       // tone stack mid filter
        float tr1, tr2;       // treble filter
        float cm1, cm2;       // cabinet mid filter
        float ch1, ch2, cabPrev; // cabinet high filter
        float cl1, cl2;       // cabinet low filter
        int combWrite;
    };

private:
    void mapParameter(std::int32_t index);
    void resetAmp(Amp& a, float edge);
    void updateNormaliser();

    DelayBuffer feedbackRing_;
    DelayBuffer combRing_[2];
    int feedbackWrite_ = 0;
    int feedbackWrap_ = 0;
    int feedbackDelay_ = 0;
    float feedbackFraction_ = 0.0f;
    bool changed_ = false;
    bool stereo_ = false;
    float target_[kGlideCount] = {};
    float current_[kGlideCount] = {};
    float edgeTarget_ = 0.1f;
    float edge_ = 0.1f;
    float normaliser_ = 1.0f; // n: 1 above drive gain 4, else 16 / drive gain squared
    bool softClip_ = false;
    float c30_ = 0.0f, c60_ = 0.0f, presenceCoef_ = 0.0f;
    float cabTarget_[kCabinetValueCount] = {};
    SmoothGlide cab_[kCabinetValueCount];
    // The output gain glides along the smooth curve too (a cabinet choice sets it at once).
    SmoothGlide output_;
    int combDelay_[2] = {1, 1};
    Amp amps_[2] = {};
};

} // namespace N4
} // namespace Zel
