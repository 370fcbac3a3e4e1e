#pragma once
// Bases of the objects a product supplies to the host adapters: the host adapter itself,
// the process-wide init object ("ZELInitObject") and the per-instance plug-in object
// ("ZELPluginInstance"), both created by class name through zel::CFactory / CFactory1.
#include <cstdint>

#include "framework/CInterfaceComponent.h"

namespace zelPlugin {

class CPlugin;

// Base of host adapters (the VST 3 processor is one). Holds the plug-in object that the
// adapter created for its instance; the adapter releases it itself.
class CExternalInterfaceAdapter : public zel::CInterfaceComponent {
public:
    using zel::CInterfaceComponent::CInterfaceComponent;
    ~CExternalInterfaceAdapter() override;

    CPlugin* getPlugin() const { return plugin; }
    void setPlugin(CPlugin* p) { plugin = p; }

protected:
    CPlugin* plugin = nullptr;
};

// Base of the process-wide init object.
class CInitObject : public zel::CMappedInterfaceCompound {
public:
    using zel::CMappedInterfaceCompound::CMappedInterfaceCompound;
    ~CInitObject() override;
};

// Base of the per-instance plug-in object. The defaults do nothing; the product
// family's plug-in object overrides them.
class CPlugin : public zel::CMappedInterfaceCompound {
public:
    using zel::CMappedInterfaceCompound::CMappedInterfaceCompound;
    ~CPlugin() override;

    // Deletes the object.
    virtual void release();
    // Instance idle work, every 40 ms on the UI thread.
    virtual void idle();
    // The editor's idle work.
    virtual void editorIdle();
    // Restores one state block; false when not handled.
    virtual bool setChunk(std::int32_t code, const void* data, std::int32_t size);
    // Whether setChunk would take the block whole, without applying anything; a state
    // load asks this for every block before it applies the first.
    virtual bool checkChunk(std::int32_t code, const void* data, std::int32_t size);
    // A state load hands its blocks to setChunk between these two calls (loads come one at
    // a time). What the plug-in object has to tell the user about the blocks (that a newer
    // build wrote them, say) it tells once for the whole load. continuesLast: the load is
    // the second share of the one before it (the controller's share of a state whose
    // processor share was loaded just before), which tells nothing that one told.
    virtual void beginStateLoad(bool continuesLast);
    virtual void endStateLoad();
    // Produces one state block (new[]-allocated, the caller frees it with delete[],
    // except where the product says otherwise); null leaves size untouched.
    virtual const void* getChunk(std::int32_t code, std::int32_t* size);
    virtual bool isSettingsIncompatible();
};

} // namespace zelPlugin
