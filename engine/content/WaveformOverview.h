#pragma once
// WaveformOverview ('WfOv'): a coarse min/max picture of a sample (one column per 40
// frames, all channels together) for drawing its waveform at any zoom. Built on the
// first request of a player and linked at the head of the sample's chain; render reads
// the sample's frames directly when the view is finer than the columns. The stored
// values are scaled by gain = 1 / sqrt(peak) so quiet samples still show.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

class WaveformOverview : public Sample::Metadata {
public:
    static constexpr std::int32_t kTag = 'WfOv';
    static constexpr int kFramesPerColumn = 40;

    struct Column {
        std::int16_t min;
        std::int16_t max;
    };

    WaveformOverview(const Sample* sample, Metadata* next);
    ~WaveformOverview() override;
    WaveformOverview(const WaveformOverview&) = delete;
    WaveformOverview& operator=(const WaveformOverview&) = delete;

    // Fills count {min, max} pairs for the part of the sample from start to start +
    // width (fractions of its length); full scale maps to +-scale / 2 after the gain.
    void render(double start, double width, float scale, int count, Column* out) const;

    const Sample* sample;
    std::int32_t columnCount = 0;
    Column* columns = nullptr;
    float gain = 1.0f;
};

} // namespace N4
} // namespace Zel
