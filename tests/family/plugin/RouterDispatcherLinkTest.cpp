// Editor gestures on a widget bound through the Dispatcher reach the host as begin,
// perform and end edits through the Router; the Router's automation states and editor
// lock reach the widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>

#include "PluginTestSupport.h"
#include "family/plugin/RouterDispatcherLink.h"
#include "framework/N4ObserverChain.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

#include <QMouseEvent>
#include <QWidget>

using plugintest::MockHost;
using plugintest::TestDSP;

namespace {

class Knob : public QObject {
    Q_OBJECT
public:
    std::vector<double> values;
    std::vector<int> states;
signals:
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
public slots:
    void setValue(double v) { values.push_back(v); }
    void setAutomation(int s) { states.push_back(s); }
};

class Switch : public QObject {
    Q_OBJECT
signals:
    void valueChanged(double value);
};

struct LinkFixture : ::testing::Test {
    LinkFixture()
    {
        router = new Router(&host);
        dsp = new TestDSP;
        router->setDSP(dsp);
        router->setAutomation(&host);
        dsp->ensureObserverChain()->add(router);
        dispatcher = new Dispatcher(dsp);
        link = linkDispatcherToRouter(dispatcher, router);
    }
    ~LinkFixture() override
    {
        delete dispatcher;
        router->release();
    }

    std::vector<std::string> gestures() const
    {
        std::vector<std::string> out;
        for (const MockHost::Call& c : host.calls)
            if (c.what == "begin" || c.what == "perform" || c.what == "end")
                out.push_back(c.what + " " + std::to_string(c.index));
        return out;
    }

    MockHost host;
    Router* router;
    TestDSP* dsp;
    Dispatcher* dispatcher;
    RouterDispatcherLink* link;
};

} // namespace

TEST_F(LinkFixture, KnobGestureBecomesHostEditGesture)
{
    Knob knob;
    ASSERT_TRUE(dispatcher->connectWidget(&knob, "Tone"));
    emit knob.beginValueChange();
    emit knob.valueChanged(0.5);
    emit knob.valueChanged(0.6);
    emit knob.endValueChange();
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 1", "perform 1", "perform 1", "end 1"}));
    EXPECT_FLOAT_EQ(host.callsOf("perform").back().value, 0.6f);
    EXPECT_FLOAT_EQ(dsp->getParameter(1), 0.6f);
}

// The kit's knob, dragged with the mouse: one begin, a perform per applied move, one end.
TEST_F(LinkFixture, DraggedKnobSendsBeginPerformEnd)
{
    static int argc = 1;
    static char name[] = "link-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    QWidget editor;
    editor.setProperty("dispatcher", QVariant::fromValue<QObject*>(dispatcher));
    auto* knob = new zqPoti(&editor);
    knob->resize(100, 100);
    knob->setKnobMode(zqPoti::UpDown);
    knob->setProperty("target", "Tone");
    const float start = dsp->getParameter(1);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, knob->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(knob, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(50, 40), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(50, 30), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(50, 30), Qt::NoButton);
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 1", "perform 1", "perform 1", "end 1"}));
    EXPECT_NEAR(dsp->getParameter(1), start + 0.1f, 1e-5);
    EXPECT_NEAR(host.callsOf("perform").back().value, start + 0.1f, 1e-5);
    EXPECT_NEAR(knob->getValue(), start + 0.1, 1e-5);
}

TEST_F(LinkFixture, SwitchWithoutGestureSignalsIsStillRecorded)
{
    Switch sw;
    ASSERT_TRUE(dispatcher->connectWidget(&sw, "Step"));
    emit sw.valueChanged(1.0);
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 2", "perform 2", "end 2"}));
}

TEST_F(LinkFixture, AutomationStatesAndEditorLockReachTheWidgets)
{
    Knob knob;
    dispatcher->connectWidget(&knob, "Gain");
    router->setAutomationState(0, 2);
    EXPECT_EQ(knob.states.back(), 2);

    const std::uint8_t lock = 1, unlock = 0;
    router->setData(Router::kEditorLockCode, &lock, 1);
    EXPECT_FALSE(dispatcher->isNotifyEnabled());
    dsp->setParameter(0, 0.9f);
    EXPECT_NE(knob.values.back(), 0.9f);
    router->setData(Router::kEditorLockCode, &unlock, 1);
    EXPECT_TRUE(dispatcher->isNotifyEnabled());
    EXPECT_FLOAT_EQ(static_cast<float>(knob.values.back()), 0.9f);
}

TEST_F(LinkFixture, LinkLeavesTheRouterWithTheDispatcher)
{
    EXPECT_EQ(router->getDispatcher(), link);
    delete dispatcher;
    dispatcher = nullptr;
    EXPECT_EQ(router->getDispatcher(), nullptr);
}

#include "RouterDispatcherLinkTest.moc"
