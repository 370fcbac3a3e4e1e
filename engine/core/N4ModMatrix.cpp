#include "engine/core/N4ModMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/RelaxedAccess.h"
#include "platform/crt_rand.h"

namespace Zel {
namespace N4 {

const char* const kModSourceList =
    "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|Breath Ctl|"
    "Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|"
    "Vel|Off Vel|Key|Pitch|Constant|Alternate|Random";
const char* const kModModifierList =
    "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|Breath Ctl|"
    "Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|Bus A|Bus B|Gate|Legato|"
    "Vel|Off Vel|Key|Pitch|Constant|Alternate|Random|"
    "Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|Fade Out|Lag|"
    "Smooth|Peak Hold";
const char* const kModDestinationList =
    "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|Amp Attack|Amp Hold|"
    "Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B";
const char* const kModXFadeList =
    "1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6";

const float ModRoute::kZero = 0.0f;

namespace {

constexpr float kRandomScale = 0.00006103702f; // 2 / 32767
constexpr float kRateExponent = 9.21034f;       // ln(10000): 0.01 s .. 100 s

// Range classes of the sources 0..32.
const std::uint8_t kSourceClass[kModSourceCount] = {
    0, 1, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 2, 2, 0, 0, 1,
};

// X-Fade windows: centre, width.
const float kXFadeWindows[20][2] = {
    {0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 2.0f}, {0.5f, 2.0f}, {1.0f, 2.0f},
    {0.0f, 3.0f}, {1.0f / 3.0f, 3.0f}, {2.0f / 3.0f, 3.0f}, {1.0f, 3.0f},
    {0.0f, 4.0f}, {0.25f, 4.0f}, {0.5f, 4.0f}, {0.75f, 4.0f}, {1.0f, 4.0f},
    {0.0f, 5.0f}, {0.2f, 5.0f}, {0.4f, 5.0f}, {0.6f, 5.0f}, {0.8f, 5.0f}, {1.0f, 5.0f},
};

float randomBipolar() { return static_cast<float>(plat::rand()) * kRandomScale - 1.0f; }

// Output of an operation for this block (its state moves).
float opValue(ModRoute& r)
{
    const float s = *r.source;
    switch (r.op) {
    case kModOpSwitch: return s > r.k1 ? 1.0f : 0.0f;
    case kModOpOffset: return s + r.k1;
    case kModOpScale: return s * r.k1;
    case kModOpClipPlus: return std::min(s, r.k1);
    case kModOpClipMinus: return std::max(s, r.k1);
    case kModOpDrive: return std::clamp(s * r.k1, -1.0f, 1.0f);
    case kModOpWrap: {
        const float w = std::fmod(s * r.k1 + 101.0f, 4.0f);
        return w >= 2.0f ? 3.0f - w : w - 1.0f;
    }
    case kModOpXFade: {
        const float y = (s - r.s1) * r.k1;
        return std::fabs(y) > 0.618f ? 0.0f : 1.0f - std::fabs(y) - y * y;
    }
    case kModOpCurve: {
        const float q = r.s1 == 0.0f ? 0.0f : (s > 0.0f ? 1.0f : -1.0f);
        const float d = s - q;
        return (d * d * d + q - s) * r.k1 + s;
    }
    case kModOpExp: return std::exp(s * r.k1) - 1.0f;
    case kModOpQuantize: return std::floor(s * r.k1 + r.s1) + 0.5f - r.s1;
    case kModOpSampleHold:
        r.s1 -= r.k1;
        if (r.s1 > 0.0f)
            return r.s2;
        r.s1 += 1.0f;
        r.s2 = s;
        return r.s2;
    case kModOpDrift:
        r.s2 += (r.s1 - r.s2) * r.k1;
        if (std::fabs(r.s1 - r.s2) < 0.1f)
            r.s1 = randomBipolar();
        return s * r.s2;
    case kModOpFadeIn:
        if (r.s1 < 1.0f)
            r.s1 = std::min(r.s1 + r.k1, 1.0f);
        return r.s1 * r.s1 * s;
    case kModOpFadeOut:
        if (r.s1 > 0.0f)
            r.s1 = std::max(r.s1 - r.k1, 0.0f);
        return r.s1 * r.s1 * s;
    case kModOpLag:
        if (r.s1 < s - r.k1)
            r.s1 += r.k1;
        else if (r.s1 > s + r.k1)
            r.s1 -= r.k1;
        else
            r.s1 = s;
        return r.s1;
    case kModOpSmooth:
        r.s1 += (s + 0.00000001f - r.s1) * r.k1;
        return r.s1;
    case kModOpPeakHold:
        if (r.s1 < s)
            r.s1 = s;
        else
            r.s1 += (s + 0.00000001f - r.s1) * r.k1;
        return r.s1;
    default: return 0.0f;
    }
}

void scaleBy(float* destination, float factor) { *destination *= std::max(factor, 0.0f); }

void applyPlain(ModRoute& r) { *r.destination += (*r.modifier * r.k1 + r.k2) * *r.source; }

void applyAmpSymmetric(ModRoute& r)
{
    const float g = *r.modifier * r.k1 + r.k2;
    scaleBy(r.destination, 1.0f - std::fabs(g) + g * *r.source);
}

void applyAmpUpward(ModRoute& r)
{
    const float g = *r.modifier * r.k1 + r.k2;
    scaleBy(r.destination, 1.0f + g * *r.source);
}

void applyPatchLfoAmp(ModRoute& r)
{
    const float m = *r.modifier;
    const float s = *r.source;
    scaleBy(r.destination, (m * r.k1 + r.k2) * s + r.base + m * r.s2);
}

void applyPatchWheelAmp(ModRoute& r)
{
    const float m = *r.modifier;
    const float s = *r.source;
    scaleBy(r.destination, (s * r.s1 + r.k2 + m * r.k1) * s + r.base);
}

void applyOperationAdditive(ModRoute& r) { *r.destination += opValue(r) * r.k2; }

void applyOperationMultiplicative(ModRoute& r)
{
    const float v = opValue(r);
    switch (r.op) {
    case kModOpWrap: {
        const float factor = v * r.k2 + r.base;
        if (factor < 1.0f)
            scaleBy(r.destination, factor);
        break;
    }
    case kModOpExp: scaleBy(r.destination, v * r.k2 + 1.0f); break;
    case kModOpFadeIn:
    case kModOpFadeOut: scaleBy(r.destination, (*r.source * r.k2 + r.base - 1.0f) * r.s1 * r.s1 + 1.0f); break;
    default: scaleBy(r.destination, v * r.k2 + r.base); break;
    }
}

} // namespace

int modSourceClass(int source)
{
    return (source >= 0 && source < kModSourceCount) ? kSourceClass[source] : 0;
}

float modDepthFor(int destination, float d)
{
    switch (destination) {
    case kModDstPitch: {
        const float c = d - 0.5f;
        return c * std::fabs(c) * 2.7725887f;
    }
    case kModDstCutoff: {
        const float y = 2.0f * d - 1.0f;
        const float y4 = y * y * y * y;
        return (y + (y > 0.0f ? y4 : (y < 0.0f ? -y4 : 0.0f))) * 3.80045f;
    }
    case kModDstLfo3Rate:
    case kModDstLfo4Rate: return (d - 0.5f) * 4.60517f;
    default: return 2.0f * d - 1.0f;
    }
}

// ---------------------------------------------------------------- types and keys

ModMatrixRow::zqParameterTypeExpInf::zqParameterTypeExpInf() : zqParameterTypeExp(nullptr, "s", 0.01f, 100.0f) {}

void ModMatrixRow::zqParameterTypeExpInf::toString(char* buffer, float x) const
{
    if (x >= 0.99f)
        std::strcpy(buffer, "inf");
    else
        zqParameterTypeExp::toString(buffer, x);
}

void ModMatrixRow::zqParameterTypeExpInf::unitText(char* buffer, float x) const
{
    if (x >= 0.99f)
        buffer[0] = '\0';
    else
        zqParameterTypeExp::unitText(buffer, x);
}

namespace {

struct MatrixTypes {
    zqParameterTypeString sources{kModSourceList};
    zqParameterTypeString modifiers{kModModifierList};
    zqParameterTypeString destinations{kModDestinationList};
    zqParameterTypeSquared times{"%.2f", "x", 1.0f, 10.0f};
    zqParameterTypeString xfade{kModXFadeList};
    zqParameterTypeInt steps{"%d", "steps", 2, 30};
    ModMatrixRow::zqParameterTypeExpInf expInf;
    zqParameterTypeBiPercent percent{"%+.1f", "%", -100.0f, 100.0f};
    zqParameterTypeBiSquared semitones{"%+.2f", "semi", -12.0f, 12.0f};
};

const MatrixTypes& types()
{
    static const MatrixTypes t;
    return t;
}

struct MatrixNames {
    char keys[ModMatrix::kRows * ModMatrix::kColumns][16];
    char labels[ModMatrix::kRows * ModMatrix::kColumns][16];
    MatrixNames()
    {
        static const char* const kKeyWords[ModMatrix::kColumns] = {"ModSource", "ModModifier", "ModAmount",
                                                                   "ModDest", "ModDepth"};
        static const char* const kLabelWords[ModMatrix::kColumns] = {"Source", "Modifier", "Amount", "Dest",
                                                                     "Depth"};
        for (int r = 0; r < ModMatrix::kRows; ++r)
            for (int c = 0; c < ModMatrix::kColumns; ++c) {
                std::snprintf(keys[r * 5 + c], sizeof keys[0], "%s%d", kKeyWords[c], r + 1);
                std::snprintf(labels[r * 5 + c], sizeof labels[0], "%s %d", kLabelWords[c], r + 1);
            }
    }
};

const MatrixNames& names()
{
    static const MatrixNames n;
    return n;
}

} // namespace

const char* modMatrixKey(int r, int c)
{
    if (r < 0 || r >= ModMatrix::kRows || c < 0 || c >= ModMatrix::kColumns)
        return nullptr;
    return names().keys[r * 5 + c];
}

const char* modMatrixLabel(int r, int c)
{
    if (r < 0 || r >= ModMatrix::kRows || c < 0 || c >= ModMatrix::kColumns)
        return nullptr;
    return names().labels[r * 5 + c];
}

// ---------------------------------------------------------------- the matrix

void ModMatrix::init()
{
    for (ModMatrixRow& row : rows)
        row = ModMatrixRow();
    usedRows = 0;
    changeCounter = 0;
}

void ModMatrix::setColumn(int k, float x, int step)
{
    if (k < 0 || k >= kRows * kColumns)
        return;
    const int r = k / kColumns;
    ModMatrixRow& row = rows[r];
    switch (k % kColumns) {
    case kSource: row.source = std::clamp(step, 0, kModSourceCount - 1); break;
    case kModifier: relaxedStore(row.modifier, std::clamp(step, 0, kModModifierCount - 1)); break;
    case kAmount: row.amount = x; break;
    case kDest:
        relaxedStore(row.destination, std::max(step, 0)); // the editor's row types read it
        row.depth = modDepthFor(row.destination, row.depthSetting);
        break;
    case kDepth:
        row.depthSetting = x;
        row.depth = modDepthFor(row.destination, x);
        break;
    default: break;
    }

    const bool operation = row.modifier >= kModOpSwitch;
    row.kind = operation ? row.modifier : kModKindPlain;
    if (row.destination == kModDstAmp) {
        const int c = modSourceClass(row.source) | (operation ? 0 : modSourceClass(row.modifier));
        if (operation)
            row.kind = (c != 0 ? kModKindAmpOpBipolar : kModKindAmpOpScaled) + row.modifier;
        else if (c == 2)
            row.kind = kModKindPlain;
        else if (c == 0)
            row.kind = kModKindAmpUnipolar;
        else
            row.kind = kModKindAmpBipolar;
    }

    if (row.destination != kModDstNone) {
        usedRows = std::max(usedRows, r + 1);
    } else if (usedRows == r + 1) {
        int n = r;
        while (n > 0 && rows[n - 1].destination == kModDstNone)
            --n;
        usedRows = n;
    }
    ++changeCounter;
}

const zqParameterType* ModMatrix::columnType(int k) const
{
    if (k < 0 || k >= kRows * kColumns)
        return nullptr;
    const MatrixTypes& t = types();
    const ModMatrixRow& row = rows[k / kColumns];
    switch (k % kColumns) {
    case kSource: return &t.sources;
    case kModifier: return &t.modifiers;
    case kAmount:
        switch (relaxedLoad(row.modifier)) {
        case kModOpScale:
        case kModOpDrive:
        case kModOpWrap: return &t.times;
        case kModOpXFade: return &t.xfade;
        case kModOpQuantize: return &t.steps;
        case kModOpSampleHold:
        case kModOpDrift:
        case kModOpFadeIn:
        case kModOpFadeOut:
        case kModOpLag:
        case kModOpSmooth:
        case kModOpPeakHold: return &t.expInf;
        default: return &t.percent;
        }
    case kDest: return &t.destinations;
    default:
        if (relaxedLoad(row.destination) == kModDstPitch)
            return &t.semitones;
        return &t.percent;
    }
}

// ---------------------------------------------------------------- routes

float ModRates::rate(float a) const
{
    return a > 0.99f ? 0.0f : std::exp(g - kRateExponent * a);
}

float ModRates::bentRate(float a) const
{
    return rate(a >= 0.25f ? a : 2.0f * a - 0.25f);
}

void ModRoute::setup(const float* sourceValue, const float* modifierValue, float a, float* destinationValue,
                     float x, int kind, const ModRates& rates)
{
    source = sourceValue ? sourceValue : &kZero;
    modifier = modifierValue;
    destination = destinationValue;
    k2 = x;
    base = 1.0f;
    multiplicative = false;
    if (kind >= 256) {
        base = (kind / 256 == 1 && x < 0.0f) ? 1.0f : 1.0f - std::fabs(x);
        kind %= 256;
        multiplicative = true;
    }
    const float b = 2.0f * a - 1.0f;
    const int previous = op;

    switch (kind) {
    case kModKindPlain:
    default:
        op = 0;
        operation = &applyPlain;
        if (!modifier) {
            k1 = 0.0f;
            modifier = &kZero;
        } else if (b > 0.0f) {
            k1 = b * x;
            k2 = (1.0f - b) * x;
        } else {
            k1 = b * x;
        }
        return;
    case kModKindAmpBipolar:
    case kModKindAmpUnipolar:
        op = 0;
        if (!modifier) {
            k1 = 0.0f;
            modifier = &kZero;
        } else {
            k1 = b * x;
            if (a > 0.0f)
                k2 = x - k1;
        }
        operation = (kind == kModKindAmpBipolar || x >= 0.0f) ? &applyAmpSymmetric : &applyAmpUpward;
        return;
    case kModKindPatchLfoAmp:
        op = 0;
        if (!modifier)
            modifier = &kZero;
        k1 = (a - 0.5f) * x;
        s2 = -std::fabs(k1);
        k2 = (1.0f - a) * x;
        base = 1.0f - std::fabs(k2);
        operation = &applyPatchLfoAmp;
        return;
    case kModKindPatchWheelAmp: {
        op = 0;
        if (!modifier)
            modifier = &kZero;
        base = x < 0.0f ? 1.0f : 1.0f - 2.0f * x * (1.0f - a);
        k1 = (a - 0.5f) * x;
        const float e = x >= 0.0f ? (2.5f - 3.0f * a) * x : (1.5f - a) * x;
        k2 = e > 0.0f ? 0.0f : 2.0f * e;
        s1 = std::fabs(e);
        operation = &applyPatchWheelAmp;
        return;
    }
    case kModOpSwitch: case kModOpOffset: case kModOpScale: case kModOpClipPlus: case kModOpClipMinus:
    case kModOpDrive: case kModOpWrap: case kModOpXFade: case kModOpCurve: case kModOpExp:
    case kModOpQuantize: case kModOpSampleHold: case kModOpDrift: case kModOpFadeIn: case kModOpFadeOut:
    case kModOpLag: case kModOpSmooth: case kModOpPeakHold:
        break;
    }

    const bool fresh = previous != kind;
    op = kind;
    modifier = &kZero;
    operation = multiplicative ? &applyOperationMultiplicative : &applyOperationAdditive;
    switch (kind) {
    case kModOpSwitch: k1 = 1.98f * a - 0.99f; break;
    case kModOpOffset:
    case kModOpClipPlus:
    case kModOpClipMinus: k1 = 2.0f * a - 1.0f; break;
    case kModOpScale:
    case kModOpDrive:
    case kModOpWrap: k1 = 9.0f * a * a + 1.0f; break;
    case kModOpXFade: {
        const int i = std::clamp(static_cast<int>(19.0f * a + 0.5f), 0, 19);
        s1 = kXFadeWindows[i][0];
        k1 = 0.618f * kXFadeWindows[i][1];
        break;
    }
    case kModOpCurve:
        k1 = std::fabs(2.0f * a - 1.0f);
        s1 = a >= 0.5f ? 1.0f : 0.0f;
        break;
    case kModOpExp: k1 = (a - 0.5f) * 4.60517f; break;
    case kModOpQuantize: {
        const int h = std::max(static_cast<int>(30.0f * a + 0.5f), 0);
        k1 = static_cast<float>(h + 2) / 2.0f - 0.000001f;
        s1 = (h & 1) ? 0.5f : 0.0f;
        k2 = 2.0f * x / static_cast<float>(h + 1);
        break;
    }
    case kModOpSampleHold:
        k1 = rates.rate(a);
        if (fresh)
            s1 = 0.0f;
        break;
    case kModOpDrift:
        k1 = rates.bentRate(a);
        if (fresh)
            s1 = s2 = randomBipolar();
        break;
    case kModOpFadeIn:
        k1 = rates.rate(a);
        if (fresh)
            s1 = 0.0f;
        break;
    case kModOpFadeOut:
        k1 = rates.rate(a);
        if (fresh)
            s1 = 1.0f;
        break;
    case kModOpLag:
    case kModOpSmooth:
        k1 = rates.bentRate(a);
        if (fresh)
            s1 = *source;
        break;
    case kModOpPeakHold:
        k1 = 2.0f * rates.bentRate(a);
        if (fresh)
            s1 = *source;
        break;
    default: break;
    }
}

} // namespace N4
} // namespace Zel
