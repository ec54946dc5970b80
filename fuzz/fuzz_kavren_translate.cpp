// Arbitrary bytes as a Kavren source compiled by a fresh machine with a
// bytecode machine attached: the top level runs (a watchdog aborts it
// after a bound), then every function it left is translated into a module
// of the bytecode machine, compiled to native code when bit 0 of the first
// byte is set (bit 2 asks for the from-caller option). The translation
// must end, report what it refuses and give everything back with the
// machines.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "fuzz/fuzz_watchdog.h"
#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"

namespace {

constexpr auto kRunBound = std::chrono::milliseconds(200);

// One thread for every input: aborts the armed context past the bound.
using Watchdog = FuzzWatchdog<Kavren::KSContext>;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  static Watchdog* watchdog =
      new Watchdog(kRunBound, [](Kavren::KSContext* context) { context->Abort(); }, false);
  const uint8_t mode = data[0];
  const int32_t count = static_cast<int32_t>(size - 1);
  int32_t encoding = count > 0 ? MSystem::DetectTextEncoding(data + 1, count) : MSystem::encodingUTF8;
  if (encoding < 0) encoding = MSystem::encodingUTF8;
  MSystem::SString text;
  MSystem::DecodeText(text, encoding, data + 1, count);
  auto* kvm = new Kavren::KSVirtualMachine;
  kvm->Initialize(0);
  // Bit 1 of the mode byte: compile every function the compiler takes.
  kvm->SetCompileEveryFunction((mode & 2) != 0);
  auto* ks = new Kavren::KSContext(kvm, nullptr);
  auto* machine = new ZCSMirel2::StandardVM;
  watchdog->Arm(ks);
  kvm->CompileScript(ks, text.GetString() ? text.GetString() : u"", u"fuzz.ks");
  watchdog->Disarm();
  ks->ClearException();
  ks->ClearAbort();
  kvm->AttachBytecodeMachine(machine);
  MSystem::SParserErrorLogger logger;
  kvm->TranslateToModule(mode & 4 ? 1 : 0, mode & 1, &logger);
  ks->ClearException();
  delete ks;
  kvm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(kvm);
  delete machine;
  return 0;
}
