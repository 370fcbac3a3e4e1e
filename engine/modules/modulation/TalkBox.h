#pragma once
// TalkBox: imposes a vowel on a stereo signal. Each channel runs through an order-20
// all-pole lattice whose reflection coefficients come from a table of 42 vowel shapes
// arranged on a circle. The vowel position is a base value plus an LFO (six waves, free
// or tempo-synced) plus an envelope driven by the input level; the formant shift
// stretches or compresses the coefficient set. Coefficients and gain glide between
// control steps.
//
// Registered as "TalkBox", kind 4 (audio effect). Data code 12: the vowel shown.
#include <atomic>
#include <cstdint>

#include "engine/core/LatticeFilter.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// Vowel names over 0..1: "OO", "OU", "AU", "AH", "AA", "AE", "EA", "EE", "EH", "ER",
// "UH", "OH", "OO".
class zqParameterTypeVowel : public zqParameterType {
public:
    zqParameterTypeVowel();
    void toString(char* buffer, float x) const override;
};

class TalkBox : public N4Effect {
public:
    enum Param { kVowel = 0, kFormant, kLfoSync, kLfoRate, kLfoWave, kLfoDepth, kEnvThresh, kEnvAttack, kEnvRelease,
                 kEnvDepth, kMix, kParamCount };
    enum Wave { kSine = 0, kTriangle, kSaw, kSquare, kSampleHold, kRandom };
    static constexpr int kSlots = 42;
    static constexpr int kOrder = 20;

    TalkBox(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Vowel slot s: gain, then k0..k19.
    static const float* vowel(int slot);
    static double noteRate(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int latticeRows() const { return rows_; }
    float stretch() const { return stretch_.load(std::memory_order_relaxed); }
    float envelope() const { return envelope_; }
    float lfoIncrement() const { return lfoIncrement_.load(std::memory_order_relaxed); }
    const float* coefficients() const { return coefficients_; }
    float gain() const { return gain_; }

private:
    void applySetting(std::int32_t index);
    void controlStep();

    LatticeFilter left_;
    LatticeFilter right_;
    float coefficients_[kOrder] = {};
    float gain_ = 0.0f;
    int rows_ = 3;
    bool highRate_ = false;
    int controlInterval_ = 32;
    int controlCountdown_ = 1;
    float glide_ = 1000.0f / 44100.0f;

    std::atomic<float> baseVowel_{0.3f};
    std::atomic<float> shownVowel_{0.3f};
    std::atomic<float> stretch_{1.0f};
    std::atomic<float> mixTarget_{1.0f};
    SmoothGlide mix_;
    // Vowel (the short way round the circle), LFO depth and formant stretch as the
    // control steps take them: they glide.
    SmoothGlide vowelNow_, lfoDepthNow_, stretchNow_;
    std::atomic<float> threshold_{0.0f}, attack_{0.0f}, release_{0.0f}, depth_{0.0f};
    float peak_ = 0.0f;
    float envelope_ = 0.0f;
    std::atomic<bool> sync_{false};
    std::atomic<float> noteRate_{1.0f};
    std::atomic<int> wave_{kSine};
    std::atomic<float> lfoDepth_{0.0f};
    std::atomic<float> lfoIncrement_{0.0f};
    float phase_ = 0.0f;
    float held_ = 0.0f;
    float randomStep_ = 0.0f;
    unsigned noise_ = 1234;
    float shownAnswer_ = 0.0f;
};

} // namespace N4
} // namespace Zel
