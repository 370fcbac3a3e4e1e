#pragma once
// SimpleDrumSequencer: sixteen drum patterns of ten lanes by sixteen steps, played in time
// with the host as slice triggers (type 0x60, note 48 + lane) for the drum instrument
// below it. Keys 60..75 select and start a pattern (chained in the order they are
// entered while chaining is on), keys 36..51 play single lanes. Lanes solo and mute;
// Groove swings the second sixteenth of each eighth, Dynamics scales the accent levels.
//
// Registered as "SimpleDrumSequencer", kind 1 (MIDI processor).
//
// Data codes: 33..48 pattern blobs (148..1428 bytes), 49 reset row, 51 held keys / press,
// 52 'untr' release, 53 'play', 54 'stop', 55 lane preview, 56 lane states, 67 / 68 the
// pattern models, 69 'tran', 'beat', 'curp', 'prer', 'N4zz', 'N4pc'.
//
// Threads: keys, transport, process and the queue run on the audio thread. Commands from
// the editor's thread (play, stop, 'prer', 'N4zz', presses, releases, selections, lane
// previews) are stored as atomic requests that the next block carries out; the models
// edit the pattern store in place. Notices flagged during processing are posted at idle.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/FrameClock.h"
#include "engine/sequencers/NoteOffRing.h"
#include "engine/sequencers/PatternModels.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

class SimpleDrumSequencer;

class SimpleDrumSeqPatternModel : public AbstractPatternDataModel {
public:
    explicit SimpleDrumSeqPatternModel(SimpleDrumSequencer* owner) : owner_(owner) {}
    virtual ~SimpleDrumSeqPatternModel() = default;

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    void removeListener(PatternCallback callback, void* user) override { listeners_.remove(callback, user); }
    void notifyEventsChanged() override { eventsStale_ = true; }
    void notifyPlayStateChanged() override { playStale_ = true; }
    int laneCount() override;
    PatternLaneInfo laneInfo(int lane) override;
    int eventCount() override;
    int valueColumn(int) override { return -1; }
    PatternEventInfo eventInfo(int lane, int event) override;
    PatternEventInfo playheadInfo(int lane) override;
    PatternMarkedRows markedRows() override { return PatternMarkedRows(); }
    int currentPattern() override;
    int setEventValue(int lane, int event, int property, float value) override;
    bool setEventFlag(int lane, int event, int flag, bool on) override;
    int setEventLength(int, int, float) override { return kUnsupported; }
    int moveEvent(int, int, float) override { return kUnsupported; }
    int moveEventTo(int, int, float, int, float) override { return kUnsupported; }
    int deleteEvent(int, int) override { return kUnsupported; }
    int addEvent(float, float, float) override { return kUnsupported; }
    void editCommand(int) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void previewNoteOn(int) override {}
    void previewNoteOff(int) override {}
    float playPosition() override { return -1.0f; }
    std::vector<float> loopRange() override { return {}; }
    int keyRangeTop() override { return 127; }

    bool eventsStale() const { return eventsStale_; }

private:
    void refresh();
    void refreshPlayMarkers();

    SimpleDrumSequencer* owner_;
    PatternListenerList listeners_;
    std::atomic<bool> playStale_{true};
    std::atomic<bool> eventsStale_{true};
    int eventCount_ = 16;
    PatternEventInfo events_[10][16];
    PatternEventInfo markers_[10];
    PatternLaneInfo lanes_[10];
};

class SimpleDrumSeqMultiPatternModel : public AbstractMultiPatternModel {
public:
    explicit SimpleDrumSeqMultiPatternModel(SimpleDrumSequencer* owner) : owner_(owner) {}
    virtual ~SimpleDrumSeqMultiPatternModel() = default;

    int addListener(PatternCallback callback, void* user) override { return listeners_.add(callback, user); }
    void removeListener(PatternCallback callback, void* user) override { listeners_.remove(callback, user); }
    void notifySelectionChanged() override { listeners_.call(false); }
    void notifyContentChanged() override { listeners_.call(true); }
    const int* playingPatterns(int* count) override;
    int currentPattern() override;
    std::string patternName(int index) override;
    void selectPattern(int index, int flags) override;
    void applyPendingSelection() override {}
    void copyPattern(int index) override;
    void pastePattern(int index) override;
    void clearPattern(int index) override;

private:
    SimpleDrumSequencer* owner_;
    PatternListenerList listeners_;
    char name_[16] = {};
    int single_ = 0;
};

class SimpleDrumSequencer : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kPlay, kStop, kLatch, kGrooveDepth, kSpeed, kSync, kTriplets, kDynamics, kSolo1,
        kMute1 = kSolo1 + 10, kDummy1 = kMute1 + 10, kDummy2, kPattChaining, kNoteOffResponse, kPatt1,
        kResetRow = kPatt1 + 16, kParamCount
    };
    static_assert(kMute1 == 19 && kDummy1 == 29 && kPatt1 == 33 && kResetRow == 49 && kParamCount == 50,
                  "row layout");
    static constexpr int kPublished = 29;

    static constexpr int kPatterns = 16;
    static constexpr int kLanes = 10;
    static constexpr int kSteps = 16;
    static constexpr int kFirstLaneNote = 48;
    static constexpr int kPatternKeyBase = 60;
    static constexpr int kLaneKeyBase = 36;
    static constexpr std::int32_t kMinBlobBytes = 148, kMaxBlobBytes = 1428;

    // Data codes beyond the rows.
    static constexpr std::int32_t kHeldKeys = 51, kUntrigger = 52, kPlayCode = 53, kStopCode = 54,
                                  kLanePreview = 55, kLaneStates = 56, kPatternModel = 67, kSetModel = 68,
                                  kTransport = 69, kLaneNotice0 = 57;

    struct DrumStep {
        std::int32_t flags = 0; // bit 0: active
        std::int32_t level = 2; // accent 0, 1, 2
    };
    struct DrumLane {
        float stepLength = 0.25f;
        std::int32_t stepCount = 16;
        std::int32_t hasActiveSteps = 0;
        DrumStep steps[kSteps];
    };
    struct DrumPattern {
        float length = 4.0f;
        std::int32_t reserved = 0;
        DrumLane lanes[kLanes];
    };

    SimpleDrumSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The factory table: pattern p, lane l, step s: 0 inactive, 1..3 active at level v - 1.
    static int factoryCell(int pattern, int lane, int step);
    static int laneOfKey(int key); // -1 without a lane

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

    // Pattern blobs (little-endian, variable length; see the class comment).
    static std::int32_t writePatternBlob(const DrumPattern& p, std::uint8_t* out);
    // Reads a whole blob of exactly length bytes into p; false (p untouched) otherwise.
    static bool readPatternBlob(const std::uint8_t* in, std::int32_t length, DrumPattern& p);

    // Operations the models use (editor's thread).
    void resetLane(DrumLane& lane) const;
    void refreshLaneActivity(int first, int end);
    void notifyModels();
    void resync(double offset);
    void requestSelection(int s) { pendingSelection_.store(s, std::memory_order_release); }
    DrumPattern& pattern(int p) { return patterns_[p & 15]; }
    DrumPattern& clipboard() { return clipboard_; }
    void flagNotice(int slot, std::int32_t code) { notices_[slot].store(code, std::memory_order_release); }

    // Read-only views (models, editors, tests).
    int currentPattern() const { return current_.load(std::memory_order_acquire); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    int laneState(int lane) const { return laneStates_[lane].load(std::memory_order_relaxed); }
    int stepCount() const { return stepCount_.load(std::memory_order_relaxed); }
    double stepLength() const { return stepLength_.load(std::memory_order_relaxed); }
    int lastTriggeredStep(int lane) const { return lastTriggered_[lane].load(std::memory_order_relaxed); }
    double lanePhase(int lane) const { return phase_[lane]; }
    bool chainingOn() const { return chaining_.load(std::memory_order_relaxed); }
    int chainOrder(int p) const { return order_[p & 15].load(std::memory_order_relaxed); }
    int* chainOutput() { return chainOut_; }
    double speedFactor() const { return speed_.load(); }
    float guardTime() const { return guard_.minimumTime; }
    bool ratePending() const { return rateRefresh_.load(); }
    int playMode() const { return playMode_.load(); }
    bool startedByPlay() const { return startedByPlay_.load(); }
    SimpleDrumSeqPatternModel& patternModel() { return *model_; }
    SimpleDrumSeqMultiPatternModel& setModel() { return *setModel_; }

private:
    enum Request : std::uint32_t {
        kRequestStop = 1u << 0,      // the Stop command: always stops
        kRequestPlay = 1u << 1,      // the Play command: always presses
        kRequestPlayParam = 1u << 2, // the Play parameter: presses only while stopped
        kRequestReset = 1u << 3,     // 'prer' with a non-zero byte
        kRequestStopKeys = 1u << 4,  // 'N4zz'
        kRequestClearHeld = 1u << 5, // code 51
        kRequestStopParam = 1u << 6, // the Stop parameter: stops while running, notice 54
        kRequestLatchOff = 1u << 7,  // Latch turned off: stops when no key is held
        kRequestResync = 1u << 8,    // an edit or Triplets while running: lanes resync
    };

    // Playback (audio thread).
    void applyPending();
    void runRequests(std::uint32_t r);
    void takeRates(bool withSampleRate);
    void resyncNow(double offset);
    void releaseButton(int index);
    void scheduleStep(int lane);
    double startPosition(bool fromStop, bool hostStopped);
    void stop();
    void updatePlayMode();
    void updateLaneStates();
    void handleEvent(const N4Event& e);
    void patternPress(int key, int velocity, int status);
    void patternRelease(int key);
    void switchTo(int p, int status);
    void applySelection(int s);
    void restartAt(double x);
    void giveOrder(int p);
    void clearChain();
    int chainCount() const;
    int nextChained() const;
    void sendLaneNote(int lane, int velocity, std::uint8_t flagByte);
    void sendNoteOff(int note);

    // Pattern store.
    DrumPattern patterns_[kPatterns];
    DrumPattern clipboard_;
    std::atomic<int> current_{0};

    // Chain.
    std::atomic<int> order_[kPatterns];
    int nextOrder_ = 0;
    int chainOut_[kPatterns] = {};

    // Settings (atomics: setParameter may come from another thread than process).
    std::atomic<bool> active_{true};
    ActiveSwitch activeSwitch_;
    std::atomic<bool> latch_{false};
    std::atomic<float> groove_{0.0f};
    std::atomic<double> speed_{1.0};
    std::atomic<int> sync_{0};
    std::atomic<double> stepLength_{0.25};
    std::atomic<int> stepCount_{16};
    std::atomic<float> dynamics_{0.5f};
    std::atomic<bool> chaining_{true};
    std::atomic<bool> noteOffResponse_{false};
    std::atomic<int> laneStates_[kLanes];
    std::atomic<bool> rateRefresh_{false};
    std::atomic<float> guardTimeSetting_{0.05f};

    // Playback state.
    std::atomic<bool> running_{false};
    bool hostPlaying_ = false;
    double position_ = 0.0;
    double phase_[kLanes]; // beats; kept in double so that steps on a sample stay on it
    int stepIndex_[kLanes] = {};
    std::atomic<int> lastTriggered_[kLanes];
    bool chainArmed_ = false; // audio thread
    bool restartPending_ = false;
    bool stopPending_ = false;
    std::atomic<bool> startedByPlay_{false};
    std::atomic<bool> stopOnRelease_{false};
    std::atomic<int> playMode_{0};
    std::atomic<int> pendingPress_{-1};
    std::atomic<int> pendingRelease_{-1};
    std::atomic<int> pendingSelection_{-1};
    std::atomic<int> pendingPreview_{-1};
    std::atomic<int> lastPressed_{-1};
    std::atomic<bool> listenersDue_{false};
    std::atomic<bool> contentDue_{false};
    std::atomic<double> positionMirror_{0.0};
    std::atomic<float> phaseMirror_{0.0f};
    int lastVelocity_ = 100;
    PendingRequests requests_;
    HeldNotes held_;
    NoteOffRing guard_;
    FrameClock rates_;
    std::atomic<int> transportRunning_{0};

    // Answers.
    std::int32_t transportRecord_[7] = {-1, 0, -1, 0, -1, -1, -1};
    std::int32_t laneStateAnswer_[kLanes] = {};
    std::int32_t beatAnswer_ = 0;
    float curpAnswer_ = 0.0f;
    std::uint8_t blob_[kMaxBlobBytes] = {};
    std::atomic<std::int32_t> notices_[17];
    ResetRow reset_;

    SimpleDrumSeqPatternModel* model_ = nullptr;
    SimpleDrumSeqMultiPatternModel* setModel_ = nullptr;
};

} // namespace N4
} // namespace Zel
