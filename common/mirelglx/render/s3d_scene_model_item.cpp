// The scene's model item.
#include "common/mirelglx/render/s3d_scene_model_item.h"

#include "common/mirelgl/model/s3d_model_pose.h"

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene_stream.h"

namespace MirelGL {

// Draws a model for the scene and supplies the collision geometry that goes with it. Draw brackets
// the drawing between ApplyRenderState and RestoreRenderState and sends the meshes through
// DrawRange, directly or as the runs DrawMeshesMasked picks. On the collision side, BuildCollision
// fills the item's own set, and m_fCollisionBuilt decides whether DrawCollision and GetCollider
// use that set or go to the collision model. Models are held by references that can lose their
// target, so the methods fetch them again on each call and test for null.
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::ModelItem, "MirelGL::S3DScene::ModelItem")

S3DScene::ModelItem::ModelItem() = default;

S3DScene::ModelItem::~ModelItem() {
  m_model.ReleaseReference();
  m_collisionModel.ReleaseReference();
}

ZSLResult S3DScene::ModelItem::WriteData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  uint8_t part[Item::kSavedBytes];
  PutSavedPart(part);
  scene_stream::Writer w(file);
  w.Bytes(part, sizeof part);
  ZSLObject* model = GetModel();
  ZSLObject* collision = GetCollisionModel();
  // The names follow the item part in this order, model first, and ReadData relies on it. An
  // object that is absent is passed on as a null name.
  w.Name(model ? mapper->GetObjectName(model) : nullptr);
  w.Name(collision ? mapper->GetObjectName(collision) : nullptr);
  return w.Failed() ? ZSL_FAILURE : ZSL_SUCCESS;
}

ZSLResult S3DScene::ModelItem::ReadData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  scene_stream::Reader r(file);
  uint8_t part[Item::kSavedBytes];
  MSystem::SString modelName, collisionName;
  // The whole record is read before TakeSavedPart changes the item, so a record that breaks off in
  // the second name leaves the item as it was.
  if (!r.Bytes(part, sizeof part) || !r.Name(modelName) || !r.Name(collisionName)) return ZSL_FAILURE;
  if (!TakeSavedPart(part)) return ZSL_FAILURE;
  // Only vertex buffers are kept; the item flags stay as saved.
  auto find = [mapper](const MSystem::SString& name) -> MSystem::SObject* {
    // An empty name means no object was saved. The object must be a vertex buffer to be usable
    // here and an SObject to be held by the references.
    ZSLObject* object = name.IsEmpty() ? nullptr : mapper->FindObject(name.GetString());
    if (!object || !zsl_cast<S3DVertexBufferInterface>(object)) return nullptr;
    return zsl_cast<MSystem::SObject>(object);
  };
  // Set directly and not through SetModel or SetCollisionModel, which would overwrite the flags
  // just taken from the saved part.
  m_model.SetReference(find(modelName));
  m_collisionModel.SetReference(find(collisionName));
  return ZSL_SUCCESS;
}

void S3DScene::ModelItem::OnPrepareToRender(intptr_t a, intptr_t b) {
  auto* context = reinterpret_cast<S3DRenderContextInterface*>(a);
  // Without a context or device nothing is committed, but the base class still gets its call at
  // the end.
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  ZSLObject* model = GetModel();
  auto* vb = model ? zsl_cast<S3DVertexBufferInterface>(model) : nullptr;
  if (device && vb) {
    int64_t wait = 0;
    // The kind test is what permits the static_cast to S3DModelBuffer; any other vertex buffer has
    // no library to commit and keeps a wait of 0.
    if (vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) {
      S3DTextureLibrary& library = static_cast<S3DModelBuffer*>(vb)->GetTextureLibrary();
      for (int32_t i = 0; i < library.GetTextureCount(); ++i)
        if (MGLImageObject* image = library.GetTextureAt(i)) device->CommitImage(image, 10);
      wait = 10;
    }
    // The device takes the render buffer behind the model.
    S3DVertexBufferInterface* inner = vb->GetRenderVertexBuffer();
    if (!inner) inner = vb;
    // A buffer that is not an S3DRenderBuffer is passed over, since the cast would not be valid
    // for it.
    if (inner->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) device->CommitVertexBuffer(static_cast<S3DRenderBuffer*>(inner), wait);
  }
  Item::OnPrepareToRender(a, b);
}

void S3DScene::ModelItem::SetModel(ZSLObject* object) {
  // The flag below follows the argument, not the reference: if the model dies later the flag stays
  // set while GetModel answers null, so a set flag does not prove there is a model.
  m_model.SetReference(object ? zsl_cast<MSystem::SObject>(object) : nullptr);
  if (object)
    m_nFlags |= itemRender;
  else
    m_nFlags &= ~itemRender;
}

void S3DScene::ModelItem::SetCollisionModel(ZSLObject* object, bool rebuild) {
  m_collisionModel.SetReference(object ? zsl_cast<MSystem::SObject>(object) : nullptr);
  if (object)
    m_nFlags |= itemCollision;
  else
    m_nFlags &= ~itemCollision;
  // Without rebuild, a set built from the previous model stays in use by DrawCollision and
  // GetCollider until BuildCollision or ClearCollision is called.
  if (rebuild) BuildCollision();
}

void S3DScene::ModelItem::StampCollisionClasses() {
  // ModelItem has two bases, so the pointer is fixed to its Item side, the type the scene's item
  // queries cast an entry's owner back to.
  m_collision.AttachMeshUserData(static_cast<Item*>(this));
  // Draw layer 5 adds 0x20 to the layer mask. The range test comes first because shifting by a
  // negative or too large layer would be undefined.
  const uint32_t layer = IsPhase(m_nDrawLayer) ? uint32_t{1} << m_nDrawLayer : 0;
  m_collision.SetSceneClassesMask((m_nLayerMask | layer) & kLayerMask);
  m_collision.SetUserClassesMask(m_nCollisionGroup);
}

bool S3DScene::ModelItem::AddGeometryOf(ZSLObject* object, S3DCollision& set) {
  S3DVertexBufferInterface* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
  // A set must not be replayed into itself. This catches the set given as the object; the second
  // test below catches a buffer whose render buffer is the set.
  if (!vb || vb == static_cast<S3DVertexBufferInterface*>(&set)) return false;
  // The primitives of the buffer behind it (a model's device buffer) are
  // replayed into the set one by one, so each becomes collision entries.
  // The render buffer's own replay is called: a device vertex buffer's
  // override hands itself on by reference, which a collision set would
  // hand back again.
  S3DVertexBufferInterface* inner = vb->GetRenderVertexBuffer();
  if (!inner) inner = vb;
  if (inner == static_cast<S3DVertexBufferInterface*>(&set)) return false;
  if (inner->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) {
    static_cast<S3DRenderBuffer*>(inner)->S3DRenderBuffer::RenderBufferTo(&set, 0, 0, 0, -1, 0, nullptr, nullptr);
    return true;
  }
  set.AddVertexBuffer(nullptr, 0, vb);
  return true;
}

bool S3DScene::ModelItem::BuildCollision() {
  // Cleared and marked unbuilt first, so without a collision model no old geometry is left behind.
  // Owner and class masks are stamped before the geometry is added.
  m_collision.ClearBuffer();
  m_fCollisionBuilt = false;
  if (ZSLObject* model = GetCollisionModel()) {
    StampCollisionClasses();
    AddGeometryOf(model, m_collision);
    m_fCollisionBuilt = true;
  }
  return m_fCollisionBuilt;
}

void S3DScene::ModelItem::SetCurrentPose(S3DModelPose* pose) { m_currentPose.SetReference(pose); }

S3DModelPose* S3DScene::ModelItem::GetCurrentPose() const {
  // The unchecked cast holds as long as m_currentPose is filled only by SetCurrentPose, which
  // accepts nothing but poses.
  return static_cast<S3DModelPose*>(m_currentPose.GetTarget());
}

void S3DScene::ModelItem::ClearCollision() {
  m_fCollisionBuilt = false;
  m_collision.ClearBuffer();
}

ZSLObject* S3DScene::ModelItem::GetCollider() {
  // Points into this item, so it must not be used after the item is gone.
  if (m_fCollisionBuilt) return static_cast<S3DRenderBufferInterface*>(&m_collision);
  return GetCollisionModel();
}

void S3DScene::ModelItem::DrawCollision(S3DScene*, S3DCollision* set) {
  // The item's own set is refused as the target, since nesting it would make it contain itself.
  if (!set || set == &m_collision) return;
  if (m_fCollisionBuilt) {
    set->SetUserClassesMask(m_nCollisionGroup);
    set->AddColliderObject(&m_collision, nullptr, 0);
  } else if (ZSLObject* model = GetCollisionModel()) {
    set->SetUserClassesMask(m_nCollisionGroup);
    AddGeometryOf(model, *set);
  }
}

void S3DScene::ModelItem::ApplyRenderState(S3DRenderContextInterface* context, SavedRenderState& saved) {
  context->PushTransformation();
  saved.shading = context->GetShadingFlag();
  saved.shader = context->GetCustomShader();
  const uint32_t w = m_local.shadingOverride;
  // A bit in the upper half cancels its partner in the lower half: for 0x00010003, bit 0 is
  // cancelled and bit 1 stays, so only 0x80000 is set in lo below.
  const uint32_t forced = w & ~(w >> 16);
  uint32_t lo = uint32_t(saved.shading) & ~0x00080008u;
  uint32_t hi = uint32_t(saved.shading >> 32) & ~0x30u;
  if (forced & 0x17) {
    if (forced & 0x1) lo |= 0x8;
    if (forced & 0x2) lo |= 0x80000;
    if (forced & 0x4) hi |= 0x10;
    if (forced & 0x10) hi |= 0x20;
  }
  // Attached ahead of the uniforms, so these are set while the item's shader is the current one.
  if (m_pCustomShader) context->AttachCustomShader(m_pCustomShader);
  const uint64_t flags = uint64_t{hi} << 32 | lo;
  if (flags != saved.shading) context->SetShadingFlag(flags);
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i)
    if (const S3DShaderUniformValue* value = m_uniforms.GetValueAt(i))
      context->SetCustomShaderUniform(m_uniforms.GetTagAt(i).GetString(), value->GetType(), value->GetData(),
                                      static_cast<uint32_t>(value->GetCount()));
  if (m_fRenderModeEnabled) {
    context->SetRenderMode(m_renderMode.mode);
    context->SetRenderModeParameters(m_renderMode.p1, m_renderMode.p2);
  }
}

void S3DScene::ModelItem::RestoreRenderState(S3DRenderContextInterface* context, const SavedRenderState& saved) {
  // Flag and shader are put back before the pop that matches the push in ApplyRenderState; each is
  // set only if it differs.
  if (context->GetShadingFlag() != saved.shading) context->SetShadingFlag(saved.shading);
  if (context->GetCustomShader() != saved.shader) context->AttachCustomShader(saved.shader);
  context->PopTransformation();
}

void S3DScene::ModelItem::DrawRange(S3DVertexBufferInterface* model, S3DRenderContextInterface* context,
                                    uint32_t flagsA, uint32_t flagsB, int32_t first, int32_t end) {
  // Without words the renderer takes the buffer whole (its device copy when
  // committed); with them the model plays itself, skipping the materials
  // the words name.
  if (!flagsA && !flagsB)
    context->AddVertexBuffer(nullptr, 0, model, first, end);
  else
    model->RenderBufferTo(context, flagsA, flagsB, first, end, 0, nullptr, nullptr);
}

void S3DScene::ModelItem::DrawMeshesMasked(S3DVertexBufferInterface* model, S3DRenderContextInterface* context,
                                           uint32_t maskA, uint32_t maskB, uint32_t flagsA, uint32_t flagsB,
                                           int32_t first, int32_t end) {
  const uint32_t n = model->GetMeshCount();
  // A negative first turns into a huge unsigned value and ends here too, with nothing drawn.
  if (uint32_t(first) >= n) return;
  // An end below first, such as the default -1, or one past the last mesh means up to the last
  // mesh.
  const uint32_t last = first <= end && uint32_t(end) < n ? uint32_t(end) : n;
  uint32_t start = uint32_t(first);
  for (uint32_t i = uint32_t(first); i < last; ++i) {
    S3DVertexBufferInterface::MeshInfo info{};
    const bool found = model->GetMeshInfoAt(info, int32_t(i), 0) == 0 && info.pMaterial;
    const uint64_t flags = found ? info.pMaterial->SurfaceAttribute().flagsShading : 0;
    // A mesh whose flags meet either mask is left out; one without info or material is kept. With
    // 5 meshes and only mesh 2 left out, the runs are [0, 2) and [3, 5).
    if (found && ((uint32_t(flags) & maskA) || (uint32_t(flags >> 32) & maskB))) continue;
    if (start < i) DrawRange(model, context, flagsA, flagsB, int32_t(start), int32_t(i));
    start = i + 1;
  }
  // The loop closes a run only at a left-out mesh, so the one reaching the end is drawn here.
  if (start < last) DrawRange(model, context, flagsA, flagsB, int32_t(start), int32_t(last));
}

void S3DScene::ModelItem::Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) {
  S3DVertexBufferInterface* vb = GetModel() ? zsl_cast<S3DVertexBufferInterface>(GetModel()) : nullptr;
  // The item's pass has placed the context at the item already. Without a
  // scene the item's own layer counts as the current one.
  const int32_t layer = scene ? scene->GetCurrentPhase() : m_nDrawLayer;
  // Draw layer 3 with layer mask 0x20 draws in phases 3 and 5. IsPhase guards the shift against a
  // phase outside the mask.
  const bool inLayer = layer == m_nDrawLayer || (IsPhase(layer) && (m_nLayerMask & (uint32_t{1} << layer)));
  if (rc && vb && inLayer && vb->IsModelIntoView(rc, 0.5, 1.0)) {
    SavedRenderState saved;
    ApplyRenderState(rc, saved);
    const uint32_t flagsA = uint32_t(a) | m_nRenderFlags[0], flagsB = uint32_t(b) | m_nRenderFlags[1];
    if (m_nMeshMask[0] || m_nMeshMask[1])
      DrawMeshesMasked(vb, rc, m_nMeshMask[0], m_nMeshMask[1], flagsA, flagsB, m_nFirstMesh, m_nEndMesh);
    else
      DrawRange(vb, rc, flagsA, flagsB, m_nFirstMesh, m_nEndMesh);
    RestoreRenderState(rc, saved);
  }
  // Outside the test above, so the listener is told even when the model is missing, out of view or
  // in another layer.
  if (m_pListener) m_pListener->OnItemRenderModel(scene, rc, a, b);
}

}  // namespace MirelGL
