// The scene bridge against its peers. (1) The natural cubic spline of 10^5
// points: BuildNatural against GSL's gsl_spline_init with
// gsl_interp_cspline, and 10^6 Evaluate calls at random positions against
// gsl_spline_eval with a gsl_interp_accel (per evaluation). (2) The
// instant evaluator: EvaluateAsDouble of "x * 2.0 + 1.0" compiled with a
// this object, against Lua 5.4 calling a precompiled chunk with lua_pcall
// on a table holding x (per evaluation).
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <random>
#include <vector>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

// The spline benchmarks draw on one shared set of random knots and query positions, so both
// libraries build and evaluate the same curve. The expression benchmarks each prepare an object
// with x = 2.5 and a compiled expression before timing, then evaluate it a million times per
// iteration. All evaluation benchmarks report through the same inverted counter, so their
// per-evaluation figures compare directly.
constexpr uint32_t kPoints = 100000;
constexpr uint32_t kEvaluations = 1000000;

struct Points {
  // x holds the knots in strictly rising order, y their values, and at the query positions.
  std::vector<double> x, y, at;
  Points() {
    // The fixed seed gives the same data on repeated runs.
    std::mt19937 rng(259);
    std::uniform_real_distribution<double> step(0.1, 1.0), value(-10.0, 10.0), unit(0.0, 1.0);
    double p = 0.0;
    for (uint32_t i = 0; i < kPoints; ++i) {
      x.push_back(p);
      y.push_back(value(rng));
      // The step is at least 0.1, so no two knots coincide; GSL requires strictly increasing x.
      p += step(rng);
    }
    // The factor lies in [0, 1), which keeps queries within the knots; gsl_spline_eval raises a
    // domain error outside them.
    for (uint32_t i = 0; i < kEvaluations; ++i) at.push_back(unit(rng) * x.back());
  }
};

// Built on the first call, which the benchmarks make before their timed loops.
const Points& ThePoints() {
  static const Points points;
  return points;
}

void BM_SplineBuild(benchmark::State& state) {
  const Points& p = ThePoints();
  MirelGL::S3DCubicSpline spline;
  for (auto _ : state) {
    // The values come before the positions here, the reverse of gsl_spline_init.
    spline.BuildNatural(p.y.data(), p.x.data(), kPoints);
    benchmark::DoNotOptimize(spline.GetLastSegment());
  }
}
BENCHMARK(BM_SplineBuild)->Unit(benchmark::kMillisecond);

void BM_GslSplineBuild(benchmark::State& state) {
  const Points& p = ThePoints();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kPoints);
  for (auto _ : state) benchmark::DoNotOptimize(gsl_spline_init(spline, p.x.data(), p.y.data(), kPoints));
  gsl_spline_free(spline);
}
BENCHMARK(BM_GslSplineBuild)->Unit(benchmark::kMillisecond);

void BM_SplineEvaluate(benchmark::State& state) {
  const Points& p = ThePoints();
  MirelGL::S3DCubicSpline spline;
  spline.BuildNatural(p.y.data(), p.x.data(), kPoints);
  for (auto _ : state) {
    double sum = 0.0;
    for (double t : p.at) sum += spline.Evaluate(t);
    benchmark::DoNotOptimize(sum);
  }
  // The counter multiplies by the iterations, divides by the time and inverts, so it holds seconds
  // per evaluation. A million evaluations in 20 ms give 2e-8, printed as 20n.
  state.counters["ns_per_eval"] =
      benchmark::Counter(kEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SplineEvaluate)->Unit(benchmark::kMillisecond);

void BM_GslSplineEvaluate(benchmark::State& state) {
  const Points& p = ThePoints();
  gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, kPoints);
  // The accelerator remembers the last interval found. Random positions rarely fall in it again,
  // so most lookups still need GSL's binary search.
  gsl_interp_accel* accel = gsl_interp_accel_alloc();
  gsl_spline_init(spline, p.x.data(), p.y.data(), kPoints);
  for (auto _ : state) {
    double sum = 0.0;
    for (double t : p.at) sum += gsl_spline_eval(spline, t, accel);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_eval"] =
      benchmark::Counter(kEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  gsl_interp_accel_free(accel);
  gsl_spline_free(spline);
}
BENCHMARK(BM_GslSplineEvaluate)->Unit(benchmark::kMillisecond);

void BM_InstantEvaluatorDouble(benchmark::State& state) {
  using namespace Vantor;
  auto* machine = new LVirtualMachine();
  machine->Initialize();
  machine->SetCurrent();
  {
    // The source and the compiler live only in this block; the class stays with the machine and is
    // fetched by name afterwards.
    LSourceFile source(u"class Holder { public double x = 2.5; }\n");
    LCompiler compiler(machine, &source);
    LCurrentCompilerScope current(&compiler);
    compiler.CompileSource(&source);
  }
  LClass* holder = machine->GetClassByPath(u"Holder");
  LPtr<LTaskObj> task(machine->NewTask());
  {
    // Two evaluators are needed: maker constructs the Holder object, while evaluator is compiled
    // against the Holder class so that a bare x means the field of the object passed in.
    LInstantEvaluator evaluator(machine);
    LInstantEvaluator maker(machine);
    // The null test on holder comes first, so a class that failed to compile skips the benchmark
    // before anything is compiled against it.
    if (!holder || !maker.CompileExpression(u"Holder()", nullptr, LInstantEvaluator::kindObject, holder) ||
        !evaluator.CompileExpression(u"x * 2.0 + 1.0", holder, LInstantEvaluator::kindDouble, nullptr)) {
      state.SkipWithError("not compiled");
    } else {
      // Created once, outside the timing. Each evaluation then gives 2.5 * 2.0 + 1.0 = 6.0.
      LPtr<LObject> self = maker.EvaluateAsObject(task.Ptr(), nullptr);
      for (auto _ : state) {
        double sum = 0.0;
        for (uint32_t i = 0; i < kEvaluations; ++i) sum += evaluator.EvaluateAsDouble(task.Ptr(), self.Ptr());
        benchmark::DoNotOptimize(sum);
      }
      state.counters["ns_per_eval"] = benchmark::Counter(
          kEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
  }
  // The evaluators and the object ended with the block above; the task must go too before the
  // machine it came from is released.
  task.Reset();
  LPtr<LVirtualMachine>::Release(machine);
}
BENCHMARK(BM_InstantEvaluatorDouble)->Unit(benchmark::kMillisecond);

void BM_LuaChunkDouble(benchmark::State& state) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  luaL_loadstring(lua, "local self = ...; return self.x * 2.0 + 1.0");  // the chunk at index 1
  lua_newtable(lua);                                                   // self at index 2
  lua_pushnumber(lua, 2.5);
  lua_setfield(lua, -2, "x");
  for (auto _ : state) {
    double sum = 0.0;
    for (uint32_t i = 0; i < kEvaluations; ++i) {
      // lua_pcall consumes the chunk and its argument, so copies are pushed and the originals stay
      // at indices 1 and 2.
      lua_pushvalue(lua, 1);
      lua_pushvalue(lua, 2);
      if (lua_pcall(lua, 1, 1, 0) == LUA_OK) sum += lua_tonumber(lua, -1);
      // The call leaves exactly one value, a result or an error message, so one pop restores the
      // stack either way.
      lua_pop(lua, 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_eval"] =
      benchmark::Counter(kEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  lua_close(lua);
}
BENCHMARK(BM_LuaChunkDouble)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
