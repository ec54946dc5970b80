// Names read inside a with statement over a map, and static functions of a
// script class named through the class with ".". Each case runs compiled
// afresh and then one compiled script three times (the places and verdicts
// the earlier runs left on its nodes are tried first).
#include <gtest/gtest.h>

#include <string>

#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_evaluator_lookup_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

void ExpectEveryRun(const kavren_test::ScriptCase* cases, size_t count) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(RunScript(ctx, cases[i].text), cases[i].result) << i;
    Kavren::KSScript* script = CompileScript(ctx, cases[i].text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), cases[i].result) << i << " run " << run;
    script->Release();
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// A map answers every name it lacks with a placeholder member; inside
// `with` that answer must not hide a variable of a scope further out, as
// for a map as this. The map's own members still answer first, and a name
// no scope has is still made a member of the map by assigning it.
const kavren_test::ScriptCase kWithOverAMap[] = {
    {u"var x = 1; var m = {}; with (m) { return x; }", u"1"},
    {u"var x = 1; var m = {x: 5}; with (m) { return x; }", u"5"},
    {u"var r = 0; var x = 4; var m = {}; with (m) { r = x; } return r;", u"4"},
    {u"function f() { var x = 2; var m = {y: 1}; with (m) { return x * 10 + y; } } return f();", u"21"},
    {u"var m = {}; with (m) { z = 3; } return m.z;", u"3"},
    {u"var m = {}; with (m) { return q == null; }", u"true"},
    // A member made between passes answers from then on.
    {u"var x = 1; var m = {}; var s = 0; for (var k = 0; k < 3; k++) { if (k == 1) m.x = 9; "
     u"with (m) { s = s * 10 + x; } } return s;",
     u"199"},
    // Nested: the outer with's map has the name, the inner one lacks it.
    {u"var x = 0; var a = {x: 4}; var b = {}; with (a) { with (b) { return x; } }", u"4"},
    {u"var x = 6; var a = {}; var b = {}; with (a) { with (b) { return x; } }", u"6"},
    // A closure made inside the with keeps seeing the variable outside.
    {u"var x = 1; var m = {}; var f = null; with (m) { var w = 2; f = function() { return x * 10 + w; }; } "
     u"return f();",
     u"12"},
    {u"function mk(v) { var m = {}; with (m) { return function() { return v; }; } } var g = mk(8); return g();",
     u"8"},
    // An object that is no map still answers only with what it has.
    {u"class W { var x = 50; } var x = 1; var s = 0; with (new W()) { s = x; } return s;", u"50"},
};

// A script class's static functions are among its methods: "K.f(...)"
// finds them as "K::f(...)" does, from anywhere.
const kavren_test::ScriptCase kStaticThroughTheClass[] = {
    {u"class K { static function f(x) { return x * 2; } } function g() { return K.f(3); } return g();", u"6"},
    {u"class K { static function f(x) { return x * 2; } } return K.f(4);", u"8"},
    {u"class K { static function f(x) { return x * 2; } function h() { return K.f(3) + 1; } } return new K().h();",
     u"7"},
    {u"class K { static function f(x) { return x * 2; } static function h() { return K.f(5); } } "
     u"function g() { return K.h(); } return g();",
     u"10"},
    {u"class K { static var n = 5; static function f() { return n; } } return K.f();", u"5"},
    {u"class A { static function f() { return 1; } } class B extends A { } return B.f();", u"1"},
    // A static variable of that name answers first, as it did.
    {u"class K { static var v = 3; } return K.v;", u"3"},
    {u"class K { } return K.g();", u"!g メンバが見つかりません"},
    {u"var o = {}; return o.g == null;", u"true"},
};

// A call's scope object is made by its first variable: calls that bind
// and declare nothing make none, and what a call declares late, or only on
// some calls, is still found by its own reads and by its closures.
const kavren_test::ScriptCase kCallScopesMadeLate[] = {
    {u"var g = 0; function f() { g++; if (g % 2 == 0) return 0; var b = g * 10; return b; } "
     u"var s = 0; for (var k = 0; k < 5; k++) s = s * 100 + f(); return s;",
     u"1000300050"},
    // A closure made before the call declares anything sees what it
    // declares afterwards.
    {u"var h = null; function keep(f) { h = f; } function mk() { keep(function() { return q; }); var q = 7; } "
     u"mk(); return h();",
     u"7"},
    {u"var hs = []; var made = 0; function mk() { hs.add(function() { return q; }); made++; var q = made + 0; } "
     u"mk(); mk(); mk(); return hs[0]() * 100 + hs[1]() * 10 + hs[2]();",
     u"123"},
    // Recursion of a call without parameters, declaring after the inner
    // calls returned.
    {u"var d = 0; function r() { d++; if (d < 40) { r(); } var x = d; return x; } return r();", u"40"},
    {u"class C { var n = 0; function inc() { n++; } "
     u"function twice() { inc(); var a = n + 0; inc(); return a * 10 + n; } } "
     u"var c = new C(); for (var k = 0; k < 3; k++) c.inc(); return c.twice();",
     u"45"},
    // A name a call without a scope does not declare is read further out.
    {u"var v = 3; function f() { return v; } function g() { var v = 9; return f() * 10 + v; } return g();", u"39"},
    {u"function f() { with ({x: 2}) { return x; } } return f();", u"2"},
    {u"function f() { try { throw 5; } catch (e) { return e; } } return f();", u"5"},
};

using EvaluatorLookups = HeapBalancedTest;

TEST_F(EvaluatorLookups, WithOverAMapLetsAVariableOutsideAnswerANameTheMapLacks) {
  ExpectEveryRun(kWithOverAMap, sizeof kWithOverAMap / sizeof *kWithOverAMap);
}

TEST_F(EvaluatorLookups, AStaticFunctionIsFoundThroughItsClassName) {
  ExpectEveryRun(kStaticThroughTheClass, sizeof kStaticThroughTheClass / sizeof *kStaticThroughTheClass);
}

TEST_F(EvaluatorLookups, ACallsScopeMadeByItsFirstVariableHoldsWhatEveryReadExpects) {
  ExpectEveryRun(kCallScopesMadeLate, sizeof kCallScopesMadeLate / sizeof *kCallScopesMadeLate);
}

}  // namespace ks_evaluator_lookup_test
