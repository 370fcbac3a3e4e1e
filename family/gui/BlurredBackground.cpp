/*
 * Turns a picture into a muted, softened backdrop on a worker thread. The image is desaturated,
 * convolved with a fixed 5x5 kernel, then sometimes darkened by a gradient picked at random.
 * BlurThread seeds the generator, runs that chain on its source image and hands the result out
 * through a signal. The seed source is shared by all threads and guarded by a mutex.
 */
#include "family/gui/BlurredBackground.h"

#include "platform/crt_rand.h"
#include "platform/qt/qt_thread.h"

#include <QColor>
#include <QLinearGradient>
#include <QMutex>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>

namespace Zel {

const int kBlurWeights[5][5] = {
    {0, 116, 138, 116, 0},
    {116, 180, 205, 180, 116},
    {138, 205, 255, 205, 138},
    {116, 180, 205, 180, 116},
    {0, 116, 138, 116, 0},
};

// Remainders 2 to 5 give no overlay, so four in six non-negative values leave the picture plain; 7
// gives remainder 1, the radial one.
BlurOverlay blurOverlayFor(int randomValue)
{
    const int r = randomValue % 6;
    if (r == 0)
        return BlurOverlay::DiagonalGradient;
    if (r == 1)
        return BlurOverlay::RadialGradient;
    return BlurOverlay::None;
}

QImage desaturateImage(const QImage& image)
{
    QImage out = image;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
        {
            const QColor c = out.pixelColor(x, y);
            if (c.alpha() == 0)
                continue;
            qreal h, s, v, a;
            c.getHsvF(&h, &s, &v, &a);
            // Keeps a fifth of the saturation: 0.5 becomes about 0.1, while hue, value and alpha
            // stay.
            s *= static_cast<double>(0.2f);
            out.setPixelColor(x, y, QColor::fromHsvF(h, s, v, a));
        }
    return out;
}

QImage convolveImage(const QImage& image)
{
    // Rows are read below as 32-bit QRgb, so an image of another depth is returned unblurred.
    if (image.depth() != 32)
        return image;
    const int w = image.width(), h = image.height();
    QImage out(w, h, QImage::Format_ARGB32);
    const float scale = 1.0f / static_cast<float>(kBlurNormaliser);
    for (int y = 0; y < h; ++y)
    {
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
        {
            float sum[4] = {0, 0, 0, 0};
            for (int dy = -2; dy <= 2; ++dy)
            {
                const int yy = y + dy;
                // Neighbours outside the image add nothing and the scale stays the same, so
                // borders fade in colour and alpha: a corner pixel gathers 1353 of the kernel's
                // total weight of 3275.
                if (yy < 0 || yy >= h)
                    continue;
                const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(yy));
                for (int dx = -2; dx <= 2; ++dx)
                {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= w)
                        continue;
                    const float wgt = static_cast<float>(kBlurWeights[dy + 2][dx + 2]);
                    const QRgb p = src[xx];
                    sum[0] += wgt * static_cast<float>(qAlpha(p));
                    sum[1] += wgt * static_cast<float>(qRed(p));
                    sum[2] += wgt * static_cast<float>(qGreen(p));
                    sum[3] += wgt * static_cast<float>(qBlue(p));
                }
            }
            dst[x] = qRgba(static_cast<int>(sum[1] * scale), static_cast<int>(sum[2] * scale),
                           static_cast<int>(sum[3] * scale), static_cast<int>(sum[0] * scale));
        }
    }
    return out;
}

QImage applyBlurOverlay(const QImage& image, BlurOverlay overlay)
{
    if (overlay == BlurOverlay::None || image.isNull())
        return image;
    QImage out = image;
    QPainter p(&out);
    const int w = out.width(), h = out.height();
    if (overlay == BlurOverlay::DiagonalGradient)
    {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(0.5, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(out.rect(), g);
    }
    else
    {
        // The radius is the full height: at 400x200 the middle of the top edge, 100 away, is half
        // black, and the middle of the left edge, 200 away, fully black.
        QRadialGradient g(QPointF(w / 2, h / 2), h);
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(out.rect(), g);
    }
    return out;
}

QImage blurImage(const QImage& image)
{
    QImage working = convolveImage(desaturateImage(image));
    return applyBlurOverlay(working, blurOverlayFor(plat::rand()));
}

namespace {
QMutex g_seedMutex;
BlurThread::SeedSource g_seedSource;
} // namespace

BlurThread::BlurThread(const QImage& source) : QThread(nullptr), source_(source) {}

void BlurThread::setSeedSource(SeedSource source)
{
    QMutexLocker lock(&g_seedMutex);
    g_seedSource = std::move(source);
}

unsigned BlurThread::currentSeed()
{
    {
        QMutexLocker lock(&g_seedMutex);
        // Called with the mutex held, so a source must not call setSeedSource or currentSeed
        // itself: the lock is not recursive.
        if (g_seedSource)
            return g_seedSource();
    }
    return static_cast<unsigned>(QTime::currentTime().msecsSinceStartOfDay());
}

void BlurThread::run()
{
    // The host's signals go to its own threads (already so where the plug-in's Qt thread
    // started this one).
    plat::blockHostSignals();
    // Must precede blurImage, which draws the overlay choice from plat::rand.
    plat::srand(currentSeed());
    QImage copy = source_;
    emit imageGenerated(blurImage(copy));
    // The thread object disposes of itself, so it must be created with new and not deleted by its
    // starter.
    deleteLater();
}

} // namespace Zel
