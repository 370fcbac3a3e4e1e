// The audio block through a running processor: sample-ordered merge, proxies, inputs and
// outputs, long blocks, transport and MIDI back to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "vst3_fakes.h"

using namespace vst3test;

namespace {

// Drives blocks through a started processor and reads the result from the fakes: plugin->log holds
// the calls in order, plugin->dsp the size and first input samples of the pieces rendered, and the
// Block what went back to the host. Many tests clear the log just before the blocks they check, so
// that whole lists can be compared. Where a test runs several blocks, the processor carries its
// transport state from one to the next, so their order matters.
class ProcessorBlock : public Vst3Fixture {
protected:
    void SetUp() override
    {
        Vst3Fixture::SetUp();
        start();
    }

    // The log without transport lines.
    std::vector<std::string> flow() const
    {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start, so this tests the prefix. Transport
        // entries would otherwise stand between the pieces and break the exact lists.
        for (const auto& e : plugin->log.entries)
            if (e.rfind("process", 0) == 0 || e.rfind("midi", 0) == 0 || e.rfind("param", 0) == 0)
                out.push_back(e);
        return out;
    }
};

} // namespace

TEST_F(ProcessorBlock, EventsAndPointsSplitTheBlockInSampleOrder)
{
    plugin->log.entries.clear();
    // The cuts fall at 10, 50, 100 and 120, giving pieces of 10, 40, 50, 20 and 80 frames, 200 in
    // all. An item with an id nobody takes still cuts: the points at 10 and 120 leave two pieces
    // side by side in the log with nothing between them.
    Block b(200);
    b.addNoteOn(50, 0, 60, 0.5f);
    b.addPoint(0, 50, 0.75);             // same offset as the note: after it
    b.addPoint(9999 + 7, 100, 1.0);      // controller 7 on channel 1
    b.addPoint(1, 500, 1.0);             // beyond the block: applied after the last piece
    b.addPoint(0x80000000u, 10, 1.0);    // a negative id: splits, then is ignored
    b.addPoint(5000, 120, 1.0);          // between the DSP's parameters and the proxies: the same
    inst->processor->process(b.prepare());

    // The note's velocity 0.5 becomes 63 (3f), and controller 7 at 1.0 becomes b0 07 7f.
    const std::vector<std::string> expected = {
        "process 10", "process 40", "midi 90 3c 3f", "param 0 0.7500", "process 50", "midi b0 07 7f",
        "process 20", "process 80", "param 1 1.0000",
    };
    EXPECT_EQ(flow(), expected);
}

TEST_F(ProcessorBlock, ItemsBeforeWhatIsRenderedApplyAtOnceAndLaterOnesInOrder)
{
    plugin->log.entries.clear();
    Block b(100);
    b.addNoteOn(50, 0, 60, 1.f);
    // Only the head of the event list competes with the points, so this note stays hidden behind
    // the one at 50. By then 50 frames are rendered, and it follows at once with no piece between:
    // 90 3c 7f, then 91 3e 7f.
    b.addNoteOn(20, 1, 62, 1.f); // a host that sends events out of order
    b.addPoint(1, 20, 0.2);
    b.addPoint(2, 40, 0.3);
    b.addPoint(0, 60, 0.1);
    b.addPoint(0, 80, 0.4);      // second point of queue 0
    inst->processor->process(b.prepare());
    const std::vector<std::string> expected = {
        "process 20", "param 1 0.2000", "process 20", "param 2 0.3000", "process 10",
        "midi 90 3c 7f", "midi 91 3e 7f", "process 10", "param 0 0.1000", "process 20",
        "param 0 0.4000", "process 20",
    };
    EXPECT_EQ(flow(), expected);
}

TEST_F(ProcessorBlock, MonoInputFeedsBothSidesAndLongBlocksNeverOverrun)
{
    // 10000 frames (more than the staging areas hold), a mono input and no output
    // channels at all: staged input and scratch output are used piece by piece.
    Block b(10000, 1);
    // Each sample holds its own frame number, so the first input of a piece tells where in the
    // block that piece began. Floats hold whole numbers of this size exactly.
    for (int i = 0; i < 10000; ++i)
        b.in[0][static_cast<std::size_t>(i)] = static_cast<float>(i);
    ProcessData& data = b.prepare();
    // Changed after prepare() and before process(), so the processor meets an output bus without
    // channels and must still render every frame.
    b.outBus.numChannels = 0;
    ASSERT_EQ(inst->processor->process(data), kResultOk);

    // After eight pieces of 1024, 1808 frames are left, still more than 1536, so another 1024 is
    // cut and 784 remain: 9 * 1024 + 784 = 10000.
    std::vector<std::int32_t> expectedPieces(9, 1024);
    expectedPieces.push_back(784);
    EXPECT_EQ(plugin->dsp->pieces, expectedPieces);
    for (std::size_t k = 0; k < plugin->dsp->pieces.size(); ++k) {
        EXPECT_FLOAT_EQ(plugin->dsp->firstInputs[0][k], static_cast<float>(1024 * k));
        EXPECT_FLOAT_EQ(plugin->dsp->firstInputs[1][k], static_cast<float>(1024 * k));
    }
}

TEST_F(ProcessorBlock, StereoInputIsPassedWithoutCopy)
{
    Block b(64);
    // Different values on the two sides, so swapped channels or one side fed to both would show.
    b.in[0][0] = 3.f;
    b.in[1][0] = 4.f;
    inst->processor->process(b.prepare());
    EXPECT_FLOAT_EQ(plugin->dsp->firstInputs[0].back(), 3.f);
    EXPECT_FLOAT_EQ(plugin->dsp->firstInputs[1].back(), 4.f);
    // The last frame of the second channel shows that the host's buffer was filled to its end.
    EXPECT_FLOAT_EQ(b.out[1][63], 0.25f);
}

TEST_F(ProcessorBlock, TransportReportsStartTempoBarAndJumps)
{
    auto transports = [this] { return plugin->log.with("transport"); };
    plugin->log.entries.clear();

    Block b(441);
    b.context.state = ProcessContext::kPlaying;
    b.context.timeSigNumerator = 6;
    b.context.timeSigDenominator = 8;
    inst->processor->process(b.prepare());
    // An assertion that stops the test, as the next line indexes the list.
    ASSERT_EQ(transports().size(), 1u);
    EXPECT_EQ(transports()[0], "transport 100 0"); // 4 | 0x20 | 0x40
    // Six eighths are 6 * 4 / 8 = 3 quarter notes.
    EXPECT_DOUBLE_EQ(inst->processor->getStreamInfo()->getBarLength(), 3.0);
    EXPECT_TRUE(inst->processor->getStreamInfo()->isPlaying());

    // Steady playback: the position advanced by the rendered frames matches the host's.
    b.context.projectTimeMusic = 441 * 2.0 / 44100.0;
    b.context.barPositionMusic = 0;
    inst->processor->process(b.prepare());
    EXPECT_EQ(transports().size(), 1u);

    // A jump of 8 quarter notes.
    b.context.projectTimeMusic += 8.0;
    // 6.0 is two whole bars of 3 quarter notes, hence the bar offset of 0 below.
    b.context.barPositionMusic = 6.0;
    inst->processor->process(b.prepare());
    ASSERT_EQ(transports().size(), 2u);
    // Only the text up to the 8 is compared; the digits that follow are left open.
    EXPECT_EQ(transports()[1].substr(0, 11), "transport 8");
    EXPECT_DOUBLE_EQ(inst->processor->getStreamInfo()->getBarOffset(), 0.0);

    // Stop.
    b.context.state = 0;
    inst->processor->process(b.prepare());
    EXPECT_EQ(transports().back(), "transport 2 0");
}

TEST_F(ProcessorBlock, BlocksWithoutContextAreReportedOnceFromTheTimer)
{
    Block b(32);
    ProcessData& data = b.prepare();
    data.processContext = nullptr;
    plugin->log.entries.clear();
    inst->processor->process(data);
    inst->processor->process(data);
    EXPECT_TRUE(plugin->log.with("transport").empty());
    // The block is still rendered without a context.
    EXPECT_EQ(plugin->dsp->pieces.back(), 32);

    ::testing::internal::CaptureStdout();
    plat::tickTimer(inst->processor->getTimerId());
    inst->processor->process(data);
    plat::tickTimer(inst->processor->getTimerId()); // same run of blocks: said once
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("NULL pointer detected"), 0u);
    // One report takes two lines, so a second one from the later tick would raise the count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(ProcessorBlock, NoteMessagesOfTheFirstChannelGoBackToTheHost)
{
    // Each entry is an offset and three MIDI bytes. The note on channel 2 (0x91) and the
    // controller (0xB0) are dropped, and the two that remain keep their offsets 5 and 7.
    options().midiOutput = {{5, 0x90, 60, 127}, {6, 0x91, 61, 100}, {7, 0x80, 60, 64}, {8, 0xB0, 1, 2}};
    Block b(64);
    inst->processor->process(b.prepare());
    ASSERT_EQ(b.outEvents.getEventCount(), 2);
    Event e{};
    b.outEvents.getEvent(0, e);
    EXPECT_EQ(e.type, Event::kNoteOnEvent);
    EXPECT_EQ(e.sampleOffset, 5);
    EXPECT_EQ(e.noteOn.pitch, 60);
    b.outEvents.getEvent(1, e);
    EXPECT_EQ(e.type, Event::kNoteOffEvent);
    EXPECT_EQ(e.sampleOffset, 7);
    // On the way to the host a note off keeps its velocity.
    EXPECT_NEAR(e.noteOff.velocity, 64.f / 127.f, 1e-6);
}

TEST_F(ProcessorBlock, HostValuesReachTheDspWithoutTheController)
{
    // The old instance goes before the new one is built; assigning alone would let both live for a
    // moment.
    inst.reset();
    inst = std::make_unique<Instance>(host, false);
    // The pointer from the set-up belonged to the old instance, so it is fetched again.
    plugin = inst->plugin();
    plugin->log.entries.clear();
    Block b(16);
    b.addPoint(2, 0, 0.125);
    inst->processor->process(b.prepare());
    EXPECT_EQ(plugin->log.with("param"), std::vector<std::string>{"param 2 0.1250"});
}

TEST_F(ProcessorBlock, HostValuesOutsideTheUnitRangeAreLimitedAndNaNIsDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        std::vector<std::string> log;
    } cases[] = {
        {0.5, {"param 1 0.5000"}},
        {1.5, {"param 1 1.0000"}},
        {-0.25, {"param 1 0.0000"}},
        {std::numeric_limits<double>::infinity(), {"param 1 1.0000"}},
        {nan, {}},
    };
    for (const auto& c : cases) {
        plugin->log.entries.clear();
        Block b(16);
        b.addPoint(1, 4, c.value);
        inst->processor->process(b.prepare());
        EXPECT_EQ(plugin->log.with("param"), c.log) << c.value;
    }
}

TEST_F(ProcessorBlock, PositionsThatAreNotNumbersReportNoJump)
{
    Block b(64);
    b.context.state = ProcessContext::kPlaying;
    inst->processor->process(b.prepare()); // start, tempo and bar length
    plugin->log.entries.clear();
    // 1e300 is finite, so a check for NaN and infinity alone would let it through.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        b.context.projectTimeMusic = bad;
        inst->processor->process(b.prepare());
        // Each bad value is tried in one field at a time, with the other at 0, so neither can hide
        // behind the other.
        b.context.projectTimeMusic = 0.0;
        b.context.barPositionMusic = bad;
        inst->processor->process(b.prepare());
        b.context.barPositionMusic = 0.0;
    }
    EXPECT_TRUE(plugin->log.with("transport").empty());
    // A NaN once taken into the position would stay, since adding frames to it gives NaN again.
    EXPECT_TRUE(std::isfinite(inst->processor->getStreamInfo()->getPosition()));
}
