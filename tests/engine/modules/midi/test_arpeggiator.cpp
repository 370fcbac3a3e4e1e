// The arpeggiator in a real patch, with a recording instrument as its only child: note
// order by mode, half-step timing with carried remainders, block splitting, the On,
// Latch, pedal and Retrig behaviour, pass-through and the step lamp.
#include "engine/modules/midi/Arpeggiator.h"

#include "engine/core/N4ModuleRegistry.h"
#include "engine/modules/N4Modules.h"
#include "engine/core/N4Patch.h"
#include "engine/core/N4StreamManager.h"
#include "framework/zqParameterType.h"
#include "framework/zqStreamInfo.h"
#include "platform/crt_rand.h"

#include <gtest/gtest.h>

#include "midi_rig.h"

#include <cmath>
#include <string>
#include <vector>

using namespace Zel::N4;

namespace {

enum : int { C4 = 60, E4 = 64, G4 = 67, C5 = 72, E5 = 76, G5 = 79, C6 = 84, E6 = 88, G6 = 91 };

using midirig::makeRecorder;
using midirig::NoteRecorder;

struct ArpRig {
    explicit ArpRig(int blockSize = 256, double bpm = 120.0, float rate = 44100.0f) : frames(blockSize)
    {
        N4ModuleRegistry::registerModule("ArpTestRecorder", &makeRecorder, Instrument);
        provideEngineModules();
        info.setSampleRate(rate);
        info.setTempo(bpm);
        info.setMaxBlockSize(blockSize);
        streams.prepare(blockSize, 2, 2);
        patch = new N4Patch(nullptr, &info, nullptr, nullptr, &streams);
        const std::string xml = "<N4Patch><N4Part Type=\"Arpeggiator\" Children=\"1\"/>"
                                "<N4Part Type=\"ArpTestRecorder\"/></N4Patch>";
        EXPECT_TRUE(patch->setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
        patch->prepare(&info);
        arp = dynamic_cast<Arpeggiator*>(patch->getPartObject(0));
        rec = dynamic_cast<NoteRecorder*>(patch->getPartObject(1));
        for (int c = 0; c < 2; ++c) {
            host[c].assign(static_cast<std::size_t>(blockSize), 0.0f);
            hostPtrs[c] = host[c].data();
        }
        block(); // the patch hands each part its list element before the first block
    }
    ~ArpRig() { delete patch; }

    // One block of n frames (the rig's block size by default); the transport moves on.
    void block(int n = -1)
    {
        n = n < 0 ? frames : n;
        streams.beginBlock(hostPtrs, hostPtrs, n, 0);
        std::uint32_t flags = 0;
        const double before = info.position;
        patch->process(streams.patchBus.channels, streams.patchBus.channels, n, &flags, 0);
        EXPECT_EQ(info.position, before); // the stream position comes back unchanged
        streams.endBlock(n, 0);
        info.advance(n);
    }
    void run(long long samples)
    {
        while (samples > 0) {
            const int n = samples < frames ? static_cast<int>(samples) : frames;
            block(n);
            samples -= n;
        }
    }
    void set(int param, int step)
    {
        arp->setParameter(param, arp->getParameterInfo(param)->type->fromStep(step));
    }
    void press(int key, int velocity = 100)
    {
        const N4Event e = N4Event::noteOn(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), 0.8f);
        arp->midiEvent(&e);
    }
    void release(int key)
    {
        const N4Event e = N4Event::message(0x80, static_cast<std::uint8_t>(key), 0);
        arp->midiEvent(&e);
    }
    void cc(int controller, int value)
    {
        const N4Event e = N4Event::message(0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value));
        arp->midiEvent(&e);
    }
    std::vector<int> noteOns() const
    {
        std::vector<int> keys;
        for (const auto& en : rec->entries)
            if (en.event.type == 0x10)
                keys.push_back(en.event.data1);
        return keys;
    }
    // Sample positions of the events of one type byte.
    std::vector<long long> times(std::uint8_t type) const
    {
        std::vector<long long> t;
        for (const auto& en : rec->entries)
            if (en.event.type == type)
                t.push_back(en.sample);
        return t;
    }
    float lamp()
    {
        std::int32_t size = 0;
        const void* p = arp->getData('stld', &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const float*>(p) : -1.0f;
    }
    int stepCounter()
    {
        std::int32_t size = 0;
        const void* p = arp->getData(17, &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const std::int32_t*>(p) : -99;
    }

    zqStreamInfo info;
    N4StreamManager streams;
    N4Patch* patch = nullptr;
    Arpeggiator* arp = nullptr;
    NoteRecorder* rec = nullptr;
    int frames;
    std::vector<float> host[2];
    float* hostPtrs[2] = {};
};

std::vector<int> firstN(const std::vector<int>& v, std::size_t n)
{
    return std::vector<int>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

TEST(Arpeggiator, ParameterTable)
{
    ArpRig rig;
    Arpeggiator& a = *rig.arp;
    ASSERT_EQ(a.getParameterCount(false), 6);
    ASSERT_EQ(a.getParameterCount(true), 6);
    struct Row { const char* key; const char* name; float def; const char* text; } rows[] = {
        {"Active", "On", 1.0f, "On"},          {"Rate", "Rate", 0.67f, "1/16 note"},
        {"Latch", "Latch", 0.0f, "Off"},       {"Retrig", "Retrig", 0.5f, "1st Note"},
        {"Mode", "Mode", 0.0f, "Up"},          {"Octaves", "Octaves", 0.0f, "1"},
    };
    char text[kParameterTextSize];
    for (int i = 0; i < 6; ++i) {
        const zqParameterInfo* row = a.getParameterInfo(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->index, i);
        EXPECT_STREQ(row->key, rows[i].key);
        EXPECT_STREQ(row->displayName, rows[i].name);
        EXPECT_FLOAT_EQ(row->defaultValue, rows[i].def);
        EXPECT_STREQ(row->type->getFormat(), "%d");
        EXPECT_EQ(row->kind, 0);
        EXPECT_EQ(row->flags, 0);
        row->type->toString(text, row->defaultValue);
        EXPECT_STREQ(text, rows[i].text) << i;
    }
    int n = 0;
    const char* const* items = a.getParameterInfo(1)->type->getItems(&n);
    ASSERT_EQ(n, 10);
    EXPECT_STREQ(items[0], "1/4 note");
    EXPECT_STREQ(items[9], "1/32 note");
    a.getParameterInfo(4)->type->getItems(&n);
    EXPECT_EQ(n, 7);
    a.getParameterInfo(4)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "Chord");
    a.getParameterInfo(5)->type->toString(text, 1.0f);
    EXPECT_STREQ(text, "4");

    // Step lengths by Rate item, the triplets in single precision.
    const double beats[] = {1.0, 0.75, 2.0f / 3.0f, 0.5, 0.375, 1.0f / 3.0f, 0.25, 0.1875, 1.0f / 6.0f, 0.125};
    EXPECT_EQ(a.stepLengthBeats(), 0.25);
    for (int i = 0; i < 10; ++i) {
        rig.set(Arpeggiator::kRate, i);
        EXPECT_EQ(a.stepLengthBeats(), beats[i]) << i;
    }
    a.setParameter(6, 1.0f); // outside the table: ignored
    a.setParameter(-1, 1.0f);
    EXPECT_EQ(a.getParameter(5), 0.0f);
}

// Default settings at 120 bpm and 44.1 kHz: a half-step is 2756.25 samples; the first
// note falls on the first sample of the next block and the half-steps run 2756, 2757,
// 2756, 2756 and repeat.
TEST(Arpeggiator, DefaultTimingCarriesTheRemainder)
{
    ArpRig rig(256);
    rig.run(100);
    const long long pressedAt = rig.rec->processed;
    rig.rec->entries.clear();
    rig.press(C4);
    // Start clears the child first: pedal up, all notes off.
    ASSERT_GE(rig.rec->entries.size(), 2u);
    EXPECT_EQ(rig.rec->entries[0].event.type, 0xB0);
    EXPECT_EQ(rig.rec->entries[0].event.data1, 64);
    EXPECT_EQ(rig.rec->entries[0].event.data2, 0);
    EXPECT_EQ(rig.rec->entries[1].event.data1, 123);
    rig.run(5512 * 20);

    const auto ons = rig.times(0x10);
    const auto offs = rig.times(0x80);
    ASSERT_GE(ons.size(), 19u);
    ASSERT_GE(offs.size(), 19u);
    EXPECT_EQ(ons[0], pressedAt); // the first sample of the next block
    const int pattern[] = {2756, 2757, 2756, 2756};
    long long t = ons[0];
    for (std::size_t k = 0; k < 19; ++k) {
        ASSERT_EQ(ons[k], t) << k;
        t += pattern[(2 * k) % 4];
        ASSERT_EQ(offs[k], t) << k;
        t += pattern[(2 * k + 1) % 4];
    }
    EXPECT_EQ(ons[18] - ons[0], 18 * 5512 + 9); // 5512.5 on average
    // Note-offs: the sounding key with release velocity 64.
    for (const auto& en : rig.rec->entries)
        if (en.event.type == 0x80) {
            EXPECT_EQ(en.event.data1, C4);
            EXPECT_EQ(en.event.data2, 64);
        }
}

// Awkward tempos, rates and block sizes: every event falls on the sample that the
// carried schedule gives, the child is run up to exactly that sample, it sees the
// matching stream position, and the schedule never drifts from the exact half-steps.
TEST(Arpeggiator, TimingAtAwkwardTemposAndRates)
{
    struct Case { double bpm; float rate; int rateItem; int block; } cases[] = {
        {97.3, 48000.0f, 5, 100},    // 1/8 triplet
        {133.7, 44100.0f, 7, 333},   // 1/32 dotted
        {71.0, 96000.0f, 2, 1024},   // 1/4 triplet
        {180.0, 44100.0f, 9, 64},    // 1/32 note: 918.75 samples a half-step
        {61.1, 22050.0f, 8, 4096},   // 1/16 triplet, several steps per block
    };
    for (const Case& c : cases) {
        ArpRig rig(c.block, c.bpm, c.rate);
        rig.set(Arpeggiator::kRate, c.rateItem);
        rig.run(37);
        rig.press(C4);
        rig.press(G4);
        const long long start = rig.rec->processed;
        const double len = rig.arp->stepLengthBeats() * 0.5 * rig.info.samplesPerBeat;
        rig.run(static_cast<long long>(len * 40));

        std::vector<long long> events; // on and off times, in order
        for (const auto& en : rig.rec->entries)
            if (en.event.type == 0x10 || en.event.type == 0x80) {
                events.push_back(en.sample);
                const double spb = rig.info.samplesPerBeat;
                EXPECT_NEAR(en.beatPosition * spb, static_cast<double>(en.sample), 1e-6) << c.bpm;
            }
        ASSERT_GE(events.size(), 39u) << c.bpm;

        double carry = 0.0;
        long long t = start;
        for (std::size_t k = 0; k < events.size(); ++k) {
            ASSERT_EQ(events[k], t) << "bpm " << c.bpm << " event " << k;
            EXPECT_LE(std::fabs(static_cast<double>(t - start) - k * len), 0.5 + 1e-9);
            const int n = static_cast<int>(len + carry + 0.5);
            carry = len + carry - n;
            t += n;
        }
    }
}

std::vector<int> playMode(int mode, int octaves, std::vector<int> keys, std::size_t count)
{
    ArpRig rig(512);
    rig.set(Arpeggiator::kMode, mode);
    rig.set(Arpeggiator::kOctaves, octaves);
    for (int k : keys)
        rig.press(k);
    rig.run(5513LL * static_cast<long long>(count + 1));
    return firstN(rig.noteOns(), count);
}

TEST(Arpeggiator, ModesPlayC4E4G4OverTwoOctaves)
{
    using V = std::vector<int>;
    struct Case { int mode; V expect; } cases[] = {
        {Arpeggiator::kUp, {C4, E4, G4, C5, E5, G5, C4, E4}},
        {Arpeggiator::kDown, {G5, E5, C5, G4, E4, C4, G5, E5}},
        {Arpeggiator::kUpAndDown, {C4, E4, G4, C5, E5, G5, E5, C5, G4, E4, C4, E4, G4}},
        {Arpeggiator::kUpThenDown, {C4, E4, G4, C5, E5, G5, G5, E5, C5, G4, E4, C4, C4, E4}},
    };
    for (const Case& c : cases) {
        // Pressed out of order: the sorted modes do not care.
        EXPECT_EQ(playMode(c.mode, 2, {G4, C4, E4}, c.expect.size()), c.expect) << c.mode;
    }
    // Play Order follows the order of pressing.
    EXPECT_EQ(playMode(Arpeggiator::kPlayOrder, 2, {G4, C4, E4}, 7), (V{G4, C4, E4, G5, C5, E5, G4}));
    // One octave: Up and Down turns without repeating the ends.
    EXPECT_EQ(playMode(Arpeggiator::kUpAndDown, 1, {C4, E4, G4}, 7), (V{C4, E4, G4, E4, C4, E4, G4}));
    EXPECT_EQ(playMode(Arpeggiator::kUpThenDown, 1, {C4, E4, G4}, 7), (V{C4, E4, G4, G4, E4, C4, C4}));
    // A single note in Up and Down over two octaves.
    EXPECT_EQ(playMode(Arpeggiator::kUpAndDown, 2, {C4}, 5), (V{C4, C5, C5, C4, C4}));
}

// C4 E4 G4 held over two octaves in Up and in Down, as the child receives it: after the
// start's pedal-up and all-notes-off, nothing but note-on and note-off alternately, each
// on the sample of the carried half-step schedule (blocks of odd sizes cut across it),
// each note a copy of its key's own event raised by its octave, each note-off for the
// note just played with release velocity 64.
TEST(Arpeggiator, UpAndDownRenderOnTheHalfStepGrid)
{
    using V = std::vector<int>;
    const V up = {C4, E4, G4, C5, E5, G5, C4, E4, G4, C5, E5, G5};
    const V down = {G5, E5, C5, G4, E4, C4, G5, E5, C5, G4, E4, C4};
    struct Case { const char* name; int mode; int rateItem; double bpm; int block; const V& keys; } cases[] = {
        {"Up, 1/16 note at 120", Arpeggiator::kUp, 6, 120.0, 300, up},
        {"Down, 1/16 note at 120", Arpeggiator::kDown, 6, 120.0, 300, down},
        {"Up, 1/8 triplet at 97.3", Arpeggiator::kUp, 5, 97.3, 1000, up},
        {"Down, 1/32 note at 140", Arpeggiator::kDown, 9, 140.0, 64, down},
    };
    auto velocityOf = [](int key) { return key % 12 == 0 ? 90 : key % 12 == 4 ? 100 : 110; };
    for (const Case& c : cases) {
        ArpRig rig(c.block, c.bpm);
        rig.set(Arpeggiator::kRate, c.rateItem);
        rig.set(Arpeggiator::kMode, c.mode);
        rig.set(Arpeggiator::kOctaves, 2);
        rig.run(37);
        rig.rec->entries.clear();
        rig.press(C4, velocityOf(C4));
        rig.press(E4, velocityOf(E4));
        rig.press(G4, velocityOf(G4));
        const long long start = rig.rec->processed;
        const double len = rig.arp->stepLengthBeats() * 0.5 * rig.info.samplesPerBeat;
        rig.run(static_cast<long long>(len * (2 * c.keys.size() - 0.5))); // up to the last note-off

        const auto& got = rig.rec->entries;
        ASSERT_EQ(got.size(), 2 + 2 * c.keys.size()) << c.name;
        EXPECT_EQ(got[0].event.type, 0xB0);
        EXPECT_EQ(got[0].event.data1, 64);
        EXPECT_EQ(got[1].event.type, 0xB0);
        EXPECT_EQ(got[1].event.data1, 123);
        double carry = 0.0;
        long long t = start;
        for (std::size_t k = 0; k < 2 * c.keys.size(); ++k) {
            const N4Event& e = got[2 + k].event;
            const int key = c.keys[k / 2];
            SCOPED_TRACE(std::string(c.name) + ", event " + std::to_string(k));
            ASSERT_EQ(got[2 + k].sample, t);
            EXPECT_EQ(e.data1, key);
            if (k % 2 == 0) {
                EXPECT_EQ(e.type, 0x10);
                EXPECT_EQ(e.data2, velocityOf(key));
                EXPECT_FLOAT_EQ(e.gain, 0.8f);
            } else {
                EXPECT_EQ(e.type, 0x80);
                EXPECT_EQ(e.data2, 64);
            }
            const int n = static_cast<int>(len + carry + 0.5);
            carry = len + carry - n;
            t += n;
        }
    }
}

// Chord mode: every held note at once, climbing by inversions through the octaves.
TEST(Arpeggiator, ChordModeClimbsByInversions)
{
    auto chords = [](int octaves, std::size_t steps) {
        ArpRig rig(512);
        rig.set(Arpeggiator::kMode, Arpeggiator::kChord);
        rig.set(Arpeggiator::kOctaves, octaves);
        rig.press(C4);
        rig.press(E4);
        rig.press(G4);
        rig.run(5513LL * static_cast<long long>(steps + 1));
        std::vector<std::vector<int>> out;
        long long at = -1;
        for (const auto& en : rig.rec->entries) {
            if (en.event.type != 0x10)
                continue;
            if (en.sample != at) {
                out.emplace_back();
                at = en.sample;
            }
            out.back().push_back(en.event.data1);
        }
        out.resize(std::min(out.size(), steps));
        return out;
    };
    using C = std::vector<std::vector<int>>;
    EXPECT_EQ(chords(2, 8), (C{{C4, E4, G4}, {C5, E4, G4}, {C5, E5, G4}, {C5, E5, G5},
                               {C5, E5, G4}, {C5, E4, G4}, {C4, E4, G4}, {C5, E4, G4}}));
    EXPECT_EQ(chords(3, 8), (C{{C4, E4, G4}, {C5, E4, G4}, {C5, E5, G4}, {C5, E5, G5},
                               {C6, E5, G5}, {C6, E6, G5}, {C6, E6, G6}, {C6, E6, G5}}));
    EXPECT_EQ(chords(1, 3), (C{{C4, E4, G4}, {C4, E4, G4}, {C4, E4, G4}}));

    // All notes of a chord are released together, the most recent first.
    ArpRig rig(512);
    rig.set(Arpeggiator::kMode, Arpeggiator::kChord);
    rig.press(C4);
    rig.press(E4);
    rig.run(5000);
    std::vector<int> offs;
    for (const auto& en : rig.rec->entries)
        if (en.event.type == 0x80)
            offs.push_back(en.event.data1);
    EXPECT_EQ(offs, (std::vector<int>{E4, C4}));
}

TEST(Arpeggiator, RandomModeDrawsFromTheRuntimeGenerator)
{
    plat::resetRandForThisThread();
    const int keys[] = {C4, E4, G4};
    std::vector<int> expect;
    for (int i = 0; i < 12; ++i) {
        const int v = plat::rand() % 6;
        expect.push_back(keys[v % 3] + 12 * (v / 3));
    }
    plat::resetRandForThisThread();
    EXPECT_EQ(playMode(Arpeggiator::kRandom, 2, {E4, G4, C4}, 12), expect);
}

TEST(Arpeggiator, RaisedKeysFoldBelow128)
{
    EXPECT_EQ(playMode(Arpeggiator::kUp, 2, {120}, 4), (std::vector<int>{120, 120, 120, 120}));
    EXPECT_EQ(playMode(Arpeggiator::kUp, 4, {100}, 4), (std::vector<int>{100, 112, 124, 124}));
}

// Keys let go between two steps while the pattern walks downward can leave its place
// beyond the held count: the next notes are still held keys, never a let-go one.
TEST(Arpeggiator, PlaceBeyondTheHeldKeysPlaysAHeldKey)
{
    for (int mode : {Arpeggiator::kDown, Arpeggiator::kUpThenDown}) {
        ArpRig rig(256);
        rig.set(Arpeggiator::kMode, mode);
        for (int k : {int(C4), int(E4), int(G4), 71, int(C5)})
            rig.press(k);
        // Down starts at the top; Up then Down turns there after five steps.
        rig.run(mode == Arpeggiator::kDown ? 100 : 5513LL * 5 + 100);
        rig.release(G4);
        rig.release(71);
        rig.release(C5); // the stale slots past the list now hold copies of C5
        const std::size_t before = rig.noteOns().size();
        rig.run(5513 * 6);
        const auto ons = rig.noteOns();
        ASSERT_GE(ons.size(), before + 5) << mode;
        for (std::size_t i = before; i < ons.size(); ++i)
            EXPECT_TRUE(ons[i] == C4 || ons[i] == E4) << mode << ": " << ons[i];
    }
}

TEST(Arpeggiator, RetrigFirstNoteRestartsTheSinglePattern)
{
    for (int retrig : {Arpeggiator::kRetrigFirstNote, Arpeggiator::kRetrigOff}) {
        ArpRig rig(256);
        rig.set(Arpeggiator::kRetrig, retrig);
        rig.set(Arpeggiator::kOctaves, 2);
        rig.press(C4);
        rig.run(100); // C4 sounding
        rig.release(C4);
        rig.press(62); // D4 while stopping: running again on the same schedule
        rig.run(5513 * 2);
        const auto ons = rig.noteOns();
        if (retrig == Arpeggiator::kRetrigFirstNote)
            EXPECT_EQ(firstN(ons, 3), (std::vector<int>{C4, 62, 74}));
        else
            EXPECT_EQ(firstN(ons, 3), (std::vector<int>{C4, 74, 62})); // position goes on
    }
    // Each Note restarts on every press.
    ArpRig rig(256);
    rig.set(Arpeggiator::kRetrig, Arpeggiator::kRetrigEachNote);
    rig.press(C4);
    rig.press(E4);
    rig.run(5513 + 100); // C4 E4
    rig.press(G4);       // "1st Note" would go on with G4
    rig.run(5513 * 2);
    EXPECT_EQ(firstN(rig.noteOns(), 4), (std::vector<int>{C4, E4, C4, E4}));
}

TEST(Arpeggiator, ReleasingEverythingStopsAfterTheNoteOff)
{
    ArpRig rig(256);
    rig.press(C4);
    rig.run(1000); // C4 sounding
    rig.release(C4);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kStopping);
    rig.run(20000);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);
    EXPECT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.times(0x80).size(), 1u);
    EXPECT_EQ(rig.times(0x80)[0], rig.times(0x10)[0] + 2756); // the gate is kept
    for (const auto& en : rig.rec->entries)
        EXPECT_NE(en.event.type, 0x90); // the key's own note-off was swallowed
    // Idle: the child runs each block in one piece.
    const std::size_t pieces = rig.rec->pieces.size();
    rig.run(256 * 3);
    EXPECT_EQ(rig.rec->pieces.size(), pieces + 3);
}

TEST(Arpeggiator, LatchKeepsThePatternUntilTheNextPress)
{
    ArpRig rig(256);
    rig.set(Arpeggiator::kLatch, 1);
    rig.block();
    rig.press(C4);
    rig.press(E4);
    rig.run(100);
    rig.release(C4);
    rig.release(E4);
    rig.run(5513 * 4);
    EXPECT_EQ(firstN(rig.noteOns(), 4), (std::vector<int>{C4, E4, C4, E4}));
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kRunning);

    // The next press drops the released notes and restarts under "1st Note".
    rig.rec->entries.clear();
    rig.press(G4);
    EXPECT_EQ(rig.arp->heldNotes().count, 1);
    rig.run(5513 * 3);
    EXPECT_EQ(firstN(rig.noteOns(), 2), (std::vector<int>{G4, G4}));

    // Latch off drops the released notes and stops when nothing is held.
    rig.release(G4);
    rig.set(Arpeggiator::kLatch, 0);
    rig.run(6000);
    EXPECT_EQ(rig.arp->heldNotes().count, 0);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);
}

TEST(Arpeggiator, SustainPedalActsAsLatchWhileOn)
{
    ArpRig rig(256);
    rig.press(C4);
    rig.cc(64, 127);
    rig.run(100);
    rig.release(C4);
    rig.run(5513 * 3);
    EXPECT_EQ(firstN(rig.noteOns(), 3), (std::vector<int>{C4, C4, C4}));
    // Letting go of the pedal drops the released note and stops the pattern.
    rig.cc(64, 0);
    rig.run(6000);
    EXPECT_EQ(rig.arp->heldNotes().count, 0);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);
    // The pedal never reached the synth: the only controller 64 is the start's reset.
    int pedalEvents = 0;
    for (const auto& en : rig.rec->entries)
        if (en.event.type == 0xB0 && en.event.data1 == 64) {
            ++pedalEvents;
            EXPECT_EQ(en.event.data2, 0);
        }
    EXPECT_EQ(pedalEvents, 1);
}

TEST(Arpeggiator, SwitchingOffHandsTheHeldKeysBack)
{
    ArpRig rig(256);
    rig.press(E4, 90);
    rig.press(C4, 70);
    rig.run(6000); // second note E4 sounding
    rig.rec->entries.clear();
    rig.set(Arpeggiator::kActive, 0);
    rig.block();
    ASSERT_EQ(rig.rec->entries.size(), 3u);
    EXPECT_EQ(rig.rec->entries[0].event.type, 0x80); // the sounding arpeggio note
    EXPECT_EQ(rig.rec->entries[0].event.data1, E4);
    EXPECT_EQ(rig.rec->entries[1].event.type, 0x10); // held keys in arrival order
    EXPECT_EQ(rig.rec->entries[1].event.data1, E4);
    EXPECT_EQ(rig.rec->entries[1].event.data2, 90);
    EXPECT_EQ(rig.rec->entries[2].event.data1, C4);
    EXPECT_FLOAT_EQ(rig.rec->entries[2].event.gain, 0.8f);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);

    // Off: notes pass through and are still tracked; switching on arpeggiates them.
    rig.rec->entries.clear();
    rig.press(G4);
    rig.release(C4);
    ASSERT_EQ(rig.rec->entries.size(), 2u);
    EXPECT_EQ(rig.rec->entries[0].event.data1, G4);
    EXPECT_EQ(rig.rec->entries[1].event.type, 0x80);
    EXPECT_EQ(rig.arp->heldNotes().count, 2);
    rig.rec->entries.clear();
    rig.set(Arpeggiator::kActive, 1);
    rig.run(5513 * 2);
    EXPECT_EQ(firstN(rig.noteOns(), 2), (std::vector<int>{E4, G4}));
}

TEST(Arpeggiator, SwitchingOffUnderThePedalKeepsReleasedKeysOnThePedal)
{
    ArpRig rig(256);
    rig.press(C4);
    rig.press(E4);
    rig.cc(64, 127);
    rig.release(C4);
    rig.run(1000);
    rig.rec->entries.clear();
    rig.set(Arpeggiator::kActive, 0);
    rig.block();
    std::vector<std::vector<int>> got;
    for (const auto& en : rig.rec->entries)
        got.push_back({en.event.type, en.event.data1, en.event.data2});
    const std::vector<std::vector<int>> expect = {
        {0x80, C4, 64}, {0xB0, 64, 127}, {0x10, C4, 100}, {0x90, C4, 0}, {0x10, E4, 100}};
    EXPECT_EQ(got, expect);
}

TEST(Arpeggiator, AllNotesOffStopsAndPassesThrough)
{
    ArpRig rig(256);
    rig.press(C4);
    rig.press(E4);
    rig.run(1000);
    rig.cc(123, 0);
    EXPECT_EQ(rig.arp->heldNotes().count, 0);
    EXPECT_EQ(rig.rec->entries.back().event.data1, 123);
    rig.block();
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);
    EXPECT_EQ(rig.times(0x80).size(), 1u); // released at the next block's start
    EXPECT_EQ(rig.noteOns().size(), 1u);
}

TEST(Arpeggiator, OtherEventsPassThroughWhileOn)
{
    ArpRig rig(256);
    rig.press(C4);
    rig.rec->entries.clear();
    const N4Event events[] = {N4Event::pitchState(2, 2, 0.5f, 0.0f), N4Event::message(0xB0, 1, 77),
                              N4Event::message(0xD0, 40, 0), N4Event::message(0xA0, 60, 10)};
    for (const N4Event& e : events)
        EXPECT_TRUE(rig.arp->midiEvent(&e));
    ASSERT_EQ(rig.rec->entries.size(), 4u);
    EXPECT_FLOAT_EQ(rig.rec->entries[0].event.bendPosition, 0.5f);
    EXPECT_EQ(rig.rec->entries[1].event.data2, 77);
    // A raw note on is taken as a note with gain 1.
    const N4Event raw = N4Event::message(0x90, E4, 99);
    EXPECT_TRUE(rig.arp->midiEvent(&raw));
    EXPECT_EQ(rig.rec->entries.size(), 4u);
    rig.run(5513 + 100);
    EXPECT_EQ(rig.noteOns(), (std::vector<int>{C4, E4}));
    const auto& second = rig.rec->entries.back();
    EXPECT_EQ(second.event.data1, E4);
    EXPECT_EQ(second.event.data2, 99);
    EXPECT_FLOAT_EQ(second.event.gain, 1.0f);
}

TEST(Arpeggiator, ExtendedNoteCopiesGoOutAsPlainNotes)
{
    ArpRig rig(256);
    N4Event e = N4Event::noteOn(C4, 100, 0.5f, 3);
    e.type = 0x60;
    EXPECT_TRUE(rig.arp->midiEvent(&e));
    rig.run(300);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    const auto& on = rig.rec->entries.back();
    EXPECT_EQ(on.event.transpose, 3);
    EXPECT_FLOAT_EQ(on.event.gain, 0.5f);

    // Handed back when the part is switched off: the same plain copy.
    rig.rec->entries.clear();
    rig.set(Arpeggiator::kActive, 0);
    rig.block();
    ASSERT_FALSE(rig.rec->entries.empty());
    const auto& back = rig.rec->entries.back();
    EXPECT_EQ(back.event.type, 0x10);
    EXPECT_EQ(back.event.data1, C4);
    EXPECT_EQ(back.event.transpose, 3);
}

TEST(Arpeggiator, StepLampAndStepCounter)
{
    ArpRig rig(256);
    EXPECT_EQ(rig.lamp(), 0.0f);
    EXPECT_EQ(rig.stepCounter(), -1);
    rig.press(C4);
    EXPECT_EQ(rig.stepCounter(), -1); // started, no step yet
    rig.block();
    EXPECT_EQ(rig.stepCounter(), 0);
    EXPECT_EQ(rig.lamp(), 1.0f); // a note sounds
    rig.run(3000);               // released, no new step since the last read
    EXPECT_FLOAT_EQ(rig.lamp(), 0.7f);
    EXPECT_FLOAT_EQ(rig.lamp(), 0.4f);
    rig.run(5000);               // the next step: stepped since the last read
    EXPECT_EQ(rig.lamp(), 1.0f);
    for (int i = 0; i < 20; ++i)
        rig.run(2757);
    EXPECT_EQ(rig.stepCounter(), (1 + 20 / 2) % 16);
    rig.release(C4);
    rig.run(6000);
    EXPECT_EQ(rig.stepCounter(), -1);
    rig.lamp();
    EXPECT_FLOAT_EQ(rig.lamp(), 0.4f);
    rig.lamp();
    rig.lamp();
    EXPECT_EQ(rig.lamp(), 0.0f);
    std::int32_t size = 7;
    EXPECT_EQ(rig.arp->getData('xxxx', &size), nullptr);
    EXPECT_EQ(size, 0);
}

// prepare starts over from the stored values: no held keys, idle, no carry, pedal up
// (and with it the pedal's latch gone).
TEST(Arpeggiator, PrepareStartsOver)
{
    ArpRig rig(256);
    rig.set(Arpeggiator::kRate, 2); // 1/4 triplet: a half-step with a remainder
    rig.press(C4);
    rig.press(E4);
    rig.cc(64, 127);
    rig.run(9000);
    ASSERT_NE(rig.arp->carry(), 0.0);
    rig.arp->prepare(&rig.info);
    EXPECT_EQ(rig.arp->heldNotes().count, 0);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kIdle);
    EXPECT_EQ(rig.arp->soundingCount(), 0);
    EXPECT_EQ(rig.arp->carry(), 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(rig.arp->stepLengthBeats()), 2.0f / 3.0f);
    rig.press(G4);
    rig.block();
    rig.release(G4); // no pedal and no latch any more: the list empties
    EXPECT_EQ(rig.arp->heldNotes().count, 0);
    EXPECT_EQ(rig.arp->runState(), Arpeggiator::kStopping);
}

// Muting the part: the patch's idle prepares it, and every note it started is released,
// so the instrument below keeps nothing sounding (in every mode, single notes or chords).
// The idle runs on another thread than the audio thread, which plays the instrument on:
// the note-offs go out from the audio thread's next block, none from the idle.
TEST(Arpeggiator, MutingReleasesTheNotesItStarted)
{
    for (int mode : {0, 6}) { // Up, Chord
        ArpRig rig(256);
        rig.set(Arpeggiator::kMode, mode);
        rig.press(C4);
        rig.press(E4);
        rig.run(1000); // inside the first step's gate: the step's notes sound
        ASSERT_GT(rig.arp->soundingCount(), 0) << mode;
        rig.patch->setPartParameterAt(0, 'mute', 1.0f);
        rig.run(1024);
        const std::size_t beforeIdle = rig.rec->entries.size();
        rig.patch->idle();
        EXPECT_EQ(rig.rec->entries.size(), beforeIdle) << mode << ": the idle thread played the instrument";
        rig.block();
        int sounding = 0;
        for (const auto& en : rig.rec->entries)
            sounding += en.event.isNoteOn() ? 1 : en.event.isNoteOff() ? -1 : 0;
        EXPECT_EQ(sounding, 0) << mode;
        EXPECT_EQ(rig.arp->soundingCount(), 0) << mode;
    }
}

TEST(Arpeggiator, DrivenThroughThePatchMidiInput)
{
    ArpRig rig(256);
    const std::uint8_t on[3] = {0x90, C4, 100};
    const std::uint8_t sustain[3] = {0xB0, 64, 127};
    EXPECT_TRUE(rig.patch->midiIn(on, 0, true));
    EXPECT_TRUE(rig.patch->midiIn(sustain, 0, true));
    rig.run(5513 * 2);
    EXPECT_EQ(firstN(rig.noteOns(), 2), (std::vector<int>{C4, C4}));
    for (const auto& en : rig.rec->entries)
        EXPECT_FALSE(en.event.type == 0xB0 && en.event.data2 == 127);
}

TEST(Arpeggiator, RegisteredAsMidiProcessor)
{
    zqStreamInfo info;
    zqDSP parent(nullptr, &info);
    provideEngineModules();
    N4ModuleCreation made;
    ASSERT_TRUE(N4ModuleRegistry::instantiate("Arpeggiator", &parent, &info, made));
    EXPECT_NE(dynamic_cast<Arpeggiator*>(made.object), nullptr);
    EXPECT_EQ(made.kind, 1);
    EXPECT_EQ(made.receivesMidi, 1);
    EXPECT_STREQ(made.typeName, "Arpeggiator");
    // Without a part list it takes notes but has nowhere to send anything else.
    Arpeggiator* arp = static_cast<Arpeggiator*>(made.object);
    arp->prepare(&info);
    const N4Event note = N4Event::noteOn(C4, 100, 1.0f);
    EXPECT_TRUE(arp->midiEvent(&note));
    const N4Event cc = N4Event::message(0xB0, 1, 2);
    EXPECT_FALSE(arp->midiEvent(&cc));
    float buffer[64] = {};
    float* ch[2] = {buffer, buffer};
    std::uint32_t flags = 0;
    arp->process(ch, ch, 64, &flags, 0);
    EXPECT_EQ(arp->heldNotes().count, 1);
    made.object->release();
}

} // namespace
