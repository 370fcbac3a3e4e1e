#include "engine/modules/dynamics/GraphicEQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/EffectGlide.h"
#include "engine/core/LevelBound.h"
#include "engine/core/LinearSolve.h"
#include "framework/zqParameterType.h"

namespace Zel {
namespace N4 {

namespace {

zqParameterTypeCutBoost s_band("%+.1f", "dB", -12.0f, 12.0f);
zqParameterTypeCutBoost s_output("%+.1f", "dB", -20.0f, 20.0f);

const zqParameterInfo s_params[GraphicEQ::kParamCount] = {
    // index, key, kind, default, display name, type, description, flags, short name
    {0, "Band31", 0, 0.5f, "31 Hz", &s_band, nullptr, 0, nullptr},
    {1, "Band63", 0, 0.5f, "63 Hz", &s_band, nullptr, 0, nullptr},
    {2, "Band125", 0, 0.5f, "125 Hz", &s_band, nullptr, 0, nullptr},
    {3, "Band250", 0, 0.5f, "250 Hz", &s_band, nullptr, 0, nullptr},
    {4, "Band500", 0, 0.5f, "500 Hz", &s_band, nullptr, 0, nullptr},
    {5, "Band1k", 0, 0.5f, "1 kHz", &s_band, nullptr, 0, nullptr},
    {6, "Band2k", 0, 0.5f, "2 kHz", &s_band, nullptr, 0, nullptr},
    {7, "Band4k", 0, 0.5f, "4 kHz", &s_band, nullptr, 0, nullptr},
    {8, "Band8k", 0, 0.5f, "8 kHz", &s_band, nullptr, 0, nullptr},
    {9, "Band16k", 0, 0.5f, "16 kHz", &s_band, nullptr, 0, nullptr},
    {10, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
};

constexpr float kLowestCentre = 31.25f;
// Bands from this fraction of the sample rate up are left out.
constexpr double kHighestCentre = 0.45;
// Width of every section in octaves between its half-gain (in dB) points.
constexpr double kOctaves = 1.3;
// The fit: the gain of the first pass's section shapes, the weight of the points
// between centres against a centre's, and the number of passes.
constexpr double kPrototypeGain = 17.0;
constexpr double kBetweenWeight = 0.5;
constexpr int kPasses = 3;
// A section gain the fit may ask for, at most (dB).
constexpr double kLargestSectionGain = 40.0;
// Glides: time constant of each of the two stages, and the distance (dB) within which a
// section takes its target.
constexpr double kGlideSeconds = 5.5 / 625.0;
constexpr double kSnapDb = 1e-3;
constexpr double kSolveSeconds = 0.002;
constexpr double kLn2 = 0.69314718055994531;
constexpr double kPi = 3.14159265358979323846;

double gainOfDecibels(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// Response in dB of a peaking section of width alpha and power gain a2 (10^(dB/20)) at a
// point: |H|^2 = (d + alpha^2 a2 s) / (d + alpha^2 s / a2), with d = (cos w_k - cos w)^2
// and s = sin^2 w.
double sectionDb(double d, double s, double alpha, double a2)
{
    const double e = alpha * alpha * s;
    return 10.0 * std::log10((d + e * a2) / (d + e / a2));
}
} // namespace

GraphicEQ::GraphicEQ(zqDSP_Parent* parent, zqStreamInfo* streamInfo) : N4Effect(parent, streamInfo)
{
    setParameterTable(s_params, kParamCount, kParamCount);
}

GraphicEQ::~GraphicEQ() = default;

zqDSP* GraphicEQ::create(zqDSP* parent, zqStreamInfo* streamInfo)
{
    return new GraphicEQ(parent, streamInfo);
}

const zqParameterInfo* GraphicEQ::parameterTable()
{
    return s_params;
}

float GraphicEQ::centreOf(int band)
{
    return kLowestCentre * static_cast<float>(1 << band);
}

void GraphicEQ::tune()
{
    const double sr = static_cast<double>(sampleRate);
    active_ = 0;
    while (active_ < kBands && centreOf(active_) < kHighestCentre * sr)
        ++active_;
    double bandW[kBands] = {};
    for (int k = 0; k < active_; ++k) {
        const double w = 2.0 * kPi * centreOf(k) / sr;
        bandW[k] = w;
        sections_[k] = Section();
        sections_[k].cosw = std::cos(w);
        sections_[k].alpha = std::sin(w) * std::sinh(kLn2 / 2.0 * kOctaves * w / std::sin(w));
    }
    for (int k = active_; k < kBands; ++k)
        sections_[k] = Section();
    points_ = 0;
    for (int k = 0; k < active_; ++k)
        for (int p = 0; p <= (k + 1 < active_ ? kBetween : 0); ++p) {
            const double place = static_cast<double>(p) / (kBetween + 1);
            const double w = bandW[k] * std::pow(2.0, place);
            pointCos_[points_] = std::cos(w);
            pointSin2_[points_] = std::sin(w) * std::sin(w);
            pointBand_[points_] = k;
            pointPlace_[points_] = place;
            pointWeight_[points_] = p == 0 ? 1.0 : kBetweenWeight;
            for (int j = 0; j < active_; ++j) {
                // cos a - cos b = -2 sin((a + b) / 2) sin((a - b) / 2), exact for close angles.
                const double d = 2.0 * std::sin((bandW[j] + w) / 2.0) * std::sin((bandW[j] - w) / 2.0);
                distance_[points_][j] = d * d;
            }
            ++points_;
        }
    for (int n = 0; n <= kRamp; ++n)
        glide_[n] = 1.0 - std::exp(-static_cast<double>(n) / (kGlideSeconds * sr));
    solveInterval_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(kSolveSeconds * sr));
}

void GraphicEQ::solve()
{
    outputTarget_ = gainOfDecibels(s_output.toPlain(zqParameterType::sanitize(values[kOutput])));
    const int n = active_;
    if (n == 0)
        return;
    double slider[kBands];
    for (int k = 0; k < n; ++k)
        slider[k] = s_band.toPlain(zqParameterType::sanitize(values[k]));
    double goal[kMaxPoints];
    for (int i = 0; i < points_; ++i) {
        const int k = pointBand_[i];
        const double u = pointPlace_[i];
        goal[i] = u == 0.0 ? slider[k] : (1.0 - u) * slider[k] + u * slider[k + 1];
    }
    // Weighted least squares over the points: the response of section k per dB of its
    // gain, taken at the gain of the shape, is column k.
    double gain[kBands];
    std::copy(slider, slider + n, gain);
    for (int pass = 0; pass < kPasses; ++pass) {
        double shape[kBands], power[kBands];
        for (int k = 0; k < n; ++k) {
            shape[k] = pass == 0 ? kPrototypeGain : std::fabs(gain[k]) < 1.0 ? (gain[k] < 0.0 ? -1.0 : 1.0) : gain[k];
            power[k] = gainOfDecibels(shape[k]);
        }
        double normal[kBands * kBands] = {};
        double right[kBands] = {};
        for (int i = 0; i < points_; ++i) {
            double column[kBands];
            for (int k = 0; k < n; ++k)
                column[k] = sectionDb(distance_[i][k], pointSin2_[i], sections_[k].alpha, power[k]) / shape[k];
            const double w = pointWeight_[i];
            for (int r = 0; r < n; ++r) {
                right[r] += w * column[r] * goal[i];
                for (int c = 0; c < n; ++c)
                    normal[r * n + c] += w * column[r] * column[c];
            }
        }
        if (!solveLinear(normal, right, n))
            break;
        for (int k = 0; k < n; ++k)
            gain[k] = std::isfinite(right[k]) ? std::min(std::max(right[k], -kLargestSectionGain), kLargestSectionGain)
                                              : 0.0;
    }
    for (int k = 0; k < n; ++k)
        sections_[k].target = gain[k];
}

void GraphicEQ::design(const Section& s, double gainDb, double& b0, double& b1, double& b2, double& a2)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double norm = 1.0 / (1.0 + s.alpha / a);
    b0 = (1.0 + s.alpha * a) * norm;
    b1 = -2.0 * s.cosw * norm;
    b2 = (1.0 - s.alpha * a) * norm;
    a2 = (1.0 - s.alpha / a) * norm;
}

void GraphicEQ::settle()
{
    for (int k = 0; k < active_; ++k) {
        Section& s = sections_[k];
        s.gain = s.toward = s.target;
        design(s, s.gain, s.b0, s.b1, s.b2, s.a2);
        s.db0 = s.db1 = s.db2 = s.da2 = 0.0;
    }
    outputGain_ = outputToward_ = outputNext_ = outputTarget_;
    outputStep_ = 0.0;
}

void GraphicEQ::clearStates()
{
    for (Section& s : sections_)
        for (int c = 0; c < 2; ++c)
            s.s1[c] = s.s2[c] = 0.0;
}

bool GraphicEQ::beginRamp(int n)
{
    const double glide = glide_[n];
    const double ramp = 1.0 / n;
    // Two one-pole stages: the value sets off with no jump in its slope.
    auto step = [glide](double& value, double& toward, double target, double snap) {
        toward += (target - toward) * glide;
        value += (toward - value) * glide;
        if (std::fabs(target - toward) < snap && std::fabs(target - value) < snap)
            value = toward = target;
    };
    bool moving = false;
    for (int k = 0; k < active_; ++k) {
        Section& s = sections_[k];
        s.db0 = s.db1 = s.db2 = s.da2 = 0.0;
        if (s.gain == s.target && s.toward == s.target)
            continue;
        step(s.gain, s.toward, s.target, kSnapDb);
        double b0, b1, b2, a2;
        design(s, s.gain, b0, b1, b2, a2);
        s.db0 = (b0 - s.b0) * ramp;
        s.db1 = (b1 - s.b1) * ramp;
        s.db2 = (b2 - s.b2) * ramp;
        s.da2 = (a2 - s.a2) * ramp;
        moving = true;
    }
    outputStep_ = 0.0;
    outputNext_ = outputGain_;
    if (outputGain_ != outputTarget_ || outputToward_ != outputTarget_) {
        step(outputNext_, outputToward_, outputTarget_, kSnapDb * 0.1151 * outputTarget_); // 1e-3 dB
        outputStep_ = (outputNext_ - outputGain_) * ramp;
        moving = true;
    }
    return moving;
}

void GraphicEQ::runRamp(float* left, float* right, int n, bool moving)
{
    for (int i = 0; i < n; ++i) {
        double l = left[i], r = right[i];
        for (int k = 0; k < active_; ++k) {
            Section& s = sections_[k];
            if (moving) {
                s.b0 += s.db0;
                s.b1 += s.db1;
                s.b2 += s.db2;
                s.a2 += s.da2;
            }
            const double yl = s.b0 * l + s.s1[0];
            s.s1[0] = s.b1 * (l - yl) + s.s2[0];
            s.s2[0] = s.b2 * l - s.a2 * yl;
            const double yr = s.b0 * r + s.s1[1];
            s.s1[1] = s.b1 * (r - yr) + s.s2[1];
            s.s2[1] = s.b2 * r - s.a2 * yr;
            l = yl;
            r = yr;
        }
        if (moving)
            outputGain_ += outputStep_;
        left[i] = boundLevel(static_cast<float>(l * outputGain_));
        right[i] = boundLevel(static_cast<float>(r * outputGain_));
    }
    if (!moving)
        return;
    // The ramp ends exactly on the new design.
    outputGain_ = outputNext_;
    for (int k = 0; k < active_; ++k)
        if (sections_[k].db0 != 0.0 || sections_[k].db1 != 0.0 || sections_[k].db2 != 0.0 || sections_[k].da2 != 0.0)
            design(sections_[k], sections_[k].gain, sections_[k].b0, sections_[k].b1, sections_[k].b2, sections_[k].a2);
}

bool GraphicEQ::prepare(zqStreamInfo* info)
{
    N4Effect::prepare(info);
    tune();
    solved_ = changes_.load(std::memory_order_acquire);
    solve();
    settle();
    clearStates();
    sinceSolve_ = solveInterval_;
    idle_ = true;
    return true;
}

void GraphicEQ::setParameter(std::int32_t index, float value)
{
    zqDSP::setParameter(index, value);
    if (index >= 0 && index < kParamCount)
        changes_.fetch_add(1, std::memory_order_release);
}

void GraphicEQ::process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                        std::int32_t offset)
{
    const unsigned changes = changes_.load(std::memory_order_acquire);
    if (!runTail(flags, frames)) {
        // Silent: the sliders' gains are taken at once.
        if (!idle_ || changes != solved_) {
            if (changes != solved_) {
                solved_ = changes;
                solve();
            }
            settle();
            clearStates();
            idle_ = true;
        }
        return;
    }
    idle_ = false;
    if (!beginStereoBlock(true, inputs, outputs, offset, frames))
        return;
    if (changes != solved_ && sinceSolve_ >= solveInterval_) {
        solved_ = changes;
        solve();
        sinceSolve_ = 0;
    }
    sinceSolve_ = std::min(sinceSolve_ + frames, solveInterval_);
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != inputs[c])
            std::memmove(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    for (std::int32_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<std::int32_t>(kRamp, frames - done));
        runRamp(left + done, right + done, n, beginRamp(n));
        done += n;
    }
    // A state that has died away is set to 0, so it never turns subnormal.
    for (int k = 0; k < active_; ++k)
        for (int c = 0; c < 2; ++c) {
            Section& s = sections_[k];
            if (std::fabs(s.s1[c]) < 1e-25 && std::fabs(s.s2[c]) < 1e-25)
                s.s1[c] = s.s2[c] = 0.0;
        }
    // A boosted low band rings on after its input stops: the tail runs while it sounds.
    reloadTailWhenAudible(*this, flags, outputs, offset, frames);
}

} // namespace N4
} // namespace Zel
