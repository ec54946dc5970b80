// The old polygon model: generators (counts, indices, coordinates), resolve
// and unresolve, commits, mesh normals, numbered surfaces, bounding boxes
// and table growth failure. The default heap ends each test as it began.
#include "legacy/e3d/e3d_polygon_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/heap_balance.h"

namespace e3d_polygon_model_test {

using Model = E3DPolygonModel;
using Triangle = std::vector<uint32_t>;

// Reads the polygons back from a mesh's index block: its byte size, the polygon count, then for
// each polygon its corner count and corners. The indices count from the mesh's own first vertex,
// not from the start of the model's table.
std::vector<Triangle> Triangles(E3D_PRIMITIVE_HEADER* record) {
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
  const uint32_t* block = e3dMeshIndexBlock(mesh);
  std::vector<Triangle> out;
  const uint32_t* p = block + 2;
  for (uint32_t i = 0; i < block[1]; ++i) {
    out.emplace_back(p + 1, p + 1 + p[0]);
    // A polygon takes its corner count plus one word, so a triangle moves the pointer by four.
    p += p[0] + 1;
  }
  return out;
}

class E3DPolygonModelTest : public HeapBalancedTest {};


TEST_F(E3DPolygonModelTest, GridCountsAndEveryIndexInRange) {
  // A plain grid has (columns + 1) * (rows + 1) vertices. Bits 0x10 and 0x20 each shrink a row of
  // columns + 1 vertices to one: 3 by 2 with 0x30 leaves 12 - 6 = 6. Bits 1 and 2 add triangles
  // but no vertices: 3 by 2 with bit 1 gains a column of 2 * 2, giving 16.
  struct Case {
    int32_t columns, rows;
    uint32_t flags;
    int64_t vertices, triangles;
  } cases[] = {
      {2, 1, 0, 6, 4},         {3, 2, 0, 12, 12},       {2, 1, 0x11, 4, 3},     {3, 2, 0x1, 12, 16},
      {3, 2, 0x30, 6, 6},      {3, 3, 0x31, 10, 16},    {2, 2, 0x2, 9, 12},     {2, 2, 0x3, 9, 18},
      {3, 2, 0x12, 9, 15},     {3, 2, 0x22, 9, 15},     {3, 3, 0x33, 10, 24},   {1, 0, 0x2, 2, 2},
  };
  for (const Case& k : cases) {
    // A new model for each case, so that the table sizes checked below are those of this one mesh.
    Model model;
    Model::GridCounts n = Model::GetGridMeshCounts(k.columns, k.rows, k.flags);
    EXPECT_EQ(n.vertices, k.vertices) << k.columns << "x" << k.rows << " " << k.flags;
    EXPECT_EQ(n.triangles, k.triangles) << k.columns << "x" << k.rows << " " << k.flags;
    // Flag 0x8000 asks for one normal per vertex, which sets bit 0 of the kind and makes
    // normalCount equal to the vertices.
    E3D_PRIMITIVE_HEADER* record = model.AddGridMesh(nullptr, k.columns, k.rows, k.flags | 0x8000, nullptr,
                                                     nullptr, nullptr, nullptr);
    ASSERT_NE(record, nullptr) << k.flags;
    EXPECT_EQ(record->kind, 0x11u);
    EXPECT_EQ(record->count, uint32_t(k.vertices));
    EXPECT_EQ(model.vertexCount, uint32_t(k.vertices));
    EXPECT_EQ(model.normalCount, uint32_t(k.vertices));
    std::vector<Triangle> t = Triangles(record);
    EXPECT_EQ(int64_t(t.size()), k.triangles);
    for (const Triangle& tri : t)
      for (uint32_t i : tri) EXPECT_LT(i, uint32_t(k.vertices)) << k.columns << "x" << k.rows << " " << k.flags;
  }
  Model model;
  E3D_PRIMITIVE_HEADER* pole = model.AddGridMesh(nullptr, 2, 1, 0x11, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(pole, nullptr);
  EXPECT_EQ(pole->kind, 0x10u);
  // Vertex 0 is the row shrunk to a point and 1 to 3 are the other row. The last triangle leads
  // from 3 back to 1 and closes the ring.
  EXPECT_EQ(Triangles(pole), (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}));
  EXPECT_EQ(model.normalCount, 0u);
  // Counts below one append nothing.
  EXPECT_EQ(model.AddGridMesh(nullptr, 2, 1, 0x30, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(model.AddGridMesh(nullptr, 0, 3, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Only the pole mesh is there; the refused grids left no record behind.
  EXPECT_EQ(model.GetPrimitiveCount(), 1u);
}

TEST_F(E3DPolygonModelTest, StripsListsAndTheirData) {
  Model model;
  E3D_FLOAT_VECTOR positions[5] = {{0, 0, 0, 9}, {1, 0, 0, 9}, {0, 1, 0, 9}, {1, 1, 0, 9}, {0, 2, 0, 9}};
  E3D_TEXTURE_COORD coords[5] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}};
  // A strip of n triangles has n + 2 vertices, so three triangles use all five positions.
  E3D_PRIMITIVE_HEADER* strip = model.AddTriangleStrip(nullptr, 3, 0, positions, nullptr, coords, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->kind, 0x12u);
  // Each triangle takes a corner count and three indices, 16 bytes, and the block's head of two
  // words takes 8.
  EXPECT_EQ(Model::GetPrimitiveSize(strip), e3dMemoryPrimitiveSize(0x12, 5, 3 * 16 + 8));
  // The second triangle is 1, 3, 2 and not 1, 2, 3: in a strip every other triangle has to swap
  // two corners to keep the same winding.
  EXPECT_EQ(Triangles(strip), (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}));
  EXPECT_EQ(model.sourceVertices[3].x, 1.0f);
  EXPECT_EQ(model.sourceVertices[4].y, 2.0f);
  E3D_VERTEX_COLOR colours[6] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  E3D_PRIMITIVE_HEADER* list = model.AddTriangleList(nullptr, 2, 0, nullptr, nullptr, nullptr, colours);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->kind, 0x14u);
  EXPECT_EQ(Triangles(list), (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
  // List triangles share no vertices, so two of them add six to the strip's five.
  EXPECT_EQ(model.vertexCount, 11u);
  // The strip's references survived the table growth.
  auto* stripMesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(model.GetPrimitive(0));
  EXPECT_EQ(stripMesh->positions, model.transformedVertices);
  EXPECT_EQ(stripMesh->items[4].uv.v, 2.0f);
  // The items of a mesh are numbered from its own first vertex, so entry 5 is the sixth colour
  // given to the list.
  EXPECT_EQ(reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(model.GetPrimitive(1))->items[5].color.b, 12u);
  // Refills: a count that does not match gives 1; a matching one copies.
  E3D_FLOAT_VECTOR moved[5] = {{5, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 0, 0}, {8, 0, 0, 0}, {9, 0, 0, 0}};
  EXPECT_EQ(model.SetTriangleStripData(model.GetPrimitive(0), 4, 0, moved, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(model.SetTriangleStripData(model.GetPrimitive(0), 0, 0, moved, nullptr, nullptr, nullptr), 1);
  // The count must be the strip's own three triangles; four would need a sixth vertex.
  EXPECT_EQ(model.SetTriangleStripData(model.GetPrimitive(0), 3, 0, moved, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(model.sourceVertices[2].x, 7.0f);
  // The list refill refuses the strip's record.
  EXPECT_EQ(model.SetTriangleListData(model.GetPrimitive(0), 1, 0, moved, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(model.AddTriangleStrip(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(model.AddTriangleList(nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(E3DPolygonModelTest, ResolveChecksEveryIndexAndRoundTrips) {
  Model model;
  // Four vertices and two normals make 3 and 1 the last valid indices; the failing cases use 4 and
  // 2, the first ones outside, and the unknown kind 9.
  ASSERT_EQ(model.SetVertexCount(4), 0);
  ASSERT_EQ(model.SetNormalCount(2), 0);
  // Kind 5 (normals and colours) resolves its normals; kind 4 leaves them.
  struct Case {
    uint32_t kind;
    uintptr_t vertex, normal;
    int32_t result;
  } cases[] = {
      {5, 3, 1, 0}, {4, 3, 77, 0}, {5, 4, 0, 1}, {5, 0, 2, 1}, {1, 1, 1, 0}, {9, 0, 0, 1},
  };
  for (const Case& k : cases) {
    // The record holds pointers, so the byte buffer needs their alignment; it has room for the
    // header and two entries.
    alignas(8) uint8_t bytes[sizeof(E3D_PRIMITIVE_HEADER) + 2 * sizeof(E3D_POLYGON_VERTEX)] = {};
    auto* polygon = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(bytes);
    polygon->header = {k.kind, nullptr, 2, 0};
    // The first entry is valid for every polygon case. A failure in the second must therefore be
    // found before the first is rewritten, or the record would not be unchanged.
    polygon->vertices[0] = {reinterpret_cast<E3D_FLOAT_VECTOR*>(uintptr_t{0}),
                            reinterpret_cast<E3D_FLOAT_VECTOR*>(uintptr_t{0}), {}};
    polygon->vertices[1] = {reinterpret_cast<E3D_FLOAT_VECTOR*>(k.vertex),
                            reinterpret_cast<E3D_FLOAT_VECTOR*>(k.normal), {}};
    uint8_t before[sizeof(bytes)];
    memcpy(before, bytes, sizeof(bytes));
    EXPECT_EQ(model.ResolvePrimitive(&polygon->header), k.result) << k.kind << " " << k.vertex;
    if (k.result) {
      EXPECT_EQ(memcmp(before, bytes, sizeof(bytes)), 0) << "a failing record is unchanged";
      continue;
    }
    EXPECT_EQ(polygon->vertices[1].position, model.transformedVertices + k.vertex);
    if (k.kind & 1) {
      EXPECT_EQ(polygon->vertices[1].normal, model.transformedNormals + k.normal);
    } else {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(polygon->vertices[1].normal), k.normal);
    }
    EXPECT_EQ(model.UnresolvePrimitive(&polygon->header), 0);
    // Unresolving has to give back the exact indices, the unused normal value 77 of kind 4
    // included.
    EXPECT_EQ(memcmp(before, bytes, sizeof(bytes)), 0);
  }
  E3D_PRIMITIVE_HEADER invalid{9, nullptr, 0, 0};
  // Size 0 stands for a kind the model does not know.
  EXPECT_EQ(Model::GetPrimitiveSize(&invalid), 0u);
  EXPECT_EQ(model.UnresolvePrimitive(&invalid), 1);
}

TEST_F(E3DPolygonModelTest, ResolveChecksMeshesAgainstTablesAndBlock) {
  Model model;
  // Two triangles give four vertices and four normals, so the mesh fills both tables and a first
  // index above 0 runs past the end. The block is 40, 2, then 3, 0, 1, 2 and 3, 1, 3, 2.
  ASSERT_NE(model.AddTriangleStrip(nullptr, 2, 0x8000, nullptr, nullptr, nullptr, nullptr), nullptr);
  E3D_PRIMITIVE_HEADER* record = model.GetPrimitive(0);
  const uint32_t size = Model::GetPrimitiveSize(record);
  std::vector<uint8_t> good(size);
  // The copy in good is taken while the record holds indices. The model's own record is resolved
  // again at once, so the model stays usable.
  ASSERT_EQ(model.UnresolvePrimitive(record), 0);
  memcpy(good.data(), record, size);
  ASSERT_EQ(model.ResolvePrimitive(record), 0);
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(good.data());
  uint32_t* block = e3dMeshIndexBlock(mesh);
  // Each case breaks one thing of an unresolved copy.
  struct Case {
    const char* what;
    // The second triangle begins at word 6, so b[6] is its corner count and b[7] its first corner,
    // which may be at most 3. A block size of 4 is less than the 8 bytes of the head.
    void (*spoil)(E3D_PRIMITIVE_MESH_POLY*, uint32_t*);
  } cases[] = {
      {"first vertex + count past the table",
       [](E3D_PRIMITIVE_MESH_POLY* m, uint32_t*) { m->positions = reinterpret_cast<E3D_FLOAT_VECTOR*>(1); }},
      {"first normal + count past the table",
       [](E3D_PRIMITIVE_MESH_POLY* m, uint32_t*) { m->normals = reinterpret_cast<E3D_FLOAT_VECTOR*>(3); }},
      {"corner past the mesh", [](E3D_PRIMITIVE_MESH_POLY*, uint32_t* b) { b[7] = 4; }},
      {"corner count past the block", [](E3D_PRIMITIVE_MESH_POLY*, uint32_t* b) { b[6] = 50; }},
      {"more polygons than the block holds", [](E3D_PRIMITIVE_MESH_POLY*, uint32_t* b) { b[1] = 3; }},
      {"block past the record", [](E3D_PRIMITIVE_MESH_POLY*, uint32_t* b) { b[0] += 4; }},
      {"block shorter than its head", [](E3D_PRIMITIVE_MESH_POLY*, uint32_t* b) { b[0] = 4; }},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = good;
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data());
    k.spoil(m, e3dMeshIndexBlock(m));
    // Taken after the damage, so the comparison shows that a refused record is not partly
    // resolved.
    std::vector<uint8_t> before = bytes;
    // The record's size is passed along as the limit that the spoilt block sizes are checked
    // against.
    EXPECT_EQ(model.ResolvePrimitive(&m->header, size), 1) << k.what;
    EXPECT_EQ(bytes, before) << k.what;
  }
  EXPECT_EQ(block[1], 2u);
  std::vector<uint8_t> bytes = good;
  // The undamaged copy must pass, which shows that the refusals above come from the damage and not
  // from the copying.
  EXPECT_EQ(model.ResolvePrimitive(reinterpret_cast<E3D_PRIMITIVE_HEADER*>(bytes.data()), size), 0);
  // A mesh without normals resolves to a null first normal.
  bytes = good;
  auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(bytes.data());
  m->header.kind = 0x10;
  // 99 is far outside the normal table but must not matter, since kind 0x10 has no normals.
  m->normals = reinterpret_cast<E3D_FLOAT_VECTOR*>(99);
  EXPECT_EQ(model.ResolvePrimitive(&m->header, size), 0);
  EXPECT_EQ(m->normals, nullptr);
}

TEST_F(E3DPolygonModelTest, CommitsStayInsideTheTables) {
  Model model;
  ASSERT_EQ(model.SetVertexCount(4), 0);
  for (uint32_t i = 0; i < 4; ++i) model.transformedVertices[i] = {float(i + 1), 0, 0, 0};
  // 3 + 2 goes past the four vertices. The whole commit is refused, not cut short, so even vertex
  // 3 stays zero.
  model.CommitVertices(3, 2);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(model.sourceVertices[i].x, 0.0f);
  // 2 + 2 ends exactly at the table's end and is accepted.
  model.CommitVertices(2, 2);
  EXPECT_EQ(model.sourceVertices[1].x, 0.0f);
  EXPECT_EQ(model.sourceVertices[2].x, 3.0f);
  EXPECT_EQ(model.sourceVertices[3].x, 4.0f);
  // An empty range at the end of the table and a range in the empty normal table; neither may
  // write anything.
  model.CommitVertices(4, 0);
  model.CommitNormals(0, 1);
}

TEST_F(E3DPolygonModelTest, MeshNormalsOfACube) {
  Model model;
  // Eight shared corners of the cube around the origin and its six faces
  // as outward quadrangles (each corner on three faces), written over the
  // block of a twelve-triangle list.
  E3D_PRIMITIVE_HEADER* record = model.AddTriangleList(nullptr, 12, 0x8000, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(record, nullptr);
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
  // Bits 0, 1 and 2 of the corner number pick the sign of x, y and z: corner 5 is (1, -1, 1).
  for (uint32_t i = 0; i < 8; ++i)
    mesh->positions[i] = {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f, 0.0f};
  // Each row is a corner count followed by four corners. The order round the face decides which
  // way its normal points, so the corners cannot be reordered freely.
  const uint32_t faces[6][5] = {{4, 0, 2, 3, 1}, {4, 4, 5, 7, 6}, {4, 0, 1, 5, 4},
                                {4, 2, 6, 7, 3}, {4, 0, 4, 6, 2}, {4, 1, 3, 7, 5}};
  uint32_t* block = e3dMeshIndexBlock(mesh);
  block[1] = 6;
  memcpy(block + 2, faces, sizeof(faces));
  ASSERT_EQ(model.ComputeMeshNormals(record), 0);
  // Three faces at right angles meet in each corner. Their unit normals add up to (±1, ±1, ±1), of
  // length sqrt(3), so the result is the corner's position divided by that.
  const float k = 1.0f / std::sqrt(3.0f);
  for (uint32_t i = 0; i < 8; ++i) {
    const E3D_FLOAT_VECTOR& n = mesh->normals[i];
    EXPECT_NEAR(n.x, mesh->positions[i].x * k, 1e-6) << i;
    EXPECT_NEAR(n.y, mesh->positions[i].y * k, 1e-6) << i;
    EXPECT_NEAR(n.z, mesh->positions[i].z * k, 1e-6) << i;
    EXPECT_EQ(n.w, 0.0f);
  }
  // Corners no polygon uses keep the zero vector.
  EXPECT_EQ(mesh->normals[20].x, 0.0f);
  // A plane is no mesh and has no index block, so it is refused.
  E3D_PRIMITIVE_HEADER plane{10, nullptr, 0, 0};
  EXPECT_EQ(model.ComputeMeshNormals(&plane), 1);
}

TEST_F(E3DPolygonModelTest, NumberedSurfacesTakeTheFirstFreeName) {
  const int32_t p[6] = {1, 2, 3, 4, 5, 6};
  // Numbering starts at the count of surfaces present and goes up past taken names. With only
  // attr1 present it tries attr1 and takes attr2, although attr0 is free; with attr2, attr3 and x
  // it starts at attr3 and takes attr4.
  struct Case {
    std::vector<const char16_t*> present;
    std::u16string expected;
  } cases[] = {
      {{u"attr0", u"image1"}, u"attr2"},
      {{u"attr1"}, u"attr2"},
      {{}, u"attr0"},
      {{u"attr2", u"attr3", u"x"}, u"attr4"},
  };
  for (const Case& k : cases) {
    Model model;
    for (const char16_t* name : k.present) model.surfaces.InsertSurface(name, new E3DSurfaceBlock());
    E3D_SURFACE_ATTRIBUTE* a = model.AddColorSurface(0x123456, 0x654321, 0x1003, p, 7, 0.5f);
    EWideString name;
    ASSERT_EQ(model.surfaces.GetSurfaceName(name, a), 0);
    EXPECT_EQ(Wide(name), k.expected);
    // A colour surface drops bit 0x1000 from the given flags, while the texture surface below
    // gains it: 0x2 becomes 0x1002.
    EXPECT_EQ(a->flags, 0x3u);
    EXPECT_EQ(a->color, 0x123456u);
    // The third of the six parameters; the view angle factor is the sixth.
    EXPECT_EQ(a->specular, 3);
    EXPECT_EQ(a->viewAngleFactor, 6);
    EXPECT_EQ(a->parameter, 7u);
    EXPECT_EQ(a->floatParameter, 0.5f);
  }
  Model model;
  ZGL_IMAGE_INFO texture{};
  E3D_SURFACE_ATTRIBUTE* t = model.AddTextureSurface(&texture, 0x2, p, 0, 0.0f);
  EXPECT_EQ(t->flags, 0x1002u);
  EXPECT_EQ(t->color, 0xFFFFFFu);
  EXPECT_EQ(t->texture1, &texture);
  // The one texture given fills slots 1 and 3.
  EXPECT_EQ(t->texture3, &texture);
  EXPECT_EQ(t->texture2, nullptr);
}

TEST_F(E3DPolygonModelTest, BoundingBoxesAndTableFailures) {
  Model model;
  // Filled with sevens so that a write to the results would show when the empty model reports
  // failure.
  E3D_FLOAT_VECTOR max{7, 7, 7, 7}, min{7, 7, 7, 7};
  EXPECT_EQ(model.GetBoundingBox(&max, &min), 1);
  EXPECT_EQ(max.x, 7.0f);
  EXPECT_EQ(min.w, 7.0f);
  ASSERT_EQ(model.SetVertexCount(3), 0);
  model.sourceVertices[0] = {-0.0f, 2, -5, 1};
  model.sourceVertices[1] = {0.0f, -3, 4, 1};
  model.sourceVertices[2] = {-1.5f, 1, 0, 1};
  EXPECT_EQ(model.GetBoundingBox(&max, &min), 0);
  EXPECT_EQ(max.x, 0.0f);
  // 0.0f and -0.0f compare equal, so only the sign bit shows that the maximum is the positive zero
  // of the second vertex.
  EXPECT_FALSE(std::signbit(max.x));
  EXPECT_EQ(max.y, 2.0f);
  EXPECT_EQ(max.z, 4.0f);
  EXPECT_EQ(min.x, -1.5f);
  EXPECT_EQ(min.y, -3.0f);
  EXPECT_EQ(min.z, -5.0f);
  EXPECT_EQ(max.w, 0.0f);
  EXPECT_EQ(min.w, 0.0f);
  // A table the heap cannot supply: reported, and the tables stay.
  E3D_FLOAT_VECTOR* before = model.sourceVertices;
  // At 16 bytes an entry this is 2^34 bytes, which would wrap to 0 in 32 bits. The request has to
  // fail instead of passing as an empty one.
  EXPECT_EQ(model.SetVertexCount(0x40000000u), 1);
  EXPECT_EQ(model.vertexCount, 3u);
  EXPECT_EQ(model.sourceVertices, before);
  EXPECT_EQ(model.SetNormalCount(0xFFFFFFFFu), 1);
  EXPECT_EQ(model.normalCount, 0u);
  // One record of 1 GiB. After the failure the primitive list must not hold an entry for it.
  EXPECT_EQ(model.AllocatePrimitive(0, 0x40000000u), nullptr);
  EXPECT_EQ(model.GetPrimitiveCount(), 0u);
  // Growing keeps the entries and zeroes the new ones.
  ASSERT_EQ(model.SetVertexCount(5), 0);
  EXPECT_EQ(model.sourceVertices[2].x, -1.5f);
  EXPECT_EQ(model.sourceVertices[4].y, 0.0f);
}

}  // namespace e3d_polygon_model_test
