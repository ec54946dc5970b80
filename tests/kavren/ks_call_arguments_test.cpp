// Calls take up to eight arguments from the stack and more through an
// argument array: each script runs once as written and once with nine
// padding arguments (and parameters) that push the call onto the array,
// and both give the same text.
#include <gtest/gtest.h>

#include <string>

#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_call_arguments_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;

// "$Q" stands for nine more parameters, "$P" for nine more arguments.
std::u16string Padded(const char16_t* text, bool pad) {
  std::u16string out;
  for (const char16_t* p = text; *p; ++p) {
    if (p[0] == u'$' && (p[1] == u'Q' || p[1] == u'P')) {
      if (pad) {
        for (int i = 0; i < 9; ++i) {
          out += u", ";
          if (p[1] == u'Q') out += u"p" + std::u16string(1, static_cast<char16_t>(u'0' + i));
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

class CallArguments : public MachineTest {
 protected:
  void Expect(const kavren_test::ScriptCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      for (bool pad : {false, true}) {
        const std::u16string text = Padded(cases[i].text, pad);
        EXPECT_EQ(RunScript(ctx, text.c_str()), cases[i].result) << i << (pad ? " padded" : "");
      }
    }
  }
};

TEST_F(CallArguments, TheStackAndTheArrayGiveTheSameCalls) {
  const kavren_test::ScriptCase cases[] = {
      // Arguments in order, around the eight that fit on the stack.
      {u"function f(a, b, c, d, e, f, g $Q) { return \"\" + a + b + c + d + e + f + g; } "
       u"return f(1, 2, 3, 4, 5, 6, 7 $P);",
       u"1234567"},
      {u"function f(a, b, c, d, e, f, g, h $Q) { return \"\" + a + b + c + d + e + f + g + h; } "
       u"return f(1, 2, 3, 4, 5, 6, 7, 8 $P);",
       u"12345678"},
      {u"function f(a, b, c, d, e, f, g, h, i $Q) { return \"\" + a + b + c + d + e + f + g + h + i; } "
       u"return f(1, 2, 3, 4, 5, 6, 7, 8, 9 $P);",
       u"123456789"},
      {u"function f(z $Q) { return z + 4; } return f(0 $P) + f(1 $P);", u"9"},
      // Recursion: every level has arguments of its own.
      {u"function fib(n $Q) { return n < 2 ? n : fib(n - 1 $P) + fib(n - 2 $P); } return fib(15 $P);", u"610"},
      // An exception in an argument: nothing is called, the catch sees it.
      {u"var calls = 0; function f(a, b, c $Q) { calls++; return 1; } function boom() { throw \"x\"; } "
       u"try { f(1, 2, boom() $P); } catch (e) { return \"caught \" + e + calls; }",
       u"caught x0"},
      {u"function f(a $Q) { return a; } function boom() { throw \"late\"; } "
       u"try { f(1 $P, boom()); } catch (e) { return e; }",
       u"late"},
      // The callee is read after its arguments: one that re-points the
      // variable calls the new function.
      {u"var g = function(a $Q) { return \"old\"; }; "
       u"function h() { g = function(a $Q) { return \"new\"; }; return 1; } return g(h() $P) + g(2 $P);",
       u"newnew"},
      // The receiver of a method stays its own while an argument calls a
      // method of another object.
      {u"class A { var n = 1; function m(x $Q) { return n * 10 + x; } function k() { return n; } } "
       u"var a = new A(); var b = new A(); b.n = 7; return a.m(b.k() $P);",
       u"17"},
      // A parameter the callee steps is the caller's variable.
      {u"function inc(a $Q) { a++; return a; } var v = 5; var r = inc(v $P); return r * 100 + v;", u"606"},
      // What is not a function refuses the call; a class called makes an
      // instance, its constructor not run.
      {u"var x = 3; return x(1 $P);", u"!関数ではないオブジェクトの関数の呼び出しです"},
      {u"var x = null; return x(1 $P);", u"!null を関数として呼び出そうとしています"},
      {u"class P { var v = 0; function P(a $Q) { v = a; } } var p = P(4 $P); return p.v;", u"0"},
  };
  Expect(cases, sizeof cases / sizeof *cases);
}

// Arguments given back: a machine that made calls with every count, with
// temporaries, exceptions and closures among the arguments, leaves the
// heap as it found it.
class CallArgumentsLife : public HeapBalancedTest {};

TEST_F(CallArgumentsLife, ArgumentsOfEveryCountAreGivenBack) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  const char16_t* const scripts[] = {
      u"function f(a $Q) { return a + 1; } var s = 0; for (var i = 0; i < 50; i++) s += f(i * 2 $P); return s;",
      u"function f(a, b $Q) { return a() + b; } var s = 0; "
      u"for (var i = 0; i < 20; i++) s += f(function() { return i; }, \"t\" + i $P).length(); return s;",
      u"function f(a $Q) { return a; } function boom() { throw \"x\"; } var n = 0; "
      u"for (var i = 0; i < 20; i++) { try { f([i, i] $P, boom()); } catch (e) { n++; } } return n;",
  };
  const char16_t* const results[] = {u"2500", u"80", u"20"};
  for (int i = 0; i < 3; ++i) {
    for (bool pad : {false, true}) {
      const std::u16string text = Padded(scripts[i], pad);
      EXPECT_EQ(RunScript(ctx, text.c_str()), results[i]) << i << (pad ? " padded" : "");
    }
  }
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_call_arguments_test
