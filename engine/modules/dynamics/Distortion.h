#pragma once
// Distortion: a clipping distortion with three characters, "Hard", "Soft" and "Wrap" (the
// hard clip followed by a polynomial that softens or folds the clipped wave). The signal
// is pre-shaped by a two-pole filter at 600 Hz, driven against a threshold with an
// adjustable offset for asymmetric clipping, clipped with first-order antiderivative
// smoothing (TubeStage), freed of its offset, scaled, low-passed and mixed with the dry
// signal; in mono on the mean of both channels, or in stereo.
//
// Registered as "Distortion", kind 4 (audio effect). No latency, no data codes.
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/TubeStage.h"

namespace Zel {
namespace N4 {

class Distortion : public N4Effect {
public:
    enum Param { kMode = 0, kPreShape, kDrive, kThreshold, kEdge, kHighCut, kOutput, kStereo, kMix, kParamCount };
    // The ramped values.
    enum Ramp { kRampMix = 0, kRampPreShape, kRampEdge, kRampDrive, kRampModeAmount, kRampOutput, kRampHighCut,
                kRampCount };

    Distortion(zqDSP_Parent* parent, zqStreamInfo* streamInfo);

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The soft characters' polynomial with mode amount m (110 "Soft", 220 "Wrap").
    static float shape(float v, float m);

    float target(Ramp r) const { return target_[r]; }
    float current(Ramp r) const { return current_[r]; }

private:
    struct Channel {
        float s1 = 0.0f, s2 = 0.0f;       // pre-shape states
        float level = 0.0f, previous = 0.0f; // slope level per unit of drive, the previous drive value
        TubeStage clip{1.0f, 0.0f, 0.25f};
        float tracker = 0.0f;
        float highCut = 0.0f;
    };

    // The drive and output ramps' values that Drive, Headroom and Output give.
    static void gainsOf(float drive, float headroom, float output, float& driveGain, float& outputGain);
    void mapParameter(std::int32_t index);
    float runChannel(Channel& c, float x, float edge, float drive, float pre, float mode, float out, float highCut,
                     bool hard) const;

    float target_[kRampCount] = {};
    float current_[kRampCount] = {};
    // Drive, Headroom and Output glide as rows, and the drive and output ramps follow them
    // sample by sample (gliding apart, the two passed louder sounds than any setting has).
    enum { kRowDrive = 0, kRowHeadroom, kRowOutput, kGlidingRows };
    float rowTarget_[kGlidingRows] = {};
    float row_[kGlidingRows] = {};
    bool glidePending_ = false;
    bool resetPending_ = false;
    bool stereo_ = false;
    float preShapeCoeff_ = 0.0f;
    float levelCoeff_ = 0.0f;
    float levelScale_ = 0.0f;
    float offsetCoeff_ = 0.0f;
    Channel ch_[2];
};

} // namespace N4
} // namespace Zel
