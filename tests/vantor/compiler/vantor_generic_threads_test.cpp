// Two threads compiling code that instantiates the same generics at once:
// each instantiation reads the body through a parser of its own, and a
// thread meeting an instance another thread is still making waits for it,
// so sound sources compile without messages on both. The heaps' counts
// come back where they were (the fixture checks them).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_generic_threads_test {

class VantorGenericThreads : public FunctionFixture {};

TEST_F(VantorGenericThreads, TwoThreadsInstantiatingTheSameGenerics) {
  Source(u"class Box<T> { public T v; public T get() { return v; } public long size() { return 1; } }\n"
         u"class Pair<A, B> { public A a; public B b; public long size() { return sizeof(A) + sizeof(B); } }\n"
         u"struct Cell<T> { T x; T y; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  const char16_t* const kTypes[] = {u"byte", u"short", u"int", u"long", u"uint8", u"uint16", u"uint", u"ulong",
                                    u"float", u"double"};
  constexpr int32_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
  std::atomic<int32_t> failures{0};
  std::string firstFailure;
  std::mutex failureLock;
  const auto work = [&](int32_t seed) {
    LContext context(m_vm);
    context.SetCurrent();
    for (int32_t round = 0; round < 40; round++) {
      const std::u16string a = kTypes[(round + seed) % kTypeCount];
      const std::u16string b = kTypes[(round * 3 + seed * 7) % kTypeCount];
      const std::u16string text =
          u"Pair<" + a + u", " + b + u"> p = new Pair<" + a + u", " + b + u">; Box<Box<" + a + u">> q = new Box<Box<" +
          a + u">>; Cell<" + b + u"> c; c.x = 1; return p.size() + q.size() + sizeof(Cell<" + b + u">);";
      LString messages;
      LPtr<LFunctionObj> function =
          LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), LType(typeInt64), nullptr, &messages);
      const bool compiled = bool(function);
      std::string why = compiled ? "run raised" : "not compiled";
      if (compiled) {
        const LContext::CallResult run = context.SyncCallFunction(function.Ptr());
        if (!run.exception) continue;
        LString thrown;
        if (run.exception->AsString(thrown)) why += ": " + thrown.ToMultiByte();
      }
      if (failures++ == 0) {
        std::lock_guard<std::mutex> lock(failureLock);
        firstFailure = why + "\n" + LString(text).ToMultiByte() + "\n" + messages.ToMultiByte();
      }
    }
    LContext::SetCurrent(nullptr);
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  // Every instance was made once.
  for (const char16_t* type : kTypes) {
    LClass* box = m_vm->GetClassAs(u"Box<" + std::u16string(type) + u">");
    if (!box) continue;
    EXPECT_TRUE(box->IsCompleted());
    EXPECT_EQ(Methods(box, u"size").size(), 1u);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
