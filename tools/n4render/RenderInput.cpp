/*
 * Reaches the stream manager through the parent patch on every block and copies host input
 * channels 0 and 1 to the outputs, writing zeros when the patch, the manager or a channel is
 * missing.
 */
#include "tools/n4render/RenderInput.h"

#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"

namespace n4render {

RenderInput::RenderInput(zqDSP* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo), patch_(parent) {}

zqDSP* RenderInput::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new RenderInput(parent, streamInfo);
}

void RenderInput::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    if (frames <= 0 || !outputs || !flags)
        return;
    auto* patch = dynamic_cast<Zel::N4::N4Patch*>(patch_);
    Zel::N4::N4StreamManager* streams = patch ? patch->getStreamManager() : nullptr;
    float** host = streams ? streams->hostInputs : nullptr;
    const int channels = streams ? streams->inputChannelCount : 0;
    bool sounding = false;
    for (int c = 0; c < 2; ++c) {
        float* out = outputs[c] ? outputs[c] + offset : nullptr;
        // With a mono input, channels is 1, so output 1 gets zeros instead of a copy of channel 0.
        const float* in = host && c < channels && host[c] ? host[c] + offset : nullptr;
        if (!out)
            continue;
        for (std::int32_t i = 0; i < frames; ++i) {
            out[i] = in ? in[i] : 0.0f;
            sounding = sounding || out[i] != 0.0f;
        }
    }
    *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
    // The silence flags are only ever cleared here, so an all-zero block keeps whatever the caller
    // had set.
    if (sounding)
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent);
}

} // namespace n4render
