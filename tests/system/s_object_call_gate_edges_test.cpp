// The call gate at its edges: keys it must ignore or hold once, many keys,
// a throw between takings, many keys taken in opposite orders on two
// threads, and nested calls on rings of threads, whose one wait that would
// never end is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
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

// Threads each inside a call (an outer gate) that calls back into script,
// whose callback calls into the object the next thread's outer call holds:
// a ring. An inner gate cannot give back its thread's outer level, so one
// inner wait is refused (that call raises instead of running) and the
// others go on once the refused thread's outer call ends. Rings of two,
// three and four threads, the inner gate taking one object or two (the
// second through Also's back-off); and a refused thread that gives back
// its outer call and tries again, which then waits its turn and runs.
TEST(SObjectCallGateEdges, NestedCallsInARingOfThreadsRefuseOneWaitAndAllEnd) {
  struct Case {
    const char* name;
    size_t threads;
    bool innerPair;  // the inner gate takes a free key first, then the busy one
    bool retry;      // a refused thread ends its outer call and tries again
  };
  const Case cases[] = {
      {"two threads", 2, false, false},
      {"three threads", 3, false, false},
      {"four threads", 4, false, false},
      {"two threads, the inner gate backing off", 2, true, false},
      {"four threads, the inner gate backing off", 4, true, false},
      {"three threads, the refused one trying again", 3, false, true},
      {"four threads backing off, the refused one trying again", 4, true, true},
  };
  for (const Case& c : cases) {
    const uint64_t refusedBefore = SObjectCallGate::RefusalCount();
    std::atomic<size_t> outers{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> refused{0};
    std::atomic<size_t> ran{0};
    std::atomic<size_t> retried{0};
    auto run = [&](size_t i) {
      auto outer = std::make_unique<SObjectCallGate>(KeyAt(i));
      outers++;
      while (outers.load() < c.threads) std::this_thread::yield();
      SObjectCallGate inner;
      if (c.innerPair) inner.Also(KeyAt(50 + i));
      inner.Also(KeyAt((i + 1) % c.threads));  // the callback's call into the next object
      if (inner.Refused()) {
        EXPECT_EQ(inner.HeldCount(), 0u) << c.name;
        inner.Also(KeyAt(60));  // a refused gate takes nothing more
        EXPECT_EQ(inner.HeldCount(), 0u) << c.name;
        refused++;
        if (c.retry) {
          outer.reset();
          SObjectCallGate again;
          if (c.innerPair) again.Also(KeyAt(50 + i));
          again.Also(KeyAt((i + 1) % c.threads));
          EXPECT_FALSE(again.Refused()) << c.name;
          EXPECT_EQ(again.HeldCount(), c.innerPair ? 2u : 1u) << c.name;
          retried++;
        }
      } else {
        EXPECT_EQ(inner.HeldCount(), c.innerPair ? 2u : 1u) << c.name;
        ran++;
      }
      done++;
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < c.threads; ++i) threads.emplace_back(run, i);
    AwaitOrAbort("every nested call to end", [&] { return done.load() == c.threads; });
    for (std::thread& t : threads) t.join();
    EXPECT_GE(refused.load(), 1u) << c.name;
    EXPECT_EQ(refused.load() + ran.load(), c.threads) << c.name;
    EXPECT_EQ(retried.load(), c.retry ? refused.load() : 0u) << c.name;
    EXPECT_EQ(SObjectCallGate::RefusalCount() - refusedBefore, refused.load()) << c.name;
    EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u) << c.name;
  }
}

// Waits that close no ring are never refused: a nested call waiting for an
// object whose holder waits for nothing, and a thread re-entering its own
// object's gate while another thread waits for it.
TEST(SObjectCallGateEdges, WaitsThatCloseNoRingAreNotRefused) {
  const uint64_t refusedBefore = SObjectCallGate::RefusalCount();
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<bool> nestedRan{false};
  std::thread holder([&] {
    SObjectCallGate gate(KeyAt(0));
    holding = true;
    while (!release.load()) std::this_thread::yield();
    SObjectCallGate again(KeyAt(0));  // its own gate, again, while the other thread waits
    EXPECT_FALSE(again.Refused());
  });
  AwaitOrAbort("the holder to take its gate", [&] { return holding.load(); });
  std::thread nested([&] {
    SObjectCallGate outer(KeyAt(1));
    SObjectCallGate inner(KeyAt(0));
    nestedRan = !inner.Refused();
  });
  AwaitOrAbort("the nested call to wait", [&] { return SObjectCallGate::CallsOn(KeyAt(0)) == 2; });
  release = true;
  holder.join();
  nested.join();
  EXPECT_TRUE(nestedRan.load());
  EXPECT_EQ(SObjectCallGate::RefusalCount(), refusedBefore);
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

}  // namespace s_object_call_gate_edges_test
