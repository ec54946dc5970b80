// Translation of the machine's functions into modules of an attached
// bytecode machine: symbol names, modules, positions, the machine's
// reset, the compiled-code thread and compiled calls against the
// interpreter on the compiled-code corpus.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
#include "kavren/compiler/qlncs_kavren_pointer_mapper.h"
#include "platform/clock.h"
#include "system/s_parser_error.h"
#include "support/eventually.h"
#include "zsl/zsl_heap.h"

namespace ks_translation_test {

using Kavren::KSFunctionObject;
using Kavren::KSFunctionPrototype;
using Kavren::KSObject;
using namespace kavren_corpus;

// Called from compiled code: makes the newest frame record of the calling
// compiled code its own link (a ring) and moves the thread's sp out of its
// stack, so the code fails as soon as it goes on.
KSObject* DamageFrames(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  ZCSMirel2::ThreadObject* thread = context->GetCompiledThread();
  auto* machine = static_cast<ZCSMirel2::StandardVM*>(thread->m_pMachine);
  const uint64_t yp = thread->m_registers[ZCSMirel2Processor::REG_YP];
  auto* record = static_cast<uint64_t*>(
      machine->TranslateAddress(ZCSMirel2::OffsetOf(yp - 8), ZCSMirel2::SegmentOf(yp - 8), 32));
  if (record) record[1] = yp;
  thread->m_registers[ZCSMirel2Processor::REG_SP] = 0;
  return nullptr;
}

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    // These tests compare both ways: every function the compiler takes is compiled.
    kvm->SetCompileEveryFunction(true);
    ks = new Kavren::KSContext(kvm, nullptr);
    probe = new Kavren::KSClass(ks->GetClassClass(), u"Counter", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"next", u"int", u"", &Count, 0);
    probe->AddNativeFunction(ks, &tracer, u"check", u"int", u"int n", &Fail, 0);
    probe->AddNativeFunction(ks, &tracer, u"damage", u"int", u"", &DamageFrames, 0);
    kvm->RegisterClass(probe, 1);
    vm = new ZCSMirel2::StandardVM;
  }
  void TearDown() override {
    ks->ClearException();
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    delete vm;
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }
  void Load(const std::u16string& text, const char16_t* name = u"t.ks") {
    ASSERT_NE(kvm->CompileScript(ks, text.c_str(), name), nullptr);
    ASSERT_FALSE(ks->HasException()) << Ascii(Message());
  }
  std::u16string Message() { return kavren_lookup::PendingMessage(ks); }
  KSFunctionObject* Global(const char16_t* name) { return kavren_lookup::GlobalFunction(kvm, ks, name); }
  Kavren::KSClass* ClassNamed(const char16_t* name) { return kavren_lookup::ClassNamed(kvm, ks, name); }
  KSFunctionObject* Method(Kavren::KSClass* cls, const char16_t* name) {
    return kavren_lookup::MethodOf(ks, cls, name);
  }
  std::string Symbol(KSFunctionPrototype* prototype) {
    const char16_t* name = prototype ? kvm->FindTranslatedSymbol(prototype) : nullptr;
    return name ? Ascii(name) : "(none)";
  }
  struct Outcome {
    std::string value;
    std::string message;
    int counter;
    int32_t line;
  };
  Outcome Call(KSFunctionObject* fn, const std::vector<Arg>& args) {
    std::vector<KSObject*> arguments;
    for (const Arg& a : args) {
      switch (a.kind) {
        case Arg::kInt: arguments.push_back(ks->NewInteger(a.i, 5)); break;
        case Arg::kDouble: arguments.push_back(ks->NewNumber(a.d)); break;
        case Arg::kString: arguments.push_back(ks->NewString(a.s)); break;
        case Arg::kNull: arguments.push_back(nullptr); break;
        case Arg::kObject: arguments.push_back(KSObject::AddRef(a.object)); break;
      }
    }
    g_counter = 0;
    KSObject* result =
        ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    int32_t line = 0;
    if (ks->HasException()) {
      MSystem::SString file, text;
      int32_t offset = 0;
      ks->GetExceptionPosition(file, text, offset, line);
    }
    Outcome out{Describe(result), Ascii(Message()), g_counter, line};
    ks->ClearException();
    ks->ReleaseObject(result);
    for (KSObject* a : arguments) ks->ReleaseObject(a);
    return out;
  }
  int32_t Translate(uint8_t jit = 0) {
    logger = std::make_unique<MSystem::SParserErrorLogger>();
    return kvm->TranslateToModule(0, jit, logger.get());
  }
  uint32_t LoadedModules() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < vm->GetModuleCount(); ++i) n += vm->GetModuleAt(static_cast<int32_t>(i)) != nullptr;
    return n;
  }

  Kavren::KSClass* probe = nullptr;
  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::StandardVM* vm = nullptr;
  std::unique_ptr<MSystem::SParserErrorLogger> logger;
  uint32_t m_blocks = 0;
};

// Symbols: the owner class's full name, the function's name or
// "function", and the lowest free decimal suffix.
TEST_F(TranslationTest, SymbolsNameTheOwnerAndTheFunctionUniquely) {
  Load(u"class A { function draw(int n) { int x = n; return x; } function f(int a) { int x = a; return x; } "
       u"function f(String s) { String t = s; return t; } }\n"
       u"class B { function draw(int n) { int x = n * 2; return x; } }\n"
       u"var u1 = function() { return 1; }; var u2 = function() { return 2; }; var u3 = function() { return 3; };");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  Kavren::KSClass* a = ClassNamed(u"A");
  Kavren::KSClass* b = ClassNamed(u"B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Symbol(Method(a, u"draw")->GetPrototype(0)), "A.draw");
  EXPECT_EQ(Symbol(Method(b, u"draw")->GetPrototype(0)), "B.draw");
  KSFunctionObject* f = Method(a, u"f");
  ASSERT_EQ(f->GetPrototypeCount(), 2);
  EXPECT_EQ(Symbol(f->GetPrototype(0)), "A.f");
  EXPECT_EQ(Symbol(f->GetPrototype(1)), "A.f0");
  std::vector<std::string> unnamed;
  for (const char16_t* name : {u"u1", u"u2", u"u3"}) unnamed.push_back(Symbol(Global(name)->GetPrototype(0)));
  EXPECT_EQ(unnamed, (std::vector<std::string>{"function", "function0", "function1"}));
  // Every translated prototype has its address; a native one has no
  // symbol and stays as it was.
  for (KSFunctionPrototype* p : {Method(a, u"draw")->GetPrototype(0), f->GetPrototype(1),
                                 Global(u"u3")->GetPrototype(0)})
    EXPECT_NE(p->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  KSObject* member = probe->GetMember(ks, u"next");
  auto* native = Kavren::ks_cast<KSFunctionObject>(member);
  ks->ReleaseObject(member);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(Symbol(native->GetPrototype(0)), "(none)");
  EXPECT_EQ(native->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  // The translated methods still give their results.
  EXPECT_EQ(Call(Global(u"u2"), {}).value, "i2");
}

// Modules: none without a machine or with nothing to translate; a second
// translation makes a second module with only the new functions.
TEST_F(TranslationTest, EachTranslationMakesOneModuleOfTheNewFunctions) {
  Load(u"var g = function(int n) { return n + 1; };");
  EXPECT_EQ(Translate(), 1);  // no bytecode machine
  EXPECT_EQ(Global(u"g")->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  EXPECT_FALSE(Global(u"g")->GetPrototype(0)->IsTranslated());
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  EXPECT_EQ(kvm->GetModuleCount(), 1);
  EXPECT_EQ(LoadedModules(), 1u);
  EXPECT_EQ(Translate(), 0);  // nothing new
  EXPECT_EQ(kvm->GetModuleCount(), 1);
  // A function of the same name in a later script is its own symbol: the
  // address found by name is the new module's.
  Load(u"var h = function(int n) { return n * 10; }; var refused = function(int n) { try { n++; } catch (e) { } "
       u"return n * 3; };",
       u"second.ks");
  ASSERT_EQ(Translate(), 0);
  ASSERT_EQ(kvm->GetModuleCount(), 2);
  EXPECT_EQ(LoadedModules(), 2u);
  EXPECT_EQ(kvm->GetModuleAt(1)->m_tableFunction.GetLength(), 1u);
  EXPECT_EQ(Symbol(Global(u"h")->GetPrototype(0)), "function0");
  EXPECT_EQ(Call(Global(u"g"), {I(4)}).value, "i5");
  EXPECT_EQ(Call(Global(u"h"), {I(4)}).value, "i40");
  // A refused function is marked, stays interpreted and runs.
  KSFunctionPrototype* refused = Global(u"refused")->GetPrototype(0);
  EXPECT_TRUE(refused->IsTranslated());
  EXPECT_EQ(refused->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  EXPECT_EQ(Call(Global(u"refused"), {I(2)}).value, "i9");
}

// Positions: the last record at or below the offset, the first below all;
// another key finds nothing.
TEST_F(TranslationTest, CodePositionsComeFromTheTranslatedModule) {
  Load(u"var g = function(int n) {\n  int a = n;\n  a += 2;\n  return a;\n};");
  uint32_t words[2] = {7, 7};
  EXPECT_FALSE(kvm->FindCodePosition(words, 0, 0x01000000));
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  ZCSMirel2::ExecutableModuleMaker* module = kvm->GetModuleAt(0);
  ASSERT_GE(module->m_arraySourcePosition.GetLength(), 2u);
  const auto first = module->m_arraySourcePosition[0];
  const auto second = module->m_arraySourcePosition[1];
  ASSERT_GT(first.offsetCode, 0u);
  const uint32_t key = module->m_imageCode.m_handle;
  EXPECT_EQ(key, 0x01000000u | static_cast<uint32_t>(module->m_indexModule));
  struct Case {
    uint32_t offset;
    uint32_t position;
  };
  for (const Case& c : {Case{0, first.position}, Case{first.offsetCode, first.position},
                        Case{second.offsetCode - 1, first.position}, Case{second.offsetCode, second.position}}) {
    ASSERT_TRUE(kvm->FindCodePosition(words, c.offset, key)) << c.offset;
    EXPECT_EQ(words[0], first.codeRecord);
    EXPECT_EQ(words[1], c.position) << c.offset;
  }
  EXPECT_FALSE(kvm->FindCodePosition(words, 0, key + 1));
}

// The bytecode machine leaves its exceptions to the attached machine; the
// reset takes every module out and detaches it.
TEST_F(TranslationTest, TheResetTakesTheModulesOutOfTheBytecodeMachine) {
  Load(u"var g = function(int n) { return n + 1; };");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  EXPECT_EQ(Call(Global(u"g"), {I(1)}).value, "i2");
  ZCSMirel2::ThreadObject* thread = ks->GetCompiledThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->m_pKavrenContext, ks);
  // Reported while attached: the machine does nothing of its own (an
  // unhandled report would stop the thread).
  thread->SetRunState(ZCSMirel2Processor::RUN_STATE_SLEEPING);
  vm->ReportException(thread, u"test");
  EXPECT_EQ(thread->m_runState.load(), ZCSMirel2Processor::RUN_STATE_SLEEPING);
  thread->SetRunState(ZCSMirel2Processor::RUN_STATE_IDLE);
  // The context's thread object goes back to the machine with the context.
  const uint32_t handle = thread->m_handle;
  delete ks;
  EXPECT_EQ(vm->GetObject(handle), nullptr);
  ks = new Kavren::KSContext(kvm, nullptr);
  kvm->Reset();
  EXPECT_EQ(LoadedModules(), 0u);
  EXPECT_EQ(kvm->GetBytecodeMachine(), nullptr);
  EXPECT_EQ(kvm->GetModuleCount(), 0);
  thread = vm->LockSystemContext();
  ASSERT_NE(thread, nullptr);
  thread->SetRunState(ZCSMirel2Processor::RUN_STATE_SLEEPING);
  vm->ReportException(thread, u"test");
  EXPECT_EQ(thread->m_runState.load(), ZCSMirel2Processor::RUN_STATE_IDLE);
  vm->UnlockSystemContext(thread);
  delete ks;
  ks = new Kavren::KSContext(kvm, nullptr);
}

// The corpus run interpreted, then translated (bytecode, then native
// code): the same values, exceptions, lines and native calls.
TEST_F(TranslationTest, TranslatedFunctionsGiveTheInterpretersResults) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::vector<Program>& corpus = CompiledCorpus();
    std::vector<Outcome> interpreted;
    for (size_t i = 0; i < corpus.size(); ++i) {
      std::u16string source = corpus[i].source;
      ASSERT_EQ(source.rfind(u"return ", 0), 0u);
      const std::u16string name = u"c" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + (jit ? u"j" : u"");
      Load(u"var " + name + u" = " + source.substr(7), name.c_str());
      interpreted.push_back(Call(Global(name.c_str()), corpus[i].args));
      EXPECT_EQ(interpreted.back().value, corpus[i].value) << Ascii(source);
    }
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    EXPECT_EQ(logger->GetErrorCount(), 0u);
    for (size_t i = 0; i < corpus.size(); ++i) {
      const Program& p = corpus[i];
      const std::u16string name = u"c" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + (jit ? u"j" : u"");
      KSFunctionObject* fn = Global(name.c_str());
      EXPECT_EQ(fn->GetPrototype(0)->GetCompiledCode() == KSFunctionPrototype::kNoCompiledCode, p.interpreted)
          << Ascii(p.source);
      // The first run fills the bytecode machine's lazily grown tables
      // (resolved naked calls); the second must leave the heap as it was.
      // The whole machine's balance is the fixture's.
      Call(fn, p.args);
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome compiled = Call(fn, p.args);
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << Ascii(p.source);
      EXPECT_EQ(compiled.value, p.compiledValue ? p.compiledValue : interpreted[i].value) << Ascii(p.source);
      EXPECT_EQ(compiled.message, interpreted[i].message) << Ascii(p.source);
      EXPECT_EQ(compiled.line, interpreted[i].line) << Ascii(p.source);
      EXPECT_EQ(compiled.counter, p.compiledValue ? p.compiledCounter : interpreted[i].counter) << Ascii(p.source);
    }
  }
}

// Calls: missing arguments take their defaults, too many are refused.
TEST_F(TranslationTest, CompiledCallsBindDefaultsAndRefuseExtraArguments) {
  Load(u"var g = function(int a, int b = 5) { return a * 10 + b; };");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  ASSERT_NE(Global(u"g")->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  EXPECT_EQ(Call(Global(u"g"), {I(1)}).value, "i15");
  EXPECT_EQ(Call(Global(u"g"), {I(1), I(2)}).value, "i12");
  KSFunctionPrototype* prototype = Global(u"g")->GetPrototype(0);
  KSObject* three[] = {ks->NewInteger(1, 5), ks->NewInteger(2, 5), ks->NewInteger(3, 5)};
  EXPECT_EQ(ks->CallPrototype(prototype, nullptr, three, 3, 0), nullptr);
  EXPECT_EQ(Message(), u"引数が多すぎます");
  ks->ClearException();
  for (KSObject* o : three) ks->ReleaseObject(o);
}

// A compiled call that fails deep in nested scopes (compiled functions call
// each other directly, so the call depth runs out, with the interpreter's
// depth message) gives back every reference its open records held: the
// heap is as it was, the failure a script exception.
TEST_F(TranslationTest, AFailingCompiledCallReleasesTheReferencesOfItsOpenScopes) {
  Load(u"class R {\n  static function deep(Object o, int n) {\n    Object a = o + n;\n    if (n >= 0) {\n"
       u"      Object b = a;\n      while (true) {\n        Object c = b;\n        return R.deep(c, n + 1);\n      }\n"
       u"    }\n    return a;\n  }\n}");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* deep = Method(ClassNamed(u"R"), u"deep");
  ASSERT_NE(deep, nullptr);
  ASSERT_NE(deep->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  Call(deep, {S(u"x"), I(0)});
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  const Outcome failed = Call(deep, {S(u"x"), I(0)});
  EXPECT_EQ(failed.value, "null");
  EXPECT_EQ(failed.message, Ascii(Kavren::kMessageCallDepth));
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
  EXPECT_EQ(ks->CallDepth(), 0);
}

// The machine stops (a typed pointer read far past its buffer faults in
// compiled code) twenty or forty direct calls deep: every record's
// reference and every object the callers' pushed temporaries own is given
// back once, and the
// call depth the direct calls counted comes back, so failure after
// failure a recursion near the depth limit still runs.
TEST_F(TranslationTest, AMachineFailureUnderDirectCallsGivesBackReferencesAndDepth) {
  Load(u"class D {\n  static function dive(Object o, int n, int end, Int32Pointer p) {\n    Object a = o + n;\n"
       u"    if (n >= end) return p[n * 100000];\n    Object b = a;\n    return D.dive(b, n + 1, end, p);\n  }\n"
       u"  static function run(int end) {\n    Int32Pointer p = new Int32Pointer(4);\n"
       u"    return D.dive(\"x\", 0, end, p);\n  }\n"
       u"  static function count(int n) {\n    if (n <= 0) return 0;\n    return D.count(n - 1) + 1;\n  }\n}");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  Kavren::KSClass* cls = ClassNamed(u"D");
  KSFunctionObject* run = Method(cls, u"run");
  KSFunctionObject* count = Method(cls, u"count");
  for (KSFunctionObject* fn : {run, Method(cls, u"dive"), count})
    ASSERT_NE(fn->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  Call(run, {I(20)});
  uint32_t kept[2] = {};
  for (int depth : {20, 40}) {
    const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    for (int i = 0; i < 30; ++i) {
      const Outcome failed = Call(run, {I(depth)});
      ASSERT_EQ(failed.value, "null");
      ASSERT_EQ(failed.message, Ascii(u"メモリ読み込み例外が発生しました"));
    }
    kept[depth / 40] = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks - blocks;
  }
  // A failed run keeps one block a level until the machine goes, through
  // the host's calls as well (not traced yet); the direct calls keep no
  // more: without their records each level's two boxed arguments stayed.
  EXPECT_LE(kept[1] - kept[0], 30u * 20u);
  EXPECT_EQ(ks->CallDepth(), 0);
  const Outcome deep = Call(count, {I(900)});
  EXPECT_EQ(deep.message, "");
  EXPECT_EQ(deep.value, "i900");
}

// Calls between compiled functions (straight to the callee when every
// parameter is bound, through the host with defaults), recursion, a callee
// that raises under its caller's loop, and a call into a function left to
// the evaluator give their values, messages and lines every way
// (the evaluator does not find a class's static function named through
// its class from a function called without a receiver, so the values are
// written out; a callee that names none is compared with the evaluator's
// run); a second run leaves the heap as it was.
TEST_F(TranslationTest, CallsBetweenCompiledAndLeftFunctionsGiveTheirResultsEveryWay) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"K1" : u"K0";
    Load(u"class " + k + u" {\n"
         u"  static function fib(int n) {\n    if (n < 2) return n;\n    return " + k + u".fib(n - 1) + " + k +
         u".fib(n - 2);\n  }\n"
         u"  static function p0() { return 7; }\n"
         u"  static function p1(a) { return a + 1; }\n"
         u"  static function p9(a, b, c, d, e, f, g, h, i) {\n"
         u"    return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9;\n  }\n"
         u"  static function d3(int a, int b = 2, Object c = \"z\") { return c + (a * 10 + b); }\n"
         u"  static function all() {\n    return " + k + u".p0() + " + k + u".p1(1) + " + k +
         u".p9(1, 2, 3, 4, 5, 6, 7, 8, 9) + " + k + u".d3(1) + " + k + u".d3(1, 5) + " + k +
         u".d3(1, 5, \"y\");\n  }\n"
         u"  static function raise(Object o, int n) {\n    Object a = o + n;\n    Counter.check(n);\n    return a;\n  }\n"
         u"  static function outer(int n) {\n    Object s = \"s\";\n    for (int i = 0; i < n; i++)\n"
         u"      s = s + " + k + u".raise(\"r\", i);\n    return s;\n  }\n"
         u"  static function left(int n) { return (-(n > 1)) * 0 + n; }\n"
         u"  static function viaLeft(int n) { return " + k + u".left(n) + " + k + u".fib(n); }\n"
         u"}\n",
         (k + u".ks").c_str());
    Kavren::KSClass* cls = ClassNamed(k.c_str());
    const Outcome raisedInterpreted = Call(Method(cls, u"raise"), {S(u"q"), I(9)});
    EXPECT_EQ(raisedInterpreted.message, "fail: too large");
    EXPECT_EQ(Call(Method(cls, u"left"), {I(9)}).value, "i9");
    struct Case {
      const char16_t* name;
      std::vector<Arg> args;
      const char* value;
      const char* message;
      int32_t line;
    };
    const std::string raised = raisedInterpreted.message;
    const Case cases[] = {{u"fib", {I(15)}, "i610", "", 0},
                          {u"all", {}, "s294z12z15y15", "", 0},
                          {u"outer", {I(3)}, "ssr0r1r2", "", 0},
                          {u"outer", {I(6)}, "null", raised.c_str(), raisedInterpreted.line},
                          {u"viaLeft", {I(9)}, "i43", "", 0},
                          {u"raise", {S(u"q"), I(9)}, "null", raised.c_str(), raisedInterpreted.line}};
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    for (const char16_t* name : {u"fib", u"all", u"raise", u"outer", u"viaLeft"})
      EXPECT_NE(Method(cls, name)->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode)
          << Ascii(name);
    EXPECT_EQ(Method(cls, u"left")->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    for (const Case& c : cases) {
      SCOPED_TRACE(Ascii(c.name));
      Call(Method(cls, c.name), c.args);
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome compiled = Call(Method(cls, c.name), c.args);
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      EXPECT_EQ(compiled.value, c.value);
      EXPECT_EQ(compiled.message, c.message);
      EXPECT_EQ(compiled.line, c.line);
      EXPECT_EQ(ks->CallDepth(), 0);
    }
  }
}

// A failed call whose frame records form a ring (damaged by the code it
// called) still ends: the walk stops at the record it met before.
TEST_F(TranslationTest, ADamagedFrameChainEndsTheFailureWalk) {
  Load(u"var g = function(Object o) {\n  Object a = o;\n  if (true) {\n    Object b = a;\n"
       u"    Counter.damage();\n    return b;\n  }\n};");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* g = Global(u"g");
  ASSERT_NE(g->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  KSObject* o = ks->NewString(u"x");
  const int32_t count = o->GetRefCount();
  KSObject* argument = o;
  EXPECT_EQ(ks->InvokeFunction(g, nullptr, &argument, 1, 0, nullptr), nullptr);
  EXPECT_NE(Message(), u"");
  ks->ClearException();
  // The ring is b's record: released once; a's record lies beyond the ring
  // and keeps its reference, which the test gives back.
  EXPECT_EQ(o->GetRefCount(), count + 1);
  ks->ReleaseObject(o);
  ks->ReleaseObject(o);
}

// Untyped programs the interpreter runs (a function that calls itself
// through its global name, a method called on an untyped local, texts, a
// typed pointer) translate without errors, run compiled — the
// inner function as well as the outer — and give the interpreter's values.
TEST_F(TranslationTest, UntypedProgramsTranslateAndGiveTheInterpretersValues) {
  struct Case {
    const char16_t* source;  // "@" stands for the case's suffix
    const char16_t* outer;
    const char16_t* innerClass;  // null: a global
    const char16_t* inner;
    const char* value;
  };
  const Case cases[] = {
      {u"function fib@(n) { return n < 2 ? n : fib@(n - 1) + fib@(n - 2); } function run@() { return fib@(10); }",
       u"run@", nullptr, u"fib@", "i55"},
      {u"class C@ { var n = 0; function inc() { n++; } } "
       u"function run@() { var c = new C@(); for (var i = 0; i < 10; i++) c.inc(); return c.n; }",
       u"run@", u"C@", u"inc", "i10"},
      {u"function run@() { var s = 0; for (var i = 1; i <= 100; i++) s += i; return s; }", u"run@", nullptr, u"run@",
       "i5050"},
      {u"function run@() { var s = \"\"; for (var i = 0; i < 3; i++) s += \"ab\"; return s; }", u"run@", nullptr,
       u"run@", "sababab"},
      {u"class B@ { } class E@ extends B@ { function f() { return 7; } } "
       u"function run@() { B@ b = new E@(); return b.f(); }",
       u"run@", u"E@", u"f", "i7"},
      {u"class D@ { } function run@() { var d = new D@(); return d.nothing(); }", u"run@", nullptr, u"run@", "null"},
      {u"function run@() { var d = null; return d.x; }", u"run@", nullptr, u"run@", "null"},
      {u"function run@() { Int32Pointer p = new Int32Pointer(10); for (var i = 0; i < 10; i++) p[i] = i; "
       u"var s = 0; for (var i = 0; i < 10; i++) s += p[i]; return s; }",
       u"run@", nullptr, u"run@", "i45"},
      // Methods with access attributes, read through an untyped local from
      // outside their class and from inside it, as the interpreter calls
      // them.
      {u"class P@ { private function s() { return 1; } } function run@() { var p = new P@(); return p.s(); }",
       u"run@", u"P@", u"s", "i1"},
      {u"class Q@ { protected function s() { return 2; } } function run@() { var q = new Q@(); return q.s(); }",
       u"run@", u"Q@", u"s", "i2"},
      {u"class R@ { private function s() { return 3; } function t() { var r = this; return r.s(); } } "
       u"function run@() { var r = new R@(); return r.t(); }",
       u"run@", u"R@", u"s", "i3"},
      // A number literal before an untyped value: the literal's operator,
      // as the interpreter applies it.
      {u"function d@(n) { if (n == 0) return 0; return 1 + d@(n - 1); } function run@() { return d@(50); }", u"run@",
       nullptr, u"d@", "i50"},
      {u"function h@(n) { return n; } function run@() { return (2.5 * h@(3)) + \",\" + (0 == h@(0)) + (7 - h@(2)) + "
       u"(1 + h@(\"x\")) + (1 < h@(2.5)); }",
       u"run@", nullptr, u"h@", "s7.5,true51xtrue"},
      {u"class M@ { function d(n) { if (n == 0) return 0; return 1 + this.d(n - 1); } } "
       u"function run@() { var m = new M@(); return m.d(40); }",
       u"run@", u"M@", u"d", "i40"},
  };
  auto named = [](const char16_t* text, size_t i, uint8_t jit) {
    std::u16string out;
    const std::u16string suffix = u"x" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + (jit ? u"j" : u"");
    for (const char16_t* p = text; *p; ++p) {
      if (*p == u'@')
        out += suffix;
      else
        out += *p;
    }
    return out;
  };
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    std::vector<Outcome> interpreted;
    for (size_t i = 0; i < std::size(cases); ++i) {
      Load(named(cases[i].source, i, jit), named(u"p@.ks", i, jit).c_str());
      interpreted.push_back(Call(Global(named(cases[i].outer, i, jit).c_str()), {}));
      EXPECT_EQ(interpreted.back().value, cases[i].value) << Ascii(cases[i].source);
    }
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    for (uint32_t e = 0; e < logger->GetErrorCount(); ++e)
      ADD_FAILURE() << Ascii(std::u16string(logger->GetErrorAt(e)->message.GetString()));
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      KSFunctionObject* outer = Global(named(c.outer, i, jit).c_str());
      KSFunctionObject* inner = c.innerClass ? Method(ClassNamed(named(c.innerClass, i, jit).c_str()), c.inner)
                                             : Global(named(c.inner, i, jit).c_str());
      ASSERT_NE(outer, nullptr);
      ASSERT_NE(inner, nullptr);
      EXPECT_NE(outer->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode) << Ascii(c.source);
      EXPECT_NE(inner->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode) << Ascii(c.source);
      Call(outer, {});
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome compiled = Call(outer, {});
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << Ascii(c.source);
      EXPECT_EQ(compiled.value, interpreted[i].value) << Ascii(c.source);
      EXPECT_EQ(compiled.message, interpreted[i].message) << Ascii(c.source);
    }
  }
}


// A machine failure (a read far past a pointer's block) under direct calls
// 0, 1, 100 and 996 levels deep, each level holding a pointer argument and
// a temporary array that owns the caller's object, and the call depth's own
// limit under such levels: every object and every pointer mapping is given
// back exactly once (the heap, the live mappings and the object's count as
// before the run), the depth back to 0, with the fault's message and line;
// on the bytecode back end and in native code.
TEST_F(TranslationTest, AFailureUnderDirectCallsGivesBackEveryPointerAndObject) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"P1" : u"P0";
    Load(u"class " + k + u" {\n"
         u"  static function leaf(Int32Pointer p, Object o, int n) {\n    Object a = o;\n    return p[n * 100000];\n  }\n"
         u"  static function wrap(Object o) { Object[] a = new Object[2]; a[0] = o; return a; }\n"
         u"  static function deep(Int32Pointer p, Object o, int n, int d) {\n    if (d <= 0) return " + k +
         u".leaf(p, o, n);\n    return " + k + u".wrap(o)[0] + " + k + u".deep(p, o, n, d - 1);\n  }\n"
         u"  static function run(Object o, int n, int d) {\n    Int32Pointer p = new Int32Pointer(4);\n"
         u"    if (d < 0) return p[n * 100000];\n    return " + k + u".deep(p, o, n, d);\n  }\n}\n",
         (k + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    Kavren::KSClass* cls = ClassNamed(k.c_str());
    KSFunctionObject* run = Method(cls, u"run");
    for (const char16_t* name : {u"leaf", u"wrap", u"deep", u"run"})
      ASSERT_NE(Method(cls, name)->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    KSObject* o = ks->NewString(u"o");
    const Arg object{Arg::kObject, 0, 0, nullptr, o};
    struct Case {
      int depth;  // direct levels (-1: the fault in the host's callee itself)
      const char* message;
      int32_t line;
    };
    const std::string fault = Ascii(u"メモリ読み込み例外が発生しました");
    const std::string tooDeep = Ascii(Kavren::kMessageCallDepth);
    for (const Case& c : {Case{-1, fault.c_str(), 13}, Case{0, fault.c_str(), 4}, Case{1, fault.c_str(), 4},
                          Case{100, fault.c_str(), 4}, Case{996, fault.c_str(), 4}, Case{998, tooDeep.c_str(), 8}}) {
      SCOPED_TRACE(c.depth);
      // The first run grows the machine's stack and its lazily grown tables.
      Call(run, {object, I(1), I(c.depth)});
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
      const int32_t references = o->GetRefCount();
      for (int i = 0; i < 3; ++i) {
        const Outcome failed = Call(run, {object, I(1), I(c.depth)});
        EXPECT_EQ(failed.value, "null");
        EXPECT_EQ(failed.message, c.message);
        EXPECT_EQ(failed.line, c.line);
      }
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
      EXPECT_EQ(o->GetRefCount(), references);
      EXPECT_EQ(ks->CallDepth(), 0);
    }
    // Without the fault the same levels give their value.
    EXPECT_EQ(Call(run, {object, I(0), I(3)}).value, "sooo0");
    ks->ReleaseObject(o);
  }
}


// Direct calls into a function of an earlier translation (another code
// block), from recursion and from a loop, and a fault raised there: the
// values, the fault's message and line, the depth and the heap, each way.
TEST_F(TranslationTest, DirectCallsIntoAnotherModuleGiveTheirResultsAndFaults) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string a = jit ? u"X1" : u"X0";
    const std::u16string b = jit ? u"Y1" : u"Y0";
    Load(u"class " + a + u" {\n  // Four lines of notes put the callee's fault\n  // further into its script than any\n"
         u"  // offset of its callers' script\n  // reaches.\n  static function add(Object o, m, n) {\n    Object c = o;\n"
         u"    if (m < 0) {\n      Int32Pointer p = new Int32Pointer(1);\n      return p[100000];\n    }\n"
         u"    return m + n;\n  }\n}\n",
         (a + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    Load(u"class " + b + u" {\n  static function down(Object o, int n) {\n    if (n <= 0) return 0;\n"
         u"    return " + a + u".add(o, n, " + b + u".down(o, n - 1));\n  }\n"
         u"  static function loop(Object o, int n) {\n    int s = 0;\n"
         u"    for (int i = 0; i < n; i++) s = " + a + u".add(o, s, i);\n    return s;\n  }\n"
         u"  static function fail(Object o, int n) {\n    return " + b + u".down(o, n) + " + a + u".add(o, -1, 0);\n  }\n}\n",
         (b + u".ks").c_str());
    ASSERT_EQ(Translate(jit), 0);
    for (uint32_t e = 0; e < logger->GetErrorCount(); ++e)
      ADD_FAILURE() << Ascii(std::u16string(logger->GetErrorAt(e)->message.GetString()));
    ASSERT_EQ(kvm->GetModuleCount(), jit ? 4 : 2);
    Kavren::KSClass* cls = ClassNamed(b.c_str());
    for (const char16_t* name : {u"down", u"loop", u"fail"})
      ASSERT_NE(Method(cls, name)->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode)
          << Ascii(name);
    ASSERT_NE(Method(ClassNamed(a.c_str()), u"add")->GetPrototype(0)->GetCompiledCode(),
              KSFunctionPrototype::kNoCompiledCode);
    struct Case {
      const char16_t* name;
      int n;
      const char* value;
      const char* message;
      int32_t line;
    };
    // The fault as the host's call of the callee itself gives it.
    const Outcome alone = Call(Method(ClassNamed(a.c_str()), u"add"), {S(u"o"), I(-1), I(0)});
    EXPECT_EQ(alone.message, Ascii(u"メモリ読み込み例外が発生しました"));
    EXPECT_EQ(alone.line, 9);
    for (const Case& c : {Case{u"down", 300, "i45150", "", 0}, Case{u"loop", 300, "i44850", "", 0},
                          Case{u"fail", 20, "null", alone.message.c_str(), 9}}) {
      SCOPED_TRACE(Ascii(c.name));
      Call(Method(cls, c.name), {S(u"o"), I(c.n)});
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome out = Call(Method(cls, c.name), {S(u"o"), I(c.n)});
      EXPECT_EQ(out.value, c.value);
      EXPECT_EQ(out.message, c.message);
      EXPECT_EQ(out.line, c.line);
      EXPECT_EQ(ks->CallDepth(), 0);
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
    }
  }
}


// Two script threads, each on its own context, run one compiled recursion
// of direct calls at once, one of them to the depth limit: each counts its
// own depth (the other's never refuses or shortens it) and gives its value.
TEST_F(TranslationTest, TwoThreadsRunOneRecursionOfDirectCallsEachWithItsOwnDepth) {
  Load(u"class T {\n  static function count(Object o, int n) {\n    Object a = o;\n    if (n <= 0) return 0;\n"
       u"    return T.count(a, n - 1) + 1;\n  }\n}\n");
  kvm->AttachBytecodeMachine(vm);
  ASSERT_EQ(Translate(), 0);
  KSFunctionObject* count = Method(ClassNamed(u"T"), u"count");
  ASSERT_NE(count->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
  auto* other = new Kavren::KSContext(kvm, nullptr);
  // n 999 fills the limit with the outer call; 1000 passes it.
  auto run = [&](Kavren::KSContext* context, int64_t n, std::vector<std::string>& seen) {
    for (int i = 0; i < 20; ++i) {
      KSObject* arguments[] = {context->NewString(u"o"), context->NewInteger(n, 5)};
      KSObject* result = context->InvokeFunction(count, nullptr, arguments, 2, 0, nullptr);
      seen.push_back(Describe(result) + "/" + Ascii(kavren_lookup::PendingMessage(context)) + "/" +
                     std::to_string(context->CallDepth()));
      context->ClearException();
      context->ReleaseObject(result);
      for (KSObject* a : arguments) context->ReleaseObject(a);
    }
  };
  std::vector<std::string> mine, theirs;
  std::thread second([&] { run(other, 1000, theirs); });
  run(ks, 999, mine);
  second.join();
  delete other;
  EXPECT_EQ(mine, std::vector<std::string>(20, "i999//0"));
  EXPECT_EQ(theirs, std::vector<std::string>(20, "null/" + Ascii(Kavren::kMessageCallDepth) + "/0"));
}

// Counts its calls; under an abort it counts them apart and, past a
// million, raises, so a run that would not stop ends the test instead of
// hanging it.
std::atomic<int64_t> g_ticks{0};
std::atomic<int64_t> g_ticksAborted{0};
KSObject* Tick(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  ++g_ticks;
  if (context->GetControlState() == Kavren::kStateAbort && ++g_ticksAborted > 1000000)
    context->ThrowException(u"not stopped");
  return context->NewInteger(0, 5);
}

// An endless recursion of direct calls (two calls a level, 500 levels,
// each level holding a text) stopped by another thread's abort and by the
// run's deadline: the run ends within a few calls of the abort, with no
// exception, every frame's references given back and the call depth at
// 0; afterwards the function runs again. Bytecode and native code.
TEST_F(TranslationTest, AnAbortOrADeadlineEndsAnEndlessRecursionOfDirectCalls) {
  auto* ticker = new Kavren::KSClass(ks->GetClassClass(), u"Ticker", 0);
  MSystem::SParserErrorTracer tracer;
  ticker->AddNativeFunction(ks, &tracer, u"tick", u"int", u"", &Tick, 0);
  kvm->RegisterClass(ticker, 1);
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"A1" : u"A0";
    Load(u"class " + k + u" {\n  static function spin(Object o, int n) {\n    Object a = o + n;\n"
         u"    Ticker.tick();\n    if (n <= 0) return a;\n    " + k + u".spin(a, n - 1);\n"
         u"    return " + k + u".spin(o, n - 1);\n  }\n"
         u"  static function dive(Object o, int n) {\n    Object a = o + n;\n    if (n <= 0) return 0;\n"
         u"    return " + k + u".dive(a, n - 1) + 1;\n  }\n}\n",
         (k + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    KSFunctionObject* spin = Method(ClassNamed(k.c_str()), u"spin");
    ASSERT_NE(spin->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    // 2047 calls: the context's recycle caches filled before any count.
    EXPECT_EQ(Call(spin, {S(u"o"), I(10)}).value, "so0");
    // The thread's stack grown to 500 frames.
    EXPECT_EQ(Call(Method(ClassNamed(k.c_str()), u"dive"), {S(u"o"), I(500)}).value, "i500");
    for (const bool byDeadline : {false, true}) {
      SCOPED_TRACE(byDeadline ? "deadline" : "abort");
      for (int round = 0; round < 3; ++round) {
        const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
        g_ticks = 0;
        g_ticksAborted = 0;
        std::thread stopper;
        if (byDeadline) {
          ks->SetRunDeadline(platform::TickCount64() + 20);
        } else {
          stopper = std::thread([&] {
            EXPECT_TRUE(test_support::Eventually("the recursion running", [] { return g_ticks > 2000; }));
            ks->Abort();
          });
        }
        const Outcome stopped = Call(spin, {S(u"o"), I(500)});
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(stopped.value, "null");
        EXPECT_EQ(stopped.message, "");
        // After the abort each open level leaves at its next check: the
        // calls that saw it are counted by the native itself.
        EXPECT_LE(g_ticksAborted.load(), 2);
        EXPECT_EQ(ks->IsTimedOut(), byDeadline);
        EXPECT_EQ(ks->CallDepth(), 0);
        ks->SetRunDeadline(0);
        ks->ClearAbort();
        EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
        EXPECT_EQ(Call(spin, {S(u"o"), I(3)}).value, "so0");
      }
    }
  }
}

// Runs ended by their deadline in each kind of frame a compiled function
// keeps (objects, a typed pointer and its array buffer, a loop's text, a
// host call of a function with defaults, a virtual call) give back every
// heap block and the call depth, from the first such run on (the virtual
// call from its second).
TEST_F(TranslationTest, RunsEndedByTheirDeadlineGiveBackEveryBlock) {
  auto* ticker = new Kavren::KSClass(ks->GetClassClass(), u"Ticker", 0);
  MSystem::SParserErrorTracer tracer;
  ticker->AddNativeFunction(ks, &tracer, u"tick", u"int", u"", &Tick, 0);
  kvm->RegisterClass(ticker, 1);
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"E1" : u"E0";
    Load(u"class " + k + u" {\n"
         u"  function m(Object o, int n) { Ticker.tick(); if (n <= 0) return o; return this.m(o + n, n - 1); }\n"
         u"  static function objects(Object o, int n) {\n    Object a = o + n;\n    Ticker.tick();\n"
         u"    if (n <= 0) return a;\n    " + k + u".objects(a, n - 1);\n    return " + k +
         u".objects(o, n - 1);\n  }\n"
         u"  static function pointers(int n) {\n    Int32Pointer q = new Int32Pointer(4);\n"
         u"    q[0] = n;\n    Ticker.tick();\n    if (n <= 0) return q[0];\n    " + k +
         u".pointers(n - 1);\n    return " + k + u".pointers(n - 1) + q[0];\n  }\n"
         u"  static function texts(int n) {\n    Object s = \"\";\n    for (int i = 0; i < 1000000000; i++) {\n"
         u"      s = s + Ticker.tick();\n      if (n > 0) s = s + " + k + u".texts(n - 1);\n    }\n    return s;\n  }\n"
         u"  static function defaults(int n, Object d = \"d\") {\n    Object a = d + n;\n    Ticker.tick();\n"
         u"    if (n <= 0) return a;\n    " + k + u".defaults(n - 1);\n    return " + k +
         u".defaults(n - 1, a);\n  }\n"
         u"  static function virtuals(int n) {\n    " + k + u" e = new " + k + u"();\n"
         u"    for (int i = 0; i < 1000000000; i++) e.m(\"v\", n);\n    return 0;\n  }\n"
         u"  static function dive(Object o, int n) {\n    Object a = o + n;\n    if (n <= 0) return 0;\n"
         u"    return " + k + u".dive(a, n - 1) + 1;\n  }\n"
         u"}\n",
         (k + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    Kavren::KSClass* cls = ClassNamed(k.c_str());
    // The context's recycle caches filled and the thread's stack grown to
    // 500 frames before any count: both last as long as the context.
    EXPECT_EQ(Call(Method(cls, u"objects"), {S(u"o"), I(10)}).value, "so0");
    EXPECT_EQ(Call(Method(cls, u"dive"), {S(u"o"), I(500)}).value, "i500");
    struct Case {
      const char16_t* name;
      std::vector<Arg> args;
    };
    // The host's calls (defaults, the virtual call) nest runs: fewer levels.
    const Case cases[] = {{u"objects", {S(u"o"), I(400)}},
                          {u"pointers", {I(400)}},
                          {u"texts", {I(3)}},
                          {u"defaults", {I(60)}},
                          {u"virtuals", {I(60)}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(Ascii(c.name));
      KSFunctionObject* fn = Method(cls, c.name);
      ASSERT_NE(fn->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
      for (int round = 0; round < 3; ++round) {
        const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
        g_ticks = 0;
        g_ticksAborted = 0;
        ks->SetRunDeadline(platform::TickCount64() + 10);
        const Outcome stopped = Call(fn, c.args);
        EXPECT_TRUE(ks->IsTimedOut());
        EXPECT_EQ(stopped.message, "");
        EXPECT_LE(g_ticksAborted.load(), 2);
        EXPECT_EQ(ks->CallDepth(), 0);
        ks->SetRunDeadline(0);
        ks->ClearAbort();
        // The first virtual call of a class keeps a lasting block.
        if (round > 0 || std::u16string(c.name) != u"virtuals") {
          EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << round;
        }
      }
    }
  }
}

// Virtual calls from compiled code go straight to the compiled member the
// receiver's class resolves to at each call: one call site meeting
// receivers of two classes in turn, a method's counter, a callee raising
// under its caller's loop (its message and line), and a
// recursion of 900 virtual calls (deeper than nested runs of the host's
// call reach) and one past the call depth's limit give the evaluator's
// values, messages and lines; the second run of each gives back every
// heap block and the depth. Bytecode and native code.
TEST_F(TranslationTest, VirtualCallsGoToTheMemberTheReceiversClassResolvesEveryWay) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string v = jit ? u"V1" : u"V0", w = jit ? u"W1" : u"W0", p = jit ? u"P1" : u"P0";
    Load(u"class " + v + u" {\n  var n = 0;\n  function m(int x) { return x + 1; }\n"
         u"  function inc() { n++; return n; }\n"
         u"  function rec(int x) {\n    if (x <= 0) return 0;\n    return this.rec(x - 1) + 1;\n  }\n"
         u"  function raise(int x) {\n    Object a = \"r\" + x;\n    Counter.check(x);\n    return a;\n  }\n"
         u"  function dive(Int32Pointer q, int x) {\n    Object a = \"d\" + x;\n"
         u"    if (x <= 0) return q[100000000];\n    return this.dive(q, x - 1);\n  }\n}\n"
         u"class " + w + u" extends " + v + u" {\n  function m(int x) { return x * 10; }\n"
         u"  function raise(int x) { return x; }\n}\n"
         u"class " + p + u" {\n"
         u"  static function mixed(int n) {\n    " + v + u" a = new " + v + u"();\n    " + v + u" b = new " + w +
         u"();\n    Object s = \"\";\n    for (int i = 0; i < n; i++) {\n      " + v + u" o = a;\n"
         u"      if (i % 2 == 1) o = b;\n      s = s + o.m(i);\n    }\n    return s;\n  }\n"
         u"  static function count(int n) {\n    " + v + u" c = new " + v + u"();\n"
         u"    for (int i = 0; i < n; i++) c.inc();\n    return c.n;\n  }\n"
         u"  static function via(" + v + u" r, int n) {\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++) s = s + r.m(i);\n    return s;\n  }\n"
         u"  static function faulting(int n) {\n    " + v + u" r = new " + v + u"();\n"
         u"    Int32Pointer q = new Int32Pointer(4);\n    return r.dive(q, n);\n  }\n"
         u"  static function deep(int n) {\n    " + v + u" r = new " + v + u"();\n    return r.rec(n);\n  }\n"
         u"  static function raising(int n, int which) {\n    " + v + u" r = new " + v + u"();\n"
         u"    if (which == 1) r = new " + w + u"();\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++) s = s + r.raise(i);\n    return s;\n  }\n"
         u"}\n",
         (v + u".ks").c_str());
    Kavren::KSClass* cls = ClassNamed(p.c_str());
    struct Case {
      const char16_t* name;
      std::vector<Arg> args;
    };
    const Case cases[] = {{u"mixed", {I(6)}},         {u"count", {I(50)}},
                          {u"deep", {I(200)}},        {u"raising", {I(3), I(0)}},
                          {u"raising", {I(6), I(0)}}, {u"raising", {I(6), I(1)}}};
    std::vector<Outcome> interpreted;
    for (const Case& c : cases) interpreted.push_back(Call(Method(cls, c.name), c.args));
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    for (const char16_t* name : {u"mixed", u"count", u"deep", u"raising"})
      EXPECT_NE(Method(cls, name)->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode)
          << Ascii(name);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(Ascii(c.name) + " " + std::to_string(i));
      const std::vector<Arg>& args = c.args;
      Call(Method(cls, c.name), args);
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome compiled = Call(Method(cls, c.name), args);
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      EXPECT_EQ(compiled.value, interpreted[i].value);
      EXPECT_EQ(compiled.message, interpreted[i].message);
      EXPECT_EQ(compiled.line, interpreted[i].line);
      EXPECT_EQ(ks->CallDepth(), 0);
    }
    // Deeper than the host's nested runs reach, and past the depth's limit.
    EXPECT_EQ(Call(Method(cls, u"deep"), {I(900)}).value, "i900");
    const Outcome tooDeep = Call(Method(cls, u"deep"), {I(1200)});
    EXPECT_EQ(tooDeep.value, "null");
    EXPECT_EQ(tooDeep.message, Ascii(Kavren::kMessageCallDepth));
    EXPECT_EQ(ks->CallDepth(), 0);
    // A class defined after the translation: its override, run by the
    // evaluator, is met at the compiled call site through the host's call;
    // once translated too, straight.
    const std::u16string x = jit ? u"X1" : u"X0";
    Load(u"class " + x + u" extends " + v + u" {\n  function m(int y) { return y - 100; }\n"
         u"  static function make() { return new " + x + u"(); }\n}\n",
         (x + u".ks").c_str());
    KSObject* made = ks->InvokeFunction(Method(ClassNamed(x.c_str()), u"make"), nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(made, nullptr) << Ascii(Message());
    Arg instance{Arg::kObject};
    instance.object = made;
    EXPECT_EQ(Method(ClassNamed(x.c_str()), u"m")->GetPrototype(0)->GetCompiledCode(),
              KSFunctionPrototype::kNoCompiledCode);
    EXPECT_EQ(Call(Method(cls, u"via"), {instance, I(3)}).value, "s-100-99-98");
    ASSERT_EQ(Translate(jit), 0);
    EXPECT_NE(Method(ClassNamed(x.c_str()), u"m")->GetPrototype(0)->GetCompiledCode(),
              KSFunctionPrototype::kNoCompiledCode);
    EXPECT_EQ(Call(Method(cls, u"via"), {instance, I(3)}).value, "s-100-99-98");
    ks->ReleaseObject(made);
    EXPECT_EQ(Call(Method(cls, u"mixed"), {I(4)}).value, "s110330");
    // A memory fault 30 direct virtual calls down ends every frame at once:
    // the functions those calls held are given back with the rest.
    for (int round = 0; round < 3; ++round) {
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome failed = Call(Method(cls, u"faulting"), {I(30)});
      EXPECT_EQ(failed.message, Ascii(u"メモリ読み込み例外が発生しました"));
      EXPECT_EQ(ks->CallDepth(), 0);
      EXPECT_EQ(ks->DirectCallees().GetLength(), 0u);
      if (round > 0) {
        EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      }
    }
  }
}


// Virtual calls at their seams give the evaluator's values, messages and
// lines compiled both ways, with the heap and the depth back and no
// function left held: a synchronized override, an override calling the
// base's method through super, an exception raised under a virtual, a
// direct and a host call in one chain, a receiver whose class changes
// between two calls of one site, seventeen arguments.
TEST_F(TranslationTest, VirtualCallsAtTheirSeamsMatchTheEvaluator) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string b = jit ? u"SB1" : u"SB0", d = jit ? u"SD1" : u"SD0", h = jit ? u"SH1" : u"SH0",
                         q = jit ? u"SQ1" : u"SQ0";
    Load(u"class " + h + u" {\n"
         u"  static function host(int x, Object pad = \"p\") { Counter.check(x); return pad + x; }\n"
         u"  static function direct(int x) { Object a = \"d\" + x; return " + h + u".host(x) + a; }\n}\n"
         u"class " + b + u" {\n"
         u"  function m(int x) { return x + 1; }\n"
         u"  function many(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,\n"
         u"                int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16) {\n"
         u"    return a0 * 1 + a1 * 2 + a2 * 3 + a3 * 4 + a4 * 5 + a5 * 6 + a6 * 7 + a7 * 8 + a8 * 9 +\n"
         u"           a9 * 10 + a10 * 11 + a11 * 12 + a12 * 13 + a13 * 14 + a14 * 15 + a15 * 16 + a16 * 17;\n  }\n"
         u"  function chain(int x) { Object a = \"c\" + x; return " + h + u".direct(x) + a; }\n}\n"
         u"class " + d + u" extends " + b + u" {\n"
         u"  synchronized function m(int x) { return x * 10; }\n"
         u"  function chain(int x) { return super.chain(x + 1) + \"!\"; }\n}\n"
         u"class " + q + u" {\n"
         u"  static function synced(int n) {\n    " + b + u" o = new " + d + u"();\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++) s = s + o.m(i);\n    return s;\n  }\n"
         u"  static function chained(int n, int which) {\n    " + b + u" o = new " + b + u"();\n"
         u"    if (which == 1) o = new " + d + u"();\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++) s = s + o.chain(i);\n    return s;\n  }\n"
         u"  static function wide(int n) {\n    " + b + u" o = new " + d + u"();\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++)\n"
         u"      s = s + o.many(i + 0, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7, i + 8,\n"
         u"                     i + 9, i + 10, i + 11, i + 12, i + 13, i + 14, i + 15, i + 16) + \",\";\n"
         u"    return s;\n  }\n"
         u"  static function turning(int n) {\n    " + b + u" o = new " + b + u"();\n    Object s = \"\";\n"
         u"    for (int i = 0; i < n; i++) {\n      s = s + o.m(i);\n      o = new " + d + u"();\n    }\n"
         u"    return s;\n  }\n"
         u"}\n",
         (q + u".ks").c_str());
    Kavren::KSClass* cls = ClassNamed(q.c_str());
    struct Case {
      const char16_t* name;
      std::vector<Arg> args;
    };
    const Case cases[] = {{u"synced", {I(4)}},        {u"chained", {I(2), I(0)}}, {u"chained", {I(5), I(0)}},
                          {u"chained", {I(2), I(1)}}, {u"chained", {I(4), I(1)}}, {u"turning", {I(3)}},
                          {u"wide", {I(3)}}};
    std::vector<Outcome> interpreted;
    for (const Case& c : cases) interpreted.push_back(Call(Method(cls, c.name), c.args));
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(Ascii(c.name) + " " + std::to_string(i));
      EXPECT_NE(Method(cls, c.name)->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
      Call(Method(cls, c.name), c.args);
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const Outcome compiled = Call(Method(cls, c.name), c.args);
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
      EXPECT_EQ(compiled.value, interpreted[i].value);
      EXPECT_EQ(compiled.message, interpreted[i].message);
      EXPECT_EQ(compiled.line, interpreted[i].line);
      EXPECT_EQ(ks->CallDepth(), 0);
      EXPECT_EQ(ks->DirectCallees().GetLength(), 0u);
    }
  }
}


// A compiled loop that makes no call still ends at an abort from another
// thread and at its run's deadline: a for, a while with a continue, a do,
// an inner loop of one pass under an outer one, and a loop under a held
// object; the run answers null with no exception, gives back every heap
// block and the depth, and the function runs again. Bytecode and native
// code.
TEST_F(TranslationTest, AnAbortOrADeadlineEndsACompiledLoopWithoutCalls) {
  auto* ticker = new Kavren::KSClass(ks->GetClassClass(), u"Ticker", 0);
  MSystem::SParserErrorTracer tracer;
  ticker->AddNativeFunction(ks, &tracer, u"tick", u"int", u"", &Tick, 0);
  kvm->RegisterClass(ticker, 1);
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"L1" : u"L0";
    Load(u"class " + k + u" {\n"
         u"  static function fors(int n) {\n    Ticker.tick();\n    int x = 0;\n"
         u"    for (int i = 0; i < n; i++) x = x + i % 7;\n    return x;\n  }\n"
         u"  static function whiles(int n) {\n    Ticker.tick();\n    int x = 0;\n    int i = 0;\n"
         u"    while (i < n) {\n      i++;\n      if (i % 3 == 0) continue;\n      x = x + 1;\n    }\n"
         u"    return x;\n  }\n"
         u"  static function dos(int n) {\n    Ticker.tick();\n    int x = 0;\n    int i = 0;\n"
         u"    do {\n      x = x ^ i;\n      i++;\n    } while (i < n);\n    return x;\n  }\n"
         u"  static function nested(int n) {\n    Ticker.tick();\n    int x = 0;\n"
         u"    for (int i = 0; i < n; i++) {\n      for (int j = 0; j < 1; j++) x = x + j + 1;\n    }\n"
         u"    return x;\n  }\n"
         u"  static function holding(int n) {\n    Ticker.tick();\n    Object s = \"h\" + n;\n    int x = 0;\n"
         u"    for (int i = 0; i < n; i++) x = x + 1;\n    return s + x;\n  }\n"
         u"}\n",
         (k + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    Kavren::KSClass* cls = ClassNamed(k.c_str());
    struct Case {
      const char16_t* name;
      const char* small;  // the answer for 10
    };
    const Case cases[] = {
        {u"fors", "i24"}, {u"whiles", "i7"}, {u"dos", "i1"}, {u"nested", "i10"}, {u"holding", "sh1010"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(Ascii(c.name));
      KSFunctionObject* fn = Method(cls, c.name);
      ASSERT_NE(fn->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
      EXPECT_EQ(Call(fn, {I(10)}).value, c.small);
      for (const bool byDeadline : {false, true}) {
        SCOPED_TRACE(byDeadline ? "deadline" : "abort");
        const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
        g_ticks = 0;
        std::thread stopper;
        if (byDeadline) {
          ks->SetRunDeadline(platform::TickCount64() + 20);
        } else {
          stopper = std::thread([&] {
            EXPECT_TRUE(test_support::Eventually("the loop running", [] { return g_ticks > 0; }));
            ks->Abort();
          });
        }
        // Far more passes than a test may wait for.
        const Outcome stopped = Call(fn, {I(2000000000)});
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(stopped.value, "null");
        EXPECT_EQ(stopped.message, "");
        EXPECT_EQ(ks->IsTimedOut(), byDeadline);
        EXPECT_EQ(ks->CallDepth(), 0);
        ks->SetRunDeadline(0);
        ks->ClearAbort();
        EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
        EXPECT_EQ(Call(fn, {I(10)}).value, c.small);
      }
    }
  }
}


// Two script threads on their own contexts run one compiled recursion of
// virtual calls at once on one shared receiver, one of them past the
// depth's limit: each counts its own depth and holds its own functions,
// the receiver is shared safely, and both give their values every time.
// Bytecode and native code.
TEST_F(TranslationTest, TwoThreadsRunOneVirtualRecursionOnOneReceiver) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string r = jit ? u"VR1" : u"VR0", s = jit ? u"VS1" : u"VS0";
    Load(u"class " + r + u" {\n  function rec(Object o, int n) {\n    Object a = o;\n    if (n <= 0) return 0;\n"
         u"    return this.rec(a, n - 1) + 1;\n  }\n}\n"
         u"class " + s + u" extends " + r + u" {\n  function rec(Object o, int n) {\n    Object a = o;\n"
         u"    if (n <= 0) return 0;\n    return this.rec(a, n - 1) + 1;\n  }\n"
         u"  static function make() { return new " + s + u"(); }\n"
         u"  static function down(" + r + u" q, int n) { return q.rec(\"o\", n); }\n}\n",
         (r + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    Kavren::KSClass* cls = ClassNamed(s.c_str());
    KSFunctionObject* down = Method(cls, u"down");
    ASSERT_NE(down->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode);
    KSObject* receiver = ks->InvokeFunction(Method(cls, u"make"), nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(receiver, nullptr) << Ascii(Message());
    auto* other = new Kavren::KSContext(kvm, nullptr);
    // n 998 with the outer two calls fills the limit; 999 passes it.
    auto run = [&](Kavren::KSContext* context, int64_t n, std::vector<std::string>& seen) {
      for (int i = 0; i < 10; ++i) {
        KSObject* arguments[] = {KSObject::AddRef(receiver), context->NewInteger(n, 5)};
        KSObject* result = context->InvokeFunction(down, nullptr, arguments, 2, 0, nullptr);
        seen.push_back(Describe(result) + "/" + Ascii(kavren_lookup::PendingMessage(context)) + "/" +
                       std::to_string(context->CallDepth()) + "/" +
                       std::to_string(context->DirectCallees().GetLength()));
        context->ClearException();
        context->ReleaseObject(result);
        for (KSObject* a : arguments) context->ReleaseObject(a);
      }
    };
    std::vector<std::string> mine, theirs;
    std::thread second([&] { run(other, 999, theirs); });
    run(ks, 998, mine);
    second.join();
    delete other;
    ks->ReleaseObject(receiver);
    EXPECT_EQ(mine, std::vector<std::string>(10, "i998//0/0"));
    EXPECT_EQ(theirs, std::vector<std::string>(10, "null/" + Ascii(Kavren::kMessageCallDepth) + "/0/0"));
  }
}



// A load whose top level calls a compiled function spinning in a loop
// without calls ends when the host stops its scripts from another thread
// and when it runs past the machine's run time limit, as an interpreted
// runaway does. Bytecode and native code.
TEST_F(TranslationTest, AHostStopsALoadSpinningInACompiledLoop) {
  for (uint8_t jit : {0, 1}) {
    SCOPED_TRACE(jit);
    const std::u16string k = jit ? u"HS1" : u"HS0";
    Load(u"class " + k + u" {\n  static function spin() {\n    int x = 0;\n    while (true) x++;\n"
         u"    return x;\n  }\n}\n",
         (k + u".ks").c_str());
    if (!jit) kvm->AttachBytecodeMachine(vm);
    ASSERT_EQ(Translate(jit), 0);
    ASSERT_NE(Method(ClassNamed(k.c_str()), u"spin")->GetPrototype(0)->GetCompiledCode(),
              KSFunctionPrototype::kNoCompiledCode);
    const std::u16string text = k + u".spin();";
    for (const bool byLimit : {false, true}) {
      SCOPED_TRACE(byLimit ? "limit" : "stop");
      // Without a limit of its own, a backstop: a stop that never arrives
      // ends as a time-out, and fails.
      kvm->SetRunTimeLimit(byLimit ? 20 : 300000);
      std::atomic<bool> done{false};
      Kavren::KSScript* script = nullptr;
      std::thread runner([&] {
        script = kvm->LoadScriptText(text.c_str(), nullptr, nullptr);
        done = true;
      });
      if (!byLimit) {
        EXPECT_TRUE(test_support::Eventually("a load to stop", [&] { return kvm->StopScripts() > 0; }));
      }
      EXPECT_TRUE(test_support::Eventually("the load to return", [&] { return done.load(); }));
      runner.join();
      EXPECT_EQ(script, nullptr);
      EXPECT_EQ(kvm->GetLastLoadResult(),
                byLimit ? Kavren::KSVirtualMachine::kLoadTimedOut : Kavren::KSVirtualMachine::kLoadStopped);
      kvm->SetRunTimeLimit(-1);
    }
  }
}

}  // namespace
