#pragma once
// BeatAnalysis ('B3ta'): the beats of a sample (its slices, or the onsets found in the
// signal), the spectrum of each beat in nine octave bands, a coarse drum-like class per
// beat (low, mid, high) and a tempo. Built complete by its constructor, off the audio
// thread, and linked at the head of the sample's metadata chain by the player that asks
// for it; it stays with the sample until the sample is freed.
//
//   float* mono = mixdownToMono(s->data, s->dataFormat, s->channels, s->frames);
//   s->metadata = new BeatAnalysis(mono, s, s->metadata);
//   delete[] mono;
//
// mixdownToMono makes the mono signal every analysis of a sample works on;
// findMirrorPoint places a slice's end for a reversed tail.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Zel {
namespace N4 {

// Sums the channels of every frame (16-bit values scaled by 2^-15) into a new float
// array (new[]) of frames values; null for an unknown format or no frames.
float* mixdownToMono(const void* data, int dataFormat, int channels, int frames);

class BeatAnalysis : public Sample::Metadata {
public:
    static constexpr std::int32_t kTag = 'B3ta';
    static constexpr int kBlockFields = 12;
    enum Class : std::int32_t { kQuiet = 0, kLow = 1, kMid = 2, kHigh = 4, kLong = 8 };

    struct Beat {
        float beat = -1.0f;        // quarter notes from the start (slices), -1 when found
        std::int32_t onset = 0;    // frame
        std::int32_t start = 0;    // frame, the same as the onset
        float bands[9] = {};
        float peak = 0.0f;
        std::int32_t beatClass = 0;
    };

    // Runs the whole analysis over mono (sample->frames values). A re-analysis ignores
    // the sample's tempo, slices and length tempo.
    BeatAnalysis(const float* mono, const Sample* sample, Metadata* next, bool reanalysis = false);
    ~BeatAnalysis() override;
    BeatAnalysis(const BeatAnalysis&) = delete;
    BeatAnalysis& operator=(const BeatAnalysis&) = delete;
    // Tag 'B3ta', 4 bytes: the tempo.
    const void* serialize(std::int32_t* tagOut, std::int32_t* sizeOut) override;

    std::int32_t blockLength = 0;
    std::int32_t blockCount = 0;
    float* blocks = nullptr; // blockCount x 12: peak, nine band energies, envelope, attack
    float largestPeak = 0.0f;
    float largestAttack = 0.0f;
    std::int32_t frames = 0;
    std::int32_t beatCount = 0; // n: records 0..n, record n marks the end
    Beat* beats = nullptr;
    float tempo = 0.0f;
    float lengthTempo = 0.0f;

private:
    void splitBlocks(const float* mono, double rate);
    void findBeats(const float* mono, const Sample* sample, double rate, bool reanalysis);
    void classify();
};

// Moves a slice's end (in/out) to the most mirror-symmetric point of its last 50 ms
// (window W frames) and answers the reversed tail's fraction; 0 and the end unchanged
// for slices shorter than three windows. mono may be null (the sample's frames are
// summed then).
float findMirrorPoint(const float* mono, const Sample* sample, double rate, std::int32_t start,
                      std::int32_t& end, std::int32_t window);

} // namespace N4
} // namespace Zel
