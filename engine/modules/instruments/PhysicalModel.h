#pragma once
// PhysicalModel: a plucked-string model. Every note excites a tuned delay-line loop with
// a sample taken from the loaded sample or sample map (its zone for the key and
// velocity, played at the Formant offset whatever the key). The loop length sets the
// pitch, a first-order allpass (kept inside the unit circle) tunes the fractional part
// and adds inharmonic stretch, a one-pole low-pass sets the damping and a 2 Hz DC
// blocker keeps offsets from circulating; the allpass also makes up for the low-pass's
// and the blocker's phase at the fundamental, so the string is in tune. Decay factors
// and the low-pass are given at 44.1 kHz and keep their times at every rate; the
// string's frequency stays below the Nyquist frequency, and its level within +-32.
// Controllers 120 (All Sound Off) and 123 (All Notes Off) release every note.
//
// Registered as "PhysicalModel", kind 2 (instrument). Pitch reference: key 69 sounds
// 440 Hz. Rows: "Formant", "Damping", "Inharmonic" and the text row "Content" (3): the
// content path, set with setData(3, path) and read with getData(3).
//
// Each voice's delay line (50 ms) comes from a RealtimeBufferCache: a pool that the audio
// thread draws from without allocating and that the idle work refills.
//
// Threads: setData and idle run on the UI thread, the rest on the audio thread. A
// replaced content item is released by the idle work once no voice plays it any more.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/SampleOscillator.h"
#include "engine/modules/instruments/RetiredContent.h"
#include "engine/modules/instruments/PoolInstrument.h"

namespace Zel {
namespace N4 {

class N4ContentItem;
class content;

// The pool of delay-line buffers of one module. Refill runs on the UI thread and only
// fills the hand-over list while none is waiting; the audio thread takes that list when
// its free list is empty and is the only one to touch the free list.
class RealtimeBufferCache {
public:
    struct Buffer {
        Buffer* nextOwned = nullptr;
        Buffer* nextFree = nullptr;
        float* data = nullptr;
        std::int32_t length = 0;
    };
    static constexpr std::int32_t kSpare = 8;

    RealtimeBufferCache() = default;
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // A new length frees every owned buffer; then the target is set, buffers are made up
    // to it and every owned buffer is free. Only while no voice holds a buffer.
    void setup(std::int32_t length, std::int32_t target);
    // UI thread: makes target - made new buffers onto the hand-over list, when none is
    // waiting and fewer than target + 8 were made. Answers the number made.
    std::int32_t refill();
    // Audio thread: a free buffer (zeroed), or null.
    Buffer* take();
    // Audio thread: back to the front of the free list.
    void giveBack(Buffer* buffer);

    std::int32_t length() const { return length_; }
    std::int32_t made() const { return made_.load(std::memory_order_relaxed); }
    std::int32_t freeCount() const { return freeCount_.load(std::memory_order_relaxed); }
    std::int32_t target() const { return target_.load(std::memory_order_relaxed); }
    bool handOverWaiting() const { return handOver_.load(std::memory_order_acquire) != nullptr; }

private:
    void freeAll();

    std::int32_t length_ = 0;
    std::atomic<std::int32_t> made_{0};
    std::atomic<std::int32_t> freeCount_{0};
    std::atomic<std::int32_t> target_{0};
    Buffer* owned_ = nullptr;
    std::atomic<Buffer*> handOver_{nullptr};
    Buffer* free_ = nullptr;
};

struct PhysicalModelVoice : N4Voice {
    float amplitude, decay;
    SampleOscillator excitation;
    RealtimeBufferCache::Buffer* buffer;
    std::int32_t writeIndex, readIndex;
    float gate;
    float allpassIn, allpassOut, allpassCoefficient;
    float lowpassMemory, lowpassCoefficient;
    float dcMemory, dcCoefficient;
    float noiseScale, frequency;
    std::int32_t seenCounter;
    std::int32_t generation;
};

class PhysicalModel : public PoolInstrument {
public:
    enum Param : int { kFormant = 0, kDamping, kInharmonic, kContent, kParamCount };
    static constexpr int kPublished = 3;

    PhysicalModel(zqDSP* parent, zqStreamInfo* info);
    ~PhysicalModel() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;
    void releaseVoice(N4Voice* voice, float* report) override;
    N4Voice* removeVoice(N4Voice* voice) override;

    float formant() const { return formant_.load(std::memory_order_relaxed); }
    float damping() const { return damping_.load(std::memory_order_relaxed); }
    float inharmonic() const { return inharmonic_.load(std::memory_order_relaxed); }
    RealtimeBufferCache& bufferPool() { return pool_; }
    N4ContentItem* currentItem() const { return item_.load(std::memory_order_acquire); }
    // Replaced items still waiting for their voices to end.
    int retiredItems() const { return retired_.waiting(); }

private:
    void noteOn(int key, int velocity);
    // Releases the notes of the key (every note for a key below 0).
    void noteOff(int key, float decay);
    bool renderVoice(PhysicalModelVoice* v, float* left, float* right, std::int32_t frames);

    content* cache_ = nullptr;
    RealtimeBufferCache pool_;
    std::atomic<float> formant_{0.0f}, damping_{1.0f}, inharmonic_{0.0f};
    std::atomic<std::int32_t> counter_{0};
    float sampleRateInverse_ = 1.0f / 44100.0f;
    std::atomic<N4ContentItem*> item_{nullptr};
    std::atomic<std::int32_t> generation_{0};
    RetiredContent retired_;
};

} // namespace N4
} // namespace Zel
