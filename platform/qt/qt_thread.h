#pragma once
// The thread that owns the process's Qt objects, and work handed to it from other threads.
//
// Every widget, timer and window of the editor belongs to the thread of the Qt application
// object. Where the process has no Qt application of its own when the host first asks for an
// instance, the plug-in starts a Qt thread of its own (startOwnQtThread): it makes the
// application object when the first instance needs it, runs Qt's event loop, and serves
// Qt's own sources only (its timers, posted events and X11 connection; never a GLib context
// or any other loop of the host). The library stays loaded once a host has loaded it, and
// the thread with it, until the process ends. Host calls made on any thread are run on it
// and waited for (runOnQtThread), so a host may make, call and delete instances on whatever
// threads it likes, in whatever loop it runs, and none of its own events ever runs inside a
// call into the plug-in.
//
// A host may end its process with instances and editors alive (a return from main, exit()
// on any of its threads). The library's step at the end of the process runs before Qt's own
// exit code: the thread runs the work given to onProcessEnd (it releases there what it made
// there and Qt's exit code would otherwise destroy on the exiting thread), then parks for
// good: no timer, paint or posted event of its runs any more, and work handed to it later is
// dropped instead of waited for. Exit steps run in the reverse order of their registration,
// so the step is registered again after the thread's work that may make new Qt globals.
//
// A child the host forks without exec once the plug-in's Qt thread has begun (even while it
// starts, or while it makes the application) has no Qt thread of the plug-in's (its threads
// stayed in the parent): there, an instance or an editor asked for is refused at once, work
// handed to the thread is dropped, and the child's exit ends at once, before any exit
// handler (its standard streams flushed; the host's exit handlers and its globals'
// destructors do not run).
//
// The threads the plug-in starts (its Qt thread, and so those Qt starts from it) block every
// asynchronous signal, the real-time ones included (blockHostSignals): the process's copy of
// each goes to a thread of the host's, as the host arranged.
//
// A second copy of the library in the process (installed twice, or two versions side by
// side, both loaded by one host) starts no Qt thread of its own: it finds the first copy's
// thread through the Qt library the copies share and hands its work to that thread, as the
// first copy's own host calls do. The application object then serves both copies and stays
// until the process ends.
//
// The thread starts with the first instance (asking the factory what it holds starts no
// Qt), and is Qt's main thread while it makes and serves its application. A Qt host may make
// its own application later, on its main thread: once the thread's application is gone (the
// last instance deleted), Qt's main thread is the host's main thread again, the thread
// sleeps, and instances made from then on use the host's application as where the host made
// it first. Where the host makes its application while the thread's one still serves
// instances, those instances stay there (their audio plays, they may be deleted; the
// thread's application then stays unused, since deleting it would take the host's with
// it), and an editor or a new instance asked for meanwhile is refused at once
// (refusedBesideHostApplication).
//
// Where a Qt host has its own application (its GUI thread is then the Qt thread), calls
// made on the host's other threads are handed over without waiting (QtThreadQueue): the
// host's GUI thread may itself be waiting for the thread that hands over.
//
//   plat::startOwnQtThread();                    // as an instance is asked for
//   plat::runOnQtThread([&] { makeEditor(); });  // any thread: done when it answers
//   plat::QtThreadQueue queue;                   // a Qt host's thread: made there
//   queue.post([this] { openNow(); });           // any thread: runs later on the Qt thread
//   if (plat::onQtThread()) queue.runQueued();   // on the Qt thread: what is queued, now
#include <QtGlobal>

#include <signal.h>

#include <functional>
#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QCoreApplication;
class QObject;
QT_END_NAMESPACE

namespace plat {

// Marks the process's plug-in library as one that keeps a Qt thread of its own where the
// process has no Qt application (the bundle does, at load time; programs that link the
// libraries directly keep Qt on the thread that makes the first instance), and watches the
// process's forks from then on, before the thread begins.
void wantOwnQtThread();
// Starts the plug-in's own Qt thread, when wanted, when the process has no Qt application and the
// thread does not run yet; answers once it is Qt's first thread of the process (so the
// application made there later is the process's main Qt one). Any thread, any number of
// times. Does nothing where a Qt host's application exists. Where another copy of the
// library runs its Qt thread already, that thread is this copy's own Qt thread too.
void startOwnQtThread();
// Whether the process's Qt thread is the plug-in's own (or another copy's of it): it runs, and
// the process has no application, or the thread's own, or the thread's own still serves
// instances beside a host's.
bool ownQtThread();
// Whether a host made its own Qt application (on a thread of its own) while the plug-in's
// own application still serves the instances made before it. Qt keeps one application per
// process: no editor and no new instance can work then (the instances there keep their audio
// and may be deleted). Once they are all gone, instances use the host's application.
bool hostApplicationBesideOwn();
// The host's request (what: "a new instance", "the editor") fails at once where
// hostApplicationBesideOwn: true, with the reason on standard error; false otherwise.
bool refusedBesideHostApplication(const char* what);
// Whether the end of the process has begun on the plug-in's own Qt thread, or the process
// is a child forked from one where the thread had begun: it runs nothing more (work handed
// to it is dropped), and no editor opens any more.
bool processEnding();
// Blocks on the calling thread every asynchronous signal, the real-time ones included, so
// that a host gets each on a thread of its own: all but those a thread's own fault raises
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), which stay as they are, and
// the C library's own two, which no mask holds; before, when given, gets the mask it had.
// A thread made meanwhile starts with them blocked.
void blockHostSignals(sigset_t* before = nullptr);
// A host call that uses Qt on the host's own thread (making an instance reads its
// configuration with Qt there): once the process's end began, or in a forked child, it is
// refused at once, and one under way when the end begins is waited for (ten seconds at
// most) before Qt's globals go.
//   plat::HostQtCall call;
//   if (!call.entered) return nullptr;
class HostQtCall {
public:
    HostQtCall();
    ~HostQtCall();
    HostQtCall(const HostQtCall&) = delete;
    HostQtCall& operator=(const HostQtCall&) = delete;
    bool entered = false;
};

// Whether the calling thread owns the process's Qt objects: the plug-in's own Qt thread
// when it runs, else the Qt application object's thread. True while there is neither
// (there is nothing to hand over then).
bool onQtThread();
// Runs work on the plug-in's own Qt thread and waits for it (at once when called there,
// or where there is no Qt thread at all). False, and nothing run, when the Qt thread is a
// Qt host's and the caller is another thread: hand the work over without waiting there.
// Once the process ends the work is dropped (true, nothing run).
bool runOnQtThread(const std::function<void()>& work);
// Runs work on the plug-in's own Qt thread when there is one (waited for), else right
// here (no Qt thread of ours: a Qt host's application, or none at all).
void runOnQtThreadOrHere(const std::function<void()>& work);
// Whether an editor made now would be shown: the Qt thread turns an event loop (the
// plug-in's own always does; a Qt host's GUI thread when it runs its loop), or the caller
// is the Qt thread itself and serves Qt through its own calls.
bool qtThreadServesEvents();
// Work for the plug-in's own Qt thread at the end of the process, before it parks (in the
// order given). Any thread; work given after the end began does not run.
void onProcessEnd(std::function<void()> work);

// A symbol of Qt 5's private interface in the Qt core library this library uses (null where
// it has none), looked up by its version: a host of another Qt major version has symbols of
// the same names in the process.
void* qtCorePrivateSymbol(const char* name);

// On the plug-in's own Qt thread: the application object the plug-in made there is done
// with; the thread deletes it at its loop's outer level, once the work running now has
// returned (the work may run inside one of the application's own event deliveries). False
// elsewhere (the caller deletes it then).
bool retireOwnApplication(QCoreApplication* app);

class QtThreadQueue {
public:
    // Made on the Qt thread (its waker object lives there).
    QtThreadQueue();
    // Work not yet run is dropped; a piece running on the Qt thread now is waited for.
    ~QtThreadQueue();
    QtThreadQueue(const QtThreadQueue&) = delete;
    QtThreadQueue& operator=(const QtThreadQueue&) = delete;

    // Queues the work for the Qt thread (from any thread) and answers at once; false when
    // there is no Qt thread to run it (no application object, or the queue was made
    // without one).
    bool post(std::function<void()> work);
    // On the Qt thread: runs the work queued so far, oldest first (work queued while it
    // runs waits for the next turn). Elsewhere it does nothing.
    void runQueued();
    // Work queued and not yet run.
    int pending() const;
    // Drops the work not yet run, waits for a piece running on the Qt thread now and
    // refuses further work (the owner is going away; the destructor does it too).
    void shutDown();

private:
    class Waker;
    struct State;
    std::shared_ptr<State> state;
    QObject* waker = nullptr;
};

} // namespace plat
