#pragma once
// PolyPhraseSeq: twelve polyphonic phrases of up to 1,024 note events, played in time with
// the host into the parts below it. Played keys select, start, hold and transpose the
// phrases; every note carries level, pan, cutoff and decay.
//
// Registered as "PolyPhraseSeq", kind 1 (MIDI processor).
//
// Data codes: 19..30 phrase blobs (12 + 32 x events), 31..42 name slots (128 bytes),
// 65/'reco', 66/'play', 67/'stop', 68/'tran', 69, 75, 78, 80/81 (the pattern models),
// 82 current name, 83 transposition name, 84 key zones, 85, 86 (bytes of all phrases),
// 'grve', 'CADi', 'CADs', 'beat', 'curp', 'lpfr', 'patt', 'prer', 'imai', 'nwgr', 'scal',
// 'keyr', 'N4zz', 'N4pc'.
//
// Threads: keys, transport and process run on the audio thread. Parameters, data codes and
// the pattern models may come from the editor's thread: they write the phrase store in
// place and raise requests (stop, trigger, resync) that the next block carries out.
// Answers are built in buffers of the instance.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/NoteOffRing.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

struct PhraseEvent {
    enum Flag : std::int32_t { Muted = 1, Legato = 2, Recording = 4, PendingTidy = 0x80 };
    static constexpr std::int32_t kBytes = 32;
    static constexpr std::int32_t kModWheel = 128, kSustain = 129, kPitchBend = 130;
    static constexpr std::int32_t kHighestNoteKey = 79;

    float time = 0.0f;   // beats from the phrase start
    float length = 0.25f;
    std::int32_t key = 0; // note - 48; 128..130 controllers
    float level = 1.0f;
    float pan = 0.5f;
    float cutoff = 1.0f;
    float decay = 1.0f;
    std::int32_t flags = 0;

    bool isController() const { return key >= kModWheel && key <= kPitchBend; }
};
static_assert(sizeof(PhraseEvent) == PhraseEvent::kBytes, "phrase event layout");

struct PhraseRecord {
    static constexpr int kCapacity = 1024;
    static constexpr std::int32_t kHeaderBytes = 12;
    static constexpr std::int32_t kBytes = kHeaderBytes + kCapacity * PhraseEvent::kBytes; // 32,780

    std::int32_t eventCount = 0;
    float loopEnd = 0.0f;
    float loopStart = 0.0f;
    PhraseEvent events[kCapacity];

    std::int32_t blobBytes() const { return kHeaderBytes + eventCount * PhraseEvent::kBytes; }
    // The phrase's first blobBytes() bytes, little-endian.
    void write(std::uint8_t* out) const;
    // A blob of header + n events: taken when n lies in 0..1024 and the length holds
    // them all (answers false and leaves the phrase as it was otherwise).
    bool read(const std::uint8_t* in, std::int32_t length);
};

struct KeyZoneEntry {
    std::int32_t key;
    std::int32_t pitchClass;
    std::int32_t octave;
    std::int32_t scaleCode;
};
static_assert(sizeof(KeyZoneEntry) == 16, "key zone layout");

class AbstractPatternDataModel;
class PolyPhraseSeqMultiPatternModel;
class PolyPhraseSeqPatternModel;
class PolyPhraseRandomize;
class MidiFileReader;
class MidiFileWriter;

class PolyPhraseSeq : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLatch, kSpeed, kSync, kGrooveDepth, kGrooveMode, kHumanizeVelo, kHumanizeTime, kScale,
        kDummy1, kDummy2, kGrid, kNoteRange, kRandDepth, kRandParamReorder, kRandParamLev, kRandParamFilter,
        kRandParamDecay, kRandParamPan, kPhrase1, kPhraseName1 = kPhrase1 + 12, kFillMode1 = kPhraseName1 + 12,
        kMaxNoteLength = kFillMode1 + 12, kNoteRepeat, kNoteRepeatMode, kNoteRepeatModeDepth, kVeloOffset, kDynamics,
        kAccentuate, kAccentuateMode, kParamCount
    };
    static_assert(kPhrase1 == 19 && kPhraseName1 == 31 && kFillMode1 == 43 && kMaxNoteLength == 55 &&
                      kParamCount == 63,
                  "row layout");
    static constexpr int kPublished = 9;
    static constexpr int kPatterns = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kNameChars = 125;
    static constexpr int kShortNameBytes = 16;
    static constexpr int kZones = 80;
    static constexpr int kNoteBase = 48;
    static constexpr double kNoteOffGuardSeconds = 0.05;

    // Data codes beyond the rows.
    static constexpr std::int32_t kRecordCode = 65, kPlayCode = 66, kStopCode = 67, kTransportCode = 68,
                                  kPlayBeatsCode = 69, kLoopFractionCode = 75, kSoundingCode = 78,
                                  kPatternModelCode = 80, kMultiModelCode = 81, kCurrentNameCode = 82,
                                  kTransposeNameCode = 83, kKeyZonesCode = 84, kZoneIndexCode = 85,
                                  kAllPhraseBytesCode = 86;

    PolyPhraseSeq(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~PolyPhraseSeq() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The item lengths of Grid and of Max Note Length / Note Repeat, in beats.
    static double gridBeats(int step);
    static double noteLengthBeats(int step);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void idle() override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void deliverDue(std::int32_t offset) override;
    bool midiEvent(const N4Event* event) override;
    void transport(std::uint32_t flags, double jump) override;

    static constexpr int kSplitKey = 36;
    static constexpr int kSoundingListSize = 16;
    // The note event that carries a phrase note's sound values (first byte 0x60).
    struct PhraseNoteEvent {
        N4Event event;
        float pan = 0.5f;
        float cutoff = 1.0f;
        float decay = 1.0f;
        float timingOffset = 0.0f; // beats, 0 or negative
        std::int32_t reserved = 0;
    };
    static_assert(sizeof(PhraseNoteEvent) == 52, "phrase note event layout");

    // Editor-thread requests for the next block (the pattern models).
    void requestTrigger(int pattern) { pendingTrigger_.store(clampPattern(pattern)); }
    void requestRelease(int pattern) { pendingRelease_.store(clampPattern(pattern)); }
    void requestPreviewOn(int row) { previewOn_.store(row); }
    void requestPreviewOff(int row) { previewOff_.store(row); }
    void requestResync() { resyncWhenRunning(); }
    bool hold() const { return hold_.load(); }
    double position() const { return position_.load(); }
    int soundingEvents(int* list) const;

    // Read-only views (editors, models, tests).
    int currentPattern() const { return current_.load(std::memory_order_acquire); }
    int selectedPattern() const { return selected_.load(std::memory_order_acquire); }
    const PhraseRecord& phrase(int p) const { return phrases_[clampPattern(p)]; }
    PhraseRecord& phrase(int p) { return phrases_[clampPattern(p)]; }
    const PhraseRecord& loadedPhrase(int p) const { return loaded_[clampPattern(p)]; }
    const char* patternName(int p) const { return names_[clampPattern(p)]; }
    int loopStartIndex(int p) const { return loopIndex_[clampPattern(p)]; }
    const KeyZoneEntry& zone(int j) const { return zones_[j < 0 ? 0 : (j >= kZones ? kZones - 1 : j)]; }
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
    bool recordMode() const { return record_.load(std::memory_order_acquire); }
    bool replaceMode() const { return replace_; }
    double recordQuantum() const { return quantum_; }
    bool latch() const { return latch_.load(); }
    double speedFactor() const { return speed_.load(); }
    int syncMode() const { return sync_.load(); }
    double grid() const { return grid_.load(); }
    int noteRange() const { return noteRange_.load(); }
    int transpose() const { return transpose_.load(); }
    int scaleMode() const { return scaleMode_.load(); }
    int scaleRoot() const { return scaleRoot_.load(); }
    double dynamicsFactor() const { return dynamics_.load(); }
    double velocityOffset() const { return veloOffset_.load(); }
    double maxNoteLength() const { return maxLength_.load(); }
    double noteRepeatPeriod() const { return repeatPeriod_.load(); }
    int noteRepeatMode() const { return repeatMode_.load(); }
    double accentPeriod() const { return accentPeriod_.load(); }
    bool offBeatAccent() const { return offBeatAccent_.load(); }
    double swingPeriod() const { return swingPeriod_.load(); }
    int fillMode(int p) const { return fillMode_[clampPattern(p)].load(); }
    float randomDepth() const { return randDepth_.load(); }
    float randomDepthClass() const { return randDepthClass_.load(); }
    bool randomCategory(int c) const { return randCategory_[c < 0 ? 0 : (c > 4 ? 4 : c)].load(); }
    const SequencerClock& clock() const { return clock_; }
    std::int32_t keyRangeTop() const { return keyRangeTop_.load(); }

    // Phrase operations (editor's thread, and the block for recording). Every operation
    // stays within the 1,024 events of a phrase.
    static int sortEvents(PhraseRecord& phrase, int followIndex);
    int resolveOverlaps(int pattern, int keepIndex);
    void deleteEvent(int pattern, int index);
    // The new event's index, or -1 when the phrase is full.
    int addEvent(int pattern, float time, int key, float level, bool sort, float length, bool notify);
    void updateLoopStartIndex(int pattern); // -1: all twelve
    void notifyEventsChanged();
    void stripControllerEvents(int pattern);
    void transposeOctave(int pattern, bool down);
    void snapToTriad(int pattern, bool minor);
    void transposeKeys(PhraseRecord& phrase, int semitones, bool fitToScale);
    void copyPhraseTo4Bars(int pattern);
    void buildProcessedPhrase();
    void updatePatternName();
    void updateTransposeName();
    int lastAddedIndex() const { return lastAdded_; }
    const PhraseRecord& processedPhrase() const { return processed_; }
    PolyPhraseRandomize& randomizer() { return *randomizer_; }
    // The transposed note of stored key n fitted to the active scale.
    int mapKeyToScale(int n) const;
    void setTransposition(int semitones) { transpose_ = semitones; updateTransposeName(); }
    // Standard MIDI files and the clipboard event list (editor's thread).
    static constexpr std::int32_t kClipboardRecordBytes = 44;
    static constexpr std::int32_t kExportBytes = 65536;
    // The file bytes (valid until the next export), or null when nothing was written or
    // the file would not fit whole.
    const std::uint8_t* exportMidi(int pattern, std::int32_t* size);
    int nextExportEvent(int pattern, const bool* offWritten, const bool* onWritten, float* time, int* kind) const;
    // Imports into a pattern, or into all twelve for a negative one; false for bytes that
    // are not a MIDI file (the phrases stay).
    bool importMidi(int pattern, const void* data, std::int32_t length);
    void convertMidiToPhrase(PhraseRecord& phrase, const MidiFileReader& reader);
    // Finishes an import into pattern q (or all twelve) after convertMidiToPhrase.
    void finishImport(int pattern);
    void buildClipboardRecords(int pattern);
    void setClipboardRecords(const void* records, std::int32_t byteLength);
    const std::uint8_t* clipboardRecords(std::int32_t* bytes) const;


    void markEventsChanged() { eventsChanged_.store(true, std::memory_order_release); }
    void markProcessedStale() { processedStale_.store(true, std::memory_order_release); }
    static const char* pitchClassName(int pc);

private:
    friend class PolyPhraseSeqMultiPatternModel;
    friend class PolyPhraseSeqPatternModel;
    enum Request : std::uint32_t {
        kRequestStop = 1u << 0,
        kRequestTrigger = 1u << 1, // trigger the current / selected pattern
        kRequestResync = 1u << 2,  // rates from the stream information, then re-synchronise
        kRequestReset = 1u << 3,
        kRequestClearKeys = 1u << 4, // forget the held input keys
        kRequestStopAndReset = 1u << 5,
    };
    void carryOutRequests();
    void blockUpdate(bool reset);
    void handleMidiEvent(const N4Event& e);
    void keyOn(int key, int velocity);
    void keyOff(int key);
    void selectPlayingPhrase();
    double syncPosition(bool fromStart, bool keepPosition);
    void resyncPosition();
    void scheduleNextEvent();
    void tickNote(N4TimedNote& record, std::int32_t offset);
    void sendOut(const N4Event& e) { N4MidiPart::midiEvent(&e); }
    // Recording (PolyPhraseRecord.cpp).
    void setRecordMode(bool on);
    void recordNote(int key, int velocity);
    void recordStep(std::int32_t frames);
    void settleRecorded(int pattern);
    double recordTime();
    double quantize(double t) const { return std::floor((t + quantum_ / 2.0) / quantum_) * quantum_; }
    void reportPlaying();
    // Idle: the 'play' and 'strt' reports flagged by the audio thread.
    void postReports();
    // An edit changed what plays: the next block re-synchronises (when running).
    void resyncWhenRunning()
    {
        if (isPlaying())
            requests_.raise(kRequestResync);
    }

    static int clampPattern(int p) { return p < 0 ? 0 : (p >= kPatterns ? kPatterns - 1 : p); }
    bool loadPhrase(int pattern, const void* data, std::int32_t size);
    bool takePatternName(int pattern, const void* data, std::int32_t size);
    void applyRates();
    void reportPlayState();
    void stopPlayback();
    void postNotice(std::int32_t code);
    void buildGrooveTable();
    double positionInLoop(double p) const;
    double grooveOffset(double t);

    // Settings (atomics: setParameter may come from another thread than process).
    std::atomic<bool> active_{true};
    std::atomic<bool> latch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<int> sync_{0};
    std::atomic<float> grooveDepth_{1.0f};
    std::atomic<int> grooveMode_{0};
    std::atomic<double> swingPeriod_{0.0};
    std::atomic<bool> grooveChanged_{false};
    std::atomic<bool> grooveSeen_{false};
    std::atomic<float> humanizeVelo_{0.0f};
    std::atomic<int> scaleMode_{0};
    std::atomic<int> scaleRoot_{0};
    std::atomic<bool> scaleEcho_{false};
    std::atomic<bool> scaleReport_{false};
    std::atomic<double> grid_{0.25};
    std::atomic<int> noteRange_{1};
    std::atomic<int> transpose_{0};
    std::atomic<int> transposeZone_{0};
    std::atomic<float> randDepth_{0.5f};
    std::atomic<float> randDepthClass_{0.5f};
    std::atomic<bool> randCategory_[5];
    std::atomic<int> fillMode_[kPatterns];
    std::atomic<double> maxLength_{10000.0};
    std::atomic<double> repeatPeriod_{10000.0};
    std::atomic<int> repeatMode_{1};
    std::atomic<float> repeatDepth_{0.0f};
    std::atomic<double> veloOffset_{0.0};
    std::atomic<double> dynamics_{1.0};
    std::atomic<float> accent_{0.0f};
    std::atomic<double> accentPeriod_{4.0};
    std::atomic<bool> offBeatAccent_{false};
    std::atomic<bool> processedStale_{true};
    std::atomic<std::int32_t> keyRangeTop_{127};

    // Playback state (written by the audio thread).
    std::atomic<bool> playing_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> record_{false};
    std::atomic<int> current_{0};
    std::atomic<int> selected_{0};
    std::atomic<double> position_{0.0};   // phrase beats at the start of the block
    std::atomic<int> lastEvent_{-1};
    std::atomic<std::int32_t> lastBeat_{-1};
    const PhraseRecord* playPhrase_ = nullptr;
    int nextEvent_ = -1;
    bool nothingScheduled_ = false;
    double timingOffset_ = 0.0;
    bool shortPhrase_ = false;
    bool keepPlace_ = false;
    bool reportGuard_ = false;
    bool resetFlag_ = false;
    bool listUpkeep_ = true;
    std::atomic<int> pendingTrigger_{-1};
    std::atomic<int> pendingRelease_{-1};
    std::atomic<int> previewOn_{-1};
    std::atomic<int> previewOff_{-1};
    int lastPreview_ = 0;
    int lastTriggered_ = 0;
    int triggerVelocity_ = 100;
    int activeScaleMode_ = 0;
    int activeScaleRoot_ = 0;
    std::atomic<int> soundingCount_{0};
    int soundingList_[kSoundingListSize] = {};
    std::atomic<bool> stopRequest_{false};
    PlayReports reports_;
    bool replace_ = false;
    bool carrying_ = false; // a trigger or release request is being carried out
    double quantum_ = 1.0 / 64.0;
    double allowance_ = 0.0;
    int lastInputKey_ = -1;
    std::int32_t soundingPlayKey_[128]; // the input key whose playing sounded each output key
    HeldNotes heldInput_;
    HeldNotes soundingOutput_;
    // Its first key and its pitch classes (bit 0: C) as the last block left them, for the editor.
    std::atomic<std::int32_t> shownSounding_{-1};
    std::atomic<std::uint32_t> shownClasses_{0};
    std::int32_t soundingEvent_[128];
    NoteOffRing noteOffs_;
    SequencerClock clock_;
    PendingRequests requests_;
    TransportNotice tran_;
    DataNotices notices_; // bit 0: 82 (current pattern), bit 1: 83 (transposition)
    std::atomic<bool> eventsChanged_{false};
    std::atomic<bool> patternSetChanged_{false};
    void* partSlot_ = nullptr;

    // Phrase store.
    PhraseRecord phrases_[kPatterns];
    PhraseRecord loaded_[kPatterns];
    PhraseRecord processed_;
    PhraseRecord clipboard_;
    PhraseRecord gesture_;
    char names_[kPatterns][kNameBytes] = {};
    int loopIndex_[kPatterns] = {};
    KeyZoneEntry zones_[kZones];
    PhraseEvent newEvent_;
    MidiFileWriter* writer_ = nullptr;
    PolyPhraseSeqMultiPatternModel* multiModel_ = nullptr;
    PolyPhraseRandomize* randomizer_ = nullptr;
    std::uint8_t* clipboardEvents_ = nullptr;
    std::int32_t clipboardCount_ = 0;
    int lastAdded_ = -1;
    PolyPhraseSeqPatternModel* patternModel_ = nullptr;

    // Answers (per instance).
    std::uint8_t blob_[PhraseRecord::kBytes] = {};
    char currentName_[kShortNameBytes] = {};
    char transposeName_[kShortNameBytes] = {};
    float grooveValues_[16] = {};
    std::int32_t cadCells_[52] = {};
    float answerFloat_ = 0.0f;
    std::int32_t answerInt_ = 0;
    std::int32_t answerPair_[2] = {};
    std::uint8_t zoneBytes_[kZones * 16] = {};
};

} // namespace N4
} // namespace Zel
