#pragma once
// Phrases that the editor's thread loads while the audio thread plays: the editor builds
// a complete new phrase and publishes it; the audio thread adopts it at its next call and
// gives the old one back; the editor frees what was given back. Neither side locks and
// the audio thread never allocates or frees.
//
//   HandOver<Phrase> slot;
//   slot.publish(new Phrase(...));   // editor thread (frees what was given back first)
//   slot.adopt();                    // audio thread, at the start of every call
//   const Phrase* p = slot.live();   // audio thread
//
// The phrase players build on it: PhraseBank (twelve phrase slots with their files and
// names), FilePhrase (a phrase read from a file) and PhraseRates (the stream's timing).
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/content/MidiFileReader.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/QueueCommand.h"
#include "engine/sequencers/SequencerKit.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

template <class T> class HandOver {
public:
    HandOver() = default;
    ~HandOver()
    {
        delete live_;
        delete pending_.exchange(nullptr);
        delete retired_.exchange(nullptr);
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Editor thread: replaces whatever waits for adoption.
    void publish(T* next)
    {
        collect();
        delete pending_.exchange(next, std::memory_order_acq_rel);
    }
    // Editor thread: frees the phrase the audio thread gave back.
    void collect() { delete retired_.exchange(nullptr, std::memory_order_acq_rel); }
    // Audio thread: takes a published phrase when the previous one can be given back.
    bool adopt()
    {
        if (!pending_.load(std::memory_order_acquire) || retired_.load(std::memory_order_acquire))
            return false;
        T* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
        if (!next)
            return false;
        retired_.store(live_, std::memory_order_release);
        live_ = next;
        return true;
    }
    const T* live() const { return live_; }

private:
    T* live_ = nullptr;
    std::atomic<T*> pending_{nullptr};
    std::atomic<T*> retired_{nullptr};
};

// A phrase read from a file: its events in time order and its length in beats.
struct FilePhraseEvent {
    N4Event event;
    float time = 0.0f; // beats
};
struct FilePhrase {
    std::vector<FilePhraseEvent> events;
    double length = 0.0; // beats
};

// A file as received: the bytes kept for the patch state.
struct StoredFile {
    std::vector<std::uint8_t> bytes;
    const void* answer(std::int32_t* size) const
    {
        *size = static_cast<std::int32_t>(bytes.size());
        return bytes.empty() ? nullptr : bytes.data();
    }
};

// Keeps the bytes as received and reads a copy of them (the reader writes into the image
// it parses), calling take(const MidiFileEvent&) for each event of the merged tracks.
template <class F> void readStoredFile(StoredFile& file, const void* data, std::int32_t size, F take)
{
    if (data && size > 0)
        file.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    else
        file.bytes.clear();
    if (file.bytes.empty())
        return;
    std::vector<std::uint8_t> image(file.bytes);
    MidiFileReader reader(image.data(), static_cast<std::int32_t>(image.size()));
    reader.mergeTracks();
    const MidiFileEvent* events = reader.events(0);
    const std::int32_t n = events ? reader.eventCount(0) : 0;
    for (std::int32_t i = 0; i < n; ++i)
        take(events[i]);
}

// Name slots of the phrase players: 128 bytes, at most 125 characters. A text is taken
// when it has at most 125 characters before its terminator and the data is no longer than
// the slot (so a whole slot written to a patch comes back).
bool takePhraseName(char (&slot)[128], const void* data, std::int32_t size);

// The twelve phrase slots of a phrase player: the phrases handed over to the audio thread,
// their files as received and their names. The files answer the data codes firstFile ..
// firstFile + 11, the names firstName .. firstName + 11.
template <class Phrase> struct PhraseBank {
    static constexpr int kCount = 12;
    static constexpr int kNameBytes = 128;

    PhraseBank(std::int32_t firstFileCode, std::int32_t firstNameCode)
        : firstFile(firstFileCode), firstName(firstNameCode)
    {
    }

    // The phrase slot of a file or name code; -1 for any other code.
    int fileSlot(std::int32_t code) const { return code >= firstFile && code < firstFile + kCount ? code - firstFile : -1; }
    int nameSlot(std::int32_t code) const { return code >= firstName && code < firstName + kCount ? code - firstName : -1; }

    // Editor thread: a name row (see takePhraseName).
    bool takeName(int slot, const void* data, std::int32_t size) { return takePhraseName(names[slot], data, size); }
    // A file as received or a whole name slot; nullptr (size 0) for any other code.
    const void* answer(std::int32_t code, std::int32_t* size) const
    {
        *size = 0;
        const int f = fileSlot(code);
        if (f >= 0)
            return files[f].answer(size);
        const int n = nameSlot(code);
        if (n >= 0) {
            *size = kNameBytes;
            return names[n];
        }
        return nullptr;
    }
    // Audio thread: adopts every published phrase.
    void adoptAll()
    {
        for (auto& p : phrases)
            p.adopt();
    }
    // Editor thread: frees every phrase the audio thread gave back.
    void collectAll()
    {
        for (auto& p : phrases)
            p.collect();
    }

    const std::int32_t firstFile;
    const std::int32_t firstName;
    HandOver<Phrase> phrases[kCount];
    StoredFile files[kCount];
    char names[kCount][kNameBytes] = {};
};

} // namespace N4
} // namespace Zel

namespace Zel {
namespace N4 {

// Rates below this many samples a beat (tens of thousands of beats a minute) are not
// taken: a step would last less than a sample and a loop would turn over and over at one
// instant of the block.
constexpr double kFewestSamplesPerBeat = 64.0;
inline bool usableRate(const zqStreamInfo* info)
{
    return info && info->samplesPerBeat >= kFewestSamplesPerBeat && info->beatsPerSample > 0.0;
}

// The stream's timing as a phrase player keeps it between blocks.
struct PhraseRates {
    double samplesPerBeat = 22050.0;
    double beatsPerSample = 1.0 / 22050.0;
    double barLength = 4.0; // folded (foldBarLength)

    // Takes the stream's rates when they are usable (usableRate); keeps the last otherwise.
    void take(const zqStreamInfo* info)
    {
        if (!usableRate(info))
            return;
        samplesPerBeat = info->samplesPerBeat;
        beatsPerSample = info->beatsPerSample;
        barLength = foldBarLength(info->barLength);
    }
    // Transport calls: takes the rates once the host reports a tempo.
    void follow(const zqStreamInfo* info)
    {
        if (info && info->tempo > 0.0 && info->beatsPerSample > 0.0)
            take(info);
    }
};

// Samples until a time that lies beats ahead, truncated; the small allowance keeps a time
// that falls on a sample from landing one sample early through rounding of the running
// position.
inline std::int32_t samplesAhead(double beats, double samplesPerBeat)
{
    return static_cast<std::int32_t>(beats * samplesPerBeat + 1e-6);
}

} // namespace N4
} // namespace Zel
