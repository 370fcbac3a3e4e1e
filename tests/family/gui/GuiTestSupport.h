#pragma once
#include <QApplication>

namespace guitest {
// The one application object of the test process (offscreen).
inline QApplication* app()
{
    if (!QCoreApplication::instance())
    {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        static int argc = 1;
        static char name[] = "test_family_gui";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// A base listed first makes the application exist before a fixture's widget members.
struct WithApp {
    WithApp() { app(); }
};
} // namespace guitest
