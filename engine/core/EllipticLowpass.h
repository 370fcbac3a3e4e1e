#pragma once
// EllipticLowpass: a tenth-order elliptic low-pass (five biquad sections, 0.1 dB
// ripple, at least 72 dB of stop band) for one channel, whose stop band can be moved
// once a block. Everything from the stop edge up is held at least 72 dB down; the pass
// band ends at the stop edge / 1.118. Used ahead of resampling reads, where content
// that a faster read would carry past Nyquist has to go first. StereoEllipticLowpass is
// the same filter for a pair of channels side by side, whose edge glides sample by
// sample (its pass band's phase then moves smoothly instead of in block-sized steps).
namespace Zel {
namespace N4 {

// One section's coefficients of the design (b2 = b0).
struct EllipticSection {
    double b0 = 1.0, b1 = 0.0, a1 = 0.0, a2 = 0.0;
};
// The five sections for a stop edge at a fraction of the sample rate (kept within
// 0.001..0.49); answers the fraction used.
double designEllipticLowpass(double fraction, EllipticSection (&sections)[5]);

class EllipticLowpass {
public:
    static constexpr int kSections = 5;
    // Ratio of the stop edge to the pass-band edge.
    static constexpr double kTransition = 1.1183;

    // Places the stop edge at a fraction of the sample rate (kept within 0.001..0.49);
    // the state is kept, so a gliding edge does not click.
    void setStopEdge(double fraction);
    double stopEdge() const { return edge_; }
    void reset();
    float process(float x);

private:
    struct Section {
        double b0 = 1.0, b1 = 0.0, a1 = 0.0, a2 = 0.0; // b2 = b0
        double s1 = 0.0, s2 = 0.0;
    };
    Section sections_[kSections];
    double edge_ = -1.0;
};

// Two doubles side by side in one vector register (left, right).
typedef double TwoLanes __attribute__((vector_size(16)));

class StereoEllipticLowpass {
public:
    static constexpr int kSections = EllipticLowpass::kSections;

    // Places the stop edge at once (the state is kept).
    void setStopEdge(double fraction);
    // Moves the stop edge there over `samples` samples, the coefficients stepping
    // evenly every sample; a glide under way is taken from where it is.
    void glideStopEdge(double fraction, int samples);
    double stopEdge() const { return edge_; }
    void reset();
    // Filters `count` interleaved frames (left, right) in place: the way to run it, each
    // section's state kept in registers through the stretch.
    void processFrames(float* frames, int count);
    void process(float& left, float& right)
    {
        TwoLanes x = {left, right};
        if (glide_ > 0) {
            --glide_;
            for (Section& s : sections_) {
                s.b0 += s.db0;
                s.b1 += s.db1;
                s.a1 += s.da1;
                s.a2 += s.da2;
            }
        }
        for (Section& s : sections_) {
            const TwoLanes bx = s.b0 * x;
            const TwoLanes y = bx + s.s1;
            s.s1 = s.b1 * x - s.a1 * y + s.s2;
            s.s2 = bx - s.a2 * y;
            x = y;
        }
        left = static_cast<float>(x[0]);
        right = static_cast<float>(x[1]);
    }

private:
    // Coefficients stand in both lanes, so each multiplies a pair at once.
    struct Section {
        TwoLanes b0 = {1.0, 1.0}, b1 = {0.0, 0.0}, a1 = {0.0, 0.0}, a2 = {0.0, 0.0};
        TwoLanes db0 = {0.0, 0.0}, db1 = {0.0, 0.0}, da1 = {0.0, 0.0}, da2 = {0.0, 0.0};
        TwoLanes s1 = {0.0, 0.0}, s2 = {0.0, 0.0};
    };
    Section sections_[kSections];
    double edge_ = -1.0;
    int glide_ = 0;
};

} // namespace N4
} // namespace Zel
