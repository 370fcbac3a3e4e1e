#pragma once
// One biquad section for up to five channels whose coefficients glide to each new
// design instead of jumping. The state runs in double precision, transposed direct
// form. Coefficients follow y = b0 x + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]
// (a1 and a2 are stored negated against the usual denominator).
//
// design() runs wherever the owner applies its parameters; process() runs on the
// audio thread and takes a new design up at a block end, when it sees a design
// counter it has not acknowledged yet.

#include <atomic>

namespace Zel {
namespace N4 {

struct SmoothBiquad {
    static constexpr int kChannels = 5;
    enum Coefficient { B0, B1, B2, A1, A2, kCoefficients };
    enum Type {
        OnePoleLowpass = 0,
        OnePoleHighpass = 1,
        TwoPoleLowpass = 2,
        TwoPoleHighpass = 3,
        Peak = 4,
        LowShelf = 5,
        HighShelf = 6,
        PassThrough = 7,
    };

    // Clears state and glide, stores max(sampleRate, 32000) and designs an off
    // pass-through at once; later designs glide in.
    void init(float sampleRate);
    // fraction: frequency as a fraction of the Nyquist frequency; width: bandwidth
    // (1/Q for the two-pole types); gainDb: peak and shelf gain; type: see Type.
    void design(float fraction, float width, float gainDb, int type, bool enable);
    // Filters two channels in place.
    void process(float* left, float* right, int frames);
    // Filters five channels in place.
    void processSurround(float* const* buffers, int frames);
    // Writes last + 1 magnitudes of the latest design at the given fractions of the
    // Nyquist frequency. Answers true.
    bool magnitudeResponse(const float* fractions, float* out, int last) const;

    // No glide running and no design waiting for one.
    bool idle() const { return !gliding && designCount.load(std::memory_order_acquire) == processedCount; }

    // Computes the coefficients of one design in double precision; answers whether the
    // section is on (false gives the pass-through form that keeps the poles).
    static bool coefficients(double fraction, double width, double gainDb, int type, bool enable,
                             double out[kCoefficients]);

    double state[kChannels][2] = {};
    float current[kCoefficients] = {1, 0, 0, 0, 0};
    float start[kCoefficients] = {1, 0, 0, 0, 0};
    float delta[kCoefficients] = {};
    float target[kCoefficients] = {1, 0, 0, 0, 0};
    bool active = false;
    bool nextActive = false;
    bool targetActive = false;
    bool gliding = false;
    // Counted up by each design (after its targets are written) on the thread that sets
    // parameters; the audio thread compares it with processedCount at a block's end.
    std::atomic<int> designCount{0};
    int processedCount = 0;
    bool hold = false;
    bool designedOnce = false;
    float ramp = 0.0f;
    float rampRate = 89.37601f / 44100.0f;
    float rampTarget = -0.2f;
    float sampleRate = 44100.0f;
    float fraction = 0.5f;
    float width = 1.0f;
    float gainDb = 0.0f;
    int type = PassThrough;
    // When set by the owner, a glide sets off without a corner: the ramp follows a first
    // stage that falls toward the ramp target, each at twice the ramp rate (a glide starting
    // at its full speed is heard as a tick on a loud signal through a moving gain).
    bool smoothStart = false;
    float rampLead = 0.0f; // the first stage

private:
    template <int N> void run(float* const* buffers, int frames);
    template <int N> [[gnu::noinline]] void glide(float* const* buffers, int frames);
    template <int N> void loadState(float* const* buffers, double* s1, double* s2, float** x) const;
    template <int N> void storeState(const double* s1, const double* s2);
};

} // namespace N4
} // namespace Zel
