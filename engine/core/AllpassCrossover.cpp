#include "engine/core/AllpassCrossover.h"

#include <cmath>

namespace Zel {
namespace N4 {
namespace {
constexpr double kPrototypeA = 0.1489;
constexpr double kPrototypeB = 0.6017;
constexpr double kHalfPi = 1.57079632679489661923;

void sectionCoefficients(double a, double b, double& a1, double& a2)
{
    const double c = 1.0 / (1.0 + a * b * b);
    a1 = 2.0 * (1.0 + a) * b * c;
    a2 = -(b * b + a) * c;
}
} // namespace

void AllpassCrossover::init()
{
    x1 = x2 = y1a = y2a = y1b = y2b = z1 = 0.0;
    denormalOffset = -1e-10;
    setFrequency(0.5);
}

void AllpassCrossover::setFrequency(double x)
{
    if (!(x >= 0.0004)) // NaN lands here too
        x = 0.00039999999;
    if (x > 0.999)
        x = 0.999;
    const double t = x * kHalfPi;
    b = (std::cos(t) - std::sin(t)) / (std::cos(t) + std::sin(t));
    sectionCoefficients(kPrototypeA, b, a1A, a2A);
    sectionCoefficients(kPrototypeB, b, a1B, a2B);
}

float AllpassCrossover::processLowpass(float xin)
{
    double a, o;
    processBranches(xin, a, o);
    return static_cast<float>(a + o);
}

void AllpassCrossover::processBranches(double xin, double& a, double& o)
{
    const double u = 0.5 * xin + denormalOffset;
    const double yA = a1A * (y1a - x1) + x2 + a2A * (y2a - u);
    const double yB = a1B * (y1b - x1) + x2 + a2B * (y2b - u);
    const double zB = b * (z1 - yB) + y1b;
    x2 = x1;
    x1 = u;
    y2a = y1a;
    y1a = yA;
    y2b = y1b;
    y1b = yB;
    z1 = zB;
    a = yA;
    o = zB;
}

double AllpassCrossoverPhase::process(const AllpassCrossover& c, double x)
{
    const double y = c.a1A * (y1 - x1) + x2 + c.a2A * (y2 - x);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

} // namespace N4
} // namespace Zel
