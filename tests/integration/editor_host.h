#pragma once
// Pieces shared by the tests that open the editor in a real X11 window while another
// thread plays: the display check, the counter of Qt's thread warnings, the chords they
// play and the host's window frame.
#include "conformance_host.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace editorhost {

using namespace Steinberg;

// The editor is built only on an X display; the tests run on one (xvfb-run) or skip.
inline bool haveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    return display && *display && !(platform && std::strcmp(platform, "xcb") != 0);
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
