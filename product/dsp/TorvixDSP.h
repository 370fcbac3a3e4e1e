#pragma once
// TorvixDSP: the product's top DSP, behind the Router. A family DSP running the
// configured patch (arpeggiator with the tube synth as its child, then the safety
// limiter), publishing 56 parameters: five of its own (rows 0..4: level, bend range,
// arpeggiator on, mode and rate) mapped onto the patch and the arpeggiator, and the tube
// synth's 51 parameters as rows 5..55.
//
// It reports the modulation wheel (controller 1) as parameter 55 through its parent,
// tracks the pitch wheel for the editor ('ptwl', noticed at idle, where the values set on
// other threads also reach the observers), takes the on-screen
// keyboard's MIDI through a 32-slot lock-free ring drained at the start of every block,
// forwards randomize requests ('ptwm') to the synth and reports the values that changed,
// and installs the product's default MIDI controller assignments.
//
// Its sound lives in its parameter values: 'chnk' answers no data, and a restored
// 'chnk', 'chna' or 'sess' block changes nothing.
#include <atomic>
#include <cstdint>

#include "family/plugin/CKestrineDSP.h"

class TorvixDSP : public CKestrineDSP {
public:
    static constexpr std::int32_t kOwnParameterCount = 5;
    static constexpr std::int32_t kSynthParameterCount = 51;
    static constexpr std::int32_t kParameterCount = kOwnParameterCount + kSynthParameterCount; // 56
    static constexpr std::int32_t kModWheelParameter = 55;
    static constexpr int kRingSize = 32;

    enum Row : std::int32_t { kLevel = 0, kBendRange = 1, kArpOn = 2, kArpMode = 3, kArpRate = 4 };

    static constexpr std::int32_t kDataRandomize = 'ptwm';
    static constexpr std::int32_t kDataPitchWheel = 'ptwl';

    // The family DSP's construction, then: installs the configured patch and sets every
    // parameter to its default through setParameter.
    TorvixDSP(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TorvixDSP() override;

    // --- engine instance ---
    // Empties the keyboard ring, then prepares the engine.
    bool prepare(zqStreamInfo* info) override;

    // --- zelPlugin::IDSPInterface ---
    bool setStreamInfo(zelPlugin::IStreamInfoInterface* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    // Stores every row's default, reading the synth's rows through getParameterInfo (the
    // own table holds only rows 0..4).
    void resetToDefaults() override;

    // --- zelPlugin::IDSPParentInterface ---
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    // --- zelPlugin::IMIDIInterface ---
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    // The pitch-wheel notice, then the parameter values parked in the observer chain
    // since the last call (UI thread); the engine's own idle work is not run.
    void idle() override;

    // --- zelPlugin::IDSPAsyncMidiInterface ---
    // Queues one three-byte message (one producer thread); false when 31 wait already.
    bool pushMidi(const std::uint8_t* message) override;
    // Feeds the queued messages to midiIn (audio thread).
    void drainMidi() override;

    // --- family DSP ---
    void addDefaultAssignments(InstanceAssignments* assignments) override;

    zqDSP* getArpeggiator() const { return arpeggiator_; }
    zqDSP* getSynth() const { return synth_; }
    float pitchWheelValue() const { return pitchWheel_.load(std::memory_order_relaxed); }
    // Keyboard messages refused because the ring was full.
    int refusedMidiCount() const { return ringRefused_.load(std::memory_order_relaxed); }

private:
    void clearRing();

    zqDSP* arpeggiator_ = nullptr;
    zqDSP* synth_ = nullptr;
    std::atomic<float> pitchWheel_{0.5f};
    float pitchWheelAnswer_ = 0.5f; // the answer of getData('ptwl')

    struct RingEntry {
        std::uint8_t bytes[3];
    };
    RingEntry ring_[kRingSize] = {};
    std::atomic<std::int32_t> ringWrite_{0};
    std::atomic<std::int32_t> ringRead_{0};
    std::atomic<std::int32_t> ringRefused_{0};
    std::atomic<std::int32_t> pitchBendChanged_{0};
};

// Makes the product plug-in object build a TorvixDSP for its DSP side (done at library
// load; calling it again changes nothing).
void installTorvixDSPFactory();
