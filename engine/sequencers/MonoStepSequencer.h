#pragma once
// MonoStepSequencer: twelve patterns of eight step lanes of up to 64 steps, played in
// time with the host into the parts below it. Keys 36..47 select and start a pattern,
// keys from 60 set the root; each lane loops on its own at its own step length. Note
// lanes play notes (transpose, octave, chord voicings, scale correction, gate lengths,
// groove and humanize); automation lanes keep time and carry a value per step. The part
// also carries its own editor logic: pointer commands, pop-up menus and sprite display
// lists for a generic editor surface (MonoStepSurface.cpp).
//
// Registered as "MonoStepSequencer", kind 1 (MIDI processor).
//
// Data codes: 26..37 pattern blocks (12480 bytes), 38..49 pattern names, 53 output
// selection (64 bytes), 54 reset row, 56/57 MIDI file (memory / path; read and
// discarded), 59 master groove (16 float32), 60 and 'edit' editor commands, 61 outputs
// configuration (copied), 'N4pc', 'N4zz', 'slA1'..'slA4', 'slB1'..'slB4', 'CADi',
// 'ele1', 'ele2', 'menu', 'redr'.
//
// Threads: keys, transport, process and the queue run on the audio thread. Parameters,
// data codes and editor commands may come from the editor's thread: they write the
// editor's pattern store and raise requests (stop, relocate, retime, All-Notes-Off)
// that the next block carries out; the display lists are rebuilt on the editor's thread.
// A changed pattern reaches the audio thread's own copy as a sequence-numbered copy that
// the next block takes (a Lane Type row moves both copies).
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/core/PublishedWords.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

class MonoStepSequencer : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLatch, kMasterGrooveDepth, kGrooveMode, kGrooveDepth, kHumanizeDepth, kPitch, kScaleRoot,
        kScaleType, kLaneActive1, kLaneType1 = kLaneActive1 + 8, kSpeed = kLaneType1 + 8, kPatt1,
        kPattName1 = kPatt1 + 12, kViewStep = kPattName1 + 12, kViewLane, kViewPattern, kCurOutputs, kResetRow,
        kParamCount
    };
    static_assert(kSpeed == 25 && kPatt1 == 26 && kPattName1 == 38 && kViewStep == 50 && kParamCount == 55,
                  "row layout");
    static constexpr int kPublished = 26;

    static constexpr int kPatterns = 12;
    static constexpr int kLanes = 8;
    static constexpr int kSteps = 64;
    static constexpr int kNameBytes = 64;
    static constexpr int kNameChars = 61;
    static constexpr int kGates = 25;
    static constexpr int kChords = 26;
    static constexpr int kLaneSpeeds = 6;

    // Data codes beyond the rows.
    static constexpr std::int32_t kMidiFileData = 56, kMidiFilePath = 57, kUnused58 = 58, kMasterGroove = 59,
                                  kEditCommand = 60, kOutputsConfigCode = 61;

    // The stored records (serialised little-endian, field by field).
    struct StepRecord {
        std::int32_t flags = 0; // bit 0: on
        std::int32_t transpose = 0;
        std::int32_t velocity = 100;
        std::int32_t chord = 0;
        std::int32_t gate = 6;
        float value = 0.0f;
    };
    struct LaneRecord {
        std::int32_t active = 0;
        std::int32_t type = 0; // 0 notes, 1 automation
        std::int32_t speed = 2;
        std::int32_t pingPong = 0;
        std::int32_t loopStart = 0;
        std::int32_t loopEnd = 16;
        StepRecord steps[kSteps];
    };
    struct PatternBlock {
        LaneRecord lanes[kLanes];
    };
    static constexpr std::int32_t kStepBytes = 24, kLaneBytes = 1560, kPatternBytes = 12480, kOutputBytes = 64;

    struct OutputsConfig {
        static constexpr int kMax = 128;
        static constexpr int kNameSize = 32;
        static constexpr std::int32_t kBytes = 528900;
        std::int32_t deviceCount = 0;
        char deviceName[kMax][kNameSize] = {};
        std::int32_t paramCount[kMax] = {};
        char paramName[kMax][kMax][kNameSize] = {};
    };
    static_assert(sizeof(OutputsConfig) == OutputsConfig::kBytes, "outputs configuration layout");

    struct MenuRecord {
        static constexpr int kItems = 128;
        static constexpr std::int32_t kBytes = 4104;
        char items[kItems][32] = {};
        std::int32_t selected = 0;
        std::int32_t kind = 0;
    };
    static_assert(sizeof(MenuRecord) == MenuRecord::kBytes, "menu layout");

    struct SpriteRecord {
        std::int32_t srcLeft, srcTop, srcRight, srcBottom, dstX, dstY;
    };
    static constexpr int kGridRecords = 1200, kPlayheadRecords = 50;

    struct EditCommand {
        std::int32_t command, a, b;
    };
    enum Command {
        kRelease = 0, kDragMarker = 1, kDragValue = 2, kPress = 3, kClearLane = 10, kCopyLane = 11, kPasteLane = 12,
        kRestoreLane = 13, kClearPattern = 14, kCopyPattern = 15, kPastePattern = 16, kRestorePattern = 17,
        kMenuChoice = 18
    };
    enum MenuKind { kMenuGate = 0, kMenuTranspose = 1, kMenuChord = 2, kMenuSpeed = 3 };

    MonoStepSequencer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~MonoStepSequencer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    // Tables of the playback (item texts and lengths).
    static double laneStepBeats(int speed);
    static const char* laneSpeedItem(int speed);
    static double gateBeats(int gate);
    static const char* gateItem(int gate);
    static const char* chordItem(int chord); // 1..26
    static const std::int8_t* chordVoicing(int chord); // 6 entries, 1..26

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

    // Read-only views (editors, tests).
    bool isPlaying() const { return playing_.load(std::memory_order_acquire); }
    int currentPattern() const { return currentPattern_.load(std::memory_order_acquire); }
    int rootPitchClass() const { return root_.load(std::memory_order_acquire); }
    int laneStep(int lane) const { return lanes_[lane & 7].currentStep.load(std::memory_order_relaxed); }
    double lanePosition(int lane) const { return lanes_[lane & 7].position; }
    bool laneBackward(int lane) const { return lanes_[lane & 7].backward != 0; }
    double speedFactor() const { return speedFactor_.load(); }
    const SequencerClock& clock() const { return clock_; }
    const PatternBlock& pattern(int p) const { return patterns_[p < 0 ? 0 : (p > 11 ? 11 : p)]; }
    const char* patternName(int p) const { return names_[p < 0 ? 0 : (p > 11 ? 11 : p)]; }
    std::int32_t redrawCounter() const { return redraw_; }
    const OutputsConfig& outputsConfig() const { return *config_; }
    int firstVisibleStep() const { return firstStep_.load(); }
    int topVisibleLane() const { return topLane_.load(); }
    int scrollHoldOff() const { return holdOff_.load(); }
    bool pendingStop() const { return pendingStop_.load(); }
    bool resetPending() const { return reset_.pending(); }
    float masterGroove(int i) const { return groove_.value(i); }

    // The pattern block serialised / read field by field (the blob of codes 26..37).
    static void writePattern(const PatternBlock& p, std::uint8_t* out);
    static void readPattern(const std::uint8_t* in, PatternBlock& p);

private:
    enum Request : std::uint32_t {
        kRequestStop = 1u << 0,       // stop now
        kRequestLatchOff = 1u << 1,   // stop when no pattern key is held
        kRequestStopOrPend = 1u << 2, // 'N4zz': stop when no key is held, else at the last release
        kRequestRetime = 1u << 3,     // timing from the stream information, then relocate
        kRequestRelocate = 1u << 4,
        kRequestAllNotesOff = 1u << 5,
        kRequestLaneJoin = 1u << 8,   // << lane: the lane joins at the start position
    };

    struct LaneState {
        double position = -100.0;      // clock beats at the start of the block; < -99 not started
        std::int32_t turnOffset = 0;   // sample offset of the last turn in this block
        std::int32_t backward = 0;
        std::atomic<std::int32_t> currentStep{0};
    };

    // The editor's pattern p to the audio thread (editor's thread), and what was handed
    // over into the copy that plays (audio thread, at the block's start).
    void publishPattern(int p);
    void takePatterns();
    // Copies within the editor's store: a lane's type goes whole (a Lane Type row moves it
    // on the audio thread meanwhile).
    static void copyLane(LaneRecord& to, const LaneRecord& from);
    static void copyPattern(PatternBlock& to, const PatternBlock& from);

    // Playback (audio thread).
    void carryOutRequests();
    void stop();
    void relocate();
    double startPosition();
    void scheduleLane(int lane);
    void advanceLane(int lane, std::int32_t offset);
    void playStep(int lane, int step, std::int32_t offset);
    void emitNote(int note, int velocity);
    double loopLength(const LaneRecord& l) const;
    double grooveAt(double t) const;
    void keyDown(int key);
    void keyUp(int key);

    // Editor surface (MonoStepSurface.cpp; editor's thread).
    void runEditCommand(const EditCommand& c);
    void press(int x, int y);
    void releasePointer();
    void dragMarker(int x);
    void dragValue(int y);
    void menuChoice(int kind, int item);
    void laneCommand(int command, int y);
    void openMenu(int kind);
    void setViewParameter(int index, float value);
    void rebuildGrid();
    void markGridDirty() { gridDirty_.store(true, std::memory_order_release); }
    void rebuildIfDirty();
    void buildPlayhead();
    void addSprite(int& n, int l, int t, int r, int b, int x, int y);
    void addDigit(int& n, int shade, int digit, int x, int y);
    void addPercent(int& n, int shade, int v, int x, int y);
    LaneRecord& viewLane(int row);
    void joinLane(int lane);

    // Data (editor's thread).
    void buildOutputMenu(int lane, bool second);
    bool setOutput(int lane, bool second, const void* data, std::int32_t size);
    bool takeOutputsConfig(const void* data, std::int32_t size);
    void installDefaultConfig();
    void readMidiFile(const void* data, std::int32_t size, bool isPath);
    static void defaultLane(LaneRecord& l, int lane);

    // Settings (atomics: setParameter may come from another thread than process).
    std::atomic<bool> active_{true};
    ActiveSwitch activeSwitch_;
    std::atomic<bool> latch_{true};
    std::atomic<float> masterGrooveDepth_{1.0f};
    std::atomic<int> grooveMode_{0};
    std::atomic<double> grooveUnit_{0.125};
    std::atomic<float> grooveDepth_{0.0f};
    std::atomic<float> humanizeDepth_{0.0f};
    std::atomic<int> scaleRoot_{0};
    std::atomic<int> scaleType_{0};
    std::atomic<bool> laneActive_[kLanes];
    std::atomic<double> speedFactor_{1.0};
    std::atomic<bool> pendingStop_{false};

    // Playback state.
    std::atomic<bool> playing_{false};
    std::atomic<int> currentPattern_{0};
    std::atomic<int> root_{0};
    LaneState lanes_[kLanes];
    HeldNotes held_;
    SequencerClock clock_;
    MasterGrooveTable groove_;
    PendingRequests requests_;
    ResetRow reset_;

    // Pattern store: the editor's, and the audio thread's copy that plays.
    PatternBlock patterns_[kPatterns];
    PatternBlock play_[kPatterns];
    static constexpr int kPatternWords = kPatternBytes / 4;
    PublishedWords<kPatternWords> handed_[kPatterns]; // the editor's patterns, as written
    std::atomic<std::uint32_t> handOver_{0};          // one bit a pattern handed over
    std::uint32_t publishWords_[kPatternWords] = {};  // editor's thread
    std::uint32_t takeWords_[kPatternWords] = {};     // audio thread
    PatternBlock reference_[kPatterns];
    LaneRecord laneClipboard_;
    PatternBlock patternClipboard_;
    char names_[kPatterns][kNameBytes] = {};
    std::atomic<std::int32_t> outputs_[kLanes][2] = {}; // read by the audio thread (octave)
    OutputsConfig* config_ = nullptr;
    std::uint8_t scratch_[kPatternBytes] = {};
    std::uint8_t outputBytes_[kOutputBytes] = {};
    MenuRecord menuAnswer_;

    // Editor surface.
    std::atomic<int> firstStep_{0};
    std::atomic<int> topLane_{0};
    std::atomic<int> holdOff_{0};
    std::atomic<bool> gridDirty_{true};
    int dragRow_ = 0;
    int dragHit_ = -3;
    int pressY_ = 0;
    int pressVelocity_ = 0;
    float pressValue_ = 0.0f;
    bool dragging_ = false;
    bool menuOpen_ = false;
    MenuRecord popup_;
    std::int32_t redraw_ = 0;
    int playheadColumn_[kLanes] = {};
    SpriteRecord grid_[kGridRecords] = {};
    SpriteRecord playhead_[kPlayheadRecords] = {};
};

} // namespace N4
} // namespace Zel
