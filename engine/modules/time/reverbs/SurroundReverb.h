#pragma once
// SurroundReverb: the engine's five-channel algorithmic reverb with the stereo reverb's
// controls. Left, right, centre and both surround channels each have their own early
// reflections and tail line; input width mixes each channel with its neighbours on
// the ring left - centre - right - right surround - left surround, output width widens
// the front pair, the rear pair and front against rear. Writes five channels and marks
// the block with the five-channel bits (0x300000).
// Data code: 'N4zz' caps the decay.
//
// Registered as "SurroundReverb", kind 4 (audio effect).
#include <cstdint>

#include "engine/modules/time/reverbs/NetworkReverb.h"

namespace Zel {
namespace N4 {

class SurroundReverb : public NetworkReverb {
public:
    static constexpr std::uint32_t kFiveChannelBits = 0x300000;
    static constexpr int kChannels = 5;

    SurroundReverb(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SurroundReverb() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    // The network's prepare, and the output high-cut filter from rest.
    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float inputDirect() const { return inDirect_; }
    float inputNeighbour() const { return inNeighbour_; }
    float inputAll() const { return inAll_; }
    ReverbWidth outputWidth() const { return outWidth_; }
    float outputLevel() const { return outLevel_; }
    // The network inputs of one frame: x and s in network order (left, right, centre,
    // left surround, right surround).
    void mixInputs(const float* x, float* s) const;
    // The same with the given direct, neighbour and all-channel gains.
    static void mixInputs(const float* x, float* s, float direct, float neighbour, float all);

private:
    zqParameterTypeTav5RevT revTime_; // this instance's decay text
    void mapWidth(std::int32_t index, float x) override;
    void settleGlides() override;
    void takeTargets();
    void runNetwork(float** inputs, float** outputs, std::int32_t frames, std::int32_t offset);

    float xPrev_[kChannels] = {}, yPrev_[kChannels] = {};
    float inDirect_ = 1.0f, inNeighbour_ = 0.0f, inAll_ = 0.0f;
    ReverbWidth outWidth_{1.0f, 0.0f};
    float outLevel_ = 1.0f;
    GlideSet<3> inGlide_;  // direct, neighbour, all
    GlideSet<5> outGlide_; // high cut a and b, output width direct and cross, outer level
};

} // namespace N4
} // namespace Zel
