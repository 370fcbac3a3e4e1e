// Every registered module type plays on an audio thread while a second thread moves each
// of its published rows (and its mute and solo) through the host's path,
// N4Patch::setPartParameterAt, and a third works as an editor does: it reads the rows'
// values and texts, every data code a part may answer, the patch's meters, held notes and
// voice counts, and runs the idle work. The table is the registry itself, and each type
// is its own test, so that the types run in parallel.
//
// Under ThreadSanitizer (scripts/tsan-check.sh, a few hundred milliseconds a type) any
// access the threads do not hand over properly is reported and fails the run; in the
// plain suite the test runs briefly and checks that the three threads finish and the
// output stays finite. N4_PARAMETER_THREADS_MS sets the time a type plays.
#include "engine/core/MasterGroove.h"
#include "engine/core/N4Instance.h"
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Part.h"
#include "engine/core/N4Patch.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/LoopAutomator.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "framework/N4ObserverChain.h"
#include "framework/zqObserver.h"
#include "framework/zqParameterType.h"
#include "platform/thread_id.h"
#include "tests/common/watchdog.h"
#include "tests/engine/modules/every_type_patch.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TORVIX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORVIX_UNDER_TSAN 1
#endif
#endif

namespace {

using Zel::N4::N4ModuleRegistry;
using Zel::N4::N4ModuleType;
using Zel::N4::N4Patch;

struct ThreadedType {
    N4ModuleType type;
};
// Tests are listed by the type's name.
void PrintTo(const ThreadedType& t, std::ostream* os)
{
    *os << t.type.name;
}

std::vector<ThreadedType> threadedTypes()
{
    std::vector<ThreadedType> types;
    for (const N4ModuleType& t : everytype::buildableTypes())
        types.push_back({t});
    return types;
}

// How long each type plays, in milliseconds.
int playMilliseconds()
{
    if (const char* text = std::getenv("N4_PARAMETER_THREADS_MS"))
        return std::max(1, std::atoi(text));
#ifdef TORVIX_UNDER_TSAN
    return 300;
#else
    return 25;
#endif
}

// Every data code an editor might ask a part for: the four-character codes the engine's
// sources name, and the small numbered codes.
const std::vector<std::int32_t>& dataCodes()
{
    static const std::vector<std::int32_t> codes = [] {
        std::set<std::int32_t> found;
        for (std::int32_t n = 0; n < 256; ++n)
            found.insert(n);
        auto codeChar = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
        };
        for (const char* folder : {"engine", "tools/n4render"}) {
            const std::string root = std::string(TORVIX_SOURCE_ROOT) + "/" + folder;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                const std::string ext = entry.path().extension().string();
                if (ext != ".cpp" && ext != ".h")
                    continue;
                std::ifstream in(entry.path());
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Character literals of four characters: 'abcd'.
                for (std::size_t i = 0; i + 5 < text.size(); ++i) {
                    if (text[i] != '\'' || text[i + 5] != '\'')
                        continue;
                    std::uint32_t code = 0;
                    bool ok = true;
                    for (std::size_t k = 1; k <= 4 && ok; ++k) {
                        ok = codeChar(text[i + k]);
                        code = (code << 8) | static_cast<unsigned char>(text[i + k]);
                    }
                    if (ok)
                        found.insert(static_cast<std::int32_t>(code));
                }
            }
        }
        return std::vector<std::int32_t>(found.begin(), found.end());
    }();
    return codes;
}

// Answers that are objects an editor talks to rather than bytes it reads: the patch, the
// part's element, the sample lists, the master groove record, randomizers, edit-state
// buffers and the sequencers' pattern models.
bool answersAnObject(const std::string& type, std::int32_t code)
{
    using namespace Zel::N4;
    struct Handles {
        const char* type; // null: every type
        std::vector<std::int32_t> codes;
    };
    static const Handles handles[] = {
        {nullptr, {'N4pp', 'N4pc', 'N4ls', 'N4ms', PublishedGroove::kCode, 'rand', 'esbf'}},
        {"ChordProcessor", {ChordProcessor::kPatternModelCode, ChordProcessor::kMultiModelCode}},
        {"PolyPhraseSeq", {PolyPhraseSeq::kPatternModelCode, PolyPhraseSeq::kMultiModelCode}},
        {"MonoPianoRoll", {MonoPianoRoll::kModelCode}},
        {"SliceSequencer", {SliceSequencer::kModelCode}},
        {"LoopAutomator", {LoopAutomator::kModelCode}},
        {"SimpleDrumSequencer", {SimpleDrumSequencer::kPatternModel}},
    };
    for (const Handles& h : handles)
        if (!h.type || type == h.type)
            for (std::int32_t c : h.codes)
                if (c == code)
                    return true;
    return false;
}

// Reads an answer's bytes as an editor would (at most 64 KiB of them).
std::uint32_t readAnswer(const std::string& type, std::int32_t code, const void* data, std::int32_t size)
{
    if (!data || size <= 0 || answersAnObject(type, code))
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < std::min(size, 65536); ++i)
        sum = sum * 31u + bytes[i];
    return sum;
}

using everytype::feedsAudio;
using everytype::patchFor;

// An editor's observer: takes every notice, on the GUI thread (parked values come in
// through the idle work).
class EditorObserver : public zqObserver {
public:
    std::atomic<int> notices{0};
    void notify(zqDSP*, int, int, float, void*, int) override { notices.fetch_add(1, std::memory_order_relaxed); }
};

void renderOneBlock(n4render::PatchRenderer& renderer)
{
    const int frames = renderer.settings().blockSize;
    std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<std::size_t>(frames)));
    float* channels[8];
    for (int c = 0; c < 8; ++c)
        channels[c] = out[static_cast<std::size_t>(c)].data();
    renderer.renderBlock(channels, channels, frames);
}

class ParameterThreads : public testing::TestWithParam<ThreadedType> {};

TEST_P(ParameterThreads, RowsMovedAndReadWhileTheAudioThreadPlays)
{
    const N4ModuleType& type = GetParam().type;
    testcommon::Watchdog watchdog(60.0);
    watchdog.next(std::string(type.name) + " being built");

    n4render::RenderSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 256;
    n4render::PatchRenderer renderer(settings);
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml(patchFor(type), error)) << error;
    N4Patch* patch = renderer.patch();
    ASSERT_NE(patch, nullptr);
    const int index = feedsAudio(type.kind) ? 1 : 0;
    zqDSP* part = patch->getPartObject(index);
    ASSERT_NE(part, nullptr);
    zelPlugin::IDSPInterface* dsp = part->asDSPInterface();
    const int published = dsp->getParameterCount(false);
    renderer.settle();
    // A first block, so that the patch hands what other threads set to the audio thread
    // (before any block has run, values apply at once on the thread that sets them).
    renderOneBlock(renderer);

    EditorObserver observer;
    part->ensureObserverChain()->add(&observer);
    patch->ensureObserverChain()->add(&observer);

    const auto playTime = std::chrono::milliseconds(playMilliseconds());
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, sweeps{0}, reads{0};
    std::atomic<int> nonFinite{0};
    std::atomic<std::uint32_t> answered{0};

    // The audio thread: keys (instruments and MIDI parts), noise (effects), blocks.
    std::thread audio([&] {
        const int frames = settings.blockSize;
        std::vector<std::vector<float>> in(8, std::vector<float>(static_cast<std::size_t>(frames)));
        std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<std::size_t>(frames)));
        float* inputs[8];
        float* outputs[8];
        for (int c = 0; c < 8; ++c) {
            inputs[c] = in[static_cast<std::size_t>(c)].data();
            outputs[c] = out[static_cast<std::size_t>(c)].data();
        }
        std::mt19937 random(7);
        std::uniform_real_distribution<float> full(-1.0f, 1.0f);
        for (int b = 0; !stop.load(std::memory_order_acquire) || b < 24; ++b) {
            if (b % 8 == 0) {
                const std::uint8_t key = static_cast<std::uint8_t>(48 + (b / 8) % 24);
                const std::uint8_t on[3] = {0x90, key, 100};
                const std::uint8_t chord[3] = {0x90, static_cast<std::uint8_t>(key + 4), 90};
                renderer.sendMidi(on);
                renderer.sendMidi(chord);
            } else if (b % 8 == 6) {
                const std::uint8_t key = static_cast<std::uint8_t>(48 + (b / 8) % 24);
                const std::uint8_t off[3] = {0x80, key, 64};
                const std::uint8_t chordOff[3] = {0x80, static_cast<std::uint8_t>(key + 4), 64};
                renderer.sendMidi(off);
                renderer.sendMidi(chordOff);
            }
            for (auto& channel : in)
                for (float& x : channel)
                    x = full(random) * 0.5f;
            renderer.renderBlock(inputs, outputs, frames);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    if (!std::isfinite(outputs[c][i]))
                        nonFinite.fetch_add(1, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The host's parameter thread: every published row, at random values and at both
    // ends, then mute and solo on and off.
    std::thread host([&] {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int s = 0; !stop.load(std::memory_order_acquire) || s < 2; ++s) {
            for (int row = 0; row < published; ++row) {
                const float v = s % 3 == 0 ? unit(random) : (s % 3 == 1 ? 1.0f : 0.0f);
                patch->setPartParameterAt(index, static_cast<std::uint32_t>(row), v);
            }
            const float on = (s % 4 == 1) ? 1.0f : 0.0f;
            patch->setPartParameterAt(index, 'mute', on);
            patch->setPartParameterAt(index, 'solo', (s % 4 == 2) ? 1.0f : 0.0f);
            sweeps.fetch_add(1, std::memory_order_relaxed);
        }
        patch->setPartParameterAt(index, 'mute', 0.0f);
        patch->setPartParameterAt(index, 'solo', 0.0f);
    });

    // The editor on the GUI thread: values and their texts, data, meters, idle work.
    const std::uint32_t guiBefore = Zel::N4::guiThreadId();
    std::thread editor([&] {
        Zel::N4::setGuiThreadId(plat::currentThreadId());
        char text[kParameterTextSize];
        std::uint32_t checksum = 0;
        for (int s = 0; !stop.load(std::memory_order_acquire) || s < 2; ++s) {
            for (int row = 0; row < published; ++row) {
                const float v = dsp->getParameter(row);
                if (const zqParameterInfo* info = dsp->getParameterInfo(row))
                    if (info->type) {
                        info->type->toString(text, v);
                        info->type->unitText(text, v);
                    }
            }
            for (std::int32_t code : dataCodes()) {
                std::int32_t size = 0;
                const void* data = dsp->getData(code, &size);
                checksum += readAnswer(type.name, code, data, size);
            }
            for (std::int32_t code : {N4Patch::kDataMidiCounter, N4Patch::kDataMeter, N4Patch::kDataStereoMeter,
                                      N4Patch::kDataHeldNotes, N4Patch::kDataVoices, N4Patch::kDataLastController}) {
                std::int32_t size = 0;
                patch->getData(code, &size);
            }
            renderer.idle();
            reads.fetch_add(1, std::memory_order_relaxed);
        }
        answered.store(checksum, std::memory_order_relaxed);
    });

    watchdog.next(std::string(type.name) + " playing on three threads");
    std::this_thread::sleep_for(playTime);
    stop.store(true, std::memory_order_release);
    audio.join();
    host.join();
    editor.join();
    Zel::N4::setGuiThreadId(guiBefore);
    watchdog.next(std::string(type.name) + " taken down");

    part->getObserverChain()->remove(&observer);
    patch->getObserverChain()->remove(&observer);
    EXPECT_GE(blocks.load(), 24);
    EXPECT_GE(sweeps.load(), 2);
    EXPECT_GE(reads.load(), 2);
    EXPECT_EQ(nonFinite.load(), 0) << type.name;
}

// Three threads around one patch for a while: the audio thread renders blocks (its
// own per-block work first), the host thread and the editor thread run their steps in
// turn until the time is up and each has run a few times.
struct PatchThreads {
    std::function<void(int block)> audio;
    std::function<void(int step)> host;
    std::function<void(int step)> editor;

    void run(n4render::PatchRenderer& renderer)
    {
        renderOneBlock(renderer); // from here on, other threads' values are handed over
        std::atomic<bool> stop{false};
        const int frames = renderer.settings().blockSize;
        std::vector<std::vector<float>> out(8, std::vector<float>(static_cast<std::size_t>(frames)));
        float* outputs[8];
        for (int c = 0; c < 8; ++c)
            outputs[c] = out[static_cast<std::size_t>(c)].data();
        std::thread a([&] {
            for (int b = 0; !stop.load(std::memory_order_acquire) || b < 24; ++b) {
                audio(b);
                renderer.renderBlock(outputs, outputs, frames);
            }
        });
        std::thread h([&] {
            for (int s = 0; !stop.load(std::memory_order_acquire) || s < 8; ++s)
                host(s);
        });
        const std::uint32_t guiBefore = Zel::N4::guiThreadId();
        std::thread e([&] {
            Zel::N4::setGuiThreadId(plat::currentThreadId());
            for (int s = 0; !stop.load(std::memory_order_acquire) || s < 8; ++s) {
                editor(s);
                renderer.idle();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(playMilliseconds()));
        stop.store(true, std::memory_order_release);
        a.join();
        h.join();
        e.join();
        Zel::N4::setGuiThreadId(guiBefore);
    }
};

void send(n4render::PatchRenderer& renderer, std::uint8_t status, int d1, int d2)
{
    const std::uint8_t m[3] = {status, static_cast<std::uint8_t>(d1 & 127), static_cast<std::uint8_t>(d2 & 127)};
    renderer.sendMidi(m);
}

// The master groove reaches its players on the audio thread as a published copy: the
// chord processor (in its "Master" groove mode) plays keys under the groove part while
// the host moves the groove depth and the editor loads presets, edits steps and reads
// the groove back.
TEST(PatchThreads, PlayersReadTheMasterGrooveWhileItIsEdited)
{
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"BrakkaMasterGroove\"/>"
                                      "<N4Part Type=\"ChordProcessor\" Children=\"1\"/>"
                                      "<N4Part Type=\"TorvixTubeSynth\"/></N4Patch>",
                                      error))
        << error;
    N4Patch* patch = renderer.patch();
    ASSERT_STREQ(patch->getPartType(0), "BrakkaMasterGroove");
    zqDSP* groove = patch->getPartObject(0);
    float before[16];
    ASSERT_TRUE(Zel::N4::readMasterGroove(patch, before));
    renderer.settle();

    PatchThreads threads;
    threads.audio = [&](int b) {
        if (b % 4 == 0)
            send(renderer, 0x90, 48 + b % 24, 100);
        if (b % 4 == 3)
            send(renderer, 0x80, 48 + (b - 3) % 24, 0);
    };
    threads.host = [&](int s) {
        patch->setPartParameterAt(0, 1, static_cast<float>(s % 11) / 10.0f); // Groove Depth
    };
    threads.editor = [&](int s) {
        const std::int32_t preset = s % 5;
        groove->setData(12, &preset, 4);
        const std::int32_t edit[5] = {0, s % 16, 0, 0, 0};
        groove->setData(14, edit, sizeof edit);
        std::int32_t size = 0;
        groove->getData(10, &size);
        patch->getData(N4Patch::kDataMasterGroove, &size);
    };
    threads.run(renderer);

    // Depth 1 (taken at the next block) leaves the pattern as it is: what the players
    // read is the preset's row.
    patch->setPartParameterAt(0, 1, 1.0f);
    const std::int32_t preset = 3; // "Laid Back": its first step is 0.4 x 0.25
    groove->setData(12, &preset, 4);
    renderOneBlock(renderer);
    float after[16];
    ASSERT_TRUE(Zel::N4::readMasterGroove(patch, after));
    EXPECT_FLOAT_EQ(after[0], 0.1f);
}

// A part's reports of values it changed itself come in on the thread that changed them:
// the tube synth reports the modulation wheel from the audio thread, while the editing
// side adds and removes parts (a report never walks the list the editing side changes).
TEST(PatchThreads, ReportsFromTheAudioThreadWhileThePartListIsEdited)
{
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"TorvixTubeSynth\"/></N4Patch>", error)) << error;
    N4Patch* patch = renderer.patch();
    renderer.settle();
    const std::int32_t wheelRow = 50; // the synth's "ModWheelPos" row
    ASSERT_STREQ(patch->getPartObject(0)->asDSPInterface()->getParameterInfo(wheelRow)->key, "ModWheelPos");

    PatchThreads threads;
    threads.audio = [&](int b) {
        if (b % 8 == 0)
            send(renderer, 0x90, 60, 100);
        send(renderer, 0xB0, 1, b); // the wheel: the synth reports it to the patch
    };
    threads.host = [](int) {}; // the host's path walks the edit list: it takes turns with the editing side
    const std::string effect = "<N4Part Type=\"StereoWidth\"/>";
    threads.editor = [&](int s) {
        if (s % 2 == 0)
            patch->insertPart(patch->getPartCount(), effect.c_str(), static_cast<int>(effect.size()), true);
        else if (patch->getPartCount() > 1)
            patch->removePart(patch->getPartCount() - 1);
        patch->getPartParameter(0, static_cast<std::uint32_t>(wheelRow));
    };
    threads.run(renderer);

    // The wheel's last position reached the synth's row.
    send(renderer, 0xB0, 1, 127);
    renderOneBlock(renderer);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, static_cast<std::uint32_t>(wheelRow)), 1.0f);
}

// The step sequencer's editor writes whole patterns and edits steps on its own thread
// while the audio thread plays them: the patterns reach the audio thread as copies that
// its next block takes.
TEST(PatchThreads, StepPatternsWrittenWhileTheSequencerPlays)
{
    n4render::PatchRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.loadPatchXml("<N4Patch><N4Part Type=\"MonoStepSequencer\" Children=\"1\"/>"
                                      "<N4Part Type=\"TorvixTubeSynth\"/></N4Patch>",
                                      error))
        << error;
    N4Patch* patch = renderer.patch();
    ASSERT_STREQ(patch->getPartType(0), "MonoStepSequencer");
    zqDSP* seq = patch->getPartObject(0);
    renderer.settle();
    constexpr std::int32_t kFirstPattern = 26, kPatternBytes = 12480, kLaneTypeRow = 17, kEdit = 60;

    PatchThreads threads;
    threads.audio = [&](int b) {
        if (b % 16 == 0)
            send(renderer, 0x90, 36 + (b / 16) % 2, 100); // pattern keys
        if (b % 16 == 15)
            send(renderer, 0x80, 36 + (b / 16) % 2, 0);
    };
    threads.host = [&](int s) {
        patch->setPartParameterAt(0, static_cast<std::uint32_t>(kLaneTypeRow + s % 8), (s / 8) % 2 ? 1.0f : 0.0f);
    };
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kPatternBytes));
    threads.editor = [&](int s) {
        const std::int32_t code = kFirstPattern + s % 2;
        std::int32_t size = 0;
        const void* answer = seq->getData(code, &size);
        if (answer && size == kPatternBytes) {
            std::memcpy(block.data(), answer, block.size());
            // Lane 0 on, one step in sixteen on, with a transpose that moves.
            std::int32_t words[6] = {1, 0, 2, 0, 0, 16};
            std::memcpy(block.data(), words, sizeof words);
            const std::int32_t step[2] = {(s % 16) == 0 ? 0 : 1, s % 12};
            std::memcpy(block.data() + 24 + 24 * (s % 16), step, sizeof step);
            seq->setData(code, block.data(), kPatternBytes);
        }
        const std::int32_t press[3] = {3, 40 + (s % 8) * 20, 30}; // a press on the grid
        seq->setData(kEdit, press, sizeof press);
        const std::int32_t release[3] = {0, 0, 0};
        seq->setData(kEdit, release, sizeof release);
    };
    threads.run(renderer);

    // What the editor wrote last is what it reads back.
    std::int32_t size = 0;
    const void* answer = seq->getData(kFirstPattern, &size);
    ASSERT_EQ(size, kPatternBytes);
    std::int32_t active = 0;
    std::memcpy(&active, answer, 4);
    EXPECT_EQ(active, 1);
}

std::string typeName(const testing::TestParamInfo<ThreadedType>& info)
{
    return info.param.type.name;
}

INSTANTIATE_TEST_SUITE_P(EveryRegisteredType, ParameterThreads, testing::ValuesIn(threadedTypes()), typeName);

} // namespace
