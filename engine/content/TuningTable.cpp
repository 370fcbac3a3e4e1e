#include "engine/content/TuningTable.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Zel {
namespace N4 {

namespace {

constexpr float kSemitonesPerLn = 17.31234f; // 12 / ln 2

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scanning helpers that read numbers the way the C library's "%d" and "%f" conversions
// do in the "C" locale: leading white space skipped, an optional sign, and as many
// characters as form a number. Each advances p past what it read.
struct Scanner {
    const char* p;
    const char* end;

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }
    bool literal(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool readInt(int& out)
    {
        skipSpace();
        const char* q = p;
        if (q < end && *q == '+')
            ++q;
        long long v = 0;
        auto r = std::from_chars(q, end, v);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large for the type: the digits are consumed, the value saturates.
            const char* d = q + (q < end && *q == '-' ? 1 : 0);
            while (d < end && *d >= '0' && *d <= '9')
                ++d;
            out = (q < end && *q == '-') ? INT32_MIN : INT32_MAX;
            p = d;
            return true;
        }
        if (r.ec != std::errc())
            return false;
        out = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
        p = r.ptr;
        return true;
    }
    bool readFloat(float& out)
    {
        skipSpace();
        const char* q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) {
            negative = *q == '-';
            ++q;
        }
        if (q < end && (*q == '+' || *q == '-'))
            return false;
        float v = 0.0f;
        auto r = std::from_chars(q, end, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            v = HUGE_VALF;
        } else if (r.ec != std::errc()) {
            return false;
        }
        out = negative ? -v : v;
        p = r.ptr;
        return true;
    }
};

bool startsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

void copyDescription(TuningTable& table, std::string_view text, std::size_t limit)
{
    const std::size_t n = std::min(text.size(), limit);
    std::memset(table.description, 0, sizeof(table.description));
    std::memcpy(table.description, text.data(), n);
}

// Calls f for each line that a line feed ends (the last line without one is not read),
// without the line feed; a carriage return before it stays part of the line. Empty
// lines are skipped. f answers false to stop.
template <class F> void forEachLine(const char* text, std::size_t size, F f)
{
    if (!text)
        return;
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != '\n')
            continue;
        std::string_view line(text + start, i - start);
        start = i + 1;
        // A NUL inside the line ends it, as it would a C string.
        const std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos)
            line = line.substr(0, nul);
        if (line.empty())
            continue;
        if (!f(line))
            return;
    }
}

} // namespace

void readScalaTuning(const char* text, std::size_t size, TuningTable& table)
{
    table = TuningTable();
    int stage = 0; // 0 description, 1 count, 2 degrees
    int degree = 0;
    forEachLine(text, size, [&](std::string_view line) {
        if (line[0] == '!')
            return true;
        if (stage == 0) {
            copyDescription(table, line, TuningTable::kDescriptionBytes - 1);
            stage = 1;
            return true;
        }
        if (stage == 1) {
            Scanner s{line.data(), line.data() + line.size()};
            int count = 0;
            if (s.readInt(count))
                table.count = count;
            stage = 2;
            return table.count > 0;
        }
        ++degree;
        if (degree < TuningTable::kOffsets) {
            Scanner s{line.data(), line.data() + line.size()};
            float a = 0.0f;
            float b = 0.0f;
            float value = 0.0f;
            s.skipSpace();
            const char* number = s.p;
            if (s.readFloat(a)) {
                const float i = static_cast<float>(degree);
                // A value with a period is in cents; one without is a ratio, a lone
                // whole number n meaning n/1.
                const bool cents = std::find(number, s.p, '.') != s.p;
                if (s.literal('/') && s.readFloat(b))
                    value = std::log(a / b) * kSemitonesPerLn - i; // a ratio
                else if (cents)
                    value = a * 0.01f - i;
                else
                    value = std::log(a) * kSemitonesPerLn - i;     // n/1
            }
            // A ratio with a zero or negative part has no pitch: the degree stays 0.
            table.offset[degree] = std::isfinite(value) ? value : 0.0f;
        }
        return degree < table.count;
    });
}

void readAnaMarkTuning(const char* text, std::size_t size, TuningTable& table)
{
    table = TuningTable();
    table.count = 128;
    float baseShift = 0.0f;
    int highest = 0;
    int descriptions = 0;
    bool breakSeen = false;
    forEachLine(text, size, [&](std::string_view line) {
        if (line[0] == ';') {
            if (line.size() < 4) {
                if (descriptions < 2)
                    breakSeen = true;
            } else if (descriptions == 0 || (descriptions == 1 && breakSeen)) {
                copyDescription(table, line.substr(1), 126);
                ++descriptions;
                breakSeen = false;
            }
            return true;
        }
        Scanner s{line.data(), line.data() + line.size()};
        if (startsWith(line, "basefreq")) {
            s.p += 8;
            float f = 0.0f;
            // A frequency of 0 or less names no pitch and is skipped.
            if (s.literal('=') && s.readFloat(f) && f > 0.0f && std::isfinite(f))
                baseShift = std::log(f * 0.122312196f) * kSemitonesPerLn;
            return true;
        }
        if (startsWith(line, "note")) {
            s.p += 4;
            s.skipSpace();
            int n = 0;
            float cents = 0.0f;
            if (s.readInt(n) && s.literal('=') && s.readFloat(cents)) {
                const float e = cents * 0.01f - static_cast<float>(n);
                if (n >= 0 && n < 128 && e > -100.0f && e < 100.0f) {
                    table.offset[n] = e + baseShift;
                    if (n > highest)
                        highest = n;
                }
            }
        }
        return true;
    });
    table.count = highest;
    if (highest > 0 && highest < 127)
        for (int k = highest; k < TuningTable::kOffsets; ++k)
            table.offset[k] = table.offset[k - highest];
}

} // namespace N4
} // namespace Zel
