#pragma once
// The zone list that the sample maps share: zones ordered by low key x 128 + low
// velocity (equal keys keep their reading order), each holding one use of its sample.
#include <cstdint>
#include <map>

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
    // A zone's tune (semitones) and gain (linear) are kept within these.
    static constexpr float kWidestTune = 256.0f;
    static constexpr float kLoudestGain = 16.0f; // +24 dB

    // Takes the zone into the list at its place; a zone whose tune or gain is no number
    // is dropped (its sample released), other values are clamped to the limits above.
    void insertZone(SampleZone* zone);
    // The map's folder: its path up to and including the last "/" or backslash.
    const char* folderEnd() const;

    SampleZone* zones_ = nullptr;

private:
    // The last zone of each order in the list, so that a zone finds its place without
    // walking the list.
    std::map<int, SampleZone*> lastOfOrder_;
};

} // namespace N4
} // namespace Zel
