// The Date and Math classes from scripts: calendar arithmetic, the time
// value in several time zones, comparisons, assignment in place, and the
// rounding and edge values of the Math functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_date.h"
#include "kavren/ks_math.h"
#include "kavren_test_support.h"
#include "support/scoped_env.h"

namespace ks_date_math_test {

using namespace Kavren;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

// Adds Date and Math to the machine the base fixture has made. Both are registered first and then
// set up by one InitializePendingClasses call, so scripts and FindClass(u"Date") find them ready.
class DateMathTest : public kavren_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    KSClass* classClass = vm->GetBuiltinClass(kBuiltinClass);
    vm->RegisterClass(new KSDateClass(classClass), 0);
    vm->RegisterClass(new KSMathClass(classClass), 0);
    vm->InitializePendingClasses();
  }
  std::u16string Run(const std::u16string& text) { return RunScript(ctx, text.c_str()); }
};

// A date on a day whatever today is: the day first, so no month end moves it.
std::u16string U(long long n) {
  // The decimal text is ASCII, so copying it char by char into UTF-16 units keeps it intact.
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// A date on a day whatever today is: the day first, so no month end moves it.
std::u16string On(int year, int month, int day) {
  // The script leaves d at midnight with its milliseconds cut off through the time value. The
  // remainder may be negative before 1970, hence the added 1000: t0 = -1 gives r0 = 999 and a time
  // of -1000, not 0. The names d, t0 and r0 are taken in any script that starts with this text.
  return u"Date d = new Date(); d.setDate(1); d.setFullYear(" + U(year) + u"); d.setMonth(" + U(month) +
         u"); d.setDate(" + U(day) +
         u"); d.setHours(0); d.setMinutes(0); d.setSeconds(0); long t0 = d.getTime(); long r0 = t0 % 1000; if (r0 < 0) r0 = r0 + 1000; d.setTime(t0 - r0); ";
}

TEST_F(DateMathTest, CalendarArithmetic) {
  // The same results are expected in both zones, as fields are set and read in local time.
  for (const char* zone : {"Asia/Tokyo", "UTC"}) {
    ScopedEnv tz("TZ", zone);
    SCOPED_TRACE(zone);
    // setMonth counts from 1 while getMonth counts from 0, so d.setMonth(d.getMonth()) moves March
    // to February. Month 13 is January of the next year, but -4 stops at January of the same year.
    // setYear counts from 1900: 101 is 2001, where 29 February becomes 1 March. Years keep 16
    // bits: 70000 - 65536 = 4464. Hours, minutes and seconds are stored as given, so hour 25 reads
    // back as 25 and adds 25 * 3600000 = 90000000 ms. Against a value that is no Date every
    // operator gives false, != included, while compareTo raises.
    const struct {
      std::u16string text;
      const char16_t* result;
    } cases[] = {
        {On(2024, 3, 15) + u"d.setDate(0); return \"\" + d + \",\" + d.getDay();", u"2024/02/29 00:00:00.000,4"},
        {On(2024, 1, 31) + u"d.setDate(32); return d;", u"2024/02/01 00:00:00.000"},
        {On(2024, 1, 10) + u"String a = \"\" + d.getMonth(); d.setMonth(1); return a + \",\" + d;",
         u"0,2024/01/10 00:00:00.000"},
        {On(2024, 3, 10) + u"d.setMonth(d.getMonth()); return d;", u"2024/02/10 00:00:00.000"},
        {On(2024, 3, 10) + u"d.setMonth(13); return d;", u"2025/01/10 00:00:00.000"},
        {On(2024, 3, 10) + u"d.setMonth(-4); return d;", u"2024/01/10 00:00:00.000"},
        {On(2024, 1, 31) + u"d.setMonth(2); return d;", u"2024/03/02 00:00:00.000"},
        {On(2024, 2, 29) + u"d.setYear(101); return d;", u"2001/03/01 00:00:00.000"},
        {On(2024, 5, 5) + u"d.setYear(100); return d.getFullYear();", u"2000"},
        {On(1999, 12, 31) + u"return d.getYear();", u"99"},
        {On(2000, 1, 1) + u"return d.getYear();", u"100"},
        {On(2024, 5, 5) + u"d.setFullYear(70000); return d.getFullYear();", u"4464"},
        {On(1, 1, 1) + u"return d;", u"0001/01/01 00:00:00.000"},
        {On(2024, 5, 5) + u"long t = d.getTime(); d.setHours(25); return d.getHours() + \",\" + (d.getTime() - t);",
         u"25,90000000"},
        {On(2024, 5, 5) + u"d.setSeconds(61); d.setMinutes(7); return d;", u"2024/05/05 00:07:61.000"},
        {On(2024, 5, 5) + u"Date e = new Date(d.getTime()); return \"\" + (d == e) + (d != e) + (d <= e) + (d < e);",
         u"truefalsetruefalse"},
        {On(2024, 5, 5) + u"Date e = new Date(d.getTime() + 1); return \"\" + d.compareTo(e) + (d < e) + (e > d) + (e >= d);",
         u"-1truetruetrue"},
        {On(2024, 5, 5) + u"return \"\" + (d == 5) + (d != 5) + (d < 5) + (d > 5) + (d >= null) + (d != \"x\");",
         u"falsefalsefalsefalsefalsefalse"},
        {On(2024, 5, 5) + u"d.compareTo(null);", u"!Date.compareTo の引数が Date ではありません"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Run(cases[i].text), cases[i].result) << i;
  }
}

// The time value goes both ways with the current bias; before 1970 the
// time of day stays valid.
TEST_F(DateMathTest, TimeValueBothWays) {
  for (const char* zone : {"Asia/Tokyo", "UTC", "Europe/Berlin"}) {
    ScopedEnv tz("TZ", zone);
    SCOPED_TRACE(zone);
    // The values cover zero, a present-day time, the last millisecond before 1970, one millisecond
    // more than a day before it, and the start of year 1 in UTC. Both setTime and the constructor
    // have to return them unchanged.
    for (const char16_t* t : {u"0", u"1700000000000", u"-1", u"-86400001", u"-62135596800000"}) {
      EXPECT_EQ(Run(u"Date d = new Date(); d.setTime(" + std::u16string(t) + u"); return d.getTime();"), t);
      EXPECT_EQ(Run(u"Date d = new Date(" + std::u16string(t) + u"); return d.getTime();"), t);
    }
  }
  {
    ScopedEnv tz("TZ", "UTC");
    // One millisecond before the epoch is still Wednesday 31 December 1969, day 3 when Sunday is
    // 0.
    EXPECT_EQ(Run(u"Date d = new Date(-1); return \"\" + d + \",\" + d.getDay();"), u"1969/12/31 23:59:59.999,3");
    EXPECT_EQ(Run(u"Date d = new Date(0); return d.getTimezoneOffset();"), u"0");
  }
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // The offset is UTC minus local time in minutes: nine hours ahead gives -540.
  EXPECT_EQ(Run(u"Date d = new Date(0); return \"\" + d + \",\" + d.getTimezoneOffset();"), u"1970/01/01 09:00:00.000,-540");
  // Nine hours are 32400000 ms, so this value is one millisecond before local midnight of 1
  // January 1970.
  EXPECT_EQ(Run(u"Date d = new Date(-32400001); return d;"), u"1969/12/31 23:59:59.999");
  // Assignment in place: from a Date, from an integer time value; anything
  // else raises and leaves the date.
  MSystem::SDateTime record{2024, 5, 5, 0, 1, 2, 3, 4};
  // The fourth field is the day of the week, 0 for Sunday; the text form leaves it out.
  auto* date = new KSDate(vm->FindClass(u"Date"), record);
  KSObject* other = new KSDate(vm->FindClass(u"Date"), MSystem::SDateTime{2001, 2, 3, 6, 4, 5, 6, 7});
  // OpAssign returns the target itself together with a reference the caller has to release. The
  // fields are copied into the existing object, so holders of the date see the new value.
  KSObject* result = date->OpAssign(ctx, other);
  EXPECT_EQ(result, date);
  ctx->ReleaseObject(result);
  EXPECT_EQ(kavren_test::ObjectText(date), u"2001/02/03 04:05:06.007");
  // One day after the epoch in UTC, which reads as 09:00 on 2 January in Tokyo.
  KSObject* day = ctx->NewInteger(86400000, 7);
  ctx->ReleaseObject(date->OpAssign(ctx, day));
  EXPECT_EQ(kavren_test::ObjectText(date), u"1970/01/02 09:00:00.000");
  // A HashMap serves as the value that is neither a Date nor an integer.
  KSObject* text = ctx->CreateInstanceByTypeName(u"HashMap");
  ASSERT_NE(text, nullptr);
  // A refused assignment returns null and leaves an exception pending, so there is no reference to
  // release here.
  EXPECT_EQ(date->OpAssign(ctx, text), nullptr);
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"Date へ代入できません");
  ctx->ClearException();
  EXPECT_EQ(kavren_test::ObjectText(date), u"1970/01/02 09:00:00.000");
  // Back at one reference: each successful assignment added one that was released, and the refused
  // one added none.
  EXPECT_EQ(date->GetRefCount(), 1);
  for (KSObject* o : {day, text, other, static_cast<KSObject*>(date)}) ctx->ReleaseObject(o);
}

TEST_F(DateMathTest, NativeConstructorsAndDuplicate) {
  MSystem::SDateTime record{2024, 3, 5, 2, 7, 8, 9, 10};
  auto* date = new KSDate(vm->FindClass(u"Date"), record);
  EXPECT_EQ(kavren_test::ObjectText(date), u"2024/03/05 07:08:09.010");
  EXPECT_EQ(date->GetKind(), kKindOther);
  KSObject* copy = date->Duplicate(ctx);
  // Equality goes by the date's value, so a duplicate is equal although it is another object.
  EXPECT_TRUE(copy->Equals(date));
  EXPECT_NE(copy, date);
  EXPECT_FALSE(date->Equals(nullptr));
  KSObject::ReleaseValue(ctx, copy);
  KSObject::ReleaseValue(ctx, date);
}

TEST_F(DateMathTest, MathTable) {
  // The results show the type as well as the value: a double that is whole prints with a trailing
  // dot, an integer without. round and rint send ties to the even neighbour, so 2.5 gives 2 and
  // 3.5 gives 4. max passes over a NaN in favour of the other argument. Missing arguments count as
  // 0, which makes pow() the same as pow(0, 0), 1.
  const Case cases[] = {
      {u"return Math.round(2.5);", u"2"},
      {u"return Math.round(3.5);", u"4"},
      {u"return Math.round(-2.5);", u"-2"},
      {u"return Math.rint(2.5) + \",\" + Math.rint(3.5);", u"2.,4."},
      {u"return Math.max(0.0 / 0.0, 1);", u"1."},
      {u"return Math.min(2, 1) + \",\" + Math.max(2, 1);", u"1.,2."},
      {u"return Math.pow();", u"1."},
      {u"return Math.pow(2, 10);", u"1024."},
      {u"return Math.floor(-1.5) + \",\" + Math.abs(-3);", u"-2.,3."},
      {u"return Math.sqrt(16) + \",\" + Math.log10(1000);", u"4.,3."},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(RunScript(ctx, cases[i].text), cases[i].result) << i;
  // Constants are const: assigning raises and leaves them.
  EXPECT_EQ(RunScript(ctx, u"Math.PI = 3;").substr(0, 1), u"!");
  EXPECT_EQ(RunScript(ctx, u"Math.E = 3;").substr(0, 1), u"!");

  // Evaluates an expression and hands back the double itself, because text would not show the sign
  // of a zero or the last bits. If the value is null or has no double form, the expectation fails
  // and -12345 is returned.
  auto number = [&](const char16_t* text) {
    std::u16string source = u"return ";
    source += text;
    source += u";";
    auto* script = new KSScript;
    KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    // Released only after the run, since the stream executes this script's code.
    script->Release();
    double d = -12345;
    EXPECT_TRUE(value && value->AsDouble(d)) << std::string(source.begin(), source.end());
    ctx->ReleaseObject(value);
    return d;
  };
  EXPECT_EQ(number(u"Math.PI"), 3.141592653589793);
  EXPECT_EQ(number(u"Math.E"), std::exp(1.0));
  EXPECT_TRUE(std::isnan(number(u"Math.sqrt(-1)")));
  const double zero = number(u"Math.abs(-0.0)");
  EXPECT_EQ(zero, 0.0);
  // -0.0 == 0.0 holds, so the comparison above can't tell them apart; only the sign bit can.
  EXPECT_FALSE(std::signbit(zero));
  EXPECT_EQ(number(u"Math.atan2(1, 0)"), std::atan2(1.0, 0.0));
  EXPECT_EQ(number(u"Math.sin()"), 0.0);
  EXPECT_EQ(number(u"Math.log(0)"), -INFINITY);
  // rint keeps what is already whole: NaN, infinities, doubles past the
  // long range and the sign of zero (not INT64_MIN for the first three).
  EXPECT_TRUE(std::isnan(number(u"Math.rint(0.0 / 0.0)")));
  EXPECT_EQ(number(u"Math.rint(1.0 / 0.0)"), INFINITY);
  EXPECT_EQ(number(u"Math.rint(-1.0 / 0.0)"), -INFINITY);
  EXPECT_EQ(number(u"Math.rint(1e300)"), 1e300);
  EXPECT_EQ(number(u"Math.rint(-1e20)"), -1e20);
  // -0.25 rounds to zero but has to keep its minus sign.
  EXPECT_TRUE(std::signbit(number(u"Math.rint(-0.25)")));
  // round past the long range gives the nearest end, whichever its sign.
  EXPECT_EQ(RunScript(ctx, u"return Math.round(1e300);"), u"9223372036854775807");
  EXPECT_EQ(RunScript(ctx, u"return Math.round(1.0 / 0.0);"), u"9223372036854775807");
  EXPECT_EQ(RunScript(ctx, u"return Math.round(-1e300);"), u"-9223372036854775808");
  // 9007199254740993 is 2^53 + 1, which no double can hold. The literal is already
  // 9007199254740992 when round receives it.
  EXPECT_EQ(RunScript(ctx, u"return Math.round(9007199254740993.0);"), u"9007199254740992");
  // round gives a long Integer.
  KSSourceParser parser(u"return Math.round(7.2);");
  auto* script = new KSScript;
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  KSCodeStream stream(script, 0, -1);
  KSObject* value = ctx->RunCode(stream, nullptr);
  script->Release();
  ASSERT_NE(value, nullptr);
  // The kind is checked on the value itself, as a text could come from another type that prints
  // the same digits.
  EXPECT_EQ(value->GetKind(), kKindInteger);
  EXPECT_TRUE(value->IsInteger());
  ctx->ReleaseObject(value);
}

// The text keeps every digit of a field: years past 9999 and fields a
// setter stored past their range are not cut to the pattern's width.
TEST_F(DateMathTest, TextKeepsEveryDigit) {
  EXPECT_EQ(Run(On(2024, 3, 15) + u"d.setFullYear(10000); return \"\" + d;"), u"10000/03/15 00:00:00.000");
  // 275760 - 4 * 65536 = 13616: the year is cut to 16 bits when stored, and the text then shows
  // all five digits of what is left.
  EXPECT_EQ(Run(On(2024, 3, 15) + u"d.setFullYear(275760); return \"\" + d.getFullYear() + \" \" + d;"),
            u"13616 13616/03/15 00:00:00.000");
  EXPECT_EQ(Run(On(2024, 3, 15) + u"d.setHours(100); d.setSeconds(60); return \"\" + d;"),
            u"2024/03/15 100:00:60.000");
  // -1 is stored in 16 unsigned bits and reads back as 65535; it does not borrow from the hour.
  EXPECT_EQ(Run(On(2024, 3, 15) + u"d.setMinutes(-1); return \"\" + d + \" \" + d.getMinutes();"),
            u"2024/03/15 00:65535:00.000 65535");
  // Month 0 is taken as January, like the negative month in the calendar table.
  EXPECT_EQ(Run(On(1, 0, 1) + u"return \"\" + d;"), u"0001/01/01 00:00:00.000");
}

}  // namespace
