// The path mesh controller: the reference-mesh properties and their
// reshaping, the cells resolved from a model, the path samples, and the
// copies laid along a straight path (a golden vertex list), with the
// hostile unit lengths, mesh counts and mesh indices.
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_path_mesh_controller_test {

using PathMesh = S3DMeshBezierPathController;
constexpr uint32_t kUnitLength = 2, kMaterialCount = 3, kMeshCount = 4;

class PathMeshTest : public HeapBalancedTest {};

std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// A unit cube, x and y -0.5 .. 0.5, z 0 .. 1, under the mesh name "cube";
// a flat square under "tile" (z -0.5 .. 0.5 on its edges).
S3DModelBuffer* MakeModel() {
  auto* model = new S3DModelBuffer;
  std::vector<S4DFloatVector> v, n;
  for (int i = 0; i < 8; ++i) {
    v.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 1.0f : 0.0f, 1.0f});
    n.push_back({0, 0, 1, 0});
  }
  const uint32_t cube[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                             2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 12, 8, v.data(), n.data(), nullptr, nullptr, cube), 0);
  const S4DFloatVector tile[4] = {{-1, 0, -0.5f, 1}, {1, 0, -0.5f, 1}, {-1, 0, 0.5f, 1}, {1, 0, 0.5f, 1}};
  const S4DFloatVector up[4] = {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
  const S3DColor colours[4] = {{0xFF808080u, 0x00000010u}, {0xFF808080u, 0}, {0xFF808080u, 0}, {0xFF808080u, 0}};
  const uint32_t two[6] = {0, 1, 3, 0, 3, 2};
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 2, 4, tile, up, nullptr, colours, two), 0);
  for (uint32_t i = 0; i < 2; ++i) {
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = i;
    group->countMesh = 1;
    model->AddMeshGroupAs(i == 0 ? u"cube" : u"tile", group);
  }
  return model;
}

// A straight path along +Z from 0 to length in one segment, its controls a
// third of the way, so the arc length is the parameter times the length.
void SetStraightPath(PathMesh& c, float length, float lengthScale = 1.0f, int32_t meshIndex = 0) {
  S3DPathCurve::Point p[2] = {};
  for (int k = 0; k < 2; ++k) {
    p[k].fpWidthScale = p[k].fpHeightScale = 1.0f;
    p[k].fpLengthScale = lengthScale;
    p[k].rgbColor = 0xFFFFFFFFu;
    p[k].iMesh = meshIndex;
  }
  p[0].vControlOut = {0, 0, length / 3};
  p[1].vControlIn = {0, 0, 2 * length / 3};
  p[1].vPosition = {0, 0, length};
  c.GetCurve().SetPoints(2, p);
}

// Keeps the vertices and colours of every copy added to it.
class CopyMesh : public S3DVertexBuffer {
 public:
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t flags, int32_t type, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override {
    vertices.emplace_back(prmbuf.pvVertex, prmbuf.pvVertex + countVertex);
    colors.emplace_back(prmbuf.pColor, prmbuf.pColor + countVertex);
    indices.emplace_back(prmbuf.pIndexedList, prmbuf.pIndexedList + countIndex);
    return S3DVertexBuffer::AddPrimitiveBuffer(material, flags, type, prmbuf, countIndex, countVertex);
  }
  std::vector<std::vector<S4DFloatVector>> vertices;
  std::vector<std::vector<S3DColor>> colors;
  std::vector<std::vector<uint32_t>> indices;
};

TEST_F(PathMeshTest, ReferenceMeshPropertiesFollowTheCounts) {
  PathMesh c;
  ASSERT_EQ(c.GetPropertyCount(), 6u);
  EXPECT_EQ(Text(c.GetPropertyKey(5)), u"ref_mesh0");
  EXPECT_EQ(Text(c.GetPropertyLabel(5)), u"参照メッシュ[0][0]");
  EXPECT_EQ(c.GetPropertyFlags(5), 0x5u);
  EXPECT_EQ(c.GetPropertyType(5), 9);
  c.SetInteger(kMeshCount, 2);
  ASSERT_EQ(c.GetPropertyCount(), 7u);
  const char16_t* keys[] = {u"ref_mesh0", u"ref_mesh1"};
  const char16_t* labels[] = {u"参照メッシュ[0][0]", u"参照メッシュ[0][1]"};
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Text(c.GetPropertyKey(5 + k)), keys[k]);
    EXPECT_EQ(Text(c.GetPropertyLabel(5 + k)), labels[k]);
  }
  // Three materials of two columns: row and column in the labels.
  c.SetInteger(kMaterialCount, 3);
  ASSERT_EQ(c.GetPropertyCount(), 11u);
  EXPECT_EQ(Text(c.GetPropertyLabel(10)), u"参照メッシュ[2][1]");
  EXPECT_EQ(Text(c.GetPropertyKey(10)), u"ref_mesh5");
  // Above 4 materials: 4; 0 or less: ignored.
  c.SetInteger(kMaterialCount, 9);
  EXPECT_EQ(c.GetMaterialCount(), 4);
  c.SetInteger(kMaterialCount, 0);
  c.SetInteger(kMeshCount, -1);
  EXPECT_EQ(c.GetMaterialCount(), 4);
  EXPECT_EQ(c.GetMeshCount(), 2);
  // Mesh count 0: no reference-mesh properties (no division by it).
  c.SetInteger(kMeshCount, 0);
  EXPECT_EQ(c.GetPropertyCount(), 5u);
  EXPECT_EQ(c.GetReferencePropertyCount(), 0u);
  c.SetString(5, u"cube");  // no such property now
  EXPECT_EQ(c.GetString(5), nullptr);
  EXPECT_EQ(Text(c.GetPropertyKey(4)), u"mesh_count");
}

TEST_F(PathMeshTest, RaisingTheMeshCountKeepsEachRowsFirstColumns) {
  PathMesh c;
  c.SetInteger(kMaterialCount, 2);
  c.SetString(5, u"a");
  c.SetString(6, u"b");
  c.SetInteger(kMeshCount, 2);
  EXPECT_EQ(Text(c.GetString(5)), u"a");
  EXPECT_EQ(c.GetString(6), nullptr);
  EXPECT_EQ(Text(c.GetString(7)), u"b");
  EXPECT_EQ(c.GetString(8), nullptr);
  c.SetString(8, u"d");
  c.SetInteger(kMeshCount, 1);
  EXPECT_EQ(Text(c.GetString(5)), u"a");
  EXPECT_EQ(Text(c.GetString(6)), u"b");
}

TEST_F(PathMeshTest, CellsComeFromTheModelsMeshNames) {
  S3DModelBuffer* model = MakeModel();
  {
    PathMesh c;
    c.SetInteger(kMeshCount, 2);
    c.SetString(5, u"cube");
    c.SetString(6, u"nothing");
    c.ResolveModelFrom(model);
    ASSERT_NE(c.GetCell(0, 0), nullptr);
    EXPECT_EQ(c.GetCell(0, 1), nullptr);
    EXPECT_EQ(c.GetCell(0, 0)->positions.GetLength(), 8u);
    EXPECT_EQ(c.GetCell(0, 0)->fpMinZ, 0.0f);
    EXPECT_EQ(c.GetCell(0, 0)->fpMaxZ, 1.0f);
    // Ascending z.
    const auto* cell = c.GetCell(0, 0);
    for (uint32_t j = 1; j < 8; ++j)
      EXPECT_LE(cell->positions[cell->order[j - 1]].z, cell->positions[cell->order[j]].z);
    // A name set later resolves its cell at once.
    c.SetString(6, u"tile");
    ASSERT_NE(c.GetCell(0, 1), nullptr);
    EXPECT_EQ(c.GetCell(0, 1)->fpMinZ, -0.5f);
    MSystem::SObjectArray<MSystem::SString> names;
    EXPECT_TRUE(c.GetChoiceList(6, names));
    ASSERT_EQ(names.GetLength(), 2u);
    EXPECT_EQ(Text(names.GetAt(0)->GetString()), u"cube");
    c.ResolveModelFrom(nullptr);
    EXPECT_EQ(c.GetCell(0, 0), nullptr);
    // Notify bit 0 resolves (here without a composer: no model) and says so.
    c.ResolveModelFrom(model);
    c.SetString(0, u"m");
    EXPECT_EQ(c.GetModel(), nullptr);
    c.ResolveModelFrom(model);
    EXPECT_EQ(c.Notify(nullptr, nullptr, 0) & 1, 0u);
    EXPECT_EQ(c.GetModel(), model);
    EXPECT_EQ(c.Notify(nullptr, nullptr, 1) & 1, 1u);
    EXPECT_EQ(c.GetModel(), nullptr);
  }
  delete model;
}

TEST_F(PathMeshTest, SamplesCarryTheMeshIndexOfTheirSegment) {
  PathMesh c;
  S3DPathCurve::Point p[3] = {};
  for (int k = 0; k < 3; ++k) {
    p[k].vPosition = p[k].vControlIn = p[k].vControlOut = {float(k), 0, 0};
    p[k].vControlIn.x -= 0.25f;
    p[k].vControlOut.x += 0.25f;
    p[k].fpWidthScale = 1 + k;
    p[k].fpLengthScale = k == 1 ? 0.0f : -2.0f;
    p[k].rgbColor = k == 0 ? 0xFF0000FFu : 0x00FF0000u;
    p[k].iMesh = k;
  }
  c.GetCurve().SetPoints(3, p);
  PathMesh::Samples samples;
  ASSERT_TRUE(c.SamplePath(samples));
  ASSERT_EQ(samples.samples.GetLength(), 129u);
  const auto* s = samples.samples.GetData();
  EXPECT_EQ(s[0].iMesh, 0);
  EXPECT_EQ(s[63].iMesh, 0);
  EXPECT_EQ(s[64].iMesh, 1);  // the segment's last sample: the next point's
  EXPECT_EQ(s[65].iMesh, 1);
  EXPECT_EQ(s[127].iMesh, 1);
  EXPECT_EQ(s[128].iMesh, 2);
  // Scales blended; the length scale's absolute value, at least 1e-5.
  EXPECT_FLOAT_EQ(s[32].fpWidthScale, 1.5f);
  EXPECT_FLOAT_EQ(s[0].fpLengthScale, 2.0f);
  EXPECT_FLOAT_EQ(s[64].fpLengthScale, 1e-5f);
  EXPECT_FLOAT_EQ(s[32].fpLengthScale, 1.0f);
  // Colours: each channel scaled by floor((1 - t) 256) / 256 and floor(t 256) / 256.
  EXPECT_EQ(s[0].rgbColor, 0xFF0000FFu);
  EXPECT_EQ(s[32].rgbColor, 0x7F7F007Fu);
  EXPECT_EQ(s[64].rgbColor, 0x00FF0000u);
  // Arc lengths grow by the distances; the total is the last one.
  EXPECT_NEAR(samples.fpTotalLength, 2.0, 1e-5);
  EXPECT_EQ(s[128].fpDistance, 0.0);
  for (uint32_t i = 1; i < 129; ++i) EXPECT_NEAR(s[i].fpArcLength, s[i - 1].fpArcLength + s[i - 1].fpDistance, 1e-12);
  // Along +X: Z turned onto X.
  S3DFloatMatrix m;
  s[10].orientation.GetMatrix(m);
  const S3DFloatVector z = m * S3DFloatVector{0, 0, 1};
  EXPECT_NEAR(z.x, 1.0, 1e-5);
}

TEST_F(PathMeshTest, AStraightPathOfLengthFourLaysFourUnitCubes) {
  S3DModelBuffer* model = MakeModel();
  {
    PathMesh c;
    c.SetString(5, u"cube");
    c.ResolveModelFrom(model);
    SetStraightPath(c, 4.0f);
    CopyMesh* mesh = new CopyMesh;
    S3DVertexBufferInterface* meshes[1] = {mesh};
    EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 4u);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    for (uint32_t copy = 0; copy < 4; ++copy) {
      SCOPED_TRACE(copy);
      ASSERT_EQ(mesh->vertices[copy].size(), 8u);
      for (uint32_t i = 0; i < 8; ++i) {
        // The golden list: the cube's own x and y, z moved to the copy.
        const S4DFloatVector& got = mesh->vertices[copy][i];
        EXPECT_NEAR(got.x, (i & 1) ? 0.5 : -0.5, 1e-5) << i;
        EXPECT_NEAR(got.y, (i & 2) ? 0.5 : -0.5, 1e-5) << i;
        EXPECT_NEAR(got.z, copy + ((i & 4) ? 1.0 : 0.0), 1e-5) << i;
      }
      EXPECT_EQ(mesh->indices[copy].size(), 36u);
      EXPECT_EQ(mesh->indices[copy][5], 2u);
      // No colours of its own: the path's colour and no addend.
      EXPECT_EQ(mesh->colors[copy][0].rgbAdd, 0u);
    }
    delete mesh;
    // Length scale 2: half as many copies, each twice as long.
    SetStraightPath(c, 4.0f, 2.0f);
    mesh = new CopyMesh;
    meshes[0] = mesh;
    EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 2u);
    ASSERT_EQ(mesh->vertices.size(), 2u);
    for (uint32_t copy = 0; copy < 2; ++copy)
      for (uint32_t i = 0; i < 8; ++i)
        EXPECT_NEAR(mesh->vertices[copy][i].z, 2.0 * copy + ((i & 4) ? 2.0 : 0.0), 1e-5) << copy << " " << i;
    delete mesh;
  }
  delete model;
}

TEST_F(PathMeshTest, NegativeLeastZStartsEarlierAndColoursAreTinted) {
  S3DModelBuffer* model = MakeModel();
  {
    PathMesh c;
    c.SetString(5, u"tile");
    c.ResolveModelFrom(model);
    SetStraightPath(c, 2.0f);
    CopyMesh* mesh = new CopyMesh;
    S3DVertexBufferInterface* meshes[1] = {mesh};
    EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 2u);
    ASSERT_EQ(mesh->vertices.size(), 2u);
    // The tile's z 0 sits at each placement's start, its negative half
    // before it: -0.5 .. 0.5, then 0.5 .. 1.5.
    EXPECT_NEAR(mesh->vertices[0][0].z, -0.5, 1e-5);
    EXPECT_NEAR(mesh->vertices[0][3].z, 0.5, 1e-5);
    EXPECT_NEAR(mesh->vertices[1][0].z, 0.5, 1e-5);
    EXPECT_NEAR(mesh->vertices[1][3].z, 1.5, 1e-5);
    EXPECT_NEAR(mesh->vertices[0][1].x, 1.0, 1e-5);
    // Colour channels times (tint channel + 1) / 256. Inside a segment the
    // white path's tint is 254 a channel (floor((1 - t) 256) / 256 and
    // floor(t 256) / 256 of 255 lose one): 0x80 -> 0x7F, 0x10 -> 0x0F.
    EXPECT_EQ(mesh->colors[0][0].rgbMul, 0xFE7F7F7Fu);
    EXPECT_EQ(mesh->colors[0][0].rgbAdd, 0x0000000Fu);
    delete mesh;
  }
  delete model;
}

TEST_F(PathMeshTest, NothingIsLaidWithoutUnitLengthModelPointsOrCell) {
  S3DModelBuffer* model = MakeModel();
  {
    const struct {
      const char* name;
      double unit;
      bool withModel;
      uint32_t points;
      int32_t meshIndex;
    } cases[] = {
        {"unit length 0", 0.0, true, 2, 0},         {"negative unit length", -1.0, true, 2, 0},
        {"unit length 1e-7", 1e-7, true, 2, 0},     {"no model", 1.0, false, 2, 0},
        {"one point", 1.0, true, 1, 0},             {"mesh index past the row", 1.0, true, 2, 7},
        {"negative mesh index", 1.0, true, 2, -3},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      PathMesh c;
      c.SetString(5, u"cube");
      if (k.withModel) c.ResolveModelFrom(model);
      c.SetScalar(kUnitLength, k.unit);
      SetStraightPath(c, 4.0f, 1.0f, k.meshIndex);
      if (k.points == 1) {
        S3DPathCurve::Point p{};
        c.GetCurve().SetPoints(1, &p);
      }
      CopyMesh* mesh = new CopyMesh;
      S3DVertexBufferInterface* meshes[1] = {mesh};
      EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 0u);
      EXPECT_TRUE(mesh->vertices.empty());
      delete mesh;
    }
  }
  delete model;
}

// A path whose end is not finite, or so far out that its length is not,
// lays nothing (the placements would be NaN everywhere).
TEST_F(PathMeshTest, APathWithoutAFiniteLengthLaysNothing) {
  S3DModelBuffer* model = MakeModel();
  {
    const struct {
      const char* name;
      float length;
    } cases[] = {{"infinite end", std::numeric_limits<float>::infinity()},
                 {"NaN end", std::numeric_limits<float>::quiet_NaN()},
                 {"end at float's greatest", std::numeric_limits<float>::max()}};
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      PathMesh c;
      c.SetString(5, u"cube");
      c.ResolveModelFrom(model);
      SetStraightPath(c, k.length);
      CopyMesh* mesh = new CopyMesh;
      S3DVertexBufferInterface* meshes[1] = {mesh};
      EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 0u);
      EXPECT_TRUE(mesh->vertices.empty());
      delete mesh;
    }
  }
  delete model;
}

// Placements far shorter than the path (the least unit length and length
// scale on a long path) end at the per-row bound, with or without a cell
// to lay, rather than walking the path for ever.
TEST_F(PathMeshTest, TinyPlacementsOnALongPathEndAtTheRowsBound) {
  S3DModelBuffer* model = MakeModel();
  {
    const struct {
      const char* name;
      int32_t meshIndex;
      uint32_t laid;
    } cases[] = {{"no cell", 7, 0u}, {"a cell", 0, PathMesh::kMaxPlacements}};
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      PathMesh c;
      c.SetString(5, u"tile");
      c.ResolveModelFrom(model);
      c.SetScalar(kUnitLength, 2e-6);
      SetStraightPath(c, 1000.0f, 1e-5f, k.meshIndex);
      S3DVertexBuffer* mesh = new S3DVertexBuffer;
      S3DVertexBufferInterface* meshes[1] = {mesh};
      EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), k.laid);
      delete mesh;
    }
  }
  delete model;
}

// The model is the store's: when it is deleted the controller lets go of
// it (no cell is built from it and no choice read from it afterwards).
TEST_F(PathMeshTest, ADeletedModelIsLetGo) {
  S3DModelBuffer* model = MakeModel();
  PathMesh c;
  c.SetString(5, u"cube");
  c.ResolveModelFrom(model);
  ASSERT_EQ(c.GetModel(), model);
  ASSERT_NE(c.GetCell(0, 0), nullptr);
  delete model;
  ASSERT_EQ(c.GetModel(), nullptr);
  c.SetString(5, u"tile");
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(c.GetChoiceList(5, choices));
  EXPECT_EQ(choices.GetLength(), 0u);
  SetStraightPath(c, 4.0f);
  CopyMesh* mesh = new CopyMesh;
  S3DVertexBufferInterface* meshes[1] = {mesh};
  EXPECT_EQ(c.BuildMeshes(nullptr, meshes, 1), 0u);
  delete mesh;
}

TEST_F(PathMeshTest, MadeByClassNameAndKeyword) {
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DMeshBezierPathController");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRuntimeClass(), &PathMesh::m_RuntimeClass);
  delete made;
}

}  // namespace
}  // namespace MirelGL
