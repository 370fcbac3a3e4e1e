#pragma once
// EllipticLowpass: a tenth-order elliptic low-pass (five biquad sections, 0.1 dB
// ripple, at least 72 dB of stop band) for one channel, whose stop band can be moved
// once a block. Everything from the stop edge up is held at least 72 dB down; the pass
// band ends at the stop edge / 1.118. Used ahead of resampling reads, where content
// that a faster read would carry past Nyquist has to go first.
namespace Zel {
namespace N4 {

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

} // namespace N4
} // namespace Zel
