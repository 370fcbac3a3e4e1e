#pragma once
// The pointer fields of a parameter row by value, for comparisons. Rows are packed to
// 4-byte alignment, so their pointer fields may sit off their natural alignment, and
// gtest's comparisons (EXPECT_EQ, ASSERT_NE...) take their arguments by reference: a
// reference to such a field is undefined behaviour. Compare what these answer instead.
#include "framework/zqParameterInfo.h"

namespace testcommon {

inline const zqParameterType* rowType(const zqParameterInfo* row) { return row->type; }
inline const zqParameterType* rowType(const zqParameterInfo& row) { return row.type; }
inline const char* rowKey(const zqParameterInfo& row) { return row.key; }
inline const char* rowDisplayName(const zqParameterInfo* row) { return row->displayName; }
inline const char* rowDescription(const zqParameterInfo* row) { return row->description; }
inline const char* rowDescription(const zqParameterInfo& row) { return row.description; }

} // namespace testcommon
