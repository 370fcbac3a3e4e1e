// The editor's image bundles and fonts: every image the pages name resolves with its size
// and frame count, the bundles come and go with registration, the build's images are the
// same bytes as a fresh drawing, and the bundled faces answer to the forms' family names.
#include "product/editor/resources/EditorFonts.h"
#include "product/editor/resources/EditorResources.h"
#include "product/editor/resources/EmbeddedBlob.h"
#include "tools/artgen/ArtWork.h"

#include "common/temp_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace {

QGuiApplication* app()
{
    static int argc = 1;
    static char name[] = "editor-resources-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A machine without any fonts: a font configuration that names no folder. The
        // editor's text and the images drawn here may use only the bundled faces.
        static testcommon::TempFolder folder("torvix-no-fonts");
        const QString conf = QString::fromStdString(folder.file("fonts.conf"));
        QFile file(conf);
        if (file.open(QIODevice::WriteOnly))
            file.write("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>"
                       + QByteArray::fromStdString(folder.path()) + "</cachedir></fontconfig>\n");
        file.close();
        setenv("FONTCONFIG_FILE", conf.toLocal8Bit().constData(), 1);
        new QGuiApplication(argc, argv);
    }
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

struct Registered {
    Registered()
    {
        app();
        torvix::registerEditorResources();
    }
};

QSize sizeOf(const QString& path)
{
    QImageReader reader(QStringLiteral(":/") + path);
    return reader.canRead() ? reader.size() : QSize();
}

bool resolves(const QString& path) { return QFile::exists(QStringLiteral(":/") + path); }

// The product bundle's images: a numbered sequence is written with "#" in place of its
// number (digits as given), a single file without.
struct Listed {
    const char* pattern;
    int digits;
    int frames; // 0 for a single file
    int width;
    int height;
};

const Listed kProductImages[] = {
    {"prerendered_instrumentNameLogo.png", 0, 0, 80, 41},
    {"prerendered_instrumentNameLogo@2x.png", 0, 0, 160, 82},
    {"png/TorvixBackground.png", 0, 0, 860, 597},
    {"png/BigYorbShadow.png", 0, 0, 35, 11},
    {"png/Automation/AutoLEDsmall#.png", 2, 4, 6, 6},
    {"png/BigChicken/BigChicken_#.png", 2, 65, 79, 79},
    {"png/BigChicken6steps/BigChicken_#.png", 2, 6, 79, 79},
    {"png/BigYorb/BigYorb_#.png", 2, 65, 41, 41},
    {"png/SmallYorb/SmallYorb_#.png", 2, 65, 29, 29},
    {"png/SmallChicken/SmallChicken_#.png", 2, 65, 69, 69},
    {"png/SmallChicken4steps/SmallChicken_#.png", 2, 4, 69, 69},
    {"png/SmallChicken5steps/SmallChicken_#.png", 2, 5, 69, 69},
    {"png/SmallChicken5steps/mod_dest_map.png", 0, 0, 88, 70},
    {"png/SmallChicken_slope/SmallChicken_slope_#.png", 2, 43, 69, 69},
    {"png/Valve/valve_#.png", 2, 11, 43, 43},
    {"png/Wheel/wheel_#.png", 2, 65, 14, 68},
    {"png/keyboard/w_off/white_off_#.png", 2, 8, 19, 123},
    {"png/keyboard/w_on/white_on_#.png", 2, 8, 19, 123},
    {"png/keyboard/b_off/black_off_#.png", 2, 5, 13, 77},
    {"png/keyboard/b_on/black_on_#.png", 2, 5, 13, 77},
    {"png/LED/LEDOn.png", 0, 0, 24, 29},
    {"png/LED/LEDOff.png", 0, 0, 24, 29},
    {"png/switch/switch_up.png", 0, 0, 49, 49},
    {"png/switch/switch_down.png", 0, 0, 49, 49},
    {"png/page_switch/SetupX.png", 0, 0, 8, 8},
    {"png/page_switch/SetupXOff.png", 0, 0, 8, 8},
    {"png/page_switch/SetupXOn.png", 0, 0, 8, 8},
    {"png/Footer/FooterFramewithFrame.png", 0, 0, 860, 37},
    {"png/Footer/FooterFramewithFrameNoBrowser.png", 0, 0, 860, 37},
    {"png/Footer/MPDBackground.png", 0, 0, 130, 19},
    {"png/Footer/SetupOff.png", 0, 0, 56, 21},
    {"png/Footer/SetupOn.png", 0, 0, 56, 21},
    {"png/Footer/ButtonSaveOff.png", 0, 0, 41, 21},
    {"png/Footer/ButtonSaveOn.png", 0, 0, 41, 21},
    {"png/Footer/ButtonSquareOff.png", 0, 0, 24, 21},
    {"png/Footer/ButtonSquareOn.png", 0, 0, 24, 21},
    {"png/Footer/ButtonLeftOff.png", 0, 0, 24, 21},
    {"png/Footer/ButtonRightOff.png", 0, 0, 24, 21},
    {"png/Setup/TorvixSetupBackground.png", 0, 0, 137, 109},
    {"png/Setup/SetupPageButtonOff.png", 0, 0, 64, 19},
    {"png/Setup/SetupPageButtonOn.png", 0, 0, 64, 19},
    {"png/Setup/SetupDropDownMenu.png", 0, 0, 64, 19},
    {"png/Setup/SeparatingLine.png", 0, 0, 1, 178},
    {"png/Setup/setup_dial/SetUpDialCorona#.png", 4, 65, 60, 60},
    {"png/Setup/setup_dial/BehindSetupDial.png", 0, 0, 48, 48},
};

// Images the forms name beyond that list.
const Listed kSuppliedImages[] = {
    {"png/black.png", 0, 0, 8, 8},
    {"png/RandomizeOn.png", 0, 0, 39, 39},
    {"png/SmallChicken4steps/pixel_map.png", 0, 0, 69, 69},
    {"png/visualized.png", 0, 0, 860, 631},
};

const Listed kFamilyImages[] = {
    {"png/DialogBackground.png", 0, 0, 361, 257},
    {"png/SmallDialogBackground.png", 0, 0, 351, 247},
    {"png/SetupPageButtonOff.png", 0, 0, 64, 19},
    {"png/SetupPageButtonOn.png", 0, 0, 64, 19},
    {"png/FooterBg.png", 0, 0, 4, 27},
    {"png/ZelLogo.png", 0, 0, 122, 27},
};

const struct {
    const char* name;
    int width;
} kSectionLabels[] = {
    {"ZtoOneLabel", 50}, {"ZtoTwoLabel", 50}, {"EnvOneLabel", 50}, {"EnvTwoLabel", 50}, {"MixerLabel", 40},
    {"ZtHpfLabel", 40},  {"ZtLpfLabel", 40},  {"AgeLabel", 25},    {"ZtaLabel", 25},    {"ModLabel", 25},
};

QString frameName(const Listed& l, int n)
{
    QString s = QLatin1String(l.pattern);
    return s.replace(QLatin1Char('#'), QStringLiteral("%1").arg(n, l.digits, 10, QLatin1Char('0')));
}

// Every file of a row, and the name after its last frame (which must not exist).
void expectRow(const Listed& l)
{
    SCOPED_TRACE(l.pattern);
    const QSize size(l.width, l.height);
    if (l.frames == 0) {
        EXPECT_EQ(sizeOf(QLatin1String(l.pattern)), size);
        return;
    }
    for (int n = 0; n < l.frames; ++n)
        EXPECT_EQ(sizeOf(frameName(l, n)), size) << frameName(l, n).toStdString();
    EXPECT_FALSE(resolves(frameName(l, l.frames))) << "the sequence runs past " << l.frames << " frames";
}

int rowFileCount(const Listed& l) { return l.frames == 0 ? 1 : l.frames; }

} // namespace

TEST(EditorImageBundles, EveryListedImageResolvesWithItsSizeAndFrameCount)
{
    Registered r;
    int files = 0;
    for (const Listed& l : kProductImages) {
        expectRow(l);
        files += rowFileCount(l);
    }
    EXPECT_EQ(files, 518);
    for (const Listed& l : kSuppliedImages)
        expectRow(l);
    for (const Listed& l : kFamilyImages)
        expectRow(l);
    for (const auto& label : kSectionLabels) {
        const QString stem = QStringLiteral("png/prerendered_qlabel/prerendered_") + QLatin1String(label.name);
        EXPECT_EQ(sizeOf(stem + QStringLiteral(".png")), QSize(label.width, 25)) << label.name;
        EXPECT_EQ(sizeOf(stem + QStringLiteral("@2x.png")), QSize(2 * label.width, 50)) << label.name;
    }
}

TEST(EditorImageBundles, ProductBundleHoldsNothingBeyondTheListedAndSuppliedImages)
{
    std::set<QString> expected;
    for (const Listed& l : kProductImages)
        for (int n = 0; n < rowFileCount(l); ++n)
            expected.insert(l.frames ? frameName(l, n) : QString::fromLatin1(l.pattern));
    for (const Listed& l : kSuppliedImages)
        expected.insert(QString::fromLatin1(l.pattern));
    std::set<QString> generated;
    for (const auto& f : torvix::art::bundleFiles(torvix::art::Bundle::Product))
        EXPECT_TRUE(generated.insert(f.path).second) << "twice: " << f.path.toStdString();
    EXPECT_EQ(generated, expected);
}

TEST(EditorImageBundles, TubeSequenceEndsWithItsEleventhFrame)
{
    Registered r;
    EXPECT_TRUE(resolves(QStringLiteral("png/Valve/valve_10.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/Valve/valve_11.png")));
    int frames = 0;
    while (resolves(QStringLiteral("png/Valve/valve_%1.png").arg(frames, 2, 10, QLatin1Char('0'))))
        ++frames;
    EXPECT_EQ(frames, 11);
}

TEST(EditorImageBundles, UnregisteringRemovesTheImagesAndRegisteringBringsThemBack)
{
    Registered r;
    ASSERT_TRUE(resolves(QStringLiteral("png/TorvixBackground.png")));
    torvix::unregisterEditorResources();
    EXPECT_FALSE(torvix::editorResourcesRegistered());
    EXPECT_FALSE(resolves(QStringLiteral("png/TorvixBackground.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/prerendered_qlabel/prerendered_ModLabel.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/DialogBackground.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/ZelLogo.png")));
    ASSERT_TRUE(torvix::registerEditorResources());
    EXPECT_TRUE(resolves(QStringLiteral("png/TorvixBackground.png")));
    EXPECT_EQ(sizeOf(QStringLiteral("png/TorvixBackground.png")), QSize(860, 597));
}

TEST(EditorImageBundles, LifetimeObjectRegistersForItsScopeOnly)
{
    app();
    torvix::unregisterEditorResources();
    {
        const torvix::EditorResourcesForLibraryLifetime loaded;
        EXPECT_TRUE(resolves(QStringLiteral("png/TorvixBackground.png")));
        EXPECT_TRUE(resolves(QStringLiteral("png/DialogBackground.png")));
    }
    EXPECT_FALSE(resolves(QStringLiteral("png/TorvixBackground.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/DialogBackground.png")));
    torvix::registerEditorResources();
}

TEST(EditorImageBundles, FamilyBundlesAreRegisteredOnceHoweverOftenAsked)
{
    Registered r;
    torvix::unregisterEditorResources();
    ASSERT_FALSE(resolves(QStringLiteral("png/ZelLogo.png")));
    // The family init object and the library load both ask; one unregistration must
    // remove them again, which it could not if either had registered them a second time.
    EXPECT_TRUE(torvix::registerFamilyEditorImages());
    EXPECT_TRUE(torvix::registerFamilyEditorImages());
    EXPECT_TRUE(torvix::registerEditorResources());
    EXPECT_TRUE(resolves(QStringLiteral("png/ZelLogo.png")));
    EXPECT_TRUE(resolves(QStringLiteral("png/SmallDialogBackground.png")));
    torvix::unregisterEditorResources();
    EXPECT_FALSE(resolves(QStringLiteral("png/ZelLogo.png")));
    EXPECT_FALSE(resolves(QStringLiteral("png/SmallDialogBackground.png")));
    torvix::registerEditorResources();
}

TEST(EditorImageBundles, BuiltImagesAreTheBytesOfAFreshDrawing)
{
    Registered r;
    // The build ran the generator in a process of its own, drawing every image in its
    // bundle order; drawing each again here, alone and in another order, must give the
    // same PNG bytes.
    int compared = 0;
    for (auto bundle : {torvix::art::Bundle::FamilyFull, torvix::art::Bundle::Labels, torvix::art::Bundle::Product}) {
        const auto files = torvix::art::bundleFiles(bundle);
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            const QByteArray fresh = torvix::art::pngBytes(torvix::art::drawImage(it->path));
            QFile built(QStringLiteral(":/") + it->path);
            ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << it->path.toStdString();
            ASSERT_EQ(built.readAll(), fresh) << it->path.toStdString() << " differs from the build's copy";
            ++compared;
        }
    }
    EXPECT_GT(compared, 540);
}

namespace torvix {
extern const EmbeddedBlob kEmbeddedBundles[];
extern const int kEmbeddedBundleCount;
} // namespace torvix

TEST(EditorImageBundles, CollectionsAreFormatThreeWithEveryImageStoredUncompressed)
{
    Registered r;
    ASSERT_EQ(torvix::kEmbeddedBundleCount, 4);
    const torvix::art::Bundle order[] = {torvix::art::Bundle::Product, torvix::art::Bundle::Labels,
                                         torvix::art::Bundle::Family, torvix::art::Bundle::FamilyFull};
    for (int i = 0; i < torvix::kEmbeddedBundleCount; ++i) {
        const torvix::EmbeddedBlob& b = torvix::kEmbeddedBundles[i];
        const QByteArray collection = QByteArray::fromRawData(reinterpret_cast<const char*>(b.begin), int(b.size()));
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(collection.startsWith("qres"));
        const int version = (uchar(collection[4]) << 24) | (uchar(collection[5]) << 16) | (uchar(collection[6]) << 8)
                          | uchar(collection[7]);
        EXPECT_EQ(version, 3);
        EXPECT_EQ(torvix::art::bundleName(order[i]), QLatin1String(b.name));
        // The tree closes the collection: 22-byte nodes of name offset (4), flags (2),
        // two more fields (8) and the modification time in ms (8). Files are stored plain
        // (flags 0) and every node carries the same fixed time, never the files' own.
        auto number = [&collection](int at, int bytes) {
            quint64 v = 0;
            for (int k = 0; k < bytes; ++k)
                v = (v << 8) | uchar(collection[at + k]);
            return v;
        };
        const int tree = int(number(8, 4));
        ASSERT_EQ((collection.size() - tree) % 22, 0);
        int plainFiles = 0;
        for (int node = tree; node < collection.size(); node += 22) {
            const quint64 flags = number(node + 4, 2);
            EXPECT_TRUE(flags == 0 || flags == 2) << "node flags " << flags;
            plainFiles += flags == 0;
            EXPECT_EQ(number(node + 14, 8), 1000u) << "a node carries a changing time";
        }
        EXPECT_EQ(plainFiles, int(torvix::art::bundleFiles(order[i]).size()));
        // Each image's PNG bytes lie in the collection as they are.
        for (const auto& f : torvix::art::bundleFiles(order[i])) {
            QFile file(QStringLiteral(":/") + f.path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << f.path.toStdString();
            EXPECT_TRUE(collection.contains(file.readAll())) << f.path.toStdString();
        }
    }
}

TEST(EditorImageBundles, GeneratedPngsCarryNoTextOrTimeChunks)
{
    app();
    const QByteArray png = torvix::art::pngBytes(torvix::art::drawImage(QStringLiteral("png/LED/LEDOn.png")));
    for (const char* chunk : {"tEXt", "zTXt", "iTXt", "tIME"})
        EXPECT_EQ(png.indexOf(chunk), -1) << chunk;
}

namespace {

QImage loaded(const QString& path)
{
    return QImage(QStringLiteral(":/") + path).convertToFormat(QImage::Format_ARGB32);
}

// Pixels of the lit amber (strongly red over blue, bright).
int litPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) > 128 && qRed(c) > 200 && qRed(c) - qBlue(c) > 90)
                ++n;
        }
    return n;
}

double meanLuminance(const QImage& image, const QRect& area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum += (0.3 * qRed(c) + 0.59 * qGreen(c) + 0.11 * qBlue(c)) * qAlpha(c) / 255.0;
        }
    return sum / (area.width() * area.height());
}

int distinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

} // namespace

TEST(EditorArtwork, NoImageIsBlankOrOneFlatColour)
{
    Registered r;
    for (auto bundle : {torvix::art::Bundle::Product, torvix::art::Bundle::Labels, torvix::art::Bundle::FamilyFull}) {
        for (const auto& f : torvix::art::bundleFiles(bundle)) {
            const QImage image = loaded(f.path);
            ASSERT_FALSE(image.isNull()) << f.path.toStdString();
            // The keyboard frame is 8 by 8 and the separating line one pixel wide: a few colours suffice.
            const int minimum = image.width() * image.height() < 100 ? 2 : 4;
            EXPECT_GE(distinctColours(image), minimum) << f.path.toStdString();
        }
    }
}

TEST(EditorArtwork, KnobCoronasGrowAndPointersTurnAcrossTheFrames)
{
    Registered r;
    const struct {
        const char* stem;
        int frames;
    } knobs[] = {
        {"png/BigChicken/BigChicken_%1.png", 65},          {"png/BigYorb/BigYorb_%1.png", 65},
        {"png/SmallYorb/SmallYorb_%1.png", 65},            {"png/SmallChicken/SmallChicken_%1.png", 65},
        {"png/SmallChicken_slope/SmallChicken_slope_%1.png", 43},
    };
    for (const auto& k : knobs) {
        SCOPED_TRACE(k.stem);
        int previous = -1;
        int first = -1;
        QByteArray previousBytes;
        for (int n = 0; n < k.frames; ++n) {
            const QString path = QString::fromLatin1(k.stem).arg(n, 2, 10, QLatin1Char('0'));
            const QImage image = loaded(path);
            const int lit = litPixels(image);
            // Antialiased ends may flicker by a pixel or two; the arc itself never shrinks.
            EXPECT_GE(lit, previous - 2) << path.toStdString() << ": the lit arc shrank";
            previous = lit;
            if (first < 0)
                first = lit;
            const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
            EXPECT_NE(bytes, previousBytes) << path.toStdString() << " looks the same as the frame before";
            previousBytes = bytes;
        }
        EXPECT_GT(previous, first + 20) << "the full-value frame must show a long lit arc";
    }
    // The setup dial's corona likewise, named with four digits.
    EXPECT_LT(litPixels(loaded(QStringLiteral("png/Setup/setup_dial/SetUpDialCorona0000.png"))),
              litPixels(loaded(QStringLiteral("png/Setup/setup_dial/SetUpDialCorona0064.png"))));
}

TEST(EditorArtwork, TubesGlowHotterFrameByFrame)
{
    Registered r;
    double previous = -1;
    for (int n = 0; n <= 10; ++n) {
        const QImage tube = loaded(QStringLiteral("png/Valve/valve_%1.png").arg(n, 2, 10, QLatin1Char('0')));
        const double glow = meanLuminance(tube, QRect(12, 12, 19, 19));
        EXPECT_GT(glow, previous) << "frame " << n;
        previous = glow;
    }
    const QImage cold = loaded(QStringLiteral("png/Valve/valve_00.png"));
    const QImage hot = loaded(QStringLiteral("png/Valve/valve_10.png"));
    EXPECT_GT(meanLuminance(hot, QRect(12, 12, 19, 19)), 3 * meanLuminance(cold, QRect(12, 12, 19, 19)));
}

TEST(EditorArtwork, LitStatesDifferFromTheirRestingFaces)
{
    Registered r;
    const struct {
        const char* off;
        const char* on;
    } pairs[] = {
        {"png/LED/LEDOff.png", "png/LED/LEDOn.png"},
        {"png/keyboard/w_off/white_off_00.png", "png/keyboard/w_on/white_on_00.png"},
        {"png/keyboard/b_off/black_off_00.png", "png/keyboard/b_on/black_on_00.png"},
        {"png/Footer/SetupOff.png", "png/Footer/SetupOn.png"},
        {"png/Footer/ButtonSaveOff.png", "png/Footer/ButtonSaveOn.png"},
        {"png/Setup/SetupPageButtonOff.png", "png/Setup/SetupPageButtonOn.png"},
        {"png/switch/switch_down.png", "png/switch/switch_up.png"},
    };
    for (const auto& p : pairs) {
        const QImage off = loaded(QLatin1String(p.off));
        const QImage on = loaded(QLatin1String(p.on));
        EXPECT_LT(litPixels(off), litPixels(on) + (std::string(p.off).find("switch") != std::string::npos ? 1 : 0))
            << p.on;
        EXPECT_NE(off, on) << p.on;
    }
}

namespace {

// The pixel switch's reading of a map pixel: grey level (11 r + 16 g + 5 b) >> 5, then
// position int(g / 255 * n).
int positionAt(const QImage& map, QPointF at, int positions)
{
    const QRgb c = map.pixel(at.toPoint());
    if (qAlpha(c) < 0x7f)
        return -1;
    const int grey = (11 * qRed(c) + 16 * qGreen(c) + 5 * qBlue(c)) >> 5;
    return std::min(positions - 1, static_cast<int>(grey * 0.00392156862745098 * positions));
}

QPointF around(QPointF centre, double radius, double degreesFromUp)
{
    const double a = degreesFromUp * M_PI / 180.0;
    return centre + QPointF(std::sin(a) * radius, -std::cos(a) * radius);
}

} // namespace

TEST(EditorArtwork, HitMapsSelectThePositionUnderTheClick)
{
    Registered r;
    const struct {
        const char* path;
        QPointF centre;
        int positions;
    } maps[] = {
        {"png/SmallChicken4steps/pixel_map.png", {32.0, 24.5}, 4},
        {"png/SmallChicken5steps/mod_dest_map.png", {34.5, 29.5}, 5},
    };
    for (const auto& m : maps) {
        const QImage map = loaded(QLatin1String(m.path));
        for (int k = 0; k < m.positions; ++k) {
            // The knob's position marks run from -135 to +135 degrees.
            const double angle = -135.0 + 270.0 * k / (m.positions - 1);
            EXPECT_EQ(positionAt(map, around(m.centre, 24.0, angle), m.positions), k) << m.path << " position " << k;
        }
    }
}

TEST(EditorFonts, FormFamiliesResolveToTheBundledFaces)
{
    app();
    // This process sees no system fonts at all (see app()).
    EXPECT_FALSE(QFontDatabase().families().contains(QStringLiteral("DejaVu Sans")));
    ASSERT_TRUE(torvix::loadEditorFonts());
    EXPECT_TRUE(torvix::loadEditorFonts()) << "a second call must answer the same";
    const struct {
        const char* asked;
        const char* expected;
    } cases[] = {
        {"Arial", "Liberation Sans"},
        {"Helvetica", "Liberation Sans"},
        {"Konspiracy Theory", "League Spartan"},
    };
    for (const auto& c : cases) {
        QFont asked(QLatin1String(c.asked));
        asked.setPointSize(10);
        EXPECT_EQ(QFontInfo(asked).family(), QLatin1String(c.expected)) << c.asked;
        // Same face, same text widths as naming the bundled face directly.
        QFont direct(QLatin1String(c.expected));
        direct.setPointSize(10);
        EXPECT_EQ(QFontMetrics(asked).horizontalAdvance(QStringLiteral("ENVELOPE RETRIGGER 0.01 HZ")),
                  QFontMetrics(direct).horizontalAdvance(QStringLiteral("ENVELOPE RETRIGGER 0.01 HZ")))
            << c.asked;
    }
    // Bold and italic of the sans face come from their own files, not synthesised.
    const QStringList styles = QFontDatabase().styles(torvix::editorSansFamily());
    for (const char* style : {"Regular", "Bold", "Italic", "Bold Italic"})
        EXPECT_TRUE(styles.contains(QLatin1String(style))) << style;
}

// The keyboard draws each white key after the black key above it (it walks from its highest
// key down), so the white keys below a black one (C, D, F, G, A: frames 0, 1, 3, 4, 5) leave
// its place open at their top right; E and B (frames 2, 6) and the end key do not, and every
// front stays solid. Without the opening the play page shows no black keys at all.
TEST(EditorArtwork, WhiteKeysLeaveTheBlackKeysPlaceOpen)
{
    Registered r;
    for (const char* state : {"w_off/white_off", "w_on/white_on"}) {
        for (int frame = 0; frame < 8; ++frame) {
            const QImage key = loaded(QStringLiteral("png/keyboard/%1_%2.png").arg(QLatin1String(state)).arg(frame, 2, 10, QLatin1Char('0')));
            const bool open = frame == 0 || frame == 1 || frame == 3 || frame == 4 || frame == 5;
            EXPECT_EQ(qAlpha(key.pixel(17, 20)), open ? 0 : 255) << state << " " << frame;
            EXPECT_EQ(qAlpha(key.pixel(4, 20)), 255) << state << " " << frame;
            EXPECT_EQ(qAlpha(key.pixel(17, 100)), 255) << state << " " << frame;
        }
    }
}
