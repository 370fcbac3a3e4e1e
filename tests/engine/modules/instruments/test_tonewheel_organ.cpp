// TonewheelOrgan: rows and derived values, a wheel file the test writes, pitch and level
// of the drawbars from rendered audio, the motor-like bend, leakage, key click, the
// all-notes-off controllers, and wheel files whose tables do not fit.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/modules/instruments/TonewheelOrgan.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"
#include "sample_files.h"
#include "wheel_file.h"

using namespace Zel::N4;
using insttest::Player;
using insttest::WheelFile;
using insttest::kWheelRate;
using insttest::wheelFrequency;

namespace {

bool load(TonewheelOrgan* o, const std::string& path)
{
    return o->setData(TonewheelOrgan::kContent, path.c_str(), static_cast<std::int32_t>(path.size() + 1));
}

// An organ with the wheel file and the given drawbar positions (0..8).
struct Organ {
    Player player;
    TonewheelOrgan* organ = nullptr;

    Organ(insttest::SampleFolder& folder, const std::string& wheels, const std::vector<int>& drawbars,
          double rate = 48000.0)
        : player(rate)
    {
        EXPECT_TRUE(player.load("TonewheelOrgan"));
        organ = player.part<TonewheelOrgan>();
        EXPECT_TRUE(load(organ, wheels));
        for (int d = 0; d < 9; ++d)
            organ->setParameter(d, d < static_cast<int>(drawbars.size()) ? drawbars[static_cast<std::size_t>(d)] / 8.0f
                                                                          : 0.0f);
        (void)folder;
    }
};

} // namespace

TEST(TonewheelOrgan, RowsAndDerivedValues)
{
    Player player;
    ASSERT_TRUE(player.load("TonewheelOrgan"));
    auto* o = player.part<TonewheelOrgan>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getPublishedCount(), 11);
    EXPECT_EQ(o->getTotalCount(), 12);
    const struct { int index; const char* key; const char* name; float def; } rows[] = {
        {0, "Drawbar1", "16'", 0.0f},   {1, "Drawbar2", "5 1/3'", 0.0f}, {2, "Drawbar3", "8'", 1.0f},
        {3, "Drawbar4", "4'", 0.0f},    {4, "Drawbar5", "2 2/3'", 0.0f}, {5, "Drawbar6", "2'", 0.0f},
        {6, "Drawbar7", "1 3/5'", 0.0f}, {7, "Drawbar8", "1 1/3'", 0.0f}, {8, "Drawbar9", "1'", 0.0f},
        {9, "Leakage", "Leakage", 0.0f}, {10, "KeyClick", "Key Click", 0.0f},
    };
    char text[kParameterTextSize];
    for (const auto& r : rows) {
        const zqParameterInfo* info = o->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def);
    }
    o->getParameterInfo(0)->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "4");
    o->getParameterInfo(10)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "On");
    EXPECT_STREQ(o->getParameterInfo(11)->key, "Content");
    EXPECT_EQ(o->getParameterInfo(11)->kind, kParameterKindText);
    EXPECT_EQ(o->drawbarPosition(2), 8);
    const std::int32_t levels[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(TonewheelOrgan::levelTable()[i], levels[i]);
    const struct { float x; int position; } bars[] = {{0.0f, 0}, {0.06f, 0}, {0.07f, 1}, {0.5f, 4}, {0.99f, 8}, {1.0f, 8}};
    for (const auto& b : bars) {
        o->setParameter(4, b.x);
        EXPECT_EQ(o->drawbarPosition(4), b.position) << b.x;
    }
    const struct { float x; int leakage; } leaks[] = {{0.0f, 0}, {0.1f, 1}, {0.5f, 13}, {1.0f, 50}};
    for (const auto& l : leaks) {
        o->setParameter(TonewheelOrgan::kLeakage, l.x);
        EXPECT_EQ(o->leakage(), l.leakage) << l.x;
    }
    o->setParameter(TonewheelOrgan::kKeyClick, 1.0f);
    EXPECT_FLOAT_EQ(o->keyClickLevel(), 32769.0f / 268435456.0f);
    o->setParameter(TonewheelOrgan::kKeyClick, 0.5f);
    EXPECT_FLOAT_EQ(o->keyClickLevel(), 0.25f * 32769.0f / 268435456.0f);
}

TEST(TonewheelOrgan, DrawbarsSoundTheirFootages)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    // Drawbar d alone on key 69: the wheel of key + its interval.
    const struct { int drawbar; int key; double rate; } cases[] = {
        {2, 69, 48000.0}, {2, 69, 44100.0}, {0, 69, 48000.0}, {3, 69, 48000.0}, {1, 62, 48000.0}, {2, 57, 96000.0},
    };
    for (const auto& c : cases) {
        std::vector<int> bars(9, 0);
        bars[static_cast<std::size_t>(c.drawbar)] = 8;
        Organ o(folder, wheels, bars, c.rate);
        const int wheel = c.key + TonewheelOrgan::drawbarIntervals()[c.drawbar];
        const double hz = wheelFrequency(wheel % 12, wheel / 12 - 1);
        const insttest::Stereo out = o.player.play({c.key}, 1.0, 0.6);
        const auto held = insttest::slice(out.left, c.rate, 0.1, 0.6);
        EXPECT_NEAR(insttest::zeroCrossingFrequency(held, c.rate), hz, hz * 0.002) << c.drawbar << " " << c.rate;
        // Full drawbar: level 1120 x 2, times the wheel, times 1e-9, twice (two half steps).
        EXPECT_NEAR(insttest::peak(held), 2.0 * 1120.0 * 2.0 * insttest::kWheelAmplitude * 1e-9, 0.001) << c.drawbar;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(TonewheelOrgan, LevelsFollowTheTableAndDefaultsRenderNothing)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    const int positions[] = {8, 5, 2, 1};
    for (int p : positions) {
        Organ o(folder, wheels, {0, 0, p});
        const insttest::Stereo out = o.player.play({69}, 1.0, 0.4);
        const double expected = 2.0 * TonewheelOrgan::levelTable()[p] * 2.0 * insttest::kWheelAmplitude * 1e-9 / std::sqrt(2.0);
        EXPECT_NEAR(insttest::rms(insttest::slice(out.left, 48000.0, 0.1, 0.35)), expected, expected * 0.01) << p;
    }
    // Nothing held, no leakage: nothing sounds and the silent bit stays as it was.
    Organ o(folder, wheels, {0, 0, 8});
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* outs[2] = {l.data(), r.data()};
    std::uint32_t flags = zelPlugin::kProcessOutputSilent;
    o.organ->process(nullptr, outs, 256, &flags, 0);
    EXPECT_EQ(flags, static_cast<std::uint32_t>(zelPlugin::kProcessOutputSilent));
    EXPECT_EQ(insttest::peak(l), 0.0f);
    // A held key clears it.
    const N4Event on = N4Event::message(0x90, 69, 100);
    EXPECT_TRUE(o.organ->midiEvent(&on));
    o.organ->process(nullptr, outs, 256, &flags, 0);
    EXPECT_EQ(flags & zelPlugin::kProcessOutputSilent, 0u);
}

TEST(TonewheelOrgan, BendSlowsEveryWheelLikeAMotor)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    Organ o(folder, wheels, {0, 0, 8});
    // Bend +-1 spans 2 semitones; a downward bend further multiplies by 1 + 0.99 bend,
    // so the full downward bend gives 2^(-1/6) / 100 = 0.00891.
    const struct { float bend; float offset; double factor; } cases[] = {
        {1.0f, 0.0f, std::pow(2.0, 2.0 / 12.0)},
        {-1.0f, 0.0f, std::pow(2.0, -2.0 / 12.0) * 0.01},
        {-0.5f, 0.0f, std::pow(2.0, -1.0 / 12.0) * 0.505},
        {0.0f, 12.0f, 2.0},
        {0.0f, 0.0f, 1.0},
    };
    for (const auto& c : cases) {
        const N4Event e = N4Event::pitchState(2, 2, c.bend, c.offset);
        EXPECT_TRUE(o.organ->midiEvent(&e));
        EXPECT_NEAR(o.organ->pitchFactor(), c.factor, c.factor * 1e-5) << c.bend;
    }
    // Audio: a full upward bend (from MIDI) raises the wheel of key 69 by two semitones.
    std::vector<n4render::TimedMidi> events = n4render::chordEvents({69}, 100, -1.0);
    n4render::TimedMidi bend;
    bend.seconds = 0.01;
    bend.bytes[0] = 0xE0;
    bend.bytes[1] = 0x7F;
    bend.bytes[2] = 0x7F;
    events.push_back(bend);
    const insttest::Stereo out = o.player.render(0.6, events);
    EXPECT_NEAR(insttest::zeroCrossingFrequency(insttest::slice(out.left, 48000.0, 0.1, 0.6), 48000.0),
                440.0 * std::pow(2.0, 2.0 / 12.0), 1.0);
}

TEST(TonewheelOrgan, LeakageSoundsEveryWheel)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    Organ o(folder, wheels, {});
    o.organ->setParameter(TonewheelOrgan::kLeakage, 1.0f);
    const insttest::Stereo out = o.player.render(0.5);
    const auto tail = insttest::slice(out.left, 48000.0, 0.1, 0.35);
    // Every wheel at level 50: a sine of 2 x 50 x 16000 x 1e-9 reads half that here.
    const double line = 0.5 * 2.0 * 50.0 * insttest::kWheelAmplitude * 1e-9;
    const int probes[][2] = {{5, 3}, {9, 4}, {11, 5}, {2, 6}, {7, 7}};
    for (const auto& p : probes)
        EXPECT_NEAR(insttest::lineLevel(tail, 48000.0, wheelFrequency(p[0], p[1])), line, line * 0.15)
            << p[0] << " " << p[1];
}

TEST(TonewheelOrgan, AllNotesOffClearsAndTheRingPlaysOut)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    Organ o(folder, wheels, {8, 8, 8});
    o.player.play({60, 64, 67}, 1.0, 0.2);
    EXPECT_NE(o.organ->matrix(0, 3), 0);
    const N4Event cc = N4Event::message(0xB0, 123, 0);
    EXPECT_TRUE(o.organ->midiEvent(&cc));
    for (int g = 0; g < 12; ++g)
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(o.organ->matrix(g, k), 0);
    const insttest::Stereo out = o.player.render(0.1);
    EXPECT_GT(std::fabs(out.left[0]), 0.0f) << "the ring still holds rendered wheels";
    EXPECT_EQ(insttest::peak(insttest::slice(out.left, 48000.0, 0.02, 0.1)), 0.0f);
    const N4Event other = N4Event::message(0xB0, 7, 0);
    EXPECT_FALSE(o.organ->midiEvent(&other));
}

TEST(TonewheelOrgan, KeyClickMarksEachPress)
{
    insttest::SampleFolder folder;
    const std::string wheels = WheelFile::make().write(folder, "organ.wheels");
    for (int click = 0; click < 2; ++click) {
        Organ o(folder, wheels, {});
        o.organ->setParameter(TonewheelOrgan::kKeyClick, static_cast<float>(click));
        const insttest::Stereo out = o.player.play({60}, 0.5, 0.2);
        const float start = insttest::peak(insttest::slice(out.left, 48000.0, 0.0, 0.003));
        if (click) {
            EXPECT_GT(start, 0.05f);
        } else {
            EXPECT_EQ(start, 0.0f);
        }
        EXPECT_LT(insttest::peak(insttest::slice(out.left, 48000.0, 0.05, 0.2)), 1e-6f);
    }
}

TEST(TonewheelOrgan, WheelFilesThatDoNotFit)
{
    const std::int32_t size = 112 + 2 * 800; // header and 800 units of tables
    const struct { std::int32_t start, length; bool usable; } groups[] = {
        {56, 800, true},  {56, 801, false}, {56, 804, false}, {100, 800, false}, {-8, 64, false},
        {56, 0, false},   {56, -8, false},  {848, 8, true},   {849, 8, false},   {0x7FFFFFF0, 16, false},
        {56, 0x7FFFFFF8, false},
    };
    for (const auto& g : groups)
        EXPECT_EQ(TonewheelOrgan::usableGroup(g.start, g.length, size), g.usable) << g.start << " " << g.length;

    insttest::SampleFolder folder;
    // A file whose groups 0..5 lie outside the file or have a bad length: those stay
    // silent, the others play.
    WheelFile f = WheelFile::make();
    const std::int32_t bad[6][2] = {{0x7FFFFFF0, 96000}, {56, 96001}, {-56, 8}, {56, 0}, {56, 1 << 30}, {56, -96000}};
    for (int g = 0; g < 6; ++g) {
        f.putInt(WheelFile::startField(g), bad[g][0]);
        f.putInt(WheelFile::lengthField(g), bad[g][1]);
    }
    const std::string path = f.write(folder, "broken.wheels");
    Organ o(folder, path, {8, 8, 8, 8, 8, 8, 8, 8, 8});
    o.organ->setParameter(TonewheelOrgan::kLeakage, 1.0f);
    std::vector<int> keys;
    for (int k = 24; k < 96; ++k)
        keys.push_back(k);
    const insttest::Stereo out = o.player.play(keys, 0.5, 0.6);
    EXPECT_EQ(o.player.nonFinite(), 0);
    for (int g = 0; g < 12; ++g)
        EXPECT_EQ(o.organ->groupUsable(g), g >= 6) << g;
    EXPECT_GT(insttest::peak(out.left), 0.01f);

    // Files the organ refuses outright: shorter than the header, or a rate that is not a
    // number; the wheels already loaded stay.
    WheelFile shortFile;
    shortFile.bytes.assign(100, 0);
    WheelFile nan = WheelFile::make();
    nan.bytes.resize(112 + 16);
    nan.putFloat(4, std::nanf(""));
    const std::string good = path;
    EXPECT_FALSE(load(o.organ, shortFile.write(folder, "short.wheels")));
    EXPECT_FALSE(load(o.organ, nan.write(folder, "nan.wheels")));
    EXPECT_FALSE(load(o.organ, folder.file("missing.wheels")));
    std::int32_t n = 0;
    const void* p = o.organ->getData(TonewheelOrgan::kContent, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(p)), good);
    EXPECT_EQ(n, static_cast<std::int32_t>(good.size() + 1));
}
