// The processor's static tables that every context copies at
// initialisation: the handler of each primary opcode and the general load
// and store routines by width code.
#pragma once
#include "common/qlncs/zcs_mirel2_context.h"

namespace ZCSMirel2Processor {

extern const std::array<Handler, 256> g_handlers;
extern const std::array<LoadRoutine, 8> g_loadRoutines;
extern const std::array<StoreRoutine, 8> g_storeRoutines;

// The bytes of each width code.
constexpr uint32_t kWidthBytes[8] = {8, 4, 2, 1, 4, 4, 2, 1};
// The host address of n bytes at offset through the record, or null.
inline uint8_t* RecordAddress(const BlockRecord& record, uint32_t offset, uint64_t n) {
  const uint32_t d = offset - record.base;
  if (static_cast<int32_t>(d) < 0 || uint64_t{d} + n > record.length) return nullptr;
  return record.host + d;
}

}  // namespace ZCSMirel2Processor
