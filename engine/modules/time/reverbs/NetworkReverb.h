#pragma once
// Common body of the two algorithmic reverbs ("StereoReverb" and "SurroundReverb"): the
// seventeen controls and their mapping onto the early reflections, the tail, the
// high-cut filter and the four mix gains; the decay cap ('N4zz'); prepare (scratch
// buffers, both blocks, every value re-applied at once); and the block entry (silence
// tail that waits for pending fades, the block-size guard).
//
// Each instance carries its own copy of the parameter table, so a run-time change of a
// row (the fully-wet request of the stereo reverb) stays with that instance.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/Glide.h"
#include "engine/core/N4Effect.h"
#include "engine/modules/time/reverbs/ReverbNetwork.h"

namespace Zel {
namespace N4 {

class NetworkReverb : public N4Effect {
public:
    enum Param {
        kPreDelay = 0, kERGain, kRoomSize, kRTimeMain, kRTimeHigh, kRTFreqHigh, kHighCut, kMix, kInWidth,
        kERType, kERSpread, kReverbDelay, kDensity, kAmbience, kRTimeLow, kRTFreqLow, kOutWidth, kParamCount
    };
    static constexpr std::int32_t kCapDecayCode = 'N4zz';
    static constexpr int kMaxScratch = 10;

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;

    // Read-outs for tests and displays.
    const EarlyReflections& reflections() const { return er_; }
    const ReverbTail& tail() const { return tail_; }
    std::int32_t preparedMaxBlock() const { return preparedMaxBlock_; }
    float dryTarget() const { return gains_[kDry].getTarget(); }
    float wetTarget() const { return gains_[kWet].getTarget(); }
    float reflectionsTarget() const { return gains_[kRefl].getTarget(); }
    float tailTarget() const { return gains_[kTailGain].getTarget(); }
    float dryGain() const { return gains_[kDry].current; }
    float wetGain() const { return gains_[kWet].current; }
    float highCutA() const { return highCutA_; }
    float highCutB() const { return highCutB_; }

    // The seventeen rows of both reverbs; they differ in the reverb-time type, the room
    // list and the room row's flags.
    static void buildTable(zqParameterInfo* rows, const zqParameterType* revTime, const zqParameterType* roomList,
                           std::int32_t roomFlags);

protected:
    enum Gain { kDry = 0, kWet, kRefl, kTailGain, kGains };

    NetworkReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table,
                  std::int32_t published, int channels, const ReverbRoomRow* rooms,
                  const ReverbTankConstants* tanks, int tankCount);

    // Widths of the derived reverb (indexes 8 and 16).
    virtual void mapWidth(std::int32_t index, float x) = 0;
    // The derived reverb's gliding values take their targets at once (end of prepare).
    virtual void settleGlides() = 0;
    // 'N4zz': caps the decay as long as the stored values are above the caps.
    bool capDecay();

    // The silence rule at the head of a block: false when the block is to be skipped
    // (silent input, spent tail, no fade pending). Bit 1 is left as the caller needs it.
    bool enterBlock(std::uint32_t* flags, std::int32_t frames);
    // Zeroes `channels` outputs (from the offset) for a block larger than prepared.
    static void silence(float** outputs, int channels, std::int32_t frames, std::int32_t offset);
    // The block's crossfade of reflections (refl[k]) and tail (work[k]) into work[k].
    void mixReflections(float** work, float** refl, int channels, std::int32_t frames);
    // Refills the tail countdown when an output sample of a silent-input block is audible.
    void keepTailWhileAudible(std::uint32_t flags, float** outputs, const int* channels, int count,
                              std::int32_t frames, std::int32_t offset);

    zqParameterInfo rows_[kParamCount];
    std::int32_t preparedMaxBlock_ = 0;
    int channels_;
    DelayBuffer scratch_[kMaxScratch];
    float* work_[kMaxScratch] = {};
    EarlyReflections er_;
    ReverbTail tail_;
    float highCutA_ = 0.0f, highCutB_ = 0.0f;
    SmoothValue gains_[kGains]; // the mix gains glide without a corner
};

} // namespace N4
} // namespace Zel
