// Statements compiled end to end: texts through the compiler's entry
// points into function objects, run on the machine, their listings and
// messages.
#pragma once
#include <string>
#include <vector>

#include "vantor_call_fixture.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {

class StatementFixture : public CallFixture {
 protected:
  void TearDown() override {
    m_compiled.clear();
    CallFixture::TearDown();
  }

  // text compiled as statements of a function returning type; null after
  // an error. The messages are in m_messages.
  LFunctionObj* Statements(const std::u16string& text, const LType& type = LType(typeInt64),
                           LClass* thisClass = nullptr) {
    m_messages.clear();
    LPtr<LFunctionObj> function =
        LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), type, thisClass, &m_messages);
    m_compiled.push_back(function);
    return function.Ptr();
  }
  LFunctionObj* Expression(const std::u16string& text, const LType* type = nullptr) {
    m_messages.clear();
    LPtr<LFunctionObj> function = LCompiler::CompileExpressionAsFunc(*m_vm, LString(text), nullptr, &m_messages, type);
    m_compiled.push_back(function);
    return function.Ptr();
  }
  // The slot of the value the function returns; fails the test on an
  // exception.
  uint64_t Result(LFunctionObj* function) {
    if (!function) {
      ADD_FAILURE() << "not compiled: " << LString(m_messages).ToMultiByte();
      return 0;
    }
    const auto run = Run(function);
    EXPECT_FALSE(run.exception);
    return run.value.m_slot;
  }
  // The listing lines of a function's code.
  static std::vector<std::u16string> Lines(const LFunctionObj* function) {
    std::vector<std::u16string> lines;
    if (!function || !function->m_code) return lines;
    const LCodeBuffer& code = *function->m_code;
    for (size_t i = 0; i < code.m_code.size(); i++)
      lines.push_back(code.FormatInstruction(code.m_code[i], static_cast<int32_t>(i)));
    return lines;
  }
  static std::vector<int32_t> CodesOf(const LFunctionObj* function) {
    std::vector<int32_t> codes;
    if (function && function->m_code)
      for (const Word& word : function->m_code->m_code) codes.push_back(word.code);
    return codes;
  }
  // Whether a message line holds the fixed part of a message's text.
  bool HasMessage(int32_t code) const { return HasMessageIn(m_messages, code); }
  static bool HasMessageIn(const std::u16string& messages, int32_t code) {
    // The longest stretch of the text between its placeholders.
    const std::u16string text = LCompiler::GetMessageText(code);
    std::u16string longest;
    for (size_t at = 0; at <= text.size();) {
      size_t next = text.find(u"%(", at);
      if (next == std::u16string::npos) next = text.size();
      if (next - at > longest.size()) longest = text.substr(at, next - at);
      at = next + 4;
    }
    return !longest.empty() && messages.find(longest) != std::u16string::npos;
  }
  int32_t LineCount() const {
    int32_t n = 0;
    for (char16_t c : m_messages) n += c == u'\n';
    return n;
  }

  LString m_messages;
  std::vector<LPtr<LFunctionObj>> m_compiled;
};

}  // namespace VantorCompilerTest
