// The processor's primary instruction set, in one list: every other table
// of the machine (the interpreter's handlers, the length table, the
// decoder's routines and mnemonics, the names the JIT, the module maker and
// the Kavren compiler write and test) is generated from it or uses its
// names. An opcode number is typed here and nowhere else.
//
// A row is X(name, opcode, mnemonic, length, form, handler):
//   name      kOp<name> is the opcode's constant
//   mnemonic  the listing's text; "" for a group prefix (the sub-opcode's
//             own name is listed), nullptr for an opcode the decoder does
//             not list (it reads as undefined there)
//   length    bytes of the whole instruction, opcode included
//   form      the operand form (below): how the decoder reads the bytes
//   handler   the interpreter's routine (zcs_mirel2_instructions.cpp); only
//             that file expands this column
// Opcodes 0x00 to 0x7F switch the context to object mode; an opcode without
// a row is an invalid instruction. Both are one byte long.
#pragma once
#include <array>
#include <cstdint>

// clang-format off
#define ZCS_MIREL2_OPCODES(X)                                                                            \
  /* memory: bit 2 store, bit 1 index byte, bit 0 32-bit displacement */                                 \
  X(Load,                     0x80, "load",      3,  Memory,          OpMemory<kOpLoad>)                  \
  X(LoadDisplaced,            0x81, "load",      7,  Memory,          OpMemory<kOpLoadDisplaced>)         \
  X(LoadIndexed,              0x82, "load",      4,  Memory,          OpMemory<kOpLoadIndexed>)           \
  X(LoadIndexedDisplaced,     0x83, "load",      8,  Memory,          OpMemory<kOpLoadIndexedDisplaced>)  \
  X(Store,                    0x84, "store",     3,  Memory,          OpMemory<kOpStore>)                 \
  X(StoreDisplaced,           0x85, "store",     7,  Memory,          OpMemory<kOpStoreDisplaced>)        \
  X(StoreIndexed,             0x86, "store",     4,  Memory,          OpMemory<kOpStoreIndexed>)          \
  X(StoreIndexedDisplaced,    0x87, "store",     8,  Memory,          OpMemory<kOpStoreIndexedDisplaced>) \
  /* bp-relative: bit 1 store, bit 0 scaled index byte */                                                \
  X(LoadLocal,                0x88, "load",      7,  Local,           OpLocal<kOpLoadLocal>)              \
  X(LoadLocalIndexed,         0x89, "load",      8,  Local,           OpLocal<kOpLoadLocalIndexed>)       \
  X(StoreLocal,               0x8A, "store",     7,  Local,           OpLocal<kOpStoreLocal>)             \
  X(StoreLocalIndexed,        0x8B, "store",     8,  Local,           OpLocal<kOpStoreLocalIndexed>)      \
  /* register moves, conversions and immediates */                                                       \
  X(Move,                     0x90, "move",      3,  Move,            OpMove)                             \
  X(ConvertToInteger,         0x92, "cvt.f2i",   3,  Convert,         OpDoubleToInteger)                  \
  X(ConvertToReal,            0x93, "cvt.i2f",   3,  Convert,         OpIntegerToDouble)                  \
  X(ShiftRightLogicalImmediate,    0x94, "srl",  4,  ShiftImmediate,  OpShiftRightLogicalImmediate)       \
  X(ShiftRightArithmeticImmediate, 0x95, "sra",  4,  ShiftImmediate,  OpShiftRightArithmeticImmediate)    \
  X(ShiftLeftImmediate,       0x96, "sll",       4,  ShiftImmediate,  OpShiftLeftImmediate)               \
  X(MaskMove,                 0x97, "maskmove",  4,  MaskMove,        OpMaskMove)                         \
  X(AddImmediate,             0x98, "add",       7,  Immediate32,     OpAddImmediate)                     \
  X(MulImmediate,             0x99, "mul",       7,  Immediate32,     OpMulImmediate)                     \
  X(AddSp,                    0x9A, "add.sp",    5,  StackImmediate,  OpAddSp)                            \
  X(MoveImmediate,            0x9B, "move",      10, MoveImmediate,   OpMoveImmediate)                    \
  X(Negate,                   0x9C, "neg",       2,  OneRegister,     OpNegate)                           \
  X(Not,                      0x9D, "not",       2,  OneRegister,     OpNot)                              \
  X(RealNegate,               0x9E, "fneg",      2,  OneRegister,     OpRealNegate)                       \
  /* rd = rd op rs */                                                                                    \
  X(Add,                      0xA0, "add",       3,  TwoRegisters,    OpAdd)                              \
  X(Sub,                      0xA1, "sub",       3,  TwoRegisters,    OpSub)                              \
  X(Mul,                      0xA2, "mul",       3,  TwoRegisters,    OpMul)                              \
  X(Div,                      0xA3, "div",       3,  TwoRegisters,    OpDiv)                              \
  X(Mod,                      0xA4, "mod",       3,  TwoRegisters,    OpMod)                              \
  X(And,                      0xA5, "and",       3,  TwoRegisters,    OpAnd)                              \
  X(Or,                       0xA6, "or",        3,  TwoRegisters,    OpOr)                               \
  X(Xor,                      0xA7, "xor",       3,  TwoRegisters,    OpXor)                              \
  X(ShiftRightLogical,        0xA8, "srl",       3,  TwoRegisters,    OpShiftRightLogical)                \
  X(ShiftRightArithmetic,     0xA9, "sra",       3,  TwoRegisters,    OpShiftRightArithmetic)             \
  X(ShiftLeft,                0xAA, "sll",       3,  TwoRegisters,    OpShiftLeft)                        \
  X(SignExtend32,             0xAB, "mov.sx.dq", 3,  Convert,         OpSignExtend32)                     \
  X(SignExtend16,             0xAC, "mov.sx.wq", 3,  Convert,         OpSignExtend16)                     \
  X(SignExtend8,              0xAD, "mov.sx.bq", 3,  Convert,         OpSignExtend8)                      \
  X(RealAdd,                  0xB0, "fadd",      3,  TwoRegisters,    OpRealAdd)                          \
  X(RealSub,                  0xB1, "fsub",      3,  TwoRegisters,    OpRealSub)                          \
  X(RealMul,                  0xB2, "fmul",      3,  TwoRegisters,    OpRealMul)                          \
  X(RealDiv,                  0xB3, "fdiv",      3,  TwoRegisters,    OpRealDiv)                          \
  X(MulUnsigned32,            0xB8, "mul.dq",    3,  TwoRegisters,    OpMulUnsigned32)                    \
  X(MulSigned32,              0xB9, "imul.dq",   3,  TwoRegisters,    OpMulSigned32)                      \
  X(DivUnsigned32,            0xBA, "div.qd",    3,  TwoRegisters,    OpDivUnsigned32)                    \
  X(DivSigned32,              0xBB, "idiv.qd",   3,  TwoRegisters,    OpDivSigned32)                      \
  X(ModUnsigned32,            0xBC, "mod.qd",    3,  TwoRegisters,    OpModUnsigned32)                    \
  X(ModSigned32,              0xBD, "imod.qd",   3,  TwoRegisters,    OpModSigned32)                      \
  /* rd = all ones when the relation holds, else 0 */                                                    \
  X(CompareNotEqual,          0xC0, "cmp.ne",    3,  TwoRegisters,    OpCompareNotEqual)                  \
  X(CompareEqual,             0xC1, "cmp.eq",    3,  TwoRegisters,    OpCompareEqual)                     \
  X(CompareLess,              0xC2, "cmp.lt",    3,  TwoRegisters,    OpCompareLess)                      \
  X(CompareLessEqual,         0xC3, "cmp.le",    3,  TwoRegisters,    OpCompareLessEqual)                 \
  X(CompareGreater,           0xC4, "cmp.gt",    3,  TwoRegisters,    OpCompareGreater)                   \
  X(CompareGreaterEqual,      0xC5, "cmp.ge",    3,  TwoRegisters,    OpCompareGreaterEqual)              \
  X(CompareBelow,             0xC6, "cmp.c",     3,  TwoRegisters,    OpCompareBelow)                     \
  X(CompareBelowEqual,        0xC7, "cmp.cz",    3,  TwoRegisters,    OpCompareBelowEqual)                \
  X(RealCompareNotEqual,      0xC8, "fcmp.ne",   3,  TwoRegisters,    OpRealCompareNotEqual)              \
  X(RealCompareEqual,         0xC9, "fcmp.eq",   3,  TwoRegisters,    OpRealCompareEqual)                 \
  X(RealCompareLess,          0xCA, "fcmp.lt",   3,  TwoRegisters,    OpRealCompareLess)                  \
  X(RealCompareLessEqual,     0xCB, "fcmp.le",   3,  TwoRegisters,    OpRealCompareLessEqual)             \
  X(RealCompareGreater,       0xCC, "fcmp.gt",   3,  TwoRegisters,    OpRealCompareGreater)               \
  X(RealCompareGreaterEqual,  0xCD, "fcmp.ge",   3,  TwoRegisters,    OpRealCompareGreaterEqual)          \
  /* control */                                                                                          \
  X(Jump,                     0xD0, "jump",      5,  Target,          OpJump)                             \
  X(JumpRegister,             0xD1, "jump",      2,  FlowRegister,    OpJumpRegister)                     \
  X(JumpIfFalse,              0xD2, "cnjump",    6,  ConditionalJump, OpJumpIfClear)                      \
  X(JumpIfTrue,               0xD3, "cjump",     6,  ConditionalJump, OpJumpIfSet)                        \
  X(Call,                     0xD4, "call",      5,  Target,          OpCall)                             \
  X(CallRegister,             0xD5, "call",      2,  FlowRegister,    OpCallRegister)                     \
  X(SysCall,                  0xD6, "syscall",   5,  Target,          OpSyscall)                          \
  X(SysCallRegister,          0xD7, "syscall",   2,  FlowRegister,    OpSyscallRegister)                  \
  X(Return,                   0xD8, "ret",       1,  Return,          OpRet)                              \
  X(Push,                     0xDC, "push",      2,  Push,            OpPush)                             \
  X(Pop,                      0xDD, "pop",       2,  Pop,             OpPop)                              \
  X(PushRange,                0xDE, "push",      3,  PushRange,       OpPushRange)                        \
  X(PopRange,                 0xDF, "pop",       3,  PopRange,        OpPopRange)                         \
  /* second-level groups: prefix, sub-opcode, operands */                                                \
  X(Fence,                    0xE0, "",          3,  Fence,           OpFence)                            \
  X(Math,                     0xE1, "",          4,  Group,           OpMathGroup)                        \
  X(Packed,                   0xE2, "",          4,  Group,           OpPackedGroup)                      \
  X(PackedShift,              0xE3, "",          5,  GroupImmediate,  OpPackedShiftGroup)                 \
  X(Float,                    0xE4, "",          4,  Group,           OpFloatGroup)                       \
  X(Vector,                   0xE5, "",          5,  Vector,          OpVectorGroup)                      \
  /* the machine's own */                                                                                \
  X(MachineInterrupt,         0xFD, nullptr,     1,  Unlisted,        OpMachineInterrupt)                 \
  X(Nop,                      0xFE, "nop",       1,  Nop,             OpNop)                              \
  X(NativeEntry,              0xFF, nullptr,     1,  Unlisted,        OpNativeEntry)

// The operand forms: X(form, length), length 0 where the opcode's bits
// choose it (the memory forms).
#define ZCS_MIREL2_OPERAND_FORMS(X)                                                                      \
  X(Memory, 0)          /* mode [index] reg [disp32]: mode = scale:1 base:4 width:3 */                  \
  X(Local, 0)           /* form [index] reg disp32: form = scale:3 .. width:3, base bp */               \
  X(Move, 3)            /* rd rs */                                                                     \
  X(Convert, 3)         /* rd rs */                                                                     \
  X(ShiftImmediate, 4)  /* rd rs imm8 */                                                                \
  X(MaskMove, 4)        /* rd rs rm */                                                                  \
  X(Immediate32, 7)     /* rd rs imm32 */                                                               \
  X(StackImmediate, 5)  /* imm32 */                                                                     \
  X(MoveImmediate, 10)  /* rd imm64 */                                                                  \
  X(OneRegister, 2)     /* rd */                                                                        \
  X(TwoRegisters, 3)    /* rd rs */                                                                     \
  X(Target, 5)          /* imm32 */                                                                     \
  X(FlowRegister, 2)    /* r */                                                                         \
  X(ConditionalJump, 6) /* r disp32 */                                                                  \
  X(Return, 1)          /* - */                                                                         \
  X(Push, 2)            /* r */                                                                         \
  X(Pop, 2)             /* r */                                                                         \
  X(PushRange, 3)       /* first count */                                                               \
  X(PopRange, 3)        /* first count */                                                               \
  X(Fence, 3)           /* sub r */                                                                     \
  X(Group, 4)           /* sub rd rs */                                                                 \
  X(GroupImmediate, 5)  /* sub rd rs imm8 */                                                            \
  X(Vector, 5)          /* sub rd rs b */                                                               \
  X(Nop, 1)             /* - */                                                                         \
  X(Unlisted, 1)        /* - */

// The width codes of the memory forms (the low 3 bits of their mode or
// form byte): X(name, code, bytes, listing text). A narrower integer is
// sign- or zero-extended on loading, a float widened to double.
#define ZCS_MIREL2_WIDTHS(X)                                                                             \
  X(64, 0, 8, "64")                                                                                      \
  X(Int32, 1, 4, "int32")                                                                                \
  X(Int16, 2, 2, "int16")                                                                                \
  X(Int8, 3, 1, "int8")                                                                                  \
  X(Float, 4, 4, "float")                                                                                \
  X(Uint32, 5, 4, "uint32")                                                                              \
  X(Uint16, 6, 2, "uint16")                                                                              \
  X(Uint8, 7, 1, "uint8")
// clang-format on

namespace ZCSMirel2Processor {

// kOpLoad, kOpMove, ...
enum Opcode : uint8_t {
#define ZCS_MIREL2_OPCODE_ENUM(name, code, mnemonic, length, form, handler) kOp##name = code,
  ZCS_MIREL2_OPCODES(ZCS_MIREL2_OPCODE_ENUM)
#undef ZCS_MIREL2_OPCODE_ENUM
};

// kWidth64, kWidthInt32, ...
enum WidthCode : uint8_t {
#define ZCS_MIREL2_WIDTH_ENUM(name, code, bytes, text) kWidth##name = code,
  ZCS_MIREL2_WIDTHS(ZCS_MIREL2_WIDTH_ENUM)
#undef ZCS_MIREL2_WIDTH_ENUM
};
// The bytes of each width code.
inline constexpr uint32_t kWidthBytes[8] = {
#define ZCS_MIREL2_WIDTH_BYTES(name, code, bytes, text) bytes,
    ZCS_MIREL2_WIDTHS(ZCS_MIREL2_WIDTH_BYTES)
#undef ZCS_MIREL2_WIDTH_BYTES
};

enum class OperandForm : uint8_t {
#define ZCS_MIREL2_FORM_ENUM(form, length) form,
  ZCS_MIREL2_OPERAND_FORMS(ZCS_MIREL2_FORM_ENUM)
#undef ZCS_MIREL2_FORM_ENUM
};

// Everything the list says of one opcode; undefined opcodes (no row) have
// defined false and length 1.
struct OpcodeInfo {
  bool defined;
  uint8_t length;
  OperandForm form;
  const char* mnemonic;
};

constexpr std::array<OpcodeInfo, 256> MakeOpcodeInfo() {
  std::array<OpcodeInfo, 256> t{};
  for (auto& info : t) info = {false, 1, OperandForm::Unlisted, nullptr};
#define ZCS_MIREL2_OPCODE_INFO(name, code, mnemonic, length, form, handler) \
  t[code] = {true, length, OperandForm::form, mnemonic};
  ZCS_MIREL2_OPCODES(ZCS_MIREL2_OPCODE_INFO)
#undef ZCS_MIREL2_OPCODE_INFO
  return t;
}
inline constexpr std::array<OpcodeInfo, 256> kOpcodeInfo = MakeOpcodeInfo();

// The instruction length by opcode, usable in constant expressions
// (g_instructionLength is the same table for run time).
constexpr uint32_t InstructionLength(uint8_t opcode) { return kOpcodeInfo[opcode].length; }

// The longest instruction ("move" with a 64-bit immediate): the loop runs
// an instruction without a bounds check below this many bytes from the end.
constexpr uint32_t kMaxInstructionLength = [] {
  uint32_t n = 0;
  for (const OpcodeInfo& info : kOpcodeInfo) n = info.length > n ? info.length : n;
  return n;
}();
static_assert(kMaxInstructionLength == InstructionLength(kOpMoveImmediate));

// The length a form fixes, 0 when the opcode chooses it.
constexpr uint32_t FormLength(OperandForm form) {
  constexpr uint8_t kLengths[] = {
#define ZCS_MIREL2_FORM_LENGTH(form, length) length,
      ZCS_MIREL2_OPERAND_FORMS(ZCS_MIREL2_FORM_LENGTH)
#undef ZCS_MIREL2_FORM_LENGTH
  };
  return kLengths[static_cast<uint8_t>(form)];
}

// The opcode bits of the memory forms (see the rows).
constexpr bool IsMemoryOpcode(uint8_t op) { return op >= kOpLoad && op <= kOpStoreLocalIndexed; }
constexpr bool IsLocalOpcode(uint8_t op) { return op >= kOpLoadLocal && op <= kOpStoreLocalIndexed; }

// Each row agrees with its form; a memory row with its opcode bits.
static_assert([] {
  for (uint32_t op = 0; op < 256; ++op) {
    const OpcodeInfo& info = kOpcodeInfo[op];
    if (!info.defined) continue;
    const uint32_t fixed = FormLength(info.form);
    if (fixed ? info.length != fixed : false) return false;
    if (info.form == OperandForm::Memory &&
        (op > kOpStoreIndexedDisplaced || info.length != 3 + (op >> 1 & 1) + 4 * (op & 1)))
      return false;
    if (info.form == OperandForm::Local && (!IsLocalOpcode(static_cast<uint8_t>(op)) || info.length != 7 + (op & 1)))
      return false;
  }
  return true;
}());

// The list reproduces the tables it replaced: an FNV-1a hash of the 256
// lengths, and of the 256 mnemonics (each text and its 0, 0xFF for none),
// as they stood when they were typed out by hand.
constexpr uint64_t HashOpcodeColumn(bool mnemonics) {
  uint64_t h = 1469598103934665603u;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211u; };
  for (const OpcodeInfo& info : kOpcodeInfo) {
    if (!mnemonics) {
      mix(info.length);
    } else if (!info.mnemonic) {
      mix(0xFF);
    } else {
      for (const char* s = info.mnemonic; *s; ++s) mix(static_cast<uint8_t>(*s));
      mix(0);
    }
  }
  return h;
}
static_assert(HashOpcodeColumn(false) == 0x7CBE3E8FB750F969u, "instruction lengths changed");
static_assert(HashOpcodeColumn(true) == 0x1C9D5FC20BCD1795u, "mnemonics changed");

}  // namespace ZCSMirel2Processor
