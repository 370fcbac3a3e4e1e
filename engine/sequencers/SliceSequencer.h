#pragma once
// SliceSequencer: replays a sliced drum loop as a pattern of slice triggers (type 0x60,
// note slice + 48) for the slice instrument below it. Twelve variations of up to 208
// events; keys 36..47 start a variation, keys from 48 transpose the loop or play slices.
// Events carry level, pitch, pan, filter, decay and a reverse flag; playback applies
// quantize, groove and the double-trigger guard. Slices come from an audio file's slice
// list and beat analysis (code 54), or from Standard MIDI Files; edits arrive as editor
// commands (code 79) with an undo history per variation, and a randomizer reorders and
// varies the events with its own history.
//
// Registered as "SliceSequencer", kind 1 (MIDI processor).
//
// Files: SliceSequencer.cpp (rows, data codes, slice loading, view data),
// SliceSeqPlay.cpp (playback), SliceSeqEdit.cpp (edit commands, randomizer, pattern
// model), SliceSeqMidi.cpp (MIDI export and import).
//
// Threads: keys, transport, process and the queue run on the audio thread. Editor
// controls ('play', 'patt', 67, 'untr', 'reco', 'stop', 'prer', 'N4zz') are stored as
// atomic requests that the next block carries out; edits rewrite the variations in place
// on the editor's thread and ask the next block to relocate.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/FrameClock.h"
#include "engine/sequencers/NoteOffRing.h"
#include "engine/sequencers/PatternModels.h"
#include "engine/sequencers/SequencerKit.h"
#include "engine/sequencers/SliceTrigger.h"

namespace Zel {
namespace N4 {

class MidiFileReader;
class MidiFileWriter;
class SliceSequencer;

class SliceSequencerPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit SliceSequencerPatternModel(SliceSequencer* owner) : owner_(owner) {}
    virtual ~SliceSequencerPatternModel() = default;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    SliceSequencer* owner_;
};

class SliceSequencer : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLatch, kSpeed, kSync, kKeytrack, kGrooveDepth, kGrooveMode, kHQDepth, kHQGrid, kDummy1,
        kDummy2, kViewVari, kViewShift, kViewZoom, kViewKey, kViewParam, kAutoGrid, kKeyFollow, kPosFollow,
        kEditTool, kRandDepth, kRandReorder, kRandLevel, kRandPitch, kRandFilter, kRandDecay, kRandPan, kRandReverse,
        kNoteRange, kVariation1, kSliceTags = kVariation1 + 12, kVariationName1, kImportRexFile = kVariationName1 + 12,
        kResetRow, kParamCount
    };
    static_assert(kVariation1 == 29 && kSliceTags == 41 && kImportRexFile == 54 && kParamCount == 56, "row layout");
    static constexpr int kPublished = 9;

    static constexpr int kVariations = 12;
    static constexpr int kMaxEvents = 208;
    static constexpr int kNameBytes = 128;
    static constexpr int kNameChars = 126;
    static constexpr int kBaseKey = 36;
    static constexpr int kEraseKey = 47;
    static constexpr int kFirstSliceNote = 48;
    static constexpr std::int32_t kMaxPathFileBytes = 1 << 20; // files read from paths

    enum Flag : std::int32_t { kMuted = 1, kReversed = 4 };
    enum NoteRange { kTriggerLoop = 0, kTransposeLoop = 1, kPlaySlices = 2 };

    struct SliceEvent {
        float time = 0.0f;
        std::int32_t slice = 0;
        std::int32_t tag = 0;
        std::int32_t flags = 0;
        float level = 0.78f;
        float pitch = 0.0f;
        float pan = 0.0f;
        float filter = 1.0f;
        float decay = 1.0f;
        std::uint8_t reserved[12] = {};
    };
    struct SlicePattern {
        std::int32_t count = 0;
        float loopEnd = 4.0f;
        SliceEvent events[kMaxEvents];
        float loopStart = 0.0f;
    };
    static_assert(sizeof(SliceEvent) == 48 && sizeof(SlicePattern) == 9996, "variation layout");
    static constexpr std::int32_t kPatternBytes = 9996;
    static constexpr std::int32_t kViewBytes = 4180;
    static constexpr std::int32_t kClipboardRecordBytes = 44;

    // Data codes beyond the rows.
    static constexpr std::int32_t kRevert = 0, kSliceFile = 54, kImportData = 57, kImportDataAll = 58,
                                  kImportMarked = 59, kImportPath = 60, kImportPathAll = 61, kClipboardCode = 62,
                                  kRecordCode = 63, kPlayCode = 64, kStopCode = 65, kTransportCode = 66,
                                  kTriggerValue = 67, kUntrigger = 68, kRandomize = 69, kUndoRandomize = 70,
                                  kRedoRandomize = 71, kRandomizeState = 72, kCopy = 73, kPaste = 74, kClear = 75,
                                  kEditCode = 79, kViewData = 80, kPlayPosition = 81, kLoopPosition = 82,
                                  kLastPlayed = 83, kLoopBounds = 85, kFitZoom = 86, kModelCode = 87,
                                  kExportCode = 88;

    SliceSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SliceSequencer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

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
    // The path row is not taken from patch states: a patch never names a file to read.
    int indexOfParameter(const char* key, int hint) override;

    // Read-only views (editors, tests).
    const SlicePattern& variation(int v) const { return vars_[clampVar(v)]; }
    const SlicePattern& loaded(int v) const { return loaded_[clampVar(v)]; }
    int editVariation() const { return editVar_.load(std::memory_order_acquire); }
    int playingVariation() const { return playingVar_.load(std::memory_order_acquire); }
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
    bool isRecording() const { return recording_.load(std::memory_order_acquire); }
    double position() const { return positionMirror_.load(std::memory_order_relaxed); }
    int firstInLoop(int v) const { return firstInLoop_[clampVar(v)]; }
    int loopEndIndex(int v) const { return loopEndIndex_[clampVar(v)]; }
    int sliceTag(int s) const { return s >= 0 && s < kMaxEvents ? tags_[s] : 0; }
    int transposition() const { return transpose_; }
    bool randomizeBaseTaken() const { return baseTaken_; }
    int randomizePreset() const { return preset_; }
    int selectedEvent() const { return selected_; }
    SliceSequencerPatternModel& patternModel() { return *model_; }
    double grooveOffset(double x); // offset(x) in beats, before the depth
    double quantized(double t) const;

    // Blob of a variation (count x 48 + 12 bytes).
    static std::int32_t writeVariation(const SlicePattern& p, std::uint8_t* out);
    // Takes a variation blob as the reader does (see the data codes).
    static void readVariation(const std::uint8_t* in, std::int32_t length, SlicePattern& p);
    // Sorts by time with the stable exchange; answers the new index of event `follow`.
    static int sortEvents(SlicePattern& p, int follow = -1);

    // The pattern model's operations (editor's thread).
    bool canUndoEdit() const;
    bool canRedoEdit() const;
    void undoEdit(bool redo);

private:
    friend class SliceSequencerPatternModel;

    enum Request : std::uint32_t {
        kRequestStop = 1u << 0,       // 'stop' / 65
        kRequestReset = 1u << 1,      // 'prer' with a non-zero byte
        kRequestHousekeeping = 1u << 2, // 'prer' with a zero byte
        kRequestStopKeys = 1u << 3,   // 'N4zz'
        kRequestRecordOn = 1u << 4,   // 'reco' 1
        kRequestRecordOff = 1u << 5,  // 'reco' 0
        kRequestRelocate = 1u << 6,   // an edit of a variation while playing
        kRequestClearHeld = 1u << 7,  // 'play', 'patt', 67
        kRequestEndRecording = 1u << 8, // a trigger from the editor while recording
        kRequestLatchOff = 1u << 9,
        kRequestSlicesStop = 1u << 10, // NoteRange "Play Slices" with only slice keys held
    };

    static int clampVar(int v) { return v < 0 ? 0 : (v >= kVariations ? kVariations - 1 : v); }

    // Rows and data (SliceSequencer.cpp).
    void loadSlices(const void* data, std::int32_t size);
    void recomputeIndexes(int v);
    void recomputeAll();
    void markViewStale() { viewStale_.store(true, std::memory_order_release); }
    void rebuildView();
    void fitZoom();
    void recentre();
    static double visibleBeats(double zoom);
    void setViewVariation(int v);
    void refresh(int v); // indexes, relocation when playing, view
    void requestRelocate();
    void changed(int v); // after an edit of variation v
    const void* cadAnswer();

    // Playback (SliceSeqPlay.cpp; audio thread).
    void applyPending();
    void runRequests(std::uint32_t r);
    void takeRates(bool withSampleRate);
    void stop();
    void relocate();
    void schedule();
    double startPosition(bool isStart, bool keep);
    void handleEvent(const N4Event& e);
    void keyDown(const N4Event& e);
    void keyUp(const N4Event& e);
    void recordHit(int key, int velocity);
    void start(bool tellStart);
    void updateTransport();
    void followPosition();
    void sendTrigger(const SliceEvent& ev, int note, int velocity, float reverseLength, bool choke);
    void sendNoteOff(int note);
    float accentAt() ;
    int defaultLevelVelocity();
    double loopLength(const SlicePattern& p) const;
    static bool playable(const SlicePattern& p);

    // Editing (SliceSeqEdit.cpp; editor's thread).
    bool editCommand(const std::uint8_t* data, std::int32_t size);
    void subCommand(int sub);
    void firstSnapshot(int v);
    void undoStep(int v);
    void changeProperty(int event, float value, int flags);
    void resetProperty(SlicePattern& p, int first, int end, int property);
    void addEvent(float time, int slice);
    void deleteEvent(SlicePattern& p, int index);
    void doubleLoop(int v);
    void sliceAdded(float s, float t);
    void sliceDeleted(int s);
    void sliceMoved(float s, float t);
    void slicesChanged(); // every variation's indexes, relocation, view
    void randomize();
    void stepRandomizeHistory(bool redo);
    bool tooTight(const SlicePattern& base, const SlicePattern& e) const;
    float defaultLevel();
    float draw() const;

    // MIDI (SliceSeqMidi.cpp; editor's thread).
    const std::uint8_t* exportMidi(std::int32_t* size);
    const void* clipboardAnswer(std::int32_t* size);
    void setClipboard(const void* data, std::int32_t size);
    bool importData(std::int32_t code, const void* data, std::int32_t size);
    bool importPath(std::int32_t code, const void* data, std::int32_t size);
    void importInto(SlicePattern& p, MidiFileReader& reader, bool marking);
    void finishImport(std::int32_t code, int target);

    // Settings (atomics: setParameter may come from another thread than process).
    std::atomic<bool> active_{true};
    ActiveSwitch activeSwitch_;
    std::atomic<bool> latch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<int> sync_{0};
    std::atomic<float> grooveDepth_{1.0f};
    std::atomic<int> grooveMode_{0};
    std::atomic<float> hqDepth_{0.0f};
    std::atomic<double> hqGrid_{0.25};
    std::atomic<int> viewParam_{0};
    std::atomic<double> editGrid_{0.25};
    std::atomic<bool> keyFollow_{true};
    std::atomic<bool> posFollow_{true};
    std::atomic<int> noteRange_{0};
    std::atomic<int> editVar_{0};
    float zoomBefore_ = 0.01f;
    bool fitting_ = false;

    // Store.
    SlicePattern vars_[kVariations];
    SlicePattern loaded_[kVariations];
    SlicePattern reference_;
    SlicePattern clipboard_;
    SlicePattern scratch_;
    char names_[kVariations][kNameBytes] = {};
    std::uint8_t tags_[kMaxEvents] = {};
    int firstInLoop_[kVariations] = {};
    int loopEndIndex_[kVariations] = {};
    EditUndoBuffer* undo_[kVariations] = {};
    bool firstTaken_[kVariations] = {};
    SnapshotUndoRing* randomRing_ = nullptr;
    bool baseTaken_ = false;
    int preset_ = 0;
    int gesture_ = 0;
    int selected_ = 0;
    float dragTime_ = 0.0f;
    int dragSlice_ = 0;
    std::atomic<bool> dragging_{false};
    float lastPropertyValue_ = 0.0f;
    std::uint8_t* clipRecords_ = nullptr;
    int clipCount_ = 0;
    int currentTag_ = -1;
    MidiFileWriter* writer_ = nullptr;

    // Playback state.
    std::atomic<bool> playing_{false};
    double position_ = 0.0;
    std::atomic<double> positionMirror_{0.0};
    std::atomic<int> playingVar_{0};
    int nextIndex_ = -1;
    int scheduledIndex_ = -1;
    std::atomic<int> lastPlayed_{-1};
    bool stopRequested_ = false;
    std::atomic<bool> editorStarted_{false};
    std::atomic<int> pendingTrigger_{-1};
    std::atomic<int> pendingRelease_{-1};
    std::atomic<int> editorTriggered_{-1};
    int lastTriggerVelocity_ = 100;
    std::atomic<int> transpose_{0};
    std::int8_t keyShift_[128] = {};
    std::atomic<bool> recording_{false};
    bool erasing_ = false;
    std::atomic<bool> speedChanged_{false};
    bool disabledWhileHeld_ = false;
    SliceEvent preview_;
    std::atomic<bool> previewPending_{false};
    HeldNotes held_;
    NoteOffRing guard_;
    FrameClock rates_;
    std::atomic<double> framesPerBeatMirror_{0.0}; // rates_.framesPerBeat, for the editor's thread
    PendingRequests requests_;
    SliceTriggerEvent lastTrigger_; // the fields a preview does not set keep these

    // Answers and notices.
    std::atomic<bool> viewStale_{true};
    std::atomic<bool> grooveStale_{true};
    std::atomic<bool> resetDue_{false};
    std::atomic<bool> crevDue_{false};
    std::atomic<bool> tranDue_{false};
    std::atomic<bool> pattDue_{false};
    std::atomic<std::int32_t> tranPlaying_{0};
    std::atomic<std::int32_t> tranRecording_{0};
    std::atomic<std::int32_t> tranKind_{0};
    std::int32_t tranAnswer_[7] = {};
    std::uint8_t viewBytes_[kViewBytes] = {};
    std::uint8_t blob_[kPatternBytes] = {};
    float grooveCurve_[16] = {};
    std::int32_t intAnswer_ = 0;
    float floatAnswer_[2] = {};
    std::int32_t cad_[5] = {};
    ResetRow reset_;
    SliceSequencerPatternModel* model_ = nullptr;
};

} // namespace N4
} // namespace Zel
