// The MIDI-learn menu of one parameter: its title and entries, which parameters get
// none, and each command's effect on what a controller then does to the parameter;
// also the commands racing a MIDI thread that reads the assignments.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <atomic>
#include <memory>
#include <thread>

#include "GuiTestSupport.h"
#include "family/gui/CKestrineMidiLearn.h"
#include "family/plugin/PluginTestSupport.h"

namespace {

// A DSP whose rows carry the flags values the menu looks at.
class FlagsDSP : public zqDSP {
public:
    FlagsDSP() : zqDSP(nullptr, nullptr) { setParameterTable(kRows, 4, 4); }
    static inline zqParameterTypePercent s_percent;
    static inline const zqParameterInfo kRows[] = {
        {0, "Zero", 0, 0.5f, "Flags Zero", &s_percent, nullptr, 0, nullptr},
        {1, "One", 0, 0.5f, "Flags One", &s_percent, nullptr, 1, nullptr},
        {2, "Two", 0, 0.5f, "Flags Two", &s_percent, nullptr, 2, nullptr},
        {3, "Three", 0, 0.5f, "Flags Three", &s_percent, nullptr, 3, nullptr},
    };
};

struct Entry {
    QString text;
    bool enabled;
    bool operator==(const Entry& o) const { return text == o.text && enabled == o.enabled; }
};

std::vector<Entry> entries(QMenu& menu)
{
    std::vector<Entry> out;
    for (QAction* a : menu.actions())
        out.push_back({a->isSeparator() ? QString("--") : a->text(), a->isEnabled()});
    return out;
}

void PrintTo(const Entry& e, std::ostream* os)
{
    *os << e.text.toStdString() << (e.enabled ? "" : " (off)");
}

QAction* entry(QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

struct LearnMenu : guitest::WithApp, ::testing::Test, plugintest::AssignmentsRig {
    static constexpr int kTone = 1; // "Tone"
    zel::Node editorNode;

    std::unique_ptr<CKestrineMidiLearn> menuFor(int index)
    {
        return std::make_unique<CKestrineMidiLearn>(&editorNode, dsp, assignments.get(), index);
    }
    void bind(int controller, int index)
    {
        assignments->addAssignment(controller,
                                   new CKestrineAssignment(dsp, index, router->flatIndex(dsp, index)));
    }
    void cc(int controller, int value)
    {
        const std::uint8_t message[3] = {0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)};
        assignments->midiIn(message, 0, true);
        assignments->idle();
    }
    float tone() { return dsp->getParameter(kTone); }
};

TEST_F(LearnMenu, EntriesWithoutAndWithAnAssignment)
{
    {
        auto learn = menuFor(kTone);
        QMenu menu;
        learn->fillMenu(menu);
        const std::vector<Entry> expected = {{"Tone", false},          {"--", true},        {"Learn MIDI CC", true},
                                             {"Forget MIDI CC", false}, {"Set Min", false}, {"Set Max", false},
                                             {"Invert Range", false}};
        EXPECT_EQ(entries(menu), expected);
        EXPECT_EQ(learn->keyLearnAction()->name(), "Learn Key");
        EXPECT_FALSE(learn->hasAttribute("Learn Key"));
        EXPECT_TRUE(learn->hasAttribute("Learn MIDI CC"));
    }
    bind(7, kTone);
    auto learn = menuFor(kTone);
    QMenu menu;
    learn->fillMenu(menu);
    const std::vector<Entry> expected = {{"Tone", false},           {"--", true},       {"Learn MIDI CC", true},
                                         {"Forget MIDI CC 7", true}, {"Set Min", true}, {"Set Max", true},
                                         {"Invert Range", true}};
    EXPECT_EQ(entries(menu), expected);
}

TEST_F(LearnMenu, ParametersFlaggedOneOrThreeHaveNoMenu)
{
    FlagsDSP flagged;
    const struct {
        int index;
        bool menu;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {9, false}};
    for (const auto& c : cases) {
        CKestrineMidiLearn learn(&editorNode, &flagged, assignments.get(), c.index);
        QMenu menu;
        learn.fillMenu(menu);
        EXPECT_EQ(!menu.actions().isEmpty(), c.menu) << "row " << c.index;
        if (c.menu)
            EXPECT_EQ(menu.actions().front()->text(), QString(FlagsDSP::kRows[c.index].displayName));
    }
}

TEST_F(LearnMenu, LearnBindsTheNextControllerAndASecondLearnReplacesTheFirst)
{
    auto learn = menuFor(kTone);
    QMenu menu;
    learn->fillMenu(menu);
    entry(menu, "Learn MIDI CC")->trigger();
    entry(menu, "Learn MIDI CC")->trigger();
    EXPECT_TRUE(assignments->isLearnPending());
    cc(20, 127);
    EXPECT_FALSE(assignments->isLearnPending());
    const auto records = assignments->recordsFor(dsp, kTone);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].slot, 20);
    EXPECT_FLOAT_EQ(records[0].min, 0.0f);
    EXPECT_FLOAT_EQ(records[0].max, 1.0f);
    cc(20, 0);
    EXPECT_FLOAT_EQ(tone(), 0.0f);
    cc(20, 127);
    EXPECT_FLOAT_EQ(tone(), 1.0f);
}

TEST_F(LearnMenu, RangeCommandsShapeWhatTheControllerDoes)
{
    struct Step {
        const char* command;
        float parameterBefore; // the parameter's value when the command runs
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        float atZero;
        float atTop;
    } cases[] = {
        {"Set Min at three quarters", {{"Set Min", 0.75f}}, 0.75f, 1.0f},
        {"Set Max at a quarter", {{"Set Max", 0.25f}}, 0.0f, 0.25f},
        {"Invert Range", {{"Invert Range", 0.5f}}, 1.0f, 0.0f},
        {"Set Min then invert", {{"Set Min", 0.5f}, {"Invert Range", 0.5f}}, 1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        assignments->clearAssignments();
        bind(7, kTone);
        for (const Step& s : c.steps) {
            dsp->setParameter(kTone, s.parameterBefore);
            auto learn = menuFor(kTone);
            QMenu menu;
            learn->fillMenu(menu);
            ASSERT_TRUE(entry(menu, s.command)) << c.what;
            entry(menu, s.command)->trigger();
        }
        cc(7, 0);
        EXPECT_FLOAT_EQ(tone(), c.atZero) << c.what;
        cc(7, 127);
        EXPECT_FLOAT_EQ(tone(), c.atTop) << c.what;
    }
}

TEST_F(LearnMenu, ForgetRemovesTheBinding)
{
    bind(7, kTone);
    dsp->setParameter(kTone, 0.3f);
    auto learn = menuFor(kTone);
    QMenu menu;
    learn->fillMenu(menu);
    entry(menu, "Forget MIDI CC 7")->trigger();
    EXPECT_TRUE(assignments->recordsFor(dsp, kTone).empty());
    cc(7, 127);
    EXPECT_FLOAT_EQ(tone(), 0.3f);
}

TEST_F(LearnMenu, WithoutDspOrAssignmentsEveryCommandIsOff)
{
    CKestrineMidiLearn noAssignments(&editorNode, dsp, nullptr, kTone);
    for (Action* a : noAssignments.menuActions())
        EXPECT_FALSE(a->trigger()) << a->name().toStdString();
    CKestrineMidiLearn noDsp(&editorNode, nullptr, assignments.get(), kTone);
    QMenu menu;
    noDsp.fillMenu(menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    for (Action* a : noDsp.menuActions())
        EXPECT_FALSE(a->trigger()) << a->name().toStdString();
}

TEST_F(LearnMenu, CommandsWhileAMidiThreadReadsTheAssignments)
{
    bind(7, kTone);
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        std::uint8_t value = 0;
        while (!stop.load()) {
            const std::uint8_t message[3] = {0xB0, 7, static_cast<std::uint8_t>(value++ & 0x7F)};
            assignments->midiIn(message, 0, true);
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto learn = menuFor(kTone);
        learn->triggerAction("Set Min");
        learn->triggerAction("Invert Range");
        learn->triggerAction(round % 2 ? "Forget MIDI CC 7" : "Learn MIDI CC");
        if (round % 2)
            bind(7, kTone);
        assignments->idle();
    }
    stop = true;
    midi.join();
    assignments->idle();
    EXPECT_FALSE(assignments->recordsFor(dsp, kTone).empty());
}

} // namespace
