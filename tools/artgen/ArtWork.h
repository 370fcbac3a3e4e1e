#pragma once
// The editor's artwork, drawn by our own code with QPainter.
//
// Every image of the editor's resource bundles is made here from its resource path: the
// catalog knows each bundle's files with their sizes, drawImage() paints one of them and
// pngBytes() encodes it the same way every time (no time stamps, no text chunks, no
// random seeds), so a build makes byte-identical bundles. writeBundles() writes every
// bundle's images and its .qrc file for Qt's resource compiler; the program
// torvix-artgen (main.cpp) calls it at build time.
//
// The painting needs a QGuiApplication (text) and the bundled fonts; writeBundles() and
// drawImage() load the fonts themselves (torvix::loadEditorFonts).

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace torvix::art {

enum class Bundle { Product, Labels, Family, FamilyFull };

struct ArtFile {
    QString path; // resource path without ":/"
    QSize size;   // pixels
};

// The files of one bundle in a fixed order.
std::vector<ArtFile> bundleFiles(Bundle bundle);

// The bundle's name as the build uses it ("product", "labels", "family", "familyfull").
QString bundleName(Bundle bundle);

// Paints the image of a path of any bundle (a null image for an unknown path).
QImage drawImage(const QString& path);

// PNG bytes of an image, written with fixed settings.
QByteArray pngBytes(const QImage& image);

// Where texts go on a plate that the artwork draws: its rectangle (in the pixels of the
// image it is part of), the margin its rim and engraved line take up, and whether a text
// on it is centred across it (name plates, fields).
struct ArtPlate {
    QRect rect;
    int margin = 0;
    bool centred = false;
    QRect inside() const { return rect.adjusted(margin, margin, -margin, -margin); }
};

// The plates of the play page's background (png/TorvixBackground.png): its sections, the
// title strips along their tops and the name plates under four knobs.
std::vector<ArtPlate> playPagePlates();
// The setup page's panel (png/Setup/TorvixSetupBackground.png) stretched to a size.
ArtPlate setupPanelPlate(QSize size);
// The text field of the drop-down image (png/Setup/SetupDropDownMenu.png), left of its arrow.
ArtPlate dropDownTextField();

// Writes <dir>/<bundle name>/<path> for every file and <dir>/<bundle name>.qrc.
// Answers false with a message when a file cannot be written.
bool writeBundles(const QString& dir, QString* error);

} // namespace torvix::art
