// The phoneme sequencer: its table and sequence text, phoneme queueing rules, the
// tract it glides and what its noise child hears, in a patch of recording children.
#include "engine/modules/midi/VocalSynth.h"

#include "midi_rig.h"

#include <cmath>

using namespace midirig;

namespace {

using V = VocalSynth;

struct VoiceRig : MidiRig {
    explicit VoiceRig(float rate = 44100.0f) : MidiRig(parent("VocalSynth", 2) + rec() + rec(), 256, 120.0, rate) {}
    V& voice() { return *as<V>(0); }
    std::vector<int> queuedPhonemes()
    {
        std::vector<int> p;
        for (int i = 0; i < voice().queuedCount(); ++i)
            p.push_back(voice().queued(i).phoneme);
        return p;
    }
    void flush()
    {
        run(44100); // every queued phoneme applies
    }
};

TEST(VocalSynth, PhonemeTableAndNames)
{
    struct Row { int index; const char* name; int closure; int voicing; float gain; bool shape; } rows[] = {
        {0, "STOP", 50, 0, 0.0f, false}, {7, "a", 0, 0, 0.6387f, true},   {13, "ee", 0, 0, 0.37f, true},
        {20, "b", 14, 120, 0.0f, false}, {29, "t", 63, 0, 0.0f, false},   {31, "s", 109, -120, 0.0f, false},
        {32, "z", 0, -120, 0.3f, true},  {42, "START", 0, 0, 0.0f, false},
    };
    for (const Row& r : rows) {
        const V::Phoneme& p = V::phoneme(r.index);
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.closureMs, r.closure);
        EXPECT_EQ(p.voicing, r.voicing);
        EXPECT_FLOAT_EQ(p.gain, r.gain);
        EXPECT_EQ(p.shape != nullptr, r.shape) << r.name;
        EXPECT_EQ(V::phonemeIndex(r.name), r.index);
    }
    EXPECT_EQ(V::phoneme(32).shape, V::phoneme(25).shape); // "z" shares the shape of "v"
    EXPECT_FLOAT_EQ(V::phoneme(7).shape[0], -0.7857f);
    EXPECT_FLOAT_EQ(V::phoneme(2).shape[19], 0.0698f);
    for (int i = 0; i < V::kPhonemes; ++i) {
        const float* shape = V::phoneme(i).shape;
        for (int j = 0; shape && j < V::kOrder; ++j) {
            EXPECT_LT(std::fabs(shape[j]), 0.965f) << V::phoneme(i).name << " " << j;
        }
    }
    EXPECT_EQ(V::phonemeIndex("xyz"), 0);
}

TEST(VocalSynth, SequenceText)
{
    V::Entry e[V::kMaxEntries];
    V::parseSequence("l 10 80 ah 25 0", e);
    EXPECT_EQ(e[0].phoneme, V::phonemeIndex("l"));
    EXPECT_EQ(e[0].transitionMs, 10);
    EXPECT_EQ(e[1].delayMs, 80);
    EXPECT_EQ(e[1].phoneme, V::phonemeIndex("ah"));
    EXPECT_EQ(e[1].transitionMs, 25);
    EXPECT_EQ(e[2].phoneme, -1);

    V::Entry f[V::kMaxEntries];
    V::parseSequence("oo20 30\tqq 5 7 ee", f); // digits end a name; unknown names are "STOP"
    EXPECT_EQ(f[0].phoneme, V::phonemeIndex("oo"));
    EXPECT_EQ(f[0].transitionMs, 20);
    EXPECT_EQ(f[1].delayMs, 30);
    EXPECT_EQ(f[1].phoneme, 0);
    EXPECT_EQ(f[1].transitionMs, 5);
    EXPECT_EQ(f[2].delayMs, 7);
    EXPECT_EQ(f[2].phoneme, V::phonemeIndex("ee"));
    EXPECT_EQ(f[3].phoneme, -1);

    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "a 1 1 ";
    V::Entry g[V::kMaxEntries];
    V::parseSequence(many, g);
    EXPECT_EQ(g[63].phoneme, -1); // at most 63 groups

    VoiceRig rig;
    EXPECT_EQ(rig.text(0, V::kPhonemeSequence), "l 10 80 ah 25 0");
    rig.part(0)->setData(V::kPhonemeSequence, "ee 5 0", 7);
    EXPECT_EQ(rig.text(0, V::kPhonemeSequence), "ee 5 0");
}

TEST(VocalSynth, KeysAbove78TriggerPhonemes)
{
    VoiceRig rig;
    rig.press(0, 79 + 13); // a vowel first: after "STOP" a phoneme comes in at once
    rig.flush();
    rig.press(0, 86, 127); // "a"
    rig.block();
    EXPECT_EQ(rig.voice().lastApplied(), 7);
    EXPECT_FLOAT_EQ(rig.voice().targetGain(), 0.6387f);
    const int transition = static_cast<int>(std::exp(5.7 - 0.03 * 127)); // about 6 ms
    EXPECT_EQ(transition, 6);
    EXPECT_NEAR(rig.voice().coefficientSmoothing(), 1.0f - std::exp(-1.7f / 6.0f), 1e-6f);
    EXPECT_FALSE(rig.voice().stopped());
    // The noise child hears key 67 + phoneme; the voice child hears nothing of it.
    EXPECT_EQ(rig.recorder(1)->noteOns().back(), 67 + 7);
    EXPECT_TRUE(rig.recorder(2)->entries.empty());
    rig.recorder(1)->entries.clear();
    rig.release(0, 86); // swallowed
    rig.press(0, 122);  // above the table: ignored
    rig.block();
    EXPECT_TRUE(rig.recorder(2)->entries.empty());
    EXPECT_TRUE(rig.recorder(1)->entries.empty());
}

TEST(VocalSynth, StopsGetAClosureFirst)
{
    VoiceRig rig;
    rig.flush();
    rig.press(0, 79 + 7);  // "a"
    rig.press(0, 79 + 29); // "t"
    EXPECT_EQ(rig.queuedPhonemes(), (std::vector<int>{7, 0, 29, 29}));
    EXPECT_EQ(rig.voice().queued(1).transitionMs, 120);
    EXPECT_EQ(rig.voice().queued(2).wait, static_cast<std::int64_t>(44100 * 0.001 * 50));
    EXPECT_EQ(rig.voice().queued(3).wait, static_cast<std::int64_t>(44100 * 0.001 * 63));

    VoiceRig stopLength;
    stopLength.part(0)->setParameter(V::kStopLength, 0.5f);
    stopLength.flush();
    stopLength.press(0, 79 + 29);
    EXPECT_EQ(stopLength.voice().queued(stopLength.voice().queuedCount() - 1).wait,
              static_cast<std::int64_t>(44100 * 0.001 * 100));

    VoiceRig voiced; // "b" is voiced: "oo" comes first
    voiced.flush();
    voiced.press(0, 79 + 20);
    EXPECT_EQ(voiced.queuedPhonemes(), (std::vector<int>{2, 20, 20}));
}

TEST(VocalSynth, TheFirstKeyStartsTheSequenceAndTheLastClosesIt)
{
    VoiceRig rig;
    rig.flush();
    rig.press(0, 60);
    EXPECT_EQ(rig.queuedPhonemes(), (std::vector<int>{V::phonemeIndex("l"), V::phonemeIndex("ah")}));
    rig.press(0, 64); // a second key only changes the voice's pitch
    EXPECT_EQ(rig.voice().queuedCount(), 2);
    EXPECT_EQ(rig.recorder(2)->noteOns(), (std::vector<int>{60, 64}));
    rig.flush();
    EXPECT_EQ(rig.voice().lastApplied(), V::phonemeIndex("ah"));
    rig.release(0, 60);
    rig.release(0, 64);
    EXPECT_EQ(rig.queuedPhonemes(), (std::vector<int>{0}));
    rig.flush();
    EXPECT_TRUE(rig.voice().stopped());
}

TEST(VocalSynth, RateDependentSettings)
{
    struct Case { float rate; float stretch; int rows; } cases[] = {
        {44100.0f, 1.0f, 3}, {48000.0f, 0.91875f, 3}, {96000.0f, 0.91875f, 6}, {88200.0f, 1.0f, 6}, {32000.0f, 1.0f, 3},
    };
    for (const Case& c : cases) {
        VoiceRig rig(c.rate);
        EXPECT_FLOAT_EQ(rig.voice().formantStretch(), c.stretch) << c.rate;
        EXPECT_EQ(rig.voice().latticeRows(), c.rows) << c.rate;
    }
}

TEST(VocalSynth, TheFormantStretchReadsTheShapeBetweenItsCoefficients)
{
    VoiceRig rig;
    rig.part(0)->setParameter(V::kFormant, 1.0f); // stretch 1.33
    rig.flush();
    rig.press(0, 79 + 13); // "ee"
    rig.block();
    const float* shape = V::phoneme(13).shape;
    const float* target = rig.voice().targetShape();
    EXPECT_FLOAT_EQ(target[0], shape[0]);
    const float pos = 3 * 1.33f;
    EXPECT_NEAR(target[3], shape[3] + (shape[4] - shape[3]) * (pos - 3.0f), 1e-5f);
    EXPECT_FLOAT_EQ(target[19], shape[19]); // held from position 19 on
}

} // namespace
