#include "engine/core/BellFilter.h"

#include <cmath>

namespace Zel {
namespace N4 {

void BellFilter::set(float frequency, float gain, float sampleRate, bool reset)
{
    // Kept below the Nyquist frequency, where the design stays stable.
    const double f = std::fmin(static_cast<double>(frequency), 0.49 * static_cast<double>(sampleRate));
    const double w = 2.0 * 3.14159265358979323846 * f / static_cast<double>(sampleRate);
    const double alpha = 0.625 * std::sin(w); // Q 0.8
    const double A = std::sqrt(std::fmax(static_cast<double>(gain), 0.0));
    const double n = A > 0.0 ? 1.0 / (1.0 + alpha / A) : 0.0;
    b0 = static_cast<float>((1.0 + alpha * A) * n);
    b1 = a1 = static_cast<float>(-2.0 * std::cos(w) * n);
    b2 = static_cast<float>((1.0 - alpha * A) * n);
    a2 = static_cast<float>((1.0 - alpha / A) * n);
    if (A <= 0.0)
        a2 = 0.0f;
    if (reset)
        u1 = u2 = 0.0f;
}

} // namespace N4
} // namespace Zel
