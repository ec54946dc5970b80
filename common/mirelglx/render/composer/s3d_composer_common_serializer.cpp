// CommonSerializer, ItemCommonSerializer and ItemBasicSerializer
// (s3d_composer_common_serializer.h).
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using CommonSerializer = S3DSceneComposer::CommonSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using ItemBasicSerializer = S3DSceneComposer::ItemBasicSerializer;
using LocalTransform = S3DScene::LocalTransform;

// Gives indexed, typed access to the placement, colours, transparency and switches of one scene
// item. The common layer validates and converts values and writes them to a transform record or
// flag word, which it reaches only through virtual accessors; the item layer supplies those
// accessors from a bound scene item. Rotation and zoom are the exception, being held in the
// serializer and multiplied into the record's matrix. Setters for matrix, position, transparency
// and colours also mark change bits, which are reset as each parameter pass begins. The last class
// is item and serializer at once and binds to itself.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::CommonSerializer, "MirelGL::S3DSceneComposer::CommonSerializer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ItemCommonSerializer, "MirelGL::S3DSceneComposer::ItemCommonSerializer")

const PROPERTY_DESCRIPTOR CommonSerializer::kCommonProperties[kCommonPropertyCount] = {
    {u"position", typePosition, 0x2, u"位置", u"変換行列の内、平行移動成分を表現します", 0, 0},
    {u"rotation", typeRotation, 0x0, u"回転", u"変換行列の内、回転成分を四元数で表現します", 0, 0},
    {u"zoom", typeZoom, 0x0, u"拡大", u"変換行列の内、拡大率を表現します", 0, 0},
    {u"transparency", typeScalar, 0x40, u"透明度", u"描画透明度を指定します。0.0が不透明、1.0で完全に透明になります。",
     0.0, 1.0},
    {u"color_mul", typeColor, 0x0, u"色乗算", nullptr, 0, 0},
    {u"color_add", typeColor, 0x0, u"色加算", nullptr, 0, 0},
    {u"visible", typeBoolean, 0x0, u"可視状態", nullptr, 0, 0},
    {u"force_toon", typeBoolean, 0x1, u"強制トゥーンシェーダー", nullptr, 0, 0},
    {u"force_border", typeBoolean, 0x1, u"強制縁取り", nullptr, 0, 0},
    {u"free_toon", typeBoolean, 0x1, u"強制トゥーンシェーダー無効化", nullptr, 0, 0},
    {u"free_border", typeBoolean, 0x1, u"強制縁取り無効化", nullptr, 0, 0},
    {u"use_collision", typeBoolean, 0x0, u"当たり判定", u"当たり判定を有効にします。", 0, 0},
    {u"global_space", typeBoolean, 0x1, u"大域空間", u"変換行列を常に大域空間への写像とします。", 0, 0},
    {u"camera_shift", typeBoolean, 0x1, u"カメラ座標相対", u"カメラ位置に対して空間座標を平行移動します", 0, 0},
    {u"camera_space", typeBoolean, 0x1, u"カメラ空間", u"カメラ姿勢に対して追従します", 0, 0},
    {u"hide_near", typeBoolean, 0x1, u"カメラから近い場合非表示", nullptr, 0, 0},
    {u"hide_far", typeBoolean, 0x1, u"カメラから遠い場合非表示", nullptr, 0, 0},
};
// The null parent makes this the root of the chain, so its rows take indices 0 to 16 and the item
// rows chained after it start at 17.
const PROPERTY_DESCRIPTOR_LIST CommonSerializer::kCommonChain = {nullptr, kCommonPropertyCount, kCommonProperties};

namespace {

// Where the boolean properties 7 .. 16 live: the record's switch word
// (7 .. 10) or the item flags (11 .. 16).
struct BitPlace {
  bool inSwitches;
  uint32_t bit;
};
// Entry 0 belongs to property 7, so the entries must keep the order of the property table. For
// example "force_border" (8) is switch bit 0x2, and "global_space" (12) uses entry 5, item flag
// 0x10.
const BitPlace kBooleanBits[10] = {
    {true, 0x1},   {true, 0x2},   {true, 0x10000}, {true, 0x20000}, {false, 0x2},
    {false, 0x10}, {false, 0x20}, {false, 0x40},   {false, 0x200},  {false, 0x400},
};
constexpr uint32_t kFirstBitProperty = 7;
constexpr uint32_t kLastBitProperty = 16;

}  // namespace

CommonSerializer::CommonSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : ItemSerializer(keyword, chain) {}

CommonSerializer::~CommonSerializer() = default;

int32_t CommonSerializer::TransparencyLevel(double value) {
  // 0.3 gives 76.8, stored as 77 and read back as 0.30078125, so a value does not always return
  // exactly as it was set.
  const float scaled = static_cast<float>(value * 256.0);
  // NaN would pass both range tests below and reach the integer cast, whose result would then be
  // undefined.
  if (std::isnan(scaled)) return 0;
  const float t = std::nearbyint(scaled);
  if (t < 0.0f) return 0;
  if (t > 256.0f) return 256;
  return static_cast<int32_t>(t);
}

S3DMatrix CommonSerializer::ZoomedRotation() const {
  S3DMatrix m = m_rotation;
  const double zoom[3] = {m_zoom.x, m_zoom.y, m_zoom.z};
  // The zoom index follows the column, so a zoom of (2, 1, 1) doubles m[0][0], m[1][0] and m[2][0]
  // and leaves the other two columns alone.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = m_rotation.m[i][j] * zoom[j];
  return m;
}

void CommonSerializer::UpdateItemTransform() {
  LocalTransform* record = GetItemTransformForWrite();
  // Without a record the new rotation or zoom still stays in the members; only the copy into the
  // item is skipped.
  if (!record) return;
  record->matrix = ZoomedRotation();
  record->setFlags |= changeMatrix;
}

void CommonSerializer::SetScaleFromMatrix(const S3DMatrix& m) {
  double zoom[3];
  for (int j = 0; j < 3; ++j)
    zoom[j] = std::sqrt(m.m[0][j] * m.m[0][j] + m.m[1][j] * m.m[1][j] + m.m[2][j] * m.m[2][j]);
  for (int j = 0; j < 3; ++j)
    if (zoom[j] != 0.0)
      for (int i = 0; i < 3; ++i) m_rotation.m[i][j] = m.m[i][j] / zoom[j];
  m_zoom = S3DVector{zoom[0], zoom[1], zoom[2]};
  if (LocalTransform* record = GetItemTransformForWrite()) {
    // The matrix is stored as given rather than multiplied back from its parts, which avoids a
    // second rounding.
    record->matrix = m;
    record->setFlags |= changeMatrix;
  }
}

void CommonSerializer::SetItemPosition(const S3DVector& position) {
  if (LocalTransform* record = GetItemTransformForWrite()) {
    record->position = position;
    record->setFlags |= changePosition;
  }
}

int32_t CommonSerializer::GetTransparencyLevel() {
  const LocalTransform* record = GetItemTransform();
  return record ? record->transparency : 0;
}

uint32_t CommonSerializer::GetChangeBits() {
  const LocalTransform* record = GetItemTransform();
  return record ? record->setFlags : 0;
}

void CommonSerializer::SetChangeBits(uint32_t bits) {
  // Replaces the whole word, whereas the setters add their bit with OR and keep the others.
  if (LocalTransform* record = GetItemTransformForWrite()) record->setFlags = bits;
}

S3DMatrix& CommonSerializer::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index == 1) return out = m_rotation;
  return out.SetIdentity();
}

S3DVector& CommonSerializer::GetVector(S3DVector& out, uint32_t index) {
  // Cleared first, so an unbound item or an index that is not a vector row answers zero and not
  // the caller's old content.
  out = S3DVector();
  const LocalTransform* record = GetItemTransform();
  switch (index) {
    case 0:
      if (record) out = record->position;
      break;
    case 2:
      out = m_zoom;
      break;
    case 4:
      if (record) S3DVectorFromColor(out, record->color);
      break;
    case 5:
      if (record) S3DVectorFromColor(out, record->colorAdd);
      break;
    default:
      break;
  }
  return out;
}

double CommonSerializer::GetScalar(uint32_t index) {
  if (index != 3) return 0.0;
  return GetTransparencyLevel() * (1.0 / 256.0);
}

bool CommonSerializer::GetBoolean(uint32_t index) {
  if (index == 6) return IsItemVisible();
  if (index < kFirstBitProperty || index > kLastBitProperty) return false;
  // Index 11 reads entry 4, which is bit 0x2 of the item flags. The range test above keeps the
  // subtraction from running outside the table.
  const BitPlace& place = kBooleanBits[index - kFirstBitProperty];
  if (place.inSwitches) {
    const LocalTransform* record = GetItemTransform();
    return record && (record->shadingOverride & place.bit) != 0;
  }
  return (GetItemFlags() & place.bit) != 0;
}

// The common rows keep the one rule of every item's real rows: a value the
// document form cannot carry (SceneLimits::FitsFloat) is refused and the
// row keeps its value.
void CommonSerializer::SetMatrix(uint32_t index, const S3DMatrix& value) {
  // Nine reals are read onward from m[0][0], so this relies on the 3x3 array lying in one block.
  // One bad element refuses the whole matrix.
  if (!SceneLimits::FiniteReals(&value.m[0][0], 9)) return;
  if (index == 1) SetRotation(value);
}

void CommonSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  LocalTransform* record = nullptr;
  switch (index) {
    case 0:
      SetItemPosition(value);
      return;
    case 2:
      SetZoom(value);
      return;
    case 4:
      if ((record = GetItemTransformForWrite())) {
        S3DColorFromVector(record->color, value);
        // The change bits do not follow the property order: "color_mul" is property 4 with bit
        // 0x10, and "color_add" is property 5 with bit 0x8.
        record->setFlags |= changeColorMul;
      }
      return;
    case 5:
      if ((record = GetItemTransformForWrite())) {
        S3DColorFromVector(record->colorAdd, value);
        record->setFlags |= changeColorAdd;
      }
      return;
    default:
      return;
  }
}

void CommonSerializer::SetScalar(uint32_t index, double value) {
  if (index != 3 || !SceneLimits::Finite(value)) return;
  if (LocalTransform* record = GetItemTransformForWrite()) {
    // A finite value outside the range is accepted and clamped: 1.5 scales to 384 and is stored as
    // 256.
    record->transparency = TransparencyLevel(value);
    record->setFlags |= changeTransparency;
  }
}

void CommonSerializer::SetBoolean(uint32_t index, bool value) {
  if (index == 6) {
    SetItemVisible(value);
    return;
  }
  if (index < kFirstBitProperty || index > kLastBitProperty) return;
  const BitPlace& place = kBooleanBits[index - kFirstBitProperty];
  if (place.inSwitches) {
    // No change bit is raised for these switches, so GetChangeBits does not report them.
    if (LocalTransform* record = GetItemTransformForWrite())
      record->shadingOverride = value ? (record->shadingOverride | place.bit) : (record->shadingOverride & ~place.bit);
    return;
  }
  const uint32_t flags = GetItemFlags();
  SetItemFlags(value ? (flags | place.bit) : (flags & ~place.bit));
}

bool CommonSerializer::IsPropertyEnabled(uint32_t) { return true; }

const char16_t* CommonSerializer::GetGroupCaption(uint32_t category) { return category == 0 ? u"基本設定" : nullptr; }

void CommonSerializer::ApplyParameters(double time, int32_t mode) {
  // Must come before the base pass. The setters raise their bits as values are written, and
  // clearing afterwards would wipe out what this pass changed.
  if (LocalTransform* record = GetItemTransformForWrite()) record->setFlags = 0;
  ItemSerializer::ApplyParameters(time, mode);
}

// --- item-common

const PROPERTY_DESCRIPTOR ItemCommonSerializer::kItemProperties[2] = {
    {u"item_class", typeSelector, 0xD, u"アイテムクラス", nullptr, 0, 0},
    {u"render_priority", typeInteger, 0x1, u"描画優先度", u"0～15の描画順優先度（数値が小さい順に描画）", 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST ItemCommonSerializer::kItemChain = {&CommonSerializer::kCommonChain, 2, kItemProperties};

ItemCommonSerializer::ItemCommonSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : CommonSerializer(keyword, chain) {}

// Unbinding here takes this serializer off the item as its listener; otherwise a surviving item
// would keep a pointer to a destroyed object.
ItemCommonSerializer::~ItemCommonSerializer() { AttachItem(nullptr); }

S3DScene::Item* ItemCommonSerializer::GetItem() const {
  // These casts are unchecked, so m_item may hold nothing but a scene item; AttachItem ensures
  // that through its parameter type.
  return static_cast<S3DScene::Item*>(static_cast<MGLObject*>(m_item.GetTarget()));
}

void ItemCommonSerializer::AttachItem(S3DScene::Item* item) {
  S3DScene::Item* previous = GetItem();
  // The listener is cleared only if it is still this serializer, so one installed by somebody else
  // survives the unbinding. Binding the same item again clears the listener and sets it anew
  // below.
  if (previous && previous->GetEventListener() == GetListenerInterface()) previous->SetEventListener(nullptr);
  m_item.SetReference(item);
  if (item) item->SetEventListener(GetListenerInterface());
}

int32_t ItemCommonSerializer::GetInteger(uint32_t index) {
  S3DScene::Item* item = GetItem();
  return index == kRenderPriorityIndex && item ? item->GetRenderOption() : 0;
}

const char16_t* ItemCommonSerializer::GetString(uint32_t index) {
  S3DScene::Item* item = GetItem();
  // The layer is tested before it serves as an index into the phase names, so a layer that is no
  // phase answers null.
  if (index != kItemClassIndex || !item || !S3DScene::IsPhase(item->GetDrawLayer())) return nullptr;
  return S3DScene::kPhaseNames[item->GetDrawLayer()];
}

void ItemCommonSerializer::SetInteger(uint32_t index, int32_t value) {
  S3DScene::Item* item = GetItem();
  if (index == kRenderPriorityIndex && item) item->SetRenderOption(value);
}

void ItemCommonSerializer::SetString(uint32_t index, const char16_t* text) {
  S3DScene::Item* item = GetItem();
  if (index != kItemClassIndex || !item || !text) return;
  const int32_t layer = S3DScene::FindPhase(text);
  // An unknown class name gives a negative result and leaves the item on its present layer.
  if (layer >= 0) item->SetDrawLayer(layer);
}

bool ItemCommonSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kItemClassIndex) return false;
  for (const char16_t* name : S3DScene::kPhaseNames) out.Add(new MSystem::SString(name));
  return true;
}

const char16_t* ItemCommonSerializer::GetTypeName() { return u"Quillon4.SceneCommon"; }

void ItemCommonSerializer::SetName(const char16_t* text) {
  CommonSerializer::SetName(text);
  if (S3DScene::Item* item = GetItem()) item->SetName(CommonSerializer::GetName());
}

// Switches off rows 7 to 10, the four shading overrides. GetBoolean and SetBoolean do not consult
// this, so those values can still be read and written.
bool ItemCommonSerializer::IsPropertyEnabled(uint32_t index) { return index < 7 || index > 10; }

S3DSceneComposer::SpaceSerializer* ItemCommonSerializer::GetParentSpace() {
  S3DScene::Item* item = GetItem();
  // The parent space may be of another kind, in which case the cast gives null and callers see no
  // parent space.
  return item ? dynamic_cast<SpaceSerializer*>(item->GetParentSpace()) : nullptr;
}

S3DSceneComposer::SpaceSerializer* ItemCommonSerializer::GetComposition() {
  SpaceSerializer* parent = GetParentSpace();
  // The question is passed up to the parent space; with no parent there is no composition.
  return parent ? parent->GetComposition() : nullptr;
}

void ItemCommonSerializer::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  if (S3DScene::Item* item = GetItem()) return item->GetParentTransform(matrix, position);
  CommonSerializer::GetParentTransform(matrix, position);
}

void ItemCommonSerializer::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  if (S3DScene::Item* item = GetItem()) return item->GetGlobalTransform(matrix, position);
  CommonSerializer::GetGlobalTransform(matrix, position);
}

S3DColor& ItemCommonSerializer::GetItemColor(S3DColor& out) {
  if (S3DScene::Item* item = GetItem()) {
    item->GetColor(out);
    return out;
  }
  return CommonSerializer::GetItemColor(out);
}

void ItemCommonSerializer::ApplyRenderRequest() {
  S3DScene::Item* item = GetItem();
  // The mask covers bits 0, 2 and 3, so a summary of 0x2 alone requests nothing. Bits are only
  // added: a layer mask of 0x1 with a request of 0x4 becomes 0x5, and this method does not take
  // the 0x4 away again.
  if (item && (GetSummaryFlags() & kRenderRequestMask))
    item->SetLayerMask(item->GetLayerMask() | GetSummaryRenderRequest());
}

void ItemCommonSerializer::OnTimer(void* context, uint32_t elapsedMs) {
  CommonSerializer::OnTimer(context, elapsedMs);
  ApplyRenderRequest();
}

void ItemCommonSerializer::OnUpdateFrame(double time, intptr_t argument) {
  // Controllers are updated even when no item is bound. The item and the summary flags are looked
  // up afterwards, so they reflect the state the update left behind.
  UpdateControllers(argument, UINT32_MAX, UINT32_MAX, time);
  S3DScene::Item* item = GetItem();
  if (!item) return;
  ApplyRenderRequest();
  if (GetSummaryFlags() & Controller::ctrlItemFlagAfterUpdate)
    item->SetItemFlags(item->GetItemFlags() | kItemFlagAfterUpdate);
}

const LocalTransform* ItemCommonSerializer::GetItemTransform() {
  S3DScene::Item* item = GetItem();
  // The address points into the item itself, so it must not be kept beyond the item's life.
  return item ? &item->GetLocalTransform() : nullptr;
}

LocalTransform* ItemCommonSerializer::GetItemTransformForWrite() {
  S3DScene::Item* item = GetItem();
  return item ? &item->GetLocalTransformForWrite() : nullptr;
}

bool ItemCommonSerializer::IsItemVisible() {
  S3DScene::Item* item = GetItem();
  return item && (item->GetItemFlags() & 0x1) != 0;
}

void ItemCommonSerializer::SetItemVisible(bool visible) {
  if (S3DScene::Item* item = GetItem())
    item->SetItemFlags(visible ? (item->GetItemFlags() | 0x1) : (item->GetItemFlags() & ~0x1u));
}

uint32_t ItemCommonSerializer::GetItemFlags() {
  S3DScene::Item* item = GetItem();
  return item ? item->GetItemFlags() : 0;
}

void ItemCommonSerializer::SetItemFlags(uint32_t flags) {
  // This overwrites the entire flag word, which is why SetBoolean reads the flags first and alters
  // a single bit.
  if (S3DScene::Item* item = GetItem()) item->SetItemFlags(flags);
}

// --- item-basic: two object roots, the item's and the serializer's

ZSLRuntimeClass S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass = {
    "MirelGL::S3DSceneComposer::ItemBasicSerializer", &S3DScene::Item::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ItemBasicSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ItemBasicSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool ItemBasicSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class names only the scene item as its parent, so the serializer's chain has to be
  // asked separately or the object would deny being a serializer.
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

ZSLObject* ItemBasicSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The object holds two ZSLObject bases, and the inner cast selects which one is returned. A
  // class found on both chains resolves to the item side, because that is tested first.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

ItemBasicSerializer::ItemBasicSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : ItemCommonSerializer(keyword, chain) {
  // Done in the body, when both bases are complete, since binding stores a reference to the item
  // part and sets its listener.
  AttachItem(this);
}

// The serializer part goes first (its base destructors run before the
// item's); the item then leaves its owner's list.
ItemBasicSerializer::~ItemBasicSerializer() = default;

void ItemBasicSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Item::OnTimer(scene, elapsedMs);
  // Both steps are called by qualified name so that each runs once. The void* overload in the
  // header runs the serializer step alone, so the static type of the first argument decides
  // whether the item part is stepped.
  ItemCommonSerializer::OnTimer(scene, elapsedMs);
}

}  // namespace MirelGL
