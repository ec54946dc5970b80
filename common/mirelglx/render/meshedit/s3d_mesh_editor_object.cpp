// The editor object: interface answers, current patch and layer tracking,
// the lazily refreshed saved form, and picking through the collision set.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"

namespace MirelGL {

using Object = S3DMeshEditorObject;

// The chain named here runs through the interface base only, which is why the two methods that
// answer type questions test the editor's own chain as well.
ZSLRuntimeClass Object::m_RuntimeClass = {"MirelGL::S3DMeshEditorObject", &S3DMeshEditorInterface::m_RuntimeClass,
                                          nullptr};
const ZSLRuntimeClass* Object::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Object::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Object::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DMeshEditor::m_RuntimeClass.IsDerivedFrom(rc);
}
// Both bases lead to ZSLObject, and each sits at its own address inside the object, so the cast
// chosen decides which pointer the caller receives. A request for ZSLObject itself is kept out of
// the first test and gets the interface side, giving the object one identity under that class.
ZSLObject* Object::DynamicCast(const ZSLRuntimeClass* rc) {
  if (S3DMeshEditor::m_RuntimeClass.IsDerivedFrom(rc) && rc != &ZSLObject::m_RuntimeClass)
    return static_cast<S3DMeshEditor*>(this);
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<S3DMeshEditorInterface*>(this) : nullptr;
}

Object::S3DMeshEditorObject() {
  S3DMeshData::Header header = *m_meshData.GetHeader();
  header.format = S3DMeshData::kFormat;
  m_meshData.SetHeader(header);
}

// Only an attachment held with the owns flag is deleted; the linked interface is left alone.
Object::~S3DMeshEditorObject() {
  if (m_bOwnsAttached) delete m_pAttached;
}

// A link that leads back here (the object itself, or a ring of objects)
// answers the defaults instead of forwarding for ever.
S3DMaterial* Object::GetMaterial(uint32_t slot) {
  // With A linked to B and B back to A, A raises its flag and asks B, B asks A, and A finds the
  // flag up and answers null, which ends the ring. The flag must drop again after the call, or
  // later requests would get the default too.
  if (!m_pLinkedInterface || m_bForwarding) return nullptr;
  m_bForwarding = 1;
  S3DMaterial* material = m_pLinkedInterface->GetMaterial(slot);
  m_bForwarding = 0;
  return material;
}

void Object::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  if (!m_pLinkedInterface || m_bForwarding) return S3DMeshEditorInterface::GetGlobalTransform(matrix, position);
  m_bForwarding = 1;
  m_pLinkedInterface->GetGlobalTransform(matrix, position);
  m_bForwarding = 0;
}

// --- current patch and layer

void Object::RemovePatchAt(uint32_t index) {
  // The index is corrected for the list as it will be after the removal. With current patch 5,
  // removing 2 gives 4, removing 5 gives -1 and removing 7 changes nothing.
  if (m_iCurrentPatch >= 0) {
    const uint32_t current = static_cast<uint32_t>(m_iCurrentPatch);
    if (index < current) --m_iCurrentPatch;
    else if (index == current) m_iCurrentPatch = -1;
  }
  S3DMeshEditorInterface::RemovePatchAt(index);
}

void Object::SwapPatchOrder(uint32_t a, uint32_t b) {
  if (m_iCurrentPatch >= 0) {
    const uint32_t current = static_cast<uint32_t>(m_iCurrentPatch);
    // The else matters: with current 1 and a swap of 1 and 4, a second independent test would see
    // the new 4 and turn it back into 1.
    if (current == a) m_iCurrentPatch = static_cast<int32_t>(b);
    else if (current == b) m_iCurrentPatch = static_cast<int32_t>(a);
  }
  S3DMeshEditorInterface::SwapPatchOrder(a, b);
}

void Object::Update(const BuildOptions& options) {
  // The modified state is read before the base update runs. The flag then carries the need for a
  // new picking set until RebuildCollision, so a direct Update does not pay for one.
  if (IsModified()) m_bCollisionStale = 1;
  S3DMeshEditor::Update(options);
}

void Object::InsertWeightLayer(uint32_t index, const char16_t* name) {
  // Inserting at the current index pushes that layer up as well: with current 2, an insertion at 2
  // gives 3, while one at 3 leaves 2. The sign test comes first because -1 cast to unsigned would
  // pass as a huge index.
  if (m_iCurrentLayer >= 0 && static_cast<uint32_t>(m_iCurrentLayer) >= index) ++m_iCurrentLayer;
  S3DMeshEditor::InsertWeightLayer(index, name);
}

// A current layer inside the removed range is gone; one after it moves down
// by the whole range, so it still names the same layer.
void Object::RemoveWeightLayers(uint32_t index, uint32_t count) {
  if (m_iCurrentLayer >= 0 && count > 0) {
    // The sums are done in 64 bits so that index + count cannot wrap; in 32 bits, index 1 with
    // count 0xFFFFFFFF would end at 0. Removing 3 layers from index 2 turns current 7 into 4 and
    // current 3 into -1.
    const uint64_t current = static_cast<uint32_t>(m_iCurrentLayer);
    if (current >= index && current < uint64_t{index} + count) m_iCurrentLayer = -1;
    else if (current >= uint64_t{index} + count) m_iCurrentLayer -= static_cast<int32_t>(count);
  }
  S3DMeshEditor::RemoveWeightLayers(index, count);
}

void Object::SwapWeightLayers(uint32_t a, uint32_t b) {
  if (m_iCurrentLayer >= 0) {
    const uint32_t current = static_cast<uint32_t>(m_iCurrentLayer);
    if (current == a) m_iCurrentLayer = static_cast<int32_t>(b);
    else if (current == b) m_iCurrentLayer = static_cast<int32_t>(a);
  }
  S3DMeshEditor::SwapWeightLayers(a, b);
}

// --- the saved form

void Object::RefreshMeshData() {
  // The text, the block and its measured size all pass through here first, so they describe the
  // editor's present state. GetMeshData does not, and hands out the set as it stands.
  if (IsDataDirty()) WriteMeshRecords(m_meshData);
}

const char16_t* Object::GetMeshText() {
  RefreshMeshData();
  return m_meshData.GetText();
}

bool Object::WriteMeshBlock(void* buffer, uint32_t size, uint32_t directorySize) {
  RefreshMeshData();
  return m_meshData.WriteBlock(buffer, size, directorySize);
}

uint32_t Object::MeasureMeshBlock(uint32_t& directorySize) {
  RefreshMeshData();
  return m_meshData.MeasureBlock(directorySize);
}

// The records are tried on a scratch set and editor first: the patches
// point at the records of m_meshData, so it is replaced only once the new
// records are known to load (a refused load keeps the saved form, and the
// records the patches use, as they were).
bool Object::LoadMeshData(const char16_t* text, const void* block, uint32_t size) {
  S3DMeshData scratch;
  // A non-null text selects the text source; otherwise the block is read.
  if (!(text ? scratch.SetText(text) : scratch.ReadBlock(block, size))) return false;
  S3DMeshEditor probe;
  if (!probe.ReadMeshRecords(scratch)) return false;
  // The input is parsed a second time, straight into m_meshData, and this editor then rebuilds its
  // patches from those records.
  if (!(text ? m_meshData.SetText(text) : m_meshData.ReadBlock(block, size)) || !ReadMeshRecords(m_meshData))
    return false;
  // Every patch was replaced: the picking set and the current patch go.
  m_bCollisionStale = 1;
  m_iCurrentPatch = -1;
  // The current layer survives a load if its index still exists: index 3 is kept with four layers
  // and dropped with three.
  if (m_iCurrentLayer >= static_cast<int32_t>(GetWeightLayerCount())) m_iCurrentLayer = -1;
  return true;
}

// Null is replaced by an empty text because LoadMeshData takes a null text as a request to read
// the block.
bool Object::SetMeshText(const char16_t* text) { return LoadMeshData(text ? text : u"", nullptr, 0); }

bool Object::ReadMeshBlock(const void* block, uint32_t size) { return LoadMeshData(nullptr, block, size); }

// --- picking

void Object::RebuildCollision() {
  if (!m_bCollisionStale && !IsModified()) return;
  // Updating comes before the patches are read, and may itself raise the stale flag, so that flag
  // is cleared only at the very end.
  Update(m_options);
  m_collision.ClearBuffer();
  PatchRenderBuffer buffer;
  for (uint32_t i = 0; i < S3DMeshEditor::GetPatchCount(); ++i) {
    const Patch* patch = S3DMeshEditor::GetPatchAt(i);
    if (!patch || (patch->GetFlags() & Patch::PATCH_HIDDEN)) continue;
    patch->BuildTriangleBuffer(buffer);
    if (!buffer.m_nVertexCount || !buffer.m_nIndexCount) continue;
    // The count taken before the call marks which entries this patch added, however many there
    // are. They get the patch's list index, not an entry number: with patch 1 hidden, the entries
    // of patch 2 still carry 2.
    const uint32_t before = m_collision.GetEntryCount();
    m_collision.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, buffer.m_nIndexCount, buffer.m_nVertexCount,
                                    buffer.m_arrayPosition.GetData(), buffer.m_arrayNormal.GetData(),
                                    buffer.m_arrayUV.GetData(), buffer.m_arrayColor.GetData(),
                                    buffer.m_arrayIndex.GetData());
    for (uint32_t e = before; e < m_collision.GetEntryCount(); ++e)
      m_collision.GetColliderEntry(e)->nUserValue = static_cast<int32_t>(i);
  }
  m_bCollisionStale = 0;
}

// Measures the picking set, so hidden patches do not contribute.
double Object::GetBoundingSphere(S3DVector& centre) {
  RebuildCollision();
  double radius = 0.0;
  m_collision.GetBoundingSphere(centre, radius);
  return radius;
}

uint32_t Object::TriangleToFace(const Patch& patch, uint32_t t) {
  const uint32_t fc = patch.GetFaceColumnCount(), fl = patch.GetFaceLineCount(), h = t / 2;
  // Grid faces are numbered with the stride of GetColumns, triangles with that of the face
  // columns. With 4 columns, 3 face columns and 2 face lines, triangle 9 is h = 4, in row 1,
  // giving 4 + 1 * 1 = 5. With no face columns the test fails before the division.
  if (h < fc * fl) return h + (patch.GetColumns() - fc) * (h / fc);
  // Extra triangles count on from the grid point count, one face each: in a grid of 12 points with
  // 6 grid faces, triangle 13 is face 12 + 1 = 13.
  return patch.GetGridPointCount() + (t - 2 * fc * fl);
}


// Non-zero rejects the candidate. The entry's user value is checked against
// the patch list before it is used: it is only a number.
int32_t Object::HitFilter(S3DColliderHitInfo* info, const S3DFloatVector*, const S3DFloatVector* normal,
                          S3DCollision::MeshCollision* entry, int32_t triangle) {
  const HitContext* context = static_cast<const HitContext*>(info->pCallbackContext);
  if (!context || !entry || entry->nUserValue < 0) return 1;
  const uint32_t index = static_cast<uint32_t>(entry->nUserValue);
  if (index >= context->editor->GetPatchCount()) return 1;
  const Patch* patch = context->editor->GetPatchAt(index);
  if (!patch) return 1;
  for (uint32_t i = 0; i < context->count; ++i)
    if (context->excluded[i] == patch) return 1;
  if (triangle < 0) return 1;
  const uint32_t face = TriangleToFace(*patch, static_cast<uint32_t>(triangle));
  // A picking set older than the patch (changed without notice) may name
  // faces the patch no longer has.
  if (face >= patch->GetFaceCount()) return 1;
  // A face map value of 0 marks a hole, which stays pickable unless the caller sets the flag.
  if ((context->flags & HIT_SKIP_HOLES) && patch->GetFaceMap(face) == 0) return 1;
  // A normal pointing along the segment, or at right angles to it, is rejected. For direction (0,
  // 0, 1), normal (0, 0, -1) gives -1 and passes.
  if ((context->flags & HIT_SKIP_BACK_FACES) && normal &&
      normal->x * context->u[0] + normal->y * context->u[1] + normal->z * context->u[2] >= 0.0)
    return 1;
  return 0;
}

bool Object::HitTest(const S3DVector& from, const S3DVector& to, uint32_t flags, HitResult& result,
                     Patch* const* excluded, uint32_t count, float radius) {
  RebuildCollision();
  const double d[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // The context lives on this stack frame and is needed only during the crossing call. A null
  // exclusion list forces its count to 0, so the filter never reads through it.
  HitContext context{{0, 0, 0}, flags, excluded, excluded ? count : 0, this};
  // A segment of no length keeps a zero direction instead of dividing by zero.
  if (len > 0)
    for (int k = 0; k < 3; ++k) context.u[k] = d[k] / len;
  S3DColliderHitInfo info;
  info.fpDistance = static_cast<float>(len);
  info.pfnCallback = &HitFilter;
  info.pCallbackContext = &context;
  if (!m_collision.IsSegmentCrossing(from, to, radius, info)) return false;
  const S3DCollision::MeshCollision* entry = info.GetHitEntry();
  // The winning entry's number is checked again before it indexes the patch list. The result is
  // first written after these tests, so a false return leaves it untouched.
  if (!entry || entry->nUserValue < 0 || static_cast<uint32_t>(entry->nUserValue) >= S3DMeshEditor::GetPatchCount())
    return false;
  Patch* patch = S3DMeshEditor::GetPatchAt(static_cast<uint32_t>(entry->nUserValue));
  if (!patch || info.iPrimitive < 0) return false;
  result.pPatch = patch;
  result.iFace = TriangleToFace(*patch, static_cast<uint32_t>(info.iPrimitive));
  // These calls must precede the copies below, which read the normal, texture coordinates and
  // colours out of info.
  info.CalcHitBarycentric();
  info.CalcHitNormal();
  info.CalcHitTexCoord();
  info.CalcHitColor();
  result.position[0] = info.ptHit.x;
  result.position[1] = info.ptHit.y;
  result.position[2] = info.ptHit.z;
  result.normal[0] = info.vLocalNormal.x;
  result.normal[1] = info.vLocalNormal.y;
  result.normal[2] = info.vLocalNormal.z;
  result.uv[0] = info.fpTexU;
  result.uv[1] = info.fpTexV;
  result.color[0] = info.rgbVertexColor;
  result.color[1] = info.rgbVertexColor2;
  return true;
}

}  // namespace MirelGL
