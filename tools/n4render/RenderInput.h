#pragma once
// RenderInput: the renderer's own input part. Placed first in a patch, it copies the
// engine's first two host input channels (the audio given with --input, or the
// InputAudio of PatchRenderer::render) into the patch, so that the effects after it
// process that audio. A block whose input is all zero stays flagged silent, so effects
// run their silence tails as they would behind a silent source.
//
//   <N4Patch><N4Part Type="RenderInput"/><N4Part Type="Compressor"/></N4Patch>
//
// Registered by n4render::registerModules under the type name "RenderInput", kind 4; it
// belongs to the renderer only (the product never builds it).
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace n4render {

class RenderInput : public Zel::N4::N4Effect {
public:
    static constexpr const char* kTypeName = "RenderInput";

    RenderInput(zqDSP* parent, zqStreamInfo* streamInfo);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

private:
    zqDSP* patch_;
};

} // namespace n4render
