#pragma once
// Byte builders for content files: audio containers (RIFF/WAVE, RF64, Wave64, AIFF,
// AIFC, CAF) with their instrument, marker and loop chunks, and HALion-style sample
// maps, put together byte by byte. The starter content and the tests build their files
// with these.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace contentgen {

using Bytes = std::vector<std::uint8_t>;

struct Builder {
    Bytes b;
    bool big = false;
    explicit Builder(bool bigEndian = false) : big(bigEndian) {}
    Builder& u8(unsigned v)
    {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Builder& u16(unsigned v)
    {
        if (big) {
            u8(v >> 8);
            u8(v);
        } else {
            u8(v);
            u8(v >> 8);
        }
        return *this;
    }
    Builder& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            u8(big ? v >> (24 - 8 * i) : v >> (8 * i));
        return *this;
    }
    Builder& u64(std::uint64_t v)
    {
        if (big) {
            u32(static_cast<std::uint32_t>(v >> 32));
            u32(static_cast<std::uint32_t>(v));
        } else {
            u32(static_cast<std::uint32_t>(v));
            u32(static_cast<std::uint32_t>(v >> 32));
        }
        return *this;
    }
    Builder& f32(float f)
    {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u32(u);
    }
    Builder& f64(double d)
    {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        return u64(u);
    }
    Builder& tag(const char* t)
    {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<unsigned char>(t[i]));
        return *this;
    }
    Builder& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder& bytes(const Bytes& x)
    {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Builder& zeros(std::size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // The 80-bit extended float of an AIFF rate (whole numbers only).
    Builder& extended(std::uint32_t rate);
};

// A chunk with an 8-byte header (RIFF, FORM) padded to an even length.
Bytes chunk(const char* id, const Bytes& data, bool big);
// "RIFF"/"RF64"/"FORM" + size + form + chunks.
Bytes container(const char* head, const char* form, const std::vector<Bytes>& chunks, bool big);
// A "fmt " chunk; subFormat >= 0 makes it WAVE_FORMAT_EXTENSIBLE with that format tag.
Bytes fmtChunk(unsigned tag, unsigned channels, unsigned rate, unsigned bits, unsigned blockAlign = 0,
               int subFormat = -1);
// The payload of a "fmt " chunk (without its header), for Wave64.
Bytes fmtPayload(unsigned tag, unsigned channels, unsigned rate, unsigned bits);
// 16-bit values, little- or big-endian.
Bytes pcm16(const std::vector<int>& values, bool big = false);
// A 16-bit 44.1 kHz RIFF/WAVE file of the values, with further chunks after the data.
Bytes wav16(const std::vector<int>& values, unsigned channels = 1, std::vector<Bytes> extra = {});
// An RF64 file as large-file writers make it: the RIFF and data sizes read 0xFFFFFFFF,
// their real values are in the "ds64" chunk that comes first.
Bytes rf64(const Bytes& formatChunk, const Bytes& data);
// A CAF file: "caff", version 1, flags 0, then chunks with 12-byte headers; forcedSize
// (when not -2) replaces the first chunk's size field.
Bytes caf(const std::vector<std::pair<std::string, Bytes>>& chunks, std::int64_t forcedSize = -2);
// A CAF file whose audio data chunk comes last with the size -1, "until the end of the
// file" (data: the edit count and the values).
Bytes cafDataToTheEnd(const Bytes& desc, const Bytes& data);
// The payload of a CAF "desc" chunk.
Bytes cafDesc(double rate, unsigned bits, unsigned channels, bool littleEndian = false, bool isFloat = false,
              const char* format = "lpcm");
// A Wave64 file: 40-byte header, chunks with 24-byte headers padded to 8 bytes.
Bytes w64(const std::vector<std::pair<std::string, Bytes>>& chunks);
// AIFF / AIFC: COMM (with a compression type for AIFC), the extra chunks, then SSND.
Bytes aiff(const char* form, unsigned channels, std::uint32_t frames, unsigned bits, std::uint32_t rate,
           const Bytes& sound, const char* compression = nullptr, std::vector<Bytes> extra = {},
           std::uint32_t ssndOffset = 0);

// Instrument and loop chunks. A loop runs from start to end (end exclusive, in frames).
struct Loop {
    std::int32_t start = 0;
    std::int32_t end = 0;
};
// The 60-byte payload of a RIFF 'smpl' chunk: root key, how many cents the recording
// lies above it (the pitch fraction) and at most one forward loop (its end stored
// inclusive, as the chunk has it).
Bytes smplPayload(unsigned rootKey, const Loop* loop, double fineCents = 0.0);
// AIFF 'INST' payload: base note, detune (cents), key and velocity range, gain, and the
// sustain loop's play mode (0 none, 1 forward) between markers beginId and endId.
struct AiffInstrument {
    int baseNote = 60;
    int detune = 0;
    int lowNote = 0, highNote = 127, lowVelocity = 0, highVelocity = 127;
    int gain = 0;
    int sustainMode = 0;
    int sustainBegin = 0, sustainEnd = 0;
};
Bytes aiffInstPayload(const AiffInstrument& inst);
// AIFF 'MARK' payload: markers {id, position, name}.
struct AiffMarker {
    unsigned id;
    std::uint32_t position;
    std::string name;
};
Bytes aiffMarkPayload(const std::vector<AiffMarker>& markers);
// CAF 'inst' payload (base note as a float MIDI note, key and velocity ranges, gain 0 dB).
Bytes cafInstPayload(float baseNote);
// CAF 'mark' payload: markers {type such as "slbg"/"slen", frame}.
Bytes cafMarkPayload(const std::vector<std::pair<std::string, double>>& markers);

// A HALion program: 60 header bytes, the "HaPa" chunk and its zone records, and 1000
// bytes that are never searched.
struct HalionZone {
    int version;
    std::string path;
    int lowKey, highKey, lowVel, highVel, root, ignoreRoot, octave, semitone;
    float fine;
    double gain;
};
Bytes halionRecord(const HalionZone& z);
Bytes halionFile(const std::vector<HalionZone>& zones);

// An SFZ map of many one-key regions of one sample, keys and velocity layers scattered
// (the same text on every run): regions lines, or as many as fit in maxBytes.
std::string scatteredSfzRegions(const std::string& sample, int regions, std::size_t maxBytes = std::string::npos);

// Writes the bytes to the path, making its folders; false when it cannot.
bool writeFile(const std::string& path, const Bytes& bytes);
bool writeFile(const std::string& path, const std::string& text);

} // namespace contentgen
