#pragma once
// zqDSP: base of every DSP object (engine modules, the engine instance, the patch, the
// product DSP). It is a node of the named tree, answers the DSP interfaces with working
// defaults, keeps one normalised value per row of a static parameter table, exposes
// every keyed row as a node attribute (zqDSP::zqParameter) and reports value changes to
// its observer chain.
//
// A module:
//   class MyFx : public zqDSP {
//   public:
//       MyFx(zqDSP_Parent* owner, zqStreamInfo* info) : zqDSP(owner, info)
//       { setParameterTable(kTable, kPublished, kTotal); }
//       bool prepare(zqStreamInfo* info) override { zqDSP::prepare(info); ...; return true; }
//       void setParameter(std::int32_t i, float v) override { zqDSP::setParameter(i, v); ...map v... }
//       void process(float** in, float** out, std::int32_t n, std::uint32_t* flags, std::int32_t off) override;
//   };
// zqDSP::setParameter stores the value and notifies observers (type 1); data blocks
// that change are reported with notifyObservers(5, code, 0).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "framework/IDSPInterface.h"
#include "framework/IMIDIInterface.h"
#include "framework/Node.h"
#include "framework/zqParameterInfo.h"
#include "framework/zqStreamInfo.h"

namespace Zel {
namespace N4 {
class N4ObserverChain;
}
} // namespace Zel

// One stored parameter value. The audio thread and the UI thread both read the values
// (the UI for its answers, the audio thread for what it renders), so each is a relaxed
// atomic float: read and written whole, with no ordering between values implied.
class zqValue {
public:
    zqValue(float v = 0.0f) noexcept : v_(v) {}
    zqValue(const zqValue& other) noexcept : v_(other.load()) {}
    zqValue& operator=(const zqValue& other) noexcept
    {
        store(other.load());
        return *this;
    }
    zqValue& operator=(float v) noexcept
    {
        store(v);
        return *this;
    }
    operator float() const noexcept { return load(); }
    float load() const noexcept { return v_.load(std::memory_order_relaxed); }
    void store(float v) noexcept { v_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<float> v_;
};

// Parent of DSPs that is not a DSP itself (the VST 3 processor). Defaults: setData
// false, getData null (size 0), getDataCode 0, parameter reports ignored.
class zqDSP_Parent : public zel::Node, public zelPlugin::IDSPParentInterface {
public:
    explicit zqDSP_Parent(zel::INode* parent = nullptr);
    ~zqDSP_Parent() override;

    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override;
    void childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index) override;
};

class zqDSP : public zqDSP_Parent, public zelPlugin::IDSPInterface, public zelPlugin::IMIDIInterface {
public:
    // The node attribute naming one parameter of one DSP.
    class zqParameter : public zel::INode::IAttribute {
    public:
        zqParameter(zelPlugin::IDSPInterface* dsp, std::int32_t index) : dsp(dsp), index(index) {}
        ~zqParameter() override;

        zelPlugin::IDSPInterface* dsp;
        std::int32_t index;
    };

    // With an owner the DSP becomes its child in the node tree.
    zqDSP(zqDSP_Parent* owner, zqStreamInfo* streamInfo);
    ~zqDSP() override;

    // --- node interface ---
    zel::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    // Stores a non-null stream info; modules recompute and call this body.
    virtual bool prepare(zqStreamInfo* info);
    // Reserved per-block processing hook over input and output channels; nothing in the
    // framework calls it.
    virtual void processFrame(float** inputs, float** outputs);
    // Reserved query; true.
    virtual bool reservedQuery();
    // Row of a key, searching from hint to the end, then from 0; -1 when absent.
    virtual int indexOfParameter(const char* key, int hint);
    // Every row's default, read from the table.
    virtual void resetToDefaults();
    // A child DSP reported a parameter change (the engine instance and patch override).
    virtual void childParameterChanged(zqDSP* child, std::int32_t index, float value);

    // --- zelPlugin::IDSPParentInterface ---
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    std::int32_t getDataCode(std::int32_t n) override;
    // Converts the sender to zqDSP and calls childParameterChanged.
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override;
    // Passed on to the owner.
    void childParameterEvent(zelPlugin::IDSPInterface* sender, std::int32_t index) override;

    // --- zelPlugin::IDSPInterface ---
    // Tells observers (type 0, index -1), then deletes the object.
    void release() override;
    // prepare() of the info when it is a zqStreamInfo, else prepare(nullptr).
    bool setStreamInfo(zelPlugin::IStreamInfoInterface* info) override;
    void transport(std::uint32_t flags, double jump) override;
    // Honours kProcessClearOutputs: zeroes min(outputs, 6) channels and clears the bit.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;
    std::int32_t canDo(const char* text) override;
    std::intptr_t vendorSpecific(std::int32_t opcode, std::intptr_t value, void* ptr, float opt) override;
    std::int32_t getParameterCount(bool all) override;
    // Ignores indices outside 0..totalCount-1; stores (no clamping) and notifies (type 1).
    void setParameter(std::int32_t index, float value) override;
    // Values of rows below getParameterCount(true); 0 for indices outside.
    float getParameter(std::int32_t index) override;
    // The row, or null when there is no table or the index is outside 0..totalCount-1.
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    float getParameterModulation(std::int32_t index, std::int32_t* present) override;
    bool isParameterAutomatable(std::int32_t index) override;
    std::int32_t childToFlatIndex(zelPlugin::IDSPInterface* child, std::int32_t index) override;

    // --- zelPlugin::IMIDIInterface ---
    // Hands the message to midiEvent as an event record (bytes copied, rest zero).
    bool midiIn(const std::uint8_t* message, std::int32_t bus, bool live) override;
    bool midiEvent(const Zel::N4::N4Event* event) override;
    // Delivers values parked by the observer chain (UI thread).
    void idle() override;
    const std::uint8_t* getMidiOutput(std::int32_t index, std::int32_t frames, std::int32_t* size,
                                      std::int32_t* offset) override;

    // --- table and values ---
    void setParameterTable(const zqParameterInfo* table, std::int32_t published, std::int32_t total);
    // Re-reads one row: stores its default and (re)creates its attribute.
    void registerParameter(std::int32_t index);

    zqDSP_Parent* getOwner() const { return owner; }
    zqStreamInfo* getStreamInfo() const { return streamInfo; }
    const zqParameterInfo* getParameterTable() const { return parameterTable; }
    std::int32_t getPublishedCount() const { return publishedCount; }
    std::int32_t getTotalCount() const { return totalCount; }
    const std::map<std::string, zqParameter*>& getParameterMap() const { return parameters; }

    // --- observers ---
    Zel::N4::N4ObserverChain* getObserverChain() const { return observers.load(std::memory_order_acquire); }
    // The chain, created on first use (UI thread). It is published whole, so a thread
    // that sets a parameter meanwhile sees either no chain or a ready one.
    Zel::N4::N4ObserverChain* ensureObserverChain();
    // Notifies the chain when there is one: (this, type, index, value, data, size).
    void notifyObservers(int type, int index, float value, void* data = nullptr, int size = 0);

    // The zelPlugin::IDSPInterface face of a DSP, unambiguous for callers.
    zelPlugin::IDSPInterface* asDSPInterface() { return this; }

protected:
    // Stores one row's default and its attribute.
    void applyRow(std::int32_t index);

    zqDSP_Parent* owner;
    zqStreamInfo* streamInfo;
    zqValue* values = nullptr;
    const zqParameterInfo* parameterTable = nullptr;
    std::int32_t publishedCount = 0;
    std::int32_t totalCount = 0;
    std::map<std::string, zqParameter*> parameters;
    std::atomic<Zel::N4::N4ObserverChain*> observers{nullptr};
    bool userFlag = true;
    std::int32_t valuesAllocated = 0;
};
