// Flat and smooth normals and tangent frames of a 1 M-triangle indexed mesh
// against Assimp's post-processing steps on the same mesh, imported from an
// in-memory binary PLY. Only the step is timed for Assimp (the import runs
// with timing paused, then ApplyPostProcessing); items are triangles, so
// items_per_second / 1e6 is Mtriangles/s.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/mgl_normal_tangent.h"

namespace {

using MirelGL::S2DFloatVector;
using MirelGL::S4DFloatVector;

// Makes one wavy mesh on first use and times normal and tangent generation on it in two libraries.
// TheMesh keeps the geometry as indexed arrays, as an unindexed copy and as two PLY strings, and
// the benchmarks only read it. AssimpStep imports a PLY string anew in each iteration, since
// post-processing changes the scene, and then applies the one step it was given. The Quillon
// benchmarks pass the arrays straight to the library and refill the same result object.
constexpr uint32_t kSide = 708;  // 708 x 708 vertices: 999,698 triangles

// The indexed form has 708 * 708 = 501,264 positions, the flat form 3 * 999,698 = 2,999,094.
struct Mesh {
  std::vector<S4DFloatVector> positions;
  std::vector<S2DFloatVector> uvs;
  std::vector<uint32_t> indices;
  std::vector<S4DFloatVector> flatPositions;  // three vertices per triangle
  std::string ply;                            // positions, texture coordinates
  std::string plyWithNormals;                 // and normals, for tangents
  uint32_t Triangles() const { return static_cast<uint32_t>(indices.size() / 3); }
};

void Append(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }

// The data must follow the order of the properties in the header: position, optional normal,
// texture coordinates. A vertex takes 20 bytes, or 32 with a normal, and there is no padding
// between records.
std::string MakePly(const Mesh& m, bool normals) {
  std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(m.positions.size()) +
                  "\nproperty float x\nproperty float y\nproperty float z\n";
  if (normals) s += "property float nx\nproperty float ny\nproperty float nz\n";
  // Assimp reads properties named u and v as texture coordinates, which its tangent step needs.
  s += "property float u\nproperty float v\nelement face " + std::to_string(m.Triangles()) +
       "\nproperty list uchar int vertex_indices\nend_header\n";
  for (size_t i = 0; i < m.positions.size(); ++i) {
    Append(s, &m.positions[i], 12);
    if (normals) {
      // The same normal for all vertices, not that of the surface. The tangent step needs normals
      // to be present.
      const float n[3] = {0, 0, 1};
      Append(s, n, 12);
    }
    Append(s, &m.uvs[i], 8);
  }
  for (uint32_t t = 0; t < m.Triangles(); ++t) {
    const unsigned char three = 3;
    Append(s, &three, 1);
    // Three consecutive indices are copied at once, after the count byte that the list property
    // calls for.
    Append(s, &m.indices[3 * t], 12);
  }
  return s;
}

const Mesh& TheMesh() {
  static const Mesh mesh = [] {
    Mesh m;
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        const float fx = float(x) / (kSide - 1), fy = float(y) / (kSide - 1);
        m.positions.push_back({fx, fy, 0.1f * std::sin(fx * 20.0f) * std::cos(fy * 17.0f), 1.0f});
        m.uvs.push_back({fx, fy});
      }
    for (uint32_t y = 0; y + 1 < kSide; ++y)
      for (uint32_t x = 0; x + 1 < kSide; ++x) {
        // For the first square a, b, c, d are 0, 1, 708, 709, giving triangles 0 1 708 and 708 1
        // 709. Both have the same winding, so their normals do not cancel where they are summed.
        const uint32_t a = y * kSide + x, b = a + 1, c = a + kSide, d = c + 1;
        for (uint32_t i : {a, b, c, c, b, d}) m.indices.push_back(i);
      }
    // Repeats a position for each use, so that three consecutive entries form a triangle and no
    // index list is needed.
    for (uint32_t i : m.indices) m.flatPositions.push_back(m.positions[i]);
    // MakePly reads the positions, texture coordinates and indices, so those must be filled by
    // now.
    m.ply = MakePly(m, false);
    m.plyWithNormals = MakePly(m, true);
    return m;
  }();
  return mesh;
}

void AssimpStep(benchmark::State& state, unsigned step, bool withNormals) {
  const Mesh& m = TheMesh();
  const std::string& ply = withNormals ? m.plyWithNormals : m.ply;
  for (auto _ : state) {
    state.PauseTiming();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(ply.data(), ply.size(), 0, "ply");
    // The check after the step looks only at the first mesh, so the import has to yield exactly
    // one.
    if (!scene || scene->mNumMeshes != 1) {
      state.SkipWithError(importer.GetErrorString());
      return;
    }
    state.ResumeTiming();
    const aiScene* done = importer.ApplyPostProcessing(step);
    benchmark::DoNotOptimize(done);
    // The clock stops while the result is checked. It has to run again by the end of the body,
    // because the next iteration begins by pausing it.
    state.PauseTiming();
    const aiMesh* mesh = done ? done->mMeshes[0] : nullptr;
    // CalcTangentSpace is judged by its tangents, the other steps by their normals. The tangent
    // input already has normals, so testing those would prove nothing.
    if (!mesh || (step == aiProcess_CalcTangentSpace ? !mesh->mTangents : !mesh->mNormals)) {
      state.SkipWithError("the step made nothing");
      return;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

void BM_AssimpGenNormals(benchmark::State& state) { AssimpStep(state, aiProcess_GenNormals, false); }
// No smoothing angle is set, so Assimp's default limit applies.
void BM_AssimpGenSmoothNormals(benchmark::State& state) { AssimpStep(state, aiProcess_GenSmoothNormals, false); }
void BM_AssimpCalcTangentSpace(benchmark::State& state) { AssimpStep(state, aiProcess_CalcTangentSpace, true); }

// The whole import with and without a step, for the record.
void BM_AssimpImportOnly(benchmark::State& state) {
  // Parsing is inside the timed loop here. Taking this time from that of the import with smooth
  // normals leaves roughly the cost of the step.
  const Mesh& m = TheMesh();
  for (auto _ : state) {
    Assimp::Importer importer;
    benchmark::DoNotOptimize(importer.ReadFileFromMemory(m.ply.data(), m.ply.size(), 0, "ply"));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

void BM_AssimpImportWithSmoothNormals(benchmark::State& state) {
  const Mesh& m = TheMesh();
  for (auto _ : state) {
    Assimp::Importer importer;
    benchmark::DoNotOptimize(
        importer.ReadFileFromMemory(m.ply.data(), m.ply.size(), aiProcess_GenSmoothNormals, "ply"));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

void BM_QuillonFlatNormals(benchmark::State& state) {
  const Mesh& m = TheMesh();
  MSystem::SArray<S4DFloatVector> normals;
  const uint32_t n = static_cast<uint32_t>(m.flatPositions.size());
  for (auto _ : state) {
    // A null index list means the positions are taken in order, three to a triangle, so n is three
    // times the triangle count.
    MirelGL::mglMakeNormals(normals, 4, m.Triangles(), n, m.flatPositions.data(), nullptr);
    benchmark::DoNotOptimize(normals.GetData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

void BM_QuillonSmoothNormals(benchmark::State& state) {
  const Mesh& m = TheMesh();
  MSystem::SArray<S4DFloatVector> normals;
  const uint32_t n = static_cast<uint32_t>(m.positions.size());
  for (auto _ : state) {
    // With indices, triangles share vertices, and n is the number of distinct positions, a sixth
    // of the flat count.
    MirelGL::mglMakeNormals(normals, 4, m.Triangles(), n, m.positions.data(), m.indices.data());
    benchmark::DoNotOptimize(normals.GetData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

void BM_QuillonTangents(benchmark::State& state) {
  const Mesh& m = TheMesh();
  MirelGL::S3DTangentSpaceBuilder builder;
  const uint32_t n = static_cast<uint32_t>(m.positions.size());
  for (auto _ : state) {
    // Takes positions, texture coordinates and indices but no normals, whereas the Assimp run
    // reads normals from its PLY.
    builder.Build(4, m.Triangles(), n, m.positions.data(), m.uvs.data(), m.indices.data());
    benchmark::DoNotOptimize(builder.m_tangents.GetData());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m.Triangles()});
}

}  // namespace

// Each library benchmark is followed by its Assimp counterpart, so the pairs stand together in the
// report.
BENCHMARK(BM_QuillonFlatNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpGenNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuillonSmoothNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpGenSmoothNormals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuillonTangents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpCalcTangentSpace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpImportOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpImportWithSmoothNormals)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
