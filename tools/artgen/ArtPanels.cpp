// The panel surfaces: the play page's background with its sections, the footer, the setup
// panel, buttons, the family's dialogs and the pre-rendered names.
#include "tools/artgen/ArtPaint.h"
#include "tools/artgen/ArtWork.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace torvix::art {

namespace {

// A brushed plate with rounded corners, its bevel and a shadow on the chassis.
void plate(QImage& image, const QRect& r, const QColor& base, int seed, bool screws)
{
    {
        QPainter p(&image);
        antialiased(p);
        softShadow(p, r, 5.0, 4.0, 0.55);
    }
    QImage metal = canvas(r.width(), r.height());
    brushedMetal(metal, metal.rect(), base, 0.18, seed);
    QImage shaped = canvas(r.width(), r.height());
    {
        QPainter p(&shaped);
        antialiased(p);
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(metal));
        p.drawRoundedRect(QRectF(0, 0, r.width(), r.height()), 5.0, 5.0);
    }
    QPainter p(&image);
    antialiased(p);
    p.drawImage(r.topLeft(), shaped);
    bevel(p, QRectF(r), 5.0, 0.9, true);
    // A fine engraved line just inside the edge.
    const QRectF inner = QRectF(r).adjusted(3.5, 3.5, -3.5, -3.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 70), 1.0));
    p.drawRoundedRect(inner, 3.0, 3.0);
    p.setPen(QPen(QColor(255, 255, 255, 18), 1.0));
    p.drawRoundedRect(inner.translated(0.8, 0.8), 3.0, 3.0);
    if (screws && r.width() > 40 && r.height() > 40) {
        screw(p, QPointF(r.left() + 7.5, r.bottom() - 6.5), 2.8, seed + 1);
        screw(p, QPointF(r.right() - 6.5, r.bottom() - 6.5), 2.8, seed + 2);
    }
}

// The enamel title strip along the top of a section (the section's name image sits on it).
void titleStrip(QPainter& p, const QRectF& r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, mix(pal::strip, Qt::white, 0.25));
    g.setColorAt(0.5, pal::strip);
    g.setColorAt(1.0, mix(pal::strip, Qt::black, 0.18));
    p.setPen(QPen(QColor(0, 0, 0, 150), 0.8));
    p.setBrush(g);
    p.drawRoundedRect(r, 2.5, 2.5);
    bevel(p, r, 2.5, 0.6, true);
}

// A small enamel plate for a dark printed name under a knob.
void namePlate(QPainter& p, const QRectF& r)
{
    titleStrip(p, r);
}

// A recessed well (an opening in the panel).
void well(QPainter& p, const QRectF& r, double radius, const QColor& fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    QLinearGradient inner(r.topLeft(), r.topLeft() + QPointF(0, 6));
    inner.setColorAt(0.0, QColor(0, 0, 0, 140));
    inner.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(inner);
    p.drawRoundedRect(r, radius, radius);
    bevel(p, r, radius, 0.9, false);
}

void printText(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& colour, int flags)
{
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, flags, text);
}

void drawButtonFace(QPainter& p, const QRectF& r, bool on)
{
    softShadow(p, r, 3.0, 2.0, 0.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (on) {
        g.setColorAt(0.0, QColor(0xff, 0xc6, 0x6e));
        g.setColorAt(0.5, pal::amber);
        g.setColorAt(1.0, pal::amberDeep);
    } else {
        g.setColorAt(0.0, QColor(0x4a, 0x4d, 0x52));
        g.setColorAt(0.5, QColor(0x33, 0x35, 0x39));
        g.setColorAt(1.0, QColor(0x22, 0x23, 0x26));
    }
    p.setPen(QPen(QColor(0x08, 0x08, 0x09), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3.0, 3.0);
    bevel(p, r.adjusted(1, 1, -1, -1), 2.5, on ? 0.8 : 0.6, true);
}

} // namespace

// Geometry of the play page (the controls' places are fixed by the page's form).
namespace {

struct Section {
    QRect box;
    bool title;
};

const Section kSections[] = {
    // Each title strip lies 2 px below its section's top, under the section's name.
    {{16, 18, 212, 202}, true},   // oscillator one
    {{232, 18, 64, 409}, true},   // mixer
    {{300, 18, 184, 206}, true},  // high-pass filter
    {{488, 18, 180, 206}, true},  // low-pass filter
    {{672, 18, 60, 203}, true},   // age
    {{736, 18, 110, 206}, true},  // amplifier
    {{16, 226, 212, 201}, true},  // oscillator two
    {{300, 226, 292, 101}, true}, // envelope one
    {{300, 330, 292, 97}, true},  // envelope two
    {{596, 226, 250, 201}, true}, // modulation
    {{16, 433, 311, 158}, false}, // performance: up to the keyboard, whose neighbours reach x 327
};

// The names' enamel plates under four knobs (name text top at the knob's y + 34).
const QPoint kNamedKnobs[] = {{244, 286}, {372, 180}, {555, 180}, {775, 180}};

// A section plate's rim and its engraved line take up this much of its edge.
constexpr int kPlateMargin = 5;

QRectF titleStripRect(const Section& s)
{
    return QRectF(s.box.left() + 6, s.box.top() + 2, s.box.width() - 12, 14);
}

QRectF namePlateRect(QPoint knob)
{
    return QRectF(knob.x() - 5, knob.y() + 33, 39, 11);
}

} // namespace

std::vector<ArtPlate> playPagePlates()
{
    std::vector<ArtPlate> plates;
    for (const Section& s : kSections) {
        plates.push_back({s.box, kPlateMargin, false});
        if (s.title)
            plates.push_back({titleStripRect(s).toAlignedRect(), 0, false});
    }
    for (QPoint k : kNamedKnobs)
        plates.push_back({namePlateRect(k).toAlignedRect(), 0, true});
    return plates;
}

QImage backgroundImage()
{
    QImage image = canvas(860, 597);
    brushedMetal(image, image.rect(), pal::chassis, 0.25, 11);
    {
        QPainter p(&image);
        antialiased(p);
        // The chassis' outer rim.
        bevel(p, QRectF(0, 0, 860, 597), 0.0, 0.8, true);
        for (const QPointF& s : {QPointF(7, 7), QPointF(853, 7), QPointF(7, 428), QPointF(853, 428)})
            screw(p, s, 3.2, static_cast<int>(s.x() + s.y()));
    }
    int seed = 40;
    for (const Section& s : kSections)
        plate(image, s.box, pal::panel, seed += 7, s.title);

    QPainter p(&image);
    antialiased(p);
    // Title strips: the names are drawn over them by the page (10 px down from each strip top).
    for (const Section& s : kSections) {
        if (!s.title)
            continue;
        titleStrip(p, titleStripRect(s));
    }
    // Enamel plates under the dark names of four knobs.
    for (QPoint k : kNamedKnobs)
        namePlate(p, namePlateRect(k));

    // Scale marks around the two large shape knobs and the range switches' faces are
    // part of their images; the panel carries the printed frames of the tube windows.
    for (const QPoint& t : {QPoint(98, 131), QPoint(98, 339), QPoint(366, 131), QPoint(549, 131),
                            QPoint(768, 131), QPoint(237, 233)}) {
        QRadialGradient ring(QPointF(t) + QPointF(21.5, 21.5), 25.0);
        ring.setColorAt(0.78, QColor(0, 0, 0, 0));
        ring.setColorAt(0.86, QColor(0, 0, 0, 120));
        ring.setColorAt(1.0, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QPointF(t) + QPointF(22.0, 22.5), 25.0, 25.0);
    }

    // The randomize button's resting face (its pressed face is a separate image).
    p.drawImage(QPoint(100, 175), randomizeFace(false));

    // Keyboard bay: a deep well from the performance section's edge (the keyboard's left
    // edge, x 327) to past its right end.
    const QRectF bay(327, 466, 525, 131);
    well(p, bay, 4.0, QColor(0x0a, 0x0a, 0x0b));
    QLinearGradient felt(QPointF(0, 466), QPointF(0, 474));
    felt.setColorAt(0.0, QColor(0x5a, 0x12, 0x10));
    felt.setColorAt(1.0, QColor(0x2a, 0x08, 0x07));
    p.setPen(Qt::NoPen);
    p.setBrush(felt);
    p.drawRect(QRectF(329, 467, 521, 5));

    // The performance section: the wheels' well between engraved dividers.
    well(p, QRectF(194, 487, 48, 76), 4.0, QColor(0x12, 0x12, 0x13));
    for (double x : {182.5, 246.5}) {
        p.setPen(QPen(QColor(0, 0, 0, 130), 1.0));
        p.drawLine(QPointF(x, 452), QPointF(x, 578));
        p.setPen(QPen(QColor(255, 255, 255, 30), 1.0));
        p.drawLine(QPointF(x + 1, 452), QPointF(x + 1, 578));
    }
    return image;
}

QImage editorBackdrop()
{
    return verticalFade(860, 631, QColor(0x22, 0x23, 0x26), QColor(0x10, 0x11, 0x12));
}

QImage footerImage(bool withPresetWell)
{
    QImage image = canvas(860, 37);
    brushedMetal(image, image.rect(), QColor(0x26, 0x28, 0x2b), 0.22, 5);
    QPainter p(&image);
    antialiased(p);
    p.setPen(QColor(0, 0, 0, 200));
    p.drawLine(0, 0, 859, 0);
    p.setPen(QColor(255, 255, 255, 40));
    p.drawLine(0, 1, 859, 1);
    if (withPresetWell)
        well(p, QRectF(244, 5, 90, 26), 4.0, QColor(0x12, 0x13, 0x14));
    well(p, QRectF(524, 5, 63, 26), 4.0, QColor(0x12, 0x13, 0x14));
    // The product name engraved at the right.
    p.setFont(displayFont(13, true));
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(QRectF(769, 3, 86, 31), Qt::AlignCenter, QStringLiteral("TORVIX"));
    p.setPen(QColor(0x77, 0x88, 0x90));
    p.drawText(QRectF(768, 2, 86, 31), Qt::AlignCenter, QStringLiteral("TORVIX"));
    screw(p, QPointF(12, 18.5), 3.0, 91);
    screw(p, QPointF(848, 18.5), 3.0, 92);
    return image;
}

QImage displayWindow()
{
    QImage image = canvas(130, 19);
    QPainter p(&image);
    antialiased(p);
    // LCD glass: uniform along its length so it stretches cleanly.
    QLinearGradient g(QPointF(0, 0), QPointF(0, 19));
    g.setColorAt(0.0, QColor(0x05, 0x0a, 0x04));
    g.setColorAt(0.5, QColor(0x0f, 0x1a, 0x0b));
    g.setColorAt(1.0, QColor(0x0a, 0x12, 0x08));
    p.setPen(QPen(QColor(0, 0, 0), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 129, 18), 3.0, 3.0);
    bevel(p, QRectF(0, 0, 130, 19), 3.0, 1.0, false);
    p.setPen(QPen(QColor(0x9b, 0xdf, 0x11, 28), 1.0));
    p.drawLine(QPointF(4, 3.5), QPointF(126, 3.5));
    return image;
}

QImage footerButton(int width, int height, bool on, ButtonGlyph glyph)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    antialiased(p);
    const QRectF r(0, 0, width, height - 1);
    drawButtonFace(p, r, on);
    const QColor ink = on ? QColor(0x2c, 0x2c, 0x2c) : QColor(0xa8, 0xa8, 0xa8);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const QPointF c = r.center();
    if (glyph == ButtonGlyph::Left || glyph == ButtonGlyph::Right) {
        const double d = glyph == ButtonGlyph::Left ? -1.0 : 1.0;
        QPolygonF arrow;
        arrow << c + QPointF(d * 3.5, 0) << c + QPointF(-d * 2.5, -4.0) << c + QPointF(-d * 2.5, 4.0);
        p.drawPolygon(arrow);
    } else if (glyph == ButtonGlyph::Setup) {
        printText(p, r.adjusted(0, 0, 0, -1), QStringLiteral("SETUP"), sansFont(10, true), ink, Qt::AlignCenter);
    }
    return image;
}

namespace {
constexpr int kSetupPanelInset = 3; // the shadow around the panel's plate
}

ArtPlate setupPanelPlate(QSize size)
{
    // The rim and its bevel take up 2 pixels of the plate's edge, and a text keeps 1 more.
    const int i = kSetupPanelInset;
    return {QRect(i, i, size.width() - 2 * i, size.height() - 2 * i), 3, false};
}

QImage setupPanel()
{
    // Stretched by its 50-pixel borders: the middle stays a plain colour.
    QImage image = canvas(137, 109);
    QPainter p(&image);
    antialiased(p);
    const QRectF r(setupPanelPlate(image.size()).rect);
    softShadow(p, r, 10.0, 3.0, 0.7);
    p.setPen(QPen(QColor(0x08, 0x08, 0x09), 1.0));
    p.setBrush(QColor(0x2b, 0x2e, 0x32));
    p.drawRoundedRect(r, 10.0, 10.0);
    bevel(p, r.adjusted(1, 1, -1, -1), 9.0, 1.0, true);
    for (const QPointF& s : {QPointF(13, 13), QPointF(124, 13), QPointF(13, 96), QPointF(124, 96)})
        screw(p, s, 3.2, static_cast<int>(s.x() * 3 + s.y()));
    return image;
}

QImage setupButton(bool on)
{
    QImage image = canvas(64, 19);
    QPainter p(&image);
    antialiased(p);
    drawButtonFace(p, QRectF(0, 0, 64, 18), on);
    return image;
}

QImage dropDownField()
{
    QImage image = canvas(64, 19);
    QPainter p(&image);
    antialiased(p);
    well(p, QRectF(0.5, 0.5, 63, 18), 3.0, QColor(0x14, 0x15, 0x17));
    QPolygonF arrow;
    arrow << QPointF(52, 7.5) << QPointF(59, 7.5) << QPointF(55.5, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(pal::amber);
    p.drawPolygon(arrow);
    p.setPen(QColor(255, 255, 255, 30));
    const double divider = dropDownTextField().rect.right() + 1.5;
    p.drawLine(QPointF(divider, 3), QPointF(divider, 16));
    return image;
}

ArtPlate dropDownTextField()
{
    // The well's left part, up to the divider before the arrow (at x 48.5).
    return {QRect(0, 0, 48, 19), 2, true};
}

QImage separatingLine()
{
    QImage image = canvas(1, 178);
    for (int y = 0; y < 178; ++y) {
        const double t = y / 177.0;
        const double a = std::sin(t * M_PI); // fades out at both ends
        const int alpha = static_cast<int>(200 * a);
        reinterpret_cast<QRgb*>(image.scanLine(y))[0] = qPremultiply(qRgba(0x9a, 0xa0, 0xa6, alpha));
    }
    return image;
}

QImage keyboardFrame()
{
    // Stretched by its 2-pixel borders behind the keys.
    QImage image = canvas(8, 8);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0x02, 0x02, 0x02));
    p.setPen(QColor(0x2e, 0x2f, 0x31));
    p.drawLine(0, 0, 7, 0);
    p.drawLine(0, 0, 0, 7);
    p.setPen(QColor(0x0e, 0x0e, 0x0f));
    p.drawLine(1, 1, 6, 1);
    return image;
}

QImage randomizeFace(bool pressed)
{
    QImage image = canvas(39, 39);
    QPainter p(&image);
    antialiased(p);
    const QPointF c(19.5, 19.5);
    if (!pressed)
        softShadow(p, QRectF(5, 5, 29, 29), 14.5, 3.0, 0.6);
    // Round bezel and a die face.
    QRadialGradient bezel(c - QPointF(6, 6), 24.0);
    bezel.setColorAt(0.0, QColor(0xd0, 0xd2, 0xd5));
    bezel.setColorAt(1.0, QColor(0x3a, 0x3c, 0x40));
    p.setPen(QPen(QColor(0x0a, 0x0a, 0x0b), 1.0));
    p.setBrush(bezel);
    p.drawEllipse(c, 16.0, 16.0);
    QLinearGradient face(c - QPointF(12, 12), c + QPointF(12, 12));
    if (pressed) {
        face.setColorAt(0.0, QColor(0xff, 0xc6, 0x6e));
        face.setColorAt(1.0, pal::amberDeep);
    } else {
        face.setColorAt(0.0, QColor(0x46, 0x49, 0x4e));
        face.setColorAt(1.0, QColor(0x18, 0x19, 0x1b));
    }
    p.setBrush(face);
    p.drawEllipse(c + QPointF(pressed ? 0.5 : 0.0, pressed ? 0.7 : 0.0), 12.5, 12.5);
    // Die pips (five).
    const QColor pip = pressed ? QColor(0x2c, 0x1a, 0x08) : QColor(0xe8, 0xe2, 0xd4);
    p.setPen(Qt::NoPen);
    p.setBrush(pip);
    const QPointF o = c + QPointF(pressed ? 0.5 : 0.0, pressed ? 0.7 : 0.0);
    for (const QPointF& d : {QPointF(-5, -5), QPointF(5, -5), QPointF(0, 0), QPointF(-5, 5), QPointF(5, 5)})
        p.drawEllipse(o + d, 1.8, 1.8);
    if (pressed) {
        QRadialGradient glow(c, 19.5);
        glow.setColorAt(0.6, QColor(0xff, 0xa3, 0x3a, 0));
        glow.setColorAt(0.85, QColor(0xff, 0xa3, 0x3a, 120));
        glow.setColorAt(1.0, QColor(0xff, 0xa3, 0x3a, 0));
        p.setBrush(glow);
        p.drawEllipse(c, 19.5, 19.5);
    }
    return image;
}

QImage dialogBackground(int width, int height)
{
    QImage image = canvas(width, height);
    QImage metal = canvas(width, height);
    brushedMetal(metal, metal.rect(), pal::panel, 0.18, width);
    QPainter p(&image);
    antialiased(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(metal));
    p.drawRoundedRect(QRectF(0, 0, width, height), 8.0, 8.0);
    p.setPen(QPen(QColor(0x08, 0x08, 0x09), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 8.0, 8.0);
    bevel(p, QRectF(1, 1, width - 2, height - 2), 7.0, 1.0, true);
    for (const QPointF& s : {QPointF(10, 10), QPointF(width - 10, 10), QPointF(10, height - 10),
                             QPointF(width - 10, height - 10)})
        screw(p, s, 3.0, static_cast<int>(s.x() + s.y()));
    return image;
}

QImage footerStrip()
{
    QImage image = verticalFade(4, 27, QColor(0x34, 0x36, 0x3a), QColor(0x1c, 0x1d, 0x1f));
    QPainter p(&image);
    p.setPen(QColor(255, 255, 255, 40));
    p.drawLine(0, 0, 3, 0);
    return image;
}

QImage wordmark(int width, int height, const QString& text, bool emblem)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    antialiased(p);
    double x = 2.0;
    if (emblem) {
        // A small tube-glow roundel.
        const QPointF c(height / 2.0, height / 2.0);
        QRadialGradient g(c - QPointF(2, 2), height / 2.0);
        g.setColorAt(0.0, QColor(0xff, 0xe0, 0xa0));
        g.setColorAt(0.5, pal::amber);
        g.setColorAt(1.0, pal::amberDeep);
        p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1.0));
        p.setBrush(g);
        p.drawEllipse(c, height / 2.0 - 3.0, height / 2.0 - 3.0);
        x = height + 2.0;
    }
    const QRectF r(x, 0, width - x - 2.0, height);
    p.setFont(displayFont(height * 0.55));
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(r.translated(1, 1), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.setPen(QColor(0xc9, 0xcc, 0xd0));
    p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

QImage productLogo(int scale)
{
    QImage image = canvas(80 * scale, 41 * scale);
    QPainter p(&image);
    antialiased(p);
    p.scale(scale, scale);
    // The product name as the form sets it (14 pt italic, 5 px lower), engraved.
    const QRectF r(0, 5, 80, 36);
    const QFont f = displayFont(18.7, true);
    printText(p, r.translated(0.6, 0.8), QStringLiteral("TORVIX"), f, QColor(255, 255, 255, 45), Qt::AlignCenter);
    printText(p, r.translated(-0.5, -0.6), QStringLiteral("TORVIX"), f, QColor(0, 0, 0, 160), Qt::AlignCenter);
    printText(p, r, QStringLiteral("TORVIX"), f, QColor(0x77, 0x88, 0x90), Qt::AlignCenter);
    return image;
}

QImage sectionLabel(const QString& text, int width, int height, int scale)
{
    QImage image = canvas(width * scale, height * scale);
    QPainter p(&image);
    antialiased(p);
    p.scale(scale, scale);
    // One size for every section name: the widest of them fits its 50-pixel label.
    const QRectF r(0, 0, width, height + 1);
    const QFont f = displayFont(9.5);
    printText(p, r.translated(0, 0.7), text, f, QColor(255, 255, 255, 90), Qt::AlignCenter);
    printText(p, r, text, f, QColor(35, 35, 35, 200), Qt::AlignCenter);
    return image;
}

} // namespace torvix::art
