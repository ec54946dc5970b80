// The shell around the loop: preparing runs, control bits, exceptions to
// the handler at xp, host calls and the stack helpers, and the
// processor-wide lock with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_context_shell.h"
#include "platform/clock.h"
#include "system/s_synchronism.h"
#include "tests/qlncs/probe_object.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/support/temp_dir.h"
#include "zsl/zsl_result.h"
#include "tests/support/eventually.h"

namespace zcs_mirel2_context_shell_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

// The machine slots a shell calls, recorded.
class ShellVM : public TestVM {
 public:
  // Without a hook each host call succeeds, since a null text means no error. A returned text
  // becomes an exception in the shell.
  const char16_t* CallNakedFunction(Context* context, uint32_t number, uint64_t* arguments) override {
    return naked ? naked(context, number, arguments) : nullptr;
  }
  uint32_t WaitForContext(Context*, MSystem::SSynchronismInterface* wait, int64_t timeoutMs) override {
    return static_cast<uint32_t>(wait->Wait(timeoutMs));
  }
  void ReportException(Context*, const char16_t* message) override { reported.push_back(message); }
  // Counts the interrupt and, if asked, sets the context idle before the base class clears the
  // flags, so the run ends there instead of going on behind the trap.
  uint32_t ClearInterrupt(Context* context, uint32_t flags) override {
    ++interrupts;
    if (stopOnInterrupt) context->SetRunState(RUN_STATE_IDLE);
    return TestVM::ClearInterrupt(context, flags);
  }
  int interrupts = 0;
  bool stopOnInterrupt = false;

  std::function<const char16_t*(Context*, uint32_t, uint64_t*)> naked;
  std::vector<std::u16string> reported;
};

// A shell whose stack is a block of the machine; it grows by a block's
// length downwards while growth is allowed.
class TestShell : public ContextShell {
 public:
  // Returns the status flags the shell goes on with. When growth is refused, the extension bit is
  // replaced by the overflow bit, which turns the request into an exception.
  uint32_t OnStackExtension(uint32_t flags) override {
    ++extensions;
    if (!stack || !mayGrow) return (flags & ~STATUS_STACK_EXTENSION) | STATUS_STACK_OVERFLOW;
    // Twice the length, the old slots at the new block's top.
    const uint32_t length = stack->GetLength();
    // The slots are copied out first because Allocate replaces the block's contents.
    std::vector<uint8_t> slots(stack->GetBuffer(), stack->GetBuffer() + length);
    // The base moves down by the old length, so machine addresses keep their meaning: 256 bytes at
    // 0x1000 become 512 at 0xF00, and address 0x1000 is now at offset 256, where the old slots are
    // copied.
    if (stack->Allocate(2 * length, stack->GetBase() - length)) return flags | STATUS_STACK_OVERFLOW;
    std::memcpy(stack->GetBuffer() + length, slots.data(), length);
    // The bit has to go from the context's status as well as from the returned flags, or one of
    // them would still ask for an extension.
    ClearStatus(STATUS_STACK_EXTENSION);
    return flags & ~STATUS_STACK_EXTENSION;
  }
  // Borrowed from the machine's registered objects and not deleted by the shell. Null counts as a
  // stack that may not grow.
  ZCSMirel2::BufferObject* stack = nullptr;
  bool mayGrow = false;
  int extensions = 0;
};

class ShellTest : public HeapBalancedTest {
 protected:
  // The base is not 0, so an offset into the block cannot pass for a machine address. The empty
  // stack has sp at 0x1100, one past the last byte.
  static constexpr uint32_t kStackBase = 0x1000;
  static constexpr uint32_t kStackLength = 256;

  void SetUp() override {
    HeapBalancedTest::SetUp();
    vm = std::make_unique<ShellVM>();
    code = new ZCSMirel2::BufferObject;
    data = new ZCSMirel2::BufferObject;
    stack = new ZCSMirel2::BufferObject;
    data->Allocate(256, 0);
    std::memset(data->GetBuffer(), 0, 256);
    stack->Allocate(kStackLength, kStackBase);
    // The code block is registered while still empty. LoadCode fills the same object later, so
    // codeSegment stays valid for every program a test loads.
    codeSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(code, ZCSMirel2::kKindLocal));
    dataSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(data, ZCSMirel2::kKindLocal));
    stackSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(stack, ZCSMirel2::kKindLocal));
    shell = NewShell();
  }
  void TearDown() override {
    // The shell goes first because it holds pointers to the machine and to a stack block
    // registered there. The base class runs last, when the fixture's heap objects are gone.
    delete shell;
    vm.reset();
    HeapBalancedTest::TearDown();
  }
  // Each shell made here starts on the shared stack block. Shells that run at the same time need a
  // block of their own, as ShellLockTest gives them.
  TestShell* NewShell() {
    auto* s = new TestShell;
    s->Initialize(MakeAddress(stackSegment, kStackBase + kStackLength));
    s->m_pMachine = vm.get();
    s->stack = stack;
    return s;
  }
  // Replaces the whole program at base 0, so Entry(n) is the nth byte written. Instruction offsets
  // in the tests count from there.
  void LoadCode(const CodeWriter& writer) {
    code->Allocate(writer.Size(), 0);
    std::memcpy(code->GetBuffer(), writer.Bytes().data(), writer.Size());
  }
  uint64_t Entry(uint32_t offset) const { return MakeAddress(codeSegment, offset); }
  uint32_t SpLow() const { return static_cast<uint32_t>(shell->m_registers[REG_SP]); }
  // The UTF-16 text at a machine address.
  std::u16string TextAt(uint64_t address) {
    // The text is read up to its zero unit. An address in no block gives a visible placeholder, so
    // that the comparison fails with readable output instead of a null pointer.
    const uint8_t* host = shell->TranslateLocked(ZCSMirel2::OffsetOf(address), ZCSMirel2::SegmentOf(address), 2);
    return host ? std::u16string(reinterpret_cast<const char16_t*>(host)) : u"(none)";
  }
  // Points xp at a handler record in the data block whose entry is the
  // code offset.
  void SetHandler(uint32_t offset) {
    // xp holds the address of the record and not of the code. The record's first 8 bytes are the
    // full address of the handler's entry.
    const uint64_t entry = Entry(offset);
    std::memcpy(data->GetBuffer() + 0x40, &entry, 8);
    shell->m_registers[REG_XP] = MakeAddress(dataSegment, 0x40);
  }

  std::unique_ptr<ShellVM> vm;
  ZCSMirel2::BufferObject* code;
  ZCSMirel2::BufferObject* data;
  ZCSMirel2::BufferObject* stack;
  uint32_t codeSegment = 0, dataSegment = 0, stackSegment = 0;
  TestShell* shell = nullptr;
};

// load r0 = [sp + 8]; load r1 = [sp + 16]; add r0, r1; ret
CodeWriter AddTwoArguments() {
  // The slot at sp holds the return address, so the first argument is at sp + 8 and the second at
  // sp + 16.
  return CodeWriter().B({0x81, 0 | REG_SP << 3, 0}).D(8).B({0x81, 0 | REG_SP << 3, 1}).D(16).B({0xA0, 0, 1, 0xD8});
}

TEST_F(ShellTest, ShellIsAlignedAndNamed) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shell) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<Context*>(shell)) % 16, 0u);
  EXPECT_STREQ(shell->GetClassName(), "ZCSMirel2Processor::ContextShell");
  EXPECT_TRUE(shell->IsKindOf(&ContextShell::m_RuntimeClass));
  EXPECT_TRUE(shell->IsKindOf(&ZSLObject::m_RuntimeClass));
}

TEST_F(ShellTest, CallFunctionReturnsThroughTheSentinel) {
  LoadCode(AddTwoArguments());
  const uint64_t arguments[2] = {40, 2};
  // CallFunction pushes the arguments and then the sentinel as return address. The program's ret
  // jumps to the sentinel, which ends the run with a null text.
  EXPECT_EQ(shell->CallFunction(Entry(0), arguments, 2), nullptr);
  EXPECT_EQ(shell->m_runState, RUN_STATE_IDLE);
  EXPECT_EQ(shell->m_registers[REG_ACC], 42u);
  EXPECT_EQ(SpLow(), kStackBase + kStackLength);  // arguments dropped
  EXPECT_EQ(shell->GetIP(), kHostReturnSentinel);
}

TEST_F(ShellTest, PrepareToRunOfAnUnknownSegmentLeavesTheFarJump) {
  shell->SetIP(MakeAddress(0x07000333, 0));
  // An unknown segment does not make PrepareToRun itself fail. It leaves the far jump bit set and
  // no code image, and Execute turns that into the exception text.
  EXPECT_TRUE(shell->PrepareToRun());
  EXPECT_EQ(shell->GetStatus(), STATUS_FAR_JUMP);
  EXPECT_EQ(shell->m_pCodeImage, nullptr);
  EXPECT_EQ(std::u16string(shell->Execute()), u"命令ポインタが不正です");
}

TEST_F(ShellTest, UnhandledExceptionIsReturnedAndReported) {
  LoadCode(CodeWriter().B({0x8C}));
  // No handler was put at xp, so the text comes back to the caller and is also reported to the
  // machine, once.
  const char16_t* text = shell->CallFunction(Entry(0), nullptr, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"不正な命令が実行されました");
  ASSERT_EQ(vm->reported.size(), 1u);
  EXPECT_EQ(vm->reported[0], u"不正な命令が実行されました");
  EXPECT_EQ(shell->m_ip.offset, 0u);  // at the faulting instruction
}

TEST_F(ShellTest, FaultGoesToTheHandlerAtXp) {
  // div r1, r2 (by zero); handler at 3: ret (to the sentinel).
  LoadCode(CodeWriter().B({0xA3, 1, 2, 0xD8}));
  // div takes three bytes, 0 to 2, so the handler begins at offset 3.
  SetHandler(3);
  // The handler took the fault, so the host sees a normal return. Its ret still finds the
  // sentinel, which shows that entering the handler leaves nothing on the stack.
  EXPECT_EQ(shell->CallFunction(Entry(0), nullptr, 0), nullptr);
  EXPECT_TRUE(vm->reported.empty());
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION], kProcessorExceptionCode);
  // The handler gets an address in machine memory, not a host pointer, so the text has to be
  // translated before it can be read.
  EXPECT_EQ(TextAt(shell->m_registers[REG_EXCEPTION + 1]), u"ゼロ除算例外が発生しました");
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION + 2], 0u);
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION + 3], 0u);
}

TEST_F(ShellTest, SystemCallTextReachesTheHandler) {
  vm->naked = [](Context* c, uint32_t number, uint64_t* arguments) -> const char16_t* {
    if (number == 5) return u"呼び出し失敗";
    // The arguments pointer leads to the slot at sp, where the program pushed r3. With r3 at 100,
    // call 7 gives 107.
    c->m_registers[REG_ACC] = arguments[0] + number;  // the slot at sp
    return nullptr;
  };
  // push r3; syscall 7; add.sp 8; syscall 5; two traps; (19:) ret
  shell->m_registers[3] = 100;
  // push takes 2 bytes, each syscall and the add.sp take 5, and the traps take 2, so the ret is at
  // 2 + 5 + 5 + 5 + 2 = 19. Running on past the failing call would hit a trap.
  SetHandler(19);
  LoadCode(CodeWriter().B({0xDC, 3, 0xD6}).D(7).B({0x9A}).D(8).B({0xD6}).D(5).B({0xFD, 0xFD, 0xD8}));
  EXPECT_EQ(shell->CallFunction(Entry(0), nullptr, 0), nullptr);
  // The failing call leaves the accumulator alone, so the result of call 7 is still there.
  EXPECT_EQ(shell->m_registers[REG_ACC], 107u);
  EXPECT_EQ(TextAt(shell->m_registers[REG_EXCEPTION + 1]), u"呼び出し失敗");
  EXPECT_EQ(shell->m_runState, RUN_STATE_IDLE);
}

TEST_F(ShellTest, SystemCallWithoutAMachine) {
  shell->m_pMachine = nullptr;
  // The system call bit is exchanged for the message bit, which says that the text is the one
  // stored in the context.
  EXPECT_EQ(shell->OnSystemCall(STATUS_SYSTEM_CALL), STATUS_MESSAGE);
  EXPECT_EQ(std::u16string(shell->m_pszException), u"仮想マシンが見つかりません");
  shell->SetErrorMessage(nullptr);
}

TEST_F(ShellTest, MisalignedStackAloneIsDroppedByTheNextRun) {
  // add.sp 4; add.sp -4; ret
  LoadCode(CodeWriter().B({0x9A}).D(4).B({0x9A}).D(0xFFFFFFFC).B({0xD8}));
  // After the sentinel is pushed, sp goes from 0x10F8 to 0x10FC and back. The misalignment is
  // noted on the way, but that bit alone has no exception text, so the run goes on to its ret.
  EXPECT_EQ(shell->CallFunction(Entry(0), nullptr, 0), nullptr);
  EXPECT_EQ(shell->m_runState, RUN_STATE_IDLE);
}

TEST_F(ShellTest, GetExceptionMessageOrder) {
  // Rows with two bits fix the order of precedence: a read fault hides a zero divide, an invalid
  // instruction hides a stack extension, and that in turn hides a far jump. Misalignment and state
  // change are no exceptions and give null.
  const struct {
    uint32_t flags;
    const char16_t* text;
  } rows[] = {
      {STATUS_READ_FAULT | STATUS_ZERO_DIVIDE, u"メモリ読み込み例外が発生しました"},
      {STATUS_WRITE_FAULT, u"メモリ書き出し例外が発生しました"},
      {STATUS_STACK_OVERFLOW, u"スタックオーバーフロー例外が発生しました"},
      {STATUS_INVALID_INSTRUCTION | STATUS_STACK_EXTENSION, u"不正な命令が実行されました"},
      {STATUS_ZERO_DIVIDE, u"ゼロ除算例外が発生しました"},
      {STATUS_STACK_EXTENSION | STATUS_FAR_JUMP, u"処理されないスタック拡張例外が発生しました"},
      {STATUS_FAR_JUMP, u"処理されない far jump 例外が発生しました"},
      {STATUS_OBJECT_MODE, u"object mode 例外が発生しました"},
      {STATUS_SYSTEM_CALL, u"処理されないシステムコール例外が発生しました"},
      {STATUS_MISALIGNED_STACK, nullptr},
      {STATUS_STATE_CHANGE, nullptr},
      {0, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    const char16_t* text = shell->GetExceptionMessage(row.flags);
    // Null needs a branch of its own, because a u16string cannot be built from a null pointer.
    if (!row.text)
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_EQ(std::u16string(text ? text : u"(null)"), row.text);
  }
  shell->SetErrorMessage(u"保存");
  EXPECT_EQ(std::u16string(shell->GetExceptionMessage(STATUS_MESSAGE)), u"保存");
  shell->SetErrorMessage(nullptr);
}

TEST_F(ShellTest, CountDownSleep) {
  // The count drops first and the result depends on what is left: 2 becomes 1 and gives 5, 1
  // becomes 0 and gives 0. A count of -1 does not run down, so each of the three calls below gives
  // 5.
  shell->m_countSleep = 2;
  EXPECT_EQ(shell->CountDownSleep(), 5u);
  EXPECT_EQ(shell->CountDownSleep(), 0u);
  EXPECT_EQ(shell->CountDownSleep(), 0u);
  shell->m_countSleep = -1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shell->CountDownSleep(), 5u);
}

TEST_F(ShellTest, SleepingContextSkipsItsFrames) {
  LoadCode(AddTwoArguments());
  shell->SleepFrames(2);
  // The sleep is looked at before any code. No ip was set, yet Run returns 0 instead of an error
  // for a bad instruction pointer.
  EXPECT_EQ(shell->Run(), 0u);  // this frame sleeps
  EXPECT_EQ(shell->m_runState, RUN_STATE_SLEEPING);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the \r\n line ends that the test looks for. A file that cannot be opened
  // gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ShellTest, CallVirtualOnNoBlockWritesItsTrace) {
  TempDir dir;
  const std::string path = dir.Path() + "/trace.log";
  zslSetTraceFile(path.c_str());
  // A bad object gives a null text, the same as success, so the trace line is the only sign that
  // nothing was called.
  EXPECT_EQ(shell->CallVirtual(MakeAddress(0x07000123, 0x10), 3, nullptr, 0), nullptr);
  // An object whose table lies in no block.
  const uint64_t table = MakeAddress(0x07000456, 0);
  // An object's first 8 bytes are the address of its table. Here the object is readable but its
  // table's segment is not registered. The trace line then names the object's address, not the
  // table's.
  std::memcpy(data->GetBuffer(), &table, 8);
  EXPECT_EQ(shell->CallVirtual(MakeAddress(dataSegment, 0), 2, nullptr, 0), nullptr);
  zslSetTraceFile(nullptr);
  const std::string trace = ReadFile(path);
  std::remove(path.c_str());
  EXPECT_NE(trace.find("invalid object 07000123:00000010 to call virtual #3\r\n"), std::string::npos) << trace;
  char expected[80];
  std::snprintf(expected, sizeof expected, "invalid index %08X:00000000 to call virtual #2\r\n", dataSegment);
  EXPECT_NE(trace.find(expected), std::string::npos) << trace;
  // Neither failed call may leave arguments or a return address behind.
  EXPECT_EQ(SpLow(), kStackBase + kStackLength);
}

TEST_F(ShellTest, CallVirtualCallsThroughTheTable) {
  LoadCode(AddTwoArguments());
  const uint64_t table = MakeAddress(dataSegment, 0x80);
  const uint64_t entry = Entry(0);
  std::memcpy(data->GetBuffer(), &table, 8);
  // Entries are 8 bytes each, so number 2 is at 0x80 + 16 = 0x90 in the data block.
  std::memcpy(data->GetBuffer() + 0x80 + 8 * 2, &entry, 8);
  const uint64_t arguments[2] = {5, 6};
  // The program finds 5 at sp + 8, so CallVirtual pushes just the arguments it was given. A callee
  // that wants the object has to get it as an argument.
  EXPECT_EQ(shell->CallVirtual(MakeAddress(dataSegment, 0), 2, arguments, 2), nullptr);
  EXPECT_EQ(shell->m_registers[REG_ACC], 11u);
}

TEST_F(ShellTest, PushStringForms) {
  uint32_t slots = 0;
  const uint32_t top = SpLow();
  // An empty string still needs its zero unit, which fills one slot once padded.
  ASSERT_EQ(shell->PushString(&slots, u"", -1), nullptr);
  EXPECT_EQ(slots, 1u);
  EXPECT_EQ(SpLow(), top - 8);
  uint64_t slot;
  std::memcpy(&slot, stack->GetBuffer() + kStackLength - 8, 8);
  EXPECT_EQ(slot, 0u);
  ASSERT_EQ(shell->PushString(&slots, nullptr, 5), nullptr);
  EXPECT_EQ(slots, 1u);
  // Three units and the terminator are exactly 8 bytes, one slot. The 1 passed as the last
  // argument does not shorten the text.
  ASSERT_EQ(shell->PushString(&slots, u"abc", 1), nullptr);
  EXPECT_EQ(slots, 1u);
  EXPECT_EQ(SpLow(), top - 24);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stack->GetBuffer() + kStackLength - 24)), u"abc");
  ASSERT_EQ(shell->PushString(&slots, u"abcd", -1), nullptr);
  EXPECT_EQ(slots, 2u);  // five units padded to two slots
  // The four pushes took 1 + 1 + 1 + 2 slots. FreeStack counts in slots and returns bytes, 5 times
  // 8.
  EXPECT_EQ(shell->FreeStack(5), 40u);
  EXPECT_EQ(SpLow(), top);
}

TEST_F(ShellTest, PushBytesPadsWithZeros) {
  uint32_t slots = 0;
  // Three bytes take a whole slot and the other five are zeroed. Read as a little-endian number,
  // the slot is 0x030201.
  ASSERT_EQ(shell->PushBytes(&slots, "\x01\x02\x03", 3), nullptr);
  EXPECT_EQ(slots, 1u);
  uint64_t slot;
  std::memcpy(&slot, stack->GetBuffer() + kStackLength - 8, 8);
  EXPECT_EQ(slot, 0x030201u);
}

TEST_F(ShellTest, AllocateStackGrowsOrOverflows) {
  uint8_t* host = nullptr;
  EXPECT_EQ(shell->AllocateStack(&host, 0), nullptr);
  EXPECT_EQ(host, nullptr);
  // Exactly the whole block fits.
  ASSERT_EQ(shell->AllocateStack(&host, kStackLength / 8), nullptr);
  // 32 slots of 8 bytes use up the 256-byte block, so the host pointer is the block's first byte
  // and no extension was needed.
  EXPECT_EQ(host, stack->GetBuffer());
  EXPECT_EQ(shell->extensions, 0);
  EXPECT_EQ(std::u16string(shell->AllocateStack(&host, 1)), u"スタックオーバーフローが発生しました");
  EXPECT_EQ(shell->extensions, 1);
  EXPECT_EQ(SpLow(), kStackBase - 8);  // lowered all the same
  shell->mayGrow = true;
  // The refused slot left sp at 0xFF8, below the block. Freeing it brings sp back to 0x1000, so
  // the next request asks for the same slot again.
  shell->FreeStack(1);
  ASSERT_EQ(shell->AllocateStack(&host, 1), nullptr);
  // The grown block starts at 0xF00, so address 0xFF8 is at offset 248, just below the old slots.
  EXPECT_EQ(host, stack->GetBuffer() + kStackLength - 8);
  EXPECT_EQ(SpLow(), kStackBase - 8);
}

TEST_F(ShellTest, PushOnAFullStackRunsAgainAfterGrowth) {
  // push r1 x 33 (one more slot than the block holds), then drop them; ret
  CodeWriter writer;
  for (int i = 0; i < 33; ++i) writer.B({0xDC, 1});
  // Drops all 33 pushed slots, 264 bytes. A push that was lost or done twice around the growth
  // would leave sp on the wrong slot, and ret would not find the sentinel.
  writer.B({0x9A}).D(33 * 8).B({0xD8});
  LoadCode(writer);
  shell->mayGrow = true;
  // The sentinel takes one slot: 32 pushes fill the rest and one more.
  EXPECT_EQ(shell->CallFunction(Entry(0), nullptr, 0), nullptr);
  // 34 slots are needed and one doubling makes 64, so a second extension would mean that the
  // retried push still failed.
  EXPECT_EQ(shell->extensions, 1);
  EXPECT_EQ(shell->m_runState, RUN_STATE_IDLE);
  EXPECT_EQ(stack->GetLength(), 2 * kStackLength);
}

TEST_F(ShellTest, FarJumpToAKnownBlockSwitchesCode) {
  // code A: jump r1 (to B at 0); B: move acc = 9; ret
  auto* other = new ZCSMirel2::BufferObject;
  const CodeWriter b = CodeWriter().B({0x9B, 0}).Q(9).B({0xD8});
  other->Allocate(b.Size(), 0);
  std::memcpy(other->GetBuffer(), b.Bytes().data(), b.Size());
  const uint32_t otherSegment = ZCSMirel2::SegmentOf(vm->RegisterObject(other, ZCSMirel2::kKindLocal));
  LoadCode(CodeWriter().B({0xD1, 1}));
  // The register holds a full address with another segment, so the jump leaves the current code
  // image and the shell has to look up the new block before going on.
  shell->m_registers[1] = MakeAddress(otherSegment, 0);
  EXPECT_EQ(shell->CallFunction(Entry(0), nullptr, 0), nullptr);
  EXPECT_EQ(shell->m_registers[REG_ACC], 9u);
}

TEST_F(ShellTest, MachineInterruptGoesToTheMachine) {
  LoadCode(CodeWriter().B({0xFD}));
  shell->SetIP(Entry(0));
  // The machine stops the context on its interrupt.
  vm->stopOnInterrupt = true;
  // The trap is the whole program, so Run can only end well because the machine set the context
  // idle.
  EXPECT_EQ(shell->Run(), 0u);
  EXPECT_EQ(vm->interrupts, 1);
  EXPECT_EQ(shell->m_runState, RUN_STATE_IDLE);
  // Without a machine the shell clears the bit itself.
  shell->m_pMachine = nullptr;
  shell->SetStatus(STATUS_MACHINE_INTERRUPT);
  // The bit must be gone from the result and from the context's status, or the same interrupt
  // would be raised again.
  EXPECT_EQ(shell->OnMachineInterrupt(STATUS_MACHINE_INTERRUPT), 0u);
  EXPECT_EQ(shell->GetStatus(), 0u);
}

// --- the processor-wide lock with running contexts

// add r1, r1, 1; jump back
CodeWriter CountingLoop() { return CodeWriter().B({0x98, 1, 1}).D(1).B({0xD0}).D(static_cast<uint32_t>(-12)); }

class ShellLockTest : public ShellTest {
 protected:
  static constexpr int kContexts = 3;

  void StartAll() {
    for (int i = 0; i < kContexts; ++i) {
      shells.push_back(NewShell());
      // Each context its own stack block.
      auto* own = new ZCSMirel2::BufferObject;
      own->Allocate(kStackLength, kStackBase);
      const uint32_t seg = ZCSMirel2::SegmentOf(vm->RegisterObject(own, ZCSMirel2::kKindLocal));
      // The blocks share the same base address and differ only in their segment, so each context
      // works on its own memory while all of them run the same code.
      shells.back()->m_registers[REG_SP] = MakeAddress(seg, kStackBase + kStackLength);
      shells.back()->stack = own;
      shells.back()->SetIP(Entry(0));
      // The shell's pointer is captured by value, since a later push_back may move the vector's
      // elements while the thread is starting.
      threads.emplace_back([s = shells.back()] { s->Execute(); });
    }
  }
  // Gives up after 2000 short sleeps without reporting anything, so a test that depends on all
  // contexts running has to check the count itself.
  void WaitRunning() {
    for (int i = 0; i < 2000 && countRuningContext.load() != kContexts; ++i) platform::Sleep(1);
  }
  // Reads registers that belong to other threads, so the values are steady only while those
  // contexts are parked.
  std::vector<uint64_t> Counters() {
    std::vector<uint64_t> values;
    for (TestShell* s : shells) values.push_back(s->m_registers[1]);
    return values;
  }
  void StopAll() {
    // All contexts are asked to stop before the first join, and each is deleted only when no
    // thread can still be running it.
    for (TestShell* s : shells) s->SetRunState(RUN_STATE_IDLE);
    for (std::thread& t : threads) t.join();
    for (TestShell* s : shells) delete s;
    shells.clear();
    threads.clear();
  }
  void TearDown() override {
    while (countAssertLocked.load()) UnlockAllContexts();
    // A failed ASSERT can leave the lock held and the threads alive. The lock is released first so
    // that parked contexts can run on and end. The threads must be joined here, because destroying
    // a joinable std::thread terminates the process.
    if (!threads.empty()) StopAll();
    ShellTest::TearDown();
  }
  std::vector<TestShell*> shells;
  std::vector<std::thread> threads;
};

TEST_F(ShellLockTest, ContextsParkUnderTheLockAndResumeAfterIt) {
  LoadCode(CountingLoop());
  StartAll();
  WaitRunning();
  ASSERT_EQ(countRuningContext.load(), static_cast<uint32_t>(kContexts));
  LockAllContexts();
  // The count is checked without waiting, so LockAllContexts may return only after every context
  // has parked.
  EXPECT_EQ(countRuningContext.load(), 0u);
  const std::vector<uint64_t> parked = Counters();
  // Without the lock, a loop this short would count on visibly within 20 milliseconds.
  platform::Sleep(20);
  EXPECT_EQ(Counters(), parked);
  // A nested lock needs two releases.
  LockAllContexts();
  UnlockAllContexts();
  platform::Sleep(20);
  EXPECT_EQ(countRuningContext.load(), 0u);
  EXPECT_EQ(Counters(), parked);
  UnlockAllContexts();
  // Every counter moves on again (looked at under the lock).
  bool resumed = false;
  // One look may come before a slow thread has run again, so up to 400 rounds are allowed. All
  // counters must have passed their parked values in the same look.
  for (int round = 0; round < 400 && !resumed; ++round) {
    platform::Sleep(5);
    LockAllContexts();
    const std::vector<uint64_t> later = Counters();
    UnlockAllContexts();
    resumed = true;
    for (int i = 0; i < kContexts; ++i) resumed = resumed && later[i] > parked[i];
  }
  EXPECT_TRUE(resumed);
  StopAll();
  EXPECT_EQ(countRuningContext.load(), 0u);
}

TEST_F(ShellLockTest, ContextStartedUnderTheLockExecutesNothing) {
  LoadCode(CountingLoop());
  LockAllContexts();
  StartAll();
  platform::Sleep(20);
  EXPECT_EQ(countRuningContext.load(), 0u);
  // Exactly 0 for each, so no context got through even one pass of the loop before it noticed the
  // lock.
  EXPECT_EQ(Counters(), std::vector<uint64_t>(kContexts, 0));
  UnlockAllContexts();
  WaitRunning();
  StopAll();
}

}  // namespace

namespace zcs_mirel2_context_shell_test {

using namespace vm_test;

class RecursionTest : public ShellTest {};

// fib(n) with n at [sp + 8]: calls itself twice through the stack.
CodeWriter Fib() {
  CodeWriter c;
  c.B({0x81, REG_SP << 3, 1}).D(8);                     // 0: load r1 = n
  c.B({0x90, 3, 1}).B({0x98, 3, 1}).D(0xFFFFFFFE);      // 7: r3 = n - 2
  // r3 is negative for n of 0 and 1, which takes the jump. Its distance counts from the next
  // instruction: 26 + 53 = 79.
  c.B({0xC2, 3, REG_ZERO}).B({0xD3, 3}).D(79 - 26);     // 17: n < 2 -> 79
  c.B({0x98, 4, 1}).D(0xFFFFFFFF).B({0xDC, 4});         // 26: push n - 1
  // The call's operand is an offset in the code block, 0 for the function itself, unlike the
  // distance in the jump above. The result is pushed because the second call overwrites the
  // accumulator.
  c.B({0xD4}).D(0).B({0x9A}).D(8).B({0xDC, 0});         // 35: call; drop; push fib(n - 1)
  // n has to be loaded again, since the inner call changed r1. It is now at sp + 16, because fib(n
  // - 1) lies on top of the return address.
  c.B({0x81, REG_SP << 3, 1}).D(16);                    // 47: load r1 = n
  c.B({0x98, 4, 1}).D(0xFFFFFFFE).B({0xDC, 4});         // 54: push n - 2
  c.B({0xD4}).D(0).B({0x9A}).D(8);                      // 63: call; drop
  // The argument was dropped just before, so the pop gets the saved fib(n - 1), while the
  // accumulator holds fib(n - 2).
  c.B({0xDD, 5}).B({0xA0, 0, 5}).B({0xD8});             // 73: acc = fib(n - 1) + fib(n - 2); ret
  c.B({0x90, 0, 1}).B({0xD8});                          // 79: acc = n; ret
  return c;
}

TEST_F(RecursionTest, FibThroughCallsPushesAndPops) {
  LoadCode(Fib());
  const struct {
    uint64_t n, fib;
  } rows[] = {{0, 0}, {1, 1}, {2, 1}, {10, 55}, {15, 610}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    // 0 and 1 take the short branch and 2 is the first to recurse. All rows run on the same shell,
    // so each call has to leave the stack empty for the next.
    EXPECT_EQ(shell->CallFunction(Entry(0), &row.n, 1), nullptr);
    EXPECT_EQ(shell->m_registers[REG_ACC], row.fib);
    EXPECT_EQ(SpLow(), kStackBase + kStackLength);
  }
}

TEST_F(RecursionTest, TooDeepRecursionOverflowsTheStack) {
  LoadCode(Fib());
  const uint64_t n = 40;  // 24 bytes a level: deeper than the 256-byte block
  // mayGrow is still false, so the request for more stack becomes an overflow. With no handler at
  // xp the text ends the run, however many calls are open.
  const char16_t* text = shell->CallFunction(Entry(0), &n, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"スタックオーバーフロー例外が発生しました");
  EXPECT_EQ(vm->reported.size(), 1u);
}

// Hostile targets and sizes: each ends in a fault, never in a spin or a
// write through a null host address.
class HostileShellTest : public ShellTest {
 protected:
  // Stops the shell from another thread if it is still running after the
  // time, so that a spinning run fails the test instead of hanging it.
  struct Watchdog {
    // The thread keeps a pointer to this object and to the context, so both must outlive it. The
    // destructor sees to that by joining.
    explicit Watchdog(Context* context)
        : thread([this, context] {
            test_support::Eventually("the run to end", [&] { return done.load(); });
            if (!done.load()) {
              fired = true;
              context->SetRunState(RUN_STATE_IDLE);
            }
          }) {}
    // Setting done first ends the wait, so that the join returns soon even if the test left its
    // scope early.
    ~Watchdog() {
      done = true;
      thread.join();
    }
    std::atomic<bool> done{false};
    std::atomic<bool> fired{false};
    // Declared last on purpose: members are initialised in order of declaration, so both flags
    // exist before the thread reads them.
    std::thread thread;
  };
};

TEST_F(HostileShellTest, ControlToAnObjectThatIsNoCodeBlockIsAnInvalidPointer) {
  // The target segment names a registered object without a buffer.
  auto* probe = new ProbeObject;
  // The machine knows this segment, unlike one that was never registered, but the object behind it
  // has no memory to run. Retrying the jump would loop for ever.
  const uint64_t target = vm->RegisterObject(probe, ZCSMirel2::kKindLocal);
  const struct {
    const char* name;
    CodeWriter code;
  } rows[] = {
      {"jump r1", CodeWriter().B({0xD1, 1})},
      {"call r1", CodeWriter().B({0xD5, 1})},
      {"ret to a forged address", CodeWriter().B({0xDC, 1, 0xD8})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoadCode(row.code);
    // The third program pushes this value and returns, so ret takes the forged address as the
    // place to go on.
    shell->m_registers[1] = target;
    const char16_t* text;
    {
      Watchdog watchdog(shell);
      text = shell->CallFunction(Entry(0), nullptr, 0);
      watchdog.done = true;
      EXPECT_FALSE(watchdog.fired);
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"命令ポインタが不正です");
    // A failed run can leave the sentinel on the stack, so the shell is reset to an empty stack
    // before the next row.
    shell->Initialize(MakeAddress(stackSegment, kStackBase + kStackLength));
  }
  // A host call straight into it fails the same way.
  Watchdog watchdog(shell);
  const char16_t* text = shell->CallFunction(target, nullptr, 0);
  watchdog.done = true;
  EXPECT_FALSE(watchdog.fired);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"命令ポインタが不正です");
}

TEST_F(HostileShellTest, PushValuesOfACountBeyondTheSlotRangeOverflows) {
  const uint64_t value = 7;
  // In 32 bits, 0x80000000 slots of 8 bytes come to 0, which would look like a push that fits.
  const uint32_t counts[] = {0x80000000u, 0xFFFFFFFFu};
  for (uint32_t count : counts) {
    SCOPED_TRACE(count);
    const uint32_t sp = SpLow();
    // Refused before anything is copied: the values are never read.
    const char16_t* text = shell->PushValues(&value, count);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"スタックオーバーフローが発生しました");
    // Here sp stays where it was, unlike in AllocateStack, which lowers it even when the block
    // cannot grow.
    EXPECT_EQ(SpLow(), sp);
  }
}

TEST_F(HostileShellTest, PrepareToRunKeepsAPendingStateChange) {
  LoadCode(CodeWriter().B({0xD0}).D(0xFFFFFFFB));  // jump -5: loops on itself
  shell->SetIP(Entry(0));
  // Other bits are dropped; a stop set by another thread is not.
  shell->OrStatus(STATUS_MISALIGNED_STACK | STATUS_FAR_JUMP);
  // This raises the state change bit in the status word, next to the two bits set above, and
  // PrepareToRun must keep that one alone.
  shell->SetRunState(RUN_STATE_IDLE);
  EXPECT_TRUE(shell->PrepareToRun());
  EXPECT_EQ(shell->GetStatus(), STATUS_STATE_CHANGE);
  // The loaded code jumps to itself for ever, so ExecuteCore comes back only because it sees the
  // pending bit.
  EXPECT_EQ(shell->ExecuteCore(), STATUS_STATE_CHANGE);
  // Without it, a known code block leaves 0, an unknown one 0x2.
  shell->SetStatus(STATUS_MISALIGNED_STACK);
  EXPECT_TRUE(shell->PrepareToRun());
  EXPECT_EQ(shell->GetStatus(), 0u);
  shell->SetIP(MakeAddress(0x7FFFFF, 0));
  EXPECT_TRUE(shell->PrepareToRun());
  EXPECT_EQ(shell->GetStatus(), STATUS_FAR_JUMP);
}

TEST_F(HostileShellTest, OneStopRequestEndsALoopOfFarJumps) {
  // Two blocks jumping to each other: every jump goes back through Run and
  // PrepareToRun, where a stop must not be lost.
  auto* other = new ZCSMirel2::BufferObject;
  const CodeWriter back = CodeWriter().B({0xD1, 2});
  other->Allocate(back.Size(), 0);
  std::memcpy(other->GetBuffer(), back.Bytes().data(), back.Size());
  const uint64_t otherEntry = vm->RegisterObject(other, ZCSMirel2::kKindLocal);
  LoadCode(CodeWriter().B({0xD1, 1}));
  int lost = 0;
  // The request has to land in the short time between two jumps to be lost, so the attempt is
  // repeated 40 times to hit different moments.
  for (int attempt = 0; attempt < 40; ++attempt) {
    shell->m_registers[1] = otherEntry;
    shell->m_registers[2] = Entry(0);
    shell->SetIP(Entry(0));
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      shell->Run();
      ended = true;
    });
    while (shell->m_runState != RUN_STATE_RUNNING) std::this_thread::yield();
    platform::Sleep(1);
    shell->SetRunState(RUN_STATE_IDLE);
    // One request must do; a lost one is repeated so that the test ends.
    test_support::Eventually("the run to end", [&] { return ended.load(); });
    if (!ended) ++lost;
    // Repeats the request until the run ends, so that join cannot hang. The lost counter has
    // already recorded the failure.
    while (!ended) {
      shell->SetRunState(RUN_STATE_IDLE);
      platform::Sleep(2);
    }
    runner.join();
  }
  EXPECT_EQ(lost, 0);
}

TEST_F(HostileShellTest, PushBytesAndAllocateStackAtTheStackSize) {
  std::vector<uint8_t> bytes(kStackLength + 8, 0xAB);
  const struct {
    // The slots are the count divided by 8, rounded up, and are reported even for a refused push.
    // Adding 7 to 0xFFFFFFFF in 32 bits would wrap to 6 and give 0 slots instead of 0x20000000.
    uint32_t count;
    bool fits;
    uint32_t slots;
  } rows[] = {
      {0, true, 0}, {1, true, 1}, {7, true, 1}, {9, true, 2}, {kStackLength - 1, true, 32},
      {kStackLength, true, 32}, {kStackLength + 1, false, 33}, {0xFFFFFFFF, false, 0x20000000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.count);
    shell->Initialize(MakeAddress(stackSegment, kStackBase + kStackLength));
    // The pattern is neither 0 nor 0xAB, so padding that was not cleared shows: 9 bytes take two
    // slots, and bytes 9 to 15 must be 0.
    std::memset(stack->GetBuffer(), 0x55, kStackLength);
    uint32_t slots = 0;
    // Past the vector's bytes only when the push is refused before copying.
    const char16_t* text = shell->PushBytes(&slots, bytes.data(), row.count);
    EXPECT_EQ(slots, row.slots);
    EXPECT_EQ(text == nullptr, row.fits);
    // With a count of 0 nothing is pushed, and the index count - 1 below would wrap.
    if (row.fits && row.slots) {
      const uint8_t* top = stack->GetBuffer() + kStackLength - 8 * row.slots;
      EXPECT_EQ(top[row.count - 1], 0xAB);
      for (uint32_t i = row.count; i < 8 * row.slots; ++i) EXPECT_EQ(top[i], 0) << i;
    }
  }
  // At 8 bytes a slot these pass 32 bits or come close: 0x20000000 slots would wrap to 0 bytes,
  // and 0x1FFFFFFF need 0xFFFFFFF8. Each has to end as an overflow with the host pointer
  // untouched.
  const int32_t huge[] = {INT32_MAX, 0x20000000, 0x1FFFFFFF};
  for (int32_t slots : huge) {
    SCOPED_TRACE(slots);
    shell->Initialize(MakeAddress(stackSegment, kStackBase + kStackLength));
    uint8_t* host = nullptr;
    EXPECT_EQ(std::u16string(shell->AllocateStack(&host, slots)), u"スタックオーバーフローが発生しました");
    EXPECT_EQ(host, nullptr);
  }
}

}  // namespace
