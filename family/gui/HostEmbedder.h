#pragma once
// Puts the editor's top-level window into the host's editor window and takes it out again.
// The host hands us its window as a native handle; under X11 it is an X window id, which
// Qt wraps with QWindow::fromWinId so that our window becomes its child. Without a window
// system (the offscreen platform) nothing is re-parented; the steps are only recorded.
//
// Every step is recorded in order (calls()), on every platform, so that tests see what the
// editor asked of the window system:
//   "show"                       the widget was shown
//   "nativeWindow"               its native window was created (or already existed)
//   "childStyle"                 its window became a child window (no frame, no task-bar entry)
//   "setParent <hex handle>"     its parent became the host's window ("setParent 0": none)
//   "move x y w h"               position in the parent and size, in device pixels
//   "focus"                      it took the keyboard focus
//   "embedded"                   its platform window is marked as living in a foreign window
//
//   "hostGone"                   the host's window went while the widget sat in it; its
//                                native window was let go (see below)
//
//   HostEmbedder::current()->embed(widget, hostWindow, dx, dy);
//   HostEmbedder::current()->release(widget);
//
// A host may destroy its window before it takes the editor out. The X server then destroys
// our native window with it: its DestroyNotify (or the first X error naming either window)
// tells us, and the native window is let go at the next turn of the event loop, so nothing
// paints into a window that is gone. X errors about windows let go that way (or released
// with a host window that may be gone already) are dropped: they are not the user's.
//
// Windows of the editor's own (dialogs, menus, combo-box lists, tool tips) are top-level
// windows whose transient parent Qt takes from their parent's window; an embedded editor's
// window is no top-level one, which Qt refuses with a console warning. Such windows are
// therefore held by a hidden top-level widget of the editor before they are created (the
// object property "zqOwner" of that holder names the editor), and made transient for the
// host's window when they are created and shown. Walk owners with ownerOf.
#include <QHash>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;
class QWindow;

class HostEmbedder {
public:
    virtual ~HostEmbedder();

    // Shows the widget and makes its native window a child of parentWindow at (dx, dy)
    // device pixels, with the widget's size times its device-pixel ratio.
    virtual void embed(QWidget* widget, void* parentWindow, int dx, int dy);
    // Takes the widget's native window out of any parent window. A native window that sat in a
    // host's window is destroyed with the step (the host may destroy its window next, or
    // did already); the next embed makes a new one.
    virtual void release(QWidget* widget);

    // Whether this platform can re-parent into a foreign window (X11).
    virtual bool canEmbed() const;

    // The host's window went while the widget sat in it: lets its native window go (once).
    void hostWindowGone(QWidget* widget);
    // Whether the widget sits in a host's window now.
    bool isEmbedded(const QWidget* widget) const { return foreign_.contains(widget); }
    // Whether the host shows the widget: false while it sits in a host's window that the host
    // has hidden without taking the editor out (its window, or one above it, unmapped), as
    // the window system answers; true otherwise.
    virtual bool hostShows(const QWidget* widget);
    // The hidden top-level widget that holds the windows of this editor's own, or null.
    static QWidget* holderOf(const QWidget* editor);
    // The object's parent, or for a holder the editor it holds windows for.
    static QObject* ownerOf(const QObject* object);

    // The widget's size in device pixels: its size times its device-pixel ratio, which
    // may be fractional (a display set to 125 % or 150 %), rounded as the window system
    // rounds the native window's size.
    static QSize deviceSize(const QWidget* widget);

    // The last kMaxCalls steps, oldest first.
    static constexpr int kMaxCalls = 64;
    const QStringList& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // The embedder in use; never null.
    static HostEmbedder* current();
    // Puts one in place (borrowed); null restores the default one.
    static void install(HostEmbedder* embedder);

protected:
    void record(const QString& call);

private:
    // Takes the widget out of its host window, if any, without recording a step.
    void leaveHost(QWidget* widget);
    // Makes the widget's own windows transient for its host's window (see above).
    void holdOwnWindows(QWidget* widget, QWindow* host);

    QStringList calls_;
    // Each embedded editor's host window as Qt sees it, kept while the editor is its child
    // (several plug-in instances may be open at once).
    QHash<const QWidget*, QPointer<QWindow>> foreign_;
};
