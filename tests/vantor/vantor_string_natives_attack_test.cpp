// Hostile calls of the standard classes' natives: every record called with
// too few, too many and wrongly kinded arguments and with edge numbers,
// texts outside the BMP and broken surrogates, and a StringBuf shared by
// threads while it is resized. The machine fixture checks the live blocks.
#include "vantor/classes/vantor_string_natives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"

namespace vantor_string_natives_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorStringNativesAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    m_objects.clear();
    m_context->ClearException();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(m_vm->GetStringClass(), LString(text))); }
  LStringBufObj* Buf(const std::u16string& text) {
    return Keep(new LStringBufObj(m_vm->GetStringBufClass(), LString(text)));
  }
  LPointerObj* Bytes(const std::vector<uint8_t>& bytes, int32_t code = typeUint8) {
    auto buffer = std::make_shared<LArrayBufStorage>(bytes.data(), bytes.size());
    auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(code))));
    pointer->SetPointer(std::move(buffer), 0, uint32_t(bytes.size()));
    return pointer;
  }
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  static LValue Dbl(double value) { return LValue(typeDouble, std::bit_cast<uint64_t>(value)); }

  // Every function of the class's table and its statics.
  std::vector<LFunctionObj*> FunctionsOf(LClass* cls) {
    std::vector<LFunctionObj*> functions;
    for (const auto& function : cls->GetFunctionTable().m_functions)
      if (function) functions.push_back(function.Ptr());
    return functions;
  }
  LFunctionObj* Method(LClass* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  static std::u16string TextOf(const LValue& value) {
    LString text;
    if (!value.m_object) return u"(null)";
    value.m_object->AsString(text);
    return text;
  }
  static std::u16string ClassOf(const LContext::CallResult& result) {
    return result.exception && result.exception->m_class ? std::u16string(result.exception->m_class->m_name) : u"";
  }

  std::vector<LPtr<LObject>> m_objects;
};

// Each native with no words at all, with the receiver alone, with objects
// of other kinds in every object parameter and edge numbers in the others,
// and with surplus words: each ends (a result or an exception) and leaves
// no block behind.
TEST_F(VantorStringNativesAttack, EveryNativeSurvivesMissingWrongAndSurplusArguments) {
  auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
  auto* array = Keep(new LArrayObj(m_vm->GetArrayClass()));
  auto* integer = Keep(new LIntegerObj(m_vm->GetIntegerClass(), 7));
  LObject* strangers[] = {map, array, integer, Str(u"\U0001F600x"), Bytes({1, 2, 3})};
  const int64_t numbers[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, int64_t(1) << 32};
  struct Receiver {
    LClass* cls;
    LObject* self;
  };
  const Receiver receivers[] = {
      {m_vm->GetStringClass(), Str(u"a\xD800" u"b\U0001F600")},
      {m_vm->GetStringBufClass(), Buf(u"\xDC00z")},
      {m_vm->GetPointerClass(), Bytes({9, 8, 7, 6})},
      {m_vm->GetIntegerClass(), integer},
      {m_vm->GetDoubleClass(), Keep(new LDoubleObj(m_vm->GetDoubleClass(), 1.5))},
  };
  for (const Receiver& receiver : receivers) {
    for (LFunctionObj* function : FunctionsOf(receiver.cls)) {
      SCOPED_TRACE(std::string(function->m_prototype ? "method" : "function"));
      const std::vector<LType> types = function->m_prototype->GetArgumentTypes();
      const bool method = function->m_prototype->m_ownerClass != nullptr;
      Call(function, {});
      Call(function, {Obj(map)});
      Call(function, {LValue(static_cast<LObject*>(nullptr))});
      for (size_t round = 0; round < std::size(numbers); round++) {
        std::vector<LValue> arguments;
        if (method) arguments.push_back(Obj(receiver.self));
        for (size_t i = 0; i < types.size(); i++) {
          if (types[i].m_code > typeDouble)
            arguments.push_back(Obj(strangers[(round + i) % std::size(strangers)]));
          else if (types[i].IsFloating())
            arguments.push_back(Dbl(round % 2 ? std::nan("") : -std::numeric_limits<double>::infinity()));
          else
            arguments.push_back(Int(numbers[(round + i) % std::size(numbers)]));
        }
        Call(function, arguments);
        // Surplus words after the declared ones are never read.
        for (int extra = 0; extra < 3; extra++) arguments.push_back(Obj(map));
        Call(function, arguments);
      }
      m_context->ClearException();
    }
  }
}


// The lenient UTF-8 rule written out plainly: a lead byte of 0x80 or more
// takes 1 plus its one bits from bit 5 down as continuation bytes (FE and
// FF none), whatever their high bits, until the data ends.
std::u16string LenientUtf8(const std::vector<uint8_t>& bytes) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = bytes[i++];
    uint32_t code = lead;
    if (lead >= 0x80 && lead < 0xFE) {
      int k = 1;
      while (k < 6 && (lead >> (6 - k) & 1)) k++;
      code = lead & ((1u << (6 - k)) - 1);
      for (int j = 0; j < k && i < bytes.size(); j++) code = code << 6 | (bytes[i++] & 0x3F);
    }
    if (code < 0x10000) {
      out.push_back(char16_t(code));
    } else {
      out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    }
  }
  return out;
}

// Every prefix of bytes holding each kind of lead byte (ASCII runs, two,
// three and four byte forms, overlong forms, stray continuation bytes,
// encoded surrogates, FE/FF), cut at every byte and at every window start,
// decodes as the rule says and reads nothing outside the window.
TEST_F(VantorStringNativesAttack, Utf8CutAtEveryByteDecodesByTheLenientRule) {
  const std::vector<uint8_t> sample = {
      'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xC3, 0xA9, 0xE3, 0x81, 0x82, 0xF0, 0x9F, 0x98, 0x80,
      0xC0, 0x80, 0xE0, 0x80, 0x80, 0xF0, 0x80, 0x80, 0x80, 0x80, 0xBF, 0xBF, 0xED, 0xA0, 0x80, 0xED,
      0xB0, 0x80, 0xFE, 0xFF, 0xF4, 0x8F, 0xBF, 0xBF, 0xE3, 0x81, 'x', 0xF0, 0x9F, 'y', 0xC3};
  LFunctionObj* construct = Method(m_vm->GetStringClass(), u"<init>", 1);
  ASSERT_TRUE(construct);
  for (size_t begin = 0; begin < sample.size(); begin++) {
    for (size_t end = begin; end <= sample.size(); end++) {
      const std::vector<uint8_t> piece(sample.begin() + std::ptrdiff_t(begin), sample.begin() + std::ptrdiff_t(end));
      // An exact buffer, so a read past the window is a read past the block.
      LPointerObj* pointer = Bytes(piece);
      LStringObj* self = Str(u"");
      Call(construct, {Obj(self), Obj(pointer), Int(-1)});
      // A zero byte ends the text read with a negative length: none here.
      EXPECT_EQ(self->m_text, LenientUtf8(piece)) << begin << ".." << end;
    }
  }
}

// Texts of pairs, lone halves and reversed halves through every method
// that looks at units or code points.
TEST_F(VantorStringNativesAttack, TextsOutsideTheBmpAndBrokenPairs) {
  const std::u16string pair = u"\U0001F600";
  const std::u16string text = u"a" + pair + u"\xD800" u"b\xDC00" + pair;
  LStringObj* self = Str(text);
  LClass* strings = m_vm->GetStringClass();
  const auto result = [&](const char16_t* name, std::vector<LValue> arguments, size_t nth = 0) {
    arguments.insert(arguments.begin(), Obj(self));
    LContext::CallResult called = Call(Method(strings, name, nth), arguments);
    EXPECT_FALSE(called.exception) << std::string(name, name + std::char_traits<char16_t>::length(name));
    return called.value;
  };
  EXPECT_EQ(int64_t(result(u"length", {}).m_slot), int64_t(text.size()));
  EXPECT_EQ(int64_t(result(u"find", {Obj(Str(pair))}).m_slot), 1);
  EXPECT_EQ(int64_t(result(u"find", {Obj(Str(pair)), Int(2)}).m_slot), 6);
  // Half a pair is found by its unit.
  EXPECT_EQ(int64_t(result(u"find", {Obj(Str(u"\xDE00"))}).m_slot), 2);
  EXPECT_EQ(TextOf(result(u"upper", {})), u"A" + pair + u"\xD800" u"B\xDC00" + pair);
  EXPECT_EQ(TextOf(result(u"trim", {})), text);
  EXPECT_EQ(int64_t(result(u"backAt", {Int(0)}).m_slot), 0xDE00);
  EXPECT_EQ(TextOf(result(u"right", {Int(1)})), u"\xDE00");
  // utf32 gives the pairs as code points and each lone half as itself;
  // the UTF-32 constructor makes the same units again.
  LValue codes = result(u"utf32", {});
  ASSERT_TRUE(codes.m_object);
  auto* exported = static_cast<LPointerObj*>(codes.m_object.Ptr());
  std::vector<uint32_t> points(exported->GetElementCount() / 4);
  std::memcpy(points.data(), exported->GetPointer(0, int64_t(points.size() * 4)), points.size() * 4);
  EXPECT_EQ(points, (std::vector<uint32_t>{'a', 0x1F600, 0xD800, 'b', 0xDC00, 0x1F600}));
  LStringObj* again = Str(u"");
  Call(Method(strings, u"<init>", 3), {Obj(again), Obj(exported), Int(-1)});
  EXPECT_EQ(again->m_text, text);
  LValue bytes = result(u"utf8", {});
  ASSERT_TRUE(bytes.m_object);
  LStringObj* decoded = Str(u"");
  Call(Method(strings, u"<init>", 1), {Obj(decoded), Obj(bytes.m_object.Ptr()), Int(-1)});
  EXPECT_EQ(decoded->m_text, text);
  // "*" with a negative count keeps each pair in its order; "/" by a pair.
  LContext::CallResult none{};
  (void)none;
  const auto word = [](LObject* object) { return reinterpret_cast<uint64_t>(object); };
  const auto take = [&](uint64_t made) {
    auto* object = reinterpret_cast<LObject*>(made);
    if (object) m_objects.emplace_back(object);
    return object;
  };
  LString reversed;
  take(OpStringRepeat(word(Str(u"x" + pair)), uint64_t(int64_t(-2)), 0))->AsString(reversed);
  EXPECT_EQ(reversed, pair + u"x" + pair + u"x");
  auto* pieces = dynamic_cast<LArrayObj*>(take(OpStringSplit(word(self), word(Str(pair)), 0)));
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->GetElementCount(), 2);
  LString first;
  LPtr<LObject> element(pieces->GetElementAt(1));
  element->AsString(first);
  EXPECT_EQ(first, u"\xD800" u"b\xDC00");
}

// Radices and precisions at and beyond their edges.
TEST_F(VantorStringNativesAttack, RadicesAndPrecisionsAtTheirEdges) {
  LClass* strings = m_vm->GetStringClass();
  LFunctionObj* asInteger = Method(strings, u"asInteger");
  const struct {
    const char16_t* text;
    int64_t radix;
    int64_t value;
  } parsed[] = {
      {u"10", 0, 0}, {u"10", 1, 0}, {u"00", 1, 0}, {u"1f", 37, 52}, {u"ff", -16, 0},
      {u"ff", int64_t(1) << 32 | 16, 255}, {u"ff", INT32_MAX, 15 * int64_t(INT32_MAX) + 15},
      {u"99999999999999999999", 10, int64_t(uint64_t(7766279631452241919ull))},
  };
  for (const auto& p : parsed) {
    LContext::CallResult called =
        Call(asInteger, {Obj(Str(p.text)), LValue(LType(m_vm->GetPointerClassOf(LType(typeBoolean))), nullptr),
                         Int(p.radix)});
    EXPECT_FALSE(called.exception);
    EXPECT_EQ(int64_t(called.value.m_slot), p.value) << size_t(&p - parsed);
  }
  LFunctionObj* integerOf = m_vm->GetStringClass()->GetFunctionListAs(u"integerOf")->m_functions[0].Ptr();
  LFunctionObj* numberOf = m_vm->GetStringClass()->GetFunctionListAs(u"numberOf")->m_functions[0].Ptr();
  const struct {
    int64_t value, prec, radix;
    const char16_t* text;
  } integers[] = {
      {INT64_MIN, 0, 2, u"-1000000000000000000000000000000000000000000000000000000000000000"},
      {INT64_MIN, 0, 36, u"-1Y2P0IJ32E8E8"},
      {255, INT32_MAX, 16, nullptr},  // 80 digits
      {255, INT32_MIN, 16, u"FF"},
      {-1, 1, 10, u"-"},
      {7, 0, 0, u"7"},
      {7, 0, -2, u"7"},
  };
  for (const auto& c : integers) {
    LContext::CallResult called = Call(integerOf, {Int(c.value), Int(c.prec), Int(c.radix)});
    const std::u16string text = TextOf(called.value);
    if (c.text) EXPECT_EQ(text, c.text) << size_t(&c - integers);
    else EXPECT_EQ(text.size(), 80u);
  }
  for (double value : {0.0, -0.0, 5e-324, 1.7976931348623157e308, -1e-300, std::nan(""),
                       std::numeric_limits<double>::infinity()}) {
    for (int64_t prec : {int64_t(0), int64_t(-1), int64_t(INT32_MAX), int64_t(INT32_MIN), int64_t(1) << 40}) {
      for (int64_t exponent : {0, 1}) {
        const std::u16string text = TextOf(Call(numberOf, {Dbl(value), Int(prec), Int(exponent)}).value);
        EXPECT_FALSE(text.empty());
        EXPECT_LT(text.size(), 64u);
      }
    }
  }
}

// One StringBuf read by every method and operator, used as both operands,
// while other threads resize it, store units and append to it.
TEST_F(VantorStringNativesAttack, AStringBufSharedByThreadsWhileResized) {
  LStringBufObj* buffer = Buf(u"ab\U0001F600");
  auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
  LPtr<LObject>::AddRef(buffer);
  LPtr<LObject>::Release(map->SetElementAs(u"a", buffer));
  LClass* strings = m_vm->GetStringClass();
  LClass* bufs = m_vm->GetStringBufClass();
  std::vector<LFunctionObj*> readers;
  for (const char16_t* name : {u"length", u"left", u"right", u"middle", u"upper", u"lower", u"trim", u"chop",
                               u"charAt", u"backAt", u"utf8", u"utf16", u"utf32", u"asInteger", u"asNumber"})
    readers.push_back(Method(strings, name));
  LFunctionObj* find = Method(strings, u"find");
  LFunctionObj* replace = Method(strings, u"replace");
  LFunctionObj* resize = Method(bufs, u"resize");
  LFunctionObj* setAt = Method(bufs, u"setAt");
  LFunctionObj* set = Method(bufs, u"set");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  const auto word = reinterpret_cast<uint64_t>(static_cast<LObject*>(buffer));
  const auto shortWord = reinterpret_cast<uint64_t>(static_cast<LObject*>(Str(u"x\U0001F600")));
  const auto run = [&](int role) {
    LContext context(m_vm);
    context.SetCurrent();
    const auto call = [&](LFunctionObj* function, std::vector<LValue> arguments) {
      LContext::CallResult result =
          context.SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
      if (result.exception) {
        failures++;
        ADD_FAILURE() << std::string(function->m_name.begin(), function->m_name.end()) << " raised "
                      << std::string(result.exception->m_class->m_name.begin(), result.exception->m_class->m_name.end());
      }
    };
    for (int i = 0; i < 300; i++) {
      switch (role) {
        case 0:
          call(resize, {Obj(buffer), Int(i % 40)});
          call(setAt, {Obj(buffer), Int(i % 7), Int(0xD83D)});
          break;
        case 1:
          for (LFunctionObj* reader : readers) {
            // Numbers where the record has numbers, null where it has objects.
            std::vector<LValue> arguments{Obj(buffer)};
            for (const LType& type : reader->m_prototype->GetArgumentTypes())
              arguments.push_back(type.m_code > typeDouble ? LValue(static_cast<LObject*>(nullptr))
                                                           : Int(arguments.size() == 1 ? i % 5 : -1));
            call(reader, arguments);
          }
          call(find, {Obj(buffer), Obj(buffer)});
          call(replace, {Obj(buffer), Obj(map)});
          break;
        default: {
          // Short before doubling: the text stays small whatever the order.
          LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringBufAssign(word, shortWord, 0)));
          LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringBufAppend(word, word, 0)));
          {
            // One text twice, and a text split by itself: one empty piece.
            for (auto join : {OpStringAddString, OpStringAddObject}) {
              LPtr<LObject> joined(reinterpret_cast<LObject*>(join(word, word, 0)));
              LString both;
              if (!joined || !joined->AsString(both) || both.size() % 2 ||
                  both.compare(0, both.size() / 2, both, both.size() / 2, both.size() / 2) != 0)
                failures++;
            }
            LPtr<LObject> pieces(reinterpret_cast<LObject*>(OpStringSplit(word, word, 0)));
            LPtr<LObject> piece(pieces ? pieces->GetElementAt(0) : nullptr);
            LString first;
            if (!pieces || pieces->GetElementCount() != 1 || !piece || !piece->AsString(first) || !first.empty())
              failures++;
          }
          LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringRepeat(word, uint64_t(int64_t(-3)), 0)));
          if (OpStringEqual(word, word, 0) != 1) failures++;
          LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringBufAssign(word, word, 0)));
          call(set, {Obj(buffer), Obj(buffer)});
          break;
        }
      }
    }
    context.ClearException();
    LContext::SetCurrent(nullptr);
  };
  std::thread a(run, 0), b(run, 1), c(run, 2);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures, 0);
  LPtr<LObject>::Release(map->SetElementAs(u"a", nullptr));
  EXPECT_EQ(buffer->m_refCount, 1);
}

// Oversized constant texts folded while compiling: the fold gives no value
// and leaves no exception behind in the compiling thread's context; run,
// the same code raises in its own call.
TEST_F(VantorStringNativesAttack, OversizedFoldsLeaveNoExceptionBehind) {
  for (const char16_t* source : {u"\"ab\" * 2147483647", u"\"ab\" * -2147483648", u"(\"ab\" * 134217728) + \"c\""}) {
    for (bool current : {true, false}) {
      LContext::SetCurrent(current ? m_context : nullptr);
      LStringParser parser{LString(source)};
      LValue value;
      LCompiler::EvalConstExpr(value, parser, *m_vm, nullptr, nullptr, 1);
      EXPECT_FALSE(value.m_object);
      EXPECT_EQ(m_context->except, nullptr);
      m_context->ClearException();
    }
  }
  m_context->SetCurrent();
  LString messages;
  LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(
      *m_vm, LString(u"String s = \"ab\" * 2147483647; return \"fine\";"), LType(m_vm->GetStringClass()), nullptr,
      &messages);
  EXPECT_EQ(m_context->except, nullptr);
  if (function) {
    LContext::CallResult result = m_context->SyncCallFunction(function.Ptr(), nullptr, 0);
    // Whatever the fold did, the text never reaches the cap's allocation.
    if (!result.exception) { EXPECT_EQ(TextOf(result.value), u"fine"); }
  }
  m_context->ClearException();
  // The next call on the context is not disturbed.
  LContext::CallResult after = Call(Method(m_vm->GetStringClass(), u"length"), {Obj(Str(u"abc"))});
  EXPECT_FALSE(after.exception);
  EXPECT_EQ(int64_t(after.value.m_slot), 3);
}

// replace with keys that nearly match everywhere: one long key failing at
// its last unit over a long text, beside short keys; and nested keys whose
// earliest in element order wins at each start. Each is one pass.
TEST_F(VantorStringNativesAttack, ReplaceWithLongNearMatchingKeysIsOnePass) {
  const std::u16string run(100000, u'a');
  const std::u16string nearly = std::u16string(50000, u'a') + u"b";
  const struct {
    std::u16string text;
    std::vector<std::pair<std::u16string, std::u16string>> keys;  // in element order
    std::u16string expected;
  } cases[] = {
      {run, {{nearly, u"!"}}, run},
      {run, {{nearly, u"!"}, {u"aa", u"x"}}, std::u16string(50000, u'x')},
      {run + u"b", {{nearly, u"!"}}, std::u16string(50000, u'a') + u"!"},
      {run.substr(0, 7), {{u"aaaa", u"4"}, {u"a", u"1"}, {u"aa", u"2"}}, u"4111"},
      {u"abcabd", {{u"bd", u"B"}, {u"abc", u"C"}, {u"cab", u"D"}}, u"CaB"},
      {u"xyz", {{u"yzq", u"-"}, {u"z", u"Z"}, {u"xy", u"X"}}, u"XZ"},
      {u"\U0001F600\U0001F600", {{u"\xDE00\xD83D", u"-"}, {u"\U0001F600", u"s"}}, u"ss"},
  };
  for (const auto& c : cases) {
    auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
    for (const auto& [key, value] : c.keys) {
      LStringObj* replacement = Str(value);
      LPtr<LObject>::AddRef(replacement);
      LPtr<LObject>::Release(map->SetElementAs(key, replacement));
    }
    LContext::CallResult result = Call(Method(m_vm->GetStringClass(), u"replace"), {Obj(Str(c.text)), Obj(map)});
    EXPECT_FALSE(result.exception);
    EXPECT_EQ(TextOf(result.value), c.expected) << size_t(&c - cases);
  }
}

// find and "/" with a long pattern that nearly matches at every position,
// and patterns with inner repeats whose search must fall back correctly.
TEST_F(VantorStringNativesAttack, SearchesWithLongNearMatchingPatternsArePasses) {
  const std::u16string run(200000, u'a');
  const std::u16string nearly = std::u16string(100000, u'a') + u"b";
  const std::u16string periodic = u"abaabaabaabaabaabaabaabab";  // a border that fails late
  const struct {
    std::u16string text, pattern;
    int64_t first;
    int64_t found;
  } cases[] = {
      {run, nearly, 0, -1},
      {run + u"b", nearly, 0, 100000},
      {run + u"b", nearly, 100001, -1},
      {u"abaabaabaabaabaabaabaabaabaabaabaabab" + periodic, periodic, 0, 12},
      {u"xx" + periodic + periodic, periodic, 3, 27},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"aaaaaaaaaaaaaaaaaaab", 0, 12},
  };
  LFunctionObj* find = Method(m_vm->GetStringClass(), u"find");
  for (const auto& c : cases) {
    LContext::CallResult result = Call(find, {Obj(Str(c.text)), Obj(Str(c.pattern)), Int(c.first)});
    EXPECT_EQ(int64_t(result.value.m_slot), c.found) << size_t(&c - cases);
  }
  // Split by the nearly matching pattern: one piece, the whole text; by a
  // periodic separator: the pieces between.
  const auto word = [](LObject* object) { return reinterpret_cast<uint64_t>(object); };
  const auto pieces = [&](const std::u16string& text, const std::u16string& separator) {
    LPtr<LObject> array(reinterpret_cast<LObject*>(OpStringSplit(word(Str(text)), word(Str(separator)), 0)));
    std::vector<std::u16string> out;
    for (int64_t i = 0; array && i < array->GetElementCount(); i++) {
      LPtr<LObject> element(array->GetElementAt(i));
      LString piece;
      if (element) element->AsString(piece);
      out.push_back(piece);
    }
    return out;
  };
  EXPECT_EQ(pieces(run, nearly), std::vector<std::u16string>{run});
  EXPECT_EQ(pieces(u"1" + periodic + u"2" + periodic + periodic + u"3", periodic),
            (std::vector<std::u16string>{u"1", u"2", u"", u"3"}));
}
}  // namespace
