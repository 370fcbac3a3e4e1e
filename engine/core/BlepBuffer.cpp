#include "engine/core/BlepBuffer.h"

#include <cmath>

namespace Zel {
namespace N4 {

namespace {

// One symmetric low-pass pulse sampled every 1/64 sample, centred between entries 511
// and 512: a Kaiser-windowed sinc whose zero crossings widen slightly away from the
// centre (first at 1.10 samples, cutoff near 0.9 of Nyquist), with a small negative
// floor; both end entries are 0. Every phase is scaled so that its 16 taps sum to 0.9751
// (the integrators' leak balances the shortfall).
constexpr double kSpacing = 1.1041596373581726;   // first zero crossing, samples
constexpr double kWarp2 = 0.00162919465515883;    // widening of later zero crossings
constexpr double kWarp4 = -6.672157791955035e-05;
constexpr double kKaiserAlpha = 4.203092933601624;
constexpr double kAmplitude = 0.7839398478248015;
constexpr double kFloor = 0.0010814929951477282;
constexpr double kPhaseSum = 0.9751;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

float g_entries[BlepBuffer::kTableSize];

float entryAt(int index)
{
    return (index >= 0 && index < BlepBuffer::kTableSize) ? g_entries[index] : 0.0f;
}

bool buildTable()
{
    const double pi = 3.14159265358979323846;
    const double half = 511.5 / 64.0;
    static double raw[BlepBuffer::kTableSize];
    for (int e = 0; e < BlepBuffer::kTableSize; ++e) {
        const double t = std::fabs(e - 511.5) / 64.0;
        const double phi = t / kSpacing * (1.0 + kWarp2 * t * t + kWarp4 * t * t * t * t);
        const double sinc = phi == 0.0 ? 1.0 : std::sin(pi * phi) / (pi * phi);
        const double r = t / half;
        const double window =
            besselI0(kKaiserAlpha * std::sqrt(r < 1.0 ? 1.0 - r * r : 0.0)) / besselI0(kKaiserAlpha);
        raw[e] = kAmplitude * sinc * window - kFloor;
    }
    raw[0] = 0.0;
    raw[BlepBuffer::kTableSize - 1] = 0.0;
    for (int d = 0; d < BlepBuffer::kPhases; ++d) {
        double sum = 0.0;
        for (int i = 0; i < BlepBuffer::kTaps; ++i)
            sum += raw[BlepBuffer::kPhases * i + d];
        const double scale = kPhaseSum / sum;
        for (int i = 0; i < BlepBuffer::kTaps; ++i)
            g_entries[BlepBuffer::kPhases * i + d] = static_cast<float>(raw[BlepBuffer::kPhases * i + d] * scale);
    }
    for (int d = -1; d <= BlepBuffer::kPhases; ++d)
        for (int i = 0; i < BlepBuffer::kTaps; ++i)
            BlepBuffer::phaseRows[d + 1][i] = entryAt(BlepBuffer::kPhases * i + d);
    return true;
}

bool ensureTable()
{
    static const bool built = buildTable();
    return built;
}

// Built at load so that the audio thread never does the work.
[[maybe_unused]] const bool g_builtAtLoad = ensureTable();

} // namespace

float BlepBuffer::phaseRows[BlepBuffer::kPhases + 2][BlepBuffer::kTaps];

float BlepBuffer::tableEntry(int index)
{
    ensureTable();
    return entryAt(index);
}

void BlepBuffer::clear()
{
    readIndex = 0;
    for (float& s : slots)
        s = 0.0f;
}

} // namespace N4
} // namespace Zel
