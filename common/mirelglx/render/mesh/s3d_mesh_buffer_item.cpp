// The mesh-buffer item: properties, slots, the frame and the two
// interfaces (rules in the header).
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"

namespace MirelGL {

using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using Controller = S3DSceneComposer::Controller;
using MeshItem = S3DMeshBufferItemSerializer;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Four 32-bit words, as GetVectorX writes them.
constexpr uint32_t kMeshHeaderSize = 16;

}  // namespace

// ---------------------------------------------------------------- tables

#define MGLX_MESH_MATERIAL_HELP u"描画に使用するマテリアルを指定します"
#define MGLX_MESH_DATA_HELP u"静的なメッシュデータ"
// The order of the rows sets the property indices, so a row added or moved shifts those after it.
// Slots 0 to 3 have a material row and a mesh row each.
const PROPERTY_DESCRIPTOR MeshItem::kMeshProperties[kOwnPropertyCount] = {
    {u"dynamic_mesh", typeSelector, 0x1005, u"動的メッシュ", u"メッシュバッファの更新モードを指定します", 0, 0},
    {u"material_count", typeInteger, 0x1011, u"マテリアル数", nullptr, 0, 0},
    {u"material", typeCommand, 0x1005, u"マテリアル[0]", MGLX_MESH_MATERIAL_HELP, 0, 0},
    {u"mesh_data", typeBinary, 0x1001, u"メッシュ[0]", MGLX_MESH_DATA_HELP, 0, 0},
    {u"material1", typeCommand, 0x1005, u"マテリアル[1]", MGLX_MESH_MATERIAL_HELP, 0, 0},
    {u"mesh_data1", typeBinary, 0x1001, u"メッシュ[1]", MGLX_MESH_DATA_HELP, 0, 0},
    {u"material2", typeCommand, 0x1005, u"マテリアル[2]", MGLX_MESH_MATERIAL_HELP, 0, 0},
    {u"mesh_data2", typeBinary, 0x1001, u"メッシュ[2]", MGLX_MESH_DATA_HELP, 0, 0},
    {u"material3", typeCommand, 0x1005, u"マテリアル[3]", MGLX_MESH_MATERIAL_HELP, 0, 0},
    {u"mesh_data3", typeBinary, 0x1001, u"メッシュ[3]", MGLX_MESH_DATA_HELP, 0, 0},
    {u"enable_collider", typeBoolean, 0x1001, u"当たり判定", u"メッシュを当たり判定として設定します", 0, 0},
    {u"collider_classes", typeInteger, 0x1021, u"衝突フラグ",
     u"当たり判定の対象を判別するためのビット集合を指定する。\nシステム既定値として 0x01 が形状、0x02 が移動障壁として定義済み。\n"
     u"0x04 は当たり判定（敵）、0x08 は（敵）攻撃当たり判定、0x10 はイベント発生判定として推奨。\n"
     u"0x10～0x80 は未定義の予約領域で、0x0100 以上がユーザー領域である。",
     0, 0},
    {u"collision_alpha", typeInteger, 0x1001, u"当たり判定α閾値",
     u"インスタンスのα値がこの値以上の時に当たり判定を有効にする", 0, 0},
    {u"visible_mask", typeInteger, 0x1021, u"表示マスク", u"表示するマテリアルのビットマスクを指定します。", 0, 0},
    {u"collider_mask", typeInteger, 0x1021, u"当たり判定マスク",
     u"当たり判定対象とするマテリアルのビットマスクを指定します。", 0, 0},
    {u"enable_instancing", typeBoolean, 0x2001, u"複数描画有効", u"インスタンシング描画を行います", 0, 0},
    {u"instancing", typeBinary, 0x2001, u"インスタンス", nullptr, 0, 0},
    {u"instance_rotate", typeRotation, 0x2001, u"回転", nullptr, 0, 0},
    {u"instance_zoom", typeZoom, 0x2001, u"拡大", nullptr, 0, 0},
    {u"sorting_method", typeSelector, 0x2005, u"ソート", nullptr, 0, 0},
    {u"culling_method", typeSelector, 0x2015, u"カリング", nullptr, 0, 0},
    {u"culling_near_z", typeScalar, 0x2001, u"カリング最近ｚ", nullptr, 0, 0},
    {u"culling_far_z", typeScalar, 0x2001, u"カリング最遠ｚ", nullptr, 0, 0},
    {u"culling_offset", typeScalar, 0x2001, u"カリングオフセット", nullptr, 0, 0},
    {u"culling_angle_gap", typeScalar, 0x2001, u"カリング遊び角", u"カリングを行わない追加の遊び視野角[deg]", 0, 0},
};
#undef MGLX_MESH_MATERIAL_HELP
#undef MGLX_MESH_DATA_HELP
const PROPERTY_DESCRIPTOR_LIST MeshItem::kMeshChain = {&ItemCommonSerializer::kItemChain, kOwnPropertyCount,
                                                       kMeshProperties};
// The null entry ends the table; GetChoiceList stops its loop there.
const MSystem::KEYWORD_ENTRY MeshItem::kMeshModeNames[] = {
    {u"static", meshStatic}, {u"updatable", meshUpdatable}, {u"dynamic", meshDynamic}, {nullptr, 0}};

// ---------------------------------------------------------------- class records

ZSLRuntimeClass MeshItem::m_RuntimeClass = {"MirelGL::S3DMeshBufferItemSerializer",
                                            &ItemBasicSerializer::m_RuntimeClass,
                                            []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new MeshItem); }};
const ZSLRuntimeClass* MeshItem::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MeshItem::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// Besides the item and serializer chains, the particle target and instancing interfaces count as
// kinds of this object.
bool MeshItem::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* MeshItem::DynamicCast(const ZSLRuntimeClass* rc) {
  // The interfaces first by their own records (their shared roots are the
  // item's), then the item chain, then the serializer's.
  if (rc == &S3DParticleRenderTarget::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
  if (rc == &S3DInstancingItemInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(this));
  // Shared ancestors resolve to the item root here, before the serializer chain is asked, so one
  // class gives one pointer.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

MeshItem* MeshItem::FromObject(ZSLObject* object) {
  // Asking for this class's own record makes DynamicCast answer with the item root, which is what
  // the chain of downcasts below starts from.
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<MeshItem*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root))) : nullptr;
}

// ---------------------------------------------------------------- life

MeshItem::S3DMeshBufferItemSerializer() : ItemBasicSerializer(u"mesh_buffer", &kMeshChain) {
  // The prepare step every frame; drawn in its layer (collision follows
  // "enable_collider").
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemUpdateFrame |
                               S3DScene::Item::itemRender);
  // The layers are added to the mask already set; OnItemRenderEvent does its work in the two
  // prerender phases.
  SetLayerMask(GetLayerMask() | kPrerenderLayers);
  // The collision buffer carries the item pointer as user data, in the S3DScene::Item form;
  // RebuildCollision attaches the same form.
  m_collision.AttachMeshUserData(static_cast<S3DScene::Item*>(this));
  // One slot exists from the start, and SetMaterialCount does not go below one.
  SetMaterialCount(1);
}

MeshItem::~S3DMeshBufferItemSerializer() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_collision.ClearBuffer();
  m_vertexBuffers.RemoveAll();
  m_meshData.RemoveAll();
}

void MeshItem::SetMaterialCount(int32_t count) {
  // A count of 0 or -3 becomes 1, and one above kMaxSlots becomes kMaxSlots.
  const uint32_t n = static_cast<uint32_t>(count < 1 ? 1 : count > int32_t{kMaxSlots} ? int32_t{kMaxSlots} : count);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const uint32_t old = m_vertexBuffers.GetLength();
  m_meshData.SetLength(n);
  m_vertexBuffers.SetLength(n);
  m_bufferList.SetLength(n);
  // Slots that were there before keep their mesh data and buffer; just the new ones are created.
  // When the count shrinks the loop does not run.
  for (uint32_t i = old; i < n; ++i) {
    m_meshData.SetAt(i, new S3DMeshData);
    auto* vb = new S3DVertexBuffer;
    if (vb) vb->SetBufferControlFlags(kSlotBufferFlags);
    m_vertexBuffers.SetAt(i, vb);
  }
  // Material references past the count are dropped but their names stay, so a count raised again
  // can find the same materials through ResolveMaterials.
  for (uint32_t i = n; i < kMaxSlots; ++i) m_materials[i] = nullptr;
  m_materialCount = static_cast<int32_t>(n);
  m_meshChanged = true;
}

void MeshItem::SetMaterialAt(S3DMaterial* material, const char16_t* name, uint32_t slot) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // A slot past the count is ignored, and neither the material nor the name is stored.
  if (slot >= static_cast<uint32_t>(m_materialCount)) return;
  m_materials[slot] = material;
  m_materialNames[slot] = name;
}

// ---------------------------------------------------------------- properties

S3DMatrix& MeshItem::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index == propInstanceRotate) return m_instancing.GetBaseRotation().GetMatrix(out);
  if (index == 1) return ItemBasicSerializer::GetMatrix(out, index);
  out = S3DMatrix();
  return out;
}

void MeshItem::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == propInstanceRotate) {
    // The instancing data has a lock of its own, apart from the item's m_lock, and changes to it
    // are made under that lock.
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    m_instancing.SetBaseRotation(S3DQuaternion(value));
    // The collision is not rebuilt here; the flag makes the next RebuildCollision do it, so
    // several changes cost one rebuild.
    m_collisionStale = true;
    return;
  }
  ItemBasicSerializer::SetMatrix(index, value);
}

S3DVector& MeshItem::GetVector(S3DVector& out, uint32_t index) {
  if (index == propInstanceZoom) return out = m_instancing.GetBaseScale();
  return ItemBasicSerializer::GetVector(out, index);
}

void MeshItem::SetVector(uint32_t index, const S3DVector& value) {
  if (index == propInstanceZoom) {
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    m_instancing.SetBaseScale(value);
    m_collisionStale = true;
    return;
  }
  ItemBasicSerializer::SetVector(index, value);
}

double MeshItem::GetScalar(uint32_t index) {
  switch (index) {
    case 3: return ItemBasicSerializer::GetScalar(index);
    case propCullingNearZ: return m_instancing.GetNearDistance();
    case propCullingFarZ: return m_instancing.GetFarDistance();
    // The offset and the angle gap are kept by the item as doubles and narrowed to float when the
    // render list is built; the two distances live in the instancing data.
    case propCullingOffset: return m_cullingOffset;
    case propCullingAngleGap: return m_cullingAngleGap;
    default: return 0.0;
  }
}

void MeshItem::SetScalar(uint32_t index, double value) {
  switch (index) {
    case 3: ItemBasicSerializer::SetScalar(index, value); break;
    case propCullingNearZ: m_instancing.SetNearDistance(static_cast<float>(value)); break;
    case propCullingFarZ: m_instancing.SetFarDistance(static_cast<float>(value)); break;
    case propCullingOffset: m_cullingOffset = value; break;
    case propCullingAngleGap: m_cullingAngleGap = value; break;
    default: break;
  }
}

int32_t MeshItem::GetInteger(uint32_t index) {
  switch (index) {
    case 18: return ItemBasicSerializer::GetInteger(index);
    case propMaterialCount: return m_materialCount;
    case propColliderClasses: return static_cast<int32_t>(m_colliderClasses);
    case propCollisionAlpha: return m_collisionAlpha;
    case propVisibleMask: return static_cast<int32_t>(m_visibleMask);
    case propColliderMask: return static_cast<int32_t>(m_colliderMask);
    default: return 0;
  }
}

void MeshItem::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case 18: ItemBasicSerializer::SetInteger(index, value); break;
    case propMaterialCount:
      // The count goes first: ResolveMaterials then covers the new slots and attaches their
      // materials to the buffers just created.
      SetMaterialCount(value);
      ResolveMaterials();
      break;
    case propColliderClasses:
      m_colliderClasses = static_cast<uint32_t>(value);
      m_collisionStale = true;
      break;
    case propCollisionAlpha:
      m_collisionAlpha = value;
      m_collisionStale = true;
      break;
    // Read at each draw, so nothing needs rebuilding, while the collider mask decides what the
    // collision buffer contains and marks it stale.
    case propVisibleMask: m_visibleMask = static_cast<uint32_t>(value); break;
    case propColliderMask:
      m_colliderMask = static_cast<uint32_t>(value);
      m_collisionStale = true;
      break;
    default: break;
  }
}

bool MeshItem::GetBoolean(uint32_t index) {
  if (index == propEnableCollider) return m_enableCollider;
  if (index == propEnableInstancing) return m_enableInstancing;
  return ItemBasicSerializer::GetBoolean(index);
}

void MeshItem::SetBoolean(uint32_t index, bool value) {
  if (index == propEnableCollider) {
    m_enableCollider = value;
    m_collisionStale = true;
    // The item flag has to follow the property, or the flag and m_enableCollider would disagree
    // about whether this item collides.
    const uint32_t flags = S3DScene::Item::GetItemFlags();
    S3DScene::Item::SetItemFlags(value ? (flags | S3DScene::Item::itemCollision)
                                       : (flags & ~S3DScene::Item::itemCollision));
  } else if (index == propEnableInstancing) {
    m_enableInstancing = value;
    m_collisionStale = true;
  } else {
    ItemBasicSerializer::SetBoolean(index, value);
  }
}

const char16_t* MeshItem::GetString(uint32_t index) {
  if (index == 17) return ItemBasicSerializer::GetString(index);
  if (index == propDynamicMesh) return MSystem::GetKeywordOfValue(kMeshModeNames, m_meshMode);
  // Returns the stored name whether or not a material was found under it.
  if (IsMaterialProperty(index)) return m_materialNames[SlotOf(index)].GetString();
  if (IsMeshProperty(index)) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    S3DMeshData* data = m_meshData.GetAt(SlotOf(index));
    // A slot past the count has no set: its text is empty.
    if (!data) return u"";
    // The text is copied into a member so that the pointer outlives the lock. The next request for
    // mesh text, of any slot, overwrites it.
    m_textScratch = data->GetText();
    return m_textScratch.GetString();
  }
  // The instance text comes from the instancing data, not from a copy held by the item.
  if (index == propInstancing) return m_instancing.GetInstanceText();
  if (index == propSortingMethod)
    return MSystem::GetKeywordOfValue(S3DItemInstancingSerializer::kSortModeNames, m_instancing.GetSortMode());
  if (index == propCullingMethod)
    return MSystem::GetKeywordOfValue(S3DItemInstancingSerializer::kCullingModeNames, m_instancing.GetCullingMode());
  return nullptr;
}

void MeshItem::SetString(uint32_t index, const char16_t* text) {
  if (index == propDynamicMesh) {
    int32_t found = -1;
    const int64_t mode = MSystem::GetKeywordValue(kMeshModeNames, text, m_meshMode, &found);
    // An unknown keyword leaves found at -1 and the mode as it was; naming the current mode again
    // does not cause a refill.
    if (found >= 0 && mode != m_meshMode) {
      m_meshMode = static_cast<int32_t>(mode);
      m_meshChanged = true;
    }
    return;
  }
  if (IsMaterialProperty(index)) {
    {
      // The inner block ends the lock before ResolveMaterials runs, because its lookups must not
      // be made while this lock is held.
      MSystem::SCriticalSection::AutoLock hold(&m_lock);
      MSystem::SString& name = m_materialNames[SlotOf(index)];
      if (name == text) return;
      name = text;
    }
    ResolveMaterials();
    return;
  }
  if (IsMeshProperty(index)) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    S3DMeshData* data = m_meshData.GetAt(SlotOf(index));
    if (!data) return;  // no slot: nothing stored
    data->SetText(text);
    // New mesh data reaches the vertex buffers at the next refill, and the collision follows from
    // those buffers.
    m_meshChanged = true;
    m_collisionStale = true;
    return;
  }
  if (index == propInstancing) {
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    m_instancing.DecodeInstanceText(text);
    m_collisionStale = true;
    return;
  }
  if (index == propSortingMethod) {
    m_instancing.SetSortModeByName(text);
    return;
  }
  if (index == propCullingMethod) {
    m_instancing.SetCullingModeByName(text);
    return;
  }
  ItemBasicSerializer::SetString(index, text);
}

uint32_t MeshItem::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (IsMeshProperty(index)) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    S3DMeshData* data = m_meshData.GetAt(SlotOf(index));
    if (!data) return 0;
    uint32_t directory = 0;
    const uint32_t whole = data->MeasureBlock(directory);
    if (whole == 0) return 0;
    // A null buffer asks for the size. A caller then comes back with exactly that size, or with 16
    // for the header alone; any other size gets 0.
    if (!buffer) return whole;
    if (size == kMeshHeaderSize) {
      // The header alone, always of the item's own format.
      const uint32_t header[4] = {S3DMeshData::kFormat, 0, whole - kMeshHeaderSize, 0};
      std::memcpy(buffer, header, sizeof header);
      return kMeshHeaderSize;
    }
    if (size != whole) return 0;
    // Bytes that WriteBlock does not set reach the caller as zero and not as leftover memory.
    std::memset(buffer, 0, size);
    return data->WriteBlock(buffer, size, directory) ? whole : 0;
  }
  if (index == propInstancing) {
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    return m_instancing.GetBinaryProperty(buffer, size);
  }
  return ItemBasicSerializer::GetVectorX(buffer, size, index);
}

uint32_t MeshItem::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (IsMeshProperty(index)) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    S3DMeshData* data = m_meshData.GetAt(SlotOf(index));
    // A refused block keeps the set and reports nothing taken.
    if (!data || !data->ReadBlock(buffer, size)) return 0;
    m_meshChanged = true;
    m_collisionStale = true;
    return size;
  }
  if (index == propInstancing) {
    // The block is checked before the lock is taken and before the instances change, so a partial
    // one leaves them as they were.
    if (!S3DMeshItemShared::IsWholeInstanceBlock(buffer, size)) return 0;
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    const uint32_t taken = m_instancing.SetBinaryProperty(buffer, size);
    // A block that was not taken changes nothing, so the collision stays valid.
    if (taken) m_collisionStale = true;
    return taken;
  }
  return ItemBasicSerializer::SetVectorX(index, buffer, size);
}

bool MeshItem::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propDynamicMesh || index == propSortingMethod || index == propCullingMethod) {
    const MSystem::KEYWORD_ENTRY* table = index == propDynamicMesh     ? kMeshModeNames
                                          : index == propSortingMethod ? S3DItemInstancingSerializer::kSortModeNames
                                                                       : S3DItemInstancingSerializer::kCullingModeNames;
    // Walks to the null keyword that ends each of the three tables.
    for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  if (IsMaterialProperty(index)) {
    S3DMeshItemShared::ListMaterialNames(GetComposer(), out);
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

const char16_t* MeshItem::GetTypeName() { return u"Quillon4.SceneMeshBuffer"; }

bool MeshItem::IsPropertyEnabled(uint32_t index) {
  if (index >= 7 && index <= 10) return false;
  // With a count of 2 the rows of slot 1 are enabled and those of slots 2 and 3 are not. Slot 0
  // lies outside this test and stays enabled.
  if (index >= propMaterial1 && index <= propMeshData3) return SlotOf(index) < static_cast<uint32_t>(m_materialCount);
  return true;
}

const char16_t* MeshItem::GetGroupCaption(uint32_t category) {
  switch (category) {
    case 0: return u"基本設定";
    case 1: return u"メッシュ";
    case 2: return u"複数描画";
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- serializer events

void MeshItem::OnAttachController(Controller* controller) {
  // A controller that makes meshes changes what the buffers should hold, so a kept mesh must be
  // refilled and generated again; other controllers leave it alone.
  if (S3DMeshInterfaceOf(controller)) m_meshChanged = true;
  ItemBasicSerializer::OnAttachController(controller);
}

void MeshItem::OnDetachController(Controller* controller) {
  // The detached controller's geometry is still in the buffers, and the refill this asks for is
  // what removes it.
  if (S3DMeshInterfaceOf(controller)) m_meshChanged = true;
  ItemBasicSerializer::OnDetachController(controller);
}

uint32_t MeshItem::Notify(void* context, uint32_t flags) {
  const uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Materials are looked up again by name on this bit; a name that finds nothing does not alter
  // the result returned.
  if (flags & 1) ResolveMaterials();
  return result;
}

void MeshItem::ApplyParameters(double time, int32_t mode) {
  ItemBasicSerializer::ApplyParameters(time, mode);
  // A dynamic mesh may differ after each parameter step, so its collision is taken as outdated
  // even when no property was set.
  if (m_meshMode == meshDynamic) m_collisionStale = true;
  if (mode == 3) {
    m_meshChanged = true;
    // Under the same locks as the frame's gathering: a frame on another
    // thread may be drawing the generated instances.
    ControllerWalk walk(*this);
    // Passes true where the per-frame gathering in CollectFrameInstances passes false.
    S3DMeshItemShared::GatherInstances(*this, m_lock, m_instancing, true);
  }
}

// ---------------------------------------------------------------- slots and buffers

S3DVertexBufferInterface* const* MeshItem::GetVertexBuffers(uint32_t& count) {
  // Also entered by callers that already hold m_lock, such as GenerateControllerMeshes, so the
  // lock has to allow re-entry by the same thread.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  count = m_vertexBuffers.GetLength();
  // The array returned is a member, rebuilt on each call. Keep m_lock while using it, since
  // SetMaterialCount can resize it or remove the buffers it points to.
  m_bufferList.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) m_bufferList[i] = m_vertexBuffers.GetAt(i);
  return m_bufferList.GetData();
}

void MeshItem::FillVertexBuffers(S3DScene* context, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  // Fills the caller's buffers with mesh data and controller meshes; the item's own buffers and
  // its change flag stay untouched.
  ProcessPendingControllers();
  ControllerWalk walk(*this);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Stops at the shorter of the two lists, so extra buffers get no stored mesh data. Null buffers
  // skip the loop.
  for (uint32_t i = 0; buffers && i < count && i < m_meshData.GetLength(); ++i)
    m_meshData.GetAt(i)->AddToVertexBuffer(buffers[i]);
  InvokeGenerateMesh(context, this, buffers, count);
}

// The names are read and the materials stored under the lock; the lookups
// run without it (the composer may call in here holding its own).
void MeshItem::ResolveMaterials() {
  // Copies, because the names may change once the lock is released.
  MSystem::SString names[kMaxSlots];
  uint32_t count = 0;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    count = static_cast<uint32_t>(m_materialCount);
    for (uint32_t slot = 0; slot < count; ++slot) names[slot] = m_materialNames[slot];
  }
  S3DMaterial* resolved[kMaxSlots] = {};
  S3DMeshItemShared::FindMaterials(*this, names, count, nullptr, resolved);
  // Stored for the slots that are still there under the same name (a
  // count or a name changed meanwhile has its own call, which stores its
  // own).
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const uint32_t now = static_cast<uint32_t>(m_materialCount);
  for (uint32_t slot = 0; slot < count && slot < now; ++slot) {
    // If slot 1 was renamed during the lookup, the result belongs to the old name and is passed
    // over.
    if (!(m_materialNames[slot] == names[slot])) continue;
    // A slot the lookup left null is stored as null, which drops the former material;
    // OnItemRenderModel then skips that slot.
    m_materials[slot] = resolved[slot];
    if (S3DVertexBuffer* vb = m_vertexBuffers.GetAt(slot)) vb->AttachDefaultMaterial(resolved[slot]);
  }
}

void MeshItem::RefillVertexBuffers() {
  // In static and updatable mode the buffers are kept until something sets m_meshChanged. Calling
  // this again without a change costs nothing.
  if (m_meshMode != meshDynamic && !m_meshChanged) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_vertexBuffers.GetLength(); ++i) {
    S3DVertexBuffer* vb = m_vertexBuffers.GetAt(i);
    vb->AttachDefaultMaterial(m_materials[i]);
    // Clearing comes before the stored mesh data is added, or each refill would pile another copy
    // on the last. Controller meshes are not added here; they follow in GenerateControllerMeshes.
    vb->ClearBuffer();
    // Puts back the transformation before the mesh data goes in, so nothing an earlier writer left
    // applies to it.
    vb->ResetTransformation();
    m_meshData.GetAt(i)->AddToVertexBuffer(vb);
  }
  m_meshChanged = false;
  // The collision is built from these buffers and is outdated as soon as they are.
  m_collisionStale = true;
  // The indirect mesh builder compares this count with the one it noted, to write into a kept mesh
  // once per refill. A refill that did not count would leave its meshes missing.
  ++m_refillCount;
}

// The controller list's walk (its lock) before the item's lock, as the
// serializer's own walks take them.
void MeshItem::GenerateControllerMeshes(S3DScene* context) {
  ProcessPendingControllers();  // a dispatch: earlier additions and removals first
  ControllerWalk walk(*this);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  uint32_t count = 0;
  S3DVertexBufferInterface* const* buffers = GetVertexBuffers(count);
  S3DInvokeMeshControllers(context, this, buffers, count, false);
}

void MeshItem::UpdateControllerMeshes(S3DScene* context) {
  // Same order of steps and locks as in GenerateControllerMeshes, but the final true asks the
  // controllers for an update in place of a new generation. No refill precedes it, so the buffers
  // still hold the generated meshes.
  ProcessPendingControllers();
  ControllerWalk walk(*this);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  uint32_t count = 0;
  S3DVertexBufferInterface* const* buffers = GetVertexBuffers(count);
  S3DInvokeMeshControllers(context, this, buffers, count, true);
}

void MeshItem::MergeVertexBuffers() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Has to come after the controllers have generated, so that their meshes are merged along with
  // the stored ones.
  for (uint32_t i = 0; i < m_vertexBuffers.GetLength(); ++i) m_vertexBuffers.GetAt(i)->MergeMeshes();
}

void MeshItem::RebuildCollision() {
  // Callers may ask freely: without a change since the last rebuild this returns at once.
  if (!m_collisionStale) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_collision.ClearBuffer();
  // Attached again after the clear, so that hits on the rebuilt buffer still lead back to this
  // item.
  m_collision.AttachMeshUserData(static_cast<S3DScene::Item*>(this));
  m_collision.SetSceneClassesMask(S3DMeshItemShared::SceneClasses(GetLayerMask(), GetDrawLayer(), kLayerClassBits));
  m_collision.SetUserClassesMask(m_colliderClasses);
  // Bit i of the mask stands for slot i: a mask of 5 takes in slots 0 and 2. Slots left out are
  // still drawn, as drawing has its own mask.
  for (uint32_t i = 0; i < m_vertexBuffers.GetLength(); ++i)
    if (m_colliderMask & (1u << i)) m_vertexBuffers.GetAt(i)->RenderBufferTo(&m_collision, 0, 0, 0, -1, 0, nullptr, nullptr);
  // Cleared last, after the buffers have been rendered into the collision.
  m_collisionStale = false;
}

// ---------------------------------------------------------------- the frame

// Where both locks are held the item's comes first (child items may hand
// their instances back through AddInstances while these are collected);
// the controller list's lock comes before both.
void MeshItem::CollectFrameInstances() {
  ControllerWalk walk(*this);  // the instance controllers are read from the list
  S3DMeshItemShared::GatherInstances(*this, m_lock, m_instancing, false);
}

void MeshItem::OnUpdateFrame(S3DScene* scene) {
  // Done before the block below, since the gathering takes the controller walk and the locks
  // itself.
  CollectFrameInstances();
  {
    ProcessPendingControllers();
    ControllerWalk walk(*this);
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    // A dynamic mesh gets just its stored data here; OnPrepareToRender refills it once more and
    // then has the controllers generate.
    if (m_meshMode == meshDynamic) {
      RefillVertexBuffers();
    } else if (m_meshChanged) {
      // The refill clears m_meshChanged, so this branch runs once per change and later frames keep
      // the buffers.
      RefillVertexBuffers();
      GenerateControllerMeshes(scene);
      // An updatable mesh is left unmerged, because its controllers go over it again in the
      // prerender phase.
      if (m_meshMode == meshStatic) MergeVertexBuffers();
    }
  }
  ItemBasicSerializer::OnUpdateFrame(scene);
}

void MeshItem::OnPrepareToRender(intptr_t a, intptr_t b) {
  ItemCommonSerializer::OnPrepareToRender(a, b);  // the controllers (the item side would come back here)
  CollectFrameInstances();
  {
    ProcessPendingControllers();
    ControllerWalk walk(*this);
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    // Without a change the refill does nothing and the buffers keep what
    // the last generation left (merged in static mode): the controllers
    // are asked again only after a refill, so nothing is added twice.
    const bool refill = m_meshMode == meshDynamic || m_meshChanged;
    // The value of refill is taken before this call, because the call resets m_meshChanged; read
    // afterwards, the controllers would be skipped.
    RefillVertexBuffers();
    if (refill) {
      GenerateControllerMeshes(GetCompositionScene());
      if (m_meshMode == meshStatic) MergeVertexBuffers();
    }
  }
  // Comes after the generation, so the collision includes the controllers' meshes. With the
  // collider off the stale flag stays set, and the rebuild takes place once it is switched on.
  if (m_enableCollider) RebuildCollision();
  // The first argument carries the render context as an integer.
  auto* context = reinterpret_cast<S3DRenderContextInterface*>(a);
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  // Without a context or device the buffers are up to date in memory but are not committed.
  if (!device) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_vertexBuffers.GetLength(); ++i)
    S3DMeshItemShared::CommitToDevice(device, m_vertexBuffers.GetAt(i));
}

void MeshItem::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  if (layer == S3DScene::phasePrerender) {
    // Static mode has no branch here: its buffers keep what the last refill and generation left.
    if (m_meshMode == meshUpdatable)
      UpdateControllerMeshes(scene);
    else if (m_meshMode == meshDynamic)
      GenerateControllerMeshes(scene);
  } else if (layer == S3DScene::phasePrerender2 && scene) {
    // The render list is built in the second prerender phase and needs a scene. The angle gap is
    // given in degrees and passed in radians: 90 becomes about 1.571.
    S3DMeshItemShared::BuildSortedRenderList(*this, m_instancing, scene, static_cast<float>(m_cullingOffset),
                                             static_cast<float>(m_cullingAngleGap * kPi / 180.0));
  }
}

void MeshItem::OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  ItemBasicSerializer::OnItemRenderModel(scene, context, a, b);
  if (!context) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_vertexBuffers.GetLength(); ++i) {
    S3DMaterial* material = m_materials[i];
    // A slot is skipped when its mask bit is clear, when it has no material, or when the material
    // does not belong to this pass. A mask of 2 draws slot 1 alone.
    if (!(m_visibleMask & (1u << i)) || !material || S3DMeshItemShared::IsLeftOutOfPass(*material, a, b)) continue;
    S3DVertexBuffer* vb = m_vertexBuffers.GetAt(i);
    // Without instancing the buffer is added once, with no instance matrices, and the instancing
    // lock is not needed.
    if (!m_enableInstancing) {
      context->AddVertexBuffer(material, 0, vb, 0, -1, 0, nullptr, nullptr);
      continue;
    }
    // Taken inside the item's lock, the order used wherever both are held; the reverse order could
    // deadlock with AddInstances.
    S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
    S3DMeshItemShared::InstanceRun runs[2];
    S3DMeshItemShared::GetDrawRuns(m_instancing, runs);
    S3DMeshItemShared::DrawRuns(context, material, vb, runs);
  }
}

void MeshItem::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  ItemBasicSerializer::OnItemRenderCollision(scene, collector);
  if (!m_enableCollider || !collector) return;
  MSystem::SCriticalSection::AutoLock item(&m_lock);
  // Brings the buffer up to date before it is handed over, whether or not OnPrepareToRender has
  // run since the last change.
  RebuildCollision();
  // The collector is shared with other items, so its user mask is put back at the end; there is no
  // return in between that could miss it.
  const uint32_t saved = collector->GetUserClassesMask();
  collector->SetUserClassesMask(m_colliderClasses);
  if (!m_enableInstancing) {
    // Without instancing the buffer goes in once with no matrix. With it, the same buffer is added
    // for the instances, and the alpha threshold decides which of them count.
    collector->AddColliderObject(&m_collision, nullptr, 0);
  } else {
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    collector->BeginBatchBuild();
    S3DMeshItemShared::AddInstanceColliders(collector, &m_collision, m_instancing, m_collisionAlpha);
    collector->EndBatchBuild();
  }
  collector->SetUserClassesMask(saved);
}

// ---------------------------------------------------------------- particles

bool MeshItem::GetAnimationDuration(double& seconds) {
  // There is no animation to time: the duration is set to zero so that the caller does not read an
  // unset value, and false says it does not apply.
  seconds = 0.0;
  return false;
}

int32_t MeshItem::GetFrameCount() { return 1; }

void MeshItem::GetInverseTransform(S3DMatrix& matrix, S3DVector& position) {
  S3DMeshItemShared::InverseTransform(*this, matrix, position);
}

void MeshItem::ParticleTransform(S4DFloatMatrix& out, const float* position, float firstScale,
                                 const float* secondScale, const float* orientation) {
  const float e = firstScale;
  // The second scale acts on x alone, and null leaves x at the first: 2 and 0.5 give (1, 2, 2).
  const float sx = secondScale ? e * *secondScale : e, sy = e, sz = e;
  // R by column operations on the identity, as rows r[i][j].
  float r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Orientation holds a direction in x, y, z and a roll angle in radians. Null keeps the identity,
  // so just scale and position apply.
  if (orientation) {
    const float x = orientation[0], y = orientation[1], z = orientation[2], roll = orientation[3];
    const float hl = std::sqrt(x * x + z * z);
    // A direction straight up or down has no horizontal part to take a heading from, so the yaw
    // stays the identity and a division by zero is avoided.
    if (hl > 1e-10f) {
      const float c = z / hl, s = x / hl;
      const float yaw[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
      std::memcpy(r, yaw, sizeof r);
    }
    const float f = std::sqrt(x * x + y * y + z * z);
    if (f > 1e-10f) {
      // After this step the third column is the unit direction. For (0, 1, 0), hl is 0, cp is 0
      // and sp is 1: column 2 becomes (0, 1, 0) and column 1 becomes (0, 0, -1). A zero direction
      // skips the step.
      const float cp = hl / f, sp = y / f;
      for (int i = 0; i < 3; ++i) {
        // Both old values are copied first, since each new column is made from the two of them.
        const float c1 = r[i][1], c2 = r[i][2];
        r[i][1] = c1 * cp - c2 * sp;
        r[i][2] = c1 * sp + c2 * cp;
      }
    }
    // The roll mixes the first two columns and leaves the third, so it turns the particle about
    // its direction without changing where that points.
    const float cr = std::cos(roll), sr = std::sin(roll);
    for (int i = 0; i < 3; ++i) {
      const float c0 = r[i][0], c1 = r[i][1];
      r[i][0] = c0 * cr + c1 * sr;
      r[i][1] = c1 * cr - c0 * sr;
    }
  }
  const float scale[3] = {sx, sy, sz};
  for (int i = 0; i < 3; ++i) {
    // Column j is multiplied by scale j, so the scale acts along the particle's own axes before
    // the rotation.
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j] * scale[j];
    // The position fills the fourth column, and the last row is 0 0 0 1.
    out.m[i][3] = position[i];
  }
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
}

void MeshItem::AddBillboards(uint32_t count, const float* positions, const int32_t*, const S3DColor* colors,
                           const float* sizes, const float* orientations, const float* aspects) {
  // The locks are not held at this point; both the item's lock and the instancing data are passed
  // on with the particles. The unnamed integer array is not used.
  m_particles.AddBillboards(m_lock, m_instancing, this, count, positions, colors, sizes, orientations, aspects);
}

void MeshItem::AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t*,
                          const S3DColor* colors, const float* matrices) {
  m_particles.AddTrailHeads(m_lock, m_instancing, this, count, points, trails, colors, matrices);
}

void MeshItem::AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                            S3DSceneComposer::ItemSerializer* source) {
  // Item lock first, then the instancing lock, as in OnItemRenderModel.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
  m_instancing.AddGeneratedInstances(matrices, colors, count, source);
  // Added instances change what an instanced collision has to cover, so the next request rebuilds
  // it.
  m_collisionStale = true;
}

}  // namespace MirelGL
