#pragma once
// The step lamp of the arpeggiators ('stld'): full while a note sounds or a step was
// played since the editor last looked, otherwise falling by 0.3 a look. The audio thread
// marks steps and publishes whether a note sounds; the editor's thread reads.
#include <atomic>

namespace Zel {
namespace N4 {

class StepLamp {
public:
    // Audio thread.
    void step() { stepped_.store(true, std::memory_order_relaxed); }
    void forgetSteps() { stepped_.store(false, std::memory_order_relaxed); }
    void publish(bool sounding) { sounding_.store(sounding, std::memory_order_relaxed); }

    // The editor's thread: the lamp's level after this look.
    const float* read()
    {
        const bool stepped = stepped_.exchange(false, std::memory_order_relaxed);
        if (sounding_.load(std::memory_order_relaxed) || stepped) {
            level_ = 1.0f;
        } else {
            level_ -= 0.3f;
            if (level_ < 0.0f)
                level_ = 0.0f;
        }
        return &level_;
    }

private:
    float level_ = 0.0f; // the reader's
    std::atomic<bool> stepped_{false};
    std::atomic<bool> sounding_{false};
};

} // namespace N4
} // namespace Zel
