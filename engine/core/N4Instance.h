#pragma once
// N4Instance: one running copy of the sound engine. It owns the services that every
// patch shares (content cache, voice pool, stream manager), keeps the list of running
// patches, renders a block (CPU-load governor, stream pre-pass, every patch, block
// hook, stream post-pass), takes raw MIDI for all patches, answers the engine's master
// parameters and a set of data codes, and does the engine's idle work.
//
//   zqStreamInfo info;                      // sample rate, block size, channels
//   N4Instance engine(nullptr, &info);
//   engine.prepare(&info);
//   N4Patch* p = engine.createPatch(xml, length);   // null when the XML is refused
//   if (p) engine.replacePatch(p);                  // runs from the next block
//   engine.midiIn(noteOn, 0, true);                 // audio thread
//   engine.processBlock(in, out, frames, &flags, 0); // audio thread
//   engine.idle();                                   // UI timer: programs, destruction
//
// The master parameters are reached through setMasterParameter / getMasterParameter /
// getMasterParameterInfo / getMasterParameterCount; the DSP interface's parameter
// operations stay zqDSP's (a derived DSP publishes its own table there).
//
// Threads: processBlock, the governor and the patch-list upkeep run on the audio thread;
// createPatch, addPatch, removePatch, replacePatch, setData, getData, the master
// parameters and idle on the UI thread. The patch list and the retired-part stack are
// lock-free stacks; a removed patch is destroyed only by idle, after the audio thread
// has unlinked it, so the audio thread never meets a deleted patch.
#include <atomic>
#include <cstdint>

#include "framework/zqDSP.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {

class N4ContentService;
class N4DocumentListener;
class N4Patch;
class N4StreamManager;
class N4VoiceManager;
class content;

class N4Instance : public zqDSP {
public:
    // Master parameter rows.
    enum MasterParameter : int {
        kMasterVolume = 0,
        kMasterFineTune = 1,
        kMasterTranspose = 2,
        kMaxPolyphony = 3,
        kBypassAllFX = 4,
        kKnob1DefaultCC = 5, // .. kKnob1DefaultCC + 5
        kKeyswitchStart = 11,
        kKeyswitchDrums = 12,
        kOctaveDisplay = 13,
        kMaxCPUUsage = 14,
        kViewGroupName1 = 15, // .. 22, text values through data codes 15..22
    };
    static constexpr int kMasterRowCount = 23;
    static constexpr int kMasterValueCount = 15;
    static constexpr int kViewGroupCount = 8;
    static constexpr int kMidiChannels = 16;

    // States of a patch-list node.
    enum PatchState : int {
        kPatchNew = 0,
        kPatchRunning = 1,
        kPatchLeaving = 2,    // removed with its MIDI input disabled
        kPatchLeaveNow = 3,
    };

    // Per-channel program-change bookkeeping (delivered by idle).
    // The pending pair is written on the MIDI thread and taken on the UI thread.
    struct ChannelProgramState {
        std::int32_t lastBank = 0;
        std::int32_t lastProgram = -1;
        std::int32_t currentBank = 0; // 14 bits from controllers 0 and 32
        std::atomic<std::int32_t> pendingBank{0};
        std::atomic<std::int32_t> pendingProgram{-1}; // -1: none
    };

    // One entry of the patch list and of the retired-part stack.
    struct PatchListNode {
        zqDSP* object = nullptr; // the patch (patch list) or a part waiting to be destroyed
        std::atomic<PatchListNode*> next{nullptr};
        std::atomic<int> state{kPatchNew};
        N4Patch* patch() const;
    };

    N4Instance(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~N4Instance() override;

    N4Instance(const N4Instance&) = delete;
    N4Instance& operator=(const N4Instance&) = delete;

    // --- engine operations ---
    bool prepare(zqStreamInfo* info) override;
    // A patch's own report of a parameter it changed: applied to the reporting node.
    void childParameterChanged(zqDSP* child, std::int32_t index, float value) override;
    virtual void setChildParameter(zqDSP* node, std::int32_t index, float value);
    // Builds a patch from patch XML; not running until addPatch or replacePatch. Null
    // when the XML is refused (the half-built patch is destroyed at once).
    virtual N4Patch* createPatch(const char* xml, std::int32_t length);
    // The same from a file read through the content cache; null when it cannot be loaded.
    virtual N4Patch* createPatchFromFile(const char* path);
    // Patches created after this call tell the listener what their document names and
    // they cannot take (N4Patch::setDocumentListener). The listener stays the caller's.
    void setDocumentListener(N4DocumentListener* listener) { documentListener_ = listener; }
    virtual void addPatch(N4Patch* patch);
    // mode 0 disables the patch's MIDI input first; both leave at the next block.
    virtual bool removePatch(N4Patch* patch, int mode);
    // Per-block hook after all patches (derived DSPs); empty here.
    virtual void blockHook(std::int32_t frames, std::int32_t offset);
    virtual std::int32_t getMasterParameterCount(bool all);
    virtual void setMasterParameter(std::int32_t index, float value);
    virtual float getMasterParameter(std::int32_t index);
    virtual const zqParameterInfo* getMasterParameterInfo(std::int32_t index);
    // Hooks for derived DSPs; empty here.
    virtual void programChange(int channel, int bank, int program, bool repeat);
    virtual void setGmMode(int mode);

    // Installs a patch as the current one (slot 0), carrying over the old patch's
    // mixing, MIDI routing, automation channel and UI group; the old patch leaves.
    void replacePatch(N4Patch* patch);
    // The CPU limit (0..1 for 20..90 %): budgets in counter ticks per frame.
    void setCpuLimit(float x);

    // Renders one block; answers the elapsed counter ticks of the patch work.
    std::int64_t processBlock(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                              std::int32_t offset);

    // --- zelPlugin::IDSPParentInterface ---
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;

    // --- zelPlugin::IDSPInterface ---
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // --- zelPlugin::IMIDIInterface ---
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    // Calls midiIn(event bytes, bus 0, live).
    bool midiEvent(const N4Event* event) override;
    void idle() override;

    // --- read access ---
    N4VoiceManager* getVoiceManager() const { return voiceManager_; }
    N4StreamManager* getStreamManager() const { return streamManager_; }
    content* getContentCache() const { return content_; }
    float** busChannels() const { return busChannels_; }
    N4Patch* installedPatch() const { return slotCount_ > 0 ? slots_[0] : nullptr; }
    N4Patch* lastCreatedPatch() const { return lastCreated_; }
    // Patches of the list, newest first (UI thread); index beyond the list answers null.
    N4Patch* patchAt(int index) const;
    int patchCount() const;
    bool anyPatchSoloed() const { return anySoloed_ != 0; }
    // The controller number of smart knob 0..5 ("Knob1DefaultCC".."Knob6DefaultCC").
    int knobDefaultCC(int knob) const { return (knob >= 0 && knob < 6) ? knobCC_[knob] : 0; }
    int keyswitchStartNote() const { return keyswitchStart_; }
    int drumKeyswitchStartNote() const { return keyswitchDrums_; }
    int middleCLabel() const { return octaveDisplay_; }
    const ChannelProgramState& channelProgram(int channel) const { return programs_[channel & 15]; }
    std::int64_t budgetPerFrame() const { return budgetLimit_; }
    std::int64_t hardBudgetPerFrame() const { return budgetHard_; }
    std::int64_t lastElapsedTicks() const { return lastElapsed_; }
    int largestBlockSeen() const { return largestBlock_; }
    float cpuLimit() const { return cpuLimit_; }
    // Blocks whose output held NaN or infinite samples (silenced, voices stopped).
    int nonFiniteBlocks() const { return nonFiniteBlocks_.load(std::memory_order_relaxed); }
    // Bytes this instance holds: the object, the voice pool and the stream buffers.
    std::size_t memoryFootprint() const;

    // Instance state as XML (data code 'N4in').
    static constexpr std::int32_t kDataInstanceXml = 0x4E34696E; // 'N4in'
    static constexpr std::int32_t kMaxPatchFileSize = 16 * 1024 * 1024;

    // Test support: the test clock for the governor is the platform's injected counter.
    // Forces the last block's measurement, as if it had taken this many ticks.
    void setLastElapsedForTesting(std::int64_t ticks, int largestBlock)
    {
        lastElapsed_ = ticks;
        largestBlock_ = largestBlock;
    }

protected:
    // Runs the governor step of a block (before the patches).
    void governCpu();
    // Patch-list upkeep: starts new patches, unlinks leaving ones onto the retired stack.
    void updatePatchList();
    // Silences a block that came out non-finite and stops every voice (audio thread).
    void guardOutput(float** outputs, std::int32_t frames, std::int32_t offset);
    // Prints the non-finite notice once (UI thread).
    void reportFaults();
    // Destroys one entry of the retired stack; false when it is empty.
    bool destroyOneRetired();
    // Applies a master value to every patch as patch parameter.
    void sendToPatches(int patchParameter, float value);
    void recomputeSolo();
    bool forwardData(std::int32_t code, const void* data, std::int32_t size);
    bool readInstanceXml(const char* xml, std::int32_t size);
    const char* writeInstanceXml(std::int32_t* size);
    bool setViewGroupName(int n, const void* data, std::int32_t size);
    bool handleSysEx(const std::uint8_t* message);

private:
    static void destroyObject(zqDSP* object);
    static void pushNode(std::atomic<PatchListNode*>& head, PatchListNode* node);

    // master settings
    std::int32_t knobCC_[6] = {91, 93, 74, 71, 73, 72};
    std::int32_t keyswitchStart_ = 24;
    std::int32_t keyswitchDrums_ = 84;
    std::int32_t octaveDisplay_ = 1;

    // engine services
    std::uint8_t ownsContent_ = 1;
    content* content_ = nullptr; // owned when ownsContent_ is set
    N4ContentService* contentService_ = nullptr; // the service that made content_
    N4VoiceManager* voiceManager_ = nullptr;
    N4StreamManager* streamManager_ = nullptr;
    float** busChannels_ = nullptr;

    // patches
    std::atomic<PatchListNode*> patchList_{nullptr};
    std::atomic<PatchListNode*> retired_{nullptr};
    std::atomic<bool> listChanged_{false};
    N4Patch** slots_ = nullptr;
    std::int32_t slotCount_ = 0;
    N4Patch* lastCreated_ = nullptr;
    N4DocumentListener* documentListener_ = nullptr;
    std::int32_t idleCounter_ = 0;

    // program changes
    ChannelProgramState programs_[kMidiChannels];
    std::atomic<std::int32_t> programCounter_{0};
    std::int32_t programsSeen_ = 0;

    // texts
    char* viewGroupNames_[kViewGroupCount] = {};
    std::int32_t viewGroupLengths_[kViewGroupCount] = {};
    char* instanceXml_ = nullptr;

    // master values
    float masterVolume_ = 0.5f;
    float masterFineTune_ = 0.5f;
    float masterTranspose_ = 0.5f;
    float bypassAllFX_ = 0.0f;
    std::uint8_t anySoloed_ = 0;

    // CPU governor
    std::int64_t budgetLimit_ = 0;
    std::int64_t budgetHard_ = 0;
    std::int64_t lastElapsed_ = 0;
    std::int32_t largestBlock_ = 0;
    float cpuLimit_ = 1.0f;

    // answers of getData
    void* listAnswer_ = nullptr;

    // output guard
    std::atomic<int> nonFiniteBlocks_{0};
    bool nonFiniteReported_ = false;
};

} // namespace N4
} // namespace Zel
