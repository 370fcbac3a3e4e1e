// The image and text layers of a render description: nine-slice fitting, tint,
// alignment, shadow and draw modes.
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "zoDODI/zqQtGUI/RenderData.h"

namespace {

// Draws part of an image unscaled with its top-left corner at (x, y); empty pieces draw
// nothing.
void piece(QPainter& p, const QImage& src, int sx, int sy, int sw, int sh, int x, int y)
{
    if (sw <= 0 || sh <= 0)
        return;
    p.drawImage(QRect(x, y, sw, sh), src, QRect(sx, sy, sw, sh));
}

// Draws a source rectangle scaled into a target rectangle.
void scaled(QPainter& p, const QImage& src, QRect target, QRect source)
{
    if (target.width() <= 0 || target.height() <= 0 || source.width() <= 0 || source.height() <= 0)
        return;
    p.drawImage(target, src, source);
}

} // namespace

// --- alignment ---

QPoint alignmentOffset(QSize inner, QSize outer, int alignment)
{
    const int dx = outer.width() - inner.width();
    const int dy = outer.height() - inner.height();
    switch (alignment) {
    case RenderData::TopLeft: return QPoint(0, 0);
    case RenderData::TopCenter: return QPoint(dx / 2, 0);
    case RenderData::TopRight: return QPoint(dx, 0);
    case RenderData::CenterLeft: return QPoint(0, dy / 2);
    case RenderData::Center: return QPoint(dx / 2, dy / 2);
    case RenderData::CenterRight: return QPoint(dx, dy / 2);
    case RenderData::BottomLeft: return QPoint(0, dy);
    case RenderData::BottomCenter: return QPoint(dx / 2, dy);
    case RenderData::BottomRight: return QPoint(dx, dy);
    default: return QPoint(0, 0);
    }
}

int alignmentFlags(int alignment)
{
    static const int flags[] = {
        Qt::AlignLeft | Qt::AlignTop,        Qt::AlignHCenter | Qt::AlignTop,    Qt::AlignRight | Qt::AlignTop,
        Qt::AlignLeft | Qt::AlignVCenter,    Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,     Qt::AlignHCenter | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom,
    };
    return (alignment >= 0 && alignment < 9) ? flags[alignment] : static_cast<int>(Qt::AlignJustify);
}

QSize RenderData::targetSize() const
{
    QWidget* w = owner ? owner->renderTarget() : nullptr;
    return w ? QSize(w->rect().width(), w->rect().height()) : QSize(-1, -1);
}

// --- layers ---

QRect RenderData::bumpRect(const QImage& source) const
{
    if (bumpLeft < 0 && bumpTop < 0 && bumpRight < 0 && bumpBottom < 0)
        return QRect();
    const int x1 = std::max(bumpLeft, 0);
    const int y1 = std::max(bumpTop, 0);
    int x2 = x1 - 1;
    int y2 = y1 - 1;
    if (bumpLeft >= 0 || bumpRight >= 0)
        x2 = source.width() - std::max(bumpRight, 0) - 1;
    if (bumpTop >= 0 || bumpBottom >= 0)
        y2 = source.height() - std::max(bumpBottom, 0) - 1;
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

void RenderData::drawNineSlice(QPainter& p, int W, int H, const QImage& src, const QRect& centre, int mode) const
{
    const int w = src.width(), h = src.height();
    const int x1 = centre.left(), y1 = centre.top(), x2 = centre.right(), y2 = centre.bottom();
    const int kw = x2 - x1 + 1, kh = y2 - y1 + 1;
    if (kw <= 0 && kh <= 0) {
        piece(p, src, 0, 0, w, h, 0, 0);
        return;
    }
    if (mode == 3) {
        const int L = bumpLeft, T = bumpTop, R = bumpRight, B = bumpBottom;
        const int Lp = std::max(L, 0), Tp = std::max(T, 0), Rp = std::max(R, 0), Bp = std::max(B, 0);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (L > 0) {
            scaled(p, src, QRect(0, Tp, Lp, H - Tp - Bp), QRect(0, Tp, Lp, h - Tp - Bp));
            if (T > 0)
                scaled(p, src, QRect(0, 0, Lp, Tp), QRect(0, 0, Lp, Tp));
            if (B > 0)
                scaled(p, src, QRect(0, H - Bp, Lp, Bp), QRect(0, h - Bp, Lp, Bp));
        }
        if (R > 0) {
            scaled(p, src, QRect(W - Rp, Tp, Rp, H - Tp - Bp), QRect(w - Rp, Tp, Rp, h - Tp - Bp));
            if (T > 0)
                scaled(p, src, QRect(W - Rp, 0, Rp, Tp), QRect(w - Rp, 0, Rp, Tp));
            if (B > 0)
                scaled(p, src, QRect(W - Rp, H - Bp, Rp, Bp), QRect(w - Rp, h - Bp, Rp, Bp));
        }
        if (T > 0)
            scaled(p, src, QRect(Lp, 0, W - Lp - Rp, Tp), QRect(Lp, 0, w - Lp - Rp, Tp));
        if (B > 0)
            scaled(p, src, QRect(Lp, H - Bp, W - Lp - Rp, Bp), QRect(Lp, h - Bp, w - Lp - Rp, Bp));
        scaled(p, src, QRect(Lp, Tp, W - Lp - Rp, H - Tp - Bp), QRect(Lp, Tp, w - Lp - Rp, h - Tp - Bp));
        p.restore();
        return;
    }
    if (kw <= 0 || kh <= 0) {
        // One direction only: bands across the whole source, along the stretched axis.
        const bool vertical = kw <= 0;
        const int S = vertical ? h : w;          // source length along the axis
        const int T = vertical ? H : W;          // target length
        const int a1 = vertical ? y1 : x1, a2 = vertical ? y2 : x2, k = vertical ? kh : kw;
        auto band = [&](int from, int length, int at) {
            if (vertical)
                piece(p, src, 0, from, w, length, 0, at);
            else
                piece(p, src, from, 0, length, h, at, 0);
        };
        if (T >= S - k) {
            band(0, a1, 0);
            const int u = T - (S - a2);
            int n = a1;
            while (n < u) {
                const int q = std::min(k, u - n);
                band(a1, q, n);
                n += q;
            }
            band(a2, T - n, n);
        } else if (mode == 0) { // the first fixed part whole, the last one cut
            const int n = std::min(a1, T);
            band(0, n, 0);
            if (n < T)
                band(a2, T - n, n);
        } else if (mode == 1) { // the space shared in the ratio of the fixed parts
            const int n = S - k > 0 ? (a1 * T) / (S - k) : 0;
            band(0, n, 0);
            if (n < T)
                band(S - (T - n), T - n, n);
        } else if (mode == 2) { // the last fixed part whole against the far edge
            const int u = S - a2;
            if (u < T) {
                band(a1 - (T - u), T - u, 0);
                band(a2, u, T - u);
            } else {
                band(S - T, T, 0);
            }
        }
        return;
    }
    // Both directions: bands of rows, each repeated across.
    const int ax = W - (w - x2);
    const int ay = H - (h - y2);
    auto band = [&](int sy, int e, int n) {
        piece(p, src, 0, sy, x1, e, 0, n);
        int c = x1;
        while (c < ax) {
            const int q = std::min(kw, ax - c);
            piece(p, src, x1, sy, q, e, c, n);
            c += q;
        }
        piece(p, src, x2, sy, W - c, e, c, n);
    };
    band(0, y1, 0);
    int n = y1;
    while (n < ay) {
        const int e = std::min(kh, ay - n);
        band(y1, e, n);
        n += e;
    }
    band(y2, H - n, n);
}

zqPixmap RenderData::bumpImage(const QImage& source, int width, int height) const
{
    zqPixmap result;
    if (bumpLeft < 0 && bumpTop < 0 && bumpRight < 0 && bumpBottom < 0) {
        result = zqPixmap(source);
    } else {
        const QRect k = bumpRect(source);
        const int rw = k.width() > 0 ? width - bumpShrink.width() : source.width();
        const int rh = k.height() > 0 ? height - bumpShrink.height() : source.height();
        if (rw <= 0 || rh <= 0 || source.isNull())
            return zqPixmap();
        result = zqPixmap(rw, rh);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        drawNineSlice(painter, rw, rh, source, k, bumpClipMode);
    }
    if (colorIntensity > 0 && !result.isNull()) {
        if (colorTL == colorBR)
            result = zqPixmap::colorize(result, colorTL, colorIntensity);
        else
            result = zqPixmap::colorizeGradient(result, colorTL, colorBR, gradientAngle, colorIntensity);
    }
    return result;
}

void RenderData::draw(QPainter& painter, const QImage& frameImage, QPoint position) const
{
    if (drawIntensity <= 0)
        return;
    const QSize target = targetSize();
    const zqPixmap image = bumpImage(frameImage, target.width(), target.height());
    if (image.isNull())
        return;
    const QSize logical = (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
    position += alignmentOffset(logical, target, pixmapAlignment);
    drawWithEffects(painter, image, position);
}

void RenderData::drawWithEffects(QPainter& painter, const QImage& source, QPoint position) const
{
    if (source.isNull())
        return;
    zqPixmap shade;
    if (shadowIntensity != 0)
        shade = zqPixmap::shadow(source, shadowBlur, shadowIntensity, shadowColor);
    QImage image = source;
    if (drawMode == Hardlight || drawMode == Subtract)
        image = zqPixmap::hardlight(image, drawIntensity);
    else if (drawIntensity < 256)
        image = zqPixmap::fade(image, drawIntensity);
    if (!shade.isNull())
        painter.drawImage(QPointF(position + shadowOffset), shade);
    painter.drawImage(QPointF(position), image);
}

zqPixmap RenderData::alignedImage(const QImage& source, QPoint& offset, QSize target) const
{
    const zqPixmap image = bumpImage(source, target.width(), target.height());
    offset += alignmentOffset(image.size(), target, pixmapAlignment);
    return image;
}

zqPixmap RenderData::renderWithText(const QImage& source, const QString& textLayer, QPoint& offset) const
{
    zqPixmap image = alignedImage(source, offset, targetSize());
    addTextLayer(image, textLayer, offset);
    return image;
}

void RenderData::addTextLayer(QImage& image, const QString& textLayer, QPoint& offset) const
{
    if (textLayer.isEmpty())
        return;
    const QSize size = targetSize();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    QWidget* w = owner ? owner->renderTarget() : nullptr;
    QImage t(size, QImage::Format_ARGB32_Premultiplied);
    renderTextImage(t, textLayer, QRect(textOffset.x(), textOffset.y(), size.width(), size.height()),
                    alignmentFlags(textAlignment), w ? w->font() : QFont(), textColor);
    overlayTextImage(image, t, offset, size);
}

void overlayTextImage(QImage& image, const QImage& textImage, QPoint& offset, QSize size)
{
    if (image.width() >= textImage.width() && image.height() >= textImage.height()) {
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), textImage);
        return;
    }
    if (size.width() <= 0 || size.height() <= 0)
        return;
    QImage combined(size, QImage::Format_ARGB32_Premultiplied);
    combined.fill(Qt::transparent);
    {
        QPainter p(&combined);
        if (!image.isNull())
            p.drawImage(offset, image);
        p.drawImage(QPoint(0, 0), textImage);
    }
    image = combined;
    offset = QPoint(0, 0);
}
