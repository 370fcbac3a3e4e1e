#pragma once
// FrequencyShifter: moves every frequency of the stereo input by a fixed number of
// hertz (single-sideband modulation): up, down, the left channel down and the right up
// ("Stereo"), or both ways at once as a ring modulator ("Up & Down"), with feedback
// and a wet/dry mix. Each channel's 90-degree split comes from a HilbertNetwork: two
// chains of six allpass sections in z^2, fed and read through a four-step +-1
// rotation, followed by a polynomial quadrature oscillator. A mode change fades the
// wet signal out, resets the networks and fades back in; Freq, Mix and Feedback glide.
//
// Registered as "FrequencyShifter", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/BilinearOnePole.h"
#include "engine/core/EllipticLowpass.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"
#include "engine/core/SwitchFade.h"

namespace Zel {
namespace N4 {

// The 90-degree phase splitter: step(x) gives an in-phase and a quadrature output of
// equal amplitude across the audio band.
struct HilbertNetwork {
    static constexpr int kSections = 6;

    void init();
    void step(float x, float& i, float& q);
    // The denormal bias changes sign once per block.
    void flipBias() { bias = bias <= 0.0f ? 1e-10f : -1e-10f; }

    float x1 = 0.0f, x2 = 0.0f;
    float ya[kSections][2] = {};
    float yb[kSections][2] = {};
    float r[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    float outQ = 0.0f, outI = 0.0f;
    float bias = -1e-10f;
};

class FrequencyShifter : public N4Effect {
public:
    enum Param { kMode = 0, kFreq, kFeedback, kMix, kParamCount };
    enum Mode { kUp = 0, kDown, kUpDown, kStereo };

    FrequencyShifter(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~FrequencyShifter() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // Shift in hertz of a normalised Freq value.
    static float frequencyOf(float x);
    std::uint32_t phaseIncrement() const { return increment_.load(std::memory_order_relaxed); }
    float feedbackTarget() const { return feedback_.getTarget(); }
    // The wet signal's share now: the mix under the fade of a mode change.
    float mixCurrent() const { return mix_.current * modeFade_.gain(); }
    int appliedMode() const { return appliedMode_; }

private:
    void resetPaths();
    void advanceOscillator();

    std::atomic<int> mode_{kUp};
    int appliedMode_ = kUp;
    HilbertNetwork left_, right_;
    std::uint32_t phase_ = 0;
    std::atomic<std::uint32_t> increment_{0};
    float sine_ = 0.0f, negCosine_ = 0.0f;
    SmoothValue feedback_, mix_;
    SmoothValue shift_; // the shift as a fraction of the Nyquist frequency
    FadeOutIn modeFade_;
    float feedbackStateL_ = 0.0f, feedbackStateR_ = 0.0f;
    float dcL_ = 0.0f, dcR_ = 0.0f;
    // The shifted signal fed back keeps to the band where the networks are in
    // quadrature; beyond its edges a spiralling tail would gain on every pass.
    BilinearOnePole loopHighL_, loopHighR_;
    EllipticLowpass loopLowL_, loopLowR_;
    float dcCoefficient_ = 250.0f / 44100.0f;
};

} // namespace N4
} // namespace Zel
