// The indirect mesh builder item (s3d_indirect_mesh_builder.h).
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"

namespace MirelGL {

using Builder = S3DIndirectMeshBuilderSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;

ZSLRuntimeClass Builder::m_RuntimeClass = {
    "MirelGL::S3DIndirectMeshBuilderSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DIndirectMeshBuilderSerializer); }};
const ZSLRuntimeClass* Builder::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Builder::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The object has two class chains, the scene item's and the composer serializer's, and belongs to
// the classes of both.
bool Builder::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* Builder::DynamicCast(const ZSLRuntimeClass* rc) {
  // The two chains have separate ZSLObject roots, so the pointer returned depends on which chain
  // holds rc. The item chain is asked first and wins for a class found in both.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

namespace {

// The item root of an object, from a pointer to either root.
S3DScene::Item* ItemRootOf(ZSLObject* object, const ZSLRuntimeClass* rc) {
  ZSLObject* root = object ? object->DynamicCast(rc) : nullptr;
  // The downcast is valid only when DynamicCast answered with the item root, so rc has to be a
  // class of the item chain, as both callers' records are.
  return root ? static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root)) : nullptr;
}

S3DSceneComposer::Composition* CompositionOf(S3DSceneComposer::SpaceSerializer* space) {
  // Null when there is no space or when the space is not a composition; callers test for that.
  return dynamic_cast<S3DSceneComposer::Composition*>(space);
}

}  // namespace

Builder* Builder::FromObject(ZSLObject* object) {
  return static_cast<Builder*>(ItemRootOf(object, &m_RuntimeClass));
}

const PROPERTY_DESCRIPTOR Builder::kOwnProperties[1] = {
    {u"mesh_target", typeSelector, 0x1005, u"メッシュ出力先", nullptr, 0.0, 1.0},
};
const PROPERTY_DESCRIPTOR_LIST Builder::kChain = {&ItemCommonSerializer::kItemChain, 1, kOwnProperties};

Builder::S3DIndirectMeshBuilderSerializer() : ItemBasicSerializer(u"mesh_indirect", &kChain) {
  S3DScene::Item::SetDrawLayer(S3DScene::phasePrerender);
}

Builder::~S3DIndirectMeshBuilderSerializer() = default;

const char16_t* Builder::GetString(uint32_t index) {
  if (index == kTargetProperty) return m_targetName.GetString();
  return index == 17 ? ItemCommonSerializer::GetString(index) : nullptr;
}

void Builder::SetString(uint32_t index, const char16_t* text) {
  if (index != kTargetProperty) {
    ItemCommonSerializer::SetString(index, text);
    return;
  }
  // Null counts as empty. The same path set again returns here and does not search anew; a search
  // for an unchanged path comes from Notify.
  if (m_targetName.Compare(text ? text : u"") == 0) return;
  m_targetName.SetString(text ? text : u"");
  // The result is dropped on purpose of the flow: the new path stays stored even when nothing is
  // found, and Notify with bit 1 tries it again.
  ResolveTarget();
}

bool Builder::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kTargetProperty) return ItemCommonSerializer::GetChoiceList(index, out);
  // Without a composition nothing is added to the list, yet the property still counts as a choice.
  if (S3DSceneComposer::Composition* c = CompositionOf(GetComposition()))
    c->EnumerateItemPaths(out, &S3DMeshBufferItemSerializer::m_RuntimeClass, nullptr);
  return true;
}

bool Builder::IsPropertyEnabled(uint32_t index) {
  // Of 3 to 17 just 6, 12, 13 and 14 stay enabled; 0 to 2, 18 and the target path are enabled as
  // well.
  if (index >= 3 && index <= 17) return index == 6 || index == 12 || index == 13 || index == 14;
  return index <= 2 || index == 18 || index == kTargetProperty;
}

const char16_t* Builder::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : category == 1 ? u"メッシュ出力" : nullptr;
}

uint32_t Builder::Notify(void* context, uint32_t flags) {
  uint32_t result = ItemBasicSerializer::Notify(context, flags);
  if ((flags & 2) && !ResolveTarget()) result |= 2;
  return result;
}

void Builder::SetTarget(S3DSceneComposer::ItemSerializer* item, const char16_t* path) {
  // The path is not checked against the item. A later ResolveTarget goes by the path and may
  // replace this reference.
  m_target = ItemRootOf(item, &S3DScene::Item::m_RuntimeClass);
  m_wroteKept = false;
  m_targetName.SetString(path ? path : u"");
}

S3DMeshBufferItemSerializer* Builder::GetTargetMeshBuffer() const {
  // ResolveTarget accepts any item at the path, so the kind is tested here, at each use.
  return S3DMeshBufferItemSerializer::FromObject(m_target.Get());
}

bool Builder::ResolveTarget() {
  if (m_targetName.IsEmpty()) {
    m_target = static_cast<S3DScene::Item*>(nullptr);
    m_wroteKept = false;
    return true;
  }
  S3DSceneComposer::Composition* c = CompositionOf(GetComposition());
  S3DSceneComposer::ItemSerializer* hit = c ? c->FindItemByPath(m_targetName.GetString()) : nullptr;
  S3DScene::Item* item = ItemRootOf(hit, &S3DScene::Item::m_RuntimeClass);
  if (!item) return false;
  // Finding the same item again must keep the mark, or a kept target would receive a second copy
  // of the meshes.
  if (item != m_target.Get()) m_wroteKept = false;
  m_target = item;
  return true;
}

int32_t Builder::GetTransparency() {
  S3DColor color{0x00FFFFFFu, 0u};
  GetItemColor(color);
  const int32_t a = static_cast<int32_t>(color.rgbMul >> 24);
  // The shift adds 1 from alpha 128 up, so that 255 reaches 0: alpha 127 gives 129, 128 gives 127
  // and 255 gives 256 - 255 - 1 = 0.
  return 256 - a - (a >> 7);
}

void Builder::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  S3DMeshBufferItemSerializer* target = layer == S3DScene::phasePrerender &&
                                                (S3DScene::Item::GetItemFlags() & S3DScene::Item::itemRender)
                                            ? GetTargetMeshBuffer()
                                            : nullptr;
  if (target) {
    // What earlier calls asked to add or remove goes first, outside any lock.
    ProcessPendingControllers();
    // Held until the transformations are popped, since the buffer list belongs to the target and
    // changes under this lock.
    MSystem::SCriticalSection::AutoLock hold(&target->GetLock());
    uint32_t count = 0;
    S3DVertexBufferInterface* const* buffers = target->GetVertexBuffers(count);
    // A kept target still holds what was written since its last refill.
    const bool kept = target->GetMeshMode() != S3DMeshBufferItemSerializer::meshDynamic;
    // After a write at refill count 5 a kept target is left alone until its count reads 6.
    if (kept && m_wroteKept && m_wroteRefill == target->GetRefillCount()) buffers = nullptr;
    if (buffers && count) {
      // Noted only when there are buffers to write, so an empty list does not use up the turn. A
      // dynamic target stores false here.
      m_wroteKept = kept;
      m_wroteRefill = target->GetRefillCount();
      // The builder in the target's frame.
      S3DMatrix matrix, wanted;
      S3DVector position, wantedPosition;
      GetGlobalTransform(wanted, wantedPosition);
      target->SetGlobalTransform(matrix, position, wanted, wantedPosition);
      S3DColor color{0x00FFFFFFu, 0u};
      GetItemColor(color);
      const int32_t transparency = GetTransparency();
      // Each buffer gets its own push, matched by the pop below; without the pop the builder's
      // placement would stay on the target's stack.
      for (uint32_t i = 0; i < count; ++i) {
        buffers[i]->PushTransformation();
        buffers[i]->SetMatrixTransformation(matrix, position, &color, transparency);
      }
      S3DInvokeMeshControllersFor(scene, this, target, buffers, count, false);
      for (uint32_t i = 0; i < count; ++i) buffers[i]->PopTransformation();
    }
  }
  // Runs for every layer and after the target's lock has been released.
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
}

}  // namespace MirelGL
