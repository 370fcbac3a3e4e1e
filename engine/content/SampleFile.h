#pragma once
// SampleFile: reads WAVE (RIFF, RF64, Wave64), AIFF, AIFC and CAF files into a Sample:
// format, sample data (left as 16-bit integers or 32-bit floats), loop, root key and
// tuning, tempo and slices from the loop-description chunks of several editors, and
// the maker's vendor chunk 'Qhem' with its ready pitch analysis. The content cache runs
// it on every file whose extension is not one of its other formats; a failure with an
// empty error text means the file is no audio file.
//
//   Sample* s = new Sample(path, nullptr, 0);
//   SampleFile reader;
//   if (!reader.read(s, file, file->size(), 1, 0.0f)) { print(reader.errorText()); s->release(); }
#include <cstdint>

#include "engine/content/ChunkParser.h"

namespace Zel {
namespace N4 {

class Sample;

class SampleFile : public ChunkParser {
public:
    static constexpr std::int32_t kWholeReadMiB = 5;

    SampleFile() = default;
    ~SampleFile() override;

    // Reads one file into sample. previewLimit: seconds of audio to keep (0: all).
    bool read(Sample* sample, N4File* file, std::int32_t size, std::uint8_t wideSamples, float previewLimit);
    bool chunkFound(std::int32_t form, std::int32_t id, std::int32_t size, std::int32_t position) override;
    // Reads the sample data (size bytes) at the position.
    virtual bool readData(std::int32_t size);

protected:
    // Bytes per stored value of a positive reading code; 0 for an unknown code.
    static int bytesPerValue(int code);

    Sample* sample_ = nullptr;
    std::uint8_t* marker_ = nullptr;   // copy of the first AIFF "MARK" chunk
    std::int32_t markerSize_ = 0;
    std::uint16_t loopBeginId_ = 0;    // AIFF sustain-loop markers
    std::uint16_t loopEndId_ = 0;
    float beats_ = 0.0f;               // quarter notes, from "basc"
    std::uint8_t wide_ = 1;
    float previewLimit_ = 0.0f;
    bool dataRead_ = false;            // later format chunks no longer change the format
    bool padded24_ = false;            // 24-bit values in 4-byte containers (top three bytes)

private:
    bool readFormat(const std::uint8_t* p, std::int32_t size);
    // Takes a header's rate, or refuses the file with "Invalid sample rate".
    bool acceptRate(double rate);
    bool readCommon(std::int32_t form, const std::uint8_t* p, std::int32_t size);
    bool readDescription(const std::uint8_t* p, std::int32_t size);
    void readSamplerLoop(const std::uint8_t* p, std::int32_t size);
    void readAcid(const std::uint8_t* p, std::int32_t size);
    void readInstrument(const std::uint8_t* p, std::int32_t size);
    void readBeats(const std::uint8_t* p, std::int32_t size);
    void readTransients(const std::uint8_t* p, std::int32_t size);
    void readCafInstrument(const std::uint8_t* p, std::int32_t size);
    void readCafMarkers(const std::uint8_t* p, std::int32_t size);
    void readVendorChunk(const std::uint8_t* p, std::int32_t size);
    void applyMarkers();
};

} // namespace N4
} // namespace Zel
