// S3DSpaceReferenceController (s3d_space_reference_controller.h).
#include "common/mirelglx/render/composition/camera/s3d_space_reference_controller.h"

#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/s3d_scene_model_item.h"

namespace MirelGL {

// Keeps the space, scene item or model bone that the owner stands for parented to a scene space
// named by a text path. Text changes and notifications lead to Resolve, which picks a target when
// none is held, looks the path up in the composition and hands the result to Attach. Attach asks
// WouldFollowItself before it changes a parent, so a refused space leaves the target alone. The
// texts are written, and copied for lookup, under S3DControllerStateLock, while changes to the
// scene tree run outside it. A held target stays until DetachTarget, which a new bone name or
// target object has to go through first.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSpaceReferenceController, "MirelGL::S3DSpaceReferenceController",
                                       []() -> ZSLObject* { return new S3DSpaceReferenceController; })

namespace {

using Composition = S3DSceneComposer::Composition;

// The model buffer an item common serializer's scene item draws, or null.
S3DModelBuffer* ModelOf(S3DSceneComposer::ItemSerializer* serializer) {
  // The class check comes before the static_cast because the interface alone does not prove that
  // the buffer is an S3DModelBuffer. An item without a model gives null as well.
  auto* common = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(serializer);
  auto* item = common ? dynamic_cast<S3DScene::ModelItem*>(common->GetItem()) : nullptr;
  ZSLObject* object = item ? item->GetModel() : nullptr;
  auto* vb = object ? zsl_cast<S3DVertexBufferInterface>(object) : nullptr;
  if (!vb || !vb->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) return nullptr;
  return static_cast<S3DModelBuffer*>(vb);
}

// The loaded model of a dynamic model serializer, or null (what the choice
// lists offer bones of).
S3DModelBuffer* LoadedDynamicModelOf(S3DSceneComposer::ItemSerializer* serializer) {
  auto* dynamic = dynamic_cast<S3DDynamicModelSerializer*>(serializer);
  return dynamic ? dynamic->GetOwnModelIfCurrent() : nullptr;
}

// The static_cast is unchecked, so whatever is put into m_target must be a ZSLObject. zsl_cast
// then tells spaces from items.
S3DScene::Space* AsSpace(MSystem::SObject* object) {
  return object ? zsl_cast<S3DScene::Space>(static_cast<ZSLObject*>(object)) : nullptr;
}
S3DScene::Item* AsItem(MSystem::SObject* object) {
  return object ? zsl_cast<S3DScene::Item>(static_cast<ZSLObject*>(object)) : nullptr;
}

// A walk past this many nodes is taken as a loop already there.
constexpr size_t kMaxWalk = 1u << 20;

}  // namespace

// Walks everything the candidate hangs from, with a work list because a bone adds a second branch
// to its parent chain. If the target item carries a model and space is one of that model's bones,
// the bone's carrier equals targetItem and the answer is true. A null space leaves the list empty
// and gives false.
bool S3DSpaceReferenceController::WouldFollowItself(S3DScene::Space* space, S3DScene::Space* targetSpace,
                                                    S3DScene::Item* targetItem) {
  // Every node whose transform the candidate depends on: its parent chain
  // and, for a bone, the item that carries its model (and that item's
  // parent chain).
  std::vector<S3DScene::Space*> pending;
  if (space) pending.push_back(space);
  size_t visited = 0;
  while (!pending.empty()) {
    // No visited set is kept, so a node reached by two routes counts twice. Past 1,048,576 visits
    // the answer is true, which makes Attach refuse instead of walking a ring forever.
    if (++visited > kMaxWalk) return true;
    S3DScene::Space* s = pending.back();
    pending.pop_back();
    if (targetSpace && (s == targetSpace || targetSpace->IsAncestorOf(s))) return true;
    if (S3DModelBoneSpace* bone = S3DModelBoneSpace::AsBone(s)) {
      S3DModelBuffer* model = bone->GetOwnerModel();
      if (S3DScene::Item* carrier = model ? model->GetOwnerItem() : nullptr) {
        // carrier is not null here, so a null targetItem cannot match. The carrier is an item, not
        // a space, so the walk goes on from its parent space.
        if (carrier == targetItem) return true;
        if (S3DScene::Space* above = carrier->GetParentSpace()) pending.push_back(above);
      }
    }
    if (S3DScene::Space* parent = s->GetParentSpace()) pending.push_back(parent);
  }
  return false;
}

S3DSceneComposer::SpaceSerializer* S3DSpaceReferenceController::OwnerComposition() {
  ItemSerializer* owner = GetOwnerSerializer();
  if (!owner) return nullptr;
  if (S3DSceneComposer::SpaceSerializer* composition = GetComposition()) return composition;
  // An owner riding a model bone is outside the composition's tree of
  // parents: the spaces it was placed in still lead there.
  S3DScene::Space* home = nullptr;
  // The way home uses owner spaces, not parent spaces, because attachment changes the parent.
  if (auto* space = dynamic_cast<S3DSceneComposer::SpaceSerializer*>(owner))
    home = static_cast<S3DScene::Space*>(space)->GetOwnerSpace();
  else if (auto* common = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(owner))
    home = common->GetItem() ? common->GetItem()->GetOwnerSpace() : nullptr;
  size_t steps = 0;
  // Spaces that are no serializers, or that have no composition, are passed over. The step limit
  // ends the walk with null if the owner spaces form a ring.
  for (S3DScene::Space* s = home; s && ++steps <= kMaxWalk; s = s->GetOwnerSpace()) {
    auto* serializer = dynamic_cast<S3DSceneComposer::SpaceSerializer*>(s);
    if (S3DSceneComposer::SpaceSerializer* composition = serializer ? serializer->GetComposition() : nullptr)
      return composition;
  }
  return nullptr;
}

// Each index is read just before its AddProperty call, so it holds the slot the new property gets
// even if the base class has registered some already.
S3DSpaceReferenceController::S3DSpaceReferenceController() : Controller(u"space_referencer") {
  m_nReferenceIndex = static_cast<int32_t>(GetPropertyCount());
  AddProperty(u"ref_space", typeSelector, 0x4, u"参照空間", nullptr, 0.0, 1.0);
  m_nBoneIndex = static_cast<int32_t>(GetPropertyCount());
  AddProperty(u"target_bone", typeSelector, 0x5, u"対象ボーン", nullptr, 0.0, 1.0);
}

// Only the reference is dropped. The target is not moved back and keeps the parent it had last.
S3DSpaceReferenceController::~S3DSpaceReferenceController() { m_target.ReleaseReference(); }

S3DScene::Space* S3DSpaceReferenceController::GetTargetSpace() const { return AsSpace(m_target.GetTarget()); }
S3DScene::Item* S3DSpaceReferenceController::GetTargetItem() const { return AsItem(m_target.GetTarget()); }

const char16_t* S3DSpaceReferenceController::GetString(uint32_t index) {
  if (index == static_cast<uint32_t>(m_nReferenceIndex)) return m_strReferencePath.GetString();
  if (index == static_cast<uint32_t>(m_nBoneIndex)) return m_strBoneName.GetString();
  return nullptr;
}

// The parent is changed first, because the target cannot be reached from here once the reference
// is released.
void S3DSpaceReferenceController::DetachTarget() {
  if (S3DScene::Item* item = GetTargetItem())
    item->ChangeParentSpace(nullptr);
  else if (S3DScene::Space* space = GetTargetSpace())
    space->ChangeParentSpace(nullptr);
  m_target.ReleaseReference();
}

void S3DSpaceReferenceController::Attach(S3DScene::Space* space) {
  S3DScene::Item* item = GetTargetItem();
  S3DScene::Space* own = item ? nullptr : GetTargetSpace();
  // A null space skips the loop test, as it asks for the way back to the owner space.
  if (space && WouldFollowItself(space, own, item)) return;
  if (item)
    item->ChangeParentSpace(space);
  else if (own)
    own->ChangeParentSpace(space);
}

void S3DSpaceReferenceController::SetString(uint32_t index, const char16_t* text) {
  const bool reference = index == static_cast<uint32_t>(m_nReferenceIndex);
  const bool bone = index == static_cast<uint32_t>(m_nBoneIndex);
  if (!reference && !bone) return;
  MSystem::SString& stored = reference ? m_strReferencePath : m_strBoneName;
  {
    // This lock covers just the comparison and is let go before DetachTarget changes the scene
    // tree. Null text compares as empty text.
    S3DControllerStateLock hold(this);
    if (stored == (text ? text : u"")) return;
  }
  // Resolve keeps a target it already has, so without this step the old bone would stay attached
  // under a new bone name. A new path needs no detaching: the same target is given another parent.
  if (bone) DetachTarget();
  {
    // The notification pass reads the texts under the owner's lock.
    S3DControllerStateLock hold(this);
    stored.SetString(text);
  }
  if (S3DSceneComposer::SpaceSerializer* composition = OwnerComposition()) Resolve(composition);
}

bool S3DSpaceReferenceController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == static_cast<uint32_t>(m_nReferenceIndex)) {
    auto* composition = dynamic_cast<Composition*>(OwnerComposition());
    if (!composition) return false;
    composition->EnumerateItemPaths(out, &S3DSceneComposer::SpaceSerializer::m_RuntimeClass, nullptr);
    MSystem::SPointerArray<ItemSerializer> items;
    composition->EnumerateItems(items, &S3DDynamicModelSerializer::m_RuntimeClass);
    // Adds one entry per bone in the form a reference path takes: item "hero" with bone "head"
    // gives "hero@head". Items whose model is not loaded add no bones.
    for (uint32_t i = 0; i < items.GetLength(); ++i) {
      S3DModelBuffer* model = LoadedDynamicModelOf(items[i]);
      if (!model) continue;
      const char16_t* name = composition->GetItemName(items[i]);
      for (uint32_t b = 0; b < model->GetBoneCount(); ++b) {
        MSystem::SString entry(name ? name : u"");
        entry += u"@";
        entry += model->GetBoneAt(b)->GetBoneName();
        out.Add(new MSystem::SString(entry));
      }
    }
    items.FreeStorage();
    return true;
  }
  if (index == static_cast<uint32_t>(m_nBoneIndex)) {
    // Bones are listed just for an owner that is a dynamic model serializer with a loaded model,
    // while Resolve also takes bones of other model items.
    S3DModelBuffer* model = LoadedDynamicModelOf(GetOwnerSerializer());
    if (!model) return false;
    for (uint32_t b = 0; b < model->GetBoneCount(); ++b) out.Add(new MSystem::SString(model->GetBoneAt(b)->GetBoneName()));
    return true;
  }
  return false;
}

uint32_t S3DSpaceReferenceController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  // While no target is held, Resolve looks for one again here, so a model that arrives after the
  // texts were set can still supply its bone.
  if (flags & 0x2)
    if (S3DSceneComposer::SpaceSerializer* composition = OwnerComposition()) Resolve(composition);
  return result;
}

void S3DSpaceReferenceController::OnUpdateFrame(ItemSerializer*, double, intptr_t argument) {
  if (argument != 3) return;
  // Hands the target the parent it already has, or its owner space when it has none. The path is
  // not looked up here, so this step cannot move the target to another reference space.
  if (S3DScene::Item* item = GetTargetItem()) {
    S3DScene::Space* parent = item->GetParentSpace();
    item->ResetParentSpace(parent ? parent : item->GetOwnerSpace());
  } else if (S3DScene::Space* space = GetTargetSpace()) {
    S3DScene::Space* parent = space->GetParentSpace();
    space->ResetParentSpace(parent ? parent : space->GetOwnerSpace());
  }
}

void S3DSpaceReferenceController::SetReferenceSpace(S3DScene::Space* space, const char16_t* path) {
  {
    S3DControllerStateLock hold(this);
    m_strReferencePath.SetString(path);
  }
  S3DSceneComposer::SpaceSerializer* composition = OwnerComposition();
  // The path is stored by now, so a controller without an owner keeps it for a later Resolve.
  if (!composition) return;
  // A held target goes straight to space without a lookup. Otherwise space is ignored and Resolve
  // goes by the path, as later calls do too, so both arguments must name the same place.
  if (m_target.GetTarget())
    Attach(space);
  else
    Resolve(composition);
}

void S3DSpaceReferenceController::SetTarget(MSystem::SObject* object, const char16_t* boneName) {
  {
    S3DControllerStateLock hold(this);
    m_strBoneName.SetString(boneName);
  }
  // For the object already held, the new bone name is stored but nothing is resolved again.
  if (object == m_target.GetTarget()) return;
  DetachTarget();
  m_target.SetReference(object);
  if (S3DSceneComposer::SpaceSerializer* composition = OwnerComposition()) Resolve(composition);
}

void S3DSpaceReferenceController::Resolve(S3DSceneComposer::SpaceSerializer* compositionSerializer) {
  auto* composition = dynamic_cast<Composition*>(compositionSerializer);
  // Counts calls, including those that find no composition or no target.
  ++m_nResolves;
  // Copies taken under the owner's lock: a setter on another thread may
  // replace the texts meanwhile; the lookups run without it.
  MSystem::SString path, boneName;
  {
    S3DControllerStateLock hold(this);
    path = m_strReferencePath;
    boneName = m_strBoneName;
  }
  ItemSerializer* owner = GetOwnerSerializer();
  // The target is chosen before the composition is tested, so it can be held even when there is
  // nowhere to look the path up.
  if (!m_target.GetTarget() && owner) {
    if (!boneName.IsEmpty()) {
      if (S3DModelBuffer* model = ModelOf(owner))
        m_target.SetReference(model->GetBoneAs(boneName.GetString()));
    } else if (auto* space = dynamic_cast<S3DSceneComposer::SpaceSerializer*>(owner)) {
      m_target.SetReference(static_cast<S3DScene::Space*>(space));
    } else if (auto* common = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(owner)) {
      m_target.SetReference(common->GetItem());
    }
  }
  if (!composition) return;
  // If the lookup gives null, the target goes back to its owner space. Without a target, Attach
  // changes nothing.
  Attach(composition->FindSpace(path.GetString()));
}

}  // namespace MirelGL
