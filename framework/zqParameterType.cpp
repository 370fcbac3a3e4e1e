#include "framework/zqParameterType.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/classic_numbers.h"
#include "framework/NumberText.h"

namespace {

constexpr std::size_t kBuf = kParameterTextSize;

void copyText(char* buffer, const char* text)
{
    if (!buffer)
        return;
    std::snprintf(buffer, kBuf, "%s", text ? text : "");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void printFloat(char* buffer, const char* format, float v)
{
    const plat::ClassicNumbers numbers;
    std::snprintf(buffer, kBuf, format ? format : "%g", static_cast<double>(v));
}

void printInt(char* buffer, const char* format, int v)
{
    std::snprintf(buffer, kBuf, format ? format : "%d", v);
}
#pragma GCC diagnostic pop

// Decimal number with "." as the mark in every locale; false when nothing (or NaN) parsed.
bool scanFloat(const char* text, float& out)
{
    float v = 0.0f;
    if (!parseNumberText(text, v))
        return false;
    out = v;
    return true;
}

// "%d" scan (leading white space, optional sign, decimal digits); a number beyond the
// int range reads as the nearest int instead of wrapping.
bool scanInt(const char* text, int& out)
{
    if (!text)
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    out = static_cast<int>(std::min<long long>(std::max<long long>(v, INT_MIN), INT_MAX));
    return true;
}

// Rescales a positive magnitude to 1..999.5 and prints three significant digits.
void printScaled(char* buffer, float a)
{
    const char* format = a >= 99.95f ? "%.0f" : (a >= 9.995f ? "%.1f" : "%.2f");
    const plat::ClassicNumbers numbers;
    std::snprintf(buffer, kBuf, format, static_cast<double>(a));
}

std::atomic<int> g_noteOctave{3};

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

// ---------------------------------------------------------------- zqParameterType

zqParameterType::zqParameterType(const char* fmt, const char* u, std::int32_t off, std::int32_t st, std::int32_t fl)
    : format(fmt), unit(u), offset(off), steps(st), flags(fl)
{
}

zqParameterType::~zqParameterType() = default;

float zqParameterType::sanitize(float x)
{
    if (std::isnan(x))
        return 0.0f;
    return std::min(std::max(x, 0.0f), 1.0f);
}

float zqParameterType::stepToNormalised(int v, int off, int st)
{
    if (v < off)
        return 0.0f;
    if (st <= 0)
        return 0.0f;
    v = std::min(v, off + st);
    if (v == off)
        return 0.0f;
    if (v == off + st)
        return 1.0f;
    return static_cast<float>(static_cast<double>(v - off) / static_cast<double>(st));
}

void zqParameterType::stripSignOfZero(char* text)
{
    if (!text || (text[0] != '+' && text[0] != '-') || text[1] != '0')
        return;
    for (const char* p = text + 1; *p; ++p)
        if (*p >= '1' && *p <= '9')
            return;
    std::memmove(text, text + 1, std::strlen(text + 1) + 1);
}

void zqParameterType::unitText(char* buffer, float) const
{
    copyText(buffer, unit);
}

void zqParameterType::toStringWithUnit(char* buffer, float x) const
{
    if (!buffer)
        return;
    toString(buffer, x);
    char unitBuffer[kBuf];
    unitText(unitBuffer, x);
    if (!unitBuffer[0])
        return;
    std::size_t len = std::strlen(buffer);
    if (len + 1 < kBuf) {
        buffer[len++] = ' ';
        const std::size_t n = std::min(std::strlen(unitBuffer), kBuf - 1 - len);
        std::memcpy(buffer + len, unitBuffer, n);
        buffer[len + n] = 0;
    }
}

// In float, as the saved step has always been taken: the sum steps * x + 0.5 of the float
// just below a step's edge may round up to the edge (0.49999997 of an On/Off row is On),
// so modules read switches with isOn, not with "x >= 0.5".
int zqParameterType::stepOf(float x, int steps)
{
    x = sanitize(x);
    const int s = static_cast<int>(std::trunc(static_cast<float>(steps) * x + 0.5f));
    return std::min(s, steps);
}

int zqParameterType::toStep(float x) const
{
    return stepOf(x, static_cast<int>(steps)) + offset;
}

float zqParameterType::fromStep(int v) const
{
    if (v <= offset)
        return 0.0f;
    if (v >= offset + steps)
        return 1.0f;
    return static_cast<float>(v - offset) / static_cast<float>(steps);
}

float zqParameterType::fromString(const char*, float current) const
{
    return current;
}

float zqParameterType::toPlain(float x) const
{
    return static_cast<float>(toStep(x));
}

float zqParameterType::nudge(float x, int delta, int mode) const
{
    const float r = sanitize(x) + static_cast<float>(delta) * (mode == 2 ? 0.05f : 0.005f);
    return std::min(std::max(r, 0.0f), 1.0f);
}

int zqParameterType::getSteps() const
{
    return steps;
}

const char* const* zqParameterType::getItems(int* count) const
{
    if (count)
        *count = 0;
    return nullptr;
}

int zqParameterType::getFlags() const
{
    return flags;
}

void zqParameterType::setFlags(int f)
{
    flags = f;
}

float zqParameterType::reservedValue() const
{
    return 0.0f;
}

float zqParameterType::hostScale() const
{
    return 1.0f;
}

// ---------------------------------------------------------------- Float family

zqParameterTypeFloat::zqParameterTypeFloat(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterType(fmt, u, 0, 0, fl), min(mn), max(mx)
{
}

void zqParameterTypeFloat::printPlain(char* buffer, float p) const
{
    printFloat(buffer, format, p);
    if (min < 0.0f)
        stripSignOfZero(buffer);
}

void zqParameterTypeFloat::toString(char* buffer, float x) const
{
    if (buffer)
        printPlain(buffer, toPlain(x));
}

float zqParameterTypeFloat::toPlain(float x) const
{
    return min + (max - min) * sanitize(x);
}

float zqParameterTypeFloat::fromString(const char* text, float current) const
{
    current = sanitize(current);
    float p = toPlain(current);
    scanFloat(text, p);
    const float lo = std::min(min, max);
    const float hi = std::max(min, max);
    p = std::min(std::max(p, lo), hi);
    if (min == max)
        return 0.0f;
    float r = (p - lo) / (max - min);
    if (min > max)
        r += 1.0f;
    return sanitize(r);
}

zqParameterTypePercent::zqParameterTypePercent(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

zqParameterTypeBiPercent::zqParameterTypeBiPercent(const char* fmt, const char* u, float mn, float mx,
                                                   std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

zqParameterTypeCutBoost::zqParameterTypeCutBoost(float range, const char* fmt, const char* u, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, -range, range, fl)
{
}

zqParameterTypeCutBoost::zqParameterTypeCutBoost(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

// Squared

zqParameterTypeSquared::zqParameterTypeSquared(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

float zqParameterTypeSquared::toPlain(float x) const
{
    x = sanitize(x);
    return min + (max - min) * x * x;
}

float zqParameterTypeSquared::fromString(const char* text, float current) const
{
    float p = toPlain(current);
    scanFloat(text, p);
    p = std::min(std::max(p, std::min(min, max)), std::max(min, max));
    if (min == max)
        return 0.0f;
    return sanitize(std::sqrt(std::max((p - min) / (max - min), 0.0f)));
}

// BiSquared

zqParameterTypeBiSquared::zqParameterTypeBiSquared(const char* fmt, const char* u, float mn, float mx,
                                                   std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

float zqParameterTypeBiSquared::toPlain(float x) const
{
    const float y = 2.0f * sanitize(x) - 1.0f;
    const float p = y * y * max;
    return y < 0.0f ? -p : p;
}

float zqParameterTypeBiSquared::fromString(const char* text, float current) const
{
    float p = toPlain(current);
    scanFloat(text, p);
    if (max == 0.0f)
        return 0.5f;
    const float c = std::fabs(p) / std::fabs(max);
    float r = c > 1.0f ? 1.0f : std::sqrt(c);
    if (p < 0.0f)
        r = -r;
    return sanitize((r + 1.0f) * 0.5f);
}

// Power

zqParameterTypePower::zqParameterTypePower(const char* fmt, const char* u, float mn, float mx, float e,
                                           std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl), exponent(e)
{
}

float zqParameterTypePower::toPlain(float x) const
{
    return min + (max - min) * std::pow(sanitize(x), exponent);
}

float zqParameterTypePower::fromString(const char* text, float current) const
{
    float p = toPlain(current);
    scanFloat(text, p);
    p = std::min(std::max(p, std::min(min, max)), std::max(min, max));
    if (min == max || exponent == 0.0f)
        return 0.0f;
    return sanitize(std::pow(std::max((p - min) / (max - min), 0.0f), 1.0f / exponent));
}

// Exp

zqParameterTypeExp::zqParameterTypeExp(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl),
      k((mn > 0.0f && mx > 0.0f) ? std::log(mx / mn) : 0.0f)
{
}

float zqParameterTypeExp::toPlain(float x) const
{
    return min * std::exp(k * sanitize(x));
}

void zqParameterTypeExp::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const float p = toPlain(x);
    if (format) {
        printPlain(buffer, p);
        return;
    }
    float a = p;
    // The bounds keep a non-positive or infinite value from looping.
    for (int i = 0; i < 8 && a > 0.0f && a < 0.9995f; ++i)
        a *= 1000.0f;
    for (int i = 0; i < 8 && a > 999.5f; ++i)
        a *= 0.001f;
    printScaled(buffer, a);
}

void zqParameterTypeExp::unitText(char* buffer, float x) const
{
    if (!buffer)
        return;
    if (format) {
        copyText(buffer, unit);
        return;
    }
    static const char kPrefixes[] = "pnum kMGT";
    int i = 4;
    float a = toPlain(x);
    while (a < 0.9995f && i > 0) {
        a *= 1000.0f;
        --i;
    }
    while (i < 8 && a > 999.5f) {
        a *= 0.001f;
        ++i;
    }
    if (i != 4)
        std::snprintf(buffer, kBuf, "%c%s", kPrefixes[i], unit ? unit : "");
    else
        copyText(buffer, unit);
}

float zqParameterTypeExp::fromString(const char* text, float current) const
{
    current = sanitize(current);
    if (!text || !*text || k == 0.0f)
        return current;
    double value = 0.0;
    double fraction = 0.0; // weight of the next fractional digit, 0 before the mark
    int exponent = 0;
    for (const char* c = text; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch <= ' ')
            continue;
        if (ch >= '0' && ch <= '9') {
            if (fraction == 0.0) {
                value = value * 10.0 + (ch - '0');
            } else {
                value += (ch - '0') * fraction;
                fraction *= 0.1;
            }
            continue;
        }
        int markExponent = 0;
        switch (ch) {
        case '.': case ',': markExponent = 0; break;
        case 'k': markExponent = 3; break;
        case 'M': markExponent = 6; break;
        case 'G': markExponent = 9; break;
        case 'T': markExponent = 12; break;
        case 'p': markExponent = -12; break;
        case 'n': markExponent = -9; break;
        case 'u': markExponent = -6; break;
        case 'm': markExponent = -3; break;
        default: continue; // ignored
        }
        exponent += markExponent;
        if (fraction == 0.0)
            fraction = 0.1;
    }
    for (; exponent >= 3; exponent -= 3)
        value *= 1000.0;
    for (; exponent <= -3; exponent += 3)
        value *= 0.001;
    if (!(value > 0.0))
        return current;
    float v = static_cast<float>(value);
    if (v > max) {
        v *= 0.001f;
        if (v < min || v > max)
            v = max;
    } else if (v < min) {
        v *= 1000.0f;
        if (v < min || v > max)
            v = min;
    }
    return sanitize(std::log(v / min) / k);
}

// Sec

zqParameterTypeSec::zqParameterTypeSec(const char* fmt, const char* u, float mn, float mx, float sl, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl),
      k((mn > 0.0f && mx > 0.0f) ? std::log(mx / mn) : 0.0f), slope(sl)
{
}

float zqParameterTypeSec::toPlain(float x) const
{
    x = sanitize(x);
    if (x < 0.02f && slope > 0.0f)
        return slope * x;
    return min * std::exp(k * x);
}

void zqParameterTypeSec::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    float p = toPlain(x);
    if (format) {
        printPlain(buffer, p);
        return;
    }
    if (p < 0.9995f) {
        const plat::ClassicNumbers numbers;
        std::snprintf(buffer, kBuf, "%.0f", static_cast<double>(p * 1000.0f));
        return;
    }
    for (int i = 0; i < 8 && p > 999.5f; ++i)
        p *= 0.001f;
    printScaled(buffer, p);
}

void zqParameterTypeSec::unitText(char* buffer, float x) const
{
    copyText(buffer, toPlain(x) < 0.9995f ? "ms" : "s");
}

float zqParameterTypeSec::fromString(const char* text, float current) const
{
    current = sanitize(current);
    float p = toPlain(current);
    scanFloat(text, p);
    if (text && std::strchr(text, 'm'))
        p *= 0.001f;
    if (p <= 0.0f)
        return 0.0f;
    if (slope > 0.0f && p < slope * 0.02f)
        return sanitize(p / slope);
    if (k == 0.0f)
        return 0.0f;
    p = std::min(std::max(p, min), max);
    return sanitize(std::log(p / min) / k);
}

// dB

zqParameterTypedB::zqParameterTypedB(const char* fmt, const char* u, float mn, float mx, const char* lbl,
                                     std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl), label(lbl)
{
}

float zqParameterTypedB::toPlain(float x) const
{
    x = sanitize(x);
    if (x < 1e-20f)
        return -200.0f;
    return max + 20.0f * std::log10(x * x);
}

void zqParameterTypedB::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const float p = toPlain(x);
    if (p >= min) {
        printFloat(buffer, format, p);
        stripSignOfZero(buffer);
    } else {
        copyText(buffer, label);
    }
}

float zqParameterTypedB::fromString(const char* text, float current) const
{
    float p = toPlain(current);
    scanFloat(text, p);
    return fromPlain(p);
}

float zqParameterTypedB::fromPlain(float dB) const
{
    if (std::isnan(dB) || dB < min)
        return 0.0f;
    return sanitize(std::pow(10.0f, (std::min(dB, max) - max) * 0.025f));
}

// Pan

zqParameterTypePan::zqParameterTypePan(const char* fmt, const char* u, float mn, float mx, std::int32_t fl)
    : zqParameterTypeFloat(fmt, u, mn, mx, fl)
{
}

namespace {
// Letter i (0 left, 1 centre, 2 right) of a pan format, "" when the format is shorter.
const char* panLetter(const char* format, int i)
{
    if (!format)
        return "";
    for (int j = 0; j < i; ++j)
        if (!format[j])
            return "";
    return format + i;
}
} // namespace

void zqParameterTypePan::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    x = sanitize(x);
    const int a = static_cast<int>(std::trunc(std::fabs(x - 0.5f) * max + 0.5f));
    if (a != 0)
        std::snprintf(buffer, kBuf, "%.1s %d", panLetter(format, x > 0.5f ? 2 : 0), a);
    else
        std::snprintf(buffer, kBuf, "<%.1s>", panLetter(format, 1));
}

float zqParameterTypePan::fromString(const char* text, float current) const
{
    if (!text)
        return sanitize(current);
    while (*text == ' ')
        ++text;
    const unsigned char first = static_cast<unsigned char>(*text);
    const unsigned char leftLetter = static_cast<unsigned char>(*panLetter(format, 0));
    const bool left = first == '-' ||
                      (first && leftLetter && std::tolower(first) == std::tolower(leftLetter));
    float number = 0.0f;
    if (first)
        scanFloat(text + 1, number);
    number = std::max(number, 0.0f);
    number = std::min(number, max * 0.5f);
    if (max == 0.0f)
        return 0.5f;
    const float r = number / max + 0.5f;
    return sanitize(left ? 1.0f - r : r);
}

// ---------------------------------------------------------------- Int family

zqParameterTypeInt::zqParameterTypeInt(const char* fmt, const char* u, std::int32_t off, std::int32_t st,
                                       std::int32_t coarse, std::int32_t fl)
    : zqParameterType(fmt, u, off, std::max<std::int32_t>(st, 0), fl), coarseStep(coarse)
{
}

float zqParameterTypeInt::toPlain(float x) const
{
    return static_cast<float>(toStep(x));
}

void zqParameterTypeInt::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    printInt(buffer, format, toStep(x));
    stripSignOfZero(buffer);
}

float zqParameterTypeInt::fromString(const char* text, float current) const
{
    int v = toStep(current);
    scanInt(text, v);
    return stepToNormalised(v, offset, steps);
}

float zqParameterTypeInt::nudge(float x, int delta, int mode) const
{
    const long long v = static_cast<long long>(toStep(x)) +
                        static_cast<long long>(delta) * (mode == 2 ? coarseStep : 1);
    if (v <= offset)
        return 0.0f;
    if (v >= static_cast<long long>(offset) + steps)
        return 1.0f;
    return static_cast<float>(v - offset) / static_cast<float>(steps);
}

// Off123

zqParameterTypeOff123::zqParameterTypeOff123(const char* lbl, const char* u, std::int32_t off, std::int32_t st,
                                             std::int32_t coarse, std::int32_t fl)
    : zqParameterTypeInt(lbl, u, off, st, coarse, fl)
{
}

void zqParameterTypeOff123::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const int s = toStep(x);
    if (s == 0)
        copyText(buffer, format);
    else
        std::snprintf(buffer, kBuf, "%d", s);
}

float zqParameterTypeOff123::fromString(const char* text, float) const
{
    int v = 0;
    scanInt(text, v);
    return stepToNormalised(v, offset, steps);
}

// OnOff

zqParameterTypeOnOff::zqParameterTypeOnOff(const char* u, std::int32_t fl) : zqParameterTypeInt("%d", u, 0, 1, 1, fl) {}

void zqParameterTypeOnOff::toString(char* buffer, float x) const
{
    copyText(buffer, toStep(x) > offset ? "On" : "Off");
}

float zqParameterTypeOnOff::fromString(const char* text, float) const
{
    if (!text)
        return 0.0f;
    for (const char* c = text; *c; ++c)
        if ((*c >= '1' && *c <= '9') || *c == 'N' || *c == 'n')
            return 1.0f;
    return 0.0f;
}

// Note

zqParameterTypeNote::zqParameterTypeNote(const char* fmt, const char* u, std::int32_t off, std::int32_t st,
                                         std::int32_t coarse, std::int32_t fl)
    : zqParameterTypeInt(fmt, u, off, st, coarse, fl)
{
}

int zqParameterTypeNote::getOctaveSetting()
{
    return g_noteOctave.load(std::memory_order_relaxed);
}

void zqParameterTypeNote::setOctaveSetting(int octave)
{
    g_noteOctave.store(octave, std::memory_order_relaxed);
}

void zqParameterTypeNote::toString(char* buffer, float x) const
{
    if (!buffer)
        return;
    const int n = toStep(x);
    if (n < 0 || n > 127) {
        copyText(buffer, "-");
        return;
    }
    const int octave = getOctaveSetting();
    if (octave == 0) {
        std::snprintf(buffer, kBuf, "%d", n);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, kBuf, format ? format : "%s%d", kNoteNames[n % 12], n / 12 + octave - 5);
#pragma GCC diagnostic pop
}

float zqParameterTypeNote::fromString(const char* text, float current) const
{
    current = sanitize(current);
    if (!text)
        return current;
    const char* c = text;
    while (*c == ' ')
        ++c;
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    bool letter = false;
    int semitone = 0;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    if (lower >= 'a' && lower <= 'g') {
        letter = true;
        semitone = kSemitones[lower - 'a'];
        ++c;
    } else if (*c == '-') {
        return offset < 0 ? 0.0f : 1.0f;
    }
    if (*c == '#') {
        ++semitone;
        ++c;
    } else if (*c == 'b' && letter) {
        --semitone;
        ++c;
    }
    if (letter && semitone < 0)
        letter = false;
    int number = -99;
    scanInt(c, number);
    if (number <= -99)
        return current;
    // Wide arithmetic: a huge octave number must land on the top or bottom step, not wrap.
    long long note = number;
    if (letter) {
        const int setting = getOctaveSetting();
        const int o = setting <= 0 ? 3 : setting;
        note = semitone + 12LL * (static_cast<long long>(number) - o + 5);
    }
    note = std::min<long long>(std::max<long long>(note, INT_MIN), INT_MAX);
    return stepToNormalised(static_cast<int>(note), offset, steps);
}

// String

zqParameterTypeString::zqParameterTypeString(const char* itemList, const char* u, std::int32_t coarse, std::int32_t fl)
    : zqParameterTypeInt("%d", u, 0, 0, coarse, fl)
{
    const char* list = itemList ? itemList : "";
    const std::size_t len = std::strlen(list);
    if (len == 0)
        return;
    storage = new char[len + 1];
    std::memcpy(storage, list, len + 1);
    itemCount = 1 + static_cast<std::int32_t>(std::count(storage, storage + len, '|'));
    items = new const char*[static_cast<std::size_t>(itemCount)];
    int n = 0;
    items[n++] = storage;
    for (char* p = storage; *p; ++p) {
        if (*p == '|') {
            *p = 0;
            items[n++] = p + 1;
        }
    }
    steps = itemCount - 1;
}

zqParameterTypeString::~zqParameterTypeString()
{
    delete[] items;
    delete[] storage;
}

void zqParameterTypeString::toString(char* buffer, float x) const
{
    const int i = toStep(x);
    copyText(buffer, (i >= 0 && i < itemCount) ? items[i] : "");
}

zqParameterTypeRenamedString::zqParameterTypeRenamedString(const char* itemList, const char* formerItemList,
                                                           const char* u, std::int32_t coarse, std::int32_t fl)
    : zqParameterTypeString(itemList, u, coarse, fl), former_(formerItemList)
{
}

namespace {

// Equal ignoring case and spaces.
bool sameItemText(const char* a, const char* b)
{
    for (;;) {
        while (*a && std::isspace(static_cast<unsigned char>(*a)))
            ++a;
        while (*b && std::isspace(static_cast<unsigned char>(*b)))
            ++b;
        if (!*a || !*b)
            return !*a && !*b;
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
}

// The item starts with the text (ignoring case and spaces); a blank text starts none.
bool beginsWith(const char* item, const char* text)
{
    bool any = false;
    for (;;) {
        while (*text && std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        while (*item && std::isspace(static_cast<unsigned char>(*item)))
            ++item;
        if (!*text)
            return any;
        if (!*item || std::tolower(static_cast<unsigned char>(*item)) != std::tolower(static_cast<unsigned char>(*text)))
            return false;
        any = true;
        ++item;
        ++text;
    }
}

} // namespace

int zqParameterTypeRenamedString::itemOfText(const char* text) const
{
    if (text) {
        for (int i = 0; i < itemCount; ++i)
            if (sameItemText(text, items[i]))
                return i;
        int formerCount = 0;
        const char* const* former = former_.getItems(&formerCount);
        for (int i = 0; i < formerCount && i < itemCount; ++i)
            if (sameItemText(text, former[i]))
                return i;
    }
    return zqParameterTypeString::itemOfText(text);
}

const char* const* zqParameterTypeString::getItems(int* count) const
{
    if (count)
        *count = itemCount;
    return items;
}

float zqParameterTypeString::fromString(const char* text, float current) const
{
    current = sanitize(current);
    if (!text || itemCount == 0)
        return current;
    const int item = itemOfText(text);
    if (item < 0)
        return current;
    return stepToNormalised(item, offset, steps);
}

int zqParameterTypeString::itemOfText(const char* text) const
{
    return bestItem(text, items, itemCount);
}

int zqParameterTypeString::bestItem(const char* text, const char* const* items, int count)
{
    if (!text || !items)
        return -1;
    for (int i = 0; i < count; ++i)
        if (sameItemText(text, items[i] ? items[i] : ""))
            return i;
    // A text that only begins an item names it when it begins no other.
    int named = -1;
    for (int i = 0; i < count; ++i) {
        if (!beginsWith(items[i] ? items[i] : "", text))
            continue;
        if (named >= 0)
            return -1;
        named = i;
    }
    return named;
}
