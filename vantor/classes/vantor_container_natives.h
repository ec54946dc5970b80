// The operator routines of the Array, Map and NativeObject classes. Operands are object
// words (borrowed); an object result carries one reference for the caller,
// 0 is null.
#pragma once
#include <cstdint>

namespace Vantor {

// ":=": the left array's contents replaced by clones of the right array's
// elements; the left array with a reference added. An array assigned to
// itself is returned unchanged. A left or right word that is no array
// raises NullPointerException and gives null.
uint64_t OpArrayAssign(uint64_t left, uint64_t right, int64_t extra);
// "+=" and "<<": the right operand converted to the element class and
// appended; the left array with a reference added (null when the operand
// does not convert).
uint64_t OpArrayAppend(uint64_t left, uint64_t right, int64_t extra);
// "+": a new array of the left array's class holding its elements and the
// converted right operand.
uint64_t OpArrayAdd(uint64_t left, uint64_t right, int64_t extra);
// Map ":=": names and clones of the elements of the right map; a map
// assigned to itself is returned unchanged.
uint64_t OpMapAssign(uint64_t left, uint64_t right, int64_t extra);
// NativeObject "==" and "!=": whether both operands hold the same native
// object (an operand that is no holder, null too, holds none).
uint64_t OpNativeObjectEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpNativeObjectNotEqual(uint64_t left, uint64_t right, int64_t extra);

}  // namespace Vantor
