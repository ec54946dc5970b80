// Attacks on the evaluator's two lookup caches: where a name was found last
// (a place on its code node, checked against the live frames) and the
// verdict that a statement's leading name is no class (kept while the
// machine's class lookup epoch stays). Each case compares one compiled
// script run again and again with the same text compiled afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/eventually.h"
#include "support/heap_balance.h"

namespace ks_lookup_cache_attack_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

// Two machines derived from one master share its classes, and so the code
// nodes of their methods. Each derived machine defines one class of its
// own, so both have made the same number of changes: a verdict one drew
// ("Later is no class") must not hold in the other, where Later is one.
using SharedNodeVerdicts = HeapBalancedTest;

TEST_F(SharedNodeVerdicts, AVerdictOfOneMachineDoesNotHoldInAnotherSharingTheCode) {
  auto* master = new Kavren::KSVirtualMachine;
  master->Initialize(0);
  {
    // The script's class goes into the master's class table, which the
    // derived machines take over.
    Kavren::KSContext context(master, nullptr);
    Kavren::KSScript* script = CompileScript(&context,
        u"class Shared { function run() { try { Later x; return 1; } catch (e) { return 2; } } } return Shared;");
    ASSERT_NE(script, nullptr);
    Kavren::KSCodeStream stream(script, 0, -1);
    Kavren::KSObject* shared = context.RunCode(stream, nullptr);
    script->Release();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->GetKind(), Kavren::kKindClass);
    master->RegisterClass(static_cast<Kavren::KSClass*>(shared), 1);
  }
  auto* without = new Kavren::KSVirtualMachine;
  auto* with = new Kavren::KSVirtualMachine;
  without->InitializeFrom(master);
  with->InitializeFrom(master);
  // One class each, so both machines made as many changes.
  without->RegisterClass(new Kavren::KSClass(without->FindClass(u"Class"), u"Other", 0), 1);
  with->RegisterClass(new Kavren::KSClass(with->FindClass(u"Class"), u"Later", 0), 1);
  {
    Kavren::KSContext a(without, nullptr);
    Kavren::KSContext b(with, nullptr);
    // Where Later is no class the statement raises; where it is one, it
    // declares, whichever machine ran the shared method first.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(RunScript(&b, u"return new Shared().run();"), u"1") << round;
      EXPECT_EQ(RunScript(&a, u"return new Shared().run();"), u"2") << round;
    }
    EXPECT_EQ(RunScript(&b, u"return new Shared().run();"), u"1");
  }
  for (Kavren::KSVirtualMachine* vm : {without, with, master}) {
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

// One machine: a name the compiled statement found no class becomes one
// between its passes, in each way a class reaches the class search.
TEST_F(SharedNodeVerdicts, ANameMadeAClassBetweenPassesIsReadAsATypeByTheSameStatement) {
  using Make = void (*)(Kavren::KSVirtualMachine* vm, Kavren::KSContext* context);
  const struct {
    const char* what;
    Make make;
  } kWays[] = {
      {"registered by another thread",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext*) {
         std::thread([vm] { vm->RegisterClass(new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0), 1); })
             .join();
       }},
      {"a machine member holding a class",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext* context) {
         context->ReleaseObject(vm->SetMember(context, u"Later", new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0)));
       }},
      // The member was there before the verdict as no class; it is given a
      // class value after another member came and went.
      {"a machine member given a class value",
       [](Kavren::KSVirtualMachine* vm, Kavren::KSContext* context) {
         context->ReleaseObject(vm->SetMember(context, u"Other", context->NewInteger(1, Kavren::kIntegerInt64)));
         context->ReleaseObject(vm->DeleteMember(context, u"Other"));
         context->ReleaseObject(vm->SetMember(context, u"Later", new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0)));
       }},
  };
  for (const auto& way : kWays) {
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    {
      Kavren::KSContext context(vm, nullptr);
      if (way.make == kWays[2].make)
        context.ReleaseObject(vm->SetMember(&context, u"Later", context.NewInteger(0, Kavren::kIntegerInt64)));
      Kavren::KSScript* script = CompileScript(&context,
          u"function use() { try { Later x; return 1; } catch (e) { return 2; } } return use() * 10 + use();");
      ASSERT_NE(script, nullptr) << way.what;
      EXPECT_EQ(RunCompiledScript(&context, script), u"22") << way.what;
      way.make(vm, &context);
      for (int run = 0; run < 2; ++run) EXPECT_EQ(RunCompiledScript(&context, script), u"11") << way.what << " " << run;
      script->Release();
    }
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

// Shadows and scopes that come and go between the passes of one node: each
// script compiled once and run three times gives what it gives compiled
// afresh (and the text written here).
using NamePlaces = HeapBalancedTest;

TEST_F(NamePlaces, ShadowsThatComeAndGoBetweenPassesAreSeenByTheSameNode) {
  const kavren_test::ScriptCase cases[] = {
      // A catch binding shadows the outer name on some passes only.
      {u"var e = 1; var s = \"\"; for (var k = 0; k < 4; k++) { try { if (k % 2) throw k * 10; s += e; } "
       u"catch (e) { s += e; } s += \",\"; } return s + e;",
       u"1,10,1,30,1"},
      // A for-in binding (the loop's own), read before, in and after it.
      {u"var key = \"z\"; var s = \"\"; for (var r = 0; r < 2; r++) { s += key; for (key in {m: 1, n: 2}) s += key; } "
       u"return s + key;",
       u"zmnzmnz"},
      // A default parameter read from a scope outside, then given.
      {u"var d = 5; function f(a, b = d) { return a * 10 + b; } var s = 0; "
       u"for (var k = 0; k < 3; k++) { s = s * 100 + (k == 1 ? f(k, 7) : f(k)); d++; } return s;",
       u"51727"},
      // A with statement over an object whose member is given another
      // value, then over another object.
      {u"class W { var x = 0; } var x = 1; var w = new W(); var s = \"\"; for (var k = 0; k < 4; k++) { "
       u"if (k == 1) w.x = 7; if (k == 3) w = new W(); with (w) { s += x; } s += x; } return s;",
       u"01717101"},
      // Deeper frames than a place holds: a global read at a depth past
      // the place's range, and near the top again.
      {u"var g = 3; function r(n) { if (n == 0) return g; return r(n - 1); } return r(300) * 10 + r(1);", u"33"},
      // One method read with this an instance of two classes whose tables
      // hold the name at other indexes, then a plain function's scope.
      {u"class A { var v = 1; function get() { return v; } } class B { var a = 0; var b = 0; var v = 2; "
       u"function get() { return v; } } var o = [new A(), new B()]; var v = 5; function h() { return v; } "
       u"var s = 0; for (var k = 0; k < 4; k++) s = s * 10 + o[k % 2].get() + h(); return s;",
       u"6767"},
  };
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext context(vm, nullptr);
    for (const kavren_test::ScriptCase& c : cases) {
      const std::u16string fresh = RunScript(&context, c.text);
      EXPECT_EQ(fresh, c.result) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
      Kavren::KSScript* script = CompileScript(&context, c.text);
      ASSERT_NE(script, nullptr);
      for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(&context, script), fresh) << run;
      script->Release();
    }
  }
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// Two script threads run one compiled statement again and again while a
// third registers a class of its name: once a pass has read it as a type,
// every later pass on that thread does too (a verdict written late, with
// the epoch from before the class, never hides it).
TEST_F(SharedNodeVerdicts, AClassRegisteredWhileTwoThreadsRunTheStatementIsSeenFromThenOn) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    Kavren::KSScript* script = CompileScript(&main,
        u"function use() { try { Later x; return 1; } catch (e) { return 2; } } var s = 0; "
        u"for (var k = 0; k < 20; k++) s = s * 10 % 1000000007 + use(); return use();");
    ASSERT_NE(script, nullptr);
    std::atomic<int> passes{0};
    bool ordered[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([vm, script, t, &passes, &ordered] {
        Kavren::KSContext context(vm, nullptr);
        bool seen = false;
        bool back = false;
        // Until 100 passes after the first that declared (bounded, so a
        // class never seen fails the test instead of hanging it).
        for (int round = 0, after = 0; after < 100 && round < 1000000; ++round) {
          const std::u16string out = RunCompiledScript(&context, script);
          if (out == u"1") seen = true;
          if (seen && out != u"1") back = true;
          if (seen) ++after;
          passes.fetch_add(1);
        }
        ordered[t] = seen && !back;
      });
    }
    // The class comes while both threads run.
    EXPECT_TRUE(test_support::Eventually("20 passes", [&passes] { return passes.load() >= 20; }));
    vm->RegisterClass(new Kavren::KSClass(vm->FindClass(u"Class"), u"Later", 0), 1);
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(ordered[0]);
    EXPECT_TRUE(ordered[1]);
    script->Release();
  }
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_lookup_cache_attack_test
