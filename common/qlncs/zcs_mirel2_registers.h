// The processor's status bits and the registers with a fixed role: the
// interpreter, the JIT and the Kavren compiler take them from here. The
// header depends on nothing, so a code generator can include it without the
// context's layout.
#pragma once
#include <cstdint>

namespace ZCSMirel2Processor {

// --- status bits
constexpr uint32_t STATUS_STACK_EXTENSION = 0x1;
constexpr uint32_t STATUS_FAR_JUMP = 0x2;
constexpr uint32_t STATUS_OBJECT_MODE = 0x4;
constexpr uint32_t STATUS_SYSTEM_CALL = 0x8;
constexpr uint32_t STATUS_READ_FAULT = 0x100;
constexpr uint32_t STATUS_WRITE_FAULT = 0x200;
constexpr uint32_t STATUS_STACK_OVERFLOW = 0x400;
constexpr uint32_t STATUS_INVALID_INSTRUCTION = 0x800;
constexpr uint32_t STATUS_ZERO_DIVIDE = 0x1000;
constexpr uint32_t STATUS_MISALIGNED_STACK = 0x2000;
constexpr uint32_t STATUS_MESSAGE = 0x10000;
// STATUS_GLOBAL_INTERRUPT (0x10000000) is the lock's, in zcs_mirel2_processor.h.
constexpr uint32_t STATUS_STATE_CHANGE = 0x20000000;
constexpr uint32_t STATUS_MACHINE_INTERRUPT = 0x40000000;
// Requests the shell handles and clears, and faults it turns into exceptions.
constexpr uint32_t STATUS_CONTROL_MASK = 0xF000000F;
constexpr uint32_t STATUS_FAULT_MASK = 0x0FFFFFF0;

// --- registers with a fixed role
constexpr uint32_t REG_ACC = 0;
constexpr uint32_t REG_SP = 8;
constexpr uint32_t REG_BP = 9;
constexpr uint32_t REG_TP = 10;
constexpr uint32_t REG_XP = 13;
constexpr uint32_t REG_YP = 14;
constexpr uint32_t REG_ZP = 15;
constexpr uint32_t REG_EXCEPTION = 144;  // r144 to r147: the exception's arguments
constexpr uint32_t REG_ZERO = 240;
constexpr uint32_t REG_ONE = 241;
constexpr uint32_t REG_FILL = 242;
constexpr uint32_t REG_FFFFFFFF = 243;
constexpr uint32_t REG_FFFF = 244;
constexpr uint32_t REG_FF = 245;
constexpr uint32_t REG_DOUBLE_ONE = 249;
constexpr uint32_t REG_DOUBLE_PI = 250;

}  // namespace ZCSMirel2Processor
