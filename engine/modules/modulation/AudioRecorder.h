#pragma once
// AudioRecorder: the engine's bar-synchronised loop recorder. It records the stereo
// signal passing through into a ring of 16 seconds, stops recording at a bar line of the
// host transport, plays the last one, two or four bars back as a loop, publishes a
// min/max waveform overview of what it records for a display, and writes the current
// loop to a 24-bit stereo WAV file with an "acid" chunk that carries the tempo.
//
// Data codes: setData 8 (zero-terminated path) writes the loop; setData 9 (int32 N)
// sets the overview points per window (1..320); getData 5 the overview change counter,
// 6 the N points of the window, 7 the play position in the loop (-1 when not playing).
// Clearing the ring and the overview on a return to Record is done by process.
//
// Registered as "AudioRecorder", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class AudioRecorder : public N4Effect {
public:
    enum Param { kBars = 0, kMode, kCompensateVolume, kOverviewScrollMode, kParamCount };
    enum Mode { kRecord = 0, kPause, kPlay };
    static constexpr std::int32_t kWriteCode = 8;
    static constexpr std::int32_t kPointsCode = 9;
    static constexpr std::int32_t kCounterCode = 5;
    static constexpr std::int32_t kOverviewCode = 6;
    static constexpr std::int32_t kPlayPositionCode = 7;
    static constexpr int kMaxPoints = 320;   // N at most
    static constexpr int kLevelPoints = 1280; // 4 x 320
    static constexpr int kLevels = 3;

    struct Point {
        std::int16_t minimum;
        std::int16_t maximum;
    };

    AudioRecorder(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~AudioRecorder() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void transport(std::uint32_t flags, double jump) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    std::int32_t ringLength() const { return ringLength_; }
    std::int32_t recordIndex() const { return recordIndex_.load(std::memory_order_relaxed); }
    std::int32_t barStartIndex() const { return barStartIndex_.load(std::memory_order_relaxed); }
    int bars() const { return bars_.load(std::memory_order_relaxed); }
    int points() const { return points_.load(std::memory_order_relaxed); }
    bool holding() const { return holding_.load(std::memory_order_relaxed); }
    bool wasHolding() const { return wasHolding_.load(std::memory_order_relaxed); }
    double samplesPerBar() const { return samplesPerBar_.load(std::memory_order_relaxed); }

private:
    void clearOverview();
    void completePoint(std::int32_t i, double position, double barOffset, double barLength, double beatsPerSample);
    Point* level(int k) { return overview_[k]; }

    DelayBuffer ring_;
    std::int32_t ringLength_ = 0;
    std::atomic<std::int32_t> recordIndex_{0};
    std::int32_t playIndex_ = 0;                  // audio thread
    std::atomic<std::int32_t> shownPlayIndex_{0}; // as of the last block, for the editor
    std::atomic<std::int32_t> barStartIndex_{0};
    std::atomic<int> bars_{2};
    std::atomic<bool> holding_{false};
    std::atomic<bool> wasHolding_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> wasPlaying_{false};
    std::atomic<bool> continuous_{false};
    std::atomic<bool> clearRequested_{false};
    std::atomic<double> samplesPerBar_{0.0};
    std::atomic<float> playGain_{1.0f};
    std::atomic<float> recordGain_{1.0f};

    Point overview_[kLevels][kLevelPoints] = {};
    // Written by the audio thread, copied by the editor's getData (whole points).
    std::int32_t writeIndex_[kLevels] = {0, 0, 0};
    Point overviewAnswer_[kLevelPoints] = {};
    std::atomic<std::int32_t> changeCounter_{0};
    std::atomic<double> lastPointBarPosition_{0.0};
    float runMin_ = 0.0f, runMax_ = 0.0f;
    float stepAccumulator_ = 0.0f;
    std::atomic<float> step_{0.0f};
    std::atomic<int> points_{160};
    std::atomic<int> requestedPoints_{160};

    std::int32_t counterReply_ = 0;
    float playPositionReply_ = -1.0f;
};

} // namespace N4
} // namespace Zel
