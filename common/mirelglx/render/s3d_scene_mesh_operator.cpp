// The grid-mesh layered effector and its mesh operators.
#include "common/mirelglx/render/s3d_scene_mesh_operator.h"

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

// Covers a layer with a grid of cells, lets a list of operators bend it, and draws it as a
// textured triangle mesh in screen space. DrawLayered drives the whole path: BuildGrid refills the
// member arrays, then calls Apply on the operators in the order they were added, and the default
// Apply hands every point to ProcessVertex. The grid size starts at zero, so nothing is drawn
// until SetGridSize has been called.
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::MeshOperator, "MirelGL::S3DScene::MeshOperator")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::LayeredMeshEffector, "MirelGL::S3DScene::LayeredMeshEffector")

int32_t S3DScene::MeshOperator::Apply(S4DFloatVector* vertices, S3DColor* pairs, S2DFloatVector* coords,
                                      const uint32_t grid[2]) {
  const uint32_t columns = grid[0], rows = grid[1];
  int32_t i = 0;
  // Both bounds are inclusive because n cells in a row need n + 1 points. The index runs on across
  // rows: with 3 columns, row 1, column 2 is point 6.
  for (uint32_t r = 0; r <= rows; ++r)
    for (uint32_t k = 0; k <= columns; ++k, ++i) ProcessVertex(&vertices[i], &pairs[i], &coords[i], grid, i);
  return static_cast<int32_t>(columns + 1);
}

void S3DScene::MeshOperator::ProcessVertex(S4DFloatVector*, S3DColor*, S2DFloatVector*, const uint32_t*, int32_t) {}

S3DScene::LayeredMeshEffector::~LayeredMeshEffector() {
  for (uint32_t i = 0; i < m_operators.GetLength(); ++i) delete m_operators[i];
}

void S3DScene::LayeredMeshEffector::AddMeshOperator(MeshOperator* op) {
  if (op) m_operators.Add(op);
}

uint64_t S3DScene::LayeredMeshEffector::GridVertexCount(uint32_t columns, uint32_t rows) {
  // Widened before the 1 is added, so 0xFFFFFFFF columns count as 2^32 points a row instead of
  // wrapping to 0.
  const uint64_t n = (uint64_t{columns} + 1) * (uint64_t{rows} + 1);
  return SceneLimits::WithinCap(n, SceneLimits::kMaxEffectorGridVertices) ? n : 0;
}

bool S3DScene::LayeredMeshEffector::BuildGrid(float width, float height, float z) {
  const uint32_t columns = m_nColumns, rows = m_nRows;
  // A zero count joins the failure path here, which also keeps the divisions for du and dv from
  // dividing by zero.
  const uint64_t points = columns && rows ? GridVertexCount(columns, rows) : 0;
  if (!points) {
    m_coords.Clear();
    m_vertices.Clear();
    m_pairs.Clear();
    m_indices.Clear();
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(points);
  m_coords.SetLength(n);
  m_vertices.SetLength(n);
  m_pairs.SetLength(n);
  // Coordinates are accumulated step by step in single precision.
  const float du = width / static_cast<float>(columns), dv = height / static_cast<float>(rows);
  uint32_t i = 0;
  float v = 0.0f;
  for (uint32_t r = 0; r <= rows; ++r, v += dv) {
    float u = 0.0f;
    // Coordinates are in the layer's units, not 0 to 1: width 640 with 10 columns steps u by 64.
    for (uint32_t k = 0; k <= columns; ++k, ++i, u += du) {
      m_coords[i] = S2DFloatVector{u, v};
      m_vertices[i] = S4DFloatVector{u, v, z, 0.0f};
      m_pairs[i] = S3DColor{0xFFFFFFFFu, 0};
    }
  }
  const uint32_t grid[2] = {columns, rows};
  // Run once all points are filled in, so an operator can read neighbouring points and sees what
  // earlier operators did. The indices are not passed on: operators move points but cannot rejoin
  // them.
  for (uint32_t j = 0; j < m_operators.GetLength(); ++j)
    m_operators[j]->Apply(m_vertices.GetData(), m_pairs.GetData(), m_coords.GetData(), grid);
  // 2 c r triangles < 2 points: fits 32 bits under the cap.
  m_indices.SetLength(6 * columns * rows);
  uint32_t* out = m_indices.GetData();
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t k = 0; k < columns; ++k) {
      // With 3 columns, cell (row 1, column 2) has c = 6 and next = 10, giving triangles 6, 7, 10
      // and 7, 11, 10.
      const uint32_t c = r * (columns + 1) + k;
      const uint32_t next = c + columns + 1;
      *out++ = c;
      *out++ = c + 1;
      *out++ = next;
      *out++ = c + 1;
      *out++ = next + 1;
      *out++ = next;
    }
  return true;
}

int32_t S3DScene::LayeredMeshEffector::DrawLayered(S3DScene*, S3DRenderContextInterface* context,
                                                   MGLImageObject* const* buffers, uint32_t count, intptr_t) {
  if (!context || !m_nColumns || !m_nRows || !count || !buffers || !buffers[0]) return 0;
  float screen[3] = {0.0f, 0.0f, 0.0f};
  double zScale = 1.0, aspect = 1.0;
  context->GetProjectionScreen(screen, zScale, aspect);
  const MGLSize size = buffers[0]->GetImageSize();
  // Built before PushTransformation, so this early return leaves no push without its pop.
  if (!BuildGrid(static_cast<float>(size.w), static_cast<float>(size.h),
                 static_cast<float>(zScale) * screen[2]))
    return 0;
  S3DSurfaceAttribute attribute;
  // Read, changed and written back, so the material's other surface attributes survive.
  m_material.GetSurfaceAttribute(attribute);
  attribute.flagsShading = kMaterialFlags;
  m_material.SetSurfaceAttribute(attribute);
  m_material.SetTexture(buffers[0], 0, 0, 1.0f, 0.0f, nullptr);
  const int32_t transparency = GetTransparency();
  context->PushTransformation();
  S3DMatrix view;
  S3DVector eye{0.0, 0.0, 0.0};
  context->GetCamera(view, eye);
  // The camera maps w to V w - v: the inverse rotation and the rotated
  // camera position undo it, so the grid lies in screen space.
  const S3DMatrix back = view.Inverse();
  context->SetMatrixTransformation(back, back * eye, nullptr, transparency);
  context->AppendMatrixTransformation(S3DMatrix(), S3DVector{-double(screen[0]), -double(screen[1]), 0.0}, nullptr,
                                      0);
  const uint32_t triangles = 2 * m_nColumns * m_nRows;
  context->AddIndexedTriangleList(&m_material, 0, triangles, m_vertices.GetLength(), m_vertices.GetData(), nullptr,
                                  m_coords.GetData(), m_pairs.GetData(), m_indices.GetData());
  context->Flush();
  context->PopTransformation();
  return 0;
}

}  // namespace MirelGL
