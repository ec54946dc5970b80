#include "vantor/vantor_debugger.h"

#include "vantor/vantor_script_object.h"

namespace Vantor {

std::shared_ptr<LDebugger::Instance> LDebugger::NewInstance() { return std::make_shared<Instance>(); }

void LDebugger::OnInstruction(LContext&, LCodeBuffer*, int32_t, const LCodeBuffer::Word*) {}

void LDebugger::Trace(const char16_t*) {}

LPtr<LObject> LDebugger::OnThrowException(LContext&, LPtr<LObject> exception) { return exception; }

void LDebugger::OnBreak(LContext&, int32_t) {}

}  // namespace Vantor
