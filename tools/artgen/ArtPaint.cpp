#include "tools/artgen/ArtPaint.h"

#include "product/editor/resources/EditorFonts.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace torvix::art {

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDotsPerMeterX(3780); // 96 dpi, fixed
    image.setDotsPerMeterY(3780);
    return image;
}

void antialiased(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

QImage verticalFade(int width, int height, const QColor& top, const QColor& bottom)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    QLinearGradient g(QPointF(0, 0), QPointF(0, height));
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, bottom);
    p.fillRect(image.rect(), g);
    return image;
}

double noise(int x, int y, int seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u
                    + static_cast<std::uint32_t>(y) * 668265263u
                    + static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffffu) / 16777216.0;
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

QPointF polar(const QPointF& centre, double radius, double angleDeg)
{
    const double a = angleDeg * M_PI / 180.0;
    return centre + QPointF(std::sin(a) * radius, -std::cos(a) * radius);
}

void brushedMetal(QImage& image, const QRect& rect, const QColor& base, double grain, int seed)
{
    const QRect r = rect.intersected(image.rect());
    const double w = std::max(1, rect.width());
    const double h = std::max(1, rect.height());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double row = noise(0, y, seed) - 0.5;
        for (int x = r.left(); x <= r.right(); ++x) {
            // Grain: long streaks along x (value noise over 37-pixel cells) plus fine speckle.
            const double fx = x / 37.0;
            const int cx = static_cast<int>(std::floor(fx));
            const double t = fx - cx;
            const double s = t * t * (3 - 2 * t);
            const double streak = noise(cx, y, seed + 1) * (1 - s) + noise(cx + 1, y, seed + 1) * s - 0.5;
            const double speck = noise(x, y, seed + 2) - 0.5;
            // The light falls from the upper left.
            const double lx = (x - rect.left()) / w, ly = (y - rect.top()) / h;
            const double light = 0.10 * (1.0 - ly) + 0.05 * (1.0 - lx) - 0.06;
            const double k = 1.0 + light + grain * (0.55 * row + 0.35 * streak + 0.25 * speck);
            const int red = std::clamp(static_cast<int>(base.red() * k + 0.5), 0, 255);
            const int green = std::clamp(static_cast<int>(base.green() * k + 0.5), 0, 255);
            const int blue = std::clamp(static_cast<int>(base.blue() * k + 0.5), 0, 255);
            line[x] = qRgb(red, green, blue);
        }
    }
}

void bevel(QPainter& p, const QRectF& r, double radius, double strength, bool raised)
{
    p.save();
    p.setBrush(Qt::NoBrush);
    const int a = static_cast<int>(std::clamp(strength, 0.0, 1.0) * 255);
    const QColor light(255, 255, 255, a * 55 / 100);
    const QColor dark(0, 0, 0, a * 85 / 100);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0.0, raised ? light : dark);
    g.setColorAt(0.5, QColor(128, 128, 128, 0));
    g.setColorAt(1.0, raised ? dark : light);
    p.setPen(QPen(QBrush(g), 1.0));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.restore();
}

void softShadow(QPainter& p, const QRectF& r, double radius, double spread, double alpha)
{
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = std::max(1, static_cast<int>(spread));
    for (int i = steps; i >= 1; --i) {
        const double grow = i;
        const double a = alpha * (1.0 - static_cast<double>(i) / (steps + 1)) / steps * 2.2;
        p.setBrush(QColor(0, 0, 0, std::clamp(static_cast<int>(a * 255), 0, 255)));
        p.drawRoundedRect(r.adjusted(-grow + 1, -grow + 1, grow + 1, grow + 1.5), radius + grow, radius + grow);
    }
    p.restore();
}

void screw(QPainter& p, const QPointF& c, double radius, int seed)
{
    p.save();
    p.setPen(Qt::NoPen);
    // Countersink.
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(c + QPointF(0.4, 0.6), radius + 1.0, radius + 1.0);
    QRadialGradient head(c - QPointF(radius * 0.45, radius * 0.45), radius * 1.6);
    head.setColorAt(0.0, QColor(0xd9, 0xdb, 0xdd));
    head.setColorAt(0.55, QColor(0x8d, 0x90, 0x94));
    head.setColorAt(1.0, QColor(0x3c, 0x3e, 0x41));
    p.setBrush(head);
    p.drawEllipse(c, radius, radius);
    // Slot, at a fixed angle per screw.
    const double angle = 20.0 + noise(seed, 7, 3) * 140.0;
    const QPointF a = polar(c, radius * 0.85, angle), b = polar(c, radius * 0.85, angle + 180);
    p.setPen(QPen(QColor(0x1a, 0x1b, 0x1c), std::max(1.0, radius * 0.32), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    p.setPen(QPen(QColor(255, 255, 255, 70), 0.7));
    p.drawLine(a + QPointF(0.6, 0.8), b + QPointF(0.6, 0.8));
    p.restore();
}

namespace {

QFont face(const QString& family, double pixelSize, bool bold, bool italic)
{
    torvix::loadEditorFonts();
    QFont f(family);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    f.setBold(bold);
    f.setItalic(italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return f;
}

} // namespace

QFont sansFont(double pixelSize, bool bold)
{
    return face(torvix::editorSansFamily(), pixelSize, bold, false);
}

QFont displayFont(double pixelSize, bool italic)
{
    return face(torvix::editorDisplayFamily(), pixelSize, true, italic);
}

} // namespace torvix::art
