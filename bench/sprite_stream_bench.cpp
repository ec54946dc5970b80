// Saving and loading a tree of 10,001 sprites (root, 100 groups of 99), each
// with a filter, a timer and a move-and-zoom action, through a memory
// stream; beside cereal's binary archive of structs that hold the same
// fields (and the class names that object records carry). MB/s is of each
// side's own bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cereal/archives/binary.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"
#include "tests/support/memory_file.h"

using namespace MirelGL;

namespace {

// Builds one sprite tree twice, as engine objects and as plain structs, and times saving and
// loading each through memory. The two builders number the sprites in the same order and derive
// the fields from that number by the same formulas, so a change to one must be made in the other.
// The size is 1 + 100 * (1 + 99) = 10,001 sprites. Engine benchmarks hold a System object for
// their whole run, while the cereal ones need no engine set-up.
constexpr int kGroups = 100;
constexpr int kLeaves = 99;

// ---- The engine's tree ----

MGLSprite* MakeSprite(int n) {
  auto* s = new MGLSprite;
  // The remainders give neighbouring sprites different values. Sprite 1000 lies at (360, 40, 6)
  // with a horizontal zoom of 1.5.
  s->SetPosition3D(n % 640, n % 480, n % 7);
  s->SetZoom(1.0 + (n % 3) * 0.5, 1.0);
  s->SetRotation(n % 360);
  const std::string id = "s" + std::to_string(n);
  // Widening char by char is enough because the id is plain ASCII, a letter and digits.
  std::u16string wide(id.begin(), id.end());
  s->SetID(wide.c_str());
  s->AddOwnedFilter(new MGLSpriteFilter);
  s->AddOwnedTimer(new MGLSpriteTimer);
  auto* action = new MGLSpriteAction;
  action->SetDuration(500 + n % 100, 0);
  action->SetMoveTo(s, n % 300, n % 200, 0, 0);
  action->SetZoomTo(s, 2, 2, 0, 0);
  s->AddAction(action);
  return s;
}

// Numbers run depth first: the root is 0, group g is 1 + 100 * g and its leaves follow it. Group 2
// is sprite 201, with leaves 202 to 300. Callers hold and delete only the root.
MGLSprite* MakeTree() {
  int n = 0;
  MGLSprite* root = MakeSprite(n++);
  for (int g = 0; g < kGroups; ++g) {
    MGLSprite* group = MakeSprite(n++);
    for (int l = 0; l < kLeaves; ++l) group->AddChild(MakeSprite(n++));
    root->AddChild(group);
  }
  return root;
}

// ---- The same in plain structs ----

struct CParam {
  uint32_t flags = 16, spriteFlags = 0;
  std::array<double, 3> dst{};
  std::array<double, 2> center{}, zoom{1, 1};
  double angle = 0, cross = 90;
  int32_t transparency = 0, filter = 0, filter2 = 0, colour = 0, vertexCount = 0;
  template <class A>
  void serialize(A& a) {
    // One function serves both saving and loading, and the binary archive stores neither names nor
    // padding, so this order is the format. The fields take 100 bytes: 8 of flags, 72 of doubles
    // up to zoom less the 16 shared by angle and cross, and 20 of trailing integers.
    a(flags, spriteFlags, dst, center, zoom, angle, cross, transparency, filter, filter2, colour, vertexCount);
  }
};

struct CRecord {  // an object record without a body
  // The archive writes a length and then two bytes per character, so the class name makes up most
  // of a named record. A default record, as used for the drawer and imager, has an empty name.
  std::u16string className;
  int32_t bodyLength = 0;
  template <class A>
  void serialize(A& a) {
    a(className, bodyLength);
  }
};

struct CAction {
  std::u16string className = u"MirelGL::MGLSpriteAction";
  int32_t bodyLength = 0;
  int32_t type = 0;
  uint32_t paused = 0, position = 0, delay = 0, duration = 0, set = 0, add = 0;
  // Each list that is filled gets four entries; the others stay empty and cost only their length.
  std::vector<std::array<double, 3>> move;
  std::vector<std::array<double, 2>> center, zoom;
  std::vector<double> angle, transparency, filter;
  template <class A>
  void serialize(A& a) {
    a(className, bodyLength, type, paused, position, delay, duration, set, add, move, center, zoom, angle,
      transparency, filter);
  }
};

struct CSprite {
  std::u16string className = u"MirelGL::MGLSprite";
  int32_t bodyLength = 0;
  CParam param;
  uint64_t uiFlags = 0;
  std::array<int32_t, 4> clickable{};
  uint32_t visible = 1;
  int32_t priority = 0;
  std::u16string id;
  std::vector<CRecord> filters, timers;
  std::vector<CAction> actions;
  int32_t drawerIndex = -1;
  CRecord drawer;
  CParam start;
  CRecord imager;
  uint32_t hasBuffer = 0, hasVirtual3D = 0;
  // A vector of the type still being defined, which std::vector allows since C++17. Serialising it
  // calls this same serialize for each child, so the whole tree goes out depth first.
  std::vector<CSprite> children;
  template <class A>
  void serialize(A& a) {
    a(className, bodyLength, param, uiFlags, clickable, visible, priority, id, filters, timers, actions,
      drawerIndex, drawer, start, imager, hasBuffer, hasVirtual3D, children);
  }
};

// Mirrors MakeSprite field by field, with the filter and timer reduced to their class names and a
// zero body length.
CSprite MakeCSprite(int n) {
  CSprite s;
  s.param.dst = {double(n % 640), double(n % 480), double(n % 7)};
  s.param.zoom = {1.0 + (n % 3) * 0.5, 1.0};
  s.param.angle = n % 360;
  const std::string id = "s" + std::to_string(n);
  s.id.assign(id.begin(), id.end());
  s.filters.push_back({u"MirelGL::MGLSpriteFilter", 0});
  s.timers.push_back({u"MirelGL::MGLSpriteTimer", 0});
  CAction action;
  action.duration = 500 + n % 100;
  // The second entry holds the target, as in SetMoveTo; the rest are zero. Zoom below does the
  // same but starts from 1, 1.
  action.move = {{0, 0, 0}, {double(n % 300), double(n % 200), 0}, {0, 0, 0}, {0, 0, 0}};
  action.zoom = {{1, 1}, {2, 2}, {0, 0}, {0, 0}};
  s.actions.push_back(std::move(action));
  return s;
}

CSprite MakeCTree() {
  int n = 0;
  CSprite root = MakeCSprite(n++);
  for (int g = 0; g < kGroups; ++g) {
    CSprite group = MakeCSprite(n++);
    for (int l = 0; l < kLeaves; ++l) group.children.push_back(MakeCSprite(n++));
    // Moved, so that a group's 99 finished leaves aren't copied into the root.
    root.children.push_back(std::move(group));
  }
  return root;
}

struct System {
  System() {
    qlnDetectProcessor(0);  // the SSE memory routines, as the engine's start-up selects them
    MSystem::Initialize();
  }
  ~System() { MSystem::Finalize(); }
};

// Untimed helper that supplies the byte count and the input for loading. A failed save gives an
// empty vector.
std::vector<uint8_t> SaveEngine(MGLSprite* tree) {
  test_support::MemoryFile out;
  if (MGLObject::WriteObject(tree, &out) != 0) return {};
  return out.Contents();
}

void BM_EngineSave(benchmark::State& state) {
  // Declared before the tree, so it is destroyed after it and the engine is finalised only once
  // the sprites are gone.
  System system;
  std::unique_ptr<MGLSprite> tree(MakeTree());
  const size_t bytes = SaveEngine(tree.get()).size();
  for (auto _ : state) {
    // A new file in each iteration, so growing it from empty is part of the cost of saving.
    test_support::MemoryFile out;
    if (MGLObject::WriteObject(tree.get(), &out) != 0) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["bytes"] = double(bytes);
}

void BM_EngineLoad(benchmark::State& state) {
  System system;
  // Filled in an inner block, so the source tree is gone before the timing starts and only the
  // loaded copy is alive.
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<MGLSprite> tree(MakeTree());
    bytes = SaveEngine(tree.get());
  }
  for (auto _ : state) {
    test_support::MemoryFile in(bytes);
    MGLObject* loaded = MGLObject::ReadObject(&in);
    if (!loaded) state.SkipWithError("load failed");
    // Destroying the tree is timed here, and also in the cereal loop, where the structs go out of
    // scope.
    delete loaded;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["bytes"] = double(bytes.size());
}

void BM_CerealSave(benchmark::State& state) {
  const CSprite tree = MakeCTree();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream os;
    {
      // The inner block ends the archive before the stream is read back, so all its output is in
      // the stream by then.
      cereal::BinaryOutputArchive archive(os);
      archive(tree);
    }
    bytes = os.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["bytes"] = double(bytes);
}

void BM_CerealLoad(benchmark::State& state) {
  std::string bytes;
  {
    std::ostringstream os;
    cereal::BinaryOutputArchive archive(os);
    archive(MakeCTree());
    bytes = os.str();
  }
  for (auto _ : state) {
    std::istringstream is(bytes);
    cereal::BinaryInputArchive archive(is);
    // Starts with default class names and empty lists, which the archive then overwrites or fills.
    CSprite tree;
    archive(tree);
    benchmark::DoNotOptimize(tree.children.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
  state.counters["bytes"] = double(bytes.size());
}

BENCHMARK(BM_EngineSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CerealSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CerealLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
