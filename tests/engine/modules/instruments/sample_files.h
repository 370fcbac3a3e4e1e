#pragma once
// Test samples written with the content writer into a fresh temporary folder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"
#include "tests/common/temp_folder.h"

namespace insttest {

class SampleFolder : public testcommon::TempFolder {
public:
    SampleFolder() : TempFolder("torvix_instruments") {}

    // A 16-bit WAV file of the given interleaved values through Sample::writeWav.
    std::string write16(const std::string& name, const std::vector<std::int16_t>& values, int channels, int rate)
    {
        const std::string p = file(name);
        const std::size_t bytes = values.size() * sizeof(std::int16_t);
        void* data = std::malloc(bytes);
        std::memcpy(data, values.data(), bytes);
        auto* s = new Zel::N4::Sample(p.c_str(), data, static_cast<std::int32_t>(bytes));
        s->rate = static_cast<float>(rate);
        s->channels = channels;
        s->frames = static_cast<std::int32_t>(values.size()) / channels;
        s->dataFormat = Zel::N4::Sample::kFormat16;
        s->writeWav(p.c_str(), false);
        s->release();
        return p;
    }

    // A mono 16-bit sine of the given frequency and length, with a loop over the whole
    // file when looped (a sampler chunk before the data, marking the root key and how many
    // cents the recording lies above it).
    std::string sine(const std::string& name, double frequency, double seconds, int rate, bool looped = false,
                     double amplitude = 0.5, int rootKey = 60, double fineCents = 0.0)
    {
        const int frames = static_cast<int>(seconds * rate);
        std::vector<std::int16_t> v(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            v[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
                std::lround(32767.0 * amplitude * std::sin(2.0 * 3.14159265358979 * frequency * i / rate)));
        if (!looped)
            return write16(name, v, 1, rate);
        const std::string p = file(name);
        Zel::N4::WavFileWriter w;
        w.open(p.c_str(), rate, 16, 1);
        std::uint32_t smpl[15] = {};
        smpl[3] = static_cast<std::uint32_t>(rootKey);
        smpl[4] = static_cast<std::uint32_t>(std::lround(fineCents / 100.0 * 4294967296.0)); // fraction of a semitone
        smpl[7] = 1;      // one loop
        smpl[11] = 0;     // loop start
        smpl[12] = static_cast<std::uint32_t>(frames - 1); // loop end (inclusive)
        w.writeChunk('smpl', smpl, static_cast<std::int32_t>(sizeof smpl));
        w.writeChunk('data', v.data(), static_cast<std::int32_t>(v.size() * sizeof(std::int16_t)));
        w.close();
        return p;
    }
};

} // namespace insttest
