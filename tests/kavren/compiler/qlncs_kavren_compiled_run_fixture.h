// A compiled-code bench for the Kavren compiler's tests: a module builder
// with a caller stub, a compiler over it, and a run of the code in the
// interpreter whose naked calls the run-time support functions answer.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "kavren/compiler/qlncs_kavren_pointer_mapper.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/virtual_memory.h"
#include "system/s_parser_error.h"
#include "qlncs/jit_runner.h"
#include "qlncs/processor_test_support.h"
#include "zsl/zsl_heap.h"

namespace kavren_test {

using Kavren::KSCompiler;
using Kavren::KSObject;

class CompiledRunTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStackBase = 0x10000;
  static constexpr uint32_t kStackLength = 0x4000;
  void SetUp() override {
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    bench = std::make_unique<vm_test::ProcessorBench>();
    // Compiled functions keep their frames and saved temporaries on the
    // stack: a block larger than the bench's own.
    bench->stack->Allocate(kStackLength, kStackBase);
    std::memset(bench->stack->GetBuffer(), 0, kStackLength);
    bench->context->Initialize(ZCSMirel2::MakeAddress(bench->stackSegment, kStackBase + kStackLength));
    bench->context->m_pMachine = &bench->vm;
    bench->RefreshStack();
    bench->context->m_pKavrenContext = ks;
    NewBuilder();
  }
  // A fresh builder and compiler with the caller stub written; the stub
  // passes the argument words (the first at the lowest address).
  // Option bits every compiler of the test gets besides its own.
  uint32_t extraOptions = 0;
  void NewBuilder(const std::vector<uint64_t>& arguments = {}) {
    delete compiler;
    delete maker;
    maker = new ZCSMirel2::ExecutableModuleMaker;
    maker->InitializeHeader();
    compiler = new KSCompiler(ks, maker);
    compiler->SetOptions(compiler->GetOptions() | extraOptions);
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
      maker->EmitLoadImmediate(1, *it);
      maker->EmitPush(1);
    }
    // The caller: return address of the stop byte pushed, then into f.
    m_returnAddress = maker->GetCodePosition();
    maker->EmitLoadImmediate(1, 0);
    maker->EmitPush(1);
    m_jump = maker->EmitJump(0);
    const uint8_t stop = 0xFD;
    m_stop = maker->GetCodePosition();
    maker->EmitBytes(&stop, 1);
    maker->PatchJump(m_jump, maker->GetCodePosition());
    m_function = maker->GetCodePosition();
    maker->BeginFunction(u"f");
  }
  void TearDown() override {
    image.Clear();
    delete compiler;
    delete maker;
    bench.reset();
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }
  // Runs the code from the caller; true when it came back to the stop byte.
  bool Run() {
    maker->PatchUInt32(m_returnAddress + 2, m_stop);
    std::vector<uint8_t> code(maker->GetCodePosition());
    maker->PatchUInt32(m_returnAddress + 6, bench->codeSegment);
    maker->m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
    // The constant image goes into the bench's data block; its addresses
    // in the code are moved there.
    const auto constants = static_cast<uint32_t>(maker->m_streamConst.GetLength());
    if (constants > vm_test::ProcessorBench::kDataLength) return false;
    maker->m_streamConst.ReadAt(0, bench->DataHost(vm_test::ProcessorBench::kDataBase), constants);
    for (uint32_t i = 0; i < maker->m_arrayConstRelocation.GetLength(); ++i) {
      const uint32_t at = maker->m_arrayConstRelocation.GetAt(i);
      uint32_t offset = 0;
      std::memcpy(&offset, code.data() + at, 4);
      const uint64_t address = bench->DataAddress(vm_test::ProcessorBench::kDataBase + offset);
      std::memcpy(code.data() + at, &address, 8);
    }
    bench->Load(code);
    if (jit != kBytecode) {
      // The whole block compiled to native code, entered by the
      // interpreter loop at its patched entries.
      image.sse2 = jit == kSse2;
      if (!image.Compile(*bench, m_function)) {
        ADD_FAILURE() << "the native compile refused the code";
        return false;
      }
    }
    runtimeCalls.clear();
    ZCSMirel2Processor::Context* c = bench->context.get();
    const uint64_t entered = ZCSMirel2JIT::X86GenericAssembler::EnteredStubs();
    struct NativeEntered {
      CompiledRunTest* test;
      uint64_t before;
      ~NativeEntered() {
        if (test->jit != kBytecode && ZCSMirel2JIT::X86GenericAssembler::EnteredStubs() == before)
          ADD_FAILURE() << "the native code was never entered";
      }
    } check{this, entered};
    for (int calls = 0; calls < 1000; ++calls) {
      const uint32_t status = bench->Run();
      if (!(status & ZCSMirel2Processor::STATUS_SYSTEM_CALL)) {
        if (jit != kBytecode && c->GetIP() != ZCSMirel2::MakeAddress(bench->codeSegment, m_stop + 1) &&
            c->GetIP() != ZCSMirel2::MakeAddress(bench->codeSegment, m_stop))
          ADD_FAILURE() << "status " << std::hex << status << " at " << ZCSMirel2::OffsetOf(c->GetIP()) << " stop "
                        << m_stop;
        return c->GetIP() == ZCSMirel2::MakeAddress(bench->codeSegment, m_stop + 1) ||
               c->GetIP() == ZCSMirel2::MakeAddress(bench->codeSegment, m_stop);
      }
      c->ClearStatus(ZCSMirel2Processor::STATUS_SYSTEM_CALL);
      const MSystem::SString* name = maker->m_arrayNakedFunction.GetAt(c->m_numberSystemCall);
      ZCSMirel2::NakedFunction function = name ? ZCSMirel2::FindNakedCallEntry(name->GetString()) : nullptr;
      if (!function) return false;
      ++runtimeCalls[name->GetString()];
      bench->RefreshStack();
      const uint64_t sp = c->m_registers[8];
      auto* arguments = reinterpret_cast<uint64_t*>(
          c->TranslateLocked(ZCSMirel2::OffsetOf(sp), ZCSMirel2::SegmentOf(sp), 8));
      if (!arguments || function(c, arguments)) return false;
    }
    return false;
  }
  // The instructions written from the offset on, one "mnemonic operands"
  // line each.
  std::string List(uint32_t from) {
    std::vector<uint8_t> code(maker->GetCodePosition() + 16, 0);
    maker->m_streamCode.ReadAt(0, code.data(), maker->GetCodePosition());
    std::string text;
    for (uint32_t at = from; at < maker->GetCodePosition();) {
      ZCSMirel2Processor::DECODED_INSTRUCTION d{};
      d.flags = ZCSMirel2Processor::DECODE_WANT_TEXT;
      ZCSMirel2Processor::DecodeInstruction(&d, code.data() + at);
      text += std::string(d.textMnemonic) + " " + d.textOperands + "\n";
      if (!d.length) break;
      at += d.length;
    }
    return text;
  }
  std::u16string TakeMessage() {
    auto* e = Kavren::ks_cast<Kavren::KSException>(ks->GetPendingException());
    std::u16string m = e ? std::u16string(e->GetMessage().GetString(), e->GetMessage().GetTextLength()) : u"";
    ks->ClearException();
    lastMessage = m;
    return m;
  }

  // How Run executes the code: on the bytecode interpreter, or compiled
  // with the generic or the SSE2 x86-64 assembler first.
  // kModule loads the builder's module into a standard machine and calls
  // the function by name on one of its thread objects.
  enum Execution { kBytecode, kGeneric, kSse2, kModule };
  Execution jit = kBytecode;
  jit_test::NativeImage image;
  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  std::unique_ptr<vm_test::ProcessorBench> bench;
  ZCSMirel2::ExecutableModuleMaker* maker = nullptr;
  KSCompiler* compiler = nullptr;
  uint32_t m_jump = 0, m_stop = 0, m_returnAddress = 0;
  // Where function f begins (the native runs compile it alone).
  uint32_t m_function = 0;
  // The run-time functions the last run called, with their counts.
  std::map<std::u16string, int> runtimeCalls;
  uint32_t m_blocks = 0;
  std::u16string lastMessage;  // the full text TakeMessage last took
};

}  // namespace kavren_test
