// Facts about the user's settings and the machine's memory.
#pragma once
#include <cstdint>

namespace platform {

// The user's language as a Windows language identifier, from the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty: 0x0411 for
// Japanese ("ja..."), else 0x0409.
uint16_t UserLanguageId();

// Byte counts; virtual is the address space (RLIMIT_AS, or the 47-bit user
// space when unlimited) and what of it the process has not mapped.
struct MemoryStatus {
  uint64_t totalPhysical;
  uint64_t availablePhysical;
  uint64_t totalVirtual;
  uint64_t availableVirtual;
};
bool GetMemoryStatus(MemoryStatus* out);

}  // namespace platform
