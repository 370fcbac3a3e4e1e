#pragma once
// Whether the screen shows what a window's widgets hold now, told by Qt's paints instead of
// by grabs that agree (which a busy machine may satisfy before a paint came). A watch on the
// application notes, at each paint of a widget onto its window, what the widget draws from
// (its value, text, list position and render descriptions) and which pixels of the window
// it painted last: a later paint of another widget there (a page over it, a parent's repaint
// beneath it, a sibling moved onto it) takes those pixels over. A widget shows what it holds
// once every pixel of the window where it is on top was last painted by it, since it came to
// hold what it draws from now.
//
// The watch belongs to the Qt thread: it is made, asked and deleted there. Qt flushes a
// window's paint to the X server at once, on its own connection: a grab through that
// connection (QScreen::grabWindow) after a check that holds shows what was painted.
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

namespace testcommon {

// What a widget draws from, as far as its properties tell: its value, text, position in a
// list or a frame, check state, and a kit widget's render descriptions.
inline QString drawnState(const QWidget* w)
{
    static const char* const kDrawnFrom[] = {"value",       "text",        "currentIndex", "position",
                                             "checked",     "renderData",  "render2Data",  "render3Data",
                                             "render4Data", "render5Data", "render6Data",  "render7Data",
                                             "render8Data"};
    QString state;
    const QMetaObject* meta = w->metaObject();
    for (const char* name : kDrawnFrom)
        if (meta->indexOfProperty(name) >= 0)
            state += QLatin1String(name) + QLatin1Char('=') + w->property(name).toString() + QLatin1Char(';');
    return state;
}

class PaintWatch : public QObject {
public:
    // Watches every widget of the application from now on (the application is its parent).
    PaintWatch() : QObject(QCoreApplication::instance()) { parent()->installEventFilter(this); }
    ~PaintWatch() override
    {
        if (parent())
            parent()->removeEventFilter(this);
    }

    // What the screen showed is gone (the host hid its window): from now on a widget shows
    // its state only once painted again.
    void mark()
    {
        for (auto& entry : painted)
            entry.second.owned = QRegion();
    }

    // Paints of the widget onto its window so far.
    int paints(const QWidget* w) const
    {
        const auto found = painted.find(w);
        return found == painted.end() ? 0 : found->second.paints;
    }

    // Paints so far of area and the widgets inside it (in its window).
    int paintsWithin(const QWidget* area) const
    {
        int paints = 0;
        for (const auto& entry : painted)
            if (entry.first == area || area->isAncestorOf(entry.first))
                paints += entry.second.paints;
        return paints;
    }

    // The visible widgets of area (area and the widgets inside it, but for those named in
    // skipped and the widgets inside those) that do not show what they hold now, each named
    // with its class and what it lacks. Empty when the screen shows the whole area as it
    // stands.
    std::string notShown(QWidget* area, const std::vector<QString>& skipped = {}) const
    {
        std::string missing;
        for (const auto& [w, where] : onTop(area->window())) {
            if (where.isEmpty() || (w != area && !area->isAncestorOf(w)) || inside(w, area, skipped))
                continue;
            const auto found = painted.find(w);
            std::string lacks;
            if (found == painted.end())
                lacks = "never painted";
            else if (found->second.state != drawnState(w))
                lacks = "not painted since it changed";
            else if (!(where - found->second.owned).isEmpty())
                lacks = "not painted since the screen lost it";
            if (!lacks.empty())
                missing += (missing.empty() ? "" : ", ") + w->objectName().toStdString() + " (" +
                           w->metaObject()->className() + ", " + lacks + ")";
        }
        return missing;
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType() || !ontoTheScreen(static_cast<QWidget*>(object)))
            return false;
        auto* w = static_cast<QWidget*>(object);
        const QWidget* window = w->window();
        const QRegion region = inWindow(w, static_cast<QPaintEvent*>(event)->region());
        const QRect bounds = region.boundingRect();
        for (auto& entry : painted)
            if (entry.second.window == window && entry.second.owned.boundingRect().intersects(bounds))
                entry.second.owned -= region;
        auto found = painted.find(w);
        if (found == painted.end()) {
            found = painted.emplace(w, Painted()).first;
            connect(w, &QObject::destroyed, this, [this, w] { painted.erase(w); });
        }
        Painted& p = found->second;
        const QString state = drawnState(w);
        if (p.state != state || p.window != window) {
            p.state = state;
            p.window = window;
            p.owned = QRegion();
        }
        p.owned += region;
        ++p.paints;
        return false;
    }

private:
    struct Painted {
        QString state;                   // at the last paint
        const QWidget* window = nullptr; // at the last paint
        QRegion owned;                   // of the window: painted last by this widget, since the state was this one
        int paints = 0;
    };

    // Where each visible widget of the window is on top, in the window's coordinates: Qt
    // paints a widget, then its children from the lowest up, each within its parent.
    static std::vector<std::pair<QWidget*, QRegion>> onTop(QWidget* window)
    {
        std::vector<std::pair<QWidget*, QRegion>> top;
        const std::function<void(QWidget*, const QRegion&)> walk = [&](QWidget* w, const QRegion& within) {
            const QRegion where = within & inWindow(w, QRegion(w->rect()));
            if (where.isEmpty())
                return;
            const QRect bounds = where.boundingRect();
            for (auto& below : top)
                if (below.second.boundingRect().intersects(bounds))
                    below.second -= where;
            top.emplace_back(w, where);
            for (QObject* child : w->children())
                if (child->isWidgetType() && !static_cast<QWidget*>(child)->isHidden() &&
                    !static_cast<QWidget*>(child)->isWindow())
                    walk(static_cast<QWidget*>(child), where);
        };
        if (window->isVisible())
            walk(window, inWindow(window, QRegion(window->rect())));
        return top;
    }

    static QRegion inWindow(const QWidget* w, const QRegion& region)
    {
        return region.translated(w->mapTo(w->window(), QPoint(0, 0)));
    }

    // Whether the widget paints into its window's backing store, which Qt flushes to the
    // screen (not into a picture: QWidget::render, grab). Qt 5 tells where a widget's paint
    // goes through this call alone, marked as outdated for Qt 6.
    static bool ontoTheScreen(QWidget* w)
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        QPaintDevice* device = QPainter::redirected(w);
#pragma GCC diagnostic pop
        QBackingStore* store = w->window()->backingStore();
        return !device || (store && device == store->paintDevice());
    }

    // Whether w is, or lies inside, a widget of area named in skipped.
    static bool inside(const QWidget* w, const QWidget* area, const std::vector<QString>& skipped)
    {
        for (; w; w = w->parentWidget()) {
            for (const QString& name : skipped)
                if (w->objectName() == name)
                    return true;
            if (w == area)
                return false;
        }
        return false;
    }

    std::unordered_map<const QWidget*, Painted> painted;
};

} // namespace testcommon
