#pragma once
// Drawing pieces shared by the editor's artwork: the palette, the panel surfaces, bevels,
// screws and text, and the painters of each image family. One light falls on the whole
// panel from the upper left; every highlight and shadow follows it.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <vector>

namespace torvix::art {

// The palette.
namespace pal {
inline const QColor chassis{0x17, 0x18, 0x1a};     // the frame between the sections
inline const QColor panel{0x33, 0x36, 0x3a};       // brushed section plates
inline const QColor strip{0xb9, 0xb6, 0xad};       // enamel title strips
inline const QColor silkscreen{0xc8, 0xc8, 0xc8};  // printed marks on the panel
inline const QColor amber{0xff, 0xa3, 0x3a};       // lit coronas, pressed buttons
inline const QColor amberDeep{0xc2, 0x5e, 0x12};
inline const QColor ivory{0xf3, 0xee, 0xe2};       // white keys, pointer inlays
inline const QColor ledRed{0xff, 0x3d, 0x22};
} // namespace pal

// A transparent canvas of premultiplied 32-bit ARGB.
QImage canvas(int width, int height);

// Antialiased shapes, text and image scaling.
void antialiased(QPainter& p);

// An opaque image fading from one colour at the top to another at the bottom.
QImage verticalFade(int width, int height, const QColor& top, const QColor& bottom);

// Deterministic hash noise in [0, 1).
double noise(int x, int y, int seed);

// Fills a rectangle of the image with brushed metal of the given base colour (horizontal
// grain), lighter towards the top left.
void brushedMetal(QImage& image, const QRect& rect, const QColor& base, double grain, int seed);

// A raised (or sunk) edge around a rounded rectangle: light upper-left, dark lower-right.
void bevel(QPainter& p, const QRectF& r, double radius, double strength, bool raised);

// A soft shadow of a rounded rectangle or circle, cast down-right.
void softShadow(QPainter& p, const QRectF& r, double radius, double spread, double alpha);

// A countersunk slotted screw head.
void screw(QPainter& p, const QPointF& centre, double radius, int seed);

// The bundled faces at a pixel size; both without hinting so text is the same on every machine.
QFont sansFont(double pixelSize, bool bold);
QFont displayFont(double pixelSize, bool italic = false);

// Mixes two colours (t = 0 gives a).
QColor mix(const QColor& a, const QColor& b, double t);

// Value angles: 0 is up, positive clockwise (degrees).
QPointF polar(const QPointF& centre, double radius, double angleDeg);

// ---- image families (ArtControls.cpp) ----
enum class KnobFace { ChickenHead, Round };
struct KnobLook {
    KnobFace face;
    double radius;      // body radius
    double corona;      // radius of the lit ring; 0 for none
    double startDeg;    // angle of value 0
    double sweepDeg;    // angle range
    int steps;          // > 1: a stepped selector with that many position marks
    QPointF centre{-1.0, -1.0}; // the knob's axis in the image; negative: the image's centre
};
QImage knobImage(int size, const KnobLook& look, double value);
// Makes the given rectangles of an image fully transparent (the places of the texts that a
// widget draws under the image).
void clearWindows(QImage& image, const std::vector<QRect>& windows);
QImage setupDialCorona(double value);
QImage setupDialBody();
QImage tubeImage(double heat);
QImage wheelImage(double value);
QImage whiteKeyImage(int frame, bool down);
QImage blackKeyImage(int frame, bool down);
QImage ledImage(bool on);
QImage automationLed(int state);
QImage toggleSwitchImage(bool up);
QImage closeCrossImage(int look); // 0 hover, 1 off, 2 on
QImage knobNamePlate();
QImage fourWayMap();
QImage fiveWayMap();

// ---- panels and buttons (ArtPanels.cpp) ----
QImage backgroundImage();
QImage editorBackdrop();
QImage footerImage(bool withPresetWell);
QImage displayWindow();
enum class ButtonGlyph { None, Setup, Left, Right };
QImage footerButton(int width, int height, bool on, ButtonGlyph glyph);
QImage setupPanel();
QImage setupButton(bool on);
QImage dropDownField();
QImage separatingLine();
QImage keyboardFrame();
QImage randomizeFace(bool pressed);
QImage dialogBackground(int width, int height);
QImage footerStrip();
QImage wordmark(int width, int height, const QString& text, bool emblem);
QImage productLogo(int scale);
QImage sectionLabel(const QString& text, int width, int height, int scale);

} // namespace torvix::art
