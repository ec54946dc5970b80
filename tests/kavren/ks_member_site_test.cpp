// A member read (o.m, o.f, K::m) remembers on its name's node what the
// method search of the receiver's class gave: the method's record, or that
// the class had none. Each case runs one compiled script three times (the
// answers the earlier runs left are tried first) and compiled afresh; the
// loops make one site meet receivers of other classes and kinds, and
// tables that change between its reads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_member_site_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

const kavren_test::ScriptCase kCases[] = {
    // One site, receivers of two classes: an inherited method, an override.
    {u"class A { function get() { return 1; } function same() { return 5; } } "
     u"class B extends A { function get() { return 2; } } class C extends A { } "
     u"var all = [new A(), new B(), new C(), new B()]; var s = 0; "
     u"for (var k = 0; k < 8; k++) { var o = all[k % 4]; s = s * 10 + o.get(); } return s;",
     u"12121212"},
    {u"class A { function same() { return 5; } } class B extends A { var x = 1; } class C extends B { } "
     u"var all = [new A(), new B(), new C()]; var s = 0; for (var k = 0; k < 6; k++) s += all[k % 3].same(); "
     u"return s;",
     u"30"},
    // A field and a method of one name in other classes at one site: the
    // method answers first where the class has one.
    {u"class F { var v = 3; } class M { function v() { return 4; } } var f = new F(); var m = new M(); "
     u"var s = \"\"; for (var k = 0; k < 4; k++) { var o = k % 2 == 0 ? f : m; s += (o.v == 3 ? \"field\" : \"method\") + \",\"; } "
     u"return s;",
     u"field,method,field,method,"},
    // Maps and plain objects at a site that also meets class instances; a
    // map's member made between passes.
    {u"class K { function f() { return 1; } } var m = {}; m.f = function() { return 2; }; var k1 = new K(); "
     u"var s = 0; for (var k = 0; k < 6; k++) { var o = k % 2 == 0 ? k1 : m; s = s * 10 + o.f(); } return s;",
     u"121212"},
    {u"var m = {}; var s = \"\"; for (var k = 0; k < 4; k++) { if (k == 2) m.g = 7; "
     u"try { s += m.g + \",\"; } catch (e) { s += \"x,\"; } } return s;",
     u"x,x,7,7,"},
    {u"var m = {g: function() { return 1; }}; var s = 0; for (var k = 0; k < 4; k++) { "
     u"if (k == 2) m.g = function() { return 2; }; s = s * 10 + m.g(); } return s;",
     u"1122"},
    // Fields of instances whose tables hold the name at other places.
    {u"class P { var a = 1; var z = 9; } class Q { var b = 2; var c = 3; var z = 8; } "
     u"var all = [new P(), new Q()]; var s = 0; for (var k = 0; k < 4; k++) s = s * 10 + all[k % 2].z; return s;",
     u"9898"},
    // Statics through the class's name, with "." and "::", and a static
    // variable beside them.
    {u"class S { static var n = 4; static function twice(x) { return x * 2; } } var s = 0; "
     u"for (var k = 0; k < 3; k++) s += S.twice(k) + S::twice(1) + S.n; return s;",
     u"24"},
    // A receiver null or undefined raises, every pass, as without a cache.
    {u"class A { function get() { return 1; } } var all = [new A(), null]; var s = \"\"; "
     u"for (var k = 0; k < 4; k++) { try { s += all[k % 2].get() + \",\"; } catch (e) { s += \"\" + e + \",\"; } } "
     u"return s;",
     u"1,null ポインタに対して get メンバを参照しています,1,null ポインタに対して get メンバを参照しています,"},
    {u"class A { function get() { return 1; } } var u; var o = new A(); var s = \"\"; "
     u"for (var k = 0; k < 4; k++) { try { s += (k % 2 == 0 ? o : u).get() + \",\"; } catch (e) { s += \"x,\"; } } "
     u"return s;",
     u"1,x,1,x,"},
    // A method missing from one class and present in the next at one site.
    {u"class A { function get() { return 1; } } class N { } var all = [new N(), new A()]; var s = \"\"; "
     u"for (var k = 0; k < 4; k++) { try { s += all[k % 2].get() + \",\"; } catch (e) { s += \"\" + e + \",\"; } } "
     u"return s;",
     u"get メンバが見つかりません,1,get メンバが見つかりません,1,"},
    // Methods of built-in kinds, a text and an array, at one site.
    {u"var all = [\"abc\", [1, 2]]; var s = 0; for (var k = 0; k < 4; k++) s = s * 10 + all[k % 2].length(); "
     u"return s;",
     u"3232"},
};

// Runs the text, which ends with "return Name;", and registers the class
// it gives with the machine, so that later scripts find it by name; the
// script stays the caller's (its methods' bodies are its nodes).
Kavren::KSScript* DefineClass(Kavren::KSContext* ctx, Kavren::KSVirtualMachine* vm, const char16_t* text) {
  Kavren::KSScript* script = CompileScript(ctx, text);
  if (!script) return nullptr;
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = ctx->RunCode(stream, nullptr);
  auto* cls = value ? Kavren::ks_cast<Kavren::KSClass>(value->GetObject()) : nullptr;
  if (cls) vm->RegisterClass(static_cast<Kavren::KSClass*>(Kavren::KSObject::AddRef(cls)), 1);
  ctx->ReleaseObject(value);
  ctx->ClearException();
  return script;
}

using MemberSites = HeapBalancedTest;

TEST_F(MemberSites, EverySiteGivesWhatAFreshScriptGives) {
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
  // The loops' member reads mostly took the node's answer.
  EXPECT_GT(ctx->GetMemberHintHits(), 50u);
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// The class's method table changed between runs of one compiled site: a
// method given another function, removed, put back, a method made where
// the site had found a field, and another class registered in its place.
TEST_F(MemberSites, AMethodReplacedRemovedOrAddedIsSeenByTheSameSite) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  Kavren::KSScript* defineA = DefineClass(ctx, vm, u"class A { var f = 6; function m() { return 1; } } return A;");
  Kavren::KSScript* defineB =
      DefineClass(ctx, vm, u"class B { function m() { return 2; } function f() { return 3; } } return B;");
  ASSERT_NE(defineA, nullptr);
  ASSERT_NE(defineB, nullptr);
  Kavren::KSClass* a = vm->FindClass(u"A");
  Kavren::KSClass* b = vm->FindClass(u"B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Kavren::KSScript* call = CompileScript(ctx, u"var o = new A(); var s = 0; for (var k = 0; k < 3; k++) "
                                              u"s = s * 10 + o.m(); return s;");
  Kavren::KSScript* read = CompileScript(ctx, u"var o = new A(); var s = \"\"; for (var k = 0; k < 2; k++) "
                                              u"s += (o.f == 6 ? \"field\" : \"other\") + \",\"; return s;");
  ASSERT_NE(call, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(RunCompiledScript(ctx, call), u"111");
  EXPECT_EQ(RunCompiledScript(ctx, read), u"field,field,");
  const uint64_t hits = ctx->GetMemberHintHits();
  EXPECT_EQ(RunCompiledScript(ctx, call), u"111");
  EXPECT_EQ(RunCompiledScript(ctx, read), u"field,field,");
  EXPECT_GE(ctx->GetMemberHintHits(), hits + 5);  // both sites answered from their nodes
  // Replaced: the record the site holds now has B's function.
  Kavren::KSObject* two = b->GetMethod(u"m");
  ASSERT_NE(two, nullptr);
  ctx->ReleaseObject(a->GetMethodTable().Set(ctx, u"m", two));
  EXPECT_EQ(RunCompiledScript(ctx, call), u"222");
  // Removed: the member search answers, and finds nothing.
  EXPECT_EQ(a->RemoveMethod(ctx, u"m"), 0);
  EXPECT_EQ(RunCompiledScript(ctx, call), u"!m メンバが見つかりません");
  // Put back, after another method took the first record.
  Kavren::KSObject* three = b->GetMethod(u"f");
  ASSERT_NE(three, nullptr);
  ASSERT_TRUE(a->GetMethodTable().Insert(u"f", three));
  Kavren::KSObject* again = b->GetMethod(u"m");
  ASSERT_TRUE(a->GetMethodTable().Insert(u"m", again));
  EXPECT_EQ(RunCompiledScript(ctx, call), u"222");
  // The field site had found no method "f"; the class has one now.
  EXPECT_EQ(RunCompiledScript(ctx, read), u"other,other,");
  EXPECT_EQ(a->RemoveMethod(ctx, u"f"), 0);
  EXPECT_EQ(RunCompiledScript(ctx, read), u"field,field,");
  // Another class registered under the name: the site meets its instances.
  auto* other = new Kavren::KSClass(ctx->GetClassClass(), u"A", 0);
  other->Initialize(ctx);
  ASSERT_TRUE(other->GetMethodTable().Insert(u"m", b->GetMethod(u"f")));
  vm->RegisterClass(other, 1);
  ASSERT_EQ(vm->FindClass(u"A"), other);
  EXPECT_EQ(RunCompiledScript(ctx, call), u"333");
  // Its instances are plain dynamic objects, which answer a name they lack
  // with an empty member (no 6) rather than raising.
  EXPECT_EQ(RunCompiledScript(ctx, read), u"other,other,");
  call->Release();
  read->Release();
  delete ctx;
  vm->Reset();
  defineA->Release();
  defineB->Release();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

TEST(MemberSiteThreads, TwoThreadsWithReceiversOfTwoClassesAtOneSite) {
  // One compiled script, its nodes shared, run at once by two threads, each
  // meeting instances of two classes (a method, a field, a missing method)
  // at the same sites in another order.
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    Kavren::KSScript* defined[] = {
        DefineClass(&main, vm, u"class T1 { var w = 1; function m() { return 1; } } return T1;"),
        DefineClass(&main, vm,
                    u"class T2 { var pad = 0; var w = 20; function a() { return 0; } function m() { return 2; } } "
                    u"return T2;"),
        DefineClass(&main, vm, u"class T3 { var w = 300; } return T3;")};
    for (Kavren::KSScript* one : defined) ASSERT_NE(one, nullptr);
    Kavren::KSScript* script = CompileScript(&main,
        u"function go(first) { var all = first ? [new T1(), new T2(), new T3()] : [new T3(), new T2(), new T1()]; "
        u"var s = 0; for (var k = 0; k < 300; k++) { var o = all[k % 3]; s += o.w; "
        u"try { s += o.m() * 1000; } catch (e) { s += 1000000; } } return s; } "
        u"return go(true) + \",\" + go(false);");
    ASSERT_NE(script, nullptr);
    const std::u16string alone = RunCompiledScript(&main, script);
    EXPECT_EQ(alone, u"100332100,100332100");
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
    vm->Reset();
    for (Kavren::KSScript* one : defined) one->Release();
  }
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_member_site_test
