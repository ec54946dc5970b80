// ModelSerializer (s3d_composer_model_serializer.h).
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"

namespace MirelGL {

using ModelSerializer = S3DSceneComposer::ModelSerializer;

// Connects a scene model item to the composer's property indexes. Indexes 19 to 21 are answered
// here and the others go on to the item-common serializer. A changed model name is stored first,
// then looked up in the composer's assets, and the object found is handed to the scene item;
// Notify with bit 0 repeats the lookup for both names. Pose names and ids are tried against the
// pose library of the item's current model before the base class is asked.
MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(S3DSceneComposer::ModelSerializer, S3DScene::ModelItem,
                                     "MirelGL::S3DSceneComposer::ModelSerializer")

const PROPERTY_DESCRIPTOR ModelSerializer::kModelProperties[kPropertyCount] = {
    {u"model", typeSelector, 0x4, u"モデル", nullptr, 0, 0},
    {u"collider_model", typeSelector, 0x4, u"コリジョン", nullptr, 0, 0},
    {u"collider_flag", typeInteger, 0x21, u"衝突フラグ",
     u"当たり判定の対象を判別するためのビット集合を指定する。\nシステム既定値として 0x01 が形状、0x02 "
     u"が移動障壁として定義済み。\n0x04 は攻撃当たり判定として、0x08 はイベント発生判定として推奨。\n0x10～0x80 "
     u"は未定義の予約領域で、0x0100 以上がユーザー領域である。",
     0, 0},
};
// Links this table behind the item chain, so its first row gets index 19.
const PROPERTY_DESCRIPTOR_LIST ModelSerializer::kModelChain = {&ItemCommonSerializer::kItemChain, kPropertyCount,
                                                               kModelProperties};

namespace {

// The constants follow the row order of kModelProperties: row 0 is 19 and row 2 is 21. Moving a
// row or adding one to the item chain means changing them too.
constexpr uint32_t kModelIndex = 19;
constexpr uint32_t kColliderModelIndex = 20;
constexpr uint32_t kColliderFlagIndex = 21;

}  // namespace

ModelSerializer::ModelSerializer() : SceneItemSerializer(u"model", &kModelChain) {}
ModelSerializer::~ModelSerializer() = default;

// --- resolution

S3DSceneComposer::ResourceAssets* ModelSerializer::ComposerAssets() {
  S3DSceneComposer* composer = GetComposer();
  return composer ? &composer->GetAssets() : nullptr;
}

// resolvable tells the two kinds of null apart: false means there is no composer to ask, true with
// null means the name is empty or has no model.
ZSLObject* ModelSerializer::FindModel(const MSystem::SString& name, bool& resolvable) {
  S3DSceneComposer* composer = GetComposer();
  resolvable = composer != nullptr;
  if (!composer || name.IsEmpty()) return nullptr;
  S3DModelBuffer* model = composer->GetAssets().GetModel(name.GetString());
  // The model has several object roots: the item keeps the one its class
  // record gives.
  return model ? model->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr;
}

// With a composer, a null result is set as well, which detaches the old model; without one the
// item keeps what it has.
void ModelSerializer::ResolveModel() {
  bool resolvable = false;
  ZSLObject* model = FindModel(m_strModel, resolvable);
  if (resolvable) SetModel(model);
}

void ModelSerializer::ResolveColliderModel() {
  bool resolvable = false;
  ZSLObject* model = FindModel(m_strColliderModel, resolvable);
  if (resolvable) SetCollisionModel(model, true);
}

// Both names are resolved before the base class is notified, so its handling already meets the new
// objects.
uint32_t ModelSerializer::Notify(void* context, uint32_t flags) {
  if (flags & 1) {
    ResolveModel();
    ResolveColliderModel();
  }
  return SceneItemSerializer::Notify(context, flags);
}

// --- values

int32_t ModelSerializer::GetInteger(uint32_t index) {
  if (index == kColliderFlagIndex) return static_cast<int32_t>(GetCollisionGroup());
  return ItemCommonSerializer::GetInteger(index);
}

void ModelSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index == kColliderFlagIndex) return SetCollisionGroup(static_cast<uint32_t>(value));
  ItemCommonSerializer::SetInteger(index, value);
}

const char16_t* ModelSerializer::GetString(uint32_t index) {
  if (index == kModelIndex) return m_strModel.GetString();
  if (index == kColliderModelIndex) return m_strColliderModel.GetString();
  return ItemCommonSerializer::GetString(index);
}

// Null text counts as an empty name. An unchanged name returns early without a lookup, so a model
// that enters the store later under the same name is picked up by Notify, not by setting the name
// again.
void ModelSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != kModelIndex && index != kColliderModelIndex) return ItemCommonSerializer::SetString(index, text);
  MSystem::SString& name = index == kModelIndex ? m_strModel : m_strColliderModel;
  const MSystem::SString wanted(text ? text : u"");
  if (name == wanted) return;
  name = wanted;
  if (index == kModelIndex)
    ResolveModel();
  else
    ResolveColliderModel();
}

// True says the property takes its value from a list, even when there is no composer and nothing
// is added.
bool ModelSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kModelIndex && index != kColliderModelIndex) return ItemCommonSerializer::GetChoiceList(index, out);
  if (ResourceAssets* store = ComposerAssets()) store->EnumNamesOfClass(out, &S3DModelBuffer::m_RuntimeClass);
  return true;
}

// Answers for the whole index range without asking the base class.
bool ModelSerializer::IsPropertyEnabled(uint32_t index) { return index != 9 && index != 10; }

// --- poses

S3DModelPoseLibrary* ModelSerializer::ModelPoseLibrary() {
  ZSLObject* object = GetModel();
  auto* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
  if (!vb || !vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) return nullptr;
  auto* model = static_cast<S3DModelBuffer*>(vb);
  // A model that refers to another takes its poses from that one.
  if (S3DModelBuffer* source = model->GetReferenceModel()) model = source;
  return &model->GetPoseLibrary();
}

// The store; the model's pose library is searched by FindPose and
// GetPoseName themselves (the store type cannot stand for a library).
S3DSceneComposer::ResourceAssets* ModelSerializer::GetAssets() { return ComposerAssets(); }

// The model's own library wins over a pose of the same name known to the base class. A null name
// skips the library.
uint32_t ModelSerializer::FindPose(const char16_t* name) {
  if (S3DModelPoseLibrary* library = name ? ModelPoseLibrary() : nullptr)
    if (S3DModelPose* pose = library->GetPoseAs(name, false)) return S3DPoseIdOf(pose);
  return SceneItemSerializer::FindPose(name);
}

// A name is given only if the model's library knows the pose; otherwise out is untouched and the
// base class gets the same id. Id 0 goes straight to the base.
bool ModelSerializer::GetPoseName(MSystem::SString& out, uint32_t pose) {
  S3DModelPose* found = pose ? S3DPoseOfId(pose) : nullptr;
  if (S3DModelPoseLibrary* library = found ? ModelPoseLibrary() : nullptr)
    if (const char16_t* name = library->GetPoseIdentityOf(found, false)) {
      out.SetString(name);
      return true;
    }
  return SceneItemSerializer::GetPoseName(out, pose);
}

// The scene item's version is named in full, since an unqualified call here would call this
// override again without end.
S3DModelPose* ModelSerializer::GetCurrentPose() { return S3DScene::ModelItem::GetCurrentPose(); }

ZSLObject* ModelSerializer::GetModelObject() { return GetModel(); }

}  // namespace MirelGL
