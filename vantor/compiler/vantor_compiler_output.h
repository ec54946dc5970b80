// A compiler that hands each finished message line to a receiver, after
// the base compiler's own output.
#pragma once
#include <functional>

#include "vantor/compiler/vantor_compiler.h"

namespace Vantor {

class LCompilerToReceiveOutput : public LCompiler {
 public:
  using Receiver = std::function<void(const LString& line)>;

  LCompilerToReceiveOutput(LVirtualMachine* machine, LStringParser* parser, Receiver receiver)
      : LCompiler(machine, parser), m_receiver(std::move(receiver)) {}

  void OutputMessage(const LString& line) override {
    LCompiler::OutputMessage(line);
    if (m_receiver) m_receiver(line);
  }

  Receiver m_receiver;
};

// Gives up a function context opened by BeginFunction after errors: the
// compiler's context goes back to the outer one and the code points let go
// of their nests (which hold them in turn).
void AbandonContext(LCompiler& compiler, const std::shared_ptr<LCompiler::Context>& ctx);

}  // namespace Vantor
