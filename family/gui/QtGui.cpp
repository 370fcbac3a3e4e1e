#include "family/gui/QtGui.h"

#include <QApplication>
#include <QMenu>

#include "family/gui/HostEmbedder.h"
#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqApplication.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

zoDODIGUI::~zoDODIGUI() = default;

namespace zel {

QtGui::QtGui(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

QtGui::~QtGui()
{
    closeOwnedWindows();
}

void QtGui::release()
{
    delete this;
}

void QtGui::getSize(std::int32_t* width, std::int32_t* height)
{
    const QSize device = HostEmbedder::deviceSize(this);
    if (width)
        *width = device.width();
    if (height)
        *height = device.height();
}

void QtGui::setHostValue(std::int32_t value)
{
    hostValue_ = value;
}

void QtGui::attach(void* parentWindow, std::int32_t dx, std::int32_t dy)
{
    attachX_ = dx;
    attachY_ = dy;
    resumeUpdates();
    refreshValues();
    if (parentWindow)
        HostEmbedder::current()->embed(this, parentWindow, dx, dy);
    else
        HostEmbedder::current()->release(this);
    show();
}

void QtGui::detach()
{
    closeOwnedWindows();
    HostEmbedder::current()->release(this);
    hide();
    resumeUpdates();
}

void QtGui::idle()
{
    if (followHostVisibility())
        idleWork();
}

void QtGui::idleWork()
{
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
    RepaintScheduler::flush();
}

bool QtGui::followHostVisibility()
{
    // Only a shown editor in a host's window can be hidden by the host; Qt itself paints
    // nothing of a closed editor, nor of a window of its own that is not exposed.
    const bool hidden = isVisible() && !HostEmbedder::current()->hostShows(this);
    if (hidden && !hiddenByHost_) {
        // Every update of the editor's widgets is dropped from now on. A control held as
        // the host hid its window has lost the pointer with it: its press ends, and a menu
        // or popup opened from the editor closes (the release that follows meets none).
        hiddenByHost_ = true;
        setUpdatesEnabled(false);
        zqPressWatch::endWithin(this);
        closeOwnedPopups();
    } else if (!hidden) {
        showAgain();
    }
    return !hiddenByHost_;
}

void QtGui::showAgain()
{
    if (!hiddenByHost_)
        return;
    refreshValues();
    resumeUpdates();
}

void QtGui::resumeUpdates()
{
    if (!hiddenByHost_)
        return;
    hiddenByHost_ = false;
    setUpdatesEnabled(true);
    // The window system may have exposed the window while updates were off (the host shows
    // its window after the hidden one is exposed): Qt dropped that exposure, and keeps
    // what it could not paint as dirty without asking for a paint of it again, so the update
    // that enabling asks for would never come. Paint the whole editor now instead; Qt keeps it
    // for the next exposure where the window is not exposed yet.
    repaint();
}

void QtGui::refreshValues() {}

void QtGui::setParameter(std::int32_t, float) {}

void QtGui::setAutomationState(std::int32_t, std::int32_t) {}

std::int32_t QtGui::parameterAt(std::int32_t, std::int32_t)
{
    return -1;
}

void QtGui::invalidateRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    invalidateChildren(this, QRect(x, y, width, height));
}

void QtGui::invalidateChildren(QWidget* parent, const QRect& area)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !w->isVisible())
            continue;
        const QRect inRoot(w->mapTo(this, QPoint(0, 0)), w->size());
        if (!inRoot.intersects(area))
            continue;
        w->update();
        invalidateChildren(w, area);
    }
}

void QtGui::setApplicationValue(std::intptr_t value)
{
    zqApplication::setApplicationValue(value);
}

bool QtGui::restoreState(const char*, std::int32_t, bool)
{
    return false;
}

const char* QtGui::saveState(std::int32_t* size)
{
    if (size)
        *size = 0;
    return nullptr;
}

void QtGui::closeOwnedWindows()
{
    hideOwned(false);
}

void QtGui::closeOwnedPopups()
{
    hideOwned(true);
}

void QtGui::hideOwned(bool popupsOnly)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if ((!popupsOnly || w->windowType() == Qt::Popup) && owns(w))
            w->hide();
}

namespace {

// Whether root is among the object's ancestors or owners, or those of a menu that shows the
// action of a parentless menu on the way (a submenu); menus nest a few levels deep, and a
// chain of menus that loops ends here.
bool ownedBy(const QObject* root, const QObject* object, int depth)
{
    for (const QObject* o = object; o; o = HostEmbedder::ownerOf(o)) {
        if (o == root)
            return true;
        if (auto* menu = qobject_cast<const QMenu*>(o); menu && !menu->parent() && depth < 16)
            for (QWidget* shownIn : menu->menuAction()->associatedWidgets())
                if (shownIn != menu && ownedBy(root, shownIn, depth + 1))
                    return true;
    }
    return false;
}

} // namespace

bool QtGui::owns(const QObject* object) const
{
    return ownedBy(this, object, 0);
}

} // namespace zel
