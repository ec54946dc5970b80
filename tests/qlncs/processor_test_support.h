// A processor context on a test machine with a code block, a data block
// and a stack block, and a small byte writer for hand-encoded code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "support/heap_balance.h"
#include "tests/qlncs/vm_test_support.h"

namespace vm_test {

using namespace ZCSMirel2Processor;

// Little-endian instruction bytes.
class CodeWriter {
 public:
  CodeWriter& B(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes);
    return *this;
  }
  CodeWriter& D(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  CodeWriter& Q(uint64_t v) {
    for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

inline uint64_t Bits(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

// The machine, its three blocks and one context, made per test.
class ProcessorBench {
 public:
  static constexpr uint32_t kDataBase = 0x100;
  static constexpr uint32_t kDataLength = 256;
  static constexpr uint32_t kStackBase = 0x1000;
  static constexpr uint32_t kStackLength = 256;

  ProcessorBench() : context(new Context) {
    code = new ZCSMirel2::BufferObject;
    data = new ZCSMirel2::BufferObject;
    stack = new ZCSMirel2::BufferObject;
    data->Allocate(kDataLength, kDataBase);
    std::memset(data->GetBuffer(), 0, kDataLength);
    stack->Allocate(kStackLength, kStackBase);
    std::memset(stack->GetBuffer(), 0, kStackLength);
    codeSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(code, ZCSMirel2::kKindLocal));
    dataSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(data, ZCSMirel2::kKindLocal));
    stackSegment = ZCSMirel2::SegmentOf(vm.RegisterObject(stack, ZCSMirel2::kKindLocal));
    context->Initialize(ZCSMirel2::MakeAddress(stackSegment, kStackBase + kStackLength));
    context->m_pMachine = &vm;
    RefreshStack();
  }
  ~ProcessorBench() { context->m_pMachine = nullptr; }

  // Flushes the caches and refreshes the stack record from sp, as a run's
  // preparation does.
  void RefreshStack() {
    context->FlushAddressCache();
    const uint64_t sp = context->m_registers[REG_SP];
    Context::RefillAddress(context.get(), &context->m_stack, ZCSMirel2::OffsetOf(sp), ZCSMirel2::SegmentOf(sp));
  }
  // Puts the bytes into the code block, ip at offset 0 of it and the status
  // at 0, as a run's preparation does.
  void Load(const CodeWriter& writer) { Load(writer.Bytes()); }
  void Load(const std::vector<uint8_t>& bytes) {
    code->Allocate(static_cast<uint32_t>(bytes.size()), 0);
    if (!bytes.empty()) std::memcpy(code->GetBuffer(), bytes.data(), bytes.size());
    context->m_pCodeImage = code->GetBuffer();
    context->m_lengthCode = static_cast<uint32_t>(bytes.size());
    context->SetIP(ZCSMirel2::MakeAddress(codeSegment, 0));
    context->SetStatus(0);
  }
  uint32_t Run() { return context->ExecuteCore(); }
  uint64_t& R(uint32_t i) { return context->m_registers[i]; }
  uint64_t DataAddress(uint32_t offset) const { return ZCSMirel2::MakeAddress(dataSegment, offset); }
  uint8_t* DataHost(uint32_t offset) { return data->GetBuffer() + (offset - kDataBase); }
  uint32_t SpLow() const { return static_cast<uint32_t>(context->m_registers[REG_SP]); }

  TestVM vm;
  std::unique_ptr<Context> context;
  ZCSMirel2::BufferObject* code;
  ZCSMirel2::BufferObject* data;
  ZCSMirel2::BufferObject* stack;
  uint32_t codeSegment = 0;
  uint32_t dataSegment = 0;
  uint32_t stackSegment = 0;
};

// Everything an instruction may change.
struct Snapshot {
  explicit Snapshot(ProcessorBench& bench)
      : registers(bench.context->m_registers, bench.context->m_registers + 256),
        ip(bench.context->GetIP()),
        data(bench.data->GetBuffer(), bench.data->GetBuffer() + ProcessorBench::kDataLength),
        stack(bench.stack->GetBuffer(), bench.stack->GetBuffer() + ProcessorBench::kStackLength) {}
  bool operator==(const Snapshot&) const = default;
  std::vector<uint64_t> registers;
  uint64_t ip;
  std::vector<uint8_t> data;
  std::vector<uint8_t> stack;
};

}  // namespace vm_test

namespace vm_test {

// A bench per test, gone before the heaps are counted.
class ProcessorTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    bench = std::make_unique<ProcessorBench>();
  }
  void TearDown() override {
    bench.reset();
    HeapBalancedTest::TearDown();
  }
  Context& C() { return *bench->context; }
  std::unique_ptr<ProcessorBench> bench;
};

}  // namespace vm_test
