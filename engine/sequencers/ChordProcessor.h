#pragma once
// ChordProcessor: keys played into it become a chord (detected from the held keys, or
// created from one key inside a scale), voiced in one of eight layouts and sounded either
// directly while the keys are held (Manual) or through one of twelve chord patterns
// (Arpeggio), whose note-on keys are commands that strum the chord, pick single chord
// notes in arpeggio orders or play its bass.
//
// Registered as "ChordProcessor", kind 1 (MIDI processor).
//
// Keys: below 36 ignored; 36..47 select patterns; 48 and above define chords.
// Data codes: 22..33 pattern blobs, 40, 41 chord name, 42 spread text, 43 MIDI import,
// 44/'play', 45/'stop', 46/'tran', 47 position, 48/49 the pattern models, 50 pattern name,
// 'CADi', 'CADs', 'curp', 'lpfr', 'patt', 'prer', 'scal', 'N4zz', 'N4pc'.
//
// Threads: keys, transport, process and the tick run on the audio thread. Parameters, data
// codes and the pattern models may come from the editor's thread: they write the pattern
// store in place and raise requests that the next block carries out; notices are posted
// by idle.
#include <atomic>
#include <cstdint>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4MidiPartArp.h"
#include "engine/sequencers/SequencerKit.h"

namespace Zel {
namespace N4 {

#pragma pack(push, 1)
struct ChordPatternEvent {
    std::uint8_t status = 0; // 0x90 note-on, 0x80 note-off
    std::uint8_t key = 0;    // the command key
    std::uint8_t velocity = 0;
    std::uint8_t strum = 0;
    float time = 0.0f; // pattern beats
    std::int32_t flags = 0; // bit 0 muted
};
#pragma pack(pop)
static_assert(sizeof(ChordPatternEvent) == 12, "chord pattern event layout");

struct ChordPattern {
    static constexpr int kCapacity = 512;
    static constexpr std::int32_t kHeaderBytes = 12;
    static constexpr std::int32_t kBytes = kHeaderBytes + kCapacity * 12; // 6156

    std::int32_t count = 0;
    float loopStart = 0.0f;
    float loopEnd = 4.0f;
    ChordPatternEvent events[kCapacity];

    void clear()
    {
        count = 0;
        loopStart = 0.0f;
        loopEnd = 4.0f;
    }
    std::int32_t blobBytes() const { return kHeaderBytes + 12 * count; }
    void write(std::uint8_t* out) const;
    // A blob above 20 bytes whose count is 0..512: taken (only the events the blob wholly
    // holds); anything else empties the pattern.
    void read(const std::uint8_t* in, std::int32_t length);

    bool isNoteOn(int i) const { return events[i].status == 0x90; }
    // Neither a note-off nor a note-on with key 0.
    bool isPlayable(int i) const { return events[i].status == 0x90 && events[i].key != 0; }

    static int firstPlayable(const ChordPattern& p);
    static int findNoteOff(const ChordPattern& p, int index);
    // Exchange sort by time; answers the new index of the tracked event.
    static int sortByTime(ChordPattern& p, int tracked);
};
static_assert(sizeof(ChordPattern) == ChordPattern::kBytes, "chord pattern layout");

struct ChordNoteRecord {
    float start = 0.0f;
    float length = 0.0f;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::uint8_t strum = 0;
    std::int32_t flags = 0;
};

// Removes overlapping records of one key (moved: the record to prefer, -1 none);
// answers the new count.
int removeChordNoteOverlaps(ChordNoteRecord* records, int count, int moved);

// Up to ten chord notes in ascending order.
struct ChordNoteList {
    int count = 0;
    int note[10] = {};
    int velocity[10] = {};
    void clear() { count = 0; }
    void add(int n, int v);
};

// The chord vocabulary shared by the chord parts.
struct ChordVocabulary {
    static constexpr int kTypes = 26;
    static const char* suffix(int type);   // "" beyond the table
    static const char* rootName(int pc);   // " " for a negative root
    static int toneCount(int type);
    static int tone(int type, int i);
    static int toneMask(int type); // 12-bit set of the tones
};

class ChordSeqPatternModel;
class ChordSeqMultiPatternModel;
class ChordSeqRandomize;
class MidiFileWriter;
class MidiFileReader;

class ChordProcessor : public N4MidiPartArp {
public:
    enum Param {
        kActive = 0, kLatch, kSpeed, kSync, kChordMode, kScale, kRoot, kAdd76, kAdd9, kChordLayout, kTranspose,
        kMode, kChordTime, kGrooveMode, kGrooveDepth, kHumanizeDepth, kHumanizeMode, kCorrectMode, kBassLimit,
        kAutoInversion, kDummy1, kDummy2, kPhrase1, kRandDepth = kPhrase1 + 12, kRandParamReorder, kRandParamVelo,
        kRandParamType, kGrid, kParamCount
    };
    static_assert(kRandDepth == 34 && kParamCount == 39, "row layout");
    static constexpr int kPublished = 20;
    static constexpr int kPatterns = 12;
    static constexpr int kSelectBase = 36;
    static constexpr int kChordBase = 48;
    static constexpr std::int32_t kImportCode = 43, kPlayCode = 44, kStopCode = 45, kTransportCode = 46,
                                  kPositionCode = 47, kPatternModelCode = 48, kMultiModelCode = 49,
                                  kPatternNameCode = 50, kChordNameCode = 41, kSpreadCode = 42, kBlock64Code = 40;
    static constexpr int kClipboardNotes = 128;

    ChordProcessor(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~ChordProcessor() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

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

    // ---- views (editor, models, tests)
    int currentPattern() const { return current_.load(std::memory_order_acquire); }
    ChordPattern& pattern(int p) { return patterns_[clampPattern(p)]; }
    const ChordPattern& loadedPattern(int p) const { return loaded_[clampPattern(p)]; }
    ChordPattern& copyBuffer() { return gestureCopy_; }
    ChordPattern& patternClipboard() { return clipboard_; }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }
    double position() const { return position_.load(std::memory_order_acquire); }
    double speedFactor() const { return speed_.load(); }
    int chordType() const { return chordType_; }
    int chordRoot() const { return chordRoot_; }
    const char* chordName() const { return chordName_; }
    const ChordNoteList& chordNotes() const { return chordList_; }
    int voicingSlot(int k) const { return slots_[k]; }
    int chordDelayRunning() const { return delayRunning_; }
    int chordDelayStopped() const { return delayStopped_; }
    float velocityHumanize() const { return veloHumanize_.load(); }
    float timingHumanize() const { return timeHumanize_.load(); }
    int transposition() const { return transposition_.load(); }
    int bassLimit() const { return bassLimit_.load(); }
    int soundingOrdinals(int* list, int capacity) const;
    ChordSeqRandomize& randomizer() { return *randomizer_; }
    ChordSeqPatternModel& patternModel() { return *patternModel_; }
    ChordSeqMultiPatternModel& multiModel() { return *multiModel_; }
    // The corrected chord {degree, type} of a scale, degree above Root and played type.
    static void correction(int scale, int degree, int type, int* outDegree, int* outType);
    static int correctionCost(int degree, int candidate, int shift, int played, int scale);
    // The four note indexes of an arpeggio order (set 0: modes 0..3, set 1: modes 0..1) for n notes.
    static const std::int8_t* orderRow(int set, int mode, int n);

    // ---- editor requests (carried out by the next block)
    void requestResync();
    void selectPattern(int index);
    void applyPendingSelection();

    // ---- pattern operations (editor's thread)
    int addNote(int pattern, float time, int key);
    void deleteNote(int pattern, int ordinal);
    int moveNote(int pattern, int index, float time, int key);
    void copyPhraseToFourBars(int pattern);
    void pasteBar(int pattern, int bar);
    void copyBar(int pattern, int bar);
    int barClipboardCount() const { return barCount_; }
    const ChordNoteRecord& barClipboard(int i) const { return bar_[i]; }
    void notifyPatternChanged();

    // ---- MIDI files (editor's thread)
    static constexpr std::int32_t kExportBytes = 65536;
    const std::uint8_t* exportMidi(const ChordPattern& pattern, std::int32_t* size);
    void importMidi(int pattern, MidiFileReader& reader);
    bool importMidiBytes(int pattern, const void* data, std::int32_t length);

private:
    friend class ChordSeqPatternModel;
    enum Request : std::uint32_t {
        kRequestResync = 1u << 0,
        kRequestStop = 1u << 1,
        kRequestClearKeys = 1u << 2,
        kRequestPreroll = 1u << 3,
    };
    enum Notice : std::uint32_t {
        kNoticeTran = 1u << 0, kNoticeEvents = 1u << 1, kNoticePlayState = 1u << 2, kNoticeSelection = 1u << 3,
        kNoticeChordName = 1u << 4, kNoticePatternName = 1u << 5, kNoticeScale = 1u << 6,
    };

    static int clampPattern(int p) { return p < 0 ? 0 : (p >= kPatterns ? kPatterns - 1 : p); }
    void flagNotice(std::uint32_t bits) { notices_.fetch_or(bits, std::memory_order_acq_rel); }
    void sendOut(const N4Event& e) { N4MidiPart::midiEvent(&e); }
    void queueControl(int command, int argument);
    void takeTiming();
    void adoptValue(std::int32_t index, float value);
    void setPatternName(int p);

    // chords
    void detectChord();
    void createChord(bool rebuild);
    void correctChord();
    void updateChordName();
    void playChord();
    void releaseChord();
    float voicingDistance(int octave, int inversion) const;

    // keys and timing
    void handleEvent(const N4Event& e);
    void keyPress(int key, int velocity, int shift, bool skipHeld);
    void keyRelease(int key);
    void beginBlock(int preroll);
    void stop();
    void resync();
    void scheduleEvent(int index);
    void advance();
    double syncedPosition(bool atStart) const;
    double grooveOffset(double t) const;
    void updateSpreadStatistics();
    void applyChordDelay();
    void updatePlayMode();
    void startPlayback();
    void startReport();

    // commands
    void runCommand(int key, int velocity, int strum, std::int32_t offset);
    void pickOrder(int mode, int n, int set);
    int strumOffset(int type, int step, int note, bool& rootSeen, int& sum) const;
    int noteVelocity(int eventVelocity, int chordVelocity) const;
    void playNote(int group, int note, int velocity, std::int32_t delay);
    void registerNote(int group, int note);
    void releaseKey(int key);
    void retuneHeldNotes();
    void play(int key, int k);
    void strum(int key, int first, int velocity, int type, std::int32_t offset);

    // edits
    int fillScratch(const ChordPattern& p, ChordNoteRecord* out, int capacity, bool keepUnclosed) const;
    void rebuildFromRecords(ChordPattern& p, const ChordNoteRecord* records, int count, bool limitTo16);
    void finishEdit();

    // ---- settings (atomics: setParameter may come from the editor's thread)
    std::atomic<bool> active_{true};
    ActiveSwitch activeSwitch_;
    std::atomic<bool> latch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<int> sync_{0};
    std::atomic<bool> create_{false};
    std::atomic<bool> detectCorrect_{false};
    std::atomic<int> scale_{1};
    std::atomic<int> root_{0};
    std::atomic<int> addSelector_{0};
    std::atomic<int> layout_{0};
    std::atomic<int> transposition_{24};
    std::atomic<bool> arpeggio_{true};
    std::atomic<double> strumTime_{0.002};
    std::atomic<int> grooveMode_{0};
    std::atomic<double> swingUnit_{0.0};
    std::atomic<float> grooveDepth_{1.0f};
    std::atomic<float> veloHumanize_{0.0f};
    std::atomic<float> timeHumanize_{0.0f};
    std::atomic<int> heldHandling_{1};
    std::atomic<int> bassLimit_{29};
    std::atomic<bool> autoInversion_{true};
    std::atomic<bool> scaleEcho_{false};

    // ---- requests and notices
    std::atomic<std::uint32_t> requests_{0};
    std::atomic<std::uint32_t> notices_{0};
    std::atomic<bool> rebuild_{false};
    std::atomic<bool> speedChange_{false};
    std::atomic<int> auditionKey_{-1};
    std::atomic<int> pendingRelease_{-1};
    std::atomic<int> lastAuditionKey_{-1};
    std::atomic<bool> audition_{false};
    std::atomic<bool> skipHeld_{false};
    PlayReports reports_;
    std::atomic<int> tranRunning_{-1};
    std::atomic<int> playMode_{0};

    // ---- playback state (audio thread)
    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false}; // the editor's cursor reads it
    std::atomic<double> position_{0.0};
    int scheduled_ = -1;
    std::atomic<int> current_{0};
    double sampleRate_ = 44100.0;
    double beatsPerFrame_ = 2.0 / 44100.0;
    double framesPerBeat_ = 22050.0;
    double barLength_ = 4.0;
    int releaseTimer_ = -1;
    int refDelayTimer_ = -1;
    int refLifeTimer_ = -1;
    int gestureCounter_ = 5001;
    int gestureSpread_ = 0;
    int gestureKeys_ = 0;
    int spreadRing_[3] = {-1, -1, -1};
    int ringIndex_ = 0;
    int spreadAverage_ = 0;
    int spreadMaximum_ = 0;
    std::atomic<int> lastSpread_{0};
    int delayRunning_ = 0;
    int delayStopped_ = 0;
    bool delayPending_ = false;
    int chordVelocity_ = 0;
    bool resetVelocity_ = false;
    int lastKeyVelocity_ = 100;
    bool playReported_ = false;
    std::int8_t shiftOf_[128] = {};
    HeldNotes held_;

    // chord state
    int chordType_ = 0;
    int chordRoot_ = 0;
    int slots_[10] = {};
    int reference_[10];
    int createKey_ = -1;
    int createType_ = 0;
    int createRoot_ = 0;
    ChordNoteList chordList_;
    char chordName_[16] = {};

    // arpeggio state
    int arpIndex_ = 0;
    int octave_ = 0;
    int order_[4] = {};
    int posA_ = 0, posB_ = 0, posC_ = 0;
    bool pingDown_ = false;
    int keyNotes_[127][10];
    int sounding_[10];
    int lastGroup_ = -1;
    int lastCommandVelocity_ = 0;
    int exportPos10_ = 0, exportPos12_ = 0;

    std::atomic<int> soundingCount_{0};
    int soundingList_[ChordPattern::kCapacity] = {};
    int pairedOff_[ChordPattern::kCapacity] = {};

    // ---- stores
    ChordPattern patterns_[kPatterns];
    ChordPattern loaded_[kPatterns];
    ChordPattern gestureCopy_;
    ChordPattern clipboard_;
    ChordNoteRecord bar_[kClipboardNotes];
    int barCount_ = 0;
    ChordNoteRecord scratch_[ChordPattern::kCapacity];
    char patternName_[24] = {};
    std::uint8_t block64_[64] = {};
    MidiFileWriter* writer_ = nullptr;
    ChordSeqPatternModel* patternModel_ = nullptr;
    ChordSeqMultiPatternModel* multiModel_ = nullptr;
    ChordSeqRandomize* randomizer_ = nullptr;

    // answers
    std::uint8_t blob_[ChordPattern::kBytes] = {};
    char spreadText_[64] = {};
    std::int32_t answerInts_[7] = {};
    float answerFloat_ = 0.0f;
    std::int32_t answerInt_ = 0;
};

} // namespace N4
} // namespace Zel
