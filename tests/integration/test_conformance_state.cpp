// Conformance of the built bundle's state streams: saved and restored through the
// processor and the controller as hosts (and the validator's preset round trip) do,
// and refused cleanly when a stream is cut short, garbage, absent or carries a block the
// instance refuses, with the instance's settings and sound left as they were. An empty
// stream restores nothing and is answered ok.
#include "conformance_host.h"

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace conformance;

constexpr ParamID kAmpVolume = 0;
constexpr ParamID kOsc1Shape = 11;
constexpr ParamID kLpfCutoff = 27;

void putBe32(std::vector<char>& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<char>(v >> (8 * i)));
}

// A component state whose MIDI block carries the given assignment records (already
// encoded: count, then records) in place of its own.
std::vector<char> withAssignments(const std::vector<char>& state, const std::vector<char>& records)
{
    std::size_t at = 4 + 4 * std::size_t(le32At(state, 0));
    at += 4 + le32At(state, at);                 // the plug-in chunk
    const std::size_t midiSize = le32At(state, at);
    const std::size_t midi = at + 4;
    // Inside the block (big-endian): leading number, product name, data version, the
    // DSP's payload, then the assignment field and the tag.
    std::size_t f = midi + 4;
    f += 4 + be32At(state, f);                   // name
    f += 4;                                      // data version
    const std::uint32_t payload = be32At(state, f);
    f += 4 + (payload == 0xFFFFFFFFu ? 0 : payload);
    std::vector<char> block(state.begin() + static_cast<long>(midi), state.begin() + static_cast<long>(f));
    putBe32(block, static_cast<std::uint32_t>(records.size()));
    block.insert(block.end(), records.begin(), records.end());
    block.insert(block.end(), state.begin() + static_cast<long>(midi + midiSize - 4),
                 state.begin() + static_cast<long>(midi + midiSize)); // the tag
    std::vector<char> out(state.begin(), state.begin() + static_cast<long>(at));
    const auto size = static_cast<std::uint32_t>(block.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(size >> (8 * i)));
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), state.begin() + static_cast<long>(midi + midiSize), state.end());
    return out;
}

// One assignment record: slot, DSP path, parameter, Mode, Min 0, Max 1, flat index.
void putRecord(std::vector<char>& b, std::uint32_t slot, const std::string& path, std::uint32_t parameter)
{
    putBe32(b, slot);
    putBe32(b, static_cast<std::uint32_t>(path.size() * 2));
    for (char c : path) {
        b.push_back(0);
        b.push_back(c);
    }
    putBe32(b, parameter);
    putBe32(b, 0);
    putBe32(b, 0x00000000u);
    putBe32(b, 0x3F800000u);
    putBe32(b, parameter);
}

class State : public PlugFixture
{
protected:
    std::vector<double> values(Plug& p, std::initializer_list<ParamID> ids)
    {
        std::vector<double> v;
        for (ParamID id : ids)
            v.push_back(p.controller->getParamNormalized(id));
        return v;
    }
};

// Settings made through the controller travel in the processor's state to a fresh
// instance, and the controller's own state restores them as well.
TEST_F(State, RoundTripIntoAFreshInstance)
{
    plug->controller->setParamNormalized(kAmpVolume, 0.3);
    plug->controller->setParamNormalized(kLpfCutoff, 0.45);
    plug->controller->setParamNormalized(kOsc1Shape, 1.0);
    const auto wanted = values(*plug, {kAmpVolume, kLpfCutoff, kOsc1Shape});
    auto componentState = plug->componentState();
    ASSERT_TRUE(componentState);
    IPtr<MemoryStream> controllerState(new MemoryStream, false);
    ASSERT_EQ(plug->controller->getState(controllerState), kResultOk);

    std::unique_ptr<Plug> fresh = Plug::create(factory(), context->unknown());
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->component->setState(componentState), kResultOk);
    componentState->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(fresh->controller->setComponentState(componentState), kResultOk);
    EXPECT_EQ(values(*fresh, {kAmpVolume, kLpfCutoff, kOsc1Shape}), wanted);

    std::unique_ptr<Plug> third = Plug::create(factory(), context->unknown());
    ASSERT_TRUE(third);
    controllerState->seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(third->controller->setState(controllerState), kResultOk);
    EXPECT_EQ(values(*third, {kAmpVolume, kLpfCutoff, kOsc1Shape}), wanted);

    // A state saved from the restored instance is the same bytes.
    auto again = fresh->componentState();
    ASSERT_TRUE(again);
    componentState->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(bytesOf(*again), bytesOf(*componentState));
}

// Cut-short and garbage streams, streams with a refused block, and no stream at all,
// are refused by processor and controller; nothing the instance had changes, and it
// still plays. An empty stream changes nothing and is answered ok.
TEST_F(State, BadStreamsAreRefusedAndChangeNothing)
{
    plug->controller->setParamNormalized(kAmpVolume, 0.35);
    plug->controller->setParamNormalized(kLpfCutoff, 0.6);
    const auto before = values(*plug, {kAmpVolume, kLpfCutoff});
    auto good = plug->componentState();
    ASSERT_TRUE(good);
    const std::vector<char> bytes = bytesOf(*good);
    ASSERT_GT(bytes.size(), 16u);
    IPtr<MemoryStream> controllerGood(new MemoryStream, false);
    ASSERT_EQ(plug->controller->getState(controllerGood), kResultOk);
    const std::vector<char> controllerBytes = bytesOf(*controllerGood);

    // A different state, so that a load that did happen would show.
    std::unique_ptr<Plug> other = Plug::create(factory(), context->unknown());
    ASSERT_TRUE(other);
    other->controller->setParamNormalized(kAmpVolume, 0.9);
    other->controller->setParamNormalized(kLpfCutoff, 0.1);
    auto otherState = other->componentState();
    ASSERT_TRUE(otherState);
    const std::vector<char> otherBytes = bytesOf(*otherState);
    IPtr<MemoryStream> otherController(new MemoryStream, false);
    ASSERT_EQ(other->controller->getState(otherController), kResultOk);
    const std::vector<char> otherControllerBytes = bytesOf(*otherController);

    EXPECT_NE(plug->component->setState(nullptr), kResultOk);
    EXPECT_NE(plug->controller->setState(nullptr), kResultOk);
    plug->controller->setComponentState(nullptr);
    EXPECT_NE(plug->component->getState(nullptr), kResultOk);
    EXPECT_NE(plug->controller->getState(nullptr), kResultOk);

    auto tryBoth = [&](const std::vector<char>& component, const std::vector<char>& controller, const char* what) {
        SCOPED_TRACE(what);
        auto s = streamOf(component.data(), component.size());
        EXPECT_NE(plug->component->setState(s), kResultOk);
        auto c = streamOf(controller.data(), controller.size());
        EXPECT_NE(plug->controller->setState(c), kResultOk);
        auto cs = streamOf(component.data(), component.size());
        plug->controller->setComponentState(cs);
        EXPECT_EQ(values(*plug, {kAmpVolume, kLpfCutoff}), before);
    };
    // An empty stream restores nothing and answers ok.
    {
        auto s = streamOf(nullptr, 0);
        EXPECT_EQ(plug->component->setState(s), kResultOk);
        auto c = streamOf(nullptr, 0);
        EXPECT_EQ(plug->controller->setState(c), kResultOk);
        EXPECT_EQ(values(*plug, {kAmpVolume, kLpfCutoff}), before);
    }
    // The other instance's state with an assignment record naming no DSP: the whole
    // stream is refused, values included; with records the instance takes, it loads.
    {
        std::vector<char> records;
        putBe32(records, 2);
        putRecord(records, 74, "", 27);
        putRecord(records, 75, "Nowhere/", 27);
        tryBoth(withAssignments(otherBytes, records), withAssignments(otherControllerBytes, records),
                "assignment naming no DSP");
        std::vector<char> fine;
        putBe32(fine, 1);
        putRecord(fine, 74, "", 27);
        const std::vector<char> taken = withAssignments(bytes, fine);
        auto s = streamOf(taken.data(), taken.size());
        EXPECT_EQ(plug->component->setState(s), kResultOk);
    }
    for (std::size_t cut : {std::size_t(1), std::size_t(4), std::size_t(8), otherBytes.size() / 3,
                            otherBytes.size() / 2, otherBytes.size() - 1}) {
        std::vector<char> a(otherBytes.begin(), otherBytes.begin() + static_cast<long>(std::min(cut, otherBytes.size() - 1)));
        std::vector<char> b(otherControllerBytes.begin(),
                            otherControllerBytes.begin() +
                                static_cast<long>(std::min(cut, otherControllerBytes.size() - 1)));
        tryBoth(a, b, ("cut at " + std::to_string(cut)).c_str());
    }
    std::mt19937 rng(3);
    for (int round = 0; round < 8; ++round) {
        std::vector<char> noise(bytes.size());
        for (char& c : noise)
            c = static_cast<char>(rng());
        auto s = streamOf(noise.data(), noise.size());
        plug->component->setState(s);   // may or may not parse; must not crash
        auto c = streamOf(noise.data(), noise.size());
        plug->controller->setState(c);
    }
    // The good states still load afterwards, and the instance plays.
    auto s = streamOf(bytes.data(), bytes.size());
    EXPECT_EQ(plug->component->setState(s), kResultOk);
    auto c = streamOf(controllerBytes.data(), controllerBytes.size());
    EXPECT_EQ(plug->controller->setState(c), kResultOk);
    EXPECT_EQ(values(*plug, {kAmpVolume, kLpfCutoff}), before);
    prepare(*plug, 44100.0, 512);
    Block b(plug->component, 512, 44100.0);
    b.noteOn(60);
    float peak = 0.f;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
        peak = std::max(peak, b.outputPeak(512));
    }
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 1e-3f);
    unprepare(*plug);
}

// Saving and loading while the instance processes on another thread (hosts save
// projects during playback) keeps every block finite.
TEST_F(State, SaveAndLoadDuringPlayback)
{
    prepare(*plug, 44100.0, 256);
    auto state = plug->componentState();
    ASSERT_TRUE(state);
    const std::vector<char> bytes = bytesOf(*state);
    std::atomic<bool> stop{false};
    std::atomic<bool> bad{false};
    std::thread audio([&]() {
        Block b(plug->component, 256, 44100.0);
        b.noteOn(60);
        b.noteOn(64);
        while (!stop.load()) {
            if (b.run(plug->processor, 256) != kResultOk || !std::isfinite(b.outputPeak(256)))
                bad = true;
        }
    });
    for (int i = 0; i < 50; ++i) {
        auto saved = plug->componentState();
        EXPECT_TRUE(saved);
        auto s = streamOf(bytes.data(), bytes.size());
        EXPECT_EQ(plug->component->setState(s), kResultOk);
    }
    stop = true;
    audio.join();
    EXPECT_FALSE(bad.load());
    unprepare(*plug);
}

} // namespace
