// Chord detection through a patch: recognition and names, the root note at the end of
// the trigger window, phrases from MIDI files bent to the recognised chord, swing, latch,
// the phrase files handed back for the song, and refused phrase indexes and names.
#include "chord_rig.h"

#include <string>

using namespace seqrig;
using CD = ChordDetection;

namespace {

struct DetRig : ChordRig {
    DetRig() : ChordRig("ChordDetection") { info.position = 0.0; }
    void load(int phrase, const std::vector<std::uint8_t>& file)
    {
        EXPECT_TRUE(setBlob(0, CD::kPhrase1 + phrase, file.data(), static_cast<std::int32_t>(file.size())));
    }
};

// One bar: E4 (64) from 0 to 1, and a note-off-only tail at 3.5 so the bar is whole.
std::vector<std::uint8_t> onePhraseNote(int note = 64)
{
    return chordSmf({{0.0, 0x90, static_cast<double>(note), 100}, {1.0, 0x80, static_cast<double>(note), 0}});
}

} // namespace

TEST(ChordDetectionRecognition, ChordsAndNames)
{
    struct Case {
        std::vector<int> notes;
        int type, root, octave;
        const char* name;
    } cases[] = {
        {{52, 55, 60}, 0, 0, 4, "C         "},
        {{60, 64, 67, 69}, 4, 0, 5, "C6        "},
        {{57, 60, 64, 67}, 3, 9, 4, "Amin7     "},
        {{60, 63, 66, 69}, 14, 0, 5, "Cdim7     "},
        {{60, 62}, 2, 2, 5, "D7        "},
        {{61, 63}, 1, 3, 5, "D#min      "},
        {{60, 62, 64}, 0, 0, 5, "C         "},
        {{60, 61, 62}, 3, 2, 5, "Dmin7     "},
        {{}, -1, -1, 0, "          "},
    };
    for (const Case& c : cases) {
        int type = 0, root = 0, octave = 0;
        CD::recognise(c.notes.data(), static_cast<int>(c.notes.size()), &type, &root, &octave);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(octave, c.octave);
        if (c.notes.empty())
            continue;
        DetRig rig;
        rig.setStep(0, CD::kSequencerOn, 0);
        rig.pressAll(c.notes);
        EXPECT_EQ(rig.name(CD::kChordNameCode), c.name);
    }
    DetRig fresh;
    EXPECT_EQ(fresh.name(CD::kChordNameCode), "Display 1");
}

TEST(ChordDetectionRoot, OneRootNoteAtTheEndOfTheWindow)
{
    DetRig rig;
    rig.setStep(0, CD::kSequencerOn, 0);
    rig.setStep(0, CD::kLatency, 20); // 960 samples at 48 kHz
    rig.pressAll({60});
    rig.run(300);
    rig.pressAll({64});
    rig.run(300);
    rig.pressAll({67});
    rig.run(2048);
    EXPECT_EQ(rig.ons(), (std::vector<std::pair<long long, int>>{{960, 60}}));
    EXPECT_EQ(rig.cd().chordType(), 0);
    rig.releaseAll({60, 64, 67});
    rig.run(512);
    EXPECT_EQ(rig.offs(), (std::vector<std::pair<long long, int>>{{2648, 60}}));
    for (const auto& e : rig.out().entries)
        EXPECT_TRUE(e.event.isNoteOn() || e.event.isNoteOff()); // the played notes do not pass on
}

TEST(ChordDetectionRoot, OtherEventsPassOn)
{
    DetRig rig;
    rig.cc(0, 1, 64);
    rig.run(512);
    ASSERT_EQ(rig.out().entries.size(), 1u);
    EXPECT_EQ(rig.out().entries[0].event.type, 0xB0);
}

TEST(ChordDetectionPhrases, PhraseNotesFollowTheChord)
{
    struct Case {
        std::vector<int> chord;
        int expected;
    } cases[] = {
        {{57, 60, 64}, 60}, // A minor: E becomes C
        {{60, 64, 67}, 64}, // C major keeps E
        {{62, 65, 69}, 65}, // D minor: E -> D# (3) + 2 = F
    };
    for (const Case& c : cases) {
        DetRig rig;
        rig.load(0, onePhraseNote(64));
        rig.pressAll(c.chord);
        rig.run(2 * kBeat);
        ASSERT_FALSE(rig.ons().empty());
        EXPECT_EQ(rig.ons()[0], std::make_pair(0LL, c.expected));
        EXPECT_EQ(rig.offs()[0], std::make_pair(kBeat, c.expected));
    }
}

TEST(ChordDetectionPhrases, PhrasesLoopUntilReleasedAndLatchKeepsThem)
{
    for (bool latch : {false, true}) {
        DetRig rig;
        rig.setStep(0, CD::kLatch, latch ? 1 : 0);
        rig.load(0, onePhraseNote(64)); // one bar long
        rig.pressAll({60, 64, 67});
        rig.run(5 * kBeat);
        std::vector<long long> starts;
        for (const auto& e : rig.ons())
            starts.push_back(e.first);
        EXPECT_EQ(starts, (std::vector<long long>{0, 4 * kBeat}));
        rig.releaseAll({60, 64, 67});
        rig.run(4 * kBeat);
        EXPECT_EQ(rig.ons().size(), latch ? 3u : 2u);
        EXPECT_EQ(rig.cd().playing(), latch);
    }
}

TEST(ChordDetectionPhrases, SwingDelaysTheOffGridNote)
{
    DetRig rig;
    rig.setStep(0, CD::kSwingMode, 1); // "1/16/": grid 0.25
    rig.part(0)->setParameter(CD::kSwingDepth, 1.0f);
    rig.load(0, chordSmf({{0.0, 0x90, 60, 100}, {0.25, 0x90, 62, 100}, {0.5, 0x90, 64, 100}, {3.0, 0x80, 60, 0}}));
    rig.pressAll({60});
    rig.run(kBeat);
    std::vector<long long> starts;
    for (const auto& e : rig.ons())
        starts.push_back(e.first);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0);
    EXPECT_NEAR(static_cast<double>(starts[1]), 0.25 * kBeat + 0.0833333 * kBeat, 1.0);
    EXPECT_EQ(starts[2], kBeat / 2);
}

TEST(ChordDetectionPhrases, TransportStopEndsThePhraseWithZeroedModulation)
{
    DetRig rig;
    rig.load(0, onePhraseNote());
    rig.pressAll({60});
    rig.run(1024);
    rig.part(0)->transport(2, 0.0);
    EXPECT_FALSE(rig.cd().playing());
    EXPECT_EQ(rig.allNotesOffs(), 1);
    bool seen = false;
    for (const auto& e : rig.out().entries)
        if (e.event.type == 0x30) {
            seen = true;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&e.event);
            for (int i = 1; i < 32; ++i)
                EXPECT_EQ(b[i], 0) << i;
        }
    EXPECT_TRUE(seen);
}

TEST(ChordDetectionData, PhraseFilesAndNamesComeBackForTheSong)
{
    DetRig rig;
    const auto file = onePhraseNote();
    const auto kept = file;
    rig.load(2, file);
    EXPECT_EQ(file, kept); // the caller's bytes are not parsed in place
    EXPECT_EQ(rig.blob(0, CD::kPhrase1 + 2), file);
    EXPECT_TRUE(rig.blob(0, CD::kPhrase1 + 3).empty());
    EXPECT_EQ(rig.cd().phrase(2).count, 2);
    EXPECT_EQ(rig.cd().phrase(2).length, 4.0f);
    // A last event on a bar line gets one more bar.
    rig.load(4, chordSmf({{0.0, 0x90, 60, 100}, {4.0, 0x80, 60, 0}}));
    EXPECT_EQ(rig.cd().phrase(4).length, 8.0f);

    const std::string name = "Groove";
    EXPECT_TRUE(rig.setBlob(0, CD::kPhraseName1 + 2, name.c_str(), static_cast<std::int32_t>(name.size() + 1)));
    EXPECT_EQ(rig.name(CD::kPhraseName1 + 2), "Groove");
    const std::string tooLong(126, 'x');
    EXPECT_FALSE(rig.setBlob(0, CD::kPhraseName1 + 2, tooLong.c_str(), 126));
    EXPECT_EQ(rig.name(CD::kPhraseName1 + 2), "Groove");
    EXPECT_FALSE(rig.setBlob(0, 99, nullptr, 0));
}

TEST(ChordDetectionData, PhraseIndexTwelveIsRefused)
{
    DetRig rig;
    rig.setStep(0, CD::kCurPhrase, 5);
    EXPECT_EQ(rig.cd().currentPhrase(), 5);
    rig.setStep(0, CD::kCurPhrase, 12);
    EXPECT_EQ(rig.cd().currentPhrase(), 5);
    EXPECT_EQ(rig.part(0)->getParameter(CD::kCurPhrase), 5.0f / 12.0f);
}

TEST(ChordDetectionData, AnEmptyPhraseStopsAtOnce)
{
    DetRig rig;
    rig.setStep(0, CD::kCurPhrase, 7);
    rig.pressAll({60, 64, 67});
    rig.run(1024);
    EXPECT_FALSE(rig.cd().playing());
    EXPECT_TRUE(rig.ons().empty());
}

TEST(ChordDetectionData, PatchStateKeepsPhrasesAndNames)
{
    DetRig rig;
    const auto file = onePhraseNote(67);
    rig.load(3, file);
    const std::string name = "Walking";
    rig.setBlob(0, CD::kPhraseName1 + 3, name.c_str(), static_cast<std::int32_t>(name.size() + 1));
    ChordRig copy(rig.savedParts(), true);
    EXPECT_EQ(copy.blob(0, CD::kPhrase1 + 3), file);
    EXPECT_EQ(copy.cd().phrase(3).count, 2);
    EXPECT_EQ(copy.name(CD::kPhraseName1 + 3), name);
}
