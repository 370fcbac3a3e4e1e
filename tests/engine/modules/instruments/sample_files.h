#pragma once
// Test samples written with the content writers (tools/contentgen) into a fresh
// temporary folder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"
#include "tools/contentgen/AudioFiles.h"

namespace insttest {

class SampleFolder : public testcommon::TempFolder {
public:
    SampleFolder() : TempFolder("torvix_instruments") {}

    // A 16-bit WAV file of the given interleaved values through Sample::writeWav.
    std::string write16(const std::string& name, const std::vector<std::int16_t>& values, int channels, int rate)
    {
        const std::string p = file(name);
        contentgen::writeWave16(p, values, channels, rate);
        return p;
    }

    // A mono 16-bit sine of the given frequency and length, with a loop over the whole
    // file when looped (a sampler chunk before the data, marking the root key and how many
    // cents the recording lies above it).
    std::string sine(const std::string& name, double frequency, double seconds, int rate, bool looped = false,
                     double amplitude = 0.5, int rootKey = 60, double fineCents = 0.0)
    {
        const int frames = static_cast<int>(seconds * rate);
        std::vector<float> v(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            v[static_cast<std::size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * frequency * i / rate));
        if (!looped)
            return write16(name, contentgen::toPcm16(v), 1, rate);
        const std::string p = file(name);
        const contentgen::Loop whole{0, frames};
        contentgen::writeLoopedWav(p, v, 1, rate, 16, static_cast<unsigned>(rootKey), &whole, fineCents);
        return p;
    }
};

} // namespace insttest
