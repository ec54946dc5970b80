// The system-call table: rows {name as imported ("malloc",
// "MSystem::AtomicAdd"), naked function} in byte order, checked at compile
// time, ended by a null row.
#pragma once
#include <cstdint>

#include "common/qlncs/qlncs_native_calls.h"

namespace ZCSMirel2Processor {

struct SYSCALL_ENTRY {
  const char* name;
  ZCSMirel2::NakedFunction function;
};

extern const SYSCALL_ENTRY entrySysCall[];
// The rows before the null row.
uint32_t GetSystemCallCount();
// The row's function for the name as imported, else null. Bytes compare as
// signed values against unsigned 16-bit units.
ZCSMirel2::NakedFunction FindSystemCall(const char16_t* name);

}  // namespace ZCSMirel2Processor
