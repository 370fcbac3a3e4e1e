#pragma once
// A key or velocity zone: notes inside [low, high] pass, with optional linear fades
// at both edges.
#include <cstdint>

namespace Zel {
namespace N4 {

struct N4Zone {
    std::int32_t low = 0;
    std::int32_t high = 127;
    float fadeInStep = 1.0f;  // 1 / (fade width + 1)
    float fadeOutStep = 1.0f;

    // Gain 0..1 of x in this zone.
    float value(int x) const noexcept
    {
        if (x < low || x > high)
            return 0.0f;
        const float rin = static_cast<float>(x - low + 1) * fadeInStep;
        if (rin < 1.0f)
            return rin;
        const float rout = static_cast<float>(high - x + 1) * fadeOutStep;
        if (rout < 1.0f)
            return rout;
        return 1.0f;
    }
};

static_assert(sizeof(N4Zone) == 16, "zone record is {i32, i32, f32, f32}");

} // namespace N4
} // namespace Zel
