#pragma once
// Chorus: a two-tap stereo chorus on one mono delay line. The sum of both inputs,
// scaled by the wet level, plus feedback from both taps, is written into the line; a
// left and a right tap, swept by one LFO (triangle or rounded) with a phase offset
// between them, are read back and added to the dry signals. Every setting glides (the
// tap times slowly enough to be heard as no pitch) and a new LFO wave blends into the
// old one. Data code 'lfo ' answers
// an LFO indicator for displays (1 on the falling half of the left tap's sweep).
//
// Registered as "Chorus", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/EffectGlide.h"
#include "engine/core/ModulatedDelayLine.h"
#include "engine/core/N4Effect.h"
#include "engine/core/ShownValue.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Chorus : public N4Effect {
public:
    enum Param { kRate = 0, kDepth, kPreDelay, kFeedback, kLfoWave, kLfoPhase, kMix, kParamCount };
    static constexpr float kLineSeconds = 0.05f;
    static constexpr std::int32_t kLfoCode = 'lfo ';

    Chorus(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Chorus() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const void* getData(std::int32_t code, std::int32_t* size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float increment() const { return increment_.load(); }
    float depthTarget() const { return depth_.getTarget(); }
    float delayTarget() const { return delay_.getTarget(); }
    float feedbackTarget() const { return feedback_.getTarget(); }
    float offsetTarget() const { return offset_.getTarget(); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    bool sine() const { return sine_.load(); }
    bool gliding() const { return gliding_.load(); }
    int lineLength() const { return line_.length; }

private:
    void map(std::int32_t index, float v);

    ModulatedDelayLine line_;
    float phase_ = 0.0f;
    float leftPhase_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    std::atomic<bool> sine_{true};
    SmoothValue depth_, delay_, feedback_, offset_, dry_, wet_;
    SmoothGlide rounding_; // 0 triangle .. 1 rounded: a new LFO Wave blends over
    std::atomic<bool> gliding_{true};
    float leftOut_ = 0.0f, rightOut_ = 0.0f;
    ShownValue<float> indicator_; // the LFO lamp, for the editor
};

} // namespace N4
} // namespace Zel
