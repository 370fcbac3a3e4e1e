#pragma once
// ProToolsRegion: a region of a host's timeline handed over as a text instead of a
// file. Line 1 is the byte 0x01, the sample rate, one separator and the region's name;
// every further line "position start end<TAB>channel file" places part of a channel
// file. The region is mixed into 32-bit float frames, written as a WAV file into the
// host session's folder (content::renderRegion) and from then on known by that path.
//
//   "\x01" "44100 Verse\n"
//   "0 0 44100\t/session/Audio Files/Gtr.L.wav\n"
//   "0 0 44100\t/session/Audio Files/Gtr.R.wav\n"
#include <cstdint>
#include <string>

#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"

namespace Zel {
namespace N4 {

class content;

// A sample-file reader that only notes where the sample data are.
class SampleFileReadDataLater : public SampleFile {
public:
    bool readData(std::int32_t size) override;

    std::int64_t dataPosition = -1; // -1: no data found
    std::int32_t dataSize = 0;
    int dataBits = 0;               // 16 or 24 when usable
    bool bigEndian = false;         // the byte order of the values
};

class ProToolsRegion : public Sample {
public:
    static constexpr int kMinRate = 40000;
    static constexpr int kMaxSeconds = 1000;

    // Builds the region's frames from its text; channel files are opened through the
    // cache's path handler.
    ProToolsRegion(content* cache, const char* text);

    const char* name() const { return name_.c_str(); }

private:
    void mixPart(content* cache, const char* file, std::int32_t position, std::int32_t start, std::int32_t end,
                 int channel);

    std::string name_;
};

// Whether a region name may become a file name in the session folder: no folder
// separators, drive marks or parent references.
bool isSafeRegionName(const char* name);

} // namespace N4
} // namespace Zel
