#pragma once
// PeriodCorrelator: normalised, Hann-windowed autocorrelation that finds one pitch
// period in a stretch of signal. The pitch analysis of samples uses two of them (a long
// and a short window); a pitch tracker can use one.
//
//   PeriodCorrelator c;
//   c.setup(270, 240);                        // window N, maximum lag
//   float clarity = 0;
//   float period = c.analyze(signal, 240, &clarity);   // reads signal[0 .. N + L - 2]
#include <vector>

namespace Zel {
namespace N4 {

class PeriodCorrelator {
public:
    // (Re)allocates the work, window and correlation arrays (off the audio thread).
    void setup(int windowLength, int maximumLag);
    // The period in samples of the signal (lagCount when no peak was taken); the clarity
    // (best normalised height, 0 when none) goes to clarity when given.
    float analyze(const float* signal, int lagCount, float* clarity);

    int windowLength() const { return n_; }

private:
    int n_ = 0;
    std::vector<float> work_;
    std::vector<float> window_;
    std::vector<float> correlation_;
};

} // namespace N4
} // namespace Zel
