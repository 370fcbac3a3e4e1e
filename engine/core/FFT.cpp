/*
 * Provides an in-place radix-2 transform and the windowed overlap framework built on it. Every
 * input sample goes into three staggered frames, while the same slots give up the result of the
 * previous pass. A frame that fills is transformed, handed to processSpectrum, turned in phase if
 * asked, and transformed back within that same sample. prepare has to run first, since process
 * writes nothing until the buffers have their size.
 */
#include "engine/core/FFT.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zel {
namespace N4 {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr double kPiDouble = 3.14159265358979323846;

// The four-quadrant angle of (re, im).
float angleOf(float re, float im)
{
    // The division gives an angle only within a quarter turn either side of 0, so the left half
    // plane is shifted by pi towards the sign of im. With re at 0 the division is avoided, and the
    // point (0, 0) gets angle 0.
    if (re > 0.0f)
        return std::atan(im / re);
    if (re < 0.0f)
        return std::atan(im / re) + (im >= 0.0f ? kPi : -kPi);
    return im > 0.0f ? kPi * 0.5f : (im < 0.0f ? -kPi * 0.5f : 0.0f);
}

// Goes through magnitude and angle so that the magnitude is kept. The wrap by a full turn does not
// alter the result; it only keeps the argument of cos and sin small.
void turn(float* bin, float by)
{
    const float re = bin[0];
    const float im = bin[1];
    const float magnitude = std::sqrt(re * re + im * im);
    float a = angleOf(re, im) + by;
    if (a > kPi)
        a -= 2.0f * kPi;
    if (a < -kPi)
        a += 2.0f * kPi;
    bin[0] = magnitude * std::cos(a);
    bin[1] = magnitude * std::sin(a);
}

} // namespace

void fftInPlace(float* data, int n, bool inverse, const float* phaseTable, float phaseAmount, int phaseStart)
{
    if (!data || n <= 0)
        return;
    if (inverse && phaseTable && phaseAmount > 0.0f) {
        // Bins of the lower half above the start take their own table entry; their
        // mirrors turn the other way.
        const int first = phaseStart / 2 + 1 > 1 ? phaseStart / 2 + 1 : 1;
        // phaseStart counts floats, so 10 makes bin 6 the first one turned. Bins 0 and n/2 are
        // left out because they are their own mirrors: turning them would make a real signal
        // complex.
        for (int k = first; k < n / 2; ++k) {
            const float by = phaseAmount * phaseTable[k];
            turn(data + 2 * k, by);
            turn(data + 2 * (n - k), -by);
        }
    }
    // Bit reversal, in complex points.
    for (int i = 0, j = 0; i < n; ++i) {
        // j is i with its bits reversed (0, 4, 2, 6, 1, 5, 3, 7 for n = 8). Swapping only when j >
        // i exchanges each pair once; a second swap would undo the first.
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        int m = n / 2;
        // Adds one to j from the top bit down. After the last index all bits are cleared and m
        // reaches 0, where the test m >= 1 is what ends the loop.
        while (m >= 1 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    // Radix-2 butterflies, decimation in time.
    for (int span = 1; span < n; span *= 2) {
        const double theta = (inverse ? kPiDouble : -kPiDouble) / span;
        const double wc = std::cos(theta);
        const double ws = std::sin(theta);
        double tr = 1.0;
        double ti = 0.0;
        // Each factor is derived from the one before by a rotation, in double to hold down the
        // rounding that builds up, and serves all blocks of this span before the next is computed.
        for (int pos = 0; pos < span; ++pos) {
            for (int i = pos; i < n; i += 2 * span) {
                const int j = i + span;
                const double xr = data[2 * j];
                const double xi = data[2 * j + 1];
                const double ur = tr * xr - ti * xi;
                const double ui = tr * xi + ti * xr;
                const double ar = data[2 * i];
                const double ai = data[2 * i + 1];
                data[2 * j] = static_cast<float>(ar - ur);
                data[2 * j + 1] = static_cast<float>(ai - ui);
                data[2 * i] = static_cast<float>(ar + ur);
                data[2 * i + 1] = static_cast<float>(ai + ui);
            }
            const double next = tr * wc - ti * ws;
            ti = tr * ws + ti * wc;
            tr = next;
        }
    }
}

void OverlapFFT::prepare()
{
    if (size_ != kSize) {
        size_ = kSize;
        window_.assign(static_cast<std::size_t>(kSize), 0.0f);
        // The window is applied on the way in and again on the way out. Three staggered squares of
        // 1 - cos add up to about 4.5, the squared scale is 0.5 / N, and the unscaled transform
        // pair contributes N, hence the gain of 2.25.
        const double scale = static_cast<double>(0.7071f) / std::sqrt(static_cast<double>(kSize));
        for (int i = 0; i < kSize; ++i)
            window_[static_cast<std::size_t>(i)] =
                static_cast<float>(scale * (1.0 - std::cos(2.0 * kPiDouble * i / kSize)));
        for (auto& f : frames_)
            f.assign(static_cast<std::size_t>(2 * kSize), 0.0f);
    }
    frameCount_ = kFrames;
    for (int f = 0; f < kFrames; ++f) {
        std::fill(frames_[f].begin(), frames_[f].end(), 0.0f);
        positions_[f] = f * kSize / kFrames;
    }
}

void OverlapFFT::process(float** inputs, float** outputs, int frames)
{
    if (frames <= 0 || size_ != kSize || !inputs || !inputs[0] || !outputs || !outputs[0] || !outputs[1])
        return;
    const float* in = inputs[0];
    const float* w = window_.data();
    for (int s = 0; s < frames; ++s) {
        const float x = in[s];
        float sum = 0.0f;
        for (int f = 0; f < frameCount_; ++f) {
            float* buffer = frames_[f].data();
            int& p = positions_[f];
            // Reading comes first: the slot still holds the resynthesised sample of the last pass,
            // which the next line replaces with new input.
            sum += w[p] * buffer[2 * p];
            buffer[2 * p] = w[p] * x;
            // Clears what the inverse transform left in the imaginary part, so the next forward
            // transform sees a real signal.
            buffer[2 * p + 1] = 0.0f;
            if (++p == size_) {
                fftInPlace(buffer, size_, false);
                processSpectrum(buffer, size_);
                fftInPlace(buffer, size_, true, phaseTable, phaseAmount, phaseStart);
                p = 0;
            }
        }
        outputs[0][s] = sum;
        outputs[1][s] = sum;
    }
}

} // namespace N4
} // namespace Zel
