// S3DSceneComposer::SpaceSerializer (s3d_composer_space_serializer.h).
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"

#include <algorithm>
#include <cstddef>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace MirelGL {

using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
using ItemSerializer = S3DSceneComposer::ItemSerializer;
using CommonSerializer = S3DSceneComposer::CommonSerializer;
using MSystem::SXMLDocument;

const PROPERTY_DESCRIPTOR SpaceSerializer::kSpaceProperties[13] = {
    {u"space_ignore", typeBoolean, 0x0, u"処理無効", nullptr, 0, 0},
    {u"layered_space", typeBoolean, 0x1000, u"レイヤード描画", u"空間内の子アイテムを別パスで空間レイヤーに描画します",
     0, 0},
    {u"layered_priority", typeInteger, 0x1001, u"描画優先度", u"優先度の高い順に描画されます（優先度が大きい方が奥）",
     0, 0},
    {u"layered_param", typeScalar, 0x1000, u"描画パラメータ", u"レイヤー描画に使用するパラメータ（透明度 0.0～1.0）", 0,
     0},
    {u"layered_refl_map", typeSelector, 0x100C, u"反射マップ", u"レイヤー描画に使用する反射用環境マップソース", 0, 0},
    {u"layered_refr_map", typeSelector, 0x100C, u"屈折マップ", u"レイヤー描画に使用する屈折用環境マップソース", 0, 0},
    {u"layered_field", typeBoolean, 0x1000, u"field 描画", u"field クラス子アイテムをこの空間レイヤーに描画します", 0,
     0},
    {u"layered_static_item1", typeBoolean, 0x1000, u"static_item1 描画",
     u"static_item1 クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
    {u"layered_static_item2", typeBoolean, 0x1000, u"static_item2 描画",
     u"static_item2 クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
    {u"layered_dynamic_item1", typeBoolean, 0x1000, u"dynamic_item1 描画",
     u"dynamic_item1 クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
    {u"layered_dynamic_item2", typeBoolean, 0x1000, u"dynamic_item2 描画",
     u"dynamic_item2 クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
    {u"layered_dynamic_item3", typeBoolean, 0x1000, u"dynamic_item3 描画",
     u"dynamic_item3 クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
    {u"layered_effect_item", typeBoolean, 0x1000, u"effect_item 描画",
     u"effect_item クラス子アイテムをこの空間レイヤーに描画します", 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST SpaceSerializer::kSpaceChain = {&CommonSerializer::kCommonChain, 13, kSpaceProperties};
const MSystem::KEYWORD_ENTRY SpaceSerializer::kMapSourceKeywords[] = {{u"default", 0}, {u"viewport", 1}, {nullptr, 0}};

namespace {

constexpr uint32_t kIgnoreIndex = 17;
constexpr uint32_t kLayeredIndex = 18;
constexpr uint32_t kPriorityIndex = 19;
constexpr uint32_t kParamIndex = 20;
constexpr uint32_t kReflectionIndex = 21;
constexpr uint32_t kRefractionIndex = 22;
// Properties 23 .. 29 are layer mask bits 8 .. 14.
constexpr uint32_t kFirstMaskIndex = 23;
constexpr uint32_t kLastMaskIndex = 29;
constexpr uint32_t kFirstMaskBit = 8;

// No chain of spaces in a scene is this long; a walk that gets here has
// met a parent chain that closes a loop.
constexpr std::size_t kMaxTransformSteps = std::size_t{1} << 24;

uint32_t MaskBit(uint32_t index) { return uint32_t{1} << (kFirstMaskBit + index - kFirstMaskIndex); }

}  // namespace

// --- runtime class: the space's root first, then the serializer's

ZSLRuntimeClass SpaceSerializer::m_RuntimeClass = {
    "MirelGL::S3DSceneComposer::SpaceSerializer", &S3DScene::Space::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Space*>(new SpaceSerializer); }};
const ZSLRuntimeClass* SpaceSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SpaceSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool SpaceSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc) || rc == &S3DScene::LocalShader::m_RuntimeClass ||
      CommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return true;
  const SpaceSerializer* represented = Represented();
  return represented && represented != this && represented->IsKindOf(rc);
}

ZSLObject* SpaceSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Space*>(this));
  if (rc == &S3DScene::LocalShader::m_RuntimeClass) return AsObjectPointer();
  if (CommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<CommonSerializer*>(this));
  SpaceSerializer* represented = Represented();
  return represented && represented != this ? represented->DynamicCast(rc) : nullptr;
}

// --- construction

SpaceSerializer::SpaceSerializer() : SpaceSerializer(u"space", &kSpaceChain) {}

SpaceSerializer::SpaceSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : CommonSerializer(keyword, chain), m_represented(static_cast<MGLObject*>(static_cast<S3DScene::Space*>(this))) {
  m_pListener = GetListenerInterface();
}

SpaceSerializer* SpaceSerializer::Represented() const {
  MSystem::SObject* target = m_represented.GetTarget();
  return target ? static_cast<SpaceSerializer*>(static_cast<S3DScene::Space*>(static_cast<MGLObject*>(target)))
                : nullptr;
}

SpaceSerializer::~SpaceSerializer() {
  // Under a chain of other classes no frame of the walk's own is added.
  if (EntersAChild())
    DeleteChildren();
  else
    m_children.RemoveAll();
  SetRepresentedSpace(nullptr);
}

bool SpaceSerializer::EntersAChild() const {
  for (uint32_t i = 0; i < m_children.GetLength(); ++i) {
    auto* space = dynamic_cast<SpaceSerializer*>(m_children[i]);
    if (space && space->GetRuntimeClass() == &m_RuntimeClass) return true;
  }
  return false;
}

void SpaceSerializer::DeleteChildren() {
  // The children's own deletion walked with a stack of our own: a child of
  // this very class is entered (its slot cleared first, as the array's own
  // removal does) and dies once its children have, in slot order; a child
  // of another class dies through its own destructor at once. The order is
  // the nested removals', without a call per level.
  struct Frame {
    SpaceSerializer* space;
    uint32_t next;
  };
  std::vector<Frame> path{Frame{this, 0}};
  std::vector<ItemSerializer*> entered{nullptr};
  while (!path.empty()) {
    Frame& frame = path.back();
    MSystem::SArray<ItemSerializer*>& slots = frame.space->m_children;
    if (frame.next < slots.GetLength()) {
      ItemSerializer*& slot = slots[frame.next++];
      ItemSerializer* child = slot;
      slot = nullptr;
      if (!child) continue;
      auto* space = dynamic_cast<SpaceSerializer*>(child);
      if (space && space->GetRuntimeClass() == &m_RuntimeClass && space->m_children.GetLength()) {
        path.push_back(Frame{space, 0});
        entered.push_back(child);
      } else {
        delete child;
      }
      continue;
    }
    slots.RemoveBetween(0, slots.GetLength());  // every slot is null by now
    path.pop_back();
    ItemSerializer* done = entered.back();
    entered.pop_back();
    delete done;  // null for this space itself
  }
}

void SpaceSerializer::SetRepresentedSpace(SpaceSerializer* space) {
  SpaceSerializer* previous = Represented();
  if (previous && previous->m_pListener == GetListenerInterface()) previous->m_pListener = nullptr;
  m_represented.SetReference(space ? static_cast<MGLObject*>(static_cast<S3DScene::Space*>(space)) : nullptr);
  if (space) space->m_pListener = GetListenerInterface();
}

// --- space part

void SpaceSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Space::OnTimer(scene, elapsedMs);
  SpaceSerializer::EndTimerStep(scene, elapsedMs);
}

bool SpaceSerializer::StepsInTimerWalk() const { return typeid(*this) == typeid(SpaceSerializer); }

void SpaceSerializer::EndTimerStep(S3DScene* scene, uint32_t elapsedMs) {
  CommonSerializer::OnTimer(scene, elapsedMs);
  if (GetSummaryFlags() & kRenderRequestMask) m_nExtraLayers |= GetSummaryRenderRequest();
}

void SpaceSerializer::Clear() {
  ClearSpaces();
  ClearItems();
  m_children.RemoveAll();
}

bool SpaceSerializer::IsEmbedded() { return false; }

bool SpaceSerializer::WakesForApplying(double time, int32_t mode) {
  if ((mode == 0 || mode == 1) && IsDeferred()) {
    // A sequenced "space_ignore" that turns false at the time wakes the
    // space; otherwise nothing below it is applied.
    S3DSceneComposer::Sequencer* s = GetParameter(kIgnoreIndex);
    if (!s || s->GetFrameBoolean(time)) return false;
    SetDeferred(false);
  }
  return true;
}

void SpaceSerializer::ApplyTreeParameters(double time, int32_t mode) {
  // The children first, in order, then the space itself. A child space of
  // this very class is walked with a stack of our own, one of another
  // class applied through its own virtual.
  if (!WakesForApplying(time, mode)) return;
  struct Frame {
    SpaceSerializer* space;
    uint32_t next;
  };
  std::vector<Frame> path{Frame{this, 0}};
  while (!path.empty()) {
    Frame& frame = path.back();
    SpaceSerializer* space = frame.space;
    if (frame.next >= space->m_children.GetLength()) {
      path.pop_back();
      space->ApplyParameters(time, mode);
      continue;
    }
    ItemSerializer* child = space->m_children[frame.next++];
    if (!child) continue;
    auto* inner = dynamic_cast<SpaceSerializer*>(child);
    if (!inner)
      child->ApplyParameters(time, mode);
    else if (inner->GetRuntimeClass() != &m_RuntimeClass)
      inner->ApplyTreeParameters(time, mode);
    else if (inner->WakesForApplying(time, mode))
      path.push_back(Frame{inner, 0});
  }
}

// --- serializer part: values

S3DVector& SpaceSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == 0) return out = m_local.position;
  return CommonSerializer::GetVector(out, index);
}

double SpaceSerializer::GetScalar(uint32_t index) {
  if (index == kParamIndex) return GetLayerParameter();
  return CommonSerializer::GetScalar(index);
}

int32_t SpaceSerializer::GetInteger(uint32_t index) { return index == kPriorityIndex ? GetDrawLayer() : 0; }

bool SpaceSerializer::GetBoolean(uint32_t index) {
  if (index == kIgnoreIndex) return (Space::GetFlags() & kIgnoredFlag) != 0;
  if (index == kLayeredIndex) return (GetExtraLayers() & kLayeredBit) != 0;
  if (index >= kFirstMaskIndex && index <= kLastMaskIndex) return (m_nDrawLayerMask & MaskBit(index)) != 0;
  return CommonSerializer::GetBoolean(index);
}

const char16_t* SpaceSerializer::GetString(uint32_t index) {
  if (index != kReflectionIndex && index != kRefractionIndex) return nullptr;
  const int32_t code = m_nMapSources[index - kReflectionIndex];
  for (const MSystem::KEYWORD_ENTRY* k = kMapSourceKeywords; k->pwszKeyword; ++k)
    if (k->nValue == code) return k->pwszKeyword;
  return nullptr;
}

void SpaceSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index == 0) {
    SetLocalPosition(value);
    return;
  }
  CommonSerializer::SetVector(index, value);
}

void SpaceSerializer::SetScalar(uint32_t index, double value) {
  if (index == kParamIndex) {
    SetLayerParameter(static_cast<float>(value));
    return;
  }
  CommonSerializer::SetScalar(index, value);
}

void SpaceSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index == kPriorityIndex) SetDrawLayer(value);
}

void SpaceSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == kIgnoreIndex) {
    const uint32_t flags = GetItemFlags();
    SetItemFlags(value ? (flags | kIgnoredFlag) : (flags & ~kIgnoredFlag));
    return;
  }
  if (index == kLayeredIndex) {
    m_nExtraLayers = value ? (m_nExtraLayers | kLayeredBit) : (m_nExtraLayers & ~kLayeredBit);
    return;
  }
  if (index >= kFirstMaskIndex && index <= kLastMaskIndex) {
    m_nDrawLayerMask = value ? (m_nDrawLayerMask | MaskBit(index)) : (m_nDrawLayerMask & ~MaskBit(index));
    return;
  }
  CommonSerializer::SetBoolean(index, value);
}

void SpaceSerializer::SetString(uint32_t index, const char16_t* text) {
  if ((index != kReflectionIndex && index != kRefractionIndex) || !text) return;
  for (const MSystem::KEYWORD_ENTRY* k = kMapSourceKeywords; k->pwszKeyword; ++k) {
    if (MSystem::SString::CompareText(k->pwszKeyword, text) == 0) {
      m_nMapSources[index - kReflectionIndex] = static_cast<int32_t>(k->nValue);
      return;
    }
  }
}

bool SpaceSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kReflectionIndex && index != kRefractionIndex) return false;
  for (const MSystem::KEYWORD_ENTRY* k = kMapSourceKeywords; k->pwszKeyword; ++k)
    out.Add(new MSystem::SString(k->pwszKeyword));
  return true;
}

const char16_t* SpaceSerializer::GetTypeName() { return u"Quillon4.SceneSpace"; }

void SpaceSerializer::SetName(const char16_t* text) {
  CommonSerializer::SetName(text);
  Space::SetName(CommonSerializer::GetName());
}

const char16_t* SpaceSerializer::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"基本設定";
  return category == 1 ? u"レイヤード描画" : nullptr;
}

void SpaceSerializer::UpdateItemTransform() {
  SetLocalMatrix(ZoomedRotation());
  m_local.setFlags |= changeMatrix;
}

// --- place in the tree

SpaceSerializer* SpaceSerializer::GetParentSpace() {
  SpaceSerializer* represented = Represented();
  return represented ? dynamic_cast<SpaceSerializer*>(represented->ParentLink()) : nullptr;
}

SpaceSerializer* SpaceSerializer::GetComposition() {
  // The composition answers for itself; a plain space asks up the tree.
  SpaceSerializer* represented = Represented();
  for (S3DScene::Space* s = represented ? represented->ParentLink() : nullptr; s; s = s->GetParentSpace()) {
    auto* serializer = dynamic_cast<SpaceSerializer*>(s);
    if (serializer && serializer != this) return serializer->GetComposition();
  }
  return nullptr;
}

void SpaceSerializer::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  SpaceSerializer* represented = Represented();
  S3DScene::Space* parent = represented ? represented->ParentLink() : nullptr;
  if (parent) return parent->GetGlobalTransform(matrix, position);
  matrix.SetIdentity();
  position = S3DVector();
}

S3DScene::Space* SpaceSerializer::GetGlobalTransformLevel(S3DMatrix& matrix, S3DVector& position) {
  SpaceSerializer* represented = Represented();
  if (!represented) {
    matrix.SetIdentity();
    position = S3DVector();
    return nullptr;
  }
  // The space's own walk, stopped where it would ask a parent of a class
  // with its own transform.
  const S3DScene::Space* s = represented;
  matrix = s->GetLocalMatrix();
  position = s->GetLocalPosition();
  for (std::size_t steps = 0; steps < kMaxTransformSteps; ++steps) {
    S3DScene::Space* parent = s->GetParentSpace();
    if (!parent || (s->GetEffectiveFlags() & kCameraRelative)) return nullptr;
    position = s->GetBaseMatrix() * position + s->GetBasePosition();
    matrix = s->GetBaseMatrix() * matrix;
    if (parent->GetRuntimeClass() != &S3DScene::Space::m_RuntimeClass) return parent;
    const S3DScene::Space& p = *parent;
    position = p.GetLocalMatrix() * position + p.GetLocalPosition();
    matrix = p.GetLocalMatrix() * matrix;
    s = parent;
  }
  return nullptr;  // a chain this long has closed a loop: ends as at a top
}

void SpaceSerializer::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  // Each level is kept until the top is known, then the levels are placed
  // in their parents' frames from the top down: the arithmetic and order
  // of asking each parent for its global transform, without the nesting.
  struct Level {
    S3DMatrix matrix;
    S3DVector position;
  };
  std::vector<Level> levels;
  S3DScene::Space* next = GetGlobalTransformLevel(matrix, position);
  while (next) {
    levels.push_back(Level{matrix, position});
    auto* serializer = dynamic_cast<SpaceSerializer*>(next);
    if (!serializer) {
      next->GetGlobalTransform(matrix, position);  // its own rule, asked once
      break;
    }
    if (levels.size() >= kMaxTransformSteps) {  // a loop: the last level stands as the top
      levels.pop_back();
      break;
    }
    next = serializer->GetGlobalTransformLevel(matrix, position);
  }
  for (std::size_t i = levels.size(); i-- > 0;) {
    const Level& level = levels[i];
    position = matrix * level.position + position;
    matrix = matrix * level.matrix;
  }
}

S3DColor& SpaceSerializer::GetItemColor(S3DColor& out) {
  if (SpaceSerializer* represented = Represented()) {
    represented->S3DScene::Space::GetColor(out);
    return out;
  }
  return CommonSerializer::GetItemColor(out);
}

uint32_t SpaceSerializer::GetSubItemCount() {
  SpaceSerializer* represented = Represented();
  return represented ? represented->GetSpaceCount() + represented->GetItemCount() : 0;
}

ItemSerializer* SpaceSerializer::GetSubItem(uint32_t index) {
  SpaceSerializer* represented = Represented();
  if (!represented) return nullptr;
  const uint32_t spaces = represented->GetSpaceCount();
  if (index < spaces) return dynamic_cast<ItemSerializer*>(represented->GetSpace(index));
  return dynamic_cast<ItemSerializer*>(represented->GetItem(index - spaces));
}

// --- notifications and steps

template <class Enters, class Own, class After, class Other>
void SpaceSerializer::WalkSubSerializers(Enters enters, Own own, After after, Other other) {
  // Each sub-serializer of the represented space (child spaces, then
  // items), depth first, with a stack of our own: a space serializer that
  // enters says so is entered (own, its sub-serializers, then after: the
  // order of the nested calls); any other is asked through other. A
  // represented space already on the path (a stand-in for an ancestor) is
  // not entered again: a loop ends there.
  struct Frame {
    S3DScene::Space* space;   // the represented space whose lists are walked
    SpaceSerializer* owner;   // the entered serializer (null for the top)
    uint32_t next;            // the index in the list being walked
    bool items;               // walking the items (the spaces are done)
  };
  std::vector<Frame> path;
  std::unordered_set<const S3DScene::Space*> onPath;
  if (SpaceSerializer* represented = Represented()) {
    path.push_back(Frame{represented, nullptr, 0, false});
    onPath.insert(represented);
  }
  while (!path.empty()) {
    Frame& frame = path.back();
    S3DScene::Space& space = *frame.space;
    ItemSerializer* s = nullptr;
    const void* listed = nullptr;
    if (!frame.items) {
      if (frame.next >= space.GetSpaceCount()) {
        frame.items = true;
        frame.next = 0;
        continue;
      }
      S3DScene::Space* child = space.GetSpace(frame.next++);
      listed = child;
      s = dynamic_cast<ItemSerializer*>(child);
    } else {
      if (frame.next >= space.GetItemCount()) {
        SpaceSerializer* owner = frame.owner;
        onPath.erase(frame.space);
        path.pop_back();
        if (owner) after(owner);
        continue;
      }
      S3DScene::Item* child = space.GetItem(frame.next++);
      listed = child;
      s = dynamic_cast<ItemSerializer*>(child);
    }
    if (!s) continue;
    // A call that takes siblings out of the list before this one moves the
    // rest down: the walk goes on after this one where it now stands (or,
    // if it went itself, at the one that took its place), so no sibling
    // that stays is skipped.
    auto keepPlace = [&frame, listed] {
      S3DScene::Space& lists = *frame.space;
      const uint32_t count = frame.items ? lists.GetItemCount() : lists.GetSpaceCount();
      auto at = [&](uint32_t i) -> const void* {
        return frame.items ? static_cast<const void*>(lists.GetItem(i)) : static_cast<const void*>(lists.GetSpace(i));
      };
      if (frame.next - 1 < count && at(frame.next - 1) == listed) return;
      for (uint32_t i = std::min(frame.next - 1, count); i-- > 0;)
        if (at(i) == listed) {
          frame.next = i + 1;
          return;
        }
      frame.next = std::min(frame.next - 1, count);
    };
    auto* inner = dynamic_cast<SpaceSerializer*>(s);
    if (!inner || !enters(inner)) {
      other(s);
      keepPlace();
      continue;
    }
    own(inner);
    keepPlace();
    SpaceSerializer* represented = inner->Represented();
    if (represented && path.size() < kMaxTransformSteps && onPath.insert(represented).second)
      path.push_back(Frame{represented, inner, 0, false});
    else
      after(inner);
  }
}

bool SpaceSerializer::WalkedInto(const SpaceSerializer* space) {
  return typeid(*space) == typeid(SpaceSerializer);
}

uint32_t SpaceSerializer::Notify(void* context, uint32_t flags) {
  uint32_t bits = CommonSerializer::Notify(context, flags);
  WalkSubSerializers(
      WalkedInto, [&](SpaceSerializer* s) { bits |= s->CommonSerializer::Notify(context, flags); },
      [](SpaceSerializer*) {}, [&](ItemSerializer* s) { bits |= s->Notify(context, flags); });
  return bits;
}

void SpaceSerializer::BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object) {
  CommonSerializer::BroadcastPreOrder(argument, record, object);
  WalkSubSerializers(
      WalkedInto, [&](SpaceSerializer* s) { s->CommonSerializer::BroadcastPreOrder(argument, record, object); },
      [](SpaceSerializer*) {}, [&](ItemSerializer* s) { s->BroadcastPreOrder(argument, record, object); });
}

void SpaceSerializer::BroadcastPostOrder(intptr_t argument, intptr_t argument2) {
  WalkSubSerializers(
      WalkedInto, [](SpaceSerializer*) {},
      [&](SpaceSerializer* s) { s->CommonSerializer::BroadcastPostOrder(argument, argument2); },
      [&](ItemSerializer* s) { s->BroadcastPostOrder(argument, argument2); });
  CommonSerializer::BroadcastPostOrder(argument, argument2);
}

bool SpaceSerializer::NotifiesInWalk() const { return typeid(*this) == typeid(SpaceSerializer); }

void SpaceSerializer::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                     ZSLObject* object) {
  // The own controllers, then each sub-serializer; a space whose class
  // takes the message in this walk is entered, other classes are asked
  // through their own virtual.
  CommonSerializer::OnExtendNotify(message, text, argument, object);
  WalkSubSerializers(
      [](SpaceSerializer* s) { return s->NotifiesInWalk(); },
      [&](SpaceSerializer* s) { s->CommonSerializer::OnExtendNotify(message, text, argument, object); },
      [](SpaceSerializer*) {}, [&](ItemSerializer* s) { s->OnExtendNotify(message, text, argument, object); });
}

void SpaceSerializer::AttachScene(S3DScene* scene, int32_t width, int32_t height) {
  CommonSerializer::AttachScene(scene, width, height);
  WalkSubSerializers(
      WalkedInto, [&](SpaceSerializer* s) { s->CommonSerializer::AttachScene(scene, width, height); },
      [](SpaceSerializer*) {}, [&](ItemSerializer* s) { s->AttachScene(scene, width, height); });
}

void SpaceSerializer::DetachScene(S3DScene* scene) {
  CommonSerializer::DetachScene(scene);
  WalkSubSerializers(
      WalkedInto, [&](SpaceSerializer* s) { s->CommonSerializer::DetachScene(scene); }, [](SpaceSerializer*) {},
      [&](ItemSerializer* s) { s->DetachScene(scene); });
}

void SpaceSerializer::OnUpdateFrame(double time, intptr_t argument) {
  // The children first, then the space's own controllers; an ignored space
  // updates only the controllers that ask and none of its children. A
  // child of this very class is walked with a stack of our own (the same
  // order), one of another class asked through its own virtual.
  if (IsDeferred()) {
    UpdateControllers(argument, Controller::ctrlUpdateWhileIgnored, 0, time);
    return;
  }
  struct Frame {
    SpaceSerializer* space;
    uint32_t next;
  };
  std::vector<Frame> path{Frame{this, 0}};
  while (!path.empty()) {
    Frame& frame = path.back();
    SpaceSerializer* space = frame.space;
    if (frame.next >= space->m_children.GetLength()) {
      path.pop_back();
      space->UpdateControllers(argument, 0xFF, UINT32_MAX, time);
      continue;
    }
    ItemSerializer* child = space->m_children[frame.next++];
    if (!child) continue;
    auto* inner = dynamic_cast<SpaceSerializer*>(child);
    if (!inner || inner->GetRuntimeClass() != &m_RuntimeClass) {
      child->OnUpdateFrame(time, argument);
    } else if (inner->IsDeferred()) {
      inner->UpdateControllers(argument, Controller::ctrlUpdateWhileIgnored, 0, time);
    } else {
      path.push_back(Frame{inner, 0});
    }
  }
}

// --- children element

void SpaceSerializer::AddItemChildOf(SpaceSerializer* owner, ItemSerializer* object, const char16_t* name) {
  // Owned once: a listed child is not taken again (it would be deleted
  // twice), nor a space the tree refuses (the owner itself or one of its
  // ancestors would own itself). Only an object linked here already (or
  // one that is neither space nor item) can be a listed child, so a plain
  // addition searches nothing.
  if (!owner || !object) return;
  SpaceSerializer* represented = owner->Represented();
  SpaceSerializer* target = represented ? represented : owner;
  auto* space = dynamic_cast<S3DScene::Space*>(object);
  auto* item = space ? nullptr : dynamic_cast<S3DScene::Item*>(object);
  const S3DScene::Space* linkedUnder = space ? space->GetOwnerSpace() : item ? item->GetOwnerSpace() : nullptr;
  if ((linkedUnder == target || (!space && !item)) && owner->m_children.IndexOf(object) >= 0) return;
  if (space) {
    if (!target->AddSpace(space)) return;
  } else if (item) {
    target->AddItem(item);
  }
  if (name && *name) object->SetName(name);
  owner->m_children.Add(object);
  object->NotifyAll(this);
}

int32_t SpaceSerializer::KeepElement(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                                     SXMLDocument& element) {
  return ReadChildren(composer, composition, parent, element);
}

int32_t SpaceSerializer::ReadChildren(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer*,
                                      SXMLDocument& element) {
  if (element.GetTagName() != u"children") return 1;
  m_children.RemoveAll();
  if (SpaceSerializer* represented = Represented()) {
    while (represented->GetSpaceCount()) represented->RemoveSpace(represented->GetSpace(0));
  }
  const bool embedded = IsEmbedded();
  SpaceSerializer* attacher = composition ? composition : this;
  int32_t result = 0;
  for (uint32_t n = 0; n < element.GetChildCount(); ++n) {
    SXMLDocument* child = element.GetChildAt(n);
    if (!child || child->GetTagType() != 1) continue;
    MSystem::SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    if (embedded && id->GetCharAt(0) == u'@') continue;
    ItemSerializer* object = composer ? composer->CreateItem(child->GetTagName().GetString()) : nullptr;
    if (!object) continue;
    attacher->AddItemChildOf(this, object, id->GetString());
    if (int32_t r = object->ReadElement(composer, composition, this, *child)) result = r;
  }
  return result;
}

int32_t SpaceSerializer::WriteChildren(intptr_t argument, SXMLDocument& element, uint32_t writeFlags) {
  // Each sub-serializer into an element of its own under "children",
  // dropped when it fails (the last failure is the result). A space of
  // this very class writes its own part, then its children, walked with a
  // stack of our own in the same order; other classes write through their
  // own virtual.
  struct Frame {
    SpaceSerializer* space;
    SXMLDocument* children;  // the "children" element being filled
    uint32_t next;           // the sub-serializer index
    int32_t own;             // the space's own part's result
    int32_t result;          // the children's last failure
    SXMLDocument* element;   // the space's element in its parent's list (null at the top)
  };
  std::vector<Frame> path{Frame{this, element.GetOrAddElement(u"children"), 0, 0, 0, nullptr}};
  for (;;) {
    Frame& frame = path.back();
    SpaceSerializer* space = frame.space;
    SpaceSerializer* represented = space->Represented();
    const uint32_t spaces = represented ? represented->GetSpaceCount() : 0;
    const uint32_t count = represented ? spaces + represented->GetItemCount() : 0;
    if (frame.next >= count) {
      if (path.size() == 1) return frame.result;
      const int32_t r = frame.result ? frame.result : frame.own;
      SXMLDocument* done = frame.element;
      path.pop_back();
      Frame& parent = path.back();
      if (r) {
        delete done;
        parent.result = r;
      } else {
        parent.children->AddChild(done);
      }
      continue;
    }
    const uint32_t index = frame.next++;
    ItemSerializer* s =
        index < spaces ? dynamic_cast<ItemSerializer*>(represented->GetSpace(index))
                       : dynamic_cast<ItemSerializer*>(represented->GetItem(index - spaces));
    if (!s) continue;
    SXMLDocument* child = frame.children->CreateElement();
    auto* inner = dynamic_cast<SpaceSerializer*>(s);
    if (inner && inner->GetRuntimeClass() == &m_RuntimeClass) {
      const int32_t own = inner->CommonSerializer::WriteElement(argument, *child, writeFlags);
      SXMLDocument* innerChildren = child->GetOrAddElement(u"children");
      path.push_back(Frame{inner, innerChildren, 0, own, 0, child});
      continue;
    }
    if (int32_t r = s->WriteElement(argument, *child, writeFlags)) {
      delete child;
      frame.result = r;
    } else {
      frame.children->AddChild(child);
    }
  }
}

int32_t SpaceSerializer::WriteElement(intptr_t argument, SXMLDocument& element, uint32_t writeFlags) {
  const int32_t own = CommonSerializer::WriteElement(argument, element, writeFlags);
  const int32_t children = WriteChildren(argument, element, writeFlags);
  return children ? children : own;
}

}  // namespace MirelGL
