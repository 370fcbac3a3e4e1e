#include "engine/modules/modulation/ChannelRouter.h"

#include <algorithm>

#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypeString s_sources("Off|Left|Right|Ls|Rs|Center|LFE");

const zqParameterInfo s_params[ChannelRouter::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "OutL", 0, 0.1666667f, "Left", &s_sources, nullptr, 0, nullptr},
    {1, "OutR", 0, 0.3333333f, "Right", &s_sources, nullptr, 0, nullptr},
    {2, "OutLs", 0, 0.5f, "Left Surround", &s_sources, nullptr, 0, nullptr},
    {3, "OutRs", 0, 0.6666667f, "Right Surround", &s_sources, nullptr, 0, nullptr},
    {4, "OutC", 0, 0.8333333f, "Center", &s_sources, nullptr, 0, nullptr},
    {5, "OutLFE", 0, 1.0f, "LFE", &s_sources, nullptr, 0, nullptr},
};

constexpr std::uint32_t kBitRear = 0x100000;   // Ls and Rs carry signal
constexpr std::uint32_t kBitCentre = 0x200000; // C carries signal
constexpr std::uint32_t kBitLfe = 0x400000;    // LFE carries signal
constexpr std::uint32_t kChannelBits = 0xF00000;

} // namespace

ChannelRouter::ChannelRouter(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

ChannelRouter::~ChannelRouter() = default;

zqDSP* ChannelRouter::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new ChannelRouter(parent, streamInfo); }
const zqParameterInfo* ChannelRouter::parameterTable() { return s_params; }

bool ChannelRouter::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const int block = info ? std::max(info->getMaxBlockSize(), 1) : std::max(silence_.lengthA, 4096);
    silence_.resize(block, 0);
    for (std::int32_t i = 0; i < kParamCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void ChannelRouter::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    if (index >= 0 && index < kParamCount)
        routes_[index].store(std::min(std::max(static_cast<int>(6.0f * v + 0.5f), 0), 6), std::memory_order_relaxed);
}

void ChannelRouter::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    if (flags && (*flags & zelPlugin::kProcessInputSilent)) {
        *flags |= zelPlugin::kProcessOutputSilent;
        return;
    }
    if (frames <= 0 || !inputs || !outputs)
        return;
    // A block longer than the prepared one reads silence from nowhere: route it "Off"
    // only when the scratch covers it, else leave that output alone.
    const bool scratchFits = silence_.data && silence_.lengthA >= frames;
    int route[kChannels];
    const float* src[kChannels];
    float* dst[kChannels];
    for (int k = 0; k < kChannels; ++k) {
        route[k] = routes_[k].load(std::memory_order_relaxed);
        dst[k] = outputs[k] ? outputs[k] + offset : nullptr;
        const float* in = route[k] > 0 ? inputs[route[k] - 1] : nullptr;
        src[k] = route[k] > 0 ? (in ? in + offset : nullptr) : (scratchFits ? silence_.data : nullptr);
        if (!src[k])
            dst[k] = nullptr;
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        float s[kChannels];
        for (int k = 0; k < kChannels; ++k)
            s[k] = src[k] ? src[k][i] : 0.0f;
        for (int k = 0; k < kChannels; ++k)
            if (dst[k])
                dst[k][i] = s[k];
    }
    if (!flags)
        return;
    // Which inputs carried signal: L and R always, the others by their bits.
    bool carried[kChannels + 1] = {false, true, true, false, false, false, false};
    carried[3] = carried[4] = (*flags & kBitRear) != 0;
    carried[5] = (*flags & kBitCentre) != 0;
    carried[6] = (*flags & kBitLfe) != 0;
    *flags &= ~kChannelBits;
    if (carried[route[2]] || carried[route[3]])
        *flags |= kBitRear;
    if (carried[route[4]])
        *flags |= kBitCentre;
    if (carried[route[5]])
        *flags |= kBitLfe;
}

} // namespace N4
} // namespace Zel
