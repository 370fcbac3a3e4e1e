#pragma once
// Blurred page backgrounds: the picture of the page area that a full-screen page is
// shown over, desaturated, blurred with a 5 x 5 kernel and sometimes darkened.
#include <QImage>
#include <QThread>

#include <functional>

namespace Zel {

// The 5 x 5 blur weights, row dy = -2 first, column dx = -2 first, and their normaliser.
extern const int kBlurWeights[5][5];
constexpr int kBlurNormaliser = 3283;

// The darkening drawn over the blurred picture, chosen by a random value modulo 6.
enum class BlurOverlay { DiagonalGradient, RadialGradient, None };
BlurOverlay blurOverlayFor(int randomValue);

// Steps of the image operation, for callers that want them one by one.
QImage desaturateImage(const QImage& image);
QImage convolveImage(const QImage& image); // unchanged unless 4 bytes per pixel
QImage applyBlurOverlay(const QImage& image, BlurOverlay overlay);

// Desaturates and blurs the image, then draws the overlay chosen by the calling thread's
// platform random generator.
QImage blurImage(const QImage& image);

// Processes a copy of the grabbed page area on its own thread and hands the result back
// through imageGenerated (queued to the receiver's thread); deletes itself afterwards.
class BlurThread : public QThread
{
    Q_OBJECT
public:
    explicit BlurThread(const QImage& source);

    // The seed of the thread's random generator; by default the local time of day in
    // milliseconds. Tests put in a fixed seed (an empty function restores the default).
    using SeedSource = std::function<unsigned()>;
    static void setSeedSource(SeedSource source);
    static unsigned currentSeed();

signals:
    void imageGenerated(QImage image);

protected:
    void run() override;

private:
    QImage source_;
};

} // namespace Zel
