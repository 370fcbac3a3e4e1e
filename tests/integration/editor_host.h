#pragma once
// Pieces shared by the tests that open the editor in a real X11 window while another
// thread plays: the display check, the check that the host's window shows the editor
// drawn, the counter of Qt's thread warnings, the chords they play and the host's window
// frame.
#include "common/drawn_editor.h"
#include "conformance_host.h"
#include "tools/X11Window.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace editorhost {

using namespace Steinberg;

// The editor is built only on an X display; the tests run on one (xvfb-run) or skip.
inline bool haveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    return display && *display && !(platform && std::strcmp(platform, "xcb") != 0);
}

// The distinct colours the host's window shows, counted up to the drawn editor's (0 when
// the window cannot be read back). On the thread that owns the window.
inline int shownColours(torvix::host::X11Window& window)
{
    torvix::host::GrabbedImage image;
    std::string error;
    return window.grab(image, error) ? image.distinctColours(testcommon::kDrawnEditorColours) : 0;
}

// Whether the host's window comes to show the editor drawn within the deadline, the host
// turning its loop between grabs (turn); a failure saves the last grab. On the thread that
// owns the window.
inline ::testing::AssertionResult drawnIn(torvix::host::X11Window& window, const std::function<void()>& turn = {})
{
    const int colours = testcommon::coloursOnceDrawn([&] { return shownColours(window); }, turn);
    return testcommon::drawnEditor(colours, [&](const std::string& png) {
        torvix::host::GrabbedImage image;
        std::string error;
        return window.grab(image, error) && torvix::host::writePng(png, image, error);
    });
}

// Qt's warnings about objects used from the wrong thread ("Timers cannot be stopped from
// another thread", "Cannot create children for a parent that is in a different thread",
// "Cannot send posted events for objects in another thread", ...).
struct ThreadWarnings {
    static ThreadWarnings& get()
    {
        static ThreadWarnings w;
        return w;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        ThreadWarnings& w = get();
        if (text.contains(QLatin1String("thread"), Qt::CaseInsensitive)) {
            QMutexLocker lock(&w.mutex);
            if (w.count++ == 0)
                w.first = text;
        }
        if (w.previous)
            w.previous(type, context, text);
    }
    void install()
    {
        QMutexLocker lock(&mutex);
        count = 0;
        first.clear();
        previous = qInstallMessageHandler(&ThreadWarnings::handler);
    }
    void uninstall() { qInstallMessageHandler(previous); }
    int seen()
    {
        QMutexLocker lock(&mutex);
        return count;
    }
    QString firstSeen()
    {
        QMutexLocker lock(&mutex);
        return first;
    }

    QMutex mutex;
    int count = 0;
    QString first;
    QtMessageHandler previous = nullptr;
};

// The chords of an audio block: a new chord every 40 blocks, held for 30.
struct Score {
    static bool chordStarts(int block) { return block % 40 == 0; }
    static bool chordEnds(int block) { return block % 40 == 30; }
    static int root(int block) { return 48 + (block / 40) % 12; }
};

// The host's window frame: resizes are granted, the run loop is the host context's.
class Frame : public IPlugFrame
{
public:
    explicit Frame(torvix::host::HostContext& context) : context(context) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        return view && rect ? view->onSize(rect) : kInvalidArgument;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        return context.queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; } // lives on the test's stack

private:
    torvix::host::HostContext& context;
};

} // namespace editorhost
