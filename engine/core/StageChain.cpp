#include "engine/core/StageChain.h"

#include <algorithm>

namespace Zel {
namespace N4 {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kOffset = 1e-8f;
} // namespace

StageChain::StageChain()
{
    for (Stage& s : stages)
        init(s);
    reset(*this);
}

void StageChain::init(Stage& stage)
{
    stage.zero = 0.0f;
    stage.input = &stage.zero;
    stage.output = &stage.zero;
    stage.previous = stage.low = stage.band = stage.out = stage.smooth = 0.0f;
}

void StageChain::reset(StageChain& chain)
{
    chain.type = 1;
    chain.spareOffset = kOffset;
    chain.inputOffset = kOffset;
    for (Stage& s : chain.stages)
        init(s);
}

float StageChain::tune(StageChain& chain, float x)
{
    // f: about 2 sin(w / 2), kept usable up to and beyond the Nyquist frequency.
    const float w = x * kPi;
    float f = w >= 2.5f ? w - 0.65f : w - 0.0416f * w * w * w;

    // High tunings lower the damping (less for the low-pass types 0 and 1) and cap f so
    // that the recursion stays stable.
    float c = 1.5f;
    if (f > 0.75f) {
        const float b = std::min(f - 0.75f, 1.0f);
        const bool lowPassType = static_cast<std::uint32_t>(chain.type) <= 1u;
        c = ((lowPassType ? 0.72f : 0.25f) - 1.5f) * b + 1.5f;
        if (f > 1.95f - 0.8f * c)
            f = 1.95f - 0.8f * c;
    }
    chain.f = f;
    chain.damping = c;
    float f2 = f;
    if (chain.type <= 2 && c > 1.0f)
        f2 = (chain.type == 0 ? 2.1f - 1.1f * c : 1.5f - 0.5f * c) * f;
    chain.f2 = f2;
    chain.fm = std::min(f, 1.0f);
    return chain.fm;
}

} // namespace N4
} // namespace Zel
