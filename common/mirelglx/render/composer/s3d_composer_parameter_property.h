// S3DSceneComposer::ParameterProperty: the base of every composition object
// with named, typed, editable properties (item serializers, controllers),
// over the value protocol of Parameter.
//
// Rules that hold throughout:
// - A property's index is its place in the object's whole property list,
//   0 first. Static descriptor lists chain to their base class's list; the
//   base-most list has the lowest indexes: entry k of a list has index k
//   plus the counts of every list after it. Lookups by key walk from the
//   most-derived list, so a derived key hides a base one.
// - Walks along a chain stop after kMaxPropertyListDepth lists, so a list
//   that links back to itself cannot make one run for ever; a chain whose
//   counts add up past INT32_MAX holds no properties.
// - Properties whose flags hold attrEditorCommand or attrReadOnlyParam
//   (attrNoSerializeFlags), and disabled properties, are neither read from
//   nor written to documents.
// - Raw values cross GetVectorX/SetVectorX in the byte form of their type
//   code (72, 24, 8, 4, 1, 32 bytes, or UTF-16 text with its terminator);
//   any other size moves nothing.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Property flags.
enum S3DPropertyFlags : uint32_t {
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
  attrConstant1 = 0x1001,
  attrConstant2 = 0x2001,
  attrConstant3 = 0x3001,
  attrConstant4 = 0x4001,
  attrConstant5 = 0x5001,
  attrConstant6 = 0x6001,
  attrConstant7 = 0x7001,
  attrAppExtension1 = 0x1000000,
  attrAppExtension2 = 0x2000000,
  attrAppExtension3 = 0x4000000,
  attrAppExtension4 = 0x8000000,
  attrAppExtension5 = 0x10000000,
  attrAppExtension6 = 0x20000000,
  attrAppExtension7 = 0x40000000,
  attrAppExtension8 = 0x80000000u,
};

// One property: its element name, type code, flags, Japanese caption and
// help text, and a range valid with attrUIScalarSlider.
struct PROPERTY_DESCRIPTOR {
  const char16_t* key;
  int32_t type;
  uint32_t flags;
  const char16_t* label;
  const char16_t* description;
  double minimum;
  double maximum;
};

// One class's static descriptors and its base class's list.
struct PROPERTY_DESCRIPTOR_LIST {
  const PROPERTY_DESCRIPTOR_LIST* next;
  uint32_t count;
  const PROPERTY_DESCRIPTOR* entries;
};

constexpr uint32_t kMaxPropertyListDepth = 64;

// Properties in the whole chain.
uint32_t S3DPropertyListCount(const PROPERTY_DESCRIPTOR_LIST* list);
// The descriptor of an index, or null out of range.
const PROPERTY_DESCRIPTOR* S3DPropertyListDescriptor(const PROPERTY_DESCRIPTOR_LIST* list, uint32_t index);
// The index of the first key equal to key (exactly; null matches null)
// from the most-derived list on, or -1.
int32_t S3DPropertyListFind(const PROPERTY_DESCRIPTOR_LIST* list, const char16_t* key);

// A property's value as text and, when it has one, a copy of its
// sequencer; the copy is deleted with the record while the record owns it.
struct S3DPropertySnapshot {
  MSystem::SString value;
  S3DSceneComposer::Sequencer* sequencer = nullptr;
  bool ownsSequencer = false;

  S3DPropertySnapshot() = default;
  S3DPropertySnapshot(const S3DPropertySnapshot&) = delete;
  S3DPropertySnapshot& operator=(const S3DPropertySnapshot&) = delete;
  ~S3DPropertySnapshot() { DropSequencer(); }
  void DropSequencer();
};

class S3DSceneComposer::ParameterProperty : public S3DSceneComposer::Parameter {
  ZSL_DECLARE_CLASS(ParameterProperty, S3DSceneComposer::Parameter)
 public:
  ParameterProperty() = default;
  ~ParameterProperty() override;

  // Raw values by the property's type code.
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  const char16_t* GetTypeName() override;

  virtual const char16_t* GetName() = 0;
  virtual void SetName(const char16_t* name) = 0;
  virtual uint32_t GetPropertyCount() = 0;
  virtual const char16_t* GetPropertyKey(uint32_t index) = 0;
  virtual const char16_t* GetPropertyLabel(uint32_t index) = 0;
  virtual const char16_t* GetPropertyDescription(uint32_t index) = 0;
  virtual int32_t FindProperty(const char16_t* key) = 0;
  // -1 out of range.
  virtual int32_t GetPropertyType(uint32_t index) = 0;
  // 0 out of range.
  virtual uint32_t GetPropertyFlags(uint32_t index) = 0;
  // True when the flags hold attrUIScalarSlider.
  virtual bool GetPropertyRange(uint32_t index, double& minimum, double& maximum) = 0;
  virtual bool IsPropertyEnabled(uint32_t index) = 0;
  virtual const char16_t* GetGroupCaption(uint32_t category);
  virtual Sequencer* GetParameter(uint32_t index) = 0;
  virtual Sequencer* GetOrCreateParameter(uint32_t index) = 0;
  virtual void ResetParameter(uint32_t index) = 0;
  // Takes the sequencer over.
  virtual bool SetParameter(uint32_t index, Sequencer* sequencer) = 0;
  // The store in which poses are looked up; null here.
  virtual ResourceAssets* GetAssets();
  virtual void ParsePose(S3DPoseBlendValue& out, const char16_t* text);
  virtual void FormatPose(MSystem::SString& out, const S3DPoseBlendValue& value);
  // Pose ids (s3d_composer_pose_value.h); none here.
  virtual uint32_t FindPose(const char16_t* name);
  virtual bool GetPoseName(MSystem::SString& out, uint32_t pose);

  // Each child element naming a property sets it from its "value"; 0.
  int32_t ReadPropertyValues(MSystem::SXMLDocument& element);
  // A child element {key, "value"} per property that documents hold; 0.
  int32_t WritePropertyValues(MSystem::SXMLDocument& element);
  // Sets the property from the sequencer's value at the time.
  void ApplyParameterValue(int32_t type, uint32_t index, Sequencer* sequencer, int32_t mode, double time);
  void GetPropertySnapshot(S3DPropertySnapshot& out, uint32_t index);
  void SetPropertySnapshot(uint32_t index, S3DPropertySnapshot& record);
  // The property's raw form; type -1 and no data for a code outside 0..15.
  void GetPropertyValueRecord(TypedValue& out, uint32_t index);

 protected:
  // Whether documents hold the property.
  bool IsSerializedProperty(uint32_t index);
};

}  // namespace MirelGL
