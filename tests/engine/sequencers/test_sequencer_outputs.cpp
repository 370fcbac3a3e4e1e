// What the sequencers hand the instruments below them: extended notes reach an instrument
// that does not read the extension as the plain notes they carry, every sequencer type
// sounds above the product's tube synth (rendered through the n4-render library), and a
// sequencer switched off stops and releases every note it started.
#include "phrase_files.h"
#include "roll_rig.h"

#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "tools/n4render/N4Render.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace seqrig;
using Zel::N4::ChordDetection;
using Zel::N4::ChordProcessor;
using Zel::N4::N4Event;
using Zel::N4::PolyPhraseSeq;
using Zel::N4::RexPlayer;
using Zel::N4::SliceSequencer;

void setStep(zqDSP* part, int param, int step)
{
    part->setParameter(param, part->getParameterInfo(param)->type->fromStep(step));
}

bool setBlob(zqDSP* part, std::int32_t code, const std::vector<std::uint8_t>& blob)
{
    return part->setData(code, blob.data(), static_cast<std::int32_t>(blob.size()));
}

// A slice variation of one trigger on every beat of a one-bar loop.
std::vector<std::uint8_t> sliceVariation()
{
    SliceSequencer::SlicePattern p;
    for (int i = 0; i < 4; ++i) {
        p.events[p.count].time = static_cast<float>(i);
        p.events[p.count++].slice = i;
    }
    std::vector<std::uint8_t> b(SliceSequencer::kPatternBytes);
    b.resize(static_cast<std::size_t>(SliceSequencer::writeVariation(p, b.data())));
    return b;
}

// A REX slice list of eight slices, half a beat apart, in a one-bar loop.
std::vector<std::uint8_t> rexVariation()
{
    RexPlayer::Variation v;
    v.count = 8;
    v.length = 4.0f;
    for (int i = 0; i < v.count; ++i) {
        v.slices[i].note = static_cast<std::uint8_t>(24 + 12 + i);
        v.slices[i].index = i;
        v.slices[i].start = 0.5f * static_cast<float>(i);
    }
    std::vector<std::uint8_t> b(8 + 32 * 92);
    b.resize(static_cast<std::size_t>(RexPlayer::writeVariation(v, b.data())));
    return b;
}

// A one-bar phrase of quarter notes rising from key 48.
std::vector<std::uint8_t> phraseFile()
{
    std::vector<phrasefiles::MidiEv> ev;
    for (int i = 0; i < 4; ++i)
        phrasefiles::note(ev, i, i + 0.5, 48 + 2 * i);
    return phrasefiles::smf(ev);
}

// One sequencer type: its patch part, what it needs loaded, and the keys that start it.
struct SequencerCase {
    const char* type;
    std::function<void(zqDSP*)> setup;
    std::vector<int> keys;
};

const std::vector<SequencerCase>& sequencerCases()
{
    static const std::vector<SequencerCase> cases = {
        {"MonoStepSequencer", nullptr, {36}},
        {"PolyPhraseSeq", [](zqDSP* p) { setStep(p, PolyPhraseSeq::kSync, 3); }, {36}},
        {"MonoPianoRoll",
         [](zqDSP* p) {
             setStep(p, MonoPianoRoll::kSync, 3);
             fillPhrase(*dynamic_cast<MonoPianoRoll*>(p), 0, {{0.0f, 0.5f, 12}, {1.0f, 0.5f, 14}, {2.0f, 0.5f, 16}},
                        4.0f);
         },
         {36}},
        {"SimpleDrumSequencer", nullptr, {60}},
        {"SliceSequencer",
         [](zqDSP* p) {
             setStep(p, SliceSequencer::kSync, 3);
             EXPECT_TRUE(setBlob(p, SliceSequencer::kVariation1, sliceVariation()));
         },
         {36}},
        {"DrumPlayer", [](zqDSP* p) { EXPECT_TRUE(setBlob(p, 4, phraseFile())); }, {36}},
        {"PhrasePlayer", [](zqDSP* p) { EXPECT_TRUE(setBlob(p, 5, phraseFile())); }, {36}},
        {"RexPlayer",
         [](zqDSP* p) {
             EXPECT_TRUE(setBlob(p, RexPlayer::kVariation1, rexVariation()));
             setStep(p, RexPlayer::kLength, 0);    // "Original"
             setStep(p, RexPlayer::kSplitMode, 4); // "Loop from C3"
         },
         {84}},
        {"ChordProcessor",
         [](zqDSP* p) {
             setStep(p, ChordProcessor::kHumanizeDepth, 0);
             setStep(p, ChordProcessor::kMode, 0); // "Manual"
         },
         {48, 52, 55}},
        {"ChordDetection", [](zqDSP* p) { setStep(p, ChordDetection::kSequencerOn, 0); }, {60, 64, 67}},
        // Sends no notes of its own: the keys pass on to the instrument.
        {"LoopAutomator", nullptr, {60}},
    };
    return cases;
}

TEST(SequencerOutputs, EverySequencerSoundsAboveTheTubeSynth)
{
    for (const SequencerCase& c : sequencerCases()) {
        n4render::PatchRenderer r;
        std::string error;
        const std::string xml = std::string("<N4Patch><N4Part Type=\"") + c.type +
                                "\" Children=\"1\"/><N4Part Type=\"TorvixTubeSynth\"/></N4Patch>";
        ASSERT_TRUE(r.loadPatchXml(xml, error)) << c.type << ": " << error;
        zqDSP* seq = r.patch()->getPartObject(0);
        ASSERT_NE(seq, nullptr) << c.type;
        if (c.setup)
            c.setup(seq);
        std::vector<n4render::TimedMidi> keys;
        for (int k : c.keys)
            keys.push_back({0.0, {0x90, static_cast<std::uint8_t>(k), 100}});
        n4render::RenderResult out;
        ASSERT_TRUE(r.render(2.0, keys, nullptr, out)) << c.type;
        EXPECT_EQ(out.nonFiniteSamples, 0) << c.type;
        EXPECT_GT(out.peak, 0.01f) << c.type;
        EXPECT_LT(out.peak, 8.0f) << c.type;
    }
}

// The sequencers' extended notes reach the instrument that reads them whole and the one
// that does not as the plain notes they carry: same keys, velocities, gains and times.
TEST(SequencerOutputs, ExtendedNotesReachPlainInstrumentsAsTheNotesTheyCarry)
{
    for (const char* type : {"PolyPhraseSeq", "SimpleDrumSequencer"}) {
        SeqRig rig(parent(type, 2) + rec() + plainRec(), true);
        const SequencerCase* c = nullptr;
        for (const SequencerCase& s : sequencerCases())
            if (std::string(s.type) == type)
                c = &s;
        ASSERT_NE(c, nullptr);
        if (c->setup)
            c->setup(rig.part(0));
        for (int k : c->keys)
            rig.press(0, k);
        rig.run(2 * kBeat);
        for (int k : c->keys)
            rig.release(0, k);
        rig.run(kBeat);
        const auto& whole = rig.recorder(1)->entries;
        const auto& plain = rig.recorder(2)->entries;
        ASSERT_EQ(plain.size(), whole.size()) << type;
        int extended = 0;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            const N4Event& a = whole[i].event;
            const N4Event& b = plain[i].event;
            const bool isExtended = a.kind() == 0x60;
            extended += isExtended;
            EXPECT_EQ(b.type, isExtended ? 0x10 : a.type) << type << " " << i;
            EXPECT_EQ(b.data1, a.data1) << type << " " << i;
            EXPECT_EQ(b.data2, a.data2) << type << " " << i;
            EXPECT_EQ(b.transpose, a.transpose) << type << " " << i;
            EXPECT_EQ(b.gain, a.gain) << type << " " << i;
            EXPECT_EQ(plain[i].sample, whole[i].sample) << type << " " << i;
        }
        EXPECT_GE(extended, 2) << type;
    }
}

// The instruments that read the extension of an extended note keep getting it whole;
// every other instrument, the product's tube synth among them, gets the plain note.
TEST(SequencerOutputs, OnlyInstrumentsThatReadTheExtensionGetIt)
{
    n4render::registerModules();
    struct Case { const char* type; int reads; } cases[] = {
        {"SlicePlayer", 1}, {"Stretcher", 1}, {"ElectricPianoModel", 1}, {"VintageBassline", 1},
        {"AudioInputSynth", 1}, {"DrumSynth", 1}, {"TorvixTubeSynth", 0}, {"Sampler", 0},
        {"SuperAnalog", 0}, {"BasslineMKII", 0}, {"PhysicalModel", 0}, {"VocalCords", 0},
    };
    zqStreamInfo info;
    zqDSP parent(nullptr, &info);
    for (const Case& c : cases) {
        Zel::N4::N4ModuleCreation made;
        ASSERT_TRUE(Zel::N4::N4ModuleRegistry::instantiate(c.type, &parent, &info, made)) << c.type;
        EXPECT_EQ(made.kind, Zel::N4::Instrument) << c.type;
        EXPECT_EQ(made.readsNoteExtension, c.reads) << c.type;
        made.object->release();
    }
}

// The notes still sounding at the recorder: each note-on until a note-off of its key;
// controllers 120 and 123 end them all.
std::multiset<int> soundingAt(const NoteRecorder& r)
{
    std::multiset<int> on;
    for (const auto& en : r.entries) {
        const N4Event& e = en.event;
        if (e.isNoteOn()) {
            on.insert(e.data1);
        } else if (e.isNoteOff()) {
            auto it = on.find(e.data1);
            if (it != on.end())
                on.erase(it);
        } else if (e.kind() == 0xB0 && (e.data1 == 120 || e.data1 == 123)) {
            on.clear();
        }
    }
    return on;
}

// "Modul Active" switched off while the sequencer plays: playback stops, every note it
// started is released, and the keys still held then pass through as the player's own.
TEST(SequencerOutputs, SwitchedOffStopsAndReleasesEveryNoteItStarted)
{
    for (const SequencerCase& c : sequencerCases()) {
        const std::string type = c.type;
        if (type == "DrumPlayer" || type == "PhrasePlayer" || type == "RexPlayer" || type == "ChordDetection" ||
            type == "LoopAutomator")
            continue; // no "Modul Active" switch, or no notes of its own
        SeqRig rig(parent(c.type, 1) + rec(), true);
        if (c.setup)
            c.setup(rig.part(0));
        for (int k : c.keys)
            rig.press(0, k);
        rig.run(kBeat + kBeat / 8);
        ASSERT_FALSE(rig.out().noteOns().empty()) << type;
        rig.part(0)->setParameter(0, 0.0f);
        rig.run(kBlock);
        const std::size_t stopped = rig.out().entries.size();
        EXPECT_TRUE(soundingAt(rig.out()).empty()) << type;
        rig.run(4 * kBeat); // keys still held: nothing more of the pattern
        for (std::size_t i = stopped; i < rig.out().entries.size(); ++i)
            EXPECT_FALSE(rig.out().entries[i].event.isNoteOn()) << type;
        for (int k : c.keys)
            rig.release(0, k);
        rig.run(kBlock);
        EXPECT_TRUE(soundingAt(rig.out()).empty()) << type;
        // Switched off, keys are the player's notes and pass through.
        rig.press(0, 72);
        EXPECT_EQ(rig.out().entries.back().event.data1, 72) << type;
        EXPECT_TRUE(rig.out().entries.back().event.isNoteOn()) << type;
    }
}

} // namespace
