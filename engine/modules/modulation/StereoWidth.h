#pragma once
// StereoWidth: changes the width of a stereo signal in one of three ways. "Adjust"
// scales the side signal per frequency band and can delay the right channel, "Comb"
// adds a delayed, band-weighted copy of the mid signal to the side signal, "Phase" runs
// the channels through cascades of first-order allpasses at different frequencies. A
// level and pan trim follows; mode changes fade out and in.
//
// Registered as "StereoWidth", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

// An allpass corner frequency that reads "Off" at its top.
class zqParameterTypeWidthAllpass : public zqParameterTypeExp {
public:
    zqParameterTypeWidthAllpass(const char* format, const char* unit, float min, float max);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

class StereoWidth : public N4Effect {
public:
    enum Param { kMode = 0, kWidth, kLow, kMid, kHigh, kDelay, kLevelTrim, kPanTrim, kParamCount };
    enum Mode { kAdjust = 0, kComb, kPhase };

    StereoWidth(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The allpass coefficient of a band value x with corner factor b.
    static float allpassCoefficient(float x, float b, float sampleRate);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

private:
    // Targets written by setParameter (any thread), read once per block.
    struct Targets {
        std::atomic<int> mode{kAdjust};
        std::atomic<float> band[3];       // low, mid, high gains
        std::atomic<float> left{1.0f}, right{1.0f};
        std::atomic<float> comb{1.0f};
        std::atomic<float> delay{0.0f};   // samples
        std::atomic<float> allpass[6];    // left low, mid, high; right low, mid, high
        std::atomic<bool> changed{true};
    };

    void applySetting(std::int32_t index);
    float bandSum(float u, float& lpA, float& lpB) const;

    Targets t_;
    float k_ = 10.0f;
    int activeMode_ = kAdjust;
    // A new mode fades the output out, switches and fades it in again.
    FadeOutIn modeFade_;
    SmoothGlide band_[3];
    SmoothGlide left_, right_;
    SmoothGlide comb_;
    SmoothGlide delay_;
    SmoothGlide allpass_[6];
    float c280_ = 0.0f, c3600_ = 0.0f;
    float lpA_ = 0.0f, lpB_ = 0.0f;
    float apX_[2] = {};               // previous input per channel
    float apY_[2][3] = {};            // outputs of the three allpasses per channel
    DelayBuffer line_;
    int length_ = 0;
    int writeIndex_ = 0;
};

} // namespace N4
} // namespace Zel
