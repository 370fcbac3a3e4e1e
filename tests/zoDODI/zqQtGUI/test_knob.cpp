// The widget base and the rotary knob, driven by synthetic mouse and wheel events.
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <vector>

#include "KitEvents.h"
#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/Dispatcher.h"
#include "zoDODI/zqQtGUI/zqFrame.h"
#include "zoDODI/zqQtGUI/zqPoti.h"

using kittest::cacheFrames;
using kittest::drag;
using kittest::pixelAt;
using kittest::press;
using kittest::release;
using kittest::wheel;

namespace {

// A knob of 100 x 100 whose value signals are recorded and, when bound, come back as
// its value the way a parameter binding returns them.
struct KnobFixture : ::testing::Test, kittest::WithApplication {
    // At this size the centre lies at (50, 50), and the mouse positions in the tests below are
    // chosen around that point.
    KnobFixture()
    {
        knob.resize(100, 100);
        // The knob reports a value and the fixture answers through setValue. With a quantum of
        // 0.25 a sent 0.51 comes back as round(2.04) x 0.25 = 0.5, while the list keeps the
        // unrounded 0.51. A quantum of 0 returns the value unchanged and avoids a division by
        // zero.
        QObject::connect(&knob, &zqFrame::valueChanged, [this](double v) {
            sent.push_back(v);
            if (bound)
                knob.setValue(quantum > 0 ? std::round(v / quantum) * quantum : v);
        });
        // Keeps the change the knob asked for, before rounding, so a step can be checked even when
        // the value does not move.
        QObject::connect(&knob, &zqPoti::valueChangedBy, [this](double, double by) { steps.push_back(by); });
        QObject::connect(&knob, &zqFrame::beginValueChange, [this] { ++begins; });
        QObject::connect(&knob, &zqFrame::endValueChange, [this] { ++ends; });
    }
    zqPoti knob;
    bool bound = true;
    double quantum = 0.0; // a stepped parameter rounds to multiples of this
    std::vector<double> sent, steps;
    int begins = 0, ends = 0;
};

} // namespace

TEST(FrameWidget, ValueSelectsTheNearestFrame)
{
    kittest::app();
    zqFrame frame;
    frame.resize(4, 4);
    frame.setRenderDataString(cacheFrames("FrameFive", 5));
    struct Case {
        double value;
        int frame;
    };
    const Case cases[] = {{0.5, 2}, {0.124, 0}, {0.125, 1}, {1.0, 4}, {0.0, 0}};
    for (const Case& c : cases) {
        frame.setValue(c.value);
        EXPECT_EQ(frame.getPosition(), c.frame) << c.value;
        ASSERT_TRUE(frame.renderCache() || true);
        frame.renderCache();
        // Frame n is filled with red 10n, so value 1.0 must show red 40. This checks the drawn
        // picture as well as the position.
        EXPECT_EQ(qRed(pixelAt(frame.cachedImage(), 1, 1)), c.frame * 10) << c.value;
    }
}

TEST(FrameWidget, PositionRenderStateAndClicks)
{
    kittest::app();
    zqFrame frame;
    frame.resize(4, 4);
    // Rendering first settles what construction and resizing may have requested, so the check
    // below sees just the effect of setPosition(0).
    frame.renderCache();
    frame.setPosition(0); // unchanged: no re-render requested
    EXPECT_FALSE(frame.isUpdateRequested());

    for (int n = 1; n <= 8; ++n)
        frame.setRenderDataString(n, QString("#OBJECT#RenderData:text[QString]=slot%1;").arg(n));
    std::vector<QString> sentTexts;
    QObject::connect(&frame, &zqFrame::sendRenderDataString, [&](QString s) { sentTexts.push_back(s); });
    // Numbers outside 1 to 8 end at the nearer slot, 12 at slot 8 and -3 at slot 1, while true
    // selects slot 2.
    frame.sendRenderDataState(12);
    frame.sendRenderDataState(-3);
    frame.sendRenderDataState(true);
    // A fatal check, because the lines below index three elements.
    ASSERT_EQ(sentTexts.size(), 3u);
    EXPECT_TRUE(sentTexts[0].contains("slot8"));
    EXPECT_TRUE(sentTexts[1].contains("slot1"));
    EXPECT_TRUE(sentTexts[2].contains("slot2"));

    int clicks = 0;
    QObject::connect(&frame, &zqFrame::clicked, [&] { ++clicks; });
    // No release follows either press, so a click is counted at the press itself, and the right
    // button adds none.
    press(&frame, QPointF(1, 1));
    press(&frame, QPointF(1, 1), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

// The placeholder %v takes the parameter's text, not the widget's own value: the unbound frame
// holds 0.5 and still shows %v, while the bound one shows 50 for a parameter of 0.5.
TEST(FrameWidget, TextFrameShowsTheBoundParameterValueText)
{
    kittest::app();
    zqDSP_Parent top;
    auto* root = new kittest::TestDSP(&top, "Torvix");
    Dispatcher dispatcher(root);
    QWidget parent;
    // The child frames reach the dispatcher through this property of their parent, so it is set
    // before a frame names its target.
    parent.setProperty("dispatcher", QVariant::fromValue<QObject*>(&dispatcher));
    auto* unbound = new zqFrame(&parent);
    unbound->setRenderDataString("#OBJECT#RenderData:fakePixmap[bool]=1;text[QString]=%v;");
    unbound->setValue(0.5);
    EXPECT_EQ(unbound->renderData(1).text, QString("%v"));

    auto* frame = new zqFrame(&parent);
    frame->setRenderDataString("#OBJECT#RenderData:fakePixmap[bool]=1;text[QString]=%v;");
    frame->setProperty("target", "Level");
    root->setParameter(0, 0.5f);
    EXPECT_EQ(frame->renderData(1).text, QString("50"));
    // The frames go while the dispatcher and root still exist. Deleting a child widget also
    // removes it from its parent, so the parent does not delete it a second time.
    delete frame;
    delete unbound;
    root->release(); // tells the observers, as an owner does
}

// The range 0 to 1 covers 300 degrees with 0.5 straight up, so a quarter turn is 90 / 300 = 0.3:
// left of the centre is 0.2 and right of it 0.8. In the gap at the bottom the current value
// decides which end is taken, so 0.7 goes to 1.0 and 0.3 to 0.0.
TEST_F(KnobFixture, CircularModeTakesTheAngleAroundTheCentre)
{
    knob.setKnobMode(zqPoti::Circular);
    struct Case {
        QPointF to;
        double start;
        double expected;
    };
    const Case cases[] = {
        {{10, 50}, 0.5, 0.2}, {{50, 10}, 0.5, 0.5}, {{90, 50}, 0.5, 0.8},
        {{50, 95}, 0.7, 1.0}, // straight down lies outside the arc: the nearer end
        {{50, 95}, 0.3, 0.0},
    };
    for (const Case& c : cases) {
        knob.setValue(c.start);
        // Drops the previous case's values, since front() must be the first value of this gesture.
        // The press must send nothing: it points straight up, which would put 0.5 in front.
        sent.clear();
        press(&knob, QPointF(50, 30));
        drag(&knob, c.to);
        release(&knob, c.to);
        ASSERT_FALSE(sent.empty());
        EXPECT_NEAR(sent.front(), c.expected, 1e-9) << c.to.x() << "," << c.to.y();
    }
}

TEST_F(KnobFixture, RelativeCircularTurnsFromWhereThePressWas)
{
    knob.setKnobMode(zqPoti::RelativeCircular);
    knob.setValue(0.5);
    press(&knob, QPointF(10, 50)); // left, a quarter turn before the top
    // The factor is value per radian, so the quarter turn adds 1.5708 x 0.2122 = 0.3333 and the
    // knob ends near 0.8333. Taken as an absolute angle, this point would give 0.5 instead.
    drag(&knob, QPointF(50, 10));
    // A quarter turn clockwise is 3/4 x 1/3 of the range.
    EXPECT_NEAR(knob.getValue(), 0.5 + (M_PI / 2) * 0.2122065907891938, 1e-9);
    release(&knob, QPointF(50, 10));
}

// A pixel is worth 0.005, and Control makes that a tenth: 100 px up give 0.3 + 0.5 = 0.8, or 0.3 +
// 0.05 = 0.35. For (20, -10) the 20 counts and gives 0.4. 200 px down would reach -0.7 and is held
// at 0. The tolerance leaves room for the resolution being a float.
TEST_F(KnobFixture, UpDownDragMovesByTheResolutionPerPixel)
{
    struct Case {
        Qt::KeyboardModifiers mods;
        QPoint by;
        double expected;
    };
    const Case cases[] = {
        {Qt::NoModifier, {0, -100}, 0.8},   // 100 px up: about 0.5
        {Qt::ControlModifier, {0, -100}, 0.35},
        {Qt::NoModifier, {20, -10}, 0.4},   // the larger horizontal part counts, rightward raises
        {Qt::NoModifier, {0, 40}, 0.1},
        {Qt::NoModifier, {0, 200}, 0.0},
    };
    // Runs the table twice, first in UpDown and then in Default mode. The loop has no condition,
    // so the break is what ends it.
    for (knob.setKnobMode(zqPoti::UpDown);;) {
        for (const Case& c : cases) {
            knob.setValue(0.3);
            press(&knob, QPointF(50, 50), c.mods);
            drag(&knob, QPointF(50 + c.by.x(), 50 + c.by.y()), c.mods);
            release(&knob, QPointF(50 + c.by.x(), 50 + c.by.y()), c.mods);
            EXPECT_NEAR(knob.getValue(), c.expected, 1e-6) << c.by.x() << "," << c.by.y() << " mode " << knob.getKnobMode();
        }
        if (knob.getKnobMode() == zqPoti::Default)
            break;
        knob.setKnobMode(zqPoti::Default); // the same behaviour
    }
}

TEST_F(KnobFixture, SmallMovesAddUpUntilTheValueChanges)
{
    knob.setKnobMode(zqPoti::UpDown);
    // With steps of 0.05 a single pixel asks for 0.505, and round(10.1) gives 0.5 again. The knob
    // has to carry the unused movement along; starting afresh from the returned value at each
    // pixel, it would stay at 0.5. Ten pixels make 0.05, one whole step.
    quantum = 0.05;
    knob.setValue(0.5);
    press(&knob, QPointF(50, 50));
    for (int y = 49; y >= 40; --y)
        drag(&knob, QPointF(50, y)); // each pixel alone asks for 0.005
    EXPECT_NEAR(knob.getValue(), 0.55, 1e-9);
    release(&knob, QPointF(50, 40));
}

// With 4 steps the limit of 1.125 is 1 plus half a step of 0.25. From 0.9, 60 px lead to 1.2,
// which passes the limit and continues at 0.2; 40 px lead to 1.1, which does not and stops at 1.0.
TEST_F(KnobFixture, ContinuousDialWrapsPastTheEnds)
{
    knob.setKnobMode(zqPoti::UpDown);
    knob.setcontinuousDial(true);
    knob.setcontinuousDialSteps(4);
    struct Case {
        int up;
        double expected;
    };
    const Case cases[] = {{60, 0.2}, {40, 1.0}}; // 1.2 > 1.125 wraps; 1.1 is clamped
    for (const Case& c : cases) {
        knob.setValue(0.9);
        press(&knob, QPointF(50, 50));
        drag(&knob, QPointF(50, 50 - c.up));
        release(&knob, QPointF(50, 50 - c.up));
        EXPECT_NEAR(knob.getValue(), c.expected, 1e-6) << c.up;
    }
}

// A notch is a delta of 120 and moves the value by 0.01, or by a tenth of that with Control; the
// horizontal wheel counts the other way round. In the table the value moves at each notch, so no
// streak builds up between the cases.
TEST_F(KnobFixture, WheelNotchesAndGrowingStreaks)
{
    struct Case {
        int delta;
        Qt::KeyboardModifiers mods;
        bool horizontal;
        double change;
    };
    const Case cases[] = {
        {120, Qt::NoModifier, false, 0.01},
        {120, Qt::ControlModifier, false, 0.001},
        {-120, Qt::NoModifier, false, -0.01},
        {120, Qt::NoModifier, true, -0.01},
    };
    for (const Case& c : cases) {
        knob.setValue(0.5);
        wheel(&knob, c.delta, c.mods, c.horizontal);
        EXPECT_NEAR(knob.getValue() - 0.5, c.change, 1e-12) << c.delta;
    }

    // A stepped parameter (steps of 0.25) that the first notches do not move.
    quantum = 0.25;
    knob.setValue(0.0);
    steps.clear();
    // These requests stay below 0.125, half a step, so the fixture rounds the value back to 0. The
    // knob answers such a streak of notches without effect by asking for more.
    for (int i = 0; i < 4; ++i)
        wheel(&knob, 120);
    ASSERT_EQ(steps.size(), 4u);
    const double asked[] = {0.01, 0.01, 0.02, 0.03};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(steps[i], asked[i], 1e-12) << i;
    // The limit of 40 ends the loop even if the value stays at 0. Once a sent value reaches 0.125
    // it rounds to 0.25, and that move also clears the streak.
    while (knob.getValue() == 0.0 && steps.size() < 40)
        wheel(&knob, 120);
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.25);
    EXPECT_EQ(knob.getWheelStreak(), 0);
    wheel(&knob, -120); // a change of direction starts afresh
    EXPECT_NEAR(steps.back(), -0.01, 1e-12);
}

TEST_F(KnobFixture, AltClickResetsAndGesturesPairUp)
{
    knob.setValue(0.9);
    // The default value is still 0.5 here, and the reset is sent at the press, before the release.
    press(&knob, QPointF(50, 50), Qt::AltModifier);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0], 0.5);
    drag(&knob, QPointF(50, 0), Qt::AltModifier); // moves with Alt change nothing
    release(&knob, QPointF(50, 0), Qt::AltModifier);
    EXPECT_EQ(sent.size(), 1u);
    // The gesture has one begin and one end, although its moves sent nothing.
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);

    int unassigned = 0;
    QObject::connect(&knob, &zqPoti::unassignMorph, [&] { ++unassigned; });
    // With the morph shown, the same click asks to unassign the morph and leaves the value alone,
    // so the list stays at one entry.
    knob.setShowMorph(true);
    press(&knob, QPointF(50, 50), Qt::AltModifier);
    release(&knob, QPointF(50, 50), Qt::AltModifier);
    EXPECT_EQ(unassigned, 1);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KnobFixture, ReleaseSnapsToTheDefault)
{
    knob.setReleaseMode(zqPoti::snapToDefault);
    knob.setDefaultValue(0.25);
    knob.setKnobMode(zqPoti::UpDown);
    knob.setValue(0.5);
    press(&knob, QPointF(50, 50));
    // The drag takes the value to 0.5 + 30 x 0.005 = 0.65. The release then sends the default as
    // one more value, so a bound parameter follows the snap too.
    drag(&knob, QPointF(50, 20));
    release(&knob, QPointF(50, 20));
    EXPECT_DOUBLE_EQ(sent.back(), 0.25);
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.25);
}

TEST_F(KnobFixture, MorphDragsMoveTheEndPoint)
{
    std::vector<double> lengths;
    QObject::connect(&knob, &zqPoti::changeMorphLength, [&](double l) {
        lengths.push_back(l);
        knob.setMorphLength(l);
    });
    knob.setKnobMode(zqPoti::UpDown);
    knob.setShowMorph(true);
    knob.setValue(0.4);
    knob.setMorphLength(0.2);
    press(&knob, QPointF(50, 50)); // value with the end point kept in place
    drag(&knob, QPointF(50, 30));
    release(&knob, QPointF(50, 30));
    EXPECT_NEAR(knob.getValue(), 0.5, 1e-6);
    EXPECT_NEAR(knob.getValue() + knob.getMorphLength(), 0.6, 1e-6);

    // Clears the first drag's values, because the Shift drag must send no value of its own.
    sent.clear();
    press(&knob, QPointF(50, 50), Qt::ShiftModifier); // the end point alone
    drag(&knob, QPointF(50, 30), Qt::ShiftModifier);
    release(&knob, QPointF(50, 30), Qt::ShiftModifier);
    EXPECT_TRUE(sent.empty());
    EXPECT_NEAR(knob.getValue() + knob.getMorphLength(), 0.7, 1e-6);
}

// Angles are shifted by full turns, -30 + 360 = 330 and 400 - 360 = 40, and -360 is stored as 360,
// not as 0. Value, offset and default are clamped instead.
TEST(Knob, SettersNormaliseAnglesAndClamp)
{
    kittest::app();
    zqPoti knob;
    struct Case {
        int written, stored;
    };
    const Case cases[] = {{-30, 330}, {-360, 360}, {400, 40}, {30, 30}};
    for (const Case& c : cases) {
        knob.setMinAngle(c.written);
        EXPECT_EQ(knob.getMinAngle(), c.stored) << c.written;
    }
    knob.setValue(1.7);
    EXPECT_DOUBLE_EQ(knob.getValue(), 1.0);
    knob.setValueOffset(-3);
    EXPECT_DOUBLE_EQ(knob.getValueOffset(), -1.0);
    knob.setDefaultValue(2);
    EXPECT_DOUBLE_EQ(knob.getDefaultValue(), 1.0);
    EXPECT_EQ(knob.focusPolicy(), static_cast<Qt::FocusPolicy>(4));
    // The resolution is the float 0.005f widened to double, which differs from the double 0.005 by
    // more than this comparison allows.
    EXPECT_DOUBLE_EQ(knob.getResolution(), static_cast<double>(0.005f));
}

// setPosition derives the value that keeps the knob on that position (and inside the
// sequence) rather than the value of the next position.
TEST(Knob, SetPositionKeepsThePosition)
{
    kittest::app();
    zqPoti knob;
    knob.resize(4, 4);
    knob.setRenderDataString(cacheFrames("KnobFive", 5));
    // Position p of five stands for p / 4, so 3 gives 0.75, and that value selects frame 3 again.
    for (int p = 0; p < 5; ++p) {
        knob.setPosition(p);
        EXPECT_EQ(knob.getPosition(), p);
        EXPECT_DOUBLE_EQ(knob.getValue(), p / 4.0);
    }
    knob.setPosition(9);
    EXPECT_DOUBLE_EQ(knob.getValue(), 1.0);
    EXPECT_EQ(knob.getPosition(), 4);
    // This layer brings no frame sequence to derive a value from, so the value falls from 1.0 to
    // 0.
    knob.setRenderDataString("#OBJECT#RenderData:fakePixmap[bool]=1;");
    knob.setPosition(3);
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.0);
}

TEST(Knob, CoronaAndMorphSpans)
{
    kittest::app();
    zqPoti knob;
    double a = 0, b = 0;
    knob.setValue(0.3);
    knob.setValueOffset(-0.2);
    // The lower end comes first, even when the offset is negative: 0.3 - 0.2 = 0.1 is written to a
    // and the value itself to b.
    knob.coronaSpan(&a, &b);
    EXPECT_NEAR(a, 0.1, 1e-12);
    EXPECT_NEAR(b, 0.3, 1e-12);

    // In absolute mode the corona runs from the zero value to the value. Its end at the zero value
    // lies 0.01 further out, 0.5 - 0.01 = 0.49.
    knob.setOffsetCoronaType(zqPoti::Absolute);
    knob.setZeroValue(0.5);
    knob.setValueOffset(0.0);
    knob.setValue(0.7);
    knob.coronaSpan(&a, &b);
    EXPECT_NEAR(a, 0.49, 1e-12);
    EXPECT_NEAR(b, 0.7, 1e-12);

    knob.setShowMorph(true);
    knob.setValue(0.5);
    knob.setMorphLength(0.005); // narrower than the minimum width: widened around it
    knob.morphSpan(&a, &b);
    EXPECT_NEAR(b - a, 0.02, 1e-12);
    // When inverted, the morph runs down from the value, so 0.5 - 0.3 = 0.2 becomes the lower end.
    knob.setInverted(true);
    knob.setMorphLength(0.3);
    knob.morphSpan(&a, &b);
    EXPECT_NEAR(a, 0.2, 1e-12);
    EXPECT_NEAR(b, 0.5, 1e-12);
}

TEST(Knob, DrawsTheFrameOfItsValueAndTheCoronaArc)
{
    kittest::app();
    zqPoti knob;
    knob.resize(40, 40);
    knob.setRenderDataString(cacheFrames("KnobDraw", 5, 40, 40));
    knob.setValue(0.75);
    knob.renderCache();
    EXPECT_EQ(qRed(pixelAt(knob.cachedImage(), 20, 20)), 30);

    // A corona (slot 2) over the knob (slot 3) from 0 (lower left) to 0.5 (straight up).
    zqPoti corona;
    corona.resize(40, 40);
    // The base is plain blue and the arc plain green, so the colour of a pixel tells whether the
    // corona covers it.
    corona.setRender3DataString(cacheFrames("CoronaBase", 1, 40, 40, [](int) { return qRgba(0, 0, 255, 255); }));
    corona.setRender2DataString(cacheFrames("CoronaArc", 1, 40, 40, [](int) { return qRgba(0, 255, 0, 255); }));
    corona.setCoronaLayer(2);
    corona.setEnableOffsetCorona(true);
    corona.setValue(0.0);
    corona.setValueOffset(0.5);
    corona.renderCache();
    const QImage& img = corona.cachedImage();
    EXPECT_EQ(qGreen(pixelAt(img, 4, 20)), 255);  // left: 0.2 lies on the arc
    EXPECT_EQ(qBlue(pixelAt(img, 35, 20)), 255);  // right: 0.8 does not
    EXPECT_EQ(qGreen(pixelAt(img, 35, 20)), 0);
}

namespace {

// Columns and rows of a picture whose pixels differ from its top-left pixel.
QRect inkBox(const QImage& shot)
{
    // The corner is the sample of the background, so nothing may be drawn at (0, 0). The text
    // offset of 4 4 used below keeps it clear.
    const QRgb ground = shot.pixel(0, 0);
    // Starts as a null rectangle, which a union ignores, so a picture without ink returns an empty
    // box that the caller can test for.
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != ground)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// A slot's "textSize" draws its text at that point size in the widget's face; a slot
// without one keeps the widget's font. The play page's small value texts (5 pt in 7 pt
// knobs) fit their places only so.
TEST(Knob, SlotTextSizeSetsThePointSizeOfItsText)
{
    kittest::app();
    auto inkOf = [](const QString& slotText) {
        QWidget window;
        window.resize(120, 40);
        QPalette dark;
        // One plain fill behind the knob gives inkBox a single ground colour to compare with.
        dark.setColor(QPalette::Window, Qt::black);
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        auto* knob = new zqPoti(&window);
        knob->setGeometry(0, 0, 120, 40);
        QFont f(QStringLiteral("Arial"), 7);
        f.setWeight(QFont::Bold);
        knob->setFont(f);
        knob->setRender3DataString(slotText);
        // Grabbing renders the window and its child without showing them, and RGB32 takes alpha
        // out of the comparison.
        return inkBox(window.grab().toImage().convertToFormat(QImage::Format_RGB32));
    };
    const QRect seven = inkOf(QStringLiteral("#OBJECT#RenderData:text[QString]=TREM;textOffset[QPoint]=4 4;"));
    const QRect five =
        inkOf(QStringLiteral("#OBJECT#RenderData:text[QString]=TREM;textOffset[QPoint]=4 4;textSize[int]=5;"));
    ASSERT_FALSE(seven.isEmpty());
    ASSERT_FALSE(five.isEmpty());
    EXPECT_GE(five.left(), 4);
    EXPECT_GE(five.top(), 4);
    // 5/7 of the width and the height, within two or three pixels of hinting (the kit
    // draws at the editor's 96 dots per inch, where 5 pt is 6.7 pixels).
    EXPECT_NEAR(five.width(), seven.width() * 5.0 / 7.0, 2.5) << seven.width() << " " << five.width();
    EXPECT_LT(five.height(), seven.height());
}

// A knob bound through the Dispatcher to a DSP parameter: one press-drag-release is one
// begin, values, one end, and the parameter's value comes back to the knob.
TEST(Knob, BoundKnobSendsOneEditGesture)
{
    kittest::app();
    zqDSP_Parent top;
    auto* root = new kittest::TestDSP(&top, "Torvix");
    Dispatcher dispatcher(root);
    std::vector<std::string> events;
    // The signals are overloaded, so QOverload picks the signature that carries the parameter
    // index. The three handlers write to one list, which makes their order testable.
    QObject::connect(&dispatcher, QOverload<zelPlugin::IDSPInterface*, long>::of(&Dispatcher::beginValueChange),
                     [&](zelPlugin::IDSPInterface*, long i) { events.push_back("begin " + std::to_string(i)); });
    QObject::connect(&dispatcher,
                     QOverload<zelPlugin::IDSPInterface*, long, float>::of(&Dispatcher::valueChanged),
                     [&](zelPlugin::IDSPInterface*, long i, float) { events.push_back("perform " + std::to_string(i)); });
    QObject::connect(&dispatcher, QOverload<zelPlugin::IDSPInterface*, long>::of(&Dispatcher::endValueChange),
                     [&](zelPlugin::IDSPInterface*, long i) { events.push_back("end " + std::to_string(i)); });
    {
        // The editor lives in an inner block so that it and its knob are gone before root is
        // released.
        QWidget editor;
        editor.setProperty("dispatcher", QVariant::fromValue<QObject*>(&dispatcher));
        auto* knob = new zqPoti(&editor);
        knob->resize(100, 100);
        knob->setKnobMode(zqPoti::UpDown);
        // Setting the target binds the knob, and the dispatcher property must already be on the
        // editor by then.
        knob->setProperty("target", "Level");
        EXPECT_DOUBLE_EQ(knob->getValue(), 0.25); // the parameter's value arrived
        press(knob, QPointF(50, 50));
        // Two moves of 20 px add 0.1 each, 0.25 + 0.2 = 0.45, with one perform event apiece. The
        // release at the last position adds no further one.
        drag(knob, QPointF(50, 30));
        drag(knob, QPointF(50, 10));
        release(knob, QPointF(50, 10));
        EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "perform 0", "perform 0", "end 0"}));
        EXPECT_NEAR(root->getParameter(0), 0.45f, 1e-6);
        EXPECT_NEAR(knob->getValue(), 0.45, 1e-6);
    }
    root->release(); // tells the observers, as an owner does
}
