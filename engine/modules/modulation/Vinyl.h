#pragma once
// Vinyl: makes a stereo signal sound as if played from a worn record. A resonant filter
// drives a rectifying distortion, and three random noise sources add surface rumble,
// pops (thumps with a slow tail) and crackles (short filtered clicks). The noise follows
// the music: it starts when the input is present, is held for a while after the input
// stops and then fades out.
//
// Registered as "Vinyl", kind 4 (audio effect). 'N4zz' shortens a long hold and release.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class Vinyl : public N4Effect {
public:
    enum Param { kDrive = 0, kFreq, kReso, kSaturation, kWide, kNoise, kDensity, kTone, kPops, kHold, kRelease, kParamCount };

    Vinyl(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    bool setData(std::int32_t code, const void* data, std::int32_t size) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    float noiseLevel() const { return n_; }

private:
    void applySetting(std::int32_t index);
    static float random();

    // Settings written by setParameter and setData, read once per block.
    struct Settings {
        std::atomic<float> d{0.0f}, h{0.0f}, q{0.65f}, s{0.75f}, w{-1.0f};
        std::atomic<float> noise{0.25f};
        std::atomic<float> spacing{0.0f}, crackleThreshold{0.045f};
        std::atomic<float> toneMix{0.66f}, toneDamping{0.7f}, toneCoefficient{0.0f};
        std::atomic<int> holdLength{0};
        std::atomic<float> releaseFactor{0.0f};
        std::atomic<bool> changed{true};
    };
    Settings k_;

    float bL_ = 0, lL_ = 0, bR_ = 0, lR_ = 0;
    // Drive, the filter's frequency (as its logarithm), damping, saturation and the
    // right channel's sign, as the samples take them: they glide.
    SmoothGlide drive_, frequency_, damping_, saturation_, sign_;
    float n_ = 0.0f;
    int holdCounter_ = 0;
    int crackleCountdown_ = 0;
    float e_ = 0.0f;
    float fc_ = 0.0f;
    float sL1_ = 0, sL2_ = 0, sR1_ = 0, sR2_ = 0;
    float z1_ = 0, z2_ = 0, kr_ = 0;
    int popCountdown_ = 0;
    int popMark_ = -1;
    float v_ = 0.0f, kv_ = 0.0f;
    float pulse_ = 0.0f;
};

} // namespace N4
} // namespace Zel
