// The engine headers come before Qt's keyword macros.
#include "engine/core/N4ModuleRegistry.h"
#include "engine/core/N4Patch.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include "framework/N4ObserverChain.h"
#include "zoDODI/zqQtGUI/Action.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/ParameterConnection.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

using kittest::TestDSP;

// A widget with every signal and slot a connection looks for.
class FullWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The slots append what they receive, so a test can check the number and order of deliveries
    // as well as the last value.
    std::vector<double> values, offsets, defaults;
    std::vector<int> automation;
    int clicks = 0;
signals:
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& txt, double value);
    void getValueFromText(QString txt, double& value);
    void displayValueRequested();
    void contextMenuRequested(QPoint pos);
    void stateChanged();
    void clicked();
    void pressed();
    void released();
public slots:
    void setValue(double v) { values.push_back(v); }
    void setValueOffset(double v) { offsets.push_back(v); }
    void setDefaultValue(double v) { defaults.push_back(v); }
    void setAutomation(int s) { automation.push_back(s); }
};

// A display that only takes values.
class ValueOnlyWidget : public QObject {
    Q_OBJECT
public:
    std::vector<double> values;
public slots:
    void setValue(double v) { values.push_back(v); }
};

// A push button: it sets its value without edit gestures.
class ButtonWidget : public QObject {
    Q_OBJECT
public:
    std::vector<double> values;
signals:
    // There is no beginValueChange or endValueChange here, so the gesture around a change has to
    // come from the connection.
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
public slots:
    void setValue(double v) { values.push_back(v); }
};

class CountingAction : public Action {
    Q_OBJECT
public:
    bool trigger() override
    {
        ++triggers;
        return true;
    }
    int triggers = 0;
};

class UntriggerAction : public CountingAction {
    Q_OBJECT
public:
    bool untrigger() override
    {
        ++untriggers;
        return true;
    }
    int untriggers = 0;
};

// A node offering actions as attributes.
class ActionNode : public zel::Node {
public:
    explicit ActionNode(zel::INode* parent) : zel::Node(parent) {}
    std::map<std::string, Action*> actions;
    // The Action pointer converts to its IAttribute base on return. An unknown name gives null, so
    // a path that ends in it does not resolve.
    IAttribute* getAttribute(const std::string& name) override
    {
        auto it = actions.find(name);
        return it == actions.end() ? nullptr : it->second;
    }
};

// Knows 'ptwl', 'mtam' and 3000; remembers the notifications it made.
class Factory : public UserNotificationFactory {
public:
    // Points to the fixture's list, so a test can reach the actions made inside the dispatcher.
    // The list only notes the pointers and frees nothing.
    std::vector<CountingAction*>* made;
    explicit Factory(std::vector<CountingAction*>* m) : made(m) {}
    Action* createNotification(QObject*, const QByteArray&, zelPlugin::IDSPInterface*, int code) override
    {
        // Null tells the dispatcher that the code is unknown; the "./user:zzzz" target relies on
        // this to fail.
        if (code != 'ptwl' && code != 'mtam' && code != 3000)
            return nullptr;
        auto* a = new CountingAction;
        made->push_back(a);
        return a;
    }
};

// top (zqDSP_Parent) -> Torvix (root DSP) -> patch -> synth; Torvix -> TorvixController.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kittest::app();
        // The tree is built from the top down, because each node takes its parent in the
        // constructor.
        root = new TestDSP(&top, "Torvix");
        patch = new TestDSP(root, "patch");
        synth = new TestDSP(patch, "synth");
        controller = new ActionNode(root);
        controller->setName("TorvixController");
        // The actions are members of the fixture, not owned by the node, so deleting the
        // controller leaves them intact.
        controller->actions["OpenPatchMenu"] = &openMenu;
        controller->actions["HoldUntriggering"] = &hold;
        dispatcher = new Dispatcher(root);
        dispatcher->setNotificationFactory(new Factory(&made));
    }
    void TearDown() override
    {
        // The dispatcher goes first, while the DSPs it observes still exist. The nodes follow with
        // children before their parents.
        delete dispatcher;
        delete controller;
        delete synth;
        delete patch;
        delete root;
    }

    zqDSP_Parent top;
    TestDSP* root = nullptr;
    TestDSP* patch = nullptr;
    TestDSP* synth = nullptr;
    ActionNode* controller = nullptr;
    CountingAction openMenu;
    UntriggerAction hold;
    Dispatcher* dispatcher = nullptr;
    std::vector<CountingAction*> made;
};

TEST(DispatcherCodes, CodeTextsReadAsNumbersOrFourCharacterCodes)
{
    struct Case {
        const char* text;
        bool ok;
        std::int32_t code;
    } cases[] = {
        {"mtam", true, 0x6D74616D},
        {"123456", true, 123456},
        {"12ab", true, '12ab'},
        {"3000", true, 3000},
        {"ptwl", true, 'ptwl'},
        {"ab", true, 0x61620000},        // missing characters are zero bytes
        {"abcdef", true, 'abcd'},        // at most four
        {"99999999999", true, 0},        // does not fit: 0
        {"-12", false, 0},
        {"", false, 0},
    };
    // The code starts at -7, a value that no row expects, so a successful parse that forgot to
    // write its result would show. For rejected texts the output is not checked.
    for (const Case& c : cases) {
        std::int32_t code = -7;
        EXPECT_EQ(Dispatcher::parseCode(c.text, &code), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST_F(DispatcherTest, TargetListsBindEveryPartAndAnswerForTheLast)
{
    struct Case {
        const char* target;
        bool result;
        int connections; // parameter connections of the widget afterwards
        int users;       // "/user:" records
        int idles;
    } cases[] = {
        {"PitchWheel|./user:ptwl", true, 0, 1, 0}, // root has no "PitchWheel": only the notification
        {"Level|./user:ptwl", true, 1, 1, 0},
        {"../Torvix/user:3000|./TorvixController/OpenPatchMenu", false, 0, 1, 0},
        {"./patch/synth/idle:mtam", true, 0, 0, 1},
        {"./patch/synth/Mode", true, 1, 0, 0},
        {"./user:-x", false, 0, 0, 0},   // code text starts with neither letter nor digit
        {"./user:zzzz", false, 0, 0, 0}, // the factory does not know it, no attribute either
        {"Nothing", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh widget for each row, unbound again at the end, keeps the counts of one row out
        // of the next.
        FullWidget w;
        // The result speaks for the last part alone. The OpenPatchMenu row answers false although
        // its notification is recorded, so false does not mean that nothing was bound.
        EXPECT_EQ(dispatcher->connectWidget(&w, c.target), c.result) << c.target;
        EXPECT_EQ(static_cast<int>(dispatcher->parametersOf(&w).size()), c.connections) << c.target;
        // Records are summed rather than table entries, because an entry can stay behind with an
        // empty list after its widget is unbound.
        int users = 0;
        for (auto& e : dispatcher->userTable())
            users += static_cast<int>(e.second.size());
        EXPECT_EQ(users, c.users) << c.target;
        EXPECT_EQ(static_cast<int>(dispatcher->idleTable().size()), c.idles) << c.target;
        dispatcher->disconnectObject(&w);
    }
}

TEST_F(DispatcherTest, PitchWheelTargetBindsParameterAndNotification)
{
    // With a parameter named like the product's, both parts bind.
    static const zqParameterInfo wheelRow[] = {{0, "PitchWheel", 0, 0.5f, "Pitch Wheel", nullptr, nullptr, 0, nullptr}};
    // Static, because a local struct may not use an automatic variable of the enclosing function.
    struct WheelDSP : zqDSP {
        explicit WheelDSP(zqDSP_Parent* o) : zqDSP(o, nullptr) { setParameterTable(wheelRow, 1, 1); }
    } wheel(&top);
    wheel.setName("Wheel");
    // Declared after the DSP, so it is destroyed before it.
    Dispatcher d(&wheel);
    d.setNotificationFactory(new Factory(&made));
    FullWidget w;
    EXPECT_TRUE(d.connectWidget(&w, "PitchWheel|./user:ptwl"));
    ASSERT_EQ(d.parametersOf(&w).size(), 1u);
    ASSERT_EQ(d.userTable().size(), 1u);
    // The record keeps the numeric code, which is the same value that the four-character literal
    // gives.
    EXPECT_EQ(d.userTable().begin()->second.front()->code, static_cast<int>('ptwl'));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.back()->triggers, 1); // shown at once when bound
}

TEST_F(DispatcherTest, UserNotificationAndActionOnOneButton)
{
    FullWidget w;
    // False again, as the last part is an action, yet both parts work: the notification is in the
    // user table and the click below runs the action.
    EXPECT_FALSE(dispatcher->connectWidget(&w, "../Torvix/user:3000|./TorvixController/OpenPatchMenu"));
    ASSERT_EQ(dispatcher->userTable().size(), 1u);
    EXPECT_EQ(dispatcher->userTable().begin()->second.front()->code, 3000);
    emit w.clicked();
    EXPECT_EQ(openMenu.triggers, 1);
    // A plain action is bound to clicked alone. If pressed were bound too, one press and click of
    // a real button would run it twice.
    emit w.pressed();
    EXPECT_EQ(openMenu.triggers, 1);
}

TEST_F(DispatcherTest, UntriggeringBindsPressAndRelease)
{
    FullWidget w;
    // For this action press triggers and release untriggers. A click must do nothing, since a real
    // button emits it together with the release and the action would run a second time.
    dispatcher->connectWidget(&w, "./TorvixController/HoldUntriggering");
    emit w.clicked();
    EXPECT_EQ(hold.triggers, 0);
    emit w.pressed();
    emit w.released();
    EXPECT_EQ(hold.triggers, 1);
    EXPECT_EQ(hold.untriggers, 1);
    EXPECT_FALSE(openMenu.untrigger()); // the base does nothing
}

TEST_F(DispatcherTest, ActionCastsToItsAttributeFace)
{
    // Action has more than one base, and the base parts of an object can have different addresses.
    // The expected pointers are therefore cast to the right base first and to void* last; a cast
    // straight to void* could compare the wrong address.
    zel::INode::IAttribute* viaPath = zel::resolveAttributePath(root, "./TorvixController/OpenPatchMenu");
    EXPECT_EQ(viaPath, static_cast<zel::INode::IAttribute*>(&openMenu));
    EXPECT_EQ(openMenu.qt_metacast("zel::INode::IAttribute"), static_cast<void*>(viaPath));
    EXPECT_EQ(openMenu.qt_metacast("Action"), static_cast<void*>(&openMenu));
    EXPECT_EQ(dispatcher->qt_metacast("zqObserver"), static_cast<void*>(static_cast<zqObserver*>(dispatcher)));
    openMenu.setName("Open");
    EXPECT_EQ(openMenu.name(), QString("Open"));
}

TEST_F(DispatcherTest, ValuesFlowBothWaysAndGesturesReachTheSignals)
{
    FullWidget a, b;
    // Value and offset are set before the widgets are bound, so what the widgets receive next can
    // only come from the binding itself.
    root->setParameter(0, 0.4f);
    root->offsets[0] = 0.1f;
    ASSERT_TRUE(dispatcher->connectWidget(&a, "Level"));
    ASSERT_TRUE(dispatcher->connectWidget(&b, "Level"));
    // The expected values are floats widened to double. The comparison is exact, and the double
    // 0.4 would not equal the widened 0.4f.
    EXPECT_EQ(a.values, std::vector<double>{0.4f});
    EXPECT_EQ(a.offsets, std::vector<double>{0.1f});
    EXPECT_EQ(a.defaults, std::vector<double>{0.25f});

    // The three signals write to one log, so their order is checked too. qOverload is needed
    // because the dispatcher has several signals of the same name.
    std::vector<std::string> log;
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange),
                     [&](zelPlugin::IDSPInterface*, long i) { log.push_back("begin " + std::to_string(i)); });
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [&](zelPlugin::IDSPInterface*, long i, float v) {
                         log.push_back("value " + std::to_string(i) + " " + std::to_string(v));
                     });
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange),
                     [&](zelPlugin::IDSPInterface*, long i) { log.push_back("end " + std::to_string(i)); });

    // A full gesture as a slider would send it. The middle step must change the parameter and be
    // reported between begin and end, under the parameter's index 0.
    emit a.beginValueChange();
    emit a.valueChanged(0.75);
    emit a.endValueChange();
    EXPECT_FLOAT_EQ(root->getParameter(0), 0.75f);
    EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "value 0 0.750000", "end 0"}));
    // The value came back to both widgets at once (GUI thread).
    EXPECT_DOUBLE_EQ(b.values.back(), 0.75);
    EXPECT_DOUBLE_EQ(a.values.back(), 0.75);

    // Disconnecting one leaves the other bound.
    dispatcher->disconnectObject(&a);
    // The count is compared, not the last value, so even a repeated delivery of the same value to
    // the unbound widget would be noticed.
    const size_t before = a.values.size();
    root->setParameter(0, 0.2f);
    EXPECT_EQ(a.values.size(), before);
    EXPECT_DOUBLE_EQ(b.values.back(), 0.2f);
}

// While the user drags a widget it shows the value under the mouse: values that reach
// the parameter from elsewhere meanwhile (host automation, parked values handed on at
// idle) move the other widgets of the parameter, not the dragged one; its own edits
// still come back to it. After the gesture it follows again.
TEST_F(DispatcherTest, ADraggedWidgetKeepsTheValueUnderTheMouse)
{
    FullWidget dragged, other;
    ASSERT_TRUE(dispatcher->connectWidget(&dragged, "Level"));
    ASSERT_TRUE(dispatcher->connectWidget(&other, "Level"));
    // From here to endValueChange the first widget counts as dragged; the second one, bound to the
    // same parameter, is never in a gesture.
    emit dragged.beginValueChange();
    emit dragged.valueChanged(0.6);
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.6f);
    // The thread is joined at once, so nothing runs in parallel. It serves to make the change
    // arrive from a thread other than the GUI's.
    std::thread audio([&] { root->setParameter(0, 0.1f); }); // parked in the chain
    audio.join();
    // Hands on the parked 0.1. Together with the 0.2 set next this covers both ways a foreign
    // value can arrive, and the dragged widget must still show 0.6 after both.
    root->getObserverChain()->idle();
    root->setParameter(0, 0.2f); // set on the GUI thread by another party
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.6f);
    EXPECT_FLOAT_EQ(static_cast<float>(other.values.back()), 0.2f);
    // The drag blocks only foreign values: the widget's own edit still makes the round trip
    // through the parameter and comes back as 0.65.
    emit dragged.valueChanged(0.65);
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.65f);
    emit dragged.endValueChange();
    root->setParameter(0, 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.3f);
}

// A widget let go shows the parameter as it stands then, a value that came from elsewhere
// during the drag included: the current-value source's (a host's value that waits for the
// next block) where it answers, else the DSP's. A binding deleted mid-drag shows nothing.
TEST_F(DispatcherTest, AWidgetLetGoShowsTheParameterAsItStands)
{
    FullWidget dragged;
    ASSERT_TRUE(dispatcher->connectWidget(&dragged, "Level"));
    emit dragged.beginValueChange();
    emit dragged.valueChanged(0.6);
    // Overwrites the 0.6 of the drag. The widget does not see it yet, but must jump to 0.25 when
    // the gesture ends.
    root->setParameter(0, 0.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.6f);
    emit dragged.endValueChange();
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.25f);

    // The source answers only for index 0 and returns whether its value counts. It gives 0.8 while
    // the DSP holds 0.5 from the drag below, so showing 0.8 proves that the source is asked before
    // the DSP.
    dispatcher->setCurrentValue([](zelPlugin::IDSPInterface*, int index, float& value) {
        value = 0.8f;
        return index == 0;
    });
    emit dragged.beginValueChange();
    emit dragged.valueChanged(0.5);
    emit dragged.endValueChange();
    EXPECT_FLOAT_EQ(static_cast<float>(dragged.values.back()), 0.8f);

    emit dragged.beginValueChange();
    emit dragged.valueChanged(0.4);
    // The source would still answer 0.8, so a delivery on disconnecting would raise this count.
    const std::size_t shown = dragged.values.size();
    dispatcher->disconnectObject(&dragged); // the binding goes mid-drag: its gesture closes
    EXPECT_EQ(dragged.values.size(), shown);
}

TEST_F(DispatcherTest, DiscreteChangesAreWrappedInGestures)
{
    ButtonWidget button;
    ASSERT_TRUE(dispatcher->connectWidget(&button, "Mode"));
    std::vector<std::string> log;
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange),
                     [&](zelPlugin::IDSPInterface*, long) { log.push_back("begin"); });
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [&](zelPlugin::IDSPInterface*, long, float) { log.push_back("value"); });
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange),
                     [&](zelPlugin::IDSPInterface*, long) { log.push_back("end"); });
    // One signal from the widget must produce all three reports, so listeners see a complete edit
    // even from a button.
    emit button.valueChanged(1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "value", "end"}));
}

TEST_F(DispatcherTest, SteppedValuesAreQuantisedOnDeliveryNotAtBinding)
{
    FullWidget w;
    // The steps lie 0.25 apart, and 0.3 falls between two of them on purpose, which makes a
    // rounded value distinguishable from a raw one.
    root->setParameter(1, 0.3f); // between steps 1 (0.25) and 2 (0.5)
    ASSERT_TRUE(dispatcher->connectWidget(&w, "Mode"));
    ASSERT_EQ(w.values.size(), 1u);
    // Binding hands over the stored value as it is; rounding it here would give 0.25.
    EXPECT_FLOAT_EQ(static_cast<float>(w.values[0]), 0.3f);
    root->offsets[1] = 0.2f;
    root->setParameter(1, 0.6f);
    // 0.6 / 0.25 = 2.4, the nearest step is 2, and so the widget gets 0.5.
    EXPECT_FLOAT_EQ(static_cast<float>(w.values.back()), 0.5f);
    EXPECT_TRUE(w.offsets.size() == 1u); // delivered with the value, never at binding
}

TEST_F(DispatcherTest, ValueOnlyWidgetGetsValuesAndNothingElse)
{
    ValueOnlyWidget w;
    root->setParameter(2, 0.6f);
    ASSERT_TRUE(dispatcher->connectWidget(&w, "Raw"));
    root->setParameter(2, 0.7f);
    // Exactly two deliveries, one from the binding and one from the change. The missing offset,
    // default and gesture members must not keep the widget from being bound.
    EXPECT_EQ(w.values, (std::vector<double>{0.6f, 0.7f}));
}

TEST_F(DispatcherTest, NotificationsCanBeSuspended)
{
    FullWidget w;
    dispatcher->connectWidget(&w, "Level");
    dispatcher->disableNotify();
    root->setParameter(0, 0.9f);
    // Still the default from the binding, although the parameter already holds 0.9.
    EXPECT_DOUBLE_EQ(w.values.back(), 0.25f);
    // Enabling must catch up on its own: the parameter is not set again, yet the widget receives
    // 0.9.
    dispatcher->enableNotify();
    EXPECT_FLOAT_EQ(static_cast<float>(w.values.back()), 0.9f);
}

TEST_F(DispatcherTest, UserNotificationsFromTheAudioThreadWaitForIdle)
{
    FullWidget w;
    ASSERT_TRUE(dispatcher->connectWidget(&w, "./user:ptwl"));
    ASSERT_EQ(made.size(), 1u);
    // The factory notes the actions in the order it makes them, so the first entry belongs to this
    // widget.
    CountingAction* n = made[0];
    EXPECT_EQ(n->triggers, 1);
    // On the GUI thread: at once.
    root->notifyObservers(5, 'ptwl', 0.0f);
    EXPECT_EQ(n->triggers, 2);
    // Off the GUI thread: counted, shown once at the next idle.
    std::thread t([&] {
        // Three reports of the same code collapse into a single trigger at the next idle, from 2
        // to 3. The code 'xxxx' has no record and must add nothing.
        for (int i = 0; i < 3; ++i)
            root->notifyObservers(5, 'ptwl', 0.0f);
        root->notifyObservers(5, 'xxxx', 0.0f);
    });
    t.join();
    // The thread has ended, yet nothing was triggered: an action may touch widgets and so must not
    // run off the GUI thread.
    EXPECT_EQ(n->triggers, 2);
    dispatcher->idle();
    EXPECT_EQ(n->triggers, 3);
    // The first idle has to reset the pending count, or the same change would be shown again here.
    dispatcher->idle();
    EXPECT_EQ(n->triggers, 3);
}

TEST_F(DispatcherTest, IdleNotificationsRunOnEveryTick)
{
    FullWidget w;
    ASSERT_TRUE(dispatcher->connectWidget(&w, "./patch/synth/idle:mtam"));
    CountingAction* n = made.at(0);
    // Unlike a "user:" notification, an "idle:" one is not triggered when it is bound.
    EXPECT_EQ(n->triggers, 0);
    dispatcher->idle();
    dispatcher->idle();
    EXPECT_EQ(n->triggers, 2);
}

TEST_F(DispatcherTest, PublishingNeverWaitsForAReader)
{
    FullWidget w;
    ASSERT_TRUE(dispatcher->connectWidget(&w, "./user:ptwl"));
    UserTableBuffer& buffer = dispatcher->userSnapshots();
    // The read is left open until endRead below. It runs on this same thread, so a publisher that
    // waited for readers would never return, rather than merely be slow.
    const UserTable* held = buffer.beginRead(); // a reader stays inside
    ASSERT_EQ(held->size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    dispatcher->disconnectObject(&w); // publishes and retires the record
    FullWidget v;
    dispatcher->connectWidget(&v, "./user:ptwl");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_GT(buffer.retiredCount(), 0u); // still listed by the held snapshot: kept
    // The snapshot is a picture of the table at the time of beginRead: it still lists the record
    // of the widget that was unbound since.
    EXPECT_EQ(held->begin()->second.size(), 1u);
    // Closing the read alone frees nothing here; the idle call that follows collects the retired
    // entries once no reader holds them.
    buffer.endRead();
    dispatcher->idle();
    EXPECT_EQ(buffer.retiredCount(), 0u);
}

TEST_F(DispatcherTest, EmptyTargetRemovesBindings)
{
    FullWidget w;
    dispatcher->setProperty("unused", 0);
    // Stored as void*, while the combo box tests store a QObject*. A void* carries no type, so it
    // must hold the address of the Dispatcher itself and not of one of its bases.
    w.setProperty("dispatcher", QVariant::fromValue<void*>(dispatcher));
    QWidget child(&w);
    child.setProperty("target", QString("Level"));
    // The child has no such property of its own, so the search has to climb to its parent. The
    // orphan below has neither property nor parent and gets null.
    EXPECT_EQ(findDispatcher(&child), dispatcher);
    EXPECT_TRUE(bindWidgetTarget(&child));
    EXPECT_EQ(dispatcher->parametersOf(&child).size(), 1u);
    child.setProperty("target", QString());
    // False here reports that nothing is bound now; the old binding is removed all the same.
    EXPECT_FALSE(bindWidgetTarget(&child));
    EXPECT_TRUE(dispatcher->parametersOf(&child).empty());
    QWidget orphan;
    EXPECT_EQ(findDispatcher(&orphan), nullptr);
}

TEST_F(DispatcherTest, DestroyedWidgetsLoseTheirBindings)
{
    auto* w = new FullWidget;
    // One target with three parts puts the widget into the parameter, user and idle tables at
    // once, so its destruction has to clear three places.
    dispatcher->connectWidget(w, "Level|./user:ptwl|./patch/synth/idle:mtam");
    delete w;
    EXPECT_TRUE(dispatcher->parametersOf(w).empty());
    // The entry itself stays in the table with an empty list. Code that walks the table must not
    // take an entry as a sign that records exist.
    EXPECT_TRUE(dispatcher->userTable().begin()->second.empty());
    EXPECT_TRUE(dispatcher->idleTable().empty());
    root->setParameter(0, 0.5f); // no stale connection is called
}

TEST_F(DispatcherTest, ParametersOfAndAutomationStates)
{
    FullWidget w;
    std::vector<long> requested;
    // Connected before the widget is bound, because the requests are sent during binding.
    QObject::connect(dispatcher, &Dispatcher::automationStateRequested,
                     [&](zelPlugin::IDSPInterface*, long i) { requested.push_back(i); });
    dispatcher->connectWidget(&w, "./patch/synth/Mode|Raw|Level|Level");
    const auto params = dispatcher->parametersOf(&w);
    ASSERT_EQ(params.size(), 4u);
    // One request for each part, in the order of the target: Mode is 1, Raw is 2 and Level is 0.
    // The repeated Level is neither merged nor dropped.
    EXPECT_EQ(requested, (std::vector<long>{1, 2, 0, 0}));
    dispatcher->pushAutomationState(root->asDSPInterface(), 0, 2);
    EXPECT_EQ(w.automation, (std::vector<int>{2, 2})); // both connections of "Level"
    // No connection has index 7, so the push must pass by without reaching the widget.
    dispatcher->pushAutomationState(root->asDSPInterface(), 7, 1);
    EXPECT_EQ(w.automation.size(), 2u);
}

TEST_F(DispatcherTest, ValueTextsAndTypedTextGoThroughTheParameterType)
{
    FullWidget w;
    dispatcher->connectWidget(&w, "Level");
    root->setParameter(0, 0.5f);
    QString text = "%n: %v %u";
    // The text is passed by reference and serves as template and result: %n becomes the name, %v
    // the value and %u the unit. The normalised 0.5 is shown as 50.
    emit w.getValueText(text, 0.5);
    EXPECT_EQ(text, QString("Output Level: 50 %"));
    double v = -1;
    emit w.getValueFromText(QString("80"), v);
    // The typed text is in displayed units, so "80" has to be scaled back to 0.8.
    EXPECT_NEAR(v, 0.8, 1e-6);
}

TEST_F(DispatcherTest, ConnectionForgetsADestroyedDSP)
{
    FullWidget w;
    auto* extra = new TestDSP(&top, "Extra");
    Dispatcher d(extra);
    d.connectWidget(&w, "Level");
    // The DSP goes while the widget and the dispatcher still live, so the connection has to drop
    // its pointer when told. The placeholders below show that it no longer asks the DSP: %n
    // becomes "--" and %v becomes "-".
    extra->release();
    QString text = "%n %v";
    emit w.getValueText(text, 0.5);
    EXPECT_EQ(text, QString("-- -"));
    emit w.valueChanged(0.3); // stores nothing, does not crash
}

TEST_F(DispatcherTest, RelaysMenuDisplayAndStateRequests)
{
    FullWidget w;
    root->setParameter(0, 0.6f);
    dispatcher->connectWidget(&w, "Level|./TorvixController/OpenPatchMenu");
    QPoint menuAt;
    float shown = -1;
    int states = 0;
    QObject scope; // the dispatcher outlives this test's counters: the connections end with them
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long, QPoint>(&Dispatcher::contextMenuRequested),
                     &scope, [&](zelPlugin::IDSPInterface*, long, QPoint p) { menuAt = p; });
    QObject::connect(dispatcher, qOverload<zelPlugin::IDSPInterface*, long, float>(&Dispatcher::displayValueRequested),
                     &scope, [&](zelPlugin::IDSPInterface*, long, float v) { shown = v; });
    QObject::connect(dispatcher, &Dispatcher::stateChanged, &scope, [&] { ++states; });
    emit w.contextMenuRequested(QPoint(3, 4));
    // The signal carries no value, so the dispatcher must supply the parameter's own, here 0.6.
    emit w.displayValueRequested();
    EXPECT_EQ(menuAt, QPoint(3, 4));
    EXPECT_FLOAT_EQ(shown, 0.6f);
    emit w.stateChanged();
    // A state change can come from the widget or from the action bound to it, and both must arrive
    // at the one signal. The check is for at least two, so further reports do no harm.
    emit openMenu.dspStateChanged();
    EXPECT_GE(states, 2);
}

TEST_F(DispatcherTest, SteppedParametersGetNoOffsetAtBinding)
{
    // Both parameters have an offset, so the difference below comes from the kind of parameter:
    // the continuous one is given its offset when bound, the stepped one is not.
    root->offsets[0] = 0.1f;
    root->offsets[1] = 0.1f;
    FullWidget continuous, stepped;
    dispatcher->connectWidget(&continuous, "Level");
    dispatcher->connectWidget(&stepped, "Mode");
    EXPECT_EQ(continuous.offsets.size(), 1u);
    EXPECT_TRUE(stepped.offsets.empty());
}

TEST_F(DispatcherTest, PseudoIndicesBindWithoutHugeTables)
{
    // A part's mute, offered as an attribute with the pseudo index 'mute'.
    struct MuteNode : zel::Node {
        // As a number 'mute' is 0x6D757465, about 1.8 billion. A table sized by the highest index
        // would need that many entries, so such an index has to be looked up in another way.
        MuteNode(zel::INode* parent, zqDSP* dsp) : zel::Node(parent), attribute(dsp->asDSPInterface(), 'mute') {}
        IAttribute* getAttribute(const std::string& name) override { return name == "Mute" ? &attribute : nullptr; }
        zqDSP::zqParameter attribute;
    } node(root, synth);
    node.setName("mutes");
    FullWidget w;
    ASSERT_TRUE(dispatcher->connectWidget(&w, "./mutes/Mute"));
    // The report names the pseudo index directly; the value must find the connection although no
    // row of the parameter table has that index.
    synth->notifyObservers(1, 'mute', 1.0f);
    ASSERT_FALSE(w.values.empty());
    EXPECT_DOUBLE_EQ(w.values.back(), 1.0);
    QString text = "%n";
    emit w.getValueText(text, 1.0);
    // With no table row to take a name from, the text comes from the pseudo index.
    EXPECT_EQ(text, QString("Mute/Bypass"));
}

// A notification that destroys widgets when it runs (a page switch, for one).
class ClosingAction : public Action {
    Q_OBJECT
public:
    std::vector<QObject*> toDelete;
    int triggers = 0;
    // Deletes the widgets from inside the dispatcher's own walk over its records, which is the
    // case under test.
    bool trigger() override
    {
        ++triggers;
        for (QObject* o : toDelete)
            delete o;
        // Cleared so that a second run does not delete the same widgets again.
        toDelete.clear();
        return true;
    }
};

TEST_F(DispatcherTest, NotificationsMayUnbindOtherWidgetsWhileTheyRun)
{
    auto* first = new FullWidget;
    auto* second = new FullWidget;
    auto* third = new FullWidget;
    ASSERT_TRUE(dispatcher->connectWidget(first, "./patch/synth/idle:mtam"));
    ASSERT_TRUE(dispatcher->connectWidget(second, "./patch/synth/idle:mtam"));
    ASSERT_TRUE(dispatcher->connectWidget(third, "./user:ptwl"));
    auto* closer = new ClosingAction;
    // The second widget has an idle record behind the running one, and the third a user record, so
    // both tables change during the walk.
    closer->toDelete = {second, third};
    // Replace the first notification by one that closes the other widgets.
    ExternalTargetRecord* record = dispatcher->idleTable().front();
    // The record's action is replaced in place. The factory's list still holds the deleted pointer
    // at index 0, so this test must not use that entry.
    delete record->notification;
    record->notification = closer;
    // Leaves a counted change pending for the third widget, so its record has work waiting when
    // idle runs.
    std::thread([&] { root->notifyObservers(5, 'ptwl', 0.0f); }).join();
    dispatcher->idle(); // must not run the closed widgets' notifications
    EXPECT_EQ(closer->triggers, 1);
    // Only the first widget's record remains, and the second idle must still run it.
    EXPECT_EQ(dispatcher->idleTable().size(), 1u);
    dispatcher->idle();
    EXPECT_EQ(closer->triggers, 2);
    // The other two widgets were deleted by the closer, so just this one is left to delete.
    delete first;
}

TEST_F(DispatcherTest, AudioThreadCountsWhileTheEditorRebinds)
{
    // The audio thread reports data changes while the GUI thread binds, unbinds and runs
    // its idle work: every change is shown, nothing freed is touched, nothing waits.
    FullWidget keeper;
    ASSERT_TRUE(dispatcher->connectWidget(&keeper, "./user:ptwl"));
    // Taken now, because each round of the loop below adds another action to the list and back()
    // would then be a different one.
    CountingAction* kept = made.back();
    std::atomic<bool> done{false};
    // Reports without a pause, so that changes fall into the middle of binding, idle work and
    // unbinding.
    std::thread audio([&] {
        for (int i = 0; i < 20000 && !done.load(); ++i)
            root->notifyObservers(5, 'ptwl', 0.0f);
        done.store(true);
    });
    int rounds = 0;
    // Ends when the reports run out or after 2000 rounds, so the test stays bounded however the
    // two threads are scheduled.
    while (!done.load() && rounds < 2000) {
        FullWidget w;
        dispatcher->connectWidget(&w, "./user:ptwl");
        dispatcher->idle();
        // Unbound before the widget goes out of scope, so its record is retired while the other
        // thread may still be reading a snapshot that lists it.
        dispatcher->disconnectObject(&w);
        ++rounds;
    }
    // Joined before the last idle: after this no change can arrive and no reader is inside, which
    // makes the checks below exact.
    audio.join();
    dispatcher->idle();
    // One trigger comes from the binding itself, so more than one shows that changes from the
    // audio thread got through.
    EXPECT_GT(kept->triggers, 1);
    EXPECT_EQ(dispatcher->userSnapshots().retiredCount(), 0u);
    dispatcher->idle();
    const int shown = kept->triggers;
    dispatcher->idle();
    EXPECT_EQ(kept->triggers, shown); // nothing pending any more
}

TEST(KitValueText, LongTypeTextsAreKeptWhole)
{
    // A type that fills most of the parameter text buffer.
    struct LongType : zqParameterType {
        LongType() : zqParameterType("%s", "", 0, 0) {}
        void toString(char* buffer, float) const override
        {
            // 100 characters are more than a 64-byte buffer would hold, so a shorter copy on the
            // way would cut the text.
            std::memset(buffer, 'v', 100);
            buffer[100] = '\0';
        }
    } type;
    const zqParameterInfo row{0, "K", 0, 0.0f, "K", &type, nullptr, 0, nullptr};
    EXPECT_EQ(formatValueText("%v", &row, 0.5), QString(100, 'v'));
}


// Typed text of a part of a patch is read against the value the patch stores for that
// part's parameter, not against the part's own (modulated) value.
namespace {
// Gives TestDSP the constructor arguments that a part's creation function receives; the stream
// info is not used.
struct KitPart : TestDSP {
    KitPart(zqDSP* parent, zqStreamInfo*) : TestDSP(parent) {}
};
zqDSP* makeKitPart(zqDSP* parent, zqStreamInfo* info)
{
    return new KitPart(parent, info);
}
} // namespace

TEST(ParameterConnectionText, PartsParseAgainstThePatchValue)
{
    // Registered before the patch reads its XML, since the Type attribute there is looked up under
    // this name.
    Zel::N4::N4ModuleRegistry::registerModule("KitTestPart", &makeKitPart, Zel::N4::AudioEffect);
    // Declared before the patch, which is given its address, and so destroyed after it.
    zqStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setMaxBlockSize(64);
    Zel::N4::N4Patch patch(nullptr, &info, nullptr, nullptr, nullptr);
    const std::string xml = "<N4Patch><N4Part Type=\"KitTestPart\" Name=\"part\"/></N4Patch>";
    // The size is passed without the terminating zero. The call has to succeed, or there is no
    // part 0 to test.
    ASSERT_TRUE(patch.setData('chnk', xml.c_str(), static_cast<int>(xml.size())));
    patch.prepare(&info);
    zqDSP* part = patch.getPartObject(0);
    ASSERT_NE(part, nullptr);
    patch.setPartParameterAt(0, 0, 0.3f); // the stored value
    // The qualified name calls the base version directly and bypasses any override, so only the
    // part's own value becomes 0.9. The patch keeps 0.3, and the two sources can be told apart.
    part->zqDSP::setParameter(0, 0.9f);   // the part's own, modulated value
    ValueOnlyWidget w;
    // Built directly, without a dispatcher, so the test covers the text conversion alone.
    ParameterConnection connection(&w, zqDSP::zqParameter(part->asDSPInterface(), 0));
    double v = -1;
    connection.getValueFromText("not a number", v); // unparsable: the current value stays
    // 0.3 is the patch's value. Reading the part instead would give 0.9, and leaving v untouched
    // would give -1.
    EXPECT_NEAR(v, 0.3, 1e-6);
    connection.getValueFromText("60", v);
    EXPECT_NEAR(v, 0.6, 1e-6);
}

#include "test_dispatcher.moc"
