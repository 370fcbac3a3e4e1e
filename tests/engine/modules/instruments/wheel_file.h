#pragma once
// A tonewheel organ's wheel file written by the tests (through the content generator's
// wheel file builder): twelve groups of looping tables, each channel a sine of its
// wheel's frequency (rounded to 4 Hz so that every table loops without a seam).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sample_files.h"
#include "tools/contentgen/WheelFile.h"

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

struct WheelFile : contentgen::WheelFile {
    // Twelve groups of kWheelFrames frames after the header.
    static WheelFile make(double rate = kWheelRate)
    {
        std::vector<std::vector<std::int16_t>> groups(12);
        for (int g = 0; g < 12; ++g) {
            std::vector<std::int16_t>& table = groups[static_cast<std::size_t>(g)];
            table.resize(static_cast<std::size_t>(kWheelFrames * 8));
            for (int i = 0; i < kWheelFrames; ++i)
                for (int k = 0; k < 8; ++k) {
                    const double v = kWheelAmplitude * std::sin(2.0 * 3.14159265358979 * wheelFrequency(g, k) * i / rate);
                    table[static_cast<std::size_t>(i * 8 + k)] = static_cast<std::int16_t>(std::lround(v));
                }
        }
        WheelFile f;
        f.bytes = build(rate, groups).bytes;
        return f;
    }

    std::string write(insttest::SampleFolder& folder, const std::string& name) const
    {
        const std::string p = folder.file(name);
        contentgen::writeFile(p, bytes);
        return p;
    }
};

} // namespace insttest
