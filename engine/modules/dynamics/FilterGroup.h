#pragma once
// FilterGroup: a MIDI group part of the patch. The parts that follow it in the patch as
// its children are played only through it. It filters the MIDI that reaches them by up
// to three conditions (A, B, C) on key, velocity, controllers, playing speed, legato
// interval, number of held notes, a random value, the patch's smart knobs or its
// current keyswitch, each with a range and soft fades; it can instead trigger one-shot
// notes when keys are released or when condition A becomes true, with velocity and level
// that decay with the time the key was held; it transposes and retunes what it passes
// on; and it renders its children's audio into buffers of its own and mixes them to its
// output bus and four sends with its own level and pan. It contains no audio filter.
//
// Registered as "FilterGroup", kind 0 (MIDI group). Data codes: getData 48 (the last
// values of the three conditions); setData 'N4pc', 'N4ps', and 49 or 'reci' (settings
// taken over from one of the engine's patches).
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4MidiPart.h"
#include "engine/core/N4SendAndOutput.h"

namespace Zel {
namespace N4 {

struct N4PatchSettings;

class FilterGroup : public N4MidiPart {
public:
    enum Param {
        kFiltering = 0,
        kCondition1 = 1, kRangeLow1, kRangeHigh1, kFadeLow1, kFadeHigh1, kActive1, kCustomCC1,
        kConditionStride = 7, // condition n's rows: its own row + 7 n
        kTriggerOn = 22, kVelocitySource, kLevelDecay, kVelocityDecay, kDecayKeytrack, kOctave, kSemi, kFineTune,
        kBendUp, kBendDown, kLevel, kPan, kOutputBus, kSend1On, kSend4Level = 46, kParamCount = 47
    };
    enum ConditionType {
        kKey = 0, kVelocity, kModWheel, kSustainPedal, kSoftPedal, kPlayingSpeed, kLegatoInterval, kHeldNotes,
        kRandomValue, kSmartKnob1, kSmartKnob6 = 14, kKeyswitch = 15, kConditionTypeCount = 16
    };
    enum TriggerMode { kTriggerNoteOn = 0, kTriggerNoteOff, kTriggerKeyUp, kTriggerConditionA };
    static constexpr std::int32_t kDataLastValues = 48;
    static constexpr std::int32_t kDataImport = 49;
    static constexpr std::int32_t kDataImportCode = 'reci';
    static constexpr int kChannels = 8;

    // One condition's state.
    struct ConditionState {
        float weight = 0.0f;
        int active = 0;
        int type = 0;
        float low = 0.0f, lowEdge = 0.0f, high = 0.0f, highEdge = 0.0f;
        int customController = 0;
        bool controllerSeen = false;
        float lastValue = -1.0f;
    };
    // A key whose note-on passed the conditions and that is still down.
    struct HeldNoteRecord {
        std::uint8_t key = 0;
        std::uint8_t velocity = 0;
        float heldTime = 0.0f;
        float weight = 0.0f;
        bool fromEvent = false; // the note came as an internal note event, copied here
        N4Event event;
    };

    FilterGroup(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~FilterGroup() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t index, float value) override;
    // Rows 2, 3, 9, 10, 16, 17 show the units of their condition's type.
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool midiEvent(const N4Event* event) override;

    const ConditionState& condition(int i) const { return conditions_[i]; }
    int heldCount() const { return heldCount_; }
    const HeldNoteRecord& held(int i) const { return held_[i]; }
    bool filtering() const { return filtering_; }
    int transposition() const { return transposition_; }
    float fineTune() const { return fineTune_; }
    float levelDecay() const { return levelDecay_; }
    const N4SendAndOutput& sendStage() const { return output_; }
    bool importPending() const { return importPending_; }

private:
    enum EventClass { kNoteOnClass, kNoteOffClass, kSmartKnobClass, kTickClass, kModWheelClass, kSustainClass,
                      kSoftPedalClass, kOtherClass };
    struct Classified {
        EventClass cls = kOtherClass;
        int value = 0;
        int second = 0;
        const N4Event* source = nullptr; // the internal note event it came as
    };

    void classify(const N4Event& event, Classified& c, bool& forward);
    void evaluateConditions(const Classified& c, float& w);
    void evaluateCondition(ConditionState& s, const Classified& c, float& w);
    void requestResend(int type);
    void updateSpeed();
    void forward(const N4Event& event);
    int findHeld(int key) const;
    void removeHeld(int index);
    // The note for the held record or the last released one: decayed velocity and gain.
    void decay(int key, float heldTime, int velocity, int noteOffVelocity, bool fromReleased, int& outVelocity,
               float& gainFactor) const;
    // Builds the generated note for index i; answers whether one was built, with the
    // count of further notes.
    bool buildNote(int i, const Classified& c, int& further);
    void noteFromRecord(int i, int& further);
    float activeWeightProduct() const;
    bool importFrom(const void* data, std::int32_t size);
    void applyImport();
    void sendPitchEvent();

    zqParameterInfo table_[kParamCount];
    float inverseSampleRate_ = 1.0f / 44100.0f;
    HeldNoteRecord held_[128];
    int heldCount_ = 0;
    double keyTimers_[128];
    bool timersRunning_ = false;
    HeldNoteRecord lastReleased_;
    int lastKey_ = -1;
    HeldNotes heldKeys_;
    HeldNotes deferredOffs_;
    const N4PatchSettings* settings_ = nullptr;
    N4SendAndOutput output_;
    std::uint8_t patchBusFlag_ = 0;
    DelayBuffer buffers_[kChannels];
    float* channels_[kChannels] = {};
    float importValues_[29] = {};
    bool importPending_ = false;
    N4Event generated_;
    int triggerMode_ = 0;
    int velocitySource_ = 0;
    ConditionState conditions_[3];
    float previousAWeight_ = 0.0f;
    float levelDecay_ = 100.0f, velocityDecay_ = 100.0f;
    bool speedTick_ = false;
    bool sustainDown_ = false;
    bool filtering_ = true, previousFiltering_ = true;
    int lastKnobCount_ = 0, lastKeyswitch_ = 0;
    int transposition_ = 0;
    float fineTune_ = 0.0f;
    int bendUp_ = 0, bendDown_ = 0;
    std::uint8_t storedPitch_[8] = {};
    float storedTuning_ = 0.0f;
    bool pitchPending_ = false;
    bool outputToPatch_ = true;
    bool resend_[3] = {};
    std::uint8_t resendValue_[3] = {};
    int timerKey_ = 0;
    int speedMask_ = 0;
    float lastValuesAnswer_[3] = {};
};

} // namespace N4
} // namespace Zel
