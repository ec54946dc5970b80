// The multi-model item serializer.
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

using Multi = S3DMultiModelSerializer;

// The factory casts through S3DDynamicModelItem because the class reaches ZSLObject by several
// bases. DynamicCast uses the same path for its first branch, so both yield the same object
// pointer.
ZSLRuntimeClass Multi::m_RuntimeClass = {
    "MirelGL::S3DMultiModelSerializer", &S3DDynamicModelSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DDynamicModelItem*>(new S3DMultiModelSerializer); }};
const ZSLRuntimeClass* Multi::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Multi::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Tests the same four class chains as DynamicCast; a base added to one has to be added to the
// other, or a positive answer here could come with a null cast.
bool Multi::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
// Each branch converts through its own base, since the ZSLObject part differs from base to base.
// The first match wins, so a class shared by several chains is answered through the dynamic model
// path.
ZSLObject* Multi::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DDynamicModelItem*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  if (S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
  if (S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(this));
  return nullptr;
}

// The order here is the numbering: the first entry is property 30 and the last is 40, as the index
// constants below spell out. An entry inserted in the middle shifts the ones after it, and the
// accessors would then serve the wrong property.
const PROPERTY_DESCRIPTOR Multi::kMultiProperties[kMultiPropertyCount] = {
    {u"instancing", typeBinary, 0x3001, u"インスタンス", nullptr, 0, 0},
    {u"instance_rotate", typeRotation, 0x3001, u"回転", nullptr, 0, 0},
    {u"instance_zoom", typeZoom, 0x3001, u"拡大", nullptr, 0, 0},
    {u"collision_alpha", typeInteger, 0x3001, u"当たり判定α閾値",
     u"インスタンスのα値がこの値以上の時に当たり判定を有効にする", 0, 0},
    {u"force_face_method", typeSelector, 0x300d, u"カメラ連動回転", nullptr, 0, 0},
    {u"sorting_method", typeSelector, 0x300d, u"ソート", nullptr, 0, 0},
    {u"culling_method", typeSelector, 0x301d, u"カリング", nullptr, 0, 0},
    {u"culling_near_z", typeScalar, 0x3001, u"カリング最近ｚ", nullptr, 0, 0},
    {u"culling_far_z", typeScalar, 0x3001, u"カリング最遠ｚ", nullptr, 0, 0},
    {u"culling_offset", typeScalar, 0x3001, u"カリングオフセット", u"カリングを行わない追加の遊び距離", 0, 0},
    {u"culling_angle_gap", typeScalar, 0x3001, u"カリング遊び角", u"カリングを行わない追加の遊び視野角[deg]", 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST Multi::kMultiChain = {&S3DDynamicModelSerializer::kDynamicChain, kMultiPropertyCount,
                                                     kMultiProperties};
// Read in both directions, value to name in GetString and name to value in SetString, and listed
// by GetChoiceList, which stops at the null keyword.
const MSystem::KEYWORD_ENTRY Multi::kFaceMethodNames[] = {
    {u"no_operation", faceNone}, {u"rotation_y", faceRotationY}, {u"billboard", faceBillboard}, {nullptr, 0}};

namespace {

enum : uint32_t {
  kRotationIndex = 1,
  kTransparencyIndex = 3,
  kBorderColorIndex = 27,
  kInstancingIndex = 30,
  kInstanceRotateIndex = 31,
  kInstanceZoomIndex = 32,
  kCollisionAlphaIndex = 33,
  kFaceMethodIndex = 34,
  kSortingIndex = 35,
  kCullingIndex = 36,
  kCullingNearIndex = 37,
  kCullingFarIndex = 38,
  kCullingOffsetIndex = 39,
  kCullingGapIndex = 40,
};

constexpr uint32_t kUpdateFrameFlag = 0x8;
constexpr uint32_t kSecondPhaseBit = 0x8;  // layer-mask bit of render phase 3
constexpr int32_t kSecondPhase = 3;
constexpr double kPi = 3.14159265358979323846;
// Full multiplier and zero add colour, used where a caller supplies no colours. Its alpha is 255.
constexpr S3DColor kWhite{0xFFFFFFFFu, 0};

// Gives null when there is no model, so callers test the result before use.
S3DVertexBufferInterface* VertexBufferOf(ZSLObject* model) {
  return model ? zsl_cast<S3DVertexBufferInterface>(model) : nullptr;
}

}  // namespace

// The layer mask gains the bit of phase 3, in which OnRenderEvent builds the render list. The list
// starts with one default matrix in white, and the text form is saved straight away so that
// reading the instancing property matches the list.
S3DMultiModelSerializer::S3DMultiModelSerializer() : S3DDynamicModelSerializer(u"multi_model", &kMultiChain) {
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  item->SetItemFlags(item->GetItemFlags() | kUpdateFrameFlag);
  item->SetLayerMask(item->GetLayerMask() | kSecondPhaseBit);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  m_instancing.InsertInstance(0, S4DFloatMatrix(), kWhite, this);
  m_instancing.SaveInstanceText();
}

S3DMultiModelSerializer::~S3DMultiModelSerializer() {
  // The controllers go while the instance list still stands: the bases
  // would delete them after it, and instancing controllers and instance
  // references reach the list (and its lock) as they go.
  for (uint32_t n = GetControllerCount(); n-- > 0;) delete DetachController(n);
  // The model's list lets go of the held variants before they go.
  if (m_heldVariants.GetLength())
    if (S3DVertexBufferInterface* vb = VertexBufferOf(GetModel())) vb->ClearAllInstance();
  // Comes after ClearAllInstance above, so the model's list no longer names the variants being
  // deleted.
  FreeHeldVariants();
}

// Callers clear the model's instance list first, because it refers to these objects. OnUpdateFrame
// calls this while already holding the instancing lock, so that lock has to allow being taken
// again by the same thread.
void Multi::FreeHeldVariants() {
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  for (uint32_t i = 0; i < m_heldVariants.GetLength(); ++i) delete m_heldVariants[i];
  m_heldVariants.Clear();
}

// Takes ownership of a non-null variant whatever the result: on success it is held until the next
// scene frame update or destruction, on failure it is deleted here. The caller must not delete or
// use it after a false return.
bool Multi::AdoptVariant(S3DVertexVariantBuffer* variant, const S4DFloatMatrix& matrix, const S3DColor& color) {
  if (!variant) return false;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  S3DVertexBufferInterface* vb = VertexBufferOf(GetModel());
  // Room first: a variant the list names must be held.
  const uint32_t held = m_heldVariants.GetLength();
  // Capacity grows from 0 to 16, then by doubling (16 to 32, 32 to 64). Reserving before
  // AddInstanceVariant means the Add further down needs no new memory once the model refers to the
  // variant.
  const bool room = SceneLimits::WithinCap(uint64_t{held} + 1, SceneLimits::kMaxHeldVariants) &&
                    (held < m_heldVariants.GetCapacity() || m_heldVariants.TryReserve(std::max(16u, 2 * held)));
  // The short circuit matters: the model is asked to list the variant last, after a buffer and
  // room are known to exist, so deleting it here leaves no reference behind.
  if (!vb || !room || vb->AddInstanceVariant(variant, matrix, color) != 0) {
    delete variant;
    return false;
  }
  m_heldVariants.Add(variant);
  return true;
}

// --- item side

void Multi::OnUpdateFrame(S3DScene* scene) {
  // The base class runs before the controller walk and the instancing lock are taken. The walk
  // then comes before the lock, the same order as in Draw and the timed update; reversing it in
  // one place could deadlock two threads.
  S3DDynamicModelSerializer::OnUpdateFrame(scene);
  // The suppliers are walked: none is deleted under the walk.
  ControllerWalk walk(*this);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // Emptied before collecting, or the previous frame's generated instances would remain and pile
  // up.
  m_instancing.ClearGeneratedInstances();
  m_instancing.CollectInstances(this);
  if (S3DVertexBufferInterface* vb = VertexBufferOf(GetModel())) {
    vb->EnableMultiInstancingMode(true);
    // Has to precede FreeHeldVariants: last frame's variants are still named in this list.
    vb->ClearAllInstance();
  }
  FreeHeldVariants();
}

// OnRenderEvent uses this test to decide whether to build the render list, and Draw uses it to
// decide whether to read that list. A new reason to need the list belongs here, so that the two
// stay in agreement.
bool Multi::UsesRenderList() const {
  return m_instancing.GetSortMode() != S3DItemInstancingSerializer::sortNone ||
         m_instancing.GetCullingMode() != S3DItemInstancingSerializer::cullNone || m_instancing.IsBillboard() ||
         [&] {
           S3DVertexBufferInterface* vb = VertexBufferOf(GetModel());
           return vb && vb->IsMultiRendererWanted();
         }();
}

void Multi::OnRenderEvent(S3DScene* scene, int32_t layer) {
  S3DDynamicModelSerializer::OnRenderEvent(scene, layer);
  S3DVertexBufferInterface* vb = VertexBufferOf(GetModel());
  // The work below belongs to phase 3 and needs the model's bounding sphere; other phases get just
  // the base handling.
  if (layer != kSecondPhase || !vb) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // The face matrix follows the camera: its yaw alone, or all of it.
  if (m_nFaceMethod != faceNone && scene) {
    const S3DMatrix& camera = *scene->GetViewMatrix();
    S3DFloatMatrix face(camera);
    if (m_nFaceMethod == faceRotationY) {
      const double fx = camera.m[0][2], fz = camera.m[2][2];
      const double h = std::sqrt(fx * fx + fz * fz);
      // The x and z of the camera's third column, divided by their length, serve as sine and
      // cosine of the yaw: 3 and 4 give h = 5, s = 0.6, c = 0.8. When both are near zero there is
      // no yaw to read, and s = 0, c = 1 makes the face matrix the identity.
      const float s = h > 1e-10 ? float(fx / h) : 0.0f, c = h > 1e-10 ? float(fz / h) : 1.0f;
      face = S3DFloatMatrix(c, 0.0f, s, 0.0f, 1.0f, 0.0f, -s, 0.0f, c);
    }
    m_instancing.SetBillboardMatrix(face);
    m_instancing.SetBillboard(true);
  } else {
    m_instancing.SetBillboard(false);
  }
  // Tested after the billboard flag is set above, because that flag is one of the conditions.
  // Tested earlier, a change of face method would take effect a frame late.
  if (!UsesRenderList()) return;
  S3DMatrix matrix;
  S3DVector position{0.0, 0.0, 0.0};
  GetGlobalTransform(matrix, position);
  S3DFloatVector centre;
  const S3DVector zoom = m_instancing.GetBaseScale();
  const float largest = std::max({float(zoom.x), float(zoom.y), float(zoom.z)});
  // Twice the model's sphere times the largest base zoom, plus the user's slack. A sphere of 5
  // with zoom (1, 3, 2) and offset 10 gives 2 * 5 * 3 + 10 = 40.
  const double radius = 2.0 * vb->GetCircumscribedSphere(centre) * largest + m_dCullingOffset;
  m_instancing.BuildRenderList(scene, matrix, position, radius, m_dCullingAngleGap * kPi / 180.0);
}

// Answers for a single position what the render list decides for the instances, with the same
// offset and angle slack. With culling off it is false before the scene is looked at; with no
// scene the default view is used.
bool Multi::IsVariantCulled(S3DScene* scene, const S3DVector& position, double radius) {
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  if (m_instancing.GetCullingMode() == S3DItemInstancingSerializer::cullNone) return false;
  S3DItemInstancingSerializer::View view;
  if (scene) {
    view.camera = *scene->GetViewMatrix();
    view.offset = *scene->GetCameraPosition();
    scene->GetCurrentProjection(view.projection);
  }
  // Leaves the prepared view in the shared member, where IsCulled reads it. Both calls therefore
  // sit under one hold of the lock.
  m_instancing.PrepareCulling(view, m_dCullingAngleGap * kPi / 180.0);
  // Brings the position into view space, rotation first and then the camera offset, and narrows it
  // to floats for the test below.
  const S3DVector p = view.camera * position - view.offset;
  return m_instancing.IsCulled(S3DFloatVector{float(p.x), float(p.y), float(p.z)}, radius + m_dCullingOffset);
}

// Adds one collider per instance whose multiply alpha reaches the threshold and returns how many
// the set accepted. The object number passed along counts instances, not accepted colliders: if
// the second of three is too transparent, the others still get 0 and 2.
uint32_t Multi::AddInstanceColliders(S3DCollision* set, S3DCollider* collider) {
  if (!set || !collider) return 0;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // The upper bound is 256, one above the largest alpha, so 256 shuts off collision for every
  // instance, while 0 or less lets all of them through.
  const uint32_t threshold = uint32_t(std::clamp(m_nCollisionAlpha, 0, 256));
  uint32_t added = 0, number = 0;
  set->BeginBatchBuild();
  // number lives outside the lambda, so numbering runs on from the own list into the generated
  // one. Without colours an instance counts as alpha 255.
  auto take = [&](const S4DFloatMatrix* m, const S3DColor* c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++number)
      if ((c ? c[i].rgbMul >> 24 : 0xFFu) >= threshold && set->AddColliderObject(collider, &m[i], int32_t(number)) == 0)
        ++added;
  };
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  uint32_t n = m_instancing.GetOwnInstances(m, c);
  // In generated mode the own instances are left out and the numbering begins with the generated
  // ones.
  if (!m_instancing.IsGeneratedMode()) take(m, c, n);
  n = m_instancing.GetGeneratedInstances(m, c);
  take(m, c, n);
  set->EndBatchBuild();
  return added;
}

// Two sources of collision: a built collision object is placed once per instance, with the alpha
// threshold applied; failing that, the collision model is rendered into the set with the instance
// matrices. Group 0 means the item takes no part.
void Multi::DrawCollision(S3DScene*, S3DCollision* set) {
  if (!set || GetCollisionGroup() == 0) return;
  set->SetUserClassesMask(GetCollisionGroup());
  if (IsCollisionBuilt()) {
    AddInstanceColliders(set, &GetCollision());
    return;
  }
  S3DVertexBufferInterface* model = VertexBufferOf(GetCollisionModel());
  if (!model) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  const uint32_t n =
      m_instancing.IsGeneratedMode() ? m_instancing.GetGeneratedInstances(m, c) : m_instancing.GetOwnInstances(m, c);
  set->BeginBatchBuild();
  // The count parameter is signed, so larger counts are capped at INT32_MAX. An empty list skips
  // the call, but the batch is still opened and closed as a pair.
  if (n) model->RenderBufferTo(set, 0, 0, 0, -1, int32_t(std::min<uint32_t>(n, INT32_MAX)), m, c);
  set->EndBatchBuild();
}

// The one way from Draw into the instancing member. It takes no lock itself: Draw holds the
// instancing lock from fetching the list pointers until the last run, which keeps the lists in
// place meanwhile.
bool Multi::RenderInstances(S3DScene* scene, S3DRenderContextInterface* rc, intptr_t kind, uint32_t flagsA,
                            uint32_t flagsB, int32_t first, int32_t end, uint32_t count,
                            const S4DFloatMatrix* matrices, const S3DColor* colors,
                            const S3DItemInstancingSerializer::SortKey* keys) {
  return m_instancing.DrawInstances(scene, rc, this, VertexBufferOf(GetModel()), kind, flagsA, flagsB, first, end,
                                    count, matrices, colors, keys, 0);
}

// Brings the bones up to date, picks the instance lists, then draws the selected mesh runs between
// saving and restoring the render state. Without a model or context that part is skipped, but the
// event listener is still called.
void Multi::Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) {
  S3DVertexBufferInterface* vb = VertexBufferOf(GetModel());
  if (vb && rc) {
    if (S3DModelBuffer* model = GetModelBuffer()) {
      // These two locks end with the inner block, so neither is held when the controller walk and
      // the instancing lock are taken below.
      ItemLock lock(this);
      const ZSLLockHold<S3DModelBuffer> bones(model);
      if (model->IsBoneMatrixDirty()) model->UpdateBoneMatrices();
    }
    // The multi-renderers are walked with each run: another thread's
    // removal waits for the draw (the walk's lock first, as in the
    // controllers' own walks that take the member's lock).
    ControllerWalk walk(*this);
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    const bool wanted = vb->IsMultiRendererWanted();
    const S4DFloatMatrix *m1 = nullptr, *m2 = nullptr;
    const S3DColor *c1 = nullptr, *c2 = nullptr;
    const S3DItemInstancingSerializer::SortKey* keys = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (UsesRenderList()) {
      // The render list replaces both source lists: n1 stays 0 and everything is drawn as one
      // generated run.
      n2 = m_instancing.GetRenderList(m2, c2);
      int32_t transparentStart = 0;
      // Keys are fetched just for a sorted list; otherwise they stay null.
      if (m_instancing.GetSortMode() != S3DItemInstancingSerializer::sortNone)
        m_instancing.GetSortKeys(keys, transparentStart);
    } else {
      if (!m_instancing.IsGeneratedMode()) n1 = m_instancing.GetOwnInstances(m1, c1);
      n2 = m_instancing.GetGeneratedInstances(m2, c2);
    }
    const uint32_t flagsA = uint32_t(a) | m_nRenderFlags[0], flagsB = uint32_t(b) | m_nRenderFlags[1];
    SavedRenderState saved;
    ApplyRenderState(rc, saved);
    // Draws one mesh range for whichever lists have entries. With both empty it still makes one
    // call with no instances if a multi-renderer is wanted, so those renderers are not dropped
    // along with the instances.
    auto drawRun = [&](int32_t first, int32_t end) {
      if (n1) RenderInstances(scene, rc, kindOwn, flagsA, flagsB, first, end, n1, m1, c1, nullptr);
      if (n2) RenderInstances(scene, rc, kindGenerated, flagsA, flagsB, first, end, n2, m2, c2, keys);
      if (!n1 && !n2 && wanted) RenderInstances(scene, rc, kindNone, flagsA, flagsB, first, end, 0, nullptr, nullptr, nullptr);
    };
    if (m_nMeshMask[0] || m_nMeshMask[1]) {
      // The model item's mesh selection: each run of accepted meshes.
      const uint32_t meshes = vb->GetMeshCount();
      // A first mesh that is negative or past the end selects nothing when a mask is set.
      if (m_nFirstMesh >= 0 && uint32_t(m_nFirstMesh) < meshes) {
        // An end below the first mesh, or at or past the mesh count, means up to the last mesh.
        // With 8 meshes and first 2, an end of -1 or 20 gives 8, and an end of 5 gives 5.
        const uint32_t last =
            m_nFirstMesh <= m_nEndMesh && uint32_t(m_nEndMesh) < meshes ? uint32_t(m_nEndMesh) : meshes;
        uint32_t start = uint32_t(m_nFirstMesh);
        for (uint32_t i = start; i < last; ++i) {
          S3DVertexBufferInterface::MeshInfo info{};
          const bool found = vb->GetMeshInfoAt(info, int32_t(i), 0) == 0 && info.pMaterial;
          const uint64_t shading = found ? info.pMaterial->SurfaceAttribute().flagsShading : 0;
          // A mesh is accepted when its shading flags share a bit with the mask, low half against
          // the first word and high half against the second. One without mesh info or material is
          // rejected and ends the run.
          if (found && ((uint32_t(shading) & m_nMeshMask[0]) || (uint32_t(shading >> 32) & m_nMeshMask[1]))) continue;
          // Draws the accepted meshes gathered so far and restarts after the rejected one. If mesh
          // 2 of 5 is rejected, the runs are [0, 2) and [3, 5). The test avoids empty runs when
          // rejected meshes adjoin.
          if (start < i) drawRun(int32_t(start), int32_t(i));
          start = i + 1;
        }
        // The loop draws a run when it meets a rejected mesh, so a run reaching the end is still
        // pending here.
        if (start < last) drawRun(int32_t(start), int32_t(last));
      }
    } else {
      drawRun(m_nFirstMesh, m_nEndMesh);
    }
    // Pairs with ApplyRenderState; an early return added between the two would leak this item's
    // state into the next draw.
    RestoreRenderState(rc, saved);
  }
  // Reached after the instancing lock and the walk are released, so the listener is not called
  // under them.
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  if (S3DScene::ItemEventListener* listener = item->GetEventListener()) listener->OnItemRenderModel(scene, rc, a, b);
}

// --- serializer side

S3DMatrix& Multi::GetMatrix(S3DMatrix& out, uint32_t index) {
  // The base rotation is stored as a quaternion, so the matrix is computed on each read.
  if (index == kInstanceRotateIndex) return m_instancing.GetBaseRotation().GetMatrix(out);
  return S3DDynamicModelSerializer::GetMatrix(out, index);
}

void Multi::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index != kInstanceRotateIndex) return S3DDynamicModelSerializer::SetMatrix(index, value);
  // Values a document cannot read back ("NAN", "INF") keep the old one.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!S3DKeepableScalar(value.m[r][c], true)) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // The conversion keeps a rotation, so the matrix read back is the one rebuilt from the
  // quaternion and may differ slightly from the value set.
  S3DQuaternion q;
  q.SetMatrix(value);
  m_instancing.SetBaseRotation(q);
}

S3DVector& Multi::GetVector(S3DVector& out, uint32_t index) {
  if (index == kInstanceZoomIndex) {
    out = m_instancing.GetBaseScale();
    return out;
  }
  return S3DDynamicModelSerializer::GetVector(out, index);
}

void Multi::SetVector(uint32_t index, const S3DVector& value) {
  if (index != kInstanceZoomIndex) return S3DDynamicModelSerializer::SetVector(index, value);
  // One unkeepable component rejects the whole vector, so the zoom is not left half changed.
  if (!S3DKeepableScalar(value.x, true) || !S3DKeepableScalar(value.y, true) || !S3DKeepableScalar(value.z, true))
    return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  m_instancing.SetBaseScale(value);
}

double Multi::GetScalar(uint32_t index) {
  switch (index) {
    case kCullingNearIndex: return m_instancing.GetNearDistance();
    case kCullingFarIndex: return m_instancing.GetFarDistance();
    case kCullingOffsetIndex: return m_dCullingOffset;
    case kCullingGapIndex: return m_dCullingAngleGap;
    default: return S3DDynamicModelSerializer::GetScalar(index);
  }
}

void Multi::SetScalar(uint32_t index, double value) {
  // The near and far z are floats of the member.
  const bool own = index >= kCullingNearIndex && index <= kCullingGapIndex;
  // The flag is true for the near and far distances, which are narrowed to float below, and false
  // for the offset and gap, which stay double. A refused value leaves the old one; properties of
  // the base class pass through unchecked here.
  if (own && !S3DKeepableScalar(value, index <= kCullingFarIndex)) return;
  switch (index) {
    case kCullingNearIndex: m_instancing.SetNearDistance(float(value)); break;
    case kCullingFarIndex: m_instancing.SetFarDistance(float(value)); break;
    case kCullingOffsetIndex: m_dCullingOffset = value; break;
    case kCullingGapIndex: m_dCullingAngleGap = value; break;
    default: S3DDynamicModelSerializer::SetScalar(index, value); break;
  }
}

int32_t Multi::GetInteger(uint32_t index) {
  return index == kCollisionAlphaIndex ? m_nCollisionAlpha : S3DDynamicModelSerializer::GetInteger(index);
}

// Stored as given, without a range check, so it reads back unchanged. AddInstanceColliders clamps
// it at the point of use.
void Multi::SetInteger(uint32_t index, int32_t value) {
  if (index == kCollisionAlphaIndex)
    m_nCollisionAlpha = value;
  else
    S3DDynamicModelSerializer::SetInteger(index, value);
}

const char16_t* Multi::GetString(uint32_t index) {
  switch (index) {
    case kInstancingIndex: return m_instancing.GetInstanceText();
    case kFaceMethodIndex: return MSystem::GetKeywordOfValue(kFaceMethodNames, m_nFaceMethod);
    case kSortingIndex:
      return MSystem::GetKeywordOfValue(S3DItemInstancingSerializer::kSortModeNames, m_instancing.GetSortMode());
    case kCullingIndex:
      return MSystem::GetKeywordOfValue(S3DItemInstancingSerializer::kCullingModeNames, m_instancing.GetCullingMode());
    default: return S3DDynamicModelSerializer::GetString(index);
  }
}

void Multi::SetString(uint32_t index, const char16_t* text) {
  switch (index) {
    case kInstancingIndex: {
      // Decoding changes the instance list that drawing and collision read, hence the lock. The
      // mode settings below do not take it here.
      S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
      m_instancing.DecodeInstanceText(text);
      break;
    }
    // The present method is passed as the fallback for a name the table does not hold.
    case kFaceMethodIndex: m_nFaceMethod = MSystem::GetKeywordValue(kFaceMethodNames, text, m_nFaceMethod); break;
    case kSortingIndex: m_instancing.SetSortModeByName(text); break;
    case kCullingIndex: m_instancing.SetCullingModeByName(text); break;
    default: S3DDynamicModelSerializer::SetString(index, text); break;
  }
}

// The binary form of the instancing property, next to the text form in GetString; both come from
// the same member.
uint32_t Multi::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index != kInstancingIndex) return S3DDynamicModelSerializer::GetVectorX(buffer, size, index);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  return m_instancing.GetBinaryProperty(buffer, size);
}

uint32_t Multi::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != kInstancingIndex) return S3DDynamicModelSerializer::SetVectorX(index, buffer, size);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  return m_instancing.SetBinaryProperty(buffer, size);
}

bool Multi::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  const MSystem::KEYWORD_ENTRY* table = index == kFaceMethodIndex ? kFaceMethodNames
                                        : index == kSortingIndex  ? S3DItemInstancingSerializer::kSortModeNames
                                        : index == kCullingIndex  ? S3DItemInstancingSerializer::kCullingModeNames
                                                                  : nullptr;
  // Properties without a keyword table of this class are left to the base.
  if (!table) return S3DDynamicModelSerializer::GetChoiceList(index, out);
  for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}

const char16_t* Multi::GetTypeName() { return u"Quillon4.SceneMultiModel"; }

bool Multi::IsPropertyEnabled(uint32_t index) {
  // A multi-model item is never drawn as another's variant.
  return index != 25 && S3DDynamicModelSerializer::IsPropertyEnabled(index);
}

const char16_t* Multi::GetGroupCaption(uint32_t group) {
  return group == 3 ? u"複数描画" : S3DDynamicModelSerializer::GetGroupCaption(group);
}

// The timed update collects instances in mode 3 alone. The modifiers are notified last, when the
// generated list is complete. Unlike the scene update, it leaves the model's own instance list and
// the held variants untouched.
void Multi::OnUpdateFrame(double time, intptr_t mode) {
  S3DDynamicModelSerializer::OnUpdateFrame(time, mode);
  if (mode != 3) return;
  ControllerWalk walk(*this);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  m_instancing.ClearGeneratedInstances();
  m_instancing.CollectInstances(this);
  m_instancing.NotifyInstanceModifiers(this);
}

// --- particles drawn into the item

bool Multi::GetAnimationDuration(double& seconds) {
  // Reports no animation of its own: zero seconds and false, with a frame count of 1 below.
  seconds = 0.0;
  return false;
}

int32_t Multi::GetFrameCount() { return 1; }

void Multi::GetInverseTransform(S3DMatrix& matrix, S3DVector& position) {
  S3DMatrix global;
  S3DVector origin{0.0, 0.0, 0.0};
  GetGlobalTransform(global, origin);
  // The forward transform is p = M * x + o, so the inverse is x = M^-1 * p + M^-1 * (-o). Without
  // rotation or scale, an origin of (5, 0, 0) gives a position of (-5, 0, 0).
  matrix = global.Inverse();
  position = matrix * (origin * -1.0);
}

bool Multi::IsInstanceTarget() { return true; }

// The two scratch arrays are shared by the billboard and trail paths, so the caller holds the
// instancing lock from here until AddScratch returns. True does not promise room for the full
// count: it is cut to the cap, and callers take the smaller of count and length.
bool Multi::PrepareScratch(uint64_t count) {
  // Both lists of one frame's particles: 64-bit sizes, refused when the
  // heap says no (nothing added then).
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxGeneratedInstances)) count = SceneLimits::kMaxGeneratedInstances;
  const uint32_t n = uint32_t(count);
  // Both reservations come before either length changes, so a refusal leaves the lengths as they
  // were. The lengths do not shrink, and smaller batches reuse the memory.
  if (m_scratchMatrix.GetLength() < n && !m_scratchMatrix.TryReserve(n)) return false;
  if (m_scratchColor.GetLength() < n && !m_scratchColor.TryReserve(n)) return false;
  if (m_scratchMatrix.GetLength() < n) m_scratchMatrix.SetLength(n);
  if (m_scratchColor.GetLength() < n) m_scratchColor.SetLength(n);
  return true;
}

// Names the item itself as the source and goes through the matrix overload of AddInstances, which
// applies the frame's cap.
void Multi::AddScratch(uint32_t count) {
  AddInstances(m_scratchMatrix.GetData(), m_scratchColor.GetData(), count, this);
}

// Turns each particle into a matrix of rotation, scale and position. Missing sizes and aspects
// count as 1, missing orientations as no turn, missing colours as white; without positions nothing
// is added.
void Multi::AddBillboards(uint32_t count, const float* positions, const int32_t*, const S3DColor* colors,
                          const float* sizes, const float* orientations, const float* aspects) {
  if (!count || !positions) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  if (!PrepareScratch(count)) return;
  const uint32_t n = std::min<uint32_t>(count, m_scratchMatrix.GetLength());
  for (uint32_t i = 0; i < n; ++i) {
    const float s = sizes ? sizes[i] : 1.0f;
    const float k = aspects ? aspects[i] : 1.0f;
    // The aspect stretches the width alone: size 2 with aspect 1.5 gives (3, 2, 2).
    const float scale[3] = {s * k, s, s};
    float r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (orientations) {
      // Four floats per particle: a direction, which need not be of unit length, and a spin angle
      // in radians.
      const float* d = orientations + 4 * uint64_t(i);
      // A turn about the up axis toward the direction's x and z, one in
      // elevation toward its y, then the spin about the new front.
      const double h = std::sqrt(double(d[0]) * d[0] + double(d[2]) * d[2]);
      const double l = std::sqrt(h * h + double(d[1]) * d[1]);
      S3DMatrix yaw, pitch;
      // Skipped for a vertical direction, where h is 0 and the division would fail; a zero
      // direction skips the pitch as well, leaving just the spin.
      if (h > 1e-10) yaw = S3DMatrix(d[2] / h, 0, d[0] / h, 0, 1, 0, -d[0] / h, 0, d[2] / h);
      if (l > 1e-10) pitch = S3DMatrix(1, 0, 0, 0, h / l, d[1] / l, 0, -d[1] / l, h / l);
      const double ca = std::cos(d[3]), sa = std::sin(d[3]);
      const S3DMatrix spin(ca, -sa, 0, sa, ca, 0, 0, 0, 1);
      // The order carries the meaning: the third column of yaw * pitch is the unit direction
      // itself, and the spin, applied first, turns about that axis without moving it.
      const S3DMatrix turn = yaw * pitch * spin;
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[row][col] = float(turn.m[row][col]);
    }
    // Positions are four floats apart; the fourth is not read here.
    const float* p = positions + 4 * uint64_t(i);
    S4DFloatMatrix& t = m_scratchMatrix[i];
    for (int row = 0; row < 3; ++row) {
      // Scaling columns applies the size along the particle's own axes, before the rotation.
      for (int col = 0; col < 3; ++col) t.m[row][col] = r[row][col] * scale[col];
      t.m[row][3] = p[row];
      t.m[3][row] = 0.0f;
    }
    // All sixteen entries are written, since the scratch still holds values from earlier batches.
    t.m[3][3] = 1.0f;
    m_scratchColor[i] = colors ? colors[i] : kWhite;
  }
  AddScratch(n);
}

// Places one instance per trail at that trail's first point; the remaining points are not used.
void Multi::AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t*,
                         const S3DColor* colors, const float* matrices) {
  if (!count || !points || !trails) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  if (!PrepareScratch(count)) return;
  const uint32_t n = std::min<uint32_t>(count, m_scratchMatrix.GetLength());
  for (uint32_t i = 0; i < n; ++i) {
    const float* p = points + 4 * uint64_t(trails[i].firstPoint);
    S4DFloatMatrix& t = m_scratchMatrix[i];
    // Resets the reused entry, so a trail without a matrix does not inherit an earlier one.
    t = S4DFloatMatrix();
    if (matrices) {
      // Twelve floats per instance, three rows of four. The fourth of each row is skipped, as the
      // position comes from the trail point.
      const float* m = matrices + 12 * uint64_t(i);
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) t.m[row][col] = m[4 * row + col];
    }
    for (int row = 0; row < 3; ++row) t.m[row][3] = p[row];
    m_scratchColor[i] = colors ? colors[i] : kWhite;
  }
  AddScratch(n);
}

void Multi::AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                         S3DSceneComposer::ItemSerializer* source) {
  if (!count || !matrices) return;
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // The frame's generated list stays within the member's cap.
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* c = nullptr;
  // Called for its count; the two pointers are not used afterwards.
  const uint64_t have = m_instancing.GetGeneratedInstances(m, c);
  // Asks whether one more fits, so a full list returns here and room below is at least 1 and
  // cannot wrap.
  if (!SceneLimits::WithinCap(have + 1, SceneLimits::kMaxGeneratedInstances)) return;
  const uint64_t room = SceneLimits::kMaxGeneratedInstances - have;
  // The excess is dropped without notice: with 3 places left, a batch of 10 adds its first 3.
  m_instancing.AddGeneratedInstances(matrices, colors, uint32_t(std::min<uint64_t>(count, room)), source);
}

}  // namespace MirelGL
