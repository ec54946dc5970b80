// Arbitrary text (UTF-8) read as type texts on a fresh machine that
// declares generic classes, structures and namespaces, with a compiler
// current that compiles the instances' bodies: the first byte picks the
// reader (type expressions, Function prototypes, generic argument lists,
// each with reporting on or off). Every failure must leave the index where
// it was and a success move it forward; the heap holds no more blocks once
// the machine is gone.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

const char16_t kGenerics[] =
    u"class Box<T> { public T v; public long size() { return sizeof(T); } }\n"
    u"struct Pair<A, B> { A a; B b; }\n"
    u"namespace Space<T> { T held; }\n"
    u"class Node<T> { public Node<T> next; public T[] items; }\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 12)) return 0;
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
    Vantor::LContext context(machine.Ptr(), 256);
    Vantor::LContext* saved = Vantor::LContext::GetCurrent();
    context.SetCurrent();
    {
      Vantor::LSourceFile declarations(kGenerics);
      Vantor::LCompiler compiler(machine.Ptr(), nullptr);
      Vantor::LCompiler* savedCompiler = Vantor::LCompiler::GetCurrent();
      compiler.SetCurrent();
      compiler.CompileSource(&declarations);
      if (compiler.m_nErrors != 0) std::abort();
      const uint8_t mode = data[0];
      const bool report = (mode & 4) != 0;
      Vantor::LString text;
      text.FromUTF8(data + 1, size - 1);
      Vantor::LStringParser parser(text);
      while (parser.GetIndex() < parser.GetEnd()) {
        const uint32_t before = parser.GetIndex();
        bool read = false;
        switch (mode & 3) {
          case 0:
          case 3: {
            Vantor::LType type;
            read = parser.NextTypeExpr(type, report, machine.Ptr(), nullptr, true, (mode & 3) == 0);
            break;
          }
          case 1: {
            Vantor::LPrototype prototype;
            read = parser.ParsePrototype(prototype, report, machine.Ptr(), nullptr);
            break;
          }
          case 2: {
            std::vector<Vantor::LType> types;
            Vantor::LString name;
            read = parser.ParseGenericArgs(types, name, report, Vantor::LString(u"Box"), machine.Ptr(), nullptr);
            break;
          }
        }
        if (read && parser.GetIndex() <= before) std::abort();
        if (parser.GetIndex() == before) {
          Vantor::LString token;
          if (parser.NextToken(token) == Vantor::LStringParser::tokenNothing) break;
        }
      }
      Vantor::LCompiler::SetCurrent(savedCompiler);
    }
    Vantor::LContext::SetCurrent(saved);
  }
  if (Vantor::Object::LiveBlocks() != live) std::abort();
  return 0;
}
