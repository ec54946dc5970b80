// Engine bindings called from a Vantor loop against Lua 5.4 calling C
// functions in the same run: 10^7 calls of a trivial getter (a test engine
// class returning a long; Lua: luaL_checkudata + lua_pushinteger) and of a
// method returning a new 24-byte Pointer (Lua: a new 24-byte userdata).
// Each reports ns per call ("per_op"); the ratio is Vantor's ns over Lua's.
// The empty loops and a native without frame (BareNative) split the
// script loop's and the interpreter's native call's share from the frame's.
// "allocs_per_call" counts malloc calls made during the timed loops.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "system/s_system.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_object.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

// Every allocation of the process goes through malloc: count them.
std::atomic<int64_t> g_mallocs{0};
extern "C" void* __libc_malloc(size_t size);
// Defining malloc in the program takes the place of the C library's, and __libc_malloc reaches the
// real allocator without calling back into this function. Relaxed order is enough because the
// counter guards no other data.
extern "C" void* malloc(size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

using namespace Vantor;

constexpr int64_t kCalls = 10000000;

// Native object behind the script class. Its values equal those of LuaProbe, so both sides return
// the same integer and copy the same 3 x 8 = 24 bytes.
class BenchProbe : public ZSLObject {
  ZSL_DECLARE_CLASS(BenchProbe, ZSLObject)
 public:
  int64_t value = 3;
  double vector[3] = {1, 2, 3};
};
ZSL_IMPLEMENT_NAMED_CLASS(BenchProbe, "Bench::BenchProbe")

void Quillon4_BenchProbe_init(LContext& context) {
  LNativeArguments arguments(context);
  Binding::ConstructThis<BenchProbe>(arguments);
}

void Quillon4_BenchProbe_getValue(LContext& context) {
  LNativeArguments arguments(context);
  // An unresolved this leaves the binding before self is dereferenced, and no return value is set
  // here.
  Binding::Resolved<BenchProbe> self = Binding::ResolveThis<BenchProbe>(arguments);
  if (!self) return;
  Binding::ReturnInteger(context, self->value);
}

// No frame at all: what the interpreter's native call costs by itself.
void Quillon4_BenchProbe_bare(LContext& context) { Binding::ReturnLong(context, 3); }

void Quillon4_BenchProbe_newVector(LContext& context) {
  LNativeArguments arguments(context);
  Binding::Resolved<BenchProbe> self = Binding::ResolveThis<BenchProbe>(arguments);
  if (!self) return;
  Binding::ReturnCopy(context, self->vector, sizeof self->vector);
}

// The string joins the script's namespace, class and method with underscores. The constructor is
// registered as <init>, which a C++ identifier cannot spell, hence plain init in the function's
// name. A method renamed in kSource needs its string here changed too.
QUILLON4_BINDING(Quillon4_BenchProbe_init, u"Quillon4_BenchProbe_<init>");
QUILLON4_BINDING(Quillon4_BenchProbe_getValue, u"Quillon4_BenchProbe_getValue");
QUILLON4_BINDING(Quillon4_BenchProbe_newVector, u"Quillon4_BenchProbe_newVector");
QUILLON4_BINDING(Quillon4_BenchProbe_bare, u"Quillon4_BenchProbe_bare");

// Each function makes its probe once, before the loop, so construction is spread over n calls. The
// getter, bare and empty loops all add 3 per step and return 3n, 30000000 for n = 10000000; the
// vector loop adds 1 and returns n. Keeping the loop bodies alike lets the empty loop's time be
// subtracted from the others.
const char16_t kSource[] =
    u"namespace Quillon4 {\n"
    u"class BenchProbe extends NativeObject {\n"
    u"  public native BenchProbe();\n"
    u"  public native long getValue();\n"
    u"  public native double* newVector();\n"
    u"  public native long bare();\n"
    u"}\n"
    u"}\n"
    u"long getterLoop(long n) { Quillon4.BenchProbe p = new Quillon4.BenchProbe(); long s = 0;\n"
    u"  for (long i = 0; i < n; i++) s += p.getValue(); return s; }\n"
    u"long vectorLoop(long n) { Quillon4.BenchProbe p = new Quillon4.BenchProbe(); long s = 0;\n"
    u"  for (long i = 0; i < n; i++) { double* v = p.newVector(); s += 1; } return s; }\n"
    u"long bareLoop(long n) { Quillon4.BenchProbe p = new Quillon4.BenchProbe(); long s = 0;\n"
    u"  for (long i = 0; i < n; i++) s += p.bare(); return s; }\n"
    u"long emptyLoop(long n) { long s = 0; for (long i = 0; i < n; i++) s += 3; return s; }\n";

struct Machine {
  Machine() {
    MSystem::Initialize();
    machine = new LVirtualMachine();
    machine->Initialize();
    machine->SetCurrent();
    // The machine is initialized and current before compiling, and the context is made last, on a
    // machine that already holds the compiled functions. Compiler messages go to stderr and do not
    // stop construction; a missing function shows up later in VantorLoop.
    LSourceFile source(kSource);
    LCompilerToReceiveOutput compiler(machine, &source, [](const LString& line) {
      std::fprintf(stderr, "%s\n", LString(line).ToMultiByte().c_str());
    });
    compiler.CompileSource(&source);
    context = std::make_unique<LContext>(machine);
    context->SetCurrent();
  }
  // Returns the first function under the name, or null if there is none. The first is enough
  // because kSource declares no overloads.
  LFunctionObj* Function(const char16_t* name) {
    LFunctionList* list = machine->m_globalNamespace->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  // The count travels as the raw 64 bits of a value slot and the result is read back the same way.
  // The name must exist, which VantorLoop checks first. The lookup runs once per kCalls script
  // steps, so it hardly weighs on the figure.
  int64_t Run(const char16_t* name, int64_t n) {
    LValue argument(typeInt64, uint64_t(n));
    LContext::CallResult result = context->SyncCallFunction(Function(name), &argument, 1);
    return int64_t(result.value.m_slot);
  }
  LVirtualMachine* machine;
  std::unique_ptr<LContext> context;
};

Machine& Vantor() {
  static Machine machine;
  return machine;
}

// The rate is calls per second, and kInvert turns it into seconds per call. Two iterations make
// 20000000 calls, so 0.4 s in total would read as 20 ns. The caller must take mallocsBefore after
// its setup.
void Report(benchmark::State& state, int64_t mallocsBefore) {
  const double calls = double(state.iterations()) * double(kCalls);
  state.counters["per_op"] = benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_call"] = double(g_mallocs.load() - mallocsBefore) / calls;
}

void VantorLoop(benchmark::State& state, const char16_t* name) {
  // Besides checking the name, this first use builds the static machine, so its compile and its
  // allocations fall before the count is read and the timing starts.
  if (!Vantor().Function(name)) {
    state.SkipWithError("not compiled");
    return;
  }
  const int64_t before = g_mallocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Run(name, kCalls));
  Report(state, before);
}

void BM_Vantor_EmptyLoop(benchmark::State& state) { VantorLoop(state, u"emptyLoop"); }
void BM_Vantor_BareNative(benchmark::State& state) { VantorLoop(state, u"bareLoop"); }
void BM_Vantor_Getter(benchmark::State& state) { VantorLoop(state, u"getterLoop"); }
void BM_Vantor_NewPointer(benchmark::State& state) { VantorLoop(state, u"vectorLoop"); }
BENCHMARK(BM_Vantor_EmptyLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Vantor_BareNative)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Vantor_Getter)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Vantor_NewPointer)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- Lua 5.4 ----

struct LuaProbe {
  lua_Integer value = 3;
  double vector[3] = {1, 2, 3};
};

// The script's colon call passes the probe as argument 1, and the type check on it is part of the
// measured cost. The returned 1 is the number of results on the stack.
int LuaGetValue(lua_State* lua) {
  auto* probe = static_cast<LuaProbe*>(luaL_checkudata(lua, 1, "Probe"));
  lua_pushinteger(lua, probe->value);
  return 1;
}

int LuaNewVector(lua_State* lua) {
  auto* probe = static_cast<LuaProbe*>(luaL_checkudata(lua, 1, "Probe"));
  // The new block has no user values and gets no metatable; Lua owns it and its collector frees
  // it, so collection during the loop is timed as well.
  void* vector = lua_newuserdatauv(lua, sizeof probe->vector, 0);
  std::memcpy(vector, probe->vector, sizeof probe->vector);
  return 1;
}

// The probe comes in as p, and emptyLoop takes it too although it does not use it, so that Run can
// call all three with the same arguments.
const char kLuaSource[] =
    "function getterLoop(p, n) local s = 0 for i = 1, n do s = s + p:getValue() end return s end\n"
    "function vectorLoop(p, n) local s = 0 for i = 1, n do local v = p:newVector() s = s + 1 end return s end\n"
    "function emptyLoop(p, n) local s = 0 for i = 1, n do s = s + 3 end return s end\n";

struct Lua {
  Lua() {
    state = luaL_newstate();
    luaL_openlibs(state);
    luaL_newmetatable(state, "Probe");
    // With the metatable at -2 and this method table on top, each pushed function is stored into
    // the method table. The last setfield then pops the method table into the metatable's __index,
    // which is where p:getValue() finds its function.
    lua_newtable(state);
    lua_pushcfunction(state, LuaGetValue);
    lua_setfield(state, -2, "getValue");
    lua_pushcfunction(state, LuaNewVector);
    lua_setfield(state, -2, "newVector");
    lua_setfield(state, -2, "__index");
    lua_pop(state, 1);
    // Placement new runs the member initializers in memory that Lua owns. LuaProbe has a trivial
    // destructor, so no __gc is needed, and the global keeps the object from being collected.
    new (lua_newuserdatauv(state, sizeof(LuaProbe), 0)) LuaProbe;
    luaL_setmetatable(state, "Probe");
    lua_setglobal(state, "probe");
    luaL_dostring(state, kLuaSource);
  }
  lua_Integer Run(const char* name, lua_Integer n) {
    lua_getglobal(state, name);
    lua_getglobal(state, "probe");
    lua_pushinteger(state, n);
    // Consumes the function and both arguments and leaves one result, which the pop below removes,
    // so the stack is level between runs.
    lua_call(state, 2, 1);
    const lua_Integer result = lua_tointeger(state, -1);
    lua_pop(state, 1);
    return result;
  }
  lua_State* state;
};

Lua& LuaPeer() {
  static Lua lua;
  return lua;
}

void LuaLoop(benchmark::State& state, const char* name) {
  // Builds the state before the count is read, so that opening the libraries and loading the
  // source stay out of the figures.
  LuaPeer();
  const int64_t before = g_mallocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(LuaPeer().Run(name, kCalls));
  Report(state, before);
}

void BM_Lua_EmptyLoop(benchmark::State& state) { LuaLoop(state, "emptyLoop"); }
void BM_Lua_Getter(benchmark::State& state) { LuaLoop(state, "getterLoop"); }
void BM_Lua_NewUserdata(benchmark::State& state) { LuaLoop(state, "vectorLoop"); }
BENCHMARK(BM_Lua_EmptyLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Lua_Getter)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Lua_NewUserdata)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
