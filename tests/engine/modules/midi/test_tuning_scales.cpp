// The tuning-scale part above a recording instrument: degrees, depth, the two modes,
// choosing the slot by direction, slot data in either byte order, rotation and files.
#include "engine/modules/midi/TuningScales.h"

#include "engine/content/TuningTable.h"
#include "midi_rig.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

using namespace midirig;

namespace {

using TS = TuningScales;

struct ScaleRig : MidiRig {
    ScaleRig() : MidiRig(parent("TuningScales", 1) + rec()) {}
    // (transpose, pitch offset) of the note the recorder got for key.
    std::pair<int, float> play(int key)
    {
        recorder(1)->entries.clear();
        press(0, key);
        const N4Event& e = recorder(1)->entries.at(0).event;
        return {e.transpose, e.pitchOffset};
    }
    void setSlot(int code, const std::vector<float>& offsets)
    {
        std::vector<float> d{1.0f};
        d.insert(d.end(), offsets.begin(), offsets.end());
        EXPECT_TRUE(part(0)->setData(code, d.data(), static_cast<int>(d.size() * 4)));
    }
};

TEST(TuningScales, DefaultsMoveTheBlackKeysDown)
{
    ScaleRig rig;
    struct Case { int key; int transpose; } cases[] = {{60, 0}, {61, -1}, {62, 0}, {63, -1}, {66, -1}, {70, -1}, {71, 0}, {73, -1}};
    for (const Case& c : cases) {
        auto r = rig.play(c.key);
        EXPECT_EQ(r.first, c.transpose) << c.key;
        EXPECT_FLOAT_EQ(r.second, 0.0f);
    }
    EXPECT_EQ(rig.data<std::int32_t>(0, 13), 1 + 1); // degree 1 on slot A
    rig.recorder(1)->entries.clear();
    rig.release(0, 61);
    rig.cc(0, 1, 5);
    EXPECT_EQ(rig.recorder(1)->entries.size(), 2u); // everything else passes as it is
    EXPECT_EQ(rig.recorder(1)->entries[0].event.data1, 61);
}

TEST(TuningScales, DepthSplitsWholeSemitonesFromTheRest)
{
    struct Case { float depth; float offset; int mode; int transpose; float pitch; } cases[] = {
        {0.25f, -1.0f, 0, 0, -0.5f},  // off -0.5: whole int(1000.0) - 1000 = 0
        {0.5f, -1.5f, 0, -1, -0.5f},
        {0.5f, 0.5f, 0, 1, -0.5f},    // halves round up
        {0.5f, 1.25f, 0, 1, 0.25f},
        {1.0f, 0.75f, 1, 0, 1.5f},    // re-pitch only
    };
    for (const Case& c : cases) {
        ScaleRig rig;
        rig.part(0)->setParameter(TS::kDepth, c.depth);
        rig.setStep(0, TS::kMode, c.mode);
        std::vector<float> offsets(12, 0.0f);
        offsets[4] = c.offset;
        rig.setSlot(5, offsets);
        auto r = rig.play(64);
        EXPECT_EQ(r.first, c.transpose) << c.offset;
        EXPECT_NEAR(r.second, c.pitch, 1e-6f) << c.offset;
    }
}

TEST(TuningScales, StoredDegreesThatAreNoNumbersOrOutOfReachAreCleaned)
{
    // Degrees are kept within 256 semitones of their key; one that is no number is 0.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float stored; int transpose; } cases[] = {
        {1e30f, 256}, {-1e30f, -256}, {inf, 256}, {-inf, -256}, {std::nanf(""), 0}, {255.0f, 255}, {-3.0f, -3},
    };
    for (const Case& c : cases) {
        ScaleRig rig;
        std::vector<float> offsets(12, 0.0f);
        offsets[4] = c.stored;
        rig.setSlot(5, offsets);
        EXPECT_EQ(rig.as<TS>(0)->scale(0)[4], static_cast<float>(c.transpose)) << c.stored;
        auto r = rig.play(64);
        EXPECT_EQ(r.first, c.transpose) << c.stored;
        EXPECT_FLOAT_EQ(r.second, 0.0f) << c.stored;
    }
}

TEST(TuningScales, RootLengthAndTransposeChooseTheDegree)
{
    ScaleRig rig;
    std::vector<float> offsets(12, 0.0f);
    for (int i = 0; i < 12; ++i)
        offsets[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>(i);
    rig.setSlot(5, offsets);
    rig.setStep(0, TS::kMode, 1);
    rig.setStep(0, TS::kRoot, 62);
    EXPECT_NEAR(rig.play(65).second, 0.03f, 1e-6f); // three above the root
    rig.setStep(0, TS::kLength, 5);
    EXPECT_NEAR(rig.play(60).second, 0.03f, 1e-6f); // (60 - 62 + 256 x 5) mod 5 = 3
    rig.recorder(1)->entries.clear();
    rig.press(0, 60, 100, 0.8f, 2);                 // transposed up two: the root
    EXPECT_NEAR(rig.recorder(1)->entries.at(0).event.pitchOffset, 0.0f, 1e-6f);
}

TEST(TuningScales, PlayingDirectionChoosesTheSlot)
{
    ScaleRig rig;
    rig.setStep(0, TS::kSelect, TS::kSelectByDirection);
    rig.setSlot(6, std::vector<float>(12, 0.5f)); // slot B: a quarter tone up at depth 0.5
    rig.setStep(0, TS::kMode, 1);
    struct Step { int key; int slot; } steps[] = {{60, 0}, {64, 0}, {62, 1}, {62, 1}, {65, 0}, {65, 0}};
    for (const Step& s : steps) {
        rig.play(s.key);
        EXPECT_EQ(rig.as<TS>(0)->currentScale(), s.slot) << s.key;
    }
    EXPECT_EQ(rig.data<std::int32_t>(0, 13), 5 + 1);
    rig.play(62);
    EXPECT_EQ(rig.data<std::int32_t>(0, 13), -1 - 2);
}

TEST(TuningScales, SlotDataInEitherByteOrderAndRotation)
{
    ScaleRig rig;
    float bigEndian[4];
    const float values[4] = {1.0f, 0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 4; ++i) {
        unsigned char b[4];
        std::memcpy(b, &values[i], 4);
        const unsigned char r[4] = {b[3], b[2], b[1], b[0]};
        std::memcpy(&bigEndian[i], r, 4);
    }
    EXPECT_TRUE(rig.part(0)->setData(6, bigEndian, 16));
    EXPECT_FLOAT_EQ(rig.as<TS>(0)->scale(1)[2], 0.3f);
    const float two[2] = {2.0f, 0.5f};
    EXPECT_FALSE(rig.part(0)->setData(6, two, 8));
    EXPECT_FALSE(rig.part(0)->setData(6, two, 4)); // fewer than two floats
    EXPECT_FLOAT_EQ(rig.as<TS>(0)->scale(1)[2], 0.3f);

    rig.setStep(0, TS::kLength, 3);
    EXPECT_TRUE(rig.part(0)->setData(14, nullptr, 0));
    const float* a = rig.as<TS>(0)->scale(0);
    const float* b = rig.as<TS>(0)->scale(1);
    EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{0.2f, 0.3f, 0.1f, 0.0f}));
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{-1.0f, 0.0f, 0.0f, -1.0f}));
    EXPECT_TRUE(rig.part(0)->setData(15, nullptr, 0));
    EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));

    std::int32_t size = 0;
    const float* slot = static_cast<const float*>(rig.part(0)->getData(6, &size));
    EXPECT_EQ(size, 16); // the marker and Length offsets
    EXPECT_FLOAT_EQ(slot[0], 1.0f);
}

TEST(TuningScales, LoadsATuningFileIntoASlot)
{
    const std::string path = ::testing::TempDir() + "tuning_scales_test.scl";
    {
        std::ofstream f(path, std::ios::binary);
        f << "! test\nQuarter tones\n3\n50.0\n150.0\n1200.0\n";
    }
    ScaleRig rig;
    EXPECT_TRUE(rig.part(0)->setData(11, path.c_str(), static_cast<int>(path.size() + 1)));
    const float* b = rig.as<TS>(0)->scale(1);
    EXPECT_FLOAT_EQ(b[0], 0.0f);
    EXPECT_NEAR(b[1], -0.5f, 1e-6f);
    EXPECT_NEAR(b[2], -0.5f, 1e-6f);
    EXPECT_EQ(rig.text(0, 8), "Quarter tones");
    const float loaded = rig.data<float>(0, 12);
    EXPECT_EQ(TS::parameterTable()[TS::kLength].type->toStep(loaded), 3); // Length 3
    EXPECT_FALSE(rig.part(0)->setData(10, "/no/such/file.scl", 18));
    // An AnaMark file through the same cache.
    const std::string tun = ::testing::TempDir() + "tuning_scales_test.tun";
    {
        std::ofstream f(tun, std::ios::binary);
        f << "; Two notes\nnote 0=0\nnote 1=150\nnote 2=200\n";
    }
    EXPECT_TRUE(rig.part(0)->setData(10, tun.c_str(), static_cast<int>(tun.size() + 1)));
    EXPECT_NEAR(rig.as<TS>(0)->scale(0)[1], 0.5f, 1e-5f);
    EXPECT_EQ(rig.text(0, 7), " Two notes");
    std::remove(tun.c_str());
    EXPECT_FALSE(rig.part(0)->setData(10, nullptr, 0));
    std::remove(path.c_str());
}

} // namespace
