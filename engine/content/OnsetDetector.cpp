#include "engine/content/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel {
namespace N4 {

namespace {
const double kCorners[OnsetDetector::kStages] = {8000, 4000, 2000, 1000, 500, 250, 125};
const int kDelays[OnsetDetector::kStages] = {2, 4, 7, 15, 30, 62, 125};
const double kShortSeconds[OnsetDetector::kBands] = {0.012,     0.012,     0.012,     0.01186395,
                                                     0.01165987, 0.01118368, 0.0102313, 0.0102313};
const double kWeights[OnsetDetector::kBands] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};
constexpr double kFloor = 1e-7;

// Detection values mapped piecewise linearly onto 0..0.9999.
float strengthOfValue(double v)
{
    if (v < 100.0)
        return static_cast<float>(0.001 * v);
    if (v < 1000.0)
        return static_cast<float>(0.1 + (v - 100.0) * 1.1111111e-4);
    if (v < 10000.0)
        return static_cast<float>(0.2 + (v - 1000.0) * 2.2222222e-5);
    if (v < 100000.0)
        return static_cast<float>(0.4 + (v - 10000.0) * 4.4444444e-6);
    if (v < 1000000.0)
        return static_cast<float>(0.8 + (v - 100000.0) * 2.2222222e-7);
    return 0.9999f;
}
} // namespace

void OnsetDetector::init(double sampleRate)
{
    rate_ = sampleRate > 0.0 ? std::min(sampleRate, 192000.0) : 44100.0;
    for (int k = 0; k < kStages; ++k) {
        const double K = 2.0 * std::tan(3.1415 * kCorners[k] / rate_);
        const double D = K * K + 2.0 * K + 4.0;
        b0_[k] = 0.25 * (K * K + 2.0 * K + 2.0) / D;
        b1_[k] = 0.25 * (2.0 * K * K - 4.0) / D;
        b2_[k] = 0.25 * (K * K - 2.0 * K + 2.0) / D;
        a1_[k] = 0.5 * (2.0 * K * K - 8.0) / D;
        a2_[k] = 0.5 * (K * K - 2.0 * K + 4.0) / D;
        g_[k] = 2.0 / (K + 2.0);
        h_[k] = 0.5 * (K - 2.0) / (K + 2.0);
        const int d = static_cast<int>(std::floor(kDelays[k] * rate_ / 44100.0)) - 1;
        delayLength_[k] = std::max(0, std::min(d, kDelayCapacity - 1));
    }
    longLength_ = std::max(1, std::min(static_cast<int>(rate_ * 0.03), kLongCapacity));
    for (int k = 0; k < kBands; ++k) {
        shortLength_[k] = std::max(1, std::min(static_cast<int>(rate_ * kShortSeconds[k]), kShortCapacity));
        offset_[k] = static_cast<double>(shortLength_[k]) / longLength_;
    }
    holdTime_ = static_cast<std::int32_t>(rate_ * 0.025);
    minGap_ = static_cast<std::int32_t>(rate_ * 0.05);
    startClamp_ = static_cast<std::int32_t>(rate_ * 0.015);
    dampingSpan_ = std::max(1, static_cast<std::int32_t>(rate_ * 0.1));
    reset();
}

void OnsetDetector::reset()
{
    for (int k = 0; k < kStages; ++k) {
        std::memset(delay_[k], 0, sizeof(delay_[k]));
        delayWrite_[k] = 0;
        x1_[k] = x2_[k] = y1_[k] = y2_[k] = fy1_[k] = fz1_[k] = 0.0;
    }
    for (int k = 0; k < kBands; ++k) {
        std::fill(long_[k], long_[k] + kLongCapacity, kFloor);
        std::fill(short_[k], short_[k] + kShortCapacity, kFloor);
        shortWrite_[k] = 0;
        shortSum_[k] = shortLength_[k] * kFloor;
        longSum_[k] = longLength_ * kFloor;
    }
    longWrite_ = 0;
    detection_ = 0.0;
    state_ = 0;
    candidate_ = Peak();
    held_ = Peak();
    lastReported_ = static_cast<std::int32_t>(rate_ * -0.05);
    counter_ = 0;
    onsetCount_ = 0;
    candidateCount_ = 0;
}

bool OnsetDetector::report(const Peak& peak, std::int32_t& position, float& strength)
{
    std::int32_t time = peak.time;
    double value = peak.value;
    if (time < startClamp_)
        time = 0;
    const std::int32_t distance = time - lastReported_;
    if (distance < dampingSpan_)
        value *= static_cast<double>(distance) / dampingSpan_;
    if (!(value > 9.0))
        return false;
    position = time;
    strength = strengthOfValue(value);
    if (onsetCount_ < kMaxOnsets) {
        Onset& o = onsets_[onsetCount_++];
        o.time = time;
        std::memcpy(o.profile, peak.profile, sizeof(o.profile));
        o.strength = strength;
    }
    lastReported_ = time;
    return true;
}

bool OnsetDetector::process(float sample, std::int32_t& position, float& strength, bool flush)
{
    // 1. band splitting
    double energies[kBands];
    double x = sample;
    for (int k = 0; k < kStages; ++k) {
        const double y = 2.0 * (b0_[k] * x + b1_[k] * x1_[k] + b2_[k] * x2_[k] - a1_[k] * y1_[k] - a2_[k] * y2_[k]);
        x2_[k] = x1_[k];
        x1_[k] = x;
        y2_[k] = y1_[k];
        y1_[k] = y;
        const double z = 2.0 * (g_[k] * fy1_[k] - g_[k] * y - h_[k] * fz1_[k]);
        fy1_[k] = y;
        fz1_[k] = z;
        double e = 2.0 * z + x;
        if (std::fabs(e) < 1e-10)
            e = 0.0;
        double* line = delay_[k];
        int& w = delayWrite_[k];
        line[w] = x;
        const double delayed = line[(w - delayLength_[k] + kDelayCapacity) & (kDelayCapacity - 1)];
        w = (w + 1) & (kDelayCapacity - 1);
        const double band = delayed - e;
        energies[k] = std::max(band * band, kFloor);
        x = e;
    }
    energies[kStages] = std::max(x * x, kFloor);

    // 2. windows
    for (int k = 0; k < kBands; ++k) {
        double& slotS = short_[k][shortWrite_[k]];
        const double leaving = slotS;
        slotS = energies[k];
        shortSum_[k] += energies[k] - leaving;
        if (++shortWrite_[k] >= shortLength_[k])
            shortWrite_[k] = 0;
        double& slotL = long_[k][longWrite_];
        const double leavingLong = slotL;
        slotL = leaving;
        longSum_[k] += leaving - leavingLong;
    }
    if (++longWrite_ >= longLength_)
        longWrite_ = 0;

    bool reported = false;
    const std::int32_t here = position;
    if ((counter_ & 3) == 0 || flush) {
        // 3. detection value
        double df = 0.0;
        for (int k = 0; k < kBands; ++k)
            df += kWeights[k] * std::max(0.0, shortSum_[k] / longSum_[k] - offset_[k]);
        detection_ = df;
        // 4. candidate
        const std::int32_t t = here - shortLength_[0] - 2;
        if (df > 9.0 && df >= candidate_.value) {
            candidate_.time = std::max(t, 0);
            candidate_.value = df;
            std::memcpy(candidate_.profile, shortSum_, sizeof(candidate_.profile));
            if (state_ == 0)
                state_ = 1;
            else if (state_ == 2)
                state_ = 3;
        }
        // 5. hold
        bool skipRelease = false;
        if (candidate_.time >= 0 && (t >= candidate_.time + holdTime_ || flush)) {
            if (state_ == 1) {
                held_ = candidate_;
                state_ = 2;
                candidate_ = Peak();
            } else if (state_ == 3) {
                if (candidate_.time - held_.time < minGap_) {
                    if (!(held_.value > candidate_.value))
                        held_ = candidate_;
                    state_ = 2;
                    candidate_ = Peak();
                } else {
                    const Peak former = held_;
                    held_ = candidate_;
                    state_ = 2;
                    candidate_ = Peak();
                    skipRelease = true;
                    if (!flush || former.time < counter_ - minGap_)
                        reported = report(former, position, strength);
                }
            }
        }
        // 6. release
        if (!skipRelease && held_.time >= 0 && (t >= held_.time + minGap_ || flush)) {
            if (state_ == 3 && held_.value < candidate_.value) {
                held_ = candidate_;
                candidate_ = Peak();
                state_ = 2;
            } else {
                if (!flush || held_.time < counter_ - minGap_)
                    reported = report(held_, position, strength);
                if (state_ == 3) {
                    state_ = 0;
                    candidate_ = Peak();
                } else {
                    state_ = candidate_.time >= 0 ? 1 : 0;
                }
                held_ = Peak();
            }
        }
    }
    // 8. the sample counter
    ++counter_;
    return reported;
}

// ------------------------------------------------------------ tempo estimate

std::int32_t OnsetDetector::timeOf(int n) const
{
    return n >= 0 && n < onsetCount_ ? onsets_[n].time : 0;
}

float OnsetDetector::strengthOf(int n) const
{
    return n >= 0 && n < onsetCount_ ? onsets_[n].strength : 0.0f;
}

int OnsetDetector::nearest(double t) const
{
    if (onsetCount_ <= 0)
        return 0;
    int best = 0;
    double bestDistance = 1e300;
    for (int i = 0; i < onsetCount_; ++i) {
        const double d = std::fabs(onsets_[i].time - t);
        if (d <= bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int OnsetDetector::firstAtOrAfter(double t) const
{
    for (int i = 0; i < onsetCount_; ++i)
        if (onsets_[i].time >= t)
            return i;
    return std::max(0, onsetCount_ - 1);
}

bool OnsetDetector::profileAt(double t, double out[kBands]) const
{
    if (onsetCount_ <= 0)
        return false;
    const int i = nearest(t);
    const double W = static_cast<int>(rate_ * 0.08);
    const double d = std::fabs(t - onsets_[i].time);
    if (d >= W)
        return false;
    const double weight = (W - d) / W;
    for (int k = 0; k < kBands; ++k)
        out[k] = onsets_[i].profile[k] * weight;
    return true;
}

double OnsetDetector::gridFit(double period, double origin, int n) const
{
    if (!(period > 0.0))
        return 0.0;
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double s = strengthOf(i);
        const double c = (timeOf(i) - origin) / period;
        weighted += s * std::fabs(c - std::floor(c + 0.5));
        total += s;
    }
    if (!(total > 0.0))
        return 0.0;
    return std::max(0.0, 1.0 - 4.0 * (weighted / total));
}

void OnsetDetector::barTest(double origin, double length, double weight, int n)
{
    double fit = 0.0;
    for (double division : {8.0, 12.0, 16.0, 24.0})
        fit = std::max(fit, gridFit(length / division, origin, n));
    if (fit >= 0.35)
        addCandidate(origin, length, fit, weight);
}

void OnsetDetector::addCandidate(double origin, double length, double score, double weight)
{
    const std::int32_t o = static_cast<std::int32_t>(origin);
    for (int i = 0; i < candidateCount_; ++i) {
        Candidate& c = candidates_[i];
        const double ratio = c.length != 0.0f ? length / c.length : 0.0;
        if (c.origin == o && ratio > 0.97 && ratio < 1.03) {
            c.score = static_cast<float>(std::max<double>(c.score, score));
            c.weight += static_cast<float>(weight);
            return;
        }
    }
    if (candidateCount_ < kMaxCandidates)
        candidates_[candidateCount_++] = {o, static_cast<float>(length), static_cast<float>(score),
                                          static_cast<float>(weight)};
}

double OnsetDetector::backbeat(double a, double B) const
{
    double b[kBands];
    if (!profileAt(a, b))
        return 0.0;
    int g = 0;
    for (int i = 1; i < kBands; ++i)
        if (b[i] >= b[i - 1])
            g = i;
    if (g < 6 || !(b[g] > 0.5))
        return 0.0;
    double v = std::min(std::sqrt(b[g]), 4.0);
    double divisor = 28.0;
    const double at[2] = {a + std::trunc(B / 4.0), a + std::trunc(3.0 * B / 4.0)};
    for (int later = 0; later < 2; ++later) {
        double p[kBands];
        if (!profileAt(at[later], p))
            continue;
        int f = 0;
        for (int i = 1; i < g; ++i)
            if (p[i] >= p[i - 1])
                f = i;
        if (f >= 4 && p[f] > 1.0) {
            const int m = std::min(f, g - 2);
            const double A = p[f];
            v += std::min(std::sqrt(A), 4.0) + std::min(b[g] / p[g], 8.0) + std::min(b[g] / b[f], 4.0) +
                 std::min(A / b[m], 4.0) + std::min(A / p[g], 4.0);
            divisor += 12.0;
        }
    }
    return v / divisor;
}

bool OnsetDetector::fourOnTheFloor(double a, double B) const
{
    auto loudest = [](const double p[kBands]) {
        int best = 0;
        double top = std::max(p[0], 0.0);
        for (int i = 1; i < kBands; ++i)
            if (p[i] > top) {
                top = p[i];
                best = i;
            }
        return best;
    };
    for (int k = 0; k < 4; ++k) {
        double p[kBands];
        if (!profileAt(a + std::trunc(k * B / 4.0), p) || loudest(p) < 6)
            return false;
        if (!profileAt(a + std::trunc((2 * k + 1) * B / 8.0), p) || loudest(p) > 5)
            return false;
    }
    return true;
}

double OnsetDetector::repeatScore(int s, int e, int n) const
{
    if (n <= 0)
        return 0.0;
    const double shift = timeOf(e) - timeOf(s);
    double total = 0.0;
    for (int i = s; i < e; ++i) {
        double p[kBands], q[kBands];
        if (profileAt(timeOf(i), p) && profileAt(timeOf(i) + shift, q)) {
            for (int k = 0; k < kBands; ++k) {
                const double hi = std::max(p[k], q[k]);
                total += hi > 0.0 ? std::min(p[k], q[k]) / hi : 0.0;
            }
        }
        if (total < 1.5)
            break;
    }
    return total / n * 0.333;
}

void OnsetDetector::collectCandidates(double E, double mn, double mx)
{
    const double c = timeOf(0);
    const bool isLong = 16.0 * mx < E;
    // 1. lengths from the first onset (and from the start) to the end
    if (!isLong) {
        for (double L = E - c; L > mn; L *= 0.5)
            if (L < mx)
                barTest(c, L, fourOnTheFloor(c, L) ? 0.25 : 0.1, firstAtOrAfter(c + L));
        if (c >= mn / 8.0 && c <= mx / 4.0)
            for (double L = E; L > mn; L *= 0.5)
                if (L < mx)
                    barTest(0.0, L, 0.1, firstAtOrAfter(L));
    }
    // 2. backbeats
    const int lastOrigin = isLong ? firstAtOrAfter(mn + c) : 0;
    for (int i = 0; i <= lastOrigin && i < onsetCount_; ++i) {
        const double u = timeOf(i);
        double v = 0.0, bestLength = 0.0;
        int lastIndex = i;
        for (int k = i + 1; k < onsetCount_; ++k) {
            const double t = timeOf(k);
            if (t >= u + mn && t < u + mx) {
                lastIndex = k;
                const double s = backbeat(u, t - u);
                if (s > v) { v = s; bestLength = t - u; }
            }
        }
        if (!(v >= 0.6 && E >= mx))
            for (int k = i + 1; k < onsetCount_; ++k) {
                const double t = timeOf(k);
                if (t >= u + mn / 4.0 && t < u + mx / 4.0) {
                    lastIndex = k;
                    const double s = backbeat(u, 4.0 * (t - u));
                    if (s > v) { v = s; bestLength = 4.0 * (t - u); }
                }
            }
        if (v < 0.6 || E < mx)
            for (int k = i + 1; k < onsetCount_; ++k) {
                const double t = timeOf(k);
                if (t >= u + 3.0 * mn / 4.0 && t < u + 3.0 * mx / 4.0) {
                    lastIndex = k;
                    const double s = backbeat(u, 1.333 * (t - u));
                    if (s > v) { v = s; bestLength = 1.333 * (t - u); }
                }
            }
        if (v >= 0.6)
            barTest(u, bestLength, v - 0.6, lastIndex);
    }
    // 3. beat periods
    const bool many = c != 0.0 || isLong;
    const int originsEnd = many ? firstAtOrAfter(mn) : 0;
    const int last = nearest(8.0 * mx);
    const int compared = many ? 4 : 2;
    double weight = 0.1;
    for (int i = 0; i <= originsEnd && i < onsetCount_; ++i) {
        const double w = timeOf(i);
        double bestFit = 0.0, bestP = 0.0;
        for (int j = std::max(i + 1, last - compared + 1); j <= last; ++j) {
            const double D = timeOf(j);
            const int kLow = std::max(static_cast<int>(((D - w) * 16.0) / mx), 1);
            for (int k = kLow; k <= 4 * kLow; ++k) {
                const double P = (D - w) / k;
                const double fit = gridFit(P, w, j);
                if (fit > bestFit) { bestFit = fit; bestP = P; }
            }
        }
        const Onset& own = onsets_[nearest(w)];
        const double F = own.profile[6] + own.profile[7];
        double J = 0.0;
        const int until = firstAtOrAfter(w + mn);
        for (int k = i + 1; k < until; ++k)
            J = std::max(J, onsets_[k].profile[6] + onsets_[k].profile[7]);
        double used = 0.0;
        if (F > 0.0 && std::sqrt(F) * (F / J) >= 10.0) {
            used = weight;
            weight *= 0.5;
        }
        if (!(bestP > 0.0))
            continue;
        bool matched = false;
        for (int n = 0; n < candidateCount_; ++n) {
            Candidate& cand = candidates_[n];
            if (cand.origin != static_cast<std::int32_t>(w))
                continue;
            for (double m : {8.0, 12.0, 16.0, 24.0}) {
                const double r = cand.length / (m * bestP);
                if (r > 0.97 && r < 1.03) {
                    cand.score = static_cast<float>(std::max<double>(cand.score, bestFit));
                    cand.weight += static_cast<float>(used);
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            for (double m : {8.0, 12.0, 16.0, 24.0}) {
                const double length = m * bestP;
                if (length > mn && length < mx && length <= E)
                    addCandidate(w, length, bestFit, used);
            }
    }
}

double OnsetDetector::estimateTempo()
{
    const double E = counter_ - 1;
    const double mn = static_cast<int>(rate_ * 1.333);
    const double mx = static_cast<int>(rate_ * 4.0);
    const double q = static_cast<int>(rate_ * 3.333);
    double bar = E;
    if (E > mn && onsetCount_ >= 2) {
        candidateCount_ = 0;
        collectCandidates(E, mn, mx);
        if (E >= mx) {
            for (int i = 0; i < candidateCount_; ++i) {
                Candidate& cand = candidates_[i];
                double length = cand.length;
                if (2.0 * cand.length > E + static_cast<int>(rate_ * 0.03))
                    length = cand.length * 0.5;
                const int k = nearest(cand.origin + length);
                const double t = timeOf(k);
                const double ratio = (t - cand.origin) / length;
                if (t - cand.origin > 0.0 && ratio > 0.95 && ratio < 1.05) {
                    const int s = nearest(cand.origin);
                    const int n = nearest(t + length) - s;
                    cand.score += static_cast<float>(std::min(0.3 * repeatScore(s, k, n), 1.0));
                }
            }
        }
        // density penalty
        double total = 0.0;
        for (int j = 1; j < onsetCount_; ++j)
            total += onsets_[j].strength;
        for (int i = 0; i < candidateCount_; ++i) {
            Candidate& cand = candidates_[i];
            const std::int32_t gap = static_cast<std::int32_t>(cand.length * 0.035714287);
            double crowded = 0.0;
            for (int j = 1; j < onsetCount_; ++j)
                if (onsets_[j].time - onsets_[j - 1].time < gap)
                    crowded += onsets_[j].strength;
            if (total > 0.0)
                cand.score -= static_cast<float>(crowded / total * 3.0);
        }
        // choosing
        int best = -1, tied = -1;
        double bestValue = 0.0;
        for (int i = 0; i < candidateCount_; ++i) {
            const double value = candidates_[i].score + candidates_[i].weight;
            if (value > bestValue) {
                bestValue = value;
                best = i;
            } else if (best >= 0 && value == bestValue) {
                tied = i;
            }
        }
        double chosenLength = E;
        if (best >= 0) {
            chosenLength = candidates_[best].length;
            if (tied >= 0) {
                const double R = static_cast<int>(rate_ * 2.333);
                auto away = [R](double L) { return std::max(L / R, R / L); };
                if (!(away(candidates_[best].length) < away(candidates_[tied].length)))
                    chosenLength = candidates_[tied].length;
            }
        }
        if ((best < 0 || bestValue < 0.51) && E <= 16.0 * q) {
            const double f = E < q ? 1.0 : E < 2 * q ? 0.5 : E < 4 * q ? 0.25 : E < 8 * q ? 0.125 : 0.0625;
            bar = E * f;
        } else {
            bar = chosenLength;
        }
        if (bar > 0.0) {
            while (bar > mx)
                bar *= 0.5;
            while (bar < mn)
                bar *= 2.0;
        }
    }
    if (!(bar > 0.0))
        return 0.0;
    return 4.0 * rate_ / bar;
}

} // namespace N4
} // namespace Zel
