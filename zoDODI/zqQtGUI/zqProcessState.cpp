#include "zoDODI/zqQtGUI/zqProcessState.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>

namespace {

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

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

std::string nameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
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

XlibHandler readHandler(void* x11, const char* variable)
{
    auto* slot = static_cast<XlibHandler*>(::dlsym(x11, variable));
    return slot ? *slot : nullptr;
}

void setHandler(void* x11, const char* setter, XlibHandler handler)
{
    using Setter = XlibHandler (*)(XlibHandler);
    if (auto set = reinterpret_cast<Setter>(::dlsym(x11, setter)))
        set(handler); // null: Xlib's default
}

} // namespace

zqProcessState::zqProcessState() : environment(currentEnvironment())
{
    if (const char* now = std::setlocale(LC_ALL, nullptr))
        locale = now;
    if (void* x11 = loadedXlib()) {
        errorHandler = readHandler(x11, "_XErrorFunction");
        ioErrorHandler = readHandler(x11, "_XIOErrorFunction");
    }
}

void zqProcessState::setMakingOwnApplication(bool making)
{
    g_makingOwn = making;
}

void zqProcessState::restore()
{
    // The environment: only what differs is written.
    const std::vector<std::string> now = currentEnvironment();
    for (const std::string& entry : now) {
        const std::string name = nameOf(entry);
        const bool kept = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& e) { return nameOf(e) == name; });
        if (!kept && !name.empty())
            ::unsetenv(name.c_str());
    }
    for (const std::string& entry : environment) {
        if (std::find(now.begin(), now.end(), entry) != now.end())
            continue;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0)
            ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }

    // The locale. Qt's file names and local texts keep the character set the application
    // came up with.
    QTextCodec::codecForLocale();
    static const bool routineAdded = (qAddPreRoutine(&setLocaleForHostApplication), true);
    (void)routineAdded;
    const char* current = std::setlocale(LC_ALL, nullptr);
    if (!locale.empty() && (!current || locale != current)) {
        std::setlocale(LC_ALL, locale.c_str());
        g_localeTaken = true;
    }

    // Xlib's handlers: Qt set its own as it opened its connection; the host's serve again
    // (Qt talks to the X server through XCB, whose errors never reach them).
    void* x11 = loadedXlib();
    if (!x11)
        return;
    if (readHandler(x11, "_XErrorFunction") != errorHandler)
        setHandler(x11, "XSetErrorHandler", errorHandler);
    if (readHandler(x11, "_XIOErrorFunction") != ioErrorHandler)
        setHandler(x11, "XSetIOErrorHandler", ioErrorHandler);
}
