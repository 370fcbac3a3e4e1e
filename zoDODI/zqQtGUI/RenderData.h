#pragma once
// The look of a kit widget is written as render-data lines, for example
//   #OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonSaveOff.png;
//       pixmapAlignment[Alignment]=Center;text[QString]=Save;textColor[QColor]=0xffa8a8a8;
// StringifyData reads and writes such lines (object, "#INFO:" and "#COMMAND:" lines);
// RenderData is one description with its 26 fields, its frames (an image or a numbered
// image sequence loaded through the process-wide ImageCache) and the drawing of its image
// and text layers (nine-slice fitting, tint, alignment, shadow, draw modes).
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTextStream>

#include <cstdint>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "zoDODI/zqQtGUI/zqPixmap.h"

class QPainter;
class QWidget;

// Text form of an object.
class StringifyData {
public:
    virtual ~StringifyData();
    virtual const char* className() const = 0;
    // "#OBJECT#", the class name, ":".
    virtual QString toString() const;
    // Applies a text; answers the position after the last ';' consumed (the start when
    // none), or -1 when header is set and the text has no valid header.
    virtual int parse(const QString& text, bool header);
    virtual bool setField(const QString& name, const QString& type, QTextStream& value);
    virtual bool setInfo(const QString& name, const QString& type, QTextStream& value);
    virtual bool command(const QString& text);

    // "|" -> "||", then ";" -> "|c"; and back.
    static QString escape(const QString& text);
    static QString unescape(const QString& text);
    // One integer as the kit reads numbers: optional sign, "0x" hexadecimal, "0b" binary,
    // a leading 0 before an octal digit octal, else decimal; low 32 bits kept; 0 when
    // missing. pos moves past what was read.
    static std::int32_t readInteger(const QString& text, int* pos);
};

// The process-wide cache of loaded images by resource name (sorted, case-sensitive).
class ImageCache {
public:
    using Map = boost::container::flat_map<QString, zqPixmap>;

    // The entry's image, or null when there is none.
    zqPixmap* find(const QString& name);
    // The entry's image, inserted (null) when missing; the caller assigns it.
    zqPixmap& entry(const QString& name);
    void reserve(std::size_t count);
    std::size_t capacity() const { return images.capacity(); }
    std::size_t size() const { return images.size(); }
    void clear();

private:
    Map images;
};

// What a render description asks of the widget that shows it (the kit's painter).
class RenderOwner {
public:
    // The description changed: re-render and repaint the widget.
    virtual void renderDataChanged() = 0;
    // The widget drawn into, null when there is none.
    virtual QWidget* renderTarget() const = 0;

protected:
    ~RenderOwner() = default;
};

class RenderData : public StringifyData {
public:
    enum RenderMode { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };
    enum Alignment {
        TopLeft = 0,
        TopCenter,
        TopRight,
        CenterLeft,
        Center,
        CenterRight,
        BottomLeft,
        BottomCenter,
        BottomRight
    };
    static constexpr int kMaxFrames = 1000;

    // owner may be null (no widget: no size, no repaint); slot 1 ("renderData") to 8.
    explicit RenderData(RenderOwner* owner = nullptr, int slot = 1);

    const char* className() const override;
    QString toString() const override;
    int parse(const QString& text, bool header) override;
    bool setField(const QString& name, const QString& type, QTextStream& value) override;
    bool setInfo(const QString& name, const QString& type, QTextStream& value) override;
    bool command(const QString& text) override;

    // --- frames ---
    void setPixmapAnimation(const QString& name);
    void setTransparentFakePixmap(bool flag);
    // The fake frame, or the frame at index (clamped to the last; null when negative or
    // when there are none).
    zqPixmap frame(int index);
    int frameCount() const { return static_cast<int>(frames.size()); }
    // Puts an image in front of the frames (a page's blurred background) and repaints.
    void prependFrame(const zqPixmap& image);

    // --- image cache and pre-rendered images ---
    static ImageCache& imageCache();
    // "prerendered", the slot number from 2 on, "_", the widget's object name, ".png".
    QString prerenderedName() const;
    const zqPixmap& prerendered() const { return prerenderedImage; }
    // The image layer of frame 0 at the widget's final geometry (written by "PRERENDER").
    zqPixmap prerenderImage();
    // Writes that image as a PNG file named prerenderedName() into the form folder's
    // "prerendered/" (made when missing), when "prerender" is set and the name is a plain
    // file name. The command "PRERENDER" (debug builds only) runs it. True when written.
    bool writePrerendered();

    // --- layer drawing ---
    // Centre rectangle of the nine-slice image (null when no border is set).
    QRect bumpRect(const QImage& source) const;
    void drawNineSlice(QPainter& painter, int width, int height, const QImage& source, const QRect& centre,
                       int clipMode) const;
    // The frame fitted to the target size (nine-slice) and tinted.
    zqPixmap bumpImage(const QImage& source, int width, int height) const;
    // The image layer: fitted, aligned in the widget, drawn with shadow and draw mode.
    void draw(QPainter& painter, const QImage& frameImage, QPoint position) const;
    void drawWithEffects(QPainter& painter, const QImage& image, QPoint position) const;
    zqPixmap alignedImage(const QImage& source, QPoint& offset, QSize target) const;
    zqPixmap renderWithText(const QImage& source, const QString& text, QPoint& offset) const;
    void addTextLayer(QImage& image, const QString& text, QPoint& offset) const;

    // Size of the owner's widget, (-1, -1) without one.
    QSize targetSize() const;
    RenderOwner* getOwner() const { return owner; }
    int getSlot() const { return slot; }
    void setOwner(RenderOwner* o, int s)
    {
        owner = o;
        slot = s;
    }
    const QString& formFolder() const { return folder; }

    // --- the fields of the text form (defaults as constructed) ---
    bool fakePixmap = false;
    bool transparentFakePixmap = false;
    QString pixmapAnimation;
    QPoint pixmapOffset{0, 0};
    int drawIntensity = 256;
    int drawMode = Normal;
    int pixmapAlignment = TopLeft;
    QPoint shadowOffset{0, 0};
    int shadowBlur = 0;
    int shadowIntensity = 0;
    QColor shadowColor{0, 0, 0};
    int bumpLeft = -1;
    int bumpTop = -1;
    int bumpRight = -1;
    int bumpBottom = -1;
    QSize bumpShrink{0, 0};
    int bumpClipMode = 0;
    QString text;
    QPoint textOffset{0, 0};
    int textAlignment = TopLeft;
    QColor textColor{255, 255, 255};
    QColor colorTL{0, 0, 0};
    QColor colorBR{255, 255, 255};
    int colorIntensity = 0;
    int gradientAngle = 0;
    bool prerender = false;

    // The point size of the slot's text ("textSize" in a form's text; 0 keeps the widget's
    // own size). Not one of the written fields: toString() leaves it out.
    int textPointSize = 0;
    // The widget's font with the slot's point size, when the slot sets one.
    QFont textFont(const QFont& widgetFont) const;

private:
    void repaintOwner() const;
    void loadPrerendered();

    std::vector<zqPixmap> frames;
    zqPixmap fakeFrame;
    zqPixmap prerenderedImage;
    RenderOwner* owner;
    int slot;
    QString folder;
};

// Offset of an inner size aligned in an outer size (halves truncated toward zero); (0, 0)
// for values outside 0..8.
QPoint alignmentOffset(QSize inner, QSize outer, int alignment);
// Qt alignment flags of an alignment value; Qt::AlignJustify outside 0..8.
int alignmentFlags(int alignment);
// The value of an alignment name, 0 (TopLeft) when unknown; and the name of a value.
int alignmentFromName(const QString& name);
QString alignmentName(int alignment);
// Composes a text image over an image; a smaller image is first placed at offset on a
// transparent image of the size (offset then becomes (0, 0)).
void overlayTextImage(QImage& image, const QImage& textImage, QPoint& offset, QSize size);
