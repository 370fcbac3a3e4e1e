#pragma once
// GraphicEQ: the engine's ten-band stereo graphic equaliser, octave bands at 31.25 Hz
// to 16 kHz, and an output gain. No chain of peak filters: each channel runs a parallel
// bank of ten two-pole band-pass resonators, each with a gain of exactly 1 and no phase
// shift at its centre, beside the direct signal. A band's weight is its shown gain less
// one, so a band at 0 dB adds nothing (the whole bank is then exactly flat) and a band
// alone peaks at its shown gain at its centre. Weights glide to new values one weight
// per sample. No data codes, no meters.
//
// Registered as "GraphicEQ", kind 4 (audio effect).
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
    static constexpr int kWeights = 11; // ten bands and the output

    // One channel's resonator bank. Resonator k: y = e y1 + d y2 + (x - x2); its
    // output times base[k] is a band-pass with gain 1 at the band's centre.
    struct Bank {
        float x1, x2;
        float e[kBands], d[kBands];
        float y1[kBands], y2[kBands];
        float gain[kWeights];
        float target[kWeights]; // bands: base (shown gain - 1); output: its shown gain
        float base[kBands];
        float smooth;
    };

    // Centre of band k in Hz: 31.25 * 2^k.
    static float centreOf(int band);

    GraphicEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo);
    ~GraphicEQ() override;

    // Registry factory.
    static zqDSP* create(zqDSP* parent, zqStreamInfo* streamInfo);
    static const zqParameterInfo* parameterTable();

    bool prepare(zqStreamInfo* info) override;
    void setParameter(std::int32_t index, float value) override;
    // Left bank from input 0 to output 0, right bank from input 1 to output 1.
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    const Bank& bank(int channel) const { return banks_[channel]; }
    bool idle() const { return idle_; }

private:
    void initBank(Bank& b) const;
    void snapWeights();
    static void run(Bank& b, const float* in, float* out, std::int32_t frames);

    Bank banks_[2] = {};
    bool idle_ = true;
};

} // namespace N4
} // namespace Zel
