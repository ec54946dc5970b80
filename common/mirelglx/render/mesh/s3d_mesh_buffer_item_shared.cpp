// The runs the mesh-buffer and mesh-editor items share (rules in the
// header).
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"

#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"

namespace MirelGL {
namespace S3DMeshItemShared {

namespace {

// Payload of an instance block starts this many bytes in, so the record count at offset 16 is the
// payload's first word.
constexpr uint32_t kHeaderSize = 16;

// Copies byte by byte because the block may start at any alignment. There is no bounds test here:
// the caller must already know that at + 4 bytes are present.
uint32_t ReadWord(const void* p, size_t at) {
  uint32_t w;
  std::memcpy(&w, static_cast<const unsigned char*>(p) + at, 4);
  return w;
}

}  // namespace

// The steps run from most to least specific and the first hit wins, so a composer resource hides a
// library material of the same name. A resource that is not a material fails the cast and the
// search goes on.
S3DMaterial* FindMaterial(S3DSceneComposer::ResourceAssets& assets, const MSystem::SString& name) {
  S3DMaterial* found = nullptr;
  if (S3DSceneComposer::ResourceContainer* c = assets.FindResource(name.GetString()))
    found = zsl_cast<S3DMaterial>(c->GetObject());
  S3DMaterialLibrary& library = assets.GetStoreMaterialLibrary();
  if (!found) found = library.GetMaterialAs(name.GetString(), false);
  if (found) return found;
  // "library#material": the named linked library first, then every
  // linked library with the whole name.
  const int32_t hash = name.Find(u'#');
  // For "lib#mat" the hash is at 3, so Left(3) gives "lib" and Middle(4) gives "mat". Without a
  // '#' the material name is the whole name and the loop below filters no library out.
  const MSystem::SString libraryName = hash >= 0 ? name.Left(static_cast<uint32_t>(hash)) : MSystem::SString();
  const MSystem::SString materialName = hash >= 0 ? name.Middle(static_cast<uint32_t>(hash) + 1) : name;
  for (int32_t i = 0; !found && i < library.GetReferenceLibraryCount(); ++i) {
    S3DMaterialLibrary* linked = library.GetReferenceLibraryAt(i);
    if (!linked || (hash >= 0 && !(linked->GetLibraryName() == libraryName))) continue;
    found = linked->GetMaterialAs(materialName.GetString(), false);
  }
  // Here the name goes in uncut, so a material whose own name contains '#' can still be found.
  for (int32_t i = 0; !found && i < library.GetReferenceLibraryCount(); ++i)
    if (S3DMaterialLibrary* linked = library.GetReferenceLibraryAt(i))
      found = linked->GetMaterialAs(name.GetString(), false);
  return found;
}

void FindMaterials(S3DSceneComposer::ItemSerializer& item, const MSystem::SString* names, uint32_t count,
                   S3DMaterial* fallback, S3DMaterial** out) {
  S3DSceneComposer* composer = nullptr;
  bool fetched = false;
  for (uint32_t slot = 0; slot < count; ++slot) {
    out[slot] = fallback;
    if (names[slot].IsEmpty()) continue;
    if (!fetched) {
      composer = item.GetComposer();
      fetched = true;
    }
    // The result replaces the fallback even when it is null: a name that matches nothing leaves a
    // null slot, and callers must be ready for it.
    if (composer) out[slot] = FindMaterial(composer->GetAssets(), names[slot]);
  }
}

void ListMaterialNames(S3DSceneComposer* composer, MSystem::SObjectArray<MSystem::SString>& out) {
  if (!composer) return;
  // Collected in a local list first so that sorting touches only the names found here; whatever
  // out already holds keeps its place. A name present in both sources is listed twice.
  MSystem::SObjectArray<MSystem::SString> names;
  S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
  for (uint32_t i = 0; i < assets.GetResourceCount(); ++i) {
    S3DSceneComposer::ResourceContainer* c = assets.GetResourceAt(i);
    if (c && zsl_cast<S3DMaterial>(c->GetObject())) names.Add(new MSystem::SString(*assets.GetResourceNameAt(i)));
  }
  S3DMaterialLibrary& library = assets.GetStoreMaterialLibrary();
  for (int32_t i = 0; i < library.GetMaterialCount(); ++i)
    if (const char16_t* id = library.GetMaterialIdentityAt(i)) names.Add(new MSystem::SString(id));
  names.Sort();
  for (uint32_t i = 0; i < names.GetLength(); ++i) out.Add(new MSystem::SString(*names.GetAt(i)));
}

// A set flag means exclusion. With flagsShading 0x0000000200000004, a = 4 or b = 2 gives true,
// while a = 2 with b = 4 gives false.
bool IsLeftOutOfPass(const S3DMaterial& material, int32_t a, int32_t b) {
  const uint64_t passes = material.SurfaceAttribute().flagsShading;
  return (static_cast<uint32_t>(a) & static_cast<uint32_t>(passes)) ||
         (static_cast<uint32_t>(b) & static_cast<uint32_t>(passes >> 32));
}

void GetDrawRuns(const S3DItemInstancingSerializer& instancing, InstanceRun runs[2]) {
  // Both runs are reset first because the early return below fills only runs[0]; runs[1] must then
  // read as empty for DrawRuns.
  runs[0] = runs[1] = InstanceRun();
  if (instancing.GetSortMode() != 0 || instancing.GetCullingMode() != 0) {
    runs[0].count = instancing.GetRenderList(runs[0].matrices, runs[0].colors);
    return;
  }
  runs[0].count = instancing.IsGeneratedMode() ? 0 : instancing.GetOwnInstances(runs[0].matrices, runs[0].colors);
  runs[1].count = instancing.GetGeneratedInstances(runs[1].matrices, runs[1].colors);
}

void DrawRuns(S3DRenderContextInterface* context, S3DMaterial* material, S3DVertexBuffer* buffer,
              const InstanceRun runs[2]) {
  for (uint32_t k = 0; k < 2; ++k)
    if (runs[k].count)
      context->AddVertexBuffer(material, 0, buffer, 0, -1, static_cast<int32_t>(runs[k].count), runs[k].matrices,
                               runs[k].colors);
}

// Reads the own and generated lists directly, not the render list, so sorting and culling for the
// view do not change what can be hit.
void AddInstanceColliders(S3DCollision* collector, S3DCollision* mesh, const S3DItemInstancingSerializer& instancing,
                          int32_t alpha) {
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
  // Besides bounding the first loop, own is the offset for numbering the generated instances: with
  // own = 3, generated instance 2 gets number 5. Instances skipped for their alpha still use up
  // their number, so numbers stay equal to list positions.
  const uint32_t own = instancing.IsGeneratedMode() ? 0 : instancing.GetOwnInstances(matrices, colors);
  for (uint32_t i = 0; i < own; ++i)
    if (static_cast<int32_t>(colors[i].rgbMul >> 24) >= alpha)
      collector->AddColliderObject(mesh, &matrices[i], static_cast<int32_t>(i));
  // Reuses the two pointers, so the loop over the own instances has to be finished by now.
  const uint32_t generated = instancing.GetGeneratedInstances(matrices, colors);
  for (uint32_t i = 0; i < generated; ++i)
    if (static_cast<int32_t>(colors[i].rgbMul >> 24) >= alpha)
      collector->AddColliderObject(mesh, &matrices[i], static_cast<int32_t>(own + i));
}

uint32_t SceneClasses(uint32_t layerMask, int32_t drawLayer, uint32_t classBits) {
  // The range test comes before the shift, since shifting by a negative amount is undefined.
  // Example with classBits 5: mask 0x21 and draw layer 2 give 0x25, cut to 0x05. classBits itself
  // must stay below 32.
  const uint32_t ownBit = drawLayer >= 0 && drawLayer < static_cast<int32_t>(classBits) ? 1u << drawLayer : 0u;
  return (layerMask | ownBit) & ((1u << classBits) - 1);
}

void BuildSortedRenderList(S3DScene::Item& item, S3DItemInstancingSerializer& instancing, S3DScene* scene,
                           float offset, float angleGap) {
  // The same condition as in GetDrawRuns, so the list is built for exactly the modes in which
  // drawing reads it; it has to be built before that draw.
  if (instancing.GetSortMode() == 0 && instancing.GetCullingMode() == 0) return;
  S3DMatrix matrix;
  S3DVector position;
  item.GetGlobalTransform(matrix, position);
  S3DItemInstancingSerializer::ScopedLock hold(&instancing);
  instancing.BuildRenderList(scene, matrix, position, offset, angleGap);
}

void CommitToDevice(S3DRenderDevice* device, S3DVertexBuffer* buffer) {
  // A buffer without an inner one stands for itself. The class test must precede the downcast,
  // which is unchecked.
  S3DVertexBufferInterface* inner = buffer->GetRenderVertexBuffer();
  if (!inner) inner = buffer;
  if (inner->IsKindOf(&S3DRenderBuffer::m_RuntimeClass))
    device->CommitVertexBuffer(static_cast<S3DRenderBuffer*>(inner), 10);
}

void GatherInstances(S3DSceneComposer::ItemSerializer& item, MSystem::SCriticalSection& lock,
                     S3DItemInstancingSerializer& instancing, bool notify) {
  MSystem::SCriticalSection::AutoLock hold(&lock);
  S3DItemInstancingSerializer::ScopedLock instances(&instancing);
  // Cleared before collecting, or the last frame's generated instances would stay in the list.
  // Modifiers are told last, once the new set is complete.
  instancing.ClearGeneratedInstances();
  instancing.CollectInstances(&item);
  if (notify) instancing.NotifyInstanceModifiers(&item);
}

void InverseTransform(S3DScene::Item& item, S3DMatrix& matrix, S3DVector& position) {
  S3DMatrix m;
  S3DVector t;
  item.GetGlobalTransform(m, t);
  // Since p' = M p + t, the way back is p = M⁻¹ p' - M⁻¹ t, so the position needs the inverted
  // matrix first. With a pure scale of 2 and t = (4, 0, 0), the inverse scale is 0.5 and the
  // position (-2, 0, 0).
  matrix.SetInverse(m);
  position = S3DVector{-(matrix.m[0][0] * t.x + matrix.m[0][1] * t.y + matrix.m[0][2] * t.z),
                       -(matrix.m[1][0] * t.x + matrix.m[1][1] * t.y + matrix.m[1][2] * t.z),
                       -(matrix.m[2][0] * t.x + matrix.m[2][1] * t.y + matrix.m[2][2] * t.z)};
}

bool ParticleInstances::Reserve(uint32_t count) {
  // Both arrays must have room before either length changes, so a failure leaves the two lengths
  // as they were and still matching.
  if (!m_transforms.TryReserve(count) || !m_records.TryReserve(count)) return false;
  m_transforms.SetLength(count);
  m_records.SetLength(count);
  return true;
}

// Expects the item's lock to be held already, as both callers do, because the scratch arrays are
// read here.
void ParticleInstances::AddAsInstances(S3DItemInstancingSerializer& instancing,
                                       S3DSceneComposer::ItemSerializer* source, uint32_t count) {
  S3DItemInstancingSerializer::ScopedLock hold(&instancing);
  instancing.AddGeneratedInstances(m_transforms.GetData(), m_records.GetData(), count, source);
}

void ParticleInstances::AddBillboards(MSystem::SCriticalSection& lock, S3DItemInstancingSerializer& instancing,
                                      S3DSceneComposer::ItemSerializer* source, uint32_t count,
                                      const float* positions, const S3DColor* colors, const float* sizes,
                                      const float* orientations, const float* aspects) {
  if (count == 0 || !positions) return;
  // Taken before Reserve because the scratch arrays are members that every call refills; it is
  // held until the instances have been handed over.
  MSystem::SCriticalSection::AutoLock hold(&lock);
  if (!Reserve(count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Positions and orientations step four floats per particle: particle 3 reads from float 12.
    // The index is widened to size_t before multiplying so that a large count does not wrap at 32
    // bits.
    S3DMeshBufferItemSerializer::ParticleTransform(m_transforms[i], positions + 4 * size_t{i}, sizes ? sizes[i] : 1.0f,
                                                   aspects ? aspects + i : nullptr,
                                                   orientations ? orientations + 4 * size_t{i} : nullptr);
    // Without colours each instance gets a full multiplier, alpha 255 included, and a zero addend.
    m_records[i] = colors ? colors[i] : S3DColor{0xFFFFFFFFu, 0};
  }
  AddAsInstances(instancing, source, count);
}

void ParticleInstances::AddTrailHeads(MSystem::SCriticalSection& lock, S3DItemInstancingSerializer& instancing,
                                      S3DSceneComposer::ItemSerializer* source, uint32_t count, const float* points,
                                      const S3DParticleRenderTarget::Trail* trails, const S3DColor* colors,
                                      const float* matrices) {
  if (count == 0 || !points || !trails) return;
  MSystem::SCriticalSection::AutoLock hold(&lock);
  if (!Reserve(count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    S4DFloatMatrix& out = m_transforms[i];
    // The head is found through the trail's firstPoint, not through i: firstPoint 5 reads x, y, z
    // at floats 20 to 22.
    const float* p = points + 4 * size_t{trails[i].firstPoint};
    // Each trail has 12 floats in three rows of four. For trail 2, row 1, column 2 the index is 24
    // + 4 + 2 = 30. The fourth float of a row is passed over, as the translation column comes from
    // the point.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c)
        out.m[r][c] = matrices ? matrices[12 * size_t{i} + 4 * r + c] : (r == c ? 1.0f : 0.0f);
      out.m[r][3] = p[r];
    }
    // The bottom row is written out for every element, as the scratch array may still hold values
    // from an earlier call.
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
    m_records[i] = colors ? colors[i] : S3DColor{0xFFFFFFFFu, 0};
  }
  AddAsInstances(instancing, source, count);
}

bool IsWholeInstanceBlock(const void* buffer, uint32_t size) {
  // Twenty bytes is the least that lets all three words below be read, the last being at offset
  // 16.
  if (!buffer || size < kHeaderSize + 4) return false;
  const uint32_t format = ReadWord(buffer, 0), length = ReadWord(buffer, 8), count = ReadWord(buffer, 16);
  if (format != S3DItemInstancingSerializer::kFormat || length < 4) return false;
  // Summed in 64 bits, since a length close to the 32-bit limit would wrap and pass. Bytes after
  // the block are allowed.
  if (uint64_t{length} + kHeaderSize > size) return false;
  // The 4 is the count word itself: an empty block has length 4, and one of three records 4 + 3 *
  // kRecordSize. The 64-bit product keeps a huge count from wrapping round to a matching length.
  return uint64_t{length} == 4 + uint64_t{count} * S3DItemInstancingSerializer::kRecordSize;
}

}  // namespace S3DMeshItemShared
}  // namespace MirelGL
