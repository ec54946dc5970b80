// The bullet item ("bullet") and the battery ("battery").
//
// S3DBulletItemSerializer is a scene item and its serializer (the item
// root first) with a bullet store as its third part: it exposes the store's
// parameters as properties 19 to 39, steps the bullets on each timer step
// with its scene as the collider, adds them to the collision sets, renders
// them in the prerender layer (2) only, and makes every attached bullet
// controller a listener of the store.
//
// S3DBatteryItemSerializer fires volleys into a bullet item of its
// composition, named by path, every `interval` frames, in one of seven
// scatter patterns; beams of the "1way_beam" pattern stay on the muzzle
// while the bullet item directs its beams.
//
// Rules that hold throughout:
// - Both classes have two object roots (the item's and the serializer's):
//   FromObject reaches the class from either; the bullet item's cast for
//   the store's record hands out the store part (S3DBulletItemInterface::
//   FromObject reads it back).
// - The battery's beam list holds plain record pointers into the bullet
//   item's store with their ids; each is checked against the store (under
//   its lock, alive and still of its id) before every use.
// - The battery's random patterns draw from its composition manager's
//   generator (unstirred steps, so a seed repeats); without a manager they
//   fire nothing.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DBulletItemSerializer : public S3DSceneComposer::ItemBasicSerializer, public S3DBulletItemInterface {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  static constexpr uint32_t kOwnPropertyCount = 21;
  static constexpr uint32_t kFirstOwnProperty = 19;
  static const PROPERTY_DESCRIPTOR kBulletProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kBulletChain;

  S3DBulletItemSerializer();
  ~S3DBulletItemSerializer() override;

  // The bullet item behind either root of the object, or null.
  static S3DBulletItemSerializer* FromObject(ZSLObject* object);

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  const char16_t* GetTypeName() override;
  void OnAttachController(S3DSceneComposer::Controller* controller) override;
  void OnDetachController(S3DSceneComposer::Controller* controller) override;
  void GetItemGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  // The scene's timer (the scene is the bullets' collider) and the
  // serializer's, which a caller may reach directly: both run one step.
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;
  void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;

 protected:
  // Reports the first bullet refused for the store's budget through the
  // composer's error output.
  void OnBulletBudgetExceeded() override;

 private:
  void TimerStep(void* context, uint32_t elapsedMs);
};

class S3DBatteryItemSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  enum ScatterType : int32_t {
    scatter1Way = 0,
    scatter1WayBeam,
    scatterOddXWay,
    scatterEvenXWay,
    scatter2DRandom,
    scatter3DRandom,
    scatterCone3DRandom,
  };
  static constexpr int32_t kScatterTypeCount = 7;
  // The most bullets one volley fires: a document's fire_count of 2^31 - 1
  // would fire for hours and exhaust the heap.
  static constexpr int32_t kVolleyLimit = 65536;
  static const char16_t* const kScatterNames[kScatterTypeCount];
  static constexpr uint32_t kOwnPropertyCount = 10;
  static const PROPERTY_DESCRIPTOR kBatteryProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kBatteryChain;

  S3DBatteryItemSerializer();
  ~S3DBatteryItemSerializer() override;

  static S3DBatteryItemSerializer* FromObject(ZSLObject* object);

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;

  // An empty name clears the reference and succeeds; without a composition
  // the reference stays and it fails; else it succeeds when the path finds
  // an object.
  bool ResolveBulletItem();
  void SetBulletItem(S3DBulletItemSerializer* item, const char16_t* name);
  // The referenced object when it is a bullet item, else null.
  S3DBulletItemSerializer* GetBulletItem();
  const char16_t* GetBulletItemName() const { return m_strBulletItem.GetString(); }
  // One volley of fire_count bullets (FireVolley); the bullets fired.
  uint32_t FireVolley();
  uint32_t GetBeamCount() const { return m_beams.GetLength(); }
  double GetCountdown() const { return m_fpCountdown; }

  int32_t m_nInterval = 10;
  int32_t m_nFireCount = 1;
  int32_t m_nScatterType = scatter1Way;
  S3DVector m_vDirection{0.0, 0.0, 1.0};
  S3DVector m_vSubDirection{1.0, 0.0, 0.0};
  double m_fpSpeed = 10.0;
  double m_fpThickness = 1.0;
  double m_fpScatterAngle = 3.0;
  double m_fpConeAngle = 15.0;

 private:
  void FiringStep(void* context, uint32_t elapsedMs);
  void FollowBeams();

  MSystem::SString m_strBulletItem;
  MSystem::SSyncReference m_bulletItem;
  // A beam by its record and its id: a record freed and handed out again
  // at the same address belongs to another bullet.
  struct Beam {
    S3DBulletItemInterface::BulletRecord* record;
    uint32_t id;
  };
  MSystem::SArray<Beam> m_beams;
  double m_fpCountdown = 0.0;
};

}  // namespace MirelGL
