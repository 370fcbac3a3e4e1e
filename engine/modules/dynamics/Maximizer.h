#pragma once
// Maximizer: a stereo look-ahead peak limiter that raises the level first. An input
// drive set by the threshold, an optional narrowing of the stereo image below a chosen
// frequency (LF Mono), a delay line as long as the look-ahead, a gain computer that works
// sample by sample (short look-ahead) or segment by segment with a smooth pre-ramp (long
// look-ahead, releasing only at zero crossings), and an output ceiling.
// Data codes: 'ltcy' the latency in samples (int), 'metr', 'omtl', 'omtr' input peaks,
// 'met2', 'rmtl', 'rmtr' gain reduction; the command 'LAH5' sets the standard look-ahead.
//
// Registered as "Maximizer", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Maximizer : public N4Effect {
public:
    enum Param { kThreshold = 0, kCeiling, kLookAhead, kRelease, kKnee, kLowMono, kParamCount };
    static constexpr float kStandardLookAhead = 0.35f; // 2.45 ms
    static constexpr int kChainLength = 8;

    Maximizer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Maximizer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    std::int32_t latency() const { return 8 * segment_.load(); }
    bool shortMode() const { return shortMode_; }
    bool locked() const { return locked_; }
    float gain() const { return gain_; }
    float driveTarget() const { return driveTarget_; }
    float ceilingTarget() const { return ceilingTarget_; }
    float releaseCoefficient() const { return releaseCoeff_; }
    float lowMonoCoefficient() const { return lowMonoCoeff_; }
    std::int32_t bufferLength() const { return length_; }

private:
    void mapParameter(std::int32_t index, float x);
    void applyLookAheadLock();
    void setLookAhead(float x);
    void processPiece(const float* in0, const float* in1, float* out0, float* out1, std::int32_t frames);
    // Writes frame i from the delay; lowers gain to what the frame needs (and sets the
    // working release to releaseAfterGuard when it does).
    void outputStep(float* out0, float* out1, std::int32_t i, float& gain, float ceiling, std::int32_t lookAhead,
                    float knee, float releaseAfterGuard);

    DelayBuffer bufferOne_, bufferTwo_;
    std::int32_t length_ = 0;   // N
    std::int32_t maxBlock_ = 0; // the prepared maximum block: longer blocks are cut to it
    std::int32_t write_ = 0;
    std::int32_t readOne_ = 0, readTwo_ = 0;
    float readFraction_ = 0.0f;

    // Set by setParameter (any thread), read once per block.
    std::atomic<std::int32_t> segment_{1}; // n; the look-ahead L is 8 n
    std::atomic<bool> shortMode_{true};
    std::atomic<float> driveTarget_{1.0f}, ceilingTarget_{1.0f};
    std::atomic<float> releaseCoeff_{0.0f};
    std::atomic<float> kneeOffset_{0.0f};
    std::atomic<float> lowMonoCoeff_{0.0f};
    bool locked_ = false;

    // Audio-thread state.
    float drive_ = 1.0f, ceiling_ = 1.0f;
    // A new threshold glides the drive (in decibels), and a new knee its offset.
    SmoothGlide driveGlide_, knee_;
    float workingRelease_ = 0.0f;
    float sideOne_ = 0.0f, sideTwo_ = 0.0f;
    float shortDecay_ = 0.0f;
    std::int32_t segmentCounter_ = 0;
    float segmentPeak_ = 0.0f, previousMid_ = 0.0f;
    float reductions_[kChainLength] = {};
    float targetGain_ = 1.0f, gainStep_ = 0.0f, gain_ = 1.0f;
    // The segment length and mode the gain computer last ran with: a new look-ahead
    // hands the gain it holds over to the new one.
    std::int32_t runSegment_ = 1;
    bool runShort_ = true;

    // Meters (read on another thread).
    std::atomic<float> inputPeakLeft_{0.0f}, inputPeakRight_{0.0f}, inputPeak_{0.0f};
    std::atomic<float> gainMinimum_{1.0f};
    float meterPeak_ = 0.0f, meterLeft_ = 0.0f, meterRight_ = 0.0f;
    float meterGain_ = 1.0f, meterReduction_ = 0.0f, meterReductionRight_ = 0.0f;
    std::int32_t latencyAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
