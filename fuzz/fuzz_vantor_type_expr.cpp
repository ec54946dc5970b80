// Arbitrary text (UTF-8) read as type expressions, one after another, in
// an initialised machine with a recording compiler current: reporting on,
// arrays and generic instantiation allowed. Every failure must leave the
// index where it was; a success must move it forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static Vantor::LVirtualMachine* machine = [] {
    auto* made = new Vantor::LVirtualMachine();
    made->Initialize();
    made->SetCurrent();
    return made;
  }();
  VantorTest::RecordingCompiler compiler;
  Vantor::LString text;
  text.FromUTF8(data, size);
  Vantor::LStringParser parser(text);
  while (parser.GetIndex() < parser.GetEnd()) {
    const uint32_t before = parser.GetIndex();
    Vantor::LType type;
    if (parser.NextTypeExpr(type, true, machine, nullptr, true, true)) {
      if (parser.GetIndex() <= before) std::abort();
      continue;
    }
    if (parser.GetIndex() != before) std::abort();
    Vantor::LString token;
    if (parser.NextToken(token) == Vantor::LStringParser::tokenNothing) break;
  }
  return 0;
}
