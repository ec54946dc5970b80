// Names a map lacks, read where the map answers for a scope (as the object
// of a with statement, or as this of a function called through it): the
// machine's classes and the names null, true and false still mean what
// they mean everywhere, a class declared there is a new class, and the
// map's own members still answer first.
// Each case runs compiled afresh and then one compiled script three times.
#include <gtest/gtest.h>

#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_map_scope_names_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

const kavren_test::ScriptCase kNamesAMapLacks[] = {
    {u"var m = {}; with (m) { return true; }", u"true"},
    {u"var m = {}; with (m) { return !false; }", u"true"},
    {u"var m = {}; with (m) { var t = null; return t == null; }", u"true"},
    {u"var m = {}; with (m) { var t = 1; return t == null; }", u"false"},
    {u"var m = {}; with (m) { return Math.abs(-2) == 2; }", u"true"},
    {u"var m = {}; with (m) { return System.eval(\"1 + 1\"); }", u"2"},
    {u"function f() { with ({}) { return true && Math.abs(-3) == 3; } } return f();", u"true"},
    {u"var m = {}; m.f = function() { return true; }; return m.f();", u"true"},
    {u"var m = {}; m.f = function() { return Math.abs(-4) == 4; }; return m.f();", u"true"},
    // What the map has still answers, and what nothing has is still its
    // member to be.
    {u"var m = {Math: 5}; with (m) { return Math; }", u"5"},
    {u"var m = {}; with (m) { fresh = 3; } return m.fresh;", u"3"},
    {u"var m = {}; with (m) { return nothing == null; }", u"true"},
    // A class or structure declared there is a new one, not the map's
    // member to be.
    {u"var m = {}; with (m) { class Z { var v = 4; } return new Z().v; }", u"4"},
    {u"var m = {}; m.f = function() { class Z2 { var v = 5; } return new Z2().v; }; return m.f();", u"5"},
    {u"var m = {}; with (m) { struct S1 { int a; } S1 s = new S1(); s.a = 6; return s.a; }", u"6"},
};

using MapScopeNames = HeapBalancedTest;

TEST_F(MapScopeNames, AClassOrALiteralNameIsNotHiddenByTheMapsAnswerForAMissingName) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(1);  // with System and Math
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < sizeof kNamesAMapLacks / sizeof *kNamesAMapLacks; ++i) {
    const kavren_test::ScriptCase& c = kNamesAMapLacks[i];
    EXPECT_EQ(RunScript(ctx, c.text), c.result) << i;
    Kavren::KSScript* script = CompileScript(ctx, c.text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), c.result) << i << " run " << run;
    script->Release();
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_map_scope_names_test
