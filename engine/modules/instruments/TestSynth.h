#pragma once
// TestSynth: a plain test tone per note (a softened triangle-like wave, phase - phase^3)
// with one Level parameter. It counts the blocks it renders and publishes the count
// under the data code 'nRen' after every process call (observer notice type 5), so an
// observer can see that the module is being rendered.
//
// Registered as "TestSynth", kind 2 (instrument). Pitch reference: key 69 sounds 440 Hz,
// moved by the event's transpose and detune. Notes start from 0x10 events and from raw
// 0x90 events with a velocity above 0 (gain 1, as raw MIDI carries no gain); 0x80 and
// velocity 0 release with a fade of 0.99 per sample at 44.1 kHz (the same time at every
// rate). 0x60 events are not taken.
// Data: getData('nRen') the render counter (4 bytes).
#include <atomic>
#include <cstdint>

#include "engine/modules/instruments/PoolInstrument.h"

namespace Zel {
namespace N4 {

class TestSynth;

struct TestSynthVoice : N4Voice {
    TestSynth* module;
    float phase, increment, amplitude, decay;
};

class TestSynth : public PoolInstrument {
public:
    static constexpr std::int32_t kRenderCode = 0x6E52656E; // 'nRen'

    TestSynth(zqDSP* parent, zqStreamInfo* info);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);
    static const zqParameterInfo* parameterTable();

    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void releaseVoice(N4Voice* voice, float* report) override;

    float levelGain() const { return level_.load(std::memory_order_relaxed); }
    std::int32_t renderCount() const { return renders_.load(std::memory_order_relaxed); }

private:
    void noteOn(const N4Event& e, float gain);
    // The release fade per sample: 0.99 at 44.1 kHz, the same time at every rate.
    float releaseFactor() const;
    static bool renderVoice(TestSynthVoice* v, float* left, float* right, std::int32_t frames);

    std::atomic<float> level_{1.0f};
    std::atomic<std::int32_t> renders_{0};
    std::int32_t renderAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
