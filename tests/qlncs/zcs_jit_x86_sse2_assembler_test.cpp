// The SSE2 assembler: its XMM register cache, memory access and transfers,
// read back with Capstone and run on a register file; and whole programs
// that move registers between shapes, compiled with it, against the
// interpreter.
#include "common/qlncs/jit/zcs_jit_x86_sse2_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/qlncs_bench_kernels.h"
#include "common/qlncs/jit/zcs_jit_code_buffer.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "tests/qlncs/vm_test_support.h"
#include "tests/qlncs/jit_runner.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/qlncs/x86_disassembly.h"
#include "support/cpu_clock.h"

namespace zcs_jit_x86_sse2_assembler_test {

using namespace ZCSMirel2JIT;
using jit_test::Disassemble;
using vm_test::Bits;
using vm_test::CodeWriter;
using vm_test::ProcessorBench;
using Lines = std::vector<std::string>;

// Gives the tests the encoder's Emit.
class TestSse2Assembler : public X86SSE2Assembler {
 public:
  using X86GenericAssembler::Emit;
};

// The fixture owns the code buffer, and the assembler only points at it. SetUp therefore makes the
// buffer first and TearDown deletes the assembler before the buffer. Both happen between the base
// class's SetUp and TearDown, so nothing a test emits outlives that span. A test either compares
// the listing from Since() or brackets its code with BeginRun and EndRunAndCall and then looks at
// regs and memory.
class Sse2AssemblerTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    buffer = std::make_unique<X86CodeBuffer>();
    a = new TestSse2Assembler;
    a->output = a->mainBuffer = buffer.get();
    mark = buffer->GetPosition();
  }
  void TearDown() override {
    delete a;
    buffer.reset();
    HeapBalancedTest::TearDown();
  }

  // The code emitted since the last call, as text.
  Lines Since() {
    // Each call moves mark to the current end, so a bare Since() is how a test discards setup code
    // before the instructions it wants to compare. Passing the real address of mark as the base
    // lets the disassembler print branch and RIP-relative targets as they will be at run time.
    uint8_t* now = buffer->GetPosition();
    const auto d = Disassemble(mark, static_cast<uint32_t>(now - mark), reinterpret_cast<uint64_t>(mark));
    // A byte that doesn't decode leaves decoded short of the emitted length, so a wrong encoding
    // fails here even when the test ignores the returned lines.
    EXPECT_EQ(d.decoded, static_cast<uint32_t>(now - mark));
    // The streamed front() is evaluated only when the expectation fails, which is exactly when the
    // list has an element.
    EXPECT_TRUE(d.aboveSse2.empty()) << d.aboveSse2.front();
    mark = now;
    return d.lines;
  }
  static int Count(const Lines& lines, const std::string& prefix) {
    int n = 0;
    // The comparison covers the mnemonic and the start of the operands. The prefix "movsd xmm"
    // therefore counts loads into an XMM register but not stores, whose text starts with "movsd
    // qword ptr".
    for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  // Runs what is emitted from here on as void(registers, memory): RBX the
  // register file, RBP the memory of address slot 3.
  void BeginRun() {
    // runStart is taken before the prologue because the call enters there, while mark is taken
    // after it so that the pushes never show up in Since(). RBX and RBP are callee-saved in the
    // System V convention and have to be restored. RDI and RSI bring in the two arguments.
    runStart = buffer->GetPosition();
    a->Emit(X86::Push(kRbx));
    a->Emit(X86::Push(kRbp));
    a->Emit(X86::MovRR(X86Width::k64, kRbx, kRdi));
    a->Emit(X86::MovRR(X86Width::k64, kRbp, kRsi));
    mark = buffer->GetPosition();
  }
  void EndRunAndCall() {
    // The pops mirror the pushes of BeginRun in reverse order. Values still held as modified XMM
    // registers are not written by this epilogue, so a test that expects them in regs must call
    // FlushRegisters first.
    a->Emit(X86::Pop(kRbp));
    a->Emit(X86::Pop(kRbx));
    a->Emit(X86::Ret());
    // A failed ASSERT returns from this helper only. The test body goes on and compares register
    // values that no code has written.
    ASSERT_TRUE(buffer->Finish());
    reinterpret_cast<void (*)(uint64_t*, uint8_t*)>(runStart)(regs, memory);
  }

  std::unique_ptr<X86CodeBuffer> buffer;
  TestSse2Assembler* a = nullptr;
  uint8_t* mark = nullptr;
  uint8_t* runStart = nullptr;
  // Register r lies at byte 8 * r, so with a 16-aligned array each even register starts a 16-byte
  // boundary. The pair instructions movdqa and movaps fault on anything less. An odd register such
  // as r17, at 0x88, is only 8-aligned.
  alignas(16) uint64_t regs[256] = {};
  alignas(16) uint8_t memory[64] = {};
};

// ---------------------------------------------------------------- the cache

TEST_F(Sse2AssemblerTest, OneRegisterAcquiredTwiceIsOneXmmRegisterWithTwoUses) {
  // r4 is read from 4 * 8 = 0x20. The second acquire finds it cached and emits nothing; it only
  // raises the use count. xmmHalves has two entries per XMM register, 2 * x for the low half and 2
  // * x + 1 for the high one, and a scalar sits in the low entry.
  const int32_t x = a->AcquireXmm(4, XmmInt64, true);
  EXPECT_EQ(a->AcquireXmm(4, XmmInt64, true), x);
  EXPECT_EQ(a->xmmHalves[2 * x].useCount, 2);
  EXPECT_EQ(Since(), (Lines{"movq xmm0, qword ptr [rbx + 0x20]"}));
  a->ReleaseXmm(x, XmmInt64);
  a->ReleaseXmm(x, XmmInt64);
  EXPECT_EQ(a->xmmHalves[2 * x].useCount, 0);
  // Releasing the last use does not drop the value. The entry stays valid, and a later acquire of
  // r4 needs no load.
  EXPECT_TRUE(a->xmmHalves[2 * x].valid);
}

// A scalar shape can hold one register, so taking r6 out of the pair (r6, r7) gives up r7. The
// pair is modified and the new value of r7 exists only in the XMM register, so it must reach the
// context before the half is forgotten. One movdqa at 6 * 8 = 0x30 writes both.
TEST_F(Sse2AssemblerTest, AScalarTakenFromAPairStoresThePartnerFirst) {
  const int32_t x = a->AcquireXmm(6, XmmInt128, true);
  a->MarkXmmModified(x);
  a->ReleaseXmm(x, XmmInt128);
  Since();
  // This use is not released, so xmm0 stays taken and the pair acquired further down lands in
  // xmm1, as its expected listing shows.
  EXPECT_EQ(a->AcquireXmm(6, XmmInt64, true), x);
  EXPECT_EQ(Since(), (Lines{"movdqa xmmword ptr [rbx + 0x30], xmm0"}));
  EXPECT_EQ(a->FindHalf(7), -1);
  EXPECT_EQ(a->FindHalf(6), 2 * x);
  EXPECT_EQ(a->xmmHalves[2 * x].kind, XmmInt64);
  // The high register of a pair comes down into the low half.
  const int32_t y = a->AcquireXmm(10, XmmDouble2, true);
  a->ReleaseXmm(y, XmmDouble2);
  Since();
  EXPECT_EQ(a->AcquireXmm(11, XmmDouble, true), y);
  // shufpd with immediate 1 swaps the two halves when source and destination are the same
  // register. r11 moves from half 2 * y + 1 to half 2 * y, where scalar instructions work. The
  // movlpd before it writes r10 at 10 * 8 = 0x50.
  EXPECT_EQ(Since(), (Lines{"movlpd qword ptr [rbx + 0x50], xmm1", "shufpd xmm1, xmm1, 1"}));
  EXPECT_EQ(a->FindHalf(11), 2 * y);
}

TEST_F(Sse2AssemblerTest, TwoScalarsJoinedKeepThePartnersModification) {
  const int32_t low = a->AcquireXmm(12, XmmInt64, true);
  const int32_t high = a->AcquireXmm(13, XmmInt64, true);
  // Only r13 is marked. If the join lost the mark when it copied r13 into the high half of the
  // other register, the flush at the end would emit nothing and the new value of r13 would be
  // gone.
  a->MarkXmmModified(high);
  a->ReleaseXmm(low, XmmInt64);
  a->ReleaseXmm(high, XmmInt64);
  Since();
  const int32_t x = a->AcquireXmm(12, XmmInt128, true);
  EXPECT_EQ(x, low);
  // punpcklqdq puts the low quadword of xmm1 into the high half of xmm0. Both values are already
  // cached, so the join needs no memory access, and no store either, because the modification mark
  // moves along with the value.
  EXPECT_EQ(Since(), (Lines{"punpcklqdq xmm0, xmm1"}));
  EXPECT_FALSE(a->xmmHalves[2 * high].valid) << "the other register is freed";
  EXPECT_EQ(a->FindHalf(13), 2 * x + 1);
  a->ReleaseXmm(x, XmmInt128);
  a->FlushRegisters();
  EXPECT_EQ(Since(), (Lines{"movdqa xmmword ptr [rbx + 0x60], xmm0"}));
}

TEST_F(Sse2AssemblerTest, APairBuiltAroundItsCachedPartner) {
  const int32_t p = a->AcquireXmm(17, XmmInt64, true);
  a->MarkXmmModified(p);
  a->ReleaseXmm(p, XmmInt64);
  Since();
  const int32_t x = a->AcquireXmm(16, XmmInt128, true);
  EXPECT_EQ(x, p);
  // r17 sits in the low half of xmm0, but the pair needs it in the high half. r16 is loaded into
  // the spare xmm1, r17 is unpacked above it, and the result is copied back so that the pair keeps
  // the register number its partner had.
  EXPECT_EQ(Since(), (Lines{"movq xmm1, qword ptr [rbx + 0x80]", "punpcklqdq xmm1, xmm0", "movdqa xmm0, xmm1"}));
  a->ReleaseXmm(x, XmmInt128);
  a->FlushRegisters();
  EXPECT_EQ(Since(), (Lines{"movdqa xmmword ptr [rbx + 0x80], xmm0"})) << "the partner's change is written back";
  // Split again, the partner's change stays with it.
  a->MarkXmmModified(a->AcquireXmm(16, XmmInt128, true));
  a->ReleaseXmm(x, XmmInt128);
  // Writing back first clears the marks, so the mark set by hand on the next line is the only one
  // when the pair is split again.
  a->WriteBackXmm(x, false);
  a->xmmHalves[2 * x].modified = 1;  // as a pair built around a modified r17
  Since();
  a->ReleaseXmm(a->AcquireXmm(17, XmmInt64, true), XmmInt64);
  a->FlushRegisters();
  // The mark on the low entry stands for the whole pair. The split stores r16 and shifts r17 down
  // by 8 bytes. r17 must still count as modified after that, which the last store at 17 * 8 =
  // 0x88, emitted by the flush, proves.
  EXPECT_EQ(Since(), (Lines{"movq qword ptr [rbx + 0x80], xmm0", "psrldq xmm0, 8", "movq qword ptr [rbx + 0x88], xmm0"}));
}

TEST_F(Sse2AssemblerTest, FlushesStoreOnlyModifiedRegisters) {
  // r3 takes xmm0 and is only read, so the modified r1 and r2 land in xmm1 and xmm2. The listings
  // can then show both that the clean register is skipped and that the shape picks the store: movq
  // for an integer, movsd for a double.
  const int32_t clean = a->AcquireXmm(3, XmmInt64, true);
  a->ReleaseXmm(clean, XmmInt64);
  const int32_t d1 = a->AcquireXmm(1, XmmInt64, true);
  const int32_t d2 = a->AcquireXmm(2, XmmDouble, true);
  a->MarkXmmModified(d1);
  a->MarkXmmModified(d2);
  a->ReleaseXmm(d1, XmmInt64);
  a->ReleaseXmm(d2, XmmDouble);
  Since();
  // SaveRegistersForCall writes the values out but leaves them marked as modified, so the flush
  // after it emits the same stores again. FlushRegisters clears the marks, and the second flush
  // emits nothing. Neither one forgets the cached values.
  a->SaveRegistersForCall();
  const Lines saved = Since();
  a->FlushRegisters();
  const Lines flushed = Since();
  EXPECT_EQ(saved, (Lines{"movq qword ptr [rbx + 8], xmm1", "movsd qword ptr [rbx + 0x10], xmm2"}));
  EXPECT_EQ(flushed, saved) << "the save keeps the marks";
  a->FlushRegisters();
  EXPECT_TRUE(Since().empty()) << "clean registers (r3 was only read) emit nothing";
  EXPECT_NE(a->FindHalf(3), -1);
}

TEST_F(Sse2AssemblerTest, AStoredRegisterOfAModifiedPairStoresTheOtherFirst) {
  const int32_t x = a->AcquireXmm(14, XmmInt128, true);
  a->MarkXmmModified(x);
  a->ReleaseXmm(x, XmmInt128);
  Since();
  // The call tells the cache that the context cell of r14 has just been written by other means, so
  // the cached r14 is stale. Storing the whole pair would overwrite the new cell with the old
  // value. Only the high half, r15 at 15 * 8 = 0x78, may be stored before the pair is dropped.
  a->OnRegisterStored(14);
  EXPECT_EQ(Since(), (Lines{"movhps qword ptr [rbx + 0x78], xmm0"}));
  EXPECT_EQ(a->FindHalf(14), -1);
  EXPECT_EQ(a->FindHalf(15), -1);
  // A clean pair is dropped without a store.
  const int32_t y = a->AcquireXmm(14, XmmInt128, true);
  a->ReleaseXmm(y, XmmInt128);
  Since();
  a->OnRegisterStored(15);
  EXPECT_TRUE(Since().empty());
}

TEST_F(Sse2AssemblerTest, EvictionTakesTheOldestRegisterNotInUse) {
  int32_t inUse = -1;
  // r40 to r47 fill all eight XMM registers in order, r40 in xmm0 up to r47 in xmm7, each of them
  // modified. r40 is never released, so the next acquire has to evict and must not choose xmm0.
  for (uint32_t r = 40; r < 48; ++r) {
    const int32_t x = a->AcquireXmm(r, XmmInt64, true);
    a->MarkXmmModified(x);
    if (r == 40)
      inUse = x;
    else
      a->ReleaseXmm(x, XmmInt64);
  }
  Since();
  const int32_t x = a->AcquireXmm(50, XmmInt64, true);
  EXPECT_NE(x, inUse);
  // The victim's value is stored before the register is reused: r41 at 41 * 8 = 0x148, then r50 is
  // loaded from 50 * 8 = 0x190.
  EXPECT_EQ(Since(), (Lines{"movq qword ptr [rbx + 0x148], xmm1", "movq xmm1, qword ptr [rbx + 0x190]"}))
      << "r41 is the oldest not in use (r40 is)";
  // A clean register goes before any modified one, however young.
  a->ReleaseXmm(x, XmmInt64);
  a->WriteBackXmm(7, false);
  Since();
  // The result is a half index, so 14 means xmm7. Two registers are clean at this point: xmm1,
  // which holds the recently loaded r50, and xmm7, just written back. The older of the two is
  // chosen, although r42 to r46 are older still, because evicting those would cost a store.
  EXPECT_EQ(a->ChooseVictimXmm(), 14);
}

TEST_F(Sse2AssemblerTest, ForgetAndDiscardEmitNothing) {
  const int32_t x = a->AcquireXmm(5, XmmInt64, true);
  a->MarkXmmModified(x);
  a->ReleaseXmm(x, XmmInt64);
  Since();
  // Discarding throws the modified r5 away without writing it. The flush at the end shows that no
  // mark survives, since it would otherwise store a value that has been given up.
  a->DiscardRegisters();
  a->ForgetState();
  a->FlushRegisters();
  EXPECT_TRUE(Since().empty());
  EXPECT_EQ(a->FindHalf(5), -1);
}

TEST_F(Sse2AssemblerTest, ConstantsAreSharedAndReachedRipRelative) {
  const uint8_t* sign = a->Constant(kSignMask64);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(a->Constant(kSignMask64), sign);
  // SSE instructions with a 128-bit memory operand fault on an unaligned address, apart from the
  // explicitly unaligned moves, so a pooled constant must start on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sign) % 16, 0u);
  uint32_t words[4];
  std::memcpy(words, sign, 16);
  // The words are in little-endian order. Word 1 is the upper half of the low quadword, so
  // 0x80000000 there is bit 63, the sign of a double.
  EXPECT_EQ(words[1], 0x80000000u);
  EXPECT_EQ(words[0], 0u);
  // A trailing imm8 lies between the displacement and the end the
  // displacement counts from.
  const X86SseOp pshufd{0x66, 0x70}, cmpps{0x00, 0xC2}, shufps{0x00, 0xC6};
  for (const X86SseOp op : {pshufd, cmpps, shufps}) {
    uint8_t* at = buffer->GetPosition();
    a->Emit(X86::SseImm(op, 3, X86Operand::Rip(sign), 1));
    const auto d = Disassemble(at, static_cast<uint32_t>(buffer->GetPosition() - at), reinterpret_cast<uint64_t>(at));
    ASSERT_EQ(d.ripTargets.size(), 1u);
    // The processor adds the displacement to the address of the next instruction. An encoder that
    // counted from the end of the displacement would miss the constant by the one byte of the
    // immediate. The three operations cover the encoding with the 0x66 prefix and without it.
    EXPECT_EQ(d.ripTargets[0], reinterpret_cast<uint64_t>(sign)) << d.lines[0];
  }
}

// ---------------------------------------------------------------- memory

TEST_F(Sse2AssemblerTest, LoadsExtendByTheirType) {
  BeginRun();
  // Assignments to regs and memory take effect while code is being emitted, so they are in place
  // before it runs, wherever they stand between BeginRun and EndRunAndCall. Starting from all ones
  // makes a load that fails to clear the upper bits visible.
  regs[16] = regs[17] = regs[18] = ~uint64_t{0};
  const uint8_t bytes[8] = {0x01, 0x80, 0xCD, 0xAB, 0x11, 0x22, 0x33, 0x44};
  std::memcpy(memory, bytes, 8);
  a->LoadFromSlot(16, X86GenericAssembler::kFrameSlot, 0, 5, false);  // uint32
  a->LoadFromSlot(17, X86GenericAssembler::kFrameSlot, 0, 2, false);  // int16
  a->LoadFromSlot(18, X86GenericAssembler::kFrameSlot, 0, 7, false);  // uint8
  a->FlushRegisters();
  EndRunAndCall();
  // The bytes 01 80 CD AB read as a little-endian dword give 0xABCD8001, zero-extended. The first
  // two as a signed word give 0x8001, whose set top bit fills the upper 48 bits. The first alone
  // gives 1.
  EXPECT_EQ(regs[16], 0xABCD8001u);
  EXPECT_EQ(regs[17], 0xFFFFFFFFFFFF8001ull);
  EXPECT_EQ(regs[18], 1u);
}

TEST_F(Sse2AssemblerTest, AQwordLoadIntoAFloat4RegisterReplacesOnlyItsHalf) {
  BeginRun();
  regs[20] = 0x1111111122222222;
  regs[21] = 0x3333333344444444;
  const uint64_t value = 0x5555555566666666;
  std::memcpy(memory, &value, 8);
  const int32_t x = a->AcquireXmm(20, XmmFloat4, true);
  a->ReleaseXmm(x, XmmFloat4);
  Since();
  a->LoadFromSlot(21, X86GenericAssembler::kFrameSlot, 0, 0, false);
  // r21 is the high half of the cached pair (r20, r21), so movhps replaces it straight from memory
  // and leaves r20 in the low half. The pair neither has to be stored nor split for this.
  EXPECT_EQ(Since(), (Lines{"movhps xmm0, qword ptr [rbp]"}));
  EXPECT_EQ(a->FindHalf(20), 2 * x);
  a->FlushRegisters();
  EndRunAndCall();
  EXPECT_EQ(regs[20], 0x1111111122222222u);
  EXPECT_EQ(regs[21], value);
}

// A scalar moved into one half of a cached double or float pair replaces
// that half in the XMM register (one instruction, no store) and reaches
// the context at the flush; the other half and the source keep their
// values.
TEST_F(Sse2AssemblerTest, AMoveIntoOneHalfOfAPairReplacesOnlyThatHalf) {
  // The four sources are a register that is not cached (r30), the low and the high half of a
  // second cached pair (r22 and r23), and the other half of the destination pair itself. Each
  // leads to a different instruction, because an XMM register can be the source only where an
  // instruction exists that reaches the right half.
  enum Source { kUncached, kLowOfAnother, kHighOfAnother, kOtherHalf };
  struct Case {
    XmmKind shape;
    uint32_t rD;
    Source source;
    const char* instruction;
  };
  // The cells are 30 * 8 = 0xf0, 22 * 8 = 0xb0 and 23 * 8 = 0xb8. shufpd with 2 keeps the low half
  // of xmm0 and takes the high half of xmm1. shufps with 0xe4 does the same for floats, since its
  // fields select lanes 0 and 1 of xmm0 and lanes 2 and 3 of xmm1. The rows that read a cached
  // source from its cell can do so because that source is clean, so the cell is current.
  const Case cases[] = {
      {XmmDouble2, 21, kUncached, "movhpd xmm0, qword ptr [rbx + 0xf0]"},
      {XmmDouble2, 20, kUncached, "movlpd xmm0, qword ptr [rbx + 0xf0]"},
      {XmmFloat4, 21, kUncached, "movhps xmm0, qword ptr [rbx + 0xf0]"},
      {XmmFloat4, 20, kUncached, "movlps xmm0, qword ptr [rbx + 0xf0]"},
      {XmmDouble2, 21, kHighOfAnother, "shufpd xmm0, xmm1, 2"},
      {XmmFloat4, 21, kHighOfAnother, "shufps xmm0, xmm1, 0xe4"},
      {XmmDouble2, 21, kLowOfAnother, "unpcklpd xmm0, xmm1"},
      {XmmFloat4, 21, kLowOfAnother, "movlhps xmm0, xmm1"},
      {XmmDouble2, 20, kHighOfAnother, "movlpd xmm0, qword ptr [rbx + 0xb8]"},
      {XmmFloat4, 20, kHighOfAnother, "movhlps xmm0, xmm1"},
      {XmmDouble2, 20, kLowOfAnother, "movlpd xmm0, qword ptr [rbx + 0xb0]"},
      {XmmFloat4, 20, kLowOfAnother, "movlps xmm0, qword ptr [rbx + 0xb0]"},
      {XmmDouble2, 21, kOtherHalf, "unpcklpd xmm0, xmm0"},
      {XmmFloat4, 20, kOtherHalf, "movhlps xmm0, xmm0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction);
    BeginRun();
    // Each byte of register r holds the number r, for example 0x1414141414141414 for r20, so a
    // wrong value in the check below names the register it came from.
    for (uint32_t r = 20; r < 32; ++r) regs[r] = 0x0101010101010101ull * r;
    const int32_t d = a->AcquireXmm(20, c.shape, true);
    a->ReleaseXmm(d, c.shape);
    uint32_t rS = 30;
    if (c.source == kLowOfAnother || c.source == kHighOfAnother) {
      const int32_t s = a->AcquireXmm(22, c.shape, true);
      a->ReleaseXmm(s, c.shape);
      rS = c.source == kLowOfAnother ? 22 : 23;
    } else if (c.source == kOtherHalf) {
      // Flipping the lowest bit gives the partner in an even and odd pair: 20 becomes 21 and 21
      // becomes 20.
      rS = c.rD ^ 1;
    }
    Since();
    a->Move(c.rD, rS, false);
    EXPECT_EQ(Since(), (Lines{c.instruction}));
    EXPECT_EQ(a->FindHalf(c.rD), 2 * d + static_cast<int32_t>(c.rD & 1));
    a->FlushRegisters();
    EndRunAndCall();
    for (uint32_t r = 20; r < 32; ++r)
      EXPECT_EQ(regs[r], 0x0101010101010101ull * (r == c.rD ? rS : r)) << "r" << r;
    // A fresh buffer and assembler for the next case.
    delete a;
    buffer = std::make_unique<X86CodeBuffer>();
    a = new TestSse2Assembler;
    // mark and runStart still point into the buffer just freed. BeginRun, the first call of the
    // next round, sets both again before anything reads them. After the last case TearDown frees
    // this pair.
    a->output = a->mainBuffer = buffer.get();
  }
}

// Sub-operations without a routine raise the invalid instruction (0x800)
// and call nothing.
TEST_F(Sse2AssemblerTest, UnlistedSubOperationsSetTheInvalidInstructionStatus) {
  // The status is recognised by its immediate in the text of the emitted instruction. A call would
  // mean that a routine had been picked for a number that has none, so both conditions are needed.
  const auto raises = [](const Lines& lines) {
    bool status = false, call = false;
    for (const auto& l : lines) {
      status |= l.find("0x800") != std::string::npos;
      call |= l.compare(0, 4, "call") == 0;
    }
    return status && !call;
  };
  a->PackedOp(0x07, 16, 18, false);
  EXPECT_TRUE(raises(Since()));
  a->PackedShiftImm(0x02, 16, 18, 3, false);
  EXPECT_TRUE(raises(Since()));
  a->FloatOp(0x0A, 16, 18);
  EXPECT_TRUE(raises(Since()));
  a->VectorOp(0x02, 16, 18, 0);
  EXPECT_TRUE(raises(Since()));
}

TEST_F(Sse2AssemblerTest, AFloatStoredFromAnUncachedDoubleConvertsFromTheContext) {
  BeginRun();
  const double v = 1.0 / 3.0;
  std::memcpy(&regs[30], &v, 8);
  a->StoreToSlot(30, X86GenericAssembler::kFrameSlot, 4, 4, false);
  const Lines lines = Since();
  // r30 is converted directly from its cell at 30 * 8 = 0xf0, with xmm0 as a mere scratch
  // register. The lookup that follows makes sure that neither the double nor the rounded float
  // stays behind as the cached value of r30.
  EXPECT_EQ(lines, (Lines{"cvtsd2ss xmm0, qword ptr [rbx + 0xf0]", "movss dword ptr [rbp + 4], xmm0"}));
  EXPECT_EQ(a->FindHalf(30), -1);
  EndRunAndCall();
  float f;
  std::memcpy(&f, memory + 4, 4);
  EXPECT_EQ(f, static_cast<float>(v));
}

TEST_F(Sse2AssemblerTest, AHostLowWordKeepsTheRegistersHighHalf) {
  BeginRun();
  regs[5] = regs[6] = 0xAAAAAAAABBBBBBBB;
  const int32_t x = a->AcquireXmm(5, XmmInt64, true);
  a->ReleaseXmm(x, XmmInt64);
  a->Emit(X86::MovImm(X86Width::k64, kRax, 0x11223344));
  Since();
  // The last argument limits the write to the low 32 bits. r5 is cached, so its cell must not be
  // written behind the cache, and the new word has to be merged with the upper half held there. r6
  // is not cached, and a dword store at 6 * 8 = 0x30 leaves the upper four bytes alone.
  a->StoreHostToRegister(5, kRax, kRdx, true);
  a->StoreHostToRegister(6, kRax, kRdx, true);
  const Lines lines = Since();
  EXPECT_EQ(lines.back(), "mov dword ptr [rbx + 0x30], eax") << "an uncached register is written in place";
  EXPECT_EQ(a->FindHalf(6), -1);
  a->FlushRegisters();
  EndRunAndCall();
  EXPECT_EQ(regs[5], 0xAAAAAAAA11223344u);
  EXPECT_EQ(regs[6], 0xAAAAAAAA11223344u);
}

TEST_F(Sse2AssemblerTest, AHighHalfIsWrittenBackBeforeTheHostReadsIt) {
  const int32_t x = a->AcquireXmm(10, XmmInt128, true);
  a->MarkXmmModified(x);
  a->ReleaseXmm(x, XmmInt128);
  Since();
  a->LoadRegisterToHost(kRax, kRdx, 11, false);
  // No single SSE2 move takes a high half to a general register, so the modified pair is stored
  // and r11 is read from its cell at 0x58. The store has to come first, or RAX would receive the
  // old value. r10 in the low half needs no memory, and movd fetches its low dword.
  EXPECT_EQ(Since(), (Lines{"movdqa xmmword ptr [rbx + 0x50], xmm0", "mov rax, qword ptr [rbx + 0x58]"}));
  a->LoadRegisterToHost(kRcx, kRdx, 10, true);
  EXPECT_EQ(Since(), (Lines{"movd ecx, xmm0"}));
}

TEST_F(Sse2AssemblerTest, CopyDwordsMovesBlocksThenPairsThenOne) {
  // From the register file at an even register (aligned) to VM memory:
  // unaligned stores even when the caller claims alignment.
  a->CopyDwords(true, kRcx, 0, -1, 0, true, kRbx, 8 * 16, -1, 0, 11, kRsi);
  // Eleven dwords split into 4 + 4 + 2 + 1, at offsets 0, 0x10, 0x20 and 0x28. The register file
  // is known to be aligned at r16 (0x80), so movaps may read it. The host address in RCX carries
  // no such guarantee.
  EXPECT_EQ(Since(), (Lines{"movaps xmm0, xmmword ptr [rbx + 0x80]", "movups xmmword ptr [rcx], xmm0",
                            "movaps xmm0, xmmword ptr [rbx + 0x90]", "movups xmmword ptr [rcx + 0x10], xmm0",
                            "movlps xmm0, qword ptr [rbx + 0xa0]", "movlps qword ptr [rcx + 0x20], xmm0",
                            "movss xmm0, dword ptr [rbx + 0xa8]", "movss dword ptr [rcx + 0x28], xmm0"}));
  // An odd register is not 16-aligned.
  a->CopyDwords(true, kRbx, 8 * 17, -1, 0, true, kRcx, 0, -1, 0, 4, kRsi);
  EXPECT_EQ(Since(), (Lines{"movups xmm0, xmmword ptr [rcx]", "movups xmmword ptr [rbx + 0x88], xmm0"}));
  a->CopyDwords(true, kRbx, 0, -1, 0, true, kRcx, 0, -1, 0, 0, kRsi);
  EXPECT_TRUE(Since().empty());
  // One register (a push or pop of one) or a last dword: through the
  // scratch register, no XMM register taken.
  a->CopyDwords(true, kRcx, 0, -1, 0, true, kRbx, 8 * 16, -1, 0, 2, kRsi);
  EXPECT_EQ(Since(), (Lines{"mov rsi, qword ptr [rbx + 0x80]", "mov qword ptr [rcx], rsi"}));
  a->CopyDwords(false, kRcx, 0, -1, 0, false, kRdx, 0, -1, 0, 1, kRsi);
  EXPECT_EQ(Since(), (Lines{"mov esi, dword ptr [rdx]", "mov dword ptr [rcx], esi"}));
  // Every register taken: a clean victim is used and loaded again.
  for (uint32_t r = 60; r < 68; ++r) a->ReleaseXmm(a->AcquireXmm(r, XmmInt64, true), XmmInt64);
  Since();
  a->CopyDwords(false, kRcx, 0, -1, 0, false, kRdx, 0, -1, 0, 4, kRsi);
  // r60 in xmm0 is clean, so borrowing the register needs no store beforehand. The cache still
  // says that xmm0 holds r60, which is why the value is loaded again from 60 * 8 = 0x1e0 once the
  // copy is done.
  EXPECT_EQ(Since(), (Lines{"movups xmm0, xmmword ptr [rdx]", "movups xmmword ptr [rcx], xmm0",
                            "movq xmm0, qword ptr [rbx + 0x1e0]"}));
}

TEST_F(Sse2AssemblerTest, APendingIndexIsUsedByTheFirstAccessOnly) {
  // The slot is filled in by hand instead of through AcquireAddress, so the listing holds nothing
  // but the accesses. It starts with a checked range of 0 to 8, and its host address register is
  // R12.
  a->slots[0].valid = 1;
  a->slots[0].indexRegister = kRcx;
  a->slots[0].range = AddressRange{0, 8, 0, {}};
  a->LoadFromSlot(1, 0, 8, 0, false);
  a->LoadFromSlot(2, 0, 16, 0, false);
  EXPECT_EQ(Since(), (Lines{"mov rax, qword ptr [r12 + rcx + 8]", "mov qword ptr [rbx + 8], rax",
                            "mov rax, qword ptr [r12 + 0x10]", "mov qword ptr [rbx + 0x10], rax"}));
  // The loads cover bytes 8 to 16 and 16 to 24, both beyond the initial end of 8, so the range
  // must have grown to 24 to cover them.
  EXPECT_EQ(a->slots[0].range.high, 24) << "the range widened before emitting";
  // The same for registers held as doubles, loaded into XMM registers.
  a->slots[0].indexRegister = kRcx;
  // Acquiring with false reserves the XMM register without loading it, which suits a value about
  // to be replaced. The point is the shape: r3 and r4 now count as doubles, so the loads that
  // follow go to XMM registers and not through RAX.
  for (const uint32_t r : {3u, 4u}) a->ReleaseXmm(a->AcquireXmm(r, XmmDouble, false), XmmDouble);
  Since();
  a->LoadFromSlot(3, 0, 8, 0, false);
  a->LoadFromSlot(4, 0, 16, 0, false);
  EXPECT_EQ(Since(), (Lines{"movsd xmm0, qword ptr [r12 + rcx + 8]", "movsd xmm1, qword ptr [r12 + 0x10]"}));
}

// An integer loaded for a register no XMM register holds goes through RAX
// to its cell (no vector round trip before the compares that follow); the
// same bits used as a double next are read from the cell, and a register
// held as a double keeps its XMM load. Stores of uncached integers likewise.
TEST_F(Sse2AssemblerTest, IntegerLoadsAndStoresOfUncachedRegistersGoThroughRax) {
  BeginRun();
  const uint64_t first = Bits(1.5), second = Bits(0.5);
  std::memcpy(memory, &first, 8);
  std::memcpy(memory + 8, &second, 8);
  regs[6] = Bits(2.25);
  regs[9] = 0x0102030405060708;
  a->LoadFromSlot(5, X86GenericAssembler::kFrameSlot, 0, 0, false);
  EXPECT_EQ(Since(), (Lines{"mov rax, qword ptr [rbp]", "mov qword ptr [rbx + 0x28], rax"}));
  EXPECT_EQ(a->FindHalf(5), -1);
  // AddDouble reads the cell that the load above has just written, 1.5 + 2.25, and leaves r5
  // cached as a double. That changes the path of the next load of r5, which brings in 0.5 and ends
  // at 2.75.
  a->AddDouble(5, 6, false);  // r5 = 3.75, now held as a double
  Since();
  a->LoadFromSlot(5, X86GenericAssembler::kFrameSlot, 8, 0, false);
  EXPECT_EQ(Count(Since(), "movsd xmm"), 1);
  a->AddDouble(5, 6, false);  // r5 = 2.75
  a->StoreToSlot(5, X86GenericAssembler::kFrameSlot, 16, 0, false);
  Since();
  a->StoreToSlot(9, X86GenericAssembler::kFrameSlot, 24, 5, false);
  EXPECT_EQ(Since(), (Lines{"mov eax, dword ptr [rbx + 0x48]", "mov dword ptr [rbp + 0x18], eax"}));
  a->StoreToSlot(9, X86GenericAssembler::kFrameSlot, 32, 0, false);
  EXPECT_EQ(Since(), (Lines{"mov rax, qword ptr [rbx + 0x48]", "mov qword ptr [rbp + 0x20], rax"}));
  a->FlushRegisters();
  EndRunAndCall();
  uint64_t stored = 0, low = 0, whole = 0;
  std::memcpy(&stored, memory + 16, 8);
  std::memcpy(&low, memory + 24, 4);
  std::memcpy(&whole, memory + 32, 8);
  EXPECT_EQ(stored, Bits(2.75));
  EXPECT_EQ(regs[5], Bits(2.75));
  EXPECT_EQ(low, 0x05060708u);
  EXPECT_EQ(whole, regs[9]);
}

// ---------------------------------------------------------------- programs

std::string Listing(const CodeWriter& w) {
  std::string out;
  const auto& bytes = w.Bytes();
  for (uint32_t p = 0; p < bytes.size();) {
    ZCSMirel2Processor::DECODED_INSTRUCTION d{};
    d.flags = ZCSMirel2Processor::DECODE_WANT_TEXT;
    // The copy with 16 zero bytes behind it keeps the decoder inside allocated memory when the
    // last instruction is cut short or its operands would extend past the end.
    std::vector<uint8_t> padded(bytes.begin() + p, bytes.end());
    padded.resize(padded.size() + 16, 0);
    ZCSMirel2Processor::g_decoderRoutines[padded[0]](&d, padded.data());
    out += "\n  " + std::string(d.textMnemonic) + " " + d.textOperands;
    // An instruction that doesn't decode reports length 0. Stepping one byte then keeps the loop
    // moving, at the price of a listing that may be out of step from there on.
    p += d.length ? d.length : 1;
  }
  return out;
}

// Registers r16 to r23 used as scalars, pairs and floats in turn, through
// loads and stores at r3, moves, additions, pushes and pops.
class ShapeProgramTest : public jit_test::DifferentialTest {
 protected:
  void SetUp() override {
    DifferentialTest::SetUp();
    image.sse2 = true;
  }

  static void Access(CodeWriter& w, uint8_t op, uint32_t type, uint32_t r, uint32_t disp) {
    // The second byte holds the type in its low three bits and the base register above them. A
    // float access, type 4, through r3 is 4 | 24 = 0x1C. The displacement follows as four bytes.
    w.B({op, static_cast<uint8_t>(type | 3 << 3), static_cast<uint8_t>(r)}).D(disp);
  }

  CodeWriter Make(uint64_t seed, std::vector<uint64_t>* values) {
    // The seed alone determines the program and the values, because the engine's sequence is fixed
    // by the C++ standard and pick uses a plain remainder, not a library distribution. Adding,
    // removing or reordering a draw changes the programs of all seeds, so a seed number noted from
    // an earlier failure then means another program.
    std::mt19937_64 rng(seed);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    values->clear();
    const uint64_t edges[] = {0, 1, ~uint64_t{0}, 0x8000, 0x8000000000000000ull, 0x3FF8000000000000ull,
                              0x8000000000000000ull, 0x7FF8000000000001ull, 0x7FF0000000000001ull, 1ull << 40};
    for (int i = 0; i < 8; ++i) values->push_back(pick(3) ? rng() : edges[pick(10)]);
    CodeWriter w;
    const uint32_t count = 6 + pick(20);
    for (uint32_t i = 0; i < count; ++i) {
      // Even registers are 16, 18, 20 or 22, so even + 1 is at most 23 and the destinations stay
      // within the eight registers that Agrees fills in.
      const uint32_t even = 16 + 2 * pick(4);
      const uint32_t r = 16 + pick(8);
      // Displacements run from 0 to 216 in steps of 8, and one in four is moved by 4 to make
      // quadword accesses misaligned. The furthest is 220. A pair access adds 8 and is 8 wide, so
      // it ends 236 bytes after r3.
      const uint32_t disp = 8 * pick(28) + (pick(4) ? 0 : 4);
      const auto rd = static_cast<uint8_t>(r), rs = static_cast<uint8_t>(16 + pick(8));
      const auto e = static_cast<uint8_t>(even), es = static_cast<uint8_t>(16 + 2 * pick(4));
      const uint8_t counts[] = {0, 1, 31, 32, 63, 64, 200};
      const int32_t imms[] = {0, 1, -1, 3, -7, 0x7FFFFFFF};
      // Numbers 0 to 31 select the kind of step. 9 has no case of its own and falls to the
      // default, a plain quadword load. When adding a kind, raise the bound here too if its number
      // lies beyond 31, or it is never drawn.
      switch (pick(32)) {
        case 28: {
          // Count shifts (one count for a fused pair), the complemented
          // compares, unpacks and packs.
          const uint8_t subs[] = {0x20, 0x21, 0x28, 0x29, 0x30, 0x31, 0x40, 0x41, 0x42, 0x58, 0x59,
                                  0x5A, 0x68, 0x69, 0x6A, 0x90, 0x91, 0x92, 0xA0, 0xA1, 0xA2};
          const uint8_t sub = subs[pick(21)];
          // The first six sub-operations, up to 0x31, shift by a count held in a register, and
          // that may be any of the eight. The others take a source that moves with the
          // destination. It is sometimes e + 1, the destination's own partner, which has to be
          // read before a fused pair overwrites it.
          const bool count = sub <= 0x31;
          const uint8_t src = count ? rs : pick(2) ? es : static_cast<uint8_t>(e + 1);
          w.B({0xE2, sub, e, src});
          // For a count shift both instructions name the same count register. If that register is
          // e, the first instruction has already replaced the count, and the two no longer share
          // one, so the second is left out.
          if (pick(2) && !(count && src == e))
            w.B({0xE2, sub, static_cast<uint8_t>(e + 1), count ? src : static_cast<uint8_t>(src + 1)});
          break;
        }
        case 29: {
          const auto imm = static_cast<uint8_t>(rng());
          w.B({0xE3, 0x20, e, pick(4) ? es : e, imm});
          if (pick(2)) w.B({0xE3, 0x20, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1), imm});
          break;
        }
        case 30: {
          // Reciprocals, conversions, masked moves and shuffles.
          const uint8_t subs[] = {0x05, 0x06, 0x15, 0x16, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
          if (pick(3)) {
            w.B({0xE4, subs[pick(12)], pick(6) ? e : rd, pick(6) ? es : rs});
          } else {
            // For sub-operation 0 the last byte names the mask register, for 1 it is the shuffle
            // control. Half of the draws stay within the eight registers under test, so that the
            // mask is often cached too.
            const auto b = static_cast<uint8_t>(pick(2) ? 16 + pick(8) : rng());
            w.B({0xE5, static_cast<uint8_t>(pick(2)), pick(6) ? e : rd, pick(6) ? es : rs, b});
          }
          break;
        }
        case 31: {
          // A pair made a float4 or double2, then a scalar moved into one
          // of its halves, from a cached or uncached register.
          if (pick(2))
            w.B({0xE4, 0x10, e, es});
          else
            w.B({0xB0, e, es}).B({0xB0, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1)});
          w.B({0x90, static_cast<uint8_t>(e + pick(2)), rs});
          // This vector operation reads both halves of e, so a half merged wrongly by the move
          // spreads into the result and cannot go unnoticed.
          if (pick(2)) w.B({0xE4, 0x12, e, es});
          break;
        }
        case 24: {
          const uint8_t subs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                  0x16, 0x48, 0x49, 0x4A, 0x50, 0x51, 0x52, 0x60, 0x61, 0x62, 0x80, 0x81, 0x82,
                                  0x83, 0x90, 0xA0};
          const uint8_t sub = subs[pick(29)];
          w.B({0xE2, sub, e, es});
          if (pick(2)) w.B({0xE2, sub, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1)});
          break;
        }
        case 25: {
          const uint8_t subs[] = {0x00, 0x01, 0x08, 0x09, 0x10, 0x11};
          const uint8_t sub = subs[pick(6)];
          // 17 is drawn often on purpose: it is beyond the width of a 16-bit lane but within that
          // of a 32-bit one.
          const uint8_t imm = static_cast<uint8_t>(pick(2) ? pick(40) : 17);
          w.B({0xE3, sub, e, es, imm});
          if (pick(2)) w.B({0xE3, sub, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1), imm});
          break;
        }
        case 26:
        case 27: {
          // Singles, vectors on even pairs mostly, sometimes odd.
          const uint8_t subs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x09, 0x10, 0x11, 0x12,
                                  0x13, 0x14, 0x16, 0x17, 0x18, 0x19, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                  0x28, 0x29, 0x2A, 0x2B, 0x30, 0x34};
          const uint8_t sub = subs[pick(30)];
          w.B({0xE4, sub, pick(5) ? e : rd, pick(5) ? es : rs});
          break;
        }
        case 18: {
          const uint8_t ops[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xA8, 0xA9, 0xAA};
          const uint8_t op = ops[pick(17)];
          // Operations 0xA8 to 0xAA keep the same source register for both instructions of a pair,
          // while the comparisons step it along with the destination. In either group the second
          // instruction is omitted when the source is e, since the first has just overwritten it.
          const uint8_t src = op >= 0xA8 && op <= 0xAA ? rs : es;
          w.B({op, e, pick(4) ? src : e});
          if (pick(2) && src != e)
            w.B({op, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(op >= 0xA8 && op <= 0xAA ? src : src + 1)});
          break;
        }
        case 19:
          w.B({0x97, e, es, static_cast<uint8_t>(16 + 2 * pick(4))});
          if (pick(2)) w.B({0x97, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1), 0});
          break;
        case 20: w.B({static_cast<uint8_t>(0xB8 + pick(6)), rd, rs}); break;
        case 21: w.B({static_cast<uint8_t>(0x92 + pick(2)), rd, rs}); break;
        case 22: {
          const uint8_t subs[] = {0x00, 0x03, 0x0A, 0x01};
          w.B({0xE1, subs[pick(4)], rd, rs});
          break;
        }
        case 23: w.B({0xA3, rd, rs}); break;
        case 10: {
          const uint8_t ops[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xB0, 0xB1, 0xB2, 0xB3};
          const uint8_t op = ops[pick(10)];
          // Often fused: the same operation on the next registers.
          w.B({op, e, es});
          if (pick(2)) w.B({op, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1)});
          break;
        }
        case 11: {
          const uint8_t op = static_cast<uint8_t>(0x94 + pick(3));
          const uint8_t c = counts[pick(7)];
          w.B({op, e, es, c});
          if (pick(2)) w.B({op, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1), c});
          break;
        }
        case 12: {
          const uint8_t op = pick(2) ? 0x98 : 0x99;
          const auto imm = static_cast<uint32_t>(imms[pick(6)]);
          w.B({op, e, es}).D(imm);
          if (pick(2)) w.B({op, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1)}).D(imm);
          break;
        }
        case 13: w.B({0x9B, rd}).Q(pick(2) ? rng() : edges[pick(10)]); break;
        case 14: w.B({static_cast<uint8_t>(0x9C + pick(3)), rd}); break;
        case 15: w.B({static_cast<uint8_t>(0xAB + pick(3)), rd, rs}); break;
        case 16: w.B({static_cast<uint8_t>(0xB0 + pick(4)), rd, static_cast<uint8_t>(pick(2) ? rs : 240)}); break;
        // 240 is the register that reads as zero, so half of these operations have a constant 0.0
        // as their second operand.
        case 17: w.B({0x90, e, es}).B({0x90, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(es + 1)}); break;
        case 0: Access(w, 0x81, pick(8), r, disp); break;
        case 1: Access(w, 0x85, pick(8), r, disp); break;
        case 2:  // a fused pair load, then a fused pair store
          Access(w, 0x81, 0, even, disp);
          Access(w, 0x81, 0, even + 1, disp + 8);
          break;
        case 3:
          Access(w, 0x85, 0, even, disp);
          Access(w, 0x85, 0, even + 1, disp + 8);
          break;
        case 4:  // a uint32 load fused with "move r + 1, #zero"
          Access(w, 0x81, 5, even, disp);
          w.B({0x90, static_cast<uint8_t>(even + 1), 240});
          break;
        case 5: Access(w, pick(2) ? 0x81 : 0x85, 4, r, disp); break;
        case 6: w.B({0x90, static_cast<uint8_t>(r), static_cast<uint8_t>(16 + pick(8))}); break;
        case 7: w.B({0xA0, static_cast<uint8_t>(r), static_cast<uint8_t>(16 + pick(8))}); break;
        case 8:
          // The counts of the push and the pop are drawn separately, so sp may move by up to two
          // registers in either direction per step. The odd starting registers, 17 and 19, make
          // ranges that begin in the middle of a pair. The highest register popped is 19 + 2 = 21.
          w.B({0xDE, static_cast<uint8_t>(16 + pick(2)), static_cast<uint8_t>(1 + pick(3))});
          w.B({0xDF, static_cast<uint8_t>(16 + pick(4)), static_cast<uint8_t>(1 + pick(3))});
          break;
        default: Access(w, 0x81, 0, r, disp); break;
      }
    }
    return w.B({0xD6}).D(0x77);
  }

  bool Agrees(const CodeWriter& w, const std::vector<uint64_t>& values) {
    // The comparison comes back as a result and not as a test failure, so the caller can add the
    // seed and the listing. values must have at least eight entries, for r16 to r23. The data
    // bytes step by 29, which is odd, so no value repeats within 256 bytes and a load from a wrong
    // offset shows.
    return Same(w, [&values](ProcessorBench& b) {
      b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
      for (uint32_t i = 0; i < 8; ++i) b.R(16 + i) = values[i];
      for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 29 + 7);
    });
  }
};

TEST_F(ShapeProgramTest, RegistersChangingShapeAgreeWithTheInterpreter) {
  std::vector<uint64_t> values;
  const uint64_t start = test_support::ThreadCpuMs();
  for (uint64_t seed = 1; seed <= 1000; ++seed) {
    // A bound of processor time for slow (sanitized) builds: a prefix of the
    // seeds.
    if (test_support::ThreadCpuMs() - start > 3000) break;
    const CodeWriter w = Make(seed, &values);
    // ASSERT ends the run at the first seed that disagrees. Calling Make with that seed alone
    // rebuilds the program, since nothing carries over from one seed to the next.
    ASSERT_TRUE(Agrees(w, values)) << "seed " << seed << Difference() << Listing(w);
  }
}

TEST_F(ShapeProgramTest, FixedShapeSequencesAgreeWithTheInterpreter) {
  std::vector<uint64_t> values(8, 0xFEDCBA9876543210ull);
  values[1] = 0x8000000000000001ull;
  CodeWriter splitJoin;
  Access(splitJoin, 0x81, 0, 16, 0);  // pair (16, 17)
  Access(splitJoin, 0x81, 0, 17, 8);
  Access(splitJoin, 0x85, 1, 17, 40);  // r17 alone: a split
  Access(splitJoin, 0x81, 2, 16, 2);   // int16 into r16
  Access(splitJoin, 0x85, 0, 16, 48);  // the pair again: a join
  Access(splitJoin, 0x85, 0, 17, 56);
  Access(splitJoin, 0x81, 4, 18, 4);   // a float widened
  Access(splitJoin, 0x85, 4, 18, 64);
  splitJoin.B({0xD6}).D(0x77);
  EXPECT_TRUE(Agrees(splitJoin, values)) << Difference();

  CodeWriter zeroFused;
  Access(zeroFused, 0x81, 5, 20, 12);
  zeroFused.B({0x90, 21, 240});
  Access(zeroFused, 0x85, 0, 20, 80);
  Access(zeroFused, 0x85, 0, 21, 88);
  // Two registers are pushed from a pair and three popped from r17 on, so the popped values land
  // in the upper half of one pair and then in the whole of the next.
  zeroFused.B({0xDE, 20, 2}).B({0xDF, 17, 3});
  zeroFused.B({0xD6}).D(0x77);
  EXPECT_TRUE(Agrees(zeroFused, values)) << Difference();
}

// Results the interpreter gives and a 32-bit design could get wrong: each
// program ends in a system call, the registers are compared whole and
// checked against the expected value.
TEST_F(ShapeProgramTest, EdgeResultsEqualTheInterpreter) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    uint64_t a, b;       // r16, r17 before
    uint64_t expected;   // r16 after
    uint32_t status;     // besides the final system call
  };
  const uint64_t kMin = 0x8000000000000000ull;
  // x86 masks a 64-bit shift count to six bits, so 64 would shift by 0 and 200 by 8, while the
  // expected results are those of a full shift. The hardware idiv faults on INT64_MIN / -1, yet
  // the program must yield INT64_MIN, and 0 as the remainder. Adding #zero is no copy either: -0.0
  // + 0.0 is +0.0, and a signalling NaN comes out quiet, 0x7FF0000000000001 becoming
  // 0x7FF8000000000001.
  const Case cases[] = {
      {"div.qd 2^40 / 2", {0xBA, 16, 17}, 1ull << 40, 2, 1ull << 39, 0},
      {"idiv.qd 2^40 / -2", {0xBB, 16, 17}, 1ull << 40, ~uint64_t{1}, static_cast<uint64_t>(-(int64_t{1} << 39)), 0},
      {"idiv.qd INT64_MIN / -1", {0xBB, 16, 17}, kMin, ~uint64_t{0}, kMin, 0},
      {"imod.qd INT64_MIN / -1", {0xBD, 16, 17}, kMin, ~uint64_t{0}, 0, 0},
      {"idiv.qd INT32_MIN / -1", {0xBB, 16, 17}, 0xFFFFFFFF80000000ull, ~uint64_t{0}, 0x80000000ull, 0},
      {"div.qd by 0", {0xBA, 16, 17}, 5, 0, 5, 0x1000},
      {"sra 64 of a negative", {0x95, 16, 17, 64}, 0, kMin, ~uint64_t{0}, 0},
      {"sra 200 of a positive", {0x95, 16, 17, 200}, 0, 0x7FFFFFFFFFFFFFFFull, 0, 0},
      {"srl 64", {0x94, 16, 17, 64}, 0, ~uint64_t{0}, 0, 0},
      {"sll 64", {0x96, 16, 17, 64}, 0, ~uint64_t{0}, 0, 0},
      {"srl 0 copies", {0x94, 16, 17, 0}, 0, 0x1234, 0x1234, 0},
      {"mul by 0", {0x99, 16, 17, 0, 0, 0, 0}, 7, 9, 0, 0},
      {"mul by -1 in place", {0x99, 16, 16, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 0, static_cast<uint64_t>(-5), 0},
      {"mul by 1 in place", {0x99, 16, 16, 1, 0, 0, 0}, 5, 0, 5, 0},
      {"fadd -0.0, #zero", {0xB0, 16, 240}, kMin, 0, 0, 0},
      {"fadd a signalling NaN, #zero", {0xB0, 16, 240}, 0x7FF0000000000001ull, 0, 0x7FF8000000000001ull, 0},
      {"cmp.eq with itself", {0xC1, 16, 16}, 5, 0, ~uint64_t{0}, 0},
      {"cmp.lt with itself", {0xC2, 16, 16}, 5, 0, 0, 0},
      {"cmp.lt -1, 0", {0xC2, 16, 17}, ~uint64_t{0}, 0, ~uint64_t{0}, 0},
      {"cmp.c -1, 0", {0xC6, 16, 17}, ~uint64_t{0}, 0, 0, 0},
      {"cmp.cz equal", {0xC7, 16, 17}, 3, 3, ~uint64_t{0}, 0},
      {"neg INT64_MIN", {0x9C, 16}, kMin, 0, kMin, 0},
      {"mov.sx.wq", {0xAC, 16, 17}, 0, 0x12348001, 0xFFFFFFFFFFFF8001ull, 0},
  };
  for (const Case& c : cases) {
    CodeWriter w;
    for (uint8_t b : c.code) w.B({b});
    // Through the cache: the result moved on and stored before the exit.
    w.B({0x90, 20, 16});
    w.B({0xD6}).D(0x77);
    std::vector<uint64_t> values(8, 0);
    values[0] = c.a;
    values[1] = c.b;
    EXPECT_TRUE(Agrees(w, values)) << c.what << Difference();
    if (c.status) {
      // Rows with a status only need one of its bits set, and the continue skips the value checks.
      // Their expected column is not compared; the result register is covered by Agrees alone.
      EXPECT_TRUE(jit->context->GetStatus() & c.status) << c.what;
      continue;
    }
    // Agrees shows that both sides give the same result, which they would also do if both were
    // wrong. The literal value closes that gap. r20 was copied from r16 before the exit, so it
    // also checks the value as the cache passed it on.
    EXPECT_EQ(jit->R(16), c.expected) << c.what;
    EXPECT_EQ(jit->R(20), c.expected) << c.what;
  }
}

// Floating-point, packed and single-precision results: NaN compares,
// in-place and two-register forms, the interpreter's exact reciprocals and
// clamped conversions, odd registers through the interpreter's routines.
TEST_F(ShapeProgramTest, FloatingResultsEqualTheInterpreter) {
  // lo becomes the low dword, the first lane. Copying the bits preserves NaNs and the sign of
  // zero, which an arithmetic conversion might not.
  auto f2 = [](float lo, float hi) {
    uint32_t a, b;
    std::memcpy(&a, &lo, 4);
    std::memcpy(&b, &hi, 4);
    return uint64_t{b} << 32 | a;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint64_t dnan = 0x7FF8000000000000ull;
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    // Rows that list four values leave r20 and r21 at zero, as aggregate initialization does.
    uint64_t r[6];         // r16 to r21 before
    bool check;            // r16 (and r17) checked besides the comparison
    uint64_t expected[2];  // r16, r17 after
  };
  // Packed shift counts wrap at the lane width: 17 shifts a word by 1, so 0x8000 gives 0x4000,
  // where the hardware's psrlw would clear the lane. In pmadd.wd the low lane is 3 * 5 + 2 * 4 =
  // 0x17, and the high one, twice 0x8000 * 0x8000, wraps to 0x80000000. For the move into a float4
  // half, the sum is (6, 8, 10, 12), the move makes it (6, 8, 7, 8), and multiplying by (5, 6, 7,
  // 8) gives (30, 48, 49, 64).
  const Case cases[] = {
      {"fcmp.ne NaN", {0xC8, 16, 17}, {dnan, Bits(1.0), 0, 0}, true, {~uint64_t{0}, Bits(1.0)}},
      {"fcmp.eq NaN", {0xC9, 16, 17}, {dnan, Bits(1.0), 0, 0}, true, {0, Bits(1.0)}},
      {"fcmp.lt NaN", {0xCA, 16, 17}, {Bits(1.0), dnan, 0, 0}, true, {0, dnan}},
      {"fcmp.le NaN", {0xCB, 16, 17}, {dnan, dnan, 0, 0}, true, {0, dnan}},
      {"fcmp.gt NaN", {0xCC, 16, 17}, {dnan, Bits(1.0), 0, 0}, true, {0, Bits(1.0)}},
      {"fcmp.ge NaN", {0xCD, 16, 17}, {Bits(1.0), dnan, 0, 0}, true, {0, dnan}},
      {"fcmp.gt", {0xCC, 16, 17}, {Bits(2.0), Bits(1.0), 0, 0}, true, {~uint64_t{0}, Bits(1.0)}},
      {"vcmp.gt.32 NaN lanes", {0xE4, 0x24, 16, 18}, {f2(nan, 2), f2(nan, 0), f2(1, 1), f2(1, 1)}, true,
       {0xFFFFFFFF00000000ull, 0}},
      {"vcmp.ge.32 NaN lanes", {0xE4, 0x25, 16, 18}, {f2(1, nan), f2(1, 1), f2(1, 1), f2(nan, 1)}, true,
       {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull}},
      {"fabs to another register", {0xE1, 0x00, 17, 16}, {Bits(-2.0), 0, 0, 0}, true, {Bits(-2.0), Bits(2.0)}},
      {"fabs in place", {0xE1, 0x00, 16, 16}, {Bits(-0.0), 0, 0, 0}, true, {0, 0}},
      {"fround to even", {0xE1, 0x0A, 16, 17}, {0, Bits(2.5), 0, 0}, true, {2, Bits(2.5)}},
      {"fround NaN", {0xE1, 0x0A, 16, 17}, {0, dnan, 0, 0}, true, {0x8000000000000000ull, dnan}},
      {"fsqrt keeps the rest", {0xE4, 0x04, 16, 18}, {f2(5, 7), f2(8, 9), f2(16, 3), 0}, true, {f2(4, 7), f2(8, 9)}},
      {"vmove onto itself", {0xE4, 0x28, 16, 16}, {f2(1, 2), f2(3, 4), 0, 0}, true, {f2(1, 2), f2(3, 4)}},
      {"frcp.32 of 3", {0xE4, 0x05, 16, 18}, {0, 0, f2(3, 0), 0}, false, {}},
      {"vrsqrt.32", {0xE4, 0x16, 16, 18}, {0, 0, f2(3, 5), f2(7, 0.1f)}, false, {}},
      {"vcvt.f2w clamps", {0xE4, 0x34, 16, 18}, {0, 0, f2(1e10f, nan), f2(-1e10f, 2.5f)}, false, {}},
      {"vadd.32 on odd registers", {0xE4, 0x10, 17, 19}, {0, f2(1, 2), 0, f2(3, nan)}, false, {}},
      {"vadd.32 NaN first", {0xE4, 0x10, 16, 18}, {f2(nan, 1), f2(2, 3), f2(1, nan), f2(1, 1)}, false, {}},
      {"vmin and vmax", {0xE4, 0x19, 16, 18, 0xE4, 0x18, 16, 18}, {f2(nan, 1), f2(-0.0f, 3), f2(1, nan), f2(0, 1)},
       false, {}},
      {"psrl.w by a register of 17", {0xE2, 0x20, 16, 17}, {0x8000800080008000ull, 17, 0, 0}, true,
       {0x4000400040004000ull, 17}},
      {"psrl.w by the immediate 17", {0xE3, 0x00, 16, 16, 17}, {0x8000800080008000ull, 0, 0, 0}, true,
       {0x4000400040004000ull, 0}},
      {"vmaskmove, the mask as rD", {0xE5, 0x00, 16, 18, 0}, {0xFF00FF00FF00FF00ull, 0x0F0F, ~uint64_t{0}, 5}, false,
       {}},
      {"pcvt.swb with rS = rD + 1", {0xE2, 0xA0, 16, 17}, {0x7FFF80000001FFFFull, 0x0100FF7F, 0, 0}, false, {}},
      {"padd.ub saturates", {0xE2, 0x00, 16, 17}, {0xF0F0F0F0F0F0F0F0ull, 0x2020202020202020ull, 0, 0}, true,
       {~uint64_t{0}, 0x2020202020202020ull}},
      {"a move into a float4 half", {0xE4, 0x10, 16, 18, 0x90, 17, 19, 0xE4, 0x12, 16, 18},
       {f2(1, 2), f2(3, 4), f2(5, 6), f2(7, 8)}, true, {f2(30, 48), f2(49, 64)}},
      {"dcvt.f2i", {0xE4, 0x30, 16, 18}, {5, 6, f2(2.5f, -1e10f), 0}, false, {}},
      {"dcvt.d2f", {0xE4, 0x32, 16, 18}, {5, 6, Bits(1.0 / 3.0), Bits(1e300)}, true,
       {f2(1.0f / 3.0f, std::numeric_limits<float>::infinity()), 0}},
      {"dcvt.i2f clears rD + 1", {0xE4, 0x31, 16, 18}, {5, 6, 0xFFFFFFFF00000003ull, 9}, true, {f2(3, -1), 0}},
      {"dcvt.f2d", {0xE4, 0x33, 16, 18}, {5, 6, f2(0.5f, -3), 9}, true, {Bits(0.5), Bits(-3.0)}},
      {"vcvt.f2w", {0xE4, 0x34, 16, 18}, {5, 6, f2(1e10f, nan), f2(-1e10f, 32767.4f)}, true,
       {0x7FFF80008000'7FFFull, 0}},
      {"vcvt.w2f", {0xE4, 0x35, 16, 18}, {5, 6, 0x8000'7FFF'FFFF'0002ull, 9}, true, {f2(2, -1), f2(32767, -32768)}},
      {"vcvt.f2i and back in place", {0xE4, 0x36, 16, 16, 0xE4, 0x37, 18, 16}, {f2(2.5f, -7), f2(3e9f, 1), 0, 0},
       false, {}},
      {"frcp.32 keeps the rest", {0xE4, 0x05, 16, 18}, {f2(9, 7), 11, f2(4, 5), 0}, true, {f2(0.25f, 7), 11}},
      {"frsqrt.32 of 16", {0xE4, 0x06, 16, 18}, {f2(9, 7), 11, f2(16, 5), 0}, true, {f2(0.25f, 7), 11}},
      {"vrcp.32", {0xE4, 0x15, 16, 18}, {0, 0, f2(3, -0.0f), f2(7, nan)}, false, {}},
      {"vrsqrt.32 in place", {0xE4, 0x16, 16, 16}, {f2(3, 5), f2(-1, 1e-40f), 0, 0}, false, {}},
      {"vshuf.32 as floats", {0xE5, 0x01, 16, 18, 0x1B}, {0, 0, f2(1, 2), f2(3, 4)}, true, {f2(4, 3), f2(2, 1)}},
      {"vshuf.32 as integers in place", {0x81, 0x18, 16, 0, 0, 0, 0, 0x81, 0x18, 17, 8, 0, 0, 0, 0xE5, 0x01, 16, 16, 0x4E},
       {0, 0, 0, 0}, false, {}},
      {"vmaskmove", {0xE5, 0x00, 16, 18, 20}, {0x1111, 0x2222, ~uint64_t{0}, 0x3333, 0xFF00, 0}, true, {0xFF11, 0x2222}},
      {"pmadd.wd", {0xE2, 0x83, 16, 17}, {0x8000800000020003ull, 0x8000800000040005ull, 0, 0}, true,
       {0x8000000000000017ull, 0x8000800000040005ull}},
      {"punpack.lbw", {0xE2, 0x90, 16, 17}, {0x0807060504030201ull, 0x1817161514131211ull, 0, 0}, true,
       {0x1404130312021101ull, 0x1817161514131211ull}},
      {"pcvt.sdw onto itself", {0xE2, 0xA2, 16, 16}, {0xFFFF0000'00012345ull, 0, 0, 0}, true,
       {0x80007FFF'80007FFFull, 0}},
      {"psra.d by a register of 33", {0xE2, 0x29, 16, 17}, {0x80000000'00000004ull, 33, 0, 0}, true,
       {0xC0000000'00000002ull, 33}},
      {"pshuf.w", {0xE3, 0x20, 16, 17, 0x1B}, {0, 0x0004000300020001ull, 0, 0}, true,
       {0x0001000200030004ull, 0x0004000300020001ull}},
      {"pcmp.ge.sb", {0xE2, 0x68, 16, 17}, {0x7F80000001, 0x8080000102, 0, 0}, true,
       {0xFFFFFFFFFFFF0000ull, 0x8080000102}},
  };
  for (const Case& c : cases) {
    CodeWriter w;
    for (uint8_t b : c.code) w.B({b});
    w.B({0xD6}).D(0x77);
    std::vector<uint64_t> values(8, 0);
    for (int i = 0; i < 6; ++i) values[i] = c.r[i];
    EXPECT_TRUE(Agrees(w, values)) << c.what << Difference();
    // Rows without a check leave expected empty, so reading it here would compare against zeros.
    // For them the interpreter's result is the only reference.
    if (!c.check) continue;
    EXPECT_EQ(jit->R(16), c.expected[0]) << c.what;
    EXPECT_EQ(jit->R(17), c.expected[1]) << c.what;
  }
}

// ---------------------------------------------------------------- the driver

// A module compiled with SSE2 in the feature mask takes the SSE2
// assemblers (and says so), without it the generic ones; both give the
// interpreter's results.
class Sse2DriverTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // The system is started before the base SetUp and finalized after the base TearDown, so its
    // own allocations lie outside the span between the two.
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
};

TEST_F(Sse2DriverTest, TheFeatureMaskChoosesTheAssemblerAndResultsAgree) {
  {
    // Bit 0x10 selects the SSE2 assemblers. 0x73 contains it among other bits, so the choice must
    // test the bit and not compare the whole mask.
    for (const uint64_t mask : {uint64_t{0x10}, uint64_t{0x73}, uint64_t{0}}) {
      // The module outlives the machine that uses it.
      ZCSMirel2::ExecutableModuleMaker module;
      vm_test::TestVM vm;
      module.BeginFunction(u"sum");
      // sum(n) = n + ... + 1 in a loop, with a double accumulated beside
      // it and converted back: the cache across a backward branch.
      const uint8_t code[] = {
          0x81, ZCSMirel2Processor::REG_SP << 3, 1, 8, 0, 0, 0,  // 0: r1 = n
          0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // 7: acc = 0
          0x93, 2, 240,                                          // 17: r2 = 0.0
          0xA0, 0, 1,                                            // 20: acc += n
          0x93, 3, 1,                                            // 23: r3 = double(n)
          0xB0, 2, 3,                                            // 26: r2 += r3
          0x98, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF,                    // 29: n -= 1
          0x90, 4, 1,                                            // 36: r4 = n
          0xC0, 4, 240,                                          // 39: r4 = n != 0
          0xD3, 4, 0xE4, 0xFF, 0xFF, 0xFF,                       // 42: to 20
          0x92, 5, 2,                                            // 48: r5 = int(r2)
          0xA1, 0, 5,                                            // 51: acc -= r5
          0xD8,                                                  // 54: ret
      };
      // The branch at 42 is six bytes long and counts from its end: 48 - 28 = 20, the addition at
      // the head of the loop. Inserting an instruction into the loop means changing that
      // displacement.
      module.EmitBytes(code, sizeof code);
      module.EndFunction();
      ASSERT_EQ(module.FinishImages(), 0u);
      ASSERT_EQ(vm.LoadModule(&module, -1), nullptr);
      // The capture starts after the module is loaded, so the text checked below comes from the
      // compilation.
      DebugCapture capture;
      ASSERT_EQ(module.CompileNativeCode(0, mask), 0u);
      EXPECT_EQ(capture.Text().find("enabled SSE2 instruction set\n") != std::string::npos, (mask & 0x10) != 0)
          << capture.Text();
      EXPECT_GT(module.GetPatchedEntryCount(), 0u);
      const uint64_t entered = X86GenericAssembler::EnteredStubs();
      uint64_t n = 1000;
      // For n = 1000 both the integer and the double sum reach 500500, which a double holds
      // exactly, so the final subtraction gives 0. A term lost in either one, for instance a
      // cached register not written back before the backward branch, makes the result nonzero.
      EXPECT_EQ(vm.CallFunction(vm.FindFunction(u"sum"), &n, 1), 0u) << mask;
      // The interpreter would return 0 as well. The risen counter shows that the call really went
      // through compiled code.
      EXPECT_GT(X86GenericAssembler::EnteredStubs(), entered);
    }
  }
}

// Integer code (the recursive fib kernel: loads through sp, moves,
// additions, a compare, pushes, calls and returns) compiles to general
// registers only with the SSE2 assemblers too: its loads used to go into
// XMM registers, and every compare and push after them crossed back.
TEST(Sse2IntegerCodeTest, AnIntegerKernelUsesNoXmmRegister) {
  auto bench = std::make_unique<ProcessorBench>();
  const qlncs_bench::Code fib = qlncs_bench::FibCode();
  CodeWriter code;
  for (const uint8_t b : fib.Bytes()) code.B({b});
  bench->Load(code);
  jit_test::NativeImage image;
  image.sse2 = true;
  ASSERT_TRUE(image.Compile(*bench));
  const std::vector<std::string> lines = image.MainListing();
  ASSERT_FALSE(lines.empty());
  // The whole text of each line is searched, so an XMM register counts wherever it stands, as
  // destination, source or scratch.
  for (const std::string& line : lines) EXPECT_EQ(line.find("xmm"), std::string::npos) << line;
  image.Clear();
}

}  // namespace
