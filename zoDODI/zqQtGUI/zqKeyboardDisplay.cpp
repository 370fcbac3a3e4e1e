#include "zoDODI/zqQtGUI/zqKeyboardDisplay.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Frames of the black keys by pitch class (C#, D#, F#, G#, A#), -1 for white keys.
int blackIndex(int pitchClass)
{
    switch (pitchClass) {
    case 1: return 0;
    case 3: return 1;
    case 6: return 2;
    case 8: return 3;
    case 10: return 4;
    default: return -1;
    }
}

int pitchClass(int key)
{
    return ((key % 12) + 12) % 12;
}

} // namespace

zqKeyboardDisplay::zqKeyboardDisplay(QWidget* parent) : zqPainted<QWidget>(parent)
{
    std::memset(keyState, 1, sizeof keyState);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_MouseTracking);
}

zqKeyboardDisplay::~zqKeyboardDisplay()
{
    // A keyboard destroyed with a key held down ends its note.
    if (zqPressWatch::holds(this))
        zqPressWatch::end(this);
}

bool zqKeyboardDisplay::isBlack(int key)
{
    return blackIndex(pitchClass(key)) >= 0;
}

// --- geometry ---

double zqKeyboardDisplay::whiteWidth() const
{
    int whites = 0;
    for (int k = lowKey; k <= highKey; ++k)
        whites += isBlack(k) ? 0 : 1;
    return whites > 0 ? static_cast<double>(width()) / whites : width();
}

int zqKeyboardDisplay::blackWidth() const
{
    int whites = 0;
    for (int k = lowKey; k <= highKey; ++k)
        whites += isBlack(k) ? 0 : 1;
    if (whites == 0)
        return width();
    return static_cast<int>(whiteWidth() * 0.6000000000000001) | 1;
}

int zqKeyboardDisplay::blackHeight() const
{
    return (3 * height()) / 5;
}

int zqKeyboardDisplay::blackKeyOffset(int key) const
{
    const int u = blackWidth();
    const int q = std::max(u / 4, 1);
    const int pc = pitchClass(key);
    int offset = 0;
    if (pc == 1 || pc == 6)
        offset = q + 1 - u;
    else if (pc == 3 || pc == 10)
        offset = -q;
    else if (pc == 8)
        offset = -(u / 2);
    const int index = blackIndex(pc);
    return index >= 0 ? offset + blackOffset[index] : offset;
}

std::vector<zqKeyboardDisplay::KeyPlace> zqKeyboardDisplay::layout() const
{
    std::vector<KeyPlace> places;
    const int W = width(), H = height();
    const double f = whiteWidth();
    const int u = blackWidth();
    const int bh = blackHeight();
    double t = 0.0;
    for (int k = 0; k <= highKey - lowKey; ++k) {
        int key, left, right;
        if (drawLeftToRight) {
            key = lowKey + k;
            left = static_cast<int>(t + 0.5);
            right = static_cast<int>(t + f + 0.5);
        } else {
            key = highKey - k;
            left = W - static_cast<int>(t + f + 0.5);
            right = W - static_cast<int>(t + 0.5);
        }
        if (!isBlack(key)) {
            places.push_back({key, QRect(QPoint(left, 0), QPoint(right, H - 1))});
            t += f;
        } else {
            const int x = left + blackKeyOffset(key);
            places.push_back({key, QRect(QPoint(x, 0), QPoint(x + u - 1, bh - 1))});
        }
    }
    return places;
}

int zqKeyboardDisplay::keyAt(QPoint p) const
{
    if (p.y() < 0 || p.y() > height())
        return -1;
    const std::vector<KeyPlace> places = layout();
    // Black keys lie over the white ones: they are hit where they are drawn.
    for (const KeyPlace& place : places)
        if (isBlack(place.key) && place.rect.contains(p))
            return place.key;
    // White keys share their border column; a point there belongs to the key it starts.
    for (const KeyPlace& place : places) {
        if (isBlack(place.key))
            continue;
        const QRect& r = place.rect;
        if (p.x() >= r.left() && (p.x() < r.right() || (p.x() == r.right() && r.right() >= width() - 1)))
            return place.key;
    }
    return -1;
}

// --- drawing ---

int zqKeyboardDisplay::whiteFrame(int key) const
{
    if (key == lowestKey)
        return 7;
    if (key == highestKey)
        return 8;
    static const int frames[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    return frames[pitchClass(key)];
}

zqPixmap zqKeyboardDisplay::tinted(const QImage& image, int key) const
{
    const bool white = !isBlack(key);
    if (key < 0 || key > 127)
        return zqPixmap::fade(image, inactiveDrawIntensity);
    if (curKeyswitchMarks[key]) {
        const QColor& c = white ? curKeyswitchWhiteColor : curKeyswitchBlackColor;
        return zqPixmap::colorize(image, c, c.alpha());
    }
    if (keyswitchMarks[key]) {
        const QColor& c = white ? keyswitchWhiteColor : keyswitchBlackColor;
        return zqPixmap::colorize(image, c, c.alpha());
    }
    const bool active = key >= activeLowKey && key <= activeHighKey;
    if (active && keyState[key] == 2) {
        const QColor& c = white ? rexWhiteColor : rexBlackColor;
        return zqPixmap::colorize(image, c, c.alpha());
    }
    if (active && keyState[key] != 0)
        return zqPixmap(image);
    return zqPixmap::fade(image, inactiveDrawIntensity);
}

void zqKeyboardDisplay::drawBackgroundLayers(QPainter& painter)
{
    const std::uint32_t skip = (octaveNoLayer >= 1 && octaveNoLayer <= kSlots) ? 1u << (octaveNoLayer - 1) : 0u;
    drawLayers(painter, 0, 7, skip);
}

void zqKeyboardDisplay::paintBlackKey(QPainter& painter, int key, QRect rect, bool down)
{
    RenderData& rd = renderData(down ? 4 : 2);
    const zqPixmap image = rd.frame(blackIndex(pitchClass(key)));
    if (image.isNull())
        return;
    const zqPixmap fitted = tinted(rd.bumpImage(image, rect.width(), rect.height()), key);
    painter.drawImage(rect.topLeft() + rd.pixmapOffset, fitted);
}

void zqKeyboardDisplay::paintWhiteKey(QPainter& painter, int key, QRect rect, bool down)
{
    RenderData& rd = renderData(down ? 3 : 1);
    const int frame = whiteFrame(key);
    const zqPixmap image = rd.frame(frame);
    if (!image.isNull()) {
        painter.drawImage(rect.topLeft() + rd.pixmapOffset, tinted(rd.bumpImage(image, rect.width(), rect.height()), key));
        const bool ltr = drawLeftToRight;
        const bool noShadow = ltr ? (key >= 127 || key == highestKey) : (key <= 0 || key == lowestKey);
        if (!noShadow) {
            int next = ltr ? key + 1 : key - 1;
            if (isBlack(next)) {
                RenderData& shadow = renderData(5);
                const zqPixmap s = shadow.frame((down ? 1 : 0) + (held(next) ? 2 : 0));
                if (!s.isNull()) {
                    int x = rect.left() + shadow.pixmapOffset.x() + blackKeyOffset(next);
                    if (ltr)
                        x += static_cast<int>(whiteWidth());
                    painter.drawImage(QPoint(x, rect.top() + shadow.pixmapOffset.y()),
                                      tinted(shadow.bumpImage(s, rect.width(), rect.height()), key));
                }
                next = ltr ? key + 2 : key - 2;
            }
            if (down && !held(next)) {
                RenderData& side = renderData(6);
                const zqPixmap s = side.frame(0);
                if (!s.isNull())
                    painter.drawImage(rect.topLeft() + side.pixmapOffset,
                                      tinted(side.bumpImage(s, rect.width(), rect.height()), key));
            }
        }
    }
    if (frame == 0 && octaveNoLayer >= 1 && octaveNoLayer <= kSlots) {
        const RenderData& numbers = renderData(octaveNoLayer);
        painter.setPen(numbers.textColor);
        painter.setFont(font());
        painter.drawText(rect.translated(numbers.textOffset), alignmentFlags(numbers.textAlignment),
                         QString::number(key / 12 - 2));
    }
}

void zqKeyboardDisplay::paintKeys(QPainter& painter)
{
    drawBackgroundLayers(painter);
    for (const KeyPlace& place : layout()) {
        if (isBlack(place.key))
            paintBlackKey(painter, place.key, place.rect, held(place.key));
        else
            paintWhiteKey(painter, place.key, place.rect, held(place.key));
    }
}

void zqKeyboardDisplay::render(QPainter& painter)
{
    paintKeys(painter);
}

bool zqKeyboardDisplay::paint(QPaintEvent* event)
{
    ChildPainter::paint(event);
    QPainter painter(this);
    paintKeys(painter);
    return false;
}

// --- properties and test slots ---

void zqKeyboardDisplay::setCurKeyswitch(int k)
{
    if (k == curKeyswitch)
        return;
    if (curKeyswitch >= 0 && curKeyswitch < 128)
        curKeyswitchMarks[curKeyswitch] = 0;
    curKeyswitch = k;
    if (k >= 0 && k < 128)
        curKeyswitchMarks[k] = 1;
    ChildPainter::update();
}

void zqKeyboardDisplay::testNoteOn(int key, int)
{
    if (key < 0 || key > 127 || keyDown[key])
        return;
    keyDown[key] = 1;
    ChildPainter::update();
}

void zqKeyboardDisplay::testNoteOff(int key)
{
    if (key < 0 || key > 127 || !keyDown[key])
        return;
    keyDown[key] = 0;
    ChildPainter::update();
}

// --- mouse ---

void zqKeyboardDisplay::mousePressEvent(QMouseEvent* e)
{
    const QPoint at = e->localPos().toPoint();
    const int key = keyAt(at);
    e->accept();
    if (e->button() != Qt::LeftButton) {
        emit contextMenuRequested(key, at);
        return;
    }
    if (key < 0)
        return;
    const int h = isBlack(key) ? (3 * (height() - 1) + 3) / 5 : height() - 1;
    const int velocity = std::min(std::max(h > 0 ? at.y() * 127 / h : 127, 1), 127);
    lastVelocity = velocity;
    mouseKey = key;
    zqPressWatch::hold(this, this);
    emit noteOn(key, velocity);
    if (glissando && !isKeyswitch(key))
        glissandoActive = true;
    if (key != selectedKey) {
        selectedKey = key;
        ChildPainter::update();
    }
}

void zqKeyboardDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    glissandoActive = false;
    if (e->button() == Qt::LeftButton)
        zqPressWatch::drop(this);
    if (e->button() == Qt::LeftButton && mouseKey >= 0) {
        emit noteOff(mouseKey);
        mouseKey = -1;
    }
}

void zqKeyboardDisplay::endPress()
{
    glissandoActive = false;
    if (mouseKey >= 0) {
        const int key = mouseKey;
        mouseKey = -1;
        emit noteOff(key);
    }
}

void zqKeyboardDisplay::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->localPos().toPoint();
    if (rect().contains(at)) {
        const int key = keyAt(at);
        if (key < 0)
            return;
        if (glissandoActive && key != mouseKey && !isKeyswitch(key)) {
            if (mouseKey >= 0)
                emit noteOff(mouseKey);
            mouseKey = key;
            emit noteOn(key, lastVelocity);
        }
        emit hoveringKey(key);
    } else if (mouseKey >= 0) {
        emit noteOff(mouseKey);
        mouseKey = -1;
    }
}
