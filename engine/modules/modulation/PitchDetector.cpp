#include "engine/modules/modulation/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/zqParameterType.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");

const zqParameterInfo s_params[PitchDetector::kParamCount] = {
    {0, "Range", 0, 0.5f, "Voice Range", &s_range, nullptr, 0, nullptr},
};

const float kRanges[5][2] = {{55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f}};

float onePole(float f, float sampleRate)
{
    const float e = f / sampleRate;
    return e * ((e * e - e) * 17.7f + 6.28318530717958647692f);
}

constexpr float kHopSeconds = 0.005f;    // one search per hop
constexpr float kRefineSeconds = 0.01f;  // at least this much history in the full-rate refinement
constexpr float kEdgeBelow = 0.95f;      // the search reaches this far past the range's edges
constexpr float kEdgeAbove = 1.1f;
constexpr float kPeakFloor = 0.12f;
constexpr float kShorterPeriodShare = 0.8f;
constexpr int kScoreSamples = 96;        // about as many samples in each score

const char* const kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

} // namespace

// ---------------------------------------------------------------------------------------
// PeriodFinder

void PeriodFinder::setup(float sampleRate, int range)
{
    sampleRate_ = sampleRate;
    hop_ = std::max(1, static_cast<int>(kHopSeconds * sampleRate));
    t1_ = static_cast<int>(sampleRate / 480.0f);
    t2_ = static_cast<int>(sampleRate / 640.0f);
    t3_ = static_cast<int>(sampleRate / 960.0f);
    c25_ = onePole(25.0f, sampleRate);
    c4800_ = onePole(4800.0f, sampleRate);
    scores_.assign(static_cast<std::size_t>(20 + static_cast<int>(sampleRate / 55.0f)), Score());
    scored_.assign(scores_.size(), 0);
    const int length = std::max(16, static_cast<int>(0.1f * sampleRate));
    history_.assign(static_cast<std::size_t>(length), 0.0f);
    decimated_.assign(static_cast<std::size_t>(std::max(4, length / 4)), 0.0f);
    rangeIndex.store(range, std::memory_order_relaxed);
    rangeChanged.store(true, std::memory_order_relaxed);
    clear();
    float low, high;
    PitchDetector::rangeOf(range, low, high);
    rangeLongest_ = sampleRate / low / 4.0f;
    rangeShortest_ = sampleRate / high / 4.0f;
}

void PeriodFinder::clear()
{
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(decimated_.begin(), decimated_.end(), 0.0f);
    std::fill(scores_.begin(), scores_.end(), Score());
    historyWrite_ = decimatedWrite_ = 0;
    accumulator_ = 0.0f;
    accumulated_ = 0;
    hp1_ = hp2_ = lp1_ = lp2_ = 0.0f;
}

void PeriodFinder::feed(float x)
{
    if (history_.empty())
        return;
    if (rangeChanged.exchange(false, std::memory_order_relaxed)) {
        float low, high;
        PitchDetector::rangeOf(rangeIndex.load(std::memory_order_relaxed), low, high);
        rangeLongest_ = sampleRate_ / low / 4.0f;
        rangeShortest_ = sampleRate_ / high / 4.0f;
    }
    hp1_ += (x - hp1_) * c25_;
    const float x1 = x - hp1_;
    hp2_ += (x1 - hp2_) * c25_;
    const float y = x1 - hp2_;
    if (--historyWrite_ < 0)
        historyWrite_ = static_cast<int>(history_.size()) - 1;
    history_[static_cast<std::size_t>(historyWrite_)] = y;
    accumulator_ += y;
    if (++accumulated_ < 4)
        return;
    float mean = std::fabs(accumulator_) < 1e-8f ? 0.0f : accumulator_ * 0.25f;
    accumulator_ = 0.0f;
    accumulated_ = 0;
    lp1_ += (mean - lp1_) * c4800_;
    if (std::fabs(lp1_) < 1e-8f)
        lp1_ = 0.0f;
    lp2_ += (lp1_ - lp2_) * c4800_;
    if (std::fabs(lp2_) < 1e-8f)
        lp2_ = 0.0f;
    if (--decimatedWrite_ < 0)
        decimatedWrite_ = static_cast<int>(decimated_.size()) - 1;
    decimated_[static_cast<std::size_t>(decimatedWrite_)] = lp2_;
}

float PeriodFinder::score(int a) const
{
    if (a <= 0)
        return 0.0f;
    // Every lag is compared over the same stretch, at least the range's longest period
    // (over one short lag alone a slow wave's crest would look periodic), at a stride
    // that takes about the same number of samples from it whatever the rate.
    const int stretch = std::max(a, static_cast<int>(kEdgeAbove * rangeLongest_));
    const int e = std::max(1, std::min(a / 3, stretch / kScoreSamples));
    // Never past the history: the lag and the stretch compared fit in it.
    const int limit = std::min(stretch, static_cast<int>(decimated_.size()) - a - 1);
    const int size = static_cast<int>(decimated_.size());
    const float* h = decimated_.data();
    int i = decimatedWrite_;     // sample m, counted back from the newest
    int j = (decimatedWrite_ + a) % size; // sample m + a
    float D = 0.0f;
    float S = 0.0f;
    int n = 0;
    for (int m = 0; m < limit; m += e, ++n) {
        const float u = h[i];
        const float v = h[j];
        D += std::fabs(u - v);
        S += std::fabs(u) + std::fabs(v);
        if ((i += e) >= size)
            i -= size;
        if ((j += e) >= size)
            j -= size;
    }
    const float g = (n > 0 && 0.5f * S / static_cast<float>(n) > 5e-5f) ? D / (0.5f * S) : 1000.0f;
    return (2.0f - std::min(g, 2.0f)) * 0.5f;
}

float PeriodFinder::scoreAt(int lag)
{
    const std::size_t i = static_cast<std::size_t>(lag);
    if (!scored_[i]) {
        scores_[i].score = score(lag);
        scored_[i] = 1;
    }
    return scores_[i].score;
}

float PeriodFinder::search()
{
    const int size = static_cast<int>(scores_.size());
    // The whole voice range, a little past both edges, so that a tone at an edge is a
    // peak with a neighbour on either side.
    const int lo = std::max(1, static_cast<int>(kEdgeBelow * rangeShortest_));
    const int hi = std::min(size - 3, static_cast<int>(kEdgeAbove * rangeLongest_) + 1);
    if (hi <= lo)
        return 0.0f;
    const int span = hi - lo;
    // Coarse step: never wider than a quarter of the shortest period.
    int t = span > t1_ ? 8 : span > t2_ ? 6 : span > t3_ ? 4 : 2;
    t = std::max(1, std::min(t, lo / 4));
    const int first = std::max(1, lo - t);
    const int last = std::min(size - 2, hi + 2 * t);
    std::fill(scored_.begin(), scored_.end(), 0);
    for (int i = first; i <= last; ++i)
        scores_[static_cast<std::size_t>(i)].peak = 0;
    for (int a = first; a <= last; a += t) {
        scoreAt(a);
        const int c = a - t;
        if (c - t >= first) {
            Score& s = scores_[static_cast<std::size_t>(c)];
            if (s.score > scores_[static_cast<std::size_t>(c - t)].score &&
                s.score > scores_[static_cast<std::size_t>(a)].score && s.score > kPeakFloor)
                s.peak = 1;
        }
    }
    // Fine pass around each coarse peak; the shortest of equal scores wins.
    float best = 0.0f;
    int bestLag = 0;
    for (int c = first + t; c <= last - t; c += t) {
        if (!scores_[static_cast<std::size_t>(c)].peak)
            continue;
        for (int lag = std::max(c - t + 1, 1); lag <= c + t - 1; ++lag) {
            const float sc = scoreAt(lag);
            if (sc > best) {
                best = sc;
                bestLag = lag;
            }
        }
    }
    if (best <= 0.0f)
        return 0.0f;
    // A shorter period, down to the range's shortest, that scores nearly as well wins:
    // the shortest of them (a tone repeats at every multiple of its period).
    int lag = bestLag;
    for (int m = bestLag / lo; m >= 2; --m) {
        const int q = (bestLag + m / 2) / m;
        if (q - 1 < 1 || q + 1 > last)
            continue;
        int candidate = q - 1;
        for (int j = q; j <= q + 1; ++j)
            if (scoreAt(j) > scoreAt(candidate))
                candidate = j;
        if (candidate >= lo && scoreAt(candidate) > kShorterPeriodShare * best) {
            lag = candidate;
            break;
        }
    }
    const float A = scoreAt(std::max(lag - 1, 1)) + 10.0f;
    const float C = scoreAt(lag) + 10.0f;
    const float E = scoreAt(std::min(lag + 1, size - 1)) + 10.0f;
    float shift = 0.0f;
    if (A > E && C > E)
        shift = -0.5f * (A - E) / (C - E);
    else if (A < E && C > A)
        shift = 0.5f * (E - A) / (C - A);
    shift = std::clamp(shift, -1.0f, 1.0f);
    return static_cast<float>(lag) + shift;
}

// Mean squared difference between the newest `length` samples and those `lag` earlier.
float PeriodFinder::squaredDifference(int lag, int length) const
{
    const int n = static_cast<int>(history_.size());
    const float* h = history_.data();
    int i = historyWrite_;
    int j = (historyWrite_ + lag) % n;
    float sum = 0.0f;
    for (int k = 0; k < length; ++k) {
        const float d = h[i] - h[j];
        sum += d * d;
        if (++i == n)
            i = 0;
        if (++j == n)
            j = 0;
    }
    return sum / static_cast<float>(length);
}

// The decimated search is good to about a quarter-rate sample. Near its minimum the
// squared difference of a periodic signal is a parabola in the lag, so three lags around
// the smallest place the period to a small fraction of a full-rate sample.
float PeriodFinder::refineAtFullRate(float quarterLag) const
{
    const int n = static_cast<int>(history_.size());
    const int L0 = static_cast<int>(4.0f * quarterLag + 0.5f);
    const int length = std::max(L0, static_cast<int>(kRefineSeconds * sampleRate_));
    if (quarterLag <= 0.0f || L0 < 6 || length + L0 + 6 > n)
        return 4.0f * quarterLag;
    int best = L0;
    float smallest = squaredDifference(L0, length);
    for (int L = L0 - 4; L <= L0 + 4; ++L) {
        if (L == L0)
            continue;
        const float d = squaredDifference(L, length);
        if (d < smallest) {
            smallest = d;
            best = L;
        }
    }
    const float below = squaredDifference(best - 1, length);
    const float above = squaredDifference(best + 1, length);
    const float curve = below - 2.0f * smallest + above;
    const float offset = curve > 0.0f ? std::clamp(0.5f * (below - above) / curve, -0.5f, 0.5f) : 0.0f;
    return static_cast<float>(best) + offset;
}

float PeriodFinder::find()
{
    float L = refineAtFullRate(search());
    // L is in full-rate samples and the range's longest lag in quarter-rate ones: a
    // period up to a tenth past the range's lowest note still counts.
    if (!(L > 0.0f) || L >= 4.0f * kEdgeAbove * rangeLongest_)
        L = -1.0f;
    return L;
}

// ---------------------------------------------------------------------------------------
// PitchDetector

PitchDetector::PitchDetector(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
    std::strcpy(text_, "--");
}

zqDSP* PitchDetector::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new PitchDetector(parent, streamInfo);
}

const zqParameterInfo* PitchDetector::parameterTable()
{
    return s_params;
}

void PitchDetector::rangeOf(int index, float& lowest, float& highest)
{
    index = std::clamp(index, 0, 4);
    lowest = kRanges[index][0];
    highest = kRanges[index][1];
}

void PitchDetector::noteText(char* buffer, int size, float sampleRate, float lag)
{
    const float f = sampleRate / lag;
    const float c = std::log(f * 0.036363635f) * 17.312326f;
    int n = static_cast<int>(c);
    const float r = c - static_cast<float>(n);
    float cents;
    if (r > 0.5f) {
        ++n;
        cents = (r - 1.0f) * 100.0f;
    } else {
        cents = r * 100.0f;
    }
    const int name = ((n % 12) + 12) % 12;
    const int octave = n / 12 + (name <= 2 ? 0 : 1);
    const plat::ClassicNumbers numbers;
    // The deviation carries one sign, "+" for none: a flat tone reads "-13.7", and one
    // that rounds to nothing "+0.0", never "-0.0".
    char deviation[32];
    std::snprintf(deviation, sizeof deviation, "%+.1f", static_cast<double>(cents));
    if (std::strcmp(deviation, "-0.0") == 0)
        deviation[0] = '+';
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s%d %s (%.3f Hz)", kNames[name], octave, deviation,
                  static_cast<double>(f));
}

bool PitchDetector::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    const int range = s_range.toStep(values[kRange]);
    if (info) {
        finder_.setup(sampleRate, range);
        ready_ = true;
    } else {
        finder_.clear();
    }
    for (std::int32_t i = 0; i < kParamCount; ++i)
        notifyObservers(1, i, values[i]);
    finder_.rangeIndex.store(range, std::memory_order_relaxed);
    finder_.rangeChanged.store(true, std::memory_order_relaxed);
    sinceSearch_ = 0;
    lag_.store(-1.0f, std::memory_order_relaxed);
    return true;
}

void PitchDetector::setParameter(std::int32_t index, float value)
{
    if (index < 0 || index >= kParamCount)
        return;
    zqDSP::setParameter(index, value);
    finder_.rangeIndex.store(s_range.toStep(values[kRange]), std::memory_order_relaxed);
    finder_.rangeChanged.store(true, std::memory_order_relaxed);
}

const void* PitchDetector::getData(std::int32_t code, std::int32_t* size)
{
    const float lag = lag_.load(std::memory_order_relaxed);
    if (code == 'gTxt') {
        if (lag > 0.0f)
            noteText(text_, sizeof(text_), sampleRate, lag);
        else
            std::strcpy(text_, "--");
        if (size)
            *size = static_cast<std::int32_t>(std::strlen(text_) + 1);
        return text_;
    }
    if (code == 'tune') {
        meter_ = lag > 0.0f ? std::clamp((sampleRate / lag - 100.0f) * 0.002f, 0.0f, 1.0f) : 0.5f;
        if (size)
            *size = 4;
        return &meter_;
    }
    return N4Effect::getData(code, size);
}

void PitchDetector::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                            std::int32_t offset)
{
    (void)flags;
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c])
            std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    if (!ready_)
        return;
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i)
        finder_.feed((left[i] + right[i]) * 0.5f);
    // One search per hop at most, on the newest history: its cost follows the time fed,
    // not the number of blocks.
    sinceSearch_ += frames;
    if (sinceSearch_ < finder_.hop())
        return;
    sinceSearch_ = 0;
    lag_.store(finder_.find(), std::memory_order_relaxed);
}

} // namespace N4
} // namespace Zel
