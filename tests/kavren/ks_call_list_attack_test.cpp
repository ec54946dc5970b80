// Calls whose arguments come from the stack, attacked: callees and
// receivers changed by an argument, exceptions part way through the
// arguments and inside calls within them, recursion through an argument,
// defaults, natives that answer and raise at once, and number literals
// read as an operator's operand. Each script runs as written and with nine
// padding arguments that take the call through an argument array; both
// give the expected text, and a machine that ran them all leaves the heap
// as it found it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_call_list_attack_test {
using namespace Kavren;

int g_calls = 0;

// Probe.both(n): raises "both" and still gives n back.
KSObject* AnswerAndRaise(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  ++g_calls;
  int64_t n = 0;
  if (count > 0 && arguments[0]) arguments[0]->AsInteger(n);
  context->ThrowException(u"both");
  return context->NewInteger(n, 5);
}

// Probe.count(...): how many arguments it was given.
KSObject* CountArguments(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t count) {
  ++g_calls;
  return context->NewInteger(count, 5);
}

// "$Q" stands for nine more parameters, "$P" for nine more arguments.
std::u16string Padded(const char16_t* text, bool pad) {
  std::u16string out;
  for (const char16_t* p = text; *p; ++p) {
    if (p[0] == u'$' && (p[1] == u'Q' || p[1] == u'P')) {
      if (pad) {
        for (int i = 0; i < 9; ++i) {
          out += u", ";
          if (p[1] == u'Q') out += u"q" + std::u16string(1, static_cast<char16_t>(u'0' + i));
          else out += u"0";
        }
      }
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

class CallListAttack : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    vm = new KSVirtualMachine;
    vm->Initialize(0);
    ctx = new KSContext(vm, nullptr);
    auto* probe = new KSClass(ctx->GetClassClass(), u"Probe", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ctx, &tracer, u"both", u"int", u"int n", &AnswerAndRaise, 0);
    probe->AddNativeFunction(ctx, &tracer, u"count", u"int", u"...", &CountArguments, 0);
    vm->RegisterClass(probe, 1);
    g_calls = 0;
  }
  void TearDown() override {
    delete ctx;
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    HeapBalancedTest::TearDown();
  }
  void Expect(const kavren_test::ScriptCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      for (bool pad : {false, true}) {
        const std::u16string text = Padded(cases[i].text, pad);
        EXPECT_EQ(kavren_test::RunScript(ctx, text.c_str()), cases[i].result)
            << i << (pad ? " padded" : "") << "\n"
            << std::string(text.begin(), text.end());
      }
    }
  }
  KSVirtualMachine* vm = nullptr;
  KSContext* ctx = nullptr;
};

TEST_F(CallListAttack, ArgumentsThatChangeTheCallGiveTheArraysResults) {
  const kavren_test::ScriptCase cases[] = {
      // Recursion through the arguments.
      {u"function f(x $Q) { return x + 1; } return f(f(f(1 $P) $P) $P);", u"4"},
      {u"function f(a, b $Q) { return a * 10 + b; } return f(f(1, 2 $P), f(3, f(4, 5 $P) $P) $P);", u"195"},
      // The receiver is read after the arguments, as the callee: one that
      // re-points the variable calls the new object's method.
      {u"class A { var n = 0; function m(x $Q) { return n + x; } } var a = new A(); a.n = 1; "
       u"var b = new A(); b.n = 10; function sw() { a = b; return 5; } return a.m(sw() $P) + a.m(0 $P);",
       u"25"},
      // A function given back by an argument's side effect, then called.
      {u"var k = function(x $Q) { return \"k\" + x; }; function f(x $Q) { return k(x $P); } "
       u"function sw() { k = function(x $Q) { return \"j\" + x; }; return 2; } return f(sw() $P);",
       u"j2"},
      // An exception raised inside a call inside an argument, after other
      // arguments were made.
      {u"function g(x $Q) { throw \"in\" + x; } function f(a, b, c $Q) { return 1; } "
       u"try { return f([1], \"t\" + 2, g(3 $P) $P); } catch (e) { return e; }",
       u"in3"},
      {u"var n = 0; function g(x $Q) { n++; if (x > 2) throw \"deep\" + n; return g(x + 1 $P); } "
       u"function f(a, b $Q) { return 1; } try { return f({}, g(0 $P) $P); } catch (e) { return e; }",
       u"deep4"},
      // Defaults fill what the list leaves out.
      {u"function f(a, b = 7) { return a * 10 + b; } return f(1) + f(2, 3);", u"40"},
      // A literal argument is a value of its own each pass; "++" steps the
      // caller's variable, "+=" the callee's own.
      {u"function inc(a $Q) { a++; return a; } var r = 0; for (var i = 0; i < 3; i++) r += inc(5 $P); "
       u"return r;",
       u"18"},
      {u"function inc(a $Q) { a += 1; return a; } var v = 1; inc(v $P); inc(v $P); return v;", u"1"},
      // Natives take the list as it is.
      {u"return Probe.count(1, 2, 3, 4, 5, 6, 7, 8);", u"8"},
      {u"return Probe.count(1, 2, 3, 4, 5, 6, 7, 8, 9);", u"9"},
      {u"return Probe.count();", u"0"},
  };
  Expect(cases, sizeof cases / sizeof *cases);
}

// A native that raises and still answers stops the arguments after it: no
// later argument runs, nothing is called.
TEST_F(CallListAttack, AnArgumentThatRaisesStopsTheArgumentsAfterIt) {
  const kavren_test::ScriptCase cases[] = {
      {u"var n = 0; function f(a, b $Q) { n += 100; return 1; } "
       u"try { f(Probe.both(1), n++ $P); } catch (e) { return \"c\" + n; } return n;",
       u"c0"},
      {u"var n = 0; function f(a, b, c $Q) { n += 100; return 1; } "
       u"try { f(n++, Probe.both(1), n++ $P); } catch (e) { return \"c\" + n; } return n;",
       u"c1"},
  };
  g_calls = 0;
  Expect(cases, sizeof cases / sizeof *cases);
  EXPECT_EQ(g_calls, 4);
}

// An argument that leaves an exception, wherever it stands (first, the
// last the stack holds, the first the array holds), stops the arguments
// after it and the call, as through the array; one caught inside an
// argument leaves the call to go on. Each raising native runs once.
TEST_F(CallListAttack, AnArgumentThatRaisesAnywhereStopsTheCall) {
  const kavren_test::ScriptCase cases[] = {
      {u"var n = 0; function f(a, b, c, d, e, g, h, i $Q) { n += 100; return 1; } "
       u"try { f(n++, n++, n++, n++, n++, n++, n++, Probe.both(1) $P); } catch (e) { return \"c\" + n; } return n;",
       u"c7"},
      {u"var n = 0; function f(a, b, c, d, e, g, h, i, j $Q) { n += 100; return 1; } "
       u"try { f(n++, n++, n++, n++, n++, n++, n++, n++, Probe.both(1) $P); } catch (e) { return \"c\" + n; } "
       u"return n;",
       u"c8"},
      {u"var n = 0; function f(a, b, c, d, e, g, h, i, j $Q) { n += 100; return 1; } "
       u"try { f(Probe.both(1), n++, n++, n++, n++, n++, n++, n++, n++ $P); } catch (e) { return \"c\" + n; } "
       u"return n;",
       u"c0"},
      // A member of null read in an argument.
      {u"var n = 0; var o = null; function f(a, b, c $Q) { n += 100; return 1; } "
       u"try { f(n++, o.x, n++ $P); } catch (e) { return \"c\" + n; } return n;",
       u"c1"},
      // Raised in a call within the ninth argument.
      {u"var n = 0; function g() { throw \"g\" + n; } function f(a, b, c, d, e, h, i, j, k $Q) { n += 100; return 1; } "
       u"try { f(n++, n++, n++, n++, n++, n++, n++, n++, g() $P); } catch (e) { return e; } return n;",
       u"g8"},
      // A native raising inside a script function the argument calls.
      {u"var n = 0; function h(x) { return Probe.both(x); } function f(a, b, c $Q) { n += 100; return 1; } "
       u"try { f(n++, h(1), n++ $P); } catch (e) { return \"c\" + n; } return n;",
       u"c1"},
      // Caught within the argument: the call goes on.
      {u"function f(a, b $Q) { return a * 10 + b; } function h() { try { Probe.both(1); } catch (e) { } return 7; } "
       u"return f(h(), h() $P);",
       u"77"},
  };
  g_calls = 0;
  Expect(cases, sizeof cases / sizeof *cases);
  EXPECT_EQ(g_calls, 12);
}

// A number literal read by an operator is never changed by what the value
// it made goes through: each pass of a loop reads the literal as written.
TEST_F(CallListAttack, ANumberLiteralOperandStaysAsWritten) {
  const kavren_test::ScriptCase cases[] = {
      {u"var s = 0; for (var i = 0; i < 3; i++) { var t = i + 5; t++; t += 2; s = s * 10 + t; } return s;",
       u"900"},
      {u"function inc(a $Q) { a++; return a; } var s = 0; for (var i = 0; i < 3; i++) s = s * 10 + inc(i + 1 $P); "
       u"return s;",
       u"234"},
      {u"var s = 0; for (var i = 0; i < 3; i++) { int k = i * 1; k += 4; s = s * 10 + k; } return s;", u"456"},
      {u"var s = 0; for (var i = 0; i < 3; i++) { var a = [i - 1]; a[0]++; s = s * 10 + a[0] + 1; } return s;",
       u"123"},
      {u"var s = \"\"; for (var i = 0; i < 3; i++) { var t = 1.5 * 2; t *= i; s += t; s += \",\"; } return s;",
       u"0.,3.,6.,"},
      {u"var s = 0; var x = 9223372036854775807; for (var i = 0; i < 2; i++) { var t = x + 1; t++; s = t; } "
       u"return s;",
       u"-9223372036854775807"},
      {u"var s = 0; for (var i = 0; i < 3; i++) { var b = i < 2; s = s * 10 + (b ? 1 : 0); } return s;", u"110"},
      {u"byte b = 100; var s = 0; for (var i = 0; i < 2; i++) { var t = b + 100; t++; s = s * 1000 + t; } "
       u"return s;",
       u"201201"},
  };
  Expect(cases, sizeof cases / sizeof *cases);
}

// Two script threads run one compiled script at once: its number literals,
// read by operators without a copy, and its calls with arguments from the
// stack are shared; each run gives what one thread gives and the heap is
// even after both.
TEST_F(CallListAttack, TwoThreadsRunningOneScriptShareItsLiterals) {
  const char16_t* const text =
      u"function f(a, b, c) { return a * 2 + b - c; } var s = 0; "
      u"for (var i = 0; i < 2000; i++) { var t = i + 3; t++; s = f(t, s < 5 ? 1 : 2, 4) - t * 1; } return s;";
  auto* script = new KSScript;
  KSSourceParser parser(text);
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  const std::u16string alone = kavren_test::RunScript(ctx, text);
  constexpr int kThreads = 2;
  constexpr int kRuns = 20;
  std::vector<std::u16string> seen[kThreads];
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, script, t, &seen] {
        KSContext context(vm, nullptr);
        for (int run = 0; run < kRuns; ++run) {
          KSCodeStream stream(script, 0, -1);
          KSObject* value = context.RunCode(stream, nullptr);
          seen[t].push_back(context.HasException() ? u"!" + kavren_test::PendingMessage(&context)
                                                   : kavren_test::ObjectText(value));
          context.ClearException();
          context.ReleaseObject(value);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  script->Release();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kRuns));
    for (const std::u16string& result : seen[t]) EXPECT_EQ(result, alone) << t;
  }
  EXPECT_NE(alone.substr(0, 1), u"!");
}

}  // namespace ks_call_list_attack_test
