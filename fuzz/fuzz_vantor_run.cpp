// Arbitrary text (UTF-8) read as a source text, compiled
// as a whole source on a fresh initialised machine after a first line
// "@error fuzz" (its top-level code is kept from running), then its
// function "long main()", when it has one, run in slices: a bounded number
// of slices, then aborted. Every script fault must end as a script
// exception or the abort, and the engine's heap must hold no more blocks
// after the machine is gone than before it was made.
//
// Texts naming the host's files, directories, consoles, threads, sleeps
// or other machines are skipped: a script may reach the file system and
// block through them, which is no fault of the runtime.
#include <cstdlib>
#include <string>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

bool NamesTheHost(const std::u16string& text) {
  static const char16_t* const kWords[] = {u"File",   u"Directory", u"Console", u"Thread", u"Task", u"sleep",
                                           u"wait",   u"Vantor",    u"include", u"import", u"load", u"save",
                                           u"read",   u"Class",     u"System",  u"path",   u"@",    u"native"};
  for (const char16_t* word : kWords)
    if (text.find(word) != std::u16string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  Vantor::LString decoded;
  decoded.FromUTF8(data, size);
  if (NamesTheHost(decoded)) return 0;
  Vantor::LSourceFile source((u"@error fuzz\n" + static_cast<const std::u16string&>(decoded)).c_str());

  // A first machine made and dropped: what the runtime makes once per
  // process is not counted below.
  static const bool warmed = [] {
    Vantor::LPtr<Vantor::LVirtualMachine> first(new Vantor::LVirtualMachine());
    first->Initialize();
    return true;
  }();
  (void)warmed;
  const int64_t live = Vantor::Object::LiveBlocks();
  {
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
      }
      Vantor::LPtr<Vantor::LFunctionObj> main;
      if (Vantor::LFunctionList* list = machine->m_globalNamespace->GetFunctionListAs(u"main"))
        for (const auto& function : list->m_functions)
          if (function && function->m_prototype && function->m_prototype->m_arguments.empty() &&
              function->m_prototype->m_returnType.m_code == Vantor::typeInt64 && !function->m_prototype->m_ownerClass)
            main = function;
      if (main && main->m_code) {
        Vantor::LContext::CallState call;
        bool done = context.BeginCall(call, main.Ptr(), nullptr, 0);
        for (int32_t slice = 0; !done && slice < 8; slice++) done = context.ContinueCall(call, 5);
        if (!done) context.PostInterrupt(Vantor::LContext::interruptAbort, nullptr);
        for (int32_t slice = 0; !done && slice < 64; slice++) done = context.ContinueCall(call, 5);
        if (!done) std::abort();  // an abort must end the call
      }
      Vantor::LContext::SetCurrent(saved);
    }
  }
  // Classes, functions and objects the source made all go with the
  // machine: a block left is a leak of the runtime.
  if (Vantor::Object::LiveBlocks() != live) std::abort();
  return 0;
}
