// The circular and pixel switches, driven by synthetic mouse and wheel events.
#include <gtest/gtest.h>

#include <vector>

#include "KitEvents.h"
#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/zqSwitch.h"

using kittest::cacheFrames;
using kittest::drag;
using kittest::press;
using kittest::release;
using kittest::wheel;

namespace {

// Gathers what a switch sends. The lambda captures this and the connection lasts as long as the
// switch, so a recorder must not be copied or moved, and the switch must send nothing once the
// recorder is gone.
template <typename Switch>
struct Recorder {
    explicit Recorder(Switch& s)
    {
        QObject::connect(&s, &zqFrame::valueChanged, [this](double v) { sent.push_back(v); });
    }
    std::vector<double> sent;
};

} // namespace

// A 4-position switch whose 40 x 40 image fills the widget: centre (20, 20).
TEST(CircularSwitch, PressPicksThePositionAndDragsStepFromIt)
{
    kittest::app();
    struct Case {
        QPointF pressAt;
        QPointF moveTo;
        double expected;
    };
    // Four frames put the positions at 0, 1/3, 2/3 and 1. A press straight up starts from 0.5 and
    // a pixel adds or takes 0.0175: 0.5175 * 3 = 1.55 rounds to position 2, 0.4825 * 3 = 1.45 to
    // position 1. Near the centre the drag starts from the current position instead of the angle.
    const Case cases[] = {
        {{1, 20}, {2, 20}, 0.0},             // far left, one pixel right
        {{20, 1}, {20, 0}, 2.0 / 3},          // straight up, one pixel up: m = 0.5175
        {{20, 1}, {20, 2}, 1.0 / 3},          // one pixel down instead
        {{39, 20}, {39, 19}, 1.0},            // far right
        {{21, 21}, {121, 21}, 1.0},           // near the centre at position 1: 1/3 + 1.75, clamped
    };
    for (const Case& c : cases) {
        zqCircularSwitch sw;
        sw.resize(40, 40);
        sw.setRenderDataString(cacheFrames("Circ4", 4, 40, 40));
        sw.setPosition(1);
        Recorder<zqCircularSwitch> r(sw);
        press(&sw, c.pressAt);
        EXPECT_TRUE(r.sent.empty()); // the press itself sends nothing
        drag(&sw, c.moveTo);
        ASSERT_EQ(r.sent.size(), 1u);
        EXPECT_NEAR(r.sent[0], c.expected, 1e-12) << c.pressAt.x() << "," << c.pressAt.y();
        release(&sw, c.moveTo);
        EXPECT_FALSE(sw.isPressed());
    }
}

TEST(CircularSwitch, EndlessDragAndWheelWrap)
{
    kittest::app();
    zqCircularSwitch sw;
    sw.resize(40, 40);
    sw.setRenderDataString(cacheFrames("Circ4", 4, 40, 40));
    sw.setEndless(true);
    sw.setPosition(1);
    Recorder<zqCircularSwitch> r(sw);
    press(&sw, QPointF(21, 21));
    // After the wrap, 0.033 * 3 = 0.1 rounds to position 0; a switch that is not endless would be
    // held at 1.
    drag(&sw, QPointF(61, 21)); // 1/3 + 0.7 = 1.033 wraps to 0.033
    EXPECT_NEAR(r.sent.back(), 0.0, 1e-12);
    release(&sw, QPointF(61, 21));

    struct Case {
        bool endless;
        int position;
        int delta;
        double expected;
    };
    // The size of the delta does not matter: 15 moves a full position, and 0 counts as backward,
    // from 2 down to 1. At the last position an endless switch wraps to 0, while another stays and
    // still sends its 1.
    const Case cases[] = {
        {false, 3, 120, 1.0}, {true, 3, 120, 0.0}, {false, 0, -120, 0.0},
        {true, 0, -120, 1.0}, {false, 2, 0, 1.0 / 3}, {false, 1, 15, 2.0 / 3},
    };
    for (const Case& c : cases) {
        sw.setEndless(c.endless);
        sw.setPosition(c.position);
        wheel(&sw, c.delta);
        EXPECT_NEAR(r.sent.back(), c.expected, 1e-12) << c.position << " " << c.delta;
    }
}

TEST(CircularSwitch, AltClickAndTooFewPositions)
{
    kittest::app();
    zqCircularSwitch sw;
    sw.resize(40, 40);
    sw.setRenderDataString(cacheFrames("Circ4", 4, 40, 40));
    sw.setDefaultValue(0.25);
    Recorder<zqCircularSwitch> r(sw);
    // With Alt held, the press sends the default value at once and unrounded: 0.25 is not one of
    // the positions. It starts no drag, so the move after it adds nothing.
    press(&sw, QPointF(1, 20), Qt::AltModifier);
    drag(&sw, QPointF(30, 20));
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_DOUBLE_EQ(r.sent[0], 0.25);
    EXPECT_FALSE(sw.isPressed());

    // Positions lie at i / (n - 1), which has no meaning for one frame. Such a switch sends
    // nothing and keeps its value.
    zqCircularSwitch single;
    single.resize(40, 40);
    single.setRenderDataString(cacheFrames("Circ1", 1, 40, 40));
    Recorder<zqCircularSwitch> none(single);
    press(&single, QPointF(1, 20));
    drag(&single, QPointF(30, 20));
    wheel(&single, 120);
    EXPECT_TRUE(none.sent.empty());
    EXPECT_DOUBLE_EQ(single.getValue(), 0.5);
}

TEST(CircularSwitch, RotationCentreFollowsAlignmentAndOffsets)
{
    kittest::app();
    zqCircularSwitch sw;
    sw.resize(60, 50);
    sw.setRenderDataString(cacheFrames("CircSmall", 4, 20, 10) +
                           "pixmapAlignment[Alignment]=BottomRight;pixmapOffset[QPoint]=1 2;");
    sw.setCenterOffset(QPoint(3, 4));
    // Half the image, its bottom right place and both offsets add up: x is 10 + (60 - 20) + 1 + 3
    // = 54, y is 5 + (50 - 10) + 2 + 4 = 51. The centre may lie outside the widget, here below its
    // height of 50.
    EXPECT_EQ(sw.rotationCentre(), QPoint(10 + 40 + 1 + 3, 5 + 40 + 2 + 4));
}

namespace {

// A 5-position pixel switch whose grey map (slot 2) is painted from a 10 x 1 image: one
// pixel per case below.
const QRgb kMap[] = {
    qRgba(128, 128, 128, 255), qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255),
    qRgba(255, 255, 255, 0x7e), qRgba(255, 255, 255, 0x7f),
};

// Paints the five greys at x 0, 2, 4, 6 and 8 and leaves the pixels between them clear, so that a
// click on an odd x finds no level.
QString greyMapLine()
{
    QImage map(10, 1, QImage::Format_ARGB32);
    map.fill(0);
    for (int i = 0; i < 5; ++i)
        map.setPixel(i * 2, 0, kMap[i]);
    RenderData::imageCache().entry("png/Test/GreyMap.png") = zqPixmap(map.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return "#OBJECT#RenderData:pixmapAnimation[QString]=png/Test/GreyMap.png;";
}

} // namespace

TEST(PixelSwitch, GreyLevelUnderTheClickSelects)
{
    kittest::app();
    zqPixelSwitch sw;
    sw.resize(10, 1);
    sw.setRenderDataString(cacheFrames("Pix5", 5, 10, 1));
    sw.setRender2DataString(greyMapLine());
    Recorder<zqPixelSwitch> r(sw);
    struct Case {
        int x;
        bool emits;
        double expected;
    };
    // Grey 128 is 128 / 255 = 0.502, times 4 steps 2.008, so position 2 and value 0.5. Alpha
    // decides whether a pixel counts: white at 0x7e sends nothing, white at 0x7f sends 1.
    const Case cases[] = {{0, true, 0.5}, {2, true, 1.0}, {4, true, 0.0}, {6, false, 0}, {8, true, 1.0}, {1, false, 0}};
    for (const Case& c : cases) {
        r.sent.clear();
        press(&sw, QPointF(c.x, 0));
        release(&sw, QPointF(c.x, 0));
        if (c.emits) {
            ASSERT_EQ(r.sent.size(), 1u) << c.x;
            EXPECT_DOUBLE_EQ(r.sent[0], c.expected) << c.x;
        } else {
            EXPECT_TRUE(r.sent.empty()) << c.x;
        }
    }
    r.sent.clear();
    press(&sw, QPointF(0, 0), Qt::AltModifier);
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_DOUBLE_EQ(r.sent[0], 0.5); // the default value, not the grey level
    EXPECT_FALSE(sw.isPressed());
}

TEST(PixelSwitch, MapIsRebuiltAfterAResizeAndDragsStep)
{
    kittest::app();
    zqPixelSwitch sw;
    sw.resize(4, 1);
    sw.setRenderDataString(cacheFrames("Pix5", 5, 10, 1));
    sw.setRender2DataString(greyMapLine());
    press(&sw, QPointF(0, 0));
    release(&sw, QPointF(0, 0));
    EXPECT_EQ(sw.greyScaleMap().size(), QSize(4, 1));
    sw.resize(10, 1);
    Recorder<zqPixelSwitch> r(sw);
    // The map takes the widget's size and is built anew at the first press after a resize; in the
    // old 4-pixel map, x = 8 would lie outside.
    press(&sw, QPointF(8, 0)); // only in the larger map
    EXPECT_EQ(sw.greyScaleMap().size(), QSize(10, 1));
    ASSERT_EQ(r.sent.size(), 1u);
    drag(&sw, QPointF(8, -10)); // from g = 1 up: clamped at the last position
    EXPECT_DOUBLE_EQ(r.sent.back(), 1.0);
    // Distances count from the press, not from the last move: 0.72 * 4 = 2.88 rounds to position
    // 3. Counting 30 pixels from y = -10 would give 0.58 and position 2.
    drag(&sw, QPointF(8, 20)); // 20 px down: 1 - 0.28
    EXPECT_DOUBLE_EQ(r.sent.back(), 0.75);
    release(&sw, QPointF(8, 20));
    sw.setPosition(4);
    wheel(&sw, 120);
    EXPECT_DOUBLE_EQ(r.sent.back(), 1.0);
}

// A grey-scale layer number outside the eight slots reads no slot: the map stays clear
// and presses only start drags.
TEST(PixelSwitch, GreyLayerOutsideTheSlotsIsIgnored)
{
    kittest::app();
    for (int layer : {0, 9, -1, 1000}) {
        zqPixelSwitch sw;
        sw.resize(10, 1);
        sw.setRenderDataString(cacheFrames("Pix5", 5, 10, 1));
        sw.setRender2DataString(greyMapLine());
        sw.setGreyScaleLayer(layer);
        Recorder<zqPixelSwitch> r(sw);
        press(&sw, QPointF(2, 0));
        EXPECT_TRUE(r.sent.empty()) << layer;
        EXPECT_TRUE(sw.isPressed());
        sw.renderCache(); // drawing skips nothing out of range
        release(&sw, QPointF(2, 0));
    }
}

TEST(PixelSwitch, OneFrameEmitsNothing)
{
    kittest::app();
    zqPixelSwitch sw;
    sw.resize(10, 1);
    sw.setRenderDataString(cacheFrames("Pix1", 1, 10, 1));
    sw.setRender2DataString(greyMapLine());
    Recorder<zqPixelSwitch> r(sw);
    // This pixel is white, which sends 1 when there are five frames; with one frame there is no
    // position to choose.
    press(&sw, QPointF(2, 0));
    drag(&sw, QPointF(40, 0));
    wheel(&sw, 120);
    EXPECT_TRUE(r.sent.empty());
}
