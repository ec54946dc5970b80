// The grid mesh of the layered mesh effector, its mesh operators and the
// plain layered effector's composite, seen through a recording context.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene_mesh_operator.h"
#include "scene_test_support.h"

namespace s3d_scene_mesh_effector_test {

using namespace MirelGL;
using MeshOperator = S3DScene::MeshOperator;
using LayeredMeshEffector = S3DScene::LayeredMeshEffector;

// Notes each visited point and its index.
struct VisitingOperator : MeshOperator {
  // Both lists are optional: a null pointer just skips that record.
  std::vector<std::pair<float, float>>* seen = nullptr;
  std::vector<int32_t>* indices = nullptr;
  void ProcessVertex(S4DFloatVector* vertex, S3DColor*, S2DFloatVector*, const uint32_t*, int32_t index) override {
    if (seen) seen->emplace_back(vertex->x, vertex->y);
    if (indices) indices->push_back(index);
  }
};

// The grid is given in cells, so it has one more point than cells each way: 3 x 2 gives 4 * 3 = 12
// points, 0 x 0 gives 1, and 1 x 4 gives 2 * 5 = 10. Apply answers the number of points in a row.
TEST(SceneMeshOperator, VisitsEveryPointRowMajorAndAnswersColumnsPlusOne) {
  struct Case {
    uint32_t columns, rows;
    int32_t points;
  };
  for (const Case c : {Case{3, 2, 12}, Case{0, 0, 1}, Case{1, 4, 10}}) {
    std::vector<S4DFloatVector> vertices(c.points);
    std::vector<S3DColor> pairs(c.points);
    std::vector<S2DFloatVector> coords(c.points);
    // Each point stores its own column and row as x and y, so the order of the visits can be read
    // back from what the operator saw.
    for (uint32_t r = 0, i = 0; r <= c.rows; ++r)
      for (uint32_t k = 0; k <= c.columns; ++k, ++i) vertices[i] = {float(k), float(r), 0, 0};
    std::vector<std::pair<float, float>> seen;
    std::vector<int32_t> indices;
    VisitingOperator op;
    op.seen = &seen;
    op.indices = &indices;
    const uint32_t grid[2] = {c.columns, c.rows};
    EXPECT_EQ(op.Apply(vertices.data(), pairs.data(), coords.data(), grid), int32_t(c.columns + 1));
    // This has to stop the test on a mismatch, since the loop below indexes both lists up to the
    // expected count.
    ASSERT_EQ(int32_t(seen.size()), c.points);
    for (int32_t i = 0; i < c.points; ++i) {
      EXPECT_EQ(indices[i], i);
      // Row-major: the column runs fastest.
      EXPECT_EQ(seen[i].first, float(i % (c.columns + 1)));
      // Integer division gives the row. With 3 columns, point 6 is column 6 % 4 = 2 of row 6 / 4 =
      // 1.
      EXPECT_EQ(seen[i].second, float(i / (c.columns + 1)));
    }
  }
  // The base operator visits without changing anything.
  MeshOperator plain;
  S4DFloatVector v{1, 2, 3, 4};
  S3DColor p{5, 6};
  S2DFloatVector t{7, 8};
  // Zero cells each way still leave one point, so single variables are large enough as arrays and
  // the answer is 1.
  const uint32_t one[2] = {0, 0};
  EXPECT_EQ(plain.Apply(&v, &p, &t, one), 1);
  EXPECT_EQ(v, (S4DFloatVector{1, 2, 3, 4}));
}

// Records the mesh the effector hands over and the transparency it sets.
class MeshRecordingContext : public S3DRenderContext {
 public:
  // The arrays are copied, so the tests can inspect them after the call without relying on how
  // long the caller keeps them. Three indices are read per triangle. The call is not passed on to
  // the base context.
  int32_t AddIndexedTriangleList(S3DMaterial* material, uint32_t flags, uint32_t triangles, uint32_t count,
                                 const S4DFloatVector* positions, const S4DFloatVector* normals,
                                 const S2DFloatVector* coords, const S3DColor* pairs,
                                 const uint32_t* indices) override {
    log += "mesh ";
    calls++;
    this->material = material;
    this->flags = flags;
    triangleCount = triangles;
    vertexCount = count;
    vertices.assign(positions, positions + count);
    this->coords.assign(coords, coords + count);
    this->pairs.assign(pairs, pairs + count);
    this->indices.assign(indices, indices + 3 * triangles);
    hadNormals = normals != nullptr;
    return 0;
  }
  // The transformation calls are logged and then forwarded, so the base class keeps its real
  // transformation state while the order is recorded.
  void SetMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* c,
                               int32_t transparency) override {
    log += "set ";
    setTransparency = transparency;
    S3DRenderContext::SetMatrixTransformation(m, p, c, transparency);
  }
  void AppendMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* c,
                                  int32_t transparency) override {
    log += "append ";
    appended = p;
    S3DRenderContext::AppendMatrixTransformation(m, p, c, transparency);
  }
  int32_t PushTransformation() override {
    log += "push ";
    return S3DRenderContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    log += "pop ";
    return S3DRenderContext::PopTransformation();
  }
  // Only logged: the base flush is not run, as the mesh call above never handed it anything.
  int32_t Flush() override {
    log += "flush ";
    return 0;
  }
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect*) override {
    log += "image ";
    drawnTransparency = param.nTransparency;
    drawn = image;
    return 0;
  }
  // Each override appends one word and a space, so a single string comparison checks both which
  // calls were made and their order.
  std::string log;
  int calls = 0;
  S3DMaterial* material = nullptr;
  // The starting values of flags, hadNormals and the transparencies differ from what the tests
  // expect, so a call that never arrives cannot pass as a correct one.
  uint32_t flags = 99, triangleCount = 0, vertexCount = 0;
  bool hadNormals = true;
  std::vector<S4DFloatVector> vertices;
  std::vector<S2DFloatVector> coords;
  std::vector<S3DColor> pairs;
  std::vector<uint32_t> indices;
  int32_t setTransparency = -1, drawnTransparency = -1;
  MGLImageObject* drawn = nullptr;
  S3DVector appended{0, 0, 0};
};

// Moves every point down by its index.
struct ShiftingOperator : MeshOperator {
  // The y shift adds up when several operators run, while rgbAdd is assigned and so keeps the
  // value of the last one.
  void ProcessVertex(S4DFloatVector* vertex, S3DColor* pair, S2DFloatVector*, const uint32_t*, int32_t index) override {
    vertex->y += float(index);
    pair->rgbAdd = uint32_t(index);
  }
};

TEST(SceneLayeredMeshEffector, ATwoByTwoGridIsNineVerticesAndEightTrianglesOverTheBuffer) {
  MGLImage buffer;
  ASSERT_EQ(buffer.CreateImage(40, 20, formatARGB, 32, 0), 0);
  MeshRecordingContext context;
  // The first two values are the projection's centre and the third its focal distance. With the
  // depth scale of 0.5 passed below, the grid lands at 800 * 0.5 = 400.
  const float screen[3] = {100.0f, 50.0f, 800.0f};
  context.SetProjectionScreen(screen, 0.5, 1.0);
  LayeredMeshEffector effector;
  effector.SetGridSize(2, 2);
  effector.SetParameter(0.25);
  MGLImageObject* buffers[1] = {&buffer};
  EXPECT_EQ(effector.DrawLayered(nullptr, &context, buffers, 1, 0), 0);
  // The flush comes before the pop, so the mesh is drawn while the pushed transformation is still
  // in force, and the pop then restores the caller's.
  EXPECT_EQ(context.log, "push set append mesh flush pop ");
  ASSERT_EQ(context.calls, 1);
  EXPECT_EQ(context.vertexCount, 9u);
  EXPECT_EQ(context.triangleCount, 8u);
  EXPECT_EQ(context.flags, 0u);
  EXPECT_FALSE(context.hadNormals);
  // The parameter is scaled to 256 steps: 0.25 * 256 = 64.
  EXPECT_EQ(context.setTransparency, 64);
  // Offset by the projection's centre, so the grid lies on the screen.
  scene_test::ExpectNear(context.appended, S3DVector{-100.0, -50.0, 0.0});
  // Points over the buffer's 40 x 20 at depth scale x focal distance.
  for (uint32_t i = 0; i < 9; ++i) {
    // Two cells across 40 and two down 20 make steps of 20 and 10, so point 5 is column 2, row 1,
    // at (40, 10). The texture coordinates are the same pixel positions, not fractions of the
    // image.
    const float u = float(i % 3) * 20.0f, v = float(i / 3) * 10.0f;
    EXPECT_EQ(context.vertices[i], (S4DFloatVector{u, v, 400.0f, 0.0f})) << i;
    EXPECT_EQ(context.coords[i].x, u);
    EXPECT_EQ(context.coords[i].y, v);
    EXPECT_EQ(context.pairs[i].rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(context.pairs[i].rgbAdd, 0u);
  }
  // Each cell gives two triangles that share a diagonal. With three points in a row, the cell at
  // point 0 has corners 0, 1, 3 and 4 and is split into 0, 1, 3 and 1, 4, 3.
  const std::vector<uint32_t> expected = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4,
                                          3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7};
  EXPECT_EQ(context.indices, expected);
  ASSERT_EQ(context.material, &effector.GetMaterial());
  EXPECT_EQ(effector.GetMaterial().SurfaceAttribute().flagsShading, uint64_t{0x20021400});
  // The texture is the buffer object itself, not a copy of its pixels.
  EXPECT_EQ(effector.GetMaterial().GetTexture(0), &buffer);
}

// The effector takes ownership of the operators added to it. The test never deletes them, so the
// block count returns to its start only if the effector does.
TEST(SceneLayeredMeshEffector, OperatorsDeformTheGridAndDieWithTheEffector) {
  const uint32_t before = scene_test::HeapBlocks();
  {
    MGLImage buffer;
    ASSERT_EQ(buffer.CreateImage(4, 4, formatARGB, 32, 0), 0);
    MeshRecordingContext context;
    LayeredMeshEffector effector;
    effector.SetGridSize(1, 1);
    effector.AddMeshOperator(new ShiftingOperator);
    effector.AddMeshOperator(new ShiftingOperator);
    // A null operator is ignored, which is why the count below stays at 2.
    effector.AddMeshOperator(nullptr);
    EXPECT_EQ(effector.GetMeshOperatorCount(), 2u);
    MGLImageObject* buffers[1] = {&buffer};
    effector.DrawLayered(nullptr, &context, buffers, 1, 0);
    ASSERT_EQ(context.vertexCount, 4u);
    // Both operators ran, in order, on the built grid.
    EXPECT_EQ(context.vertices[3].y, 4.0f + 2 * 3.0f);
    // Still 2 after two operators, as each one assigns the index. It also shows that changes to
    // the colour pairs reach the context along with the moved points.
    EXPECT_EQ(context.pairs[2].rgbAdd, 2u);
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}

// A grid or buffer that cannot be drawn is no error: DrawLayered answers 0 and leaves the context
// untouched.
TEST(SceneLayeredMeshEffector, EmptyOrHugeGridsAndMissingBuffersDrawNothing) {
  EXPECT_EQ(LayeredMeshEffector::GridVertexCount(2, 2), 9u);
  // This and the next line enclose the limit: 1024 * 1024 = 1,048,576 points are accepted, while
  // 1025 * 1024 = 1,049,600 answer 0.
  EXPECT_EQ(LayeredMeshEffector::GridVertexCount(1023, 1023), uint64_t{1} << 20);
  EXPECT_EQ(LayeredMeshEffector::GridVertexCount(1024, 1023), 0u);
  // (c + 1)(r + 1) of 70,000 each wraps in 32 bits to a small count.
  EXPECT_EQ(LayeredMeshEffector::GridVertexCount(70000, 70000), 0u);
  // Adding one to this column count in 32 bits would wrap to 0, so the sum needs a wider type or
  // an earlier check.
  EXPECT_EQ(LayeredMeshEffector::GridVertexCount(0xFFFFFFFFu, 0), 0u);
  MGLImage buffer;
  ASSERT_EQ(buffer.CreateImage(4, 4, formatARGB, 32, 0), 0);
  MGLImageObject* buffers[1] = {&buffer};
  MGLImageObject* none[1] = {nullptr};
  struct Case {
    uint32_t columns, rows, count;
    MGLImageObject** images;
  };
  // The cases are two oversized grids, no columns, no rows, a buffer count of zero beside a valid
  // pointer, and a count of one whose entry is null.
  for (const Case c : {Case{70000, 70000, 1, buffers}, Case{0xFFFFFFFFu, 0xFFFFFFFFu, 1, buffers},
                       Case{0, 3, 1, buffers}, Case{3, 0, 1, buffers}, Case{2, 2, 0, buffers},
                       Case{2, 2, 1, none}}) {
    MeshRecordingContext context;
    LayeredMeshEffector effector;
    effector.SetGridSize(c.columns, c.rows);
    EXPECT_EQ(effector.DrawLayered(nullptr, &context, c.images, c.count, 0), 0);
    // An empty log means that not even a push was made, so there is nothing for the caller to
    // undo.
    EXPECT_EQ(context.log, "") << c.columns << " x " << c.rows;
    EXPECT_EQ(effector.GetVertices().GetLength(), 0u);
  }
}

// The parameter is multiplied by 256 and held to 0..256: 0.2 gives 51.2 and so 51, 2.0 stops at
// 256 and -1.0 at 0.
TEST(SceneLayeredEffector, ComposesTheBufferWithTheParameterAsTransparency) {
  MGLImage buffer;
  ASSERT_EQ(buffer.CreateImage(4, 4, formatARGB, 32, 0), 0);
  MGLImageObject* buffers[1] = {&buffer};
  struct Case {
    double parameter;
    int32_t transparency;
  };
  for (const Case c : {Case{0.5, 128}, Case{0.0, 0}, Case{1.0, 256}, Case{2.0, 256}, Case{-1.0, 0},
                       Case{0.2, 51}}) {
    MeshRecordingContext context;
    S3DScene::LayeredEffector effector;
    // Read before the parameter is set, so this checks the default of a new effector.
    EXPECT_EQ(effector.GetParameter(), 0.5);
    effector.SetParameter(c.parameter);
    effector.DrawLayered(nullptr, &context, buffers, 1, 0);
    EXPECT_EQ(context.drawnTransparency, c.transparency) << c.parameter;
    EXPECT_EQ(context.drawn, &buffer);
  }
  MeshRecordingContext context;
  S3DScene::LayeredEffector effector;
  // With a count of zero the valid pointer in the array must not be used, so no image call is
  // logged.
  effector.DrawLayered(nullptr, &context, buffers, 0, 0);
  EXPECT_EQ(context.log, "");
}

}  // namespace
