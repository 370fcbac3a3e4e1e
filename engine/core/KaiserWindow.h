#pragma once
// The Kaiser window of the windowed-sinc tables, through the modified Bessel function
// of the first kind and order 0 (its power series).
#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

inline double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The window at r (-1..1 across its span; beyond that its edge value) for shape beta.
inline double kaiserWindow(double r, double beta)
{
    return besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
}

} // namespace N4
} // namespace Zel
