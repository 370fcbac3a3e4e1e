#pragma once
// MonoPianoRoll: twelve monophonic phrases of up to 64 notes drawn on a piano roll, played
// in time with the host into the parts below it. Keys 36..47 select and start the phrases;
// keys from 48 transpose the playing phrase, hold it, or are played through (Note Range).
// Every note carries pan, filter and decay and may glide into the next.
//
// Registered as "MonoPianoRoll", kind 1 (MIDI processor).
//
// Data codes: 27..38 phrase blobs (12 + 36 x events), 39..50 name slots (128 bytes), 63
// (restored mark), 65..68, 70, 'imai' (MIDI import), 71 (clipboard event records), 72/'reco',
// 73/'play', 74/'stop', 75/'tran', 76, 77/'untr', 78 (editor commands), 79 (view data),
// 80, 81, 83, 84, 85 (MIDI export), 86, 88, 89 (loop), 90 (initialise), 91, 92, 93 (pattern
// model), 'beat', 'curp', 'lpfr', 'patt', 'grve', 'nwgr', 'keyr', 'CADi', 'CADs', 'prer',
// 'scal', 'N4pc', 'N4zz'.
//
// Threads: keys, transport and process run on the audio thread. Data codes, editor commands
// and the pattern model run on the editor's thread: they write the phrases in place and
// leave requests (triggers, stops, previews) that the next block carries out.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/NoteOffRing.h"
#include "engine/sequencers/PatternModels.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

struct PianoRollEvent {
    enum Flag : std::uint32_t { Muted = 1, Glide = 2, Recording = 4 };
    static constexpr std::int32_t kBytes = 36;

    float time = 0.0f; // beats from 0
    float length = 0.25f;
    std::int32_t note = 0; // MIDI key - 48
    float velocity = 1.0f;
    float reserved = 0.0f;
    float pan = 0.0f; // -1..+1
    float filter = 1.0f;
    float decay = 1.0f;
    std::uint32_t flags = 0;
};
static_assert(sizeof(PianoRollEvent) == PianoRollEvent::kBytes, "piano roll event layout");

struct PianoRollPhrase {
    static constexpr int kCapacity = 64;
    static constexpr std::int32_t kHeaderBytes = 12;
    static constexpr std::int32_t kBytes = kHeaderBytes + kCapacity * PianoRollEvent::kBytes; // 2,316

    std::int32_t eventCount = 0;
    float loopEnd = 8.0f;
    float loopStart = 0.0f;
    PianoRollEvent events[kCapacity];

    std::int32_t blobBytes() const { return kHeaderBytes + eventCount * PianoRollEvent::kBytes; }
    // The first blobBytes() bytes, little-endian; withAll writes all 64 event slots.
    void write(std::uint8_t* out, bool withAll = false) const;
    // A blob of header + n events: taken when n lies in 0..64 and the length holds them all
    // (bytes past the declared events are not read). False leaves the phrase as it was.
    bool read(const std::uint8_t* in, std::int32_t length);
    // Every byte zero (no events, loop 0..0).
    void zero();
};
static_assert(sizeof(PianoRollPhrase) == PianoRollPhrase::kBytes, "piano roll phrase layout");

class MonoPianoRoll;

class MonoPianoRollPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit MonoPianoRollPatternModel(MonoPianoRoll& owner) : owner_(owner) {}
    virtual ~MonoPianoRollPatternModel() = default;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    MonoPianoRoll& owner_;
};

class EditUndoBuffer;
class MidiFileReader;
class MidiFileWriter;
class SnapshotUndoRing;

class MonoPianoRoll : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLatch, kSpeed, kSync, kGrooveDepth, kGrooveMode, kHumanizeVelo, kHumanizeTime, kScale,
        kDummy1, kDummy2, kGrid, kKeyFollow, kPosFollow, kViewPhrase, kViewKey, kViewBar, kViewPage, kNoteRange,
        kEditTool, kRandDepth, kRandParamReorder, kRandParamLev, kRandParamFilter, kRandParamDecay, kRandParamPan,
        kRandParamGlide, kPhrase1, kPhraseName1 = kPhrase1 + 12, kFillMode1 = kPhraseName1 + 12,
        kResetRow = kFillMode1 + 12, kParamCount
    };
    static_assert(kPhrase1 == 27 && kPhraseName1 == 39 && kFillMode1 == 51 && kResetRow == 63 && kParamCount == 64,
                  "row layout");
    static constexpr int kPublished = 9;
    static constexpr int kPatterns = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kNameChars = 125;
    static constexpr int kNoteBase = 48;
    static constexpr int kPhraseKey = 36;
    static constexpr double kNoteOffGuardSeconds = 0.05;

    enum Code : std::int32_t {
        kRestoredCode = 63, kImportCode = 65, kImportAllCode = 66, kImportPathCode = 67, kImportPathAllCode = 68,
        kNothingCode = 69, kImportAll2Code = 70, kClipboardCode = 71, kRecordCode = 72, kPlayCode = 73,
        kStopCode = 74, kTransportCode = 75, kTriggerCode = 76, kUntriggerCode = 77, kCommandCode = 78,
        kViewCode = 79, kPositionCode = 80, kSelectionCode = 81, kCreatedCode = 83, kUndoTableCode = 84,
        kExportCode = 85, kLoopFractionCode = 86, kLoopEndCode = 88, kLoopStartCode = 89, kInitCode = 90,
        kSoundingCode = 91, kRandomizeStateCode = 92, kModelCode = 93
    };
    enum ViewPage { kPageVelocity = 0, kPageFilter, kPageDecay, kPagePan, kPageGlide };
    enum NoteRange { kTriggerPhrase = 0, kTransposePhrase, kPlayNotes };

    // The view data of code 79.
    static constexpr int kViewSlots = 4096;
    static constexpr std::int32_t kViewBytes = 28 + 6 * kViewSlots * 4; // 98,332

    // The note event that carries a phrase note's values (first byte 0x60).
    struct NoteEvent {
        N4Event event;
        float pan = 0.5f; // 0..1
        float filter = 1.0f;
        float decay = 1.0f;
        float lateness = 0.0f; // beat units, 0 or negative
    };
    static_assert(sizeof(NoteEvent) == 48, "note event layout");

    MonoPianoRoll(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~MonoPianoRoll() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    static double gridBeats(int item);
    // The level item list of the randomizer ("Slight|Normal|Wild").
    static const zqParameterType& randomLevelType();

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

    // Read-only views (editors, tests).
    const PianoRollPhrase& phrase(int p) const { return phrases_[clampPattern(p)]; }
    PianoRollPhrase& phrase(int p) { return phrases_[clampPattern(p)]; }
    const PianoRollPhrase& loadedPhrase(int p) const { return loaded_[clampPattern(p)]; }
    const PianoRollPhrase& clipboard() const { return clipboard_; }
    int currentPhrase() const { return current_.load(); }
    int editedPhrase() const { return edited_.load(); }
    bool isPlaying() const { return playing_.load(); }
    bool recording() const { return record_.load(); }
    double position() const { return position_.load(); }
    int transposition() const { return transpose_.load(); }
    int scaleMode() const { return scaleMode_.load(); }
    int scaleRoot() const { return scaleRoot_.load(); }
    double speedFactor() const { return speed_.load(); }
    double grid() const { return grid_.load(); }
    float randomLevel() const { return randLevel_.load(); }
    int selection() const { return selection_.load(); }
    int firstEventIndex(int p) const { return firstEvent_[clampPattern(p)]; }
    EditUndoBuffer& undoBuffer(int p) { return *undo_[clampPattern(p)]; }
    const SequencerClock& clock() const { return clock_; }

    // The stored note through the transposition and the scale.
    int mapKeyToScale(int note) const;
    double grooveOffset(double t);

    // Phrase operations (editor's thread; recording uses them on the audio thread).
    static int sortEvents(PianoRollPhrase& phrase, int follow);
    static void deleteEvent(PianoRollPhrase& phrase, int index);
    // The overlap rule with w as the winner; answers w's final index. grid: the cut limit.
    static int resolveOverlaps(PianoRollPhrase& phrase, int w, double grid);
    // The new event's index after the overlap rule, or -1 when the phrase is full.
    int addEvent(PianoRollPhrase& phrase, double time, int note, float velocity);
    void updateFirstEvent(int p);
    void command(int cmd, int a, int b, int c);
    void phraseOperation(int a);
    void snapToTriad(PianoRollPhrase& phrase, int third);
    void copyHalf(const PianoRollPhrase& phrase);
    void pasteHalf(PianoRollPhrase& phrase);
    void setNoteLengths(PianoRollPhrase& phrase, double length);
    float defaultVelocity();

    // Undo (pattern model).
    void firstStep(int p);
    void recordStep(int p);
    bool modelCanUndo();
    bool modelCanRedo();
    void modelStep(bool redo);

    // MIDI files and clipboard records.
    static constexpr std::int32_t kClipboardRecordBytes = 44;
    static constexpr std::int32_t kExportBytes = 65536;
    static constexpr long kMaxImportFileBytes = 1L << 20;
    const std::uint8_t* exportMidi(std::int32_t* size);
    void importMidi(const MidiFileReader& reader, bool toAll);
    bool importMidiBytes(const void* data, std::int32_t length, bool toAll);
    bool importMidiPath(const void* data, std::int32_t length, bool toAll);
    const std::uint8_t* clipboardRecords(std::int32_t* size);
    void setClipboardRecords(const void* data, std::int32_t length);

    // The randomizer (editor's thread).
    void randomize();
    void randomizeUndo(bool redo);
    int randomizeState() const;
    void randomizePhrase(PianoRollPhrase& p);
    void regeneratePhrase(PianoRollPhrase& p);
    int chooseRhythmTemplate(double spread);
    int chooseMelodyTemplate(double spread);
    void buildTemplatePhrase(int rhythm, int melody, PianoRollPhrase& out);
    void mixPhrases(const PianoRollPhrase& x, const PianoRollPhrase& y, double threshold, PianoRollPhrase& out);
    void repeatPhrase(PianoRollPhrase& z, double span);
    static void matchKey(const PianoRollPhrase& reference, PianoRollPhrase& generated);
    void computeTemplateFeatures();
    struct TemplateFeatures { float density, length, motion, range; };
    const TemplateFeatures& templateFeatures(int i) const { return features_[i < 0 ? 0 : (i > 31 ? 31 : i)]; }

    // View.
    void refreshView();
    void markViewStale() { viewStale_.store(true); }

private:
    friend class MonoPianoRollPatternModel;
    static int clampPattern(int p) { return p < 0 ? 0 : (p >= kPatterns ? kPatterns - 1 : p); }
    PianoRollPhrase& edited() { return phrases_[clampPattern(edited_.load())]; }

    bool loadPhrase(int p, const void* data, std::int32_t size);
    bool takeName(int p, const void* data, std::int32_t size);
    void initialise(const void* data, std::int32_t size);
    void setLoopEnd(float v);
    void setLoopStart(float v);
    void postReports();
    void postNotice(std::int32_t code) { notifyObservers(5, code, 0.0f); }
    void updateHoldState();
    void relocateIfPlaying();
    double positionInLoop() const;

    // Playback (audio thread).
    void handleEvent(const N4Event& e);
    void keyOn(const N4Event& e, int key, int velocity);
    void keyOff(int key);
    double syncPosition(bool fromStart, bool keep);
    void resyncPosition();
    void scheduleNextEvent();
    void tickNote(const N4TimedNote& record, std::int32_t offset);
    void stopPlayback();
    void blockUpdate(bool reset);
    void sendOut(const N4Event& e) { N4MidiPart::midiEvent(&e); }
    void queueControl(std::uint8_t command, std::uint8_t argument);
    void announcePlay(bool on);
    // Recording.
    void setRecordMode(bool on);
    void recordKey(int key, int velocity, bool on);
    void clearRecordingFlags(PianoRollPhrase& phrase);

    // Settings.
    std::atomic<bool> active_{true};
    ActiveSwitch activeSwitch_;
    std::atomic<bool> latch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<int> sync_{0};
    std::atomic<float> grooveDepth_{1.0f};
    std::atomic<int> grooveMode_{0};
    std::atomic<double> swingPeriod_{0.0};
    std::atomic<bool> grooveStale_{true};
    std::atomic<float> humanizeVelo_{0.0f};
    std::atomic<int> scaleMode_{0};
    std::atomic<int> scaleRoot_{0};
    std::atomic<bool> scaleEcho_{false};
    std::atomic<bool> scaleReport_{false};
    std::atomic<double> grid_{0.25};
    std::atomic<bool> keyFollow_{true};
    std::atomic<bool> posFollow_{true};
    std::atomic<int> edited_{0};
    std::atomic<float> viewBar_{0.0f};
    std::atomic<int> viewPage_{0};
    std::atomic<int> noteRange_{0};
    std::atomic<float> randDepth_{0.5f};
    std::atomic<float> randLevel_{0.5f};
    std::atomic<bool> randCategory_[6];
    std::atomic<int> fillMode_[kPatterns];
    std::atomic<std::int32_t> keyRange_{127};

    // Playback state.
    std::atomic<bool> playing_{false};
    std::atomic<bool> heldPlay_{false};
    std::atomic<bool> record_{false};
    std::atomic<int> current_{0};
    std::atomic<double> position_{0.0};
    std::atomic<int> lastPlayed_{-1};
    std::atomic<std::int32_t> lastBeat_{0};
    int nextIndex_ = -1;
    bool freeRun_ = false;
    double lateness_ = 0.0;
    bool sparse_ = false;
    bool skipBackward_ = false;
    std::atomic<int> transpose_{0};
    int firstEvent_[kPatterns] = {};
    HeldNotes held_;
    HeldNotes sounding_;
    std::atomic<std::int32_t> shownSounding_{-1}; // its first key as the last block left it, for the editor
    std::int32_t triggerEvent_[128];
    std::int32_t triggerKey_[128]; // the held key under which each output key sounded
    int lastKey_ = -1;
    int triggerVelocity_ = 100;
    std::atomic<bool> stopRequest_{false};
    bool stopOnRelease_ = false;
    std::atomic<bool> clearKeys_{false};
    std::atomic<bool> resetRequest_{false};
    std::atomic<bool> stopAndMark_{false};
    std::atomic<bool> speedChange_{false};
    std::atomic<int> pendingTrigger_{-1};
    std::atomic<int> pendingRelease_{-1};
    std::atomic<int> lastTriggered_{-1};
    std::atomic<int> previewOn_{-1};
    std::atomic<int> previewOff_{-1};
    int previewKey_ = 0;
    NoteEvent lastNote_;
    bool carrying_ = false;
    std::atomic<int> recordBits_{0};
    std::atomic<int> recordingIndex_{-1};
    std::atomic<int> recordingKey_{-1};
    int thruKey_ = -1;
    std::atomic<bool> dragActive_{false};
    bool restoreSuppressed_ = false;
    PlayReports reports_;
    NoteOffRing noteOffs_;
    SequencerClock clock_;
    TransportNotice tran_;
    std::atomic<bool> viewStale_{false};
    std::atomic<bool> restored_{false};
    std::atomic<bool> pattNotice_{false};
    std::atomic<bool> crevNotice_{false};
    void* partSlot_ = nullptr;

    // Phrase store and editing.
    PianoRollPhrase phrases_[kPatterns];
    PianoRollPhrase loaded_[kPatterns];
    PianoRollPhrase clipboard_;
    PianoRollPhrase dragBackup_;
    PianoRollPhrase scratch_;
    char names_[kPatterns][kNameBytes] = {};
    EditUndoBuffer* undo_[kPatterns] = {};
    bool firstStepDone_[kPatterns] = {};
    int gesture_ = 0;
    std::atomic<int> selection_{-1};
    int created_ = -1;
    int lastDragValue_ = 50;
    SnapshotUndoRing* history_ = nullptr;
    MonoPianoRollPatternModel* model_ = nullptr;
    MidiFileWriter* writer_ = nullptr;
    std::uint8_t* attributes_ = nullptr;
    std::int32_t attributeCount_ = 0;
    TemplateFeatures features_[32] = {};

    // Answers.
    std::uint8_t blob_[PianoRollPhrase::kBytes] = {};
    std::uint8_t view_[kViewBytes] = {};
    std::uint8_t tranBytes_[28] = {};
    float grooveValues_[16] = {};
    float answerFloat_ = 0.0f;
    std::int32_t answerInt_ = 0;
    std::int32_t answerPair_[2] = {};
};

} // namespace N4
} // namespace Zel
