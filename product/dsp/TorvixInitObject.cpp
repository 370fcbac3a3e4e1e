#include "product/dsp/TorvixInitObject.h"

#include "engine/modules/N4Modules.h"

#include <QApplication>
#include <QFileInfo>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>
#include <memory>
#include <string>

#include "engine/core/N4Voice.h"
#include "platform/qt/qt_thread.h"
#include "platform/x11_display.h"
#include "product/dsp/TorvixTubeSynth.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqAppFootprint.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace {

constexpr int kConnectTimeoutMs = 500;

bool connectTcp(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t errorLen = sizeof(error);
            ok = ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLen) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is [host]:number[.screen]; an empty host, "unix" or a socket path given by the
// launcher means a local socket, which the X library tries at once. A remote server is
// tried here first with a time limit, since the library would wait as long as the
// network does.
bool worthConnecting(const QByteArray& display)
{
    const int colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = display.left(colon);
    QByteArray number = display.mid(colon + 1);
    const int dot = number.indexOf('.');
    if (dot >= 0)
        number = number.left(dot);
    bool ok = false;
    const int n = number.toInt(&ok);
    if (!ok || n < 0)
        return false;
    if (host.isEmpty() || host == "unix" || host.startsWith('/'))
        return true;
    return connectTcp(host.toStdString(), 6000 + n);
}

} // namespace

QByteArray TorvixInitObject::fallbackPlatform(const QByteArray& configuredPlatform, bool reachable)
{
    if (!configuredPlatform.isEmpty() || reachable)
        return QByteArray();
    return QByteArrayLiteral("offscreen");
}

bool TorvixInitObject::displayReachable(std::unique_ptr<plat::X11Connection>* keep)
{
    // Only an X server counts: unless told otherwise Qt loads its X11 platform here, which
    // stops the whole process when it cannot connect, and the editor embeds only into X11
    // windows. A Wayland session without X11 therefore runs the audio path offscreen.
    // A connection is opened, since a server that refuses this client (no or the wrong
    // authorisation) stops the process just the same as one that is not there.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || !worthConnecting(display))
        return false;
    // An X server delays its answer to a client it refused before, so a refusal is kept
    // for the process (for this display and authority) instead of being asked again
    // each time the init object is made.
    static QByteArray refused; // UI thread only
    const QByteArray key = display + '\n' + qgetenv("XAUTHORITY");
    if (key == refused)
        return false;
    auto probe = std::make_unique<plat::X11Connection>(display.constData());
    if (!probe->accepted()) {
        refused = key;
        return false;
    }
    if (keep)
        *keep = std::move(probe);
    return true;
}

long TorvixInitObject::hostQuery(std::int32_t, long, long)
{
    return 0;
}

TorvixInitObject::TorvixInitObject()
{
    // The GUI kit's host-query hook: clicks on the host's windows are never passed on
    // while a dialog of the editor is modal.
    zqSetHostQueryHook(&TorvixInitObject::hostQuery);
    TorvixTubeSynth::registerModule();
    Zel::N4::provideEngineModules();

    if (!QCoreApplication::instance()) {
        // The connection that found the X server usable stays open until Qt has its own:
        // a server that resets when its last client goes would otherwise reset in between
        // and refuse Qt.
        std::unique_ptr<plat::X11Connection> probe;
        const QByteArray configured = qgetenv("QT_QPA_PLATFORM");
        // The fallback is the application's own: the host's environment, which the programs
        // it starts inherit, is left as it is.
        const QByteArray platform = fallbackPlatform(configured, !configured.isEmpty() || displayReachable(&probe));
        application_ = zqApplication::create(platform);
    }
    // Our own application switches Qt's user-interface effects off as it comes up; a Qt
    // host's application keeps its settings.
    ImageCache& cache = RenderData::imageCache();
    if (cache.capacity() < 1024)
        cache.reserve(1024);
    // Filed under its own id, 1004: the plug-in information interface.
    addInterface(this, kOwnId);
}

TorvixInitObject::~TorvixInitObject()
{
    // The last plug-in instance is gone: what the editors put into the process's Qt
    // application (filters, fonts, the style) goes too, so that a Qt host's application,
    // which outlives us, keeps nothing of ours (the library may be unloaded next).
    zqAppFootprint::takeBackAll();
    // On the plug-in's own Qt thread the application goes once the work running there now
    // has returned (it may run inside one of the application's own deliveries).
    if (application_ && !plat::retireOwnApplication(application_)) {
        // No event loop of ours runs again: what editors handed to deleteLater as they
        // went is deleted now, before the application, instead of being left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete application_;
    }
    application_ = nullptr;
    const std::int32_t ownId = kOwnId;
    removeInterface(ownId);
}
