#include "zoDODI/zqQtGUI/RenderData.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <map>

#include "zoDODI/zqQtGUI/zqKitUtilities.h"

namespace {

const char* const kAlignmentNames[] = {"TopLeft",  "TopCenter",  "TopRight",     "CenterLeft", "Center",
                                       "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};
const char* const kModeNames[] = {"Normal", "Hardlight", "Subtract", "AboveText"};

// The alignment name table, filled on first use.
const std::map<QString, int>& alignmentTable()
{
    static const std::map<QString, int> table = [] {
        std::map<QString, int> t;
        for (int i = 0; i < 9; ++i)
            t.emplace(QString::fromLatin1(kAlignmentNames[i]), i);
        return t;
    }();
    return table;
}

bool isStreamSpace(QChar c)
{
    return c.isSpace();
}

QString colorText(const QColor& c)
{
    return QStringLiteral("0x") + QString::number(0xff000000u | (c.rgb() & 0xffffffu), 16).rightJustified(8, '0');
}

QColor colorFromInteger(std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    return QColor(static_cast<int>((u >> 16) & 0xff), static_cast<int>((u >> 8) & 0xff), static_cast<int>(u & 0xff));
}

// A zero run in an image name stands for the frame number: each run becomes a marker
// carrying its width (six zeros first, then five ... two), so the frame names are built
// without handing the name to a printf-style formatter.
constexpr ushort kRunMarker = 0xE000;

QString frameTemplate(const QString& name)
{
    QString t = name;
    if (!t.contains(QLatin1String("00")))
        return t;
    for (int width = 6; width >= 2; --width)
        t.replace(QString(width, QChar('0')), QString(QChar(static_cast<ushort>(kRunMarker + width))));
    return t;
}

bool hasRuns(const QString& templ)
{
    for (QChar c : templ)
        if (c.unicode() >= kRunMarker + 2 && c.unicode() <= kRunMarker + 6)
            return true;
    return false;
}

QString frameName(const QString& templ, int number)
{
    QString out;
    out.reserve(templ.size() + 8);
    for (QChar c : templ) {
        const ushort u = c.unicode();
        if (u >= kRunMarker + 2 && u <= kRunMarker + 6)
            out += QString::number(number).rightJustified(u - kRunMarker, QChar('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

// --- StringifyData ---

StringifyData::~StringifyData() = default;

QString StringifyData::toString() const
{
    return QStringLiteral("#OBJECT#") + QString::fromLatin1(className()) + QStringLiteral(":");
}

bool StringifyData::setField(const QString&, const QString&, QTextStream&)
{
    return false;
}

bool StringifyData::setInfo(const QString&, const QString&, QTextStream&)
{
    return false;
}

bool StringifyData::command(const QString&)
{
    return false;
}

QString StringifyData::escape(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("|"), QLatin1String("||"));
    out.replace(QLatin1String(";"), QLatin1String("|c"));
    return out;
}

QString StringifyData::unescape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '|' && i + 1 < text.size()) {
            const QChar n = text.at(i + 1);
            if (n == 'c') {
                out += ';';
                ++i;
                continue;
            }
            if (n == '|') {
                out += '|';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::int32_t StringifyData::readInteger(const QString& text, int* pos)
{
    int i = *pos;
    const int n = text.size();
    while (i < n && isStreamSpace(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) {
        negative = text.at(i) == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < n && text.at(i) == '0' && (text.at(i + 1) == 'x' || text.at(i + 1) == 'X')) {
        base = 16;
        i += 2;
    } else if (i + 1 < n && text.at(i) == '0' && (text.at(i + 1) == 'b' || text.at(i + 1) == 'B')) {
        base = 2;
        i += 2;
    } else if (i + 1 < n && text.at(i) == '0' && text.at(i + 1) >= '0' && text.at(i + 1) <= '7') {
        base = 8;
        ++i;
    }
    std::uint32_t value = 0;
    bool any = false;
    while (i < n) {
        const ushort c = text.at(i).unicode();
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0 || d >= base)
            break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        any = true;
        ++i;
    }
    *pos = i;
    if (!any)
        return 0;
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

int StringifyData::parse(const QString& text, bool header)
{
    enum Mode { Object, Info, Command } mode = Object;
    int pos = 0;
    if (header) {
        const QByteArray objectHeader = QByteArray("#OBJECT#") + className() + ":";
        if (compareAt(text, 0, "#INFO:", 6) == 0) {
            mode = Info;
            pos = 6;
        } else if (compareAt(text, 0, "#COMMAND:", 9) == 0) {
            mode = Command;
            pos = 9;
        } else if (compareAt(text, 0, objectHeader.constData(), objectHeader.size()) == 0) {
            pos = objectHeader.size();
        } else {
            return -1;
        }
    }
    while (pos < text.size()) {
        const int semi = text.indexOf(QChar(';'), pos);
        if (semi < 0)
            break;
        const QString item = text.mid(pos, semi - pos);
        pos = semi + 1;
        if (mode == Command) {
            command(item);
            continue;
        }
        const int open = item.indexOf(QChar('['));
        if (open < 0)
            continue;
        const int close = item.indexOf(QChar(']'), open + 1);
        if (close < 0)
            continue;
        int eq = close + 1;
        while (eq < item.size() && isStreamSpace(item.at(eq)))
            ++eq;
        if (eq >= item.size() || item.at(eq) != '=')
            continue;
        const QString name = item.left(open);
        const QString type = item.mid(open + 1, close - open - 1);
        QString value = unescape(item.mid(eq + 1));
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (mode == Info)
            setInfo(name, type, stream);
        else
            setField(name, type, stream);
    }
    return pos;
}

// --- ImageCache ---

zqPixmap* ImageCache::find(const QString& name)
{
    auto it = images.find(name);
    return it == images.end() ? nullptr : &it->second;
}

zqPixmap& ImageCache::entry(const QString& name)
{
    return images[name];
}

void ImageCache::reserve(std::size_t count)
{
    images.reserve(count);
}

void ImageCache::clear()
{
    images.clear();
}

// --- RenderData ---

RenderData::RenderData(RenderOwner* o, int s) : owner(o), slot(s) {}

const char* RenderData::className() const
{
    return "RenderData";
}

ImageCache& RenderData::imageCache()
{
    static ImageCache cache;
    return cache;
}

QString RenderData::toString() const
{
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    auto i = [](int v) { return QString::number(v); };
    auto pt = [](QPoint p) { return QString::number(p.x()) + ' ' + QString::number(p.y()); };
    auto sz = [](QSize s) { return QString::number(s.width()) + ' ' + QString::number(s.height()); };
    auto mode = [](int m) {
        return (m >= 0 && m < 4) ? QString::fromLatin1(kModeNames[m]) : QString::fromLatin1(kModeNames[0]);
    };
    QString out = StringifyData::toString();
    auto item = [&](const char* name, const char* type, const QString& value) {
        out += QLatin1String(name) + '[' + QLatin1String(type) + QLatin1String("]=") + value + ';';
    };
    item("fakePixmap", "bool", b(fakePixmap));
    item("transparentFakePixmap", "bool", b(transparentFakePixmap));
    item("pixmapAnimation", "QString", escape(pixmapAnimation));
    item("pixmapOffset", "QPoint", pt(pixmapOffset));
    item("drawIntensity", "int", i(drawIntensity));
    item("drawMode", "RenderMode", mode(drawMode));
    item("pixmapAlignment", "Alignment", alignmentName(pixmapAlignment));
    item("shadowOffset", "QPoint", pt(shadowOffset));
    item("shadowBlur", "int", i(shadowBlur));
    item("shadowIntensity", "int", i(shadowIntensity));
    item("shadowColor", "QColor", colorText(shadowColor));
    item("bumpLeft", "int", i(bumpLeft));
    item("bumpTop", "int", i(bumpTop));
    item("bumpRight", "int", i(bumpRight));
    item("bumpBottom", "int", i(bumpBottom));
    item("bumpShrink", "QSize", sz(bumpShrink));
    item("bumpClipMode", "int", i(bumpClipMode));
    item("text", "QString", escape(text));
    item("textOffset", "QPoint", pt(textOffset));
    item("textAlignment", "Alignment", alignmentName(textAlignment));
    item("textColor", "QColor", colorText(textColor));
    item("colorTL", "QColor", colorText(colorTL));
    item("colorBR", "QColor", colorText(colorBR));
    item("colorIntensity", "int", i(colorIntensity));
    item("gradientAngle", "int", i(gradientAngle));
    item("prerender", "bool", b(prerender));
    return out;
}

QFont RenderData::textFont(const QFont& widgetFont) const
{
    QFont font(widgetFont);
    if (textPointSize > 0)
        font.setPointSize(textPointSize);
    return font;
}

int RenderData::parse(const QString& textLine, bool header)
{
    const int result = StringifyData::parse(textLine, header);
    repaintOwner();
    return result;
}

bool RenderData::setField(const QString& name, const QString&, QTextStream& stream)
{
    const QString value = stream.readAll();
    int pos = 0;
    auto integer = [&] { return readInteger(value, &pos); };
    auto point = [&] {
        const int x = integer();
        const int y = integer();
        return QPoint(x, y);
    };
    auto size = [&] {
        const int w = integer();
        const int h = integer();
        return QSize(w, h);
    };
    if (name == QLatin1String("fakePixmap"))
        fakePixmap = integer() != 0;
    else if (name == QLatin1String("transparentFakePixmap"))
        setTransparentFakePixmap(integer() != 0);
    else if (name == QLatin1String("pixmapAnimation"))
        setPixmapAnimation(value);
    else if (name == QLatin1String("pixmapOffset"))
        pixmapOffset = point();
    else if (name == QLatin1String("drawIntensity"))
        drawIntensity = integer();
    else if (name == QLatin1String("drawMode"))
        drawMode = value == QLatin1String("Hardlight") ? Hardlight
                   : value == QLatin1String("Subtract") ? Subtract
                   : value == QLatin1String("AboveText") ? AboveText
                                                         : Normal;
    else if (name == QLatin1String("pixmapAlignment"))
        pixmapAlignment = alignmentFromName(value);
    else if (name == QLatin1String("shadowOffset"))
        shadowOffset = point();
    else if (name == QLatin1String("shadowBlur"))
        shadowBlur = integer();
    else if (name == QLatin1String("shadowIntensity"))
        shadowIntensity = integer();
    else if (name == QLatin1String("shadowColor"))
        shadowColor = colorFromInteger(integer());
    else if (name == QLatin1String("bumpLeft"))
        bumpLeft = integer();
    else if (name == QLatin1String("bumpTop"))
        bumpTop = integer();
    else if (name == QLatin1String("bumpRight"))
        bumpRight = integer();
    else if (name == QLatin1String("bumpBottom"))
        bumpBottom = integer();
    else if (name == QLatin1String("bumpShrink"))
        bumpShrink = size();
    else if (name == QLatin1String("bumpClipMode"))
        bumpClipMode = integer();
    else if (name == QLatin1String("text"))
        text = value;
    else if (name == QLatin1String("textOffset"))
        textOffset = point();
    else if (name == QLatin1String("textAlignment"))
        textAlignment = alignmentFromName(value);
    else if (name == QLatin1String("textColor"))
        textColor = colorFromInteger(integer());
    else if (name == QLatin1String("colorTL"))
        colorTL = colorFromInteger(integer());
    else if (name == QLatin1String("colorBR"))
        colorBR = colorFromInteger(integer());
    else if (name == QLatin1String("colorIntensity"))
        colorIntensity = integer();
    else if (name == QLatin1String("gradientAngle"))
        gradientAngle = integer();
    else if (name == QLatin1String("prerender")) {
        prerender = integer() != 0;
        if (prerender)
            setPixmapAnimation(pixmapAnimation);
    } else if (name == QLatin1String("textSize"))
        textPointSize = std::max(0, integer());
    else
        return false;
    return true;
}

bool RenderData::setInfo(const QString& name, const QString&, QTextStream& stream)
{
    if (name != QLatin1String("FormFolder"))
        return false;
    folder = stream.readLine();
    if (!folder.endsWith(QChar('/')))
        folder += QChar('/');
    return true;
}

bool RenderData::command(const QString& item)
{
    if (item == QLatin1String("PRERENDER")) {
#ifndef NDEBUG
        // A design-time command: release builds never write files for a form.
        writePrerendered();
#endif
        return true;
    }
    if (item == QLatin1String("CLEARCACHE")) {
        imageCache().clear();
        return false;
    }
    return false;
}

void RenderData::repaintOwner() const
{
    if (owner)
        owner->renderDataChanged();
}

void RenderData::setPixmapAnimation(const QString& name)
{
    if (prerender) {
        if (prerenderedImage.isNull())
            loadPrerendered();
        pixmapAnimation = name;
        return;
    }
    if (name == pixmapAnimation)
        return;
    pixmapAnimation = name;
    const QString templ = frameTemplate(name);
    frames.clear();
    if (templ.isEmpty()) {
        repaintOwner();
        return;
    }
    const bool sequence = hasRuns(templ);
    ImageCache& cache = imageCache();
    for (int i = 0; i < kMaxFrames; ++i) {
        const QString frameFile = frameName(templ, i);
        zqPixmap image;
        if (zqPixmap* hit = cache.find(frameFile)) {
            image = *hit;
        } else {
            image = zqPixmap::load(frameFile);
            if (image.width() <= 0 || image.height() <= 0)
                break;
            cache.entry(frameFile) = image;
        }
        frames.push_back(image);
        if (!sequence)
            break;
    }
    repaintOwner();
}

void RenderData::setTransparentFakePixmap(bool flag)
{
    if (flag != transparentFakePixmap)
        fakeFrame = zqPixmap();
    transparentFakePixmap = flag;
}

zqPixmap RenderData::frame(int index)
{
    if (fakePixmap) {
        QWidget* w = owner ? owner->renderTarget() : nullptr;
        if (!w)
            return zqPixmap();
        const QSize size = w->size();
        if (fakeFrame.isNull() || fakeFrame.size() != size) {
            if (size.width() <= 0 || size.height() <= 0)
                return zqPixmap();
            if (transparentFakePixmap) {
                fakeFrame = zqPixmap(size.width(), size.height(), QImage::Format_ARGB32);
                fakeFrame.fill(0x00ffffffu);
            } else {
                fakeFrame = zqPixmap(size.width(), size.height(), QImage::Format_ARGB32_Premultiplied);
                fakeFrame.fill(0xffffffffu);
            }
        }
        return fakeFrame;
    }
    if (index >= static_cast<int>(frames.size()))
        index = static_cast<int>(frames.size()) - 1;
    if (index < 0)
        return zqPixmap();
    return frames[static_cast<std::size_t>(index)];
}

void RenderData::prependFrame(const zqPixmap& image)
{
    frames.insert(frames.begin(), image);
    repaintOwner();
}

QString RenderData::prerenderedName() const
{
    QWidget* w = owner ? owner->renderTarget() : nullptr;
    QString name = QStringLiteral("prerendered");
    if (slot != 1)
        name += QString::number(slot);
    return name + QChar('_') + (w ? w->objectName() : QString()) + QStringLiteral(".png");
}

void RenderData::loadPrerendered()
{
    const QString name = prerenderedName();
    ImageCache& cache = imageCache();
    if (zqPixmap* hit = cache.find(name)) {
        prerenderedImage = *hit;
        return;
    }
    prerenderedImage = zqPixmap::load(name);
    cache.entry(name) = prerenderedImage; // a missing image is looked up only once
}

zqPixmap RenderData::prerenderImage()
{
    QWidget* w = owner ? owner->renderTarget() : nullptr;
    if (!w)
        return zqPixmap();
    std::vector<QWidget*> chain;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->layout())
            (*it)->layout()->activate();
    if (w->layout())
        w->layout()->activate();
    QCoreApplication::sendPostedEvents();
    if (w->width() <= 0 || w->height() <= 0)
        return zqPixmap();
    zqPixmap image(w->width(), w->height());
    image.fill(Qt::transparent);
    const zqPixmap first = frame(0);
    if (!first.isNull() || !text.isEmpty()) {
        QPainter painter(&image);
        draw(painter, first, pixmapOffset);
    }
    return image;
}

bool RenderData::writePrerendered()
{
    if (!prerender)
        return false;
    // The name comes from the form (the widget's object name): it must name a file
    // inside the folder, never a path.
    const QString name = prerenderedName();
    if (name.contains(QChar('/')) || name.contains(QChar('\\')) || name.contains(QChar('\0')))
        return false;
    const zqPixmap image = prerenderImage();
    const QString dir = folder + QStringLiteral("prerendered/");
    if (!QDir(dir).exists())
        QDir(folder.isEmpty() ? QStringLiteral(".") : folder).mkdir(QStringLiteral("prerendered"));
    return image.convertToFormat(QImage::Format_ARGB32).save(dir + name, "PNG");
}

// --- alignment ---

int alignmentFromName(const QString& name)
{
    const auto& table = alignmentTable();
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

QString alignmentName(int alignment)
{
    return (alignment >= 0 && alignment < 9) ? QString::fromLatin1(kAlignmentNames[alignment])
                                             : QStringLiteral("unknown");
}
