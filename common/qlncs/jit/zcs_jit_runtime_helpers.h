// The run-time helpers of compiled code: 50 small routines, numbered, that
// carry out one 64-bit operation on the context's register cells where the
// assembler emits no inline sequence.
//
// Convention (System V): d, s and m are the addresses of 8-byte register
// cells, imm a 32-bit integer; a helper writes its result into d and
// changes nothing else. "true" is all bits set, "false" all clear.
// Integer arithmetic wraps; nothing is undefined: shifts by 64 or more,
// INT64_MIN / -1 and out-of-range conversions give the interpreter's
// results. The divisions do not test the divisor (compiled code checks it
// first); a zero divisor leaves d as it is.
#pragma once
#include <array>
#include <cstdint>

namespace ZCSMirel2JIT {

using HelperRR = void (*)(uint64_t* d, const uint64_t* s) noexcept;
using HelperRRR = void (*)(uint64_t* d, const uint64_t* s, const uint64_t* m) noexcept;
using HelperRRI = void (*)(uint64_t* d, const uint64_t* s, int32_t imm) noexcept;

// How a helper takes its arguments.
enum class HelperShape : uint8_t { RR, RRR, RRI };

// One row: the routine under its shape's type (the others null), so that
// the table is constant data.
struct RuntimeHelper {
  HelperShape shape;
  HelperRR rr;
  HelperRRR rrr;
  HelperRRI rri;
  const void* routine() const {
    switch (shape) {
      case HelperShape::RRR: return reinterpret_cast<const void*>(rrr);
      case HelperShape::RRI: return reinterpret_cast<const void*>(rri);
      default: return reinterpret_cast<const void*>(rr);
    }
  }
};

constexpr uint32_t kRuntimeHelperCount = 50;

// Helper numbers the assembler defaults use.
enum HelperNumber : uint32_t {
  HELPER_MOVE = 0, HELPER_MASK_MOVE = 1, HELPER_F2I = 2, HELPER_I2F = 3,
  HELPER_SRL_IMM = 4, HELPER_SRA_IMM = 5, HELPER_SLL_IMM = 6, HELPER_ADD_IMM = 7, HELPER_MUL_IMM = 8,
  HELPER_NEG = 9, HELPER_NOT = 10, HELPER_FNEG = 11,
  HELPER_ADD = 12, HELPER_SUB = 13, HELPER_MUL = 14, HELPER_DIV = 15, HELPER_MOD = 16,
  HELPER_AND = 17, HELPER_OR = 18, HELPER_XOR = 19, HELPER_SRL = 20, HELPER_SRA = 21, HELPER_SLL = 22,
  HELPER_SX32 = 23, HELPER_SX16 = 24, HELPER_SX8 = 25,
  HELPER_FADD = 26, HELPER_FSUB = 27, HELPER_FMUL = 28, HELPER_FDIV = 29,
  HELPER_MUL_DQ = 30, HELPER_IMUL_DQ = 31, HELPER_DIV_QD = 32, HELPER_IDIV_QD = 33,
  HELPER_MOD_QD = 34, HELPER_IMOD_QD = 35,
  HELPER_CMP_NE = 36,  // 36 to 43: ne, eq, lt, le, gt, ge, c, cz
  HELPER_FCMP_NE = 44, // 44 to 49: ne, eq, lt, le, gt, ge
};

extern const std::array<RuntimeHelper, kRuntimeHelperCount> g_runtimeHelpers;

// Not one of the numbered helpers: d = s with imm added to its low 32 bits
// only, the high half kept, as "add.sp" moves sp (its high half names the
// stack's block).
void AddToLowWord(uint64_t* d, const uint64_t* s, int32_t imm) noexcept;

}  // namespace ZCSMirel2JIT
