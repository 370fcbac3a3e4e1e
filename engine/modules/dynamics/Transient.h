#pragma once
// Transient: a stereo transient shaper. Boosts or cuts the attack of sounds (a fast
// against a slow follower of the level) and stretches or shortens their sustain (two
// further followers), applies the attack gain to a high-passed part of the signal only,
// and can hard-limit its output at full scale. Keeps processing for one second of silent
// input. No data codes.
//
// Registered as "Transient", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/StageChain.h"

namespace Zel {
namespace N4 {

class Transient : public N4Effect {
public:
    enum Param {
        kAttack = 0,
        kAttackLength,
        kSustain,
        kOutput,
        kLimit,
        kFastEnv,
        kSlowEnv,
        kSmooth,
        kHpFilterCutoff,
        kCurve,
        kParamCount
    };
    static constexpr int kPublishedCount = 5;
    static constexpr std::int32_t kFilterType = 6;

    Transient(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Transient() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The attack gain for a fast/slow follower ratio (before any inversion).
    static float shapeGain(float ratio, float curve, float amount);

    float attackAmount() const { return attackAmount_; }
    bool attackInverted() const { return attackInverted_; }
    float sustainAmount() const { return sustainAmount_; }
    bool sustainInverted() const { return sustainInverted_; }
    float curve() const { return curve_; }
    bool limit() const { return limit_; }
    const StageChain& filter() const { return filter_; }

private:
    void mapParameter(std::int32_t index, float x);

    // Set by setParameter (any thread), read once per block.
    std::atomic<float> attackAmount_{0.0f}, sustainAmount_{0.0f};
    std::atomic<bool> attackInverted_{false}, sustainInverted_{false};
    std::atomic<float> attackOne_{1.0f}, attackTwo_{1.0f};
    std::atomic<float> fastCoeff_{1.0f}, slowCoeff_{1.0f}, smoothCoeff_{1.0f};
    std::atomic<float> curve_{1.0f};
    std::atomic<float> outputTarget_{1.0f};
    std::atomic<bool> limit_{true};
    std::atomic<float> highpassFraction_{0.0f};

    // Audio-thread state. The filter header is retuned by process when the HP Filter
    // fraction changes, so setParameter never writes what process reads mid-block.
    StageChain filter_;
    float tunedFraction_ = -1.0f;
    SmoothRamp output_; // the output gain in use
    float peak_ = 1.0f;
    float attackFast_ = 1e-8f, attackSlow_ = 1e-8f, sustainFast_ = 1e-8f, sustainSlow_ = 1e-8f;
    // The attack and sustain amounts in use, signed (below 0 inverted), glide through 0
    // to a new setting.
    SmoothGlide attackGlide_, sustainGlide_;
};

} // namespace N4
} // namespace Zel
