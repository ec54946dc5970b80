// Hostile uses of the OpenGL direct renderer's kept image texture, its
// recorded-buffer draws and presenting: state changed behind the
// renderer's back between two draws of one image, lying ranges and
// instance arrays, and presenting without a window or off the device
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"
#include "zsl/zsl_heap.h"

namespace s3d_opengl_directly_renderer_buffer_attack_test {

using namespace MirelGL;
namespace gl = platform::gl;

// Draws tiny scenes with the direct renderer and judges them by pixels read back, by return codes
// and by the engine heap's count of used blocks. The GL work runs in lambdas handed to OnDevice,
// and small images built here serve as draw targets or as sources. A target goes through a fixed
// order: attach, clear or enter 3D, draw, read back while its framebuffer is still current,
// detach, and only then delete the image. Two tests also run a second thread against a buffer or a
// context, and they join it before the shared object goes away.
constexpr int32_t kSide = 32;
constexpr uint32_t kBlack = 0xFF000000u;

// The image must hold 32-bit pixels, since each row is written as uint32_t. A failed lock is
// recorded as a test failure but only leaves this helper, so the caller carries on with the image
// unfilled.
void Fill(MGLImageObject* image, const std::function<uint32_t(int, int)>& pixel) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < image->GetHeight(); ++y) {
    // Rows are stepped by the pitch the lock reports, not by width times 4, because a row may be
    // padded. The 64-bit product keeps the offset from overflowing int32_t.
    auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
    for (int32_t x = 0; x < image->GetWidth(); ++x) row[x] = pixel(x, y);
  }
  image->UnlockBuffer(MGLImageObject::lockWrite);
}

// The caller owns the result and deletes it. A null return means CreateImage answered non-zero,
// and the half-made object is already gone by then.
MGLSmartImage* NewImage(int32_t w, int32_t h, uint32_t format, const std::function<uint32_t(int, int)>& pixel) {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, format, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  Fill(image, pixel);
  return image;
}

// Red and blue texels in a 2 x 2 checker: a filtered enlargement mixes
// them next to the texel borders, a nearest one does not.
uint32_t Checker(int x, int y) { return (x + y) % 2 ? 0xFF0000FFu : 0xFFFF0000u; }

// Reads from whichever framebuffer is bound at the moment, so it has to directly follow a draw by
// the renderer whose picture is wanted.
std::vector<uint32_t> ReadBack(int32_t side = kSide) {
  std::vector<uint32_t> out(size_t(side) * size_t(side));
  // Rows must come back without padding because the vector holds exactly side * side pixels. With
  // an alignment of 8, a side of 17 would turn rows of 68 bytes into 72 and write past the end.
  MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
  // On a little-endian machine BGRA bytes read as a uint32_t give 0xAARRGGBB, the same layout as
  // the colour constants in these tests, so the two compare directly.
  MirelGL::glReadPixels(0, 0, side, side, gl::BGRA, gl::UNSIGNED_BYTE, out.data());
  return out;
}

int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  // Takes the largest gap over the four channels, not their sum: 0xFF008000 against 0xFF018200
  // gives 2. The casts to int come before the subtraction, since unsigned values would wrap when
  // b's channel is larger.
  for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

// The image enlarged 8 times at (x, y), nearest.
int32_t DrawEnlarged(S3DOpenGLDirectlyRenderer& r, MGLImageObject* image, float x, float y, bool smooth = false) {
  // A 2 x 2 image covers 16 x 16 target pixels, so draws at x = 0 and x = 16 lie side by side in a
  // target of kSide. The parameter only points at this local, which therefore has to live until
  // DrawImage returns.
  const MGLAffine place(8, 0, 0, 8, x, y);
  MGLPaintParam param;
  param.nFlags = smooth ? paintSmoothStretch : paintUnsmoothStretch;
  param.pAffine = &place;
  return r.DrawImage(param, image, nullptr);
}

class DirectlyRendererBufferAttackTest : public test_support::GlDeviceTest {};

// Something changes between two draws of one image: the second draw
// shows what a renderer that kept nothing draws of the image as it is now.
struct BetweenCase {
  const char* name;
  // Runs between the draws; may replace the image drawn second.
  std::function<void(MGLSmartImage*& image, MGLImageObject* target)> between;
};

// Each case draws the image at the left, makes its change, then draws at the right with the same
// renderer. A new renderer on a new target then draws the same image at the same right-hand place,
// and that picture is the expected one.
TEST_F(DirectlyRendererBufferAttackTest, KeptImageTextureFollowsChangesBetweenDraws) {
  // Lives outside the case list so that a renderer made inside one lambda is still attached and in
  // 3D during the second draw. The loop resets it before the target it is attached to is deleted.
  std::unique_ptr<S3DOpenGLDirectlyRenderer> lingering;
  const std::vector<BetweenCase> cases = {
      {"raw GL sets the bound texture's filter",
       [](MGLSmartImage*&, MGLImageObject*) {
         // With linear filtering left in force, the second draw would blend the red and blue
         // texels along their borders although it asks for nearest.
         MirelGL::glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, gl::LINEAR);
         MirelGL::glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, gl::LINEAR);
       }},
      {"another renderer draws the image filtered",
       [](MGLSmartImage*& image, MGLImageObject* target) {
         S3DOpenGLDirectlyRenderer other;
         ASSERT_EQ(other.AttachTargetImage(target, nullptr, nullptr), 0);
         // Drawn at y = 16, below the rows that are compared, so only the state it leaves behind
         // can affect the result, not its pixels.
         EXPECT_EQ(DrawEnlarged(other, image, 0, 16, true), 0);
         other.DetachTargetImage();
       }},
      {"another renderer draws 3D through its program and stays in 3D",
       [&](MGLSmartImage*&, MGLImageObject* target) {
         lingering = std::make_unique<S3DOpenGLDirectlyRenderer>();
         S3DOpenGLDirectlyRenderer* o = lingering.get();
         ASSERT_EQ(o->AttachTargetImage(target, nullptr, nullptr), 0);
         const float screen[3] = {16.0f, 16.0f, 512.0f};
         o->SetProjectionScreen(screen, 1.0, 1.0);
         o->SetZClipRange(1.0, 5000.0);
         ASSERT_EQ(o->Begin3DRenderer(0), 0);
         const S4DFloatVector tri[3] = {{-4, 8, 512, 1}, {4, 8, 512, 1}, {0, 15, 512, 1}};
         const S3DColor colors[3] = {{0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}};
         const uint32_t indices[3] = {0, 1, 2};
         S3DMaterial material;
         S3DRenderBuffer buffer;
         ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, colors, indices), 0);
         // The triangle is sent as a recorded buffer here and directly on the next line, so both
         // kinds of 3D draw have run before the first renderer continues.
         EXPECT_EQ(o->AddVertexBuffer(nullptr, 0, &buffer), 0);
         EXPECT_EQ(o->AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, colors, indices), 0);
         // Still attached and in 3D while the first renderer draws on.
       }},
      {"raw GL binds another texture",
       [](MGLSmartImage*&, MGLImageObject*) { MirelGL::glBindTexture(gl::TEXTURE_2D, 0); }},
      {"raw GL turns texturing off", [](MGLSmartImage*&, MGLImageObject*) { MirelGL::glDisable(gl::TEXTURE_2D); }},
      {"the image gets other pixels",
       [](MGLSmartImage*& image, MGLImageObject*) { Fill(image, [](int, int) { return 0xFF00FF00u; }); }},
      {"the image is made again with straight alpha",
       [](MGLSmartImage*& image, MGLImageObject*) {
         // The object keeps its address and size while its format changes, so neither of those
         // reveals the change. Green at alpha 0x80 is stored as 0x8000FF00 with straight alpha,
         // where premultiplied pixels would hold 0x80008000.
         ASSERT_EQ(image->CreateImage(2, 2, formatARGB | formatFlagNoProductOfAlpha, 32, 0), 0);
         Fill(image, [](int, int) { return 0x8000FF00u; });
       }},
      {"the image is made again larger",
       [](MGLSmartImage*& image, MGLImageObject*) {
         // At 8 times, the 4 x 4 image spans x = 16 to 47, so the target cuts it at 32 and only
         // texel columns 0 and 1 show. The compared area should be plain yellow; any cyan there
         // means the image was scaled by the wrong size.
         ASSERT_EQ(image->CreateImage(4, 4, formatARGB, 32, 0), 0);
         Fill(image, [](int x, int) { return x < 2 ? 0xFFFFFF00u : 0xFF00FFFFu; });
       }},
      {"the image is deleted and another made in its place",
       [](MGLSmartImage*& image, MGLImageObject*) {
         // The new image may be allocated at the address just freed, so a renderer cannot tell the
         // two apart by pointer alone.
         delete image;
         image = NewImage(2, 2, formatARGB, [](int, int) { return 0x80004000u; });
         ASSERT_NE(image, nullptr);
       }},
  };
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (const BetweenCase& k : cases) {
      SCOPED_TRACE(k.name);
      // Counted before the first image is made and compared after the last one is deleted, so a
      // texture or block kept by any of the renderers in between shows up as a difference.
      const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      MGLSmartImage* target = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      MGLSmartImage* image = NewImage(2, 2, formatARGB, Checker);
      ASSERT_NE(target, nullptr);
      ASSERT_NE(image, nullptr);
      std::vector<uint32_t> got;
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
        // This first draw gives the renderer its chance to keep a texture for the image; without
        // it the change below would have nothing to make stale.
        ASSERT_EQ(DrawEnlarged(r, image, 0, 0), 0);
        k.between(image, target);
        ASSERT_EQ(DrawEnlarged(r, image, 16, 0), 0);
        got = ReadBack();
        r.DetachTargetImage();
        // Does nothing except after the case that leaves a renderer behind. That one is destroyed
        // here, while the target it draws into still exists.
        lingering.reset();
      }
      // What a renderer that kept nothing draws of the image now.
      MGLSmartImage* fresh = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      std::vector<uint32_t> expected;
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(fresh, nullptr, nullptr), 0);
        ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
        // Uses the image pointer as the case left it, which may be a different object from the one
        // drawn first.
        ASSERT_EQ(DrawEnlarged(r, image, 16, 0), 0);
        expected = ReadBack();
        r.DetachTargetImage();
      }
      int worst = 0, wx = -1, wy = -1;
      // Only the second draw's square is compared, x 16 to 31 and y 0 to 15. The left half was
      // drawn before the change and rightly shows the old image.
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16; x < kSide; ++x) {
          const size_t i = size_t(y) * kSide + size_t(x);
          const int d = Difference(expected[i], got[i]);
          // The comma operators keep all three assignments under the one if, so the position
          // belongs to the worst pixel and stays -1, -1 when nothing differs.
          if (d > worst) worst = d, wx = x, wy = y;
        }
      // One step per channel is accepted; anything more counts as a stale picture.
      EXPECT_LE(worst, 1) << "at " << wx << "," << wy << std::hex << " expected "
                          << (wx >= 0 ? expected[size_t(wy) * kSide + wx] : 0) << " drawn "
                          << (wx >= 0 ? got[size_t(wy) * kSide + wx] : 0);
      delete fresh;
      delete image;
      delete target;
      EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
    }
  });
}

// The context's default programs taken away for a scope: recorded buffers
// are then replayed into the renderer's own primitives.
struct WithoutDefaultPrograms {
  // Borrowed, as are the saved programs: nothing here deletes them, and the context has to outlive
  // this object.
  MGLOpenGLContext* context;
  MGLOpenGLShaderProgram* saved[3];
  explicit WithoutDefaultPrograms(MGLOpenGLContext* c) : context(c) {
    // The getter is asked with 0, 2 and 4 while the setter takes 0, 1 and 2, so saved[1], read
    // with 2, goes back through slot 1. All three are read before the first slot is cleared.
    saved[0] = c->GetDefaultProgram(0);
    saved[1] = c->GetDefaultProgram(2);
    saved[2] = c->GetDefaultProgram(4);
    for (int32_t i = 0; i < 3; ++i) c->SetDefaultProgram(i, nullptr);
  }
  ~WithoutDefaultPrograms() {
    // Being in the destructor, this also runs when an ASSERT leaves the scope early, so later
    // tests get their programs back.
    for (int32_t i = 0; i < 3; ++i) context->SetDefaultProgram(i, saved[i]);
  }
};

const S3DColor kVertexColors[3] = {{0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}};
const uint32_t kIndices[3] = {0, 1, 2};

// Ranges at the 32-bit edges, instance matrices that are not numbers, huge
// or without a homogeneous element, and buffers that reach each other
// through a variant buffer and a proxy: every draw answers, on both paths,
// and the engine heap holds as many blocks afterwards as before.
TEST_F(DirectlyRendererBufferAttackTest, LyingRangesAndInstancesAnswerAndBalance) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  // Chosen to break range arithmetic as well as bounds: end minus first for {kMin, kMax} is
  // 4294967295, which does not fit in int32_t. Reversed, empty and negative pairs are included,
  // against a buffer with just two lists recorded.
  const std::pair<int32_t, int32_t> ranges[] = {{kMin, kMax}, {kMax, kMin}, {kMax, -1}, {-1, 0},
                                                {0, kMax},    {kMin, kMin}, {1, 1},     {kMin, 1}};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (bool replay : {false, true}) {
      SCOPED_TRACE(replay ? "replayed" : "through the default program");
      std::unique_ptr<WithoutDefaultPrograms> none;
      // Held until the end of the pass, so it outlasts both rounds and the renderer inside them.
      if (replay) none = std::make_unique<WithoutDefaultPrograms>(m_context);
      // Twice: caches the first round makes for the context stay.
      for (int round = 0; round < 2; ++round) {
        const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
        MGLSmartImage* target = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
        ASSERT_NE(target, nullptr);
        {
          S3DOpenGLDirectlyRenderer r;
          ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
          const float screen[3] = {16.0f, 16.0f, 512.0f};
          r.SetProjectionScreen(screen, 1.0, 1.0);
          r.SetZClipRange(1.0, 5000.0);
          ASSERT_EQ(r.Begin3DRenderer(0), 0);
          const S4DFloatVector tri[3] = {{-4, -4, 512, 1}, {4, -4, 512, 1}, {0, 4, 512, 1}};
          S3DMaterial material;
          S3DRenderBuffer buffer;
          ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices),
                    0);
          ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices),
                    0);
          for (const auto& [first, end] : ranges) {
            SCOPED_TRACE(testing::Message() << "range " << first << ", " << end);
            EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, first, end), 0);
          }
          S4DFloatMatrix odd[4];
          for (int i = 0; i < 4; ++i) odd[i].m[0][0] = odd[i].m[1][1] = odd[i].m[2][2] = odd[i].m[3][3] = 1.0f;
          // One defect per matrix: a NaN offset, a zero in the homogeneous corner, finite values
          // that overflow in use, and an infinite offset. For the third, 3.0e38 times a vertex x
          // of 4 is 1.2e39, beyond the float limit of about 3.4e38, so the infinity first appears
          // during the transform.
          odd[0].m[0][3] = nan;
          odd[1].m[3][3] = 0.0f;
          odd[2].m[0][0] = odd[2].m[0][3] = 3.0e38f;
          odd[3].m[1][3] = inf;
          const S3DColor colors[4] = {};
          // A count of 1 reaches the NaN matrix alone; 4 takes in the whole array. Each count is
          // tried with instance colours and with none.
          for (int32_t n : {1, 4}) {
            SCOPED_TRACE(testing::Message() << n << " odd instances");
            EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 0, -1, n, odd, colors), 0);
            EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 0, -1, n, odd, nullptr), 0);
          }
          EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 0, -1, kMin, odd, colors), 0) << "negative: no instances";
          // A variant buffer over a buffer that names the variant buffer,
          // through a proxy of it too.
          S3DRenderBuffer loop;
          ASSERT_EQ(loop.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices), 0);
          {
            S3DVertexBufferInterface* variant = loop.NewReferenceVariantBuffer();
            ASSERT_NE(variant, nullptr);
            // The variant is deleted by hand below while the proxy is still in scope, so the proxy
            // must not own it.
            S3DVertexBuffer proxy(variant, false);
            // This closes the cycle: loop now names the variant, which refers back to loop. The
            // next line adds a second way round through the proxy, so a draw that followed
            // references without a limit would not return.
            ASSERT_EQ(loop.AddVertexBuffer(nullptr, 0, variant, 0, kMax), 0);
            ASSERT_EQ(loop.AddVertexBuffer(nullptr, 0, &proxy, kMin, kMax), 0);
            const int32_t viaVariant = r.AddVertexBuffer(nullptr, 0, variant, kMin, kMax);
            const int32_t viaProxy = r.AddVertexBuffer(nullptr, 0, &proxy);
            // Either answer will do for a cyclic buffer; the point is that the draw comes back at
            // all.
            EXPECT_TRUE(viaVariant == 0 || viaVariant == 1) << viaVariant;
            EXPECT_TRUE(viaProxy == 0 || viaProxy == 1) << viaProxy;
            ASSERT_EQ(variant->EnableMultiInstancingMode(true), 0);
            S3DVertexVariantBuffer* own = loop.CreateVariantBuffer();
            ASSERT_NE(own, nullptr);
            // One instance brings its own variant buffer and the next passes null, both with
            // matrices from the odd set, so the multi-instance path meets the cycle and the bad
            // numbers together.
            ASSERT_EQ(variant->AddInstanceVariant(own, odd[0], S3DColor{}), 0);
            ASSERT_EQ(variant->AddInstanceVariant(nullptr, odd[1], S3DColor{}), 0);
            const int32_t multi = r.AddVertexBuffer(nullptr, 0, &proxy, kMax, kMin);
            EXPECT_TRUE(multi == 0 || multi == 1) << multi;
            // loop outlives this block, so it has to drop its entries naming the variant and the
            // proxy before those two go away.
            loop.ClearBuffer();
            delete own;
            delete variant;
          }
          r.End3DRenderer(0);
          EXPECT_EQ(r.Finish(), 0);
          r.DetachTargetImage();
        }
        delete target;
        // The first round is not checked, because blocks cached for the context then would look
        // like a leak.
        if (round) { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used); }
      }
    }
  });
}

// Another thread clears and refills the buffer while the device thread
// draws it, on both paths: every draw answers, nothing is read freed.
TEST_F(DirectlyRendererBufferAttackTest, BufferClearedByAnotherThreadWhileDrawn) {
  const S4DFloatVector tri[3] = {{-4, -4, 512, 1}, {4, -4, 512, 1}, {0, 4, 512, 1}};
  // The material and the buffer belong to the test's own frame and are used by both threads, so
  // they must stay alive until the join at the end.
  S3DMaterial material;
  S3DRenderBuffer buffer;
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> refills{0};
  std::thread other([&] {
    while (!stop.load()) {
      buffer.ClearBuffer();
      // Refills hold 1 to 4 lists in turn: refill 0 adds one, refill 3 adds four, refill 4 starts
      // again at one. The length the drawing thread sees therefore keeps changing.
      for (int i = 0; i < 1 + refills % 4; ++i)
        buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices);
      ++refills;
      std::this_thread::yield();
    }
  });
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    for (bool replay : {false, true}) {
      SCOPED_TRACE(replay ? "replayed" : "through the default program");
      std::unique_ptr<WithoutDefaultPrograms> none;
      if (replay) none = std::make_unique<WithoutDefaultPrograms>(m_context);
      MGLSmartImage* target = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      ASSERT_NE(target, nullptr);
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        const float screen[3] = {16.0f, 16.0f, 512.0f};
        r.SetProjectionScreen(screen, 1.0, 1.0);
        r.SetZClipRange(1.0, 5000.0);
        ASSERT_EQ(r.Begin3DRenderer(0), 0);
        const S4DFloatMatrix places[2] = {S4DFloatMatrix(), S4DFloatMatrix()};
        for (int i = 0; i < 100; ++i) {
          // The first index runs through 0, 1, 2 and the instance count through 0 and 2, so six
          // draws cover every pairing. When the buffer has just been cleared or holds one list,
          // indices 1 and 2 lie past its end.
          const int32_t result = r.AddVertexBuffer(nullptr, 0, &buffer, i % 3, -1, i % 2 ? 2 : 0, places, nullptr);
          // What the buffer holds at this instant is unknown, so both answers are accepted.
          EXPECT_TRUE(result == 0 || result == 1) << result;
        }
        r.End3DRenderer(0);
        r.Finish();
        r.DetachTargetImage();
      }
      delete target;
    }
  });
  // Reached even if an ASSERT above fails, since that only leaves the lambda. Returning without
  // the join would destroy a joinable std::thread, which ends the whole program.
  stop = true;
  other.join();
  // Without at least one finished refill the draws would have met no competition, and the test
  // would have shown nothing.
  EXPECT_GT(refills.load(), 0);
}

// Two renderers in 3D share the context's default program: each draw of a
// recorded buffer uses its own renderer's projection and camera, whatever
// the other one drew in between.
TEST_F(DirectlyRendererBufferAttackTest, RenderersSharingAProgramKeepTheirOwnView) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    // The sharing under test needs a default program; the skip leaves the lambda, which is the
    // whole test body.
    if (!m_context->GetDefaultProgram(0)) GTEST_SKIP() << "no default program";
    const S4DFloatVector tri[3] = {{-4, -4, 512, 1}, {4, -4, 512, 1}, {0, 4, 512, 1}};
    S3DMaterial material;
    S3DRenderBuffer buffer;
    ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, tri, nullptr, nullptr, kVertexColors, kIndices), 0);
    int32_t w = 0, h = 0;
    m_context->GetWindowSize(&w, &h);
    for (bool window : {false, true}) {
      SCOPED_TRACE(window ? "both into the window" : "into textures");
      // The device's hidden window may be small: both views fit it.
      const int32_t side = window ? std::min(w, h) : kSide;
      if (side < 16) continue;
      const float half = float(side) / 2;
      MGLSmartImage* targetA = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      MGLSmartImage* targetB = NewImage(kSide, kSide, formatARGB, [](int, int) { return 0u; });
      {
        S3DOpenGLDirectlyRenderer a, b;
        const MGLImageRect view(0, 0, side, side);
        // A null target attaches to the window, and only then is a view rectangle passed. In the
        // window pass both renderers share one surface, which is why each clears it before
        // drawing.
        ASSERT_EQ(a.AttachTargetImage(window ? nullptr : targetA, nullptr, window ? &view : nullptr), 0);
        ASSERT_EQ(b.AttachTargetImage(window ? nullptr : targetB, nullptr, window ? &view : nullptr), 0);
        // For a side of 32 these are {16, 16, 512} and {8, 24, 1024}, and b's camera is moved as
        // well, so the two pictures cannot match by accident.
        const float screenA[3] = {half, half, 512.0f}, screenB[3] = {half / 2, half * 1.5f, 1024.0f};
        a.SetProjectionScreen(screenA, 1.0, 1.0);
        b.SetProjectionScreen(screenB, 1.0, 1.0);
        a.SetZClipRange(1.0, 5000.0);
        b.SetZClipRange(1.0, 5000.0);
        b.SetCamera(S3DMatrix(), S3DVector{3, -2, 0});
        // The first renderer alone in 3D, then the other begins 3D too.
        ASSERT_EQ(a.Begin3DRenderer(0), 0);
        ASSERT_EQ(a.FillClearTarget(kBlack, 0), 0);
        ASSERT_EQ(a.AddVertexBuffer(nullptr, 0, &buffer), 0);
        // Has to be taken before b clears, because in the window pass b overwrites the same
        // pixels.
        const std::vector<uint32_t> first = ReadBack(side);
        ASSERT_EQ(b.Begin3DRenderer(0), 0);
        ASSERT_EQ(b.FillClearTarget(kBlack, 0), 0);
        ASSERT_EQ(b.AddVertexBuffer(nullptr, 0, &buffer), 0);
        const std::vector<uint32_t> other = ReadBack(side);
        ASSERT_EQ(a.FillClearTarget(kBlack, 0), 0);
        // a's projection and camera are not set again after b's draw, so this picture is right
        // only if the renderer restores its own view in the shared program.
        ASSERT_EQ(a.AddVertexBuffer(nullptr, 0, &buffer), 0);
        const std::vector<uint32_t> again = ReadBack(side);
        int lit = 0, differing = 0, against = 0;
        for (size_t i = 0; i < first.size(); ++i) {
          lit += first[i] != kBlack;
          // Up to 3 steps per channel are forgiven between a's two pictures, while the comparison
          // with b counts any difference.
          differing += Difference(first[i], again[i]) > 3;
          against += first[i] != other[i];
        }
        // Guards the equality check below: two empty black pictures would also match each other.
        EXPECT_GT(lit, 20);
        EXPECT_GT(against, 10) << "the other renderer's view differs";
        EXPECT_EQ(differing, 0) << "the first renderer drew with the other's view";
        for (S3DOpenGLDirectlyRenderer* r : {&a, &b}) {
          r->End3DRenderer(0);
          r->DetachTargetImage();
        }
      }
      delete targetA;
      delete targetB;
    }
  });
}

// A window renderer draws after a texture renderer that is still attached:
// its paint lands in the window (not in the other's texture) and its frame
// is presented.
TEST_F(DirectlyRendererBufferAttackTest, WindowRendererAfterATextureRenderer) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    int32_t w = 0, h = 0;
    m_context->GetWindowSize(&w, &h);
    if (w < 8 || h < 8) GTEST_SKIP() << "no window surface to present to";
    // The result lies between 8 and 32, so the 4 x 4 square at (1, 1) fits and the corner pixel
    // painted later, (7, 7) at the smallest, stays outside it.
    const int32_t side = std::min({w, h, kSide});
    MGLSmartImage* texture = NewImage(side, side, formatARGB, [](int, int) { return 0u; });
    ASSERT_NE(texture, nullptr);
    {
      S3DOpenGLDirectlyRenderer window, other;
      const MGLImageRect view(0, 0, w, h);
      ASSERT_EQ(window.AttachTargetImage(nullptr, nullptr, &view), 0);
      ASSERT_EQ(other.AttachTargetImage(texture, nullptr, nullptr), 0);
      ASSERT_EQ(window.FillClearTarget(0xFF0000FFu, 0), 0);
      ASSERT_EQ(other.FillClearTarget(0xFF00FF00u, 0), 0);
      // Taken after both clears, so the only frame counted below is the one ended by the window
      // renderer's Finish.
      const uint32_t before = m_context->GetPresentedFrames();
      ASSERT_EQ(window.FillRectangle(1, 1, 4, 4, 0xFFFF0000u, 0.0, paintFunctionMove), 0);
      // The other renderer draws again before the window's frame ends.
      ASSERT_EQ(other.FillRectangle(side - 1, side - 1, 1, 1, 0xFF00FF00u, 0.0, paintFunctionMove), 0);
      // The texture keeps the other renderer's green.
      const std::vector<uint32_t> px = ReadBack(side);
      EXPECT_EQ(window.Finish(), 0);
      EXPECT_EQ(m_context->GetPresentedFrames(), before + 1) << "the window's frame is presented";
      // Pixel (2, 2) lies inside the red square the window renderer painted, so red here would
      // mean the paint went to the wrong target.
      EXPECT_EQ(px[size_t(2) * size_t(side) + 2], 0xFF00FF00u) << "the window's paint went into the texture";
      other.DetachTargetImage();
      window.DetachTargetImage();
    }
    delete texture;
  });
}

// The window's size is read on another thread while the context stops
// and starts again: the device is not read after it is gone.
TEST_F(DirectlyRendererBufferAttackTest, WindowSizeReadWhileTheContextStops) {
  for (int round = 0; round < 4; ++round) {
    MGLOpenGLRenderThreadContext context;
    ASSERT_EQ(context.Start(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      while (!stop.load()) {
        // Starting from -1 makes an output that was never written fail the checks below.
        int32_t w = -1, h = -1;
        context.GetWindowSize(&w, &h);
        EXPECT_GE(w, 0);
        EXPECT_GE(h, 0);
        EXPECT_EQ(context.PresentFrame(), 1);
        ++reads;
      }
    });
    while (reads.load() < 10) std::this_thread::yield();
    context.Stop();
    // Waiting for ten more reads past this count makes sure reads begin after the stop: from 37,
    // the loop waits for 47, and at most one of those was already under way.
    const int after = reads.load();
    while (reads.load() < after + 10) std::this_thread::yield();
    stop = true;
    // The reader uses the context by reference, so it has to finish before the context is
    // destroyed at the end of the round.
    reader.join();
  }
}

// Presenting answers 1 off the device thread and without a frame drawn
// into the window; the window's size is read from any thread.
TEST_F(DirectlyRendererBufferAttackTest, PresentingOffTheDeviceThreadAnswers) {
  const uint32_t before = [&] {
    uint32_t n = 0;
    // n is returned right after this call, so the test relies on OnDevice finishing the lambda
    // before it comes back.
    OnDevice([&] { n = m_context->GetPresentedFrames(); });
    return n;
  }();
  EXPECT_EQ(m_context->PresentFrame(), 1) << "not the device thread";
  int32_t w = -1, h = -1;
  std::thread other([&] {
    EXPECT_EQ(m_context->PresentFrame(), 1);
    m_context->GetWindowSize(&w, &h);
  });
  // The other thread writes w and h, so they may be read only after this join.
  other.join();
  EXPECT_GE(w, 0);
  EXPECT_GE(h, 0);
  // Both outputs may be null; the call just has to return.
  m_context->GetWindowSize(nullptr, nullptr);
  // The refused presents above must not have moved the frame counter.
  OnDevice([&] { EXPECT_EQ(m_context->GetPresentedFrames(), before); });
  // A context never started has no window: size 0 x 0, nothing presented.
  MGLOpenGLRenderThreadContext idle;
  idle.GetWindowSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(idle.PresentFrame(), 1);
}

}  // namespace
