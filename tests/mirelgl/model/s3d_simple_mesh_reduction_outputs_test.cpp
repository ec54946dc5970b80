// The simple mesh reduction's outputs on seeded meshes, held as a table:
// the triangles left, the collapses of every pass and a digest of the final
// index list, as the reduction gave them when its work area was linked
// records. Rough and smooth height fields, one with a hole (an inner
// border), one with repeated and degenerate triangles (edges of three and
// more faces, lists that outgrow their room), each run through several
// passes with Recompute between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"
#include "support/heap_balance.h"

namespace s3d_simple_mesh_reduction_outputs_test {

using namespace MirelGL;

struct MeshData {
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  S3DRenderBuffer::RenderEntry entry{};
  const S3DRenderBuffer::RenderEntry* Entry() {
    entry = S3DRenderBuffer::RenderEntry{};
    entry.typePrimitive = primitiveTriangle;
    entry.countVertex = uint32_t(positions.size());
    entry.countIndex = uint32_t(indices.size());
    entry.pvVertex = positions.data();
    entry.pIndex = indices.data();
    return &entry;
  }
};

enum class Shape { kField, kHoled, kRepeated };

// A cells x cells height field of a seeded lattice noise of amplitude
// `rough` over a ridge, with integer arithmetic only (the same positions
// in every build).
MeshData Field(uint32_t cells, uint32_t seed, float rough, Shape shape) {
  MeshData m;
  const uint32_t side = cells + 1;
  uint32_t state = seed;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      const float noise = float(state >> 8) / float(1u << 24) * rough;
      const float ridge = float((x * 7 + y * 3) % 23) * 0.125f;
      m.positions.push_back(S4DFloatVector{float(x), float(y), ridge + noise, 1.0f});
    }
  for (uint32_t y = 0; y < cells; ++y)
    for (uint32_t x = 0; x < cells; ++x) {
      if (shape == Shape::kHoled && x > cells / 3 && x < cells / 2 && y > cells / 3 && y < 2 * cells / 3) continue;
      const uint32_t a = y * side + x;
      m.indices.insert(m.indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
      if (shape == Shape::kRepeated && (x + y * cells) % 7 == 0) m.indices.insert(m.indices.end(), {a + 1, a + side, a});
      if (shape == Shape::kRepeated && (x + y * cells) % 11 == 0) m.indices.insert(m.indices.end(), {a, a, a + 1});
    }
  return m;
}

struct Case {
  const char* name;
  uint32_t cells;
  uint32_t seed;
  float rough;
  Shape shape;
  double strength;
  int passes;
  uint32_t triangles;
  std::vector<uint32_t> collapses;
  uint32_t digest;
};

uint32_t Digest(const MSystem::SArray<uint32_t>& indices) {
  uint32_t digest = 2166136261u;  // FNV-1a over the index bytes
  for (uint32_t i = 0; i < indices.GetLength(); ++i)
    for (int s = 0; s < 32; s += 8) digest = (digest ^ ((indices[i] >> s) & 255)) * 16777619u;
  return digest;
}

using ReductionOutputs = HeapBalancedTest;

TEST_F(ReductionOutputs, SeededMeshesReduceToTheHeldResults) {
  const std::vector<Case> cases = {
      {"smooth field", 40, 7, 0.02f, Shape::kField, 0.5, 8, 2010, {474, 114, 7, 0, 0, 0, 0, 0}, 218469728u},
      {"rough field", 36, 99, 0.9f, Shape::kField, 0.8, 5, 1116, {538, 146, 41, 12, 1}, 732340047u},
      {"field with a hole", 40, 3, 0.3f, Shape::kHoled, 0.5, 6, 1940, {442, 109, 7, 0, 0, 0}, 4228488397u},
      {"repeated and degenerate triangles", 30, 11, 0.2f, Shape::kRepeated, 0.6, 4, 1221, {267, 60, 6, 0}, 1935483733u},
      {"weak passes", 32, 5, 0.05f, Shape::kField, 0.1, 3, 1318, {297, 66, 2}, 502793112u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshData m = Field(c.cells, c.seed, c.rough, c.shape);
    S3DSimpleMeshReduction reduction;
    ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
    std::vector<uint32_t> collapses;
    for (int pass = 0; pass < c.passes; ++pass) {
      if (pass) reduction.Recompute();
      collapses.push_back(reduction.ReducePass(c.strength));
    }
    EXPECT_EQ(reduction.GetResult().GetLength() / 3, c.triangles);
    EXPECT_EQ(collapses, c.collapses);
    EXPECT_EQ(Digest(reduction.GetResult()), c.digest);
  }
}

}  // namespace s3d_simple_mesh_reduction_outputs_test
