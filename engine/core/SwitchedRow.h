#pragma once
// A parameter row shown with one of a few value types, by a setting that set-parameter
// changes (a delay time shown as a note value while synced and in milliseconds while
// free, a harmony's note row in the terms of its mode). The row is built once with each
// type, so no thread rewrites a row that another one reads: set-parameter (the audio
// thread) only moves the atomic choice, and getParameterInfo (the editor's thread) hands
// out the row it names.
//
//   SwitchedRow<> timeRow_;
//   timeRow_.build(rows_[kTime], {notes.type, &msType});  // constructor
//   timeRow_.choose(sync);                                 // setParameter: the first type or the second
//   if (index == kTime) return timeRow_.row();             // getParameterInfo
#include <atomic>
#include <initializer_list>

#include "framework/zqParameterInfo.h"

namespace Zel {
namespace N4 {

template <int N = 2>
class SwitchedRow {
public:
    // The row as it stands, once with each type (at most N); the first is shown until a
    // choice is made.
    void build(const zqParameterInfo& row, std::initializer_list<const zqParameterType*> types)
    {
        int n = 0;
        for (const zqParameterType* type : types) {
            if (n == N)
                break;
            rows_[n] = row;
            rows_[n].type = type;
            ++n;
        }
    }
    // Shows the row with type n (0-based; outside the types built, the first).
    void select(int n) { chosen_.store(n >= 0 && n < N ? n : 0, std::memory_order_relaxed); }
    // The first type, or the second.
    void choose(bool first) { select(first ? 0 : 1); }
    const zqParameterInfo* row() const { return &rows_[chosen_.load(std::memory_order_relaxed)]; }

private:
    zqParameterInfo rows_[N] = {};
    std::atomic<int> chosen_{0};
};

} // namespace N4
} // namespace Zel
