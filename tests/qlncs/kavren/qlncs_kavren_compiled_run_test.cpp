// Code of the Kavren compiler core run by the interpreter: a small shell
// answers its naked calls with the run-time support functions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/qlncs/kavren/qlncs_kavren_compiler.h"
#include "common/qlncs/kavren/qlncs_kavren_pointer_mapper.h"
#include "common/qlncs/kavren/qlncs_kavren_runtime.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_virtual_machine.h"
#include "qlncs/processor_test_support.h"
#include "zsl/zsl_heap.h"

namespace {

using Kavren::KSCompiler;
using Kavren::KSObject;

// Tests that emit machine code with the compiler, run it on an interpreted processor and check
// result, exception text and reference counts. NewBuilder lays down a small caller, the test emits
// the body of f behind it, and Run copies the code into the bench and serves its system calls by
// looking up run-time functions by name. Those functions and the test share one context, ks, so an
// exception raised by the code is still pending when Run returns and TakeMessage collects it.
// SetUp and TearDown bracket each test with a count of used heap blocks, so a lost reference fails
// the test.
class CompiledRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the virtual machine exists, so that TearDown can expect exactly this count once
    // everything is gone.
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    bench = std::make_unique<vm_test::ProcessorBench>();
    bench->context->m_pKavrenContext = ks;
    NewBuilder();
  }
  // A fresh builder and compiler with the caller stub written.
  void NewBuilder() {
    // The compiler goes first because it was built on the maker. On the first call both are null,
    // which delete accepts; later calls let one test compile several functions on the same
    // context.
    delete compiler;
    delete maker;
    maker = new ZCSMirel2::ExecutableModuleMaker;
    maker->InitializeHeader();
    compiler = new KSCompiler(ks, maker);
    // The caller: return address of the stop byte pushed, then into f.
    maker->EmitLoadImmediate(1, 0);
    maker->EmitPush(1);
    // The jump carries control over the stop byte, which is reached just through the pushed return
    // address. Its target is patched once the byte is in place, and the function's code starts
    // there.
    m_jump = maker->EmitJump(0);
    const uint8_t stop = 0xFD;
    m_stop = maker->GetCodePosition();
    maker->EmitBytes(&stop, 1);
    maker->PatchJump(m_jump, maker->GetCodePosition());
    maker->BeginFunction(u"f");
  }
  void TearDown() override {
    delete compiler;
    delete maker;
    // Bench and compiler both refer to ks, so they go before it, and ks goes before the machine it
    // was created on. The block count is meaningful only after the last release.
    bench.reset();
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }
  // Runs the code from the caller; true when it came back to the stop byte.
  bool Run() {
    // The caller's first instruction holds its 64-bit immediate at offsets 2 to 9. The stop offset
    // goes into the word at 2 and the code segment into the word at 6, giving the return address
    // that is pushed. Both must be patched before the copy that is loaded.
    maker->PatchUInt32(2, m_stop);
    std::vector<uint8_t> code(maker->GetCodePosition());
    maker->m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
    maker->PatchUInt32(6, bench->codeSegment);
    maker->m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
    bench->Load(code);
    ZCSMirel2Processor::Context* c = bench->context.get();
    // Each turn runs up to the next system call. The limit turns code that keeps calling into a
    // failed run instead of a hanging test.
    for (int calls = 0; calls < 1000; ++calls) {
      const uint32_t status = bench->Run();
      if (!(status & ZCSMirel2Processor::STATUS_SYSTEM_CALL)) {
        return c->GetIP() == ZCSMirel2::MakeAddress(bench->codeSegment, m_stop + 1) ||
               c->GetIP() == ZCSMirel2::MakeAddress(bench->codeSegment, m_stop);
      }
      c->ClearStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
      // The call number is an index into the maker's own list of names, so the code has to run
      // with the maker that emitted it.
      const MSystem::SString* name = maker->m_arrayNakedFunction.GetAt(c->m_numberSystemCall);
      ZCSMirel2::NakedFunction function = name ? ZCSMirel2::FindNakedCallEntry(name->GetString()) : nullptr;
      if (!function) return false;
      bench->RefreshStack();
      const uint64_t sp = c->m_registers[8];
      auto* arguments = reinterpret_cast<uint64_t*>(
          c->TranslateLocked(ZCSMirel2::OffsetOf(sp), ZCSMirel2::SegmentOf(sp), 8));
      // A nonzero result from a run-time function ends the run as failed. A raised Kavren
      // exception is different: the function returns zero and the emitted exception check handles
      // it.
      if (!arguments || function(c, arguments)) return false;
    }
    return false;
  }
  // Gives an empty string when nothing is pending, and clears the exception so that the next case
  // starts without one.
  std::u16string TakeMessage() {
    auto* e = Kavren::ks_cast<Kavren::KSException>(ks->GetPendingException());
    std::u16string m = e ? std::u16string(e->GetMessage().GetString(), e->GetMessage().GetTextLength()) : u"";
    ks->ClearException();
    return m;
  }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  std::unique_ptr<vm_test::ProcessorBench> bench;
  ZCSMirel2::ExecutableModuleMaker* maker = nullptr;
  KSCompiler* compiler = nullptr;
  uint32_t m_jump = 0, m_stop = 0;
  uint32_t m_blocks = 0;
};

TEST_F(CompiledRunTest, TheAlignmentCheckRaisesForMisalignedValuesOnly) {
  struct Case {
    uint64_t value;
    uint32_t alignment;
    const char16_t* message;
  };
  // 6 leaves remainder 2 by 4 and must raise, 8 leaves 0 and passes. 12 is a multiple of 4 but
  // leaves 4 by 8, so it shows that the requested alignment counts.
  for (const Case& c : {Case{6, 4, u"アライメントエラー"}, Case{8, 4, u""}, Case{7, 2, u"アライメントエラー"},
                        Case{12, 8, u"アライメントエラー"}, Case{16, 8, u""}}) {
    NewBuilder();
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    maker->EmitLoadInteger(20, static_cast<int64_t>(c.value));
    compiler->EmitAlignmentCheck(20, c.alignment);
    maker->EmitLoadInteger(0, 77);
    compiler->EmitReturn(0);
    compiler->EndFunction();
    // Neither expected value is 5, so a leftover register cannot pass for the 0 of the exception
    // exit or the 77 of the normal path.
    bench->R(0) = 5;
    EXPECT_TRUE(Run()) << c.value;
    EXPECT_EQ(TakeMessage(), c.message) << c.value;
    EXPECT_EQ(bench->R(0), *c.message ? 0u : 77u) << c.value;
  }
}

TEST_F(CompiledRunTest, AnExceptionCheckLeavesWithAccZeroAndReleasesLiveTemporaries) {
  KSObject* held = ks->NewInteger(5, 7);
  KSObject::AddRef(held);  // the reference the temporary owns
  ASSERT_EQ(held->GetRefCount(), 2);
  Kavren::KSFunctionPrototype prototype;
  compiler->BeginFunction(nullptr, &prototype, nullptr);
  {
    KSCompiler::Operand operand(compiler);
    const int32_t t = compiler->AllocateTemporary();
    ASSERT_EQ(t, 16);
    operand.inRegister = true;
    // Naming the register as releaseRegister makes the temporary's reference the operand's to
    // release, which the exception exit has to honour.
    operand.reg = operand.releaseRegister = t;
    maker->EmitLoadImmediate(static_cast<uint8_t>(t), reinterpret_cast<uintptr_t>(held));
    const uint8_t argument = KSCompiler::kZero;
    compiler->EmitRuntimeCall(u"__nks_realize_integer", &argument, 1);  // raises for null
    // Emitted while the operand is live, so its exit path must release the temporary itself; the
    // release emitted by ReleaseOperand lies on the path that is skipped here.
    compiler->EmitExceptionCheck(false);
    compiler->ReleaseOperand(operand);
  }
  maker->EmitLoadInteger(0, 77);
  compiler->EmitReturn(0);
  compiler->EndFunction();
  EXPECT_TRUE(Run());
  EXPECT_EQ(bench->R(0), 0u);
  EXPECT_EQ(TakeMessage(), u"整数へ変換できません");
  // The count went from 2 to 1: one release, neither forgotten nor done twice.
  EXPECT_EQ(held->GetRefCount(), 1);
  ks->ReleaseObject(held);
}

TEST_F(CompiledRunTest, AReturnFromNestedScopesReleasesEveryLocal) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  KSObject* held[3];
  for (KSObject*& object : held) {
    object = ks->NewInteger(1, 7);
    KSObject::AddRef(object);  // the reference each local's reference word owns
  }
  // A typed pointer onto a 16-byte buffer: its local maps it.
  auto* buffer = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  KSObject* pointer = ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, 0, 16,
                                               ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  ASSERT_NE(pointer, nullptr);
  Kavren::KSFunctionPrototype prototype;
  compiler->BeginFunction(nullptr, &prototype, nullptr);
  const char16_t* names[3] = {u"a", u"b", u"c"};
  for (int i = 0; i < 3; ++i) {
    // No scope is popped before EmitReturn, so the return has to release the locals of all three
    // open scopes.
    compiler->PushScope();
    KSCompiler::LocalVariable* local = compiler->DeclareLocal(names[i], ks->GetObjectClass());
    compiler->InitLocalEmpty(local);
    maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(held[i]));
    // Stores the pointer straight into the reference word without taking a reference; the one
    // added above is what the return gives back.
    maker->EmitStore(20, KSCompiler::kWidth64, KSCompiler::kBp, local->referenceOffset);
  }
  KSCompiler::LocalVariable* p =
      compiler->DeclareLocal(u"p", ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  ASSERT_TRUE(p->isPointer);
  maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(pointer));
  compiler->InitLocalFromRegister(p, 20);
  maker->EmitLoadInteger(0, 0);
  compiler->EmitReturn(0);
  compiler->EndFunction();
  EXPECT_TRUE(Run());
  // The message is built only on failure. It prints one question mark per character, showing the
  // length of the UTF-16 text on a narrow stream.
  EXPECT_FALSE(ks->HasException()) << std::string(TakeMessage().size(), '?');
  for (KSObject* object : held) {
    EXPECT_EQ(object->GetRefCount(), 1);
    ks->ReleaseObject(object);
  }
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  // The remaining reference is the one the pointer object holds, so releasing the pointer below
  // also lets go of the buffer.
  EXPECT_EQ(buffer->GetRefCount(), 1);
  ks->ReleaseObject(pointer);
}

}  // namespace
