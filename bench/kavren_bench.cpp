// Kavren: compiling a generated 1 MiB script (classes, functions, literals,
// comments, nested expressions) into code nodes, against Lua 5.4's
// luaL_loadbuffer and CPython's compile() of the same program written in
// those languages. Each reports bytes per second; compare the rates.
// Six small programs also run as functions, interpreted and after
// translation into a module of an attached bytecode machine (interpreted by
// it, and compiled to native code); built with KAVREN_BENCH_LUAJIT the
// executable runs those beside LuaJIT with its compiler off and on instead
// of Lua 5.4 and CPython (both Lua libraries export the same names). After
// the table a summary gives, program by program, every peer's time over
// each Kavren time.
#include <benchmark/benchmark.h>

#ifndef KAVREN_BENCH_LUAJIT
#include <Python.h>
#endif

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_memory_file.h"
#include "system/s_parser_error.h"
#include "system/s_smart_buffer.h"
#include "system/s_string.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#ifdef KAVREN_BENCH_LUAJIT
#include <luajit.h>
#endif
}

namespace {

#ifndef KAVREN_BENCH_LUAJIT
// Times Kavren and its peers at compiling generated source, running small programs and serialising
// a nested object. The program tables are indexed by RunProgram, so one number selects the same
// task in each language. Kavren benchmarks bring up MSystem first and the virtual machine next,
// and take them down in reverse. BM_KavrenFunctionRun and BM_LuaJITRun check a first result
// against a table before they time anything. SummaryReporter gathers times by benchmark name
// during the run and main prints the ratios last, so the registered names and the names built
// there must agree.
constexpr size_t kTextSize = size_t{1} << 20;

// The values index the text cache in Program(), which has one slot per dialect.
enum Dialect { kKavren, kLua, kPython };

// One numbered piece of the program in the given language. The number goes into the class and
// function names, so no two pieces define the same name. Base is defined in none of the texts,
// since they are compiled and never run.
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
  // Fills the slot on the first call only; later calls find the size reached and append nothing,
  // so references handed out earlier stay valid. The pieces differ in length between languages, so
  // the texts hold different numbers of them, which is why rates per byte are compared.
  for (int i = 0; text.size() < kTextSize; ++i) text += Unit(dialect, i);
  return text;
}

void BM_KavrenCompile(benchmark::State& state) {
  // The inner block below makes the string and the machine go away before MSystem::Finalize()
  // runs.
  MSystem::Initialize();
  {
    MSystem::SString text;
    const std::string& source = Program(kKavren);
    // The conversion from UTF-8 is done once, outside the timed loop. The source is ASCII, so the
    // byte count used for the rate equals the number of characters compiled.
    text.SetUTF8(source.data(), static_cast<int32_t>(source.size()));
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    for (auto _ : state) {
      // Each pass compiles into a fresh script and releases it, so freeing the code nodes is timed
      // as well.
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
    // luaL_loadbuffer leaves the compiled chunk on the stack; without the pop the stack would grow
    // with every pass.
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
    // Py_file_input compiles the text as a whole module, a sequence of statements, and not as a
    // single expression.
    PyObject* code = Py_CompileString(source.c_str(), "bench", Py_file_input);
    if (!code) {
      PyErr_Clear();
      state.SkipWithError("compile failed");
      break;
    }
    Py_DECREF(code);
  }
  // Shuts the interpreter down, so the Python benchmarks that follow test Py_IsInitialized() and
  // start it again.
  Py_FinalizeEx();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CPythonCompile)->Unit(benchmark::kMillisecond);
#endif

// Five small programs run in each language: recursive fib(25), a sum over
// 1..10^6, 10^6 method calls, a text built from 10^5 two-character pieces,
// a map filled with 10^5 keys "k"+i and read back, and 10^6 integers
// stored into raw memory and summed (an Int32Pointer in Kavren, a table in
// Lua, an array('i') in CPython).
enum RunProgram { kFib, kLoop, kMethods, kText, kMap, kTypedFill, kRunProgramCount };

// In the order of RunProgram. The text program returns 1 and not the length, which is why its
// expected result below differs from Lua's.
const char16_t* const kKavrenPrograms[kRunProgramCount] = {
    u"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } return fib(25);",
    u"var s = 0; for (var i = 1; i <= 1000000; i++) s += i; return s;",
    u"class C { var n = 0; function inc() { n++; } } var c = new C(); "
    u"for (var i = 0; i < 1000000; i++) c.inc(); return c.n;",
    u"var s = \"\"; for (var i = 0; i < 100000; i++) s += \"ab\"; return 1;",
    u"var m = {}; for (var i = 0; i < 100000; i++) m[\"k\" + i] = i + 0; "
    u"var t = 0; for (var i = 0; i < 100000; i++) t += m[\"k\" + i]; return t;",
    u"Int32Pointer p = new Int32Pointer(1000000); for (var i = 0; i < 1000000; i++) p[i] = i; "
    u"var s = 0; for (var i = 0; i < 1000000; i++) s += p[i]; return s;",
};

// The same tasks in Lua. The text program collects the pieces in a table and joins them once with
// table.concat. The last program stores i - 1 at index i, because Lua tables start at 1, so its
// sum is the same 499999500000 as over 0 to 999999.
const char* const kLuaPrograms[kRunProgramCount] = {
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(25)",
    "local s = 0 for i = 1, 1000000 do s = s + i end return s",
    "local C = {} C.__index = C function C.new() return setmetatable({n = 0}, C) end "
    "function C:inc() self.n = self.n + 1 end local c = C.new() for i = 1, 1000000 do c:inc() end return c.n",
    "local t = {} for i = 1, 100000 do t[#t + 1] = 'ab' end return #table.concat(t)",
    "local m = {} for i = 0, 99999 do m['k' .. i] = i end local t = 0 "
    "for i = 0, 99999 do t = t + m['k' .. i] end return t",
    "local t = {} for i = 1, 1000000 do t[i] = i - 1 end local s = 0 for i = 1, 1000000 do s = s + t[i] end return s",
};

#ifndef KAVREN_BENCH_LUAJIT
// The loops stand inside a function f so that their variables are fast locals and not entries of
// the globals dictionary. bytes(4000000) supplies the zeroed storage for 10^6 integers of four
// bytes.
const char* const kPythonPrograms[kRunProgramCount] = {
    "def fib(n):\n  return n if n < 2 else fib(n - 1) + fib(n - 2)\nr = fib(25)\n",
    "def f():\n  s = 0\n  for i in range(1, 1000001):\n    s += i\n  return s\nr = f()\n",
    "class C:\n  def __init__(self):\n    self.n = 0\n  def inc(self):\n    self.n += 1\n"
    "def f():\n  c = C()\n  for i in range(1000000):\n    c.inc()\n  return c.n\nr = f()\n",
    "def f():\n  s = ''\n  for i in range(100000):\n    s += 'ab'\n  return len(s)\nr = f()\n",
    "def f():\n  m = {}\n  for i in range(100000):\n    m['k' + str(i)] = i\n  t = 0\n"
    "  for i in range(100000):\n    t += m['k' + str(i)]\n  return t\nr = f()\n",
    "from array import array\ndef f():\n  a = array('i', bytes(4000000))\n  for i in range(1000000):\n    a[i] = i\n"
    "  s = 0\n  for i in range(1000000):\n    s += a[i]\n  return s\nr = f()\n",
};

void BM_KavrenRun(benchmark::State& state) {
  MSystem::Initialize();
  {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  auto* script = new Kavren::KSScript;
  // Compiled once before the loop, so the passes time execution alone.
  script->CompileText(vm->GetCompileContext(), kKavrenPrograms[state.range(0)], nullptr);
  for (auto _ : state) {
    // A new stream per pass starts again at the first code element.
    Kavren::KSCodeStream stream(script, 0, -1);
    Kavren::KSObject* value = ctx->RunCode(stream, nullptr);
    if (!value || ctx->HasException()) state.SkipWithError("the program failed");
    ctx->ReleaseObject(value);
    // An exception left pending would carry over into the next pass.
    ctx->ClearException();
  }
  script->Release();
  // The context was made on the machine, so it is deleted before the machine is reset and
  // released.
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  }
  MSystem::Finalize();
}
BENCHMARK(BM_KavrenRun)->DenseRange(0, kRunProgramCount - 1)->Unit(benchmark::kMillisecond);

void BM_Lua54Run(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (auto _ : state) {
    // luaL_dostring compiles the text and runs it, so a pass here includes compiling, unlike a
    // pass of BM_KavrenRun.
    if (luaL_dostring(L, kLuaPrograms[state.range(0)]) != 0) state.SkipWithError(lua_tostring(L, -1));
    // Drops whatever the program returned, or the error message, so that each pass starts with an
    // empty stack.
    lua_settop(L, 0);
  }
  lua_close(L);
}
BENCHMARK(BM_Lua54Run)->DenseRange(0, kRunProgramCount - 1)->Unit(benchmark::kMillisecond);

void BM_CPythonRun(benchmark::State& state) {
  // BM_CPythonCompile may have finalised the interpreter, or a filter may have left that benchmark
  // out; both cases are covered.
  if (!Py_IsInitialized()) Py_Initialize();
  for (auto _ : state) {
    // A new dictionary per pass keeps names defined by one pass out of the next. PyRun_String
    // takes the source text, so compiling it is part of the time.
    PyObject* globals = PyDict_New();
    // Lets the program find range, str and len. PyEval_GetBuiltins() returns a borrowed reference
    // and the dictionary takes its own, so nothing is released here.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String(kPythonPrograms[state.range(0)], Py_file_input, globals, globals);
    if (!result) {
      PyErr_Clear();
      state.SkipWithError("the program failed");
    }
    Py_XDECREF(result);
    Py_DECREF(globals);
  }
}
BENCHMARK(BM_CPythonRun)->DenseRange(0, kRunProgramCount - 1)->Unit(benchmark::kMillisecond);

// ZSL heap blocks in use after a warm run of the integer loop over
// existing variables, against before it (expected 0).
void BM_KavrenWarmLoopBlocks(benchmark::State& state) {
  MSystem::Initialize();
  {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  // Creates i and s on the machine beforehand, so the script assigns to existing variables and its
  // first run does not have to make them.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"i", ctx->NewPointer(nullptr, nullptr)));
  ctx->ReleaseObject(vm->CreateMember(ctx, u"s", ctx->NewPointer(nullptr, nullptr)));
  auto* script = new Kavren::KSScript;
  script->CompileText(vm->GetCompileContext(), u"s = 0; for (i = 0; i < 10000; i++) s = s + i;", nullptr);
  Kavren::KSCodeStream stream(script, 0, -1);
  // The warm run. Blocks that are allocated once and then kept are taken here, before the first
  // count.
  ctx->ReleaseObject(ctx->RunCode(stream, nullptr));
  if (ctx->HasException()) state.SkipWithError("the loop failed");
  int64_t grown = 0;
  for (auto _ : state) {
    // The same stream is used again, and the previous run has moved it forward, so it must be
    // rewound.
    stream.SetPosition(0);
    const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    ctx->ReleaseObject(ctx->RunCode(stream, nullptr));
    // The count is widened to 64 bits before the subtraction, so a run that frees more than it
    // takes gives a negative number and does not wrap around.
    grown += static_cast<int64_t>(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks) - before;
  }
  if (ctx->HasException()) state.SkipWithError("the loop failed");
  // The mean over all passes: 30 blocks gained in 10 passes show as 3.
  state.counters["blocks_per_run"] = static_cast<double>(grown) / static_cast<double>(state.iterations());
  script->Release();
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  }
  MSystem::Finalize();
}
BENCHMARK(BM_KavrenWarmLoopBlocks);


// Serialising a nested object of about 10^5 values (2,000 hash maps, each a
// number, a string and an array of 47 integers) to memory and reading it
// back, against CPython's pickle.dumps and pickle.loads of the same shape.
// Each reports bytes and values per second; compare the rates.
constexpr int64_t kSerialValues = 2000 * (3 + 47) + 2000 + 1;

// Each of the 2000 maps holds a number, a string and an array of 47 integers, which makes 50
// values. With the maps themselves and the root that is 102001, the value of kSerialValues; a
// change to these loops must be made there and in the Python text too.
const char16_t kSerialBuild[] =
    u"HashMap root = new HashMap(); for (int i = 0; i < 2000; i++) { HashMap m = new HashMap();"
    u" m.put(\"n\", i * 0.5); m.put(\"s\", \"item\" + i); var a = []; for (int j = 0; j < 47; j++) a[j] = j;"
    u" m.put(\"a\", a); root.put(\"k\" + i, m); } return root;";

const char kPythonSerialBuild[] =
    "root = {}\n"
    "for i in range(2000):\n"
    "  root['k' + str(i)] = {'n': i * 0.5, 's': 'item' + str(i), 'a': list(range(47))}\n";

// Builds the object once and keeps it for the life of a benchmark. A benchmark declares it first,
// so its destructor, which finalises MSystem, runs after those of all later locals.
struct KavrenSerialFixture {
  KavrenSerialFixture() {
    MSystem::Initialize();
    vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    ctx = new Kavren::KSContext(vm, nullptr);
    auto* script = new Kavren::KSScript;
    script->CompileText(vm->GetCompileContext(), kSerialBuild, nullptr);
    Kavren::KSCodeStream stream(script, 0, -1);
    Kavren::KSObject* value = ctx->RunCode(stream, nullptr);
    // The object is taken out of the returned value before that value is released. root is then
    // held by the fixture, which releases it in the destructor.
    root = Kavren::KSObject::TakeReferredObject(value);
    ctx->ReleaseObject(value);
    script->Release();
  }
  ~KavrenSerialFixture() {
    // Needs the context, so it comes before the context is deleted.
    ctx->ReleaseObject(root);
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    MSystem::Finalize();
  }
  Kavren::KSVirtualMachine* vm;
  Kavren::KSContext* ctx;
  Kavren::KSObject* root = nullptr;
};

void BM_KavrenSerialize(benchmark::State& state) {
  KavrenSerialFixture f;
  // After SkipWithError the loop below makes no pass, so a null root is never written.
  if (!f.root) state.SkipWithError("the object was not built");
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Each pass starts with an empty buffer, so the cost of growing it is measured too.
    MSystem::SSmartBuffer buffer;
    if (Kavren::KSObject::WriteValue(f.root, f.ctx, &buffer) != 0) state.SkipWithError("the write failed");
    bytes = buffer.GetLength();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(kSerialValues * state.iterations());
}
BENCHMARK(BM_KavrenSerialize)->Unit(benchmark::kMillisecond);

void BM_KavrenRestore(benchmark::State& state) {
  KavrenSerialFixture f;
  // Declared after the fixture and therefore destroyed before it, while MSystem is still up.
  MSystem::SSmartBuffer buffer;
  if (!f.root || Kavren::KSObject::WriteValue(f.root, f.ctx, &buffer) != 0) state.SkipWithError("no bytes");
  std::string bytes(static_cast<size_t>(buffer.GetLength()), '\0');
  // Writing left the position at the end of the data. The bytes are then copied into one
  // contiguous string, which the loop can attach as memory.
  buffer.Seek(0, 0);
  buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  for (auto _ : state) {
    // A new reader per pass starts at the first byte; the bytes themselves are not copied again.
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Kavren::KSObject* back = Kavren::KSObject::ReadValue(f.ctx, &file);
    if (!back) state.SkipWithError("the read failed");
    // Freeing the restored object falls inside the measured time, as it does for pickle.loads
    // below.
    f.ctx->ReleaseObject(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
  state.SetItemsProcessed(kSerialValues * state.iterations());
}
BENCHMARK(BM_KavrenRestore)->Unit(benchmark::kMillisecond);

// The pickle module and the object built by kPythonSerialBuild.
struct PythonSerialFixture {
  PythonSerialFixture() {
    if (!Py_IsInitialized()) Py_Initialize();
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String(kPythonSerialBuild, Py_file_input, globals, globals);
    Py_XDECREF(result);
    // Null if the build script failed, since the name is then missing. The reference is borrowed,
    // so it is valid only while globals lives and is not released in the destructor.
    root = PyDict_GetItemString(globals, "root");
    pickle = PyImport_ImportModule("pickle");
  }
  ~PythonSerialFixture() {
    Py_XDECREF(pickle);
    Py_DECREF(globals);
  }
  PyObject* globals;
  PyObject* root;  // borrowed from globals
  PyObject* pickle;
};

void BM_PickleDumps(benchmark::State& state) {
  PythonSerialFixture f;
  if (!f.root || !f.pickle) state.SkipWithError("no pickle");
  Py_ssize_t bytes = 0;
  for (auto _ : state) {
    // The "O" format passes the object as the one argument. No protocol is given, so pickle uses
    // its default.
    PyObject* data = PyObject_CallMethod(f.pickle, "dumps", "O", f.root);
    if (!data) state.SkipWithError("dumps failed");
    bytes = PyBytes_Size(data);
    Py_XDECREF(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(kSerialValues * state.iterations());
}
BENCHMARK(BM_PickleDumps)->Unit(benchmark::kMillisecond);

void BM_PickleLoads(benchmark::State& state) {
  PythonSerialFixture f;
  // The bytes are made once before the loop, so only loads is timed.
  PyObject* data = f.pickle ? PyObject_CallMethod(f.pickle, "dumps", "O", f.root) : nullptr;
  if (!data) state.SkipWithError("dumps failed");
  for (auto _ : state) {
    PyObject* back = PyObject_CallMethod(f.pickle, "loads", "O", data);
    if (!back) state.SkipWithError("loads failed");
    Py_XDECREF(back);
  }
  // data is null when dumps failed, and the rate is then computed from 0 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(data ? PyBytes_Size(data) : 0) * state.iterations());
  state.SetItemsProcessed(kSerialValues * state.iterations());
  Py_XDECREF(data);
}
BENCHMARK(BM_PickleLoads)->Unit(benchmark::kMillisecond);
#endif

// The six programs above as functions: run() is called on each pass,
// interpreted, or after translation with JIT byte 0 (the bytecode machine
// interprets the module) or 1 (native code). 0-2 and 6-8 are the untyped
// programs above; 3-5 declare the types of fib, the loop and the method
// calls, which the compiler resolves inline.
constexpr int kFunctionPrograms = 9;

// Programs 3 to 5 repeat 0 to 2 with declared types; the typed fib is a method, so its run() first
// creates an F. The typed loop keeps its sum in a long, as 500000500000 does not fit into 32 bits.
// The order must match kFunctionKinds, and BM_KavrenFunctionRun and PrintSummary also test for
// these indices.
const char16_t* const kKavrenFunctionPrograms[kFunctionPrograms] = {
    u"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } function run() { return fib(25); }",
    u"function run() { var s = 0; for (var i = 1; i <= 1000000; i++) s += i; return s; }",
    u"class C { var n = 0; function inc() { n++; } } "
    u"function run() { var c = new C(); for (var i = 0; i < 1000000; i++) c.inc(); return c.n; }",
    u"class F { function fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } } "
    u"function run() { F f = new F(); return f.fib(25); }",
    u"function run() { long s = 0; for (int i = 1; i <= 1000000; i++) s += i; return s; }",
    u"class C { int n = 0; function inc() { n++; } } "
    u"function run() { C c = new C(); for (int i = 0; i < 1000000; i++) c.inc(); return c.n; }",
    u"function run() { var s = \"\"; for (var i = 0; i < 100000; i++) s += \"ab\"; return 1; }",
    u"function run() { var m = {}; for (var i = 0; i < 100000; i++) m[\"k\" + i] = i + 0; "
    u"var t = 0; for (var i = 0; i < 100000; i++) t += m[\"k\" + i]; return t; }",
    u"function run() { Int32Pointer p = new Int32Pointer(1000000); for (var i = 0; i < 1000000; i++) p[i] = i; "
    u"var s = 0; for (var i = 0; i < 1000000; i++) s += p[i]; return s; }",
};

// The run program each function program is.
constexpr RunProgram kFunctionKinds[kFunctionPrograms] = {kFib, kLoop, kMethods, kFib, kLoop,
                                                          kMethods, kText, kMap, kTypedFill};

// The Kavren functions' results by run program (the text program returns 1).
const int64_t kFunctionResults[kRunProgramCount] = {75025, 500000500000, 1000000, 1, 4999950000, 499999500000};
// The Lua programs' results (the text one returns the length).
const int64_t kLuaResults[kRunProgramCount] = {75025, 500000500000, 1000000, 200000, 4999950000, 499999500000};

// Encodes each 16-bit unit as one, two or three bytes by its size. For example 0x41 stays one
// byte, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Used for the error messages that the
// benchmark library takes as char strings.
std::string Utf8(const MSystem::SString& text) {
  std::string out;
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    const uint32_t c = text.GetString()[i];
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

// Reads an integer from the value itself or, failing that, from the object it refers to. The
// comparison with value avoids asking the same object twice when it refers to itself. A null value
// gives false, and out counts only when the result is true.
bool IntegerOf(Kavren::KSObject* value, int64_t& out) {
  if (!value) return false;
  if (value->AsInteger(out)) return true;
  Kavren::KSObject* target = value->GetObject();
  return target && target != value && target->AsInteger(out);
}

// The function object a global names (borrowed: the machine holds it).
Kavren::KSFunctionObject* GlobalFunction(Kavren::KSVirtualMachine* vm, Kavren::KSContext* ctx, const char16_t* name) {
  Kavren::KSObject* value = vm->GetMember(ctx, name);
  Kavren::KSObject* target = value ? value->GetObject() : nullptr;
  auto* fn = Kavren::ks_cast<Kavren::KSFunctionObject>(target);
  ctx->ReleaseObject(value);
  return fn;
}

// Finds a method by class and name, or returns null when either is missing. The value found is
// released before the return, so the pointer is borrowed and relies on the class keeping the
// method.
Kavren::KSFunctionObject* MethodOf(Kavren::KSVirtualMachine* vm, Kavren::KSContext* ctx, const char16_t* cls,
                                   const char16_t* name) {
  Kavren::KSClass* owner = vm->FindClass(cls);
  if (!owner) return nullptr;
  Kavren::KSObject* value = owner->GetMethodTable().Find(name);
  auto* fn = Kavren::ks_cast<Kavren::KSFunctionObject>(value ? value->GetObject() : nullptr);
  ctx->ReleaseObject(value);
  return fn;
}

// True only when the function was translated and also has compiled code; a translated function
// without it is left to the evaluator. Looking at prototype 0 is enough here, as each program
// defines a function name once.
bool RunsCompiled(Kavren::KSFunctionObject* fn) {
  if (!fn || fn->GetPrototypeCount() == 0) return false;
  Kavren::KSFunctionPrototype* p = fn->GetPrototype(0);
  return p->IsTranslated() && p->GetCompiledCode() != Kavren::KSFunctionPrototype::kNoCompiledCode;
}

// range(0): the program; range(1): -1 interpreted, 0 or 1 the JIT byte
// of a translation that leaves to the evaluator what compiled code would
// run slower, 2 or 3 the JIT byte (minus 2) of one that compiles every
// function the compiler takes. The label says whether run() and the
// function the time goes into ran compiled or were left to the evaluator.
void BM_KavrenFunctionRun(benchmark::State& state) {
  const auto program = static_cast<int>(state.range(0));
  const auto mode = static_cast<int>(state.range(1));
  // The low bit of the mode: 0 and 2 give JIT byte 0, 1 and 3 give 1. Mode -1 never reaches the
  // translation, so its value does not matter.
  const auto jit = static_cast<uint8_t>(mode & 1);
  MSystem::Initialize();
  {
    auto* vm = new Kavren::KSVirtualMachine;
    vm->Initialize(0);
    auto* ctx = new Kavren::KSContext(vm, nullptr);
    // Stays null in mode -1, where the delete at the end does nothing.
    ZCSMirel2::StandardVM* machine = nullptr;
    Kavren::KSFunctionObject* run = nullptr;
    std::string failure;
    // Calls run() once and reads its integer result. On failure the message is copied into failure
    // before ClearException() drops the exception it comes from. The same lambda serves the checks
    // and the timed loop.
    auto call = [&](int64_t& result) {
      Kavren::KSObject* value = ctx->InvokeFunction(run, nullptr, nullptr, 0, 0, nullptr);
      const bool ok = !ctx->HasException() && IntegerOf(value, result);
      if (!ok) {
        auto* e = Kavren::ks_cast<Kavren::KSException>(ctx->GetPendingException());
        failure = e ? Utf8(e->GetMessage()) : "no integer result";
      }
      ctx->ReleaseObject(value);
      ctx->ClearException();
      return ok;
    };
    int64_t interpreted = 0;
    int64_t result = 0;
    // The chain stops at the first step that fails, and each failure marks the benchmark as
    // skipped, so nothing is timed unless every check passed.
    if (!vm->CompileScript(ctx, kKavrenFunctionPrograms[program], u"bench.ks") || ctx->HasException()) {
      state.SkipWithError("the script did not load");
    } else if (!(run = GlobalFunction(vm, ctx, u"run"))) {
      state.SkipWithError("no run()");
    } else if (!call(interpreted) || interpreted != kFunctionResults[kFunctionKinds[program]]) {
      state.SkipWithError(("the interpreted run gave a wrong result: " + failure).c_str());
    } else if (mode >= 0) {
      // Created only for the translated modes, after the interpreted result is known.
      machine = new ZCSMirel2::StandardVM;
      vm->AttachBytecodeMachine(machine);
      MSystem::SParserErrorLogger logger;
      // The function the time goes into: fib, inc or run itself.
      Kavren::KSFunctionObject* inner = program == 0   ? GlobalFunction(vm, ctx, u"fib")
                                        : program == 3 ? MethodOf(vm, ctx, u"F", u"fib")
                                        : kFunctionKinds[program] == kMethods ? MethodOf(vm, ctx, u"C", u"inc")
                                                                              : run;
      // Must be set before TranslateToModule(), which decides what gets compiled.
      vm->SetCompileEveryFunction(mode >= 2);
      // Errors may be reported in the logger as well as by the return value, so both are tested.
      if (vm->TranslateToModule(0, jit, &logger) != 0 || logger.GetErrorCount() != 0) {
        std::string why = "the translation failed";
        if (logger.GetErrorCount() != 0) why += ": " + Utf8(logger.GetErrorAt(0)->message);
        state.SkipWithError(why.c_str());
      } else if (mode >= 2 && (!RunsCompiled(run) || !RunsCompiled(inner))) {
        state.SkipWithError("a function stayed interpreted");
      } else if (!call(result) || result != interpreted) {
        state.SkipWithError(("the translated run differs from the interpreted one: " + failure).c_str());
      } else {
        // Where inner is run itself, as in the loop, text, map and pointer programs, only the
        // first two labels can occur.
        const bool both = RunsCompiled(run) && RunsCompiled(inner);
        state.SetLabel(both                                      ? "compiled"
                       : !RunsCompiled(run) && !RunsCompiled(inner) ? "left to the evaluator"
                       : RunsCompiled(run)                          ? "run compiled, the callee left"
                                                                    : "run left, the callee compiled");
      }
    }
    // The successful checks above have already called run() at least once, so the first timed pass
    // is not its first call.
    if (!state.error_occurred()) {
      for (auto _ : state) {
        if (!call(result)) state.SkipWithError(("the program failed: " + failure).c_str());
      }
    }
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
    // The virtual machine had this object attached, so it is deleted only after the virtual
    // machine is released.
    delete machine;
  }
  MSystem::Finalize();
}
// Registers 9 programs in 5 modes, 45 runs. The argument names become part of the benchmark names,
// as in BM_KavrenFunctionRun/program:3/jit:-1, and PrintSummary looks the times up by exactly that
// text.
BENCHMARK(BM_KavrenFunctionRun)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {-1, 0, 1, 2, 3}})
    ->ArgNames({"program", "jit"})
    ->Unit(benchmark::kMillisecond);

#ifdef KAVREN_BENCH_LUAJIT
// The same Lua programs on LuaJIT; range(1): 0 its compiler off, 1 on.
void BM_LuaJITRun(benchmark::State& state) {
  const auto program = static_cast<int>(state.range(0));
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // Index 0 with the engine flag switches the compiler for the whole Lua state, so it is set
  // before any program is loaded.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | (state.range(1) ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
  // Checks one run before timing. The result is read only if the run succeeded, and the largest
  // expected value is far below 2^53, so the double holds it exactly.
  if (luaL_dostring(L, kLuaPrograms[program]) != 0 ||
      static_cast<int64_t>(lua_tonumber(L, -1)) != kLuaResults[program])
    state.SkipWithError("wrong result");
  lua_settop(L, 0);
  if (!state.error_occurred()) {
    for (auto _ : state) {
      if (luaL_dostring(L, kLuaPrograms[program]) != 0) state.SkipWithError(lua_tostring(L, -1));
      lua_settop(L, 0);
    }
  }
  lua_close(L);
}
BENCHMARK(BM_LuaJITRun)
    ->ArgsProduct({{kFib, kLoop, kMethods, kText, kMap, kTypedFill}, {0, 1}})
    ->ArgNames({"program", "jit"})
    ->Unit(benchmark::kMillisecond);
#endif


// Keeps each run's time (the median where repetitions give one) and prints
// one summary after the table: per program every Kavren time against every
// peer of this executable, as peer time / Kavren time (above 1: Kavren is
// faster).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual table through the base class, then stores the times. run_name carries no
  // aggregate suffix, so a median and the single runs it comes from share one key. Failed runs are
  // left out and appear as a dash in the summary.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (!r.report_label.empty()) labels[name] = r.report_label;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          times[name] = r.GetAdjustedRealTime();
          // Once a median is stored, later single runs under the same name no longer replace it.
          // Without repetitions there is no median, and the last single time stands.
          medians[name] = true;
        }
      } else if (!medians[name]) {
        times[name] = r.GetAdjustedRealTime();
      }
    }
  }
  void PrintSummary() const {
    static const char* const kNames[kRunProgramCount] = {"fib(25)", "sum 10^6", "10^6 method calls",
                                                         "10^5 text appends", "map 10^5", "Int32Pointer 10^6"};
    struct Peer {
      const char* label;
      std::string name;
    };
    // A name that was never stored gives 0, which the code below prints as a dash. That covers
    // runs removed by a filter as well as failed ones.
    auto at = [&](const std::string& name) {
      const auto it = times.find(name);
      return it == times.end() ? 0.0 : it->second;
    };
    std::printf("\nsummary: peer time / Kavren time (above 1: Kavren is faster; - : not run or failed)\n");
    for (int p = 0; p < kRunProgramCount; ++p) {
      std::vector<Peer> peers;
#ifdef KAVREN_BENCH_LUAJIT
      // These names must match what the library builds from the registrations above. A renamed
      // benchmark or argument would show up only as a dash.
      peers.push_back({"LuaJIT off", "BM_LuaJITRun/program:" + std::to_string(p) + "/jit:0"});
      peers.push_back({"LuaJIT on", "BM_LuaJITRun/program:" + std::to_string(p) + "/jit:1"});
#else
      peers.push_back({"CPython", "BM_CPythonRun/" + std::to_string(p)});
      peers.push_back({"Lua 5.4", "BM_Lua54Run/" + std::to_string(p)});
#endif
      struct Ours {
        std::string label;
        std::string name;
      };
      std::vector<Ours> ours;
#ifndef KAVREN_BENCH_LUAJIT
      ours.push_back({"evaluator (script)", "BM_KavrenRun/" + std::to_string(p)});
#endif
      // Collects every function program of this kind. For fib these are 0 and 3, so the line gets
      // five entries for the untyped form and five marked as typed.
      for (int f = 0; f < kFunctionPrograms; ++f) {
        if (kFunctionKinds[f] != p) continue;
        const std::string typed = f >= 3 && f <= 5 ? " typed" : "";
        const std::string base = "BM_KavrenFunctionRun/program:" + std::to_string(f) + "/jit:";
        ours.push_back({"evaluator" + typed, base + "-1"});
        ours.push_back({"translated jit 0" + typed, base + "0"});
        ours.push_back({"translated jit 1" + typed, base + "1"});
        ours.push_back({"every function compiled jit 0" + typed, base + "2"});
        ours.push_back({"every function compiled jit 1" + typed, base + "3"});
      }
      std::string line = std::string("  ") + kNames[p] + ":";
      for (const Ours& o : ours) {
        const double t = at(o.name);
        const auto label = labels.find(o.name);
        // The times are in milliseconds because every benchmark looked up here is registered with
        // that unit.
        line += "  " + o.label + (label == labels.end() ? std::string() : " (" + label->second + ")") + " " +
                (t > 0 ? Format(t) + " ms" : std::string("-"));
        for (const Peer& peer : peers) {
          const double q = at(peer.name);
          // Both times must be present for a ratio. A peer at 100 ms against Kavren at 50 ms gives
          // 2.00x, and at 25 ms it gives 0.50x in the form 0.5x.
          line += " / " + std::string(peer.label) + " " + (t > 0 && q > 0 ? Format(q / t) + "x" : std::string("-"));
        }
        line += ";";
      }
      std::printf("%s\n", line.c_str());
    }
  }

 private:
  static std::string Format(double value) {
    char buffer[32];
    // Keeps the numbers short at any size: 250.4 prints as 250, 12.5 as 12.50 and 0.01234 as
    // 0.0123.
    std::snprintf(buffer, sizeof buffer, value >= 100 ? "%.0f" : value >= 1 ? "%.2f" : "%.3g", value);
    return buffer;
  }
  std::map<std::string, double> times;
  std::map<std::string, bool> medians;
  std::map<std::string, std::string> labels;
};

}  // namespace

// Written out in place of BENCHMARK_MAIN() so that the reporter is at hand after the run.
// Initialize() takes the library's own flags out of argv, and any argument still left ends the
// program with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Comes after all benchmarks have finished, since a ratio needs the times of both sides.
  reporter.PrintSummary();
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}
