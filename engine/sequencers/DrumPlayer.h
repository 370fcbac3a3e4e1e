#pragma once
// DrumPlayer: twelve drum phrases read from Standard MIDI Files; while key (trigger base
// + p) is held, phrase p loops for the drum instrument after this part. Several phrases
// run at once, each with its own position, pending event and sounding notes. Swing
// delays the phrase events; Latch keeps phrases running after their keys are released.
// Phrases follow the tempo, not the host position: a phrase starts at its beginning.
//
// Registered as "DrumPlayer", kind 0 (MIDI group).
//
// Data codes: 4..15 the phrases' MIDI files (as received), 16..27 their names (128-byte
// slots), 'N4pc'. No default phrase files are shipped or read.
//
// Threads: keys, transport, process and the queue run on the audio thread. A phrase
// loaded on the editor's thread is handed over whole and adopted at the next block.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/PhraseHandOver.h"

namespace Zel {
namespace N4 {

class DrumPlayer : public N4MidiPartArp {
public:
    enum Param { kLatch = 0, kTriggerOctave, kSwingDepth, kSwingMode, kPhrase1, kPhraseName1 = kPhrase1 + 12,
                 kParamCount = kPhraseName1 + 12 };
    static constexpr int kPublished = 4;
    static constexpr int kPhrases = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kNameChars = 125;

    // A phrase's events are note-ons (0x10) and note-offs (0x80); it loops over its length.
    using Event = FilePhraseEvent;
    using Phrase = FilePhrase;

    DrumPlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~DrumPlayer() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void idle() override;
    void deliverDue(std::int32_t offset) override;

    // Read-only views (tests).
    bool isPlaying(int p) const { return playing_[p % kPhrases]; }
    int triggerBase() const { return triggerBase_.load(); }
    double beatsPerBar() const { return rates_.barLength; }

private:
    void startPhrase(int p);
    void stopPhrase(int p);
    void stopAll();
    void scheduleNext(int p, std::int32_t offset);

    std::atomic<bool> latch_{true};
    std::atomic<int> triggerBase_{36};
    std::atomic<float> swingDepth_{0.0f};
    std::atomic<float> swingPeriod_{0.125f};

    PhraseBank<Phrase> bank_{kPhrase1, kPhraseName1};
    static_assert(kPhrases == PhraseBank<Phrase>::kCount && kNameBytes == PhraseBank<Phrase>::kNameBytes,
                  "the phrase bank holds the phrase rows");
    bool playing_[kPhrases] = {};
    int next_[kPhrases] = {};
    double position_[kPhrases] = {};
    HeldNotes sounding_[kPhrases];
    HeldNotes held_;
    PhraseRates rates_;
};

} // namespace N4
} // namespace Zel
