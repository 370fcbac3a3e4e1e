// Every control the editor shows holds the plug-in's value, however its page came up: the
// first open, SETUP opened and closed (from the footer and from its own button), the host
// moving values while the other page is shown (also with processing standing, so that the
// values still wait in the Router), a preset loaded from the menu or stepped with the
// arrows or a program change, a MIDI-learn assignment, the Save and the MIDI-assignment
// dialogs (the host moving values while one is open), Randomize, the content page and back,
// the host closing and opening the editor, and the host restoring an editor state. The walk
// runs for several sets of values: away from every default, at the top of every range, and
// between the steps of stepped parameters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <cstdio>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "Libs/zelPresetBrowser/src/preset_folders.h"
#include "ProductInstance.h"
#include "family/gui/CKestrineController.h"
#include "family/plugin/InstanceAssignments.h"
#include "framework/InterfaceIds.h"
#include "framework/zqParameterType.h"
#include "product/editor/PlayPage.h"
#include "product/editor/SetupPage.h"
#include "product/editor/TorvixController.h"
#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/DialogService.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/ParameterConnection.h"
#include "zoDODI/zqQtGUI/zqButton.h"
#include "zoDODI/zqQtGUI/zqComboBox.h"
#include "zoDODI/zqQtGUI/zqContextMenu.h"
#include "zoDODI/zqQtGUI/zqPoti.h"
#include "zoDODI/zqQtGUI/zqSwitch.h"

using editortest::NodeHost;

namespace {

// Dialogs answered as a user answers them. While one is open the host moves values (its
// automation goes on behind a modal dialog).
class UserAtDialogs : public DialogService {
public:
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        whileOpen();
        return openAnswer;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        whileOpen();
        return saveAnswer;
    }
    QString saveFileNameUnconfirmed(QWidget*, const QString&, const QString&, const QString&) override
    {
        whileOpen();
        return saveAnswer;
    }
    QString existingFolder(QWidget*, const QString&, const QString&) override
    {
        whileOpen();
        return QString();
    }
    bool question(QWidget*, const QString&, const QString&) override
    {
        whileOpen();
        return true;
    }
    void warning(const QString&, const QString&, QWidget*) override {}

    std::function<void()> whileOpen = [] {};
    QString openAnswer;
    QString saveAnswer;
};

// The sets of values the walk runs with.
enum class Values { AwayFromDefaults, AtTheTop, BetweenSteps };

const char* nameOf(Values v)
{
    switch (v) {
    case Values::AwayFromDefaults:
        return "AwayFromDefaults";
    case Values::AtTheTop:
        return "AtTheTop";
    case Values::BetweenSteps:
        return "BetweenSteps";
    }
    return "";
}

// The value of the set for a parameter; the second of a pair (other) differs from the first
// wherever the parameter allows, so that a host moving to it changes what controls show.
float valueFor(const zqParameterInfo* info, Values set, bool other)
{
    const zqParameterType* type = info ? info->type : nullptr;
    const int steps = type ? type->getSteps() : 0;
    const float def = info ? info->defaultValue : 0.0f;
    if (steps > 0) {
        const int first = type->toStep(0.0f);
        const int last = first + steps;
        const int atDefault = type->toStep(def);
        int step = 0;
        switch (set) {
        case Values::AwayFromDefaults:
            step = atDefault == last ? last - 1 : last;
            break;
        case Values::AtTheTop:
            step = last;
            break;
        case Values::BetweenSteps: {
            // A third of the way from one step to the next: the control shows the step below.
            const int k = steps > 2 ? steps - 2 : steps - 1;
            const float v = (static_cast<float>(k) + (other ? 0.6f : 0.3f)) / static_cast<float>(steps);
            return std::min(v, 1.0f);
        }
        }
        if (other)
            step = step == first ? first + 1 : first;
        return type->fromStep(step);
    }
    switch (set) {
    case Values::AwayFromDefaults:
        return (def < 0.5f) != other ? 0.8f : 0.15f;
    case Values::AtTheTop:
        return other ? 0.0f : 1.0f;
    case Values::BetweenSteps:
        return other ? 0.62f : 0.37f;
    }
    return 0.0f;
}

struct ApplicationFirst {
    ApplicationFirst() { editortest::app(); }
};

// The product with its editor, its preset folders and dialogs answered by the test.
struct PageEditor : ApplicationFirst, ::testing::Test {
    PageEditor()
    {
        editortest::registerProduct();
        DialogService::install(&dialogs);
        folders.makeFactory();
        plugin = editortest::newProductInstance(host);
        router = dynamic_cast<Router*>(plugin->getInterface(zel::InterfaceId::Router));
        host.router = router;
        gui = dynamic_cast<TorvixGUI*>(plugin->getInterface(zel::InterfaceId::Editor));
        assignments = dynamic_cast<InstanceAssignments*>(plugin->getInterface(zel::InterfaceId::MidiInput));
    }
    ~PageEditor() override
    {
        standProcessing(false);
        plugin->release();
        DialogService::install(nullptr);
        setTorvixEditorWithoutDisplay(false);
    }

    TorvixController* controller() const { return qobject_cast<TorvixController*>(plugin->getController()); }
    Page* page() const { return gui->controller()->currentPage(); }
    void idle(int ticks = 2)
    {
        for (int i = 0; i < ticks; ++i) {
            plugin->idle();
            plugin->editorIdle();
        }
    }
    int parameterCount() const { return router->getParameterCount(false); }

    // The host sets every parameter to the set's value (or its other value), as its
    // controller does on its own thread.
    void hostSets(bool other)
    {
        for (int i = 0; i < parameterCount(); ++i)
            router->setParameter(i, valueFor(router->getParameterInfo(i), set, other));
    }
    // The host says processing runs and then runs no block: what it sets waits in the Router.
    void standProcessing(bool on)
    {
        const char active[4] = {on ? '\1' : '\0', 0, 0, 0};
        static_cast<zelPlugin::IDSPInterface*>(router)->setData(zelPlugin::kDataAudioActive, active, 4);
    }
    void click(const char* name)
    {
        auto* button = page()->findChild<zqPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    void triggerMenuItem(QMenu* menu, const QString& text)
    {
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                a->trigger();
                menu->close();
                return;
            }
        FAIL() << "no menu item " << text.toStdString();
    }
    // The footer's SETUP button shows the page of that name, unless it is shown.
    void showPage(const char* name)
    {
        if (gui->controller()->currentPageName() != QLatin1String(name))
            gui->form().SetupPage->click();
    }
    // The editor state saved with the page of that name on screen, the other page shown while
    // the host moves values, then the state restored by the host.
    void restoreStateSavedOn(const char* name, bool other)
    {
        showPage(name);
        std::int32_t size = 0;
        const char* bytes = gui->getState(&size);
        ASSERT_NE(bytes, nullptr);
        const std::vector<char> saved(bytes, bytes + size);
        showPage(QByteArray(name) == "SetupPage" ? "PlayPage" : "SetupPage");
        idle();
        hostSets(other);
        ASSERT_TRUE(gui->setState(saved.data(), static_cast<std::int32_t>(saved.size()), false));
    }
    void writePreset(const QString& name, bool other)
    {
        hostSets(other);
        ASSERT_TRUE(controller()->writeCurrentSound(folders.factory() + name + ".qmx"));
    }

    // What a control shows of the value: empty when it shows value, else what it shows.
    static std::string shownOtherwise(QWidget* w, const zqParameterInfo* info, float value)
    {
        char text[96];
        if (auto* knob = qobject_cast<zqPoti*>(w)) {
            // A knob draws its layers for its value, and the frame of its value ("position")
            // of the animations it draws over its texts (slots above them, or pre-rendered).
            const RenderData& first = knob->renderData(1);
            const int frames = first.fakePixmap ? 1 : first.frameCount();
            bool byFrame = false;
            for (int n = 1; n <= ChildPainter::kSlots; ++n) {
                const RenderData& slot = knob->renderData(n);
                byFrame = byFrame || ((slot.drawMode == RenderData::AboveText || slot.prerender) &&
                                      slot.frameCount() > 1);
            }
            const bool frameRight = !byFrame || frames < 2 || knob->getPosition() == frameForValue(frames, value);
            if (std::abs(knob->getValue() - value) < 1e-4 && frameRight)
                return {};
            std::snprintf(text, sizeof text, "knob at %.4f, frame %d", knob->getValue(), knob->getPosition());
            return text;
        }
        if (auto* sw = qobject_cast<zqSwitchFrame*>(w)) {
            if (sw->positions() < 2 || sw->getPosition() == frameForValue(sw->positions(), value))
                return {};
            std::snprintf(text, sizeof text, "switch at frame %d of %d", sw->getPosition(), sw->positions());
            return text;
        }
        if (auto* button = qobject_cast<zqPushButton*>(w)) {
            if (button->isChecked() == (value >= 0.5f))
                return {};
            return button->isChecked() ? "button on" : "button off";
        }
        if (auto* box = qobject_cast<zqComboBox*>(w)) {
            const zqParameterType* type = info ? info->type : nullptr;
            const int item = type ? type->toStep(value) - type->toStep(0.0f) : 0;
            if (box->currentIndex() == item)
                return {};
            std::snprintf(text, sizeof text, "item %d", box->currentIndex());
            return text;
        }
        if (auto* frame = qobject_cast<zqFrame*>(w)) {
            const RenderData& first = frame->renderData(1);
            if (first.fakePixmap || first.frameCount() < 2 ||
                frame->getPosition() == frameForValue(first.frameCount(), value))
                return {};
            std::snprintf(text, sizeof text, "frame %d", frame->getPosition());
            return text;
        }
        return {};
    }

    // Every control bound to a parameter that shows something other than the plug-in's
    // value (a stepped parameter's on its step), as "name: shows ..., holds ...".
    std::vector<std::string> wrongControls()
    {
        std::vector<std::string> wrong;
        for (const auto& entry : gui->dispatcher()->connectionTable())
            for (const auto& list : entry.second)
                for (ParameterConnection* c : list.second) {
                    auto* w = qobject_cast<QWidget*>(c->getWidget());
                    if (!w || !c->getDSP())
                        continue;
                    const int flat = router->flatIndexOfParameter(zqDSP::zqParameter(entry.first, list.first));
                    const zqParameterInfo* info = c->getParameterInfo();
                    float value = flat >= 0 ? router->getParameter(flat) : c->getDSP()->getParameter(list.first);
                    if (info && info->type && info->type->getSteps() != 0)
                        value = info->type->fromStep(info->type->toStep(value));
                    const std::string shown = shownOtherwise(w, info, value);
                    if (!shown.empty())
                        wrong.push_back(w->objectName().toStdString() + ": " + shown + ", holds " +
                                        std::to_string(value));
                }
        return wrong;
    }

    Values set = Values::AwayFromDefaults;
    presettest::PresetFolders folders;
    UserAtDialogs dialogs;
    NodeHost host;
    TorvixPlugin* plugin = nullptr;
    Router* router = nullptr;
    TorvixGUI* gui = nullptr;
    InstanceAssignments* assignments = nullptr;
};

struct PageValues : PageEditor, ::testing::WithParamInterface<Values> {
    PageValues() { set = GetParam(); }
};

struct Transition {
    const char* name;
    std::function<void(PageValues&)> run;
    const char* page; // the page it ends on
};

// The walk: each step starts where the one before it left the editor.
const Transition kWalk[] = {
    {"the first open", [](PageValues& t) { t.gui->attach(nullptr, 0, 0); }, "PlayPage"},
    {"SETUP opened from the footer", [](PageValues& t) { t.gui->form().SetupPage->click(); }, "SetupPage"},
    {"SETUP closed from the footer", [](PageValues& t) { t.gui->form().SetupPage->click(); }, "PlayPage"},
    {"SETUP opened and closed by its own button",
     [](PageValues& t) {
         t.gui->form().SetupPage->click();
         t.idle();
         t.click("leaveSetupPage");
     },
     "PlayPage"},
    {"the host moved values while SETUP was shown",
     [](PageValues& t) {
         t.gui->form().SetupPage->click();
         t.idle();
         t.hostSets(true);
         t.idle();
         t.gui->form().SetupPage->click();
     },
     "PlayPage"},
    {"the host moved values while the play page was shown, SETUP opened",
     [](PageValues& t) {
         t.hostSets(false);
         t.idle();
         t.gui->form().SetupPage->click();
     },
     "SetupPage"},
    {"the host moved values with processing standing while SETUP was shown",
     [](PageValues& t) {
         t.standProcessing(true);
         t.hostSets(true);
         t.idle();
         t.gui->form().SetupPage->click();
     },
     "PlayPage"},
    {"the same, SETUP opened", [](PageValues& t) {
         t.hostSets(false);
         t.idle();
         t.gui->form().SetupPage->click();
     },
     "SetupPage"},
    {"processing ran again, SETUP closed",
     [](PageValues& t) {
         t.standProcessing(false);
         t.gui->form().SetupPage->click();
     },
     "PlayPage"},
    {"a preset loaded from the menu",
     [](PageValues& t) {
         t.writePreset(QStringLiteral("Walk A"), true);
         t.writePreset(QStringLiteral("Walk B"), false);
         t.controller()->getPresetBrowser()->rescan();
         t.idle();
         t.gui->form().PatchName->click();
         t.triggerMenuItem(t.controller()->presetMenu(), QStringLiteral("Walk A"));
     },
     "PlayPage"},
    {"the next preset with the right arrow", [](PageValues& t) { t.gui->form().PresetRight->click(); }, "PlayPage"},
    {"the previous preset with the left arrow", [](PageValues& t) { t.gui->form().PresetLeft->click(); },
     "PlayPage"},
    {"a preset chosen by a program change",
     [](PageValues& t) {
         const std::uint8_t change[2] = {0xC0, 5};
         t.assignments->midiIn(change, 0, true);
     },
     "PlayPage"},
    {"a preset loaded while SETUP was shown, SETUP closed",
     [](PageValues& t) {
         t.gui->form().SetupPage->click();
         t.idle();
         t.gui->form().PresetRight->click();
         t.idle();
         t.gui->form().SetupPage->click();
     },
     "PlayPage"},
    {"a MIDI-learn assignment",
     [](PageValues& t) {
         auto* knob = t.page()->findChild<zqPoti*>(QStringLiteral("paramLpfCutoff"));
         ASSERT_NE(knob, nullptr);
         emit knob->contextMenuRequested(QPoint(10, 10));
         t.triggerMenuItem(t.gui->contextMenu(), QStringLiteral("Learn MIDI CC"));
         const std::uint8_t cc[3] = {0xB0, 21, 99};
         t.assignments->midiIn(cc, 0, true);
     },
     "PlayPage"},
    {"the Save dialog closed, the host moving values meanwhile",
     [](PageValues& t) {
         t.dialogs.saveAnswer = t.folders.user() + "Walk Saved";
         t.dialogs.whileOpen = [&t] { t.hostSets(true); };
         t.gui->form().PresetSave->click();
     },
     "PlayPage"},
    {"the Save dialog cancelled, the host moving values meanwhile",
     [](PageValues& t) {
         t.dialogs.saveAnswer.clear();
         t.dialogs.whileOpen = [&t] { t.hostSets(false); };
         t.gui->form().PresetSave->click();
     },
     "PlayPage"},
    {"the Load MIDI Assignments dialog closed",
     [](PageValues& t) {
         t.dialogs.openAnswer.clear();
         t.dialogs.whileOpen = [&t] { t.hostSets(true); };
         t.gui->controller()->triggerAction(QStringLiteral("LoadAssignments"));
     },
     "PlayPage"},
    {"the Save MIDI Assignments dialog closed",
     [](PageValues& t) {
         t.dialogs.saveAnswer = t.folders.base() + "/walk.zelMIDI";
         t.dialogs.whileOpen = [&t] { t.hostSets(false); };
         t.gui->controller()->triggerAction(QStringLiteral("SaveAssignments"));
     },
     "PlayPage"},
    {"the MIDI assignments reset", [](PageValues& t) {
         t.gui->controller()->triggerAction(QStringLiteral("ResetAssignments"));
     },
     "PlayPage"},
    {"Randomize", [](PageValues& t) { t.controller()->action(QStringLiteral("Randomize"))->trigger(); }, "PlayPage"},
    {"the content page and back",
     [](PageValues& t) {
         t.gui->controller()->triggerAction(QStringLiteral("ShowMissingContentPage"));
         t.idle();
         t.hostSets(true);
         t.gui->controller()->triggerAction(QStringLiteral("ShowDefaultPage"));
     },
     "PlayPage"},
    {"the host closed the editor, moved values and opened it again",
     [](PageValues& t) {
         t.gui->detach();
         t.idle();
         t.hostSets(false);
         t.idle();
         t.gui->attach(nullptr, 0, 0);
     },
     "PlayPage"},
    {"the host restored an editor state saved on SETUP",
     [](PageValues& t) { t.restoreStateSavedOn("SetupPage", true); }, "SetupPage"},
    {"the host restored an editor state saved on the play page",
     [](PageValues& t) { t.restoreStateSavedOn("PlayPage", false); }, "PlayPage"},
};

TEST_P(PageValues, EveryControlShowsThePluginsValueAfterEveryTransition)
{
    hostSets(false);
    int checked = 0;
    for (const Transition& step : kWalk) {
        SCOPED_TRACE(step.name);
        dialogs.whileOpen = [] {};
        step.run(*this);
        if (::testing::Test::HasFatalFailure())
            return;
        idle();
        ASSERT_NE(page(), nullptr);
        EXPECT_EQ(gui->controller()->currentPageName(), QLatin1String(step.page));
        const std::vector<std::string> wrong = wrongControls();
        std::string list;
        for (const std::string& w : wrong)
            list += "\n  " + w;
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " controls show another value than the plug-in's:" << list;
        for (const auto& entry : gui->dispatcher()->connectionTable())
            for (const auto& connections : entry.second)
                checked += static_cast<int>(connections.second.size());
    }
    EXPECT_GT(checked, 0);
}

// A user drags controls right after the SETUP round trip: each moves on from the value it
// shows, the plug-in's, not from where the page's form started it.
TEST_F(PageEditor, ADragAfterSetupMovesOnFromThePluginsValue)
{
    gui->attach(nullptr, 0, 0);
    const struct {
        const char* control;
        float value;     // the host's
        float afterLow;  // what a drag of 12 pixels upwards gives: above afterLow,
        float afterHigh; // at most afterHigh
    } rows[] = {
        {"paramHpfReso", 0.15f, 0.15f, 0.35f}, // the form starts it at 0.5
        {"paramOsc1Range", 0.4f, 0.5f, 0.6f},  // 8' to 4' (the form starts it at WIDE)
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        auto* control = page()->findChild<QWidget*>(QString::fromLatin1(r.control));
        ASSERT_NE(control, nullptr);
        const zqDSP::zqParameter p = gui->dispatcher()->parametersOf(control).front();
        router->setParameter(router->flatIndexOfParameter(p), r.value);
    }
    gui->form().SetupPage->click();
    idle();
    gui->form().SetupPage->click();
    idle();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        auto* control = page()->findChild<QWidget*>(QString::fromLatin1(r.control));
        ASSERT_NE(control, nullptr);
        const zqDSP::zqParameter p = gui->dispatcher()->parametersOf(control).front();
        const QPoint centre(control->width() / 2, control->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, centre, control->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(control, &press);
        for (int dy = 3; dy <= 12; dy += 3) {
            const QPoint at = centre - QPoint(0, dy);
            QMouseEvent move(QEvent::MouseMove, at, control->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(control, &move);
        }
        const QPoint end = centre - QPoint(0, 12);
        QMouseEvent release(QEvent::MouseButtonRelease, end, control->mapToGlobal(end), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(control, &release);
        const float after = p.dsp->getParameter(p.index);
        std::printf("%s: %.4f dragged to %.4f\n", r.control, r.value, after);
        EXPECT_GT(after, r.afterLow);
        EXPECT_LE(after, r.afterHigh);
    }
}

INSTANTIATE_TEST_SUITE_P(ValueSets, PageValues,
                         ::testing::Values(Values::AwayFromDefaults, Values::AtTheTop, Values::BetweenSteps),
                         [](const ::testing::TestParamInfo<Values>& info) { return std::string(nameOf(info.param)); });

} // namespace
