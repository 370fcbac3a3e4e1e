#pragma once
// HalfTime: plays the stereo input back slowed down in loops locked to the bar grid.
// At every loop boundary a new read head starts at the live input and falls behind it
// at a fixed rate, so each loop plays the first part of its own audio at 3/4, 1/2 or
// 1/4 speed; successive loops crossfade. The slowed signal can be confined to a band
// (high-pass and low-pass frequencies); outside it the input passes or is removed. An
// on switch fades the effect in and out over a tempo-related time; a mix blends it with
// the dry input.
//
// Registered as "HalfTime", kind 4 (audio effect).
#include <cstdint>
#include <vector>

#include "engine/core/DelayBuffer.h"
#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothBiquad.h"

namespace Zel {
namespace N4 {

class HalfTime : public N4Effect {
public:
    enum Param { kOn = 0, kLoopLength, kMode, kFadeInTime, kFadeOutTime, kSmooth, kHpf, kLpf, kBand, kMix,
                 kParamCount };
    static constexpr float kMinimumTempo = 50.0f;

    HalfTime(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~HalfTime() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int ringLength() const { return ringLength_; }
    int blockCapacity() const { return static_cast<int>(wetL_.size()); }
    float loopBeats() const { return loopBeats_; }
    float fallRate() const { return fall_; }
    float samplesPerBeat() const { return samplesPerBeat_; }
    float tempoFactor() const { return tempoFactor_; }
    float fadeInRate() const { return fadeIn_; }
    float fadeOutRate() const { return fadeOut_; }
    float xfadeRate() const { return xfadeRate_; }
    float onGain() const { return onGain_; }

private:
    void updateTempo();
    int samplesToBoundary(std::int32_t i);
    void processChunk(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames,
                      double position);
    float fadeRate(float x) const;
    // Designs the wet band limit and its band copy (kHpf or kLpf) at knob value x.
    void designBand(int index, float x);
    void glideBand(std::int32_t frames);

    GlideValue wet_, dry_, lowerBand_, upperBand_;
    int ringLength_ = 0;
    int write_ = 0;
    DelayBuffer ringL_, ringR_;
    std::vector<float> wetL_, wetR_, upperL_, upperR_, lowerL_, lowerR_;
    float onGain_ = 0.0f, onRate_ = 0.0f;
    bool on_ = false;
    float samplesPerBeat_ = 22050.0f;
    float loopBeats_ = 4.0f / 3.0f;
    float fall_ = 0.5f;
    float tempoFactor_ = 1.0f;
    float fadeIn_ = 1.0f, fadeOut_ = -1.0f;
    float p1_ = 0.0f, p2_ = 0.0f, x_ = 1.0f, xStep_ = 0.0f;
    bool loopStarted_ = false, pending_ = false;
    float xfadeRate_ = 0.01f, halfLoopRate_ = 0.0f;
    std::int32_t counter_ = 0;
    double chunkPosition_ = 0.0; // transport position at the start of the part in process
    SmoothBiquad wetHigh_, wetLow_, upperHigh_, lowerLow_;
    float hpfDesigned_ = 0.0f, lpfDesigned_ = 1.0f; // knob values the filters are designed at
    static constexpr float kBandStep = 0.03f;             // knob travel between two designs
    static constexpr std::int32_t kSettleBand = 0x7fffffff; // glideBand: take the settings
};

} // namespace N4
} // namespace Zel
