// Array records in machine memory: allocation, reallocation keeping the
// data, refused sizes and a machine that gives no memory.
#include <gtest/gtest.h>

#include <cstring>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "common/qlncs/zcs_mirel2_vm_array.h"
#include "system/s_environment.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_vm_array_test {

using ZCSMirel2::MakeAddress;
using ZCSMirel2::SegmentOf;
using ZCSMirel2::VMArray;

// The standard machine with its real memory operations; starved, it answers
// every allocation with a fixed address (0: none; else one naming no block).
class ArrayVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t, uint64_t*) override { return nullptr; }
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
  uint64_t AllocateBuffer(uint32_t size, uint32_t kind) override {
    ++allocations;
    return starved ? starvedAnswer : StandardVM::AllocateBuffer(size, kind);
  }
  uint64_t ReallocateBuffer(uint64_t address, uint32_t size) override {
    ++reallocations;
    return starved ? starvedAnswer : StandardVM::ReallocateBuffer(address, size);
  }
  bool starved = false;
  uint64_t starvedAnswer = 0;
  int allocations = 0, reallocations = 0;
};

class VMArrayTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
    MSystem::SEnvironmentInterface::m_pDefault = nullptr;
    vm = new ArrayVM;
  }
  void TearDown() override {
    vm->ReleaseAllObjects();
    delete vm;
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    HeapBalancedTest::TearDown();
  }
  ArrayVM* vm = nullptr;
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

TEST_F(VMArrayTest, AddressZeroAllocatesAndTheTextFitsWithItsTerminator) {
  VMArray a{0, 7, 7};
  const char16_t text[] = u"text/html";
  auto* p = static_cast<char16_t*>(a.Resize(10, 2, vm));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vm->allocations, 1);
  EXPECT_EQ(vm->reallocations, 0);
  EXPECT_NE(a.address, 0u);
  EXPECT_EQ(a.length, 10);
  EXPECT_EQ(a.capacity, 10);
  std::memcpy(p, text, sizeof text);
  EXPECT_EQ(vm->TranslateAddress(static_cast<uint32_t>(a.address), SegmentOf(a.address), 20), p);
}

TEST_F(VMArrayTest, ReallocationKeepsTheDataUpToTheSmallerSize) {
  VMArray a{0, 0, 0};
  auto* p = static_cast<uint8_t*>(a.Resize(100, 1, vm));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<uint8_t>(i + 1);
  // Growing past the heap's largest block moves the buffer into a block of
  // its own; shrinking keeps the front.
  struct Step {
    int32_t count, size, kept;
  } steps[] = {{5000, 1, 100}, {1000, 4, 100}, {30, 2, 60}, {10, 1, 10}};
  int reallocations = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count);
    p = static_cast<uint8_t*>(a.Resize(s.count, s.size, vm));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vm->reallocations, ++reallocations);
    EXPECT_EQ(a.length, s.count);
    EXPECT_EQ(a.capacity, s.count);
    for (int i = 0; i < s.kept; ++i) ASSERT_EQ(p[i], i + 1) << i;
  }
}

TEST_F(VMArrayTest, NegativeOrOversizedRequestsChangeNothing) {
  VMArray a{0, 0, 0};
  ASSERT_NE(a.Resize(4, 2, vm), nullptr);
  const VMArray before = a;
  struct Case {
    const char* name;
    int32_t count, size;
  } cases[] = {
      {"negative count", -1, 2},
      {"negative size", 4, -2},
      {"count x size wraps 32 bits to 0", 0x40000000, 4},
      {"count x size wraps to a small buffer", 0x40000001, 4},
      {"product one past INT32_MAX", 0x40000000, 2},
      {"largest count", INT32_MAX, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a.Resize(c.count, c.size, vm), nullptr);
    EXPECT_EQ(a.address, before.address);
    EXPECT_EQ(a.length, before.length);
    EXPECT_EQ(a.capacity, before.capacity);
  }
  EXPECT_EQ(vm->reallocations, 0);
  EXPECT_EQ(a.Resize(4, 2, nullptr), nullptr);
  EXPECT_EQ(a.address, before.address);
}

TEST_F(VMArrayTest, MachineWithoutMemoryLeavesAnEmptyRecord) {
  struct Case {
    const char* name;
    bool allocated;       // the record has a buffer before
    uint64_t answer;      // what the machine gives
  } cases[] = {
      {"allocation answers 0", false, 0},
      {"reallocation answers 0", true, 0},
      {"allocation names no block", false, MakeAddress(0x07000777, 0)},
      {"reallocation names no block", true, MakeAddress(0x07000777, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VMArray a{0, 3, 3};
    if (c.allocated) {
      ASSERT_NE(a.Resize(8, 2, vm), nullptr);
    }
    const uint64_t old = a.address;
    vm->starved = true;
    vm->starvedAnswer = c.answer;
    EXPECT_EQ(a.Resize(20, 2, vm), nullptr);
    vm->starved = false;
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.capacity, 0);
    // A non-zero answer is the machine's new address (the old block may be
    // gone); 0 changed nothing, so the record still names its old buffer.
    EXPECT_EQ(a.address, c.answer != 0 ? c.answer : old);
    if (c.allocated && c.answer == 0) {
      // The old buffer is still there and resizes again.
      EXPECT_NE(a.Resize(4, 2, vm), nullptr);
      EXPECT_EQ(a.length, 4);
    }
  }
}

TEST_F(VMArrayTest, RecordInsideItsOwnMovableBlockIsRefused) {
  // A large buffer is a block of its own; a program places the record
  // among its elements, where growing the block would move it.
  VMArray outside{0, 0, 0};
  auto* elements = static_cast<uint8_t*>(outside.Resize(5000, 1, vm));
  ASSERT_NE(elements, nullptr);
  auto* inside = reinterpret_cast<VMArray*>(elements + 64);
  *inside = outside;
  EXPECT_EQ(inside->Resize(100000, 1, vm), nullptr);
  EXPECT_EQ(inside->address, outside.address);
  EXPECT_EQ(inside->length, 5000);
  EXPECT_EQ(vm->reallocations, 0);
  // In a heap buffer (which never moves) the record may lie beside its
  // elements.
  VMArray small{0, 0, 0};
  auto* heapElements = static_cast<uint8_t*>(small.Resize(16, 1, vm));
  ASSERT_NE(heapElements, nullptr);
  VMArray other{0, 0, 0};
  auto* neighbour = static_cast<uint8_t*>(other.Resize(32, 1, vm));
  ASSERT_NE(neighbour, nullptr);
  auto* beside = reinterpret_cast<VMArray*>(neighbour);
  *beside = small;
  EXPECT_NE(beside->Resize(24, 1, vm), nullptr);
  EXPECT_EQ(beside->length, 24);
}

}  // namespace
