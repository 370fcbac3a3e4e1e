#include "engine/core/LatticeFilter.h"

#include "platform/crt_rand.h"

#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

LatticeFilter::~LatticeFilter() { delete[] state; }

void LatticeFilter::setup(const float* coefficients, int newOrder, const float* newGain, int newRows)
{
    rows = newRows;
    gain = newGain;
    reflection = coefficients;
    if (newOrder == order && newRows == allocatedRows && state)
        return;
    order = newOrder;
    allocatedRows = newRows;
    delete[] state;
    state = nullptr;
    spareA = spareB = nullptr;
    currentRow = 0;
    if (newOrder < 0 || newRows <= 0)
        return;
    const std::size_t width = static_cast<std::size_t>(newOrder) + 1;
    state = new float[(static_cast<std::size_t>(newRows) + 2) * width];
    spareA = state + static_cast<std::size_t>(newRows) * width;
    spareB = spareA + width;
    std::memset(state, 0, sizeof(float) * static_cast<std::size_t>(newRows) * width);
}

float LatticeFilter::processSample(float x)
{
    if (!state || !gain)
        return 0.0f;
    if (++currentRow >= rows)
        currentRow = 0;
    float* s = state + static_cast<std::size_t>(currentRow) * (static_cast<std::size_t>(order) + 1);
    float f = x * *gain;
    for (int i = order - 1; i >= 0; --i) {
        f -= reflection[i] * s[i];
        s[i + 1] = reflection[i] * f + s[i];
    }
    s[0] = f;
    return f;
}

void LatticeFilter::processBlock(float* samples)
{
    if (!state || !gain)
        return;
    const float g = *gain;
    for (int n = 0; n < kBlockSize; ++n) {
        if (rows > 1 && ++currentRow >= rows)
            currentRow = 0;
        float* s = state + static_cast<std::size_t>(currentRow) * (static_cast<std::size_t>(order) + 1);
        float f = samples[n] * g;
        for (int i = order - 1; i >= 0; --i) {
            f -= reflection[i] * s[i];
            s[i + 1] = reflection[i] * f + s[i];
        }
        s[0] = f;
        samples[n] = f;
    }
}

float computeReflectionCoefficients(float* k, const float* r)
{
    double a[kLpcOrder] = {};
    double next[kLpcOrder] = {};
    double e = 1.001 * static_cast<double>(r[0]);
    for (int i = 0; i < kLpcOrder; ++i) {
        double acc = -static_cast<double>(r[i + 1]);
        for (int j = 0; j < i; ++j)
            acc -= a[j] * static_cast<double>(r[i - j]);
        if (std::fabs(e) < 1e-20) {
            k[i] = static_cast<float>(acc);
            return 0.0f;
        }
        const double ki = acc / e;
        k[i] = static_cast<float>(ki);
        for (int j = 0; j < i; ++j)
            next[j] = a[j] + ki * a[i - 1 - j];
        for (int j = 0; j < i; ++j)
            a[j] = next[j];
        a[i] = ki;
        e *= 1.0 - ki * ki;
    }
    return e >= 1e-20 ? static_cast<float>(std::sqrt(e)) : 0.0f;
}

float gaussianRandom()
{
    float u, v, s;
    do {
        u = static_cast<float>(plat::rand()) / 32767.0f * 2.0f - 1.0f;
        v = static_cast<float>(plat::rand()) / 32767.0f * 2.0f - 1.0f;
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f);
    const float g = std::fabs(u * std::sqrt(-2.0f * std::log(s) / s) * 0.6f);
    if (g <= 1.0f)
        return g;
    return static_cast<float>(plat::rand()) / 32767.0f;
}

} // namespace N4
} // namespace Zel
