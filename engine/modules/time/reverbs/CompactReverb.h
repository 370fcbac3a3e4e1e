#pragma once
// Common body of the three compact reverbs ("EconomyReverb", "SpringReverb",
// "NonLinearReverb"): the instance's own copy of the parameter table (so a run-time
// change of a row, such as the fully-wet request, stays with the instance), the
// gliding width, dry and wet gains, the silence tail that keeps running while a change
// is pending, and the audible-tail check after a block.
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class CompactReverb : public N4Effect {
public:
    static constexpr std::int32_t kFullyWetCode = 'PTKE';
    static constexpr int kMaxRows = 9;

    float dryTarget() const { return dryTarget_; }
    float wetTarget() const { return wetTarget_; }
    float widthTarget() const { return widthTarget_; }
    float dryGain() const { return dry_; }
    float wetGain() const { return wet_; }
    float width() const { return width_; }
    std::int32_t muteCountdown() const { return muteCountdown_; }

protected:
    CompactReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table, int rows);

    // The base's store and report; x the stored value limited to 0..1 and old the value
    // before. False for an index outside the table.
    bool storeParameter(std::int32_t index, float value, float& x, float& old);
    // The mix law of the compact reverbs: dry 1 - x^2, wet scale * curve(x).
    void setMix(float x, float wetScale, float wetCurve);
    // Fully wet: the instance's Mix row default and value become 1 (observers told),
    // dry target 0 and the given wet target.
    void makeFullyWet(std::int32_t mixIndex, float wet);
    // The tail rule; a pending change keeps the block running. False: skip the block.
    bool enterBlock(std::uint32_t* flags, std::int32_t frames, bool changePending);
    // A silent-input block with an audible output refills the tail countdown.
    void keepTailWhileAudible(std::uint32_t* flags, float* left, float* right, std::int32_t frames);
    // Glided values jump to their targets (prepare).
    void settleGains();

    zqParameterInfo rows_[kMaxRows];
    int rowCount_ = 0;
    float widthTarget_ = 0.0f, dryTarget_ = 1.0f, wetTarget_ = 0.0f;
    float width_ = 0.0f, dry_ = 1.0f, wet_ = 0.0f;
    std::int32_t muteCountdown_ = 0;
};

// The effects' one-pole coefficient of f Hz at the current rate.
float compactOnePole(float hz, float inverseRate);

} // namespace N4
} // namespace Zel
