// The simple mesh reduction: refused meshes, border vertices, a flat grid
// collapsing its interior, the edge lists after collapses, and the
// statistics of equal errors.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "common/mirelgl/model/s3d_simple_mesh_reduction.h"
#include "support/heap_balance.h"

namespace s3d_simple_mesh_reduction_test {

using namespace MirelGL;

struct MeshData {
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  S3DRenderBuffer::RenderEntry entry{};
  const S3DRenderBuffer::RenderEntry* Entry(int32_t type = primitiveTriangle) {
    entry = S3DRenderBuffer::RenderEntry{};
    entry.typePrimitive = type;
    entry.countVertex = uint32_t(positions.size());
    entry.countIndex = uint32_t(indices.size());
    entry.pvVertex = positions.data();
    entry.pIndex = indices.data();
    return &entry;
  }
};

// A flat grid of cells x cells in z = 0, every triangle counter-clockwise.
MeshData Grid(uint32_t cells) {
  MeshData m;
  const uint32_t side = cells + 1;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) m.positions.push_back(S4DFloatVector{float(x), float(y), 0.0f, 1.0f});
  for (uint32_t y = 0; y < cells; ++y)
    for (uint32_t x = 0; x < cells; ++x) {
      const uint32_t a = y * side + x;
      m.indices.insert(m.indices.end(), {a, a + 1, a + side, a + 1, a + side + 1, a + side});
    }
  return m;
}

bool OnBorder(uint32_t v, uint32_t cells) {
  const uint32_t side = cells + 1, x = v % side, y = v / side;
  return x == 0 || y == 0 || x == cells || y == cells;
}

using ReductionTest = HeapBalancedTest;

TEST_F(ReductionTest, RefusedMeshesBuildNothing) {
  MeshData m = Grid(2);
  S3DSimpleMeshReduction reduction;
  EXPECT_EQ(reduction.Initialize(m.Entry(primitiveTriangleStrip)), 1);
  EXPECT_EQ(reduction.Initialize(nullptr), 1);
  m.indices[4] = uint32_t(m.positions.size());
  EXPECT_EQ(reduction.Initialize(m.Entry()), 1);
  EXPECT_EQ(reduction.GetVertexCount(), 0u);
  EXPECT_EQ(reduction.ReducePass(0.5), 0u);
}

// A vertex count that lies (a billion, two triangles' worth of positions
// behind it) is refused before the work area is reserved; the reduction
// holds what it held and a true mesh after it is built as usual.
TEST_F(ReductionTest, ACountPastTheWorkBudgetIsRefusedBeforeAnyMemory) {
  MeshData m = Grid(1);
  S3DSimpleMeshReduction reduction;
  ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
  const uint32_t held = reduction.GetVertexCount();
  S3DRenderBuffer::RenderEntry lying = *m.Entry();
  lying.countVertex = 1000000000u;
  EXPECT_EQ(reduction.Initialize(&lying), 1);
  EXPECT_EQ(reduction.GetVertexCount(), held);
  EXPECT_EQ(reduction.Initialize(m.Entry()), 0);
  EXPECT_EQ(reduction.GetVertexCount(), 4u);
}

TEST_F(ReductionTest, ASingleTriangleHasOnlyBorderVertices) {
  MeshData m;
  m.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  m.indices = {0, 1, 2, 0, 1};  // two surplus indices
  S3DSimpleMeshReduction reduction;
  ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
  EXPECT_EQ(reduction.GetFaceCount(), 1u);
  EXPECT_EQ(reduction.GetCandidates().GetLength(), 0u);
  for (double strength : {0.0, 0.5, 1.0}) EXPECT_EQ(reduction.ReducePass(strength), 0u);
  EXPECT_EQ(std::vector<uint32_t>(reduction.GetResult().GetData(), reduction.GetResult().GetData() + 3),
            (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(reduction.GetResult().GetLength(), 3u);
}

TEST_F(ReductionTest, AFlatGridCollapsesItsInteriorOnly) {
  const uint32_t cells = 6;
  MeshData m = Grid(cells);
  // A degenerate triangle added at the end is dead from the start.
  m.indices.insert(m.indices.end(), {8, 8, 9});
  S3DSimpleMeshReduction reduction;
  ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
  EXPECT_EQ(reduction.GetMean(), 0.0);
  EXPECT_EQ(reduction.GetVariance(), 0.0);
  EXPECT_EQ(reduction.GetCandidates().GetLength(), (cells - 1) * (cells - 1));
  for (uint32_t v : {8u, 9u, 24u}) EXPECT_EQ(reduction.GetVertexAt(v)->error, 0.0f);
  const uint32_t collapses = reduction.ReducePass(0.0);
  EXPECT_GT(collapses, 0u);
  uint32_t removed = 0;
  for (uint32_t v = 0; v < reduction.GetVertexCount(); ++v) {
    const S3DSimpleMeshReduction::Vertex* vertex = reduction.GetVertexAt(v);
    if (OnBorder(v, cells)) {
      EXPECT_FALSE(vertex->removed) << v;
      continue;
    }
    EXPECT_TRUE(vertex->removed || vertex->touched) << v;
    // A target of this pass was not collapsed in it.
    EXPECT_FALSE(vertex->removed && vertex->touched) << v;
    removed += vertex->removed;
  }
  EXPECT_EQ(removed, collapses);
  // Collapsed vertices are in no edge list and in no surviving triangle.
  std::set<uint32_t> used(reduction.GetResult().GetData(),
                          reduction.GetResult().GetData() + reduction.GetResult().GetLength());
  for (uint32_t v = 0; v < reduction.GetVertexCount(); ++v) {
    const S3DSimpleMeshReduction::Vertex* vertex = reduction.GetVertexAt(v);
    for (uint32_t e = 0; e < vertex->countEdge; ++e) {
      const S3DSimpleMeshReduction::Edge* edge = reduction.GetVertexEdge(v, e);
      ASSERT_NE(edge, nullptr) << v;
      EXPECT_FALSE(reduction.GetVertexAt(edge->lo)->removed) << v;
      EXPECT_FALSE(reduction.GetVertexAt(edge->hi)->removed) << v;
    }
    if (reduction.GetVertexAt(v)->removed) { EXPECT_EQ(used.count(v), 0u) << v; }
  }
  EXPECT_EQ(reduction.GetResult().GetLength() % 3, 0u);
  EXPECT_LT(reduction.GetResult().GetLength(), m.indices.size() - 3);
  for (size_t i = 0; i < reduction.GetResult().GetLength(); i += 3) {
    const uint32_t* t = reduction.GetResult().GetData() + i;
    EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]);
  }
  // Further passes keep the border and never bring a removed vertex back.
  for (int pass = 0; pass < 7; ++pass) {
    reduction.Recompute();
    reduction.ReducePass(0.5);
  }
  for (uint32_t v = 0; v < reduction.GetVertexCount(); ++v)
    if (OnBorder(v, cells)) { EXPECT_FALSE(reduction.GetVertexAt(v)->removed) << v; }
}

TEST_F(ReductionTest, EqualErrorsGiveAFiniteThreshold) {
  // An icosahedron: every vertex alike, none on a border.
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  MeshData m;
  m.positions = {{-1, t, 0, 1}, {1, t, 0, 1},  {-1, -t, 0, 1}, {1, -t, 0, 1}, {0, -1, t, 1}, {0, 1, t, 1},
                 {0, -1, -t, 1}, {0, 1, -t, 1}, {t, 0, -1, 1},  {t, 0, 1, 1},  {-t, 0, -1, 1}, {-t, 0, 1, 1}};
  m.indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
               3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  S3DSimpleMeshReduction reduction;
  ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
  const uint32_t n = reduction.GetVertexCount();
  EXPECT_EQ(reduction.GetCandidates().GetLength(), n);
  EXPECT_GT(reduction.GetMean(), 0.0);
  // The mean of the squares less the squared mean comes out below 0 for
  // these errors; the variance is held at 0.
  double sum = 0.0, squares = 0.0;
  for (uint32_t v = 0; v < n; ++v) {
    const float e = reduction.GetVertexAt(v)->error;
    EXPECT_NEAR(e, reduction.GetVertexAt(0)->error, 1e-6);
    sum += e;
    squares += static_cast<float>(e * e);
  }
  EXPECT_LT(squares / n - (sum / n) * (sum / n), 0.0);
  EXPECT_EQ(reduction.GetVariance(), 0.0);
  const uint32_t collapses = reduction.ReducePass(1.0);
  EXPECT_GE(collapses, 1u);
  EXPECT_LT(collapses, n);
  reduction.Release();
  EXPECT_EQ(reduction.GetVertexCount(), 0u);
}

}  // namespace

namespace s3d_simple_mesh_reduction_test {

TEST_F(ReductionTest, CandidateSortMakesTheSelectionSortsSwaps) {
  // A bumpy grid with few height levels: many equal errors.
  MeshData m = Grid(30);
  uint32_t state = 12345;
  for (S4DFloatVector& p : m.positions) {
    state = state * 1103515245u + 12345u;
    p.z = float((state >> 16) % 3);
  }
  S3DSimpleMeshReduction reduction;
  ASSERT_EQ(reduction.Initialize(m.Entry()), 0);
  for (float threshold : {-1.0f, 0.5f, float(reduction.GetMean()), 1e30f}) {
    SCOPED_TRACE(threshold);
    std::vector<uint32_t> expected(reduction.GetCandidates().GetData(),
                                   reduction.GetCandidates().GetData() + reduction.GetCandidates().GetLength());
    auto error = [&](uint32_t v) { return reduction.GetVertexAt(v)->error; };
    for (size_t i = 0; i < expected.size(); ++i) {
      size_t best = i;
      for (size_t j = i + 1; j < expected.size(); ++j)
        if (error(expected[j]) < error(expected[best])) best = j;
      std::swap(expected[i], expected[best]);
      if (error(expected[i]) > threshold) break;
    }
    reduction.SortCandidates(threshold);
    EXPECT_EQ(std::vector<uint32_t>(reduction.GetCandidates().GetData(),
                                    reduction.GetCandidates().GetData() + reduction.GetCandidates().GetLength()),
              expected);
  }
}

}  // namespace
