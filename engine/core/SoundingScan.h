#pragma once
// The effects' check of a block they wrote with silent input: any sample of either
// channel above 1e-6 in magnitude means the output still sounds, and the effect sets
// its tail counter back to the full tail length.
//
//   if ((*flags & zelPlugin::kProcessInputSilent) && stillSounding(outL, outR, frames))
//       tailRemaining = tailLength;
#include <cmath>

namespace Zel {
namespace N4 {

inline bool stillSounding(const float* left, const float* right, int frames)
{
    for (int i = 0; i < frames; ++i)
        if (std::fabs(left[i]) > 1e-6f || std::fabs(right[i]) > 1e-6f)
            return true;
    return false;
}

} // namespace N4
} // namespace Zel
