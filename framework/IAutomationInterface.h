#pragma once
// Edits towards the host, implemented by the host adapter.
#include <cstdint>

namespace zelPlugin {

class IAutomationInterface {
public:
    virtual ~IAutomationInterface();
    virtual void beginEdit(std::int32_t index) = 0;
    virtual void performEdit(std::int32_t index, float value) = 0;
    virtual void endEdit(std::int32_t index) = 0;
    // Whether the host supports automation requests from the editor (false in the
    // VST 3 adapter).
    virtual bool supportsAutomationRequest() = 0;
    // Asks the host to show the automation of a flat parameter index (hosts that support
    // automation requests); nothing by default.
    virtual void requestAutomation(std::int32_t flatIndex) {}
    virtual void programNameChanged(const char* name) = 0;
    virtual void programListChanged() = 0;
};

} // namespace zelPlugin
