#pragma once
// Ensemble: a string-ensemble style chorus. Three taps on one mono delay line are swept
// by one slow LFO at three phase positions, each with its own fast shimmer at 5, 6 and
// 7 times the LFO rate; the taps are summed into both outputs, the difference of two
// taps widens the image, and a little of the tap sum is fed back.
//
// Registered as "Ensemble", kind 4 (audio effect). No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Ensemble : public N4Effect {
public:
    enum Param : int { kRate = 0, kDepth, kDelay, kShimmer, kWidth, kMix, kParamCount };
    static constexpr int kUpdate = 64; // samples between tap updates

    Ensemble(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Ensemble() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float increment() const { return increment_.load(); }
    float depthTarget() const { return depth_.getTarget(); }
    float delayTarget() const { return delay_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }

private:
    struct Tap {
        int index = 100;
        float fraction = 0.0f;
        float step = 0.0f;
    };
    void aim(Tap& tap, float target) const;

    DelayBuffer line_;
    int length_ = 0;
    int write_ = 0;
    Tap taps_[3];
    int countdown_ = 1;
    float phase_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    SmoothValue depth_, delay_, shimmer_; // stepped once per update
    SmoothValue width_, dry_, wet_;
    std::atomic<bool> gliding_{true};
};

} // namespace N4
} // namespace Zel
