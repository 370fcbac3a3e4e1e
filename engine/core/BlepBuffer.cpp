#include "engine/core/BlepBuffer.h"

#include "engine/core/KaiserWindow.h"
#include "engine/core/LinearSolve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zel {
namespace N4 {

namespace {

// One symmetric low-pass pulse sampled every 1/64 sample, centred between entries 511
// and 512: a Kaiser-windowed sinc whose zero crossings widen slightly away from the
// centre (cutoff near 0.9 of Nyquist), with a small negative floor; both end entries are
// 0. Every phase is scaled so that its 16 taps sum to 0.9751 (the integrators' leak
// balances the shortfall). A smooth correction, a sum of narrow bumps a quarter sample
// apart, is solved for at load so that the finished table holds its telling entries
// and zero crossings exactly.
constexpr double kSpacing = 1.1041596373581726;   // first zero crossing, samples
constexpr double kWarp2 = 0.00162919465515883;    // widening of later zero crossings
constexpr double kWarp4 = -6.672157791955035e-05;
constexpr double kKaiserAlpha = 4.203092933601624;
constexpr double kAmplitude = 0.7839398478248015;
constexpr double kFloor = 0.0010814929951477282;
constexpr double kPhaseSum = 0.9751;
constexpr double kPi = 3.14159265358979323846;

// The entries the finished table holds, and where the pulse crosses zero (samples from
// the centre, on both sides).
struct TellingEntry {
    int entry;
    double value;
};
constexpr TellingEntry kTelling[] = {{512, 0.9081}, {448, 0.0952}, {576, 0.0806},  {640, -0.0738}, {700, 0.0694},
                                     {768, -0.0423}, {832, 0.0264}, {896, -0.0157}, {960, -0.0063}};
constexpr double kZeroCrossings[] = {1.10, 2.21, 3.32, 4.45, 5.60};
constexpr int kConditions = 9 + 5;

// The correction's bumps: Gaussians of width 0.3 samples at 0, 0.25, ... 8 samples,
// mirrored about the centre.
constexpr int kBumps = 33;
constexpr double kBumpSpacing = 0.25;
constexpr double kBumpWidth = 0.3;

// The uncorrected pulse t samples from the centre.
double pulseAt(double t)
{
    t = std::fabs(t);
    const double half = 511.5 / 64.0;
    const double phi = t / kSpacing * (1.0 + kWarp2 * t * t + kWarp4 * t * t * t * t);
    const double sinc = phi == 0.0 ? 1.0 : std::sin(kPi * phi) / (kPi * phi);
    const double r = t / half;
    const double window = kaiserWindow(r, kKaiserAlpha);
    return kAmplitude * sinc * window - kFloor;
}

double bumpAt(int k, double t)
{
    auto g = [](double x) { return std::exp(-(x / kBumpWidth) * (x / kBumpWidth)); };
    const double mu = kBumpSpacing * k;
    return k == 0 ? g(t) : g(t - mu) + g(t + mu);
}

double offsetOf(int entry)
{
    return (entry - 511.5) / BlepBuffer::kPhases;
}

// The table for a set of bump weights: pulse plus correction, ends set to 0, every
// phase scaled to its sum.
class TableBuilder {
public:
    TableBuilder() : pulse_(BlepBuffer::kTableSize), bumps_(static_cast<std::size_t>(kBumps) * BlepBuffer::kTableSize)
    {
        for (int e = 0; e < BlepBuffer::kTableSize; ++e) {
            pulse_[e] = pulseAt(offsetOf(e));
            for (int k = 0; k < kBumps; ++k)
                bumps_[k * BlepBuffer::kTableSize + e] = bumpAt(k, offsetOf(e));
        }
    }

    void build(const double* weights, double* table) const
    {
        for (int e = 0; e < BlepBuffer::kTableSize; ++e) {
            double v = pulse_[e];
            for (int k = 0; k < kBumps; ++k)
                v += weights[k] * bumps_[k * BlepBuffer::kTableSize + e];
            table[e] = v;
        }
        table[0] = 0.0;
        table[BlepBuffer::kTableSize - 1] = 0.0;
        for (int d = 0; d < BlepBuffer::kPhases; ++d) {
            double sum = 0.0;
            for (int i = 0; i < BlepBuffer::kTaps; ++i)
                sum += table[BlepBuffer::kPhases * i + d];
            const double scale = kPhaseSum / sum;
            for (int i = 0; i < BlepBuffer::kTaps; ++i)
                table[BlepBuffer::kPhases * i + d] *= scale;
        }
    }

    // How far a weight set misses each condition.
    void misses(const double* weights, double* out) const
    {
        double table[BlepBuffer::kTableSize];
        build(weights, table);
        int m = 0;
        for (const TellingEntry& t : kTelling)
            out[m++] = table[t.entry] - t.value;
        for (double z : kZeroCrossings) {
            double v = pulseAt(z);
            for (int k = 0; k < kBumps; ++k)
                v += weights[k] * bumpAt(k, z);
            out[m++] = v;
        }
    }

    // Gauss-Newton steps of least size from no correction; a handful meets every
    // condition to rounding.
    void solve(double* weights) const
    {
        for (int k = 0; k < kBumps; ++k)
            weights[k] = 0.0;
        for (int step = 0; step < 8; ++step) {
            double miss[kConditions];
            misses(weights, miss);
            double worst = 0.0;
            for (double v : miss)
                worst = std::max(worst, std::fabs(v));
            if (worst < 1e-13)
                return;
            std::vector<double> jacobian(static_cast<std::size_t>(kConditions) * kBumps);
            for (int k = 0; k < kBumps; ++k) {
                double moved[kBumps];
                std::copy(weights, weights + kBumps, moved);
                moved[k] += 1e-6;
                double after[kConditions];
                misses(moved, after);
                for (int m = 0; m < kConditions; ++m)
                    jacobian[m * kBumps + k] = (after[m] - miss[m]) / 1e-6;
            }
            std::vector<double> normal(static_cast<std::size_t>(kConditions) * kConditions, 0.0);
            for (int i = 0; i < kConditions; ++i)
                for (int j = 0; j < kConditions; ++j)
                    for (int k = 0; k < kBumps; ++k)
                        normal[i * kConditions + j] += jacobian[i * kBumps + k] * jacobian[j * kBumps + k];
            std::vector<double> y(miss, miss + kConditions);
            if (!solveLinear(normal.data(), y.data(), kConditions))
                return;
            for (int k = 0; k < kBumps; ++k)
                for (int m = 0; m < kConditions; ++m)
                    weights[k] -= jacobian[m * kBumps + k] * y[m];
        }
    }

private:
    std::vector<double> pulse_;
    std::vector<double> bumps_;
};

float g_entries[BlepBuffer::kTableSize];

float entryAt(int index)
{
    return (index >= 0 && index < BlepBuffer::kTableSize) ? g_entries[index] : 0.0f;
}

bool buildTable()
{
    const TableBuilder builder;
    double weights[kBumps];
    builder.solve(weights);
    double table[BlepBuffer::kTableSize];
    builder.build(weights, table);
    for (int e = 0; e < BlepBuffer::kTableSize; ++e)
        g_entries[e] = static_cast<float>(table[e]);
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
