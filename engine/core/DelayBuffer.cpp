#include "engine/core/DelayBuffer.h"

#include "engine/core/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

namespace {
thread_local DelayBufferMeter* t_meter = nullptr;
} // namespace

DelayBufferMeter::DelayBufferMeter() : outer_(t_meter) { t_meter = this; }

DelayBufferMeter::~DelayBufferMeter() { t_meter = outer_; }

DelayBuffer::~DelayBuffer() { delete[] data; }

void DelayBuffer::resize(int a, int b)
{
    const int n = a + b;
    if (n > 0 && n != lengthA + lengthB) {
        const long long before = data ? static_cast<long long>(lengthA + lengthB) : 0;
        delete[] data;
        data = new float[static_cast<std::size_t>(n)];
        lengthA = a;
        lengthB = b;
        if (t_meter)
            t_meter->bytes_ += (static_cast<long long>(n) - before) * static_cast<long long>(sizeof(float));
    }
    if (n > 0 && data)
        std::memset(data, 0, sizeof(float) * static_cast<std::size_t>(lengthA + lengthB));
    state = 0;
}

namespace {

// The windowed sinc's rows for fractions j / kPhases, each normalised to unity gain at
// 0 Hz. Cut-off as a fraction of the sample rate: below half of it, every fraction is
// read through the same low-pass (0.2 dB down at 0.35, 2 dB at 0.4), so the response
// does not change from one fraction to the next (within -68 dB up to 0.4).
constexpr double kKaiserBeta = 6.0;
constexpr double kCutoff = 0.44;
constexpr int kTaps = RingSincRead::kTaps;
constexpr int kPhases = RingSincRead::kPhases;

struct SincTable {
    RingSincRead::Row rows[kPhases];
    SincTable()
    {
        float coefficients[kPhases + 1][kTaps];
        const double half = kTaps / 2;
        for (int j = 0; j <= kPhases; ++j) {
            const double fraction = static_cast<double>(j) / kPhases;
            double c[kTaps], sum = 0.0;
            for (int k = 0; k < kTaps; ++k) {
                // Tap k holds the sample at distance start + k; t is its distance from
                // the read point.
                const double t = static_cast<double>(k - RingSincRead::kLatency) - fraction;
                const double r = t / half;
                const double window = r * r < 1.0 ? kaiserWindow(r, kKaiserBeta) : 0.0;
                const double a = 2.0 * kCutoff * t;
                const double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(M_PI * a) / (M_PI * a);
                c[k] = sinc * window;
                sum += c[k];
            }
            for (int k = 0; k < kTaps; ++k)
                coefficients[j][k] = static_cast<float>(c[k] / sum);
        }
        for (int j = 0; j < kPhases; ++j)
            for (int k = 0; k < kTaps; ++k) {
                rows[j].taps[k] = coefficients[j][k];
                rows[j].toNext[k] = coefficients[j + 1][k] - coefficients[j][k];
            }
    }
};

const SincTable s_sincTable; // built at load, not on an audio thread

} // namespace

const RingSincRead::Row* const RingSincRead::rows = s_sincTable.rows;

void copyRingGuards(float* ring, int length, int guards)
{
    for (int g = 0; g < guards; ++g)
        ring[length + 1 + g] = ring[g];
}

} // namespace N4
} // namespace Zel
