// Calls that keep their variables in slots, read by name from every side:
// evaluated text run over the frame, declarations in loops, switches and
// blocks, typed declarations of every kind, the edge of the slot count,
// natives that call back into the script. Each case gives the same text
// with slots as with a debug listener attached (under which every call
// keeps a scope object), and the heap is even after all of them.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_debugger.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"
#include "system/s_parser_error.h"

namespace ks_slot_frame_attack_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

class QuietListener : public Kavren::KSContext::DebugListener {
 public:
  void OnStatement(Kavren::KSContext*, Kavren::KSScript*, int32_t) override {}
  void OnFunctionEnter(Kavren::KSContext*, Kavren::KSFunctionPrototype*) override {}
  void OnFunctionLeave(Kavren::KSContext*, Kavren::KSScript*, int32_t) override {}
};

struct NamedCase {
  const char16_t* text;
  const char16_t* result;  // null: only the same text as with scope objects
};

// Each case on a fresh machine with the System class: with a listener,
// then with slots (afresh, then one compiled script three times).
void ExpectSameAsNamed(const NamedCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const NamedCase& c = cases[i];
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0x01);
    auto* ctx = new Kavren::KSContext(vm, nullptr);
    QuietListener listener;
    ctx->SetDebugListener(&listener);
    const std::u16string named = RunScript(ctx, c.text);
    ctx->RemoveDebugListener(&listener);
    if (c.result) {
      EXPECT_EQ(named, c.result) << i;
    }
    const uint64_t frames = ctx->GetSlotFrameCount();
    EXPECT_EQ(RunScript(ctx, c.text), named) << i;
    EXPECT_GT(ctx->GetSlotFrameCount(), frames) << i << ": no call kept slots";
    Kavren::KSScript* script = CompileScript(ctx, c.text);
    EXPECT_NE(script, nullptr) << i;
    if (script) {
      for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), named) << i << " run " << run;
      script->Release();
    }
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
}

using SlotFrameAttacks = HeapBalancedTest;

const NamedCase kEvaluatedText[] = {
    {u"function f(a) { var b = a + 1; return System.eval(\"a * 10 + b\"); } return f(3);", u"34"},
    {u"function f(a) { System.eval(\"var c = a + 1\"); return c; } return f(3);", nullptr},
    {u"function f(a) { System.eval(\"var b = 5\"); var b = 1; return b; } return f(3);", nullptr},
    {u"function f(a) { var b = 2; System.eval(\"var b = 5\"); return b; } return f(3);", nullptr},
    {u"function f(a) { System.eval(\"a = 7\"); return a; } return f(3);", u"7"},
    {u"function f(a) { var b = a; System.eval(\"b++\"); return b; } return f(3);", u"4"},
    {u"function f(a) { var g = System.eval(\"function() { return a; }\"); a = 9; return g(); } return f(3);",
     nullptr},
    {u"function f(a) { var g = System.eval(\"function() { return a; }\"); var h = g; return h(); } "
     u"var s = 0; for (var k = 0; k < 5; k++) s += f(k); return s;",
     u"10"},
    {u"function f(a) { if (a > 0) { var g = System.eval(\"function() { return a; }\"); return g(); } return 0; } "
     u"return f(5);",
     u"5"},
    {u"function f(a) { var b = System.eval(\"a > 1 ? f(a - 1) : 1\"); return a * b; } return f(5);", u"120"},
    {u"var a = 100; function f(a) { return System.eval(\"a\"); } return f(1) + a;", u"101"},
    {u"function f(a) { var b = a * 2; System.eval(\"function q() { return a + b; }\"); a = 10; return q(); } "
     u"return f(1);",
     nullptr},
    {u"function f(a) { var b = 1; if (a) { System.eval(\"var b = 7\"); b++; } return b; } return f(1);", nullptr},
    {u"function f(a) { var b = [a]; try { System.eval(\"b[0] = 2; throw b[0] + 1\"); } catch (e) { b[0] += e; } "
     u"return b[0]; } return f(1);",
     nullptr},
};

TEST_F(SlotFrameAttacks, EvaluatedTextReadsAndWritesTheCallersSlots) {
  ExpectSameAsNamed(kEvaluatedText, std::size(kEvaluatedText));
}

const NamedCase kDeclarations[] = {
    // A declaration at the top level of the body run more than once.
    {u"function f(n) { var s = 0; for (var k = 0; k < n; k++) var t = k; return s; } return f(3);", nullptr},
    {u"function f(n) { var s = 0; while (n-- > 0) var t = n; return s; } return f(3);", nullptr},
    {u"function f(n) { var s = 0; for (var k = 0; k < n; k++) { var t = k; s += t; } return s; } return f(4);",
     u"6"},
    {u"function f(n) { for (var i = 0; i < n; i++) ; return i; } return f(4);", nullptr},
    {u"function f(a) { var x = 0; switch (a) { case 1: var x = 10; break; default: var y = 20; } return x; } "
     u"return f(1) + f(2);",
     nullptr},
    {u"function f(a) { switch (a) { case 1: var x = 10; return x; default: var x = 20; return x; } } "
     u"return f(1) + f(2);",
     nullptr},
    {u"function f(a) { var r = 0; if (a) { var a = 5; r = a; } return r * 10 + a; } return f(1);", u"51"},
    {u"function f(a) { var r = 0; if (a) { var r = 7; } return r; } return f(1);", u"0"},
    {u"function f(a) { int i = a; long l = a; double d = a; boolean b = a > 0; String s = \"\" + a; "
     u"return s + i + l + d + b; } return f(2);",
     nullptr},
    {u"function f(a) { int[] arr = new int[3]; arr[1] = a; return arr[1]; } return f(2);", nullptr},
    {u"function f(a) { Int32Pointer p = new Int32Pointer(4); p[0] = a; return p[0]; } return f(2);", nullptr},
    {u"class C { var v = 3; } function f(a) { C c = new C(); c.v += a; return c.v; } return f(2);", u"5"},
    {u"function f(a) { HashMap m = new HashMap(); m.k = a; return m.k; } return f(2);", u"2"},
    {u"function f(a) { int x = a, y = a * 2, z; z = x + y; return z; } return f(2);", u"6"},
    {u"function f(a) { var x = a; x = a > 1; return x; } return f(2);", u"true"},
    {u"function f(a) { const int x = a; return x; } return f(2);", nullptr},
    {u"function f(a) { const int x = a; x = 5; return x; } return f(2);", nullptr},
    // A declaration on one branch only, the layout made by a call that
    // took the other.
    {u"function f(a) { if (a) var x = 1; else var y = 2; return a ? x : y; } return f(0) * 10 + f(1);", nullptr},
    {u"function f(a) { if (a) { return 1; } var late = a + 5; return late; } return f(1) * 100 + f(0);", u"105"},
    // for-in and catch bindings in the call's own frame, also of a slot's
    // name.
    {u"function f(o) { var s = \"\"; for (k in o) s = s + k; return s; } return f({x: 1, y: 2});", nullptr},
    {u"function f(o) { var k = \"z\"; var s = \"\"; for (k in o) s = s + k; return s + k; } return f({x: 1});",
     nullptr},
    {u"function f(a) { var e = 1; try { throw a; } catch (e) { e = e + 1; } return e; } return f(5);", nullptr},
    // A name read before its declaration, then declared.
    {u"var y = 9; function f(a) { var r = y; var y = a; return r + y; } return f(1) + f(2);", u"21"},
};

TEST_F(SlotFrameAttacks, DeclarationsOfEveryShapeAnswerAsAScopeObjectWould) {
  ExpectSameAsNamed(kDeclarations, std::size(kDeclarations));
}

const NamedCase kSlotCountEdge[] = {
    // 16 names exactly: all in slots.
    {u"function f(a0, a1, a2, a3, a4, a5, a6, a7) { var b0 = 1; var b1 = 2; var b2 = 3; var b3 = 4; "
     u"var b4 = 5; var b5 = 6; var b6 = 7; var b7 = 8; return a0 + a7 + b0 + b7; } "
     u"return f(1, 0, 0, 0, 0, 0, 0, 2);",
     u"12"},
    // 17: the last declared goes to a scope object.
    {u"function f(a0, a1, a2, a3, a4, a5, a6, a7) { var b0 = 1; var b1 = 2; var b2 = 3; var b3 = 4; "
     u"var b4 = 5; var b5 = 6; var b6 = 7; var b7 = 8; var b8 = 9; return a0 + a7 + b0 + b8; } "
     u"return f(1, 0, 0, 0, 0, 0, 0, 2);",
     u"13"},
    {u"function f(a0, a1, a2, a3, a4, a5, a6, a7) { var b0 = 1; var b1 = 2; var b2 = 3; var b3 = 4; "
     u"var b4 = 5; var b5 = 6; var b6 = 7; var b7 = 8; var b8 = 9; b0 = b8 + b7; return b0; } "
     u"var s = 0; for (var k = 0; k < 3; k++) s += f(1, 0, 0, 0, 0, 0, 0, 2); return s;",
     u"51"},
};

TEST_F(SlotFrameAttacks, TheSlotCountsEdge) { ExpectSameAsNamed(kSlotCountEdge, std::size(kSlotCountEdge)); }

const NamedCase kReentry[] = {
    // A native calling back into a slotted function while its caller's
    // slots are live (the slot stack grows under them).
    // Finalisers run as the call's variables are given back.
    {u"var log = \"\"; class D { var n = 0; function finalize() { var t = n; log = log + t; } } "
     u"function f(k) { var a = new D(); a.n = 1; var c = new D(); c.n = 3; var b = new D(); b.n = 2; return k; } "
     u"f(0); return log;",
     nullptr},
    {u"var log = \"\"; class D { var n = 0; function finalize() { var t = n; log = log + t; } } "
     u"function f(k) { var c = new D(); c.n = 1; var a = new D(); a.n = 2; var b = new D(); b.n = 3; return k; } "
     u"f(0); return log;",
     nullptr},
    // ... also when the call itself runs from a finaliser.
    {u"var log = \"\"; class D { var n = 0; function finalize() { var t = n; log = log + t; } } "
     u"function f(k) { var c = new D(); c.n = 1; var a = new D(); a.n = 2; var b = new D(); b.n = 3; return k; } "
     u"class E { function finalize() { f(0); log = log + \"e\"; } } function h(k) { var e = new E(); return k; } "
     u"h(0); return log;",
     nullptr},
    {u"var log = \"\"; class D { var n = 0; function finalize() { var t = n; log = log + t + g(n); } } "
     u"function g(x) { var y = x * 2; return y; } "
     u"function f(k) { var a = new D(); a.n = k; if (k > 0) f(k - 1); var z = k; return z; } "
     u"f(3); return log;",
     nullptr},
    {u"var log = \"\"; class D { var n = 0; function finalize() { log = log + n; } } "
     u"function f(k) { var a = new D(); a.n = k; var b = k; a = null; log = log + \"-\" + b; return b; } "
     u"f(4); return log;",
     nullptr},
    {u"var log = \"\"; class D { var n = 0; function finalize() { log = log + n; } } "
     u"function f(k) { var a = new D(); a.n = k; throw k; } try { f(5); } catch (e) { log = log + \"c\" + e; } "
     u"return log;",
     nullptr},
    {u"function deep(d) { var a = d; var b = d * 2; var c = a + b; if (d > 0) return deep(d - 1) + c; return c; } "
     u"return deep(200);",
     nullptr},
    // Sixteen slots a level, up to and past the call depth's limit.
    {u"function d(n) { var a = n; var b = a; var c = b; var e = c; var g = e; var h = g; var i = h; var j = i; "
     u"var k = j; var l = k; var m = l; var o = m; var p = o; var q = p; var r = q; "
     u"if (n > 0) return d(n - 1) + r - n; return r; } return d(900);",
     u"0"},
    {u"function d(n) { var a = [n]; var b = {k: a}; var c = n; if (n > 0) return d(n + 1) + c; return c; } "
     u"try { return d(1); } catch (e) { return \"deep\"; }",
     u"deep"},
    {u"function g(x) { var t = x * 2; return t; } function f(n) { var s = 0; "
     u"for (var k = 0; k < n; k++) s += System.eval(\"g(k)\"); return s; } return f(10);",
     u"90"},
};

TEST_F(SlotFrameAttacks, NativesCallingBackWhileSlotsAreLive) { ExpectSameAsNamed(kReentry, std::size(kReentry)); }

const NamedCase kExceptions[] = {
    {u"function f(a) { var b = 1; try { var c = a.no.such; } catch (e) { b = 2; } return b; } return f(1);",
     u"2"},
    {u"function f(a) { var b = 1; try { b = 2; throw b; } catch (e) { var c = e + b; return c; } } return f(1);",
     u"4"},
    {u"function f(a) { var b = [a]; try { throw b; } finally { b = 0; } } try { f(1); } catch (e) { return e[0]; }",
     nullptr},
};

TEST_F(SlotFrameAttacks, ExceptionsBetweenASlotsWriteAndItsRead) {
  ExpectSameAsNamed(kExceptions, std::size(kExceptions));
}

// A closure a callee made, kept by the caller's variables; a member of
// this read before a local of its name is declared.
const NamedCase kClosuresAndMembers[] = {
    {u"function h(k) { var g = function() { return k; }; return g; } "
     u"function f(a) { var keep = h(a); return keep; } var k = f(3); return k();",
     u"3"},
    {u"class C { var n = 1; function g(k) { var r = n; var n = k; return r * 10 + n; } } "
     u"var c = new C(); return c.g(2) * 100 + c.g(3);",
     u"1213"},
    {u"class C { var n = 1; function g(k) { var s = 0; if (k) { var n = k; s = n; } return s * 10 + n; } } "
     u"var c = new C(); return c.g(2) * 100 + c.g(0);",
     u"2101"},
};

TEST_F(SlotFrameAttacks, ClosuresAndMembersAroundTheSlots) {
  ExpectSameAsNamed(kClosuresAndMembers, std::size(kClosuresAndMembers));
}

// Natives that attach and take away a listener, and write the call stack,
// in the middle of slotted calls and while their values are given back.
QuietListener g_listener;
std::u16string g_stack;

Kavren::KSObject* Attach(Kavren::KSContext* context, uintptr_t, Kavren::KSObject*, Kavren::KSObject**, int32_t) {
  context->SetDebugListener(&g_listener);
  return nullptr;
}

Kavren::KSObject* Detach(Kavren::KSContext* context, uintptr_t, Kavren::KSObject*, Kavren::KSObject**, int32_t) {
  context->RemoveDebugListener(&g_listener);
  return nullptr;
}

Kavren::KSObject* Stack(Kavren::KSContext* context, uintptr_t, Kavren::KSObject*, Kavren::KSObject**, int32_t) {
  kavren_test::TextSink sink;
  context->WriteCallStack(&sink);
  g_stack += sink.Text();
  return nullptr;
}

class SlotFramesUnderNatives : public kavren_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto* cls = new Kavren::KSClass(ctx->GetClassClass(), u"Probe", 0);
    vm->RegisterClass(cls, 0);
    vm->InitializePendingClasses();
    ASSERT_NE(cls->AddNativeFunction(ctx, &logger, u"attach", u"int", u"", Attach, 0), nullptr);
    ASSERT_NE(cls->AddNativeFunction(ctx, &logger, u"detach", u"int", u"", Detach, 0), nullptr);
    ASSERT_NE(cls->AddNativeFunction(ctx, &logger, u"stack", u"int", u"", Stack, 0), nullptr);
    g_stack.clear();
  }
  void TearDown() override {
    ctx->RemoveDebugListener(&g_listener);
    MachineTest::TearDown();
  }
  MSystem::SParserErrorLogger logger;
};

TEST_F(SlotFramesUnderNatives, AListenerComingAndGoingInsideACall) {
  // g's slots become a scope object when the listener comes; after it
  // goes, g declares more and calls h, which keeps slots again.
  const char16_t* text =
      u"function h(k) { var z = k * 2; return z; } "
      u"function g(n) { var m = n; Probe.attach(); var mid = h(m); Probe.detach(); var late = m + mid; "
      u"return late + h(n); } return g(3) * 100 + g(1);";
  const uint64_t frames = ctx->GetSlotFrameCount();
  EXPECT_EQ(RunScript(ctx, text), u"1505");
  // g twice, and the h called after each detach.
  EXPECT_EQ(ctx->GetSlotFrameCount() - frames, 4u);
}

TEST_F(SlotFramesUnderNatives, AFinaliserWritesTheStackWhileACallsValuesGoBack) {
  const char16_t* text =
      u"var n = 0; class D { function finalize() { Probe.stack(); n++; } } "
      u"function f(k) { var d = new D(); var e = new D(); var s = k + 1; return s; } return f(1) + n;";
  EXPECT_EQ(RunScript(ctx, text), u"4");
  EXPECT_FALSE(g_stack.empty());
}

}  // namespace ks_slot_frame_attack_test
