#pragma once
// The zone list that the sample maps share: zones ordered by low key x 128 + low
// velocity (equal keys keep their reading order), each holding one use of its sample.
#include <cstdint>

#include "engine/content/N4ContentItem.h"
#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

class SampleMapBase : public SampleMap, public N4ContentItem {
public:
    explicit SampleMapBase(const char* path);
    // Releases every zone's sample.
    ~SampleMapBase() override;
    SampleZone* findZone(int key, int velocity) override;
    SampleZone* firstZone() const { return zones_; }
    int zoneCount() const;

protected:
    // Takes the zone into the list at its place.
    void insertZone(SampleZone* zone);
    // The map's folder: its path up to and including the last "/" or backslash.
    const char* folderEnd() const;

    SampleZone* zones_ = nullptr;
};

} // namespace N4
} // namespace Zel
