// What the patch passes between the engine and its parts besides audio and notes: the
// lists of loaded and missing samples, sample relocation, transport, and how a MIDI part
// treats an element without a part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/N4PartList.h"
#include "engine/core/N4SampleList.h"
#include "patch_test_parts.h"

using namespace Zel::N4;
using namespace patchtest;

namespace {

// A part that holds "samples": answers the sample lists with a list made for each
// request, takes relocations whose old path it holds, and counts transport calls.
class SampleHolder : public TestEffect {
public:
    using TestEffect::TestEffect;
    // The entries of the last answer belong to the holder, so a list it gave out is dead once the
    // holder is gone.
    ~SampleHolder() override { freeEntries(); }

    // Each sample list request first frees the entries of the previous answer, even when the other
    // code is asked for. A pointer returned earlier is therefore dangling after the next request,
    // and a caller has to copy what it wants to keep, as gather() does.
    const void* getData(std::int32_t code, std::int32_t* size) override
    {
        if (code == kN4LoadedSamplesCode || code == kN4MissingSamplesCode) {
            freeEntries();
            const std::vector<std::string>& names = code == kN4LoadedSamplesCode ? loaded : missing;
            N4SampleListEntry* head = nullptr;
            // Walking the names backwards and putting each entry in front keeps the order of the
            // vector: {"a.wav", "b.wav"} becomes a.wav -> b.wav.
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                auto* e = new N4SampleListEntry{strdup(it->c_str()), nullptr, head};
                entries.push_back(e);
                head = e;
            }
            *size = head ? 24 : 0;
            // With no names the loop never runs, so the answer is null with size 0.
            return head;
        }
        return TestEffect::getData(code, size);
    }
    bool setData(std::int32_t code, const void* data, std::int32_t size) override
    {
        // paths[0] is the old path. The length is recorded before the search, so refused requests
        // are counted as well. The names in loaded are only compared, never rewritten, and a
        // second request for the same old path would be accepted again.
        if (code == 'N4sr' || code == 'N4sd') {
            received.push_back(size);
            const char* const* paths = static_cast<const char* const*>(data);
            for (std::string& name : loaded)
                if (name == paths[0])
                    return true;
            return false;
        }
        return TestEffect::setData(code, data, size);
    }
    void transport(std::uint32_t flags, double position) override
    {
        transports.push_back({flags, position});
    }

    // The tests fill these two directly after the load; a later request sees the change at once
    // because the list is rebuilt each time.
    std::vector<std::string> loaded;
    std::vector<std::string> missing;
    // The length of each relocation request, in order of arrival, taken or not.
    std::vector<std::int32_t> received;
    std::vector<std::pair<std::uint32_t, double>> transports;

private:
    // The path comes from strdup and needs free, the entry from new and needs delete. Clearing the
    // vector keeps the destructor or the next request from freeing the same entries twice.
    void freeEntries()
    {
        for (N4SampleListEntry* e : entries) {
            std::free(e->path);
            delete e;
        }
        entries.clear();
    }
    std::vector<N4SampleListEntry*> entries;
};

// The index must name a SampleHolder, which in ServicesRig means 0 or 2. Part 1 is a TestSynth,
// for which the cast gives null.
SampleHolder& holderAt(N4Patch& p, int index)
{
    return *dynamic_cast<SampleHolder*>(p.getPartObject(index));
}

// Asks the patch for one sample list and copies the paths into strings, so the result outlives the
// next request that frees the entries.
std::vector<std::string> gather(N4Patch& p, std::int32_t code)
{
    std::int32_t size = 0;
    const void* answer = p.getData(code, &size);
    // The answer is not an entry but eight bytes that hold the pointer to the first entry, hence
    // the memcpy into e below.
    EXPECT_EQ(size, 8);
    std::vector<std::string> paths;
    N4SampleListEntry* e = nullptr;
    std::memcpy(&e, answer, sizeof e);
    // The guard ends the walk after 100 entries, so a list chained into a circle shows up as a
    // wrong result instead of a test that never ends.
    for (int guard = 0; e && guard < 100; e = e->next, ++guard)
        paths.emplace_back(e->path);
    return paths;
}

// Two holders with a synth between them, so the lists have to be collected across a part that is
// no SampleHolder.
struct ServicesRig : PatchRig {
    ServicesRig()
    {
        // The type must be registered before the load, since the document names it and an unknown
        // type creates no part.
        N4ModuleRegistry::registerModule("TestSampleHolder", &make<SampleHolder>, AudioEffect);
        EXPECT_TRUE(load("<N4Patch>" + partXml("TestSampleHolder") + partXml("TestSynth") +
                         partXml("TestSampleHolder") + "</N4Patch>"));
        holderAt(*patch, 0).loaded = {"a.wav", "b.wav"};
        holderAt(*patch, 0).missing = {"gone.wav"};
        holderAt(*patch, 2).loaded = {"c.wav"};
    }
};

} // namespace

// Part 2 comes first with c.wav, then part 0 with its own order kept: a.wav, b.wav.
TEST(PatchServices, SampleListsOfAllPartsAreChainedLaterPartsFirst)
{
    ServicesRig rig;
    N4Patch& p = *rig.patch;
    const std::vector<std::string> expected = {"c.wav", "a.wav", "b.wav"};
    EXPECT_EQ(gather(p, kN4LoadedSamplesCode), expected);
    // Asking again (the parts make new lists) gives the same list, without loops.
    EXPECT_EQ(gather(p, kN4LoadedSamplesCode), expected);
    // One holder has missing samples and the other has none, so an empty answer from one part must
    // not cut off the list. Once both are empty the patch still answers with eight bytes, now
    // holding a null pointer.
    EXPECT_EQ(gather(p, kN4MissingSamplesCode), std::vector<std::string>{"gone.wav"});
    holderAt(p, 0).missing.clear();
    EXPECT_TRUE(gather(p, kN4MissingSamplesCode).empty());
}

// The third field of an entry is its next pointer, so a1 leads to a2 and b1 stands alone.
TEST(PatchServices, ChainingTheSameListsAgainChangesNothingAndCyclesAreLeftOut)
{
    N4SampleListEntry a2{nullptr, nullptr, nullptr};
    N4SampleListEntry a1{nullptr, nullptr, &a2};
    N4SampleListEntry b1{nullptr, nullptr, nullptr};
    // The second list goes in front and its tail is linked to the first: b1 -> a1 -> a2.
    N4SampleListEntry* head = chainSampleList(chainSampleList(nullptr, &a1), &b1);
    EXPECT_EQ(head, &b1);
    EXPECT_EQ(b1.next, &a1);
    // The same two lists gathered again: b1 already leads to a1.
    head = chainSampleList(chainSampleList(nullptr, &a1), &b1);
    EXPECT_EQ(head, &b1);
    EXPECT_EQ(b1.next, &a1);
    // The tail reached from b1 is now a2, which is also the tail of the list to be added. Linking
    // it to a1 would close a circle, so it must stay null.
    EXPECT_EQ(a2.next, nullptr);
    // A list that runs in a circle is not taken.
    N4SampleListEntry c1{nullptr, nullptr, nullptr};
    N4SampleListEntry c2{nullptr, nullptr, &c1};
    c1.next = &c2;
    // The list passed first comes back as it was, so one bad list does not lose those gathered
    // before it.
    EXPECT_EQ(chainSampleList(&a1, &c1, 16), &a1);
}

TEST(PatchServices, RelocationsReachEveryPartAndSucceedWhenOneTakesThem)
{
    ServicesRig rig;
    N4Patch& p = *rig.patch;
    const char* move[2] = {"c.wav", "d.wav"};
    // Part 0 does not hold c.wav and part 2 does; one acceptance is enough for true. The length 16
    // covers the two 8-byte pointers.
    EXPECT_TRUE(p.setData('N4sr', move, 16));
    const char* unknown[2] = {"x.wav", "y.wav"};
    EXPECT_FALSE(p.setData('N4sr', unknown, 16));
    EXPECT_FALSE(p.setData('N4sd', unknown, 16));
    // Both holders saw all three, with the caller's length unchanged.
    for (int i : {0, 2})
        EXPECT_EQ(holderAt(p, i).received, (std::vector<std::int32_t>{16, 16, 16})) << i;
}

TEST(PatchServices, TransportReachesEveryPartAndResyncsTempoLockedLfos)
{
    ServicesRig rig;
    N4Patch& p = *rig.patch;
    p.setParameter(N4Patch::kMod1Sync, 1.0f);
    p.setParameter(N4Patch::kMod1Rate, 1.0f); // "16": four cycles per beat
    // At 90 beats per minute and four cycles per beat the LFO runs at 90 * 4 / 60 = 6 cycles per
    // second. Position 2.1 lies 0.1 beyond the bar offset 2.0, and 0.1 * 4 gives the expected
    // phase of 0.4.
    rig.info.tempo = 90.0;
    rig.info.position = 2.1;
    rig.info.barOffset = 2.0;
    p.transport(zelPlugin::kTransportTempoChanged, 2.1);
    for (int i : {0, 2}) {
        ASSERT_EQ(holderAt(p, i).transports.size(), 1u) << i;
        EXPECT_EQ(holderAt(p, i).transports[0].first, static_cast<std::uint32_t>(zelPlugin::kTransportTempoChanged));
    }
    const ModulatorParams& lfo = p.lfo(0);
    EXPECT_NEAR(lfo.ratePerControlBlock, (90.0 * 4.0 / 60.0) / lfo.controlRate, 1e-9);
    EXPECT_NEAR(lfo.syncPhase, 0.4, 1e-9);
    // The free-running LFO 2 is left alone by a tempo change.
    const double free = p.lfo(1).ratePerControlBlock;
    rig.info.tempo = 60.0;
    p.transport(zelPlugin::kTransportTempoChanged, 2.1);
    // Compared exactly, not nearly: the rate must not change even by a rounding step when the
    // tempo goes from 90 to 60.
    EXPECT_EQ(p.lfo(1).ratePerControlBlock, free);
}

// The list is built by hand, without a patch, because this puts an element with a null record in
// the middle of a group's span.
TEST(PatchServices, MidiPartPassesOverAnElementWithoutAPart)
{
    registerTestParts();
    zqStreamInfo info;
    auto* group = new TestMidiPart(nullptr, &info);
    auto* first = new TestSynth(nullptr, &info);
    auto* last = new TestSynth(nullptr, &info);
    N4PartList* list = N4PartList::create(4);
    ASSERT_NE(list, nullptr);
    N4PartRecord* records[3] = {new N4PartRecord, new N4PartRecord, new N4PartRecord};
    zqDSP* objects[3] = {group, first, last};
    const N4PartKind kinds[3] = {MidiGroup, Instrument, Instrument};
    for (int i = 0; i < 3; ++i) {
        records[i]->object = objects[i];
        records[i]->kind = kinds[i];
        records[i]->receivesMidi = 1;
    }
    // group { first, (empty element), last }
    (*list)[0] = N4PartElement{records[0], 1, 3};
    (*list)[1] = N4PartElement{records[1], 1, 0};
    (*list)[2] = N4PartElement{nullptr, 1, 0};
    (*list)[3] = N4PartElement{records[2], 1, 0};
    // The group gets the address of its own element, and its children are the elements that follow
    // it in the array. Its count of 3 includes the empty one; if that were not counted, the walk
    // would end before last or run past it.
    ASSERT_TRUE(group->setData('N4pc', &(*list)[0], 16));

    const N4Event note = N4Event::noteOn(60, 100, 1.0f);
    EXPECT_TRUE(group->midiEvent(&note));
    // One held note in each synth shows that the walk neither stopped at the empty element nor
    // visited a child twice.
    EXPECT_EQ(first->held, 1);
    EXPECT_EQ(last->held, 1);
    N4PartList::destroy(list);
}
