// The polyhedron controller: properties, the shape tables and the shapes'
// faces (s3d_polyhedron_mesh_controller.h).
#include "common/mirelglx/render/mesh/s3d_polyhedron_mesh_controller.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"

namespace MirelGL {

using Polyhedron = S3DPolyhedronMeshController;

// Registers the class name with a factory that returns a new controller on each call, by way of
// its Controller base.
S3D_IMPLEMENT_MESH_CONTROLLER(S3DPolyhedronMeshController, "MirelGL::S3DPolyhedronMeshController",
                              []() -> ZSLObject* {
                                return static_cast<S3DSceneComposer::Controller*>(new S3DPolyhedronMeshController);
                              })

// "squeare" as the compositions spell it.
const char16_t* const Polyhedron::kShapeNames[kShapeCount] = {
    u"triangle",   u"squeare",     u"pentagon",     u"hexagon",     u"star",
    u"tetrahedron", u"hexahedron", u"octahedron",   u"dodecahedron", u"icosahedron",
    u"truncated_icosahedron", u"icosahedron_x4", u"truncated_icosahedron_x4"};
// The position of a name is the integer kept in m_uvProjection, so the order has to agree with the
// projection constants that ProjectFace compares against.
const char16_t* const Polyhedron::kProjectionNames[2] = {u"orthogonal", u"cube"};
// Indexed by m_bevelType in the same way; BuildFace and BuildBevel branch on that number.
const char16_t* const Polyhedron::kBevelNames[4] = {u"no", u"flat", u"curved", u"cut_off"};

// A row's position is the property index passed to every accessor.
const PROPERTY_DESCRIPTOR Polyhedron::kProperties[kPropertyCount] = {
    {u"shape_type", typeSelector, 0xC, u"形状", nullptr, 0.0, 1.0},
    {u"uv_projection", typeSelector, 0xC, u"UV投影", nullptr, 0.0, 1.0},
    {u"back_face", typeBoolean, 0, u"面反転", nullptr, 0.0, 1.0},
    {u"position", typePosition, 0x2, u"位置", nullptr, 0.0, 1.0},
    {u"rotation", typeRotation, 0, u"回転", nullptr, 0.0, 1.0},
    {u"zoom", typeZoom, 0, u"サイズ", nullptr, 0.0, 1.0},
    {u"uv_atlas", typeSelector, 0x5, u"アトラス画像参照", nullptr, 0.0, 1.0},
    {u"uv_position", typeVector2, 0, u"UV位置", nullptr, 0.0, 1.0},
    {u"uv_scale", typeVector2, 0, u"UVスケール", nullptr, 0.0, 1.0},
    {u"bevel_type", typeSelector, 0xC, u"ベベル", nullptr, 0.0, 1.0},
    {u"bevel_size", typeScalar, 0x40, u"ベベルサイズ", nullptr, 0.0, 1.0},
    {u"bevel_depth", typeScalar, 0x40, u"ベベル切込係数", nullptr, 0.0, 2.0},
    {u"swelling", typeScalar, 0x40, u"面膨らみ", nullptr, -1.0, 1.0},
    {u"swell_div", typeInteger, 0, u"面分割", nullptr, 0.0, 1.0},
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Must follow the rows of kProperties one for one; a row inserted in only one of the two would
// send each later value to the wrong member.
enum : uint32_t {
  ppShape = 0,
  ppProjection,
  ppBackFace,
  ppPosition,
  ppRotation,
  ppZoom,
  ppAtlas,
  ppUVPosition,
  ppUVScale,
  ppBevel,
  ppBevelSize,
  ppBevelDepth,
  ppSwelling,
  ppSwellDiv,
};

// These values index kShapeNames, and BuildShape depends on their order as well: it tests ranges
// (triangle to star, tetrahedron to dodecahedron) and derives corner counts from the number.
enum ShapeIndex : int32_t {
  shTriangle = 0,
  shSquare,
  shPentagon,
  shHexagon,
  shStar,
  shTetrahedron,
  shHexahedron,
  shOctahedron,
  shDodecahedron,
  shIcosahedron,
  shTruncatedIcosahedron,
  shIcosahedronX4,
  shTruncatedIcosahedronX4,
};

// A solid given by tables: vertices, faces of a fixed corner count.
struct SolidTable {
  // Points into the constant tables below and owns nothing. The faces form one flat list of vertex
  // numbers, so face f starts at entry f * corners.
  const float (*vertices)[3];
  uint32_t vertexCount;
  const uint32_t* faces;
  uint32_t faceCount, corners;
  // Passed on to BuildBevel, where it scales how far the outer ring sinks.
  double k;
};

constexpr float kTetraVertices[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
// Corner order matters here and in the other face tables, since SolidFace takes the face's
// direction from the first three corners. Reversing a face would turn its normal and its swelling
// inwards.
constexpr uint32_t kTetraFaces[] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3};
constexpr float kCubeVertices[8][3] = {{1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1},
                                       {1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1}};
// The first face 0, 1, 2, 3 is the side at y = -1; by the usual cross product, SolidFace gets (0,
// -4, 0) from it, which normalizes to (0, -1, 0).
constexpr uint32_t kCubeFaces[] = {0, 1, 2, 3, 0, 3, 7, 4, 1, 0, 4, 5, 2, 1, 5, 6, 3, 2, 6, 7, 7, 6, 5, 4};
constexpr float kOctaVertices[6][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
constexpr uint32_t kOctaFaces[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 2, 1, 5, 3, 2, 5, 4, 3, 5, 1, 4, 5};
// Numbered from 1 as the table is written.
constexpr uint32_t kDodecaFaces[] = {2,  15, 3,  10, 9,  1,  9,  10, 4,  17, 1,  11, 12, 2,  9,  10, 3,  14, 13, 4,
                                     2,  12, 6,  16, 15, 15, 16, 7,  14, 3,  4,  13, 8,  18, 17, 17, 18, 5,  11, 1,
                                     11, 5,  19, 6,  12, 14, 7,  20, 8,  13, 16, 6,  19, 20, 7,  18, 8,  20, 19, 5};

}  // namespace

// AddProperty follows the table order, which gives each property the index named in the pp list.
Polyhedron::S3DPolyhedronMeshController() : S3DMeshController(u"polyhedron") {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Polyhedron::~S3DPolyhedronMeshController() = default;

const char16_t* Polyhedron::GetGroupCaption(uint32_t) { return u"多角形・多面体"; }

S3DMatrix& Polyhedron::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == ppRotation ? m_rotation : S3DMatrix();
  return out;
}
// Only stores the value. GenerateMesh derives m_transform afresh, so no setter of rotation or zoom
// has to rebuild it.
void Polyhedron::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == ppRotation) m_rotation = value;
}
S3DVector& Polyhedron::GetVector(S3DVector& out, uint32_t index) {
  out = index == ppPosition ? m_position : index == ppZoom ? m_zoom : S3DVector{0.0, 0.0, 0.0};
  return out;
}
void Polyhedron::SetVector(uint32_t index, const S3DVector& value) {
  if (index == ppPosition) m_position = value;
  if (index == ppZoom) m_zoom = value;
}
double Polyhedron::GetScalar(uint32_t index) {
  return index == ppBevelSize ? m_bevelSize : index == ppBevelDepth ? m_bevelDepth : index == ppSwelling ? m_swelling : 0.0;
}
void Polyhedron::SetScalar(uint32_t index, double value) {
  if (index == ppBevelSize) m_bevelSize = value;
  if (index == ppBevelDepth) m_bevelDepth = value;
  if (index == ppSwelling) m_swelling = value;
}
int32_t Polyhedron::GetInteger(uint32_t index) { return index == ppSwellDiv ? m_swellDiv : 0; }
void Polyhedron::SetInteger(uint32_t index, int32_t value) {
  if (index == ppSwellDiv) m_swellDiv = value;
}
bool Polyhedron::GetBoolean(uint32_t index) { return index == ppBackFace && m_backFace; }
void Polyhedron::SetBoolean(uint32_t index, bool value) {
  if (index == ppBackFace) m_backFace = value;
}

const char16_t* Polyhedron::GetString(uint32_t index) {
  auto name = [](const char16_t* const* names, uint32_t count, int32_t i) -> const char16_t* {
    // A stored number outside the table gives null instead of a read past its end.
    return i >= 0 && static_cast<uint32_t>(i) < count ? names[i] : nullptr;
  };
  switch (index) {
    case ppShape: return name(kShapeNames, kShapeCount, m_shapeType);
    case ppProjection: return name(kProjectionNames, 2, m_uvProjection);
    case ppBevel: return name(kBevelNames, 4, m_bevelType);
    case ppAtlas: return m_atlasName.GetString();
    default: return nullptr;
  }
}

// For the three choice properties an unknown name leaves the setting as it was, because
// IndexOfName's negative result is not stored.
void Polyhedron::SetString(uint32_t index, const char16_t* text) {
  int32_t k = -1;
  switch (index) {
    case ppShape:
      if ((k = MeshGenerator::IndexOfName(kShapeNames, text)) >= 0) m_shapeType = k;
      break;
    case ppProjection:
      if ((k = MeshGenerator::IndexOfName(kProjectionNames, text)) >= 0) m_uvProjection = k;
      break;
    case ppBevel:
      if ((k = MeshGenerator::IndexOfName(kBevelNames, text)) >= 0) m_bevelType = k;
      break;
    case ppAtlas:
      // Null is treated as the empty name, and setting the same name again skips the asset lookup.
      if (m_atlasName.Compare(text ? text : u"") == 0) break;
      m_atlasName.SetString(text ? text : u"");
      // Refreshed at once, as ProjectFace reads only the stored rectangle and never the name.
      UpdateAtlasRect();
      break;
    default: break;
  }
}

uint32_t Polyhedron::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index == ppUVPosition) return MeshGenerator::GetTwoDoubles(m_uvPosition, buffer, size);
  if (index == ppUVScale) return MeshGenerator::GetTwoDoubles(m_uvScale, buffer, size);
  return 0;
}
uint32_t Polyhedron::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index == ppUVPosition) return MeshGenerator::SetTwoDoubles(m_uvPosition, buffer, size);
  if (index == ppUVScale) return MeshGenerator::SetTwoDoubles(m_uvScale, buffer, size);
  return 0;
}

// Returns true for the four properties that offer a list, even if the atlas list stays empty for
// want of an owner or composer.
bool Polyhedron::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  auto add = [&out](const char16_t* const* names, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out.Add(new MSystem::SString(names[i]));
    return true;
  };
  switch (index) {
    case ppShape: return add(kShapeNames, kShapeCount);
    case ppProjection: return add(kProjectionNames, 2);
    case ppBevel: return add(kBevelNames, 4);
    case ppAtlas: {
      ItemSerializer* owner = GetOwnerSerializer();
      if (S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr)
        composer->GetAssets().EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
      return true;
    }
    default: return false;
  }
}

uint32_t Polyhedron::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = S3DMeshController::Notify(context, serializer, flags);
  // Looks the atlas image up again when bit 0 is set, so the rectangle follows changes in the
  // assets. The base class's result is passed on unchanged.
  if (flags & 1) UpdateAtlasRect();
  return result;
}

// Either stores the rectangle the named image reports or falls through to the unit rectangle. An
// empty name, a missing composer or image, or a nonzero result all end there, so the rectangle of
// an earlier atlas never lingers.
void Polyhedron::UpdateAtlasRect() {
  if (!m_atlasName.IsEmpty()) {
    ItemSerializer* owner = GetOwnerSerializer();
    S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr;
    MGLImageObject* image = composer ? composer->GetAssets().GetImage(m_atlasName.GetString()) : nullptr;
    MGLImageRect r;
    if (image && image->GetReferenceRectOfAtlas(&r, 0xFFFFFFFFu) == 0) {
      m_atlasRect[0] = r.x, m_atlasRect[1] = r.y, m_atlasRect[2] = r.w, m_atlasRect[3] = r.h;
      return;
    }
  }
  m_atlasRect[0] = 0, m_atlasRect[1] = 0, m_atlasRect[2] = 1, m_atlasRect[3] = 1;
}

// Keeps the last subdivided solid, so a repeated build with the same level does no new
// subdivision. Callers must run it before reading m_polyhedron or m_truncatedPolygons.
void Polyhedron::EnsurePolyhedron(int32_t level, bool truncate) {
  if (!m_polyhedronBuilt || m_polyhedronLevel != level) {
    m_polyhedron.CreatePolyhedron(static_cast<uint32_t>(level), false);
    m_polyhedronBuilt = true;
    m_polyhedronLevel = level;
    // The truncated faces were built from the sphere just replaced, so they are marked stale along
    // with it.
    m_polyhedronTruncated = false;
  }
  // Built only on demand: going from icosahedron_x4 to truncated_icosahedron_x4 keeps the level 1
  // sphere and adds just this step.
  if (truncate && !m_polyhedronTruncated) {
    m_truncatedPolygons.BuildFaces(m_polyhedron.GetSphere());
    m_polyhedronTruncated = true;
  }
}

void Polyhedron::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

void Polyhedron::GenerateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  // All faces go into the first buffer; any others are left alone.
  if (count == 0 || !buffers || !buffers[0]) return;
  // Each column j of the rotation times zoom component j.
  const double zoom[3] = {m_zoom.x, m_zoom.y, m_zoom.z};
  // Scaling columns applies the zoom along the shape's own axes before the rotation: a zoom of (2,
  // 1, 1) doubles column 0 only. This must be done before BuildShape, since every PlacePoint and
  // PlaceNormal call reads m_transform.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m_transform.m[i][j] = static_cast<float>(m_rotation.m[i][j] * zoom[j]);
  BuildShape(buffers[0]);
}

// Copies one face out of a vertex table, so the bevel may move the points without touching the
// table. It needs at least 3 corners and does not check the vertex numbers; the caller answers for
// them.
void Polyhedron::SolidFace(S3DVertexBufferInterface* vb, const S3DFloatVector* table, const uint32_t* face,
                                uint32_t n, float k) {
  S3DFloatVector P[kMaxFaceVertices], Nv[kMaxFaceVertices];
  for (uint32_t i = 0; i < n; ++i) {
    P[i] = table[face[i]];
    // The corner normal is the direction from the origin, which suits solids centred there and
    // gives neighbouring faces the same normal at a shared corner.
    P[i].Normalized(Nv[i]);
  }
  // The second edge comes first in the product to match the winding of the tables; exchanging the
  // operands would turn every solid's normals inwards.
  S3DFloatVector N = (P[2] - P[0]).ExteriorProduct(P[1] - P[0]);
  N.Normalize();
  BuildFace(vb, n, P, Nv, N, k);
}

// Sorts the shapes into flat polygons, table solids, the computed icosahedron and the subdivided
// solids, each branch returning when done. A number outside the list builds nothing.
void Polyhedron::BuildShape(S3DVertexBufferInterface* vb) {
  const int32_t shape = m_shapeType;
  if (shape >= shTriangle && shape <= shStar) {
    // The enum order gives the count: triangle 0 + 3 = 3 up to hexagon 3 + 3 = 6. The star has 10,
    // five tips and five notches.
    const uint32_t n = shape == shStar ? 10 : static_cast<uint32_t>(shape) + 3;
    // The cosine of half the corner angle: about 0.866 for the triangle's 30 degrees, 0.707 for
    // the square, 0.588 for the pentagon and 0.5 for the hexagon. The star's 0 leaves its bevel
    // without depth.
    const double k = shape == shTriangle ? std::cos(kPi / 6) : shape == shSquare ? std::cos(kPi / 4)
                     : shape == shPentagon ? std::cos(0.3 * kPi) : shape == shHexagon ? std::cos(kPi / 3) : 0.0;
    S3DFloatVector P[kMaxFaceVertices], Nv[kMaxFaceVertices];
    const float square[4][3] = {{1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, {-1, 0, 1}};
    for (uint32_t i = 0; i < n; ++i) {
      const double theta = i * 2.0 * kPi / n;
      // Odd corners of the star are its notches at half the radius. Corner 0 lies on the +z axis
      // and the angle grows towards +x.
      const double r = shape == shStar && (i & 1) ? 0.25 : 0.5;
      P[i] = shape == shSquare ? S3DFloatVector{square[i][0], square[i][1], square[i][2]}
                               : S3DFloatVector{static_cast<float>(r * std::sin(theta)), 0.0f,
                                                static_cast<float>(r * std::cos(theta))};
      // Flat shapes lie in the plane y = 0 and face -y, so every corner shares the face normal and
      // a bevel sinks straight towards +y.
      Nv[i] = S3DFloatVector{0.0f, -1.0f, 0.0f};
    }
    BuildFace(vb, n, P, Nv, S3DFloatVector{0.0f, -1.0f, 0.0f}, static_cast<float>(k));
    return;
  }
  if (shape >= shTetrahedron && shape <= shDodecahedron) {
    // Sized for the dodecahedron's 20 vertices, the largest of these solids.
    S3DFloatVector table[20];
    SolidTable solid{};
    if (shape == shDodecahedron) {
      // The golden ratio places 12 more vertices around the 8 cube corners. All are equally far
      // from the origin: 0.618 squared plus 1.618 squared is 3, the same as 1 + 1 + 1.
      const double phi = (std::sqrt(5.0) + 1.0) / 2.0;
      const float a = static_cast<float>(1.0 / phi), b = static_cast<float>(phi);
      const S3DFloatVector v[20] = {{1, -1, 1},  {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}, {1, 1, 1},
                                    {1, 1, -1},  {-1, 1, -1}, {-1, 1, 1},   {a, -b, 0},  {-a, -b, 0},
                                    {b, 0, a},   {b, 0, -a},  {-b, 0, a},   {-b, 0, -a}, {0, -a, -b},
                                    {0, a, -b},  {0, -a, b},  {0, a, b},    {a, b, 0},   {-a, b, 0}};
      std::copy(v, v + 20, table);
      for (uint32_t f = 0; f < 12; ++f) {
        uint32_t face[5];
        // The table counts from 1, so its first entry 2 means v[1], the corner (1, -1, -1).
        for (uint32_t i = 0; i < 5; ++i) face[i] = kDodecaFaces[f * 5 + i] - 1;
        SolidFace(vb, table, face, 5, static_cast<float>(std::cos(kPi / 3)));
      }
      return;
    }
    // Exactly one of these three lines applies, as the dodecahedron has already returned.
    if (shape == shTetrahedron) solid = {kTetraVertices, 4, kTetraFaces, 4, 3, std::cos(kPi / 6)};
    if (shape == shHexahedron) solid = {kCubeVertices, 8, kCubeFaces, 6, 4, std::cos(kPi / 4)};
    if (shape == shOctahedron) solid = {kOctaVertices, 6, kOctaFaces, 8, 3, std::cos(kPi / 4)};
    for (uint32_t i = 0; i < solid.vertexCount; ++i)
      table[i] = S3DFloatVector{solid.vertices[i][0], solid.vertices[i][1], solid.vertices[i][2]};
    // Steps through the flat list by corner count: face 2 of the cube starts at entry 8.
    for (uint32_t f = 0; f < solid.faceCount; ++f)
      SolidFace(vb, table, solid.faces + f * solid.corners, solid.corners, static_cast<float>(solid.k));
    return;
  }
  if (shape == shIcosahedron) {
    // The radius of the two rings at y = -0.5 and 0.5, about 0.866. Since 0.75 + 0.25 = 1, they
    // lie on the unit sphere with the poles.
    const double s = std::sin(kPi / 3);
    const float k = static_cast<float>(std::cos(kPi / 3));
    // Each pass builds one fifth of the solid, 4 of its 20 faces.
    for (uint32_t i = 0; i < 5; ++i) {
      // Wraps from 4 to 0, so the last wedge meets the first.
      const uint32_t j = (i + 1) % 5;
      // The upper ring is turned by half a step, 36 degrees, against the lower one, which makes
      // the belt between them triangles.
      const double ai = i * 2 * kPi / 5, aj = j * 2 * kPi / 5, bi = (i + 0.5) * 2 * kPi / 5, bj = (j + 0.5) * 2 * kPi / 5;
      auto at = [](double c, double y, double d) {
        return S3DFloatVector{static_cast<float>(c), static_cast<float>(y), static_cast<float>(d)};
      };
      const S3DFloatVector p[6] = {at(0, -1, 0),
                                   at(s * std::cos(ai), -0.5, s * std::sin(ai)),
                                   at(s * std::cos(aj), -0.5, s * std::sin(aj)),
                                   at(s * std::cos(bi), 0.5, s * std::sin(bi)),
                                   at(s * std::cos(bj), 0.5, s * std::sin(bj)),
                                   at(0, 1, 0)};
      // One face at the lower pole, two in the belt and one at the upper pole, wound as SolidFace
      // expects.
      const uint32_t faces[4][3] = {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}};
      for (const auto& f : faces) SolidFace(vb, p, f, 3, k);
    }
    return;
  }
  // Only the three subdivided shapes pass this point.
  if (shape < shTruncatedIcosahedron || shape > shTruncatedIcosahedronX4) return;
  const int32_t level = shape == shTruncatedIcosahedron ? 0 : 1;
  const bool truncate = shape != shIcosahedronX4;
  // Level 0 gives 6 steps and level 1 gives 12, so k is the cosine of 60 degrees, 0.5, or of 75
  // degrees, about 0.259: the finer solid gets the shallower bevel.
  const double steps = 6.0 * static_cast<double>(1 << level);
  const float k = static_cast<float>(std::cos(kPi * 0.5 * (steps - 2.0) / steps));
  EnsurePolyhedron(level, truncate);
  if (!truncate) {
    const PolyhedronSphere& sphere = m_polyhedron.GetSphere();
    const uint32_t vertices = sphere.m_vertices.GetLength();
    for (uint32_t t = 0; t < sphere.m_triangles.GetLength(); ++t) {
      const PolyhedronTriangle& tri = sphere.m_triangles[t];
      // SolidFace reads the vertex table without a check, so a triangle with a number past its end
      // is dropped here.
      if (tri.a >= vertices || tri.b >= vertices || tri.c >= vertices) continue;
      // The corners are handed over in reverse, which also reverses the normal SolidFace computes
      // from them.
      const uint32_t face[3] = {tri.c, tri.b, tri.a};
      SolidFace(vb, sphere.m_vertices.GetData(), face, 3, k);
    }
    return;
  }
  for (uint32_t f = 0; f < m_truncatedPolygons.GetLength(); ++f) {
    const PolyhedronFace& face = m_truncatedPolygons[f];
    const uint32_t n = face.countCorner;
    // Tested before any corner is read, so a face with an unusable count is skipped and the others
    // are still built.
    if (n < 3 || n > PolyhedronFace::kMaxCorners) continue;
    S3DFloatVector P[kMaxFaceVertices], Nv[kMaxFaceVertices];
    for (uint32_t i = 0; i < n; ++i) {
      // Reversed like the triangles above: with 5 corners, P[0] takes corner 4 and P[4] takes
      // corner 0.
      P[i] = face.vCorners[n - 1 - i];
      P[i].Normalized(Nv[i]);
    }
    S3DFloatVector N;
    // The normal is the direction from the origin to the face's centre. It does not depend on
    // corner order, unlike the one in SolidFace, so BuildFace is called directly.
    face.vCenter.Normalized(N);
    BuildFace(vb, n, P, Nv, N, k);
  }
}

}  // namespace MirelGL
