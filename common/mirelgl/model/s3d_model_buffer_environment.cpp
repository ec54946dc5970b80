// The skybox and octahedral environment meshes of the model buffer.
#include <cmath>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_texture_tools.h"
#include "common/mirelgl/render3d/s3d_material.h"

namespace MirelGL {

namespace {

// Corner i + 4 has the x and z of corner i with y flipped from -1 to 1; kCubeFaces depends on this
// numbering.
const float kCubeCorners[8][3] = {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1},
                                  {-1, 1, 1},  {1, 1, 1},  {1, 1, -1},  {-1, 1, -1}};
// Corners of each cube face, in the order of its texel rectangle's corners
// (top left, top right, bottom right, bottom left).
const uint8_t kCubeFaces[6][4] = {{3, 0, 4, 7}, {3, 2, 1, 0}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 5, 6, 7}, {0, 1, 5, 4}};

// Point 0 is the y = -1 tip, points 1 to 4 form the ring at y = 0, and point 5 is the y = 1 tip.
const float kOctaPoints[6][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
const uint8_t kOctaFaces[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {2, 1, 5}, {3, 2, 5}, {4, 3, 5}, {1, 4, 5}};
// The y = -1 tip lies at the map's centre and the ring at its edge midpoints. The y = 1 tip needs
// four entries, 5 to 8, because unfolding the octahedron puts it at all four corners of the
// square.
const float kOctaUV[9][2] = {{0.5f, 0.5f}, {1, 0.5f}, {0.5f, 0}, {0, 0.5f}, {0.5f, 1},
                             {1, 0},       {0, 0},    {0, 1},    {1, 1}};
// Runs parallel to kOctaFaces and differs only in the last four faces, where point 5 takes the map
// corner belonging to that face. A change to one table needs the same change in the other.
const uint8_t kOctaFaceUV[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {2, 1, 5}, {3, 2, 6}, {4, 3, 7}, {1, 4, 8}};

// The tables hold unit coordinates, so size is the distance from the centre to a cube face or an
// octahedron tip: a skybox of size 100 spans -100 to 100.
S4DFloatVector Scaled(const float p[3], double s) {
  S4DFloatVector v;
  v.x = float(p[0] * s);
  v.y = float(p[1] * s);
  v.z = float(p[2] * s);
  return v;
}

// normalise((c - a) x (b - a)).
S4DFloatVector FaceNormal(const S4DFloatVector& a, const S4DFloatVector& b, const S4DFloatVector& c) {
  const double ux = c.x - a.x, uy = c.y - a.y, uz = c.z - a.z;
  const double vx = b.x - a.x, vy = b.y - a.y, vz = b.z - a.z;
  // With this operand order and a positive size, the faces of both shapes get normals pointing at
  // the centre, where the viewer stands. The cube face at z = 1 gives (0, 0, -1).
  double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A size of 0 collapses the face to a point; its normal then stays zero instead of becoming NaN.
  if (len > 0.0)
    for (double& e : n) e /= len;
  S4DFloatVector out;
  out.x = float(n[0]);
  out.y = float(n[1]);
  out.z = float(n[2]);
  return out;
}

S4DFloatVector Mid(const S4DFloatVector& a, const S4DFloatVector& b) {
  S4DFloatVector m;
  m.x = (a.x + b.x) * 0.5f;
  m.y = (a.y + b.y) * 0.5f;
  m.z = (a.z + b.z) * 0.5f;
  return m;
}

// The material both environments use, its slot 0 showing the image.
S3DMaterial* NewEnvironmentMaterial(MGLImageObject* image, uint32_t highFlags) {
  S3DSurfaceAttribute attr;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A highFlags of
  // 0x100 gives 0x10017031400.
  attr.flagsShading = (uint64_t(highFlags) << 32) | 0x17031400u;
  attr.colorBase = {0xFFFFFF, 0};
  attr.nAmbient = 256;
  auto* material = new S3DMaterial(attr);
  material->SetTexture(image, 0, 0, 1.0f, 0.0f, nullptr);
  return material;
}

}  // namespace

int32_t S3DModelBuffer::BuildSkybox(double size, double rotation, int32_t faceSize, MGLImageObject* panorama) {
  // An instance draws its reference model's geometry: the texture,
  // material, mesh and group all go to that model, which outlives it.
  S3DModelBuffer& owner = *TableModel();
  if (!panorama || !std::isfinite(size) || !std::isfinite(rotation) || faceSize < 2 || faceSize > 4096) return 3;
  auto* image = new MGLImage;
  MGLImageRect rects[6] = {};
  const int32_t rendered = RenderSkyboxTexture(image, rects, rotation, faceSize, panorama);
  // A failed render skips the table, so the image is still ours to delete on either failure.
  if (rendered != 0 || owner.m_textures.AddNewTextureAs(u"skybox", image) != 0) {
    delete image;
    return rendered != 0 ? rendered : 1;
  }
  S3DMaterial* material = NewEnvironmentMaterial(image, 0);
  // Only the material is deleted here: the image is already in the texture table.
  if (owner.m_materials.AddNewMaterialAs(u"skybox", material) != 0) {
    delete material;
    return 1;
  }
  // Cube corners are not shared between faces, because normal and texture position differ per
  // face: 6 faces of 4 vertices, and 6 indices for the two triangles of each.
  S4DFloatVector positions[24], normals[24];
  S2DFloatVector uvs[24];
  uint32_t indices[36];
  for (uint32_t k = 0; k < 6; ++k) {
    S4DFloatVector c[4];
    for (int i = 0; i < 4; ++i) c[i] = Scaled(kCubeCorners[kCubeFaces[k][i]], size);
    const S4DFloatVector n = FaceNormal(c[0], c[1], c[3]);
    const MGLImageRect& r = rects[k];
    // Taken from the rectangle undivided, unlike the 0 to 1 coordinates of the octahedron. A
    // rectangle at (512, 0) of 512 by 512 runs from (512, 0) to (1024, 512). rects[k] must
    // describe the face in row k of kCubeFaces.
    const S2DFloatVector uv[4] = {S2DFloatVector(float(r.x), float(r.y)), S2DFloatVector(float(r.x + r.w), float(r.y)),
                                  S2DFloatVector(float(r.x + r.w), float(r.y + r.h)),
                                  S2DFloatVector(float(r.x), float(r.y + r.h))};
    for (uint32_t i = 0; i < 4; ++i) {
      positions[4 * k + i] = c[i];
      normals[4 * k + i] = n;
      uvs[4 * k + i] = uv[i];
    }
    const uint32_t b = 4 * k;
    // Both triangles wind the way FaceNormal takes its cross product, so winding and stored normal
    // agree.
    const uint32_t tri[6] = {b, b + 3, b + 2, b, b + 2, b + 1};
    for (uint32_t i = 0; i < 6; ++i) indices[6 * k + i] = tri[i];
  }
  // Read before the list is added, so that it is the index the new mesh gets.
  const uint32_t first = owner.GetMeshCount();
  const int32_t added = owner.AddIndexedTriangleList(material, 0, 12, 24, positions, normals, uvs, nullptr, indices);
  if (added != 0) return added;
  auto* group = new MeshGroup;
  group->iFirstMesh = first;
  group->countMesh = 1;
  owner.TablesChanged();
  owner.m_meshGroups.Insert(u"skybox", group);
  return 0;
}

int32_t S3DModelBuffer::BuildOctahedronMap(double size, int32_t mapSize, MGLImageObject* panorama, bool subdivide) {
  // An instance draws its reference model's geometry: the texture,
  // material, mesh and group all go to that model, which outlives it.
  S3DModelBuffer& owner = *TableModel();
  if (!panorama || !std::isfinite(size) || mapSize < 2 || mapSize > kMaxTextureSide) return 3;
  auto* image = new MGLImage;
  const int32_t rendered = RenderOctahedralTexture(image, mapSize, panorama);
  if (rendered != 0 || owner.m_textures.AddNewTextureAs(u"octmap", image) != 0) {
    delete image;
    return rendered != 0 ? rendered : 1;
  }
  S3DMaterial* material = NewEnvironmentMaterial(image, 0x100);
  if (owner.m_materials.AddNewMaterialAs(u"octmap", material) != 0) {
    delete material;
    return 1;
  }
  // Sized for the subdivided case, 8 faces of 6 vertices and 12 indices; without subdivision only
  // the first 24 of each array are filled.
  S4DFloatVector positions[48], normals[48];
  S2DFloatVector uvs[48];
  uint32_t indices[96];
  for (uint32_t f = 0; f < 8; ++f) {
    S4DFloatVector p[6];
    S2DFloatVector q[6];
    for (int i = 0; i < 3; ++i) {
      p[i] = Scaled(kOctaPoints[kOctaFaces[f][i]], size);
      const float* uv = kOctaUV[kOctaFaceUV[f][i]];
      q[i] = S2DFloatVector(uv[0], uv[1]);
    }
    const S4DFloatVector n = FaceNormal(p[0], p[1], p[2]);
    if (!subdivide) {
      for (uint32_t i = 0; i < 3; ++i) {
        positions[3 * f + i] = p[i];
        normals[3 * f + i] = n;
        uvs[3 * f + i] = q[i];
      }
      // The last two corners are swapped to match the normal's direction.
      indices[3 * f + 0] = 3 * f;
      indices[3 * f + 1] = 3 * f + 2;
      indices[3 * f + 2] = 3 * f + 1;
      continue;
    }
    // Entries 3, 4 and 5 become the midpoints of edges 0-1, 0-2 and 1-2. They stay in the face's
    // plane, so the shape and the single normal per face remain valid.
    static const uint8_t kMid[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int i = 0; i < 3; ++i) {
      p[3 + i] = Mid(p[kMid[i][0]], p[kMid[i][1]]);
      const S2DFloatVector& a = q[kMid[i][0]];
      const S2DFloatVector& b = q[kMid[i][1]];
      q[3 + i] = S2DFloatVector((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }
    for (uint32_t i = 0; i < 6; ++i) {
      positions[6 * f + i] = p[i];
      normals[6 * f + i] = n;
      uvs[6 * f + i] = q[i];
    }
    const uint32_t b = 6 * f;
    // Three corner triangles around the middle one (3, 4, 5), wound like the undivided face.
    const uint32_t tri[12] = {b, b + 4, b + 3, b + 3, b + 4, b + 5, b + 4, b + 2, b + 5, b + 3, b + 5, b + 1};
    for (uint32_t i = 0; i < 12; ++i) indices[12 * f + i] = tri[i];
  }
  const uint32_t triangles = subdivide ? 32 : 8;
  const uint32_t first = owner.GetMeshCount();
  const int32_t added =
      owner.AddIndexedTriangleList(material, 0, triangles, subdivide ? 48 : 24, positions, normals, uvs, nullptr, indices);
  if (added != 0) return added;
  auto* group = new MeshGroup;
  // The group refers to its mesh by index; RemoveMeshAt shifts that index when an earlier mesh
  // goes and drops the group along with its only mesh.
  group->iFirstMesh = first;
  group->countMesh = 1;
  owner.TablesChanged();
  owner.m_meshGroups.Insert(u"octahedron", group);
  return 0;
}

}  // namespace MirelGL
