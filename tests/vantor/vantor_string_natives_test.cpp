// The String and StringBuf classes run through the machine's function
// objects (so the records' defaults count) and their operator routines
// called as the interpreter calls them, with the context current.
#include "vantor/classes/vantor_string_natives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"
#include "zsl/zsl_codepage.h"

namespace vantor_string_natives_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Every test below builds on this fixture. Functions are looked up with Method or Static and run
// through the context, or an operator record is found with Operator and its routine is called on
// raw 64-bit words. Objects made along the way are parked in m_objects, so tests can pass plain
// pointers about without counting references themselves. Exceptions come back in the call result
// on the first route and stay pending in the context on the second.
class VantorStringNatives : public MachineFixture {
 protected:
  // The base builds m_context, so it must run first. Making the context current matters for the
  // tests that call operator routines directly: those take just two operands and a flag word, and
  // the object-making ones return null when no context is current.
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  // The kept objects are released while the machine that owns their classes still exists. The
  // current context is then cleared, so no pointer to it is left once the base has taken the
  // machine down.
  void TearDown() override {
    m_objects.clear();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  LClass* Strings() { return m_vm->GetStringClass(); }
  LClass* Bufs() { return m_vm->GetStringBufClass(); }

  // The nth overload of a member function, or a static one.
  LFunctionObj* Method(LClass* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = cls->GetFunctionTable();
    // The table maps a name to indices into m_functions, one per overload, and nth picks among
    // them in that order. An unknown name or too large an nth gives null, which the callers check
    // with an expectation.
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LFunctionObj* Static(LClass* cls, const char16_t* name) {
    LFunctionList* list = cls->GetFunctionListAs(name);
    // Takes the first function of the list, which is enough for the static functions tested here,
    // integerOf and numberOf.
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }

  // Hands the object's first reference to m_objects and returns the same pointer with its own
  // type, so it can wrap a new expression directly.
  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(Strings(), LString(text))); }
  LStringBufObj* Buf(const std::u16string& text) { return Keep(new LStringBufObj(Bufs(), LString(text))); }

  // The LValue gives up a reference when it is destroyed, so one is added here first; otherwise
  // the reference in m_objects would be used up by the first call. Null passes through too, which
  // Construct relies on for its null pointer cases.
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  // The slot is an unsigned 64-bit word, so a negative number travels as its two's complement
  // bits: -1 becomes 0xFFFFFFFFFFFFFFFF.
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  // The slot carries the bit pattern of the double, not a converted number, and results are read
  // back with the reverse bit_cast.
  static LValue Dbl(double value) { return LValue(typeDouble, std::bit_cast<uint64_t>(value)); }

  // The elements of an initializer_list are const, so they are copied into a vector to get a
  // writable array. The count passed is the number of arguments really given; trailing ones left
  // out are filled from the function's record.
  LContext::CallResult Call(LFunctionObj* function, std::initializer_list<LValue> arguments) {
    EXPECT_TRUE(function);
    std::vector<LValue> list(arguments);
    return m_context->SyncCallFunction(function, list.data(), int32_t(list.size()));
  }
  // A member called on a receiver, expected to return a text.
  std::u16string TextCall(LFunctionObj* function, std::initializer_list<LValue> arguments) {
    LContext::CallResult result = Call(function, arguments);
    EXPECT_FALSE(result.exception);
    return TextOf(result.value.m_object.Ptr());
  }
  // A null object yields a marker text instead of a crash, so a missing result shows up as a
  // failed comparison and can be told apart from an empty String.
  static std::u16string TextOf(LObject* object) {
    LString text;
    if (!object) return u"(null)";
    EXPECT_TRUE(object->AsString(text));
    return text;
  }
  static std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

  // A binary operator routine of the class by symbol code and right type.
  LBinaryOperatorRoutine Operator(LClass* cls, const char16_t* symbol, const LType& right) {
    // The symbol alone is not enough: String has + for String, int64, double and Object on the
    // right. Both the type code and the class of the right operand must therefore match, the class
    // telling String from Object.
    const int32_t code = OperatorCodeOfSymbol(symbol);
    for (const LBinaryOperator& op : cls->m_binaryOperators) {
      if (op.code == code && op.rightType.m_code == right.m_code && op.rightType.m_class == right.m_class)
        return op.routine;
    }
    return nullptr;
  }
  // Adds no reference, so the object must be held elsewhere, normally in m_objects, for as long as
  // the word is in use.
  static uint64_t Word(LObject* object) { return reinterpret_cast<uint64_t>(object); }
  // The object of a routine's result word, kept until the test ends.
  LObject* Result(uint64_t word) {
    // The operator routines return a reference that belongs to the caller. Storing it here takes
    // it over; calling this twice for one returned word would release the object once too often.
    auto* object = reinterpret_cast<LObject*>(word);
    if (object) m_objects.emplace_back(object);
    return object;
  }
  static std::u16string ExceptionClass(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }
  std::u16string PendingException() {
    // For routines called directly, which have no CallResult to report through. The name is copied
    // before the exception is cleared, and the clearing keeps one expected failure from being
    // mistaken for the next.
    LObject* pending = m_context->except;
    std::u16string name = pending ? std::u16string(pending->m_class->m_name) : u"";
    m_context->ClearException();
    return name;
  }

  // A Pointer of class uint8* over a copy of bytes, window [offset, offset + range).
  LPointerObj* Bytes(const std::vector<uint8_t>& bytes, uint32_t offset = 0, uint32_t range = 0xFFFFFFFF) {
    // With the default range the end of the buffer bounds the window: offset 1 over "abc" leaves
    // "bc" to read.
    auto buffer = std::make_shared<LArrayBufStorage>(bytes.data(), bytes.size());
    auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(typeUint8))));
    pointer->SetPointer(std::move(buffer), offset, range);
    return pointer;
  }
  // A String made by the nth constructor over pointer with the length given
  // (the record's default without one).
  std::u16string Construct(size_t nth, LObject* pointer, const int64_t* length = nullptr) {
    // The constructor runs as an ordinary member call on a String that already exists, so the
    // outcome is read from self and not from the call's result. In the tests nth 1, 2 and 3 are
    // the UTF-8, UTF-16 and UTF-32 constructors.
    LStringObj* self = Str(u"");
    LContext::CallResult result = length
                                      ? Call(Method(Strings(), u"<init>", nth), {Obj(self), Obj(pointer), Int(*length)})
                                      : Call(Method(Strings(), u"<init>", nth), {Obj(self), Obj(pointer)});
    EXPECT_FALSE(result.exception);
    return self->m_text;
  }

  // Owns one reference per entry. An object may appear several times, for example when an operator
  // hands back its left operand.
  std::vector<LPtr<LObject>> m_objects;
};

// Positions and counts are cut to their low 32 bits, read as unsigned and clipped to the text. So
// left(-1) asks for 0xFFFFFFFF units and gets all three, chop(-1) removes everything, and
// left(0x100000001) asks for 1. For middle a negative count means the rest of the text, while
// 0x100000000 is positive with a low word of 0 and gives nothing.
TEST_F(VantorStringNatives, CuttingClipsUnsignedLowWords) {
  // Marks an argument to leave out. No case passes this value as a real count, so the two cannot
  // be confused.
  const int64_t kDefault = std::numeric_limits<int64_t>::min();
  const struct {
    const char16_t* method;
    const char16_t* text;
    int64_t first;
    int64_t second;  // kDefault: the record's default
    const char16_t* expected;
  } cases[] = {
      {u"left", u"abc", -1, kDefault, u"abc"},
      {u"left", u"abc", 2, kDefault, u"ab"},
      {u"left", u"abc", 0x100000001, kDefault, u"a"},
      {u"right", u"abc", 5, kDefault, u"abc"},
      {u"right", u"abc", 1, kDefault, u"c"},
      {u"chop", u"abc", -1, kDefault, u""},
      {u"chop", u"abc", 1, kDefault, u"ab"},
      {u"middle", u"abcdef", 2, kDefault, u"cdef"},
      {u"middle", u"abcdef", 2, 2, u"cd"},
      {u"middle", u"abcdef", 6, kDefault, u""},
      {u"middle", u"abcdef", -1, kDefault, u""},
      // Only the count's whole 64 bits give its sign.
      {u"middle", u"abcdef", 1, -7, u"bcdef"},
      {u"middle", u"abcdef", 1, 0x100000000, u""},
      {u"middle", u"abcdef", 4, 0xFFFFFFFF, u"ef"},
  };
  for (const auto& c : cases) {
    LFunctionObj* function = Method(Strings(), c.method);
    ASSERT_TRUE(function) << std::string(c.method, c.method + 1);
    const std::u16string result = c.second == kDefault
                                      ? TextCall(function, {Obj(Str(c.text)), Int(c.first)})
                                      : TextCall(function, {Obj(Str(c.text)), Int(c.first), Int(c.second)});
    // The first unit of the method name is printed as a number, so a failing left case shows 108.
    EXPECT_EQ(result, c.expected) << int(c.method[0]) << " " << c.first << " " << c.second;
  }
}

// Results are positions or UTF-16 units. A find that starts past the end, or has an empty pattern,
// gives -1; charAt and backAt outside the text give 0. backAt counts from the end, so 0 is the
// last unit and 2 is the first of "abc". The length of "ab" plus one character beyond the basic
// plane is 4, because that character takes two units.
TEST_F(VantorStringNatives, SearchAndUnitAccess) {
  const struct {
    const char16_t* method;
    std::u16string text;
    std::u16string pattern;  // find only
    int64_t argument;        // -99: the record's default
    int64_t expected;
  } cases[] = {
      {u"find", u"abcabc", u"c", 3, 5},
      {u"find", u"abcabc", u"c", -99, 2},
      {u"find", u"abcabc", u"", 0, -1},
      {u"find", u"abcabc", u"c", -1, -1},
      {u"find", u"abcabc", u"abc", 1, 3},
      {u"find", u"abc", u"abcd", 0, -1},
      // Zero units inside a pattern are compared too.
      {u"find", Units({u'x', u'a', 0, u'c'}), Units({u'a', 0, u'c'}), 0, 1},
      {u"find", Units({u'x', u'a', 0, u'c'}), Units({u'a', 0, u'd'}), 0, -1},
      {u"charAt", u"abc", u"", 3, 0},
      {u"charAt", u"abc", u"", 1, u'b'},
      {u"charAt", u"abc", u"", 0x100000000, u'a'},
      {u"backAt", u"abc", u"", -1, 0},
      {u"backAt", u"abc", u"", 0, u'c'},
      {u"backAt", u"abc", u"", 2, u'a'},
      {u"length", u"ab\U0001F600", u"", -99, 4},
  };
  for (const auto& c : cases) {
    LFunctionObj* function = Method(Strings(), c.method);
    ASSERT_TRUE(function);
    std::vector<LValue> arguments{Obj(Str(c.text))};
    // The comparison goes through std::u16string to compare contents; two char16_t pointers would
    // compare addresses.
    if (c.method == std::u16string(u"find")) arguments.push_back(Obj(Str(c.pattern)));
    if (c.argument != -99) arguments.push_back(Int(c.argument));
    LContext::CallResult result = m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
    ASSERT_FALSE(result.exception);
    // charAt and backAt also return their unit as an int64, so one check serves the whole table.
    EXPECT_EQ(result.value.m_type.m_code, typeInt64);
    EXPECT_EQ(int64_t(result.value.m_slot), c.expected) << int(c.method[0]) << " " << c.argument;
  }
}

// Trim drops units up to and including 0x20 at both ends but keeps the ideographic space U+3000.
// The signs { ` @ [ are the direct neighbours of the ASCII letter ranges, so an off-by-one range
// test would change them; the capital Ä stays as it is under lower.
TEST_F(VantorStringNatives, CaseAndWhiteSpaceTouchOnlyAscii) {
  const struct {
    const char16_t* method;
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"trim", u"  a b\t\n", u"a b"}, {u"trim", u"\x01\x20\x1F", u""}, {u"trim", u"\x3000x\x3000", u"\x3000x\x3000"},
      {u"upper", u"ÄbC", u"ÄBC"},      {u"upper", u"az{`@", u"AZ{`@"},  {u"lower", u"ÄbC", u"Äbc"},
      {u"lower", u"AZ[@", u"az[@"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextCall(Method(Strings(), c.method), {Obj(Str(c.text))}), c.expected);
  }
}

// Blanks may stand before and after one sign, and reading ends at the first unit that is no digit:
// " - 12x" gives -12, while the second sign in "--5" leaves nothing read. Letters count in either
// case, so "Ff" in base 36 is 15 * 36 + 15 = 555. Overflow wraps at 64 bits: 18446744073709551617
// is 2^64 + 1 and gives 1.
TEST_F(VantorStringNatives, ParsingNumbersReportsWhetherDigitsWereRead) {
  const struct {
    const char16_t* text;
    int64_t radix;  // 0 here: the record's default of 10
    int64_t value;
    bool has;
  } integers[] = {
      {u"--5", 0, 0, false},  {u" - 12x", 0, -12, true},
      {u"ff", 16, 255, true}, {u"G", 17, 0, false},
      {u"+ 7", 0, 7, true},   {u"12 3", 0, 12, true},
      {u"", 0, 0, false},     {u"19", 2, 1, true},
      {u"Ff", 36, 555, true}, {u"18446744073709551617", 0, 1, true},
  };
  for (const auto& c : integers) {
    // A one-byte block that receives the flag: 1 when digits were read, 0 when not.
    LObject* flag = Keep(m_context->NewPointer(1));
    LContext::CallResult result =
        c.radix ? Call(Method(Strings(), u"asInteger"), {Obj(Str(c.text)), Obj(flag), Int(c.radix)})
                : Call(Method(Strings(), u"asInteger"), {Obj(Str(c.text)), Obj(flag)});
    ASSERT_FALSE(result.exception);
    EXPECT_EQ(int64_t(result.value.m_slot), c.value) << std::string(c.text, c.text + 1);
    EXPECT_EQ(*static_cast<LPointerObj*>(flag)->GetPointer(0, 1), c.has ? 1 : 0);
    // Without a flag pointer (the default null) the value is the same.
    EXPECT_EQ(int64_t(Call(Method(Strings(), u"asInteger"), {Obj(Str(c.text))}).value.m_slot),
              c.radix ? int64_t(LString(c.text).AsInteger(nullptr, 10)) : c.value);
  }
  // A number must not start with its point, so ".5" reads nothing. An exponent letter without
  // digits is tolerated, which makes "2E" equal 2. A sign makes the difference between "e3",
  // reported as not read, and "+e2", reported as read with value 0.
  const struct {
    const char16_t* text;
    double value;
    bool has;
  } numbers[] = {
      {u".5", 0, false}, {u"1.5e2", 150, true}, {u"2E", 2, true}, {u" -2.5", -2.5, true},
      {u"e3", 0, false}, {u"+e2", 0, true},     {u"x", 0, false},
  };
  for (const auto& c : numbers) {
    LObject* flag = Keep(m_context->NewPointer(1));
    LContext::CallResult result = Call(Method(Strings(), u"asNumber"), {Obj(Str(c.text)), Obj(flag)});
    ASSERT_FALSE(result.exception);
    EXPECT_EQ(result.value.m_type.m_code, typeDouble);
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(result.value.m_slot), c.value);
    EXPECT_EQ(*static_cast<LPointerObj*>(flag)->GetPointer(0, 1), c.has ? 1 : 0);
  }
  // A flag pointer without room for a byte is not written.
  LPointerObj* empty = Bytes({});
  EXPECT_EQ(int64_t(Call(Method(Strings(), u"asInteger"), {Obj(Str(u"42")), Obj(empty)}).value.m_slot), 42);
}

// For integerOf a precision above 0 is the width of the whole text, sign included: -5 in width 4
// is "-005", in width 1 just "-", and 123456 in width 3 keeps the last digits "456". Precision 0
// uses as many digits as needed. INT64_MIN is in the table because its magnitude does not fit an
// int64.
TEST_F(VantorStringNatives, StaticFormattersAndTheirDefaults) {
  // Compared with the precision, radix and exponent columns alone. The value column does hold
  // INT64_MIN, the same number, and there it is a real argument.
  const int64_t kNone = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t value, prec, radix;
    const char16_t* expected;
  } integers[] = {
      {-5, 4, kNone, u"-005"},
      {255, 0, 16, u"FF"},
      {123456, 3, kNone, u"456"},
      {42, 0, 0, u"42"},
      {-1, kNone, kNone, u"-1"},
      {35, 0, 36, u"Z"},
      {INT64_MIN, 0, 10, u"-9223372036854775808"},
      {INT64_MIN, 0, 16, u"-8000000000000000"},
      {-5, 1, kNone, u"-"},
      {5, 6, 2, u"000101"},
      {1023, 0, 2, u"1111111111"},
      {-1, 0, 99, u"-1"},
  };
  for (const auto& c : integers) {
    std::vector<LValue> arguments{Int(c.value)};
    // Arguments are positional, so one can be left out only together with those after it; rows
    // without a precision have no radix either.
    if (c.prec != kNone) arguments.push_back(Int(c.prec));
    if (c.radix != kNone) arguments.push_back(Int(c.radix));
    // The number of arguments is known only at run time, so the call is made directly instead of
    // through Call, which takes a fixed list.
    LContext::CallResult result =
        m_context->SyncCallFunction(Static(Strings(), u"integerOf"), arguments.data(), int32_t(arguments.size()));
    EXPECT_EQ(TextOf(result.value.m_object.Ptr()), c.expected) << c.value;
  }
  // The point is kept even without decimals, as in "3.", and negative zero loses its sign. Without
  // the exponent form, 1.5e10 and 1e20 come out as "nan"; with it they are "1.5E+10" and "1.E+20".
  const struct {
    double value;
    int64_t prec;
    int64_t exp;
    const char16_t* expected;
  } numbers[] = {
      {3.0, kNone, kNone, u"3."},  {0.25, kNone, kNone, u"0.25"},  {-2.5, kNone, kNone, u"-2.5"},
      {1.5e10, 14, 1, u"1.5E+10"}, {0.0005, 14, 1, u"5.E-4"},      {1e20, kNone, kNone, u"nan"},
      {1e20, 0, 1, u"1.E+20"},     {1.5e10, kNone, kNone, u"nan"}, {-0.0, kNone, kNone, u"0."},
      {1e20, 0, 0x100, u"nan"},  // the flag is the low byte only
  };
  for (const auto& c : numbers) {
    std::vector<LValue> arguments{Dbl(c.value)};
    if (c.prec != kNone) arguments.push_back(Int(c.prec));
    if (c.exp != kNone) arguments.push_back(Int(c.exp));
    LContext::CallResult result =
        m_context->SyncCallFunction(Static(Strings(), u"numberOf"), arguments.data(), int32_t(arguments.size()));
    EXPECT_EQ(TextOf(result.value.m_object.Ptr()), c.expected) << c.value;
  }
}

// The first table uses the library converter as the reference, the second spells out what happens
// at cuts, zeros and lengths. Without a length, or with -1, the text ends at the first zero byte
// or at the end of the memory, whichever comes first.
TEST_F(VantorStringNatives, Utf8ConstructorMatchesTheCodePageConverter) {
  // Valid UTF-8 of every sequence length.
  const std::vector<std::vector<uint8_t>> texts = {
      {0x41},
      {0xC3, 0x84, 0x62},
      {0xE2, 0x82, 0xAC, 0x20, 0xE3, 0x81, 0x82},
      {0xF0, 0x9F, 0x98, 0x80, 0x7A},
      {0x61, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF},
  };
  for (const auto& bytes : texts) {
    char16_t wide[32];
    // The room of 32 units is ample: the longest input has 10 bytes, and UTF-8 does not decode to
    // more UTF-16 units than it has bytes.
    const int32_t n =
        zslConvertUTF8ToWide(wide, 32, reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size()));
    EXPECT_EQ(Construct(1, Bytes(bytes)), std::u16string(wide, size_t(n)));
  }
  // Named variables because the table stores pointers to them, null meaning that no length is
  // passed. The last one has a low word of 2 and so acts as a length of 2.
  const int64_t two = 2, minus = -1, huge = 0x100000002;
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t offset;
    const int64_t* length;
    std::u16string expected;
  } cases[] = {
      // A sequence cut by the end keeps the bits read.
      {{0xE2, 0x82}, 0, nullptr, u"\x0082"},   {{'a', 'b', 'c'}, 0, &two, u"ab"},
      {{'a', 'b', 'c'}, 0, &huge, u"ab"},      {{'a', 'b', 0, 'c'}, 0, &minus, u"ab"},
      {{'a', 'b', 0, 'c'}, 0, nullptr, u"ab"}, {{'a', 'b', 'c'}, 1, &minus, u"bc"},
      {{'a', 'b', 'c'}, 3, &minus, u""},
  };
  // In the cut case 0xE2 contributes its low four bits, 2, and 0x82 its low six bits, also 2; 2 *
  // 64 + 2 is 0x82, the one unit expected.
  for (const auto& c : cases) EXPECT_EQ(Construct(1, Bytes(c.bytes, c.offset), c.length), c.expected);
}

// The pointer's position and window bound what is read, whatever length is asked for. Overloads 1,
// 2 and 3 go through the same refusals, then each encoding is checked at its own edges.
TEST_F(VantorStringNatives, MemoryConstructorsStayInsideTheWindow) {
  // Below the lower bound, beyond the upper one, a null or non-Pointer
  // argument: the text stays empty.
  LPointerObj* below = Bytes({'a', 'b', 'c', 'd'}, 2, 2);
  // The window is [2, 4), so the position becomes 1: inside the buffer but below the window. The
  // next pointer is moved to 3, past the end of the window [0, 2).
  below->Move(-1);
  LPointerObj* beyond = Bytes({'a', 'b'}, 0, 2);
  beyond->Move(3);
  for (size_t nth : {1, 2, 3}) {
    EXPECT_EQ(Construct(nth, below), u"");
    EXPECT_EQ(Construct(nth, beyond), u"");
    EXPECT_EQ(Construct(nth, nullptr), u"");
    EXPECT_EQ(Construct(nth, Str(u"abcd")), u"");
  }
  // The window ends the text: "cd" only, and the zero search stops there.
  LPointerObj* window = Bytes({'a', 'b', 'c', 'd', 'e', 'f'}, 2, 2);
  EXPECT_EQ(Construct(1, window), u"cd");
  const int64_t ten = 10;
  // Ten bytes are asked for and the two in the window are given; the length is an upper limit, not
  // a demand.
  EXPECT_EQ(Construct(1, window, &ten), u"cd");

  // UTF-16: whole units of the window (an odd byte left out), unaligned.
  std::vector<uint8_t> units = {0, 'x', 0, 'y', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'z', 0};
  // Offset 1 puts the units on odd addresses. The 12 bytes left hold six units, x, y, a surrogate
  // pair, 0 and z, and reading without a length stops at the zero, hence four.
  EXPECT_EQ(Construct(2, Bytes(units, 1)), Units({u'x', u'y', 0xD83D, 0xDE00}));
  EXPECT_EQ(Construct(2, Bytes({'a', 0, 'b'})), u"a");
  const int64_t one = 1;
  EXPECT_EQ(Construct(2, Bytes(units, 1), &one), u"x");

  // UTF-32: code points encoded as UTF-16; values beyond Unicode are the
  // replacement character.
  std::vector<uint8_t> codes;
  for (uint32_t code : {0x41u, 0x1F600u, 0x110000u, 0xFFFFFFFFu, 0x42u, 0u, 0x43u}) {
    // Lays the code points out in little-endian order, lowest byte first.
    for (int k = 0; k < 4; k++) codes.push_back(uint8_t(code >> (8 * k)));
  }
  // 0x1F600 becomes the pair D83D DE00, and the two values above 0x10FFFF become U+FFFD. The zero
  // ends the text, so the 0x43 after it is not read.
  EXPECT_EQ(Construct(3, Bytes(codes)), Units({u'A', 0xD83D, 0xDE00, 0xFFFD, 0xFFFD, u'B'}));
  // Leaves 27 bytes, six whole code points and a fragment. Asked for seven, the constructor gives
  // the six, and since a length was passed the zero among them is kept as a unit.
  codes.pop_back();
  const int64_t all = 7;
  EXPECT_EQ(Construct(3, Bytes(codes), &all), Units({u'A', 0xD83D, 0xDE00, 0xFFFD, 0xFFFD, u'B', 0}));
}

// The text ends in a lone low surrogate, which the exports pass on instead of replacing: utf8
// writes it as the three bytes ED B0 80 and utf32 as the value 0xDC00. The proper pair before it
// is joined into one code point, F0 9F 98 80 or 0x1F600.
TEST_F(VantorStringNatives, ExportsCopyOrShareTheirBytes) {
  const std::u16string text = Units({u'a', 0x20AC, 0xD83D, 0xDE00, 0xDC00});
  struct Expected {
    const char16_t* method;
    int32_t code;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"utf8", typeUint8, {'a', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xED, 0xB0, 0x80}},
      {u"utf16", typeUint16, {'a', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC}},
      {u"utf32", typeUint32, {'a', 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0, 0x00, 0xDC, 0, 0}},
  };
  for (const auto& c : cases) {
    LContext::CallResult result = Call(Method(Strings(), c.method), {Obj(Str(text))});
    auto* pointer = dynamic_cast<LPointerObj*>(result.value.m_object.Ptr());
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->m_class, m_vm->GetPointerClassOf(LType(c.code)));
    // The count is compared with a number of bytes for all three exports, so for the uint16 and
    // uint32 pointers too it is not a count of units.
    ASSERT_EQ(pointer->GetElementCount(), int64_t(c.bytes.size()));
    EXPECT_EQ(std::memcmp(pointer->GetPointer(0, int64_t(c.bytes.size())), c.bytes.data(), c.bytes.size()), 0);
    // The empty text: no copy for utf16 and utf32, zero bytes for utf8.
    LContext::CallResult empty = Call(Method(Strings(), c.method), {Obj(Str(u""))});
    ASSERT_FALSE(empty.exception);
    auto* none = dynamic_cast<LPointerObj*>(empty.value.m_object.Ptr());
    if (c.code == typeUint8) {
      ASSERT_TRUE(none);
      EXPECT_EQ(none->GetElementCount(), 0);
    } else {
      EXPECT_FALSE(empty.value.m_object);
    }
  }
}

// At each position the map's elements are tried in order and the first key that fits wins, even
// when a later one is longer. For "$ab $a" with "$a" first, position 0 takes "$a" and leaves the
// b, giving "1b 1"; with "$ab" first it gives "2 1". After a hit the scan goes on behind the key,
// and an empty key does not match anywhere.
TEST_F(VantorStringNatives, ReplaceIsOnePassInElementOrder) {
  const struct {
    const char16_t* text;
    std::vector<std::pair<const char16_t*, const char16_t*>> map;  // null element: nothing
    const char16_t* expected;
  } cases[] = {
      {u"x=$a", {{u"$a", u"1"}}, u"x=1"},
      {u"$ab $a", {{u"$a", u"1"}, {u"$ab", u"2"}}, u"1b 1"},
      {u"$ab $a", {{u"$ab", u"2"}, {u"$a", u"1"}}, u"2 1"},
      // Replacements are not scanned again.
      {u"aa", {{u"a", u"aa"}}, u"aaaa"},
      {u"abc", {{u"", u"X"}, {u"b", u"Y"}}, u"aYc"},
      {u"abc", {{u"", u"X"}}, u"abc"},
      {u"a-b-", {{u"-", nullptr}}, u"ab"},
      {u"", {{u"a", u"b"}}, u""},
      {u"abab", {{u"bab", u"!"}, {u"ab", u"?"}}, u"??"},
      {u"abab abc", {{u"abc", u"1"}, {u"ab", u"2"}}, u"22 1"},
      {u"xabcd", {{u"abcd", u"L"}, {u"abc", u"M"}, {u"b", u"S"}}, u"xL"},
      {u"xabce", {{u"abcd", u"L"}, {u"abc", u"M"}, {u"b", u"S"}}, u"xMe"},
  };
  for (const auto& c : cases) {
    auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
    for (const auto& [name, element] : c.map) {
      LObject* value = element ? m_context->NewString(element) : nullptr;
      // The returned reference is not needed and is dropped at once; ignoring it would leak it.
      LPtr<LObject>::Release(map->SetElementAs(name, value));
    }
    EXPECT_EQ(TextCall(Method(Strings(), u"replace"), {Obj(Str(c.text)), Obj(map)}), c.expected);
  }
  // Many keys sharing their first unit: each position costs the key's
  // length, not the number of keys.
  auto* many = Keep(new LMapObj(m_vm->GetMapClass()));
  // Trying 20000 keys at 20000 positions one by one would take 400 million attempts, so a
  // key-by-key scan would be noticeably slow here.
  for (int i = 0; i < 20000; i++) {
    LString key(u"a#");
    key += LString(int64_t(i), 0, 10);
    LPtr<LObject>::Release(many->SetElementAs(key, m_context->NewString(u"!")));
  }
  LPtr<LObject>::Release(many->SetElementAs(u"a#7x", m_context->NewString(u"?")));
  const std::u16string run = std::u16string(20000, u'a') + u"a#7x";
  // "a#7" went into the map before "a#7x", so it wins at the last match although the longer key
  // fits as well, and the x stays.
  EXPECT_EQ(TextCall(Method(Strings(), u"replace"), {Obj(Str(run)), Obj(many)}), std::u16string(20000, u'a') + u"!x");
  // A number element gives its string form; a null or non-Map argument a copy.
  auto* numbers = Keep(new LMapObj(m_vm->GetMapClass()));
  LPtr<LObject>::Release(numbers->SetElementAs(u"$a", m_context->NewInteger(1)));
  EXPECT_EQ(TextCall(Method(Strings(), u"replace"), {Obj(Str(u"x=$a"))}), u"x=$a");
  EXPECT_EQ(TextCall(Method(Strings(), u"replace"), {Obj(Str(u"x=$a")), Obj(numbers)}), u"x=1");
  EXPECT_EQ(TextCall(Method(Strings(), u"replace"), {Obj(Str(u"x=$a")), Obj(Str(u"$a"))}), u"x=$a");
}

// Texts are ordered by unsigned UTF-16 units and a prefix comes first, so "B" is below "a" and
// U+FFFF is above it. A StringBuf takes part with its text, while null and an Integer count as
// empty; that is why the Integer equals the empty String. The six symbols are checked against one
// expected order per pair.
TEST_F(VantorStringNatives, ComparisonsTreatNonStringsAsEmpty) {
  LObject* abc = Str(u"abc");
  LObject* empty = Str(u"");
  LObject* integer = Keep(m_context->NewInteger(5));
  const struct {
    LObject* left;
    LObject* right;
    int order;  // -1, 0, 1
  } cases[] = {
      {abc, nullptr, 1},           {empty, nullptr, 0},        {nullptr, nullptr, 0},
      {Str(u"a"), Str(u"ab"), -1}, {Str(u"B"), Str(u"a"), -1}, {Str(u"\xFFFF"), Str(u"a"), 1},
      {abc, Buf(u"abc"), 0},       {integer, empty, 0},        {Buf(u"abd"), abc, 1},
  };
  const struct {
    const char16_t* symbol;
    bool (*holds)(int);
  } symbols[] = {
      {u"==", [](int o) { return o == 0; }}, {u"!=", [](int o) { return o != 0; }},
      {u"<", [](int o) { return o < 0; }},   {u"<=", [](int o) { return o <= 0; }},
      {u">", [](int o) { return o > 0; }},   {u">=", [](int o) { return o >= 0; }},
  };
  for (const auto& s : symbols) {
    LBinaryOperatorRoutine routine = Operator(Strings(), s.symbol, LType(Strings()));
    ASSERT_TRUE(routine);
    for (const auto& c : cases) {
      // Results are words holding exactly 0 or 1, so they are compared as numbers and not just for
      // truth.
      EXPECT_EQ(routine(Word(c.left), Word(c.right), 0), s.holds(c.order) ? 1u : 0u)
          << std::string(s.symbol, s.symbol + 1) << " " << c.order;
    }
  }
  // The records: boolean results, flags 0x101, String's own == and !=.
  for (const LBinaryOperator& op : Strings()->m_binaryOperators) {
    EXPECT_EQ(op.operatorFlag, 1);
    EXPECT_EQ(op.constSafe, 1);
    EXPECT_TRUE(op.routine);
  }
}

// The routines are called on raw operands, including null and wrongly typed ones, which a script
// might pass at run time.
TEST_F(VantorStringNatives, JoiningRepeatingAndSplitting) {
  LObject* ab = Str(u"ab");
  LObject* integer = Keep(m_context->NewInteger(-7));
  // Selects the overload of + by the declared type of the right operand. The same Integer object
  // therefore acts differently below: the String overload ignores it, and the Object overload
  // appends its string form.
  auto add = [&](const LType& right) { return Operator(Strings(), u"+", right); };
  EXPECT_EQ(TextOf(Result(add(LType(Strings()))(Word(ab), Word(Str(u"cd")), 0))), u"abcd");
  EXPECT_EQ(TextOf(Result(add(LType(Strings()))(0, Word(Str(u"cd")), 0))), u"cd");
  EXPECT_EQ(TextOf(Result(add(LType(Strings()))(0, 0, 0))), u"");
  // A right operand that is no String: the left String itself.
  EXPECT_EQ(Result(add(LType(Strings()))(Word(ab), Word(integer), 0)), ab);
  EXPECT_EQ(TextOf(Result(add(LType(typeInt64))(Word(ab), uint64_t(-12), 0))), u"ab-12");
  EXPECT_EQ(TextOf(Result(add(LType(typeInt64))(0, 3, 0))), u"3");
  EXPECT_EQ(TextOf(Result(add(LType(typeDouble))(Word(ab), std::bit_cast<uint64_t>(0.25), 0))), u"ab0.25");
  LBinaryOperatorRoutine object = add(LType(m_vm->GetObjectClass()));
  ASSERT_TRUE(object);
  EXPECT_EQ(TextOf(Result(object(Word(ab), Word(integer), 0))), u"ab-7");
  EXPECT_EQ(TextOf(Result(object(Word(ab), 0, 0))), u"ab");

  // The count is taken as a signed low word: 0x100000001 repeats once. A negative count reverses
  // the text first, so "ab" * -2 is "baba".
  LBinaryOperatorRoutine repeat = Operator(Strings(), u"*", LType(typeInt64));
  const struct {
    std::u16string text;
    int64_t count;
    std::u16string expected;
  } repeats[] = {
      {u"ab", 3, u"ababab"},
      {u"ab", -2, u"baba"},
      {u"ab", 0, u""},
      {u"ab", 0x100000001, u"ab"},
      {Units({u'a', 0xD83D, 0xDE00}), -1, Units({0xD83D, 0xDE00, u'a'})},
      {Units({0xDE00, 0xD83D}), -1, Units({0xD83D, 0xDE00})},
  };
  // The last two rows show how reversal treats surrogates: a proper pair moves as a whole, and two
  // units in the wrong order end up as a proper pair.
  for (const auto& c : repeats) {
    EXPECT_EQ(TextOf(Result(repeat(Word(Str(c.text)), uint64_t(c.count), 0))), c.expected) << c.count;
  }
  EXPECT_EQ(TextOf(Result(repeat(Word(integer), 3, 0))), u"");

  // Empty pieces are kept at the front and in the middle but not at the end, so "a,b,,c," gives
  // four pieces. With an empty or null separator the whole text is the one piece, even when it is
  // empty, whereas "" split by "," gives none. Matches do not overlap: "aaa" by "aa" is "" and
  // "a".
  LBinaryOperatorRoutine split = Operator(Strings(), u"/", LType(Strings()));
  const struct {
    const char16_t* text;
    const char16_t* separator;  // null: a null operand
    std::vector<std::u16string> pieces;
  } splits[] = {
      {u"a,b,,c,", u",", {u"a", u"b", u"", u"c"}},
      {u"", u",", {}},
      {u"abc", u"", {u"abc"}},
      {u"", u"", {u""}},
      {u"abc", nullptr, {u"abc"}},
      {u",a", u",", {u"", u"a"}},
      {u"a::::b", u"::", {u"a", u"", u"b"}},
      {u"aaa", u"aa", {u"", u"a"}},
  };
  for (const auto& c : splits) {
    auto* array =
        dynamic_cast<LArrayObj*>(Result(split(Word(Str(c.text)), Word(c.separator ? Str(c.separator) : nullptr), 0)));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->m_class, m_vm->GetArrayClassOf(Strings()));
    std::vector<std::u16string> pieces;
    for (LObject* element : array->m_elements) pieces.push_back(TextOf(element));
    EXPECT_EQ(pieces, c.pieces) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  // A left operand that is no String gives null here, unlike repetition, which gives an empty
  // String.
  EXPECT_EQ(split(Word(integer), Word(Str(u",")), 0), 0u);

  // Without a current context the object operators give null.
  LContext::SetCurrent(nullptr);
  EXPECT_EQ(add(LType(Strings()))(Word(ab), Word(ab), 0), 0u);
  EXPECT_EQ(repeat(Word(ab), 2, 0), 0u);
  EXPECT_EQ(split(Word(ab), 0, 0), 0u);
  m_context->SetCurrent();
}

// Both operations must refuse before any text is built or changed. INT32_MIN is among the counts
// because its magnitude, 2^31, does not fit a signed 32-bit integer.
TEST_F(VantorStringNatives, OversizedRepeatsAndResizesAreRefused) {
  LBinaryOperatorRoutine repeat = Operator(Strings(), u"*", LType(typeInt64));
  // 2^31 copies of two units, or 2^28 of one: beyond the text cap.
  for (int64_t count : {int64_t(INT32_MIN), int64_t(INT32_MAX), int64_t(kMaxTextUnits) + 1}) {
    // The one-unit text goes with the cap plus one, so the result would be a single unit too long;
    // the other two counts are far beyond the cap.
    EXPECT_EQ(repeat(Word(Str(count == int64_t(kMaxTextUnits) + 1 ? u"a" : u"ab")), uint64_t(count), 0), 0u);
    EXPECT_EQ(PendingException(), u"IndexOutOfBoundsException");
  }
  LStringBufObj* buffer = Buf(u"abc");
  // Lengths are judged on their full value here, not cut to a low word: -1 and 0xFFFFFFFF are both
  // refused.
  for (int64_t length : {int64_t(-1), int64_t(kMaxTextUnits) + 1, int64_t(0xFFFFFFFF)}) {
    LContext::CallResult result = Call(Method(Bufs(), u"resize"), {Obj(buffer), Int(length)});
    EXPECT_EQ(ExceptionClass(result), u"IndexOutOfBoundsException") << length;
    LString message;
    if (result.exception) result.exception->AsString(message);
    EXPECT_EQ(message, u"指標が範囲外です");
    // A refused resize leaves the buffer exactly as it was.
    EXPECT_EQ(buffer->m_text, u"abc");
  }
}

TEST_F(VantorStringNatives, ExpressionFormAndElements) {
  LString text;
  EXPECT_TRUE(Str(Units({u'a', u'"', u'\n'}))->AsExpression(text, 0, 0));
  EXPECT_EQ(text, u"\"a\\\"\\n\"");
  LStringObj* string = Str(u"ab");
  // A String hands out itself as its clone, with one more reference, which the next line gives
  // back. A StringBuf makes a separate copy instead.
  EXPECT_EQ(string->CloneObject(), string);
  LPtr<LObject>::Release(string);
  // The element is an object with an integer value, and the reference returned is owned by the
  // LPtr. An index outside the text gives null, as the last check shows.
  LPtr<LObject> unit(string->GetElementAt(1));
  int64_t value = 0;
  ASSERT_TRUE(unit && unit->AsInteger(value));
  EXPECT_EQ(value, u'b');
  EXPECT_FALSE(string->GetElementAt(-1));
}

// Walks the function tables instead of a list of names, so a method added to either class is
// covered without a change here.
TEST_F(VantorStringNatives, EveryMethodRefusesAMissingReceiver) {
  for (LClass* cls : {Strings(), Bufs()}) {
    LFunctionTable& table = cls->GetFunctionTable();
    for (const auto& [name, indices] : table.m_names) {
      for (int32_t index : indices) {
        LFunctionObj* function = table.m_functions[size_t(index)].Ptr();
        // Functions owned by another class also appear in the table and are passed over.
        if (function->m_ownerClass != cls) continue;
        m_context->rval = LValue();
        // Just the null receiver is given, so the check of the receiver has to come before any use
        // of the other arguments.
        LContext::CallResult result = Call(function, {LValue(static_cast<LObject*>(nullptr))});
        EXPECT_EQ(ExceptionClass(result), u"NullPointerException") << std::string(name.begin(), name.end());
        EXPECT_EQ(function->m_constExpr, 1);
      }
    }
  }
  // A String receiver for a StringBuf method is refused the same way.
  LContext::CallResult result = Call(Method(Bufs(), u"set"), {Obj(Str(u"a")), Obj(Str(u"b"))});
  EXPECT_EQ(ExceptionClass(result), u"NullPointerException");
}

// setAt stores the low 16 bits, 0x1F600 becoming 0xF600, and ignores positions outside the text.
// resize fills new places with zero units and cuts from the end.
TEST_F(VantorStringNatives, StringBufMethodsChangeTheTextInPlace) {
  LStringBufObj* buffer = Buf(u"abc");
  Call(Method(Bufs(), u"setAt"), {Obj(buffer), Int(1), Int(0x1F600)});
  EXPECT_EQ(buffer->m_text, Units({u'a', 0xF600, u'c'}));
  Call(Method(Bufs(), u"setAt"), {Obj(buffer), Int(3), Int(65)});
  Call(Method(Bufs(), u"setAt"), {Obj(buffer), Int(-1), Int(65)});
  EXPECT_EQ(buffer->m_text, Units({u'a', 0xF600, u'c'}));

  Call(Method(Bufs(), u"resize"), {Obj(buffer), Int(5)});
  EXPECT_EQ(buffer->m_text, Units({u'a', 0xF600, u'c', 0, 0}));
  Call(Method(Bufs(), u"resize"), {Obj(buffer), Int(1)});
  EXPECT_EQ(buffer->m_text, u"a");

  // The rows run in order on one buffer. The last one sets the buffer from itself and expects ""
  // because the row before emptied it. setNumberOf uses the exponent form by default, unlike the
  // static numberOf, so 1.5e10 gives "1.5E+10" and not "nan".
  const struct {
    const char16_t* method;
    std::vector<LValue> arguments;
    const char16_t* expected;
  } setters[] = {
      {u"setNumberOf", {Dbl(1.5e10)}, u"1.5E+10"},
      {u"setNumberOf", {Dbl(0)}, u"0."},
      {u"setNumberOf", {Dbl(1.5e10), Int(0), Int(0)}, u"nan"},
      {u"setIntegerOf", {Int(-255), Int(0), Int(16)}, u"-FF"},
      {u"setIntegerOf", {Int(7)}, u"7"},
      {u"set", {Obj(Str(u"xyz"))}, u"xyz"},
      {u"set", {LValue(static_cast<LObject*>(nullptr))}, u""},
      {u"set", {Obj(buffer)}, u""},
  };
  for (const auto& c : setters) {
    std::vector<LValue> arguments{Obj(buffer)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    LContext::CallResult result =
        m_context->SyncCallFunction(Method(Bufs(), c.method), arguments.data(), int32_t(arguments.size()));
    ASSERT_FALSE(result.exception);
    EXPECT_EQ(buffer->m_text, c.expected);
    // The setters return their receiver, not a new object.
    EXPECT_EQ(result.value.m_object.Ptr(), buffer);
  }
  LStringBufObj* made = Buf(u"old");
  // Running the constructor on a filled buffer replaces its text.
  Call(Method(Bufs(), u"<init>"), {Obj(made), Obj(Str(u"new"))});
  EXPECT_EQ(made->m_text, u"new");
  // A clone is independent.
  LPtr<LObject> clone(made->CloneObject());
  static_cast<LStringBufObj*>(clone.Ptr())->m_text = u"other";
  EXPECT_EQ(made->m_text, u"new");
}

// Both operators change the left operand and return it with a reference of its own, which Result
// takes over. Appending null changes nothing, while assigning null empties the buffer. Unlike
// String's +, appending an Integer adds its string form.
TEST_F(VantorStringNatives, StringBufOperatorsAndElementStores) {
  LStringBufObj* buffer = Buf(u"ab");
  LBinaryOperatorRoutine assign = Operator(Bufs(), u":=", LType(Strings()));
  LBinaryOperatorRoutine append = Operator(Bufs(), u"+=", LType(Strings()));
  ASSERT_TRUE(assign && append);
  EXPECT_EQ(Result(append(Word(buffer), 0, 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"ab");
  EXPECT_EQ(Result(append(Word(buffer), Word(Str(u"c")), 0)), buffer);
  // The buffer is appended to itself: the text as it stood before the call, "abc", is added once.
  EXPECT_EQ(Result(append(Word(buffer), Word(buffer), 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"abcabc");
  EXPECT_EQ(Result(append(Word(buffer), Word(Keep(m_context->NewInteger(9))), 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"abcabc9");
  EXPECT_EQ(Result(assign(Word(buffer), Word(Str(u"x")), 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"x");
  EXPECT_EQ(Result(assign(Word(buffer), 0, 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"");
  // A left operand that is no StringBuf.
  for (LObject* left : {static_cast<LObject*>(nullptr), static_cast<LObject*>(Str(u"s"))}) {
    for (LBinaryOperatorRoutine routine : {assign, append}) {
      EXPECT_EQ(routine(Word(left), Word(Str(u"y")), 0), 0u);
      EXPECT_EQ(PendingException(), u"NullPointerException");
    }
  }
  // Element stores: the low 16 bits of the integer value; the object is
  // handed back; past the end or without an integer nothing changes.
  buffer->m_text = u"abc";
  // The rows build on each other. 0x10041 has the low 16 bits 0x41, an A; the String "65" is read
  // as the integer 65, again an A; "x" has no integer value and leaves the text alone.
  const struct {
    int64_t index;
    LObject* object;
    std::u16string expected;
  } stores[] = {
      {0, Keep(m_context->NewInteger(0x10041)), u"Abc"},
      {1, Str(u"65"), u"AAc"},
      {2, Str(u"x"), u"AAc"},
      {3, Keep(m_context->NewInteger(66)), u"AAc"},
      {-1, Keep(m_context->NewInteger(66)), u"AAc"},
  };
  for (const auto& s : stores) {
    EXPECT_EQ(buffer->SetElementAt(s.index, s.object), s.object);
    EXPECT_EQ(buffer->m_text, s.expected) << s.index;
  }
}

// Two writers append 10000 units each while a third thread reads. The final length shows that no
// append was lost, and the final count that the references taken and dropped by the threads
// balance.
TEST_F(VantorStringNatives, ConcurrentAppendsLoseNothing) {
  LStringBufObj* buffer = Buf(u"");
  LStringObj* piece = Str(u"x");
  auto work = [&] {
    for (int i = 0; i < 10000; i++)
      LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringBufAppend(Word(buffer), Word(piece), 0)));
  };
  // A reader beside the writers sees whole texts of x only (it reads under
  // the lock while the text grows and moves).
  std::atomic<bool> bad{false};
  auto read = [&] {
    // This adds to m_objects from the reader thread, which works because no other thread touches
    // the vector until the joins are done.
    LStringObj* prefix = Str(u"x");
    for (int i = 0; i < 2000; i++) {
      // The text only grows: once read non-empty, a later comparison must
      // not find the buffer below "x".
      LString text;
      buffer->AsString(text);
      const uint64_t order = OpStringLess(Word(buffer), Word(prefix), 0);
      // A less-than result of 1 means the buffer was empty at that moment, which contradicts a
      // text already read as non-empty. The finding goes into an atomic flag and is checked after
      // the joins.
      if (text.find_first_not_of(u'x') != std::u16string::npos || (order == 1 && !text.empty())) bad = true;
    }
  };
  std::thread a(work), b(work), c(read);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(buffer->m_text.size(), 20000u);
  EXPECT_EQ(buffer->m_refCount, 1);
}

TEST_F(VantorStringNatives, AStringBufMeetingItselfTakesItsLockOnce) {
  // Each of these reads the right operand's text before taking the lock
  // (a second take would spin for ever).
  LStringBufObj* buffer = Buf(u"12");
  // The buffer is both the target and the value: its text "12" is read as the integer 12, which is
  // then stored as unit 0, leaving the "2" behind it.
  EXPECT_EQ(buffer->SetElementAt(0, buffer), buffer);
  EXPECT_EQ(buffer->m_text, Units({12, u'2'}));
  buffer->m_text = u"ab";
  EXPECT_EQ(Result(OpStringBufAssign(Word(buffer), Word(buffer), 0)), buffer);
  EXPECT_EQ(buffer->m_text, u"ab");
  EXPECT_EQ(OpStringEqual(Word(buffer), Word(buffer), 0), 1u);
  EXPECT_EQ(TextOf(Result(OpStringAddString(Word(buffer), Word(buffer), 0))), u"abab");
  // String's own find is called with a StringBuf as receiver and as pattern, so it accepts both,
  // and the text is found at position 0 of itself.
  LContext::CallResult found = Call(Method(Strings(), u"find"), {Obj(buffer), Obj(buffer)});
  EXPECT_EQ(int64_t(found.value.m_slot), 0);
  Call(Method(Bufs(), u"set"), {Obj(buffer), Obj(buffer)});
  EXPECT_EQ(buffer->m_text, u"ab");
}

}  // namespace

namespace vantor_string_natives_test {

using namespace Vantor;

// The compiler folds constant String operations through these routines.
TEST_F(VantorStringNatives, ConstantExpressionsFoldThroughTheRoutines) {
  // The last row folds from left to right: "a" + "b" gives a String, which then meets the double
  // overload of +.
  const struct {
    const char16_t* source;
    const char16_t* text;
  } cases[] = {
      {u"\"ab\" * 3", u"ababab"},
      {u"\"ab\" * -2", u"baba"},
      {u"\"a\" + 1", u"a1"},
      {u"\"a\" + \"b\" + 2.5", u"ab2.5"},
  };
  for (const auto& c : cases) {
    LStringParser parser{LString(c.source)};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
    EXPECT_EQ(TextOf(value.m_object.Ptr()), c.text) << std::string(c.source, c.source + 3);
  }
  // Each expression is true and must fold to 1. "B" is below "a" because 0x42 is less than 0x61.
  for (const char16_t* truth : {u"\"abc\" == \"abc\"", u"\"B\" < \"a\"", u"\"a\" != \"b\""}) {
    // The braces matter: with parentheses this would declare a function that takes an LString
    // named truth.
    LStringParser parser{LString(truth)};
    LValue value;
    LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
    EXPECT_EQ(value.AsInteger(), 1);
  }
}

}  // namespace

namespace vantor_string_natives_test {

using namespace Vantor;

// Script code compiled and run: the operator records as a script reaches
// them.
TEST_F(VantorStringNatives, ScriptsReachTheMethodsAndOperators) {
  // The declared types choose the operator record. In the last row o is declared as Object, so s +
  // o reaches the Object overload although it holds a String at run time.
  const struct {
    const char16_t* body;
    const char16_t* text;
  } cases[] = {
      {u"String s = \"ab\"; String t = s * 3; return t + 1;", u"ababab1"},
      {u"String s = \"ab\"; return s * -1 + 2.5;", u"ba2.5"},
      {u"String s = \"ab\"; Object o = s; return s + o;", u"abab"},
  };
  for (const auto& c : cases) {
    LString messages;
    // A body that does not compile gives null and leaves the reasons in messages.
    LPtr<LFunctionObj> function =
        LCompiler::CompileStatementsAsFunc(*m_vm, LString(c.body), LType(Strings()), nullptr, &messages);
    if (!function) {
      ADD_FAILURE() << "not compiled: " << LString(c.body).ToMultiByte() << " " << messages.ToMultiByte();
      // Goes on to the next body, so one that fails to compile does not hide the results of the
      // others.
      continue;
    }
    LContext::CallResult result = m_context->SyncCallFunction(function.Ptr(), nullptr, 0);
    EXPECT_FALSE(result.exception) << LString(c.body).ToMultiByte();
    EXPECT_EQ(TextOf(result.value.m_object.Ptr()), c.text) << LString(c.body).ToMultiByte();
  }
}

}  // namespace
