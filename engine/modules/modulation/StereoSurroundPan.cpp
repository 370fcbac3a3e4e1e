/*
 * Places a stereo pair in a six-channel field and adds it to the channels already there, except
 * that front left and right are replaced. setParameter stores placement values as atomics;
 * updateTargets follows them, models each input as a front and a rear source on a ring of five
 * speakers, and hands a 2 x 5 gain matrix plus an LFE level to gains_. process advances those
 * gains per sample and applies them. Rotation, block checks and shared settings come from
 * SurroundRotor.
 */
#include "engine/modules/modulation/StereoSurroundPan.h"

#include <algorithm>
#include <cmath>

#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeString s_rearOrder("LR|RL");
const zqParameterTypedB s_lfe("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeString s_auto("Off|Left|Right");
const zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[StereoSurroundPan::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "InputWidth", 0, 0.5f, "Input Width", &s_percent, nullptr, 0, nullptr},
    {1, "LeftRight", 0, 0.5f, "Left to Right Position", &s_biPercent, nullptr, 0, nullptr},
    {2, "FrontRear", 0, 0.5f, "Front to Rear Position", &s_biPercent, nullptr, 0, nullptr},
    {3, "Center", 0, 1.0f, "Center Level", &s_percent, nullptr, 0, nullptr},
    {4, "Divergence", 0, 1.0f, "Divergence", &s_percent, nullptr, 0, nullptr},
    {5, "RearOrder", 0, 0.0f, "Rear Channel Order", &s_rearOrder, nullptr, 0, nullptr},
    {6, "LFELevel", 0, 0.0f, "LFE Level", &s_lfe, nullptr, 0, nullptr},
    {7, "Rotate", 0, 0.5f, "Rotate", &s_biPercent, nullptr, 0, nullptr},
    {8, "Auto", 0, 0.0f, "Auto", &s_auto, nullptr, 0, nullptr},
    {9, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {10, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
};

enum Place { kWidth = 0, kLR, kFR, kCentre, kDiv };
// The order serves the target matrix and the channel arrays in process alike. LFE is channel 5 and
// has its own gain outside the matrix.
enum Out { L = 0, R, Ls, Rs, C };
constexpr float kSpread = 501.0f; // e^6.2166061

// One virtual source: its ring gains added at the ring slots from `shift` on.
void addSource(float angle, float gain, int shift, float ring[5])
{
    float g[5];
    surroundRingGains(angle, gain, g);
    for (int k = 0; k < 5; ++k)
        ring[(k + shift) % 5] += g[k];
}

} // namespace

StereoSurroundPan::StereoSurroundPan(zqDSP_Parent* parent, zqStreamInfo* info)
    : SurroundRotor(parent, info, s_params, kParamCount, kSync, kRate)
{
}

StereoSurroundPan::~StereoSurroundPan() = default;

zqDSP* StereoSurroundPan::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new StereoSurroundPan(parent, streamInfo); }
const zqParameterInfo* StereoSurroundPan::parameterTable() { return s_params; }

void StereoSurroundPan::clearPlacement()
{
    for (auto& m : place_)
        m.store(0.0f);
}

void StereoSurroundPan::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    // Settings the base class recognises end here; the switch handles the placement values.
    if (setSharedParameter(index, v))
        return;
    switch (index) {
    case kInputWidth:
        place_[kWidth].store(100.0f * v);
        break;
    case kLeftRight:
        place_[kLR].store((v - 0.5f) * 200.0f);
        break;
    case kFrontRear:
        place_[kFR].store((v - 0.5f) * 200.0f);
        break;
    case kCenter:
        place_[kCentre].store(100.0f * v);
        break;
    case kDivergence:
        place_[kDiv].store(v);
        break;
    default:
        break;
    }
}

void StereoSurroundPan::updateTargets(bool jump)
{
    placement_.follow(place_, jump, glideFactor_);
    const float width = placement_.value[kWidth];
    const float lr = placement_.value[kLR];
    const float fr = placement_.value[kFR];
    // Distances of the two inputs from their home speakers.
    const float d0 = 50.0f * std::fabs(std::min(width + std::fabs(lr), 100.0f) * 0.01f - 1.0f);
    // Moving right adds distance to the left input, moving left to the right one. Width 50 in the
    // centre gives d0 = 25 and a sum of 50. Width 50 with lr = 50 gives d0 = 0, dL = 50 and dR =
    // 0, again 50.
    const float dL = std::min(d0 + std::max(lr, 0.0f), 100.0f);
    const float dR = std::min(d0 + std::max(-lr, 0.0f), 100.0f);
    // Front and rear gains.
    const float s = dL + dR;
    // The exponent is kept in 0..1, so the three powers run from 1 to 501. For s = 0 alpha is 501
    // and r0 becomes 1; for s = 100 they are 1 and 0.5.
    const float alpha = std::pow(kSpread, std::max(1.0f - 0.01f * s, 0.0f));
    const float eta = std::pow(kSpread, 1.0f - (std::min(std::max(s, 50.0f), 100.0f) - 50.0f) * 0.02f);
    const float mu = std::pow(kSpread, 0.01f * width);
    const float l = fr * 0.005f + 0.5f;
    const float r0 = (alpha - 1.0f) * 0.001f + 0.5f;
    const float rear = surroundPanCurve(l) * r0;
    // Full width in the centre gives 0.25 + 0.125 + 0.125 + 0.5 = 1. Zero width gives 0.375, which
    // the lower clamp lifts to 0.5. Rear and front read the pan curve at l and 1 - l, so they
    // trade places as fr changes sign.
    const float front = std::min(std::max((mu + eta - 2.0f) * 0.00025f + (mu - 1.0f) * (eta - 1.0f) * 5.0000006e-7f +
                                              0.125f + 0.5f * r0,
                                          0.5f),
                                 1.0f) *
                        surroundPanCurve(1.0f - l);
    const float u = angle(rotation(jump));
    float ringL[5] = {0, 0, 0, 0, 0}, ringR[5] = {0, 0, 0, 0, 0};
    // The two inputs mirror each other. For a distance of 100 the front source turns by 0.4 and
    // the rear one by 0.2 the opposite way; u turns all four together.
    addSource(u + 0.004f * dL, front, 0, ringL);
    addSource(u - 0.002f * dL, rear, 4, ringL);
    addSource(u - 0.004f * dR, front, 2, ringR);
    addSource(u + 0.002f * dR, rear, 3, ringR);
    // Centre level and divergence.
    const float N = 1.0f - placement_.value[kCentre] * 0.01f;
    // The centre share is split: O scales what stays in C, P what is folded equally into L and R.
    // Center 100 reads the curve at 0 for O and 1 for P; Center 0 reads it at 1 and 0.4992.
    const float O = surroundPanCurve(N);
    const float P = surroundPanCurve(1.0f - 0.5008f * N);
    const float D = placement_.value[kDiv];
    // Divergence 1 leaves the placement untouched. At 0 each of the five gains is 0.5 wherever the
    // source sits; at 0.5 the placement is halved and 0.25 added.
    const float floor = (1.0f - D) * 0.5f;
    const bool swapped = rearSwapped_.load(std::memory_order_relaxed);
    float target[2][5];
    const float* rings[2] = {ringL, ringR};
    for (int i = 0; i < 2; ++i) {
        float p[5];
        for (int o = 0; o < 5; ++o)
            p[o] = rings[i][kSurroundRingSlot[o]];
        target[i][L] = D * (p[L] + P * p[C]) + floor;
        target[i][R] = D * (p[R] + P * p[C]) + floor;
        target[i][C] = D * O * p[C] + floor;
        target[i][Ls] = D * p[Ls] + floor;
        target[i][Rs] = D * p[Rs] + floor;
        // Swaps this effect's rear gains only; the incoming rear channels keep their places in
        // process.
        if (swapped)
            std::swap(target[i][Ls], target[i][Rs]);
    }
    gains_.aim(target, lfeLevel(jump), jump, step_);
}

void StereoSurroundPan::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                                std::int32_t offset)
{
    const float* in[6];
    float* out[6];
    // sixChannels fills in and out, so it must succeed before they are used; beginBlock is not
    // reached for a block refused earlier.
    if (frames <= 0 || !sixChannels(inputs, outputs, offset, in, out) || !beginBlock(flags, frames))
        return;
    for (std::int32_t n = 0; n < frames; ++n) {
        tick();
        gains_.advance();
        const auto& g = gains_.gain;
        // All six inputs are read before the first write, so outputs may share the input buffers.
        const float xl = in[0][n], xr = in[1][n];
        const float c = in[4][n], ls = in[2][n], rs = in[3][n], e = in[5][n];
        out[L][n] = g[0][L] * xl + g[1][L] * xr;
        out[R][n] = g[0][R] * xl + g[1][R] * xr;
        out[C][n] = c + g[0][C] * xl + g[1][C] * xr;
        out[Ls][n] = ls + g[0][Ls] * xl + g[1][Ls] * xr;
        out[Rs][n] = rs + g[0][Rs] * xl + g[1][Rs] * xr;
        out[5][n] = e + (xl + xr) * gains_.lfe;
    }
}

} // namespace N4
} // namespace Zel
