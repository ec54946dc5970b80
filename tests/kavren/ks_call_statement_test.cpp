// Calls and statements run from script text: results, messages, and the
// state a run leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace ks_call_statement_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::RunScript;

using Case = kavren_test::ScriptCase;

// Expected results are plain text. A leading "!" marks a run that ended with an exception and is
// followed by its message, so u"!2" means a thrown 2 while u"2" means a returned one.
class StatementTest : public MachineTest {
 protected:
  // For texts built at run time or compared outside a case table. The pointer has to stay valid
  // for the length of the call only, which is why callers may pass c_str() of a temporary string.
  std::u16string Run(const char16_t* text) { return RunScript(ctx, text); }
};

// Well-formed statements come first, malformed headers with their exact messages next, then null
// given to statements that expect an object or a value. The message rows compare the whole text,
// so rewording a message in the interpreter means changing it here too.
TEST_F(StatementTest, ControlStatementsRunAsWritten) {
  // The switch rows put default between the cases. With 3 nothing matches, so default adds "d" and
  // falls through to case 2, giving "d2"; with 2 the jump goes straight to case 2 and default is
  // passed over. In the row giving "0;2;" the continue belongs to the for loop around the switch,
  // so the pass with i = 1 also skips the ";" after it.
  const Case cases[] = {
      {u"var s = \"\"; while (false) { s = s + \"x\"; } return s + \"|\";", u"|"},
      {u"var n = 0; do { n++; } while (false); return n;", u"1"},
      {u"var n = 0; for ( ; ; ) { if (++n == 5) break; } return n;", u"5"},
      {u"var s = \"\"; for (k in {a: 1, b: 2}) { s = s + k; } return s;", u"ab"},
      {u"var s = \"\"; for (k in {a: 1, b: 2, c: 3}) { if (k == \"b\") continue; s = s + k; } return s;", u"ac"},
      {u"var s = \"\"; switch (2) { case 1: s = s + \"1\"; default: s = s + \"d\"; case 2: s = s + \"2\"; } return s;",
       u"2"},
      {u"var s = \"\"; switch (3) { case 1: s = s + \"1\"; default: s = s + \"d\"; case 2: s = s + \"2\"; } return s;",
       u"d2"},
      {u"var s = \"\"; switch (4) { case 1: s = s + \"1\"; } return s + \"|\";", u"|"},
      {u"var s = \"\"; for (var i = 0; i < 3; i++) { switch (i) { case 1: continue; default: s = s + i; break; } "
       u"s = s + \";\"; } return s;",
       u"0;2;"},
      {u"var n = 0; for (int i = 0; i < 10; i++) n += i; return n;", u"45"},
      {u"var n = 0; var i = 0; while (i < 4) i++; return i;", u"4"},
      {u"if (1 > 2) return \"a\"; else if (2 > 1) return \"b\"; else return \"c\";", u"b"},
      {u"if (true) { var x = 1; } return x;", u"!未定義シンボル 'x'"},
      {u"int a = 1, b; b = 2; return a + b;", u"3"},
      {u"var o = {p: 7}; with (o) { return p; }", u"7"},
      {u";;; return 3;", u"3"},
      {u"else x = 1;", u"!予約語が無効です"},
      {u"do { } x;", u"!do ～ while 文の構文エラーです"},
      {u"do { } while;", u"!do ～ while 文の反復条件がありません"},
      {u"do { } while (false)", u"!do ～ while 文末のセミコロンがありません"},
      {u"if x;", u"!if 文の条件式がありません"},
      {u"while x;", u"!while 文の構文エラーです"},
      {u"for x;", u"!for 文の構文エラーです"},
      {u"for (1 in x) { }", u"!for in 文の反復変数名が不正です"},
      {u"switch x;", u"!switch 文評価式がありません"},
      {u"switch (1) x;", u"!switch 文ブロックがありません"},
      {u"static int s = 1;", u"!static は不正な修飾です"},
      {u"int a b;", u"!変数の初期値と次の変数が ',' で区切られていません"},
      {u"int a = 1, ;", u"!変数定義で、',' の後に変数名がありません"},
      {u"with x;", u"!with 文が不正です"},
      {u"synchronized (null) { }", u"!synchronized 文に null が指定されています"},
      {u"var n = 0; synchronized (n) { synchronized (n) { n = 5; } } return n;", u"5"},
      {u"for (k in null) { return 1; } return 2;", u"2"},
      {u"with (null) { var w = 3; return w; }", u"3"},
      {u"switch (null) { case 1: return 1; default: return 2; }", u"2"},
      {u"var r = 0; try { throw null; } catch (e) { r = 9; } return r;", u"9"},
      {u"var n = {a: 1}; for (k in n) { n.b = 2; n.c = 3; } var s = \"\"; for (k in n) s = s + k; return s;",
       u"abc"},
  };
  // The cases are run with the fixture's one context, so a case must not depend on variables or
  // state left by an earlier one.
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// A catch with a type takes a matching value only: a thrown 5 passes by catch (String e), the
// inner finally still adds "f", and the outer catch then adds "c", giving "fc" with no "s".
TEST_F(StatementTest, ExceptionsAreCaughtAndFinallyRuns) {
  // A finally block runs before the caller goes on: in f() + log the call gives "t" and log
  // already holds "f" when it is read, hence "tf". A return inside finally does not replace the
  // value already being returned, so that row gives 1 and not 2.
  const Case cases[] = {
      {u"var r = \"\"; try { throw 5; } catch (e) { r = e; } return r;", u"5"},
      {u"try { throw 5; } catch (e) { } return e;", u"!未定義シンボル 'e'"},
      {u"var r = \"\"; try { throw 5; } catch (String e) { r = \"s\"; } catch (Integer e) { r = \"i\" + e; } return r;",
       u"i5"},
      {u"var r = \"\"; try { try { throw 5; } catch (String e) { r = r + \"s\"; } finally { r = r + \"f\"; } } "
       u"catch (e) { r = r + \"c\"; } return r;",
       u"fc"},
      {u"var log = \"\"; function f() { try { return \"t\"; } finally { log = log + \"f\"; } } return f() + log;",
       u"tf"},
      {u"function f() { try { return 1; } finally { return 2; } } return f();", u"1"},
      {u"try { throw \"a\"; } finally { }", u"!a"},
      {u"try { } catch x;", u"<none>"},
      {u"try { throw 1; } catch { }", u"!1"},
      {u"try { throw 1; } catch (e) { throw \"second\"; }", u"!second"},
      {u"catch (e) { }", u"!予約語が無効です"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The argument count must fit the prototype: f(2) fills b from its default and gives 2 + 1 = 3,
// while a third argument, or a missing one without a default, raises the prototype message.
TEST_F(StatementTest, CallsBindArgumentsAndCheckResults) {
  // An int parameter assigned in the callee leaves the caller's x at 1, hence "5,1", but a map is
  // passed as the same object, so o.n = 9 is seen through h. A declared result type is checked on
  // return, and the failed cast can be caught like a thrown value.
  const Case cases[] = {
      {u"function f(a, b = 1) { return a + b; } return f(2);", u"3"},
      {u"function f(a, b = 1) { return a + b; } return f(2, 5);", u"7"},
      {u"function f(a, b = 1) { return a + b; } return f(1, 2, 3);",
       u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      {u"var x = 1; function f(int a) { a = 5; return a; } return f(x) + \",\" + x;", u"5,1"},
      {u"var h = {n: 1}; function f(o) { o.n = 9; } f(h); return h.n;", u"9"},
      {u"function f(o = 1) { return o; } f(); return f();", u"1"},
      {u"function f() { break; } f();", u"!break 文が反復文の内側にありません"},
      {u"function f() { continue; } f();", u"!continue 文が反復文の内側にありません"},
      {u"function int f() { return \"s\"; } return f();", u"!String から int へキャストできません"},
      {u"var r = null; function int f() { return \"s\"; } try { f(); } catch (e) { r = e; } return r;",
       u"String から int へキャストできません"},
      {u"function f(n) { return n <= 1 ? n : f(n - 1) + f(n - 2); } return f(15);", u"610"},
      {u"var g = function(x) { return x * 2; }; return g(21);", u"42"},
      {u"var n = 0; function f() { n++; } f(); f(); return n;", u"2"},
      {u"function f() { return; } return f() == null;", u"true"},
      {u"function f(int a) { return a; } return f();", u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      // A map's function that reads its outer call's argument, called as a
      // method and as a value.
      {u"function g(n) { var m = {f: function() { return n; }}; return m; } var m = g(5); return m.f();", u"5"},
      {u"function g(n) { var m = {f: function() { return n; }}; return m; } var m = g(5); var k = m.f; return k();",
       u"5"},
      {u"function g(n) { var m = {f: function() { return n; }}; return m.f(); } return g(6);", u"6"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  // The recursion checks stand outside the table because their expected text is joined from
  // kMessageCallDepth. Plain calls, constructors and calls made from inside open statements must
  // all stop at the depth limit with that message.
  EXPECT_EQ(Run(u"function f() { return f(); } return f();"), std::u16string(u"!") + kMessageCallDepth);
  EXPECT_EQ(Run(u"class C { C() { new C(); } } new C();"), std::u16string(u"!") + kMessageCallDepth);
  // Here each level of recursion has a for-in loop and a try with finally still open when the
  // limit is reached, so the exception has to unwind those as well as the calls.
  EXPECT_EQ(Run(u"function f(n) { for (k in {a: 1}) { try { return f(n + 1); } finally { } } } f(0);"),
            std::u16string(u"!") + kMessageCallDepth);
  // A depth count that was not taken back on one of the unwinding paths would make later scripts
  // on this context reach the limit too early.
  EXPECT_EQ(ctx->CallDepth(), 0);
}

// Covers forward declarations, inheritance, overloads, static and per-object members, constructors
// and const, followed by malformed declarations. "class A;" may stand before or after the full
// class, but a second body is a double definition.
TEST_F(StatementTest, ClassesAndDeclarationsBindWhereTheyBelong) {
  // Overloads are chosen by argument type: f(1) gives "i" and f("x") gives "s", hence "is". With
  // only C(int v) declared, new C() runs no constructor and n keeps its initial 7, whereas new
  // C(1, 2) is refused. A const object refuses bump() because the function is not marked const,
  // although its body is empty.
  const Case cases[] = {
      {u"class A; class A { function f() { return 1; } } return new A().f();", u"1"},
      {u"class A { } class A { }", u"!A クラスが二重定義されています"},
      {u"class A { } class A; return 1;", u"1"},
      {u"class A { } class B extends A { } return (new B() instanceof A) + \",\" + (new A() instanceof B);",
       u"true,false"},
      {u"class D { } return new D() instanceof Object;", u"true"},
      {u"class A { function f() { return \"a\"; } } class B extends A { function f() { return \"b\"; } } "
       u"return new A().f() + new B().f();",
       u"ab"},
      {u"class C { function f(int a) { return \"i\"; } function f(String s) { return \"s\"; } } "
       u"var c = new C(); return c.f(1) + c.f(\"x\");",
       u"is"},
      {u"class C { static int n = 1; } return C.n;", u"1"},
      {u"class C { int n = 4; } var a = new C(); var b = new C(); a.n = 5; return a.n + \",\" + b.n;", u"5,4"},
      {u"class C { int n; C(int v) { n = v; } } return new C(3).n;", u"3"},
      {u"class C { int n = 7; C(int v) { n = v; } } return new C().n;", u"7"},
      {u"class C { C(int v) { } } new C(1, 2);", u"!構築関数の呼び出しで引数がプロトタイプに一致しません"},
      {u"class C { int n = 1; void bump() { n++; } const int get() { return n; } } "
       u"const C c = new C(); return c.get();",
       u"1"},
      {u"class C { void bump() { } } const var c = new C(); c.bump();",
       u"!const ポインタから非 const な関数を呼び出しています"},
      {u"class C { function m() { return this.k; } var k = 2; } return new C().m();", u"2"},
      {u"var x = 1; class x { }", u"!x はクラスではありません"},
      {u"class { }", u"!クラス名が指定されていません"},
      {u"class C extends 5 { }", u"!派生元クラスの指定が不正です"},
      {u"class C x", u"!クラス実装がありません"},
      {u"function f(int a) { return \"i\"; } return f(2);", u"i"},
      {u"int f(int a) { return a * 2; } return f(4);", u"8"},
      {u"abstract int f(); return 1;", u"1"},
      {u"void v;", u"!void 変数は定義できません"},
      {u"int;", u"!定義名が記述されていません"},
      {u"public", u"!アクセス修飾子が無効です"},
      {u"function (a) { }", u"!関数の評価型が不正です"},
      {u"function int { }", u"!関数名がありません"},
      {u"function f(a)", u"!関数の実装がありません"},
  };
  // Several rows declare their own class A or C through the same context, so classes declared by
  // one text must not count as double definitions in the next.
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// The synchronized statement keeps its object while the body runs: the
// body may drop the only other hold on it, and the unlock must still find
// a live object.
TEST_F(StatementTest, SynchronizedHoldsItsObjectWhileTheBodyRuns) {
  // The rows leave the body in different ways: by its end, by a throw and by a return. In the
  // nested row the inner body points o at a new map, so both unlocks must use the object that was
  // locked and not read the variable again.
  const Case cases[] = {
      {u"var o = {a: 1}; synchronized (o) { o = null; } return o == null;", u"true"},
      {u"var o = {a: 1}; synchronized (o) { synchronized (o) { o = {}; } o = null; } return 1;", u"1"},
      {u"var o = {a: 1}; synchronized (o) { o = null; throw 2; }", u"!2"},
      {u"var o = {a: 1}; function f() { synchronized (o) { o = null; return 3; } } return f();", u"3"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// A loop header that the text ends after (a cut file) has no body: an
// error, not a loop that repeats nothing for ever.
TEST_F(StatementTest, ALoopHeaderWithoutABodyIsAnError) {
  // The conditions shown are true at the start, so a missing body cannot pass unnoticed as a loop
  // that never ran. The last two rows are the counterpart: a single statement without brackets is
  // a body, and these loops run normally.
  const Case cases[] = {
      {u"while (true)", u"!while 文の構文エラーです"},
      {u"var n = 0; while (n < 3)", u"!while 文の構文エラーです"},
      {u"for (;;)", u"!for 文の構文エラーです"},
      {u"for (k in {a: 1})", u"!for 文の構文エラーです"},
      {u"do", u"!do ～ while 文の構文エラーです"},
      {u"var n = 0; while (n < 3) n++; return n;", u"3"},
      {u"var n = 0; for (;;) { if (++n == 2) break; } return n;", u"2"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// A finaliser that runs while a break or continue leaves its loop (the
// loop's scope lets the object go) runs its own body and raises nothing;
// the loop still ends or goes on as written.
TEST_F(StatementTest, AFinaliserRunDuringBreakOrContinueRunsItsBody) {
  // The last row traces as follows: pass 0 continues and its finaliser adds "x"; pass 1 adds "1"
  // and breaks, and its finaliser adds another "x", giving "x1x". The break inside the finaliser
  // must end its own for-in and leave the outer loop's pending break or continue as it was.
  const Case cases[] = {
      {u"var g = 0; class A { function finalize() { g = g + 1; } } "
       u"while (true) { var a = new A(); break; } return g;",
       u"1"},
      {u"var g = 0; class A { function finalize() { g = g + 1; } } "
       u"for (var i = 0; i < 3; i++) { var a = new A(); continue; } return g;",
       u"3"},
      {u"var g = 0; var o = {}; class A { function finalize() { synchronized (o) { g = g + 1; } } } "
       u"do { var a = new A(); break; } while (true); return g;",
       u"1"},
      {u"var g = \"\"; class A { function finalize() { for (k in {x: 1}) { g = g + k; break; } } } "
       u"for (var i = 0; i < 2; i++) { var a = new A(); if (i == 0) continue; g = g + i; break; } return g;",
       u"x1x"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  // A break or continue has to be used up by its own loop. One left in the context would still be
  // in force when the next script starts.
  EXPECT_EQ(ctx->GetControlState(), kStateNormal);
}

// A function stored in a map by an evaluated text outlives the text. Its
// captured scope holds the map (the text's this), a cycle the holder
// breaks by dropping that scope.
TEST_F(StatementTest, AFunctionValueStoredInAMapOutlivesItsText) {
  // The map is held by this reference throughout and is passed as the second argument below, which
  // makes it the evaluated text's "this".
  KSObject* obj = ctx->EvaluateText(u"{}", nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  ctx->ReleaseObject(ctx->EvaluateText(u"this.cb = function(x){ return x + 1; }", obj, nullptr));
  ASSERT_FALSE(ctx->HasException());
  // The text that defined cb has finished and its result has been released, so the call works only
  // if the function keeps what it needs of that text alive.
  KSObject* result = ctx->EvaluateText(u"this.cb(1)", obj, nullptr);
  EXPECT_EQ(ObjectText(result), u"2");
  ctx->ReleaseObject(result);
  // GetMember hands back a reference that is released below, while the function reached through it
  // is used without a release of its own. The member therefore has to be kept until the function
  // is no longer needed.
  KSObject* member = obj->GetMember(ctx, u"cb");
  auto* function = ks_cast<KSFunctionObject>(member ? member->GetObject() : nullptr);
  ASSERT_NE(function, nullptr);
  // This must come before the map is released. The map holds the function and the function's scope
  // holds the map, so dropping obj alone would leave the two keeping each other alive.
  function->ReleaseCapturedScopes();
  ctx->ReleaseObject(member);
  ctx->ReleaseObject(obj);
}

// Statements nested without brackets, run or passed over, stop with a
// message instead of exhausting the stack; a shallow nesting still runs.
TEST_F(StatementTest, DeeplyNestedStatementsAreRefused) {
  // Builds a text by repeating one part n times; the nesting comes from each part being a
  // statement prefix that takes what follows as its body.
  auto repeat = [](const std::u16string& part, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::u16string refused = std::u16string(u"!") + kMessageStatementNesting;
  // The first text nests statements that are run. The second and fourth have a false condition, so
  // their bodies are merely passed over, and that path needs the same limit because it also goes
  // one level deeper per statement.
  EXPECT_EQ(Run((repeat(u"if (true) ", 50000) + u"return 1;").c_str()), refused);
  EXPECT_EQ(Run((repeat(u"if (false) ", 50000) + u"x; return 1;").c_str()), refused);
  // Each try takes the next try as its body, so the finally blocks close them from the inside out:
  // the first one belongs to the innermost try, the one with the empty brackets.
  EXPECT_EQ(Run((repeat(u"try ", 50000) + u"{}" + repeat(u" finally {}", 50000)).c_str()), refused);
  EXPECT_EQ(Run((repeat(u"while (false) ", 50000) + u"x;").c_str()), refused);
  // With the refusals above this pins the limit to somewhere between 500 and 50000 levels;
  // lowering it below 500 fails here.
  EXPECT_EQ(Run((repeat(u"if (true) ", 500) + u"return 1;").c_str()), u"1");
  // The call is made from inside 500 nested statements and the function opens 500 more, so 1000
  // are open at once when return 2 runs. That total must be accepted too.
  EXPECT_EQ(Run((u"function f() { " + repeat(u"if (true) ", 500) + u"return 2; } " + repeat(u"if (true) ", 500) +
                 u"return f();")
                    .c_str()),
            u"2");
}

// An endless loop ends when another thread stops the context, leaving its
// frames as it found them.
TEST_F(StatementTest, AStoppedContextLeavesAnEndlessLoop) {
  // Taken before the first loop and compared after each one, so a frame left by an earlier loop
  // would show in the later checks as well.
  const int32_t frames = ctx->GetFrameCount();
  // The bodies differ on purpose: an empty block, an empty statement, a block that opens a scope
  // with a variable, and a loop inside a function call. Each must notice the stop, including those
  // whose body does nothing.
  const char16_t* loops[] = {u"while (true) { }", u"for (;;) ;", u"do { var a = 1; } while (true);",
                             u"function f() { for (;;) { } } f();"};
  for (const char16_t* loop : loops) {
    // The wait gives Run time to get into the loop. These loops have no end of their own, so one
    // that fails to notice the stop hangs the test instead of failing a check.
    std::thread stopper([this] {
      MSystem::SleepMilliSec(20);
      ctx->Abort();
    });
    Run(loop);
    // Joined before the state is read and cleared; a stopper still running could otherwise set the
    // abort state after ClearAbort and disturb the next loop.
    stopper.join();
    EXPECT_EQ(ctx->GetControlState(), kStateAbort);
    EXPECT_EQ(ctx->GetFrameCount(), frames);
    // The abort state outlasts the run, as the check above shows, so it has to be cleared before
    // the context is used for the next loop.
    ctx->ClearAbort();
  }
}

// The exception is thrown in a call inside a loop without a condition, so it is the one thing that
// ends the loop and has to pass through both the function and the loop. The closing run shows that
// the same context can be used again.
TEST_F(StatementTest, APendingExceptionLeavesNoFramesOrStateBehind) {
  const int32_t frames = ctx->GetFrameCount();
  EXPECT_EQ(Run(u"function f(a) { throw a; } for (;;) { f(1); }"), u"!1");
  EXPECT_EQ(ctx->GetFrameCount(), frames);
  EXPECT_EQ(ctx->GetControlState(), kStateNormal);
  EXPECT_EQ(Run(u"return 4;"), u"4");
}

using CallHeapTest = HeapBalancedTest;

// Compares the blocks in use before and after a second run of one compiled script. Each pass makes
// new values for i and s, so keeping even one block per pass would raise the count by 10000.
TEST_F(CallHeapTest, AWarmLoopAllocatesNothing) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  auto* script = new KSScript;
  KSSourceParser parser(u"for (i = 0; i < 10000; i++) s = s + i;");
  MSystem::SParserErrorTracer tracer;
  // Any result but 0 ends the test here, since the runs below need a compiled script.
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  // Globals of the machine: the loop declares nothing.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"i", ctx->NewPointer(nullptr, nullptr)));
  // CreateMember's result is released at once; the machine keeps the member itself, and the script
  // finds i and s there by name.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"s", ctx->NewPointer(nullptr, nullptr)));
  // Gives s a number to start from, as it was created holding null and the loop's first pass reads
  // it.
  ctx->ReleaseObject(ctx->EvaluateText(u"s = 0", nullptr, nullptr));
  KSCodeStream stream(script, 0, -1);
  ctx->ReleaseObject(ctx->RunCode(stream, nullptr));  // warms the caches
  // The first run has moved the stream through the script, so it is set back to the start for the
  // measured run.
  stream.SetPosition(0);
  // Read after the warming run, so blocks that stay allocated for reuse are already part of the
  // baseline.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  ctx->ReleaseObject(ctx->RunCode(stream, nullptr));
  KSObject* i = ctx->EvaluateText(u"i", nullptr, nullptr);
  EXPECT_EQ(ObjectText(i), u"10000");  // the loop did run
  // Released before the second count, which would otherwise include the value fetched for the
  // check.
  ctx->ReleaseObject(i);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
  EXPECT_EQ(PendingMessage(ctx), u"");
  // The script goes first, then the context that runs on the machine, then the machine's contents,
  // and the machine object last, by the release that needs no context because none is left.
  script->Release();
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// Takes no count of its own: the comparison is left to the HeapBalancedTest fixture, so the
// machine must be fully taken down before the body ends.
TEST_F(CallHeapTest, ProgramsWithCallsAndExceptionsGiveEverythingBack) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  EXPECT_EQ(RunScript(ctx, u"function f(a, b = {x: 1}) { try { throw a; } catch (e) { return e + b.x; } } "
                         u"var s = 0; for (k in {p: 1, q: 2}) s = s + f(1); return s;"),
            u"4");
  // The recursion stops with many calls open, and the arguments, scopes and frames of each of them
  // have to be given back while the exception unwinds.
  EXPECT_EQ(RunScript(ctx, u"function f() { return f(); } f();"), std::u16string(u"!") + kMessageCallDepth);
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// Local functions that never leave their call leave nothing behind once
// the call ends, whether a variable, an array or a map holds them: the
// heap's block count after 40 calls is the count after 10. Functions that
// do leave (into a global, a returned array or map) keep their scope and
// still run.
TEST_F(CallHeapTest, LocalFunctionsThatStayInTheirCallLeaveNothing) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  // The bodies go from a plain variable to real cycles. In the fourth the array holds a map, the
  // map holds the function, and the function's scope holds the array again, so counting references
  // alone would not free them.
  const char16_t* const kBodies[] = {
      u"function inner() { } var h = inner;",
      u"var a = [function() { }];",
      u"var m = {onClick: function() { }};",
      u"var a = [[{f: function() { return a; }}]]; var r = a;",
      u"function inner() { return inner; } var p = {q: [inner]};",
  };
  for (const char16_t* body : kBodies) {
    // blocks[0] is filled by round 1 with 10 calls and blocks[1] by round 2 with 40; round 0
    // stores nothing.
    uint32_t blocks[2] = {};
    // One block lost per call would make the last count 30 higher than the one before, far from
    // what the different loop limit in the text could explain.
    for (int round = 0; round < 3; ++round) {
      const std::u16string text = u"function outer() { " + std::u16string(body) + u" } var n = 0; for (var i = 0; i < " +
                                  (round == 2 ? u"40" : u"10") + u"; i++) { outer(); n++; } return n;";
      // The returned n confirms that the calls were made, so an even block count cannot come from
      // a script that stopped early.
      EXPECT_EQ(RunScript(ctx, text.c_str()), round == 2 ? u"40" : u"10");
      // The first round warms the caches.
      if (round) blocks[round - 1] = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    }
    EXPECT_EQ(blocks[1], blocks[0]) << std::string(body, body + std::char_traits<char16_t>::length(body));
  }
  // The counterpart to the bodies above: these functions are called after their outer call has
  // ended and must still read its n, giving 7, 4 * 2 = 8 and 4 + 1 = 5.
  const Case escaping[] = {
      {u"var g; function outer(n) { g = function() { return n; }; } outer(7); return g();", u"7"},
      {u"function mk(n) { return [function() { return n * 2; }]; } var b = mk(4); return b[0]();", u"8"},
      {u"function mk(n) { return {f: function() { return n + 1; }}; } var m = mk(4); var f = m.f; return f();", u"5"},
  };
  // Run after the counts are taken, so whatever these functions keep alive cannot disturb them.
  for (const Case& c : escaping) EXPECT_EQ(RunScript(ctx, c.text), c.result);
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// A function that leaves only a block of its call (a loop's pass, an if's
// body) and is dropped before the call ends leaves nothing either: its
// block's scope is walked again with the call's scope when the call ends,
// and a long loop keeps only the blocks whose functions still live.
// Functions that leave the call from a block still run.
TEST_F(CallHeapTest, FunctionsThatLeaveOnlyABlockLeaveNothingWhenTheCallEnds) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  // The bodies vary how long a block's function lives: dropped by r = null, replaced on the next
  // pass, or, in the row filling r[i], 100 of them held until the call ends. The 80 and 100 passes
  // make one call leave many block scopes to deal with.
  const char16_t* const kBodies[] = {
      u"var r; if (true) { var f = function() { }; r = f; } r = null;",
      u"var r; for (var i = 0; i < 2; i++) { var f = function() { return 1; }; r = f; } r();",
      u"var r; for (var i = 0; i < 80; i++) { var f = function() { return i; }; r = f; }",
      u"var r = []; for (var i = 0; i < 100; i++) { var f = function() { return i; }; r[i] = f; }",
      u"var r; for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { var f = function() { return j; }; r = f; } }",
      u"var r; for (k in {a: 1, b: 2}) { var f = function() { return k; }; r = {g: [f]}; }",
  };
  for (const char16_t* body : kBodies) {
    uint32_t blocks[2] = {};
    // Same rounds as in the test above: the first warms, the second counts after 10 calls, the
    // third after 40.
    for (int round = 0; round < 3; ++round) {
      const std::u16string text = u"function outer() { " + std::u16string(body) + u" } var n = 0; for (var i = 0; i < " +
                                  (round == 2 ? u"40" : u"10") + u"; i++) { outer(); n++; } return n;";
      EXPECT_EQ(RunScript(ctx, text.c_str()), round == 2 ? u"40" : u"10");
      if (round) blocks[round - 1] = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    }
    // The body is copied character by character into a narrow string for the failure text, which
    // works because the bodies are plain ASCII.
    EXPECT_EQ(blocks[1], blocks[0]) << std::string(body, body + std::char_traits<char16_t>::length(body));
  }
  // Functions from early and late passes are called after the loop, so scopes kept from any part
  // of it must survive. In the second case i * 1 hands inner a computed value instead of the loop
  // variable, so g[99] still gives 99 although i ends at 100.
  const Case escaping[] = {
      {u"var g = []; function outer() { for (var i = 0; i < 100; i++) { var f = function() { return 7; }; g[i] = f; } } "
       u"outer(); var a = g[0]; var b = g[99]; return a() + b();",
       u"14"},
      {u"var g = []; function inner(n) { if (true) { var f = function() { return n; }; g[n] = f; } } "
       u"function outer() { for (var i = 0; i < 100; i++) inner(i * 1); } outer(); var f = g[99]; return f();",
       u"99"},
      {u"function mk() { var a = []; for (var i = 0; i < 100; i++) { var f = function() { return 5; }; a[i] = f; } "
       u"return a; } var r = mk(); var f = r[70]; return f();",
       u"5"},
  };
  for (const Case& c : escaping) EXPECT_EQ(RunScript(ctx, c.text), c.result);
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// A machine that ran a script with a class holding a method and a global
// function gives every block back once it is reset and released: the
// method's and the function's scopes hold each other, and the reset must
// part them. Each case runs on a fresh machine; the neighbours cover
// static methods, nested classes, closures over locals and methods that
// call the global function.
TEST(ClassScopeHeapTest, MachinesWithClassesAndFunctionsGiveEverythingBackAtReset) {
  // Even the rows whose functions are empty matter, since it is declaring the method and the
  // function side by side that ties the scopes together, not calling them.
  const Case cases[] = {
      {u"class T { function m() { } } function h() { } return 1;", u"1"},
      {u"class T { function m() { } } var g = function() { }; return 1;", u"1"},
      {u"class T { static function s() { return 2; } } function h() { } return 2;", u"2"},
      {u"class O { class I { function m() { } } function n() { } } function h() { } return 1;", u"1"},
      {u"class T { function m() { } } function mk(n) { return function() { return n; }; } var c = mk(3); "
       u"return c();",
       u"3"},
      {u"function h() { return 4; } class T { function m() { return h(); } } return h();", u"4"},
  };
  for (const Case& c : cases) {
    // Read before the machine exists, so the comparison covers its whole life and needs no warming
    // round: whatever the machine allocated, caches included, has to be gone.
    const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    auto* vm = new KSVirtualMachine;
    vm->Initialize(0);
    auto* ctx = new KSContext(vm, nullptr);
    EXPECT_EQ(RunScript(ctx, c.text), c.result);
    delete ctx;
    // The reset has to come before the release: it parts the scopes that hold each other, and once
    // the machine object is gone nothing is left to reach them by.
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

}  // namespace
