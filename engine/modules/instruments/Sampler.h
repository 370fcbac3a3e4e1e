#pragma once
// Sampler: plays one loaded content item, a single sample or a sample map, through the
// synth base's voices. Each note picks the item's zone for its key and velocity, reads
// the zone's sample with a linearly interpolating sample reader at a step fixed at note
// start (pitch modulation, glide and bend leave a running voice's speed alone), and
// filters left and right with a four-pole ladder low-pass at the voice's cutoff.
//
// Registered as "Sampler", kind 2 (instrument). Rows: "Detune", "Shape", "Sub" (stored
// and reported, no effect on the sound), the synth base's 192 rows, then "Content" (row
// 195, a text row: its value is the content path set with setData(195, path) and read
// with getData(195)).
//
// Threads: setData runs on the UI thread (the content cache is not thread-safe); the
// audio thread reads the current item through an atomic pointer. A replaced item waits
// in a small ring until the audio thread has seen that no voice plays it; the part's idle
// work then hands it to the content cache's release queue. Nothing on the audio thread
// allocates or locks.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/LadderFilter.h"
#include "engine/core/SampleOscillator.h"
#include "engine/modules/instruments/OscillatorSynth.h"

namespace Zel {
namespace N4 {

class N4ContentItem;
class content;

struct SamplerVoice : DetuneVoice {
    N4ContentItem* item; // null: silent, ends at its first render
    SampleOscillator osc;
    LadderFilter filterLeft, filterRight;
    float lastLeft, lastRight;
    float zoneGain;       // the zone's gain (map gain, SFZ volume)
    float pitchReference; // 1 / the voice's pitch ratio of its own key, unbent
};

class Sampler : public OscillatorSynth {
public:
    static constexpr std::int32_t kContentRow = 195;
    static constexpr int kPendingCapacity = 64;

    Sampler(zqDSP* parent, zqStreamInfo* info);
    ~Sampler() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);

    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void startNote(const N4Event& event, bool glide) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void idle() override;

    N4ContentItem* currentItem() const { return item_.load(std::memory_order_acquire); }
    const std::string& storedPath() const { return path_; }
    // Replaced items not yet handed back to the cache.
    int pendingReleases() const;

private:
    bool renderVoice(SamplerVoice* v, float* left, float* right, std::int32_t frames);
    void releaseCheck();
    void giveBack(N4ContentItem* item);

    content* cache_ = nullptr;
    std::atomic<N4ContentItem*> item_{nullptr};
    std::string path_;
    // Replaced items: written by setData, checked by the audio thread, handed back by idle.
    std::atomic<N4ContentItem*> pending_[kPendingCapacity];
    std::atomic<std::uint32_t> pendingHead_{0};
    std::atomic<std::uint32_t> pendingChecked_{0};
    std::atomic<std::uint32_t> pendingReleased_{0};
};

} // namespace N4
} // namespace Zel
