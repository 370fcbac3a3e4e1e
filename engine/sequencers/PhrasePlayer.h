#pragma once
// PhrasePlayer: plays one of twelve phrases loaded from Standard MIDI Files on every held
// key: each phrase note is moved by the distance of the key from note 36, so a phrase
// plays on one key or on a chord of keys. The phrase loops over whole bars in the host's
// tempo with an adjustable swing; controllers pass through and the phrase's own pitch
// bend is added to the live bend.
//
// Registered as "PhrasePlayer", kind 0 (MIDI group).
//
// Data codes: 5..16 the phrases' MIDI files (as received), 17..28 their names (128-byte
// slots), 'N4pc'. No default phrase files are shipped or read.
//
// Threads: keys, transport, process and the queue run on the audio thread. A phrase
// loaded on the editor's thread is handed over whole and adopted at the next call.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/PhraseHandOver.h"

namespace Zel {
namespace N4 {

class PhrasePlayer : public N4MidiPartArp {
public:
    enum Param { kLatch = 0, kCurPhrase, kPolyphonic, kSwingDepth, kSwingMode, kPhrase1,
                 kPhraseName1 = kPhrase1 + 12, kParamCount = kPhraseName1 + 12 };
    static constexpr int kPublished = 5;
    static constexpr int kPhrases = 12;
    static constexpr int kNameBytes = 128;
    // Tag of the queued controller and bend records: no key release matches it.
    static constexpr std::int32_t kUntagged = 1000;

    // A phrase's events: 0x10 note-on, 0x80 note-off, 0xB0 controller, 0x30 bend.
    using Event = FilePhraseEvent;
    using Phrase = FilePhrase;

    PhrasePlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~PhrasePlayer() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    // The stored bend of a file's 14-bit value (data1 + 128 data2 - 8192 as offset).
    static float bendOf(int offset);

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
    bool isPlaying() const { return playing_; }
    int currentPhrase() const { return current_; }
    double phraseLength(int p) const
    {
        const Phrase* ph = bank_.phrases[p % kPhrases].live();
        return ph ? ph->length : 0.0;
    }

private:
    void stop();
    void relocate(double p);
    void scheduleNext(std::int32_t offset);
    const Phrase* phrase() const { return bank_.phrases[current_].live(); }

    bool latch_ = false;
    bool polyphonic_ = true;
    float swingDepth_ = 0.0f;
    float swingUnit_ = 0.125f;
    int current_ = 0;

    PhraseBank<Phrase> bank_{kPhrase1, kPhraseName1};
    static_assert(kPhrases == PhraseBank<Phrase>::kCount && kNameBytes == PhraseBank<Phrase>::kNameBytes,
                  "the phrase bank holds the phrase rows");

    bool playing_ = false;
    int index_ = 0;
    double position_ = 0.0;
    PhraseRates rates_;
    N4Event modulation_;
    HeldNotes held_;
    HeldNotes playKeys_;
    HeldNotes sounding_;
    std::uint8_t soundingKey_[128] = {};
    std::int16_t shift_[128] = {}; // per incoming key: the shift its note-on carried
};

} // namespace N4
} // namespace Zel
