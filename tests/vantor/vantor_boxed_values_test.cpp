// Boxed Integer, Double, String and StringBuf objects and the values that
// carry them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"

namespace vantor_boxed_values_test {
using namespace Vantor;

// Converts boxed numbers and strings to integers, doubles and text, first directly on the objects
// and then through the LValue that carries them. Conversions on an object report success
// separately from the value, while LValue falls back to a default. StringBuf conversions go
// through a lock that has to read zero again afterwards, also when threads share the object. The
// last test writes reals as expressions and reads them back through the constant evaluator.
TEST(VantorBoxed, Conversions) {
  LString text;
  int64_t i = 0;
  double d = 0;

  LIntegerObj integer(nullptr, -42);
  EXPECT_TRUE(integer.AsInteger(i));
  EXPECT_EQ(i, -42);
  EXPECT_TRUE(integer.AsDouble(d));
  EXPECT_EQ(d, -42.0);
  EXPECT_TRUE(integer.AsString(text));
  EXPECT_EQ(text, u"-42");

  LDoubleObj real(nullptr, -2.75);
  EXPECT_TRUE(real.AsInteger(i));
  EXPECT_EQ(i, -2);
  EXPECT_TRUE(real.AsString(text));
  EXPECT_EQ(text, LString().NumberOf(-2.75, 14, true));
  // The last value is 2 to the power of 63, one more than INT64_MAX. All four report success and
  // yield INT64_MIN.
  for (double huge : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0}) {
    LDoubleObj h(nullptr, huge);
    EXPECT_TRUE(h.AsInteger(i));
    EXPECT_EQ(i, INT64_MIN) << huge;
  }

  const struct {
    const char16_t* text;
    bool integer, number;
    int64_t i;
    double d;
  } strings[] = {{u"123", true, true, 123, 123.0}, {u"-7", true, true, -7, -7.0}, {u"2.5", true, true, 2, 2.5},
                 {u"abc", false, false, 0, 0.0},   {nullptr, false, false, 0, 0.0}};
  for (const auto& s : strings) {
    LStringObj str(nullptr, s.text);
    EXPECT_EQ(str.AsInteger(i), s.integer) << (s.text ? "text" : "null");
    // The value is compared only after a success; what a failed conversion leaves in i is not
    // fixed here.
    if (s.integer) { EXPECT_EQ(i, s.i); }
    EXPECT_EQ(str.AsDouble(d), s.number);
    if (s.number) { EXPECT_EQ(d, s.d); }
    LStringBufObj buf(nullptr, s.text);
    EXPECT_EQ(buf.AsInteger(i), s.integer);
    EXPECT_EQ(buf.AsDouble(d), s.number);
    EXPECT_TRUE(buf.AsString(text));
    EXPECT_EQ(text, s.text ? s.text : u"");
    // The lock must be free after failed conversions too, or the next use of the buffer would wait
    // on it.
    EXPECT_EQ(buf.m_lock.load(), 0);
  }
  LStringBufObj self(nullptr, u"self");
  // Source and target are the same string here, so the text must survive being assigned to itself.
  EXPECT_TRUE(self.AsString(self.m_text));
  EXPECT_EQ(self.m_text, u"self");
}

TEST(VantorBoxed, ValuesCarryingBoxedObjects) {
  EXPECT_FALSE(LValue(new LIntegerObj(nullptr, 0)).AsBoolean());
  EXPECT_TRUE(LValue(new LIntegerObj(nullptr, -1)).AsBoolean());
  // Only the Integer is judged by its number: a Double of 0.0 and an empty String both count as
  // true.
  EXPECT_TRUE(LValue(new LDoubleObj(nullptr, 0.0)).AsBoolean());
  EXPECT_TRUE(LValue(new LStringObj(nullptr, u"")).AsBoolean());
  // A Pointer whose integer conversion fails is false.
  EXPECT_FALSE(LValue(new LPointerObj(nullptr)).AsBoolean());
  // Text that is no number gives 0 as an integer and the caller's default as a double.
  EXPECT_EQ(LValue(new LStringObj(nullptr, u"x")).AsInteger(), 0);
  EXPECT_EQ(LValue(new LStringObj(nullptr, u"x")).AsDouble(3.0), 3.0);
  EXPECT_EQ(LValue(new LStringObj(nullptr, u"12")).AsDouble(3.0), 12.0);
  LString text;
  LValue(new LDoubleObj(nullptr, 1e300)).AsString(text);
  EXPECT_EQ(text, LString().NumberOf(1e300, 14, true));
  EXPECT_EQ(LValue(new LDoubleObj(nullptr, 1e300)).AsInteger(), INT64_MIN);
}

TEST(VantorBoxed, StringBufReadersShareTheLock) {
  LStringBufObj buf(nullptr, u"12345");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        int64_t i = 0;
        // The threads only count mismatches, and the total is checked once they have joined.
        if (!buf.AsInteger(i) || i != 12345) ++wrong;
        LString text;
        buf.AsString(text);
        if (text != u"12345") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(buf.m_lock.load(), 0);
}

using VantorExactReals = VantorTest::MachineFixture;

// Under kExpressionExactReals a real's text reads back through the constant
// reader as the same double, alone and inside an array: before, saved
// values had only the 14 digits shown to a reader. The text keeps a point
// after its whole digits, without which a literal reads as an integer
// ("1e+22" is the integer 1 and a stray word).
TEST_F(VantorExactReals, TextsReadBackAsTheSameDoubleAndShownOnesKeepFourteenDigits) {
  const struct {
    double value;
    const char16_t* text;  // null: not checked
  } reals[] = {
      {1.0 / 3.0, u"0.3333333333333333"},
      {0.1 + 0.2, u"0.30000000000000004"},
      {0.1, u"0.1"},
      {123.0, u"123.0"},
      {-0.0, u"-0.0"},
      {1e22, u"1.0e+22"},
      {1e-310, u"1.0e-310"},
      {std::numeric_limits<double>::denorm_min(), u"5.0e-324"},
      {std::numeric_limits<double>::max(), u"1.7976931348623157e+308"},
      {18446744073709551616.0, u"1.8446744073709552e+19"},
      {123456789.12345679, nullptr},
      {-2.75, u"-2.75"},
  };
  // Evaluates the text as a constant expression, the way a saved value is read back.
  auto read = [&](const LString& text) {
    LStringParser parser{text};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
    return value;
  };
  for (const auto& c : reals) {
    SCOPED_TRACE(c.value);
    LPtr<LObject> boxed(new LDoubleObj(m_vm->GetDoubleClass(), c.value));
    LString exact;
    LObject::ToExpression(exact, boxed.Ptr(), 0, LObject::kExpressionExactReals);
    if (c.text) {
      EXPECT_TRUE(exact == c.text) << std::string(exact.begin(), exact.end());
    }
    const LValue alone = read(exact);
    // Text without its point would come back as an integer and fail here, even where the number is
    // equal.
    EXPECT_TRUE(alone.m_type.IsFloating());
    // Bits are compared because -0.0 == 0.0 holds, and a lost sign would pass an ordinary
    // comparison.
    EXPECT_EQ(std::bit_cast<uint64_t>(alone.AsDouble()), std::bit_cast<uint64_t>(c.value));

    LPtr<LObject> array(new LArrayObj(m_vm->GetArrayClass()));
    // The slot is new, so the store returns null and there is no previous element to release.
    static_cast<LArrayObj*>(array.Ptr())->SetElementAt(0, new LDoubleObj(m_vm->GetDoubleClass(), c.value));
    LString list;
    LObject::ToExpression(list, array.Ptr(), 0, LObject::kExpressionExactReals);
    const LValue back = read(list);
    ASSERT_NE(back.m_object.Ptr(), nullptr) << std::string(list.begin(), list.end());
    // The default 7.0 is none of the listed reals, so a missing element cannot pass for a match.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.m_object->GetDoubleAt(0, 7.0)), std::bit_cast<uint64_t>(c.value));

    // Shown to a reader: the 14 digits as before.
    LString shown;
    LObject::ToExpression(shown, boxed.Ptr());
    EXPECT_TRUE(shown == LString().NumberOf(c.value, 14, true) || !std::isfinite(c.value));
  }
}

}  // namespace
