// Operator routines and records: the integer, double and pointer routines
// against an independent computation, and the records a class keeps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"
#include "vantor_test_machine.h"


namespace vantor_operator_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

// The tests pair these values with each other, so they serve as shift counts too. 0x100000040 has
// 64 in its low 32 bits, and -0x7FFFFFFF has 0x80000001 there but 1 in its low byte, which tells
// apart routines that read 32 bits of the count from those that read 8.
const int64_t kOperands[] = {0, 1, -1, 2, -2, 7, -8, 63, 64, 200, 256, INT64_MIN, INT64_MAX, INT64_MIN + 1,
                             0x100000040ll, -0x7FFFFFFFll};

// The routines take and return raw 64-bit words. The conversion is modulo 2^64, so -1 becomes a
// word with all bits set and no value is lost.
uint64_t U(int64_t value) { return static_cast<uint64_t>(value); }

// Wrapped 64-bit results computed through 128 bits.
uint64_t Wrap(__int128 value) { return static_cast<uint64_t>(static_cast<unsigned __int128>(value)); }

// INT64_MIN / -1 overflows in 64 bits, which C++ leaves undefined. In 128 bits it is 2^63, and
// Wrap turns that into INT64_MIN again. A zero divisor is expected to give 0, so it must be caught
// before the division.
int64_t ExpectedDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  return static_cast<int64_t>(Wrap(static_cast<__int128>(a) / b));
}
// The remainder takes the sign of the dividend, so -7 % 2 is -1. The wide type lets INT64_MIN % -1
// come out as 0 without the overflow of the 64-bit form.
int64_t ExpectedMod(int64_t a, int64_t b) {
  if (b == 0) return 0;
  return static_cast<int64_t>(static_cast<__int128>(a) % b);
}
// Just the low 32 bits of the count matter, read as unsigned: -1 becomes 0xFFFFFFFF and gives 0,
// and 0x100000040 becomes 64 and gives 0 as well. Below 64 the shifted value fits in 128 bits, and
// Wrap drops what went past bit 63.
uint64_t ExpectedShl(uint64_t a, int64_t b) {
  const uint32_t count = static_cast<uint32_t>(b);
  return count >= 64 ? 0 : Wrap(static_cast<unsigned __int128>(a) << count);
}
// The count is cut to 32 bits as for the left shift. The test against 64 must come first, because
// C++ does not define a 64-bit shift by 64 or more.
uint64_t ExpectedUShr(uint64_t a, int64_t b) {
  const uint32_t count = static_cast<uint32_t>(b);
  return count >= 64 ? 0 : a >> count;
}
// Unlike the other two shifts, this one reads just the low byte of the count. A count of 256
// therefore becomes 0 and leaves the value as it is, while 200 stays 200 and leaves the sign
// alone: 0 or -1.
uint64_t ExpectedShr(int64_t a, int64_t b) {
  const uint32_t count = static_cast<uint32_t>(b) & 0xFF;
  // Division rounding toward minus infinity is the arithmetic shift.
  __int128 value = a;
  // Taking off the low bit first makes the value even, so the division is exact: -7 becomes -8 and
  // then -4, where a plain -7 / 2 would give -3. After 64 halvings a 64-bit value has settled at 0
  // or -1, so larger counts need no more rounds.
  for (uint32_t i = 0; i < count && i < 64; i++) value = (value - (value & 1)) / 2;
  return Wrap(value);
}


TEST(VantorOperatorRoutines, IntegerBinaryRoutinesMatchAWideComputation) {
  for (int64_t a : kOperands) {
    for (int64_t b : kOperands) {
      // Widening comes before the arithmetic, so the expected side cannot overflow: even INT64_MIN
      // * INT64_MIN is 2^126, which fits.
      const __int128 wa = a, wb = b;
      const uint64_t ua = U(a), ub = U(b);
      EXPECT_EQ(OpIntAdd(ua, ub, 0), Wrap(wa + wb)) << a << " + " << b;
      EXPECT_EQ(OpIntSub(ua, ub, 0), Wrap(wa - wb)) << a << " - " << b;
      EXPECT_EQ(OpIntMul(ua, ub, 0), Wrap(wa * wb)) << a << " * " << b;
      EXPECT_EQ(OpIntDiv(ua, ub, 0), U(ExpectedDiv(a, b))) << a << " / " << b;
      EXPECT_EQ(OpIntMod(ua, ub, 0), U(ExpectedMod(a, b))) << a << " % " << b;
      EXPECT_EQ(OpIntAnd(ua, ub, 0), ua & ub);
      EXPECT_EQ(OpIntOr(ua, ub, 0), ua | ub);
      EXPECT_EQ(OpIntXor(ua, ub, 0), ua ^ ub);
      EXPECT_EQ(OpIntShiftLeft(ua, ub, 0), ExpectedShl(ua, b)) << a << " << " << b;
      EXPECT_EQ(OpUIntShiftRight(ua, ub, 0), ExpectedUShr(ua, b)) << a << " >>> " << b;
      EXPECT_EQ(OpIntShiftRight(ua, ub, 0), ExpectedShr(a, b)) << a << " >> " << b;
      // Comparisons answer a full word that must be exactly 0 or 1, hence the conversion from
      // bool.
      EXPECT_EQ(OpIntEqual(ua, ub, 0), uint64_t(a == b));
      EXPECT_EQ(OpIntNotEqual(ua, ub, 0), uint64_t(a != b));
      EXPECT_EQ(OpIntLess(ua, ub, 0), uint64_t(a < b));
      EXPECT_EQ(OpIntLessEqual(ua, ub, 0), uint64_t(a <= b));
      EXPECT_EQ(OpIntGreater(ua, ub, 0), uint64_t(a > b));
      EXPECT_EQ(OpIntGreaterEqual(ua, ub, 0), uint64_t(a >= b));
      // The logical forms test each word against zero and do not combine bits: 1 and 2 give 1
      // here, though their bitwise AND is 0.
      EXPECT_EQ(OpIntLogicalAnd(ua, ub, 0), uint64_t(a && b));
      EXPECT_EQ(OpIntLogicalOr(ua, ub, 0), uint64_t(a || b));
    }
  }
}

// Negating INT64_MIN gives 2^63 in 128 bits, which wraps to INT64_MIN. Adding 1 to INT64_MAX wraps
// to the same value.
TEST(VantorOperatorRoutines, IntegerUnaryAndStepRoutinesWrap) {
  for (int64_t a : kOperands) {
    const uint64_t ua = U(a);
    EXPECT_EQ(OpIntIdentity(ua, 0), ua);
    EXPECT_EQ(OpIntNegate(ua, 0), Wrap(-static_cast<__int128>(a))) << a;
    EXPECT_EQ(OpIntIncrement(ua, 0), Wrap(static_cast<__int128>(a) + 1));
    EXPECT_EQ(OpIntDecrement(ua, 0), Wrap(static_cast<__int128>(a) - 1));
    EXPECT_EQ(OpIntNot(ua, 0), ~ua);
    EXPECT_EQ(OpIntLogicalNot(ua, 0), uint64_t(a == 0));
    for (int64_t step : {int64_t(0), int64_t(1), int64_t(0xFFFFFFFF), int64_t(-1), INT64_MIN}) {
      // The step routines use the low 32 bits of the step as an unsigned number. A step of -1 thus
      // moves by 4294967295, the same as 0xFFFFFFFF, and INT64_MIN, whose low half is zero, moves
      // by nothing.
      const uint64_t asUnsigned32 = static_cast<uint32_t>(step);
      EXPECT_EQ(OpIntStepIncrement(ua, step), Wrap(static_cast<__int128>(a) + asUnsigned32)) << a << "," << step;
      EXPECT_EQ(OpIntStepDecrement(ua, step), Wrap(static_cast<__int128>(a) - asUnsigned32)) << a << "," << step;
    }
  }
}

// The results here are written out by hand, so they also hold the Expected helpers to account.
// Note the count 256 with -1234: the signed right shift leaves the value unchanged, while the
// unsigned one gives 0.
TEST(VantorOperatorRoutines, NamedIntegerEdges) {
  const struct {
    LBinaryOperatorRoutine routine;
    int64_t left, right, result;
  } cases[] = {
      {OpIntDiv, INT64_MIN, -1, INT64_MIN},
      {OpIntMod, INT64_MIN, -1, 0},
      {OpIntDiv, 5, 0, 0},
      {OpIntMod, 5, 0, 0},
      {OpIntMod, -7, 2, -1},
      {OpIntShiftRight, -8, 1, -4},
      {OpUIntShiftRight, -8, 1, 0x7FFFFFFFFFFFFFFC},
      {OpIntShiftLeft, 1, 64, 0},
      {OpIntShiftRight, -1, 200, -1},
      {OpIntShiftRight, 1234, 200, 0},
      {OpIntShiftRight, -1234, 256, -1234},
      {OpUIntShiftRight, -1234, 256, 0},
      {OpIntLess, -1, 0, 1},
  };
  for (const auto& k : cases) EXPECT_EQ(k.routine(U(k.left), U(k.right), 0), U(k.result)) << k.left << "," << k.right;
}

// Doubles travel through the routines as their bit patterns, so the two lambdas convert at the
// edges without changing a bit.
TEST(VantorOperatorRoutines, DoubleRoutinesFollowIeee) {
  auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
  auto value = [](uint64_t b) { return std::bit_cast<double>(b); };
  // The bits are compared, not the values, because 0.0 == -0.0 is true and would hide a sign that
  // was not flipped.
  EXPECT_EQ(OpDoubleNegate(bits(0.0), 0), bits(-0.0));
  EXPECT_EQ(OpDoubleNegate(bits(-2.5), 0), bits(2.5));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(OpDoubleEqual(bits(nan), bits(nan), 0), 0u);
  EXPECT_EQ(OpDoubleNotEqual(bits(nan), bits(nan), 0), 1u);
  // NaN is unordered, so each of the four order comparisons must answer 0. None of them may be
  // built by negating another: "not less" would give 1 for "greater or equal".
  for (LBinaryOperatorRoutine compare : {OpDoubleLess, OpDoubleLessEqual, OpDoubleGreater, OpDoubleGreaterEqual}) {
    EXPECT_EQ(compare(bits(nan), bits(1.0), 0), 0u);
  }
  EXPECT_TRUE(std::isinf(value(OpDoubleDiv(bits(1.0), bits(0.0), 0))));
  EXPECT_EQ(value(OpDoubleAdd(bits(1.5), bits(2.25), 0)), 3.75);
  EXPECT_EQ(value(OpDoubleSub(bits(1.5), bits(2.25), 0)), -0.75);
  EXPECT_EQ(value(OpDoubleMul(bits(1.5), bits(-2.0), 0)), -3.0);
  EXPECT_EQ(OpDoubleLess(bits(-1.0), bits(0.0), 0), 1u);
}

TEST(VantorOperatorRoutines, StaticTablesEndWithMinusOneInOrder) {
  // The loop leaves the pointer on the closing record with code -1, so the check after it looks at
  // the result type of that record and not at one of an operator. Without the -1 the walk would
  // run off the table.
  auto unaryCodes = [](const LUnaryOperator* table) {
    std::vector<int32_t> codes;
    for (; table->code != -1; table++) codes.push_back(table->code);
    EXPECT_TRUE(table->resultType.IsPlainObject());
    return codes;
  };
  auto binaryCodes = [](const LBinaryOperator* table) {
    std::vector<int32_t> codes;
    for (; table->code != -1; table++) codes.push_back(table->code);
    return codes;
  };
  // Code 8 is missing here because it belongs to the unary table, so from there on a record's
  // index is one less than its code: index 8 holds code 9, index 10 code 11 and index 13 code 14.
  // The indexed checks below depend on this order.
  const std::vector<int32_t> integerBinary{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20};
  EXPECT_EQ(unaryCodes(g_integerUnaryOperators), (std::vector<int32_t>{0, 1, 22, 23, 8, 21}));
  EXPECT_EQ(unaryCodes(g_integerStepOperators), (std::vector<int32_t>{22, 23}));
  EXPECT_EQ(binaryCodes(g_signedIntegerBinaryOperators), integerBinary);
  EXPECT_EQ(binaryCodes(g_unsignedIntegerBinaryOperators), integerBinary);
  EXPECT_EQ(unaryCodes(g_doubleUnaryOperators), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(binaryCodes(g_doubleBinaryOperators), (std::vector<int32_t>{0, 1, 2, 3, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(unaryCodes(g_pointerUnaryOperators), (std::vector<int32_t>{22, 23}));
  EXPECT_EQ(binaryCodes(g_pointerBinaryOperators), (std::vector<int32_t>{0, 1, 11, 17, 12, 18}));
  EXPECT_EQ(binaryCodes(g_pointerValueBinaryOperators), (std::vector<int32_t>{0, 1, 11, 17, 12, 18}));
  // The step operators 22 and 23 stand in two tables. The records checked here are code 22 in the
  // step table and code 0 in the unary one.
  EXPECT_EQ(g_integerStepOperators[0].constSafe, 0);
  EXPECT_EQ(g_integerUnaryOperators[0].constSafe, 1);
  EXPECT_EQ(g_signedIntegerBinaryOperators[8].routine, OpIntShiftRight);
  EXPECT_EQ(g_unsignedIntegerBinaryOperators[8].routine, OpUIntShiftRight);
  // Unsigned division and order read the words as unsigned values.
  EXPECT_EQ(g_unsignedIntegerBinaryOperators[3].routine(uint64_t(-2), 2, 0), uint64_t(-2) / 2);
  EXPECT_EQ(g_unsignedIntegerBinaryOperators[4].routine(uint64_t(-1), 10, 0), uint64_t(-1) % 10);
  // The word 2^63 is the largest operand bit when read as unsigned, so 1 is below it. Read as
  // signed it is INT64_MIN, and the same call answers 0.
  EXPECT_EQ(g_unsignedIntegerBinaryOperators[13].routine(1, uint64_t(1) << 63, 0), 1u);
  EXPECT_EQ(g_signedIntegerBinaryOperators[13].routine(1, uint64_t(1) << 63, 0), 0u);
  EXPECT_EQ(g_signedIntegerBinaryOperators[10].resultType.m_code, typeBoolean);
}


class VantorOperatorObjects : public BalancedTest {
 protected:
  // Kept objects are released while the machine still exists and before the base fixture's own
  // teardown runs.
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  static uint64_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  // The cast checks nothing: the word must be 0 or the address of an LPointerObj.
  LPointerObj* P(uint64_t word) { return reinterpret_cast<LPointerObj*>(static_cast<uintptr_t>(word)); }
  TestMachine m_vm;
};


TEST_F(VantorOperatorObjects, PointerMovesMakeNewPointers) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPtr<LPointerObj> p(new LPointerObj(m_vm->GetPointerClass()));
  p->SetPointer(buffer, 4, 8);
  // The last argument is the move in bytes, 4 + 2 = 6. The routine returns a new object with one
  // reference, which LPtr takes over without adding another; the count of 1 below depends on that.
  LPtr<LPointerObj> up(P(OpPointerIncrement(W(p.Ptr()), 2)));
  ASSERT_TRUE(up);
  EXPECT_NE(up.Ptr(), p.Ptr());
  EXPECT_EQ(up->m_offset, 6u);
  EXPECT_EQ(up->m_refCount.load(), 1);
  EXPECT_EQ(p->m_offset, 4u);
  LPtr<LPointerObj> down(P(OpPointerSub(W(up.Ptr()), 1, 4)));
  EXPECT_EQ(down->m_offset, 2u);
  // Three elements of 2 bytes lead from offset 4 to 10, past the upper bound 8. A move is not
  // clipped or refused; the bound counts when the address is resolved.
  LPtr<LPointerObj> forward(P(OpPointerAdd(W(p.Ptr()), 3, 2)));
  EXPECT_EQ(forward->m_offset, 10u);
  EXPECT_EQ(OpPointerIncrement(0, 1), 0u);
  LPtr<LObject> plain(new LObject(m_vm->GetObjectClass()));
  // An object that is no pointer gives the null word, just as a null operand does above.
  EXPECT_EQ(OpPointerAdd(W(plain.Ptr()), 1, 1), 0u);
}

TEST_F(VantorOperatorObjects, PointerComparisonsResolveAddresses) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPtr<LPointerObj> a(new LPointerObj(m_vm->GetPointerClass()));
  LPtr<LPointerObj> b(new LPointerObj(m_vm->GetPointerClass()));
  LPtr<LPointerObj> past(new LPointerObj(m_vm->GetPointerClass()));
  a->SetPointer(buffer, 4, 8);
  // Same buffer and offset as the first pointer but another upper bound: equality looks at the
  // resolved address alone.
  b->SetPointer(buffer, 4, 4);
  past->SetPointer(buffer, 0, 4);
  past->m_offset = 5;  // beyond the upper bound 4
  EXPECT_EQ(OpPointerEqual(W(a.Ptr()), W(b.Ptr()), 0), 1u);
  EXPECT_EQ(OpPointerNotEqual(W(a.Ptr()), W(b.Ptr()), 0), 0u);
  // A pointer beyond its bound resolves to null and so equals the null word, though its object
  // exists.
  EXPECT_EQ(OpPointerEqual(W(past.Ptr()), 0, 0), 1u);
  EXPECT_EQ(OpPointerEqual(W(a.Ptr()), 0, 0), 0u);
  past->m_offset = 4;  // the upper bound itself resolves
  EXPECT_EQ(OpPointerEqual(W(past.Ptr()), 0, 0), 0u);
  // The value forms work on plain addresses: 100 + 3 * 8 = 124, and 100 - 3 * 8 = 76 below.
  EXPECT_EQ(OpPointerValueAdd(100, 3, 8), 124u);
  EXPECT_EQ(OpPointerValueSub(100, 3, 8), 76u);
}

TEST_F(VantorOperatorObjects, ObjectRoutines) {
  LClass* object = m_vm->GetObjectClass();
  LClass* string = m_vm->GetStringClass();
  LPtr<LObject> plain(new LObject(object));
  LPtr<LObject> classless(new LObject(nullptr));
  EXPECT_EQ(OpObjectEqual(W(plain.Ptr()), W(plain.Ptr()), 0), 1u);
  EXPECT_EQ(OpObjectNotEqual(W(plain.Ptr()), 0, 0), 1u);
  EXPECT_EQ(OpObjectInstanceOf(W(plain.Ptr()), W(object), 0), 1u);
  EXPECT_EQ(OpObjectInstanceOf(W(plain.Ptr()), W(string), 0), 0u);
  // Null is an instance of nothing, and an object without a class or a null class operand also
  // answers 0 instead of failing.
  EXPECT_EQ(OpObjectInstanceOf(0, W(object), 0), 0u);
  EXPECT_EQ(OpObjectInstanceOf(W(classless.Ptr()), W(object), 0), 0u);
  EXPECT_EQ(OpObjectInstanceOf(W(plain.Ptr()), 0, 0), 0u);
  EXPECT_EQ(OpObjectInstanceOf(W(plain.Ptr()), W(plain.Ptr()), 0), 0u);  // not a class object
  EXPECT_EQ(OpObjectSizeOf(0, 0), 0u);
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LPtr<LPointerObj> p(new LPointerObj(m_vm->GetPointerClass()));
  p->SetPointer(buffer, 6, 16);
  // The size of a pointer is what lies between its offset and its upper bound: 16 - 6 = 10.
  EXPECT_EQ(OpObjectSizeOf(W(p.Ptr()), 0), 10u);
}

TEST_F(VantorOperatorObjects, StructureCopiesStayInsideTheirBounds) {
  auto from = std::make_shared<LArrayBufStorage>(8);
  auto to = std::make_shared<LArrayBufStorage>(8);
  for (size_t i = 0; i < 8; i++) (*from)[i] = uint8_t(i + 1);
  LPtr<LPointerObj> source(new LPointerObj(m_vm->GetPointerClass()));
  LPtr<LPointerObj> target(new LPointerObj(m_vm->GetPointerClass()));
  source->SetPointer(from, 2, 6);
  // The upper bound equals the offset here, yet four bytes can still be copied in below. What
  // limits the copy is the end of the 8-byte storage.
  target->SetPointer(to, 4, 4);
  // 4 + 5 = 9 passes the 8 bytes of the target, and the whole copy is dropped, not shortened: a
  // partial one would have put 3 into byte 4.
  OpCopyStructure(W(target.Ptr()), W(source.Ptr()), 5);  // past the target's end
  EXPECT_EQ((*to)[4], 0);
  OpCopyStructure(W(target.Ptr()), W(source.Ptr()), -1);
  EXPECT_EQ((*to)[4], 0);
  // Counts whose sum with the offset passes 64 bits copy nothing either.
  for (const int64_t huge : {INT64_MAX, INT64_MAX - 1, INT64_MAX - 3, int64_t(UINT32_MAX) + 1}) {
    // INT64_MAX - 3 plus the target's offset 4 is the first sum to leave the signed range.
    // UINT32_MAX + 1 would turn into 0 if the count were cut to 32 bits.
    OpCopyStructure(W(target.Ptr()), W(source.Ptr()), huge);
    EXPECT_EQ((*to)[4], 0) << huge;
  }
  // Exactly up to the end is allowed: source bytes 2 to 5, with the values 3 to 6, land in target
  // bytes 4 to 7.
  OpCopyStructure(W(target.Ptr()), W(source.Ptr()), 4);
  EXPECT_EQ((std::vector<uint8_t>(to->begin(), to->end())), (std::vector<uint8_t>{0, 0, 0, 0, 3, 4, 5, 6}));
  OpCopyStructure(W(target.Ptr()), 0, 1);
  uint8_t raw[4] = {9, 9, 9, 9};
  OpCopyStructureRaw(W(raw), 0, 4);
  EXPECT_EQ(raw[0], 9);
  // Raw addresses no context verified are never written.
  OpCopyStructureRaw(W(raw), W(from->data()), 2);
  EXPECT_EQ(raw[0], 9);
}

TEST_F(VantorOperatorObjects, ClassRecordsPreferOwnAndReplace) {
  LClass* base = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Base"));
  LClass* derived = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Derived"));
  const LType boolean(typeBoolean);
  base->AddBinaryOperator(11, boolean, LType(m_vm->GetObjectClass()), OpObjectEqual, 0, 1, 1, nullptr);
  // Copying the list stands for inheritance: the copied record still names Base as its owner.
  derived->m_binaryOperators = base->m_binaryOperators;
  // Code 11 is already there, but with another owner and operand type, so the inherited record
  // stays and the list grows to two.
  derived->AddBinaryOperator(11, boolean, LType(derived), OpObjectNotEqual, 0, 1, 1, nullptr);
  ASSERT_EQ(derived->m_binaryOperators.size(), 2u);
  EXPECT_EQ(derived->m_binaryOperators[0].ownerClass, derived);  // inserted before the inherited one
  const LBinaryOperator* found = derived->FindBinaryOperator(11, LType(derived), accessPrivate);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->routine, OpObjectNotEqual);
  // A String operand does not fit the record that wants Derived, so the search goes on to Base's
  // record, which takes an Object.
  found = derived->FindBinaryOperator(11, LType(m_vm->GetStringClass()), accessPrivate);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ownerClass, base);
  EXPECT_EQ(derived->FindBinaryOperator(12, LType(derived), accessPrivate), nullptr);
  // Same code and operand type as the class's own record: that one is replaced, and the count
  // stays at two.
  derived->AddBinaryOperator(11, boolean, LType(derived), OpObjectEqual, 0, 1, 1, nullptr);
  ASSERT_EQ(derived->m_binaryOperators.size(), 2u);
  EXPECT_EQ(derived->m_binaryOperators[1].routine, OpObjectEqual);  // replaced, now at the end
  EXPECT_EQ(derived->m_binaryOperators[1].ownerClass, derived);

  derived->AddUnaryOperator(21, boolean, OpIntLogicalNot, 0, 1, 1, nullptr);
  derived->AddUnaryOperator(8, LType(typeInt64), OpIntNot, 0, 1, 1, nullptr);
  // The second record for code 21 removes the first and goes behind code 8, so it is found at
  // index 1.
  derived->AddUnaryOperator(21, boolean, OpIntIdentity, 0, 1, 1, nullptr);
  ASSERT_EQ(derived->m_unaryOperators.size(), 2u);
  EXPECT_EQ(derived->m_unaryOperators[1].routine, OpIntIdentity);
  EXPECT_EQ(derived->FindUnaryOperator(21, accessPublic)->routine, OpIntIdentity);
  EXPECT_EQ(derived->FindUnaryOperator(0, accessPublic), nullptr);
}

}  // namespace vantor_operator_test
