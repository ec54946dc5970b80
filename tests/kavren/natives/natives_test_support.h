// A machine with the native classes installed, and the heap check around
// it: whatever a test made on the engine heap it gave back.
#pragma once
#include <gtest/gtest.h>

#include "kavren/kavren_test_support.h"
#include "kavren/natives/ks_native_classes.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"

namespace natives_test {

// The class-set bits: 0x10 graphics, 0x20 3D, 0x40 sprites; -1 all.
constexpr int32_t kGraphicsGroup = 0x10;

class NativesMachineTest : public HeapBalancedTest {
 protected:
  virtual int32_t GroupMask() const { return kGraphicsGroup; }
  // Parked stock worker threads (engine objects that a test's parallel
  // drawing may start, or let go) are released around the count.
  void SetUp() override {
    Kavren::InstallNativeClasses();
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::SetUp();
    vm = new Kavren::KSVirtualMachine;
    vm->Initialize(GroupMask());
    ctx = new Kavren::KSContext(vm, nullptr);
  }
  void TearDown() override {
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    MSystem::SThread::ReleaseStockThreads();
    HeapBalancedTest::TearDown();
  }
  std::u16string Run(const char16_t* text) { return kavren_test::RunScript(ctx, text); }
  void ExpectResults(const kavren_test::ScriptCase* cases, size_t count) {
    kavren_test::ExpectScriptResults(ctx, cases, count);
  }

  Kavren::KSVirtualMachine* vm = nullptr;
  Kavren::KSContext* ctx = nullptr;
};

}  // namespace natives_test
