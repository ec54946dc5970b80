// Hostile texts for the loops, switch, try and the special operators:
// deep nesting, very many cases, clauses and labels, and a working script
// cut at every character. Each compiles (or fails) without crashing or
// recursing without bound, and leaves the heaps as they were.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_control_flow_hostile_test {

// Builds script texts that are very deep, very long, cut short or compiled in parallel, and checks
// the outward result: a null function with a message, or a function that runs to the expected
// number. In the first three tests the fixture's Statements compiles a text, and Run executes what
// came out where a run is wanted. Repeat and Number assemble the large texts from small parts. The
// last test bypasses Statements and calls LCompiler directly from four threads that share one
// machine.
class VantorControlFlowHostile : public StatementFixture {
 protected:
  static std::u16string Repeat(const std::u16string& part, int count) {
    std::u16string text;
    for (int i = 0; i < count; i++) text += part;
    return text;
  }
  static std::u16string Number(int64_t value) { return std::u16string(LString().IntegerOf(value)); }
};

TEST_F(VantorControlFlowHostile, DeepNestingReportsInsteadOfRecursing) {
  // A parser that spent a native stack frame on each of 100000 levels would risk running out of
  // stack. The if and while texts are complete statements, so it is the depth that gets them
  // refused; the do and switch texts are also left open at their end.
  const int depth = 100000;
  const std::u16string texts[] = {
      u"long x = 1; " + Repeat(u"if (x) ", depth) + u"x = 2; return x;",
      u"long x = 1; " + Repeat(u"while (x < 0) ", depth) + u"x = 2; return x;",
      u"long x = 1; " + Repeat(u"for (;x < 0;) ", depth) + u"x = 2; return x;",
      u"long x = 1; " + Repeat(u"try ", depth) + u"x = 2; return x;",
      u"long x = 1; " + Repeat(u"do { ", depth) + u"x = 2;",
      u"long x = 1; return " + Repeat(u"x ? ", depth) + u"1" + Repeat(u" : 0", depth) + u";",
      u"int a[3] = [0, 1, 2]; return " + Repeat(u"a[", depth) + u"0" + Repeat(u"]", depth) + u";",
      u"long x = 1; return " + Repeat(u"(x && ", depth) + u"x" + Repeat(u")", depth) + u" ? 1 : 0;",
      u"return " + Repeat(u"sizeof ", depth) + u"1;",
      u"long x = 1; switch (x) { " + Repeat(u"case 1: { ", depth) + u"}",
  };
  for (const auto& text : texts) {
    // The trace takes the first 40 characters, since a whole text runs to hundreds of thousands.
    SCOPED_TRACE(LString(text.substr(0, 40)).ToMultiByte());
    LFunctionObj* function = Statements(text);
    EXPECT_EQ(function, nullptr);
    EXPECT_FALSE(m_messages.empty());
  }
}

TEST_F(VantorControlFlowHostile, LongChainsCompileAndRun) {
  const int count = 3000;
  // A switch of many cases, a default in the middle.
  std::u16string cases;
  for (int i = 0; i < count; i++) {
    // The default lands just before case 1500. So x = 2999 has to be compared past it to reach
    // 2999 * 2 = 5998, while x = -5 matches no case and must still find its way back to it for -1.
    if (i == count / 2) cases += u"default: r = -1; break; ";
    cases += u"case " + Number(i) + u": r = " + Number(i * 2) + u"; break; ";
  }
  const struct {
    std::u16string text;
    int64_t expected;
  } runs[] = {
      {u"long r = 0; long x = 2999; switch (x) { " + cases + u"} return r;", 5998},
      {u"long r = 0; long x = 7; switch (x) { " + cases + u"} return r;", 14},
      {u"long r = 0; long x = -5; switch (x) { " + cases + u"} return r;", -1},
      {u"long x = 1; return (" + Repeat(u"x && ", count) + u"x) ? 1 : 0;", 1},
      {u"long x = 0; return (" + Repeat(u"x || ", count) + u"x) ? 1 : 0;", 0},
      {u"long s = 0; " + Repeat(u"if (s >= 0) s++; ", count) + u"return s;", count},
      {u"long s = 0; " + Repeat(u"try { s++; } catch (String m) { s = -1; } ", count / 10) + u"return s;", count / 10},
      {u"long s = 0; try { throw \"x\"; } " + Repeat(u"catch (Integer i) { s = -1; } ", count / 10) +
           u"catch (String m) { s = 1; } return s;",
       1},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text.substr(0, 60)).ToMultiByte());
    LFunctionObj* function = Statements(run.text);
    ASSERT_NE(function, nullptr) << LString(m_messages.substr(0, 400)).ToMultiByte();
    const auto result = Run(function);
    EXPECT_FALSE(result.exception);
    // The slot is read as a signed number because the default row expects -1.
    EXPECT_EQ(int64_t(result.value.m_slot), run.expected);
  }
  // Many gotos to labels before and after them.
  std::u16string jumps = u"long s = 0; goto E0; ";
  // Control zigzags through each round: goto E0 jumps ahead, E0 jumps back to B0, B0 counts and
  // jumps ahead to E1 in the next round. With 300 rounds every B label is passed once, so s ends
  // at 300.
  for (int i = 0; i < count / 10; i++) {
    jumps += u"B" + Number(i) + u": s++; goto E" + Number(i + 1) + u"; E" + Number(i) + u": goto B" + Number(i) + u"; ";
  }
  // The last round jumps to E300, which the loop does not write, so the label is added here
  // together with the return.
  jumps += u"E" + Number(count / 10) + u": return s;";
  LFunctionObj* function = Statements(jumps);
  ASSERT_NE(function, nullptr) << LString(m_messages.substr(0, 400)).ToMultiByte();
  EXPECT_EQ(int64_t(Run(function).value.m_slot), count / 10);
}

TEST_F(VantorControlFlowHostile, AScriptCutAtEveryCharacterNeverBreaks) {
  const std::u16string script =
      u"long s = 0; int a[3] = [1, 2, 3]; for (int i = 0; i < 3; i++) { if (i == 1) continue; s += a[i]; } "
      u"for (x : [4, 5]) s = s * 10 + x; for (k in {p: 1}) s += sizeof k; long n = 2; "
      u"switch (n) { case 1: s++; default: s--; case 2: s += 2; break; } "
      u"do { s++; } while (s < 0); forever { break; } L: if (s < 0) goto L; "
      u"try { throw \"e\"; } catch (Integer q) { s = 0; } catch (String m) { s += sizeof m; } finally { s++; } "
      u"boolean b = s > 0 && s < 100000 || false; return b ? s : sizeof(int);";
  LFunctionObj* whole = Statements(script);
  ASSERT_NE(whole, nullptr) << LString(m_messages).ToMultiByte();
  EXPECT_FALSE(Run(whole).exception);
  // Starts with the empty text and stops one character short of the whole script, which was
  // compiled and run above.
  for (size_t length = 0; length < script.size(); length++) {
    const std::u16string text = script.substr(0, length);
    LFunctionObj* function = Statements(text);
    if (function) {
      // The result is open, but the run has to end: after a change to the script, a prefix that
      // compiles into an endless loop would hang the test here.
      const auto result = Run(function);
      (void)result;
    }
    m_compiled.clear();
  }
}

TEST_F(VantorControlFlowHostile, ThreadsCompileControlFlowOnOneMachine) {
  LVirtualMachine* vm = m_vm;
  // All four threads add to these counters. The threads make no test assertions themselves; the
  // totals are compared after the join.
  std::atomic<int> compiled{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([vm, t, &compiled, &refused] {
      // Runs on the new thread itself, ahead of its first string and its first compile.
      vm->SetCurrent();
      for (int i = 0; i < 30; i++) {
        // Each round has its own message string, so the threads share the machine but no message
        // buffer.
        LString messages;
        const std::u16string text = u"long s = " + Number(t) + u"; for (x : [1, 2]) s += x; switch (s) { case 1: s++; "
                                    u"default: s--; } try { throw \"e\"; } catch (String m) { s += sizeof m; } "
                                    u"return s > 0 && s < 9 ? s : 0;";
        compiled += bool(LCompiler::CompileStatementsAsFunc(*vm, LString(text), LType(typeInt64), nullptr, &messages));
        // The unknown name in the case makes this text fail, so good and bad compiles alternate on
        // each thread. 4 threads times 30 rounds gives 120 of each.
        refused += !LCompiler::CompileStatementsAsFunc(*vm, LString(u"switch (1) { case nothing: break; }"), LType(),
                                                       nullptr, &messages);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(compiled.load(), 120);
  EXPECT_EQ(refused.load(), 120);
}

}  // namespace
}  // namespace VantorCompilerTest
