// The OpenGL direct renderer on llvmpipe, recorded buffers and frames:
// vertex buffers drawn through a default program and replayed without one
// (both against the renderer's own primitives), instances, merged entries,
// variant buffers and buffers that name themselves; frames presented to
// the device's window; and the 2D paint against the software paint buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace s3d_opengl_directly_renderer_buffer_test {

using namespace MirelGL;
namespace gl = platform::gl;

constexpr int32_t kSize = 32;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kOrange = 0xFFFF8040u;

MGLSmartImage* NewImage(int32_t w, int32_t h, const std::function<uint32_t(int, int)>& pixel) {
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  if (p) {
    for (int32_t y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
      for (int32_t x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    image->UnlockBuffer(MGLImageObject::lockWrite);
  }
  return image;
}

std::vector<uint32_t> ImagePixels(MGLImageObject* image) {
  const int32_t w = image->GetWidth(), h = image->GetHeight();
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  MGLImageInfo info;
  auto* p = static_cast<const uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  if (!p) return {};
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(p + int64_t(y) * info.pitchLine);
    for (int32_t x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = row[x];
  }
  image->UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

// The bound frame buffer as 0xAARRGGBB, GL row 0 first.
std::vector<uint32_t> ReadBack(int32_t w, int32_t h) {
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  MirelGL::glPixelStorei(gl::PACK_ALIGNMENT, 1);
  MirelGL::glReadPixels(0, 0, w, h, gl::BGRA, gl::UNSIGNED_BYTE, out.data());
  return out;
}

int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(Channel(a, s) - Channel(b, s)));
  return worst;
}

// Pixels whose 3 x 3 neighbourhood in the reference is of one colour: the
// largest difference there, and how many of them are not background.
struct Comparison {
  int worst = 0;
  int lit = 0;
};
Comparison CompareAwayFromEdges(const std::vector<uint32_t>& reference, const std::vector<uint32_t>& got,
                                int32_t side, uint32_t background) {
  Comparison c;
  for (int32_t y = 1; y + 1 < side; ++y) {
    for (int32_t x = 1; x + 1 < side; ++x) {
      const uint32_t r = reference[size_t(y) * side + x];
      bool uniform = true;
      for (int dy = -1; dy <= 1 && uniform; ++dy)
        for (int dx = -1; dx <= 1 && uniform; ++dx) uniform = reference[size_t(y + dy) * side + (x + dx)] == r;
      if (!uniform) continue;
      c.worst = std::max(c.worst, Difference(r, got[size_t(y) * side + x]));
      if (r != background) ++c.lit;
    }
  }
  return c;
}

// The context's default programs taken away for a scope: the renderer then
// replays recorded buffers into its own primitives.
struct NoDefaultPrograms {
  MGLOpenGLContext* context;
  MGLOpenGLShaderProgram* saved[3];
  explicit NoDefaultPrograms(MGLOpenGLContext* c) : context(c) {
    saved[0] = c->GetDefaultProgram(0);
    saved[1] = c->GetDefaultProgram(2);
    saved[2] = c->GetDefaultProgram(4);
    for (int32_t i = 0; i < 3; ++i) c->SetDefaultProgram(i, nullptr);
  }
  ~NoDefaultPrograms() {
    for (int32_t i = 0; i < 3; ++i) context->SetDefaultProgram(i, saved[i]);
  }
};

// Counts the vertex buffers handed to the renderer and their instances.
class CountingRenderer : public S3DOpenGLDirectlyRenderer {
 public:
  int32_t AddVertexBuffer(S3DMaterial* material, uint32_t flags, S3DVertexBufferInterface* vb, int32_t first = 0,
                          int32_t end = -1, int32_t instances = 0, const S4DFloatMatrix* matrices = nullptr,
                          const S3DColor* colors = nullptr) override {
    calls.push_back({vb, instances, matrices ? matrices[0] : S4DFloatMatrix()});
    return S3DOpenGLDirectlyRenderer::AddVertexBuffer(material, flags, vb, first, end, instances, matrices, colors);
  }
  struct Call {
    S3DVertexBufferInterface* vb;
    int32_t instances;
    S4DFloatMatrix firstMatrix;
  };
  std::vector<Call> calls;
};

// Vertex colours of the landed primitive tests: the adder is the colour.
const S3DColor kColors[4] = {{0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}, {0, 0xFF8040u}};
const uint32_t kTriangle[3] = {0, 1, 2};

// A triangle of half size s around (cx, cy) at the screen distance: one
// unit is one pixel from the centre of the 32 x 32 target.
std::vector<S4DFloatVector> Triangle(float cx, float cy, float s) {
  return {{cx - s, cy - s, 512, 1}, {cx + s, cy - s, 512, 1}, {cx, cy + s, 512, 1}};
}

S4DFloatMatrix Translation(float x, float y, float w = 1.0f) {
  S4DFloatMatrix m;
  m.m[0][3] = x * w;
  m.m[1][3] = y * w;
  m.m[3][3] = w;
  if (w != 1.0f) {
    for (int i = 0; i < 3; ++i) m.m[i][i] = w;
  }
  return m;
}

enum class Path { program, replay };
const char* NameOf(Path p) { return p == Path::program ? "through the default program" : "replayed"; }

class DirectlyRendererBufferTest : public test_support::GlDeviceTest {
 protected:
  // Runs body with a renderer in 3D over a fresh kSize square target, the
  // screen centred at distance 512 (one unit, one pixel); for the replay
  // without the context's default programs from the start.
  void With3DTarget(Path path, const std::function<void(CountingRenderer&)>& body) {
    OnDevice([&] {
      platform::LibraryStartupLeaks mesaDraw;
      std::unique_ptr<NoDefaultPrograms> none;
      if (path == Path::replay) none = std::make_unique<NoDefaultPrograms>(m_context);
      MGLSmartImage* target = NewImage(kSize, kSize, [](int, int) { return 0u; });
      ASSERT_NE(target, nullptr);
      {
        CountingRenderer renderer;
        ASSERT_EQ(renderer.AttachTargetImage(target, nullptr, nullptr), 0);
        const float screen[3] = {16.0f, 16.0f, 512.0f};
        renderer.SetProjectionScreen(screen, 1.0, 1.0);
        renderer.SetZClipRange(1.0, 5000.0);
        ASSERT_EQ(renderer.Begin3DRenderer(0), 0);
        body(renderer);
        renderer.End3DRenderer(0);
        renderer.DetachTargetImage();
      }
      delete target;
    });
  }
  // What the renderer's own primitives draw for the triangles.
  static std::vector<uint32_t> DrawnByPrimitives(S3DOpenGLDirectlyRenderer& r,
                                                 const std::vector<std::vector<S4DFloatVector>>& triangles) {
    S3DMaterial material;
    EXPECT_EQ(r.FillClearTarget(kBlack, 0), 0);
    for (const auto& t : triangles)
      EXPECT_EQ(r.AddIndexedTriangleList(&material, 0, 1, 3, t.data(), nullptr, nullptr, kColors, kTriangle), 0);
    return ReadBack(kSize, kSize);
  }
  static std::vector<uint32_t> DrawnByBuffer(S3DOpenGLDirectlyRenderer& r, S3DVertexBufferInterface* vb,
                                             int32_t instances = 0, const S4DFloatMatrix* matrices = nullptr,
                                             const S3DColor* colors = nullptr, int32_t expect = 0) {
    EXPECT_EQ(r.FillClearTarget(kBlack, 0), 0);
    EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, vb, 0, -1, instances, matrices, colors), expect);
    return ReadBack(kSize, kSize);
  }
  static void ExpectSame(const std::vector<uint32_t>& reference, const std::vector<uint32_t>& got, int minimumLit) {
    const Comparison c = CompareAwayFromEdges(reference, got, kSize, kBlack);
    EXPECT_LE(c.worst, 3);
    EXPECT_GE(c.lit, minimumLit) << "the reference draws something";
  }
};

// One recorded triangle list and a buffer of two meshes draw what the
// renderer's primitives draw, through the program (in one draw from the
// GL copy) and replayed; afterwards the renderer is back on its
// fixed-function state: a fill still lands where it should.
TEST_F(DirectlyRendererBufferTest, RecordedMeshesDrawAsTheirPrimitives) {
  for (Path path : {Path::program, Path::replay}) {
    SCOPED_TRACE(NameOf(path));
    With3DTarget(path, [&](CountingRenderer& r) {
      MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
      if (path == Path::program) { ASSERT_NE(context->GetDefaultProgram(0), nullptr); }
      const auto left = Triangle(-7, 0, 6), right = Triangle(7, 2, 5);
      S3DMaterial material;
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, left.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, right.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      const std::vector<uint32_t> reference = DrawnByPrimitives(r, {left, right});
      const uint32_t drawsBefore = context->FrameCounters().drawCalls;
      ExpectSame(reference, DrawnByBuffer(r, &buffer), 40);
      if (path == Path::program) {
        EXPECT_EQ(context->FrameCounters().drawCalls - drawsBefore, 2u) << "one draw a mesh from the GL copy";
      }
      if (!r.GetBoundProgram()) {
        EXPECT_EQ(context->GetCurrentProgram(), nullptr) << "the program was bound for the draw only";
      }
      if (path == Path::replay) { EXPECT_EQ(r.GetBoundProgram(), nullptr); }
      // A range draws its meshes only; one past the meshes draws nothing.
      const std::vector<uint32_t> rightOnly = DrawnByPrimitives(r, {right});
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      ASSERT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 1, 2), 0);
      ExpectSame(rightOnly, ReadBack(kSize, kSize), 10);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, -4, -1), 0) << "a negative first mesh is 0";
      ExpectSame(reference, ReadBack(kSize, kSize), 40);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 2, -1), 0);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 7, 3), 0);
      for (uint32_t px : ReadBack(kSize, kSize)) ASSERT_EQ(px, kBlack);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, nullptr), 3);
      // In 2D a program is bound for the draw only; the fixed-function 2D
      // fill after it lands where it should.
      r.End3DRenderer(0);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer), 0);
      EXPECT_EQ(context->GetCurrentProgram(), nullptr);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      ASSERT_EQ(r.FillRectangle(2, 3, 5, 4, 0xFF00FF00u, 0.0, 0), 0);
      const std::vector<uint32_t> px = ReadBack(kSize, kSize);
      EXPECT_EQ(px[4 * kSize + 4], 0xFF00FF00u);
      EXPECT_EQ(px[8 * kSize + 4], kBlack);
      EXPECT_EQ(px[4 * kSize + 8], kBlack);
      ASSERT_EQ(r.Begin3DRenderer(0), 0);
    });
  }
}

// Instance matrices place copies of the whole range (each over its
// homogeneous element); colours alone draw once.
TEST_F(DirectlyRendererBufferTest, InstancesPlaceCopies) {
  for (Path path : {Path::program, Path::replay}) {
    SCOPED_TRACE(NameOf(path));
    With3DTarget(path, [&](CountingRenderer& r) {
      const auto one = Triangle(0, 0, 4);
      S3DMaterial material;
      S3DRenderBuffer buffer;
      ASSERT_EQ(buffer.AddIndexedTriangleList(&material, 0, 1, 3, one.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      const S4DFloatMatrix places[3] = {Translation(-9, -8), Translation(0, 1, 2.0f), Translation(9, 8)};
      const S3DColor white[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
      const std::vector<uint32_t> three = DrawnByPrimitives(r, {Triangle(-9, -8, 4), Triangle(0, 1, 4), Triangle(9, 8, 4)});
      ExpectSame(three, DrawnByBuffer(r, &buffer, 3, places, white), 9);
      // Colours without matrices: the range once, in place.
      const std::vector<uint32_t> once = DrawnByPrimitives(r, {one});
      ExpectSame(once, DrawnByBuffer(r, &buffer, 3, nullptr, white), 3);
      // More instances than one draw's records can hold.
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &buffer, 0, -1, 0x7FFFFFFF, places, nullptr), 1);
    });
  }
}

// Three consecutive entries naming the same meshes with different
// transformations reach the renderer as one vertex buffer of three
// instances (the first at a zero offset) and draw the three copies.
TEST_F(DirectlyRendererBufferTest, ConsecutiveEntriesDrawAsInstances) {
  for (Path path : {Path::program, Path::replay}) {
    SCOPED_TRACE(NameOf(path));
    With3DTarget(path, [&](CountingRenderer& r) {
      const auto one = Triangle(0, 0, 4);
      S3DMaterial material;
      S3DRenderBuffer inner, outer;
      ASSERT_EQ(inner.AddIndexedTriangleList(&material, 0, 1, 3, one.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      const float xs[3] = {-9, 0, 9};
      for (float x : xs) {
        outer.SetMatrixTransformation(S3DMatrix(), S3DVector{x, x / 2, 0});
        ASSERT_EQ(outer.AddVertexBuffer(nullptr, 0, &inner), 0);
      }
      const std::vector<uint32_t> reference =
          DrawnByPrimitives(r, {Triangle(-9, -4.5f, 4), Triangle(0, 0, 4), Triangle(9, 4.5f, 4)});
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      r.calls.clear();
      MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
      const uint32_t drawsBefore = context->FrameCounters().drawCalls;
      ASSERT_EQ(outer.RenderBufferTo(&r, 0, 0, 0, -1, 0, nullptr, nullptr), 0);
      if (path == Path::program) {
        auto* program = static_cast<MGLOpenGLDefaultShader*>(context->SelectDefaultProgram(0x400));
        EXPECT_EQ(context->FrameCounters().drawCalls - drawsBefore, program->IsInstancing() ? 1u : 3u)
            << "one instanced draw where the program has instancing";
      }
      ASSERT_EQ(r.calls.size(), 1u);
      EXPECT_EQ(r.calls[0].vb, &inner);
      EXPECT_EQ(r.calls[0].instances, 3);
      EXPECT_EQ(r.calls[0].firstMatrix.m[0][3], 0.0f);
      ExpectSame(reference, ReadBack(kSize, kSize), 9);
    });
  }
}

// A variant buffer draws the source's meshes it enables; in
// multi-instancing mode each instance with its own variant.
TEST_F(DirectlyRendererBufferTest, VariantBuffersDrawTheirOwnMeshes) {
  for (Path path : {Path::program, Path::replay}) {
    SCOPED_TRACE(NameOf(path));
    With3DTarget(path, [&](CountingRenderer& r) {
      const auto left = Triangle(-7, 0, 5), right = Triangle(7, 0, 5);
      S3DMaterial material;
      S3DRenderBuffer source;
      ASSERT_EQ(source.AddIndexedTriangleList(&material, 0, 1, 3, left.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      ASSERT_EQ(source.AddIndexedTriangleList(&material, 0, 1, 3, right.data(), nullptr, nullptr, kColors, kTriangle),
                0);
      S3DVertexBufferInterface* variant = source.NewReferenceVariantBuffer();
      ASSERT_NE(variant, nullptr);
      ASSERT_TRUE(variant->IsKindOf(&S3DRenderVariantBuffer::m_RuntimeClass));
      ASSERT_EQ(variant->EnableToRenderMesh(1, 2, false), 0);
      SCOPED_TRACE("one mesh enabled");
      const std::vector<uint32_t> leftOnly = DrawnByPrimitives(r, {left});
      ExpectSame(leftOnly, DrawnByBuffer(r, variant), 15);

      // Two instances: the first shows the left mesh 8 up, the second the
      // right mesh 8 down.
      S3DVertexVariantBuffer* upper = source.CreateVariantBuffer();
      S3DVertexVariantBuffer* lower = source.CreateVariantBuffer();
      ASSERT_NE(upper, nullptr);
      ASSERT_NE(lower, nullptr);
      // Made as copies of the meshes' state now (mesh 1 off): each sets both.
      upper->EnableToRenderMesh(0, 1, true);
      upper->EnableToRenderMesh(1, 2, false);
      lower->EnableToRenderMesh(0, 1, false);
      lower->EnableToRenderMesh(1, 2, true);
      ASSERT_EQ(variant->EnableMultiInstancingMode(true), 0);
      ASSERT_EQ(variant->AddInstanceVariant(upper, Translation(0, -8), S3DColor{0xFFFFFFFFu, 0}), 0);
      ASSERT_EQ(variant->AddInstanceVariant(lower, Translation(0, 8), S3DColor{0xFFFFFFFFu, 0}), 0);
      SCOPED_TRACE("instances with their variants");
      const std::vector<uint32_t> both = DrawnByPrimitives(r, {Triangle(-7, -8, 5), Triangle(7, 8, 5)});
      ExpectSame(both, DrawnByBuffer(r, variant), 25);
      delete upper;
      delete lower;
      delete variant;
    });
  }
}

// Buffers that name themselves, directly or through another, end (1 from
// the replay's nesting limit, or the program skipping the nested buffer),
// and buffers with nothing behind them answer what they answer.
TEST_F(DirectlyRendererBufferTest, SelfNamingAndEmptyBuffersEnd) {
  for (Path path : {Path::program, Path::replay}) {
    SCOPED_TRACE(NameOf(path));
    With3DTarget(path, [&](CountingRenderer& r) {
      const auto one = Triangle(0, 0, 4);
      S3DMaterial material;
      S3DRenderBuffer a, b;
      ASSERT_EQ(a.AddIndexedTriangleList(&material, 0, 1, 3, one.data(), nullptr, nullptr, kColors, kTriangle), 0);
      // Ranges past the meshes recorded so far: each reaches the buffer's
      // own reference.
      ASSERT_EQ(a.AddVertexBuffer(nullptr, 0, &a, 0, 16), 0);
      ASSERT_EQ(a.AddVertexBuffer(nullptr, 0, &b, 0, 16), 0);
      ASSERT_EQ(b.AddVertexBuffer(nullptr, 0, &a, 0, 16), 0);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      const int32_t result = r.AddVertexBuffer(nullptr, 0, &a);
      EXPECT_EQ(result, path == Path::replay ? 1 : 0);
      const std::vector<uint32_t> reference = DrawnByPrimitives(r, {one});
      EXPECT_EQ(r.FillClearTarget(kBlack, 0), 0);
      r.calls.clear();
      r.AddVertexBuffer(nullptr, 0, &a);
      const Comparison c = CompareAwayFromEdges(reference, ReadBack(kSize, kSize), kSize, kBlack);
      EXPECT_LE(c.worst, 3) << "the triangle is drawn (perhaps many times over)";
      if (path == Path::replay) {
        // a, a again (refused), b, and a from b (refused).
        EXPECT_EQ(r.calls.size(), 4u) << "each buffer is played once on a nesting path";
      }
      // Deep nesting of distinct buffers ends at the depth limit.
      std::vector<std::unique_ptr<S3DRenderBuffer>> chain;
      for (uint32_t i = 0; i < 2 * MirelGL::kMaxBufferPlayNesting; ++i) {
        chain.push_back(std::make_unique<S3DRenderBuffer>());
        if (i == 0) {
          ASSERT_EQ(chain[0]->AddIndexedTriangleList(&material, 0, 1, 3, one.data(), nullptr, nullptr, kColors,
                                                     kTriangle),
                    0);
        } else {
          ASSERT_EQ(chain[i]->AddVertexBuffer(nullptr, 0, chain[i - 1].get()), 0);
        }
      }
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, chain.back().get()), path == Path::replay ? 1 : 0);
      // A variant buffer without a source and a proxy without an inner
      // buffer draw nothing.
      S3DRenderVariantBuffer orphan(nullptr, nullptr);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &orphan), 1);
      S3DVertexBuffer proxy(nullptr, false);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &proxy), 1);
      // A variant buffer without its variant shows no mesh; a proxy over
      // the buffer draws the buffer.
      S3DRenderVariantBuffer bare(&a, nullptr);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      EXPECT_EQ(r.AddVertexBuffer(nullptr, 0, &bare), 0);
      for (uint32_t px : ReadBack(kSize, kSize)) ASSERT_EQ(px, kBlack);
      S3DVertexBuffer over(&a, false);
      ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
      r.AddVertexBuffer(nullptr, 0, &over);
      EXPECT_LE(CompareAwayFromEdges(reference, ReadBack(kSize, kSize), kSize, kBlack).worst, 3);
    });
  }
}

// A renderer without a texture target draws into the device window's back
// buffer and presents it at the frame's end; a frame with nothing drawn is
// not presented.
TEST_F(DirectlyRendererBufferTest, WindowFramesArePresented) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    int32_t w = 0, h = 0;
    m_context->GetWindowSize(&w, &h);
    if (w < 8 || h < 8) GTEST_SKIP() << "no window surface to present to";
    S3DOpenGLDirectlyRenderer r;
    const MGLImageRect view(0, 0, w, h);
    ASSERT_EQ(r.AttachTargetImage(nullptr, nullptr, &view), 0);
    const uint32_t before = m_context->GetPresentedFrames();
    EXPECT_EQ(r.Finish(), 0);
    EXPECT_EQ(m_context->GetPresentedFrames(), before) << "nothing drawn";
    ASSERT_EQ(r.FillClearTarget(0xFF204060u, 0), 0);
    ASSERT_EQ(r.FillRectangle(1, 2, 4, 3, 0xFFFF0000u, 0.0, paintFunctionMove), 0);
    EXPECT_EQ(r.Finish(), 0);
    EXPECT_EQ(m_context->GetPresentedFrames(), before + 1);
    EXPECT_FALSE(r.HasDrawn());
    EXPECT_EQ(r.Finish(), 0);
    EXPECT_EQ(m_context->GetPresentedFrames(), before + 1) << "presented once";
    // The presented frame: the front buffer of a double-buffered window,
    // the one buffer of a surface without a second.
    using ReadBufferFn = void (*)(gl::GLenum);
    const auto readBuffer = reinterpret_cast<ReadBufferFn>(gl::GetProcAddress("glReadBuffer"));
    ASSERT_NE(readBuffer, nullptr);
    readBuffer(gl::FRONT);
    if (MirelGL::glGetError() != 0) readBuffer(gl::BACK);
    const std::vector<uint32_t> px = ReadBack(w, h);
    readBuffer(gl::BACK);
    // Window rows keep the top at the top: image row y is GL row h - 1 - y.
    const auto at = [&](int x, int y) { return px[size_t(h - 1 - y) * size_t(w) + size_t(x)]; };
    EXPECT_EQ(at(2, 3), 0xFFFF0000u);
    EXPECT_EQ(at(4, 4), 0xFFFF0000u);
    EXPECT_EQ(at(0, 3), 0xFF204060u);
    EXPECT_EQ(at(2, 1), 0xFF204060u);
    EXPECT_EQ(at(5, 3), 0xFF204060u);
    EXPECT_EQ(at(w - 1, h - 1), 0xFF204060u);
    r.DetachTargetImage();
  });
}

// ---- 2D against the software paint buffer ----

// Pixel centres closer than margin to the outline of the points (a convex
// polygon in order) count as edge pixels. Filtered images need 2.5: within
// two pixels of the outline the two painters' clamping of the filter to
// the image differs by up to one and a half texels.
bool NearOutline(const std::vector<S2DFloatVector>& outline, double x, double y, double margin) {
  for (size_t i = 0; i < outline.size(); ++i) {
    const S2DFloatVector a = outline[i], b = outline[(i + 1) % outline.size()];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
    if (ex * ex + ey * ey < margin * margin) return true;
  }
  return false;
}

struct PaintCase {
  const char* name;
  // Paints into either context; the outline of what it paints.
  std::function<void(MGLPaintContextInterface&, MGLImageObject* image)> paint;
  std::vector<S2DFloatVector> outline;
  int tolerance = 2;
  // The placement of a bilinear draw of the smooth gradient, whose exact
  // values GL must meet.
  const MGLAffine* linear = nullptr;
};

constexpr int32_t kPaintSide = 48;

// A gradient of at most 2 levels a texel, so nearest picks of a
// neighbouring texel stay within the tolerance.
uint32_t Smooth(int x, int y) { return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | uint32_t(x + y); }
// Every texel its own colour, 8 levels apart.
uint32_t Coarse(int x, int y) {
  return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | uint32_t((x + y) * 4);
}

std::vector<S2DFloatVector> Corners(const MGLAffine& m, double w, double h) {
  std::vector<S2DFloatVector> out;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}})
    out.push_back(m.Transform(S2DFloatVector{float(x), float(y)}));
  return out;
}

TEST_F(DirectlyRendererBufferTest, PaintMatchesTheSoftwarePaintBuffer) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLSmartImage* smooth = NewImage(24, 24, Smooth);
    MGLSmartImage* coarse = NewImage(16, 16, Coarse);
    ASSERT_NE(smooth, nullptr);
    ASSERT_NE(coarse, nullptr);
    const double angle = 30.0 * 3.14159265358979 / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    // Rotation about the image's centre (12, 12), placed at (24, 24).
    const MGLAffine rotation(c, s, -s, c, 24 - (c * 12 - s * 12), 24 - (s * 12 + c * 12));
    auto rotated = [&](uint32_t flags) {
      return [&, flags](MGLPaintContextInterface& p, MGLImageObject*) {
        MGLPaintParam param;
        param.nFlags = flags;
        param.pAffine = &rotation;
        EXPECT_EQ(p.DrawImage(param, smooth, nullptr), 0);
      };
    };
    // A warped 3 x 3 grid of 8-texel cells at (8, 8).
    std::vector<S2DFloatVector> grid;
    for (int i = 0; i <= 3; ++i)
      for (int j = 0; j <= 3; ++j) {
        const bool inner = i > 0 && i < 3 && j > 0 && j < 3;
        grid.push_back({float(8 + j * 10 + (inner ? 1.5f * (i - 1.5f) : 0)),
                        float(8 + i * 10 + (inner ? 2.0f * (j - 1.5f) : 0))});
      }
    const std::vector<PaintCase> cases = {
        {"solid fills per blend",
         [](MGLPaintContextInterface& p, MGLImageObject*) {
           EXPECT_EQ(p.FillRectangle(4, 4, 20, 12, 0xFFC02010u, 0.0, paintFunctionMove), 0);
           EXPECT_EQ(p.FillRectangle(10, 20, 20, 12, 0x80C02010u, 0.0, paintApplyAlphaMul), 0);
           EXPECT_EQ(p.FillRectangle(26, 4, 16, 14, 0xFF302010u, 0.0, paintFunctionAdd), 0);
           const S2DFloatVector tri[3] = {{30, 30}, {46, 34}, {34, 46}};
           EXPECT_EQ(p.FillPolygon(tri, 3, 0xFF10E040u, 0.0, 0), 0);
         },
         {}},
        {"image, untransformed, nearest",
         [&](MGLPaintContextInterface& p, MGLImageObject*) {
           MGLPaintParam param;
           param.nFlags = paintUnsmoothStretch;
           param.ptPaint = MGLPoint(7, 9);
           EXPECT_EQ(p.DrawImage(param, coarse, nullptr), 0);
         },
         {{7, 9}, {23, 9}, {23, 25}, {7, 25}}},
        {"image, untransformed, bilinear",
         [&](MGLPaintContextInterface& p, MGLImageObject*) {
           MGLPaintParam param;
           param.nFlags = paintSmoothStretch;
           param.ptPaint = MGLPoint(20, 17);
           EXPECT_EQ(p.DrawImage(param, coarse, nullptr), 0);
         },
         {{20, 17}, {36, 17}, {36, 33}, {20, 33}}},
        {"image rotated, nearest", rotated(paintUnsmoothStretch), Corners(rotation, 24, 24)},
        // The paint buffer's transformed draws sample about one texel
        // lower in x and y than the exact position (its nearest pick at
        // the rotation's centre is texel (11, 11) where (12, 12) lies),
        // which the filtered gradient turns into 3 levels.
        {"image rotated, bilinear", rotated(paintSmoothStretch), Corners(rotation, 24, 24), 3, &rotation},
        {"mesh grid",
         [&](MGLPaintContextInterface& p, MGLImageObject*) {
           MGLPaintParam param;
           param.nFlags = paintSmoothStretch;
           EXPECT_EQ(p.DrawMesh(grid.data(), nullptr, 3, 3, param, smooth, nullptr), 0);
         },
         {grid[0], grid[3], grid[15], grid[12]},
         3},
    };
    for (const PaintCase& k : cases) {
      SCOPED_TRACE(k.name);
      MGLSmartImage* soft = NewImage(kPaintSide, kPaintSide, [](int, int) { return 0u; });
      MGLSmartImage* hard = NewImage(kPaintSide, kPaintSide, [](int, int) { return 0u; });
      {
        MGLPaintBuffer software;
        ASSERT_EQ(software.AttachTargetImage(soft, nullptr, nullptr), 0);
        ASSERT_EQ(software.FillClearTarget(0xFF406080u, 0), 0);
        k.paint(software, nullptr);
        software.Finish();
        software.DetachTargetImage();
      }
      S3DOpenGLDirectlyRenderer r;
      ASSERT_EQ(r.AttachTargetImage(hard, nullptr, nullptr), 0);
      ASSERT_EQ(r.FillClearTarget(0xFF406080u, 0), 0);
      k.paint(r, nullptr);
      const std::vector<uint32_t> gpu = ReadBack(kPaintSide, kPaintSide);
      r.DetachTargetImage();
      const std::vector<uint32_t> cpu = ImagePixels(soft);
      ASSERT_EQ(cpu.size(), gpu.size());
      int worst = 0, compared = 0, painted = 0, exact = 0;
      int wx = -1, wy = -1;
      for (int32_t y = 0; y < kPaintSide; ++y) {
        for (int32_t x = 0; x < kPaintSide; ++x) {
          const double cx = x + 0.5, cy = y + 0.5;
          bool edge = false;
          if (k.outline.empty()) {
            // Fills: a pixel whose neighbours all match it in the software
            // result lies away from the fills' edges.
            for (int dy = -1; dy <= 1 && !edge; ++dy)
              for (int dx = -1; dx <= 1 && !edge; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= kPaintSide || ny >= kPaintSide) continue;
                edge = cpu[size_t(ny) * kPaintSide + nx] != cpu[size_t(y) * kPaintSide + x];
              }
          } else {
            edge = NearOutline(k.outline, cx, cy, 2.5);
          }
          if (edge) continue;
          const size_t i = size_t(y) * kPaintSide + size_t(x);
          ++compared;
          painted += cpu[i] != 0xFF406080u;
          // Blended fills: GL's blend functions apply to the target's alpha
          // too (sa * sa + da (1 - sa) for the alpha product), the paint
          // buffer keeps sa + da (1 - sa): colours only there.
          const uint32_t mask = k.outline.empty() ? 0x00FFFFFFu : 0xFFFFFFFFu;
          const int d = Difference(cpu[i] & mask, gpu[i] & mask);
          if (d > worst) worst = d, wx = x, wy = y;
          if (k.linear) {
            // A linear gradient filters to itself: the exact value at the
            // pixel centre's image position.
            MGLAffine inverse;
            inverse.InverseOf(*k.linear);
            const S2DFloatVector uv = inverse.Transform(S2DFloatVector{float(cx), float(cy)});
            const double u = uv.x - 0.5, v = uv.y - 0.5;
            if (u >= 0 && v >= 0 && u <= 23 && v <= 23) {
              const int er = int(std::lround(2 * u)), eg = int(std::lround(2 * v)), eb = int(std::lround(u + v));
              const int a = std::max({std::abs(Channel(gpu[i], 16) - er), std::abs(Channel(gpu[i], 8) - eg),
                                      std::abs(Channel(gpu[i], 0) - eb)});
              exact = std::max(exact, a);
            }
          }
        }
      }
      EXPECT_LE(exact, 1) << "GL against the exact filtered value";
      EXPECT_LE(worst, k.tolerance) << "at " << wx << "," << wy << std::hex << " software "
                          << (wx >= 0 ? cpu[size_t(wy) * kPaintSide + wx] : 0) << " GL "
                          << (wx >= 0 ? gpu[size_t(wy) * kPaintSide + wx] : 0);
      EXPECT_GT(painted, 100) << "the case paints";
      EXPECT_GT(compared, kPaintSide * kPaintSide / 2);
      delete soft;
      delete hard;
    }
    delete smooth;
    delete coarse;
  });
}

}  // namespace
namespace s3d_opengl_directly_renderer_buffer_test {

// Counts texture binds and parameter calls while it lives.
struct TextureCalls {
  static inline int binds = 0, parameters = 0;
  static inline decltype(MirelGL::glBindTexture) bind;
  static inline decltype(MirelGL::glTexParameteri) parameter;
  TextureCalls() {
    binds = parameters = 0;
    bind = MirelGL::glBindTexture;
    parameter = MirelGL::glTexParameteri;
    MirelGL::glBindTexture = [](gl::GLenum target, gl::GLuint name) {
      ++binds;
      bind(target, name);
    };
    MirelGL::glTexParameteri = [](gl::GLenum target, gl::GLenum name, gl::GLint value) {
      ++parameters;
      parameter(target, name, value);
    };
  }
  ~TextureCalls() {
    MirelGL::glBindTexture = bind;
    MirelGL::glTexParameteri = parameter;
  }
};

void FillImage(MGLImageObject* image, uint32_t argb) {
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockWrite, nullptr));
  ASSERT_NE(p, nullptr);
  for (int32_t y = 0; y < image->GetHeight(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(p + int64_t(y) * info.pitchLine);
    for (int32_t x = 0; x < image->GetWidth(); ++x) row[x] = argb;
  }
  image->UnlockBuffer(MGLImageObject::lockWrite);
}

// Consecutive draws of one image leave its texture bound (no bind, no
// parameter call), and still show what the image holds when its pixels
// change, another image or a fill comes between, or 3D draws in between.
TEST_F(DirectlyRendererBufferTest, RepeatedImageDrawsKeepTheirTexture) {
  OnDevice([&] {
    platform::LibraryStartupLeaks mesaDraw;
    MGLSmartImage* target = NewImage(kSize, kSize, [](int, int) { return 0u; });
    MGLSmartImage* a = NewImage(4, 4, [](int, int) { return 0xFFFF0000u; });
    MGLSmartImage* b = NewImage(4, 4, [](int, int) { return 0xFF0000FFu; });
    S3DOpenGLDirectlyRenderer r;
    ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
    ASSERT_EQ(r.FillClearTarget(kBlack, 0), 0);
    MGLPaintParam param;
    param.nFlags = paintUnsmoothStretch;
    const auto draw = [&](MGLImageObject* image, int32_t x, int32_t y) {
      param.ptPaint = MGLPoint(x, y);
      EXPECT_EQ(r.DrawImage(param, image, nullptr), 0);
    };
    const auto at = [&](int x, int y) { return ReadBack(kSize, kSize)[size_t(y) * kSize + size_t(x)]; };
    draw(a, 0, 0);
    {
      TextureCalls calls;
      for (int i = 1; i < 8; ++i) draw(a, i * 4, 0);
      EXPECT_EQ(TextureCalls::binds, 0);
      EXPECT_EQ(TextureCalls::parameters, 0);
    }
    EXPECT_EQ(at(29, 1), 0xFFFF0000u);
    FillImage(a, 0xFF00FF00u);
    draw(a, 0, 4);
    EXPECT_EQ(at(1, 5), 0xFF00FF00u) << "changed pixels drawn";
    draw(b, 4, 4);
    draw(a, 8, 4);
    ASSERT_EQ(r.FillRectangle(12, 4, 4, 4, 0xFFFFFFFFu, 0.0, paintFunctionMove), 0);
    draw(a, 16, 4);
    param.nFlags = paintSmoothStretch;
    draw(a, 20, 4);
    param.nFlags = paintUnsmoothStretch;
    const std::vector<uint32_t> before3D = ReadBack(kSize, kSize);
    const uint32_t expect[6] = {0xFF00FF00u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFFFFFFu, 0xFF00FF00u, 0xFF00FF00u};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(before3D[size_t(5) * kSize + size_t(k * 4 + 1)], expect[k]) << "draw " << k;
    // A 3D triangle over the whole target, then the image again.
    const S4DFloatVector tri[3] = {{-100, -100, 10, 1}, {100, -100, 10, 1}, {0, 100, 10, 1}};
    S3DMaterial material;
    ASSERT_EQ(r.Begin3DRenderer(0), 0);
    ASSERT_EQ(r.AddIndexedPrimitive(&material, 0, primitiveTriangle, 3, 3, tri, nullptr, nullptr, kColors, nullptr), 0);
    r.End3DRenderer(0);
    draw(a, 24, 4);
    EXPECT_EQ(at(25, 5), 0xFF00FF00u) << "after 3D";
    EXPECT_EQ(at(21, 5), kOrange) << "the triangle covers the earlier draws";
    r.DetachTargetImage();
    delete a;
    delete b;
    delete target;
  });
}

}  // namespace
