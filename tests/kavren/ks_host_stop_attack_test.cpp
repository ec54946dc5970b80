// A host's run time limit against scripts that wait: a wait on a monitor,
// with and without a time of its own, and the context's own sleep and wait.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/s_synchronism.h"

namespace ks_host_stop_attack_test {

using namespace Kavren;
using kavren_test::MachineTest;

class HostStopAttack : public MachineTest {
 protected:
  // Runs the load on a thread of its own; when it has not returned by the
  // wait's deadline the host stops it, so a failing case still ends.
  KSVirtualMachine::LoadResult LoadAndAwait(const char16_t* text, bool* endedByItself) {
    std::atomic<bool> done{false};
    KSScript* script = nullptr;
    std::thread runner([&] {
      script = vm->LoadScriptText(text, nullptr, nullptr);
      done = true;
    });
    *endedByItself = test_support::Eventually("the load to end", [&] { return done.load(); }, 20000);
    while (!done.load()) {
      vm->StopScripts();
      std::this_thread::yield();
    }
    runner.join();
    EXPECT_EQ(script, nullptr);
    return vm->GetLastLoadResult();
  }
};

TEST_F(HostStopAttack, AScriptWaitingOnAMonitorEndsAtTheRunTimeLimit) {
  const char16_t* waits[] = {
      u"var a = new HashMap(); synchronized (a) { a.wait(); }",
      u"var b = new HashMap(); synchronized (b) { b.wait(1000000000); }",
      u"function f(m) { synchronized (m) { m.wait(); } }\nf(new HashMap());",
  };
  vm->SetRunTimeLimit(30);
  for (const char16_t* text : waits) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    bool ended = false;
    EXPECT_EQ(LoadAndAwait(text, &ended), KSVirtualMachine::kLoadTimedOut);
    EXPECT_TRUE(ended);
  }
}

TEST_F(HostStopAttack, TheContextsSleepAndWaitEndAtItsDeadline) {
  MSystem::SSignalEvent never;
  ASSERT_EQ(never.Create(0), 0);
  struct Case {
    const char* name;
    int32_t (*wait)(KSContext&, MSystem::SSignalEvent&);
  };
  const Case cases[] = {
      {"sleep", [](KSContext& c, MSystem::SSignalEvent&) { return c.Sleep(1000000000); }},
      {"wait for ever", [](KSContext& c, MSystem::SSignalEvent& e) { return c.WaitFor(&e, -1); }},
      {"wait long", [](KSContext& c, MSystem::SSignalEvent& e) { return c.WaitFor(&e, 1000000000); }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    KSContext context(vm, nullptr);
    context.SetRunDeadline(platform::TickCount64() + 20);
    std::atomic<bool> done{false};
    int32_t result = -1;
    std::thread waiter([&] {
      result = item.wait(context, never);
      done = true;
    });
    EXPECT_TRUE(test_support::Eventually("the wait to end", [&] { return done.load(); }, 20000));
    if (!done.load()) context.Abort();
    waiter.join();
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(context.IsTimedOut());
    EXPECT_EQ(context.GetControlState(), kStateAbort);
  }
}

}  // namespace

namespace ks_host_stop_attack_test {

// Two host threads load on one machine at once, each a script failing in a
// way of its own: each reads the result and error of its own load.
TEST_F(HostStopAttack, TwoThreadsLoadingAtOnceEachReadTheirOwnFailure) {
  struct Side {
    const char16_t* text;
    KSVirtualMachine::LoadResult expected;
    int32_t line;
    int32_t wrong = 0;
  };
  Side sides[] = {
      {u"var x = 1;\nvar y = (;", KSVirtualMachine::kLoadSyntaxError, 2},
      {u"\n\n\nnosuch();", KSVirtualMachine::kLoadRunError, 4},
  };
  std::atomic<int32_t> ready{0};
  auto work = [&](Side& side) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      KSScript* script = vm->LoadScriptText(side.text, nullptr, nullptr);
      const KSVirtualMachine::Message* error = vm->GetLastError();
      if (script || vm->GetLastLoadResult() != side.expected || !error || error->line != side.line) ++side.wrong;
    }
  };
  std::thread first(work, std::ref(sides[0]));
  std::thread second(work, std::ref(sides[1]));
  first.join();
  second.join();
  EXPECT_EQ(sides[0].wrong, 0);
  EXPECT_EQ(sides[1].wrong, 0);
}

}  // namespace

namespace ks_host_stop_attack_test {

TEST_F(HostStopAttack, AnImportedRunawayEndsAtTheRunTimeLimit) {
  TempDir dir;
  {
    std::ofstream out(dir.Path() + "/spin.ks", std::ios::binary);
    out << "var spins = 0;\nwhile (true) { spins++; }\n";
  }
  vm->AddIncludePath(std::u16string(dir.Path().begin(), dir.Path().end()).c_str());
  vm->SetRunTimeLimit(30);
  bool ended = false;
  EXPECT_EQ(LoadAndAwait(u"import \"spin.ks\";", &ended), KSVirtualMachine::kLoadTimedOut);
  EXPECT_TRUE(ended);
}

}  // namespace
