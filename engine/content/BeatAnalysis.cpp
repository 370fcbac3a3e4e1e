#include "engine/content/BeatAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/content/OnsetDetector.h"

namespace Zel {
namespace N4 {

float* mixdownToMono(const void* data, int dataFormat, int channels, int frames)
{
    if (!data || channels < 1 || frames < 1 || (dataFormat != Sample::kFormat16 && dataFormat != Sample::kFormatFloat))
        return nullptr;
    float* mono = new float[static_cast<std::size_t>(frames)];
    for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = static_cast<std::size_t>(i) * channels + c;
            sum += dataFormat == Sample::kFormatFloat ? static_cast<const float*>(data)[at]
                                                      : static_cast<const std::int16_t*>(data)[at] * (1.0f / 32768.0f);
        }
        mono[i] = sum;
    }
    return mono;
}

BeatAnalysis::BeatAnalysis(const float* mono, const Sample* sample, Metadata* next, bool reanalysis)
    : Metadata(kTag, next)
{
    const double rate = sample && sample->rate > 0.0f ? sample->rate : 44100.0;
    frames = sample && mono ? std::max(0, sample->frames) : 0;
    splitBlocks(mono, rate);
    // length tempo
    if (reanalysis) {
        lengthTempo = 0.0f;
    } else if (blockCount > 0) {
        double t = 240.0 * rate / (frames + (sample ? sample->framesCut : 0));
        while (t < 60.0)
            t *= 2.0;
        while (t > 150.0)
            t *= 0.5;
        lengthTempo = static_cast<float>(t);
    } else {
        lengthTempo = 120.0f;
    }
    tempo = reanalysis || !sample ? 0.0f : sample->tempo;
    findBeats(mono, sample, rate, reanalysis);
    if (tempo == 0.0f) {
        double a = frames / rate, b = 0.5 * rate;
        while (a > 0.75) {
            a *= 0.5;
            b = a * rate;
        }
        tempo = static_cast<float>(60.0 * rate / b);
    }
    classify();
}

BeatAnalysis::~BeatAnalysis()
{
    delete[] blocks;
    delete[] beats;
}

const void* BeatAnalysis::serialize(std::int32_t* tagOut, std::int32_t* sizeOut)
{
    if (tagOut)
        *tagOut = tag;
    if (sizeOut)
        *sizeOut = 4;
    return &tempo;
}

void BeatAnalysis::splitBlocks(const float* mono, double rate)
{
    const int L = static_cast<int>(std::log(rate) * -1.442695);
    const int S = std::max(1, -L - 7);
    blockLength = 1 << (S - 1);
    const int whole = frames / blockLength;
    if (!mono || whole < 20)
        return;
    blockCount = whole;
    blocks = new float[static_cast<std::size_t>(blockCount) * kBlockFields]();
    struct Splitter {
        double x1 = 0, s0 = 0, s1 = 0, t0 = 0, t1 = 0;
        double high = 1e-8;
        double low = 0;
        void run(double x)
        {
            const double h = 0.208 * x + s1;
            s1 = s0;
            s0 = x - 0.208 * h;
            const double g = 0.682 * x1 + t1;
            t1 = t0;
            t0 = x1 - 0.682 * g;
            x1 = x;
            high += (h - g) * (h - g);
            low = h + g;
        }
    };
    std::vector<Splitter> stages(static_cast<std::size_t>(S));
    double lowest = 1e-8;
    for (int b = 0; b < blockCount; ++b) {
        float peak = 0.0f;
        for (int i = 0; i < blockLength; ++i) {
            const double x = static_cast<double>(mono[b * blockLength + i]) + 1e-8;
            peak = std::max(peak, static_cast<float>(std::fabs(x)));
            double input = x;
            for (int k = 0; k < S; ++k) {
                const int mask = (1 << k) - 1;
                if ((i & mask) != mask)
                    break;
                stages[static_cast<std::size_t>(k)].run(input);
                input = stages[static_cast<std::size_t>(k)].low;
            }
        }
        const double deepLow = stages[static_cast<std::size_t>(S - 1)].low;
        lowest += deepLow * deepLow;
        float* f = blocks + static_cast<std::size_t>(b) * kBlockFields;
        f[0] = peak;
        double scale = 1.0;
        for (int j = 0; j <= S && j + 1 <= 10; ++j) {
            const double e = j == 0 ? lowest : stages[static_cast<std::size_t>(S - j)].high;
            f[j + 1] = static_cast<float>(scale * e);
            scale *= 4.0;
        }
        for (int j = S + 2; j <= 10; ++j)
            f[j] = 0.0f;
        lowest = 1e-8;
        for (Splitter& st : stages)
            st.high = 1e-8;
        largestPeak = std::max(largestPeak, peak);
    }
    for (int field = 1; field <= 2; ++field)
        for (int b = 1; b < blockCount; ++b) {
            const float previous = blocks[(b - 1) * kBlockFields + field];
            float& v = blocks[b * kBlockFields + field];
            if (!(v > previous))
                v = previous + 0.5f * (v - previous);
        }
}

void BeatAnalysis::findBeats(const float* mono, const Sample* sample, double rate, bool reanalysis)
{
    const std::int32_t gap = std::max(1, static_cast<std::int32_t>(rate * 0.05));
    struct Found {
        float beat;
        std::int32_t frame;
    };
    std::vector<Found> list;
    if (!reanalysis && sample && sample->sliceCount > 0 && sample->slices) {
        list.push_back({0.0f, 0});
        for (int i = 1; i < sample->sliceCount; ++i)
            if (sample->slices[i].position > list.back().frame + gap)
                list.push_back({sample->slices[i].beat, sample->slices[i].position});
        list.push_back({sample->slices[sample->sliceCount].beat, frames});
    } else {
        // envelope and attack
        if (blockCount > 12) {
            for (int b = 0; b < blockCount; ++b) {
                float* f = blocks + b * kBlockFields;
                double sum = 0.0;
                for (int j = 3; j <= 9; ++j)
                    sum += f[j];
                f[10] = static_cast<float>(std::log(sum));
            }
            double rising = 0.0, before = 0.0;
            for (int j = 1; j <= 6; ++j)
                rising += blocks[(6 + j) * kBlockFields + 10];
            for (int j = 1; j <= 6; ++j)
                before += blocks[j * kBlockFields + 10];
            for (int m = 6; m <= blockCount - 7; ++m) {
                if (m > 6) {
                    rising += blocks[(m + 6) * kBlockFields + 10] - blocks[m * kBlockFields + 10];
                    before += blocks[m * kBlockFields + 10] - blocks[(m - 6) * kBlockFields + 10];
                }
                const float attack = static_cast<float>(rising - before);
                blocks[m * kBlockFields + 11] = attack;
                largestAttack = std::max(largestAttack, attack);
            }
        }
        const float T = std::max(0.1f * largestAttack, 3.0f);
        bool clear = false;
        if (blockCount > 40)
            for (int b = 20; b <= blockCount - 21; ++b)
                if (blocks[b * kBlockFields + 11] > T)
                    clear = true;
        if (clear && mono) {
            auto detector = std::make_unique<OnsetDetector>();
            detector->init(rate);
            list.push_back({-1.0f, 0});
            auto consider = [&](std::int32_t frame, float strength, bool flushed) {
                const float limit = flushed ? 0.025f : frame <= 10000 ? 0.075f - 5e-6f * frame : 0.025f;
                if (frame > list.back().frame + gap && strength > limit)
                    list.push_back({-1.0f, frame});
            };
            for (int i = 0; i < frames; ++i) {
                std::int32_t position = i;
                float strength = 0.0f;
                if (detector->process(mono[i] + 1e-8f, position, strength, false))
                    consider(position, strength, false);
            }
            std::int32_t position = frames;
            float strength = 0.0f;
            if (detector->process(0.0f, position, strength, true))
                consider(position, strength, true);
            while (list.size() > 1 && list.back().frame > frames - gap)
                list.pop_back();
            list.push_back({-1.0f, frames});
            if (tempo == 0.0f) {
                float t = static_cast<float>(60.0 * detector->estimateTempo());
                if (t < 60.0f || t > 180.0f || list.size() - 1 < 4)
                    t = lengthTempo;
                tempo = t;
            }
        } else {
            list.push_back({-1.0f, 0});
            list.push_back({-1.0f, frames});
        }
    }
    beatCount = static_cast<std::int32_t>(list.size()) - 1;
    beats = new Beat[list.size()];
    for (std::size_t i = 0; i < list.size(); ++i) {
        beats[i].beat = list[i].beat;
        beats[i].onset = beats[i].start = list[i].frame;
    }
}

void BeatAnalysis::classify()
{
    const int n = beatCount;
    if (n < 2)
        return;
    int current = -1;
    for (int b = 0; b < blockCount; ++b) {
        const int nextBeat = current + 1;
        if (nextBeat < n && b * blockLength >= beats[nextBeat].onset) {
            current = nextBeat;
            std::fill(beats[current].bands, beats[current].bands + 9, 0.0f);
            beats[current].peak = 0.0f;
        }
        if (current < 0)
            continue;
        const float* f = blocks + b * kBlockFields;
        for (int j = 0; j < 9; ++j)
            beats[current].bands[j] += f[j + 1];
        beats[current].peak = std::max(beats[current].peak, f[0]);
    }
    for (int i = current + 1; i < n; ++i) {
        for (int j = 0; j < 9; ++j)
            beats[i].bands[j] = current >= 0 ? beats[current].bands[j] : 0.0f;
        beats[i].peak = current >= 0 ? beats[current].peak : 0.0f;
    }
    enum { kLowF, kMidF, kHighF, kMedianF, kLengthF, kFeatures };
    std::vector<double> features(static_cast<std::size_t>(n) * kFeatures);
    for (int i = 0; i < n; ++i) {
        const float* b = beats[i].bands;
        double* x = &features[static_cast<std::size_t>(i) * kFeatures];
        x[kLowF] = 2.0 * (b[0] + b[1]);
        x[kMidF] = b[2] + b[3] + b[4] + b[5];
        x[kHighF] = b[6] + 2.0 * b[7] + b[8];
        double total = 0.0;
        for (int j = 0; j < 9; ++j)
            total += b[j];
        const double half = 0.5 * total;
        double median = 8.0;
        double running = b[0];
        for (int k = 1; k <= 8; ++k) {
            const double before = running;
            running += b[k];
            if (running >= half) {
                median = b[k] == 0.0f ? k - 1 : (k - 1) + (half - before) / b[k];
                break;
            }
        }
        x[kMedianF] = median;
        x[kLengthF] = beats[i + 1].onset - beats[i].onset;
    }
    for (int k = 0; k < kFeatures; ++k) {
        double lo = 1e300, hi = 0.0;
        for (int i = 0; i < n; ++i) {
            const double v = features[static_cast<std::size_t>(i) * kFeatures + k];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        for (int i = 0; i < n; ++i) {
            double& v = features[static_cast<std::size_t>(i) * kFeatures + k];
            v = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        }
    }
    for (int i = 0; i < n; ++i) {
        const double* x = &features[static_cast<std::size_t>(i) * kFeatures];
        std::int32_t c = kQuiet;
        if (!(beats[i].peak < 0.03f * largestPeak)) {
            if (x[kMedianF] >= 0.25 && x[kLowF] <= 0.6)
                c = x[kMedianF] > 0.9 ? kHigh : kMid;
            else
                c = kLow;
            if (x[kMidF] > 0.9)
                c |= kMid;
            if (x[kHighF] > 0.7)
                c |= kHigh;
            if (c == kHigh && x[kLengthF] > 0.5)
                c = kHigh | kLong;
        }
        beats[i].beatClass = c;
    }
}

float findMirrorPoint(const float* mono, const Sample* sample, double rate, std::int32_t start, std::int32_t& end,
                      std::int32_t window)
{
    if (end - start < 3 * window)
        return 0.0f;
    const std::int32_t h = window / 2;
    const std::int32_t last = end - h - 1;
    const std::int32_t span = std::min((last - start) / 4, static_cast<std::int32_t>(rate * 0.05));
    std::vector<float> copy;
    const float* x = mono;
    std::int32_t base = 0; // frame index of x[0]
    if (!x) {
        if (!sample || !sample->data)
            return 0.0f;
        if (sample->channels == 1 && sample->dataFormat == Sample::kFormatFloat) {
            x = static_cast<const float*>(sample->data);
        } else {
            const std::int32_t from = std::max(0, last - span - h);
            const std::int32_t to = std::min(sample->frames - 1, last + h);
            if (to < from)
                return 0.0f;
            copy.resize(static_cast<std::size_t>(to - from + 1));
            for (std::int32_t i = from; i <= to; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < sample->channels; ++c) {
                    const std::size_t at = static_cast<std::size_t>(i) * sample->channels + c;
                    sum += sample->dataFormat == Sample::kFormatFloat
                               ? static_cast<const float*>(sample->data)[at]
                               : static_cast<float>(static_cast<const std::int16_t*>(sample->data)[at]);
                }
                copy[static_cast<std::size_t>(i - from)] = sum;
            }
            x = copy.data();
            base = from;
        }
    }
    const std::int32_t limit = sample && !copy.empty() ? base + static_cast<std::int32_t>(copy.size()) : INT32_MAX;
    auto at = [&](std::int32_t i) -> float {
        if (i < base || i >= limit || i < 0)
            return 0.0f;
        return x[i - base];
    };
    double best = 1e8;
    std::int32_t bestIndex = last;
    for (std::int32_t i = last - span; i <= last; ++i) {
        double asymmetry = 0.0;
        for (std::int32_t l = -h; l < h; ++l)
            asymmetry += std::fabs(at(i + l) - at(i - l));
        if (asymmetry < best) {
            best = asymmetry;
            bestIndex = i;
        }
    }
    end = bestIndex + h;
    return static_cast<float>(std::min(0.2 * rate / (end - start), 0.35));
}

} // namespace N4
} // namespace Zel
