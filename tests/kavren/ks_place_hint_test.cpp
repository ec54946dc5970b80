// A name read in an expression remembers where it was found (which frame
// from the top, which record of that scope's or this's table) and is
// looked for there first; the frames are checked at each use and any
// doubt goes to the full search. Each case runs one compiled script three
// times (the places the earlier runs left are tried first) and compiled
// afresh, and gives the same text each time; the loops make one node meet
// its name in another place from pass to pass.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_place_hint_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

const kavren_test::ScriptCase kCases[] = {
    // Recursion: each call's n is at the same place of another frame.
    {u"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } return fib(15);", u"610"},
    {u"function f(n) { var a = n; if (n > 0) { var b = f(n - 1); return a * 10 + b; } return a; } return f(4);",
     u"100"},
    // A nearer block declares the name after the node found it further out
    // (the switch body is one scope; cases 2 and 3 declare x in it).
    {u"var x = 1; var out = \"\"; for (var k = 0; k < 5; k++) { switch (k) { case 2: case 3: var x = 100 + k; "
     u"default: out += x + \",\"; } } return out + x;",
     u"1,1,102,103,1,1"},
    // The same node meets names at other record indexes: a scope that
    // declares more names before it on later passes.
    {u"var s = \"\"; for (var k = 0; k < 4; k++) { if (k > 1) { var a = 1; } var m = k; if (k > 0) { var b = 2; } "
     u"s += m; } return s;",
     u"0123"},
    {u"var s = 0; for (var k = 0; k < 6; k++) { switch (k % 3) { case 0: var z = 1; case 1: var a = 2; "
     u"default: var q = k; s = s * 10 + q; } } return s;",
     u"12345"},
    // Closures that capture a variable and outlive the call.
    {u"function mk(v) { return function() { return v; }; } var a = mk(1); var b = mk(2); var s = 0; "
     u"for (var k = 0; k < 3; k++) s = s * 100 + a() * 10 + b(); return s;",
     u"121212"},
    {u"function counter() { var c = 0; return function() { c++; return c; }; } var f = counter(); var g = counter(); "
     u"f(); f(); g(); return f() * 10 + g();",
     u"32"},
    // Members of this: instances whose tables hold the name at another
    // index call the same method; a member added later to the instance.
    {u"class C { var n = 0; function get() { return n; } function inc() { n++; } } "
     u"class D extends C { var a = 5; var b = 6; } var c = new C(); var d = new D(); var s = 0; "
     u"for (var k = 0; k < 4; k++) { c.inc(); d.inc(); d.inc(); s = s * 100 + c.get() * 10 + d.get(); } return s;",
     u"12243648"},
    {u"class C { var n = 7; function get() { var s = 0; for (var k = 0; k < 3; k++) { switch (k) { "
     u"case 2: var n = 1; default: s = s * 10 + n; } } return s; } } return new C().get();",
     u"771"},
    // Private and protected members read through this by the same node,
    // and from outside (which raises, every time).
    {u"class P { private var secret = 3; protected var kept = 4; function get() { return secret * 10 + kept; } } "
     u"var p = new P(); var s = 0; for (var k = 0; k < 3; k++) s += p.get(); return s;",
     u"102"},
    {u"class P { private var secret = 3; } var p = new P(); var s = 0; for (var k = 0; k < 3; k++) s += p.secret; "
     u"return s;",
     u"!secret は保護されたメンバです"},
    // With scopes: the with-object answers first when it has the name.
    {u"class W { var x = 50; } class V { var y = 0; } var w = new W(); var v = new V(); var x = 1; var s = 0; "
     u"for (var k = 0; k < 4; k++) { with (k % 2 == 0 ? v : w) { s = s * 100 + x; } } return s;",
     u"1500150"},
    // A map as this: a missing name does not hide the captured one; the
    // member, once made, answers first.
    {u"var a = 5; var m = {}; m.f = function() { return a; }; var s = 0; "
     u"for (var k = 0; k < 3; k++) { if (k == 1) m.a = 9; s = s * 10 + m.f(); } return s;",
     u"599"},
};

using PlaceHints = HeapBalancedTest;

TEST_F(PlaceHints, TheSameCompiledScriptGivesWhatAFreshOneGives) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < sizeof kCases / sizeof *kCases; ++i) {
    const std::u16string fresh = RunScript(ctx, kCases[i].text);
    EXPECT_EQ(fresh, kCases[i].result) << i;
    Kavren::KSScript* script = CompileScript(ctx, kCases[i].text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), fresh) << i << " run " << run;
    script->Release();
  }
  // The loops and calls read most names where they were found before.
  EXPECT_GT(ctx->GetPlaceHintHits(), 100u);
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// A statement that starts with a name reads it as a type first; a name
// that was no class is not searched again while the machine's classes stay.
// A class defined afterwards, under that name, is read as a type by the
// same compiled statement the next time it runs.
using NoClassVerdicts = HeapBalancedTest;

TEST_F(NoClassVerdicts, ANameThatBecomesAClassIsReadAsATypeByTheSameStatement) {
  // Each function runs its statement twice before the class statement
  // and twice after it, in one run; the script then runs again.
  const kavren_test::ScriptCase cases[] = {
      // An undefined name, then a class: the statement declares.
      {u"function use() { try { Later x; return 1; } catch (e) { return 10; } } var r = use() + use() * 100; "
       u"class Later { } return r * 10000 + use() + use() * 100;",
       u"10100101"},
      // A local array, then a class of its name made by the run: the
      // statement stays an element store (as the full search has it).
      {u"function put() { var Box = [0]; try { Box[0] = 4; return Box[0]; } catch (e) { return 7; } } "
       u"var r = put() * 10 + put(); class Box { } return r * 100 + put() * 10 + put();",
       u"4444"},
  };
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    Kavren::KSScript* script = CompileScript(ctx, cases[i].text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 2; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), cases[i].result) << i << " run " << run;
    script->Release();
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

TEST(PlaceHintThreads, TwoScriptThreadsRunningOneFunctionEachSeeTheirOwnVariables) {
  // One compiled script, its nodes shared, run at once by two threads:
  // each calls the same function from the top and from deeper frames.
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    Kavren::KSScript* script = CompileScript(&main,
        u"function walk(n, tag) { var s = 0; for (var k = 0; k < n; k++) { var v = k * tag; s += v; } return s; } "
        u"function deep(d, n, tag) { if (d > 0) { var pad = d; return deep(d - 1, n, tag) + pad - d; } "
        u"return walk(n, tag); } "
        u"var r = 0; for (var d = 0; d < 6; d++) r = r * 10 + (deep(d, 20, d) == 190 * d ? 1 : 0); "
        u"return r + walk(200, 1) * 1000000;");
    ASSERT_NE(script, nullptr);
    const std::u16string alone = RunCompiledScript(&main, script);
    EXPECT_EQ(alone, u"19900111111");
    constexpr int kThreads = 2;
    std::vector<std::u16string> seen[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([vm, t, script, &seen] {
        Kavren::KSContext context(vm, nullptr);
        for (int round = 0; round < 20; ++round) seen[t].push_back(RunCompiledScript(&context, script));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(seen[t].size(), 20u);
      for (const std::u16string& text : seen[t]) EXPECT_EQ(text, alone) << t;
    }
    script->Release();
  }
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_place_hint_test
