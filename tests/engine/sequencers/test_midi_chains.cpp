// MIDI parts chained one inside the other, as a hostile or careless patch builds them:
// the work of one event stays linear in the parts it passes, and no block carries more
// events than the patch's bound, however much each part multiplies them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/core/N4Patch.h"
#include "seq_rig.h"

using namespace seqrig;

namespace {

// n parts of type, each the only child of the one before, above a recorder.
std::string chain(const std::string& type, int n)
{
    std::string xml;
    for (int i = 0; i < n; ++i)
        xml += parent(type, n - i);
    return xml + rec();
}

int allOffs(const NoteRecorder& r)
{
    int n = 0;
    for (const auto& e : r.entries)
        n += e.event.kind() == 0xB0 && (e.event.data1 == 123 || e.event.data1 == 120);
    return n;
}

struct Chain {
    const char* type;
    int parts;
};

// A tree of MIDI parts of random types, pre-order: each part has up to three children,
// and every branch ends in a recorder. parts counts down the parts still to place.
std::string randomTree(std::mt19937& random, int& parts, int depth)
{
    // (Sequencers with large pattern stores are left out: building 2,000 of them is the
    // cost of their memory, not of the events.)
    static const char* const types[] = {"MidiChord",       "ChordProcessor",     "Arpeggiator",
                                        "PolyArp",         "MidiTransformer",    "Thru",
                                        "TuningScales",    "AlternationControl", "LegatoIntervalControl",
                                        "ControllerToNote"};
    if (parts <= 0 || depth > 60)
        return rec();
    --parts;
    const int children = 1 + static_cast<int>(random() % 3);
    std::string xml = parent(types[random() % (sizeof types / sizeof *types)], children);
    for (int i = 0; i < children; ++i)
        xml += randomTree(random, parts, depth + 1);
    return xml;
}

} // namespace

TEST(MidiChains, AllNotesOffPassesEachPartOnce)
{
    // Every chord processor answers an All Notes Off with a stop, which sends one of its
    // own, and then passes the one it got: twice the events per part, 2^n at the end.
    for (const Chain c : {Chain{"ChordProcessor", 12}, Chain{"ChordProcessor", 26}}) {
        SeqRig rig(chain(c.type, c.parts), true);
        NoteRecorder& out = *rig.recorder(c.parts);
        const std::uint8_t allOff[3] = {0xB0, 123, 0};
        rig.patch->midiIn(allOff);
        rig.run(2400); // 0.05 s
        EXPECT_LE(allOffs(out), 2) << c.type << " x" << c.parts;
        EXPECT_GE(allOffs(out), 1) << c.type << " x" << c.parts;
        EXPECT_EQ(rig.patch->midiForwardsDropped(), 0) << c.type << " x" << c.parts;
    }
}

TEST(MidiChains, AnAllNotesOffAfterANoteStillReachesTheChildren)
{
    // Only a repeat with nothing started in between is dropped.
    SeqRig rig(parent("MidiChord", 1) + rec(), true);
    NoteRecorder& out = *rig.recorder(1);
    const std::uint8_t allOff[3] = {0xB0, 123, 0};
    const std::uint8_t on[3] = {0x90, 60, 100};
    rig.patch->midiIn(allOff);
    rig.patch->midiIn(allOff);
    EXPECT_EQ(allOffs(out), 1);
    rig.patch->midiIn(on);
    rig.patch->midiIn(allOff);
    EXPECT_EQ(allOffs(out), 2);
    rig.block();
    rig.patch->midiIn(allOff);
    EXPECT_EQ(allOffs(out), 3); // a new block
}

TEST(MidiChains, PartsThatMultiplyNotesStopAtTheBlocksBound)
{
    // A chord part plays every note as a triad: 3^16 notes for one key at the end of 16.
    // Chord processors make chords of what they hold, and stop and start on the way.
    for (const Chain c : {Chain{"MidiChord", 16}, Chain{"ChordProcessor", 26}}) {
        SeqRig rig(chain(c.type, c.parts), true);
        NoteRecorder& out = *rig.recorder(c.parts);
        const std::uint8_t on[3] = {0x90, 48, 100};
        const std::uint8_t off[3] = {0x80, 48, 0};
        rig.patch->midiIn(on);
        rig.block();
        EXPECT_LE(out.entries.size(), static_cast<std::size_t>(2 * N4Patch::kMidiForwardsPerBlock))
            << c.type << " x" << c.parts;
        const std::size_t before = out.entries.size();
        rig.patch->midiIn(off);
        rig.run(2400); // 0.05 s
        EXPECT_LE(out.entries.size() - before, static_cast<std::size_t>(2 * N4Patch::kMidiForwardsPerBlock) * 5)
            << c.type << " x" << c.parts;
    }
    // The chord parts' note passed, and its release passes once per part.
    SeqRig rig(chain("MidiChord", 16), true);
    NoteRecorder& out = *rig.recorder(16);
    const std::uint8_t on[3] = {0x90, 48, 100};
    const std::uint8_t off[3] = {0x80, 48, 0};
    rig.patch->midiIn(on);
    rig.block();
    EXPECT_GT(out.noteOns().size(), 0u);
    EXPECT_GT(rig.patch->midiForwardsDropped(), 0);
    rig.patch->midiIn(off);
    rig.block();
    EXPECT_EQ(out.noteOffs().size(), 1u);
}

TEST(MidiChains, APatchOfTwoThousandRandomPartsStaysWithinTheBlocksBound)
{
    // A hostile patch: 2,000 MIDI parts of random types in random nesting,
    // chords and an All Notes Off played into it. Each block's forwards stay bounded.
    std::mt19937 random(64);
    int parts = 2000;
    std::string xml;
    while (parts > 0)
        xml += randomTree(random, parts, 0);
    SeqRig rig(xml, true);
    std::vector<NoteRecorder*> recorders = rig.recorders();
    ASSERT_FALSE(recorders.empty());
    const std::uint8_t events[][3] = {{0x90, 48, 100}, {0x90, 52, 90}, {0x90, 55, 80}, {0xB0, 123, 0},
                                      {0x90, 60, 100}, {0x80, 48, 0},  {0xB0, 120, 0}};
    for (const auto& e : events) {
        std::size_t before = 0;
        for (const NoteRecorder* r : recorders)
            before += r->entries.size();
        rig.patch->midiIn(e);
        rig.block();
        std::size_t after = 0;
        for (const NoteRecorder* r : recorders)
            after += r->entries.size();
        EXPECT_LE(after - before, static_cast<std::size_t>(2 * N4Patch::kMidiForwardsPerBlock))
            << std::hex << int(e[0]) << " " << std::dec << int(e[1]);
    }
    rig.run(2400); // 0.05 s
}
