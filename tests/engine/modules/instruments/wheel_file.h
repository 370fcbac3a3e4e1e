#pragma once
// A tonewheel organ's wheel file written by the tests: twelve groups of looping tables,
// each channel a sine of its wheel's frequency (rounded to 4 Hz so that every table
// loops without a seam).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sample_files.h"

namespace insttest {

inline constexpr double kWheelRate = 48000.0;
inline constexpr int kWheelFrames = 12000; // 0.25 s: every wheel frequency below is a multiple of 4 Hz
inline constexpr double kWheelAmplitude = 16000.0;

// The frequency recorded for channel k of group g (the wheel of note 12 (k + 1) + g),
// rounded to 4 Hz so that every table loops without a seam.
inline double wheelFrequency(int group, int channel)
{
    const double exact = 440.0 * std::pow(2.0, (12.0 * (channel + 1) + group - 69.0) / 12.0);
    return std::max(4.0, 4.0 * std::round(exact / 4.0));
}

struct WheelFile {
    std::vector<std::uint8_t> bytes;

    void putInt(std::size_t at, std::int32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void putFloat(std::size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }

    // Twelve groups of kWheelFrames frames after the 112-byte header.
    static WheelFile make(double rate = kWheelRate)
    {
        WheelFile f;
        const std::size_t units = 56 + static_cast<std::size_t>(12 * kWheelFrames * 8);
        f.bytes.assign(units * 2, 0);
        f.putFloat(4, static_cast<float>(std::log(rate / 44100.0)));
        for (int g = 0; g < 12; ++g) {
            const std::int32_t start = 56 + g * kWheelFrames * 8;
            f.putInt(16 + 4 * static_cast<std::size_t>(g), start);
            f.putInt(64 + 4 * static_cast<std::size_t>(g), kWheelFrames * 8);
            for (int i = 0; i < kWheelFrames; ++i)
                for (int k = 0; k < 8; ++k) {
                    const double v = kWheelAmplitude * std::sin(2.0 * 3.14159265358979 * wheelFrequency(g, k) * i / rate);
                    const auto s = static_cast<std::int16_t>(std::lround(v));
                    std::memcpy(&f.bytes[2 * (static_cast<std::size_t>(start) + static_cast<std::size_t>(i) * 8 + k)],
                                &s, 2);
                }
        }
        return f;
    }

    std::string write(insttest::SampleFolder& folder, const std::string& name) const
    {
        const std::string p = folder.file(name);
        FILE* out = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return p;
    }
};

} // namespace insttest
