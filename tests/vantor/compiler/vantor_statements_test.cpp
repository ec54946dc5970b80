// Statement lists compiled into functions and run: declarations with their
// initialisers, expression statements, return, blocks, with and
// synchronized, compared with the same computation in C++.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "vantor_statements_test.h"
#include "vantor/vantor_native_arguments.h"

namespace VantorCompilerTest {
namespace vantor_statements_test {

// The members of a TDigits pointer read as the decimal digits x y z, plus
// right; -1 when the pointer does not resolve.
uint64_t DigitsPlus(uint64_t pointer, uint64_t right, int64_t) {
  const uint8_t* at = ResolvePointerAddress(reinterpret_cast<LObject*>(pointer));
  if (!at) return uint64_t(-1);
  int32_t v[3];
  std::memcpy(v, at, sizeof v);
  return uint64_t(int64_t(v[0]) * 100 + v[1] * 10 + v[2] + int64_t(right));
}

// TDigits.<init>(int x, int y, int z).
void DigitsInit(LContext& context) {
  LNativeArguments arguments(context);
  uint8_t* at = arguments.NextPointer(12);
  const int32_t v[3] = {arguments.NextInt32(), arguments.NextInt32(), arguments.NextInt32()};
  if (at) std::memcpy(at, v, sizeof v);
}

class VantorStatements : public StatementFixture {
 protected:
  void SetUp() override {
    StatementFixture::SetUp();
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"TDigits");
    m_vm->m_globalNamespace->AddClassAs(u"TDigits", s);
    LPtr<LClass>::Release(s);
    ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
    static const LNativeVariableDesc variables[] = {
        {u"x", u"public", u"int", nullptr, nullptr, nullptr},
        {u"y", u"public", u"int", nullptr, nullptr, nullptr},
        {u"z", u"public", u"int", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeFuncDesc functions[] = {
        {u"<init>", DigitsInit, 0, u"public", u"void", u"int x, int y, int z", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeOperatorDesc operators[] = {
        {u"+", DigitsPlus, 0x0001, u"long", u"int", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
    };
    const LNativeClassDesc description{functions, nullptr, variables, operators, nullptr};
    s->ImplementNativeClass(description);
    s->UpdateInstanceDataSize();
    s->CompleteClass();
  }
};

TEST_F(VantorStatements, StructureLocalsTakeListsAndConstructorArguments) {
  const struct {
    const char16_t* text;
    int64_t expected;
  } cases[] = {
      {u"TDigits v = {1, 2}; return v + 0;", 120},
      {u"TDigits v = {1, 2, 3,}; return v + 0;", 123},
      {u"TDigits v(1, 2, 3); return v + 0;", 123},
      {u"TDigits v(4, 5, 6), w = {7}; return (v + 0) * 1000 + (w + 0);", 456700},
      {u"TDigits v = {}; return v + 1;", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    EXPECT_EQ(int64_t(Result(function)), c.expected);
  }
  const struct {
    const char16_t* text;
    int32_t message;
    const char16_t* shown;
    int32_t lines;
  } errors[] = {
      {u"TDigits v(\"a\", 2, 3);", 100, u"(String,", 1},
      {u"TDigits v = {1, 2, 3, 4};", 40, nullptr, 1},
      {u"TDigits v = {1 2};", 85, nullptr, 1},
      // The list is left at the ";": what follows is the next statement.
      {u"TDigits v = {1; 2};", 80, nullptr, 2},
      {u"TDigits v(1, 2, 3;", 60, nullptr, 1},
      {u"TDigits v = 5;", 39, nullptr, 1},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Statements(c.text, LType()), nullptr);
    EXPECT_TRUE(HasMessage(c.message)) << LString(m_messages).ToMultiByte();
    if (c.shown) {
      EXPECT_NE(m_messages.find(c.shown), std::u16string::npos) << LString(m_messages).ToMultiByte();
    }
    EXPECT_EQ(LineCount(), c.lines);
  }
}

TEST_F(VantorStatements, StatementListsComputeWhatTheSameCppComputes) {
  struct Case {
    const char16_t* text;
    int64_t expected;
    int32_t warning;  // a message the text must show, 0: none at all
  };
  const auto cpp = [] {
    int64_t a = 3, b = a * 4 + 2;
    int32_t x = 7;
    x += 5;
    x <<= 2;
    int32_t y = 5, z = y++;
    const uint32_t u = uint32_t(-1);
    const double d = 7;
    return std::vector<int64_t>{b, x, z * 10 + y, int8_t(uint8_t(300 & 0xFF)), u, int32_t(d / 2)};
  }();
  const Case cases[] = {
      {u"long a = 3; long b = a * 4 + 2; return b;", cpp[0], 0},
      {u"int x = 7; x += 5; x <<= 2; return x;", cpp[1], 0},
      {u"int x = 5; int y = x++; return y * 10 + x;", cpp[2], 0},
      {u"byte b = 300; return b;", cpp[3], 165},
      {u"uint u = -1; return u;", cpp[4], 0},
      {u"double d = 7; return (int)(d / 2);", cpp[5], 0},
      {u"const int k = 4; return k * k;", 16, 0},
      {u"int x(5); return x;", 5, 0},
      {u"auto s = 2.5; return (long)(s * 2);", 5, 0},
      {u"long s = 0; synchronized (\"x\") { s = 1; } return s;", 1, 0},
      {u"long s = 1; { long t = s + 1; { long u = t * 10; s = u; } } return s;", 20, 0},
      {u"long a = 1, b = a + 1, c = b * 3; return a + b + c;", 9, 0},
      {u"long r = 2; ; ; { } return r;", 2, 0},
      // Data-array elements are not read back here (indexing is compiled
      // elsewhere); the lists compile and the code runs.
      {u"int a[3] = [4, 5, 6,]; return 1;", 1, 0},
      {u"int m[2][2] = [[1, 2], [3, 4]]; return 2;", 2, 0},
      {u"int[3] a = [7]; return 3;", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    EXPECT_EQ(int64_t(Result(function)), c.expected);
    if (c.warning) {
      EXPECT_TRUE(HasMessage(c.warning)) << LString(m_messages).ToMultiByte();
    } else {
      EXPECT_TRUE(m_messages.empty()) << LString(m_messages).ToMultiByte();
    }
  }
}

TEST_F(VantorStatements, ConstantLocalsFoldAndParenthesesInitialiseAsAssignment) {
  LFunctionObj* folded = Statements(u"const int k = 4; return k * k;");
  ASSERT_NE(folded, nullptr);
  for (const auto& line : Lines(folded)) EXPECT_EQ(line.find(u"load"), std::u16string::npos) << LString(line).ToMultiByte();
  EXPECT_EQ(Result(folded), 16u);

  LFunctionObj* paren = Statements(u"int x(5); return x;");
  LFunctionObj* assign = Statements(u"int x = 5; return x;");
  EXPECT_EQ(Lines(paren), Lines(assign));
}

TEST_F(VantorStatements, EmptyTextIsPrologueAndEpilogueOnly) {
  LFunctionObj* function = Statements(u"", LType());
  ASSERT_NE(function, nullptr);
  const auto lines = Lines(function);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find(u"fnc.enter"), 0u);
  EXPECT_NE(lines[0].find(u"sp+=0"), std::u16string::npos);
  EXPECT_EQ(lines[1].find(u"fnc.leave"), 0u);
  EXPECT_EQ(lines[2].find(u"return"), 0u);
  EXPECT_EQ(function->m_code->m_code[2].imm, 0);
}

TEST_F(VantorStatements, BlocksReleaseTheirWordsAndRecordScopes) {
  LFunctionObj* function = Statements(u"{ long a; long b; long c; }", LType());
  ASSERT_NE(function, nullptr);
  const auto lines = Lines(function);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].find(u"pop.free"), 0u);
  EXPECT_NE(lines[lines.size() - 3].find(u"sp-=3"), std::u16string::npos) << LString(lines[lines.size() - 3]).ToMultiByte();
  ASSERT_FALSE(function->m_code->m_localScopes.empty());
  EXPECT_EQ(function->m_code->m_localScopes.back().variables->m_count, 3);
}

TEST_F(VantorStatements, EarlyReturnPopsOnlyTheCaptures) {
  // Through the run: an early return from inside a block of a function with
  // arguments leaves the caller's frame as it was.
  LFunctionObj* function = Statements(u"long x = 5; { long y = x * 2; return y; }");
  ASSERT_NE(function, nullptr);
  for (const Word& word : function->m_code->m_code) {
    if (word.code == codeReturn) {
      EXPECT_EQ(word.imm, 0);
    }
  }
  EXPECT_EQ(Result(function), 10u);
}

TEST_F(VantorStatements, WithKeepsConstantsAsTheyAreAndOtherObjectsInAHiddenLocal) {
  LFunctionObj* constant = Statements(u"with (\"abc\") { return 1; }");
  ASSERT_NE(constant, nullptr) << LString(m_messages).ToMultiByte();
  for (const auto& line : Lines(constant)) EXPECT_EQ(line.find(u"abc"), std::u16string::npos);
  EXPECT_EQ(Result(constant), 1u);

  LFunctionObj* local = Statements(u"String s = \"ab\"; long n = 0; with (s) { n = 5; } return n;");
  ASSERT_NE(local, nullptr) << LString(m_messages).ToMultiByte();
  // The hidden copy of s is released with the with nest: two pop.free of
  // two words each (the nest, then the function's locals).
  int32_t frees = 0;
  for (const Word& word : local->m_code->m_code) frees += word.code == codePopFree;
  EXPECT_GE(frees, 2);
  EXPECT_EQ(Result(local), 5u);
}

TEST_F(VantorStatements, SynchronizedHoldsTheMonitorOverItsBody) {
  LFunctionObj* function = Statements(u"String s = \"x\"; long r = 0; synchronized (s) { r = 2; } return r;");
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  int32_t syncs = 0;
  for (const Word& word : function->m_code->m_code) syncs += word.code == codeSynchronize;
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(Result(function), 2u);
}

TEST_F(VantorStatements, NestedListsStoreRowAfterRow) {
  LFunctionObj* function = Statements(u"int m[2][2] = [[1, 2], [3, 4]];", LType());
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  std::u16string stores;
  for (const auto& line : Lines(function))
    if (line.find(u"].int, st(0)") != std::u16string::npos) stores += line.substr(line.find(u'[')) + u"\n";
  EXPECT_EQ(LString(stores).ToMultiByte(),
            "[st(2)+0].int, st(0)\n[st(2)+4].int, st(0)\n[st(2)+8].int, st(0)\n[st(2)+12].int, st(0)\n");
}

TEST_F(VantorStatements, ExpressionFunctionsReturnTheirValueInItsOwnOrTheGivenType) {
  LFunctionObj* real = Expression(u"1.5 * 4 + 2");
  ASSERT_NE(real, nullptr) << LString(m_messages).ToMultiByte();
  EXPECT_EQ(real->m_prototype->m_returnType.m_code, int32_t(typeDouble));
  EXPECT_EQ(std::bit_cast<double>(Result(real)), 1.5 * 4 + 2);

  const LType longType(typeInt64);
  LFunctionObj* integer = Expression(u"7 * 6", &longType);
  ASSERT_NE(integer, nullptr) << LString(m_messages).ToMultiByte();
  EXPECT_EQ(integer->m_prototype->m_returnType.m_code, int32_t(typeInt64));
  EXPECT_EQ(Result(integer), 42u);

  // An object result: the move into the return register takes its own
  // reference, which the run hands to the caller; no addref is emitted
  // before it (one reference per return was left behind), and the fixture
  // checks nothing is left.
  LFunctionObj* text = Expression(u"\"abc\"");
  ASSERT_NE(text, nullptr) << LString(m_messages).ToMultiByte();
  const auto run = Run(text);
  EXPECT_FALSE(run.exception);
  for (const Word& word : text->m_code->m_code) EXPECT_NE(word.code, codeAddRef);
  LString value;
  ASSERT_NE(run.value.m_object.Ptr(), nullptr);
  run.value.m_object->AsString(value);
  EXPECT_EQ(std::u16string(value), u"abc");
}

TEST_F(VantorStatements, ReturnedObjectsKeepOneReference) {
  // Strings returned from blocks, from locals and from constants, many
  // times over: the heap count at the end shows no reference left behind.
  const char16_t* texts[] = {
      u"String s = \"a\"; return s;",
      u"{ String s = \"b\"; { String t = s; return t; } }",
      u"return \"c\";",
  };
  const LType stringType(m_vm->GetStringClass());
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    LFunctionObj* function = Statements(text, stringType);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    for (int i = 0; i < 100; i++) {
      const auto run = Run(function);
      ASSERT_FALSE(run.exception);
      ASSERT_NE(run.value.m_object.Ptr(), nullptr);
    }
  }
}

}  // namespace
}  // namespace VantorCompilerTest
