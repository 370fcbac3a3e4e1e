#pragma once
// Intrusive reference counting. A new object has count 0; its first owner calls addRef.
// release deletes the object when the count it took away was 1. A control record
// outlives the object for weak observers: hold it with holdControl, test alive/object,
// let it go with dropControl.
#include <atomic>
#include <cstdint>

namespace zel {

class Irefcounted {
public:
    virtual ~Irefcounted();
    virtual int addRef() = 0;
    virtual int release() = 0;
};

class refcounted;

// 16 bytes: holders, alive flag, object pointer (null once the object is gone).
struct RefControl {
    std::atomic<std::int32_t> holders;
    std::atomic<std::int32_t> alive;
    refcounted* object;
};
static_assert(sizeof(RefControl) == 16, "the control record is 16 bytes");

class refcounted : public virtual Irefcounted {
public:
    refcounted();
    ~refcounted() override;

    refcounted(const refcounted&) = delete;
    refcounted& operator=(const refcounted&) = delete;

    // Count before the increment.
    int addRef() override;
    // Count before the decrement; deletes the object when that was 1.
    int release() override;

    int getRefCount() const { return refCount.load(); }
    // The control record with one more holder; give it back with dropControl.
    RefControl* holdControl();
    static void dropControl(RefControl* control);

protected:
    std::atomic<std::int32_t> refCount;
    RefControl* control;
};

} // namespace zel
