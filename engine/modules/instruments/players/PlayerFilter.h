#pragma once
// The resonant multimode filter of the sample players' voices: one step of the
// state-variable filter over the pre-emphasised input s (x: the raw input, for the
// high-pass mix), with soft limiting of the band-pass state. Modes 0 LP, 1 BP, 2 HP, 3 EQ.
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

} // namespace N4
} // namespace Zel
