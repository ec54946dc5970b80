// Hostile calls and closures run on the machine: recursion without end,
// closures capturing closures, calls from other threads, wrong arities,
// null receivers and function values of the wrong type.
#include <thread>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_closure_attack_test {

using VantorClosureAttack = FunctionFixture;

TEST_F(VantorClosureAttack, RecursionWithoutEndRaises) {
  // The machine's stack runs out: an exception, the stack as it was.
  Source(u"long r(long n) { return r(n + 1) + 1; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The stack pointer is taken before the run and compared after it, which shows that unwinding a
  // raised exception drops every frame the recursion pushed.
  const int32_t sp = m_context->m_stack->m_sp;
  LValue argument(typeInt64, 0);
  EXPECT_TRUE(Run(Global(u"r"), &argument, 1).exception);
  EXPECT_EQ(m_context->m_stack->m_sp, sp);
  // A closure calling itself through a captured function value.
  LFunctionObj* function = Statements(
      u"Function<long(long)> g = null;"
      u"auto f = function [g] (long n) : long { return g(n) + 1; };"
      u"return f(1);");
  // f captures g while g is null, so the call g(n) inside the body is a call through a null
  // function value, and that must raise.
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  EXPECT_TRUE(Run(function).exception);
}

TEST_F(VantorClosureAttack, ClosuresCapturingClosures) {
  LFunctionObj* function = Statements(
      u"long k = 1;"
      u"auto a = function [k] (long n) : long { return n + k; };"
      u"auto b = function [a, k] (long n) : long { return a(n) * 10 + k; };"
      u"auto c = function [a, b] (long n) : long { return b(a(n)); };"
      u"return c(1);");
  ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
  // c(1) calls a(1) = 2, then b(2), which is a(2) * 10 + 1 = 3 * 10 + 1 = 31. The value comes out
  // right only if each closure keeps its own captured k and its own captured closures.
  EXPECT_EQ(Result(function), 31u);
  // Capturing itself: the name is not yet declared.
  EXPECT_EQ(Statements(u"auto f = function [f] () : long { return 1; }; return f();"), nullptr);
}

TEST_F(VantorClosureAttack, AClosureOutlivesItsContextAndIsCalledFromOtherThreads) {
  Source(
      u"Function<long(long)> maker(long k) {\n"
      u"  String s = \"kept\";\n"
      u"  return function [k, s] (long n) : long { return n + k + s.length(); };\n"
      u"}\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The argument becomes the captured k = 5. Together with the length of "kept", 4, the closure
  // adds 9 to whatever it is given.
  LValue argument(typeInt64, 5);
  LContext::CallResult made = Run(Global(u"maker"), &argument, 1);
  ASSERT_FALSE(made.exception);
  // This reference keeps the closure alive until the test ends, after the joins. The pointer fn
  // below is borrowed from it and is used by the four threads.
  LPtr<LObject> closure(made.value.m_object);
  ASSERT_TRUE(closure);
  auto* fn = dynamic_cast<LFunctionObj*>(closure.Ptr());
  ASSERT_NE(fn, nullptr);
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      // The threads share the closure but not a context: each call runs on the context its own
      // thread created.
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      for (int i = 0; i < 50; i++) {
        LValue n(typeInt64, uint64_t(t * 100 + i));
        LContext::CallResult run = context.SyncCallFunction(fn, &n, 1);
        // For t = 2 and i = 7 the argument is 207 and the result must be 216. The ranges of the
        // threads do not overlap, so a result that strayed from another thread is noticed.
        if (run.exception || int64_t(run.value.m_slot) != t * 100 + i + 9) wrong++;
      }
      // The context is a local of this lambda, so it must stop being the current one before it is
      // destroyed.
      LContext::SetCurrent(nullptr);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(VantorClosureAttack, RepeatedCompilesOfOneSource) {
  const std::u16string text = u"long same(long a) { return a + 1; }\n{ put(same(1)); }";
  // The same function is defined three times on one machine. Whether the repeats report errors is
  // not checked, only that the name still leads to a function that runs.
  for (int i = 0; i < 3; i++) Source(text);
  LFunctionObj* function = Global(u"same");
  ASSERT_NE(function, nullptr);
  LValue argument(typeInt64, 5);
  const auto run = Run(function, &argument, 1);
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 6);
}

TEST_F(VantorClosureAttack, NullReceiversAndEndlessMethodsRaise) {
  LClass* node = ScriptClass(u"Node");
  // The instance size is set before the body is compiled and the class is completed after it; the
  // statements below use the class once these steps are done.
  node->UpdateInstanceDataSize();
  ClassBody(node, u"public long get() { return 1; }\npublic long deep(long n) { return deep(n + 1); }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  node->CompleteClass();
  // The receivers are null in each row. With deep, a call that did get through would recurse
  // without end, so that row raises either way.
  const struct {
    const char16_t* text;
    bool raises;
  } cases[] = {
      {u"Node n = null; return n.get();", true},
      {u"Node n = null; return n.deep(1);", true},
      {u"TVec* p = null; p.copy(p, 12); return 0;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << m_messages.ToMultiByte();
    // Taken anew for each case, so a stack left uneven by one case is not blamed on the next.
    const int32_t sp = m_context->m_stack->m_sp;
    const LContext::CallResult run = Run(function);
    EXPECT_EQ(bool(run.exception), c.raises);
    EXPECT_EQ(m_context->m_stack->m_sp, sp);
  }
  // A constructor naming its own class in its initialiser list.
  LClass* loop = ScriptClass(u"Loop");
  loop->UpdateInstanceDataSize();
  ClassBody(loop, u"public Loop() : Loop() { }");
  // Here the refusal belongs to the compile: the constructor is not run, an error must already be
  // recorded.
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorClosureAttack, FunctionValuesOfMismatchingTypesAreNeverCalledWrongly) {
  const char16_t* texts[] = {
      u"Function<long(long)> g = function (String s) : long { return 1; }; return g(1);",
      u"Function<long(long)> g = function (long a, long b) : long { return 1; }; return g(1);",
      u"Function<String(long)> g = function (long a) : long { return 1; }; String s = g(1); return s.length();",
      u"Function<long(long)> g = function (long a) : long { return a; }; Function<long(String)> h = g; return h(\"x\");",
      u"Function<long(long)> g = function (long a) : long { return a; }; Object o = g; Function<long(String)> h = (Function<long(String)>) o; return h(\"x\");",
      u"Function<long(String)> g = function (String a) : long { return a.length(); }; Object o = g; Function<long(long)> h = (Function<long(long)>) o; return h(12345);",
      u"Function<long(long)> g = null; return g(\"x\");",
      u"Function<long(long)> g = null; return g(1, 2);",
  };
  // The rows differ in where the mismatch lies: in the parameter type, the number of parameters,
  // the return type, a direct assignment, a cast by way of Object, or the arguments of a call on a
  // null function value.
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    // Refused, or the conversion raises before the body sees a wrong word.
    LFunctionObj* function = Statements(text);
    // A null function means that the compiler refused the text, which passes. A function that
    // compiles must raise when run; finishing with a value fails. In the sixth row, for example,
    // the number 12345 must not reach a body that calls length() on it.
    if (function) { EXPECT_TRUE(Run(function).exception); }
  }
}

TEST_F(VantorClosureAttack, OperatorsOfTheWrongArityAreNeverTakenForOperators) {
  const struct {
    const char16_t* definition;
    const char16_t* use;
  } cases[] = {
      {u"long operator + (long a, long b, long c) { return 1; }", u"return b + 1;"},
      {u"long operator + () { return 1; }", u"return b + 1;"},
      {u"long operator ! (long a, long b) { return 1; }", u"return !b;"},
  };
  // The index gives the classes the names Bad0, Bad1 and Bad2, so that the definition of one case
  // is not found by the next.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.definition).ToMultiByte());
    const std::u16string name = u"Bad" + std::u16string(LString().IntegerOf(int64_t(index++)));
    LClass* cls = ScriptClass(name.c_str());
    cls->UpdateInstanceDataSize();
    // Errors from the class body are not checked, because a refused definition is as good as one
    // that is ignored later.
    ClassBody(cls, c.definition);
    cls->CompleteClass();
    LFunctionObj* function = Statements(name + u" b = null; " + c.use);
    // b is null, so a use that compiles in spite of the arity has to raise when it runs. A normal
    // return would mean that the unfit operator had been called.
    if (function) { EXPECT_TRUE(Run(function).exception); }
  }
  // A default naming the function it belongs to.
  LClass* cls = ScriptClass(u"SelfDefault");
  cls->UpdateInstanceDataSize();
  ClassBody(cls, u"long f(long a = f()) { return a; }");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorClosureAttack, NamesOutsideTheBasicPlane) {
  // Both names lie above U+FFFF and take two UTF-16 units each, so the scanner has to read the
  // pair as one letter. The call gives 4 * 2 = 8.
  Source(u"long \U0001D453(long \U0001D44E) { return \U0001D44E * 2; }\n{ put(\U0001D453(4)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{8});
  std::u16string lone = u"long g(long a) { return a; }\n{ put(g(\xD800)); }";
  Source(lone);
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorClosureAttack, ThousandsOfCapturesAndOverloads) {
  // The smaller count has to compile; the larger one may be refused.
  for (const int count : {200, 2000}) {
    SCOPED_TRACE(count);
    std::u16string body;
    std::u16string names;
    for (int i = 0; i < count; i++) {
      const std::u16string n = u"c" + std::u16string(LString().IntegerOf(int64_t(i)));
      body += u"long " + n + u" = " + std::u16string(LString().IntegerOf(int64_t(i))) + u";";
      names += (i ? u", " : u"") + n;
    }
    // The body adds the second and the last capture, 1 + (count - 1), so the result equals count:
    // 1 + 199 = 200. A capture list cut short or shifted would change the sum.
    body += u"auto f = function [" + names + u"] () : long { return c1 + c" +
            std::u16string(LString().IntegerOf(int64_t(count - 1))) + u"; }; return f();";
    LFunctionObj* function = Statements(body);
    // Past the bound of captures: a clear refusal.
    if (count <= 200 || function) {
      EXPECT_EQ(Result(function), uint64_t(count));
    } else {
      EXPECT_FALSE(m_messages.empty());
    }
  }

  // One overload for each count of parameters up to 100.
  std::u16string overloads;
  // Overload i has i + 1 parameters and returns i, so the result tells which one was chosen: ov(1,
  // 2, 3) gives 2 and ov(1) gives 0.
  for (int i = 0; i < 100; i++) {
    overloads += u"long ov(";
    for (int j = 0; j <= i; j++)
      overloads += std::u16string(j ? u", " : u"") + u"long a" + std::u16string(LString().IntegerOf(int64_t(j)));
    overloads += u") { return " + std::u16string(LString().IntegerOf(int64_t(i))) + u"; }\n";
  }
  Source(overloads + u"{ put(ov(1, 2, 3)); put(ov(1)); }");
  EXPECT_EQ(Trace(), (std::vector<int64_t>{2, 0})) << LString(Text()).ToMultiByte();
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_closure_attack_test {

TEST_F(VantorClosureAttack, ABodyAssigningItsCapturesKeepsTheClosureIntact) {
  const char16_t* texts[] = {
      u"String s = \"abc\"; auto f = function [s] () : long { long n = s.length(); s = \"zz\"; return n; };"
      u"return f() * 100 + f() * 10 + f();",
      u"String s = \"abc\"; auto f = function [s] () : long { long n = s.length(); s = null; return n; };"
      u"return f() * 100 + f() * 10 + f();",
      u"long k = 3; auto f = function [k] () : long { k = k + 1; return k; }; return f() * 100 + f() * 10 + f();",
  };
  // Each closure is called three times and the results become the digits of one number. A capture
  // assigned in the body starts afresh at the next call: k goes from 3 to 4 each time, hence 444,
  // where a kept assignment would give 4, 5, 6 and so 456.
  const uint64_t expected[] = {333, 333, 444};
  for (size_t i = 0; i < std::size(texts); i++) {
    SCOPED_TRACE(LString(texts[i]).ToMultiByte());
    EXPECT_EQ(Result(Statements(texts[i])), expected[i]);
  }
}

TEST_F(VantorClosureAttack, HostCallsWithArgumentsThatDoNotFit) {
  Source(
      u"long two(long a, long b) { return a * 10 + b; }\nlong str(String s) { return s.length(); }\n"
      u"Function<long(long)> maker(String s) { return function [s] (long n) : long { return n + s.length(); }; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LValue text(LType(m_vm->GetStringClass()), LPtr<LObject>(m_context->NewString(u"abcd")));
  // The closure captures "abcd", so it returns its argument plus 4; the row that gives it 1
  // expects 5.
  const LContext::CallResult made = Run(Global(u"maker"), &text, 1);
  ASSERT_FALSE(made.exception);
  LPtr<LObject> closure(made.value.m_object);
  auto* closureFn = dynamic_cast<LFunctionObj*>(closure.Ptr());
  ASSERT_NE(closureFn, nullptr);
  // An object of the wrong class: unlike the plain word in one, it is a real object, yet str must
  // refuse it as well.
  LValue integer(LType(m_vm->GetIntegerClass()), LPtr<LObject>(m_context->NewInteger(5)));
  const LValue one(typeInt64, 1);
  const LValue nullText(LType(m_vm->GetStringClass()), nullptr);
  // The result counts only where raises is false; the raising rows carry 0 as a filler.
  struct Case {
    LFunctionObj* function;
    std::vector<LValue> arguments;
    bool raises;
    int64_t result;
  };
  // Extra arguments are treated differently: the plain function two takes its first two of five
  // and gives 1 * 10 + 1 = 11, while the closure raises on one argument too many. A null String is
  // passed on to str and raises as well.
  const Case cases[] = {
      {Global(u"two"), {one, one}, false, 11},
      {Global(u"two"), {one, one, one, one, one}, false, 11},
      {Global(u"two"), {one, text}, true, 0},
      {Global(u"str"), {text}, false, 4},
      {Global(u"str"), {one}, true, 0},
      {Global(u"str"), {integer}, true, 0},
      {Global(u"str"), {nullText}, true, 0},
      {closureFn, {one}, false, 5},
      {closureFn, {one, one}, true, 0},
      {closureFn, {text}, true, 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const int32_t sp = m_context->m_stack->m_sp;
    const LContext::CallResult run = Run(c.function, c.arguments.data(), int32_t(c.arguments.size()));
    EXPECT_EQ(bool(run.exception), c.raises);
    if (!c.raises) { EXPECT_EQ(int64_t(run.value.m_slot), c.result); }
    // The stack must be level after refused calls too, including those given more arguments than
    // the function has parameters.
    EXPECT_EQ(m_context->m_stack->m_sp, sp);
  }
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_closure_attack_test {

TEST_F(VantorClosureAttack, ThreadsCompileAndCallClosuresAtOnce) {
  // Counts compile failures and wrong results alike; it is atomic because the four threads write
  // to it.
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      for (int round = 0; round < 10; round++) {
        LString messages;
        // Text and captured k depend on the thread, the argument on the round, so the threads
        // compile different functions at the same time.
        const std::u16string text = u"long k = " + std::u16string(LString().IntegerOf(int64_t(t))) +
                                    u"; String s = \"ab\"; auto f = function [k, s] (long n) : long "
                                    u"{ return n * 10 + k + s.length(); }; return f(" +
                                    std::u16string(LString().IntegerOf(int64_t(round))) + u");";
        LPtr<LFunctionObj> function =
            LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), LType(typeInt64), nullptr, &messages);
        if (!function) {
          wrong++;
          continue;
        }
        const LContext::CallResult run = context.SyncCallFunction(function.Ptr(), nullptr, 0);
        // The string "ab" adds 2: thread 3 in round 7 expects 7 * 10 + 3 + 2 = 75.
        if (run.exception || int64_t(run.value.m_slot) != round * 10 + t + 2) wrong++;
      }
      // Taken back before the thread's local context goes out of scope.
      LContext::SetCurrent(nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace VantorCompilerTest
