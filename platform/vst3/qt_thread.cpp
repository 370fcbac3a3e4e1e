#include "platform/vst3/qt_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>

namespace plat {

bool onQtThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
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

namespace {

QEvent::Type wakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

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
