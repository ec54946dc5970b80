// The OpenGL direct renderer on llvmpipe: image targets and their frame
// buffer, clears, fills and image draws per blend mode against the blend
// formulas, state issued only on change, meshes, copies between renderers,
// resolve on finish, stereo draw buffers and the capability record.
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/leak_suppressions.h"
#include "direct_renderer_test_support.h"
#include "support/gl_device_test.h"

namespace s3d_opengl_directly_renderer_test {

using namespace MirelGL;
namespace gl = platform::gl;
using DirectRendererTest::NewImage;
using DirectRendererTest::ReadBack;
using DirectRendererTest::Channel;
using DirectRendererTest::Near;
using DirectRendererTest::WithoutDefaultPrograms;

// Counts the GL calls the tests watch, restoring the entries afterwards.
struct Calls {
  // The counters and saved entries are static because the replacement lambdas must convert to
  // plain function pointers and so cannot capture an object. Let one Calls live at a time: a
  // second one would save the counting lambda as the real entry, and the lambda would then call
  // itself without end.
  static inline int blendFunc = 0, blit = 0;
  static inline std::vector<gl::GLenum> drawBuffers;
  static inline decltype(MirelGL::glBlendFunc) blend;
  static inline decltype(MirelGL::glBlitFramebuffer) blitFn;
  static inline decltype(MirelGL::glDrawBuffer) drawBuffer;
  // The counters start afresh here, so a test can open several Calls scopes one after the other.
  // The entries must be saved before they are replaced, as the lambdas call through the saved
  // ones.
  Calls() {
    blendFunc = blit = 0;
    drawBuffers.clear();
    blend = MirelGL::glBlendFunc;
    blitFn = MirelGL::glBlitFramebuffer;
    drawBuffer = MirelGL::glDrawBuffer;
    // The call is passed on after counting, so the GL state still changes and pixels read back
    // under a Calls stay meaningful.
    MirelGL::glBlendFunc = [](gl::GLenum s, gl::GLenum d) {
      ++blendFunc;
      blend(s, d);
    };
    MirelGL::glBlitFramebuffer = [](gl::GLint a, gl::GLint b, gl::GLint c, gl::GLint d, gl::GLint e, gl::GLint f,
                                    gl::GLint g, gl::GLint h, gl::GLbitfield m, gl::GLenum filter) {
      ++blit;
      blitFn(a, b, c, d, e, f, g, h, m, filter);
    };
    // The arguments are kept in call order, not just counted, because the parallax test checks
    // which buffer was chosen by each view.
    MirelGL::glDrawBuffer = [](gl::GLenum b) {
      drawBuffers.push_back(b);
      drawBuffer(b);
    };
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns early from the
  // enclosing function and would otherwise leave the counting entries in place for later tests.
  ~Calls() {
    MirelGL::glBlendFunc = blend;
    MirelGL::glBlitFramebuffer = blitFn;
    MirelGL::glDrawBuffer = drawBuffer;
  }
};

constexpr int32_t kSize = 32;

// A pattern whose every pixel differs: 0xFF, x * 8, y * 8, (x + y) * 4.
MGLSmartImage* NewPatternImage(int32_t w, int32_t h) {
  // The image is handed to the caller, who deletes it. The lock gives the address of the first row
  // and fills in the pitch, and the memory is written before the matching unlock.
  auto* image = NewImage(w, h);
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  for (int32_t y = 0; y < h; ++y) {
    // The pitch is in bytes, so the row address is computed on the byte pointer and cast
    // afterwards; stepping by w pixels would go wrong if rows are padded.
    auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
    // Pixel (3, 5) becomes 0xFF182820: 3 * 8 = 0x18, 5 * 8 = 0x28, 8 * 4 = 0x20. Sizes up to 32 x
    // 32 are fine, as the largest values are 31 * 8 = 248 and 62 * 4 = 248; beyond that a channel
    // would spill into its neighbour.
    for (int32_t x = 0; x < w; ++x) row[x] = 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | uint32_t((x + y) * 4);
  }
  image->UnlockBuffer(MGLImageObject::lockWrite);
  return image;
}

// Fixture for the tests that need a current GL context. WithTarget adds a renderer with an image
// already attached, while tests that want several renderers, or none attached, call OnDevice
// themselves.
class DirectlyRendererTest : public test_support::GlDeviceTest {
 protected:
  // Runs body with a renderer drawing into a fresh kSize square target.
  void WithTarget(const std::function<void(S3DOpenGLDirectlyRenderer&, MGLSmartImage*)>& body) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesaDraw;
      MGLSmartImage* target = NewImage(kSize, kSize);
      ASSERT_NE(target, nullptr);
      {
        // The inner scope ends the renderer before the image is deleted, so the renderer never
        // outlives the target it was attached to.
        S3DOpenGLDirectlyRenderer renderer;
        ASSERT_EQ(renderer.AttachTargetImage(target, nullptr, nullptr), 0);
        ASSERT_NE(renderer.GetColorTexture(), nullptr);
        // An ASSERT that fails inside body returns from body alone, so the detach and the delete
        // below still run.
        body(renderer, target);
        renderer.DetachTargetImage();
      }
      delete target;
    });
  }
};

TEST_F(DirectlyRendererTest, ClassAndKinds) {
  OnDevice([&] {
    S3DOpenGLDirectlyRenderer renderer;
    EXPECT_STREQ(renderer.GetClassName(), "MirelGL::S3DOpenGLDirectlyRenderer");
    EXPECT_TRUE(renderer.IsKindOf(&S3DOpenGLDirectlyRenderer::m_RuntimeClass));
    EXPECT_TRUE(renderer.IsKindOf(&S3DRenderParameterContext::m_RuntimeClass));
    EXPECT_TRUE(renderer.IsKindOf(&S3DRenderContextInterface::m_RuntimeClass));
    EXPECT_TRUE(renderer.IsKindOf(&S3DRenderBufferInterface::m_RuntimeClass));
    // These are the flag words as last applied, here those of construction;
    // ThreeDModeAndOptionalFeatures shows that a flag set outside 3D does not appear in them until
    // 3D begins.
    EXPECT_EQ(renderer.GetShadingFlagsLow(), 0x400u);
    EXPECT_EQ(renderer.GetShadingFlagsHigh(), 0u);
    EXPECT_FALSE(renderer.HasDrawn());
    EXPECT_FALSE(renderer.HasFrameBuffer()) << "made on demand";
    EXPECT_EQ(renderer.GetRenderDevice(0), MGLOpenGLContext::FindCurrent());
    EXPECT_EQ(S3DOpenGLDirectlyRenderer::GetRenderDeviceObject(), MGLOpenGLContext::FindCurrent());
  });
}

// The mapping is a static function of the flags, so no device is needed. Each row gives the mode
// id, which the context later reports as its blend mode, and the source and destination factors
// for glBlendFunc. Multiplication ignores the alpha flag, and subtraction gets the same modes as
// no function flag at all.
TEST(DirectlyRendererBlend, ModeOfPaintFlags) {
  struct Case {
    uint32_t flags;
    int32_t id;
    uint32_t s, d;
  } const cases[] = {
      {0, 2, gl::ONE, gl::ONE_MINUS_SRC_ALPHA},
      {paintApplyAlphaMul, 3, gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA},
      {paintFunctionAdd, 0, gl::ONE, gl::ONE},
      {paintFunctionAdd | paintApplyAlphaMul, kBlendModeAddWithAlpha, gl::SRC_ALPHA, gl::ONE},
      {paintFunctionMul, 4, gl::ZERO, gl::SRC_COLOR},
      {paintFunctionMul | paintApplyAlphaMul, 4, gl::ZERO, gl::SRC_COLOR},
      {paintFunctionMove, 1, gl::ONE, gl::ZERO},
      {paintFunctionSub, 2, gl::ONE, gl::ONE_MINUS_SRC_ALPHA},
      {paintFunctionSub | paintApplyAlphaMul, 3, gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA},
  };
  for (const Case& c : cases) {
    uint32_t s = 0, d = 0;
    EXPECT_EQ(S3DOpenGLDirectlyRenderer::BlendModeOfPaintFlags(c.flags, &s, &d), c.id) << std::hex << c.flags;
    EXPECT_EQ(s, c.s) << std::hex << c.flags;
    EXPECT_EQ(d, c.d) << std::hex << c.flags;
  }
}

TEST_F(DirectlyRendererTest, ClearColourAndDepth) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    // The cached depth mode is set to off first so that the clear has something to change. GL's
    // depth clear obeys the depth write mask, so a clear that includes depth needs writing
    // switched on.
    context->m_depthMode = MGLOpenGLContext::kDepthOff;
    EXPECT_EQ(r.FillClearTarget(0xFF102030u, 0), 0);
    EXPECT_EQ(context->m_depthMode, 0) << "depth test and writing on";
    EXPECT_TRUE(r.HasDrawn());
    std::vector<uint32_t> px = ReadBack(kSize, kSize);
    // The first and the last pixel together show that the clear reaches both ends of the target.
    EXPECT_EQ(px[0], 0xFF102030u);
    EXPECT_EQ(px[kSize * kSize - 1], 0xFF102030u);
    // Colour only leaves the depth state alone.
    context->m_depthMode = MGLOpenGLContext::kDepthOff;
    // With clearTargetColor given, depth is left out; the 0 passed above clears both. The
    // tolerance of 1 below allows for the colour's trip through floating point.
    EXPECT_EQ(r.FillClearTarget(0x80405060u, clearTargetColor), 0);
    EXPECT_EQ(context->m_depthMode, MGLOpenGLContext::kDepthOff);
    px = ReadBack(kSize, kSize);
    EXPECT_TRUE(Near(px[5], 0x80405060u, 1)) << std::hex << px[5];
  });
}

// Fills of a colour over a cleared destination, per blend mode, against
// the blend formula (source channels c / 255, k = 1 for transparency 0).
TEST_F(DirectlyRendererTest, FillsFollowTheBlendFormulas) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    const uint32_t dst = 0xFF406080u, src = 0x80C02010u;
    auto blend = [](uint32_t s, uint32_t d, int shift, int mode) {
      // The same formula serves all four channels, alpha included, because glBlendFunc sets one
      // pair of factors for colour and alpha. For red, with source 192, destination 64 and source
      // alpha 128 / 255, mode 3 gives 96.4 + 31.9, about 128, and mode 2 gives 192 + 31.9, about
      // 224.
      const double sc = Channel(s, shift) / 255.0, dc = Channel(d, shift) / 255.0, sa = Channel(s, 24) / 255.0;
      double o = 0;
      switch (mode) {
        case 0: o = sc + dc; break;
        case 1: o = sc; break;
        case 2: o = sc + dc * (1 - sa); break;
        case 3: o = sc * sa + dc * (1 - sa); break;
        case 4: o = dc * sc; break;
        case kBlendModeAddWithAlpha: o = sc * sa + dc; break;
      }
      // A fixed-point target clamps at full intensity: mode 0 on red is 192 + 64 = 256, stored as
      // 255.
      if (o > 1) o = 1;
      return int(std::lround(o * 255));
    };
    const uint32_t flags[] = {0, paintApplyAlphaMul, paintFunctionAdd, paintFunctionAdd | paintApplyAlphaMul,
                              paintFunctionMul, paintFunctionMove};
    for (uint32_t f : flags) {
      // The two factor outputs are optional and null here. ModeOfPaintFlags checks the ids
      // themselves; this loop checks that the pixels agree with them.
      const int mode = S3DOpenGLDirectlyRenderer::BlendModeOfPaintFlags(f, nullptr, nullptr);
      // Clearing again before each fill matters, since otherwise a mode would blend over the
      // previous mode's result instead of over dst.
      ASSERT_EQ(r.FillClearTarget(dst, clearTargetColor), 0);
      ASSERT_EQ(r.FillRectangle(4, 4, 8, 8, src, 0.0, f), 0);
      const std::vector<uint32_t> px = ReadBack(kSize, kSize);
      // Pixel (6, 6) lies in the filled square from 4 to 11, and (20, 20) well outside it, where
      // the cleared colour must survive exactly.
      const uint32_t inside = px[6 * kSize + 6], outside = px[20 * kSize + 20];
      EXPECT_EQ(outside, dst) << "mode " << mode;
      for (int shift = 0; shift < 32; shift += 8) {
        EXPECT_NEAR(Channel(inside, shift), blend(src, dst, shift, mode), 2) << "mode " << mode << " shift " << shift;
      }
    }
    // The rectangle covers exactly [4, 12) in both axes, row 4 first.
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, clearTargetColor), 0);
    // The arguments are x, y, width and height: this fills columns 4 to 11 and rows 2 to 4. The
    // checks below take two opposite corners and then the pixels just above, below, right and left
    // of the area.
    ASSERT_EQ(r.FillRectangle(4, 2, 8, 3, 0xFFFFFFFFu, 0.0, 0), 0);
    const std::vector<uint32_t> px = ReadBack(kSize, kSize);
    EXPECT_EQ(px[2 * kSize + 4], 0xFFFFFFFFu);
    EXPECT_EQ(px[4 * kSize + 11], 0xFFFFFFFFu);
    EXPECT_EQ(px[1 * kSize + 4], 0xFF000000u);
    EXPECT_EQ(px[5 * kSize + 4], 0xFF000000u);
    EXPECT_EQ(px[2 * kSize + 12], 0xFF000000u);
    EXPECT_EQ(px[2 * kSize + 3], 0xFF000000u);
  });
}

TEST_F(DirectlyRendererTest, StateIssuedOnlyOnChange) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    // The cached state is put out of step on purpose, so the first fill has to issue its blend
    // mode and turn culling off. Without this the count would depend on what ran earlier on the
    // context.
    context->SetBlendModeIndex(-1);
    context->m_bCullingDisabled = false;
    Calls calls;
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, 0), 0);
    ASSERT_EQ(r.FillRectangle(4, 0, 4, 4, 0xFFFFFFFFu, 0.0, 0), 0);
    // Two fills with equal flags cost one glBlendFunc call; the second finds its mode already
    // cached.
    EXPECT_EQ(Calls::blendFunc, 1);
    EXPECT_TRUE(context->m_bCullingDisabled);
    EXPECT_EQ(context->GetBlendMode(), 2);
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, paintFunctionAdd), 0);
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, paintFunctionAdd | paintApplyAlphaMul), 0);
    // Add and add with alpha are two further modes with one call each, so the count goes from 1 to
    // 3.
    EXPECT_EQ(Calls::blendFunc, 3);
    EXPECT_EQ(context->GetBlendMode(), kBlendModeAddWithAlpha);
    // Depth states against the cached word.
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 10.0, paintWithZOrder | paintWithZOrderNoWrite), 0);
    EXPECT_EQ(context->m_depthMode, MGLOpenGLContext::kDepthTestNoWrite);
    // Dropping the no-write flag changes the cached word from testing alone to testing and
    // writing. The fill after it has no depth flag and must switch depth off again, or it would
    // inherit the state of the one before.
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 10.0, paintWithZOrder), 0);
    EXPECT_EQ(context->m_depthMode, MGLOpenGLContext::kDepthTestWrite);
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, 0), 0);
    EXPECT_EQ(context->m_depthMode, MGLOpenGLContext::kDepthOff);
  });
}

TEST_F(DirectlyRendererTest, BadArgumentsDrawNothing) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    MGLSmartImage* image = NewPatternImage(8, 8);
    const float two[4] = {0, 0, 4, 4};
    MGLPaintParam p;
    // A polygon-shaped draw takes its outline from pVertices, and two points enclose no area. The
    // next call has a valid count but no points, and the third drops the polygon flag and fails on
    // the missing image.
    p.nFlags = paintPolygonShaped;
    p.pVertices = two;
    p.countVertex = 2;
    // Finish leaves the drawn mark cleared, so HasDrawn being false further down shows that none
    // of the refused calls marked the target as drawn.
    r.Finish();
    EXPECT_EQ(r.DrawImage(p, image, nullptr), 3);
    p.pVertices = nullptr;
    p.countVertex = 4;
    EXPECT_EQ(r.DrawImage(p, image, nullptr), 3);
    p.nFlags = 0;
    EXPECT_EQ(r.DrawImage(p, nullptr, nullptr), 3);
    EXPECT_FALSE(r.HasDrawn());
    const S2DFloatVector line[2] = {{0, 0}, {4, 4}};
    EXPECT_EQ(r.FillPolygon(line, 2, 0xFFFFFFFFu, 0.0, 0), 3);
    EXPECT_EQ(r.FillPolygon(nullptr, 4, 0xFFFFFFFFu, 0.0, 0), 3);
    // Empty and oversized grids.
    const S2DFloatVector grid[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The image and flags are valid from here on, so the grid is the reason for each refusal. The
    // 65536 x 65536 case matters because the product is 2^32, which wraps to 0 in 32 bits and
    // could pass for a small grid.
    EXPECT_EQ(r.DrawMesh(grid, nullptr, 0, 1, p, image, nullptr), 3);
    EXPECT_EQ(r.DrawMesh(grid, nullptr, 1, -1, p, image, nullptr), 3);
    EXPECT_EQ(r.DrawMesh(grid, nullptr, 65536, 65536, p, image, nullptr), 3);
    EXPECT_EQ(r.DrawMesh(nullptr, nullptr, 1, 1, p, image, nullptr), 3);
    EXPECT_FALSE(r.HasDrawn());
    delete image;
  });
}

// Image draws sample what the image holds: 1:1 copies, a shifted draw, a
// clip rectangle, a scaled bilinear draw and a mesh equal to the image draw.
TEST_F(DirectlyRendererTest, ImagesAndMeshesMatchTheirSource) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    MGLSmartImage* image = NewPatternImage(16, 16);
    // This repeats the formula of NewPatternImage and must be changed together with it.
    auto pattern = [](int x, int y) {
      return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | uint32_t((x + y) * 4);
    };
    MGLPaintParam p;
    // Unsmoothed sampling keeps neighbouring texels from mixing, so each target pixel can be
    // compared with a single source pixel.
    p.nFlags = paintUnsmoothStretch;
    p.ptPaint = MGLPoint(3, 5);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    ASSERT_EQ(r.DrawImage(p, image, nullptr), 0);
    std::vector<uint32_t> px = ReadBack(kSize, kSize);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        ASSERT_TRUE(Near(px[size_t(y + 5) * kSize + size_t(x + 3)], pattern(x, y), 2))
            << x << "," << y << " " << std::hex << px[size_t(y + 5) * kSize + size_t(x + 3)];
      }
    }
    // The image covers columns 3 to 18 and rows 5 to 20, so (3, 4) lies just above it and (19, 5)
    // just to its right.
    EXPECT_EQ(px[4 * kSize + 3], 0xFF000000u);
    EXPECT_EQ(px[5 * kSize + 19], 0xFF000000u);

    // A clip rectangle draws that part at the paint point.
    const MGLImageRect clip(4, 2, 6, 5);
    // With the paint point at the origin, target pixel (0, 0) shows source (4, 2), that is
    // 0xFF201018. The clip is 6 wide and 5 high, so row 5 and column 6 must stay at the clear
    // colour.
    p.ptPaint = MGLPoint(0, 0);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    ASSERT_EQ(r.DrawImage(p, image, &clip), 0);
    px = ReadBack(kSize, kSize);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) ASSERT_TRUE(Near(px[size_t(y) * kSize + size_t(x)], pattern(x + 4, y + 2), 2));
    }
    EXPECT_EQ(px[size_t(5) * kSize], 0xFF000000u);
    EXPECT_EQ(px[6], 0xFF000000u);

    // A mesh of the identity grid draws what the image draw does.
    S2DFloatVector grid[9];
    // Two by two cells need three by three points, stored row by row. They lie 8 apart and run
    // from 0 to 16, the size of the image, so the mesh neither stretches nor shifts it.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) grid[i * 3 + j] = S2DFloatVector{float(j * 8), float(i * 8)};
    }
    // The paint point moves a mesh just as it moves an image: source (0, 0) is expected at (2, 1).
    p.ptPaint = MGLPoint(2, 1);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    ASSERT_EQ(r.DrawMesh(grid, nullptr, 2, 2, p, image, nullptr), 0);
    px = ReadBack(kSize, kSize);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_TRUE(Near(px[size_t(y + 1) * kSize + size_t(x + 2)], pattern(x, y), 2));
    }

    // Twice the size with bilinear filtering: pixel centres between two
    // source texels are their mean within the kernel's rounding.
    MGLAffine scale(2, 0, 0, 2, 0, 0);
    p.nFlags = paintSmoothStretch;
    p.ptPaint = MGLPoint(0, 0);
    p.pAffine = &scale;
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    ASSERT_EQ(r.DrawImage(p, image, nullptr), 0);
    px = ReadBack(kSize, kSize);
    // Target pixel (2k + 1) centre maps to source k + 0.75.
    for (int k = 1; k < 14; ++k) {
      const uint32_t got = px[size_t(2 * 5 + 1) * kSize + size_t(2 * k + 1)];
      const double expect = (k * 8) * 0.75 + ((k + 1) * 8) * 0.25;
      EXPECT_NEAR(Channel(got, 16), expect, 2) << k;
    }
    delete image;
  });
}

TEST_F(DirectlyRendererTest, TransparencyScalesThePaintColour) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, clearTargetColor), 0);
    // Half transparency from the transformation stack halves the added colour.
    r.PushTransformation();
    // Transparency runs from 0 for opaque, so 128 out of 256 leaves half. The push and pop keep
    // the setting from reaching later draws.
    r.SetTransformation(MGLAffine(), 128);
    ASSERT_EQ(r.FillRectangle(0, 0, 8, 8, 0xFFC08040u, 0.0, paintFunctionAdd), 0);
    r.PopTransformation();
    const std::vector<uint32_t> px = ReadBack(kSize, kSize);
    // Adding to black leaves the scaled source itself in the pixel, so the expected channels are
    // 96, 64 and 32.
    EXPECT_NEAR(Channel(px[kSize + 1], 16), 0xC0 / 2, 2);
    EXPECT_NEAR(Channel(px[kSize + 1], 8), 0x80 / 2, 2);
    EXPECT_NEAR(Channel(px[kSize + 1], 0), 0x40 / 2, 2);
  });
}

TEST_F(DirectlyRendererTest, CopiesBetweenRenderers) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLSmartImage* a = NewImage(kSize, kSize);
    MGLSmartImage* b = NewImage(kSize, kSize);
    {
      // The renderers live in an inner scope so that they are gone before the two images are
      // deleted.
      S3DOpenGLDirectlyRenderer source, target, bare;
      EXPECT_EQ(target.CopyTargetImage(nullptr, 1, 0, 0, nullptr), 3);
      EXPECT_EQ(target.CopyTargetImage(&bare, 1, 0, 0, nullptr), 1) << "no frame buffer";
      ASSERT_EQ(source.AttachTargetImage(a, nullptr, nullptr), 0);
      ASSERT_EQ(target.AttachTargetImage(b, nullptr, nullptr), 0);
      EXPECT_EQ(target.CopyTargetImage(&source, 4, 0, 0, nullptr), 3) << "no copy bit";
      // The colours make origins traceable: the source is green with a red 4 x 4 corner, and the
      // target is blue wherever no copy lands.
      ASSERT_EQ(source.FillClearTarget(0xFF00FF00u, 0), 0);
      ASSERT_EQ(source.FillRectangle(0, 0, 4, 4, 0xFFFF0000u, 0.0, paintFunctionMove), 0);
      ASSERT_EQ(target.FillClearTarget(0xFF0000FFu, 0), 0);
      {
        Calls calls;
        // Source origin (-2, -2): the size shrinks by 2 and the copy
        // lands 2 further on.
        const MGLImageRect rect(-2, -2, 8, 8);
        // The part of the rectangle left of and above the source is cut off: origin -2 becomes 0,
        // size 8 becomes 6 and destination 10 becomes 12. The copy therefore fills 12 to 17 on
        // each axis, red up to 15 and green after that, with blue again from 18.
        EXPECT_EQ(target.CopyTargetImage(&source, 1, 10, 10, &rect), 0);
        EXPECT_EQ(Calls::blit, 1);
        std::vector<uint32_t> first = ReadBack(kSize, kSize);
        EXPECT_EQ(first[12 * kSize + 12], 0xFFFF0000u) << "source (0, 0) at (12, 12)";
        EXPECT_EQ(first[15 * kSize + 15], 0xFFFF0000u);
        EXPECT_EQ(first[16 * kSize + 16], 0xFF00FF00u);
        EXPECT_EQ(first[17 * kSize + 17], 0xFF00FF00u) << "6 x 6 copied";
        EXPECT_EQ(first[18 * kSize + 18], 0xFF0000FFu);
        EXPECT_EQ(first[11 * kSize + 11], 0xFF0000FFu);
        // Negative destination: the source origin moves.
        EXPECT_EQ(target.CopyTargetImage(&source, 1, -2, -2, nullptr), 0);
        // Nothing left after clipping.
        const MGLImageRect far(40, 40, 8, 8);
        // A rectangle starting at 40 misses the 32-pixel source, and a destination at column 32 is
        // past the target's last column. Both are refused before any blit, so the count stays at
        // the two successful copies.
        EXPECT_EQ(target.CopyTargetImage(&source, 1, 0, 0, &far), 3);
        EXPECT_EQ(target.CopyTargetImage(&source, 1, kSize, 0, nullptr), 3);
        EXPECT_EQ(Calls::blit, 2);
      }
      std::vector<uint32_t> px = ReadBack(kSize, kSize);
      // Destination -2 with no rectangle moves the source origin to (2, 2) and leaves 30 x 30
      // pixels. Source (4, 4), the first green one on the diagonal, lands at (2, 2), and source
      // (31, 31) at (29, 29).
      EXPECT_EQ(px[1 * kSize + 1], 0xFFFF0000u) << "source (3, 3) at (1, 1)";
      EXPECT_EQ(px[2 * kSize + 2], 0xFF00FF00u);
      EXPECT_EQ(px[29 * kSize + 29], 0xFF00FF00u);
      EXPECT_EQ(px[30 * kSize + 30], 0xFF0000FFu) << "the source ends at 30";
      // Both on one colour texture: bound and unbound, no blit.
      S3DOpenGLDirectlyRenderer shared;
      ASSERT_EQ(shared.AttachTargetImage(b, nullptr, nullptr), 0);
      {
        Calls calls;
        // Both renderers draw into image b, so the pixels are already where the copy would put
        // them.
        EXPECT_EQ(shared.CopyTargetImage(&target, 1, 0, 0, nullptr), 0);
        EXPECT_EQ(Calls::blit, 0);
        gl::GLint read = -1;
        MirelGL::glGetIntegerv(0x8CAA /* GL_READ_FRAMEBUFFER_BINDING */, &read);
        EXPECT_EQ(uint32_t(read), shared.GetFrameBuffer().GetName()) << "own frame buffer bound again";
      }
      shared.DetachTargetImage();
      source.DetachTargetImage();
      target.DetachTargetImage();
    }
    delete a;
    delete b;
  });
}

TEST_F(DirectlyRendererTest, FinishResolvesOnlyWhatWasDrawn) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    MGLSmartImage* other = NewImage(kSize, kSize);
    S3DOpenGLDirectlyRenderer resolveSide;
    // Attaching this side binds its frame buffer, which is why r is attached again below before it
    // draws. The black clear gives the destination a colour that the resolved one cannot be
    // confused with.
    ASSERT_EQ(resolveSide.AttachTargetImage(other, nullptr, nullptr), 0);
    ASSERT_EQ(resolveSide.FillClearTarget(0xFF000000u, 0), 0);
    resolveSide.Finish();
    ASSERT_EQ(r.AttachTargetImage(r.GetTargetImage(), nullptr, nullptr), 0);
    const S3DOpenGLDirectlyRenderer::ResolveRect whole{0, 0, kSize, kSize};
    // The renderer keeps the address of the other side's frame buffer rather than a copy, as the
    // next check shows, so that side must stay alive while the resolve target is set.
    r.SetResolveTarget(&resolveSide.GetFrameBuffer(), nullptr, whole, whole);
    EXPECT_EQ(r.GetResolveTarget(), &resolveSide.GetFrameBuffer());
    // Any drawing still pending is settled before counting starts, so the first counted Finish
    // truly has nothing to resolve.
    r.Finish();
    {
      Calls calls;
      r.Finish();
      EXPECT_EQ(Calls::blit, 0) << "nothing drawn";
      // A clear counts as drawing. The Finish after it blits once and resets the mark, so one more
      // Finish adds no blit.
      ASSERT_EQ(r.FillClearTarget(0xFF336699u, 0), 0);
      r.Finish();
      EXPECT_EQ(Calls::blit, 1);
      EXPECT_FALSE(r.HasDrawn());
      r.Finish();
      EXPECT_EQ(Calls::blit, 1);
    }
    // The resolve target is dropped here because resolveSide ends with this body, while r belongs
    // to WithTarget and lives on.
    r.ClearResolveTarget();
    EXPECT_FALSE(r.IsResolveEnabled());
    // ReadBack reads the frame buffer that is bound, so the resolve side's has to be bound to see
    // what the blit delivered.
    MirelGL::glBindFramebuffer(gl::FRAMEBUFFER, resolveSide.GetFrameBuffer().GetName());
    EXPECT_EQ(ReadBack(kSize, kSize)[3], 0xFF336699u);
    resolveSide.DetachTargetImage();
    delete other;
  });
}

TEST_F(DirectlyRendererTest, ParallaxViewsSelectTheirEyeBuffers) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    S3DOpenGLDirectlyRenderer r;
    Calls calls;
    // No image is attached yet, so the views pick among the buffers of the default frame buffer: 0
    // for the left eye, 1 for the right and -1 for the automatic choice, the plain back buffer.
    r.SelectParallaxView(0);
    r.SelectParallaxView(1);
    r.SelectParallaxView(-1);
    ASSERT_EQ(Calls::drawBuffers.size(), 3u);
    EXPECT_EQ(Calls::drawBuffers[0], 0x0402u) << "left eye";
    EXPECT_EQ(Calls::drawBuffers[1], 0x0403u) << "right eye";
    EXPECT_EQ(Calls::drawBuffers[2], gl::BACK);
    // Drawing goes on whatever the eye buffer's error.
    EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    // With a texture target no eye buffer is chosen for the auto view.
    MGLSmartImage* image = NewImage(8, 8);
    ASSERT_EQ(r.AttachTargetImage(image, nullptr, nullptr), 0);
    // The log is emptied so that draw buffer calls made while attaching do not count against the
    // view selection.
    Calls::drawBuffers.clear();
    r.SelectParallaxView(-1);
    EXPECT_TRUE(Calls::drawBuffers.empty());
    r.DetachTargetImage();
    delete image;
  });
}

TEST_F(DirectlyRendererTest, DestroyedRendererLeavesNoBinding) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLSmartImage* image = NewImage(8, 8);
    // The renderer is on the heap so that it can be destroyed at a chosen moment, still attached
    // and still bound.
    auto* r = new S3DOpenGLDirectlyRenderer;
    ASSERT_EQ(r->AttachTargetImage(image, nullptr, nullptr), 0);
    MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
    EXPECT_EQ(context->GetBoundFrameBuffer(), &r->GetFrameBuffer());
    delete r;
    // The context's record and GL's own binding are checked separately. A record left behind would
    // point into the deleted renderer, since the frame buffer is a member of it.
    EXPECT_EQ(context->GetBoundFrameBuffer(), nullptr);
    // Starting from -1 keeps a query that writes nothing from passing as binding 0.
    gl::GLint bound = -1;
    MirelGL::glGetIntegerv(gl::FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    delete image;
  });
}

TEST_F(DirectlyRendererTest, CapacityRecord) {
  OnDevice([&] {
    S3DOpenGLDirectlyRenderer r;
    uint32_t words[S3DOpenGLDirectlyRenderer::kCapacityWords];
    // The fill value exposes words the call does not write; word 10 below must come back as 0, not
    // as this pattern.
    for (uint32_t& w : words) w = 0xDEADBEEF;
    EXPECT_EQ(r.GetRenderingCapacity(words), 0);
    EXPECT_EQ(r.GetRenderingCapacity(nullptr), 3);
    MGLOpenGLContext* c = MGLOpenGLContext::FindCurrent();
    EXPECT_EQ(words[2] & 1, 1u);
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(words[4], 256u);
    EXPECT_EQ(words[5], uint32_t(c->m_maxTextureSize));
    EXPECT_EQ(words[6], uint32_t(c->m_maxTextureUnits));
    // The light count is the first default program's (8 without one).
    const auto* first = zsl_cast<MGLOpenGLDefaultShader>(c->GetDefaultProgram(0));
    // The cast result is tested before use because there may be no default program.
    EXPECT_EQ(words[7], first && g_glHasShaderPrograms ? uint32_t(first->GetMaxLight()) : 8u);
    // Comparing the bit with the flag checks both directions: the bit must be clear when the
    // feature is absent.
    EXPECT_EQ((words[9] & 8) != 0, g_glHasBufferObjects);
    EXPECT_EQ((words[9] & 2) != 0, c->m_bNonPowerOf2);
    EXPECT_EQ(words[10], 0u) << "zeroed past the named words";
  });
}

TEST_F(DirectlyRendererTest, PerspectiveMatrixAndItsEmptyView) {
  OnDevice([&] {
    S3DOpenGLDirectlyRenderer r;
    // The sevens show that a failed call leaves the caller's matrix untouched.
    S4DFloatMatrix m(7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    EXPECT_FALSE(r.GetPerspectiveMatrix(m)) << "no view port yet";
    EXPECT_EQ(m.m[0][0], 7.0f);
    EXPECT_EQ(m.m[3][3], 7.0f);
    MGLSmartImage* image = NewImage(kSize, kSize);
    // Attaching the image supplies the view port that was missing above, 32 x 32, so the half
    // width and half height are both 16.
    ASSERT_EQ(r.AttachTargetImage(image, nullptr, nullptr), 0);
    const float screen[3] = {10.0f, 20.0f, 64.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.SetZClipRange(1.0, 101.0);
    ASSERT_TRUE(r.GetPerspectiveMatrix(m));
    const float hw = kSize / 2.0f;
    // With these numbers m[0][0] is 64 / 16 = 4 and m[0][2] is (10 - 16) / 16 = -0.375. The y row
    // is negated because image rows run downwards while GL's y runs upwards.
    EXPECT_FLOAT_EQ(m.m[0][0], 64.0f / hw);
    EXPECT_FLOAT_EQ(m.m[0][2], (10.0f - hw) / hw);
    EXPECT_FLOAT_EQ(m.m[1][1], -64.0f / hw);
    EXPECT_FLOAT_EQ(m.m[1][2], -(20.0f - hw) / hw);
    // The z range 1 to 101 gives 1.02 and -2.02. With w equal to z, depth 1 maps to (1.02 - 2.02)
    // / 1 = -1 and depth 101 to (103.02 - 2.02) / 101 = 1, the two ends of GL's clip range.
    EXPECT_FLOAT_EQ(m.m[2][2], 102.0f / 100.0f);
    EXPECT_FLOAT_EQ(m.m[2][3], -2.0f * 101.0f / 100.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], 1.0f);
    EXPECT_FLOAT_EQ(m.m[3][3], 0.0f);
    // Explicit matrices per view, used while enabled.
    S4DFloatMatrix left, right;
    left.m[0][0] = 2.0f;
    right.m[0][0] = 3.0f;
    // The two views get different scales so that the result tells which matrix was used. View 0
    // applies until another is selected, and disabling them brings back the computed 64 / 16.
    r.SetPerspectiveMatrix(0, left, true);
    r.SetPerspectiveMatrix(1, right, true);
    ASSERT_TRUE(r.GetPerspectiveMatrix(m));
    EXPECT_EQ(m.m[0][0], 2.0f);
    r.SelectParallaxView(1);
    ASSERT_TRUE(r.GetPerspectiveMatrix(m));
    EXPECT_EQ(m.m[0][0], 3.0f);
    r.EnablePerspectiveMatrix(false);
    ASSERT_TRUE(r.GetPerspectiveMatrix(m));
    EXPECT_FLOAT_EQ(m.m[0][0], 64.0f / hw);
    r.DetachTargetImage();
    delete image;
  });
}

TEST_F(DirectlyRendererTest, ThreeDModeAndOptionalFeatures) {
  OnDevice([&] {
    // The shading checks below look at the fixed-function state, so the default programs are taken
    // out of play while this object lives.
    WithoutDefaultPrograms fixedFunction;
    S3DOpenGLDirectlyRenderer r;
    EXPECT_FALSE(r.Is3DMode());
    EXPECT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_TRUE(r.Is3DMode());
    EXPECT_EQ(r.End3DRenderer(0), 0);
    EXPECT_FALSE(r.Is3DMode());
    // While the hold is on, End3DRenderer does not leave 3D mode. It is released and 3D ended
    // again before the shading checks, which need to start outside 3D.
    r.Set3DModeHold(true);
    EXPECT_TRUE(r.Is3DMode());
    r.End3DRenderer(0);
    EXPECT_TRUE(r.Is3DMode()) << "held";
    r.Set3DModeHold(false);
    r.End3DRenderer(0);
    EXPECT_FALSE(r.Is3DMode());

    // Shading flags reach the fixed-function state in 3D only.
    EXPECT_TRUE(r.GetRenderingContext().IsSmoothingAllowed()) << "0x400 from construction";
    // Outside 3D the new flag is stored but not applied; Begin3DRenderer applies it. Inside 3D the
    // later calls take effect at once.
    r.SetShadingFlag(0x80);
    EXPECT_EQ(r.GetShadingFlag(), 0x80u);
    EXPECT_FALSE(r.GetRenderingContext().IsLightingEnabled()) << "stored outside 3D";
    EXPECT_EQ(r.GetShadingFlagsLow(), 0x400u) << "as last applied";
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_TRUE(r.GetRenderingContext().IsLightingEnabled());
    EXPECT_FALSE(r.GetRenderingContext().IsSmoothingAllowed());
    r.SetShadingFlag(0x400);
    EXPECT_FALSE(r.GetRenderingContext().IsLightingEnabled());
    EXPECT_TRUE(r.GetRenderingContext().IsSmoothingAllowed());
    EXPECT_EQ(r.GetShadingFlagsLow(), 0x400u);
    // The 64-bit flag is split into two words: 0x300000080 gives 3 in the high one and 0x80 in the
    // low one.
    r.SetShadingFlag(0x300000080ull);
    EXPECT_EQ(r.GetShadingFlagsHigh(), 3u);
    EXPECT_EQ(r.GetShadingFlagsLow(), 0x80u);
    r.End3DRenderer(0);

    const float size = 4.0f;
    EXPECT_EQ(r.SetOptionalFeature(featureOrderPriority, 0, &size, 4), -1);
    EXPECT_EQ(r.SetOptionalFeature(11, 0, &size, 4), -1);
    EXPECT_EQ(r.SetOptionalFeature(-1, 0, &size, 4), -1);
    EXPECT_EQ(r.SetOptionalFeature(8, 0, &size, 4), 0);
    float got = 0;
    MirelGL::glGetFloatv(0x0B11 /* GL_POINT_SIZE */, &got);
    EXPECT_EQ(got, 4.0f);
    EXPECT_NE(r.SetOptionalFeature(8, 0, nullptr, 4), 0) << "no record";
    // Point size is state of the GL context and not of the renderer, so it is put back to GL's
    // default of 1 for whatever runs next.
    const float one = 1.0f;
    EXPECT_EQ(r.SetOptionalFeature(8, 0, &one, 4), 0);

    // Three valid corners, so that the calls below each fail for one reason: no material, no
    // positions, six vertices asked of three, an index equal to the vertex count, an unknown
    // primitive kind and a strip of zero triangles.
    const S4DFloatVector tri[3] = {{0, 0, 10, 1}, {1, 0, 10, 1}, {0, 1, 10, 1}};
    EXPECT_EQ(r.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 3);
    S3DMaterial material;
    EXPECT_EQ(r.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, nullptr, nullptr, nullptr, nullptr, nullptr),
              3);
    EXPECT_EQ(r.AddIndexedPrimitive(&material, 0, primitiveTriangle, 6, 3, tri, nullptr, nullptr, nullptr, nullptr), 3)
        << "more vertices than given";
    const uint32_t past[3] = {0, 1, 3};
    EXPECT_EQ(r.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, past), 3);
    EXPECT_EQ(r.AddIndexedPrimitive(&material, 0, 9, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(r.AddTriangleStrip(&material, 0, 0, tri, nullptr, nullptr, nullptr), 3);
  });
}

// An unlit vertex-coloured triangle in perspective covers the screen
// triangle of its projected corners, the same at twice the distance with
// twice the size; a strip of two triangles covers its quad.
TEST_F(DirectlyRendererTest, PerspectiveTrianglesLandWhereProjected) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLSmartImage*) {
    // The projection centre is the middle of the 32-pixel target and the screen distance is 512,
    // so a corner at x = -8, z = 512 lands at 16 - 8 = 8. At scale 2 it is -16 * 512 / 1024, again
    // -8, and the same pixels are expected.
    const float screen[3] = {16.0f, 16.0f, 512.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.SetZClipRange(1.0, 5000.0);
    S3DMaterial material;
    // Untextured vertex colours: the adder is the colour, the multiplier
    // how much of the background shows (none).
    const S3DColor colors[4] = {{0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}};
    for (float scale : {1.0f, 2.0f}) {
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      // Passing 0 clears depth as well. The second triangle is twice as far away, and depth left
      // from the first could hide it.
      ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      const float z = 512.0f * scale;
      const S4DFloatVector tri[3] = {{-8 * scale, -8 * scale, z, 1}, {8 * scale, -8 * scale, z, 1},
                                     {0, 8 * scale, z, 1}};
      const uint32_t index[3] = {0, 1, 2};
      ASSERT_EQ(r.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, colors, index), 0);
      r.End3DRenderer(0);
      r.Finish();
      const std::vector<uint32_t> px = ReadBack(kSize, kSize);
      // Screen corners (8, 8), (24, 8), (16, 24).
      EXPECT_TRUE(Near(px[12 * kSize + 16], 0xFFFF8040u, 3)) << std::hex << px[12 * kSize + 16];
      EXPECT_TRUE(Near(px[9 * kSize + 10], 0xFFFF8040u, 3)) << std::hex << px[9 * kSize + 10];
      // The left edge runs from (8, 8) to (16, 24), half a pixel per row. At row 9 it is at 8.5,
      // so (10, 9) is inside; at row 20 it is at 14, so (10, 20) is outside.
      EXPECT_EQ(px[6 * kSize + 16], 0xFF000000u) << "above the top edge";
      EXPECT_EQ(px[26 * kSize + 16], 0xFF000000u) << "below the apex";
      EXPECT_EQ(px[20 * kSize + 10], 0xFF000000u) << "left of the slanted edge";
    }
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    // A strip of two triangles uses four vertices, the second sharing the last two of the first.
    // The corners project to a square from 8 to 24.
    const S4DFloatVector quad[4] = {{-8, -8, 512, 1}, {-8, 8, 512, 1}, {8, -8, 512, 1}, {8, 8, 512, 1}};
    ASSERT_EQ(r.AddTriangleStrip(&material, 0, 2, quad, nullptr, nullptr, colors), 0);
    r.End3DRenderer(0);
    const std::vector<uint32_t> px = ReadBack(kSize, kSize);
    // Points (9, 9) and (22, 22) fall one in each triangle, and the other three lie on or beside
    // the shared diagonal, where a gap between the triangles would show.
    for (const auto& [x, y] : {std::pair{9, 9}, {22, 9}, {9, 22}, {22, 22}, {16, 16}}) {
      EXPECT_TRUE(Near(px[size_t(y) * kSize + size_t(x)], 0xFFFF8040u, 3)) << x << "," << y;
    }
    EXPECT_EQ(px[5 * kSize + 5], 0xFF000000u);
    EXPECT_EQ(px[26 * kSize + 26], 0xFF000000u);
  });
}

}  // namespace
