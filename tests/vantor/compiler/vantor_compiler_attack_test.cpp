// Hostile use of the lister and the message reports: words whose pointers
// lead nowhere, sinks that report back while a line is delivered, texts
// with placeholders, surrogates and codes at the table's edges, reports
// from several threads at once, and long listings nobody receives.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_compiler_attack_test {

std::u16string Blanks(size_t count) { return std::u16string(count, u' '); }

// An address no object lives at: following it crashes.
void* const kForged = reinterpret_cast<void*>(uintptr_t(0x10));

class VantorListingAttack : public CompilerFixture {
 protected:
  std::u16string Line(const Word& word, int32_t position = 0) {
    return m_code->FormatInstruction(word, position);
  }
};

// A listing reads an object only when the listed buffer holds it, and a
// class or function pointer the buffer holds as another kind not at all.
TEST_F(VantorListingAttack, ForgedPointersAreNeverFollowed) {
  LPtr<LClass> widget(new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Widget"));
  ASSERT_TRUE(m_vm->m_globalNamespace->AddClassAs(u"Widget", widget.Ptr()));
  LPtr<LFunctionObj> function(new LFunctionObj(m_vm->GetFunctionClass(), nullptr));
  function->m_name = u"f";
  for (LObject* object : {static_cast<LObject*>(widget.Ptr()), static_cast<LObject*>(function.Ptr())}) {
    LPtr<LObject>::AddRef(object);
    m_code->m_objects.emplace_back(object);
  }
  LString widgetText;
  LObject::ToExpression(widgetText, widget.Ptr());
  LString functionText;
  LObject::ToExpression(functionText, function.Ptr());

  const struct {
    Word word;
    std::u16string text;
  } cases[] = {
      // Objects the buffer holds print; anything else is "?".
      {PointerWord(codePushImop, widget.Ptr(), 0, typeObject), u"push" + Blanks(12) + std::u16string(widgetText)},
      {PointerWord(codePushObject, function.Ptr()), u"push.obj" + Blanks(8) + std::u16string(functionText)},
      {PointerWord(codePushImop, kForged, 0, typeObject), u"push" + Blanks(12) + u"?"},
      {PointerWord(codePushImop, kForged, 0, 255), u"push" + Blanks(12) + u"?"},
      {PointerWord(codeMoveExImm, kForged, 0, 30), u"move" + Blanks(12) + u"eximm, ?"},
      {PointerWord(codeStoreSlotImop, kForged, 2, 18), u"move" + Blanks(12) + u"fp[2].obj, ?"},
      {PointerWord(codePushObject, kForged), u"push.obj" + Blanks(8) + u"?"},
      // Null stays "null" everywhere.
      {PointerWord(codePushImop, nullptr, 0, typeObject), u"push" + Blanks(12) + u"null"},
      {PointerWord(codePushObject, nullptr), u"push.obj" + Blanks(8) + u"null"},
      // A held object of the wrong kind for imop.cls or imop.func.
      {PointerWord(codePushNew, function.Ptr()), u"push.new" + Blanks(8) + u"?"},
      {PointerWord(codeCall, widget.Ptr()), u"call" + Blanks(12) + u"?"},
      {PointerWord(codeCallVirtual, function.Ptr(), 0), u"call.virtual" + Blanks(4) + u"?[0]"},
      // Held with the right kind: read.
      {PointerWord(codePushNew, widget.Ptr()), u"push.new" + Blanks(8) + u"Widget"},
      {PointerWord(codeCall, function.Ptr()), u"call" + Blanks(12) + u"f"},
  };
  for (const auto& k : cases) EXPECT_EQ(Line(k.word), k.text) << int(k.word.code);

  // Without a buffer no object is read at all.
  for (const char16_t* pattern : {u"%(imop.obj)", u"%(imop)"}) {
    EXPECT_EQ(std::u16string(LCodeBuffer::FormatMnemonic(pattern, PointerWord(0, kForged, 0, typeObject))), u"?");
    EXPECT_EQ(std::u16string(LCodeBuffer::FormatMnemonic(pattern, PointerWord(0, widget.Ptr(), 0, typeObject))),
              u"?");
  }
  // A whole listing of forged objects goes through (class and function
  // links are followed as the interpreter follows them).
  for (int code = 0; code < 256; code++) {
    const bool link = code == codeCall || code == codeCallVirtual || code == codePushNew || code == codeAlloc ||
                      code == codePushCast;
    Emit(PointerWord(uint8_t(code), link ? nullptr : kForged, -1, typeObject));
  }
  Function()->DumpCode();
  const LTraceSink saved = SetTraceSink([](const std::string&) {});
  Function()->DumpCode();
  SetTraceSink(saved);
}

// Unusual numbers and placeholder texts in the templates.
TEST(VantorListingText, NumbersAndPlaceholderShapes) {
  LString nan;
  nan.NumberOf(std::numeric_limits<double>::quiet_NaN());
  LString inf;
  inf.NumberOf(-std::numeric_limits<double>::infinity());
  Word word = MakeWord(0, 255, 255, typeDouble, INT32_MIN);
  word.imop.number = std::numeric_limits<double>::quiet_NaN();
  Word infinity = word;
  infinity.imop.number = -std::numeric_limits<double>::infinity();
  const struct {
    const char16_t* pattern;
    Word word;
    std::u16string text;
  } cases[] = {
      {u"%(imop)", word, nan},
      {u"%(imop)", infinity, inf},
      {u"%(imm)%(+imm)", word, u"-2147483648-2147483648"},
      {u"%(sop1)%(sop2)%(op3)", word, u"25525510"},
      // Nested and unclosed placeholders: the name runs to the first ")".
      {u"%(%(imm))", word, u"?)"},
      {u"%(imm%(", word, u"imm%("},
      {u"%(", word, u""},
      {u"%", word, u"%"},
      {u"(imm)%(imm)%(imm", word, u"(imm)-2147483648imm"},
      {u"\U0001F600%(sop1)\xD800", word, u"\U0001F600" u"255\xD800"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(std::u16string(LCodeBuffer::FormatMnemonic(k.pattern, k.word)), k.text)
        << LString(k.pattern).ToMultiByte();
  }
}

// A compiler whose output reports back into it, a bounded number of times
// (without the bound a fault would overflow the stack instead of failing).
class EchoCompiler : public LCompiler {
 public:
  enum Echo { echoReport, echoError, echoWarning };
  explicit EchoCompiler(Echo echo) : LCompiler(nullptr, nullptr), m_echo(echo), m_saved(GetCurrent()) {
    SetCurrent();
  }
  ~EchoCompiler() override { LCompiler::SetCurrent(m_saved); }
  void OutputMessage(const LString& line) override {
    m_lines.push_back(line);
    if (m_depth >= 20) return;
    m_depth++;
    if (m_echo == echoReport) ReportErrorOnCurrent(31, u"echo", nullptr);
    if (m_echo == echoError) OnError(31, u"echo", nullptr);
    if (m_echo == echoWarning) OnWarning(170, 1, u"echo", nullptr);
    m_depth--;
  }
  Echo m_echo;
  int m_depth = 0;
  std::vector<std::u16string> m_lines;

 private:
  LCompiler* m_saved;
};

TEST(VantorCompilerAttack, ReportsRaisedByTheOutputAreDropped) {
  const struct {
    EchoCompiler::Echo echo;
    bool warning;
  } cases[] = {
      {EchoCompiler::echoReport, false}, {EchoCompiler::echoError, false}, {EchoCompiler::echoWarning, false},
      {EchoCompiler::echoReport, true},  {EchoCompiler::echoError, true},  {EchoCompiler::echoWarning, true},
  };
  for (const auto& k : cases) {
    EchoCompiler compiler(k.echo);
    if (k.warning) {
      compiler.OnWarning(165, 1, u"long", u"int");
    } else {
      compiler.OnError(56, u"foo", nullptr);
    }
    ASSERT_EQ(compiler.m_lines.size(), 1u) << int(k.echo) << k.warning;
    EXPECT_EQ(compiler.m_lines[0], k.warning ? u"warning: 'long' を 'int' に暗黙に変換しています\n"
                                             : u"error: 'foo' : 未定義シンボルです\n");
    EXPECT_EQ(compiler.m_nErrors, k.warning ? 0 : 1);
    EXPECT_EQ(compiler.m_nWarnings, k.warning ? 1 : 0);
    EXPECT_EQ(compiler.m_errStatement, k.warning ? 0 : 56);
    // Once the output is done, reports go out again.
    LCompiler::ReportErrorOnCurrent(129, u"x", nullptr);
    EXPECT_EQ(compiler.m_lines.size(), 2u);
    EXPECT_EQ(compiler.m_errStatement, 129);
  }
}

// A sink that compiles with a compiler of its own still reports there.
TEST(VantorCompilerAttack, AnotherCompilerReportsFromInsideAnOutput) {
  struct Outer : LCompiler {
    Outer() : LCompiler(nullptr, nullptr) {}
    void OutputMessage(const LString& line) override {
      m_lines.push_back(line);
      struct Inner : LCompiler {
        Inner() : LCompiler(nullptr, nullptr) {}
        void OutputMessage(const LString& text) override { m_lines.push_back(text); }
        std::vector<std::u16string> m_lines;
      } inner;
      LCurrentCompilerScope scope(&inner);
      LCompiler::ReportErrorOnCurrent(31, nullptr, nullptr);
      m_inner = inner.m_lines;
    }
    std::vector<std::u16string> m_lines, m_inner;
  } outer;
  LCurrentCompilerScope scope(&outer);
  outer.OnError(56, u"a", nullptr);
  EXPECT_EQ(outer.m_lines, std::vector<std::u16string>{u"error: 'a' : 未定義シンボルです\n"});
  EXPECT_EQ(outer.m_inner, std::vector<std::u16string>{u"error: 構文エラーです\n"});
  EXPECT_EQ(LCompiler::GetCurrent(), &outer);
}

TEST(VantorCompilerAttack, ParametersAreNeverExpandedAgain) {
  const struct {
    int32_t code;
    const char16_t *p0, *p1;
    std::u16string text;
  } cases[] = {
      {124, u"%(1)", u"%(0)", u"error: '%(1)' を '%(0)' に変換できません"},
      {56, u"%(0)", u"%(1)", u"error: '%(0)' : 未定義シンボルです (%(1))"},
      {12, u"%(", u")", u"error: %( ())"},
      {56, u"\U0001F600", u"\xD800", u"error: '\U0001F600' : 未定義シンボルです (\xD800)"},
      {INT32_MIN, u"a", nullptr, u"error: 'a' : "},
      {INT32_MAX, nullptr, u"b", u"error:  (b)"},
      {177, u"T", nullptr, u"error: T.operator := は定義されていないので = 演算子として実行します"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(std::u16string(LCompiler::FormatMessageText(u"error", k.code, k.p0, k.p1)), k.text) << k.code;
  }
  // The base output takes texts outside the BMP and lone surrogates.
  static std::string s_traced;
  s_traced.clear();
  const LTraceSink saved = SetTraceSink([](const std::string& text) { s_traced += text; });
  {
    LCompiler compiler(nullptr, nullptr);
    compiler.OnError(56, u"\U0001F600\xDC00\xD800", u"\xD800");
  }
  SetTraceSink(saved);
  EXPECT_FALSE(s_traced.empty());
  EXPECT_EQ(s_traced.back(), '\n');
}

// Reports from several threads, each with its own compiler or none.
TEST_F(VantorListingAttack, ReportsFromSeveralThreadsStayApart) {
  constexpr int kThreads = 6;
  constexpr int kStatements = 200;
  std::vector<int> errors(kThreads), lines(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &errors, &lines] {
      struct Counting : LCompiler {
        Counting() : LCompiler(nullptr, nullptr) {}
        void OutputMessage(const LString&) override { m_count++; }
        int m_count = 0;
      };
      if (t % 2 == 0) {
        // No compiler and no context: the report goes nowhere, safely.
        for (int i = 0; i < kStatements; i++) LCompiler::ReportErrorOnCurrent(56, u"x", nullptr);
        return;
      }
      Counting compiler;
      LCurrentCompilerScope scope(&compiler);
      for (int i = 0; i < kStatements; i++) {
        compiler.m_errStatement = 0;
        compiler.OnError(56, u"x", nullptr);
        compiler.OnError(31, nullptr, nullptr);
        LCompiler::ReportWarningOnCurrent(170, 1, nullptr, nullptr);
        EXPECT_EQ(compiler.FindOperator(u"instanceof"), 41);
      }
      errors[t] = compiler.m_nErrors;
      lines[t] = compiler.m_count;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; t += 2) {
    EXPECT_EQ(errors[t], kStatements);
    EXPECT_EQ(lines[t], kStatements);
  }
}

TEST(VantorCompilerAttack, LookupsOfOddTexts) {
  LCompiler compiler(nullptr, nullptr);
  const std::u16string longText(100000, u'a');
  const struct {
    std::u16string text;
    int32_t word, op;
  } cases[] = {
      {u"", -1, -1},          {u"i", -1, -1},         {u"in", 14, -1},          {u"int", 51, -1},
      {u"int ", -1, -1},      {u" int", -1, -1},      {u"@", -1, -1},           {u"instanceo", -1, -1},
      {u"instanceof", -1, 41}, {u"=", -1, 24},        {u"==", -1, 11},          {u"===", -1, 17},
      {u"====", -1, -1},      {u"<<=", -1, 35},       {u"]", -1, -1},           {std::u16string(u"in\0t", 4), -1, -1},
      {longText, -1, -1},     {u"\U0001F600", -1, -1}, {u"\xD800", -1, -1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(compiler.FindReservedWord(k.text), k.word) << LString(k.text).ToMultiByte();
    EXPECT_EQ(compiler.FindOperator(k.text), k.op) << LString(k.text).ToMultiByte();
  }
  for (int32_t code : {-1, 71, INT32_MIN, INT32_MAX}) EXPECT_EQ(LCompiler::GetReservedWordValue(code), 0u);
  for (int32_t code : {-1, 49, INT32_MIN, INT32_MAX}) EXPECT_EQ(LCompiler::GetOperatorDesc(code), nullptr);
}

// A long function lists only when somebody receives the lines.
TEST_F(VantorListingAttack, LongListingsGoOutOnlyToASink) {
  m_code->m_code.assign(1000000, MakeWord(codeNop));
  Function()->DumpCode();  // no sink: nothing is built
  m_code->m_code.resize(70000);
  m_code->m_code.back() = MakeWord(codeInvalid);
  static int64_t s_lines = 0;
  static std::string s_last;
  s_lines = 0;
  const LTraceSink saved = SetTraceSink([](const std::string& text) {
    s_lines++;
    s_last = text;
  });
  Function()->DumpCode();
  SetTraceSink(saved);
  EXPECT_EQ(s_lines, 70000);
  EXPECT_EQ(s_last, "#69999: ???\n");
}

}  // namespace
}  // namespace VantorCompilerTest
