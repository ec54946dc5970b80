// A source's top-level code under run limits at their edges, and stopped
// from two threads at once, with the code catching what it can.
#include <atomic>
#include <cstdint>
#include <thread>

#include "support/eventually.h"
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_source_stop_attack_test {

using VantorSourceStopAttack = FunctionFixture;

TEST_F(VantorSourceStopAttack, RunLimitsAtTheirEdges) {
  struct Case {
    int64_t limit;
    const char16_t* text;
    LCompiler::SourceRun expected;
  };
  const Case cases[] = {
      {INT64_MAX, u"{ put(1); }", LCompiler::sourceRunDone},
      {INT64_MIN, u"{ put(2); }", LCompiler::sourceRunDone},
      {0, u"{ while (true) {} }", LCompiler::sourceRunTimedOut},
      {1, u"{ while (true) { try { while (true) {} } catch (Exception e) {} } }", LCompiler::sourceRunTimedOut},
      {1, u"{ while (true) { try { while (true) {} } finally { put(3); } } }", LCompiler::sourceRunTimedOut},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(LString(item.text).ToMultiByte());
    C().SetSourceRunLimit(item.limit);
    Source(item.text);
    EXPECT_EQ(C().GetLastSourceRun(), item.expected) << LString(Text()).ToMultiByte();
  }
}

TEST_F(VantorSourceStopAttack, TwoThreadsStopOneRunThenTheNextRunsToItsEnd) {
  C().SetSourceRunLimit(300000);  // a backstop: a lost stop ends as a time-out, and fails
  std::atomic<int32_t> answered{0};
  std::atomic<bool> ended{false};
  auto stopper = [&] {
    // Each stops until one stop lands and the run has gone.
    EXPECT_TRUE(test_support::Eventually("top-level code to stop", [&] {
      if (C().StopSourceRun()) answered++;
      return ended.load();
    }));
    C().StopSourceRun();  // once more, the run gone
  };
  std::thread first(stopper);
  std::thread second(stopper);
  Source(u"{ long n = 0; while (true) { n = n + 1; } }");
  ended = true;
  first.join();
  second.join();
  EXPECT_GE(answered.load(), 1);
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunStopped);
  C().SetSourceRunLimit(-1);
  Source(u"{ put(7); }");
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunDone) << LString(Text()).ToMultiByte();
  EXPECT_FALSE(Trace().empty());
}

}  // namespace
}  // namespace VantorCompilerTest
