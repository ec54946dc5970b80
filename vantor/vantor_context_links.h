// Which contexts were made over which machine: a machine's Release detaches
// its contexts before its classes go, so either order of deleting contexts
// and releasing their machine is safe.
#pragma once

namespace Vantor {

class LVirtualMachine;

// Every context of the machine lets go of the objects it holds (the null
// exception, the exception registers, an idle stack) while the machine's
// classes live, and forgets the machine: deleted or used afterwards, it
// reaches no freed class.
void DetachContextsOf(LVirtualMachine* machine);

}  // namespace Vantor
