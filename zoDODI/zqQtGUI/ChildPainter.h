#pragma once
// The painting mix-in of every kit widget. It owns the widget's eight render
// descriptions (properties "renderData", "render2Data" .. "render8Data"), renders the
// widget into a cached image only when something changed (starting from a copy of its
// background source's cache, so each widget carries its background) and answers every
// paint event by copying from that cache.
//
// Update requests are gathered: ChildPainter::update marks the painter and enters the
// widget in one process-wide list; RepaintScheduler::flush gives each listed widget one
// Qt update and delivers the posted update requests of the affected windows at once.
//
// A kit widget derives from QWidget and ChildPainter, forwards paintEvent to paint (its
// base handler runs only when that answers true), childEvent / moveEvent / resizeEvent
// to the hooks (calling ChildPainter::update after a move or resize), and implements
// render, usually with drawLayers.
#include "zoDODI/zqQtGUI/zqOwnDensity.h"
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>

#include <cstdint>

#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqPixmap.h"

class QChildEvent;
class QMoveEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;
class QWidget;

class RepaintScheduler {
public:
    explicit RepaintScheduler(QWidget* widget);
    // Removes the widget from the pending repaints.
    virtual ~RepaintScheduler();

    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;

    // Repaints the whole widget at once (Qt's synchronous repaint).
    virtual void repaintNow();

    // One Qt update for every pending widget (not for one that is painting right now),
    // then delivery of the posted update requests of their windows.
    static void flush();
    static bool isPending(const QWidget* widget);
    static std::size_t pendingCount();

    QWidget* scheduledWidget() const { return widget; }

protected:
    static void schedule(QWidget* widget);

    QWidget* widget;
};

class ChildPainter : public RepaintScheduler, public RenderOwner {
public:
    static constexpr int kSlots = 8;

    explicit ChildPainter(QWidget* widget);
    ~ChildPainter() override;

    // Requests a re-render (and schedules a repaint when the widget is visible); passes
    // the request on to the kit widgets inside.
    virtual void update();
    virtual void updateChildren();
    // Draws the widget's own content into the cache.
    virtual void render(QPainter& painter) = 0;
    // Whether the font or text colour changed since the last re-render (slot 1 text only).
    virtual bool textStyleChanged();
    // Paint-event handling: copy from the (re-rendered) cache; answers false.
    virtual bool paint(QPaintEvent* event);
    virtual bool childHook(QChildEvent* event);
    virtual bool moveHook(QMoveEvent* event);
    virtual bool resizeHook(QResizeEvent* event);

    // Brings the cache up to date; true when it rendered.
    bool renderCache();
    // Copies the background source's cache behind the area.
    void paintBackground(QPainter& painter, QRect area);
    // Slots 8 down to lowestSlot as layers (slot 8 at the bottom), skipping slots whose bit
    // (slot - 1) is set in skipMask, invisible ones and AboveText ones.
    void drawLayers(QPainter& painter, int frame, int lowestSlot, std::uint32_t skipMask);
    // One slot with the frame nearest to value (0..1) times (frames - 1).
    bool drawLayerForValue(QPainter& painter, double value, int slot);

    // Slot 1 to 8.
    RenderData& renderData(int slot);
    const RenderData& renderData(int slot) const;
    // The property face of a slot: text form, and parsing with the header required.
    QString renderDataString(int slot) const;
    int setRenderDataString(int slot, const QString& text);

    // The property face of the slots ("renderData" .. "render8Data").
    QString renderData1() const { return renderDataString(1); }
    QString renderData2() const { return renderDataString(2); }
    QString renderData3() const { return renderDataString(3); }
    QString renderData4() const { return renderDataString(4); }
    QString renderData5() const { return renderDataString(5); }
    QString renderData6() const { return renderDataString(6); }
    QString renderData7() const { return renderDataString(7); }
    QString renderData8() const { return renderDataString(8); }

    // The painter of a kit widget, or null for other objects.
    static ChildPainter* of(QObject* object);
    // Layouts, splitters and scroll-area viewports are looked through.
    static bool isPassThrough(const QWidget* widget);
    // The widget behind this one (passing through containers) and our offset in it.
    QWidget* backgroundSource(QPoint* offset) const;

    QWidget* paintedWidget() const { return widget; }
    // The render descriptions' face: a changed description re-renders (update), and
    // draws for the painted widget.
    void renderDataChanged() override { update(); }
    QWidget* renderTarget() const override { return widget; }
    bool isUpdateRequested() const { return updateRequested; }
    const zqPixmap& cachedImage() const { return cache; }
    int automationLayer = 0; // slot showing the automation state, 0 none
    int automation = -1;     // its frame; negative hides that layer
    QPoint lastBackgroundOffset() const { return backgroundOffset; }

protected:
    // Stores a setting and requests a re-render when it changed.
    template <typename T>
    void changeAndUpdate(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        update();
    }

    bool updateRequested = true;
    zqPixmap cache;
    QFont lastFont;
    QColor lastTextColor;
    RenderData slots_[kSlots];
    QPoint backgroundOffset{-1, -1};
};

// A kit widget: Base (a QWidget class) painted by Painter (a ChildPainter). Paint events
// go to the painter (Base's handler runs only when it answers true); child, move and
// resize events to the painter's hooks, a move or resize then re-renders.
template <typename Base, typename Painter = ChildPainter>
class zqPainted : public zqOwnDensity<Base>, public Painter {
public:
    explicit zqPainted(QWidget* parent) : zqOwnDensity<Base>(parent), Painter(this) {}

    void update() override { ChildPainter::update(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (this->paint(e))
            Base::paintEvent(e);
    }
    void childEvent(QChildEvent* e) override
    {
        if (this->childHook(e))
            Base::childEvent(e);
    }
    void moveEvent(QMoveEvent* e) override
    {
        if (this->moveHook(e))
            Base::moveEvent(e);
        ChildPainter::update();
    }
    void resizeEvent(QResizeEvent* e) override
    {
        if (this->resizeHook(e))
            Base::resizeEvent(e);
        ChildPainter::update();
    }
};
