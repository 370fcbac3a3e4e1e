/*
 * Turns normalised parameter values into the settings of a gain stage and a chain of filter
 * sections, and works out the decibel curve of that chain. designGroup finds the group a row
 * belongs to and redesigns it as a whole from values, so a value must be stored before the call.
 * The Low and High bands keep private copies of their gain and Q rows, whose ranges follow the
 * band's shelf or bell type. Curves come from a second engine that receives the wanted values and
 * processes no audio, so a curve request leaves the running filters alone.
 */
#include "engine/modules/dynamics/ParametricEQBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/GlideRamp.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeExp s_lowCutFreq(nullptr, "Hz", 20.0f, 8000.0f);
zqParameterTypeExp s_lowFreq(nullptr, "Hz", 20.0f, 1000.0f);
zqParameterTypeExp s_lowMidFreq(nullptr, "Hz", 40.0f, 8000.0f);
zqParameterTypeExp s_highMidFreq(nullptr, "Hz", 120.0f, 16000.0f);
zqParameterTypeExp s_highFreq(nullptr, "Hz", 1200.0f, 20000.0f);
zqParameterTypeExp s_highCutFreq(nullptr, "Hz", 120.0f, 20000.0f);
zqParameterTypeString s_slope("6 dB|12 dB|18 dB|24 dB");
zqParameterTypeString s_inOut("Out|In");
zqParameterTypeString s_bandType("Shelf|Bell");
// The Shelf and Bell forms of the Low and High bands' gain and Q rows; the Bell forms
// are also the types of the two mid bands.
zqParameterTypeCutBoost s_shelfGain("%+.1f", "dB", -12.0f, 12.0f);
zqParameterTypeCutBoost s_bellGain("%+.1f", "dB", -18.0f, 18.0f);
zqParameterTypeExp s_shelfQ("%.2f", nullptr, 0.4f, 2.0f);
zqParameterTypeExp s_bellQ("%.2f", nullptr, 0.4f, 10.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

// The order of the rows carries meaning: designGroup sorts an index into its group by comparing it
// with the last row of each, and a band's gain and Q are found one and two rows after its
// frequency. A row moved or inserted here must be matched there. F reaches only the four type
// selectors.
#define PEQ_ROWS(F)                                                                                  \
    {                                                                                                \
        {0, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &s_lowCutFreq, nullptr, 0, nullptr},              \
        {1, "LowCutType", 0, 0.4f, "Low Cut Type", &s_slope, nullptr, F, nullptr},                   \
        {2, "LowCutIn", 0, 0.0f, "Low Cut", &s_inOut, nullptr, 0, nullptr},                          \
        {3, "LowFreq", 0, 0.4114f, "Low Freq", &s_lowFreq, nullptr, 0, nullptr},                     \
        {4, "LowGain", 0, 0.5f, "Low Gain", &s_shelfGain, nullptr, 0, nullptr},                      \
        {5, "LowQ", 0, 0.57f, "Low Q", &s_shelfQ, nullptr, 0, nullptr},                              \
        {6, "LowType", 0, 0.0f, "Low Type", &s_bandType, nullptr, F, nullptr},                       \
        {7, "LowIn", 0, 1.0f, "Low", &s_inOut, nullptr, 0, nullptr},                                 \
        {8, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &s_lowMidFreq, nullptr, 0, nullptr},           \
        {9, "LowMidGain", 0, 0.5f, "Low Mid Gain", &s_bellGain, nullptr, 0, nullptr},                \
        {10, "LowMidQ", 0, 0.2839f, "Low Mid Q", &s_bellQ, nullptr, 0, nullptr},                     \
        {11, "LowMidIn", 0, 1.0f, "Low Mid", &s_inOut, nullptr, 0, nullptr},                         \
        {12, "HighMidFreq", 0, 0.575f, "High Mid Freq", &s_highMidFreq, nullptr, 0, nullptr},        \
        {13, "HighMidGain", 0, 0.5f, "High Mid Gain", &s_bellGain, nullptr, 0, nullptr},             \
        {14, "HighMidQ", 0, 0.2839f, "High Mid Q", &s_bellQ, nullptr, 0, nullptr},                   \
        {15, "HighMidIn", 0, 1.0f, "High Mid", &s_inOut, nullptr, 0, nullptr},                       \
        {16, "HighFreq", 0, 0.5721f, "High Freq", &s_highFreq, nullptr, 0, nullptr},                 \
        {17, "HighGain", 0, 0.5f, "High Gain", &s_shelfGain, nullptr, 0, nullptr},                   \
        {18, "HighQ", 0, 0.57f, "High Q", &s_shelfQ, nullptr, 0, nullptr},                           \
        {19, "HighType", 0, 0.0f, "High Type", &s_bandType, nullptr, F, nullptr},                    \
        {20, "HighIn", 0, 1.0f, "High", &s_inOut, nullptr, 0, nullptr},                              \
        {21, "HighCutFreq", 0, 1.0f, "High Cut Freq", &s_highCutFreq, nullptr, 0, nullptr},          \
        {22, "HighCutType", 0, 0.4f, "High Cut Type", &s_slope, nullptr, F, nullptr},                \
        {23, "HighCutIn", 0, 0.0f, "High Cut", &s_inOut, nullptr, 0, nullptr},                       \
        {24, "Gain", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},                             \
    }

// The stereo EQ marks its four type selectors with 2 in the flags word; the surround EQ
// does not.
const zqParameterInfo s_rowsMarked[ParametricEQBase::kParamCount] = PEQ_ROWS(2);
const zqParameterInfo s_rowsPlain[ParametricEQBase::kParamCount] = PEQ_ROWS(0);
#undef PEQ_ROWS

// Slot of a table row among the instance's own copies, or -1.
int ownSlot(std::int32_t index)
{
    // The slot numbers must agree with the order in which the constructor builds ownRows_ and with
    // the slots designGroup passes to designShelfOrBell.
    switch (index) {
    case ParametricEQBase::kLowGain: return 0;
    case ParametricEQBase::kLowQ: return 1;
    case ParametricEQBase::kHighGain: return 2;
    case ParametricEQBase::kHighQ: return 3;
    default: return -1;
    }
}

// The cut sections A and B per slope ("6 dB" .. "24 dB"): whether A is a one-pole
// section, both widths (1/Q of the two-pole sections) and whether B is in use.
struct CutSlope {
    bool onePoleA;
    float widthA;
    float widthB;
    bool useB;
};
// Section A alone gives 6 dB (one pole) or 12 dB (two poles, width 1.414, so Q is about 0.707).
// The steeper slopes add the two-pole section B: 18 dB is one pole plus two, 24 dB is two plus
// two.
constexpr CutSlope kSlopes[4] = {
    {true, 1.414f, 1.414f, false},
    {false, 1.414f, 1.414f, false},
    {true, 1.414f, 1.111f, true},
    {false, 1.847759f, 0.765367f, true}, // the two sections of a fourth-order Butterworth response
};

} // namespace

const zqParameterInfo* ParametricEQBase::tableWithSelectorFlags(std::int32_t selectorFlags)
{
    return selectorFlags != 0 ? s_rowsMarked : s_rowsPlain;
}

ParametricEQBase::ParametricEQBase(zqDSP_Parent* parent, zqStreamInfo* streamInfo, const zqParameterInfo* table)
    : N4Effect(parent, streamInfo)
{
    // The flag is down while the first gain is set and raised afterwards, the same bracket
    // resetAndReapply puts around its designs.
    gain_.designedOnce = false;
    gain_.setGainDb(0.0f);
    gain_.designedOnce = true;
    // 44100 only serves until resetAndReapply initialises the sections again with the actual
    // sample rate.
    for (SmoothBiquad& s : sections_)
        s.init(44100.0f);
    // The rows as the table has them (shelf), then as a bell has them.
    ownRows_[0].build(table[kLowGain], {table[kLowGain].type, &s_bellGain});
    ownRows_[1].build(table[kLowQ], {table[kLowQ].type, &s_bellQ});
    ownRows_[2].build(table[kHighGain], {table[kHighGain].type, &s_bellGain});
    ownRows_[3].build(table[kHighQ], {table[kHighQ].type, &s_bellQ});
    // Comes after the private rows are built, because getParameterInfo hands those out for four of
    // the indices.
    setParameterTable(table, kParamCount, kParamCount);
}

ParametricEQBase::~ParametricEQBase()
{
    // The curve engine belongs to this object; if no curve was ever requested the pointer is null
    // and the delete does nothing.
    delete curveEngine_;
}

const zqParameterInfo* ParametricEQBase::getParameterInfo(std::int32_t index)
{
    // These four rows change their range with the band type, so they are answered from the
    // instance's copies; the static table is shared by all instances and must stay as it is.
    const int slot = ownSlot(index);
    if (slot >= 0)
        return ownRows_[slot].row();
    return zqDSP::getParameterInfo(index);
}

namespace {

// The band engine that works out display curves: the rows' values designed into filters
// that never run.
class CurveEngine final : public ParametricEQBase {
public:
    CurveEngine(zqStreamInfo* info, const zqParameterInfo* table) : ParametricEQBase(nullptr, info, table) {}
    bool prepare(zqStreamInfo* info) override
    {
        N4Effect::prepare(info);
        resetAndReapply();
        return true;
    }
    void setParameter(std::int32_t index, float value) override
    {
        if (index < 0 || index >= totalCount)
            return;
        // Stores and designs without passing the value on to zqDSP::setParameter, unlike the
        // audible equaliser.
        values[index] = value;
        designGroup(index);
    }
};

} // namespace

const float* ParametricEQBase::curveOfValues(const float* rowValues)
{
    if (!curveEngine_)
        curveEngine_ = new CurveEngine(streamInfo, getParameterTable());
    // Filter designs depend on the sample rate, so a new rate makes the engine redesign all its
    // rows before any differences are applied.
    if (curveRate_ != sampleRate) {
        curveEngine_->prepare(streamInfo);
        curveRate_ = sampleRate;
    }
    // Only rows that differ are sent on. A group may be designed with some of its rows still old,
    // but its last changed row designs it again with all of them in place.
    for (std::int32_t i = 0; i < kParamCount; ++i)
        if (static_cast<float>(curveEngine_->values[i]) != rowValues[i])
            curveEngine_->setParameter(i, rowValues[i]);
    // The result lands in this object's curve_, which live and stored curves share, so each
    // request replaces the curve before it.
    curveEngine_->computeCurve(points_ - 1, curve_);
    return curve_;
}

bool ParametricEQBase::setData(std::int32_t code, const void* data, std::int32_t size)
{
    if (code != kPointCountCode || !data || size < static_cast<std::int32_t>(sizeof(std::int32_t)))
        return false;
    std::int32_t n;
    // Copied bytewise, since the caller's pointer need not be aligned for an integer.
    std::memcpy(&n, data, sizeof n);
    // The upper limit keeps a curve within curve_; a rejected count leaves the old one in force.
    if (n < 1 || n > kMaxPoints)
        return false;
    points_ = n;
    return true;
}

const void* ParametricEQBase::curveData(std::int32_t code, std::int32_t* size)
{
    std::int32_t length = 0;
    const void* reply = nullptr;
    if (code == kPointCountCode) {
        reply = &points_;
        length = 4;
    } else if (code == kCurveCode) {
        // The live values are copied first, so the whole curve is worked out from one set of
        // numbers.
        float live[kParamCount];
        for (std::int32_t i = 0; i < kParamCount; ++i)
            live[i] = values[i];
        reply = curveOfValues(live);
        length = (points_ - 1) * 4;
    }
    if (size)
        *size = length;
    return reply;
}

bool ParametricEQBase::filtersIdle() const
{
    // A single moving stage is enough to answer false; process relies on this to keep running
    // after its input has ended.
    if (!gain_.idle())
        return false;
    for (const SmoothBiquad& s : sections_)
        if (!s.idle())
            return false;
    return true;
}

void ParametricEQBase::resetAndReapply()
{
    // A moving gain or frequency sets off without a corner, and its ramp aims just below
    // the point where it is caught, so that it arrives nearly without one (aiming at -0.2,
    // it arrived at a speed that a loud tone under a new gain made heard).
    gain_.init(sampleRate);
    gain_.smoothStart = true;
    gain_.rampTarget = kGlideRampNearTarget;
    for (SmoothBiquad& s : sections_) {
        s.init(sampleRate);
        s.smoothStart = true;
        s.rampTarget = kGlideRampNearTarget;
    }
    gain_.designedOnce = false;
    for (SmoothBiquad& s : sections_)
        s.designedOnce = false;
    // This is the virtual setParameter, so a derived class applies the values in its own way. Each
    // group is designed once per row it has, which is redundant but leaves the same final
    // settings.
    for (std::int32_t i = 0; i < publishedCount; ++i)
        setParameter(i, values[i]);
    gain_.designedOnce = true;
    for (SmoothBiquad& s : sections_)
        s.designedOnce = true;
    std::fill(curve_, curve_ + kMaxPoints, 0.0f);
}

float ParametricEQBase::plain(std::int32_t index)
{
    // Goes through getParameterInfo, so the Low and High gain and Q are converted with the range
    // of their current type. A row without a type yields the stored value unchanged.
    const zqParameterInfo* row = getParameterInfo(index);
    return row && row->type ? row->type->toPlain(values[index]) : static_cast<float>(values[index]);
}

void ParametricEQBase::designCut(int first, float frequency, int slope, bool on, int onePole, int twoPole)
{
    // The clamp keeps the table access in range whatever step the selector yields.
    const CutSlope& s = kSlopes[std::min(std::max(slope, 0), 3)];
    // Frequency as a fraction of half the sample rate: 1000 Hz at 44100 Hz gives about 0.045.
    const float x = 2.0f * frequency * inverseSampleRate;
    sections_[first].design(x, s.widthA, 0.0f, s.onePoleA ? onePole : twoPole, on);
    // Section B is designed even when the slope does not use it, with its switch off, so that
    // going from 24 dB to 12 dB turns it off.
    sections_[first + 1].design(x, s.widthB, 0.0f, twoPole, on && s.useB);
}

void ParametricEQBase::designShelfOrBell(int band, int gainSlot, int qSlot, std::int32_t typeIndex,
                                         std::int32_t freqIndex, std::int32_t inIndex, int shelfType)
{
    const bool bell = s_bandType.toStep(values[typeIndex]) != 0;
    // The range must be chosen before the values are converted, because the same stored value
    // means different things: a gain value of 1 is +12 dB for a shelf and +18 dB for a bell.
    ownRows_[gainSlot].choose(!bell);
    ownRows_[qSlot].choose(!bell);
    const std::int32_t gainIndex = freqIndex + 1;
    const std::int32_t qIndex = freqIndex + 2;
    const float gainDb = ownRows_[gainSlot].row()->type->toPlain(values[gainIndex]);
    const float q = ownRows_[qSlot].row()->type->toPlain(values[qIndex]);
    // The section takes a width, the reciprocal of Q: a Q of 2 becomes 0.5. Both Q ranges start at
    // 0.4, so the division stays finite.
    sections_[band].design(2.0f * plain(freqIndex) * inverseSampleRate, 1.0f / q, gainDb,
                           bell ? SmoothBiquad::Peak : shelfType, values[inIndex] >= 0.5f);
}

void ParametricEQBase::designGroup(std::int32_t index)
{
    if (index < 0 || index >= kParamCount)
        return;
    // The tests run in ascending row order, each relying on the ones before to have taken the
    // lower rows. Index 5 (LowQ) is past LowCutIn at 2 and not past LowIn at 7, so it redesigns
    // the Low band.
    if (index <= kLowCutIn) {
        designCut(kLowCutA, plain(kLowCutFreq), s_slope.toStep(values[kLowCutType]), values[kLowCutIn] >= 0.5f,
                  SmoothBiquad::OnePoleHighpass, SmoothBiquad::TwoPoleHighpass);
    } else if (index <= kLowIn) {
        designShelfOrBell(kLow, 0, 1, kLowType, kLowFreq, kLowIn, SmoothBiquad::LowShelf);
    } else if (index <= kHighMidIn) {
        // For index 13 (HighMidGain) f becomes 12, so Q is read from row 14, the gain from row 13
        // and the switch from row 15.
        const std::int32_t f = index <= kLowMidIn ? kLowMidFreq : kHighMidFreq;
        sections_[index <= kLowMidIn ? kLowMid : kHighMid].design(
            2.0f * plain(f) * inverseSampleRate, 1.0f / plain(f + 2), plain(f + 1), SmoothBiquad::Peak,
            values[f + 3] >= 0.5f);
    } else if (index <= kHighIn) {
        designShelfOrBell(kHigh, 2, 3, kHighType, kHighFreq, kHighIn, SmoothBiquad::HighShelf);
    } else if (index <= kHighCutIn) {
        designCut(kHighCutA, plain(kHighCutFreq), s_slope.toStep(values[kHighCutType]), values[kHighCutIn] >= 0.5f,
                  SmoothBiquad::OnePoleLowpass, SmoothBiquad::TwoPoleLowpass);
    } else {
        gain_.setGainDb(plain(kGain));
    }
}

void ParametricEQBase::computeCurve(int n, float* out) const
{
    // n counts steps, so n + 1 points are written; the upper limit makes them fit the arrays, and
    // out must have room for at least eleven.
    n = std::min(std::max(n, 10), kMaxPoints - 1);
    const double rate = sampleRate;
    // The top stays just below half the sample rate: at 44100 Hz the 20000 Hz limit applies, at
    // 32000 Hz the curve ends at 15984 Hz.
    const double fmax = std::min(0.4995 * rate, 20000.0);
    const double fmin = std::min(fmax, 20.0);
    float grid[kMaxPoints];
    float magnitude[kMaxPoints];
    float section[kMaxPoints];
    double g = fmin * 2.0 / rate;
    // Equal ratios space the points evenly on a logarithmic axis. From 20 to 20000 Hz in 10 steps
    // the ratio is 1000^(1/10), about 2, so nearly an octave per step.
    const double ratio = std::exp(std::log(fmax / fmin) / n);
    for (int i = 0; i <= n; ++i) {
        grid[i] = static_cast<float>(g);
        magnitude[i] = 1.0f;
        g *= ratio;
    }
    // Sections in series multiply their magnitudes. The output gain is not part of the product, so
    // moving it does not shift the curve.
    for (const SmoothBiquad& s : sections_) {
        if (!s.targetActive)
            continue;
        s.magnitudeResponse(grid, section, n);
        for (int i = 0; i <= n; ++i)
            magnitude[i] *= section[i];
    }
    // The floor keeps the logarithm finite where a cut reaches zero; the lowest value is -300 dB.
    for (int i = 0; i <= n; ++i)
        out[i] = 20.0f * std::log10(std::max(magnitude[i], 1e-15f));
}

} // namespace N4
} // namespace Zel
