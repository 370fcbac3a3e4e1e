// The tube synth's parameter table, its texts and types, the range-dependent type of the
// fine rows, working values, the meters, the mod-wheel report and randomize.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/N4ModuleRegistry.h"
#include "framework/zqParameterType.h"
#include "platform/crt_rand.h"
#include "product/dsp/zqParameterTypeTorvixWave.h"
#include "product/dsp/zqParameterTypeWarpedExp.h"
#include "tube_synth_rig.h"

using namespace tubetest;

namespace {

// The text is built in a local buffer and returned as a std::string, so the characters are copied
// out before the buffer goes away and the result can be compared with a literal by EXPECT_EQ.
std::string text(const zqParameterType* type, float x)
{
    char buf[kParameterTextSize];
    type->toString(buf, x);
    return buf;
}

std::string withUnit(const zqParameterType* type, float x)
{
    char buf[kParameterTextSize];
    type->toStringWithUnit(buf, x);
    return buf;
}

// Checks each row against literal values on a rig nothing has been set on. That matters twice: the
// current value must equal the default, and the texts of the fine rows 5 and 9 depend on the range
// rows, which stand at 0.6 (8') here.
TEST(TubeSynthParameters, TableRowsAsPublished)
{
    SynthRig rig;
    TorvixTubeSynth& s = *rig.synth;
    ASSERT_EQ(s.getParameterCount(true), 51);
    ASSERT_EQ(s.getParameterCount(false), 51);
    struct Row {
        int index;
        const char* key;
        const char* name;
        float def;
        int flags;
        const char* shown; // text with unit at the default
    };
    const Row rows[] = {
        {0, "Polyphony", "Polyphony", 0.0f, 3, "1 voices"},
        {1, "GlideMode", "Glide Mode", 0.0f, 3, "Off"},
        {2, "GlideTime", "Glide Time", 0.25f, 0, "75.0 ms"},
        {3, "EnvRetrig", "Env Retrig", 0.0f, 3, "Off"},
        {4, "Osc1Range", "Osc 1 Range", 0.6f, 0, "8'"},
        {5, "Osc1Fine", "Osc 1 Fine", 0.5f, 0, "0.00 semi"},
        {6, "Osc1Shape", "Osc 1 Shape", 0.334f, 0, "Saw"},
        {7, "Osc1EnvShape", "Osc 1 Env Shape", 0.5f, 0, "0 %"},
        {8, "Osc2Range", "Osc 2 Range", 0.6f, 0, "8'"},
        {9, "Osc2Fine", "Osc 2 Fine", 0.5f, 0, "0.00 semi"},
        {10, "Osc2Shape", "Osc 2 Shape", 0.334f, 0, "Saw"},
        {11, "Osc2EnvShape", "Osc 2 Env Shape", 0.5f, 0, "0 %"},
        {12, "MixOsc1", "Osc 1 Mix", 1.0f, 0, "100 %"},
        {13, "MixOsc2", "Osc 2 Mix", 1.0f, 0, "100 %"},
        {14, "MixRing", "Ring Mod Mix", 0.0f, 0, "0 %"},
        {15, "MixDrive", "Mixer Drive", 0.0f, 0, "0 %"},
        {16, "HpfCutoff", "HPF Cutoff", 0.0f, 0, "0 %"},
        {17, "HpfReso", "HPF Reso", 0.0f, 0, "0 %"},
        {18, "HpfSlope", "HPF Slope", 1.0f, 0, "24 dB/oct"},
        {19, "HpfDrive", "HPF Saturation", 0.0f, 0, "0 %"},
        {20, "HpfEnv", "HPF Env", 0.5f, 0, "0 %"},
        {21, "HpfKey", "HPF Keytrack", 1.0f, 0, "100 %"},
        {22, "LpfCutoff", "LPF Cutoff", 1.0f, 0, "100 %"},
        {23, "LpfReso", "LPF Reso", 0.0f, 0, "0 %"},
        {24, "LpfSlope", "LPF Slope", 1.0f, 0, "24 dB/oct"},
        {25, "LpfDrive", "LPF Saturation", 0.0f, 0, "0 %"},
        {26, "LpfEnv", "LPF Env", 0.5f, 0, "0 %"},
        {27, "LpfKey", "LPF Keytrack", 1.0f, 0, "100 %"},
        {28, "Env1Att", "Env 1 Attack", 0.0f, 0, "1.00 ms"},
        {29, "Env1Dec", "Env 1 Decay", 0.5f, 0, "316 ms"},
        {30, "Env1Sus", "Env 1 Sustain", 0.0f, 0, "0 %"},
        {31, "Env1Rel", "Env 1 Release", 0.25f, 0, "75.0 ms"},
        {32, "Env1Vel", "Env 1 Vel Sens", 0.0f, 0, "0 %"},
        {33, "Env2Att", "Env 2 Attack", 0.0f, 0, "1.00 ms"},
        {34, "Env2Dec", "Env 2 Decay", 0.5f, 0, "316 ms"},
        {35, "Env2Sus", "Env 2 Sustain", 1.0f, 0, "100 %"},
        {36, "Env2Rel", "Env 2 Release", 0.0f, 0, "1.00 ms"},
        {37, "Env2Vel", "Env 2 Vel Sens", 0.0f, 0, "0 %"},
        {38, "Mod1Source", "Mod 1 Source", 0.0f, 0, "Env 1"},
        {39, "Mod1Depth", "Mod 1 Depth", 0.5f, 0, "0 %"},
        {40, "Mod1Dest", "Mod 1 Dest", 0.0f, 0, "Osc Pitch"},
        {41, "Mod2Source", "Mod 2 Source", 0.0f, 0, "LFO"},
        {42, "Mod2Depth", "Mod 2 Depth", 0.5f, 0, "0 %"},
        {43, "Mod2Dest", "Mod 2 Dest", 1.0f, 0, "LPF Cutoff"},
        {44, "ModWheelDest", "Modwheel Dest", 0.333f, 0, "Vib"},
        {45, "ModLfoRate", "Mod LFO Rate", 0.524f, 0, "5.50 Hz"},
        {46, "AmpShape", "Amp Shape", 0.0f, 0, "0 %"},
        {47, "AmpLevel", "Amp Level", 0.5f, 3, "0.0 dB"},
        {48, "Drift", "Drift", 0.33f, 0, "33 %"},
        {49, "Dust", "Dust", 0.0f, 0, "0 %"},
        {50, "ModWheelPos", "Modwheel Pos", 0.0f, 3, "0"},
    };
    // A row added or dropped here without its partner in the synth stops the build or the count
    // checks above. The assert counts rows but doesn't see a repeated index.
    static_assert(sizeof(rows) / sizeof(rows[0]) == 51, "every row");
    for (const Row& r : rows) {
        const zqParameterInfo* info = s.getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_EQ(info->index, r.index);
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
        EXPECT_EQ(info->flags, r.flags) << r.key;
        EXPECT_EQ(info->kind, 0);
        EXPECT_EQ(info->shortName, nullptr);
        // The default is formatted through the row's own type, so this one comparison covers type,
        // unit and rounding: row 28 at 0.0 must read "1.00 ms", row 45 at 0.524 must read "5.50
        // Hz".
        EXPECT_EQ(withUnit(info->type, r.def), r.shown) << r.key;
        EXPECT_FLOAT_EQ(s.getParameter(r.index), r.def) << r.key;
        EXPECT_TRUE(s.isParameterAutomatable(r.index));
    }
    // the ends of the ranges tell the types apart
    const struct {
        int index;
        float x;
        const char* shown;
    } ends[] = {
        {0, 1.0f, "8 voices"},  {1, 1.0f, "On"},         {2, 1.0f, "100 s"},      {3, 1.0f, "On"},
        {4, 0.0f, "Wide"},      {4, 1.0f, "2'"},         {5, 0.0f, "-7.00 semi"}, {7, 0.0f, "-100 %"},
        {7, 1.0f, "+100 %"},    {8, 0.0f, "Lo"},         {12, 0.5f, "50 %"},      {18, 0.5f, "12 dB/oct"},
        {28, 1.0f, "100 s"},    {38, 1.0f, "Osc 2"},     {41, 1.0f, "AT"},        {44, 1.0f, "Trem"},
        {45, 0.0f, "0.01 Hz"},  {45, 1.0f, "20.00 Hz"},  {47, 1.0f, "+12.0 dB"},  {47, 0.0f, "-Inf dB"},
        {50, 1.0f, "127"},
    };
    // Rows that look alike at the default differ here: rows 4 and 8 both show 8' at 0.6, but at
    // 0.0 one reads "Wide" and the other "Lo".
    for (const auto& e : ends)
        EXPECT_EQ(withUnit(s.getParameterInfo(e.index)->type, e.x), e.shown) << e.index << " at " << e.x;
    // Both sides of the valid range 0 to 50 must answer null, so callers can probe an index
    // without knowing the count.
    EXPECT_EQ(s.getParameterInfo(51), nullptr);
    EXPECT_EQ(s.getParameterInfo(-1), nullptr);
    // Starts at a value other than 0, so the check below proves that the call writes the flag even
    // when a row has no modulation.
    std::int32_t present = 7;
    EXPECT_EQ(s.getParameterModulation(3, &present), 0.0f);
    EXPECT_EQ(present, 0);
}

TEST(TubeSynthParameters, ItemListsAndShapeTexts)
{
    SynthRig rig;
    TorvixTubeSynth& s = *rig.synth;
    // Joins a type's item names with bars, so that one string comparison covers their number,
    // order and spelling. An empty list would give an empty string.
    auto items = [&](int row) {
        int n = 0;
        const char* const* list = s.getParameterInfo(row)->type->getItems(&n);
        std::string joined;
        for (int i = 0; i < n; ++i)
            joined += (i ? "|" : "") + std::string(list[i]);
        return joined;
    };
    EXPECT_EQ(items(1), "Off|Held|On");
    EXPECT_EQ(items(4), "Wide|32'|16'|8'|4'|2'");
    EXPECT_EQ(items(8), "Lo|32'|16'|8'|4'|2'");
    EXPECT_EQ(items(38), "Env 1|Env 2|Osc 1|Osc 2");
    EXPECT_EQ(items(40), "Osc Pitch|Osc 1 Wave|Osc 2 Pitch|HPF Cutoff|LPF Cutoff");
    // Compares addresses, not contents: two lists with equal texts would fail here.
    EXPECT_TRUE(s.getParameterInfo(40)->type == s.getParameterInfo(43)->type); // one shared list
    EXPECT_EQ(items(41), "LFO|MW x LFO|MW|AT");
    EXPECT_EQ(items(44), "Off|Vib|Wah|Trem");

    const zqParameterType* wave1 = s.getParameterInfo(6)->type;
    const zqParameterType* wave2 = s.getParameterInfo(10)->type;
    // The shape range falls into three equal parts, so x times 3 gives the part and the blend
    // within it. 0.1 gives 0.3, hence 70% Tri and 30% Saw; 160/300 gives 1.6, hence 40% Saw and
    // 60% Square. The last part narrows the pulse from 50% to 1%: 230/300 gives 2.3, and 50 - 0.3
    // x 49 = 35.3, shown as 35%.
    const struct {
        const zqParameterType* type;
        float x;
        const char* shown;
    } shapes[] = {
        {wave1, 0.0f, "Tri"}, {wave1, 1.0f / 3.0f, "Saw"}, {wave1, 2.0f / 3.0f, "Square"}, {wave1, 1.0f, "1% Pulse"},
        {wave2, 0.0f, "Noise"}, {wave1, 0.1f, "70% Tri, 30% Saw"}, {wave2, 0.1f, "70% Noise, 30% Saw"},
        {wave1, 160.0f / 300.0f, "40% Saw, 60% Square"}, {wave1, 230.0f / 300.0f, "35% Pulse"},
    };
    for (const auto& c : shapes)
        EXPECT_EQ(text(c.type, c.x), c.shown) << c.x;
    EXPECT_EQ(withUnit(wave1, 0.0f), "Tri");
}

TEST(TubeSynthParameters, FineRowsShowTheTypeOfTheirRange)
{
    SynthRig rig;
    TorvixTubeSynth& s = *rig.synth;
    // The usual fine scale is a signed square around the centre: 0.25 lies at -0.5 of the half
    // range, and 7 x -0.25 = -1.75. The Wide scale below is linear: -70 + 140 x 0.25 = -35. The
    // type is fetched anew for each check because it changes with the range row.
    EXPECT_EQ(withUnit(s.getParameterInfo(5)->type, 0.25f), "-1.75 semi");
    rig.set(V::kOsc1Range, 0.0f); // Wide
    EXPECT_EQ(withUnit(s.getParameterInfo(5)->type, 0.25f), "-35.00 semi");
    EXPECT_EQ(withUnit(s.getParameterInfo(5)->type, 1.0f), "70.00 semi");
    rig.set(V::kOsc2Range, 0.0f); // Lo
    EXPECT_EQ(withUnit(s.getParameterInfo(9)->type, 1.0f), "20.00 Hz");
    EXPECT_TRUE(s.getParameterInfo(9)->type == s.getParameterInfo(45)->type);
    // Going back to a normal range must bring the semitone type back, so the switch works in both
    // directions.
    rig.set(V::kOsc2Range, 0.6f);
    EXPECT_EQ(withUnit(s.getParameterInfo(9)->type, 1.0f), "+7.00 semi");

    // another instance keeps its own display
    SynthRig other;
    // Were the chosen type kept in a table shared by all instances, the Wide setting of the first
    // synth would show up here, or building the second would reset the first.
    EXPECT_EQ(withUnit(other.synth->getParameterInfo(5)->type, 1.0f), "+7.00 semi");
    EXPECT_EQ(withUnit(s.getParameterInfo(5)->type, 1.0f), "70.00 semi");
}

// The scale is exponential with a warp that gives more travel to the middle. The centre is the
// geometric mean of the ends: sqrt(0.001 x 100) = 0.3162.
TEST(TubeSynthParameters, WarpedExpTextRoundTrips)
{
    const zqParameterTypeWarpedExp t(nullptr, "s", 0.001f, 100.0f);
    EXPECT_NEAR(t.toPlain(0.0f), 0.001f, 1e-7f);
    EXPECT_NEAR(t.toPlain(0.5f), 0.3162f, 1e-3f);
    EXPECT_NEAR(t.toPlain(1.0f), 100.0f, 1e-3f);
    EXPECT_EQ(withUnit(&t, 1.0f), "100 s");
    EXPECT_EQ(withUnit(&t, 0.0f), "1.00 ms");
    // The tolerance is wide because the text has few digits: the value read back is the rounded
    // one, not the one that was formatted.
    for (float x : {0.1f, 0.25f, 0.5f, 0.8f})
        EXPECT_NEAR(t.fromString(withUnit(&t, x).c_str(), 0.0f), x, 0.01f) << withUnit(&t, x);
    // Reading a text inverts the warp. 1 s lies 3 of the 5 decades above 1 ms, so at 0.6, or 0.2
    // above the centre on a scale of -1 to 1; the root of that, halved, gives 0.5 + 0.2236 =
    // 0.7236.
    EXPECT_NEAR(t.fromString("1 s", 0.0f), 0.5f + std::sqrt(0.2f) * 0.5f, 1e-4f);
    // The prefix alone is enough, with no unit behind it: 10 ms lies at 0.2 of the decades, or
    // -0.6 from the centre, which gives about 0.1127.
    EXPECT_NEAR(t.fromString("10m", 0.0f), 0.5f - std::sqrt(0.6f) * 0.5f, 1e-4f);
    // Text that holds no number gives back the second argument, so a bad entry can leave a
    // parameter where it was.
    EXPECT_FLOAT_EQ(t.fromString("nonsense", 0.3f), 0.3f);
}

TEST(TubeSynthParameters, WorkingValuesFromTheMapping)
{
    SynthRig rig;
    // A reference taken once: the later checks read through it after each set, so the synth must
    // update this same object in place and not replace it.
    const TubeSynthValues& v = rig.synth->workingValues();
    EXPECT_EQ(v.polyphony, 1);
    EXPECT_EQ(rig.synth->maxVoices(), 1);
    rig.set(V::kPolyphony, 1.0f);
    EXPECT_EQ(v.polyphony, 8);
    EXPECT_EQ(rig.synth->maxVoices(), 8);
    // Pitch is held as the natural log of cycles per sample. Middle C at 48 kHz gives ln(0.00545),
    // about -5.21, so intervals are added rather than multiplied.
    EXPECT_NEAR(v.osc1RangePitch, std::log(261.62558f / 48000.0f), 1e-5f);
    // A one-pole coefficient, 1 - exp(-rate / sample rate), here about 0.50 per sample. The next
    // check has the same form and gives about 0.88.
    EXPECT_NEAR(v.hardStop, 1.0f - std::exp(-33496.535f / 48000.0f), 1e-6f);
    EXPECT_NEAR(v.rateCoefficient(0.0f), 1.0f - std::exp(-100000.0f / 48000.0f), 1e-5f);
    EXPECT_NEAR(v.lp.damping, 0.98f, 1e-6f);
    rig.set(V::kLpfReso, 1.0f);
    // Full resonance takes the damping slightly below zero. A clamp at zero would fail this check.
    EXPECT_NEAR(v.lp.damping, -0.02f, 1e-6f);
    rig.set(V::kLpfDrive, 0.75f);
    EXPECT_NEAR(v.lp.overdrive, 2.0f, 1e-6f);
    // Choosing a destination also chooses the scale of the depth. 0.25 is item 1 and 0.75 item 3
    // of the five in the list. The second change leaves the depth row alone, so it fails if the
    // scale is applied just when the depth itself moves.
    rig.set(V::kMod1Dest, 0.25f); // Osc 1 Wave: depth scale 3
    rig.set(V::kMod1Depth, 1.0f);
    EXPECT_NEAR(v.mod1Depth, 3.0f, 1e-6f);
    rig.set(V::kMod1Dest, 0.75f); // HPF Cutoff re-applies the depth with 13.8
    EXPECT_NEAR(v.mod1Depth, 13.815511f, 1e-4f);
    rig.set(V::kDust, 1.0f);
    EXPECT_EQ(v.dustCount, 25);
    EXPECT_NEAR(v.dustJitter, 0.06f, 1e-6f);
    // At full dust the dip is 1 - 0.9996 = 0.0004, close to zero but still positive.
    EXPECT_NEAR(v.dustDip, 1.0f - 0.6f * 1.666f, 1e-5f);
    rig.set(V::kModWheelDest, 1.0f);
    EXPECT_EQ(v.wheelDest, V::kDestAmp);
    // bad values are refused or limited
    rig.set(V::kLpfCutoff, std::nanf(""));
    EXPECT_FLOAT_EQ(rig.synth->getParameter(V::kLpfCutoff), 1.0f);
    // Far above the range, the value must land on the upper end, 1.0, and not be stored as given.
    rig.set(V::kLpfCutoff, 7.0f);
    EXPECT_FLOAT_EQ(rig.synth->getParameter(V::kLpfCutoff), 1.0f);
}

TEST(TubeSynthParameters, MetersAndUnknownCodes)
{
    SynthRig rig;
    // Starts at -1 so the check for 0 shows that an unknown code clears the size as well as
    // answering null.
    std::int32_t size = -1;
    EXPECT_EQ(rig.synth->getData('xxxx', &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(rig.synth->setData('xxxx', nullptr, 0));
    // Each meter is one float, hence the 4 bytes. A null answer becomes -1, outside the range of
    // all the values expected below, so a missing meter fails its check instead of crashing the
    // test.
    auto meter = [&](std::int32_t code) {
        std::int32_t n = 0;
        const void* p = rig.synth->getData(code, &n);
        EXPECT_EQ(n, 4);
        return p ? *static_cast<const float*>(p) : -1.0f;
    };
    // Both oscillator mixes stand at 1.0 and the ring mix at 0, giving 1.4142 x 0.2886 = 0.408.
    EXPECT_NEAR(meter('mtmx'), std::sqrt(2.0f) * 0.2886f, 1e-5f);
    EXPECT_NEAR(meter('mthp'), 0.2f, 1e-6f);
    rig.set(V::kLpfReso, 0.5f);
    EXPECT_NEAR(meter('mtlp'), 0.4f, 1e-6f);
    // at phase 0 the LED sits at its middle, brighter the faster the LFO
    EXPECT_NEAR(meter('mtlf'), 0.5f + 0.5f * (2.0f * 5.4988f / 20.0f), 1e-3f);
    // The slowest rate is 0.01 Hz, so the speed term is 2 x 0.01 / 20 = 0.001 and the LED sits
    // just above its middle. At the default rate above, the term is about 0.55 and the LED about
    // 0.775.
    rig.set(V::kModLfoRate, 0.0f);
    EXPECT_NEAR(meter('mtlf'), 0.5f + 0.5f * 0.001f, 1e-4f);
    rig.set(V::kModLfoRate, 1.0f); // above 10 Hz the LED stays lit
    EXPECT_FLOAT_EQ(meter('mtlf'), 1.0f);
    // Nothing has been rendered yet, so the level meter must still be zero. The note and the
    // render below have to come before the next readings.
    EXPECT_EQ(meter('mtam'), 0.0f);
    rig.plainTone();
    rig.note(60);
    rig.render(4800);
    EXPECT_GT(meter('mtam'), 0.1f);
    EXPECT_GT(meter('mto1'), 0.0f);
    EXPECT_LE(meter('mto1'), 1.0f);
}

// The controller is passed to the parent as row 50 with 127 scaled to 1.0, while the synth's own
// value stays at 0. A caller that wants the wheel to act must set the parameter in answer to the
// report.
TEST(TubeSynthParameters, ModWheelIsReportedNotApplied)
{
    SynthRig rig;
    rig.cc(1, 127);
    ASSERT_EQ(rig.parent->reports.size(), 1u);
    EXPECT_EQ(rig.parent->reports[0].first, 50);
    EXPECT_FLOAT_EQ(rig.parent->reports[0].second, 1.0f);
    EXPECT_FLOAT_EQ(rig.synth->getParameter(V::kModWheelPos), 0.0f);
    const N4Event unknown = N4Event::message(0xE0, 0, 64);
    EXPECT_FALSE(rig.synth->midiEvent(&unknown));
    EXPECT_FALSE(rig.synth->midiEvent(nullptr));
    // The bend is -1.0 of a 12 semitone range, with half a semitone added on top: -12 + 0.5 =
    // -11.5 semitones, stored in the same log units as the other pitches.
    const N4Event bend = N4Event::pitchState(2, 12, -1.0f, 0.5f);
    EXPECT_TRUE(rig.synth->midiEvent(&bend));
    EXPECT_NEAR(rig.synth->workingValues().bendPitch, (-12.0f + 0.5f) * V::kSemitone, 1e-6f);
}

TEST(TubeSynthParameters, RandomizeKeepsPolyphonyAndLevel)
{
    SynthRig rig;
    // 3/7 sits exactly on one of the eight polyphony steps, so a changed value can't be put down
    // to rounding.
    rig.set(V::kPolyphony, 3.0f / 7.0f);
    rig.set(V::kAmpLevel, 0.7f);
    float before[51];
    for (int i = 0; i < 51; ++i)
        before[i] = rig.synth->getParameter(i);
    // Drops whatever was reported before, so the count below holds just what randomize sends.
    rig.parent->reports.clear();
    plat::resetRandForThisThread();
    EXPECT_TRUE(rig.synth->setData(TorvixTubeSynth::kDataRandomize, nullptr, 0));
    EXPECT_FLOAT_EQ(rig.synth->getParameter(V::kPolyphony), before[0]);
    EXPECT_FLOAT_EQ(rig.synth->getParameter(V::kAmpLevel), 0.7f);
    // The two rows that keep their values are reported too, in row order, so a listener can take
    // the reports as a full picture of the settings.
    ASSERT_EQ(rig.parent->reports.size(), 51u);
    int changed = 0;
    for (int i = 0; i < 51; ++i) {
        EXPECT_EQ(rig.parent->reports[i].first, i);
        EXPECT_FLOAT_EQ(rig.parent->reports[i].second, rig.synth->getParameter(i));
        changed += rig.synth->getParameter(i) != before[i];
        const zqParameterType* type = rig.synth->getParameterInfo(i)->type;
        if (type->getSteps() > 0) { // stepped rows land on steps
            const float v = rig.synth->getParameter(i);
            EXPECT_FLOAT_EQ(v, type->fromStep(type->toStep(v))) << i;
        }
    }
    // At most 49 rows can change, since two are kept. The limit lies well below that because
    // stepped rows, and rows that favour zero or the centre, can land on their old value.
    EXPECT_GT(changed, 35);
    // the same sequence gives the same sound
    SynthRig again;
    again.set(V::kPolyphony, 3.0f / 7.0f);
    again.set(V::kAmpLevel, 0.7f);
    // Reset after the second rig has been built and set, so any draws made on the way don't shift
    // the sequence randomize sees.
    plat::resetRandForThisThread();
    again.synth->setData(TorvixTubeSynth::kDataRandomize, nullptr, 0);
    for (int i = 0; i < 51; ++i)
        EXPECT_FLOAT_EQ(again.synth->getParameter(i), rig.synth->getParameter(i)) << i;
}

TEST(TubeSynthParameters, RandomizeDrawsOneValuePerRowByItsRule)
{
    // One rand() draw per row in row order, r = rand() / 32767, shaped by the row's rule.
    plat::resetRandForThisThread();
    // Rows 0 and 47 use up their draws although they keep their values. Skipping those draws would
    // shift each later row by one and change the sound a given sequence makes.
    float r[51];
    for (float& x : r)
        x = static_cast<float>(plat::rand()) / 32767.0f;
    SynthRig rig;
    rig.set(V::kPolyphony, 2.0f / 7.0f);
    rig.set(V::kAmpLevel, 0.3f);
    plat::resetRandForThisThread();
    ASSERT_TRUE(rig.synth->setData(TorvixTubeSynth::kDataRandomize, nullptr, 0));

    // The lower four fifths of the draws spread over the whole range as a square, since 0.8 x 0.8
    // x 1.5625 = 1, and the top fifth gives exactly 0. A draw of 0.4 gives 0.25.
    auto often0 = [](float x) { return x > 0.8f ? 0.0f : x * x * 1.5625f; };
    // Draws up to 0.8 map to -1 to 1 and are squared with their sign kept, which crowds them
    // around 0.5; the top fifth gives exactly 0.5. A draw of 0.2 gives y = -0.5 and the result
    // 0.375.
    auto oftenCentre = [](float x) {
        const float y = 2.5f * x - 1.0f;
        return x > 0.8f ? 0.5f : (std::fabs(y) * y + 1.0f) * 0.5f;
    };
    // Leans towards the top while keeping both ends: 0.5 gives 0.75, 0 stays 0 and 1 stays 1.
    auto high = [](float x) { return x * (2.0f - x); };
    for (int row = 0; row < 51; ++row) {
        float expected;
        switch (row) {
        case 0: expected = 2.0f / 7.0f; break;
        case 47: expected = 0.3f; break;
        case 2: case 14: case 16: case 28: case 31: case 33: case 36: case 49: case 50: expected = often0(r[row]); break;
        case 5: case 7: case 9: case 11: expected = oftenCentre(r[row]); break;
        case 12: case 13: case 22: expected = high(r[row]); break;
        // The remaining rows take the draw as it is, or snapped to the nearest step their type
        // offers if it has steps.
        default: {
            const zqParameterType* type = rig.synth->getParameterInfo(row)->type;
            expected = type->getSteps() > 0 ? type->fromStep(type->toStep(r[row])) : r[row];
            break;
        }
        }
        EXPECT_FLOAT_EQ(rig.synth->getParameter(row), expected) << row;
    }
    // the working values follow (a stepped row and a continuous one)
    const TubeSynthValues& v = rig.synth->workingValues();
    // Compared as a step number, because the working value holds the chosen item and not the 0 to
    // 1 position.
    const int glideMode = rig.synth->getParameterInfo(V::kGlideMode)->type->toStep(r[V::kGlideMode]);
    EXPECT_EQ(v.glideMode, glideMode);
    EXPECT_FLOAT_EQ(v.ampShape, r[V::kAmpShape]);
}

TEST(TubeSynthParameters, TransportResyncsTheLfo)
{
    // play start (4), or a position jump (8) of more than 1.5 beats, puts the common LFO
    // where the song position says: fmod(position x samples per beat x increment, 2)
    const struct {
        std::uint32_t flags;
        double jump;
        bool resyncs;
    } cases[] = {{4, 0.0, true}, {8, 2.0, true}, {8, -1.6, true}, {8, 1.0, false}, {0, 4.0, false}, {1, 0.0, false}};
    // The size of a jump counts, not its direction, so -1.6 resyncs and 1.0 doesn't. A jump
    // without flag 8 is ignored however long. Each case gets a new rig, whose phase starts at 0,
    // so 0 means the phase was left alone.
    for (const auto& c : cases) {
        SynthRig rig;
        rig.info.setPosition(3.25);
        rig.info.setSamplesPerBeat(24000.0);
        const float increment = rig.synth->workingValues().lfoIncrement;
        rig.synth->transport(c.flags, c.jump);
        // The phase runs over 2 per cycle. At 48 kHz and the default rate, 3.25 x 24000 = 78000
        // samples advance it by about 17.87, which leaves about 1.87.
        const double expected = c.resyncs ? std::fmod(3.25 * 24000.0 * increment, 2.0) : 0.0;
        EXPECT_NEAR(rig.synth->workingValues().lfoPhase, expected, 1e-4) << c.flags << " " << c.jump;
    }
}

TEST(TubeSynthParameters, PrepareStartsAfresh)
{
    SynthRig rig;
    rig.set(V::kPolyphony, 1.0f);
    rig.cc(64, 127);
    rig.note(60);
    rig.note(64);
    rig.render(4800);
    // Makes sure there is something to clear: without sounding voices and a started synth, the
    // zero checks after prepare would prove nothing.
    ASSERT_GT(rig.pool->activeCount(), 0);
    ASSERT_TRUE(rig.synth->started());

    // The rate is changed in the rig's info object first, because prepare reads it from there.
    rig.info.setSampleRate(96000.0f);
    EXPECT_TRUE(rig.synth->prepare(&rig.info));
    EXPECT_EQ(rig.synth->ownVoiceCount(), 0);
    EXPECT_EQ(rig.pool->activeCount(), 0);
    EXPECT_EQ(rig.patch->voiceCount, 0);
    EXPECT_EQ(rig.synth->heldNotes().count, 0);
    EXPECT_FALSE(rig.synth->started());
    EXPECT_FALSE(rig.synth->workingValues().sustainPedal);
    for (int m = 0; m < V::kMeterCount; ++m)
        EXPECT_EQ(rig.synth->meter(m), 0.0f) << m;
    // the working values are those of the new rate
    const TubeSynthValues& v = rig.synth->workingValues();
    // Doubling the rate lowers the log pitch by ln 2, from about -5.21 to -5.90. Values left over
    // from 48 kHz would sound an octave too high.
    EXPECT_NEAR(v.osc1RangePitch, std::log(261.62558f / 96000.0f), 1e-5f);
    EXPECT_NEAR(v.hardStop, 1.0f - std::exp(-33496.535f / 96000.0f), 1e-6f);
    EXPECT_NEAR(v.lfoIncrement, 2.0f * 5.4988f / 96000.0f, 1e-7f);
    // the pedal is up again: a note stop releases
    rig.note(60);
    rig.off(60);
    // The state is read straight after the stop, with no render between, so the release must begin
    // in the event call itself. A pedal still held from before prepare would show here.
    EXPECT_EQ(rig.synth->ownVoices()->state, 1);
}

TEST(TubeSynthParameters, RegisteredAsInstrument)
{
    TorvixTubeSynth::registerModule();
    EXPECT_EQ(Zel::N4::N4ModuleRegistry::kindOf("TorvixTubeSynth"), 2);
    EXPECT_TRUE(Zel::N4::N4ModuleRegistry::isAvailable("TorvixTubeSynth"));
    // The voice record has to fit the manager's default slot. Adding fields to the record beyond
    // that size fails here first.
    EXPECT_GE(Zel::N4::N4VoiceManager::kDefaultVoiceSize, TorvixTubeSynth::voiceRecordSize());
}

} // namespace
