#pragma once
// The editor as the host adapters and the plug-in object drive it.
#include <cstdint>

namespace zelPlugin {

class IRTASGUIInterface {
public:
    virtual ~IRTASGUIInterface();
    // Deletes the editor.
    virtual void release() = 0;
    // Editor size in device pixels.
    virtual void getSize(std::int32_t* width, std::int32_t* height) = 0;
    virtual void reserved3() {}
    // Resize notice (the VST 3 view sends 0, 0 before it resizes).
    virtual void resizeNotice(std::int32_t, std::int32_t) {}
    // Own-host flag: whether the host is one of the maker's own hosts.
    virtual void setHostValue(std::int32_t value) = 0;
    virtual void attach(void* parentWindow, std::int32_t x, std::int32_t y) = 0;
    virtual void detach() = 0;
    virtual void idle() = 0;
    // Parameter notice from the host.
    virtual void setParameter(std::int32_t index, float value) = 0;
    // Automation state of a parameter (flat index).
    virtual void setAutomationState(std::int32_t index, std::int32_t state) = 0;
    // Parameter under a point, or -1.
    virtual std::int32_t parameterAt(std::int32_t x, std::int32_t y) = 0;
    virtual void invalidateRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void reserved13() {}
    virtual void setApplicationValue(std::intptr_t value) = 0;
    // Editor-state block of the plug-in state.
    virtual bool restoreState(const char* data, std::int32_t size, bool isPreset) = 0;
    // The editor state, owned by the editor until the next call; null leaves size untouched.
    virtual const char* saveState(std::int32_t* size) = 0;
    virtual void reserved17() {}
    virtual void reserved18() {}
    virtual void reserved19() {}
};

} // namespace zelPlugin
