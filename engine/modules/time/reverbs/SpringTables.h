#pragma once
// The spring reverb's impulse response at the reduced rate, in two tables: 244
// coefficients for a reduced rate of 46000 Hz or below (14.7 kHz from 44.1 kHz), 266
// above it (16 kHz from 48 kHz). Both span about 16.6 ms: a short dip, a main lobe
// reaching about -0.95, then a ringing decay.

namespace Zel {
namespace N4 {

constexpr int kSpringShortTable = 244;
constexpr int kSpringLongTable = 266;

const float* springShortTable();
const float* springLongTable();

} // namespace N4
} // namespace Zel
