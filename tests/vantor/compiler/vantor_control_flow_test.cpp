// Loops, if and switch, jumps, and the index, logical, conditional and
// sizeof operators compiled from statements and run: results against the
// computation written out, the stack pointer equal before and after each
// call, the shapes of the emitted code and the messages of wrong texts.
#include <cstdint>
#include <string>
#include <vector>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_control_flow_test {

// Compiles short statement texts and checks them from several sides: the number they return, the
// messages they raise, the listing of their code words and the kind of a single index expression.
// Tests of plain values hand rows to ExpectValues, which sends each text through Value; that
// compiles the text, runs it and compares the stack pointer. Tests that need an object as result,
// a refused text or a listing call Statements themselves. The last test goes below whole texts and
// asks the compiler for one element expression at a time.
class VantorControlFlow : public StatementFixture {
 protected:
  // Compiles and runs; the stack pointer must come back where it was.
  int64_t Value(const std::u16string& text) {
    LFunctionObj* function = Statements(text);
    // A method that returns a value cannot use the ASSERT macros, so the failure is added by hand.
    // INT64_MIN is a result no row expects; the row fails and the remaining rows still run.
    if (!function) {
      ADD_FAILURE() << "not compiled: " << LString(m_messages).ToMultiByte();
      return INT64_MIN;
    }
    LContext::Registers before;
    // The registers are saved directly around Run, so a difference in sp comes from the call and
    // not from compiling. A jump that drops one slot too many or too few shows up here even when
    // the returned number is right.
    m_context->SaveRegisters(before);
    const auto run = Run(function);
    LContext::Registers after;
    m_context->SaveRegisters(after);
    EXPECT_EQ(before.sp, after.sp);
    EXPECT_FALSE(run.exception) << LString(m_messages).ToMultiByte();
    return int64_t(run.value.m_slot);
  }
  struct Case {
    const char16_t* text;
    int64_t expected;
  };
  // The checks inside do not stop at a failure, so one wrong row does not hide the rows after it.
  // The trace names the text that failed.
  void ExpectValues(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(LString(c.text).ToMultiByte());
      EXPECT_EQ(Value(c.text), c.expected);
    }
  }
};

TEST_F(VantorControlFlow, LoopsComputeWhatTheyShould) {
  // Most results are digit strings that show the order of the rounds. In the row for 134, i = 1
  // appends 1, i = 2 continues the while loop from inside the switch and appends nothing, i = 3
  // breaks out of the switch alone and appends 3, and i = 4 appends 4. The do block without a
  // while runs once, and its continue skips s = 9. The nested loops go 0, 1, 4, then 8, 17, 36,
  // then 72, 145, 292.
  ExpectValues({
      {u"long s = 0; for (int i = 0; i < 10; i++) s += i; return s;", 45},
      {u"long s = 0; int i = 0; while (i < 5) { s = s * 10 + i; i++; } return s;", 1234},
      {u"long s = 0; int i = 0; do { s += 2; i++; } while (i < 3); return s;", 6},
      {u"long s = 0; forever { s++; if (s == 7) break; } return s;", 7},
      {u"long s = 0; for (int i = 0; i < 6; i++) { if (i % 2 == 0) continue; s += i; } return s;", 9},
      {u"long s = 0; int i = 0; L: s += i; i++; if (i < 4) goto L; return s;", 6},
      {u"long s = 0; int i = 0; while (i < 4) { i++; switch (i) { case 2: continue; case 3: break; } "
       u"s = s * 10 + i; } return s;",
       134},
      {u"long s = 0; for (int i = 0; ; i++) { if (i > 3) break; s += i; } return s;", 6},
      {u"long s = 0; int i = 0; for (; i < 3;) { s += 5; i++; } return s;", 15},
      {u"long s = 0; do { s = 4; continue; s = 9; }; return s;", 4},
      {u"long s = 0; for (int i = 0; i < 3; i++) for (int j = 0; j < 3; j++) s = s * 2 + j; return s;", 292},
  });
}

TEST_F(VantorControlFlow, SwitchRunsTheMatchingCaseAndEnds) {
  // Running off the end of a case does not enter the next body as in C; it enters the next
  // comparison. For x = 2, r becomes 20, the test against 3 fails and default sets 99. For x = 3
  // only r += 3 runs, on the initial 0.
  const std::u16string body =
      u"switch (x) { case 1: r = 10; break; case 2: r = 20; case 3: r += 3; break; default: r = 99; } return r;";
  // Case 2 runs on into the failed comparison of case 3 and so to default.
  const struct {
    int64_t x;
    int64_t r;
  } runs[] = {{1, 10}, {2, 99}, {3, 3}, {5, 99}};
  for (const auto& run : runs) {
    // x is written into the text as a literal, so each run compiles its own function.
    const std::u16string text = u"long r = 0; long x = " + std::u16string(LString().IntegerOf(run.x)) + u"; " + body;
    SCOPED_TRACE(LString(text).ToMultiByte());
    EXPECT_EQ(Value(text), run.r);
  }
  // Behind a default, running on enters the next body without a comparison. With x = 1, case 1
  // gives 1, default adds 2 and case 3 adds 30 although x is not 3, which makes 33. A failed
  // comparison still looks past the default first: x = 3 goes straight to case 3 for 30, and x = 9
  // finds no match, returns to default and runs on for 2 + 30 = 32.
  ExpectValues({
      {u"long n = 0; long x = 1; switch (x) { case 1: n += 1; case 2: n += 2; } return n;", 1},
      {u"long n = 0; long x = 2; switch (x) { case 1: n += 1; case 2: n += 2; } return n;", 2},
      {u"long n = 0; long x = 7; switch (x) { case 1: n += 1; } return n;", 0},
      {u"long n = 0; long x = 7; switch (x) { } return n;", 0},
      {u"long n = 0; long x = 7; switch (x) { default: n = 5; } return n;", 5},
      // Cases after a default: the chain of comparisons ends.
      {u"long n = 0; long x = 2; switch (x) { default: n++; case 1: n += 10; } return n;", 11},
      {u"long n = 0; long x = 1; switch (x) { default: n++; case 1: n += 10; } return n;", 10},
      {u"long n = 0; long x = 1; switch (x) { case 1: n = 1; default: n += 2; case 3: n += 30; } return n;", 33},
      {u"long n = 0; long x = 3; switch (x) { case 1: n = 1; default: n += 2; case 3: n += 30; } return n;", 30},
      {u"long n = 0; long x = 9; switch (x) { case 1: n = 1; default: n += 2; case 3: n += 30; } return n;", 32},
      {u"long n = 0; long x = 9; switch (x) { case 1: n = 1; default: n += 2; break; case 3: n += 30; } return n;",
       2},
      {u"long n = 0; long x = 3; switch (x) { case 1: n = 1; default: n += 2; case 3: n += 30; case 4: n += 400; } "
       u"return n;",
       430},
  });
}

TEST_F(VantorControlFlow, IfElseAndTheLogicalAndConditionalOperators) {
  // The divisions by a zero variable are there to show that the skipped operand is not evaluated.
  // With a = 4, 10 / 4 is 2 and the right side does decide. In c ? 1 : 300 the result keeps eight
  // bits, so 300 comes back as 300 - 256 = 44. The last row shows that a second conditional
  // belongs to the else branch of the first.
  ExpectValues({
      {u"long a = 3; if (a > 2) return 1; else return 2;", 1},
      {u"long a = 1; if (a > 2) return 1; else return 2;", 2},
      {u"long a = 1; long r = 5; if (a > 2) r = 1; return r;", 5},
      {u"long a = 0; return (a != 0 && 10 / a > 1) ? 1 : 2;", 2},
      {u"long a = 4; return (a != 0 && 10 / a > 1) ? 1 : 2;", 1},
      {u"long a = 0; return (a == 0 || 10 / a > 1) ? 1 : 2;", 1},
      {u"long z = 0; boolean b = false && 10 / z > 0; return b ? 1 : 0;", 0},
      {u"long z = 0; boolean b = true || 10 / z > 0; return b ? 1 : 0;", 1},
      {u"long z = 0; return true ? 1 : 10 / z;", 1},
      {u"long z = 0; return false ? 10 / z : 3;", 3},
      {u"boolean c = true; return c ? 1 : 300;", 1},
      {u"boolean c = false; return c ? 1 : 300;", 44},
      {u"boolean a = true; boolean b = false; return (a && b) ? 1 : 0;", 0},
      {u"boolean a = true; boolean b = true; return (a && b) ? 1 : 0;", 1},
      {u"boolean a = false; boolean b = true; return (a || b) ? 1 : 0;", 1},
      {u"boolean a = false; boolean b = false; return (a || b) ? 1 : 0;", 0},
      {u"long x = 2; return x == 1 ? 10 : x == 2 ? 20 : 30;", 20},
  });
}

TEST_F(VantorControlFlow, IndexesAndCollectionLoops) {
  // A colon walks the values, while in walks the positions, or the keys of a map. So [7, 8, 9]
  // gives 789 with a colon but 0, 1, 2 and thus 12 with in, and the keys a and bb have lengths 1 +
  // 2 = 3. The characters of "ab" are 97 and 98, hence 97 * 1000 + 98 = 97098. An empty array and
  // a null array both give no rounds. In the nested loops s grows as 13, 1314, 131423, 13142324.
  ExpectValues({
      {u"int a[3] = [1, 2, 3]; return a[0] + a[1] * 10 + a[2] * 100;", 321},
      {u"int a[3] = [1, 2, 3]; a[1] = 7; return a[1];", 7},
      {u"long s = 0; int a[3] = [4, 5, 6]; for (x : a) s = s * 10 + x; return s;", 456},
      {u"long s = 0; for (i in [7, 8, 9]) s = s * 10 + i; return s;", 12},
      {u"long s = 0; for (x : [7, 8, 9]) s = s * 10 + x; return s;", 789},
      {u"long s = 0; for (k in {a: 1, bb: 2}) s += sizeof k; return s;", 3},
      {u"long s = 0; for (x : []) s++; return s;", 0},
      {u"long s = 0; for (c : \"ab\") s = s * 1000 + c; return s;", 97098},
      {u"long s = 0; for (i in \"abc\") s = s * 10 + i + 1; return s;", 123},
      {u"long s = 0; for (v : {a: 1, b: 2}) s = s * 10 + v; return s;", 12},
      {u"long s = 0; Array a = null; for (x : a) s++; return s;", 0},
      {u"long s = 0; for (x : [1, 2, 3]) { if (0 + x == 2) continue; s = s * 10 + x; } return s;", 13},
      {u"long s = 0; for (x : [1, 2, 3]) { if (0 + x == 2) break; s = s * 10 + x; } return s;", 1},
      {u"long s = 0; for (x : [1, 2]) for (y : [3, 4]) { s = s * 10 + x; s = s * 10 + y; } return s;", 13142324},
  });
}

TEST_F(VantorControlFlow, SizeofGivesBytesAndElementCounts) {
  // A type or a native value is measured in bytes, and x + 1 stays a four-byte int. An array
  // literal is counted in elements, so three ints give 3 and not 12.
  ExpectValues({
      {u"return sizeof(int);", 4},
      {u"return sizeof(long);", 8},
      {u"return sizeof(boolean);", 1},
      {u"return sizeof(TVec);", 12},
      {u"int x = 1; return sizeof(x + 1);", 4},
      {u"int x = 1; return sizeof x;", 4},
      {u"return sizeof [1, 2, 3];", 3},
  });
}

TEST_F(VantorControlFlow, TryCatchFinallyAndThrow) {
  // A digit appended by a finally clause shows when it ran. In the row for 9199 round 0 leaves 9,
  // round 1 makes 91 and then 919, and round 2 breaks before its own digit but still passes the
  // finally, giving 9199. In the last row the continue skips one s += 1 but no s += 10, so the sum
  // is 11 + 10 + 11 = 32. A thrown string passes an Integer clause and is caught by a later or
  // outer String clause.
  ExpectValues({
      {u"long s = 0; try { s = 1; throw \"e\"; } catch (String m) { s = s * 10 + 2; } return s;", 12},
      {u"long s = 0; try { try { throw \"e\"; } catch (Integer i) { s = 1; } } catch (String m) { s = s * 10 + 2; } "
       u"return s;",
       2},
      {u"long s = 0; for (int i = 0; i < 5; i++) { try { if (i == 2) break; s = s * 10 + i; } "
       u"finally { s = s * 10 + 9; } } return s;",
       9199},
      {u"long s = 0; try { s = 5; } finally { s = s + 1; } return s;", 6},
      {u"long s = 0; try { s = 5; } catch { s = 7; } return s;", 5},
      {u"long s = 0; try { throw \"x\"; } catch { s = 7; } return s;", 7},
      {u"long s = 0; try { throw \"x\"; } catch (String m) { s = sizeof m; } finally { s += 10; } return s;", 11},
      {u"long s = 0; try { throw \"x\"; } catch (Integer i) { s = 1; } catch (String m) { s = 2; } return s;", 2},
      {u"long s = 0; try { throw \"x\"; } catch (Object o) { s = o instanceof String ? 3 : 4; } return s;", 3},
      {u"long s = 0; for (int i = 0; i < 3; i++) { try { if (i == 1) continue; s += 1; } finally { s += 10; } } "
       u"return s;",
       32},
  });
}

TEST_F(VantorControlFlow, JumpsLeaveTryClausesWithTheirLocals) {
  // Locals declared inside a clause take stack slots that a jump out of it has to give back, and
  // the stack check in Value covers that for every row. In the row for 233, round 0 adds 1 + 10 +
  // 100, round 1 leaves the finally by continue after 1 + 10, and round 2 adds 111 again: 111 + 11
  // + 111. The goto row sets 1, passes the finally for 11 and skips s = 99.
  ExpectValues({
      {u"long s = 0; try { s = 1; } finally { long t = 5; s += t; } return s;", 6},
      {u"long s = 0; try { long u = 3; s = u; } finally { long t = 5; s += t; } return s;", 8},
      {u"long s = 0; try { throw \"e\"; } catch (String m) { long q = 2; s = q; } finally { s += 1; } return s;", 3},
      {u"long s = 0; for (int i = 0; i < 3; i++) { try { throw \"e\"; } catch (String m) { long q = i; s += q; "
       u"if (i == 1) break; } } return s;",
       1},
      {u"long s = 0; for (int i = 0; i < 3; i++) { try { long a = 1; s += a; } finally { long b = 10; s += b; "
       u"if (i == 1) continue; s += 100; } } return s;",
       233},
      {u"long s = 0; try { long a = 1; s = a; goto Out; } finally { s += 10; } s = 99; Out: return s;", 11},
      {u"long s = 0; try { try { throw \"e\"; } finally { s += 1; } } catch (String m) { s += 10; } return s;", 11},
      {u"long s = 0; try { try { throw \"e\"; } catch (String m) { throw m; } } catch (String n) { s = sizeof n; } "
       u"return s;",
       1},
      {u"long s = 0; while (s < 5) { try { s++; if (s == 3) return s * 100; } finally { s += 0; } } return s;", 300},
  });
}

// The first row returns the 1 read before the clause made s 101, so it cannot tell how often the
// clause ran. The second row leaves its try normally and can: one pass gives 1 * 10 + 5 = 15, a
// second would give 155.
TEST_F(VantorControlFlow, ReturnInsideTryRunsTheFinallyOnceAndKeepsTheValue) {
  // The finally clause changes s after the value was taken, once.
  ExpectValues({
      {u"long s = 1; try { return s; } finally { s = s + 100; } return 0;", 1},
      {u"long s = 1; long t = 0; for (int i = 0; i < 1; i++) { try { t = 5; } finally { s = s * 10 + t; } } "
       u"return s;",
       15},
  });
}

TEST_F(VantorControlFlow, ReturnInsideTryRunsTheFinallyExactlyOnce) {
  // The returned array is the one the finally clause changes: its element
  // shows how often the clause ran.
  LFunctionObj* function = Statements(u"Array a = [\"x\"]; try { return a; } finally { a[0] = [a[0]]; } return null;",
                                      LType(m_vm->GetArrayClass()));
  // Value is not used here because it reads the slot as a number, while this text returns an array
  // object that is inspected afterwards.
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  const auto run = Run(function);
  ASSERT_FALSE(run.exception);
  // Once: [["x"]]; twice would be [[["x"]]].
  const LValue wrapped = run.value.ElementOf(m_vm, 0, false);
  // After one pass the outer array holds ["x"], and element 0 of that is the string itself. After
  // two passes this would be another array, so the class check below tells the two apart.
  const LValue inner = wrapped.ElementOf(m_vm, 0, false);
  // An assertion and not an expectation, because the next line reads the class through this
  // pointer.
  ASSERT_TRUE(inner.m_object);
  EXPECT_EQ(inner.m_object->m_class, m_vm->GetStringClass());
}

TEST_F(VantorControlFlow, ThrowWithoutValueEndsTheCallWithTheNullStandIn) {
  // The stand-in is no object a catch clause sees: the call ends there,
  // neither the clause nor the return runs.
  LFunctionObj* function = Statements(u"long s = 5; try { throw; } catch (Object o) { s = 1; } return s + 1;");
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  LContext::Registers before;
  m_context->SaveRegisters(before);
  const auto run = Run(function);
  LContext::Registers after;
  m_context->SaveRegisters(after);
  // The call ends inside an open try, so the slots of the try and of the local s must be gone as
  // well.
  EXPECT_EQ(before.sp, after.sp);
  // Zero rules out both other paths: with the catch clause the return would give 1 + 1 = 2, and
  // without it 5 + 1 = 6.
  EXPECT_EQ(run.value.m_slot, 0u);
}

TEST_F(VantorControlFlow, WrongTextsReportTheirMessages) {
  // Several rows differ in one character or word, which shows which message belongs to which
  // place. A missing opening bracket after while or if gives 129, a missing closing one 60, and a
  // missing semicolon 127. Message 77 comes when a path can reach the end without a return: if (c)
  // return 1; alone raises it, the same with an else that returns does not.
  const struct {
    const char16_t* text;
    // Further messages beside the listed ones do not fail the row. An empty list therefore leaves
    // compiles as the only check, as in the row where two catch clauses both name their variable
    // e.
    std::vector<int32_t> messages;  // each must be reported
    // Kept apart from the numbers because warnings and errors come through the same text: a[1.5]
    // reports 160 and 165 and still yields a function. The row with catch (int i) expects 146 and
    // 56 together, so compiling has to go on after the first error.
    bool compiles;                   // only warnings
  } cases[] = {
      {u"int a[3] = [1, 2, 3]; long i = 0; long x = a[i; return 1;", {61}, false},
      {u"String x = \"a\"; long y = 1; boolean b = x instanceof y; return 1;", {34}, false},
      {u"int a[3] = [1, 2, 3]; return a[1.5];", {160, 165}, true},
      {u"Map m = {a: 1}; Object o = m[2.5]; return 1;", {161}, true},
      {u"String s = \"ab\"; s[0] = 1; return 1;", {108}, false},
      {u"return sizeof(String);", {49}, false},
      {u"return sizeof(int;", {60}, false},
      {u"long x = 1; switch (x) { case 1: { case 2: x = 3; } } return x;", {141}, false},
      {u"default: return 1;", {142}, false},
      {u"long x = 1; switch (x) { default: x = 2; default: x = 3; } return x;", {29}, false},
      {u"break; return 1;", {143}, false},
      {u"long x = 1; switch (x) { case 1: continue; } return x;", {144}, false},
      {u"case 1: return 1;", {141}, false},
      {u"throw 5;", {145}, false},
      {u"long s = 0; try { s = 1; } catch (int i) { s = nowhere; } return s;", {146, 56}, false},
      {u"for (;;); return 1;", {169}, true},
      {u"forever; return 1;", {169}, true},
      {u"long x = 1; while (x", {60}, false},
      {u"long x = 1; while x) x = 2; return x;", {129}, false},
      {u"long x = 1; if x) x = 2; return x;", {129}, false},
      {u"long x = 1; if (x", {60}, false},
      {u"long x = 1; do x = 2; while (x < 1); return x;", {129}, false},
      {u"long x = 1; do { x = 2; } until (x < 1); return x;", {129}, false},
      {u"long x = 1; for (x = 0; x < 1", {129}, false},
      {u"long x = 1; goto 5; return x;", {57}, false},
      {u"long x = 1; L: x++; goto L return x;", {127}, false},
      {u"long x = 1; while (x < 3) { x++; continue } return x;", {127}, false},
      {u"long x = 1; switch (x) { case 1; } return x;", {129}, false},
      {u"long x = 1; return x ? 1;", {82}, false},
      {u"long s = 0; try { s = 1; } catch (String 5) { s = 2; } return s;", {57}, false},
      {u"long s = 0; try { s = 1; } catch (String m { s = 2; } return s;", {60}, false},
      {u"throw \"e\"", {127}, false},
      {u"for (int i = 0; i < 1; i++) {} return i;", {56}, false},
      {u"long c = 1; if (c) return 1;", {77}, false},
      {u"long c = 1; if (c) return 1; else return 2;", {}, true},
      {u"long c = 1; try { return 1; } catch { return 2; }", {}, true},
      {u"long c = 1; try { return 1; } catch (String m) { return 2; }", {}, true},
      {u"long c = 1; try { c = 1; } catch { return 2; }", {77}, false},
      {u"long c = 1; try { c = 1; } catch (String e) { c = 2; } catch (Integer e) { c = 3; } return c;", {}, true},
      {u"long c = 1; for (x : nothing) c = 2; return c;", {56}, false},
      {u"long c = 1; for (x : 5) c = 2; return c;", {48}, false},
      {u"long c = 1; for (i in 5) c = 2; return c;", {48}, false},
      {u"int a[2][3] = [[1, 2, 3]]; long c = 0; for (x : a) c++; return c;", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    for (int32_t message : c.messages) EXPECT_TRUE(HasMessage(message)) << LString(m_messages).ToMultiByte();
    EXPECT_EQ(function != nullptr, c.compiles) << LString(m_messages).ToMultiByte();
  }
}

TEST_F(VantorControlFlow, GotoToAMissingLabelReportsOnceAtTheGoto) {
  Statements(u"long x = 1;\ngoto L;\ngoto L;\nreturn x;");
  EXPECT_TRUE(HasMessage(126)) << LString(m_messages).ToMultiByte();
  EXPECT_EQ(LineCount(), 1) << LString(m_messages).ToMultiByte();
  EXPECT_NE(m_messages.find(u"(2:"), std::u16string::npos) << LString(m_messages).ToMultiByte();
  // Into the scope of a local declared after the goto.
  EXPECT_EQ(Statements(u"goto L; long x = 1; L: x = 2; return x;"), nullptr);
  EXPECT_TRUE(HasMessage(156)) << LString(m_messages).ToMultiByte();
}

// Listings of the code between the prologue and the epilogue.
TEST_F(VantorControlFlow, StatementsLayTheirCodeOutAsDesigned) {
  // A jump target such as #12 is the index of a word in the same listing, counted from 0 at
  // fnc.enter. In the first case #12 is the push of 2 that starts the else branch, and #14 the
  // push of x behind it. Inserting or removing one expected word shifts all targets after it.
  const struct {
    const char16_t* text;
    // The endless for (;;) has no return statement and is compiled with an empty LType; the other
    // texts return a long.
    bool returnsLong;
    // The code after a return stays in the listing: pop.free for the locals still declared, then
    // fnc.leave and return once more. The pop.free count follows the locals, 2 for b and x in the
    // first case and 3 for a, b and c in the last.
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"boolean b = true; long x = 0; if (b) x = 1; else x = 2; return x;",
       true,
       {u"fnc.enter       sp+=0", u"push.alloc      sp+=1", u"push            true",
        u"move            fp[0].boolean, st(0), pop(1)      ; b: boolean", u"push.alloc      sp+=1",
        u"push            0", u"move            fp[1].long, st(0), pop(1)         ; x: long",
        u"push            fp[0].boolean                     ; b: boolean", u"jump.z          st(0), pop(1), #12",
        u"push            1", u"move            fp[1].long, st(0), pop(1)         ; x: long", u"jump            #14",
        u"push            2", u"move            fp[1].long, st(0), pop(1)         ; x: long",
        u"push            fp[1].long                        ; x: long", u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ", u"return          ", u"pop.free        sp-=2", u"fnc.leave       ",
        u"return          "}},
      // x kept in the hidden fp[2]; each failed comparison to the next one,
      // the last to default; break and the end of the last case to END,
      // after the hidden local's pop.free.
      {u"long v = 1; long s = 0; switch (v) { case 1: s = 1; case 2: s = 2; break; default: s = 3; } return s;",
       true,
       {u"fnc.enter       sp+=0",
        u"push.alloc      sp+=1",
        u"push            1",
        u"move            fp[0].long, st(0), pop(1)         ; v: long",
        u"push.alloc      sp+=1",
        u"push            0",
        u"move            fp[1].long, st(0), pop(1)         ; s: long",
        u"push            fp[0].long                        ; v: long",
        u"jump            #9",
        u"push            fp[2].long",
        u"push            1",
        u"op.eq           st(0), st(1), pop(2)",
        u"jump.z          st(0), pop(1), #15",
        u"push            1",
        u"move            fp[1].long, st(0), pop(1)         ; s: long",
        u"push            fp[2].long",
        u"push            2",
        u"op.eq           st(0), st(1), pop(2)",
        u"jump.z          st(0), pop(1), #22",
        u"push            2",
        u"move            fp[1].long, st(0), pop(1)         ; s: long",
        u"jump            #26, pop(1)",
        u"push            3",
        u"move            fp[1].long, st(0), pop(1)         ; s: long",
        u"jump            #26, pop(1)",
        u"pop.free        sp-=1",
        u"push            fp[1].long                        ; s: long",
        u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ",
        u"return          ",
        u"pop.free        sp-=2",
        u"fnc.leave       ",
        u"return          "}},
      // K1 = 12, K2 = 25, R = 38, F = 41, END = 48.
      {u"long s = 0; try { s = 1; } catch (String a) { s = 2; } catch (Integer) { s = 3; } finally { s = 4; } "
       u"return s;",
       true,
       {u"fnc.enter       sp+=0",
        u"push.alloc      sp+=1",
        u"push            0",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"push            12",
        u"push            41",
        u"try.enter       ",
        u"push            1",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"finally         ",
        u"move            sp, fp+1",
        u"jump            #48",
        u"push            except",
        u"push.cast       st(0), String, pop(1)",
        u"push            null",
        u"op.eq           st(1), st(0), pop(1)",
        u"jump.nz         st(0), pop(1), #25, cpop(1)",
        u"push.chain      ",
        u"move            except, null",
        u"push            2",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"finally         ",
        u"move            sp, fp+1",
        u"jump            #48",
        u"pop.free        sp-=2",
        u"push            except",
        u"push.cast       st(0), Integer, pop(1)",
        u"push            null",
        u"op.eq           st(1), st(0), pop(1)",
        u"jump.nz         st(0), pop(1), #38, cpop(1)",
        u"push.chain      ",
        u"move            except, null",
        u"push            3",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"finally         ",
        u"move            sp, fp+1",
        u"jump            #48",
        u"pop.free        sp-=2",
        u"push            except",
        u"addref          st(0)",
        u"throw           ",
        u"push            4",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"finally.ret     ",
        u"finally.leave   ",
        u"move            sp, fp+1",
        u"jump            #48",
        u"pop.free        sp-=10",
        u"push            fp[0].long                        ; s: long",
        u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ",
        u"return          ",
        u"pop.free        sp-=1",
        u"fnc.leave       ",
        u"return          "}},
      // No test code: a jump to the empty body and the jump back to it.
      {u"for (;;) {}", false, {u"fnc.enter       sp+=0", u"jump            #2", u"jump            #1",
                               u"fnc.leave       ", u"return          "}},
      // init; test; jump body; step; jump test; body; jump step.
      {u"long s = 0; for (long i = 0; i < 3; i++) s = 5; return s;",
       true,
       {u"fnc.enter       sp+=0",
        u"push.alloc      sp+=1",
        u"push            0",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"push.alloc      sp+=1",
        u"push            0",
        u"move            fp[1].long, st(0), pop(1)         ; i: long",
        u"push            fp[1].long                        ; i: long",
        u"push            3",
        u"op.lt           st(1), st(0), pop(2)",
        u"jump.z          st(0), pop(1), #22, cpop(1)",
        u"jump            #18",
        u"push            fp[1].long                        ; i: long",
        u"push            fp[1].long                        ; i: long",
        u"op.inc          st(0), pop(1)",
        u"move            fp[1].long, st(0), pop(1)         ; i: long",
        u"pop.free        sp-=1",
        u"jump            #7",
        u"push            5",
        u"move            fp[0].long, st(0), pop(1)         ; s: long",
        u"jump            #12",
        u"pop.free        sp-=1",
        u"push            fp[0].long                        ; s: long",
        u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ",
        u"return          ",
        u"pop.free        sp-=1",
        u"fnc.leave       ",
        u"return          "}},
      // do ... while (false) has no jump back; while (true) one.
      {u"long s = 0; do { s = 1; } while (false); while (true) { s = 2; } return s;",
       true,
       {u"fnc.enter       sp+=0", u"push.alloc      sp+=1", u"push            0",
        u"move            fp[0].long, st(0), pop(1)         ; s: long", u"push            1",
        u"move            fp[0].long, st(0), pop(1)         ; s: long", u"push            2",
        u"move            fp[0].long, st(0), pop(1)         ; s: long", u"jump            #6",
        u"push            fp[0].long                        ; s: long", u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ", u"return          ", u"pop.free        sp-=1", u"fnc.leave       ",
        u"return          "}},
      // jump.z keeps a's slot, b is moved into it.
      {u"boolean a = true; boolean b = false; boolean c = a && b; return 1;",
       true,
       {u"fnc.enter       sp+=0",
        u"push.alloc      sp+=1",
        u"push            true",
        u"move            fp[0].boolean, st(0), pop(1)      ; a: boolean",
        u"push.alloc      sp+=1",
        u"push            false",
        u"move            fp[1].boolean, st(0), pop(1)      ; b: boolean",
        u"push.alloc      sp+=1",
        u"push            fp[0].boolean                     ; a: boolean",
        u"jump.z          st(0), pop(0), #12",
        u"push            fp[1].boolean                     ; b: boolean",
        u"move            st(1), st(0), pop(1)",
        u"move            fp[2].boolean, st(0), pop(1)      ; c: boolean",
        u"push            1",
        u"move            rval, st(0).long, pop(1)",
        u"fnc.leave       ",
        u"return          ",
        u"pop.free        sp-=3",
        u"fnc.leave       ",
        u"return          "}},
  };
  // In the switch listing both jumps to #26 carry pop(1), since they skip the pop.free at 25 and
  // must drop the hidden copy themselves. The for listing does the same with cpop(1) on the failed
  // test, which goes to #22 behind the pop.free of i. In the try listing each catch clause casts
  // the exception to its type and jumps on if the result is null; the last one jumps to #38, which
  // throws it again. Resetting sp to fp+1 keeps just the local s.
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text, c.returnsLong ? LType(typeInt64) : LType());
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const std::vector<std::u16string> lines = Lines(function);
    // The sizes have to agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(lines.size(), c.lines.size());
    // The index printed on failure counts like the # targets, so a reported word can be looked up
    // in the listing directly.
    for (size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(LString(lines[i]).ToMultiByte(), LString(c.lines[i]).ToMultiByte()) << "word " << i;
  }
}

TEST_F(VantorControlFlow, BreakWithALabelIsGotoAndDeadOperandsLeaveNoCode) {
  // There is no loop around this break, so the label alone gives it a target. The test runs for s
  // = 1, 2 and 3 and jumps back twice, which leaves 3.
  LFunctionObj* viaBreak = Statements(u"long s = 0; L: s++; if (s < 3) break L; return s;");
  const auto breakLines = Lines(viaBreak);
  LFunctionObj* viaGoto = Statements(u"long s = 0; L: s++; if (s < 3) goto L; return s;");
  EXPECT_EQ(breakLines, Lines(viaGoto));
  EXPECT_EQ(Value(u"long s = 0; L: s++; if (s < 3) break L; return s;"), 3);
  // The dead operands are cut: no division is left, the stack unchanged.
  for (const char16_t* text : {u"long z = 0; boolean b = false && 10 / z > 0; return 1;",
                               u"long z = 0; boolean b = true || 10 / z > 0; return 1;",
                               u"long z = 0; return true ? 1 : 10 / z;", u"long z = 0; return false ? 10 / z : 1;"}) {
    // z is 0 in these texts, so a division left in the code could also be reached at run time. The
    // constant on the left decides each of them while compiling.
    SCOPED_TRACE(LString(text).ToMultiByte());
    LFunctionObj* function = Statements(text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    // Searches every word for the division by name, because the returned 1 alone would not show
    // whether unused code was still emitted.
    for (const auto& line : Lines(function)) EXPECT_EQ(line.find(u"op.div"), std::u16string::npos);
    // Compiles the text a second time through Value, which adds the check that cutting the operand
    // left the stack pointer balanced.
    EXPECT_EQ(Value(text), 1);
  }
}

TEST_F(VantorControlFlow, InstanceTestsAndElementsOfEachContainer) {
  // null is an instance of no class, whether it comes as a literal or in a String variable, and a
  // native long is no String either. A map takes a key or a position: m["b"] and m[1] both find
  // the second value, 2. Storing "xyz" into an array that held integers replaces the element, and
  // sizeof then gives its length, 3. The size of a null array is 0 and not an error.
  ExpectValues({
      {u"String s = \"ab\"; return s instanceof String ? 1 : 0;", 1},
      {u"String s = \"ab\"; return s instanceof Integer ? 1 : 0;", 0},
      {u"String s = null; return s instanceof String ? 1 : 0;", 0},
      {u"Object o = [1]; return o instanceof Array ? 1 : 0;", 1},
      {u"long n = 5; return n instanceof String ? 1 : 0;", 0},
      {u"return null instanceof String ? 1 : 0;", 0},
      {u"return \"a\" instanceof String ? 1 : 0;", 1},
      {u"boolean c = true; String s = c ? \"a\" : \"bb\"; return sizeof s;", 1},
      {u"boolean c = false; String s = c ? \"a\" : \"bb\"; return sizeof s;", 2},
      {u"String s = \"AB\"; return s[1];", 'B'},
      {u"Map m = {a: 1, b: 2}; Integer v = m[\"b\"]; return 0 + v;", 2},
      {u"Map m = {a: 1, b: 2}; Integer v = m[1]; return 0 + v;", 2},
      {u"Array a = [4, 5]; Integer v = a[1]; return 0 + v;", 5},
      {u"Array a = [4, 5]; a[0] = \"xyz\"; return sizeof a[0];", 3},
      {u"Array a = [4, 5, 6]; return sizeof a;", 3},
      {u"Array a = null; return sizeof a;", 0},
      {u"Map m = {a: 1, b: 2}; return sizeof m;", 2},
  });
  // sizeof of an object variable counts at run time, through operator 42.
  LFunctionObj* function = Statements(u"Array a = [1]; return sizeof a;");
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  bool counted = false;
  // Looks through the code words and not at the result, since a count worked out while compiling
  // would also return 1.
  for (const Word& word : function->m_code->m_code)
    counted |= word.code == codeOperator1 && word.op3 == 42 && word.imop.pointer == reinterpret_cast<void*>(OpObjectSizeOf);
  EXPECT_TRUE(counted);
}

TEST_F(VantorControlFlow, ElementValuesHaveTheirKindsAndTypes) {
  // Each row pairs a container type with an index expression and says what kind of element value
  // must come out. A map yields exprElementAt for an integer and exprElementAs for a string or a
  // double; an array stays with exprElementAt even for the double 1.5.
  const struct {
    LType container;
    XValue index;
    int32_t kind;
    // A const array passes its constness on to its elements. A string has const elements even when
    // the string type itself is not const.
    bool constElement;
    // The check asks whether the warning count rose when this is not 0; the number itself tells
    // the reader which message is meant.
    int32_t warning;  // 0: none
  } cases[] = {
      {PointerTo(LType(typeInt32)), LExprValue::ConstInteger(2), LExprValue::exprDerefAddress, false, 0},
      {LType(m_vm->GetArrayClass()), LExprValue::ConstInteger(1), LExprValue::exprElementAt, false, 0},
      {LType(m_vm->GetArrayClass(), modifierConst), LExprValue::ConstInteger(1), LExprValue::exprElementAt, true, 0},
      {LType(m_vm->GetArrayClass()), LExprValue::ConstDouble(1.5), LExprValue::exprElementAt, false, 160},
      {LType(m_vm->GetStringClass()), LExprValue::ConstInteger(0), LExprValue::exprElementAt, true, 0},
      {LType(m_vm->GetMapClass()), LExprValue::ConstInteger(3), LExprValue::exprElementAt, false, 0},
      {LType(m_vm->GetMapClass()), LExprValue::ConstString(m_vm, LString(u"key")), LExprValue::exprElementAs, false,
       0},
      {LType(m_vm->GetMapClass()), LExprValue::ConstDouble(2.5), LExprValue::exprElementAs, false, 161},
  };
  for (const auto& c : cases) {
    LString name;
    c.container.GetTypeName(name);
    SCOPED_TRACE(name.ToMultiByte());
    m_messages.clear();
    // The counter runs on from row to row, so its value before the call is the base for the
    // comparison below.
    const int32_t warnings = C().m_nWarnings;
    XValue container = Local(u"v", c.container);
    XValue element = C().CompileIndex(container, c.index);
    // Stops here on null, because all checks that follow read through element.
    ASSERT_TRUE(element);
    EXPECT_EQ(element->GetKind(), c.kind);
    EXPECT_EQ(element->m_value.m_type.IsConst(), c.constElement);
    EXPECT_EQ(C().m_nWarnings > warnings, c.warning != 0);
    if (c.kind == LExprValue::exprDerefAddress) {
      // The index in bytes, folded.
      ASSERT_TRUE(element->GetOperand2());
      EXPECT_TRUE(element->GetOperand2()->IsConstExpr());
      // Index 2 times the four bytes of a typeInt32 element gives 8.
      EXPECT_EQ(element->GetOperand2()->m_value.m_slot, 8u);
      EXPECT_EQ(element->m_value.m_type.m_code, typeInt32);
    }
    if (c.kind == LExprValue::exprElementAs) {
      // Holds for the double index too: 2.5 has become a string key by the time it is the second
      // operand.
      EXPECT_TRUE(element->GetOperand2()->m_value.m_type.IsStringObject());
    }
    // The expressions are released first, then the local variables and the stack they were built
    // on. Every row declares its container under the same name v, so the list of locals has to be
    // empty before the next one.
    element.reset();
    container.reset();
    m_ctx->m_pNest->m_pLocalVars.reset();
    Stack().clear();
  }
}
}  // namespace
}  // namespace VantorCompilerTest
