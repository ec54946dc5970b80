// The OpenGL direct renderer's 3D program side on llvmpipe: the program the
// shading flags choose, fog and option values reaching it, custom shaders,
// primitives through the program against the software renderer, and the
// fixed-function fallback with its processor lighting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_rendering_shader.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "platform/leak_suppressions.h"
#include "direct_renderer_test_support.h"
#include "support/gl_device_test.h"
#include "system/s_thread.h"

namespace MirelGL {
// A custom GL program built as a default one (CreateShader).
class TestCustomProgram : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(TestCustomProgram, MGLOpenGLCustomShader)
 public:
  explicit TestCustomProgram(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}
};
ZSL_IMPLEMENT_NAMED_CLASS(TestCustomProgram, "MirelGL::TestCustomProgram")
}  // namespace MirelGL

namespace s3d_opengl_directly_renderer_program_test {

using namespace MirelGL;
namespace gl = platform::gl;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;
using DirectRendererTest::Channel;

constexpr int32_t kSize = 32;

std::vector<uint32_t> Words(MGLImageObject* image) {
  MGLImageInfo info;
  auto* p = static_cast<const uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  std::vector<uint32_t> out;
  for (int32_t y = 0; p && y < info.height; ++y) {
    for (int32_t x = 0; x < info.width; ++x) {
      uint32_t v;
      std::memcpy(&v, p + int64_t(y) * info.pitchLine + int64_t(x) * 4, 4);
      out.push_back(v);
    }
  }
  if (p) image->UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

bool IsOn(gl::GLenum capability) {
  gl::GLboolean on = 0;
  MirelGL::glGetBooleanv(capability, &on);
  return on != 0;
}

// The largest difference of the RGB channels.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
  return d;
}

// Saves the context's three default programs and puts the given ones in
// their place for as long as it lives.
struct DefaultPrograms {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  MGLOpenGLShaderProgram* saved[3] = {};
  DefaultPrograms(MGLOpenGLShaderProgram* a, MGLOpenGLShaderProgram* b, MGLOpenGLShaderProgram* c) {
    for (int32_t i = 0; i < 3; ++i) saved[i] = context->GetDefaultProgram(uint32_t(i) * 2);
    context->SetDefaultProgram(0, a);
    context->SetDefaultProgram(1, b);
    context->SetDefaultProgram(2, c);
  }
  ~DefaultPrograms() {
    if (context->GetCurrentProgram()) context->UseProgram(nullptr);
    for (int32_t i = 0; i < 3; ++i) context->SetDefaultProgram(i, saved[i]);
  }
};

MGLOpenGLDefaultShader* Program(MGLOpenGLContext* context, int32_t index) {
  if (!context->GetDefaultProgram(uint32_t(index) * 2)) context->MakeDefaultProgram(index);
  return zsl_cast<MGLOpenGLDefaultShader>(context->GetDefaultProgram(uint32_t(index) * 2));
}

float UniformFloat(MGLOpenGLShaderProgram* p, const char* name, int k = 0) {
  float v[4] = {-99, -99, -99, -99};
  const gl::GLint location = MirelGL::glGetUniformLocation(p->GetProgram(), name);
  if (location < 0) return -1000.0f;
  MirelGL::glGetUniformfv(p->GetProgram(), location, v);
  return v[k];
}

int32_t UniformInt(MGLOpenGLShaderProgram* p, const char* name) {
  gl::GLint v = -99;
  const gl::GLint location = MirelGL::glGetUniformLocation(p->GetProgram(), name);
  if (location < 0) return -1000;
  MirelGL::glGetUniformiv(p->GetProgram(), location, &v);
  return v;
}

// A surface of one opaque colour (nothing of the background shows).
S3DMaterial SolidMaterial(uint32_t rgb, uint64_t flags = 0) {
  S3DSurfaceAttribute a;
  a.flagsShading = flags;
  a.colorBase = S3DColor{0, rgb};
  return S3DMaterial(a);
}

class DirectlyRendererProgramTest : public test_support::GlDeviceTest {
 protected:
  void WithTarget(const std::function<void(S3DOpenGLDirectlyRenderer&, MGLOpenGLContext*)>& body) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesaDraw;
      MGLSmartImage* target = NewImage(kSize, kSize);
      ASSERT_NE(target, nullptr);
      {
        S3DOpenGLDirectlyRenderer renderer;
        ASSERT_EQ(renderer.AttachTargetImage(target, nullptr, nullptr), 0);
        body(renderer, MGLOpenGLContext::FindCurrent());
        renderer.DetachTargetImage();
      }
      delete target;
    });
  }
};

// The first default program that exists in the order the flags ask for;
// the program-switch counter counts the changes only.
TEST_F(DirectlyRendererProgramTest, ShadingFlagsChooseAmongTheDefaultPrograms) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    MGLOpenGLDefaultShader* gouraud = Program(context, 1);
    MGLOpenGLDefaultShader* phong = Program(context, 2);
    ASSERT_TRUE(none && gouraud && phong);
    enum Which { kNone, kGouraud, kPhong };
    struct Case {
      bool hasGouraud, hasPhong;
      uint64_t flags;
      Which bound;
    } cases[] = {
        {true, true, 0x0, kNone},      {true, true, 0x2, kGouraud},  {true, true, 0x4, kPhong},
        {true, true, 0x8, kPhong},     {true, false, 0x4, kGouraud}, {true, false, 0x8, kGouraud},
        {false, true, 0x2, kPhong},    {false, false, 0x4, kNone},   {false, false, 0x2, kNone},
        {true, true, 0x6, kPhong},
    };
    for (const Case& c : cases) {
      DefaultPrograms set(none, c.hasGouraud ? gouraud : nullptr, c.hasPhong ? phong : nullptr);
      r.SetShadingFlag(c.flags);
      EXPECT_EQ(r.GetBoundProgram(), nullptr) << "outside 3D only stored";
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      MGLOpenGLShaderProgram* want = c.bound == kNone ? none : c.bound == kGouraud ? gouraud : phong;
      EXPECT_EQ(r.GetBoundProgram(), want) << std::hex << c.flags << " " << c.hasGouraud << c.hasPhong;
      EXPECT_EQ(context->GetCurrentProgram(), want);
      const uint32_t switches = context->FrameCounters().shaderSwitches;
      r.SetShadingFlag(c.flags);
      EXPECT_EQ(context->FrameCounters().shaderSwitches, switches) << "the same program again";
      r.End3DRenderer(0);
      EXPECT_EQ(r.GetBoundProgram(), nullptr) << "2D paint is fixed-function";
      EXPECT_EQ(context->GetCurrentProgram(), nullptr);
    }
    // Flags in 3D switch at once, counted.
    DefaultPrograms all(none, gouraud, phong);
    r.SetShadingFlag(0x2);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    const uint32_t before = context->FrameCounters().shaderSwitches;
    r.SetShadingFlag(0x4);
    EXPECT_EQ(r.GetBoundProgram(), phong);
    EXPECT_EQ(context->FrameCounters().shaderSwitches, before + 1);
    // The program's switches follow the flag bits.
    r.SetShadingFlag(0x4 | 0x8 | 0x40000 | 0x80000 | (uint64_t{0x20 | 0x4 | 0x10} << 32));
    EXPECT_TRUE(phong->GetForceToon());
    EXPECT_FALSE(phong->GetDepthWrite());
    EXPECT_TRUE(phong->GetOutlineAll());
    EXPECT_TRUE(phong->GetOutlineNever());
    EXPECT_TRUE(phong->GetInflate());
    EXPECT_TRUE(phong->GetFullEmission());
    EXPECT_FALSE(phong->GetSmoothTextures());
    r.SetShadingFlag(0x4 | 0x400);
    EXPECT_FALSE(phong->GetForceToon());
    EXPECT_TRUE(phong->GetDepthWrite());
    EXPECT_FALSE(phong->GetOutlineAll());
    EXPECT_FALSE(phong->GetOutlineNever());
    EXPECT_TRUE(phong->GetSmoothTextures());
    // Another user of the context takes the program away: the next draw
    // binds it again.
    context->UseProgram(none);
    S3DMaterial m = SolidMaterial(0xFF0000);
    const S4DFloatVector tri[3] = {{0, 0, 512, 1}, {8, 0, 512, 1}, {0, 8, 512, 1}};
    EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(context->GetCurrentProgram(), phong);
    // Without a material nothing is drawn.
    EXPECT_EQ(r.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 3);
    r.End3DRenderer(0);
  });
}

// Fog set outside 3D changes no GL state; the next Begin3DRenderer writes
// the four fog uniforms, and in 3D a change reaches them at once.
TEST_F(DirectlyRendererProgramTest, FogReachesTheProgramIn3D) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    // The Gouraud program fogs (the non-shading one has no fog uniforms).
    MGLOpenGLDefaultShader* none = Program(context, 1);
    ASSERT_NE(none, nullptr);
    r.SetShadingFlag(0x2);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.GetBoundProgram(), none);
    EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 0);
    r.End3DRenderer(0);
    r.SetFog(0x336699, 100.0, 300.0);
    r.EnableFog(true);
    EXPECT_EQ(context->GetCurrentProgram(), nullptr);
    EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 0) << "outside 3D only stored";
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 1);
    EXPECT_NEAR(UniformFloat(none, "u_rgbFogColor", 0), 0x33 / 255.0f, 1e-6);
    EXPECT_NEAR(UniformFloat(none, "u_rgbFogColor", 1), 0x66 / 255.0f, 1e-6);
    EXPECT_NEAR(UniformFloat(none, "u_rgbFogColor", 2), 0x99 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 100.0f);
    EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogDistance"), 1.0f / 200.0f);
    r.SetFog(0xFFFFFF, 10.0, 20.0);
    EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 10.0f);
    EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogDistance"), 0.1f);
    r.EnableFog(false);
    EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 0);
    r.End3DRenderer(0);
  });
}

// Feature 7 and unknown kinds answer -1; 3, 4, 5 and 10 become the bound
// program's overrides and anisotropy, 6 sets its groups; a missing sRGB
// record is no fault (the flag is the first argument).
TEST_F(DirectlyRendererProgramTest, OptionalFeaturesReachTheProgram) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    const int32_t one = 1;
    EXPECT_EQ(r.SetOptionalFeature(featureOrderPriority, 0, &one, 4), -1);
    EXPECT_EQ(r.SetOptionalFeature(11, 0, &one, 4), -1);
    EXPECT_EQ(r.SetOptionalFeature(3, 2, nullptr, 3), 3) << "the base's size check";
    EXPECT_EQ(r.SetOptionalFeature(featureSRGB, 1, nullptr, 4), 0);
    EXPECT_TRUE(IsOn(0x8DB9));
    EXPECT_EQ(r.SetOptionalFeature(featureSRGB, 0, nullptr, 4), 0);
    EXPECT_FALSE(IsOn(0x8DB9));

    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.GetBoundProgram(), none);
    EXPECT_EQ(r.SetOptionalFeature(3, 2, nullptr, 4), 0);
    EXPECT_EQ(r.SetOptionalFeature(4, 3, nullptr, 4), 0);
    EXPECT_EQ(r.SetOptionalFeature(5, 1, nullptr, 4), 0);
    const float anisotropy = 8.0f;
    EXPECT_EQ(r.SetOptionalFeature(10, 0, &anisotropy, 4), 0);
    EXPECT_EQ(none->GetCullModeOverride(), 2);
    EXPECT_EQ(none->GetDepthModeOverride(), 3);
    EXPECT_EQ(none->GetBlendModeOverride(), 1);
    EXPECT_EQ(none->GetAnisotropy(), 8.0f);
    // A whole record: only the groups its mask names.
    OptionalContextSet record;
    record.nOptionMask = optionFaceCulling | optionBorderParam | optionPointSize;
    record.faceCulling = 1;
    record.depthMask = 0;
    record.opbBorder = OffsetBorderParam{0x123456, 2.0f, 0.5f};
    record.pointSize = 3.0f;
    EXPECT_EQ(r.SetOptionalFeature(featureContextSet, 0, &record, kOptionalContextSetSize), 0);
    EXPECT_EQ(none->GetCullModeOverride(), 1);
    EXPECT_EQ(none->GetDepthModeOverride(), 3) << "not in the mask";
    EXPECT_EQ(*none->GetOutlineColor(), 0x123456u);
    EXPECT_EQ(none->GetOutlineWidth(), 2.0f);
    EXPECT_EQ(none->GetOutlineOffset(), 0.5f);
    float size = 0;
    MirelGL::glGetFloatv(0x0B11 /* GL_POINT_SIZE */, &size);
    EXPECT_EQ(size, 3.0f);
    const float unit = 1.0f;
    EXPECT_EQ(r.SetOptionalFeature(8, 0, &unit, 4), 0);
    // The offset border setters reach the program too.
    r.SetOffsetBorderColor(0x00FF00);
    r.SetOffsetBorderCoefficient(4.0f, 1.0f);
    EXPECT_EQ(*none->GetOutlineColor(), 0x00FF00u);
    EXPECT_EQ(none->GetOutlineWidth(), 4.0f);
    // The environment map of feature 1 reaches the program in 3D.
    MGLSmartImage* env = NewImage(4, 4, 0xFF808080u);
    S3DEnvironmentMapping block;
    block.pImage = env;
    block.flags = 2;
    EXPECT_EQ(r.SetOptionalFeature(featureEnvMap, 0, &block, kS3DEnvironmentMappingSize), 0);
    EXPECT_EQ(none->GetEnvironmentKind(), 3) << "kind 2 kept as 2 + 1";
    EXPECT_EQ(r.SetEnvironmentMappingImage(nullptr, 0), 0);
    EXPECT_EQ(none->GetEnvironmentKind(), 0);
    // The second map is the refraction map, with the kind of its flags.
    EXPECT_EQ(r.SetEnvironmentMappingImage(env, envMappingSecondMap | 3), 0);
    EXPECT_EQ(none->GetRefractionKind(), 4);
    EXPECT_EQ(r.SetEnvironmentMappingImage(nullptr, envMappingSecondMap), 0);
    EXPECT_EQ(none->GetRefractionKind(), 0);
    r.End3DRenderer(0);
    // Back to the program's defaults for the next user.
    for (int32_t f : {3, 4, 5}) r.SetOptionalFeature(f, 0, nullptr, 4);
    none->SetCullModeOverride(0);
    none->SetDepthModeOverride(0);
    none->SetBlendModeOverride(0);
    none->SetAnisotropy(4.0f);
    none->SetOutlineColor(0);
    none->SetOutlineWidth(0.0f, 1.0f);
    delete env;
  });
}

// Only a custom GL program attaches; its uniforms are set under its lock.
TEST_F(DirectlyRendererProgramTest, CustomShadersAttachAndTakeUniforms) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    const float alpha = 0.5f;
    EXPECT_EQ(r.SetCustomShaderUniformValue(u"u_fpEffectAlpha", uniformFloat, &alpha, 1), 1) << "no shader";
    r.AttachCustomShader(none);
    EXPECT_EQ(r.GetCustomShader(), nullptr) << "a default program is no custom shader";
    auto* custom = new TestCustomProgram(context);
    ASSERT_EQ(custom->CreateShader(0, nullptr), 0);
    r.AttachCustomShader(custom);
    EXPECT_EQ(r.GetCustomShader(), custom);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_EQ(r.GetBoundProgram(), custom);
    EXPECT_EQ(r.SetCustomShaderUniformValue(u"u_fpEffectAlpha", uniformFloat, &alpha, 1), 1) << "not declared";
    custom->DeclareUniform(u"u_fpEffectAlpha", uniformFloat, 1);
    EXPECT_EQ(r.SetCustomShaderUniformValue(u"u_fpEffectAlpha", uniformFloat, &alpha, 1), 0);
    EXPECT_EQ(r.SetCustomShaderUniformValue(nullptr, uniformFloat, &alpha, 1), 1);
    EXPECT_FLOAT_EQ(UniformFloat(custom, "u_fpEffectAlpha"), 0.5f);
    // Detaching in 3D goes back to the default program; the context set
    // of feature 6 attaches and detaches as well.
    r.AttachCustomShader(nullptr);
    EXPECT_EQ(r.GetBoundProgram(), none);
    OptionalContextSet record;
    record.nOptionMask = optionCustomShader;
    record.pShader = custom;
    ASSERT_EQ(r.SetOptionalFeature(featureContextSet, 0, &record, kOptionalContextSetSize), 0);
    EXPECT_EQ(r.GetBoundProgram(), custom);
    record.pShader = none;
    ASSERT_EQ(r.SetOptionalFeature(featureContextSet, 0, &record, kOptionalContextSetSize), 0);
    EXPECT_EQ(r.GetBoundProgram(), none) << "a default program does not attach";
    EXPECT_EQ(r.GetCustomShader(), nullptr);
    r.End3DRenderer(0);
    delete custom;
  });
}

// A shadow map goes to the program with the slot of the light whose id it
// names; a map of a light not in the list is left out. Without a program
// the GL fog is on only while the fixed function lights.
TEST_F(DirectlyRendererProgramTest, ShadowMapsAndFixedFunctionLightsFollowTheirLights) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* gouraud = Program(context, 1);
    ASSERT_NE(gouraud, nullptr);
    S3DLightEntry lights[3];
    lights[0].typeLight = lightTypePoint;  // id 0
    lights[0].vecPosition = S4DFloatVector{0, 0, 0, 1};
    lights[1].typeLight = lightTypeAmbient;  // id 1, summed
    lights[1].rgbColor = 0x101010;
    lights[2].typeLight = lightTypeVector;  // id 2, listed first
    lights[2].vecDirection = S4DFloatVector{0, 0, 1, 0};
    ASSERT_EQ(r.SetLightEntries(lights, 3), 0);
    MGLSmartImage* depth = NewImage(8, 8, 0xFFFFFFFFu);
    S3DRenderContextInterface::ShadowMapInfo info;
    info.vAxisX = S4DFloatVector{1, 0, 0, 0};
    info.vAxisY = S4DFloatVector{0, 1, 0, 0};
    info.vRay = S4DFloatVector{0, 0, 1, 0};
    info.zPersScale = 1.0f;
    info.zPersNear = 1.0f;
    info.zPersFar = 100.0f;
    ASSERT_EQ(r.SetShadowMap(0, depth, info, nullptr), 0);
    info.zPersFar = 50.0f;
    ASSERT_EQ(r.SetShadowMap(7, depth, info, nullptr), 0);
    r.SetShadingFlag(0x2);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.GetBoundProgram(), gouraud);
    const int32_t* mapped = gouraud->GetShadowMapLights();
    ASSERT_GT(gouraud->GetShadowMapCount(), 0u);
    ASSERT_GT(context->m_maxTextureImageUnits, 1);
    EXPECT_EQ(mapped[0], gouraud->GetLightSlotOf(1)) << "the point light, second in the list";
    EXPECT_GE(mapped[0], 0);
    EXPECT_EQ(mapped[1], -1) << "no light 7";
    ASSERT_EQ(r.SetShadowMap(0, nullptr, info, nullptr), 0);
    EXPECT_EQ(gouraud->GetShadowMapLights()[0], -1) << "removed in 3D at once";
    r.End3DRenderer(0);
    {
      DefaultPrograms fixedFunction(nullptr, nullptr, nullptr);
      r.SetFog(0x808080, 10.0, 100.0);
      r.EnableFog(true);
      r.SetShadingFlag(0x80);
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      EXPECT_EQ(r.GetBoundProgram(), nullptr);
      EXPECT_TRUE(IsOn(0x0B60 /* GL_FOG */));
      EXPECT_TRUE(IsOn(0x0B50 /* GL_LIGHTING */));
      r.SetShadingFlag(0x400);
      r.EnableFog(true);
      EXPECT_FALSE(IsOn(0x0B60)) << "the software shader fogs instead";
      r.EnableFog(false);
      r.End3DRenderer(0);
    }
    delete depth;
  });
}

// Counts the program's draw calls and the vertices of the last one.
struct DrawCalls {
  static inline int calls = 0;
  static inline gl::GLsizei lastCount = 0;
  static inline decltype(MirelGL::glDrawArrays) arrays;
  static inline decltype(MirelGL::glDrawElements) elements;
  static inline decltype(MirelGL::glDrawArraysInstanced) arraysInstanced;
  static inline decltype(MirelGL::glDrawElementsInstanced) elementsInstanced;
  DrawCalls() {
    calls = 0;
    arrays = MirelGL::glDrawArrays;
    elements = MirelGL::glDrawElements;
    arraysInstanced = MirelGL::glDrawArraysInstanced;
    elementsInstanced = MirelGL::glDrawElementsInstanced;
    MirelGL::glDrawArrays = [](gl::GLenum m, gl::GLint f, gl::GLsizei n) {
      ++calls, lastCount = n;
      arrays(m, f, n);
    };
    MirelGL::glDrawElements = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* i) {
      ++calls, lastCount = n;
      elements(m, n, t, i);
    };
    MirelGL::glDrawArraysInstanced = [](gl::GLenum m, gl::GLint f, gl::GLsizei n, gl::GLsizei k) {
      ++calls, lastCount = n;
      arraysInstanced(m, f, n, k);
    };
    MirelGL::glDrawElementsInstanced = [](gl::GLenum m, gl::GLsizei n, gl::GLenum t, const void* i, gl::GLsizei k) {
      ++calls, lastCount = n;
      elementsInstanced(m, n, t, i, k);
    };
  }
  ~DrawCalls() {
    MirelGL::glDrawArrays = arrays;
    MirelGL::glDrawElements = elements;
    MirelGL::glDrawArraysInstanced = arraysInstanced;
    MirelGL::glDrawElementsInstanced = elementsInstanced;
  }
};

// The program draws a primitive in up to three passes: the offset border
// (the material's flag or the renderer's), the back surface, the front.
// A strip of two triangles draws its four vertices.
TEST_F(DirectlyRendererProgramTest, PrimitivesDrawInTheirPasses) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.GetBoundProgram(), none);
    const S4DFloatVector quad[4] = {{-8, -8, 512, 1}, {-8, 8, 512, 1}, {8, -8, 512, 1}, {8, 8, 512, 1}};
    const uint32_t index[3] = {0, 1, 2};
    struct Case {
      uint64_t materialFlags;
      bool back;
      uint64_t rendererFlags;
      int draws;
    } cases[] = {
        {0, false, 0, 1},
        {shadingDrawOffsetBorder, false, 0, 2},
        {0, true, 0, 2},
        {shadingDrawOffsetBorder, true, 0, 3},
        {0, false, 0x80000, 2},
        {shadingDrawOffsetBorder, false, uint64_t{0x20} << 32, 1},
    };
    ASSERT_EQ(r.SetOptionalFeature(3, 2, nullptr, 4), 0);
    for (const Case& c : cases) {
      r.SetShadingFlag(c.rendererFlags);
      S3DMaterial m = SolidMaterial(0x204080, c.materialFlags);
      if (c.back) m.EnableBackSurfaceAttribute(true);
      DrawCalls counted;
      EXPECT_EQ(r.AddIndexedTriangleList(&m, 0, 1, 4, quad, nullptr, nullptr, nullptr, index), 0);
      EXPECT_EQ(DrawCalls::calls, c.draws) << std::hex << c.materialFlags << " " << c.back << " " << c.rendererFlags;
      EXPECT_EQ(none->GetCullModeOverride(), 2) << "the front pass culls by value 3";
    }
    r.SetShadingFlag(0);
    S3DMaterial m = SolidMaterial(0x204080);
    {
      DrawCalls counted;
      EXPECT_EQ(r.AddTriangleStrip(&m, 0, 2, quad, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(DrawCalls::calls, 1);
      EXPECT_EQ(DrawCalls::lastCount, 4);
    }
    ASSERT_EQ(r.SetOptionalFeature(3, 0, nullptr, 4), 0);
    EXPECT_EQ(none->GetCullModeOverride(), 0);
    r.End3DRenderer(0);
  });
}

// A screen distance of 0 projects in parallel: screen = view x, y times
// the scale plus the centre, whatever the depth; through the program and
// the fixed function alike.
TEST_F(DirectlyRendererProgramTest, ZeroDistanceProjectsInParallel) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    const float screen[3] = {16.0f, 16.0f, 0.0f};
    r.SetProjectionScreen(screen, 2.0, 1.0);
    r.SetZClipRange(1.0, 1000.0);
    S3DMaterial m = SolidMaterial(0x40C080);
    for (bool program : {true, false}) {
      DefaultPrograms set(program ? none : nullptr, nullptr, nullptr);
      for (float z : {10.0f, 900.0f}) {
        ASSERT_EQ(r.Begin3DRenderer(0), 0);
        EXPECT_EQ(r.GetBoundProgram() != nullptr, program);
        ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
        const S4DFloatVector tri[3] = {{-4, -4, z, 1}, {4, -4, z, 1}, {0, 4, z, 1}};
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        r.End3DRenderer(0);
        r.Finish();
        const std::vector<uint32_t> px = ReadBack(kSize, kSize);
        // Screen corners (8, 8), (24, 8), (16, 24).
        EXPECT_LE(Distance(px[12 * kSize + 16], 0xFF40C080u), 2) << program << " " << z << std::hex << " "
                                                                  << px[12 * kSize + 16];
        EXPECT_LE(Distance(px[9 * kSize + 10], 0xFF40C080u), 2) << program << " " << z;
        EXPECT_EQ(px[6 * kSize + 16] & 0xFFFFFF, 0u) << "above the top edge";
        EXPECT_EQ(px[26 * kSize + 16] & 0xFFFFFF, 0u) << "below the apex";
      }
    }
  });
}

// A bound program that goes away is neither used nor called again: the
// next draw binds the program the flags choose now.
TEST_F(DirectlyRendererProgramTest, ProgramGoingAwayWhileBound) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    auto* gouraud = new MGLOpenGLDefaultShader(context);
    ASSERT_EQ(gouraud->CreateShader(1, nullptr), 0);
    DefaultPrograms set(none, gouraud, nullptr);
    r.SetShadingFlag(0x2);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.GetBoundProgram(), gouraud);
    context->SetDefaultProgram(1, nullptr);
    delete gouraud;
    EXPECT_EQ(context->GetCurrentProgram(), nullptr);
    r.SetFog(0x808080, 1.0, 2.0);
    r.EnableFog(true);
    r.SetCamera(S3DMatrix(), S3DVector{0, 0, 1});
    r.SetOffsetBorderColor(0xFF);
    EXPECT_EQ(r.SetOptionalFeature(3, 1, nullptr, 4), 0);
    S3DMaterial m = SolidMaterial(0x808080);
    const S4DFloatVector tri[3] = {{0, 0, 512, 1}, {8, 0, 512, 1}, {0, 8, 512, 1}};
    EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r.GetBoundProgram(), none);
    EXPECT_EQ(context->GetCurrentProgram(), none);
    EXPECT_EQ(r.SetOptionalFeature(3, 0, nullptr, 4), 0);
    r.EnableFog(false);
    r.End3DRenderer(0);
    r.Finish();
  });
}

// Held in 3D, a new target or another renderer's binding keeps the 3D
// projection; ReapplyAll binds the program again from its start state.
TEST_F(DirectlyRendererProgramTest, HeldThreeDKeepsItsProjection) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    r.Set3DModeHold(true);
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_FALSE(r.GetViewState().IsOrthographic());
    MGLSmartImage* other = NewImage(16, 16);
    ASSERT_EQ(r.AttachTargetImage(other, nullptr, nullptr), 0);
    EXPECT_FALSE(r.GetViewState().IsOrthographic()) << "still 3D";
    EXPECT_EQ(r.GetBoundProgram(), none);
    const uint32_t switches = context->FrameCounters().shaderSwitches;
    context->UseProgram(nullptr);
    r.ReapplyAll();
    EXPECT_EQ(context->GetCurrentProgram(), none);
    EXPECT_EQ(context->FrameCounters().shaderSwitches, switches + 1);
    EXPECT_FALSE(r.GetViewState().IsOrthographic());
    r.Set3DModeHold(false);
    r.End3DRenderer(0);
    EXPECT_TRUE(r.GetViewState().IsOrthographic());
    r.DetachTargetImage();
    delete other;
  });
}

// The capacity record's program words: the first default program's light
// count, the second's shadow maps and its flags.
TEST_F(DirectlyRendererProgramTest, CapacityFromTheDefaultPrograms) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_TRUE(g_glHasShaderPrograms);
    MGLOpenGLDefaultShader* none = Program(context, 0);
    MGLOpenGLDefaultShader* gouraud = Program(context, 1);
    ASSERT_TRUE(none && gouraud);
    uint32_t words[S3DOpenGLDirectlyRenderer::kCapacityWords];
    {
      DefaultPrograms only(none, nullptr, nullptr);
      ASSERT_EQ(r.GetRenderingCapacity(words), 0);
      EXPECT_EQ(words[2], 1u);
      EXPECT_EQ(words[7], uint32_t(none->GetMaxLight()));
      EXPECT_EQ(words[8], 0u);
      EXPECT_EQ(words[9] & 0x100, 0u);
    }
    {
      DefaultPrograms both(none, gouraud, nullptr);
      ASSERT_EQ(r.GetRenderingCapacity(words), 0);
      EXPECT_EQ(words[2] & 3, 3u);
      EXPECT_EQ(words[9] & 0x100, 0x100u);
      EXPECT_EQ(words[7], uint32_t(gouraud->GetMaxLight()));
      if (context->m_bDepthTexture && context->m_maxTextureUnits > 1) {
        EXPECT_EQ(words[2] & 0x100, 0x100u);
        EXPECT_EQ(words[8], gouraud->GetShadowMapCount());
      }
      if (context->m_maxDrawBuffers > 1) { EXPECT_EQ(words[9] & 0x300, 0x300u); }
    }
    {
      DefaultPrograms nothing(nullptr, nullptr, nullptr);
      ASSERT_EQ(r.GetRenderingCapacity(words), 0);
      EXPECT_EQ(words[2], 0u) << "shader programs without a first default program";
    }
  });
}

// One scene drawn by the software renderer and by this renderer (program
// or fixed function): they agree within 3 per channel away from edges.
struct SceneComparison {
  static constexpr float kScreen[3] = {16.0f, 16.0f, 64.0f};
  // Pixels whose 7 x 7 neighbourhood in the reference lies wholly inside
  // or wholly outside the drawn shapes, and does not cross from one shape
  // into another.
  static std::vector<size_t> Interior(const std::vector<uint32_t>& reference) {
    std::vector<size_t> out;
    const auto drawn = [&](int32_t x, int32_t y) {
      return Distance(reference[size_t(y) * kSize + size_t(x)], 0xFF000000u) > 8;
    };
    for (int32_t y = 3; y < kSize - 3; ++y) {
      for (int32_t x = 3; x < kSize - 3; ++x) {
        const uint32_t c = reference[size_t(y) * kSize + size_t(x)];
        bool flat = true;
        for (int32_t dy = -3; dy <= 3 && flat; ++dy) {
          for (int32_t dx = -3; dx <= 3 && flat; ++dx) {
            const uint32_t n = reference[size_t(y + dy) * kSize + size_t(x + dx)];
            flat = drawn(x + dx, y + dy) == drawn(x, y) && Distance(n, c) <= 128;
          }
        }
        if (flat) out.push_back(size_t(y) * kSize + size_t(x));
      }
    }
    return out;
  }
};

using DrawScene = std::function<void(S3DRenderContextInterface&)>;

std::vector<uint32_t> DrawSoftware(const DrawScene& draw, double zScale = 1.0, double pixelAspect = 1.0) {
  MGLSmartImage* target = NewImage(kSize, kSize, 0xFF000000u);
  std::vector<uint32_t> px;
  {
    S3DSoftwareRenderer r;
    r.SetWorkerLimit(0);
    r.SetProjectionScreen(SceneComparison::kScreen, zScale, pixelAspect);
    r.SetZClipRange(1.0, 5000.0);
    EXPECT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
    EXPECT_EQ(r.Begin3DRenderer(0), 0);
    draw(r);
    r.End3DRenderer(0);
    r.Finish();
    r.DetachTargetImage();
  }
  px = Words(target);
  delete target;
  // The renderer's pooled workers park for good after their first job.
  MSystem::SThread::ReleaseStockThreads();
  for (uint32_t& c : px) c |= 0xFF000000u;
  return px;
}

std::vector<uint32_t> DrawGL(S3DOpenGLDirectlyRenderer& r, const DrawScene& draw, double zScale = 1.0,
                             double pixelAspect = 1.0) {
  r.SetProjectionScreen(SceneComparison::kScreen, zScale, pixelAspect);
  r.SetZClipRange(1.0, 5000.0);
  EXPECT_EQ(r.Begin3DRenderer(0), 0);
  EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
  draw(r);
  r.End3DRenderer(0);
  r.Finish();
  std::vector<uint32_t> px = ReadBack(kSize, kSize);
  for (uint32_t& c : px) c |= 0xFF000000u;
  return px;
}

void ExpectAgree(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got, int tolerance,
                 const char* what) {
  const std::vector<size_t> inside = SceneComparison::Interior(want);
  ASSERT_GT(inside.size(), 40u) << what;
  size_t drawn = 0;
  for (size_t i : inside) drawn += Distance(want[i], 0xFF000000u) > 16;
  EXPECT_GT(drawn, 20u) << what << ": the reference shows the shape";
  int worst = 0;
  size_t at = 0;
  for (size_t i : inside) {
    const int d = Distance(want[i], got[i]);
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, tolerance) << what << " at " << at % kSize << "," << at / kSize << std::hex << " want "
                              << want[at] << " got " << got[at];
}

// An unlit vertex-coloured triangle pair and a lit triangle, through the
// non-shading and Gouraud programs and through the fixed function, agree
// with the software renderer.
TEST_F(DirectlyRendererProgramTest, ScenesAgreeWithTheSoftwareRenderer) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    MGLOpenGLDefaultShader* gouraud = Program(context, 1);
    ASSERT_TRUE(none && gouraud);
    // Vertex colours in perspective: two triangles at different depths. The
    // colours change slowly: the software kernels sample pixel corners,
    // GL pixel centres, half a pixel apart.
    const DrawScene unlit = [](S3DRenderContextInterface& c) {
      S3DMaterial m;
      const S4DFloatVector p[6] = {{-15, -15, 64, 1}, {9, -15, 64, 1},  {-15, 9, 64, 1},
                                   {12, 12, 128, 1},  {28, 12, 128, 1}, {12, 28, 128, 1}};
      const S3DColor colors[6] = {{0, 0xC08040}, {0, 0xB48C4C}, {0, 0xA89858},
                                  {0, 0x3050F0}, {0, 0x3050F0}, {0, 0x3050F0}};
      const uint32_t index[6] = {0, 1, 2, 3, 4, 5};
      EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 2, 6, p, nullptr, nullptr, colors, index), 0);
    };
    // A surface lit from the eye's direction by a vector light.
    const auto vectorLight = [](S3DRenderContextInterface& c) {
      S3DLightEntry light;
      light.typeLight = lightTypeVector;
      light.rgbColor = 0xFFFFFF;
      light.fpBrightness = 0.75f;
      light.vecDirection = S4DFloatVector{0, 0, 1, 0};
      EXPECT_EQ(c.SetLightEntries(&light, 1), 0);
    };
    const DrawScene lit = [&](S3DRenderContextInterface& c) {
      vectorLight(c);
      S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0, 0x00C08040}, 0.0f);
      S3DMaterial m(a);
      const S4DFloatVector p[3] = {{-10, -10, 64, 1}, {10, -10, 64, 1}, {0, 10, 64, 1}};
      const S4DFloatVector n[3] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
      const uint32_t index[3] = {0, 1, 2};
      EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
    };
    // A textured quad leaning back in depth: a gentle gradient texture
    // (texel centres at integer coordinates in the software kernels, at
    // halves in GL).
    MGLSmartImage* texture = NewImage(16, 16);
    {
      MGLImageInfo info;
      auto* bytes = static_cast<uint8_t*>(texture->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
      ASSERT_NE(bytes, nullptr);
      for (int32_t y = 0; y < 16; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bytes + int64_t(y) * info.pitchLine);
        for (int32_t x = 0; x < 16; ++x) row[x] = 0xFF000000u | uint32_t(0x80 + x) << 16 | uint32_t(0x60 + y) << 8 | 0x40;
      }
      texture->UnlockBuffer(MGLImageObject::lockWrite);
    }
    const DrawScene textured = [texture](S3DRenderContextInterface& c) {
      S3DSurfaceAttribute a;
      a.flagsShading = shadingTextureMapping;
      S3DMaterial m(a);
      m.SetTexture(texture, 0, textureDiffusion, 1.0f, 0.0f, nullptr);
      const S4DFloatVector p[4] = {{-14, -14, 56, 1}, {14, -14, 56, 1}, {-14, 14, 80, 1}, {14, 14, 80, 1}};
      const S2DFloatVector uv[4] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
      const uint32_t index[6] = {0, 1, 2, 2, 1, 3};
      EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 2, 4, p, nullptr, uv, nullptr, index), 0);
    };
    const std::vector<uint32_t> softTextured = DrawSoftware(textured);
    // A point light and a turned, moved camera; the lights are given
    // before the camera.
    const DrawScene turned = [](S3DRenderContextInterface& c) {
      const S3DMatrix camera(0, -1, 0, 1, 0, 0, 0, 0, 1);
      const S3DVector v{3, -2, 0};
      // World = camera transposed (view + v).
      const auto world = [&](double x, double y, double z) {
        const S3DVector q{x + v.x, y + v.y, z + v.z};
        return S4DFloatVector{float(q.y), float(-q.x), float(q.z), 1};
      };
      S3DLightEntry light;
      light.typeLight = lightTypePoint;
      light.rgbColor = 0xFFFFFF;
      light.fpBrightness = 40.0f;
      light.fpAttenuationPower = 1.0f;
      light.vecPosition = world(5, 5, 20);
      EXPECT_EQ(c.SetLightEntries(&light, 1), 0);
      c.SetCamera(camera, v);
      S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0, 0x00C0A080}, 0.0f);
      S3DMaterial m(a);
      const S4DFloatVector p[3] = {world(-12, -12, 64), world(12, -12, 64), world(0, 12, 64)};
      const S4DFloatVector n[3] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
      const uint32_t index[3] = {0, 1, 2};
      EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
      c.SetCamera(S3DMatrix(), S3DVector{0, 0, 0});
    };
    const std::vector<uint32_t> softTurned = DrawSoftware(turned);
    std::vector<uint32_t> unlitByProgram;
    const std::vector<uint32_t> softUnlit = DrawSoftware(unlit);
    const std::vector<uint32_t> softLit = DrawSoftware(lit);
    {
      DefaultPrograms programs(none, gouraud, nullptr);
      r.SetShadingFlag(0x2 | 0x400);
      unlitByProgram = DrawGL(r, unlit);
      ExpectAgree(softUnlit, unlitByProgram, 3, "unlit through the program");
      const std::vector<uint32_t> litByProgram = DrawGL(r, lit);
      ExpectAgree(softLit, litByProgram, 3, "lit through the Gouraud program");
      // The golden colour: the surface colour times the light's 0.75.
      EXPECT_LE(Distance(litByProgram[14 * kSize + 16], 0xFF906030u), 2) << std::hex << litByProgram[14 * kSize + 16];
      ExpectAgree(softTextured, DrawGL(r, textured), 3, "textured through the program");
      // The software kernels light in integers and round down on the way.
      ExpectAgree(softTurned, DrawGL(r, turned), 6, "a turned camera through the program");
    }
    {
      DefaultPrograms fixedFunction(nullptr, nullptr, nullptr);
      r.SetShadingFlag(0x400);
      const std::vector<uint32_t> unlitByFixedFunction = DrawGL(r, unlit);
      ExpectAgree(softUnlit, unlitByFixedFunction, 3, "unlit through the fixed function");
      ExpectAgree(unlitByProgram, unlitByFixedFunction, 2, "the fixed function against the program");
      ExpectAgree(softLit, DrawGL(r, lit), 3, "lit by the software shader");
      ExpectAgree(softTextured, DrawGL(r, textured), 3, "textured through the fixed function");
      ExpectAgree(softTurned, DrawGL(r, turned), 3, "a turned camera through the fixed function");
      // Without normals the fixed-function path makes them: the same light.
      const DrawScene litWithoutNormals = [&](S3DRenderContextInterface& c) {
        vectorLight(c);
        S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0, 0x00C08040}, 0.0f);
        S3DMaterial m(a);
        // Wound so that the made normal faces the eye (-z).
        const S4DFloatVector p[3] = {{-10, -10, 64, 1}, {0, 10, 64, 1}, {10, -10, 64, 1}};
        const uint32_t index[3] = {0, 1, 2};
        EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 1, 3, p, nullptr, nullptr, nullptr, index), 0);
      };
      ExpectAgree(softLit, DrawGL(r, litWithoutNormals), 3, "normals made for the fixed function");
    }
    // An eye of a stereo pair lights as a single view whose scene is
    // given in that eye's view space (the geometry's view transformation).
    {
      DefaultPrograms programs(none, gouraud, nullptr);
      r.SetShadingFlag(0x2);
      const S3DMatrix camera(0, -1, 0, 1, 0, 0, 0, 0, 1);
      const S3DVector position{3, -2, 0};
      S3DLightEntry light;
      light.typeLight = lightTypePoint;
      light.rgbColor = 0xFFFFFF;
      light.fpBrightness = 40.0f;
      light.vecPosition = S4DFloatVector{2, -5, 20, 1};
      const S4DFloatVector world[3] = {{-9, -14, 64, 1}, {-9, 10, 64, 1}, {15, -2, 64, 1}};
      S3DSurfaceAttribute a(shadingMethodGouraud, S3DColor{0, 0x00C0A080}, 0.0f);
      S3DMaterial m(a);
      const uint32_t index[3] = {0, 1, 2};
      // The eye's view transformation of the world, from the base.
      r.SetCamera(camera, position);
      r.SetParallax(6.0, 1.0, 0.0);
      r.SelectParallaxView(stereoViewRight);
      S3DMatrix eye;
      S3DVector shift;
      r.ComputeViewTransformation(eye, shift);
      const auto toEye = [&](const S4DFloatVector& p, float w) {
        const S3DVector q = eye * S3DVector{p.x, p.y, p.z} + (w != 0.0f ? shift : S3DVector{0, 0, 0});
        return S4DFloatVector{float(q.x), float(q.y), float(q.z), p.w};
      };
      S4DFloatVector normal = toEye(S4DFloatVector{0, 0, -1, 0}, 0.0f);
      const S4DFloatVector normals[3] = {normal, normal, normal};
      const std::vector<uint32_t> stereo = DrawGL(r, [&](S3DRenderContextInterface& c) {
        EXPECT_EQ(c.SetLightEntries(&light, 1), 0);
        S4DFloatVector n[3] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
        EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 1, 3, world, n, nullptr, nullptr, index), 0);
      });
      r.SetParallax(0.0, 1.0, 0.0);
      r.SelectParallaxView(stereoViewAuto);
      r.SetCamera(S3DMatrix(), S3DVector{0, 0, 0});
      S3DLightEntry eyeLight = light;
      eyeLight.vecPosition = toEye(light.vecPosition, 1.0f);
      const S4DFloatVector seen[3] = {toEye(world[0], 1), toEye(world[1], 1), toEye(world[2], 1)};
      const std::vector<uint32_t> single = DrawGL(r, [&](S3DRenderContextInterface& c) {
        EXPECT_EQ(c.SetLightEntries(&eyeLight, 1), 0);
        EXPECT_EQ(c.AddIndexedTriangleList(&m, 0, 1, 3, seen, normals, nullptr, nullptr, index), 0);
      });
      ExpectAgree(single, stereo, 2, "an eye of a stereo pair");
    }
    // The projection's scale and pixel aspect, as the software renderer
    // takes them.
    {
      DefaultPrograms programs(none, nullptr, nullptr);
      ExpectAgree(DrawSoftware(unlit, 1.5, 1.25), DrawGL(r, unlit, 1.5, 1.25), 3, "scaled and stretched");
    }
    delete texture;
  });
}

}  // namespace
