#include "engine/content/PeriodCorrelator.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

void PeriodCorrelator::setup(int windowLength, int maximumLag)
{
    n_ = std::max(1, windowLength);
    work_.assign(static_cast<std::size_t>(n_), 0.0f);
    window_.resize(static_cast<std::size_t>(n_));
    for (int i = 0; i < n_; ++i)
        window_[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 1) / (n_ + 1)));
    correlation_.assign(static_cast<std::size_t>(std::max(0, maximumLag) + 1), 0.0f);
}

float PeriodCorrelator::analyze(const float* signal, int lagCount, float* clarity)
{
    const int L = std::min(lagCount, static_cast<int>(correlation_.size()));
    double energy = 0.0;
    for (int j = 0; j < n_; ++j) {
        work_[static_cast<std::size_t>(j)] = window_[static_cast<std::size_t>(j)] * signal[j];
        energy += static_cast<double>(work_[static_cast<std::size_t>(j)]) * signal[j];
    }
    const double normaliser = energy > 0.0 ? 1.0 / energy : 0.0;
    float* c = correlation_.data();
    for (int i = 3; i < L; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n_; ++j)
            sum += static_cast<double>(work_[static_cast<std::size_t>(j)]) * signal[i + j];
        c[i] = static_cast<float>(normaliser * sum);
    }
    bool armed = false, found = false;
    double bestHeight = 0.0, bestLag = 0.0;
    for (int i = 4; i < L; ++i) {
        if (!armed) {
            if (c[i] < 0.0f)
                armed = true;
            continue;
        }
        const double a = c[i - 2], m = c[i - 1], b = c[i];
        if (m > b && m > a && m > 0.7 * bestHeight) {
            const double f = 1.0 / (2.0 * m - b - a);
            const double height = std::min(m + 0.125 * (b - a) * (b - a) * f, 1.0);
            const double lag = (i - 1) + 0.5 * (b - a) * f;
            const double g = found ? 1.0 - 0.15 * std::log(lag / bestLag) : 1.0;
            if (g * height > bestHeight) {
                bestHeight = height;
                bestLag = lag;
                found = true;
            }
        }
    }
    if (clarity)
        *clarity = found ? static_cast<float>(bestHeight) : 0.0f;
    return found ? static_cast<float>(bestLag) : static_cast<float>(lagCount);
}

} // namespace N4
} // namespace Zel
