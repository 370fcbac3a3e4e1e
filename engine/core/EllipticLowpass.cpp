/*
 * Turns a stop edge into the coefficients of five cascaded biquads and runs samples through them,
 * for one channel or for a pair held in vector lanes. The design maps a fixed analogue prototype
 * to the wanted frequency; the setters copy the result into the sections and leave the delay state
 * alone, so the edge can move while sound runs. The stereo filter can also spread the change over
 * many samples, and then takes a slower per-sample path until the glide has run out.
 */
#include "engine/core/EllipticLowpass.h"

#include <algorithm>
#include <cmath>

namespace Zel {
namespace N4 {

namespace {

// The analogue prototype with its pass-band edge at 1 rad/s: per section the squared
// zero frequency and the pole polynomial s^2 + a1 s + a0.
struct Prototype {
    double zero2, a1, a0;
};
const Prototype kPrototype[EllipticLowpass::kSections] = {
    {1.2636453258114862, 0.032049958553057924, 1.0186476432739286},
    {1.3893398934192749, 0.11673235960357084, 0.94763317302646743},
    {1.8104755237052328, 0.26564495741568622, 0.77608968908605007},
    {3.5101518947404398, 0.50297625172821193, 0.48498788733366081},
    {25.319633703939701, 0.73418387397085501, 0.19756164885568643},
};

} // namespace

double designEllipticLowpass(double fraction, EllipticSection (&sections)[5])
{
    // The negated comparison also catches NaN, which would otherwise pass through tan into the
    // coefficients.
    if (!(fraction >= 0.001))
        fraction = 0.001;
    // tan grows without bound towards 0.5, so the ceiling keeps c finite.
    fraction = std::min(fraction, 0.49);
    // Bilinear transform with the stop edge pre-warped; c is the pass-band edge.
    const double c = std::tan(M_PI * fraction) / EllipticLowpass::kTransition;
    for (int i = 0; i < EllipticLowpass::kSections; ++i) {
        const Prototype& p = kPrototype[i];
        // Putting s = (1 - q) / (c (1 + q)), with q one sample of delay, into the prototype gives
        // the numerator (1 + z) + 2(z - 1)q + (1 + z)q^2. Its outer terms are equal, which is why
        // b2 is not stored; norm brings the denominator's leading term to 1.
        const double z = p.zero2 * c * c;
        const double a1 = p.a1 * c;
        const double a0 = p.a0 * c * c;
        const double norm = 1.0 / (1.0 + a1 + a0);
        const double dc = p.a0 / p.zero2; // unity gain at 0 Hz
        EllipticSection& s = sections[i];
        s.b0 = (1.0 + z) * norm * dc;
        s.b1 = 2.0 * (z - 1.0) * norm * dc;
        s.a1 = 2.0 * (a0 - 1.0) * norm;
        s.a2 = (1.0 - a1 + a0) * norm;
    }
    return fraction;
}

void EllipticLowpass::setStopEdge(double fraction)
{
    // edge_ holds the fraction after clamping: a request for 0.6 is stored as 0.49, so asking for
    // 0.6 again repeats the design and gets the same coefficients.
    if (fraction == edge_)
        return;
    EllipticSection design[kSections];
    edge_ = designEllipticLowpass(fraction, design);
    for (int i = 0; i < kSections; ++i) {
        Section& s = sections_[i];
        s.b0 = design[i].b0;
        s.b1 = design[i].b1;
        s.a1 = design[i].a1;
        s.a2 = design[i].a2;
    }
}

void EllipticLowpass::reset()
{
    for (Section& s : sections_)
        s.s1 = s.s2 = 0.0;
}

// Runs the sections in series in transposed direct form II. s1 has to be updated before s2,
// because it takes in the s2 left by the previous sample.
float EllipticLowpass::process(float in)
{
    double x = in;
    for (Section& s : sections_) {
        const double y = s.b0 * x + s.s1;
        s.s1 = s.b1 * x - s.a1 * y + s.s2;
        s.s2 = s.b0 * x - s.a2 * y;
        x = y;
    }
    return static_cast<float>(x);
}

// Has no early return for an unchanged edge: during a glide edge_ already holds the destination
// while the coefficients are still on their way, so they are written and the glide is ended
// regardless.
void StereoEllipticLowpass::setStopEdge(double fraction)
{
    EllipticSection design[kSections];
    edge_ = designEllipticLowpass(fraction, design);
    glide_ = 0;
    for (int i = 0; i < kSections; ++i) {
        Section& s = sections_[i];
        s.b0 = TwoLanes{design[i].b0, design[i].b0};
        s.b1 = TwoLanes{design[i].b1, design[i].b1};
        s.a1 = TwoLanes{design[i].a1, design[i].a1};
        s.a2 = TwoLanes{design[i].a2, design[i].a2};
        s.db0 = s.db1 = s.da1 = s.da2 = TwoLanes{0.0, 0.0};
    }
}

void StereoEllipticLowpass::glideStopEdge(double fraction, int samples)
{
    // A negative edge_ means no edge was placed yet; the sections still pass the signal through,
    // so there is no earlier design to glide from.
    if (samples <= 0 || edge_ < 0.0) {
        setStopEdge(fraction);
        return;
    }
    EllipticSection design[kSections];
    edge_ = designEllipticLowpass(fraction, design);
    glide_ = samples;
    // Each step is the remaining distance over the length: b0 going from 0.2 to 0.5 in 100 samples
    // moves 0.003 a sample. Stable a1, a2 pairs form a triangle, so a straight line between two of
    // them stays stable.
    const double k = 1.0 / samples;
    for (int i = 0; i < kSections; ++i) {
        Section& s = sections_[i];
        s.db0 = (design[i].b0 - s.b0) * k;
        s.db1 = (design[i].b1 - s.b1) * k;
        s.da1 = (design[i].a1 - s.a1) * k;
        s.da2 = (design[i].a2 - s.a2) * k;
    }
}

void StereoEllipticLowpass::processFrames(float* frames, int count)
{
    if (glide_ > 0) {
        // The edge moves: coefficients step every sample (a short stretch at most).
        for (int i = 0; i < count; ++i)
            process(frames[2 * i], frames[2 * i + 1]);
        return;
    }
    Section& a = sections_[0];
    Section& b = sections_[1];
    Section& c = sections_[2];
    Section& d = sections_[3];
    Section& e = sections_[4];
    TwoLanes a1 = a.s1, a2 = a.s2, b1 = b.s1, b2 = b.s2, c1 = c.s1, c2 = c.s2, d1 = d.s1, d2 = d.s2, e1 = e.s1,
             e2 = e.s2;
    // The same recursion as in process, with the state passed by reference so that it lives in
    // locals until the loop ends and is written back below.
    auto step = [](const Section& s, TwoLanes x, TwoLanes& s1, TwoLanes& s2) {
        const TwoLanes bx = s.b0 * x;
        const TwoLanes y = bx + s1;
        s1 = s.b1 * x - s.a1 * y + s2;
        s2 = bx - s.a2 * y;
        return y;
    };
    for (int i = 0; i < count; ++i) {
        TwoLanes x = {frames[2 * i], frames[2 * i + 1]};
        x = step(a, x, a1, a2);
        x = step(b, x, b1, b2);
        x = step(c, x, c1, c2);
        x = step(d, x, d1, d2);
        x = step(e, x, e1, e2);
        frames[2 * i] = static_cast<float>(x[0]);
        frames[2 * i + 1] = static_cast<float>(x[1]);
    }
    a.s1 = a1;
    a.s2 = a2;
    b.s1 = b1;
    b.s2 = b2;
    c.s1 = c1;
    c.s2 = c2;
    d.s1 = d1;
    d.s2 = d2;
    e.s1 = e1;
    e.s2 = e2;
}

// Clears the signal memory only; the edge, the coefficients and a glide under way carry on.
void StereoEllipticLowpass::reset()
{
    for (Section& s : sections_)
        s.s1 = s.s2 = TwoLanes{0.0, 0.0};
}

} // namespace N4
} // namespace Zel
