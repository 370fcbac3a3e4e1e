#pragma once
// Compressor: the engine's general stereo compressor. One gain for both channels,
// computed from a sidechain with low and high sensitivity shelves, a level detector
// (Peak, RMS or Opto), a static curve blended from five knee shapes and scaled by the
// ratio, attack and release smoothing and an output gain. Data codes: 'KNEE' (or 13)
// the 17-point curve in dB, 'metr' the lowest gain since the previous read.
//
// Registered as "Compressor", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Compressor : public N4Effect {
public:
    enum Param {
        kMode = 0,
        kKnee,
        kThreshold,
        kRatio,
        kAttack,
        kRelease,
        kLowSens,
        kHighSens,
        kOutput,
        kPunch,
        kAdapt,
        kAdaptRate,
        kParamCount
    };
    static constexpr int kPublishedCount = 9;
    static constexpr int kCurvePoints = 17;
    static constexpr int kGainSteps = 32;
    static constexpr int kKneeRows = 5;
    // Output dB of each knee shape for inputs -18 .. +30 dB around the threshold.
    static const float kKneeShapes[kKneeRows][kCurvePoints];

    Compressor(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Compressor() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    // The gain the static curve asks for at a detector level (input power times the
    // threshold scale): the table step from the float's exponent, a quadratic blend.
    float gainForLevel(float level) const;
    // The same along the curve a Knee and a Ratio row value give (0..1 each), computed
    // at once rather than read from the table (while the rows glide).
    float gainForLevel(float level, float knee, float ratio) const;

    float gain() const { return gain_; }
    float thresholdScale() const { return thresholdScale_; }
    float attackCoefficient() const { return attackCoeff_; }
    float releaseCoefficient() const { return releaseCoeff_; }
    bool sidechainFilterOn() const { return sidechainOn_; }
    float sidechainState(int i) const { return filterState_[i]; }

private:
    void mapParameter(std::int32_t index, float x);
    void rebuildCurve();
    void updateThreshold();
    void updateSidechainSwitch();
    // ln of the curve's gain at table step i for a Knee and a Ratio row value.
    static float curveGainLog(int i, float knee, float ratio);

    // Set by setParameter (any thread), read once per block.
    std::atomic<bool> opto_{false};
    std::atomic<bool> sidechainOn_{false};
    std::atomic<float> gainTable_[kGainSteps];
    std::atomic<float> curve_[kCurvePoints];
    std::atomic<float> lowCoeff_{0.0f}, lowAmount_{0.0f};
    std::atomic<float> highCoeff_{0.0f}, highAmount_{0.0f};
    std::atomic<float> thresholdScale_{1.0f};
    std::atomic<float> thresholdLog_{0.0f}; // ln of the threshold scale, which glides
    std::atomic<float> detectorCoeff_{1.0f};
    std::atomic<float> adaptAmount_{0.0f}, adaptCoeff_{0.0f};
    std::atomic<float> punchCoeff_{0.0f};
    std::atomic<float> attackCoeff_{1.0f}, releaseCoeff_{0.0f};
    // The rows the glides below aim at: Knee, Ratio, Low and High Sens (0..1), and ln of
    // the output gain.
    std::atomic<float> kneeRow_{0.5f}, ratioRow_{0.505f}, lowRow_{0.5f}, highRow_{0.5f};
    std::atomic<float> outputLog_{0.0f};

    // Audio-thread state.
    float filterState_[4] = {}; // low left, high left, low right, high right
    float detector_ = 0.0f;
    float adapt_ = 0.0f;
    float envelope_ = 0.0f;
    float gain_ = 1.0f;
    SmoothGlide threshold_; // ln of the threshold scale in use
    SmoothGlide attack_;    // the attack coefficient in use
    // Knee and Ratio glide as rows, the curve's gain computed from them sample by sample;
    // the sidechain's Low and High Sens glide as rows, their amounts and filters following
    // them; the output gain glides by its logarithm.
    SmoothGlide knee_, ratio_, lowSens_, highSens_;
    SmoothLogGain output_;

    // Meter: process lowers the minimum, a read takes it and resets it to 2.
    std::atomic<float> meterMinimum_{1.0f};
    float meterValue_ = 1.0f;
    float curveOut_[kCurvePoints] = {};
};

} // namespace N4
} // namespace Zel
