// Arbitrary bytes decoded as a source text (the text file rules: byte
// order marks, UTF-16, UTF-8, Shift-JIS) after a first line "@error fuzz",
// compiled as a whole source on a fresh initialised machine: the error
// keeps the top-level code from running, while declarations, classes,
// enumerations, directives and function bodies are all compiled. Every
// function the source left in the global namespace and its classes is
// listed line by line. Modules are never loaded (the machine's producers
// are removed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_namespace.h"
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

// The functions of a namespace, of its classes and nested namespaces (each
// once, a bounded walk).
void ListNamespace(Vantor::LNamespace* root) {
  std::vector<Vantor::LNamespace*> pending{root};
  std::vector<Vantor::LNamespace*> seen;
  while (!pending.empty() && seen.size() < 4096) {
    Vantor::LNamespace* scope = pending.back();
    pending.pop_back();
    bool known = false;
    for (Vantor::LNamespace* each : seen) known = known || each == scope;
    if (!scope || known) continue;
    seen.push_back(scope);
    for (const auto& [name, list] : scope->m_functions)
      for (const auto& function : list.m_functions) ListCode(function.Ptr());
    if (auto* cls = dynamic_cast<Vantor::LClass*>(scope))
      for (const auto& function : cls->m_functionTable.m_functions) ListCode(function.Ptr());
    for (const auto& [name, object] : scope->m_objects) pending.push_back(object.Ptr());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto file = std::make_shared<MemoryFile>(std::string(reinterpret_cast<const char*>(data), size),
                                           size % 2 ? -1 : -2);
  Vantor::LSourceFile decoded;
  if (!decoded.ReadTextFile(file)) return 0;
  Vantor::LSourceFile source((u"@error fuzz\n" + static_cast<const std::u16string&>(decoded)).c_str());

  Vantor::LPtr<Vantor::LVirtualMachine> machine(new Vantor::LVirtualMachine());
  machine->Initialize();
  machine->GetModuleProducer().m_producers.clear();
  machine->SetCurrent();
  {
    Vantor::LContext context(machine.Ptr(), 256);
    Vantor::LContext* saved = Vantor::LContext::GetCurrent();
    context.SetCurrent();
    {
      Vantor::LCompiler compiler(machine.Ptr(), nullptr);
      Vantor::LCompiler* savedCompiler = Vantor::LCompiler::GetCurrent();
      compiler.SetCurrent();
      compiler.CompileSource(&source);
      Vantor::LCompiler::SetCurrent(savedCompiler);
      if (compiler.m_nErrors == 0) std::abort();  // "@error" always counts
    }
    ListNamespace(machine->m_globalNamespace.Ptr());
    Vantor::LContext::SetCurrent(saved);
  }
  // Its destructor leaves no current machine behind.
  machine = nullptr;
  return 0;
}
