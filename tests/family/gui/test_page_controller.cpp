#include "family/gui/CKestrineController.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "GuiTestSupport.h"

#include "family/plugin/QDataStreamQt43.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A page that keeps one text as its state.
class NotePage : public Page {
public:
    using Page::Page;
    static inline QString nextRestore;
    QString note;
    bool restoreState(QDataStream& s) override
    {
        s >> note;
        nextRestore = note;
        return true;
    }
    bool saveState(QDataStream& s) override
    {
        s << note;
        return true;
    }
};

class Backdrop : public FullScreenPage {
    Q_OBJECT
public:
    using FullScreenPage::FullScreenPage;
    QImage sharp, blurred;
    int blurredCount = 0;
public slots:
    void setBackground(QImage image) override
    {
        blurred = image;
        ++blurredCount;
    }
    void setUnalteredBackground(QImage image) override { sharp = image; }
};

const PageRegistration regA("APage", [](QWidget* p) { return new NotePage(p); });
const PageRegistration regB("BPage", [](QWidget* p) { return new NotePage(p); });
const PageRegistration regFull("FullPage", [](QWidget* p) { return new Backdrop(p); });

struct ControllerFixture : guitest::WithApp, ::testing::Test {
    ControllerFixture()
    {
        guitest::app();
        frame.resize(120, 80);
        frame.setStyleSheet("background: #406080");
        controller = std::make_unique<CKestrineController>(nullptr, nullptr, nullptr, nullptr, false);
        controller->setPageFrame(&frame);
        controller->registerAction("A", new CreatePageAction(controller.get(), "APage"));
        controller->registerAction("B", new CreatePageAction(controller.get(), "BPage"));
        controller->registerAction("Full", new TogglePageAction(controller.get(), "FullPage"));
        controller->setDefaultPageKey("A");
        frame.show();
    }
    NotePage* page() const { return dynamic_cast<NotePage*>(controller->currentPage()); }

    QWidget frame;
    std::unique_ptr<CKestrineController> controller;
};

QByteArray qtString(const QString& s)
{
    QByteArray b;
    QDataStreamQt43 out(&b, QIODevice::WriteOnly);
    out << s;
    return b;
}

} // namespace

TEST_F(ControllerFixture, SwitchesPagesByNameAndKeepsTheirStates)
{
    // The counters live on this test's stack; the connections end with the test, before the
    // fixture's controller goes (its teardown switches the page off and signals again).
    QObject scope;
    int created = 0, destroyed = 0;
    QObject::connect(controller.get(), &CKestrineController::pageCreated, &scope, [&] { ++created; });
    QObject::connect(controller.get(), &CKestrineController::pageAboutToBeDestroyed, &scope, [&] { ++destroyed; });

    controller->triggerAction("_defaultpage_");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(controller->currentPageName(), "APage");
    EXPECT_EQ(controller->currentActionKey(), "A");
    EXPECT_EQ(page()->parentWidget(), &frame);
    page()->note = "first";

    controller->triggerAction("B");
    EXPECT_EQ(controller->currentPageName(), "BPage");
    EXPECT_EQ(created, 2);
    EXPECT_EQ(destroyed, 1);
    controller->triggerAction("A");
    EXPECT_EQ(page()->note, "first"); // restored from the page states

    // Unknown keys do nothing; an unregistered page name leaves the area empty.
    controller->triggerAction("nothing");
    EXPECT_EQ(controller->currentPageName(), "APage");
    EXPECT_EQ(controller->showPage("NoSuchPage"), nullptr);
    EXPECT_EQ(controller->currentPageName(), "NoSuchPage");
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(created, 4);

    // An empty name closes the page, keeps the name and still announces.
    controller->triggerAction("B");
    controller->showPage(QString());
    EXPECT_EQ(controller->currentPage(), nullptr);
    EXPECT_EQ(controller->currentPageName(), "BPage");
    EXPECT_EQ(created, 6);
}

TEST_F(ControllerFixture, EditorStateBlockLayoutAndRoundTrip)
{
    // No page: nothing written.
    QByteArray empty;
    {
        QDataStreamQt43 out(&empty, QIODevice::WriteOnly);
        EXPECT_FALSE(controller->saveState(out));
    }
    EXPECT_TRUE(empty.isEmpty());

    controller->triggerAction("A");
    page()->note = "a";
    controller->triggerAction("B");
    page()->note = "b";
    QByteArray block;
    {
        QDataStreamQt43 out(&block, QIODevice::WriteOnly);
        controller->saveState(out);
    }
    // Key, count, then entries from the greatest name to the smallest.
    QByteArray stateB, stateA;
    {
        QDataStreamQt43 s(&stateB, QIODevice::WriteOnly);
        s << QString("b");
    }
    {
        QDataStreamQt43 s(&stateA, QIODevice::WriteOnly);
        s << QString("a");
    }
    QByteArray expected = qtString("B") + QByteArray::fromHex("00000002");
    QByteArray entries;
    {
        QDataStreamQt43 s(&entries, QIODevice::WriteOnly);
        s << QString("BPage") << stateB << QString("APage") << stateA;
    }
    expected += entries;
    EXPECT_EQ(block.toHex(), expected.toHex());
    EXPECT_EQ(block.left(6).toHex(), QByteArray("000000020042"));

    // Restoring with isPreset never switches pages; it replaces the states only.
    CKestrineController other(nullptr, nullptr, nullptr, nullptr, false);
    QWidget otherFrame;
    other.setPageFrame(&otherFrame);
    other.registerAction("A", new CreatePageAction(&other, "APage"));
    other.registerAction("B", new CreatePageAction(&other, "BPage"));
    other.triggerAction("A");
    {
        QDataStreamQt43 in(block);
        EXPECT_TRUE(other.restoreState(in, true));
    }
    EXPECT_EQ(other.currentPageName(), "APage");
    EXPECT_EQ(other.pageStates().size(), 2);
    // The restored states serve the next switch.
    other.triggerAction("B");
    EXPECT_EQ(dynamic_cast<NotePage*>(other.currentPage())->note, "b");

    // Without isPreset the key's page is shown.
    other.triggerAction("A");
    {
        QDataStreamQt43 in(block);
        other.restoreState(in, false);
    }
    EXPECT_EQ(other.currentPageName(), "BPage");

    // A stream that breaks off leaves the map empty.
    {
        QDataStreamQt43 in(block.left(block.size() - 3));
        other.restoreState(in, true);
    }
    EXPECT_TRUE(other.pageStates().isEmpty());
}

TEST_F(ControllerFixture, TogglePageReturnsAndFullScreenPagesGetBackgrounds)
{
    controller->triggerAction("A");
    QEventLoop loop;
    Backdrop* full = nullptr;
    controller->triggerAction("Full");
    full = dynamic_cast<Backdrop*>(controller->currentPage());
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->geometry(), QRect(0, 0, 120, 80));
    EXPECT_EQ(full->sharp.size(), QSize(120, 80));
    EXPECT_EQ(qobject_cast<TogglePageAction*>(controller->action("Full"))->returnKey(), "A");
    // The blurred picture arrives queued.
    for (int i = 0; i < 200 && full->blurredCount == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    EXPECT_EQ(full->blurredCount, 1);
    EXPECT_EQ(full->blurred.size(), QSize(120, 80));

    QObject scope; // ends the connection with the test (see above)
    int closed = 0;
    QObject::connect(qobject_cast<TogglePageAction*>(controller->action("Full")), &TogglePageAction::pageClosed,
                     &scope, [&] { ++closed; });
    controller->triggerAction("Full");
    EXPECT_EQ(controller->currentPageName(), "APage");
    EXPECT_EQ(closed, 1);
}

TEST_F(ControllerFixture, PendingPagesRegistrationAndTheInfoDisplay)
{
    // Two pending keys before the timer fires: the second key is triggered twice.
    QObject scope; // ends the connections with the test (see above)
    int created = 0;
    QObject::connect(controller.get(), &CKestrineController::pageCreated, &scope, [&] { ++created; });
    controller->setPendingPage("A");
    controller->setPendingPage("B");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->currentPageName(), "BPage");
    EXPECT_EQ(created, 2);

    // A replaced action is no longer reachable through the node.
    auto* replaced = controller->action("A");
    controller->registerAction("A", new CreatePageAction(controller.get(), "BPage"));
    EXPECT_NE(controller->getAttribute("A"), replaced);
    EXPECT_TRUE(controller->hasAttribute("ShowVersion"));
    EXPECT_TRUE(controller->hasAttribute("ShowMissingContentPage"));
    EXPECT_TRUE(controller->hasAttribute("ShowDefaultPage"));
    EXPECT_FALSE(controller->hasAttribute("LoadAssignments"));
    delete replaced;

    // The info display is off during the switch and on again after it.
    QWidget editor;
    MultiPurposeDisplay display(&editor);
    controller->setInfoDisplay(&display);
    bool enabledDuringSwitch = true;
    QObject::connect(controller.get(), &CKestrineController::pageAboutToBeDestroyed, &scope,
                     [&] { enabledDuringSwitch = display.isDisplayEnabled(); });
    controller->triggerAction("B");
    EXPECT_FALSE(enabledDuringSwitch);
    EXPECT_TRUE(display.isDisplayEnabled());
    controller->showInfoText("hello");
    EXPECT_EQ(display.displayText(), "hello");
    controller->setInfoDisplay(nullptr);
}

#include "test_page_controller.moc"
