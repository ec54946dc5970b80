// Loops, if and switch, jumps, and the index, logical, conditional and
// sizeof operators compiled from statements and run: results against the
// computation written out, the stack pointer equal before and after each
// call, the shapes of the emitted code and the messages of wrong texts.
#include <cstdint>
#include <string>
#include <vector>

#include "vantor_statements_test.h"

namespace VantorCompilerTest {
namespace {

class VantorControlFlow : public StatementFixture {
 protected:
  // Compiles and runs; the stack pointer must come back where it was.
  int64_t Value(const std::u16string& text) {
    LFunctionObj* function = Statements(text);
    if (!function) {
      ADD_FAILURE() << "not compiled: " << LString(m_messages).ToMultiByte();
      return INT64_MIN;
    }
    LContext::Registers before;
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
  void ExpectValues(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(LString(c.text).ToMultiByte());
      EXPECT_EQ(Value(c.text), c.expected);
    }
  }
};

TEST_F(VantorControlFlow, LoopsComputeWhatTheyShould) {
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
  const std::u16string body =
      u"switch (x) { case 1: r = 10; break; case 2: r = 20; case 3: r += 3; break; default: r = 99; } return r;";
  // Case 2 runs on into the failed comparison of case 3 and so to default.
  const struct {
    int64_t x;
    int64_t r;
  } runs[] = {{1, 10}, {2, 99}, {3, 3}, {5, 99}};
  for (const auto& run : runs) {
    const std::u16string text = u"long r = 0; long x = " + std::u16string(LString().IntegerOf(run.x)) + u"; " + body;
    SCOPED_TRACE(LString(text).ToMultiByte());
    EXPECT_EQ(Value(text), run.r);
  }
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
  ExpectValues({
      {u"int a[3] = [1, 2, 3]; return a[0] + a[1] * 10 + a[2] * 100;", 321},
      {u"int a[3] = [1, 2, 3]; a[1] = 7; return a[1];", 7},
      {u"long s = 0; int a[3] = [4, 5, 6]; for (x : a) s = s * 10 + x; return s;", 456},
      {u"long s = 0; for (i in [7, 8, 9]) s = s * 10 + i; return s;", 12},
      {u"long s = 0; for (x : [7, 8, 9]) s = s * 10 + x; return s;", 789},
      {u"long s = 0; for (k in {a: 1, bb: 2}) s += sizeof k; return s;", 3},
      {u"long s = 0; for (x : []) s++; return s;", 0},
      {u"long s = 0; for (x : [1, 2]) for (y : [3, 4]) { s = s * 10 + x; s = s * 10 + y; } return s;", 13142324},
  });
}

TEST_F(VantorControlFlow, SizeofGivesBytesAndElementCounts) {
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

TEST_F(VantorControlFlow, ReturnInsideTryRunsTheFinallyOnceAndKeepsTheValue) {
  // The finally clause changes s after the value was taken, once.
  ExpectValues({
      {u"long s = 1; try { return s; } finally { s = s + 100; } return 0;", 1},
      {u"long s = 1; long t = 0; for (int i = 0; i < 1; i++) { try { t = 5; } finally { s = s * 10 + t; } } "
       u"return s;",
       15},
  });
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
  EXPECT_EQ(before.sp, after.sp);
  EXPECT_EQ(run.value.m_slot, 0u);
}

}  // namespace
}  // namespace VantorCompilerTest
