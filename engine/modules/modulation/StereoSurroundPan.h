#pragma once
// StereoSurroundPan: places a stereo pair inside the 5.1 field. Each input channel
// becomes a front and a rear virtual source on the five-speaker ring, positioned by
// width, left-right and front-rear controls and rotated by hand or by an LFO (free or
// tempo-locked), with centre level, divergence and an LFE feed. The panned pair replaces
// L and R of the bus and is added to C, Ls, Rs and LFE, whose own signals pass through.
//
// Registered as "StereoSurroundPan", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/modules/modulation/SurroundRotor.h"

namespace Zel {
namespace N4 {

class StereoSurroundPan : public SurroundRotor {
public:
    enum Param { kInputWidth = 0, kLeftRight, kFrontRear, kCenter, kDivergence, kRearOrder, kLFELevel, kRotate, kAuto,
                 kSync, kRate, kParamCount };

    StereoSurroundPan(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~StereoSurroundPan() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // Current gain from input i (0 L, 1 R) to output buffer o (0 L, 1 R, 2 Ls, 3 Rs, 4 C).
    float gain(int i, int o) const { return gains_.gain[i][o]; }
    float lfeGain() const { return gains_.lfe; }

private:
    void updateTargets(bool jump) override;
    void clearPlacement() override;

    // width, left-right, front-rear, centre, divergence
    std::atomic<float> place_[5] = {};
    PlacementGlide<5> placement_;
    SurroundGainMatrix<2> gains_;
};

} // namespace N4
} // namespace Zel
