#include "platform/qt/qt_thread.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <linux/futex.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

namespace {

QEvent::Type wakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void registerEndStep();
void takeQtMainThread();

// What the copy of the library that runs the process's Qt thread offers other copies of it
// in the process (the same library installed twice, or two versions side by side, loaded
// by one host): its thread. Plain C, so that any later copy can use it; a copy finds it
// through Qt's type registry, which every copy shares with the one Qt library of the
// process (see findSharedThread).
struct SharedQtThread {
    int version;
    // Runs work(arg) on the thread and waits for it; dropped once the process ends.
    void (*run)(void (*work)(void*), void* arg);
    // Whether the calling thread is the Qt thread.
    int (*onThread)();
    // Runs work(arg) on the thread at the end of the process, before it parks.
    void (*atEnd)(void (*work)(void*), void* arg);
    // Whether the end of the process has begun.
    int (*ending)();
    // The application object was made by another copy, so it serves every copy now.
    void (*shareApplication)();
    // A host call that uses Qt on the host's thread begins (0: refused, the process ends)
    // and ends.
    int (*enterCall)();
    void (*leaveCall)();
};
constexpr int kSharedQtThreadVersion = 1;
// The name under which the table is registered; a later layout gets another name.
constexpr const char* kSharedQtThreadName = "TorvixSharedQtThread1";

// The plug-in's own Qt thread. Work handed to it waits in `tasks`; the thread takes it
// from its outer loop, or, while the application exists, from a posted event (so that
// work also runs while a dialog of the editor turns a loop of its own).
struct Home {
    struct Task {
        const std::function<void()>* work;
        bool done = false;
    };

    std::mutex mutex;
    std::condition_variable wake; // work, while no application serves events
    std::condition_variable done; // a task finished
    std::deque<Task*> tasks;
    std::thread::id id;
    QThread* qthread = nullptr;   // the thread's Qt object (set once, as it starts)
    std::atomic<QThread*> hostMain{nullptr}; // the process's main thread's Qt object, once a
                                             // host call came from there
    // Qt's main thread as the thread found it when it last took Qt's record of it for its
    // application: a thread of the host's that touched Qt first (null where this thread
    // did, or Qt's record was empty; null too once that thread ended). Home thread only.
    QPointer<QThread> mainBefore;
    // The application the thread made serves instances now (from its first loop pass with it
    // until it is retired): while it does, instances made before a host's application came
    // stay on the thread, whatever application the process has meanwhile.
    std::atomic<bool> ownAppInUse{false};
    bool starting = false;
    std::atomic<bool> running{false};
    std::atomic<bool> wanted{false};
    QObject* waker = nullptr;     // lives on the home thread while the application does
    QObject* windowWatch = nullptr; // likewise: notes the first showing of each window
    QCoreApplication* retired = nullptr; // to be deleted at the loop's outer level
    Task* retiringTask = nullptr;         // the work that retired it, done once it is gone

    // The end of the process.
    pid_t pid = 0;                        // the process the thread runs in
    std::atomic<bool> ending{false};      // the end step began
    std::atomic<bool> begun{false};       // the thread starts or runs (or this copy is on its way
                                          // to another copy's): a child forked from now on has none
    std::atomic<bool> forkedChild{false}; // a child forked from the process: the thread is
                                          // not in it
    bool parkAsked = false;               // the thread is to park at its next turn
    bool parked = false;                  // it ran its end work and runs nothing more
    std::vector<std::function<void()>> endWork;
    std::atomic<int> endRegistrations{0};
    std::atomic<int> waitRegistrations{0}; // those made by threads waiting for work
    int registerAfterPasses = 0;          // home thread: loop passes after which the end step
                                          // is registered again (a window showed)

    // Another copy of the library in the process.
    const SharedQtThread* other = nullptr; // its Qt thread serves this copy (set once)
    std::atomic<bool> guest{false};        // other is set
    std::atomic<bool> applicationShared{false}; // copies share the application: it is kept
    int callsUnderWay = 0;                // host calls that use Qt on a host thread

    static Home& get()
    {
        static Home* home = new Home; // lives through every static destructor
        return *home;
    }

    // Home thread: runs the work queued now, oldest first; stops once an application was
    // retired (it goes first, at the loop's outer level).
    void runTasks()
    {
        for (;;) {
            Task* t = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (parkAsked) {
                    lock.unlock();
                    park(true);
                }
                if (retired || tasks.empty())
                    return;
                t = tasks.front();
                tasks.pop_front();
            }
            // The work may make the application: Qt's main thread is this one again.
            if (!QCoreApplication::instance())
                takeQtMainThread();
            (*t->work)();
            // Before its caller goes on (and may end the process): the end step comes
            // before whatever the work made.
            registerEndStep();
            std::lock_guard<std::mutex> lock(mutex);
            if (retired) {
                // Its caller waits until the application is gone too: the library may
                // be unloaded as soon as it answers.
                retiringTask = t;
                return;
            }
            t->done = true;
            done.notify_all();
        }
    }

    void loop();
    void dropApplication();
    void park(bool forGood);
};

// The end step may run a number of times (each registration once); the first run acts.
// Its registrations are bounded: by the time a process has made this many instances and
// windows, Qt's globals that the thread uses exist.
constexpr int kMostEndRegistrations = 4096;
// A thread that waits for work on the Qt thread registers the end step again this often
// while it waits, up to kMostWaitRegistrations times in the process: the work (the first
// instance, which makes the application, or the first editor) may make Qt globals whose exit
// code would otherwise run before the end step when the host ends the process meanwhile.
constexpr auto kWaitRegistrationInterval = std::chrono::milliseconds(2);
constexpr int kMostWaitRegistrations = 2048;
// How long the thread that ends the process waits for the plug-in's Qt thread to park: the
// work running there now finishes first (an editor's first paint on a loaded machine may
// take seconds). A thread held longer (by a lock of the host's that the ending thread
// holds) is left as it is.
constexpr auto kLongestParkWait = std::chrono::seconds(10);

void endOfProcess(int status, void*);

// Registers the end step (again): it then runs before the exit code of everything made so
// far, Qt's lazily made globals and the library's own function-local statics among it.
void registerEndStep()
{
    Home& home = Home::get();
    if (home.endRegistrations.load() >= kMostEndRegistrations)
        return;
    ++home.endRegistrations;
    on_exit(&endOfProcess, nullptr);
}

// A host thread waits for a task on the Qt thread; the end step is registered again now
// and then meanwhile (see kWaitRegistrationInterval).
void waitForTask(std::unique_lock<std::mutex>& lock, Home::Task& task)
{
    Home& home = Home::get();
    while (!task.done) {
        if (home.waitRegistrations.load() >= kMostWaitRegistrations) {
            home.done.wait(lock, [&task] { return task.done; });
            return;
        }
        if (home.done.wait_for(lock, kWaitRegistrationInterval, [&task] { return task.done; }))
            return;
        ++home.waitRegistrations;
        lock.unlock(); // the exiting thread's end step takes it
        registerEndStep();
        lock.lock();
    }
}

void endOfProcess(int status, void*)
{
    Home& home = Home::get();
    if (home.forkedChild.load() || (home.running.load() && ::getpid() != home.pid)) {
        // A child the host forked and that ends with exit() instead of exec. The threads of
        // the process it was forked from are not in it: the plug-in's Qt thread, and those
        // Qt started from it (its D-Bus connection thread, which the X11 platform's
        // accessibility bridge starts whatever the editor needs, and its pooled image
        // threads). Qt's exit code would wait for them, or for a lock one of them held at
        // the fork (the application may have been in the making there), forever, so the
        // child ends here, its output flushed. Nothing may lock here but the standard
        // streams (the C library frees their locks in a child).
        std::fflush(nullptr);
        ::_exit(status);
    }
    if (!home.running.load() || home.ending.exchange(true))
        return;
    if (std::this_thread::get_id() == home.id) {
        // exit() called from work running on the Qt thread itself.
        home.park(false);
        return;
    }
    std::unique_lock<std::mutex> lock(home.mutex);
    home.parkAsked = true;
    if (home.waker)
        QCoreApplication::postEvent(home.waker, new QEvent(wakeEventType()));
    home.wake.notify_all();
    home.done.wait_for(lock, kLongestParkWait, [&home] { return home.parked; });
    // Host calls that use Qt on a host thread and began before the end finish before Qt's
    // globals go (later ones are refused).
    home.done.wait_for(lock, kLongestParkWait, [&home] { return home.callsUnderWay == 0; });
}

// Home thread, at the end of the process: the end work, then nothing more runs here (with
// forGood the thread stays in this call).
void Home::park(bool forGood)
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.swap(endWork);
    }
    for (const auto& w : work)
        w();
    std::unique_lock<std::mutex> lock(mutex);
    parked = true;
    // Work handed over and not run: its callers go on, without it.
    for (Task* t : tasks)
        t->done = true;
    tasks.clear();
    if (retiringTask) {
        retiringTask->done = true;
        retiringTask = nullptr;
    }
    done.notify_all();
    while (forGood)
        wake.wait(lock);
}

// Notes the first showing of each window of the application: its first paints may make Qt
// globals that the end step must come before.
class WindowWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        seen.erase(std::remove(seen.begin(), seen.end(), nullptr), seen.end());
        if (std::find(seen.begin(), seen.end(), watched) == seen.end()) {
            seen.emplace_back(watched);
            Home::get().registerAfterPasses = 2;
        }
        return false;
    }

private:
    std::vector<QPointer<QObject>> seen;
};

class HomeWaker : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != wakeEventType())
            return QObject::event(e);
        Home::get().runTasks();
        return true;
    }
};

// Qt's main thread is the first thread that touched Qt; an application made on another
// thread is warned about and its thread is not the one Qt's own objects expect. The plug-in's
// thread is the main one while it makes and serves its application. Once that application no
// longer serves instances, Qt's record names the thread Qt's own rule gives: the host's
// thread that touched Qt before the plug-in's did, else the process's main thread (known
// from a host call made there, or as the thread of the application the host made meanwhile),
// else none, so that the next thread that touches Qt takes it. A host's application made
// later is then made on its main thread as Qt expects, and Qt's objects that ask for the
// main thread find the host's. QCoreApplicationPrivate::theMainThread, an exported atomic
// of Qt 5's core library, holds it; where the library has none the choice stays as it is.
QBasicAtomicPointer<QThread>* findQtMainThreadSlot()
{
    return static_cast<QBasicAtomicPointer<QThread>*>(
        plat::qtCorePrivateSymbol("_ZN23QCoreApplicationPrivate13theMainThreadE"));
}

QBasicAtomicPointer<QThread>* qtMainThreadSlot()
{
    static QBasicAtomicPointer<QThread>* slot = findQtMainThreadSlot();
    return slot;
}

// Home thread, before work that may make its application: Qt's record names this thread,
// and the thread it named before (a host's) is kept to give it back.
void takeQtMainThread()
{
    QBasicAtomicPointer<QThread>* slot = qtMainThreadSlot();
    if (!slot)
        return;
    Home& home = Home::get();
    QThread* before = slot->loadAcquire();
    if (before == home.qthread)
        return;
    if (before)
        home.mainBefore = before;
    slot->storeRelease(home.qthread);
}

// Run by Qt as each application object comes up, on its thread: where Qt's record names no
// thread, it names the application's. A main thread that first touched Qt while the
// plug-in's application served is not known to Qt, which takes a thread for its record only
// as the thread first touches Qt: its application would otherwise stay without a main thread.
void nameApplicationThread()
{
    QBasicAtomicPointer<QThread>* slot = qtMainThreadSlot();
    QCoreApplication* app = QCoreApplication::instance();
    if (slot && app && !slot->loadAcquire())
        slot->testAndSetOrdered(nullptr, app->thread());
}

// Home thread, once its application serves no instance any more: Qt's record names the
// thread Qt's own rule gives (see above); hostApplication is the application a host made
// meanwhile, if any. Where no thread is known, an application made later names its own.
void giveBackQtMainThread(QCoreApplication* hostApplication)
{
    QBasicAtomicPointer<QThread>* slot = qtMainThreadSlot();
    if (!slot)
        return;
    Home& home = Home::get();
    QThread* main = home.mainBefore.data();
    if (!main)
        main = home.hostMain.load();
    if (!main && hostApplication)
        main = hostApplication->thread();
    slot->storeRelease(main);
    if (!main) {
        static const bool routineAdded = (qAddPreRoutine(&nameApplicationThread), true);
        (void)routineAdded;
    }
}

// Qt makes the root object of each of its plug-ins (the platform, image formats, input
// methods, styles) once per process, on the thread that first needs it, and then gives it to
// Qt's main thread each time it is asked for. Those the thread's application loaded are let
// go of (no thread of their own, which Qt's next main thread may take), once it is gone:
// Qt's next main thread could otherwise not take them, and would say so every time.
void releaseQtPluginObjects()
{
    const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps || plugins.isEmpty()) {
        if (maps)
            std::fclose(maps);
        return;
    }
    QStringList loaded;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        const char* path = std::strchr(line, '/');
        if (!path)
            continue;
        QString file = QString::fromLocal8Bit(path).trimmed();
        if (file.startsWith(plugins + QLatin1Char('/')) && file.endsWith(QLatin1String(".so")) &&
            !loaded.contains(file))
            loaded << file;
    }
    std::fclose(maps);
    for (const QString& file : loaded) {
        QPluginLoader loader(file);
        QObject* root = loader.instance(); // the one Qt made, for a plug-in it loaded
        if (root && !root->parent() && root->thread() == QThread::currentThread())
            root->moveToThread(nullptr);
    }
}

void Home::loop()
{
    for (;;) { // as long as the process
        QCoreApplication* app = QCoreApplication::instance();
        // The application made here serves from its first pass until it is retired.
        if (!ownAppInUse.load() && app && app->thread() == QThread::currentThread() && !retired)
            ownAppInUse = true;
        // Once a host made its own application beside it (the process's instance is then the
        // host's), the thread turns Qt's loop no more: its timers and paints would run
        // beside the host's on Qt's globals, which are not made for two GUI threads. It
        // sleeps until work comes, and runs that alone (the instances' calls, their deletion).
        const bool serving = ownAppInUse.load() && app && app->thread() == QThread::currentThread();
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (serving && !waker && !retired) {
                waker = new HomeWaker;
                windowWatch = new WindowWatch;
                app->installEventFilter(windowWatch);
                // Qt's pool of image threads, made now, goes after the end step at exit.
                QThreadPool::globalInstance();
                registerAfterPasses = 1;
                if (!tasks.empty())
                    QCoreApplication::postEvent(waker, new QEvent(wakeEventType()));
            }
            // Without an application of its own the thread sleeps until work comes, whether
            // or not the process has another application.
            if (!serving && tasks.empty() && !retired)
                wake.wait(lock, [this] { return !tasks.empty() || parkAsked; });
            if (parkAsked) {
                lock.unlock();
                park(true);
            }
        }
        if (serving)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        dropApplication();
        if (!serving)
            runTasks();
        if (registerAfterPasses > 0) {
            --registerAfterPasses;
            registerEndStep();
        }
    }
}

void Home::dropApplication()
{
    QCoreApplication* app = nullptr;
    QObject* oldWaker = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!retired)
            return;
        app = retired;
        oldWaker = waker;
        waker = nullptr;
    }
    delete oldWaker;
    delete windowWatch;
    windowWatch = nullptr;
    // What went to deleteLater as the editors went is deleted before the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once it is gone, or stays unused beside a host's, Qt's main thread is the host's again
    // and Qt's plug-in objects it loaded are let go of: a host's application made from now on
    // is made on the process's main thread, and one the host made meanwhile takes them.
    QCoreApplication* hostApplication = nullptr;
    if (app == QCoreApplication::instance())
        delete app;
    else
        // A host made its own application while this one served: deleting this one would
        // clear the host's (Qt keeps one application per process, and its platform
        // integration with it), so it stays, unused, until the process ends.
        hostApplication = QCoreApplication::instance();
    giveBackQtMainThread(hostApplication);
    releaseQtPluginObjects();
    std::lock_guard<std::mutex> lock(mutex);
    retired = nullptr;
    ownAppInUse = false;
    if (retiringTask) {
        retiringTask->done = true;
        retiringTask = nullptr;
        done.notify_all();
    }
}


// --- another copy of the library in the process ---

void runWork(void (*work)(void*), void* arg);
int onThreadNow() { return onQtThread() ? 1 : 0; }
void atEnd(void (*work)(void*), void* arg)
{
    onProcessEnd([work, arg] { work(arg); });
}
int endingNow() { return processEnding() ? 1 : 0; }
void shareApplicationNow() { Home::get().applicationShared = true; }
int enterCallNow();
void leaveCallNow();

const SharedQtThread kSharedThread = {kSharedQtThreadVersion, &runWork, &onThreadNow, &atEnd, &endingNow,
                                      &shareApplicationNow, &enterCallNow, &leaveCallNow};

int enterCallNow()
{
    Home& home = Home::get();
    if (home.forkedChild.load())
        return 0; // and no lock taken: another thread of the parent may have held it
    std::lock_guard<std::mutex> lock(home.mutex);
    if (home.ending.load())
        return 0;
    ++home.callsUnderWay;
    return 1;
}

void leaveCallNow()
{
    Home& home = Home::get();
    std::lock_guard<std::mutex> lock(home.mutex);
    --home.callsUnderWay;
    home.done.notify_all();
}

void runWork(void (*work)(void*), void* arg)
{
    // Another copy may come while this one's thread starts: it is running once this answers.
    startOwnQtThread();
    runOnQtThread([work, arg] { work(arg); });
}

// The registry entry's constructor hands out the table of the copy that registered it.
void* constructShared(void* where, const void*)
{
    if (where)
        *static_cast<const SharedQtThread**>(where) = &kSharedThread;
    return where;
}
void destructShared(void*) {}

// The table of the copy whose Qt thread serves the process: the first copy's that asked,
// or, with mayRegister, this copy's own when it is the first (it then starts its thread);
// null when there is none. Copies find one another through Qt's type registry: it belongs
// to the one Qt library they share, and the first registration of a name stands (a later
// one only answers the same id).
const SharedQtThread* findSharedThread(bool mayRegister)
{
    int id = QMetaType::type(kSharedQtThreadName);
    if (id == QMetaType::UnknownType && !mayRegister)
        return nullptr;
    if (id == QMetaType::UnknownType)
        id = QMetaType::registerNormalizedType(QByteArray(kSharedQtThreadName), &destructShared, &constructShared,
                                               static_cast<int>(sizeof(void*)), QMetaType::TypeFlags(), nullptr);
    if (id == QMetaType::UnknownType || id < 0)
        return mayRegister ? &kSharedThread : nullptr;
    const SharedQtThread* table = nullptr;
    QMetaType::construct(id, &table, nullptr);
    if (!table || table->version < kSharedQtThreadVersion)
        return mayRegister ? &kSharedThread : nullptr; // an older layout: this copy keeps to itself
    return table;
}

// --- a child forked without exec ---

// The C library's lock on the exit handlers may be held in a child forked while a thread of
// the parent's registered one (Qt's threads do, for each global they make; the first
// instance's Qt application makes many): nothing in the child ever releases it, and the
// child's exit() would wait for it forever. The registration of the end step on the exiting
// thread (registerEndStepInChild) is watched meanwhile: when it waits for a lock of the C
// library's data while the child has no other thread but the watcher, that lock is one the
// child inherited held, and the watcher frees it. The watcher takes no lock and allocates
// nothing (it reads /proc and makes system calls only); nothing waits for it (the child
// ends meanwhile).
using AddressRanges = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

struct ExitLockWatch {
    std::atomic<pid_t> exiting{0}; // the thread that registers
    std::atomic<const AddressRanges*> libraryData{nullptr}; // the C library's
    std::atomic<bool> done{false}; // the registration returned
};
ExitLockWatch gChildExitWatch;

// The futex a thread waits for, or 0.
std::uintptr_t futexWaitedFor(pid_t thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(thread));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // "<number> <first argument> <second argument> ...", the arguments in hexadecimal.
    char* at = text;
    const long number = std::strtol(at, &at, 10);
    const unsigned long address = std::strtoul(at, &at, 16);
    const unsigned long operation = std::strtoul(at, &at, 16) & FUTEX_CMD_MASK;
    if (number != SYS_futex || (operation != FUTEX_WAIT && operation != FUTEX_WAIT_BITSET))
        return 0;
    return address;
}

// The threads of the process now.
int threadsNow()
{
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int threads = 0;
    alignas(8) char entries[4096];
    for (long n; (n = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;)
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            if (entry->d_name[0] != '.')
                ++threads;
            at += entry->d_reclen;
        }
    ::close(fd);
    return threads;
}

[[maybe_unused]] void* watchExitLock(void* arg)
{
    auto* watch = static_cast<ExitLockWatch*>(arg);
    const AddressRanges& libraryData = *watch->libraryData.load();
    while (!watch->done.load()) {
        const std::uintptr_t lock = futexWaitedFor(watch->exiting.load());
        const bool libraryLock =
            std::any_of(libraryData.begin(), libraryData.end(),
                        [lock](const auto& range) { return lock >= range.first && lock < range.second; });
        if (lock != 0 && libraryLock && threadsNow() == 2) {
            __atomic_store_n(reinterpret_cast<int*>(lock), 0, __ATOMIC_SEQ_CST);
            ::syscall(SYS_futex, reinterpret_cast<int*>(lock), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
        const timespec pause{0, 200000};
        ::nanosleep(&pause, nullptr);
    }
    return nullptr;
}

// The writable segments of the C library (its data and locks). Found once the library is
// loaded: the loader's lock that their search takes may be held in a child.
AddressRanges findLibraryData()
{
    Dl_info info{};
    link_map* library = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&gnu_get_libc_version), &info, reinterpret_cast<void**>(&library),
                 RTLD_DL_LINKMAP) ||
        !library)
        return {};
    struct Found {
        ElfW(Addr) base;
        AddressRanges ranges;
    } found{library->l_addr, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto* f = static_cast<Found*>(data);
            if (object->dlpi_addr != f->base)
                return 0;
            for (int k = 0; k < object->dlpi_phnum; ++k) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[k];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W)) {
                    const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                    f->ranges.emplace_back(start, start + segment.p_memsz);
                }
            }
            return 1;
        },
        &found);
    return found.ranges;
}

const AddressRanges& libraryData()
{
    static const AddressRanges* ranges = new AddressRanges(findLibraryData());
    return *ranges;
}

// In a child forked without exec, on the thread that calls exit(): registers the end step,
// the last exit handler registered and so the first to run.
void registerEndStepInChild()
{
    ExitLockWatch& watch = gChildExitWatch;
    watch.exiting = static_cast<pid_t>(::syscall(SYS_gettid));
    watch.libraryData = &libraryData();
    watch.done = false;
#if !defined(__SANITIZE_THREAD__) // ThreadSanitizer ends a child of a process with threads that starts one
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    pthread_create(&watcher, &attributes, &watchExitLock, &watch);
    pthread_attr_destroy(&attributes);
#endif
    on_exit(&endOfProcess, nullptr);
    watch.done = true;
}

// A host thread that forks keeps one to its end. In a child forked without exec, an exit()
// on that thread runs it before any exit handler (the exiting thread's own objects go
// first), and it puts the end step before them all: what Qt's threads registered in the
// parent while the fork went on would otherwise run first, and wait for threads that are
// not in the child.
struct ForkingThread {
    ~ForkingThread()
    {
        if (Home::get().forkedChild.load())
            registerEndStepInChild();
    }
};

// Before a fork, in the parent, on the forking thread: once the plug-in's Qt thread has
// begun, the end step comes after every exit handler registered so far. The forking thread
// gets its ForkingThread whether or not the thread has begun: another host thread may begin
// it between this look and the fork itself, and the child then counts as forked from a
// process with the thread (see afterForkInChild) and needs its end step first at exit all
// the same (without it, Qt's exit code ran in such a child and destroyed locks the parent's
// threads held at the fork).
void beforeFork()
{
    thread_local ForkingThread forking;
    (void)forking;
    if (!Home::get().begun.load())
        return;
    registerEndStep();
}

// In the child (its only thread is the one that forked). Once the Qt thread began in the
// parent, none of it is in the child: what the child asks of it is refused or dropped at
// once instead of waited for, and its exit ends at once. Nothing may lock here: a fork for
// an exec (as Qt's D-Bus connection makes) would hang on a lock another thread held.
void afterForkInChild()
{
    Home& home = Home::get();
    if (home.begun.load())
        home.forkedChild = true;
}

// Trampoline for work handed to another copy's thread.
void runFunction(void* f)
{
    (*static_cast<const std::function<void()>*>(f))();
}
void runOwnedFunction(void* f)
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(f));
    (*work)();
}

} // namespace

void* qtCorePrivateSymbol(const char* name)
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&qVersion), &info) || !info.dli_fname)
        return nullptr;
    void* core = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!core)
        return nullptr;
    void* symbol = ::dlvsym(core, name, "Qt_5_PRIVATE_API");
    ::dlclose(core); // it stays loaded: this library links it
    return symbol;
}

void wantOwnQtThread()
{
    Home::get().wanted = true;
    libraryData();
    // The fork handlers are there before the thread begins, so that every child forked from
    // then on knows it has none of it (see afterForkInChild).
    static const bool forksWatched = (pthread_atfork(&beforeFork, nullptr, &afterForkInChild), true);
    (void)forksWatched;
}

void startOwnQtThread()
{
    Home& home = Home::get();
    if (!home.wanted.load() || home.running.load() || home.guest.load() || home.forkedChild.load())
        return;
    // A child forked from now on has no thread of the plug-in's, even while it is starting
    // (its start may hold the lock below).
    if (!QCoreApplication::instance())
        home.begun = true;
    std::unique_lock<std::mutex> lock(home.mutex);
    if (home.running || home.guest)
        return;
    if (home.starting) {
        // Another host thread starts it right now.
        home.done.wait(lock, [&home] { return home.running.load(); });
        return;
    }
    if (home.ending.load())
        return;
    // Another copy of the library that runs the process's Qt thread serves this one too
    // (whether or not it made the application yet): one Qt thread per process.
    // (Where a Qt host's application exists, the copy only looks: it starts no thread.)
    const SharedQtThread* shared = findSharedThread(!QCoreApplication::instance());
    if (shared && shared != &kSharedThread) {
        home.other = shared;
        home.begun = true;
        home.guest = true;
        // Whichever copy makes the application, the other may use it: it stays.
        shared->shareApplication();
        return;
    }
    if (QCoreApplication::instance())
        return;
    home.starting = true;
    bool started = false;
    // The thread starts with the host's signals blocked, and the threads Qt starts from it
    // inherit that.
    sigset_t hostMask;
    blockHostSignals(&hostMask);
    std::thread([&home, &started] {
        // A name of its own in top and /proc, apart from the host's threads.
        pthread_setname_np(pthread_self(), "Torvix Qt");
        // The first thread to touch Qt is Qt's main thread: the application made here
        // later is then the process's main Qt application, as Qt expects.
        QThread* self = QThread::currentThread();
        {
            std::lock_guard<std::mutex> lock(home.mutex);
            home.id = std::this_thread::get_id();
            home.qthread = self;
            home.pid = ::getpid();
            started = true;
        }
        home.done.notify_all();
        home.loop();
    }).detach(); // it lives as long as the process
    pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
    home.done.wait(lock, [&started] { return started; });
    home.running = true;
    home.done.notify_all();
    lock.unlock();
    // In a child the host forks, the end step comes before every other exit handler: what
    // was registered after its last registration in the parent (by another copy of the
    // library, or by work of the Qt thread's own events) would otherwise run first and wait
    // for, or stop, threads that are not in the child. It is registered again just before
    // each fork, in the parent, and once more at the child's exit on the forking thread (see
    // beforeFork).
    registerEndStep();
}

void onProcessEnd(std::function<void()> work)
{
    Home& home = Home::get();
    if (home.guest) {
        if (work)
            home.other->atEnd(&runOwnedFunction, new std::function<void()>(std::move(work)));
        return;
    }
    std::lock_guard<std::mutex> lock(home.mutex);
    if (work && !home.parked)
        home.endWork.push_back(std::move(work));
}

// With the thread running, the process's Qt thread is it unless a host made an application
// of its own on another thread after the thread's own application went (or never came): the
// host's application serves instances made from then on, as where the host made it first.
// Instances made before it, on the thread's application, stay there while it serves them.
bool ownQtThread()
{
    Home& home = Home::get();
    if (home.guest.load())
        return true;
    if (!home.running.load())
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    return !app || app->thread() == home.qthread || home.ownAppInUse.load();
}

bool hostApplicationBesideOwn()
{
    Home& home = Home::get();
    if (home.guest.load() || !home.running.load() || !home.ownAppInUse.load())
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() != home.qthread;
}

bool refusedBesideHostApplication(const char* what)
{
    if (!hostApplicationBesideOwn())
        return false;
    std::fprintf(stderr,
                 "Torvix: %s refused: the host made its own Qt application while the plug-in's own one "
                 "(made for instances that came before it) still serves them; Qt runs one application per "
                 "process. Make the QApplication before the first instance, or delete every instance before "
                 "making it: the instances made afterwards then use the host's application.\n",
                 what);
    return true;
}

bool processEnding()
{
    Home& home = Home::get();
    if (home.forkedChild.load())
        return true;
    if (home.guest.load())
        return home.other->ending() != 0;
    return home.ending.load();
}

void blockHostSignals(sigset_t* before)
{
    // Every signal but a fault's (the C library keeps its own few out of any mask, and
    // SIGKILL and SIGSTOP are never blocked).
    sigset_t hostSignals;
    sigfillset(&hostSignals);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&hostSignals, s);
    pthread_sigmask(SIG_BLOCK, &hostSignals, before);
}

HostQtCall::HostQtCall()
{
    Home& home = Home::get();
    if (home.forkedChild.load())
        return; // and no lock taken: another thread of the parent may have held it
    if (home.guest.load()) {
        entered = home.other->enterCall() != 0;
        return;
    }
    entered = enterCallNow() != 0;
    // The process's main thread, as it calls: Qt's main thread once the thread's own
    // application is gone (see giveBackQtMainThread).
    if (entered && home.running.load() && !home.hostMain.load() && ::getpid() == ::syscall(SYS_gettid))
        home.hostMain = QThread::currentThread();
}

HostQtCall::~HostQtCall()
{
    if (!entered)
        return;
    Home& home = Home::get();
    if (home.guest.load())
        home.other->leaveCall();
    else
        leaveCallNow();
}

bool onQtThread()
{
    Home& home = Home::get();
    if (home.guest.load())
        return home.other->onThread() != 0;
    if (ownQtThread())
        return std::this_thread::get_id() == home.id;
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool runOnQtThread(const std::function<void()>& work)
{
    Home& home = Home::get();
    if (home.forkedChild.load())
        return true; // a forked child: the thread is not in it, nothing runs there
    if (onQtThread()) {
        work();
        return true;
    }
    if (home.guest.load()) {
        home.other->run(&runFunction, const_cast<std::function<void()>*>(&work));
        return true;
    }
    if (!ownQtThread())
        return false; // a Qt host's thread: not ours to wait for
    Home::Task task{&work};
    std::unique_lock<std::mutex> lock(home.mutex);
    if (home.parkAsked || home.parked)
        return true; // the process ends: nothing more runs there
    home.tasks.push_back(&task);
    if (home.waker && !hostApplicationBesideOwn()) // beside a host's, the thread turns no loop
        QCoreApplication::postEvent(home.waker, new QEvent(wakeEventType()));
    home.wake.notify_all();
    waitForTask(lock, task);
    return true;
}

void runOnQtThreadOrHere(const std::function<void()>& work)
{
    if (!runOnQtThread(work))
        work();
}

bool retireOwnApplication(QCoreApplication* app)
{
    Home& home = Home::get();
    if (app && home.guest.load() && onQtThread()) {
        // Another copy's thread runs it, and that copy may use it still: it stays.
        home.other->shareApplication();
        return true;
    }
    if (!app || !home.running.load() || std::this_thread::get_id() != home.id)
        return false;
    if (home.applicationShared.load())
        return true; // another copy of the library uses it too: it stays
    {
        std::lock_guard<std::mutex> lock(home.mutex);
        home.retired = app;
    }
    // The loop's turn ends now instead of waiting for the next event.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->interrupt();
    return true;
}

bool qtThreadServesEvents()
{
    if (ownQtThread())
        return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    QThread* thread = app->thread();
    if (QThread::currentThread() == thread)
        return true;
    return !thread->isFinished() && thread->loopLevel() > 0;
}

struct QtThreadQueue::State {
    std::mutex mutex;                    // guards queue and closed
    std::deque<std::function<void()>> queue;
    bool closed = false;
    std::atomic<bool> wakePosted{false};
    std::recursive_mutex running;        // held while a piece of work runs

    void runQueued()
    {
        if (!onQtThread())
            return;
        std::lock_guard<std::recursive_mutex> run(running);
        wakePosted.store(false);
        std::size_t count;
        {
            std::lock_guard<std::mutex> lock(mutex);
            count = queue.size();
        }
        // One piece at a time from the front: a piece that leads to another runQueued
        // (a direct call that first runs what is queued) keeps the order.
        for (; count > 0; --count) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (closed || queue.empty())
                    return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }
};

class QtThreadQueue::Waker : public QObject {
public:
    explicit Waker(std::shared_ptr<State> s) : state(std::move(s)) {}

    bool event(QEvent* e) override
    {
        if (e->type() != wakeEventType())
            return QObject::event(e);
        state->runQueued();
        return true;
    }

private:
    std::shared_ptr<State> state;
};

QtThreadQueue::QtThreadQueue() : state(std::make_shared<State>())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    waker = new Waker(state);
    if (waker->thread() != app->thread())
        waker->moveToThread(app->thread());
}

QtThreadQueue::~QtThreadQueue()
{
    shutDown();
    if (!waker)
        return;
    if (onQtThread())
        delete waker; // with any wake-up still posted to it
    else
        waker->deleteLater(); // not ours to delete from here: the Qt thread does it
    waker = nullptr;
}

bool QtThreadQueue::post(std::function<void()> work)
{
    if (!waker || !QCoreApplication::instance() || !work)
        return false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->closed)
            return false;
        state->queue.push_back(std::move(work));
    }
    if (!state->wakePosted.exchange(true))
        QCoreApplication::postEvent(waker, new QEvent(wakeEventType()));
    return true;
}

void QtThreadQueue::runQueued()
{
    state->runQueued();
}

void QtThreadQueue::shutDown()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->closed = true;
        state->queue.clear();
    }
    // A piece running on the Qt thread right now finishes first.
    std::lock_guard<std::recursive_mutex> run(state->running);
}

int QtThreadQueue::pending() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return static_cast<int>(state->queue.size());
}

} // namespace plat
