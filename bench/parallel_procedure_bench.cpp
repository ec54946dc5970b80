// Execute of the parallel procedure against OpenMP (libgomp,
// schedule(dynamic)) over the same 4,096 pieces and thread count: a
// memory-bound pass over 64 MiB and a compute-bound loop.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <cmath>

#include <cstdint>
#include <vector>

#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace {

constexpr int kPieces = 4096;
// 64 MiB is 16,777,216 words of 4 bytes, and 4,096 pieces take 4,096 words (16 KiB) each with no
// remainder, so together they cover the buffer exactly.
constexpr size_t kWords = (64u << 20) / sizeof(uint32_t);
constexpr size_t kWordsPerPiece = kWords / kPieces;

// Built on the first call and shared from then on; main makes that call before the benchmarks run,
// which keeps the filling of 64 MiB out of the timings.
std::vector<uint32_t>& Buffer() {
  static std::vector<uint32_t> buffer(kWords, 1);
  return buffer;
}

void MemoryPiece(int piece) {
  // Piece 2, for example, owns words 8192 to 12287; no two pieces share a word, so they need no
  // lock.
  uint32_t* p = Buffer().data() + static_cast<size_t>(piece) * kWordsPerPiece;
  for (size_t i = 0; i < kWordsPerPiece; ++i) p[i] = p[i] * 3 + 1;
}

uint64_t g_sink[kPieces];

// A dependent chain of multiplies and shifts: no memory traffic.
void ComputePiece(int piece) {
  // The + 1 keeps piece 0 from starting at zero, a value the shifts and the multiply would leave
  // at zero.
  uint64_t x = static_cast<uint64_t>(piece) + 1;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    x *= 0x9E3779B97F4A7C15ull;
  }
  g_sink[piece] = x;
}

using PieceFunction = void (*)(int);

class Pieces : public MSystem::SParallelProcedure {
 public:
  explicit Pieces(PieceFunction f) : m_f(f) {}
  // Stores the next piece number in the context, where RunProcedure picks it up; false means none
  // is left. m_next is a plain int, so this relies on Execute making these calls one at a time.
  bool PrepareProcedure(void* context) override {
    if (m_next >= kPieces) return false;
    *static_cast<int*>(context) = m_next++;
    return true;
  }
  void RunProcedure(void* context) override {
    m_f(*static_cast<int*>(context));
    m_runs.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs over all iterations, since Start leaves it alone; relaxed order is enough for a bare
  // count.
  std::atomic<int64_t> m_runs{0};
  void Start() { m_next = 0; }

 private:
  PieceFunction m_f;
  int m_next = 0;
};

int Threads() { return static_cast<int>(MSystem::GetProcessorCount()); }

void RunExecute(benchmark::State& state, PieceFunction f) {
  Pieces pieces(f);
  int slots[32];
  void* contexts[32];
  for (int i = 0; i < 32; ++i) contexts[i] = &slots[i];
  for (auto _ : state) {
    // Without this, m_next would stay at kPieces after the first iteration and later ones would
    // find no work.
    pieces.Start();
    pieces.Execute(contexts, static_cast<uint32_t>(Threads()));
  }
  state.counters["threads"] = Threads();
  // Every piece once per iteration, as a check of the loop itself.
  state.counters["pieces"] = static_cast<double>(pieces.m_runs.load()) / static_cast<double>(state.iterations());
}

// With no chunk size, schedule(dynamic) deals out single pieces, and the barrier at the loop's end
// makes an iteration cover them all.
void RunOpenMP(benchmark::State& state, PieceFunction f) {
  const int threads = Threads();
  for (auto _ : state) {
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (int piece = 0; piece < kPieces; ++piece) f(piece);
  }
  state.counters["threads"] = threads;
}

void BM_ExecuteMemory(benchmark::State& state) { RunExecute(state, &MemoryPiece); }
void BM_OpenMPMemory(benchmark::State& state) { RunOpenMP(state, &MemoryPiece); }
void BM_ExecuteCompute(benchmark::State& state) { RunExecute(state, &ComputePiece); }
void BM_OpenMPCompute(benchmark::State& state) { RunOpenMP(state, &ComputePiece); }

// The pieces one after another on the calling thread, for scale.
void BM_SerialCompute(benchmark::State& state) {
  for (auto _ : state) {
    for (int piece = 0; piece < kPieces; ++piece) ComputePiece(piece);
    benchmark::DoNotOptimize(g_sink);
  }
}

// Wall time, because the main thread's CPU time would miss the work done on other threads.
BENCHMARK(BM_SerialCompute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMPMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExecuteCompute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMPCompute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  Buffer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
