#pragma once
// Renders stereo audio through a patch of dynamics modules in the engine, with the
// n4render library. The renderer's input part ("RenderInput", first in every patch)
// copies the engine's host inputs into the patch, so the modules after it process the
// audio the renderer is given; an all-zero input block stays flagged silent.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/N4Patch.h"
#include "framework/zqParameterType.h"
#include "tools/n4render/N4Render.h"

namespace dyntest {

inline void registerTestParts()
{
    n4render::registerModules();
}

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// A patch of the host input followed by the given part elements.
inline std::string patchOf(const std::string& parts)
{
    return "<N4Patch><N4Part Type=\"RenderInput\"/>" + parts + "</N4Patch>";
}

class Renderer {
public:
    explicit Renderer(double rate = 48000.0, int block = 512)
    {
        registerTestParts();
        n4render::RenderSettings s;
        s.sampleRate = rate;
        s.blockSize = block;
        renderer_.reset(new n4render::PatchRenderer(s));
    }

    bool load(const std::string& parts)
    {
        std::string error;
        const bool ok = renderer_->loadPatchXml(patchOf(parts), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // The module at position index of the patch (0 is the host input).
    template <class T>
    T* part(int index = 1) const
    {
        return dynamic_cast<T*>(renderer_->patch()->getPartObject(index));
    }

    Stereo render(const Stereo& in)
    {
        n4render::InputAudio input;
        input.channels = 2;
        input.samples.resize(in.size() * 2);
        for (std::size_t i = 0; i < in.size(); ++i) {
            input.samples[2 * i] = in.left[i];
            input.samples[2 * i + 1] = in.right[i];
        }
        n4render::RenderResult result;
        renderer_->render(static_cast<double>(in.size()) / renderer_->settings().sampleRate, {}, &input, result);
        Stereo out;
        const std::size_t frames = result.frames();
        out.left.resize(frames);
        out.right.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            out.left[i] = result.samples[i * static_cast<std::size_t>(result.channels)];
            out.right[i] = result.samples[i * static_cast<std::size_t>(result.channels) + 1];
        }
        return out;
    }

    n4render::PatchRenderer& engine() { return *renderer_; }

private:
    std::unique_ptr<n4render::PatchRenderer> renderer_;
};

// Signals.
inline Stereo constant(std::size_t frames, float left, float right)
{
    return {std::vector<float>(frames, left), std::vector<float>(frames, right)};
}

inline Stereo sine(std::size_t frames, double hz, double rate, float amplitude)
{
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

inline float peakOf(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

inline double dB(double gain)
{
    return 20.0 * std::log10(gain);
}

// One row of a parameter table as the tests expect it; null text or unit: not checked.
struct RowExpectation {
    const char* key;
    const char* name;
    float defaultValue;
    std::int32_t flags;
    const char* text; // the default's text
    const char* unit;
};

inline void expectRows(zqDSP& dsp, const std::vector<RowExpectation>& rows)
{
    char text[kParameterTextSize];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowExpectation& e = rows[i];
        const zqParameterInfo* row = dsp.getParameterInfo(static_cast<std::int32_t>(i));
        ASSERT_NE(row, nullptr) << i;
        SCOPED_TRACE(e.key);
        // The rows are packed to 4 bytes: their pointers are read into locals before the
        // checks take references to them.
        const char* const key = row->key;
        const char* const name = row->displayName;
        const char* const description = row->description;
        const char* const shortName = row->shortName;
        const zqParameterType* const type = row->type;
        EXPECT_EQ(row->index, static_cast<std::int32_t>(i));
        EXPECT_STREQ(key, e.key);
        EXPECT_STREQ(name, e.name);
        EXPECT_FLOAT_EQ(row->defaultValue, e.defaultValue);
        EXPECT_EQ(row->flags, e.flags);
        EXPECT_EQ(description, nullptr);
        EXPECT_EQ(shortName, nullptr);
        if (e.text) {
            type->toString(text, row->defaultValue);
            EXPECT_STREQ(text, e.text);
        }
        if (e.unit) {
            type->unitText(text, row->defaultValue);
            EXPECT_STREQ(text, e.unit);
        }
    }
}

// A module outside the engine, prepared at 44.1 kHz, fed blocks of constant levels in
// place (right = rightFactor * left).
template <class Module>
struct BlockRunner {
    explicit BlockRunner(int maxBlock = 512, float rightFactor = 1.0f) : factor(rightFactor)
    {
        info.setMaxBlockSize(maxBlock);
        module.reset(new Module(nullptr, &info));
        module->prepare(&info);
    }
    std::uint32_t run(float level, int frames = 512, std::uint32_t flags = 0)
    {
        l.assign(static_cast<std::size_t>(frames), level);
        r.assign(static_cast<std::size_t>(frames), factor * level);
        float* ch[2] = {l.data(), r.data()};
        module->process(ch, ch, frames, &flags, 0);
        return flags;
    }
    zqStreamInfo info;
    std::unique_ptr<Module> module;
    std::vector<float> l, r;
    float factor;
};

// Renders through a fresh patch of one module of the type with the given parameter
// elements; the module is handed out when asked for (valid until the next call).
template <class Module>
Stereo renderModule(const char* type, const std::string& settings, const Stereo& in, Module** module = nullptr,
                    double rate = 48000.0)
{
    static std::unique_ptr<Renderer> r;
    r.reset(new Renderer(rate));
    EXPECT_TRUE(r->load(std::string("<N4Part Type=\"") + type + "\">" + settings + "</N4Part>"));
    if (module)
        *module = r->template part<Module>();
    return r->render(in);
}

inline float readFloat(zqDSP* dsp, std::int32_t code)
{
    std::int32_t size = 0;
    const void* p = dsp->getData(code, &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const float*>(p) : -999.0f;
}

} // namespace dyntest
