#pragma once
// SurroundPan: re-pans a 5.1 signal inside the 5.1 field. All five main channels rotate
// around the listener (by hand, or with an LFO that runs free or locked to the host's
// bar), four divergence controls spread them, the centre can move into the front pair
// and the front pair is sent to the LFE. The 5 x 5 gain matrix is recomputed every
// interval and glides there linearly.
//
// Registered as "SurroundPan", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/modules/modulation/SurroundRotor.h"

namespace Zel {
namespace N4 {

class SurroundPan : public SurroundRotor {
public:
    enum Param { kLRCmix = 0, kFrontDivergence, kRearDivergence, kFrontRearDivergence, kCenter, kMasterDivergence,
                 kRearOrder, kLFELevel, kRotate, kAuto, kSync, kRate, kParamCount };

    SurroundPan(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~SurroundPan() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // Current gain from input buffer i to output buffer o (0 L, 1 R, 2 Ls, 3 Rs, 4 C).
    float gain(int i, int o) const { return gains_.gain[i][o]; }
    float lfeGain() const { return gains_.lfe; }

private:
    void updateTargets(bool jump) override;
    void clearPlacement() override;

    std::atomic<float> mix_[6] = {}; // LRC mix, front, rear, front-rear divergence, centre, master divergence
    PlacementGlide<6> placement_;
    SurroundGainMatrix<5> gains_;
};

} // namespace N4
} // namespace Zel
