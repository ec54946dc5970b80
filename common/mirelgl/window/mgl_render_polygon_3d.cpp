// The 3D side of the software render context: lights, fog and the z range
// for the kernel and the polygon renderer, and triangle meshes as mesh
// records in view space.
#include "common/mirelgl/window/mgl_render_polygon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/window/mgl_render_polygon_e3d.h"
#include "simd/zgl_kernel_context.h"
#include "system/zsl_stub.h"

namespace MirelGL {

namespace {

// A record larger than this is refused (1).
constexpr uint64_t kMaxRecordBytes = uint64_t{1} << 31;

// The fourth component is written as 0, so positions and directions come out alike; only the
// caller's arithmetic tells them apart, by adding or leaving out the camera offset.
E3D_FLOAT_VECTOR Floats(const S3DVector& v) {
  return E3D_FLOAT_VECTOR{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), 0.0f};
}
S3DVector Doubles(const S4DFloatVector& v) { return S3DVector{v.x, v.y, v.z}; }

void PutVector(float out[3], const S3DVector& v) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

// Only the low 24 bits count: a multiplier of 0x00FFFFFF with an addend of 0xFF000000 is still
// neutral, as the top byte is masked off in both.
bool IsNeutral(const S3DColor& c) { return (c.rgbMul & 0xFFFFFF) == 0xFFFFFF && (c.rgbAdd & 0xFFFFFF) == 0; }

}  // namespace

// Light vectors are stored in view space, so a new camera makes the whole list stale. The base
// class must take the camera first, because RebuildLightList reads it back through GetCamera.
void MGLRenderPolygonInterface::SetCamera(const S3DMatrix& matCamera, const S3DVector& vCamera) {
  S3DRenderParameterContext::SetCamera(matCamera, vCamera);
  RebuildLightList();
}

// The range is kept in three places that have to agree: the kernel when there is one, the polygon
// renderer, and the base class. The first two get floats, while the base class keeps the doubles.
void MGLRenderPolygonInterface::SetZClipRange(double zMin, double zMax) {
  if (m_pKernel) m_pKernel->slots.SetDepthRange(m_pKernel, static_cast<float>(zMin), static_cast<float>(zMax));
  m_polygonRenderer.SetZClipRange(static_cast<float>(zMin), static_cast<float>(zMax));
  S3DRenderParameterContext::SetZClipRange(zMin, zMax);
}

// The list is rebuilt whatever the base class returned, so it follows the entries the base class
// holds now, and the caller still gets the base result.
int32_t MGLRenderPolygonInterface::SetLightEntries(const S3DLightEntry* pLights, uint32_t countLights) {
  const int32_t result = S3DRenderParameterContext::SetLightEntries(pLights, countLights);
  RebuildLightList();
  return result;
}

// A shadow map reaches the renderer only as a projector hung on a light descriptor, so changing
// one means rebuilding the light list.
int32_t MGLRenderPolygonInterface::SetShadowMap(int32_t idLight, MGLImageObject* pShadowDepth,
                                                const ShadowMapInfo& infShadowMap, MGLImageObject* second) {
  const int32_t result = S3DRenderParameterContext::SetShadowMap(idLight, pShadowDepth, infShadowMap, second);
  RebuildLightList();
  return result;
}

void MGLRenderPolygonInterface::SetFog(uint32_t rgbFog, double zFogNear, double zFogFar) {
  S3DRenderParameterContext::SetFog(rgbFog, zFogNear, zFogFar);
  RebuildLightList();
}

// Fog travels as an extra entry at the end of the light list, so switching it adds or removes an
// entry and needs a rebuild.
void MGLRenderPolygonInterface::EnableFog(bool flag) {
  S3DRenderParameterContext::EnableFog(flag);
  RebuildLightList();
}

// Returns 3 for a null parameter, otherwise the polygon renderer's result. The kernel slot is
// optional and is tested before the call.
int32_t MGLRenderPolygonInterface::SetRayTracingParameter(const void* parameter) {
  if (!parameter) return 3;
  if (m_pKernel && m_pKernel->slots.SetRayOptions) m_pKernel->slots.SetRayOptions(m_pKernel, parameter);
  const int32_t result = m_polygonRenderer.SetParameterRecord(parameter);
  if (result == 0) {
    // Copies the full size of effectParameters, so the caller's record must be at least that
    // large. This copy and the base class's are made only after the renderer returned 0.
    std::memcpy(m_polygonRenderer.effectParameters, parameter, sizeof m_polygonRenderer.effectParameters);
    S3DRenderParameterContext::SetRayTracingParameter(parameter);
  }
  return result;
}

// Builds the descriptors from the base class's state in a fixed order: vector lights, point
// lights, ambient, fog. The kernel and the polygon renderer are then handed the same array. Every
// setter that changes lights, camera, shadow maps or fog must end here, since nothing is patched
// in place.
void MGLRenderPolygonInterface::RebuildLightList() {
  uint32_t nVector = 0, nPoint = 0, nMaps = 0;
  const S3DLightEntry* vectors = GetVectorLights(nVector);
  const S3DLightEntry* points = GetPointLights(nPoint);
  const ShadowMapEntry* maps = GetShadowMaps(nMaps);
  // The two extra places are for the ambient and the fog entry. With 3 vector and 2 point lights
  // the need is 7, even if neither extra is used.
  const uint64_t need = uint64_t{nVector} + nPoint + 2;
  if (need > m_nLightCapacity) {
    auto* list = static_cast<E3D_LIGHT_DESC*>(zsl_stub_malloc(need * sizeof(E3D_LIGHT_DESC)));
    auto* projectors = static_cast<E3D_PROJECTOR*>(zsl_stub_malloc(need * sizeof(E3D_PROJECTOR)));
    // Both arrays are obtained before either old one is freed, so a failure leaves the old pair,
    // its capacity and its count matching each other. Freeing first would leave the descriptors
    // without storage.
    if (!list || !projectors) {
      zsl_stub_free(list);
      zsl_stub_free(projectors);
      return;  // the previous list stays
    }
    zsl_stub_free(m_pLightList);
    zsl_stub_free(m_pProjectors);
    m_pLightList = list;
    m_pProjectors = projectors;
    m_nLightCapacity = static_cast<uint32_t>(need);
  }
  S3DMatrix camera;
  S3DVector vCamera;
  GetCamera(camera, vCamera);
  uint32_t n = 0;
  // Writes entry n and, for a shadowed light, the projector at the same index. The arrays grow
  // together, so a projector always has a place.
  auto add = [&](const S3DLightEntry& light, bool position) {
    E3D_LIGHT_DESC& d = m_pLightList[n];
    d = E3D_LIGHT_DESC{};
    d.type = light.typeLight;
    std::memcpy(d.color, &light.rgbColor, sizeof d.color);
    d.intensity = light.fpBrightness;
    d.fogStart = light.fpAttenuationPower;
    // A position is rotated by the camera and then shifted, a direction only rotated. With an
    // identity matrix and vCamera (0, 0, 10), a light at (0, 0, 30) lands at (0, 0, 20), while a
    // direction (0, 0, 1) stays as it is.
    if (position)
      PutVector(d.vector, camera * Doubles(light.vecPosition) - vCamera);
    else
      PutVector(d.vector, camera * Doubles(light.vecDirection));
    if (d.type & lightShadowMapping) {
      const ShadowMapEntry* entry = nullptr;
      // The map belongs to the light whose nReserved2[0] equals the map's idLight; the first match
      // wins.
      for (uint32_t i = 0; i < nMaps && !entry; ++i)
        if (static_cast<uint32_t>(maps[i].idLight) == light.nReserved2[0]) entry = &maps[i];
      const ZGL_IMAGE_INFO* depth = entry ? MGLImageE3DTexture::GetTexture(entry->pDepth) : nullptr;
      if (depth) {
        const ShadowMapInfo& info = entry->info;
        E3D_PROJECTOR& p = m_pProjectors[n];
        p = E3D_PROJECTOR{};
        p.position = Floats(camera * Doubles(info.vLight) - vCamera);
        S3DVector ray = camera * Doubles(info.vRay);
        // The ray is brought to unit length, so (0, 3, 4) becomes (0, 0.6, 0.8). A zero ray is
        // passed on as zero, which avoids a division by zero.
        const double length = std::hypot(ray.x, ray.y, ray.z);
        if (length > 0) ray = S3DVector{ray.x / length, ray.y / length, ray.z / length};
        p.direction = Floats(ray);
        // The target is a point and takes the camera offset; the two axes are directions and keep
        // their length, which is not normalised here.
        p.mapOrigin = Floats(camera * Doubles(info.vTarget) - vCamera);
        p.mapU = Floats(camera * Doubles(info.vAxisX));
        p.mapV = Floats(camera * Doubles(info.vAxisY));
        p.depthImage = depth;
        p.depthBias = info.fpFixErrorGap;
        p.slopeBias = info.fpVarErrorGap;
        d.projector = &p;
      } else {
        // Without a depth record the flag is cleared, so the light still shines but no descriptor
        // asks for shadow mapping with a null projector.
        d.type &= ~lightShadowMapping;
      }
    }
    ++n;
  };
  for (uint32_t i = 0; i < nVector; ++i) add(vectors[i], false);
  for (uint32_t i = 0; i < nPoint; ++i) add(points[i], true);
  const uint32_t ambient = GetAmbientColor();
  // The top byte is ignored: an ambient colour of 0xFF000000 is black and gets no entry.
  if (ambient & 0xFFFFFF) {
    E3D_LIGHT_DESC& d = m_pLightList[n++];
    d = E3D_LIGHT_DESC{};
    d.type = E3D_LIGHT_AMBIENT;
    std::memcpy(d.color, &ambient, sizeof d.color);
    d.intensity = 1.0f;
  }
  if (IsFogEnabled()) {
    E3D_LIGHT_DESC& d = m_pLightList[n++];
    d = E3D_LIGHT_DESC{};
    d.type = E3D_LIGHT_FOG;
    const uint32_t fog = GetFogColor();
    std::memcpy(d.color, &fog, sizeof d.color);
    // For fog the intensity field carries the width of the range, not a brightness: near 100 and
    // far 500 give an intensity of 400 and a fogStart of 100.
    d.intensity = static_cast<float>(GetFogFar() - GetFogNear());
    d.fogStart = static_cast<float>(GetFogNear());
  }
  m_nLights = n;
  // Remembers whether a projector is in use, so RefreshShadowMapRecords can return at once for
  // lists without shadow maps.
  m_bProjectorsInList = false;
  for (uint32_t i = 0; i < n; ++i) m_bProjectorsInList |= m_pLightList[i].projector != nullptr;
  if (m_pKernel) m_pKernel->slots.SetLights(m_pKernel, 0, static_cast<int32_t>(n), m_pLightList);
  m_polygonRenderer.SetLights(n, m_pLightList);
}

// A copy of a surface, linked to the other copies waiting for the flush. The links let
// DropReleasedTextures reach the texture pointers of primitives already handed to the renderer.
struct MGLRenderPolygonInterface::PendingSurface {
  E3D_SURFACE_ATTRIBUTE surface;
  PendingSurface* next;
};

// Clears texture pointers in waiting surfaces whose records were deleted after the surface was
// copied. The release counter is compared first, so the walk over the list and its lookups are
// made only when some record has gone since the last check.
void MGLRenderPolygonInterface::DropReleasedTextures() {
  if (!m_pPendingSurfaces || MGLImageE3DTexture::CountReleasedRecords() == m_nReleasedAtPending) return;
  for (PendingSurface* p = m_pPendingSurfaces; p; p = p->next)
    for (const ZGL_IMAGE_INFO** t : {&p->surface.texture1, &p->surface.texture2, &p->surface.texture3,
                                     &p->surface.texture4})
      if (*t && !MGLImageE3DTexture::IsLiveRecord(*t)) *t = nullptr;
  m_nReleasedAtPending = MGLImageE3DTexture::CountReleasedRecords();
}

// Rebuilds the lights when a projector's depth image is no longer among the records of the current
// shadow maps, as happens when an image got a new store. The old pointer is only compared, not
// read, so it may already be dangling.
void MGLRenderPolygonInterface::RefreshShadowMapRecords() {
  if (!m_bProjectorsInList) return;
  uint32_t nMaps = 0;
  const ShadowMapEntry* maps = GetShadowMaps(nMaps);
  std::vector<const ZGL_IMAGE_INFO*> current;
  for (uint32_t i = 0; i < nMaps; ++i) current.push_back(MGLImageE3DTexture::GetTexture(maps[i].pDepth));
  for (uint32_t i = 0; i < m_nLights; ++i) {
    const E3D_PROJECTOR* p = m_pLightList[i].projector;
    if (p && std::find(current.begin(), current.end(), p->depthImage) == current.end()) {
      RebuildLightList();
      return;
    }
  }
}

int32_t MGLRenderPolygonInterface::RenderPendingPolygons(bool shared, int32_t bandRows) {
  return m_polygonRenderer.Render(m_pKernel, shared, bandRows);
}

// Queues one side of a mesh as a single record. All size checks come before the first allocation,
// so a refusal returns 1 with nothing queued. The index functor maps a triangle and a corner 0 to
// 2 to a vertex number, which lets lists and strips share this code.
template <class IndexOf>
int32_t MGLRenderPolygonInterface::AddMeshPass(const E3D_SURFACE_ATTRIBUTE* surface, bool back,
                                               uint32_t countTriangle, uint32_t countVertex,
                                               const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                               const S2DFloatVector* vUV, const S3DColor* color, IndexOf index) {
  // The surface copy, the record and both vector arrays come from the renderer's stack heap and
  // are not freed here, because the queued primitive keeps pointing to them.
  ZSLStackHeapHandle scratch = m_polygonRenderer.GetStackHeap();
  if (!scratch) return 1;
  const uint64_t itemsAt = offsetof(E3D_PRIMITIVE_MESH_POLY, items);
  // Sizes in 64 bits from the counts, before any index is read.
  if (itemsAt + uint64_t{countVertex} * 8 + 8 + uint64_t{countTriangle} * 16 > kMaxRecordBytes ||
      uint64_t{countVertex} * sizeof(E3D_FLOAT_VECTOR) > kMaxRecordBytes)
    return 1;
  // Triangles whose corners all lie among the vertices.
  uint64_t faces = 0;
  // Counting first gives the exact block size. The loop that writes the faces must apply the same
  // test, or it would write past the block or leave part of it unfilled.
  for (uint32_t t = 0; t < countTriangle; ++t)
    if (index(t, 0) < countVertex && index(t, 1) < countVertex && index(t, 2) < countVertex) ++faces;
  // The face block has an 8-byte head and 16 bytes for each triangle, and follows the 8-byte
  // vertex items. For 4 vertices and 2 good triangles, the items take 32 bytes and the block 40.
  const uint64_t blockBytes = 8 + faces * 16;
  const uint64_t recordBytes = itemsAt + uint64_t{countVertex} * 8 + blockBytes;
  const uint64_t arrayBytes = uint64_t{countVertex} * sizeof(E3D_FLOAT_VECTOR);
  if (recordBytes > kMaxRecordBytes || blockBytes > UINT32_MAX || arrayBytes > kMaxRecordBytes) return 1;

  // The record draws at the flush with the surface as it is now: the
  // material may change or go before that.
  auto* pending = static_cast<PendingSurface*>(zslStackHeapAllocate(scratch, sizeof(PendingSurface)));
  pending->surface = *surface;
  pending->next = m_pPendingSurfaces;
  m_pPendingSurfaces = pending;
  // From here on the copy is used, so the record's header points at memory that lasts until the
  // flush and not at the caller's surface.
  surface = &pending->surface;
  auto* record = static_cast<E3D_PRIMITIVE_MESH_POLY*>(zslStackHeapAllocate(scratch, recordBytes));
  auto* positions = static_cast<E3D_FLOAT_VECTOR*>(zslStackHeapAllocate(scratch, arrayBytes));
  auto* normals = static_cast<E3D_FLOAT_VECTOR*>(zslStackHeapAllocate(scratch, arrayBytes));
  // Items stay zero when the mesh brings neither texture coordinates nor colours, so the zeroing
  // is what gives them a defined value.
  std::memset(record, 0, recordBytes);
  std::memset(normals, 0, arrayBytes);

  S3DMatrix matrix;
  S3DVector offset;
  ComputeViewTransformation(matrix, offset);
  for (uint32_t i = 0; i < countVertex; ++i) positions[i] = Floats(matrix * Doubles(vVertex[i]) + offset);

  uint32_t* block = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(record) + itemsAt +
                                                uint64_t{countVertex} * 8);
  // The first word is the block's size including its own head, the second the number of faces.
  // Each face is then the corner count 3 and three vertex numbers.
  block[0] = static_cast<uint32_t>(blockBytes);
  block[1] = static_cast<uint32_t>(faces);
  uint32_t* face = block + 2;
  for (uint32_t t = 0; t < countTriangle; ++t) {
    const uint32_t a = index(t, 0), b = index(t, 1), c = index(t, 2);
    // A triangle with a corner out of range is dropped on its own; the rest of the mesh is still
    // drawn, and no later step can index outside the vertex arrays.
    if (a >= countVertex || b >= countVertex || c >= countVertex) continue;
    face[0] = 3;
    face[1] = a;
    face[2] = b;
    face[3] = c;
    face += 4;
  }

  if (vNormal) {
    // Given normals are turned by the matrix without the offset and are not normalised again, so a
    // scale in the matrix shows in their length.
    for (uint32_t i = 0; i < countVertex; ++i) normals[i] = Floats(matrix * Doubles(vNormal[i]));
  } else {
    // Face normals in view space, summed per vertex and normalised.
    std::vector<S3DVector> sums(countVertex);
    for (uint32_t f = 0; f < faces; ++f) {
      const uint32_t* v = block + 2 + f * 4 + 1;
      const E3D_FLOAT_VECTOR &p0 = positions[v[0]], &p1 = positions[v[1]], &p2 = positions[v[2]];
      const S3DVector e1{double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
      const S3DVector e2{double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
      // Cross product of the two edges: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Swapping
      // two corners flips the sign, so the winding decides where the normal points.
      S3DVector n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      const double length = std::hypot(n.x, n.y, n.z);
      // Skips triangles without area. The negated test also catches a length that is not a number,
      // which would otherwise spoil the sums of all three corners.
      if (!(length > 0)) continue;
      // Scaled to unit length before the sum, so a large and a small face weigh the same at a
      // shared vertex.
      n = S3DVector{n.x / length, n.y / length, n.z / length};
      for (int k = 0; k < 3; ++k) sums[v[k]] = sums[v[k]] + n;
    }
    for (uint32_t i = 0; i < countVertex; ++i) {
      const S3DVector& s = sums[i];
      const double length = std::hypot(s.x, s.y, s.z);
      // A vertex no usable face touches, or whose face normals cancel out, gets a zero normal.
      normals[i] = length > 0 ? Floats(S3DVector{s.x / length, s.y / length, s.z / length}) : E3D_FLOAT_VECTOR{};
    }
  }
  // The back side uses the same positions and winding; only the normals are turned round, so that
  // it is lit from its own side.
  if (back)
    for (uint32_t i = 0; i < countVertex; ++i) normals[i] = {-normals[i].x, -normals[i].y, -normals[i].z, 0.0f};

  uint32_t kind = E3D_PRIM_MESH | E3D_PRIM_NORMALS;
  // An item holds either texture coordinates or a colour pair. On a textured surface vertex
  // colours are ignored, even when there are no texture coordinates.
  if (surface->flags & E3D_SURF_TEXTURED) {
    if (vUV) {
      kind |= E3D_PRIM_TEXCOORDS;
      for (uint32_t i = 0; i < countVertex; ++i) record->items[i].uv = {vUV[i].x, vUV[i].y};
    }
  } else if (color) {
    kind |= E3D_PRIM_COLORS;
    for (uint32_t i = 0; i < countVertex; ++i) record->items[i].color = {color[i].rgbMul, color[i].rgbAdd};
  }
  record->header.kind = kind;
  record->header.surface = surface;
  record->header.count = countVertex;
  // The size counts everything behind the header: the vertex items and the face block.
  record->header.extraSize = static_cast<uint32_t>(recordBytes - sizeof(E3D_PRIMITIVE_HEADER));
  record->positions = positions;
  record->normals = normals;

  const TransformEntry* top = GetTopEntry();
  uint32_t factors[2] = {0xFFFFFFFFu, 0};
  const uint32_t* colors = nullptr;
  // A neutral colour is passed as null rather than as factors. The transparency is handed on
  // separately, so it applies even then.
  if (top && !IsNeutral(top->color)) {
    factors[0] = top->color.rgbMul;
    factors[1] = top->color.rgbAdd;
    colors = factors;
  }
  m_polygonRenderer.AddPrimitive(record, colors, top ? top->transparency : 0, 0, nullptr);
  m_bPolygonsPending = true;
  return 0;
}

// Shared path of lists and strips: checks the input, converts the material and queues the front,
// then the back if the material has one. Returns 3 for missing vertices and 1 without a kernel or
// a converted material. If the back pass fails, the front stays queued.
template <class IndexOf>
int32_t MGLRenderPolygonInterface::AddMesh(S3DMaterial* material, uint32_t countTriangle, uint32_t countVertex,
                                           const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                           const S2DFloatVector* vUV, const S3DColor* color, IndexOf index) {
  if (countVertex == 0 || !vVertex) return 3;
  if (!m_pKernel) return 1;
  // Counted before any texture is looked up for these primitives.
  if (!m_pPendingSurfaces) m_nReleasedAtPending = MGLImageE3DTexture::CountReleasedRecords();
  RefreshShadowMapRecords();
  if (!material) material = &g_defaultMaterials[0];
  S3DMaterialE3DSurfaceAttribute* converted = S3DMaterialE3DSurfaceAttribute::Of(material);
  if (!converted) return 1;
  if (int32_t r = AddMeshPass(&converted->Front(), false, countTriangle, countVertex, vVertex, vNormal, vUV, color,
                              index))
    return r;
  if (converted->IsTwoSided())
    return AddMeshPass(&converted->Back(), true, countTriangle, countVertex, vVertex, vNormal, vUV, color, index);
  return 0;
}

int32_t MGLRenderPolygonInterface::AddIndexedTriangleList(S3DMaterial* material, uint32_t, uint32_t countTriangle,
                                                          uint32_t countVertex, const S4DFloatVector* vVertex,
                                                          const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                          const S3DColor* color, const uint32_t* pIndex) {
  // A null index array is accepted only with no triangles, when it is never read.
  if (!pIndex && countTriangle) return 3;
  // The position is computed in 64 bits, because three times a large triangle number would wrap in
  // 32.
  return AddMesh(material, countTriangle, countVertex, vVertex, vNormal, vUV, color,
                 [pIndex](uint32_t t, int k) { return pIndex[uint64_t{t} * 3 + k]; });
}

int32_t MGLRenderPolygonInterface::AddTriangleStrip(S3DMaterial* material, uint32_t, uint32_t countTriangle,
                                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                    const S2DFloatVector* vUV, const S3DColor* color) {
  // A strip of n triangles uses n + 2 vertices. The sum is made in 64 bits, so 0xFFFFFFFE
  // triangles are refused instead of wrapping to 0 vertices.
  const uint64_t vertices = uint64_t{countTriangle} + 2;
  if (vertices > UINT32_MAX) return 1;
  // Triangle i: i, i + 1 + (i & 1), i + 2 - (i & 1), so every other one
  // keeps the winding of the first.
  return AddMesh(material, countTriangle, static_cast<uint32_t>(vertices), vVertex, vNormal, vUV, color,
                 [](uint32_t t, int k) -> uint32_t {
                   // Triangles 0, 1 and 2 come out as (0, 1, 2), (1, 3, 2) and (2, 3, 4).
                   const uint32_t odd = t & 1;
                   return k == 0 ? t : k == 1 ? t + 1 + odd : t + 2 - odd;
                 });
}

int32_t MGLRenderPolygonInterface::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags,
                                                   S3DVertexBufferInterface* vb, int32_t iFirst, int32_t iEnd,
                                                   int32_t, const S4DFloatMatrix*, const S3DColor*) {
  if (!vb) return 3;
  // The meshes are read out and added here: a render buffer replays itself
  // by calling AddVertexBuffer of its target, so asking it to render into
  // this context would never end.
  const uint32_t meshes = vb->GetMeshCount();
  // The range is half open: a negative start means 0, and a negative or too large end means the
  // mesh count. With 5 meshes, 2 and -1 give meshes 2, 3 and 4.
  const uint32_t first = iFirst > 0 ? static_cast<uint32_t>(iFirst) : 0;
  const uint32_t last = (iEnd < 0 || static_cast<uint32_t>(iEnd) > meshes) ? meshes : static_cast<uint32_t>(iEnd);
  int32_t result = 0;
  for (uint32_t i = first; i < last; ++i) {
    S3DVertexBufferInterface::MeshInfo counts{};
    // Each mesh is asked for twice: here for its counts with room for no vertices, and below with
    // arrays of that size.
    if (vb->GetMeshInfoAt(counts, static_cast<int32_t>(i), 0) != 0) continue;  // another buffer's meshes
    const uint32_t n = counts.countVertex;
    if (n == 0) continue;
    const bool list = counts.typeMesh == primitiveTriangle;
    const uint64_t indexCount = list ? uint64_t{counts.countPrimitive} * 3 : 0;
    if (counts.typeMesh != primitiveTriangle && counts.typeMesh != primitiveTriangleStrip) continue;
    // Counts whose record would be refused are refused before the copies
    // are made.
    if (indexCount > kMaxRecordBytes / 16 || uint64_t{n} * sizeof(E3D_FLOAT_VECTOR) > kMaxRecordBytes) {
      // One refused mesh does not stop the others; the code is kept and returned at the end.
      result = 1;
      continue;
    }
    std::vector<S4DFloatVector> positions(n), normals(n);
    std::vector<S2DFloatVector> uv(n);
    std::vector<S3DColor> colours(n);
    std::vector<uint32_t> indices(indexCount);
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = positions.data();
    info.pvNormal = normals.data();
    info.pvUVMap = uv.data();
    info.pColor = colours.data();
    info.pIndexedList = list ? indices.data() : nullptr;
    // The pointers are read back from info after the call. Without positions the mesh is skipped,
    // while null normals, coordinates or colours go on as absent.
    if (vb->GetMeshInfoAt(info, static_cast<int32_t>(i), n, 0, 0x3) != 0 || !info.pvVertex) continue;
    if (list && !info.pIndexedList) {
      // An unindexed list takes its vertices in order.
      for (uint64_t k = 0; k < indexCount; ++k) indices[k] = static_cast<uint32_t>(k);
      info.pIndexedList = indices.data();
    }
    S3DMaterial* m = info.pMaterial ? info.pMaterial : material;
    // A strip of fewer than 3 vertices has no triangle and counts as success; without that test, n
    // - 2 would wrap to a huge count.
    const int32_t r = list ? AddIndexedTriangleList(m, nFlags, counts.countPrimitive, n, info.pvVertex, info.pvNormal,
                                                    info.pvUVMap, info.pColor, info.pIndexedList)
                           : (n < 3 ? 0
                                    : AddTriangleStrip(m, nFlags, n - 2, info.pvVertex, info.pvNormal, info.pvUVMap,
                                                       info.pColor));
    if (r) result = r;
  }
  return result;
}

}  // namespace MirelGL
