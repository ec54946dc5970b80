// The Date value and its class.
#include "kavren/ks_date.h"

#include <string>

#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_generic_object.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "system/s_system.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSDate, "Kavren::KSDate")
KS_IMPLEMENT_OWNER_CLASS(KSDateClass, KSClass, "Kavren::KSDateClass")

const char16_t kDateClassDescription[] =
    u"　Date はカレンダー機能を提供します。\n"
    u"　デフォルトのコンストラクタは現時刻を格納しています。\n"
    u"　getTime() で取得した long をコンストラクタに渡すと年月日・時刻を再フォーマットできます。";

namespace {

// A local day is counted as exactly 24 hours of 3600 seconds. SetTimeValue splits by this length,
// and GetTimeValue uses the same length in seconds, so the two stay inverse to each other.
constexpr int64_t kMillisecondsPerDay = 86400000;

// UTC minus local time in seconds now; 0 when it cannot be read.
int64_t CurrentBias() { return MSystem::GetTimeZoneInfo(nullptr, 0); }

// Day number of 1970-01-01 in the day count of SDateTime. Subtracting it from ToDays() gives days
// since the epoch and adding it gives back a number for SetDays(), so nothing here depends on
// where that count begins.
int64_t EpochDays() { return MSystem::SDateTime::DateToDays(1970, 1, 1); }

// The cast is made on what GetObject() yields, not on the operand itself. Null comes back for a
// null operand or another kind of value, and the callers read null as "not a Date".
KSDate* AsDate(KSObject* object) { return ks_cast<KSDate>(object ? object->GetObject() : nullptr); }

}  // namespace

KSDate::KSDate(KSClass* cls) : KSObject(cls, kKindOther, 0) { m_date.SetCurrentLocalTime(); }

KSDate::KSDate(KSClass* cls, const MSystem::SDateTime& record) : KSObject(cls, kKindOther, 0), m_date(record) {}

// The bias is the one in force now, not the one of the stored date, so the result of an unchanged
// record moves when the zone's bias changes. Example with a bias of -32400 (nine hours ahead of
// UTC): 1970-01-02 00:00:01 local is 1 day and 1 second, 86401000, and less 32400000 it gives
// 54001000.
int64_t KSDate::GetTimeValue() const {
  // Unsigned arithmetic: out-of-range fields and far years wrap instead of
  // overflowing.
  const int64_t days = m_date.ToDays() - EpochDays();
  // A day before the epoch gives a negative count, which wraps as unsigned and comes out right in
  // the final cast: -1 day ends as -86400000. The fields are summed without range checks, so an
  // hour of 25 counts as 01:00 of the next day.
  uint64_t t = (static_cast<uint64_t>(days) * 86400 + m_date.second) * 1000;
  t += uint64_t{m_date.hour} * 3600000 + uint64_t{m_date.minute} * 60000 + m_date.millisecond;
  t += static_cast<uint64_t>(CurrentBias() * 1000);
  return static_cast<int64_t>(t);
}

void KSDate::SetTimeValue(int64_t time) {
  // The reverse of the last addition in GetTimeValue. Both directions must use the same bias, or a
  // value set and read back would differ.
  const int64_t local = static_cast<int64_t>(static_cast<uint64_t>(time) - static_cast<uint64_t>(CurrentBias() * 1000));
  // Floor division: a time before the epoch still leaves a rest within
  // the day.
  int64_t days = local / kMillisecondsPerDay;
  int64_t rest = local % kMillisecondsPerDay;
  // C++ division truncates towards zero, so the remainder of a negative time is negative. For
  // local = -1 the division gives 0 days and rest -1; this step makes them -1 day and 86399999,
  // which is 1969-12-31 23:59:59.999.
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    --days;
  }
  // The date goes in first and the four time fields after it, so they hold the new time whatever
  // SetDays does to them.
  m_date.SetDays(EpochDays() + days);
  m_date.millisecond = static_cast<uint16_t>(rest % 1000);
  // Example: a rest of 3723004 gives millisecond 4, second 3723 % 60 = 3, minute 62 % 60 = 2 and
  // hour 1. The hour needs no modulo, since rest is below one day and the quotient ends at 23.
  m_date.second = static_cast<uint16_t>(rest / 1000 % 60);
  m_date.minute = static_cast<uint16_t>(rest / 60000 % 60);
  m_date.hour = static_cast<uint16_t>(rest / 3600000);
}

// A Date answers yes to both questions: it is an object that can also be read as an integer, its
// time value, through AsInteger.
bool KSDate::IsInteger() { return true; }
bool KSDate::IsObject() { return true; }

bool KSDate::AsInteger(int64_t& value) {
  value = GetTimeValue();
  return true;
}

namespace {

// value in decimal, zero-padded to at least width digits (the system
// formatter's "%0Nd" keeps only the last N digits: year 10000 or an hour
// set to 65535 would lose their leading digits).
void AppendField(std::u16string& out, int64_t value, size_t width) {
  // The sign is split off so that the digit loop works on an unsigned magnitude. Negating after
  // the cast to unsigned also holds for the smallest int64_t, whose positive counterpart does not
  // fit the signed type.
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The digits are collected from the lowest up and written out in reverse. A 64-bit magnitude has
  // at most 20 decimal digits, so 24 places are enough.
  char16_t digits[24];
  size_t n = 0;
  // The body runs once even for 0, which gives the digit "0" before padding.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) out += u'-';
  // The padding counts digits and not the sign: -5 with width 4 becomes "-0005".
  for (size_t k = n; k < width; ++k) out += u'0';
  while (n) out += digits[--n];
}

}  // namespace

// "%04d/%02d/%02d %02d:%02d:%02d.%03d" with every digit of each field.
bool KSDate::ToString(MSystem::SString& text) {
  // The fields are written as stored, without normalizing: an hour set to 25 appears as 25,
  // although GetTimeValue carries it into the next day.
  std::u16string out;
  AppendField(out, m_date.year, 4);
  out += u'/';
  AppendField(out, m_date.month, 2);
  out += u'/';
  AppendField(out, m_date.day, 2);
  out += u' ';
  AppendField(out, m_date.hour, 2);
  out += u':';
  AppendField(out, m_date.minute, 2);
  out += u':';
  AppendField(out, m_date.second, 2);
  out += u'.';
  AppendField(out, m_date.millisecond, 3);
  text = out.c_str();
  return true;
}

// Compares the local records and not their time values, so the bias plays no part. Anything that
// is not a Date is unequal.
bool KSDate::Equals(KSObject* other) {
  KSDate* date = AsDate(other);
  return date && m_date.Compare(date->m_date) == 0;
}

// The copy gets its own record, so a setter called on it leaves this object as it is.
KSObject* KSDate::Duplicate(KSContext*) { return new KSDate(m_pClass, m_date); }

KSObject* KSDate::Relation(KSContext* context, KSObject* operand, int32_t which) {
  KSDate* date = AsDate(operand);
  bool truth = false;
  // Without a Date operand no comparison is made and truth stays false for all six operators, "not
  // equal" included.
  if (date) {
    const int c = m_date.Compare(date->m_date);
    // The numbers are a private agreement with the six Op methods below, which must pass the
    // matching one. The default branch is "less", code 5.
    switch (which) {
      case 0: truth = c == 0; break;
      case 1: truth = c != 0; break;
      case 2: truth = c >= 0; break;
      case 3: truth = c > 0; break;
      case 4: truth = c <= 0; break;
      default: truth = c < 0; break;
    }
  }
  return context ? context->NewBoolean(truth) : nullptr;
}

KSObject* KSDate::OpEqual(KSContext* context, KSObject* operand) { return Relation(context, operand, 0); }
KSObject* KSDate::OpNotEqual(KSContext* context, KSObject* operand) { return Relation(context, operand, 1); }
KSObject* KSDate::OpGreaterEqual(KSContext* context, KSObject* operand) { return Relation(context, operand, 2); }
KSObject* KSDate::OpGreater(KSContext* context, KSObject* operand) { return Relation(context, operand, 3); }
KSObject* KSDate::OpLessEqual(KSContext* context, KSObject* operand) { return Relation(context, operand, 4); }
KSObject* KSDate::OpLess(KSContext* context, KSObject* operand) { return Relation(context, operand, 5); }

KSObject* KSDate::OpAssign(KSContext* context, KSObject* value) {
  int64_t time = 0;
  // Date must be tested before the integer case, because a Date also answers AsInteger. Copying
  // the record keeps its fields exactly, where a trip through the time value would carry an hour
  // of 25 into the next day.
  if (KSDate* date = AsDate(value)) {
    m_date = date->m_date;
  } else if (value && value->AsInteger(time)) {
    SetTimeValue(time);
  } else {
    return Raise(context, u"Date へ代入できません");
  }
  // The result is this object with one more reference, which the receiver of the result has to
  // release.
  return AddRef(this);
}

// ---------------------------------------------------------------------------
// Script members

namespace {

using Args = KSContext::SArgList;
constexpr int32_t kConst = KSClass::kNativeConst;

KSObject* NotDate(KSContext* context) {
  // An exception already pending is kept, so the first cause is the one the script sees.
  if (context && !context->HasException()) context->ThrowException(u"this が Date ではありません");
  return nullptr;
}

// Meant as the first statement of a native function with parameters named context and self. It
// declares date and d in that function and returns early when self is not a Date. d refers to the
// object's own record, so writing to it changes the Date; the cast to void quiets the unused
// warning where only date is used.
#define KS_DATE_THIS()                      \
  KSDate* date = AsDate(self);              \
  if (!date) return NotDate(context);       \
  MSystem::SDateTime& d = date->GetRecord(); \
  (void)d

KSObject* Integer(KSContext* context, int64_t value) { return context->NewInteger(value, 7); }

// The int argument: the low 32 bits of its integer value, 0 when missing.
int32_t IntArgument(KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  return static_cast<int32_t>(args.GetInteger64(0, 0));
}

// Year, month and day become the date of the day count of (year, month,
// day); a day outside the month moves across month ends.
void SetDate(MSystem::SDateTime& d, int64_t year, int64_t month, int64_t day) {
  // The year is cut to 16 bits, as the record's range demands: 67560 becomes 2024.
  const int16_t y = static_cast<int16_t>(year);
  // Months outside 1 to 13 are pulled to the nearest end, so DateToDays gets no zero or negative
  // month.
  const unsigned m = month < 1 ? 1u : month > 13 ? 13u : static_cast<unsigned>(month);
  // The count is taken for the first of the month and the day is added afterwards, which lets it
  // overflow or go below 1. Example: 2023, 2, 31 is 1 February plus 30 days, 3 March; day 0 is the
  // last day of the month before.
  d.SetDays(MSystem::SDateTime::DateToDays(y, m, 1) + day - 1);
}

// The object exists before its constructor runs, and self is filled in place. Null is the plain
// return of functions without a result; a failure also returns null but leaves an exception in the
// context.
KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  d.SetCurrentLocalTime();
  return nullptr;
}

KSObject* ConstructTime(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  // Read with all 64 bits, unlike the int setters: 32 bits of milliseconds would span less than 50
  // days.
  date->SetTimeValue(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  return nullptr;
}

KSObject* CompareTo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  KSDate* other = AsDate(Args(arguments, static_cast<uint32_t>(count)).GetObject(0));
  if (!other) {
    if (!context->HasException()) context->ThrowException(u"Date.compareTo の引数が Date ではありません");
    return nullptr;
  }
  // Negative when this Date is earlier, 0 when equal and positive when later, the same sign
  // convention Relation uses.
  return Integer(context, d.Compare(other->GetRecord()));
}

KSObject* GetDate(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.day);
}
KSObject* GetDay(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.dayOfWeek);
}
KSObject* GetHours(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.hour);
}
KSObject* GetMinutes(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.minute);
}
KSObject* GetMonth(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  // Scripts count months from 0, the record from 1: January gives 0. Widening first keeps the
  // subtraction signed.
  return Integer(context, int64_t{d.month} - 1);
}
KSObject* GetSeconds(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.second);
}
KSObject* GetYear(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  // Years since 1900: 2024 gives 124 and 1899 gives -1.
  return Integer(context, int64_t{d.year} - 1900);
}
KSObject* GetFullYear(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  return Integer(context, d.year);
}
KSObject* GetTime(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  int64_t value = 0;
  date->AsInteger(value);
  return Integer(context, value);
}
KSObject* GetTimezoneOffset(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KS_DATE_THIS();
  // In minutes, with the sign of UTC minus local: nine hours ahead of UTC gives -540. It is the
  // bias of now, whatever date the object holds.
  return Integer(context, CurrentBias() / 60);
}

KSObject* SetDateOfMonth(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  SetDate(d, d.year, d.month, IntArgument(arguments, count));
  return nullptr;
}
KSObject* SetHours(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  // Stored in 16 bits without a range check or a carry into the day: -1 becomes 65535. The minute
  // and second setters work the same way.
  d.hour = static_cast<uint16_t>(IntArgument(arguments, count));
  return nullptr;
}
KSObject* SetMinutes(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  d.minute = static_cast<uint16_t>(IntArgument(arguments, count));
  return nullptr;
}
KSObject* SetMonth(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  SetDate(d, d.year, IntArgument(arguments, count), d.day);
  return nullptr;
}
KSObject* SetSeconds(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  d.second = static_cast<uint16_t>(IntArgument(arguments, count));
  return nullptr;
}
KSObject* SetYear(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  // Widened before 1900 is added, so an argument near the int limit cannot overflow; SetDate then
  // cuts the year to 16 bits.
  SetDate(d, int64_t{IntArgument(arguments, count)} + 1900, d.month, d.day);
  return nullptr;
}
KSObject* SetFullYear(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  // The month and day are kept where the new year has them: 29 February moved to 2023 becomes 1
  // March.
  SetDate(d, IntArgument(arguments, count), d.month, d.day);
  return nullptr;
}
KSObject* SetTime(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KS_DATE_THIS();
  date->SetTimeValue(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  return nullptr;
}

#undef KS_DATE_THIS

}  // namespace

void KSDateClass::DefineMembers(KSContext* context) {
  SetPrototypeObject(context, new KSDate(this));
  MSystem::SParserErrorTracer tracer;
  // Both constructors share the name "<init>" and differ in the parameter declaration, empty or
  // one long.
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"", Construct, 0, nullptr);
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"long dateVal", ConstructTime, 0, nullptr);
  struct Getter {
    const char16_t* name;
    const char16_t* result;
    const char16_t* parameters;
    KSNativeFunction function;
  };
  static const Getter kGetters[] = {
      {u"compareTo", u"int", u"Date date", CompareTo},   {u"getDate", u"int", u"", GetDate},
      {u"getDay", u"int", u"", GetDay},                  {u"getHours", u"int", u"", GetHours},
      {u"getMinutes", u"int", u"", GetMinutes},          {u"getMonth", u"int", u"", GetMonth},
      {u"getSeconds", u"int", u"", GetSeconds},          {u"getYear", u"int", u"", GetYear},
      {u"getFullYear", u"int", u"", GetFullYear},        {u"getTime", u"long", u"", GetTime},
      {u"getTimezoneOffset", u"int", u"", GetTimezoneOffset},
  };
  // Functions that leave the record alone are registered with the const flag; the setters below,
  // which change it, are registered with 0.
  for (const Getter& g : kGetters) AddNativeMethod(context, &tracer, g.name, g.result, g.parameters, g.function, kConst, nullptr);
  static const Getter kSetters[] = {
      {u"setDate", nullptr, u"int date", SetDateOfMonth},    {u"setHours", nullptr, u"int hours", SetHours},
      {u"setMinutes", nullptr, u"int minutes", SetMinutes},  {u"setMonth", nullptr, u"int month", SetMonth},
      {u"setSeconds", nullptr, u"int seconds", SetSeconds},  {u"setYear", nullptr, u"int year", SetYear},
      {u"setFullYear", nullptr, u"int year", SetFullYear},   {u"setTime", nullptr, u"long time", SetTime},
  };
  for (const Getter& s : kSetters) AddNativeMethod(context, &tracer, s.name, s.result, s.parameters, s.function, 0, nullptr);
}

}  // namespace Kavren
