// Script arrays and maps against the C++ library and CPython in one run.
// Array: 1,000,000 appends (the element store and the add native), 10,000
// inserts at 0 (the insert native), 10,000 removals from the middle of
// 20,000 (RemoveAt) and a findPtr over 100,000 elements for the last one,
// against std::vector of intrusively counted pointers and Python lists.
// Map: 100,000 SetElementAs of distinct names, 1,000,000 GetElementAs
// (half hits, half misses) and 10,000 RemoveAs from 20,000 entries, against
// std::map<std::u16string, ...>, std::unordered_map and Python dicts. A
// map's removal renumbers every name above the removed index, so it is
// linear in the map's size: its case is reported apart. Each case reports
// ns per operation ("per_op"); natives are called through the machine's
// function objects, which includes the call's frame set-up.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

using namespace Vantor;

// These sizes are written out again as literals inside kPythonPrograms (1000000 appends, 10000
// inserts, 20000 entries, 100000 names and so on). The C++ and Python cases stay comparable, and
// per_op stays right for Python, only while both places agree, so a changed constant needs the
// same change in the Python text.
constexpr int64_t kAdds = 1000000;
constexpr int64_t kInserts = 10000;
constexpr int64_t kRemoveFrom = 20000;
constexpr int64_t kRemoves = 10000;
constexpr int64_t kFindOver = 100000;
constexpr int64_t kFinds = 20;
constexpr int64_t kNames = 100000;
constexpr int64_t kLookUps = 1000000;

// Call this after the timing loop, since state.iterations() holds the number of finished passes
// only then. kIsRate divides the total operations by the measured time and kInvert turns the rate
// over into seconds per operation. For example, 5 passes of 1,000,000 operations in 0.05 s give
// 100,000,000 per second, reported as 10 ns.
void SetPerOp(benchmark::State& state, int64_t count) {
  state.counters["per_op"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One machine, its context and one boxed integer, shared by the array and map cases. Storing the
// same object everywhere keeps element allocation out of the figures, so what is timed is the
// container and the reference counting. There is no destructor: the three objects live until the
// process ends.
struct Machine {
  Machine() {
    vm = new LVirtualMachine();
    vm->Initialize();
    // The machine is initialised and made current before the context is built on it, and the boxed
    // integer comes last because its class is taken from the initialised machine.
    vm->SetCurrent();
    context = new LContext(vm);
    context->SetCurrent();
    element = new LIntegerObj(vm->GetIntegerClass(), 1);
  }
  // Finds a native by name: m_names gives a list of indices into m_functions, and the first one is
  // used, so for an overloaded name the first entry decides. A missing name aborts the run instead
  // of letting a case time nothing. The pointer is borrowed from the table, which keeps its own
  // count.
  LFunctionObj* Method(LClass* cls, const char16_t* name) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) std::abort();
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  // One object counted once more for the value it goes into.
  LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LVirtualMachine* vm;
  LContext* context;
  LObject* element;
};

// Built on the first call and kept. Callers reach it before their loop or while the timer is
// paused, so set-up time does not enter a result.
Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Writes i as six zero-padded digits over positions 3 to 8, lowest digit last: 1234 gives
// "key001234". Digits above the sixth are dropped, so names are distinct only for i from 0 to
// 999999. The fixed width makes text order equal number order, and the Python programs form the
// same names with 'key%06d'.
std::u16string Name(int64_t i) {
  std::u16string name = u"key000000";
  for (int k = 8; k >= 3; k--, i /= 10) name[size_t(k)] = char16_t(u'0' + i % 10);
  return name;
}

// Names for offset up to offset + count - 1, in ascending order: Names(3, 5) gives key000005,
// key000006 and key000007.
std::vector<std::u16string> Names(int64_t count, int64_t offset = 0) {
  std::vector<std::u16string> names;
  for (int64_t i = 0; i < count; i++) names.push_back(Name(i + offset));
  return names;
}

// Returns a new array whose slots all hold the shared element. The caller owns the result and
// wraps it in an LPtr, which takes over the count.
LArrayObj* ArrayOf(int64_t count) {
  Machine& m = TheMachine();
  auto* array = new LArrayObj(m.vm->GetArrayClass());
  for (int64_t i = 0; i < count; i++) {
    // The array keeps the count added here as its own. The object that SetElementAt hands back is
    // released, so nothing stays counted after the call.
    LPtr<LObject>::AddRef(m.element);
    LPtr<LObject>::Release(array->SetElementAt(i, m.element));
  }
  return array;
}

// ---- Array ----

void BM_Vantor_ArrayStore(benchmark::State& state) {
  Machine& m = TheMachine();
  // The array is made and destroyed inside the pass, so releasing its million elements is part of
  // the time. The vector and Python append cases also free their containers while timed.
  for (auto _ : state) {
    LPtr<LArrayObj> array(new LArrayObj(m.vm->GetArrayClass()));
    // Index i equals the current length, so each store lands one past the end and grows the array
    // by one.
    for (int64_t i = 0; i < kAdds; i++) {
      LPtr<LObject>::AddRef(m.element);
      LPtr<LObject>::Release(array->SetElementAt(i, m.element));
    }
    benchmark::DoNotOptimize(array->m_elements.size());
  }
  SetPerOp(state, kAdds);
}

void BM_Vantor_ArrayAddNative(benchmark::State& state) {
  Machine& m = TheMachine();
  // Looked up once before the loop, so the search by name is not part of the time per call.
  LFunctionObj* add = m.Method(m.vm->GetArrayClass(), u"add");
  for (auto _ : state) {
    LPtr<LArrayObj> array(new LArrayObj(m.vm->GetArrayClass()));
    for (int64_t i = 0; i < kAdds; i++) {
      // The receiver goes first and the element second. Each value gets a count of its own through
      // Obj, so the LPtr in this scope still holds the array after the call.
      LValue arguments[2] = {m.Obj(array.Ptr()), m.Obj(m.element)};
      benchmark::DoNotOptimize(m.context->SyncCallFunction(add, arguments, 2).value.m_slot);
    }
    benchmark::DoNotOptimize(array->m_elements.size());
  }
  SetPerOp(state, kAdds);
}

void BM_Std_VectorPushBack(benchmark::State& state) {
  Machine& m = TheMachine();
  for (auto _ : state) {
    // No reserve() is made, so the vector's regrowth is timed, as it is for the script array.
    std::vector<LPtr<LObject>> vector;
    for (int64_t i = 0; i < kAdds; i++) {
      LPtr<LObject>::AddRef(m.element);
      // The LPtr built in place takes over the count added on the line before; it does not add
      // another.
      vector.emplace_back(m.element);
    }
    benchmark::DoNotOptimize(vector.size());
  }
  SetPerOp(state, kAdds);
}

void BM_Vantor_ArrayInsertNative(benchmark::State& state) {
  Machine& m = TheMachine();
  LFunctionObj* insert = m.Method(m.vm->GetArrayClass(), u"insert");
  for (auto _ : state) {
    LPtr<LArrayObj> array(new LArrayObj(m.vm->GetArrayClass()));
    for (int64_t i = 0; i < kInserts; i++) {
      // The index is passed as a typed 64-bit integer between the receiver and the element. It is
      // always 0, the worst place for contiguous storage.
      LValue arguments[3] = {m.Obj(array.Ptr()), LValue(typeInt64, 0), m.Obj(m.element)};
      benchmark::DoNotOptimize(m.context->SyncCallFunction(insert, arguments, 3).value.m_slot);
    }
    benchmark::DoNotOptimize(array->m_elements.size());
  }
  SetPerOp(state, kInserts);
}

void BM_Std_VectorInsertFront(benchmark::State& state) {
  Machine& m = TheMachine();
  for (auto _ : state) {
    std::vector<LPtr<LObject>> vector;
    for (int64_t i = 0; i < kInserts; i++) {
      LPtr<LObject>::AddRef(m.element);
      // Each insert at the front shifts everything already stored: 0 + 1 + ... + 9999 makes
      // 49,995,000 shifts over the pass, about 5,000 for each insert.
      vector.emplace(vector.begin(), m.element);
    }
    benchmark::DoNotOptimize(vector.size());
  }
  SetPerOp(state, kInserts);
}

void BM_Vantor_ArrayRemoveMiddle(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Filling 20,000 slots happens with the timer paused. It is also where this case first reaches
    // TheMachine().
    LPtr<LArrayObj> array(ArrayOf(kRemoveFrom));
    state.ResumeTiming();
    // The middle is worked out again for each removal because the array shrinks: the first index
    // is 20000 / 2 = 10000, the next 19999 / 2 = 9999, and the last 10001 / 2 = 5000. The 10,000
    // elements left over are released with the timer running.
    for (int64_t i = 0; i < kRemoves; i++) array->RemoveAt(int64_t(array->m_elements.size() / 2));
    benchmark::DoNotOptimize(array->m_elements.size());
  }
  SetPerOp(state, kRemoves);
}

void BM_Std_VectorEraseMiddle(benchmark::State& state) {
  Machine& m = TheMachine();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<LPtr<LObject>> vector;
    for (int64_t i = 0; i < kRemoveFrom; i++) {
      LPtr<LObject>::AddRef(m.element);
      vector.emplace_back(m.element);
    }
    state.ResumeTiming();
    // Follows the same sequence of indices as the script array, so both shift the same stretch of
    // elements at every step.
    for (int64_t i = 0; i < kRemoves; i++) vector.erase(vector.begin() + std::ptrdiff_t(vector.size() / 2));
    benchmark::DoNotOptimize(vector.size());
  }
  SetPerOp(state, kRemoves);
}

// The last element is a distinct object: each search walks all 100,000.
void BM_Vantor_ArrayFindPtrNative(benchmark::State& state) {
  Machine& m = TheMachine();
  LFunctionObj* findPtr = m.Method(m.vm->GetArrayClass(), u"findPtr");
  LPtr<LArrayObj> array(ArrayOf(kFindOver - 1));
  LPtr<LObject> last(new LIntegerObj(m.vm->GetIntegerClass(), 2));
  // The local LPtr keeps its own count on the object, so the array needs this second one. Without
  // it both would give back the same count.
  LPtr<LObject>::AddRef(last.Ptr());
  array->SetElementAt(kFindOver - 1, last.Ptr());
  for (auto _ : state) {
    for (int64_t i = 0; i < kFinds; i++) {
      LValue arguments[2] = {m.Obj(array.Ptr()), m.Obj(last.Ptr())};
      const auto result = m.context->SyncCallFunction(findPtr, arguments, 2);
      // The result must be the last index, 99999. Checking each answer makes sure the whole array
      // was searched and also keeps the call from being dropped.
      if (int64_t(result.value.m_slot) != kFindOver - 1) std::abort();
    }
  }
  // Counts elements walked, not searches: 20 searches of 100,000 elements are 2,000,000
  // operations, so per_op is the time per element compared.
  SetPerOp(state, kFinds * kFindOver);
}

void BM_Std_VectorFind(benchmark::State& state) {
  Machine& m = TheMachine();
  std::vector<LPtr<LObject>> vector;
  for (int64_t i = 0; i < kFindOver - 1; i++) {
    LPtr<LObject>::AddRef(m.element);
    vector.emplace_back(m.element);
  }
  LPtr<LObject> last(new LIntegerObj(m.vm->GetIntegerClass(), 2));
  // Copies the LPtr, so the vector holds a count beside the local one.
  vector.push_back(last);
  for (auto _ : state) {
    for (int64_t i = 0; i < kFinds; i++) {
      // Compares addresses, not the integers inside the objects, so the shared element never
      // matches although it has the same class.
      auto found = std::find_if(vector.begin(), vector.end(), [&](const LPtr<LObject>& p) { return p.Ptr() == last.Ptr(); });
      benchmark::DoNotOptimize(found);
    }
  }
  SetPerOp(state, kFinds * kFindOver);
}

// ---- Map ----

void BM_Vantor_MapSetElementAs(benchmark::State& state) {
  Machine& m = TheMachine();
  // The names are formed once before the loop, so building their text is not timed. They arrive in
  // ascending order, which for std::map means that every insert goes to the right-hand end.
  const auto names = Names(kNames);
  for (auto _ : state) {
    LPtr<LMapObj> map(new LMapObj(m.vm->GetMapClass()));
    for (const auto& name : names) {
      LPtr<LObject>::AddRef(m.element);
      LPtr<LObject>::Release(map->SetElementAs(name, m.element));
    }
    benchmark::DoNotOptimize(map->m_elements.size());
  }
  SetPerOp(state, kNames);
}

// One body for both standard tables, so their results differ only by the container. Each emplace
// copies the key into the table, and the table is destroyed inside the timed pass.
template <class Table>
void StdInsert(benchmark::State& state) {
  Machine& m = TheMachine();
  const auto names = Names(kNames);
  for (auto _ : state) {
    Table table;
    for (const auto& name : names) {
      LPtr<LObject>::AddRef(m.element);
      table.emplace(name, LPtr<LObject>(m.element));
    }
    benchmark::DoNotOptimize(table.size());
  }
  SetPerOp(state, kNames);
}
void BM_Std_MapInsert(benchmark::State& state) { StdInsert<std::map<std::u16string, LPtr<LObject>>>(state); }
void BM_Std_UnorderedMapInsert(benchmark::State& state) {
  StdInsert<std::unordered_map<std::u16string, LPtr<LObject>>>(state);
}

// Half of the names asked for are present, half are not.
std::vector<std::u16string> LookUpNames() {
  std::vector<std::u16string> names;
  // 7919 shares no factor with 200,000, so the index visits every number below 200,000 once per
  // 200,000 steps, in a scattered order, and does so five times in all. Only names below 100,000
  // are stored, which makes exactly 500,000 hits. For instance, i = 12 asks for key095028, a hit,
  // and i = 13 for key102947, a miss.
  for (int64_t i = 0; i < kLookUps; i++) names.push_back(Name((i * 7919) % (2 * kNames)));
  return names;
}

void BM_Vantor_MapGetElementAs(benchmark::State& state) {
  Machine& m = TheMachine();
  LPtr<LMapObj> map(new LMapObj(m.vm->GetMapClass()));
  for (const auto& name : Names(kNames)) {
    LPtr<LObject>::AddRef(m.element);
    map->SetElementAs(name, m.element);
  }
  const auto asked = LookUpNames();
  for (auto _ : state) {
    int64_t hits = 0;
    for (const auto& name : asked) {
      LObject* found = map->GetElementAs(name);
      hits += found ? 1 : 0;
      // GetElementAs hands out a counted reference, so each hit is given back here. The call is
      // made for misses too, with a null pointer.
      LPtr<LObject>::Release(found);
    }
    benchmark::DoNotOptimize(hits);
  }
  SetPerOp(state, kLookUps);
}

// The peers hand out a counted reference as GetElementAs does.
template <class Table>
void StdFind(benchmark::State& state) {
  Machine& m = TheMachine();
  Table table;
  for (const auto& name : Names(kNames)) {
    LPtr<LObject>::AddRef(m.element);
    table.emplace(name, LPtr<LObject>(m.element));
  }
  const auto asked = LookUpNames();
  for (auto _ : state) {
    int64_t hits = 0;
    for (const auto& name : asked) {
      auto found = table.find(name);
      if (found != table.end()) {
        // The copy adds a count and the end of the block drops it, the same pair of steps as in
        // the script map's case.
        LPtr<LObject> held = found->second;
        hits += held ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  SetPerOp(state, kLookUps);
}
void BM_Std_MapFind(benchmark::State& state) { StdFind<std::map<std::u16string, LPtr<LObject>>>(state); }
void BM_Std_UnorderedMapFind(benchmark::State& state) {
  StdFind<std::unordered_map<std::u16string, LPtr<LObject>>>(state);
}

void BM_Vantor_MapRemoveAs(benchmark::State& state) {
  Machine& m = TheMachine();
  const auto names = Names(kRemoveFrom);
  for (auto _ : state) {
    state.PauseTiming();
    LPtr<LMapObj> map(new LMapObj(m.vm->GetMapClass()));
    for (const auto& name : names) {
      LPtr<LObject>::AddRef(m.element);
      map->SetElementAs(name, m.element);
    }
    state.ResumeTiming();
    // Takes every second name, so each one is present and is removed once, leaving the 10,000 odd
    // ones. When name 2i goes, i odd names lie below it and 19999 - 2i entries above it, which is
    // about 10,000 entries to renumber for an average removal.
    for (int64_t i = 0; i < kRemoves; i++) map->RemoveAs(names[size_t(i * 2)]);
    benchmark::DoNotOptimize(map->m_elements.size());
  }
  SetPerOp(state, kRemoves);
}

// Erases the same even names in the same order as the script map's case, from a table filled while
// the timer is paused.
template <class Table>
void StdErase(benchmark::State& state) {
  Machine& m = TheMachine();
  const auto names = Names(kRemoveFrom);
  for (auto _ : state) {
    state.PauseTiming();
    Table table;
    for (const auto& name : names) {
      LPtr<LObject>::AddRef(m.element);
      table.emplace(name, LPtr<LObject>(m.element));
    }
    state.ResumeTiming();
    for (int64_t i = 0; i < kRemoves; i++) table.erase(names[size_t(i * 2)]);
    benchmark::DoNotOptimize(table.size());
  }
  SetPerOp(state, kRemoves);
}
void BM_Std_MapErase(benchmark::State& state) { StdErase<std::map<std::u16string, LPtr<LObject>>>(state); }
void BM_Std_UnorderedMapErase(benchmark::State& state) {
  StdErase<std::unordered_map<std::u16string, LPtr<LObject>>>(state);
}

// ---- CPython ----

const char* const kPythonPrograms = R"(
element = object()
def adds():
    a = []
    for i in range(1000000):
        a.append(element)
    return a
def inserts():
    a = []
    for i in range(10000):
        a.insert(0, element)
    return a
def removes(a):
    for i in range(10000):
        del a[len(a) // 2]
def make_removes():
    return [element] * 20000
last = object()
find_over = [element] * 99999 + [last]
def finds():
    for i in range(20):
        find_over.index(last)
names = ['key%06d' % i for i in range(100000)]
def sets():
    d = {}
    for n in names:
        d[n] = element
    return d
table = {n: element for n in names}
asked = ['key%06d' % ((i * 7919) % 200000) for i in range(1000000)]
def gets():
    hits = 0
    g = table.get
    for n in asked:
        if g(n) is not None:
            hits += 1
    return hits
remove_names = ['key%06d' % i for i in range(20000)]
def make_dict():
    return {n: element for n in remove_names}
def dels(d):
    for i in range(10000):
        del d[remove_names[i * 2]]
)";

// Starts the interpreter and runs the programs once. The same dict serves as globals and locals,
// so the functions find the module-level lists through it. The run also builds those lists and
// tables, so callers make this call before their timing loop. A Python error aborts.
PyObject* PythonGlobals() {
  static PyObject* globals = [] {
    Py_Initialize();
    PyObject* dict = PyDict_New();
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String(kPythonPrograms, Py_file_input, dict, dict);
    if (!result) std::abort();
    Py_DECREF(result);
    return dict;
  }();
  return globals;
}

// Calls a function defined in kPythonPrograms, with one argument or none. The function pointer is
// borrowed from the dict and is not released; the result is a new reference that the caller must
// drop. A raised exception aborts.
PyObject* PythonCall(const char* name, PyObject* argument = nullptr) {
  PyObject* function = PyDict_GetItemString(PythonGlobals(), name);
  PyObject* result = argument ? PyObject_CallOneArg(function, argument) : PyObject_CallNoArgs(function);
  if (!result) std::abort();
  return result;
}

void PythonRun(benchmark::State& state, const char* name, int64_t count) {
  PythonGlobals();
  // Dropping the result inside the loop frees the list or dict that was built, so its destruction
  // is timed as well.
  for (auto _ : state) Py_DECREF(PythonCall(name));
  SetPerOp(state, count);
}

// A fresh container made outside the timing, then worked on.
void PythonRunOn(benchmark::State& state, const char* make, const char* name, int64_t count) {
  PythonGlobals();
  for (auto _ : state) {
    state.PauseTiming();
    PyObject* container = PythonCall(make);
    state.ResumeTiming();
    Py_DECREF(PythonCall(name, container));
    // The timer is stopped again so that freeing what is left in the container is not counted,
    // then restarted because the loop expects it to be running when the next pass begins.
    state.PauseTiming();
    Py_DECREF(container);
    state.ResumeTiming();
  }
  SetPerOp(state, count);
}

void BM_Python_ListAppend(benchmark::State& state) { PythonRun(state, "adds", kAdds); }
void BM_Python_ListInsertFront(benchmark::State& state) { PythonRun(state, "inserts", kInserts); }
void BM_Python_ListDelMiddle(benchmark::State& state) { PythonRunOn(state, "make_removes", "removes", kRemoves); }
// Counted per element walked, like the other two find cases.
void BM_Python_ListIndex(benchmark::State& state) { PythonRun(state, "finds", kFinds * kFindOver); }
void BM_Python_DictSet(benchmark::State& state) { PythonRun(state, "sets", kNames); }
void BM_Python_DictGet(benchmark::State& state) { PythonRun(state, "gets", kLookUps); }
void BM_Python_DictDel(benchmark::State& state) { PythonRunOn(state, "make_dict", "dels", kRemoves); }

// Registration order is report order: each operation lists its Vantor, standard library and Python
// rows together. The millisecond unit applies to the time per whole pass; per_op is scaled apart
// from it.
BENCHMARK(BM_Vantor_ArrayStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_ArrayAddNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_VectorPushBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_ListAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_ArrayInsertNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_VectorInsertFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_ListInsertFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_ArrayRemoveMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_VectorEraseMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_ListDelMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_ArrayFindPtrNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_VectorFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_ListIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_MapSetElementAs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_MapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_UnorderedMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_DictSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_MapGetElementAs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_MapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_UnorderedMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_DictGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_MapRemoveAs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_MapErase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_UnorderedMapErase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_DictDel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
