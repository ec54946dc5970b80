// Hostile array records: empty requests, addresses naming no block, a block
// that is no buffer, and records shared by two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "common/qlncs/zcs_mirel2_vm_array.h"
#include "system/s_environment.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_vm_array_attack_test {

using ZCSMirel2::MakeAddress;
using ZCSMirel2::SegmentOf;
using ZCSMirel2::VMArray;

class AttackVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t, uint64_t*) override { return nullptr; }
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

class VMArrayAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
    MSystem::SEnvironmentInterface::m_pDefault = nullptr;
    vm = new AttackVM;
  }
  void TearDown() override {
    vm->ReleaseAllObjects();
    delete vm;
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    HeapBalancedTest::TearDown();
  }
  AttackVM* vm = nullptr;
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

TEST_F(VMArrayAttackTest, TwoThreadsResizingTheirOwnRecordsKeepTheirData) {
  // Each thread grows and shrinks its record across the heap's largest
  // block, so heap blocks and blocks of their own move while the other
  // thread allocates.
  auto worker = [this](uint8_t mark, bool* ok) {
    VMArray a{0, 0, 0};
    const int32_t sizes[] = {16, 3000, 40, 900, 5000, 8};
    int32_t filled = 0;
    for (int round = 0; round < 150 && *ok; ++round) {
      const int32_t n = sizes[round % 6];
      auto* p = static_cast<uint8_t*>(a.Resize(n, 1, vm));
      if (!p || a.length != n) {
        *ok = false;
        break;
      }
      const int32_t kept = filled < n ? filled : n;
      for (int32_t i = 0; i < kept; ++i)
        if (p[i] != static_cast<uint8_t>(mark + i)) *ok = false;
      for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(mark + i);
      filled = n;
    }
    vm->FreeBuffer(a.address, nullptr);
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(worker, uint8_t{1}, &ok1), t2(worker, uint8_t{101}, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST_F(VMArrayAttackTest, AddressesNamingNoBlockGiveAnEmptyRecordOrAFreshBlock) {
  VMArray heap{0, 0, 0}, large{0, 0, 0};
  auto* h = static_cast<uint8_t*>(heap.Resize(10, 4, vm));
  auto* l = static_cast<uint8_t*>(large.Resize(5000, 1, vm));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(l, nullptr);
  std::memset(h, 0x5A, 40);
  struct Case {
    const char* name;
    uint64_t address;
    bool fresh;  // the machine hands a new block
  } cases[] = {
      {"segment with no object", MakeAddress(0x07000777, 0), false},
      {"address 1", 1, false},
      {"every bit set", ~uint64_t{0}, false},
      {"inside a heap block, not at its start", heap.address + 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VMArray d{c.address, 5, 5};
    void* p = d.Resize(8, 2, vm);
    if (c.fresh) {
      EXPECT_NE(p, nullptr);
      EXPECT_EQ(d.length, 8);
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(d.length, 0);
      EXPECT_EQ(d.capacity, 0);
    }
  }
  // The real heap block kept its bytes.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(h[i], 0x5A) << i;
  // An empty request is answered with a (zero-length) buffer, not a failure.
  EXPECT_NE(heap.Resize(0, 4, vm), nullptr);
  EXPECT_EQ(heap.length, 0);
}

}  // namespace
