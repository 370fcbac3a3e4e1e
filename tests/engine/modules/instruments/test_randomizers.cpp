// The sound randomizers: categories, the base sound, the rules and the 30-step undo,
// on the analogue polysynth and on small owners with 13 and 33 parameters.
#include <cmath>
#include <vector>

#include "engine/modules/instruments/AnaloguePoly.h"
#include "engine/modules/instruments/Randomizers.h"
#include "framework/zqDSP.h"
#include "framework/zqParameterType.h"
#include "instrument_render.h"

using namespace Zel::N4;
using P = AnaloguePoly;

namespace {

std::vector<float> valuesOf(zqDSP* d)
{
    std::vector<float> v;
    for (int i = 0; i < d->getParameterCount(true); ++i)
        v.push_back(d->getParameter(i));
    return v;
}

// Counts the reports that reach the owner's parent.
class ReportCounter : public zqDSP_Parent {
public:
    void parameterChanged(zelPlugin::IDSPInterface*, std::int32_t index, float value) override
    {
        ++reports;
        last = index;
        lastValue = value;
    }
    int reports = 0;
    int last = -1;
    float lastValue = 0.0f;
};

// A plain owner with n percent rows whose setParameter resets its randomizer's base.
template <class R> class Owner : public zqDSP {
public:
    Owner(zqDSP_Parent* parent, int n) : zqDSP(parent, nullptr), rows_(static_cast<std::size_t>(n))
    {
        for (int i = 0; i < n; ++i)
            rows_[static_cast<std::size_t>(i)] = {i, names_[i % 4], 0, 0.3f, names_[i % 4], &type_, nullptr, 0, nullptr};
        setParameterTable(rows_.data(), n, n);
        randomizer = new R(this);
    }
    ~Owner() override { delete randomizer; }
    void setParameter(std::int32_t index, float value) override
    {
        zqDSP::setParameter(index, value);
        randomizer->resetBase();
    }
    R* randomizer = nullptr;

private:
    std::vector<zqParameterInfo> rows_;
    zqParameterTypePercent type_;
    const char* names_[4] = {"A", "B", "C", "D"};
};

struct Rig {
    insttest::Player player;
    AnaloguePoly* a = nullptr;
    AnalogueRandomizer* r = nullptr;
    Rig()
    {
        EXPECT_TRUE(player.load("AnaloguePoly"));
        a = player.part<AnaloguePoly>();
        std::int32_t size = 0;
        r = static_cast<AnalogueRandomizer*>(const_cast<void*>(a->getData('rand', &size)));
    }
};

} // namespace

TEST(AnalogueRandomizer, Categories)
{
    Rig rig;
    ASSERT_NE(rig.r, nullptr);
    const char* names[] = {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"};
    auto list = rig.r->categories();
    ASSERT_EQ(list.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list[static_cast<std::size_t>(i)].name, names[i]);
        EXPECT_EQ(list[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(list[static_cast<std::size_t>(i)].on, 1);
    }
    rig.r->setCategory(1, 0);
    rig.r->setCategory(2, 2);
    rig.r->setCategory(3, 2);
    rig.r->setCategory(3, 2);
    rig.r->setCategory(9, 0); // out of range
    rig.r->setCategory(4, 7); // unknown mode
    list = rig.r->categories();
    const int on[] = {1, 0, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list[static_cast<std::size_t>(i)].on, on[i]) << i;
    EXPECT_FALSE(rig.r->canUndo());
    EXPECT_FALSE(rig.r->canRedo());
}

TEST(AnalogueRandomizer, AllCategoriesOffStillChangesTheLfoRates)
{
    Rig rig;
    rig.a->setParameter(P::kLpfCutoff, 0.42f);
    const std::vector<float> base = valuesOf(rig.a);
    rig.r->setAllCategories(0);
    for (int round = 0; round < 3; ++round) {
        rig.r->randomize();
        const std::vector<float> now = valuesOf(rig.a);
        for (int i = 0; i < P::kParamCount; ++i)
            if (i != P::kModLfoRate && i != P::kModLfo2Rate) {
                EXPECT_EQ(now[static_cast<std::size_t>(i)], base[static_cast<std::size_t>(i)]) << i;
            }
        EXPECT_NE(now[P::kModLfoRate], base[P::kModLfoRate]);
        EXPECT_NE(now[P::kModLfo2Rate], base[P::kModLfo2Rate]);
    }
}

TEST(AnalogueRandomizer, RandomizeUndoRedoAndTheBase)
{
    Rig rig;
    ReportCounter parent;
    const std::vector<float> base = valuesOf(rig.a);
    rig.r->randomize();
    const std::vector<float> first = valuesOf(rig.a);
    EXPECT_NE(first, base);
    EXPECT_TRUE(rig.r->baseValid());
    // Polyphony, Osc2Quad and Osc2QuadDetune are never changed.
    for (int i : {P::kPolyphony, P::kOsc2Quad, P::kOsc2QuadDetune})
        EXPECT_EQ(first[static_cast<std::size_t>(i)], base[static_cast<std::size_t>(i)]) << i;
    // Two randomizations in a row both start from the base: parameters that a rule
    // leaves at the base (the oscillator ranges when u is small, ...) do not compound.
    rig.r->randomize();
    ASSERT_TRUE(rig.r->canUndo());
    rig.r->undo();
    EXPECT_EQ(valuesOf(rig.a), first); // every value restored
    rig.r->undo();
    EXPECT_EQ(valuesOf(rig.a), base);
    EXPECT_FALSE(rig.r->canUndo());
    rig.r->undo(); // nothing to restore: nothing changes
    EXPECT_EQ(valuesOf(rig.a), base);
    ASSERT_TRUE(rig.r->canRedo());
    rig.r->redo();
    EXPECT_EQ(valuesOf(rig.a), first);
    // Randomize after an undo drops the redo step.
    rig.r->undo();
    rig.r->randomize();
    EXPECT_FALSE(rig.r->canRedo());
    rig.r->redo();
    // An outside edit makes the edited sound the new base with a new history.
    rig.a->setParameter(P::kLpfReso, 0.77f);
    EXPECT_FALSE(rig.r->baseValid());
    const std::vector<float> edited = valuesOf(rig.a);
    rig.r->randomize();
    rig.r->undo();
    EXPECT_EQ(valuesOf(rig.a), edited);
    EXPECT_FALSE(rig.r->canUndo());
}

TEST(AnalogueRandomizer, ThirtyStepsOfHistory)
{
    Rig rig;
    const std::vector<float> base = valuesOf(rig.a);
    rig.r->randomize();
    const std::vector<float> first = valuesOf(rig.a);
    for (int i = 1; i < 30; ++i)
        rig.r->randomize();
    const std::vector<float> last = valuesOf(rig.a);
    int undos = 0;
    while (rig.r->canUndo() && undos < 40) {
        rig.r->undo();
        ++undos;
    }
    // 30 entries are held: the last 30 results. The one before the first (the base
    // sound) is overwritten, and undo stops at the oldest instead of wrapping round to
    // the newest.
    EXPECT_EQ(undos, 29);
    EXPECT_EQ(valuesOf(rig.a), first);
    rig.r->undo();
    EXPECT_EQ(valuesOf(rig.a), first);
    int redos = 0;
    while (rig.r->canRedo() && redos < 40) {
        rig.r->redo();
        ++redos;
    }
    EXPECT_EQ(redos, 29);
    EXPECT_EQ(valuesOf(rig.a), last);
    // The base stays: every later randomization is a variation of it. With every
    // category off only the LFO rates move away from the base.
    rig.r->setAllCategories(0);
    rig.r->randomize();
    const std::vector<float> now = valuesOf(rig.a);
    for (int i = 0; i < P::kParamCount; ++i)
        if (i != P::kModLfoRate && i != P::kModLfo2Rate) {
            EXPECT_EQ(now[static_cast<std::size_t>(i)], base[static_cast<std::size_t>(i)]) << i;
        }
}

TEST(AnalogueRandomizer, RulesKeepStepsAndRanges)
{
    Rig rig;
    for (int round = 0; round < 40; ++round) {
        rig.r->randomize();
        for (int i = 0; i < P::kParamCount; ++i) {
            const float v = rig.a->getParameter(i);
            EXPECT_GE(v, 0.0f) << i;
            EXPECT_LE(v, 1.0f) << i;
        }
        for (int i : {P::kDoubling, P::kOsc1Quad, P::kOsc2Sync})
            EXPECT_TRUE(rig.a->getParameter(i) == 0.0f || rig.a->getParameter(i) == 1.0f) << i;
        // Nearest-step rows sit on a step of their list.
        for (int i : {P::kLfo1Dest, P::kMod1Source, P::kMod1Dest, P::kMod2Dest, P::kModLfoMode}) {
            const zqParameterType* t = rig.a->getParameterInfo(i)->type;
            EXPECT_FLOAT_EQ(rig.a->getParameter(i), t->fromStep(t->toStep(rig.a->getParameter(i)))) << i;
        }
        const float fine = rig.a->getParameter(P::kOsc1Fine);
        const float semis = 12.0f * (2.0f * fine - 1.0f) * std::fabs(2.0f * fine - 1.0f);
        (void)semis;
    }
}

TEST(InstrumentRandomizers, BassAndPianoReturnToTheBaseWithEveryCategoryOff)
{
    ReportCounter parent;
    Owner<VintageBasslineRandomizer> bass(&parent, 13);
    Owner<ElectricPianoRandomizer> piano(&parent, 33);
    const char* bassNames[] = {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"};
    const char* pianoNames[] = {"Pickup/Model", "Shape", "Bell", "Noise", "Tremolo"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bass.randomizer->categories()[static_cast<std::size_t>(i)].name, bassNames[i]);
        EXPECT_EQ(piano.randomizer->categories()[static_cast<std::size_t>(i)].name, pianoNames[i]);
    }
    for (zqDSP* owner : {static_cast<zqDSP*>(&bass), static_cast<zqDSP*>(&piano)}) {
        const std::vector<float> base = valuesOf(owner);
        AbstractRandomizerModel* r = owner == &bass ? static_cast<AbstractRandomizerModel*>(bass.randomizer)
                                                    : static_cast<AbstractRandomizerModel*>(piano.randomizer);
        r->randomize();
        EXPECT_NE(valuesOf(owner), base);
        const int before = parent.reports;
        r->setAllCategories(0);
        r->randomize();
        EXPECT_EQ(valuesOf(owner), base);
        EXPECT_GE(parent.reports - before, owner->getParameterCount(true)); // each set is reported
        r->undo(); // the entry equal to the base is the newest; undo goes to the first result
        EXPECT_NE(valuesOf(owner), base);
        r->redo();
        EXPECT_EQ(valuesOf(owner), base);
    }
    // The piano's Polyphony (32) is never changed; its switches land on 0 or 1.
    piano.randomizer->setAllCategories(1);
    for (int round = 0; round < 20; ++round) {
        piano.randomizer->randomize();
        EXPECT_FLOAT_EQ(piano.getParameter(32), 0.3f);
        EXPECT_FLOAT_EQ(piano.getParameter(13), 1.0f); // BellOn
        for (int i : {0, 29, 31})
            EXPECT_TRUE(piano.getParameter(i) == 0.0f || piano.getParameter(i) == 1.0f) << i;
    }
    bass.randomizer->setAllCategories(1);
    for (int round = 0; round < 20; ++round) {
        bass.randomizer->randomize();
        for (int i : {6, 11})
            EXPECT_TRUE(bass.getParameter(i) == 0.0f || bass.getParameter(i) == 1.0f) << i;
    }
}
