// Operator records: the unary and binary operators a class defines, with
// their result types and either a native routine or a script function; the
// fixed record tables of the primitive types and their routines.
//
// Routines take and return 64-bit words: integers as their value, doubles
// as their bits, objects as their address; the last argument is the
// record's extra word (an element size for pointer arithmetic, the step of
// "++"/"--"). Integer arithmetic wraps (it is done unsigned); INT64_MIN / -1
// gives INT64_MIN and INT64_MIN % -1 gives 0; division by 0 raises
// ArithmeticException in the current context and gives 0. No routine shifts
// by 64 or more.
#pragma once
#include <cstdint>

#include "vantor/vantor_type.h"

namespace Vantor {

class LFunctionObj;

using LUnaryOperatorRoutine = uint64_t (*)(uint64_t operand, int64_t extra);
using LBinaryOperatorRoutine = uint64_t (*)(uint64_t left, uint64_t right, int64_t extra);

struct LUnaryOperator {
  int32_t unary = 1;
  int32_t code = -1;  // -1 ends a static table
  const char16_t* description = nullptr;
  uint8_t operatorFlag = 1;
  uint8_t constSafe = 0;
  LType resultType;
  LClass* ownerClass = nullptr;
  LUnaryOperatorRoutine routine = nullptr;
  int32_t extra = 0;
  LFunctionObj* function = nullptr;
};

struct LBinaryOperator {
  int32_t unary = 0;
  int32_t code = -1;
  const char16_t* description = nullptr;
  uint8_t operatorFlag = 1;
  uint8_t constSafe = 0;
  LType resultType;
  LClass* ownerClass = nullptr;
  LBinaryOperatorRoutine routine = nullptr;
  LType rightType;
  int32_t extra = 0;
  LFunctionObj* function = nullptr;
};

// The record tables of the primitive types, each ended by code -1.
extern const LUnaryOperator g_integerUnaryOperators[];
extern const LUnaryOperator g_integerStepOperators[];
extern const LBinaryOperator g_signedIntegerBinaryOperators[];
extern const LBinaryOperator g_unsignedIntegerBinaryOperators[];
extern const LUnaryOperator g_doubleUnaryOperators[];
extern const LBinaryOperator g_doubleBinaryOperators[];
extern const LUnaryOperator g_pointerUnaryOperators[];
extern const LBinaryOperator g_pointerBinaryOperators[];
extern const LBinaryOperator g_pointerValueBinaryOperators[];

// Integer routines.
uint64_t OpIntIdentity(uint64_t value, int64_t extra);
uint64_t OpIntNegate(uint64_t value, int64_t extra);
uint64_t OpIntIncrement(uint64_t value, int64_t extra);
uint64_t OpIntDecrement(uint64_t value, int64_t extra);
uint64_t OpIntNot(uint64_t value, int64_t extra);
uint64_t OpIntLogicalNot(uint64_t value, int64_t extra);
// value plus or minus the step taken as unsigned 32-bit.
uint64_t OpIntStepIncrement(uint64_t value, int64_t step);
uint64_t OpIntStepDecrement(uint64_t value, int64_t step);
uint64_t OpIntAdd(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntSub(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntMul(uint64_t left, uint64_t right, int64_t extra);
// An element index times the element's bytes: a product past the 64-bit
// range becomes INT64_MAX or INT64_MIN, so it stays out of every buffer's
// bounds instead of wrapping back into one.
uint64_t OpIntScaleIndex(uint64_t index, uint64_t bytes, int64_t extra);
// Two byte offsets added, saturating to INT64_MAX / INT64_MIN as above.
uint64_t OpIntAddOffset(uint64_t left, uint64_t right, int64_t extra);
// An index into a row of count elements; outside the row INT64_MAX, which
// scaled stays past every buffer.
uint64_t OpIntRowIndex(uint64_t index, uint64_t count, int64_t extra);
uint64_t OpIntDiv(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntMod(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntAnd(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntOr(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntXor(uint64_t left, uint64_t right, int64_t extra);
// Count: the right operand's low 32 bits, unsigned. The arithmetic shift
// reads only its low 8 bits and fills with the sign from 64 on; the others
// give 0 from 64 on.
uint64_t OpIntShiftRight(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntShiftRight(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntShiftLeft(uint64_t left, uint64_t right, int64_t extra);
// The unsigned table's division, remainder and order: the words as
// unsigned values (the signed forms would put a ulong above 2^63 below 0).
uint64_t OpUIntDiv(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntMod(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntLessEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntLess(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntGreaterEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpUIntGreater(uint64_t left, uint64_t right, int64_t extra);
// Signed comparisons.
uint64_t OpIntEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntNotEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntLessEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntLess(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntGreaterEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntGreater(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntLogicalAnd(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpIntLogicalOr(uint64_t left, uint64_t right, int64_t extra);

// Double routines (IEEE; every comparison with NaN is false but "!=").
uint64_t OpDoubleIdentity(uint64_t value, int64_t extra);
uint64_t OpDoubleNegate(uint64_t value, int64_t extra);
uint64_t OpDoubleAdd(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleSub(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleMul(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleDiv(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleNotEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleLessEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleLess(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleGreaterEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpDoubleGreater(uint64_t left, uint64_t right, int64_t extra);

// Pointer routines over Pointer objects: moves make a new Pointer (count 1;
// null for any other operand or when memory runs out); comparisons compare
// the resolved addresses (buffer address plus offset, the offset within
// the bounds, both inclusive); an unresolved operand equals only another.
uint64_t OpPointerIncrement(uint64_t pointer, int64_t step);
uint64_t OpPointerDecrement(uint64_t pointer, int64_t step);
uint64_t OpPointerAdd(uint64_t pointer, uint64_t count, int64_t elementBytes);
uint64_t OpPointerSub(uint64_t pointer, uint64_t count, int64_t elementBytes);
uint64_t OpPointerEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpPointerNotEqual(uint64_t left, uint64_t right, int64_t extra);
// Pointer values as integers: left +/- right * elementBytes.
uint64_t OpPointerValueAdd(uint64_t left, uint64_t right, int64_t elementBytes);
uint64_t OpPointerValueSub(uint64_t left, uint64_t right, int64_t elementBytes);
// The address a Pointer object resolves to, or null.
uint8_t* ResolvePointerAddress(LObject* object);

// Object routines.
uint64_t OpObjectEqual(uint64_t left, uint64_t right, int64_t extra);
uint64_t OpObjectNotEqual(uint64_t left, uint64_t right, int64_t extra);
// 1 exactly when the object's class IsInstanceOf the class object on the
// right returns 1.
uint64_t OpObjectInstanceOf(uint64_t object, uint64_t cls, int64_t extra);
// The element count; 0 for null.
uint64_t OpObjectSizeOf(uint64_t object, int64_t extra);
// Copies bytes between two Pointer objects when both resolve and both
// ranges [offset, offset + bytes] lie within their bounds.
uint64_t OpCopyStructure(uint64_t target, uint64_t source, int64_t bytes);
// Copies bytes between two raw addresses when neither is null and the
// current context verified both ranges (else PointerOutOfBoundsException).
uint64_t OpCopyStructureRaw(uint64_t target, uint64_t source, int64_t bytes);

}  // namespace Vantor
