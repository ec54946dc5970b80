// A translation weighs the machine its module runs on: for native code a
// typed recursion of direct calls is kept compiled. These scripts drive
// that recursion at its seams (an override of the recursive method, a
// synchronized one, defaults, many parameters, a deadline passed, the
// depth's limit) translated for either machine and run on either, against
// the evaluator's value, kind or message, the heap even.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../ks_script_lookup.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "tests/support/eventually.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace qlncs_kavren_run_mode_attack_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using kavren_corpus::Ascii;
using kavren_corpus::Describe;

// Blocks now in use on the process's global zsl heap. The tests read it just before and just after
// the scope that holds a Machine and ask for equal numbers, so the reading must stay outside that
// scope: a Machine still alive holds blocks of its own.
uint32_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// One script on its own machine, a bytecode machine attached.
class Machine {
 public:
  using Native = KSObject* (*)(Kavren::KSContext*, uintptr_t, KSObject*, KSObject**, int32_t);
  // "tick" is Counter's third method when given.
  explicit Machine(const char16_t* source, Native tick = nullptr) {
    // The virtual machine comes first because the context, the probe class and the compile call
    // below are all given it.
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    // Counter is filled and registered before the source is compiled, so a script's calls of
    // Counter.check or Counter.tick have a class to name.
    auto* probe = new Kavren::KSClass(ks->GetClassClass(), u"Counter", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"next", u"int", u"", &kavren_corpus::Count, 0);
    probe->AddNativeFunction(ks, &tracer, u"check", u"int", u"int n", &kavren_corpus::Fail, 0);
    if (tick) probe->AddNativeFunction(ks, &tracer, u"tick", u"int", u"", tick, 0);
    kvm->RegisterClass(probe, 1);
    // A source that compiles but leaves an exception pending does not count as loaded either. The
    // exception is dropped in both cases, so the first Run starts with none pending.
    loaded = kvm->CompileScript(ks, source, u"mode.ks") != nullptr && !ks->HasException();
    ks->ClearException();
    // The bytecode machine is attached even where Translate is never called. An evaluator and a
    // translated Machine therefore differ only in the translation itself.
    vm = new ZCSMirel2::StandardVM;
    kvm->AttachBytecodeMachine(vm);
  }
  // Teardown runs from the user to the used: the context drops its exception and goes while the
  // virtual machine still stands, then that is reset and released, and the bytecode machine it was
  // given goes last. The tests compare heap counts right after this, so a step left out shows as
  // blocks still in use.
  ~Machine() {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
  }
  // The destructor frees kvm, ks and vm, so a copy would free the same three again.
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Finds a global function by its whole name first, and only then splits the name at its first
  // dot: "R.fib" becomes class "R" and method "fib". A name with no dot that is no global, or one
  // with an unknown class, gives null.
  KSFunctionObject* Function(const char16_t* name) {
    if (KSFunctionObject* global = kavren_lookup::GlobalFunction(kvm, ks, name)) return global;
    const std::u16string text(name);
    const size_t dot = text.find(u'.');
    if (dot == std::u16string::npos) return nullptr;
    Kavren::KSClass* cls = kavren_lookup::ClassNamed(kvm, ks, text.substr(0, dot).c_str());
    return cls ? kavren_lookup::MethodOf(ks, cls, text.substr(dot + 1).c_str()) : nullptr;
  }
  // Asks prototype 0 alone, so for an overloaded method the answer is about that one overload. A
  // name that Function cannot find also gives false, the same answer as for a function left
  // uncompiled.
  bool Compiled(const char16_t* name) {
    KSFunctionObject* fn = Function(name);
    return fn && fn->GetPrototype(0)->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode;
  }
  // Hands back TranslateToModule's result, 0 being what the tests ask for on a first translation.
  // The count of logged errors goes into errors, where each call overwrites the one before.
  int32_t Translate(uint8_t jit) {
    MSystem::SParserErrorLogger logger;
    const int32_t result = kvm->TranslateToModule(0, jit, &logger);
    errors = logger.GetErrorCount();
    return result;
  }
  // f(n)'s value and kind, or the exception's text; "timed out" marks a
  // run ended at its deadline.
  std::string Run(int64_t n, uint64_t deadline = 0) {
    KSFunctionObject* fn = Function(u"f");
    if (!fn) return "no f";
    KSObject* argument = ks->NewInteger(n, 5);
    // The corpus counter is shared by the whole process. Setting it to 0 here lets a second Run,
    // or a Run on another Machine, start from the same count, so that texts can be compared.
    kavren_corpus::g_counter = 0;
    ks->SetRunDeadline(deadline);
    KSObject* result = ks->InvokeFunction(fn, nullptr, &argument, 1, 0, nullptr);
    // The text is built while the exception is still pending and the result still held; the
    // clean-up below drops both. A pending exception takes precedence over any result.
    std::string out = ks->HasException() ? "raised " + Ascii(kavren_lookup::PendingMessage(ks)) : Describe(result);
    if (ks->IsTimedOut()) out += " timed out";
    // Deadline, abort and exception live on the context, which the next Run uses again. Left in
    // place, a passed deadline or a pending exception from one run would colour the outcome of the
    // next.
    ks->SetRunDeadline(0);
    ks->ClearAbort();
    ks->ClearException();
    ks->ReleaseObject(result);
    ks->ReleaseObject(argument);
    return out;
  }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::StandardVM* vm = nullptr;
  bool loaded = false;
  uint32_t errors = 0;
};

// One row of the table: f(n) is what gets run, while recursion names the method whose compiled
// state is looked up.
struct Script {
  const char* label;
  const char16_t* source;
  const char16_t* recursion;  // the method the native rule keeps
  int64_t n;
  // 0 stands for no deadline, the value Run also puts back afterwards. The row that gives 1 names
  // a time already past when its run starts.
  uint64_t deadline = 0;
};

// Built on the first call and kept for the process, so the reference stays good. The depth rows
// count nested calls: with n = 998, g runs for 998 down to 0, which is 999 calls, and f around
// them makes 1000; n = 999 makes 1001. The row that multiplies n by 100000 goes far past the
// limit, catches, and then recurses again from the handler, which needs the depth to have been
// unwound.
const std::vector<Script>& Scripts() {
  static const std::vector<Script> table = {
      {"an override reached from the base's recursion",
       u"class A { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
       u"class B extends A { function fib(int n) { if (n < 2) return 1000; return super.fib(n); } } "
       u"function f(int n) { A a = new B(); return a.fib(n); }",
       u"A.fib", 9},
      {"the base's recursion on a base object beside the override",
       u"class A { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
       u"class B extends A { function fib(int n) { return 7; } } "
       u"function f(int n) { A a = new A(); B b = new B(); return a.fib(n) * 100 + b.fib(n); }",
       u"A.fib", 9},
      {"this.fib in the base, overridden",
       u"class A { function fib(int n) { if (n < 2) return n; return this.fib(n - 1) + 1; } } "
       u"class B extends A { function fib(int n) { if (n < 3) return 50; return super.fib(n) * 2; } } "
       u"function f(int n) { A a = new B(); return a.fib(n); }",
       u"A.fib", 9},
      {"a synchronized recursion that waits on its own monitor",
       u"class R { synchronized function fib(int n) { if (n < 1) { notify(); return 0; } return fib(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); return r.fib(n); }",
       u"R.fib", 9},
      {"a recursion binding its default itself",
       u"class R { function fib(int n, int d = 1) { if (n < 2) return n * d; return fib(n - 1, d) + fib(n - 2, d); } } "
       u"function f(int n) { R r = new R(); return r.fib(n) + r.fib(n, 3); }",
       u"R.fib", 9},
      {"seventeen typed parameters",
       u"class R { function g(int a, int b, int c, int d, int e, int p6, int p7, int h, int i, int j, int k, int l, "
       u"int m, int o, int p, int q, int r) { if (a < 1) return b - c + d - e + p6 - p7 + h - i + j - k + l - m + o "
       u"- p + q - r; return g(a - 1, c, d, e, p6, p7, h, i, j, k, l, m, o, p, q, r, b + 1); } } "
       u"function f(int n) { R x = new R(); return x.g(n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }",
       u"R.g", 20},
      {"a synchronized typed method",
       u"class R { synchronized int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
       u"function f(int n) { R r = new R(); return r.fib(n); }",
       u"R.fib", 9},
      {"mixed rows: byte, char, double, long",
       u"class R { function g(byte b, char c, double d, long l) { if (l < 1) return \"\" + b + \"/\" + c + \"/\" + d; "
       u"return g(b + 100, c - 1, d * 1.5, l - 1); } } "
       u"function f(int n) { R r = new R(); return r.g(1, 0, 1.0, n); }",
       u"R.g", 5},
      {"a boolean parameter",
       u"class R { function g(int n, boolean t) { if (n < 1) return t; return g(n - 1, !t); } } "
       u"function f(int n) { R r = new R(); return r.g(n, true); }",
       u"R.g", 9},
      {"a static recursion",
       u"class R { static function fib(int n) { if (n < 2) return n; return R.fib(n - 1) + R.fib(n - 2); } } "
       u"function f(int n) { return R.fib(n); }",
       u"R.fib", 9},
      {"a recursion that raises at the bottom, caught midway",
       u"class R { function g(int n) { if (n < 1) return Counter.check(4); if (n == 3) { try { return g(n - 1); } "
       u"catch (e) { return 77; } } return g(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 9},
      {"an overloaded recursion, the other overload reached by a real",
       u"class R { function g(int n) { if (n < 1) return \"i\"; if (n == 4) return g(n / 3.0) + \"i\"; "
       u"return g(n - 1) + \"i\"; } function g(double x) { return \"d\" + x; } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 9},
      {"an overloaded recursion declared after its twin",
       u"class R { function g(double x) { return \"d\"; } function g(int n) { if (n < 1) return \"i\"; "
       u"return g(n - 1) + g(n / 2) + \"i\"; } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 6},
      {"a deadline passed before a long recursion",
       u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
       u"function f(int n) { R r = new R(); return r.fib(n); }",
       u"R.fib", 22, 1},
      {"a text of a class made from String joined with a number",
       u"class S extends String { function toString() { return \"own\"; } } "
       u"class R { function g(int n) { String s = new S(); if (n < 1) return s + n; return g(n - 1); } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 3},
      // At the depth's limit and one level past it, a small frame and a
      // large one.
      {"a recursion to the depth's limit",
       u"class R { function g(int n) { if (n < 1) return 0; return g(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 998},
      {"a recursion one past the depth's limit",
       u"class R { function g(int n) { if (n < 1) return 0; return g(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); return r.g(n); }",
       u"R.g", 999},
      {"a large frame to the depth's limit",
       u"class R { function g(int a, int b, int c, int d, int e, int p6, int p7, int h, int i, int j, int k, int l, "
       u"int m, int o, int p, int q, int r) { long x1 = a * 2; long x2 = x1 + b; double x3 = x2 * 0.5; "
       u"long x4 = x1 - c; long x5 = x4 + d; if (a < 1) return x1 + x2 + x3 + x4 + x5; "
       u"return g(a - 1, c, d, e, p6, p7, h, i, j, k, l, m, o, p, q, r, b + 1) + x5 - x4; } } "
       u"function f(int n) { R x = new R(); return x.g(n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }",
       u"R.g", 998},
      {"a large frame one past the depth's limit",
       u"class R { function g(int a, int b, int c, int d, int e, int p6, int p7, int h, int i, int j, int k, int l, "
       u"int m, int o, int p, int q, int r) { long x1 = a * 2; if (a < 1) return x1; "
       u"return g(a - 1, c, d, e, p6, p7, h, i, j, k, l, m, o, p, q, r, b + 1) + x1; } } "
       u"function f(int n) { R x = new R(); return x.g(n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }",
       u"R.g", 999},
      {"past the depth's limit, caught by the caller",
       u"class R { function g(int n) { if (n < 1) return 0; return g(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); try { return r.g(n * 100000); } catch (e) { return r.g(n); } }",
       u"R.g", 9},
  };
  return table;
}

TEST(RunModeAttackTest, TypedRecursionsAtTheirSeamsGiveTheEvaluatorsOutcomeEveryWay) {
  using Mode = Kavren::KSVirtualMachine::TranslationRunMode;
  // The mode and the jit byte are set apart because they answer different questions: the mode says
  // which machine to weigh functions for, the byte is what TranslateToModule is given. Only under
  // kRunAsJitByte does the byte settle both.
  struct Way {
    const char* label;
    Mode mode;
    uint8_t jit;
  };
  const Way ways[] = {
      {"jit 0", Mode::kRunAsJitByte, 0},
      {"jit 1", Mode::kRunAsJitByte, 1},
      {"for the interpreter, run natively", Mode::kRunOnInterpreter, 1},
      {"for native code, run on the interpreter", Mode::kRunAsNativeCode, 0},
  };
  // Counts compiled recursions over the whole table. Two of the four ways are native, so 20
  // scripts can give at most 40; the floor of 32 at the end keeps the test from passing with
  // nearly everything left to the evaluator.
  int kept = 0;
  for (const Script& s : Scripts()) {
    std::string expected;
    {
      // Never translated, so its answer is the yardstick for the four ways. It lives in a scope of
      // its own and only the text outlasts it.
      Machine evaluator(s.source);
      ASSERT_TRUE(evaluator.loaded) << s.label;
      expected = evaluator.Run(s.n, s.deadline);
    }
    // Ended by its deadline: the evaluator as compiled code ends with
    // null and no exception, timed out.
    if (s.deadline) {
      // Describe gives "null" for the missing result and Run adds " timed out"; an exception would
      // have begun the text with "raised" instead. Pinning the text here keeps evaluator and
      // compiled code from agreeing on some other ending.
      EXPECT_EQ(expected, "null timed out") << s.label;
    }
    const auto outcome = [](const std::string& text) { return text; };
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(s.label) + ", " + w.label);
      {
        // A first machine goes through the same translation and run before the blocks are counted.
        // Whatever a first pass leaves allocated for the life of the process is then already in
        // the count and is not taken for a leak of the second machine. Its outcome is checked as
        // well.
        Machine warm(s.source);
        warm.kvm->SetTranslationRunMode(w.mode);
        ASSERT_EQ(warm.Translate(w.jit), 0);
        EXPECT_EQ(outcome(warm.Run(s.n, s.deadline)), expected);
      }
      // Worked through the four ways: jit 0 gives false, jit 1 gives true, the interpreter mode
      // gives false although its byte is 1, and the native mode gives true although its byte is 0.
      const bool native = w.mode == Mode::kRunAsNativeCode || (w.mode == Mode::kRunAsJitByte && w.jit != 0);
      const uint32_t blocks = UsedBlocks();
      {
        Machine m(s.source);
        m.kvm->SetTranslationRunMode(w.mode);
        ASSERT_EQ(m.Translate(w.jit), 0);
        EXPECT_EQ(m.errors, 0u);
        // Native code keeps each recursion compiled, the interpreter
        // leaves it (where it is kept at all: not a synchronized one, not
        // one that catches).
        if (m.Compiled(s.recursion)) {
          // The check goes one way only: compiled code must mean a native way. A native way that
          // left the method uncompiled passes here and merely adds nothing to kept.
          EXPECT_TRUE(native) << Ascii(s.recursion);
          ++kept;
        }
        EXPECT_EQ(outcome(m.Run(s.n, s.deadline)), expected);
        // The second run on the same machine must match too, which it does only if the first left
        // no depth, deadline or exception behind.
        EXPECT_EQ(outcome(m.Run(s.n, s.deadline)), expected);
      }
      // Read after the scope has destroyed the machine, so blocks still held by it or by its
      // translation would show as a difference.
      EXPECT_EQ(UsedBlocks(), blocks);
    }
  }
  // Most rows ran their recursion compiled in the two native ways.
  EXPECT_GE(kept, 32);
}

// One machine translated again after the host changed the mode: a
// translation takes only what no translation before took, so the first
// decision on each function stands (compiled or left), a function loaded
// after is weighed by the mode of its own translation, and results stay
// the evaluator's throughout.
TEST(RunModeAttackTest, ATranslationAfterTheModeChangedKeepsWhatTheFirstDecided) {
  using Mode = Kavren::KSVirtualMachine::TranslationRunMode;
  // Both sources hold the same fib under different class names. When R.fib and Q.fib end up
  // differently, the reason is the mode in force at their translation and not their bodies.
  const char16_t* const source =
      u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
      u"function f(int n) { R r = new R(); return r.fib(n); }";
  const char16_t* const later =
      u"class Q { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
      u"function g(int n) { Q q = new Q(); return q.fib(n); }";
  std::string expected;
  {
    Machine evaluator(source);
    ASSERT_TRUE(evaluator.loaded);
    expected = evaluator.Run(12);
  }
  {
    // Goes through a translation and a run before any blocks are counted, for the same reason as
    // the warm machine of the test above.
    Machine warm(source);
    ASSERT_EQ(warm.Translate(1), 0);
    EXPECT_EQ(warm.Run(12), expected);
  }
  struct Step {
    Mode mode;
    uint8_t jit;
  };
  // The modes run through interpreter, jit byte and native code, so whichever way the first
  // translation decided, at least one later step argues for the opposite and must change nothing.
  const Step steps[] = {{Mode::kRunOnInterpreter, 1}, {Mode::kRunAsJitByte, 1}, {Mode::kRunAsNativeCode, 0}};
  for (bool firstNative : {true, false}) {
    SCOPED_TRACE(firstNative ? "first for native code" : "first for the interpreter");
    const uint32_t blocks = UsedBlocks();
    {
      Machine m(source);
      m.kvm->SetTranslationRunMode(firstNative ? Mode::kRunAsNativeCode : Mode::kRunOnInterpreter);
      ASSERT_EQ(m.Translate(0), 0);
      // The first decision: fib is compiled when weighed for native code and left when weighed for
      // the interpreter, though the jit byte is 0 both times.
      EXPECT_EQ(m.Compiled(u"R.fib"), firstNative);
      EXPECT_EQ(m.Run(12), expected);
      for (const Step& step : steps) {
        m.kvm->SetTranslationRunMode(step.mode);
        m.Translate(step.jit);
        EXPECT_EQ(m.Compiled(u"R.fib"), firstNative);
        EXPECT_EQ(m.Run(12), expected);
      }
      // A script loaded after: its own translation's mode weighs it.
      m.kvm->SetTranslationRunMode(firstNative ? Mode::kRunOnInterpreter : Mode::kRunAsNativeCode);
      // Loaded into the same virtual machine as the first script. Its global is g and its class Q,
      // so Run still finds the first script's f, and R.fib can be asked about beside Q.fib.
      ASSERT_NE(m.kvm->CompileScript(m.ks, later, u"later.ks"), nullptr);
      ASSERT_EQ(m.Translate(0), 0);
      // The mode was turned round before this translation, so the new function gets the opposite
      // decision while the older one keeps its own.
      EXPECT_EQ(m.Compiled(u"Q.fib"), !firstNative);
      EXPECT_EQ(m.Compiled(u"R.fib"), firstNative);
      EXPECT_EQ(m.Run(12), expected);
    }
    EXPECT_EQ(UsedBlocks(), blocks);
  }
}

// A typed recursion kept for native code, run by two script threads at
// once on one receiver: one runs to its end each time, the other's runs
// end at a deadline already passed; neither sees the other's depth or end.
TEST(RunModeAttackTest, TwoThreadsRunOneNativeRecursionOneEndedByItsDeadline) {
  const uint32_t blocks = UsedBlocks();
  {
    // The receiver is a script global made once at load, so both threads recurse on the same
    // object and through the same compiled method.
    Machine m(u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
              u"var shared = new R(); function f(int n) { return shared.fib(n); }");
    ASSERT_TRUE(m.loaded);
    m.kvm->SetTranslationRunMode(Kavren::KSVirtualMachine::kRunAsNativeCode);
    ASSERT_EQ(m.Translate(1), 0);
    // Asserted rather than expected: with fib left uncompiled, the rounds below would say nothing
    // about native recursion.
    ASSERT_TRUE(m.Compiled(u"R.fib"));
    // Looked up once on this thread and handed to the other, so the second thread needs no lookup
    // through m, whose context is busy here.
    KSFunctionObject* f = m.Function(u"f");
    ASSERT_NE(f, nullptr);
    // Deadline, abort and pending exception are set through a context, so each thread has to run
    // on one of its own. With a shared one, the deadline of 1 would reach the runs that are meant
    // to finish.
    auto* other = new Kavren::KSContext(m.kvm, nullptr);
    constexpr int kRounds = 40;
    // Written only by the second thread and read only after the join, so it needs no lock.
    std::vector<std::string> ended;
    std::thread second([&] {
      for (int round = 0; round < kRounds; ++round) {
        KSObject* argument = other->NewInteger(20, 5);
        other->SetRunDeadline(1);
        KSObject* result = other->InvokeFunction(f, nullptr, &argument, 1, 0, nullptr);
        // Put together before the clean-up below, which clears the abort and releases the result.
        // The mark stands in front here, "timed out null", whereas Run puts it behind.
        ended.push_back(std::string(other->IsTimedOut() ? "timed out " : "") + Describe(result));
        other->SetRunDeadline(0);
        other->ClearAbort();
        other->ClearException();
        other->ReleaseObject(result);
        other->ReleaseObject(argument);
      }
    });
    std::vector<std::string> mine;
    for (int round = 0; round < kRounds; ++round) mine.push_back(m.Run(15));
    // The join must come before the context is deleted, because the thread uses it until its last
    // round, and before ended is read.
    second.join();
    delete other;
    // fib(15) is 610, and Describe marks an integer with "i". All 40 rounds must give it, so one
    // early end leaking over from the other thread fails the comparison.
    EXPECT_EQ(mine, std::vector<std::string>(kRounds, "i610"));
    EXPECT_EQ(ended, std::vector<std::string>(kRounds, "timed out null"));
    EXPECT_EQ(m.Run(15), "i610");
  }
  EXPECT_EQ(UsedBlocks(), blocks);
}

// A run ended inside "fib(n - 1) + fib(n - 2)" by an abort from another
// thread (once the run has ticked a while) or by its deadline: evaluated
// and compiled, it ends with null and no exception, the heap even.
std::atomic<int> g_ticks{0};
// fetch_add gives the count before the addition, so 1 is added to answer the new one: the first
// call returns 1. The counter is atomic because the stopping thread reads it while the run is
// still counting.
KSObject* Tick(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  return context->NewInteger(g_ticks.fetch_add(1) + 1, 5);
}

TEST(RunModeAttackTest, AnAbortInsideAnOperatorEndsTheRunQuietly) {
  const char16_t* const source =
      u"class R { function fib(int n) { Counter.tick(); if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
      u"function f(int n) { R r = new R(); return r.fib(n); }";
  using Mode = Kavren::KSVirtualMachine::TranslationRunMode;
  struct Way {
    const char* label;
    // False for the evaluated row, whose mode and jit byte are then never read.
    bool translated;
    Mode mode;
    uint8_t jit;
  };
  const Way ways[] = {
      {"evaluated", false, Mode::kRunOnInterpreter, 0},
      {"native code", true, Mode::kRunAsNativeCode, 1},
      {"bytecode", true, Mode::kRunAsJitByte, 0},
  };
  for (const Way& w : ways) {
    for (const bool byDeadline : {false, true}) {
      SCOPED_TRACE(std::string(w.label) + (byDeadline ? ", deadline" : ", abort"));
      const uint32_t blocks = UsedBlocks();
      {
        Machine m(source, &Tick);
        ASSERT_TRUE(m.loaded);
        if (w.translated) {
          m.kvm->SetTranslationRunMode(w.mode);
          ASSERT_EQ(m.Translate(w.jit), 0);
        }
        // Set back before the stopper starts. A count left above 2000 by the row before would let
        // it abort at once, perhaps before the run had begun.
        g_ticks = 0;
        std::atomic<bool> aborted{false};
        std::thread stopper;
        if (!byDeadline) {
          stopper = std::thread([&] {
            // Stopped even when the ticks never come, so the run ends.
            EXPECT_TRUE(test_support::Eventually("the run's ticks", [] { return g_ticks.load() > 2000; }));
            // Called on the very context the main thread is running on, whatever the wait came to;
            // fib(40) would otherwise keep this case going for a very long time.
            m.ks->Abort();
            aborted = true;
          });
        }
        // fib(40) ends only when stopped.
        const std::string outcome = m.Run(40, byDeadline ? 1 : 0);
        // In the deadline case no thread was started and there is nothing to join. Otherwise the
        // join must come before m goes out of scope, since the lambda uses m.ks.
        if (stopper.joinable()) stopper.join();
        // An abort and a passed deadline both end with a null result, but only the deadline also
        // leaves the context marked as timed out.
        EXPECT_EQ(outcome, byDeadline ? "null timed out" : "null");
        if (!byDeadline) {
          EXPECT_TRUE(aborted.load());
        }
        // The abort was cleared at the end of the Run it stopped, so the same context must now
        // finish fib(10) = 55.
        EXPECT_EQ(m.Run(10), "i55");
      }
      EXPECT_EQ(UsedBlocks(), blocks);
    }
  }
}

}  // namespace qlncs_kavren_run_mode_attack_test
