#pragma once
// SpringReverb: a spring reverb model. The mono sum of the input passes a pre-delay, is
// band-limited and convolved at a reduced rate with a fixed spring impulse response;
// the result goes straight to the output and into a four-section allpass diffuser
// feeding a four-line feedback network whose two early taps give the stereo tail. A
// pre-delay change is made under a short mute of the wet signal.
// Data code 'PTKE': this instance becomes fully wet (its "Mix" default and value 100 %).
//
// Registered as "SpringReverb", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/DelayBuffer.h"
#include "engine/modules/time/reverbs/CompactReverb.h"
#include "engine/modules/time/reverbs/DecayTimeType.h"

namespace Zel {
namespace N4 {

// The Time row's text: the decay (the impulse response's energy 60 dB down) that the
// tank's gain 0.4 x + 0.5 per trip gives, with the trip and the spring's own share as
// measured from impulse responses. Both follow the rate the spring's convolution runs
// at: its held images (below 14.7 kHz, at 22.05-32 kHz streams) ring longer.
class SpringTimeType : public DecayTimeType {
public:
    SpringTimeType() : DecayTimeType(1.0f, 10.0f) {}
    float seconds(float x) const override;
    // Samples per second of the spring's convolution (the stream's rate over the
    // decimation); 14,700 (44.1 kHz) until a module sets it.
    void setConvolutionRate(float hz) { convolutionRate_.store(hz, std::memory_order_relaxed); }

private:
    std::atomic<float> convolutionRate_{14700.0f};
};

class SpringReverb : public CompactReverb {
public:
    enum Param { kPreDelay = 0, kRevTime, kLowCut, kDiffusion, kWidth, kMix, kParamCount };
    static constexpr int kHistory = 1000;

    SpringReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SpringReverb() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int decimation() const { return decimation_; }
    int tableLength() const { return tableLength_; }
    std::int32_t preDelaySamples() const { return preDelay_; }
    bool preDelayPending() const { return pending_; }
    float tankGainTarget() const { return gainTarget_; }
    float diffusion1Target() const { return g1Target_; }
    float diffusion2Target() const { return g2Target_; }
    float lowCutTarget() const { return lowCutTarget_; }
    float shelfTarget() const { return shelfTarget_; }

private:
    std::int32_t preDelayFromValue() const;

    SpringTimeType time_; // this instance's Time text
    DelayBuffer ring_;
    DelayBuffer lines_[4];
    std::int32_t ringLength_ = 0, write_ = 0;
    std::int32_t lineLength_ = 0, lineWrite_ = 0;
    float tf_ = 0.0f;
    std::int32_t preDelay_ = 0;
    bool pending_ = false;
    AllpassCrossover band_, smooth_;
    int decimation_ = 3, countdown_ = 1;
    // The spring's input history, each value stored twice (at i and i + kHistory) so the
    // convolution reads one contiguous run.
    float history_[2 * kHistory] = {};
    int historyIndex_ = 1;
    float held_ = 0.0f;
    const float* table_ = nullptr;
    int tableLength_ = 0;
    float lowState_ = 0.0f, damping_ = 0.0f;
    float feedback_[4] = {};
    float g1Target_ = 0.0f, g2Target_ = 0.0f, gainTarget_ = 0.0f, lowCutTarget_ = 0.0f, shelfTarget_ = 0.0f;
    float g1_ = 0.0f, g2_ = 0.0f, gain_ = 0.0f, lowCut_ = 0.0f, shelf_ = 0.0f;
    float inputFade_ = 1.0f; // rises from 0 after the spring was emptied for a new pre-delay

    // Empties the ring, the tank, the convolution history and the filters.
    void clearSpring();
};

} // namespace N4
} // namespace Zel
