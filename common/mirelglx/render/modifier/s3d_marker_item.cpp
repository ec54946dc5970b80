// The marker item (s3d_marker_item.h).
#include "common/mirelglx/render/modifier/s3d_marker_item.h"

#include <string_view>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s3d_float_quaternion.h"

namespace MirelGL {

using Marker = S3DMarkerItemSerializer;
using ItemCommonSerializer = S3DSceneComposer::ItemCommonSerializer;
using MarkerInfo = S3DModelData::MarkerInfo;

// ZSLObject can be reached through both S3DScene::Item and ItemCommonSerializer, so the factory
// names the Item path. FromObject casts back along the same path.
ZSLRuntimeClass Marker::m_RuntimeClass = {
    "MirelGL::S3DMarkerItemSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DMarkerItemSerializer); }};
const ZSLRuntimeClass* Marker::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Marker::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

// The marker's own record leads up the chain of ItemBasicSerializer; the second test adds the
// serializer chain, which that record does not have to cover.
bool Marker::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}

// The order decides which root a shared ancestor yields: a class found in both chains is answered
// with the item's ZSLObject, because that test comes first.
ZSLObject* Marker::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<ItemCommonSerializer*>(this));
  return nullptr;
}

Marker* Marker::FromObject(ZSLObject* object) {
  // Asking for the marker's own record makes DynamicCast take its first branch, so the root is the
  // one under S3DScene::Item. The downcasts below retrace exactly that path; starting from the
  // serializer's root they would give a wrong address.
  ZSLObject* root = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
  return root ? static_cast<Marker*>(static_cast<S3DScene::Item*>(static_cast<MGLObject*>(root))) : nullptr;
}

// The rows stand in the order of the Property enum, from marker_type at 19 to marker_length at 24.
// A row that is moved or inserted must take its enum value with it.
const PROPERTY_DESCRIPTOR Marker::kOwnProperties[6] = {
    {u"marker_type", typeSelector, 0x101d, u"マーカータイプ", nullptr, 0, 0},
    {u"shape_type", typeSelector, 0x101d, u"形状タイプ", nullptr, 0, 0},
    {u"collider_class", typeInteger, 0x1001, u"当たり判定クラス",
     u"-1,0～15\n-1:無指定\n0～15:ボーン当たり判定対象番号（ボーン側がビットマスクで対象集合を指定）\nボーン以外の場合；\n0:"
     u"形状・移動障壁, 1:移動障壁, 2:敵当たり判定領域, 3:敵の攻撃当たり判定, 4:イベント発生, 5～7:予約領域, 8～:ユーザー定義",
     0, 0},
    {u"direction", typeDirection, 0x1002, u"方向ベクトル", nullptr, 0, 0},
    {u"marker_radius", typeScalar, 0x1000, u"マーカー半径", nullptr, 0, 0},
    {u"marker_length", typeScalar, 0x1000, u"マーカー長", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST Marker::kChain = {&ItemCommonSerializer::kItemChain, 6, kOwnProperties};

namespace {

// The index of text in a name list, or -1.
int32_t FindName(const char16_t* text, const char16_t* (*name)(int32_t), int32_t count) {
  // Null has to be caught before the comparison, since building a string view from a null pointer
  // is undefined.
  if (!text) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (std::u16string_view(name(i)) == std::u16string_view(text)) return i;
  return -1;
}

}  // namespace

Marker::S3DMarkerItemSerializer() : ItemBasicSerializer(u"marker", &kChain) {
  S3DScene::Item::SetDrawLayer(kDrawLayer);
  // The flag matches the initial type 1; SetString keeps the two in step from then on.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemCollision);
}

Marker::~S3DMarkerItemSerializer() = default;

const char16_t* Marker::GetString(uint32_t index) {
  if (index == propType) return MarkerInfo::TypeName(m_type);
  if (index == propShape) return MarkerInfo::ShapeName(m_shape);
  return ItemBasicSerializer::GetString(index);
}

void Marker::SetString(uint32_t index, const char16_t* text) {
  if (index == propType) {
    const int32_t i = FindName(text, &MarkerInfo::TypeName, MarkerInfo::kTypeCount);
    // An unknown or null name leaves both the type and the collision flag alone.
    if (i < 0) return;
    m_type = i;
    const uint32_t flags = S3DScene::Item::GetItemFlags();
    // Index 0 clears the collision bit and any other index sets it; the remaining item flags pass
    // through unchanged.
    S3DScene::Item::SetItemFlags(i != 0 ? (flags | S3DScene::Item::itemCollision)
                                        : (flags & ~S3DScene::Item::itemCollision));
    return;
  }
  if (index == propShape) {
    const int32_t i = FindName(text, &MarkerInfo::ShapeName, MarkerInfo::kShapeCount);
    if (i >= 0) m_shape = i;
    // The index is consumed even when the name is unknown, so the base class does not see it.
    return;
  }
  ItemBasicSerializer::SetString(index, text);
}

bool Marker::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propType) {
    // Names are added in index order, so a name's place among those added is the number SetString
    // stores for it.
    for (int32_t i = 0; i < MarkerInfo::kTypeCount; ++i) out.Add(new MSystem::SString(MarkerInfo::TypeName(i)));
    return true;
  }
  if (index == propShape) {
    for (int32_t i = 0; i < MarkerInfo::kShapeCount; ++i) out.Add(new MSystem::SString(MarkerInfo::ShapeName(i)));
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

int32_t Marker::GetInteger(uint32_t index) {
  return index == propClass ? m_class : ItemBasicSerializer::GetInteger(index);
}

void Marker::SetInteger(uint32_t index, int32_t value) {
  // No range is applied here. ClassWord sorts out classes without a bit when the shape is added,
  // so a value such as -1 reads back as written.
  if (index == propClass)
    m_class = value;
  else
    ItemBasicSerializer::SetInteger(index, value);
}

S3DVector& Marker::GetVector(S3DVector& out, uint32_t index) {
  if (index == propDirection) return out = m_direction;
  return ItemBasicSerializer::GetVector(out, index);
}

void Marker::SetVector(uint32_t index, const S3DVector& value) {
  if (index == propDirection)
    m_direction = value;
  else
    ItemBasicSerializer::SetVector(index, value);
}

double Marker::GetScalar(uint32_t index) {
  if (index == propRadius) return m_radius;
  if (index == propLength) return m_length;
  return ItemBasicSerializer::GetScalar(index);
}

void Marker::SetScalar(uint32_t index, double value) {
  if (index == propRadius)
    m_radius = value;
  else if (index == propLength)
    m_length = value;
  else
    ItemBasicSerializer::SetScalar(index, value);
}

// For a type 1 marker, a tube enables direction, radius and length, a sphere the radius alone, and
// a cube none of the three.
bool Marker::IsPropertyEnabled(uint32_t index) {
  switch (index) {
    case 3: case 4: case 5: case 7: case 8: case 9: case 10:
    case 12: case 13: case 14: case 15: case 16:
      return false;
    case propShape: return m_type != 0;
    case propDirection: return m_type == 0 || m_shape == shapeTube;
    case propRadius: return m_shape == shapeSphere || m_shape == shapeTube;
    case propLength: return m_shape == shapeTube;
    default: return true;
  }
}

const char16_t* Marker::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : category == 1 ? u"マーカー" : nullptr;
}

uint64_t Marker::ClassWord(uint64_t word, int32_t colliderClass) {
  // This test keeps the shift below 64: class 42 would give 22 + 42 = 64, which is undefined for a
  // 64-bit word.
  if (colliderClass < 0 || colliderClass > kMaxClass) return word;
  // User bits already in the word are dropped, not combined. Class 3 leaves the scene bits plus
  // bit 22 + 3 = 25. The one must be 64 bits wide, or the higher classes would overflow the shift.
  return (word & kSceneClassMask) | (uint64_t{1} << (kUserClassShift + colliderClass));
}

// Shapes are laid out around the origin, so the caller must have set the builder's transform to
// place the marker.
void Marker::AddCollisionShape(S3DCollision& builder) {
  const uint64_t before = builder.GetClassMask();
  builder.SetClassMask(ClassWord(before, m_class));
  const S3DFloatVector origin{0.0f, 0.0f, 0.0f};
  const float radius = static_cast<float>(m_radius);
  switch (m_shape) {
    case shapeSphere:
      builder.AddSolidSphere(origin, radius, -1);
      break;
    case shapeCube:
      // The cube has a fixed extent and ignores radius and length; its size can change through the
      // transform alone.
      builder.AddSolidCube(origin, S3DFloatVector{1.0f, 1.0f, 1.0f}, -1);
      break;
    case shapeTube: {
      S3DVector unit;
      // Normalizing leaves the tube's length to m_length: direction (0, 0, 2) with length 3 ends
      // at (0, 0, 3), not (0, 0, 6).
      m_direction.GetNormalized(unit);
      const S3DVector end = unit * m_length;
      const S3DFloatVector points[2] = {
          origin, S3DFloatVector{static_cast<float>(end.x), static_cast<float>(end.y), static_cast<float>(end.z)}};
      builder.AddSolidTubeList(points, 2, radius);
      break;
    }
    default:
      break;
  }
  // The cases leave the switch by break and not by return, so that this restore is reached for
  // each shape.
  builder.SetClassMask(before);
}

void Marker::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  ItemBasicSerializer::OnItemRenderCollision(scene, collector);
  if (collector) AddCollisionShape(*collector);
}

void Marker::ToMarkerInfo(MarkerInfo& out) {
  out.type = m_type;
  out.shape = m_shape;
  out.collider_index = m_class;
  S3DFloatQuaternion q;
  // The item keeps its rotation as a matrix while the record wants a quaternion. The scale goes
  // separately into sx, sy and sz below.
  q.SetMatrix(S3DFloatMatrix(m_rotation));
  out.q0 = q.q0, out.q1 = q.q1, out.q2 = q.q2, out.q3 = q.q3;
  S3DVector position;
  // Property 0 is the position and is answered by the base class, since this class handles
  // propDirection alone.
  GetVector(position, 0);
  out.x = static_cast<float>(position.x), out.y = static_cast<float>(position.y), out.z = static_cast<float>(position.z);
  // The direction is copied as stored, without the normalizing that AddCollisionShape does.
  // Readers of the record must not expect unit length.
  out.dx = static_cast<float>(m_direction.x), out.dy = static_cast<float>(m_direction.y),
  out.dz = static_cast<float>(m_direction.z);
  out.sx = static_cast<float>(m_zoom.x), out.sy = static_cast<float>(m_zoom.y), out.sz = static_cast<float>(m_zoom.z);
  out.radius = static_cast<float>(m_radius);
  out.length = static_cast<float>(m_length);
}

}  // namespace MirelGL
