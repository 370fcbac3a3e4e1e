#pragma once
// Renders one effect (or a small chain) of the dynamics family through the engine, the
// way a patch runs it: patch XML into n4render's PatchRenderer, interleaved output back,
// split into channels. The signal enters the patch through the test-only part
// "FxTestSource", which writes the test's stereo signal into the patch's channels; the
// effects follow it in the patch.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/modules/N4Modules.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "tools/n4render/N4Render.h"

namespace fxtest {

struct Stereo {
    std::vector<float> l, r;
    std::size_t size() const { return l.size(); }
};

// The signal of the render in progress, played from its start by every new source.
inline const Stereo*& currentSignal()
{
    static const Stereo* signal = nullptr;
    return signal;
}

class SignalSource : public zqDSP {
public:
    SignalSource(zqDSP_Parent* parent, zqStreamInfo* info) : zqDSP(parent, info) {}
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info) { return new SignalSource(parent, info); }
    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override
    {
        const Stereo* s = currentSignal();
        for (std::int32_t i = 0; i < frames; ++i, ++position_) {
            const bool inside = s && position_ < s->size();
            outputs[0][offset + i] = inside ? s->l[position_] : 0.0f;
            outputs[1][offset + i] = inside ? s->r[position_] : 0.0f;
        }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
    }

private:
    std::size_t position_ = 0;
};

// Registers the source and the engine's modules (once).
inline void registerTestModules()
{
    Zel::N4::N4ModuleRegistry::registerModule("FxTestSource", &SignalSource::create, Zel::N4::AudioEffect);
    Zel::N4::provideEngineModules();
}

// One part's XML: <N4Part Type="type"><Key>value</Key>...</N4Part>. Values are what the
// patch reader takes: normalised numbers for continuous rows, item texts for lists.
inline std::string partXml(const std::string& type, const std::vector<std::pair<std::string, std::string>>& values = {})
{
    std::string xml = "<N4Part Type=\"" + type + "\">";
    for (const auto& v : values)
        xml += "<" + v.first + ">" + v.second + "</" + v.first + ">";
    return xml + "</N4Part>";
}

// A patch of the test source followed by the parts.
inline std::string patchOf(const std::string& parts)
{
    return "<N4Patch><N4Part Type=\"FxTestSource\"/>" + parts + "</N4Patch>";
}

// Renders input through the patch at the rate and block size given.
inline Stereo render(const std::string& patchXml, const Stereo& input, double rate = 48000.0, int block = 512,
                     std::string* error = nullptr)
{
    registerTestModules();
    n4render::RenderSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = block;
    n4render::PatchRenderer renderer(settings);
    std::string why;
    Stereo out;
    if (!renderer.loadPatchXml(patchXml, why)) {
        if (error)
            *error = why;
        return out;
    }
    currentSignal() = &input;
    n4render::RenderResult result;
    renderer.render(static_cast<double>(input.size()) / rate, {}, nullptr, result);
    currentSignal() = nullptr;
    const std::size_t n = result.frames();
    out.l.resize(n);
    out.r.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.l[i] = result.samples[i * static_cast<std::size_t>(result.channels)];
        out.r[i] = result.samples[i * static_cast<std::size_t>(result.channels) + 1];
    }
    return out;
}

inline Stereo sine(double hz, double amplitude, double seconds, double rate = 48000.0)
{
    Stereo s;
    const auto n = static_cast<std::size_t>(seconds * rate);
    s.l.resize(n);
    s.r.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        s.l[i] = s.r[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

// Amplitude of the component at hz over samples [from, from + count), by correlation.
inline double amplitudeAt(const std::vector<float>& x, double hz, double rate, std::size_t from, std::size_t count)
{
    double c = 0.0, s = 0.0;
    for (std::size_t i = 0; i < count && from + i < x.size(); ++i) {
        const double w = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        c += x[from + i] * std::cos(w);
        s += x[from + i] * std::sin(w);
    }
    return 2.0 * std::sqrt(c * c + s * s) / static_cast<double>(count);
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The text a module's row shows for a normalised value.
inline std::string textOf(zqDSP& dsp, int row, float x)
{
    char buffer[kParameterTextSize];
    dsp.getParameterInfo(row)->type->toString(buffer, x);
    return buffer;
}

// Runs a module over a stereo signal in place, in blocks of the given size.
template <class M>
void runBlocks(M& m, Stereo& s, int block, std::uint32_t flagsIn = 0)
{
    for (std::size_t at = 0; at < s.size(); at += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), s.size() - at));
        float* ch[2] = {s.l.data() + at, s.r.data() + at};
        std::uint32_t flags = flagsIn;
        m.process(ch, ch, n, &flags, 0);
    }
}

inline bool allFinite(const Stereo& s)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i]))
            return false;
    return true;
}

} // namespace fxtest
