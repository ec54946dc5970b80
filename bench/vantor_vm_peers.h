// The Lua 5.4 and CPython peers of the interpreter benchmarks: the same
// programs as the Vantor ones, compiled once outside the timed loops, and
// their runners. Included once per binary, inside its unnamed namespace
// after `using namespace VantorBench` (the binary includes Python.h first,
// and lua.h, lauxlib.h and lualib.h).
#pragma once

// Runs the peer programs by name in one Lua state and one Python dictionary, each set up at first
// use and kept for the whole process. The loop counts are written into the script texts, so they
// must change together with kSumCount and kLoopCount or the per-step times no longer compare.
const char* const kLuaPrograms = R"(
function sum() local s = 0 for i = 0, 9999999 do s = s + i end return s end
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function field() local t = {x = 0} for i = 1, 1000000 do t.x = t.x + 1 end return t.x end
function natives() local add = add for i = 0, 999999 do add(i, 1) end end
function empty() end
)";

int LuaAdd(lua_State* lua) {
  lua_pushinteger(lua, luaL_checkinteger(lua, 1) + luaL_checkinteger(lua, 2));
  return 1;
}

lua_State* Lua() {
  static lua_State* lua = [] {
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    lua_register(state, "add", LuaAdd);
    if (luaL_dostring(state, kLuaPrograms) != LUA_OK) abort();
    return state;
  }();
  return lua;
}

void LuaRun(const char* name, int arguments, lua_Integer argument) {
  lua_State* lua = Lua();
  lua_getglobal(lua, name);
  if (arguments) lua_pushinteger(lua, argument);
  // One result is requested even from functions that return none; Lua then supplies nil, so the
  // read and the pop below still find a value.
  lua_call(lua, arguments, 1);
  benchmark::DoNotOptimize(lua_tointeger(lua, -1));
  lua_pop(lua, 1);
}

const char* const kPythonPrograms = R"(
def sum_loop():
    s = 0
    i = 0
    while i < 10000000:
        s += i
        i += 1
    return s
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
class Holder:
    def __init__(self):
        self.x = 0
def field():
    t = Holder()
    for i in range(1000000):
        t.x = t.x + 1
    return t.x
def natives():
    f = add
    for i in range(1000000):
        f(i, 1)
def empty():
    pass
)";

PyObject* PythonAdd(PyObject*, PyObject* const* arguments, Py_ssize_t count) {
  if (count != 2) return nullptr;
  return PyLong_FromLongLong(PyLong_AsLongLong(arguments[0]) + PyLong_AsLongLong(arguments[1]));
}
// METH_FASTCALL tells CPython the real signature behind the cast: an argument array and a count.
// The function object keeps a pointer to this entry, so it needs static storage.
PyMethodDef g_pythonAdd = {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(PythonAdd)), METH_FASTCALL,
                           nullptr};

PyObject* PythonGlobals() {
  static PyObject* globals = [] {
    Py_Initialize();
    PyObject* dict = PyDict_New();
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    PyObject* add = PyCFunction_New(&g_pythonAdd, nullptr);
    PyDict_SetItemString(dict, "add", add);
    // The dictionary holds its own reference, so the local one is dropped.
    Py_DECREF(add);
    // The same dictionary serves as globals and locals, which lets fib find itself by name.
    PyObject* result = PyRun_String(kPythonPrograms, Py_file_input, dict, dict);
    if (!result) abort();
    Py_DECREF(result);
    return dict;
  }();
  return globals;
}

void PythonRun(const char* name, PyObject* argument) {
  // This lookup returns a borrowed reference, so only the result is released.
  PyObject* function = PyDict_GetItemString(PythonGlobals(), name);
  PyObject* result = argument ? PyObject_CallOneArg(function, argument) : PyObject_CallNoArgs(function);
  if (!result) abort();
  Py_DECREF(result);
}
