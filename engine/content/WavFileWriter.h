#pragma once
// WavFileWriter: the small WAV writer of rendered host regions, of Sample::writeWav and
// of the engine's audio recorder. It writes the 36-byte header at open, chunks after
// it, and patches the RIFF length at close.
//
//   WavFileWriter w;
//   w.open("take.wav", 44100, 24, 2);
//   w.write24BitData(frames, count);   // "data" chunk, triangular dither
//   w.close();
#include <cstdint>

#include "engine/content/N4File.h"

namespace Zel {
namespace N4 {

class WavFileWriter {
public:
    static constexpr std::int32_t kHeaderSize = 36;

    WavFileWriter() = default;
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates the file and writes the header (format tag 3 for 32 bits, else 1).
    bool open(const char* path, std::int32_t rate, int bits, int channels);
    // A chunk: identifier, byte count, the bytes and a pad byte after an odd count.
    bool writeChunk(std::int32_t id, const void* data, std::int32_t size);
    // A "data" chunk of count 24-bit values with triangular dither.
    bool write24BitData(const float* values, std::int32_t count);
    // The 24-byte "acid" chunk with the tempo.
    bool writeAcid(float tempo);
    // Patches the RIFF length and closes the file; false when no file was open or the
    // length could not be written.
    bool close();
    bool isOpen() const { return file_ != nullptr; }

private:
    N4File* file_ = nullptr;
};

} // namespace N4
} // namespace Zel
