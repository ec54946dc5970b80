// The serializers of one scene item: CommonSerializer (the 17 common
// properties over a transform record reached through abstract accessors),
// ItemCommonSerializer (bound to one S3DScene::Item, with the item class and
// render priority) and ItemBasicSerializer (an item and its serializer in
// one object).
//
// Rules that hold throughout:
// - Rotation and zoom are kept apart; the record matrix is always the
//   rotation with column j times zoom j (UpdateItemTransform).
// - Change bits of the record: 0 matrix, 1 position, 2 transparency,
//   3 "color_add", 4 "color_mul"; cleared at the start of ApplyParameters.
// - Transparency is stored as value x 256 rounded to nearest (ties to even,
//   NaN 0) and held to 0..256.
// - Without a bound item every item operation answers the neutral value
//   (identity, zero, false, no flags) and every set is ignored.
// - The item's render request word is its layer mask, OR-ed with the
//   controllers' requests while they ask for render events (mask 0xD).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DSceneComposer::CommonSerializer : public S3DSceneComposer::ItemSerializer {
  ZSL_DECLARE_CLASS(CommonSerializer, S3DSceneComposer::ItemSerializer)
 public:
  static constexpr uint32_t changeMatrix = 0x1;
  static constexpr uint32_t changePosition = 0x2;
  static constexpr uint32_t changeTransparency = 0x4;
  static constexpr uint32_t changeColorAdd = 0x8;
  static constexpr uint32_t changeColorMul = 0x10;
  // Properties 0 .. 16 and their chain node (the base of every chain).
  static constexpr uint32_t kCommonPropertyCount = 17;
  static const PROPERTY_DESCRIPTOR kCommonProperties[kCommonPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kCommonChain;

  CommonSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ~CommonSerializer() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void ApplyParameters(double time, int32_t mode) override;

  // The record, or null without an item.
  virtual const S3DScene::LocalTransform* GetItemTransform() = 0;
  virtual S3DScene::LocalTransform* GetItemTransformForWrite() = 0;
  virtual bool IsItemVisible() = 0;
  virtual void SetItemVisible(bool visible) = 0;
  virtual uint32_t GetItemFlags() = 0;
  virtual void SetItemFlags(uint32_t flags) = 0;
  // Zoom = the column lengths; rotation = the columns divided by them (a
  // zero column leaves its rotation column); the record matrix = m.
  virtual void SetScaleFromMatrix(const S3DMatrix& m);
  virtual void SetItemPosition(const S3DVector& position);
  virtual void UpdateItemTransform();

  const S3DMatrix& GetRotation() const { return m_rotation; }
  void SetRotation(const S3DMatrix& rotation) {
    m_rotation = rotation;
    UpdateItemTransform();
  }
  const S3DVector& GetZoom() const { return m_zoom; }
  void SetZoom(const S3DVector& zoom) {
    m_zoom = zoom;
    UpdateItemTransform();
  }
  // The stored transparency, 0 .. 256 (0 without an item).
  int32_t GetTransparencyLevel();
  uint32_t GetChangeBits();
  void SetChangeBits(uint32_t bits);

  // value x 256 rounded and held to 0 .. 256.
  static int32_t TransparencyLevel(double value);

 protected:
  // The rotation with each column j times zoom j.
  S3DMatrix ZoomedRotation() const;

  S3DMatrix m_rotation;
  S3DVector m_zoom{1.0, 1.0, 1.0};
};

class S3DSceneComposer::ItemCommonSerializer : public S3DSceneComposer::CommonSerializer {
  ZSL_DECLARE_CLASS(ItemCommonSerializer, S3DSceneComposer::CommonSerializer)
 public:
  static const PROPERTY_DESCRIPTOR kItemProperties[2];
  static const PROPERTY_DESCRIPTOR_LIST kItemChain;
  static constexpr uint32_t kItemClassIndex = 17;
  static constexpr uint32_t kRenderPriorityIndex = 18;
  // Controllers' flag bits that ask for render events of the item.
  static constexpr uint32_t kRenderRequestMask = 0xD;
  static constexpr uint32_t kItemFlagAfterUpdate = 0x4;

  ItemCommonSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ~ItemCommonSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetTypeName() override;
  void SetName(const char16_t* text) override;
  bool IsPropertyEnabled(uint32_t index) override;
  SpaceSerializer* GetParentSpace() override;
  SpaceSerializer* GetComposition() override;
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  S3DColor& GetItemColor(S3DColor& out) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;
  void OnUpdateFrame(double time, intptr_t argument) override;
  const S3DScene::LocalTransform* GetItemTransform() override;
  S3DScene::LocalTransform* GetItemTransformForWrite() override;
  bool IsItemVisible() override;
  void SetItemVisible(bool visible) override;
  uint32_t GetItemFlags() override;
  void SetItemFlags(uint32_t flags) override;

  // Unbinds the previous item (its listener cleared when it was this one)
  // and binds the new one, whose listener becomes this serializer. The item
  // is held by a reference that its death clears, so a serializer that
  // outlives its item answers as an unbound one.
  void AttachItem(S3DScene::Item* item);
  // The bound item, or null: also after the item died (the reference is
  // cleared with it).
  S3DScene::Item* GetItem() const;

 protected:
  // The controllers' render requests into the item while they ask for them.
  void ApplyRenderRequest();

  MSystem::SSyncReference m_item;
};

// A scene item and its serializer in one object: the item part first, then
// the serializer, which is the item's listener.
class S3DSceneComposer::ItemBasicSerializer : public S3DScene::Item, public S3DSceneComposer::ItemCommonSerializer {
  ZSL_DECLARE_CLASS(ItemBasicSerializer, S3DScene::Item)
 public:
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  ItemBasicSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ~ItemBasicSerializer() override;

  // Both parts' frame updates, told apart by their arguments.
  using ItemCommonSerializer::OnUpdateFrame;
  using S3DScene::Item::OnUpdateFrame;
  // The item's timer runs the serializer's step (with its render request).
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { ItemCommonSerializer::OnTimer(context, elapsedMs); }
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override {
    S3DScene::Item::GetParentTransform(matrix, position);
  }
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    S3DScene::Item::GetGlobalTransform(matrix, position);
  }
  const char16_t* GetName() override { return ItemCommonSerializer::GetName(); }
  void SetName(const char16_t* text) override { ItemCommonSerializer::SetName(text); }
  uint32_t GetItemFlags() override { return S3DScene::Item::GetItemFlags(); }
  void SetItemFlags(uint32_t flags) override { S3DScene::Item::SetItemFlags(flags); }
};

}  // namespace MirelGL
