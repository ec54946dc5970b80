// The compiler tests' fixture: an initialised machine current on the
// thread, a context, a code buffer to fill word by word (until compile
// contexts open over one), a listing helper, a run helper over
// SyncCallFunction and test natives. Each test ends with the machine's
// objects all given back (the heap's own count).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorCompilerTest {

using namespace Vantor;
using Word = LCodeBuffer::Word;

inline Word MakeWord(uint8_t code, uint8_t sop1 = 0, uint8_t sop2 = 0, uint8_t op3 = 0, int32_t imm = 0,
                     uint64_t imop = 0) {
  Word word{};
  word.code = code;
  word.sop1 = sop1;
  word.sop2 = sop2;
  word.op3 = op3;
  word.imm = imm;
  word.imop.word = imop;
  return word;
}

inline Word PointerWord(uint8_t code, const void* pointer, int32_t imm = 0, uint8_t op3 = 0) {
  Word word = MakeWord(code, 0, 0, op3, imm);
  word.imop.pointer = const_cast<void*>(pointer);
  return word;
}

class CompilerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_live = Object::LiveBlocks();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    m_context = new LContext(m_vm);
    m_savedContext = LContext::GetCurrent();
    m_context->SetCurrent();
    m_code = std::make_shared<LCodeBuffer>();
  }
  void TearDown() override {
    LContext::SetCurrent(m_savedContext);
    m_functions.clear();
    m_code.reset();
    delete m_context;
    LPtr<LVirtualMachine>::Release(m_vm);
    EXPECT_EQ(Object::LiveBlocks(), m_live);
  }

  int32_t Emit(const Word& word) {
    m_code->m_code.push_back(word);
    return static_cast<int32_t>(m_code->m_code.size() - 1);
  }

  // The listing of the code buffer, one "#i: line\n" per word.
  std::u16string Listing() const {
    std::u16string text;
    for (size_t i = 0; i < m_code->m_code.size(); i++) {
      text += u"#" + std::u16string(LString().IntegerOf(int64_t(i))) + u": ";
      text += m_code->FormatInstruction(m_code->m_code[i], static_cast<int32_t>(i));
      text += u'\n';
    }
    return text;
  }

  // A function of the code buffer, kept until the test ends.
  LFunctionObj* Function(LType returnType = LType(typeInt64)) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_returnType = returnType;
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::move(prototype));
    function->SetCode(0, m_code);
    m_functions.emplace_back(function);
    return function;
  }

  // A native the compiler may evaluate at compile time when constExpr.
  LFunctionObj* Native(const char16_t* name, LNativeEntry entry, uint8_t constExpr = 1) {
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
    function->m_name = name;
    function->SetNativeEntry(std::move(entry), constExpr);
    m_functions.emplace_back(function);
    return function;
  }

  LContext::CallResult Run(LFunctionObj* function, const LValue* arguments = nullptr, int32_t count = 0) {
    return m_context->SyncCallFunction(function, arguments, count);
  }

  int64_t m_live = 0;
  LVirtualMachine* m_vm = nullptr;
  LContext* m_context = nullptr;
  LContext* m_savedContext = nullptr;
  std::shared_ptr<LCodeBuffer> m_code;
  std::vector<LPtr<LFunctionObj>> m_functions;
};

}  // namespace VantorCompilerTest
