#include "engine/modules/dynamics/SurroundParametricEQ.h"

#include "engine/core/LevelBound.h"

namespace Zel {
namespace N4 {
SurroundParametricEQ::SurroundParametricEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo)
    : ParametricEQBase(parent, streamInfo, tableWithSelectorFlags(0))
{
}

SurroundParametricEQ::~SurroundParametricEQ() = default;

zqDSP* SurroundParametricEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new SurroundParametricEQ(parent, streamInfo);
}

const zqParameterInfo* SurroundParametricEQ::parameterTable()
{
    return tableWithSelectorFlags(0);
}

bool SurroundParametricEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    resetAndReapply();
    return true;
}

void SurroundParametricEQ::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    values[index] = value;
    designGroup(index);
    zqDSP::setParameter(index, value);
}

void SurroundParametricEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                   std::int32_t offset)
{
    if (!runTail(flags, frames)) {
        if (filtersIdle())
            return;
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent); // a glide still runs
    }
    if (flags && (*flags & zelPlugin::kProcessInputSilent))
        *flags |= kFiveChannelLayout; // the tail is five channels wide
    if (frames <= 0 || !inputs || !outputs)
        return;
    const float* in[kChannels];
    float* out[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        if (!inputs[c] || !outputs[c])
            return;
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    gain_.processSurround(in, out, frames);
    for (SmoothBiquad& s : sections_)
        s.processSurround(out, frames);
    for (float* channel : out)
        boundLevel(channel, frames);
}

const void* SurroundParametricEQ::getData(std::int32_t code, std::int32_t* size)
{
    return curveData(code, size);
}

} // namespace N4
} // namespace Zel
