// Vinyl and stereo width on rendered audio, and every type of the family through the
// engine from patch XML.
#include "engine/modules/modulation/StereoWidth.h"
#include "engine/modules/modulation/Vinyl.h"
#include "engine/core/N4Patch.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effect_rig.h"

using namespace Zel::N4;
using namespace effectrig;

namespace {

TEST(Vinyl, NoNoiseAndNoDriveLeaveTheInput)
{
    EffectRig<Vinyl> rig;
    rig.effect->setParameter(Vinyl::kNoise, 0.0f);
    rig.effect->setParameter(Vinyl::kDrive, 0.0f);
    const auto in = sine(500.0f, 0.5f, 20000);
    const auto out = rig.run(in, sine(700.0f, 0.4f, 20000));
    for (int i = 0; i < 20000; ++i)
        ASSERT_NEAR(out.first[static_cast<std::size_t>(i)], in[static_cast<std::size_t>(i)], 1e-6f) << i;
}

TEST(Vinyl, NoiseFollowsTheMusic)
{
    EffectRig<Vinyl> rig;
    // Silent from the start: no noise at all.
    const auto quiet = rig.run(std::vector<float>(20000, 0.0f), std::vector<float>(20000, 0.0f));
    EXPECT_LT(peak(quiet.first), 1e-5f);
    // Music: noise appears; after it stops the noise holds about 0.1 s, then fades.
    rig.run(sine(300.0f, 0.5f, 22050), sine(300.0f, 0.5f, 22050));
    EXPECT_GT(rig.effect->noiseLevel(), 0.2f);
    rig.run(std::vector<float>(3000, 0.0f), std::vector<float>(3000, 0.0f));
    EXPECT_GT(rig.effect->noiseLevel(), 0.2f); // still holding at 68 ms
    rig.run(std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f));
    EXPECT_LT(rig.effect->noiseLevel(), 0.1f);
    // 'N4zz' shortens a long hold to a second at most.
    EXPECT_TRUE(rig.effect->setData('N4zz', nullptr, 0));
    EXPECT_FALSE(rig.effect->setData('xxxx', nullptr, 0));
}

// Full-scale noise through Vinyl: at 8 kHz with its defaults (the 14 kHz tone filter is
// designed below Nyquist now, where it had run away to non-finite samples), and with
// every row at 1 (a drive into the resonance, +31 dBFS before its output ceiling).
TEST(Vinyl, FullScaleInputStaysFiniteAndBounded)
{
    struct Case {
        float rate;
        bool allAtOne;
    } cases[] = {{8000.0f, false}, {8000.0f, true}, {44100.0f, true}, {48000.0f, true}, {96000.0f, true}};
    for (const Case& c : cases) {
        EffectRig<Vinyl> rig(c.rate, 64);
        if (c.allAtOne)
            for (int i = 0; i < Vinyl::kParamCount; ++i)
                rig.effect->setParameter(i, 1.0f);
        const int n = static_cast<int>(c.rate);
        std::vector<float> l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n));
        unsigned seed = 11;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            l[static_cast<std::size_t>(i)] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
            seed = seed * 1103515245u + 12345u;
            r[static_cast<std::size_t>(i)] = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        }
        const auto out = rig.run(l, r);
        float loudest = 0.0f;
        for (std::size_t i = 0; i < out.first.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.first[i]) && std::isfinite(out.second[i])) << c.rate << " at " << i;
            loudest = std::max(loudest, std::max(std::fabs(out.first[i]), std::fabs(out.second[i])));
        }
        EXPECT_LT(loudest, 15.8f) << c.rate; // +24 dBFS
    }
}

// Types whose gains, each within its range, stack past +24 dBFS at the tops of their
// rows: with full-scale noise in and every value row at 1 (list rows at their defaults),
// or the one gain row named at 1, they stay under their output ceiling, at 8 and 48 kHz.
TEST(ModulationFamily, GainRowsAtTheirTopsStayUnderTheCeiling)
{
    // A key of "" sets every value row; a key sets that row alone.
    const std::pair<const char*, const char*> cases[] = {{"StereoWidth", ""}, {"SurroundDownmix", ""}, {"Phaser", ""},
                                                         {"VocalDoubler", ""}, {"Vocoder", ""},      {"MIDIVocoder", ""},
                                                         {"Spectral", "Gain"}};
    for (const auto& [type, key] : cases)
        for (double rate : {8000.0, 48000.0}) {
            n4render::RenderSettings settings;
            settings.sampleRate = rate;
            n4render::PatchRenderer r(settings);
            std::string error;
            ASSERT_TRUE(r.loadPatchXml(std::string("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"") + type +
                                           "\"/></N4Patch>",
                                       error))
                << error;
            zqDSP* part = r.patch()->getPartObject(1);
            ASSERT_NE(part, nullptr) << type;
            for (int i = 0; i < part->getParameterCount(true); ++i) {
                const zqParameterInfo* row = part->getParameterInfo(i);
                int items = 0;
                if (!row || !row->type || (row->type->getItems(&items) && items > 0))
                    continue;
                if (!*key || (row->key && std::string(row->key) == key))
                    part->setParameter(i, 1.0f);
            }
            n4render::InputAudio input;
            input.channels = 2;
            unsigned seed = 17;
            for (int i = 0; i < static_cast<int>(rate); ++i) {
                seed = seed * 1103515245u + 12345u;
                input.samples.push_back(static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
            }
            n4render::RenderResult out;
            ASSERT_TRUE(r.render(1.0, {}, &input, out));
            EXPECT_EQ(out.nonFiniteSamples, 0) << type << " at " << rate;
            EXPECT_LT(out.peak, 15.8f) << type << " at " << rate; // +24 dBFS
        }
}

TEST(StereoWidth, DefaultsAreTheIdentity)
{
    EffectRig<StereoWidth> rig;
    const auto l = sine(500.0f, 0.5f, 8192);
    const auto r = sine(1300.0f, 0.3f, 8192, 44100.0f, 1.0f);
    const auto out = rig.run(l, r);
    for (int i = 0; i < 8192; ++i) {
        ASSERT_NEAR(out.first[static_cast<std::size_t>(i)], l[static_cast<std::size_t>(i)], 1e-5f) << i;
        ASSERT_NEAR(out.second[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)], 1e-5f) << i;
    }
}

TEST(StereoWidth, WidthDelayAndPan)
{
    const auto l = sine(500.0f, 0.5f, 16384);
    const auto r = sine(1300.0f, 0.3f, 16384, 44100.0f, 1.0f);
    {
        EffectRig<StereoWidth> mono;
        mono.effect->setParameter(StereoWidth::kWidth, 0.0f);
        mono.effect->prepare(&mono.info);
        const auto out = mono.run(l, r);
        for (int i = 8192; i < 16384; ++i) {
            const float m = (l[static_cast<std::size_t>(i)] + r[static_cast<std::size_t>(i)]) * 0.5f;
            ASSERT_NEAR(out.first[static_cast<std::size_t>(i)], m, 1e-4f);
            ASSERT_NEAR(out.second[static_cast<std::size_t>(i)], m, 1e-4f);
        }
    }
    {
        EffectRig<StereoWidth> delayed;
        delayed.effect->setParameter(StereoWidth::kDelay, 1.0f); // 8 ms
        delayed.effect->prepare(&delayed.info);
        const auto out = delayed.run(l, r);
        const int d = static_cast<int>(std::floor(0.008f * 44100.0f));
        for (int i = 8192; i < 16384; ++i) {
            ASSERT_NEAR(out.second[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i - d)], 1e-4f) << i;
            ASSERT_NEAR(out.first[static_cast<std::size_t>(i)], l[static_cast<std::size_t>(i)], 1e-4f);
        }
    }
    {
        EffectRig<StereoWidth> left;
        left.effect->setParameter(StereoWidth::kPanTrim, 0.0f);
        left.effect->prepare(&left.info);
        const auto out = left.run(l, r);
        // Left gain 2.8284 a^2 = 0.7071 on (M + S) = 2 L.
        EXPECT_NEAR(peak(out.first, 8192), 2.0f * 0.5f * 2.8284f * 0.25f, 2e-3f);
        EXPECT_LT(peak(out.second, 8192), 1e-6f);
    }
    EXPECT_FLOAT_EQ(StereoWidth::allpassCoefficient(1.0f, 1.0f, 44100.0f), -0.999f);
}

TEST(StereoWidth, ModeChangesFadeOutAndBackAndPhaseRowsReadFrequencies)
{
    EffectRig<StereoWidth> rig(44100.0f, 256);
    const auto l = sine(500.0f, 0.5f, 44100);
    rig.run(l, l);
    rig.effect->setParameter(StereoWidth::kMode, 1.0f); // "Phase"
    const auto out = rig.run(l, l);
    float quietest = 1.0f;
    for (int at = 0; at < 8192; at += 256)
        quietest = std::min(quietest, peak(out.first, static_cast<std::size_t>(at), static_cast<std::size_t>(at + 256)));
    EXPECT_LT(quietest, 0.02f);                  // faded out on the way
    EXPECT_GT(peak(out.first, 30000), 0.3f);      // and back
    char text[kParameterTextSize], unit[kParameterTextSize];
    const zqParameterInfo* mid = rig.effect->getParameterInfo(StereoWidth::kMid);
    mid->type->toString(text, 1.0f);
    mid->type->unitText(unit, 1.0f);
    EXPECT_STREQ(text, "");
    EXPECT_STREQ(unit, "Off");
    EXPECT_STREQ(rig.effect->getParameterInfo(StereoWidth::kLow)->type->getUnit(), "Hz");
}

TEST(ModulationFamilyRender, EveryTypeProcessesAudioThroughTheEngine)
{
    for (const char* type : {"Spectral", "ChordDisplay", "PitchDetector", "TalkBox", "Vocoder", "MIDIVocoder", "Vinyl", "StereoWidth"}) {
        n4render::PatchRenderer renderer;
        std::string error;
        const std::string xml = std::string("<N4Patch><N4Part Type=\"RenderInput\"/><N4Part Type=\"") + type + "\"/></N4Patch>";
        ASSERT_TRUE(renderer.loadPatchXml(xml, error)) << type << ": " << error;
        n4render::InputAudio input;
        input.channels = 2;
        const auto s = sine(440.0f, 0.3f, 48000, 48000.0f);
        for (float v : s) {
            input.samples.push_back(v);
            input.samples.push_back(0.5f * v);
        }
        n4render::RenderResult out;
        ASSERT_TRUE(renderer.render(1.0, {}, &input, out)) << type;
        EXPECT_EQ(out.nonFiniteSamples, 0) << type;
        EXPECT_GT(out.peak, 0.01f) << type;
        EXPECT_LT(out.peak, 4.0f) << type;
    }
}

} // namespace
