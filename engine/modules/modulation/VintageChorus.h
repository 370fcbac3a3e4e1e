#pragma once
// VintageChorus: a bucket-brigade style chorus. The mono sum of the inputs plus
// feedback passes a fixed fourth-order low-pass into a short delay line; one tap swept
// by a smoothed triangle LFO is read with cubic interpolation. One "Mix/Width" control
// moves from a mono-compatible chorus blend to a wide setting in which the left side
// stays dry and the right side carries the chorus. Data code 'lfo ' answers an LFO
// indicator for displays (1 during the falling half of the triangle).
//
// Registered as "VintageChorus", kind 4 (audio effect). No MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/ShownValue.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class VintageChorus : public N4Effect {
public:
    enum Param : int { kRate = 0, kDepth, kMix, kFeedback, kParamCount };
    static constexpr int kPublished = 3;
    static constexpr std::int32_t kLfoCode = 'lfo ';

    VintageChorus(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VintageChorus() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float increment() const { return increment_.load(); }
    float coefficientTarget(int n) const { return c_[n].getTarget(); }
    float feedbackTarget() const { return feedback_.getTarget(); }
    float filterCoefficient() const { return k_; }
    float phase() const { return phase_; }

private:
    void applyMix();

    DelayBuffer line_;
    int length_ = 0;
    int write_ = 0;
    int fixedOffset_ = 0;
    float phase_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    float lfo_ = 0.0f;
    float smoothing_ = 0.0f;
    float baseDelay_ = 0.0f;
    SmoothValue depth_, feedback_, c_[5];
    float k_ = 0.0f;
    float s1_ = 0.0f, s2_ = 0.0f, s3_ = 0.0f, s4_ = 0.0f;
    std::atomic<bool> gliding_{false};
    ShownValue<float> indicator_; // the LFO lamp, for the editor
};

} // namespace N4
} // namespace Zel
