// Calls from native code into scripts nesting without end (a finalizer
// dropping an object of its own class, a native calling back into the
// function that called it) end with a script exception instead of
// overflowing the host stack; contexts and their machine go in either
// order. The heaps' counts come back where they were.
#include <gtest/gtest.h>

#include "compiler/vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_native_nesting_test {

// The native the script calls back through: each call nests one call of
// the script's "again" on the host stack.
int32_t g_entered = 0;
int32_t g_refused = 0;
LFunctionObj* g_again = nullptr;
std::u16string g_refusedClass;

void Reenter(LContext& context) {
  g_entered++;
  const LContext::CallResult result = context.SyncCallFunction(g_again);
  if (result.exception && g_refused++ == 0)
    g_refusedClass = result.exception->m_class ? result.exception->m_class->m_name : u"";
}

class VantorNativeNesting : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    g_entered = 0;
    g_refused = 0;
    g_again = nullptr;
    g_refusedClass.clear();
    m_vm->AddNativeFunction(u"reenter", Reenter);
  }
};

TEST_F(VantorNativeNesting, AFinalizerMakingItsOwnKindEndsWithTheHostAlive) {
  // Every finalizer drops a new object of its class: without a bound each
  // runs inside the one before it until the host stack is gone.
  Source(u"class R { long n; public R(long v) { n = v; } void finalize() { put(n); R next = new R(n + 1); } }\n"
         u"{ R first = new R(0); }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  ASSERT_FALSE(Trace().empty());
  EXPECT_GT(Trace().size(), 16u);
  EXPECT_LT(Trace().size(), 2000u);
  for (size_t i = 0; i < Trace().size(); i++) EXPECT_EQ(Trace()[i], int64_t(i));
}

TEST_F(VantorNativeNesting, ANativeCallingBackWithoutEndGetsAnException) {
  Source(u"native void reenter();\nlong again() { reenter(); return 1; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  g_again = Global(u"again");
  ASSERT_NE(g_again, nullptr);
  const auto run = Run(g_again);
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 1u);
  // Refused once, at the innermost level; every level above returned.
  EXPECT_EQ(g_refused, 1);
  EXPECT_EQ(g_refusedClass, u"IndexOutOfBoundsException");
  EXPECT_GT(g_entered, 16);
  EXPECT_LT(g_entered, 2000);
  // The bound is the nesting, not a count: the same calls run again.
  g_entered = 0;
  g_refused = 0;
  EXPECT_FALSE(Run(g_again).exception);
  EXPECT_EQ(g_refused, 1);
}

// Contexts deleted after their machine's release: the null exception, a
// raised exception and objects left on an idle stack are given back while
// the classes live.
TEST(VantorContextOrder, AContextDeletedAfterItsMachinesRelease) {
  const int64_t live = Object::LiveBlocks();
  for (int32_t variant = 0; variant < 3; variant++) {
    auto* machine = new LVirtualMachine();
    machine->Initialize();
    auto* early = new LContext(machine);
    auto* late = new LContext(machine);
    if (variant == 1) {
      late->except = late->NewRuntimeException(9);  // an exception left in the register
    } else if (variant == 2) {
      LStackWord word{};
      word.object = late->NewString(u"held");
      ASSERT_TRUE(late->m_stack->PushWord(word));
      LStackWord link{};
      link.bits = uint64_t(int64_t(late->m_stack->m_chain));
      ASSERT_TRUE(late->m_stack->PushWord(link));
      late->m_stack->m_chain = late->m_stack->m_sp - 2;
    }
    delete early;
    LPtr<LVirtualMachine>::Release(machine);
    EXPECT_EQ(late->m_pVM, nullptr);
    delete late;
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
}  // namespace VantorCompilerTest
