#include "engine/modules/modulation/AutoTuneVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/OnePole.h"

namespace Zel {
namespace N4 {

namespace {

const float kThresholds[AutoTuneVoice::kDetectionCount][2] = {
    {0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f},
};
const float kLagDivisors[5] = {480.0f, 640.0f, 960.0f, 1920.0f, 3200.0f};
constexpr float kWindowFollow = 0.02f;
constexpr float kBeyondLongest = 1.1f;

inline int wrapIndex(int i, int length)
{
    i %= length;
    return i < 0 ? i + length : i;
}

} // namespace

float slowRetuneTime(float T) { return T < 5.0f ? T : T < 20.0f ? 5.0f * (T - 4.0f) : std::max(T, 80.0f); }

float retuneStep(float delta, float elapsedMs, float dt, float fast, float slow, float maxStep)
{
    const float u = std::min(0.005f * elapsedMs, 1.0f);
    float v = 2.0f * delta * dt / ((1.0f - u) * fast + u * slow);
    if ((delta >= 0.0f && v > delta) || (delta < 0.0f && v < delta))
        v = delta;
    return std::min(std::max(v, -maxStep), maxStep);
}

float AutoTuneGrain::tick()
{
    if (period <= 0 || !buffer.data)
        return 0.0f;
    const int i = static_cast<int>(position);
    const float f = position - static_cast<float>(i);
    const float* b = buffer.data;
    float out = (1.0f - f) * b[i] + f * b[i + 1];
    if (wrapped && position < static_cast<float>(crossfadeLength) && crossfadeLength > 0) {
        const float x = static_cast<float>(crossfadeLength);
        const float follow = (1.0f - f) * b[i + period] + f * b[i + period + 1];
        out = (position / x) * out + ((x - position) / x) * follow;
    }
    position += step;
    // A large step could pass more than one period; keep reads inside the grain.
    while (position >= static_cast<float>(period)) {
        position -= static_cast<float>(period);
        wrapped = true;
    }
    return out;
}

void AutoTuneVoice::init(float sr, bool resize, float modulationSeconds)
{
    sampleRate = sr;
    if (resize) {
        const int capacity = static_cast<int>(0.1f * sr);
        for (AutoTuneGrain& g : grains) {
            g.buffer.resize(capacity, 2);
            g.capacity = capacity;
            g.crossfadeLength = static_cast<int>(0.001f * sr);
        }
        scores.assign(static_cast<std::size_t>(20 + static_cast<int>(sr / 55.0f)), Score());
        oneMs = static_cast<int>(0.001f * sr);
        for (int k = 0; k < 5; ++k)
            lagThreshold[k] = static_cast<int>(sr / kLagDivisors[k]);
    }
    for (AutoTuneGrain& g : grains) {
        g.period = 0;
        g.position = 0.0f;
        g.ratio = g.step = 1.0f;
        g.wrapped = false;
        g.locked = false;
        if (g.buffer.data)
            std::memset(g.buffer.data, 0, sizeof(float) * static_cast<std::size_t>(g.buffer.lengthA + g.buffer.lengthB));
    }
    baseDelay = targetDelay = currentDelay;
    currentGrain = 0;
    previousGrain = 1;
    crossfade = 1.0f;
    crossfadeStep = 0.0f;
    countdown = interval = 0;
    periodScale = 1.0f;
    lockCounter = 0;
    modulationPhase = 0.0f;
    modulationIncrement = modulationSeconds > 0.0f ? 1.0f / (sr * modulationSeconds) : 0.0f;
    searchLong = rangeLong;
    searchShort = rangeShort;
    modulationSpan = 0.1f * sr;
}

void AutoTuneVoice::setDetection(std::int32_t index)
{
    if (index < 0 || index >= kDetectionCount)
        return;
    thresholdLow = kThresholds[index][0];
    thresholdHigh = kThresholds[index][1];
    lockCount = 10;
}

void AutoTuneVoice::setRange(const Range& range)
{
    rangeLong = searchLong = sampleRate / range.lowest / 4.0f;
    rangeShort = searchShort = sampleRate / range.highest / 4.0f;
    baseDelay = 2.0f * sampleRate / range.lowest + 10.0f;
}

float AutoTuneVoice::tick(std::int32_t full, std::int32_t decimated)
{
    fullWrite = full;
    decimatedWrite = decimated;
    modulationPhase += modulationIncrement;
    if (modulationPhase > 1.0f)
        modulationPhase -= 1.0f;
    --countdown;
    targetDelay = delayModulationDepth * modulationSpan * modulationPhase + baseDelay;
    // The countdown holds the samples left in the grain interval: the analysis runs when it
    // is used up, so grains start exactly one interval apart (not interval + 1).
    if (countdown <= 0 && fullRing && decimatedRing && fullLength > 0 && decimatedLength > 0 && !scores.empty())
        analyse();
    crossfade += crossfadeStep;
    if (crossfade >= 1.0f) {
        crossfade = 1.0f;
        crossfadeStep = 0.0f;
        return grains[currentGrain].tick();
    }
    return grains[previousGrain].tick() * (1.0f - crossfade) + grains[currentGrain].tick() * crossfade;
}

void AutoTuneVoice::setGrainRatio(AutoTuneGrain& g, float target) const
{
    g.ratio = g.step = target / g.frequency;
    if (formantMode) {
        const float r = g.ratio >= 1.0f ? g.ratio : 1.0f / g.ratio;
        g.step = r > 1.8f ? formantFactor * (1.0f + (g.ratio - 1.0f) * std::min((r - 1.8f) * 1.2f, 1.0f))
                          : formantFactor;
    }
}

void AutoTuneVoice::analyse()
{
    const bool wasLocked = lockCounter == lockCount;
    const int counterOnEntry = lockCounter;
    AutoTuneGrain& playing = grains[currentGrain];

    currentDelay -= static_cast<float>(interval) * (playing.ratio - 1.0f);
    const float L = static_cast<float>(playing.period);
    const float T = targetDelay;
    bool jump = false;
    // Far from the target (a new voice range, a new delay): the cut moves by whole
    // periods, so a periodic input keeps its phase through the jump's crossfade.
    const float period = L / periodScale;
    if (currentDelay > T + L) {
        currentDelay -= period;
        jump = true;
        if (currentDelay > T + L)
            currentDelay = period > 0.0f ? currentDelay - std::floor((currentDelay - T) / period) * period : T;
    }
    if (currentDelay < T - L) {
        currentDelay += period;
        jump = true;
        if (currentDelay < T - L)
            currentDelay = period > 0.0f ? currentDelay + std::floor((T - currentDelay) / period) * period : T;
    }

    float confidence = 0.0f, quarterLag = 0.0f;
    int P = 4 * searchPeriod(wasLocked ? playing.period / 4 : -1, confidence, quarterLag);
    float newScale = 1.0f;
    bool found = false;
    // A period up to a tenth past the range's lowest note counts (rangeLong is in
    // quarter-rate samples), so that every note of the range is found.
    if (P > 0 && static_cast<float>(P) < 4.0f * kBeyondLongest * rangeLong) {
        found = true;
        if (fullRateRefinement)
            P = refine(P / 4, newScale);
        else if (quarterLag > 0.0f)
            // Without the full-rate pass the grain is cut to a whole quarter-rate lag; the
            // scale keeps the interpolated period, up to two samples away at full rate.
            newScale = static_cast<float>(P) / (4.0f * quarterLag);
        if (currentDelay - static_cast<float>(oneMs + P) < 0.0f) {
            currentDelay += static_cast<float>(P) / periodScale;
            jump = true;
        }
        if (currentDelay > static_cast<float>(fullLength)) {
            currentDelay -= static_cast<float>(P) / periodScale;
            jump = true;
        }
    }
    if (!found) {
        P = static_cast<int>(sampleRate / 300.0f);
        lockCounter = 0;
        newScale = 1.0f;
    } else if (confidence > thresholdLow) {
        lockCounter = std::min(lockCounter + 1, lockCount);
        if (confidence > thresholdHigh)
            lockCounter = lockCount;
    } else {
        lockCounter = 0;
    }

    const bool locked = lockCounter == lockCount;
    const float F = sampleRate / static_cast<float>(P);
    const float elapsed = 1000.0f * static_cast<float>(P) / sampleRate;
    float target = F;
    if (locked) {
        searchShort = std::max(searchShort + (0.1675f * P - searchShort) * kWindowFollow, rangeShort);
        searchLong = std::min(searchLong + (0.375f * P - searchLong) * kWindowFollow, rangeLong);
        const float asked = F * newScale * (1.0f + pitchModulationDepth * (2.0f * modulationPhase - 1.0f));
        target = user ? user->correctedFrequency(voiceIndex, true, asked, elapsed) : asked;
    } else {
        if (user)
            user->correctedFrequency(voiceIndex, false, -1.0f, elapsed);
        searchLong = std::min(searchLong + (rangeLong - searchLong) * kWindowFollow, rangeLong);
        searchShort = std::max(searchShort + (rangeShort - searchShort) * kWindowFollow, rangeShort);
    }

    // Cut the new grain into the free slot.
    AutoTuneGrain& fresh = grains[previousGrain];
    const int X = fresh.crossfadeLength;
    const int last = std::min(X + 1 + P, fresh.buffer.lengthA + fresh.buffer.lengthB - 1);
    for (int i = 0; i <= last; ++i) {
        const float p = currentDelay - static_cast<float>(i);
        const int k = static_cast<int>(std::floor(p));
        const float f = p - static_cast<float>(k);
        const int j = wrapIndex(fullWrite + k, fullLength);
        const int j1 = j - 1 < 0 ? fullLength - 1 : j - 1;
        fresh.buffer.data[i] = (1.0f - f) * fullRing[j1] + f * fullRing[j];
    }
    fresh.period = P;
    fresh.position = 0.0f;
    fresh.wrapped = false;
    // The grain's own frequency is the measured one (period scale included), so the drift
    // moves each new cut by one true period and the harmony lands on its target.
    fresh.frequency = sampleRate * newScale / static_cast<float>(P);
    fresh.locked = locked;
    if (locked)
        setGrainRatio(fresh, target);
    else
        fresh.ratio = fresh.step = 1.0f;

    if (locked && playing.locked && playing.period > 0) {
        const float g = target / playing.frequency;
        if (std::fabs(g / playing.ratio - 1.0f) < 1.2f)
            setGrainRatio(playing, target);
    }

    std::swap(currentGrain, previousGrain);
    const AutoTuneGrain& now = grains[currentGrain];
    interval = locked ? static_cast<int>(static_cast<float>(P) / now.ratio + 0.5f) : static_cast<int>(0.9f * P);
    countdown = interval;
    periodScale = newScale;
    crossfade = 0.0f;

    const int msSpan = static_cast<int>(sampleRate / 1000.0f);
    int J;
    if (!jump && !locked && !wasLocked)
        J = 1;
    else if (lockCounter != counterOnEntry)
        J = lockCounter != 0 ? static_cast<int>(sampleRate / 6000.0f) : std::max(countdown / 2, msSpan);
    else if (jump)
        J = std::max(countdown / 2, msSpan);
    else if (grains[0].ratio == 1.0f && grains[1].ratio == 1.0f)
        J = static_cast<int>(sampleRate / 2000.0f);
    else if (formantMode)
        J = static_cast<int>(static_cast<float>(countdown) * crossfadeFraction);
    else
        J = std::max(countdown / 4, msSpan);
    if (J <= 0) { // an immediate switch
        crossfade = 1.0f;
        crossfadeStep = 0.0f;
    } else {
        crossfadeStep = 1.0f / static_cast<float>(J);
    }
}

float AutoTuneVoice::scoreOf(int a, int b) const
{
    if (a <= 0)
        return 0.0f;
    float c = 1.0f;
    if (b > 0 && static_cast<int>(searchShort) < b && b < static_cast<int>(searchLong)) {
        const float larger = static_cast<float>(std::max(a, b));
        const float smaller = static_cast<float>(std::min(a, b));
        c = std::min(std::sqrt(larger / smaller), 1.5f);
    }
    int e = 1;
    if (a > lagThreshold[0])
        e = 12;
    else if (a > lagThreshold[1])
        e = 9;
    else if (a > lagThreshold[2])
        e = 6;
    else if (a > lagThreshold[3])
        e = 3;
    else if (a > lagThreshold[4])
        e = 2;
    const int n = std::max(a / e, 1);
    const int s0 = static_cast<int>(0.25f * currentDelay + 0.5f);
    float diff = 0.0f, level = 0.0f;
    for (int m = s0; m < s0 + a; m += e) {
        const float x1 = decimatedRing[wrapIndex(decimatedWrite + m, decimatedLength)];
        const float x2 = decimatedRing[wrapIndex(decimatedWrite + m + a, decimatedLength)];
        diff += std::fabs(x1 - x2);
        level += std::fabs(x1) + std::fabs(x2);
    }
    const float g = 0.5f * level / static_cast<float>(n) > 5e-5f ? diff / (0.5f * level) : 1000.0f;
    return (2.0f - std::min(g, 2.0f)) * 0.5f / c;
}

int AutoTuneVoice::searchPeriod(int hint, float& confidence, float& lag)
{
    lag = 0.0f;
    const int lo = static_cast<int>(searchShort);
    // A tenth past the window's longest lag, so that a period at the range's lowest note
    // is a peak with a neighbour on either side.
    const int hi = std::min(static_cast<int>(kBeyondLongest * searchLong) + 1, static_cast<int>(scores.size()) - 20);
    // The coarse step follows the window itself.
    const int span = static_cast<int>(searchLong) - lo;
    const int d = span > lagThreshold[0] ? 8 : span > lagThreshold[1] ? 6 : span > lagThreshold[2] ? 4 : 2;
    for (int k = lo - d; k < hi + d; ++k)
        if (Score* s = scoreAt(k))
            *s = Score();

    for (int lag = lo - d; lag < hi + d; lag += d) {
        const float s = scoreOf(lag, hint);
        if (Score* e = scoreAt(lag))
            e->score = s;
        if (lag > lo) {
            const int e = lag - d;
            const float se = scoreValue(e);
            if (se > scoreValue(e - d) && s < se && se > 0.3f * thresholdLow)
                if (Score* entry = scoreAt(e))
                    entry->peak = true;
        }
    }
    int best = -1;
    float bestScore = 0.0f;
    bool evaluated = false;
    for (int c = lo; c < hi; c += d) {
        const Score* entry = scoreAt(c);
        if (!entry || !entry->peak)
            continue;
        for (int k = c - d + 1; k <= c + d - 1; ++k) {
            const float s = scoreOf(k, hint);
            if (Score* e = scoreAt(k))
                e->score = s;
            if (!evaluated || s > bestScore) {
                best = k;
                bestScore = s;
                evaluated = true;
            }
        }
    }
    confidence = 0.0f;
    if (best < 0)
        return -1;

    confidence = bestScore;
    for (int m = 4; m >= 2; --m) {
        const int q = best / m;
        if (static_cast<float>(q) <= searchShort || bestScore <= 0.0f)
            continue;
        int idx = q - 1;
        for (int k = q; k <= q + 1; ++k)
            if (scoreValue(k) > scoreValue(idx))
                idx = k;
        const float v = scoreValue(idx) / bestScore;
        if (v > 0.8f) {
            best = idx;
            confidence = v;
            break;
        }
    }
    if (rangeLong > rangeShort)
        confidence *= (static_cast<float>(best) - rangeShort) / (rangeLong - rangeShort) + 1.0f;
    lag = static_cast<float>(best);
    if (fullRateRefinement || confidence <= 0.0f)
        return best;
    const float ym = scoreValue(best - 1) + 10.0f, y0 = scoreValue(best) + 10.0f, yp = scoreValue(best + 1) + 10.0f;
    float offset = 0.0f;
    if (ym > yp && y0 > yp)
        offset = -0.5f * (ym - yp) / (y0 - yp);
    else if (ym < yp && y0 > ym)
        offset = 0.5f * (yp - ym) / (y0 - ym);
    offset = std::min(std::max(offset, -1.0f), 1.0f);
    lag = static_cast<float>(best) + offset;
    return static_cast<int>(lag + 0.5f);
}

namespace {

float averageDifference(const float* ring, int length, int write, int lag, int start)
{
    if (lag <= 0)
        return 10.0f;
    // Two indices walking the ring, each wrapped as it passes the end (no division per
    // sample).
    int i = wrapIndex(write + start, length), j = wrapIndex(write + start + lag, length);
    float sum = 0.0f;
    for (int k = 0; k < lag; ++k) {
        sum += std::fabs(ring[i] - ring[j]);
        if (++i == length)
            i = 0;
        if (++j == length)
            j = 0;
    }
    return sum / static_cast<float>(lag);
}

} // namespace

int refineLagAtFullRate(const float* ring, int length, int write, int start, int L0, float& offset)
{
    int best = L0;
    float bestAvg = 1000.0f;
    for (int L = L0 - 4; L <= L0 + 3; ++L) {
        const float a = averageDifference(ring, length, write, L, start);
        if (a < bestAvg) {
            bestAvg = a;
            best = L;
        }
    }
    const float prev = best == L0 - 4 ? 10.0f : averageDifference(ring, length, write, best - 1, start);
    const float next = averageDifference(ring, length, write, best + 1, start);
    const float a = 10.0f - prev, c = 10.0f - bestAvg, n = 10.0f - next;
    offset = 0.0f;
    if (a > n && c > n)
        offset = -0.5f * (a - n) / (c - n);
    else if (a < n && c > a)
        offset = 0.5f * (n - a) / (c - a);
    offset = std::min(std::max(offset, -1.0f), 1.0f);
    return best;
}

int AutoTuneVoice::refine(int quarterLag, float& scale) const
{
    float offset = 0.0f;
    const int s0 = static_cast<int>(currentDelay + 0.5f);
    const int best = std::max(refineLagAtFullRate(fullRing, fullLength, fullWrite, s0, 4 * quarterLag, offset), 1);
    scale = static_cast<float>(best) / (static_cast<float>(best) + offset);
    return best;
}

void PitchInputStage::prepare(float sampleRate, std::int32_t n)
{
    fullLength = std::max(n, 8);
    decimatedLength = fullLength / 4;
    full.resize(fullLength, 2);
    decimated.resize(decimatedLength, 2);
    c25 = onePoleCoefficient(25.0f / sampleRate);
    c4800 = onePoleCoefficient(4800.0f / sampleRate);
    clear();
}

void PitchInputStage::clear()
{
    if (full.data)
        std::memset(full.data, 0, sizeof(float) * static_cast<std::size_t>(full.lengthA + full.lengthB));
    if (decimated.data)
        std::memset(decimated.data, 0,
                    sizeof(float) * static_cast<std::size_t>(decimated.lengthA + decimated.lengthB));
    fullWrite = decimatedWrite = 0;
    quadCount = 0;
    for (float& q : quad)
        q = 0.0f;
    l1 = l2 = h1 = h2 = 0.0f;
}

void PitchInputStage::connect(AutoTuneVoice& voice) const
{
    voice.fullRing = full.data;
    voice.decimatedRing = decimated.data;
    voice.fullLength = fullLength;
    voice.decimatedLength = decimatedLength;
}

void PitchInputStage::push(float left, float right)
{
    const float x = (left + right) * 0.5f;
    h1 += (x - h1) * c25;
    const float x1 = x - h1;
    h2 += (x1 - h2) * c25;
    const float y = x1 - h2;
    if (--fullWrite < 0)
        fullWrite = fullLength - 1;
    full.data[fullWrite] = y;
    quad[quadCount++] = y;
    if (quadCount == 4) {
        float s = quad[0] + quad[1] + quad[2] + quad[3];
        if (std::fabs(s) < 1e-8f)
            s = 0.0f;
        l1 += (0.25f * s - l1) * c4800;
        l2 += (l1 - l2) * c4800;
        if (std::fabs(l1) < 1e-8f)
            l1 = 0.0f;
        if (std::fabs(l2) < 1e-8f)
            l2 = 0.0f;
        if (--decimatedWrite < 0)
            decimatedWrite = decimatedLength - 1;
        decimated.data[decimatedWrite] = l2;
        quadCount = 0;
    }
}

} // namespace N4
} // namespace Zel
