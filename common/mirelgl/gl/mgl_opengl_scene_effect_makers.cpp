// Makers of the lighting, surface, stereo and shadow-map effect programs,
// registered under their built-in names.
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_lighting_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_surface_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"
#include "common/mirelgl/gl/s3d_opengl_shadowmap_filter_shader.h"

namespace MirelGL {

namespace {

// Each instantiation is a plain function whose address fits MGLBuiltInShaderMaker. Effect needs a
// Describe callable without an object and a constructor that takes the context.
template <class Effect>
S3DCustomShader* MakeEffect(MGLOpenGLContext* context, S3DRenderDevice::ProgramDescription* description) {
  // The description is optional: with null the effect is still made.
  if (description) Effect::Describe(description);
  return new Effect(context);
}

}  // namespace

// Both directions walk the same table, so a new row is registered and withdrawn without further
// code.
void RegisterOpenGLSceneEffectMakers(bool on) {
  const struct {
    const char16_t* name;
    MGLBuiltInShaderMaker maker;
  } kEffects[] = {
      {u"DELAY_LIGHT", &MakeEffect<MGLOpenGLDelayLightShader>},
      {u"DEFAULT_SSGI_SAMPPLER", &MakeEffect<MGLOpenGLSSGISamplingShader>},
      {u"DEFAULT_SSGI_COMPOSER", &MakeEffect<MGLOpenGLSSGIComposerShader>},
      {u"SIMPLE_MOSAIC", &MakeEffect<MGLOpenGLSimpleMosaicShader>},
      {u"SIMPLE_WATER", &MakeEffect<MGLOpenGLSimpleWaterShader>},
      {u"SHADOWMAP_FILTER_5X5", &MakeEffect<S3DOpenGLShadowmapDepthFilter5x5Shader>},
      {u"SIMPLE_WIRE_FRAME", &MakeEffect<MGLOpenGLSimpleTriangle2LineShader>},
      {u"SIMPLE_UV_WIRE_FRAME", &MakeEffect<MGLOpenGLSimpleTriangle2UVLineShader>},
  };
  // With on false each name is passed with a null maker, which replaces the function given when on
  // was true.
  for (const auto& effect : kEffects) RegisterBuiltInShaderMaker(effect.name, on ? effect.maker : nullptr);
}

}  // namespace MirelGL
