#pragma once
// SampleMapSFZ: a sample map read from an SFZ text. Each <region> with a "sample=" that
// loads as a sample becomes a zone; <group> opcodes are the defaults of the regions
// after it. Sample paths are relative to the map's folder unless absolute.
#include <cstdint>

#include "engine/content/SampleMapBase.h"

namespace Zel {
namespace N4 {

class SampleMapSFZ : public SampleMapBase {
public:
    // Reads the text (std::malloc, taken and freed) and loads the samples through cache.
    SampleMapSFZ(const char* path, char* text, std::int32_t length, content* cache);

    // "c4" and "60" give 60; "c#4" 61, "cb4" 71 (the flat stays in its octave).
    static int noteValue(const char* text);
    // "-6" gives -6.0, "0.25" 0.25; anything but "-", "." and digits ends the number.
    static float decimalValue(const char* text);
};

} // namespace N4
} // namespace Zel
