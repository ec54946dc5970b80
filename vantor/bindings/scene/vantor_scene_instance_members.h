// The member table of a scene script instance's Vantor object: the
// script-declared properties (S3DSceneCustomProperty) over that object,
// answering the instance's member rows. The instance owns the table and
// the object; the table counts nothing of the object and goes first.
#pragma once

#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"

namespace Vantor {

class SceneInstanceMembers : public S3DSceneCustomProperty, public MirelGL::S3DSceneScriptInstance::VantorMembers {
 public:
  SceneInstanceMembers(MirelGL::S3DSceneScriptInstance& owner, LVirtualMachine* machine, LObject* object);

  // The instance's composition (its owning item's).
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override;

  uint32_t GetRowCount() override { return static_cast<uint32_t>(GetDescriptors().size()); }
  const MirelGL::PROPERTY_DESCRIPTOR& GetRow(uint32_t member) override { return GetDescriptors()[member]; }
  MirelGL::S3DMatrix GetMatrix(uint32_t member) override { return S3DSceneCustomProperty::GetMatrix(member); }
  MirelGL::S3DVector GetVector(uint32_t member) override { return S3DSceneCustomProperty::GetVector(member); }
  double GetScalar(uint32_t member) override { return S3DSceneCustomProperty::GetScalar(member); }
  int64_t GetInteger(uint32_t member) override { return S3DSceneCustomProperty::GetInteger(member); }
  const char16_t* GetString(uint32_t member) override { return S3DSceneCustomProperty::GetString(member); }
  uint32_t GetVectorX(uint32_t member, void* buffer, uint32_t size) override {
    return S3DSceneCustomProperty::GetVectorX(member, buffer, size);
  }
  void SetMatrix(uint32_t member, const MirelGL::S3DMatrix& value) override {
    S3DSceneCustomProperty::SetMatrix(member, value);
  }
  void SetVector(uint32_t member, const MirelGL::S3DVector& value) override {
    S3DSceneCustomProperty::SetVector(member, value);
  }
  void SetScalar(uint32_t member, double value) override { S3DSceneCustomProperty::SetScalar(member, value); }
  void SetInteger(uint32_t member, int64_t value) override { S3DSceneCustomProperty::SetInteger(member, value); }
  void SetString(uint32_t member, const char16_t* text) override { S3DSceneCustomProperty::SetString(member, text); }
  uint32_t SetVectorX(uint32_t member, const void* buffer, uint32_t size) override {
    return S3DSceneCustomProperty::SetVectorX(member, buffer, size);
  }
  bool GetChoiceList(uint32_t member, MSystem::SObjectArray<MSystem::SString>& out) override {
    return S3DSceneCustomProperty::GetChoiceList(member, out);
  }

 protected:
  // The instance's own rows (the prototype) keep their keys.
  bool IsOwnersKey(const char16_t* key) override;

 private:
  MirelGL::S3DSceneScriptInstance& m_owner;
};

}  // namespace Vantor
