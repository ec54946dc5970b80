// S3DSceneComposer::Controller: a unit of behaviour attached to one item
// serializer, with its own property table, one optional sequencer per
// property and the serializer's events.
//
// Rules that hold throughout:
// - The keyword is static text, never copied nor freed.
// - The owner is set by the serializer before OnAttach and cleared after
//   OnDetach; a controller belongs to at most one serializer.
// - Request flags: bits 0-3 ask for the render events (OnRenderEvent,
//   RenderCollision, RenderModel, Before/AfterRenderModel), bit 4 keeps the
//   frame updates while the owner space is ignored, bit 5 asks the item to
//   set its flag bit 2 after a frame update, bit 8 disables the controller
//   (no timer, frame update, parameter application nor item event).
// - The parameters array is indexed like the property table and may be
//   shorter than it; a null entry is a property without a sequencer, whose
//   typed getters then answer the neutral value.
// - The events reach a controller from its owner's walks, which hold the
//   owner's lock; the controller has no lock of its own.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace Kavren {
class KSContext;
class KSObject;
}  // namespace Kavren

namespace MirelGL {

class S3DCompositionManager;
// Built by the composition classes; the composer knows it by name only.
class S3DSceneScriptInstance;

class S3DScene;
class S3DCollision;
class S3DRenderContextInterface;

// The pose of a name in the stocks of the pose sequencers among these (as
// a weak id, 0 when none has it), and the reverse search; the first step of
// the pose lookups of controllers and serializers.
uint32_t S3DFindPoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                                 const char16_t* name);
bool S3DNamePoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                             MSystem::SString& out, uint32_t pose);

class S3DSceneComposer::Controller : public S3DSceneComposer::ParameterProperty {
  ZSL_DECLARE_CLASS(Controller, S3DSceneComposer::ParameterProperty)
 public:
  static constexpr uint32_t ctrlRenderEvent = 0x1;
  static constexpr uint32_t ctrlRenderCollision = 0x2;
  static constexpr uint32_t ctrlRenderModel = 0x4;
  static constexpr uint32_t ctrlAroundRenderModel = 0x8;
  static constexpr uint32_t ctrlUpdateWhileIgnored = 0x10;
  static constexpr uint32_t ctrlItemFlagAfterUpdate = 0x20;
  static constexpr uint32_t ctrlDisabled = 0x100;

  explicit Controller(const char16_t* keyword);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;
  ~Controller() override;

  // --- values: a property's sequencer default value, else neutral
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  void SetPose(uint32_t index, const S3DPoseBlendValue& value) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  const char16_t* GetTypeName() override;

  // --- properties
  const char16_t* GetName() override { return m_strId.GetString(); }
  void SetName(const char16_t* text) override { m_strId.SetString(text); }
  uint32_t GetPropertyCount() override { return m_properties.GetLength(); }
  const char16_t* GetPropertyKey(uint32_t index) override;
  const char16_t* GetPropertyLabel(uint32_t index) override;
  const char16_t* GetPropertyDescription(uint32_t index) override;
  int32_t FindProperty(const char16_t* key) override;
  int32_t GetPropertyType(uint32_t index) override;
  uint32_t GetPropertyFlags(uint32_t index) override;
  bool GetPropertyRange(uint32_t index, double& minimum, double& maximum) override;
  bool IsPropertyEnabled(uint32_t index) override;
  Sequencer* GetParameter(uint32_t index) override;
  Sequencer* GetOrCreateParameter(uint32_t index) override;
  void ResetParameter(uint32_t index) override;
  bool SetParameter(uint32_t index, Sequencer* sequencer) override;
  ResourceAssets* GetAssets() override;
  uint32_t FindPose(const char16_t* name) override;
  bool GetPoseName(MSystem::SString& out, uint32_t pose) override;

  // --- document element
  virtual int32_t ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition, MSystem::SXMLDocument& element);
  virtual int32_t WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags);
  // Every sequencer at the time; in modes 0 and 1 those without keys are
  // left out.
  virtual void ApplyParameters(double time, int32_t mode);
  const char16_t* GetKeyword() const { return m_pwszKeyword; }
  virtual Sequencer* CreateParameter(int32_t type);
  // OR of the sequencers' answers.
  virtual uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags);

  // --- events (empty here)
  virtual void OnBroadcastPreOrder(intptr_t argument, ItemSerializer* serializer, void* record, ZSLObject* object);
  virtual void OnBroadcastPostOrder(intptr_t argument, ItemSerializer* serializer, intptr_t argument2);
  virtual void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object);
  virtual void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs);
  virtual void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t argument);
  virtual void OnItemEvent0(intptr_t argument);
  virtual void OnPrepareToRender(intptr_t renderArgument, intptr_t argument);
  virtual void OnRenderEvent(S3DScene* scene, int32_t layer, ItemSerializer* serializer);
  virtual void RenderCollision(S3DScene* scene, ItemSerializer* serializer, S3DCollision* collector);
  virtual void RenderModel(S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                           S3DRenderContextInterface* context, int32_t a, int32_t b);
  virtual void BeforeRenderModel(S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                                 S3DRenderContextInterface* context, int32_t a, int32_t b);
  virtual void AfterRenderModel(S3DScene* scene, int32_t layer, ItemSerializer* serializer,
                                S3DRenderContextInterface* context, int32_t a, int32_t b);
  virtual void OnAttach(ItemSerializer* serializer);
  virtual void OnDetach(ItemSerializer* serializer);
  // The owner's composition was bound to a scene of the render size given,
  // or let go of it.
  virtual void OnAttachScene(ItemSerializer* serializer, S3DScene* scene, int32_t width, int32_t height);
  virtual void OnDetachScene(ItemSerializer* serializer, S3DScene* scene);
  // A script instance answers itself when its script class's name is the
  // text exactly (a null text matches an empty name); every other
  // controller null. The item serializer's script look-ups go through it.
  virtual S3DSceneScriptInstance* AsScriptInstanceNamed(const char16_t* name);
  // The script instance's context (owned by the instance) and its Kavren
  // object with one reference added; null for other controllers.
  virtual Kavren::KSContext* GetScriptInstanceContext();
  virtual Kavren::KSObject* GetScriptInstanceObject();

  // --- helpers
  void SetControllerEnabled(bool enabled) {
    m_nFlags = enabled ? (m_nFlags & ~ctrlDisabled) : (m_nFlags | ctrlDisabled);
  }
  bool IsControllerEnabled() const { return (m_nFlags & ctrlDisabled) == 0; }
  ItemSerializer* GetOwnerSerializer() const { return m_pOwner; }
  // The owner's composition, or null without an owner.
  SpaceSerializer* GetComposition();
  // The same through the owner's composition (s3d_composer_composition_lookups.cpp).
  S3DSceneComposer* GetComposer();
  S3DCompositionManager* GetCompositionManager();
  // The object of the owner's composition at a path, and the same when it
  // is a space serializer; null without an owner or composition.
  ItemSerializer* FindItemByPath(const char16_t* path);
  SpaceSerializer* FindSpaceByPath(const char16_t* path);
  uint32_t GetControllerFlags() const { return m_nFlags; }
  void SetControllerFlags(uint32_t flags) { m_nFlags = flags; }
  uint32_t GetRenderRequest() const { return m_nRenderRequest; }
  void SetRenderRequest(uint32_t word) { m_nRenderRequest = word; }
  uint32_t GetKeptElementCount() const { return m_kept.GetLength(); }

 protected:
  friend class ItemSerializer;
  // The serializer's side of attachment. Leaving the owner also ends the
  // mark of a controller its owner's element created.
  void SetOwnerSerializer(ItemSerializer* owner) {
    m_pOwner = owner;
    if (!owner) m_bFromElement = false;
  }
  void AddProperty(const PROPERTY_DESCRIPTOR& descriptor) { m_properties.Add(descriptor); }
  void AddProperty(const char16_t* key, int32_t type, uint32_t flags, const char16_t* label,
                   const char16_t* description = nullptr, double minimum = 0.0, double maximum = 0.0) {
    m_properties.Add(PROPERTY_DESCRIPTOR{key, type, flags, label, description, minimum, maximum});
  }
  void ReserveProperties(uint32_t count) { m_properties.Reserve(count); }
  // Keeps the properties (and their sequencers) below the index.
  void TruncateProperties(uint32_t count);
  // Empties the table and the kept elements.
  void ClearProperties();

  uint32_t m_nFlags = 0;
  uint32_t m_nRenderRequest = 0;

 private:
  const PROPERTY_DESCRIPTOR* Descriptor(uint32_t index) const {
    return index < m_properties.GetLength() ? &m_properties[index] : nullptr;
  }

  const char16_t* m_pwszKeyword;
  ItemSerializer* m_pOwner = nullptr;
  bool m_bFromElement = false;  // created by the owner's element read
  MSystem::SString m_strId;
  MSystem::SArray<PROPERTY_DESCRIPTOR> m_properties;
  MSystem::SObjectArray<Sequencer> m_parameters;
  MSystem::SObjectArray<MSystem::SXMLDocument> m_kept;
};

}  // namespace MirelGL
