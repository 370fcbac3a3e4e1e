#pragma once
// Arpeggiator: the MIDI part that turns the held keys into a timed sequence of single
// notes (or repeated chords) for its child parts. While on it swallows note events,
// keeps the held keys in an ArpNoteList and emits its own notes at step times derived
// from the tempo, splitting each block at those times so that every note lands on its
// exact sample. While off it passes everything through but keeps tracking the held keys.
//
// Registered as "Arpeggiator", kind 1 (MIDI processor).
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPart.h"
#include "engine/modules/midi/ArpNoteList.h"
#include "engine/modules/midi/DueNoteOffs.h"
#include "engine/modules/midi/StepLamp.h"

namespace Zel {
namespace N4 {

class Arpeggiator : public N4MidiPart {
public:
    enum Param { kActive = 0, kRate, kLatch, kRetrig, kMode, kOctaves, kParamCount };
    enum Mode { kUp = 0, kDown, kUpAndDown, kUpThenDown, kPlayOrder, kRandom, kChord };
    enum Retrig { kRetrigOff = 0, kRetrigFirstNote, kRetrigEachNote };
    enum RunState { kIdle = 0, kRunning, kStopping };

    static constexpr std::int32_t kStepLampCode = 'stld'; // float step lamp level
    static constexpr std::int32_t kStepCounterCode = 17;  // int step counter, -1 while idle
    static constexpr int kMaxSounding = 16;

    Arpeggiator(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Arpeggiator() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The Rate items ("1/4 note" .. "1/32 note") and the step length of each in beats;
    // the chord-adding arpeggiator shares them.
    static const zqParameterType* rateType();
    static double rateBeats(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;
    void sendDueReleases() override;

    // Read-only views of the state (editor displays, tests).
    const ArpNoteList& heldNotes() const { return notes_; }
    RunState runState() const { return runState_; }
    double stepLengthBeats() const { return stepBeats_; }
    int samplesToNext() const { return samplesToNext_; }
    double carry() const { return carry_; }
    int soundingCount() const { return soundingCount_; }

private:
    void applySetting(std::int32_t index, float value);
    void start();
    void step();
    void releaseSounding();
    void advance(int mode, int octaves);
    void playChord();
    void play(int position, bool arrivalOrder);
    void emit(const N4Event& event);
    void emitNoteOn(const N4Event& stored, int key);
    void emitMessage(std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    void stopWhenEmpty();
    void switchOff();
    // The lamp and step counter for the editor's thread (audio thread, after each block).
    void publishLamp();

    // Derived settings. setParameter may store them from another thread than the one
    // that processes, so each is a single lock-free atomic; process and the step read
    // each one once and act on that value.
    std::atomic<double> stepBeats_{0.25};
    std::atomic<int> mode_{kUp};
    std::atomic<int> retrig_{kRetrigFirstNote};
    std::atomic<bool> on_{true};
    std::atomic<bool> latch_{false};
    std::atomic<int> octaves_{1};

    // Applied copies of On and Latch (what process last acted upon).
    bool onApplied_ = true;
    bool latchApplied_ = false;

    bool pedal_ = false;
    ArpNoteList notes_;
    RunState runState_ = kIdle;
    bool restart_ = false;
    int stepCounter_ = -1;
    int position_ = 0;
    int direction_ = 1;
    int octave_ = 0;
    int samplesToNext_ = 0;
    double carry_ = 0.0;
    int sounding_[kMaxSounding] = {};
    int soundingCount_ = 0;
    StepLamp lamp_;
    std::atomic<std::int32_t> shownStep_{-1}; // the step counter as the audio thread left it
    std::int32_t stepAnswer_ = -1;           // the editor's thread only
    DueNoteOffs dueOffs_;
};

} // namespace N4
} // namespace Zel
