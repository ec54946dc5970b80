// Effect items: scene items whose serializer carries one scene effector
// and hands it to the scene (or to the parent space) every frame, on the
// "prerender" event, so that the renderer runs it. This file holds their
// common base and the glow, depth-of-field and curtain items.
//
// Rules that hold throughout:
// - The effector is embedded in the derived object; the base only points
//   at it. The scene's lists borrow it for one frame.
// - Effector class: 0 "above" (the scene's sorted effectors), 1 "below"
//   (its sorted post-effectors), 2 "local_space" (the parent space's list);
//   equal order values keep the order in which items raised the event.
// - Properties 19 "effector_class" and 20 "effector_priority" follow the
//   item-common list; a derived item's own ones start at 21.
// - Every class has two object roots (the scene item's and the
//   serializer's): zsl_cast to a part, never to the joined class.
// - The curtain's queues are touched only under its queue lock; the
//   effector values it animates are written by the timer step alone.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_effectors.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"

namespace MirelGL {

// The runtime class of a joined effect item: kind tests and casts answer
// the item's chain first, then the serializer's.
#define MGLX_DECLARE_EFFECT_ITEM_CLASS()                                     \
 public:                                                                     \
  static ZSLRuntimeClass m_RuntimeClass;                                     \
  const ZSLRuntimeClass* GetRuntimeClass() const override;                   \
  const char* GetClassName() const override;                                 \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;                   \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;                \
                                                                             \
 private:

#define MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(Class, Base, Name)                                                     \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Base::m_RuntimeClass, nullptr};                               \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                             \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                             \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                                       \
    return m_RuntimeClass.IsDerivedFrom(rc) ||                                                                  \
           ::MirelGL::S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);                \
  }                                                                                                             \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                                    \
    if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));  \
    if (::MirelGL::S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))                   \
      return static_cast<ZSLObject*>(static_cast<::MirelGL::S3DSceneComposer::ItemCommonSerializer*>(this));   \
    return nullptr;                                                                                             \
  }

// {name, value} rows of a fixed choice list.
struct S3DNamedValue {
  const char16_t* name;
  int32_t value;
};
// The name of value in rows, or null.
const char16_t* S3DNameOfValue(const S3DNamedValue* rows, uint32_t count, int32_t value);
// The value of name into value; false (value unchanged) when absent.
bool S3DValueOfName(const S3DNamedValue* rows, uint32_t count, const char16_t* name, int32_t& value);
// Appends every name of rows as a new string.
void S3DAppendNames(const S3DNamedValue* rows, uint32_t count, MSystem::SObjectArray<MSystem::SString>& out);
// x rounded to nearest (ties to even), NaN 0, held to low..high.
int32_t S3DRoundHeld(double x, int32_t low, int32_t high);
// Whether a scalar property value can be kept and written back readably:
// finite, and within single precision for a field of that precision. The
// items keep their value for any other one (it was written as "NAN" or
// "INF", which reads back as nothing).
bool S3DKeepableScalar(double value, bool single);

class S3DCommonEffectorItemSerializer : public S3DSceneComposer::ItemBasicSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static constexpr int32_t classAbove = 0;
  static constexpr int32_t classBelow = 1;
  static constexpr int32_t classLocalSpace = 2;
  static constexpr uint32_t kEffectorClassIndex = 19;
  static constexpr uint32_t kEffectorPriorityIndex = 20;
  static const PROPERTY_DESCRIPTOR kEffectorProperties[2];
  static const PROPERTY_DESCRIPTOR_LIST kEffectorChain;
  static const S3DNamedValue kClassNames[3];

  S3DCommonEffectorItemSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ~S3DCommonEffectorItemSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  // Hiding takes the effector out of a space's list at once (a hidden item
  // gets no "prerender" event that could do it).
  void SetItemVisible(bool visible) override;
  // Taken out of its space, it takes its effector out of a space's list.
  void OnLeavingSpace(S3DScene::Space* space) override;

  S3DScene::Effector* GetEffector() const { return m_pEffector; }
  int32_t GetEffectorClass() const { return m_nEffectorClass; }
  void SetEffectorClass(int32_t effectorClass) { m_nEffectorClass = effectorClass; }

 protected:
  // Hands the effector to the list of its class (the "prerender" event).
  void InsertEffector(S3DScene* scene);

  // Takes the effector out of the space it was listed in.
  void UnlistFromSpace();

  S3DScene::Effector* m_pEffector = nullptr;
  int32_t m_nEffectorClass = classAbove;
  // The space whose own list holds the effector ("local_space"): that list
  // lasts across frames, so the effector is listed once, not every frame.
  MSystem::SSyncReference m_listedSpace;
  // The scene whose frame lists last borrowed the effector: an item taken
  // out of it before dying is no longer reached through its space.
  MSystem::SSyncReference m_lentScene;
};

// The glow item's effector, with its settings readable.
class S3DGlowItemEffector : public S3DScene::EmissiveGlowEffector {
 public:
  float GetGauss() const { return m_fpGauss; }
  float GetBrightness() const { return m_fpBrightness; }
};

class S3DGlowEffectSerializer : public S3DCommonEffectorItemSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kGlowProperties[5];
  static const PROPERTY_DESCRIPTOR_LIST kGlowChain;
  static const S3DNamedValue kSourceNames[2];

  S3DGlowEffectSerializer();
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  S3DGlowItemEffector& GetGlowEffector() { return m_glow; }

 private:
  S3DGlowItemEffector m_glow;
};

class S3DDepthOfFieldEffectSerializer : public S3DCommonEffectorItemSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kDepthProperties[3];
  static const PROPERTY_DESCRIPTOR_LIST kDepthChain;

  S3DDepthOfFieldEffectSerializer();
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  // The focus follows the item's depth in front of the current camera.
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  S3DScene::DepthOfFieldEffector& GetDepthEffector() { return m_depth; }

 private:
  S3DScene::DepthOfFieldEffector m_depth;
};

// The curtain item's records, laid out as stored.
struct S3DCurtainFlash {
  uint32_t color;  // 0xAARRGGBB
  uint32_t elapsedMs;
  uint32_t fadeInMs;
  uint32_t fadeOutMs;
};
static_assert(sizeof(S3DCurtainFlash) == 16, "a flash record is 16 bytes");

struct S3DCurtainParameters {
  static constexpr uint32_t maskGauss = 0x1;
  static constexpr uint32_t maskBrightness = 0x2;
  static constexpr uint32_t maskEffectAlpha = 0x4;
  static constexpr uint32_t maskCurtainColor = 0x8;
  static constexpr uint32_t maskCurtainStrength = 0x10;
  static constexpr uint32_t maskAll = 0x1F;
  uint32_t mask;
  float gauss;
  float brightness;
  float effectAlpha;
  uint32_t curtainColor;  // 0xAARRGGBB
  int32_t curtainStrength;
};
static_assert(sizeof(S3DCurtainParameters) == 24, "a parameter record is 24 bytes");

struct S3DCurtainAnimation {
  uint32_t mask;
  float gauss;
  float brightness;
  float effectAlpha;
  uint32_t curtainColor;
  int32_t curtainStrength;
  S3DCurtainParameters target;
  uint32_t elapsedMs;
  uint32_t delayMs;
  uint32_t durationMs;
};
static_assert(sizeof(S3DCurtainAnimation) == 60, "an animation record is 60 bytes");

// The curtain item's effector, with its settings readable.
class S3DCurtainItemEffector : public S3DScene::CurtainEffector {
 public:
  float GetGauss() const { return m_fpGauss; }
  float GetBrightness() const { return m_fpBrightness; }
};

class S3DCurtainEffectSerializer : public S3DCommonEffectorItemSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kCurtainProperties[6];
  static const PROPERTY_DESCRIPTOR_LIST kCurtainChain;

  S3DCurtainEffectSerializer();
  ~S3DCurtainEffectSerializer() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  const char16_t* GetGroupCaption(uint32_t group) override;

  // The timer step (the item's, the serializer's and the effector's).
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;

  // Queue operations (any thread).
  void GetCurtainParameters(S3DCurtainParameters& out);
  void SetCurtainParameters(const S3DCurtainParameters& parameters);
  void AnimateCurtainParameters(const S3DCurtainParameters& target, uint32_t durationMs, uint32_t delayMs);
  void ClearCurtainAnimations();
  void AddCurtainFlash(uint32_t color, uint32_t fadeInMs, uint32_t fadeOutMs);
  bool HasCurtainFlashes();
  bool HasCurtainAnimations();

  S3DCurtainItemEffector& GetCurtainEffector() { return m_curtain; }
  // Redraw requests the timer steps made (each also reaches the scene).
  uint32_t GetRedrawRequestCount() const { return m_nRedrawRequests; }

 private:
  // The embedded effector, whose own timer leads to the item's step.
  class Effector : public S3DCurtainItemEffector {
   public:
    explicit Effector(S3DCurtainEffectSerializer& owner) : m_owner(owner) {}
    void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;

   private:
    S3DCurtainEffectSerializer& m_owner;
  };

  void Step(S3DScene* scene, void* context, uint32_t elapsedMs);
  void StepFlashes(S3DScene* scene, uint32_t elapsedMs);
  void StepAnimations(S3DScene* scene, uint32_t elapsedMs);
  void RequestRedraw(S3DScene* scene);
  // The current values under the mask into record (lock held or not needed).
  void ReadValues(S3DCurtainParameters& record);
  void WriteValues(const S3DCurtainParameters& record, uint32_t mask);

  Effector m_curtain{*this};
  MSystem::SArray<S3DCurtainFlash> m_flashes;
  MSystem::SArray<S3DCurtainAnimation> m_animations;
  MSystem::SCriticalSection m_csQueue;
  uint32_t m_nRedrawRequests = 0;
};

}  // namespace MirelGL
