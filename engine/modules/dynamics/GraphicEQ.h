#pragma once
// GraphicEQ: the engine's ten-band stereo graphic equaliser, octave bands at 31.25 Hz
// to 16 kHz, and an output gain. Each channel runs a cascade of ten peaking sections,
// one per band, centred on the band and 1.3 octaves wide. Neighbouring sections overlap,
// so a section's own gain is not its slider's: whenever a slider moves, the section
// gains are solved for together (a small least-squares system over the band centres and
// the points between them, refined twice with the sections' shapes at the gains found),
// so that the whole cascade passes through every slider's gain at its band's centre and
// runs smoothly between bands of equal gain. At 0 dB every section is exactly flat.
//
// The system is solved on the audio thread at the start of a block after a change
// (set-parameter, on any thread, only marks the change), at most once per 2 ms; the
// section gains then glide to their new values (two one-pole stages of 8.8 ms, so a glide
// sets off without a kink), their coefficients ramped sample by sample. A band at or above 0.45 of the sample rate is
// left out. No data codes, no meters.
//
// Registered as "GraphicEQ", kind 4 (audio effect).
#include <atomic>
#include <cstdint>

#include "engine/core/N4Effect.h"

namespace Zel {
namespace N4 {

class GraphicEQ : public N4Effect {
public:
    enum Param {
        kBand31 = 0, kBand63, kBand125, kBand250, kBand500, kBand1k, kBand2k, kBand4k, kBand8k, kBand16k, kOutput,
        kParamCount
    };
    static constexpr int kBands = 10;

    // Centre of band k in Hz: 31.25 * 2^k.
    static float centreOf(int band);

    GraphicEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~GraphicEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Both channels through the cascade, input 0 to output 0 and input 1 to output 1.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

private:
    // The points the section gains are fitted at: every active band's centre and two
    // points between each pair of neighbours.
    static constexpr int kBetween = 2;
    static constexpr int kMaxPoints = kBands + (kBands - 1) * kBetween;
    // Longest stretch of samples over which a section's coefficients ramp.
    static constexpr int kRamp = 16;

    // One peaking section: fixed tuning, gliding gain, coefficients of
    // y = b0 x + b1 x1 + b2 x2 - b1 y1 - a2 y2 (b1 is also the first feedback term).
    struct Section {
        double cosw = 1.0, alpha = 0.0;
        double gain = 0.0, toward = 0.0, target = 0.0; // dB: the glide's two stages and its goal
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a2 = 0.0;
        double db0 = 0.0, db1 = 0.0, db2 = 0.0, da2 = 0.0; // per-sample ramp
        double s1[2] = {}, s2[2] = {};                       // transposed direct form, per channel
    };

    void tune();
    void solve();
    void settle();
    // Moves the glides over the next n samples; answers whether any value moves.
    bool beginRamp(int n);
    static void design(const Section& s, double gainDb, double& b0, double& b1, double& b2, double& a2);
    void runRamp(float* left, float* right, int n, bool moving);
    void clearStates();

    Section sections_[kBands];
    int active_ = kBands;
    double outputGain_ = 1.0, outputToward_ = 1.0, outputTarget_ = 1.0, outputStep_ = 0.0, outputNext_ = 1.0;

    // Fit points: cos and sin^2 of their frequency, the bands each lies between, its
    // place between them (0 at the lower centre) and weight.
    int points_ = 0;
    double pointCos_[kMaxPoints] = {}, pointSin2_[kMaxPoints] = {};
    int pointBand_[kMaxPoints] = {};
    double pointPlace_[kMaxPoints] = {}, pointWeight_[kMaxPoints] = {};
    // (cos w_k - cos w_i)^2 of section k at point i.
    double distance_[kMaxPoints][kBands] = {};

    // Glide factor of one stage over n samples (index n), and the least interval between
    // solves.
    double glide_[kRamp + 1] = {};
    std::int32_t solveInterval_ = 88;
    std::int32_t sinceSolve_ = 0;

    std::atomic<unsigned> changes_{0};
    unsigned solved_ = 0;
    bool idle_ = true;
};

} // namespace N4
} // namespace Zel
