#pragma once
// SurroundRotor: what the two surround panners share. Both place their sources on the
// five-speaker ring (L, C, R, Rs, Ls in turning order) with an equal-power pan curve,
// rotate them by hand or with an LFO (free 0.01..10 Hz, or locked to the host's bar in
// one of 16 note values), recompute their gain matrix every interval (about 1.45 ms) and
// glide to it linearly, jumping after prepare and after a skipped silent stretch. The
// placement settings themselves glide smoothly over the intervals, so a moved knob pans
// without a jump.
//
//   f(x) = 1 - 1.225x^2 + 0.225x^4 for x^2 < 1, else 0: f(0) = 1, f(0.5) = 0.7078.
//   surroundRingGains(a, b, g): gains of the five ring slots for a source at a turns.
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SwitchedRow.h"
#include "framework/zqParameterInfo.h"

namespace Zel {
namespace N4 {

// The panners' equal-power curve.
inline float surroundPanCurve(float x)
{
    const float x2 = x * x;
    return x2 < 1.0f ? 1.0f - 1.225f * x2 + 0.225f * x2 * x2 : 0.0f;
}

// Gains of the ring slots at 0, 0.2, 0.4, 0.6 and 0.8 turns for a source of gain b at
// angle a (turns); the source lies between two neighbouring slots.
void surroundRingGains(float a, float b, float gains[5]);

// Ring slot of each engine buffer 0 L, 1 R, 2 Ls, 3 Rs, 4 C.
constexpr int kSurroundRingSlot[5] = {0, 2, 4, 3, 1};

// Gains from Inputs sources to the five main outputs plus the LFE feed, gliding linearly
// to targets set once per interval.
template <int Inputs> struct SurroundGainMatrix {
    // With jump the gains take the targets at once; otherwise the increments reach
    // them in 1 / step samples.
    void aim(const float (&target)[Inputs][5], float lfeTarget, bool jump, float step)
    {
        for (int i = 0; i < Inputs; ++i)
            for (int o = 0; o < 5; ++o) {
                if (jump)
                    gain[i][o] = target[i][o];
                increment[i][o] = jump ? 0.0f : (target[i][o] - gain[i][o]) * step;
            }
        if (jump)
            lfe = lfeTarget;
        lfeIncrement = jump ? 0.0f : (lfeTarget - lfe) * step;
    }
    void advance()
    {
        for (int i = 0; i < Inputs; ++i)
            for (int o = 0; o < 5; ++o)
                gain[i][o] += increment[i][o];
        lfe += lfeIncrement;
    }
    float gain[Inputs][5] = {};
    float increment[Inputs][5] = {};
    float lfe = 0.0f;
    float lfeIncrement = 0.0f;
};

// Placement settings as the gain matrix follows them: stepped once per interval, two
// one-pole stages in series (a move sets off and arrives without a corner); with jump
// they take the settings at once.
template <int N> struct PlacementGlide {
    void follow(const std::atomic<float>* settings, bool jump, float factor)
    {
        for (int i = 0; i < N; ++i) {
            const float t = settings[i].load(std::memory_order_relaxed);
            if (jump) {
                middle[i] = value[i] = t;
            } else {
                middle[i] += (t - middle[i]) * factor;
                value[i] += (middle[i] - value[i]) * factor;
            }
        }
    }
    float middle[N] = {};
    float value[N] = {};
};

class SurroundRotor : public N4Effect {
public:
    static constexpr std::uint32_t kSixChannels = 0x700000;

    // Rate-dependent fields, LFO reset, every parameter re-applied, then the gains take
    // their targets at once.
    bool prepare(zqStreamInfo* info) override;
    const zqParameterInfo* getParameterInfo(std::int32_t index) override;
    void transport(std::uint32_t flags, double jump) override;

    float phase() const { return phase_; }
    float phaseIncrement() const { return phaseIncrement_; }
    std::int32_t interval() const { return interval_; }
    bool synced() const { return synced_.load(std::memory_order_relaxed); }

protected:
    SurroundRotor(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table, std::int32_t count,
                  std::int32_t syncIndex, std::int32_t rateIndex);

    // The six rows both panners end their tables with, in this order: RearOrder,
    // LFELevel, Rotate, Auto, Sync, Rate. Maps one of them; false for another index.
    bool setSharedParameter(std::int32_t index, float x);
    // Clears the module's own placement values before prepare re-applies them.
    virtual void clearPlacement() = 0;
    // The rotation angle in turns: rotate plus the LFO's travel while Auto is on (the
    // phase rests at 1 while it is off).
    float angle(float rotate);

    // The six channel pointers at the offset, checked; false when one is missing.
    static bool sixChannels(float** inputs, float** outputs, std::int32_t offset, const float* in[6], float* out[6]);
    // The head of process: silence rule, tempo-locked phase, jump after silence and the
    // six-channel mark. False when the block is skipped.
    bool beginBlock(std::uint32_t* flags, std::int32_t frames);
    // Per sample, before the gains advance: the LFO and the targets every interval.
    void tick()
    {
        if (--countdown_ <= 0) {
            phase_ += phaseIncrement_;
            if (phase_ > 1.0f)
                phase_ -= 2.0f;
            countdown_ = interval_;
            updateTargets(false);
        }
    }
    // Computes the gain targets; with jump the gains take them at once, else the
    // per-sample increments are set to reach them in one interval.
    virtual void updateTargets(bool jump) = 0;
    // The Rotate and LFE Level settings as the targets follow them (once per interval):
    // Rotate glides the short way round (a whole turn is the same place).
    float rotation(bool jump);
    float lfeLevel(bool jump);

    float step_ = 1.0f / 64.0f;      // 1 / interval
    float glideFactor_ = 1.0f;       // of the placement glides, per interval
    bool jumpPending_ = false;
    std::atomic<float> rotate_{0.0f};     // -100..100 %, 100 % = one turn
    std::atomic<float> lfeTarget_{0.0f};
    std::atomic<bool> rearSwapped_{true};

private:
    void setSync(float x);
    void setRate(float x);

    SwitchedRow<3> rateRow_; // as the table has it, then synced note values or free rates as Sync says
    std::int32_t syncIndex_, rateIndex_;
    std::atomic<bool> synced_{false};
    std::atomic<float> cyclesTimesTwo_{0.0f};
    std::atomic<float> phaseIncrement_{0.0f};
    std::atomic<float> auto_{0.0f};
    std::int32_t countdown_ = 1;
    std::int32_t interval_ = 64;
    float phase_ = 1.0f;
    PlacementGlide<2> shared_; // rotate, LFE level
};

} // namespace N4
} // namespace Zel
