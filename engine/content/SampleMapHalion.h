#pragma once
// SampleMapHalion: a sample map read from a HALion program file (".fxp" holding a
// "HaPa" program chunk at byte 60). Every "HaSm" record is a zone; its sample is looked
// for in four places next to the map, starting with the place that worked last.
#include <cstdint>

#include "engine/content/SampleMapBase.h"

namespace Zel {
namespace N4 {

class content;

class SampleMapHalion : public SampleMapBase {
public:
    static constexpr std::int32_t kChunkStart = 60;
    static constexpr std::int32_t kUnsearchedTail = 1000; // the last bytes are never searched
    static constexpr int kSearchPlaces = 4;

    // Reads the bytes (std::malloc, taken and freed) and loads the samples through cache.
    SampleMapHalion(const char* path, char* bytes, std::int32_t length, content* cache);

    // The search place that succeeded last, for the whole process (0 at load).
    static int lastSearchPlace();
    static void setLastSearchPlace(int place);

private:
    void readZone(const std::uint8_t* record, std::int32_t length, content* cache);
};

} // namespace N4
} // namespace Zel
