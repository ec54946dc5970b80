// Calls into an adapter from engine threads: the adapter stays alive for a
// call while another thread drops the last outside reference to it, calls
// through one gate never overlap, and an empty reference calls nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/vantor/bindings/binding_test_engine.h"
#include "vantor/bindings/vantor_adapter_call.h"

namespace BindingTest {
namespace vantor_adapter_call_test {

TEST(BindingAdapterCall, APinnedAdapterOutlivesItsLastOutsideReference) {
  Count() = Counters();
  auto* holder = new MSystem::SSmartObject(new Probe);
  auto* outside = new MSystem::SSyncReference(holder);
  LAdapterGate gate;
  bool called = false;
  EXPECT_TRUE(gate.CallPinned(*outside, [&](MSystem::SObject* target) {
    called = true;
    EXPECT_EQ(target, holder);
    // The script side lets go while the call runs, on another thread.
    std::thread([&] {
      delete outside;
      outside = nullptr;
    }).join();
    EXPECT_EQ(Count().destroyed, 0);
    EXPECT_NE(zsl_cast<Probe>(static_cast<MSystem::SSmartObject*>(target)->GetObject()), nullptr);
  }));
  EXPECT_TRUE(called);
  // The pin was the last reference.
  EXPECT_EQ(Count().destroyed, 1);
}

TEST(BindingAdapterCall, CallsThroughOneGateNeverOverlap) {
  auto* shared = new Shared;
  MSystem::SSyncReference reference(shared);
  LAdapterGate gate;
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> most{0};
  std::atomic<int32_t> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++)
        gate.CallPinned(reference, [&](MSystem::SObject*) {
          const int32_t now = ++inside;
          if (now > most) most = now;
          // A call that delivers again on its own thread gets in.
          gate.CallPinned(reference, [&](MSystem::SObject*) { calls++; });
          --inside;
        });
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(calls, 800);
  reference.ReleaseReference();
  delete shared;
}

TEST(BindingAdapterCall, AnEmptyReferenceCallsNothing) {
  MSystem::SSyncReference empty;
  LAdapterGate gate;
  bool called = false;
  EXPECT_FALSE(gate.CallPinned(empty, [&](MSystem::SObject*) { called = true; }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace BindingTest
