// A call's parameters and its body's own declarations kept in slots of its
// frame. Each case runs with slots (compiled afresh, then one compiled
// script three times, the places of the earlier runs tried first) and
// with a debug listener attached, under which every call keeps a scope
// object: both must give the same text. The counters tell which way the
// calls went.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_debugger.h"
#include "kavren/ks_function_prototype.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"
#include "system/s_parser_error.h"

namespace ks_slot_frame_test {
using kavren_test::CompileScript;
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

// Hears everything, does nothing: its presence alone makes calls keep
// scope objects.
class QuietListener : public Kavren::KSContext::DebugListener {
 public:
  void OnStatement(Kavren::KSContext*, Kavren::KSScript*, int32_t) override {}
  void OnFunctionEnter(Kavren::KSContext*, Kavren::KSFunctionPrototype*) override {}
  void OnFunctionLeave(Kavren::KSContext*, Kavren::KSScript*, int32_t) override {}
};

enum SlotUse { kNoSlots, kSlotsOnly, kScopeFromSlots };

struct SlotCase {
  const char16_t* text;
  const char16_t* result;  // null: only the same text as with scope objects
  SlotUse use;
};

std::u16string RunWithScopeObjects(Kavren::KSContext* ctx, const char16_t* text) {
  QuietListener listener;
  ctx->SetDebugListener(&listener);
  const uint64_t before = ctx->GetSlotFrameCount();
  std::u16string result = RunScript(ctx, text);
  EXPECT_EQ(ctx->GetSlotFrameCount(), before) << "a call kept slots with a listener set";
  ctx->RemoveDebugListener(&listener);
  return result;
}

void ExpectSlotCases(const SlotCase* cases, size_t count) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const SlotCase& c = cases[i];
    const std::u16string named = RunWithScopeObjects(ctx, c.text);
    if (c.result) {
      EXPECT_EQ(named, c.result) << i;
    }
    const uint64_t frames = ctx->GetSlotFrameCount();
    const uint64_t made = ctx->GetSlotScopesMade();
    EXPECT_EQ(RunScript(ctx, c.text), named) << i;
    EXPECT_EQ(ctx->GetSlotFrameCount() > frames, c.use != kNoSlots) << i;
    EXPECT_EQ(ctx->GetSlotScopesMade() > made, c.use == kScopeFromSlots) << i;
    Kavren::KSScript* script = CompileScript(ctx, c.text);
    ASSERT_NE(script, nullptr) << i;
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunCompiledScript(ctx, script), named) << i << " run " << run;
    script->Release();
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

// The plain slot path: parameters, typed and defaulted ones, locals,
// recursion, methods, names that shadow or are shadowed.
const SlotCase kSlotReads[] = {
    {u"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } return fib(15);", u"610", kSlotsOnly},
    {u"function f(a) { a = a + 1; a++; return a; } return f(3);", u"5", kSlotsOnly},
    // The callee's ++ on a parameter reaches the caller's variable.
    {u"function inc(a) { a++; } var x = 1; inc(x); return x;", nullptr, kSlotsOnly},
    {u"function run() { var s = 0; for (var i = 1; i <= 100; i++) s += i; return s; } return run();", u"5050",
     kSlotsOnly},
    {u"function f(int a, double b) { int c = a * 2; long d = c + 1; return d + b; } return f(3, 0.5);", u"7.5",
     kSlotsOnly},
    {u"function f(a, b = 3) { b++; return a + b; } return f(1) * 10 + f(1);", u"55", kSlotsOnly},
    {u"function r(d) { var x = d; if (d > 0) r(d - 1); return x; } return r(50);", u"50", kSlotsOnly},
    {u"class C { var n = 1; function add(k) { var t = n + k; n = t; return t; } } var c = new C(); c.add(2); "
     u"return c.add(3);",
     u"6", kSlotsOnly},
    // A parameter hides this's member of its name; this.n still reads it.
    {u"class C { var n = 1; function g(n) { return n * 10 + this.n; } } return new C().g(4);", u"41", kSlotsOnly},
    // A parameter hides a global of its name, and only inside the call.
    {u"var n = 100; function f(n) { return n; } return f(1) + n;", u"101", kSlotsOnly},
    // A name read before its declaration is the global's, after it the
    // local's; the same node each pass.
    {u"var x = 5; function f(a) { var r = x; var x = a; return r * 10 + x; } return f(2) * 100 + f(3);",
     u"5253", kSlotsOnly},
    // A declaration made on some calls only.
    {u"var g = 0; function f(a) { if (a % 2 == 0) return 0; var b = a * 10; return b; } "
     u"var s = 0; for (var k = 1; k < 6; k++) s = s * 100 + f(k); return s;",
     u"1000300050", kSlotsOnly},
    // Blocks that declare a slot's name hide it while they last.
    {u"function f(a) { var s = 0; for (var a = 0; a < 3; a++) s += a; return s * 10 + a; } return f(7);", u"37",
     kSlotsOnly},
    {u"function f(a) { if (a) { var a = 5; a++; } return a; } return f(1);", u"1", kSlotsOnly},
    {u"function f(a) { try { throw a; } catch (e) { var s = e + 1; return s; } } return f(4);", u"5", kSlotsOnly},
    // Calls that keep scope objects from the start.
    {u"function f(a) { var g = function() { return a; }; return g(); } return f(4);", u"4", kNoSlots},
    {u"function f(a) { with ({b: 2}) { return a + b; } } return f(4);", u"6", kNoSlots},
    {u"function f() { return 1; } return f();", u"1", kNoSlots},
    {u"function f() { var q = 1; q += 2; return q; } return f();", u"3", kSlotsOnly},
    {u"function f(a, ...) { var q = a; return q; } return f(1, 2);", u"1", kNoSlots},
    {u"function f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6) { return a0 + b6; } "
     u"return f(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);",
     u"3", kNoSlots},
};

// What turns a call's slots into a scope object part way: a second
// declaration of a name, a name the layout has no room for. (Code that
// reads the frame by name: SlotFramesSeenByNatives.)
const SlotCase kSlotsMadeIntoScopes[] = {
    {u"function f(a) { var a = 2; return a; } return f(1);", nullptr, kScopeFromSlots},
    {u"function f(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5) { var z = a0 + b5; "
     u"z++; return z; } return f(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);",
     u"4", kScopeFromSlots},
};

// Exceptions raised in and through calls that keep slots: every slot's
// value is given back (the fixture counts the heap).
const SlotCase kExceptionsThroughSlots[] = {
    {u"function f(a) { var o = {k: a}; var arr = [o, a]; throw arr[1] + 1; } try { f(1); } catch (e) { return e; }",
     u"2", kSlotsOnly},
    {u"function g(d) { if (d == 0) throw \"deep\"; var t = [d]; return g(d - 1); } "
     u"try { return g(5); } catch (e) { return e; }",
     u"deep", kSlotsOnly},
    {u"function g(d) { var t = [d]; if (d == 0) return t.no.such; return g(d - 1); } return g(3);", nullptr,
     kSlotsOnly},
    {u"function h(a) { var o = {}; var l = [o, a]; return a.missing(); } return h(1);", nullptr, kSlotsOnly},
};

using SlotFrames = HeapBalancedTest;

TEST_F(SlotFrames, SlotReadsGiveWhatScopeObjectsGive) { ExpectSlotCases(kSlotReads, std::size(kSlotReads)); }

TEST_F(SlotFrames, SlotsBecomeAScopeObjectWhenTheFrameIsReadByName) {
  ExpectSlotCases(kSlotsMadeIntoScopes, std::size(kSlotsMadeIntoScopes));
}

TEST_F(SlotFrames, ExceptionsThroughSlottedFramesGiveEveryValueBack) {
  ExpectSlotCases(kExceptionsThroughSlots, std::size(kExceptionsThroughSlots));
}

// A native that looks at the frames in the middle of a call: the call
// stack's text, and a listener attached while slots hold the variables.
std::u16string g_stackText;

// The text with the hexadecimal digits after each "#" taken out.
std::u16string WithoutAddresses(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != u'#') continue;
    while (i + 1 < text.size() && ((text[i + 1] >= u'0' && text[i + 1] <= u'9') || (text[i + 1] >= u'A' && text[i + 1] <= u'F')))
      ++i;
  }
  return out;
}
QuietListener g_listener;

Kavren::KSObject* DumpStack(Kavren::KSContext* context, uintptr_t, Kavren::KSObject*, Kavren::KSObject**, int32_t) {
  kavren_test::TextSink sink;
  context->WriteCallStack(&sink);
  g_stackText = sink.Text();
  return nullptr;
}

Kavren::KSObject* Attach(Kavren::KSContext* context, uintptr_t, Kavren::KSObject*, Kavren::KSObject**, int32_t) {
  context->SetDebugListener(&g_listener);
  return nullptr;
}

class SlotFramesSeenByNatives : public kavren_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto* cls = new Kavren::KSClass(ctx->GetClassClass(), u"Probe", 0);
    vm->RegisterClass(cls, 0);
    vm->InitializePendingClasses();
    ASSERT_NE(cls->AddNativeFunction(ctx, &logger, u"stack", u"int", u"", DumpStack, 0), nullptr);
    ASSERT_NE(cls->AddNativeFunction(ctx, &logger, u"attach", u"int", u"", Attach, 0), nullptr);
  }
  void TearDown() override {
    ctx->RemoveDebugListener(&g_listener);
    MachineTest::TearDown();
  }
  MSystem::SParserErrorLogger logger;
};

TEST_F(SlotFramesSeenByNatives, TheCallStackListsTheSlotsAsTheScopeItWouldHaveHeld) {
  const char16_t* text =
      u"function f(a) { var b = a + 1; Probe.stack(); b++; return a * 10 + b; } return f(3);";
  QuietListener listener;
  ctx->SetDebugListener(&listener);
  EXPECT_EQ(RunScript(ctx, text), u"35");
  ctx->RemoveDebugListener(&listener);
  const std::u16string named = g_stackText;
  EXPECT_NE(named.find(u"with "), std::u16string::npos);
  g_stackText.clear();
  const uint64_t made = ctx->GetSlotScopesMade();
  EXPECT_EQ(RunScript(ctx, text), u"35");
  // The values are the call's own objects: their addresses differ.
  EXPECT_EQ(WithoutAddresses(g_stackText), WithoutAddresses(named));
  EXPECT_GT(ctx->GetSlotScopesMade(), made);
}

TEST_F(SlotFramesSeenByNatives, AListenerAttachedInsideACallFindsEveryFramesScope) {
  // The outer calls' slots become scopes when the listener comes; the
  // calls made after it keep scopes from the start.
  const char16_t* text =
      u"function g(n) { var m = n * 2; if (n == 2) Probe.attach(); if (n > 0) return g(n - 1) + m; return m; } "
      u"return g(4);";
  const uint64_t made = ctx->GetSlotScopesMade();
  EXPECT_EQ(RunScript(ctx, text), u"20");
  EXPECT_EQ(ctx->GetSlotScopesMade() - made, 3u);  // g(4), g(3), g(2)
}

// Two script threads running one function at once each keep their own
// slots; the machine's heap is even after both.
TEST_F(SlotFrames, TwoThreadsRunningOneFunctionKeepTheirOwnSlots) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    Kavren::KSScript* script = CompileScript(&main,
        u"function walk(n, tag) { var s = 0; for (var k = 0; k < n; k++) s += k * tag; return s; } "
        u"function deep(d, n, tag) { var pad = d; if (d > 0) return deep(d - 1, n, tag) + pad - d; "
        u"return walk(n, tag); } "
        u"var r = 0; for (var d = 0; d < 6; d++) r = r * 10 + (deep(d, 20, d) == 190 * d ? 1 : 0); "
        u"return r + walk(200, 1) * 1000000;");
    ASSERT_NE(script, nullptr);
    const std::u16string alone = RunCompiledScript(&main, script);
    EXPECT_EQ(alone, u"19900111111");
    EXPECT_GT(main.GetSlotFrameCount(), 0u);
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

// The layout follows the prototype's code: a changed parameter list or
// body gives a new layout; the old one stays readable until the
// prototype goes.
TEST_F(SlotFrames, TheLayoutIsMadeAgainWhenTheCodeChanges) {
  using Kavren::KSCodeControl;
  // { var c = a; int d; C e; a, f; }
  Kavren::KSParenthesis body(nullptr, Kavren::KSParenthesis::kCurly, 0);
  body.AddCode(new KSCodeControl(KSCodeControl::kVar, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"c", 0));
  body.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kAssign, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"a", 0));
  body.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kSemicolon, 0));
  body.AddCode(new KSCodeControl(KSCodeControl::kInt, 0));
  body.AddCode(new KSCodeControl(KSCodeControl::kStatementMark, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"d", 0));
  body.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kSemicolon, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"C", 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"e", 0));
  body.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kSemicolon, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"a", 0));
  body.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kComma, 0));
  body.AddCode(new Kavren::KSCodeSymbol(u"f", 0));
  Kavren::KSParenthesis other(nullptr, Kavren::KSParenthesis::kCurly, 0);
  Kavren::KSFunctionPrototype prototype;
  prototype.AddParameter(nullptr, u"a");
  prototype.AddParameter(nullptr, u"b");
  prototype.SetBody(&body);
  const Kavren::KSSlotLayout* layout = prototype.GetSlotLayout();
  ASSERT_NE(layout, nullptr);
  const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e", u"f"};
  ASSERT_EQ(layout->GetCount(), std::size(names));
  for (uint32_t i = 0; i < std::size(names); ++i) EXPECT_EQ(kavren_test::Text(layout->GetName(i)), names[i]) << i;
  EXPECT_EQ(prototype.GetSlotLayout(), layout);  // made once
  prototype.AddParameter(nullptr, u"g");
  const Kavren::KSSlotLayout* grown = prototype.GetSlotLayout();
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, layout);
  EXPECT_EQ(grown->Find(u"g"), 2);
  EXPECT_EQ(layout->Find(u"c"), 2);  // the old layout is still whole
  prototype.SetBody(&other);
  ASSERT_NE(prototype.GetSlotLayout(), nullptr);
  EXPECT_EQ(prototype.GetSlotLayout()->GetCount(), 3u);  // the parameters only
  prototype.ClearParameters();
  EXPECT_EQ(prototype.GetSlotLayout(), nullptr);  // nothing to keep: a scope object if needed
  prototype.AddParameter(nullptr, u"a");
  prototype.AddParameter(nullptr, u"a");
  EXPECT_EQ(prototype.GetSlotLayout(), nullptr);  // a name twice: a scope object
  prototype.ClearParameters();
  prototype.AddParameter(nullptr, u"a");
  prototype.SetBody(&body);
  EXPECT_NE(prototype.GetSlotLayout(), nullptr);
  // A body that makes a closure keeps a scope object.
  auto* inner = new Kavren::KSParenthesis(&body, Kavren::KSParenthesis::kRound, 0);
  inner->AddCode(new KSCodeControl(KSCodeControl::kFunction, 0));
  body.AddCode(inner);
  prototype.SetBody(&other);
  prototype.SetBody(&body);
  EXPECT_EQ(prototype.GetSlotLayout(), nullptr);
  prototype.SetBody(nullptr);
}

}  // namespace ks_slot_frame_test
