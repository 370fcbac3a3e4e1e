#include "engine/modules/time/reverbs/SpringTables.h"

#include <cmath>

namespace Zel {
namespace N4 {

namespace {

// The measured opening of the response at 14.7 kHz, up to its extreme at index 16.
constexpr int kShortHead = 17;
const float kShortOpening[kShortHead] = {-0.0527f, -0.0997f, -0.1118f, -0.0560f, 0.0633f, 0.2134f,
                                         0.3519f,  0.4476f,  0.4878f,  0.4716f,  0.4009f, 0.2660f,
                                         0.0450f,  -0.2589f, -0.5886f, -0.8488f, -0.9504f};
// The opening at 16 kHz up to index 7; its extreme, -0.9452, lies at index 18.
constexpr int kLongGiven = 8;
const float kLongOpening[kLongGiven] = {-0.0375f, -0.0835f, -0.1133f, -0.0957f,
                                        -0.0178f, 0.1056f,  0.2444f,  0.3669f};
constexpr int kLongExtreme = 18;
constexpr float kLongExtremeValue = -0.9452f;

// The ringing after the extreme: a cosine starting at the extreme's value, decaying
// with the time constant tau (samples) and completing `cycles` cycles per sample.
// At 14.7 kHz tau = 25.7 samples keeps 97 % of the energy in the first quarter and
// brings the last entries below 0.004; 0.2335 cycles per sample give about 108 sign
// changes over the table.
constexpr double kShortTau = 25.7;
constexpr double kShortCycles = 0.2335;
constexpr double kRateRatio = 16000.0 / 14700.0;

double ringing(double extreme, double k, double tau, double cycles)
{
    const double pi = 3.14159265358979323846;
    return extreme * std::exp(-k / tau) * std::cos(2.0 * pi * cycles * k);
}

struct Tables {
    float shortTable[kSpringShortTable];
    float longTable[kSpringLongTable];

    Tables()
    {
        for (int k = 0; k < kSpringShortTable; ++k)
            shortTable[k] = k < kShortHead
                                ? kShortOpening[k]
                                : static_cast<float>(ringing(kShortOpening[kShortHead - 1], k - (kShortHead - 1),
                                                             kShortTau, kShortCycles));
        // The 16 kHz table: its given opening, then the 14.7 kHz main lobe stretched in
        // time so that its extreme lands on index 18 (linear interpolation between
        // entries, scaled to the stated extreme), then the same ringing at the higher
        // rate (time constant and period stretched by 16000 / 14700).
        const double lobeScale = kLongExtremeValue / kShortOpening[kShortHead - 1];
        for (int k = 0; k < kSpringLongTable; ++k) {
            if (k < kLongGiven) {
                longTable[k] = kLongOpening[k];
            } else if (k <= kLongExtreme) {
                // Maps index 7 to 7 and 18 to 16 of the short table.
                const double p = 7.0 + (k - 7.0) * (16.0 - 7.0) / (kLongExtreme - 7.0);
                const int i = static_cast<int>(p);
                const double f = p - i;
                const double v = i + 1 < kShortHead ? shortTable[i] + f * (shortTable[i + 1] - shortTable[i])
                                                    : shortTable[i];
                longTable[k] = static_cast<float>(k == kLongExtreme ? kLongExtremeValue : v * lobeScale);
            } else {
                longTable[k] = static_cast<float>(ringing(kLongExtremeValue, k - kLongExtreme,
                                                          kShortTau * kRateRatio, kShortCycles / kRateRatio));
            }
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

} // namespace

const float* springShortTable()
{
    return tables().shortTable;
}

const float* springLongTable()
{
    return tables().longTable;
}

} // namespace N4
} // namespace Zel
