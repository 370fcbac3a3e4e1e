#pragma once
// Observer of a DSP. Notification types:
//   0  the source is being destroyed (index -1, value 0)
//   1  a parameter value changed (index, normalised value; also 'mute' and 'solo')
//   2  a parameter's description changed / the DSP wants the host told (index, value)
//   5  a data block changed (the data code as index, value 0)
//   0x83, 0x85, 0x88 (131 etc.)  patch notices about its parts
#include <cstdint>

class zqDSP;

class zqObserver {
public:
    enum NotifyType : int {
        kSourceDestroyed = 0,
        kParameterValue = 1,
        kParameterChanged = 2,
        kDataChanged = 5,
        kPartRenamed = 0x83,
    };

    virtual void notify(zqDSP* source, int type, int index, float value, void* data, int size) = 0;
    // Deferred work on the GUI thread.
    virtual void idle();
    // True when the observer may be called from any thread.
    virtual bool acceptsAnyThread();
    virtual ~zqObserver();
};
