#pragma once
// Observer that watches one DSP on behalf of a target observer, without the DSP
// knowing the target. It forgets the DSP when the DSP reports its destruction.
#include "framework/zqObserver.h"

class zqDSP;
struct zqParameterInfo;

// Pseudo rows of a part's mute and solo ('mute', 'solo').
extern const zqParameterInfo muteParameterInfo;
extern const zqParameterInfo soloParameterInfo;

class zqDSPProxy : public zqObserver {
public:
    explicit zqDSPProxy(zqDSP* dsp = nullptr, zqObserver* target = nullptr);
    ~zqDSPProxy() override;

    zqDSPProxy(const zqDSPProxy&) = delete;
    zqDSPProxy& operator=(const zqDSPProxy&) = delete;

    // Adds the proxy to the DSP's chain, creating the chain when there is none.
    void attach();
    // Removes the proxy from the DSP's chain.
    void detach();

    void notify(zqDSP* source, int type, int index, float value, void* data, int size) override;
    void idle() override;
    bool acceptsAnyThread() override;

    // The pseudo rows for 'mute' and 'solo', else the DSP's row (null without a DSP).
    const zqParameterInfo* getParameterInfo(int index);

    zqDSP* getDSP() const { return dsp; }
    void setDSP(zqDSP* d) { dsp = d; }
    zqObserver* getTarget() const { return target; }
    void setTarget(zqObserver* t) { target = t; }

private:
    zqDSP* dsp;
    zqObserver* target;
};
