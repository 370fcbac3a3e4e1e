#pragma once
// ThreeBandEQ: the engine's light stereo tone control: a low shelf, a mid peak with Q
// and a high shelf, each with gain and frequency, and an output gain. No biquads: the
// mid band is a state-variable resonator added to the signal and the shelves are
// one-pole low-pass sections added to or taken from it, in single precision, with
// coefficients that glide from block to block. For an editor it draws a display curve
// from the parameter values by a simple model (not from the filters) and gives the
// curve positions of the three frequency ranges.
//
// Registered as "ThreeBandEQ", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class ThreeBandEQ : public N4Effect {
public:
    enum Param { kLowGain = 0, kLowFreq, kMidGain, kMidFreq, kMidQ, kHighGain, kHighFreq, kOutput, kParamCount };
    // The eight gliding coefficients.
    enum Coefficient {
        kLowCoef = 0, kLowFactor, kMidCoef, kMidFactor, kMidDamping, kHighCoef, kHighFactor, kOutputGain,
        kCoefficientCount
    };

    static constexpr std::int32_t kPointCountCode = 9;
    static constexpr std::int32_t kCurveCode = 10;
    static constexpr std::int32_t kMarksCode = 11;
    static constexpr int kMaxPoints = 512;

    ThreeBandEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ThreeBandEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Channels 0 and 1 only.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    // Code 9 with an int32 point count 1..512; other counts and codes are refused.
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    // The display curve of n + 1 points (n = point count - 1) into out (512 values).
    void computeCurve(float* out) const;

    float target(int c) const { return target_[c]; }
    float current(int c) const { return current_[c]; }
    bool changed() const { return changed_; }
    int pointCount() const { return points_; }

private:
    struct Channel {
        float s1 = 0, s2 = 0, previousInput = 0; // mid resonator
        float low = 0, high = 0, previousMid = 0; // shelves
    };
    struct Lanes;  // both channels' state side by side
    struct Steady; // the coefficients of a steady block, rearranged
    void mapGroup(std::int32_t index);
    Lanes loadLanes() const;
    void storeLanes(const Lanes& v, bool mid);
    // A block while the coefficients glide (the mid band always in).
    void runGlide(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames, const float* step);
    // Steady blocks with and without the mid band.
    void runSteadyMid(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames);
    void runSteadyShelves(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames);

    bool changed_ = false;
    float target_[kCoefficientCount] = {};
    float current_[kCoefficientCount] = {};
    // The output gain glides along a smooth ramp of its own (the block glide set off at full
    // speed, a corner on a loud tone); while it moves, the blocks run at unity and the gain
    // follows sample by sample.
    SmoothRamp output_;
    Channel channels_[2];
    std::int32_t points_ = kMaxPoints;
    float curve_[kMaxPoints] = {};
    std::int32_t marks_[6] = {};
};

} // namespace N4
} // namespace Zel
