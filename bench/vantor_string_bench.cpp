// Script strings against the C++ library and CPython in one run:
// (a) a text of 1,000,000 units built from 100,000 pieces of 10 with
// StringBuf "+=" (its operator routine), std::u16string::append, and
// Python's ''.join and += loop; (b) 1,000,000 integer and number texts
// through String's integerOf/numberOf natives (called from C++ through the
// machine's function objects) and the formatters under them, against
// std::to_chars and Python's str(); (c) a 1,000,000-unit comma text split
// with "/" against a std::u16string::find loop and str.split; (d)
// 1,000,000 integer texts read by asInteger (native and the reader under it)
// against std::from_chars. Each reports ns per piece, number or element
// ("per_op"). The natives' calls through function objects include the
// call's frame set-up; the plain forms are the formatters and the reader
// those natives run.
#include <Python.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "vantor/classes/vantor_string_natives.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

using namespace Vantor;

// The Python programs repeat these sizes as literals, with 125000 copies of an eight-character
// text for the split. Both places must change together.
constexpr int64_t kPieces = 100000;
constexpr int64_t kNumbers = 1000000;
constexpr int64_t kSplitUnits = 1000000;

// Must follow the timing loop, when state.iterations() is final. The inverted rate gives seconds
// per operation: 10 passes of 100,000 pieces in 0.02 s give 20 ns.
void SetPerOp(benchmark::State& state, int64_t count) {
  state.counters["per_op"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A ready machine with a current context, shared by the cases and kept until the process ends. It
// finds String's natives in two ways: class-level functions by their function list, methods on a
// string by the class's function table.
struct Machine {
  Machine() {
    vm = new LVirtualMachine();
    vm->Initialize();
    vm->SetCurrent();
    context = new LContext(vm);
    context->SetCurrent();
  }
  LFunctionObj* Static(const char16_t* name) {
    LFunctionList* list = vm->GetStringClass()->GetFunctionListAs(name);
    // A missing or empty list aborts here, before the first element is read.
    if (!list || list->m_functions.empty()) std::abort();
    return list->m_functions[0].Ptr();
  }
  LFunctionObj* Method(const char16_t* name) {
    LFunctionTable& table = vm->GetStringClass()->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end()) std::abort();
    // The value under the name is a list of indices into m_functions; the first is used.
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  LVirtualMachine* vm;
  LContext* context;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Ten units with the number in positions 5 to 9, so Piece(42) is "piece00042". Five digits keep
// all 100,000 pieces distinct.
std::u16string Piece(int64_t i) {
  std::u16string piece = u"piece00000";
  for (int k = 9; k >= 5; k--, i /= 10) piece[size_t(k)] = char16_t(u'0' + i % 10);
  return piece;
}

std::u16string CommaText() {
  std::u16string text;
  // Appends eight units at a time until the size is reached. 1,000,000 / 8 = 125,000 copies fit
  // exactly, so resize cuts nothing and the text ends in a comma. Another size could end in the
  // middle of a copy.
  for (int64_t i = 0; text.size() < size_t(kSplitUnits); i++) text += u"abcdefg,";
  text.resize(size_t(kSplitUnits));
  return text;
}

// ---- (a) building a text ----

void BM_Vantor_StringBufAppend(benchmark::State& state) {
  Machine& machine = TheMachine();
  std::vector<LPtr<LObject>> pieces;
  // The script strings are created before the loop, so only the appending is timed.
  for (int64_t i = 0; i < kPieces; i++) pieces.emplace_back(machine.context->NewString(LString(Piece(i))));
  for (auto _ : state) {
    LPtr<LStringBufObj> buffer(new LStringBufObj(machine.vm->GetStringBufClass(), u""));
    // The operator routine takes its operands as 64-bit slots holding object addresses. The object
    // it returns is released after each append, so the counts do not grow with the number of
    // pieces.
    const uint64_t left = reinterpret_cast<uint64_t>(buffer.Ptr());
    for (const auto& piece : pieces)
      LPtr<LObject>::Release(reinterpret_cast<LObject*>(OpStringBufAppend(left, uint64_t(piece.Ptr()), 0)));
    benchmark::DoNotOptimize(buffer->m_text.size());
  }
  SetPerOp(state, kPieces);
}

void BM_Std_U16Append(benchmark::State& state) {
  std::vector<std::u16string> pieces;
  for (int64_t i = 0; i < kPieces; i++) pieces.push_back(Piece(i));
  for (auto _ : state) {
    std::u16string text;
    // No capacity is reserved, so the text's regrowth is part of the time.
    for (const auto& piece : pieces) text.append(piece);
    benchmark::DoNotOptimize(text.size());
  }
  SetPerOp(state, kPieces);
}

// ---- CPython ----

const char* const kPythonPrograms = R"(
pieces = ['piece%05d' % (i % 100000) for i in range(100000)]
def join():
    return ''.join(pieces)
def plus():
    s = ''
    for p in pieces:
        s += p
    return s
def ints():
    for i in range(1000000):
        str(i * 7919 - 3000000000)
def floats():
    for i in range(1000000):
        str(i * 0.37)
comma = ('abcdefg,' * 125000)
def split():
    return comma.split(',')
)";

// Runs the programs once, with one dict as globals and locals so that the functions see the lists
// made beside them. Cases call this before their loop to keep interpreter start-up out of the
// time.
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

// The function is a borrowed reference and is not released. The result is owned here, and dropping
// it puts the freeing of the built text or list inside the timing.
void PythonRun(const char* name) {
  PyObject* function = PyDict_GetItemString(PythonGlobals(), name);
  PyObject* result = PyObject_CallNoArgs(function);
  if (!result) std::abort();
  Py_DECREF(result);
}

void BM_Python_Join(benchmark::State& state) {
  PythonGlobals();
  for (auto _ : state) PythonRun("join");
  SetPerOp(state, kPieces);
}
void BM_Python_PlusEquals(benchmark::State& state) {
  PythonGlobals();
  // CPython can extend a string in place while the loop variable holds its only reference, so this
  // loop need not copy the whole text at each step.
  for (auto _ : state) PythonRun("plus");
  SetPerOp(state, kPieces);
}

// ---- (b) number texts ----

void BM_Vantor_IntegerOfNative(benchmark::State& state) {
  Machine& machine = TheMachine();
  LFunctionObj* integerOf = machine.Static(u"integerOf");
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      // The values run from -3,000,000,000 to 4,918,992,081, turning positive at i = 378,836, so
      // both signs and numbers beyond 32 bits are covered. The value travels as its two's
      // complement bits in an unsigned slot.
      LValue argument(typeInt64, uint64_t(i * 7919 - 3000000000));
      benchmark::DoNotOptimize(machine.context->SyncCallFunction(integerOf, &argument, 1));
    }
  }
  SetPerOp(state, kNumbers);
}
void BM_Vantor_IntegerOf(benchmark::State& state) {
  LString text;
  for (auto _ : state) {
    // Every call writes into the same LString, so no new text object is made for each number.
    for (int64_t i = 0; i < kNumbers; i++) benchmark::DoNotOptimize(text.IntegerOf(i * 7919 - 3000000000, 0, 10));
  }
  SetPerOp(state, kNumbers);
}
void BM_Std_ToCharsInteger(benchmark::State& state) {
  // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buffer[32];
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, i * 7919 - 3000000000));
      // Makes the compiler treat the buffer as read, so the digits must really be written on each
      // step.
      benchmark::ClobberMemory();
    }
  }
  SetPerOp(state, kNumbers);
}
void BM_Python_IntegerStr(benchmark::State& state) {
  PythonGlobals();
  for (auto _ : state) PythonRun("ints");
  SetPerOp(state, kNumbers);
}

void BM_Vantor_NumberOfNative(benchmark::State& state) {
  Machine& machine = TheMachine();
  LFunctionObj* numberOf = machine.Static(u"numberOf");
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      // The slot carries the double's bit pattern. An ordinary conversion to an integer would turn
      // 0.37 into 0.
      LValue argument(typeDouble, std::bit_cast<uint64_t>(double(i) * 0.37));
      benchmark::DoNotOptimize(machine.context->SyncCallFunction(numberOf, &argument, 1));
    }
  }
  SetPerOp(state, kNumbers);
}
void BM_Vantor_NumberOf(benchmark::State& state) {
  LString text;
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) benchmark::DoNotOptimize(text.NumberOf(double(i) * 0.37, 0, false));
  }
  SetPerOp(state, kNumbers);
}
void BM_Std_ToCharsDouble(benchmark::State& state) {
  char buffer[64];
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      // Without a format or precision, to_chars gives the shortest text that reads back to the
      // same double, as Python's str() does.
      benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, double(i) * 0.37));
      benchmark::ClobberMemory();
    }
  }
  SetPerOp(state, kNumbers);
}
void BM_Python_NumberStr(benchmark::State& state) {
  PythonGlobals();
  for (auto _ : state) PythonRun("floats");
  SetPerOp(state, kNumbers);
}

// ---- (c) splitting ----

void BM_Vantor_Split(benchmark::State& state) {
  Machine& machine = TheMachine();
  LPtr<LObject> text(machine.context->NewString(LString(CommaText())));
  LPtr<LObject> comma(machine.context->NewString(u","));
  int64_t elements = 0;
  for (auto _ : state) {
    // The LPtr takes over the returned array, so freeing it and its pieces is timed on every pass.
    LPtr<LObject> array(reinterpret_cast<LObject*>(OpStringSplit(uint64_t(text.Ptr()), uint64_t(comma.Ptr()), 0)));
    elements = array->GetElementCount();
  }
  // Divides by the element count the split itself produced, taken from the last pass; the text is
  // the same each time.
  SetPerOp(state, elements);
}
void BM_Std_FindLoop(benchmark::State& state) {
  const std::u16string text = CommaText();
  int64_t elements = 0;
  for (auto _ : state) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(u',', start)) != std::u16string::npos; start = found + 1)
      pieces.push_back(text.substr(start, found - start));
    // Adds a tail only when text follows the last comma. This text ends in a comma, so start
    // equals the size and the result is 125,000 pieces; "ab,cd" would give its "cd" here.
    if (start < text.size()) pieces.push_back(text.substr(start));
    elements = int64_t(pieces.size());
    benchmark::DoNotOptimize(pieces.data());
  }
  SetPerOp(state, elements);
}
void BM_Python_Split(benchmark::State& state) {
  PythonGlobals();
  for (auto _ : state) PythonRun("split");
  // One operation per eight-unit group, seven letters and a comma: 125,000.
  SetPerOp(state, kSplitUnits / 8);
}

// ---- (d) reading integers ----

std::vector<std::u16string> IntegerTexts() {
  std::vector<std::u16string> texts;
  LString text;
  for (int64_t i = 0; i < 1000; i++) {
    text.IntegerOf(i * 7919 - 3000000, 0, 10);
    // Stores a copy, so writing the next number into the same LString leaves earlier texts alone.
    // The thousand values run from -3,000,000 to 4,911,081.
    texts.push_back(text);
  }
  return texts;
}

void BM_Vantor_AsIntegerNative(benchmark::State& state) {
  Machine& machine = TheMachine();
  LFunctionObj* asInteger = machine.Method(u"asInteger");
  std::vector<LPtr<LObject>> strings;
  for (const auto& text : IntegerTexts()) strings.emplace_back(machine.context->NewString(LString(text)));
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      LObject* self = strings[size_t(i % 1000)].Ptr();
      // The value passed to the call carries a count of its own; the vector keeps the one that
      // holds the string for later rounds.
      LPtr<LObject>::AddRef(self);
      LValue argument(self);
      benchmark::DoNotOptimize(machine.context->SyncCallFunction(asInteger, &argument, 1));
    }
  }
  SetPerOp(state, kNumbers);
}
void BM_Vantor_AsInteger(benchmark::State& state) {
  std::vector<LString> texts;
  for (const auto& text : IntegerTexts()) texts.emplace_back(text);
  for (auto _ : state) {
    // Cycles through the 1,000 prepared texts, so the formatting of numbers stays outside the
    // loop.
    for (int64_t i = 0; i < kNumbers; i++) benchmark::DoNotOptimize(texts[size_t(i % 1000)].AsInteger(nullptr, 10));
  }
  SetPerOp(state, kNumbers);
}
void BM_Std_FromChars(benchmark::State& state) {
  std::vector<std::string> texts;
  // std::from_chars reads only char, so the texts are narrowed first. They hold just digits and a
  // minus sign, so no unit loses anything.
  for (const auto& text : IntegerTexts()) texts.emplace_back(text.begin(), text.end());
  for (auto _ : state) {
    for (int64_t i = 0; i < kNumbers; i++) {
      const std::string& text = texts[size_t(i % 1000)];
      int64_t value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      benchmark::DoNotOptimize(value);
    }
  }
  SetPerOp(state, kNumbers);
}

// Cases are reported in this order, grouped by operation, with the native call ahead of the plain
// form it runs.
BENCHMARK(BM_Vantor_StringBufAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_U16Append)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Join)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_PlusEquals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_IntegerOfNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_IntegerOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_ToCharsInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_IntegerStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_NumberOfNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_NumberOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_ToCharsDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_NumberStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_FindLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Python_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_AsIntegerNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_AsInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Std_FromChars)->Unit(benchmark::kMillisecond);

}  // namespace

// The C library's memory is kept in the process (no trimming, no mapped
// blocks) so that every case grows its texts in warm pages.
int main(int argc, char** argv) {
  // 256 << 20 is 268,435,456 bytes. Both settings are made before the library starts, so they are
  // in place when the first case allocates.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  // A mistyped option ends the program with status 1 before any case runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
