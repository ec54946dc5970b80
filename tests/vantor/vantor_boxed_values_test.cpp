// Boxed Integer, Double, String and StringBuf objects and the values that
// carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_type.h"

using namespace Vantor;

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
    if (s.integer) { EXPECT_EQ(i, s.i); }
    EXPECT_EQ(str.AsDouble(d), s.number);
    if (s.number) { EXPECT_EQ(d, s.d); }
    LStringBufObj buf(nullptr, s.text);
    EXPECT_EQ(buf.AsInteger(i), s.integer);
    EXPECT_EQ(buf.AsDouble(d), s.number);
    EXPECT_TRUE(buf.AsString(text));
    EXPECT_EQ(text, s.text ? s.text : u"");
    EXPECT_EQ(buf.m_lock.load(), 0);
  }
  LStringBufObj self(nullptr, u"self");
  EXPECT_TRUE(self.AsString(self.m_text));
  EXPECT_EQ(self.m_text, u"self");
}

TEST(VantorBoxed, ValuesCarryingBoxedObjects) {
  EXPECT_FALSE(LValue(new LIntegerObj(nullptr, 0)).AsBoolean());
  EXPECT_TRUE(LValue(new LIntegerObj(nullptr, -1)).AsBoolean());
  EXPECT_TRUE(LValue(new LDoubleObj(nullptr, 0.0)).AsBoolean());
  EXPECT_TRUE(LValue(new LStringObj(nullptr, u"")).AsBoolean());
  // A Pointer whose integer conversion fails is false.
  EXPECT_FALSE(LValue(new LPointerObj(nullptr)).AsBoolean());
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
