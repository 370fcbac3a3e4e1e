#include "engine/core/DelayBuffer.h"

#include "engine/core/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

DelayBuffer::~DelayBuffer() { delete[] data; }

void DelayBuffer::resize(int a, int b)
{
    const int n = a + b;
    if (n > 0 && n != lengthA + lengthB) {
        delete[] data;
        data = new float[static_cast<std::size_t>(n)];
        lengthA = a;
        lengthB = b;
    }
    if (n > 0 && data)
        std::memset(data, 0, sizeof(float) * static_cast<std::size_t>(lengthA + lengthB));
    state = 0;
}

namespace {

// Polyphase rows of the windowed sinc for fractions j / kPhases, each normalised to
// unity gain at 0 Hz; a read blends the two rows around its fraction.
constexpr int kPhases = 128;
constexpr double kKaiserBeta = 6.0;
// Cut-off as a fraction of the sample rate: below half of it, every fraction is read
// through the same low-pass (0.2 dB down at 0.35, 2 dB at 0.4), so the response does
// not change from one fraction to the next (within -68 dB up to 0.4).
constexpr double kCutoff = 0.44;

struct SincTable {
    float rows[kPhases + 1][RingSincRead::kTaps];
    SincTable()
    {
        const double half = RingSincRead::kTaps / 2;
        for (int j = 0; j <= kPhases; ++j) {
            const double fraction = static_cast<double>(j) / kPhases;
            double coefficient[RingSincRead::kTaps], sum = 0.0;
            for (int k = 0; k < RingSincRead::kTaps; ++k) {
                // Tap k holds the sample at distance start + k; t is its distance from
                // the read point.
                const double t = static_cast<double>(k - RingSincRead::kLatency) - fraction;
                const double r = t / half;
                const double window = r * r < 1.0 ? kaiserWindow(r, kKaiserBeta) : 0.0;
                const double a = 2.0 * kCutoff * t;
                const double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(M_PI * a) / (M_PI * a);
                coefficient[k] = sinc * window;
                sum += coefficient[k];
            }
            for (int k = 0; k < RingSincRead::kTaps; ++k)
                rows[j][k] = static_cast<float>(coefficient[k] / sum);
        }
    }
};

const SincTable& sincTable()
{
    static const SincTable table;
    return table;
}

[[maybe_unused]] const SincTable& s_sincTableAtLoad = sincTable(); // built at load, not on an audio thread

} // namespace

void RingSincRead::place(double position, int writeIndex, int length)
{
    const double q = std::max(position, 0.0) + kLatency;
    const int whole = static_cast<int>(q);
    const float phase = static_cast<float>((q - whole) * kPhases);
    int row = static_cast<int>(phase);
    if (row >= kPhases)
        row = kPhases - 1;
    const float blend = phase - static_cast<float>(row);
    const SincTable& table = sincTable();
    const float* a = table.rows[row];
    const float* b = table.rows[row + 1];
    for (int k = 0; k < kTaps; ++k)
        taps[k] = a[k] + (b[k] - a[k]) * blend;
    start = writeIndex + whole - kLatency;
    if (start > length)
        start -= length + 1;
}

void copyRingGuards(float* ring, int length, int guards)
{
    for (int g = 0; g < guards; ++g)
        ring[length + 1 + g] = ring[g];
}

} // namespace N4
} // namespace Zel
