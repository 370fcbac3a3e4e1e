#pragma once
// VintageTremolo: a stereo tremolo and auto-panner. Both channels are multiplied by
// gains that an LFO (phase 0..1) drives, either along a smoothed cubic "sine" or as a
// square wave whose edges rise and fall with fixed time constants (in Pan mode with
// constants that follow the rate). In Pan mode the right channel runs half a cycle
// behind the left. With Sync on the rate is a note value and the phase follows the
// host's bar (Sync Phase at each bar start).
//
// Registered as "VintageTremolo", kind 4 (audio effect). The electric piano builds one
// as its own child and drives it through its parameters. No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SwitchFade.h"
#include "engine/core/SyncedLfoRate.h"

namespace Zel {
namespace N4 {

class VintageTremolo : public N4Effect {
public:
    enum Param : int { kDepth = 0, kSync, kRate, kShape, kSyncPhase, kMode, kParamCount };

    VintageTremolo(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~VintageTremolo() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // The free rate in Hz of a Rate value (0.25..13 Hz, exponential).
    static double freeRateHz(float x);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    // Re-derives the rate from the host tempo (the piano forwards its tempo notices).
    void tempoChanged() { applyRate(); }
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    bool square() const { return square_; }
    bool sync() const { return sync_; }
    float depth() const { return depth_; }
    float sineDepth() const { return sineDepth_; }
    double increment() const { return rate_.increment; }
    double cyclesPerBeat() const { return rate_.cyclesPerBeat; }
    float syncPhase() const { return syncPhase_; }
    float panOffset() const { return panOffset_; }
    float riseCoefficient() const { return rise_; }
    float threshold() const { return threshold_; }
    float fallCoefficient() const { return fall_; }
    double phase() const { return phase_; }
    float leftGain() const { return left_; }
    float rightGain() const { return right_; }

private:
    void applyRate();

    bool square_ = false;
    std::atomic<bool> sync_{false}; // the editor's rate row follows it
    float depth_ = 0.0f;
    float sineDepth_ = 0.0f;
    SyncedLfoRate rate_{1.0f};
    float syncPhase_ = 0.0f;
    float panOffset_ = 0.0f;
    float rise_ = 0.0f, threshold_ = 0.0f, fall_ = 0.0f;
    double phase_ = 0.0;
    float left_ = 0.0f, right_ = 0.0f;             // the sine shape's gains
    float squareLeft_ = 1.0f, squareRight_ = 1.0f; // the square shape's (squared on output)
    // The shape that sounds; a new one crossfades from the old shape's gain.
    bool appliedSquare_ = false;
    SwitchFade shapeFade_;
    zqParameterInfo table_[kParamCount];
};

} // namespace N4
} // namespace Zel
