#pragma once
// The DSP side of the framework's interfaces. Data blocks are named by 32-bit codes
// (small integers or four-character codes such as 'chnk'); getData answers bytes owned
// by the answering object, valid until its next getData for that code.
#include <cstdint>

struct zqParameterInfo;

namespace zelPlugin {

class IDSPInterface;
class IStreamInfoInterface;

// The face a DSP shows its parent and its host.
class IDSPParentInterface {
public:
    virtual ~IDSPParentInterface();
    // Accepts a data block; false when the code is not handled.
    virtual bool setData(std::int32_t code, const void* data, std::int32_t size) = 0;
    // A data block for the code, or null with *size = 0.
    virtual const void* getData(std::int32_t code, std::int32_t* size) = 0;
    // The n-th code of the blocks of the saved state, from 0; 0 ends the list.
    virtual std::int32_t getDataCode(std::int32_t n) = 0;
    // A DSP tells its parent that one of its parameters changed by itself.
    virtual void parameterChanged(IDSPInterface* sender, std::int32_t index, float value) = 0;
    // An event on a parameter of a child, passed upwards.
    virtual void childParameterEvent(IDSPInterface* sender, std::int32_t index) = 0;
};

// Transport flags of IDSPInterface::transport.
enum TransportFlags : std::uint32_t {
    kTransportStopped = 2,
    kTransportStarted = 4,
    kTransportJumped = 8,
    kTransportTempoChanged = 0x20,
    kTransportBarLengthChanged = 0x40,
};

// Bits of the process flags word.
enum ProcessFlags : std::uint32_t {
    kProcessInputSilent = 1,     // set by the caller
    kProcessOutputSilent = 2,    // set or cleared by the part
    kProcessClearOutputs = 4,    // outputs hold nothing yet; cleared once written
    kProcessLayoutMask = 0xF00000,
};

// Data code a host adapter sends its DSP with one int32: 1 when the host may start
// processing on its audio thread (values set on other threads are from then on handed
// over to the audio thread at the start of its next block), 0 when processing has stopped
// (values are applied at once again). DSPs that do not hand values over ignore it.
constexpr std::int32_t kDataAudioActive = 'aact';

// The processing face of every DSP object.
class IDSPInterface : public IDSPParentInterface {
public:
    ~IDSPInterface() override;
    // The object deletes itself (after telling its observers).
    virtual void release() = 0;
    virtual bool setStreamInfo(IStreamInfoInterface* info) = 0;
    virtual void transport(std::uint32_t flags, double jump) = 0;
    virtual void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                         std::int32_t offset) = 0;
    virtual std::int32_t canDo(const char* text) = 0;
    virtual std::intptr_t vendorSpecific(std::int32_t opcode, std::intptr_t value, void* ptr, float opt) = 0;
    // All rows when all is true, else the published rows.
    virtual std::int32_t getParameterCount(bool all) = 0;
    virtual void setParameter(std::int32_t index, float value) = 0;
    virtual float getParameter(std::int32_t index) = 0;
    virtual const zqParameterInfo* getParameterInfo(std::int32_t index) = 0;
    virtual float getParameterModulation(std::int32_t index, std::int32_t* present) = 0;
    virtual bool isParameterAutomatable(std::int32_t index) = 0;
    // The index under which this DSP publishes the child's parameter, or -1.
    virtual std::int32_t childToFlatIndex(IDSPInterface* child, std::int32_t index) = 0;
};

} // namespace zelPlugin
