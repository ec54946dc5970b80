/*
 * Exercises the script engine's Number, Integer and Boolean values through the virtual operators,
 * conversions, class objects and stored forms that a running script would use. A fixture on top of
 * MachineTest makes the operands and holds them until teardown, while operator results carry a
 * reference that the test itself gives back. Several tests walk a table of operands and expected
 * type, text or bytes, so a changed rule shows up as one failing row. Failures are read from two
 * places, the returned null or status and the exception pending in the shared context, which has
 * to be cleared before the next case relies on it.
 */
#include "kavren/ks_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_string.h"
#include "kavren_test_support.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"


namespace ks_number_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;

// A small argument list for NewInstance: GetElementCount and GetElementAt.
class ArgumentList : public KSObject {
 public:
  // Takes over one reference of each item; the caller must not release them itself.
  explicit ArgumentList(std::vector<KSObject*> items) : KSObject(nullptr, kKindOther, 0), m_items(items) {}
  ~ArgumentList() override {
    for (KSObject* item : m_items) ReleaseWithoutContext(item);
  }
  int64_t GetElementCount() override { return static_cast<int64_t>(m_items.size()); }
  // Hands out an extra reference, so the list keeps its own and can be read again by a second
  // NewInstance. The index is used unchecked and has to lie below GetElementCount.
  KSObject* GetElementAt(KSContext*, int64_t index) override { return AddRef(m_items[static_cast<size_t>(index)]); }

 private:
  std::vector<KSObject*> m_items;
};

class Numbers : public MachineTest {
 protected:
  // The held values go first, because releasing them needs ctx, which belongs to the base fixture.
  void TearDown() override {
    for (KSObject* object : held) ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  // Keeps the value until the test ends.
  KSObject* Hold(KSObject* object) {
    // Takes over the caller's reference, so a held value must not be released by the test as well.
    held.push_back(object);
    return object;
  }
  KSObject* Int(int64_t v, int32_t type = kIntegerInt64) { return Hold(ctx->NewInteger(v, type)); }
  KSObject* Num(double v) { return Hold(ctx->NewNumber(v)); }
  // The int32_t argument selects the NewNumber overload that starts in integer mode; the double
  // overload of Num makes a Number whose text has a decimal point even for whole values.
  KSObject* Num32(int32_t v) { return Hold(ctx->NewNumber(v)); }
  KSObject* Bool(bool v) { return Hold(ctx->NewBoolean(v ? 1 : 0)); }
  KSNumber* AsNumber(KSObject* object) { return ks_cast<KSNumber>(object); }
  KSClass* Builtin(KSBuiltinClass slot) { return vm->GetBuiltinClass(slot); }

  std::vector<KSObject*> held;
};

TEST_F(Numbers, ConversionsFollowTheTable) {
  int64_t i;
  double d;
  // A double beyond 32 bits still converts with success, but just its low 32 bits are kept, read
  // as signed: 3000000000 - 4294967296 = -1294967296.
  EXPECT_TRUE(Num(3000000000.0)->AsInteger(i));
  EXPECT_EQ(i, -1294967296);
  // Halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4.
  Num(2.5)->AsInteger(i);
  EXPECT_EQ(i, 2);
  Num(3.5)->AsInteger(i);
  EXPECT_EQ(i, 4);
  // NaN counts as true because it is not equal to zero; negative zero equals zero and counts as
  // false.
  EXPECT_TRUE(Num(std::nan(""))->AsBoolean());
  EXPECT_FALSE(Num(-0.0)->AsBoolean());
  // True converts to -1, not 1, both as an integer and as a double. The operator table below shows
  // where this matters.
  Bool(true)->AsInteger(i);
  EXPECT_EQ(i, -1);
  Bool(true)->AsDouble(d);
  EXPECT_EQ(d, -1.0);

  KSNumber* n = AsNumber(Num(0.0));
  // The lowest 32-bit value is left out of integer mode here, although it would fit; the highest
  // is accepted.
  n->SetInteger(-2147483648LL);
  EXPECT_FALSE(n->IsIntegerMode());
  n->SetInteger(2147483647LL);
  EXPECT_TRUE(n->IsIntegerMode());

  // Assignment keeps the whole integer: in integer mode within 32 bits, a
  // double beyond (the low 32 bits alone lost 4294967296).
  KSObject* result = n->OpAssign(ctx, Int(4294967297LL));
  // Assignment answers the target itself with one more reference, which is why the result is
  // released although n is also held.
  ASSERT_EQ(result, n);
  ctx->ReleaseObject(result);
  EXPECT_FALSE(n->IsIntegerMode());
  EXPECT_EQ(ObjectText(n), u"4294967297.");
  ctx->ReleaseObject(n->OpAssign(ctx, Int(-7)));
  EXPECT_TRUE(n->IsIntegerMode());
  EXPECT_EQ(ObjectText(n), u"-7");

  // Making an Integer cuts the value to its type: 300 is 256 + 44, so 44 remains in eight bits,
  // and -1 in sixteen unsigned bits is 65535.
  EXPECT_EQ(ObjectText(Int(300, kIntegerInt8)), u"44");
  EXPECT_EQ(ObjectText(Int(300, kIntegerUint8)), u"44");
  EXPECT_EQ(ObjectText(Int(-1, kIntegerUint16)), u"65535");

  // While this option is set, NewInteger answers a Number. 2147483648 is one past the 32-bit
  // maximum and so lands in double mode, while 5 stays in integer mode. The option must be cleared
  // again before the KSInteger casts further down, which need real Integers.
  ctx->ModifyOptions(1, 0);
  KSObject* big = Int(2147483648LL);
  KSObject* small = Int(5);
  ctx->ModifyOptions(0, 1);
  ASSERT_TRUE(AsNumber(big) && AsNumber(small));
  EXPECT_FALSE(AsNumber(big)->IsIntegerMode());
  EXPECT_TRUE(AsNumber(small)->IsIntegerMode());

  auto* integer = ks_cast<KSInteger>(Int(0));
  // SetDouble stores the rounded value either way; its answer tells whether rounding changed it, 1
  // for 2.5 and 0 for 3.0.
  EXPECT_EQ(integer->SetDouble(2.5), 1);
  EXPECT_EQ(integer->GetValue(), 2);
  EXPECT_EQ(integer->SetDouble(3.0), 0);
  EXPECT_EQ(integer->GetValue(), 3);
  // Out of range and NaN give the minimum, never an undefined cast.
  EXPECT_EQ(RoundToInt64(std::nan("")), INT64_MIN);
  // 1e19 lies above the 64-bit maximum of about 9.22e18, and a positive overflow also gives the
  // minimum, not the maximum.
  EXPECT_EQ(RoundToInt64(1e19), INT64_MIN);
  EXPECT_EQ(RoundToInt64(-1e300), INT64_MIN);

  EXPECT_TRUE(ks_cast<KSInteger>(Int(1, kIntegerInt8))->IsSignedType());
  // The 64-bit type answers false here even though its values can be negative, so this query
  // cannot be used to tell whether a minus sign is possible.
  EXPECT_FALSE(ks_cast<KSInteger>(Int(1, kIntegerInt64))->IsSignedType());
  EXPECT_EQ(ks_cast<KSInteger>(Int(1, kIntegerUint16))->GetBitCount(), 16);
}

enum Op { kMul, kDiv, kMod, kAdd, kSub, kShl, kShr, kUshr, kAnd, kOr, kXor, kEq, kNe, kLt, kGe };

// Runs the operator as a virtual call on the left operand, so the left type decides which
// implementation handles the pair. The result belongs to the caller; null means that the operator
// failed.
KSObject* Apply(KSContext* c, KSObject* a, Op op, KSObject* b) {
  switch (op) {
    case kMul:
      return a->OpMultiply(c, b);
    case kDiv:
      return a->OpDivide(c, b);
    case kMod:
      return a->OpModulo(c, b);
    case kAdd:
      return a->OpAdd(c, b);
    case kSub:
      return a->OpSubtract(c, b);
    case kShl:
      return a->OpShiftLeft(c, b);
    case kShr:
      return a->OpShiftRight(c, b);
    case kUshr:
      return a->OpShiftRightUnsigned(c, b);
    case kAnd:
      return a->OpBitAnd(c, b);
    case kOr:
      return a->OpBitOr(c, b);
    case kXor:
      return a->OpBitXor(c, b);
    case kEq:
      return a->OpEqual(c, b);
    case kNe:
      return a->OpNotEqual(c, b);
    case kLt:
      return a->OpLess(c, b);
    case kGe:
      return a->OpGreaterEqual(c, b);
  }
  return nullptr;
}

// An Integer pair, or an Integer with an integer-mode Number, gives a 64-bit Integer; an operand
// in double mode makes + - * / answer a Number. Modulo still answers an Integer: 7.6 rounds to 8,
// and 8 % 3 is 2. Its sign follows the left operand, as in -7 % 3 = -1. Operand types do not
// narrow the result, so two 8-bit values of 100 add up to 200. True counts as 1 beside an integer
// (true + 1 = 2) but as -1 beside a double (true + 0.5 = -0.5).
TEST_F(Numbers, BinaryOperatorsFollowTheTable) {
  // The minimum divided by or multiplied with -1 has no 64-bit counterpart; it must wrap to
  // itself, with remainder 0, where plain C++ signed arithmetic would be undefined.
  const int64_t kMin = INT64_MIN;
  // Shift counts behave as their low eight bits: 256 becomes 0 and leaves 1 unchanged, while -1
  // becomes 255. Counts from 64 up push out the whole value, giving 0 for a left shift and the
  // sign, here -1, for a signed right shift. An unsigned right shift fills with zeros, so -1 >>> 1
  // is the 64-bit maximum.
  const struct {
    KSObject* left;
    Op op;
    KSObject* right;
    const char16_t* type;
    const char16_t* text;
  } rows[] = {
      {Int(7), kMod, Int(-3), u"Integer", u"1"},
      {Int(-7), kMod, Int(3), u"Integer", u"-1"},
      {Num(7.6), kMod, Int(3), u"Integer", u"2"},
      {Num(5.0), kDiv, Int(0), u"Number", u"+INF"},
      {Int(1), kShl, Int(64), u"Integer", u"0"},
      {Int(1), kShl, Int(256), u"Integer", u"1"},
      {Int(-8), kShr, Int(70), u"Integer", u"-1"},
      {Int(-1), kUshr, Int(1), u"Integer", u"9223372036854775807"},
      {Int(1), kShl, Int(-1), u"Integer", u"0"},
      {Int(1), kShl, Int(63), u"Integer", u"-9223372036854775808"},
      {Num32(1), kShl, Int(40), u"Integer", u"1099511627776"},
      {Bool(true), kAdd, Int(1), u"Integer", u"2"},
      {Bool(true), kAdd, Num(0.5), u"Number", u"-0.5"},
      {Int(kMin), kDiv, Int(-1), u"Integer", u"-9223372036854775808"},
      {Int(kMin), kMod, Int(-1), u"Integer", u"0"},
      {Int(INT64_MAX), kAdd, Int(1), u"Integer", u"-9223372036854775808"},
      {Int(kMin), kMul, Int(-1), u"Integer", u"-9223372036854775808"},
      {Num32(2147483647), kMul, Int(2147483647), u"Integer", u"4611686014132420609"},
      {Int(100, kIntegerInt8), kAdd, Int(100, kIntegerInt8), u"Integer", u"200"},
      {Int(7), kDiv, Int(2), u"Integer", u"3"},
      {Int(7), kDiv, Num(2.0), u"Number", u"3.5"},
      {Num32(1), kAdd, Num(0.5), u"Number", u"1.5"},
      {Int(12), kAnd, Int(10), u"Integer", u"8"},
      {Int(12), kOr, Int(10), u"Integer", u"14"},
      {Int(12), kXor, Int(10), u"Integer", u"6"},
      {Num32(1), kEq, Num(1.0), u"Boolean", u"true"},
      {Num(std::nan("")), kEq, Num(std::nan("")), u"Boolean", u"false"},
      {Num(std::nan("")), kNe, Num(1.0), u"Boolean", u"true"},
      {Int(-1), kLt, Int(0), u"Boolean", u"true"},
      {Int(3), kGe, Num(3.5), u"Boolean", u"false"},
      {Int(5), kSub, Int(7), u"Integer", u"-2"},
  };
  // The fixture holds the operands of the rows, so the loop releases just the result.
  for (size_t n = 0; n < sizeof rows / sizeof rows[0]; ++n) {
    KSObject* result = Apply(ctx, rows[n].left, rows[n].op, rows[n].right);
    ASSERT_NE(result, nullptr) << "row " << n;
    EXPECT_EQ(std::u16string(result->GetTypeName()), rows[n].type) << "row " << n;
    // An infinite Number is judged by its value and sign instead of its printed text. Booleans are
    // kept out of this branch and compared as text.
    if (ks_cast<KSNumber>(result) && !ks_cast<KSBoolean>(result) && std::isinf(([&] {
          double d;
          result->AsDouble(d);
          return d;
        })())) {
      double d;
      result->AsDouble(d);
      EXPECT_GT(d, 0) << "row " << n;
    } else {
      EXPECT_EQ(ObjectText(result), rows[n].text) << "row " << n;
    }
    ctx->ReleaseObject(result);
  }
  // No row may leave an exception behind, and that includes 5.0 / 0: a Number answers infinity
  // where an Integer raises.
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(Numbers, UnaryOperatorsAndStepsChangeInPlaceOrMakeNewValues) {
  // A step changes the object in place and cuts the sum to its own type again: 127 + 1 becomes
  // -128 in eight signed bits, and 0 - 1 becomes 65535 in sixteen unsigned ones.
  KSObject* b = Int(127, kIntegerInt8);
  ctx->ReleaseObject(b->OpIncrement(ctx));
  EXPECT_EQ(ObjectText(b), u"-128");
  KSObject* c = Int(0, kIntegerUint16);
  ctx->ReleaseObject(c->OpDecrement(ctx));
  EXPECT_EQ(ObjectText(c), u"65535");
  // In integer mode the step wraps at 32 bits and does not move over to a double.
  KSObject* n = Num32(2147483647);
  ctx->ReleaseObject(n->OpIncrement(ctx));
  EXPECT_EQ(ObjectText(n), u"-2147483648");
  EXPECT_TRUE(AsNumber(n)->IsIntegerMode());
  // The result fits rounding before the step: 2.5 goes to the even 2, then 1 is added. The text
  // without a point shows that the Number left double mode; a plain double addition would have
  // given 3.5.
  KSObject* d = Num(2.5);
  ctx->ReleaseObject(d->OpIncrement(ctx));
  EXPECT_EQ(ObjectText(d), u"3");

  // The complement works on true as -1, whose bits are all set, so nothing remains. Taking true as
  // 1 would give -2.
  KSObject* notTrue = Bool(true)->OpBitNot(ctx);
  EXPECT_EQ(ObjectText(notTrue), u"0");
  ctx->ReleaseObject(notTrue);
  KSObject* negMin = Int(INT64_MIN)->OpNegate(ctx);
  EXPECT_EQ(ObjectText(negMin), u"-9223372036854775808");
  ctx->ReleaseObject(negMin);
  // Unlike the binary operators, negation keeps the operand's type: 128 does not fit in eight
  // signed bits and wraps back to -128.
  KSObject* negByte = Int(-128, kIntegerInt8)->OpNegate(ctx);
  EXPECT_EQ(ObjectText(negByte), u"-128");
  ctx->ReleaseObject(negByte);
  // Unary plus makes a new Number in double mode even from an integer-mode one, hence the point in
  // the text.
  KSObject* plus = Num32(7)->OpUnaryPlus(ctx);
  EXPECT_FALSE(AsNumber(plus)->IsIntegerMode());
  EXPECT_EQ(ObjectText(plus), u"7.");
  ctx->ReleaseObject(plus);
  KSObject* negZero = Num(0.0)->OpNegate(ctx);
  // Comparing with 0.0 could not tell the two zeros apart, so the sign bit is tested.
  EXPECT_TRUE(std::signbit(([&] {
    double v;
    negZero->AsDouble(v);
    return v;
  })()));
  ctx->ReleaseObject(negZero);
}

TEST_F(Numbers, DivisionByZeroRaisesAsTheTypeSays) {
  // Integer division by zero answers null with a pending message, which is cleared here so that
  // the next case starts from its own exception.
  EXPECT_EQ(Int(5)->OpDivide(ctx, Int(0)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"零除算エラー");
  ctx->ClearException();

  // Integer / and % keep an exception that is already pending.
  ctx->ThrowException(u"first");
  EXPECT_EQ(Int(5)->OpModulo(ctx, Int(0)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"first");
  // Number % replaces it.
  EXPECT_EQ(Num(5.0)->OpModulo(ctx, Int(0)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"零除算エラー");
  ctx->ClearException();

  // An operand that gives no number: null, nothing raised.
  EXPECT_EQ(Int(5)->OpAdd(ctx, nullptr), nullptr);
  EXPECT_EQ(Num(5.0)->OpMultiply(ctx, nullptr), nullptr);
  EXPECT_FALSE(ctx->HasException());
  // Assignment differs from arithmetic: a source that gives no number raises, with a separate
  // message for Integer and for Number.
  EXPECT_EQ(Int(5)->OpAssign(ctx, nullptr), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"整数へ変換できません");
  ctx->ClearException();
  EXPECT_EQ(Num(5.0)->OpAssign(ctx, nullptr), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"数値へ変換できません");
  ctx->ClearException();
}

TEST_F(Numbers, EqualsDiffersFromTheEqualityOperator) {
  KSObject* one = Num32(1);
  KSObject* oneReal = Num(1.0);
  // Equals on two Numbers also tells integer mode from double mode, while == compares the numeric
  // values.
  EXPECT_FALSE(one->Equals(oneReal));
  KSObject* same = one->OpEqual(ctx, oneReal);
  EXPECT_TRUE(same->AsBoolean());
  ctx->ReleaseObject(same);
  // An Integer on the left compares by value with a Number, but a Boolean does not equal a Number
  // even where both stand for one.
  EXPECT_TRUE(Int(1)->Equals(oneReal));
  EXPECT_TRUE(Bool(true)->Equals(Bool(true)));
  EXPECT_FALSE(Bool(true)->Equals(one));
}

TEST_F(Numbers, DoublesPrintWithTheShortestForm) {
  // Whole doubles keep a trailing point, which sets them apart from integer mode. Large and small
  // powers switch to an exponent, as 1.E+10 and 1.E-5 do, and 1/3 stops after nine digits.
  const struct {
    double value;
    const char16_t* text;
  } rows[] = {
      {2.0, u"2."}, {1.0e10, u"1.E+10"}, {0.00001, u"1.E-5"}, {-0.25, u"-0.25"}, {1.0 / 3.0, u"0.333333333"},
      {0.0, u"0."}, {1.5, u"1.5"},       {0.1, u"0.1"},
  };
  for (const auto& row : rows) EXPECT_EQ(ObjectText(Num(row.value)), row.text) << row.value;
  // Extremes print something short and never fail.
  const double extremes[] = {1e308, -1e308, 5e-324, std::numeric_limits<double>::infinity(), std::nan(""), -0.0};
  for (double value : extremes) {
    std::u16string text = ObjectText(Num(value));
    EXPECT_FALSE(text.empty());
    // Written out in full, 1e308 alone would need 309 digits, so the bound holds only if such
    // values use the exponent form.
    EXPECT_LT(text.size(), 40u) << value;
  }
}

TEST_F(Numbers, ClassObjectsConstructAndCast) {
  auto* byteClass = Builtin(kBuiltinByte);
  auto* numberClass = Builtin(kBuiltinNumber);
  auto* booleanClass = Builtin(kBuiltinBoolean);

  // This list serves the byte class here and the Number class later. NewInstance leaves it with
  // the caller, so it is released at the end of the test.
  auto* args300 = new ArgumentList({ctx->NewInteger(300, kIntegerInt64)});
  KSObject* b = Hold(byteClass->NewInstance(ctx, args300));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ObjectText(b), u"44");
  EXPECT_EQ(b->GetClass(), byteClass);
  EXPECT_EQ(ks_cast<KSInteger>(b)->GetTypeIndex(), kIntegerInt8);

  // With a last argument of 0 a cast must keep the value, so 300 and 2.5 are refused with null.
  // With 1 it is cut or rounded, giving 44 and 2.
  EXPECT_EQ(byteClass->CastValue(ctx, Int(300), 0), nullptr);
  KSObject* lenient = Hold(byteClass->CastValue(ctx, Int(300), 1));
  EXPECT_EQ(ObjectText(lenient), u"44");
  EXPECT_EQ(byteClass->CastValue(ctx, Num(2.5), 0), nullptr);
  KSObject* rounded = Hold(byteClass->CastValue(ctx, Num(2.5), 1));
  EXPECT_EQ(ObjectText(rounded), u"2");
  // IsAssignable has to agree with what CastValue does under the same last argument.
  EXPECT_FALSE(byteClass->IsAssignable(Num(2.5), 0));
  EXPECT_TRUE(byteClass->IsAssignable(Num(2.5), 1));

  auto* argsNull = new ArgumentList({nullptr});
  EXPECT_EQ(numberClass->NewInstance(ctx, argsNull), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Number の初期値が不正です");
  ctx->ClearException();
  auto* argsTwo = new ArgumentList({ctx->NewInteger(1, 7), ctx->NewInteger(2, 7)});
  EXPECT_EQ(numberClass->NewInstance(ctx, argsTwo), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Number の構築引数が多すぎます");
  ctx->ClearException();

  // The same 300 that the byte class cut to 44 stays whole in a Number and puts it in integer
  // mode; without arguments the Number starts as a double zero, printed with its point.
  KSObject* n = Hold(numberClass->NewInstance(ctx, args300));
  EXPECT_EQ(ObjectText(n), u"300");
  EXPECT_EQ(n->GetClass(), numberClass);
  KSObject* empty = Hold(numberClass->NewInstance(ctx, nullptr));
  EXPECT_EQ(ObjectText(empty), u"0.");

  auto* argsZero = new ArgumentList({ctx->NewInteger(0, 7)});
  KSObject* f = Hold(booleanClass->NewInstance(ctx, argsZero));
  EXPECT_EQ(ObjectText(f), u"false");

  // The strict cast keeps the lowest 32-bit value as a double, in line with SetInteger, while the
  // lenient cast stores it in integer mode.
  KSObject* castBig = Hold(numberClass->CastValue(ctx, Int(INT32_MIN), 0));
  EXPECT_FALSE(AsNumber(castBig)->IsIntegerMode());
  KSObject* castBigLenient = Hold(numberClass->CastValue(ctx, Int(INT32_MIN), 1));
  EXPECT_TRUE(AsNumber(castBigLenient)->IsIntegerMode());
  // The strict Boolean cast refuses a Number, even 1.0, yet takes an Integer, where nonzero is
  // true, and null, which becomes false.
  EXPECT_EQ(booleanClass->CastValue(ctx, Num(1.0), 0), nullptr);
  KSObject* castTrue = Hold(booleanClass->CastValue(ctx, Int(2), 0));
  EXPECT_EQ(ObjectText(castTrue), u"true");
  KSObject* castNull = Hold(booleanClass->CastValue(ctx, nullptr, 0));
  EXPECT_EQ(ObjectText(castNull), u"false");

  // Releasing a list also releases the items it took over, so this has to follow the last
  // NewInstance that reads it.
  KSObject::ReleaseWithoutContext(args300);
  KSObject::ReleaseWithoutContext(argsNull);
  KSObject::ReleaseWithoutContext(argsTwo);
  KSObject::ReleaseWithoutContext(argsZero);
}

// Reads the whole buffer from the start and rewinds it afterwards, so the same buffer can be
// handed straight to DeserializeObject.
std::vector<uint8_t> Bytes(MSystem::SSmartBuffer& buffer) {
  std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetLength()));
  buffer.Seek(0, 0);
  buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  buffer.Seek(0, 0);
  return bytes;
}

TEST_F(Numbers, BodiesAreLittleEndianAndReadBack) {
  // A Number or Boolean body starts with a tag byte: 1 is followed by a 32-bit integer, 0 by an
  // eight-byte double. An Integer body has no tag; it holds the value in eight bytes, even for a
  // narrower type, and then the type index in four.
  const struct {
    KSObject* value;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {Num32(5), {1, 5, 0, 0, 0}},
      {Int(-1, kIntegerInt32), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}},
      {Num(1.0), {0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {Bool(true), {1, 1, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    MSystem::SSmartBuffer buffer;
    EXPECT_EQ(row.value->SerializeObject(ctx, &buffer), 0);
    EXPECT_EQ(Bytes(buffer), row.bytes) << ObjectText(row.value).size();
    KSObject* copy = Hold(row.value->Duplicate(ctx));
    // Overwriting the duplicate with 77 makes sure that the value compared below came out of the
    // buffer and not from Duplicate.
    ctx->ReleaseObject(copy->OpAssign(ctx, Int(77)));
    EXPECT_EQ(copy->DeserializeObject(ctx, &buffer), 0);
    EXPECT_TRUE(copy->Equals(row.value) || ObjectText(copy) == ObjectText(row.value)) << ObjectText(copy).size();
    if (auto* integer = ks_cast<KSInteger>(copy)) {
      EXPECT_EQ(integer->GetTypeIndex(), kIntegerInt32);
    }
    // Every shorter body answers 1.
    for (size_t cut = 0; cut < row.bytes.size(); ++cut) {
      MSystem::SSmartBuffer shortBuffer;
      shortBuffer.Write(row.bytes.data(), static_cast<uint32_t>(cut));
      shortBuffer.Seek(0, 0);
      EXPECT_EQ(copy->DeserializeObject(ctx, &shortBuffer), 1) << "cut " << cut;
    }
  }
}

// A Boolean's body may hold a double or any integer; what is read stays a
// Boolean whose text, truth and integer agree.
TEST_F(Numbers, BooleanBodiesReadAsZeroOrOne) {
  // A first byte other than 0 selects the 32-bit integer form, so the body starting with 7 is read
  // as integer 0 and gives false.
  const struct {
    std::vector<uint8_t> body;
    bool truth;
  } rows[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x80}, false},        // -0.0
      {{0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, true},      // 1.0
      {{0, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, true},      // NaN
      {{1, 5, 0, 0, 0}, true},
      {{7, 0, 0, 0, 0}, false},
  };
  for (const auto& row : rows) {
    // Starting from both truth values shows that the outcome depends on the body alone.
    for (bool start : {false, true}) {
      MSystem::SSmartBuffer buffer;
      buffer.Write(row.body.data(), static_cast<uint32_t>(row.body.size()));
      buffer.Seek(0, 0);
      KSObject* b = Bool(start);
      EXPECT_EQ(b->DeserializeObject(ctx, &buffer), 0);
      int64_t i = 99;
      b->AsInteger(i);
      EXPECT_EQ(ObjectText(b), row.truth ? u"true" : u"false") << int(row.body[0]) << " from " << start;
      EXPECT_EQ(b->AsBoolean(), row.truth);
      EXPECT_EQ(i, row.truth ? -1 : 0);
      EXPECT_TRUE(b->IsInteger());
      // The sum reveals a raw value left inside: had the body's 5 been kept, the answer would be 6
      // instead of 2.
      KSObject* sum = b->OpAdd(ctx, Int(1));
      EXPECT_EQ(ObjectText(sum), row.truth ? u"2" : u"1");
      ctx->ReleaseObject(sum);
    }
  }
  // A cut body leaves the Boolean as it was.
  const uint8_t cut[] = {0, 0, 0};
  // The leading 0 announces an eight-byte double, but two bytes follow it.
  MSystem::SSmartBuffer buffer;
  buffer.Write(cut, sizeof cut);
  buffer.Seek(0, 0);
  KSObject* b = Bool(true);
  EXPECT_EQ(b->DeserializeObject(ctx, &buffer), 1);
  EXPECT_EQ(ObjectText(b), u"true");
  EXPECT_TRUE(b->AsBoolean());
}

TEST_F(Numbers, AStrayTypeIndexReadFromABodyActsAs64Bit) {
  // The first eight bytes are the 64-bit maximum, low byte first; the type index 99 follows.
  const uint8_t body[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 99, 0, 0, 0};
  MSystem::SSmartBuffer buffer;
  buffer.Write(body, sizeof body);
  buffer.Seek(0, 0);
  auto* integer = ks_cast<KSInteger>(Int(0));
  EXPECT_EQ(integer->DeserializeObject(ctx, &buffer), 0);
  // The index is kept as it was read, while width, signedness and stepping follow the 64-bit type.
  // Duplicate does not carry the stray index on but makes a regular 64-bit Integer.
  EXPECT_EQ(integer->GetTypeIndex(), 99);
  EXPECT_EQ(integer->GetBitCount(), 64);
  EXPECT_FALSE(integer->IsSignedType());
  ctx->ReleaseObject(integer->OpIncrement(ctx));
  EXPECT_EQ(ObjectText(integer), u"-9223372036854775808");
  KSObject* copy = Hold(integer->Duplicate(ctx));
  EXPECT_EQ(ks_cast<KSInteger>(copy)->GetTypeIndex(), kIntegerInt64);
}

TEST_F(Numbers, ARecycledIntegerTakesItsNewTypeAndCut) {
  // Each row takes the Integer the one before gave back to the cache.
  struct Row {
    int64_t value;
    int32_t type;
    int32_t typeHeld;
    int64_t valueHeld;
  };
  // The bit pattern of 2^40 has nothing in its low 32 bits, so the 32-bit row holds 0. For the
  // one-bit type, 3 keeps its lowest bit, and that bit is the sign, giving -1.
  const Row rows[] = {
      {300, kIntegerInt8, kIntegerInt8, 44},
      {-1, kIntegerUint16, kIntegerUint16, 65535},
      {int64_t{1} << 40, kIntegerInt64, kIntegerInt64, int64_t{1} << 40},
      {int64_t{1} << 40, kIntegerInt32, kIntegerInt32, 0},
      {-5, 99, kIntegerInt64, -5},  // a stray index is the 64-bit row
      {-5, -1, kIntegerInt64, -5},
      {3, kIntegerBit, kIntegerBit, -1},  // one signed bit
  };
  KSObject* previous = nullptr;
  for (const Row& row : rows) {
    // Not passed to Hold, since the object must return to the cache within the loop for the next
    // row to receive it.
    KSObject* made = ctx->NewInteger(row.value, row.type);
    if (previous) {
      EXPECT_EQ(made, previous) << row.value;  // taken from the cache
    }
    auto* integer = ks_cast<KSInteger>(made);
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->GetTypeIndex(), row.typeHeld) << row.value;
    EXPECT_EQ(integer->GetValue(), row.valueHeld) << row.value << " " << row.type;
    // From here the pointer serves as an address to compare with and is not read through again.
    previous = made;
    ctx->ReleaseObject(made);
  }
}

TEST_F(Numbers, XmlFormsRoundTrip) {
  KSObject* values[] = {Num32(-5), Num(2.5), Int(-1, kIntegerInt16), Int(INT64_MIN), Bool(true), Bool(false)};
  for (KSObject* value : values) {
    MSystem::SXMLDocument element;
    EXPECT_EQ(value->SerializeToXML(ctx, &element), 0);
    KSObject* copy = Hold(value->Duplicate(ctx));
    // As with the binary bodies, 77 proves that the element supplied the value.
    ctx->ReleaseObject(copy->OpAssign(ctx, Int(77)));
    EXPECT_EQ(copy->DeserializeFromXML(ctx, &element), 0);
    EXPECT_EQ(ObjectText(copy), ObjectText(value));
    if (auto* integer = ks_cast<KSInteger>(value)) {
      EXPECT_EQ(ks_cast<KSInteger>(copy)->GetTypeIndex(), integer->GetTypeIndex());
    }
  }
  MSystem::SXMLDocument element;
  Int(-1)->SerializeToXML(ctx, &element);
  // The attribute is named after the integer type, and the value is written as hexadecimal digits
  // of its bit pattern, so -1 becomes sixteen F digits.
  EXPECT_EQ(kavren_test::Text(element.GetAttrString(u"int64", u"")), u"FFFFFFFFFFFFFFFF");
  MSystem::SXMLDocument boolean;
  Bool(true)->SerializeToXML(ctx, &boolean);
  EXPECT_EQ(kavren_test::Text(boolean.GetAttrString(u"boolean", u"")), u"true");
}

}  // namespace
