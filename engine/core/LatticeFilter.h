#pragma once
// All-pole lattice filter driven by linear-prediction reflection coefficients, with the
// order-48 analysis that produces them and the engine's bounded Gaussian random value.

namespace Zel {
namespace N4 {

struct LatticeFilter {
    static constexpr int kBlockSize = 720;

    LatticeFilter() = default;
    ~LatticeFilter();
    LatticeFilter(const LatticeFilter&) = delete;
    LatticeFilter& operator=(const LatticeFilter&) = delete;

    // coefficients and gain stay owned by the caller. Reallocates the state only when
    // the order or the row count changed (call from prepare, not from the audio thread).
    void setup(const float* coefficients, int order, const float* gain, int rows);
    float processSample(float x);
    // In place on kBlockSize samples; the gain is read once.
    void processBlock(float* samples);

    int rows = 0;
    int order = 0;
    const float* gain = nullptr;
    const float* reflection = nullptr;
    float* state = nullptr;
    float* spareA = nullptr;
    float* spareB = nullptr;
    int currentRow = 0;
    int allocatedRows = 0; // rows the state array was sized for
};

constexpr int kLpcOrder = 48;

// Levinson-Durbin analysis of autocorrelation r[0..48] into k[0..47]; answers the
// square root of the prediction error, or 0 when the error vanishes.
float computeReflectionCoefficients(float* k, const float* r);

// |Gaussian| scaled by 0.6 and bounded to 0..1 (a uniform value where it would exceed 1).
float gaussianRandom();

} // namespace N4
} // namespace Zel
