#pragma once
// The spectral modules' shared blocks: an in-place complex radix-2 FFT that can turn
// bin phases by a table before an inverse transform, and OverlapFFT, a short-time
// Fourier framework for one channel with three 2048-point frames staggered by a third
// of a frame. A spectrum of N points is 2N floats, real and imaginary interleaved
// (bin k at float index 2k).
#include <cstdint>
#include <vector>

namespace Zel {
namespace N4 {

// Transforms data (2N floats, N a power of two) in place, unscaled in both directions:
// forward X[k] = sum x[n] e^(-2 pi i k n / N), inverse with e^(+...). Before an inverse
// transform with a phase table (N entries) and an amount above 0, every bin above the
// float index phaseStart turns its phase by amount x its table entry (its mirror bin by
// the opposite, so a real signal stays real); magnitudes are kept.
void fftInPlace(float* data, int n, bool inverse, const float* phaseTable = nullptr, float phaseAmount = 0.0f,
                int phaseStart = 0);

class OverlapFFT {
public:
    static constexpr int kSize = 2048;
    static constexpr int kFrames = 3;

    OverlapFFT() = default;
    virtual ~OverlapFFT() = default;
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    // Sizes (first call) and clears the frames: positions 0, N/3, 2N/3. Not on the audio
    // thread the first time.
    void prepare();
    // Reads frames samples of inputs[0], writes the resynthesised mono result to both
    // outputs[0] and outputs[1]. The output is the input delayed by N samples and scaled
    // by about 2.25 when the spectrum is left as it is.
    void process(float** inputs, float** outputs, int frames);

    // Set by the owner: phase turning on the way back.
    float phaseAmount = 0.0f;
    int phaseStart = 0;
    const float* phaseTable = nullptr; // N entries, owned by the owner

    int size() const { return size_; }

protected:
    // Called for every completed frame between the forward and the inverse transform.
    virtual void processSpectrum(float* spectrum, int n) = 0;

private:
    int size_ = 0;
    int frameCount_ = 0;
    std::vector<float> window_;
    std::vector<float> frames_[kFrames];
    int positions_[kFrames] = {};
};

} // namespace N4
} // namespace Zel
