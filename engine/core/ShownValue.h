#pragma once
// A value that the audio thread works out for a display (an LFO lamp, a cursor, a
// counter) and the editor asks for with getData. The audio thread stores it whole (an
// atomic); the editor's getData copies it into an answer of its own and hands out that
// answer's address, which stays valid until the next call.
//
//   ShownValue<float> lamp_;
//   lamp_.publish(phase > 1.0f ? 1.0f : 0.0f);   // process
//   return answer(lamp_.answer(), 4);            // getData (the editor's thread)
#include <atomic>

namespace Zel {
namespace N4 {

template <class T>
class ShownValue {
public:
    ShownValue(T v = T()) : shown_(v), answer_(v) {}
    void publish(T v) { shown_.store(v, std::memory_order_relaxed); }
    T value() const { return shown_.load(std::memory_order_relaxed); }
    // The thread that asks (one at a time): the value as of now.
    const T* answer()
    {
        answer_ = value();
        return &answer_;
    }

private:
    std::atomic<T> shown_;
    T answer_;
};

} // namespace N4
} // namespace Zel
