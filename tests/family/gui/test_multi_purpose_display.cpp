#include "family/gui/MultiPurposeDisplay.h"
#include "GuiTestSupport.h"

#include "family/plugin/PluginTestSupport.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqKitUtilities.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using plugintest::TestDSP;

namespace {

struct DisplayFixture : ::testing::Test {
    DisplayFixture()
    {
        guitest::app();
        dsp = new TestDSP;
        dispatcher = std::make_unique<Dispatcher>(dsp);
        editor = std::make_unique<QWidget>();
        editor->setProperty("dispatcher", QVariant::fromValue<void*>(dispatcher.get()));
        editor->resize(300, 40);
        display = new MultiPurposeDisplay(editor.get());
        display->resize(300, 20);
        // The product's settings.
        display->setTextFormat("%n: %v %u");
        display->hideTimer().setInterval(2000);
        display->setAutoHide(true);
        display->setDisplayEnabled(true);
        QObject::connect(display, &MultiPurposeDisplay::showingInfoText,
                         [this](bool on) { reports.push_back(on); });
        editor->show();
    }
    ~DisplayFixture() override
    {
        editor.reset();
        dispatcher.reset();
        dsp->release();
    }

    TestDSP* dsp;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<QWidget> editor;
    MultiPurposeDisplay* display;
    std::vector<bool> reports;
};

} // namespace

TEST_F(DisplayFixture, ValueChangesShowNameValueAndUnit)
{
    dsp->setParameter(0, 0.5f);
    emit dispatcher->valueChanged(dsp, 0, 0.5f);
    const QString gain = display->displayText();
    EXPECT_TRUE(gain.startsWith("Gain: ")) << gain.toStdString();
    EXPECT_EQ(gain, formatValueText("%n: %v %u", dsp->getParameterInfo(0), 0.5));
    EXPECT_EQ(display->opacity(), 255);
    EXPECT_TRUE(display->hideTimer().isActive());
    EXPECT_EQ(reports, std::vector<bool>{true});

    emit dispatcher->displayValueRequested(dsp, 2, 0.0f);
    EXPECT_TRUE(display->displayText().startsWith("Step: "));

    // Ignored: a null DSP, a negative index, a parameter without information, and any
    // change while the display is switched off (a page switch).
    const QString before = display->displayText();
    display->someValueChanged(nullptr, 0);
    display->someValueChanged(dsp, -1);
    display->someValueChanged(dsp, 99);
    display->setDisplayEnabled(false);
    emit dispatcher->valueChanged(dsp, 1, 0.2f);
    display->showText("ignored");
    EXPECT_EQ(display->displayText(), before);
}

TEST_F(DisplayFixture, FadeRestartAndClick)
{
    EXPECT_EQ(display->fade().duration(), 1000);
    EXPECT_TRUE(display->hideTimer().isSingleShot());
    display->showText("Torvix");
    display->onTimer();
    EXPECT_EQ(display->fade().state(), QTimeLine::Running);
    struct Row { double t; int opacity; bool visible; };
    const Row rows[] = {{0.0, 255, true}, {0.5, 127, true}, {0.99, 2, true}, {0.995, 1, false}};
    for (const Row& r : rows) {
        display->onTimeLine(r.t);
        EXPECT_EQ(display->opacity(), r.opacity) << r.t;
        EXPECT_EQ(display->isVisible(), r.visible) << r.t;
    }
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));

    // A new text during the fade: full opacity again, the fade stopped, the 2 s restarted.
    display->showText("again");
    display->onTimer();
    display->onTimeLine(0.4);
    display->showText("back");
    EXPECT_EQ(display->opacity(), 255);
    EXPECT_EQ(display->fade().state(), QTimeLine::NotRunning);
    EXPECT_TRUE(display->hideTimer().isActive());
    EXPECT_GT(display->hideTimer().remainingTime(), 1900);

    // A click hides it at once; without auto-hide the click changes nothing.
    reports.clear();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display, &press);
    EXPECT_FALSE(display->isVisible());
    EXPECT_EQ(reports, std::vector<bool>{false});
    display->setAutoHide(false);
    display->show();
    QApplication::sendEvent(display, &press);
    EXPECT_TRUE(display->isVisible());
}

TEST_F(DisplayFixture, ShowsTwoSecondsFadesOneAndHides)
{
    QElapsedTimer clock;
    QEventLoop loop;
    qint64 hiddenAt = -1, fadeStartedAt = -1;
    QObject::connect(display, &MultiPurposeDisplay::showingInfoText, [&](bool on) {
        if (!on) {
            hiddenAt = clock.elapsed();
            loop.quit();
        }
    });
    QObject::connect(&display->fade(), &QTimeLine::stateChanged, [&](QTimeLine::State s) {
        if (s == QTimeLine::Running && fadeStartedAt < 0)
            fadeStartedAt = clock.elapsed();
    });
    clock.start();
    emit dispatcher->valueChanged(dsp, 3, 1.0f);
    EXPECT_EQ(reports, std::vector<bool>{true});
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_GE(fadeStartedAt, 1990);
    EXPECT_GE(hiddenAt, 2900);
    EXPECT_FALSE(display->isVisible());
}

TEST(MultiPurposeDisplay, WithoutDispatcherShowsOnlyHandedTexts)
{
    guitest::app();
    QWidget parent;
    MultiPurposeDisplay display(&parent);
    EXPECT_FALSE(display.isDisplayEnabled()); // off until the first page is shown
    EXPECT_EQ(display.hideTimer().interval(), 3000);
    display.showText("x");
    EXPECT_TRUE(display.displayText().isEmpty());
    display.setDisplayEnabled(true);
    display.showText("Torvix 1.0");
    EXPECT_EQ(display.displayText(), "Torvix 1.0");
    EXPECT_EQ(display.router(), nullptr);
}

TEST(MultiPurposeDisplay, FindsTheRouterOfAnAncestor)
{
    guitest::app();
    plugintest::MockHost host;
    Router* router = new Router(&host);
    QWidget editor;
    editor.setProperty("router", QVariant::fromValue<void*>(router));
    QWidget page(&editor);
    MultiPurposeDisplay display(&page);
    EXPECT_EQ(display.router(), router);
    router->release();
}
