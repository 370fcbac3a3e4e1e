#pragma once
// The thread that owns the process's Qt objects, and work handed to it from other threads.
//
// Every widget, timer and window of the editor belongs to the thread of the Qt application
// object (the thread that made the first plug-in instance, or a Qt host's own GUI thread).
// A VST 2 host may make its editor calls on a thread of its own (Ardour opens and idles its
// Linux VST 2 editors on an event-loop thread while the plug-in was made on its GUI thread);
// such calls are handed to the Qt thread through a QtThreadQueue and run there at its next
// turn of the event loop, in the order given. Handing over never waits: the Qt thread may
// itself be waiting for the thread that hands over (Ardour's GUI thread waits for its
// event-loop thread while that one opens an editor).
//
//   plat::QtThreadQueue queue;                  // made on the Qt thread
//   queue.post([this] { openNow(); });          // any thread: runs later on the Qt thread
//   if (plat::onQtThread()) queue.runQueued();  // on the Qt thread: what is queued, now
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace plat {

// Whether the calling thread owns the process's Qt objects: the Qt application object's
// thread. True while there is no application object (there is nothing to hand over then).
bool onQtThread();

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
