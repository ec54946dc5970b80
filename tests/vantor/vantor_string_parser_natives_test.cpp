// The StringParser natives, called as script methods: function objects of a
// native-object class "StringParser" bound by their machine names and run
// through SyncCallFunction.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "support/build_paths.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "tests/vantor/vantor_memory_file.h"
#include "vantor/classes/vantor_string_parser_natives.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"

namespace vantor_string_parser_natives_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Calls the StringParser natives the way a script would and checks results, out pointers and
// exceptions. SetUp builds a script class, makes one function object per binding name and lets the
// machine bind it to its native. Call then finds the function by that name and runs it with "this"
// as the first argument, and small helpers unpack the result. The fixture keeps the class, the
// functions and the objects made along the way until TearDown. The order of these names matters,
// because the records test compares them with the native records index by index.
const char16_t* const kBindings[] = {
    u"<init>",       u"<init>_1",      u"operator_smov",         u"operator_smov_1",       u"toString",
    u"loadTextFile", u"readTextFile",  u"getIndex",              u"seekIndex",             u"skipIndex",
    u"isEndOfString", u"currentChar",  u"currentAt",             u"nextChar",              u"passSpace",
    u"checkNextChars", u"hasNextChars", u"hasNextString",        u"seekString",            u"hasNextToken",
    u"passToken",    u"nextToken",     u"nextStringTermBySpace", u"nextStringTermByChars", u"nextLine",
    u"passEnclosedString", u"nextEnclosedString", u"isCharSpace", u"findLineContainingIndexAt",
    u"encodeStringLiteral", u"decodeStringLiteral"};
// These take no "this": their first argument is already the value to work on, so the test of
// missing parsers skips them.
const std::u16string kStatic[] = {u"isCharSpace", u"encodeStringLiteral", u"decodeStringLiteral"};

// Adds a reference for the LValue to hold, so that dropping the argument after a call does not use
// up the reference the test keeps in m_objects.
LValue Ref(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}
// Negative values keep their 64-bit pattern in the unsigned slot, and Long casts them back.
LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }

class VantorStringParserNatives : public MachineFixture {
 protected:
  void SetUp() override {
    // The machine has to exist first, since all the steps below use m_vm.
    MachineFixture::SetUp();
    LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
    m_class = LPtr<LClass>(new LNativeObjClass(m_vm, global.Ptr(), m_vm->GetClassClass(), u"StringParser"));
    m_class->m_superClass = m_vm->GetNativeObjectClass();
    // One method per binding name: "<name>" or "<name>_<overload>".
    for (const char16_t* binding : kBindings) {
      std::u16string name = binding;
      uint32_t overload = 0;
      const size_t cut = name.rfind(u'_');
      // Only an underscore followed by a digit marks an overload. "operator_smov_1" splits into
      // "operator_smov" and 1, while in "operator_smov" the last underscore is followed by "s" and
      // the name stays whole. One digit is read, so this holds for overloads up to 9.
      if (cut != std::u16string::npos && cut + 1 < name.size() && name[cut + 1] >= u'0' && name[cut + 1] <= u'9') {
        overload = uint32_t(name[cut + 1] - u'0');
        name.resize(cut);
      }
      // Must come after the cut, so that both assignment overloads arrive here as "operator_smov"
      // and get their script name.
      if (name == u"operator_smov") name = u"operator :=";
      auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
      // Name, owner and overload index must be set before the bind call, because the key of a
      // native is built from them.
      function->m_name = name;
      function->m_ownerClass = m_class.Ptr();
      function->m_overloadIndex = overload;
      Keep(function);
      LPtr<LFunctionObj>::AddRef(function);
      m_vm->BindNativeFunction(function);
      m_methods[binding] = function;
    }
  }
  void TearDown() override {
    // Objects go first, then their class, and the machine last, so that nothing is released after
    // what it depends on.
    m_objects.clear();
    m_class = nullptr;
    MachineFixture::TearDown();
  }

  // A StringParser script object (with its parser when text is given).
  LObject* NewHolder() {
    // The holder has no parser yet; a constructor native has to give it one. The returned pointer
    // is borrowed, and m_objects keeps the object until TearDown.
    m_objects.emplace_back(new LNativeObj(m_class.Ptr()));
    return m_objects.back().Ptr();
  }
  LObject* NewParser(const char16_t* text) {
    LObject* self = NewHolder();
    // The parser is made by the constructor native itself, so a broken constructor shows up in the
    // tests that build on it.
    EXPECT_FALSE(Call(u"<init>_1", {Ref(self), Str(text)}).exception);
    return self;
  }
  // Gives null for an object that is no native holder, for a holder without a native object and
  // for one that holds something other than a parser.
  LStringParser* ParserOf(LObject* object) {
    auto* holder = dynamic_cast<LNativeObj*>(object);
    return holder ? dynamic_cast<LStringParser*>(holder->m_native.get()) : nullptr;
  }
  LValue Str(const char16_t* text) { return LValue(m_context->NewString(text)); }
  // A Pointer over bytes bytes, kept for the test.
  LPointerObj* NewBytes(int64_t bytes, uint8_t fill) {
    auto* pointer = dynamic_cast<LPointerObj*>(m_context->NewPointer(bytes));
    m_objects.emplace_back(pointer);
    std::memset(pointer->GetPointer(0, bytes), fill, size_t(bytes));
    return pointer;
  }
  static int32_t Int32At(LPointerObj* pointer) {
    int32_t value;
    // Copying the bytes avoids any demand on the alignment of the script memory.
    std::memcpy(&value, pointer->GetPointer(0, 4), 4);
    return value;
  }

  // The vector is taken by value, so the arguments live until the call returns. An unknown binding
  // name makes at() throw instead of adding an empty entry.
  LContext::CallResult Call(const char16_t* binding, std::vector<LValue> arguments) {
    return m_context->SyncCallFunction(m_methods.at(binding), arguments.data(), int32_t(arguments.size()));
  }
  std::u16string Text(const LContext::CallResult& result) {
    auto* text = dynamic_cast<LStringObj*>(result.value.m_object.Ptr());
    EXPECT_TRUE(text) << "no String returned";
    // A wrong result type fails the test but returns "?", so the comparison in the caller still
    // runs without touching a null pointer.
    return text ? std::u16string(text->m_text) : u"?";
  }
  // Character results are read with this too, since they come back as 64-bit integers.
  static int64_t Long(const LContext::CallResult& result) {
    EXPECT_EQ(result.value.m_type.m_code, typeInt64);
    return int64_t(result.value.m_slot);
  }
  static bool Boolean(const LContext::CallResult& result) {
    EXPECT_EQ(result.value.m_type.m_code, typeBoolean);
    return result.value.m_slot != 0;
  }
  static void ExpectNullPointer(const LContext::CallResult& result, const std::u16string& what) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(result.exception) << std::string(what.begin(), what.end());
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    auto* exception = dynamic_cast<LExceptionObj*>(result.exception.Ptr());
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->m_message, u"null ポインタを参照しています");
    EXPECT_TRUE(result.value.IsNullObject());
  }

  LPtr<LClass> m_class;
  // Plain pointers that own nothing: the functions stay alive through Keep in SetUp.
  std::map<std::u16string, LFunctionObj*> m_methods;
  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorStringParserNatives, RecordsMeetTheMethodsUnderTheirMachineNames) {
  size_t count = 0;
  const LNativeFuncRecord* records = StringParserNativeRecords(count);
  // Checked first, because the loop uses one index for both lists.
  ASSERT_EQ(count, std::size(kBindings));
  for (size_t i = 0; i < count; i++) {
    EXPECT_EQ(std::u16string(records[i].m_name), u"StringParser_" + std::u16string(kBindings[i]));
    LFunctionObj* method = m_methods.at(kBindings[i]);
    LString key;
    method->GetFullName(key);
    // Overload 0 adds no suffix. For "<init>_1" the full name "StringParser.<init>" becomes
    // "StringParser.<init>.1", which must be the key in the machine's table.
    if (method->m_overloadIndex) key += u"." + LString(std::u16string(1, char16_t(u'0' + method->m_overloadIndex)));
    EXPECT_EQ(LNativeFuncRecord::ToNativeName(records[i].m_name), key);
    EXPECT_EQ(m_vm->m_nativeFunctions.at(key), records[i].m_function);
    EXPECT_TRUE(m_methods.at(kBindings[i])->m_native) << i;  // bound through Initialize's walk
  }
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(records[1].m_name), u"StringParser.<init>.1");
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(records[2].m_name), u"StringParser.operator :=");
  EXPECT_EQ(LNativeFuncRecord::ToNativeName(records[3].m_name), u"StringParser.operator :=.1");
}

TEST_F(VantorStringParserNatives, InstanceMethodsWithoutAParserRaiseNullPointer) {
  LObject* empty = NewHolder();
  LObject* foreign = NewHolder();
  // A holder whose native object has the wrong type must fail just like an empty one.
  dynamic_cast<LNativeObj*>(foreign)->SetNativeObject(std::make_shared<LString>(u"not a parser"));
  LPtr<LObject> notHolder(m_context->NewString(u"text"));
  for (const char16_t* binding : kBindings) {
    const std::u16string name = binding;
    if (std::find(std::begin(kStatic), std::end(kStatic), name) != std::end(kStatic)) continue;
    const bool constructor = name.rfind(u"<init>", 0) == 0;
    for (LObject* self : {empty, foreign, notHolder.Ptr()}) {
      // Constructors give any holder a parser; only a plain object fails.
      if (constructor && self != notHolder.Ptr()) continue;
      // All methods get the same four arguments, whatever they declare, since the missing parser
      // has to be noticed whatever else is passed.
      ExpectNullPointer(Call(binding, {Ref(self), Str(u"a"), Int(1), Str(u"b")}), name);
    }
  }
  // None of the failed calls may have given the empty holder a parser.
  EXPECT_FALSE(ParserOf(empty));
  ExpectNullPointer(Call(u"getIndex", {}), u"no this");
}

TEST_F(VantorStringParserNatives, ConstructorsAndAssignmentsSetTextAndIndex) {
  LObject* plain = NewHolder();
  EXPECT_FALSE(Call(u"<init>", {Ref(plain)}).exception);
  ASSERT_TRUE(ParserOf(plain));
  EXPECT_EQ(*ParserOf(plain), u"");
  LObject* source = NewParser(u"hello world");
  EXPECT_EQ(Long(Call(u"getIndex", {Ref(source)})), 0);
  Call(u"seekIndex", {Ref(source), Int(6)});
  // ":=" with another parser copies its text and index; the result is this.
  LContext::CallResult copied = Call(u"operator_smov", {Ref(plain), Ref(source)});
  EXPECT_EQ(copied.value.m_object.Ptr(), plain);
  EXPECT_EQ(Long(Call(u"getIndex", {Ref(plain)})), 6);
  EXPECT_EQ(Text(Call(u"toString", {Ref(plain)})), u"hello world");
  // ":=" with a String starts over at 0.
  LContext::CallResult assigned = Call(u"operator_smov_1", {Ref(plain), Str(u"xyz")});
  EXPECT_EQ(assigned.value.m_object.Ptr(), plain);
  EXPECT_EQ(Long(Call(u"getIndex", {Ref(plain)})), 0);
  EXPECT_EQ(Text(Call(u"toString", {Ref(plain)})), u"xyz");
  // A source that is no parser raises and changes nothing.
  ExpectNullPointer(Call(u"operator_smov", {Ref(plain), Str(u"str")}), u":= String as parser");
  ExpectNullPointer(Call(u"operator_smov", {Ref(plain), LValue()}), u":= null");
  // Both refused assignments must leave the earlier text in place.
  EXPECT_EQ(*ParserOf(plain), u"xyz");
  // Copies share nothing: moving the source leaves the copy.
  Call(u"seekIndex", {Ref(source), Int(1)});
  Call(u"operator_smov", {Ref(plain), Ref(source)});
  Call(u"seekIndex", {Ref(source), Int(3)});
  EXPECT_EQ(Long(Call(u"getIndex", {Ref(plain)})), 1);
}

TEST_F(VantorStringParserNatives, IndexMovesAndCharactersAtTheEdges) {
  LObject* p = NewParser(u"abcdef");
  // The steps run in order on one parser, so each depends on the index left by those before it.
  // After nextChar the index is 1, skipIndex 3 makes it 4, and skipIndex -10 stops at 0. Inserting
  // or moving a row changes what later rows should expect.
  const struct {
    const char16_t* binding;
    int64_t argument;  // -1000: none
    int64_t result;    // -1000: no result kept
  } steps[] = {
      {u"currentAt", -5, 0},  // before the start
      {u"currentAt", 1, u'b'},
      {u"currentChar", -1000, u'a'},
      {u"nextChar", -1000, u'a'},
      {u"getIndex", -1000, 1},
      {u"skipIndex", 3, 4},
      {u"skipIndex", -10, 0},  // below 0 stops at 0
      {u"seekIndex", (int64_t(1) << 32) + 5, -1000},  // the low 32 bits
      {u"getIndex", -1000, 5},
      {u"nextChar", -1000, u'f'},
      {u"nextChar", -1000, 0},  // at the end: 0, no move
      {u"getIndex", -1000, 6},
      {u"seekIndex", 100, -1000},  // past the end
      {u"currentChar", -1000, 0},
      {u"currentAt", -97, u'd'},
      {u"getIndex", -1000, 100},
  };
  for (const auto& step : steps) {
    std::vector<LValue> arguments{Ref(p)};
    // Without an argument the native gets only "this", as a method without parameters would.
    if (step.argument != -1000) arguments.push_back(Int(step.argument));
    LContext::CallResult result = Call(step.binding, arguments);
    ASSERT_FALSE(result.exception);
    if (step.result != -1000) {
      const std::u16string name = step.binding;
      EXPECT_EQ(Long(result), step.result) << std::string(name.begin(), name.end()) << " " << step.argument;
    }
  }
  // The index is still 100 here, so any position beyond the text counts as its end.
  EXPECT_TRUE(Boolean(Call(u"isEndOfString", {Ref(p)})));
  Call(u"seekIndex", {Ref(p), Int(5)});
  EXPECT_FALSE(Boolean(Call(u"isEndOfString", {Ref(p)})));
  // The whole text whatever was read.
  Call(u"seekIndex", {Ref(p), Int(3)});
  EXPECT_EQ(Text(Call(u"toString", {Ref(p)})), u"abcdef");
}

TEST_F(VantorStringParserNatives, TokensAndTerminatorsGoThroughOutPointers) {
  LObject* p = NewParser(u"word 42 + ");
  // The pattern differs from all expected classes and terminators, so a native that forgets to
  // write its result is noticed at the first check.
  LPointerObj* out = NewBytes(4, 0x77);
  const struct {
    const char16_t* token;
    // The class is 1 for the word, 2 for the number, 3 for the sign and 0 when no token is left.
    // The last two rows show that asking again at the end keeps giving an empty token.
    int32_t tokenClass;
  } tokens[] = {{u"word", 1}, {u"42", 2}, {u"+", 3}, {u"", 0}, {u"", 0}};
  for (const auto& t : tokens) {
    EXPECT_EQ(Text(Call(u"nextToken", {Ref(p), Ref(out)})), t.token);
    EXPECT_EQ(Int32At(out), t.tokenClass);
  }
  // Without a pointer, or one too small to hold 4 bytes, the token still
  // comes and nothing is written.
  LObject* q = NewParser(u"first second");
  EXPECT_EQ(Text(Call(u"nextToken", {Ref(q), LValue()})), u"first");
  LPointerObj* small = NewBytes(3, 0x55);
  EXPECT_EQ(Text(Call(u"nextToken", {Ref(q), Ref(small)})), u"second");
  EXPECT_EQ(small->GetPointer(0, 3)[0], 0x55);
  // Line and character-set terminators.
  LObject* lines = NewParser(u"one\ntwo\rthree");
  const struct {
    const char16_t* line;
    // The character that ended the line, or 0 when the text ran out. A lone "\r" ends a line just
    // as "\n" does.
    int32_t terminator;
  } expected[] = {{u"one", 10}, {u"two", 13}, {u"three", 0}};
  for (const auto& e : expected) {
    EXPECT_EQ(Text(Call(u"nextLine", {Ref(lines), Ref(out)})), e.line);
    EXPECT_EQ(Int32At(out), e.terminator);
  }
  LObject* fields = NewParser(u"a,b;c");
  // The set is unordered: "," ends the field although ";" is listed first. The terminator is
  // consumed, so the next call starts at "b".
  EXPECT_EQ(Text(Call(u"nextStringTermByChars", {Ref(fields), Str(u";,"), Ref(out)})), u"a");
  EXPECT_EQ(Int32At(out), u',');
  EXPECT_EQ(Text(Call(u"nextStringTermByChars", {Ref(fields), Str(u";"), Ref(out)})), u"b");
  EXPECT_EQ(Int32At(out), u';');
  EXPECT_EQ(Text(Call(u"nextStringTermByChars", {Ref(fields), Str(u";"), Ref(out)})), u"c");
  EXPECT_EQ(Int32At(out), 0);
  LObject* spaced = NewParser(u"ab cd");
  EXPECT_EQ(Text(Call(u"nextStringTermBySpace", {Ref(spaced)})), u"ab");
  EXPECT_EQ(Long(Call(u"passToken", {Ref(spaced)})), 1);
  // At the end of the text the result is still an object, not null.
  EXPECT_TRUE(Call(u"nextStringTermBySpace", {Ref(spaced)}).value.m_object);
}

TEST_F(VantorStringParserNatives, EnclosedStringsReportWhetherTheyClosed) {
  // The fill is neither 0 nor 1. The first call turns it into 1, so the 0 expected from the second
  // call must have been written as well.
  LPointerObj* flag = NewBytes(1, 0x7F);
  LObject* closed = NewParser(u"inside\" rest");
  EXPECT_EQ(Text(Call(u"nextEnclosedString", {Ref(closed), Int(u'"'), Str(u""), Ref(flag)})), u"inside");
  EXPECT_EQ(flag->GetPointer(0, 1)[0], 1);
  LObject* open = NewParser(u"never closed");
  EXPECT_EQ(Text(Call(u"nextEnclosedString", {Ref(open), Int(u'"'), Str(u""), Ref(flag)})), u"never closed");
  EXPECT_EQ(flag->GetPointer(0, 1)[0], 0);
  // The closing character is the low 16 bits; passing stops on it.
  LObject* wide = NewParser(u"x)y");
  EXPECT_TRUE(Boolean(Call(u"passEnclosedString", {Ref(wide), Int(0x70000 | u')'), Str(u"")})));
  EXPECT_EQ(Long(Call(u"currentChar", {Ref(wide)})), u')');
  LObject* stopped = NewParser(u"ab;c)");
  // The ";" in the stop set comes before the closing ")", so the string counts as not closed.
  EXPECT_FALSE(Boolean(Call(u"passEnclosedString", {Ref(stopped), Int(u')'), Str(u";")})));
}

TEST_F(VantorStringParserNatives, SearchesAndCharacterSets) {
  LObject* p = NewParser(u"  key = value");
  EXPECT_FALSE(Boolean(Call(u"hasNextString", {Ref(p), Str(u"key")})));  // no skipping of space
  EXPECT_TRUE(Boolean(Call(u"passSpace", {Ref(p)})));
  EXPECT_FALSE(Boolean(Call(u"hasNextString", {Ref(p), Str(u"value")})));
  EXPECT_TRUE(Boolean(Call(u"hasNextString", {Ref(p), Str(u"ke")})));  // passed over
  // After "ke" was passed over, "y" is next. The failed try for "x" must not move the index, or
  // the following check would miss it.
  EXPECT_FALSE(Boolean(Call(u"hasNextToken", {Ref(p), Str(u"x")})));
  EXPECT_TRUE(Boolean(Call(u"hasNextToken", {Ref(p), Str(u"y")})));
  EXPECT_EQ(Long(Call(u"checkNextChars", {Ref(p), Str(u"=!")})), u'=');  // looks only
  // A character outside the set gives 0 and leaves the "=" for the next call.
  EXPECT_EQ(Long(Call(u"hasNextChars", {Ref(p), Str(u"!")})), 0);
  EXPECT_EQ(Long(Call(u"hasNextChars", {Ref(p), Str(u"=")})), u'=');
  EXPECT_TRUE(Boolean(Call(u"seekString", {Ref(p), Str(u"val")})));
  // A successful search ends behind the found text: after "val" comes the "u" of "value".
  EXPECT_EQ(Long(Call(u"currentChar", {Ref(p)})), u'u');
  EXPECT_FALSE(Boolean(Call(u"seekString", {Ref(p), Str(u"missing")})));
  // The failed search for "missing" has moved the index to the end, so a caller that wants to go
  // on must restore it.
  EXPECT_TRUE(Boolean(Call(u"isEndOfString", {Ref(p)})));
  const struct {
    int64_t c;
    bool space;
  } chars[] = {{u' ', true}, {u'\t', true}, {0xA0, true}, {0xFEFF, true}, {0x10020, true}, {u'a', false}, {0x3000, false}};
  // Only the low 16 bits count, so 0x10020 is tested as 0x20, a space. The wide space 0x3000 is
  // not in the set.
  for (const auto& c : chars) EXPECT_EQ(Boolean(Call(u"isCharSpace", {Int(c.c)})), c.space) << c.c;
}

TEST_F(VantorStringParserNatives, LineInformationComesAsATwentyFourBytePointer) {
  LObject* p = NewParser(u"ab\ncd\nef");
  // The text has 8 units. The indexes cover its start, the middle, the last unit, the end and a
  // place far beyond it, and one row uses a letter as the separator.
  const struct {
    int64_t index;
    int64_t separator;
  } cases[] = {{0, u'\n'}, {4, u'\n'}, {7, u'\n'}, {8, u'\n'}, {4, u'c'}, {100, u'\n'}};
  for (const auto& c : cases) {
    LContext::CallResult result = Call(u"findLineContainingIndexAt", {Ref(p), Int(c.index), Int(c.separator)});
    auto* pointer = dynamic_cast<LPointerObj*>(result.value.m_object.Ptr());
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->GetElementCount(), 24);
    const LStringParser::LineInfo want = ParserOf(p)->FindLineContainingIndexAt(uint32_t(c.index), char16_t(c.separator));
    // The bytes of the struct are compared as they lie in memory, so a change to the layout of
    // LineInfo also changes what scripts read through this pointer.
    EXPECT_EQ(std::memcmp(pointer->GetPointer(0, 24), &want, 24), 0) << c.index;
  }
  // At the text's length: 24 zero bytes.
  LContext::CallResult atEnd = Call(u"findLineContainingIndexAt", {Ref(p), Int(8), Int(u'\n')});
  const uint8_t zeros[24] = {};
  EXPECT_EQ(std::memcmp(dynamic_cast<LPointerObj*>(atEnd.value.m_object.Ptr())->GetPointer(0, 24), zeros, 24), 0);
}

TEST_F(VantorStringParserNatives, LiteralsEncodeAndDecodeOverTheWholeText) {
  // The length is given because a literal without it would end at the NUL.
  const std::u16string withNul(u"a\0b", 3);
  const struct {
    const char16_t* binding;
    std::u16string text;
    // In the first row "A" is escaped too, because it is a hex digit: written plainly after "\x01"
    // it would be read as part of the number. The second row shows this, as "\x01A" decodes to the
    // single unit 0x1A.
    std::u16string result;
  } cases[] = {
      {u"encodeStringLiteral", u"\x01" u"A", u"\\x01\\x41"},
      {u"decodeStringLiteral", u"\\x01A", u"\x1A"},
      {u"encodeStringLiteral", withNul, u"a\\0b"},
      {u"decodeStringLiteral", u"\\n\\t", u"\n\t"},
      {u"encodeStringLiteral", u"", u""},
  };
  for (const auto& c : cases) {
    // Built from the whole string, because Str takes a plain pointer and would cut the text at the
    // NUL. The LPtr holds the object during the call.
    LPtr<LObject> text(m_context->NewString(LString(c.text)));
    EXPECT_EQ(Text(Call(c.binding, {Ref(text.Ptr())})), c.result);
  }
  // A null text counts as empty here and raises nothing, unlike a missing parser.
  EXPECT_EQ(Text(Call(u"encodeStringLiteral", {LValue()})), u"");
}

TEST_F(VantorStringParserNatives, TextFilesAreReadThroughFileObjectsAndPaths) {
  LObject* p = NewParser(u"old");
  LObject* file = NewHolder();
  // The holder is of class StringParser, yet it works as a file: what counts is the native object
  // inside. The three leading bytes are the UTF-8 byte order mark, which must not show up in the
  // text.
  dynamic_cast<LNativeObj*>(file)->SetNativeObject(std::make_shared<MemoryFile>("\xEF\xBB\xBFnew text"));
  EXPECT_TRUE(Boolean(Call(u"readTextFile", {Ref(p), Ref(file)})));
  EXPECT_EQ(Text(Call(u"toString", {Ref(p)})), u"new text");
  // Not a file: raises, the text stays.
  ExpectNullPointer(Call(u"readTextFile", {Ref(p), Ref(NewParser(u"x"))}), u"parser as file");
  ExpectNullPointer(Call(u"readTextFile", {Ref(p), LValue()}), u"null file");
  EXPECT_EQ(*ParserOf(p), u"new text");
  // A path that cannot be opened gives false, not an exception.
  EXPECT_FALSE(Boolean(Call(u"loadTextFile", {Ref(p), Str(u"/no/such/dir/file.txt")})));
  // A source file of the project serves as input, so the test needs no data file of its own. It
  // has to keep the name searched for below.
  const std::string path = std::string(test_support::kSourceDir) + "/tests/vantor/plugin/vantor_test_plugin.cpp";
  // Widening byte by byte is right only for an ASCII path, so a source directory with other
  // characters would not be found.
  EXPECT_TRUE(Boolean(Call(u"loadTextFile", {Ref(p), Str(std::u16string(path.begin(), path.end()).c_str())})));
  EXPECT_EQ(ParserOf(p)->find(u"VantorPluginEntryPoint") != std::u16string::npos, true);
}

}  // namespace
