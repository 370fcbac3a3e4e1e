#pragma once
// Gain stage that glides to each new gain like SmoothBiquad glides to a new design.
// setGainDb() runs where the owner applies its parameters; process() runs on the audio
// thread and takes a new gain up at a block end.

#include <atomic>

namespace Zel {
namespace N4 {

struct SmoothGain {
    // Clears the glide, sets the ramp rate for the sample rate (at least 32000) and
    // applies 0 dB at once; later gains glide in.
    void init(float sampleRate);
    // Limits to -48..48 dB; values inside +-0.1 dB are 0 dB (the stage then copies).
    void setGainDb(float dB);
    // Writes both outputs from both inputs (in place is fine).
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int frames);
    // The same for five channel pairs.
    void processSurround(const float* const* inputs, float* const* outputs, int frames);

    // No glide running and no gain waiting for one.
    bool idle() const { return !gliding && designCount.load(std::memory_order_acquire) == processedCount; }

    float gain = 1.0f;      // current linear gain
    float startGain = 1.0f; // the gain a running glide moves toward
    float delta = 0.0f;     // gain at the glide's beginning minus startGain
    float targetGain = 1.0f;
    bool active = false;
    bool nextActive = false;
    bool targetActive = false;
    bool gliding = false;
    // Counted up by each design (after its targets are written) on the thread that sets
    // parameters; the audio thread compares it with processedCount at a block's end.
    std::atomic<int> designCount{0};
    int processedCount = 0;
    float ramp = 0.0f;
    float rampRate = 0.002026667f;
    float rampTarget = -0.2f;
    // When set by the owner, a glide sets off without a corner (as SmoothBiquad's).
    bool smoothStart = false;
    float rampLead = 0.0f;
    bool hold = false;
    bool designedOnce = false;
    float gainDb = 0.0f;

private:
    template <int N> void run(const float* const* inputs, float* const* outputs, int frames);
};

} // namespace N4
} // namespace Zel
