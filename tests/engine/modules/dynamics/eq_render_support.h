#pragma once
// Rendering EQ-family modules through the engine for tests: a test-only source part
// ("EqTestSignal") writes a given signal into the patch's buffers ahead of the module
// under test, the patch is built from XML by tools/n4render's library, and the output
// is compared with the same patch without the module (so the patch's own output stage
// cancels). Also complex responses of measured impulse responses and of transfer
// functions written as polynomials in z^-1.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/N4Effect.h"
#include "engine/core/N4ModuleRegistry.h"
#include "framework/zqParameterType.h"
#include "tools/n4render/N4Render.h"

namespace eqtest {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// The signal the source part plays, one vector per channel (shared by every instance).
inline std::vector<std::vector<float>>& signal()
{
    static std::vector<std::vector<float>> s;
    return s;
}

class SignalSource : public Zel::N4::N4Effect {
public:
    SignalSource(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
    {
        static const zqParameterInfo row[1] = {{0, "Unused", 0, 0.0f, "Unused", nullptr, nullptr, 0, nullptr}};
        setParameterTable(row, 1, 1);
    }
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info) { return new SignalSource(parent, info); }
    void process(float**, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        const auto& s = signal();
        for (std::size_t c = 0; c < s.size(); ++c)
            for (std::int32_t i = 0; i < frames; ++i) {
                const std::size_t at = position_ + static_cast<std::size_t>(i);
                outputs[c][offset + i] = at < s[c].size() ? s[c][at] : 0.0f;
            }
        position_ += static_cast<std::size_t>(frames);
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent |
                                              zelPlugin::kProcessClearOutputs);
    }

private:
    std::size_t position_ = 0;
};

inline void registerSource()
{
    static const bool done = [] {
        Zel::N4::N4ModuleRegistry::registerModule("EqTestSignal", &SignalSource::create, 4);
        return true;
    }();
    (void)done;
}

// Renders the signal (channels of equal length) through the source and the given parts
// XML; answers one vector per output channel, or empty when the patch was refused.
inline std::vector<std::vector<float>> render(const std::string& partsXml, const std::vector<std::vector<float>>& in,
                                              double rate = 48000.0, int block = 512)
{
    registerSource();
    signal() = in;
    n4render::RenderSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    n4render::PatchRenderer r(settings);
    std::string error;
    if (!r.loadPatchXml("<N4Patch><N4Part Type=\"EqTestSignal\"/>" + partsXml + "</N4Patch>", error))
        return {};
    n4render::RenderResult out;
    r.render(static_cast<double>(in[0].size()) / rate, {}, nullptr, out);
    std::vector<std::vector<float>> channels(2, std::vector<float>(out.frames()));
    for (std::size_t f = 0; f < out.frames(); ++f)
        for (int c = 0; c < 2; ++c)
            channels[static_cast<std::size_t>(c)][f] = out.samples[f * 2 + static_cast<std::size_t>(c)];
    return channels;
}

// An impulse of the given height at `at` in both channels, `length` samples in all.
inline std::vector<std::vector<float>> impulse(std::size_t length, std::size_t at, float height = 0.5f)
{
    std::vector<std::vector<float>> s(2, std::vector<float>(length, 0.0f));
    s[0][at] = s[1][at] = height;
    return s;
}

// Complex response at frequency f (Hz) of the samples from `at` on, as an impulse
// response of the given height.
inline Complex responseAt(const std::vector<float>& y, std::size_t at, double f, double rate, double height)
{
    Complex sum = 0.0;
    const Complex turn = std::polar(1.0, -2.0 * kPi * f / rate);
    Complex phasor = 1.0; // e^{-jw (n - at)}, by recurrence
    for (std::size_t n = at; n < y.size(); ++n) {
        sum += static_cast<double>(y[n]) * phasor;
        phasor *= turn;
    }
    return sum / height;
}

inline double dB(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// A polynomial in z^-1 evaluated at z = e^{jw}.
inline Complex poly(const std::vector<double>& c, double w)
{
    Complex sum = 0.0;
    for (std::size_t k = 0; k < c.size(); ++k)
        sum += c[k] * std::polar(1.0, -w * static_cast<double>(k));
    return sum;
}

// Measured gain in dB of a module's parts XML at the frequencies, from one impulse render
// against the source-only render.
struct Measured {
    std::vector<Complex> left, right;
};
inline Measured measure(const std::string& partsXml, const std::vector<double>& freqs, double rate = 48000.0,
                        std::size_t length = 48000, std::size_t at = 9600, float height = 0.5f)
{
    const auto in = impulse(length, at, height);
    // The patch's own gain, from a render without the module (the same for every module,
    // so kept per rate).
    static std::vector<std::pair<double, double>> ownGains;
    auto known = std::find_if(ownGains.begin(), ownGains.end(), [&](const auto& g) { return g.first == rate; });
    if (known == ownGains.end()) {
        const auto ref = render("", in, rate);
        ownGains.push_back({rate, ref.empty() ? 1.0 : static_cast<double>(ref[0][at]) / height});
        known = ownGains.end() - 1;
    }
    const double gain = known->second;
    const auto out = render(partsXml, in, rate);
    Measured m;
    for (double f : freqs) {
        m.left.push_back(out.empty() ? Complex(0) : responseAt(out[0], at, f, rate, height * gain));
        m.right.push_back(out.empty() ? Complex(0) : responseAt(out[1], at, f, rate, height * gain));
    }
    return m;
}

// Normalised value of a plain value on an exponential range.
inline double expNorm(double plain, double min, double max)
{
    return std::log(plain / min) / std::log(max / min);
}

// A number as patch XML text.
inline std::string num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.7f", v);
    return b;
}

// Parts XML of one module with parameters given as (key, text) pairs.
inline std::string part(const std::string& type, const std::vector<std::pair<std::string, std::string>>& params = {})
{
    std::string x = "<N4Part Type=\"" + type + "\">";
    for (const auto& p : params)
        x += "<" + p.first + ">" + p.second + "</" + p.first + ">";
    return x + "</N4Part>";
}

// What a parameter row shows for a normalised value: the number of its text (NaN when
// the text holds none) and its unit text.
struct Shown {
    double number;
    std::string unit;
    // The number in the base unit: an SI prefix in front of base is applied.
    double in(const std::string& base) const
    {
        if (unit.size() == base.size() + 1 && unit.compare(1, std::string::npos, base) == 0) {
            switch (unit[0]) {
            case 'u': return number * 1e-6;
            case 'm': return number * 1e-3;
            case 'k': return number * 1e3;
            default: break;
            }
        }
        return number;
    }
};
inline Shown shown(const zqParameterType* type, float x)
{
    char text[kParameterTextSize] = {};
    char unit[kParameterTextSize] = {};
    type->toString(text, x);
    type->unitText(unit, x);
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double number = 0.0;
    if (!(in >> number))
        number = std::nan("");
    return {number, unit};
}

} // namespace eqtest
