#include "family/gui/BlurredBackground.h"
#include "GuiTestSupport.h"

#include "platform/crt_rand.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using namespace Zel;

TEST(BlurImage, KernelWeightsFollowTheirFormula)
{
    int normaliser = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const float w = 255.0f * std::sqrt(1.0f - std::sqrt(float(dx * dx + dy * dy)) * 0.35355338f);
            EXPECT_EQ(kBlurWeights[dy + 2][dx + 2], static_cast<int>(w)) << dx << "," << dy;
            normaliser += static_cast<int>(std::floor(w + 0.5f));
        }
    EXPECT_EQ(normaliser, kBlurNormaliser);
}

TEST(BlurImage, OpaqueGreyBeforeOverlay)
{
    QImage grey(12, 10, QImage::Format_ARGB32_Premultiplied);
    grey.fill(qRgba(255, 255, 255, 255));
    const QImage out = convolveImage(desaturateImage(grey));
    ASSERT_EQ(out.format(), QImage::Format_ARGB32);
    struct Row { int x, y, value; };
    const Row rows[] = {
        {5, 5, 255 * 3275 / 3283}, // inner: 254
        {2, 2, 254},
        {0, 0, 255 * 1353 / 3283}, // corner
        {11, 9, 255 * 1353 / 3283},
        {11, 0, 255 * 1353 / 3283},
    };
    for (const Row& r : rows)
    {
        const QRgb p = out.pixel(r.x, r.y);
        EXPECT_EQ(qAlpha(p), r.value) << r.x << "," << r.y;
        EXPECT_EQ(qRed(p), r.value);
        EXPECT_EQ(qGreen(p), r.value);
        EXPECT_EQ(qBlue(p), r.value);
    }
    EXPECT_EQ(qAlpha(out.pixel(5, 5)), 254);
    // Borders two pixels wide are darker than the inside.
    EXPECT_LT(qAlpha(out.pixel(1, 5)), 254);
    EXPECT_LT(qAlpha(out.pixel(5, 1)), 254);
}

TEST(BlurImage, DesaturatesColourAndKeepsTransparentPixels)
{
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(QColor::fromHsv(0, 255, 255, 255));
    img.setPixel(0, 0, qRgba(200, 10, 20, 0));
    const QImage d = desaturateImage(img);
    EXPECT_EQ(d.pixel(0, 0), qRgba(200, 10, 20, 0));
    const QColor c = d.pixelColor(2, 2);
    EXPECT_NEAR(c.hsvSaturationF(), 0.2, 0.01);
    EXPECT_EQ(c.value(), 255);

    QImage clear(6, 6, QImage::Format_ARGB32);
    clear.fill(qRgba(10, 200, 30, 0));
    EXPECT_EQ(desaturateImage(clear), clear);
    const QImage blurred = convolveImage(desaturateImage(clear));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(qAlpha(blurred.pixel(x, y)), 0) << x << "," << y;
}

TEST(BlurImage, NonFourByteImagesSkipTheBlur)
{
    QImage img(8, 8, QImage::Format_RGB16);
    img.fill(Qt::white);
    img.setPixel(4, 4, qRgb(0, 0, 0));
    const QImage out = convolveImage(img);
    EXPECT_EQ(out, img);
}

TEST(BlurImage, OverlayChoiceAndProportions)
{
    struct Row { int r; BlurOverlay o; };
    const Row rows[] = {{0, BlurOverlay::DiagonalGradient}, {1, BlurOverlay::RadialGradient},
                        {2, BlurOverlay::None}, {5, BlurOverlay::None},
                        {6, BlurOverlay::DiagonalGradient}, {32767, BlurOverlay::RadialGradient}};
    for (const Row& row : rows)
        EXPECT_EQ(blurOverlayFor(row.r), row.o) << row.r;

    int counts[3] = {0, 0, 0};
    plat::srand(12345);
    const int n = 6000;
    for (int i = 0; i < n; ++i)
        ++counts[static_cast<int>(blurOverlayFor(plat::rand()))];
    EXPECT_NEAR(counts[0] / double(n), 1.0 / 6, 0.02);
    EXPECT_NEAR(counts[1] / double(n), 1.0 / 6, 0.02);
    EXPECT_NEAR(counts[2] / double(n), 4.0 / 6, 0.02);

    QImage white(40, 20, QImage::Format_ARGB32);
    white.fill(Qt::white);
    const QImage diag = applyBlurOverlay(white, BlurOverlay::DiagonalGradient);
    EXPECT_LT(qRed(diag.pixel(0, 0)), 10);
    EXPECT_GT(qRed(diag.pixel(20, 10)), 240);
    const QImage radial = applyBlurOverlay(white, BlurOverlay::RadialGradient);
    EXPECT_GT(qRed(radial.pixel(20, 10)), 240);
    EXPECT_LT(qRed(radial.pixel(0, 0)), qRed(radial.pixel(20, 10)));
}

namespace {
QImage runBlurThread(const QImage& src, unsigned seed, QPointer<QObject>* threadOut = nullptr)
{
    BlurThread::setSeedSource([seed] { return seed; });
    auto* t = new BlurThread(src);
    QPointer<QObject> guard(t);
    QImage result;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(t, &BlurThread::imageGenerated, &receiver,
                     [&](QImage img) { result = img; loop.quit(); }, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    t->start();
    loop.exec();
    // The thread deletes itself on this thread once run has ended.
    for (int i = 0; i < 200 && guard; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), QThread::msleep(5);
    if (threadOut)
        *threadOut = guard;
    BlurThread::setSeedSource({});
    return result;
}
} // namespace

TEST(BlurThread, SeedChoosesTheOverlayAndTheThreadDeletesItself)
{
    guitest::app();
    QImage src(30, 20, QImage::Format_ARGB32_Premultiplied);
    src.fill(Qt::white);
    // Which overlay a seed gives, as the thread's generator draws it.
    for (unsigned seed : {1u, 2u, 3u, 777u})
    {
        plat::srand(seed);
        const QImage expected = blurImage(src);
        QPointer<QObject> thread;
        const QImage got = runBlurThread(src, seed, &thread);
        EXPECT_EQ(got, expected) << seed;
        EXPECT_TRUE(thread.isNull());
    }
}
