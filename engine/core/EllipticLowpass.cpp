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

void EllipticLowpass::setStopEdge(double fraction)
{
    if (!(fraction >= 0.001))
        fraction = 0.001;
    fraction = std::min(fraction, 0.49);
    if (fraction == edge_)
        return;
    edge_ = fraction;
    // Bilinear transform with the stop edge pre-warped; c is the pass-band edge.
    const double c = std::tan(M_PI * fraction) / kTransition;
    for (int i = 0; i < kSections; ++i) {
        const Prototype& p = kPrototype[i];
        const double z = p.zero2 * c * c;
        const double a1 = p.a1 * c;
        const double a0 = p.a0 * c * c;
        const double norm = 1.0 / (1.0 + a1 + a0);
        const double dc = p.a0 / p.zero2; // unity gain at 0 Hz
        Section& s = sections_[i];
        s.b0 = (1.0 + z) * norm * dc;
        s.b1 = 2.0 * (z - 1.0) * norm * dc;
        s.a1 = 2.0 * (a0 - 1.0) * norm;
        s.a2 = (1.0 - a1 + a0) * norm;
    }
}

void EllipticLowpass::reset()
{
    for (Section& s : sections_)
        s.s1 = s.s2 = 0.0;
}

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

} // namespace N4
} // namespace Zel
