// The kernel's cost per tag, in absolute terms (no peer library runs these
// scripts): a frame of 100 threads each running 100 "nop" elements whose
// handler is cached on the element, the first dispatch of elements whose
// tag the kernel's tag cache knows, and unknown tags that ask every
// processor each time. Counters give tags per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module_manager.h"
#include "system/s_memory_file.h"

namespace {

constexpr int kThreads = 100;
constexpr int kTagsPerSlice = 100;

std::string LoopModule() {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<dglx_script><code><while>";
  for (int i = 0; i < kTagsPerSlice; ++i) out += "<nop/>";
  return out + "<fwait/></while></code></dglx_script>\r\n";
}

// A kernel with the core processor and a module manager holding "loop".
struct Scenario {
  Scenario() {
    const std::string text = LoopModule();
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()));
    if (DravinGL::DGLModule* module = manager.LoadModuleFrom(&file, u"loop")) manager.ReleaseModule(module);
    kernel.SetModuleManager(&manager);
    kernel.AddProcessor(&core);
  }
  ~Scenario() { kernel.Close(); }
  DravinGL::DGLModuleManager manager;
  DravinGL::DGLEpicCoreProcessor core;
  DravinGL::DGLKernel kernel;
};

void CachedNopFrame(benchmark::State& state) {
  Scenario scenario;
  for (int i = 0; i < kThreads; ++i)
    scenario.kernel.CreateThread(u"loop", nullptr, DravinGL::ScriptValue(), nullptr);
  scenario.kernel.ExecuteFrame();  // every element resolved once
  for (auto _ : state) benchmark::DoNotOptimize(scenario.kernel.ExecuteFrame());
  state.counters["nop/s"] =
      benchmark::Counter(double(state.iterations()) * kThreads * kTagsPerSlice, benchmark::Counter::kIsRate);
}
BENCHMARK(CachedNopFrame)->Unit(benchmark::kMicrosecond);

// Elements of one tag dispatched with their own cache cleared each time.
void Dispatches(benchmark::State& state, const char16_t* tag) {
  Scenario scenario;
  DravinGL::DGLThread thread;
  thread.SetKernel(&scenario.kernel);
  std::vector<DravinGL::DGLCode> elements(1000);
  for (auto& element : elements) {
    element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
    element.SetTag(tag);
  }
  for (auto _ : state) {
    for (auto& element : elements) {
      element.SetHandler(nullptr, nullptr, nullptr);
      benchmark::DoNotOptimize(scenario.kernel.Dispatch(&thread, &element));
    }
  }
  state.counters["tags/s"] = benchmark::Counter(double(state.iterations()) * double(elements.size()),
                                                benchmark::Counter::kIsRate);
}
void FirstDispatchThroughTheTagCache(benchmark::State& state) { Dispatches(state, u"nop"); }
void UnknownTagsAskEveryProcessor(benchmark::State& state) { Dispatches(state, u"no_such_tag"); }
BENCHMARK(FirstDispatchThroughTheTagCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(UnknownTagsAskEveryProcessor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
