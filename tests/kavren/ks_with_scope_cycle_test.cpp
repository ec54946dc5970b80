// Functions declared in the body of a with statement hold the body's scope
// as they are held by it: leaving the body breaks that cycle as leaving any
// block does, so each script gives back every heap block once its machine
// is gone, and a function that outlives the body still reads its scope.
#include <gtest/gtest.h>

#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_with_scope_cycle_test {

const kavren_test::ScriptCase kFunctionsInAWithBody[] = {
    {u"var m = {}; with (m) { var f = function() { return 1; }; } return 1;", u"1"},
    {u"with ({}) { var f = function() { return 1; }; } return 2;", u"2"},
    {u"class W { } with (new W()) { var f = function() { return 1; }; } return 3;", u"3"},
    {u"function g() { with ({}) { var f = function() { return 1; }; } return 4; } return g();", u"4"},
    {u"for (var i = 0; i < 3; i++) { with ({k: i}) { var f = function() { return k; }; var h = f; } } return 5;",
     u"5"},
    // Kept beyond the body, the function still reads it.
    {u"function mk() { with ({a: 3}) { var w = 4; return function() { return a * 10 + w; }; } } return mk()();",
     u"34"},
    {u"var keep = null; with ({}) { var w = 6; var f = function() { return w; }; keep = f; } return keep();", u"6"},
};

using WithScopeCycles = HeapBalancedTest;

TEST_F(WithScopeCycles, AFunctionDeclaredInAWithBodyLeavesNoBlockBehind) {
  for (size_t i = 0; i < sizeof kFunctionsInAWithBody / sizeof *kFunctionsInAWithBody; ++i) {
    const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    auto* ctx = new Kavren::KSContext(vm, nullptr);
    EXPECT_EQ(kavren_test::RunScript(ctx, kFunctionsInAWithBody[i].text), kFunctionsInAWithBody[i].result) << i;
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before) << i;
  }
}

}  // namespace ks_with_scope_cycle_test
