// The mesh-editor item: class records, properties, the frame, drawing,
// collision and the two interfaces (rules in the header; the update
// pipeline is in s3d_mesh_editor_item_update.cpp).
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item_shared.h"

namespace MirelGL {

using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using Controller = S3DSceneComposer::Controller;
using EditorItem = S3DMeshEditorSerializer;
using Build = S3DMeshEditor::BuildOptions;

namespace {

// Four 32-bit words, 4 x 4 = 16 bytes; it must agree with the header array that GetVectorX fills.
constexpr uint32_t kHeaderSize = 16;

}  // namespace

// ---------------------------------------------------------------- tables

#define MGLX_EDITOR_MATERIAL_HELP u"描画に使用するマテリアルを指定します"
#define MGLX_EDITOR_ANGLE_HELP u"稜線法線を指定角度以上で分割するか指定します"
// The four material rows must stay adjacent and in order, because the accessors use index -
// propMaterial0 as the part number and GetChoiceList tests them as a range.
const PROPERTY_DESCRIPTOR EditorItem::kEditorProperties[kOwnPropertyCount] = {
    {u"mesh_editor", typeBinary, 0x1001, u"メッシュエディタ", nullptr, 0, 0},
    {u"mesh_primitive_type", typeSelector, 0x100D, u"プリミティブ", nullptr, 0, 0},
    {u"mesh_edge_method", typeSelector, 0x100D, u"稜線分割",
     u"稜線の分割方法を指定します\npartial_edge: 稜線ごとに法線の分割を判定\nall_smooth: 全頂点の法線を分割しない\n"
     u"all_div_points: 全頂点を面毎に分割する（但し法線はスムージング）\nall_flat: 全頂点を面毎に分割する（法線はフラット）\n",
     0, 0},
    {u"mesh_edge_by_angle", typeBoolean, 0x1001, u"稜線角度を使用", MGLX_EDITOR_ANGLE_HELP, 0, 0},
    {u"mesh_edge_angle", typeScalar, 0x1041, u"稜線角度を使用", MGLX_EDITOR_ANGLE_HELP, 0, 180},
    {u"mesh_div_ahead", typeBoolean, 0x1001, u"メッシュ細分化前処理", u"メッシュ細分化処理をコントローラーより前に行う", 0,
     0},
    {u"mesh_div_method", typeSelector, 0x100D, u"メッシュ細分化法",
     u"メッシュの細分化メソッドを指定します\nlerp: 線形補完\nbezier: ベジェ補完\n", 0, 0},
    {u"mesh_div_horz", typeInteger, 0x1001, u"メッシュ水平細分化", nullptr, 0, 0},
    {u"mesh_div_vert", typeInteger, 0x1001, u"メッシュ垂直細分化", nullptr, 0, 0},
    {u"material0", typeCommand, 0x1005, u"マテリアル[0]", MGLX_EDITOR_MATERIAL_HELP, 0, 0},
    {u"material1", typeCommand, 0x1005, u"マテリアル[1]", MGLX_EDITOR_MATERIAL_HELP, 0, 0},
    {u"material2", typeCommand, 0x1005, u"マテリアル[2]", MGLX_EDITOR_MATERIAL_HELP, 0, 0},
    {u"material3", typeCommand, 0x1005, u"マテリアル[3]", MGLX_EDITOR_MATERIAL_HELP, 0, 0},
    {u"enable_collider", typeBoolean, 0x1001, u"当たり判定生成", u"メッシュを当たり判定として設定します", 0, 0},
    {u"enable_collider_all", typeBoolean, 0x1001, u"全メッシュ当たり判定", u"全てのメッシュを当たり判定として設定します", 0,
     0},
    {u"collider_classes", typeInteger, 0x1021, u"衝突フラグ",
     u"当たり判定の対象を判別するためのビット集合を指定する。\nシステム既定値として 0x01 が形状、0x02 が移動障壁として定義済み。\n"
     u"0x04 は当たり判定（敵）、0x08 は（敵）攻撃当たり判定、0x10 はイベント発生判定として推奨。\n"
     u"0x10～0x80 は未定義の予約領域で、0x0100 以上がユーザー領域である。",
     0, 0},
    {u"collision_alpha", typeInteger, 0x1001, u"当たり判定α閾値",
     u"インスタンスのα値がこの値以上の時に当たり判定を有効にする", 0, 0},
    {u"col_div_horz", typeInteger, 0x1001, u"当たり判定メッシュ水平細分化", nullptr, 0, 0},
    {u"col_div_vert", typeInteger, 0x1001, u"当たり判定メッシュ垂直細分化", nullptr, 0, 0},
    {u"freeze_mesh", typeBoolean, 0x1001, u"メッシュ固定化", u"メッシュの動的な変形・生成を無効化し、メッシュを固定します",
     0, 0},
    {u"enable_bone", typeBoolean, 0x1001, u"ボーン変形有効", u"ボーン変形を有効化します", 0, 0},
    {u"bone_ref", typeCommand, 0x1005, u"ボーン参照", u"ボーン変形に参照するルートボーンを指定します", 0, 0},
    {u"bone_auto_map", typeBoolean, 0x1101, u"ボーンから自動的にウェイトマップ作成", nullptr, 0, 0},
    {u"bone_clear_map", typeBoolean, 0x1101, u"ボーン用ウェイトマップ削除", nullptr, 0, 0},
    {u"bone_matrix_map", typeBoolean, 0x1101, u"ボーン用行列を現在の値に設定", nullptr, 0, 0},
    {u"bone_normalize_weight", typeBoolean, 0x1101, u"ボーン・ウェイトマップを正規化", nullptr, 0, 0},
    {u"bone_optimize_weight", typeBoolean, 0x1101, u"ボーン・ウェイトマップを最適化", nullptr, 0, 0},
    {u"instancing", typeBinary, 0x1001, u"インスタンス", nullptr, 0, 0},
    {u"sort_instance", typeBoolean, 0x1001, u"インスタンス・ソート", nullptr, 0, 0},
    {u"bake_instance_to_mesh", typeBoolean, 0x1101, u"インスタンスをメッシュにベイク",
     u"インスタンスをメッシュにベイクします", 0, 0},
};
#undef MGLX_EDITOR_MATERIAL_HELP
#undef MGLX_EDITOR_ANGLE_HELP
// The own rows continue the item chain's list, and the count has to match the array.
const PROPERTY_DESCRIPTOR_LIST EditorItem::kEditorChain = {&ItemCommonSerializer::kItemChain, kOwnPropertyCount,
                                                           kEditorProperties};
// The values are stored directly in the option flags, so they must fit within
// BUILD_EDGE_METHOD_MASK. The null keyword ends the loop in GetChoiceList.
const MSystem::KEYWORD_ENTRY EditorItem::kEdgeMethodNames[] = {
    {u"partial_edge", 0}, {u"all_smooth", 1}, {u"all_div_points", 2}, {u"all_flat", 3}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY EditorItem::kDivMethodNames[] = {{u"lerp", 0}, {u"bezier", 1}, {nullptr, 0}};
const char16_t EditorItem::kNotFrozenMessage[] = u"'%s' はメッシュ固定化されていません。\n";
const char16_t EditorItem::kPastBudgetMessage[] = u"mesh_editor '%s': a modifier would make more than %d points; the mesh is kept as it was\n";

namespace {
// GetString picks from this list by position: 0 point, 1 edge, 2 line, 3 triangle. These positions
// are not the m_primitive values, which are 0, 2 and 4.
const char16_t* const kPrimitiveNames[] = {u"point", u"edge", u"line", u"triangle"};
constexpr const char* kBoneSpaceClassName = "MirelGL::S3DBoneSerializer";
}  // namespace

// ---------------------------------------------------------------- class records

ZSLRuntimeClass EditorItem::m_RuntimeClass = {"MirelGL::S3DMeshEditorSerializer", &ItemBasicSerializer::m_RuntimeClass,
                                              []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new EditorItem); }};
const ZSLRuntimeClass* EditorItem::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* EditorItem::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The item's own chain, the serializer chain and three interfaces are tested one after another,
// since none of these records is relied on to lead to the others.
bool EditorItem::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DMeshEditorBridge::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DParticleRenderTarget::m_RuntimeClass.IsDerivedFrom(rc) ||
         S3DInstancingItemInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* EditorItem::DynamicCast(const ZSLRuntimeClass* rc) {
  // The interfaces by their own records first (their shared roots are the
  // item's), then the item chain, then the serializer's.
  if (rc == &S3DMeshEditorBridge::m_RuntimeClass || rc == &S3DMeshEditorInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DMeshEditorBridge*>(this));
  if (rc == &S3DParticleRenderTarget::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DParticleRenderTarget*>(this));
  if (rc == &S3DInstancingItemInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DInstancingItemInterface*>(this));
  // The interfaces above are matched by equality and not by derivation. A root class that they
  // share with the item therefore falls through to here and yields the item's root.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

EditorItem* EditorItem::FromObject(ZSLObject* object) {
  // The own record is answered from the S3DScene::Item branch of DynamicCast, so the casts below
  // go down through the same base. Null input gives null.
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<EditorItem*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root))) : nullptr;
}

// ---------------------------------------------------------------- life

EditorItem::S3DMeshEditorSerializer() : ItemBasicSerializer(u"mesh_editor", &kEditorChain) {
  // Updating and rendering are on from the start. The collision flag is left to SetBoolean, which
  // sets it once one of the collider switches is on.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemUpdateFrame |
                               S3DScene::Item::itemRender);
  SetLayerMask(GetLayerMask() | kPrerenderLayers);
  // The cast selects the bridge part of the object, the side through which the owner's controllers
  // are handed out.
  m_editorObject.SetLinkedInterface(static_cast<S3DMeshEditorBridge*>(this));
  for (uint32_t i = 0; i < kParts; ++i) {
    // Each part starts with a default material, so there is something to draw with before a
    // material name has been set.
    m_materials[i] = &g_defaultMaterials[0];
    m_vertexBuffers[i].SetBufferControlFlags(kPartBufferFlags);
    // The user data is stored as an S3DScene::Item pointer; code that reads it back must cast to
    // that same type, because other bases may lie at other addresses.
    m_collisions[i].AttachMeshUserData(static_cast<S3DScene::Item*>(this));
  }
  m_instancing.SetCullingMode(0);
  S4DFloatMatrix identity;
  identity.SetIdentity();
  // One identity instance makes the mesh appear once when no instancing was set up. The text is
  // saved after the insert so that it describes this instance.
  m_instancing.InsertInstance(0, identity, S3DColor{0xFFFFFFFFu, 0}, this);
  m_instancing.SaveInstanceText();
}

EditorItem::~S3DMeshEditorSerializer() {
  // The lock keeps users of the buffers out while they are emptied. It is released at the end of
  // the destructor body, before the member m_lock is itself destroyed.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < kParts; ++i) {
    m_collisions[i].ClearBuffer();
    m_vertexBuffers[i].ClearBuffer();
  }
  m_boneSpace = nullptr;  // the reference takes the global reference lock
}

// Takes any of the four division members by reference. Only the upper end is limited: 12 is kept
// as 8, while zero and negative values are stored as written.
void EditorItem::SetFactor(int32_t& stored, int32_t value) {
  const int32_t kept = value > 8 ? 8 : value;
  // The comparison uses the limited value, so writing 12 over a stored 8 causes no rebuild.
  if (kept == stored) return;
  stored = kept;
  // The options receive the mesh factors through UseFactor, while the members keep the value that
  // GetInteger reports. Both are refreshed whichever factor changed.
  Options().m_divColumns = UseFactor(m_divHorz);
  Options().m_divLines = UseFactor(m_divVert);
  MarkForRebuild();
}

// ---------------------------------------------------------------- properties

double EditorItem::GetScalar(uint32_t index) {
  // Index 3 is the one inherited scalar passed on; any other foreign index reads as 0.0 without
  // reaching the base class.
  if (index == 3) return ItemBasicSerializer::GetScalar(index);
  if (index == propEdgeAngle) return Options().m_edgeAngle;
  return 0.0;
}

void EditorItem::SetScalar(uint32_t index, double value) {
  if (index == 3) {
    ItemBasicSerializer::SetScalar(index, value);
  } else if (index == propEdgeAngle) {
    // Narrowed before the comparison because the option is a float. The double 0.1 differs from
    // its float form, so comparing the raw value would rebuild on each repeated write.
    const float angle = static_cast<float>(value);
    if (angle == Options().m_edgeAngle) return;
    Options().m_edgeAngle = angle;
    // The angle is stored in any case but matters to the build only while the flag is on.
    // Switching the flag on later marks the rebuild in SetBoolean.
    if (Options().m_flags & Build::BUILD_EDGE_BY_ANGLE) MarkForRebuild();
  }
}

int32_t EditorItem::GetInteger(uint32_t index) {
  switch (index) {
    case 18: return ItemBasicSerializer::GetInteger(index);
    case propDivHorz: return m_divHorz;
    case propDivVert: return m_divVert;
    // The class bits are kept unsigned and cast in both directions, so a mask with its top bit set
    // reads as a negative number and writes back to the same bits.
    case propColliderClasses: return static_cast<int32_t>(m_colliderClasses);
    case propCollisionAlpha: return m_collisionAlpha;
    case propColDivHorz: return m_colDivHorz;
    case propColDivVert: return m_colDivVert;
    default: return 0;
  }
}

void EditorItem::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case 18: ItemBasicSerializer::SetInteger(index, value); break;
    // All four factors share SetFactor and with it the limit of 8 and the rebuild mark.
    case propDivHorz: SetFactor(m_divHorz, value); break;
    case propDivVert: SetFactor(m_divVert, value); break;
    case propColDivHorz: SetFactor(m_colDivHorz, value); break;
    case propColDivVert: SetFactor(m_colDivVert, value); break;
    // The classes and the alpha threshold are read anew in each collision query, so a change needs
    // no rebuild of the collision meshes.
    case propColliderClasses: m_colliderClasses = static_cast<uint32_t>(value); break;
    case propCollisionAlpha: m_collisionAlpha = value; break;
    default: break;
  }
}

bool EditorItem::GetBoolean(uint32_t index) {
  switch (index) {
    case propEdgeByAngle: return (Options().m_flags & Build::BUILD_EDGE_BY_ANGLE) != 0;
    case propDivAhead: return m_divAhead != 0;
    case propEnableCollider: return m_enableCollider != 0;
    case propEnableColliderAll: return m_enableColliderAll != 0;
    case propFreezeMesh: return m_freezeMesh != 0;
    case propEnableBone: return m_enableBone != 0;
    // The switch is held as a sort mode, written as 2 or 0; any other nonzero mode would also read
    // as on.
    case propSortInstance: return m_instancing.GetSortMode() != 0;
    default: return ItemBasicSerializer::GetBoolean(index);
  }
}

void EditorItem::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propEdgeByAngle: {
      const uint32_t flags = value ? (Options().m_flags | Build::BUILD_EDGE_BY_ANGLE)
                                   : (Options().m_flags & ~Build::BUILD_EDGE_BY_ANGLE);
      // Writing the value already in place ends here, which spares a rebuild.
      if (flags == Options().m_flags) return;
      Options().m_flags = flags;
      MarkForRebuild();
      return;
    }
    case propDivAhead: m_divAhead = value; return;
    case propEnableCollider:
    case propEnableColliderAll: {
      (index == propEnableCollider ? m_enableCollider : m_enableColliderAll) = value;
      // Marks the collision meshes stale; OnItemRenderCollision looks at this mark before it uses
      // them.
      m_colliderDirty = 1;
      // The scene collides items by their flag.
      const uint32_t flags = S3DScene::Item::GetItemFlags();
      // The bit stays while either switch is on: turning enable_collider off with
      // enable_collider_all still on leaves the item in collision queries.
      S3DScene::Item::SetItemFlags((m_enableCollider || m_enableColliderAll) ? (flags | S3DScene::Item::itemCollision)
                                                                             : (flags & ~S3DScene::Item::itemCollision));
      return;
    }
    case propFreezeMesh:
      // Switched on after an unfrozen build, the next update builds once
      // more so that each part is merged; switched off, it builds again.
      if (value == (m_freezeMesh != 0)) return;
      m_freezeMesh = value;
      m_frozenBuilt = 0;
      if (value) MarkForRebuild();
      return;
    case propEnableBone:
      m_enableBone = value;
      if (value) MarkForRebuild();
      return;
    case propSortInstance: m_instancing.SetSortMode(value ? 2 : 0); return;
    case propBoneNormalizeWeight:
      // The weights change in the editor object, so the mesh has to be built again to take them
      // over.
      m_editorObject.NormalizeBoneWeights();
      MarkForRebuild();
      return;
    case propBoneOptimizeWeight:
      m_editorObject.OptimizeBoneWeights();
      MarkForRebuild();
      return;
    // Commands: they run once and store nothing.
    case propBoneAutoMap: {
      auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
      // Bones are looked up in the composition, so an item outside one returns before its maps are
      // cleared.
      if (!composition) return;
      // A reference that names no bone keeps the maps there are.
      auto* root = dynamic_cast<S3DBoneSerializer*>(composition->FindSpace(m_boneRef.GetString()));
      if (!root) return;
      ClearBoneWeightMaps();  // a new map replaces the old one
      AutoMapBoneWeights(*composition, *root);
      return;
    }
    case propBoneClearMap: ClearBoneWeightMaps(); return;
    case propBoneMatrixMap:
      if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
        SetBoneBindMatrices(*composition);
      return;
    case propBakeInstanceToMesh: BakeInstancesToMesh(); return;
    default: ItemBasicSerializer::SetBoolean(index, value); return;
  }
}

const char16_t* EditorItem::GetString(uint32_t index) {
  const Build& o = Options();
  switch (index) {
    case 17: return ItemBasicSerializer::GetString(index);
    case propMeshEditor: return m_editorObject.GetMeshText();
    case propPrimitiveType:
      // Without BUILD_PRIMITIVE_SET the answer is "triangle", whatever m_primitive holds.
      if (!(o.m_flags & Build::BUILD_PRIMITIVE_SET)) return kPrimitiveNames[3];
      if (o.m_primitive == 0) return kPrimitiveNames[0];
      // Edges and lines share the primitive value 2, and BUILD_UNIQUE_EDGES tells them apart.
      if (o.m_primitive == 2) return kPrimitiveNames[(o.m_flags & Build::BUILD_UNIQUE_EDGES) ? 1 : 2];
      return kPrimitiveNames[3];
    case propEdgeMethod:
      return MSystem::GetKeywordOfValue(kEdgeMethodNames, o.m_flags & Build::BUILD_EDGE_METHOD_MASK);
    case propDivMethod: return MSystem::GetKeywordOfValue(kDivMethodNames, o.m_divMethod);
    case propMaterial0:
    case propMaterial1:
    case propMaterial2:
    case propMaterial3: return m_materialNames[index - propMaterial0].GetString();
    case propBoneRef: return m_boneRef.GetString();
    case propInstancing: return m_instancing.GetInstanceText();
    default: return nullptr;
  }
}

void EditorItem::SetString(uint32_t index, const char16_t* text) {
  Build& o = Options();
  switch (index) {
    case propMeshEditor:
      m_editorObject.SetMeshText(text);
      m_colliderDirty = 1;
      return;
    case propPrimitiveType: {
      const MSystem::SString name(text ? text : u"");
      // Both flags are cleared first so that each branch sets just what it needs. Otherwise going
      // from "edge" to "line" would leave BUILD_UNIQUE_EDGES on, and the property would still read
      // "edge".
      o.m_flags &= ~(Build::BUILD_PRIMITIVE_SET | Build::BUILD_UNIQUE_EDGES);
      if (name == MSystem::SString(u"point")) {
        o.m_flags |= Build::BUILD_PRIMITIVE_SET;
        o.m_primitive = 0;
      } else if (name == MSystem::SString(u"line")) {
        o.m_flags |= Build::BUILD_PRIMITIVE_SET;
        o.m_primitive = 2;
      } else if (name == MSystem::SString(u"edge")) {
        o.m_flags |= Build::BUILD_PRIMITIVE_SET | Build::BUILD_UNIQUE_EDGES;
        o.m_primitive = 2;
      } else {
        // "triangle", null and unknown names all end here. The set flag stays off, which GetString
        // reports as "triangle".
        o.m_primitive = 4;
      }
      MarkForRebuild();
      // The collision meshes carry their own stale mark, apart from the one for the drawn mesh.
      m_colliderDirty = 1;
      return;
    }
    case propEdgeMethod:
    case propDivMethod: {
      const MSystem::KEYWORD_ENTRY* table = index == propEdgeMethod ? kEdgeMethodNames : kDivMethodNames;
      const uint32_t current = index == propEdgeMethod ? (o.m_flags & Build::BUILD_EDGE_METHOD_MASK) : o.m_divMethod;
      int32_t found = -1;
      // The current value serves as the fallback, and found tells a real match from that fallback.
      // An unknown keyword leaves found negative and changes nothing.
      const int64_t value = MSystem::GetKeywordValue(table, text, current, &found);
      if (found < 0 || static_cast<uint32_t>(value) == current) return;
      // Only the bits under the mask are replaced, because the same word also holds the angle flag
      // and the primitive flags.
      if (index == propEdgeMethod)
        o.m_flags = (o.m_flags & ~Build::BUILD_EDGE_METHOD_MASK) | static_cast<uint32_t>(value);
      else
        o.m_divMethod = static_cast<uint32_t>(value);
      MarkForRebuild();
      return;
    }
    case propMaterial0:
    case propMaterial1:
    case propMaterial2:
    case propMaterial3: {
      MSystem::SString& name = m_materialNames[index - propMaterial0];
      // Null counts as the empty name, so clearing a name that is already empty resolves nothing
      // again.
      if (name == (text ? text : u"")) return;
      name = text;
      // Drawing uses the pointers in m_materials and not the names, so a changed name has to be
      // resolved.
      ResolveMaterials();
      return;
    }
    case propBoneRef:
      // The same null rule as for materials; an unchanged reference skips the lookup.
      if (m_boneRef == (text ? text : u"")) return;
      m_boneRef = text;
      ResolveBoneSpace();
      return;
    case propInstancing: {
      // The item lock is taken before the instancing lock, as in SetVectorX, the draw and
      // collision events and AddInstances. Taking them the other way round in one place could
      // deadlock two threads.
      MSystem::SCriticalSection::AutoLock hold(&m_lock);
      S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
      // The collision meshes do not depend on the instances (see
      // AddInstances): they are not marked stale.
      m_instancing.DecodeInstanceText(text);
      return;
    }
    default: ItemBasicSerializer::SetString(index, text); return;
  }
}

// For the mesh the size selects the answer. With a whole block of 116 bytes, a null buffer returns
// 116, size 16 gets the header alone, size 116 gets the block, and size 64 returns 0.
uint32_t EditorItem::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  if (index == propMeshEditor) {
    uint32_t directory = 0;
    // Measuring also yields the directory value that WriteMeshBlock needs below, so both calls
    // must see the same mesh.
    const uint32_t whole = m_editorObject.MeasureMeshBlock(directory);
    if (whole < kHeaderSize) return 0;
    if (!buffer) return whole;
    if (size == kHeaderSize) {
      // The third word counts the bytes after the header: 116 - 16 = 100 for a block of 116.
      const uint32_t header[4] = {S3DMeshData::kEditorFormat, 0, whole - kHeaderSize, 0};
      std::memcpy(buffer, header, sizeof header);
      return kHeaderSize;
    }
    if (size != whole) return 0;
    // Bytes that the writer does not touch come out as zero and not as whatever the caller's
    // buffer held.
    std::memset(buffer, 0, size);
    // A failed write returns 0, but the buffer has already been cleared by then; the caller cannot
    // count on its old content.
    return m_editorObject.WriteMeshBlock(buffer, size, directory) ? whole : 0;
  }
  if (index == propInstancing) {
    // The lock covers the whole read, so a size query and the later copy are two separate locked
    // calls and the instances may change between them.
    S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
    return m_instancing.GetBinaryProperty(buffer, size);
  }
  return ItemBasicSerializer::GetVectorX(buffer, size, index);
}

uint32_t EditorItem::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index == propMeshEditor) {
    // A block the editor refuses leaves the editor as it was and reports
    // nothing taken.
    if (!buffer || !m_editorObject.ReadMeshBlock(buffer, size)) return 0;
    m_colliderDirty = 1;
    return size;
  }
  if (index == propInstancing) {
    // The block is checked before any lock is taken or instance touched, so a refused block
    // returns 0 and leaves the instances as they were.
    if (!S3DMeshItemShared::IsWholeInstanceBlock(buffer, size)) return 0;
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
    return m_instancing.SetBinaryProperty(buffer, size);  // the collision meshes stay (see AddInstances)
  }
  return ItemBasicSerializer::SetVectorX(index, buffer, size);
}

bool EditorItem::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propPrimitiveType) {
    for (const char16_t* name : kPrimitiveNames) out.Add(new MSystem::SString(name));
    return true;
  }
  if (index == propEdgeMethod || index == propDivMethod) {
    // The loop runs to the null keyword, so a new table entry appears in the choices without a
    // change here.
    for (const MSystem::KEYWORD_ENTRY* e = index == propEdgeMethod ? kEdgeMethodNames : kDivMethodNames;
         e->pwszKeyword; ++e)
      out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  if (index >= propMaterial0 && index <= propMaterial3) {
    S3DMeshItemShared::ListMaterialNames(GetComposer(), out);
    return true;
  }
  if (index == propBoneRef) {
    // The composition's bone spaces by their paths.
    auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
    // True with nothing added means that the property does have a choice list, but there is no
    // composition to fill it from.
    if (!composition) return true;
    MSystem::SObjectArray<MSystem::SString> paths;
    // This collects the paths of all spaces; the loop below then finds each item again and keeps
    // those whose class matches the bone name.
    composition->EnumerateItemPaths(paths, &S3DSceneComposer::SpaceSerializer::m_RuntimeClass, nullptr);
    for (uint32_t i = 0; i < paths.GetLength(); ++i)
      if (IsKindOfNamed(composition->FindItemByPath(paths.GetAt(i)->GetString()), kBoneSpaceClassName))
        out.Add(new MSystem::SString(*paths.GetAt(i)));
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

const char16_t* EditorItem::GetGroupCaption(uint32_t category) {
  switch (category) {
    case 0: return u"基本設定";
    case 1: return u"メッシュ";
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- serializer events

uint32_t EditorItem::Notify(void* context, uint32_t flags) {
  // The base class handles the notification first and its result is returned unchanged. The two
  // bits are independent: flags 3 resolves both the materials and the bone space.
  const uint32_t result = ItemBasicSerializer::Notify(context, flags);
  if (flags & 1) ResolveMaterials();
  if (flags & 2) ResolveBoneSpace();
  return result;
}

void EditorItem::ApplyParameters(double time, int32_t mode) {
  ItemBasicSerializer::ApplyParameters(time, mode);
  if (mode == 3) {
    // The walk object must live until the gathering is done, so it is a named local and not a
    // temporary. CollectFrameInstances pairs the two in the same way.
    ControllerWalk walk(*this);
    S3DMeshItemShared::GatherInstances(*this, m_lock, m_instancing, true);
  }
}

void EditorItem::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) {
  ItemBasicSerializer::OnExtendNotify(message, text, argument, object);
  // The message is compared by content, and null is ruled out before a string is built from it. A
  // frozen mesh has nothing to report.
  if (!message || !(MSystem::SString(message) == MSystem::SString(u"InitializeItem")) || m_freezeMesh) return;
  auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition());
  // A composition that initializes quietly suppresses the log line.
  if (!composition || composition->IsQuietInit()) return;
  S3DSceneComposer* composer = GetComposer();
  if (!composer) return;
  MSystem::SString line;
  // The name may be null, and a null argument must not reach the %s of the format, so an empty
  // text takes its place.
  line.Format(kNotFrozenMessage, ItemCommonSerializer::GetName() ? ItemCommonSerializer::GetName() : u"");
  composer->OutputLog(line.GetString());
}

// ---------------------------------------------------------------- the frame

void EditorItem::CollectFrameInstances() {
  ControllerWalk walk(*this);
  S3DMeshItemShared::GatherInstances(*this, m_lock, m_instancing, false);
}

void EditorItem::OnUpdateFrame(S3DScene* scene) {
  // Instances are gathered even when the item is neither rendered nor collided.
  CollectFrameInstances();
  // The mesh is updated for either use, so an invisible item that still collides keeps its mesh
  // current.
  if (S3DScene::Item::GetItemFlags() & (S3DScene::Item::itemRender | S3DScene::Item::itemCollision)) UpdateMesh(scene);
  ItemBasicSerializer::OnUpdateFrame(scene);
}

int32_t EditorItem::UpdateMesh() {
  S3DScene* scene = S3DScene::Item::GetScene();
  // The result tells whether there was a scene to update in, not whether the mesh changed.
  if (!scene) return 0;
  UpdateMesh(scene);
  return 1;
}

void EditorItem::OnPrepareToRender(intptr_t a, intptr_t b) {
  ItemCommonSerializer::OnPrepareToRender(a, b);
  // A frozen mesh gets its update here too, ahead of the upload below, so that buffers it fills
  // are committed in the same call.
  if (m_freezeMesh) {
    if (S3DScene* scene = S3DScene::Item::GetScene()) UpdateMesh(scene);
  }
  // The first argument carries the render context as an integer. A null context leaves the device
  // null, and nothing is uploaded.
  auto* context = reinterpret_cast<S3DRenderContextInterface*>(a);
  S3DRenderDevice* device = context ? context->GetRenderDevice(0) : nullptr;
  if (!device) return;
  // Parts without meshes are passed over, as there is nothing to commit for them.
  for (uint32_t i = 0; i < kParts; ++i)
    if (m_vertexBuffers[i].GetMeshCount() != 0) S3DMeshItemShared::CommitToDevice(device, &m_vertexBuffers[i]);
}

void EditorItem::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  // The sorted list is built in this one prerender phase; other layers return after the base class
  // has had the event.
  if (layer != S3DScene::phasePrerender2 || !scene) return;
  S3DMeshItemShared::BuildSortedRenderList(*this, m_instancing, scene, 0.0f, 3.1415927f);
}

void EditorItem::OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  ItemBasicSerializer::OnItemRenderModel(scene, context, a, b);
  if (!context) return;
  // Both locks are held from the computing of the runs to the last draw, so the instances cannot
  // change under runs that were derived from them.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
  S3DMeshItemShared::InstanceRun runs[2];
  // The runs are worked out once and shared by all parts, since the parts are drawn with the same
  // instances.
  S3DMeshItemShared::GetDrawRuns(m_instancing, runs);
  for (uint32_t i = 0; i < kParts; ++i) {
    S3DMaterial* material = m_materials[i];
    // A part is skipped when it is empty, has no material, or has a material that does not belong
    // to the pass given by a and b.
    if (!m_partHasContent[i] || !material || S3DMeshItemShared::IsLeftOutOfPass(*material, a, b)) continue;
    S3DMeshItemShared::DrawRuns(context, material, &m_vertexBuffers[i], runs);
  }
}

void EditorItem::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  ItemBasicSerializer::OnItemRenderCollision(scene, collector);
  if ((!m_enableCollider && !m_enableColliderAll) || !collector) return;
  // Stale meshes are rebuilt on demand, and before the locks below are taken, so a series of edits
  // between two queries costs one build.
  if (m_colliderDirty) BuildCollision(m_editorObject);
  MSystem::SCriticalSection::AutoLock item(&m_lock);
  S3DItemInstancingSerializer::ScopedLock hold(&m_instancing);
  // The collector is shared with other items; without saving and restoring the mask, their shapes
  // would carry this item's classes.
  const uint32_t saved = collector->GetUserClassesMask();
  collector->SetUserClassesMask(m_colliderClasses);
  // One batch spans all parts and their instances. The class mask is set before it opens and given
  // back after it closes.
  collector->BeginBatchBuild();
  for (uint32_t part = 0; part < kParts; ++part)
    if (m_partHasCollision[part])
      S3DMeshItemShared::AddInstanceColliders(collector, &m_collisions[part], m_instancing, m_collisionAlpha);
  collector->EndBatchBuild();
  collector->SetUserClassesMask(saved);
}

// ---------------------------------------------------------------- bridge

uint32_t EditorItem::GetOwnerControllerCount() { return GetControllerCount(); }

ZSLObject* EditorItem::GetOwnerController(uint32_t index) {
  Controller* c = GetController(index);
  // The count above includes disabled controllers, so callers must expect gaps: with three
  // controllers and the second disabled, index 1 gives null and index 2 still gives the third.
  if (!c || !c->IsControllerEnabled()) return nullptr;
  return c;
}

// ---------------------------------------------------------------- particles

bool EditorItem::GetAnimationDuration(double& seconds) {
  // The output is set even though the answer is false, so a caller that ignores the result reads 0
  // and not an uninitialized value.
  seconds = 0.0;
  return false;
}

// One frame goes with the missing duration above: the mesh offers particles no frames to choose
// from.
int32_t EditorItem::GetFrameCount() { return 1; }

void EditorItem::GetInverseTransform(S3DMatrix& matrix, S3DVector& position) {
  S3DMeshItemShared::InverseTransform(*this, matrix, position);
}

void EditorItem::AddBillboards(uint32_t count, const float* positions, const int32_t*, const S3DColor* colors,
                             const float* sizes, const float* orientations, const float* aspects) {
  // The instancing object is the target, so billboards become instances of this mesh. The unnamed
  // integer array is not used. m_lock is handed over and not taken here.
  m_particles.AddBillboards(m_lock, m_instancing, this, count, positions, colors, sizes, orientations, aspects);
}

void EditorItem::AddInstances(uint32_t count, const float* points, const Trail* trails, const int32_t*,
                            const S3DColor* colors, const float* matrices) {
  // The trails become instances in the same way as the billboards, again with the unnamed integer
  // array left unused.
  m_particles.AddTrailHeads(m_lock, m_instancing, this, count, points, trails, colors, matrices);
}

void EditorItem::AddInstances(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                              S3DSceneComposer::ItemSerializer* source) {
  // Unlike the two particle methods above, this one takes both locks itself, in the usual order,
  // because it calls the instancing object directly.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  S3DItemInstancingSerializer::ScopedLock instances(&m_instancing);
  // The collision meshes do not depend on the instances (each instance is
  // added to the query with its transform): rebuilding them here would
  // replace a modified or frozen shape by the own editor's.
  m_instancing.AddGeneratedInstances(matrices, colors, count, source);
}

}  // namespace MirelGL
