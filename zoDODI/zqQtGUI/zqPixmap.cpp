/*
 * Recolours, fades, blurs and masks images by arithmetic on whole 32-bit pixel words. The tints,
 * the fade and the hard light take a detached copy from workingCopy, run a small function over it
 * with forEachPixel and rebuild each word with pack. The shadow instead reads the source's alpha
 * and writes a fresh, larger image in two blur passes. The sector mask and the text renderer
 * change the caller's image directly.
 */
#include "zoDODI/zqQtGUI/zqPixmap.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

inline int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// A detached copy whose pixels are 32-bit words; other formats become premultiplied.
QImage workingCopy(const QImage& source)
{
    switch (source.format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32: {
        QImage copy = source.copy();
        return copy;
    }
    default:
        return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

// Pixel words row by row (each row exactly width words).
template <class F>
void forEachPixel(QImage& image, F f)
{
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        // scanLine detaches an image that shares its pixels, so these writes stay out of other
        // copies.
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = f(row[x], x, y);
    }
}

inline int alphaOf(std::uint32_t p)
{
    return static_cast<int>(p >> 24);
}
inline int redOf(std::uint32_t p)
{
    return static_cast<int>((p >> 16) & 0xff);
}
inline int greenOf(std::uint32_t p)
{
    return static_cast<int>((p >> 8) & 0xff);
}
inline int blueOf(std::uint32_t p)
{
    return static_cast<int>(p & 0xff);
}
// Keeps the low eight bits of each part without clamping: 256 would become 0, so callers bring
// values into 0 to 255 first.
inline std::uint32_t pack(int a, int r, int g, int b)
{
    return (static_cast<std::uint32_t>(a & 0xff) << 24) | (static_cast<std::uint32_t>(r & 0xff) << 16) |
           (static_cast<std::uint32_t>(g & 0xff) << 8) | static_cast<std::uint32_t>(b & 0xff);
}

} // namespace

zqPixmap zqPixmap::load(const QString& name)
{
    QImage image(QStringLiteral(":/") + name);
    if (image.isNull())
        return zqPixmap();
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return zqPixmap(image);
}

zqPixmap zqPixmap::colorize(const QImage& source, const QColor& color, int strength)
{
    if (source.isNull())
        return zqPixmap();
    QImage out = workingCopy(source);
    const int I = std::clamp(strength, 0, 256);
    const int cr = color.red(), cg = color.green(), cb = color.blue();
    forEachPixel(out, [&](std::uint32_t p, int, int) {
        const int a = alphaOf(p);
        if (a == 0)
            return p & 0xff000000u;
        // The colour is scaled by the pixel's alpha because the channels are premultiplied. With v
        // = 100, c = 200, a = 255 and I = 128: (100 * 128 * 256 + 128 * 200 * 255) >> 16 = 149.
        auto mix = [&](int v, int c) { return (v * (256 - I) * 256 + I * c * a) >> 16; };
        return pack(a, mix(redOf(p), cr), mix(greenOf(p), cg), mix(blueOf(p), cb));
    });
    return zqPixmap(out);
}

zqPixmap zqPixmap::colorizeGradient(const QImage& source, const QColor& start, const QColor& end, int angle,
                                    int strength)
{
    if (source.width() < 1 || source.height() < 1)
        return zqPixmap(source.copy());
    QImage out = workingCopy(source);
    const int I = std::clamp(strength, 0, 256);
    double s = std::sin(angle * kPi / 180.0);
    double c = std::cos(angle * kPi / 180.0);
    // Rounding leaves cos(90 degrees) slightly off zero. Without the snap, a one-pixel-high image
    // at 90 degrees would get a tiny span and, once divided by it, a full left-to-right gradient.
    if (std::fabs(s) < 0.00001)
        s = 0.0;
    if (std::fabs(c) < 0.00001)
        c = 0.0;
    const int W = out.width(), H = out.height();
    const double span = std::fabs(c) * (W - 1) + std::fabs(s) * (H - 1);
    // A source one pixel long along the gradient has no span: every pixel sits at its start.
    const double n = span > 0.0 ? 1.0 / span : 0.0;
    const double dx = n * c, dy = n * s;
    // Moves t = 0 to the starting corner when the gradient runs left or up. At 180 degrees with W
    // = 5, dx is -0.25 and o is 1, so x = 0 gives t = 1 and x = 4 gives t = 0.
    const double o = (c < 0 ? -(W - 1) * dx : 0.0) + (s < 0 ? -(H - 1) * dy : 0.0);
    const double tl[3] = {double(start.red() * I), double(start.green() * I), double(start.blue() * I)};
    const double br[3] = {double(end.red() * I), double(end.green() * I), double(end.blue() * I)};
    forEachPixel(out, [&](std::uint32_t p, int x, int y) {
        const int a = alphaOf(p);
        if (a == 0)
            return p & 0xff000000u;
        const double t = x * dx + y * dy + o;
        int ch[3] = {redOf(p), greenOf(p), blueOf(p)};
        for (int k = 0; k < 3; ++k) {
            const int v = static_cast<int>((br[k] - tl[k]) * t + tl[k]);
            ch[k] = (ch[k] * (256 - I) * 256 + v * a) >> 16;
        }
        return pack(a, ch[0], ch[1], ch[2]);
    });
    return zqPixmap(out);
}

zqPixmap zqPixmap::fade(const QImage& source, int strength)
{
    if (source.isNull())
        return zqPixmap();
    QImage out = workingCopy(source);
    // Used as given, so it must lie in 0 to 256 for the results to fit pack's bytes; 128 turns 200
    // into 100.
    const int I = strength;
    forEachPixel(out, [&](std::uint32_t p, int, int) {
        return pack((I * alphaOf(p)) >> 8, (I * redOf(p)) >> 8, (I * greenOf(p)) >> 8, (I * blueOf(p)) >> 8);
    });
    return zqPixmap(out);
}

zqPixmap zqPixmap::hardlight(const QImage& source, int strength)
{
    if (source.isNull())
        return zqPixmap();
    QImage out = workingCopy(source);
    const int I = strength;
    forEachPixel(out, [&](std::uint32_t p, int, int) {
        const int a = alphaOf(p);
        if (a == 0)
            return p;
        const int e = 16 * a;
        // The weights add up to 32, so f is 32 times the grey and e is 32 times half the alpha.
        // For opaque grey 192 at strength 256, f - e = 6144 - 4080 = 2064, and 2064 * 256 >> 12
        // gives white with alpha 129.
        const int f = 11 * redOf(p) + 16 * greenOf(p) + 5 * blueOf(p);
        const long long d = static_cast<long long>(I) * std::abs(f - e);
        const int h = d > 0xFFFFF ? 255 : static_cast<int>(d >> 12);
        const int v = f > e ? h : 0;
        return pack(h, v, v, v);
    });
    return zqPixmap(out);
}

zqPixmap zqPixmap::shadow(const QImage& source, int blur, int strength, const QColor& color)
{
    const double dpr = source.isNull() ? 1.0 : source.devicePixelRatio();
    int r = static_cast<int>(blur * dpr);
    if (r < 0)
        r = 0;
    const int I = strength;
    // Scaled so that 255 maps to 65536: a full channel comes out equal to the alpha and never
    // above it, as premultiplied pixels require.
    const int fr = (color.red() * 65536) / 255;
    const int fg = (color.green() * 65536) / 255;
    const int fb = (color.blue() * 65536) / 255;
    auto shade = [&](int a) {
        return pack(a, (a * fr) >> 16, (a * fg) >> 16, (a * fb) >> 16);
    };

    if (source.isNull()) {
        if (r == 0)
            return zqPixmap();
        // Soft spot of 2r by 2r.
        std::vector<int> L(static_cast<std::size_t>(r));
        // One rising half of a squared sine, mirrored on both axes: with r = 4, columns 3 and 4
        // share L[3], and the outer columns 0 and 7 share L[0], which is 0.
        for (int i = 0; i < r; ++i) {
            const double sn = std::sin(i * kPi / (2.0 * r));
            L[static_cast<std::size_t>(i)] = static_cast<int>(255.0 * sn * sn);
        }
        zqPixmap out(2 * r, 2 * r);
        forEachPixel(out, [&](std::uint32_t, int x, int y) {
            const int xi = x < r ? x : 2 * r - 1 - x;
            const int yi = y < r ? y : 2 * r - 1 - y;
            const long long v = (static_cast<long long>(L[static_cast<std::size_t>(xi)]) *
                                 L[static_cast<std::size_t>(yi)] * I) >> 16;
            return shade(clampByte(static_cast<int>(v)));
        });
        return out;
    }

    const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied ||
                               source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int W = src.width(), H = src.height();
    const int TW = W + 2 * r, TH = H + 2 * r;
    // QImage leaves new pixels uninitialised; both paths below write the whole of out.
    zqPixmap out(TW, TH);
    out.setDevicePixelRatio(dpr);
    auto alphaAt = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return 0;
        return alphaOf(reinterpret_cast<const std::uint32_t*>(src.constScanLine(y))[x]);
    };

    // Without a radius the window below would divide by zero, so the alpha is just scaled.
    if (r == 0) {
        forEachPixel(out, [&](std::uint32_t, int x, int y) { return shade(clampByte((alphaAt(x, y) * I) >> 8)); });
        return out;
    }

    const int N = 2 * r;
    const double cs = std::cos(kPi / r), sn = std::sin(kPi / r);
    // Horizontal pass: a raised-cosine window of N samples, as a running sum and a
    // rotating accumulator (constant cost per pixel whatever the radius).
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TW) * TH, 0);
    // Rows above and below the source have no alpha to spread and keep the buffer's zeros.
    for (int y = r; y < H + r; ++y) {
        double S = 0.0, zr = 0.0, zi = 0.0;
        for (int x = 0; x < TW; ++x) {
            // One sample enters and the one N steps older leaves. The accumulator turns by pi / r
            // per step, a full circle in N, so the leaving sample is back at its entry angle and
            // the subtraction cancels it.
            const double u = alphaAt(x, y - r) - alphaAt(x - N, y - r);
            zr += u;
            S += u;
            // S - zr weights a sample of age k by 1 - cos(pi * k / r): 0 on entry, 2 at age r. The
            // weights add up to N, hence the division, and the peak centres source column x - r on
            // output column x.
            const int v = static_cast<int>((S - zr) / N);
            buffer[static_cast<std::size_t>(y) * TW + x] = static_cast<std::uint8_t>(clampByte(v));
            const double nr = zr * cs - zi * sn;
            zi = zi * cs + zr * sn;
            zr = nr;
        }
    }
    auto bufAt = [&](int x, int y) -> int {
        if (y < 0 || y >= TH)
            return 0;
        return buffer[static_cast<std::size_t>(y) * TW + x];
    };
    for (int x = 0; x < TW; ++x) {
        double S = 0.0, zr = 0.0, zi = 0.0;
        for (int y = 0; y < TH; ++y) {
            // This window reads r rows ahead, which puts its peak on row y itself. Starting the
            // sums at row r loses nothing, since the rows above it are zero.
            const double u = bufAt(x, y + r) - bufAt(x, y - r);
            zr += u;
            S += u;
            // 512 * r is N * 256: the weight sum and the strength's scale in one division.
            const double v = (S - zr) * I / (512.0 * r);
            reinterpret_cast<std::uint32_t*>(out.scanLine(y))[x] = shade(clampByte(static_cast<int>(v)));
            const double nr = zr * cs - zi * sn;
            zi = zi * cs + zr * sn;
            zr = nr;
        }
    }
    return out;
}

void zqPixmap::maskSector(QImage& image, QPointF centre, QPointF a, QPointF b)
{
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPointF da = a - centre, db = b - centre;
    const double lenA = std::hypot(da.x(), da.y());
    // True when a ray has no length or b lies on a's ray to within 0.0001 pixel. Such a sector
    // counts as empty, not as a full turn. Opposite rays have a negative along and remain a half
    // turn.
    const bool degenerate = [&] {
        if (lenA == 0.0 || (db.x() == 0.0 && db.y() == 0.0))
            return true;
        const double along = (db.x() * da.x() + db.y() * da.y()) / lenA;
        const double off = std::fabs(da.x() * db.y() - da.y() * db.x()) / lenA;
        return along >= 0.0 && off < 0.0001;
    }();
    if (degenerate) {
        forEachPixel(image, [](std::uint32_t, int, int) { return 0u; });
        return;
    }
    const double twoPi = 2.0 * kPi;
    auto wrap = [&](double v) {
        v = std::fmod(v, twoPi);
        return v < 0 ? v + twoPi : v;
    };
    // With y pointing down, atan2 grows clockwise on screen. For a to the right and b below, the
    // sweep is pi / 2; a pixel straight above lies at 3 * pi / 2 and is cleared.
    const double start = std::atan2(da.y(), da.x());
    const double sweep = wrap(std::atan2(db.y(), db.x()) - start);
    constexpr double kEdge = 1e-9;
    forEachPixel(image, [&](std::uint32_t p, int x, int y) {
        if (alphaOf(p) == 0)
            return p;
        const double px = x - centre.x(), py = y - centre.y();
        if (px == 0.0 && py == 0.0)
            return p;
        double d = wrap(std::atan2(py, px) - start);
        if (d > twoPi - kEdge)
            d = 0.0; // on the starting ray
        return d <= sweep + kEdge ? p : 0u;
    });
}

void renderTextImage(QImage& target, const QString& text, const QRect& rect, int alignmentFlags, const QFont& font,
                     const QColor& color)
{
    if (target.isNull())
        return;
    // White on opaque black makes brightness equal coverage. The target must already hold 32-bit
    // pixels, as forEachPixel reads them without conversion.
    target.fill(0xff000000u);
    {
        // The inner block ends the painter before the pixels are rewritten directly.
        QPainter painter(&target);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect, alignmentFlags, text);
    }
    const int r = color.red(), g = color.green(), b = color.blue();
    forEachPixel(target, [&](std::uint32_t p, int, int) {
        // Folds the three channels into one coverage value, even where edge smoothing is coloured;
        // the weights add up to 32, so white gives 255.
        const int o = (16 * greenOf(p) + 5 * blueOf(p) + 11 * redOf(p)) >> 5;
        if (o == 0)
            return 0u;
        return pack(o, (o * r) >> 8, (o * g) >> 8, (o * b) >> 8);
    });
}
