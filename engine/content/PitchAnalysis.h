#pragma once
// PitchAnalysis ('PitA'): the pitch-period curve of a sample, one entry per 256 frames
// ({period in frames, clarity}; a negative clarity marks a jump to the next entry). This
// is its stored form, as a file's vendor chunk carries it and as serialize hands it out.
// The analysing constructor measures the curve from a sample's mono signal (off the
// audio thread); pitchAt reads it at any frame position.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

class PitchAnalysis : public Sample::Metadata {
public:
    static constexpr std::int32_t kTag = 'PitA';
    static constexpr std::int32_t kFramesPerEntry = 256;

    struct Entry {
        float period;
        float clarity;
    };

    // Takes the curve (new[]) of lastIndex + 1 entries.
    PitchAnalysis(Entry* curve, std::int32_t lastIndex, Metadata* next);
    // Measures the curve of a mono signal of frames values at the sample rate.
    PitchAnalysis(const float* mono, std::int32_t frames, double sampleRate, Metadata* next);
    PitchAnalysis(const PitchAnalysis&) = delete;
    PitchAnalysis& operator=(const PitchAnalysis&) = delete;
    // The period at a frame position: entry i = x / 256 (entry 0 outside 0..last - 1),
    // interpolated toward entry i + 1 unless entry i is marked as a jump.
    float pitchAt(double x) const;
    ~PitchAnalysis() override;
    const void* serialize(std::int32_t* tagOut, std::int32_t* sizeOut) override;

    // The number of entries a curve of a sample with this many frames holds.
    static std::int32_t entriesFor(std::int32_t frames) { return frames / kFramesPerEntry + 2; }

    Entry* curve;
    std::int32_t lastIndex;
};

} // namespace N4
} // namespace Zel
