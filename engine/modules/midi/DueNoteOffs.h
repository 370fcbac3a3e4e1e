#pragma once
// Note-offs that a MIDI processor's prepare leaves for the audio thread. The patch
// prepares a muted MIDI processor on its idle thread while the processor's children play
// on in the audio thread, so the notes the processor started cannot be released from the
// preparing thread: prepare hands the keys over here, and the next block the audio
// thread runs for the processor (the patch's block for a muted processor, or the
// processor's own process) sends them.
#include <atomic>

namespace Zel {
namespace N4 {

class DueNoteOffs {
public:
    // Preparing thread: takes the keys over. Nothing is taken while the keys of an
    // earlier hand-over are still due: the processor cannot have started other notes
    // since (the block that would start them sends the due ones first).
    template <class Keys>
    void handOver(const Keys& keys, int count)
    {
        if (count <= 0 || due_.load(std::memory_order_acquire))
            return;
        count_ = count < kMax ? count : kMax;
        for (int i = 0; i < count_; ++i)
            keys_[i] = keys[i];
        due_.store(true, std::memory_order_release);
    }

    // Audio thread: sends each due key once (send(key)).
    template <class Send>
    void sendDue(Send send)
    {
        if (!due_.load(std::memory_order_acquire))
            return;
        for (int i = 0; i < count_; ++i)
            send(keys_[i]);
        due_.store(false, std::memory_order_release);
    }

private:
    static constexpr int kMax = 128;
    int keys_[kMax] = {};
    int count_ = 0;
    std::atomic<bool> due_{false};
};

} // namespace N4
} // namespace Zel
