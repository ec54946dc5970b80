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
// - Every Pointer is checked before anything is read or written (the
//   generated opening, by the sizes the description gives).
// - Every method runs under the scene call lock (the opening's), so a
//   getter never sees a value a scene's step writes half way; the real
//   values a setter stores pass the engine's gate first: a NaN, infinity
//   or magnitude past the scene's limit raises IllegalArgumentException
//   and changes nothing.
// - Position is kept in doubles (copied as bytes); direction in floats
//   (widened and narrowed element by element).
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"

#include "openings/quillon4_SceneLight.h"

namespace Vantor::Binding::SceneLightBody {

using Parameters = MirelGL::S3DScene::ShadowMapBuffer::Parameters;
using MirelGL::S3DVector;

static_assert(sizeof(Parameters) == 72, "the shadow block crosses as 18 four-byte values");
static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");

int64_t getLightType(LContext&, Self& light) { return int32_t(light.GetLightTypeIndex()); }

void setLightType(LContext&, Self& light, int32_t type) { light.SetLightTypeIndex(type); }

void getLightColor(LContext& context, Self& light) {
  const uint32_t color = light.GetLightColor();
  ReturnCopy(context, &color, 4);
}

void setLightColor(LContext&, Self& light, uint8_t* data) {
  uint32_t color;
  std::memcpy(&color, data, 4);
  light.SetLightColor(color);
}

double getLightBrightness(LContext&, Self& light) { return double(light.GetLightEntry().fpBrightness); }

void setLightBrightness(LContext& context, Self& light, double brightness) {
  WriteReals(context, &brightness, 1, [&] { light.SetLightBrightness(brightness); });
}

double getAttenuationPower(LContext&, Self& light) { return double(light.GetLightEntry().fpAttenuationPower); }

void setAttenuationPower(LContext& context, Self& light, double power) {
  WriteReals(context, &power, 1, [&] { light.GetLightEntryForWrite().fpAttenuationPower = float(power); });
}

void getLightPosition(LContext& context, Self& light) {
  const S3DVector* position = light.GetLocalPosition();
  ReturnCopy(context, position, int64_t(sizeof *position));
}

void setLightPosition(LContext& context, Self& light, uint8_t* data) {
  S3DVector position;
  std::memcpy(&position, data, sizeof position);
  WriteReals(context, &position, 3, [&] { light.SetLocalPosition(position); });
}

void getLightDirection(LContext& context, Self& light) {
  const auto& direction = light.GetLightEntry().vecDirection;
  const S3DVector out{double(direction.x), double(direction.y), double(direction.z)};
  ReturnCopy(context, &out, int64_t(sizeof out));
}

void setLightDirection(LContext& context, Self& light, uint8_t* data) {
  S3DVector in;
  std::memcpy(&in, data, sizeof in);
  WriteReals(context, &in, 3, [&] {
    auto& direction = light.GetLightEntryForWrite().vecDirection;
    direction.x = float(in.x);
    direction.y = float(in.y);
    direction.z = float(in.z);
  });
}

double getLightAngle(LContext&, Self& light) { return light.GetSpotAngle(); }

void setLightAngle(LContext& context, Self& light, double degrees) {
  WriteReals(context, &degrees, 1, [&] { light.SetSpotAngle(degrees); });
}

double getLightGradation(LContext&, Self& light) { return light.GetSpotGradation(); }

void setLightGradation(LContext& context, Self& light, double degrees) {
  WriteReals(context, &degrees, 1, [&] { light.SetSpotGradation(degrees); });
}

bool IsEnabledShadowMapping(LContext&, Self& light) { return light.GetShadowMapping(); }

void enableShadowMapping(LContext&, Self& light, bool enable) { light.SetShadowMapping(enable); }

void getShadowMappingParam(LContext&, Self& light, uint8_t* out) {
  std::memcpy(out, &light.GetShadowParameters(), sizeof(Parameters));
}

void setShadowMappingParam(LContext&, Self& light, uint8_t* data) {
  Parameters parameters;
  std::memcpy(&parameters, data, sizeof parameters);
  parameters.flags |= MirelGL::S3DScene::ShadowMapBuffer::shadowExplicitDistance;
  light.SetShadowParameters(parameters);
}

}  // namespace Vantor::Binding::SceneLightBody

namespace Vantor::Binding {

void Quillon4_SceneLight_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<MirelGL::S3DSceneComposer::LightSerializer>(arguments);
}

}  // namespace Vantor::Binding
