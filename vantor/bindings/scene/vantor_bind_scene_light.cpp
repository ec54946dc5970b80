// SceneLight: a composition light's type, colour and brightness,
// attenuation, position and direction, spot cone and shadow mapping with
// its 72-byte parameter block.
//
// Invariants:
// - The kind word, the effective colour and the spot cosines are the
//   light's own: this binding changes them only through the light's
//   setters, which recompute them.
// - A type outside 0..5 is refused by the light (the state stays); the
//   binding passes it on and adds nothing.
// - Every Pointer is checked before anything is read or written.
// - Position is kept in doubles (copied as bytes); direction in floats
//   (widened and narrowed element by element).
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Light = MirelGL::S3DSceneComposer::LightSerializer;
using Parameters = MirelGL::S3DScene::ShadowMapBuffer::Parameters;
using MirelGL::S3DVector;

static_assert(sizeof(Parameters) == 72, "the shadow block crosses as 18 four-byte values");
static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");

namespace {

using ThisLight = ThisItem<Light>;

ThisLight ResolveLight(LContext& context, LNativeArguments& arguments) {
  return ResolveThisItem<Light>(context, arguments);
}

// The receiver and the checked Pointer of bytes bytes; null (the
// exception raised) for either missing.
template <class F>
void WithBlock(LContext& context, int64_t bytes, F&& use) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (!light) return;
  uint8_t* block = arguments.NextPointer(bytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  use(*light.object, block);
}

}  // namespace

void Quillon4_SceneLight_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<Light>(arguments);
}

void Quillon4_SceneLight_getLightType(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnInteger(context, int32_t(light->GetLightTypeIndex()));
}

void Quillon4_SceneLight_setLightType(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->SetLightTypeIndex(arguments.NextInt32());
}

void Quillon4_SceneLight_getLightColor(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (!light) return;
  const uint32_t color = light->GetLightColor();
  ReturnCopy(context, &color, 4);
}

void Quillon4_SceneLight_setLightColor(LContext& context) {
  WithBlock(context, 4, [](Light& light, const uint8_t* data) {
    uint32_t color;
    std::memcpy(&color, data, 4);
    light.SetLightColor(color);
  });
}

void Quillon4_SceneLight_getLightBrightness(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnDouble(context, double(light->GetLightEntry().fpBrightness));
}

void Quillon4_SceneLight_setLightBrightness(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->SetLightBrightness(arguments.NextDouble());
}

void Quillon4_SceneLight_getAttenuationPower(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnDouble(context, double(light->GetLightEntry().fpAttenuationPower));
}

void Quillon4_SceneLight_setAttenuationPower(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->GetLightEntryForWrite().fpAttenuationPower = float(arguments.NextDouble());
}

void Quillon4_SceneLight_getLightPosition(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (!light) return;
  const S3DVector* position = light->GetLocalPosition();
  ReturnCopy(context, position, int64_t(sizeof *position));
}

void Quillon4_SceneLight_setLightPosition(LContext& context) {
  WithBlock(context, int64_t(sizeof(S3DVector)), [](Light& light, const uint8_t* data) {
    S3DVector position;
    std::memcpy(&position, data, sizeof position);
    light.SetLocalPosition(position);
  });
}

void Quillon4_SceneLight_getLightDirection(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (!light) return;
  const auto& direction = light->GetLightEntry().vecDirection;
  const S3DVector out{double(direction.x), double(direction.y), double(direction.z)};
  ReturnCopy(context, &out, int64_t(sizeof out));
}

void Quillon4_SceneLight_setLightDirection(LContext& context) {
  WithBlock(context, int64_t(sizeof(S3DVector)), [](Light& light, const uint8_t* data) {
    S3DVector in;
    std::memcpy(&in, data, sizeof in);
    auto& direction = light.GetLightEntryForWrite().vecDirection;
    direction.x = float(in.x);
    direction.y = float(in.y);
    direction.z = float(in.z);
  });
}

void Quillon4_SceneLight_getLightAngle(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnDouble(context, light->GetSpotAngle());
}

void Quillon4_SceneLight_setLightAngle(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->SetSpotAngle(arguments.NextDouble());
}

void Quillon4_SceneLight_getLightGradation(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnDouble(context, light->GetSpotGradation());
}

void Quillon4_SceneLight_setLightGradation(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->SetSpotGradation(arguments.NextDouble());
}

void Quillon4_SceneLight_IsEnabledShadowMapping(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) ReturnBoolean(context, light->GetShadowMapping());
}

void Quillon4_SceneLight_enableShadowMapping(LContext& context) {
  LNativeArguments arguments(context);
  ThisLight light = ResolveLight(context, arguments);
  if (light) light->SetShadowMapping(uint8_t(arguments.NextInt32()) != 0);
}

void Quillon4_SceneLight_getShadowMappingParam(LContext& context) {
  WithBlock(context, int64_t(sizeof(Parameters)), [](Light& light, uint8_t* out) {
    std::memcpy(out, &light.GetShadowParameters(), sizeof(Parameters));
  });
}

void Quillon4_SceneLight_setShadowMappingParam(LContext& context) {
  WithBlock(context, int64_t(sizeof(Parameters)), [](Light& light, const uint8_t* data) {
    Parameters parameters;
    std::memcpy(&parameters, data, sizeof parameters);
    parameters.flags |= MirelGL::S3DScene::ShadowMapBuffer::shadowExplicitDistance;
    light.SetShadowParameters(parameters);
  });
}

}  // namespace Vantor::Binding
