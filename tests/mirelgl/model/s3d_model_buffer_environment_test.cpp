// The skybox and octahedral environment meshes of the model buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_texture_tools.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "tests/mirelgl/model/texture_tools_test_support.h"

namespace MirelGL {
namespace s3d_model_buffer_environment_test {

using namespace TextureToolsTest;

// Builds skybox and octahedral environment meshes from a generated panorama and checks what one
// call leaves in the model: a texture, a material of the same name, a mesh record and a mesh
// group. A table of cases drives the shared checks through one helper, so the bodies differ by
// their row and by one surface formula. Further tests sample the finished skybox texture, pass
// sizes and images that are refused, and build through an instance attached to a reference model,
// where the results land in the reference.
struct EnvironmentCase {
  const char* name;
  bool skybox;
  bool subdivide;
  const char16_t* texture;  // also the material's name
  const char16_t* group;
  uint32_t triangles;
  uint32_t vertices;
  uint64_t flags;
};

// c.subdivide reaches the octahedron builder alone and has no effect on a skybox. Both bodies are
// built with size 10, the distance the surface check below depends on.
int32_t Build(S3DModelBuffer& model, const EnvironmentCase& c, MGLImageObject* pano, int32_t size = 8) {
  return c.skybox ? model.BuildSkybox(10.0, 0.0, size, pano) : model.BuildOctahedronMap(10.0, size, pano, c.subdivide);
}

// Vertices are not shared between faces. The skybox has 6 faces of 4 vertices and 2 triangles,
// giving 24 and 12; the octahedron has 8 faces of 3 vertices, giving 24. Subdivision cuts a face
// into 4 triangles over 6 points, giving 8 x 4 = 32 triangles and 8 x 6 = 48 vertices. The
// octahedral flags are the skybox flags plus bit 40, so they need the 64-bit field.
const EnvironmentCase kCases[] = {
    {"skybox", true, false, u"skybox", u"skybox", 12, 24, 0x17031400},
    {"octahedron", false, false, u"octmap", u"octahedron", 8, 24, 0x10017031400},
    {"subdivided octahedron", false, true, u"octmap", u"octahedron", 32, 48, 0x10017031400},
};

TEST(EnvironmentMeshes, TextureMaterialMeshAndGroup) {
  MGLImage pano;
  MakeDirectionPanorama(pano, 32, 16);
  for (const EnvironmentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    S3DModelBuffer model;
    // A mesh already there: the group names the new one.
    const S4DFloatVector tri[3] = {};
    const uint32_t index[3] = {0, 1, 2};
    // This mesh has positions but no normals, so the two pools are filled to different lengths
    // before the build. The new record's first position and first normal then differ, and the
    // lookups below must add each offset separately.
    ASSERT_EQ(model.AddIndexedTriangleList(nullptr, 0, 1, 3, tri, nullptr, nullptr, nullptr, index), 0);
    ASSERT_EQ(Build(model, c, &pano), 0);
    MGLImageObject* texture = model.GetTextureLibrary().GetTextureAs(c.texture, true);
    ASSERT_NE(texture, nullptr);
    S3DMaterial* material = model.GetMaterialLibrary().GetMaterialAs(c.texture, true);
    ASSERT_NE(material, nullptr);
    const S3DSurfaceAttribute& attr = material->SurfaceAttribute();
    EXPECT_EQ(attr.flagsShading, c.flags);
    EXPECT_EQ(attr.colorBase.rgbMul, 0xFFFFFFu);
    EXPECT_EQ(attr.colorBase.rgbAdd, 0u);
    EXPECT_EQ(attr.nAmbient, 256);
    EXPECT_EQ(material->GetTexture(0), texture);
    EXPECT_EQ(material->GetTextureFlags(0), 0u);
    EXPECT_EQ(material->GetTextureApplication(0), 1.0f);
    EXPECT_EQ(material->GetTextureIdentity(0).GetLength(), 0u);
    // The count is asserted first because record 1 is dereferenced below without a null check.
    ASSERT_EQ(model.GetPrimitiveRecordCount(), 2u);
    S3DModelBuffer::PrimitiveRecord* record = model.GetPrimitiveRecord(1);
    EXPECT_EQ(record->pMaterial, material);
    EXPECT_EQ(record->typePrimitive, 4);
    EXPECT_EQ(record->countPrimitive, c.triangles);
    EXPECT_EQ(record->countVertex, c.vertices);
    EXPECT_EQ(record->colors.GetLength(), 0u);
    S3DModelBuffer::MeshGroup* group = model.GetMeshGroupAs(c.group);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->iFirstMesh, 1u);
    EXPECT_EQ(group->countMesh, 1u);
    // Every normal points into the body, every triangle faces its normal's
    // way, and the corners lie on the body's surface.
    for (uint32_t t = 0; t < c.triangles; ++t) {
      const S4DFloatVector* p[3];
      const S4DFloatVector* n[3];
      for (int k = 0; k < 3; ++k) {
        // Triangle t owns indices 3t to 3t + 2; the last skybox triangle, t = 11, reads entries 33
        // to 35. Values count from the record's own first vertex, not from the start of the pool.
        const uint32_t v = record->indices[3 * t + k];
        ASSERT_LT(v, c.vertices);
        p[k] = model.GetPosition(uint32_t(record->iFirstPosition) + v);
        n[k] = model.GetNormal(uint32_t(record->iFirstNormal) + v);
        ASSERT_NE(p[k], nullptr);
        ASSERT_NE(n[k], nullptr);
        // The body is centred on the origin, so a position is also the outward direction there. A
        // point at (10, 0, 0) with the inward normal (-1, 0, 0) gives -10.
        EXPECT_LT(p[k]->x * n[k]->x + p[k]->y * n[k]->y + p[k]->z * n[k]->z, 0.0f);
        EXPECT_NEAR(n[k]->x * n[k]->x + n[k]->y * n[k]->y + n[k]->z * n[k]->z, 1.0f, 1e-5f);
        // On a cube of half-width 10 the largest coordinate is 10 in magnitude; on the octahedron
        // the three magnitudes add up to 10. The second rule also holds for subdivided points,
        // which must stay on the flat faces: an edge midpoint (5, 5, 0) still sums to 10.
        const float extent = c.skybox ? std::fmax(std::fabs(p[k]->x), std::fmax(std::fabs(p[k]->y), std::fabs(p[k]->z)))
                                      : std::fabs(p[k]->x) + std::fabs(p[k]->y) + std::fabs(p[k]->z);
        EXPECT_NEAR(extent, 10.0f, 1e-4f);
      }
      const float ux = p[1]->x - p[0]->x, uy = p[1]->y - p[0]->y, uz = p[1]->z - p[0]->z;
      const float vx = p[2]->x - p[0]->x, vy = p[2]->y - p[0]->y, vz = p[2]->z - p[0]->z;
      // Cross product of the edges p1 - p0 and p2 - p0, the face normal that the winding implies.
      const float cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      // The comparison is strict, so a triangle collapsed to a line or a point fails as well as
      // one wound the wrong way.
      EXPECT_GT(cx * n[0]->x + cy * n[0]->y + cz * n[0]->z, 0.0f) << t;
    }
  }
}

// Each skybox face's texture rectangle shows what lies beyond that face.
TEST(EnvironmentMeshes, SkyboxFacesShowTheirDirections) {
  MGLImage pano;
  MakeDirectionPanorama(pano, 256, 128);
  S3DModelBuffer model;
  // Half-width 1 puts a face centre at distance 1 from the origin, so it serves directly as a unit
  // direction.
  ASSERT_EQ(model.BuildSkybox(1.0, 0.0, 16, &pano), 0);
  MGLImageObject* texture = model.GetTextureLibrary().GetTextureAs(u"skybox", true);
  ASSERT_NE(texture, nullptr);
  S3DModelBuffer::PrimitiveRecord* record = model.GetPrimitiveRecord(0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->uvs.GetLength(), 24u);
  for (uint32_t k = 0; k < 6; ++k) {
    // The face's centre, in texels and in space.
    float u = 0, v = 0, x = 0, y = 0, z = 0;
    // Face k owns vertices 4k to 4k + 3, and averaging the four gives the centre in both spaces.
    // The coordinates are in texels rather than 0 to 1, as they are used as pixel positions below.
    for (uint32_t i = 4 * k; i < 4 * k + 4; ++i) {
      u += record->uvs[i].x / 4;
      v += record->uvs[i].y / 4;
      const S4DFloatVector* p = model.GetPosition(uint32_t(record->iFirstPosition) + i);
      x += p->x / 4;
      y += p->y / 4;
      z += p->z / 4;
    }
    const uint32_t want = DirectionColour(x, y, z), got = Pixel(*texture, int32_t(u), int32_t(v));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(got, c), Channel(want, c), 4) << "face " << k << " ch " << c;
    // And a corner: the texel just inside the first corner.
    const S4DFloatVector* corner = model.GetPosition(uint32_t(record->iFirstPosition) + 4 * k);
    // Steps one texel from the corner towards its neighbour, whichever way the face is laid out: a
    // corner at u = 16 whose neighbour is at 0 reads texel 15. Vertex 1 gives the direction along
    // u and vertex 3 the direction along v, so this depends on the vertex order within a face.
    const int32_t cu = int32_t(record->uvs[4 * k].x) + (record->uvs[4 * k + 1].x > record->uvs[4 * k].x ? 1 : -1);
    const int32_t cv = int32_t(record->uvs[4 * k].y) + (record->uvs[4 * k + 3].y > record->uvs[4 * k].y ? 1 : -1);
    const double len = std::sqrt(3.0);
    // A corner such as (1, 1, 1) is sqrt(3) from the origin and has to be scaled to unit length
    // first.
    const uint32_t cwant = DirectionColour(corner->x / len, corner->y / len, corner->z / len);
    const uint32_t cgot = Pixel(*texture, cu, cv);
    // The tolerance is wider than at the centre because the texel read lies beside the corner,
    // while the expected colour is that of the exact corner direction.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(cgot, c), Channel(cwant, c), 12) << "corner " << k << " ch " << c;
  }
}

TEST(EnvironmentMeshes, BadSizesAndUnreadablePanoramasAddNothing) {
  MGLImage pano, empty;
  MakeDirectionPanorama(pano, 16, 8);
  struct Bad {
    const char* name;
    // The arguments are the model, the readable panorama and the empty image. Lambdas without
    // captures convert to this plain function pointer.
    int32_t (*build)(S3DModelBuffer&, MGLImageObject*, MGLImageObject*);
    int32_t result;
  };
  // Bad sizes and a null image give 3, while an image object without pixels gives 1. NaN has its
  // own row because comparisons such as size <= 0 are false for it.
  const Bad cases[] = {
      {"skybox face 1", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildSkybox(1, 0, 1, p); }, 3},
      {"skybox face 0", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildSkybox(1, 0, 0, p); }, 3},
      {"skybox huge face", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildSkybox(1, 0, 1 << 20, p); }, 3},
      {"skybox NaN size", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildSkybox(NAN, 0, 4, p); }, 3},
      {"skybox null", [](S3DModelBuffer& m, MGLImageObject*, MGLImageObject*) { return m.BuildSkybox(1, 0, 4, nullptr); }, 3},
      {"skybox empty", [](S3DModelBuffer& m, MGLImageObject*, MGLImageObject* e) { return m.BuildSkybox(1, 0, 4, e); }, 1},
      {"octahedron map 1", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildOctahedronMap(1, 1, p, false); }, 3},
      {"octahedron map -4", [](S3DModelBuffer& m, MGLImageObject* p, MGLImageObject*) { return m.BuildOctahedronMap(1, -4, p, true); }, 3},
      {"octahedron empty", [](S3DModelBuffer& m, MGLImageObject*, MGLImageObject* e) { return m.BuildOctahedronMap(1, 4, e, false); }, 1},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    S3DModelBuffer model;
    EXPECT_EQ(c.build(model, &pano, &empty), c.result);
    // A refused build must leave nothing half registered, so all four stores are checked on a
    // model that held nothing before.
    EXPECT_EQ(model.GetTextureLibrary().GetOwnTextureCount(), 0u);
    EXPECT_EQ(model.GetMaterialLibrary().GetMaterialCount(), 0);
    EXPECT_EQ(model.GetPrimitiveRecordCount(), 0u);
    EXPECT_EQ(model.GetMeshGroups().GetLength(), 0u);
  }
}

TEST(EnvironmentMeshes, InstancesRegisterTheirGroupsInTheReferenceModel) {
  MGLImage pano;
  MakeDirectionPanorama(pano, 16, 8);
  for (const EnvironmentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    S3DModelBuffer reference;
    const S4DFloatVector tri[3] = {};
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(reference.AddIndexedTriangleList(nullptr, 0, 1, 3, tri, nullptr, nullptr, nullptr, index), 0);
    {
      // The inner scope destroys the instance before the reference model it is attached to.
      S3DModelBuffer instance;
      ASSERT_EQ(instance.AttachReferenceModel(&reference), 0);
      ASSERT_EQ(Build(instance, c, &pano, 4), 0);
      EXPECT_NE(reference.GetMeshGroups().Find(c.group), nullptr);
      // The instance's own list stays without the group; the lookup by name on the next line still
      // finds it through the reference.
      EXPECT_EQ(instance.GetMeshGroups().Find(c.group), nullptr);
      EXPECT_NE(instance.GetMeshGroupAs(c.group), nullptr);
      // The texture, material and mesh live with the geometry they belong to.
      EXPECT_NE(reference.GetTextureLibrary().GetTextureAs(c.texture, true), nullptr);
      EXPECT_NE(reference.GetMaterialLibrary().GetMaterialAs(c.texture, true), nullptr);
      EXPECT_EQ(reference.GetPrimitiveRecordCount(), 2u);
      // The reference already holds one mesh, so the group must start at 1, counted in the
      // reference's records.
      EXPECT_EQ(reference.GetMeshGroups().Find(c.group)->iFirstMesh, 1u);
    }
  }
}

}  // namespace
}  // namespace MirelGL
