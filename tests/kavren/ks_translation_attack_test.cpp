// Hostile uses of translated functions: many functions, odd names, calls
// with lying counts, deep recursion and failures crossing several compiled
// frames, re-translation, and the engine heap's balance after each.
#include <gtest/gtest.h>

#include <ctime>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "ks_script_lookup.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace ks_translation_attack_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using namespace kavren_corpus;

std::u16string U(int64_t n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// What the native called from compiled code does to the machine.
enum class Meddle { kNone, kDetach, kTranslate, kReattach };
Meddle g_meddle = Meddle::kNone;
ZCSMirel2::StandardVM* g_other = nullptr;

KSObject* MeddleNative(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  Kavren::KSVirtualMachine* machine = context->GetMachine();
  MSystem::SParserErrorLogger logger;
  switch (g_meddle) {
    case Meddle::kNone: break;
    case Meddle::kDetach: machine->AttachBytecodeMachine(nullptr); break;
    case Meddle::kTranslate: machine->TranslateToModule(0, 0, &logger); break;
    case Meddle::kReattach: machine->AttachBytecodeMachine(g_other); break;
  }
  return context->NewInteger(1, 5);
}

uint32_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

class TranslationAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = UsedBlocks();
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    kvm->SetCompileEveryFunction(true);  // the attacks need compiled code
    ks = new Kavren::KSContext(kvm, nullptr);
    auto* probe = new Kavren::KSClass(ks->GetClassClass(), u"Counter", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"check", u"int", u"int n", &Fail, 0);
    probe->AddNativeFunction(ks, &tracer, u"meddle", u"int", u"", &MeddleNative, 0);
    kvm->RegisterClass(probe, 1);
    vm = new ZCSMirel2::StandardVM;
  }
  void TearDown() override {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
    EXPECT_EQ(UsedBlocks(), m_blocks);
  }
  void Load(const std::u16string& text, const char16_t* name = u"a.ks") {
    ASSERT_NE(kvm->CompileScript(ks, text.c_str(), name), nullptr);
    ASSERT_FALSE(ks->HasException()) << ::testing::PrintToString(Message());
  }
  std::u16string Message() { return kavren_lookup::PendingMessage(ks); }
  KSFunctionObject* Global(const std::u16string& name) { return kavren_lookup::GlobalFunction(kvm, ks, name.c_str()); }
  Kavren::KSClass* ClassNamed(const char16_t* name) { return kavren_lookup::ClassNamed(kvm, ks, name); }
  KSFunctionObject* Method(Kavren::KSClass* cls, const char16_t* name) {
    return kavren_lookup::MethodOf(ks, cls, name);
  }
  struct Outcome {
    std::string value;
    std::u16string message;
  };
  Outcome Call(KSFunctionObject* fn, std::vector<KSObject*> arguments) {
    KSObject* result =
        ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    Outcome out{Describe(result), Message()};
    ks->ClearException();
    ks->ReleaseObject(result);
    for (KSObject* a : arguments) ks->ReleaseObject(a);
    return out;
  }
  KSObject* Int(int64_t n) { return ks->NewInteger(n, 5); }
  int32_t Translate(uint8_t jit = 0) {
    logger = std::make_unique<MSystem::SParserErrorLogger>();
    return kvm->TranslateToModule(0, jit, logger.get());
  }
  // The translation's errors and warnings, one a line.
  std::u16string Messages() {
    std::u16string out;
    if (!logger) return out;
    for (uint32_t i = 0; i < logger->GetErrorCount(); ++i)
      out += u"E " + std::u16string(logger->GetErrorAt(i)->message.GetString()) + u"\n";
    for (uint32_t i = 0; i < logger->GetWarningCount(); ++i)
      out += u"W " + std::u16string(logger->GetWarningAt(i)->message.GetString()) + u"\n";
    return out;
  }
  static bool Compiled(KSFunctionObject* fn) {
    return fn && fn->GetPrototype(0)->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode;
  }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::StandardVM* vm = nullptr;
  std::unique_ptr<MSystem::SParserErrorLogger> logger;
  uint32_t m_blocks = 0;
};

// Each function's first compiled call may fill a table once; calling many
// different functions once each must not leave blocks per function.
TEST_F(TranslationAttackTest, FirstCallsOfManyFunctionsDoNotGrowTheHeap) {
  constexpr int kFunctions = 24;
  struct Case {
    const char16_t* body;  // a function of (Object o, int a)
    const char* value;
  };
  const Case cases[] = {
      {u"{ int x = a + 1; return x - 1; }", "i7"},
      {u"{ Object b = o + a; return b; }", "sx7"},
      {u"{ String s = o; return s.length() + a - 2; }", "i6"},
      {u"{ Int32Pointer p = new Int32Pointer(4); p[1] = a; return p[1]; }", "i7"},
      {u"{ Object r = null; for (int i = 0; i < 2; i++) { Object t = o + i; r = t; } return a; }", "i7"},
  };
  std::u16string source;
  auto name = [](size_t c, int i) {
    return std::u16string(u"f") + static_cast<char16_t>(u'A' + c) + static_cast<char16_t>(u'A' + i % 26) +
           static_cast<char16_t>(u'A' + i / 26);
  };
  for (size_t c = 0; c < std::size(cases); ++c)
    for (int i = 0; i < kFunctions; ++i)
      source += u"var " + name(c, i) + u" = function(Object o, int a) " + cases[c].body + u";\n";
  Load(source);
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  for (size_t c = 0; c < std::size(cases); ++c) {
    std::vector<uint32_t> after;
    for (int i = 0; i < kFunctions; ++i) {
      KSFunctionObject* fn = Global(name(c, i));
      ASSERT_TRUE(Compiled(fn));
      EXPECT_EQ(Call(fn, {ks->NewString(u"x"), Int(7)}).value, cases[c].value) << c;
      after.push_back(UsedBlocks());
    }
    EXPECT_EQ(after.back(), after[0]) << "case " << c;
  }
}

// More parameters than the call keeps in place, with defaults: every
// count from none to one too many, and a negative count.
TEST_F(TranslationAttackTest, CallsWithManyParametersBindEverySlot) {
  constexpr int kParameters = 40;
  std::u16string params, sum;
  for (int i = 0; i < kParameters; ++i) {
    params += (i ? u", int p" : u"int p") + U(i) +
              u" = " + U(i + 1);
    sum += (i ? u" + p" : u"p") + U(i);
  }
  Load(u"var g = function(" + params + u") { Object s = \"v\"; return s + (" + sum + u"); };");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* g = Global(u"g");
  ASSERT_TRUE(Compiled(g));
  Call(g, {});
  const uint32_t blocks = UsedBlocks();
  for (int count : {0, 1, 31, 32, 33, 39, 40}) {
    std::vector<KSObject*> arguments;
    int64_t expected = 0;
    for (int i = 0; i < kParameters; ++i) {
      if (i < count) arguments.push_back(Int(100));
      expected += i < count ? 100 : i + 1;
    }
    EXPECT_EQ(Call(g, arguments).value, "sv" + std::to_string(expected)) << count;
    EXPECT_EQ(UsedBlocks(), blocks) << count;
  }
  std::vector<KSObject*> extra;
  for (int i = 0; i <= kParameters; ++i) extra.push_back(Int(1));
  EXPECT_EQ(ks->CallPrototype(g->GetPrototype(0), nullptr, extra.data(), kParameters + 1, 0), nullptr);
  EXPECT_EQ(Message(), u"引数が多すぎます");
  ks->ClearException();
  for (KSObject* o : extra) ks->ReleaseObject(o);
  EXPECT_EQ(ks->CallPrototype(g->GetPrototype(0), nullptr, nullptr, -1, 0), nullptr);
  EXPECT_TRUE(ks->HasException());
  ks->ClearException();
  EXPECT_EQ(UsedBlocks(), blocks);
}

// A failure raised three compiled frames down is caught by interpreted
// code (a function with a try block stays with the interpreter), which
// then calls the compiled functions again; nothing is left held.
TEST_F(TranslationAttackTest, FailuresCrossCompiledFramesIntoAnInterpretedCatch) {
  Load(u"class T {\n  static function c(Object o, int n) {\n    Object x = o + n;\n"
       u"    Counter.check(n);\n    return x;\n  }\n"
       u"  static function mid(Object o, int n) {\n    Object y = o;\n    if (n >= 0) {\n      Object z = y;\n      return T.c(z, n) + \"b\";\n    }\n    return y;\n  }\n"
       u"  static function a(Object o, int n) {\n    Object w = o;\n    return T.mid(w, n) + \"a\";\n  }\n"
       u"}\nvar h = function(int n) {\n    Object r = \"\";\n    for (int i = 0; i < n; i++) {\n"
       u"      try { r += ga(\"k\", i); } catch (e) { r += \"!\"; }\n    }\n    return r;\n};\nvar ga = function(Object o, int n) { Object v = T.a(o, n); return v; };");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  Kavren::KSClass* t = ClassNamed(u"T");
  ASSERT_NE(t, nullptr);
  for (const char16_t* name : {u"a", u"mid", u"c"}) EXPECT_TRUE(Compiled(Method(t, name))) << Ascii(name);
  EXPECT_TRUE(Compiled(Global(u"ga")));
  KSFunctionObject* h = Global(u"h");
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(Compiled(h));
  const std::string expected = "sk0bak1bak2ba!!";
  EXPECT_EQ(Call(h, {Int(5)}).value, expected);
  const uint32_t blocks = UsedBlocks();
  EXPECT_EQ(Call(h, {Int(5)}).value, expected);
  EXPECT_EQ(UsedBlocks(), blocks);
  // Uncaught, the failure reaches the caller with nothing held.
  KSObject* o = ks->NewString(u"q");
  const int32_t refs = o->GetRefCount();
  const Outcome failed = Call(Global(u"ga"), {KSObject::AddRef(o), Int(9)});
  EXPECT_EQ(failed.value, "null");
  EXPECT_EQ(failed.message, u"fail: too large");
  EXPECT_EQ(o->GetRefCount(), refs);
  ks->ReleaseObject(o);
  EXPECT_EQ(UsedBlocks(), blocks);
}

// A script loaded again under its name gives the global new functions:
// each round is translated into a module of its own and runs its code.
TEST_F(TranslationAttackTest, AReloadedScriptIsTranslatedAgain) {
  kvm->AttachBytecodeMachine(vm);
  for (int round = 0; round < 3; ++round) {
    const std::u16string k = U(round + 2);
    Load((round ? u"g = function(int n) { int x = n * " : u"var g = function(int n) { int x = n * ") + k +
             u"; return x; };",
         u"same.ks");
    ASSERT_EQ(Translate(), 0) << round;
    EXPECT_EQ(kvm->GetModuleCount(), round + 1);
    ASSERT_TRUE(Compiled(Global(u"g"))) << round;
    EXPECT_EQ(Call(Global(u"g"), {Int(10)}).value, "i" + std::to_string(10 * (round + 2))) << round;
  }
}

// Names outside the basic plane and lone surrogates: every class gets its
// own symbol and runs its own method.
TEST_F(TranslationAttackTest, NamesOutsideTheBasicPlaneStayDistinct) {
  const std::u16string names[] = {u"\U0001D49C", u"\U0001D49D", u"\xD835", u"\xDC9C", u"\xDC9C\xD835", u"\u30AF"};
  std::u16string source;
  for (size_t i = 0; i < std::size(names); ++i)
    source += u"class " + names[i] + u" { static function f() { int v = " +
              std::u16string(1, static_cast<char16_t>(u'1' + i)) + u"; return v; } }\n";
  Load(source, u"names.ks");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    KSFunctionObject* f = Method(ClassNamed(names[i].c_str()), u"f");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(Compiled(f));
    const char16_t* symbol = kvm->FindTranslatedSymbol(f->GetPrototype(0));
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(std::u16string(symbol), names[i] + u".f");
    EXPECT_EQ(Call(f, {}).value, "i" + std::to_string(i + 1));
  }
}

// A class that holds itself (and one holding another that holds the
// first) is translated once, its methods run compiled.
TEST_F(TranslationAttackTest, ClassesHoldingThemselvesAreTranslatedOnce) {
  Load(u"class P { static Object me; static Object other; static function f(int n) { int x = n + 1; return x; } }\n"
       u"class Q { static Object back; static function g(int n) { int x = n * 2; return x; } }\n"
       u"var init = function() { P.me = P; P.other = Q; Q.back = P; return 0; };");
  EXPECT_EQ(Call(Global(u"init"), {}).value, "i0");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* f = Method(ClassNamed(u"P"), u"f");
  KSFunctionObject* g = Method(ClassNamed(u"Q"), u"g");
  ASSERT_TRUE(Compiled(f));
  ASSERT_TRUE(Compiled(g));
  EXPECT_EQ(Call(f, {Int(1)}).value, "i2");
  EXPECT_EQ(Call(g, {Int(3)}).value, "i6");
  EXPECT_EQ(kvm->GetModuleAt(0)->m_tableFunction.GetLength(), 3u);
  // The script's own ring of references is the script's to break.
  Load(u"P.me = null; P.other = null; Q.back = null;", u"b.ks");
}

// Thousands of unnamed functions in one module: each gets the next free
// suffix without probing every name before it again (that made the
// translation quadratic: minutes for this script).
TEST_F(TranslationAttackTest, ThousandsOfFunctionsMakeOneModule) {
  constexpr int kFunctions = 20000;
  std::u16string source;
  for (int i = 0; i < kFunctions; ++i) source += u"var g" + U(i) + u" = function() { return " + U(i) + u"; };\n";
  Load(source);
  kvm->AttachBytecodeMachine(vm);
  const std::clock_t start = std::clock();
  ASSERT_EQ(Translate(), 0) << ::testing::PrintToString(Messages());
  const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
  // Far above the time it takes, far below the quadratic probing's.
  EXPECT_LT(seconds, 20.0);
  ASSERT_EQ(kvm->GetModuleCount(), 1);
  EXPECT_EQ(kvm->GetModuleAt(0)->m_tableFunction.GetLength(), static_cast<uint32_t>(kFunctions));
  // "function", then "function0" to one below the count, each once.
  std::set<std::u16string> symbols;
  for (int i = 0; i < kFunctions; ++i) {
    KSFunctionObject* g = Global(u"g" + U(i));
    ASSERT_TRUE(Compiled(g)) << i;
    symbols.insert(kvm->FindTranslatedSymbol(g->GetPrototype(0)));
  }
  EXPECT_EQ(symbols.size(), static_cast<size_t>(kFunctions));
  EXPECT_EQ(symbols.count(u"function"), 1u);
  EXPECT_EQ(symbols.count(u"function" + U(kFunctions - 2)), 1u);
  for (int i : {0, kFunctions - 1}) EXPECT_EQ(Call(Global(u"g" + U(i)), {}).value, "i" + std::to_string(i));
}

// Recursion without end in compiled code, as bytecode and as native code:
// the run nesting runs out, the failure is a script exception and the
// heap is as before.
TEST_F(TranslationAttackTest, EndlessRecursionInCompiledCodeFailsCleanly) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string name = jit ? u"R1" : u"R0";
    Load(u"class " + name + u" {\n  static function deep(Object o, int n) {\n    Object a = o + 1;\n"
         u"    return " + name + u".deep(a, n + 1);\n  }\n}", jit ? u"r1.ks" : u"r0.ks");
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    KSFunctionObject* deep = Method(ClassNamed(name.c_str()), u"deep");
    ASSERT_TRUE(Compiled(deep));
    Call(deep, {ks->NewString(u"x"), Int(0)});
    const uint32_t blocks = UsedBlocks();
    const Outcome failed = Call(deep, {ks->NewString(u"x"), Int(0)});
    EXPECT_EQ(failed.value, "null");
    EXPECT_NE(failed.message, u"");
    EXPECT_EQ(UsedBlocks(), blocks);
  }
}

// A native called from compiled code detaches the bytecode machine, moves
// to another or translates again while the compiled code still runs.
TEST_F(TranslationAttackTest, TheMachineChangedUnderARunningCompiledCall) {
  struct Case {
    Meddle meddle;
    const char* name;
  };
  for (const Case& c : {Case{Meddle::kTranslate, "translate"}, Case{Meddle::kDetach, "detach"},
                        Case{Meddle::kReattach, "reattach"}}) {
    SCOPED_TRACE(c.name);
    const std::u16string n = U(static_cast<int>(c.meddle));
    Load(u"var m" + n + u" = function(Object o) {\n  Object a = o + 1;\n  int k = Counter.meddle();\n"
         u"  Object b = a + k;\n  return b;\n};\nvar later" + n + u" = function(int v) { int w = v; return w; };",
         (u"m" + n + u".ks").c_str());
    kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(), 0);
    KSFunctionObject* m = Global(u"m" + n);
    ASSERT_TRUE(Compiled(m));
    ZCSMirel2::StandardVM other;
    g_other = &other;
    g_meddle = c.meddle;
    const Outcome out = Call(m, {ks->NewString(u"x")});
    g_meddle = Meddle::kNone;
    // The modules holding the running code stay where they are until the
    // call is over.
    EXPECT_EQ(out.message, u"");
    EXPECT_EQ(out.value, "sx11");
    EXPECT_EQ(kvm->GetBytecodeMachine(), vm);
    EXPECT_EQ(kvm->GetRunningCompiledCalls(), 0);
    kvm->AttachBytecodeMachine(nullptr);
    EXPECT_EQ(kvm->GetBytecodeMachine(), nullptr);
    g_other = nullptr;
  }
}

// Two threads translate the same machine at once: each function lands in
// exactly one module, and every call gives its result.
TEST_F(TranslationAttackTest, TwoThreadsTranslatingAtOnce) {
  constexpr int kFunctions = 400;
  std::u16string source;
  for (int i = 0; i < kFunctions; ++i)
    source += u"var t" + U(i) + u" = function(int n) { int v = n + " + U(i) + u"; return v; };\n";
  Load(source);
  kvm->AttachBytecodeMachine(vm);
  std::atomic<int> go{0};
  int32_t results[2] = {-1, -1};
  auto translate = [&](int index) {
    MSystem::SParserErrorLogger log;
    ++go;
    while (go.load() < 2) {
    }
    results[index] = kvm->TranslateToModule(0, 0, &log);
  };
  std::thread a(translate, 0), b(translate, 1);
  a.join();
  b.join();
  EXPECT_TRUE(results[0] == 0 || results[1] == 0) << results[0] << " " << results[1];
  uint32_t symbols = 0;
  for (int32_t m = 0; m < kvm->GetModuleCount(); ++m) symbols += kvm->GetModuleAt(m)->m_tableFunction.GetLength();
  EXPECT_EQ(symbols, static_cast<uint32_t>(kFunctions));
  for (int i : {0, kFunctions / 2, kFunctions - 1}) {
    ASSERT_TRUE(Compiled(Global(u"t" + U(i)))) << i;
    EXPECT_EQ(Call(Global(u"t" + U(i)), {Int(1)}).value, "i" + std::to_string(i + 1));
  }
}

// Arguments of the wrong kind or null, and defaults the body changes: the
// compiled call gives what the interpreter gives, call after call. Two
// differences are the compiled code's own: an operator whose left operand
// is null gives null where the interpreter raises, and a method called on
// null fails as a function not found.
TEST_F(TranslationAttackTest, OddArgumentsMatchTheInterpreter) {
  Load(u"var oi = function(int a) { int x = a; return x + 1; };\n"
       u"var oo = function(Object o) { Object x = o; return x + 1; };\n"
       u"var od = function(Object s = \"d\", int k = 2) { s += \"x\"; k++; return s + k; };\n"
       u"var os = function(String s) { return s.length(); };");
  struct Case {
    const char16_t* function;
    int kind;  // 0 none, 1 null, 2 string, 3 number, 4 int
  };
  const Case cases[] = {{u"oi", 1}, {u"oi", 2}, {u"oi", 3}, {u"oo", 1}, {u"oo", 4}, {u"od", 0},
                        {u"od", 0}, {u"od", 2}, {u"os", 1}, {u"os", 4}};
  auto argument = [&](int kind) -> std::vector<KSObject*> {
    switch (kind) {
      case 1: return {nullptr};
      case 2: return {ks->NewString(u"abc")};
      case 3: return {ks->NewNumber(2.5)};
      case 4: return {Int(7)};
      default: return {};
    }
  };
  std::vector<Outcome> interpreted;
  for (const Case& c : cases) interpreted.push_back(Call(Global(c.function), argument(c.kind)));
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  for (int round = 0; round < 2; ++round) {
    const uint32_t blocks = UsedBlocks();
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(Compiled(Global(cases[i].function)));
      const Outcome compiled = Call(Global(cases[i].function), argument(cases[i].kind));
      EXPECT_EQ(compiled.value, interpreted[i].value);
      if (cases[i].kind != 1 || cases[i].function == std::u16string(u"oi")) {
        EXPECT_EQ(compiled.message, interpreted[i].message);
      }
    }
    if (round) { EXPECT_EQ(UsedBlocks(), blocks); }
  }
}

// One thread keeps failing in compiled code (its position is looked up in
// the module list) on a context of its own while another loads and
// translates more scripts.
TEST_F(TranslationAttackTest, FailingCallsWhileAnotherThreadTranslates) {
  Load(u"var bad = function(int n) {\n  int x = n;\n  return Counter.check(x);\n};");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* bad = Global(u"bad");
  ASSERT_TRUE(Compiled(bad));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread caller([&] {
    auto* own = new Kavren::KSContext(kvm, nullptr);
    while (!done.load()) {
      KSObject* argument = own->NewInteger(5, 5);
      KSObject* result = own->InvokeFunction(bad, nullptr, &argument, 1, 0, nullptr);
      auto* e = Kavren::ks_cast<Kavren::KSException>(own->GetPendingException());
      if (!e || std::u16string(e->GetMessage().GetString()) != u"fail: too large") ++wrong;
      own->ClearException();
      own->ReleaseObject(result);
      own->ReleaseObject(argument);
    }
    delete own;
  });
  for (int round = 0; round < 40; ++round) {
    Load(u"var more" + U(round) + u" = function(int n) { int y = n + " + U(round) + u"; return y; };",
         (u"more" + U(round) + u".ks").c_str());
    EXPECT_EQ(Translate(), 0);
  }
  done = true;
  caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(kvm->GetModuleCount(), 41);
  EXPECT_EQ(Call(Global(u"more39"), {Int(1)}).value, "i40");
}

}  // namespace
