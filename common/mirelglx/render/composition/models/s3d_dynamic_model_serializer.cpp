// The dynamic model item serializer and the pose controller base.
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"

#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

using Serializer = S3DDynamicModelSerializer;

// Gives a scene model item its own copy of a named model resource and exposes its settings as
// indexed properties. Names are stored as text and resolved through the composer's assets, and
// Notify resolves them again, so the texts outlast the pointers made from them. ApplyPoses puts
// the blended pose, the pose controllers and the animators on the copy in that order, and
// UpdatePose carries the result to the collision model. An item with a variant target is not drawn
// itself: its render event hands a posed variant to a multi-model item. The pose controller base
// gives controllers the matching casts, library links and pose texts.
MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(S3DDynamicModelSerializer, S3DDynamicModelItem,
                                     "MirelGL::S3DDynamicModelSerializer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DDynamicModelSerializer::PoseInterface, "MirelGL::S3DDynamicModelSerializer::PoseInterface")

const PROPERTY_DESCRIPTOR Serializer::kDynamicProperties[kPropertyCount] = {
    {u"model", typeSelector, 0x1005, u"モデル", nullptr, 0, 0},
    {u"collision", typeSelector, 0x1005, u"コリジョン", nullptr, 0, 0},
    {u"collider_flag", typeInteger, 0x1021, u"衝突フラグ",
     u"当たり判定の対象を判別するためのビット集合を指定する。\nシステム既定値として 0x01 が形状、0x02 "
     u"が移動障壁として定義済み。\n0x04 は当たり判定（敵）、0x08 は（敵）攻撃当たり判定、0x10 "
     u"はイベント発生判定、0x20 はボーン物理演算当たり判定、0x40 は物理演算障壁として推奨。\n0x80 "
     u"は未定義の予約領域で、0x0100 以上がユーザー領域である。",
     0, 0},
    {u"marker_collision", typeSelector, 0x1005, u"マーカー当たり判定", nullptr, 0, 0},
    {u"dynamic_collision", typeBoolean, 0x1001, u"動的なコリジョンモデル",
     u"true の場合、毎フレーム毎にボーン変型を当たり判定モデルに適用します。\nfalse "
     u"の場合にはボーン変型は無視し、一度だけ衝突判定バッファを作成し流用します。",
     0, 0},
    {u"pose", typePose, 0x1004, u"ポーズ", nullptr, 0, 0},
    {u"vdraw_target", typeSelector, 0x1004, u"バリアント描画", nullptr, 0, 0},
    {u"border_settings", typeBoolean, 0x2001, u"固有輪郭設定", nullptr, 0, 0},
    {u"border_color", typeColor, 0x2000, u"輪郭色", nullptr, 0, 0},
    {u"border_thickness_a", typeScalar, 0x2000, u"輪郭太さ（見かけ）", nullptr, 0, 0},
    {u"border_thickness_b", typeScalar, 0x2000, u"輪郭太さ（定数）", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST Serializer::kDynamicChain = {&S3DSceneComposer::ItemCommonSerializer::kItemChain,
                                                            kPropertyCount, kDynamicProperties};

// The order is the bit order: SetMarkerCollisionText turns entry i into the mask 1 << i, so
// "position" gives 1 and "effector" gives 16. Reordering would change which markers a stored name
// selects.
const char16_t* const Serializer::kMarkerKinds[kMarkerKindCount] = {u"position", u"bone_collider", u"collision",
                                                                    u"collider", u"effector"};

namespace {

// Indices count through the whole property chain, inherited entries first. This class's table
// starts at 19, so an index is 19 plus the row: "pose" is row 5 and gets 24, the last row 10 gets
// 29. A row inserted in the table shifts the ones after it, and these values must follow.
enum : uint32_t {
  kTransparencyIndex = 3,
  kVisibleIndex = 6,
  kRenderPriorityIndex = 18,
  kModelIndex = 19,
  kCollisionIndex = 20,
  kColliderFlagIndex = 21,
  kMarkerIndex = 22,
  kDynamicCollisionIndex = 23,
  kPoseIndex = 24,
  kTargetIndex = 25,
  kBorderSettingsIndex = 26,
  kBorderColorIndex = 27,
  kBorderAIndex = 28,
  kBorderBIndex = 29,
};

constexpr uint32_t kDrawnFlag = 0x1;
constexpr uint32_t kTimerFlag = 0x4;
constexpr uint32_t kVariantPhaseBit = 0x4;  // layer-mask bit of render phase 2
constexpr int32_t kVariantPhase = 2;
// A controller with one of the bits 0x1, 0x4 or 0x8 makes the item take up the controllers' render
// layers.
constexpr uint32_t kRenderEventFlags = 0xD;

// A model buffer has several object roots: references hold the one its
// class record gives.
MSystem::SObject* ResourceRoot(S3DModelBuffer* model) {
  return model ? dynamic_cast<MSystem::SObject*>(model->DynamicCast(&S3DModelBuffer::m_RuntimeClass)) : nullptr;
}

// DynamicCast checks the class, then the pointer is taken down through the vertex buffer
// interface, which leaves one definite path among the model's several object bases. Null or an
// object of another class gives null.
S3DModelBuffer* ModelBufferOf(ZSLObject* object) {
  ZSLObject* cast = object ? object->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DModelBuffer*>(static_cast<S3DVertexBufferInterface*>(zsl_cast<S3DVertexBufferInterface>(cast)))
              : nullptr;
}

}  // namespace

// The base poses the model first. The rest runs just for a dynamic collision model: otherwise the
// collision shape built earlier stays in use and bone movement does not reach it.
void S3DDynamicModelSerializer::UpdatePose(S3DModelBuffer* buffer) {
  S3DDynamicModelItem::UpdatePose(buffer);
  S3DModelBuffer* collision = ModelBufferOf(GetCollisionModel());
  if (!buffer || !m_bDynamicCollision || !collision) return;
  {
    const ZSLLockHold<S3DModelBuffer> hold(buffer);
    // Clean matrices mean the pose has not moved since the last update, so both the bone copy and
    // the collision rebuild are skipped.
    if (!buffer->IsBoneMatrixDirty()) return;
    buffer->UpdateBoneMatrices();
    // When the model is its own collision model, its bones are already posed and its lock is
    // already held, so there is nothing to copy.
    if (collision != buffer) {
      // The collision model takes the posed bones of the same names.
      const ZSLLockHold<S3DModelBuffer> holdCollision(collision);
      // Bones are matched by name, not by index, because the two models may order or number them
      // differently. A collision bone without a namesake keeps the local transform it has.
      for (uint32_t i = 0; i < collision->GetBoneCount(); ++i) {
        S3DModelBoneSpace* bone = collision->GetBoneAt(i);
        S3DModelBoneSpace* posed = bone ? buffer->GetBoneAs(collision->GetBoneTable().GetTagAt(i).GetString()) : nullptr;
        if (!posed) continue;
        bone->SetLocalPosition(posed->GetLocalPosition());
        bone->SetLocalMatrix(posed->GetLocalMatrix());
      }
      // The local transforms were just replaced, so the matrices derived from them are marked
      // stale before they are computed again.
      collision->InvalidateBoneMatrices();
      collision->UpdateBoneMatrices();
    }
  }
  // Reached after both model locks are released; the scope above exists for that.
  BuildCollision();
}

void S3DDynamicModelSerializer::Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) {
  // The test is on the path text, not on the resolved target, so an item whose target cannot be
  // found is not drawn directly either. A listener may still render in its place.
  if (!m_strTargetPath.IsEmpty()) {
    if (S3DScene::ItemEventListener* listener = static_cast<S3DScene::Item*>(this)->GetEventListener())
      listener->OnItemRenderModel(scene, rc, a, b);
    return;
  }
  S3DDynamicModelItem::Draw(scene, rc, a, b);
}

void S3DDynamicModelSerializer::OnRenderEvent(S3DScene* scene, int32_t layer) {
  S3DDynamicModelItem::OnRenderEvent(scene, layer);
  // Phase 2 is the one whose layer bit (1 << 2 = 0x4) ResolveVariantDrawTarget sets. Visibility is
  // read from m_bVisible because the item's drawn flag is already off while a path is set.
  if (layer != kVariantPhase || m_strTargetPath.IsEmpty() || !m_bVisible) return;
  MSystem::SObject* target = m_target.GetTarget();
  auto* targetSerializer = target ? dynamic_cast<S3DSceneComposer::ItemSerializer*>(target) : nullptr;
  auto* targetItem = target ? zsl_cast<S3DScene::ModelItem>(target) : nullptr;
  S3DVertexBufferInterface* targetModel =
      targetItem && targetItem->GetModel() ? zsl_cast<S3DVertexBufferInterface>(targetItem->GetModel()) : nullptr;
  S3DModelBuffer* own = GetModelBuffer();
  // Only a multi-model item takes variants: it clears its model's list
  // every frame and keeps the variants alive until then. Another model
  // would keep every frame's variant, never drawn, after it was freed.
  auto* multi = targetSerializer ? dynamic_cast<S3DMultiModelSerializer*>(targetSerializer) : nullptr;
  if (!multi || !targetModel || !own) return;
  // This item's place in the target's frame, in single precision.
  S3DMatrix matrix, targetMatrix;
  S3DVector position{0.0, 0.0, 0.0}, targetPosition{0.0, 0.0, 0.0};
  GetGlobalTransform(matrix, position);
  // The target culls the item as it culls its instances.
  {
    S3DFloatVector centre;
    // Done before the locks and the variant are taken, so a culled item costs no copy of its
    // model.
    if (multi->IsVariantCulled(scene, position, own->GetCircumscribedSphere(centre))) return;
  }
  targetSerializer->GetGlobalTransform(targetMatrix, targetPosition);
  // A point q in the target's frame lies at T q + t in the scene, so the item's place there is
  // inverse(T) (p - t). With a target at x = 10 scaled by 2 and the item at x = 12, the result is
  // 0.5 * (12 - 10) = 1. The subtraction comes before the conversion to single precision, so large
  // scene coordinates cancel first.
  const S3DMatrix inverse = targetMatrix.Inverse();
  const S4DFloatMatrix placed(inverse * matrix, inverse * (position - targetPosition));
  const S3DColor color = static_cast<S3DScene::Item*>(this)->GetLocalTransform().GetColorRecord();
  // The posed state as a variant of the model, made after the deformation
  // is up to date; the target owns it from here on.
  S3DVertexVariantBuffer* variant = nullptr;
  {
    // The item is locked before its model. Both locks end with this scope, so the target is called
    // without them.
    ItemLock lock(this);
    const ZSLLockHold<S3DModelBuffer> hold(own);
    if (own->IsBoneMatrixDirty()) own->UpdateBoneMatrices();
    variant = own->CreateVariantBuffer();
  }
  if (!variant) return;
  m_variant = variant;
  multi->AdoptVariant(variant, placed, color);  // the result is not used
}

S3DDynamicModelSerializer::S3DDynamicModelSerializer() : S3DDynamicModelSerializer(u"dynamic_model", &kDynamicChain) {}

// Derived serializers pass their own keyword and property chain. The timer flag makes the scene
// call OnTimer, and m_bVisible starts from the drawn flag the base left, so the property and the
// item agree from the beginning.
S3DDynamicModelSerializer::S3DDynamicModelSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : SceneItemSerializer(keyword, chain) {
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  item->SetItemFlags(item->GetItemFlags() | kTimerFlag);
  m_bVisible = (item->GetItemFlags() & kDrawnFlag) != 0;
}

// Only the private copy is deleted; the resource it was made from belongs elsewhere and is merely
// referenced.
S3DDynamicModelSerializer::~S3DDynamicModelSerializer() {
  m_variant = nullptr;
  m_target.ReleaseReference();
  m_copiedFrom.ReleaseReference();
  // The item lets go of the copy before the copy dies.
  S3DDynamicModelItem::SetModel(nullptr);
  delete m_modelBuffer;
  m_modelBuffer = nullptr;
}

// --- item side

void S3DDynamicModelSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  // The item has two base sides, and both need their timer step: the scene item's and the
  // serializer's.
  S3DDynamicModelItem::OnTimer(scene, elapsedMs);
  ItemCommonSerializer::OnTimer(scene, elapsedMs);
  // The controllers that ask for render events get them in their layers.
  uint32_t flags = 0, layers = 0;
  for (uint32_t i = 0; i < GetControllerCount(); ++i)
    if (S3DSceneComposer::Controller* c = GetController(i)) {
      flags |= c->GetControllerFlags();
      layers |= c->GetRenderRequest();
    }
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  // The flags are tested as the union over the controllers: one controller asking for render
  // events brings in the layers of them all. Bits are added to the mask here and not taken out.
  if (flags & kRenderEventFlags) item->SetLayerMask(item->GetLayerMask() | layers);
}

// The base call may change the item flags, so they are saved before it and put back after it.
// Without that, loading a model could show an item whose visible property is false or which draws
// through a target.
void S3DDynamicModelSerializer::SetModel(ZSLObject* object) {
  // Only the model: whether the item is drawn is the visible property's.
  const uint32_t flags = static_cast<S3DScene::Item*>(this)->GetItemFlags();
  S3DDynamicModelItem::SetModel(object);
  static_cast<S3DScene::Item*>(this)->SetItemFlags(flags);
}

// The base is told not to rebuild, so the shape is built at most once, here. Building makes sense
// with a collision model or with marker collision; clearing the model without markers builds
// nothing.
void S3DDynamicModelSerializer::SetCollisionModel(ZSLObject* object, bool rebuild) {
  S3DScene::ModelItem::SetCollisionModel(object, false);
  if (rebuild && (object || GetMarkerCollision() != 0)) BuildCollision();
}

void S3DDynamicModelSerializer::ApplyPoses(S3DModelBuffer* modelBuffer) {
  if (!modelBuffer) return;
  // A pose id that a reload removed resolves to null: nothing applied. The
  // item's own pose is its current one (none without it).
  S3DScene::ModelItem::SetCurrentPose(S3DPoseOfId(m_pose.pose1));
  // The first pose goes on with factor 1.0 and the second over it with m_pose.factor, so their
  // order matters. The second is tried only when the first resolves: with pose1 gone, pose2 alone
  // is not applied.
  if (S3DModelPose* a = S3DPoseOfId(m_pose.pose1)) {
    a->ApplyPoseTo(modelBuffer, 1.0, m_pose.weight1);
    if (S3DModelPose* b = S3DPoseOfId(m_pose.pose2)) b->ApplyPoseTo(modelBuffer, m_pose.factor, m_pose.weight2);
  }
  // Walked as every dispatch of the list: under the serializer's lock,
  // which the pose controllers' setters take, and with removals asked on
  // this thread meanwhile queued, so no controller goes during its call.
  ProcessPendingControllers();
  ForEachController(true, [&](S3DSceneComposer::Controller* c) {
    if (PoseInterface* pose = PoseConntoller::InterfaceOf(c)) pose->OnPoseTrack(this, modelBuffer);
  });
  // Animators come last and so work on the pose that the blend and the controllers have produced.
  S3DDynamicModelItem::ApplyAnimators(modelBuffer);
}

// Called whenever the model changes, with null when it goes away. Pose controllers receive the
// model to take their library from; other controllers get a Notify with bit 0x1 instead, provided
// the item is in a composition.
void S3DDynamicModelSerializer::AttachPoseLibraries(S3DModelBuffer* modelBuffer) {
  for (uint32_t i = 0; i < GetControllerCount(); ++i) {
    S3DSceneComposer::Controller* c = GetController(i);
    if (!c) continue;
    if (PoseInterface* pose = PoseConntoller::InterfaceOf(c))
      pose->AttachPoseLibrary(this, modelBuffer);
    else if (S3DSceneComposer::SpaceSerializer* composition = GetComposition())
      c->Notify(composition, this, 1);
  }
}

// --- resolution

S3DModelBuffer* S3DDynamicModelSerializer::FindModelResource(const MSystem::SString& name, bool& resolvable) {
  // The resolvable flag separates two kinds of null: without a composer nothing can be looked up
  // and callers leave their state alone, while with one a null means the name is empty or unknown
  // and callers clear what they had.
  S3DSceneComposer* composer = GetComposer();
  resolvable = composer != nullptr;
  if (!composer || name.IsEmpty()) return nullptr;
  return composer->GetAssets().GetModel(name.GetString());
}

void S3DDynamicModelSerializer::LoadModel(const char16_t* name) {
  const MSystem::SString wanted(name ? name : u"");
  if (wanted == m_strModel) return;
  // The name is kept even when it cannot be resolved now, so that a later Notify can try it again.
  // Null counts as the empty name.
  m_strModel = wanted;
  ResolveModel();
}

void S3DDynamicModelSerializer::ResolveModel() {
  if (m_strModel.IsEmpty()) {
    if (GetModel()) {
      // Only the item's link is cut. The copy stays allocated until the next SetModelResource or
      // the destructor, and GetOwnModelIfCurrent stops reporting it, so naming the same resource
      // again makes a fresh copy.
      SetModel(nullptr);
      AttachPoseLibraries(nullptr);
    }
    return;
  }
  bool resolvable = false;
  S3DModelBuffer* found = FindModelResource(m_strModel, resolvable);
  if (!resolvable) return;
  // The copy stands for the resource it was made from while that lives.
  if (found && GetOwnModelIfCurrent() && m_copiedFrom.GetTarget() == ResourceRoot(found)) return;
  // An unknown name with no model set needs no work. With a model set, the call below receives
  // null and removes it.
  if (!found && !GetModel()) return;
  SetModelResource(found);
}

void S3DDynamicModelSerializer::SetModelResource(S3DModelBuffer* resource) {
  // The previous copy is kept until the item points at the new model or at none, and deleted only
  // then; the item never refers to a deleted buffer in between.
  S3DModelBuffer* old = m_modelBuffer;
  if (resource) {
    // A copy per item lets each one hold its own bone pose; posing the shared resource would move
    // every item that uses it.
    m_modelBuffer = new S3DModelBuffer(*resource);
    ++m_nModelLoads;
    m_copiedFrom = ResourceRoot(resource);
    m_modelBuffer->SetOwnerItem(static_cast<S3DScene::Item*>(this));
    // The item is given the pointer that DynamicCast yields for the class record.
    // GetOwnModelIfCurrent compares against the same cast, so both must be made the same way.
    SetModel(m_modelBuffer->DynamicCast(&S3DModelBuffer::m_RuntimeClass));
    m_modelBuffer->ResetBoneTree();
    m_modelBuffer->GetPoseLibrary().DetachAllReferenceLibraries();
    if (GetMarkerCollision() != 0) BuildCollision();
  } else {
    SetModel(nullptr);
    m_modelBuffer = nullptr;
    m_copiedFrom.ReleaseReference();
  }
  delete old;
  AttachPoseLibraries(m_modelBuffer);
}

void S3DDynamicModelSerializer::LoadCollision(const char16_t* name) {
  const MSystem::SString wanted(name ? name : u"");
  if (wanted == m_strCollision) return;
  m_strCollision = wanted;
  ResolveCollision();
}

void S3DDynamicModelSerializer::ResolveCollision() {
  bool resolvable = false;
  S3DModelBuffer* found = FindModelResource(m_strCollision, resolvable);
  if (!resolvable) return;
  // Unlike the drawn model, the resource itself is set, not a copy, and the serializer never
  // deletes it. An empty or unknown name clears the collision model.
  SetCollisionModel(found ? found->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr, true);
}

void S3DDynamicModelSerializer::SetMarkerCollisionText(const char16_t* text) {
  // The old kind is cleared first, so "nothing", null and unknown texts all end with index -1 and
  // mask 0. For example, "collision" is entry 2 and sets the mask 4.
  m_nMarkerIndex = -1;
  if (GetMarkerCollision() != 0) SetMarkerCollision(0);
  const MSystem::SString wanted(text ? text : u"");
  for (uint32_t i = 0; i < kMarkerKindCount; ++i)
    if (wanted == MSystem::SString(kMarkerKinds[i])) {
      m_nMarkerIndex = static_cast<int32_t>(i);
      SetMarkerCollision(1u << i);
      return;
    }
}

void S3DDynamicModelSerializer::SetVariantDrawTarget(const char16_t* path) {
  const MSystem::SString wanted(path ? path : u"");
  if (wanted == m_strTargetPath) return;
  m_strTargetPath = wanted;
  // The result is not needed here: an unresolved path is kept and tried again by Notify.
  // ApplyVisibility must follow, because whether the item draws itself depends on the path.
  ResolveVariantDrawTarget();
  ApplyVisibility();
}

// True means nothing is left to resolve, which includes an empty path. False makes Notify report
// bit 0x2.
bool S3DDynamicModelSerializer::ResolveVariantDrawTarget() {
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  if (m_strTargetPath.IsEmpty()) {
    item->SetLayerMask(item->GetLayerMask() & ~kVariantPhaseBit);
    m_target.ReleaseReference();
    return true;
  }
  // The phase bit is set before the search and stays set when it fails; OnRenderEvent then finds
  // no target and returns without making a variant.
  item->SetLayerMask(item->GetLayerMask() | kVariantPhaseBit);
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
  S3DSceneComposer::ItemSerializer* found =
      composition ? composition->FindItemByPath(m_strTargetPath.GetString()) : nullptr;
  // An item's root stands for it: an item with further object parts (a
  // multi-model item) has more than one object base to cast to.
  // The item itself is no target: it would never be drawn.
  if (found == static_cast<S3DSceneComposer::ItemSerializer*>(this)) found = nullptr;
  ZSLObject* root = found ? found->DynamicCast(&S3DScene::Item::m_RuntimeClass) : nullptr;
  MSystem::SObject* object = root ? dynamic_cast<MSystem::SObject*>(root)
                                  : found ? dynamic_cast<MSystem::SObject*>(found) : nullptr;
  if (object)
    m_target = object;
  else
    m_target.ReleaseReference();
  return object != nullptr;
}

MSystem::SObject* S3DDynamicModelSerializer::GetVariantDrawTarget() const { return m_target.GetTarget(); }

// The drawn flag is derived from two conditions and recomputed whenever either changes. A visible
// item with a target path has the flag off, yet m_bVisible stays true, so removing the path brings
// the item back.
void S3DDynamicModelSerializer::ApplyVisibility() {
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  const bool drawn = m_bVisible && m_strTargetPath.IsEmpty();
  item->SetItemFlags(drawn ? (item->GetItemFlags() | kDrawnFlag) : (item->GetItemFlags() & ~kDrawnFlag));
}

// Tells whether the item still shows the private copy. SetModel can be given another object, and
// an empty name detaches the copy without deleting it; in both cases this gives null.
S3DModelBuffer* S3DDynamicModelSerializer::GetOwnModelIfCurrent() const {
  ZSLObject* model = GetModel();
  return m_modelBuffer && model == m_modelBuffer->DynamicCast(&S3DModelBuffer::m_RuntimeClass) ? m_modelBuffer
                                                                                               : nullptr;
}

// The model the copy refers to comes first, and the copy's own library serves when there is none.
// FindPose, GetPoseName and the choice list share this rule, so names and ids are looked up in the
// same library.
S3DModelPoseLibrary* S3DDynamicModelSerializer::GetModelPoseLibrary() const {
  if (!m_modelBuffer) return nullptr;
  if (S3DModelBuffer* source = m_modelBuffer->GetReferenceModel()) return &source->GetPoseLibrary();
  return &m_modelBuffer->GetPoseLibrary();
}

uint32_t S3DDynamicModelSerializer::Notify(void* context, uint32_t flags) {
  uint32_t result = 0;
  // The model is resolved before the pose, because FindPose searches the model's library first and
  // that library may have just been replaced.
  if (flags & 0x1) {
    ResolveModel();
    ResolveCollision();
    if (m_pose.pose1 || !m_strPose.IsEmpty()) {
      // Poses set by id have no text yet, so one is made from the ids and then parsed back. This
      // renews the ids against the current libraries; a stored text is simply parsed again.
      if (m_strPose.IsEmpty()) FormatPose(m_strPose, m_pose);
      ParsePose(m_pose, m_strPose.GetString());
    }
  }
  if ((flags & 0x2) && !ResolveVariantDrawTarget()) result |= 0x2;
  return result | SceneItemSerializer::Notify(context, flags);
}

// Gathers the render layers just as OnTimer does, so a change of frame takes effect without
// waiting for a timer step.
void S3DDynamicModelSerializer::OnUpdateFrame(double time, intptr_t mode) {
  ItemCommonSerializer::OnUpdateFrame(time, mode);
  uint32_t flags = 0, layers = 0;
  for (uint32_t i = 0; i < GetControllerCount(); ++i)
    if (S3DSceneComposer::Controller* c = GetController(i)) {
      flags |= c->GetControllerFlags();
      layers |= c->GetRenderRequest();
    }
  S3DScene::Item* item = static_cast<S3DScene::Item*>(this);
  if (flags & kRenderEventFlags) item->SetLayerMask(item->GetLayerMask() | layers);
  // A controller that works after the update depends on the item's timer step, so the timer flag
  // is set again in case it was cleared since construction.
  if (flags & S3DSceneComposer::Controller::ctrlItemFlagAfterUpdate)
    item->SetItemFlags(item->GetItemFlags() | kTimerFlag);
  // Placed after the base's frame update; other modes leave the physics running.
  if (mode == 3) ResetPhysics(kRestartStepLength, 0);
}

// --- values

S3DVector& S3DDynamicModelSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == kBorderColorIndex) {
    RenderMode mode{};
    GetRenderMode(mode);
    // The render mode record carries the border colour as a 32-bit word in its mode field, and the
    // two thicknesses as p1 and p2.
    return S3DVectorFromColor(out, static_cast<uint32_t>(mode.mode));
  }
  return ItemCommonSerializer::GetVector(out, index);
}

double S3DDynamicModelSerializer::GetScalar(uint32_t index) {
  RenderMode mode{};
  GetRenderMode(mode);
  switch (index) {
    case kTransparencyIndex:
      // Transparency is stored in steps of 1/256, so a stored 64 reads as 0.25 and 256 as 1.0.
      return static_cast<S3DScene::Item*>(this)->GetLocalTransform().transparency / 256.0;
    case kBorderAIndex: return mode.p1;
    case kBorderBIndex: return mode.p2;
    default: return ItemCommonSerializer::GetScalar(index);
  }
}

int32_t S3DDynamicModelSerializer::GetInteger(uint32_t index) {
  if (index == kColliderFlagIndex) return static_cast<int32_t>(GetCollisionGroup());
  if (index == kRenderPriorityIndex) return static_cast<S3DScene::Item*>(this)->GetRenderOption();
  return ItemCommonSerializer::GetInteger(index);
}

bool S3DDynamicModelSerializer::GetBoolean(uint32_t index) {
  switch (index) {
    // Returns what was asked for, not the item's drawn flag, which is also off when the item draws
    // through a target.
    case kVisibleIndex: return m_bVisible;
    case kDynamicCollisionIndex: return m_bDynamicCollision;
    case kBorderSettingsIndex: return IsRenderModeEnabled();
    default: return ItemCommonSerializer::GetBoolean(index);
  }
}

const char16_t* S3DDynamicModelSerializer::GetString(uint32_t index) {
  switch (index) {
    case kModelIndex: return m_strModel.GetString();
    case kCollisionIndex: return m_strCollision.GetString();
    case kMarkerIndex: return m_nMarkerIndex < 0 ? u"nothing" : kMarkerKinds[m_nMarkerIndex];
    case kPoseIndex:
      // The text is made on demand from the ids and cached. The pointer returned belongs to the
      // member string and holds only until that string changes.
      if (m_strPose.IsEmpty()) FormatPose(m_strPose, m_pose);
      return m_strPose.GetString();
    case kTargetIndex: return m_strTargetPath.GetString();
    default: return ItemCommonSerializer::GetString(index);
  }
}

S3DPoseBlendValue& S3DDynamicModelSerializer::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  out = index == kPoseIndex ? m_pose : S3DPoseBlendValue();
  return out;
}

void S3DDynamicModelSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index != kBorderColorIndex) return ItemCommonSerializer::SetVector(index, value);
  RenderMode mode{};
  // The border setters read the whole record, change one field and write it back with the enabled
  // state it had, so setting a colour neither loses the thicknesses nor switches the border on.
  const bool enabled = GetRenderMode(mode);
  uint32_t word = 0;
  mode.mode = static_cast<int32_t>(S3DColorFromVector(word, value));
  SetRenderMode(mode, enabled);
}

void S3DDynamicModelSerializer::SetScalar(uint32_t index, double value) {
  if (index == kTransparencyIndex) {
    S3DScene::LocalTransform& t = static_cast<S3DScene::Item*>(this)->GetLocalTransformForWrite();
    t.setFlags |= 0x4;
    // Rounded to the nearest step: 0.3 * 256 = 76.8 becomes 77, while 2.0 gives 512 and is clamped
    // to 256, and a negative value becomes 0.
    const double scaled = std::nearbyint(static_cast<double>(static_cast<float>(value * 256.0)));
    // No number stays opaque; the clamp holds everything else to 0 .. 256.
    t.transparency = !(scaled >= 0.0) ? 0 : (scaled > 256.0 ? 256 : static_cast<int32_t>(scaled));
    return;
  }
  if (index == kBorderAIndex || index == kBorderBIndex) {
    RenderMode mode{};
    const bool enabled = GetRenderMode(mode);
    (index == kBorderAIndex ? mode.p1 : mode.p2) = static_cast<float>(value);
    SetRenderMode(mode, enabled);
    return;
  }
  ItemCommonSerializer::SetScalar(index, value);
}

void S3DDynamicModelSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index == kColliderFlagIndex) return SetCollisionGroup(static_cast<uint32_t>(value));
  if (index == kRenderPriorityIndex) return static_cast<S3DScene::Item*>(this)->SetRenderOption(value);
  ItemCommonSerializer::SetInteger(index, value);
}

void S3DDynamicModelSerializer::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case kVisibleIndex:
      m_bVisible = value;
      ApplyVisibility();
      return;
    case kDynamicCollisionIndex: m_bDynamicCollision = value; return;
    case kBorderSettingsIndex: EnableRenderMode(value); return;
    default: ItemCommonSerializer::SetBoolean(index, value); return;
  }
}

void S3DDynamicModelSerializer::SetString(uint32_t index, const char16_t* text) {
  switch (index) {
    case kModelIndex: LoadModel(text); return;
    case kCollisionIndex: LoadCollision(text); return;
    case kMarkerIndex: SetMarkerCollisionText(text); return;
    case kPoseIndex:
      ParsePose(m_pose, text);
      // The text is kept as given, whether or not its poses were found, so Notify can parse it
      // once their libraries are there.
      m_strPose.SetString(text ? text : u"");
      return;
    case kTargetIndex: SetVariantDrawTarget(text); return;
    default: ItemCommonSerializer::SetString(index, text); return;
  }
}

void S3DDynamicModelSerializer::SetPose(uint32_t index, const S3DPoseBlendValue& value) {
  if (index != kPoseIndex) return;
  m_pose = value;
  // The old text would describe the previous pose, and Notify would parse it back over the new
  // value. Emptying it makes the ids the source, and GetString formats them when asked.
  m_strPose.SetString(u"");
}

// True means the property has a choice list, even when that list stays empty for want of a
// composer, model or composition.
bool S3DDynamicModelSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  switch (index) {
    case kModelIndex:
    case kCollisionIndex:
      if (S3DSceneComposer* composer = GetComposer())
        composer->GetAssets().EnumNamesOfClass(out, &S3DModelBuffer::m_RuntimeClass);
      return true;
    case kMarkerIndex:
      out.Add(new MSystem::SString(u"nothing"));
      for (const char16_t* kind : kMarkerKinds) out.Add(new MSystem::SString(kind));
      return true;
    case kPoseIndex:
      // The model's own poses are listed before those of the assets, the same order in which
      // FindPose searches.
      if (S3DModelPoseLibrary* library = GetModelPoseLibrary())
        for (uint32_t i = 0; i < library->GetPoseCount(); ++i)
          if (const char16_t* name = library->GetPoseIdentityAt(i)) out.Add(new MSystem::SString(name));
      if (S3DSceneComposer* composer = GetComposer()) composer->GetAssets().EnumPoseNames(out);
      return true;
    case kTargetIndex:
      if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
        composition->EnumerateItemPaths(out, &S3DDynamicModelSerializer::m_RuntimeClass, nullptr);
      return true;
    default: return ItemCommonSerializer::GetChoiceList(index, out);
  }
}

const char16_t* S3DDynamicModelSerializer::GetTypeName() { return u"Quillon4.SceneDynamicModel"; }

// Both indices lie below 19, so they are inherited properties that this item switches off; its own
// remain enabled.
bool S3DDynamicModelSerializer::IsPropertyEnabled(uint32_t index) { return index != 9 && index != 10; }

const char16_t* S3DDynamicModelSerializer::GetGroupCaption(uint32_t group) {
  switch (group) {
    case 0: return u"基本設定";
    case 1: return u"モデル設定";
    case 2: return u"輪郭描画設定";
    default: return nullptr;
  }
}

// A pose of the model's library hides one of the same name that the base would find. A null name
// skips the library and goes to the base.
uint32_t S3DDynamicModelSerializer::FindPose(const char16_t* name) {
  if (S3DModelPoseLibrary* library = name ? GetModelPoseLibrary() : nullptr)
    if (S3DModelPose* pose = library->GetPoseAs(name, false)) return S3DPoseIdOf(pose);
  return SceneItemSerializer::FindPose(name);
}

bool S3DDynamicModelSerializer::GetPoseName(MSystem::SString& out, uint32_t pose) {
  // The id 0 and an id whose pose no longer exists both resolve to null and are left to the base,
  // as is a pose the model's library does not name.
  S3DModelPose* found = pose ? S3DPoseOfId(pose) : nullptr;
  if (S3DModelPoseLibrary* library = found ? GetModelPoseLibrary() : nullptr)
    if (const char16_t* name = library->GetPoseIdentityOf(found, false)) {
      out.SetString(name);
      return true;
    }
  return SceneItemSerializer::GetPoseName(out, pose);
}

// --- the pose controller base

ZSLRuntimeClass Serializer::PoseConntoller::m_RuntimeClass = {"MirelGL::S3DDynamicModelSerializer::PoseConntoller",
                                                              &S3DSceneComposer::Controller::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* Serializer::PoseConntoller::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Serializer::PoseConntoller::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The class has two base lines, the controller and the pose interface, but its class record names
// one parent. The second test covers the interface.
bool Serializer::PoseConntoller::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || PoseInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

// Each branch casts through the base it matched, so the caller gets the address of that part of
// the object. A class common to both lines is answered with the controller part, as that test
// comes first.
ZSLObject* Serializer::PoseConntoller::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  if (PoseInterface::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<PoseInterface*>(this));
  return nullptr;
}

Serializer::PoseInterface* Serializer::PoseConntoller::InterfaceOf(S3DSceneComposer::Controller* controller) {
  ZSLObject* cast = controller ? controller->DynamicCast(&PoseInterface::m_RuntimeClass) : nullptr;
  // This static_cast is valid because DynamicCast returned the interface part's address for this
  // very class record. A controller without the interface gives null.
  return cast ? static_cast<PoseInterface*>(cast) : nullptr;
}

// Links a pose sequencer parameter to the library its pose names come from; a parameter of another
// kind is left alone. With a model it is the reference model's library or else the model's own,
// without one the composer's store library. With neither, null is passed and the sequencer has no
// parent.
void Serializer::PoseConntoller::AttachLibraryToParameter(uint32_t index, S3DDynamicModelSerializer* serializer,
                                                          S3DModelBuffer* modelBuffer) {
  auto* sequencer = dynamic_cast<S3DSceneComposer::PoseSequencer*>(GetParameter(index));
  if (!sequencer) return;
  S3DModelPoseLibrary* library = nullptr;
  if (modelBuffer) {
    S3DModelBuffer* source = modelBuffer->GetReferenceModel();
    library = &(source ? source : modelBuffer)->GetPoseLibrary();
  } else if (S3DSceneComposer* composer = serializer ? serializer->GetComposer() : nullptr) {
    library = &composer->GetAssets().GetStorePoseLibrary();
  }
  sequencer->SetStockParent(library);
}

// Does for a pose held by a controller what Notify does for the item's own: ids without text are
// formatted first, then the text is parsed into fresh ids. A controller without an owner, or an
// empty pose, is left unchanged.
void Serializer::PoseConntoller::ReparsePose(S3DPoseBlendValue& value, MSystem::SString& text) {
  S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer();
  if (!owner || (!value.pose1 && text.IsEmpty())) return;
  if (text.IsEmpty()) owner->FormatPose(text, value);
  owner->ParsePose(value, text.GetString());
}

// Fills the caller's text once and reuses it afterwards, so whoever changes the value must empty
// the text. Without an owner the empty text is returned, and the pointer lasts as long as the
// string is unchanged.
const char16_t* Serializer::PoseConntoller::PoseText(const S3DPoseBlendValue& value, MSystem::SString& text) {
  if (text.IsEmpty())
    if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer()) owner->FormatPose(text, value);
  return text.GetString();
}

}  // namespace MirelGL
