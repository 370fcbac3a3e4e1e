#pragma once
// StereoReverb: the engine's stereo algorithmic reverb. Early reflections from fifteen
// room types (two reflection lines), a four-line allpass tail with three-band decay,
// pre-delay and reverb delay, width controls on input and output, a high-cut filter
// and a dry/wet mix.
// Data codes: 18 clears the reverb's memory at the next block; 'N4zz' caps the decay;
// 'PTKE' makes this instance fully wet (its "Mix" default and value become 100 %).
//
// Registered as "StereoReverb", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/modules/time/reverbs/NetworkReverb.h"

namespace Zel {
namespace N4 {

class StereoReverb : public NetworkReverb {
public:
    static constexpr std::int32_t kClearCode = 18;
    static constexpr std::int32_t kFullyWetCode = 'PTKE';

    StereoReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~StereoReverb() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    // The type's table as built (each instance works on its own copy).
    static const zqParameterInfo* parameterTable();

    // The network's prepare, and the output high-cut filter from rest.
    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    ReverbWidth inputWidth() const { return inWidth_; }
    ReverbWidth outputWidth() const { return outWidth_; }

private:
    zqParameterTypeTav2RevT revTime_; // this instance's decay text
    void mapWidth(std::int32_t index, float x) override;
    void settleGlides() override;
    void takeTargets();
    void clearMemory();
    void runNetwork(float** inputs, float** outputs, std::int32_t frames, std::int32_t offset);

    std::atomic<bool> clearRequested_{false};
    float xL_ = 0.0f, yL_ = 0.0f, xR_ = 0.0f, yR_ = 0.0f;
    ReverbWidth inWidth_{1.0f, 0.0f}, outWidth_{1.0f, 0.0f};
    GlideSet<2> inGlide_;  // input width: direct, cross
    GlideSet<4> outGlide_; // high cut a and b, output width direct and cross
};

} // namespace N4
} // namespace Zel
