#pragma once
// N4Patch: one playable setup of the engine. An ordered, flat list of parts (MIDI
// groups and processors with their children, instruments, effects) that run one after
// another on shared buffers; the patch's own 129 parameters; controller assignments;
// MIDI input with channel and bus filters, zones, keyswitches and RPN; and its state as
// patch XML.
//
// Building and running a patch:
//   N4Patch* p = new N4Patch(instance, streamInfo, nullptr, voiceManager, streamManager);
//   p->setData('chnk', xml, length);           // parts, parameters, assignments
//   p->prepare(streamInfo);
//   p->process(buses, buses, frames, &flags, 0); // audio thread, once per block;
//                                               // buses: 8 channel pointers (the patch bus)
//   p->midiIn(bytes, bus, true);                // raw MIDI (audio thread)
//   p->setData(129, bytes, 3);                  // MIDI from the user interface
//   const void* xml = p->getData('chnk', &len); // save
//   p->insertPart(0, partXml, partLength, true); // edits (editing thread)
//   p->idle();                                   // UI timer: frees old lists
//
// Every XML text is passed with its length in bytes, and nothing past that length is
// read (a terminating zero is not needed). A null text or a length of 0 or less is
// refused: a text without a stated length is never scanned for its end.
//
// Threads: the audio thread reads the current part list only and takes over a pending
// list at the start of every process, transport and MIDI call. The editing side builds
// complete new lists and publishes them as pending; it frees only lists that the audio
// thread has given up (the retired list) or that it took back itself.
#include <QMutex>

#include <atomic>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "engine/core/HeldNotes.h"
#include "engine/core/N4Assignment.h"
#include "engine/core/N4DocumentListener.h"
#include "engine/core/N4Event.h"
#include "engine/core/N4Lfo.h"
#include "engine/core/N4PartList.h"
#include "engine/core/N4PatchSettings.h"
#include "engine/core/N4SendAndOutput.h"
#include "engine/core/N4Zone.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "platform/thread_id.h"

namespace Zel {
namespace N4 {

class N4StreamManager;
class N4VoiceManager;
class N4Voice;
class content;
struct XmlNode;
struct N4SampleListEntry;

// Smart-knob display showing the value of the knob's first assignment destination.
// One object per knob and patch; it keeps the destination's text, not the destination.
class zqParameterTypeMacroKnobDisplay : public zqParameterType {
public:
    zqParameterTypeMacroKnobDisplay();
    ~zqParameterTypeMacroKnobDisplay() override;
    // Captures the destination's text and unit for its current value; for the pseudo
    // ids "On" (below 0.5), "Mute" or "Solo".
    void setTarget(const zqParameterType* destinationType, std::uint32_t destination, float value);
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;

private:
    char text_[kParameterTextSize] = {};
    char unit_[kParameterTextSize] = {};
};

// "%d:%d" source mix of the patch LFOs.
class zqParameterTypeModSourceMix : public zqParameterType {
public:
    zqParameterTypeModSourceMix();
    ~zqParameterTypeModSourceMix() override;
    void toString(char* buffer, float x) const override;
    void unitText(char* buffer, float x) const override;
};

class N4Patch : public zqDSP {
public:
    static constexpr int kParameterCount = 129;
    static constexpr int kPublishedCount = 73;
    static constexpr int kRingSize = 32;
    static constexpr int kMuteGroups = 9; // group 0 = none

    enum Param : int {
        kMute = 0, kSolo = 1, kLevelTrim = 2, kLevel = 3, kPan = 4, kOutputBus = 5,
        kSend1On = 6, kSend4Level = 17, kPartSends = 18, kPartOutputs = 19,
        kMidiChannel = 20, kMidiBus = 21, kOctave = 22, kTranspose = 23, kLiveTranspose = 24,
        kFineTune = 25, kBendRangeUp = 26, kBendRangeDown = 27, kKeyLow = 28, kKeyLowFade = 29,
        kKeyHigh = 30, kKeyHighFade = 31, kVelLow = 32, kVelLowFade = 33, kVelHigh = 34,
        kVelHighFade = 35, kMonoMode = 36, kGlideMode = 37, kGlideTime = 38, kMaxPoly = 39,
        kPriority = 40, kEdit1 = 41, kEdit6 = 46, kMod1On = 47, kMod1Sync = 49, kMod1Rate = 50,
        kMod1Source = 57, kMod1Dest = 58, kMod1Depth = 59, kMod2On = 60, kMod2Sync = 62,
        kMod2Rate = 63, kMod2Source = 70, kMod2Dest = 71, kMod2Depth = 72,
        kMasterVolume = 73, kMasterTranspose = 74, kMasterFineTune = 75, kAutomationChannel = 76,
        kSendAllCCsToParts = 77, kKeyswitchStartNote = 78, kKeyswitchMidiEnable = 79,
        kCurrentKeyswitch = 80, kSoloSafe = 81, kAuxEffectPatch = 82, kAuxMasterSend = 83,
        kBypassAllFX = 84, kDisabled = 85, kSoloActive = 86, kEdit1Display = 87,
        kMuteGroup1Poly = 93, kMod1Name = 101, kMod1Data = 102, kMod2Name = 103, kMod2Data = 104,
        kComment = 105, kName = 108, kLogoBitmap = 110, kUiRef = 111, kUiGroup = 112,
        kSFFiltMode = 113, kSFPartParamTable = 128,
    };

    // Deepest nesting of parts kept in the part list; a part deeper than this gets no
    // children, so that the MIDI and audio walks through the tree stay shallow.
    static constexpr int kMaxNesting = 64;
    // Most parts a patch holds: a part's index stays below the MIDI status bytes, where
    // the patch's MIDI ring (kDataMidiRing) tells a part index from a status. Of a
    // document, the first this many "N4Part" elements are read, the rest reported
    // (kPartsBeyondLimit); insertPart refuses to go past it.
    static constexpr int kMaxParts = 128;
    // Most memory the delay buffers of a patch's parts take, as they are built (at the
    // sample rate of the time). Their rings and look-aheads are what makes a part large
    // (a GrainCloud holds 16 s of stereo audio twice); a part that would take the patch
    // past this is not built (kPartMemoryBeyondLimit), whatever the count of parts, and
    // neither are the further parts of its type in the same document.
    static constexpr long long kMaxPartBufferBytes = 256ll << 20;
    // Version of the patch and part documents written, as major * 100 + minor ("1.1").
    // Documents of 1.0 were written before some modules changed a default
    // (N4ModuleRegistry::provideFormerDefaults); a document without a version is read as
    // the current one.
    static constexpr int kDocumentVersion = 101;

    // Data codes of the patch.
    static constexpr std::int32_t kDataMidiRing = 129;      // three MIDI bytes from the UI
    static constexpr std::int32_t kDataMidiCounter = 130;
    static constexpr std::int32_t kDataMeter = 131;
    static constexpr std::int32_t kDataStereoMeter = 132;
    static constexpr std::int32_t kDataHeldNotes = 133;
    static constexpr std::int32_t kDataVoices = 134;
    static constexpr std::int32_t kDataLastController = 135;
    static constexpr std::int32_t kDataSoloByte = 136;
    static constexpr std::int32_t kDataKeyswitches = 138;
    // The master groove: get answers the 16 offsets (64 bytes) of the first part that
    // answers the code (the groove part), for the editing side; players read it with
    // readMasterGroove (engine/core/MasterGroove.h, code 'mgrp'); set ('nwgr', no data,
    // from the owner) tells every part that it changed.
    static constexpr std::int32_t kDataMasterGroove = 'mgrv';
    static constexpr std::int32_t kDataGrooveChanged = 'nwgr';

    N4Patch(zqDSP_Parent* parent, zqStreamInfo* streamInfo, content* contentCache,
            N4VoiceManager* voiceManager, N4StreamManager* streamManager);
    ~N4Patch() override;

    // --- DSP node ---
    bool prepare(zqStreamInfo* info) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    void setParameter(std::int32_t index, float value) override;
    // A part's report of a value it changed itself (a loaded file's play mode, a grain
    // size its mode suggests): the part's row takes the value, slot included, so it shows
    // and is saved. While the part's state is read from a document, only the reports
    // made while one of its elements is applied count, and a row the document named
    // before keeps the document's value (see reportDuringRead).
    void childParameterChanged(zqDSP* child, std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    // Raw MIDI for a bus: handled only when bus equals the patch's MIDI bus.
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    // One three-byte message (an event of a raw type is taken the same way).
    bool midiEvent(const N4Event* event) override;
    void idle() override;

    bool midiInBus(const std::uint8_t* bytes, std::int32_t bus);
    bool midiIn(const std::uint8_t* bytes);

    // --- part interface (pending list when one waits, else the current list) ---
    // Editing thread, like the rest of the part interface.
    void setPartParameterByObject(zqDSP* part, std::uint32_t id, float value);
    int getPartCount() const { return partCount_; }
    const char* getPartType(int index);
    const char* getPartName(int index);
    void setPartName(int index, const char* text);
    int getPartChildCount(int index);
    void setPartChildCount(int index, int n);
    zqDSP* getPartObject(int index);
    // The record of the part at index (run state, fade position, flags), or null.
    const N4PartRecord* getPartRecord(int index) const { return recordAt(index); }
    int getPartIndex(const zqDSP* part);
    // Part XML owned by the caller (std::free); null on failure.
    char* getPartState(int index, int* outLength, bool all);
    bool setPartState(int index, const char* xml, int length, bool rename, bool setNodeName,
                      bool readAssignments);
    float getPartParameter(int index, std::uint32_t id);
    // Any thread. The row takes the value at once; the part takes it at once on the
    // thread that runs the patch's blocks (or before any block has run, or while the
    // part is not yet handed to the audio thread), and otherwise at the start of the
    // next block (see applyPostedValues).
    void setPartParameter(N4PartRecord* record, std::uint32_t id, float value);
    void setPartParameterAt(int index, std::uint32_t id, float value);
    bool setPartParameters(int index, const char* xml, int length, bool setNodeName);
    bool insertPart(int position, const char* xml, int length, bool assignmentsActive);
    bool replacePart(int index, const char* xml, int length, bool assignmentsActive, bool setNodeName);
    bool removePart(int index);

    // --- state ---
    // Patch XML, owned by the patch until the next call; null on failure.
    const char* getState(int* outLength);
    bool setState(const char* xml, int length, bool paramsOnly, bool skipAssignments);
    // Told of what the documents read after this call name and the patch cannot take
    // (null: nobody). The listener stays the caller's.
    void setDocumentListener(N4DocumentListener* listener) { documentListener_ = listener; }

    // --- processing (audio thread) ---
    void swapPartList();
    // Hands the values set on other threads to their parts (see setPartParameter); a
    // part that is off waits until the idle has made it ready again.
    void applyPostedValues();
    // True on the thread that ran the last block, and on any thread before the first.
    bool onAudioThread() const;
    // True on the thread that reads a document's rows into one of the parts, while it
    // does (a part may keep what the document set from what it would do by itself later).
    bool readingDocument() const;
    void processPart(float** buffers, std::int32_t frames, std::uint32_t* flags, std::int32_t offset,
                     N4PartElement* element);
    int copyDry(float** scratch, float** buffers, std::int32_t offset, std::int32_t frames,
                std::uint32_t flags);
    float crossfade(float** scratch, float** buffers, std::int32_t offset, std::int32_t frames,
                    std::uint32_t flags, int dryChannels, float start, float step);
    // Channel count of the layout bits of a flags word.
    static int layoutChannels(std::uint32_t flags);

    // --- MIDI (audio thread) ---
    void doPendingWork();
    void applyAssignments(N4Assignment* first, float x);
    bool applyCcAssignments(int source, float x);
    bool handleKeyswitch(int key, int velocity);
    bool handleRpn();
    void sendPitchState();
    void sendToPart(const std::uint8_t* message, int partIndex);
    void setParameterFromMidi(int index, float x);
    // The events the patch's MIDI parts may hand on in one block: each forward of an
    // event to a part's children takes one. Past kMidiForwardsPerBlock only releases (note
    // offs, All Notes Off, All Sound Off) pass, up to twice as many forwards in all; the
    // rest of the block's events are dropped, so that parts that multiply events (chords of
    // chords, sequencers that answer a stop with a stop) cannot make a block's work grow
    // beyond a bound. False when the event is not to be handed on.
    static constexpr std::int32_t kMidiForwardsPerBlock = 4096;
    bool takeMidiForward(bool release);
    // Counts the blocks processed: the audio thread's clock for the MIDI parts.
    std::uint32_t midiBlock() const { return audioEpoch_.load(std::memory_order_relaxed); }
    // Events dropped because a block's forwards were used up (counted on the audio thread).
    std::int32_t midiForwardsDropped() const
    {
        return forwardsDropped_.load(std::memory_order_relaxed);
    }

    // --- assignments (editing thread) ---
    // Adds an assignment to a source (flat index 0..197), replacing a default head.
    void addToSource(int source, N4Assignment* assignment);
    // Removes every assignment that targets the part at index.
    void removeAssignmentsOf(int index);
    N4Assignment* getSourceChain(int source) const
    {
        return (source >= 0 && source < kSourceCount) ? sources_[source] : nullptr;
    }
    const char* getSourceName(int source) const
    {
        return (source >= 0 && source < kNameSlotCount) ? names_[source] : nullptr;
    }
    bool assignHeapString(int nameSlot, const void* bytes, int length);
    N4PartRecord* getOwnRecord() { return &ownRecord_; }

    // --- state read by parts and tests ---
    const N4PatchSettings& settings() const { return settings_; }
    std::uint8_t* soloOnByte() { return &soloOn_; }
    // The held keys; the audio thread's own.
    const HeldNotes& heldNotes() const { return heldNotes_; }
    // The held keys as the audio thread published them at the start of its last block,
    // for other threads (the editor's keyboard); false when none could be read.
    bool shownHeldNotes(HeldNotes& out) const { return shownHeldNotes_.read(out); }
    N4SendAndOutput& output() { return output_; }
    ModulatorParams& lfo(int i) { return lfo_[i & 1]; }
    const N4Zone& keyZone() const { return keyZone_; }
    const N4Zone& velocityZone() const { return velocityZone_; }
    int transposeSemitones() const { return transpose_; }
    float pitchOffset() const { return pitchOffset_; }
    int bendRangeUp() const { return bendUp_; }
    int bendRangeDown() const { return bendDown_; }
    float bendPosition() const { return bendPosition_; }
    int rpnNumber() const { return rpn_; }
    int midiChannel() const { return midiChannel_; }
    int midiBus() const { return midiBus_; }
    bool isMuted() const { return muted_; }
    int auxMode() const { return auxMode_; }
    float rampStep() const { return rampStep_; }
    int soundingParts() const { return soundingParts_; }
    // Entries refused because the MIDI ring was full.
    int midiRingDropped() const { return ringDropped_.load(std::memory_order_relaxed); }
    content* getContentCache() const { return content_; }
    N4StreamManager* getStreamManager() const { return streamManager_; }

    // --- voice bookkeeping, read and written by N4VoiceUser (audio thread) ---
    N4VoiceManager* voiceManager = nullptr;
    std::int32_t voicePriority = 1;          // "Priority": 0 Low, 1 Normal, 2 High
    std::int32_t voiceCount = 0;             // voices of this patch in use
    std::int32_t maxPolyphony = 32;          // "MaxPoly", 0 = no cap
    N4Voice* voiceList = nullptr;            // newest first
    std::int32_t muteGroupPoly[kMuteGroups]; // caps of mute groups 1..8 (0 unused)

private:
    struct RingSlot {
        std::atomic<std::uint32_t> sequence{0};
        std::uint8_t bytes[4] = {};
    };

    // list helpers
    N4PartList* editList() const; // pending if any, else current
    N4PartElement* elementAt(int index) const;
    N4PartRecord* recordAt(int index) const;
    void freeRetired();
    // Installs a finished list as pending; a pending list that appeared meanwhile is freed.
    void installPending(N4PartList* list);
    static void fixChildCounts(N4PartList* list, int n);
    void handOverRecord(N4PartList* base, int index, N4PartList* taken);
    // The list the calling thread may walk: the audio thread's current list on the
    // thread that runs the blocks, the edit list elsewhere.
    N4PartList* listOfThisThread() const;
    // Calls f(element) for every filled element of list, in order, children included.
    template <typename F> static void forEachPart(N4PartList* list, F f)
    {
        if (!list)
            return;
        for (int i = 0; i < list->count(); ++i) {
            N4PartElement& e = (*list)[i];
            if (!e.record || !e.record->object)
                break;
            f(e);
        }
    }
    // Unlinked assignment chains wait until the audio thread can no longer be walking them.
    void retireAssignments(N4Assignment* chain);
    void collectAssignments(bool all);
    void setDestination(N4Assignment* a, float v);
    void addDefaultAssignment(int source, int destination, int mode, float min);
    void readInstanceDefaults();
    void removeAssignmentsOfRecord(N4PartRecord* record);
    void resetKnobDisplays();
    N4PartRecord* buildPart(XmlNode* root, bool assignmentsActive, bool setNodeName);
    void sendSettingsTo(zqDSP* part);
    // What the delay buffers of the first count parts of list took as they were built.
    static long long partBufferBytes(const N4PartList* list, int count);

    // parameters
    void initParameterTable();
    void applyEffect(int index, float v, int n);
    void updateMute();
    void updateLevelGain();
    void updateTranspose();
    void updatePitchOffset();
    void updateLfoDepth(int lfo);
    void updateLfoSource(int lfo);
    void updateSettingsDerived();
    void markSettingsChanged();
    void markPitchChanged();
    void setSmartKnob(int knob, float v);
    void setCurrentKeyswitch(int n);
    float relativeSum(const N4ParameterSlot& slot) const;
    int stepOf(int index, float v);
    void reapplyDestination(N4Assignment* a);
    void reapplyDestination(N4PartRecord* target, std::uint32_t destination);
    // While a document is read, relative assignments are applied to their destination
    // once at the end of the read instead of once per assignment (each application sums
    // the destination's whole relative chain).
    struct DeferredReapply {
        explicit DeferredReapply(N4Patch& p) : patch(p) { ++patch.deferDepth_; }
        ~DeferredReapply() { patch.endDeferredReapply(); }
        DeferredReapply(const DeferredReapply&) = delete;
        DeferredReapply& operator=(const DeferredReapply&) = delete;
        N4Patch& patch;
    };
    void endDeferredReapply();
    // While a part's values are read from a document, the part's own reports are not
    // applied (see childParameterChanged).
    struct ReadingPartValues {
        explicit ReadingPartValues(N4Patch& p) : patch(p) { ++patch.readingPartState_; }
        ~ReadingPartValues() { --patch.readingPartState_; }
        ReadingPartValues(const ReadingPartValues&) = delete;
        ReadingPartValues& operator=(const ReadingPartValues&) = delete;
        N4Patch& patch;
    };
    // The part whose document elements are being read (readPartState, readPartElement,
    // setPartParameters): the rows its document named so far, and whether an element is
    // being applied now. Only the reading thread touches it.
    struct DocumentRows {
        DocumentRows(N4Patch& p, N4PartRecord* r)
            : patch(p), previous(p.documentRows_), previousThread(p.documentThread_.load()), record(r)
        {
            patch.documentRows_ = this;
            patch.documentThread_.store(plat::currentThreadId());
        }
        ~DocumentRows()
        {
            patch.documentThread_.store(previousThread);
            patch.documentRows_ = previous;
        }
        DocumentRows(const DocumentRows&) = delete;
        DocumentRows& operator=(const DocumentRows&) = delete;
        N4Patch& patch;
        DocumentRows* previous;
        std::uint32_t previousThread;
        N4PartRecord* record;
        std::vector<bool> named;
        bool applying = false;
    };
    // A report of the part being read, made on the reading thread while one of its
    // elements is applied: the row takes the value, unless the document named that row
    // already, whose value is then given to the part again. Reports made while that is
    // applied, and those of other threads, are dropped.
    void reportDuringRead(zqDSP* child, std::int32_t index, float value);
    void updateKnobDisplay(int knob);
    void announce(int index);

    // The three peaks since the last reading; the meters start again from 0.
    void takePeaks(float out[3]);

    // MIDI
    bool pushRing(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
    bool popRing(std::uint8_t out[4]);
    void dispatchNoteOn(const N4Event& event);
    void dispatchOther(const N4Event& event);
    void sendSelf(std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    std::uint8_t channelStatus(std::uint8_t kind) const;
    N4Event makeNoteEvent(int key, int velocity, float gain) const;

    // XML
    // readBy (when given) gets the type the row's text was read by (null for a typeless row).
    bool readParameter(N4PartRecord* record, XmlNode* element, int& lastIndex, zqDSP* part,
                       const zqParameterType** readBy = nullptr);
    // The rows of one element list (a part's, or the patch's own) as they are read. A row
    // whose type another row chooses (a rate that is a number while its sync switch is
    // off and a note length while it is on) may come before that row: an element whose
    // text its row cannot read yet, and one read by a type the row no longer has once the
    // list is through, are read again then; what still cannot be read is reported.
    struct RowRead;
    void readRow(std::vector<RowRead>& reads, N4PartRecord* record, XmlNode* element, int& lastIndex, zqDSP* part);
    void readRowsAgain(const std::vector<RowRead>& reads, N4PartRecord* record, zqDSP* part);
    void readAssignment(XmlNode* element, N4PartRecord* record, bool deactivate);
    bool readPartState(XmlNode* element, N4PartRecord* record, bool deactivate, bool setNodeName,
                       bool readAssignments);
    void writeParameters(XmlNode* parent, N4PartRecord* record, bool all);
    void writeAssignments(XmlNode* parent, N4PartRecord* record);
    XmlNode* writePartElement(XmlNode* parent, N4PartElement* element);
    void readSystem(XmlNode* element);
    // An on/off attribute ("Mute", "Solo", "Active"): false when the text is neither.
    bool readSwitch(const char* text, bool& on) const;
    // Reports an element that readParameter did not take ("  ignored: %s = %s"): a row the
    // part does not have, or a text that fits no value of the row.
    void reportIgnored(N4PartRecord* record, XmlNode* element, zqDSP* part);
    void tellNotTaken(N4DocumentListener::Kind kind, N4PartRecord* record, const char* name, const char* text);
    // Parses patch or part XML of exactly length bytes; null for a null text or a
    // length of 0 or less.
    static XmlNode* parseXml(const char* xml, int length);
    // Part XML: root "N4Part" with a "Type" (equal to the record's type when one is
    // given, which must hold a part); null otherwise.
    static XmlNode* parsePartXml(const char* xml, int length, const N4PartRecord* sameTypeAs);
    // "CCName%d", "KnobName%d", "KeyName%d": the number follows the word.
    void readNameEntry(XmlNode* element, int wordLength, int low, int high, int slotBase);
    void readPartElement(XmlNode* element, N4PartList* list, int& filled, int& seen, std::vector<int>& order,
                         std::vector<int>& declared, bool skipAssignments);
    // The engine instance's keyswitch start note (drums: its drum keyswitch start).
    int instanceNote(bool drums) const;

    // part list
    std::atomic<N4PartList*> current_{nullptr};
    std::atomic<N4PartList*> pending_{nullptr};
    std::atomic<N4PartList*> retired_{nullptr};
    N4PartList* latest_ = nullptr; // the newest list published (editing thread only)
    std::int32_t partCount_ = 0;
    std::atomic<std::uint32_t> audioEpoch_{0}; // completed blocks
    std::atomic<std::uint32_t> audioThread_{0}; // the thread of the last block (0: none yet)
    std::atomic<bool> anyPosted_{false};        // a record has a posted value (setPartParameter)
    std::int32_t audioPartCount_ = 0;          // filled elements of the current list
    std::vector<std::pair<N4Assignment*, std::uint32_t>> assignmentGraveyard_;
    int deferDepth_ = 0;
    std::atomic<int> readingPartState_{0}; // nesting of ReadingPartValues (reports read it on any thread)
    DocumentRows* documentRows_ = nullptr;
    N4DocumentListener* documentListener_ = nullptr;
    std::atomic<std::uint32_t> documentThread_{0}; // the thread reading a document, 0 for none
    int readingVersion_ = kDocumentVersion; // of the document being read
    int partsOverBudget_ = 0; // parts of the document being read left out for their buffers
    // Types of that document whose part was left out for its buffers: their further parts
    // (as large, at the same rate) are left out unbuilt.
    std::vector<std::string> typesOverBudget_;
    // Sets the rows whose defaults changed to their former defaults when the document
    // being read is older than the change.
    void applyFormerDefaults(N4PartRecord* record);
    std::vector<std::pair<N4PartRecord*, std::uint32_t>> deferredDestinations_;
    N4PartRecord ownRecord_;
    QMutex replaceMutex_;

    // parameters and their per-patch display rows
    zqParameterInfo table_[kParameterCount];
    zqParameterTypeMacroKnobDisplay knobDisplay_[6];
    bool inPrepare_ = false;

    // settings and change counters
    N4PatchSettings settings_;
    std::atomic<std::int32_t> settingsCounter_{0};
    std::int32_t settingsSent_ = 0;
    std::atomic<std::int32_t> pitchCounter_{0};
    std::int32_t pitchSent_ = 0;
    std::atomic<bool> pendingWork_{false};
    std::atomic<bool> releaseHeld_{false};

    // MIDI state
    HeldNotes heldNotes_;
    PublishedHeldNotes shownHeldNotes_;
    HeldNotes heldAnswer_; // the answer to kDataHeldNotes
    RingSlot ring_[kRingSize];
    std::atomic<std::uint32_t> ringWrite_{0};
    std::atomic<std::uint32_t> ringRead_{0};
    std::atomic<std::int32_t> ringDropped_{0};
    std::int32_t midiChannel_ = 0;
    std::int32_t midiBus_ = 0;
    std::int32_t rpn_ = 0x3FFF;
    std::int32_t dataEntry_ = 0;
    float bendPosition_ = 0.0f;
    std::int32_t bendUp_ = 2;
    std::int32_t bendDown_ = 2;
    std::int32_t transpose_ = 0;
    float pitchOffset_ = 0.0f;
    std::int32_t keyswitchStart_ = 24;
    bool keyswitchMidiEnable_ = true;
    bool sendAllCCs_ = false;
    bool disabled_ = false;
    bool muted_ = false;
    N4Zone keyZone_;
    N4Zone velocityZone_;
    // Counted by the MIDI handling on the audio thread, answered to other threads.
    std::atomic<std::int32_t> midiCounter_{0};
    std::uint32_t forwardBlock_ = 0;   // the block whose forwards are counted (audio thread)
    std::int32_t forwards_ = 0;        // forwards taken in that block
    std::atomic<std::int32_t> forwardsDropped_{0};
    std::atomic<std::int32_t> lastSource_{-1};
    std::atomic<float> lastSourceValue_{0.0f};
    std::atomic<std::int32_t> ccCounter_{0};
    std::atomic<std::int32_t> shownVoices_{0};  // voices in use and the cap, as of the last block
    std::atomic<std::int32_t> shownPolyphony_{32};
    std::int32_t lastAnswer_[3] = {};
    std::int32_t midiCounterAnswer_ = 0;
    std::int32_t keyswitchStates_[32] = {};

    // assignments and names
    N4Assignment* sources_[kSourceCount] = {};
    // Last assignment of each source's chain, so that appending does not walk the chain
    // (editing thread only); null where it is not known, and cleared wherever
    // assignments are unlinked.
    N4Assignment* tails_[kSourceCount] = {};
    char* names_[kNameSlotCount] = {};

    // output and modulators
    N4SendAndOutput output_;
    ModulatorParams lfo_[2];
    // Peaks since the meters were last read: the audio thread raises them, the thread
    // that reads a meter (codes 131, 132) takes them and leaves 0.
    std::atomic<float> peaks_[3] = {};
    float meterAnswer_[2] = {};
    std::int32_t auxMode_ = 0;
    float auxGain_ = 1.0f;
    float auxTarget_ = 1.0f;
    bool soloSafe_ = false;
    bool bypassFx_ = false;
    bool effectiveBypass_ = false;
    float rampStep_ = 32.0f / 44100.0f;
    std::uint8_t soloOn_ = 0;
    std::uint8_t soloCollector_ = 0;
    std::int32_t soundingParts_ = 0;
    std::atomic<bool> wentOff_{false};
    float lfoDepth_[2] = {};

    // text parameters (codes 101, 103, 105..111)
    char* texts_[11] = {};
    std::int32_t textLengths_[11] = {};
    char* xmlText_ = nullptr;
    N4SampleListEntry* sampleListAnswer_ = nullptr; // answer of 'N4ls' and 'N4ms'

    // engine services
    content* content_ = nullptr;
    N4StreamManager* streamManager_ = nullptr;
    float* ownDry_ = nullptr; // crossfade copies when there is no stream manager
    float* ownDryChannels_[8] = {};
    std::int32_t ownDryLength_ = 0;
    std::int32_t knobDefaultCC_[6] = {91, 93, 74, 71, 73, 72};
};

} // namespace N4
} // namespace Zel
