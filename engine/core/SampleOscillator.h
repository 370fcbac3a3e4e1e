#pragma once
// The sample fields a voice reads when it starts playing a sample, and the reader that
// instruments built on the synth base advance through it: linear interpolation between
// the two frames around the read position, a step chosen at note start (which retune
// scales by a pitch ratio, as bend and glide move it), looping over the last loopLength
// frames before the end, or falling silent for good at the end of a sample without loop.
//
//   SampleFrames f{data, 16, channels, frames, loop, loopEnd, rate};
//   osc.start(&f, semitones, 1.0f / outputRate);
//   osc.next(left, right);                       // once per output sample
#include <cstdint>

namespace Zel {
namespace N4 {

// A loaded sample as the content cache describes it (the fields voices read).
struct SampleFrames {
    const void* data = nullptr;  // interleaved frames, channel 0 first
    std::uint8_t bitDepth = 16;  // 16: signed 16-bit integers (x 2^-15); 32: 32-bit floats
    std::int32_t channels = 1;   // 2 = stereo; any other value is read as mono (first channel)
    std::int32_t length = 0;     // frames
    std::int32_t loop = 0;       // non-zero: the sample loops
    std::int32_t loopEnd = 0;    // the end instead of the length when it loops
    float rateRatio = 1.0f;      // the sample's rate relative to the engine's
    std::int32_t loopLength = 0; // frames of the loop (ending at loopEnd)
};

struct SampleOscillator {
    // Prepares the reader for sample at a pitch of semitones and a further rate factor.
    // False (reader unchanged) for a bit depth other than 16 or 32 or a missing sample.
    bool start(const SampleFrames* sample, float semitones, float rateFactor);
    // One output sample (both values equal for anything but two channels).
    void next(float& left, float& right);
    bool silent() const { return step == 0.0f; }
    // The step chosen at start times ratio (at most 64 frames per sample); a reader that
    // fell silent stays silent.
    void retune(float ratio);

    const SampleFrames* sample = nullptr;
    std::int32_t position = -1;
    float fraction = 1.0f;
    std::int32_t end = 0;
    std::int32_t loopLength = 0;    // 0: plays once
    bool loop = false;
    float step = 0.0f;              // frames per output sample
    float startStep = 0.0f;         // the step chosen at start
    float historyLeft[2] = {0, 0};  // previous, current
    float historyRight[2] = {0, 0};
    SampleFrames frames;            // a copy, so the reader does not depend on its caller's record
};

} // namespace N4
} // namespace Zel
