#pragma once
// ChordDisplay: passes its stereo input through and recognises the chord being played.
// The mono sum is low-passed and decimated to about 8 kHz, 2048-point spectra of
// Hann-windowed frames (two, staggered by half a frame) are folded into a 12-bin
// pitch-class profile weighted by a product of sub-harmonics, and the Chromagram
// matches six triad templates against it. Each result (the profile as twelve digits
// and the chord name) is one line of the engine's debug print; a counter counts them.
// The audio thread only queues the lines; the part's idle work prints them.
//
// Registered as "ChordDisplay", kind 4 (audio effect). No parameters, no data codes.
#include <atomic>
#include <cstdint>

#include "engine/core/AllpassCrossover.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Chromagram {
public:
    virtual ~Chromagram() = default;
    // The root pitch class (0 = C) of the best matching triad; minor set for minor.
    int detect(bool* minor) const;

    std::int32_t binCount = 12;
    float bins[12] = {};
};

class ChordDisplay : public N4Effect {
public:
    static constexpr int kFrame = 2048;
    static constexpr int kTopBin = 819;

    ChordDisplay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    // Prints the lines the audio thread has queued since the last call.
    void idle() override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    std::int32_t resultCount() const { return results_.load(std::memory_order_relaxed); }
    const char* lastText() const { return text_; }
    const Chromagram& chromagram() const { return chroma_; }

private:
    void analyse(float* frame);

    AllpassCrossover crossover_;
    int decimation_ = 6;
    int countdown_ = 6;
    float analysisRate_ = 7350.0f;
    float window_[kFrame] = {};
    float frames_[2][2 * kFrame] = {};
    int positions_[2] = {1024, 0};
    float peaks_[2] = {};
    Chromagram chroma_;
    std::atomic<std::int32_t> results_{0};
    char text_[64] = {};
    // Lines waiting for the idle work: one writer (audio), one reader (idle).
    static constexpr int kPending = 8;
    char pending_[kPending][32] = {};
    std::atomic<int> written_{0};
    std::atomic<int> read_{0};
};

} // namespace N4
} // namespace Zel
