// The glTF importer's animation sampling and skin binding on a VRM-like
// avatar: 150 joints in a tree, a 60 s clip turning every joint (3,601
// keys each, sampled into 3,600 frames) and 50,000 skinned vertices in
// ten primitives with two influences each. No packaged library resamples
// glTF animations into poses, so there is no peer: the figures stand
// alone (the budget is one second for both steps on one core).
//
// Each run reads the file once untimed, then times one call of the step
// on the importer's tables (ImportAnimation makes a second pose,
// ImportSkin binds the skin again).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_system_up.h"
#include "tests/support/glb_container.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "system/s_byte_buffer.h"

namespace {

using json = nlohmann::json;

// 3,601 keys include both ends of the clip, which makes 3,600 steps of 1/60 s.
constexpr uint32_t kJoints = 150, kPrimitives = 10, kVerticesPer = 5000, kKeys = 3601;
constexpr double kSeconds = 60.0;

// Appends the bytes, then zeros up to a multiple of 4, so that the next block starts aligned as
// glTF accessors require: 5 bytes take up 8. The padding is not part of the byteLength that add
// records.
void Put(std::vector<uint8_t>& bin, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bin.insert(bin.end(), b, b + n);
  while (bin.size() % 4) bin.push_back(0);
}

// Grows the JSON tables and the binary chunk side by side; the JSON refers to data only by
// accessor index. Numbers are copied as they lie in memory, so this needs a little-endian host, as
// glTF data is little-endian.
std::vector<uint8_t> MakeGlb() {
  json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}};
  std::vector<uint8_t> bin;
  json views = json::array(), accessors = json::array(), primitives = json::array();
  // Makes one view and one accessor for each block and returns the accessor's index. The offset
  // must be taken before Put grows the chunk: the first positions take 60,000 bytes at 0, so the
  // joints after them start at 60,000. Component types are glTF's codes: 5126 float, 5121 unsigned
  // byte, 5125 unsigned int.
  auto add = [&](const void* p, size_t n, int componentType, size_t count, const char* type) {
    views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
    Put(bin, p, n);
    accessors.push_back({{"bufferView", views.size() - 1}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return int(accessors.size() - 1);
  };
  // A fixed seed gives the same joints in each run, so figures can be compared. The unsigned
  // arithmetic wraps by design.
  uint32_t state = 12345;
  for (uint32_t k = 0; k < kPrimitives; ++k) {
    std::vector<float> positions, weights;
    std::vector<uint8_t> joints;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < kVerticesPer; ++i) {
      // A grid 50 vertices wide and 100 high, 0.02 apart, one layer per primitive. Vertex 123 is
      // column 23 of row 2, at (0.46, 0.04).
      positions.insert(positions.end(), {float(i % 50) * 0.02f, float(i / 50) * 0.02f, float(k) * 0.1f});
      state = state * 1664525u + 1013904223u;
      // Indices below 150 fit in a byte; more than 256 joints would need a wider component type.
      // The two unused slots hold joint 0 with weight 0, and the weights add up to 1.
      joints.insert(joints.end(), {uint8_t(state % kJoints), uint8_t((state >> 8) % kJoints), 0, 0});
      weights.insert(weights.end(), {0.75f, 0.25f, 0.0f, 0.0f});
    }
    // The bound keeps t + 50 inside the primitive: the last t is 4948, whose largest index is
    // 4998. That makes 4,949 triangles.
    for (uint32_t t = 0; t + 51 < kVerticesPer; ++t) indices.insert(indices.end(), {t, t + 1, t + 50});
    json attributes = {{"POSITION", add(positions.data(), positions.size() * 4, 5126, kVerticesPer, "VEC3")},
                       {"JOINTS_0", add(joints.data(), joints.size(), 5121, kVerticesPer, "VEC4")},
                       {"WEIGHTS_0", add(weights.data(), weights.size() * 4, 5126, kVerticesPer, "VEC4")}};
    primitives.push_back({{"attributes", attributes},
                          {"indices", add(indices.data(), indices.size() * 4, 5125, indices.size(), "SCALAR")},
                          {"material", 0}});
  }
  // A binary tree of joints 0.1 apart; the inverse binds undo each
  // joint's height.
  std::vector<float> binds;
  std::vector<double> height(kJoints, 0.0);
  json nodes = json::array();
  std::vector<int> jointList;
  for (uint32_t j = 0; j < kJoints; ++j) {
    // The parent of j is (j - 1) / 2, always a smaller number, so its height is already known.
    // Joint 4 hangs from joint 1 and sits at 0.2.
    if (j) height[j] = height[(j - 1) / 2] + 0.1;
    // glTF stores matrices by column, so the translation is in elements 12 to 14 and the height in
    // element 13.
    binds.insert(binds.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-height[j]), 0, 1});
    json n = {{"name", "joint" + std::to_string(j)}, {"translation", {0, j ? 0.1 : 0.0, 0}}};
    json children = json::array();
    // Children are 2j + 1 and 2j + 2 where they exist: joint 74 has only 149, and joints from 75
    // on have none. Their key is left out, because glTF does not allow an empty children array.
    for (uint32_t c = 2 * j + 1; c <= 2 * j + 2 && c < kJoints; ++c) children.push_back(int(c));
    if (!children.empty()) n["children"] = children;
    nodes.push_back(n);
    jointList.push_back(int(j));
  }
  const int inverseBinds = add(binds.data(), binds.size() * 4, 5126, kJoints, "MAT4");
  // The mesh node follows the joints, so its index is kJoints. The scene's root list and
  // BM_ImportSkin both rely on that.
  nodes.push_back({{"name", "body"}, {"mesh", 0}, {"skin", 0}});

  // The clip: every joint turns about z, 0.1 sin(t + j) radians.
  std::vector<float> times(kKeys);
  for (uint32_t k = 0; k < kKeys; ++k) times[k] = float(kSeconds * k / (kKeys - 1));
  // One set of key times shared by all the samplers.
  const int input = add(times.data(), times.size() * 4, 5126, kKeys, "SCALAR");
  json samplers = json::array(), channels = json::array();
  for (uint32_t j = 0; j < kJoints; ++j) {
    std::vector<float> q;
    for (uint32_t k = 0; k < kKeys; ++k) {
      // A quaternion holds the sine and cosine of half the angle, so 0.1 becomes 0.05. With x and
      // y at 0 it has unit length and turns about z.
      const double half = 0.05 * std::sin(times[k] + j);
      q.insert(q.end(), {0.0f, 0.0f, float(std::sin(half)), float(std::cos(half))});
    }
    samplers.push_back({{"input", input}, {"output", add(q.data(), q.size() * 4, 5126, kKeys, "VEC4")}});
    // Sampler j is added just before channel j, so joint, sampler and channel share one number.
    channels.push_back({{"sampler", int(j)}, {"target", {{"node", int(j)}, {"path", "rotation"}}}});
  }
  doc["animations"] = json::array({json{{"name", "clip"}, {"samplers", samplers}, {"channels", channels}}});
  doc["nodes"] = nodes;
  doc["scenes"] = json::array({json{{"nodes", {0, int(kJoints)}}}});
  doc["skins"] = json::array({json{{"joints", jointList}, {"inverseBindMatrices", inverseBinds}}});
  doc["meshes"] = json::array({json{{"name", "Body"}, {"primitives", primitives}}});
  doc["materials"] = json::array({json{{"name", "m"}}});
  // The tables and the buffer length are copied into the document here, so no add may follow.
  doc["bufferViews"] = views;
  doc["accessors"] = accessors;
  doc["buffers"] = json::array({json{{"byteLength", bin.size()}}});
  return test_support::PackGlb(doc.dump(), bin);
}

const std::vector<uint8_t>& Glb() {
  // Built on the first call and then kept. RunStep and BM_ReadModel fetch it before their loops,
  // so generating the file is never timed.
  static const std::vector<uint8_t> bytes = MakeGlb();
  return bytes;
}

// One untimed read, then the step timed.
template <class Step>
void RunStep(benchmark::State& state, Step step) {
  bench_support::EnsureSystem();
  const std::vector<uint8_t>& bytes = Glb();
  for (auto _ : state) {
    // Reading the file is setup: the clock runs again only for the step, which works on the tables
    // ReadModel has filled in this importer. A new importer and model for each iteration keep one
    // step's results out of the next.
    state.PauseTiming();
    MSystem::SByteBuffer file;
    // The qualified name picks SetLength of the Bytes base. The buffer must have its size before
    // memcpy writes into it.
    file.MSystem::SByteBuffer::Bytes::SetLength(uint32_t(bytes.size()));
    std::memcpy(file.GetData(), bytes.data(), bytes.size());
    auto* model = new MirelGL::S3DModelBuffer;
    auto* importer = new MirelGL::S3DModelGLTFImporter;
    if (importer->ReadModel(model, &file) != 0) state.SkipWithError("import failed");
    state.ResumeTiming();
    if (step(*importer) != 0) state.SkipWithError("step failed");
    state.PauseTiming();
    delete importer;
    delete model;
    // The library stops the clock itself after the last iteration, so it has to be running when
    // the body ends.
    state.ResumeTiming();
  }
}

void BM_ImportAnimation(benchmark::State& state) {
  RunStep(state, [](MirelGL::S3DModelGLTFImporter& importer) {
    return importer.ImportAnimation(0, importer.GetDocument()->model.animations[0]);
  });
  // Written by hand as kKeys - 1, not measured; change it together with the clip.
  state.counters["frames"] = 3600;
  state.counters["joints"] = kJoints;
}

void BM_ImportSkin(benchmark::State& state) {
  RunStep(state, [](MirelGL::S3DModelGLTFImporter& importer) {
    // Node kJoints is the body node, the one that carries both mesh and skin.
    return importer.ImportSkin(importer.GetNodeRecord(kJoints), int32_t(kJoints));
  });
  state.counters["vertices"] = kPrimitives * kVerticesPer;
  state.counters["joints"] = kJoints;
}

// The whole read of the file, for scale.
void BM_ReadModel(benchmark::State& state) {
  bench_support::EnsureSystem();
  const std::vector<uint8_t>& bytes = Glb();
  // Nothing is paused here, so the copy into the buffer and the release of model and importer
  // count as well.
  for (auto _ : state) {
    MSystem::SByteBuffer file;
    file.MSystem::SByteBuffer::Bytes::SetLength(uint32_t(bytes.size()));
    std::memcpy(file.GetData(), bytes.data(), bytes.size());
    auto* model = new MirelGL::S3DModelBuffer;
    MirelGL::S3DModelGLTFImporter importer;
    if (importer.ReadModel(model, &file) != 0) state.SkipWithError("import failed");
    delete model;
  }
}

// One iteration per run, repeated five times. Only the aggregates such as mean, median and
// deviation are printed, not the single runs.
BENCHMARK(BM_ImportAnimation)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportSkin)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadModel)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
