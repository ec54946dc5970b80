// S3DMarkerItemSerializer ("marker"): an item that marks a place and, by its
// type, a collision shape (a sphere, a box or a tube). It is the
// composition's counterpart of a model's marker record, into which it
// converts.
//
// Rules that hold throughout:
// - Type and shape are indices into the model marker's name lists
//   (S3DModelData::MarkerInfo::TypeName/ShapeName): one list per fact.
// - The collision flag of the scene item follows the type: set for every
//   type but "position" (index 0), so the scene asks only such markers for
//   their shape. A text outside a list changes nothing.
// - The collision class c tags the shape with user class bit c (bit 22 + c
//   of the builder's 64-bit class word) only for 0 <= c <= 41, the bits the
//   word has; others add no bit (a shift of 64 or more was undefined). The
//   builder's class word is given back afterwards, so what later items add
//   is not tagged as the marker's.
// - Direction, radius, length and class are stored as written.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"

namespace MirelGL {

class S3DMarkerItemSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  enum Property : uint32_t {
    propType = 19,
    propShape = 20,
    propClass = 21,
    propDirection = 22,
    propRadius = 23,
    propLength = 24,
  };
  enum Shape : int32_t { shapeSphere = 0, shapeCube = 1, shapeTube = 2 };
  // The highest class with a bit in the class word (22 + 41 = 63).
  static constexpr int32_t kMaxClass = 41;
  static constexpr int32_t kDrawLayer = 9;  // "static_item1"
  static const PROPERTY_DESCRIPTOR kOwnProperties[6];
  static const PROPERTY_DESCRIPTOR_LIST kChain;

  S3DMarkerItemSerializer();
  ~S3DMarkerItemSerializer() override;
  // The marker behind any root of the object, or null.
  static S3DMarkerItemSerializer* FromObject(ZSLObject* object);

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;

  // Adds the marker's shape to the builder, under its current transform.
  void AddCollisionShape(S3DCollision& builder);
  // The model marker record of this item.
  void ToMarkerInfo(S3DModelData::MarkerInfo& out);

  int32_t GetMarkerType() const { return m_type; }
  int32_t GetShape() const { return m_shape; }
  int32_t GetColliderClass() const { return m_class; }
  const S3DVector& GetDirection() const { return m_direction; }
  double GetRadius() const { return m_radius; }
  double GetLength() const { return m_length; }
  // The class word with the class bit placed (low 22 bits kept), or word
  // itself for a class without a bit.
  static uint64_t ClassWord(uint64_t word, int32_t colliderClass);

 private:
  int32_t m_type = 1;  // "bone_collider"
  int32_t m_shape = shapeSphere;
  int32_t m_class = -1;
  S3DVector m_direction{0.0, 0.0, 1.0};
  double m_radius = 1.0;
  double m_length = 1.0;
};

}  // namespace MirelGL
