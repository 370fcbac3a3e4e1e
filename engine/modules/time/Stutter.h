#pragma once
// Stutter: repeats short pieces of the stereo input. Time runs in cycles of one interval
// (a note value synced to the tempo, else 10..1000 ms), each divided into steps: the
// first step plays the live input, every further step jumps back to the cycle start and
// plays it again, its speed changing step by step (sweep), its channel gains swapping
// (width) and optionally shortened (length). With freeze on, each cycle replays the
// start of the last interval captured before the freeze, at its own volume, decaying
// step by step. Steps crossfade over at most 4 ms; the repeats are high-passed, the
// live step passes the input unchanged. A frozen loop plays on while it is audible.
//
// Registered as "Stutter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Stutter : public N4Effect {
public:
    enum Param { kOn = 0, kIntervalLength, kNumSteps, kWidth, kLength, kSweep, kDecay, kFreeze, kFreezeVol, kMix,
                 kSync, kParamCount };

    Stutter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Stutter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    void idle() override {}
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float intervalFrames() const { return interval_; }
    float stepFrames() const { return step_; }

private:
    struct Slot {
        bool frozen = false;
        bool live = false; // the cycle's first step: it passes the input itself
        float position = 0.0f, speed = 0.0f, gate = 1.0f;
        bool ended = false;
        float fadeGain = 1.0f, fadeRate = 0.0f, decay = 1.0f, level = 1.0f;
        float left = 1.0f, right = 1.0f;
    };

    void recompute(int frame);
    void stepSetup();
    void write(DelayBuffer& l, DelayBuffer& r, int& index, float xl, float xr);
    // A slot's sample pair at twice the signal level (a live slot: the input itself).
    void readSlot(const Slot& s, float width, float xl, float xr, float& l, float& r) const;

    zqParameterInfo rows_[kParamCount];
    int F_ = 0;
    DelayBuffer captureL_, captureR_, freezeL_, freezeR_;
    int captureWrite_ = 0, freezeWrite_ = 0;
    SmoothValue wet_, dry_; // gliding without a corner
    std::atomic<bool> on_{true}, sync_{true}, freezeRequest_{false}, freezeReset_{false}, recompute_{true};
    std::atomic<float> noteOrMs_{0.25f}, widthValue_{0.0f}, lengthFactor_{0.0f}, sweepIncrement_{0.0f};
    std::atomic<float> decayTime_{7.0f}, freezeVolume_{1.0f};
    std::atomic<int> steps_{5};
    float interval_ = 1000.0f, step_ = 250.0f, gatePoint_ = 0.0f, crossfadeLength_ = 0.0f, crossfadeReciprocal_ = 0.0f;
    float gateFadeRate_ = 0.0f, gL_ = 1.0f, gR_ = 1.0f, decayFactor_ = 1.0f;
    float samplesPerBeat_ = 22050.0f;
    float T_ = 0.0f, S_ = 0.0f;
    int stepIndex_ = 0;
    Slot current_, previous_;
    float crossfade_ = 1.0f, crossfadeStep_ = 0.0f;
    float hp_[4] = {}; // the repeats' high-pass: two one-poles per channel
    float hpCoeff_ = 0.0f;
};

} // namespace N4
} // namespace Zel
