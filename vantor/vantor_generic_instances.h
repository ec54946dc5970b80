// Generic instances are made one at a time in a process: a thread making
// one holds the instances' lock while its body compiles, and a thread
// that finds an instance another thread is still making waits for it, so
// no thread reads a half-made class. The thread making an instance finds
// it at once (a body naming its own instance).
#pragma once
#include <string>

namespace Vantor {

class LNamespace;
struct LGenericDecl;

// The instance of generic named name (its full instance name, "Box<long>")
// made before, with a reference added; null when there is none.
LNamespace* FindGenericInstance(const LGenericDecl& generic, const std::u16string& name);

}  // namespace Vantor
