#pragma once
// PolyArp: the chord-adding arpeggiator. Each pressed key builds a chord (the key plus
// chosen scale degrees and extra octaves, snapped to a major or minor scale) that is
// played as an arpeggio with its own rate, direction, swing, gate, accents, breaks,
// ties and pattern resets. In poly mode up to six keys arpeggiate at once, each in its
// own ComplexArp, and a new key joins the running ones in step; in mono mode the keys
// held together form one chord that arpeggio 0 plays. While off it passes everything
// through and only tracks the held keys.
//
// Registered as "PolyArp", kind 1 (MIDI processor). Data code 'stld': the step lamp.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPart.h"
#include "engine/modules/midi/ArpNoteList.h"
#include "engine/modules/midi/DueNoteOffs.h"
#include "engine/modules/midi/StepLamp.h"

namespace Zel {
namespace N4 {

class PolyArp : public N4MidiPart {
public:
    enum Param {
        kActive = 0, kRate, kMode, kPolyMode, kScale, kSwing, kGate,
        kAdd2, kAdd3, kAdd4, kAdd5, kAdd6, kAdd7, kAddOctave1, kAddOctave2, kAddOctave3,
        kAccentEvery, kBreakEvery, kCombineEvery, kResetEvery, kParamCount
    };
    enum Direction { kUp = 0, kDown, kUpDown, kUpAlt, kDownAlt, kRandom };
    static constexpr int kArps = 6;
    static constexpr int kNever = 1000000; // the spacing of "--"
    static constexpr int kNoTime = 999999999;
    static constexpr std::int32_t kStepLampCode = 'stld';

    // Snaps a note to a scale (0..23: A, Am, A#, ... G#m): notes outside a major scale
    // move up a semitone, outside a natural minor scale down; results stay in 1..126.
    static int snapToScale(int note, int scale);

    class ComplexArp {
    public:
        enum State { kIdle = 0, kArmed = 1, kRunning = 2 };
        enum Phase { kNoteOnSlot = 0, kNoteOffSlot = 1, kBreakSlot = 3 };
        struct Countdown {
            int count = 0;
            bool toggle = false;
        };

        virtual ~ComplexArp() = default;

        void buildChord(int key);
        void fillChord(int key);
        void begin(int swingSide, int time, float swing, float gate);
        void decide();
        void tick(int time);
        void stop();
        void resetPattern();
        void reloadCountdowns();

        PolyArp* owner = nullptr;
        int key = 0;
        bool releasedUnderPedal = false;
        int state = kIdle;
        bool pendingStop = false;
        HeldNotes chord;
        double age = 0.0;
        Countdown breakCount, combineCount, accentCount;
        bool resetRequest = false;
        int stepCount = 0;
        int breakSteps = 0;
        int phase = kNoteOnSlot;
        int tie = 0;
        int nextNote = 0;
        int nextVelocity = 90;
        int soundingNote = -1;
        int nextTime = kNoTime;
        int swingSide = 0;
        float gate = 0.5f;
        float swing = 0.0f;
        double stepLength = 0.25;
        double carry = 0.0;
        double beatsPerSample = 2.0 / 44100.0;
        double samplesPerBeat = 22050.0;
    };

    PolyArp(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~PolyArp() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool midiEvent(const N4Event* event) override;
    void sendDueReleases() override;

    const ComplexArp& arp(int i) const { return *arps_[i]; }
    const ArpNoteList& heldNotes() const { return notes_; }

private:
    friend class ComplexArp;
    struct Spacing {
        std::atomic<int> a{kNever};
        std::atomic<int> b{kNever};
    };

    void applySetting(std::int32_t index, float value);
    void noteOn(const N4Event& event);
    void noteOff(int key);
    void chordFromHeld(ComplexArp& arp);
    void emitNoteOn(int key, int velocity);
    void emitNoteOff(int key);
    void emit(const N4Event& event);
    int earliest() const;

    // Settings that setParameter may store from another thread; read where they act.
    std::atomic<bool> on_{true};
    std::atomic<double> rateBeats_{0.25};
    std::atomic<int> direction_{kUp};
    std::atomic<bool> poly_{true};
    std::atomic<int> scale_{0};
    std::atomic<float> swing_{0.0f};
    std::atomic<float> gate_{0.5f};
    std::atomic<bool> add_[6];     // Add 2nd .. Add Seventh
    std::atomic<bool> octave_[3];  // Add Octave 1..3
    Spacing accent_, break_, combine_;
    std::atomic<int> resetPeriod_{2};
    std::atomic<bool> reinitRequest_{false};
    std::atomic<bool> patternRequest_{false};
    std::atomic<bool> resetRequest_{false};

    ArpNoteList notes_;
    ComplexArp* arps_[kArps];
    bool pedal_ = false;
    bool pedalLatch_ = false;
    int sounding_[128] = {};
    StepLamp lamp_;
    DueNoteOffs dueOffs_;
};

} // namespace N4
} // namespace Zel
