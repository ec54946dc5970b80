// The Vantor side of the interpreter benchmarks, shared by the binaries
// that set it against Lua 5.4 and CPython, and against LuaJIT (which must
// be a binary of its own). Included once per binary, inside its unnamed
// namespace after `using namespace VantorBench`.
#pragma once

void SetPerOp(benchmark::State& state, int64_t operations) {
  // Seconds per loop step or call, printed with an SI prefix (n: ns).
  state.counters["per_op"] =
      benchmark::Counter(double(operations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Programs& Vantor() {
  static Programs* programs = new Programs();
  return *programs;
}

void BM_Vantor_Sum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Call(Vantor().sum.Ptr()));
  SetPerOp(state, kSumCount);
}
void BM_Vantor_Fib(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Call(Vantor().fib.Ptr(), kFibArgument));
  SetPerOp(state, 1);
}
void BM_Vantor_Field(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Call(Vantor().field.Ptr()));
  SetPerOp(state, kLoopCount);
}
void BM_Vantor_NativeCalls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Vantor().Call(Vantor().natives.Ptr()));
  SetPerOp(state, kLoopCount);
}
void BM_Vantor_SyncCalls(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t i = 0; i < kLoopCount; i++) benchmark::DoNotOptimize(Vantor().Call(Vantor().empty.Ptr()));
  SetPerOp(state, kLoopCount);
}
BENCHMARK(BM_Vantor_Sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_NativeCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vantor_SyncCalls)->Unit(benchmark::kMillisecond);
