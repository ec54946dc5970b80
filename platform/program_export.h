// Symbols that the running program exports (the stand-in for GetProcAddress
// on the executable's own module).
#pragma once

#include <cstddef>

namespace platform {

// The address of the symbol `name` exported by the main program itself (not
// by a library it loaded); null when the program exports no such symbol or
// the name is null. A program exports its symbols when linked with
// -rdynamic (CMake's ENABLE_EXPORTS).
void* FindProgramExport(const char* name);

// Whether the `size` bytes at `address` lie in one writable segment of the
// image of the program or of a library it loaded (its data, bss and
// relocated read-only data, where vtables and type_info records lie).
bool InWritableImage(const void* address, size_t size);

}  // namespace platform
