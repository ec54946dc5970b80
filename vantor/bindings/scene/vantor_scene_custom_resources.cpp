// Resource members of the property table: image, audio player, model
// buffer, pose and scene item members hold the composer's objects by name.
// The name last set is kept; setting it again looks nothing up.
#include <algorithm>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

using Composition = MirelGL::S3DSceneComposer::Composition;

Composition* AsComposition(MirelGL::S3DSceneComposer::SpaceSerializer* space) {
  return dynamic_cast<Composition*>(space);
}

// The declared class of a scene item member (Object when none).
LClass* DeclaredClassOf(const LType& type, LVirtualMachine* machine) {
  if (LClass* cls = type.GetClass()) return cls;
  return machine ? machine->GetObjectClass() : nullptr;
}

// The script class of an engine object by its type name, when it derives
// from the declared one.
LClass* FittingClass(LVirtualMachine* machine, MirelGL::S3DSceneComposer::Parameter* object, LClass* declared,
                     LClass* fallback) {
  if (!machine || !object) return nullptr;
  const char16_t* typeName = object->GetTypeName();
  LClass* cls = typeName && *typeName ? machine->GetClassByPath(typeName) : nullptr;
  if (!cls) cls = fallback;
  if (!cls || !declared || !cls->IsInstanceOf(declared)) return nullptr;
  return cls;
}

}  // namespace

MSystem::SObject* S3DSceneCustomProperty::FindResource(int32_t kind, const LString& name) {
  MirelGL::S3DSceneComposer* composer = GetComposer();
  if (!composer) return nullptr;
  MirelGL::S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
  switch (kind) {
    case kindImage:
      return assets.GetImage(name.c_str());
    case kindAudioPlayer:
      return assets.GetAudio(name.c_str());
    case kindModelBuffer:
      // The render-buffer part is the model's engine object.
      return static_cast<MirelGL::S3DRenderBufferInterface*>(assets.GetModel(name.c_str()));
    case kindModelPose:
      return assets.GetStorePoseLibrary().GetPoseAs(name.c_str(), false);
    case kindSceneItem:
      if (Composition* composition = AsComposition(GetComposition())) return composition->FindItemByPath(name.c_str());
      return nullptr;
    default:
      return nullptr;
  }
}

void S3DSceneCustomProperty::ApplyResource(uint32_t index) {
  Entry* entry = EntryAt(index);
  if (!entry || entry->elementIndex < 0 || entry->kind < kindImage || entry->kind > kindSceneItem || !m_object) return;
  if (!GetComposer()) return;
  MSystem::SObject* found = FindResource(entry->kind, entry->currentText);
  LClass* cls = nullptr;
  if (found) {
    if (entry->kind == kindSceneItem) {
      cls = FittingClass(m_machine, dynamic_cast<MirelGL::S3DSceneComposer::Parameter*>(found),
                         DeclaredClassOf(entry->memberType, m_machine), m_resourceClasses[4]);
    } else {
      cls = m_resourceClasses[entry->kind - kindImage];
    }
  }
  LObject* value = cls ? Binding::NewEngineObject(cls, found) : nullptr;
  LPtr<LObject>::Release(m_object->SetElementAt(entry->elementIndex, value));
}

bool S3DSceneCustomProperty::ListResourceNames(int32_t kind, const LType& memberType,
                                               std::vector<std::u16string>& names) {
  MirelGL::S3DSceneComposer* composer = GetComposer();
  if (!composer) return false;
  MSystem::SObjectArray<MSystem::SString> listed;
  MirelGL::S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
  switch (kind) {
    case kindImage:
      assets.EnumNamesOfClass(listed, &MirelGL::MGLImageObject::m_RuntimeClass);
      break;
    case kindAudioPlayer:
      assets.EnumNamesOfClass(listed, &MirelGL::MGLAudioPlayer::m_RuntimeClass);
      break;
    case kindModelBuffer:
      assets.EnumNamesOfClass(listed, &MirelGL::S3DModelBuffer::m_RuntimeClass);
      break;
    case kindModelPose:
      MirelGL::S3DModelPoseLibrary::EnumPoseNames(listed, &assets.GetStorePoseLibrary());
      break;
    case kindSceneItem: {
      Composition* composition = AsComposition(GetComposition());
      if (!composition) return false;
      LClass* declared = DeclaredClassOf(memberType, m_machine);
      for (uint32_t i = 0; i < composition->GetNamedCount(); i++) {
        MirelGL::S3DSceneComposer::ItemSerializer* item = composition->GetNamedAt(i);
        if (!item || !FittingClass(m_machine, item, declared, nullptr)) continue;
        if (const char16_t* name = composition->GetItemName(item)) listed.Add(new MSystem::SString(name));
      }
      break;
    }
    default:
      return false;
  }
  for (uint32_t i = 0; i < listed.GetLength(); i++)
    if (MSystem::SString* name = listed.GetAt(i)) names.emplace_back(name->GetString());
  return true;
}

}  // namespace Vantor
