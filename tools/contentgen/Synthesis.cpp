#include "tools/contentgen/Synthesis.h"

#include <algorithm>
#include <cmath>

namespace contentgen {

Section Section::lowPass(double frequency, double q, int rate)
{
    Section s;
    s.biquad_.design(Zel::N4::DrumBiquad::kLowPass, static_cast<float>(frequency), static_cast<float>(q),
                     1.0f / static_cast<float>(rate));
    return s;
}

Section Section::highPass(double frequency, double q, int rate)
{
    Section s;
    s.biquad_.design(Zel::N4::DrumBiquad::kHighPass, static_cast<float>(frequency), static_cast<float>(q),
                     1.0f / static_cast<float>(rate));
    return s;
}

Section Section::dcBlock(double frequency, int rate)
{
    Section s;
    s.biquad_.design(Zel::N4::DrumBiquad::kFirstOrderHighPass, static_cast<float>(frequency), 0.7071f,
                     1.0f / static_cast<float>(rate));
    return s;
}

void filter(std::vector<float>& mono, std::vector<Section> sections)
{
    for (float& x : mono)
        for (Section& s : sections)
            x = s.run(x);
}

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = i < right.size() ? right[i] : 0.0f;
    }
    return out;
}

void removeMean(std::vector<float>& interleaved, int channels)
{
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    if (frames == 0)
        return;
    for (int c = 0; c < channels; ++c) {
        double sum = 0.0;
        for (std::size_t i = 0; i < frames; ++i)
            sum += interleaved[i * channels + c];
        const auto mean = static_cast<float>(sum / static_cast<double>(frames));
        for (std::size_t i = 0; i < frames; ++i)
            interleaved[i * channels + c] -= mean;
    }
}

void scaleToPeak(std::vector<float>& samples, float peak)
{
    float most = 0.0f;
    for (float v : samples)
        most = std::max(most, std::fabs(v));
    if (most <= 0.0f)
        return;
    const float g = peak / most;
    for (float& v : samples)
        v *= g;
}

void fadeOut(std::vector<float>& interleaved, int channels, int frames)
{
    const std::size_t total = interleaved.size() / static_cast<std::size_t>(channels);
    const std::size_t n = std::min<std::size_t>(total, static_cast<std::size_t>(std::max(frames, 1)));
    for (std::size_t i = 0; i < n; ++i) {
        const auto g = static_cast<float>(0.5 + 0.5 * std::cos(3.141592653589793 * static_cast<double>(i + 1) / n));
        for (int c = 0; c < channels; ++c)
            interleaved[(total - n + i) * channels + c] *= g;
    }
}

} // namespace contentgen
