// SceneProperty: the composer's property model as scripts see it: the
// object's name, its declared properties (key, label, help text, type,
// flags, range, group caption) and their value holders.
//
// Invariants:
// - Indices pass to the engine as unsigned: a negative one is out of
//   range, giving "", -1, 0, false or null, never an error.
// - A missing engine text is "".
// - Every method runs under the scene call lock (the generated opening's),
//   the one the Kavren property natives take: the holders a method makes
//   or removes are never changed while a scene's step reads them.
// - Value holders are handed out as "Quillon4.SceneSequencer", the pose
//   library as "Quillon4.ModelPoseLibrary", each call a new script
//   object; the object keeps owning them.
#include <cstring>

#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_SceneProperty.h"

namespace Vantor::Binding::ScenePropertyBody {

namespace {

void ReturnHolder(LContext& context, MirelGL::S3DSceneComposer::Sequencer* holder) {
  ReturnEngineObject(context, u"Quillon4.SceneSequencer",
                     holder ? static_cast<MirelGL::S3DSceneComposer::Parameter*>(holder) : nullptr);
}

}  // namespace

void getItemIdentity(LContext& context, Self& property) { ReturnText(context, property.GetName()); }

void setItemIdentity(LContext&, Self& property, const LString& name) { property.SetName(name.c_str()); }

int64_t getParameterCount(LContext&, Self& property) { return property.GetPropertyCount(); }

// The texts by index.
void getParameterID(LContext& context, Self& property, int32_t index) {
  ReturnText(context, property.GetPropertyKey(uint32_t(index)));
}
void getParameterFriendlyName(LContext& context, Self& property, int32_t index) {
  ReturnText(context, property.GetPropertyLabel(uint32_t(index)));
}
void getParameterDescription(LContext& context, Self& property, int32_t index) {
  ReturnText(context, property.GetPropertyDescription(uint32_t(index)));
}
void getParameterCategoryName(LContext& context, Self& property, int32_t group) {
  ReturnText(context, property.GetGroupCaption(uint32_t(group)));
}

int64_t findParameterID(LContext&, Self& property, const LString& key) { return property.FindProperty(key.c_str()); }

int64_t getParameterType(LContext&, Self& property, int32_t index) {
  return property.GetPropertyType(uint32_t(index));
}

int64_t getParameterAttributes(LContext&, Self& property, int32_t index) {
  return property.GetPropertyFlags(uint32_t(index));
}

// Both Pointers are checked before the engine is asked (the opening); out
// of range nothing is written.
bool getParameterScalarRange(LContext&, Self& property, int32_t at, uint8_t* minimumOut, uint8_t* maximumOut) {
  const uint32_t index = uint32_t(at);
  if (index >= property.GetPropertyCount()) return false;
  double minimum = 0.0;
  double maximum = 0.0;
  const bool ranged = property.GetPropertyRange(index, minimum, maximum);
  std::memcpy(minimumOut, &minimum, 8);
  std::memcpy(maximumOut, &maximum, 8);
  return ranged;
}

bool isParameterValidation(LContext&, Self& property, int32_t index) {
  return property.IsPropertyEnabled(uint32_t(index));
}

void getParameterSequencer(LContext& context, Self& property, int32_t index) {
  ReturnHolder(context, property.GetParameter(uint32_t(index)));
}

void createParameterSequencer(LContext& context, Self& property, int32_t index) {
  ReturnHolder(context, property.GetOrCreateParameter(uint32_t(index)));
}

void removeParameterSequencer(LContext&, Self& property, int32_t index) { property.ResetParameter(uint32_t(index)); }

// The pose library the object's assets keep (null outside a composition).
void getPoseLibraryChain(LContext& context, Self& property) {
  MirelGL::S3DSceneComposer::ResourceAssets* assets = property.GetAssets();
  ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary", assets ? &assets->GetStorePoseLibrary() : nullptr);
}

}  // namespace Vantor::Binding::ScenePropertyBody
