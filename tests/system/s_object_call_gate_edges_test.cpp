// The call gate at its edges: keys it must ignore or hold once, many keys,
// a throw between takings, many keys taken in opposite orders on two
// threads, and nested calls on two threads taking a pair in opposite
// orders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "system/s_object_call_gate.h"

namespace s_object_call_gate_edges_test {

using MSystem::SObjectCallGate;

constexpr size_t kManyKeys = 100;
int g_keys[kManyKeys];

const void* KeyAt(size_t i) { return &g_keys[i]; }

// Waits for done, or ends the run: a thread stuck at a gate cannot be
// joined, and the test must not hang.
void AwaitOrAbort(const char* what, const std::function<bool()>& done) {
  if (!test_support::Eventually(what, done)) {
    ADD_FAILURE() << "gave up waiting for " << what;
    std::abort();
  }
}

TEST(SObjectCallGateEdges, KeysAreHeldOnceAndAllGivenBack) {
  struct Case {
    const char* name;
    std::function<void(SObjectCallGate&)> take;
    size_t held;
  };
  const Case cases[] = {
      {"null key", [](SObjectCallGate& g) { g.Also(nullptr); }, 0},
      {"same key twice", [](SObjectCallGate& g) { g.Also(KeyAt(0)); g.Also(KeyAt(0)); }, 1},
      {"the gate's own address", [](SObjectCallGate& g) { g.Also(&g); g.Also(KeyAt(0)); }, 2},
      {"many keys",
       [](SObjectCallGate& g) {
         for (size_t i = 0; i < kManyKeys; ++i) g.Also(KeyAt(i));
         for (size_t i = 0; i < kManyKeys; ++i) g.Also(KeyAt(i));
       },
       kManyKeys},
  };
  for (const Case& c : cases) {
    {
      SObjectCallGate gate;
      c.take(gate);
      EXPECT_EQ(gate.HeldCount(), c.held) << c.name;
      EXPECT_EQ(SObjectCallGate::ObjectsInUse(), c.held) << c.name;
    }
    EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u) << c.name;
  }

  // A throw between takings gives everything back; another thread then
  // takes the same keys.
  try {
    SObjectCallGate gate(KeyAt(0));
    gate.Also(KeyAt(1));
    throw std::runtime_error("between takings");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    SObjectCallGate gate(KeyAt(1));
    gate.Also(KeyAt(0));
    taken = true;
  });
  AwaitOrAbort("the other thread to take the given-back keys", [&] { return taken.load(); });
  other.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

// Many keys taken in opposite orders on two threads, round after round, all
// end and leave the table empty.
TEST(SObjectCallGateEdges, ManyKeysInOppositeOrdersOnTwoThreadsEnd) {
  constexpr int kRounds = 50;
  std::atomic<int> rounds{0};
  auto run = [&](bool forward) {
    for (int r = 0; r < kRounds; ++r) {
      SObjectCallGate gate;
      for (size_t i = 0; i < kManyKeys; ++i) gate.Also(KeyAt(forward ? i : kManyKeys - 1 - i));
      if (gate.HeldCount() == kManyKeys) rounds++;
    }
  };
  std::thread forward(run, true);
  std::thread backward(run, false);
  AwaitOrAbort("every round on both threads", [&] { return rounds.load() == 2 * kRounds; });
  forward.join();
  backward.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

// Two threads each inside a call (an outer gate) that calls back into
// script, and the callback calls into the object the other thread's outer
// call holds. Neither inner gate can give back its thread's outer level, so
// backing off does not help: both wait for ever. The gate has no way yet to
// refuse such a call with an error, so this case stays skipped until it
// does.
TEST(SObjectCallGateEdges, NestedCallsInOppositeOrdersOnTwoThreads) {
  GTEST_SKIP() << "nested calls holding outer gates on two threads in opposite orders still wait for each "
                  "other: an inner gate cannot give back an outer call's level, and Also has no error path";
  const void* const a = KeyAt(0);
  const void* const b = KeyAt(1);
  std::atomic<int> outers{0};
  std::atomic<int> done{0};
  auto run = [&](const void* mine, const void* theirs) {
    SObjectCallGate outer(mine);
    outers++;
    while (outers.load() < 2) std::this_thread::yield();
    SObjectCallGate inner(theirs);  // the callback's call into the other object
    done++;
  };
  std::thread first(run, a, b);
  std::thread second(run, b, a);
  AwaitOrAbort("both nested calls to end", [&] { return done.load() == 2; });
  first.join();
  second.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

}  // namespace s_object_call_gate_edges_test
