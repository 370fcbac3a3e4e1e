#include "product/dsp/TorvixInitObject.h"

#include "engine/modules/N4Modules.h"

#include <QApplication>
#include <QFileInfo>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/core/N4Voice.h"
#include "platform/x11_display.h"
#include "product/dsp/TorvixTubeSynth.h"
#include "zoDODI/zqQtGUI/RenderData.h"
#include "zoDODI/zqQtGUI/zqApplication.h"

namespace {

constexpr int kConnectTimeoutMs = 500;

bool connectUnix(const std::string& path, bool abstract)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(addr.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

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

// DISPLAY is [host]:number[.screen]; an empty host or "unix" means the local socket.
bool x11DisplayReachable(const QByteArray& display)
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
    if (host.isEmpty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        return connectUnix(path, false) || connectUnix(path, true);
    }
    if (host.startsWith('/')) // a socket path given by the launcher
        return connectUnix(host.toStdString(), false);
    return connectTcp(host.toStdString(), 6000 + n);
}

} // namespace

QByteArray TorvixInitObject::fallbackPlatform(const QByteArray& configuredPlatform, bool reachable)
{
    if (!configuredPlatform.isEmpty() || reachable)
        return QByteArray();
    return QByteArrayLiteral("offscreen");
}

bool TorvixInitObject::displayReachable()
{
    // Only an X server counts: unless told otherwise Qt loads its X11 platform here, which
    // stops the whole process when it cannot connect, and the editor embeds only into X11
    // windows. A Wayland session without X11 therefore runs the audio path offscreen.
    // The socket is tried first (quickly, with a time limit for a remote server); then a
    // connection is opened and closed, since a server that refuses this client (no or
    // the wrong authorisation) stops the process just the same.
    // An X server delays its answer to a client it refused before, so a refusal is kept
    // for the process (for this display and authority) instead of being asked again
    // each time the init object is made.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || !x11DisplayReachable(display))
        return false;
    static QByteArray refused; // UI thread only
    const QByteArray key = display + '\n' + qgetenv("XAUTHORITY");
    if (key == refused)
        return false;
    if (plat::x11DisplayAccepts(display.constData()))
        return true;
    refused = key;
    return false;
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
        const QByteArray platform = fallbackPlatform(qgetenv("QT_QPA_PLATFORM"), displayReachable());
        if (!platform.isEmpty())
            qputenv("QT_QPA_PLATFORM", platform);
        application_ = zqApplication::create();
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const Qt::UIEffect effects[] = {Qt::UI_AnimateMenu,    Qt::UI_FadeMenu,    Qt::UI_AnimateCombo,
                                        Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox};
        for (Qt::UIEffect e : effects)
            QApplication::setEffectEnabled(e, false);
    }
    ImageCache& cache = RenderData::imageCache();
    if (cache.capacity() < 1024)
        cache.reserve(1024);
    // Filed under its own id, 1004: the plug-in information interface.
    addInterface(this, kOwnId);
}

TorvixInitObject::~TorvixInitObject()
{
    if (application_) {
        // No event loop of ours runs again: what editors handed to deleteLater as they
        // went is deleted now, before the application, instead of being left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    delete application_;
    application_ = nullptr;
    const std::int32_t ownId = kOwnId;
    removeInterface(ownId);
}
