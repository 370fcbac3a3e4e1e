#pragma once
// DiffusorDelayMKII: a stereo-output delay whose echoes are smeared by a diffuser. The
// mono sum of the input plus the feedback (through a damping low-pass) enters one line
// of 1.51 s whose head is a chain of four allpass sections; two taps read the line at
// the delay time plus and minus a spread (up to 40 ms by the diffusion) and become the
// outputs after a low cut, a width control and a pan. The delay is a synced note value
// or a free 1..1000 ms. A change of the tap lengths or the diffusion fades the wet
// signal out, clears the line, switches and fades in again (each fade a smooth S curve);
// until the first sound after prepare, when the line holds nothing to fade, it switches
// at once (a host tempo told with the first block must not eat what is played in it).
// The other controls glide.
//
// DiffuserDelay: the first version: always synced, no low cut, width or pan; the long
// tap feeds the left output and the short tap the right.
//
// The tail covers the line and is refilled while the output is audible, so echoes and
// their feedback ring out after the input stops.
//
// Registered as "DiffusorDelayMKII" and "DiffuserDelay", kind 4 (audio effect).
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/EffectGlide.h"
#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"

namespace Zel {
namespace N4 {

class DiffusorDelayMKII : public N4Effect {
public:
    enum Param { kMix = 0, kSync, kDelay, kFdbk, kHiDamp, kLoCut, kPan, kWidth, kDiffusion, kParamCount };
    static constexpr float kLineSeconds = 1.51f;

    DiffusorDelayMKII(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~DiffusorDelayMKII() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
    // Divisor of the beat for note item 0..16 ("1/64" .. "4/4").
    static float noteDivisor(int item);

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int longTarget() const { return longTarget_.load(); }
    int shortTarget() const { return shortTarget_.load(); }
    int lineLength() const { return c_; }

protected:
    // The shared line of both versions; `firstVersion` selects the plain two-tap outputs.
    DiffusorDelayMKII(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table, int count,
                      bool firstVersion);
    void mapDelay(float x, bool sync);
    void mapDiffusion(float x);
    void mapDamping(float x);

    zqParameterInfo rows_[kParamCount];
    SwitchedRow<> delayRow_; // note values while synced, milliseconds while free
    const int* roles_; // the role (Param) of each row of this version's table
    std::atomic<bool> sync_{true};
    std::atomic<float> delayValue_{0.4f};

private:
    const bool firstVersion_;
    std::vector<float> line_;
    int c_ = 0, w_ = 0;
    std::atomic<int> longTarget_{1}, shortTarget_{1};
    int long_ = 1, short_ = 1;
    bool silentSincePrepare_ = true; // nothing has entered the line yet
    std::atomic<float> diffusionTarget_{0.0f};
    float diffusion_ = 0.0f;
    std::atomic<int> changes_{0};
    int applied_ = 0;
    bool fadeOut_ = false, fadeIn_ = false;
    float fade_ = 0.0f;
    // Gliding: the coefficients by the block glide, the gains without a corner.
    GlideValue damping_, lowCut_;
    SmoothValue feedback_, mix_, width_, panLeft_, panRight_;
    float z_ = 0.0f, lowL_ = 0.0f, lowS_ = 0.0f;
    float samplesPerBeat_ = 22050.0f;
};

class DiffuserDelay : public DiffusorDelayMKII {
public:
    enum FirstParam { kFirstMix = 0, kFirstDelay, kFirstFdbk, kFirstHiDamp, kFirstDiffusion, kFirstParamCount };

    DiffuserDelay(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();
};

} // namespace N4
} // namespace Zel
