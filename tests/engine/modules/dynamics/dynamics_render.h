#pragma once
// Renders stereo audio through a patch of dynamics modules in the engine, with the
// n4render library. A small test-only part ("TestHostInput", first in every patch)
// copies the engine's host inputs into the patch, so the modules after it process the
// audio the renderer is given; an all-zero input block stays flagged silent.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/N4Effect.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "tools/n4render/N4Render.h"

namespace dyntest {

class HostInputPart : public Zel::N4::N4Effect {
public:
    HostInputPart(zqDSP* parent, zqStreamInfo* info) : N4Effect(parent, info), patch_(dynamic_cast<Zel::N4::N4Patch*>(parent)) {}
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info) { return new HostInputPart(parent, info); }

    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags, std::int32_t offset) override
    {
        Zel::N4::N4StreamManager* sm = patch_ ? patch_->getStreamManager() : nullptr;
        float** host = sm ? sm->hostInputs : nullptr;
        bool sounding = false;
        for (int c = 0; c < 2; ++c) {
            float* out = outputs[c] + offset;
            const float* in = host && host[c] ? host[c] + offset : nullptr;
            for (int i = 0; i < frames; ++i) {
                out[i] = in ? in[i] : 0.0f;
                sounding = sounding || out[i] != 0.0f;
            }
        }
        *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessClearOutputs);
        if (sounding)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent);
    }

private:
    Zel::N4::N4Patch* patch_;
};

inline void registerTestParts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Zel::N4::N4ModuleRegistry::registerModule("TestHostInput", &HostInputPart::create, 4);
    n4render::registerModules();
}

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// A patch of the host input followed by the given part elements.
inline std::string patchOf(const std::string& parts)
{
    return "<N4Patch><N4Part Type=\"TestHostInput\"/>" + parts + "</N4Patch>";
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

inline float readFloat(zqDSP* dsp, std::int32_t code)
{
    std::int32_t size = 0;
    const void* p = dsp->getData(code, &size);
    EXPECT_EQ(size, 4);
    return p ? *static_cast<const float*>(p) : -999.0f;
}

} // namespace dyntest
