#pragma once
// BeatCutter: a tempo-synchronised stereo slicer. The input is captured continuously
// into a ring of a little over four seconds; time is divided into steps of a note
// value on the host's bar grid, shifted by the groove of the parent part ('grve',
// polled from idle work). At every step boundary a random decision picks what the next
// slice plays: the live input, a repeat of the step just finished, an earlier step
// (re-order), a shortened and panned slice (gate), a slice with a falling, reversed or
// octave-shifted speed (scratch), or a looping grain with a pitch sweep (freeze). Each
// event has a probability and a momentary switch; a table of sixteen step weights
// (data 18) scales the probabilities. Two slice voices alternate and crossfade over a
// millisecond; there is no dry path.
//
// Registered as "BeatCutter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectRandom.h"
#include "engine/core/GrooveOffset.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class BeatCutter : public N4Effect {
public:
    enum Param { kSpeed = 0, kRepeat, kRepeatNow, kReorder, kReorderNow, kGate, kGateNow, kGateTime, kAutoPan,
                 kScratch, kScratchNow, kScratchType, kFreeze, kFreezeNow, kRate, kRandomRate, kSweep,
                 kRandomSweep, kSteps, kParamCount, kPublishedCount = kSteps };
    enum Event { kRepeatEvent = 0, kReorderEvent, kGateEvent, kScratchEvent, kFreezeEvent, kEventCount };
    static constexpr std::int32_t kStepTableCode = 18;
    static constexpr std::int32_t kPlayedStepCode = 20;

    struct Voice {
        std::int32_t remaining = 0;
        std::int32_t countdown = 0;
        float rateFactor = 1.0f;
        float envelope = 0.0f;
        float gainL = 0.0f, gainR = 0.0f;
        float envelopeStep = 1.0f;
        std::int32_t loopStart = 0;
        std::int32_t read = 0;
        float fraction = 0.0f;
        float speed = 1.0f;
        float speedIncrement = 0.0f;
        float speedMultiplier = 1.0f;
        float hpL = 0.0f, hpR = 0.0f;
        float hpCoeff = 0.0f;
    };

    BeatCutter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~BeatCutter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void idle() override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int stepCount() const { return steps_; }
    float stepBeats() const { return stepBeats_; }
    int currentStep() const { return currentStep_; }
    int playedStep() const { return playedStep_; }
    double nextBoundary() const { return nextBoundary_; }
    float pan() const { return pan_; }
    float grainPeriod() const { return grainPeriod_; }
    int scratchType() const { return scratchType_; }
    float probability(int event) const { return probability_[event]; }
    const GrooveOffset& groove() const { return groove_; }
    int ringFrames() const { return ringLength_ / 2; }

private:
    void capture(const float* left, const float* right, std::int32_t frames);
    void decide(double position);
    void startVoice(Voice& v, std::int32_t length, std::int32_t offsetFrames, int mode, float pan);
    void render(Voice& v, float* left, float* right, std::int32_t frames);
    double gridOrigin() const;
    float draw() { return static_cast<float>(random_.next()) * (1.0f / 32767.0f); }

    DelayBuffer ring_;
    std::int32_t write_ = 1;
    std::int32_t ringLength_ = 2;
    int steps_ = 16;
    float stepBeats_ = 0.25f;
    float samplesPerMs_ = 44.0f, msPerSample_ = 1.0f / 44.0f;
    GrooveOffset groove_;
    std::int32_t history_[8] = {};
    int newest_ = 0;
    int historyCount_ = 0;
    bool now_[kEventCount] = {};
    float probability_[kEventCount] = {};
    float gateTime_ = 0.33f, autoPan_ = 0.125f, pan_ = 0.5f;
    int repeatFlag_ = 0;
    int scratchType_ = 6;
    float grainPeriod_ = 0.0f, randomRate_ = 0.0f, sweep_ = 0.0f, randomSweep_ = 0.0f;
    double nextBoundary_ = -1.0;
    int active_ = 0;
    int currentStep_ = 0;
    std::atomic<int> playedStep_{0}; // the audio thread's, shown by the editor
    std::int32_t playedAnswer_ = 0;
    std::uint8_t stepTable_[16];
    Voice voices_[2];
    EffectRandom random_;
};

} // namespace N4
} // namespace Zel
