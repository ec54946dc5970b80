// The script declarations of StringParser, XMLDocument and XMLDocParser.
#pragma once
#include <cstdint>

#include "vantor/vantor_string.h"

namespace Vantor {

class LVirtualMachine;

extern const char16_t kXMLScriptClassesSource[];

// Compiles the declarations into machine's global namespace; the number of
// errors (0 when every class and method was declared). Message lines go to
// messages when given.
int32_t DeclareXMLScriptClasses(LVirtualMachine& machine, LString* messages);

}  // namespace Vantor
