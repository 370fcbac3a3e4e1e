#pragma once
// The resonant two-pole low-pass of the bass synthesizers, with a third smoothing
// stage. Per frame, with x the input, p the previous input, A the resonance and F the
// frequency coefficient:
//   s1 = ((x + p - s1) A + (x + p) - s2) F + s1
//   s2 = s1 F + s2
//   s3 += (s2 - s3) (F >= 0.5 ? 1 : 2F)
// The first line is evaluated as s1 (1 - A F) + (1 + A) F (x + p) - F s2, which is the
// same sum with a shorter dependency chain from one frame to the next.
namespace Zel {
namespace N4 {

struct BassFilter {
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;

    void reset() { s1 = s2 = s3 = 0.0f; }
    // Answers s3.
    float step(float xp, float a, float f) { return step(xp, a, f, thirdStage(f)); }
    // The same with the third stage's coefficient worked out beforehand (thirdStage(f)),
    // for loops that find it away from the filter's own chain.
    float step(float xp, float a, float f, float third)
    {
        const float feed = (1.0f + a) * f * xp;
        s1 = s1 * (1.0f - a * f) + (feed - f * s2);
        s2 = s1 * f + s2;
        s3 += (s2 - s3) * third;
        return s3;
    }
    static float thirdStage(float f) { return f >= 0.5f ? 1.0f : 2.0f * f; }
};

} // namespace N4
} // namespace Zel
