#pragma once
// What making a Qt application object changes of the process it is made in, kept and put
// back. The kit makes its application inside a host's process (a host without a Qt 5
// application of its own), and Qt, as it comes up, writes process-wide state that belongs to
// the host and to every other library in it:
//   - the environment: Qt's X11 platform takes DESKTOP_STARTUP_ID out of it, and the kit
//     itself sets QT_NO_GLIB while the application is made;
//   - the C library's locale: Qt sets it from the environment (setlocale(LC_ALL, "")), so a
//     host that kept "C", or numbers in "C", would print and read numbers with a comma;
//   - Xlib's process-wide error and I/O error handlers, which Qt replaces with its own as it
//     opens its X connection.
// A zqProcessState made before the application records them (and watches Xlib's handlers
// until the application is made: Qt drops the one it replaces); restore() puts back only
// what Qt and the kit changed and still stands as they left it. Making the application
// takes a while (a tenth of a second and more), and a host's thread may change any of these
// meanwhile (a GTK host's gtk_init sets the locale and its own Xlib handlers): what the
// host changed stays the host's.
//
// The locale is not left to the application's making: takeQtLocale() makes Qt's one setting
// of it just before, reads the locale's character set while it stands (Qt keeps reading and
// writing file names in the environment's character set), and puts the host's back at once,
// so that the host's locale is Qt's for microseconds instead of for the whole making.
//
// Qt sets the locale for the first application of a process only. Once the kit's application
// has taken that, an application a host makes later in the same process (a Qt 5 host that
// made its own after the plug-in's) would come up in whatever locale the host had;
// the kit arranges that such an application sets the locale from the environment as Qt
// does, once.
#include <memory>
#include <string>
#include <vector>

class zqProcessState {
public:
    // Records the variables Qt and the kit write, the locale and the Xlib handlers as they
    // are now.
    zqProcessState();
    ~zqProcessState();
    zqProcessState(const zqProcessState&) = delete;
    zqProcessState& operator=(const zqProcessState&) = delete;

    // Sets QT_NO_GLIB for the application made next, where the host has none.
    void setNoGlib();

    // Qt's setting of the locale from the environment, made now and undone at once; the
    // application made next leaves the locale alone.
    void takeQtLocale();

    // Reads Xlib's handlers again on this thread: called right before the application is
    // made, so that a handler the host set since the record is known whenever the watch of
    // them runs.
    void readXlibHandlers();

    // Puts back what Qt and the kit changed where it still stands as they left it: the
    // kit's QT_NO_GLIB is taken out, DESKTOP_STARTUP_ID set again while it is absent, each
    // locale category that holds what Qt set gets the host's again, and each Xlib handler
    // that is still Qt's the host's.
    void restore();

    // The application being made is the kit's own (not a host's): true between the two
    // calls around its construction.
    static void setMakingOwnApplication(bool making);

    struct Variable {
        bool set = false;
        std::string value;
    };
    using Locale = std::vector<std::string>; // each category's name

private:
    Variable noGlib;    // QT_NO_GLIB
    bool noGlibSet = false; // by setNoGlib()
    Variable startupId; // DESKTOP_STARTUP_ID
    Locale locale;      // the host's
    std::string localeWhole; // the host's, as setlocale(LC_ALL, nullptr) names it
    Locale qtLocale;    // what Qt set (empty: the application sets it as it comes up)
    void* errorHandler = nullptr;   // Xlib's handlers (null: its defaults, or no Xlib loaded yet)
    void* ioErrorHandler = nullptr;
    struct HandlerWatch;
    std::unique_ptr<HandlerWatch> handlerWatch; // until restore()
};
