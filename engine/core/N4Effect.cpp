#include "engine/core/N4Effect.h"

#include "engine/core/RelaxedAccess.h"

namespace Zel {
namespace N4 {

N4Effect::N4Effect(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : zqDSP(parent, streamInfo)
{
    N4Effect::prepare(streamInfo); // this class's own: the derived part is not built yet
}

N4Effect::~N4Effect() = default;

bool N4Effect::prepare(zqStreamInfo* info)
{
    if (info && info->getSampleRate() > 0.0f) {
        sampleRate = info->getSampleRate();
        inverseSampleRate = 1.0f / sampleRate;
        rampStep = inverseSampleRate * kRampBlock;
        const std::int32_t maxBlock = info->getMaxBlockSize();
        if (rampStep * static_cast<float>(maxBlock) > 1.0f)
            rampStep = 1.0f / static_cast<float>(maxBlock);
        tailLength = static_cast<std::int32_t>(sampleRate * kTailSeconds);
    }
    tailRemaining = 0;
    zqDSP::prepare(info);
    return true;
}

bool N4Effect::runTail(std::uint32_t* flags, std::int32_t frames)
{
    if (!flags)
        return true;
    if (*flags & zelPlugin::kProcessInputSilent) {
        if (tailRemaining <= 0) {
            *flags |= zelPlugin::kProcessOutputSilent;
            return false;
        }
        tailRemaining -= frames;
    } else {
        tailRemaining = relaxedLoad(tailLength); // an idle rebuild may set it meanwhile
    }
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent);
    return true;
}

} // namespace N4
} // namespace Zel
