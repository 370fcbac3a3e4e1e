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
// A zqProcessState made before the application records them; restore() puts back what
// changed. Qt reads the locale's character set once, for good, while the application comes
// up, so the application keeps reading and writing file names in the environment's
// character set.
//
// Qt sets the locale for the first application of a process only. Once the kit's application
// has taken that, an application a host makes later in the same process (a Qt 5 host that
// made its own after the plug-in's) would come up in whatever locale the host had;
// restore() arranges that such an application sets the locale from the environment as Qt
// does, once.
#include <string>
#include <vector>

class zqProcessState {
public:
    // Records the environment, the locale and the Xlib handlers as they are now.
    zqProcessState();
    zqProcessState(const zqProcessState&) = delete;
    zqProcessState& operator=(const zqProcessState&) = delete;

    // Puts back what differs from the record: variables added are removed, variables
    // removed or changed are set again, the locale and the Xlib handlers are set back.
    void restore();

    // The application being made is the kit's own (not a host's): true between the two
    // calls around its construction.
    static void setMakingOwnApplication(bool making);

private:
    std::vector<std::string> environment; // "NAME=value", as the process held them
    std::string locale;                   // setlocale(LC_ALL, nullptr)'s answer
    void* errorHandler = nullptr;   // Xlib's handlers (null: its defaults, or no Xlib loaded yet)
    void* ioErrorHandler = nullptr;
};
