#pragma once
// The product family's per-instance plug-in object. It is the interface compound through
// which the host adapters reach the instance (stream information, the Router, the MIDI
// assignments, the editor), wraps the DSP's 'chnk' and 'midi' state blocks in a versioned
// data stream, refuses state written by a newer build with a warning (one for each state
// load, however many of its blocks a newer build wrote), and runs the
// instance's idle work from the processor's 40 ms timer. The product's plug-in object
// derives from it and builds the DSP side and the editor on first request.
//
// The versioned chunk (Qt data stream, version 9, big-endian):
//   int32 104000000 | string product name | int32 data version | bytes payload
//   | bytes assignment stream ('midi' only) | uint32 tag 0xDEADBEEF
#include <cstdint>
#include <deque>
#include <mutex>
#include <QString>

#include "family/plugin/CKestrineAssignment.h"
#include "family/plugin/KestrinePendingAction.h"
#include "framework/CPlugin.h"
#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/IRTASGUIInterface.h"
#include "framework/zqStreamInfo.h"

class InstanceAssignments;

// What the plug-in object tells the family editor after every versioned chunk it reads:
// whether the settings could be loaded (the editor shows its incompatible-settings page
// when not). The family editor implements it next to zelPlugin::IRTASGUIInterface.
class IKestrineSettingsCompatibility {
public:
    virtual ~IKestrineSettingsCompatibility();
    virtual void setSettingsCompatible(bool compatible) = 0;
};

class CKestrinePlugin : public zelPlugin::CPlugin {
public:
    static constexpr std::int32_t kLeadingNumber = 104000000;
    static constexpr std::uint32_t kChunkTag = 0xDEADBEEFu;
    // Longest product name accepted in a chunk, in bytes of UTF-16.
    static constexpr std::uint32_t kMaxNameBytes = 1024;

    CKestrinePlugin(zelPlugin::CExternalInterfaceAdapter* adapter, const QString& productName);
    // Deletes the stream information, the DSP holder and the assignments (not the DSP).
    ~CKestrinePlugin() override;

    // --- zelPlugin::CPlugin ---
    // MIDI idle of the Router, the assignments' idle (program changes), then at most
    // one pending action.
    void idle() override;
    void editorIdle() override;
    bool setChunk(std::int32_t code, const void* data, std::int32_t size) override;
    // A versioned chunk must unwrap cleanly, and a 'midi' chunk's assignment records
    // must all be taken; blocks that go to the DSP unwrapped are its own to judge.
    bool checkChunk(std::int32_t code, const void* data, std::int32_t size) override;
    // Whether a chunk kept in a settings file reads whole: a versioned chunk of this
    // object ('chnk' or 'midi') whose fields end exactly at its closing tag. A newer
    // build's chunk counts (taking it shows the incompatibility warning).
    virtual bool chunkReadsWhole(std::int32_t code, const void* data, std::int32_t size);
    // A new[] copy the caller frees with delete[]; for 'ltcy' the DSP's own bytes.
    const void* getChunk(std::int32_t code, std::int32_t* size) override;
    bool isSettingsIncompatible() override;
    // The incompatibility warning comes once for a load: with the first block of a newer
    // build in it or in the load it continues. A block set outside a load warns on its own.
    void beginStateLoad(bool continuesLast) override;
    void endStateLoad() override;

    // Queues an action for the idle work (takes ownership; any thread but the audio thread).
    void queueAction(KestrinePendingAction* action);
    int pendingActionCount() const;

    zelPlugin::CExternalInterfaceAdapter* getAdapter() const { return adapter_; }
    zqStreamInfo* getStreamInfo() const { return streamInfo_; }
    InstanceAssignments* getAssignments() const { return assignments_; }
    CKestrineDSPHolder* getDSPHolder() const { return holder_; }
    zelPlugin::IDSPInterface* getRouterFace() const { return routerFace_; }
    zelPlugin::IRTASGUIInterface* getEditorFace() const { return editorFace_; }
    const QString& getProductName() const { return productName_; }
    std::int32_t getDataVersion() const { return dataVersion_; }

    // Whether a block with this code and these bytes is a versioned chunk of this object.
    bool isVersionedChunk(std::int32_t code, const void* data, std::int32_t size) const;

protected:
    // Set by the product plug-in while it builds the DSP side and the editor.
    void setAssignments(InstanceAssignments* assignments) { assignments_ = assignments; }
    void setDSPHolder(CKestrineDSPHolder* holder) { holder_ = holder; }
    void setRouterFace(zelPlugin::IDSPInterface* router);
    void setEditorFace(zelPlugin::IRTASGUIInterface* editor) { editorFace_ = editor; }

private:
    bool isListedCode(std::int32_t code);
    bool readVersionedChunk(std::int32_t code, const char* data, std::int32_t size);
    char* writeVersionedChunk(std::int32_t code, std::int32_t* size);

    zelPlugin::CExternalInterfaceAdapter* adapter_;
    zqStreamInfo* streamInfo_;
    InstanceAssignments* assignments_ = nullptr;
    CKestrineDSPHolder* holder_ = nullptr;
    zelPlugin::IDSPInterface* routerFace_ = nullptr;
    zelPlugin::IMIDIInterface* routerMidi_ = nullptr;
    zelPlugin::IRTASGUIInterface* editorFace_ = nullptr;
    std::int32_t dataVersion_ = 0;
    bool settingsIncompatible_ = false;
    // Whether a state load runs, and whether it (or the load it continues) has warned;
    // touched by the state loads only, which come one at a time.
    bool inStateLoad_ = false;
    bool loadWarned_ = false;
    std::uint32_t tag_ = kChunkTag;
    QString productName_;

    // Reached from the state thread (setChunk) and the UI thread (idle).
    mutable std::mutex actionsMutex_;
    std::deque<KestrinePendingAction*> pendingActions_;
};
