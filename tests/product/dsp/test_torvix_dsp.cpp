// The product DSP: its parameter space over the patch, arpeggiator and synth, the
// modulation and pitch wheels, the keyboard ring, randomize, state codes and the
// default MIDI assignments; and the configured patch rendering notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/N4Patch.h"
#include "engine/core/N4Voice.h"
#include "family/plugin/InstanceAssignments.h"
#include "family/plugin/Router.h"
#include "framework/N4ObserverChain.h"
#include "product/dsp/TorvixDSP.h"
#include "tools/n4render/N4Render.h"

using Zel::N4::N4Patch;

namespace {

// The host adapter's DSP parent: records the reports and sets the value back through
// the DSP, as the processor does through the Router.
class HostParent : public zqDSP_Parent {
public:
    struct Report {
        std::int32_t index;
        float value;
    };
    // Each report is recorded, but it is set back only with a sender and an index of 0 or more.
    // The write happens inside the report, so a value such as the modulation wheel is already in
    // the DSP when midiIn returns.
    void parameterChanged(zelPlugin::IDSPInterface* sender, std::int32_t index, float value) override
    {
        reports.push_back({index, value});
        if (applyBack && sender && index >= 0)
            sender->setParameter(index, value);
    }
    std::vector<Report> reports;
    bool applyBack = true;
};

// Keeps the codes of data notifications and drops other types. For this type the index argument
// carries the four-character code, so count('ptwl') tells how often the pitch wheel was announced.
class DataWatch : public zqObserver {
public:
    void notify(zqDSP*, int type, int index, float, void*, int) override
    {
        if (type == kDataChanged)
            codes.push_back(index);
    }
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
    std::vector<int> codes;
};

// Records the parameter values it is told of.
class ValueWatch : public zqObserver {
public:
    // Pairs are kept in order of arrival without merging, so a test can check both the delivery
    // order and that no value comes twice.
    void notify(zqDSP*, int type, int index, float value, void*, int) override
    {
        if (type == kParameterValue)
            values.push_back({index, value});
    }
    std::vector<std::pair<int, float>> values;
};

class TorvixDsp : public ::testing::Test {
protected:
    TorvixDsp()
    {
        // The modules are registered before the DSP is created, since its patch, arpeggiator and
        // synth are built from them. setStreamInfo then prepares it for 48 kHz and blocks of 256
        // samples.
        n4render::registerModules();
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(kBlock);
        dsp = new TorvixDSP(&host, &info);
        dsp->setStreamInfo(&info);
        // The out pointers refer to the vectors' storage, so the buffers must keep their size for
        // the life of the fixture.
        for (int c = 0; c < 2; ++c) {
            buffers[c].assign(kBlock, 0.0f);
            out[c] = buffers[c].data();
        }
    }
    // The DSP is given up through release and not deleted directly. Observers that a test puts on
    // the stack are gone by then, which is why each of those tests removes its observer first.
    ~TorvixDsp() override { dsp->release(); }

    // Renders one block in place: the same two buffers serve as input and output, and the flag
    // asks for them to be cleared first.
    void block()
    {
        std::uint32_t flags = zelPlugin::kProcessClearOutputs;
        dsp->process(out, out, kBlock, &flags, 0);
    }
    bool midi(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        const std::uint8_t m[3] = {a, b, c};
        return dsp->midiIn(m, 0, true);
    }
    // Reads how many MIDI messages the patch has received, a four-byte integer under data code
    // 130. memcpy avoids assumptions about alignment, and missing data or another size yields 0.
    // The tests compare differences of this count, so its starting value does not matter.
    std::int32_t patchMidiCount()
    {
        std::int32_t size = 0;
        const void* p = dsp->getPatch()->getData(130, &size);
        std::int32_t n = 0;
        if (p && size == 4)
            std::memcpy(&n, p, 4);
        return n;
    }
    // Turns the arpeggiator's normalised mode value in row 4 into a step of its own list, which is
    // longer than the product's list of four.
    int arpModeStep()
    {
        zelPlugin::IDSPInterface* arp = dsp->getArpeggiator()->asDSPInterface();
        return arp->getParameterInfo(4)->type->toStep(arp->getParameter(4));
    }

    static constexpr int kBlock = 256;
    zqStreamInfo info;
    HostParent host;
    TorvixDSP* dsp = nullptr;
    std::vector<float> buffers[2];
    float* out[2] = {};
};

// Rows 0 to 4 belong to the product and 5 to 55 to the synth, which gives the 56 published
// parameters. The table samples both groups and the last row.
TEST_F(TorvixDsp, PublishesItsOwnRowsAndTheSynths)
{
    ASSERT_NE(dsp->getPatch(), nullptr);
    ASSERT_NE(dsp->getArpeggiator(), nullptr);
    ASSERT_NE(dsp->getSynth(), nullptr);
    EXPECT_EQ(dsp->patchCount(), 1);
    EXPECT_EQ(dsp->getParameterCount(false), 56);
    EXPECT_EQ(dsp->getParameterCount(true), 56);
    struct Row {
        int index;
        const char* key;
        const char* name;
        std::int32_t kind;
        float def;
    } rows[] = {
        {0, "Level", "Amp Volume", 0, 0.5f},   {1, "BendRange", "Bend Range", 0, 0.1f},
        {2, "ArpOn", "Arp", 0, 0.0f},          {3, "ArpMode", "Arp Mode", 4, 0.0f},
        {4, "ArpRate", "Arp Rate", 1, 0.67f},  {5, "Polyphony", "Polyphony", 0, 0.0f},
        {55, "ModWheelPos", "Modwheel Pos", 0, 0.0f},
    };
    for (const Row& r : rows) {
        const zqParameterInfo* info = dsp->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->displayName, r.name);
        EXPECT_EQ(info->kind, r.kind);
        EXPECT_FLOAT_EQ(dsp->getParameter(r.index), r.def);
        EXPECT_NE(dsp->getAttribute(r.key), nullptr);
    }
    // The DSP passes on the synth's own record, so the index inside it counts from the synth's
    // first row. It must not be taken for the product's index, which is 5 here.
    EXPECT_EQ(dsp->getParameterInfo(5)->index, 0); // the synth's own row
    EXPECT_EQ(dsp->getParameterInfo(56), nullptr);
    EXPECT_EQ(dsp->getParameterInfo(-1), nullptr);
}

TEST_F(TorvixDsp, OwnRowsShowTheirValuesInTheirTypesTexts)
{
    // The values are normalised and the texts are what the row's type makes of them. With four arp
    // modes, 0.33 x 3 = 0.99 lands on step 1, Down, and 0.67 x 3 = 2.01 on step 2, Up and Down.
    const struct {
        int row;
        float value;
        const char* text;
    } cases[] = {
        {0, 1.0f, "+12.0"},     {0, 0.0f, "-Inf"},           {1, 0.1f, "2"},          {1, 1.0f, "24"},
        {2, 0.0f, "Off"},       {2, 1.0f, "On"},             {3, 0.0f, "Up"},         {3, 0.33f, "Down"},
        {3, 0.67f, "Up and Down"}, {3, 1.0f, "Random"},      {4, 0.0f, "1/4 note"},   {4, 0.12f, "1/8 dotted"},
        {4, 0.67f, "1/16 note"}, {4, 1.0f, "1/32 note"},
    };
    for (const auto& c : cases) {
        const zqParameterInfo* info = dsp->getParameterInfo(c.row);
        ASSERT_NE(info, nullptr);
        // The record is packed: its fields are read by value, never bound by reference.
        const zqParameterType* type = info->type;
        const std::int32_t flags = info->flags;
        const char* shortName = info->shortName;
        ASSERT_NE(type, nullptr);
        char text[128] = {};
        type->toString(text, c.value);
        EXPECT_STREQ(text, c.text) << c.row << " " << c.value;
        EXPECT_EQ(flags, 0) << c.row;
        EXPECT_EQ(shortName, nullptr) << c.row;
    }
    char unit[32] = {};
    dsp->getParameterInfo(0)->type->unitText(unit, 0.5f);
    EXPECT_STREQ(unit, "dB");
}

TEST_F(TorvixDsp, ResetToDefaultsReadsEveryRowThroughItsOwner)
{
    // Both values are moved off their defaults first, one in a product row and one in a synth row,
    // so the reset has something to undo on each side.
    dsp->setParameter(TorvixDSP::kArpRate, 0.1f);
    dsp->setParameter(20, 0.9f);
    dsp->resetToDefaults();
    EXPECT_FLOAT_EQ(dsp->getParameter(TorvixDSP::kArpRate), 0.67f);
    // Product row 20 is synth row 15, because the synth's rows start at 5.
    EXPECT_FLOAT_EQ(dsp->getParameter(20), dsp->getSynth()->asDSPInterface()->getParameterInfo(15)->defaultValue);
}

TEST_F(TorvixDsp, OwnRowsDriveThePatchAndTheArpeggiator)
{
    N4Patch* patch = dsp->getPatch();
    dsp->setParameter(TorvixDSP::kLevel, 0.3f);
    EXPECT_FLOAT_EQ(patch->getParameter(N4Patch::kLevelTrim), 0.3f);
    // One row drives both directions: the patch keeps separate ranges for bending up and down, and
    // both must follow.
    dsp->setParameter(TorvixDSP::kBendRange, 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(N4Patch::kBendRangeUp), 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(N4Patch::kBendRangeDown), 0.5f);
    dsp->setParameter(TorvixDSP::kArpOn, 1.0f);
    EXPECT_FLOAT_EQ(dsp->getArpeggiator()->asDSPInterface()->getParameter(0), 1.0f);
    dsp->setParameter(TorvixDSP::kArpRate, 0.25f);
    EXPECT_FLOAT_EQ(dsp->getArpeggiator()->asDSPInterface()->getParameter(1), 0.25f);

    // Up, Down, Up and Down, Random of the arpeggiator's longer list
    const struct {
        // The value is rounded to one of four steps and then mapped to the arpeggiator's list.
        // 0.16 x 3 = 0.48 stays at 0, while 0.17 x 3 = 0.51 goes to 1. The last choice, Random, is
        // step 3 here but step 5 there, so passing the normalised value straight on would not do.
        float value;
        int step;
    } modes[] = {{0.0f, 0}, {0.16f, 0}, {0.17f, 1}, {0.33f, 1}, {0.67f, 2}, {1.0f, 5}};
    for (const auto& m : modes) {
        dsp->setParameter(TorvixDSP::kArpMode, m.value);
        EXPECT_EQ(arpModeStep(), m.step) << m.value;
    }
    dsp->setParameter(8, 0.8f); // synth row 3
    EXPECT_FLOAT_EQ(dsp->getSynth()->asDSPInterface()->getParameter(3), 0.8f);
    dsp->setParameter(56, 1.0f); // outside: nothing
    EXPECT_EQ(dsp->getParameter(56), 0.0f);
}

TEST_F(TorvixDsp, ModulationWheelIsReportedAndPitchWheelNoticedOnce)
{
    DataWatch watch;
    dsp->ensureObserverChain()->add(&watch);
    const std::int32_t before = patchMidiCount();
    // Controller 1 is turned into a parameter report: 127 / 127 gives 1.0 for row 55. The row
    // itself changes because the host sets the value back.
    EXPECT_TRUE(midi(0xB0, 1, 127));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].index, TorvixDSP::kModWheelParameter);
    EXPECT_FLOAT_EQ(host.reports[0].value, 1.0f);
    EXPECT_FLOAT_EQ(dsp->getParameter(55), 1.0f); // set back by the host
    EXPECT_EQ(patchMidiCount(), before);           // it never reached the patch

    // Three wheel messages arrive before the first idle, and the last one counts. The value is the
    // high data byte over 127, so 64 gives about 0.504 and not exactly one half.
    midi(0xE0, 0, 64);
    midi(0xE0, 0, 100);
    midi(0xE0, 0, 64);
    EXPECT_FLOAT_EQ(dsp->pitchWheelValue(), 64.0f / 127.0f);
    std::int32_t size = 0;
    const void* p = dsp->getData('ptwl', &size);
    ASSERT_EQ(size, 4);
    float v = 0.0f;
    std::memcpy(&v, p, 4);
    EXPECT_FLOAT_EQ(v, 64.0f / 127.0f);
    // The messages leave a single pending notice, which the first idle hands out. The second idle
    // shows that the notice was used up.
    dsp->idle();
    dsp->idle();
    EXPECT_EQ(watch.count('ptwl'), 1);

    // The reset sets the centre to exactly 0.5, which differs from the 64 / 127 that a wheel
    // message at 64 produces.
    midi(0xB0, 121, 0); // reset all controllers: centred, and on to the patch
    EXPECT_FLOAT_EQ(dsp->pitchWheelValue(), 0.5f);
    EXPECT_GT(patchMidiCount(), before);
    dsp->ensureObserverChain()->remove(&watch);
}

// Host automation processed on the audio thread and the modulation wheel set there park
// their values in the observer chain; the DSP's idle (UI thread) hands them on, the
// newest value of each parameter once.
TEST_F(TorvixDsp, ValuesSetOnAnotherThreadReachTheObserversAtIdle)
{
    ValueWatch watch;
    dsp->ensureObserverChain()->add(&watch);
    // The host's set-back runs on this thread too, as it happens inside midiIn, so the wheel takes
    // the same waiting path as direct parameter changes.
    std::thread audio([&] {
        dsp->setParameter(27, 0.25f); // LpfCutoff
        dsp->setParameter(27, 0.75f);
        dsp->setParameter(TorvixDSP::kArpMode, 1.0f);
        midi(0xB0, 1, 64); // the modulation wheel, set back by the host
    });
    // The join orders the two threads, so the observer's list can be read here without a race.
    audio.join();
    EXPECT_TRUE(watch.values.empty()); // nothing reached the observer on that thread
    dsp->idle();
    // Delivery goes by parameter index and not by the order of setting: row 3 was set after row 27
    // but comes first. The 0.25 for row 27 was replaced by 0.75 before idle and is not delivered.
    const std::vector<std::pair<int, float>> expected = {
        {TorvixDSP::kArpMode, 1.0f}, {27, 0.75f}, {TorvixDSP::kModWheelParameter, 64.0f / 127.0f}};
    ASSERT_EQ(watch.values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(watch.values[i].first, expected[i].first);
        EXPECT_FLOAT_EQ(watch.values[i].second, expected[i].second);
    }
    dsp->idle();
    EXPECT_EQ(watch.values.size(), expected.size()); // delivered once
    dsp->ensureObserverChain()->remove(&watch);
}

TEST_F(TorvixDsp, KeyboardRingRefusesWhenFullAndDrainsInOrder)
{
    // The ring takes 31 messages and refuses the next one. Controller 20 carries the running
    // number 0 to 30 as its value, so the last value that reaches the patch shows the order of
    // draining.
    for (int i = 0; i < 31; ++i) {
        const std::uint8_t m[3] = {0xB0, 20, static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(dsp->pushMidi(m)) << i;
    }
    const std::uint8_t extra[3] = {0xB0, 20, 99};
    EXPECT_FALSE(dsp->pushMidi(extra)); // never overwrites what waits
    EXPECT_EQ(dsp->refusedMidiCount(), 1);

    const std::int32_t before = patchMidiCount();
    dsp->drainMidi();
    EXPECT_EQ(patchMidiCount() - before, 31);
    std::int32_t size = 0;
    // The value is a float behind the first four bytes of the record. 30 / 127 is about 0.236; had
    // the refused message slipped in, 99 / 127, about 0.78, would be here instead.
    const void* last = dsp->getPatch()->getData(135, &size); // last controller source and value
    ASSERT_EQ(size, 12);
    float value = 0.0f;
    std::memcpy(&value, static_cast<const char*>(last) + 4, 4);
    EXPECT_NEAR(value, 30.0f / 127.0f, 1e-6);
    EXPECT_TRUE(dsp->pushMidi(extra)); // room again

    // preparing drops what waits
    dsp->setStreamInfo(&info);
    // The message pushed just above was still waiting when the DSP was prepared. The count is
    // taken after preparing, so a difference could come only from that message surviving in the
    // ring.
    const std::int32_t afterPrepare = patchMidiCount();
    dsp->drainMidi();
    EXPECT_EQ(patchMidiCount(), afterPrepare);
}

TEST_F(TorvixDsp, StateCodesCarryNoSound)
{
    // Starting at -1 shows that getData writes the size even when it has nothing to return.
    std::int32_t size = -1;
    EXPECT_EQ(dsp->getData('chnk', &size), nullptr);
    EXPECT_EQ(size, 0);
    dsp->setParameter(20, 0.9f);
    // A patch text that would add a part if it were loaded. The DSP answers true to all three
    // codes, yet the parameter and the three parts stay as they were.
    const char junk[] = "<N4Patch><N4Part Type=\"SafetyLimiter\"/></N4Patch>";
    for (std::int32_t code : {'chnk', 'chna', 'sess'})
        EXPECT_TRUE(dsp->setData(code, junk, sizeof junk));
    EXPECT_FLOAT_EQ(dsp->getParameter(20), 0.9f);
    EXPECT_EQ(dsp->getPatch()->getPartCount(), 3);
    EXPECT_EQ(dsp->getDataCode(0), static_cast<std::int32_t>('prst'));
    // The length of 5 includes the terminating zero of the four-character path. Code 3000 then
    // returns just the last component of that path.
    EXPECT_TRUE(dsp->setData('prst', "/A/B", 5));
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(3000, &size)), "B");
}

TEST_F(TorvixDsp, RandomizeReportsOnlyChangesAndKeepsPolyphonyAndLevel)
{
    // Both rows are moved to chosen values first, so a randomize that touched them would be
    // noticed.
    dsp->setParameter(5, 3.0f / 7.0f); // Polyphony 4
    dsp->setParameter(52, 0.7f);       // AmpLevel
    for (int round = 0; round < 3; ++round) {
        // The old values have to be copied beforehand: the host sets each reported value back at
        // once, so afterwards the DSP knows just the new ones.
        std::vector<float> before(56);
        for (int i = 0; i < 56; ++i)
            before[static_cast<std::size_t>(i)] = dsp->getParameter(i);
        host.reports.clear();
        // This code carries no data and acts as a command to randomize. The reports are cleared
        // before it, so those checked below belong to this round.
        EXPECT_TRUE(dsp->setData('ptwm', nullptr, 0));
        for (const HostParent::Report& r : host.reports) {
            // An index below 5 would be one of the product's own rows, such as the level or the
            // arpeggiator switch, which randomizing leaves alone.
            EXPECT_GE(r.index, 5);
            EXPECT_NE(r.value, before[static_cast<std::size_t>(r.index)]) << r.index;
        }
        EXPECT_FALSE(host.reports.empty());
        // Each synth row i must read the same through the product at 5 + i, so the two views may
        // not drift apart after a bulk change.
        for (int i = 0; i < 51; ++i)
            EXPECT_FLOAT_EQ(dsp->getParameter(5 + i), dsp->getSynth()->asDSPInterface()->getParameter(i)) << i;
        EXPECT_FLOAT_EQ(dsp->getParameter(5), 3.0f / 7.0f);
        EXPECT_FLOAT_EQ(dsp->getParameter(52), 0.7f);
    }
}

TEST_F(TorvixDsp, DefaultAssignmentsUseTheRoutersFlatIndices)
{
    // The Router takes over the DSP, so the test does not release it. The declaration order
    // matters as well: locals die in reverse, so the assignments go before the holder and the
    // Router they point to.
    Router router(&host);
    TorvixDSP* routed = new TorvixDSP(nullptr, &info);
    router.setDSP(routed->asDSPInterface()); // the Router owns it
    CKestrineDSPHolder holder;
    holder.dsp = routed;
    InstanceAssignments assignments(&host, &router, routed, &holder);
    routed->addDefaultAssignments(&assignments);
    const std::vector<InstanceAssignments::Record> records = assignments.records();
    ASSERT_EQ(records.size(), 23u);
    // Pairs of slot and parameter, in rising slot order. The Router holds this one DSP, so the
    // flat index equals the DSP's own index; slot 75, for example, leads to row 27, the low-pass
    // cutoff, in both columns.
    const int expected[][2] = {{5, 40},  {10, 15}, {14, 9},  {15, 13}, {16, 17}, {17, 18}, {18, 19}, {19, 21},
                               {20, 22}, {71, 34}, {72, 39}, {73, 38}, {74, 33}, {75, 27}, {76, 28}, {77, 20},
                               {78, 51}, {79, 2},  {84, 41}, {91, 35}, {92, 30}, {93, 36}, {95, 11}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].slot, expected[i][0]);
        EXPECT_EQ(records[i].parameterIndex, expected[i][1]);
        EXPECT_EQ(records[i].flatIndex, expected[i][1]);
        EXPECT_EQ(records[i].min, 0.0f);
        EXPECT_EQ(records[i].max, 1.0f);
    }
    // without a Router the flat index is -1
    InstanceAssignments bare(&host, nullptr, dsp, &holder);
    dsp->addDefaultAssignments(&bare);
    EXPECT_EQ(bare.records().front().flatIndex, -1);
}

// --------------------------------------------------------------- rendering the patch

// Period of the strongest repeating pattern, in samples (normalised autocorrelation).
double periodOf(const std::vector<float>& x, int minLag, int maxLag)
{
    double best = -1.0;
    int bestLag = 0;
    // Indexed directly by lag; the entries below minLag stay zero and are not searched.
    std::vector<double> r(static_cast<std::size_t>(maxLag + 1), 0.0);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double num = 0.0, e0 = 0.0, e1 = 0.0;
        // The overlap shrinks as the lag grows, so the raw sums cannot be compared with each
        // other. Dividing by the energy of both overlapping stretches brings each result into the
        // range from -1 to 1.
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < x.size(); ++i) {
            num += x[i] * x[i + static_cast<std::size_t>(lag)];
            e0 += x[i] * x[i];
            e1 += x[i + static_cast<std::size_t>(lag)] * x[i + static_cast<std::size_t>(lag)];
        }
        // The tiny addend keeps a silent signal from dividing zero by zero; its correlation then
        // comes out as 0.
        r[static_cast<std::size_t>(lag)] = num / std::sqrt(e0 * e1 + 1e-30);
        best = std::max(best, r[static_cast<std::size_t>(lag)]);
    }
    // the first lag that comes close to the best (avoids octave errors downwards)
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<std::size_t>(lag)] > 0.9 * best) {
            // The first lag above the threshold may still lie on the slope of a peak, so the
            // search climbs while the next lag is better. If no lag correlates positively, nothing
            // passes the threshold and the result is 0.
            bestLag = lag;
            while (bestLag < maxLag && r[static_cast<std::size_t>(bestLag + 1)] > r[static_cast<std::size_t>(bestLag)])
                ++bestLag;
            break;
        }
    return bestLag;
}

// The Arp switch at 0.5 (a host's generic slider or linear automation passes it) shows
// "On", as the host's text of the row (the VST 2 door shows the row type's text), and the
// arpeggiator, which plays its row's step, is handed 0.5 and shows it On as well.
TEST_F(TorvixDsp, ArpSwitchAtHalfShowsOnAsTheArpeggiatorPlaysIt)
{
    const zqParameterInfo* row = dsp->getParameterInfo(TorvixDSP::kArpOn);
    // Stops the test before a missing row or type would be dereferenced in the lines below.
    ASSERT_TRUE(row && row->type);
    char text[kParameterTextSize];
    row->type->toString(text, 0.5f);
    EXPECT_STREQ(text, "On");
    dsp->setParameter(TorvixDSP::kArpOn, 0.5f);
    zelPlugin::IDSPInterface* arp = dsp->getArpeggiator()->asDSPInterface();
    // The value arrives unrounded, so both sides have to turn 0.5 into a step by themselves and
    // must agree on rounding it up to 1.
    EXPECT_FLOAT_EQ(arp->getParameter(0), 0.5f);
    const zqParameterInfo* active = arp->getParameterInfo(0);
    ASSERT_TRUE(active && active->type);
    EXPECT_EQ(active->type->toStep(arp->getParameter(0)), 1);
    active->type->toString(text, arp->getParameter(0));
    EXPECT_STREQ(text, "On");
}

TEST_F(TorvixDsp, RendersNotesAtTheirPitchWithinFullScale)
{
    struct Case {
        int note;
        // Note 69 is A at 440 Hz, and note 57 lies twelve semitones lower at half the frequency.
        // At 48 kHz the expected periods are about 109.1 and 218.2 samples.
        double hz;
    } cases[] = {{57, 220.0}, {69, 440.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // Prepares the DSP again, so the second note does not depend on what the first left
        // behind.
        dsp->setStreamInfo(&info);
        // Drift would move the pitch during the measurement and blur the period.
        dsp->setParameter(53, 0.0f); // no drift
        std::vector<float> mono;
        midi(0x90, static_cast<std::uint8_t>(c.note), 100);
        float peak = 0.0f;
        // 80 blocks of 256 samples are about 0.43 seconds. The first 20 blocks, roughly 107 ms,
        // are left out of the pitch measurement so that the attack does not disturb it, but they
        // still count for the peak and the finite check.
        for (int b = 0; b < 80; ++b) {
            block();
            for (int i = 0; i < kBlock; ++i) {
                peak = std::max(peak, std::max(std::fabs(out[0][i]), std::fabs(out[1][i])));
                ASSERT_TRUE(std::isfinite(out[0][i]));
                if (b >= 20)
                    mono.push_back(out[0][i]);
            }
        }
        midi(0x80, static_cast<std::uint8_t>(c.note), 0);
        EXPECT_GT(peak, 0.01f);
        EXPECT_LE(peak, 1.0f);
        const double expected = 48000.0 / c.hz;
        // The range excludes the neighbouring octaves. For 440 Hz the lags run from 65 to 152,
        // which leaves out both half the period, near 55, and twice the period, near 218.
        const double period = periodOf(mono, static_cast<int>(expected * 0.6), static_cast<int>(expected * 1.4));
        // The lag is a whole number while the true period is not, so some tolerance is needed. Two
        // percent is about 2.2 samples at 440 Hz.
        EXPECT_NEAR(period, expected, expected * 0.02);
        // A little over one second of rendering lets the released note fade before the next one
        // starts.
        for (int b = 0; b < 200; ++b)
            block(); // release
    }
    // Covers the release blocks too, whose samples are not checked one by one above.
    EXPECT_EQ(dsp->nonFiniteBlocks(), 0);
}

} // namespace
