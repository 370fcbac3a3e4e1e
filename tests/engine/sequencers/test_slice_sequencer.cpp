// The slice sequencer through the engine: variations played as slice triggers with
// quantize and swing, variation blobs, slices loaded from a generated AIFF loop, editor
// commands, the randomizer and undo, and Standard MIDI File export and import read back
// with our own reader.
#include "seq_rig.h"
#include "engine/content/MidiFileReader.h"
#include "engine/content/MidiFileWriter.h"
#include "engine/sequencers/SliceSequencer.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace seqrig;
using Zel::N4::MidiFileEvent;
using Zel::N4::MidiFileReader;
using Zel::N4::SliceSequencer;
using S = SliceSequencer;

namespace {

// Each test builds a rig whose part 0 is the sequencer and whose next part records what the
// sequencer sends. A test loads a pattern through the binary setBlob path, presses keys or sends
// command blobs, runs a number of samples, and then reads the recorder or the sequencer's own
// state. Many requests take effect only in the next processed block, so the order of setBlob, run
// and check matters. The helpers below build patterns, audio loops and temporary files, and parse
// exported MIDI. Sample positions assume 24000 samples to a beat, and slice n sounds as note 48 +
// n.
struct SliceRig : SeqRig {
    SliceRig() : SeqRig("SliceSequencer") {}
    explicit SliceRig(const std::string& xml) : SeqRig(xml, true) {}
    // Dereferences part 0 without a check, so a rig built from its own XML must really hold this
    // sequencer there. The patch test asserts that the cast is not null before it calls this.
    S& seq() { return *as<S>(0); }
    struct Hit {
        long long sample;
        int note, velocity;
        float pitch, pan, reverse;
    };
    // Filters the recorder's entries down to slice triggers, event type 0x60, and leaves out
    // notes, controllers and notes-off. Pan and reverse are filled with 0 and not read from the
    // event. Entries stay in recorded order, so index i is the i-th trigger since the recorder was
    // last cleared.
    std::vector<Hit> hits()
    {
        std::vector<Hit> v;
        for (const auto& e : out().entries)
            if (e.event.type == 0x60)
                v.push_back({e.sample, e.event.data1, e.event.data2, e.event.pitchOffset, 0.0f, 0.0f});
        return v;
    }
    bool setVariation(int v, const S::SlicePattern& p)
    {
        // The buffer starts at the size of the largest pattern and is cut to the length
        // writeVariation returns. The cut matters: the loader reads the loop start only from a
        // blob of exact length, so spare bytes at the end would lose it.
        std::vector<std::uint8_t> b(S::kPatternBytes);
        b.resize(static_cast<std::size_t>(S::writeVariation(p, b.data())));
        return setBlob(0, S::kVariation1 + v, b.data(), static_cast<std::int32_t>(b.size()));
    }
    void step(int param, int s) { setStep(0, param, s); }
    bool edit(std::int32_t command, std::int32_t a1, float a2 = 0.0f, float a3 = 0.0f, std::int32_t a4 = 0)
    {
        // The command travels as five 4-byte fields packed in memory order: command, integer, two
        // floats, integer. The sequencer refuses a 16-byte payload, so the last field has to be
        // sent even when it is 0.
        std::uint8_t b[20];
        std::memcpy(b, &command, 4);
        std::memcpy(b + 4, &a1, 4);
        std::memcpy(b + 8, &a2, 4);
        std::memcpy(b + 12, &a3, 4);
        std::memcpy(b + 16, &a4, 4);
        return setBlob(0, S::kEditCode, b, 20);
    }
};

S::SliceEvent event(float time, int slice, float level = 1.0f, int flags = 0)
{
    S::SliceEvent e;
    e.time = time;
    e.slice = slice;
    e.level = level;
    e.flags = flags;
    return e;
}

// Copies the events in the order given, without sorting them or checking the count against the
// store, so callers list them by time and keep the list short. The loop start keeps the pattern's
// default unless a test sets it afterwards.
S::SlicePattern pattern(std::initializer_list<S::SliceEvent> events, float loopEnd = 4.0f)
{
    S::SlicePattern p;
    for (const auto& e : events)
        p.events[p.count++] = e;
    p.loopEnd = loopEnd;
    return p;
}

std::string tempPath(const std::string& name) { return ::testing::TempDir() + "slice_seq_" + name; }

// A 16-bit mono AIFF of `frames` frames at 48 kHz that says it holds `beats` beats, with
// a transient list (slice starts in frames).
std::vector<std::uint8_t> aiffLoop(int frames, int beats, const std::vector<std::uint32_t>& slices)
{
    std::vector<std::uint8_t> b;
    auto u8 = [&](unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); };
    // AIFF is big-endian, so the high half goes out first; u32 builds on u16 and u16 on u8.
    auto u16 = [&](unsigned v) { u8(v >> 8); u8(v & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto zeros = [&](int n) { b.insert(b.end(), static_cast<std::size_t>(n), 0); };
    tag("FORM");
    // The size of the whole form is not known yet. Zero holds the place until the four bytes at
    // offset 4 are patched at the end.
    u32(0);
    tag("AIFF");
    tag("COMM");
    // The 18 bytes are channels (2), frame count (4), bits per sample (2) and the 10-byte sample
    // rate.
    u32(18);
    u16(1);
    u32(static_cast<std::uint32_t>(frames));
    u16(16);
    u16(0x400E); // 48000 as an 80-bit extended number: 48000 x 2^-15 with exponent 15
    // The 80-bit format stores its leading 1 explicitly. 48000 has its top bit at bit 15, so a
    // shift by 48 moves it to bit 63, where a normalised mantissa needs it.
    const unsigned long long mantissa = 48000ULL << 48;
    for (int i = 7; i >= 0; --i)
        u8(static_cast<unsigned>((mantissa >> (8 * i)) & 0xFF));
    tag("basc");
    u32(16);
    u32(1);
    // The beat count sets the tempo of the loop: 4800 frames said to hold 8 beats make 600 frames
    // a beat, the divisor the loading test uses.
    u32(static_cast<std::uint32_t>(beats));
    u16(0);
    u16(0);
    u16(4);
    u16(4);
    tag("trns");
    // Comes to 64 + 24 bytes a slice. With three slices that is 136.
    const std::uint32_t trnsSize = 80 + 24 * static_cast<std::uint32_t>(slices.size()) - 20 + 4;
    u32(trnsSize);
    zeros(74);
    u16(static_cast<unsigned>(slices.size()));
    zeros(4);
    for (std::uint32_t pos : slices) {
        u32(pos);
        zeros(20);
    }
    // Up to here 80 + 24 bytes a slice have been written, 16 more than trnsSize. The unsigned
    // difference wraps, so the sum lands 16 below the present size and the resize shortens the
    // vector, dropping 16 of the last slice's 20 zeros. With three slices 152 bytes become 136,
    // which matches the declared size. At least one slice is needed, or the cut would reach into
    // the chunk's header.
    b.resize(b.size() + (trnsSize - (74 + 2 + 4 + 24 * slices.size())), 0);
    tag("SSND");
    // Two 4-byte words, offset and block size, come before the samples, hence the 8; each mono
    // 16-bit frame adds 2.
    u32(8 + 2 * static_cast<std::uint32_t>(frames));
    u32(0);
    u32(0);
    for (int i = 0; i < frames; ++i) // a click at every 300th frame
        u16(i % 300 < 8 ? 0x4000 : 0);
    // The form size leaves out the 8 bytes of the FORM tag and of the size field itself.
    const std::uint32_t formSize = static_cast<std::uint32_t>(b.size() - 8);
    b[4] = static_cast<std::uint8_t>(formSize >> 24);
    b[5] = static_cast<std::uint8_t>(formSize >> 16);
    b[6] = static_cast<std::uint8_t>(formSize >> 8);
    b[7] = static_cast<std::uint8_t>(formSize);
    return b;
}

std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = tempPath(name);
    // The stream is a temporary that dies at the end of this statement, so the file is flushed and
    // closed before the path is returned and a sequencer can open it. A failed write is not
    // reported here.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Parsed {
    std::vector<std::uint8_t> image;
    std::vector<MidiFileEvent> events; // merged
};

Parsed parse(const std::vector<std::uint8_t>& file)
{
    Parsed p;
    p.image = file;
    // The reader is given the copy inside the result, not the caller's vector, so the bytes it
    // works on stay with the events that are returned.
    MidiFileReader r(p.image.data(), static_cast<std::int32_t>(p.image.size()));
    // Merging puts the tracks into track 0, the one track read below. The filter then keeps status
    // 0x80 to 0xEF, so tempo, names and other meta events do not disturb the event counts in the
    // tests.
    r.mergeTracks();
    for (int i = 0; i < r.eventCount(0); ++i)
        if ((r.events(0)[i].status & 0xF0) >= 0x80 && (r.events(0)[i].status & 0xF0) < 0xF0)
            p.events.push_back(r.events(0)[i]);
    return p;
}

} // namespace

// At 24000 samples a beat, an event at 0.3 falls on sample 7200. The 1/16 grid pulls it to 0.25,
// sample 6000, and half depth stops midway at 6600. On the 1/32 grid 0.2 is nearest to 0.25, so it
// moves later. Swing delays the off-beat sixteenth at 0.25 to a third of a beat, sample 8000,
// leaves 0.5 in place at 12000, and stretches 0.125 to 4000.
TEST(SliceSequencerPlayback, QuantizeAndSwingMoveTheTriggers)
{
    struct Case {
        float time;
        int hqStep, grooveStep;
        float hqDepth;
        long long sample;
    } cases[] = {
        {0.3f, 2, 0, 0.0f, 7200}, {0.3f, 2, 0, 1.0f, 6000}, {0.3f, 2, 0, 0.5f, 6600}, // HQ 1/16
        {0.25f, 2, 2, 0.0f, 8000}, {0.5f, 2, 2, 0.0f, 12000}, {0.125f, 2, 2, 0.0f, 4000}, // "1/16 Sw"
        {0.2f, 0, 0, 1.0f, 6000}, // HQ 1/32
    };
    for (const Case& c : cases) {
        SliceRig rig;
        rig.step(S::kSync, 3); // Off: the loop starts at its start
        rig.step(S::kHQGrid, c.hqStep);
        rig.step(S::kGrooveMode, c.grooveStep);
        rig.part(0)->setParameter(S::kHQDepth, c.hqDepth);
        ASSERT_TRUE(rig.setVariation(0, pattern({event(c.time, 3)})));
        // Keys from 36 up choose the variation: 36 plays index 0, and 40 in the next test plays
        // index 4.
        rig.press(0, 36);
        // One beat is enough, since the latest expected trigger is at sample 12000, and too short
        // for the four-beat loop to come round again.
        rig.run(kBeat);
        const auto h = rig.hits();
        ASSERT_FALSE(h.empty()) << c.time;
        EXPECT_EQ(h[0].sample, c.sample) << c.time << " hq " << c.hqDepth << " groove " << c.grooveStep;
        EXPECT_EQ(h[0].note, 51);
        EXPECT_EQ(h[0].velocity, 127);
    }
}

TEST(SliceSequencerPlayback, TriggerFieldsLoopsAndKeys)
{
    SliceRig rig;
    rig.step(S::kSync, 3);
    S::SliceEvent a = event(0.0f, 2, 0.5f);
    a.pitch = 0.5f; // 12 semitones
    a.pan = -1.0f;
    a.filter = 0.25f;
    a.decay = 0.75f;
    ASSERT_TRUE(rig.setVariation(4, pattern({a, event(2.0f, 5)})));
    rig.press(0, 40); // variation 5
    // Two passes of the four-beat loop. Events at beats 0 and 2 sound at beats 0, 2, 4 and 6; the
    // start of a third pass lies just outside the run, so exactly four hits are expected.
    rig.run(2 * 4 * kBeat);
    const auto h = rig.hits();
    ASSERT_EQ(h.size(), 4u);
    const long long times[4] = {0, 2 * kBeat, 4 * kBeat, 6 * kBeat};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h[i].sample, times[i]) << i;
    EXPECT_EQ(h[0].note, 50);
    // Velocity is level times 127 with the fraction cut off: 0.5 gives 63.5, which becomes 63.
    EXPECT_EQ(h[0].velocity, 63);
    EXPECT_FLOAT_EQ(h[0].pitch, 12.0f);
    EXPECT_EQ(rig.seq().playingVariation(), 4);
    EXPECT_EQ(rig.seq().editVariation(), 4); // KeyFollow
    for (const auto& e : rig.out().entries)
        if (e.event.type == 0x60) {
            EXPECT_EQ(e.event.voiceFlag, 1); // choke
            for (int k = 3; k < 11; ++k)     // explicit slice 0, the spare words zeroed
                EXPECT_EQ(e.event.reserved2[k], 0);
            EXPECT_EQ(e.event.alternation, 0);
        }
    // Releasing the key stops at the next block with All Notes Off.
    const int before = rig.allNotesOffs();
    rig.release(0, 40);
    EXPECT_TRUE(rig.seq().isPlaying());
    rig.run(kBlock);
    EXPECT_FALSE(rig.seq().isPlaying());
    EXPECT_EQ(rig.allNotesOffs(), before + 1);
}

// In the transposing range a key no longer chooses a variation: key 62 plays the edit variation,
// index 0, raised by 2 semitones. In the slice range the key goes straight out as a note without
// starting the loop.
TEST(SliceSequencerPlayback, NoteRangeTransposesOrPlaysSlices)
{
    {
        SliceRig rig;
        rig.step(S::kSync, 3);
        rig.step(S::kNoteRange, 1); // Transp.Loop
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 1)})));
        rig.press(0, 62);
        rig.run(kBlock);
        const auto h = rig.hits();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_FLOAT_EQ(h[0].pitch, 2.0f);
    }
    {
        SliceRig rig;
        rig.step(S::kNoteRange, 2); // Play Slices
        rig.press(0, 62);
        // Checked before any block has run: a slice key is sent from within the key press itself,
        // unlike a loop, whose triggers come out while blocks are processed.
        ASSERT_EQ(rig.out().entries.size(), 1u);
        EXPECT_EQ(rig.out().entries[0].event.data1, 62); // slice 14 of the instrument
        EXPECT_FALSE(rig.seq().isPlaying());
        rig.press(0, 20); // below the base key: swallowed
        EXPECT_EQ(rig.out().entries.size(), 1u);
    }
}

// Play, stop and record requests are accepted at once but acted on when the next block starts.
// Each one is therefore checked twice, before the run for the unchanged state and after it for the
// new one.
TEST(SliceSequencerPlayback, EditorControlsWaitForTheNextBlock)
{
    struct Case {
        std::int32_t code;
        std::vector<std::uint8_t> data;
    } stops[] = {{'stop', {}}, {S::kStopCode, {}}, {'N4zz', {}}, {'prer', {1}}};
    for (const Case& c : stops) {
        SliceRig rig;
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 1)})));
        EXPECT_TRUE(rig.setBlob(0, 'play', nullptr, 0));
        EXPECT_FALSE(rig.seq().isPlaying());
        rig.run(kBlock);
        ASSERT_TRUE(rig.seq().isPlaying());
        EXPECT_TRUE(rig.setBlob(0, c.code, c.data.empty() ? nullptr : c.data.data(),
                                static_cast<std::int32_t>(c.data.size())));
        EXPECT_TRUE(rig.seq().isPlaying()) << c.code;
        rig.run(kBlock);
        EXPECT_FALSE(rig.seq().isPlaying()) << c.code;
    }
    // 'reco' switches recording at the next block; keys then record events on the grid.
    SliceRig rig;
    rig.step(S::kSync, 3);
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0)})));
    rig.press(0, 36);
    rig.run(kBlock);
    const std::uint8_t on = 1, off = 0;
    // The loop must already be playing: recording needs a running position to give the keys their
    // times. The switch itself waits for the block, as the check before the run shows.
    EXPECT_TRUE(rig.setBlob(0, 'reco', &on, 1));
    EXPECT_FALSE(rig.seq().isRecording());
    rig.run(kBlock);
    EXPECT_TRUE(rig.seq().isRecording());
    rig.press(0, 50); // slice 2 near 0
    rig.press(0, 40); // a key below the slices makes no event while recording
    // Two blocks have passed since the start, so this run stops one block short of beat 1. Key 51
    // pressed there rounds up to 1.0 on the grid, while key 50, pressed two blocks in, rounded
    // down to 0.0.
    rig.run(kBeat - 3 * kBlock);
    rig.press(0, 51); // slice 3 near one beat, after the pass's only event already played
    EXPECT_TRUE(rig.setBlob(0, 'reco', &off, 1));
    rig.run(kBlock);
    const auto& v = rig.seq().variation(0);
    // The event the pattern started with plus the two slice keys; key 40 adds nothing. At equal
    // times the recorded event follows the older one, so slice 2 is at index 1.
    ASSERT_EQ(v.count, 3);
    EXPECT_FLOAT_EQ(v.events[1].time, 0.0f);
    EXPECT_EQ(v.events[1].slice, 2);
    EXPECT_FLOAT_EQ(v.events[2].time, 1.0f);
    EXPECT_EQ(v.events[2].slice, 3);
    EXPECT_FALSE(rig.seq().isRecording());
    EXPECT_FALSE(rig.seq().isPlaying()); // recording ended without Latch
    EXPECT_TRUE(rig.seq().patternModel().canUndo());
}

// Two events of 48 bytes and 12 bytes around them make 108. The loop start counts only when the
// blob has exactly the length its event count calls for; a single extra byte makes it fall back to
// 0.
TEST(SliceSequencerData, VariationBlobsTakeTheirLoopStartFromAnExactTail)
{
    SliceRig rig;
    S::SlicePattern p = pattern({event(0.0f, 0), event(2.5f, 1)}, 8.0f);
    p.loopStart = 2.0f;
    std::vector<std::uint8_t> b(S::kPatternBytes);
    b.resize(static_cast<std::size_t>(S::writeVariation(p, b.data())));
    ASSERT_EQ(b.size(), 2u * 48u + 12u);
    struct Case {
        int extra;
        float loopStart;
    } cases[] = {{0, 2.0f}, {1, 0.0f}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> blob = b;
        blob.resize(blob.size() + static_cast<std::size_t>(c.extra), 0);
        ASSERT_TRUE(rig.setBlob(0, S::kVariation1 + 3, blob.data(), static_cast<std::int32_t>(blob.size())));
        EXPECT_FLOAT_EQ(rig.seq().variation(3).loopStart, c.loopStart) << c.extra;
        // Setting a variation also replaces the loaded copy, the one that revert returns to.
        EXPECT_FLOAT_EQ(rig.seq().loaded(3).loopStart, c.loopStart);
        EXPECT_EQ(rig.seq().variation(3).count, 2);
        // With the loop start at 2.0 the first event inside the loop is index 1, at 2.5. With 0 it
        // is index 0.
        EXPECT_EQ(rig.seq().firstInLoop(3), c.loopStart > 0.0f ? 1 : 0);
    }
    EXPECT_EQ(rig.blob(0, S::kVariation1 + 3).size(), 108u);
    // A count beyond the store is held to it; a blob too short for its header fails.
    std::vector<std::uint8_t> huge(S::kPatternBytes + 100, 0);
    const std::int32_t many = 100000;
    std::memcpy(huge.data(), &many, 4);
    EXPECT_TRUE(rig.setBlob(0, S::kVariation1, huge.data(), static_cast<std::int32_t>(huge.size())));
    EXPECT_EQ(rig.seq().variation(0).count, 208);
    EXPECT_FALSE(rig.setBlob(0, S::kVariation1, huge.data(), 8));
    // Names: 127 bytes keep 126 characters, 128 bytes are ignored.
    const std::string longName(127, 'x');
    // The last byte passed is dropped as if it were a terminator, so 127 bytes give 126
    // characters. The oversized name further down still returns true, and only reading the name
    // back shows that it was not taken.
    EXPECT_TRUE(rig.setBlob(0, S::kVariationName1 + 2, longName.data(), 127));
    EXPECT_EQ(rig.text(0, S::kVariationName1 + 2), std::string(126, 'x'));
    const std::string tooLong(128, 'y');
    EXPECT_TRUE(rig.setBlob(0, S::kVariationName1 + 2, tooLong.data(), 128));
    EXPECT_EQ(rig.text(0, S::kVariationName1 + 2), std::string(126, 'x'));
    EXPECT_EQ(rig.text(0, S::kVariationName1 + 5), "Variation 6");
    EXPECT_FALSE(rig.setBlob(0, 'zzzz', nullptr, 0));
    std::int32_t n = 0;
    // The slice file code can be written but gives nothing back when read.
    EXPECT_EQ(rig.part(0)->getData(S::kSliceFile, &n), nullptr);
    // The view data of an empty variation: count 0 and the loop bounds.
    rig.step(S::kViewVari, 5);
    const auto view = rig.blob(0, S::kViewData);
    ASSERT_EQ(view.size(), 4180u);
    std::int32_t count;
    float end;
    std::memcpy(&count, view.data() + 4, 4);
    std::memcpy(&end, view.data() + 12, 4);
    EXPECT_EQ(count, 0);
    EXPECT_FLOAT_EQ(end, 4.0f);
}

// Slice starts become event times by dividing by 600 frames a beat. The expected loop ends agree
// with rounding the last start to the nearest four-beat bar: 6.6 goes to 8, 4.4 goes to 4. Events
// at or past the end are dropped, so starts at 4.0 and 4.4 do not count in a loop of 4.
TEST(SliceSequencerData, SlicesLoadFromAnAudioFileWithItsBeatAnalysis)
{
    struct Case {
        std::vector<std::uint32_t> slices; // frames; 600 frames a beat
        float loopEnd;
        int events;
    } cases[] = {
        {{0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400}, 4.0f, 8}, // the slice at 4.0 lies at the loop end
        {{0, 600, 1200, 3960}, 8.0f, 4},                              // last start 6.6
        {{0, 600, 1200, 2640}, 4.0f, 3},                              // last start 4.4
    };
    int n = 0;
    for (const Case& c : cases) {
        SliceRig rig;
        // The counter gives each case its own file name, so no case reads a file left by another.
        const std::string path = writeFile("loop" + std::to_string(n++) + ".aif", aiffLoop(4800, 8, c.slices));
        // The length includes the terminating zero of the path.
        EXPECT_TRUE(rig.setBlob(0, S::kSliceFile, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
        const auto& v = rig.seq().variation(0);
        EXPECT_FLOAT_EQ(v.loopEnd, c.loopEnd);
        ASSERT_EQ(v.count, c.events);
        for (int i = 0; i < v.count; ++i) {
            EXPECT_EQ(v.events[i].slice, i);
            EXPECT_FLOAT_EQ(v.events[i].time, c.slices[static_cast<std::size_t>(i)] / 600.0f);
            EXPECT_EQ(rig.seq().sliceTag(i), v.events[i].tag & 0xFF);
            EXPECT_FLOAT_EQ(v.events[i].level, 0.78f);
        }
    }
    // A path that is no regular file, or no file at all, changes nothing.
    SliceRig rig;
    // Both calls answer true although nothing is loaded, so the empty variation below is the
    // actual proof.
    for (const std::string& p : {::testing::TempDir(), tempPath("missing.aif")})
        EXPECT_TRUE(rig.setBlob(0, S::kSliceFile, p.c_str(), static_cast<std::int32_t>(p.size() + 1)));
    EXPECT_EQ(rig.seq().variation(0).count, 0);
}

// The file exists and is a loop the sequencer could read, which makes the empty variation
// meaningful: the path was ignored when it came from patch XML. The same kind of file loads when
// it is sent through setBlob.
TEST(SliceSequencerData, APatchCannotNameAFileToLoad)
{
    const std::string path = writeFile("patch.aif", aiffLoop(4800, 8, {0, 600, 1200}));
    SliceRig rig("<N4Part Type=\"SliceSequencer\"><IMPORT_REXFILE>" + path + "</IMPORT_REXFILE></N4Part>" + rec());
    ASSERT_NE(rig.as<S>(0), nullptr);
    EXPECT_EQ(rig.seq().variation(0).count, 0);
}

TEST(SliceSequencerEdit, CommandsEditTheEditVariationWithUndo)
{
    SliceRig rig;
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 1), event(2.0f, 2)})));
    // Add on the grid (1/16), replacing an event within half a grid step.
    EXPECT_TRUE(rig.edit(4, 0, 1.1f, 5.0f));
    // This is a copy, not a reference, so it has to be read again after each edit below.
    auto v = rig.seq().variation(0);
    ASSERT_EQ(v.count, 3);
    EXPECT_FLOAT_EQ(v.events[1].time, 1.0f);
    EXPECT_EQ(v.events[1].slice, 5);
    // 3.3 is 13.2 steps of a quarter beat and snaps to 13, which is 3.25. No event lies near it,
    // so this one is added and the count grows to 4.
    EXPECT_TRUE(rig.edit(4, 0, 3.3f, 7.0f));
    v = rig.seq().variation(0);
    ASSERT_EQ(v.count, 4);
    EXPECT_FLOAT_EQ(v.events[3].time, 3.25f);
    // Select and move past the end: held at 15.95 before snapping (16.0 on the grid).
    EXPECT_TRUE(rig.edit(0, 0));
    // The events are sorted again after the move, so the moved one goes from index 0 to index 3
    // and the selection follows it. The order is now slice 5 at 1.0, slice 2 at 2.0, slice 7 at
    // 3.25 and slice 0 at 15.95. The indices in the commands below refer to this order.
    EXPECT_TRUE(rig.edit(1, 0, 40.0f, 0.0f, 2)); // flags 2: no snapping
    v = rig.seq().variation(0);
    EXPECT_FLOAT_EQ(v.events[3].time, 15.95f);
    EXPECT_EQ(rig.seq().selectedEvent(), 3);
    EXPECT_TRUE(rig.edit(13, 0));
    // Property changes: level of event 0 set to 0.25, then pitch of all reset.
    EXPECT_TRUE(rig.edit(3, 0, 0.25f, 0.0f));
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[0].level, 0.25f);
    EXPECT_TRUE(rig.edit(13, 0));
    // Mute toggles, delete removes.
    EXPECT_TRUE(rig.edit(10, 1));
    EXPECT_EQ(rig.seq().variation(0).events[1].flags & 1, 1);
    // Removes slice 2 at 2.0, which leaves slice 7 at 3.25 as index 1. The check after the redo
    // looks for exactly that event.
    EXPECT_TRUE(rig.edit(5, 1));
    EXPECT_EQ(rig.seq().variation(0).count, 3);
    // Short payloads are refused; events outside the variation are ignored.
    const std::int32_t shortCmd[4] = {5, 0, 0, 0};
    EXPECT_FALSE(rig.setBlob(0, S::kEditCode, shortCmd, 16));
    // An index out of range still returns true, unlike the short payload above, so the unchanged
    // count shows that nothing was done.
    EXPECT_TRUE(rig.edit(5, 99));
    EXPECT_TRUE(rig.edit(1, -4, 1.0f));
    EXPECT_EQ(rig.seq().variation(0).count, 3);
    // Undo walks back through the edits; revert brings the loaded pattern back.
    auto& model = rig.seq().patternModel();
    // (edits within two seconds of a newly opened step share it: one step back is the
    // pattern before the first edit)
    ASSERT_TRUE(model.canUndo());
    // One undo returns to slice 1 at 1.0, the pattern as it was loaded, because the edits above
    // ran within one step. A pause of more than two seconds between them would split the step and
    // change what this call restores.
    model.undo();
    EXPECT_EQ(rig.seq().variation(0).events[1].slice, 1);
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[1].time, 1.0f);
    EXPECT_FALSE(rig.seq().randomizeBaseTaken());
    EXPECT_TRUE(model.canRedo());
    model.redo();
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[1].time, 3.25f);
    EXPECT_EQ(rig.seq().variation(0).events[1].slice, 7);
    EXPECT_EQ(rig.seq().variation(0).count, 3);
    // Revert uses the loaded copy and not the undo history: index 2 is at 2.0 again, where the
    // edited pattern had 15.95.
    EXPECT_TRUE(rig.setBlob(0, S::kRevert, nullptr, 0));
    EXPECT_EQ(rig.seq().variation(0).count, 3);
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[2].time, 2.0f);
}

// Doubling appends a copy of each event, shifted by the loop length. It is refused as a whole when
// the result would not fit: 105 events would make 210, more than the 208 a pattern holds, and a
// loop of 12 beats would become 24. Events and loop end then stay as they were.
TEST(SliceSequencerEdit, LoopDoublingAndSliceListChanges)
{
    struct Case {
        int events;
        float loopEnd;
        float doubled;
    } cases[] = {{4, 4.0f, 8.0f}, {105, 4.0f, 4.0f}, {3, 12.0f, 12.0f}};
    for (const Case& c : cases) {
        SliceRig rig;
        S::SlicePattern p;
        p.loopEnd = c.loopEnd;
        for (int i = 0; i < c.events; ++i)
            p.events[p.count++] = event(c.loopEnd * i / c.events, i % 8);
        ASSERT_TRUE(rig.setVariation(0, p));
        EXPECT_TRUE(rig.edit(9, 9));
        const auto& v = rig.seq().variation(0);
        EXPECT_FLOAT_EQ(v.loopEnd, c.doubled) << c.events;
        EXPECT_EQ(v.count, c.doubled > c.loopEnd ? 2 * c.events : c.events);
        if (c.doubled > c.loopEnd)
            for (int i = 0; i < c.events; ++i) {
                EXPECT_FLOAT_EQ(v.events[c.events + i].time, v.events[i].time + c.loopEnd);
                EXPECT_EQ(v.events[c.events + i].slice, v.events[i].slice);
            }
    }
    SliceRig rig;
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 1), event(2.0f, 2)})));   // in slice order
    ASSERT_TRUE(rig.setVariation(1, pattern({event(0.0f, 2), event(0.5f, 1), event(1.0f, 1), event(3.0f, 0)})));
    const float add[2] = {1.0f, 0.5f};
    // Inserts a slice numbered 1 at time 0.5, so the old slices 1 and up rise by one. Variation 0
    // has its slices in order and also gains an event for the new slice. Variation 1 is not in
    // order and is only renumbered: 2, 1, 1, 0 becomes 3, 2, 2, 0.
    EXPECT_TRUE(rig.setBlob(0, 'adds', add, 8));
    const auto& a = rig.seq().variation(0);
    ASSERT_EQ(a.count, 4);
    EXPECT_FLOAT_EQ(a.events[1].time, 0.5f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.events[i].slice, i);
    EXPECT_EQ(rig.seq().variation(1).events[0].slice, 3);
    EXPECT_EQ(rig.seq().variation(1).events[3].slice, 0);
    const std::int32_t del = 2; // the renumbered slice 1 of variation 2 (two neighbours)
    // Deleting slice 2 removes both of its events from 3, 2, 2, 0 and lowers the higher number,
    // leaving 2, 0. Adjacent matches are the case to watch, since a removal moves the next event
    // into the index just examined.
    EXPECT_TRUE(rig.setBlob(0, 'dels', &del, 4));
    const auto& b = rig.seq().variation(1);
    ASSERT_EQ(b.count, 2);
    EXPECT_EQ(b.events[0].slice, 2);
    EXPECT_EQ(b.events[1].slice, 0);
    EXPECT_TRUE(rig.setBlob(0, 'dels', &del, 3)); // wrong length: ignored
    EXPECT_EQ(rig.seq().variation(1).count, 2);
}

TEST(SliceSequencerEdit, RandomizerKeepsABaseAndItsOwnHistory)
{
    SliceRig rig;
    S::SlicePattern p;
    p.loopEnd = 4.0f;
    for (int i = 0; i < 16; ++i)
        p.events[p.count++] = event(i * 0.25f, i);
    ASSERT_TRUE(rig.setVariation(0, p));
    // Every switch off and Reorder off: unchanged, but recorded.
    rig.part(0)->setParameter(S::kRandReorder, 0.0f);
    // The serialized pattern is kept so that the comparison covers the stored fields byte for byte
    // and not just the slices.
    const auto before = rig.blob(0, S::kVariation1);
    EXPECT_TRUE(rig.setBlob(0, S::kRandomize, nullptr, 0));
    EXPECT_EQ(rig.blob(0, S::kVariation1), before);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rig.seq().variation(0).events[i].slice, i);
    EXPECT_TRUE(rig.seq().randomizeBaseTaken());
    // The state reads 1 after a first run with nothing undone. Further down it reads 3 after an
    // undo, when a step in either direction is possible.
    EXPECT_EQ(rig.data<std::int32_t>(0, S::kRandomizeState), 1);
    // With every preset in turn the pattern stays a valid pattern and the presets advance.
    rig.part(0)->setParameter(S::kRandReorder, 1.0f);
    rig.part(0)->setParameter(S::kRandDepth, 1.0f);
    rig.part(0)->setParameter(S::kRandLevel, 1.0f);
    rig.part(0)->setParameter(S::kRandPan, 1.0f);
    rig.part(0)->setParameter(S::kRandReverse, 1.0f);
    for (int r = 0; r < 10; ++r) {
        EXPECT_TRUE(rig.setBlob(0, S::kRandomize, nullptr, 0));
        const auto& v = rig.seq().variation(0);
        ASSERT_EQ(v.count, 16);
        // Playback walks the events by time, so a randomized pattern has to stay sorted. Equal
        // times are allowed.
        for (int i = 1; i < v.count; ++i)
            EXPECT_LE(v.events[i - 1].time, v.events[i].time);
        for (int i = 0; i < v.count; ++i) {
            EXPECT_GE(v.events[i].level, 0.0f);
            EXPECT_LE(v.events[i].level, 1.0f);
            EXPECT_GE(v.events[i].pan, -1.0f);
            EXPECT_LE(v.events[i].pan, 1.0f);
            EXPECT_GE(v.events[i].slice, 0);
            EXPECT_LT(v.events[i].slice, 16);
        }
    }
    EXPECT_EQ(rig.seq().randomizePreset(), 0);
    const auto last = rig.blob(0, S::kVariation1);
    // This history has its own undo and redo codes, separate from the pattern model's undo used in
    // the edit tests. The redo must give back the last random result byte for byte.
    EXPECT_TRUE(rig.setBlob(0, S::kUndoRandomize, nullptr, 0));
    EXPECT_EQ(rig.data<std::int32_t>(0, S::kRandomizeState), 3);
    EXPECT_TRUE(rig.setBlob(0, S::kRedoRandomize, nullptr, 0));
    EXPECT_EQ(rig.blob(0, S::kVariation1), last);
    // A loop too short for the rhythm step still ends.
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 1)}, 2.0f)));
    // No result is checked beyond the return value. The point is that each call comes back, even
    // with a loop of only two beats.
    for (int r = 0; r < 10; ++r)
        EXPECT_TRUE(rig.setBlob(0, S::kRandomize, nullptr, 0));
}

// Each slice is written as controller 119 carrying its tag, followed by a note on and a note off.
// The tag comes first at the same tick, so a reader knows it before the note arrives.
TEST(SliceSequencerMidi, ExportWritesTagsNotesAndEndsAndReadsBack)
{
    SliceRig rig;
    std::uint8_t tags[208] = {};
    tags[0] = 4;
    tags[3] = 2;
    ASSERT_TRUE(rig.setBlob(0, S::kSliceTags, tags, 208));
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0, 1.0f)})));
    auto file = rig.blob(0, S::kExportCode);
    ASSERT_FALSE(file.empty());
    auto parsed = parse(file);
    ASSERT_EQ(parsed.events.size(), 3u);
    EXPECT_EQ(parsed.events[0].status, 0xB0);
    EXPECT_EQ(parsed.events[0].data1, 119);
    EXPECT_EQ(parsed.events[0].data2, 4);
    EXPECT_EQ(parsed.events[1].status, 0x90);
    EXPECT_EQ(parsed.events[1].data1, 48);
    EXPECT_EQ(parsed.events[1].data2, 127);
    EXPECT_DOUBLE_EQ(parsed.events[1].time, 0.0);
    EXPECT_EQ(parsed.events[2].status & 0xF0, 0x80);
    // At 480 ticks a quarter the four-beat loop ends at tick 1920. The last note stops 5 ticks
    // before that, at 1915.
    EXPECT_NEAR(parsed.events[2].time * 480.0, 1915.0, 1e-6);

    // Two events half a beat apart: the first note ends where the second's tag comes; a
    // slice without a note number (80 and up) is left out.
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(0.5f, 3), event(1.0f, 85), event(2.0f, 1)})));
    parsed = parse(rig.blob(0, S::kExportCode));
    std::vector<std::pair<int, int>> seen; // (tick, status)
    for (const auto& e : parsed.events) {
        // Times come back as fractions of a quarter note, so they are rounded to whole ticks
        // before the exact comparison.
        seen.emplace_back(static_cast<int>(std::lround(e.time * 480.0)), e.status & 0xF0);
        EXPECT_LE(e.data1, 127);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0xB0}, {0, 0x90}, {240, 0x80}, {240, 0xB0}, {240, 0x90},
                                                       {480, 0x80}, {960, 0xB0}, {960, 0x90}, {1915, 0x80}};
    EXPECT_EQ(seen, expected);
}

// The pattern is emptied between export and import, so what is compared can only come from the two
// blobs. Both are taken before the variation is cleared.
TEST(SliceSequencerMidi, ExportThenImportRestoresTheVariation)
{
    SliceRig rig;
    S::SliceEvent a = event(0.0f, 0, 0.5f);
    a.pitch = 0.25f;
    a.decay = 0.5f;
    a.filter = 0.75f;
    a.pan = -0.5f;
    S::SliceEvent b = event(1.5f, 3, 1.0f, S::kReversed);
    S::SliceEvent c = event(2.75f, 1, 0.25f);
    ASSERT_TRUE(rig.setVariation(0, pattern({a, b, c})));
    const auto file = rig.blob(0, S::kExportCode);
    const auto clip = rig.blob(0, S::kClipboardCode);
    ASSERT_EQ(clip.size(), 3u * 44u);
    ASSERT_TRUE(rig.setVariation(0, pattern({})));
    EXPECT_TRUE(rig.setBlob(0, S::kClipboardCode, clip.data(), static_cast<std::int32_t>(clip.size())));
    EXPECT_TRUE(rig.setBlob(0, S::kImportData, file.data(), static_cast<std::int32_t>(file.size())));
    const auto& v = rig.seq().variation(0);
    ASSERT_EQ(v.count, 3);
    const S::SliceEvent want[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(v.events[i].time, want[i].time, 1e-3) << i;
        EXPECT_EQ(v.events[i].slice, want[i].slice);
        // A note holds the level as a 7-bit velocity, so 0.5 returns as 63/127, about 0.496. Times
        // are rounded to ticks and get a tolerance, while pitch, decay, filter and pan must return
        // unchanged.
        EXPECT_NEAR(v.events[i].level, static_cast<int>(want[i].level * 127) / 127.0f, 1e-6);
        EXPECT_FLOAT_EQ(v.events[i].pitch, want[i].pitch);
        EXPECT_FLOAT_EQ(v.events[i].decay, want[i].decay);
        EXPECT_FLOAT_EQ(v.events[i].filter, want[i].filter);
        EXPECT_FLOAT_EQ(v.events[i].pan, want[i].pan);
        EXPECT_EQ(v.events[i].flags, want[i].flags);
    }
    EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
    EXPECT_EQ(rig.seq().loaded(0).count, 3);
}

// Whole bars before the first note are removed: 9.25 lies in the bar that starts at 8 and becomes
// 1.25. The loop end then follows the last note to a bar line, 14.6 to 16 and 12.4 to 12, and a
// note past that end is dropped. Of two notes at the same time the one read first is kept.
TEST(SliceSequencerMidi, ImportPlacesTheFirstBarAndSizesTheLoop)
{
    // Files written with our own writer, read back by the sequencer.
    struct Case {
        std::vector<double> notes; // quarter notes
        float firstTime;
        float loopEnd;
        int count;
    } cases[] = {
        {{9.25, 10.0}, 1.25f, 4.0f, 2},
        {{0.0, 14.6}, 0.0f, 16.0f, 2},
        {{0.0, 12.4}, 0.0f, 12.0f, 1}, // the last note lies past the loop end
        {{0.0, 0.0, 1.0}, 0.0f, 4.0f, 2}, // two notes at one time: the first stays
    };
    for (const Case& c : cases) {
        Zel::N4::MidiFileWriter w(4096);
        w.begin("t", nullptr);
        w.writeTempo(120.0);
        w.newTrack("t");
        double prev = 0.0;
        int key = 50;
        for (double t : c.notes) {
            // Only the distance from the previous note is added, in ticks, because MIDI files
            // store times as differences. Two notes at 0.0 add nothing and share a tick.
            w.accumulator += (t - prev) * w.ticksPerQuarter;
            prev = t;
            // Keys count up from 50, so the first note is slice 2. In the case with two notes at
            // one time, slice 2 at index 0 shows which of them was kept.
            w.writeEvent(0x90, key++, 100);
        }
        std::int32_t size = 0;
        const std::uint8_t* bytes = w.finish(&size);
        ASSERT_NE(bytes, nullptr);
        SliceRig rig;
        EXPECT_TRUE(rig.setBlob(0, S::kImportDataAll, bytes, size));
        // The result of this import code is read from index 7, although the edit variation is
        // still index 0.
        const auto& v = rig.seq().variation(7);
        ASSERT_EQ(v.count, c.count) << c.notes.back();
        EXPECT_NEAR(v.events[0].time, c.firstTime, 1e-4);
        EXPECT_EQ(v.events[0].slice, 2);
        EXPECT_FLOAT_EQ(v.loopEnd, c.loopEnd);
        EXPECT_NEAR(v.events[0].level, 100.0f / 127.0f, 1e-6);
    }
}

// A directory, a file one byte over 1 MiB and a path without a terminating zero are each refused
// with false. This differs from the slice file code, which answers true for a path it does not
// load.
TEST(SliceSequencerMidi, PathsMustBeSmallRegularFiles)
{
    SliceRig rig;
    const std::string dir = ::testing::TempDir();
    EXPECT_FALSE(rig.setBlob(0, S::kImportPath, dir.c_str(), static_cast<std::int32_t>(dir.size() + 1)));
    const std::string big = writeFile("big.mid", std::vector<std::uint8_t>((1 << 20) + 1, 0));
    EXPECT_FALSE(rig.setBlob(0, S::kImportPath, big.c_str(), static_cast<std::int32_t>(big.size() + 1)));
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(rig.setBlob(0, S::kImportPath, unterminated, 4));
    // A real file through its path.
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 2)})));
    const auto file = rig.blob(0, S::kExportCode);
    const std::string path = writeFile("pattern.mid", file);
    ASSERT_TRUE(rig.setVariation(0, pattern({})));
    EXPECT_TRUE(rig.setBlob(0, S::kImportPath, path.c_str(), static_cast<std::int32_t>(path.size() + 1)));
    EXPECT_EQ(rig.seq().variation(0).count, 2);
    EXPECT_EQ(rig.seq().variation(0).events[1].slice, 2);
}

// While stopped, the position queries answer -1 or an empty blob and 'CADs' answers 12 zero bytes.
// Playing is then checked at a known point, half a beat before the loop comes round.
TEST(SliceSequencerData, PositionAnswersWhilePlayingAndStopped)
{
    SliceRig rig;
    rig.step(S::kSync, 3);
    S::SlicePattern p = pattern({event(0.0f, 0), event(1.0f, 1), event(2.0f, 2)});
    p.loopStart = 0.0f;
    ASSERT_TRUE(rig.setVariation(0, p));
    EXPECT_FLOAT_EQ(rig.data<float>(0, S::kPlayPosition), -1.0f);
    EXPECT_FLOAT_EQ(rig.data<float>(0, S::kLoopPosition), -1.0f);
    EXPECT_EQ(rig.data<std::int32_t>(0, S::kLastPlayed), -1);
    EXPECT_EQ(rig.data<std::int32_t>(0, 'beat'), -1);
    EXPECT_TRUE(rig.blob(0, 'curp').empty());
    EXPECT_TRUE(rig.blob(0, 'lpfr').empty());
    const auto idle = rig.blob(0, 'CADs');
    EXPECT_EQ(idle, std::vector<std::uint8_t>(12, 0));
    rig.press(0, 36);
    rig.run(3 * kBeat + 12000); // 3.5 beats into the loop; the last event (at 2) played
    const double x = (3 * kBeat + 12000) / 24000.0;
    // The reported play position is 8 higher than the sequencer's own position().
    EXPECT_NEAR(rig.data<float>(0, S::kPlayPosition), rig.seq().position() + 8.0, 1e-4);
    // The loop position is a fraction of the loop: 3.5 of 4 beats is 0.875. 'lpfr' counts the
    // samples left to the loop end, half a beat or 12000.
    EXPECT_NEAR(rig.data<float>(0, S::kLoopPosition), x / 4.0, 1e-4);
    EXPECT_EQ(rig.data<std::int32_t>(0, S::kLastPlayed), 2);
    EXPECT_NEAR(rig.data<std::int32_t>(0, 'lpfr'), (4.0 - x) * 24000.0, 1.0);
    const auto cad = rig.blob(0, 'CADs');
    std::int32_t c[3];
    std::memcpy(c, cad.data(), 12);
    EXPECT_EQ(std::vector<int>(c, c + 3), (std::vector<int>{1, 4, 3})); // bar 1, beat 4, sixteenth 3
    const auto bounds = rig.blob(0, S::kLoopBounds);
    float b[2];
    std::memcpy(b, bounds.data(), 8);
    // The loop end is given as a fraction of 16 beats: 4 / 16 = 0.25.
    EXPECT_FLOAT_EQ(b[1], 0.25f);
    EXPECT_EQ(rig.data<std::int32_t>(0, 'patt'), 0);
    // Another edit variation: the last event played is not answered for it.
    rig.step(S::kViewVari, 3);
    EXPECT_EQ(rig.data<std::int32_t>(0, S::kLastPlayed), -1);
    std::int32_t k[5];
    std::memcpy(k, rig.blob(0, 'CADi').data(), 20);
    EXPECT_EQ(std::vector<int>(k, k + 5), (std::vector<int>{5, 4, 1, 3, 1}));
    EXPECT_EQ(rig.data<std::int32_t>(0, 'keyr'), 127);
}

// The zoom is the formula solved for z. A loop of 4 beats gives the square root of (0.2016667 -
// 0.0504167) / 0.94958335, about 0.399. At 16 beats the numerator falls to about 0, so the lower
// limit of 0.01 applies.
TEST(SliceSequencerData, ZoomFitsTheLoop)
{
    // The fitted zoom shows the loop: 0.8066667 / (0.94958335 z^2 + 0.050416667) beats.
    for (float loopEnd : {2.0f, 4.0f, 8.0f, 12.0f}) {
        SliceRig rig;
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0)}, loopEnd)));
        EXPECT_TRUE(rig.setBlob(0, S::kFitZoom, nullptr, 0));
        const double z = rig.part(0)->getParameter(S::kViewZoom);
        EXPECT_NEAR(0.8066667 / (0.94958335 * z * z + 0.050416667), loopEnd, 0.01) << loopEnd;
    }
    SliceRig wide;
    ASSERT_TRUE(wide.setVariation(0, pattern({event(0.0f, 0)}, 16.0f)));
    EXPECT_TRUE(wide.setBlob(0, S::kFitZoom, nullptr, 0));
    EXPECT_FLOAT_EQ(wide.part(0)->getParameter(S::kViewZoom), 0.01f); // at least 0.01
    // Code 55 brings the view rows back at idle and fits the zoom.
    SliceRig rig;
    rig.step(S::kViewParam, 3);
    rig.part(0)->setParameter(S::kViewShift, 0.5f);
    // The request is only noted here. The view values change when idle() runs, so the shift still
    // reads 0.5 right after the call.
    EXPECT_TRUE(rig.setBlob(0, S::kResetRow, nullptr, 0));
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(S::kViewShift), 0.5f);
    rig.part(0)->idle();
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(S::kViewShift), 0.0f);
    EXPECT_FLOAT_EQ(rig.part(0)->getParameter(S::kViewParam), 0.0f);
    // No variation was set in this rig, so the zoom is fitted to the default loop of 4 beats.
    EXPECT_NEAR(rig.part(0)->getParameter(S::kViewZoom), 0.39917, 2e-4);
    EXPECT_EQ(rig.blob(0, S::kResetRow), (std::vector<std::uint8_t>{1}));
}

TEST(SliceSequencerEdit, CopyPasteClearAndPreview)
{
    SliceRig rig;
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 4), event(1.0f, 5)})));
    EXPECT_TRUE(rig.setBlob(0, S::kPaste, nullptr, 0)); // an empty clipboard pastes nothing
    EXPECT_EQ(rig.seq().variation(0).count, 2);
    EXPECT_TRUE(rig.setBlob(0, S::kCopy, nullptr, 0));
    // Copy and paste work on the edit variation, so stepping the view to index 6 between them is
    // what makes this a copy from one variation to another.
    rig.step(S::kViewVari, 6);
    EXPECT_TRUE(rig.setBlob(0, S::kPaste, nullptr, 0));
    EXPECT_EQ(rig.blob(0, S::kVariation1 + 6), rig.blob(0, S::kVariation1));
    EXPECT_TRUE(rig.setBlob(0, S::kClear, nullptr, 0));
    EXPECT_EQ(rig.seq().variation(6).count, 0);
    EXPECT_FLOAT_EQ(rig.seq().variation(6).loopEnd, 4.0f);
    // Previews sound at the next block with the default level (velocity 99).
    rig.step(S::kViewVari, 0);
    // Command 6 previews an event by index, here event 1 with slice 5 and note 53. Command 7 takes
    // a slice number, so 9 gives note 57 although no event uses it. The event's own level of 1.0
    // would give velocity 127; the expected 99 shows it is not used.
    EXPECT_TRUE(rig.edit(6, 1));
    EXPECT_TRUE(rig.out().entries.empty());
    rig.run(kBlock);
    EXPECT_TRUE(rig.edit(7, 9));
    rig.run(kBlock);
    const auto h = rig.hits();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].note, 53);
    EXPECT_EQ(h[0].velocity, 99);
    EXPECT_EQ(h[1].note, 57);
    EXPECT_FALSE(rig.seq().isPlaying());
}

// The event at beat 2 shows the speed: step 2 plays at the normal rate, step 3 takes twice as
// long, and step 0 takes a quarter of the time, 6000 samples for each pattern beat.
TEST(SliceSequencerPlayback, SpeedControllersAndTheHostStop)
{
    struct Case {
        int speedStep;
        long long secondEvent; // samples to the event at beat 2 of the pattern
    } cases[] = {{3, 4 * kBeat}, {0, kBeat / 2}, {2, 2 * kBeat}};
    for (const Case& c : cases) {
        SliceRig rig;
        rig.step(S::kSync, 3);
        rig.step(S::kSpeed, c.speedStep);
        rig.run(kBlock); // the next block takes the rates of the new speed
        rig.out().entries.clear();
        // Clearing the entries and setting the recorder's sample count to 0 makes the block
        // already run disappear, so the hits are measured from the key press.
        rig.recorder(1)->processed = 0;
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(2.0f, 1)})));
        rig.press(0, 36);
        rig.run(c.secondEvent + kBlock);
        const auto h = rig.hits();
        ASSERT_GE(h.size(), 2u) << c.speedStep;
        EXPECT_EQ(h[1].sample, c.secondEvent) << c.speedStep;
    }
    for (int controller : {120, 123}) {
        SliceRig rig;
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0)})));
        rig.press(0, 36);
        rig.run(kBlock);
        rig.cc(0, controller, 0);
        // No block runs between the controller and this check: both controllers stop the loop at
        // once, while a key release waits for the next block.
        EXPECT_FALSE(rig.seq().isPlaying());
        EXPECT_EQ(rig.out().entries.back().event.data1, controller); // passed on
    }
    SliceRig rig;
    rig.part(0)->setParameter(S::kLatch, 1.0f);
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0)})));
    rig.press(0, 36);
    rig.release(0, 36);
    rig.run(kBlock);
    EXPECT_TRUE(rig.seq().isPlaying()); // latched
    // With Latch on, releasing the key did not stop the loop, so this transport call is what ends
    // it, and it does so without waiting for a block.
    rig.part(0)->transport(2, 0.0);
    EXPECT_FALSE(rig.seq().isPlaying());
}

// 0.05 s is 2400 samples at 48 kHz. A blocked try also restarts the guard; counted from the last
// sounding hit, the short loop would be heard again after 2400 samples. The longer loop returns
// after 3000 samples, so one second holds 48000 / 3000 = 16 hits.
TEST(SliceSequencerPlayback, TheGuardBlocksRetriggersWithinFiftyMilliseconds)
{
    // At "1/1 Note" a pattern beat lasts 6,000 samples. A loop of 0.1 beat comes back
    // every 600 samples, always within 0.05 s of the last try: only the first sounds. A
    // loop of 0.5 beat (3,000 samples, 0.0625 s) sounds on every pass.
    struct Case {
        float loopEnd;
        std::size_t hits;
    } cases[] = {{0.1f, 1}, {0.5f, 16}};
    for (const Case& c : cases) {
        SliceRig rig;
        rig.step(S::kSync, 3);
        rig.step(S::kSpeed, 0);
        rig.run(kBlock);
        ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0)}, c.loopEnd)));
        rig.press(0, 36);
        rig.run(48000);
        EXPECT_EQ(rig.hits().size(), c.hits) << c.loopEnd;
    }
}

// Command 9 with sub-code 1 resets all six properties, and codes 3 to 8 reset one each. The events
// start with no property at its default, so a reset that touches the wrong field fails as clearly
// as one that does nothing.
TEST(SliceSequencerEdit, PropertyResetsAndMovedSlices)
{
    struct Case {
        int sub;
        bool level, decay, filter, pitch, pan, reverse; // which properties return to default
    } cases[] = {{1, true, true, true, true, true, true}, {3, true, false, false, false, false, false},
                 {4, false, true, false, false, false, false}, {5, false, false, true, false, false, false},
                 {6, false, false, false, true, false, false}, {7, false, false, false, false, true, false},
                 {8, false, false, false, false, false, true}};
    for (const Case& c : cases) {
        SliceRig rig;
        S::SliceEvent e = event(0.0f, 0, 0.3f, S::kReversed);
        e.decay = 0.2f;
        e.filter = 0.4f;
        e.pitch = 0.5f;
        e.pan = -0.5f;
        // Two identical events at the same time check that a reset reaches the whole pattern and
        // not just the first event.
        ASSERT_TRUE(rig.setVariation(0, pattern({e, e})));
        EXPECT_TRUE(rig.edit(9, c.sub));
        for (int i = 0; i < 2; ++i) {
            const auto& r = rig.seq().variation(0).events[i];
            EXPECT_FLOAT_EQ(r.level, c.level ? 1.0f : 0.3f) << c.sub; // no default velocity answered: 1
            EXPECT_FLOAT_EQ(r.decay, c.decay ? 1.0f : 0.2f) << c.sub;
            EXPECT_FLOAT_EQ(r.filter, c.filter ? 1.0f : 0.4f) << c.sub;
            EXPECT_FLOAT_EQ(r.pitch, c.pitch ? 0.0f : 0.5f) << c.sub;
            EXPECT_FLOAT_EQ(r.pan, c.pan ? 0.0f : -0.5f) << c.sub;
            EXPECT_EQ(r.flags, c.reverse ? 0 : S::kReversed) << c.sub;
        }
    }
    // Pan of every event (flags 1) from a value 0..1, and a nudge (flags 2).
    SliceRig rig;
    // Property edits act on the parameter chosen in the view. Step 4 selects pan, where the level
    // was changed in the earlier test without this step.
    rig.step(S::kViewParam, 4);
    ASSERT_TRUE(rig.setVariation(0, pattern({event(0.0f, 0), event(1.0f, 1), event(2.0f, 2)})));
    // The value 0..1 is spread over -1..1, so 0.75 becomes 2 x 0.75 - 1 = 0.5.
    EXPECT_TRUE(rig.edit(3, 1, 0.75f, 1.0f));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(rig.seq().variation(0).events[i].pan, 0.5f);
    // A nudge moves the pan by 0.01 and does not take the value as its target, which would have
    // been 0.6. Only event 1 changes.
    EXPECT_TRUE(rig.edit(3, 1, 0.8f, 2.0f));
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[1].pan, 0.51f);
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[0].pan, 0.5f);
    // A moved slice takes its new time in patterns in slice order, within a quarter beat.
    const float moves[2][2] = {{1.0f, 1.2f}, {2.0f, 2.5f}};
    // The blob is a slice number and a new time. Slice 1 moves by 0.2 beat and is accepted; slice
    // 2 would move by 0.5, more than a quarter beat, and stays at 2.0 although the call still
    // returns true.
    EXPECT_TRUE(rig.setBlob(0, 'movs', moves[0], 8));
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[1].time, 1.2f);
    EXPECT_TRUE(rig.setBlob(0, 'movs', moves[1], 8));
    EXPECT_FLOAT_EQ(rig.seq().variation(0).events[2].time, 2.0f);
}
