// The step sequencer allocates nothing on the audio thread: keys, pattern switches,
// ping-pong lanes, chords, groove, humanize, requests carried out and transport stops,
// with every C++ allocation counted during the engine's blocks, MIDI and transport.
// Sanitizer builds bring their own allocator; there the test is left out.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include "poly_rig.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/counting_allocator.h"

using namespace seqrig;
using S = MonoStepSequencer;

namespace {

// One block through the engine, without the rig's own output recording.
void audioBlock(SeqRig& rig)
{
    rig.streams.beginBlock(rig.hostPtrs, rig.hostPtrs, kBlock, 0);
    std::uint32_t flags = 0;
    rig.patch->process(rig.streams.patchBus.channels, rig.streams.patchBus.channels, kBlock, &flags, 0);
    rig.streams.endBlock(kBlock, 0);
    rig.info.advance(kBlock);
}

} // namespace

TEST(MonoStepRealtime, PlayingAllocatesNothing)
{
    SeqRig rig;
    Pattern p;
    for (int l = 0; l < 8; ++l) {
        auto& lane = p.lane(l);
        lane.active = 1;
        lane.type = l < 4 ? 0 : 1;
        lane.speed = l % 6;
        lane.pingPong = l % 2;
        lane.loopStart = l;
        lane.loopEnd = 9 + 3 * l;
        for (int s = 0; s < 64; ++s) {
            lane.steps[s].flags = (s + l) % 3 != 0;
            lane.steps[s].chord = (s * 7) % 27;
            lane.steps[s].transpose = (s % 9) - 4;
            lane.steps[s].gate = s % 25;
            lane.steps[s].value = 0.1f * (s % 10);
        }
    }
    ASSERT_TRUE(p.send(rig, 0));
    ASSERT_TRUE(p.send(rig, 1));
    rig.setStep(0, S::kGrooveMode, 4);
    rig.part(0)->setParameter(S::kGrooveDepth, 0.7f);
    rig.part(0)->setParameter(S::kHumanizeDepth, 0.5f);
    rig.setStep(0, S::kScaleType, 3);
    NoteRecorder& out = rig.out();
    out.entries.reserve(1 << 20);
    out.pieces.reserve(1 << 20);
    audioBlock(rig);

    g_allocations = 0;
    t_counting = true;
    ::operator delete(::operator new(16)); // the counter sees what happens while it counts
    t_counting = false;
    ASSERT_EQ(g_allocations.load(), 1);

    g_allocations = 0;
    for (int round = 0; round < 6; ++round) {
        t_counting = true;
        rig.press(0, 36 + round % 2);
        rig.press(0, 60 + round);
        for (int b = 0; b < 120; ++b)
            audioBlock(rig);
        rig.release(0, 36 + round % 2);
        t_counting = false;
        // Editor-thread changes (not counted) raise requests that the counted blocks carry out.
        rig.setStep(0, S::kSpeed, round % 3);
        const std::int32_t device = round % 3;
        rig.part(0)->setData('slA1', &device, 4);
        t_counting = true;
        for (int b = 0; b < 30; ++b)
            audioBlock(rig);
        if (round == 3)
            rig.patch->transport(2, 0.0);
        t_counting = false;
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(rig.ons().size(), 100u);
}

// The poly phrase sequencer as well: keys in both zones, note repeat, accents, humanize,
// recording, editor requests and transport stops.
TEST(PolyPhraseRealtime, PlayingAllocatesNothing)
{
    using PP = PolyPhraseSeq;
    PolyRig rig;
    rig.fill(1, {{0.0f, 2.0f, 0}, {0.5f, 1.0f, 7}, {1.0f, 0.5f, 12}, {2.0f, 1.5f, 3}, {3.0f, 0.25f, 5}}, 4.0f);
    rig.poly().phrase(1).events[2].flags = PhraseEvent::Legato;
    rig.poly().updateLoopStartIndex(-1);
    rig.setStep(0, PP::kNoteRepeat, 3);
    rig.setStep(0, PP::kNoteRepeatMode, 2);
    rig.part(0)->setParameter(PP::kNoteRepeatModeDepth, 0.8f);
    rig.part(0)->setParameter(PP::kAccentuate, 0.5f);
    rig.part(0)->setParameter(PP::kHumanizeVelo, 0.3f);
    rig.setStep(0, PP::kGrooveMode, 7);
    rig.setStep(0, PP::kScale, 4);
    NoteRecorder& out = rig.out();
    out.entries.reserve(1 << 20);
    out.pieces.reserve(1 << 20);
    audioBlock(rig);
    g_allocations = 0;
    for (int round = 0; round < 6; ++round) {
        t_counting = true;
        rig.press(0, 36 + round % 2);
        rig.press(0, 60 + round);
        for (int b = 0; b < 120; ++b)
            audioBlock(rig);
        rig.release(0, 36 + round % 2);
        rig.release(0, 60 + round);
        t_counting = false;
        const std::int32_t p = 1 - round % 2;
        rig.part(0)->setData('patt', &p, 4);
        const std::uint8_t record = round == 2 ? 1 : 0;
        rig.part(0)->setData('reco', &record, 1);
        rig.setStep(0, PP::kSpeed, round % 3 + 1);
        t_counting = true;
        for (int b = 0; b < 30; ++b)
            audioBlock(rig);
        rig.press(0, 70);
        audioBlock(rig);
        rig.release(0, 70);
        if (round == 3)
            rig.patch->transport(2, 0.0);
        t_counting = false;
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(rig.ons().size(), 100u);
}

#endif
