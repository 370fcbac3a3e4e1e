#include "zoDODI/zqQtGUI/zqProcessState.h"

#include <QCoreApplication>
#include <QTextCodec>

#include "platform/qt/qt_thread.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kNoGlib = "1";

std::atomic<bool> g_makingOwn{false};
// The kit's application took the one setting of the locale that Qt makes for the first
// application of the process, and the host's locale was put back over it.
std::atomic<bool> g_localeTaken{false};

// Run by Qt as each application object comes up: a host's application made after the
// kit's sets the locale from the environment, as Qt would have done for it.
void setLocaleForHostApplication()
{
    if (g_makingOwn.load() || !g_localeTaken.exchange(false))
        return;
    std::setlocale(LC_ALL, "");
}

zqProcessState::Variable readVariable(const char* name)
{
    zqProcessState::Variable v;
    if (const char* value = ::getenv(name)) {
        v.set = true;
        v.value = value;
    }
    return v;
}

// The C library's categories, each set and put back on its own: a host may have set one of
// them meanwhile.
const int kCategories[] = {LC_CTYPE,   LC_NUMERIC, LC_TIME,     LC_COLLATE,  LC_MONETARY,
                           LC_MESSAGES,
#ifdef LC_PAPER
                           LC_PAPER,   LC_NAME,    LC_ADDRESS,  LC_TELEPHONE, LC_MEASUREMENT,
                           LC_IDENTIFICATION,
#endif
};

zqProcessState::Locale localeNow()
{
    zqProcessState::Locale names;
    for (int category : kCategories) {
        const char* name = std::setlocale(category, nullptr);
        names.emplace_back(name ? name : "");
    }
    return names;
}

// Each category that holds what Qt set gets the host's again; answers whether one did. A
// host thread may set the locale at the same moment: where every category is Qt's, one call
// puts all back, and a category is read again just before it alone is put back.
bool putBackLocale(const zqProcessState::Locale& host, const std::string& hostWhole,
                   const zqProcessState::Locale& qt)
{
    const zqProcessState::Locale now = localeNow();
    if (now.size() != host.size() || qt.size() != host.size())
        return false;
    std::size_t qts = 0, differing = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        qts += now[i] == qt[i];
        differing += now[i] == qt[i] && now[i] != host[i] && !host[i].empty();
    }
    if (differing == 0)
        return false;
    if (qts == now.size() && !hostWhole.empty()) {
        std::setlocale(LC_ALL, hostWhole.c_str());
        return true;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        const char* current = std::setlocale(kCategories[i], nullptr);
        if (current && current == qt[i] && qt[i] != host[i] && !host[i].empty())
            std::setlocale(kCategories[i], host[i].c_str());
    }
    return true;
}

// QCoreApplicationPrivate::initLocale(): Qt's one setting of the locale for the process,
// which each application's making calls (null where Qt's core library has none).
using InitLocale = void (*)();
InitLocale findInitLocale()
{
    return reinterpret_cast<InitLocale>(plat::qtCorePrivateSymbol("_ZN23QCoreApplicationPrivate10initLocaleEv"));
}

// Xlib's handlers, read from the library the process has loaded (none: Xlib's defaults).
using XlibHandler = void*;
void* loadedXlib()
{
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11)
        ::dlclose(x11); // it stays loaded: something else in the process loaded it
    return x11;
}

XlibHandler readHandler(XlibHandler* slot)
{
    return slot ? __atomic_load_n(slot, __ATOMIC_RELAXED) : nullptr;
}

XlibHandler readHandler(void* x11, const char* variable)
{
    return readHandler(static_cast<XlibHandler*>(::dlsym(x11, variable)));
}

// Qt's own handlers live in its X11 platform library.
bool isQtHandler(XlibHandler handler)
{
    Dl_info info{};
    return handler && ::dladdr(handler, &info) && info.dli_fname &&
           std::strstr(info.dli_fname, "libQt5XcbQpa") != nullptr;
}

// The handler goes back to the host's while the one in force is still Qt's.
void putBackHandler(void* x11, const char* variable, const char* setter, XlibHandler handler)
{
    using Setter = XlibHandler (*)(XlibHandler);
    if (!isQtHandler(readHandler(x11, variable)))
        return;
    if (auto set = reinterpret_cast<Setter>(::dlsym(x11, setter)))
        set(handler); // null: Xlib's default
}

} // namespace

// Xlib's handlers as the host last had them before Qt's replaced them. Qt drops the handler
// it replaces, and a host thread may set its own between the record and then (GDK's, as a
// GTK host's gtk_init runs): the handlers are read every few tens of microseconds until the
// application is made, and the last of the host's seen is kept. The making goes on only once
// the watch has read them (a thread just started may first run milliseconds later on a busy
// machine), and the thread that makes the application reads them once more right before it,
// so that a handler the host set until then is known whenever the watch runs; one the host
// sets as the application is made is seen only where the watch runs between it and Qt's.
struct zqProcessState::HandlerWatch {
    XlibHandler* const errorSlot;
    XlibHandler* const ioSlot;
    std::mutex lock; // the reads, one at a time and in order, whichever thread makes them
    XlibHandler error;  // the host's last seen
    XlibHandler io;
    XlibHandler seenError; // in force at the latest read
    XlibHandler seenIo;
    bool readOnce = false;
    std::condition_variable firstRead;
    std::atomic<bool> stop{false};
    std::thread thread;

    HandlerWatch(void* x11, XlibHandler recordedError, XlibHandler recordedIo)
        : errorSlot(static_cast<XlibHandler*>(::dlsym(x11, "_XErrorFunction"))),
          ioSlot(static_cast<XlibHandler*>(::dlsym(x11, "_XIOErrorFunction"))), error(recordedError),
          io(recordedIo), seenError(recordedError), seenIo(recordedIo)
    {
        try {
            thread = std::thread([this] {
                read();
                while (!stop.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    read();
                }
            });
        } catch (const std::system_error&) {
            return; // no thread to be had: the reads of the thread that makes the application
        }
        // A generous bound: should the watch not have run by then, the making goes on and
        // the watch reads from when it runs.
        std::unique_lock<std::mutex> held(lock);
        firstRead.wait_for(held, std::chrono::seconds(2), [this] { return readOnce; });
    }
    ~HandlerWatch() { finish(); }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    void read()
    {
        {
            std::lock_guard<std::mutex> held(lock);
            keepHosts(readHandler(errorSlot), seenError, error);
            keepHosts(readHandler(ioSlot), seenIo, io);
            if (readOnce)
                return;
            readOnce = true;
        }
        firstRead.notify_all();
    }
    // A handler newly in force that is not Qt's is the host's.
    static void keepHosts(XlibHandler now, XlibHandler& seen, XlibHandler& hosts)
    {
        if (now != seen && !isQtHandler(now))
            hosts = now;
        seen = now;
    }
};

zqProcessState::~zqProcessState() = default;

zqProcessState::zqProcessState()
    : noGlib(readVariable("QT_NO_GLIB")), startupId(readVariable("DESKTOP_STARTUP_ID")), locale(localeNow())
{
    if (const char* whole = std::setlocale(LC_ALL, nullptr))
        localeWhole = whole;
    if (void* x11 = loadedXlib()) {
        errorHandler = readHandler(x11, "_XErrorFunction");
        ioErrorHandler = readHandler(x11, "_XIOErrorFunction");
        handlerWatch = std::make_unique<HandlerWatch>(x11, errorHandler, ioErrorHandler);
    }
    // Added before the kit's application exists: Qt runs a routine added later at once.
    static const bool routineAdded = (qAddPreRoutine(&setLocaleForHostApplication), true);
    (void)routineAdded;
}

void zqProcessState::setNoGlib()
{
    if (!noGlib.set || noGlib.value.empty()) {
        ::setenv("QT_NO_GLIB", kNoGlib, 1);
        noGlibSet = true;
    }
}

void zqProcessState::setMakingOwnApplication(bool making)
{
    g_makingOwn = making;
}

void zqProcessState::takeQtLocale()
{
    static const InitLocale initLocale = findInitLocale();
    if (!initLocale)
        return; // the application sets it as it comes up
    // The host's, read again right before: a host thread may have set it since the record.
    locale = localeNow();
    if (const char* whole = std::setlocale(LC_ALL, nullptr))
        localeWhole = whole;
    initLocale(); // nothing once Qt set it for an earlier application
    // Qt's file names and local texts keep the character set of the environment's locale.
    QTextCodec::codecForLocale();
    qtLocale = localeNow();
    if (putBackLocale(locale, localeWhole, qtLocale))
        g_localeTaken = true;
}

void zqProcessState::readXlibHandlers()
{
    if (handlerWatch)
        handlerWatch->read();
}

void zqProcessState::restore()
{
    // The environment: the kit's QT_NO_GLIB, and the variable Qt's X11 platform takes out.
    const Variable glibNow = readVariable("QT_NO_GLIB");
    if (noGlibSet && glibNow.set && glibNow.value == kNoGlib) {
        noGlibSet = false;
        if (noGlib.set)
            ::setenv("QT_NO_GLIB", noGlib.value.c_str(), 1);
        else
            ::unsetenv("QT_NO_GLIB");
    }
    if (startupId.set && !readVariable("DESKTOP_STARTUP_ID").set)
        ::setenv("DESKTOP_STARTUP_ID", startupId.value.c_str(), 1);

    // The locale, where the application set it as it came up (a Qt core library without
    // the setting of its own): all that differs is taken as Qt's.
    if (qtLocale.empty()) {
        QTextCodec::codecForLocale();
        if (putBackLocale(locale, localeWhole, localeNow()))
            g_localeTaken = true;
    }

    // Xlib's handlers: Qt set its own as it opened its connection; the host's serve again
    // (Qt talks to the X server through XCB, whose errors never reach them), the last it
    // had before Qt's. A handler the host set after Qt's stays.
    if (handlerWatch) {
        handlerWatch->finish();
        errorHandler = handlerWatch->error;
        ioErrorHandler = handlerWatch->io;
        handlerWatch.reset();
    }
    if (void* x11 = loadedXlib()) {
        putBackHandler(x11, "_XErrorFunction", "XSetErrorHandler", errorHandler);
        putBackHandler(x11, "_XIOErrorFunction", "XSetIOErrorHandler", ioErrorHandler);
    }
}
