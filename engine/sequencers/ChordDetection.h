#pragma once
// ChordDetection: recognises the chord of the notes played into it (root and one of 26
// types) and either plays the chord's root as one note at the end of a trigger window, or
// loops one of twelve phrases loaded from Standard MIDI Files with every phrase note moved
// into the scale of the recognised chord. The played notes do not pass on; every other
// event does.
//
// Registered as "ChordDetection", kind 1 (MIDI processor).
//
// Data codes: 7..18 phrase files (a Standard MIDI File each; handed back as loaded, so
// they save with the song), 19..30 phrase names, 32 chord name, 'N4pc'.
//
// Threads: notes, transport, process and the tick on the audio thread. Parameters and
// phrase loading may come from the editor's thread; what they ask of playback is carried
// out by the next block.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"

namespace Zel {
namespace N4 {

class ChordDetection : public N4MidiPartArp {
public:
    enum Param {
        kTriggerMode = 0, kLatency, kSequencerOn, kCurPhrase, kLatch, kSwingDepth, kSwingMode, kPhrase1,
        kPhraseName1 = kPhrase1 + 12, kParamCount = kPhraseName1 + 12
    };
    static_assert(kParamCount == 31, "row layout");
    static constexpr int kPublished = 7;
    static constexpr int kPhrases = 12;
    static constexpr int kPhraseCapacity = 1024;
    static constexpr int kNameChars = 125;
    static constexpr std::int32_t kChordNameCode = 32;

    struct PhraseEvent {
        N4Event event;
        float time = 0.0f; // quarter notes
    };
    struct Phrase {
        int count = 0;
        float length = 0.0f;
        PhraseEvent events[kPhraseCapacity];
        char name[kNameChars + 1] = {};
        std::vector<std::uint8_t> file;
    };

    ChordDetection(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ChordDetection() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void deliverDue(std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void transport(std::uint32_t flags, double jump) override;

    // Views (tests, editors).
    int chordType() const { return chordType_; }
    int chordRoot() const { return chordRoot_; }
    int chordOctave() const { return octave_; }
    const char* chordName() const { return chordName_; }
    const Phrase& phrase(int i) const { return phrases_[i < 0 ? 0 : (i >= kPhrases ? kPhrases - 1 : i)]; }
    int currentPhrase() const { return current_.load(); }
    bool playing() const { return playing_; }
    // A phrase note m mapped into the scale of a chord.
    static int mapNote(int m, int type, int root);
    // Recognises the chord of the given notes: type and root (-1 when none), lowest octave.
    static void recognise(const int* notes, int n, int* type, int* root, int* octave);

private:
    enum Request : std::uint32_t { kRequestStop = 1u << 0, kRequestReleaseRoot = 1u << 1, kRequestResync = 1u << 2 };

    bool loadPhrase(int index, const void* data, std::int32_t size);
    void recognise();
    void updateName();
    void triggerRoot();
    void releaseRoot();
    void resync(double q, bool keepNoteOffs);
    void schedule(std::int32_t x);
    void stopPhrase();
    void sendOut(const N4Event& e) { N4MidiPart::midiEvent(&e); }

    std::atomic<int> triggerMode_{0};
    std::atomic<int> window_{0};
    std::atomic<bool> sequencerOn_{true};
    std::atomic<int> current_{0};
    std::atomic<bool> latch_{false};
    std::atomic<float> swingDepth_{0.0f};
    std::atomic<double> swingGrid_{0.125};
    std::atomic<std::uint32_t> requests_{0};

    HeldNotes held_;
    int chordType_ = -1;
    int chordRoot_ = -1;
    int octave_ = 0;
    char chordName_[16] = {};
    bool playing_ = false;
    int next_ = 0;
    double p_ = 0.0;
    int lastRoot_ = -1;
    bool rootSounding_ = false;
    int highestVelocity_ = 0;
    std::int64_t elapsed_ = 1 << 30;
    double sampleRate_ = 44100.0;
    double barLength_ = 4.0;
    double beatsPerSample_ = 2.0 / 44100.0;
    double samplesPerBeat_ = 22050.0;
    Phrase phrases_[kPhrases];
};

} // namespace N4
} // namespace Zel
