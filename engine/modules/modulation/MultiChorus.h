#pragma once
// MultiChorus: a stereo chorus with 3, 4 or 6 delayed voices on two mono lines, driven
// by one LFO (triangle or rounded) whose phase is spread over the voices. A low cut
// keeps the low end out of the chorus (it passes at unity gain), Width narrows the wet
// image and Mix blends dry and wet. With 6 voices and the triangle wave two voices first
// thicken a mono sum and four voices then chorus that result. Settings glide; a new
// voice count or LFO wave fades the wet signal out, lets the voices reach their new
// places and fades it in again.
//
// Registered as "MultiChorus", kind 4 (audio effect). No data codes, no MIDI.
#include <atomic>
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"

namespace Zel {
namespace N4 {

class MultiChorus : public N4Effect {
public:
    enum Param : int { kRate = 0, kDepth, kPreDelay, kWidth, kLowCut, kMode, kLfoWave, kMix, kParamCount };
    static constexpr int kUpdate = 32; // samples between LFO updates

    MultiChorus(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~MultiChorus() override;
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float increment() const { return increment_.load(); }
    float phase() const { return phase_; }
    float voiceOffset() const { return voiceOffset_.load(); }
    float pairGain() const { return pairGain_.load(); }
    float dryTarget() const { return dry_.getTarget(); }
    float wetTarget() const { return wet_.getTarget(); }
    float lowCutTarget() const { return lowCutCoefficient_.load(); }
    float delayTarget() const { return delay_.getTarget(); }
    int lineLength() const { return length_; }

    struct Tap {
        int index = 100;
        float fraction = 0.0f;
        float step = -1.0f;
    };

private:
    void applyMode();
    void applyMix();
    void aim(Tap& tap, float target) const;
    float read(Tap& tap, const float* line) const;

    DelayBuffer left_, right_;
    int length_ = 0; // L: the lines hold positions 0..L
    int write_ = 0;
    Tap taps_[6];
    std::atomic<int> mode_{1};
    std::atomic<bool> sine_{true};
    int seenMode_ = 1;   // the layout the voices follow
    bool seenSine_ = true;
    FadeOutIn layoutFade_; // its hold lets the voices reach their new places unheard
    float phase_ = 0.0f;
    std::atomic<float> increment_{0.0f};
    std::atomic<float> voiceOffset_{0.4f};
    std::atomic<float> pairGain_{1.0f};
    int countdown_ = 1;
    SmoothValue depth_, delay_, lowCut_; // stepped once per update; the low cut as ln(f / rate)
    std::atomic<float> lowCutCoefficient_{0.0f};
    float cut_ = -1.0f; // the low cut's coefficient now
    SmoothValue width_, dry_, wet_, fade_;
    std::atomic<bool> gliding_{true};
    float bandL_ = 0.0f, lowL_ = 0.0f, bandR_ = 0.0f, lowR_ = 0.0f;
    float emphasisL_ = 0.0f, emphasisR_ = 0.0f;
};

} // namespace N4
} // namespace Zel
