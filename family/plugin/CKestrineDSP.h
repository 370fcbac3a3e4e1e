#pragma once
// CKestrineDSP: the product family's DSP. An engine instance whose patch comes from the
// "ConfigureN4Instance" element of the embedded configuration ":/PluginConfig.xml",
// with the current preset name and path (data codes 3000 and 3001), the preset path as
// the DSP's one state block ('prst'), the preset-loaded notice ('plfi'), an asynchronous
// MIDI input for the on-screen keyboard and a hook for a product's default MIDI
// assignments. The product DSP derives from it and installs the patch.
//
//   CKestrineDSP* dsp = new ProductDSP(hostParent, streamInfo);
//   dsp->getPatch();                          // built from the configuration, or null
//   dsp->setData(3001, "/Factory/Lead", 14);   // path, and name "Lead"
//   dsp->process(in, out, frames, &flags, 0);  // drains the keyboard MIDI, then the engine
//
// Threads: setData/getData on the UI thread and on the host's state thread; process on
// the audio thread. The preset texts are replaced without a lock.
#include <cstdint>
#include <string>

#include "engine/core/N4Instance.h"
#include "framework/CInterfaceComponent.h"
#include "framework/IAutomationInterface.h"
#include "framework/IMIDIInterface.h"

class InstanceAssignments;

class CKestrineDSP : public Zel::N4::N4Instance,
                     public zel::CInterfaceComponent,
                     public zelPlugin::IDSPAsyncMidiInterface {
public:
    // Data codes of the preset record.
    static constexpr std::int32_t kDataPresetName = 3000;
    static constexpr std::int32_t kDataPresetPath = 3001;
    static constexpr std::int32_t kDataPresetState = 'prst';
    static constexpr std::int32_t kDataPresetLoaded = 'plfi';
    static constexpr std::int32_t kOwnInterfaceId = 1002;
    // Longest preset text kept (bytes including the terminator).
    static constexpr std::int32_t kMaxPresetText = 64 * 1024;

    // The host adapter's DSP parent and the plug-in's stream information. Builds the
    // engine patch from the configuration document (not yet running).
    CKestrineDSP(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~CKestrineDSP() override;

    // Hook for a product's default MIDI controller assignments; nothing here.
    virtual void addDefaultAssignments(InstanceAssignments* assignments);

    // --- zelPlugin::IDSPParentInterface ---
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    // 'prst' for n = 0, then 0.
    std::int32_t getDataCode(std::int32_t n) override;

    // --- zelPlugin::IDSPInterface ---
    bool setStreamInfo(zelPlugin::IStreamInfoInterface* info) override;
    // Drains the asynchronous MIDI first, then renders the engine block.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // --- zelPlugin::IDSPAsyncMidiInterface (the product DSP replaces both) ---
    bool pushMidi(const std::uint8_t* message) override;
    void drainMidi() override;

    // The patch built from the configuration (borrowed from the engine once installed).
    Zel::N4::N4Patch* getPatch() const { return patch_; }
    void setAutomation(zelPlugin::IAutomationInterface* automation) { automation_ = automation; }
    zelPlugin::IAutomationInterface* getAutomation() const { return automation_; }
    const char* presetName() const { return presetName_; }
    const char* presetPath() const { return presetPath_; }

    // The patch XML inside the configuration's "ConfigureN4Instance" element (its child
    // nodes written out in order), or an empty text when the document or the element
    // is missing. configPath is the resource to read.
    static std::string configuredPatchXml(const char* configPath = ":/PluginConfig.xml");

protected:
    Zel::N4::N4Patch* patch_ = nullptr;

private:
    // Replaces a preset text from data that may lack its terminator; fewer than two
    // bytes make it absent. Notifies the code unless it is 0.
    void storePresetText(char*& field, std::int32_t code, const void* data, std::int32_t size);
    void notifyData(std::int32_t code);

    zelPlugin::IAutomationInterface* automation_ = nullptr;
    char* presetName_ = nullptr;
    char* presetPath_ = nullptr;
};
