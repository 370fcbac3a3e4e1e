/*
 * Pans five channels through a 5x5 gain matrix, indexed by input and then output. updateTargets
 * builds the matrix in stages: spread the source positions, rotate them around the speaker ring,
 * share the centre with left and right, and blend the result towards an even spread. process moves
 * the gains once per sample and multiplies each frame by them, while the LFE bypasses the matrix.
 * Rotation, rear order and LFE level reach this code through the SurroundRotor base.
 */
#include "engine/modules/modulation/SurroundPan.h"

#include <algorithm>

#include "engine/core/N4ParameterTypes.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

const zqParameterTypePercent s_percent;
const zqParameterTypeString s_rearOrder("LR|RL");
const zqParameterTypedB s_lfe("%+.1f", "dB", -100.0f, 12.0f);
const zqParameterTypeBiPercent s_biPercent;
const zqParameterTypeString s_auto("Off|Left|Right");
const zqParameterTypeOnOff s_onOff;

const zqParameterInfo s_params[SurroundPan::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "LRCmix", 0, 1.0f, "LRC Mix", &s_percent, nullptr, 0, nullptr},
    {1, "FrontDivergence", 0, 1.0f, "Front Divergence", &s_percent, nullptr, 0, nullptr},
    {2, "RearDivergence", 0, 1.0f, "Rear Divergence", &s_percent, nullptr, 0, nullptr},
    {3, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", &s_percent, nullptr, 0, nullptr},
    {4, "Center", 0, 1.0f, "Center Level", &s_percent, nullptr, 0, nullptr},
    {5, "MasterDivergence", 0, 1.0f, "Master Divergence", &s_percent, nullptr, 0, nullptr},
    {6, "RearOrder", 0, 0.0f, "Rear Channel Order", &s_rearOrder, nullptr, 0, nullptr},
    {7, "LFELevel", 0, 0.0f, "LFE Level", &s_lfe, nullptr, 0, nullptr},
    {8, "Rotate", 0, 0.5f, "Rotate", &s_biPercent, nullptr, 0, nullptr},
    {9, "Auto", 0, 0.0f, "Auto", &s_auto, nullptr, 0, nullptr},
    {10, "Sync", 0, 0.0f, "Sync", &s_onOff, nullptr, 0, nullptr},
    {11, "Rate", 0, 0.5f, "Rate", &kLfoRate001To10Hz, nullptr, 0, nullptr},
};

// Source positions of the divergence spread, in buffer order.
enum Pos { L = 0, R, Ls, Rs, C };

} // namespace

SurroundPan::SurroundPan(zqDSP_Parent* parent, zqStreamInfo* info)
    : SurroundRotor(parent, info, s_params, kParamCount, kSync, kRate)
{
}

SurroundPan::~SurroundPan() = default;

zqDSP* SurroundPan::create(zqDSP* parent, zqStreamInfo* streamInfo) { return new SurroundPan(parent, streamInfo); }
const zqParameterInfo* SurroundPan::parameterTable() { return s_params; }

void SurroundPan::clearPlacement()
{
    for (auto& m : mix_)
        m.store(0.0f);
}

void SurroundPan::setParameter(std::int32_t index, float v)
{
    zqDSP::setParameter(index, v);
    // The base gets the first look at a parameter; those without a case below take effect through
    // it alone.
    if (setSharedParameter(index, v))
        return;
    switch (index) {
    case kLRCmix:
    case kFrontDivergence:
    case kRearDivergence:
    case kFrontRearDivergence:
    case kMasterDivergence:
        mix_[index].store(v);
        break;
    case kCenter:
        // Stored as 0 to 100, unlike its neighbours; updateTargets scales it back by 0.01.
        mix_[kCenter].store(v * 100.0f);
        break;
    default:
        break;
    }
}

void SurroundPan::updateTargets(bool jump)
{
    // Ring panning from every source position to every output.
    float g[5];
    placement_.follow(mix_, jump, glideFactor_);
    surroundRingGains(angle(rotation(jump)), 1.0f, g);
    float P[5][5];
    // One set of ring gains serves all sources, because a gain depends just on how many slots the
    // output lies from the source. The added 5 is needed as % can be negative in C++: output slot
    // 0 and source slot 3 give -3, which becomes 2.
    for (int i = 0; i < 5; ++i)
        for (int o = 0; o < 5; ++o)
            P[i][o] = g[((kSurroundRingSlot[o] - kSurroundRingSlot[i]) % 5 + 5) % 5];

    const float lrc = placement_.value[kLRCmix];
    const float Cf = placement_.value[kFrontDivergence];
    const float Dr = placement_.value[kRearDivergence];
    const float E = placement_.value[kFrontRearDivergence];
    const float A = surroundPanCurve(1.0f - lrc);
    const float B = surroundPanCurve(1.0f - (1.0f - lrc) * 0.333332f);
    const float c = placement_.value[kCenter] * 0.01f;
    const float G = surroundPanCurve(1.0f - c);
    const float H = surroundPanCurve(1.0f - (1.0f - c) * 0.5008f);
    const float N = placement_.value[kMasterDivergence];
    const bool swapped = rearSwapped_.load(std::memory_order_relaxed);

    float target[5][5];
    // Sends a unit signal through the whole chain for one source at a time. The chain is linear,
    // so the result is that source's row of the matrix.
    for (int i = 0; i < 5; ++i) {
        float u[5] = {0, 0, 0, 0, 0};
        u[i] = 1.0f;
        const float F = (A + B) * (u[L] + u[R]) + u[C];
        // An equal third of what the front divergence takes away. At Cf = 1 nothing is spread; at
        // Cf = 0 left, right and centre each get F / 3.
        const float s = F * (1.0f - Cf) / 3.0f;
        const float fL = A * u[L] * Cf + s;
        const float fR = A * u[R] * Cf + s;
        const float fC = (B * (u[L] + u[R]) + u[C]) * Cf + s;
        // With Dr = 0.5 a source at Ls keeps 0.75 there and puts 0.25 on Rs.
        const float sr = (u[Ls] + u[Rs]) * (1.0f - Dr) / 2.0f;
        const float rL = u[Ls] * Dr + sr;
        const float rR = u[Rs] * Dr + sr;
        // Averages front and rear on the same side: E = 1 keeps them apart and E = 0 makes them
        // equal. The centre has no rear partner and takes no part.
        const float mL = (fL + rL) * (1.0f - E) / 2.0f;
        const float mR = (fR + rR) * (1.0f - E) / 2.0f;
        const float S[5] = {fL * E + mL, fR * E + mR, rL * E + mL, rR * E + mR, fC};
        float p[5];
        for (int o = 0; o < 5; ++o) {
            p[o] = 0.0f;
            for (int k = 0; k < 5; ++k)
                p[o] += S[k] * P[k][o];
        }
        float q[5];
        // This comes after the rotation, so it acts on whatever has landed on the centre speaker,
        // not just on the centre input.
        q[L] = p[L] + H * p[C];
        q[R] = p[R] + H * p[C];
        q[C] = G * p[C];
        q[Ls] = p[Ls];
        q[Rs] = p[Rs];
        // At N = 0 each output gets a fifth of each input; at N = 0.5 gains of 1 and 0 become 0.6
        // and 0.1.
        for (int o = 0; o < 5; ++o)
            target[i][o] = N * q[o] + (1.0f - N) * 0.2f;
        // Swapping the finished outputs leaves the panning above independent of the rear channel
        // order.
        if (swapped)
            std::swap(target[i][Ls], target[i][Rs]);
    }
    gains_.aim(target, lfeLevel(jump), jump, step_);
}

void SurroundPan::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                          std::int32_t offset)
{
    const float* in[6];
    float* out[6];
    // The order matters: in and out are filled before use, and beginBlock is not reached for an
    // empty or unusable block.
    if (frames <= 0 || !sixChannels(inputs, outputs, offset, in, out) || !beginBlock(flags, frames))
        return;
    for (std::int32_t n = 0; n < frames; ++n) {
        tick();
        gains_.advance();
        const auto& g = gains_.gain;
        // The whole frame is copied first, since each output needs all five inputs and may
        // overwrite one of them in place.
        float x[6];
        for (int c = 0; c < 6; ++c)
            x[c] = in[c][n];
        for (int o = 0; o < 5; ++o) {
            float y = 0.0f;
            for (int i = 0; i < 5; ++i)
                y += g[i][o] * x[i];
            out[o][n] = y;
        }
        // The feed takes the unpanned left and right inputs, so rotation and divergence do not
        // alter it.
        out[5][n] = (x[0] + x[1]) * gains_.lfe + x[5];
    }
}

} // namespace N4
} // namespace Zel
