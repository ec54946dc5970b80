// Which functions a translation compiles and which it leaves to the
// evaluator: a function is compiled when it has a loop whose passes stay
// in compiled code; the machine's switch compiles every function the
// compiler takes. Either way results and kinds are the evaluator's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_virtual_machine.h"
#include "ks_script_lookup.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace ks_translation_tier_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using kavren_corpus::Ascii;
using kavren_corpus::Describe;

// A message as UTF-8, for the failure output.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

uint32_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// One script on its own machine, with a bytecode machine attached.
class Machine {
 public:
  explicit Machine(const char16_t* source) {
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    // Counter.next() and Counter.check(n): native functions.
    auto* probe = new Kavren::KSClass(ks->GetClassClass(), u"Counter", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"next", u"int", u"", &kavren_corpus::Count, 0);
    probe->AddNativeFunction(ks, &tracer, u"check", u"int", u"int n", &kavren_corpus::Fail, 0);
    kvm->RegisterClass(probe, 1);
    loaded = kvm->CompileScript(ks, source, u"tier.ks") != nullptr && !ks->HasException();
    ks->ClearException();
    vm = new ZCSMirel2::StandardVM;
    kvm->AttachBytecodeMachine(vm);
  }
  ~Machine() {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  KSFunctionObject* Function(const char16_t* name) {
    if (KSFunctionObject* global = kavren_lookup::GlobalFunction(kvm, ks, name)) return global;
    // "C.inc": a method of a script class.
    const std::u16string text(name);
    const size_t dot = text.find(u'.');
    if (dot == std::u16string::npos) return nullptr;
    Kavren::KSClass* cls = kavren_lookup::ClassNamed(kvm, ks, text.substr(0, dot).c_str());
    return cls ? kavren_lookup::MethodOf(ks, cls, text.substr(dot + 1).c_str()) : nullptr;
  }
  bool Compiled(const char16_t* name) {
    KSFunctionObject* fn = Function(name);
    return fn && fn->GetPrototype(0)->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode;
  }
  int32_t Translate(bool every, uint8_t jit) {
    kvm->SetCompileEveryFunction(every);
    MSystem::SParserErrorLogger logger;
    const int32_t result = kvm->TranslateToModule(0, jit, &logger);
    errors = logger.GetErrorCount();
    message = errors ? Utf8(std::u16string(logger.GetErrorAt(0)->message.GetString())) : "";
    return result;
  }
  // f(n)'s value and kind, or the exception's text.
  std::string Run(int64_t n) {
    KSFunctionObject* fn = Function(u"f");
    if (!fn) return "no f";
    KSObject* argument = ks->NewInteger(n, 5);
    kavren_corpus::g_counter = 0;
    KSObject* result = ks->InvokeFunction(fn, nullptr, &argument, 1, 0, nullptr);
    std::string out = ks->HasException() ? "raised " + Utf8(kavren_lookup::PendingMessage(ks)) : Describe(result);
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
  std::string message;
};

struct Decision {
  const char* label;
  const char16_t* source;
  // The functions compiled and left by a plain translation (every one of
  // them compiles with the switch on).
  std::vector<const char16_t*> compiled;
  std::vector<const char16_t*> left;
};

const std::vector<Decision>& Decisions() {
  static const std::vector<Decision> table = {
      {"no loop", u"function f(n) { return n * 2 + 1; }", {}, {u"f"}},
      {"a typed loop", u"function f(n) { long s = 0; for (int i = 0; i < 100; i++) s += i; return s; }", {u"f"}, {}},
      {"an integer var loop", u"function f(n) { var s = 0; for (var i = 0; i < 100; i++) s += i * 3; return s; }",
       {u"f"},
       {}},
      {"a while loop", u"function f(n) { var s = 0; var i = 0; while (i < 100) { s += i; i++; } return s; }",
       {u"f"},
       {}},
      // i becomes an object local (compared with the untyped n), and an
      // object added to an untyped local may be a text.
      {"an object added to an untyped local",
       u"function f(n) { var s = 0; for (var i = 0; i < n; i++) s += i; return s; }",
       {},
       {u"f"}},
      {"a do loop", u"function f(n) { var i = 0; do { i++; } while (i < 100); return i; }", {u"f"}, {}},
      {"a native call in the loop",
       u"function f(n) { long s = 0; for (int i = 0; i < 100; i++) s += Counter.next(); return s; }",
       {u"f"},
       {}},
      {"a native call that raises in the loop",
       u"function f(n) { long s = 0; for (int i = 0; i < 100; i++) s += Counter.check(i); return s; }",
       {u"f"},
       {}},
      {"a script call in the loop",
       u"function g(x) { return x + 1; } "
       u"function f(n) { var s = 0; for (var i = 0; i < 100; i++) s += g(i); return s; }",
       {},
       {u"f", u"g"}},
      {"recursion", u"function f(n) { return n < 2 ? n : f(n - 1) + f(n - 2); }", {}, {u"f"}},
      {"a method call in the loop",
       u"class C { var k = 0; function inc() { k++; } } "
       u"function f(n) { var c = new C(); for (var i = 0; i < 100; i++) c.inc(); return c.k; }",
       {},
       {u"f", u"C.inc"}},
      {"a typed method call in the loop",
       u"class C { int k = 0; function inc() { k++; } } "
       u"function f(n) { C c = new C(); for (int i = 0; i < 100; i++) c.inc(); return c.k; }",
       {},
       {u"f", u"C.inc"}},
      // A statement's text appends grow the local's own text in place.
      {"text appended to an untyped local",
       u"function f(n) { var s = \"\"; for (var i = 0; i < 100; i++) s += \"ab\"; return s; }",
       {u"f"},
       {}},
      {"text appended inside an expression",
       u"function f(n) { var s = \"\"; var t = \"\"; for (var i = 0; i < 100; i++) t = \"x\" + (s += \"ab\"); "
       u"return t; }",
       {},
       {u"f"}},
      {"a number added to an untyped real local",
       u"function f(n) { var s = 0.5; for (var i = 0; i < 100; i++) s += 2; return s; }",
       {u"f"},
       {}},
      {"a clean inner loop beside a call",
       u"function g(x) { return x; } function f(n) { var s = 0; for (var i = 0; i < 100; i++) { "
       u"long t = 0; for (int j = 0; j < 3; j++) t += j; s += g(i) + t; } return s; }",
       {u"f"},
       {u"g"}},
      {"a loop that raises",
       u"function f(n) { var s = 0; for (var i = 0; i < 100; i++) s += 10 / (i - 3); return s; }",
       {u"f"},
       {}},
      {"a call after the loop",
       u"function g(x) { return x; } "
       u"function f(n) { long s = 0; for (int i = 0; i < 100; i++) s += i; return g(s); }",
       {u"f"},
       {u"g"}},
  };
  return table;
}

TEST(TranslationTierTest, EachFunctionGetsTheDecisionOfWhatItsLoopsRun) {
  for (const Decision& d : Decisions()) {
    for (bool every : {false, true}) {
      SCOPED_TRACE(std::string(d.label) + (every ? " (every function)" : ""));
      Machine m(d.source);
      ASSERT_TRUE(m.loaded);
      ASSERT_EQ(m.Translate(every, 0), 0);
      EXPECT_EQ(m.errors, 0u) << m.message;
      for (const char16_t* name : d.compiled) EXPECT_TRUE(m.Compiled(name)) << Ascii(name);
      for (const char16_t* name : d.left) EXPECT_EQ(m.Compiled(name), every) << Ascii(name);
    }
  }
}

// Left or compiled, f gives what the evaluator gives, with its kind, on
// both back ends; a left function leaves the heap as it found it.
TEST(TranslationTierTest, LeftAndCompiledFunctionsGiveTheEvaluatorsResults) {
  for (const Decision& d : Decisions()) {
    for (uint8_t jit : {0, 1}) {
      SCOPED_TRACE(std::string(d.label) + " jit " + std::to_string(jit));
      std::string expected;
      {
        Machine evaluator(d.source);
        ASSERT_TRUE(evaluator.loaded);
        expected = evaluator.Run(7);
      }
      // Every function compiled first: the first compiled run of some
      // object operations keeps heap blocks for the process.
      {
        Machine every(d.source);
        ASSERT_EQ(every.Translate(true, jit), 0);
        EXPECT_EQ(every.Run(7), expected);
      }
      const uint32_t blocks = UsedBlocks();
      {
        Machine tiered(d.source);
        ASSERT_EQ(tiered.Translate(false, jit), 0);
        EXPECT_EQ(tiered.Run(7), expected);
        EXPECT_EQ(tiered.Run(7), expected);
      }
      EXPECT_EQ(UsedBlocks(), blocks);
    }
  }
}

// The compiler alone: with the option a function it compiles but whose
// code would be slower is dropped without a message (told apart from one
// it refuses); without it, compiled as before.
TEST(TranslationTierTest, TheCompilerDropsASlowFunctionOnlyWhenAsked) {
  struct Case {
    const char* label;
    const char16_t* source;
    bool asked;
    bool compiled;
    bool leftAsSlower;
  };
  const Case cases[] = {
      {"no loop, asked", u"function f(n) { return n + 1; }", true, false, true},
      {"no loop", u"function f(n) { return n + 1; }", false, true, false},
      {"a typed loop, asked", u"function f(n) { long s = 0; for (int i = 0; i < 9; i++) s += i; return s; }", true,
       true, false},
      {"a for-in loop, asked (refused)", u"function f(n) { var s = 0; for (x in n) s++; return s; }", true, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine m(c.source);
    ASSERT_TRUE(m.loaded);
    KSFunctionObject* fn = m.Function(u"f");
    ASSERT_NE(fn, nullptr);
    ZCSMirel2::ExecutableModuleMaker builder;
    builder.InitializeHeader();
    builder.BeginFunction(u"f");
    Kavren::KSCompiler compiler(m.ks, &builder);
    if (c.asked) compiler.SetOptions(compiler.GetOptions() | Kavren::KSCompiler::kOptionLeaveSlowFunctions);
    MSystem::SParserErrorLogger logger;
    EXPECT_EQ(compiler.CompileFunction(nullptr, fn->GetPrimaryPrototype(), &logger), c.compiled);
    EXPECT_EQ(compiler.LeftAsSlower(), c.leftAsSlower);
    EXPECT_EQ(logger.GetErrorCount(), 0u);
    m.ks->ClearException();
  }
}

// The machine a module will run on weighs the rule: native code keeps a
// typed recursion of direct calls, whose calls stay in compiled code, where
// the bytecode interpreter's are slower than the evaluator's.
struct ModeDecision {
  const char* label;
  const char16_t* source;
  const char16_t* function;
  bool onInterpreter;  // compiled by a translation for the interpreter
  bool asNativeCode;   // compiled by one for native code
  bool raises = false;  // the evaluator's run raises
};

// R.fib's callers: f(n) from the host.
#define KS_R_CALLER u"function f(int n) { R r = new R(); return r.fib(n); }"
const std::vector<ModeDecision>& ModeDecisions() {
  static const std::vector<ModeDecision> table = {
      {"a typed method's recursion",
       u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } " KS_R_CALLER,
       u"R.fib", false, true},
      {"its caller, without a loop",
       u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } " KS_R_CALLER,
       u"f", false, false},
      {"an untyped method's recursion",
       u"class R { function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } " KS_R_CALLER, u"R.fib",
       false, false},
      // A global function is found by name at each call (the host's call).
      {"a typed global recursion", u"function f(int n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }", u"f",
       false, false},
      {"a real parameter",
       u"class R { function fib(double x) { if (x < 1) return x; return fib(x / 2) + 1; } } " KS_R_CALLER, u"R.fib",
       false, true},
      {"one untyped parameter among typed ones",
       u"class R { function fib(int n, k = 0) { if (n < 2) return n; return fib(n - 1, k); } } " KS_R_CALLER,
       u"R.fib", false, false},
      {"a call that binds a default (the host's call)",
       u"class R { function fib(int n, int d = 1) { if (n < 2) return n; return fib(n - d); } } " KS_R_CALLER,
       u"R.fib", false, false},
      {"a typed call of another method",
       u"class R { function g(int x) { return x + 1; } function fib(int n) { return g(n) * 2; } } " KS_R_CALLER,
       u"R.fib", false, false},
      {"a typed recursion that raises down the calls",
       u"class R { function fib(int n) { if (n < 2) return Counter.check(n + 3); return fib(n - 1) + 1; } } "
           KS_R_CALLER,
       u"R.fib", false, true, true},
      // Past the call depth's limit: the interpreter's message either way.
      {"a typed recursion past the depth's limit",
       u"class R { function fib(int n) { if (n < 1) return 0; return fib(n - 1) + 1; } } "
       u"function f(int n) { R r = new R(); return r.fib(n * 100000); }",
       u"R.fib", false, true, true},
      {"a loop still decides first", u"function f(n) { long s = 0; for (int i = 0; i < 9; i++) s += i; return s; }",
       u"f", true, true},
  };
  return table;
}
#undef KS_R_CALLER

TEST(TranslationTierTest, TheRuleWeighsTheMachineTheModuleRunsOn) {
  using Mode = Kavren::KSVirtualMachine::TranslationRunMode;
  struct Way {
    const char* label;
    Mode mode;
    uint8_t jit;
    bool native;  // the rule weighs native code
  };
  const Way ways[] = {
      {"jit 0", Mode::kRunAsJitByte, 0, false},
      {"jit 1", Mode::kRunAsJitByte, 1, true},
      {"for the interpreter, run natively", Mode::kRunOnInterpreter, 1, false},
      {"for native code, run on the interpreter", Mode::kRunAsNativeCode, 0, true},
  };
  for (const ModeDecision& d : ModeDecisions()) {
    std::string expected;
    {
      Machine evaluator(d.source);
      ASSERT_TRUE(evaluator.loaded) << d.label;
      expected = evaluator.Run(7);
    }
    EXPECT_EQ(expected.rfind("raised ", 0) == 0, d.raises) << d.label << ": " << expected;
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(d.label) + ", " + w.label);
      // Warmed by a first translation: the first compiled run of some
      // object operations keeps heap blocks for the process.
      {
        Machine warm(d.source);
        warm.kvm->SetTranslationRunMode(w.mode);
        ASSERT_EQ(warm.Translate(false, w.jit), 0);
        EXPECT_EQ(warm.Run(7), expected);
      }
      const uint32_t blocks = UsedBlocks();
      {
        Machine m(d.source);
        m.kvm->SetTranslationRunMode(w.mode);
        ASSERT_EQ(m.Translate(false, w.jit), 0);
        EXPECT_EQ(m.errors, 0u) << m.message;
        EXPECT_EQ(m.Compiled(d.function), w.native ? d.asNativeCode : d.onInterpreter) << Ascii(d.function);
        // Results never depend on the rule, whichever machine runs it.
        EXPECT_EQ(m.Run(7), expected);
        EXPECT_EQ(m.Run(7), expected);
      }
      EXPECT_EQ(UsedBlocks(), blocks);
    }
  }
}

// The compiler alone: the native option keeps a typed self-recursion only
// with the leave-slow option; without either nothing changes.
TEST(TranslationTierTest, TheNativeOptionKeepsOnlyATypedDirectRecursion) {
  struct Case {
    const char* label;
    const char16_t* source;
    uint32_t options;
    bool compiled;
    bool leftAsSlower;
  };
  constexpr uint32_t kLeave = Kavren::KSCompiler::kOptionLeaveSlowFunctions;
  constexpr uint32_t kNative = Kavren::KSCompiler::kOptionNativeRun;
  const char16_t* const typed = u"class R { function fib(int n) { if (n < 2) return n; return fib(n - 1) + 1; } }";
  const char16_t* const untyped = u"class R { function fib(n) { if (n < 2) return n; return fib(n - 1) + 1; } }";
  const Case cases[] = {
      {"typed, left slow on the interpreter", typed, kLeave, false, true},
      {"typed, for native code", typed, kLeave | kNative, true, false},
      {"typed, native alone", typed, kNative, true, false},
      {"untyped, for native code", untyped, kLeave | kNative, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine m(c.source);
    ASSERT_TRUE(m.loaded);
    Kavren::KSClass* owner = kavren_lookup::ClassNamed(m.kvm, m.ks, u"R");
    KSFunctionObject* fn = m.Function(u"R.fib");
    ASSERT_NE(fn, nullptr);
    ZCSMirel2::ExecutableModuleMaker builder;
    builder.InitializeHeader();
    builder.BeginFunction(u"fib");
    Kavren::KSCompiler compiler(m.ks, &builder);
    compiler.SetOptions(compiler.GetOptions() | c.options);
    MSystem::SParserErrorLogger logger;
    EXPECT_EQ(compiler.CompileFunction(owner, fn->GetPrimaryPrototype(), &logger), c.compiled);
    EXPECT_EQ(compiler.LeftAsSlower(), c.leftAsSlower);
    EXPECT_EQ(logger.GetErrorCount(), 0u);
    m.ks->ClearException();
  }
}

}  // namespace ks_translation_tier_test
