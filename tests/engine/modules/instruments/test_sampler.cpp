// Sampler: its rows, the content path, zone pitch, the sample reader and the voice end,
// played through the engine with samples the test writes.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/content/N4Content.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/SampleOscillator.h"
#include "engine/modules/instruments/Sampler.h"
#include "instrument_render.h"
#include "sample_files.h"

using namespace Zel::N4;
using insttest::Player;

namespace {

bool setPath(Sampler* s, const std::string& p)
{
    return s->setData(Sampler::kContentRow, p.c_str(), static_cast<std::int32_t>(p.size() + 1));
}

std::string pathOf(Sampler* s)
{
    std::int32_t size = 0;
    const void* p = s->getData(Sampler::kContentRow, &size);
    return p ? std::string(static_cast<const char*>(p)) : std::string();
}

// A sample map of the given SFZ text in the folder; empty when it cannot be written.
std::string writeMap(insttest::SampleFolder& folder, const std::string& name, const char* text)
{
    const std::string map = folder.file(name);
    std::FILE* f = std::fopen(map.c_str(), "wb");
    if (!f)
        return std::string();
    std::fputs(text, f);
    std::fclose(f);
    return map;
}

} // namespace

TEST(Sampler, RowsAndDestinationList)
{
    Player player;
    ASSERT_TRUE(player.load("Sampler"));
    Sampler* s = player.part<Sampler>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getParameterCount(true), 196);
    EXPECT_EQ(s->getPublishedCount(), 189);
    struct Row { int index; const char* key; const char* name; const char* description; float def; };
    const Row rows[] = {
        {0, "Detune", "Detune", "Oscillator detune", 0.5f},
        {1, "Shape", "Shape", "Saw to Square wave", 0.0f},
        {2, "Sub", "Sub", "Sub-oscillator mix", 0.0f},
        {3, "MidiMute", nullptr, nullptr, -1.0f},
        {194, "AmpEnvName", nullptr, nullptr, -1.0f},
        {195, "Content", nullptr, nullptr, 0.0f},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = s->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key) << r.index;
        if (r.name) {
            EXPECT_STREQ(info->displayName, r.name);
        }
        if (r.description) {
            EXPECT_STREQ(info->description, r.description);
        }
        if (r.def >= 0.0f) {
            EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.index;
        }
    }
    EXPECT_EQ(s->getParameterInfo(195)->kind, kParameterKindText);
    char text[kParameterTextSize];
    s->getParameterInfo(0)->type->toStringWithUnit(text, 0.5f);
    EXPECT_STREQ(text, "50 %");
    // The matrix destination column lists 20 items, the last "Detune".
    const zqParameterInfo* dest = s->getParameterInfo(3 + N4Synth::kMatrixFirst + 3);
    int count = 0;
    const char* const* items = dest->type->getItems(&count);
    ASSERT_EQ(count, 20);
    EXPECT_STREQ(items[18], "Bus B");
    EXPECT_STREQ(items[19], "Detune");
    // Detune, Shape and Sub are stored and reported.
    s->setParameter(1, 0.75f);
    s->setParameter(2, 0.5f);
    EXPECT_FLOAT_EQ(s->shape, 0.75f);
    EXPECT_FLOAT_EQ(s->subLevel, 0.25f);
    EXPECT_FLOAT_EQ(s->getParameter(1), 0.75f);
}

TEST(SampleReader, FullScaleAndInterpolation)
{
    // -32768 reads as -1.0; halfway between two frames reads their mean.
    const std::int16_t mono[4] = {-32768, 16384, 0, 0};
    SampleFrames f;
    f.data = mono;
    f.bitDepth = 16;
    f.channels = 1;
    f.length = 4;
    SampleOscillator osc;
    ASSERT_TRUE(osc.start(&f, 0.0f, 1.0f));
    float l = 0, r = 0;
    osc.next(l, r); // frame 0
    EXPECT_FLOAT_EQ(l, -1.0f);
    EXPECT_FLOAT_EQ(r, -1.0f);
    ASSERT_TRUE(osc.start(&f, -12.0f, 1.0f)); // half speed: frames 0, 0, then halfway to 1
    osc.next(l, r);
    osc.next(l, r);
    osc.next(l, r);
    EXPECT_NEAR(l, -0.25f, 1e-6f); // between -1 and 0.5
    // A sample without loop falls silent for good at its end.
    ASSERT_TRUE(osc.start(&f, 0.0f, 1.0f));
    for (int i = 0; i < 6; ++i)
        osc.next(l, r);
    EXPECT_TRUE(osc.silent());
    EXPECT_EQ(l, 0.0f);
    // Three channels: the first channel of each frame, on both sides.
    const float three[6] = {0.1f, 0.9f, 0.9f, 0.2f, 0.9f, 0.9f};
    SampleFrames t;
    t.data = three;
    t.bitDepth = 32;
    t.channels = 3;
    t.length = 2;
    ASSERT_TRUE(osc.start(&t, 0.0f, 1.5f));
    osc.next(l, r); // half way from frame 0 to frame 1
    EXPECT_FLOAT_EQ(l, 0.15f);
    EXPECT_FLOAT_EQ(r, 0.15f);
}

TEST(Sampler, ContentPathSameTwiceFailedAndRetried)
{
    insttest::SampleFolder folder;
    const std::string a = folder.sine("a.wav", 440.0, 1.0, 48000);
    Player player;
    ASSERT_TRUE(player.load("Sampler"));
    Sampler* s = player.part<Sampler>();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->setData(Sampler::kContentRow, "", 1));
    EXPECT_FALSE(s->setData(Sampler::kContentRow, nullptr, 0));
    EXPECT_FALSE(s->setData(7, a.c_str(), 10));
    ASSERT_TRUE(setPath(s, a));
    N4ContentItem* first = s->currentItem();
    ASSERT_NE(first, nullptr);
    // The same path again loads nothing and answers true.
    EXPECT_TRUE(setPath(s, a));
    EXPECT_EQ(s->currentItem(), first);
    EXPECT_EQ(first->useCount, 1);
    EXPECT_EQ(pathOf(s), a);

    // A path that fails leaves the old item playing and reporting its path ...
    const std::string b = folder.file("b.wav");
    EXPECT_FALSE(setPath(s, b));
    EXPECT_EQ(s->currentItem(), first);
    EXPECT_EQ(pathOf(s), a);
    // ... and once the file exists, the same path really loads (it was not kept).
    folder.sine("b.wav", 880.0, 1.0, 48000);
    EXPECT_TRUE(setPath(s, b));
    EXPECT_NE(s->currentItem(), first);
    EXPECT_EQ(pathOf(s), b);
    // The replaced item goes back to the cache once a block has seen no voice play it.
    EXPECT_EQ(s->pendingReleases(), 1);
    player.render(0.05);
    player.idle();
    EXPECT_EQ(s->pendingReleases(), 0);
}

TEST(Sampler, PatchXmlLoadsTheContentAndNotesFollowTheRoot)
{
    insttest::SampleFolder folder;
    const std::string p = folder.sine("tone.wav", 500.0, 3.0, 48000, true);
    Player player;
    ASSERT_TRUE(player.load("Sampler", "<Content>" + p + "</Content>"));
    Sampler* s = player.part<Sampler>();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->currentItem(), nullptr);
    EXPECT_EQ(pathOf(s), p);
    // Root 60: note 60 plays the file's 500 Hz, 72 an octave up, 55 five semitones down.
    struct Case { int note; double hz; };
    const Case cases[] = {{60, 500.0}, {72, 1000.0}, {55, 500.0 * std::pow(2.0, -5.0 / 12.0)}};
    for (const Case& c : cases) {
        insttest::Stereo out = player.play({c.note}, 0.6, 0.8);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.6);
        ASSERT_GT(insttest::rms(seg), 1e-3) << c.note;
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.002) << c.note;
        // A mono sample sounds the same on both sides.
        EXPECT_EQ(out.left, out.right);
        player.render(1.5); // the release runs out
    }
    EXPECT_EQ(player.nonFinite(), 0);
}

TEST(Sampler, OneShotSampleEndsItsVoice)
{
    insttest::SampleFolder folder;
    const std::string p = folder.sine("short.wav", 300.0, 0.1, 48000);
    Player player;
    ASSERT_TRUE(player.load("Sampler", "<Content>" + p + "</Content>"));
    Sampler* s = player.part<Sampler>();
    ASSERT_NE(s, nullptr);
    insttest::Stereo out = player.render(0.5, n4render::chordEvents({60}, 100, -1.0)); // held
    EXPECT_GT(insttest::rms(insttest::slice(out.left, player.rate(), 0.0, 0.1)), 1e-3);
    EXPECT_LT(insttest::peak(insttest::slice(out.left, player.rate(), 0.3, 0.5)), 1e-5f);
    EXPECT_EQ(s->ownVoiceCount(), 0); // ended while the key is still held
}

TEST(Sampler, WithoutContentNoVoiceStarts)
{
    Player player;
    ASSERT_TRUE(player.load("Sampler"));
    Sampler* s = player.part<Sampler>();
    insttest::Stereo out = player.play({60, 64}, 0.2, 0.3);
    EXPECT_EQ(insttest::peak(out.left), 0.0f);
    EXPECT_EQ(s->ownVoiceCount(), 0);
}

TEST(Sampler, SampleMapZonesPickTheSampleAndRoot)
{
    insttest::SampleFolder folder;
    folder.sine("low.wav", 200.0, 2.0, 48000, true);
    folder.sine("high.wav", 300.0, 2.0, 48000, true);
    const std::string map = writeMap(folder, "map.sfz",
                                     "<region> sample=low.wav lokey=48 hikey=59 pitch_keycenter=55\n"
                                     "<region> sample=high.wav lokey=60 hikey=127 pitch_keycenter=72\n");
    ASSERT_FALSE(map.empty());
    Player player;
    ASSERT_TRUE(player.load("Sampler", "<Content>" + map + "</Content>"));
    Sampler* s = player.part<Sampler>();
    ASSERT_NE(s->currentItem(), nullptr);
    struct Case { int note; double hz; };
    const Case cases[] = {
        {55, 200.0},                                 // the low zone at its root
        {57, 200.0 * std::pow(2.0, 2.0 / 12.0)},     // two semitones above it
        {72, 300.0},                                 // the high zone at its root
        {84, 600.0},
    };
    for (const Case& c : cases) {
        insttest::Stereo out = player.play({c.note}, 0.6, 0.8);
        const auto seg = insttest::slice(out.left, player.rate(), 0.2, 0.6);
        ASSERT_GT(insttest::rms(seg), 1e-3) << c.note;
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.002) << c.note;
        player.render(1.5);
    }
    // A key outside every zone starts no audible voice.
    insttest::Stereo quiet = player.render(0.3, n4render::chordEvents({30}, 100, -1.0));
    EXPECT_EQ(insttest::peak(quiet.left), 0.0f);
    EXPECT_EQ(s->ownVoiceCount(), 0);
}

TEST(Sampler, SamplesPlayAtTheirRootFineTuneBendAndPitchRows)
{
    // A single sample once played from key 60 whatever its root key, its fine tune was
    // never taken off, and pitch bend, glide and the pitch rows left a sounding voice
    // where it started. Each case plays key 69 (a4) unless it says otherwise.
    insttest::SampleFolder folder;
    const double sharp = 440.0 * std::pow(2.0, 0.3 / 12.0); // recorded 30 cents above a4
    const std::string a4 = folder.sine("a4.wav", 440.0, 2.0, 48000, true, 0.5, 69);
    const std::string marked = folder.sine("marked.wav", sharp, 2.0, 48000, true, 0.5, 69, 30.0);
    struct Case { const char* what; std::string content; const char* rows; std::vector<n4render::TimedMidi> events; double hz; };
    const Case cases[] = {
        {"root key", a4, "", {{0.0, {0x90, 69, 100}}}, 440.0},
        {"root key, a fifth up", a4, "", {{0.0, {0x90, 76, 100}}}, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {"fine tune taken off", marked, "", {{0.0, {0x90, 69, 100}}}, 440.0},
        {"full bend up", a4, "", {{0.0, {0x90, 69, 100}}, {0.05, {0xE0, 0x7F, 0x7F}}}, 440.0 * std::pow(2.0, 2.0 / 12.0)},
        {"full bend down", a4, "", {{0.0, {0x90, 69, 100}}, {0.05, {0xE0, 0x00, 0x00}}}, 440.0 * std::pow(2.0, -2.0 / 12.0)},
        {"semitones row", a4, "<Semitones>7</Semitones>", {{0.0, {0x90, 69, 100}}}, 440.0 * std::pow(2.0, 7.0 / 12.0)},
        {"glide ends on the new key", a4, "<GlideMode>On</GlideMode><GlideTime>0.1</GlideTime>",
         {{0.0, {0x90, 57, 100}}, {0.01, {0x80, 57, 0}}, {0.02, {0x90, 69, 100}}}, 440.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player player;
        ASSERT_TRUE(player.load("Sampler", "<Content>" + c.content + "</Content>" + c.rows));
        const insttest::Stereo out = player.render(0.8, c.events);
        const auto seg = insttest::slice(out.left, player.rate(), 0.4, 0.8);
        ASSERT_GT(insttest::rms(seg), 1e-3);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(seg, player.rate()), c.hz, c.hz * 0.002);
    }
    // The glide passes between the two keys on the way.
    Player player;
    ASSERT_TRUE(player.load("Sampler", "<Content>" + a4 + "</Content><GlideMode>On</GlideMode><GlideTime>0.3</GlideTime>"));
    const insttest::Stereo out = player.render(0.3, {{0.0, {0x90, 57, 100}}, {0.1, {0x80, 57, 0}}, {0.1, {0x90, 69, 100}}});
    const double during = insttest::zeroCrossingFrequency(insttest::slice(out.left, player.rate(), 0.1, 0.13), player.rate());
    EXPECT_GT(during, 225.0);
    EXPECT_LT(during, 435.0);
}

TEST(Sampler, ZoneGainScalesTheVoice)
{
    // An SFZ region's volume (decibels) is the zone's gain; it was never applied.
    insttest::SampleFolder folder;
    folder.sine("tone.wav", 300.0, 2.0, 48000, true);
    const std::string map = writeMap(folder, "gain.sfz",
                                     "<region> sample=tone.wav lokey=0 hikey=59 pitch_keycenter=60\n"
                                     "<region> sample=tone.wav lokey=60 hikey=127 pitch_keycenter=60 volume=-12\n");
    ASSERT_FALSE(map.empty());
    Player player;
    ASSERT_TRUE(player.load("Sampler", "<Content>" + map + "</Content>"));
    const double plain = insttest::rms(insttest::slice(player.play({59}, 0.6, 0.8).left, player.rate(), 0.3, 0.6));
    player.render(1.5);
    const double quieter = insttest::rms(insttest::slice(player.play({60}, 0.6, 0.8).left, player.rate(), 0.3, 0.6));
    ASSERT_GT(plain, 1e-3);
    EXPECT_NEAR(quieter / plain, std::pow(10.0, -12.0 / 20.0), 0.01);
}
