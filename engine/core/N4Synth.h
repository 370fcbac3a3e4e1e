#pragma once
// N4Synth: the base of the engine's polyphonic instruments. A module of a patch that
// owns its voices through N4VoiceUser and brings everything an instrument needs around
// its sound generator: key and velocity zones, mono/poly/legato and glide, voice limits,
// a note-on delay, pitch (octave, semitones, fine tune, keytrack, bend), a filter
// description (cutoff, resonance, keytrack, velocity sensitivity, envelope depth), level
// and pan, two envelopes, two LFOs of its own plus the patch's two, a 16-row modulation
// matrix, MIDI handling with sustain and sostenuto pedals, and per-voice control. 192
// parameters. It renders nothing itself.
//
// A derived instrument:
//   struct MyVoice : N4SynthVoice { float phase; };           // trivially destructible
//   class MySynth : public N4Synth {
//       MySynth(zqDSP* parent, zqStreamInfo* info) : N4Synth(parent, info)
//       {   useDerivedLayout(kMyRows, 4);   // rows 0..2 before the synth's, row 3 after
//           prepare(info); applyDefaults(); }
//       void startNote(const N4Event& e, bool glide) override
//       {   if (N4Voice* slot = allocateVoice(0, nullptr))
//               if (MyVoice* v = slot->become<MyVoice>()) startVoice(v, e, this, glide); }
//       void process(float** in, float** out, std::int32_t n, std::uint32_t* f, std::int32_t o) override
//       {   N4Synth::process(in, out, n, f, o);
//           for each voice v: if (v->moduleSnapshot != changeCounter) v->updateModulation();
//               per sample: (v->delay > 0: count it down, silent) else
//               { if (--v->controlCountdown <= 0) { v->tick(); v->controlCountdown = v->blockSize; }
//                 out += sound x gains; gains += increments }
//               free it (unlink, freeVoice) once v->finished() }
//   };
//
// Control work runs in control blocks of 32 samples. Voices follow setting changes by
// comparing the module's change counter with their snapshot (no locks). Everything that
// runs per block or per event is allocation-free; only the owned texts (data codes)
// allocate, on the thread that sets them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/N4Envelope.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Lfo.h"
#include "engine/core/N4ModMatrix.h"
#include "engine/core/N4PatchSettings.h"
#include "engine/core/N4Voice.h"
#include "engine/core/N4Zone.h"
#include "framework/zqDSP.h"

namespace Zel {
namespace N4 {

class N4Patch;
class N4Synth;

// The synth base's data in every pool voice, after the N4Voice fields.
class N4SynthVoice : public N4Voice {
public:
    enum State : std::int32_t { kReleasedHard = 0, kReleased = 1, kSustained = 2, kSostenuto = 3, kPlaying = 4 };
    static constexpr int kRouteCapacity = 2 + ModMatrix::kRows;

    // Rebuilds routes (when the matrix moved) and takes the module's current bases.
    void updateModulation();
    // One control block: envelopes, glide, routes, pitch ratio, cutoff, gains, LFOs.
    void tick();
    // Re-pitches the sounding voice to the event's key (envelopes and LFOs go on).
    void legato(const N4Event& event, bool glide);
    // Note release (hard: fade out over the voice-fade time); r is the release velocity
    // or -1 when the release carries none.
    void release(bool hard, int r);
    // The amplitude envelope has ended: the instrument may free the voice.
    bool finished() const { return ampEnvelope.stage >= N4Envelope::kDone; }

    // Value a source number reads (null for numbers outside the list).
    const float* sourceValue(int source);
    // Value a destination number adds to (the sink for numbers without one).
    float* destinationValue(int destination);

    N4Synth* module;
    std::int32_t moduleSnapshot;
    std::int32_t routeSnapshot;
    std::int32_t controlCountdown;
    std::int32_t blockSize;
    float blockSizeInverse;
    std::int32_t delay;            // samples of silence before the voice sounds
    ModulatorState lfo[4];         // patch LFO 1 and 2, module LFO 3 and 4
    N4Envelope filterEnvelope;
    N4Envelope ampEnvelope;
    float leftGain, rightGain;
    float leftIncrement, rightIncrement; // per sample
    float pitch;                   // after tick: the frequency ratio
    float cutoff;                  // after tick: radians per sample
    float resonance;
    float amplitude;
    float pan;
    float rootOffset;              // natural-log pitch the instrument adds (a sample's root)
    float targetPitch, currentPitch;
    float velocityCutoffOffset;
    float resonanceOffset;
    float eventGain;
    float panCentre;
    float pitchBase, cutoffBase, resonanceBase, amplitudeBase, panBase;
    float filterEnvelopeDepth, filterKeytrack, glideCoefficient;
    std::int32_t routeCount;
    ModRoute routes[kRouteCapacity];
    // Modulation values (sources and destinations).
    float legatoValue, velocity, offVelocity, key, filterEnvelopeOut, ampEnvelopeOut;
    float lfoOut[4];
    float zero, one, random, alternate, sink, delayValue, busA, busB, lfo3Rate, lfo4Rate;
    float polyPressure;
};

class N4Synth : public zqDSP, public N4VoiceUser {
public:
    static constexpr int kRowCount = 192;
    static constexpr int kPublishedRows = 186;    // the synth alone: settings and matrix
    static constexpr int kDerivedPublished = 189; // with the derived layout
    static constexpr int kControlBlock = 32;
    static constexpr int kMatrixFirstRow = 106;

    enum Row : int {
        kMidiMute = 0, kKeyLow, kKeyLowFade, kKeyHigh, kKeyHighFade, kVelLow, kVelLowFade, kVelHigh,
        kVelHighFade, kMono, kMonoMode, kLegato, kKeyPoly, kMaxPoly, kPriority, kUnisonVoices, kUnisonDetune,
        kUnisonPan, kDelaySync, kDelay, kOctave, kSemitones, kCents, kPitchKeytrack, kPitchBend, kGlideMode,
        kGlideTime, kFilterMode, kCutoff, kResonance, kFilterKeytrack, kFilterRootKey, kFilterVelSens,
        kFilterEnvDepth, kFilterEnvInvert, kFiltEnvOn,
        kFiltEnvFirst = 36, kFiltSync = 57,
        kLevel = 58, kPan = 59,
        kAmpEnvFirst = 60, kAmpSync = 81,
        kRedamper = 82, kOverlap = 83, kOneShot = 84, kOneShotAbove = 85,
        kLfo3First = 86, kLfo4First = 96,
        kMatrixFirst = 106,
        kMod3Name = 186, kMod3Data = 187, kMod4Name = 188, kMod4Data = 189, kFiltEnvName = 190, kAmpEnvName = 191,
    };
    enum GlideMode : int { kGlideOff = 0, kGlideLegato = 1, kGlideOn = 2 };

    N4Synth(zqDSP* parent, zqStreamInfo* streamInfo);
    ~N4Synth() override;

    // The synth's 192 rows (shared, never written).
    static const zqParameterInfo* synthRows();

    // Makes the module's table the derived instrument's: rows 0..2 of derived, the
    // synth's 192 rows, then derived rows 3.. (first row 3; 189 rows published).
    void useDerivedLayout(const zqParameterInfo* derived, int derivedRows = 4);
    // Sends every row's default through setParameter.
    void applyDefaults();

    // --- module operations ---
    bool prepare(zqStreamInfo* info) override;
    // Column k of the matrix rows: the row type under the row's current settings.
    virtual const zqParameterType* modRowType(int k);
    // Value of an instrument's own destination (19 and above); null: none.
    virtual float* extraDestination(N4SynthVoice* voice, int number);
    // Takes a voice (allocateVoice), calls startVoice and sets up the instrument's sound.
    virtual void startNote(const N4Event& event, bool glide) = 0;

    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    // The block work (the derived instrument calls it first): smoothing, LFO phases.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    bool midiEvent(const N4Event* event) override;
    // A voice the pool wants back: a hard release (fade-out).
    void releaseVoice(N4Voice* voice, float* report) override;

    // Starts a voice the derived instrument took from the pool.
    static void startVoice(N4SynthVoice* voice, const N4Event& event, N4Synth* module, bool glide);
    // Module pitch from octave, semitones, fine tune, pitch offset and bend.
    void updatePitch();

    // --- fields (read by voices and derived instruments) ---
    std::int32_t firstRow = 0;
    std::int32_t changeCounter = 0;
    std::int32_t controlBlockSize = kControlBlock;
    float controlBlockInverse = 1.0f / kControlBlock;
    float cutoffConstant = 0.0f;   // ln(2 pi 20 / sample rate)
    float sampleRateInverse = 1.0f / 44100.0f;
    N4Patch* patch = nullptr;
    const N4PatchSettings* settings = nullptr;
    N4Zone keyZone;
    N4Zone velocityZone;
    std::int32_t keyPoly = 0;
    std::int32_t glideMode = kGlideOff;
    bool mono = false, legato = false, midiMute = false, delaySync = false, filterEnvOn = true;
    float delaySetting = 0.0f, glideCoefficient = 1.0f, pitch = 0.0f, cutoff = 0.0f, resonance = 0.0f;
    float filterKeytrack = 0.0f, rootTerm = 0.0f, filterVelSens = 0.0f, filterEnvDepth = 0.0f;
    float levelSquared = 0.0f, levelGain = 0.0f, pan = 0.0f;
    std::int32_t oneShotAbove = 999;
    EnvelopeParams ampEnvelope;
    EnvelopeParams filterEnvelope;
    ModulatorParams* patchLfo1 = nullptr;
    ModulatorParams* patchLfo2 = nullptr;
    ModulatorParams lfo3;
    ModulatorParams lfo4;
    char* lfo3Name = nullptr;
    char* lfo4Name = nullptr;
    char* filterEnvName = nullptr;
    char* ampEnvName = nullptr;
    ModMatrix matrix;
    ModRates rates;                // this instance's rate constant G
    float pitchKeytrack = 1.0001f, fineTune = 0.0f, pitchOffset = 0.0f, bend = 0.0f;
    std::int32_t coarse = 0;
    bool bendOn = true;
    float smoothCutoff = 0.0f, smoothFilterEnvDepth = 0.0f, smoothLevelGain = 0.0f, smoothPan = 0.0f;
    float smoothModWheel = 0.0f, smoothPressure = 0.0f;
    bool smoothingPending = false;
    float lastPitch = 0.0f;
    std::int32_t alternationCounter = 0;
    float modWheel = 0.0f, breath = 0.0f, wheel3 = 0.0f, foot = 0.0f, expression = 1.0f, sustain = 0.0f;
    float soft = 0.0f, channelPressure = 0.0f, bendPosition = 0.0f;
    bool sustainDown = false, sostenutoDown = false;
    std::uint64_t sostenutoSet[2] = {0, 0};
    HeldNoteStack heldNotes;

protected:
    void applySynthRow(int k, float x, int step);
    void applyCutoff();
    // The six smoothed values take their targets; smoothing ends.
    void snapSmoothedValues();
    void applyFilterEnvDepth();
    float rowValue(int k) const { return values[firstRow + k]; }
    void reapplyRow(int k);
    void noteOn(const N4Event& event);
    void noteOff(const N4Event& event);
    void controlChange(int controller, float v);
    bool inSostenuto(int key) const;
    float sampleRate() const;

    std::vector<zqParameterInfo> table_; // this instance's rows (display types are written here)
    N4PatchSettings ownSettings_;        // used while no patch answers
    ModulatorParams ownPatchLfos_[2];
};

} // namespace N4
} // namespace Zel
