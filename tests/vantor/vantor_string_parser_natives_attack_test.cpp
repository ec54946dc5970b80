// The StringParser natives under hostile calls: every method with arguments
// of the wrong kinds, integer edges, out pointers too short or of another
// class, texts with lone surrogates, the parser itself as its argument.
// Nothing may crash, raise anything but NullPointerException or keep a
// block alive.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "tests/vantor/vantor_memory_file.h"
#include "vantor/classes/vantor_string_parser_natives.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"

namespace vantor_string_parser_natives_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

LValue Ref(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}
LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }

class VantorStringParserNativesAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
    m_class = LPtr<LClass>(new LNativeObjClass(m_vm, global.Ptr(), m_vm->GetClassClass(), u"StringParser"));
    m_class->m_superClass = m_vm->GetNativeObjectClass();
    m_otherClass = LPtr<LClass>(new LNativeObjClass(m_vm, global.Ptr(), m_vm->GetClassClass(), u"Other"));
    m_otherClass->m_superClass = m_vm->GetNativeObjectClass();
    size_t count = 0;
    const LNativeFuncRecord* records = StringParserNativeRecords(count);
    for (size_t i = 0; i < count; i++) {
      // The native straight from its record, under its record name.
      auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
      function->SetNativeEntry(records[i].m_function, 0);
      Keep(function);
      m_methods[std::u16string(records[i].m_name).substr(13)] = function;
    }
  }
  void TearDown() override {
    m_objects.clear();
    m_class = nullptr;
    m_otherClass = nullptr;
    MachineFixture::TearDown();
  }

  LObject* Kept(LObject* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LObject* NewParser(const std::u16string& text) {
    LObject* self = Kept(new LNativeObj(m_class.Ptr()));
    EXPECT_FALSE(Call(u"<init>_1", {Ref(self), Str(text)}).exception);
    return self;
  }
  LStringParser* ParserOf(LObject* object) {
    auto* holder = dynamic_cast<LNativeObj*>(object);
    return holder ? dynamic_cast<LStringParser*>(holder->m_native.get()) : nullptr;
  }
  LValue Str(const std::u16string& text) { return LValue(m_context->NewString(LString(text))); }
  LContext::CallResult Call(const std::u16string& binding, std::vector<LValue> arguments) {
    return m_context->SyncCallFunction(m_methods.at(binding), arguments.data(), int32_t(arguments.size()));
  }

  LPtr<LClass> m_class;
  LPtr<LClass> m_otherClass;
  std::map<std::u16string, LFunctionObj*> m_methods;
  std::vector<LPtr<LObject>> m_objects;
};

const std::u16string kTexts[] = {
    u"",
    u"a",
    u"  word 12 += \"quoted \\\" text\" 'x' (a[b]{c}) \r\n next\rline\n",
    u"\"unterminated \\",
    u"'\\",
    std::u16string(u"lone \xD800 high and \xDC00 low ") + u"\U0001F600 \xD83D",
    std::u16string(1, u'\0') + u"nul inside" + std::u16string(1, u'\0'),
    std::u16string(5000, u' ') + u"x",
};

const int64_t kIntegers[] = {0,         1,        -1,      2,        -2,       5,   -5,
                             INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 0x10022, 0xFFFFFFFF, 0x100000000};

// The argument words of each method: 't' its own object, 'o' another object
// (String, Pointer, StringParser or file), 'i' an integer.
std::string Signature(const std::u16string& name) {
  static const std::map<std::u16string, std::string> kSignatures = {
      {u"<init>", "t"}, {u"<init>_1", "to"}, {u"operator_smov", "to"}, {u"operator_smov_1", "to"},
      {u"toString", "t"}, {u"loadTextFile", "to"}, {u"readTextFile", "to"}, {u"getIndex", "t"},
      {u"seekIndex", "ti"}, {u"skipIndex", "ti"}, {u"isEndOfString", "t"}, {u"currentChar", "t"},
      {u"currentAt", "ti"}, {u"nextChar", "t"}, {u"passSpace", "t"}, {u"checkNextChars", "to"},
      {u"hasNextChars", "to"}, {u"hasNextString", "to"}, {u"seekString", "to"}, {u"hasNextToken", "to"},
      {u"passToken", "t"}, {u"nextToken", "to"}, {u"nextStringTermBySpace", "t"},
      {u"nextStringTermByChars", "too"}, {u"nextLine", "to"}, {u"passEnclosedString", "tio"},
      {u"nextEnclosedString", "tioo"}, {u"isCharSpace", "i"}, {u"findLineContainingIndexAt", "tii"},
      {u"encodeStringLiteral", "o"}, {u"decodeStringLiteral", "o"}};
  return kSignatures.at(name);
}

// Each method, many times, with arguments drawn from integers, texts, Pointers
// of every short size, null, parsers (this one among them) and objects of
// other classes, in any position.
TEST_F(VantorStringParserNativesAttack, AnyArgumentsInAnyPlaceNeitherCrashNorLeak) {
  std::mt19937 random(20261219);
  std::vector<LObject*> pointers;
  for (int64_t bytes : {0, 1, 3, 4, 23, 24}) {
    pointers.push_back(Kept(m_context->NewPointer(bytes)));
  }
  LObject* foreign = Kept(new LNativeObj(m_otherClass.Ptr()));
  dynamic_cast<LNativeObj*>(foreign)->SetNativeObject(std::make_shared<LString>(u"not a parser"));
  LObject* emptyHolder = Kept(new LNativeObj(m_class.Ptr()));
  // Files that lie about their length, end early or hold broken text.
  std::vector<LObject*> files;
  auto newFile = [&](std::string bytes, int64_t length) {
    LObject* file = Kept(new LNativeObj(m_otherClass.Ptr()));
    dynamic_cast<LNativeObj*>(file)->SetNativeObject(std::make_shared<MemoryFile>(std::move(bytes), length));
    files.push_back(file);
  };
  newFile("\xEF\xBB\xBFtext", -2);
  // Byte counts given: the text holds a zero byte, and "\xFEa" would be
  // one escape.
  newFile(std::string("\xFF\xFE\x00\xD8x", 5), -2);
  newFile("\xFF\xFE" "a", -1);
  newFile("\xC3\x28\x82\x81\xE0", 1000);
  newFile("short", 2);
  newFile("", INT64_MAX);
  newFile("abc", INT64_MIN);
  std::vector<LObject*> parsers;
  for (const std::u16string& text : kTexts) parsers.push_back(NewParser(text));

  auto anyObject = [&](LObject* self) -> LValue {
    switch (random() % 7) {
      case 0: return Str(kTexts[random() % std::size(kTexts)]);
      case 1: return Ref(pointers[random() % pointers.size()]);
      case 2: return LValue();
      case 3: return Ref(self);
      case 4: return Ref(parsers[random() % parsers.size()]);
      case 5: return Ref(files[random() % files.size()]);
      default: return Ref(random() % 2 ? foreign : emptyHolder);
    }
  };
  std::vector<std::u16string> names;
  for (const auto& method : m_methods) names.push_back(method.first);
  for (int round = 0; round < 20000; round++) {
    const std::u16string& name = names[random() % names.size()];
    LObject* self = parsers[random() % parsers.size()];
    // The words the method's declaration gives it ('i' integer, 'o' object,
    // the first one "this" except for the static ones), maybe cut short.
    const std::string kinds = Signature(name);
    std::vector<LValue> arguments;
    const size_t given = random() % 6 ? kinds.size() : random() % (kinds.size() + 1);
    for (size_t i = 0; i < given; i++) {
      if (kinds[i] == 'i') arguments.push_back(Int(kIntegers[random() % std::size(kIntegers)]));
      else if (kinds[i] == 't') arguments.push_back(random() % 8 ? Ref(self) : anyObject(self));
      else arguments.push_back(anyObject(self));
    }
    LContext::CallResult result = Call(name, std::move(arguments));
    if (result.exception) {
      EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException") << std::string(name.begin(), name.end());
    }
    // Every parser keeps its range inside its text.
    for (LObject* parser : parsers) {
      if (LStringParser* p = ParserOf(parser)) {
        ASSERT_LE(p->GetEnd(), p->GetLength()) << std::string(name.begin(), name.end());
        ASSERT_LE(p->GetBegin(), p->GetEnd());
      }
    }
  }
}

}  // namespace

namespace vantor_string_parser_natives_attack_test {

// A literal made by "encodeStringLiteral" decodes to the text it was made
// from, whatever code units the text holds (controls, quotes, backslashes,
// NUL, lone surrogates, hex digits after escapes).
TEST_F(VantorStringParserNativesAttack, LiteralsDecodeToTheTextTheyWereMadeFrom) {
  std::mt19937 random(7);
  const char16_t units[] = {0,     1,     7,      9,      10,     13,     27,     u'"',   u'\'', u'\\',
                            u'a',  u'F',  u'0',   u'9',   u'x',   u'u',   u'n',   0x7F,   0x80,  0xFF,
                            0x100, 0x3042, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, 0xFFFE, 0xFFFF, u' '};
  for (int round = 0; round < 3000; round++) {
    std::u16string text;
    const size_t length = 1 + random() % 8;
    for (size_t i = 0; i < length; i++) text += units[random() % std::size(units)];
    LContext::CallResult encoded = Call(u"encodeStringLiteral", {Str(text)});
    auto* literal = dynamic_cast<LStringObj*>(encoded.value.m_object.Ptr());
    ASSERT_TRUE(literal);
    LContext::CallResult decoded = Call(u"decodeStringLiteral", {LValue(encoded.value)});
    auto* back = dynamic_cast<LStringObj*>(decoded.value.m_object.Ptr());
    ASSERT_TRUE(back);
    std::string units8;
    for (char16_t c : text) units8 += std::to_string(int(c)) + " ";
    std::string literal8;
    for (char16_t c : std::u16string(literal->m_text)) literal8 += c < 128 ? char(c) : '?';
    ASSERT_EQ(std::u16string(back->m_text), text) << units8 << " -> " << literal8;
  }
}

}  // namespace
