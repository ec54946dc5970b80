// Kavren: compiling a generated 1 MiB script (classes, functions, literals,
// comments, nested expressions) into code nodes, against Lua 5.4's
// luaL_loadbuffer and CPython's compile() of the same program written in
// those languages. Each reports bytes per second; compare the rates.
#include <benchmark/benchmark.h>

#include <Python.h>

#include <cstdint>
#include <string>

#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_string.h"
#include "system/s_system.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr size_t kTextSize = size_t{1} << 20;

enum Dialect { kKavren, kLua, kPython };

std::string Unit(Dialect dialect, int i) {
  const std::string n = std::to_string(i);
  switch (dialect) {
    case kKavren:
      return "// Shape number " + n + ": a class with members and methods.\n"
             "class Shape" + n + " extends Base {\n"
             "  var name = \"shape " + n + "\\t\";\n"
             "  var size = " + n + " * 2 + 0x1F;\n"
             "  function area(w, h = 1.5e3) {\n"
             "    /* nested */ return ((w + h) * (w - h) / (1 + (w % 7))) << 2;\n"
             "  }\n"
             "}\n"
             "function make" + n + "(n) {\n"
             "  var list = [1, 2, 3, \"x\", 'AB'];\n"
             "  var map = {a: n, b: n * 2};\n"
             "  return list[n % 5] + map.a;\n"
             "}\n";
    case kLua:
      return "-- Shape number " + n + ": a class with members and methods.\n"
             "Shape" + n + " = setmetatable({\n"
             "  name = \"shape " + n + "\\t\",\n"
             "  size = " + n + " * 2 + 0x1F,\n"
             "}, Base)\n"
             "function Shape" + n + ".area(w, h)\n"
             "  h = h or 1.5e3\n"
             "  --[[ nested ]] return ((w + h) * (w - h) // (1 + (w % 7))) << 2\n"
             "end\n"
             "function make" + n + "(n)\n"
             "  local list = {1, 2, 3, \"x\", 'AB'}\n"
             "  local map = {a = n, b = n * 2}\n"
             "  return list[n % 5 + 1] + map.a\n"
             "end\n";
    case kPython:
      return "# Shape number " + n + ": a class with members and methods.\n"
             "class Shape" + n + "(Base):\n"
             "    name = \"shape " + n + "\\t\"\n"
             "    size = " + n + " * 2 + 0x1F\n"
             "    def area(self, w, h=1.5e3):\n"
             "        # nested\n"
             "        return ((w + h) * (w - h) // (1 + (w % 7))) << 2\n"
             "def make" + n + "(n):\n"
             "    lst = [1, 2, 3, \"x\", 'AB']\n"
             "    m = {\"a\": n, \"b\": n * 2}\n"
             "    return lst[n % 5] + m[\"a\"]\n";
  }
  return {};
}

const std::string& Program(Dialect dialect) {
  static std::string texts[3];
  std::string& text = texts[dialect];
  for (int i = 0; text.size() < kTextSize; ++i) text += Unit(dialect, i);
  return text;
}

void BM_KavrenCompile(benchmark::State& state) {
  MSystem::Initialize();
  {
    MSystem::SString text;
    const std::string& source = Program(kKavren);
    text.SetUTF8(source.data(), static_cast<int32_t>(source.size()));
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    for (auto _ : state) {
      auto* script = new Kavren::KSScript;
      script->CompileBuffer(vm->GetCompileContext(), text.GetString(), static_cast<int32_t>(text.GetTextLength()),
                            nullptr);
      benchmark::DoNotOptimize(script->GetCodeCount());
      script->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }
  MSystem::Finalize();
}
BENCHMARK(BM_KavrenCompile)->Unit(benchmark::kMillisecond);

void BM_Lua54Load(benchmark::State& state) {
  const std::string& source = Program(kLua);
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, source.data(), source.size(), "bench") != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  lua_close(L);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Lua54Load)->Unit(benchmark::kMillisecond);

void BM_CPythonCompile(benchmark::State& state) {
  const std::string& source = Program(kPython);
  Py_Initialize();
  for (auto _ : state) {
    PyObject* code = Py_CompileString(source.c_str(), "bench", Py_file_input);
    if (!code) {
      PyErr_Clear();
      state.SkipWithError("compile failed");
      break;
    }
    Py_DECREF(code);
  }
  Py_FinalizeEx();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CPythonCompile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
