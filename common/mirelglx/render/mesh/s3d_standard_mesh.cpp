// The standard shape controller: properties, the shapes, texture
// coordinates, alphas and indices (s3d_standard_mesh.h).
#include "common/mirelglx/render/mesh/s3d_standard_mesh.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"

namespace MirelGL {

using Standard = S3DStandardMeshController;

// Turns a table of editable properties into one indexed triangle grid on the chosen shape. The
// setters only store values by property index, except that a new atlas name also looks up its
// texture rectangle at once. GenerateMesh reads that stored state in a fixed order: check the
// sizes, reserve the buffer, write positions and normals in shape space with radius and zoom
// applied, rotate both and move the positions, then fill texture coordinates, colours and indices.
// Per-vertex opacity comes from VertexAlpha and travels in the top byte of the multiply colour.
S3D_IMPLEMENT_MESH_CONTROLLER(S3DStandardMeshController, "MirelGL::S3DStandardMeshController",
                              []() -> ZSLObject* {
                                return static_cast<S3DSceneComposer::Controller*>(new S3DStandardMeshController);
                              })

const char16_t* const Standard::kShapeNames[5] = {u"plane", u"cylinder", u"sphere", u"torus", u"parabola"};

// Row order is the property index: shape_type is 0, alpha_master 17, alpha_right 22. The sp
// constants, the alpha cases in GetScalar and the plain numbers in SetScalar all count on it, so a
// row added or moved here must be matched in all three.
const PROPERTY_DESCRIPTOR Standard::kProperties[kPropertyCount] = {
    {u"shape_type", typeSelector, 13, u"形状", nullptr, 0.0, 1.0},
    {u"back_face", typeBoolean, 0, u"面反転", nullptr, 0.0, 1.0},
    {u"position", typePosition, 2, u"位置", nullptr, 0.0, 1.0},
    {u"rotation", typeRotation, 0, u"回転", nullptr, 0.0, 1.0},
    {u"zoom", typeZoom, 0, u"サイズ", nullptr, 0.0, 1.0},
    {u"radius", typeScalar, 64, u"スケール", nullptr, 0.0, 2.0},
    {u"horz_div", typeInteger, 0, u"経度分割数", u"回転／ｘ方向分割数", 0.0, 1.0},
    {u"vert_div", typeInteger, 0, u"緯度分割数", u"垂直／ｙ方向分割数", 0.0, 1.0},
    {u"start_latitude", typeScalar, 64, u"開始経度", u"開始経度 [deg]", -180.0, 180.0},
    {u"range_latitude", typeScalar, 64, u"経度幅", u"経度幅 [deg]", 0.0, 360.0},
    {u"start_longitude", typeScalar, 64, u"開始緯度", u"開始緯度 [deg]", -180.0, 180.0},
    {u"range_longitude", typeScalar, 64, u"緯度幅", u"緯度幅 [deg]", 0.0, 180.0},
    {u"uv_atlas", typeSelector, 5, u"アトラス画像参照", nullptr, 0.0, 1.0},
    {u"uv_scale", typeVector2, 0, u"UVスケール", nullptr, 0.0, 1.0},
    {u"uv_offset", typeVector2, 0, u"UVオフセット", nullptr, 0.0, 1.0},
    {u"color_mul", typeColor, 0, u"乗算色", nullptr, 0.0, 1.0},
    {u"color_add", typeColor, 0, u"加算色", nullptr, 0.0, 1.0},
    {u"alpha_master", typeScalar, 0, u"全体α", nullptr, 0.0, 1.0},
    {u"alpha_center", typeScalar, 0, u"中心α", nullptr, 0.0, 1.0},
    {u"alpha_top", typeScalar, 0, u"上辺α", nullptr, 0.0, 1.0},
    {u"alpha_bottom", typeScalar, 0, u"底辺α", nullptr, 0.0, 1.0},
    {u"alpha_left", typeScalar, 0, u"左辺α", nullptr, 0.0, 1.0},
    {u"alpha_right", typeScalar, 0, u"右辺α", nullptr, 0.0, 1.0},
};

namespace {

constexpr double kPi = 3.141592653589793;

// Indices of the rows in kProperties. The list stops at spAlphaMaster (17); the centre, top,
// bottom, left and right alphas follow as spAlphaMaster + 1 to + 5.
enum : uint32_t {
  spShape = 0,
  spBackFace,
  spPosition,
  spRotation,
  spZoom,
  spRadius,
  spHorzDiv,
  spVertDiv,
  spStartLatitude,
  spRangeLatitude,
  spStartLongitude,
  spRangeLongitude,
  spAtlas,
  spUVScale,
  spUVOffset,
  spColorMul,
  spColorAdd,
  spAlphaMaster,
};

// Normalised in float: each component times 1/length when the length is
// above 0; a zero vector stays.
S4DFloatVector Normalised(float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  // Keeps a zero vector from being divided by its length, as for a cylinder whose radius is 0.
  if (length > 0.0f) {
    const float r = 1.0f / length;
    x *= r, y *= r, z *= r;
  }
  return S4DFloatVector{x, y, z, 0.0f};
}

// dst = m src + offset through a small copy (TransformVectors wants
// arrays that do not overlap).
void TransformInPlace(const S3DFloatMatrix& m, S4DFloatVector* v, uint32_t n, const S3DFloatVector& offset) {
  S4DFloatVector chunk[256];
  // Works through blocks of at most 256: 600 vectors go as 256, 256 and 88. Each block is copied
  // out first, so the transform reads the copy and writes the original place.
  for (uint32_t first = 0; first < n; first += 256) {
    const uint32_t k = std::min(256u, n - first);
    std::copy(v + first, v + first + k, chunk);
    m.TransformVectors(v + first, chunk, k, offset);
  }
}

}  // namespace

Standard::S3DStandardMeshController() : S3DMeshController(u"simple_mesh_builder") {
  ReserveProperties(kPropertyCount);
  // Added in table order, the order in which the sp indices count.
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Standard::~S3DStandardMeshController() = default;

const char16_t* Standard::GetGroupCaption(uint32_t) { return u"形状"; }

S3DMatrix& Standard::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == spRotation ? m_rotation : S3DMatrix();
  return out;
}
void Standard::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == spRotation) m_rotation = value;
}

S3DVector& Standard::GetVector(S3DVector& out, uint32_t index) {
  // An index that is not a vector property reads as zero.
  out = S3DVector{0.0, 0.0, 0.0};
  if (index == spPosition) out = m_position;
  if (index == spZoom) out = m_zoom;
  // The top byte is masked off, since a colour property is RGB only; opacity is put there per
  // vertex at generation.
  if (index == spColorMul) S3DVectorFromColor(out, m_colorMul & 0x00FFFFFFu);
  if (index == spColorAdd) S3DVectorFromColor(out, m_colorAdd & 0x00FFFFFFu);
  return out;
}
void Standard::SetVector(uint32_t index, const S3DVector& value) {
  if (index == spPosition) m_position = value;
  if (index == spZoom) m_zoom = value;
  if (index == spColorMul) S3DColorFromVector(m_colorMul, value);
  if (index == spColorAdd) S3DColorFromVector(m_colorAdd, value);
}

double Standard::GetScalar(uint32_t index) {
  switch (index) {
    case spRadius: return m_radius;
    case spStartLatitude: return m_startLatitude;
    case spRangeLatitude: return m_rangeLatitude;
    case spStartLongitude: return m_startLongitude;
    case spRangeLongitude: return m_rangeLongitude;
    case spAlphaMaster: return m_alphaMaster;
    case spAlphaMaster + 1: return m_alphaCenter;
    case spAlphaMaster + 2: return m_alphaTop;
    case spAlphaMaster + 3: return m_alphaBottom;
    case spAlphaMaster + 4: return m_alphaLeft;
    case spAlphaMaster + 5: return m_alphaRight;
    default: return 0.0;
  }
}
// Two parallel arrays: position k in both must name the same property. Index 19 is found at
// position 7, which is m_alphaTop, the same member GetScalar returns for spAlphaMaster + 2. An
// index that is not listed changes nothing. Values are stored without a range check; VertexAlpha
// limits only the final result.
void Standard::SetScalar(uint32_t index, double value) {
  double* const slots[] = {&m_radius,      &m_startLatitude, &m_rangeLatitude, &m_startLongitude,
                           &m_rangeLongitude, &m_alphaMaster, &m_alphaCenter,   &m_alphaTop,
                           &m_alphaBottom, &m_alphaLeft,     &m_alphaRight};
  const uint32_t indices[] = {spRadius, spStartLatitude, spRangeLatitude, spStartLongitude, spRangeLongitude,
                              17,       18,              19,              20,               21,
                              22};
  for (uint32_t k = 0; k < std::size(indices); ++k)
    if (indices[k] == index) *slots[k] = value;
}

int32_t Standard::GetInteger(uint32_t index) {
  return index == spHorzDiv ? m_horzDiv : index == spVertDiv ? m_vertDiv : 0;
}
// At least 1, because generation divides by both counts. The upper cap is not applied here: a
// larger count is stored and reads back as set, but GenerateMesh then writes nothing.
void Standard::SetInteger(uint32_t index, int32_t value) {
  if (index == spHorzDiv) m_horzDiv = std::max(value, 1);
  if (index == spVertDiv) m_vertDiv = std::max(value, 1);
}

bool Standard::GetBoolean(uint32_t index) { return index == spBackFace && m_backFace; }
void Standard::SetBoolean(uint32_t index, bool value) {
  if (index == spBackFace) m_backFace = value;
}

const char16_t* Standard::GetString(uint32_t index) {
  if (index == spShape) return m_shapeType >= 0 && m_shapeType < 5 ? kShapeNames[m_shapeType] : nullptr;
  if (index == spAtlas) return m_uvAtlas.GetString();
  return nullptr;
}
void Standard::SetString(uint32_t index, const char16_t* text) {
  if (index == spShape) {
    const int32_t k = MeshGenerator::IndexOfName(kShapeNames, text);
    // A negative result leaves the current shape in place.
    if (k >= 0) m_shapeType = k;
  }
  if (index == spAtlas) {
    // Null text counts as the empty name. An unchanged name returns here, so the rectangle is
    // looked up only when the name changes.
    if (m_uvAtlas.Compare(text ? text : u"") == 0) return;
    // The name must be stored before the lookup, which reads it from m_uvAtlas.
    m_uvAtlas.SetString(text ? text : u"");
    ResolveAtlasRect();
  }
}

uint32_t Standard::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index == spUVScale) return MeshGenerator::GetTwoDoubles(m_uvScale, buffer, size);
  if (index == spUVOffset) return MeshGenerator::GetTwoDoubles(m_uvOffset, buffer, size);
  return 0;
}
uint32_t Standard::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index == spUVScale) return MeshGenerator::SetTwoDoubles(m_uvScale, buffer, size);
  if (index == spUVOffset) return MeshGenerator::SetTwoDoubles(m_uvOffset, buffer, size);
  return 0;
}

bool Standard::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == spShape) {
    for (const char16_t* name : kShapeNames) out.Add(new MSystem::SString(name));
    return true;
  }
  if (index == spAtlas) {
    // Without an owner or a composer the list gets no names, yet the answer is still true: the
    // property is a choice either way.
    ItemSerializer* owner = GetOwnerSerializer();
    if (S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr)
      composer->GetAssets().EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
    return true;
  }
  return false;
}

// An empty name gives the unit rectangle, so texture coordinates run from 0 to 1 at scale 1 and
// offset 0. A name that finds no image keeps the previous rectangle, and an image that reports no
// rectangle falls back to the unit one.
void Standard::ResolveAtlasRect() {
  if (m_uvAtlas.IsEmpty()) {
    const int32_t unit[4] = {0, 0, 1, 1};
    std::copy(unit, unit + 4, m_atlasRect);
    return;
  }
  ItemSerializer* owner = GetOwnerSerializer();
  S3DSceneComposer* composer = owner ? owner->GetComposer() : nullptr;
  MGLImageObject* image = composer ? composer->GetAssets().GetImage(m_uvAtlas.GetString()) : nullptr;
  if (!image) return;  // the last rectangle stays
  MGLImageRect r;
  if (image->GetReferenceRectOfAtlas(&r, 0xFFFFFFFFu) != 0) r = MGLImageRect(0, 0, 1, 1);
  m_atlasRect[0] = r.x, m_atlasRect[1] = r.y, m_atlasRect[2] = r.w, m_atlasRect[3] = r.h;
}

// Blends along rows and columns separately and adds the two. The horizontal part ht is an alpha,
// running left to centre to right; the vertical part vt is a difference from the centre alpha, 0
// on the middle row, so the centre is not counted twice. With top 0, the others 1 and v = 4, row 1
// has e = 0.5, vt = -0.5 and ht = 1, giving 0.5 x 255 = 127.5, rounded to 128.
uint32_t Standard::VertexAlpha(uint32_t i, uint32_t j, uint32_t h, uint32_t v) const {
  const double e = i * (2.0 / v);
  const double vt = e < 1.0 ? m_alphaTop + (m_alphaCenter - m_alphaTop) * e - m_alphaCenter
                            : (m_alphaBottom - m_alphaCenter) * (e - 1.0);
  const double k = j * (2.0 / h);
  const double ht = k < 1.0 ? m_alphaLeft + (m_alphaCenter - m_alphaLeft) * k
                            : m_alphaCenter + (m_alphaRight - m_alphaCenter) * (k - 1.0);
  const float a = static_cast<float>(ht + vt) * static_cast<float>(m_alphaMaster * 255.0);
  const float rounded = std::nearbyint(a);  // ties to even in the default mode
  if (!(rounded > 0.0f)) return 0;          // negative (and NaN) give 0
  // The sum can pass 1: left 1, top 1 and centre 0.5 give 1.5 at the top left corner. The limit
  // keeps the value within the eight bits the caller shifts it into.
  return rounded > 255.0f ? 255u : static_cast<uint32_t>(rounded);
}

// Nothing to refresh here; all geometry is written by GenerateMesh.
void Standard::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

void Standard::GenerateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  if (m_horzDiv < 1 || m_vertDiv < 1 || count == 0 || !buffers || !buffers[0]) return;
  // Caps come before the size arithmetic, and so before h + 1 is formed in 32 bits.
  if (!SceneLimits::WithinCap(static_cast<uint32_t>(m_horzDiv), MeshLimits::kMaxGridDivisions) ||
      !SceneLimits::WithinCap(static_cast<uint32_t>(m_vertDiv), MeshLimits::kMaxGridDivisions))
    return;
  const uint32_t h = static_cast<uint32_t>(m_horzDiv), v = static_cast<uint32_t>(m_vertDiv);
  // One more vertex than cells each way, as both edges are kept: h = v = 16 gives 17 x 17 = 289
  // vertices and 16 x 16 x 6 = 1536 indices. FitsPrimitive has to accept these before they are
  // narrowed to 32 bits below.
  const uint64_t vertexCount = uint64_t{h + 1} * (v + 1), indexCount = uint64_t{h} * v * 6;
  if (!MeshGenerator::FitsPrimitive(indexCount, vertexCount)) return;
  S3DPrimitiveBufferScope scope(buffers[0], primitiveTriangle, static_cast<uint32_t>(indexCount),
                                static_cast<uint32_t>(vertexCount));
  // On a failed allocation the arrays in the buffer must not be touched.
  if (scope.GetAllocateResult() != 0) return;
  S3DVertexBufferInterface::PrimitiveBuffer& pb = scope.Buffer();

  const double r = m_radius, zx = m_zoom.x, zy = m_zoom.y, zz = m_zoom.z;
  const double a0 = m_startLatitude, aR = m_rangeLatitude, b0 = m_startLongitude, bR = m_rangeLongitude;
  const float fx = static_cast<float>(r * zx), fy = static_cast<float>(r * zy), fz = static_cast<float>(r * zz);
  const float flip = m_backFace ? -1.0f : 1.0f;
  for (uint32_t i = 0; i <= v; ++i) {
    // Rows step through phi and columns through theta, both turned from degrees to radians. At a
    // full 360 degree column range the last column lies on the first but stays a separate vertex,
    // so that the texture can end there and start again.
    const double phi = (b0 * kPi / 180.0) + i * (bR * kPi / (v * 180.0));
    for (uint32_t j = 0; j <= h; ++j) {
      const uint32_t n = i * (h + 1) + j;
      const double theta = (a0 * kPi / 180.0) + j * (aR * kPi / (h * 180.0));
      S4DFloatVector& p = pb.pvVertex[n];
      S4DFloatVector& q = pb.pvNormal[n];
      switch (m_shapeType) {
        case shapePlane:
          // The plane uses the angle ranges as lengths. With the defaults (0 to 360 and 0 to 180),
          // x runs from -0.5 to 0.5 times radius and zoom, and z from 0.5 on row 0 down to -0.5 on
          // the last.
          p = S4DFloatVector{static_cast<float>(r * zx * (a0 - 180.0 + j * aR / h) / 360.0), 0.0f,
                             static_cast<float>(r * zz * (b0 - 90.0 + (v - i) * bR / v) / 180.0), 0.0f};
          // Reversal is already in this normal, so the continue skips the flip after the switch; a
          // break would undo it.
          q = S4DFloatVector{0.0f, m_backFace ? 1.0f : -1.0f, 0.0f, 0.0f};
          continue;
        case shapeCylinder:
          // Height comes from the row range as a length: the defaults give -0.5 on row 0 up to 0.5
          // on the last row, times radius and zoom y.
          p = S4DFloatVector{static_cast<float>(r * zx * std::cos(theta)),
                             static_cast<float>(r * zy * (b0 - 90.0 + i * bR / v) / 180.0),
                             static_cast<float>(r * zz * std::sin(theta)), 0.0f};
          q = Normalised(p.x, 0.0f, p.z);
          break;
        case shapeTorus: {
          // Distance from the y axis. Zoom z sets the main ring, zoom x the tube's width and zoom
          // y its height: with radius 1 and zoom (0.25, 0.25, 1), ring goes from 1 at phi = 0 to
          // 1.25 at 90 degrees. The default 180 degree row range covers only the outer half of the
          // tube; 360 closes it.
          const double ring = fz + fx * std::sin(phi);
          p = S4DFloatVector{static_cast<float>(std::cos(theta) * ring), static_cast<float>(-fy * std::cos(phi)),
                             static_cast<float>(std::sin(theta) * ring), 0.0f};
          q = Normalised(static_cast<float>(fx * std::sin(phi) * std::cos(theta)), static_cast<float>(-fy * std::cos(phi)),
                         static_cast<float>(fx * std::sin(phi) * std::sin(theta)));
          break;
        }
        case shapeParabola: {
          // Rows run inward: by default t is 1 on row 0, the rim at y = -fy, and 0 on the last
          // row, the tip at the origin, where the normal is (0, 1, 0).
          const double t = (b0 + (v - i) * bR / v) / 180.0;
          p = S4DFloatVector{static_cast<float>(fx * t * std::cos(theta)), static_cast<float>(-fy * t * t),
                             static_cast<float>(fz * t * std::sin(theta)), 0.0f};
          q = Normalised(static_cast<float>(fy * t * std::cos(theta)), 1.0f, static_cast<float>(fy * t * std::sin(theta)));
          break;
        }
        default:  // the sphere (and any index the table does not name)
          // Row 0 at phi = 0 puts all its h + 1 vertices on the pole (0, -fy, 0); they differ only
          // in texture coordinates and alpha.
          p = S4DFloatVector{static_cast<float>(fx * std::sin(phi) * std::cos(theta)),
                             static_cast<float>(-fy * std::cos(phi)),
                             static_cast<float>(fz * std::sin(phi) * std::sin(theta)), 0.0f};
          q = Normalised(p.x, p.y, p.z);
          break;
      }
      q.x *= flip, q.y *= flip, q.z *= flip;
    }
  }
  // Zoom is already in the positions, so this matrix only rotates and can serve the normals as
  // well.
  const S3DFloatMatrix rotation(m_rotation);
  const S3DFloatVector offset{static_cast<float>(m_position.x), static_cast<float>(m_position.y),
                              static_cast<float>(m_position.z)};
  const uint32_t n = static_cast<uint32_t>(vertexCount);
  TransformInPlace(rotation, pb.pvVertex, n, offset);
  // A zero offset, since directions must turn but not move.
  TransformInPlace(rotation, pb.pvNormal, n, S3DFloatVector{0.0f, 0.0f, 0.0f});
  const double ax = m_atlasRect[0], ay = m_atlasRect[1], aw = m_atlasRect[2], ah = m_atlasRect[3];
  for (uint32_t i = 0; i <= v; ++i)
    for (uint32_t j = 0; j <= h; ++j) {
      const uint32_t k = i * (h + 1) + j;
      // The scale is a share of the rectangle, while the offset is added as it stands, in the
      // rectangle's own units. With x = 64, width 128, h = 16, scale 1 and offset 0, column 8
      // gives 64 + 8 x (1 / 16) x 128 = 128.
      pb.pvUVMap[k] = S2DFloatVector{static_cast<float>(ax + m_uvOffset[0] + j * (m_uvScale[0] / h) * aw),
                                     static_cast<float>(ay + m_uvOffset[1] + i * (m_uvScale[1] / v) * ah)};
      pb.pColor[k] = S3DColor{(m_colorMul & 0x00FFFFFFu) | (VertexAlpha(i, j, h, v) << 24), m_colorAdd};
    }
  uint32_t* index = pb.pIndexedList;
  for (uint32_t i = 0; i < v; ++i)
    for (uint32_t j = 0; j < h; ++j) {
      const uint32_t p00 = i * (h + 1) + j, p01 = p00 + 1, p10 = p00 + h + 1, p11 = p10 + 1;
      // Each cell is split along the p01 to p10 diagonal, and the reversed list swaps two corners
      // of each triangle to turn its winding. For the first cell with h = 16, front is 0, 17, 1
      // and 1, 17, 18; back is 0, 1, 17 and 1, 18, 17. This has to agree with the normal flip
      // above, as both follow m_backFace.
      const uint32_t front[6] = {p00, p10, p01, p01, p10, p11};
      const uint32_t back[6] = {p00, p01, p10, p01, p11, p10};
      // The copy returns the next free slot, so h x v cells fill exactly the indexCount reserved.
      index = std::copy(m_backFace ? back : front, (m_backFace ? back : front) + 6, index);
    }
  // Comes last, once the vertex arrays and the index list are completely filled.
  scope.Add(nullptr, 0);
}

}  // namespace MirelGL
