// An abort from another thread lands at any point of the owning thread's
// calls, returns and waits; once set it is never written over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kavren/ks_number.h"
#include "kavren_test_support.h"
#include "system/s_system.h"


namespace ks_control_state_test {
using namespace Kavren;
using kavren_test::MachineTest;

using ControlState = MachineTest;

TEST_F(ControlState, AnAbortLandingAnywhereInGuardedCallsStays) {
  constexpr int kTries = 20;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    KSContext context(vm, nullptr);
    std::atomic<bool> running{false};
    std::thread stopper([&] {
      while (!running) std::this_thread::yield();
      // The delays cycle through 0, 1 and 2 ms, so the abort falls at different depths of the loop
      // below.
      MSystem::SleepMilliSec(attempt % 3);
      context.Abort();
    });
    running = true;
    int afterAbort = 0;
    // The loop runs on for 2000 rounds after the abort is first seen, so many guard exits and
    // state writes try to replace it; the million cap ends a run that sees none.
    for (int i = 0; i < 1000000 && afterAbort < 2000; ++i) {
      {
        KSContext::ReturnStateGuard call(&context);
        context.SetReturnValue(context.NewInteger(i, kIntegerInt64));
        {
          KSContext::ReturnStateGuard inner(&context);
          context.SetControlState(i % 2 ? kStateBreak : kStateContinue);
        }
        context.ReleaseObject(context.TakeReturnValue());
        context.SetControlState(kStateNormal);
      }
      // Once a round has ended in the abort state, each later round has to end in it too.
      if (context.GetControlState() == kStateAbort) ++afterAbort;
      else
        ASSERT_EQ(afterAbort, 0) << "an abort was written over";
    }
    // The thread holds the context by reference, so it is joined before the context goes out of
    // scope.
    stopper.join();
    EXPECT_EQ(context.GetControlState(), kStateAbort);
    EXPECT_EQ(context.Sleep(1000), 2);
  }
}

}  // namespace
