// Entering the engine bindings into a machine against Lua 5.4 entering as
// many C functions into as many tables: a fresh Initialize (every record of
// the function list, with the built-in classes it makes), InitializeFrom a
// ready machine plus the engine index's registrations (what a scene
// composition manager does), and compiling quillon4.vtnx; Lua: a new state
// with luaL_setfuncs of the same 953 names into 67 tables, and a new state
// with its libraries opened. Each reports µs per machine ("per_machine");
// the two walks alone, on a ready machine, split registration from the
// rest of a machine's making.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/s_system.h"
#include "vantor/bindings/vantor_binding_records.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using namespace Vantor;

void StartSystem() {
  static bool started = (MSystem::Initialize(), true);
  (void)started;
}

void Report(benchmark::State& state) {
  state.counters["per_machine"] = benchmark::Counter(double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

LVirtualMachine* FreshMachine() {
  auto* machine = new LVirtualMachine();
  machine->Initialize();
  return machine;
}

void BM_Vantor_FreshInitialize(benchmark::State& state) {
  StartSystem();
  for (auto _ : state) LPtr<LVirtualMachine>::Release(FreshMachine());
  Report(state);
}

void BM_Vantor_InitializeFromAndEngineIndex(benchmark::State& state) {
  StartSystem();
  LVirtualMachine* parent = FreshMachine();
  for (auto _ : state) {
    auto* machine = new LVirtualMachine();
    machine->InitializeFrom(parent);
    machine->AddEngineNativeFunctions();
    LPtr<LVirtualMachine>::Release(machine);
  }
  LPtr<LVirtualMachine>::Release(parent);
  Report(state);
}

// The walks alone on a ready machine (each key already there: replaced).
void BM_Vantor_FunctionListWalk(benchmark::State& state) {
  StartSystem();
  LVirtualMachine* machine = FreshMachine();
  for (auto _ : state) machine->AddNativeFunctions();
  LPtr<LVirtualMachine>::Release(machine);
  Report(state);
}

void BM_Vantor_EngineIndexWalk(benchmark::State& state) {
  StartSystem();
  LVirtualMachine* machine = FreshMachine();
  for (auto _ : state) machine->AddEngineNativeFunctions();
  LPtr<LVirtualMachine>::Release(machine);
  Report(state);
}

std::u16string Declarations() {
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vantor" / "include" / "quillon4.vtnx";
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string bytes = text.str();
  return std::u16string(bytes.begin(), bytes.end());  // the file is ASCII
}

// The compile alone: the fresh machine it needs is made outside the timing.
void BM_Vantor_CompileDeclarations(benchmark::State& state) {
  StartSystem();
  const std::u16string text = Declarations();
  if (text.empty()) {
    state.SkipWithError("no quillon4.vtnx beside the program");
    return;
  }
  int32_t errors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LVirtualMachine* machine = FreshMachine();
    machine->SetCurrent();
    state.ResumeTiming();
    {
      LSourceFile source(LString(text).c_str());
      LCompilerToReceiveOutput compiler(machine, &source, nullptr);
      compiler.CompileSource(&source);
      errors += compiler.m_nErrors;
    }
    state.PauseTiming();
    LPtr<LVirtualMachine>::Release(machine);
    state.ResumeTiming();
  }
  if (errors) state.SkipWithError("quillon4.vtnx did not compile");
  Report(state);
}

int LuaNative(lua_State*) { return 0; }

// The 67 classes' names and functions as Lua registration tables.
struct LuaTables {
  LuaTables() {
    size_t count = 0;
    const Binding::BindingClassList* lists = Binding::BindingClassLists(count);
    for (size_t i = 0; i < count; i++) {
      classes.push_back(LString(lists[i].path).ToMultiByte());
      for (size_t k = 0; k < lists[i].count; k++) names.push_back(LString(lists[i].records[k].m_name).ToMultiByte());
      tables.emplace_back();
    }
    size_t name = 0;
    for (size_t i = 0; i < count; i++) {
      for (size_t k = 0; k < lists[i].count; k++) tables[i].push_back({names[name++].c_str(), LuaNative});
      tables[i].push_back({nullptr, nullptr});
    }
  }
  std::vector<std::string> classes;
  std::vector<std::string> names;
  std::vector<std::vector<luaL_Reg>> tables;
};

void BM_Lua_SetFuncsInto67Tables(benchmark::State& state) {
  static const LuaTables lua;
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    for (size_t i = 0; i < lua.tables.size(); i++) {
      lua_createtable(L, 0, int(lua.tables[i].size() - 1));
      luaL_setfuncs(L, lua.tables[i].data(), 0);
      lua_setglobal(L, lua.classes[i].c_str());
    }
    lua_close(L);
  }
  Report(state);
}

void BM_Lua_NewStateWithLibraries(benchmark::State& state) {
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_close(L);
  }
  Report(state);
}

BENCHMARK(BM_Vantor_FreshInitialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vantor_InitializeFromAndEngineIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vantor_FunctionListWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vantor_EngineIndexWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vantor_CompileDeclarations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_SetFuncsInto67Tables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_NewStateWithLibraries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
