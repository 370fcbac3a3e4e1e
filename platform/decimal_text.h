#pragma once
// Whole decimal numbers in byte texts that need not end in a zero: the reader stops at
// the text's end and never looks at the locale.

namespace plat {

// Reads one decimal integer (optional sign) after spaces and tabs from p, up to end.
// Digits stop adding to the value once it reaches cap (the rest are still read), so a
// long run of digits cannot overflow. False, with p only past the spaces, when no digit
// follows; otherwise p ends after the number.
inline bool readDecimal(const char*& p, const char* end, long long& value, long long cap)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+'))
        negative = *q++ == '-';
    if (q >= end || *q < '0' || *q > '9')
        return false;
    long long v = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        if (v < cap)
            v = v * 10 + (*q - '0');
        ++q;
    }
    value = negative ? -v : v;
    p = q;
    return true;
}

} // namespace plat
