#pragma once
// MultiTapDelay: the mono sum of a stereo input, band-limited by a low cut and a high
// cut, delayed by up to 4 s and played back through five taps (on, delay as a fraction
// of the master delay, level, pan) beside the dry signal. One feedback path reads the
// line at one tap ("From") and adds back at the input or at another tap ("To"). The
// master delay is free (4 v^2 s) or synced (16 v sixteenths, halved until it fits 4 s).
// Tap changes crossfade their read heads; From/To changes crossfade the feedback's read
// and write points. Data 28 serves the chosen tap pattern (20 floats), 30 answers while
// the feedback forms a loop, 31 while the synced time fits.
//
// Registered as "MultiTapDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/modules/time/MultiTapLine.h"

namespace Zel {
namespace N4 {

class MultiTapDelay : public N4Effect {
public:
    enum Param {
        kSync = 0, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut, kMix,
        kTap1 = 8, // tap n: on 4n + 4, delay 4n + 5, level 4n + 6, pan 4n + 7
        kPreset = 28,
        kParamCount = 29
    };
    static constexpr int kTaps = 5;
    static constexpr int kChannelCount = 2;
    static constexpr int kPresetCount = 17;
    static constexpr int kPresetFloats = 20;
    static constexpr std::int32_t kDataPreset = 28, kDataLoop = 30, kDataFits = 31;
    static constexpr float kWetScale = 0.6675f;

    MultiTapDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~MultiTapDelay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static const float* presetRecord(int item);
    // Row of a tap's field: n 0..4; field 0 on, 1 delay, 2 level, 3 pan.
    static int tapRow(int n, int field) { return 4 * n + 8 + field; }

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
    int ringLength() const { return line_.length(); }

private:
    void mapTap(int n);

    zqParameterInfo rows_[kParamCount];
    zqParameterTypeDelay delayType_;
    MultiTapLine<kChannelCount> line_;
    std::atomic<float> master_{0.0f};
    std::atomic<bool> sync_{true};
    std::atomic<bool> fits_{true};
    std::atomic<float> wet_{0.0f};
};

} // namespace N4
} // namespace Zel
