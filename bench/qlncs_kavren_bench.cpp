// Compiled Kavren: four small programs (an integer loop, method calls on
// an object, array element updates, a typed-pointer loop) run by the
// Kavren interpreter, compiled to bytecode and run by the machine's
// interpreter, compiled and then turned into native code with the SSE2
// assembler, and the same programs in JavaScript on duktape. Compare the
// wall times of one program across the four ways. A last benchmark
// compiles a generated 10,000-line function (lines per second).
#include <benchmark/benchmark.h>

#include <duktape.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_string_parser.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_system.h"

namespace {

// Each benchmark picks a program by its range argument, which indexes both source tables.
// KavrenSetup turns Kavren text into a function object; the interpreted benchmark invokes that
// object directly, while RunCompiled feeds its prototype through the compiler into a module, loads
// the module and calls it on a locked thread. The JavaScript twin keeps its function on the
// duktape stack. Loading happens before the timed loops, and the four ways publish their last
// answer as the "result" counter, so equal counters show that they did the same work.
constexpr int64_t kCount = 1000000;

// The order here is the order of both tables below, so a new program needs an entry in each at the
// same place. kProgramCount sizes the tables and bounds the registered ranges.
enum Program { kIntegerLoop, kMethodCalls, kArrayUpdates, kPointerLoop, kProgramCount };

// Each a function of (n) answering a number.
const char16_t* const kKavrenPrograms[kProgramCount] = {
    u"return function(int n) { int s = 0; for (int i = 0; i < n; i++) { s += (i & 7) * 3 - 1; } return s; };",
    u"return function(int n) { String t = \"abcdef\"; int s = 0; for (int i = 0; i < n; i++) s += t.length(); "
    u"return s; };",
    u"return function(int n) { Object[] a = new Object[16]; for (int i = 0; i < 16; i++) a[i] = 0; "
    u"for (int i = 0; i < n; i++) a[i & 15] = i; return a[3]; };",
    u"return function(int n) { Int32Pointer p = new Int32Pointer(1024); int s = 0; "
    u"for (int i = 0; i < n; i++) p[i & 1023] += i; for (int i = 0; i < 1024; i++) s += p[i] & 255; return s; };",
};

// The outer parentheses make each text an expression, so evaluating it yields the function itself.
// For n = 1,000,000 the first program gives 9,500,000 (each run of eight rounds adds 28 * 3 - 8 =
// 76, and there are 125,000 runs), the second 6,000,000, and the third 999,987, the last i whose
// low four bits are 3.
const char* const kJavaScriptPrograms[kProgramCount] = {
    "(function(n) { var s = 0; for (var i = 0; i < n; i++) { s += (i & 7) * 3 - 1; } return s; })",
    "(function(n) { var t = 'abcdef'; var s = 0; for (var i = 0; i < n; i++) s += t.length; return s; })",
    "(function(n) { var a = new Array(16); for (var i = 0; i < 16; i++) a[i] = 0; "
    "for (var i = 0; i < n; i++) a[i & 15] = i; return a[3]; })",
    "(function(n) { var p = new Int32Array(1024); var s = 0; for (var i = 0; i < n; i++) p[i & 1023] += i; "
    "for (var i = 0; i < 1024; i++) s += p[i] & 255; return s; })",
};

// A standard machine whose naked calls reach the registered run-time
// functions.
class KavrenMachine : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  // Answering 0 here and in ReallocateBuffer means this machine never hands out a buffer, which is
  // why FreeBuffer can be empty.
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  // Nothing is printed for an exception; RunCompiled learns of a failed call from the text that
  // CallFunction returns.
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

// One Kavren machine and context for a benchmark.
struct KavrenSetup {
  // The system comes up first, then the machine, then the context that is built on the machine;
  // the destructor undoes this in reverse.
  KavrenSetup() {
    MSystem::Initialize();
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
  }
  // Function values are released through the context, so they must go before it is deleted. The
  // machine outlives the context, and is then itself released by the call that needs none.
  // MSystem::Finalize comes last because everything above was created after Initialize.
  ~KavrenSetup() {
    for (Kavren::KSObject* f : functions) ks->ReleaseObject(f);
    for (Kavren::KSScript* s : scripts) s->Release();
    ks->ClearException();
    delete ks;
    kvm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(kvm);
    MSystem::Finalize();
  }
  // Compiles the text as a script and runs its top-level code, whose return statement yields the
  // function object. The caller borrows the result: the setup holds the reference until it is
  // destroyed, so callers must not release it. A text that does not compile gives null.
  Kavren::KSFunctionObject* Function(const char16_t* source) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source);
    MSystem::SParserErrorTracer tracer;
    // Recorded before compiling, so that the early return on a failed compile still leaves the
    // script to the destructor.
    scripts.push_back(script);
    if (script->CompileParser(ks, parser, &tracer) != 0) return nullptr;
    Kavren::KSCodeStream code(script, 0, -1);
    Kavren::KSObject* value = ks->RunCode(code, nullptr);
    // Kept before the cast, so a value that turns out not to be a function is still released.
    if (value) functions.push_back(value);
    return Kavren::ks_cast<Kavren::KSFunctionObject>(value);
  }
  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  // Both lists own one reference per entry, dropped in the destructor.
  std::vector<Kavren::KSScript*> scripts;
  std::vector<Kavren::KSObject*> functions;
};

// A null value, or one that leaves n unwritten, reads as 0.
int64_t IntegerOf(Kavren::KSObject* value) {
  int64_t n = 0;
  if (value) value->AsInteger(n);
  return n;
}

void BM_KavrenInterpreted(benchmark::State& state) {
  KavrenSetup k;
  Kavren::KSFunctionObject* fn = k.Function(kKavrenPrograms[state.range(0)]);
  if (!fn) return state.SkipWithError("the program did not load");
  // One argument object serves every iteration, so its creation stays out of the timing.
  Kavren::KSObject* n = k.ks->NewInteger(kCount, 5);
  int64_t result = 0;
  for (auto _ : state) {
    Kavren::KSObject* value = k.ks->InvokeFunction(fn, nullptr, &n, 1, 0, nullptr);
    if (!value || k.ks->HasException()) state.SkipWithError("the program failed");
    result = IntegerOf(value);
    k.ks->ReleaseObject(value);
  }
  k.ks->ReleaseObject(n);
  state.counters["result"] = static_cast<double>(result);
}
// DenseRange includes both ends, so 0 to kProgramCount - 1 runs each program once.
BENCHMARK(BM_KavrenInterpreted)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);

// Compiled into a module, loaded, optionally made native, called by name
// on a thread object that carries the Kavren context.
void RunCompiled(benchmark::State& state, bool native) {
  // Declared first and therefore destroyed last: the module and the machine are gone before the
  // Kavren context is, on the early returns too.
  KavrenSetup k;
  Kavren::KSFunctionObject* fn = k.Function(kKavrenPrograms[state.range(0)]);
  if (!fn) return state.SkipWithError("the program did not load");
  auto module = std::make_unique<ZCSMirel2::ExecutableModuleMaker>();
  module->InitializeHeader();
  {
    Kavren::KSCompiler compiler(k.ks, module.get());
    // The name given here is the one FindFunction looks up later. An opened function is closed by
    // EndFunction, or by CancelFunction when compiling fails.
    module->BeginFunction(u"f");
    MSystem::SParserErrorLogger logger;
    if (!compiler.CompileFunction(nullptr, fn->GetPrimaryPrototype(), &logger)) {
      module->CancelFunction();
      return state.SkipWithError("the program stays interpreted");
    }
    module->EndFunction();
  }
  // From here on a zero answer means success, the opposite of CompileFunction, which answers true.
  if (module->FinishImages() != 0) return state.SkipWithError("no images");
  auto machine = std::make_unique<KavrenMachine>();
  if (machine->LoadModule(module.get(), -1)) return state.SkipWithError("the module did not load");
  if (native && module->CompileNativeCode(0, 0x10) != 0) return state.SkipWithError("no native code");
  const uint64_t entry = machine->FindFunction(u"f");
  Kavren::KSObject* n = k.ks->NewInteger(kCount, 5);
  // Arguments travel as 64-bit words, so the object's address is widened through uintptr_t.
  const uint64_t argument = reinterpret_cast<uintptr_t>(n);
  int64_t result = 0;
  for (auto _ : state) {
    ZCSMirel2::ThreadObject* thread = machine->LockSystemContext();
    // The thread is borrowed from the machine, so the context pointer is set for this call and
    // cleared before the thread is given back; otherwise it would keep pointing at a context that
    // the setup deletes.
    thread->m_pKavrenContext = k.ks;
    const char16_t* text = thread->CallFunction(entry, &argument, 1);
    // A null text means the call succeeded and the accumulator register holds the address of the
    // result object. It must be read before the thread is unlocked. A failed call is mapped to
    // null, which the check below reports.
    auto* value = reinterpret_cast<Kavren::KSObject*>(
        static_cast<uintptr_t>(text ? 0 : thread->m_registers[ZCSMirel2Processor::REG_ACC]));
    thread->m_pKavrenContext = nullptr;
    machine->UnlockSystemContext(thread);
    if (!value || k.ks->HasException()) state.SkipWithError("the program failed");
    result = IntegerOf(value);
    k.ks->ReleaseObject(value);
  }
  k.ks->ReleaseObject(n);
  // The machine goes while the module it loaded still exists; on the early returns the declaration
  // order gives the same sequence.
  machine.reset();
  state.counters["result"] = static_cast<double>(result);
}

void BM_KavrenCompiledBytecode(benchmark::State& state) { RunCompiled(state, false); }
BENCHMARK(BM_KavrenCompiledBytecode)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);

void BM_KavrenCompiledSse2(benchmark::State& state) { RunCompiled(state, true); }
BENCHMARK(BM_KavrenCompiledSse2)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);

void BM_DuktapeJavaScript(benchmark::State& state) {
  duk_context* duk = duk_create_heap_default();
  duk_eval_string(duk, kJavaScriptPrograms[state.range(0)]);
  int64_t result = 0;
  for (auto _ : state) {
    // duk_pcall consumes the function and its argument and leaves one value, so a copy is called
    // and the original stays on the stack for the next iteration.
    duk_dup(duk, -1);
    duk_push_number(duk, static_cast<double>(kCount));
    if (duk_pcall(duk, 1) != DUK_EXEC_SUCCESS) state.SkipWithError("the program failed");
    result = static_cast<int64_t>(duk_get_number(duk, -1));
    duk_pop(duk);
  }
  duk_destroy_heap(duk);
  state.counters["result"] = static_cast<double>(result);
}
BENCHMARK(BM_DuktapeJavaScript)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);

// Compile throughput: one function of 10,000 statement lines.
void BM_KavrenCompileLines(benchmark::State& state) {
  KavrenSetup k;
  constexpr int kLines = 10000;
  std::u16string source = u"return function(int n) {\n  int a = n; int b = 1; double d = 0.5;\n";
  for (int i = 0; i < kLines; ++i) {
    // The four statement kinds alternate, so 10,000 lines hold 2,500 of each: arithmetic, a
    // branch, a nested counting loop and a while loop.
    switch (i % 4) {
      case 0: source += u"  a = a * 3 + (b << 1) - " + std::u16string(1, u'0' + i % 10) + u";\n"; break;
      case 1: source += u"  if (a > b) b += a & 255; else b -= 1;\n"; break;
      case 2: source += u"  for (int i = 0; i < 4; i++) d += i * 0.25;\n"; break;
      default: source += u"  while (b > 1000) { b = b / 2; }\n"; break;
    }
  }
  source += u"  return a + b;\n};";
  Kavren::KSFunctionObject* fn = k.Function(source.c_str());
  if (!fn) return state.SkipWithError("the program did not load");
  for (auto _ : state) {
    ZCSMirel2::ExecutableModuleMaker module;
    module.InitializeHeader();
    Kavren::KSCompiler compiler(k.ks, &module);
    module.BeginFunction(u"f");
    MSystem::SParserErrorLogger logger;
    if (!compiler.CompileFunction(nullptr, fn->GetPrimaryPrototype(), &logger))
      state.SkipWithError("the function stays interpreted");
    module.EndFunction();
  }
  // Items are source lines, so the reported item rate is lines per second, with 10,003 counted per
  // iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kLines + 3));
}
BENCHMARK(BM_KavrenCompileLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
