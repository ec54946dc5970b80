/*
 * Checks the gate that lets one thread at a time call into an object. A gate holds keys, which are
 * object addresses, and a table shared by all threads counts the calls on each key, both holding
 * and waiting. The tests read those counts to learn when another thread has reached its wait, and
 * expect the table to be empty once the gates are gone. The last test takes two keys in opposite
 * orders, which ends only because a waiting gate gives back what it holds.
 */
#include "system/s_object_call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/eventually.h"
#include "system/s_object.h"

namespace s_object_call_gate_test {

using MSystem::SObject;
using MSystem::SObjectCallGate;
using MSystem::SSmartObject;

// Two distinct keys; the gate never reads through them.
int g_objects[3];
const void* const kA = &g_objects[0];
const void* const kB = &g_objects[1];
const void* const kC = &g_objects[2];

TEST(SObjectCallGate, KeysAreTheEngineObjectItself) {
  // Not deleted here, since the holder deletes its held object when it goes.
  auto* held = new SObject;
  SSmartObject holder(held);
  SSmartObject empty;
  SObject plain;
  struct Case {
    const char* name;
    SObject* target;
    const void* key;
  };
  // A holder and the object it holds give the same key, so calls through either one wait for each
  // other.
  const Case cases[] = {
      {"null", nullptr, nullptr},
      {"plain object", &plain, static_cast<const ZSLObject*>(&plain)},
      {"holder: its held object", &holder, static_cast<const ZSLObject*>(held)},
      {"empty holder: itself", &empty, static_cast<const ZSLObject*>(&empty)},
  };
  for (const Case& c : cases) EXPECT_EQ(SObjectCallGate::KeyOf(c.target), c.key) << c.name;
}

TEST(SObjectCallGate, ACallOnAnotherThreadWaitsAndTheTableEmpties) {
  // Kept by pointer so that the test can end this gate while the other thread is waiting.
  auto gate = std::make_unique<SObjectCallGate>(kA);
  EXPECT_EQ(SObjectCallGate::CallsOn(kA), 1);
  std::atomic<bool> done{false};
  std::thread other([&] {
    SObjectCallGate call(kA);
    done = true;
  });
  // The count includes waiting calls: 2 means one holder and one waiter. The done check ends the
  // wait early if the call got through, and the next line then reports it.
  EXPECT_TRUE(test_support::Eventually("the other call to wait at the gate",
                                       [&] { return SObjectCallGate::CallsOn(kA) == 2 || done.load(); }));
  EXPECT_FALSE(done.load());
  // Another object's gate does not wait for it.
  { SObjectCallGate unrelated(kB); }
  // The gate must go before the join, or the other thread would never finish.
  gate.reset();
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(SObjectCallGate::CallsOn(kA), 0);
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

TEST(SObjectCallGate, NestsOnOneThreadAndHoldsEachObjectOnce) {
  SObjectCallGate outer(kA);
  {
    SObjectCallGate inner(kA);  // a callback into the same object
    EXPECT_EQ(SObjectCallGate::CallsOn(kA), 2);
    inner.Also(kA);
    inner.Also(nullptr);
    // Neither the repeated key nor the null adds anything, so just kA from the constructor counts.
    EXPECT_EQ(inner.HeldCount(), 1u);
    inner.Also(kB);
    inner.Also(kC);
    EXPECT_TRUE(inner.Holds(kB) && inner.Holds(kC));
    EXPECT_EQ(inner.HeldCount(), 3u);
    // Gives back only the inner gate's takings: kA falls from 2 calls to the outer one, and kB and
    // kC become free.
    inner.Release();
    EXPECT_EQ(inner.HeldCount(), 0u);
    EXPECT_EQ(SObjectCallGate::CallsOn(kB), 0);
  }
  EXPECT_EQ(SObjectCallGate::CallsOn(kA), 1);
  SObjectCallGate none(nullptr);
  EXPECT_EQ(none.HeldCount(), 0u);
}

// Two threads taking one pair in opposite orders both end: the one that
// finds its second gate busy gives back its first.
TEST(SObjectCallGate, OppositeOrdersOnTwoThreadsEnd) {
  // The counter runs on across tests, so only its growth from here says anything.
  const uint64_t backOffs = SObjectCallGate::BackOffCount();
  auto gate = std::make_unique<SObjectCallGate>(kB);
  std::atomic<bool> holdsA{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    SObjectCallGate call(kA);
    holdsA = true;
    call.Also(kB);
    done = true;
  });
  // The test thread holds kB, so a count of 2 means that the other thread has taken kA and now
  // waits for kB.
  EXPECT_TRUE(test_support::Eventually("the other thread to wait for the second gate",
                                       [&] { return SObjectCallGate::CallsOn(kB) == 2; }));
  EXPECT_TRUE(holdsA.load());
  // This can succeed only because the other thread gave back kA before waiting. Had it kept kA,
  // each thread would wait for the other. The test thread keeps kB meanwhile, so the other cannot
  // be done yet.
  gate->Also(kA);  // the test thread's second gate, the other order
  EXPECT_TRUE(gate->Holds(kA));
  EXPECT_FALSE(done.load());
  gate.reset();
  EXPECT_TRUE(test_support::Eventually("the other thread to end", [&] { return done.load(); }));
  other.join();
  EXPECT_GT(SObjectCallGate::BackOffCount(), backOffs);
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);

  // Many rounds of both orders on two threads all end.
  constexpr int kRounds = 2000;
  std::atomic<int> rounds{0};
  auto run = [&](const void* first, const void* second) {
    for (int i = 0; i < kRounds; ++i) {
      SObjectCallGate call(first);
      call.Also(second);
      rounds++;
    }
  };
  std::thread forward(run, kA, kB);
  std::thread backward(run, kB, kA);
  // Both threads do 2000 rounds, so 4000 in all shows that neither got stuck.
  EXPECT_TRUE(test_support::Eventually("every round to end", [&] { return rounds.load() == 2 * kRounds; }));
  forward.join();
  backward.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
}

}  // namespace s_object_call_gate_test
