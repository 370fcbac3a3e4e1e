// The plug-in state stream: layout, round trips between processor and controller,
// headers, older streams, and streams that are truncated or hostile.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "adapters/vst3/ZelVstStateStream.h"
#include "vst3_fakes.h"

using namespace vst3test;

namespace {

void putInt(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putFloat(std::vector<std::uint8_t>& b, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putInt(b, bits);
}

void putBlock(std::vector<std::uint8_t>& b, const std::string& s)
{
    putInt(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// count, values, chunk, midi, editor, then the listed blocks.
std::vector<std::uint8_t> stream(const std::vector<float>& values, const std::string& chunk, const std::string& midi,
                                 const std::string& editor, const std::vector<std::string>& further)
{
    std::vector<std::uint8_t> b;
    putInt(b, static_cast<std::uint32_t>(values.size()));
    for (float v : values)
        putFloat(b, v);
    putBlock(b, chunk);
    putBlock(b, midi);
    putBlock(b, editor);
    for (const auto& f : further)
        putBlock(b, f);
    return b;
}

class StateStream : public Vst3Fixture {
protected:
    void SetUp() override
    {
        Vst3Fixture::SetUp();
        options().withEditor = true;
        start();
    }

    std::vector<std::uint8_t> processorState()
    {
        IPtr<MemoryStream> s = owned(new MemoryStream);
        EXPECT_EQ(inst->processor->getState(s), kResultOk);
        return bytesOf(*s);
    }

    // True when loading the bytes left the instance untouched (and the load said so).
    void expectRefused(const std::vector<std::uint8_t>& bytes, const std::string& what, bool alsoController = true)
    {
        plugin->log.entries.clear();
        const int sets = plugin->dsp->parameterSets.load();
        EXPECT_EQ(inst->processor->setState(streamOf(bytes)), kResultFalse) << what;
        if (alsoController) {
            EXPECT_EQ(inst->controller->setState(streamOf(bytes)), kResultFalse) << what;
        }
        EXPECT_TRUE(plugin->log.entries.empty()) << what << ": " << plugin->log.entries.front();
        EXPECT_EQ(plugin->dsp->parameterSets.load(), sets) << what;
    }
};

} // namespace

TEST_F(StateStream, LayoutOfAPlainInstance)
{
    options().listPrst = false;
    plugin->editor->state.clear();
    // 4 values, an empty chunk, no MIDI data, no editor state: 4 + 16 + 12 bytes.
    EXPECT_EQ(processorState(), stream({0.5f, 0.f, 0.25f, 0.f}, "", "", "", {}));
}

TEST_F(StateStream, ProcessorStateLoadsIntoAFreshController)
{
    plugin->dsp->setParameter(0, 0.8f);
    plugin->dsp->setParameter(1, 1.0f);
    plugin->chunks['chnk'] = {1, 2, 3};
    plugin->chunks['midi'] = {9};
    plugin->chunks['prst'] = {'/', 'p'};
    plugin->editor->state = "pages";
    const std::vector<std::uint8_t> saved = processorState();
    EXPECT_EQ(saved, stream({0.8f, 1.f, 0.25f, 0.f}, "\x01\x02\x03", "\x09", "pages", {"/p"}));

    Instance fresh(host);
    ASSERT_EQ(fresh.controllerResult, kResultOk);
    TestPlugin* other = fresh.plugin();
    ASSERT_NE(other, plugin);
    ASSERT_EQ(fresh.controller->setState(streamOf(saved)), kResultOk);
    EXPECT_FLOAT_EQ(other->dsp->getParameter(0), 0.8f);
    EXPECT_FLOAT_EQ(other->dsp->getParameter(1), 1.f);
    EXPECT_EQ(other->chunks['chnk'], (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(other->chunks['midi'], (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(other->chunks['prst'], (std::vector<std::uint8_t>{'/', 'p'}));
    EXPECT_TRUE(other->editor->restores.empty()); // the controller drops the editor block
    const std::vector<std::string> order = {"chunk chna 3", "chunk midi 1", "chunk prst 2", "chunk plfi 0"};
    EXPECT_EQ(other->log.with("chunk"), order);

    // And back: the controller writes what the processor wrote.
    IPtr<MemoryStream> again = owned(new MemoryStream);
    other->editor->state = "pages";
    ASSERT_EQ(fresh.controller->getState(again), kResultOk);
    EXPECT_EQ(bytesOf(*again), saved);
}

TEST_F(StateStream, ProcessorLoadSendsSessionFirstAndRestoresTheEditor)
{
    const auto bytes = stream({0.1f, 0.2f, 0.3f, 0.4f}, "c", "", "ed", {"/x"});
    plugin->log.entries.clear();
    ASSERT_EQ(inst->processor->setState(streamOf(bytes)), kResultOk);
    ASSERT_FALSE(plugin->log.entries.empty());
    EXPECT_EQ(plugin->log.entries.front(), "data sess 0");
    EXPECT_EQ(plugin->log.entries.back(), "chunk plfi 0");
    EXPECT_EQ(plugin->editor->state, "ed");
    ASSERT_EQ(plugin->editor->restores.size(), 1u);
    EXPECT_FALSE(plugin->editor->restores[0]); // a host load is a project load

    IZelVstProcessorExtension* ext = nullptr;
    ASSERT_EQ(inst->processor->queryInterface(IZelVstProcessorExtension::iid, reinterpret_cast<void**>(&ext)),
              kResultOk);
    EXPECT_EQ(ext->setState(streamOf(bytes), true), kResultOk);
    EXPECT_TRUE(plugin->editor->restores[1]);
    inst->processor->release();
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(3), 0.4f);
}

TEST_F(StateStream, HeadersMoveTheCount)
{
    const auto body = stream({0.6f, 0.f, 0.f, 0.f}, "", "", "", {});
    auto withHeader = [&body](const char* tag, std::size_t at) {
        std::vector<std::uint8_t> b(tag, tag + 4);
        b.resize(at, 0xEE);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    ASSERT_EQ(inst->processor->setState(streamOf(withHeader("VstW", 192))), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.6f);
    plugin->dsp->setParameter(0, 0.f);
    ASSERT_EQ(inst->controller->setState(streamOf(withHeader("VstW", 64))), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.6f);
    plugin->dsp->setParameter(0, 0.f);
    ASSERT_EQ(inst->processor->setState(streamOf(withHeader("CcnK", 76))), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.6f);
    // A "VstW" stream read by the processor at 64 is not a stream.
    expectRefused(withHeader("VstW", 64), "VstW at 64 for the processor", false);
}

TEST_F(StateStream, OlderStreamsStillLoad)
{
    // Fewer values and no DSP-listed blocks: the values given are set, the rest stays.
    plugin->dsp->setParameter(2, 0.9f);
    ASSERT_EQ(inst->processor->setState(streamOf(stream({0.3f, 0.5f}, "", "", "", {}))), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.3f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(2), 0.9f);
    // More values than the DSP has: the extra ones are ignored.
    ASSERT_EQ(inst->controller->setState(streamOf(stream({0.1f, 0.1f, 0.1f, 0.1f, 0.7f, 0.7f}, "", "", "", {}))),
              kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(3), 0.1f);
}

TEST_F(StateStream, ValuesAreLimitedAndNaNIsDropped)
{
    plugin->dsp->setParameter(0, 0.4f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(inst->processor->setState(streamOf(stream({nan, 2.f, -1.f, INFINITY}, "", "", "", {}))), kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.4f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(1), 1.f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(2), 0.f);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(3), 1.f);
}

TEST_F(StateStream, TruncatedStreamsChangeNothing)
{
    const auto full = stream({0.1f, 0.2f, 0.3f, 0.4f}, "chunk", "midi", "editor", {"/preset/path"});
    const std::size_t fixedPart = full.size() - (4 + 12); // up to the end of the editor block
    for (std::size_t cut = 1; cut < full.size(); ++cut) {
        if (cut == fixedPart)
            continue; // the stream of an older build without the listed blocks
        expectRefused(std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)),
                      "cut at " + std::to_string(cut));
    }
    plugin->log.entries.clear();
    EXPECT_EQ(inst->processor->setState(streamOf(std::vector<std::uint8_t>(full.begin(), full.begin() +
                                                                           static_cast<long>(fixedPart)))),
              kResultOk);
}

TEST_F(StateStream, HostileCountsAndSizesAreRefused)
{
    std::vector<std::uint8_t> hugeCount;
    putInt(hugeCount, 0x7FFFFFFF);
    putFloat(hugeCount, 0.5f);
    expectRefused(hugeCount, "huge count");

    std::vector<std::uint8_t> negativeCount;
    putInt(negativeCount, 0xFFFFFFFF);
    putInt(negativeCount, 0);
    putInt(negativeCount, 0);
    putInt(negativeCount, 0);
    expectRefused(negativeCount, "negative count");

    auto b = stream({0.5f}, "", "", "", {});
    b[8] = 0xF0; // chunk size 0x...F0: far more than there is
    b[11] = 0x7F;
    expectRefused(b, "huge chunk size");
    b[11] = 0xFF; // negative
    expectRefused(b, "negative chunk size");

    auto listed = stream({0.5f}, "", "", "", {"x"});
    listed[listed.size() - 5] = 0x40; // the listed block claims 64 bytes
    expectRefused(listed, "listed block longer than the stream");
}

TEST_F(StateStream, GarbageNeverCrashesAndFailedLoadsChangeNothing)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes(rng() % 80);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(rng());
        if (round % 3 == 0 && bytes.size() >= 4) {
            bytes[0] = static_cast<std::uint8_t>(rng() % 6); // plausible small counts
            bytes[1] = bytes[2] = bytes[3] = 0;
        }
        plugin->log.entries.clear();
        const int sets = plugin->dsp->parameterSets.load();
        if (inst->processor->setState(streamOf(bytes)) != kResultOk) {
            EXPECT_TRUE(plugin->log.entries.empty());
            EXPECT_EQ(plugin->dsp->parameterSets.load(), sets);
        }
        for (int i = 0; i < TestDsp::kParams; ++i) {
            const float v = plugin->dsp->getParameter(i);
            EXPECT_TRUE(v >= 0.f && v <= 1.f) << "round " << round;
        }
    }
}

TEST_F(StateStream, EmptyStreamRestoresNothingButSendsTheNotices)
{
    plugin->dsp->setParameter(0, 0.4f);
    plugin->log.entries.clear();
    const int sets = plugin->dsp->parameterSets.load();
    EXPECT_EQ(inst->processor->setState(streamOf({})), kResultOk);
    EXPECT_EQ(plugin->log.entries, (std::vector<std::string>{"data sess 0", "chunk plfi 0"}));
    plugin->log.entries.clear();
    EXPECT_EQ(inst->controller->setState(streamOf({})), kResultOk);
    EXPECT_EQ(plugin->log.entries, (std::vector<std::string>{"chunk plfi 0"})); // no 'sess' from the controller
    EXPECT_EQ(plugin->dsp->parameterSets.load(), sets);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.4f);
    EXPECT_TRUE(plugin->editor->restores.empty());
}

TEST_F(StateStream, ABlockThePluginRefusesRefusesTheWholeStream)
{
    plugin->dsp->setParameter(0, 0.4f);
    plugin->chunks['midi'] = {7};
    // A refused block anywhere (chunk, MIDI assignments, a listed block) leaves the
    // values, the other blocks and the editor as they were, and no notice goes out.
    expectRefused(stream({0.9f, 0.9f, 0.9f, 0.9f}, "c", "\xBD", "ed", {"/p"}), "refused MIDI block");
    expectRefused(stream({0.9f, 0.9f, 0.9f, 0.9f}, "\xBD", "m", "ed", {"/p"}), "refused chunk");
    expectRefused(stream({0.9f, 0.9f, 0.9f, 0.9f}, "c", "m", "ed", {"\xBD"}), "refused listed block");
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.4f);
    EXPECT_EQ(plugin->chunks['midi'], (std::vector<std::uint8_t>{7}));
    EXPECT_TRUE(plugin->editor->restores.empty());
    // The same stream with blocks the plug-in takes loads whole.
    EXPECT_EQ(inst->processor->setState(streamOf(stream({0.9f, 0.9f, 0.9f, 0.9f}, "c", "m", "ed", {"/p"}))),
              kResultOk);
    EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), 0.9f);
    EXPECT_EQ(plugin->chunks['midi'], (std::vector<std::uint8_t>{'m'}));
}

// The blocks a load applies reach the plug-in object as one state load: the processor's
// load opens one, the controller's (the second share of the same state for a host) continues
// the one before it. A refused stream or an empty one applies no block and makes no load.
TEST_F(StateStream, AppliedBlocksAreOneStateLoadTheControllerContinues)
{
    const auto bytes = stream({0.1f, 0.2f, 0.3f, 0.4f}, "c", "m", "ed", {"/p"});
    plugin->loads.entries.clear();
    ASSERT_EQ(inst->processor->setState(streamOf(bytes)), kResultOk);
    ASSERT_EQ(inst->controller->setState(streamOf(bytes)), kResultOk);
    EXPECT_EQ(plugin->loads.entries,
              (std::vector<std::string>{"open", "chna", "midi", "prst", "plfi", "end", //
                                        "continue", "chna", "midi", "prst", "plfi", "end"}));

    plugin->loads.entries.clear();
    expectRefused(stream({0.9f, 0.9f, 0.9f, 0.9f}, "\xBD", "m", "ed", {"/p"}), "refused chunk");
    EXPECT_EQ(inst->processor->setState(streamOf({})), kResultOk);
    EXPECT_EQ(inst->controller->setState(streamOf({})), kResultOk);
    EXPECT_TRUE(plugin->loads.entries.empty());
}

namespace {

// A stream whose reads fail from a given byte on: with an error answer, or with success
// and a negative byte count.
class FailingStream : public MemoryStream {
public:
    enum Failure { kErrorAnswer, kNegativeCount };
    FailingStream(const std::vector<std::uint8_t>& bytes, int64 failAt, Failure how) : failAt(failAt), how(how)
    {
        int32 written = 0;
        if (!bytes.empty())
            write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
        seek(0, kIBSeekSet, nullptr);
    }
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        int64 at = 0;
        tell(&at);
        if (at >= failAt) {
            if (numBytesRead)
                *numBytesRead = how == kNegativeCount ? -1 : 0;
            return how == kNegativeCount ? kResultOk : kResultFalse;
        }
        return MemoryStream::read(buffer, static_cast<int32>(std::min<int64>(numBytes, failAt - at)), numBytesRead);
    }

private:
    int64 failAt;
    Failure how;
};

} // namespace

TEST_F(StateStream, StreamsThatFailToReadAreRefused)
{
    // A failed read is not an empty stream, at the first field or at any later one; the
    // empty stream keeps its answer (EmptyStreamRestoresNothingButSendsTheNotices).
    // Where the blocks an older build may leave out begin, an error answer is how file
    // streams report the end: there it reads as an older stream that ends.
    plugin->dsp->setParameter(0, 0.4f);
    const auto full = stream({0.9f, 0.9f, 0.9f, 0.9f}, "c", "m", "ed", {"/p"});
    const int64 furtherBlocks = static_cast<int64>(full.size()) - 6;
    for (auto how : {FailingStream::kErrorAnswer, FailingStream::kNegativeCount}) {
        for (int64 failAt : {int64{0}, int64{4}, int64{20}, furtherBlocks}) {
            const std::string what = std::string(how == FailingStream::kErrorAnswer ? "error answer" : "negative count") +
                                     " from byte " + std::to_string(failAt);
            const bool olderStream = how == FailingStream::kErrorAnswer && failAt == furtherBlocks;
            plugin->dsp->setParameter(0, 0.4f);
            plugin->log.entries.clear();
            const std::size_t restored = plugin->editor->restores.size();
            IPtr<FailingStream> forProcessor = owned(new FailingStream(full, failAt, how));
            EXPECT_EQ(inst->processor->setState(forProcessor), olderStream ? kResultOk : kResultFalse) << what;
            IPtr<FailingStream> forController = owned(new FailingStream(full, failAt, how));
            EXPECT_EQ(inst->controller->setState(forController), olderStream ? kResultOk : kResultFalse) << what;
            EXPECT_EQ(plugin->log.entries.empty(), !olderStream) << what; // 'sess' and 'plfi' only when loaded
            EXPECT_FLOAT_EQ(plugin->dsp->getParameter(0), olderStream ? 0.9f : 0.4f) << what;
            if (!olderStream) {
                EXPECT_EQ(plugin->editor->restores.size(), restored) << what;
            }
        }
    }
}
