#pragma once
// VocalSynth: a MIDI group that makes its child parts sing. The first child is the
// consonant and noise source, the others the sung voice; the part renders them into
// its own buffers and filters them through two all-pole lattice filters (the vocal
// tract) whose 20 reflection coefficients glide toward the shape of the current
// phoneme. Phonemes come from a sequence text started by the first key of a phrase,
// or one at a time from keys 79 to 121.
//
// Registered as "VocalSynth", kind 0 (MIDI group). Parameter row 8 is the sequence text
// (data code 8). Notes it sends the noise child get no note-off by design.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/HeldNotes.h"
#include "engine/core/LatticeFilter.h"
#include "engine/core/N4MidiPart.h"

namespace Zel {
namespace N4 {

class VocalSynth : public N4MidiPart {
public:
    enum Param { kStereo = 0, kBody, kFormant, kFricatives, kStopLength, kTest1, kTest2, kTest3, kPhonemeSequence,
                 kParamCount };
    static constexpr int kPublished = 8;
    static constexpr int kPhonemes = 43;
    static constexpr int kStop = 0;
    static constexpr int kOrder = 20;
    static constexpr int kFirstPhonemeKey = 79;
    static constexpr int kMaxEntries = 64;
    static constexpr int kRingSize = 64;

    struct Phoneme {
        const char* name;
        int closureMs;   // > 0: a stop or fricative with a closure
        int voicing;     // 120: "oo" before it, -120: "y" before it
        float gain;      // the tract's target gain; 0 leaves gain and shape as they are
        const float* shape; // 20 reflection coefficients, or null
    };
    struct Entry {
        int delayMs = 0;
        int transitionMs = 0;
        int phoneme = -1; // -1 ends the sequence
    };
    struct Queued {
        std::int64_t wait = 0; // samples
        int transitionMs = 0;
        int phoneme = 0;
    };

    VocalSynth(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static const Phoneme& phoneme(int index);
    // The phoneme of a name (exact match), 0 ("STOP") when unknown.
    static int phonemeIndex(const std::string& name);
    // Parses a sequence text into entries (at most 63 groups, then an end entry); entry
    // 0 keeps its delay.
    static void parseSequence(const std::string& text, Entry* entries);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;

    // What the tract is moving toward, and where it is (tests, displays).
    float targetGain() const { return target_[0]; }
    const float* targetShape() const { return target_ + 1; }
    float currentGain() const { return current_[0]; }
    float coefficientSmoothing() const { return coefficientSmoothing_; }
    bool stopped() const { return stopped_; }
    float formantStretch() const { return formantStretch_.load(std::memory_order_relaxed); }
    int latticeRows() const { return left_.rows; }
    int lastApplied() const { return lastApplied_; }
    int queuedCount() const { return (ringWrite_ - ringRead_ + kRingSize) % kRingSize; }
    const Queued& queued(int i) const { return ring_[(ringRead_ + i) % kRingSize]; }

private:
    void applySetting(std::int32_t index, float value);
    void queuePhoneme(int p, int delayMs, int transitionMs);
    void push(int delayMs, int transitionMs, int p);
    void applyPhoneme(int p, int transitionMs);
    void render(float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset);
    void clearRing() { ringRead_ = ringWrite_ = 0; }

    std::atomic<bool> stereo_{false};
    std::atomic<float> highPass_{0.0f};
    std::atomic<float> formantStretch_{1.0f};

    // The parsed sequence: two copies, the UI thread fills the one not in use.
    Entry sequences_[2][kMaxEntries];
    std::atomic<int> activeSequence_{0};
    std::string sequenceText_;

    Queued ring_[kRingSize];
    int ringRead_ = 0;
    int ringWrite_ = 0;
    HeldNotes held_;
    int lastQueued_ = kStop;
    int lastVowel_ = 7;
    int lastApplied_ = -1;

    // Index 0 is the gain, 1..20 the reflection coefficients.
    float current_[kOrder + 1] = {};
    float target_[kOrder + 1] = {};
    float coefficientSmoothing_ = 0.05f;
    float amplitude_ = 1.0f;
    bool stopped_ = false;
    float directNoise_ = 1.0f;
    float filteredNoise_ = 1.0f;
    LatticeFilter left_;
    LatticeFilter right_;
    float highPassLeft_ = 0.0f;
    float highPassRight_ = 0.0f;
    bool stereoApplied_ = false;
    std::vector<float> noise_[2];
    std::vector<float> voice_[2];
    std::int32_t bufferFrames_ = 0;
    int tickLength_ = 44;
    int tickCountdown_ = 0;
    int notSilentCountdown_ = 0;
};

} // namespace N4
} // namespace Zel
