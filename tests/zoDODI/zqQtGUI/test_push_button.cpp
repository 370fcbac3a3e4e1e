// The push button: value modes, three states, wheel, animations and overlapping
// buttons, driven by synthetic mouse and wheel events.
#include <gtest/gtest.h>

#include <vector>

#include "KitEvents.h"
#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/zqButton.h"

using kittest::cacheFrames;
using kittest::doubleClick;
using kittest::pixelAt;
using kittest::press;
using kittest::release;
using kittest::wheel;

namespace {

// Gives each test a fresh button and gathers what it emits. The base class is constructed before
// the members, so its set-up is done before the widget is made. The lambdas capture this, so the
// fixture must stay at its address.
struct ButtonFixture : ::testing::Test, kittest::WithApplication {
    ButtonFixture()
    {
        button.resize(20, 10);
        QObject::connect(&button, &zqPushButton::valueChanged, [this](double v) { sent.push_back(v); });
        QObject::connect(&button, &QAbstractButton::clicked, [this] { ++clicks; });
    }
    void click()
    {
        press(&button, QPointF(5, 5));
        release(&button, QPointF(5, 5));
    }
    zqPushButton button;
    std::vector<double> sent;
    int clicks = 0;
};

} // namespace

TEST_F(ButtonFixture, CheckableButtonTogglesAndTakesValuesSilently)
{
    button.setCheckable(true);
    click();
    click();
    EXPECT_EQ(sent, (std::vector<double>{1.0, 0.0}));
    // The limit is inclusive: 0.5 checks the button and 0.49 unchecks it.
    button.setValue(0.5);
    EXPECT_TRUE(button.isChecked());
    button.setValue(0.49);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(sent.size(), 2u); // values given to the button send nothing back
}

TEST_F(ButtonFixture, HoldAndOneShotModes)
{
    button.setParamChangeMode(zqPushButton::Hold);
    press(&button, QPointF(5, 5));
    EXPECT_FALSE(button.isDown()); // never shown down by the platform button
    release(&button, QPointF(5, 5));
    EXPECT_EQ(sent, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(clicks, 0);

    sent.clear();
    press(&button, QPointF(5, 5));
    release(&button, QPointF(5, 5));
    // The plain press and release give 1, 0 as before; the double click and its release add 1, 0,
    // 0, so a receiver must accept 0 twice running.
    doubleClick(&button, QPointF(5, 5));
    release(&button, QPointF(5, 5));
    EXPECT_EQ(sent, (std::vector<double>{1.0, 0.0, 1.0, 0.0, 0.0}));

    sent.clear();
    button.setParamChangeMode(zqPushButton::OneShot);
    click();
    EXPECT_EQ(sent, (std::vector<double>{1.0}));
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, ThreeStatesCycle)
{
    button.setCheckable(true);
    button.setTriStateLayer(3);
    for (int i = 0; i < 4; ++i)
        click();
    EXPECT_EQ(sent, (std::vector<double>{0.5, 1.0, 0.0, 0.5}));
    struct Case {
        double value;
        bool checked;
        int state;
    };
    // The values fit limits at thirds: 0.34 lies just above 1/3 and gives state 1, 0.667 just
    // above 2/3 and gives state 2. The middle state counts as unchecked, so isChecked alone cannot
    // tell it from off.
    const Case cases[] = {{0.5, false, 1}, {0.667, true, 2}, {0.2, false, 0}, {0.34, false, 1}};
    for (const Case& c : cases) {
        button.setValue(c.value);
        EXPECT_EQ(button.isChecked(), c.checked) << c.value;
        EXPECT_EQ(button.getTriState(), c.state) << c.value;
    }
}

TEST_F(ButtonFixture, WheelTogglesAfterThreeNotches)
{
    button.setCheckable(true);
    button.setUseWheel(true);
    button.setValue(1.0);
    wheel(&button, 120);
    wheel(&button, 120);
    EXPECT_TRUE(sent.empty());
    wheel(&button, 120);
    EXPECT_EQ(sent, (std::vector<double>{0.0}));
    EXPECT_FLOAT_EQ(button.getWheelAccumulator(), 0.0f);

    button.setValue(0.0); // forward notches on an unchecked button only clear the sum
    for (int i = 0; i < 3; ++i)
        wheel(&button, 120);
    EXPECT_EQ(sent.size(), 1u);
    // Backward notches switch on. This also shows that the sum was cleared: had the three forward
    // notches left 360 in it, three of -120 would just bring it back to 0.
    for (int i = 0; i < 3; ++i)
        wheel(&button, -120);
    EXPECT_EQ(sent.back(), 1.0);

    zqPushButton plain;
    std::vector<double> none;
    QObject::connect(&plain, &zqPushButton::valueChanged, [&](double v) { none.push_back(v); });
    for (int i = 0; i < 5; ++i)
        wheel(&plain, -120);
    EXPECT_TRUE(none.empty());
}

TEST_F(ButtonFixture, OffsetCoronaMovesTheShownState)
{
    button.setCheckable(true);
    button.setEnableOffsetCorona(true);
    button.setValue(0.3);
    EXPECT_FALSE(button.isChecked());
    // The offset is added to the value for display: 0.3 + 0.3 = 0.6 reaches the limit of 0.5,
    // while 0.3 - 2 falls far below it. Neither is reported through valueChanged.
    button.setValueOffset(0.3);
    EXPECT_TRUE(button.isChecked());
    button.setValueOffset(-2);
    EXPECT_FALSE(button.isChecked());
    EXPECT_TRUE(sent.empty());
}

// The off sequence of ten frames plays forward when switching on, then the on look (its
// last frame); switching off plays it backward.
TEST_F(ButtonFixture, OnOffAnimationPlaysTheOffSequence)
{
    button.setCheckable(true);
    button.setRenderOffDataString(cacheFrames("Anim10", 10, 20, 10));
    button.setAnimationSpeed(40);
    button.renderCache();
    EXPECT_EQ(qRed(pixelAt(button.cachedImage(), 1, 1)), 0);

    // cacheFrames gives frame i a red of 10 * i here, so dividing by 10 turns the pixel back into
    // the frame number.
    auto shownFrame = [&] {
        button.renderCache();
        return qRed(pixelAt(button.cachedImage(), 1, 1)) / 10;
    };
    button.setChecked(true);
    std::vector<int> frames;
    // Each round draws before it steps, so the list opens with the frame at rest, 0. Ten frames
    // take ten rounds; the eleventh shows the on look, which is frame 9 again.
    for (int i = 0; i < 11; ++i) {
        frames.push_back(shownFrame());
        button.animationTimerExpired();
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
    EXPECT_TRUE(button.shown);
    EXPECT_FALSE(button.animationTimer.isActive());

    button.setChecked(false);
    frames.clear();
    // Here each round steps first: the first step leaves 9 on show, the tenth reaches 0 and the
    // eleventh changes nothing more.
    for (int i = 0; i < 11; ++i) {
        button.animationTimerExpired();
        frames.push_back(shownFrame());
    }
    EXPECT_EQ(frames, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
    EXPECT_FALSE(button.shown);
}

TEST_F(ButtonFixture, LooksForOnDisabledAndMiddleStates)
{
    button.setCheckable(true);
    button.setRenderOffDataString(cacheFrames("Off3", 3, 20, 10));
    auto shownRed = [&] {
        button.ChildPainter::update();
        button.renderCache();
        return qRed(pixelAt(button.cachedImage(), 1, 1));
    };
    EXPECT_EQ(shownRed(), 0);
    button.setValue(1.0);
    EXPECT_EQ(shownRed(), 20); // no on look: slot 1's last frame, every time
    EXPECT_EQ(shownRed(), 20);
    button.setRenderOnDataString(cacheFrames("On1", 1, 20, 10, [](int) { return qRgba(200, 0, 0, 255); }));
    EXPECT_EQ(shownRed(), 200);
    button.setEnabled(false);
    // Disabled but still at value 1: with no disabled look yet, slot 1's last frame (2 * 10 = 20)
    // shows, not the on look of 200.
    EXPECT_EQ(shownRed(), 20);
    button.setRenderDisabledDataString(cacheFrames("Dis1", 1, 20, 10, [](int) { return qRgba(90, 0, 0, 255); }));
    EXPECT_EQ(shownRed(), 90);
    button.setEnabled(true);

    button.setTriStateLayer(3);
    button.setRender3DataString(cacheFrames("Mid1", 1, 20, 10, [](int) { return qRgba(150, 0, 0, 255); }));
    button.setValue(0.5);
    EXPECT_EQ(shownRed(), 150); // the middle look in place of slot 1
}

TEST(PushButton, OverlappingButtonsRepaintEachOther)
{
    kittest::app();
    QWidget parent;
    parent.resize(60, 30);
    auto* a = new zqPushButton(&parent);
    // a covers x 0 to 29 and y 0 to 19, b x 20 to 49 and y 5 to 24, so they share a 10 x 15 area;
    // far touches neither. The parent owns and deletes the three.
    a->setGeometry(0, 0, 30, 20);
    auto* b = new zqPushButton(&parent);
    b->setGeometry(20, 5, 30, 20);
    auto* far = new zqPushButton(&parent);
    far->setGeometry(55, 25, 5, 5);
    parent.show();
    kittest::settle();
    // No repaint may be pending from showing the window, or the checks after the enter event would
    // prove nothing.
    ASSERT_FALSE(a->isUpdateRequested());
    ASSERT_FALSE(b->isUpdateRequested());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(a, &enter);
    EXPECT_TRUE(a->isUpdateRequested());
    EXPECT_TRUE(b->isUpdateRequested());
    EXPECT_FALSE(far->isUpdateRequested());
}

// A picture of a window that was never shown (an off-screen grab) shows the buttons' faces
// as the window on screen would; a sibling hidden on purpose still stays out of them.
TEST(PushButton, FacesShowInAPictureOfAHiddenWindow)
{
    kittest::app();
    QWidget parent;
    parent.resize(40, 20);
    auto* shown = new zqPushButton(&parent);
    shown->setGeometry(0, 0, 20, 10);
    shown->setRenderOffDataString(cacheFrames("HiddenWindowFace", 1, 20, 10, [](int) { return qRgba(200, 0, 0, 255); }));
    auto* hidden = new zqPushButton(&parent);
    // Overlaps the first button in x 10 to 19, so the pixel (15, 5) lies in both while (2, 2)
    // belongs to the first alone.
    hidden->setGeometry(10, 0, 20, 10);
    hidden->setRenderOffDataString(cacheFrames("HiddenSiblingFace", 1, 20, 10, [](int) { return qRgba(0, 0, 200, 255); }));
    hidden->hide();
    // With the window never shown, isVisible is false for both children, so it cannot decide what
    // is drawn; the explicit hide() is what sets the second one apart.
    ASSERT_FALSE(parent.isVisible());
    const QImage shot = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qRed(shot.pixel(2, 2)), 200);
    EXPECT_EQ(qRed(shot.pixel(15, 5)), 200);
    EXPECT_NE(qBlue(shot.pixel(15, 5)), 200);
}
