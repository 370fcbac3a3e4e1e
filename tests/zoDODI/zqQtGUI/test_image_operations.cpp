#include <gtest/gtest.h>

#include <cstdint>

#include "KitTestSupport.h"
#include "zoDODI/zqQtGUI/zqPixmap.h"

namespace {

QImage filled(int w, int h, std::uint32_t argb)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(argb);
    return img;
}

std::uint32_t px(const QImage& img, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(img.constScanLine(y))[x];
}

int alphaAt(const QImage& img, int x, int y)
{
    return static_cast<int>(px(img, x, y) >> 24);
}

} // namespace

TEST(ImageOperations, TintOfA2x2)
{
    QImage src = filled(2, 2, 0xffffffff);
    reinterpret_cast<std::uint32_t*>(src.scanLine(1))[1] = 0x00000000; // transparent
    reinterpret_cast<std::uint32_t*>(src.scanLine(1))[0] = 0x80404040; // half alpha grey
    struct Case {
        int strength;
        QColor color;
        std::uint32_t opaque;  // pixel (0, 0)
        std::uint32_t half;    // pixel (0, 1)
    } cases[] = {
        {256, QColor(255, 255, 255), 0xfffefefe, 0x807f7f7f},
        {256, QColor(255, 0, 0), 0xfffe0000, 0x807f0000},
        {0, QColor(255, 0, 0), 0xffffffff, 0x80404040},
        {128, QColor(0, 0, 0), 0xff7f7f7f, 0x80202020},
    };
    for (const Case& c : cases) {
        const zqPixmap out = zqPixmap::colorize(src, c.color, c.strength);
        ASSERT_EQ(out.size(), QSize(2, 2));
        EXPECT_EQ(px(out, 0, 0), c.opaque) << c.strength;
        EXPECT_EQ(px(out, 1, 0), c.opaque) << c.strength;
        EXPECT_EQ(px(out, 0, 1), c.half) << c.strength;
        EXPECT_EQ(px(out, 1, 1), 0u) << c.strength;
    }
    EXPECT_TRUE(zqPixmap::colorize(QImage(), Qt::red, 256).isNull());
}

TEST(ImageOperations, FadeHardlightOnSinglePixels)
{
    struct Case {
        std::uint32_t in;
        std::uint32_t fade128;
        std::uint32_t hardlight256;
    } cases[] = {
        {0xffffffff, 0x7f7f7f7f, 0xffffffff},
        {0xff000000, 0x7f000000, 0xff000000},
        {0xff808080, 0x7f404040, 0x01010101}, // mid grey: white with alpha 1
        {0x00000000, 0x00000000, 0x00000000},
        {0xc9c9c9c9, 0x64646464, 0xc9c9c9c9}, // white at alpha 201 stays
    };
    for (const Case& c : cases) {
        const QImage src = filled(1, 1, c.in);
        EXPECT_EQ(px(zqPixmap::fade(src, 128), 0, 0), c.fade128) << std::hex << c.in;
        EXPECT_EQ(px(zqPixmap::hardlight(src, 256), 0, 0), c.hardlight256) << std::hex << c.in;
    }
}

TEST(ImageOperations, GradientTint)
{
    // Angle 0 from black to white at full strength on a 3-pixel opaque white row: t = 0, 0.5, 1.
    const zqPixmap row = zqPixmap::colorizeGradient(filled(3, 1, 0xffffffff), Qt::black, Qt::white, 0, 256);
    EXPECT_EQ(px(row, 0, 0), 0xff000000u);
    EXPECT_EQ(px(row, 1, 0), 0xff7f7f7fu);
    EXPECT_EQ(px(row, 2, 0), 0xfffefefeu);
    // Angle 90 runs top to bottom.
    const zqPixmap column = zqPixmap::colorizeGradient(filled(1, 2, 0xffffffff), Qt::black, Qt::white, 90, 256);
    EXPECT_EQ(px(column, 0, 0), 0xff000000u);
    EXPECT_EQ(px(column, 0, 1), 0xfffefefeu);
    // Equal colours give the tint.
    const QImage src = filled(4, 3, 0xff336699);
    EXPECT_EQ(zqPixmap::colorizeGradient(src, QColor(10, 200, 30), QColor(10, 200, 30), 37, 200),
              zqPixmap::colorize(src, QColor(10, 200, 30), 200));
    // One pixel along the gradient: no division by zero, the start colour.
    for (int angle : {0, 90, 45}) {
        const zqPixmap one = zqPixmap::colorizeGradient(filled(1, 1, 0xffffffff), Qt::red, Qt::blue, angle, 256);
        EXPECT_EQ(px(one, 0, 0), 0xfffe0000u) << angle;
    }
    const zqPixmap thin = zqPixmap::colorizeGradient(filled(1, 4, 0xffffffff), Qt::red, Qt::blue, 0, 256);
    EXPECT_EQ(px(thin, 0, 3), 0xfffe0000u);
}

TEST(ImageOperations, ShadowSizesAndAlpha)
{
    // Blur 0: same size, the shadow colour at the source alpha.
    const zqPixmap flat = zqPixmap::shadow(filled(3, 2, 0xffffffff), 0, 256, QColor(255, 0, 0));
    ASSERT_EQ(flat.size(), QSize(3, 2));
    EXPECT_EQ(px(flat, 2, 1), 0xffff0000u);
    // Blur 1 of one opaque pixel: 3x3, only the centre opaque.
    const zqPixmap one = zqPixmap::shadow(filled(1, 1, 0xffffffff), 1, 256, Qt::black);
    ASSERT_EQ(one.size(), QSize(3, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(alphaAt(one, x, y), (x == 1 && y == 1) ? 255 : 0) << x << "," << y;
    // Device pixel ratio 2, blur 3: radius 6 pixels, ratio kept.
    QImage hi = filled(4, 4, 0xffffffff);
    hi.setDevicePixelRatio(2.0);
    const zqPixmap wide = zqPixmap::shadow(hi, 3, 256, Qt::black);
    EXPECT_EQ(wide.size(), QSize(16, 16));
    EXPECT_DOUBLE_EQ(wide.devicePixelRatio(), 2.0);
    // A wider blur spreads and is symmetric around the shape's centre shifted by r.
    const zqPixmap soft = zqPixmap::shadow(filled(1, 1, 0xffffffff), 3, 256, Qt::black);
    ASSERT_EQ(soft.size(), QSize(7, 7));
    EXPECT_GT(alphaAt(soft, 3, 3), 0);
    EXPECT_EQ(alphaAt(soft, 0, 0), 0);
    // A null source gives a soft spot of 2r by 2r.
    const zqPixmap spot = zqPixmap::shadow(QImage(), 4, 256, Qt::black);
    EXPECT_EQ(spot.size(), QSize(8, 8));
    EXPECT_EQ(alphaAt(spot, 0, 0), 0);
    EXPECT_EQ(alphaAt(spot, 3, 3), 183); // (217 * 217) >> 8 with L[3] = 255 sin^2(3 pi / 8)
    EXPECT_EQ(alphaAt(spot, 3, 3), alphaAt(spot, 4, 4));
}

TEST(ImageOperations, MaskSector)
{
    auto masked = [](QPointF a, QPointF b) {
        QImage img = filled(5, 5, 0xffffffff);
        zqPixmap::maskSector(img, QPointF(2, 2), a, b);
        return img;
    };
    // B on the ray through A: everything cleared.
    QImage all = masked(QPointF(4, 2), QPointF(3, 2));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(all, x, y), 0u);
    // A right of C, B left of C: C's row and every row below kept, rows above cleared.
    QImage lower = masked(QPointF(4, 2), QPointF(0, 2));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(lower, x, y), y >= 2 ? 0xffffffffu : 0u) << x << "," << y;
    // 135 to 45 degrees: the ring over the top; the lowest middle pixel is cleared.
    QImage ring = masked(QPointF(0, 4), QPointF(4, 4));
    EXPECT_EQ(px(ring, 2, 4), 0u);
    EXPECT_EQ(px(ring, 2, 0), 0xffffffffu);
    EXPECT_EQ(px(ring, 0, 4), 0xffffffffu);
    EXPECT_EQ(px(ring, 4, 4), 0xffffffffu);
    EXPECT_EQ(px(ring, 2, 2), 0xffffffffu); // the centre stays
}

TEST(ImageOperations, TextImageTakesItsAlphaFromTheText)
{
    kittest::app();
    QImage t(40, 20, QImage::Format_ARGB32_Premultiplied);
    renderTextImage(t, "X", QRect(0, 0, 40, 20), Qt::AlignCenter, QFont(), QColor(255, 0, 0));
    int visible = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const std::uint32_t p = px(t, x, y);
            if (p >> 24) {
                ++visible;
                EXPECT_EQ(p & 0xffff, 0u); // red only
            }
        }
    EXPECT_GT(visible, 0);
    EXPECT_EQ(alphaAt(t, 0, 0), 0);
}

TEST(ImageOperations, LoadingAMissingResourceGivesANullImage)
{
    EXPECT_TRUE(zqPixmap::load("png/does/not/exist.png").isNull());
}
