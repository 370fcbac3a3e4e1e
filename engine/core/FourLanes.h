#pragma once
// Four independent copies of one recursion side by side in the lanes of one vector
// register (four voices of an instrument, say). Every operation acts on each lane alone
// and gives it exactly what the same scalar operation gives, so a lane's result is
// bit-equal to running that copy by itself. Comparisons give a mask (all bits set where
// true); laneSelect picks per lane, the way a scalar `m ? a : b` would, and laneMin,
// laneMax and laneNegateWhere are its cheaper forms for those cases.
//
//   FourLanes s = {a0, a1, a2, a3};
//   s = s * hold + x * g;                              // four one-pole steps
//   s = laneMin(s, laneBroadcast(1.0f));              // std::min(s, 1.0f) in each lane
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

// laneMin(a, b) is the scalar `b < a ? b : a` (std::min) and laneMax(a, b) the scalar
// `a < b ? b : a` (std::max), lane by lane; a NaN a stays.
#if defined(__SSE__)
inline FourLanes laneMin(FourLanes a, FourLanes b) { return __builtin_ia32_minps(b, a); }
inline FourLanes laneMax(FourLanes a, FourLanes b) { return __builtin_ia32_maxps(b, a); }
#else
inline FourLanes laneMin(FourLanes a, FourLanes b) { return laneSelect(b < a, b, a); }
inline FourLanes laneMax(FourLanes a, FourLanes b) { return laneSelect(a < b, b, a); }
#endif

// -a where m is set, else a.
inline FourLanes laneNegateWhere(FourMasks m, FourLanes a)
{
    const FourMasks sign = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    return reinterpret_cast<FourLanes>(reinterpret_cast<FourMasks>(a) ^ (m & sign));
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
