#pragma once
// Dyn3Compressor: a stereo-linked peak compressor that works in base-2 log units (one
// unit is a doubling of amplitude): a peak envelope read through a 4097-entry log table,
// a gain computer with a quadratic soft knee, coefficients that glide every eight
// samples toward a new setting, make-up gain, and meters for gain reduction ('metr',
// 'rmtl', 'rmtr') and output level ('omtl', 'omtr').
//
// Registered as "Dyn3Compressor", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Dyn3Compressor : public N4Effect {
public:
    enum Param { kThreshold = 0, kRatio, kKnee, kAttack, kRelease, kOutput, kParamCount };
    static constexpr int kLogTableSize = 4097;
    // Coefficient sets (a, b, c) of the regions below, inside and above the knee.
    enum Region { kBelow = 0, kInside, kAbove, kRegionCount };

    Dyn3Compressor(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Dyn3Compressor() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    // log2 of a linear peak level through the table (linear between entries).
    float logLevel(float envelope) const;

    float threshold() const { return threshold_; }
    float ratio() const { return ratio_; }
    float kneeWidth() const { return kneeWidth_; }
    float makeUpTarget() const { return makeUpTarget_; }
    float makeUp() const { return makeUp_.current; }
    float attackCoefficient() const { return attackCoeff_; }
    float attackInUse() const { return attack_.current; }
    float releaseCoefficient() const { return releaseCoeff_; }
    float envelope() const { return envelope_; }
    float coefficientTarget(int region, int term) const { return coeffTarget_[region * 3 + term]; }
    // The curve in use: threshold (log2 units), knee width, 1 - 1 / ratio.
    float curveInUse(int i) const { return curve_[i].current; }

private:
    void mapParameter(std::int32_t index, float x);
    void recomputeKnee();
    void snapGlides();

    float logTable_[kLogTableSize];

    // Set by setParameter (any thread); process glides toward the targets.
    std::atomic<float> threshold_{0.0f};
    std::atomic<float> ratio_{1.0f};
    std::atomic<float> kneeWidth_{0.0f};
    std::atomic<float> kneeLowTarget_{0.0f}, kneeSpanTarget_{0.0f};
    std::atomic<float> coeffTarget_[9];
    std::atomic<float> makeUpTarget_{0.0f};
    std::atomic<float> attackCoeff_{1.0f}, releaseCoeff_{0.0f};

    // Audio-thread state. A new curve glides every sample by its threshold, knee width and
    // slope (1 - 1 / ratio), so that every curve on the way is a soft knee; the make-up
    // and the attack coefficient glide too.
    enum { kCurveThreshold = 0, kCurveWidth, kCurveSlope, kCurveCount };
    SmoothGlide curve_[kCurveCount];
    SmoothGlide makeUp_;
    SmoothGlide attack_;
    float envelope_ = 0.1f;

    // Meters (read on another thread): the reduction minimum, the output peaks.
    std::atomic<float> reductionMinimum_{1.0f};
    std::atomic<float> peakLeft_{0.0f}, peakRight_{0.0f};
    float heldLeft_ = 0.0f, heldRight_ = 0.0f;
    float meterA_ = 0.0f, meterB_ = 0.0f;
};

} // namespace N4
} // namespace Zel
