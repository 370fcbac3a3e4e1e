#pragma once
// Solves a small dense linear system a x = b in place by Gaussian elimination with
// partial pivoting: a is n x n, row-major; b takes the solution. Allocates nothing, so
// the audio thread may use it on buffers of its own. Answers false (a and b then hold
// partial results) when a is singular.
#include <cmath>
#include <utility>

namespace Zel {
namespace N4 {

inline bool solveLinear(double* a, double* b, int n)
{
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c]))
                p = r;
        if (!(std::fabs(a[p * n + c]) >= 1e-300))
            return false;
        for (int q = 0; q < n; ++q)
            std::swap(a[p * n + q], a[c * n + q]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int q = c; q < n; ++q)
                a[r * n + q] -= f * a[c * n + q];
            b[r] -= f * b[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double sum = b[r];
        for (int q = r + 1; q < n; ++q)
            sum -= a[r * n + q] * b[q];
        b[r] = sum / a[r * n + r];
    }
    return true;
}

} // namespace N4
} // namespace Zel
