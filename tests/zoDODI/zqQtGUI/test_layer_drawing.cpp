#include <gtest/gtest.h>

#include <QPainter>

#include <vector>

#include "KitTestSupport.h"
#include "KitWidget.h"
#include "zoDODI/zqQtGUI/RenderData.h"

using kittest::KitWidget;
using kittest::pixelAt;
using kittest::solid;

namespace {

// An opaque image whose column x has red = x and row y has green = y, so every drawn
// pixel tells where it came from.
zqPixmap coordinateImage(int w, int h)
{
    zqPixmap img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgba(x, y, 0, 255);
    return img;
}

// The source column of every target column (row 0), -1 where nothing was drawn.
std::vector<int> sourceColumns(const QImage& img, int row = 0)
{
    std::vector<int> out;
    for (int x = 0; x < img.width(); ++x) {
        const QRgb p = pixelAt(img, x, row);
        out.push_back(qAlpha(p) ? qRed(p) : -1);
    }
    return out;
}

std::vector<int> sourceRows(const QImage& img, int column = 0)
{
    std::vector<int> out;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb p = pixelAt(img, column, y);
        out.push_back(qAlpha(p) ? qGreen(p) : -1);
    }
    return out;
}

std::vector<int> run(int from, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back(from + i);
    return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

} // namespace

TEST(LayerDrawing, Alignment)
{
    struct Case {
        int alignment;
        QPoint offset;
        int flags;
    } cases[] = {
        {0, {0, 0}, 0x21},  {1, {-1, 0}, 0x24}, {2, {-3, 0}, 0x22},  {3, {0, 5}, 0x81},  {4, {-1, 5}, 0x84},
        {5, {-3, 5}, 0x82}, {6, {0, 10}, 0x41}, {7, {-1, 10}, 0x44}, {8, {-3, 10}, 0x42}, {9, {0, 0}, 0x08},
        {-1, {0, 0}, 0x08},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alignmentOffset(QSize(13, 10), QSize(10, 20), c.alignment), c.offset) << c.alignment;
        EXPECT_EQ(alignmentFlags(c.alignment), c.flags) << c.alignment;
    }
}

TEST(LayerDrawing, NineSliceLeftAndRightBorders)
{
    RenderData rd;
    rd.bumpLeft = rd.bumpRight = 10;
    const zqPixmap src = coordinateImage(40, 20);
    EXPECT_EQ(rd.bumpRect(src), QRect(QPoint(10, 0), QPoint(29, -1)));
    const zqPixmap out = rd.bumpImage(src, 100, 20);
    ASSERT_EQ(out.size(), QSize(100, 20)); // no border vertically: the source's height
    // 0..9 at 0, the middle 10..29 at 10, 30 and 50, a cut copy 10..28 at 70, then 29..39 at 89.
    const auto expected =
        concat({run(0, 10), run(10, 20), run(10, 20), run(10, 20), run(10, 19), run(29, 11)});
    EXPECT_EQ(sourceColumns(out), expected);
    EXPECT_EQ(sourceRows(out, 50), run(0, 20));
}

TEST(LayerDrawing, NineSliceVerticalModesWhenSpaceIsShort)
{
    // Top border 6, bottom border 4 on a 3x20 image: the fixed parts need 10 rows; 7 given.
    struct Case {
        int mode;
        std::vector<int> rows;
    } cases[] = {
        {0, concat({run(0, 6), run(15, 1)})},           // top whole, bottom cut
        {1, concat({run(0, 4), run(17, 3)})},           // shared 6:4 -> 4 + 3
        {2, concat({run(4, 2), run(15, 5)})},           // bottom (h - y2 = 5 rows) whole at the lower edge
    };
    for (const Case& c : cases) {
        RenderData rd;
        rd.bumpTop = 6;
        rd.bumpBottom = 4;
        rd.bumpClipMode = c.mode;
        const zqPixmap out = rd.bumpImage(coordinateImage(3, 20), 3, 7);
        ASSERT_EQ(out.size(), QSize(3, 7));
        EXPECT_EQ(sourceRows(out), c.rows) << "mode " << c.mode;
    }
    // With room: top, repeated middle, bottom (h - y2 rows, starting with the centre's last row).
    RenderData rd;
    rd.bumpTop = 6;
    rd.bumpBottom = 4;
    const zqPixmap out = rd.bumpImage(coordinateImage(3, 20), 3, 30);
    EXPECT_EQ(sourceRows(out), concat({run(0, 6), run(6, 10), run(6, 9), run(15, 5)}));
}

TEST(LayerDrawing, NineSliceBothDirectionsAndStretch)
{
    RenderData rd;
    rd.bumpLeft = rd.bumpTop = rd.bumpRight = rd.bumpBottom = 2;
    const zqPixmap out = rd.bumpImage(coordinateImage(6, 6), 9, 8);
    ASSERT_EQ(out.size(), QSize(9, 8));
    // Right pieces start at 9 - 3 = 6 with the centre's last column.
    EXPECT_EQ(sourceColumns(out, 0), (std::vector<int>{0, 1, 2, 3, 2, 3, 3, 4, 5}));
    EXPECT_EQ(sourceRows(out, 0), (std::vector<int>{0, 1, 2, 3, 2, 3, 4, 5}));

    // Mode 3 with all borders 0: the whole image scaled to the target.
    RenderData stretch;
    stretch.bumpLeft = stretch.bumpTop = stretch.bumpRight = stretch.bumpBottom = 0;
    stretch.bumpClipMode = 3;
    const zqPixmap white = stretch.bumpImage(solid(4, 4, 0xffffffff), 10, 6);
    ASSERT_EQ(white.size(), QSize(10, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(pixelAt(white, x, y), 0xffffffffu);

    // bumpShrink -1 -1: one pixel larger than the target.
    RenderData grow;
    grow.bumpLeft = grow.bumpTop = 1;
    grow.bumpShrink = QSize(-1, -1);
    EXPECT_EQ(grow.bumpImage(solid(4, 4, 0xffffffff), 10, 6).size(), QSize(11, 7));
    // A fitted size of 0 or less is a null image.
    EXPECT_TRUE(grow.bumpImage(solid(4, 4, 0xffffffff), -1, -1).isNull());
}

class LayerFixture : public ::testing::Test, public kittest::WithApplication {
protected:
    void SetUp() override
    {
        kittest::app();
        widget.resize(4, 4);
    }
    // The layer drawn into a transparent image of the widget's size.
    QImage drawn(const RenderData& rd, const QImage& frameImage)
    {
        QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        rd.draw(p, frameImage, rd.pixmapOffset);
        return img;
    }
    KitWidget widget;
};

TEST_F(LayerFixture, TintedTwoByTwoAlignedInTheWidget)
{
    RenderData& rd = widget.renderData(1);
    rd.parse("#OBJECT#RenderData:pixmapAlignment[Alignment]=BottomRight;colorTL[QColor]=0xff0000ff;"
             "colorBR[QColor]=0xff0000ff;colorIntensity[int]=256;",
             true);
    const QImage img = drawn(rd, solid(2, 2, 0xffffffff));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(img, x, y), (x >= 2 && y >= 2) ? 0xff0000feu : 0u) << x << "," << y;
}

TEST_F(LayerFixture, IntensityModesAndShadow)
{
    RenderData& rd = widget.renderData(1);
    // drawIntensity 0: nothing, not even the shadow.
    rd.drawIntensity = 0;
    rd.shadowIntensity = 256;
    QImage img = drawn(rd, solid(2, 2, 0xffffffff));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(img, x, y), 0u);
    // Half intensity fades.
    rd.shadowIntensity = 0;
    rd.drawIntensity = 128;
    EXPECT_EQ(pixelAt(drawn(rd, solid(2, 2, 0xffffffff)), 0, 0), 0x7f7f7f7fu);
    // Hardlight and Subtract draw the same image.
    rd.drawIntensity = 256;
    rd.drawMode = RenderData::Hardlight;
    const QImage hard = drawn(rd, solid(2, 2, 0xff303030));
    rd.drawMode = RenderData::Subtract;
    EXPECT_EQ(drawn(rd, solid(2, 2, 0xff303030)), hard);
    EXPECT_EQ(pixelAt(hard, 0, 0), 0x9f000000u); // darker than middle grey: black, alpha 159
    // A blur-1 shadow of one pixel lands one pixel right and down, plus the offset.
    RenderData& sh = widget.renderData(2);
    sh.shadowIntensity = 256;
    sh.shadowBlur = 1;
    sh.shadowOffset = QPoint(1, 0);
    sh.shadowColor = QColor(255, 0, 0);
    const QImage shadowed = drawn(sh, solid(1, 1, 0xff000000));
    EXPECT_EQ(pixelAt(shadowed, 2, 1), 0xffff0000u);
    EXPECT_EQ(pixelAt(shadowed, 0, 0), 0xff000000u); // the image itself, over its shadow
    EXPECT_EQ(pixelAt(shadowed, 1, 0), 0u);
}

TEST_F(LayerFixture, TextLayerForKnobs)
{
    RenderData& rd = widget.renderData(1);
    widget.resize(30, 20);
    QPoint offset(3, 4);
    // A smaller image is placed at its offset on a widget-size image, under the text.
    const zqPixmap composed = rd.renderWithText(solid(2, 2, 0xff0000ff), "W", offset);
    EXPECT_EQ(composed.size(), QSize(30, 20));
    EXPECT_EQ(offset, QPoint(0, 0));
    EXPECT_EQ(pixelAt(composed, 3, 4), 0xff0000ffu);
    // Without text nothing is added and the offset keeps the alignment.
    rd.pixmapAlignment = RenderData::Center;
    QPoint o2(0, 0);
    const zqPixmap plain = rd.renderWithText(solid(2, 2, 0xff0000ff), "", o2);
    EXPECT_EQ(plain.size(), QSize(2, 2));
    EXPECT_EQ(o2, QPoint(14, 9));
}
