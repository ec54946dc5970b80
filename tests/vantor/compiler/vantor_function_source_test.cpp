// Function definitions, calls and closures compiled from sources and run.
#include <atomic>
#include <thread>

#include "support/eventually.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_function_source_test {

using VantorFunctionSource = FunctionFixture;

// Script text goes through Source, which compiles it and runs its top-level block; the tests then
// look at error numbers, message text and the values that put left in Trace. Some tests also fetch
// a compiled function with Global and run it directly, or build one with Statements. Source
// restarts the compiler, so Errors speaks of the latest text alone, while Trace grows until the
// next SetUp and functions stay in the machine. Tests that call Source repeatedly therefore depend
// on distinct names or on overloads being considered together.
TEST_F(VantorFunctionSource, DefaultsFillTheMissingArguments) {
  Source(u"long f(long a, long b = 2) { return a * 10 + b; }\n{ put(f(1)); put(f(1, 3)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{12, 13}));
  // A parameter without default must be given.
  Source(u"long g(long a, long b) { return a; }\n{ put(g(1)); }");
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], 101);
}

TEST_F(VantorFunctionSource, ABodyCallsAFunctionDefinedBelowIt) {
  // a is compiled before b has been read, so the call must resolve against heads gathered from the
  // whole source. Through the top-level block, a(20) gives 20 * 2 + 1 = 41; the direct run below
  // passes 5 and gives 11.
  Source(u"long a(long x) { return b(x) + 1; }\nlong b(long x) { return x * 2; }\n{ put(a(20)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{41});
  ASSERT_NE(Global(u"a"), nullptr);
  LValue argument(typeInt64, 5);
  const auto run = Run(Global(u"a"), &argument, 1);
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 11);
}

TEST_F(VantorFunctionSource, OverloadsAreTriedInDeclarationOrder) {
  const std::u16string overloads =
      u"long f(int a, int b) { return 1; }\nlong f(long a, long b) { return 2; }\n";
  // Two int arguments fit the first overload, so the first traced value is 1. For the long
  // arguments only the number of traced values is checked, not which overload ran.
  Source(overloads + u"{ int x = 1; int y = 2; put(f(x, y)); long p = 1; put(f(p, p)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  ASSERT_EQ(Trace().size(), 2u);
  EXPECT_EQ(Trace()[0], 1);
  Source(overloads + u"{ put(f(\"a\", \"b\")); }");
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], 101);
  // The message has to name the function and list the argument types that matched no overload.
  EXPECT_TRUE(Said(u"'f'"));
  EXPECT_TRUE(Said(u"String,String"));
}

TEST_F(VantorFunctionSource, AVoidFunctionFallsOffItsEnd) {
  Source(u"void twice(long v) { put(v); put(v); }\n{ twice(4); twice(5); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{4, 4, 5, 5}));
}

TEST_F(VantorFunctionSource, TopLevelCodeIsStoppedFromAnotherThread) {
  // A backstop only: a stop that never arrives ends as a time-out, and fails.
  C().SetSourceRunLimit(300000);
  std::atomic<bool> stopped{false};
  // Source blocks this thread for as long as the script loops, so the stopper has to be started
  // first. It repeats StopSourceRun until that returns true, which covers the time before the
  // script is running. The lambda holds locals by reference, so the join must come before they go
  // away.
  std::thread stopper([&] {
    stopped = test_support::Eventually("top-level code to stop", [&] { return C().StopSourceRun(); });
  });
  Source(u"{ long n = 0; while (true) { n = n + 1; } }");
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunStopped);
  EXPECT_FALSE(Errors().empty());
  EXPECT_TRUE(Said(u"ソースの実行が止められました")) << LString(Text()).ToMultiByte();
  // Nothing runs now.
  EXPECT_FALSE(C().StopSourceRun());
}

TEST_F(VantorFunctionSource, TopLevelCodePastTheRunLimitEndsAsAnError) {
  C().SetSourceRunLimit(20);
  EXPECT_EQ(C().GetSourceRunLimit(), 20);
  Source(u"{ while (true) {} }");
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunTimedOut);
  EXPECT_FALSE(Errors().empty());
  EXPECT_TRUE(Said(u"ソースの実行が制限時間を過ぎたため中断しました")) << LString(Text()).ToMultiByte();
  // Code that ends, and code that throws, each say so.
  C().SetSourceRunLimit(-1);
  Source(u"{ put(1); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunDone);
  // Calling a method on a null String raises an exception in the script, which is told apart here
  // from a stop and from a time-out.
  Source(u"{ String s = null; put(s.length()); }");
  EXPECT_EQ(C().GetLastSourceRun(), LCompiler::sourceRunThrew) << LString(Text()).ToMultiByte();
}

TEST_F(VantorFunctionSource, ABodyWithAnErrorKeepsNoCode) {
  Source(u"long h() { return undefined_name; }\nlong k() { return 1; }");
  EXPECT_EQ(Errors(), std::vector<int32_t>{56});
  // The head is still registered although its body failed, so callers find a function object with
  // no code. Running it must end in an exception that can be examined.
  LFunctionObj* broken = Global(u"h");
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(broken->m_code);
  const auto run = Run(broken);
  ASSERT_TRUE(run.exception);
  LString text;
  run.exception->AsString(text);
  EXPECT_EQ(run.exception->m_class->m_name, u"NullPointerException");
  // Comparing the last match's position with the difference in lengths checks that the message
  // ends with this text, whatever stands before it.
  EXPECT_EQ(std::u16string(text).rfind(u"関数の実装が存在しません"),
            std::u16string(text).size() - std::u16string(u"関数の実装が存在しません").size())
      << text.ToMultiByte();
  // The other body still has its code.
  ASSERT_NE(Global(u"k"), nullptr);
  EXPECT_TRUE(Global(u"k")->m_code);
}

TEST_F(VantorFunctionSource, HeadsWithoutBodies) {
  struct Case {
    const char16_t* text;
    std::vector<int32_t> errors;
  };
  // Each case names its own functions: the machine keeps them all.
  const Case cases[] = {
      {u"long f1();", {105}},
      {u"long f2() : x { return 1; }", {31}},
      {u"long f3(long a long b) { return 1; }", {79}},
      {u"long f4(long a = g4()) { return 1; }\nlong g4() { return 1; }", {56}},
      {u"long f5(long a = 1 + 2) { return a; }\n{ put(f5()); }", {}},
      {u"long f6(long 5) { return 1; }", {57}},
      {u"long f7(long a, long b = a) { return 1; }", {56}},
  };
  // The defaults show the limits: 1 + 2 is accepted, but a call to g4, even though it is defined
  // below, and a reference to the earlier parameter a both report 56.
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(c.text);
    EXPECT_EQ(Errors(), c.errors) << LString(Text()).ToMultiByte();
  }
  // Only the f5 case calls put, and its default gives 1 + 2 = 3. Trace is not cleared between
  // cases, so a stray value from another one would show up here.
  EXPECT_EQ(Trace(), std::vector<int64_t>{3});
}

TEST_F(VantorFunctionSource, FunctionHeadInsideCodeIsRefused) {
  Source(u"void f() { long g() { return 1; } }");
  EXPECT_FALSE(Errors().empty());
  EXPECT_EQ(Global(u"g"), nullptr);
}

TEST_F(VantorFunctionSource, AFunctionSetMeetsAFunctionType) {
  // Assigning the name f has to choose the overload by the target's parameter type, so f(double)
  // runs and traces 2.
  Source(
      u"void f(int a) { put(1); }\nvoid f(double a) { put(2); }\n"
      u"void t() { Function<void(double)> g = f; g(1.5); }\n{ t(); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{2});
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_function_source_test {

TEST_F(VantorFunctionSource, ManyCallsLeaveTheStackAndTheObjectsAsTheyWere) {
  LClass* counted = ScriptClass(u"Counted");
  counted->CompleteClass();
  LFunctionObj* made = MakeFunction(u"made", LType(counted), {});
  made->SetNativeEntry([counted](LContext& context) {
    context.rval = LValue(LType(counted), static_cast<LObject*>(new CountedObj(counted)));
  }, 0);
  LPtr<LFunctionObj> replaced(m_vm->m_globalNamespace->AddFunctionAs(u"made", made));
  Source(
      u"long two(Counted c, long k) { Counted d = c; return k + 1; }\n"
      u"void off(Counted c, long k) { Counted d = c; }\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // 500 statements of ten calls each, of both functions and a closure.
  std::u16string body = u"long s = 0; auto f = function [s] (long n) : long { return n + s; };";
  // The calls are written out in the text, not looped, so one long body holds thousands of call
  // sites and long expressions with temporaries.
  for (int i = 0; i < 500; i++) {
    body += u"s = s";
    for (int j = 0; j < 10; j++) body += u" + two(made(), 1) + f(1)";
    body += u";";
    for (int j = 0; j < 10; j++) body += u"off(made(), 2);";
  }
  body += u"return s;";
  LFunctionObj* function = Statements(body);
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  const int32_t sp = m_context->m_stack->m_sp;
  // Each of the ten pairs in a statement adds two(made(), 1) = 2 and f(1) = 1. The closure took s
  // while it was 0 and keeps that value; if it followed the running s, the sum would be far
  // larger.
  EXPECT_EQ(Result(function), 500u * 10u * 3u);
  EXPECT_EQ(m_context->m_stack->m_sp, sp);
  EXPECT_EQ(g_countedLive.load(), 0);
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_function_source_test {

TEST_F(VantorFunctionSource, AClosureOutlivesTheCallThatMadeIt) {
  // The calls alternate between g and h to show that each closure keeps its own k after maker has
  // returned: 1 + 5, 1 + 7, 2 + 5. The captured String is never read, but makes the closure carry
  // an object as well as a number.
  Source(
      u"Function<long(long)> maker(long k) {\n"
      u"  String s = \"kept\";\n"
      u"  return function [k, s] (long n) : long { return n + k; };\n"
      u"}\n"
      u"{ auto g = maker(5); auto h = maker(7); put(g(1)); put(h(1)); put(g(2)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{6, 8, 7}));
}

TEST_F(VantorFunctionSource, ThreadsCompileSourcesIntoOneMachine) {
  // Each thread has a compiler of its own over the shared machine.
  std::vector<std::thread> threads;
  std::atomic<int32_t> failures{0};
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it; the rest is by reference and
    // stays valid until the joins.
    threads.emplace_back([&, t] {
      const std::u16string name = u"t" + std::u16string(LString().IntegerOf(int64_t(t)));
      // Names differ between threads, t0 to t3, but each thread defines its own function again in
      // all 20 rounds.
      const std::u16string text = u"long " + name + u"(long a, long b = 2) { return a * 10 + b; }";
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      for (int round = 0; round < 20; round++) {
        LSourceFile source(LString(text).c_str());
        LCompilerToReceiveOutput compiler(m_vm, &source, {});
        compiler.CompileSource(&source);
        if (compiler.m_nErrors) failures++;
      }
      // The context is a local of this lambda, so the thread's current pointer is cleared before
      // the context is destroyed.
      LContext::SetCurrent(nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 4; t++) {
    const std::u16string name = u"t" + std::u16string(LString().IntegerOf(int64_t(t)));
    LFunctionObj* function = Global(name.c_str());
    ASSERT_NE(function, nullptr);
    ASSERT_TRUE(function->m_code);
    LValue argument(typeInt64, 3);
    // Only a is passed, so 3 * 10 + 2 = 32 also shows that a direct run fills in the default for
    // b.
    EXPECT_EQ(int64_t(Run(function, &argument, 1).value.m_slot), 32);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
