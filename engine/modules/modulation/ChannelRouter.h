#pragma once
// ChannelRouter: rebuilds the six channels of a 5.1 bus (L, R, Ls, Rs, C, LFE) from any
// of its input channels; each output takes one chosen input channel or silence. Any
// permutation works in place. The block's channel bits follow the routes.
//
// Registered as "ChannelRouter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class ChannelRouter : public N4Effect {
public:
    enum Param { kOutL = 0, kOutR, kOutLs, kOutRs, kOutC, kOutLFE, kParamCount };
    static constexpr int kChannels = 6;
    static constexpr int kOff = 0; // route 0 is silence; route r > 0 takes input r - 1

    ChannelRouter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ChannelRouter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int route(int output) const { return routes_[output].load(std::memory_order_relaxed); }

private:
    std::atomic<int> routes_[kChannels] = {{1}, {2}, {3}, {4}, {5}, {6}};
    DelayBuffer silence_;
};

} // namespace N4
} // namespace Zel
