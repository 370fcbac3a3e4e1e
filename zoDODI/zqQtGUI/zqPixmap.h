#pragma once
// The kit's image: a QImage in premultiplied 32-bit ARGB (bytes blue, green, red, alpha)
// with the kit's pixel operations. Each operation makes a new image from a source (the
// angular mask works in place); a null source gives a null result (the shadow's soft
// spot excepted). Strengths I are in 1/256: 256 full effect, 0 none.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>

class zqPixmap : public QImage {
public:
    zqPixmap() = default;
    zqPixmap(const QImage& image) : QImage(image) {} // NOLINT: images convert freely
    zqPixmap(int width, int height, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
        : QImage(width, height, format)
    {
    }

    // The resource ":/" + name in premultiplied ARGB; null when missing or unreadable.
    static zqPixmap load(const QString& name);

    // Tint: B, G, R of every visible pixel move toward the colour by I; A kept.
    static zqPixmap colorize(const QImage& source, const QColor& color, int strength);
    // Tint along a linear gradient from start to end colour at the angle (degrees; 0 left
    // to right, 90 top to bottom). A source one pixel long along the gradient takes the
    // start colour.
    static zqPixmap colorizeGradient(const QImage& source, const QColor& start, const QColor& end, int angle,
                                     int strength);
    // Every byte, alpha included, times I / 256.
    static zqPixmap fade(const QImage& source, int strength);
    // Contrast overlay: white where the pixel is lighter than half its alpha in grey, black
    // where darker, the more opaque the farther from that middle.
    static zqPixmap hardlight(const QImage& source, int strength);
    // Soft shadow in the colour, larger than the source by the blur radius (logical
    // pixels times the device pixel ratio) on every side.
    static zqPixmap shadow(const QImage& source, int blur, int strength, const QColor& color);
    // Clears every visible pixel outside the sweep from the direction of a to that of b
    // around the centre, turning clockwise on screen (y down). Both rays belong to it.
    static void maskSector(QImage& image, QPointF centre, QPointF a, QPointF b);
};

// Fills target with the text in the colour: its coverage, rendered white on black into the
// rectangle with the Qt alignment flags and the font, becomes the alpha.
void renderTextImage(QImage& target, const QString& text, const QRect& rect, int alignmentFlags, const QFont& font,
                     const QColor& color);
