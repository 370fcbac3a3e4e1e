#pragma once
// Renders one effect module from patch XML through the engine with test audio at its
// input. A test-only part, "TestInputFeed", stands first in the patch and copies the
// engine's host input channels into the patch buffers (its input-silent flag cleared,
// so zeros count as signal), which the effect under test then processes.
//
//   EffectRender r(44100.0, 512, 120.0);
//   RenderResult out = r.run("Delay", "<Mix>1</Mix>", impulse(44100, 0.5 * 44100), 2.0);
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/N4Effect.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "engine/core/N4Voice.h"
#include "tools/n4render/N4Render.h"

namespace effecttest {

class TestInputFeed : public Zel::N4::N4Effect {
public:
    TestInputFeed(zqDSP_Parent* parent, zqStreamInfo* info) : N4Effect(parent, info)
    {
        if (parent) {
            std::int32_t size = 0;
            patch_ = static_cast<const Zel::N4::N4Patch*>(parent->getData('N4pp', &size));
        }
    }
    static zqDSP* create(zqDSP* parent, zqStreamInfo* info) { return new TestInputFeed(parent, info); }

    void process(float** inputs, float** outputs, std::int32_t frames, std::uint32_t* flags,
                 std::int32_t offset) override
    {
        Zel::N4::N4StreamManager* sm = patch_ ? patch_->getStreamManager() : nullptr;
        for (int c = 0; c < 2; ++c) {
            const float* src = sm && sm->hostInputs && c < sm->inputChannelCount ? sm->hostInputs[c] : nullptr;
            for (std::int32_t i = 0; i < frames; ++i)
                outputs[c][offset + i] = src ? src[offset + i] : 0.0f;
        }
        if (flags)
            *flags &= ~static_cast<std::uint32_t>(zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent);
    }

private:
    const Zel::N4::N4Patch* patch_ = nullptr;
};

inline void registerInputFeed()
{
    Zel::N4::N4ModuleRegistry::registerModule("TestInputFeed", &TestInputFeed::create, 4);
}

// A parent part that keeps a groove, standing in for the sequencer parts: answers
// 'grve' with sixteen offsets in beats (one per sixteenth of the bar).
class GrooveSender : public zqDSP_Parent {
public:
    float offsets[16] = {};
    int asked = 0;
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code != 'grve')
            return zqDSP_Parent::getData(code, size);
        ++asked;
        if (size)
            *size = 64;
        return offsets;
    }
};

// Stereo test audio.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    std::size_t frames() const { return left.size(); }
};

inline Stereo impulse(std::size_t frames, std::size_t at, float l = 1.0f, float r = 0.0f)
{
    Stereo s(frames);
    if (at < frames) {
        s.left[at] = l;
        s.right[at] = r;
    }
    return s;
}

// Both channels held at one value.
inline Stereo constant(std::size_t frames, float v = 1.0f)
{
    Stereo s(frames);
    std::fill(s.left.begin(), s.left.end(), v);
    std::fill(s.right.begin(), s.right.end(), v);
    return s;
}

// Both channels carry one sine from phase 0.
inline Stereo sine(std::size_t frames, double hz, double rate = 44100.0)
{
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

struct Rendered {
    std::vector<float> left, right;
    int nonFinite = 0;
    std::size_t frames() const { return left.size(); }
};

class EffectRender {
public:
    explicit EffectRender(double rate = 44100.0, int block = 512, double tempo = 120.0)
    {
        registerInputFeed();
        settings_.sampleRate = rate;
        settings_.blockSize = block;
        settings_.tempo = tempo;
        settings_.playing = true;
        passGain_ = measurePassGain();
    }

    // The part that feeds the test audio in. TestInputFeed counts every block as sound;
    // n4-render's "RenderInput" flags an all-zero block silent, as a silent instrument or
    // host track before the effect does, so the effect skips and counts its tail as it
    // would in a song.
    enum class Feed { EveryBlockSounds, SilenceFlagged };
    void setFeed(Feed feed) { feed_ = feed; }
    // The pace of the engine's idle work in the renders of the next load (a host's timer:
    // 0.04 s); 0, the default, runs it after every block.
    void setIdleSeconds(double seconds) { settings_.idleSeconds = seconds; }

    std::string patchXml(const std::string& type, const std::string& params, bool muted = false) const
    {
        const char* feed = feed_ == Feed::SilenceFlagged ? "RenderInput" : "TestInputFeed";
        return std::string("<N4Patch><N4Part Type=\"") + feed + "\"/><N4Part Type=\"" + type + "\"" +
               (muted ? " Mute=\"On\"" : "") + ">" + params + "</N4Part></N4Patch>";
    }

    // Loads the patch; the module under test is part 1 (muted: muted from the start, so
    // it has processed nothing when it is first unmuted).
    bool load(const std::string& type, const std::string& params = "", bool muted = false)
    {
        renderer_.reset(new n4render::PatchRenderer(settings_));
        std::string error;
        const bool ok = renderer_->loadPatchXml(patchXml(type, params, muted), error);
        EXPECT_TRUE(ok) << error;
        return ok && renderer_->patch() && renderer_->patch()->getPartCount() == 2;
    }

    // The module under test (after load).
    zqDSP* module() const
    {
        return renderer_ && renderer_->patch() ? renderer_->patch()->getPartObject(1) : nullptr;
    }
    n4render::PatchRenderer& renderer() { return *renderer_; }
    // Prepares the engine again at the same settings, as a host's deactivation and
    // reactivation does: the patch prepares every part.
    void reactivate() { renderer_->engine()->prepare(&renderer_->streamInfo()); }

    // Renders seconds from the current position with the given input (silence after it).
    Rendered render(const Stereo& in, double seconds)
    {
        n4render::InputAudio input;
        input.channels = 2;
        input.samples.resize(in.frames() * 2);
        for (std::size_t i = 0; i < in.frames(); ++i) {
            input.samples[2 * i] = in.left[i];
            input.samples[2 * i + 1] = in.right[i];
        }
        n4render::RenderResult out;
        renderer_->render(seconds, {}, &input, out);
        Rendered r;
        const std::size_t n = out.frames();
        r.left.resize(n);
        r.right.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            r.left[i] = out.samples[i * static_cast<std::size_t>(out.channels)];
            r.right[i] = out.samples[i * static_cast<std::size_t>(out.channels) + 1];
        }
        r.nonFinite = out.nonFiniteSamples;
        // The engine's own output stage (not the module) scales by a hair; undone here.
        for (std::size_t i = 0; i < n; ++i) {
            r.left[i] /= passGain_;
            r.right[i] /= passGain_;
        }
        return r;
    }

    Rendered run(const std::string& type, const std::string& params, const Stereo& in, double seconds)
    {
        if (!load(type, params))
            return Rendered();
        return render(in, seconds);
    }

private:
    // The level a bare feed comes out at through the engine.
    float measurePassGain()
    {
        n4render::PatchRenderer bare(settings_);
        std::string error;
        if (!bare.loadPatchXml("<N4Patch><N4Part Type=\"TestInputFeed\"/></N4Patch>", error))
            return 1.0f;
        n4render::InputAudio input;
        input.channels = 2;
        input.samples.assign(2 * 1024, 0.0f);
        input.samples[2 * 1000] = 1.0f;
        n4render::RenderResult out;
        bare.render(1024.0 / settings_.sampleRate, {}, &input, out);
        const float g = out.frames() > 1000 ? out.samples[1000 * static_cast<std::size_t>(out.channels)] : 1.0f;
        return g > 0.5f && g < 2.0f ? g : 1.0f;
    }

    float passGain_ = 1.0f;
    Feed feed_ = Feed::EveryBlockSounds;
    n4render::RenderSettings settings_;
    std::unique_ptr<n4render::PatchRenderer> renderer_;
};

// While it lives, and when every type named is an audio effect (which takes no voices),
// the engine instances built for renders get voice slots of the voice base's size only:
// a test that loads a patch for every case would otherwise spend more on pools sized for
// the largest instrument than on its renders. Build it after the first EffectRender (the
// engine's modules are registered from there on).
class SmallVoicePool {
public:
    explicit SmallVoicePool(const std::vector<std::string>& types) : saved_(Zel::N4::N4VoiceManager::voiceSize())
    {
        for (const std::string& t : types)
            if (Zel::N4::N4ModuleRegistry::kindOf(t.c_str()) != 4)
                return;
        Zel::N4::N4VoiceManager::setVoiceSize(sizeof(Zel::N4::N4Voice));
    }
    ~SmallVoicePool() { Zel::N4::N4VoiceManager::setVoiceSize(saved_); }
    SmallVoicePool(const SmallVoicePool&) = delete;
    SmallVoicePool& operator=(const SmallVoicePool&) = delete;

private:
    std::size_t saved_;
};

// Index of the largest magnitude in [from, to).
inline std::size_t peakIndex(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    std::size_t best = from;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best]))
            best = i;
    return best;
}

// First index in [from, to) whose magnitude exceeds the threshold; `to` when none.
inline std::size_t onset(const std::vector<float>& v, std::size_t from, std::size_t to, float threshold = 1e-3f)
{
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            return i;
    return to;
}

// Largest sample-to-sample step in [from, to).
inline float largestStep(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    float m = 0.0f;
    for (std::size_t i = from + 1; i < to && i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i] - v[i - 1]));
    return m;
}

} // namespace effecttest
