// Runs scripts that loop for ever and stops them: a Kavren script stopped
// from another thread and one ended by a run time limit, then the same for
// Vantor top-level code. Each stopped run answers a result of its own.
//   stop_script <folder of forever.ks and forever.vt>
#include <cstdio>
#include <string>
#include <thread>

#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/clock.h"
#include "system/s_string.h"
#include "system/s_system.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

std::u16string Wide(const std::string& utf8) {
  MSystem::SString text;
  text.SetUTF8(utf8.c_str());
  return std::u16string(text.GetString(), text.GetTextLength());
}

// Calls stop until it answers that it stopped something (the run may not
// have begun yet), from a thread of its own.
template <typename Stop>
std::thread Stopper(Stop stop) {
  return std::thread([stop] {
    while (!stop()) platform::Sleep(10);
  });
}

int RunKavren(const std::string& folder) {
  using Kavren::KSVirtualMachine;
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0x01);
  const std::u16string file = Wide(folder + "/forever.ks");
  int status = 0;

  // Stopped from another thread: StopScripts ends every load running now.
  std::thread stopper = Stopper([vm] { return vm->StopScripts() > 0; });
  if (vm->LoadScriptFile(file.c_str(), nullptr) || vm->GetLastLoadResult() != KSVirtualMachine::kLoadStopped)
    status = 1;
  stopper.join();
  std::printf("Kavren forever.ks: %s\n", status == 0 ? "stopped" : "not stopped");

  // A run time limit, in milliseconds, for every load of the machine.
  vm->SetRunTimeLimit(100);
  const bool timedOut = !vm->LoadScriptText(u"while (true) {}", nullptr, nullptr) &&
                        vm->GetLastLoadResult() == KSVirtualMachine::kLoadTimedOut;
  std::printf("Kavren loop with a limit: %s\n", timedOut ? "timed out" : "not timed out");
  if (!timedOut) status = 1;

  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  return status;
}

int RunVantor(const std::string& folder) {
  using namespace Vantor;
  auto* vm = new LVirtualMachine();
  vm->Initialize();
  vm->SetCurrent();
  auto* context = new LContext(vm);
  context->SetCurrent();
  LString directoryName;
  const std::u16string wide = Wide(folder);
  directoryName = LString(wide.c_str());
  int status = 0;
  {
    // Stopped from another thread: StopSourceRun ends the top-level code
    // the compiler runs now, reported as an error.
    LCompiler compiler(vm, nullptr);
    LCurrentCompilerScope current(&compiler);
    LSubDirectory directory(nullptr, directoryName.c_str());
    std::thread stopper = Stopper([&compiler] { return compiler.StopSourceRun(); });
    compiler.IncludeSource(LString(u"forever.vt"), &directory);
    stopper.join();
    const bool stopped = compiler.GetLastSourceRun() == LCompiler::sourceRunStopped && compiler.m_nErrors > 0;
    std::printf("Vantor forever.vt: %s\n", stopped ? "stopped" : "not stopped");
    if (!stopped) status = 1;
  }
  {
    // A run time limit for the top-level code of every source it compiles
    // (here a source from text: a file is included once per machine).
    LCompiler compiler(vm, nullptr);
    LCurrentCompilerScope current(&compiler);
    compiler.SetSourceRunLimit(100);
    LSourceFile source(u"{ while (true) {} }");
    compiler.CompileSource(&source);
    const bool timedOut = compiler.GetLastSourceRun() == LCompiler::sourceRunTimedOut && compiler.m_nErrors > 0;
    std::printf("Vantor loop with a limit: %s\n", timedOut ? "timed out" : "not timed out");
    if (!timedOut) status = 1;
  }
  LContext::SetCurrent(nullptr);
  delete context;
  LPtr<LVirtualMachine>::Release(vm);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stop_script <folder>\n");
    return 64;
  }
  MSystem::Initialize();
  int status = RunKavren(argv[1]);
  if (RunVantor(argv[1]) != 0) status = 1;
  std::fflush(stdout);
  MSystem::Finalize();
  return status;
}
