// The fixed-function rendering context on llvmpipe: effect colours, GL
// lights and fog read back, the material and image caches counted through
// wrapped entry points, the additive pass, the texture matrix of images on
// one root, and a lit triangle against the GL lighting formula.
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_rendering_context_test {

using namespace MirelGL;
namespace gl = platform::gl;

// GL queries the device does not load.
struct Queries {
  void (*getLightfv)(gl::GLenum, gl::GLenum, gl::GLfloat*);
  void (*getMaterialfv)(gl::GLenum, gl::GLenum, gl::GLfloat*);
  gl::GLboolean (*isEnabled)(gl::GLenum);
  Queries() {
    getLightfv = reinterpret_cast<decltype(getLightfv)>(gl::GetProcAddress("glGetLightfv"));
    getMaterialfv = reinterpret_cast<decltype(getMaterialfv)>(gl::GetProcAddress("glGetMaterialfv"));
    isEnabled = reinterpret_cast<decltype(isEnabled)>(gl::GetProcAddress("glIsEnabled"));
  }
  std::vector<float> Light(int i, gl::GLenum name) const {
    std::vector<float> v(4, -99.0f);
    getLightfv(gl::LIGHT0 + i, name, v.data());
    return v;
  }
  bool On(gl::GLenum cap) const { return isEnabled(cap) != 0; }
};

// Counts the state calls a draw makes: blend, cull, depth and material
// calls, enables and disables of those caps, draws with their blend.
struct CallLog {
  static inline std::map<std::string, int> calls;
  static inline std::vector<std::pair<int, int>> drawBlends;  // src, dst at each draw
  static inline std::vector<bool> drawTextured;
  static inline gl::GLenum src = 0, dst = 0;
  static inline decltype(MirelGL::glBlendFunc) blend;
  static inline decltype(MirelGL::glEnable) enable;
  static inline decltype(MirelGL::glDisable) disable;
  static inline decltype(MirelGL::glCullFace) cull;
  static inline decltype(MirelGL::glDepthFunc) depthFunc;
  static inline decltype(MirelGL::glDepthMask) depthMask;
  static inline decltype(MirelGL::glMaterialfv) material;
  static inline decltype(MirelGL::glDrawArrays) drawArrays;
  static inline decltype(MirelGL::glBindTexture) bind;
  static inline gl::GLboolean (*isEnabled)(gl::GLenum);

  static const char* CapName(gl::GLenum cap) {
    switch (cap) {
      case gl::BLEND: return "blend";
      case gl::CULL_FACE: return "cull";
      case gl::DEPTH_TEST: return "depth";
      default: return nullptr;
    }
  }
  CallLog() {
    calls.clear();
    drawBlends.clear();
    drawTextured.clear();
    isEnabled = reinterpret_cast<decltype(isEnabled)>(gl::GetProcAddress("glIsEnabled"));
    blend = MirelGL::glBlendFunc;
    MirelGL::glBlendFunc = [](gl::GLenum s, gl::GLenum d) {
      ++calls["glBlendFunc"];
      src = s, dst = d;
      blend(s, d);
    };
    enable = MirelGL::glEnable;
    MirelGL::glEnable = [](gl::GLenum cap) {
      if (const char* n = CapName(cap)) ++calls[std::string("enable ") + n];
      enable(cap);
    };
    disable = MirelGL::glDisable;
    MirelGL::glDisable = [](gl::GLenum cap) {
      if (const char* n = CapName(cap)) ++calls[std::string("disable ") + n];
      disable(cap);
    };
    cull = MirelGL::glCullFace;
    MirelGL::glCullFace = [](gl::GLenum m) { ++calls["glCullFace"], cull(m); };
    depthFunc = MirelGL::glDepthFunc;
    MirelGL::glDepthFunc = [](gl::GLenum f) { ++calls["glDepthFunc"], depthFunc(f); };
    depthMask = MirelGL::glDepthMask;
    MirelGL::glDepthMask = [](gl::GLboolean f) { ++calls["glDepthMask"], depthMask(f); };
    material = MirelGL::glMaterialfv;
    MirelGL::glMaterialfv = [](gl::GLenum f, gl::GLenum p, const gl::GLfloat* v) {
      ++calls["glMaterialfv"], material(f, p, v);
    };
    drawArrays = MirelGL::glDrawArrays;
    MirelGL::glDrawArrays = [](gl::GLenum m, gl::GLint first, gl::GLsizei n) {
      drawBlends.emplace_back(int(src), int(dst));
      drawTextured.push_back(isEnabled(gl::TEXTURE_2D) != 0);
      drawArrays(m, first, n);
    };
    bind = MirelGL::glBindTexture;
    MirelGL::glBindTexture = [](gl::GLenum t, gl::GLuint tex) { ++calls["glBindTexture"], bind(t, tex); };
  }
  ~CallLog() {
    MirelGL::glBlendFunc = blend;
    MirelGL::glEnable = enable;
    MirelGL::glDisable = disable;
    MirelGL::glCullFace = cull;
    MirelGL::glDepthFunc = depthFunc;
    MirelGL::glDepthMask = depthMask;
    MirelGL::glMaterialfv = material;
    MirelGL::glDrawArrays = drawArrays;
    MirelGL::glBindTexture = bind;
  }
};

S3DLightEntry Light(uint32_t kind, uint32_t rgb, float brightness = 1.0f) {
  S3DLightEntry e;
  e.typeLight = kind;
  e.rgbColor = rgb;
  e.fpBrightness = brightness;
  e.vecDirection = {0.0f, 0.0f, -1.0f, 0.0f};
  e.vecPosition = {1.0f, 2.0f, 3.0f, 1.0f};
  return e;
}

void ExpectNear4(const std::vector<float>& got, std::vector<float> want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
}

class RenderingContextTest : public test_support::GlDeviceTest {};


// The effect colour: which parts are active, their values, and the alpha
// of every transparency (unsigned above 256 is 0).
TEST(RenderingContextEffect, ColoursAndTransparency) {
  struct Case {
    bool pair;
    S3DColor color;
    int32_t t;
    bool mul, add;
    float m0, a0, alpha;
  } cases[] = {
      {false, {0, 0}, 0, false, false, 1, 0, 1},
      {true, {0xFFFFFFFF, 0xFF000000}, 0, false, false, 1, 0, 1},
      {true, {0x00FFFFFF, 0x00FFFFFF}, 128, false, true, 1, 1, 0.5f},
      {true, {0xFF7FFFFF, 0}, 256, true, false, 127 / 255.0f, 0, 0},
      {true, {0x00FFFFFF, 0}, 300, false, false, 1, 0, 0},
      {true, {0x00FFFFFF, 0}, -1, false, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    MGLOpenGLRenderingContext rc;
    rc.SetEffectColor(c.pair ? &c.color : nullptr, c.t);
    EXPECT_EQ(rc.IsMultiplierActive(), c.mul);
    EXPECT_EQ(rc.IsAddendActive(), c.add);
    EXPECT_FLOAT_EQ(rc.GetMultiplier()[0], c.m0);
    EXPECT_FLOAT_EQ(rc.GetAddend()[0], c.a0);
    if (c.add) { EXPECT_FLOAT_EQ(rc.GetAddend()[2], 1.0f); }
    EXPECT_FLOAT_EQ(rc.GetAlpha(), c.alpha);
    EXPECT_FLOAT_EQ(rc.GetAlphaBase(), c.alpha);
  }
  // The colour conversions with alpha 0.5.
  MGLOpenGLRenderingContext rc;
  rc.SetEffectColor(nullptr, 128);
  float v[4];
  rc.ConvertUntextured({0x00FF0000, 0x00FF8000}, v);
  EXPECT_NEAR(v[0], 0.5f, 1e-6);
  EXPECT_NEAR(v[1], 0.5f * 128 / 255.0f, 1e-6);
  EXPECT_NEAR(v[3], (1 - 255 / 765.0f) * 0.5f, 1e-6);
  rc.ConvertTextured({0x0000FF00, 0}, v);
  EXPECT_NEAR(v[1], 0.5f, 1e-6);
  EXPECT_NEAR(v[0], 0.0f, 1e-6);
  EXPECT_NEAR(v[3], 0.5f, 1e-6);
}

// GL lights from light lists, read back: the eight-light limit, the
// ambient light after the others, lighting off, spot cut-offs.
TEST_F(RenderingContextTest, LightsReadBack) {
  OnDevice([&] {
    Queries q;
    MGLOpenGLRenderingContext rc;
    rc.EnableLighting(true);

    // Nine vector lights, then an ambient entry: 0-7 set, the rest unread.
    std::vector<S3DLightEntry> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(Light(2, 0x00010000u * uint32_t(10 + i)));
    nine.push_back(Light(1, 0x00FFFFFF));
    rc.SetLights(nine.data(), uint32_t(nine.size()));
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(q.On(gl::LIGHT0 + i)) << i;
      EXPECT_NEAR(q.Light(i, gl::DIFFUSE)[0], (10 + i) / 255.0f, 1e-5) << i;
      ExpectNear4(q.Light(i, gl::POSITION), {0, 0, 1, 0}, "vector position");
      EXPECT_FLOAT_EQ(q.Light(i, gl::CONSTANT_ATTENUATION)[0], 1.0f);
    }
    EXPECT_TRUE(q.On(gl::LIGHTING));

    // Ambient entries only: their saturated sum on light 0, 1-7 off.
    const S3DLightEntry ambients[] = {Light(1, 0x00C01020), Light(1, 0x00801020), Light(7, 0x00FFFFFF)};
    rc.SetLights(ambients, 3);
    ExpectNear4(q.Light(0, gl::AMBIENT), {1.0f, 32 / 255.0f, 64 / 255.0f, 1}, "ambient sum");
    ExpectNear4(q.Light(0, gl::DIFFUSE), {0, 0, 0, 1}, "ambient diffuse");
    for (int i = 1; i < 8; ++i) EXPECT_FALSE(q.On(gl::LIGHT0 + i)) << i;
    EXPECT_TRUE(q.On(gl::LIGHTING));

    // Point and spot lights: position, cut-offs from the cosine.
    struct Spot {
      uint32_t kind;
      float angle, cutoff;
    } spots[] = {{6, 1.0f, 0.0f}, {6, 0.0f, 90.0f}, {6, 0.5f, 60.0f}, {4, 0.3f, 180.0f}};
    for (const Spot& s : spots) {
      S3DLightEntry e = Light(s.kind, 0x00FFFFFF, 0.25f);
      e.fpAngle = s.angle;
      rc.SetLights(&e, 1);
      EXPECT_NEAR(q.Light(0, gl::SPOT_CUTOFF)[0], s.cutoff, 1e-3) << s.angle;
      ExpectNear4(q.Light(0, gl::POSITION), {1, 2, 3, 1}, "point position");
      EXPECT_FLOAT_EQ(q.Light(0, gl::LINEAR_ATTENUATION)[0], 0.25f);
      EXPECT_FLOAT_EQ(q.Light(0, gl::CONSTANT_ATTENUATION)[0], 0.0f);
      EXPECT_FALSE(q.On(gl::LIGHT1));
    }

    // No entries: every light and lighting off.
    rc.SetLights(nullptr, 0);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(q.On(gl::LIGHT0 + i)) << i;
    EXPECT_FALSE(q.On(gl::LIGHTING));

    // Lighting disabled: only GL_LIGHTING goes off; fog is not touched.
    rc.SetLights(nine.data(), 3);
    rc.SetFog(0x00FF0000, 2.0, 9.0);
    float start = 0;
    glGetFloatv(gl::FOG_START, &start);
    EXPECT_FLOAT_EQ(start, 2.0f);
    rc.EnableLighting(false);
    rc.SetLights(nine.data(), 9);
    EXPECT_FALSE(q.On(gl::LIGHTING));
    EXPECT_TRUE(q.On(gl::LIGHT2)) << "lights stay as they were";
    EXPECT_FALSE(q.On(gl::LIGHT3));
    rc.SetFog(0, 5.0, 7.0);
    glGetFloatv(gl::FOG_START, &start);
    EXPECT_FLOAT_EQ(start, 2.0f) << "no fog call without lighting";
    rc.EnableFog(true);
    EXPECT_FALSE(q.On(gl::FOG));
    rc.EnableLighting(true);
    rc.EnableFog(true);
    EXPECT_TRUE(q.On(gl::FOG));
    float color[4] = {}, end = 0;
    glGetFloatv(gl::FOG_COLOR, color);
    glGetFloatv(gl::FOG_END, &end);
    EXPECT_FLOAT_EQ(color[0], 1.0f);
    EXPECT_FLOAT_EQ(color[3], 1.0f);
    EXPECT_FLOAT_EQ(end, 9.0f);
    rc.ResetState();
    EXPECT_FALSE(q.On(gl::FOG));
    EXPECT_FALSE(q.On(gl::LIGHTING));
  });
}

// Materials: the one-entry cache, blend, cull and depth by flags, and the
// back pass of a double-sided material.
TEST_F(RenderingContextTest, MaterialStateAndCache) {
  OnDevice([&] {
    // llvmpipe's first draws of fixed-function state lose small blocks of
    // their compiled code, which the leak checker cannot trace back.
    platform::LibraryStartupLeaks mesaDraw;
    Queries q;
    const S4DFloatVector tri[3] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {0, 1, 0, 1}};
    struct Case {
      uint64_t flags;
      bool cull, depth;
      gl::GLboolean mask;
      int32_t depthMode;
    } cases[] = {
        {shadingMethodGouraud, false, true, gl::TRUE, MGLOpenGLContext::kDepthTestWrite},
        {shadingMethodGouraud | shadingSingleSidePlane, true, true, gl::TRUE, MGLOpenGLContext::kDepthTestWrite},
        {shadingSingleSidePlane | shadingZBufferNoWrite, true, true, gl::FALSE, MGLOpenGLContext::kDepthTestNoWrite},
        {shadingNoZBuffer, false, false, gl::FALSE, MGLOpenGLContext::kDepthOff},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.flags);
      S3DSurfaceAttribute attr;
      attr.flagsShading = c.flags;
      S3DMaterial material(attr);
      MGLOpenGLRenderingContext rc;
      rc.EnableLighting(true);
      rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(q.On(gl::BLEND));
      EXPECT_EQ(q.On(gl::CULL_FACE), c.cull);
      EXPECT_EQ(q.On(gl::DEPTH_TEST), c.depth);
      gl::GLboolean mask = 2;
      glGetBooleanv(gl::DEPTH_WRITEMASK, &mask);
      EXPECT_EQ(mask, c.mask);
      EXPECT_EQ(m_context->m_depthMode, c.depthMode);
      EXPECT_EQ(m_context->m_bCullingDisabled, !c.cull);
      EXPECT_EQ(m_context->GetBlendMode(), 2);
      gl::GLint src = 0;
      glGetIntegerv(gl::BLEND_SRC, &src);
      EXPECT_EQ(src, gl::GLint(gl::ONE));

      // The second batch with the same single-sided material makes no call.
      CallLog log;
      rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(CallLog::calls.empty()) << CallLog::calls.begin()->first;
      EXPECT_EQ(CallLog::drawBlends.size(), 1u);
      rc.ResetState();
      EXPECT_EQ(rc.GetCurrentMaterial(), nullptr);
    }

    // A double-sided material: the back pass culls front faces and draws
    // again; each batch applies it anew.
    S3DSurfaceAttribute front, back;
    front.flagsShading = shadingMethodGouraud | shadingSingleSidePlane;
    back.flagsShading = shadingMethodGouraud | shadingNoZBuffer;
    S3DMaterial material(front);
    material.SetBackSurfaceAttribute(back);
    material.EnableBackSurfaceAttribute(true);
    MGLOpenGLRenderingContext rc;
    CallLog log;
    rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(CallLog::drawBlends.size(), 2u);
    EXPECT_EQ(rc.GetCurrentPass(), 1);
    gl::GLint face = 0;
    glGetIntegerv(gl::CULL_FACE_MODE, &face);
    EXPECT_EQ(face, gl::GLint(gl::FRONT));
    EXPECT_FALSE(m_context->m_bCullBack);
    const int cullCalls = CallLog::calls["glCullFace"];
    rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(CallLog::calls["glCullFace"], cullCalls * 2) << "applied again";
    // A single-sided material's back pass answers 3 and changes nothing.
    S3DMaterial single(front);
    EXPECT_EQ(rc.SetMaterial(m_context, &single, 0), 0);
    EXPECT_EQ(rc.SetMaterial(m_context, &single, 1), 3);
    EXPECT_EQ(rc.GetCurrentPass(), 0);
    rc.ResetState();
  });
}

// Textures: coordinates without a record are not sent, the additive pass
// appears for a visible addend only, and images on one root keep the
// binding while the texture matrix follows their rectangle.
TEST_F(RenderingContextTest, TexturesAndAdditivePass) {
  OnDevice([&] {
    // llvmpipe's first draws of fixed-function state lose small blocks of
    // their compiled code, which the leak checker cannot trace back.
    platform::LibraryStartupLeaks mesaDraw;
    Queries q;
    const S4DFloatVector tri[3] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {0, 1, 0, 1}};
    const float uv[6] = {0, 0, 64, 0, 0, 32};
    MGLOpenGLRenderingContext rc;
    rc.SetVertexArrays(tri, nullptr, uv, 3);
    EXPECT_FALSE(q.On(gl::TEXTURE_COORD_ARRAY)) << "no texture record";
    rc.DisableClientArrays();

    auto* image = new MGLSmartImage;
    ASSERT_EQ(image->CreateImage(64, 32, formatARGB, 32, 0), 0);
    const MGLImageRect partA(8, 4, 16, 8), partB(32, 16, 16, 8);
    MGLImageObject* viewA = image->NewReference(&partA, 0, 0);
    MGLImageObject* viewB = image->NewReference(&partB, 0, 0);
    ASSERT_TRUE(viewA && viewB);
    {
      CallLog log;
      auto* r = rc.SetTexture(viewA);
      ASSERT_NE(r, nullptr);
      // Committing the second view may bind; SetTexture itself must not.
      MGLImageRect rect;
      ASSERT_EQ(MGLOpenGLTextureBuffer::GetResourceForImage(m_context, viewB, &rect), r);
      const float W = float(r->imageInfo.width), H = float(r->imageInfo.height);
      EXPECT_FLOAT_EQ(rc.GetTextureMatrix().a11, 1 / W);
      EXPECT_FLOAT_EQ(rc.GetTextureMatrix().a13, 8 / W);
      const int binds = CallLog::calls["glBindTexture"];
      EXPECT_EQ(rc.SetTexture(viewB), r);
      EXPECT_EQ(CallLog::calls["glBindTexture"], binds) << "the binding stays";
      gl::GLint bound = 0;
      glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(uint32_t(bound), r->texture);
      EXPECT_FLOAT_EQ(rc.GetTextureMatrix().a13, 32 / W);
      EXPECT_FLOAT_EQ(rc.GetTextureMatrix().a23, 16 / H);
      EXPECT_FLOAT_EQ(rc.GetTextureMatrix().a22, 1 / H);
      EXPECT_EQ(rc.SetTexture(viewB), r);
      // Coordinates go through the texture matrix now.
      rc.SetVertexArrays(tri, nullptr, uv, 3);
      EXPECT_TRUE(q.On(gl::TEXTURE_COORD_ARRAY));
      EXPECT_FLOAT_EQ(rc.GetTextureCoordinates()[2], 64 / W + 32 / W);
      rc.DisableClientArrays();
    }
    rc.ResetState();

    // A textured material: black addends draw once, one visible addend adds
    // a GL_ONE, GL_ONE pass without texturing.
    S3DSurfaceAttribute attr;
    attr.flagsShading = shadingMethodGouraud | shadingTextureMapping | shadingSingleSidePlane;
    S3DMaterial material(attr);
    material.SetTexture(image, 0, 0, 1.0f, 0.0f, u"");
    struct Case {
      uint32_t add;
      size_t draws;
    } cases[] = {{0xFF000000, 1}, {0x00000100, 2}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.add);
      const S3DColor colors[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, c.add}, {0xFFFFFFFF, 0}};
      CallLog log;
      rc.DrawPrimitiveArrays(&material, 0, 4, 0, 3, tri, nullptr, uv, colors, nullptr);
      ASSERT_EQ(CallLog::drawBlends.size(), c.draws);
      EXPECT_TRUE(CallLog::drawTextured[0]);
      if (c.draws == 2) {
        EXPECT_EQ(CallLog::drawBlends[1], std::make_pair(int(gl::ONE), int(gl::ONE)));
        EXPECT_FALSE(CallLog::drawTextured[1]);
        EXPECT_NEAR(rc.GetAdditiveColors()[4 + 1], 1 / 255.0f, 1e-6);
        EXPECT_TRUE(q.On(gl::TEXTURE_2D)) << "texturing back after the pass";
      }
    }
    rc.ResetState();
    delete viewA;
    delete viewB;
    delete image;
  });
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(5000), 0);
}

// A lit untextured triangle against GL's lighting formula for its material:
// emission d * ambient + diffuse d * diffusion * N.L, with d the addend.
TEST_F(RenderingContextTest, LitTrianglePixels) {
  OnDevice([&] {
    // llvmpipe's first draws of fixed-function state lose small blocks of
    // their compiled code, which the leak checker cannot trace back.
    platform::LibraryStartupLeaks mesaDraw;
    constexpr int kSize = 8;
    gl::GLuint fbo = 0, rb = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(gl::FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(gl::RENDERBUFFER, rb);
    glRenderbufferStorage(gl::RENDERBUFFER, gl::RGBA8, kSize, kSize);
    glFramebufferRenderbuffer(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(gl::FRAMEBUFFER), gl::FRAMEBUFFER_COMPLETE);
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(gl::PROJECTION);
    glLoadIdentity();
    glMatrixMode(gl::MODELVIEW);
    glLoadIdentity();

    struct Case {
      uint32_t add;
      int32_t diffusion, ambient;
      float dy, dz;
    } cases[] = {{0x00C08040, 200, 32, -0.6f, -0.8f}, {0x0040FF80, 256, 0, 0.0f, -1.0f}, {0x00FFFFFF, 128, 64, 0.8f, 0.6f}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.add);
      glClearColor(0, 0, 0, 0);
      glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
      S3DSurfaceAttribute attr;
      attr.flagsShading = shadingMethodGouraud;
      attr.colorBase = {0, c.add};
      attr.nDiffusion = c.diffusion;
      attr.nAmbient = c.ambient;
      S3DMaterial material(attr);
      MGLOpenGLRenderingContext rc;
      rc.EnableLighting(true);
      S3DLightEntry light = Light(2, 0x00FFFFFF);
      light.vecDirection = {0.0f, c.dy, c.dz, 0.0f};
      rc.SetLights(&light, 1);
      const float black[4] = {0, 0, 0, 1};
      glLightModelfv(0x0B53 /* GL_LIGHT_MODEL_AMBIENT */, black);
      const S4DFloatVector quad[4] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}};
      const S4DFloatVector normals[4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
      rc.DrawPrimitiveArrays(&material, 0, 5, 0, 4, quad, normals, nullptr, nullptr, nullptr);
      std::vector<uint8_t> px(kSize * kSize * 4);
      glReadPixels(0, 0, kSize, kSize, gl::RGBA, gl::UNSIGNED_BYTE, px.data());
      const float nl = std::max(0.0f, -c.dz);
      const float channel[3] = {float((c.add >> 16) & 0xFF), float((c.add >> 8) & 0xFF), float(c.add & 0xFF)};
      for (int i : {0, 27, 63}) {
        for (int ch = 0; ch < 3; ++ch) {
          const float d = channel[ch] / 255.0f;
          const float want = std::min(1.0f, d * c.ambient / 256.0f + d * c.diffusion / 256.0f * nl);
          EXPECT_NEAR(px[i * 4 + ch] / 255.0f, want, 2.0f / 255.0f) << "pixel " << i << " channel " << ch;
        }
      }
      rc.ResetState();
    }
    glBindFramebuffer(gl::FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
  });
}

}  // namespace mgl_opengl_rendering_context_test
