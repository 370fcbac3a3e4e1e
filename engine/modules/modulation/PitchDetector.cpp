#include "engine/modules/modulation/PitchDetector.h"

#include "engine/modules/modulation/AutoTuneVoice.h"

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

const char* const kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

} // namespace

// ---------------------------------------------------------------------------------------
// PeriodFinder

void PeriodFinder::setup(float sampleRate, int range)
{
    sampleRate_ = sampleRate;
    t1_ = static_cast<int>(sampleRate / 480.0f);
    t2_ = static_cast<int>(sampleRate / 640.0f);
    t3_ = static_cast<int>(sampleRate / 960.0f);
    t4_ = static_cast<int>(sampleRate / 1920.0f);
    t5_ = static_cast<int>(sampleRate / 3200.0f);
    c25_ = onePole(25.0f, sampleRate);
    c4800_ = onePole(4800.0f, sampleRate);
    scores_.assign(static_cast<std::size_t>(20 + static_cast<int>(sampleRate / 55.0f)), Score());
    const int length = std::max(16, static_cast<int>(0.1f * sampleRate));
    history_.assign(static_cast<std::size_t>(length), 0.0f);
    decimated_.assign(static_cast<std::size_t>(std::max(4, length / 4)), 0.0f);
    rangeIndex.store(range, std::memory_order_relaxed);
    rangeChanged.store(true, std::memory_order_relaxed);
    clear();
    float low, high;
    PitchDetector::rangeOf(range, low, high);
    rangeLongest_ = windowLongest_ = sampleRate / low / 4.0f;
    rangeShortest_ = windowShortest_ = sampleRate / high / 4.0f;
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
        rangeLongest_ = windowLongest_ = sampleRate_ / low / 4.0f;
        rangeShortest_ = windowShortest_ = sampleRate_ / high / 4.0f;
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

// Sample m of the decimated history counted back from the newest.
float PeriodFinder::decimatedAt(int m) const
{
    const int n = static_cast<int>(decimated_.size());
    return decimated_[static_cast<std::size_t>((decimatedWrite_ + m) % n)];
}

float PeriodFinder::score(int a, float b, float w) const
{
    if (a <= 0)
        return 0.0f;
    float k = 1.0f;
    if (b > 0.0f && static_cast<float>(static_cast<int>(windowShortest_)) < b &&
        b < static_cast<float>(static_cast<int>(windowLongest_))) {
        const float ratio = a > b ? static_cast<float>(a) / b : b / static_cast<float>(a);
        k = std::min(std::sqrt(ratio), 1.5f);
    }
    const int e = a > t1_ ? 12 : a > t2_ ? 9 : a > t3_ ? 6 : a > t4_ ? 3 : a > t5_ ? 2 : 1;
    const int s = static_cast<int>(w / 4.0f + 0.5f);
    // Never past the history: the lag and the window fit in it.
    const int limit = static_cast<int>(decimated_.size()) - a - 1;
    float D = 0.0f;
    float S = 0.0f;
    for (int m = s; m < s + a && m < limit; m += e) {
        const float u = decimatedAt(m);
        const float v = decimatedAt(m + a);
        D += std::fabs(u - v);
        S += std::fabs(u) + std::fabs(v);
    }
    const int n = a / e;
    const float g = (n > 0 && 0.5f * S / static_cast<float>(n) > 5e-5f) ? D / (0.5f * S) : 1000.0f;
    return (2.0f - std::min(g, 2.0f)) * 0.5f / k;
}

float PeriodFinder::search(float b, float w)
{
    const int size = static_cast<int>(scores_.size());
    const int H = std::min(static_cast<int>(windowLongest_), size - 14);
    const int S = static_cast<int>(windowShortest_);
    const int span = H - S;
    const int t = span > t1_ ? 8 : span > t2_ ? 6 : span > t3_ ? 4 : 2;
    auto at = [&](int lag) -> Score& { return scores_[static_cast<std::size_t>(std::clamp(lag, 0, size - 1))]; };
    for (int i = S - t; i < S - t + span + 3 * t; ++i)
        if (i >= 0 && i < size)
            scores_[static_cast<std::size_t>(i)] = Score();
    // Coarse pass; the search never starts below lag 1 (very low sample rates), and it
    // runs one step past the window so that a peak at its longest lag is seen as one.
    const int first = std::max(S - t, 1);
    for (int a = first; a < H + 2 * t && a < size - 1; a += t) {
        at(a).score = score(a, b, w);
        if (a > S && a - 2 * t >= 0) {
            Score& c = at(a - t);
            if (c.score > at(a - 2 * t).score && c.score > at(a).score && c.score > 0.12f)
                c.peak = 1;
        }
    }
    // Fine pass around each coarse peak.
    float best = 0.0f;
    int bestLag = 0;
    for (int c = first; c <= H + t; c += t) {
        if (c < S || !at(c).peak)
            continue;
        for (int lag = std::max(c - t + 1, 1); lag <= c + t - 1 && lag < size - 1; ++lag) {
            const float sc = score(lag, b, w);
            at(lag).score = sc;
            if (sc > best) {
                best = sc;
                bestLag = lag;
            }
        }
    }
    // A shorter period that scores nearly as well wins.
    int lag = bestLag;
    float confidence = best;
    if (best > 0.0f) {
        for (int q : {bestLag / 4, bestLag / 3, bestLag / 2}) {
            // The candidates q - 1 .. q + 1 must reach into the window (a period just
            // above its shortest lag can have q below it).
            if (static_cast<float>(q + 1) <= windowShortest_ || q < 2)
                continue;
            int candidate = q - 1;
            for (int j = q; j <= q + 1; ++j)
                if (at(j).score > at(candidate).score)
                    candidate = j;
            const float ratio = at(candidate).score / best;
            if (ratio > 0.8f) {
                lag = candidate;
                confidence = ratio;
                break;
            }
        }
    }
    if (confidence <= 0.0f || lag <= 0)
        return static_cast<float>(lag);
    const float A = at(lag - 1).score + 10.0f;
    const float C = at(lag).score + 10.0f;
    const float E = at(lag + 1).score + 10.0f;
    float shift = 0.0f;
    if (A > E && C > E)
        shift = -0.5f * (A - E) / (C - E);
    else if (A < E && C > A)
        shift = 0.5f * (E - A) / (C - A);
    shift = std::clamp(shift, -1.0f, 1.0f);
    return static_cast<float>(lag) + shift;
}

// The decimated search is good to about a quarter-rate sample; the full-rate history
// places the period to a small fraction of a sample, as the pitch-correction voice does.
float PeriodFinder::refineAtFullRate(float quarterLag) const
{
    const int n = static_cast<int>(history_.size());
    const int L0 = static_cast<int>(4.0f * quarterLag + 0.5f);
    if (quarterLag <= 0.0f || L0 < 6 || 2 * (L0 + 5) > n)
        return 4.0f * quarterLag;
    float offset = 0.0f;
    const int best = refineLagAtFullRate(history_.data(), n, historyWrite_, 0, L0, offset);
    return static_cast<float>(best) + offset;
}

void PeriodFinder::track(float lag)
{
    float towardShortest = rangeShortest_;
    float towardLongest = rangeLongest_;
    if (lag > 0.0f) {
        towardShortest = 0.1675f * lag;
        towardLongest = 0.375f * lag;
    }
    windowShortest_ += (towardShortest - windowShortest_) * 0.02f;
    windowLongest_ += (towardLongest - windowLongest_) * 0.02f;
    windowShortest_ = std::clamp(windowShortest_, rangeShortest_, rangeLongest_);
    windowLongest_ = std::clamp(windowLongest_, rangeShortest_, rangeLongest_);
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
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s%d +%.1f (%.3f Hz)", kNames[name], octave, cents, f);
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
    // The reference for continuity is the last period in the search's own quarter-rate
    // samples (a full-rate lag there would favour four periods over one).
    const float reference = static_cast<float>(lastIntegerLag_) / 4.0f;
    float L = finder_.refineAtFullRate(finder_.search(reference, 0.025f * sampleRate));
    // L is in full-rate samples and the range's longest lag in quarter-rate ones: a
    // period up to a tenth past the range's lowest note still counts.
    if (L <= 0.0f || L >= 4.4f * finder_.longestRangeLag())
        L = -1.0f;
    lastIntegerLag_ = static_cast<int>(L);
    finder_.track(L);
    lag_.store(L, std::memory_order_relaxed);
}

} // namespace N4
} // namespace Zel
