// The render tool's library: the Standard MIDI File reader (timing, running status,
// tempo maps, damaged files) and rendering the product patch with timed notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/N4Patch.h"
#include "tools/n4render/MidiFileNotes.h"
#include "tools/WavFile.h"
#include "tools/n4render/N4Render.h"

using n4render::TimedMidi;

namespace {

using Bytes = std::vector<std::uint8_t>;

void be32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes header(int format, int tracks, int division)
{
    Bytes b = {'M', 'T', 'h', 'd'};
    be32(b, 6);
    b.insert(b.end(), {0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks),
                       static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
    return b;
}

void track(Bytes& file, const Bytes& events)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    be32(file, static_cast<std::uint32_t>(events.size()));
    file.insert(file.end(), events.begin(), events.end());
}

// Format 0, 96 ticks per quarter: a note at 0, running-status note-off (velocity 0) at
// 96 ticks, a tempo change to 60 bpm at 96, and a note from 192 to 288.
Bytes formatZero()
{
    Bytes f = header(0, 1, 96);
    track(f, {0x00, 0x90, 60, 100,                   // note on
              0x60, 60, 0,                            // 96 ticks later, running status: off
              0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // tempo 1,000,000 us per quarter
              0x00, 0xF0, 0x02, 0x01, 0xF7,           // system exclusive, skipped
              0x81, 0x40, 0x91, 64, 90,               // 192 ticks later (VLQ 0x81 0x40)
              0x60, 0x81, 64, 64,                     // 96 ticks later
              0x00, 0xFF, 0x2F, 0x00});
    return f;
}

TEST(MidiFileNotes, TimesFollowTheTempoMap)
{
    std::vector<TimedMidi> e;
    std::string error;
    ASSERT_TRUE(n4render::readMidiFileNotes(formatZero(), e, error)) << error;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_DOUBLE_EQ(e[0].seconds, 0.0);
    EXPECT_EQ(e[0].bytes[0], 0x90);
    EXPECT_NEAR(e[1].seconds, 0.5, 1e-9); // 96 ticks at 120 bpm
    EXPECT_EQ(e[1].bytes[0], 0x80);       // velocity 0 means off
    EXPECT_NEAR(e[2].seconds, 2.5, 1e-9); // then 192 ticks at 60 bpm
    EXPECT_EQ(e[2].bytes[0], 0x91);
    EXPECT_NEAR(e[3].seconds, 3.5, 1e-9);
    EXPECT_EQ(e[3].bytes[1], 64);
}

TEST(MidiFileNotes, FormatOneMergesTracks)
{
    Bytes f = header(1, 2, 480);
    track(f, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}); // 120 bpm
    track(f, {0x83, 0x60, 0x90, 48, 80, 0x83, 0x60, 0x80, 48, 0}); // 480 ticks each
    f.insert(f.end(), {'X', 'Y', 'Z', 'W', 0, 0, 0, 0}); // unknown chunk after: ignored
    std::vector<TimedMidi> e;
    std::string error;
    ASSERT_TRUE(n4render::readMidiFileNotes(f, e, error)) << error;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(e[0].seconds, 0.5, 1e-9);
    EXPECT_NEAR(e[1].seconds, 1.0, 1e-9);

    Bytes smpte = header(0, 1, 0xE728); // 25 frames of 40 ticks: 1 ms a tick
    track(smpte, {0x64, 0x90, 50, 50});
    ASSERT_TRUE(n4render::readMidiFileNotes(smpte, e, error)) << error;
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NEAR(e[0].seconds, 0.1, 1e-9);
}

TEST(MidiFileNotes, DamagedFilesAreRefusedWithAReason)
{
    const Bytes good = formatZero();
    std::vector<Bytes> bad;
    bad.push_back({});
    bad.push_back({'M', 'T', 'h', 'd'});
    bad.push_back(Bytes(good.begin(), good.begin() + 30)); // track cut short
    Bytes f2 = header(2, 1, 96);
    track(f2, {0x00, 0x90, 1, 1});
    bad.push_back(f2);
    Bytes noStatus = header(0, 1, 96);
    track(noStatus, {0x00, 60, 100});
    bad.push_back(noStatus);
    Bytes longVlq = header(0, 1, 96);
    track(longVlq, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 1, 1});
    bad.push_back(longVlq);
    Bytes pastEnd = header(0, 1, 96);
    pastEnd.insert(pastEnd.end(), {'M', 'T', 'r', 'k', 0, 0, 1, 0, 0x00});
    bad.push_back(pastEnd);
    Bytes metaPastEnd = header(0, 1, 96);
    track(metaPastEnd, {0x00, 0xFF, 0x01, 0x7F, 'a'});
    bad.push_back(metaPastEnd);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        std::vector<TimedMidi> e;
        std::string error;
        EXPECT_FALSE(n4render::readMidiFileNotes(bad[i], e, error)) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
    n4render::MidiFileLimits tight;
    tight.maxEvents = 2;
    std::vector<TimedMidi> e;
    std::string error;
    EXPECT_FALSE(n4render::readMidiFileNotes(good, e, error, tight));

    // random damage never reads past the bytes (checked by the sanitizers) or crashes
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes f = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k)
            f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 3 == 0)
            f.resize(rng() % f.size());
        n4render::readMidiFileNotes(f, e, error);
    }
}

// The product's chain with the synth polyphonic, so that every note starts a voice of
// its own at once (a mono retrigger waits for the voice's next control tick).
const char kPolyPatch[] = "<N4Patch><N4Part Type=\"Arpeggiator\" Children=\"1\"/>"
                          "<N4Part Type=\"TorvixTubeSynth\"><Polyphony>8</Polyphony></N4Part>"
                          "<N4Part Type=\"SafetyLimiter\"/></N4Patch>";

// First sample that is not silent, with one note at `at` seconds.
std::size_t onsetOf(double at, n4render::RenderResult& out)
{
    n4render::RenderSettings s;
    s.blockSize = 500; // events fall inside blocks
    n4render::PatchRenderer r(s);
    std::string error;
    EXPECT_TRUE(r.loadPatchXml(kPolyPatch, error)) << error;
    EXPECT_EQ(r.patch()->getPartCount(), 3);
    std::vector<TimedMidi> events = n4render::chordEvents({69}, 100, -1.0);
    events[0].seconds = at;
    EXPECT_TRUE(r.render(1.0, events, nullptr, out));
    std::size_t first = 0;
    while (first < out.frames() && out.samples[first * 2] == 0.0f)
        ++first;
    return first;
}

TEST(PatchRenderer, TimedNotesStartAtTheirSample)
{
    n4render::RenderResult out;
    const std::size_t latency = onsetOf(0.0, out);
    ASSERT_LT(latency, 1000u);
    EXPECT_EQ(onsetOf(0.2505, out), 12024u + latency); // sample 12024, inside a block
    ASSERT_EQ(out.frames(), 48000u);
    EXPECT_GT(out.peak, 0.05f);
    EXPECT_LE(out.peak, 1.0f);
    EXPECT_EQ(out.nonFiniteSamples, 0);

    n4render::PatchRenderer r;
    std::string error;
    EXPECT_TRUE(r.loadPatchXml(n4render::productPatchXml(), error)) << error;
    EXPECT_EQ(r.patch()->getPartCount(), 3);
    EXPECT_FALSE(r.loadPatchXml("garbage", error));
    EXPECT_FALSE(error.empty());
    n4render::PatchRenderer empty;
    EXPECT_FALSE(empty.render(1.0, {}, nullptr, out)); // nothing loaded
}

TEST(PatchRenderer, LengthFromAFileIsCappedAndTheCapIsReported)
{
    // A note, then a delta time of an hour (120 bpm, 96 ticks per quarter: 691200 ticks)
    // before its note-off.
    Bytes f = header(0, 1, 96);
    track(f, {0x00, 0x90, 60, 100, 0xAA, 0x98, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<TimedMidi> events;
    std::string error;
    ASSERT_TRUE(n4render::readMidiFileNotes(f, events, error)) << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(events[1].seconds, 3600.0);

    const std::string dir = ::testing::TempDir();
    const std::string midi = dir + "n4render_hour.mid";
    const std::string wavPath = dir + "n4render_hour.wav";
    {
        std::ofstream out(midi, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    n4render::CommandOptions o;
    ASSERT_TRUE(n4render::parseCommandLine({"--midi", midi, "--rate", "1000", "--block", "1000", "--out", wavPath}, o,
                                           error));
    std::ostringstream report, problems;
    ASSERT_EQ(n4render::runCommand(o, report, problems), n4render::kCommandOk) << problems.str();
    EXPECT_NE(problems.str().find("would render 3601 s; cut at the 600 s cap"), std::string::npos) << problems.str();
    torvix::host::WavData wav;
    ASSERT_TRUE(torvix::host::readWavFile(wavPath, wav, error)) << error;
    EXPECT_EQ(wav.frames(), static_cast<std::size_t>(n4render::kMaxSecondsFromFile * 1000.0));
    EXPECT_NE(n4render::commandUsage().find("at most 600 s"), std::string::npos);

    // An explicit length still reaches beyond the cap, without a note.
    n4render::CommandOptions longer;
    ASSERT_TRUE(n4render::parseCommandLine({"--midi", midi, "--seconds", "601", "--rate", "1000", "--block", "1000",
                                            "--out", wavPath},
                                           longer, error));
    std::ostringstream report2, problems2;
    ASSERT_EQ(n4render::runCommand(longer, report2, problems2), n4render::kCommandOk);
    EXPECT_EQ(problems2.str().find("cap"), std::string::npos);
    ASSERT_TRUE(torvix::host::readWavFile(wavPath, wav, error)) << error;
    EXPECT_EQ(wav.frames(), 601000u);
    std::remove(midi.c_str());
    std::remove(wavPath.c_str());
}

TEST(PatchRenderer, CommandLine)
{
    n4render::CommandOptions o;
    std::string error;
    EXPECT_TRUE(n4render::parseCommandLine({"--notes", "60,64,67", "--seconds", "2", "--out", "x.wav"}, o, error));
    EXPECT_EQ(o.notes, (std::vector<int>{60, 64, 67}));
    const std::vector<std::vector<std::string>> bad = {
        {"--notes", "60,128", "--out", "x.wav"}, {"--seconds", "-1", "--out", "x.wav"},
        {"--notes", "60"},                        {"--bogus", "--out", "x.wav"},
        {"--product", "--patch", "p.xml", "--out", "x.wav"}, {"--rate", "10", "--out", "x.wav"},
        {"--out"},
    };
    for (const auto& args : bad) {
        n4render::CommandOptions opt;
        EXPECT_FALSE(n4render::parseCommandLine(args, opt, error)) << args[0];
    }
}

} // namespace
