#pragma once
// Audio files for content: through the engine's own writers (Sample::writeWav,
// WavFileWriter) and, for instrument samples with root keys and loops, byte-built
// RIFF/WAVE, AIFF and CAF files (ContentBytes.h).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/contentgen/ContentBytes.h"

namespace contentgen {

// Interleaved samples in -1..1.
struct Audio {
    std::vector<float> samples;
    int channels = 1;
    int rate = 44100;
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Rounded and clipped 16-bit values of the samples.
std::vector<std::int16_t> toPcm16(const std::vector<float>& samples);

// Sample::writeWav of interleaved values: 16-bit PCM (bits 16); floats written with 24
// bits (bits 24) or as 32-bit floats (bits 32).
bool writeWave(const std::string& path, const std::vector<float>& interleaved, int channels, int bits,
               int rate = 44100);
// Sample::writeWav of 16-bit values.
bool writeWave16(const std::string& path, const std::vector<std::int16_t>& values, int channels, int rate);
// A WAV file through WavFileWriter: a sampler chunk with the root key, the fine tune and
// the loop (none when loop is null) before the data; 16-bit PCM (bits 16) or 32-bit
// floats (bits 32).
bool writeLoopedWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                    int bits, unsigned rootKey, const Loop* loop, double fineCents = 0.0);

// A 16-bit instrument sample with its root key and an optional sustain loop.
struct InstrumentSample {
    Audio audio;
    int rootKey = 60;
    bool looped = false;
    Loop loop;
};
// RIFF/WAVE with a 'smpl' chunk.
Bytes wavBytes(const InstrumentSample& s);
// AIFF with 'INST' (base note, forward sustain loop between markers 1 and 2) and 'MARK'.
Bytes aiffBytes(const InstrumentSample& s);
// CAF (big-endian 16-bit linear PCM) with 'inst' and 'mark' (sustain loop markers).
Bytes cafBytes(const InstrumentSample& s);

} // namespace contentgen
