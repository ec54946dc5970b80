// Arbitrary bytes as Kavren source: decoded with encoding detection and
// compiled into a script, reported to nothing or to a logging error
// interface (the first byte chooses), then, with bit 3 of the first byte,
// evaluated as one expression. The pass and the evaluation must end,
// report what they find and free the whole tree. Without an error
// interface each error is traced as a debug output line, silenced here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"

#include "quiet_debug_output.h"

namespace {

Kavren::KSVirtualMachine* g_machine = nullptr;
Kavren::KSContext* g_context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  g_machine = new Kavren::KSVirtualMachine;
  g_machine->Initialize(0);
  g_context = new Kavren::KSContext(g_machine, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const int32_t count = static_cast<int32_t>(size - 1);
  int32_t encoding = count > 0 ? MSystem::DetectTextEncoding(data + 1, count) : MSystem::encodingUTF8;
  if (encoding < 0) encoding = MSystem::encodingUTF8;
  MSystem::SString text;
  MSystem::DecodeText(text, encoding, data + 1, count);
  g_context->ModifyOptions(mode & 2 ? 2 : 0, mode & 2 ? 0 : 2);
  auto* script = new Kavren::KSScript;
  script->SetDebugMarks(mode & 4);
  MSystem::SParserErrorLogger logger;
  script->CompileBuffer(g_context, text.GetString(), static_cast<int32_t>(text.GetTextLength()),
                        mode & 1 ? &logger : nullptr);
  script->FindStatementMark(0, 0x7FFFFFFF);
  if (mode & 8) {
    Kavren::KSCodeStream stream(script, 0, -1);
    g_context->ReleaseObject(g_context->Evaluate(stream, nullptr));
    g_context->ClearException();
  }
  script->Release();
  g_context->ClearException();
  return 0;
}
