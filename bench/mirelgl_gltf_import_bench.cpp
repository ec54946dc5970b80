// The glTF importer beside assimp's GLB reader (no post-processing) and
// tinygltf's parse alone (the floor): one generated GLB of 1M triangles and
// 500k vertices in 200 primitives with positions, normals, texture
// coordinates and a 100-joint skin's joints and weights, no textures, read
// from memory into a finished model. Median of 10 runs; peak_MiB is the
// process's resident high-water mark after the runs (run one benchmark per
// process with --benchmark_filter for comparable peaks).
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_system_up.h"
#include "tests/support/glb_container.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "platform/process.h"
#include "system/s_byte_buffer.h"

namespace {

using json = nlohmann::json;

// Builds one skinned GLB in memory and times three readers on it, so that they share input and
// differ only in the work they do. MakeGlb lays the arrays out in a binary blob, describes them in
// JSON and packs both; Glb keeps the result for the life of the process, and the benchmarks fetch
// it before their timed loops. Each loop starts from a fresh reader and model, and the counters
// are read once the loop is over.
constexpr uint32_t kPrimitives = 200, kVerticesPer = 2500, kTrianglesPer = 5000, kJoints = 100;

// Pads after the data, so the next array starts on a multiple of 4, the alignment glTF needs for
// float and uint32 accessors. A length of 10001 would grow the blob by 10004 bytes.
void Put(std::vector<uint8_t>& bin, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bin.insert(bin.end(), b, b + n);
  while (bin.size() % 4) bin.push_back(0);
}

std::vector<uint8_t> MakeGlb() {
  json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}};
  std::vector<uint8_t> bin;
  json views = json::array(), accessors = json::array(), primitives = json::array();
  auto add = [&](const void* p, size_t n, int componentType, size_t count, const char* type) {
    // The offset must be taken before Put grows the blob. byteLength is the unpadded size. Each
    // accessor gets its own view, so the returned accessor number is also the view's number.
    views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
    Put(bin, p, n);
    accessors.push_back({{"bufferView", views.size() - 1}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return int(accessors.size() - 1);
  };
  // A fixed seed outside the primitive loop: the file is the same in each run, while the joint
  // choices carry on from one primitive to the next.
  uint32_t state = 12345;
  for (uint32_t k = 0; k < kPrimitives; ++k) {
    std::vector<float> positions, normals, uvs, weights;
    std::vector<uint8_t> joints;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < kVerticesPer; ++i) {
      // A 50 x 50 grid, with the primitives stacked along z: vertex 137 of primitive 3 lies at
      // (37, 2, 3).
      const float x = float(i % 50), y = float(i / 50), z = float(k);
      positions.insert(positions.end(), {x, y, z});
      normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
      uvs.insert(uvs.end(), {x / 50.0f, y / 50.0f});
      state = state * 1664525u + 1013904223u;
      // kJoints must stay at or below 256 for the numbers to fit a byte. The two unused slots name
      // joint 0 with weight 0, and 0.75 + 0.25 sums to exactly 1.
      joints.insert(joints.end(), {uint8_t(state % kJoints), uint8_t((state >> 8) % kJoints), 0, 0});
      weights.insert(weights.end(), {0.75f, 0.25f, 0.0f, 0.0f});
    }
    // The modulo keeps indices inside the primitive's own 2500 vertices: t = 2499 gives (2499, 0,
    // 49). From t = 2500 on the same triangles come a second time, which makes up the 5000.
    for (uint32_t t = 0; t < kTrianglesPer; ++t)
      indices.insert(indices.end(), {t % kVerticesPer, (t + 1) % kVerticesPer, (t + 50) % kVerticesPer});
    // Braced lists are evaluated left to right, so the calls to add run in the order written:
    // primitive k owns accessors 6k to 6k + 4 here and 6k + 5 for its indices.
    json attributes = {{"POSITION", add(positions.data(), positions.size() * 4, 5126, kVerticesPer, "VEC3")},
                       {"NORMAL", add(normals.data(), normals.size() * 4, 5126, kVerticesPer, "VEC3")},
                       {"TEXCOORD_0", add(uvs.data(), uvs.size() * 4, 5126, kVerticesPer, "VEC2")},
                       {"JOINTS_0", add(joints.data(), joints.size(), 5121, kVerticesPer, "VEC4")},
                       {"WEIGHTS_0", add(weights.data(), weights.size() * 4, 5126, kVerticesPer, "VEC4")}};
    primitives.push_back({{"attributes", attributes},
                          {"indices", add(indices.data(), indices.size() * 4, 5125, indices.size(), "SCALAR")},
                          {"material", 0}});
  }
  std::vector<float> binds;
  for (uint32_t j = 0; j < kJoints; ++j) binds.insert(binds.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-j), 0, 1});
  // Comes after the 1200 accessors of the primitives, so it is number 1200, with 100 matrices of
  // 16 floats, 6400 bytes.
  const int inverseBinds = add(binds.data(), binds.size() * 4, 5126, kJoints, "MAT4");
  json nodes = json::array();
  std::vector<int> jointList;
  for (uint32_t j = 0; j < kJoints; ++j) {
    json n = {{"name", "joint" + std::to_string(j)}, {"translation", {0, j ? 1 : 0, 0}}};
    // The joints form one chain, each a unit above its parent. The last gets no children entry,
    // since glTF allows no empty list there.
    if (j + 1 < kJoints) n["children"] = {int(j + 1)};
    nodes.push_back(n);
    jointList.push_back(int(j));
  }
  // Must follow the joint loop: the scene names this node by the index kJoints, and the joint list
  // relies on joints being nodes 0 to 99.
  nodes.push_back({{"name", "body"}, {"mesh", 0}, {"skin", 0}});
  doc["nodes"] = nodes;
  doc["scenes"] = json::array({json{{"nodes", {0, int(kJoints)}}}});
  doc["skins"] = json::array({json{{"joints", jointList}, {"inverseBindMatrices", inverseBinds}}});
  doc["meshes"] = json::array({json{{"name", "Body"}, {"primitives", primitives}}});
  doc["materials"] = json::array({json{{"name", "m"}}});
  doc["bufferViews"] = views;
  doc["accessors"] = accessors;
  // Taken after the last add, as later data would lie outside the declared length. The blob holds
  // 200 x 190,000 + 6400 = 38,006,400 bytes.
  doc["buffers"] = json::array({json{{"byteLength", bin.size()}}});
  return test_support::PackGlb(doc.dump(), bin);
}

const std::vector<uint8_t>& Glb() {
  static const std::vector<uint8_t> bytes = MakeGlb();
  return bytes;
}

double PeakResidentMiB() { return double(platform::PeakResidentBytes()) / (1024.0 * 1024.0); }

void BM_QuillonImport(benchmark::State& state) {
  bench_support::EnsureSystem();
  const std::vector<uint8_t>& bytes = Glb();
  uint32_t meshes = 0;
  for (auto _ : state) {
    MSystem::SByteBuffer file;
    // The length has to be set before the memcpy, which fills that many bytes. Both steps lie
    // inside the timed loop.
    file.MSystem::SByteBuffer::Bytes::SetLength(uint32_t(bytes.size()));
    std::memcpy(file.GetData(), bytes.data(), bytes.size());
    auto* model = new MirelGL::S3DModelBuffer;
    MirelGL::S3DModelGLTFImporter importer;
    // SkipWithError does not leave the loop body, so the lines below still run and the model is
    // deleted on failure too.
    if (importer.ReadModel(model, &file) != 0) state.SkipWithError("import failed");
    meshes = model->GetMeshCount();
    delete model;
  }
  state.counters["meshes"] = meshes;
  state.counters["peak_MiB"] = PeakResidentMiB();
}

void BM_AssimpReadFromMemory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Glb();
  uint32_t meshes = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    // The hint picks the reader, as a memory block has no file extension. The importer owns the
    // scene, so the mesh count is copied out before the importer dies at the end of the iteration.
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "glb");
    if (!scene) state.SkipWithError(importer.GetErrorString());
    meshes = scene ? scene->mNumMeshes : 0;
  }
  state.counters["meshes"] = meshes;
  state.counters["peak_MiB"] = PeakResidentMiB();
}

void BM_TinygltfParse(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Glb();
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), unsigned(bytes.size()), ""))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(model.accessors.size());
  }
  state.counters["peak_MiB"] = PeakResidentMiB();
}

// One read per repetition, so the aggregates are taken over ten single reads. In a shared process
// the peak of a later benchmark includes the earlier ones, because the mark never falls.
BENCHMARK(BM_TinygltfParse)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_QuillonImport)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_AssimpReadFromMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
