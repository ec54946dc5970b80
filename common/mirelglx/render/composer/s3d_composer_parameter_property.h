// S3DSceneComposer::ParameterProperty: a Parameter whose values are named,
// typed and described properties, each with an optional sequencer.
//
// Rules that hold throughout:
// - A property is addressed by its index in the object's complete list
//   (0 first); its descriptor gives key, type code, flags, label, help text
//   and range. Keys are compared exactly, code unit by code unit.
// - A property whose flags hold attrEditorCommand or attrReadOnlyParam
//   (attrNoSerializeFlags) is never written to nor read from a document.
// - The generic raw forms (GetVectorX/SetVectorX) move a value only when the
//   caller's size is exactly the type's byte form; texts end with a zero
//   unit. Codes above 11 have no generic raw form.
// - No lock here: callers hold the owning serializer's lock where needed.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Property flags.
enum S3DPropertyAttribute : uint32_t {
  attrConstant = 0x1,
  attrNoLocalTransform = 0x2,
  attrStringEnumeration = 0x4,
  attrUIOnlyEnumeration = 0x8,
  attrDynamicValidation = 0x10,
  attrFlagSetInteger = 0x20,
  attrUIScalarSlider = 0x40,
  attrEditUpdateFrame = 0x80,
  attrEditorCommand = 0x100,
  attrGlobalTransform = 0x200,
  attrReadOnlyParam = 0x400,
  attrNoSerializeFlags = 0x500,
  attrCategoryMask = 0xF000,
  attrCategoryShift = 12,
  attrCategory1 = 0x1000,
  attrCategory2 = 0x2000,
  attrCategory3 = 0x3000,
  attrCategory4 = 0x4000,
  attrCategory5 = 0x5000,
  attrCategory6 = 0x6000,
  attrCategory7 = 0x7000,
};

// One property: static data of a class, or built at construction.
struct S3DPropertyDescriptor {
  const char16_t* key;
  int32_t type;
  uint32_t flags;
  const char16_t* label;
  const char16_t* description;
  double minimum;
  double maximum;
};

// The pose of a name in the stocks of the pose sequencers among these (as
// a weak id, 0 when none has it), and the reverse search.
uint32_t S3DFindPoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                                 const char16_t* name);
bool S3DNamePoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                             MSystem::SString& out, uint32_t pose);

// True when the flags let the property into documents.
inline bool S3DIsSerializedProperty(uint32_t flags) { return (flags & attrNoSerializeFlags) == 0; }

class S3DSceneComposer::ParameterProperty : public S3DSceneComposer::Parameter {
  ZSL_DECLARE_CLASS(ParameterProperty, S3DSceneComposer::Parameter)
 public:
  ParameterProperty() = default;
  ~ParameterProperty() override;

  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  const char16_t* GetTypeName() override;

  virtual const char16_t* GetName() = 0;
  virtual void SetName(const char16_t* text) = 0;
  virtual uint32_t GetPropertyCount() = 0;
  virtual const char16_t* GetPropertyKey(uint32_t index) = 0;
  virtual const char16_t* GetPropertyLabel(uint32_t index) = 0;
  virtual const char16_t* GetPropertyDescription(uint32_t index) = 0;
  virtual int32_t FindProperty(const char16_t* key) = 0;
  virtual int32_t GetPropertyType(uint32_t index) = 0;
  virtual uint32_t GetPropertyFlags(uint32_t index) = 0;
  virtual bool GetPropertyRange(uint32_t index, double& minimum, double& maximum) = 0;
  virtual bool IsPropertyEnabled(uint32_t index) = 0;
  virtual const char16_t* GetGroupCaption(uint32_t category);
  virtual Sequencer* GetParameter(uint32_t index) = 0;
  virtual Sequencer* GetOrCreateParameter(uint32_t index) = 0;
  virtual void ResetParameter(uint32_t index) = 0;
  // Takes ownership of the sequencer in every case.
  virtual bool SetParameter(uint32_t index, Sequencer* sequencer) = 0;
  // The store in which poses are looked up (none here).
  virtual MSystem::SObject* GetAssets();
  virtual void ParsePose(S3DPoseBlendValue& out, const char16_t* text);
  virtual void FormatPose(MSystem::SString& out, const S3DPoseBlendValue& value);
  virtual uint32_t FindPose(const char16_t* name);
  virtual bool GetPoseName(MSystem::SString& out, uint32_t pose);

  // A property written to or read from documents: flags and enabled test.
  bool IsSerializedProperty(uint32_t index) {
    return S3DIsSerializedProperty(GetPropertyFlags(index)) && IsPropertyEnabled(index);
  }
  // "value" attributes of the element's children set the properties their
  // tags name; other tags are ignored. 0.
  int32_t ReadPropertyValues(MSystem::SXMLDocument& element);
  // One child per property outside attrNoSerializeFlags with its "value". 0.
  int32_t WritePropertyValues(MSystem::SXMLDocument& element);
  // The sequencer's value at the time (in the mode for texts) set through
  // the property's typed setter; raw codes 13-15 only when the sequencer
  // gives exactly their byte form; code 12 and others do nothing.
  void ApplyParameterValue(int32_t type, uint32_t index, Sequencer* sequencer, int32_t mode, double time);
};

}  // namespace MirelGL
