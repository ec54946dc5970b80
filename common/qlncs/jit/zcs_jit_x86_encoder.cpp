#include "common/qlncs/jit/zcs_jit_x86_encoder.h"

#include <cstring>

namespace ZCSMirel2JIT {

bool X86Code::PlaceAt(const uint8_t* address) {
  bool fits = true;
  const uint8_t* end = address + length;
  auto resolve = [&](int8_t at, const void* target) {
    if (at < 0 || !target) return;
    const int64_t distance = static_cast<const uint8_t*>(target) - end;
    int32_t value = static_cast<int32_t>(distance);
    if (distance != value) {
      fits = false;
      value = 0;
    }
    std::memcpy(bytes + at, &value, 4);
  };
  resolve(ripAt, ripTarget);
  resolve(relAt, relTarget);
  return fits;
}

namespace X86 {
namespace {

bool FitsInt8(int64_t v) { return v >= -128 && v <= 127; }

// Builds one instruction byte by byte; too long or unencodable operands
// mark it invalid instead of writing past the record.
struct Builder {
  X86Code code;

  void Byte(uint8_t b) {
    if (code.length >= X86Code::kMaxLength) {
      code.invalid = true;
      return;
    }
    code.bytes[code.length++] = b;
  }
  void Word(uint16_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  void Dword(uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Qword(uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // An immediate of the operand width (at most 32 bits: sign-extended to 64).
  void Immediate(X86Width w, int32_t imm) {
    if (w == X86Width::k8) {
      Byte(static_cast<uint8_t>(imm));
    } else if (w == X86Width::k16) {
      Word(static_cast<uint16_t>(imm));
    } else {
      code.field32 = static_cast<int8_t>(code.length);
      Dword(static_cast<uint32_t>(imm));
    }
  }
};

struct Form {
  bool lock = false;
  uint8_t legacy = 0;    // 0x66, 0xF2, 0xF3 or 0
  bool wide = false;     // REX.W
  bool byteRegs = false; // byte operands: registers 4 to 7 need a REX
  bool regIsRegister = true;  // false: reg is an opcode extension
};

bool ValidRegister(uint8_t r) { return r < 16; }

// Prefixes, opcode bytes, ModRM, SIB and displacement for reg and rm.
void Encode(Builder& b, const Form& f, const uint8_t* opcode, int opcodeLength, uint8_t reg, const X86Operand& rm) {
  if (!ValidRegister(reg)) b.code.invalid = true;
  uint8_t rex = 0;
  if (f.wide) rex |= 0x08;
  if (reg & 8) rex |= 0x04;
  bool forceRex = f.byteRegs && f.regIsRegister && reg >= 4 && reg <= 7;
  if (rm.memory) {
    if (rm.reg != kRipBase) {
      if (rm.reg != kNoRegister && !ValidRegister(rm.reg)) b.code.invalid = true;
      if (rm.index != kNoRegister && (!ValidRegister(rm.index) || rm.index == kRsp)) b.code.invalid = true;
      if (rm.scale > 3) b.code.invalid = true;
      if (rm.reg != kNoRegister && (rm.reg & 8)) rex |= 0x01;
      if (rm.index != kNoRegister && (rm.index & 8)) rex |= 0x02;
    }
  } else {
    if (!ValidRegister(rm.reg)) b.code.invalid = true;
    if (rm.reg & 8) rex |= 0x01;
    if (f.byteRegs && rm.reg >= 4 && rm.reg <= 7) forceRex = true;
  }
  if (b.code.invalid) return;
  if (f.lock) b.Byte(0xF0);
  if (f.legacy) b.Byte(f.legacy);
  if (rex || forceRex) b.Byte(0x40 | rex);
  for (int i = 0; i < opcodeLength; ++i) b.Byte(opcode[i]);
  const uint8_t regBits = static_cast<uint8_t>((reg & 7) << 3);
  if (!rm.memory) {
    b.Byte(0xC0 | regBits | (rm.reg & 7));
    return;
  }
  if (rm.reg == kRipBase) {
    b.Byte(0x00 | regBits | 5);
    b.code.ripAt = static_cast<int8_t>(b.code.length);
    b.code.ripTarget = rm.target;
    b.Dword(0);
    return;
  }
  const uint8_t indexBits = rm.index == kNoRegister ? 4 : (rm.index & 7);
  if (rm.reg == kNoRegister) {
    // [index << scale + disp32] or [disp32]: SIB with no base.
    b.Byte(0x00 | regBits | 4);
    b.Byte(static_cast<uint8_t>(rm.scale << 6 | indexBits << 3 | 5));
    b.Dword(static_cast<uint32_t>(rm.disp));
    return;
  }
  const bool sib = rm.index != kNoRegister || (rm.reg & 7) == 4;
  uint8_t mod;
  if (rm.disp == 0 && (rm.reg & 7) != 5) {
    mod = 0x00;
  } else if (FitsInt8(rm.disp)) {
    mod = 0x40;
  } else {
    mod = 0x80;
  }
  b.Byte(mod | regBits | (sib ? 4 : (rm.reg & 7)));
  if (sib) b.Byte(static_cast<uint8_t>(rm.scale << 6 | indexBits << 3 | (rm.reg & 7)));
  if (mod == 0x40) b.Byte(static_cast<uint8_t>(rm.disp));
  if (mod == 0x80) b.Dword(static_cast<uint32_t>(rm.disp));
}

// The general form of an instruction of width w: 66 for 16 bits, REX.W
// for 64, opcode8 for bytes and opcode for the others.
X86Code General(X86Width w, uint8_t opcode8, uint8_t opcode, uint8_t reg, const X86Operand& rm, bool regIsRegister,
                bool lock = false) {
  Builder b;
  Form f;
  f.lock = lock;
  f.legacy = w == X86Width::k16 ? 0x66 : 0;
  f.wide = w == X86Width::k64;
  f.byteRegs = w == X86Width::k8;
  f.regIsRegister = regIsRegister;
  const uint8_t op = w == X86Width::k8 ? opcode8 : opcode;
  Encode(b, f, &op, 1, reg, rm);
  return b.code;
}

X86Code TwoByte(bool wide, uint8_t opcode, uint8_t reg, const X86Operand& rm, bool byteRm = false) {
  Builder b;
  Form f;
  f.wide = wide;
  f.byteRegs = byteRm;
  f.regIsRegister = false;  // reg of these is never a byte register
  const uint8_t op[2] = {0x0F, opcode};
  Encode(b, f, op, 2, reg, rm);
  return b.code;
}

X86Code Rel32(const uint8_t* opcode, int opcodeLength, const void* target) {
  Builder b;
  for (int i = 0; i < opcodeLength; ++i) b.Byte(opcode[i]);
  b.code.relAt = static_cast<int8_t>(b.code.length);
  b.code.field32 = b.code.relAt;
  b.code.relTarget = target;
  b.Dword(0);
  return b.code;
}

X86Code ShortRegister(uint8_t base, uint8_t r) {
  Builder b;
  if (!ValidRegister(r)) {
    b.code.invalid = true;
    return b.code;
  }
  if (r & 8) b.Byte(0x41);
  b.Byte(static_cast<uint8_t>(base + (r & 7)));
  return b.code;
}

}  // namespace

X86Code MovLoad(X86Width w, uint8_t r, const X86Operand& rm) { return General(w, 0x8A, 0x8B, r, rm, true); }

X86Code MovStore(X86Width w, const X86Operand& rm, uint8_t r) { return General(w, 0x88, 0x89, r, rm, true); }

X86Code MovImm(X86Width w, uint8_t r, uint64_t imm) {
  if (w == X86Width::k64 && imm > 0xFFFFFFFFu) {
    const auto s = static_cast<int64_t>(imm);
    if (s >= INT32_MIN && s <= INT32_MAX) return MovStoreImm(X86Width::k64, X86Operand::Reg(r), static_cast<int32_t>(s));
    return MovImm64Fixed(r, imm);
  }
  Builder b;
  if (!ValidRegister(r)) {
    b.code.invalid = true;
    return b.code;
  }
  if (w == X86Width::k16) b.Byte(0x66);
  if ((r & 8) || (w == X86Width::k8 && r >= 4)) b.Byte(r & 8 ? 0x41 : 0x40);
  b.Byte(static_cast<uint8_t>((w == X86Width::k8 ? 0xB0 : 0xB8) + (r & 7)));
  // Width 64 with a value below 2^32: the 32-bit move zero-extends.
  b.Immediate(w == X86Width::k64 ? X86Width::k32 : w, static_cast<int32_t>(static_cast<uint32_t>(imm)));
  return b.code;
}

X86Code MovImm64Fixed(uint8_t r, uint64_t imm) {
  Builder b;
  if (!ValidRegister(r)) {
    b.code.invalid = true;
    return b.code;
  }
  b.Byte(r & 8 ? 0x49 : 0x48);
  b.Byte(static_cast<uint8_t>(0xB8 + (r & 7)));
  b.code.field64 = static_cast<int8_t>(b.code.length);
  b.Qword(imm);
  return b.code;
}

X86Code MovStoreImm(X86Width w, const X86Operand& rm, int32_t imm) {
  Builder b;
  b.code = General(w, 0xC6, 0xC7, 0, rm, false);
  if (!b.code.invalid) b.Immediate(w, imm);
  return b.code;
}

X86Code Movsx(uint8_t r, X86Width from, const X86Operand& rm) {
  if (from == X86Width::k32) return General(X86Width::k64, 0x63, 0x63, r, rm, true);
  const bool byte = from == X86Width::k8;
  Builder b;
  Form f;
  f.wide = true;
  f.byteRegs = byte;
  f.regIsRegister = false;
  const uint8_t op[2] = {0x0F, static_cast<uint8_t>(byte ? 0xBE : 0xBF)};
  Encode(b, f, op, 2, r, rm);
  return b.code;
}

X86Code Movzx(uint8_t r, X86Width from, const X86Operand& rm) {
  const bool byte = from == X86Width::k8;
  return TwoByte(false, byte ? 0xB6 : 0xB7, r, rm, byte);
}

X86Code Lea(uint8_t r, const X86Operand& m) {
  if (!m.memory) {
    X86Code c;
    c.invalid = true;
    return c;
  }
  return General(X86Width::k64, 0x8D, 0x8D, r, m, true);
}

X86Code AluStore(X86Alu op, X86Width w, const X86Operand& rm, uint8_t r) {
  const auto base = static_cast<uint8_t>(static_cast<uint8_t>(op) << 3);
  return General(w, base, static_cast<uint8_t>(base + 1), r, rm, true);
}

X86Code AluLoad(X86Alu op, X86Width w, uint8_t r, const X86Operand& rm) {
  const auto base = static_cast<uint8_t>(static_cast<uint8_t>(op) << 3);
  return General(w, static_cast<uint8_t>(base + 2), static_cast<uint8_t>(base + 3), r, rm, true);
}

X86Code AluImm(X86Alu op, X86Width w, const X86Operand& rm, int32_t imm, bool imm32, bool lock) {
  const auto ext = static_cast<uint8_t>(op);
  Builder b;
  if (w != X86Width::k8 && !imm32 && FitsInt8(imm)) {
    b.code = General(w, 0x80, 0x83, ext, rm, false, lock);
    if (!b.code.invalid) b.Byte(static_cast<uint8_t>(imm));
    return b.code;
  }
  b.code = General(w, 0x80, 0x81, ext, rm, false, lock);
  if (!b.code.invalid) b.Immediate(w, imm);
  return b.code;
}

X86Code Test(X86Width w, const X86Operand& rm, uint8_t r) { return General(w, 0x84, 0x85, r, rm, true); }

X86Code TestImm(X86Width w, const X86Operand& rm, int32_t imm) {
  Builder b;
  b.code = General(w, 0xF6, 0xF7, 0, rm, false);
  if (!b.code.invalid) b.Immediate(w, imm);
  return b.code;
}

X86Code ShiftImm(X86Shift op, X86Width w, const X86Operand& rm, uint8_t count) {
  Builder b;
  b.code = General(w, 0xC0, 0xC1, static_cast<uint8_t>(op), rm, false);
  if (!b.code.invalid) b.Byte(count);
  return b.code;
}

X86Code ShiftCl(X86Shift op, X86Width w, const X86Operand& rm) {
  return General(w, 0xD2, 0xD3, static_cast<uint8_t>(op), rm, false);
}

X86Code Unary(X86Unary op, X86Width w, const X86Operand& rm) {
  return General(w, 0xF6, 0xF7, static_cast<uint8_t>(op), rm, false);
}

X86Code Imul(X86Width w, uint8_t r, const X86Operand& rm) {
  Builder b;
  Form f;
  f.legacy = w == X86Width::k16 ? 0x66 : 0;
  f.wide = w == X86Width::k64;
  const uint8_t op[2] = {0x0F, 0xAF};
  if (w == X86Width::k8) {
    b.code.invalid = true;
    return b.code;
  }
  Encode(b, f, op, 2, r, rm);
  return b.code;
}

X86Code ImulImm(X86Width w, uint8_t r, const X86Operand& rm, int32_t imm) {
  Builder b;
  if (w == X86Width::k8) {
    b.code.invalid = true;
    return b.code;
  }
  const bool short8 = FitsInt8(imm);
  b.code = General(w, 0, short8 ? 0x6B : 0x69, r, rm, true);
  if (b.code.invalid) return b.code;
  if (short8) {
    b.Byte(static_cast<uint8_t>(imm));
  } else {
    b.Immediate(w, imm);
  }
  return b.code;
}

X86Code SignExtendAccumulator(X86Width w) {
  Builder b;
  if (w == X86Width::k16) b.Byte(0x66);
  if (w == X86Width::k64) b.Byte(0x48);
  if (w == X86Width::k8) b.code.invalid = true;
  b.Byte(0x99);
  return b.code;
}

X86Code Setcc(X86Condition cc, const X86Operand& rm) {
  return TwoByte(false, static_cast<uint8_t>(0x90 + (cc & 15)), 0, rm, true);
}

X86Code Cmovcc(X86Condition cc, X86Width w, uint8_t r, const X86Operand& rm) {
  Builder b;
  if (w == X86Width::k8) {
    b.code.invalid = true;
    return b.code;
  }
  Form f;
  f.legacy = w == X86Width::k16 ? 0x66 : 0;
  f.wide = w == X86Width::k64;
  const uint8_t op[2] = {0x0F, static_cast<uint8_t>(0x40 + (cc & 15))};
  Encode(b, f, op, 2, r, rm);
  return b.code;
}

X86Code Push(uint8_t r) { return ShortRegister(0x50, r); }

X86Code Pop(uint8_t r) { return ShortRegister(0x58, r); }

X86Code CallRel(const void* target) {
  const uint8_t op = 0xE8;
  return Rel32(&op, 1, target);
}

X86Code JmpRel(const void* target) {
  const uint8_t op = 0xE9;
  return Rel32(&op, 1, target);
}

X86Code Jcc(X86Condition cc, const void* target) {
  const uint8_t op[2] = {0x0F, static_cast<uint8_t>(0x80 + (cc & 15))};
  return Rel32(op, 2, target);
}

// Near indirect transfers take 64-bit operands without REX.W.
X86Code CallIndirect(const X86Operand& rm) { return General(X86Width::k32, 0xFF, 0xFF, 2, rm, false); }

X86Code JmpIndirect(const X86Operand& rm) { return General(X86Width::k32, 0xFF, 0xFF, 4, rm, false); }

X86Code Ret() {
  Builder b;
  b.Byte(0xC3);
  return b.code;
}

X86Code Sse(uint8_t prefix, uint16_t opcode, uint8_t reg, const X86Operand& rm, bool wide) {
  Builder b;
  Form f;
  f.legacy = prefix;
  f.wide = wide;
  f.regIsRegister = false;
  uint8_t op[3] = {0x0F, 0, 0};
  int length = 2;
  if (opcode > 0xFF) {
    op[1] = static_cast<uint8_t>(opcode >> 8);
    op[2] = static_cast<uint8_t>(opcode);
    length = 3;
  } else {
    op[1] = static_cast<uint8_t>(opcode);
  }
  Encode(b, f, op, length, reg, rm);
  return b.code;
}

X86Code SseImm(uint8_t prefix, uint16_t opcode, uint8_t reg, const X86Operand& rm, uint8_t imm8, bool wide) {
  Builder b;
  b.code = Sse(prefix, opcode, reg, rm, wide);
  if (!b.code.invalid) b.Byte(imm8);
  return b.code;
}

}  // namespace X86
}  // namespace ZCSMirel2JIT
