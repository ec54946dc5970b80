// The bounds of native-to-script nesting at their edges: 256 nested calls
// run and the next is refused; a host thread whose whole stack is small
// still runs a script function that nests nothing; contexts deleted while
// their machine is released. The heaps' counts come back where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "compiler/vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_native_nesting_edges_test {

int32_t g_depth = 0;
int32_t g_deepest = 0;
LFunctionObj* g_down = nullptr;

void Down(LContext& context) {
  g_depth++;
  if (g_depth > g_deepest) g_deepest = g_depth;
  context.SyncCallFunction(g_down);
  g_depth--;
}

class VantorNativeNestingEdges : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    g_depth = g_deepest = 0;
    g_down = nullptr;
    m_vm->AddNativeFunction(u"down", Down);
  }
};

TEST_F(VantorNativeNestingEdges, TwoHundredFiftySixNestedCallsRunAndTheNextIsRefused) {
  Source(u"native void down();\nlong again() { down(); return 1; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  g_down = Global(u"again");
  ASSERT_NE(g_down, nullptr);
  LContext context(m_vm);
  context.SetCurrent();
  const LContext::CallResult run = context.SyncCallFunction(g_down);
  LContext::SetCurrent(nullptr);
  EXPECT_FALSE(run.exception);
  // The outer call and 255 from the native: 256 in all ran "again".
  EXPECT_EQ(g_deepest, 256);
}

struct SmallStackRun {
  LVirtualMachine* machine;
  LFunctionObj* function;
  bool ran;
  uint64_t value;
};

uint32_t RunOnSmallStack(void* argument) {
  auto* run = static_cast<SmallStackRun*>(argument);
  LContext context(run->machine);
  context.SetCurrent();
  const LContext::CallResult result = context.SyncCallFunction(run->function);
  LContext::SetCurrent(nullptr);
  run->ran = !result.exception;
  run->value = result.value.m_slot;
  return 0;
}

TEST_F(VantorNativeNestingEdges, AHostThreadWithASmallStackRunsAPlainCall) {
  Source(u"long seven() { long k = 0; for (long i = 0; i < 7; i++) k++; return k; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  SmallStackRun run{m_vm, Global(u"seven"), false, 0};
  ASSERT_NE(run.function, nullptr);
  // The platform's smallest thread stack: less than the nesting margin is
  // left at the thread's outermost call.
  uint32_t id = 0;
  const platform::Handle thread = platform::CreateThread(RunOnSmallStack, &run, 256 * 1024, &id);
  ASSERT_NE(thread, platform::kNoHandle);
  EXPECT_EQ(platform::WaitForOne(thread, platform::kInfinite), platform::WAIT_SIGNALLED);
  platform::CloseHandle(thread);
  EXPECT_TRUE(run.ran);
  EXPECT_EQ(run.value, 7u);
}

// Contexts deleted on another thread while their machine's Release runs:
// each goes the moment Release has let go of its machine link, while
// Release still detaches the rest. None is reached after it is deleted.
TEST(VantorContextRelease, ContextsDeletedWhileTheirMachineIsReleased) {
  const int64_t live = Object::LiveBlocks();
  for (int32_t round = 0; round < 4; round++) {
    auto* machine = new LVirtualMachine();
    machine->Initialize();
    std::vector<LContext*> contexts;
    for (int32_t i = 0; i < 64; i++) contexts.push_back(new LContext(machine));
    std::thread deleting([&] {
      for (LContext* context : contexts) {
        while (std::atomic_ref<LVirtualMachine*>(context->m_pVM).load() != nullptr) std::this_thread::yield();
        delete context;
      }
    });
    LPtr<LVirtualMachine>::Release(machine);
    deleting.join();
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
}  // namespace VantorCompilerTest
