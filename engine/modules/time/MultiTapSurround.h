#pragma once
// MultiTapSurround: a five-tap delay for a five-channel bus (front left, front right,
// rear left, rear right, centre). The band-limited sum of the input channels runs
// through a 4 s line; each tap places its echo by a pan and a rear share; one feedback
// path from one tap's point back to the input or another tap's point. Master delay free
// (4 v^2 s) or synced (16 v sixteenths, halved until it fits 4 s). Data 34 serves the
// chosen tap pattern (25 floats), 36 answers while the feedback forms a loop, 37 while
// the synced time fits. A processed block leaves with the five-channel bits set.
//
// Center Output moves a share of each tap's front signal to the centre channel: all of
// the share at a centred pan, none at either side.
//
// Registered as "MultiTapSurround", kind 4 (audio effect).
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/N4Effect.h"
#include "engine/modules/time/MultiTapLine.h"

namespace Zel {
namespace N4 {

class MultiTapSurround : public N4Effect {
public:
    enum Param {
        kSync = 0, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut, kCentreOutput, kMix,
        kTap1 = 9, // tap n (1..5): on 9 + 5(n-1), then delay, level, pan, rear
        kPreset = 34,
        kParamCount = 35
    };
    static constexpr int kTaps = 5;
    static constexpr int kChannelCount = 5;
    static constexpr int kChannels = 5;
    static constexpr int kPresetCount = 6;
    static constexpr int kPresetFloats = 25;
    static constexpr std::int32_t kDataPreset = 34, kDataLoop = 36, kDataFits = 37;
    static constexpr std::uint32_t kFiveChannelBits = 0x300000;
    static constexpr float kWetScale = 0.6675f;

    MultiTapSurround(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~MultiTapSurround() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static const float* presetRecord(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float masterDelay() const { return master_.load(); }
    int fromRequested() const { return line_.fromRequested.load(); }
    int toRequested() const { return line_.toRequested.load(); }

private:
    void mapTap(int n);
    static int tapRow(int n, int field) { return 5 * n + 9 + field; } // n 0..4

    zqParameterInfo rows_[kParamCount];
    zqParameterTypeDelay delayType_;
    MultiTapLine<kChannelCount> line_;
    std::vector<float> spare_; // stands in for missing output channels
    int maxBlock_ = 0;
    std::atomic<float> master_{0.0f};
    std::atomic<bool> sync_{true};
    std::atomic<bool> fits_{true};
    std::atomic<float> wet_{0.0f};
    std::atomic<float> centre_{0.0f};
};

} // namespace N4
} // namespace Zel
