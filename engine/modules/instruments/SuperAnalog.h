#pragma once
// SuperAnalog: a polyphonic synthesizer on the synth base whose voice is a stack of seven
// oscillators (a master at twice the note frequency and six detuned side oscillators)
// whose edges go into a 32-sample ring of band-limited impulses; a leaky integrator with
// a downward slope turns them into a sawtooth ("Shape" 0) or a square ("Shape" 1) at the
// note frequency with a sub-octave part ("Sub"), then the four-pole ladder low-pass.
//
// Registered as "SuperAnalog", kind 2 (instrument). Rows: "Detune", "Shape", "Sub", the
// synth base's 192 rows, then a hidden placeholder row 195. The matrix destination list
// ends in "Detune", which modulates the voice's detune slot.
#include <cstdint>

#include "engine/core/LadderFilter.h"
#include "engine/modules/instruments/OscillatorSynth.h"

namespace Zel {
namespace N4 {

struct SuperAnalogVoice : DetuneVoice {
    float ring[32];
    std::int32_t ringIndex;
    float y;          // integrator, the oscillator output
    float frequency;  // master cycles per sample (twice the note)
    float spread;     // c
    float sawLevel;   // w
    float subLevel;   // S
    float slope;      // K
    float master;     // a
    std::int32_t nextIndex;
    float nextTime;
    float sideTime[6];
    float squareSign[7];
    float subSign[7];
    LadderFilter filter;
};

class SuperAnalog : public OscillatorSynth {
public:
    static constexpr int kTablePoints = 32 * 64 + 1; // the impulse at 64 points per sample
    static const float kSideRatios[6];

    SuperAnalog(zqDSP* parent, zqStreamInfo* info);
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info);

    void startNote(const N4Event& event, bool glide) override;
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override;

    // The band-limited unit impulse, 0..32 samples (linear between table points).
    static float impulse(float t);
    static const float* impulseTable();

private:
    static constexpr int kPass = 32; // samples per pass at most (the control ticks split it further)
    // A voice alone, from its start delay on.
    bool renderVoice(SuperAnalogVoice* v, float* left, float* right, std::int32_t frames);
    // Up to four voices from sample first: each voice's oscillator over a pass, the
    // filters of all side by side in vector lanes, then each voice's output in turn. The
    // sum is the one of rendering the voices one after another; alive[j] is false for a
    // voice that has ended.
    void renderGroup(SuperAnalogVoice* const* v, int count, float* left, float* right, std::int32_t first,
                     std::int32_t frames, bool* alive);
    // n samples of the voice's oscillator, each filter input to in[4 k].
    static void oscillate(SuperAnalogVoice* v, const float* table, float* in, std::int32_t n);
    void controlTick(SuperAnalogVoice* v);
};

} // namespace N4
} // namespace Zel
