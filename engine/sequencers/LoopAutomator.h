#pragma once
// LoopAutomator: twelve looping lanes of step automation. While a lane runs, every point
// it reaches sends a value 0..1 to the patch's assignment source "AutoLane<n>" (n = 1..12),
// whose assignments move their target parameters; between points a lane holds or glides.
// Lanes run all the time ("Constnt"), while their trigger key is held ("Key Held") or once
// per key press ("Key Trig"), and may play their loop forwards and backwards. The part
// sends no notes: every event passes on to its children unchanged.
//
// Registered as "LoopAutomator", kind 1 (MIDI processor).
//
// Data codes: 40 the pattern (3408 bytes; the older 9552-byte layout loads too), 41..52
// lane names, 55 reset row, 57 (64 bytes, no effect), 58 and 'edit' edit commands, 59
// display block, 60/61 selection, 62 status record, 63 lane toggles, 64, 65 running
// lanes, 66 the pattern model, 'CADi', 'CADs', 'N4zz', 'strt', 'N4pc'.
//
// Threads: process, ticks, transport and notes run on the audio thread. Parameters and
// data codes store their values at once and hand every start and stop of a lane to the
// audio thread as a request that its next call carries out; the editor's commands edit
// the pattern in place.
#include <atomic>
#include <cstdint>

#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/EditUndoBuffer.h"
#include "engine/sequencers/PatternModels.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

class LoopAutomator;

// The undo face handed out by getData 66.
class LoopAutomatorPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit LoopAutomatorPatternModel(LoopAutomator& owner) : owner_(owner) {}
    virtual ~LoopAutomatorPatternModel() = default;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    LoopAutomator& owner_;
};

class LoopAutomator : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLaneActive1 = 1, kSpeed = 13, kDummy1 = 14, kDummy2 = 15, kLaneMode1 = 16, kLaneKey1 = 28,
        kPatt1 = 40, kLaneName1 = 41, kViewLane = 53, kEditTool = 54, kResetRow = 55, kParamCount = 56
    };
    static constexpr int kPublished = 14;
    static constexpr int kLanes = 12;
    static constexpr int kSteps = 32;
    static constexpr int kVisibleLanes = 4;
    static constexpr int kMaxRects = 16;
    static constexpr int kNameBytes = 64;
    static constexpr int kNameChars = 61;
    enum Mode { kConstant = 0, kKeyHeld = 1, kKeyTrig = 2 };

    // Data codes beyond the rows.
    static constexpr std::int32_t kUnused57 = 57, kEditCode = 58, kDisplayCode = 59, kSelectionCode = 60,
                                  kSelectionCountCode = 61, kStatusCode = 62, kToggleCode = 63, kUnused64 = 64,
                                  kRunningCode = 65, kModelCode = 66;

    struct Step {
        std::uint32_t flags = 0; // bit 0 point; bit 1 marked (clipboard only)
        float value = 0.0f;      // -100..+100
    };
    struct Lane {
        std::int32_t hasPoints = 0;
        std::int32_t reserved = 0;
        std::int32_t resolution = 2;
        std::uint32_t flags = 0; // bit 0 ping-pong, bit 1 follow
        std::int32_t interpolate = 0;
        std::int32_t loopStart = 0;
        std::int32_t loopEnd = 16;
        Step steps[kSteps];
    };
    struct Pattern {
        Lane lanes[kLanes];
    };
    static constexpr std::int32_t kLaneBytes = 284, kPatternBytes = 3408;
    static constexpr std::int32_t kLegacyLaneBytes = 796, kLegacyPatternBytes = 9552;
    static constexpr std::int32_t kDisplayRecordBytes = 860, kDisplayBytes = 3440, kStatusBytes = 48;

    struct EditCommand {
        std::int32_t command, lane, step, arg, mod1, mod2, mod3;
    };
    struct Rect {
        std::int32_t stepFrom, laneFrom, stepTo, laneTo;
    };

    LoopAutomator(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~LoopAutomator() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);

    // Step length of a resolution in units (quarter notes at Speed "1/4 Note").
    static double stepUnits(int resolution);
    static void writePattern(const Pattern& p, std::uint8_t* out);
    // Reads the current layout (3408 bytes) or the older one (9552 bytes).
    static void readPattern(const std::uint8_t* in, bool legacy, Pattern& p);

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

    // Read-only views (editor, tests).
    const Pattern& pattern() const { return pattern_; }
    bool laneRunning(int lane) const { return lanes_[lane % kLanes].running.load(std::memory_order_acquire); }
    int laneLastStep(int lane) const { return lanes_[lane % kLanes].lastStep.load(std::memory_order_relaxed); }
    double lanePlayhead(int lane) const { return lanes_[lane % kLanes].playhead; }
    int selectionCount() const { return rectCount_; }
    const Rect& selection(int i) const { return rects_[i % kMaxRects]; }
    int viewLane() const { return viewLane_.load(); }
    int gestureNumber() const { return gesture_; }
    const EditUndoBuffer& undoBuffer() const { return *undo_; }
    const char* laneName(int lane) const { return names_[lane % kLanes]; }

private:
    friend class LoopAutomatorPatternModel;

    struct LaneState {
        std::atomic<bool> running{false};
        std::atomic<int> lastStep{-1};
        double playhead = -100.0;
        bool backward = false;
        int current = 0;
        std::int32_t turn = 0;
        float rampValue = 0.0f;
        float rampIncrement = 0.0f;
        std::int32_t rampSamples = 0;
        std::int32_t rampRemaining = 0;
        // The glide of the point scheduled next: it takes over when that point's value
        // is sent, so the running glide reaches the point on the point's own step.
        float nextValue = 0.0f;
        float nextIncrement = 0.0f;
        std::int32_t nextSamples = 0;
        std::int32_t nextRemaining = 0;
    };
    // Requests carried out by the audio thread's next call.
    enum LaneRequest : std::uint32_t { kReqStop = 1, kReqStart = 2, kReqForced = 4, kReqHeadHere = 8 };
    enum GlobalRequest : std::uint32_t {
        kReqStopAll = 1, kReqStartAll = 2, kReqStartConstantSwitched = 4, kReqRetime = 8, kReqStrt = 16,
        kReqActiveOn = 32, kReqStartSwitched = 64
    };
    enum Notice { kNoticeLanes = 0, kNoticeSteps = 1, kNoticeDisplay = 2 };

    // Playback (audio thread).
    void carryOutRequests();
    void retime();
    double currentPosition() const;
    double loopUnits(int lane) const;
    void startLane(bool forced, int lane);
    void startAll(bool forced);
    void stopLane(int lane);
    void stopAll();
    void emitStep(int lane, int n);
    void moveOn(int lane, std::int32_t x);
    void output(int lane, float value);
    void setSourceActive(int lane, bool active);
    void queueValue(int lane, int kind, float value, std::int32_t due);
    void pickUpGlide(int lane, int n);

    // Requests (any thread).
    void requestLane(int lane, std::uint32_t bits);
    void requestGlobal(std::uint32_t bits) { global_.raise(bits); }

    // Editing (LoopAutomatorEdit.cpp; editor's thread).
    void runCommand(const EditCommand& c);
    void snapshot();
    void commit();
    void refresh();
    void recountPoints(int lane, bool startFirst);
    bool inSelection(int step, int lane) const;
    void invertSelection();
    void transform(int kind);
    void moveSelection(int arg, bool copy);
    void setViewLane(int lane);
    void rebuildDisplay();
    void notifyData(std::int32_t code);
    void restoreSnapshot(const std::uint8_t* bytes);
    bool loadPattern(const void* data, std::int32_t size);
    void toggleLanes(int n);

    // Settings.
    std::atomic<bool> active_{false};
    std::atomic<bool> laneSwitch_[kLanes];
    std::atomic<int> mode_[kLanes];
    std::atomic<int> key_[kLanes];
    std::atomic<double> speed_{1.0};
    std::atomic<int> viewLane_{0};

    // Timing (audio thread).
    double sampleRate_ = 44100.0;
    double barLength_ = 4.0;
    double unitsPerSample_ = 1.0 / 22050.0;
    double samplesPerUnit_ = 22050.0;
    std::atomic<std::int32_t> scrollPause_{0};

    LaneState lanes_[kLanes];
    std::atomic<std::uint32_t> laneRequests_[kLanes];
    PendingRequests global_;
    std::atomic<float> strtHead_{0.0f};
    DataNotices notices_;
    std::atomic<bool> stepsChanged_{false};
    std::atomic<bool> laneSwitchChanged_{false};
    std::atomic<bool> viewChanged_{false};
    std::atomic<std::int32_t> activity_{0};
    bool cadiAsked_ = false;
    ResetRow reset_;

    // Stores.
    Pattern pattern_;
    Pattern loaded_;
    Pattern clipboard_;
    Pattern dragOrigin_;
    char names_[kLanes][kNameBytes] = {};
    std::uint8_t exportBytes_[kPatternBytes] = {};

    // Editing state.
    Rect rects_[kMaxRects] = {};
    int rectCount_ = 0;
    Rect savedRects_[kMaxRects] = {};
    int savedCount_ = 0;
    int clipLane_ = 0, clipStep_ = 0;
    bool multiDrag_ = false;
    float dragStart_ = 0.0f;
    std::int32_t dragVertical_ = 0;
    int lastClicked_ = -1;
    int gesture_ = 0;
    bool firstSnapshot_ = false;
    EditUndoBuffer* undo_ = nullptr;
    LoopAutomatorPatternModel* model_ = nullptr;
    std::uint8_t undoBytes_[kPatternBytes] = {};

    // Answers.
    std::uint8_t display_[kDisplayBytes] = {};
    std::int32_t status_[12] = {};
    std::int32_t runningAnswer_[3] = {};
    std::uint8_t runningBytes_[12] = {};
    std::int32_t cadsAnswer_ = 0;
};

} // namespace N4
} // namespace Zel
