// Calendar arithmetic over the DateTime record (tables, gmtime as an
// oracle, every day of the years 1-9999 against a civil-from-days
// reference), the DateTime structure's methods and operators, and the
// Clock class, in zones set through TZ.
#include "vantor/vantor_calendar.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "support/scoped_env.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string.h"

namespace vantor_date_time_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Fields left out stay zero, and week is stored as given, not worked out from the date: Date(2024,
// 1, 5) has week 0 although that day is a Friday. Tests that depend on the weekday pass it or
// expect the code under test to set it.
LDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0, int week = 0) {
  LDateTime t{};
  t.year = int16_t(y);
  t.month = uint8_t(mo);
  t.day = uint8_t(d);
  t.week = uint8_t(week);
  t.hour = uint8_t(h);
  t.minute = uint8_t(mi);
  t.second = uint8_t(s);
  t.msec = uint16_t(ms);
  t.usec = uint16_t(us);
  return t;
}

// For years of four digits the first 13 characters are the date and weekday ("2024-01-05 w5") and
// the rest is the time, which lets a test split the text at 13. The msec and usec fields print
// side by side as one six-digit fraction.
std::string Text(const LDateTime& t) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%04d-%02d-%02d w%d %02d:%02d:%02d.%03d%03d", t.year, t.month, t.day, t.week, t.hour,
           t.minute, t.second, t.msec, t.usec);
  return buffer;
}

// The proleptic Gregorian date of a day count from 1970-01-01, written
// from the era arithmetic (400-year eras of 146097 days from 0000-03-01).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // 719468 days lie between 0000-03-01 and 1970-01-01. Starting years in March puts the leap day
  // at the end of a year, so month lengths need no leap case.
  z += 719468;
  // C++ division truncates toward zero, so a negative z is first moved down by 146096 to get the
  // floor. For z = -1 this gives era -1 and a day of era of 146096, which stays in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The three corrections take out the leap days before dividing by 365. On the last day of an
  // era, 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the last term it would give
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February. For 1970-01-01 the day of
  // the year is 306, mp is 1532 / 153 = 10, and the day comes to 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra one: 1970-01-01
  // has yoe 369 in era 4, and 369 + 1600 + 1 = 1970.
  y = yoe + era * 400 + (m <= 2);
}

// Pins the two conventions the other tests build on: day 0 is 0001-01-01, a Monday, and weekdays
// run from Sunday as 0. The Unix epoch is therefore day 719162.
TEST(VantorCalendar, Table) {
  EXPECT_EQ(LCalendar::DaysOfDate(1, 1, 1), 0);
  EXPECT_EQ(LCalendar::DaysOfDate(1970, 1, 1), 719162);
  EXPECT_EQ(LCalendar::DaysOfDate(2000, 3, 1), 730179);
  EXPECT_EQ(LCalendar::DayOfWeek(1970, 1, 1), 4);
  EXPECT_EQ(LCalendar::DayOfWeek(1, 1, 1), 1);
  struct FromDays {
    int64_t days;
    const char* date;
  };
  // Several rows are the last day of a 4-, 100- or 400-year cycle (1460, 36523, 146096), where
  // plain division runs one year too far: 1460 / 365 is 4 full years, yet the day is still 31
  // December of year 4.
  const FromDays fromDays[] = {
      {0, "0001-01-01 w1"},      {719162, "1970-01-01 w4"}, {730119, "2000-01-01 w6"},
      {730484, "2000-12-31 w0"}, {146096, "0400-12-31 w0"}, {1460, "0004-12-31 w5"},
      {364, "0001-12-31 w1"},    {36523, "0100-12-31 w5"},  {730178, "2000-02-29 w2"},
  };
  for (const FromDays& c : fromDays) {
    // The record starts with an unrelated date and a distinct value in each time field, so a date
    // field left unset or a time field overwritten would show in the text.
    LDateTime t = Date(9, 9, 9, 1, 2, 3, 4, 5);
    LCalendar::SetDateFromDays(t, c.days);
    EXPECT_EQ(Text(t).substr(0, 13), c.date) << c.days;
    EXPECT_EQ(Text(t).substr(13), " 01:02:03.004005");  // the time of day stays
  }
  struct Month {
    int year, month, days;
  };
  // Months 0 and 13 have no days. Years before 1 follow the same leap rule: -4 divides by 4 and is
  // leap, while -100 divides by 100 but not by 400 and is not.
  for (const Month& c : {Month{1900, 2, 28}, Month{2000, 2, 29}, Month{2023, 13, 0}, Month{2023, 0, 0},
                         Month{2024, 2, 29}, Month{2023, 4, 30}, Month{-4, 2, 29}, Month{-100, 2, 28}})
    EXPECT_EQ(LCalendar::DaysOfMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  // A month past 12 adds nothing for the months beyond; the day is added as it is.
  EXPECT_EQ(LCalendar::DaysOfDate(2023, 14, 1), LCalendar::DaysOfDate(2024, 1, 1));
  // January has 31 days, so day 40 of January is 9 February.
  EXPECT_EQ(LCalendar::DaysOfDate(2023, 1, 40), LCalendar::DaysOfDate(2023, 2, 9));

  LDateTime t{};
  // 1234567 splits into 1 second, 234 msec and 567 usec on day 0. GetSeconds drops the fraction
  // and gives 1.
  LCalendar::SetMicroseconds(t, 1234567);
  EXPECT_EQ(Text(t), "0001-01-01 w1 00:00:01.234567");
  EXPECT_EQ(LCalendar::GetMicroseconds(t), 1234567);
  EXPECT_EQ(LCalendar::GetSeconds(t), 1);
  // The count is in seconds from 0001-01-01, so the date part is the day number times 86400. One
  // second before midnight checks that the day is not carried early.
  LCalendar::SetSeconds(t, LCalendar::DaysOfDate(2024, 2, 28) * 86400 + 23 * 3600 + 59 * 60 + 59);
  EXPECT_EQ(Text(t), "2024-02-28 w3 23:59:59.234567");  // sub-second fields stay
}

// The years these counts lead to are not pinned. What must hold is that the calls return and that
// week and month stay in range, since both are used as small indexes or printed fields.
TEST(VantorCalendar, ExtremeCountsNeitherHangNorOverflow) {
  for (int64_t count : {INT64_MIN, INT64_MIN + 1, int64_t(-1), INT64_MAX, int64_t(1) << 62}) {
    LDateTime t{};
    LCalendar::SetMicroseconds(t, count);
    LCalendar::SetDateFromDays(t, count);
    LCalendar::SetSeconds(t, count);
    EXPECT_LE(t.week, 6);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    (void)LCalendar::GetMicroseconds(t);
  }
  // Comparing the call with itself pins no value; it only requires that such arguments return, and
  // return the same result twice.
  EXPECT_EQ(LCalendar::DaysOfDate(INT64_MAX, INT64_MAX, INT64_MIN), LCalendar::DaysOfDate(INT64_MAX, INT64_MAX, INT64_MIN));
}

TEST(VantorCalendar, AgreesWithTheSystemCalendar) {
  // The fixed seed makes a failing sample come back on the next run.
  std::mt19937_64 random(20241220);
  std::uniform_int_distribution<int64_t> seconds(0, 4102444799);  // 1970 - 2100
  for (int i = 0; i < 10000; i++) {
    const int64_t s = seconds(random);
    platform::CalendarTime c;
    ASSERT_TRUE(platform::BreakDownUtc(s, &c));
    // The samples are not negative, so s / 86400 is the whole day since 1970, and 719162 moves it
    // to the count from year 1.
    EXPECT_EQ(LCalendar::DaysOfDate(c.year, c.month, c.day), s / 86400 + 719162);
    EXPECT_EQ(LCalendar::DayOfWeek(c.year, c.month, c.day), c.weekDay);
    LDateTime t{};
    LCalendar::SetSeconds(t, s + 719162LL * 86400);
    EXPECT_TRUE(t.year == c.year && t.month == c.month && t.day == c.day && t.week == c.weekDay &&
                t.hour == c.hour && t.minute == c.minute && t.second == c.second)
        << s;
  }
}

TEST(VantorCalendar, EveryDayOfTheYearsOneToNineThousandNineHundredNinetyNine) {
  const int64_t last = LCalendar::DaysOfDate(9999, 12, 31);
  // 25 cycles of 146097 days reach the end of year 10000; taking off the 366 days of that leap
  // year leaves 3652059 days, the last of which has index 3652058.
  ASSERT_EQ(last, 3652058);
  for (int64_t n = 0; n <= last; n++) {
    int64_t y;
    int m, d;
    // The reference counts from 1970 while n counts from 0001-01-01, hence the shift.
    CivilFromDays(n - 719162, y, m, d);
    LDateTime t{};
    LCalendar::SetDateFromDays(t, n);
    // Day 0 is a Monday, so the weekday is (n + 1) % 7 with Sunday as 0. GetDays closes the round
    // trip back to n.
    if (t.year != y || t.month != m || t.day != d || t.week != (n + 1) % 7 || LCalendar::GetDays(t) != n) {
      ADD_FAILURE() << n << ": " << Text(t) << " against " << y << "-" << m << "-" << d;
      // One mismatch is likely to repeat on the days after it, so the loop ends at the first
      // instead of reporting up to 3.6 million failures.
      break;
    }
  }
}

TEST(VantorCalendar, ClockReadingsInAZone) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // The bias is UTC minus local time in seconds, so a zone nine hours ahead gives -9 * 3600 =
  // -32400.
  EXPECT_EQ(GetTimeZoneBias(), -32400);
  EXPECT_EQ(GetTimeZoneName(), u"JST");
  LDateTime local{}, utc{};
  ASSERT_TRUE(LCalendar::SetLocalNow(local));
  ASSERT_TRUE(LCalendar::SetUTCNow(utc));
  // Local is nine hours, 32400e6 microseconds, ahead of UTC. The two records come from separate
  // clock readings, hence the tolerance of two seconds.
  EXPECT_NEAR(double(LCalendar::GetMicroseconds(local) - LCalendar::GetMicroseconds(utc)), 32400e6, 2e6);
  EXPECT_EQ(utc.week, LCalendar::DayOfWeek(utc.year, utc.month, utc.day));
  EXPECT_LT(utc.msec, 1000);
  EXPECT_LT(utc.usec, 1000);
  ScopedEnv utcZone("TZ", "UTC");
  // The same process read -32400 above, so this also shows that a changed TZ is taken up and not
  // kept from the first reading.
  EXPECT_EQ(GetTimeZoneBias(), 0);
  // A broken-down time is copied with zero sub-second fields; null changes nothing.
  platform::CalendarTime c{2024, 1, 5, 5, 9, 3, 7};
  // The week of 0 does not fit this date, which is a Monday. The null call must leave even that as
  // it is.
  LDateTime t = Date(1, 1, 1, 0, 0, 0, 42, 43);
  LCalendar::SetFromTm(t, nullptr);
  EXPECT_EQ(Text(t), "0001-01-01 w0 00:00:00.042043");
  LCalendar::SetFromTm(t, &c);
  EXPECT_EQ(Text(t), "2024-01-05 w5 09:03:07.000000");
}

// ---- the script structure and the Clock class ----

class VantorDateTimeClass : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    // The references go before the base class tears down. Left to the member's own destructor they
    // would be released after it.
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  LClass* DateTimeClass() { return m_vm->GetClassAs(u"DateTime"); }
  // The name maps to a list of indexes into the function table, one for each overload, and nth
  // picks among them. For the constructor the tests use 0 for now, 1 for microseconds and 2 for
  // seconds.
  LFunctionObj* Method(LClass* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LFunctionObj* Static(const char16_t* cls, const char16_t* name) {
    LFunctionList* list = m_vm->GetClassAs(cls)->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  // A Pointer over a copy of the record (kept until the test ends).
  LPointerObj* Pointer(const LDateTime& t) {
    auto* pointer = static_cast<LPointerObj*>(m_context->NewPointer(&t, sizeof t));
    m_objects.emplace_back(pointer);
    return pointer;
  }
  // An object that is no pointer, a null one, or a window too small for the record adds a test
  // failure and yields a zeroed record, so the caller can go on. The copy through memcpy needs no
  // alignment of the bytes.
  static LDateTime RecordOf(LObject* object) {
    LDateTime t{};
    auto* pointer = dynamic_cast<LPointerObj*>(object);
    const uint8_t* bytes = pointer ? pointer->GetPointer(0, sizeof t) : nullptr;
    if (bytes) std::memcpy(&t, bytes, sizeof t);
    else ADD_FAILURE() << "no DateTime record";
    return t;
  }
  static LValue Obj(LObject* object) {
    // The value gets a reference of its own, apart from the one m_objects keeps.
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  // The method's result on a copy of t, and t as the method left it.
  LValue CallOn(LDateTime& t, const char16_t* name, size_t nth, std::vector<LValue> more = {}) {
    LPointerObj* self = Pointer(t);
    // The receiver travels as argument 0, ahead of the method's own arguments.
    more.insert(more.begin(), Obj(self));
    LContext::CallResult result = Call(Method(DateTimeClass(), name, nth), more);
    EXPECT_FALSE(result.exception);
    // Writing the record back lets calls be chained on one variable, such as a constructor
    // followed by usec.
    t = RecordOf(self);
    return result.value;
  }
  std::u16string Format(LDateTime t, const char16_t* form) {
    LValue value = CallOn(t, u"format", 0, {LValue(m_context->NewString(form))});
    LString text;
    EXPECT_TRUE(value.m_object && value.m_object->AsString(text));
    return text;
  }
  // One symbol can have several entries that differ in the type of the right operand; this picks
  // the one taking a double, and null means there is none.
  LBinaryOperatorRoutine Operator(const char16_t* symbol) {
    const int32_t code = OperatorCodeOfSymbol(symbol);
    for (const LBinaryOperator& op : DateTimeClass()->m_binaryOperators) {
      if (op.code == code && op.rightType.m_code == typeDouble) return op.routine;
    }
    return nullptr;
  }
  // The operator routines take their operands as 64-bit words: an object as its address, a double
  // as its bit pattern rather than a converted number.
  static uint64_t Word(LObject* object) { return reinterpret_cast<uint64_t>(object); }
  static uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorDateTimeClass, LaysOutTheRecord) {
  LClass* cls = DateTimeClass();
  ASSERT_TRUE(cls);
  const struct {
    const char16_t* name;
    int32_t code, offset;
  } fields[] = {{u"year", typeInt16, 0},  {u"month", typeUint8, 2},  {u"day", typeUint8, 3},
                {u"week", typeUint8, 4},  {u"hour", typeUint8, 5},   {u"minute", typeUint8, 6},
                {u"second", typeUint8, 7}, {u"msec", typeUint16, 8}, {u"usec", typeUint16, 10}};
  // Pointer and RecordOf copy LDateTime as raw bytes, so the offsets the script sees must match
  // the native record field by field.
  for (const auto& f : fields) {
    LArrangement::Element element;
    ASSERT_TRUE(cls->GetPrototypeArrangement().GetElement(element, f.name));
    EXPECT_EQ(element.type.m_code, f.code);
    EXPECT_EQ(element.offset, f.offset);
  }
  EXPECT_EQ(cls->GetPrototypeArrangement().GetStorageSize(), 12);
  const char16_t* days[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  std::shared_ptr<LArrayBufStorage> image = cls->m_staticArrangement.GetBuffer();
  for (int i = 0; i < 7; i++) {
    LArrangement::Element element;
    ASSERT_TRUE(cls->m_staticArrangement.GetElement(element, days[i]));
    EXPECT_TRUE(element.type.m_modifiers & modifierConst);
    // The size is checked first so that the read below stays inside the buffer.
    ASSERT_TRUE(image && image->size() > size_t(element.offset));
    EXPECT_EQ(image->data()[element.offset], i);
  }
}

TEST_F(VantorDateTimeClass, Formats) {
  // With msec 42, x prints three digits, 042, and c prints the hundredths, 42 / 10 = 4, as 04.
  // Letters without a meaning, such as T and y, pass through.
  const LDateTime t = Date(2024, 1, 5, 9, 3, 7, 42, 0, 5);
  struct Case {
    const char16_t* form;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"Y/M/D h:m:s", u"2024/01/05 09:03:07"},
      {u"W w c x", u"Friday Fri 04 042"},
      {u"T y", u"T y"},
      {u"YY", u"20242024"},
      {u"", u""},
      {u"日付: Y年M月D日", u"日付: 2024年01月05日"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(t, c.form), c.text);
  // Y yields four characters: a longer year keeps its last four digits, and the sign of a negative
  // one takes one of the four places.
  EXPECT_EQ(Format(Date(12345, 1, 1), u"Y"), u"2345");
  EXPECT_EQ(Format(Date(-5, 1, 1), u"Y"), u"-005");
  // A week day past the names gives nothing for W and w.
  EXPECT_EQ(Format(Date(2024, 1, 5, 0, 0, 0, 0, 0, 9), u"<W|w>"), u"<|>");
  EXPECT_EQ(Format(Date(2024, 1, 5, 0, 0, 0, 0, 0, 255), u"<W>"), u"<>");
  // A form whose text would pass the cap of every text is refused at once.
  LDateTime t2 = Date(2024, 1, 3, 0, 0, 0, 0, 0, 3);
  LPointerObj* self = Pointer(t2);
  // Week 3 is Wednesday, the longest name with nine letters, so 30 million of them would expand to
  // 270 million characters.
  const std::u16string manyWs(30000000, u'W');
  LContext::CallResult huge = Call(Method(DateTimeClass(), u"format"), {Obj(self), LValue(m_context->NewString(manyWs))});
  ASSERT_TRUE(huge.exception);
  EXPECT_EQ(std::u16string(huge.exception->m_class->m_name), u"IndexOutOfBoundsException");
  EXPECT_FALSE(huge.value.m_object);
}

TEST_F(VantorDateTimeClass, ConstructsAndConverts) {
  LDateTime t{};
  CallOn(t, u"<init>", 2, {LValue(typeDouble, Bits(1.5))});
  EXPECT_EQ(Text(t), "0001-01-01 w1 00:00:01.500000");
  // Minus half a microsecond comes to 0 and not to -1, so the count is not rounded down. The 1.5
  // seconds from the call before are replaced.
  CallOn(t, u"<init>", 2, {LValue(typeDouble, Bits(-0.0000005))});
  EXPECT_EQ(LCalendar::GetMicroseconds(t), 0);
  CallOn(t, u"<init>", 1, {LValue(typeInt64, 1234567)});
  EXPECT_EQ(Text(t), "0001-01-01 w1 00:00:01.234567");
  EXPECT_EQ(int64_t(CallOn(t, u"usec", 0).m_slot), 1234567);
  EXPECT_EQ(std::bit_cast<double>(CallOn(t, u"sec", 0).m_slot), 1.234567);
  // The time of day does not count toward days: 23:59 still belongs to day 719162.
  LDateTime epoch = Date(1970, 1, 1, 23, 59);
  EXPECT_EQ(int64_t(CallOn(epoch, u"days", 0).m_slot), 719162);
  // Now, in local time.
  ScopedEnv tz("TZ", "UTC");
  LDateTime now{};
  CallOn(now, u"<init>", 0);
  LDateTime reference{};
  ASSERT_TRUE(LCalendar::SetUTCNow(reference));
  EXPECT_NEAR(double(LCalendar::GetMicroseconds(reference) - LCalendar::GetMicroseconds(now)), 0, 2e6);
}

TEST_F(VantorDateTimeClass, MethodsRefuseAShortOrMissingReceiver) {
  // Eleven bytes is one short of the 12-byte record, so the size check is tried right at its edge.
  auto small = std::make_shared<LArrayBufStorage>(size_t(11));
  auto* shortPointer = new LPointerObj(m_vm->GetPointerClass());
  shortPointer->SetPointer(small, 0, 11);
  m_objects.emplace_back(shortPointer);
  for (LObject* receiver : {static_cast<LObject*>(shortPointer), static_cast<LObject*>(nullptr)}) {
    for (const char16_t* name : {u"usec", u"sec", u"days", u"format"}) {
      LContext::CallResult result = Call(Method(DateTimeClass(), name), {receiver ? Obj(receiver) : LValue()});
      ASSERT_TRUE(result.exception);
      EXPECT_EQ(std::u16string(result.exception->m_class->m_name), u"NullPointerException");
    }
  }
}

TEST_F(VantorDateTimeClass, OperatorsShiftBySeconds) {
  LBinaryOperatorRoutine add = Operator(u"+"), subtract = Operator(u"-");
  LBinaryOperatorRoutine addAssign = Operator(u"+="), subtractAssign = Operator(u"-=");
  ASSERT_TRUE(add && subtract && addAssign && subtractAssign);
  LPointerObj* d = Pointer(Date(2024, 1, 5, 9, 3, 7, 0, 0, 5));
  // The sum is a new object whose reference next takes over; d must keep its own date, as the
  // checks below show. One day moves the weekday from 5 to 6 as well.
  LPtr<LObject> next(reinterpret_cast<LObject*>(add(Word(d), Bits(86400.0), 0)));
  ASSERT_TRUE(next);
  EXPECT_NE(next.Ptr(), d);
  EXPECT_EQ(Text(RecordOf(next.Ptr())), "2024-01-06 w6 09:03:07.000000");
  EXPECT_EQ(Text(RecordOf(d)), "2024-01-05 w5 09:03:07.000000");
  LPtr<LObject> before(reinterpret_cast<LObject*>(subtract(Word(d), Bits(3600.5), 0)));
  EXPECT_EQ(Text(RecordOf(before.Ptr())), "2024-01-05 w5 08:03:06.500000");
  // In place: the left operand comes back with one more reference.
  const uint64_t same = subtractAssign(Word(d), Bits(0.25), 0);
  EXPECT_EQ(same, Word(d));
  // Gives back the reference the routine added; m_objects still holds d for the next check.
  LPtr<LObject>::Release(d);
  EXPECT_EQ(Text(RecordOf(d)), "2024-01-05 w5 09:03:06.750000");
  // The week is left at 0 here, yet the result shows w4, so the weekday is worked out from the new
  // date and not shifted from the old one.
  LPointerObj* leap = Pointer(Date(2024, 2, 28, 23));
  LPtr<LObject>::Release(reinterpret_cast<LObject*>(addAssign(Word(leap), Bits(3600.0), 0)));
  EXPECT_EQ(Text(RecordOf(leap)), "2024-02-29 w4 00:00:00.000000");
  // Counts at the ends of 64 bits wrap instead of overflowing.
  LPointerObj* far = Pointer(Date(32767, 12, 31, 23, 59, 59, 999, 999));
  // An int64 count of microseconds ends near 9.2e12 seconds, far below 1e300. Subtracting -1e300
  // pushes the same way as the addition. No result is pinned, only that both calls return.
  LPtr<LObject>::Release(reinterpret_cast<LObject*>(addAssign(Word(far), Bits(1e300), 0)));
  LPtr<LObject>::Release(reinterpret_cast<LObject*>(subtractAssign(Word(far), Bits(-1e300), 0)));
}

TEST_F(VantorDateTimeClass, OperatorsRefuseWhatCoversNoRecord) {
  LBinaryOperatorRoutine add = Operator(u"+"), addAssign = Operator(u"+=");
  ASSERT_TRUE(add && addAssign);
  EXPECT_EQ(add(0, Bits(1.0), 0), 0u);
  // Eleven bytes, and twelve bytes past the window's end, cover no record.
  auto storage = std::make_shared<LArrayBufStorage>(size_t(24));
  auto* window = new LPointerObj(m_vm->GetPointerClass());
  m_objects.emplace_back(window);
  window->SetPointer(storage, 0, 11);
  EXPECT_EQ(add(Word(window), Bits(1.0), 0), 0u);
  EXPECT_EQ(addAssign(Word(window), Bits(1.0), 0), 0u);
  // The window claims a huge length, but only 24 - 16 = 8 bytes of storage lie behind its start,
  // so the claimed length alone must not be believed.
  window->SetPointer(storage, 16, 0xFFFFFFFF);
  EXPECT_EQ(add(Word(window), Bits(1.0), 0), 0u);
  // A string is no pointer.
  LPtr<LObject> text(m_context->NewString(u"x"));
  EXPECT_EQ(add(Word(text.Ptr()), Bits(1.0), 0), 0u);
  // Without a current context nothing is made.
  LContext::SetCurrent(nullptr);
  // Pointer goes through m_context directly and still works here; it is the operator that needs a
  // current context to make its result.
  LPointerObj* d = Pointer(Date(2024, 1, 1));
  EXPECT_EQ(add(Word(d), Bits(1.0), 0), 0u);
  m_context->SetCurrent();
}

TEST_F(VantorDateTimeClass, ClockReadings) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // The order matters: msec is read before usec, so the later reading in whole milliseconds cannot
  // be smaller while the clock runs forward.
  const int64_t ms = int64_t(Call(Static(u"Clock", u"msec"), {}).value.m_slot);
  const int64_t us = int64_t(Call(Static(u"Clock", u"usec"), {}).value.m_slot);
  const double sec = std::bit_cast<double>(Call(Static(u"Clock", u"sec"), {}).value.m_slot);
  EXPECT_GT(ms, 0);
  EXPECT_GE(us / 1000, ms);
  EXPECT_LT(us / 1000 - ms, 2000);
  EXPECT_NEAR(sec * 1000, double(ms), 2000);
  EXPECT_EQ(int64_t(Call(Static(u"Clock", u"timeZone"), {}).value.m_slot), -32400);
  LContext::CallResult name = Call(Static(u"Clock", u"timeZoneName"), {});
  LString text;
  ASSERT_TRUE(name.value.m_object && name.value.m_object->AsString(text));
  EXPECT_EQ(text, u"JST");
  LContext::CallResult local = Call(Static(u"Clock", u"localDate"), {});
  LContext::CallResult utc = Call(Static(u"Clock", u"utcDate"), {});
  ASSERT_FALSE(local.exception || utc.exception);
  const LDateTime l = RecordOf(local.value.m_object.Ptr()), u = RecordOf(utc.value.m_object.Ptr());
  EXPECT_EQ(u.week, LCalendar::DayOfWeek(u.year, u.month, u.day));
  EXPECT_NEAR(double(LCalendar::GetMicroseconds(l) - LCalendar::GetMicroseconds(u)), 32400e6, 2e6);
  ScopedEnv utcZone("TZ", "UTC");
  EXPECT_EQ(int64_t(Call(Static(u"Clock", u"timeZone"), {}).value.m_slot), 0);
}

TEST_F(VantorDateTimeClass, AFailedClockRaisesAndStillAnswers) {
  // Swaps the clock hook shared by all of LCalendar. The destructor puts the platform clock back
  // even when an ASSERT leaves the test early, so later tests read real time.
  struct FailingClock {
    FailingClock() { LCalendar::s_readClock = [](int64_t*, int32_t*) { return false; }; }
    ~FailingClock() { LCalendar::s_readClock = platform::UtcNow; }
  } failing;
  for (const char16_t* name : {u"sec", u"msec", u"usec", u"localDate", u"utcDate"}) {
    LContext::CallResult result = Call(Static(u"Clock", name), {});
    ASSERT_TRUE(result.exception);
    EXPECT_EQ(std::u16string(result.exception->m_class->m_name), u"ClockException");
    LString message;
    EXPECT_TRUE(result.exception->AsString(message));
    EXPECT_EQ(message, u"時刻の取得に失敗しました");
    // Along with the exception the call still returns an empty value: a zero slot and no object.
    EXPECT_EQ(result.value.m_slot, 0u);
    EXPECT_FALSE(result.value.m_object);
  }
  // The zone needs no clock; a structure made now stays as it was.
  ScopedEnv tz("TZ", "UTC");
  LContext::CallResult zone = Call(Static(u"Clock", u"timeZone"), {});
  EXPECT_FALSE(zone.exception);
  LDateTime t = Date(2020, 2, 2, 2, 2, 2, 2, 2, 0);
  // CallOn also expects no exception, so unlike the Clock methods the constructor passes over the
  // failed reading quietly and leaves all fields alone.
  CallOn(t, u"<init>", 0);
  EXPECT_EQ(Text(t), "2020-02-02 w0 02:02:02.002002");
  EXPECT_FALSE(LCalendar::SetUTCNow(t));
}

}  // namespace
