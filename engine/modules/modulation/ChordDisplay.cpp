#include "engine/modules/modulation/ChordDisplay.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/FFT.h"
#include "engine/core/N4DebugPrint.h"
#include "platform/classic_numbers.h"

namespace Zel {
namespace N4 {

namespace {

struct Template {
    int offset;
    float weights[12];
};

// Weights over the bins counted upward from the profile's peak.
const Template kTemplates[6] = {
    {0, {1.1f, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}}, // major, the peak is the root
    {4, {1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0}}, // major, the peak is the third
    {7, {1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1.0f, 0, 0}}, // major, the peak is the fifth
    {0, {1.0f, 0, 0, 1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0}}, // minor, the peak is the root
    {3, {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 0}}, // minor, the peak is the third
    {7, {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0}}, // minor, the peak is the fifth
};

const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

int Chromagram::detect(bool* minor) const
{
    int p = 0;
    for (int i = 1; i < 12; ++i)
        if (bins[i] > bins[p])
            p = i;
    int best = 0;
    float bestSum = 0.0f;
    for (int t = 0; t < 6; ++t) {
        float sum = 0.0f;
        for (int j = 0; j < 12; ++j)
            sum += bins[(p + j) % 12] * kTemplates[t].weights[j];
        if (sum > bestSum) {
            bestSum = sum;
            best = t;
        }
    }
    if (minor)
        *minor = best >= 3;
    return (p - kTemplates[best].offset + 12) % 12;
}

ChordDisplay::ChordDisplay(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    crossover_.init();
}

zqDSP* ChordDisplay::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new ChordDisplay(parent, streamInfo);
}

bool ChordDisplay::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    decimation_ = static_cast<int>(sampleRate * 1.25e-4f + 0.5f);
    if (decimation_ < 1)
        decimation_ = 1; // low rates: every sample
    countdown_ = decimation_;
    analysisRate_ = sampleRate / static_cast<float>(decimation_);
    crossover_.init();
    crossover_.setFrequency(0.47 / decimation_);
    positions_[0] = 1024;
    positions_[1] = 0;
    peaks_[0] = peaks_[1] = 0.0f;
    for (int i = 0; i < kFrame; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / kFrame));
    std::memset(frames_, 0, sizeof(frames_));
    return true;
}

void ChordDisplay::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                           std::int32_t offset)
{
    (void)flags;
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c])
            std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float y = crossover_.processLowpass(left[i] + right[i] + 1e-8f);
        if (--countdown_ > 0)
            continue;
        countdown_ = decimation_;
        for (int f = 0; f < 2; ++f) {
            peaks_[f] = std::fmax(peaks_[f], std::fabs(y));
            int& p = positions_[f];
            frames_[f][2 * p] = y * window_[p];
            frames_[f][2 * p + 1] = 0.0f;
            if (++p == kFrame) {
                if (peaks_[f] > 0.001f)
                    analyse(frames_[f]);
                p = 0;
                peaks_[f] = 0.0f;
            }
        }
    }
}

void ChordDisplay::analyse(float* frame)
{
    fftInPlace(frame, kFrame, false);
    // Magnitudes over the frame's first floats.
    for (int k = 0; k <= kTopBin; ++k)
        frame[k] = std::sqrt(frame[2 * k] * frame[2 * k] + frame[2 * k + 1] * frame[2 * k + 1]);
    for (float& b : chroma_.bins)
        b = 0.0f;
    const double width = analysisRate_ / static_cast<double>(kFrame);
    const int start = static_cast<int>(143360.0f / analysisRate_ + 0.5f);
    for (int k = start < 1 ? 1 : start; k <= kTopBin; ++k) {
        const double f = k * width;
        const int pitchClass = ((static_cast<int>(std::log(f) * 17.31234 - 35.8763) % 12) + 12) % 12;
        chroma_.bins[pitchClass] += frame[k / 2] * frame[k] * frame[k / 4];
    }
    bool minor = false;
    const int root = chroma_.detect(&minor);
    float largest = 0.0f;
    for (float b : chroma_.bins)
        largest = std::fmax(largest, b);
    if (largest > 0.0f)
        for (float& b : chroma_.bins)
            b /= largest;
    char* t = text_;
    const plat::ClassicNumbers numbers;
    for (float b : chroma_.bins) {
        const float r = std::sqrt(b);
        char digit[8];
        std::snprintf(digit, sizeof digit, "%.0f", r > 0.0f ? 9.0f * r : 0.0f);
        *t++ = digit[0];
    }
    std::snprintf(t, sizeof(text_) - 12, " %s%s", kNames[root], minor ? "m" : "");
    // Queued for the idle work; a full queue drops the line (the count still moves).
    const int w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) < kPending) {
        std::memcpy(pending_[w % kPending], text_, sizeof(pending_[0]));
        pending_[w % kPending][sizeof(pending_[0]) - 1] = '\0';
        written_.store(w + 1, std::memory_order_release);
    }
    results_.fetch_add(1, std::memory_order_relaxed);
}

void ChordDisplay::idle()
{
    int r = read_.load(std::memory_order_relaxed);
    const int w = written_.load(std::memory_order_acquire);
    for (; r != w; ++r)
        N4DebugPrint(0, "%s", pending_[r % kPending]);
    read_.store(r, std::memory_order_release);
    N4Effect::idle();
}

} // namespace N4
} // namespace Zel
