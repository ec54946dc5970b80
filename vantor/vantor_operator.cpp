/*
 * Carries out the operators on integers, doubles, Pointer objects, raw addresses and object
 * references, and gathers many of the routines into fixed record tables. Unary and binary routines
 * each share one signature of 64-bit words, so a table row can hold a routine beside its result
 * and operand types. Small helpers reinterpret a word as a signed number, a double or an object
 * where the operation needs it. Pointer moves produce a new object and leave the operand
 * unchanged, and address steps saturate, so an overflow does not wrap back into a buffer.
 */
#include "vantor/vantor_operator.h"

#include <bit>
#include <climits>
#include <cstring>

#include "vantor/compiler/vantor_messages.h"
#include "vantor/compiler/vantor_operator_codes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_pointer.h"

namespace Vantor {

namespace {

// Only the top bit is set. This is the word of INT64_MIN and also the sign bit of a double, and
// the code below uses it for both.
constexpr uint64_t kInt64Min = uint64_t(1) << 63;

// ArithmeticException in the current context; the result is 0.
uint64_t DivisionByZero() {
  LContext::ThrowRuntimeErrorOnCurrent(msgDivisionByZero);
  return 0;
}

// Reinterprets the bits instead of converting the number: the word 0x3FF0000000000000 reads as
// 1.0.
double AsDouble(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }
int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }
LObject* ObjectOf(uint64_t word) { return reinterpret_cast<LObject*>(static_cast<uintptr_t>(word)); }
uint64_t WordOf(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }

// A copy of a Pointer object whose offset moves by bytes. The offset wraps
// at 32 bits, so a step before the start and back returns to it; a move
// whose exact end lies outside every offset (as the offset reads, or as the
// negative position it may stand for) ends at an offset no buffer reaches,
// instead of wrapping onto the buffer again.
uint64_t MovedPointer(uint64_t word, int64_t bytes, bool overflow) {
  // The cast also fails for a null word, so null and objects of other classes both give the null
  // word.
  auto* pointer = dynamic_cast<LPointerObj*>(ObjectOf(word));
  if (!pointer) return 0;
  // The operand stays untouched, since other references may still use its offset. The caller
  // receives the new object.
  auto* moved = new LPointerObj(*pointer);
  if (!moved) return 0;
  const int64_t from = int64_t(moved->m_offset);
  // Tests the exact end in 64 bits, before anything is cut down to 32.
  const auto reaches = [bytes](int64_t start) {
    int64_t end;
    return !__builtin_add_overflow(start, bytes, &end) && end >= int64_t(INT32_MIN) && end <= int64_t(UINT32_MAX);
  };
  // Offset 4 moved by -8 is stored as 4294967292. Moving that by 8 passes only the second test,
  // which reads it as -4, and returns to 4. Offset 0 moved by 2^32 fails both tests and becomes
  // 2^31, where wrapping would have given 0.
  if (!overflow && (reaches(from) || (from > int64_t(INT32_MAX) && reaches(from - (int64_t(1) << 32)))))
    moved->m_offset = uint32_t(uint64_t(from) + uint64_t(bytes));
  else
    moved->m_offset = uint32_t(1) << 31;
  return WordOf(moved);
}

// count elements of elementBytes each as a byte count; overflow when the
// product leaves 64 bits.
int64_t ElementBytes(uint64_t count, int64_t elementBytes, bool& overflow) {
  // The count is read as signed, so an all-ones word with 4-byte elements means -4 bytes. After an
  // overflow the returned value is the wrapped product, so callers must look at the flag first.
  int64_t bytes = 0;
  overflow = __builtin_mul_overflow(Signed(count), elementBytes, &bytes);
  return bytes;
}

// left + right * elementBytes held at the 64-bit edge: a raw address or an
// offset that would wrap stays far outside instead.
uint64_t SaturatedStep(uint64_t left, uint64_t right, int64_t elementBytes, bool forward) {
  bool overflow = false;
  int64_t bytes = ElementBytes(right, elementBytes, overflow);
  int64_t sum = 0;
  // The sum is attempted only when the product fitted; otherwise bytes holds a wrapped value.
  if (!overflow && !forward) overflow = __builtin_sub_overflow(Signed(left), bytes, &sum);
  else if (!overflow) overflow = __builtin_add_overflow(Signed(left), bytes, &sum);
  if (!overflow) return uint64_t(sum);
  // Finds the direction from the signs alone, as the product may be unusable. Adding 2^62 elements
  // of 4 bytes heads up and gives INT64_MAX; subtracting them gives INT64_MIN. A negative count
  // swaps the two.
  const bool up = forward == ((Signed(right) < 0) == (elementBytes < 0));
  return up ? uint64_t(INT64_MAX) : kInt64Min;
}

}  // namespace

uint64_t OpIntIdentity(uint64_t value, int64_t) { return value; }
// Subtracting from an unsigned zero wraps, so INT64_MIN negates to itself without signed overflow.
uint64_t OpIntNegate(uint64_t value, int64_t) { return uint64_t(0) - value; }
uint64_t OpIntIncrement(uint64_t value, int64_t) { return value + 1; }
uint64_t OpIntDecrement(uint64_t value, int64_t) { return value - 1; }
uint64_t OpIntNot(uint64_t value, int64_t) { return ~value; }
uint64_t OpIntLogicalNot(uint64_t value, int64_t) { return value == 0; }
// The cast drops the sign of the step: a step of -1 adds 4294967295.
uint64_t OpIntStepIncrement(uint64_t value, int64_t step) { return value + static_cast<uint32_t>(step); }
uint64_t OpIntStepDecrement(uint64_t value, int64_t step) { return value - static_cast<uint32_t>(step); }

// The low 64 bits of a sum, difference or product are the same for signed and unsigned operands,
// so these three routines serve both integer tables.
uint64_t OpIntAdd(uint64_t left, uint64_t right, int64_t) { return left + right; }
uint64_t OpIntSub(uint64_t left, uint64_t right, int64_t) { return left - right; }
uint64_t OpIntMul(uint64_t left, uint64_t right, int64_t) { return left * right; }

uint64_t OpIntScaleIndex(uint64_t index, uint64_t bytes, int64_t) {
  int64_t product = 0;
  // An overflowing product has no zero operand, so comparing the signs is enough. Index 2^62 times
  // 8 gives INT64_MAX, index -2^62 gives INT64_MIN.
  if (__builtin_mul_overflow(Signed(index), Signed(bytes), &product))
    return (Signed(index) < 0) != (Signed(bytes) < 0) ? kInt64Min : uint64_t(INT64_MAX);
  return static_cast<uint64_t>(product);
}

uint64_t OpIntAddOffset(uint64_t left, uint64_t right, int64_t) {
  int64_t sum = 0;
  // A signed sum can overflow only when both operands have the same sign, so the sign of left
  // gives the direction.
  if (__builtin_add_overflow(Signed(left), Signed(right), &sum)) return Signed(left) < 0 ? kInt64Min : uint64_t(INT64_MAX);
  return static_cast<uint64_t>(sum);
}

uint64_t OpIntRowIndex(uint64_t index, uint64_t count, int64_t) {
  // The unsigned comparison catches negative indexes as well. In a row of 3, index 2 stays 2,
  // while 3 and -1 both give INT64_MAX.
  return index < count ? index : uint64_t(INT64_MAX);
}

uint64_t OpIntDiv(uint64_t left, uint64_t right, int64_t) {
  if (right == 0) return DivisionByZero();
  // INT64_MIN / -1 traps on x86-64; the wrapped quotient is INT64_MIN.
  if (left == kInt64Min && Signed(right) == -1) return kInt64Min;
  // Truncates toward zero: -7 / 2 gives -3.
  return static_cast<uint64_t>(Signed(left) / Signed(right));
}

uint64_t OpIntMod(uint64_t left, uint64_t right, int64_t) {
  if (right == 0) return DivisionByZero();
  // INT64_MIN % -1 would trap on x86-64 like the division, and the remainder by -1 is 0 for every
  // other value too. Elsewhere the remainder takes the sign of left: -7 % 3 gives -1.
  if (Signed(right) == -1) return 0;
  return static_cast<uint64_t>(Signed(left) % Signed(right));
}

uint64_t OpIntAnd(uint64_t left, uint64_t right, int64_t) { return left & right; }
uint64_t OpIntOr(uint64_t left, uint64_t right, int64_t) { return left | right; }
uint64_t OpIntXor(uint64_t left, uint64_t right, int64_t) { return left ^ right; }

uint64_t OpIntShiftRight(uint64_t left, uint64_t right, int64_t) {
  // A count of 256 therefore shifts by 0, while 64 to 255 leave only the sign.
  const uint32_t count = static_cast<uint32_t>(right) & 0xFF;
  const uint64_t sign = (left & kInt64Min) ? ~uint64_t(0) : 0;
  if (count >= 64) return sign;
  // Must come before the last line, where a count of 0 would shift the sign word by 64, which is
  // undefined.
  if (count == 0) return left;
  // The unsigned shift brings in zeros and the second term puts the sign bits over them: -8
  // shifted by 1 gives -4.
  return (left >> count) | (sign << (64 - count));
}

uint64_t OpUIntShiftRight(uint64_t left, uint64_t right, int64_t) {
  // Reads 32 bits of the count, so 256 gives 0 here, unlike in OpIntShiftRight, and 2^32 shifts by
  // 0.
  const uint32_t count = static_cast<uint32_t>(right);
  return count >= 64 ? 0 : left >> count;
}

// Used by the signed and the unsigned table alike, since a left shift does not depend on the sign.
uint64_t OpIntShiftLeft(uint64_t left, uint64_t right, int64_t) {
  const uint32_t count = static_cast<uint32_t>(right);
  return count >= 64 ? 0 : left << count;
}

uint64_t OpIntEqual(uint64_t left, uint64_t right, int64_t) { return left == right; }
uint64_t OpIntNotEqual(uint64_t left, uint64_t right, int64_t) { return left != right; }
uint64_t OpIntLessEqual(uint64_t left, uint64_t right, int64_t) { return Signed(left) <= Signed(right); }
uint64_t OpIntLess(uint64_t left, uint64_t right, int64_t) { return Signed(left) < Signed(right); }
uint64_t OpIntGreaterEqual(uint64_t left, uint64_t right, int64_t) { return Signed(left) >= Signed(right); }
uint64_t OpIntGreater(uint64_t left, uint64_t right, int64_t) { return Signed(left) > Signed(right); }
// Unsigned words: a ulong above 2^63 divides and compares by its value.
uint64_t OpUIntDiv(uint64_t left, uint64_t right, int64_t) {
  // No case for -1 is needed: as an unsigned divisor that word is the largest value, and the
  // quotient cannot overflow.
  if (right == 0) return DivisionByZero();
  return left / right;
}
uint64_t OpUIntMod(uint64_t left, uint64_t right, int64_t) {
  if (right == 0) return DivisionByZero();
  return left % right;
}
uint64_t OpUIntLessEqual(uint64_t left, uint64_t right, int64_t) { return left <= right; }
uint64_t OpUIntLess(uint64_t left, uint64_t right, int64_t) { return left < right; }
uint64_t OpUIntGreaterEqual(uint64_t left, uint64_t right, int64_t) { return left >= right; }
uint64_t OpUIntGreater(uint64_t left, uint64_t right, int64_t) { return left > right; }
// Both operands arrive already evaluated, so the && skips no operand of the script expression.
uint64_t OpIntLogicalAnd(uint64_t left, uint64_t right, int64_t) { return left != 0 && right != 0; }
uint64_t OpIntLogicalOr(uint64_t left, uint64_t right, int64_t) { return left != 0 || right != 0; }

uint64_t OpDoubleIdentity(uint64_t value, int64_t) { return value; }
// Flips the sign bit, so 0.0 becomes -0.0; computing 0.0 - x would give 0.0.
uint64_t OpDoubleNegate(uint64_t value, int64_t) { return value ^ kInt64Min; }
uint64_t OpDoubleAdd(uint64_t left, uint64_t right, int64_t) { return Bits(AsDouble(left) + AsDouble(right)); }
uint64_t OpDoubleSub(uint64_t left, uint64_t right, int64_t) { return Bits(AsDouble(left) - AsDouble(right)); }
uint64_t OpDoubleMul(uint64_t left, uint64_t right, int64_t) { return Bits(AsDouble(left) * AsDouble(right)); }
// Unlike the integer division, a zero divisor raises nothing: 1.0 / 0.0 gives infinity and 0.0 /
// 0.0 gives NaN.
uint64_t OpDoubleDiv(uint64_t left, uint64_t right, int64_t) { return Bits(AsDouble(left) / AsDouble(right)); }
// The words themselves cannot be compared: 0.0 and -0.0 differ in bits but are equal, and a NaN
// differs from itself.
uint64_t OpDoubleEqual(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) == AsDouble(right); }
uint64_t OpDoubleNotEqual(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) != AsDouble(right); }
uint64_t OpDoubleLessEqual(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) <= AsDouble(right); }
uint64_t OpDoubleLess(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) < AsDouble(right); }
uint64_t OpDoubleGreaterEqual(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) >= AsDouble(right); }
uint64_t OpDoubleGreater(uint64_t left, uint64_t right, int64_t) { return AsDouble(left) > AsDouble(right); }

uint64_t OpPointerIncrement(uint64_t pointer, int64_t step) {
  // Widening the 32-bit step before use keeps the byte count within 64 bits, also when the
  // decrement negates it, so no overflow needs reporting.
  return MovedPointer(pointer, int64_t(static_cast<uint32_t>(step)), false);
}
uint64_t OpPointerDecrement(uint64_t pointer, int64_t step) {
  return MovedPointer(pointer, -int64_t(static_cast<uint32_t>(step)), false);
}
uint64_t OpPointerAdd(uint64_t pointer, uint64_t count, int64_t elementBytes) {
  bool overflow = false;
  const int64_t bytes = ElementBytes(count, elementBytes, overflow);
  // An overflow still yields a new Pointer, one with an unreachable offset, and not null.
  return MovedPointer(pointer, bytes, overflow);
}
uint64_t OpPointerSub(uint64_t pointer, uint64_t count, int64_t elementBytes) {
  bool overflow = false;
  const int64_t bytes = ElementBytes(count, elementBytes, overflow);
  return MovedPointer(pointer, -bytes, overflow || bytes == INT64_MIN);
}

uint8_t* ResolvePointerAddress(LObject* object) {
  auto* pointer = dynamic_cast<LPointerObj*>(object);
  if (!pointer || !pointer->m_buffer || !pointer->m_data) return nullptr;
  // A revoked view's cached address is stale until its thread refreshes it.
  if (pointer->m_revoked && pointer->m_revoked->load(std::memory_order_acquire)) return nullptr;
  // Both bounds are inclusive, so an offset equal to m_upper still resolves. That address has no
  // bytes left after it, so code that reads or writes there must check the room separately.
  if (pointer->m_offset < pointer->m_lower || pointer->m_offset > pointer->m_upper) return nullptr;
  return pointer->m_data + pointer->m_offset;
}

uint64_t OpPointerEqual(uint64_t left, uint64_t right, int64_t) {
  // Different Pointer objects are equal when they resolve to the same address.
  return ResolvePointerAddress(ObjectOf(left)) == ResolvePointerAddress(ObjectOf(right));
}
uint64_t OpPointerNotEqual(uint64_t left, uint64_t right, int64_t) {
  return ResolvePointerAddress(ObjectOf(left)) != ResolvePointerAddress(ObjectOf(right));
}
uint64_t OpPointerValueAdd(uint64_t left, uint64_t right, int64_t elementBytes) {
  return SaturatedStep(left, right, elementBytes, true);
}
uint64_t OpPointerValueSub(uint64_t left, uint64_t right, int64_t elementBytes) {
  return SaturatedStep(left, right, elementBytes, false);
}

// Compares the reference words, so two objects with equal contents still differ.
uint64_t OpObjectEqual(uint64_t left, uint64_t right, int64_t) { return left == right; }
uint64_t OpObjectNotEqual(uint64_t left, uint64_t right, int64_t) { return left != right; }

uint64_t OpObjectInstanceOf(uint64_t object, uint64_t cls, int64_t) {
  LObject* instance = ObjectOf(object);
  // Null is an instance of nothing.
  if (!instance || !instance->m_class || !cls) return 0;
  auto* target = dynamic_cast<LClass*>(ObjectOf(cls));
  // Only a result of exactly 1 counts; any other value from IsInstanceOf gives 0.
  return target && instance->m_class->IsInstanceOf(target) == 1;
}

uint64_t OpObjectSizeOf(uint64_t object, int64_t) {
  LObject* instance = ObjectOf(object);
  return instance ? static_cast<uint64_t>(instance->GetElementCount()) : 0;
}

// Returns 0 whether or not it copied, so the result tells the caller nothing about success. The
// refusals in this routine raise no error themselves.
uint64_t OpCopyStructure(uint64_t target, uint64_t source, int64_t bytes) {
  auto* to = dynamic_cast<LPointerObj*>(ObjectOf(target));
  auto* from = dynamic_cast<LPointerObj*>(ObjectOf(source));
  LBufferAccess toAccess, fromAccess;
  if (!to || !from || !to->BeginAccess(toAccess) || !from->BeginAccess(fromAccess)) return 0;
  // Resolved only after both accesses have begun, so the addresses are read while the accesses are
  // open.
  uint8_t* toAddress = ResolvePointerAddress(to);
  uint8_t* fromAddress = ResolvePointerAddress(from);
  if (!toAddress || !fromAddress || bytes < 0) return 0;
  // Compared as room left, so a huge count cannot wrap the sum.
  if (bytes > int64_t(to->m_upper) - int64_t(to->m_offset)) return 0;
  // The source needs its own check, as its bounds may differ. With m_upper 16 and offset 12 the
  // room is 4, so 4 bytes pass and 8 are refused.
  if (bytes > int64_t(from->m_upper) - int64_t(from->m_offset)) return 0;
  // Both pointers may view the same buffer, and memmove allows the ranges to overlap.
  std::memmove(toAddress, fromAddress, static_cast<size_t>(bytes));
  return 0;
}

uint64_t OpCopyStructureRaw(uint64_t target, uint64_t source, int64_t bytes) {
  // A null address or a count of 0 or less is a quiet no-op, decided before any verification.
  if (!target || !source || bytes <= 0) return 0;
  // Both ends must lie in ranges the current context verified when it
  // fetched those addresses; anything else raises and copies nothing.
  LContext* context = LContext::GetCurrent();
  if (!context) return 0;
  LBufferAccess toAccess, fromAccess;
  uint8_t* to =
      context->VerifiedAddress(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(target)), 0, bytes, &toAccess);
  uint8_t* from = context->VerifiedAddress(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(source)), 0, bytes,
                                           &fromAccess);
  // Both addresses are requested before either is tested, so one access may be open when the other
  // request fails. That is why both are ended here.
  if (!to || !from) {
    toAccess.End();  // nothing open while raising
    fromAccess.End();
    LContext::ThrowRuntimeErrorOnCurrent(msgPointerOutOfBuffer);
    return 0;
  }
  std::memmove(to, from, static_cast<size_t>(bytes));
  return 0;
}

namespace {

// Leaves extra at 0 and the owner class and script function null. constSafe is 1 unless the caller
// passes 0.
LUnaryOperator Unary(int32_t code, LUnaryOperatorRoutine routine, int32_t resultCode, uint8_t constSafe = 1) {
  LUnaryOperator record;
  record.code = code;
  record.constSafe = constSafe;
  record.resultType = LType(resultCode);
  record.routine = routine;
  return record;
}

// extra stays 0 here too, so the pointer rows carry no element size: a caller must hand the real
// size to the routine, as 0 would move by nothing.
LBinaryOperator Binary(int32_t code, LBinaryOperatorRoutine routine, int32_t resultCode, int32_t rightCode) {
  LBinaryOperator record;
  record.code = code;
  record.constSafe = 1;
  record.resultType = LType(resultCode);
  record.routine = routine;
  record.rightType = LType(rightCode);
  return record;
}

// Every table ends with code -1 and the object type as result.
const LUnaryOperator kUnaryEnd{};
// Both end records must stay above the tables. Objects in one source file are initialized in the
// order of their definitions, and the tables copy these.
const LBinaryOperator kBinaryEnd{};

}  // namespace

// The logical not is the one row with a Boolean result; the others stay 64-bit integers.
const LUnaryOperator g_integerUnaryOperators[] = {
    Unary(opAdd, OpIntIdentity, typeInt64),
    Unary(opSub, OpIntNegate, typeInt64),
    Unary(opIncrement, OpIntIncrement, typeInt64),
    Unary(opDecrement, OpIntDecrement, typeInt64),
    Unary(opNot, OpIntNot, typeInt64),
    Unary(opLogicalNot, OpIntLogicalNot, typeBoolean),
    kUnaryEnd,
};

// Same codes as the increment and decrement rows above, but these routines read their step from
// the extra argument, and the records are marked 0 for constSafe.
const LUnaryOperator g_integerStepOperators[] = {
    Unary(opIncrement, OpIntStepIncrement, typeInt64, 0),
    Unary(opDecrement, OpIntStepDecrement, typeInt64, 0),
    kUnaryEnd,
};

// The parameters are the seven routines whose result depends on signedness. The remaining rows are
// written once, so the two tables cannot drift apart in them.
#define VANTOR_INTEGER_BINARY(Div, Mod, shiftRight, LessEqual, Less, GreaterEqual, Greater)                   \
  {                                                                                                           \
    Binary(opAdd, OpIntAdd, typeInt64, typeInt64), Binary(opSub, OpIntSub, typeInt64, typeInt64),             \
        Binary(opMul, OpIntMul, typeInt64, typeInt64), Binary(opDiv, Div, typeInt64, typeInt64),              \
        Binary(opMod, Mod, typeInt64, typeInt64), Binary(opAnd, OpIntAnd, typeInt64, typeInt64),              \
        Binary(opOr, OpIntOr, typeInt64, typeInt64), Binary(opXor, OpIntXor, typeInt64, typeInt64),           \
        Binary(opShr, shiftRight, typeInt64, typeInt64), Binary(opShl, OpIntShiftLeft, typeInt64, typeInt64), \
        Binary(opEqual, OpIntEqual, typeBoolean, typeInt64),                                                  \
        Binary(opNotEqual, OpIntNotEqual, typeBoolean, typeInt64),                                            \
        Binary(opLessEqual, LessEqual, typeBoolean, typeInt64), Binary(opLess, Less, typeBoolean, typeInt64), \
        Binary(opGreaterEqual, GreaterEqual, typeBoolean, typeInt64),                                         \
        Binary(opGreater, Greater, typeBoolean, typeInt64),                                                   \
        Binary(opLogicalAnd, OpIntLogicalAnd, typeBoolean, typeInt64),                                        \
        Binary(opLogicalOr, OpIntLogicalOr, typeBoolean, typeInt64), kBinaryEnd,                              \
  }

const LBinaryOperator g_signedIntegerBinaryOperators[] = VANTOR_INTEGER_BINARY(
    OpIntDiv, OpIntMod, OpIntShiftRight, OpIntLessEqual, OpIntLess, OpIntGreaterEqual, OpIntGreater);
// Result and right operand types are typeInt64 here as well; the unsigned reading lies entirely in
// the routines passed in.
const LBinaryOperator g_unsignedIntegerBinaryOperators[] = VANTOR_INTEGER_BINARY(
    OpUIntDiv, OpUIntMod, OpUIntShiftRight, OpUIntLessEqual, OpUIntLess, OpUIntGreaterEqual, OpUIntGreater);
#undef VANTOR_INTEGER_BINARY

const LUnaryOperator g_doubleUnaryOperators[] = {
    Unary(opAdd, OpDoubleIdentity, typeDouble),
    Unary(opSub, OpDoubleNegate, typeDouble),
    kUnaryEnd,
};

// There are no rows for remainder, bit operations, shifts or logical operators, so a search for
// one of those codes runs to the end record.
const LBinaryOperator g_doubleBinaryOperators[] = {
    Binary(opAdd, OpDoubleAdd, typeDouble, typeDouble),
    Binary(opSub, OpDoubleSub, typeDouble, typeDouble),
    Binary(opMul, OpDoubleMul, typeDouble, typeDouble),
    Binary(opDiv, OpDoubleDiv, typeDouble, typeDouble),
    Binary(opEqual, OpDoubleEqual, typeBoolean, typeDouble),
    Binary(opNotEqual, OpDoubleNotEqual, typeBoolean, typeDouble),
    Binary(opLessEqual, OpDoubleLessEqual, typeBoolean, typeDouble),
    Binary(opLess, OpDoubleLess, typeBoolean, typeDouble),
    Binary(opGreaterEqual, OpDoubleGreaterEqual, typeBoolean, typeDouble),
    Binary(opGreater, OpDoubleGreater, typeBoolean, typeDouble),
    kBinaryEnd,
};

const LUnaryOperator g_pointerUnaryOperators[] = {
    Unary(opIncrement, OpPointerIncrement, typePointer),
    Unary(opDecrement, OpPointerDecrement, typePointer),
    kUnaryEnd,
};

// Identity uses the same routines as equality, so it too compares resolved addresses and not the
// Pointer objects. Addition and subtraction take an integer on the right, the comparisons another
// Pointer.
const LBinaryOperator g_pointerBinaryOperators[] = {
    Binary(opAdd, OpPointerAdd, typePointer, typeInt64),
    Binary(opSub, OpPointerSub, typePointer, typeInt64),
    Binary(opEqual, OpPointerEqual, typeBoolean, typePointer),
    Binary(opIdentical, OpPointerEqual, typeBoolean, typePointer),
    Binary(opNotEqual, OpPointerNotEqual, typeBoolean, typePointer),
    Binary(opNotIdentical, OpPointerNotEqual, typeBoolean, typePointer),
    kBinaryEnd,
};

// Here both operands are plain integer words. Equality compares them directly, with no bounds or
// revocation check, and addition and subtraction saturate where the integer tables wrap.
const LBinaryOperator g_pointerValueBinaryOperators[] = {
    Binary(opAdd, OpPointerValueAdd, typeInt64, typeInt64),
    Binary(opSub, OpPointerValueSub, typeInt64, typeInt64),
    Binary(opEqual, OpIntEqual, typeBoolean, typeInt64),
    Binary(opIdentical, OpIntEqual, typeBoolean, typeInt64),
    Binary(opNotEqual, OpIntNotEqual, typeBoolean, typeInt64),
    Binary(opNotIdentical, OpIntNotEqual, typeBoolean, typeInt64),
    kBinaryEnd,
};

}  // namespace Vantor
