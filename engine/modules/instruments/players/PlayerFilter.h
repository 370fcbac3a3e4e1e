#pragma once
// The resonant multimode filter of the sample players' voices: one step of the
// state-variable filter over the pre-emphasised input s (x: the raw input, for the
// high-pass mix), with soft limiting of the band-pass state. Modes 0 LP, 1 BP, 2 HP, 3 EQ.
// Also the players' shared mapping of their filter rows to the values the voices read.
#include <cmath>

namespace Zel {
namespace N4 {

struct PlayerFilterState {
    float prev = 0.0f, bp = 0.0f, lp = 0.0f;
};

inline float playerFilterStep(PlayerFilterState& st, float s, float x, float f, float q, float hpMix, int mode)
{
    const float hp = s + st.prev - q * st.bp - st.lp;
    st.bp += f * hp;
    st.lp += f * st.bp;
    st.bp -= 0.001f * st.bp * st.bp * st.bp;
    st.prev = s;
    switch (mode) {
    case 0: return st.lp;
    case 1: return st.bp;
    case 2: return (s - x) * hpMix + hp;
    default: return 2.0f * s - st.bp;
    }
}

// The damping the voices' filter starts from, for a mode and a Reso row value.
inline float playerFilterDamping(int mode, float reso)
{
    const float d = mode == 3 ? 0.8f - 0.45f * reso : 1.0f - reso;
    return 1.5f * d * d + 0.003f;
}

// The log of the filter's coefficient for a Cutoff row value x (20 Hz .. 40 kHz) at rate.
inline float playerLogCutoff(float x, float rate)
{
    return std::log(2.0f * 3.14159265f * 20.0f / rate) + 7.6009f * x;
}

// The filter envelope's depth (in log-cutoff units) for a bipolar row value x.
inline float playerFilterEnvDepth(float x)
{
    const float c = x - 0.5f;
    return std::fabs(c) * c * 24.15f + 6.9f * c;
}

} // namespace N4
} // namespace Zel
