/*
 * Runs small scripts under a debugger and checks where it stops, in what order, and how its
 * breakpoint list and line numbers behave. The recording debugger turns each hook call into an
 * event, and the fixture compiles and runs a text with that listener attached, so a test compares
 * events with positions looked up in the source. Marks have to be set before the compile, because
 * a script compiled without them reports no statements. The run mode is chosen before the script
 * starts or from within a break hook, where it decides what happens at the following statements.
 */
#include "kavren/ks_debugger.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"


namespace ks_debugger_test {
using namespace Kavren;
using kavren_test::MachineTest;

// Records every stop and step; an action may run at each break.
class RecordingDebugger : public KSDebugger {
 public:
  struct Event {
    int32_t reason;  // 0, 1; 2 for a breakpoint
    int32_t position;
    // Kept only for comparing; the recorder takes no reference.
    KSScript* script;
  };
  void OnBreak(KSContext*, int32_t reason, KSScript* script, int32_t position) override {
    events.push_back({reason, position, script});
    // The event is stored before the action runs, so an action finds the current stop in
    // events.back().
    if (onBreak) onBreak(*this);
  }
  void OnBreakpoint(KSContext*, Breakpoint breakpoint) override {
    events.push_back({2, breakpoint.position, breakpoint.script});
  }
  // Asked at statements while the debugger is not stepping. The count proves that the question was
  // put, even when the answer is no.
  bool IsBreakRequested() override {
    ++asked;
    return pause;
  }
  std::vector<Event> events;
  std::function<void(RecordingDebugger&)> onBreak;
  bool pause = false;
  int asked = 0;
};

// Statement starts: "var a = 1;" at 0, the function at 12, its two
// statements at 29 and 42, then "a = f();" at 56 and "a = a + 1;" at 66.
const char16_t kSource[] =
    u"var a = 1;\r\n"
    u"function f() {\r\n"
    u" var x = 2;\r\n"
    u" return x;\r\n"
    u"}\r\n"
    u"a = f();\r\n"
    u"a = a + 1;\r\n";

class DebuggerTest : public MachineTest {
 protected:
  // Compiles and runs the text in one call, with the listener attached only for that time, since
  // the debugger is a local of the test. The callers go on using the returned script without
  // releasing it.
  KSScript* Run(KSDebugger* debugger, bool marks = true, const char16_t* text = kSource) {
    vm->SetDebugMarks(marks ? 1 : 0);
    ctx->SetDebugListener(debugger);
    KSScript* script = vm->CompileScript(ctx, text, u"debug.ks");
    ctx->RemoveDebugListener(debugger);
    EXPECT_FALSE(ctx->HasException());
    ctx->ClearException();
    return script;
  }
  // Finds the first match, so a piece has to be long enough to be unique: "a = " alone would match
  // inside "var a = 1;".
  static int32_t At(const char16_t* piece) {
    return static_cast<int32_t>(std::u16string(kSource).find(piece));
  }
  static std::vector<int32_t> Positions(const RecordingDebugger& d, int32_t reason) {
    std::vector<int32_t> out;
    for (const auto& e : d.events)
      if (e.reason == reason) out.push_back(e.position);
    return out;
  }
};

TEST_F(DebuggerTest, ANewDebuggerStopsAtTheFirstStatementOnly) {
  RecordingDebugger debugger;
  EXPECT_EQ(debugger.GetMode(), KSDebugger::kStepCount);
  EXPECT_EQ(debugger.GetStepCount(), 1u);
  KSScript* script = Run(&debugger);
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(debugger.events.size(), 1u);
  EXPECT_EQ(debugger.events[0].reason, 1);
  EXPECT_EQ(debugger.events[0].position, 0);
  EXPECT_EQ(debugger.events[0].script, script);
  EXPECT_GT(debugger.asked, 0);  // the other statements asked for a pause
  EXPECT_EQ(debugger.GetDepth(), 0u);  // each call entered and left
}

TEST_F(DebuggerTest, StepCountsDownAndStopsAtTheLast) {
  RecordingDebugger debugger;
  // The declaration of f is a statement with its own mark and uses up one step. The three steps
  // are therefore "var a", "function" and "a = f()", and only the last has reason 1.
  debugger.Step(3);
  Run(&debugger);
  ASSERT_EQ(debugger.events.size(), 3u);
  EXPECT_EQ(debugger.events[0].reason, 0);
  EXPECT_EQ(debugger.events[1].reason, 0);
  EXPECT_EQ(debugger.events[2].reason, 1);
  EXPECT_EQ(debugger.events[0].position, At(u"var a"));
  EXPECT_EQ(debugger.events[1].position, At(u"function"));
  EXPECT_EQ(debugger.events[2].position, At(u"a = f()"));
}

TEST_F(DebuggerTest, StepOverACallStopsAtTheNextStatementNotInside) {
  RecordingDebugger debugger;
  debugger.Step(3);  // stops at "a = f();"
  // Only a real stop renews the step over; the two counted steps before it have to run down
  // undisturbed.
  debugger.onBreak = [](RecordingDebugger& d) {
    if (d.events.back().reason == 1) d.StepOver();
  };
  Run(&debugger);
  const std::vector<int32_t> stops = Positions(debugger, 1);
  ASSERT_GE(stops.size(), 2u);
  EXPECT_EQ(stops[0], At(u"a = f()"));
  EXPECT_EQ(stops[1], At(u"a = a + 1"));
  for (int32_t p : stops) {
    EXPECT_NE(p, At(u"var x"));
    EXPECT_NE(p, At(u"return x"));
  }
}

TEST_F(DebuggerTest, StepByOneAtACallGoesIntoTheFunction) {
  RecordingDebugger into;
  into.Step(3);
  into.onBreak = [](RecordingDebugger& d) {
    // The first stop is the third event, so the size limit lets Step(1) be given just once. The
    // fourth event is the stop inside f, and the script then runs to its end.
    if (d.events.back().reason == 1 && d.events.size() < 4) d.Step(1);
  };
  Run(&into);
  const std::vector<int32_t> inside = Positions(into, 1);
  ASSERT_GE(inside.size(), 2u);
  EXPECT_EQ(inside[1], At(u"var x"));
}

TEST_F(DebuggerTest, BreakpointsAtMarksAreReachedAndOthersNever) {
  RecordingDebugger debugger;
  debugger.Run();
  // The script is known only once compiled: a first run finds it.
  KSScript* first = Run(&debugger);
  ASSERT_NE(first, nullptr);
  // Looks for a mark within a range of positions and returns its position, or -1. "= 1;" lies at
  // 6, inside the statement that starts at 0, so the range from 6 to 8 holds none.
  const int32_t markedLine = first->FindStatementMark(At(u"a = a + 1"), At(u"a = a + 1") + 10);
  EXPECT_EQ(markedLine, At(u"a = a + 1"));
  EXPECT_EQ(first->FindStatementMark(At(u"= 1;"), At(u"= 1;") + 2), -1);

  // Breakpoints are per script: the same text compiled again is a new one.
  vm->SetDebugMarks(1);
  ctx->SetDebugListener(&debugger);
  KSScript* second = new KSScript;
  second->SetDebugMarks(true);
  ctx->RemoveDebugListener(&debugger);
  second->Release();

  debugger.AddBreakpoint(first, markedLine);
  debugger.AddBreakpoint(first, At(u"= 1;"));  // no mark there
  // Runs the compiled script again instead of compiling the text anew, because the breakpoints are
  // tied to this script object.
  KSCodeStream stream(first, 0, -1);
  ctx->SetDebugListener(&debugger);
  ctx->ReleaseObject(ctx->RunCode(stream, nullptr));
  ctx->RemoveDebugListener(&debugger);
  const std::vector<int32_t> hits = Positions(debugger, 2);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], markedLine);
  debugger.ClearBreakpoints();
}

TEST_F(DebuggerTest, BreakpointListOperations) {
  KSDebugger debugger;
  // The list only compares script pointers, so invented addresses will do. They must not reach a
  // function that reads the script, such as GetLineNumber.
  auto* script = reinterpret_cast<KSScript*>(uintptr_t{0x1000});
  auto* other = reinterpret_cast<KSScript*>(uintptr_t{0x2000});
  EXPECT_EQ(debugger.AddBreakpoint(script, 20), 0);
  EXPECT_EQ(debugger.AddBreakpoint(other, 12), 1);
  EXPECT_EQ(debugger.AddBreakpoint(script, 10), 2);
  EXPECT_EQ(debugger.AddBreakpoint(script, 10), 3);  // duplicates are kept
  // The range includes its start and excludes its end. Entries 2 and 3 both match at 10, and the
  // lower index is returned.
  EXPECT_EQ(debugger.FindBreakpointInRange(script, 10, 20), 2);
  EXPECT_EQ(debugger.FindBreakpointInRange(script, 11, 20), -1);  // 20 is past the end
  EXPECT_EQ(debugger.FindBreakpointInRange(script, 20, 21), 0);
  EXPECT_EQ(debugger.FindBreakpointInRange(other, 0, 100), 1);
  EXPECT_EQ(debugger.FindBreakpoint(script, 10), 2);
  EXPECT_EQ(debugger.FindBreakpoint(other, 10), -1);
  // Removing by value takes out one of the two equal entries; the other is still found at index 2.
  debugger.RemoveBreakpoint({script, 10});
  EXPECT_EQ(debugger.GetBreakpointCount(), 3);
  EXPECT_EQ(debugger.FindBreakpoint(script, 10), 2);
  // Indices outside the list are ignored on removal and give null on access.
  debugger.RemoveBreakpointAt(7);
  debugger.RemoveBreakpointAt(-1);
  EXPECT_EQ(debugger.GetBreakpointCount(), 3);
  EXPECT_EQ(debugger.GetBreakpointAt(3), nullptr);
  EXPECT_EQ(debugger.GetBreakpointAt(-1), nullptr);
  ASSERT_NE(debugger.GetBreakpointAt(1), nullptr);
  EXPECT_EQ(debugger.GetBreakpointAt(1)->script, other);
  debugger.ClearBreakpoints();
  EXPECT_EQ(debugger.GetBreakpointCount(), 0);
}

TEST_F(DebuggerTest, LineNumbersCountCrLfCrAndLf) {
  RecordingDebugger debugger;
  debugger.Run();
  // CR LF counts as one line break, a single CR or LF as one each. The lines start at 0, 12, 23
  // and 34.
  KSScript* script = Run(&debugger, true, u"var a = 1;\r\nvar b = 2;\rvar c = 3;\nvar d = 4;");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(KSDebugger::GetLineNumber(script, 0), 1);
  EXPECT_EQ(KSDebugger::GetLineNumber(script, 12), 2);
  EXPECT_EQ(KSDebugger::GetLineNumber(script, 23), 3);
  EXPECT_EQ(KSDebugger::GetLineNumber(script, 34), 4);
  EXPECT_EQ(KSDebugger::GetLineNumber({script, 100000}), 4);  // clamped to the text
  // A negative position is clamped to the first line, while 0 is kept for a missing script.
  EXPECT_EQ(KSDebugger::GetLineNumber(script, -5), 1);
  EXPECT_EQ(KSDebugger::GetLineNumber(nullptr, 3), 0);
}

TEST_F(DebuggerTest, APauseRequestStopsAtTheNextStatement) {
  RecordingDebugger debugger;
  debugger.Run();
  debugger.pause = true;
  // The action takes the request back at the first stop; if it stayed set, the later statements
  // would stop as well.
  debugger.onBreak = [](RecordingDebugger& d) { d.pause = false; };
  Run(&debugger);
  ASSERT_EQ(debugger.events.size(), 1u);
  EXPECT_EQ(debugger.events[0].reason, 1);
  EXPECT_EQ(debugger.events[0].position, 0);
}

TEST_F(DebuggerTest, WithoutMarksNoStatementEventButCallsAreTold) {
  // Replaces the statement and call hooks with counters, so nothing here depends on the stepping
  // logic.
  struct Counting : KSDebugger {
    void OnStatement(KSContext*, KSScript*, int32_t) override { ++statements; }
    void OnFunctionEnter(KSContext*, KSFunctionPrototype*) override { ++enters; }
    void OnFunctionLeave(KSContext*, KSScript* script, int32_t) override {
      ++leaves;
      lastScript = script;
    }
    int statements = 0, enters = 0, leaves = 0;
    KSScript* lastScript = nullptr;
  } counting;
  KSScript* script = Run(&counting, false);
  EXPECT_EQ(counting.statements, 0);
  // Only the call of f is counted; the top level of the script is not reported as a function.
  EXPECT_EQ(counting.enters, 1);
  EXPECT_EQ(counting.leaves, 1);
  EXPECT_EQ(counting.lastScript, script);
}

TEST_F(DebuggerTest, WithMarksEveryStatementIsTold) {
  RecordingDebugger debugger;
  // 100 is more than the script has statements, so the count never runs out and each one is
  // reported with reason 0. The two statements of f come between its call and the next top-level
  // one, in the order they run.
  debugger.Step(100);
  Run(&debugger);
  EXPECT_EQ(Positions(debugger, 0),
            (std::vector<int32_t>{At(u"var a"), At(u"function"), At(u"a = f()"), At(u"var x"), At(u"return x"),
                                  At(u"a = a + 1")}));
}

}  // namespace

namespace ks_debugger_test {

TEST_F(DebuggerTest, AListenerThatDetachesItselfStopsGettingEvents) {
  // Detaches itself from within its own hook, so the machine has to look the listener up again
  // after the call and not go on with the old one.
  struct Leaving : KSDebugger {
    void OnStatement(KSContext* context, KSScript*, int32_t) override {
      ++statements;
      context->RemoveDebugListener(this);
    }
    int statements = 0;
  } leaving;
  // Set up by hand and not through Run, whose own RemoveDebugListener would hide whether the hook
  // had already detached the listener.
  vm->SetDebugMarks(1);
  ctx->SetDebugListener(&leaving);
  ASSERT_NE(vm->CompileScript(ctx, kSource, u"leave.ks"), nullptr);
  EXPECT_EQ(ctx->GetDebugListener(), nullptr);
  EXPECT_EQ(leaving.statements, 1);
  EXPECT_FALSE(ctx->HasException());
}

}  // namespace
