#pragma once
// RexPlayer: plays the slices of a REX loop as notes (24 + slice number) at their places
// in the loop, so a slice instrument after it, loaded with the same loop, sounds the loop
// in time with the host. Four editable variations of the slice list, each with an
// untouched base copy; a clipboard, names, a randomizer, swing and quantize of slice
// positions; keys from the split key start and transpose the loop, keys below it play
// single slices. The player keeps only slice positions and the loop length, never audio.
//
// Registered as "RexPlayer", kind 0 (MIDI group).
//
// Data codes: 12..15 variations (blobs), 16..19 their names, 20 import a REX file by
// path, 22 randomize, 23 revert, 24 copy, 25 paste, 26 slice command, 27 display
// record, 28 loop position, 29 sounding slice, 'trig', 'N4zz', 'N4pc'.
//
// Threads: keys, ticks, process and the transport run on the audio thread. Data codes
// change the variations in place on the editor's thread and hand relocations and stops
// to the audio thread as requests that its next call carries out.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/core/PublishedWords.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

class RexPlayer : public N4MidiPartArp {
public:
    enum Param {
        kLatch = 0, kSpeed, kSplitMode, kKeytrack, kRetrigger, kSwingDepth, kSwingMode, kCurVariation, kHQDepth,
        kHQGrid, kHostSync, kLength, kVariation1, kVariationName1 = 16, kImportRexFile = 20, kParamCount = 21
    };
    static constexpr int kPublished = 12;
    static constexpr int kVariations = 4;
    static constexpr int kMaxSlices = 92;
    static constexpr int kNameBytes = 128;
    static constexpr std::int32_t kRandomizeCode = 22, kRevertCode = 23, kCopyCode = 24, kPasteCode = 25,
                                  kSliceCommandCode = 26, kDisplayCode = 27, kPositionCode = 28,
                                  kSoundingCode = 29;
    static constexpr std::int32_t kSliceBytes = 32, kDisplayBytes = 1480;
    // Retries of the randomizer's shuffle before it keeps its last result.
    static constexpr int kShuffleRetries = 64;

    struct Slice {
        std::uint8_t kind = 0x10; // 0x10 note slice, 0x80 note-off marker
        std::uint8_t note = 24;
        std::uint8_t velocity = 100;
        std::uint8_t spare = 0;
        std::int32_t value4 = 0;
        float value8 = 0.0f;
        float gain = 1.0f;
        std::uint8_t byte16 = 0;
        std::uint8_t pad[3] = {};
        std::int32_t index = 0;
        float start = 0.0f; // beats from the loop start
        std::int32_t flags = 0; // bit 0 muted
    };
    static_assert(sizeof(Slice) == 32, "slice records are 32 bytes");
    struct Variation {
        std::int32_t count = 0;
        float length = 0.0f;
        Slice slices[kMaxSlices];
    };

    RexPlayer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~RexPlayer() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    // The blob of a variation (8 + 32 n bytes) and back; false for a blob that is not
    // exactly a count and that many records within the store.
    static std::int32_t writeVariation(const Variation& v, std::uint8_t* out);
    static bool readVariation(const std::uint8_t* in, std::int32_t size, Variation& v);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void deliverDue(std::int32_t offset) override;

    // Read-only views (editor, tests).
    bool isPlaying() const { return playing_; }
    const Variation& variation(int v) const { return variations_[v & 3]; }
    const Variation& baseCopy(int v) const { return base_[v & 3]; }
    int slicesInLoop() const { return slicesInLoop_; }
    double loopLength() const { return loopLength_; }
    int splitKey() const { return splitKey_.load(); }
    int randomizeCounter() const { return counter_; }

private:
    enum Request : std::uint32_t { kReqRelocate = 1, kReqStop = 2, kReqStopOrPend = 4, kReqRetime = 8,
                                   kReqLatchOff = 16 };

    // Playback (audio thread).
    void carryOutRequests();
    void retime();
    void stop();
    void relocate(double x);
    void schedule();
    double gridShift(double x) const;
    double swingShift(double x) const;
    // Where playback places a slice start: swing first, then quantize.
    double placed(double start) const;
    double startPosition() const;

    // Variations (editor thread).
    void applyLength();
    void recount();
    void rebuildDisplay();
    void variationChanged();
    void importFile(const char* path);
    void randomize();
    void restoreFromBase(Variation& v, const Variation& base);
    double smallestGap(const Variation& v, int count) const;
    void sortInLoop(Variation& v);

    // Settings.
    std::atomic<bool> latch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<int> splitKey_{36};
    std::atomic<float> keytrack_{1.0f};
    std::atomic<bool> retrigger_{false};
    std::atomic<float> swingDepth_{0.0f};
    std::atomic<double> swingPeriod_{0.25};
    std::atomic<int> current_{0};
    std::atomic<float> quantizeDepth_{0.0f};
    std::atomic<double> grid_{0.125};
    std::atomic<int> hostSync_{0};
    std::atomic<int> lengthStep_{2};
    PendingRequests requests_;

    // Stores.
    Variation variations_[kVariations];
    Variation base_[kVariations];
    Variation clipboard_;
    char names_[kVariations][kNameBytes] = {};
    double loopLength_ = 4.0;
    int slicesInLoop_ = 0;
    int counter_ = 0;
    // The display answer is built on whichever thread changes what it shows and published
    // whole; a build that finds another one publishing leaves a rebuild to the next block
    // (or the next question). display_ is the asking thread's copy.
    PublishedWords<kDisplayBytes / 4> shownDisplay_;
    std::atomic<bool> displayWriting_{false};
    std::atomic<bool> displayStale_{false};
    std::uint8_t display_[kDisplayBytes] = {};
    std::uint8_t blob_[8 + kSliceBytes * kMaxSlices] = {};
    float positionAnswer_ = -1.0f;
    std::int32_t soundingAnswer_ = -1;
    std::int32_t splitAnswer_ = 0;

    // Playback state.
    std::atomic<bool> playing_{false}; // the editor's cursor reads it
    bool hostPlaying_ = false;
    double loopPosition_ = 0.0;
    int next_ = 0;
    int scheduled_ = 0;
    int lastNote_ = 255;
    int velocity_ = 100;
    int pitchOffset_ = 0;
    std::int16_t shift_[128] = {};
    HeldNotes held_;
    bool stopOnRelease_ = false;
    N4Event modulation_;
    double framesPerBeat_ = 22050.0;
    double beatsPerFrame_ = 1.0 / 22050.0;
    double beatsPerBar_ = 4.0;
};

} // namespace N4
} // namespace Zel
