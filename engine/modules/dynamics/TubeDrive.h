#pragma once
// TubeDrive: a stereo tube-style overdrive. The highs above a corner frequency are
// emphasised, the signal is biased and shaped by an odd polynomial with a hard limit,
// the offset the bias leaves is tracked away, and an output low-pass takes back most of
// the emphasis. "Headroom" sets how hard the shaper is hit for a given "Drive" and
// compensates the output level; "Saturation" moves the emphasis corner.
//
// Registered as "TubeDrive", kind 4 (audio effect). No latency, no data codes.
#include <cstdint>

#include "engine/core/N4Effect.h"
#include "engine/core/SmoothValue.h"

namespace Zel {
namespace N4 {

class TubeDrive : public N4Effect {
public:
    enum Param { kDrive = 0, kHeadroom, kSaturation, kOutput, kParamCount };

    TubeDrive(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~TubeDrive() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The shaper's output for the bias alone, where the offset trackers start.
    static constexpr float kBiasOutput = -0.21891f;

    float driveGainTarget() const { return drive_.target; }
    float outputGainTarget() const { return output_.target; }
    float emphasisTarget() const { return emphasis_.target; }
    float lowpassTarget() const { return lowpass_.target; }
    float headroomGain() const { return headroom_; }

private:
    struct Ramped {
        float target = 0.0f;
        float current = 0.0f;
    };
    struct Channel {
        float emphasis = 0.0f; // emphasis low-pass
        float lowpass = 0.0f;  // output low-pass
        float tracker = kBiasOutput;
    };

    // The shaper's drive and the output gain that Drive, Headroom and Output give.
    struct Gains {
        float drive, output;
    };
    static Gains gainsOf(float drive, float headroom, float output);
    void applyDrive();
    void snap();

    // Drive, Headroom and Output glide as rows, and the shaper's drive and the output
    // gain follow them sample by sample, so that every sound on the way is one a setting
    // has (the two gains gliding apart passed louder ones). The rows glide along the smooth
    // curve, which sets off without a corner (a block glide set off at full speed: a
    // corner in the output gain on a loud tone).
    enum { kRowDrive = 0, kRowHeadroom, kRowOutput, kGlidingRows };
    float rowTarget_[kGlidingRows] = {};
    SmoothGlide rows_[kGlidingRows];
    Ramped drive_, output_, emphasis_, lowpass_;
    float headroom_ = 0.0f;       // H
    float headroomFactor_ = 0.0f; // 6.66667 / H
    float trackerCoeff_ = 0.0f;
    Channel ch_[2];
};

} // namespace N4
} // namespace Zel
