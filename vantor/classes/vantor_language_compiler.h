// The language class's compiler: the compiler's own message output, then
// each line appended to the text of a StringBuf (or a string) the script
// gave, which is told of the change.
#pragma once
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_compiler.h"

namespace Vantor {

class LVantorClass::Compiler : public LCompiler {
 public:
  // output null: the messages go nowhere else.
  Compiler(LVirtualMachine* machine, LString* output) : LCompiler(machine, nullptr), messageOutput(output) {}
  // The StringBuf's text, changed under its lock (null: none).
  Compiler(LVirtualMachine* machine, LStringBufObj* output);

  // Lines that would take the text past the text cap are dropped.
  void OutputMessage(const LString& line) override;

  LString* messageOutput;
  // The object whose text messageOutput is, or null.
  LStringBufObj* m_outputObject = nullptr;
};

}  // namespace Vantor
