#include "tools/artgen/ArtWork.h"

#include "tools/artgen/ArtPaint.h"

#include "product/editor/resources/EditorFonts.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImageWriter>

#include <cmath>
#include <functional>

namespace torvix::art {

namespace {

struct Entry {
    QString path;
    QSize size;
    std::function<QImage()> draw;
};

QString numbered(const QString& stem, int n, int digits)
{
    return stem + QStringLiteral("%1.png").arg(n, digits, 10, QLatin1Char('0'));
}

// A numbered frame sequence; frame k of n shows the value k / (n - 1).
void sequence(std::vector<Entry>& out, const QString& stem, int digits, int frames, QSize size,
              const std::function<QImage(double)>& draw)
{
    for (int k = 0; k < frames; ++k) {
        const double value = frames > 1 ? static_cast<double>(k) / (frames - 1) : 0.0;
        out.push_back({numbered(stem, k, digits), size, [draw, value] { return draw(value); }});
    }
}

void single(std::vector<Entry>& out, const QString& path, QSize size, std::function<QImage()> draw)
{
    out.push_back({path, size, std::move(draw)});
}

// The play page draws the images of its pointer knobs, range switches, selectors and the
// arpeggiator's toggle over the texts and automation LEDs of those controls, so each image
// leaves their places open. A control's places, in the control's own coordinates:
struct TextPlace {
    const char* text;
    int x, y;      // the text rectangle's top left
    int points;    // point size
    bool bold;
    bool centred;  // centred across the control's width, else from the left
};

struct ControlPlaces {
    QSize size;              // the control
    QPoint imageAt;          // where its image lies on it
    std::vector<TextPlace> texts;
    std::vector<QPoint> leds; // top left of its 6 x 6 automation LED
};

// The forms' texts: names in the controls' 7 pt bold, small values at 5 pt.
const std::vector<ControlPlaces> kShapeKnobs = {
    {{89, 79}, {0, 0}, {{"SHAPE", 23, 62, 7, true, false}, {"TRI", 5, 50, 5, true, false}, {"PW0", 61, 50, 5, true, false}}, {{59, 64}}},
    {{79, 79}, {1, 0}, {{"SHAPE", 23, 62, 7, true, false}, {"NOISE", 0, 50, 5, true, false}, {"PW0", 62, 50, 5, true, false}}, {{54, 63}}},
};
const std::vector<ControlPlaces> kRangeSwitches = {
    {{79, 79}, {0, 0}, {{"RANGE", 23, 62, 7, true, false}, {"WIDE", 0, 49, 5, true, false}, {"2'", 61, 49, 5, true, false}}, {{56, 64}}},
    {{79, 79}, {0, 0}, {{"RANGE", 23, 62, 7, true, false}, {"LO", 8, 49, 5, true, false}, {"2'", 61, 49, 5, true, false}}, {{56, 64}}},
};
const std::vector<ControlPlaces> kSteppedKnobs = {
    {{69, 69}, {0, 0}, {{"RATE", 22, 53, 7, true, false}, {"1/32", 54, 45, 5, true, false}, {"1/4", 4, 45, 5, true, false}}, {{46, 55}}},
};
const std::vector<ControlPlaces> kSlopeKnobs = {
    {{69, 69}, {0, 0}, {{"SLOPE", 18, 53, 7, true, false}}, {{50, 54}}},
};
const std::vector<ControlPlaces> kFourWaySelectors = {
    {{89, 73}, {0, 2}, {{"ZTO", 52, 47, 5, false, false}, {"2", 57, 54, 5, false, false}, {"ENV", 1, 47, 5, false, false}, {"1", 7, 54, 5, false, false}}, {{43, 55}}},
    {{69, 73}, {0, 0}, {{"SOURCE", 0, 62, 7, true, true}, {"MW", 53, 5, 5, true, false}, {"LFO", 1, 45, 5, true, false}, {"AT", 54, 45, 5, true, false}}, {{44, 55}}},
    {{76, 64}, {0, 0}, {{"DEST", 22, 53, 7, true, false}, {"TREM", 51, 45, 5, true, false}, {"OFF", 3, 45, 5, true, false}}, {{49, 58}}},
    {{75, 73}, {4, -5}, {{"MODE", 24, 48, 7, true, false}, {"RND", 56, 41, 5, true, false}}, {{52, 51}}},
};
const std::vector<ControlPlaces> kFiveWaySelectors = {
    {{93, 73}, {12, 10}, {{"PITCH", 8, 57, 5, true, false}, {"LPF", 62, 57, 5, true, false}}, {{77, 65}}},
    {{93, 85}, {12, 10}, {{"DESTINATION", 0, 74, 7, true, true}, {"PITCH", 8, 57, 5, true, false}, {"LPF", 62, 57, 5, true, false}}, {{65, 67}}},
};
// The arpeggiator's switch: the raised image lies 7 pixels down, the lowered one 17.
const ControlPlaces kArpSwitch = {{44, 62}, {0, 0}, {{"ARP", 12, 3, 9, false, false}, {"ON/OFF", 6, 53, 7, false, false}}, {{38, 7}}};

// The rectangles of an image (placed at imageAt on each control) that the controls' texts
// and LEDs cover. Text is measured in the editor's sans face at the pixel sizes of 96 and
// 100 dots per inch, with a pixel to spare on every side.
std::vector<QRect> openWindows(const std::vector<ControlPlaces>& controls, QPoint shift = {})
{
    std::vector<QRect> windows;
    for (const ControlPlaces& c : controls) {
        const QPoint origin = c.imageAt + shift;
        for (const TextPlace& t : c.texts) {
            QRectF ink;
            for (double dpi : {96.0, 100.0}) {
                const QFontMetricsF m(sansFont(std::ceil(t.points * dpi / 72.0), t.bold));
                const QString text = QLatin1String(t.text);
                const double x = t.centred ? t.x + (c.size.width() - m.horizontalAdvance(text)) / 2.0 : t.x;
                ink |= m.tightBoundingRect(text).translated(x, t.y + m.ascent());
            }
            windows.push_back(ink.adjusted(-1.5, -1.5, 1.5, 1.5).toAlignedRect().translated(-origin));
        }
        for (const QPoint& led : c.leds)
            windows.push_back(QRect(led - origin, QSize(6, 6)).adjusted(-1, -1, 1, 1));
    }
    return windows;
}

// The pointer knobs sit above the middle of their images, inside the ring of the texts
// printed around them.
const KnobLook kBigShape{KnobFace::ChickenHead, 15.0, 20.0, -135.0, 270.0, 0, {39.5, 34.0}};
const KnobLook kBigRange{KnobFace::ChickenHead, 15.0, 20.5, -127.0, 254.0, 6, {39.5, 34.0}};
// The round knobs' rings and their glow stay inside their images.
const KnobLook kBigRound{KnobFace::Round, 14.5, 17.6, -135.0, 270.0, 0};
const KnobLook kSmallRound{KnobFace::Round, 9.5, 11.9, -135.0, 270.0, 0};
const KnobLook kStepped{KnobFace::ChickenHead, 13.0, 17.5, -135.0, 270.0, 0, {34.5, 29.5}};
const KnobLook kFourWay{KnobFace::ChickenHead, 13.0, 18.0, -135.0, 270.0, 4, {34.5, 29.5}};
const KnobLook kFiveWay{KnobFace::ChickenHead, 13.0, 18.0, -135.0, 270.0, 5, {34.5, 29.5}};
const KnobLook kSlope{KnobFace::ChickenHead, 13.0, 17.5, -90.0, 180.0, 0, {34.5, 31.0}};

std::function<QImage(double)> knob(int size, KnobLook look)
{
    return [size, look](double v) { return knobImage(size, look, v); };
}

// A knob whose image leaves the places of its controls' texts and LEDs open.
std::function<QImage(double)> knob(int size, KnobLook look, const std::vector<ControlPlaces>& controls)
{
    return [size, look, &controls](double v) {
        QImage image = knobImage(size, look, v);
        clearWindows(image, openWindows(controls));
        return image;
    };
}

// The large knobs draw their name shade over their names, which the forms put two pixels
// above the shade's top: the names' 7 point capitals fill its first eight rows (and the
// automation LEDs beside the names end within them), so the shade keeps only its last rows.
QImage largeKnobNameShade()
{
    QImage image = knobNamePlate();
    clearWindows(image, {QRect(0, 0, image.width(), 9)});
    return image;
}

QImage arpSwitch(bool up)
{
    QImage image = toggleSwitchImage(up);
    clearWindows(image, openWindows({kArpSwitch}, QPoint(0, up ? 7 : 17)));
    return image;
}

std::vector<Entry> productEntries()
{
    std::vector<Entry> e;
    single(e, QStringLiteral("prerendered_instrumentNameLogo.png"), {80, 41}, [] { return productLogo(1); });
    single(e, QStringLiteral("prerendered_instrumentNameLogo@2x.png"), {160, 82}, [] { return productLogo(2); });
    single(e, QStringLiteral("png/TorvixBackground.png"), {860, 597}, backgroundImage);
    single(e, QStringLiteral("png/BigYorbShadow.png"), {35, 11}, largeKnobNameShade);
    for (int k = 0; k < 4; ++k)
        single(e, numbered(QStringLiteral("png/Automation/AutoLEDsmall"), k, 2), {6, 6}, [k] { return automationLed(k); });
    sequence(e, QStringLiteral("png/BigChicken/BigChicken_"), 2, 65, {79, 79}, knob(79, kBigShape, kShapeKnobs));
    sequence(e, QStringLiteral("png/BigChicken6steps/BigChicken_"), 2, 6, {79, 79}, knob(79, kBigRange, kRangeSwitches));
    sequence(e, QStringLiteral("png/BigYorb/BigYorb_"), 2, 65, {41, 41}, knob(41, kBigRound));
    sequence(e, QStringLiteral("png/SmallYorb/SmallYorb_"), 2, 65, {29, 29}, knob(29, kSmallRound));
    sequence(e, QStringLiteral("png/SmallChicken/SmallChicken_"), 2, 65, {69, 69}, knob(69, kStepped, kSteppedKnobs));
    sequence(e, QStringLiteral("png/SmallChicken4steps/SmallChicken_"), 2, 4, {69, 69}, knob(69, kFourWay, kFourWaySelectors));
    sequence(e, QStringLiteral("png/SmallChicken5steps/SmallChicken_"), 2, 5, {69, 69}, knob(69, kFiveWay, kFiveWaySelectors));
    single(e, QStringLiteral("png/SmallChicken5steps/mod_dest_map.png"), {88, 70}, fiveWayMap);
    sequence(e, QStringLiteral("png/SmallChicken_slope/SmallChicken_slope_"), 2, 43, {69, 69}, knob(69, kSlope, kSlopeKnobs));
    sequence(e, QStringLiteral("png/Valve/valve_"), 2, 11, {43, 43}, tubeImage);
    sequence(e, QStringLiteral("png/Wheel/wheel_"), 2, 65, {14, 68}, wheelImage);
    for (int k = 0; k < 8; ++k) {
        single(e, numbered(QStringLiteral("png/keyboard/w_off/white_off_"), k, 2), {19, 123}, [k] { return whiteKeyImage(k, false); });
        single(e, numbered(QStringLiteral("png/keyboard/w_on/white_on_"), k, 2), {19, 123}, [k] { return whiteKeyImage(k, true); });
    }
    for (int k = 0; k < 5; ++k) {
        single(e, numbered(QStringLiteral("png/keyboard/b_off/black_off_"), k, 2), {13, 77}, [k] { return blackKeyImage(k, false); });
        single(e, numbered(QStringLiteral("png/keyboard/b_on/black_on_"), k, 2), {13, 77}, [k] { return blackKeyImage(k, true); });
    }
    single(e, QStringLiteral("png/LED/LEDOn.png"), {24, 29}, [] { return ledImage(true); });
    single(e, QStringLiteral("png/LED/LEDOff.png"), {24, 29}, [] { return ledImage(false); });
    single(e, QStringLiteral("png/switch/switch_up.png"), {49, 49}, [] { return arpSwitch(true); });
    single(e, QStringLiteral("png/switch/switch_down.png"), {49, 49}, [] { return arpSwitch(false); });
    single(e, QStringLiteral("png/page_switch/SetupX.png"), {8, 8}, [] { return closeCrossImage(0); });
    single(e, QStringLiteral("png/page_switch/SetupXOff.png"), {8, 8}, [] { return closeCrossImage(1); });
    single(e, QStringLiteral("png/page_switch/SetupXOn.png"), {8, 8}, [] { return closeCrossImage(2); });
    single(e, QStringLiteral("png/Footer/FooterFramewithFrame.png"), {860, 37}, [] { return footerImage(true); });
    single(e, QStringLiteral("png/Footer/FooterFramewithFrameNoBrowser.png"), {860, 37}, [] { return footerImage(false); });
    single(e, QStringLiteral("png/Footer/MPDBackground.png"), {130, 19}, displayWindow);
    single(e, QStringLiteral("png/Footer/SetupOff.png"), {56, 21}, [] { return footerButton(56, 21, false, ButtonGlyph::Setup); });
    single(e, QStringLiteral("png/Footer/SetupOn.png"), {56, 21}, [] { return footerButton(56, 21, true, ButtonGlyph::Setup); });
    single(e, QStringLiteral("png/Footer/ButtonSaveOff.png"), {41, 21}, [] { return footerButton(41, 21, false, ButtonGlyph::None); });
    single(e, QStringLiteral("png/Footer/ButtonSaveOn.png"), {41, 21}, [] { return footerButton(41, 21, true, ButtonGlyph::None); });
    single(e, QStringLiteral("png/Footer/ButtonSquareOff.png"), {24, 21}, [] { return footerButton(24, 21, false, ButtonGlyph::None); });
    single(e, QStringLiteral("png/Footer/ButtonSquareOn.png"), {24, 21}, [] { return footerButton(24, 21, true, ButtonGlyph::None); });
    single(e, QStringLiteral("png/Footer/ButtonLeftOff.png"), {24, 21}, [] { return footerButton(24, 21, false, ButtonGlyph::Left); });
    single(e, QStringLiteral("png/Footer/ButtonRightOff.png"), {24, 21}, [] { return footerButton(24, 21, false, ButtonGlyph::Right); });
    single(e, QStringLiteral("png/Setup/TorvixSetupBackground.png"), {137, 109}, setupPanel);
    single(e, QStringLiteral("png/Setup/SetupPageButtonOff.png"), {64, 19}, [] { return setupButton(false); });
    single(e, QStringLiteral("png/Setup/SetupPageButtonOn.png"), {64, 19}, [] { return setupButton(true); });
    single(e, QStringLiteral("png/Setup/SetupDropDownMenu.png"), {64, 19}, dropDownField);
    single(e, QStringLiteral("png/Setup/SeparatingLine.png"), {1, 178}, separatingLine);
    sequence(e, QStringLiteral("png/Setup/setup_dial/SetUpDialCorona"), 4, 65, {60, 60}, setupDialCorona);
    single(e, QStringLiteral("png/Setup/setup_dial/BehindSetupDial.png"), {48, 48}, setupDialBody);
    // Images that the forms name beyond the listed set: the keyboard's frame, the pressed
    // randomize face, the four-way selectors' hit map and the editor root's backdrop.
    single(e, QStringLiteral("png/black.png"), {8, 8}, keyboardFrame);
    single(e, QStringLiteral("png/RandomizeOn.png"), {39, 39}, [] { return randomizeFace(true); });
    single(e, QStringLiteral("png/SmallChicken4steps/pixel_map.png"), {69, 69}, fourWayMap);
    single(e, QStringLiteral("png/visualized.png"), {860, 631}, editorBackdrop);
    return e;
}

struct LabelSpec {
    const char* name;
    const char* text;
    int width;
};

const LabelSpec kLabels[] = {
    {"ZtoOneLabel", "ZTO ONE", 50}, {"ZtoTwoLabel", "ZTO TWO", 50}, {"EnvOneLabel", "ENV ONE", 50},
    {"EnvTwoLabel", "ENV TWO", 50}, {"MixerLabel", "MIXER", 40},    {"ZtHpfLabel", "ZT HPF", 40},
    {"ZtLpfLabel", "ZT LPF", 40},   {"AgeLabel", "AGE", 25},        {"ZtaLabel", "ZTA", 25},
    {"ModLabel", "MOD", 25},
};

std::vector<Entry> labelEntries()
{
    std::vector<Entry> e;
    for (const LabelSpec& l : kLabels) {
        const QString stem = QStringLiteral("png/prerendered_qlabel/prerendered_") + QLatin1String(l.name);
        const QString text = QLatin1String(l.text);
        const int w = l.width;
        single(e, stem + QStringLiteral(".png"), {w, 25}, [text, w] { return sectionLabel(text, w, 25, 1); });
        single(e, stem + QStringLiteral("@2x.png"), {2 * w, 50}, [text, w] { return sectionLabel(text, w, 25, 2); });
    }
    return e;
}

std::vector<Entry> familyEntries(bool full)
{
    std::vector<Entry> e;
    single(e, QStringLiteral("png/DialogBackground.png"), {361, 257}, [] { return dialogBackground(361, 257); });
    single(e, QStringLiteral("png/SmallDialogBackground.png"), {351, 247}, [] { return dialogBackground(351, 247); });
    single(e, QStringLiteral("png/SetupPageButtonOff.png"), {64, 19}, [] { return setupButton(false); });
    single(e, QStringLiteral("png/SetupPageButtonOn.png"), {64, 19}, [] { return setupButton(true); });
    if (full) {
        single(e, QStringLiteral("png/FooterBg.png"), {4, 27}, footerStrip);
        single(e, QStringLiteral("png/ZelLogo.png"), {122, 27}, [] { return wordmark(122, 27, QStringLiteral("ZEL"), true); });
        single(e, QStringLiteral("png/KestrineLogo.png"), {108, 27}, [] { return wordmark(108, 27, QStringLiteral("KESTRINE"), false); });
    }
    return e;
}

std::vector<Entry> entries(Bundle bundle)
{
    switch (bundle) {
    case Bundle::Product: return productEntries();
    case Bundle::Labels: return labelEntries();
    case Bundle::Family: return familyEntries(false);
    case Bundle::FamilyFull: return familyEntries(true);
    }
    return {};
}

const Bundle kBundles[] = {Bundle::Product, Bundle::Labels, Bundle::Family, Bundle::FamilyFull};

} // namespace

std::vector<ArtFile> bundleFiles(Bundle bundle)
{
    std::vector<ArtFile> files;
    for (const Entry& e : entries(bundle))
        files.push_back({e.path, e.size});
    return files;
}

QString bundleName(Bundle bundle)
{
    switch (bundle) {
    case Bundle::Product: return QStringLiteral("product");
    case Bundle::Labels: return QStringLiteral("labels");
    case Bundle::Family: return QStringLiteral("family");
    case Bundle::FamilyFull: return QStringLiteral("familyfull");
    }
    return {};
}

QImage drawImage(const QString& path)
{
    torvix::loadEditorFonts();
    for (Bundle b : kBundles)
        for (const Entry& e : entries(b))
            if (e.path == path)
                return e.draw();
    return {};
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(0); // the strongest zlib level
    // Straight ARGB: the PNG holds unpremultiplied colour either way, this keeps the
    // conversion in one known place.
    writer.write(image.convertToFormat(QImage::Format_ARGB32));
    return bytes;
}

bool writeBundles(const QString& dir, QString* error)
{
    torvix::loadEditorFonts();
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    for (Bundle b : kBundles) {
        const QString root = dir + QLatin1Char('/') + bundleName(b);
        QString qrc = QStringLiteral("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
        for (const Entry& e : entries(b)) {
            const QImage image = e.draw();
            if (image.size() != e.size)
                return fail(QStringLiteral("%1 drawn at the wrong size").arg(e.path));
            const QString file = root + QLatin1Char('/') + e.path;
            if (!QDir().mkpath(QFileInfo(file).absolutePath()))
                return fail(QStringLiteral("cannot make the folder of %1").arg(file));
            QFile out(file);
            const QByteArray png = pngBytes(image);
            if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size())
                return fail(QStringLiteral("cannot write %1").arg(file));
            qrc += QStringLiteral("  <file compression-algorithm=\"none\" alias=\"") + e.path + QStringLiteral("\">")
                 + bundleName(b) + QLatin1Char('/') + e.path + QStringLiteral("</file>\n");
        }
        qrc += QStringLiteral("</qresource>\n</RCC>\n");
        QFile out(dir + QLatin1Char('/') + bundleName(b) + QStringLiteral(".qrc"));
        if (!out.open(QIODevice::WriteOnly) || out.write(qrc.toUtf8()) < 0)
            return fail(QStringLiteral("cannot write the %1 list").arg(bundleName(b)));
    }
    return true;
}

} // namespace torvix::art
