#pragma once
// VintageFlanger: an analogue-style stereo flanger. A triangle LFO, smoothed by a slow
// one-pole, sweeps the delay of a short stereo line; the sum of both delayed channels
// feeds back through a band-pass whose state the Headroom threshold limits on its
// negative side, and a DC blocker; strong feedback lowers the input level. Data code
// 'N4zz' (sent when the patch's MIDI input is disabled) lowers the feedback to 0.85.
//
// Registered as "VintageFlanger", kind 4 (audio effect). No MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class VintageFlanger : public N4Effect {
public:
    enum Param : int { kRate = 0, kDepth, kFeedback, kHeadroom, kMix, kParamCount };
    static constexpr std::int32_t kQuietCode = 'N4zz';
    static constexpr float kQuietFeedback = 0.85f;

    VintageFlanger(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VintageFlanger() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float increment() const { return increment_.load(); }
    float minimumDelay() const { return minimum_.load(); }
    float range() const { return range_.load(); }
    float feedback() const { return feedback_.load(); }
    float inputGainTarget() const { return inputGain_.getTarget(); }
    float threshold() const { return threshold_.load(); }
    float delay() const { return delay_; }

private:
    float sweepTarget() const;

    DelayBuffer line_;
    int length_ = 0; // R: interleaved floats
    int write_ = 1;
    float phase_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    std::atomic<float> minimum_{0.0f}, range_{0.0f};
    float delay_ = 0.0f;
    float glide_ = 0.0f;
    std::atomic<float> feedback_{0.0f};
    std::atomic<float> threshold_{0.0f};
    SmoothValue inputGain_, mix_;
    SmoothGlide loop_, headroom_; // feedback and threshold as the loop takes them
    float band_ = 0.0f, low_ = 0.0f, dc_ = 0.0f;
    float bandCoefficient_ = 0.0f;
};

} // namespace N4
} // namespace Zel
