#pragma once
// Two channels side by side in the lanes of one vector register (left, right, two spare),
// for recursions that run alike on both channels: each operation serves both at once
// and gives each lane exactly what the same scalar operation gives.
//
//   StereoLanes x = {left[i], right[i], 0.0f, 0.0f};
//   state += coefficient * (x - state);
//   left[i] = state[0];

#include "engine/core/FourLanes.h"

namespace Zel {
namespace N4 {

typedef FourLanes StereoLanes;

} // namespace N4
} // namespace Zel
