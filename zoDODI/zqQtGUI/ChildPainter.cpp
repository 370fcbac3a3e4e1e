/*
 * A stale mark drives all painting here: update sets it and queues a visible widget, flush turns
 * the queue into Qt updates, and paint has renderCache rebuild the image before copying the
 * exposed area. A rebuild first brings the cache of the widget behind up to date and copies from
 * it, so the work runs from the outer widgets inwards. Since each cache contains its background, a
 * change must also reach the kit widgets inside, which is why update passes itself on. The queue
 * is one unlocked static map, so these calls belong on the GUI thread.
 */
#include "zoDODI/zqQtGUI/ChildPainter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <map>
#include <set>

#include "zoDODI/zqQtGUI/zqStyle.h"

namespace {

// Widgets waiting for their gathered repaint, ordered by address, each at most once.
std::map<QWidget*, bool>& pendingRepaints()
{
    static std::map<QWidget*, bool> pending;
    return pending;
}

} // namespace

// --- RepaintScheduler ---

RepaintScheduler::RepaintScheduler(QWidget* w) : widget(w) {}

RepaintScheduler::~RepaintScheduler()
{
    // The queue holds raw pointers, and flush would dereference a destroyed widget if its entry
    // stayed.
    pendingRepaints().erase(widget);
}

void RepaintScheduler::repaintNow()
{
    if (widget)
        widget->repaint(0, 0, widget->width(), widget->height());
}

void RepaintScheduler::schedule(QWidget* w)
{
    if (w)
        pendingRepaints().emplace(w, true);
}

bool RepaintScheduler::isPending(const QWidget* w)
{
    return pendingRepaints().count(const_cast<QWidget*>(w)) != 0;
}

std::size_t RepaintScheduler::pendingCount()
{
    return pendingRepaints().size();
}

void RepaintScheduler::flush()
{
    std::map<QWidget*, bool>& pending = pendingRepaints();
    std::set<QWidget*> windows;
    while (!pending.empty()) {
        // The entry is removed before the widget is touched and the first one is looked up afresh
        // each time, so no iterator is held across the Qt calls and entries added meanwhile are
        // still handled.
        QWidget* w = pending.begin()->first;
        pending.erase(pending.begin());
        if (w->testAttribute(Qt::WA_WState_InPaintEvent))
            continue; // painting right now: its paint already shows the change
        w->update(0, 0, w->width(), w->height());
        windows.insert(w->window());
    }
    // Qt posts the updates as update requests to the windows; delivering them now paints
    // the windows at once, also where no Qt event loop runs (inside a host).
    for (QWidget* window : windows)
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
}

// --- ChildPainter ---

ChildPainter::ChildPainter(QWidget* w) : RepaintScheduler(w)
{
    for (int i = 0; i < kSlots; ++i)
        slots_[i].setOwner(this, i + 1);
    if (widget)
        widget->setStyle(zqStyle::instance());
}

ChildPainter::~ChildPainter() = default;

RenderData& ChildPainter::renderData(int slot)
{
    // Slots count from 1 and out-of-range numbers are clamped: 0 gives the first slot, 9 gives the
    // eighth.
    return slots_[std::min(std::max(slot, 1), kSlots) - 1];
}

const RenderData& ChildPainter::renderData(int slot) const
{
    return slots_[std::min(std::max(slot, 1), kSlots) - 1];
}

QString ChildPainter::renderDataString(int slot) const
{
    return renderData(slot).toString();
}

int ChildPainter::setRenderDataString(int slot, const QString& text)
{
    return renderData(slot).parse(text, true);
}

ChildPainter* ChildPainter::of(QObject* object)
{
    return dynamic_cast<ChildPainter*>(object);
}

bool ChildPainter::isPassThrough(const QWidget* w)
{
    return w->layout() != nullptr || w->inherits("QSplitter") ||
           w->objectName() == QLatin1String("qt_scrollarea_viewport");
}

void ChildPainter::update()
{
    // A painter already marked has passed the request on, so repeated changes before the next
    // render cost nothing and do not walk the children again.
    if (updateRequested)
        return;
    updateRequested = true;
    if (widget && widget->testAttribute(Qt::WA_WState_Visible))
        schedule(widget);
    updateChildren();
}

namespace {

void updateKitWidgetsIn(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        auto* w = static_cast<QWidget*>(child);
        // The walk stops at a kit widget because its own update continues below it. Pass-through
        // containers have no cache and are searched directly; other plain widgets are left out
        // with everything inside them.
        if (ChildPainter* painter = ChildPainter::of(w))
            painter->update();
        else if (ChildPainter::isPassThrough(w))
            updateKitWidgetsIn(w);
    }
}

} // namespace

void ChildPainter::updateChildren()
{
    if (widget)
        updateKitWidgetsIn(widget);
}

bool ChildPainter::textStyleChanged()
{
    if (!widget || renderData(1).text.isEmpty())
        return false;
    if (widget->font() != lastFont)
        return true;
    return widget->palette().brush(QPalette::WindowText) != QBrush(lastTextColor);
}

QWidget* ChildPainter::backgroundSource(QPoint* offset) const
{
    QPoint off = widget ? widget->pos() : QPoint();
    QWidget* candidate = widget ? widget->parentWidget() : nullptr;
    // Positions add up along the way: a widget at (10, 5) in a viewport at (2, 3) of a kit widget
    // gets that kit widget and offset (12, 8). The result may also be a plain widget or null, so
    // callers test it with of.
    while (candidate && isPassThrough(candidate) && !candidate->isWindow()) {
        off += candidate->pos();
        candidate = candidate->parentWidget();
    }
    if (offset)
        *offset = off;
    return candidate;
}

bool ChildPainter::paint(QPaintEvent* event)
{
    QPoint offset;
    QWidget* source = backgroundSource(&offset);
    // The cache includes the background as seen from the old position, so a shift against the
    // source makes it stale even when the widget itself did not change. This also catches a moved
    // container in between.
    if (source && of(source) && offset != backgroundOffset)
        updateRequested = true;
    renderCache();
    QPainter painter(widget);
    const QRect area = event ? event->rect() : widget->rect();
    // A widget opaque to Qt has nothing painted beneath it: its cache replaces what the
    // window showed there. Drawn over it, a cache short of opaque (a layer faded below full
    // strength) would mix with the last picture, and each repaint would change the result.
    if (widget->testAttribute(Qt::WA_OpaquePaintEvent))
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (cache.isNull())
        paintBackground(painter, area);
    else
        painter.drawImage(area.topLeft(), cache, area);
    return false;
}

bool ChildPainter::renderCache()
{
    if (!widget)
        return false;
    const QSize size(widget->rect().width(), widget->rect().height());
    // A cache is reused only when the size matches, no update is pending and the text style is the
    // same.
    if (cache.size() != size)
        updateRequested = true;
    else if (!updateRequested && !textStyleChanged())
        return false;

    zqPixmap image;
    if (size.width() > 0 && size.height() > 0) {
        image = zqPixmap(size.width(), size.height(), QImage::Format_ARGB32_Premultiplied);
        // Texts are drawn for the widget's own density (see zqOwnDensity).
        if (image.logicalDpiX() != widget->logicalDpiX() || image.logicalDpiY() != widget->logicalDpiY()) {
            // Qt stores image density in dots per metre, and an inch is 0.0254 m: 96 dpi becomes
            // 3780. It is set before the painter opens on the image.
            image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
            image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
        }
        // A new image has undefined pixels, and some may stay unpainted when there is no kit
        // widget behind or its cache is empty.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintBackground(painter, QRect(0, 0, size.width(), size.height()));
        render(painter);
    }
    cache = zqPixmap(image.copy());
    lastFont = widget->font();
    lastTextColor = widget->palette().brush(QPalette::WindowText).color();
    updateRequested = false;
    for (QWidget* p = widget->parentWidget(); p; p = p->parentWidget()) {
        ChildPainter* enclosing = of(p);
        if (!enclosing)
            continue;
        if (!enclosing->updateRequested)
            break;
        enclosing->updateRequested = false;
    }
    return true;
}

void ChildPainter::paintBackground(QPainter& painter, QRect area)
{
    QPoint offset;
    QWidget* source = backgroundSource(&offset);
    if (ChildPainter* behind = source ? of(source) : nullptr) {
        // This climbs recursively until a source is current, so the copy below never takes an
        // outdated background. With offset (12, 8), area (0, 0, 20, 10) is read from (12, 8, 20,
        // 10) of the source.
        behind->renderCache();
        if (!behind->cache.isNull())
            painter.drawImage(area.topLeft(), behind->cache,
                              QRect(area.x() + offset.x(), area.y() + offset.y(), area.width(), area.height()));
    }
    // Remembered for paint, which compares it with the current offset to notice a move.
    backgroundOffset = offset;
}

void ChildPainter::drawLayers(QPainter& painter, int frame, int lowestSlot, std::uint32_t skipMask)
{
    // Counting down leaves the lowest slot on top. A skipMask of 5 (bits 0 and 2) leaves out slots
    // 1 and 3.
    for (int n = kSlots; n >= std::max(lowestSlot, 1); --n) {
        RenderData& rd = renderData(n);
        if ((skipMask >> (n - 1)) & 1u)
            continue;
        if (rd.drawIntensity <= 0 || rd.drawMode == RenderData::AboveText)
            continue;
        int shown = frame;
        // The automation layer takes its frame from automation, not from the caller's frame.
        if (n == automationLayer) {
            if (automation < 0)
                continue;
            shown = automation;
        }
        const zqPixmap image = rd.frame(shown);
        if (!image.isNull() || !rd.text.isEmpty())
            rd.draw(painter, image, rd.pixmapOffset);
    }
}

bool ChildPainter::drawLayerForValue(QPainter& painter, double value, int slot)
{
    RenderData& rd = renderData(slot);
    if (rd.drawIntensity <= 0 || rd.drawMode == RenderData::AboveText)
        return false;
    const int count = rd.frameCount();
    // Adding 0.5 before truncation rounds to the nearest frame: with 5 frames, 0.6 gives 2.9 and
    // so frame 2. The value is not clamped here, so callers keep it within 0 to 1.
    if (!rd.fakePixmap && count > 1)
        rd.draw(painter, rd.frame(static_cast<int>((count - 1) * value + 0.5)), rd.pixmapOffset);
    else if (rd.fakePixmap || count == 1 || (count == 0 && !rd.text.isEmpty()))
        rd.draw(painter, rd.frame(0), rd.pixmapOffset);
    // True means the slot was eligible, even if it had neither frames nor text to draw.
    return true;
}

bool ChildPainter::childHook(QChildEvent*)
{
    // True lets zqPainted run the base class's handler too; an override answering false suppresses
    // it. The same holds for the move and resize hooks.
    return true;
}

bool ChildPainter::moveHook(QMoveEvent*)
{
    return true;
}

bool ChildPainter::resizeHook(QResizeEvent*)
{
    return true;
}
