#pragma once
// Flushes denormal floats to zero for the lifetime of the guard (FTZ and DAZ on x86),
// restoring the caller's mode afterwards. Every audio entry point holds one.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace plat {

class ScopedNoDenormals {
public:
    ScopedNoDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u); // FTZ (bit 15) | DAZ (bit 6)
#endif
    }
    ~ScopedNoDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(saved_);
#endif
    }
    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

private:
    unsigned int saved_ = 0;
};

} // namespace plat
