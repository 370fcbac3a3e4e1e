#include "framework/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>

bool parseNumberText(const char* text, float& value, const char** end)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    if (*p == '+' && p[1] != '-')
        ++p;
    float v = 0.0f;
    const auto r = std::from_chars(p, p + std::strlen(p), v, std::chars_format::general);
    if (r.ec != std::errc() || std::isnan(v))
        return false;
    value = v;
    if (end)
        *end = r.ptr;
    return true;
}
