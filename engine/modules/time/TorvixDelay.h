#pragma once
// TorvixDelay: a stereo echo with tempo sync, a band-pass in the echo path and feedback
// up to 98 %. Ping-pong sums the input to mono and the echoes alternate right, left,
// right, one echo time apart; without it each side comes out on the other side after
// one echo time and its feedback swaps it back, so stereo echoes swap on every repeat.
// Every parameter change is one short crossfade of the read positions, over which mix
// and feedback glide; a change of mode also crossfades what enters the ring. The ring holds 12 s; the echo time is half the ring time
// (the Time text shows it). The tail lasts the longest echo time plus 0.2 s. Data
// code 8 clears the ring; controller 120 on the MIDI entry resets the filters and the
// tail.
//
// Registered as "TorvixDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"
#include "engine/core/TempoDelayTimes.h"

namespace Zel {
namespace N4 {

class TorvixDelay : public N4Effect {
public:
    enum Param { kMode = 0, kSync, kTime, kFeedback, kLowCut, kHighCut, kMix, kParamCount };
    static constexpr float kRingSeconds = 12.0f;
    static constexpr std::int32_t kClearCode = 8;

    TorvixDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TorvixDelay() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    bool midiEvent(const N4Event* event) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    StereoOffsets targetOffsets() const { return {crossfade_.targetLeft.load(), crossfade_.targetRight.load()}; }
    float feedbackTarget() const { return feedbackL_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float lowCutCoefficient() const { return cuts_.low.getTarget(); }
    float highCutCoefficient() const { return cuts_.high.getTarget(); }
    int ringLength() const { return ring_.length; }

private:
    void map(std::int32_t index, float v);

    zqParameterInfo rows_[kParamCount];
    SwitchedRow<> timeRow_; // note values while synced, the halved free time otherwise
    std::atomic<bool> pingPong_{true};
    std::atomic<bool> sync_{true};
    std::atomic<bool> clearRequest_{false};
    bool prepareRequest_ = true;
    StereoDelayRing ring_;
    OffsetCrossfade crossfade_;
    GlideValue wet_, dry_, feedbackL_, feedbackR_;
    bool modeFrom_ = true, modeTo_ = true; // ping-pong before and after the running crossfade
    EchoBandCoefficients cuts_;
    EchoBandPass bandL_, bandR_;
};

} // namespace N4
} // namespace Zel
