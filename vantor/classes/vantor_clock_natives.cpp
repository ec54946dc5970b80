// The Clock class (the wall clock since 1970, dates now, the zone) and the
// DateTime structure (its 12-byte record converted to counts from the year
// 1, formatted, shifted by seconds).
#include <bit>
#include <cstring>

#include "platform/calendar.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/classes/vantor_string_natives.h"
#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_calendar.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

namespace {

// Implements the script classes Clock and DateTime on top of LCalendar. Native functions take
// their arguments from the context in declared order and leave the result in context.rval, while
// operators get raw 64-bit operands and return one. DateTime methods work on an aligned local copy
// of the record, which reaches the script's memory only through an explicit store. Arithmetic on
// dates goes through a single count of microseconds since the year 1 and back into fields. The
// tables near the end tie these routines to script names, and the two ImplementClass methods
// import them.
constexpr const char16_t* kClockFailed = MessageText(msgClockFailed);
constexpr const char16_t* kNullPointer = MessageText(msgNullPointer);
constexpr const char16_t* kIndexOutOfBoundsText = MessageText(msgIndexOutOfRange);
// Used both to test that a script buffer is large enough and to size the copies, so a record is
// never read from a shorter buffer.
constexpr int64_t kDateTimeBytes = sizeof(LDateTime);

// The value slot holds raw 64 bits, so a signed number is cast and keeps its bit pattern; -1 is
// stored with all 64 bits set.
void ReturnLong(LContext& context, int64_t value) { context.rval = LValue(typeInt64, static_cast<uint64_t>(value)); }
void ReturnDouble(LContext& context, double value) {
  // The bits of the double are kept, not its numeric value: 1.0 is stored as 0x3FF0000000000000. A
  // plain cast would store 1.
  context.rval = LValue(typeDouble, std::bit_cast<uint64_t>(value));
}
void ReturnObject(LContext& context, LObject* object) { context.rval = LValue(object); }

// The clock, or the exception with the result left to the caller.
bool ReadClock(LContext& context, int64_t& seconds, int32_t& nanoseconds) {
  if (LCalendar::s_readClock(&seconds, &nanoseconds)) return true;
  // ThrowException returns to this function, so the caller goes on running and still has to set a
  // result.
  context.ThrowException(kClockFailed, u"ClockException");
  return false;
}

void clock_sec(LContext& context) {
  int64_t s = 0;
  int32_t ns = 0;
  const bool read = ReadClock(context, s, ns);
  // With 100 seconds and 250000000 nanoseconds this gives 100.25. After a failed read the result
  // is 0.0, alongside the exception.
  ReturnDouble(context, read ? static_cast<double>(ns) / 1e9 + static_cast<double>(s) : 0.0);
}

void clock_msec(LContext& context) {
  int64_t s = 0;
  int32_t ns = 0;
  const bool read = ReadClock(context, s, ns);
  // Integer division drops the part below a millisecond: 100 seconds and 250999999 nanoseconds
  // give 100250.
  ReturnLong(context, read ? s * 1000 + ns / 1000000 : 0);
}

void clock_usec(LContext& context) {
  int64_t s = 0;
  int32_t ns = 0;
  const bool read = ReadClock(context, s, ns);
  ReturnLong(context, read ? s * 1000000 + ns / 1000 : 0);
}

void ReturnDate(LContext& context, bool local) {
  LDateTime record{};
  if (!(local ? LCalendar::SetLocalNow(record) : LCalendar::SetUTCNow(record))) {
    context.ThrowException(kClockFailed, u"ClockException");
    // The result slot is set to null here too, so it does not keep an earlier value next to the
    // exception.
    ReturnObject(context, nullptr);
    return;
  }
  // The record is a local variable, so this relies on the new pointer object holding its own 12
  // bytes.
  ReturnObject(context, context.NewPointer(&record, kDateTimeBytes));
}

void clock_localDate(LContext& context) { ReturnDate(context, true); }
void clock_utcDate(LContext& context) { ReturnDate(context, false); }
// The sign is such that local time plus this value is UTC; a zone nine hours ahead of UTC gives
// -32400.
void clock_timeZone(LContext& context) { ReturnLong(context, GetTimeZoneBias()); }
void clock_timeZoneName(LContext& context) { ReturnObject(context, context.NewString(GetTimeZoneName())); }

const LNativeFuncDesc kClockStatics[] = {
    {u"sec", clock_sec, 0, u"public static", u"double", u"", u"システム・クロックを取得します。\n秒単位のクロックを返します。",
     nullptr},
    {u"msec", clock_msec, 0, u"public static", u"long", u"",
     u"システム・クロックを取得します。\nミリ秒単位のクロックを返します。", nullptr},
    {u"usec", clock_usec, 0, u"public static", u"long", u"",
     u"システム・クロックを取得します。\nマイクロ秒単位のクロックを返します。", nullptr},
    {u"localDate", clock_localDate, 0, u"public static", u"DateTime*", u"", u"現在のローカル時刻を取得します。",
     nullptr},
    {u"utcDate", clock_utcDate, 0, u"public static", u"DateTime*", u"", u"現在の UTC 時刻を取得します。", nullptr},
    {u"timeZone", clock_timeZone, 0, u"public static", u"long", u"",
     u"ローカル・タイムゾーンと UTC との差を秒単位で取得します。\n"
     u"Clock.localDate() + (double) Clock.timeZone() == Clock.utcDate() が成り立ちますが、"
     u"呼び出しにかかる時間のため実際には厳密ではありません。",
     nullptr},
    {u"timeZoneName", clock_timeZoneName, 0, u"public static", u"String", u"", u"タイムゾーンの名前を取得します。",
     nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---- DateTime ----

// The receiver's 12 bytes, copied (the buffer need not be aligned), or
// NullPointerException and null.
class ReceiverRecord {
 public:
  // The receiver is the first argument, so this object must be built before any other argument is
  // taken from the same LNativeArguments.
  explicit ReceiverRecord(LContext& context, LNativeArguments& arguments)
      : m_bytes(arguments.NextPointer(kDateTimeBytes)) {
    if (m_bytes) std::memcpy(&m_record, m_bytes, sizeof m_record);
    else context.ThrowException(kNullPointer, u"NullPointerException");
  }
  // Must be tested before Store, which would otherwise copy to a null address.
  explicit operator bool() const { return m_bytes != nullptr; }
  LDateTime& operator*() { return m_record; }
  LDateTime* operator->() { return &m_record; }
  void Store() { std::memcpy(m_bytes, &m_record, sizeof m_record); }

 private:
  // Address of the script's record, kept so that Store can write back to the place the copy came
  // from.
  uint8_t* m_bytes;
  LDateTime m_record{};
};

void datetime_initNow(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  if (!record) return;
  // An unreadable clock leaves the structure as it was.
  if (LCalendar::SetLocalNow(*record)) record.Store();
}

void datetime_initMicroseconds(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  if (!record) return;
  // The count is the second argument and is taken only after the receiver has proved usable.
  LCalendar::SetMicroseconds(*record, arguments.NextInt64());
  record.Store();
}

void datetime_initSeconds(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  if (!record) return;
  // Seconds become whole microseconds, so 1.5 gives 1500000. A double holds every integer exactly
  // only up to 2^53, so the overload taking a long is the one for exact microseconds.
  LCalendar::SetMicroseconds(*record, DoubleToInt64(arguments.NextDouble() * 1000000.0));
  record.Store();
}

void datetime_usec(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  // With a null receiver no result is set; only the exception is left in the context.
  if (record) ReturnLong(context, LCalendar::GetMicroseconds(*record));
}

void datetime_sec(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  if (record) ReturnDouble(context, static_cast<double>(LCalendar::GetMicroseconds(*record)) / 1000000.0);
}

void datetime_days(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  // Only the date fields count, so the time of day makes no difference to the result.
  if (record) ReturnLong(context, LCalendar::DaysOfDate(record->year, record->month, record->day));
}

// Indexed by the record's week field, so the order must match the script constants, from Sunday =
// 0 to Saturday = 6.
const char16_t* const kWeekNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                       u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kWeekShortNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
// A letter's position here is its index in the texts of FormatDateTime, so the two orders must
// stay the same. Case matters: M is the month (1) and m the minute (6).
constexpr char16_t kFormatLetters[] = u"YMDWwhmscx";

// Each of the ten letters becomes its field's text; every other unit is
// copied, and replacement texts are not scanned again. A week day past
// the seven names (scripts may store one) writes nothing for W and w.
LString FormatDateTime(const LDateTime& record, const LString& form) {
  LString texts[10];
  texts[0].IntegerOf(record.year, 4, 10);
  texts[1].IntegerOf(record.month, 2, 10);
  texts[2].IntegerOf(record.day, 2, 10);
  if (record.week < 7) {
    texts[3] = kWeekNames[record.week];
    texts[4] = kWeekShortNames[record.week];
  }
  texts[5].IntegerOf(record.hour, 2, 10);
  texts[6].IntegerOf(record.minute, 2, 10);
  texts[7].IntegerOf(record.second, 2, 10);
  // Hundredths are cut off from the milliseconds, not rounded: 987 gives 98 for c and 987 for x.
  texts[8].IntegerOf(record.msec / 10, 2, 10);
  texts[9].IntegerOf(record.msec, 3, 10);
  auto letterOf = [](char16_t c) -> int {
    for (int i = 0; i < 10; i++) {
      if (kFormatLetters[i] == c) return i;
    }
    return -1;
  };
  // The first function decides whether a match starts at the current position, and the second
  // turns the matched text into its replacement. Only letters from the list are matched, so the
  // index used there is never -1.
  return form.Replace(
      [&](LStringParser& parser) {
        if (letterOf(parser.CurrentChar()) < 0) return false;
        // Moving on by one unit makes each match exactly one letter, so YY writes the year twice.
        parser.SkipIndex(1);
        return true;
      },
      [&](const LString& letter) { return texts[letterOf(letter.GetAt(0))]; });
}

void datetime_format(LContext& context) {
  LNativeArguments arguments(context);
  ReceiverRecord record(context, arguments);
  if (!record) return;
  const LString form = arguments.NextString();
  // The text may grow nine times (W is "Wednesday"): past the cap of every
  // text it is refused before anything is made.
  uint64_t length = 0;
  // Adds up the output length by letter without building it; Y/M/D counts 4+1+2+1+2 = 10. A week
  // day counts nine units whichever day it is. The cases must cover the same ten letters as
  // kFormatLetters, or the count no longer fits the text.
  for (char16_t c : form) {
    switch (c) {
      case u'W': length += 9; break;
      case u'Y': length += 4; break;
      case u'w': case u'x': length += 3; break;
      case u'M': case u'D': case u'h': case u'm': case u's': case u'c': length += 2; break;
      default: length += 1;
    }
  }
  if (length > kMaxTextUnits) {
    context.ThrowException(kIndexOutOfBoundsText, u"IndexOutOfBoundsException");
    ReturnObject(context, nullptr);
    return;
  }
  ReturnObject(context, context.NewString(FormatDateTime(*record, form)));
}

// The left operand's 12 bytes through its Pointer's 64-bit window test;
// null when it has no such window.
uint8_t* DateTimeBytesOf(uint64_t left, LPtr<LPointerObj>& pointer) {
  auto* object = reinterpret_cast<LObject*>(left);
  if (!object) return nullptr;
  // Stored in the caller's LPtr and not in a local one, so the pointer object stays referenced
  // while the caller uses the address returned.
  pointer = LPtr<LPointerObj>(object->GetBufferPointer());
  return pointer ? pointer->GetPointer(0, kDateTimeBytes) : nullptr;
}

// The record shifted by sec seconds (truncated to microseconds), the sums
// wrapping instead of overflowing.
LDateTime Shifted(const uint8_t* bytes, double sec, bool add) {
  LDateTime record;
  std::memcpy(&record, bytes, sizeof record);
  const uint64_t t = static_cast<uint64_t>(LCalendar::GetMicroseconds(record));
  const uint64_t d = static_cast<uint64_t>(DoubleToInt64(sec * 1000000.0));
  // Unsigned sums wrap by definition, while signed overflow is undefined in C++. Negative seconds
  // work as well: for -1.0, d is 2^64 - 1000000, and t + d comes out as t - 1000000.
  LCalendar::SetMicroseconds(record, static_cast<int64_t>(add ? t + d : t - d));
  return record;
}

uint64_t NewShifted(uint64_t left, uint64_t right, bool add) {
  // Operators are not handed a context, so the current one is looked up; without one the result is
  // 0, a null reference.
  LContext* context = LContext::GetCurrent();
  LPtr<LPointerObj> pointer;
  uint8_t* bytes = context ? DateTimeBytesOf(left, pointer) : nullptr;
  if (!bytes) return 0;
  // The right operand arrives as the raw bits of a double and has to be reinterpreted, not
  // converted.
  const LDateTime record = Shifted(bytes, std::bit_cast<double>(right), add);
  return reinterpret_cast<uint64_t>(context->NewPointer(&record, kDateTimeBytes));
}

uint64_t ShiftInPlace(uint64_t left, uint64_t right, bool add) {
  LContext* context = LContext::GetCurrent();
  LPtr<LPointerObj> pointer;
  uint8_t* bytes = context ? DateTimeBytesOf(left, pointer) : nullptr;
  if (!bytes) return 0;
  const LDateTime record = Shifted(bytes, std::bit_cast<double>(right), add);
  std::memcpy(bytes, &record, sizeof record);
  // The result counts as a reference of its own, so the left operand gains one before it is
  // returned. Otherwise releasing the result would take away a reference that the operand's holder
  // still relies on.
  LPtr<LObject>::AddRef(reinterpret_cast<LObject*>(left));
  return left;
}

// The four operators share two helpers: plus and minus make a new record, the assigning forms
// change the left one. The unnamed third parameter is unused.
uint64_t OpDateTimeAdd(uint64_t left, uint64_t right, int64_t) { return NewShifted(left, right, true); }
uint64_t OpDateTimeSubtract(uint64_t left, uint64_t right, int64_t) { return NewShifted(left, right, false); }
uint64_t OpDateTimeAddAssign(uint64_t left, uint64_t right, int64_t) { return ShiftInPlace(left, right, true); }
uint64_t OpDateTimeSubtractAssign(uint64_t left, uint64_t right, int64_t) { return ShiftInPlace(left, right, false); }

constexpr uint32_t ce = 1;

// The argument's type sets the unit: DateTime(5) means 5 microseconds after the start of the year
// 1, DateTime(5.0) means 5 seconds.
const LNativeFuncDesc kDateTimeMembers[] = {
    {u"<init>", datetime_initNow, 0, u"public", u"void", u"", u"現在のローカル時刻で初期化します", nullptr},
    {u"<init>", datetime_initMicroseconds, ce, u"public", u"void", u"long usec",
     u"紀元元年からのマイクロ秒で初期化します", nullptr},
    {u"<init>", datetime_initSeconds, ce, u"public", u"void", u"double sec", u"紀元元年からの秒で初期化します",
     nullptr},
    {u"usec", datetime_usec, ce, u"public const", u"long", u"", u"紀元元年からのマイクロ秒を返します", nullptr},
    {u"sec", datetime_sec, ce, u"public const", u"double", u"", u"紀元元年からの秒を返します", nullptr},
    {u"days", datetime_days, ce, u"public const", u"long", u"", u"紀元元年からの日数を返します", nullptr},
    {u"format", datetime_format, ce, u"public const", u"String", u"String form",
     u"日時を文字列に変換します。\n例えば &quot;Y/M/D h:m:s&quot; のように書式を指定します。\n"
     u"Y: 年（4桁）, M: 月（2桁）, D: 日（2桁）, W: 曜日, w: 曜日（短縮形）,\n"
     u"h: 時（2桁）, m: 分（2桁）, s: 秒（2桁）, c: 1/100 秒（2桁）, x: ミリ秒（3桁）",
     nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The first nine rows are the fields of the record, in order: 2 bytes of year, six single bytes
// and two 2-byte fields make 12. They have to agree with LDateTime, because natives and scripts
// read the same bytes. The static constants take no room in it.
const LNativeVariableDesc kDateTimeVariables[] = {
    {u"year", u"public", u"int16", nullptr, nullptr, u"西暦年（1～）"},
    {u"month", u"public", u"uint8", nullptr, nullptr, u"月（1～12）"},
    {u"day", u"public", u"uint8", nullptr, nullptr, u"日（1～31）"},
    {u"week", u"public", u"uint8", nullptr, nullptr, u"曜日（0～6）"},
    {u"hour", u"public", u"uint8", nullptr, nullptr, u"時（0～23）"},
    {u"minute", u"public", u"uint8", nullptr, nullptr, u"分（0～59）"},
    {u"second", u"public", u"uint8", nullptr, nullptr, u"秒（0～59）"},
    {u"msec", u"public", u"uint16", nullptr, nullptr, u"ミリ秒（0～999）"},
    {u"usec", u"public", u"uint16", nullptr, nullptr, u"マイクロ秒（0～999）"},
    {u"Sunday", u"public static const", u"uint8", u"0", nullptr, u"日曜日"},
    {u"Monday", u"public static const", u"uint8", u"1", nullptr, u"月曜日"},
    {u"Tuesday", u"public static const", u"uint8", u"2", nullptr, u"火曜日"},
    {u"Wednesday", u"public static const", u"uint8", u"3", nullptr, u"水曜日"},
    {u"Thursday", u"public static const", u"uint8", u"4", nullptr, u"木曜日"},
    {u"Friday", u"public static const", u"uint8", u"5", nullptr, u"金曜日"},
    {u"Saturday", u"public static const", u"uint8", u"6", nullptr, u"土曜日"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Only a double on the right selects these rows. An integer moves the pointer instead, so adding
// the long from Clock.timeZone() needs a cast to double.
const LNativeOperatorDesc kDateTimeOperators[] = {
    {u"+", OpDateTimeAdd, 0x101, u"DateTime*", u"double",
     u"秒を加算した新しい DateTime を返します。\n整数を加算するとポインタ演算になります。", u"sec"},
    {u"-", OpDateTimeSubtract, 0x101, u"DateTime*", u"double", u"秒を減算した新しい DateTime を返します。", u"sec"},
    {u"+=", OpDateTimeAddAssign, 0x1, u"DateTime*", u"double",
     u"秒を加算します。\n整数を加算するとポインタ演算になります。", u"sec"},
    {u"-=", OpDateTimeSubtractAssign, 0x1, u"DateTime*", u"double",
     u"秒を減算します。\n整数を減算するとポインタ演算になります。", u"sec"},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

void LClockClass::ImplementClass() {
  // Clock has static functions only, so scripts call it without an instance.
  ImplementNativeClass(LNativeClassDesc{nullptr, kClockStatics, nullptr, nullptr,
                                        u"Clock はシステム・クロックを取得するクラスです。\n"
                                        u"このクラスのクロックは DateTime のエポック時間とは互換性がありません。"
                                        u"経過時間を測定することに利用できます。"});
}

void LDateTimeStructure::ImplementClass() {
  ImplementNativeClass(
      LNativeClassDesc{kDateTimeMembers, nullptr, kDateTimeVariables, kDateTimeOperators,
                       u"DateTime は日時を保持する構造体です。\n"
                       u"紀元元年を基準とする時間に変換する機能を有していますが、この実装は独自なのでシステムに依存しません。"
                       u"但し閏年は考慮しますが閏秒は考慮されません。\n"
                       u"また Clock クラスのクロックと互換性がないことに注意してください。"});
}

}  // namespace Vantor
