// The x86-64 encoder against Capstone: every form decodes as one
// instruction of exactly the encoded length with the expected operands.
#include "common/qlncs/jit/zcs_jit_x86_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/qlncs/x86_disassembly.h"

namespace zcs_jit_x86_encoder_test {

using namespace ZCSMirel2JIT;
using jit_test::Disassemble;
using M = X86Operand;
using W = X86Width;

constexpr uint64_t kAt = 0x100000;

const char* const kNames64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                  "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kNames32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                  "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kNames16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                  "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
const char* const kNames8[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                 "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// Capstone's number format: decimal up to 9, hexadecimal above.
std::string Number(int64_t v) {
  const bool negative = v < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char text[32];
  if (magnitude <= 9) {
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(magnitude));
  } else {
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(magnitude));
  }
  return (negative ? "-" : "") + std::string(text);
}

std::string Decode(const X86Code& code) {
  EXPECT_FALSE(code.invalid);
  const auto d = Disassemble(code.bytes, code.length, kAt);
  EXPECT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.decoded, code.length);
  return d.lines.empty() ? std::string("<invalid>") : d.lines[0];
}

struct Case {
  X86Code code;
  const char* text;
};

TEST(X86Encoder, FormsDecodeAsWritten) {
  const Case cases[] = {
      {X86::MovLoad(W::k64, kRax, M::Mem(kRbx, 0x10)), "mov rax, qword ptr [rbx + 0x10]"},
      {X86::MovLoad(W::k32, kR9, M::Mem(kR12)), "mov r9d, dword ptr [r12]"},
      {X86::MovLoad(W::k16, kRdx, M::Mem(kR13)), "mov dx, word ptr [r13]"},
      {X86::MovLoad(W::k8, kRsi, M::Mem(kRax)), "mov sil, byte ptr [rax]"},
      {X86::MovStore(W::k64, M::Mem(kRbx, -8), kR11), "mov qword ptr [rbx - 8], r11"},
      {X86::MovStore(W::k8, M::Mem(kRbx, 0x100), kRdi), "mov byte ptr [rbx + 0x100], dil"},
      {X86::MovStore(W::k16, M::Mem(kRbp), kRax), "mov word ptr [rbp], ax"},
      {X86::MovRR(W::k64, kR15, kRsp), "mov r15, rsp"},
      {X86::MovImm(W::k64, kRax, 0x12345678), "mov eax, 0x12345678"},
      {X86::MovImm(W::k64, kR10, 0xFFFFFFFFu), "mov r10d, 0xffffffff"},
      {X86::MovImm(W::k64, kRcx, ~uint64_t{0}), "mov rcx, -1"},
      {X86::MovImm(W::k64, kR8, 0x123456789ABCDEF0ull), "movabs r8, 0x123456789abcdef0"},
      {X86::MovImm(W::k8, kRsp, 0x7F), "mov spl, 0x7f"},
      {X86::MovImm(W::k16, kR14, 0x1234), "mov r14w, 0x1234"},
      {X86::MovImm64Fixed(kR13, 5), "movabs r13, 5"},
      {X86::MovStoreImm(W::k64, M::Mem(kRbx, 0x40), -2), "mov qword ptr [rbx + 0x40], -2"},
      {X86::MovStoreImm(W::k32, M::Mem(kRbx, 0x200), 7), "mov dword ptr [rbx + 0x200], 7"},
      {X86::MovStoreImm(W::k8, M::Mem(kR12, 1), 0xFF), "mov byte ptr [r12 + 1], 0xff"},
      {X86::Movsx(kRax, W::k8, M::Mem(kRsi)), "movsx rax, byte ptr [rsi]"},
      {X86::Movsx(kR9, W::k16, M::Mem(kRdi, 2)), "movsx r9, word ptr [rdi + 2]"},
      {X86::Movsx(kRax, W::k32, M::Reg(kR13)), "movsxd rax, r13d"},
      {X86::Movzx(kRax, W::k8, M::Reg(kRdi)), "movzx eax, dil"},
      {X86::Movzx(kR11, W::k16, M::Mem(kR11, kR12, 3, -0x80)), "movzx r11d, word ptr [r11 + r12*8 - 0x80]"},
      {X86::Lea(kRdi, M::Mem(kRbx, 0x7F8)), "lea rdi, [rbx + 0x7f8]"},
      {X86::Lea(kRax, M::Mem(kRax, kRcx, 0, 8)), "lea rax, [rax + rcx + 8]"},
      {X86::AluStore(X86Alu::kAdd, W::k64, M::Mem(kRbx, 0x48), kRax), "add qword ptr [rbx + 0x48], rax"},
      {X86::AluLoad(X86Alu::kSub, W::k64, kRax, M::Mem(kRbx, 0x10)), "sub rax, qword ptr [rbx + 0x10]"},
      {X86::AluLoad(X86Alu::kCmp, W::k32, kRdx, M::Reg(kR8)), "cmp edx, r8d"},
      {X86::AluStore(X86Alu::kXor, W::k32, M::Reg(kRax), kRax), "xor eax, eax"},
      {X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRax), -1), "add rax, -1"},
      {X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kRax), -1, true), "add rax, -1"},
      {X86::AluImm(X86Alu::kAnd, W::k64, M::Reg(kR12), 0x1000), "and r12, 0x1000"},
      {X86::AluImm(X86Alu::kCmp, W::k8, M::Mem(kRcx, kRax, 0, 0), 0xFF), "cmp byte ptr [rcx + rax], 0xff"},
      {X86::AluImm(X86Alu::kOr, W::k32, M::Mem(kRbx, 0x10), 0x100, false, true),
       "lock or dword ptr [rbx + 0x10], 0x100"},
      {X86::AluImm(X86Alu::kSbb, W::k16, M::Reg(kRdx), 3), "sbb dx, 3"},
      {X86::Test(W::k64, M::Reg(kRax), kRax), "test rax, rax"},
      {X86::TestImm(W::k32, M::Reg(kRax), 1), "test eax, 1"},
      {X86::TestImm(W::k8, M::Mem(kRbx, 4), 0x80), "test byte ptr [rbx + 4], 0x80"},
      {X86::ShiftImm(X86Shift::kSar, W::k64, M::Reg(kRax), 40), "sar rax, 0x28"},
      {X86::ShiftImm(X86Shift::kShl, W::k32, M::Reg(kR10), 1), "shl r10d, 1"},
      {X86::ShiftImm(X86Shift::kShr, W::k64, M::Mem(kRbx, 8), 63), "shr qword ptr [rbx + 8], 0x3f"},
      {X86::ShiftCl(X86Shift::kShl, W::k64, M::Reg(kRdx)), "shl rdx, cl"},
      {X86::ShiftCl(X86Shift::kRor, W::k8, M::Reg(kRsi)), "ror sil, cl"},
      {X86::Unary(X86Unary::kNeg, W::k64, M::Mem(kRbx, 0x18)), "neg qword ptr [rbx + 0x18]"},
      {X86::Unary(X86Unary::kNot, W::k32, M::Reg(kR15)), "not r15d"},
      {X86::Unary(X86Unary::kIdiv, W::k64, M::Reg(kRcx)), "idiv rcx"},
      {X86::Unary(X86Unary::kDiv, W::k32, M::Mem(kRbx, 0x20)), "div dword ptr [rbx + 0x20]"},
      {X86::Imul(W::k64, kRax, M::Mem(kRbx, 0x30)), "imul rax, qword ptr [rbx + 0x30]"},
      {X86::ImulImm(W::k64, kRax, M::Reg(kRax), 3), "imul rax, rax, 3"},
      {X86::ImulImm(W::k32, kR9, M::Reg(kRdx), 100000), "imul r9d, edx, 0x186a0"},
      {X86::SignExtendAccumulator(W::k64), "cqo"},
      {X86::SignExtendAccumulator(W::k32), "cdq"},
      {X86::Setcc(kCondL, M::Reg(kRsi)), "setl sil"},
      {X86::Setcc(kCondE, M::Reg(kRax)), "sete al"},
      {X86::Cmovcc(kCondA, W::k64, kRax, M::Reg(kRdx)), "cmova rax, rdx"},
      {X86::Push(kRbx), "push rbx"},
      {X86::Push(kR12), "push r12"},
      {X86::Pop(kR15), "pop r15"},
      {X86::CallIndirect(M::Mem(kRbx, 0x58)), "call qword ptr [rbx + 0x58]"},
      {X86::CallIndirect(M::Reg(kRax)), "call rax"},
      {X86::JmpIndirect(M::Reg(kR11)), "jmp r11"},
      {X86::Ret(), "ret"},
      {X86::Sse(X86Sse::kMovsdLoad, 0, M::Mem(kRbx, 0x10)), "movsd xmm0, qword ptr [rbx + 0x10]"},
      {X86::Sse(X86Sse::kMovsdStore, 9, M::Mem(kR13, 8)), "movsd qword ptr [r13 + 8], xmm9"},
      {X86::Sse(X86Sse::kMovssLoad, 1, M::Mem(kR12)), "movss xmm1, dword ptr [r12]"},
      {X86::Sse(X86Sse::kCvtss2sd, 0, M::Mem(kRsi, 4)), "cvtss2sd xmm0, dword ptr [rsi + 4]"},
      {X86::Sse(X86Sse::kCvtsd2ss, 15, M::Reg(2)), "cvtsd2ss xmm15, xmm2"},
      {X86::Sse(X86Sse::kAddsd, 0, M::Reg(1)), "addsd xmm0, xmm1"},
      {X86::Sse(X86Sse::kDivsd, 3, M::Mem(kRbx, 0x800)), "divsd xmm3, qword ptr [rbx + 0x800]"},
      {X86::Sse(X86Sse::kUcomisd, 0, M::Reg(8)), "ucomisd xmm0, xmm8"},
      {X86::Sse(X86Sse::kMovToXmm, 0, M::Reg(kRax), true), "movq xmm0, rax"},
      {X86::Sse(X86Sse::kMovFromXmm, 2, M::Reg(kR10), true), "movq r10, xmm2"},
      {X86::Sse(X86Sse::kMovToXmm, 4, M::Reg(kRcx)), "movd xmm4, ecx"},
      {X86::Sse(X86Sse::kMovqLoad, 5, M::Mem(kRbx, 0x18)), "movq xmm5, qword ptr [rbx + 0x18]"},
      {X86::Sse(X86Sse::kMovqStore, 5, M::Mem(kRbx, 0x18)), "movq qword ptr [rbx + 0x18], xmm5"},
      {X86::Sse(X86Sse::kMovdquLoad, 0, M::Mem(kRbx, 0x20)), "movdqu xmm0, xmmword ptr [rbx + 0x20]"},
      {X86::Sse(X86Sse::kCvtsi2sd, 0, M::Reg(kRax), true), "cvtsi2sd xmm0, rax"},
      {X86::Sse(X86Sse::kCvttsd2si, kRax, M::Reg(1), true), "cvttsd2si rax, xmm1"},
      {X86::Sse(X86Sse::kXorpd, 7, M::Reg(7)), "xorpd xmm7, xmm7"},
      {X86::Sse(X86Sse::kPaddq, 0, M::Reg(1)), "paddq xmm0, xmm1"},
      {X86::Sse(X86Sse::kPmullw, 10, M::Reg(11)), "pmullw xmm10, xmm11"},
      {X86::Sse(X86Sse::kPcmpgtd, 2, M::Mem(kRbx, 0x40)), "pcmpgtd xmm2, xmmword ptr [rbx + 0x40]"},
      {X86::SseImm(X86Sse::kPshufd, 0, M::Reg(1), 0x1B), "pshufd xmm0, xmm1, 0x1b"},
      {X86::SseImm(X86Sse::kShiftQ, 2, M::Reg(3), 17), "psrlq xmm3, 0x11"},
      {X86::SseImm(X86Sse::kShiftD, 4, M::Reg(12), 31), "psrad xmm12, 0x1f"},
      {X86::SseImm(X86Sse::kShiftW, 6, M::Reg(0), 1), "psllw xmm0, 1"},
      {X86::SseImm(X86Sse::kCmpsd, 0, M::Reg(1), 1), "cmpltsd xmm0, xmm1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.code), c.text);
}

// Every base, index and scale with the displacements at the disp8/disp32
// boundaries: the special encodings of rsp/r12 (SIB) and rbp/r13 (a
// displacement even for 0) are where encoders go wrong.
TEST(X86Encoder, EveryAddressingForm) {
  const int32_t disps[] = {0, 1, -1, 127, -128, 128, -129, 0x12345678, INT32_MIN};
  for (uint8_t base = 0; base < 16; ++base) {
    for (uint8_t index = 0; index <= 16; ++index) {
      if (index == kRsp) continue;
      const bool noIndex = index == 16;
      for (uint8_t scale = 0; scale < 4; ++scale) {
        if (noIndex && scale) continue;
        for (int32_t disp : disps) {
          const uint8_t reg = static_cast<uint8_t>((base + index + scale) & 15);
          const M m = noIndex ? M::Mem(base, disp) : M::Mem(base, index, scale, disp);
          std::string text = std::string("mov ") + kNames64[reg] + ", qword ptr [" + kNames64[base];
          if (!noIndex) text += std::string(" + ") + kNames64[index] + (scale ? "*" + std::to_string(1 << scale) : "");
          if (disp) text += (disp < 0 ? " - " : " + ") + Number(disp < 0 ? -int64_t{disp} : disp);
          text += "]";
          ASSERT_EQ(Decode(X86::MovLoad(W::k64, reg, m)), text);
        }
      }
    }
  }
  // No base: [disp32] and [index*scale + disp32], never RIP-relative.
  EXPECT_EQ(Decode(X86::MovLoad(W::k64, kRax, M::Mem(kNoRegister, 0x1234))), "mov rax, qword ptr [0x1234]");
  EXPECT_EQ(Decode(X86::MovLoad(W::k32, kR8, M::Mem(kNoRegister, kR9, 2, 0x40))),
            "mov r8d, dword ptr [r9*4 + 0x40]");
}

// Register-to-register moves name the right registers at every width,
// SPL to DIL included (REX present), never AH to BH.
TEST(X86Encoder, EveryRegisterPairAtEveryWidth) {
  const struct {
    W width;
    const char* const* names;
  } widths[] = {{W::k8, kNames8}, {W::k16, kNames16}, {W::k32, kNames32}, {W::k64, kNames64}};
  for (const auto& w : widths)
    for (uint8_t d = 0; d < 16; ++d)
      for (uint8_t s = 0; s < 16; ++s)
        ASSERT_EQ(Decode(X86::MovRR(w.width, d, s)), std::string("mov ") + w.names[d] + ", " + w.names[s]);
}

// A RIP-relative operand reaches its target from wherever the instruction
// lies, counted from its end, the trailing immediate included.
TEST(X86Encoder, RipRelativeCountsFromTheEnd) {
  static uint8_t data[64];
  const uint8_t* at = data + 8;  // any address: the test only decodes
  const uint8_t* target = data + 40;
  const X86Code forms[] = {
      X86::MovLoad(W::k64, kRax, M::Rip(target)),
      X86::AluImm(X86Alu::kCmp, W::k8, M::Rip(target), 0xFF),
      X86::AluImm(X86Alu::kOr, W::k32, M::Rip(target), 0x100, true),
      X86::MovStoreImm(W::k64, M::Rip(target), 5),
      X86::SseImm(X86Sse::kPshufd, 3, M::Rip(target), 0x4E),
      X86::ShiftImm(X86Shift::kShl, W::k64, M::Rip(target), 3),
      X86::AluLoad(X86Alu::kOr, W::k32, kRax, M::Rip(target)),
  };
  for (X86Code code : forms) {
    ASSERT_TRUE(code.PlaceAt(at));
    const auto d = Disassemble(code.bytes, code.length, reinterpret_cast<uint64_t>(at));
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.decoded, code.length);
    EXPECT_EQ(d.ripTargets[0], reinterpret_cast<uint64_t>(target)) << d.lines[0];
  }
}

TEST(X86Encoder, Rel32TransfersAndTheirFields) {
  const uint64_t at = kAt;
  const auto* target = reinterpret_cast<const uint8_t*>(0x2000);
  const struct {
    X86Code code;
    const char* text;
  } cases[] = {
      {X86::JmpRel(target), "jmp 0x2000"},
      {X86::CallRel(target), "call 0x2000"},
      {X86::Jcc(kCondNE, target), "jne 0x2000"},
      {X86::Jcc(kCondA, target), "ja 0x2000"},
      {X86::Jcc(kCondB, target), "jb 0x2000"},
  };
  for (auto c : cases) {
    ASSERT_TRUE(c.code.PlaceAt(reinterpret_cast<const uint8_t*>(at)));
    // The rel32 is the last field: a fix-up there is target - (field + 4).
    EXPECT_EQ(c.code.field32, c.code.length - 4);
    const auto d = Disassemble(c.code.bytes, c.code.length, at);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0], c.text);
  }
  // A null target leaves the field for a later fix-up.
  X86Code open = X86::Jcc(kCondE, nullptr);
  ASSERT_TRUE(open.PlaceAt(reinterpret_cast<const uint8_t*>(at)));
  EXPECT_EQ(Decode(open), "je " + Number(static_cast<int64_t>(kAt + open.length)));
  // A distance beyond 32 bits is refused and leaves the field 0.
  X86Code far = X86::JmpRel(reinterpret_cast<const void*>(0x7F0000000000ull));
  EXPECT_FALSE(far.PlaceAt(reinterpret_cast<const uint8_t*>(at)));
  EXPECT_EQ(far.bytes[1] | far.bytes[2] | far.bytes[3] | far.bytes[4], 0);
}

TEST(X86Encoder, PatchableFieldsAreWhereTheyAreWritten) {
  // The 32-bit immediate of a long-form ALU operation and of mov rm, imm.
  const struct {
    X86Code code;
    int32_t value;
  } cases[] = {
      {X86::AluImm(X86Alu::kAdd, W::k64, M::Reg(kR12), 5, true), 5},
      {X86::AluImm(X86Alu::kCmp, W::k32, M::Mem(kR13, kRax, 0, 0x400), -7, true), -7},
      {X86::MovStoreImm(W::k32, M::Mem(kRbx, 0x100), 0x1234567), 0x1234567},
      {X86::TestImm(W::k32, M::Reg(kRax), 0x10000), 0x10000},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.code.field32, 0);
    int32_t v;
    std::memcpy(&v, c.code.bytes + c.code.field32, 4);
    EXPECT_EQ(v, c.value);
  }
  const X86Code fixed = X86::MovImm64Fixed(kR11, 0);
  ASSERT_EQ(fixed.field64, 2);
  EXPECT_EQ(fixed.length, 10);
}

TEST(X86Encoder, UnencodableOperandsAreMarked) {
  EXPECT_TRUE(X86::MovLoad(W::k64, kRax, M::Mem(kRbx, kRsp, 0, 0)).invalid);
  EXPECT_TRUE(X86::MovLoad(W::k64, 16, M::Mem(kRbx)).invalid);
  EXPECT_TRUE(X86::MovLoad(W::k64, kRax, M::Mem(kRbx, kRcx, 4, 0)).invalid);
  EXPECT_TRUE(X86::Lea(kRax, M::Reg(kRcx)).invalid);
  EXPECT_TRUE(X86::Push(20).invalid);
}

}  // namespace
