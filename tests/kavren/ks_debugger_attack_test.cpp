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

using namespace Kavren;
using kavren_test::MachineTest;

namespace {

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
  void Run(KSDebugger* debugger, const char16_t* text) {
    vm->SetDebugMarks(1);
    ctx->SetDebugListener(debugger);
    vm->CompileScript(ctx, text, u"attack.ks");
    ctx->RemoveDebugListener(debugger);
    EXPECT_FALSE(ctx->HasException());
    ctx->ClearException();
  }
  static int32_t At(const char16_t* text, const char16_t* piece) {
    return static_cast<int32_t>(std::u16string(text).find(piece));
  }
};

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
  debugger.overEveryStop = false;
  debugger.Run();
  const char16_t text[] =
      u"function g(n) { if (n > 0) return g(n - 1); throw new Exception(\"deep\"); }\r\n"
      u"try { g(1000); } catch (Exception e) { }\r\n";
  Run(&debugger, text);
  EXPECT_EQ(debugger.GetDepth(), 0u);
}

// --- Hooks that start or reset the machine again -------------------------

int g_hookRuns = 0;

void InitializeAgainHook(KSVirtualMachine* machine, KSClass*) {
  ++g_hookRuns;
  machine->Initialize(0xFF);
}
void ResetHook(KSVirtualMachine* machine, KSClass*) {
  ++g_hookRuns;
  machine->Reset();
}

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
      EXPECT_EQ(vm->GetInitializationStep(), 0);
      EXPECT_NE(vm->FindClass(u"Console"), nullptr);
      EXPECT_NE(vm->FindClass(u"StringParser"), nullptr);
      EXPECT_NE(vm->FindClass(u"IOException"), nullptr);
      KSContext* ctx = new KSContext(vm, nullptr);
      EXPECT_EQ(kavren_test::RunScript(ctx, u"return \"\" + (1 + 2);"), u"3");
      delete ctx;
      vm->Reset();
      KSObject::ReleaseWithoutContext(vm);
      SetClassRegistrar(step, nullptr);
    }
  }
  EXPECT_EQ(g_hookRuns, 4);
}

}  // namespace
