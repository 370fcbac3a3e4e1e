#pragma once
// Whole, unordered access to a plain field that another thread reads or writes at the
// same time, where the field cannot be an atomic of its own (it belongs to a record that
// is copied or laid out whole). Both threads go through these for that field; accesses
// on the owning thread alone may stay plain.
//
//   relaxedStore(row.destination, step);        // audio thread
//   if (relaxedLoad(row.destination) == ...)    // editor
#include <type_traits>

namespace Zel {
namespace N4 {

template <class T>
inline T relaxedLoad(const T& field)
{
    static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= 8, "a word at most");
    T value;
    __atomic_load(&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <class T>
inline void relaxedStore(T& field, T value)
{
    static_assert(std::is_trivially_copyable<T>::value && sizeof(T) <= 8, "a word at most");
    __atomic_store(&field, &value, __ATOMIC_RELAXED);
}

} // namespace N4
} // namespace Zel
