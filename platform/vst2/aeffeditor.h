#pragma once
// Editor of a VST 2 effect: the host asks for its rectangle, opens it in a window of its
// own (on Linux the parent is an X11 window id), gives it idle time and keys, and closes
// it. The effect owns its editor (AudioEffect::setEditor).
#include "platform/vst2/aeffectx.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;

    AudioEffect* getEffect() const { return effect; }
    void* getSystemWindow() const { return systemWindow; }

    // The editor's rectangle; *rect stays valid until the next call. False without one.
    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    // The host opened a window for the editor; true when the editor is shown in it.
    virtual bool open(void* ptr)
    {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual bool isOpen() const { return systemWindow != nullptr; }
    // Called by the host while the editor is open, on its UI thread.
    virtual void idle() {}
    // True when the key was used.
    virtual bool onKeyDown(VstKeyCode&) { return false; }
    virtual bool onKeyUp(VstKeyCode&) { return false; }
    virtual bool onWheel(float) { return false; }
    virtual bool setKnobMode(VstInt32) { return false; }

protected:
    AudioEffect* effect = nullptr;
    void* systemWindow = nullptr;
};
