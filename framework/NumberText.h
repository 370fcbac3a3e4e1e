#pragma once
// Reading number texts the same in every process locale ("0.5", never "0,5"); printing
// goes through plat::ClassicNumbers (platform/classic_numbers.h).
//
//   float v; if (parseNumberText("0.5 ms", v)) ...
#include <cstddef>

// Reads a decimal number after optional white space and an optional '+' sign, with '.'
// as the decimal mark. On success stores the value (never NaN) and, when end is given,
// the position after the number.
bool parseNumberText(const char* text, float& value, const char** end = nullptr);
