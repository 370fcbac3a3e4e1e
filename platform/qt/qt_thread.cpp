#include "platform/qt/qt_thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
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
    bool starting = false;
    std::atomic<bool> running{false};
    std::atomic<bool> wanted{false};
    QObject* waker = nullptr;     // lives on the home thread while the application does
    QCoreApplication* retired = nullptr; // to be deleted at the loop's outer level
    Task* retiringTask = nullptr;         // the work that retired it, done once it is gone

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
                std::lock_guard<std::mutex> lock(mutex);
                if (retired || tasks.empty())
                    return;
                t = tasks.front();
                tasks.pop_front();
            }
            (*t->work)();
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

void Home::loop()
{
    for (;;) { // as long as the process
        QCoreApplication* app = QCoreApplication::instance();
        const bool serving = app && app->thread() == QThread::currentThread();
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (serving && !waker && !retired) {
                waker = new HomeWaker;
                if (!tasks.empty())
                    QCoreApplication::postEvent(waker, new QEvent(wakeEventType()));
            }
            if (!serving && tasks.empty() && !retired)
                wake.wait(lock, [this] { return !tasks.empty(); });
        }
        if (serving)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        dropApplication();
        if (!QCoreApplication::instance())
            runTasks();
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
    // What went to deleteLater as the editors went is deleted before the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app;
    std::lock_guard<std::mutex> lock(mutex);
    retired = nullptr;
    if (retiringTask) {
        retiringTask->done = true;
        retiringTask = nullptr;
        done.notify_all();
    }
}


} // namespace

void wantOwnQtThread()
{
    Home::get().wanted = true;
}

void startOwnQtThread()
{
    Home& home = Home::get();
    if (!home.wanted.load())
        return;
    std::unique_lock<std::mutex> lock(home.mutex);
    if (home.running)
        return;
    if (home.starting) {
        // Another host thread starts it right now.
        home.done.wait(lock, [&home] { return home.running.load(); });
        return;
    }
    if (QCoreApplication::instance())
        return;
    home.starting = true;
    bool started = false;
    std::thread([&home, &started] {
        // A name of its own in top and /proc, apart from the host's threads.
        pthread_setname_np(pthread_self(), "Torvix Qt");
        // The first thread to touch Qt is Qt's main thread: the application made here
        // later is then the process's main Qt application, as Qt expects.
        QThread::currentThread();
        {
            std::lock_guard<std::mutex> lock(home.mutex);
            home.id = std::this_thread::get_id();
            started = true;
        }
        home.done.notify_all();
        home.loop();
    }).detach(); // it lives as long as the process
    home.done.wait(lock, [&started] { return started; });
    home.running = true;
    home.done.notify_all();
}

bool ownQtThread()
{
    return Home::get().running.load();
}

bool onQtThread()
{
    Home& home = Home::get();
    if (home.running.load())
        return std::this_thread::get_id() == home.id;
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool runOnQtThread(const std::function<void()>& work)
{
    Home& home = Home::get();
    if (onQtThread()) {
        work();
        return true;
    }
    if (!home.running.load())
        return false; // a Qt host's thread: not ours to wait for
    Home::Task task{&work};
    std::unique_lock<std::mutex> lock(home.mutex);
    home.tasks.push_back(&task);
    if (home.waker)
        QCoreApplication::postEvent(home.waker, new QEvent(wakeEventType()));
    home.wake.notify_all();
    home.done.wait(lock, [&task] { return task.done; });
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
    if (!app || !home.running.load() || std::this_thread::get_id() != home.id)
        return false;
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
