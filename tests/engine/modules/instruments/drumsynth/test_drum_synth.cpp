// The drum synthesizer played through the engine (tools/n4render's library) with the
// generated content of drum_content.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "drum_content.h"
#include "engine/core/N4Patch.h"
#include "engine/modules/instruments/drumsynth/DrumSynth.h"
#include "framework/zqParameterType.h"
#include "tests/common/watchdog.h"
#include "tests/engine/modules/instruments/instrument_sweep.h"
#include "tools/n4render/N4Render.h"

using namespace Zel::N4;

namespace {

constexpr double kRate = 48000.0;
constexpr int kSwitches[10] = {16, 253, 44, 79, 109, 144, 174, 193, 212, 231};

n4render::TimedMidi midi(double t, int status, int d1, int d2)
{
    n4render::TimedMidi m;
    m.seconds = t;
    m.bytes[0] = static_cast<std::uint8_t>(status);
    m.bytes[1] = static_cast<std::uint8_t>(d1);
    m.bytes[2] = static_cast<std::uint8_t>(d2);
    return m;
}

struct Drum {
    explicit Drum(const std::string* root = &drumtest::contentRoot(), double sampleRate = kRate)
        : rate(sampleRate), renderer(settings(sampleRate))
    {
        std::string error;
        EXPECT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"DrumSynth\"/></N4Patch>", error)) << error;
        drum = renderer.patch() ? dynamic_cast<DrumSynth*>(renderer.patch()->getPartObject(0)) : nullptr;
        EXPECT_NE(drum, nullptr);
        if (drum && root) {
            EXPECT_FALSE(drum->setData(DrumSynth::kDataContentRoot, root->c_str(),
                                       static_cast<std::int32_t>(root->size() + 1)));
        }
        // One short block puts the part list in place; its idle pass runs the kit load that
        // prepare asked for (there is no kit for the first model).
        n4render::RenderResult r;
        EXPECT_TRUE(renderer.render(0.01, {}, nullptr, r));
    }
    static n4render::RenderSettings settings(double sampleRate)
    {
        n4render::RenderSettings s;
        s.sampleRate = sampleRate;
        s.blockSize = 256;
        return s;
    }
    void set(int index, float x) { drum->asDSPInterface()->setParameter(index, x); }
    // Only the layers whose on switches are listed.
    void only(std::initializer_list<int> switches)
    {
        for (int s : kSwitches)
            set(s, 0.0f);
        for (int s : switches)
            set(s, 1.0f);
    }
    void run(double seconds, const std::vector<n4render::TimedMidi>& events = {})
    {
        n4render::RenderResult r;
        ASSERT_TRUE(renderer.render(seconds, events, nullptr, r));
        EXPECT_EQ(r.nonFiniteSamples, 0);
        for (std::size_t f = 0; f < r.frames(); ++f) {
            left.push_back(r.samples[f * 2]);
            right.push_back(r.samples[f * 2 + 1]);
        }
    }
    void idle(int n)
    {
        for (int i = 0; i < n; ++i)
            renderer.idle();
    }
    std::vector<float> window(double t0, double t1, bool rightChannel = false) const
    {
        const std::vector<float>& v = rightChannel ? right : left;
        const auto a = std::min(v.size(), static_cast<std::size_t>(t0 * rate));
        const auto b = std::min(v.size(), static_cast<std::size_t>(t1 * rate));
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(b));
    }
    std::string text(std::int32_t code)
    {
        std::int32_t size = 0;
        const void* p = drum->getData(code, &size);
        return p && size > 0 ? std::string(static_cast<const char*>(p)) : std::string();
    }

    double rate;
    n4render::PatchRenderer renderer;
    DrumSynth* drum = nullptr;
    std::vector<float> left, right;
};

double rms(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

// Frequency from upward zero crossings (first to last crossing).
double crossingFrequency(const std::vector<float>& v)
{
    int first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    }
    return count > 1 ? (count - 1) * kRate / (last - first) : 0.0;
}

// Magnitude of one frequency in a Hann-windowed stretch (Goertzel).
double magnitudeAt(const std::vector<float>& v, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const double n = static_cast<double>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n);
        const double s = v[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(v.size());
}

// Index of the first non-zero sample.
std::size_t onset(const std::vector<float>& v)
{
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0.0f)
        ++i;
    return i;
}

std::vector<n4render::TimedMidi> hit(double t, int note, int velocity) { return {midi(t, 0x90, note, velocity)}; }

} // namespace

// ---------------------------------------------------------------- module values

TEST(DrumSynth, RegisteredWithDefaultsAndIdentity)
{
    Drum d;
    EXPECT_EQ(d.drum->getParameterCount(false), 16);
    EXPECT_EQ(d.drum->getParameterCount(true), 281);
    EXPECT_FLOAT_EQ(d.drum->getParameter(253), 1.0f); // MK9On
    EXPECT_FLOAT_EQ(d.drum->getParameter(6), 1.0f);   // Oneshot
    EXPECT_EQ(d.text(DrumSynth::kDataKitName), "Default");
    EXPECT_EQ(d.text(DrumSynth::kDataKitPath), "Default");
    EXPECT_TRUE(d.drum->noiseLoaded());
    EXPECT_EQ(d.drum->maxVoices(), 2);
    EXPECT_EQ(d.drum->stampOffset(), 1);
    // The Model row follows the instrument.
    int count = 0;
    d.drum->getParameterInfo(1)->type->getItems(&count);
    EXPECT_EQ(count, 10);
    d.set(0, 1.0f); // Percussion
    d.drum->getParameterInfo(1)->type->getItems(&count);
    EXPECT_EQ(count, 14);
    EXPECT_EQ(d.drum->getParameterInfo(0), &DrumSynth::parameterTable()[0]);
}

TEST(DrumSynth, VelocityGain)
{
    Drum d;
    d.set(2, std::sqrt(0.5f)); // volume 2 x^2 = 1
    struct Case {
        float sensitivity;
        int velocity;
        float eventGain, expected;
    } cases[] = {{1.0f, 127, 1.0f, 1.6129f}, {1.0f, 100, 1.0f, 1.0f}, {1.0f, 100, 0.5f, 0.5f},
                 {0.0f, 5, 0.5f, 0.5f},      {0.0f, 127, 1.0f, 1.0f}, {0.5f, 0, 1.0f, 0.5f}};
    for (const Case& c : cases) {
        d.set(3, c.sensitivity);
        EXPECT_NEAR(d.drum->velocityGainFor(c.velocity, c.eventGain), c.expected, 1e-4f) << c.velocity;
    }
    // Measured: one mono layer, velocity 127 against 100.
    Drum a, b;
    for (Drum* x : {&a, &b})
        x->only({16});
    a.run(0.5, hit(0.05, 48, 127));
    b.run(0.5, hit(0.05, 48, 100));
    const auto wa = a.window(0.06, 0.3), wb = b.window(0.06, 0.3);
    for (std::size_t i = 0; i < wa.size(); i += 97)
        if (std::fabs(wb[i]) > 1e-3f) {
            EXPECT_NEAR(wa[i] / wb[i], 1.6129f, 1e-3f);
        }
}

TEST(DrumSynth, ChangedFlagAndMacroNamesAfterAKitLoad)
{
    const std::string& root = drumtest::contentRoot();
    drumtest::writeText(root + "Content/Snare/Eightish.zdss",
                        "Param 28: 1\nParam 0: 1\ngarbage\nParam 999: 0.5\nParam 5: -2\nParam 30: 0.6\n"
                        "Param 13: 0.75\n");
    std::string macros = "ParamOffset\t16\n";
    for (int i = 0; i < 8; ++i)
        macros += "Macro\t0\tParam\t" + std::to_string(30 + (i == 7 ? 1 : 0)) +
                  "\t0\t1\t0\tDef\t0.42268041\tTuneWithAVeryLongNameThatGoesOnAndOn\n";
    macros += "Macro\t1\tParam\t29\t0.2\t0.8\t1\tDef\t0.5\tLevel\n";
    macros += "Macro\t9\tParam\t29\t0.2\t0.8\t1\tDef\t0.5\tNone\n";
    macros += "Pitch\t30\nPitch\t0\n";
    drumtest::writeText(root + "Content/Snare/Eightish.zdsm", macros);

    Drum d;
    std::int32_t size = 0;
    EXPECT_EQ(*static_cast<const std::uint8_t*>(d.drum->getData(DrumSynth::kDataChanged, &size)), 1);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(d.drum->getData(DrumSynth::kDataChanged, &size)), 0);

    d.set(0, 1.0f / 7.0f); // Snare: the model goes back to its first item, whose kit loads
    EXPECT_EQ(d.drum->modelIndex(), 0);
    d.idle(1);
    EXPECT_EQ(d.drum->instrumentIndex(), 1);
    EXPECT_FLOAT_EQ(d.drum->getParameter(44), 1.0f); // MKtOn from "Param 28"
    EXPECT_FLOAT_EQ(d.drum->getParameter(16), 1.0f); // "Param 0" switched the kick back on
    EXPECT_FLOAT_EQ(d.drum->getParameter(253), 0.0f); // switches not in the kit are off
    EXPECT_FLOAT_EQ(d.drum->getParameter(21), 0.3f);  // "Param 5: -2" skipped: KFreq keeps its value
    EXPECT_EQ(d.drum->macro(0).count, 7);             // the eighth line for macro 1 is ignored
    EXPECT_EQ(d.text(DrumSynth::kDataMacroName), "TuneWithAVeryLongNameThatGoesOn");
    EXPECT_EQ(d.text(DrumSynth::kDataMacroName + 1), "Level");
    EXPECT_EQ(d.drum->macro(0).targets[6].parameter, 46);
    EXPECT_EQ(d.drum->pitchParameter(), 46);          // "Pitch\t0" left it
    EXPECT_NEAR(d.drum->getParameter(46), 0.42268041f, 1e-6f);
    EXPECT_EQ(d.text(DrumSynth::kDataPitchText), "A");
    EXPECT_EQ(*static_cast<const std::uint8_t*>(d.drum->getData(DrumSynth::kDataChanged, &size)), 1);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(d.drum->getData(DrumSynth::kDataChanged, &size)), 0);

    // Macro curves on macro 2 (target 45, 0.2..0.8, curve 1).
    struct Case {
        float x, expected;
    } cases[] = {{0.0f, 0.2f}, {0.25f, 0.5f}, {0.5f, 0.8f}, {0.75f, 0.8f}};
    for (const Case& c : cases) {
        d.set(9, c.x);
        EXPECT_NEAR(d.drum->getParameter(45), c.expected, 1e-6f) << c.x;
    }
    // The loaded kit plays.
    d.run(0.3, hit(0.0, 48, 100));
    EXPECT_GT(rms(d.window(0.0, 0.3)), 1e-3);
    EXPECT_EQ(d.drum->cache().recordingLive.load(), true); // K and MKt alone: cacheable

    // A pitch parameter off the note grid names the cents.
    d.set(46, (466.0f - 30.0f) / 970.0f);
    EXPECT_EQ(d.text(DrumSynth::kDataPitchText), "Bb - 1 cents");
}

TEST(DrumSynth, MacrosThatMoveMacroKnobsEndAndOutOfTablePitchIsEmpty)
{
    const std::string& root = drumtest::contentRoot();
    drumtest::writeText(root + "Content/Percussion/Rim-9.zdss", "Param 28: 1\n");
    // Macro 1 moves its own knob and macro 2's, which moves macro 1's again.
    drumtest::writeText(root + "Content/Percussion/Rim-9.zdsm",
                        "Macro\t0\tParam\t8\t0\t1\t0\tDef\t0.5\tSelf\n"
                        "Macro\t0\tParam\t9\t0\t1\t0\tDef\t0.5\tSelf\n"
                        "Macro\t1\tParam\t8\t1\t0\t0\tDef\t0.5\tOther\n"
                        "Macro\t1\tParam\t45\t0\t1\t3\tDef\t0.5\tOther\n"
                        "Pitch\t5000\n");
    Drum d;
    d.set(0, 1.0f); // Percussion, first model "Rim-9"
    d.idle(1);
    EXPECT_EQ(d.drum->macro(0).count, 2);
    EXPECT_EQ(d.drum->pitchParameter(), 5000);
    EXPECT_EQ(d.text(DrumSynth::kDataPitchText), "");
    d.set(8, 0.3f);
    d.set(9, 0.75f); // curve 3 on 45: 1 - 0.25^2
    EXPECT_NEAR(d.drum->getParameter(45), 0.9375f, 1e-6f);
    d.run(0.1, hit(0.0, 48, 100));
    EXPECT_GT(rms(d.left), 1e-4);
}

TEST(DrumSynth, KitAndMacroFilesThatAreNoPlainSmallFilesAreRefusedAtOnce)
{
    // A FIFO, a link to an endless device and an oversized kit in the kit's place: each
    // load ends at once and the drum plays exactly as it does with no kit file there (the
    // oversized kit switches a layer on, so reading it would change the sound).
    const std::string& root = drumtest::contentRoot();
    const std::string oversized = [] {
        std::string text;
        while (text.size() <= static_cast<std::size_t>(DrumSynth::kMaxKitFileBytes))
            text += "Param 28: 1\n";
        return text;
    }();
    enum Kind { kFifo, kEndlessDevice, kOversized };
    const struct {
        const char* model;
        float modelValue; // Clap: "Noisy|Clappy|Clicky"
        Kind kind;
    } cases[] = {{"Noisy", 0.0f, kFifo}, {"Clappy", 0.5f, kEndlessDevice}, {"Clicky", 1.0f, kOversized}};
    auto play = [](Drum& d, float modelValue, double* loadSeconds) {
        const auto start = std::chrono::steady_clock::now();
        d.set(0, 2.0f / 7.0f); // Clap
        d.idle(1);
        d.set(1, modelValue);
        d.idle(1);
        if (loadSeconds)
            *loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        d.run(0.3, hit(0.0, 48, 100));
    };
    testcommon::Watchdog watchdog(5.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        watchdog.next(std::string("the kit in the place of Clap/") + c.model);
        const std::string kit = root + "Content/Clap/" + c.model + ".zdss";
        std::filesystem::create_directories(root + "Content/Clap");
        std::filesystem::remove(kit);
        Drum without;
        play(without, c.modelValue, nullptr);
        ASSERT_GT(rms(without.left), 1e-4) << "the defaults sound";
        switch (c.kind) {
        case kFifo: ASSERT_EQ(::mkfifo(kit.c_str(), 0600), 0); break;
        case kEndlessDevice: ASSERT_EQ(::symlink("/dev/zero", kit.c_str()), 0); break;
        case kOversized: ASSERT_TRUE(drumtest::writeText(kit, oversized)); break;
        }
        Drum refused;
        double seconds = 0.0;
        play(refused, c.modelValue, &seconds);
        EXPECT_LT(seconds, 1.0);
        EXPECT_FLOAT_EQ(refused.drum->getParameter(DrumSynth::kMKtOn), without.drum->getParameter(DrumSynth::kMKtOn));
        EXPECT_TRUE(refused.left == without.left && refused.right == without.right) << "plays as without a kit";
        std::filesystem::remove(kit);
    }
    // A FIFO as the macro file of a good kit: the kit loads, the macros stay empty.
    watchdog.next("a FIFO as the macro file");
    const std::string base = root + "Content/Hi-Hat/Eightish";
    drumtest::writeText(base + ".zdss", "Param 28: 1\nParam 30: 0.4\n");
    std::filesystem::remove(base + ".zdsm");
    ASSERT_EQ(::mkfifo((base + ".zdsm").c_str(), 0600), 0);
    Drum d;
    d.set(0, 3.0f / 7.0f); // Hi-Hat, first model "Eightish"
    d.idle(1);
    d.run(0.01);
    EXPECT_FLOAT_EQ(d.drum->getParameter(DrumSynth::kMKtOn), 1.0f);
    EXPECT_FLOAT_EQ(d.drum->getParameter(DrumSynth::kMKtFreq), 0.4f);
    EXPECT_EQ(d.drum->macro(0).count, 0);
    std::filesystem::remove(base + ".zdsm");
}

TEST(DrumSynth, AKitReadByTheEditorsIdleWorkAppliesAtTheNextBlock)
{
    // The idle work runs on the editor's thread while another thread renders: it reads the
    // files, and the audio thread takes the kit's rows and macros at its next block.
    const std::string& root = drumtest::contentRoot();
    drumtest::writeText(root + "Content/Ride/Ninish.zdss", "Param 28: 1\nParam 30: 0.4\n");
    drumtest::writeText(root + "Content/Ride/Ninish.zdsm", "Macro\t0\tParam\t29\t0\t1\t0\tDef\t0.5\tBody\n");
    Drum d; // has rendered on this thread
    d.set(46, 0.9f);
    d.set(0, 4.0f / 7.0f); // Ride: its first model's kit is asked for
    std::thread editor([&d] { d.renderer.idle(); });
    editor.join();
    EXPECT_FLOAT_EQ(d.drum->getParameter(46), 0.9f) << "the rows move on the audio thread only";
    EXPECT_EQ(d.text(DrumSynth::kDataMacroName), "");
    d.run(0.01);
    EXPECT_FLOAT_EQ(d.drum->getParameter(44), 1.0f);
    EXPECT_FLOAT_EQ(d.drum->getParameter(46), 0.4f);
    EXPECT_FLOAT_EQ(d.drum->getParameter(45), 0.5f); // the macro knob's default moved its target
    EXPECT_EQ(d.text(DrumSynth::kDataMacroName), "Body");
    d.run(0.3, hit(0.0, 48, 100));
    EXPECT_GT(rms(d.window(0.01, 0.31)), 1e-3);
}

TEST(DrumSynth, StateBlockAndRestoreKeepTheModel)
{
    Drum d;
    const char path[] = "Kits/Snare\\My Kit";
    EXPECT_TRUE(d.drum->setData(DrumSynth::kDataKitPath, path, sizeof path));
    EXPECT_EQ(d.text(DrumSynth::kDataKitName), "My Kit");
    std::int32_t size = 0;
    const auto* block = static_cast<const unsigned char*>(d.drum->getData(DrumSynth::kDataChunk, &size));
    ASSERT_EQ(size, 260);
    std::int32_t magic = 0;
    std::memcpy(&magic, block, 4);
    EXPECT_EQ(magic, 1089);
    std::vector<unsigned char> copy(block, block + 260);

    Drum e;
    e.set(0, 2.0f / 7.0f); // Clap
    e.set(1, 1.0f);        // Clicky
    e.idle(1);
    EXPECT_TRUE(e.drum->setData(DrumSynth::kDataChunkApply, copy.data(), 260));
    EXPECT_EQ(e.text(DrumSynth::kDataKitPath), path);
    e.set(0, 4.0f / 7.0f); // while restoring, an instrument change keeps the model
    EXPECT_EQ(e.drum->modelIndex(), 2);
    // A block of the wrong size or magic is ignored, and answered true.
    copy[0] = 0;
    EXPECT_TRUE(e.drum->setData(DrumSynth::kDataChunk, copy.data(), 260));
    EXPECT_TRUE(e.drum->setData(DrumSynth::kDataChunk, copy.data(), 12));
    EXPECT_EQ(e.text(DrumSynth::kDataKitPath), path);
    const char one[] = "x";
    EXPECT_TRUE(e.drum->setData(DrumSynth::kDataKitPath, one, 1)); // below 2: clears both
    EXPECT_EQ(e.text(DrumSynth::kDataKitPath), "");
    EXPECT_EQ(e.text(DrumSynth::kDataKitName), "");
}

// ---------------------------------------------------------------- render cache

TEST(DrumSynth, UnchangedSecondHitReplaysTheCacheBitForBit)
{
    Drum d;
    d.only({16}); // K alone: cacheable (MK9 off)
    d.run(2.5, hit(0.1, 48, 100));
    d.idle(2);
    EXPECT_TRUE(d.drum->cache().valid.load());
    EXPECT_FALSE(d.drum->cache().dirty.load());
    d.run(2.5, hit(0.1, 48, 100));
    EXPECT_FALSE(d.drum->cache().recording.load());
    const auto first = d.window(0.1, 2.4), second = d.window(2.6, 4.9);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(rms(first), 0.01);
    EXPECT_EQ(first, second);
    // A replay at another velocity is the recording times the new velocity gain (aligned
    // at its first sample: the renderer may place an event one sample later).
    d.run(2.5, hit(0.1, 48, 127));
    const auto third = d.window(5.05, 7.4);
    const std::size_t onsetFirst = onset(first), onsetThird = onset(third);
    for (std::size_t i = 0; i + onsetFirst < first.size() && i + onsetThird < third.size(); i += 101) {
        const float ref = first[i + onsetFirst];
        if (std::fabs(ref) > 1e-3f) {
            EXPECT_NEAR(third[i + onsetThird] / ref, 1.6129f, 1e-4f);
        }
    }
    // Any parameter change, even to the same value, makes the next hit synthesise.
    d.set(20, d.drum->getParameter(20));
    EXPECT_TRUE(d.drum->cache().dirty.load());
    d.run(0.05, hit(0.0, 48, 100));
    EXPECT_TRUE(d.drum->cache().recording.load());
    EXPECT_TRUE(d.drum->cache().recordingLive.load());
}

TEST(DrumSynth, InterruptedRecordingIsFinishedByTheCacheVoice)
{
    Drum whole;
    whole.only({16});
    whole.run(2.5, hit(0.1, 48, 100));

    Drum d;
    d.only({16});
    // The second hit cuts the first short: its recording goes on in the cache voice.
    d.run(2.5, {midi(0.1, 0x90, 48, 100), midi(0.3, 0x90, 48, 100)});
    EXPECT_TRUE(d.drum->cacheVoiceBusy() || d.drum->cache().valid.load());
    d.idle(60);
    EXPECT_FALSE(d.drum->cacheVoiceBusy());
    d.run(2.5, hit(0.1, 48, 100));
    EXPECT_TRUE(d.drum->cache().valid.load());
    d.run(2.5, hit(0.1, 48, 100)); // replays the completed recording
    // The cache voice renders in its own blocks, so the phases round a little differently.
    const auto expected = whole.window(0.05, 2.4), replay = d.window(5.05, 7.4);
    const std::size_t a = onset(expected), b = onset(replay);
    double diff = 0.0;
    for (std::size_t i = 0; i + a < expected.size() && i + b < replay.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(expected[i + a] - replay[i + b])));
    EXPECT_LT(diff, 1e-3);
    EXPECT_GT(rms(replay), 0.01);
}

TEST(DrumSynth, NineKickMakesTheSoundUncacheable)
{
    Drum d; // MK9On defaults to 1
    d.run(1.0, hit(0.1, 48, 100));
    EXPECT_FALSE(d.drum->cache().recording.load());
    EXPECT_FALSE(d.drum->cache().valid.load());
    EXPECT_GT(rms(d.window(0.1, 0.4)), 0.01);
}

// ---------------------------------------------------------------- notes

TEST(DrumSynth, NotesOutsideTheRangeAreClampedToTwoOctaves)
{
    struct Case {
        int note, same;
    } cases[] = {{12, 24}, {0, 24}, {84, 72}, {127, 72}};
    for (const Case& c : cases) {
        Drum a, b;
        for (Drum* x : {&a, &b})
            x->only({44});
        a.run(0.5, hit(0.05, c.note, 100));
        b.run(0.5, hit(0.05, c.same, 100));
        EXPECT_EQ(a.left, b.left) << c.note;
        EXPECT_GT(rms(a.window(0.05, 0.3)), 0.001);
    }
    Drum a, b;
    for (Drum* x : {&a, &b})
        x->only({44});
    a.run(0.5, hit(0.05, 60, 100));
    b.run(0.5, hit(0.05, 48, 100));
    EXPECT_NE(a.left, b.left);
}

TEST(DrumSynth, AnyNoteOffReleasesWhenOneshotIsOff)
{
    struct Case {
        int status, velocity;
        bool oneshot, released;
    } cases[] = {
        {0x80, 64, false, true}, {0x80, 0, false, true}, {0x90, 0, false, true},
        {0x80, 64, true, false}, {0x80, 127, false, true},
    };
    Drum held;
    held.only({16});
    held.set(6, 0.0f);
    held.run(0.6, hit(0.05, 48, 100));
    for (const Case& c : cases) {
        Drum d;
        d.only({16});
        d.set(6, c.oneshot ? 1.0f : 0.0f);
        d.run(0.6, {midi(0.05, 0x90, 48, 100), midi(0.15, c.status, 48, c.velocity)});
        const double late = rms(d.window(0.3, 0.6));
        if (c.released) {
            EXPECT_LT(late, 1e-4) << c.status << " " << c.velocity;
        } else {
            EXPECT_NEAR(late, rms(held.window(0.3, 0.6)), 1e-6) << c.status;
        }
    }
}

TEST(DrumSynth, ReleaseFadesKeepTheirTimesAtEveryRate)
{
    // After a note-off the kick fades by 0.99 per sample at 44.1 kHz, after All Sound Off
    // by 0.95: the released hit against the held one, a few milliseconds after the
    // release, falls by the same amount at every rate as at 44.1 kHz.
    struct Case { int status, data1; double from, to; };
    const Case cases[] = {{0x80, 48, 0.005, 0.010}, {0xB0, 120, 0.001, 0.002}};
    for (const Case& c : cases) {
        double reference = 0.0;
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            SCOPED_TRACE(std::to_string(c.status) + " at " + std::to_string(rate));
            const double off = 0.15;
            Drum held(&drumtest::contentRoot(), rate);
            held.only({16});
            held.set(6, 0.0f);
            held.run(0.3, hit(0.05, 48, 100));
            Drum released(&drumtest::contentRoot(), rate);
            released.only({16});
            released.set(6, 0.0f);
            released.run(0.3, {midi(0.05, 0x90, 48, 100), midi(off, c.status, c.data1, 0)});
            EXPECT_NEAR(rms(released.window(off - 0.005, off)) / rms(held.window(off - 0.005, off)), 1.0, 1e-3);
            const double ratio = rms(released.window(off + c.from, off + c.to)) / rms(held.window(off + c.from, off + c.to));
            if (reference == 0.0) {
                reference = ratio;
                EXPECT_LT(ratio, 0.1);
            } else {
                EXPECT_NEAR(ratio, reference, reference * 0.1);
            }
        }
    }
}

TEST(DrumSynth, NineKickGlidesToASecondHeldKey)
{
    struct Case {
        bool glide;
        double hz;
    } cases[] = {{false, 45.0}, {true, 90.0}};
    for (const Case& c : cases) {
        Drum d;
        d.only({253});
        d.set(6, 0.0f);   // Oneshot off
        d.set(256, 1.0f); // hold 500 ms
        d.set(7, 0.0f);   // glide off: the new pitch at once
        std::vector<n4render::TimedMidi> events = {midi(0.0, 0x90, 48, 100)};
        if (c.glide)
            events.push_back(midi(0.1, 0x90, 60, 100));
        d.run(0.6, events);
        EXPECT_NEAR(crossingFrequency(d.window(0.25, 0.55)), c.hz, c.hz * 0.05) << c.glide;
        EXPECT_EQ(d.drum->ownVoiceCount(), 1);
    }
}

TEST(DrumSynth, AllSoundOffFadesQuicklyAndLeavesNoCutHitInTheCache)
{
    Drum whole;
    whole.only({16});
    whole.run(2.5, hit(0.1, 48, 100));

    Drum d;
    d.only({16});
    d.run(2.5, {midi(0.1, 0x90, 48, 100), midi(0.15, 0xB0, 120, 0)});
    EXPECT_LT(rms(d.window(0.25, 2.5)), 1e-5);
    // The next identical hit is the whole hit again, not a replay of the cut one.
    d.run(2.5, hit(0.1, 48, 100));
    const auto expected = whole.window(0.05, 2.4), again = d.window(2.55, 4.9);
    const std::size_t a = onset(expected), b = onset(again);
    double diff = 0.0;
    for (std::size_t i = 0; i + a < expected.size() && i + b < again.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(expected[i + a] - again[i + b])));
    EXPECT_LT(diff, 1e-6);
    EXPECT_GT(rms(d.window(2.9, 3.3)), 0.01);
}

// ---------------------------------------------------------------- layers

TEST(DrumSynth, KickSweepsDownToItsBodyFrequency)
{
    struct Case {
        int note;
        double body;
    } cases[] = {{48, 45.0}, {60, 90.0}, {36, 22.5}};
    for (const Case& c : cases) {
        Drum d;
        d.only({16});
        d.set(18, 1.0f); // hold 500 ms
        d.set(24, 0.0f); // tweak 1: the sweep falls exponentially
        d.run(0.8, hit(0.0, c.note, 100));
        const double start = crossingFrequency(d.window(0.0, 0.01));
        const double body = crossingFrequency(d.window(0.25, 0.7));
        EXPECT_GT(start, 4.0 * c.body) << c.note;
        EXPECT_NEAR(body, c.body, c.body * 0.04) << c.note;
    }
}

TEST(DrumSynth, MembraneModesAndWidth)
{
    Drum d;
    d.only({44});
    d.set(59, 0.0f); // no pitch envelope
    d.set(53, 0.0f); // no partials
    d.set(56, 0.0f); // no width
    d.run(0.4, hit(0.0, 48, 100));
    EXPECT_NEAR(crossingFrequency(d.window(0.02, 0.3)), 127.0, 2.0);
    EXPECT_EQ(d.window(0.0, 0.4), d.window(0.0, 0.4, true)); // mono

    // The x10 switch widens the frequency range of this drum's row (the shared table
    // stays as it is).
    d.set(47, 1.0f);
    char text[kParameterTextSize];
    d.drum->getParameterInfo(46)->type->toStringWithUnit(text, 0.1f);
    EXPECT_STREQ(text, "1270 Hz");
    DrumSynth::parameterTable()[46].type->toStringWithUnit(text, 0.1f);
    EXPECT_STREQ(text, "127 Hz");
    d.run(0.4, hit(0.0, 48, 100));
    EXPECT_NEAR(crossingFrequency(d.window(0.42, 0.7)), 1270.0, 15.0);
    d.set(47, 0.0f);
    DrumSynth::parameterTable()[46].type->toStringWithUnit(text, 0.1f);
    EXPECT_STREQ(text, "127 Hz");

    // With partials, the "Kettle" modes (1.5 and 2 times) sound and the width spreads them.
    Drum p;
    p.only({44});
    p.set(59, 0.0f);
    p.set(54, 1.0f); // slow partial damping
    p.run(0.3, hit(0.0, 48, 100));
    const auto w = p.window(0.01, 0.2);
    EXPECT_GT(magnitudeAt(w, 127.0 * 1.5), 10.0 * magnitudeAt(w, 127.0 * 1.25));
    EXPECT_GT(magnitudeAt(w, 127.0 * 2.0), 10.0 * magnitudeAt(w, 127.0 * 1.75));
    EXPECT_NE(p.window(0.0, 0.3), p.window(0.0, 0.3, true));
}

TEST(DrumSynth, DeepBodyModulationStaysInsideTheWaveTable)
{
    // The second membrane with full FM2 at full velocity drives its body phase below 0.
    auto row = [](const char* key) {
        for (int i = 0; i < DrumSynth::kParamCount; ++i)
            if (const char* k = DrumSynth::parameterTable()[i].key; k && std::strcmp(k, key) == 0)
                return i;
        ADD_FAILURE() << key;
        return 0;
    };
    for (int note : {36, 48, 60, 72}) {
        Drum d;
        d.set(row("MKt2On"), 1.0f);
        d.set(row("MKt2FM2"), 1.0f);
        d.run(0.3, hit(0.0, note, 127));
        const std::vector<float> w = d.window(0.0, 0.3);
        float peak = 0.0f;
        for (float x : w)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(rms(w), 1e-3) << note;
        EXPECT_LT(peak, 8.0f) << note;
    }
}

TEST(DrumSynth, GrainLayerPlaysTheChosenNoiseBand)
{
    struct Case {
        float density;
        double hz; // band sine x 1.2 frames per sample at 48 kHz
    } cases[] = {{0.0f, 200.0 * 1.2 * 48000.0 / 44100.0}, {1.0f, 2400.0 * 1.2 * 48000.0 / 44100.0}};
    for (const Case& c : cases) {
        Drum d;
        d.only({79});
        d.set(106, 1.0f); // "BP Mix"
        d.set(86, 0.0f);  // band mix 0: the filter passes the noise
        d.set(108, 0.0f); // "Count"
        d.set(96, c.density);
        d.run(0.3, hit(0.0, 48, 100));
        const auto w = d.window(0.005, 0.1);
        EXPECT_GT(rms(w), 1e-3);
        EXPECT_NEAR(crossingFrequency(w), c.hz, c.hz * 0.02) << c.density;
        for (float x : d.left)
            ASSERT_LE(std::fabs(x), 2.0f);
    }
}

TEST(DrumSynth, SampleLayersLoopOrPlayOnce)
{
    struct Case {
        float item;
        bool loops;
    } cases[] = {{0.0f, true}, {5.0f / 15.0f, false}, {1.0f, false}};
    for (const Case& c : cases) {
        Drum d;
        d.only({174});
        d.set(175, c.item);
        d.set(181, 1.0f); // hold 500 ms
        d.set(182, 1.0f); // slow decay
        d.set(191, 0.0f); // "24": exponential decay (the default "LIN-DEC" ends it soon after the hold)
        d.run(0.8, hit(0.0, 48, 100));
        EXPECT_GT(rms(d.window(0.05, 0.4)), 1e-3);
        const double after = rms(d.window(0.55, 0.7)); // the recordings last 0.5 s here
        if (c.loops) {
            EXPECT_GT(after, 1e-3) << c.item;
        } else {
            EXPECT_LT(after, 1e-6) << c.item;
        }
    }
}

TEST(DrumSynth, PartialLayerIsMonoAndStereoLayersKeepTheirRightChannel)
{
    Drum m;
    m.only({231});
    m.run(0.3, hit(0.0, 48, 100));
    EXPECT_GT(rms(m.window(0.0, 0.3)), 1e-3);
    EXPECT_EQ(m.left, m.right);

    Drum s;
    s.only({231, 44});
    s.run(0.3, hit(0.0, 48, 100));
    EXPECT_NE(s.left, s.right);
}

TEST(DrumSynth, VoiceWithEveryLayerOffEndsAtOnce)
{
    Drum d;
    d.only({});
    d.run(0.1, hit(0.0, 48, 100));
    EXPECT_EQ(d.drum->ownVoiceCount(), 0);
    EXPECT_EQ(rms(d.left), 0.0);
}

TEST(DrumSynth, EveryLayerTogetherStaysFinite)
{
    Drum d;
    for (int s : kSwitches)
        d.set(s, 1.0f);
    d.set(108, 0.5f); // "Env-Rand"
    d.set(173, 1.0f); // "Env"
    d.set(189, 0.5f); // "Clip"
    d.set(208, 1.0f); // "Swing"
    d.set(210, 1.0f); // "LIN-DEC" on the second sample layer
    d.run(1.0, {midi(0.0, 0x90, 36, 127), midi(0.1, 0x90, 40, 90), midi(0.2, 0x90, 44, 60)});
    EXPECT_GT(rms(d.window(0.0, 0.5)), 1e-3);
    EXPECT_LE(d.drum->ownVoiceCount(), 3);
}

// ---------------------------------------------------------------- noise library

TEST(DrumSynth, WideNoiseFilesAreConvertedAndBrokenOnesRefused)
{
    Drum narrow, wide(&drumtest::wideContentRoot());
    EXPECT_TRUE(wide.drum->noiseLoaded());
    for (Drum* x : {&narrow, &wide}) {
        x->only({16});
        x->set(27, 1.0f); // rumble: the click noise moves the kick's phase
        x->run(0.4, hit(0.0, 48, 100));
    }
    double diff = 0.0;
    for (std::size_t i = 0; i < narrow.left.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(narrow.left[i] - wide.left[i])));
    EXPECT_LT(diff, 1e-3);

    Drum broken(&drumtest::brokenContentRoot());
    EXPECT_FALSE(broken.drum->noiseLoaded());
    broken.only({16, 44});
    broken.run(0.3, hit(0.0, 48, 100));
    EXPECT_GT(rms(broken.window(0.0, 0.3)), 1e-3); // the membrane still sounds

    Drum none(nullptr);
    EXPECT_FALSE(none.drum->noiseLoaded());
    EXPECT_FALSE(none.drum->setData(DrumSynth::kDataContentRoot, "", 1));
    // A root longer than the 1024 characters kept is cut there and finds no library.
    const std::string longRoot(3000, 'x');
    EXPECT_FALSE(none.drum->setData(DrumSynth::kDataContentRoot, longRoot.c_str(), 3001));
    EXPECT_FALSE(none.drum->noiseLoaded());
    none.only({16});
    none.run(0.2, hit(0.0, 48, 100));
    EXPECT_EQ(rms(none.left), 0.0); // the kick needs the noise library
}

TEST(DrumSynth, EveryKeyRateBlockAndExtremeStaysFiniteAndBounded)
{
    // The instrument sweep of the other types, with this type's noise library.
    const struct { double rate; int block; } streams[] = {
        {8000.0, 1}, {44100.0, 512}, {48000.0, 7}, {96000.0, 64}, {192000.0, 7}, {384000.0, 4096}};
    auto setUp = [](zqDSP* part, insttest::Player& player) {
        const std::string& root = drumtest::contentRoot();
        part->setData(DrumSynth::kDataContentRoot, root.c_str(), static_cast<std::int32_t>(root.size() + 1));
        player.render(0.01); // puts the part list in place; its idle pass loads the kit
        player.idle();
    };
    testcommon::Watchdog watchdog(20.0);
    for (const auto& stream : streams)
        for (insttest::SweepRows rows : {insttest::SweepRows::Defaults, insttest::SweepRows::AllZero, insttest::SweepRows::AllOne}) {
            const std::string label = "at " + std::to_string(static_cast<int>(stream.rate)) + " Hz, blocks of " +
                                      std::to_string(stream.block) + ", " + insttest::sweepRowsName(rows);
            SCOPED_TRACE(label);
            watchdog.next(label);
            const insttest::SweepOutcome o = insttest::sweepEveryKey("DrumSynth", stream.rate, stream.block, rows, setUp);
            EXPECT_EQ(o.nonFinite, 0);
            EXPECT_EQ(o.silencedBlocks, 0);
            EXPECT_LE(o.peak, insttest::kSweepCeiling);
            if (rows == insttest::SweepRows::Defaults)
                EXPECT_GT(o.peak, 0.01f) << "the kit sounds";
        }
}

TEST(DrumSynth, ADrumBuiltWhileAContentFolderIsSetTakesItAsItsRoot)
{
    // The generated root as a content folder (kept without its trailing separator).
    const std::string& root = drumtest::contentRoot();
    drumtest::writeText(root + "Content/Tom/Ninish.zdss", "Param 28: 1\nParam 30: 0.4\n");
    {
        const n4render::ContentFolderScope scope(root.substr(0, root.size() - 1));
        Drum d(nullptr); // no root from the embedding
        EXPECT_TRUE(d.drum->noiseLoaded());
        d.set(0, 6.0f / 7.0f); // Tom: its first model's kit comes from the folder
        d.idle(1);
        EXPECT_FLOAT_EQ(d.drum->getParameter(44), 1.0f);
        EXPECT_FLOAT_EQ(d.drum->getParameter(46), 0.4f);
        d.run(0.3, hit(0.0, 48, 100));
        EXPECT_GT(rms(d.window(0.0, 0.3)), 1e-3);
    }
    Drum none(nullptr); // neither a folder nor a root: no noise library
    EXPECT_FALSE(none.drum->noiseLoaded());
}
