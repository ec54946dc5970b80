// The system calls: the table and its lookup, and each group of calls
// reached as a program reaches them, through the shell's "syscall" with
// the arguments on the context's stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/qlncs_mirel2_processor.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_jit_support.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context_shell.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/utf8.h"
#include "system/mgl_abstract_window.h"
#include "system/s_environment.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "support/eventually.h"

namespace qlncs_system_calls_test {

using namespace ZCSMirel2Processor;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::SegmentOf;

constexpr char16_t kUnhandled[] = u"処理されない例外がスローされました";

// A standard machine whose naked names a test enters directly; reports are
// dropped.
class SysVM : public ZCSMirel2::StandardVM {
 public:
  uint32_t Import(const char16_t* name) {
    const int32_t found = m_importNaked.arrayName.Find(name);
    if (found >= 0) return static_cast<uint32_t>(found);
    return m_importNaked.arrayName.Add(new MSystem::SString(name));
  }
  void ReportException(Context*, const char16_t*) override {}
  uint32_t GetNakedCount() const { return m_importNaked.arrayName.GetLength(); }
  void* GetNakedFunctionAt(uint32_t n) const {
    return n < m_importNaked.arrayFunction.GetLength() ? m_importNaked.arrayFunction[n] : nullptr;
  }
};

class CallShell : public ContextShell {
 public:
  uint32_t OnStackExtension(uint32_t flags) override { return flags | STATUS_STACK_OVERFLOW; }
};

struct Outcome {
  uint32_t flags;
  uint64_t acc;
  std::u16string message;
};

uint64_t Bits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}
double Real(uint64_t v) {
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

// A machine with a data block at offset 0 and a stack block, and a shell
// that runs system calls with arguments pushed on that stack.
class SystemCallTest : public HeapBalancedTest {
 protected:
  static constexpr uint32_t kDataLength = 4096;
  static constexpr uint32_t kStackBase = 0x1000;
  // Not a multiple of 16: the block's memory runs 8 bytes past its end,
  // where a sentinel shows a read beyond the stack.
  static constexpr uint32_t kStackLength = 520;
  static constexpr uint64_t kSentinel = 0x4242;

  void SetUp() override {
    InitializeGlobals();
    HeapBalancedTest::SetUp();
    vm = new SysVM;
    data = new ZCSMirel2::BufferObject;
    data->Allocate(kDataLength, 0);
    std::memset(data->GetBuffer(), 0, kDataLength);
    stack = new ZCSMirel2::BufferObject;
    stack->Allocate(kStackLength, kStackBase);
    std::memset(stack->GetBuffer(), 0, kStackLength);
    std::memcpy(stack->GetBuffer() + kStackLength, &kSentinel, 8);
    dataSegment = SegmentOf(vm->RegisterObject(data, ZCSMirel2::kKindLocal));
    stackSegment = SegmentOf(vm->RegisterObject(stack, ZCSMirel2::kKindLocal));
    shell = new CallShell;
    shell->Initialize(MakeAddress(stackSegment, kStackBase + kStackLength));
    shell->m_pMachine = vm;
    shell->m_runState = RUN_STATE_RUNNING;
  }
  void TearDown() override {
    delete shell;
    vm->ReleaseAllObjects();
    delete vm;
    HeapBalancedTest::TearDown();
    DeleteGlobals();
    MSystem::Finalize();
  }

  uint64_t Data(uint32_t offset) const { return MakeAddress(dataSegment, offset); }
  uint8_t* Host(uint32_t offset) { return data->GetBuffer() + offset; }
  uint64_t Text(uint32_t offset, const std::u16string& text) {
    std::memcpy(Host(offset), text.c_str(), (text.size() + 1) * 2);
    return Data(offset);
  }
  std::u16string TextAt(uint32_t offset, size_t units) {
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), Host(offset), units * 2);
    return text;
  }
  uint64_t Word(uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, Host(offset), 8);
    return v;
  }

  // The arguments pushed so that the last one ends the stack block; the
  // call made as the shell makes it for "syscall".
  Outcome Call(const char16_t* name, const std::vector<uint64_t>& arguments) {
    const uint32_t sp = kStackBase + kStackLength - static_cast<uint32_t>(arguments.size() * 8);
    if (!arguments.empty())
      std::memcpy(stack->GetBuffer() + (sp - kStackBase), arguments.data(), arguments.size() * 8);
    shell->m_registers[REG_SP] = MakeAddress(stackSegment, sp);
    shell->FlushAddressCache();
    Context::RefillAddress(shell, &shell->m_stack, sp, stackSegment);
    shell->m_numberSystemCall = vm->Import(name);
    Outcome out{};
    out.flags = shell->OnSystemCall(STATUS_SYSTEM_CALL);
    out.acc = shell->m_registers[REG_ACC];
    if (out.flags & STATUS_MESSAGE) out.message = shell->m_pszException;
    shell->SetErrorMessage(nullptr);
    return out;
  }

  SysVM* vm = nullptr;
  ZCSMirel2::BufferObject* data = nullptr;
  ZCSMirel2::BufferObject* stack = nullptr;
  uint32_t dataSegment = 0;
  uint32_t stackSegment = 0;
  CallShell* shell = nullptr;
};

// --- the table ---

TEST(SystemCallTable, RowsAreFoundByTheirImportedNamesOnly) {
  ASSERT_EQ(GetSystemCallCount(), 54u);
  EXPECT_EQ(entrySysCall[54].name, nullptr);
  for (uint32_t i = 0; i < GetSystemCallCount(); ++i) {
    std::u16string name(entrySysCall[i].name, entrySysCall[i].name + std::strlen(entrySysCall[i].name));
    EXPECT_EQ(FindSystemCall(name.c_str()), entrySysCall[i].function) << entrySysCall[i].name;
    EXPECT_NE(entrySysCall[i].function, nullptr);
  }
  EXPECT_NE(FindSystemCall(u"MSystem::Trace"), nullptr);
  EXPECT_NE(FindSystemCall(u"vsprintf_s"), nullptr);
  for (const char16_t* absent : {u"Trace", u"", u"mallo", u"malloc2", u"MSystem::", u"MSystem_Trace", u"ｍalloc",
                                 u"malloc\U0001F600", u"\xFFFF"})
    EXPECT_EQ(FindSystemCall(absent), nullptr);
  EXPECT_EQ(FindSystemCall(nullptr), nullptr);
  // Byte order: capitals before small letters.
  auto at = [](const char* name) {
    for (uint32_t i = 0; i < GetSystemCallCount(); ++i)
      if (std::strcmp(entrySysCall[i].name, name) == 0) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(at("MSystem::AtomicAdd"), at("acos"));
  EXPECT_LT(at("acos"), at("malloc"));
}

TEST_F(SystemCallTest, ImportsReachTheSystemCallsThroughTheMachine) {
  for (const char16_t* name : {u"malloc", u"MSystem::AtomicAdd", u"vsprintf_s"})
    EXPECT_EQ(vm->FindNakedFunction(name), reinterpret_cast<void*>(FindSystemCall(name)));
  // A bytecode function adds 5 to the word its argument names.
  ZCSMirel2::ExecutableModuleMaker module;
  module.BeginFunction(u"add5");
  const uint8_t load[] = {0x81, REG_SP << 3, 1, 8, 0, 0, 0};  // r1 = [sp + 8]
  module.EmitBytes(load, sizeof load);
  module.EmitLoadInteger(2, 5);
  module.EmitPush(2);
  module.EmitPush(1);
  module.EmitNakedCall(u"MSystem::AtomicAdd");
  module.EmitAddSP(16);
  module.EmitReturn();
  module.EndFunction();
  ASSERT_EQ(module.FinishImages(), 0u);
  ASSERT_EQ(vm->LoadModule(&module, -1), nullptr);
  std::memcpy(Host(64), "\x07\0\0\0\0\0\0\0", 8);
  uint64_t address = Data(64);
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"add5"), &address, 1), 12u);
  EXPECT_EQ(Word(64), 12u);
  EXPECT_EQ(vm->UnloadModule(&module), nullptr);
}

std::atomic<int> g_sharedCalls{0};
const char16_t* CountCall(Context* context, uint64_t* arguments) {
  ++g_sharedCalls;
  context->m_registers[REG_ACC] = arguments[0] + 1;
  return nullptr;
}

// Modules that import one name share its machine-wide number and the one
// function it resolves to.
TEST_F(SystemCallTest, TwoModulesShareOneNumberAndOneFunction) {
  vm->AddExternalFunction(u"zcs_nakedcall_SysTest_Count", reinterpret_cast<void*>(&CountCall));
  ZCSMirel2::ExecutableModuleMaker modules[2];
  const char16_t* names[2] = {u"callA", u"callB"};
  for (int i = 0; i < 2; ++i) {
    ZCSMirel2::ExecutableModuleMaker& m = modules[i];
    if (i == 1) m.EmitNakedCall(u"MSystem::Assert");  // another import first: a different local number
    m.BeginFunction(names[i]);
    const uint8_t load[] = {0x81, REG_SP << 3, 1, 8, 0, 0, 0};  // r1 = [sp + 8]
    m.EmitBytes(load, sizeof load);
    m.EmitPush(1);
    m.EmitNakedCall(u"SysTest::Count");
    m.EmitAddSP(8);
    m.EmitReturn();
    m.EndFunction();
    ASSERT_EQ(m.FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(&m, -1), nullptr);
  }
  const uint32_t before = vm->GetNakedCount();
  g_sharedCalls = 0;
  uint64_t argument = 41;
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"callA"), &argument, 1), 42u);
  EXPECT_EQ(vm->CallFunction(vm->FindFunction(u"callB"), &argument, 1), 42u);
  EXPECT_EQ(g_sharedCalls.load(), 2);
  EXPECT_EQ(vm->GetNakedCount(), before);
  const uint32_t n = vm->Import(u"SysTest::Count");
  EXPECT_EQ(vm->GetNakedCount(), before);  // already known
  EXPECT_EQ(vm->GetNakedFunctionAt(n), reinterpret_cast<void*>(&CountCall));
  for (ZCSMirel2::ExecutableModuleMaker& m : modules) EXPECT_EQ(vm->UnloadModule(&m), nullptr);
}

// --- memory ---

TEST_F(SystemCallTest, MemMoveAndMemSetWithinTheirBlocks) {
  for (int i = 0; i < 16; ++i) Host(0)[i] = static_cast<uint8_t>(i);
  // Overlapping both ways.
  EXPECT_EQ(Call(u"memmove", {Data(4), Data(0), 8}).acc, Data(4));
  const uint8_t up[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 12};
  EXPECT_EQ(std::memcmp(Host(0), up, sizeof up), 0);
  EXPECT_EQ(Call(u"memmove", {Data(0), Data(4), 8}).acc, Data(0));
  const uint8_t down[] = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 12};
  EXPECT_EQ(std::memcmp(Host(0), down, sizeof down), 0);
  // n = 0 on addresses that translate gives dst.
  EXPECT_EQ(Call(u"memmove", {Data(100), Data(200), 0}).acc, Data(100));
  struct Case {
    const char16_t* name;
    uint64_t a, b, n;
  };
  const Case failing[] = {
      {u"memmove", Data(kDataLength - 4), Data(0), 8},     // destination runs past the block
      {u"memmove", Data(0), Data(kDataLength - 4), 8},     // so does the source
      {u"memmove", MakeAddress(0x07000777, 0), Data(0), 1},  // no block at all
      {u"memmove", Data(0), Data(0), 0xFFFFFFFF00000010},  // n is the low half: 16, fits
      {u"memset", Data(kDataLength - 1), 0xAB, 2},
      {u"memset", MakeAddress(0, 0), 0xAB, 1},
  };
  for (const Case& c : failing) {
    std::vector<uint8_t> before(Host(0), Host(0) + kDataLength);
    const uint64_t acc = Call(c.name, {c.a, c.b, c.n}).acc;
    if (c.n == 0xFFFFFFFF00000010) {
      EXPECT_EQ(acc, c.a);
      continue;
    }
    EXPECT_EQ(acc, 0u) << std::string(c.name, c.name + 6);
    EXPECT_EQ(std::memcmp(before.data(), Host(0), kDataLength), 0);
  }
  EXPECT_EQ(Call(u"memset", {Data(32), 0x1AB, 3}).acc, Data(32));
  EXPECT_EQ(Host(32)[0], 0xAB);
  EXPECT_EQ(Host(32)[2], 0xAB);
  EXPECT_EQ(Host(32)[3], 0);
}

TEST_F(SystemCallTest, AllocationCallsUseTheMachinesHeaps) {
  const uint64_t small = Call(u"malloc", {100}).acc;
  ASSERT_NE(small, 0u);
  EXPECT_EQ(SegmentOf(small) >> 24, ZCSMirel2::kSegmentLocalObject);
  const uint64_t shared = Call(u"shared_malloc", {100}).acc;
  EXPECT_EQ(SegmentOf(shared) >> 24, ZCSMirel2::kSegmentSharedObject);
  const uint64_t large = Call(u"realloc", {small, 5000}).acc;
  ASSERT_NE(large, 0u);
  EXPECT_EQ(static_cast<uint32_t>(large), 0u);
  const uint64_t acc = shell->m_registers[REG_ACC];
  Call(u"free", {large});
  EXPECT_EQ(shell->m_registers[REG_ACC], acc);  // unchanged
  EXPECT_EQ(vm->GetObject(SegmentOf(large)), nullptr);
  Call(u"free", {0});
  Call(u"free", {shared});
}

// "free" and "object_delete" leave the machine's contexts and the thread
// object running the call alone: releasing them would free what is in use.
TEST_F(SystemCallTest, FreeAndDeleteSpareContextsAndTheCallingThread) {
  ZCSMirel2::ThreadObject* primary = vm->GetPrimaryThread();
  ASSERT_NE(primary, nullptr);
  const uint64_t primaryAddress = MakeAddress(primary->m_handle, 0);
  ASSERT_EQ(SegmentOf(primaryAddress) >> 24, ZCSMirel2::kSegmentContextObject);
  const int32_t threadClass = vm->GetImportIndex(u"MSystem::Thread");
  const uint64_t own = Call(u"object_new", {static_cast<uint64_t>(threadClass)}).acc;
  ZCSMirel2::Object* ownObject = vm->GetObject(SegmentOf(own));
  ASSERT_NE(ownObject, nullptr);
  shell->m_pOwner = ownObject;
  for (const char16_t* call : {u"free", u"object_delete"}) {
    Call(call, {primaryAddress});
    EXPECT_EQ(vm->GetObject(SegmentOf(primaryAddress)), primary);
    Call(call, {own});
    EXPECT_EQ(vm->GetObject(SegmentOf(own)), ownObject);
  }
  EXPECT_EQ(vm->GetPrimaryThread(), primary);
  // Another thread object is no memory block: "free" keeps it, and
  // "object_delete" deletes it.
  const uint64_t other = Call(u"object_new", {static_cast<uint64_t>(threadClass)}).acc;
  Call(u"free", {other});
  EXPECT_NE(vm->GetObject(SegmentOf(other)), nullptr);
  Call(u"object_delete", {other});
  EXPECT_EQ(vm->GetObject(SegmentOf(other)), nullptr);
  shell->m_pOwner = nullptr;
}

// A reference answers IsKindOf for its target. "free", "realloc",
// "object_delete" and the thread natives reached through a reference's
// address must not take the reference for the heap buffer, block or thread
// it names.
TEST_F(SystemCallTest, ReferencesAreNotTakenForTheBlocksAndThreadsTheyName) {
  const uint64_t small = Call(u"malloc", {16}).acc;
  const uint64_t large = Call(u"malloc", {8192}).acc;
  ASSERT_NE(small, 0u);
  ASSERT_NE(large, 0u);
  auto* thread = ZCSMirel2::NewThreadObject();
  vm->RegisterObject(thread, ZCSMirel2::kKindLocal);
  auto referenceTo = [&](ZCSMirel2::Object* target) {
    auto* reference = new ZCSMirel2::ReferenceObject;
    reference->SetReference(target);
    return SegmentOf(vm->RegisterObject(reference, ZCSMirel2::kKindLocal));
  };
  const uint32_t toHeap = referenceTo(vm->GetObject(SegmentOf(small)));
  const uint32_t toBlock = referenceTo(vm->GetObject(SegmentOf(large)));
  const uint32_t toThread = referenceTo(thread);
  Call(u"free", {MakeAddress(toHeap, ZCSMirel2::OffsetOf(small))});
  EXPECT_EQ(Call(u"realloc", {MakeAddress(toBlock, 0), 16384}).acc, 0u);
  uint64_t args[1] = {MakeAddress(toThread, 0)};
  const char16_t* text = zcs_nakedcall_MSystem_Thread_IsRunning(shell, args);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"invalid this pointer at Thread::IsRunning");
  // Deleting the reference deletes the reference, not its thread.
  Call(u"object_delete", {MakeAddress(toThread, 0)});
  EXPECT_EQ(vm->GetObject(toThread), nullptr);
  EXPECT_EQ(vm->GetObject(thread->m_handle), thread);
  // The blocks are whole: the small one is still allocated in its heap.
  auto* heap = dynamic_cast<ZCSMirel2::HeapBufferObject*>(vm->GetObject(SegmentOf(small)));
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(heap->GetBlockSize(ZCSMirel2::OffsetOf(small)), 0u);
  auto* block = dynamic_cast<ZCSMirel2::BufferObject*>(vm->GetObject(SegmentOf(large)));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetLength(), 8192u);
}

// A thread object carries its stack as a buffer; "realloc" must not
// resize it (its stack would leave the top of its segment).
TEST_F(SystemCallTest, ReallocLeavesAThreadObjectsStackAlone) {
  const int32_t threadClass = vm->GetImportIndex(u"MSystem::Thread");
  const uint64_t thread = Call(u"object_new", {static_cast<uint64_t>(threadClass)}).acc;
  auto* object = dynamic_cast<ZCSMirel2::ThreadObject*>(vm->GetObject(SegmentOf(thread)));
  ASSERT_NE(object, nullptr);
  const uint32_t base = object->GetBase(), length = object->GetLength();
  EXPECT_EQ(Call(u"realloc", {thread, 64}).acc, 0u);
  EXPECT_EQ(object->GetBase(), base);
  EXPECT_EQ(object->GetLength(), length);
  // A buffer object made by a program resizes in place.
  const int32_t bufferClass = vm->GetImportIndex(u"MSystem::Buffer");
  const uint64_t buffer = Call(u"object_new", {static_cast<uint64_t>(bufferClass)}).acc;
  ASSERT_NE(buffer, 0u);
  EXPECT_EQ(Call(u"realloc", {buffer, 64}).acc, buffer);
  EXPECT_NE(vm->TranslateAddress(0, SegmentOf(buffer), 64), nullptr);
}

TEST_F(SystemCallTest, ObjectsAreMadeRegisteredAndDeleted) {
  const int32_t heapClass = vm->GetImportIndex(u"MSystem::HeapBuffer");
  Outcome local = Call(u"object_new", {static_cast<uint64_t>(heapClass)});
  ASSERT_EQ(local.message, u"");
  EXPECT_EQ(SegmentOf(local.acc) >> 24, ZCSMirel2::kSegmentLocalObject);
  Outcome shared = Call(u"object_shared_new", {static_cast<uint64_t>(heapClass)});
  EXPECT_EQ(SegmentOf(shared.acc) >> 24, ZCSMirel2::kSegmentSharedObject);
  auto* object = vm->GetObject(SegmentOf(local.acc));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::u16string(object->GetTypeName()), u"MSystem::HeapBuffer");
  const uint64_t acc = shell->m_registers[REG_ACC];
  Call(u"object_delete", {local.acc});
  EXPECT_EQ(shell->m_registers[REG_ACC], acc);
  EXPECT_EQ(vm->GetObject(SegmentOf(local.acc)), nullptr);
  Call(u"object_delete", {local.acc});  // gone already: nothing
  Call(u"object_delete", {Data(0) + 0x40});
  EXPECT_EQ(vm->GetObject(dataSegment), nullptr);  // a plain object is deleted by any address in it
  const int32_t unknown = vm->GetImportIndex(u"No::Such::Class");
  for (const char16_t* call : {u"object_new", u"object_shared_new"}) {
    EXPECT_EQ(Call(call, {static_cast<uint64_t>(unknown)}).message, u"object の生成に失敗しました");
    EXPECT_EQ(Call(call, {0xFFFFFFF0}).message, u"object の生成に失敗しました");
  }
  data = nullptr;
}

// --- formatting ---

TEST_F(SystemCallTest, SPrintFCopiesByTheCapacityRule) {
  const uint64_t format = Text(0, u"%s");
  const uint64_t ten = Text(16, u"0123456789");
  struct Case {
    uint32_t capacity;
    uint64_t acc;
    uint32_t copied;  // characters written, the terminator included
    bool terminated;
  };
  for (const Case& c : {Case{4, 4, 4, false}, Case{10, 10, 10, false}, Case{11, 10, 11, true},
                        Case{100, 10, 11, true}, Case{0, 0, 0, false}}) {
    std::memset(Host(512), 0x55, 64);
    EXPECT_EQ(Call(u"sprintf_s", {Data(512), c.capacity, format, ten}).acc, c.acc) << c.capacity;
    const std::u16string written = TextAt(512, c.copied);
    EXPECT_EQ(written, std::u16string(u"0123456789\0", 11).substr(0, c.copied)) << c.capacity;
    EXPECT_EQ(Host(512)[c.copied * 2], 0x55) << c.capacity;  // nothing past them
    EXPECT_EQ(c.terminated, c.copied == 11);
  }
  // A destination that cannot hold what would be written: the length, no write.
  std::memset(Host(kDataLength - 8), 0x55, 8);
  EXPECT_EQ(Call(u"sprintf_s", {Data(kDataLength - 8), 100, format, ten}).acc, 10u);
  EXPECT_EQ(Host(kDataLength - 8)[0], 0x55);
  // No format: -1.
  EXPECT_EQ(Call(u"sprintf_s", {Data(512), 100, MakeAddress(0x07000777, 0)}).acc, ~uint64_t{0});
  EXPECT_EQ(Call(u"sprintf_s", {Data(512), 100, Data(kDataLength - 1)}).acc, ~uint64_t{0});
  // Strings that do not translate format as "(null)"; a format without a
  // terminator ends with its block.
  EXPECT_EQ(Call(u"sprintf_s", {Data(512), 100, Text(64, u"<%s|%d>"), 0, static_cast<uint64_t>(-3)}).acc, 11u);
  EXPECT_EQ(TextAt(512, 12), std::u16string(u"<(null)|-3>\0", 12));
  std::memcpy(Host(kDataLength - 4), u"%d", 4);
  EXPECT_EQ(Call(u"sprintf_s", {Data(512), 100, Data(kDataLength - 4), 42}).acc, 2u);
  EXPECT_EQ(TextAt(512, 3), std::u16string(u"42\0", 3));
}

// Arguments past the end of the stack block are 0 and "(null)", whether
// the call reads the stack itself or the shell's padded copy of it.
TEST_F(SystemCallTest, VariableArgumentsEndWithTheStack) {
  struct Case {
    const char16_t* format;
    uint32_t given;  // argument slots after the format
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"%d %d", 1, u"7 0"},
      {u"%d %s", 1, u"7 (null)"},
      // Sixteen slots and more are read in place: the one past them is
      // the sentinel's memory.
      {u"%d%d%d%d%d%d%d%d%d%d%d%d%d|%d", 13, u"7777777777777|0"},
      {u"%d%d%d%d%d%d%d%d%d%d%d%d%d|%s", 13, u"7777777777777|(null)"},
      {u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d|%d", 17, u"77777777777777777|0"},
  };
  for (const Case& c : cases) {
    const uint64_t format = Text(0, c.format);
    std::vector<uint64_t> arguments = {Data(512), 200, format};
    arguments.insert(arguments.end(), c.given, 7);
    const Outcome out = Call(u"sprintf_s", arguments);
    const std::u16string expected(c.expected);
    EXPECT_EQ(out.acc, expected.size());
    EXPECT_EQ(TextAt(512, expected.size()), expected);
  }
  // The same for a trace.
  DebugCapture capture;
  std::vector<uint64_t> trace = {Text(0, u"[%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d|%d]")};
  trace.insert(trace.end(), 15, 1);
  Call(u"MSystem::Trace", trace);
  EXPECT_NE(capture.Text().find("[111111111111111|0]"), std::string::npos) << capture.Text();
}

// Fixed arguments that a program did not push, or a stack pointer outside
// the stack, read as 0 rather than memory past the block (or no memory).
TEST_F(SystemCallTest, ArgumentsBeyondTheStackReadAsZero) {
  Call(u"MSystem::SleepFrame", {});
  EXPECT_EQ(shell->m_countSleep, 0);
  shell->m_runState = RUN_STATE_RUNNING;
  struct Case {
    uint64_t sp;
    const char16_t* name;
    std::u16string message;
  };
  const Case cases[] = {
      {Data(64), u"MSystem::SleepFrame", u""},                   // another block
      {MakeAddress(stackSegment, kStackBase - 8), u"malloc", u""},  // below the stack
      {MakeAddress(stackSegment, kStackBase + 3), u"MSystem::SleepFrame", u""},  // not aligned
      {MakeAddress(0x07000777, 0), u"MSystem::Thread::IsRunning", u"invalid this pointer at Thread::IsRunning"},
      {0, u"sprintf_s", u""},
  };
  for (const Case& c : cases) {
    std::memcpy(Host(64), "\x05\0\0\0\0\0\0\0", 8);  // not an argument: sp is not in the stack
    shell->m_registers[REG_SP] = c.sp;
    shell->m_numberSystemCall = vm->Import(c.name);
    shell->m_countSleep = 99;
    const uint32_t flags = shell->OnSystemCall(STATUS_SYSTEM_CALL);
    EXPECT_EQ((flags & STATUS_MESSAGE) ? std::u16string(shell->m_pszException) : u"", c.message);
    shell->SetErrorMessage(nullptr);
    if (std::u16string(c.name) == u"MSystem::SleepFrame") { EXPECT_EQ(shell->m_countSleep, 0); }
    shell->m_runState = RUN_STATE_RUNNING;
  }
}

TEST_F(SystemCallTest, VSPrintFTakesItsArgumentsFromABlockUpToItsEnd) {
  const uint64_t format = Text(0, u"%d/%s/%d");
  std::memcpy(Host(64), "\x05\0\0\0\0\0\0\0", 8);
  const uint64_t name = Text(128, u"名前");
  std::memcpy(Host(72), &name, 8);
  EXPECT_EQ(Call(u"vsprintf_s", {Data(512), 100, format, Data(64)}).acc, 6u);
  EXPECT_EQ(TextAt(512, 7), std::u16string(u"5/名前/0\0", 7));
  // A block one slot from its end, at an odd offset.
  std::memcpy(Host(kDataLength - 9), "\x09\0\0\0\0\0\0\0", 8);
  EXPECT_EQ(Call(u"vsprintf_s", {Data(512), 100, Text(256, u"%d %d %s"), Data(kDataLength - 9)}).acc, 10u);
  EXPECT_EQ(TextAt(512, 10), u"9 0 (null)");
  // No block or no format: -1.
  EXPECT_EQ(Call(u"vsprintf_s", {Data(512), 100, format, MakeAddress(0x07000777, 0)}).acc, ~uint64_t{0});
  EXPECT_EQ(Call(u"vsprintf_s", {Data(512), 100, format, Data(kDataLength)}).acc, ~uint64_t{0});
  EXPECT_EQ(Call(u"vsprintf_s", {Data(512), 100, 0, Data(64)}).acc, ~uint64_t{0});
}

TEST_F(SystemCallTest, TraceWritesTheFormattedLineThroughTheDebugSink) {
  DebugCapture capture;
  Call(u"MSystem::Trace", {Text(0, u"値=%d %s\n"), 12, Text(128, u"テキスト")});
  EXPECT_NE(capture.Text().find(U8(u8"値=12 テキスト\n")), std::string::npos) << capture.Text();
  capture.Clear();
  const uint64_t acc = shell->m_registers[REG_ACC];
  Call(u"MSystem::Trace", {MakeAddress(0x07000777, 0)});
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(shell->m_registers[REG_ACC], acc);
  // A percent sign in an argument is text, not a directive.
  Call(u"MSystem::Trace", {Text(0, u"%s|"), Text(128, u"%s%n%d")});
  EXPECT_NE(capture.Text().find("%s%n%d|"), std::string::npos) << capture.Text();
  // Characters the code page lacks, a lone surrogate among them, still
  // give a line.
  capture.Clear();
  Call(u"MSystem::Trace", {Text(0, u"<\U0001F600\xD800%s>"), Text(128, u"\xDC00\U0001F601")});
  EXPECT_NE(capture.Text().find('<'), std::string::npos);
  EXPECT_NE(capture.Text().find('>'), std::string::npos);
}

// --- exceptions ---

TEST_F(SystemCallTest, ThrowExceptionGoesToTheHandlerOrEndsWithItsText) {
  const uint64_t text = Text(64, u"独自の例外");
  // With a handler record at xp: ip = the handler, r144 to r147 = a0 to a3.
  const uint64_t handler = MakeAddress(0x01000005, 0x40);
  std::memcpy(Host(8), &handler, 8);
  shell->m_registers[REG_XP] = Data(8);
  shell->SetIP(MakeAddress(0x01000002, 0x10));
  shell->ClearStatus(STATUS_FAR_JUMP);
  Outcome out = Call(u"throw_exception", {0x80000000, text, 3, 4});
  EXPECT_EQ(out.message, u"");
  EXPECT_EQ(shell->GetIP(), handler);
  EXPECT_TRUE(shell->GetStatus() & STATUS_FAR_JUMP);
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION], 0x80000000u);
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION + 1], text);
  EXPECT_EQ(shell->m_registers[REG_EXCEPTION + 3], 4u);
  shell->ClearStatus(STATUS_FAR_JUMP);
  // Without one.
  shell->m_registers[REG_XP] = 0;
  struct Case {
    uint64_t a0, a1;
    std::u16string message;
    uint64_t r144;
  };
  std::memcpy(Host(kDataLength - 4), u"末尾", 4);  // no terminator before the block's end
  const Case cases[] = {
      {0x80000000, text, u"独自の例外", 0xFFFFFFFF80000000},
      {0x1234567880000000, text, u"独自の例外", 0xFFFFFFFF80000000},
      {0x80000000, Data(kDataLength - 4), u"末尾", 0xFFFFFFFF80000000},
      {0x80000000, MakeAddress(0x07000777, 0), kUnhandled, 0xFFFFFFFF80000000},
      {0x80000001, text, kUnhandled, 0x80000001},
      {0, text, kUnhandled, 0},
  };
  for (const Case& c : cases) {
    out = Call(u"throw_exception", {c.a0, c.a1, 0, 0});
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(shell->m_registers[REG_EXCEPTION], c.r144);
  }
}

// --- mathematics ---

TEST_F(SystemCallTest, MathematicsOnTheSlotsBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  constexpr uint64_t kIndefinite = 0x8000000000000000;
  struct Integer {
    const char16_t* name;
    double x;
    uint64_t acc;
  };
  const Integer integers[] = {
      {u"round", 2.5, 2},
      {u"round", -2.5, static_cast<uint64_t>(-2)},
      {u"round", 3.5, 4},
      {u"round", 0.49999999999999994, 0},
      {u"round", nan, kIndefinite},
      {u"round", inf, kIndefinite},
      {u"round", 9.3e18, kIndefinite},
      {u"round", -9.3e18, kIndefinite},
      {u"round", -9223372036854775808.0, kIndefinite},
      {u"round", 9223372036854774784.0, 9223372036854774784u},
      {u"floor", -0.5, static_cast<uint64_t>(-1)},
      {u"floor", 2.9, 2},
      {u"floor", nan, kIndefinite},
      {u"floor", -inf, kIndefinite},
      {u"floor", 9223372036854775808.0, kIndefinite},
  };
  for (const Integer& c : integers)
    EXPECT_EQ(Call(c.name, {Bits(c.x)}).acc, c.acc) << std::string(c.name, c.name + 5) << " " << c.x;
  struct RealCase {
    const char16_t* name;
    double x, y, result;
  };
  const RealCase reals[] = {
      {u"log", std::exp(2.0), 0, 2.0},   {u"log10", 1000.0, 0, 3.0},         {u"pow", 2.0, 10.0, 1024.0},
      {u"sqrt", 2.25, 0, 1.5},           {u"sin", 0.0, 0, 0.0},              {u"cos", 0.0, 0, 1.0},
      {u"tan", 0.0, 0, 0.0},             {u"asin", 1.0, 0, std::asin(1.0)}, {u"acos", 1.0, 0, 0.0},
      {u"atan", 1.0, 0, std::atan(1.0)}, {u"atan2", 1.0, -1.0, std::atan2(1.0, -1.0)},
  };
  for (const RealCase& c : reals)
    EXPECT_DOUBLE_EQ(Real(Call(c.name, {Bits(c.x), Bits(c.y)}).acc), c.result) << std::string(c.name, c.name + 4);
  EXPECT_TRUE(std::isnan(Real(Call(u"sqrt", {Bits(-1.0)}).acc)));
  EXPECT_EQ(Call(u"fabs", {Bits(-0.0)}).acc, 0u);
  EXPECT_EQ(Call(u"fabs", {0xFFF8000000000001}).acc, 0x7FF8000000000001u);  // a NaN's payload kept
}

// --- atomics ---

TEST_F(SystemCallTest, AtomicsAnswerTheNewOrTheOldValue) {
  struct Case {
    const char16_t* name;
    uint64_t before, value, acc, after;
  };
  const Case cases[] = {
      {u"MSystem::AtomicAdd", 40, 2, 42, 42},
      {u"MSystem::AtomicAdd", ~uint64_t{0}, 1, 0, 0},
      {u"MSystem::AtomicSub", 40, 2, 38, 38},
      {u"MSystem::AtomicSub", 0, 1, ~uint64_t{0}, ~uint64_t{0}},
      {u"MSystem::AtomicXchg", 40, 2, 40, 2},
      {u"MSystem::AtomicOr", 0xF0, 0x0F, 0xFF, 0xFF},
      {u"MSystem::AtomicAnd", 0xF0, 0x3C, 0x30, 0x30},
      {u"MSystem::AtomicXor", 0xF0, 0x3C, 0xCC, 0xCC},
  };
  for (uint32_t offset : {64u, 67u}) {  // an unaligned word too
    for (const Case& c : cases) {
      std::memcpy(Host(offset), &c.before, 8);
      EXPECT_EQ(Call(c.name, {Data(offset), c.value}).acc, c.acc) << std::string(c.name, c.name + 19);
      uint64_t after;
      std::memcpy(&after, Host(offset), 8);
      EXPECT_EQ(after, c.after);
    }
  }
  // Where the address does not translate for 8 bytes: 0, nothing changed.
  std::memset(Host(kDataLength - 8), 0x11, 8);
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.name, {Data(kDataLength - 4), 5}).acc, 0u);
    EXPECT_EQ(Call(c.name, {MakeAddress(0x07000777, 0), 5}).acc, 0u);
    EXPECT_EQ(Word(kDataLength - 8), 0x1111111111111111u);
  }
}

TEST_F(SystemCallTest, AtomicsOfEightThreadsSumExactly) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  const ZCSMirel2::NakedFunction add = FindSystemCall(u"MSystem::AtomicAdd");
  const ZCSMirel2::NakedFunction sub = FindSystemCall(u"MSystem::AtomicSub");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto* context = new CallShell;
      context->Initialize(0);
      context->m_pMachine = vm;
      uint64_t slots[kNakedArgumentSlots] = {Data(64), static_cast<uint64_t>(t + 1)};
      for (int i = 0; i < kRounds; ++i) {
        add(context, slots);
        if (i % 2) sub(context, slots);
      }
      delete context;
    });
  for (std::thread& thread : threads) thread.join();
  // Each thread adds (t + 1) kRounds times and takes it back kRounds / 2 times.
  EXPECT_EQ(Word(64), uint64_t{(kThreads * (kThreads + 1) / 2) * (kRounds - kRounds / 2)});
}

// --- locks ---

TEST_F(SystemCallTest, LockSystemWaitsInStepsWhileRunning) {
  std::atomic<int> phase{0};
  std::thread holder([&] {
    MSystem::g_mutexGlobal->Wait(-1);
    phase = 1;
    while (phase != 2) platform::Sleep(1);
    MSystem::g_mutexGlobal->Release();
  });
  while (phase != 1) platform::Sleep(1);
  // Releases by a thread that holds nothing take nothing from the holder.
  EXPECT_EQ(Call(u"MSystem::UnlockSystem", {}).acc, 0u);
  EXPECT_EQ(Call(u"MSystem::UnlockAllSystem", {}).acc, 0u);
  struct Case {
    int64_t timeout;
    int64_t leastMs;
  };
  for (const Case& c : {Case{25, 24}, Case{5, 4}, Case{0, 0}}) {
    const int64_t start = static_cast<int64_t>(platform::TickCount());
    EXPECT_EQ(Call(u"MSystem::LockSystem", {static_cast<uint64_t>(c.timeout)}).acc, 4u) << c.timeout;
    const int64_t spent = static_cast<int64_t>(platform::TickCount()) - start;
    EXPECT_GE(spent, c.leastMs) << c.timeout;  // ended by its time-out (4), not early
  }
  // Not running: 2 at once.
  shell->m_runState = RUN_STATE_IDLE;
  EXPECT_EQ(Call(u"MSystem::LockSystem", {static_cast<uint64_t>(-1)}).acc, 2u);
  // Without limit, a stop from another thread ends the wait.
  shell->m_runState = RUN_STATE_RUNNING;
  std::thread stopper([&] {
    platform::Sleep(40);
    shell->m_runState = RUN_STATE_IDLE;
  });
  EXPECT_EQ(Call(u"MSystem::LockSystem", {static_cast<uint64_t>(-1)}).acc, 4u);
  stopper.join();
  shell->m_runState = RUN_STATE_RUNNING;
  // Released meanwhile: acquired, nested, and every level given back.
  std::thread releaser([&] {
    platform::Sleep(40);
    phase = 2;
  });
  EXPECT_EQ(Call(u"MSystem::LockSystem", {static_cast<uint64_t>(-1)}).acc, 0u);
  releaser.join();
  holder.join();
  EXPECT_EQ(Call(u"MSystem::LockSystem", {1000}).acc, 0u);
  EXPECT_EQ(Call(u"MSystem::LockSystem", {1000}).acc, 0u);
  EXPECT_EQ(Call(u"MSystem::UnlockSystem", {}).acc, 0u);
  EXPECT_EQ(Call(u"MSystem::UnlockAllSystem", {}).acc, 2u);
  EXPECT_EQ(Call(u"MSystem::UnlockAllSystem", {}).acc, 0u);
  std::thread other([] {
    EXPECT_EQ(MSystem::g_mutexGlobal->Wait(0), 0);
    MSystem::g_mutexGlobal->Release();
  });
  other.join();
}

// A long sleep ends once the context is stopped: Terminate and shut-down
// wait for the thread.
TEST_F(SystemCallTest, SleepEndsWhenTheContextStops) {
  int64_t start = static_cast<int64_t>(platform::TickCount());
  Call(u"MSystem::SleepMilliSec", {40});
  EXPECT_GE(static_cast<int64_t>(platform::TickCount()) - start, 39);
  std::thread stopper([&] {
    platform::Sleep(30);
    shell->m_runState = RUN_STATE_IDLE;
  });
  // A minute (the low half), which the stop cuts short.
  start = static_cast<int64_t>(platform::TickCount());
  Call(u"MSystem::SleepMilliSec", {0xFFFFFFFF0000EA60});
  EXPECT_LT(static_cast<int64_t>(platform::TickCount()) - start, 30000);
  stopper.join();
  // Stopped before the call began (between the stop and the "syscall"
  // taking effect): no sleep at all.
  start = static_cast<int64_t>(platform::TickCount());
  Call(u"MSystem::SleepMilliSec", {60000});
  EXPECT_LT(static_cast<int64_t>(platform::TickCount()) - start, 30000);
}

TEST_F(SystemCallTest, QuickLockNestsAndUnmatchedLeavesDoNothing) {
  const uint64_t acc = shell->m_registers[REG_ACC] = 0x99;
  Call(u"MSystem::QuickUnlock", {});  // not held: nothing
  Call(u"MSystem::QuickLock", {});
  Call(u"MSystem::QuickLock", {});
  Call(u"MSystem::QuickUnlock", {});
  EXPECT_EQ(shell->m_registers[REG_ACC], acc);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    mutexQuickLock->Lock();
    entered = true;
    mutexQuickLock->Unlock();
  });
  platform::Sleep(30);
  EXPECT_FALSE(entered.load());  // one level still held
  Call(u"MSystem::QuickUnlock", {});
  other.join();
  EXPECT_TRUE(entered.load());
}

// --- time and platform ---

TEST_F(SystemCallTest, RecordsAreWrittenOrTheCallFails) {
  struct Case {
    const char16_t* name;
    uint32_t bytes;
    const char16_t* failure;
  };
  const Case cases[] = {
      {u"MSystem::GetMemoryStatus", 32, u"invalid pointer (MSystem::GetMemoryStatus)"},
      {u"MSystem::CurrentLocalDate", 16, u"invalid pointer (MSystem::CurrentLocalDate)"},
      {u"MSystem::GetPlatformInformation", 32, u"invalid pointer (MSystem::GetPlatformInformation)"},
  };
  for (const Case& c : cases) {
    std::memset(Host(256), 0xEE, 64);
    EXPECT_EQ(Call(c.name, {Data(256)}).message, u"");
    EXPECT_EQ(Host(256)[c.bytes], 0xEE);  // nothing past the record
    EXPECT_EQ(Call(c.name, {Data(kDataLength - c.bytes + 1)}).message, c.failure);
    EXPECT_EQ(Call(c.name, {0}).message, c.failure);
  }
  MSystem::MEMORY_STATUS status{};
  MSystem::GetMemoryStatus(&status);
  Call(u"MSystem::GetMemoryStatus", {Data(256)});
  EXPECT_EQ(Word(256), status.totalPhysical);
  Call(u"MSystem::CurrentLocalDate", {Data(256)});
  MSystem::SDateTime date;
  std::memcpy(&date, Host(256), sizeof date);
  EXPECT_GE(date.year, 2020);
  EXPECT_GE(date.month, 1);
  EXPECT_LE(date.month, 12);
}

TEST_F(SystemCallTest, PlatformInformationCarriesTheCompilersFeaturesWhenEnabled) {
  MSystem::PLATFORM_INFORMATION info{};
  MSystem::GetPlatformInformation(&info);
  uint32_t words[8];
  auto read = [&] {
    std::memset(Host(256), 0xEE, 32);
    Call(u"MSystem::GetPlatformInformation", {Data(256)});
    std::memcpy(words, Host(256), 32);
  };
  MSystem::SEnvironment environment;
  vm->SetEnvironment(&environment);
  for (bool enabled : {false, true}) {
    environment.EnableMirel2JITCompiler(enabled);
    read();
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], info.platform);
    EXPECT_EQ(words[2], info.version);
    EXPECT_EQ(words[4], enabled ? 1u | ZCSMirel2JIT::GetSupportedFeatures() : info.reserved[0]);
  }
  vm->SetEnvironment(nullptr);
}

TEST_F(SystemCallTest, ClockProcessorAndZoneQueries) {
  const uint64_t first = Call(u"MSystem::CurrentMilliSec", {}).acc;
  platform::Sleep(2);
  EXPECT_GE(Call(u"MSystem::CurrentMilliSec", {}).acc, first);
  EXPECT_GT(Call(u"MSystem::GetPerformanceFrequency", {}).acc, 0u);
  const uint64_t counter = Call(u"MSystem::GetPerformanceCounter", {}).acc;
  EXPECT_GE(Call(u"MSystem::GetPerformanceCounter", {}).acc, counter);
  EXPECT_EQ(Call(u"MSystem::GetCPUFamily", {}).acc, 0u);
  const uint64_t features = Call(u"MSystem::GetCPUFeatures", {}).acc;
  EXPECT_EQ(features & ~uint64_t{0x3A}, 0u);
  EXPECT_TRUE(features & 0x10);  // every x86-64 processor has SSE2
  EXPECT_EQ(Call(u"MSystem::GetLogicalProcessorCount", {}).acc, MSystem::GetProcessorCount());
  // The zone: the offset, sign-extended, and the name in the buffer of n
  // characters when that translates.
  char16_t name[64] = {};
  const int32_t seconds = MSystem::GetTimeZoneInfo(name, 64);
  std::memset(Host(256), 0xEE, 256);
  EXPECT_EQ(Call(u"MSystem::DifferenceInLocalTime", {Data(256), 64}).acc, static_cast<uint64_t>(int64_t{seconds}));
  EXPECT_EQ(TextAt(256, std::char_traits<char16_t>::length(name) + 1),
            std::u16string(name, std::char_traits<char16_t>::length(name) + 1));
  std::memset(Host(256), 0xEE, 256);
  Call(u"MSystem::DifferenceInLocalTime", {Data(256), 1});
  EXPECT_EQ(Host(256)[2], 0xEE);  // one character at most
  Call(u"MSystem::DifferenceInLocalTime", {Data(kDataLength - 2), 2});
  std::memset(Host(256), 0xEE, 256);
  Call(u"MSystem::DifferenceInLocalTime", {Data(256), 0xFFFFFFFF});
  EXPECT_EQ(Host(256)[0], 0xEE);  // a buffer the block cannot hold gets nothing
  EXPECT_EQ(Call(u"MSystem::DifferenceInLocalTime", {0, 0}).acc, static_cast<uint64_t>(int64_t{seconds}));
}

TEST_F(SystemCallTest, CallsThatLeaveAccAlone) {
  for (const char16_t* name : {u"MSystem::Assert", u"MSystem::SetMemoryAllocationMode", u"MSystem::SleepMilliSec"}) {
    shell->m_registers[REG_ACC] = 0x1234;
    EXPECT_EQ(Call(name, {1}).message, u"");
    EXPECT_EQ(shell->m_registers[REG_ACC], 0x1234u);
  }
  shell->m_registers[REG_ACC] = 0x1234;
  Call(u"MSystem::SleepFrame", {3});
  EXPECT_EQ(shell->m_registers[REG_ACC], 0x1234u);
  EXPECT_EQ(shell->m_runState, RUN_STATE_SLEEPING);
  EXPECT_EQ(shell->m_countSleep, 3);
}

TEST_F(SystemCallTest, ModuleExportFunctionFindsAFunctionOfAnyModule) {
  ZCSMirel2::ExecutableModuleMaker module;
  module.BeginFunction(u"first");
  module.EmitReturn();
  module.EndFunction();
  module.BeginFunction(u"関数");
  module.EmitReturn();
  module.EndFunction();
  ASSERT_EQ(module.FinishImages(), 0u);
  ASSERT_GE(vm->AddModule(&module), 0);
  const uint64_t entry = vm->FindFunction(u"関数");
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(Call(u"MSystem::GetModuleExportFunction", {Text(0, u"関数"), 0}).acc, entry);
  EXPECT_EQ(Call(u"MSystem::GetModuleExportFunction", {Text(0, u"関数"), Text(64, u"ignored")}).acc, entry);
  EXPECT_EQ(Call(u"MSystem::GetModuleExportFunction", {Text(0, u"none"), 0}).acc, 0u);
  EXPECT_EQ(Call(u"MSystem::GetModuleExportFunction", {MakeAddress(0x07000777, 0), 0}).acc, 0u);
  // A name that runs to its block's end is read up to there.
  std::memcpy(Host(kDataLength - 4), u"関数", 4);
  EXPECT_EQ(Call(u"MSystem::GetModuleExportFunction", {Data(kDataLength - 4), 0}).acc, entry);
  vm->DetachModule(&module);
}

// --- message boxes ---

// A VM object that is also a window.
class WindowObject : public ZCSMirel2::Object, public MirelGL::MGLAbstractWindow {
 public:
  explicit WindowObject(void* handle) : m_handle(handle) {}
  static void* operator new(size_t size) noexcept { return ZCSMirel2::Object::operator new(size); }
  static void operator delete(void* p) noexcept { ZCSMirel2::Object::operator delete(p); }
  const char16_t* GetTypeName() override { return u"Test::Window"; }
  void* GetWindowHandle() override { return m_handle; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return ZCSMirel2::Object::m_RuntimeClass.IsDerivedFrom(rc) ||
           MirelGL::MGLAbstractWindow::m_RuntimeClass.IsDerivedFrom(rc);
  }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (MirelGL::MGLAbstractWindow::m_RuntimeClass.IsDerivedFrom(rc))
      return static_cast<ZSLObject*>(static_cast<MirelGL::MGLAbstractWindow*>(this));
    if (ZCSMirel2::Object::m_RuntimeClass.IsDerivedFrom(rc))
      return static_cast<ZSLObject*>(static_cast<ZCSMirel2::Object*>(this));
    return nullptr;
  }

 private:
  void* m_handle;
};

class PlainWindow : public MirelGL::MGLAbstractWindow {
 public:
  explicit PlainWindow(void* handle) : m_handle(handle) {}
  void* GetWindowHandle() override { return m_handle; }

 private:
  void* m_handle;
};

struct BoxCall {
  void* owner = nullptr;
  std::string text, caption;
  uint32_t type = 0;
  int calls = 0;
};

int RecordBox(void* owner, const char* text, const char* caption, uint32_t type, void* context) {
  auto* call = static_cast<BoxCall*>(context);
  call->owner = owner;
  call->text = text;
  call->caption = caption;
  call->type = type;
  ++call->calls;
  return platform::IDNO;
}

TEST_F(SystemCallTest, MessageBoxOwnerIsTheWindowObjectElseTheMainWindow) {
  BoxCall box;
  platform::SetMessageBoxHandler(RecordBox, &box);
  int windowHandle = 0, mainHandle = 0;
  auto* window = new WindowObject(&windowHandle);
  const uint64_t windowAddress = vm->RegisterObject(window, ZCSMirel2::kKindLocal);
  const uint64_t text = Text(0, u"本文"), caption = Text(64, u"題");
  struct Case {
    uint64_t owner;
    bool mainListed;
    void* expected;
  };
  PlainWindow main(&mainHandle);
  for (const Case& c : {Case{windowAddress, true, &windowHandle}, Case{0, true, &mainHandle},
                        Case{Data(0), true, &mainHandle}, Case{0, false, nullptr}}) {
    if (c.mainListed)
      main.AddToWindowList();
    else
      main.RemoveFromWindowList();
    const Outcome out = Call(u"MSystem::MessageBox", {text, caption, 2, c.owner});
    EXPECT_EQ(out.acc, 3u);  // No
    EXPECT_EQ(box.owner, c.expected);
  }
  EXPECT_EQ(box.text, "本文");
  EXPECT_EQ(box.caption, "題");
  // Texts that do not translate are empty; those the code page lacks still
  // make a box.
  Call(u"MSystem::MessageBox", {0, MakeAddress(0x07000777, 0), 0, 0});
  EXPECT_EQ(box.text, "");
  EXPECT_EQ(box.caption, "");
  Call(u"MSystem::MessageBox", {Text(0, u"\U0001F600\xD800"), Text(64, u"\xDFFF"), 99, 0});
  EXPECT_EQ(box.calls, 6);
  platform::SetMessageBoxHandler(nullptr, nullptr);
}

}  // namespace

namespace qlncs_system_calls_test {

// --- thread objects held by a run ---

// Thread objects made by a program, and procedures whose bodies begin
// another thread as a frame thread, delete a thread object or sleep. A
// procedure object is {table, body, first, last, word 32, word 40}; each
// body gets the procedure's address as its argument.
class HeldThreadTest : public SystemCallTest {
 protected:
  void SetUp() override {
    SystemCallTest::SetUp();
    module = new ZCSMirel2::ExecutableModuleMaker;
    const uint8_t procedure[] = {0x81, REG_SP << 3, 1, 8, 0, 0, 0};  // r1 = [sp + 8]
    const uint8_t word32[] = {0x81, 1 << 3, 2, 32, 0, 0, 0};        // r2 = [r1 + 32]
    const uint8_t word40[] = {0x81, 1 << 3, 3, 40, 0, 0, 0};        // r3 = [r1 + 40]
    module->BeginFunction(u"nothing");
    module->EmitReturn();
    module->EndFunction();
    // Thread [r1 + 32] begins procedure [r1 + 40] as a frame thread.
    module->BeginFunction(u"beginFrame");
    module->EmitBytes(procedure, sizeof procedure);
    module->EmitBytes(word32, sizeof word32);
    module->EmitBytes(word40, sizeof word40);
    module->EmitLoadInteger(4, 0);
    module->EmitPush(4);
    module->EmitPush(3);
    module->EmitPush(2);
    module->EmitNakedCall(u"MSystem::Thread::BeginFrameThread");
    module->EmitAddSP(24);
    module->EmitReturn();
    module->EndFunction();
    module->BeginFunction(u"delete");  // object_delete([r1 + 32])
    module->EmitBytes(procedure, sizeof procedure);
    module->EmitBytes(word32, sizeof word32);
    module->EmitPush(2);
    module->EmitNakedCall(u"object_delete");
    module->EmitAddSP(8);
    module->EmitReturn();
    module->EndFunction();
    // Adds 2 to the word at [r1 + 40] and waits until it is even (the
    // test adds 1 to a word that starts at 1 once every thread has begun),
    // then object_delete([r1 + 32]).
    module->BeginFunction(u"deleteTogether");
    module->EmitBytes(procedure, sizeof procedure);
    module->EmitBytes(word32, sizeof word32);
    module->EmitBytes(word40, sizeof word40);
    module->EmitLoadInteger(4, 2);
    module->EmitPush(4);
    module->EmitPush(3);
    module->EmitNakedCall(u"MSystem::AtomicAdd");
    module->EmitAddSP(16);
    const uint32_t wait = module->GetCodePosition();
    module->EmitLoadInteger(4, 0);
    module->EmitPush(4);
    module->EmitPush(3);
    module->EmitNakedCall(u"MSystem::AtomicAdd");
    module->EmitAddSP(16);
    module->EmitJumpIfTrue(REG_ACC, wait);  // odd: not every thread has begun yet
    module->EmitPush(2);
    module->EmitNakedCall(u"object_delete");
    module->EmitAddSP(8);
    module->EmitReturn();
    module->EndFunction();
    // A new thread object (class index [r1 + 40]) begins this procedure
    // as a frame thread.
    module->BeginFunction(u"beginNew");
    module->EmitBytes(procedure, sizeof procedure);
    module->EmitBytes(word40, sizeof word40);
    module->EmitPush(3);
    module->EmitNakedCall(u"object_new");
    module->EmitAddSP(8);
    module->EmitMove(2, REG_ACC);
    module->EmitLoadInteger(4, 0);
    module->EmitPush(4);
    module->EmitPush(1);
    module->EmitPush(2);
    module->EmitNakedCall(u"MSystem::Thread::BeginFrameThread");
    module->EmitAddSP(24);
    module->EmitReturn();
    module->EndFunction();
    module->BeginFunction(u"sleep");  // MSystem::SleepMilliSec(300)
    module->EmitLoadInteger(2, 300);
    module->EmitPush(2);
    module->EmitNakedCall(u"MSystem::SleepMilliSec");
    module->EmitAddSP(8);
    module->EmitReturn();
    module->EndFunction();
    ASSERT_EQ(module->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(module, -1), nullptr);
    const uint64_t threadClass = static_cast<uint64_t>(vm->GetImportIndex(u"MSystem::Thread"));
    for (uint64_t& t : threads) t = Call(u"object_new", {threadClass}).acc;
  }
  void TearDown() override {
    EXPECT_EQ(vm->UnloadModule(module), nullptr);
    delete module;
    SystemCallTest::TearDown();
  }

  ZCSMirel2::ThreadObject* Thread(int i) {
    return dynamic_cast<ZCSMirel2::ThreadObject*>(vm->GetObject(SegmentOf(threads[i])));
  }
  uint64_t Procedure(uint32_t at, const char16_t* body, uint64_t word32, uint64_t word40) {
    const uint64_t nothing = vm->FindFunction(u"nothing");
    const uint64_t words[6] = {Data(at + 8), vm->FindFunction(body), nothing, nothing, word32, word40};
    std::memcpy(Host(at), words, sizeof words);
    return Data(at);
  }

  ZCSMirel2::ExecutableModuleMaker* module = nullptr;  // gone before the heaps are counted
  uint64_t threads[2] = {};
};

// The first thread runs as a frame thread on this thread and begins the
// second, whose body deletes the first while its call is under way.
TEST_F(HeldThreadTest, DeleteSparesAThreadWhoseCallRunsFurtherUpThisThread) {
  ZCSMirel2::ThreadObject* first = Thread(0);
  ASSERT_NE(first, nullptr);
  const uint64_t deleter = Procedure(1024, u"delete", threads[0], 0);
  uint64_t arguments[kNakedArgumentSlots] = {threads[0], Procedure(1088, u"beginFrame", threads[1], deleter), 0};
  EXPECT_EQ(zcs_nakedcall_MSystem_Thread_BeginFrameThread(shell, arguments), nullptr);
  EXPECT_EQ(shell->m_registers[REG_ACC], 0u);  // finished
  EXPECT_EQ(vm->GetObject(SegmentOf(threads[0])), first);
  // Once its run is over it may go.
  Call(u"object_delete", {threads[0]});
  EXPECT_EQ(vm->GetObject(SegmentOf(threads[0])), nullptr);
}

// A frame thread sleeping inside a call on another thread: no Terminate
// can stop that thread, so the object stays until the run is over.
TEST_F(HeldThreadTest, DeleteSparesAFrameThreadRunningOnAnotherThread) {
  ZCSMirel2::ThreadObject* first = Thread(0);
  ASSERT_NE(first, nullptr);
  uint64_t arguments[kNakedArgumentSlots] = {threads[0], Procedure(1024, u"sleep", 0, 0), 0};
  const char16_t* text = u"not run";
  std::thread runner([&] {
    CallShell caller;
    caller.Initialize(0);
    caller.m_pMachine = vm;
    text = zcs_nakedcall_MSystem_Thread_BeginFrameThread(&caller, arguments);
  });
  const uint64_t deadline = platform::TickCount() + 5000;
  while (!first->IsInRun() && platform::TickCount() < deadline) platform::Sleep(1);
  Call(u"object_delete", {threads[0]});
  EXPECT_EQ(vm->GetObject(SegmentOf(threads[0])), first);
  runner.join();
  EXPECT_EQ(text, nullptr);
  Call(u"object_delete", {threads[0]});
  EXPECT_EQ(vm->GetObject(SegmentOf(threads[0])), nullptr);
}

// The first thread has a system thread of its own; a frame thread nested
// in its run deleting it would wait for the very thread it runs on.
TEST_F(HeldThreadTest, DeleteSparesAThreadFromWithinItsOwnSystemThread) {
  ZCSMirel2::ThreadObject* first = Thread(0);
  ASSERT_NE(first, nullptr);
  const uint64_t deleter = Procedure(1024, u"delete", threads[0], 0);
  uint64_t arguments[kNakedArgumentSlots] = {threads[0], Procedure(1088, u"beginFrame", threads[1], deleter)};
  EXPECT_EQ(zcs_nakedcall_MSystem_Thread_BeginThread(shell, arguments), nullptr);
  EXPECT_EQ(shell->m_registers[REG_ACC], 0u);  // started
  EXPECT_EQ(first->Wait(5000), 0);
  EXPECT_EQ(vm->GetObject(SegmentOf(threads[0])), first);
}

// Frame threads that begin each other, or each a new one, without end:
// the runs nest on this thread until they end as a stack overflow, which
// every level hands back, rather than exhausting the thread's stack.
TEST_F(HeldThreadTest, FrameThreadsNestedWithoutEndStopAsAStackOverflow) {
  const uint64_t threadClass = static_cast<uint64_t>(vm->GetImportIndex(u"MSystem::Thread"));
  struct Case {
    const char* what;
    uint64_t procedure;
  };
  const uint64_t p1 = Data(1024), p2 = Data(1088);
  Procedure(1024, u"beginFrame", threads[1], p2);
  Procedure(1088, u"beginFrame", threads[0], p1);
  const Case cases[] = {
      {"two threads begin each other", p1},
      {"each begins a new thread", Procedure(1152, u"beginNew", 0, threadClass)},
  };
  for (const Case& c : cases) {
    uint64_t arguments[kNakedArgumentSlots] = {threads[0], c.procedure, 0};
    const char16_t* text = zcs_nakedcall_MSystem_Thread_BeginFrameThread(shell, arguments);
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_EQ(std::u16string(text), u"スタックオーバーフローが発生しました") << c.what;
  }
  // The runs are over: the objects go.
  for (uint64_t t : threads) {
    Call(u"object_delete", {t});
    EXPECT_EQ(vm->GetObject(SegmentOf(t)), nullptr);
  }
}

// Threads in a ring, each deleting the next at once (two deleting each
// other among them): no deletion waits for a thread that waits in turn,
// so every run ends; some thread object is deleted and some is left.
TEST_F(HeldThreadTest, ThreadsDeletingEachOtherDoNotWaitForEachOther) {
  const uint64_t threadClass = static_cast<uint64_t>(vm->GetImportIndex(u"MSystem::Thread"));
  for (uint32_t ring : {2u, 4u}) {
    for (int round = 0; round < 8; ++round) {
      std::vector<uint64_t> t(ring);
      for (uint64_t& x : t) x = Call(u"object_new", {threadClass}).acc;
      std::memcpy(Host(2048), "\x01\0\0\0\0\0\0\0", 8);
      for (uint32_t i = 0; i < ring; ++i) {
        uint64_t arguments[kNakedArgumentSlots] = {
            t[i], Procedure(1024 + 64 * i, u"deleteTogether", t[(i + 1) % ring], Data(2048))};
        ASSERT_EQ(zcs_nakedcall_MSystem_Thread_BeginThread(shell, arguments), nullptr);
        ASSERT_EQ(shell->m_registers[REG_ACC], 0u);
      }
      Call(u"MSystem::AtomicAdd", {Data(2048), 1});  // every thread begun: go
      const uint64_t deadline = platform::TickCount() + 10000;
      uint32_t left = 0, running = 0;
      do {
        platform::Sleep(1);
        MSystem::SCriticalSection::AutoLock lock(&vm->GetLock());
        left = running = 0;
        for (uint64_t x : t)
          if (auto* thread = dynamic_cast<ZCSMirel2::ThreadObject*>(vm->GetObject(SegmentOf(x)))) {
            ++left;
            running += thread->IsInRun() || thread->IsRunning();
          }
      } while (running && platform::TickCount() < deadline);
      EXPECT_EQ(running, 0u) << ring << " " << round;
      EXPECT_GE(left, 1u) << ring << " " << round;
      EXPECT_LT(left, ring) << ring << " " << round;
      for (uint64_t x : t) Call(u"object_delete", {x});
    }
  }
}

}  // namespace
