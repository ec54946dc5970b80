// Native function records, their name conversion, the two registration
// walks and the machine's native tables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vantor/vantor_class.h"
#include "vantor/vantor_native_func.h"
#include "vantor_test_machine.h"


namespace vantor_native_func_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

int g_called = 0;
void NativeA(LContext&) { g_called = 1; }
void NativeB(LContext&) { g_called = 2; }
void NativeC(LContext&) { g_called = 3; }

// Linked in this order at start-up: the list reads them back reversed. The
// two records of one converted name leave the earlier-linked one in a table.
LNativeFuncRecord g_first(u"NativeTest_Probe_first", NativeA);
LNativeFuncRecord g_second(u"NativeTest_Probe_second", NativeB);
LNativeFuncRecord g_twinEarly(u"NativeTest_Probe_twin", NativeA);
LNativeFuncRecord g_twinLate(u"_NativeTest__Probe__twin", NativeB);
LNativeIndexRecord g_index(&g_second);

std::vector<const LNativeFuncRecord*> TestRecords() {
  std::vector<const LNativeFuncRecord*> found;
  for (const LNativeFuncRecord* r = LNativeFuncRecord::s_pFirst; r; r = r->m_next) {
    if (r == &g_first || r == &g_second || r == &g_twinEarly || r == &g_twinLate) found.push_back(r);
  }
  return found;
}

class VantorNative : public BalancedTest {
 protected:
  void TearDown() override {
    m_vm->m_nativeFunctions.clear();
    m_vm->m_nativeBindings.clear();
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  // A native method Probe.<name> of a class Probe in the global namespace.
  LFunctionObj* NewMethod(const char16_t* name, uint32_t overload = 0) {
    if (!m_probe) m_probe = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Probe"));
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
    function->m_name = name;
    function->m_ownerClass = m_probe;
    function->m_overloadIndex = overload;
    return function;
  }
  static void Call(LFunctionObj* function) {
    g_called = 0;
    // The natives here never touch their context.
    alignas(16) static char context[64];
    if (function->m_native) function->m_native(*reinterpret_cast<LContext*>(context));
  }
  TestMachine m_vm;
  LClass* m_probe = nullptr;
};


TEST(VantorNativeName, SymbolsBecomeMachineNames) {
  const struct {
    const char16_t* symbol;
    const char16_t* name;
  } cases[] = {
      {u"Quillon4_Image_<init>", u"Quillon4.Image.<init>"},
      {u"StringParser_<init>_1", u"StringParser.<init>.1"},
      {u"XMLDocParser_operator_smov_2", u"XMLDocParser.operator :=.2"},
      {u"Quillon4_SceneItemInstanceRef_operator_smov", u"Quillon4.SceneItemInstanceRef.operator :="},
      {u"X_operator_at_1", u"X.operator [].1"},
      {u"X_operator_instanceof", u"X.operator instanceof"},
      {u"X_operator_sshl", u"X.operator <<="},
      {u"_a_b__c", u"a_b.c"},
      {u"a__b", u"a..b"},
      {u"Quillon4_X_operator_foo", u"Quillon4.X.operator.foo"},
      {u"X_operator_Add", u"X.operator.Add"},
      {u"Quillon4_ImageComposition_Layer_setLayerTransparency",
       u"Quillon4.ImageComposition.Layer.setLayerTransparency"},
      {u"", u""},
      {u"_", u""},
      {u"operator_", u"operator."},
  };
  for (const auto& k : cases) EXPECT_EQ(LNativeFuncRecord::ToNativeName(k.symbol), k.name);
}

TEST(VantorNativeRecords, ListsReadBackInReverseOrderOfLinking) {
  EXPECT_EQ(TestRecords(), (std::vector<const LNativeFuncRecord*>{&g_twinLate, &g_twinEarly, &g_second, &g_first}));
  LNativeFuncRecord* head = LNativeFuncRecord::s_pFirst;
  LNativeFuncRecord probe(u"NativeTest_Probe_local", NativeC);  // links itself
  EXPECT_EQ(LNativeFuncRecord::s_pFirst, &probe);
  EXPECT_EQ(probe.m_next, head);
  LNativeFuncRecord::s_pFirst = head;  // a stack record must not stay linked
}

TEST_F(VantorNative, WalksEnterRecordsTheEarlierLinkedWinning) {
  m_vm->AddNativeFunctions();
  EXPECT_EQ(m_vm->m_nativeFunctions.at(u"NativeTest.Probe.first"), NativeA);
  EXPECT_EQ(m_vm->m_nativeFunctions.at(u"NativeTest.Probe.second"), NativeB);
  EXPECT_EQ(m_vm->m_nativeFunctions.at(u"NativeTest.Probe.twin"), NativeA);
  const auto before = m_vm->m_nativeFunctions;
  m_vm->AddEngineNativeFunctions();
  EXPECT_EQ(m_vm->m_nativeFunctions, before);
}

TEST_F(VantorNative, AnEmptyWalkStillTakesAndGivesBackTheLock) {
  LNativeFuncRecord* head = LNativeFuncRecord::s_pFirst;
  LNativeFuncRecord::s_pFirst = nullptr;
  std::recursive_mutex& lock = m_vm.Global()->GetLock();
  std::atomic<bool> done{false};
  lock.lock();
  std::thread walker([&] {
    m_vm->AddNativeFunctions();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());  // waits for the lock
  lock.unlock();
  walker.join();
  LNativeFuncRecord::s_pFirst = head;
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(m_vm->m_nativeFunctions.empty());
  std::thread check([&] {
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
  });
  check.join();
}

TEST_F(VantorNative, BindingWaitsForALaterNative) {
  LFunctionObj* late = NewMethod(u"late");
  LPtr<LFunctionObj>::AddRef(late);
  late->m_constExpr = 1;
  m_vm->BindNativeFunction(late);  // the reference handed over is kept there
  EXPECT_FALSE(late->m_native);
  EXPECT_EQ(late->m_constExpr, 1);
  ASSERT_EQ(m_vm->m_nativeBindings.at(u"Probe.late").size(), 1u);
  m_vm->AddNativeFunction(u"Probe.late", NativeA);
  Call(late);
  EXPECT_EQ(g_called, 1);
  EXPECT_EQ(late->m_constExpr, 0);
  m_vm->AddNativeFunction(u"Probe.late", NativeB);
  Call(late);
  EXPECT_EQ(g_called, 2);
  m_vm->AddNativeFunction(u"Probe.late", nullptr);
  EXPECT_FALSE(late->m_native);
  EXPECT_TRUE(m_vm->m_nativeFunctions.count(u"Probe.late"));
  LPtr<LFunctionObj>::Release(late);
}

TEST_F(VantorNative, BindingNowAndRecordingEachBinding) {
  m_vm->AddNativeFunction(u"Probe.now.2", NativeC);
  LFunctionObj* now = NewMethod(u"now", 2);
  LPtr<LFunctionObj>::AddRef(now);
  now->m_constExpr = 1;
  m_vm->BindNativeFunction(now);
  Call(now);
  EXPECT_EQ(g_called, 3);
  EXPECT_EQ(now->m_constExpr, 0);
  LFunctionObj* orphan = NewMethod(u"orphan");
  LPtr<LFunctionObj>::AddRef(orphan);
  LPtr<LFunctionObj>::AddRef(orphan);
  m_vm->BindNativeFunction(orphan);
  m_vm->BindNativeFunction(orphan);
  EXPECT_EQ(m_vm->m_nativeBindings.at(u"Probe.orphan").size(), 2u);
  EXPECT_FALSE(orphan->m_native);
  EXPECT_EQ(orphan->m_refCount.load(), 3);
  LPtr<LFunctionObj>::Release(now);
  LPtr<LFunctionObj>::Release(orphan);
}

}  // namespace vantor_native_func_test
