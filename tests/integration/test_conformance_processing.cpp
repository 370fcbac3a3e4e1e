// Conformance of the built bundle while it processes, as the VST 3 validator drives it:
// state transitions (including re-initialization while the controller stays), blocks
// of every size, sample rates from 1234.5678 Hz to 1.2 MHz, parameter flushes without
// audio, silence flags, processing from another thread, sample-accurate automation of
// every parameter, untouched inputs, and 64-bit requests refused.
#include "conformance_host.h"

#include "pluginterfaces/vst/ivstunits.h"

#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace conformance;

constexpr ParamID kAmpVolume = 0;
constexpr ParamID kPolyphony = 5;

class Processing : public PlugFixture
{
protected:
    // Plays a chord for seconds at the given rate and block size; answers the peak of
    // the last second (infinity for a non-finite sample) and fails on any refused block.
    float playChord(Plug& p, double rate, int32 block, double seconds)
    {
        Block b(p.component, block, rate);
        for (int32 pitch : {48, 60, 64, 67})
            b.noteOn(pitch, 0.9f);
        const auto total = static_cast<long long>(seconds * rate);
        float peak = 0.f;
        for (long long done = 0; done < total; done += block) {
            if (b.run(p.processor, block) != kResultOk) {
                ADD_FAILURE() << "block refused at " << done;
                return INFINITY;
            }
            const float blockPeak = b.outputPeak(block);
            if (!std::isfinite(blockPeak))
                return blockPeak;
            if (done >= total - static_cast<long long>(rate))
                peak = std::max(peak, blockPeak);
        }
        return peak;
    }
};

// The validator's host context has no run loop; the instance must still come up, pair
// with its controller through the proxies and play.
TEST_F(Processing, ComesUpUnderAHostContextWithoutRunLoop)
{
    // The SDK's host application does not count references (its release never deletes
    // it), so it lives on the stack, longer than the instance that holds it.
    HostApplication bare;
    std::unique_ptr<Plug> p = Plug::create(factory(), static_cast<IHostApplication*>(&bare));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->controller->setParamNormalized(kAmpVolume, 0.5), kResultOk);
    EXPECT_NEAR(p->controller->getParamNormalized(kAmpVolume), 0.5, 1e-6);
    prepare(*p, 44100.0, 512);
    const float peak = playChord(*p, 44100.0, 512, 1.0);
    EXPECT_GT(peak, 1e-3f);
    EXPECT_LE(peak, 1.0f);
    unprepare(*p);
}

// setupProcessing, activation and deactivation, terminate and initialize, three times
// over, with the controller left as it was (as the validator's shared instance does).
// Afterwards the processor still plays and the controller still reaches its DSP.
TEST_F(Processing, ValidStateTransitionsKeepTheInstanceWorking)
{
    ProcessSetup setup{kRealtime, kSample32, 8192, 44100.0};
    EXPECT_EQ(plug->component->setActive(true), kResultOk);
    EXPECT_EQ(plug->component->setActive(false), kResultOk);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(plug->processor->setupProcessing(setup), kResultTrue);
        ASSERT_EQ(plug->component->setActive(true), kResultTrue);
        ASSERT_EQ(plug->component->setActive(false), kResultTrue);
        ASSERT_EQ(plug->component->terminate(), kResultTrue);
        ASSERT_EQ(plug->component->initialize(context->unknown()), kResultTrue);
    }
    // The suspend and resume the validator does three times.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(plug->processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(plug->component->setActive(true), kResultOk);
        ASSERT_EQ(plug->component->setActive(false), kResultOk);
    }
    prepare(*plug, 44100.0, 512);
    const float peak = playChord(*plug, 44100.0, 512, 1.0);
    EXPECT_GT(peak, 1e-3f);
    EXPECT_LE(peak, 1.0f);
    EXPECT_EQ(plug->controller->setParamNormalized(kAmpVolume, 0.25), kResultOk);
    EXPECT_NEAR(plug->controller->getParamNormalized(kAmpVolume), 0.25, 1e-6);
    auto state = plug->componentState();
    ASSERT_TRUE(state);
    EXPECT_EQ(plug->component->setState(state), kResultOk);
    unprepare(*plug);
}

// A host may terminate (and release) an instance that is still active and processing.
TEST_F(Processing, TerminateWhileActiveAndProcessing)
{
    prepare(*plug, 48000.0, 256);
    playChord(*plug, 48000.0, 256, 0.2);
    EXPECT_EQ(plug->component->terminate(), kResultOk);
    plug->componentInitialized = false;
    // The controller outlives its processor without crashing on what it asks.
    EXPECT_GT(plug->controller->getParameterCount(), 0);
    plug->controller->getParamNormalized(kAmpVolume);
    plug->controller->setParamNormalized(kAmpVolume, 0.3);
    IPtr<MemoryStream> s(new MemoryStream, false);
    plug->controller->getState(s);
    // A second initialize/terminate pair after that works as well.
    ASSERT_EQ(plug->component->initialize(context->unknown()), kResultOk);
    plug->componentInitialized = true;
    prepare(*plug, 48000.0, 256);
    EXPECT_GT(playChord(*plug, 48000.0, 256, 0.5), 1e-3f);
}

// Random block sizes from 0 up to a maximum of 8192 frames (more than the DSP's piece
// and the staging areas), the first of them empty.
TEST_F(Processing, VariableBlockSizes)
{
    prepare(*plug, 44100.0, 8192);
    Block b(plug->component, 8192, 44100.0);
    b.noteOn(60);
    b.noteOn(67);
    std::mt19937 rng(7);
    for (int i = 0; i <= 40; ++i) {
        const int32 frames = i == 0 ? 0 : i == 1 ? 8192 : static_cast<int32>(rng() % 8192);
        SCOPED_TRACE(frames);
        ASSERT_EQ(b.run(plug->processor, frames), kResultOk);
        const float peak = b.outputPeak(frames);
        ASSERT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 1.0f);
    }
    // Blocks larger than announced, and negative counts, are survived.
    b.noteOn(72);
    Block big(plug->component, 20000, 44100.0);
    EXPECT_EQ(big.run(plug->processor, 20000), kResultOk);
    EXPECT_TRUE(std::isfinite(big.outputPeak(20000)));
    EXPECT_EQ(big.run(plug->processor, -50000), kResultOk);
    unprepare(*plug);
}

// The validator's sample rates: each set up while inactive, then activated and
// processed. Every rate is accepted, and what comes out is finite and within full scale.
TEST_F(Processing, EverySampleRateOfTheValidator)
{
    const double rates[] = {22050., 32000., 44100., 48000., 88200., 96000., 192000., 384000.,
                            1234.5678, 12345.678, 123456.78, 1234567.8};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        ProcessSetup setup{kRealtime, kSample32, 1024, rate};
        ASSERT_EQ(plug->processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(plug->component->setActive(true), kResultOk);
        plug->processor->setProcessing(true);
        const float peak = playChord(*plug, rate, 1024, std::min(0.25, 40000.0 / rate));
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 1.0f);
        plug->processor->setProcessing(false);
        ASSERT_EQ(plug->component->setActive(false), kResultOk);
    }
}

// A chord held with full sustain and release, then the host deactivates the instance and
// activates it again (processing off and on around it): the notes' ends were lost while it
// was inactive, so the first block after, and the 200 ms that follow, are silent as a fresh
// instance's, at every rate and block size (arpeggiator off and on).
TEST_F(Processing, ReactivationStartsFromRestAtEveryRateAndBlockSize)
{
    constexpr ParamID kArpeggiator = 2, kEnv1Sustain = 35, kEnv1Release = 36, kEnv2Sustain = 40, kEnv2Release = 41;
    struct Case {
        double rate;
        int32 block;
        bool arpeggiator;
    };
    const Case cases[] = {{22050., 32, false},  {44100., 4096, true}, {48000., 1000, false},
                          {88200., 7, true},    {96000., 64, false},  {192000., 8192, true},
                          {192000., 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block
                                        << (c.arpeggiator ? ", arpeggiator on" : ", arpeggiator off"));
        prepare(*plug, c.rate, c.block);
        Block b(plug->component, c.block, c.rate);
        for (ParamID id : {kAmpVolume, kEnv1Sustain, kEnv1Release, kEnv2Sustain, kEnv2Release})
            b.setParameter(id, 1.0);
        b.setParameter(kArpeggiator, c.arpeggiator ? 1.0 : 0.0);
        for (int32 pitch : {36, 48, 55, 60, 64, 67, 72})
            b.noteOn(pitch, 1.0f);
        float held = 0.f;
        for (long long done = 0; done < static_cast<long long>(c.rate / 2); done += c.block) {
            ASSERT_EQ(b.run(plug->processor, c.block), kResultOk);
            held = std::max(held, b.outputPeak(c.block));
        }
        EXPECT_GT(held, 0.1f) << "the chord did not sound";

        unprepare(*plug);
        ASSERT_EQ(plug->component->setActive(true), kResultOk);
        plug->processor->setProcessing(true);
        float after = 0.f;
        for (long long done = 0; done < static_cast<long long>(c.rate / 5); done += c.block) {
            ASSERT_EQ(b.run(plug->processor, c.block), kResultOk);
            after = std::max(after, b.outputPeak(c.block));
        }
        EXPECT_LE(after, 1e-5f) << "the held chord went on after the reactivation";
        unprepare(*plug);
    }
}

// A host flushes parameter changes with a block of no frames and no buses (or buses of
// no channels); the values reach the DSP all the same.
TEST_F(Processing, ParameterFlushWithoutAudio)
{
    prepare(*plug, 44100.0, 512);
    struct Case
    {
        const char* name;
        bool busArrays;   // arrays given, with counts and channels at 0
        bool changes;
    };
    const Case cases[] = {{"no buses", false, true}, {"empty buses", true, true}, {"nothing at all", false, false}};
    double value = 0.2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b(plug->component, 512, 44100.0);
        AudioBusBuffers empty[4] = {};
        b.data.numInputs = 0;
        b.data.numOutputs = 0;
        b.data.inputs = c.busArrays ? empty : nullptr;
        b.data.outputs = c.busArrays ? empty + 2 : nullptr;
        if (c.changes)
            b.setParameter(kAmpVolume, value);
        else
            b.data.inputParameterChanges = nullptr;
        b.data.inputEvents = nullptr;
        b.data.processContext = nullptr;
        ASSERT_EQ(b.run(plug->processor, 0), kResultOk);
        if (c.changes) {
            EXPECT_NEAR(plug->controller->getParamNormalized(kAmpVolume), value, 1e-6);
        }
        value += 0.2;
    }
    unprepare(*plug);
}

// Every combination of input silence flags is processed; after long silence with no
// notes the output flags claim silence only for silent channels, and a playing note is
// never flagged silent.
TEST_F(Processing, SilenceFlags)
{
    prepare(*plug, 44100.0, 512);
    Block b(plug->component, 512, 44100.0);
    for (int32 bus = 0; bus < b.data.numInputs; ++bus)
        for (uint64 flags = 0; flags < (uint64(1) << b.data.inputs[bus].numChannels); ++flags) {
            b.data.inputs[bus].silenceFlags = flags;
            ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
        }

    auto check = [&](bool expectSound) {
        bool anySound = false;
        for (int32 bus = 0; bus < b.data.numOutputs; ++bus)
            for (int32 c = 0; c < b.data.outputs[bus].numChannels; ++c) {
                bool silent = true;
                for (int32 i = 0; i < 512; ++i)
                    silent = silent && b.out(bus, c)[i] == 0.f;
                const bool flagged = (b.data.outputs[bus].silenceFlags >> c) & 1;
                if (flagged) {
                    EXPECT_TRUE(silent) << "bus " << bus << " channel " << c << " flagged silent but sounds";
                }
                anySound = anySound || !silent;
            }
        if (expectSound) {
            EXPECT_TRUE(anySound);
        }
    };
    auto flagEverythingSilent = [&]() {
        for (int32 bus = 0; bus < b.data.numInputs; ++bus)
            b.data.inputs[bus].silenceFlags = (uint64(1) << b.data.inputs[bus].numChannels) - 1;
        for (int32 bus = 0; bus < b.data.numOutputs; ++bus)
            b.data.outputs[bus].silenceFlags = (uint64(1) << b.data.outputs[bus].numChannels) - 1;
    };
    for (int i = 0; i < 200; ++i) {
        flagEverythingSilent();
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
    }
    check(false);
    b.noteOn(60, 1.0f);
    for (int i = 0; i < 20; ++i) {
        flagEverythingSilent();
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
        check(i > 2);
    }
    unprepare(*plug);
}

// The validator processes from a thread of its own, thousands of times.
TEST_F(Processing, ProcessingFromAnotherThread)
{
    prepare(*plug, 44100.0, 64);
    Block b(plug->component, 64, 44100.0);
    b.noteOn(60);
    bool ok = true;
    float peak = 0.f;
    std::thread audio([&]() {
        plug->processor->setProcessing(true);
        for (int i = 0; i < 3000 && ok; ++i) {
            ok = b.run(plug->processor, 64) == kResultOk;
            peak = std::max(peak, b.outputPeak(64));
        }
        plug->processor->setProcessing(false);
    });
    audio.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 1e-3f);
    // What the audio thread parked for the UI thread is delivered by the timer.
    context->advanceTime(200.0);
    unprepare(*plug);
}

// Sample-accurate automation of every automatable parameter at random points, with
// notes playing: every block is accepted and the output stays finite and in range (the
// safety limiter's ceiling times the master volume's largest gain, +12 dB).
TEST_F(Processing, AutomationOfEveryParameter)
{
    prepare(*plug, 44100.0, 512);
    Block b(plug->component, 512, 44100.0);
    std::vector<ParamID> automatable;
    for (int32 i = 0; i < plug->controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (plug->controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kCanAutomate))
            automatable.push_back(info.id);
    }
    ASSERT_FALSE(automatable.empty());
    std::mt19937 rng(11);
    b.noteOn(48);
    b.noteOn(55);
    for (int block = 0; block < 40; ++block) {
        for (ParamID id : automatable) {
            if (id == kPolyphony)
                continue; // keep the chord sounding
            for (int32 pos = 0; pos < 512; pos += 1 + static_cast<int32>(rng() % 100))
                b.setParameter(id, (rng() % 1000000) / 1000000.0, pos);
        }
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
        const float peak = b.outputPeak(512);
        ASSERT_TRUE(std::isfinite(peak)) << "block " << block;
        EXPECT_LE(peak, 4.0f);
    }
    unprepare(*plug);
}

// Inputs in their own buffers are read, never written.
TEST_F(Processing, InputsAreNotOverwritten)
{
    prepare(*plug, 44100.0, 512);
    Block b(plug->component, 512, 44100.0);
    b.noteOn(60);
    for (int round = 0; round < 4; ++round) {
        for (int32 bus = 0; bus < b.data.numInputs; ++bus)
            for (int32 c = 0; c < b.data.inputs[bus].numChannels; ++c)
                for (int32 i = 0; i < 512; ++i)
                    b.in(bus, c)[i] = static_cast<float>(i) / 511.f;
        ASSERT_EQ(b.run(plug->processor, 512), kResultOk);
        for (int32 bus = 0; bus < b.data.numInputs; ++bus)
            for (int32 c = 0; c < b.data.inputs[bus].numChannels; ++c)
                for (int32 i = 0; i < 512; ++i)
                    ASSERT_EQ(b.in(bus, c)[i], static_cast<float>(i) / 511.f) << bus << " " << c << " " << i;
    }
    unprepare(*plug);
}

// Hosts such as Ardour process in place: the input bus's channels are the output bus's
// memory. Two fresh instances, each on a thread of its own (the same random sequence),
// one with separate buffers and one in place, render the same samples.
TEST_F(Processing, InPlaceBuffersSoundLikeSeparateOnes)
{
    std::unique_ptr<Plug> second = Plug::create(factory(), context->unknown());
    ASSERT_TRUE(second);
    std::vector<float> rendered[2];
    auto render = [&](Plug& p, bool inPlace, std::vector<float>& out) {
        prepare(p, 48000.0, 256);
        Block b(p.component, 256, 48000.0);
        if (inPlace)
            b.data.inputs[0].channelBuffers32 = b.data.outputs[0].channelBuffers32;
        b.setParameter(2, 1.0); // arpeggiator on
        for (int32 pitch : {48, 60, 64, 67})
            b.noteOn(pitch);
        for (int i = 0; i < 150; ++i) {
            for (int32 c = 0; c < 2; ++c)
                std::fill(b.out(0, c), b.out(0, c) + 256, 0.f); // the host's silent input
            ASSERT_EQ(b.run(p.processor, 256), kResultOk);
            out.insert(out.end(), b.out(0, 0), b.out(0, 0) + 256);
        }
        unprepare(p);
    };
    std::thread([&] { render(*plug, false, rendered[0]); }).join();
    std::thread([&] { render(*second, true, rendered[1]); }).join();
    ASSERT_FALSE(rendered[0].empty());
    EXPECT_GT(*std::max_element(rendered[0].begin(), rendered[0].end()), 0.01f);
    EXPECT_TRUE(rendered[0] == rendered[1]);
}

// 64-bit processing is not offered: the request is refused and the 32-bit set-up that
// was in force still plays; a 64-bit block sent anyway is survived.
TEST_F(Processing, SixtyFourBitIsRefusedCleanly)
{
    EXPECT_NE(plug->processor->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(plug->processor->canProcessSampleSize(kSample32), kResultTrue);
    ProcessSetup setup32{kRealtime, kSample32, 512, 44100.0};
    ASSERT_EQ(plug->processor->setupProcessing(setup32), kResultOk);
    ProcessSetup setup64{kRealtime, kSample64, 512, 96000.0};
    EXPECT_NE(plug->processor->setupProcessing(setup64), kResultOk);
    ASSERT_EQ(plug->component->setActive(true), kResultOk);

    std::vector<double> left(512, 0.25), right(512, 0.25);
    double* chans[2] = {left.data(), right.data()};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers64 = chans;
    ProcessData d{};
    d.symbolicSampleSize = kSample64;
    d.numSamples = 512;
    d.numOutputs = 1;
    d.outputs = &out;
    plug->processor->process(d);

    EXPECT_GT(playChord(*plug, 44100.0, 512, 0.5), 1e-3f);
    unprepare(*plug);
}

} // namespace
