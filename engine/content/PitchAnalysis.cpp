#include "engine/content/PitchAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/content/PeriodCorrelator.h"
#include "engine/core/AllpassCrossover.h"

namespace Zel {
namespace N4 {

PitchAnalysis::PitchAnalysis(Entry* c, std::int32_t last, Metadata* n) : Metadata(kTag, n), curve(c), lastIndex(last)
{
}

namespace {

// The jump mark between two entries: the earlier one's clarity is negated.
void markJump(PitchAnalysis::Entry* e, int k, float period)
{
    if (k >= 1 && (period > 1.25f * e[k - 1].period || period < 0.8f * e[k - 1].period))
        e[k - 1].clarity = -e[k - 1].clarity;
}

// Above 15 kHz: the signal decimated by rate / 7200, a long and a short correlator.
int analyseDecimated(const float* mono, std::int32_t frames, double rate, PitchAnalysis::Entry* e, int count)
{
    const int D = std::max(1, static_cast<int>(rate * 0.00013888889));
    AllpassCrossover crossover;
    crossover.init();
    crossover.setFrequency(1.0 / D);
    std::vector<float> decimated;
    decimated.reserve(static_cast<std::size_t>(frames / D + 1));
    for (std::int32_t i = 0; i < frames; ++i) {
        const float y = crossover.processLowpass(mono[i]);
        if (i % D == 0)
            decimated.push_back(y);
    }
    const int M = static_cast<int>(decimated.size());
    PeriodCorrelator longOne, shortOne;
    longOne.setup(270, 240);
    shortOne.setup(85, 75);
    bool useLong = true;
    int computed = 0;
    for (int k = 0; k <= frames / PitchAnalysis::kFramesPerEntry && k < count; ++k) {
        const int p = k * PitchAnalysis::kFramesPerEntry / D;
        float period = 0.0f, clarity = 0.0f;
        if (k % 8 == 0 || useLong) {
            if (p + 510 >= M)
                break;
            period = D * longOne.analyze(decimated.data() + p, 240, &clarity);
            if (k % 8 == 0)
                useLong = period > 37.5f * D;
        }
        if (!useLong) {
            if (p + 160 >= M)
                break;
            period = D * shortOne.analyze(decimated.data() + p, 75, &clarity);
        }
        if (clarity < 0.01f) {
            period = k > 0 ? e[k - 1].period : 3.0f;
            clarity = 0.0f;
        }
        markJump(e, k, period);
        if (k >= 2) {
            const float P0 = e[k - 2].period, P1 = e[k - 1].period, P2 = period;
            if (((P1 < 0.55f * P0 && P1 < 0.55f * P2) || (P1 > 1.82f * P0 && P1 > 1.82f * P2)) &&
                std::fabs(e[k - 1].clarity) > 0.25f)
                e[k - 1].period = P0;
        }
        e[k] = {period, clarity};
        computed = k + 1;
    }
    if (computed == 0) {
        e[0] = {75.0f * D, 0.0f};
        computed = 1;
    }
    return computed;
}

// At 15 kHz and below: direct correlation over 512-sample frames every 256 frames.
int analyseDirect(const float* mono, std::int32_t frames, double rate, PitchAnalysis::Entry* e, int count)
{
    const int minLag = static_cast<int>(rate * 0.0009090909);
    const int maxLag = static_cast<int>(rate * 0.014285714);
    if (maxLag + 512 >= frames) {
        e[0] = {static_cast<float>(maxLag), 0.0f};
        return 1;
    }
    double v[512], work[512];
    for (int k = 0; k < 512; ++k)
        v[k] = 1.0 - std::cos((k + 1) * 0.012224096);
    std::vector<double> r(static_cast<std::size_t>(maxLag + 1), 0.0);
    int computed = 0;
    for (int l = 0; l < count; ++l) {
        const float* frame = mono + static_cast<std::size_t>(l) * 256;
        double E = 0.0;
        for (int k = 0; k < 512; ++k) {
            work[k] = v[k] * frame[k];
            E += work[k] * frame[k];
        }
        for (int i = std::max(minLag, 0); i < maxLag; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 512; ++k)
                sum += work[k] * frame[k + i];
            r[static_cast<std::size_t>(i)] = sum;
        }
        r[static_cast<std::size_t>(maxLag)] = 0.0;
        bool armed = false;
        int best = -1;
        double bestValue = 0.0;
        for (int i = std::max(minLag, 1); i < maxLag; ++i) {
            if (!armed) {
                armed = r[static_cast<std::size_t>(i)] < 0.0;
                continue;
            }
            const double value = r[static_cast<std::size_t>(i)] / (i + 2000);
            if (best < 0 || value > bestValue) {
                best = i;
                bestValue = value;
            }
        }
        float period, clarity;
        if (best >= 0) {
            const double a = r[static_cast<std::size_t>(best - 1)], m = r[static_cast<std::size_t>(best)],
                         b = r[static_cast<std::size_t>(best + 1)];
            const double curve = a - 2.0 * m + b;
            period = static_cast<float>(best + (curve != 0.0 ? 0.5 * (a - b) / curve : 0.0));
            clarity = E != 0.0 ? static_cast<float>(m / E) : 0.0f;
            markJump(e, l, period);
            if (l >= 2) {
                const float P0 = e[l - 2].period, P1 = e[l - 1].period, P2 = period;
                if ((P1 < 0.55f * P0 && P1 < 0.55f * P2) || (P1 > 0.95f * P0 && P1 > 0.95f * P2))
                    e[l - 1].period = 0.5f * (P0 + P2);
            }
        } else {
            period = l > 0 ? e[l - 1].period : static_cast<float>(minLag);
            clarity = 0.0f;
        }
        e[l] = {period, clarity};
        computed = l + 1;
        if (!(maxLag + 256 * (l + 1) + 512 < frames))
            break;
    }
    return computed;
}

} // namespace

PitchAnalysis::PitchAnalysis(const float* mono, std::int32_t frames, double rate, Metadata* n)
    : Metadata(kTag, n)
{
    frames = std::max(0, frames);
    const int count = entriesFor(frames);
    curve = new Entry[static_cast<std::size_t>(count)]();
    lastIndex = count - 1;
    int computed = 1;
    if (!mono || frames == 0)
        curve[0] = {3.0f, 0.0f};
    else if (rate > 15000.0)
        computed = analyseDecimated(mono, frames, rate, curve, count);
    else
        computed = analyseDirect(mono, frames, rate, curve, count);
    for (int k = computed; k < count; ++k)
        curve[k] = curve[computed - 1];
}

float PitchAnalysis::pitchAt(double x) const
{
    const double position = x / kFramesPerEntry;
    const int i = static_cast<int>(position);
    if (i < 0 || i > lastIndex - 1 || !(position >= 0.0))
        return curve[0].period;
    if (curve[i].clarity < 0.0f)
        return curve[i].period;
    const double f = position - i;
    return static_cast<float>(curve[i].period + (curve[i + 1].period - curve[i].period) * f);
}

PitchAnalysis::~PitchAnalysis()
{
    delete[] curve;
}

const void* PitchAnalysis::serialize(std::int32_t* tagOut, std::int32_t* sizeOut)
{
    if (tagOut)
        *tagOut = tag;
    if (sizeOut)
        *sizeOut = static_cast<std::int32_t>(sizeof(Entry)) * (lastIndex + 1);
    return curve;
}

} // namespace N4
} // namespace Zel
