#pragma once
// Ends the test program when a case stops making progress: a render that never
// returns cannot be failed from its own thread, so a second thread watches a counter
// the test moves on with each case and, when it stands still for longer than the
// allowed time, prints the case's label and exits with a failure status.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testcommon {

class Watchdog {
public:
    explicit Watchdog(double seconds) : limit_(std::chrono::duration<double>(seconds))
    {
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts the next case; label names it in the failure message.
    void next(const std::string& label)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = label;
        ++progress_;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        unsigned long seen = progress_;
        while (!done_) {
            if (wake_.wait_for(lock, limit_, [&] { return done_ || progress_ != seen; })) {
                seen = progress_;
                continue;
            }
            std::fprintf(stderr, "Watchdog: no progress for %.1f s in %s\n", limit_.count(), label_.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    std::chrono::duration<double> limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string label_;
    unsigned long progress_ = 0;
    bool done_ = false;
    std::thread thread_;
};

} // namespace testcommon
