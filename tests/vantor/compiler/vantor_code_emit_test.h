// A compiler over the fixture's code buffer: a compile context with a
// function nest, nests pushed and popped by hand, and the reported
// messages recorded.
#pragma once
#include <string>
#include <vector>

#include "vantor_compiler_fixture.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_instruction_set.h"

namespace VantorCompilerTest {

class RecordingCompiler : public LCompiler {
 public:
  using LCompiler::LCompiler;
  void OnError(int32_t code, const char16_t* param0, const char16_t* param1) override {
    errors.push_back(code);
    LCompiler::OnError(code, param0, param1);
  }
  void OnWarning(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) override {
    warnings.push_back(code);
    warningLevels.push_back(level);
    LCompiler::OnWarning(code, level, param0, param1);
  }
  void OutputMessage(const LString& line) override { lines.push_back(line); }

  std::vector<int32_t> errors;
  std::vector<int32_t> warnings;
  std::vector<int32_t> warningLevels;  // beside warnings
  std::vector<std::u16string> lines;
};

class EmitFixture : public CompilerFixture {
 protected:
  using XValue = LCompiler::XValue;
  using CodeNest = LCompiler::CodeNest;

  void SetUp() override {
    CompilerFixture::SetUp();
    m_compiler = std::make_unique<RecordingCompiler>(m_vm, nullptr);
    m_ctx = std::make_shared<LCompiler::Context>();
    m_ctx->m_pCodeBuffer = m_code;
    m_ctx->m_pNest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    m_compiler->m_pCtx = m_ctx;
  }
  void TearDown() override {
    m_ctx.reset();
    m_compiler.reset();
    CompilerFixture::TearDown();
  }

  LCompiler& C() { return *m_compiler; }
  LExprValueList& Stack() { return m_ctx->m_arrayValueStack; }
  const std::vector<Word>& Code() const { return m_code->m_code; }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Word& word : m_code->m_code) codes.push_back(word.code);
    return codes;
  }
  const std::vector<int32_t>& Errors() const { return m_compiler->errors; }
  // A new statement: its first error is shown again.
  void NextStatement() { m_compiler->m_errStatement = 0; }

  std::shared_ptr<CodeNest> PushNest(int32_t type) {
    auto nest = std::make_shared<CodeNest>(type);
    nest->m_pParent = m_ctx->m_pNest;
    m_ctx->m_pNest = nest;
    return nest;
  }
  void PopNest() { m_ctx->m_pNest = m_ctx->m_pNest->m_pParent; }
  // count one-slot int locals in the current nest.
  void DeclareInts(int32_t count) {
    auto array = m_ctx->m_pNest->GetLocalVarArray();
    for (int32_t i = 0; i < count; i++)
      array->AddLocalVar(u"v" + std::u16string(LString().IntegerOf(int64_t(array->m_count))), LType(typeInt32));
  }

  // A non-constant value on the stack as a pushed word would give it.
  XValue StackInt() {
    auto value = std::make_shared<LExprValue>(typeInt32, 0, false);
    C().PushExprValue(value);
    return value;
  }
  XValue StackObject() {
    auto value = std::make_shared<LExprValue>(LType(m_vm->GetObjectClass()), nullptr, false, false, 0);
    C().PushExprValue(value);
    C().ChainStackObject(value);
    return value;
  }

  std::unique_ptr<RecordingCompiler> m_compiler;
  std::shared_ptr<LCompiler::Context> m_ctx;
};

}  // namespace VantorCompilerTest
