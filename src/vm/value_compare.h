// Three-way ordering of two value cells of any kinds, for sorted containers and searches: -1 left
// first, 0 equal, 1 left after, -2 not comparable. Numbers are equal within the caller's epsilon;
// strings meet numbers, integers and bools by parsing (a failed parse orders the pair as 1).
//
// Comparing an unset cell with an unset, number, array, object, int32, int64, bool or reference
// cell raises "Cannot compare unset variables" and answers 0.
//
// Threading: main thread (raises runtime errors).
#pragma once

#include "value/value.h"

namespace vm {

int RValue_Compare(const RValue* left, const RValue* right, double epsilon);

}  // namespace vm
