// Arbitrary bytes decoded as a source text (the text file rules: byte
// order marks, UTF-16, UTF-8, Shift-JIS) and compiled three ways on one
// initialised machine: as the statements of a void function (never run),
// as an expression function and as a constant expression. Every function
// produced is listed line by line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_memory_file.h"

namespace {

void ListCode(const Vantor::LFunctionObj* function) {
  if (!function || !function->m_code) return;
  const Vantor::LCodeBuffer& code = *function->m_code;
  for (size_t i = 0; i < code.m_code.size(); i++) {
    const Vantor::LString line = code.FormatInstruction(code.m_code[i], static_cast<int32_t>(i));
    if (line.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static Vantor::LVirtualMachine* machine = [] {
    auto* made = new Vantor::LVirtualMachine();
    made->Initialize();
    made->SetCurrent();
    return made;
  }();
  auto file = std::make_shared<MemoryFile>(std::string(reinterpret_cast<const char*>(data), size),
                                           size % 2 ? -1 : -2);
  Vantor::LSourceFile source;
  if (!source.ReadTextFile(file)) return 0;
  const Vantor::LString text(static_cast<const std::u16string&>(source));

  Vantor::LContext context(machine, 256);
  Vantor::LContext* saved = Vantor::LContext::GetCurrent();
  context.SetCurrent();
  {
    Vantor::LString messages;
    Vantor::LPtr<Vantor::LFunctionObj> statements =
        Vantor::LCompiler::CompileStatementsAsFunc(*machine, text, Vantor::LType(), nullptr, &messages);
    ListCode(statements.Ptr());
    Vantor::LPtr<Vantor::LFunctionObj> expression =
        Vantor::LCompiler::CompileExpressionAsFunc(*machine, text, nullptr, &messages, nullptr);
    ListCode(expression.Ptr());
    if (Vantor::LCompiler::GetCurrent()) std::abort();
    Vantor::LValue value;
    Vantor::LCompiler::EvalConstExpr(value, text.c_str(), text.size());
  }
  Vantor::LContext::SetCurrent(saved);
  return 0;
}
