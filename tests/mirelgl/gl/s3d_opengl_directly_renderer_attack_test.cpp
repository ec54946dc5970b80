// The OpenGL direct renderer against hostile use on llvmpipe: two renderers
// sharing one context, a renderer gone in the middle of 3D, counts that
// lie, non-finite parameters, floods of lights and shadow maps, lying copy
// rectangles, calls out of order and from a thread without the context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/leak_suppressions.h"
#include "direct_renderer_test_support.h"
#include "support/gl_device_test.h"

namespace MirelGL {
// The custom GL program of the program tests (its class record is there).
class TestCustomProgram : public MGLOpenGLCustomShader {
  ZSL_DECLARE_CLASS(TestCustomProgram, MGLOpenGLCustomShader)
 public:
  explicit TestCustomProgram(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}
};
}  // namespace MirelGL

namespace s3d_opengl_directly_renderer_attack_test {

using namespace MirelGL;
namespace gl = platform::gl;
using DirectRendererTest::ReadBack;
using DirectRendererTest::WithoutDefaultPrograms;

// Side of the square targets. Pixels are indexed y * kSide + x, so the centre the tests sample is
// 8 * 16 + 8 = 136. The copy cases and the {8, 8} projection centres are written for 16 and must
// change with it.
constexpr int32_t kSide = 16;
// A 32-bit depth image.
constexpr uint32_t kDepthFormat = 0x2005;

// Makes a 32-bit image of zero bytes. A creation that fails gives null, which callers assert on; a
// lock that fails still gives the image, with its contents not written here.
std::unique_ptr<MGLSmartImage> NewImage(int32_t w, int32_t h, uint32_t format = formatARGB) {
  auto image = std::make_unique<MGLSmartImage>();
  if (image->CreateImage(w, h, format, 32, 0) != 0) return nullptr;
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  if (p) {
    // Rows are pitchLine bytes apart, which need not equal w * 4, so each row is cleared by
    // itself. The offset is computed in 64 bits so that y * pitchLine cannot overflow int32_t.
    for (int32_t y = 0; y < h; ++y) std::memset(p + int64_t(y) * info.pitchLine, 0, size_t(w) * 4);
    image->UnlockBuffer(MGLImageObject::lockWrite);
  }
  return image;
}

// Sets nothing but the base colour and leaves the other attributes at their defaults, so tests
// that need flags build their own attribute record.
S3DMaterial SolidMaterial(uint32_t rgb) {
  S3DSurfaceAttribute a;
  a.colorBase = S3DColor{0, rgb};
  return S3DMaterial(a);
}

// Fetches a default program, making it on first use. Program index n sits in slot 2n, so index 1
// is looked up in slot 2. The result is null when no program could be made; tests assert on it
// because without one Begin3DRenderer falls to the fixed function and the program path would go
// unexercised.
MGLOpenGLDefaultShader* Program(MGLOpenGLContext* context, int32_t index) {
  if (!context->GetDefaultProgram(uint32_t(index) * 2)) context->MakeDefaultProgram(index);
  return zsl_cast<MGLOpenGLDefaultShader>(context->GetDefaultProgram(uint32_t(index) * 2));
}

// Runs each test body on the device with a renderer and target that are torn down in a set order,
// and leaves no program in use for the next test.
class DirectlyRendererAttackTest : public test_support::GlDeviceTest {
 protected:
  // Runs body with a renderer drawing into a fresh kSide square target.
  void WithTarget(const std::function<void(S3DOpenGLDirectlyRenderer&, MGLOpenGLContext*)>& body) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesaDraw;
      std::unique_ptr<MGLSmartImage> target = NewImage(kSide, kSide);
      ASSERT_NE(target, nullptr);
      {
        // The inner block ends the renderer's life while its target image still exists, and before
        // the check of the current program below.
        S3DOpenGLDirectlyRenderer renderer;
        ASSERT_EQ(renderer.AttachTargetImage(target.get(), nullptr, nullptr), 0);
        ASSERT_NE(renderer.GetColorTexture(), nullptr);
        // An ASSERT that fails inside body returns from that lambda alone, so the detach and the
        // program clean-up below still run.
        body(renderer, MGLOpenGLContext::FindCurrent());
        renderer.DetachTargetImage();
      }
      // Looked up again instead of reusing the pointer given to body: this clean-up must hold when
      // no context is current any more. A program left in use would otherwise carry over into the
      // next test on the shared context.
      if (MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent()) {
        if (context->GetCurrentProgram()) context->UseProgram(nullptr);
      }
    });
  }
};

// A 2D fill of one renderer draws its own colour even while another
// renderer on the same context holds a 3D program bound, or went away in
// the middle of 3D leaving its program in use.
TEST_F(DirectlyRendererAttackTest, SecondRendererPaints2DWhileAnotherHolds3D) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& a, MGLOpenGLContext* context) {
    // With no default program there would be nothing for the 3D renderer to hold bound, and the
    // test would pass without testing its case.
    ASSERT_NE(Program(context, 0), nullptr);
    std::unique_ptr<MGLSmartImage> other = NewImage(kSide, kSide);
    ASSERT_NE(other, nullptr);
    // The first round keeps a alive and in 3D while b paints; the second destroys a renderer in
    // the middle of 3D just before b paints.
    for (bool destroyFirst : {false, true}) {
      S3DOpenGLDirectlyRenderer b;
      ASSERT_EQ(b.AttachTargetImage(other.get(), nullptr, nullptr), 0);
      S3DMaterial m = SolidMaterial(0x2040FF);
      const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
      if (!destroyFirst) {
        ASSERT_EQ(a.Begin3DRenderer(0), 0);
        ASSERT_NE(a.GetBoundProgram(), nullptr);
        // The draw, not just Begin3DRenderer, puts the program to use on the context before b
        // starts its 2D work.
        EXPECT_EQ(a.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      } else {
        // This renderer shares b's target image and is destroyed with neither End3DRenderer nor
        // DetachTargetImage, so its destructor has to cope with both.
        auto gone = std::make_unique<S3DOpenGLDirectlyRenderer>();
        ASSERT_EQ(gone->AttachTargetImage(other.get(), nullptr, nullptr), 0);
        ASSERT_EQ(gone->Begin3DRenderer(0), 0);
        ASSERT_NE(gone->GetBoundProgram(), nullptr);
        EXPECT_EQ(gone->AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr),
                  0);
        gone.reset();
      }
      // Black first, so that the colour read below can come from nothing but the rectangle.
      ASSERT_EQ(b.FillClearTarget(0xFF000000u, 0), 0);
      ASSERT_EQ(b.FillRectangle(0, 0, kSide, kSide, 0xFF30C050u, 0.0, paintFunctionMove), 0);
      b.Finish();
      // ReadBack is given a size and no renderer, so b has to be the last one to have drawn when
      // it is called.
      const std::vector<uint32_t> px = ReadBack(kSide, kSide);
      EXPECT_EQ(px[0], 0xFF30C050u) << destroyFirst << std::hex << " " << px[0];
      // The second sample is 16 * 16 / 2 + 8 = 136, the centre, where the 3D triangle would lie.
      // The corner and the centre together show that the fill was neither shaded nor transformed.
      EXPECT_EQ(px[kSide * kSide / 2 + kSide / 2], 0xFF30C050u) << destroyFirst;
      b.DetachTargetImage();
      if (!destroyFirst) {
        // The first renderer's next 3D draw binds its program again.
        EXPECT_EQ(a.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        // Both sides are compared because a's own record of its program could be right while the
        // context still ran without it after b's 2D paint.
        EXPECT_EQ(context->GetCurrentProgram(), a.GetBoundProgram());
        a.End3DRenderer(0);
      }
    }
  });
}

// Counts that lie, huge counts and kinds out of range are refused with 3
// before anything is read, through the program and the fixed function.
TEST_F(DirectlyRendererAttackTest, LyingCountsAreRefused) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    // Four vertices, so 0 to 3 are the valid indices in every case below.
    const S4DFloatVector v[4] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}, {4, 4, 10, 1}};
    // The largest index is 3: accepted with a vertex count of 4, refused when the same list comes
    // with a count of 3.
    const uint32_t inRange[6] = {0, 1, 2, 1, 2, 3};
    // Index 4 equals the vertex count, the first value that is out of range.
    const uint32_t past[6] = {0, 1, 2, 1, 2, 4};
    // An index of 0xFFFFFFFF becomes 0 when one is added in 32 bits, so a check of the form
    // "largest + 1 <= count" would let it through.
    const uint32_t huge[3] = {0, 0xFFFFFFFFu, 1};
    // One draw and the result it must give. Without an index list the vertices are taken in order,
    // so countIndex may not exceed countVertex: 5 of 4 is refused. A count that makes no whole
    // number of triangles is no error: 4 vertices as a triangle list, or 1 as a strip, return 0.
    struct Case {
      int32_t kind;
      uint32_t countIndex, countVertex;
      const uint32_t* index;
      int32_t result;
    } const cases[] = {
        {primitiveTriangle, 6, 4, inRange, 0},
        {primitiveTriangle, 6, 4, past, 3},
        {primitiveTriangle, 3, 4, huge, 3},
        {primitiveTriangle, 6, 3, inRange, 3},
        {primitiveTriangle, 5, 4, nullptr, 3},
        {primitiveTriangle, 4, 4, nullptr, 0},
        {primitiveTriangle, 0x10000001u, 4, inRange, 3},
        {primitiveTriangle, 0xFFFFFFFFu, 4, inRange, 3},
        {primitiveTriangle, 3, 0, nullptr, 3},
        {primitiveTriangle, 3, 0xFFFFFFFFu, nullptr, 3},
        {primitiveTriangleStrip, 4, 4, nullptr, 0},
        {primitiveTriangleStrip, 2, 4, nullptr, 0},
        {primitiveTriangleStrip, 1, 4, nullptr, 0},
        {-1, 3, 4, nullptr, 3},
        {6, 3, 4, nullptr, 3},
        {std::numeric_limits<int32_t>::min(), 3, 4, nullptr, 3},
    };
    for (bool program : {true, false}) {
      // While this object lives no default program is found, so it has to exist before
      // Begin3DRenderer chooses one. Held by pointer, it can be left out of the program round and
      // is released at the end of the fixed-function round.
      std::unique_ptr<WithoutDefaultPrograms> fixed;
      if (!program) fixed = std::make_unique<WithoutDefaultPrograms>();
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      // Confirms that the round runs the path it is meant to; the two paths return the same codes
      // and could not be told apart by the cases below.
      EXPECT_EQ(r.GetBoundProgram() != nullptr, program);
      for (const Case& c : cases) {
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, c.kind, c.countIndex, c.countVertex, v, nullptr, nullptr, nullptr,
                                        c.index),
                  c.result)
            << program << " kind " << c.kind << " " << c.countIndex << "/" << c.countVertex;
      }
      // Triangle lists and strips whose counts overflow when multiplied or
      // increased.
      for (uint32_t n : {0x10000000u, 0x10000001u, 0x55555556u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
        // The values are picked to wrap in 32 bits. A list of 0x55555556 triangles has 3 *
        // 0x55555556 = 2^32 + 2 indices, which wraps to 2, and 0x10000000 positions of 16 bytes
        // come to 2^32, which wraps to 0. Had either wrapped, the draw would look small enough to
        // accept.
        EXPECT_EQ(r.AddIndexedTriangleList(&m, 0, n, 4, v, nullptr, nullptr, nullptr, inRange), 3) << n;
        // A strip of n triangles takes n + 2 vertices, so 0xFFFFFFFE wraps to 0 and 0xFFFFFFFF to
        // 1. The call has no vertex count to compare with, so the triangle count itself has to be
        // refused.
        EXPECT_EQ(r.AddTriangleStrip(&m, 0, n, v, nullptr, nullptr, nullptr), 3) << n;
      }
      // The two calls treat zero differently: a strip of no triangles is refused with 3, a list of
      // no triangles succeeds and draws nothing.
      EXPECT_EQ(r.AddTriangleStrip(&m, 0, 0, v, nullptr, nullptr, nullptr), 3);
      // Two triangles take 2 + 2 = 4 vertices, just what v holds.
      EXPECT_EQ(r.AddTriangleStrip(&m, 0, 2, v, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(r.AddIndexedTriangleList(&m, 0, 0, 4, v, nullptr, nullptr, nullptr, inRange), 0);
      // A missing position array and a missing material are refused with the same code as a bad
      // count, even though the counts here are good.
      EXPECT_EQ(r.AddIndexedTriangleList(&m, 0, 2, 4, nullptr, nullptr, nullptr, nullptr, inRange), 3);
      EXPECT_EQ(r.AddIndexedTriangleList(nullptr, 0, 2, 4, v, nullptr, nullptr, nullptr, inRange), 3);
      r.End3DRenderer(0);
    }
  });
}

// Non-finite cameras, lights, fog, screens, clip ranges and matrices draw
// nothing wrong and crash nothing; finite values afterwards draw again.
TEST_F(DirectlyRendererAttackTest, NonFiniteParametersDrawNothingWrong) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    S3DMaterial m = SolidMaterial(0x40C080);
    const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
    // One bad component in each vertex, of a different kind each time, while the others stay
    // ordinary numbers.
    const S4DFloatVector bad[3] = {{nan, -4, 10, 1}, {4, inf, 10, 1}, {0, 4, -inf, 1}};
    // The zero normal is finite but has no length, so normalising it divides by zero.
    const S4DFloatVector badNormals[3] = {{nan, nan, nan, 0}, {inf, 0, 0, 0}, {0, 0, 0, 0}};
    for (bool program : {true, false}) {
      std::unique_ptr<WithoutDefaultPrograms> fixed;
      if (!program) fixed = std::make_unique<WithoutDefaultPrograms>();
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      // NaN and the infinities need separate rounds: NaN fails every ordered comparison, while an
      // infinity passes one side of a range check.
      for (float x : {nan, inf, -inf}) {
        // Two elements are spoiled and the rest keep their default values, so bad and good terms
        // meet in the same products.
        S3DMatrix camera;
        camera.m[0][0] = x;
        camera.m[1][2] = x;
        r.SetCamera(camera, S3DVector{x, 0, x});
        // A directional, a point and an ambient light. The first two carry bad values in different
        // fields: brightness and direction in one, attenuation and position in the other.
        S3DLightEntry lights[3];
        lights[0].typeLight = lightTypeVector;
        lights[0].rgbColor = 0xFFFFFF;
        lights[0].fpBrightness = x;
        lights[0].vecDirection = S4DFloatVector{x, x, x, 0};
        lights[1].typeLight = lightTypePoint;
        lights[1].rgbColor = 0xFFFFFF;
        lights[1].fpBrightness = 1;
        lights[1].fpAttenuationPower = x;
        lights[1].vecPosition = S4DFloatVector{x, 0, 0, 1};
        lights[2].typeLight = lightTypeAmbient;
        lights[2].rgbColor = 0x808080;
        EXPECT_EQ(r.SetLightEntries(lights, 3), 0);
        r.EnableFog(true);
        r.SetFog(0xFF0000, x, x);
        // Finite but degenerate: near equals far, so a linear fog factor (far - z) / (far - near)
        // would divide by 10 - 10 = 0. It comes last and so is the fog range in force for the
        // draws below.
        r.SetFog(0xFF0000, 10.0, 10.0);
        const float screen[3] = {x, x, x};
        r.SetProjectionScreen(screen, x, x);
        r.SetZClipRange(x, x);
        S4DFloatMatrix pers;
        for (auto& row : pers.m)
          for (float& e : row) e = x;
        // Passing true puts the matrix in force as well, so the draws below meet it and not just
        // the bad projection screen.
        r.SetPerspectiveMatrix(-1, pers, true);
        const float size = x;
        // Features 8, 9 and 10 take a single 4-byte float. The bad value is accepted with 0, since
        // the size of the record is right.
        EXPECT_EQ(r.SetOptionalFeature(8, 0, &size, 4), 0);
        EXPECT_EQ(r.SetOptionalFeature(9, 0, &size, 4), 0);
        EXPECT_EQ(r.SetOptionalFeature(10, 0, &size, 4), 0);
        // Success is expected: the counts and pointers are good, and bad numbers in the state or
        // the vertices are no reason to return an error.
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, bad, badNormals, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, bad, nullptr, nullptr, nullptr, nullptr), 0);
        // The non-finite value is the fill's depth here, used because of paintWithZOrder.
        EXPECT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, double(x), paintWithZOrder), 0);
        // Reading the matrix back has to survive the bad state too; its contents are not checked.
        S4DFloatMatrix out;
        r.GetPerspectiveMatrix(out);
      }
      // Back to sound values: the triangle lands where it should.
      r.EnablePerspectiveMatrix(false);
      // The settings outlast a draw, so each one spoiled above has to be put back by hand. One
      // left behind would also reach the fixed-function round, which uses the same renderer.
      r.SetCamera(S3DMatrix(), S3DVector{0, 0, 0});
      r.SetLightEntries(nullptr, 0);
      r.EnableFog(false);
      // Centre (8, 8) at distance 16. A vertex at x = 4, z = 10 lands 4 * 16 / 10 = 6.4 from the
      // centre, so the triangle spans about 1.6 to 14.4: the centre pixel is inside it and the
      // corner pixel 0 is outside.
      const float screen[3] = {8.0f, 8.0f, 16.0f};
      r.SetProjectionScreen(screen, 1.0, 1.0);
      r.SetZClipRange(1.0, 1000.0);
      ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      r.End3DRenderer(0);
      r.Finish();
      const std::vector<uint32_t> px = ReadBack(kSide, kSide);
      // The mask drops the alpha byte, which the black clear set to 0xFF and which would make an
      // undrawn pixel look non-zero.
      EXPECT_NE(px[8 * kSide + 8] & 0xFFFFFF, 0u) << program << " the centre is drawn";
      EXPECT_EQ(px[0] & 0xFFFFFF, 0u) << program;
    }
  });
}

// Thousands of lights and of shadow maps (some naming no light, some the
// ambient records' id) are cut to what GL and the program hold.
TEST_F(DirectlyRendererAttackTest, FloodsOfLightsAndShadowMaps) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    std::unique_ptr<MGLSmartImage> depth = NewImage(4, 4);
    ASSERT_NE(depth, nullptr);
    // The kinds repeat every six entries, giving 500 of each, so whatever limit cuts the list sees
    // a mixture. 0xFFFFFFFF stands for no known kind.
    std::vector<S3DLightEntry> lights(3000);
    for (size_t i = 0; i < lights.size(); ++i) {
      static const uint32_t kinds[] = {lightTypeVector, lightTypePoint, lightTypeAmbient, lightTypeAmbientMul,
                                       lightTypeFog, 0xFFFFFFFFu};
      lights[i].typeLight = kinds[i % 6];
      lights[i].rgbColor = 0x010203;
      lights[i].fpBrightness = 1.0f;
      lights[i].vecDirection = S4DFloatVector{0, 0, 1, 0};
    }
    S3DMaterial m = SolidMaterial(0x808080);
    const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
    for (bool program : {true, false}) {
      std::unique_ptr<WithoutDefaultPrograms> fixed;
      if (!program) fixed = std::make_unique<WithoutDefaultPrograms>();
      r.SetShadingFlag(0x80 | 0x400);
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      EXPECT_EQ(r.SetLightEntries(lights.data(), uint32_t(lights.size())), 0);
      S3DRenderContextInterface::ShadowMapInfo info;
      // 2003 ids, three of them negative and the rest running far beyond any number of shadow maps
      // a program could sample at once.
      for (int32_t id = -3; id < 2000; id += 1) {
        // A fresh copy for each id, so that nothing the call might write into the record reaches
        // the next one.
        S3DRenderContextInterface::ShadowMapInfo each = info;
        EXPECT_EQ(r.SetShadowMap(id, depth.get(), each, nullptr), 0);
      }
      // The first draw after the flood, where the stored lights and maps have to be cut down to
      // what can be used.
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      // A count of zero is good with any pointer, while a null pointer with a count of 5 is
      // refused on the next line.
      EXPECT_EQ(r.SetLightEntries(lights.data(), 0), 0);
      EXPECT_EQ(r.SetLightEntries(nullptr, 5), 3);
      // A null image takes the map for that id away, including ids that may never have been kept.
      // The depth image belongs to this body and is destroyed before the renderer is, so the maps
      // must not stay behind.
      for (int32_t id = -3; id < 2000; ++id) r.SetShadowMap(id, nullptr, info, nullptr);
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      r.End3DRenderer(0);
      r.SetShadingFlag(0x400);
    }
  });
}

// Copies between renderers with rectangles and offsets that lie: what
// falls outside either image is clipped away, nothing left is 3.
TEST_F(DirectlyRendererAttackTest, CopyWithLyingRectangles) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext*) {
    std::unique_ptr<MGLSmartImage> sourceImage = NewImage(8, 4);
    ASSERT_NE(sourceImage, nullptr);
    S3DOpenGLDirectlyRenderer source;
    ASSERT_EQ(source.AttachTargetImage(sourceImage.get(), nullptr, nullptr), 0);
    // A colour that the black clear of the destination cannot produce, so counting it counts
    // copied pixels.
    ASSERT_EQ(source.FillClearTarget(0xFF112233u, 0), 0);
    source.Finish();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // x and y place the copy in the 16 x 16 destination, rect picks from the 8 x 4 source. Source
    // pixels clipped on the left or top move the result: rect {-2, -2, max, max} at (0, 0) keeps
    // source 0..7 by 0..3 and lands on 2..9 by 2..5. At (12, 14) the full source is cut to 4 x 2.
    struct Case {
      int32_t x, y;
      MGLImageRect rect;
      int32_t result;
      // For a copy that succeeds this is its last column and last row, so a copy cut one pixel
      // short or placed one pixel off towards the origin misses it. For rect {1, 1, max, max}, 7 x
      // 3 pixels are left and the last one is (6, 2).
      int32_t coveredX, coveredY;  // a destination pixel copied (-1: none)
    } const cases[] = {
        {0, 0, {0, 0, 8, 4}, 0, 7, 3},
        {12, 14, {0, 0, 8, 4}, 0, 15, 15},
        {-4, -2, {0, 0, 8, 4}, 0, 3, 1},
        {0, 0, {-4, -4, 8, 8}, 0, 7, 7},
        {16, 0, {0, 0, 8, 4}, 3, -1, -1},
        {0, 0, {8, 0, 8, 4}, 3, -1, -1},
        {0, 0, {0, 0, -8, 4}, 3, -1, -1},
        {0, 0, {0, 0, 0, 0}, 3, -1, -1},
        {kMax, kMax, {0, 0, 8, 4}, 3, -1, -1},
        {kMin, kMin, {0, 0, 8, 4}, 3, -1, -1},
        {0, 0, {kMax, kMax, kMax, kMax}, 3, -1, -1},
        {0, 0, {kMin, kMin, kMax, kMax}, 3, -1, -1},
        {0, 0, {-2, -2, kMax, kMax}, 0, 9, 5},
        {kMin, 0, {kMax, 0, kMax, 4}, 3, -1, -1},
        {0, 0, {1, 1, kMax, kMax}, 0, 6, 2},
    };
    for (const Case& c : cases) {
      // Cleared for each case, so that pixels of the case before are not counted.
      ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      EXPECT_EQ(r.CopyTargetImage(&source, kS3DCopyColor, c.x, c.y, &c.rect), c.result)
          << c.x << "," << c.y << " " << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h;
      r.Finish();
      const std::vector<uint32_t> px = ReadBack(kSide, kSide);
      if (c.coveredX >= 0) {
        EXPECT_EQ(px[c.coveredY * kSide + c.coveredX], 0xFF112233u)
            << c.x << "," << c.y << " " << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h;
      }
      size_t copied = 0;
      for (uint32_t p : px) copied += p == 0xFF112233u;
      // The source has 8 * 4 = 32 pixels, so a larger count would mean the copy was stretched.
      EXPECT_LE(copied, 32u) << "no more than the source";
      // A refused copy must leave the destination as the clear left it, not copy a part and then
      // report the error.
      if (c.result != 0) { EXPECT_EQ(copied, 0u); }
    }
    // The null rectangle is not what is refused here, as the copy from itself below passes one
    // too.
    EXPECT_EQ(r.CopyTargetImage(&source, 0x100, 0, 0, nullptr), 3) << "no copy bits";
    EXPECT_EQ(r.CopyTargetImage(nullptr, kS3DCopyColor, 0, 0, nullptr), 3);
    // A copy from itself blits nothing and reports success.
    EXPECT_EQ(r.CopyTargetImage(&r, kS3DCopyColor, 1, 1, nullptr), 0);
    // The source object stays alive without a target, which gives 1, unlike the 3 for a null
    // source.
    source.DetachTargetImage();
    EXPECT_EQ(r.CopyTargetImage(&source, kS3DCopyColor, 0, 0, nullptr), 1) << "no source target";
  });
}

// Begin and end out of order, nested and repeated; 2D paint afterwards is
// fixed-function with the 2D projection.
TEST_F(DirectlyRendererAttackTest, BeginAndEndOutOfOrder) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    // Ending what never began succeeds and does nothing, twice over.
    EXPECT_EQ(r.End3DRenderer(0), 0);
    EXPECT_EQ(r.End3DRenderer(0), 0);
    EXPECT_FALSE(r.Is3DMode());
    // Three begins in a row, answered by a single end below.
    EXPECT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_EQ(r.Begin3DRenderer(0), 0);
    EXPECT_NE(r.GetBoundProgram(), nullptr);
    EXPECT_EQ(r.End3DRenderer(0), 0);
    EXPECT_FALSE(r.Is3DMode()) << "no nesting count";
    EXPECT_EQ(r.GetBoundProgram(), nullptr);
    // The context is asked too, since a renderer that forgot its program without taking it out of
    // use would spoil the 2D paint of others.
    EXPECT_EQ(context->GetCurrentProgram(), nullptr);
    EXPECT_EQ(r.End3DRenderer(0), 0);
    // Detached in 3D, attached again, then 2D.
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    std::unique_ptr<MGLSmartImage> again = NewImage(kSide, kSide);
    // The target goes away while the renderer is still in 3D, and End3DRenderer comes after
    // another image is attached. The 3D mode must not leak into the fill below.
    r.DetachTargetImage();
    ASSERT_EQ(r.AttachTargetImage(again.get(), nullptr, nullptr), 0);
    r.End3DRenderer(0);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    // A 4 x 4 fill: pixel (3, 3) is the last inside and (4, 4) the first outside on the diagonal.
    // A projection left over from 3D would move or scale that edge.
    ASSERT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, paintFunctionMove), 0);
    r.Finish();
    const std::vector<uint32_t> px = ReadBack(kSide, kSide);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[3 * kSide + 3], 0xFFFFFFFFu);
    EXPECT_EQ(px[4 * kSide + 4], 0xFF000000u);
    // The new image belongs to this body, so it is detached before it is destroyed. WithTarget
    // then detaches a second time, from a renderer that has no target.
    r.DetachTargetImage();
  });
}

// Targets of odd sizes: one pixel, far wider than high, depth images of
// other sizes, and a colour image handed in as the depth image (left out:
// the colour target still draws).
TEST_F(DirectlyRendererAttackTest, TargetsOfOddSizes) {
  // Uses OnDevice directly because each case brings its own target, and so repeats WithTarget's
  // clean-up of the current program at the end of the loop.
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    // w and h size the target, dw and dh the depth image; dw of 0 means no depth image, and
    // depthFormat is then unused.
    struct Case {
      int32_t w, h, dw, dh;
      uint32_t depthFormat;
    } const cases[] = {{1, 1, 0, 0, 0},           {1, 1, 8, 8, kDepthFormat},    {300, 1, 0, 0, 0},
                       {1, 300, 1, 300, kDepthFormat}, {8, 8, 1, 1, kDepthFormat}, {8, 8, 8, 8, formatARGB},
                       {1, 1, 1, 1, formatARGB}};
    for (const Case& c : cases) {
      std::unique_ptr<MGLSmartImage> target = NewImage(c.w, c.h);
      ASSERT_NE(target, nullptr);
      std::unique_ptr<MGLSmartImage> depth = c.dw ? NewImage(c.dw, c.dh, c.depthFormat) : nullptr;
      if (c.dw) { ASSERT_NE(depth, nullptr); }
      // Declared after both images, so it is destroyed before them even when an ASSERT leaves the
      // loop early.
      S3DOpenGLDirectlyRenderer r;
      // Attaching succeeds even when the depth image has another size or is a colour image; it is
      // the depth image that is given up, not the target.
      ASSERT_EQ(r.AttachTargetImage(target.get(), depth.get(), nullptr), 0) << c.w << "x" << c.h;
      EXPECT_EQ(r.FillClearTarget(0xFF102030u, 0), 0);
      EXPECT_EQ(r.FillRectangle(0, 0, c.w, c.h, 0xFFFFFFFFu, 0.0, paintFunctionMove), 0);
      // A rectangle entirely outside the target, whose right edge, 2^31 - 1 plus 2^31 - 1, does
      // not fit in int32_t. Nothing to paint is success.
      EXPECT_EQ(r.FillRectangle(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                                0xFFFFFFFFu, 0.0, 0),
                0);
      r.Begin3DRenderer(0);
      // White like the fill, so the pixel read below is expected to be white whether or not the
      // triangle reaches it.
      S3DMaterial m = SolidMaterial(0xFFFFFF);
      const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      r.End3DRenderer(0);
      r.Finish();
      // One pixel is all that every case has, the 1 x 1 targets included.
      const std::vector<uint32_t> px = ReadBack(1, 1);
      EXPECT_EQ(px[0], 0xFFFFFFFFu) << c.w << "x" << c.h << " depth " << c.dw << "x" << c.dh << std::hex << " "
                                    << c.depthFormat;
      r.DetachTargetImage();
      if (MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent())
        if (context->GetCurrentProgram()) context->UseProgram(nullptr);
    }
  });
}

// Called from a thread on which no context is current: every call returns
// without GL (errors where it draws), and the renderer still works on the
// device thread afterwards.
TEST_F(DirectlyRendererAttackTest, CallsFromAThreadWithoutTheContext) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext*) {
    std::unique_ptr<MGLSmartImage> image = NewImage(4, 4);
    // Joined at once, so the renderer is never used by two threads at the same time and the
    // captured references stay valid.
    std::thread([&] {
      // The current context is a property of the thread. This confirms the premise before the
      // results below are read.
      EXPECT_EQ(MGLOpenGLContext::FindCurrent(), nullptr);
      // The codes differ by call: clears, fills and primitives give 1 without a context, while
      // DrawImage and DrawMesh give 3.
      EXPECT_EQ(r.FillClearTarget(0xFFFFFFFFu, 0), 1);
      EXPECT_EQ(r.FillRectangle(0, 0, 4, 4, 0xFFFFFFFFu, 0.0, 0), 1);
      MGLPaintParam param;
      EXPECT_EQ(r.DrawImage(param, image.get(), nullptr), 3);
      S2DFloatVector grid[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      EXPECT_EQ(r.DrawMesh(grid, nullptr, 1, 1, param, image.get(), nullptr), 3);
      // Beginning 3D succeeds without a context; it is the primitive drawn afterwards that reports
      // the error.
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
      S3DMaterial m = SolidMaterial(0xFFFFFF);
      const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 1);
      S3DLightEntry light;
      light.typeLight = lightTypeVector;
      // The setters have no error to check here. They must not call GL, but what they store stays
      // with the renderer when it returns to the device thread.
      r.SetLightEntries(&light, 1);
      r.SetCamera(S3DMatrix(), S3DVector{1, 2, 3});
      r.EnableFog(true);
      r.SelectParallaxView(1);
      r.SelectParallaxView(-1);
      r.End3DRenderer(0);
      EXPECT_EQ(r.Flush(), 0);
      EXPECT_EQ(r.Finish(), 0);
      uint32_t words[S3DOpenGLDirectlyRenderer::kCapacityWords];
      EXPECT_EQ(r.GetRenderingCapacity(words), 0);
      S3DOpenGLDirectlyRenderer other;
      // Attaching needs no context to succeed, yet the copy that follows does and returns 1.
      EXPECT_EQ(other.AttachTargetImage(image.get(), nullptr, nullptr), 0);
      EXPECT_EQ(other.CopyTargetImage(&r, 0, 0, 0, nullptr), 1);
      other.DetachTargetImage();
    }).join();
    // Fog was switched on in the other thread and is still set, so it is taken back before
    // drawing.
    r.EnableFog(false);
    ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
    // A 2 x 2 fill, so (0, 0) is white and (2, 2) is the first diagonal pixel that keeps the clear
    // colour. It shows the renderer drawing again on the thread with the context.
    ASSERT_EQ(r.FillRectangle(0, 0, 2, 2, 0xFFFFFFFFu, 0.0, paintFunctionMove), 0);
    r.Finish();
    const std::vector<uint32_t> px = ReadBack(kSide, kSide);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[2 * kSide + 2], 0xFF000000u);
  });
}

// Option records that lie in size or are absent are refused; kinds out of
// range are -1.
TEST_F(DirectlyRendererAttackTest, OptionRecordsThatLie) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext*) {
    // Every size tried with this buffer, up to 511, fits inside it, so the sizes are wrong for the
    // feature but never run past the memory.
    uint8_t junk[512];
    std::memset(junk, 0xA5, sizeof junk);
    for (int32_t feature : {1, 2, 6, 8, 9, 10}) {
      // None of these is a size the features take: nothing at all, one byte to either side of 4,
      // and one byte short of the buffer. Any non-zero result will do.
      for (uint32_t size : {0u, 3u, 5u, 511u}) {
        EXPECT_NE(r.SetOptionalFeature(feature, 0, junk, size), 0) << feature << " " << size;
      }
      // A null record with a generous size, so that the size alone cannot cause the refusal.
      EXPECT_NE(r.SetOptionalFeature(feature, 0, nullptr, 4096), 0) << feature;
    }
    // 7 and 11 sit right beside accepted kinds. The size of 4 is one that kinds 8 to 10 accept, so
    // the -1 is for the kind alone.
    for (int32_t feature : {-1, 7, 11, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
      EXPECT_EQ(r.SetOptionalFeature(feature, 0, junk, 4), -1) << feature;
    EXPECT_EQ(r.GetRenderingCapacity(nullptr), 3);
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// Asks GL for the value the program object holds, not for what a renderer believes it set. The
// program need not be in use, but a context must be current. -1000 means no program or no such
// uniform, -99 that GL wrote nothing; neither equals a value the tests expect, so both show up as
// failures.
int32_t UniformInt(MGLOpenGLShaderProgram* p, const char* name) {
  gl::GLint v = -99;
  const gl::GLint location = p ? MirelGL::glGetUniformLocation(p->GetProgram(), name) : -1;
  if (location < 0) return -1000;
  MirelGL::glGetUniformiv(p->GetProgram(), location, &v);
  return v;
}

// The float counterpart of UniformInt, with the same two marks for failure. GL writes every
// component of a vector uniform, hence room for four; the first one is returned.
float UniformFloat(MGLOpenGLShaderProgram* p, const char* name) {
  float v[4] = {-99, -99, -99, -99};
  const gl::GLint location = p ? MirelGL::glGetUniformLocation(p->GetProgram(), name) : -1;
  if (location < 0) return -1000.0f;
  MirelGL::glGetUniformfv(p->GetProgram(), location, v);
  return v[0];
}

// Z-ordered 2D fills in a row keep testing depth: of two fills at
// different depths the nearer one shows, whichever is drawn first, however
// the fills and clears before left GL's depth state.
TEST_F(DirectlyRendererAttackTest, ZOrderedFillsInARowTestDepth) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext*) {
    // WithTarget attaches no depth image, so the test brings a pair of its own with the same size.
    std::unique_ptr<MGLSmartImage> target = NewImage(kSide, kSide), depth = NewImage(kSide, kSide, kDepthFormat);
    ASSERT_TRUE(target && depth);
    r.DetachTargetImage();
    ASSERT_EQ(r.AttachTargetImage(target.get(), depth.get(), nullptr), 0);
    ASSERT_NE(r.GetDepthTexture(), nullptr);
    const float screen[3] = {8.0f, 8.0f, 10.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    // Clears, paints two full fills at the given depths and returns the centre pixel. Every call
    // starts with its own clear, so the depths of the call before must not decide the result.
    const auto centreAfter = [&](double z0, uint32_t c0, double z1, uint32_t c1, bool flatBetween) {
      EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      EXPECT_EQ(r.FillRectangle(0, 0, kSide, kSide, c0, z0, paintWithZOrder | paintFunctionMove), 0);
      // A fill without depth between the two ordered ones, at (12, 12) and so clear of the centre
      // pixel. It may switch the depth test off, and the next ordered fill has to switch it on
      // again.
      if (flatBetween) { EXPECT_EQ(r.FillRectangle(12, 12, 2, 2, 0xFF808080u, 0.0, paintFunctionMove), 0); }
      EXPECT_EQ(r.FillRectangle(0, 0, kSide, kSide, c1, z1, paintWithZOrder | paintFunctionMove), 0);
      r.Flush();
      return ReadBack(kSide, kSide)[8 * kSide + 8];
    };
    for (bool flat : {false, true}) {
      // The second round starts from the depth state that the fills of the first left behind.
      for (int round = 0; round < 2; ++round) {
        const uint32_t forward = centreAfter(10.0, 0xFFFFFFFFu, 20.0, 0xFFFF0000u, flat);
        const uint32_t backward = centreAfter(20.0, 0xFFFF0000u, 10.0, 0xFFFFFFFFu, flat);
        // The nearer fill is the white one at 10. Were depth not tested, the later fill would win:
        // red forward, white backward.
        EXPECT_EQ(forward, backward) << "the nearer wins either way; flat fill between " << flat << " round "
                                     << round << std::hex << " " << forward << " " << backward;
      }
    }
    // Both images end with this body, before the renderer does.
    r.DetachTargetImage();
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// A custom program deleted while attached, in 3D or not, is forgotten: the
// next draw binds the default program and uniform calls find no shader.
TEST_F(DirectlyRendererAttackTest, CustomProgramDeletedWhileAttached) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}};
    const float alpha = 0.5f;
    for (bool in3D : {true, false}) {
      // Held by a plain pointer because the test itself decides when it dies: it is deleted below
      // while the renderer still has it attached.
      auto* custom = new TestCustomProgram(context);
      ASSERT_EQ(custom->CreateShader(0, nullptr), 0);
      custom->DeclareUniform(u"u_fpEffectAlpha", uniformFloat, 1);
      r.AttachCustomShader(custom);
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
      // An attached custom program is chosen before the default one, so its deletion really takes
      // away the program in use.
      ASSERT_EQ(r.GetBoundProgram(), custom);
      // The same call that must fail after the deletion works before it, so the later 1 comes from
      // the missing shader and not from the name or type.
      EXPECT_EQ(r.SetCustomShaderUniformValue(u"u_fpEffectAlpha", uniformFloat, &alpha, 1), 0);
      // In the second round the program is attached but no longer bound when it is deleted, so the
      // renderer has to forget it by another path.
      if (!in3D) r.End3DRenderer(0);
      delete custom;
      // The pointer is dangling from here on; the renderer must have been told of the deletion and
      // report that there is no shader instead of using it.
      EXPECT_EQ(r.SetCustomShaderUniformValue(u"u_fpEffectAlpha", uniformFloat, &alpha, 1), 1) << in3D;
      if (!in3D) { ASSERT_EQ(r.Begin3DRenderer(0), 0); }
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      // The renderer's record, the context's record and the attached shader are checked
      // separately, since each could keep the deleted pointer by itself.
      EXPECT_EQ(r.GetBoundProgram(), none) << in3D;
      EXPECT_EQ(context->GetCurrentProgram(), none) << in3D;
      EXPECT_EQ(r.GetCustomShader(), nullptr) << in3D;
      r.End3DRenderer(0);
    }
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// Fixed-function 3D lit by GL: a clear or a 2D fill between Begin3DRenderer
// and the draw leaves the lights and fog as they were set, the triangle
// comes out as it does with nothing in between.
TEST_F(DirectlyRendererAttackTest, ClearAndFillInside3DKeepTheLighting) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext*) {
    // Lives for the whole body, so every draw here is lit and fogged by GL itself.
    WithoutDefaultPrograms fixed;
    const float screen[3] = {8.0f, 8.0f, 16.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.SetZClipRange(1.0, 1000.0);
    S3DLightEntry light;
    light.typeLight = lightTypeVector;
    light.rgbColor = 0x406080;
    light.fpBrightness = 1.0f;
    light.vecDirection = S4DFloatVector{0, 0, 1, 0};
    r.SetLightEntries(&light, 1);
    S3DMaterial m = SolidMaterial(0xFFFFFF);
    const S4DFloatVector tri[3] = {{-8, -8, 10, 1}, {8, -8, 10, 1}, {0, 8, 10, 1}};
    // The normals face against the light direction (0, 0, 1), so the triangle is lit and a light
    // lost on the way changes its colour.
    const S4DFloatVector normals[3] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 0, -1, 0}};
    // The values index the centre array, so they have to stay 0, 1 and 2.
    enum Between { kNothing, kClearInside, kFillInside };
    uint32_t centre[3] = {};
    for (bool fog : {false, true}) {
      r.EnableFog(fog);
      // The triangle lies at z = 10, halfway between 5 and 15, so fog tints it without covering
      // it. Fog that is lost and light that is lost both show in the pixel.
      r.SetFog(0x00FF00, 5.0, 15.0);
      for (Between between : {kNothing, kClearInside, kFillInside}) {
        r.SetShadingFlag(0x80 | 0x400);
        // Each picture is cleared once: before Begin3DRenderer for the plain one, inside 3D for
        // the other two. The background is therefore the same in all three.
        if (between == kNothing) { ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0); }
        ASSERT_EQ(r.Begin3DRenderer(0), 0);
        ASSERT_EQ(r.GetBoundProgram(), nullptr);
        if (between != kNothing) { ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0); }
        // A single pixel in the corner, away from the centre that is compared, so that only the GL
        // state it changes could make a difference.
        if (between == kFillInside) { ASSERT_EQ(r.FillRectangle(0, 0, 1, 1, 0xFFFFFFFFu, 0.0, 0), 0); }
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, normals, nullptr, nullptr, nullptr), 0);
        r.End3DRenderer(0);
        r.Finish();
        centre[between] = ReadBack(kSide, kSide)[8 * kSide + 8];
      }
      // The plain picture must show something, or three black pixels would agree and prove
      // nothing.
      EXPECT_NE(centre[kNothing] & 0xFFFFFF, 0u) << "drawn";
      EXPECT_EQ(centre[kClearInside], centre[kNothing]) << fog << std::hex << " " << centre[kClearInside] << " "
                                                        << centre[kNothing];
      EXPECT_EQ(centre[kFillInside], centre[kNothing]) << fog << std::hex << " " << centre[kFillInside] << " "
                                                       << centre[kNothing];
    }
    r.EnableFog(false);
    r.SetShadingFlag(0x400);
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// Two renderers in 3D on one context with the same default program, their
// draws interleaved: each draw uses its own renderer's fog, lights and
// projection, not those the other renderer gave the program last.
TEST_F(DirectlyRendererAttackTest, InterleavedRenderersKeepTheirOwnProgramState) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& a, MGLOpenGLContext* context) {
    // The Gouraud program fogs.
    ASSERT_NE(Program(context, 0), nullptr);
    MGLOpenGLDefaultShader* none = Program(context, 1);
    ASSERT_NE(none, nullptr);
    // Twice the side of the first target, so that the viewport and the projection differ between
    // the renderers as well as the fog.
    std::unique_ptr<MGLSmartImage> other = NewImage(kSide * 2, kSide * 2);
    ASSERT_NE(other, nullptr);
    S3DOpenGLDirectlyRenderer b;
    ASSERT_EQ(b.AttachTargetImage(other.get(), nullptr, nullptr), 0);
    const float screenA[3] = {8.0f, 8.0f, 16.0f}, screenB[3] = {16.0f, 16.0f, 64.0f};
    a.SetProjectionScreen(screenA, 1.0, 1.0);
    a.SetZClipRange(1.0, 1000.0);
    b.SetProjectionScreen(screenB, 1.0, 1.0);
    b.SetZClipRange(1.0, 1000.0);
    // Green fog that is complete at distance 1, with the triangle at 10: if it reached a's draw,
    // the picture would change at once.
    b.EnableFog(true);
    b.SetFog(0x00FF00, 0.0, 1.0);
    // Fog stays off for a, yet its near value still goes to the program. 7 marks the program state
    // as a's, against b's 0 and 2.
    a.SetFog(0x0000FF, 7.0, 9.0);
    // The same flags on both renderers make them choose the same program, which is what sets them
    // against each other.
    a.SetShadingFlag(0x2);
    b.SetShadingFlag(0x2);
    S3DMaterial m = SolidMaterial(0x804020);
    const S4DFloatVector tri[3] = {{-8, -8, 10, 1}, {8, -8, 10, 1}, {0, 8, 10, 1}};
    // Draws a's triangle, on request with b drawing in between through the same program, and
    // returns a's whole picture. The uniforms are read after each draw because the state is handed
    // over at the draw, not when it is set.
    const auto drawA = [&](bool interleave) {
      EXPECT_EQ(a.Begin3DRenderer(0), 0);
      EXPECT_EQ(a.FillClearTarget(0xFF000000u, 0), 0);
      if (interleave) {
        EXPECT_EQ(b.Begin3DRenderer(0), 0);
        EXPECT_EQ(b.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        // Shows that b's values really were in the program just before a draws; otherwise a would
        // have nothing to put back.
        EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 1);
      }
      EXPECT_EQ(a.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      // What the program drew A's triangle with.
      EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 0) << interleave;
      EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 7.0f) << interleave;
      if (interleave) {
        // B's fog changed while A holds the program stays B's; B's next
        // draw has it, A's next draw its own again.
        b.SetFog(0x00FF00, 2.0, 3.0);
        // Setting b's fog must change b's record and not the program, which still carries the
        // values of a's last draw.
        EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 7.0f);
        EXPECT_EQ(b.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 2.0f);
        EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 1);
        // The same rule the other way round: a is changed while b was the last to draw. The draw
        // by b that follows must not pick up the 8.
        a.SetFog(0x0000FF, 8.0, 9.0);
        EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 2.0f) << "B's until A draws";
        EXPECT_EQ(b.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 2.0f);
        EXPECT_EQ(a.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_FLOAT_EQ(UniformFloat(none, "u_zFogNear"), 8.0f);
        EXPECT_EQ(UniformInt(none, "u_bEnableFog"), 0);
        // Both fogs go back to what they were on entry, so that another call of this lambda would
        // start alike.
        a.SetFog(0x0000FF, 7.0, 9.0);
        b.SetFog(0x00FF00, 0.0, 1.0);
      }
      EXPECT_EQ(a.GetBoundProgram(), none);
      if (interleave) b.End3DRenderer(0);
      a.End3DRenderer(0);
      a.Finish();
      // The renderer's own target again for the read.
      EXPECT_EQ(a.FillRectangle(0, 0, 0, 0, 0, 0.0, 0), 0);
      return ReadBack(kSide, kSide);
    };
    // Drawn first, before b has touched the program, as the picture to compare with.
    const std::vector<uint32_t> alone = drawA(false);
    // Guards the comparison below, which two empty pictures would satisfy.
    EXPECT_NE(alone[8 * kSide + 8] & 0xFFFFFF, 0u) << "drawn";
    // Here a draws the triangle twice, the second time with its near value at 8. Its fog is off,
    // so the picture must not change for that.
    const std::vector<uint32_t> mixed = drawA(true);
    size_t differ = 0;
    for (size_t i = 0; i < alone.size(); ++i) differ += alone[i] != mixed[i];
    EXPECT_EQ(differ, 0u) << std::hex << alone[8 * kSide + 8] << " " << mixed[8 * kSide + 8];
    b.DetachTargetImage();
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// A target image GL cannot hold (wider than its largest texture) is
// refused with an error and leaves the renderer as it was.
TEST_F(DirectlyRendererAttackTest, TargetGLCannotHoldIsRefused) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& owner, MGLOpenGLContext* context) {
    // One texel more than GL takes for a side. The height of 1 keeps the image small although it
    // is too wide.
    const int32_t tooWide = int32_t(context->m_maxTextureSize) + 1;
    std::unique_ptr<MGLSmartImage> wide = NewImage(tooWide, 1);
    // The image in memory can be made; it is the texture for it that GL refuses.
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(owner.FillClearTarget(0xFF000000u, 0), 0);
    S3DOpenGLDirectlyRenderer r;
    EXPECT_NE(r.AttachTargetImage(wide.get(), nullptr, nullptr), 0);
    EXPECT_EQ(r.GetTargetImage(), nullptr) << "nothing changed";
    EXPECT_EQ(r.GetColorTexture(), nullptr);
    // Attached where it could be made, the same renderer refuses the wide
    // one and keeps its target.
    std::unique_ptr<MGLSmartImage> small = NewImage(4, 4);
    ASSERT_EQ(r.AttachTargetImage(small.get(), nullptr, nullptr), 0);
    // The refusal must come before the old target is given up, as the renderer still has to hold
    // the small image afterwards.
    EXPECT_NE(r.AttachTargetImage(wide.get(), nullptr, nullptr), 0);
    EXPECT_EQ(r.GetTargetImage(), small.get());
    r.DetachTargetImage();
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// Every flag bit set, in the draw, the shading flags and the material,
// with positions only: whatever the bits ask for that is missing (normals,
// texture coordinates, colours) is not read.
TEST_F(DirectlyRendererAttackTest, EveryFlagBitWithPositionsOnly) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    // Further programs are made so that the flags can lead to them. Their creation is not
    // asserted, as the draws have to succeed without them too.
    Program(context, 1);
    Program(context, 2);
    S3DSurfaceAttribute a;
    // The material asks for everything as well, so the request for missing data comes from three
    // places at once.
    a.flagsShading = ~uint64_t(0);
    a.colorBase = S3DColor{0, 0xFFFFFF};
    S3DMaterial m(a);
    const S4DFloatVector v[4] = {{-4, -4, 10, 1}, {4, -4, 10, 1}, {0, 4, 10, 1}, {4, 4, 10, 1}};
    const uint32_t index[6] = {0, 1, 2, 1, 2, 3};
    for (bool program : {true, false}) {
      std::unique_ptr<WithoutDefaultPrograms> fixed;
      if (!program) fixed = std::make_unique<WithoutDefaultPrograms>();
      // All bits, then the low and the high half alone, so that a bit in one half cannot hide what
      // the other does.
      for (uint64_t flags : {~uint64_t(0), uint64_t(0xFFFFFFFFu), uint64_t(0xFFFFFFFF00000000ull)}) {
        r.SetShadingFlag(flags);
        ASSERT_EQ(r.Begin3DRenderer(0), 0);
        // Every kind from points to triangle strips, first with six indices and then with the four
        // vertices in order. Counts that leave an unfinished primitive still return 0.
        for (int32_t kind = primitivePoint; kind <= primitiveTriangleStrip; ++kind) {
          EXPECT_EQ(r.AddIndexedPrimitive(&m, 0xFFFFFFFFu, kind, 6, 4, v, nullptr, nullptr, nullptr, index), 0)
              << program << " " << kind;
          EXPECT_EQ(r.AddIndexedPrimitive(&m, 0xFFFFFFFFu, kind, 4, 4, v, nullptr, nullptr, nullptr, nullptr), 0)
              << program << " " << kind;
        }
        // Two triangles take four vertices, all that v has.
        EXPECT_EQ(r.AddTriangleStrip(&m, 0xFFFFFFFFu, 2, v, nullptr, nullptr, nullptr), 0);
        r.End3DRenderer(0);
      }
    }
    r.SetShadingFlag(0x400);
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// A stereo pair of texture targets, the views switched back and forth in
// 2D and in 3D: each eye's fill covers its own image whole, the other eye's
// image keeps what it had.
TEST_F(DirectlyRendererAttackTest, StereoViewsSwitchBackAndForth) {
  // The renderer of WithTarget is left unused and unnamed; a stereo pair needs a renderer attached
  // in its own way.
  WithTarget([&](S3DOpenGLDirectlyRenderer&, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    std::unique_ptr<MGLSmartImage> right = NewImage(kSide, kSide), left = NewImage(kSide, kSide);
    ASSERT_TRUE(right && left);
    S3DOpenGLDirectlyRenderer r;
    // The right image comes first, the left second; the three null arguments leave the pair
    // without further images.
    ASSERT_EQ(r.AttachStereoTargetImages(right.get(), left.get(), nullptr, nullptr, nullptr), 0);
    for (bool in3D : {false, true}) {
      if (in3D) { ASSERT_EQ(r.Begin3DRenderer(0), 0); }
      for (int round = 0; round < 3; ++round) {
        // The order covers each change of view and also selecting a view that is already selected:
        // left twice in a row, and right at the end of one round and the start of the next.
        for (int32_t view : {stereoViewRight, stereoViewLeft, stereoViewLeft, stereoViewRight}) {
          EXPECT_EQ(r.SelectParallaxView(view), 0);
          EXPECT_EQ(r.GetTargetImage(), view == stereoViewRight ? right.get() : left.get());
          MGLImageRect rect;
          // The viewport has to follow the view and cover the whole image, not one half of it as
          // in a side-by-side picture.
          r.GetViewPort(&rect);
          EXPECT_EQ(rect.w, kSide);
          EXPECT_EQ(rect.h, kSide);
          const uint32_t colour = view == stereoViewRight ? 0xFFFF0000u : 0xFF0000FFu;
          ASSERT_EQ(r.FillClearTarget(colour, 0), 0);
          // In 2D the fill covers rows 0 to 7 of 16, so pixel 0 turns white and the last pixel
          // keeps the colour of the clear. In 3D there is no fill and both keep it.
          if (!in3D) { ASSERT_EQ(r.FillRectangle(0, 0, kSide, kSide / 2, 0xFFFFFFFFu, 0.0, paintFunctionMove), 0); }
          r.Flush();
          const std::vector<uint32_t> px = ReadBack(kSide, kSide);
          EXPECT_EQ(px[0], in3D ? colour : 0xFFFFFFFFu) << in3D << " view " << view << " round " << round;
          EXPECT_EQ(px[size_t(kSide) * kSide - 1], colour) << in3D << " view " << view << " round " << round;
        }
      }
      if (in3D) r.End3DRenderer(0);
    }
    r.Finish();
    r.DetachTargetImage();
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// An explicit perspective matrix set, or enabled and disabled, in the
// middle of 3D takes effect for the next draw as it does when set before
// Begin3DRenderer, through the program and the fixed function.
TEST_F(DirectlyRendererAttackTest, PerspectiveMatrixSetInside3DTakesEffect) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    ASSERT_NE(Program(context, 0), nullptr);
    const float screen[3] = {8.0f, 8.0f, 16.0f};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    r.SetZClipRange(1.0, 1000.0);
    S3DMaterial m = SolidMaterial(0x40C080);
    const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {8, -4, 10, 1}, {0, 8, 10, 1}};
    // Half the frustum's focal length, shifted right: another picture.
    S4DFloatMatrix explicitMatrix;
    // Read after the screen and clip range are set, so the matrix to be altered starts out as the
    // very frustum the test compares with.
    ASSERT_TRUE(r.GetPerspectiveMatrix(explicitMatrix));
    explicitMatrix.m[0][0] *= 0.5f;
    explicitMatrix.m[1][1] *= 0.5f;
    explicitMatrix.m[0][2] -= 0.5f;
    // Draws with the explicit matrix handed over before Begin3DRenderer, or in the middle of 3D,
    // and returns the picture. With enable false the matrix is stored but the frustum stays in
    // force.
    const auto draw = [&](bool setInside, bool enable) {
      if (!setInside) r.SetPerspectiveMatrix(-1, explicitMatrix, enable);
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
      EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      // When the matrix is set inside, this first draw already gives the frustum to the program or
      // to GL, so the change that follows has to replace a projection in use.
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      if (setInside) {
        r.SetPerspectiveMatrix(-1, explicitMatrix, enable);
        // Wipes the triangle drawn with the frustum, leaving only the one drawn after the change.
        EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
        EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      }
      r.End3DRenderer(0);
      r.Finish();
      std::vector<uint32_t> px = ReadBack(kSide, kSide);
      // Back to the frustum, so that each call starts from the same projection.
      r.EnablePerspectiveMatrix(false);
      return px;
    };
    for (bool program : {true, false}) {
      std::unique_ptr<WithoutDefaultPrograms> fixed;
      if (!program) fixed = std::make_unique<WithoutDefaultPrograms>();
      const std::vector<uint32_t> before = draw(false, true), inside = draw(true, true);
      const std::vector<uint32_t> frustum = draw(false, false);
      // Without this, a matrix ignored in both orders would make the next comparison pass.
      EXPECT_NE(before, frustum) << "the matrix changes the picture";
      EXPECT_EQ(before, inside) << program;
      // Enabled, then disabled inside 3D: back to the frustum.
      r.SetPerspectiveMatrix(-1, explicitMatrix, true);
      // Begins 3D with the matrix in force and takes it away before the first draw, so that the
      // draw must not use the projection chosen at the beginning.
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
      r.EnablePerspectiveMatrix(false);
      EXPECT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      r.End3DRenderer(0);
      r.Finish();
      EXPECT_EQ(ReadBack(kSide, kSide), frustum) << program;
    }
  });
}

}  // namespace

namespace s3d_opengl_directly_renderer_attack_test {

// The parallax changed in 3D moves the eye's camera view given to the
// program (lights, shadow maps, environment) as the geometry moves, the
// same as when it is set before Begin3DRenderer.
TEST_F(DirectlyRendererAttackTest, ParallaxSetInside3DMovesTheCameraView) {
  WithTarget([&](S3DOpenGLDirectlyRenderer& r, MGLOpenGLContext* context) {
    MGLOpenGLDefaultShader* none = Program(context, 0);
    ASSERT_NE(none, nullptr);
    S3DMaterial m = SolidMaterial(0x40C080);
    const S4DFloatVector tri[3] = {{-4, -4, 10, 1}, {8, -4, 10, 1}, {0, 8, 10, 1}};
    // Returns the camera view the program holds after a draw, with the parallax set either before
    // or after Begin3DRenderer. It starts from zero parallax, so the inside case has to take in a
    // real change.
    const auto cameraAfter = [&](bool inside, double parallax) {
      r.SetParallax(0.0, 0.0, 0.0);
      // An eye must be selected for the parallax to move the view; stereoViewAuto is put back at
      // the end.
      EXPECT_EQ(r.SelectParallaxView(stereoViewRight), 0);
      if (!inside) r.SetParallax(parallax, 0.5, 0.0);
      EXPECT_EQ(r.Begin3DRenderer(0), 0);
      EXPECT_EQ(r.GetBoundProgram(), none);
      if (inside) r.SetParallax(parallax, 0.5, 0.0);
      // The draw comes before the camera is read, because a setting changed inside 3D has to reach
      // the program by then.
      EXPECT_EQ(r.AddIndexedPrimitive(&m, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, nullptr, nullptr), 0);
      const S4DFloatMatrix camera = none->GetCameraCopy();
      r.End3DRenderer(0);
      r.SelectParallaxView(stereoViewAuto);
      r.SetParallax(0.0, 0.0, 0.0);
      return camera;
    };
    // Both signs, so that the view has to move either way.
    for (double parallax : {3.0, -7.5}) {
      const S4DFloatMatrix before = cameraAfter(false, parallax), inside = cameraAfter(true, parallax);
      // This one still has the second parallax value at 0.5, so it differs from the other two in
      // the first value alone.
      const S4DFloatMatrix centre = cameraAfter(false, 0.0);
      EXPECT_NE(std::memcmp(&before, &centre, sizeof before), 0) << "the eye moves the view";
      // Compared element by element with a small tolerance, as the two orders of calls may round
      // differently.
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(inside.m[i][j], before.m[i][j]) << parallax << " " << i << j;
    }
  });
}

}  // namespace
