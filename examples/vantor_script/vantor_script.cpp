// Compiles a Vantor source file (its top-level code runs once), calls one
// of its functions from C++, then compiles a file with an error: each
// compiler message names the file, line and column.
//   vantor_script <folder of shapes.vt and broken.vt>
#include <cstdio>
#include <string>
#include <vector>

#include "system/s_system.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_virtual_machine.h"

using namespace Vantor;

namespace {

// A compiler whose messages the program keeps (without this they go to
// the debug output).
class KeepingCompiler : public LCompiler {
 public:
  explicit KeepingCompiler(LVirtualMachine* machine) : LCompiler(machine, nullptr) {}
  void OutputMessage(const LString& line) override {
    std::vector<uint8_t> bytes;
    line.ToUTF8(bytes);
    lines.emplace_back(bytes.begin(), bytes.end());
  }
  std::vector<std::string> lines;
};

LString Wide(const std::string& utf8) {
  LString text;
  text.FromUTF8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
  return text;
}

// Compiles the file of the folder; false when the compiler reported an error.
bool Compile(LVirtualMachine* vm, const std::string& folder, const char16_t* name) {
  KeepingCompiler compiler(vm);
  LCurrentCompilerScope current(&compiler);
  LSubDirectory directory(nullptr, Wide(folder).c_str());
  compiler.IncludeSource(LString(name), &directory);
  for (const std::string& line : compiler.lines) std::printf("%s", line.c_str());
  return compiler.m_nErrors == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantor_script <folder>\n");
    return 64;
  }
  MSystem::Initialize();
  auto* vm = new LVirtualMachine();
  vm->Initialize();
  vm->SetCurrent();
  auto* context = new LContext(vm);
  context->SetCurrent();

  int status = Compile(vm, argv[1], u"shapes.vt") ? 0 : 1;
  // The function by name; the arguments as the prototype declares them.
  LFunctionList* overloads = vm->m_globalNamespace->GetFunctionListAs(u"area");
  if (overloads && !overloads->m_functions.empty()) {
    const LValue arguments[] = {LValue(typeInt64, 6), LValue(typeInt64, 7)};
    LContext::CallResult result = context->SyncCallFunction(overloads->m_functions[0].Ptr(), arguments, 2);
    if (result.exception) status = 1;
    std::printf("area(6, 7) = %lld\n", static_cast<long long>(result.value.m_slot));
  } else {
    status = 1;
  }
  // A source with an error: reported with its place, nothing of it runs.
  if (Compile(vm, argv[1], u"broken.vt")) status = 1;

  std::fflush(stdout);
  LContext::SetCurrent(nullptr);
  delete context;
  LPtr<LVirtualMachine>::Release(vm);
  MSystem::Finalize();
  return status;
}
