#pragma once
// Four independent copies of one recursion side by side in the lanes of one vector
// register (four voices of an instrument, say). Every operation acts on each lane alone
// and gives it exactly what the same scalar operation gives, so a lane's result is
// bit-equal to running that copy by itself. Comparisons give a mask (all bits set where
// true); laneSelect picks per lane, the way a scalar `m ? a : b` would.
//
//   FourLanes s = {a0, a1, a2, a3};
//   s = s * hold + x * g;                              // four one-pole steps
//   s = laneSelect(s > 1.0f, FourLanes{} + 1.0f, s);   // clamp above at 1
#include <cstdint>
#include <cstring>

namespace Zel {
namespace N4 {

typedef float FourLanes __attribute__((vector_size(16)));
typedef std::int32_t FourMasks __attribute__((vector_size(16)));

inline FourLanes laneSelect(FourMasks m, FourLanes a, FourLanes b)
{
    return reinterpret_cast<FourLanes>((m & reinterpret_cast<FourMasks>(a)) | (~m & reinterpret_cast<FourMasks>(b)));
}

inline FourLanes laneBroadcast(float x) { return FourLanes{x, x, x, x}; }

// Four consecutive floats in and out (any alignment).
inline FourLanes laneLoad(const float* p)
{
    FourLanes x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline void laneStore(float* p, FourLanes x) { std::memcpy(p, &x, sizeof x); }

} // namespace N4
} // namespace Zel
