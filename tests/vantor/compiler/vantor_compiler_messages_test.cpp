// Compiler messages: the table against its transcription, the line each
// report makes (location, kind, parameters), the one-error-per-statement
// rule, the warning level, the runtime's reports through the current
// compiler or context, and the base output in code page 932.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/debug_capture.h"
#include "system/s_system.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_fixture.h"
#include "vantor/compiler/vantor_compiler_tables.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_compiler_messages_test {

// Keeps every line handed to the output, current while it lives.
class LineCompiler : public LCompiler {
 public:
  explicit LineCompiler(LStringParser* parser = nullptr) : LCompiler(nullptr, parser), m_saved(GetCurrent()) {
    SetCurrent();
  }
  ~LineCompiler() override { LCompiler::SetCurrent(m_saved); }
  void OutputMessage(const LString& line) override { m_lines.push_back(line); }
  std::vector<std::u16string> m_lines;

 private:
  LCompiler* m_saved;
};

TEST(VantorCompilerMessageTable, EqualsItsTranscription) {
  const auto rows = ReadTableFile("message_table.txt");
  ASSERT_EQ(rows.size(), size_t(LCompiler::kMessageCount));
  for (int32_t code = 0; code < LCompiler::kMessageCount; code++) {
    ASSERT_EQ(rows[code].size(), 2u) << code;
    EXPECT_EQ(Number(rows[code][0]), code);
    EXPECT_EQ(LCompiler::s_messageTable[code].code, code);
    EXPECT_EQ(std::u16string(LCompiler::s_messageTable[code].text), rows[code][1]) << code;
    EXPECT_EQ(LCompiler::GetMessageText(code), LCompiler::s_messageTable[code].text);
  }
  // Outside the table: the empty text, nothing read past its ends.
  for (int32_t code : {-1, 178, 200, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(std::u16string(LCompiler::GetMessageText(code)), u"") << code;
    EXPECT_EQ(std::u16string(LCompiler::FormatMessageText(u"error", code, nullptr, nullptr)), u"error: ") << code;
  }
}

// An English engine reports in English: every text has one, with the
// stored text's parameters; other languages keep the stored texts.
TEST(VantorCompilerMessageTable, TheEnglishTextsKeepTheParameters) {
  const MSystem::LanguageType saved = MSystem::g_languageTarget;
  const auto count = [](const std::u16string& text, const std::u16string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
  for (int32_t code = 0; code < LCompiler::kMessageCount; code++) {
    const std::u16string stored = LCompiler::GetMessageText(code);
    const std::u16string english = LCompiler::GetLocalMessageText(code);
    EXPECT_EQ(english.empty(), stored.empty()) << code;
    EXPECT_TRUE(std::all_of(english.begin(), english.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; }))
        << code;
    for (const char16_t* parameter : {u"%(0)", u"%(1)"})
      EXPECT_EQ(count(english, parameter), count(stored, parameter)) << code;
  }
  for (int32_t code : {-1, 178, INT32_MIN}) EXPECT_EQ(std::u16string(LCompiler::GetLocalMessageText(code)), u"");
  EXPECT_EQ(std::u16string(LCompiler::FormatMessageText(u"error", 56, u"foo", nullptr)), u"error: 'foo' : undefined symbol");
  EXPECT_EQ(std::u16string(LCompiler::FormatMessageText(u"error", 124, u"int", u"String")),
            u"error: cannot convert 'int' to 'String'");
  MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  for (int32_t code = 0; code < LCompiler::kMessageCount; code++)
    EXPECT_EQ(LCompiler::GetLocalMessageText(code), LCompiler::GetMessageText(code)) << code;
  MSystem::g_languageTarget = saved;
}

TEST(VantorCompilerMessageText, ParametersFillOrFollowTheText) {
  const struct {
    const char16_t* kind;
    int32_t code;
    const char16_t *p0, *p1;
    std::u16string text;
  } cases[] = {
      {u"error", 56, u"foo", nullptr, u"error: 'foo' : 未定義シンボルです"},
      {u"error", 124, u"int", u"String", u"error: 'int' を 'String' に変換できません"},
      {u"error", 129, u"x", u"y", u"error: 'x' が見つかりません (y)"},
      {u"error", 92, u"x", u"y", u"error: 'x' : 'y' は定義されていない演算子です"},
      {u"warning", 165, u"long", u"int", u"warning: 'long' を 'int' に暗黙に変換しています"},
      // Null and empty parameters count as empty.
      {u"error", 56, u"", u"", u"error: 未定義シンボルです"},
      {u"error", 124, nullptr, nullptr, u"error: '' を '' に変換できません"},
      {u"error", 12, u"note", nullptr, u"error: note"},
      {u"warning", 12, nullptr, u"p", u"warning:  (p)"},
      {nullptr, 56, u"foo", u"bar", u"'foo' : 未定義シンボルです (bar)"},
      {u"error", 0, u"a", u"b", u"error: 'a' :  (b)"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(std::u16string(LCompiler::FormatMessageText(k.kind, k.code, k.p0, k.p1)), k.text) << k.code;
  }
}

TEST(VantorCompilerMessageLine, LocationIsFileLineAndColumnInsideTheText) {
  LTextFileParser source(u"first\nsecond\n  third line\n");
  source.m_fileName = u"a";
  LStringParser bare(u"x = 1;\ny");
  const struct {
    LStringParser* parser;
    uint32_t index;
    std::u16string location;
  } cases[] = {
      {&source, 20, u"a(3:7)"},  // "  third line": the 'r' is column 7
      {&source, 0, u"a(1:0)"},   // the first line has its position too
      {&source, 4, u"a(1:4)"},
      {&source, 5, u"a(1:5)"},   // the line feed belongs to its line
      {&source, 6, u"a(2:0)"},
      {&source, 25, u"a(3:12)"},
      {&source, 26, u"a"},        // at the end of the text: no position
      {&source, 1000, u"a"},
      {&bare, 7, u"(2:0)"},       // no file name
      {&bare, 8, u""},
      {nullptr, 0, u""},
  };
  for (const auto& k : cases) {
    LineCompiler compiler(k.parser);
    if (k.parser) k.parser->SeekIndex(k.index);
    EXPECT_EQ(std::u16string(compiler.GetSourceLocation()), k.location) << k.index;
  }
  source.SeekIndex(20);
  LineCompiler compiler(&source);
  compiler.OnError(56, u"foo", nullptr);
  ASSERT_EQ(compiler.m_lines.size(), 1u);
  EXPECT_EQ(compiler.m_lines[0], u"a(3:7):error: 'foo' : 未定義シンボルです\n");
  EXPECT_EQ(compiler.m_nErrors, 1);
  EXPECT_EQ(compiler.m_errStatement, 56);
  EXPECT_EQ(std::u16string(compiler.FormatMessage(u"warning", 169, nullptr, nullptr)), u"a(3:7):warning: 意図した ';' ですか？\n");
}

TEST(VantorCompilerMessageLine, OneErrorPerStatementAndTheWarningLevel) {
  LineCompiler compiler;
  EXPECT_EQ(compiler.m_nWarningLevel, 3);
  compiler.OnError(124, u"int", u"String");
  compiler.OnError(129, u"x", u"y");         // the statement has its error
  compiler.OnWarning(169, 1, nullptr, nullptr);  // and no warning follows it
  EXPECT_EQ(compiler.m_nErrors, 1);
  EXPECT_EQ(compiler.m_nWarnings, 0);
  EXPECT_EQ(compiler.m_errStatement, 124);
  ASSERT_EQ(compiler.m_lines.size(), 1u);
  EXPECT_EQ(compiler.m_lines[0], u"error: 'int' を 'String' に変換できません\n");

  compiler.m_errStatement = 0;  // the next statement
  compiler.OnError(129, u"x", u"y");
  EXPECT_EQ(compiler.m_lines.back(), u"error: 'x' が見つかりません (y)\n");
  EXPECT_EQ(compiler.m_nErrors, 2);

  const struct {
    int32_t warningLevel, level;
    bool shown;
  } levels[] = {{3, 4, false}, {3, 3, true}, {3, 1, true}, {4, 4, true}, {1, 2, false}, {1, 1, true}};
  for (const auto& k : levels) {
    compiler.m_errStatement = 0;
    compiler.m_nWarningLevel = k.warningLevel;
    const size_t lines = compiler.m_lines.size();
    const int32_t warnings = compiler.m_nWarnings;
    compiler.OnWarning(172, k.level, nullptr, nullptr);
    EXPECT_EQ(compiler.m_lines.size(), lines + (k.shown ? 1 : 0)) << k.warningLevel << "/" << k.level;
    EXPECT_EQ(compiler.m_nWarnings, warnings + (k.shown ? 1 : 0));
    EXPECT_EQ(compiler.m_errStatement, 0);  // warnings never set it
  }
  EXPECT_EQ(compiler.m_lines.back(), u"warning: ローカル記憶領域に構造体や配列を確保しています\n");
}

TEST(VantorCompilerMessageLine, RuntimeErrorsShowOverAPendingOne) {
  LineCompiler compiler;
  compiler.OnError(31, nullptr, nullptr);
  LCompiler::ReportErrorOnCurrent(13, u"C", nullptr);  // shown although 31 is pending
  compiler.OnError(56, u"z", nullptr);                 // then the statement has 13
  LCompiler::ReportWarningOnCurrent(21, 1, nullptr, nullptr);
  ASSERT_EQ(compiler.m_lines.size(), 2u);
  EXPECT_EQ(compiler.m_lines[0], u"error: 構文エラーです\n");
  EXPECT_EQ(compiler.m_lines[1], u"error: 'C' : クラスの多重派生は出来ません\n");
  EXPECT_EQ(compiler.m_nErrors, 2);
  EXPECT_EQ(compiler.m_errStatement, 13);
  compiler.m_errStatement = 0;
  LCompiler::ReportWarningOnCurrent(21, 3, u"f", u"long()");
  EXPECT_EQ(compiler.m_lines.back(), u"warning: 'f' : 関数の返り値型が一致しません (long())\n");
}

class VantorCompilerMessageContext : public CompilerFixture {};

// Without a compiler an error is raised in the current context, of no
// particular class, with the "error" text; a warning does nothing.
TEST_F(VantorCompilerMessageContext, WithoutACompilerTheContextRaises) {
  ASSERT_EQ(LCompiler::GetCurrent(), nullptr);
  LCompiler::ReportWarningOnCurrent(21, 1, u"f", nullptr);
  EXPECT_EQ(m_context->except, nullptr);
  LCompiler::ReportErrorOnCurrent(56, u"foo", nullptr);
  ASSERT_NE(m_context->except, nullptr);
  LString text;
  m_context->except->AsString(text);
  EXPECT_EQ(std::u16string(text), u"error: 'foo' : 未定義シンボルです");
  ASSERT_NE(m_context->except->m_class, nullptr);
  EXPECT_EQ(std::u16string(m_context->except->m_class->m_name), u"Exception");
  m_context->ClearException();
  // With no context either, nothing happens.
  LContext::SetCurrent(nullptr);
  LCompiler::ReportErrorOnCurrent(56, u"foo", nullptr);
}

// The base output writes each line in code page 932 through "%s\n".
TEST(VantorCompilerMessageOutput, BaseOutputTracesTheLineInCodePage932) {
  static std::string s_traced;
  s_traced.clear();
  const LTraceSink saved = SetTraceSink([](const std::string& text) { s_traced += text; });
  {
    LCompiler compiler(nullptr, nullptr);
    compiler.OnError(58, nullptr, nullptr);
  }
  SetTraceSink(saved);
  // "this は存在しません" in code page 932.
  EXPECT_EQ(s_traced, "error: this \x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\n\n");
}

// With no sink installed the lines reach the debug output: an error's
// line, and a whole source's errors with their locations.
using VantorCompilerMessageDebugOutput = CompilerFixture;

TEST_F(VantorCompilerMessageDebugOutput, WithoutASinkTheLinesGoToTheDebugOutput) {
  const LTraceSink saved = SetTraceSink(nullptr);
  std::string single, source;
  {
    DebugCapture debug;
    {
      LCompiler compiler(nullptr, nullptr);
      compiler.OnError(58, nullptr, nullptr);
    }
    single = debug.Text();
  }
  {
    DebugCapture debug;
    LCompiler compiler(m_vm, nullptr);
    LSourceFile file(u"long a = 1;\nlong b = undefinedName + ;\n");
    LCurrentCompilerScope current(&compiler);
    compiler.CompileSource(&file);
    source = debug.Text();
  }
  SetTraceSink(saved);
  // "this は存在しません", as the debug output hands it on (UTF-8).
  EXPECT_EQ(single, "error: this \xE3\x81\xAF\xE5\xAD\x98\xE5\x9C\xA8\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\n\n");
  EXPECT_EQ(source.find("(2:22):error: "), 0u) << source;
  EXPECT_NE(source.find("(undefinedName)"), std::string::npos) << source;
}

}  // namespace
}  // namespace VantorCompilerTest
