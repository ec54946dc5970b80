// SceneProperty: the composer's property model as scripts see it: the
// object's name, its declared properties (key, label, help text, type,
// flags, range, group caption) and their value holders.
//
// Invariants:
// - Indices pass to the engine as unsigned: a negative one is out of
//   range, giving "", -1, 0, false or null, never an error.
// - A missing engine text is "".
// - Value holders are handed out as "Quillon4.SceneSequencer", the pose
//   library as "Quillon4.ModelPoseLibrary", each call a new script
//   object; the object keeps owning them.
#include <cstring>

#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Property = MirelGL::S3DSceneComposer::ParameterProperty;

namespace {

// The texts by index.
template <const char16_t* (Property::*Text)(uint32_t)>
void TextAt(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnText(context, (property.object->*Text)(uint32_t(arguments.NextInt32())));
}

void ReturnHolder(LContext& context, MirelGL::S3DSceneComposer::Sequencer* holder) {
  ReturnEngineObject(context, u"Quillon4.SceneSequencer",
                     holder ? static_cast<MirelGL::S3DSceneComposer::Parameter*>(holder) : nullptr);
}

}  // namespace

void Quillon4_SceneProperty_getItemIdentity(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnText(context, property->GetName());
}

void Quillon4_SceneProperty_setItemIdentity(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (!property) return;
  const LString name = arguments.NextString();
  property->SetName(name.c_str());
}

void Quillon4_SceneProperty_getParameterCount(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnInteger(context, property->GetPropertyCount());
}

void Quillon4_SceneProperty_getParameterID(LContext& context) { TextAt<&Property::GetPropertyKey>(context); }
void Quillon4_SceneProperty_getParameterFriendlyName(LContext& context) {
  TextAt<&Property::GetPropertyLabel>(context);
}
void Quillon4_SceneProperty_getParameterDescription(LContext& context) {
  TextAt<&Property::GetPropertyDescription>(context);
}
void Quillon4_SceneProperty_getParameterCategoryName(LContext& context) {
  TextAt<&Property::GetGroupCaption>(context);
}

void Quillon4_SceneProperty_findParameterID(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (!property) return;
  const LString key = arguments.NextString();
  ReturnInteger(context, property->FindProperty(key.c_str()));
}

void Quillon4_SceneProperty_getParameterType(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnInteger(context, property->GetPropertyType(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneProperty_getParameterAttributes(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnInteger(context, property->GetPropertyFlags(uint32_t(arguments.NextInt32())));
}

// Both Pointers are checked before the engine is asked; out of range
// nothing is written.
void Quillon4_SceneProperty_getParameterScalarRange(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (!property) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  uint8_t* minimumOut = arguments.NextPointer(8);
  uint8_t* maximumOut = arguments.NextPointer(8);
  if (!minimumOut || !maximumOut) {
    ThrowNull(context);
    return;
  }
  if (index >= property->GetPropertyCount()) {
    ReturnBoolean(context, false);
    return;
  }
  double minimum = 0.0;
  double maximum = 0.0;
  const bool ranged = property->GetPropertyRange(index, minimum, maximum);
  std::memcpy(minimumOut, &minimum, 8);
  std::memcpy(maximumOut, &maximum, 8);
  ReturnBoolean(context, ranged);
}

void Quillon4_SceneProperty_isParameterValidation(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnBoolean(context, property->IsPropertyEnabled(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneProperty_getParameterSequencer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnHolder(context, property->GetParameter(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneProperty_createParameterSequencer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) ReturnHolder(context, property->GetOrCreateParameter(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneProperty_removeParameterSequencer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (property) property->ResetParameter(uint32_t(arguments.NextInt32()));
}

// The pose library the object's assets keep (null outside a composition).
void Quillon4_SceneProperty_getPoseLibraryChain(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Property> property = ResolveThis<Property>(arguments);
  if (!property) return;
  MirelGL::S3DSceneComposer::ResourceAssets* assets = property->GetAssets();
  ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary", assets ? &assets->GetStorePoseLibrary() : nullptr);
}

}  // namespace Vantor::Binding
