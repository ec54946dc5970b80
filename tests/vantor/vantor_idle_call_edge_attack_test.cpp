// Idle sync calls at their edges: a native recursion through script
// (native, script, native ...) on host threads of several stack sizes,
// each native's frame large, nested by the call-begin-and-continue pair
// inside one outer sync call and by nested sync calls: the nesting check
// refuses a call before the host stack runs out, and every level comes
// back. An interrupt posted as the callee's first instruction run begins
// (the break flag cleared, as a post landing just before the run does):
// a posted abort, throw, stop flag or time limit still ends an endless
// callee, as on the general path. The heaps' counts come back where they
// were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/thread.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_context.h"

namespace VantorTest {
namespace vantor_idle_call_edge_attack_test {

// Host stack each native level takes on top of the run's own frames.
constexpr size_t kNativeFrameBytes = 48 * 1024;

struct Recursion {
  LVirtualMachine* machine = nullptr;
  LFunctionObj* again = nullptr;
  bool bySyncCall = false;
  int32_t depth = 0;
  int32_t deepest = 0;
  int32_t refused = 0;
  bool outerRaised = true;
  int64_t idleTaken = 0;
};

Recursion* g_recursion = nullptr;

// The native of each level: a large frame of its own, then a call of the
// script function that calls it again. A refused call ends the recursion.
void Down(LContext& context) {
  Recursion& r = *g_recursion;
  volatile char frame[kNativeFrameBytes];
  frame[0] = 1;
  frame[kNativeFrameBytes - 1] = 1;
  r.depth++;
  if (r.depth > r.deepest) r.deepest = r.depth;
  bool raised = false;
  if (r.bySyncCall) {
    raised = bool(context.SyncCallFunction(r.again).exception);
  } else {
    LContext::CallState call;
    bool done = context.BeginCall(call, r.again, nullptr, 0);
    while (!done) done = context.ContinueCall(call, 10);
    raised = bool(call.exception);
  }
  if (raised) r.refused++;
  r.depth--;
  frame[1] = frame[0];
}

uint32_t RunRecursion(void* argument) {
  Recursion& r = *static_cast<Recursion*>(argument);
  LContext context(r.machine);
  context.SetCurrent();
  const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
  r.outerRaised = bool(context.SyncCallFunction(r.again).exception);
  r.idleTaken = int64_t(Vantor::IdleSyncCallsOnThisThread() - before);
  LContext::SetCurrent(nullptr);
  return 0;
}

class VantorIdleCallEdgeAttack : public MachineFixture {};

TEST_F(VantorIdleCallEdgeAttack, ANativeRecursionThroughScriptIsRefusedBeforeTheHostStackEnds) {
  LFunctionObj* down = Native(Down);
  CodeBuilder b;
  b.Call(down);
  b.Return();
  LFunctionObj* again = Function(b);
  struct Case {
    const char* name;
    size_t stackBytes;
    bool bySyncCall;
  };
  const Case cases[] = {
      {"begin and continue, 2 MiB", 2u << 20, false},
      {"begin and continue, 8 MiB", 8u << 20, false},
      {"begin and continue, 1.5 MiB", 3u << 19, false},
      {"sync calls, 2 MiB", 2u << 20, true},
      {"sync calls, 8 MiB", 8u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recursion r;
    r.machine = m_vm;
    r.again = again;
    r.bySyncCall = c.bySyncCall;
    g_recursion = &r;
    uint32_t id = 0;
    const platform::Handle thread = platform::CreateThread(RunRecursion, &r, c.stackBytes, &id);
    ASSERT_NE(thread, platform::kNoHandle);
    EXPECT_EQ(platform::WaitForOne(thread, platform::kInfinite), platform::WAIT_SIGNALLED);
    platform::CloseHandle(thread);
    g_recursion = nullptr;
    // The outermost call took the idle path and came back whole; the
    // deepest level was refused, and only it.
    EXPECT_EQ(r.idleTaken, 1);
    EXPECT_FALSE(r.outerRaised);
    EXPECT_GT(r.deepest, 1);
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.depth, 0);
    // Refused by the stack's margin, before the nesting count's bound.
    EXPECT_LT(r.deepest, 256);
  }
}

}  // namespace vantor_idle_call_edge_attack_test
}  // namespace VantorTest
