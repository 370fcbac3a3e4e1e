#pragma once
// Pumper: rhythmic ducking. On every trigger the stereo gain is pulled down to a floor
// along an exponential attack, held there, and brought back along a release curve of
// adjustable shape: the pumping of a side-chained compressor without a side chain.
// Triggers come from the transport's tempo grid (with an offset in milliseconds), from
// note events passed to midiEvent, or from the momentary trigger parameter. Data codes
// 10 / 'chgd' answer a change counter of the envelope settings, 11 / 'crps' the seconds
// since the last trigger.
//
// Registered as "Pumper", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/ShownValue.h"

namespace Zel {
namespace N4 {

class Pumper : public N4Effect {
public:
    enum Param { kDepth = 0, kAttackTime, kHoldTime, kReleaseTime, kReleaseShape, kAutoOn, kShift, kSpeed, kTrigger,
                 kParamCount };
    enum Stage { kAttack = 0, kHold, kRelease, kIdle };
    static constexpr std::int32_t kChangeCode = 10;
    static constexpr std::int32_t kChangeCodeText = 'chgd';
    static constexpr std::int32_t kCursorCode = 11;
    static constexpr std::int32_t kCursorCodeText = 'crps';

    Pumper(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Pumper() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Grid triggers per beat of each Speed item.
    static float triggersPerBeat(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void transport(std::uint32_t flags, double jump) override;
    bool midiEvent(const N4Event* event) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float floorGain() const { return floor_; }
    float gain() const { return gain_; }
    int stage() const { return stage_; }
    float speed() const { return speed_; }
    float shiftMs() const { return shift_; }
    float shapeExponent() const { return shapeExponent_; }
    std::int32_t countdown() const { return countdown_; }

private:
    void trigger();
    std::int32_t nextTriggerDistance(std::int32_t i) const;

    float floor_ = 0.04f;
    float increment_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int stage_ = kIdle;
    float phase_ = 1.0f;
    float gain_ = 1.0f;
    float base_ = 0.0f, span_ = 1.0f;
    float shapeExponent_ = 1.0f;
    bool autoOn_ = true;
    std::int32_t countdown_ = 22050;
    float samplesPerBeat_ = 22050.0f;
    float speed_ = 1.0f;
    float shift_ = 0.0f;
    std::int32_t sinceTrigger_ = 10000000;
    float timeSinceTrigger_ = 0.0f;
    ShownValue<float> shownSinceTrigger_; // timeSinceTrigger_ for the editor
    ShownValue<std::int32_t> changeCounter_;
    float lastShape_ = 1.0f;
    float segB_ = 0.01f, segA_ = 0.01f, segW_ = 1.0f;
    std::atomic<bool> manualTrigger_{false};
    // Set by prepare: the first block after it takes the grid from the position it plays
    // at. A part reset while switched off (muted, bypassed) runs again only when it is
    // switched back on, later in the song than its prepare.
    std::atomic<bool> regrid_{false};
};

} // namespace N4
} // namespace Zel
