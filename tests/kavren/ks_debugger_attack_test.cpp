// Hostile uses of the debugger and of the machine start: thrown calls under
// "step over", and registrar hooks that start or reset the machine again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_class_registration.h"
#include "kavren/ks_debugger.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"


namespace ks_debugger_attack_test {
using namespace Kavren;
using kavren_test::MachineTest;

// Collects the positions of real stops, reason 1, and leaves out the reports made while a step
// count is still running. With overEveryStop set, each stop asks for the next step over, so one
// run walks through the whole script.
class StopRecorder : public KSDebugger {
 public:
  void OnBreak(KSContext*, int32_t reason, KSScript*, int32_t position) override {
    if (reason == 1) stops.push_back(position);
    if (overEveryStop) StepOver();
  }
  std::vector<int32_t> stops;
  bool overEveryStop = true;
};

// The statement starts are found by their text.
const char16_t kThrowing[] =
    u"function g(n) { if (n > 0) return g(n - 1); throw new Exception(\"x\"); }\r\n"
    u"var a = 0;\r\n"
    u"try { g(3); } catch (Exception e) { a = 1; }\r\n"
    u"try { g(0); } catch (Exception e) { a = 2; }\r\n"
    u"a = a + 1;\r\n";

class DebuggerAttack : public MachineTest {
 protected:
  // Marks are switched on before the compile because they belong to the compiled script.
  // CompileScript also runs the text, so the stops happen inside that call. The listener is
  // detached before returning, as the debuggers are locals of the tests.
  void Run(KSDebugger* debugger, const char16_t* text) {
    vm->SetDebugMarks(1);
    ctx->SetDebugListener(debugger);
    vm->CompileScript(ctx, text, u"attack.ks");
    ctx->RemoveDebugListener(debugger);
    EXPECT_FALSE(ctx->HasException());
    ctx->ClearException();
  }
  // Gives the offset of the first match in UTF-16 units, the unit in which the debugger reports
  // positions. A piece that is not in the text gives -1.
  static int32_t At(const char16_t* text, const char16_t* piece) {
    return static_cast<int32_t>(std::u16string(text).find(piece));
  }
};

// g(3) throws with four calls open (n = 3, 2, 1, 0) and g(0) with one. None of these calls reaches
// a return, so the depth comes back to 0 only if the unwinding counts each of them as left.
TEST_F(DebuggerAttack, StepOverKeepsStoppingAfterCallsThatThrow) {
  StopRecorder debugger;
  debugger.StepOver();
  Run(&debugger, kThrowing);
  // Every top-level statement stops; none inside g; the depth is back to 0.
  const std::vector<int32_t>& s = debugger.stops;
  auto stopped = [&](const char16_t* piece) {
    for (int32_t p : s)
      if (p == At(kThrowing, piece)) return true;
    return false;
  };
  EXPECT_TRUE(stopped(u"var a"));
  EXPECT_TRUE(stopped(u"try { g(3)"));
  EXPECT_TRUE(stopped(u"try { g(0)"));
  EXPECT_TRUE(stopped(u"a = a + 1"));
  EXPECT_FALSE(stopped(u"if (n > 0)"));
  EXPECT_EQ(debugger.GetDepth(), 0u);
}

TEST_F(DebuggerAttack, DepthReturnsToZeroAfterAThrowOneThousandCallsDeep) {
  StopRecorder debugger;
  // Stops are not renewed here and the debugger runs freely; only the call depth matters, with
  // 1001 calls open at the throw.
  debugger.overEveryStop = false;
  debugger.Run();
  const char16_t text[] =
      u"function g(n) { if (n > 0) return g(n - 1); throw new Exception(\"deep\"); }\r\n"
      u"try { g(1000); } catch (Exception e) { }\r\n";
  Run(&debugger, text);
  EXPECT_EQ(debugger.GetDepth(), 0u);
}


// A breakpoint the hook removes while it is hit, and breakpoints at
// positions no statement has.
class RemovingDebugger : public KSDebugger {
 public:
  // The breakpoint arrives by value, so it stays usable while the list it came from is emptied.
  void OnBreakpoint(KSContext* context, Breakpoint breakpoint) override {
    ++hits;
    RemoveBreakpoint(breakpoint);
    ClearBreakpoints();
    context->RemoveDebugListener(this);
  }
  int hits = 0;
};

TEST_F(DebuggerAttack, BreakpointsRemovedWhileHitAndAtImpossiblePositionsHold) {
  RemovingDebugger debugger;
  debugger.Run();
  vm->SetDebugMarks(1);
  // The breakpoints have no script and sit at -1 and at both ends of the int32_t range. Without a
  // script there is no text to count lines in, so the line number is 0.
  for (int32_t at : {-1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
    debugger.AddBreakpoint(nullptr, at);
    EXPECT_EQ(KSDebugger::GetLineNumber(nullptr, at), 0);
  }
  ctx->SetDebugListener(&debugger);
  vm->CompileScript(ctx, kThrowing, u"again.ks");
  ctx->RemoveDebugListener(&debugger);
  ctx->ClearException();
  EXPECT_EQ(debugger.hits, 0);
  EXPECT_EQ(debugger.GetBreakpointCount(), 3);
  // The argument is an index into the list, not a position. -1 and 0x7FFFFFFF are stored as
  // positions, but as indices they are out of range, so all three breakpoints stay.
  debugger.RemoveBreakpointAt(-1);
  debugger.RemoveBreakpointAt(0x7FFFFFFF);
  EXPECT_EQ(debugger.GetBreakpointAt(-1), nullptr);
  EXPECT_EQ(debugger.GetBreakpointCount(), 3);
}

// --- Hooks that start or reset the machine again -------------------------

int g_hookRuns = 0;

// Runs from inside the machine's own Initialize, so this call meets a start that is still in
// progress.
void InitializeAgainHook(KSVirtualMachine* machine, KSClass*) {
  ++g_hookRuns;
  machine->Initialize(0xFF);
}
void ResetHook(KSVirtualMachine* machine, KSClass*) {
  ++g_hookRuns;
  machine->Reset();
}

// Registrars are global, and SetClassRegistrar returns the one it replaces. SetUp empties every
// step and keeps the old hooks, so a test sees only those it installs; TearDown puts them back
// before the base class finishes.
class ReentrantStart : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    for (int32_t i = 0; i < kRegistrarStepCount; ++i) saved[i] = SetClassRegistrar(KSRegistrarStep(i), nullptr);
    g_hookRuns = 0;
  }
  void TearDown() override {
    for (int32_t i = 0; i < kRegistrarStepCount; ++i) SetClassRegistrar(KSRegistrarStep(i), saved[i]);
    HeapBalancedTest::TearDown();
  }
  KSClassRegistrar saved[kRegistrarStepCount];
};

TEST_F(ReentrantStart, HooksCallingInitializeOrResetAreRefusedAndTheStartCompletes) {
  for (KSClassRegistrar hook : {&InitializeAgainHook, &ResetHook}) {
    for (KSRegistrarStep step : {kRegistrarSystem, kRegistrarScenes}) {
      SetClassRegistrar(step, hook);
      auto* vm = new KSVirtualMachine;
      vm->Initialize(0xFF);
      // Step 0 means that no start is in progress. The classes looked up next show that the nested
      // call neither cut the start short nor emptied the machine.
      EXPECT_EQ(vm->GetInitializationStep(), 0);
      EXPECT_NE(vm->FindClass(u"Console"), nullptr);
      EXPECT_NE(vm->FindClass(u"StringParser"), nullptr);
      EXPECT_NE(vm->FindClass(u"IOException"), nullptr);
      KSContext* ctx = new KSContext(vm, nullptr);
      EXPECT_EQ(kavren_test::RunScript(ctx, u"return \"\" + (1 + 2);"), u"3");
      // The context goes first, as it was made on this machine; then the machine is reset, and its
      // last reference is released without a context.
      delete ctx;
      vm->Reset();
      KSObject::ReleaseWithoutContext(vm);
      SetClassRegistrar(step, nullptr);
    }
  }
  // Two hooks at two steps make four starts. A count of four means that each hook ran once per
  // start and no nested start called it again.
  EXPECT_EQ(g_hookRuns, 4);
}


// RegisterClass takes over a reference, so the extra AddRef pays for registering the same object
// twice. The last call brings a different class under the same name. The fixture's heap balance
// shows whether each one is released.
void TwiceHook(KSVirtualMachine* machine, KSClass* classClass) {
  ++g_hookRuns;
  KSClass* cls = new KSClass(classClass, u"TwiceRegistered", 0);
  KSObject::AddRef(cls);
  machine->RegisterClass(cls, 0);
  machine->RegisterClass(cls, 0);
  machine->RegisterClass(new KSClass(classClass, u"TwiceRegistered", 0), 0);
}
KSClass* NullProvider(KSVirtualMachine*, KSClass*) { return nullptr; }

TEST_F(ReentrantStart, EveryMaskBitSameClassTwiceAndANullProviderBalance) {
  SetClassRegistrar(kRegistrarScenes, &TwiceHook);
  KSRenderDeviceProvider oldProvider = SetRenderDeviceProvider(&NullProvider);
  // Only -1 and 0xFF contain bit 0x80, so the class from the hook is required for those two masks.
  // The other two test starts with that bit clear.
  for (int32_t mask : {-1, 0x7FFFFF00, static_cast<int32_t>(0x80000000), 0xFF}) {
    auto* vm = new KSVirtualMachine;
    vm->Initialize(mask);
    vm->Initialize(mask);  // again over the first start
    EXPECT_EQ(vm->FindClass(u"RenderDevice"), nullptr);
    KSClass* twice = vm->FindClass(u"TwiceRegistered");
    if (mask & 0x80) {
      ASSERT_NE(twice, nullptr);
      EXPECT_TRUE(twice->IsDefined());
    }
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
  }
  // The provider is global like the registrars, but the fixture does not save it, so the test
  // restores it itself.
  SetRenderDeviceProvider(oldProvider);
  EXPECT_GT(g_hookRuns, 0);
}

}  // namespace

namespace ks_debugger_attack_test {

// A nested class prints through a byte capture: its text must come back
// unchanged, characters outside the BMP, and lone surrogates included.
class DeclarationAttack : public MachineTest {};

TEST_F(DeclarationAttack, NestedDeclarationKeepsEveryCharacterOfNamesAndValues) {
  KSClass* classClass = vm->FindClass(u"Class");
  auto* inner = new KSClass(classClass, u"Inner", 0);
  inner->Initialize(ctx);
  // Holds a quote, a backslash, a line break, a surrogate pair and a lone surrogate. The hex
  // escape ends before z, which is no hex digit, so \xD800 stays a single unit.
  const char16_t weird[] = u"q\"\\\r\n\U0001F600\xD800z";
  const std::u16string value(weird, sizeof weird / sizeof weird[0] - 1);
  KSObject* text = ctx->NewString(value.c_str());
  ASSERT_NE(text, nullptr);
  ctx->ReleaseObject(inner->CreateMember(ctx, u"\U0001F600name", text));  // takes the value
  const MSystem::SString own = inner->GetDeclarationText(ctx);
  MSystem::SString nested;
  // Formats the class as a member of another one, the path that goes through the byte capture. The
  // result has to equal the text the class gives directly.
  KSClass::FormatMember(ctx, nested, u"Inner", inner, kAttributeStatic);
  const std::u16string a(own.GetString(), own.GetTextLength());
  const std::u16string b(nested.GetString(), nested.GetTextLength());
  EXPECT_NE(a.find(u"\U0001F600name"), std::u16string::npos);
  EXPECT_EQ(a, b);
  ctx->ReleaseObject(inner);
}

}  // namespace
