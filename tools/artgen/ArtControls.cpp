// The moving parts of the panel: knobs, selectors, tubes, the wheels, keys, LEDs and switches.
#include "tools/artgen/ArtPaint.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace torvix::art {

namespace {

// The unlit track and the lit arc of a corona, from startDeg to angleDeg.
void corona(QPainter& p, const QPointF& c, double r, double startDeg, double sweepDeg, double angleDeg,
            double width)
{
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt's arcs: 0 at three o'clock, counter-clockwise, 1/16 degree.
    auto qtAngle = [](double deg) { return static_cast<int>(std::lround((90.0 - deg) * 16.0)); };
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 150), width + 1.6, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(box, qtAngle(startDeg), -static_cast<int>(std::lround(sweepDeg * 16.0)));
    p.setPen(QPen(QColor(0x4a, 0x3a, 0x2c), width, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(box, qtAngle(startDeg), -static_cast<int>(std::lround(sweepDeg * 16.0)));
    const double lit = angleDeg - startDeg;
    if (lit > 0.2) {
        QColor glow = pal::amber;
        glow.setAlpha(70);
        p.setPen(QPen(glow, width + 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, qtAngle(startDeg), -static_cast<int>(std::lround(lit * 16.0)));
        p.setPen(QPen(pal::amber, width, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, qtAngle(startDeg), -static_cast<int>(std::lround(lit * 16.0)));
        p.setPen(QPen(QColor(0xff, 0xe4, 0xb0), std::max(0.6, width * 0.35), Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, qtAngle(startDeg), -static_cast<int>(std::lround(lit * 16.0)));
    }
    p.restore();
}

// Position marks of a stepped selector; the active one is lit.
void stepMarks(QPainter& p, const QPointF& c, double r, double startDeg, double sweepDeg, int steps, int active)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int k = 0; k < steps; ++k) {
        const QPointF at = polar(c, r, startDeg + sweepDeg * k / (steps - 1));
        if (k == active) {
            QRadialGradient g(at, 4.5);
            g.setColorAt(0.0, QColor(0xff, 0xc0, 0x60, 200));
            g.setColorAt(1.0, QColor(0xff, 0x80, 0x20, 0));
            p.setBrush(g);
            p.drawEllipse(at, 4.5, 4.5);
            p.setBrush(QColor(0xff, 0xe0, 0xa8));
            p.drawEllipse(at, 1.7, 1.7);
        } else {
            p.setBrush(QColor(0, 0, 0, 160));
            p.drawEllipse(at + QPointF(0.3, 0.4), 1.7, 1.7);
            p.setBrush(QColor(0x6a, 0x5c, 0x4e));
            p.drawEllipse(at, 1.4, 1.4);
        }
    }
    p.restore();
}

void knobShadow(QPainter& p, const QPointF& c, double r)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 5; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 22));
        p.drawEllipse(c + QPointF(1.2, 2.0), r + i * 0.7, r + i * 0.7);
    }
    p.restore();
}

// Black bakelite pointer knob with an ivory inlay line.
void chickenHead(QPainter& p, const QPointF& c, double r, double angleDeg)
{
    // Skirt.
    knobShadow(p, c, r);
    QRadialGradient skirt(c - QPointF(r * 0.5, r * 0.55), r * 1.7);
    skirt.setColorAt(0.0, QColor(0x36, 0x37, 0x39));
    skirt.setColorAt(0.5, QColor(0x16, 0x17, 0x18));
    skirt.setColorAt(1.0, QColor(0x06, 0x06, 0x07));
    p.setPen(Qt::NoPen);
    p.setBrush(skirt);
    p.drawEllipse(c, r, r);
    // A thin polished rim around the skirt.
    QConicalGradient rim(c, 135);
    rim.setColorAt(0.0, QColor(0xd8, 0xda, 0xdc));
    rim.setColorAt(0.3, QColor(0x50, 0x52, 0x55));
    rim.setColorAt(0.5, QColor(0x2a, 0x2b, 0x2d));
    rim.setColorAt(0.75, QColor(0x70, 0x72, 0x76));
    rim.setColorAt(1.0, QColor(0xd8, 0xda, 0xdc));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(rim), std::max(1.0, r * 0.06)));
    p.drawEllipse(c, r - r * 0.03, r - r * 0.03);
    p.setPen(Qt::NoPen);
    // Fine ribs on the skirt turn with the knob.
    p.setPen(QPen(QColor(255, 255, 255, 22), 0.8));
    for (int i = 0; i < 36; ++i) {
        const double a = angleDeg + i * 10.0;
        p.drawLine(polar(c, r * 0.82, a), polar(c, r * 0.97, a));
    }
    bevel(p, QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), r, 0.7, true);

    // Pointer body: a long tapered head, in local coordinates pointing up.
    const double len = r * 1.18, tipW = r * 0.17, rearR = r * 0.52, rearY = r * 0.42;
    QPainterPath head;
    head.moveTo(-tipW, -len + tipW);
    head.quadTo(0, -len - tipW * 0.6, tipW, -len + tipW);
    head.lineTo(rearR * 0.98, rearY - rearR * 0.1);
    head.arcTo(QRectF(-rearR, rearY - rearR, 2 * rearR, 2 * rearR), -5, -170);
    head.closeSubpath();
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(angleDeg);
    const QPainterPath body = t.map(head);
    // Shadow of the head on the skirt.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawPath(body.translated(1.5, 2.4));
    // The lighting stays fixed while the head turns.
    QLinearGradient g(c - QPointF(r, r), c + QPointF(r, r));
    g.setColorAt(0.0, QColor(0x74, 0x76, 0x7a));
    g.setColorAt(0.45, QColor(0x36, 0x38, 0x3b));
    g.setColorAt(1.0, QColor(0x14, 0x15, 0x16));
    p.setBrush(g);
    p.drawPath(body);
    QLinearGradient edge(c - QPointF(r, r), c + QPointF(r, r));
    edge.setColorAt(0.0, QColor(255, 255, 255, 120));
    edge.setColorAt(0.6, QColor(255, 255, 255, 10));
    edge.setColorAt(1.0, QColor(0, 0, 0, 120));
    p.setPen(QPen(QBrush(edge), 0.9));
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);
    // Ivory inlay line.
    p.setPen(QPen(pal::ivory, std::max(1.2, r * 0.075), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, r * 0.12, angleDeg), polar(c, len - tipW * 1.3, angleDeg));
    // Centre cap.
    QRadialGradient cap(c - QPointF(r * 0.1, r * 0.12), r * 0.3);
    cap.setColorAt(0.0, QColor(0x6a, 0x6b, 0x6e));
    cap.setColorAt(1.0, QColor(0x1c, 0x1c, 0x1e));
    p.setPen(Qt::NoPen);
    p.setBrush(cap);
    p.drawEllipse(c, r * 0.2, r * 0.2);
}

// Machined aluminium cap in a knurled black skirt with a pointer line.
void roundKnob(QPainter& p, const QPointF& c, double r, double angleDeg, bool pointer)
{
    knobShadow(p, c, r);
    p.setPen(Qt::NoPen);
    QRadialGradient skirt(c - QPointF(r * 0.4, r * 0.45), r * 1.6);
    skirt.setColorAt(0.0, QColor(0x3c, 0x3d, 0x40));
    skirt.setColorAt(1.0, QColor(0x0c, 0x0c, 0x0d));
    p.setBrush(skirt);
    p.drawEllipse(c, r, r);
    // Knurling turns with the knob.
    const int teeth = std::max(18, static_cast<int>(r * 3.2));
    for (int i = 0; i < teeth; ++i) {
        const double a = angleDeg + i * 360.0 / teeth;
        const double lit = 0.5 + 0.5 * std::cos((a + 45.0) * M_PI / 180.0);
        p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(12 + 40 * lit)), 0.8));
        p.drawLine(polar(c, r * 0.78, a), polar(c, r * 0.98, a));
    }
    // Cap with concentric machining (a conical sheen fixed to the light).
    const double cr = r * 0.72;
    QConicalGradient sheen(c, 135);
    sheen.setColorAt(0.00, QColor(0xe6, 0xe7, 0xe9));
    sheen.setColorAt(0.18, QColor(0x8e, 0x91, 0x95));
    sheen.setColorAt(0.35, QColor(0xc4, 0xc6, 0xc9));
    sheen.setColorAt(0.50, QColor(0x6f, 0x72, 0x76));
    sheen.setColorAt(0.68, QColor(0xb5, 0xb7, 0xba));
    sheen.setColorAt(0.84, QColor(0x7c, 0x7f, 0x83));
    sheen.setColorAt(1.00, QColor(0xe6, 0xe7, 0xe9));
    p.setBrush(sheen);
    p.setPen(QPen(QColor(0, 0, 0, 150), 0.8));
    p.drawEllipse(c, cr, cr);
    QRadialGradient dome(c - QPointF(cr * 0.35, cr * 0.4), cr * 1.2);
    dome.setColorAt(0.0, QColor(255, 255, 255, 70));
    dome.setColorAt(1.0, QColor(0, 0, 0, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(dome);
    p.drawEllipse(c, cr, cr);
    if (pointer) {
        p.setPen(QPen(QColor(0x10, 0x10, 0x11), std::max(1.4, r * 0.16), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, r * 0.25, angleDeg), polar(c, r * 0.9, angleDeg));
        p.setPen(QPen(pal::ivory, std::max(0.9, r * 0.08), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, r * 0.62, angleDeg), polar(c, r * 0.97, angleDeg));
    }
}

} // namespace

QImage knobImage(int size, const KnobLook& look, double value)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    antialiased(p);
    const QPointF c = look.centre.x() < 0 ? QPointF(size / 2.0, size / 2.0) : look.centre;
    double angle = look.startDeg + look.sweepDeg * value;
    if (look.steps > 1) {
        const int active = std::clamp(static_cast<int>(std::lround(value * (look.steps - 1))), 0, look.steps - 1);
        angle = look.startDeg + look.sweepDeg * active / (look.steps - 1);
        stepMarks(p, c, look.corona, look.startDeg, look.sweepDeg, look.steps, active);
    } else if (look.corona > 0) {
        corona(p, c, look.corona, look.startDeg, look.sweepDeg, angle, look.radius > 20 ? 2.4 : 1.8);
    }
    if (look.face == KnobFace::ChickenHead)
        chickenHead(p, c, look.radius, angle);
    else
        roundKnob(p, c, look.radius, angle, true);
    return image;
}

void clearWindows(QImage& image, const std::vector<QRect>& windows)
{
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const QRect& w : windows)
        p.fillRect(w, Qt::transparent);
}

QImage setupDialCorona(double value)
{
    QImage image = canvas(60, 60);
    QPainter p(&image);
    antialiased(p);
    const QPointF c(30.0, 31.0);
    const double angle = -135.0 + 270.0 * value;
    corona(p, c, 26.0, -135.0, 270.0, angle, 2.4);
    p.setPen(QPen(QColor(0x10, 0x10, 0x11), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 6.0, angle), polar(c, 17.0, angle));
    p.setPen(QPen(pal::ivory, 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 10.0, angle), polar(c, 17.5, angle));
    return image;
}

QImage setupDialBody()
{
    QImage image = canvas(48, 48);
    QPainter p(&image);
    antialiased(p);
    roundKnob(p, QPointF(24.0, 23.0), 19.5, 0.0, false);
    return image;
}

QImage tubeImage(double heat)
{
    QImage image = canvas(43, 43);
    QPainter p(&image);
    antialiased(p);
    const QPointF c(21.5, 21.5);
    // Chrome bezel.
    knobShadow(p, c, 20.0);
    QConicalGradient chrome(c, 135);
    chrome.setColorAt(0.0, QColor(0xf2, 0xf3, 0xf4));
    chrome.setColorAt(0.25, QColor(0x7a, 0x7d, 0x82));
    chrome.setColorAt(0.5, QColor(0x3a, 0x3c, 0x3f));
    chrome.setColorAt(0.75, QColor(0x9a, 0x9d, 0xa1));
    chrome.setColorAt(1.0, QColor(0xf2, 0xf3, 0xf4));
    p.setPen(Qt::NoPen);
    p.setBrush(chrome);
    p.drawEllipse(c, 20.0, 20.0);
    // Window.
    const double wr = 16.5;
    const QColor cold(0x08, 0x09, 0x0b);
    const QColor ember(0x6a, 0x18, 0x04), orange(0xff, 0x74, 0x14), white(0xff, 0xe9, 0xb0);
    const QColor glowColour = heat < 0.5 ? mix(ember, orange, heat * 2.0) : mix(orange, white, (heat - 0.5) * 2.0);
    QRadialGradient window(c + QPointF(0, 2), wr);
    window.setColorAt(0.0, mix(cold, mix(ember, orange, heat), heat * 0.45));
    window.setColorAt(1.0, mix(cold, ember, heat * 0.25));
    p.setBrush(window);
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.2));
    p.drawEllipse(c, wr, wr);
    p.setClipRegion(QRegion(QRect(5, 5, 33, 33), QRegion::Ellipse));
    // The valve inside: glass envelope, anode plate, heater.
    const QRectF envelope(c.x() - 7.5, c.y() - 14.0, 15.0, 28.0);
    p.setPen(QPen(QColor(0xc8, 0xd0, 0xd8, 90), 0.9));
    p.setBrush(QColor(0x90, 0xa0, 0xb0, 26));
    p.drawRoundedRect(envelope, 7.0, 6.0);
    p.setPen(Qt::NoPen);
    // Getter flash at the top.
    QLinearGradient getter(envelope.topLeft(), envelope.topLeft() + QPointF(0, 7));
    getter.setColorAt(0.0, QColor(0xb8, 0xbc, 0xc4, 160));
    getter.setColorAt(1.0, QColor(0x50, 0x54, 0x5c, 0));
    p.setBrush(getter);
    p.drawRoundedRect(QRectF(envelope.left() + 1, envelope.top() + 1, envelope.width() - 2, 7.0), 5.0, 4.0);
    // Anode plates.
    p.setBrush(QColor(0x3a, 0x3c, 0x40));
    p.drawRect(QRectF(c.x() - 5.0, c.y() - 6.0, 3.2, 13.0));
    p.drawRect(QRectF(c.x() + 1.8, c.y() - 6.0, 3.2, 13.0));
    // Heater: dull red at low heat, orange to white-hot at full heat.
    const double haloR = 5.0 + 10.0 * heat;
    QRadialGradient halo(c + QPointF(0, 0.5), haloR);
    QColor h0 = glowColour;
    h0.setAlphaF(std::clamp(0.12 + 0.88 * heat, 0.0, 1.0));
    QColor hm = mix(ember, orange, heat);
    hm.setAlphaF(std::clamp(0.6 * heat, 0.0, 1.0));
    QColor h1 = ember;
    h1.setAlpha(0);
    halo.setColorAt(0.0, h0);
    halo.setColorAt(0.45, hm);
    halo.setColorAt(1.0, h1);
    p.setBrush(halo);
    p.drawEllipse(c + QPointF(0, 0.5), haloR, haloR);
    QColor wire = heat < 0.05 ? QColor(0x4a, 0x2a, 0x20) : mix(ember, white, std::sqrt(heat));
    p.setPen(QPen(wire, 1.1));
    p.drawLine(QPointF(c.x() - 0.8, c.y() - 6.0), QPointF(c.x() - 0.8, c.y() + 7.0));
    p.drawLine(QPointF(c.x() + 0.8, c.y() - 6.0), QPointF(c.x() + 0.8, c.y() + 7.0));
    // Pins at the base.
    p.setPen(QPen(QColor(0x9a, 0x9a, 0x9a, 150), 0.8));
    for (int i = -2; i <= 2; ++i)
        p.drawLine(QPointF(c.x() + i * 2.2, envelope.bottom() - 1), QPointF(c.x() + i * 2.2, envelope.bottom() + 3));
    p.setClipping(false);
    // Glass reflection.
    p.setPen(QPen(QColor(255, 255, 255, 80), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 13, c.y() - 13, 26, 26), 100 * 16, 60 * 16);
    return image;
}

QImage wheelImage(double value)
{
    QImage image = canvas(14, 68);
    QPainter p(&image);
    antialiased(p);
    // Slot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x05, 0x05, 0x06));
    p.drawRoundedRect(QRectF(0, 0, 14, 68), 3, 3);
    bevel(p, QRectF(0, 0, 14, 68), 3, 0.8, false);
    // Rubber wheel, a cylinder seen from the front.
    const QRectF wheel(2, 3, 10, 62);
    QLinearGradient across(wheel.topLeft(), wheel.topRight());
    across.setColorAt(0.0, QColor(0x22, 0x23, 0x25));
    across.setColorAt(0.35, QColor(0x4c, 0x4e, 0x52));
    across.setColorAt(1.0, QColor(0x16, 0x17, 0x18));
    p.setBrush(across);
    p.drawRoundedRect(wheel, 2, 2);
    const double cy = wheel.center().y(), radius = wheel.height() / 2.0;
    // Ribs at fixed angles on the cylinder; they move as it turns.
    const double turn = value * 120.0;
    for (int k = -40; k <= 40; ++k) {
        const double a = k * 9.0 + std::fmod(turn, 9.0);
        if (std::abs(a) > 80.0)
            continue;
        const double y = cy - radius * std::sin(a * M_PI / 180.0);
        const double facing = std::cos(a * M_PI / 180.0);
        p.setPen(QPen(QColor(0, 0, 0, static_cast<int>(110 * facing)), 1.0));
        p.drawLine(QPointF(wheel.left() + 0.5, y), QPointF(wheel.right() - 0.5, y));
        p.setPen(QPen(QColor(255, 255, 255, static_cast<int>(40 * facing)), 0.6));
        p.drawLine(QPointF(wheel.left() + 0.5, y + 0.9), QPointF(wheel.right() - 0.5, y + 0.9));
    }
    // Marker: at the top at full value, the bottom at zero.
    const double ma = (value - 0.5) * 120.0;
    const double my = cy - radius * std::sin(ma * M_PI / 180.0) * 0.92;
    p.setPen(QPen(pal::ivory, 2.0));
    p.drawLine(QPointF(wheel.left() + 0.5, my), QPointF(wheel.right() - 0.5, my));
    // Curvature shading.
    QLinearGradient along(wheel.topLeft(), wheel.bottomLeft());
    along.setColorAt(0.0, QColor(0, 0, 0, 200));
    along.setColorAt(0.22, QColor(0, 0, 0, 0));
    along.setColorAt(0.78, QColor(0, 0, 0, 0));
    along.setColorAt(1.0, QColor(0, 0, 0, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(along);
    p.drawRoundedRect(wheel, 2, 2);
    return image;
}

QImage whiteKeyImage(int frame, bool down)
{
    QImage image = canvas(19, 123);
    QPainter p(&image);
    antialiased(p);
    const QRectF key(0.5, -2.0, 18.0, 124.5);
    QLinearGradient body(key.topLeft(), key.bottomLeft());
    body.setColorAt(0.0, down ? QColor(0xc9, 0xc2, 0xb2) : QColor(0xdc, 0xd6, 0xc8));
    body.setColorAt(0.08, down ? QColor(0xe2, 0xdb, 0xcb) : pal::ivory);
    body.setColorAt(1.0, down ? QColor(0xd6, 0xcd, 0xba) : QColor(0xe6, 0xe0, 0xd2));
    p.setPen(QPen(QColor(0x3a, 0x38, 0x34), 1.0));
    p.setBrush(body);
    p.drawRoundedRect(key, 2.0, 2.0);
    if (down) {
        // Lit from below: a warm glow rises from the front edge.
        QLinearGradient glow(QPointF(0, 123), QPointF(0, 40));
        glow.setColorAt(0.0, QColor(0xff, 0x9a, 0x2a, 170));
        glow.setColorAt(1.0, QColor(0xff, 0x9a, 0x2a, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawRoundedRect(key.adjusted(1, 0, -1, -1), 2.0, 2.0);
    }
    // Sides: light left, shade right.
    p.setPen(QPen(QColor(255, 255, 255, down ? 90 : 170), 1.0));
    p.drawLine(QPointF(1.5, 0), QPointF(1.5, down ? 119 : 116));
    p.setPen(QPen(QColor(0, 0, 0, frame == 2 || frame == 6 ? 70 : 45), 1.0));
    p.drawLine(QPointF(17.5, 0), QPointF(17.5, down ? 119 : 116));
    // Front lip.
    const double lip = down ? 119.0 : 115.0;
    QLinearGradient front(QPointF(0, lip), QPointF(0, 123));
    front.setColorAt(0.0, QColor(255, 255, 255, 200));
    front.setColorAt(1.0, QColor(0x9a, 0x93, 0x84));
    p.setPen(Qt::NoPen);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(1.0, lip, 17.0, 123.0 - lip - 0.5), 1.5, 1.5);
    // The keyboard walks from its highest key down, so each white key is drawn after the
    // black key above it and must leave that key's place open. The play page's keyboard
    // (520 x 126 pixels, keys 41 to 84: 26 white keys of 21 columns, black keys 13 wide and
    // 75 high, offsets 20, 17, 19, 18, 17) puts the black key above C, D, F, G and A this many
    // columns right of the white key's left edge.
    static const int kBlackAboveAt[8] = {11, 14, -1, 10, 12, 14, -1, -1};
    if (frame >= 0 && frame < 8 && kBlackAboveAt[frame] >= 0) {
        const double sx = 19.0 / 21.0, sy = 123.0 / 126.0;
        const QRectF notch(kBlackAboveAt[frame] * sx, -1.0, 19.0, 75.0 * sy + 1.0);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(notch, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The black key's shade on the ivory just below it.
        QLinearGradient shade(QPointF(0, notch.bottom()), QPointF(0, notch.bottom() + 5.0));
        shade.setColorAt(0.0, QColor(0, 0, 0, 90));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRect(QRectF(notch.left() - 1.0, notch.bottom(), 19.0 - notch.left() + 1.0, 5.0));
    }
    if (frame == 7) {
        // The end key (the keyboard shows it at either end, the frame index being clamped
        // to the last frame): the cheeks' shade falls on both of its sides.
        for (const double edge : {0.0, 19.0}) {
            QLinearGradient cheek(QPointF(edge, 0), QPointF(edge == 0.0 ? 5.0 : 14.0, 0));
            cheek.setColorAt(0.0, QColor(0, 0, 0, 80));
            cheek.setColorAt(1.0, QColor(0, 0, 0, 0));
            p.setBrush(cheek);
            p.drawRect(edge == 0.0 ? QRectF(0, 0, 5, 123) : QRectF(14, 0, 5, 123));
        }
    }
    return image;
}

QImage blackKeyImage(int frame, bool down)
{
    Q_UNUSED(frame);
    QImage image = canvas(13, 77);
    QPainter p(&image);
    antialiased(p);
    const QRectF key(0.5, -2.0, 12.0, 78.5);
    QLinearGradient body(key.topLeft(), key.topRight());
    body.setColorAt(0.0, QColor(0x2a, 0x2a, 0x2c));
    body.setColorAt(0.25, QColor(0x16, 0x16, 0x17));
    body.setColorAt(1.0, QColor(0x05, 0x05, 0x05));
    p.setPen(QPen(QColor(0, 0, 0), 1.0));
    p.setBrush(body);
    p.drawRoundedRect(key, 1.5, 1.5);
    // Top face, shorter when the key is down.
    const double topEnd = down ? 72.0 : 66.0;
    QLinearGradient top(QPointF(0, 0), QPointF(0, topEnd));
    top.setColorAt(0.0, QColor(0x1c, 0x1c, 0x1e));
    top.setColorAt(1.0, QColor(0x30, 0x30, 0x33));
    p.setPen(Qt::NoPen);
    p.setBrush(top);
    p.drawRoundedRect(QRectF(2.0, 0, 9.0, topEnd), 1.0, 1.0);
    p.setPen(QPen(QColor(255, 255, 255, 60), 0.8));
    p.drawLine(QPointF(2.6, 2), QPointF(2.6, topEnd - 2));
    // Front bevel.
    QLinearGradient front(QPointF(0, topEnd), QPointF(0, 77));
    front.setColorAt(0.0, QColor(0x5a, 0x5a, 0x5e));
    front.setColorAt(1.0, QColor(0x12, 0x12, 0x13));
    p.setPen(Qt::NoPen);
    p.setBrush(front);
    p.drawRect(QRectF(1.5, topEnd, 10.0, 76.0 - topEnd));
    if (down) {
        QLinearGradient glow(QPointF(0, 77), QPointF(0, 20));
        glow.setColorAt(0.0, QColor(0xff, 0x8a, 0x20, 190));
        glow.setColorAt(1.0, QColor(0xff, 0x8a, 0x20, 0));
        p.setBrush(glow);
        p.drawRoundedRect(QRectF(1.5, 0, 10.0, 76.0), 1.0, 1.0);
    }
    return image;
}

QImage ledImage(bool on)
{
    QImage image = canvas(24, 29);
    QPainter p(&image);
    antialiased(p);
    const QPointF c(12.0, 14.5);
    if (on) {
        QRadialGradient halo(c, 12.0);
        halo.setColorAt(0.0, QColor(0xff, 0x50, 0x2a, 150));
        halo.setColorAt(1.0, QColor(0xff, 0x30, 0x10, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(c, 12.0, 12.0);
    }
    // Chrome bezel.
    QConicalGradient chrome(c, 135);
    chrome.setColorAt(0.0, QColor(0xe8, 0xe9, 0xea));
    chrome.setColorAt(0.5, QColor(0x3a, 0x3c, 0x3f));
    chrome.setColorAt(1.0, QColor(0xe8, 0xe9, 0xea));
    p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
    p.setBrush(chrome);
    p.drawEllipse(c, 6.6, 6.6);
    // Lens.
    QRadialGradient lens(c - QPointF(1.2, 1.4), 5.5);
    if (on) {
        lens.setColorAt(0.0, QColor(0xff, 0xe0, 0xc8));
        lens.setColorAt(0.35, pal::ledRed);
        lens.setColorAt(1.0, QColor(0xa8, 0x12, 0x06));
    } else {
        lens.setColorAt(0.0, QColor(0x7a, 0x2a, 0x22));
        lens.setColorAt(0.5, QColor(0x3c, 0x0c, 0x08));
        lens.setColorAt(1.0, QColor(0x1a, 0x04, 0x02));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(lens);
    p.drawEllipse(c, 4.6, 4.6);
    p.setBrush(QColor(255, 255, 255, on ? 200 : 110));
    p.drawEllipse(c - QPointF(1.6, 1.8), 1.2, 0.9);
    return image;
}

QImage automationLed(int state)
{
    static const QColor colours[4] = {QColor(0x3a, 0x3a, 0x3a), QColor(0x4c, 0xe0, 0x4a),
                                      QColor(0xff, 0x3d, 0x22), QColor(0xff, 0xc4, 0x2a)};
    QImage image = canvas(6, 6);
    QPainter p(&image);
    antialiased(p);
    const QPointF c(3.0, 3.0);
    QRadialGradient g(c - QPointF(0.7, 0.7), 3.0);
    g.setColorAt(0.0, state == 0 ? QColor(0x60, 0x60, 0x60) : mix(colours[state], Qt::white, 0.6));
    g.setColorAt(0.6, colours[state & 3]);
    g.setColorAt(1.0, mix(colours[state & 3], Qt::black, 0.5));
    p.setPen(QPen(QColor(0, 0, 0, 180), 0.6));
    p.setBrush(g);
    p.drawEllipse(c, 2.5, 2.5);
    return image;
}

QImage toggleSwitchImage(bool up)
{
    QImage image = canvas(49, 49);
    QPainter p(&image);
    antialiased(p);
    // The play page shows the raised image 10 pixels higher than the lowered one, so the nut
    // sits 10 pixels lower in the raised image and stays in place on the panel; the lever is
    // short enough to leave the name above and the "ON/OFF" below the switch free.
    const QPointF c(22.0, up ? 29.0 : 19.0);
    // Hex nut.
    QPolygonF nut;
    for (int i = 0; i < 6; ++i)
        nut << polar(c, 10.0, 30.0 + i * 60.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawPolygon(nut.translated(1.2, 2.0));
    QLinearGradient metal(c - QPointF(9, 9), c + QPointF(9, 9));
    metal.setColorAt(0.0, QColor(0xe4, 0xe5, 0xe7));
    metal.setColorAt(0.5, QColor(0x8c, 0x8f, 0x93));
    metal.setColorAt(1.0, QColor(0x45, 0x47, 0x4a));
    p.setPen(QPen(QColor(0x20, 0x20, 0x22), 0.8));
    p.setBrush(metal);
    p.drawPolygon(nut);
    QRadialGradient bush(c - QPointF(2.0, 2.0), 7.0);
    bush.setColorAt(0.0, QColor(0xcf, 0xd1, 0xd4));
    bush.setColorAt(1.0, QColor(0x4a, 0x4c, 0x50));
    p.setBrush(bush);
    p.drawEllipse(c, 5.8, 5.8);
    // Bat lever, seen from above: long towards its side, with a ball tip.
    const double dir = up ? -1.0 : 1.0;
    const QPointF tip = c + QPointF(0, dir * 13.5);
    QPainterPath lever;
    lever.moveTo(c + QPointF(-3.2, 0));
    lever.lineTo(tip + QPointF(-2.1, 0));
    lever.lineTo(tip + QPointF(2.1, 0));
    lever.lineTo(c + QPointF(3.2, 0));
    lever.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 100));
    p.drawPath(lever.translated(1.6, 2.0));
    p.drawEllipse(tip + QPointF(1.6, 2.0), 3.6, 3.6);
    QLinearGradient shaft(c - QPointF(3, 0), c + QPointF(3, 0));
    shaft.setColorAt(0.0, QColor(0xf4, 0xf5, 0xf6));
    shaft.setColorAt(0.5, QColor(0xa0, 0xa3, 0xa7));
    shaft.setColorAt(1.0, QColor(0x50, 0x52, 0x55));
    p.setBrush(shaft);
    p.drawPath(lever);
    QRadialGradient ball(tip - QPointF(1.1, 1.1), 3.9);
    ball.setColorAt(0.0, QColor(0xff, 0xff, 0xff));
    ball.setColorAt(0.5, QColor(0xa8, 0xab, 0xaf));
    ball.setColorAt(1.0, QColor(0x3c, 0x3e, 0x41));
    p.setBrush(ball);
    p.drawEllipse(tip, 3.6, 3.6);
    return image;
}

QImage closeCrossImage(int look)
{
    QImage image = canvas(8, 8);
    QPainter p(&image);
    antialiased(p);
    const QColor colour = look == 2 ? pal::amber : look == 1 ? QColor(0x8a, 0x8c, 0x90) : QColor(0xd8, 0xda, 0xdc);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(1.2, 1.2), QPointF(6.8, 6.8));
    p.drawLine(QPointF(6.8, 1.2), QPointF(1.2, 6.8));
    return image;
}

QImage knobNamePlate()
{
    QImage image = canvas(35, 11);
    QPainter p(&image);
    antialiased(p);
    // The play page draws this over the large knob's name, so the name's rows stay clear:
    // the shade is a soft line just under the name, as if the name were printed on a
    // slightly raised strip.
    QRadialGradient g(QPointF(17.5, 9.8), 17.5);
    g.setColorAt(0.0, QColor(0, 0, 0, 120));
    g.setColorAt(0.75, QColor(0, 0, 0, 55));
    g.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.setTransform(QTransform().translate(17.5, 9.8).scale(1.0, 0.075).translate(-17.5, -9.8));
    p.drawEllipse(QPointF(17.5, 9.8), 17.5, 17.5);
    return image;
}

namespace {

// A grey-scale hit map: sectors around a centre; sector k of n has the grey level in the
// middle of [k/n, (k+1)/n) so that the switch reads position k there.
QImage sectorMap(int width, int height, const QPointF& c, int positions, double startDeg, double sweepDeg)
{
    QImage image = canvas(width, height);
    const double step = sweepDeg / (positions - 1);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - c.x(), dy = y + 0.5 - c.y();
            double a = std::atan2(dx, -dy) * 180.0 / M_PI; // 0 up, clockwise
            const int k = std::clamp(static_cast<int>(std::floor((a - startDeg) / step + 0.5)), 0, positions - 1);
            const int grey = static_cast<int>((k + 0.5) * 255.0 / positions);
            line[x] = qRgb(grey, grey, grey);
        }
    }
    return image;
}

} // namespace

// The maps' sectors meet under the knobs' axes: the five-way map lies where its knob image
// lies, so their centres agree; the four-way map is shared by selectors whose images sit a
// few pixels apart on them (the map 5, 6 from the image at 0, 2 or 0, 0, or at the image's
// 4, -5), so its centre lies between their axes.
QImage fourWayMap() { return sectorMap(69, 69, QPointF(32.0, 24.5), 4, -135.0, 270.0); }

QImage fiveWayMap() { return sectorMap(88, 70, QPointF(34.5, 29.5), 5, -135.0, 270.0); }

} // namespace torvix::art
