#pragma once
// Slicer: re-arranges the stereo input on the host's beat grid. The input is recorded
// into a ring of 8 beats; time is divided into cycles of 8 steps (6 for triplet
// lengths) and a pattern says, for every step, which of the cycle's steps plays (the
// live one or an earlier one), whether reversed, and at what gain over two cycles.
// Slices are joined by a short linear crossfade; a mix blends them with the input.
//
// Registered as "Slicer", kind 4 (audio effect).
#include <cstdint>

#include "engine/core/DelayBuffer.h"
#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class Slicer : public N4Effect {
public:
    enum Param { kPattern = 0, kStepLength, kMix, kParamCount };
    static constexpr int kPatterns = 20;

    struct Slice {
        float offset = 0.0f; // samples back from the write index
        float speed = 0.0f;  // 0 forwards, 2 reversed
        float position = 0.0f;
        float gain = 0.0f;
    };

    Slicer(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~Slicer() override;

    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void transport(std::uint32_t flags, double jump) override;
    void setParameter(std::int32_t index, float value) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    int pattern() const { return pattern_; }
    bool triplet() const { return triplet_; }
    int stepsPerCycle() const { return steps_; }
    float cycleBeats() const { return cycleBeats_; }
    int ringLength() const { return ringLength_; }
    int step() const { return step_; }

private:
    void startSlice(std::int32_t i);
    float read(const float* ring, float position) const;
    static float boundedSamplesPerBeat(double samplesPerBeat, float sampleRate);

    DelayBuffer ringL_, ringR_;
    int ringLength_ = 0;
    int write_ = 0;
    float samplesPerBeat_ = 22050.0f;
    int pattern_ = 0;
    bool triplet_ = false;
    int steps_ = 8;
    float cycleBeats_ = 1.0f;
    float wetTarget_ = 0.5f, dryTarget_ = 0.0f, wet_ = 0.5f, dry_ = 0.0f;
    Slice cur_, prev_;
    float x_ = 1.0f, xStep_ = 0.0f, nextStep_ = 0.0f;
    int step_ = 0;
    bool secondCycle_ = false;
    float cycleSamples_ = 1000.0f, stepSamples_ = 250.0f;
    float countdown_ = 0.0f;
};

} // namespace N4
} // namespace Zel
