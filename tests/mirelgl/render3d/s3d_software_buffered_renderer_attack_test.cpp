// Hostile uses of the software buffered renderer: counts that lie, views
// out of range, recording while other threads flush and detach.
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "support/heap_balance.h"


namespace s3d_software_buffered_renderer_attack_test {
using namespace MirelGL;

constexpr int32_t kW = 24, kH = 16;

std::unique_ptr<MGLImage> NewImage() {
  std::unique_ptr<MGLImage> img(new MGLImage);
  EXPECT_EQ(img->CreateImage(kW, kH, formatARGB, 32, 0), 0);
  return img;
}

// The pixel at (x, y) of a 32-bit image.
uint32_t PixelAt(MGLImageObject* img, int32_t x, int32_t y) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockRead);
  uint32_t v = 0;
  std::memcpy(&v, rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, 4);
  return v;
}

void FillWith(MGLImageObject* img, uint32_t value) {
  MGLImageBuffer rec;
  MGLImageBufferLock lock(img, rec, MGLImageObject::lockReadWrite);
  for (int32_t y = 0; y < rec.info.height; ++y)
    for (int32_t x = 0; x < rec.info.width; ++x)
      std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + intptr_t(x) * 4, &value, 4);
}

S3DMaterial Material(uint32_t rgb) {
  S3DSurfaceAttribute a;
  a.colorBase = S3DColor{0x00FFFFFFu, rgb};
  return S3DMaterial(a);
}

// A renderer over fresh images, looking at a few vertices in front of it.
struct Scene {
  std::unique_ptr<MGLImage> color = NewImage();
  std::unique_ptr<MGLImage> depth = NewImage();
  S3DMaterial red = Material(0x200000);
  S4DFloatVector v[4] = {{-5, -5, 20, 1}, {5, -5, 20, 1}, {-5, 5, 20, 1}, {5, 5, 20, 1}};
  void Setup(S3DRenderContextInterface& rc) {
    ASSERT_EQ(rc.AttachTargetImage(color.get(), depth.get(), nullptr), 0);
    const float screen[3] = {float(kW) / 2, float(kH) / 2, 20.0f};
    rc.SetProjectionScreen(screen, 1.0, 1.0);
  }
};

// Every test here is checked by the shared leak check of the engine heaps
// (stock threads the playback starts are the pool it allows for).
class SoftwareBufferedAttack : public ::testing::Test {};

// Counts and indices that do not match the vertices given: refused or
// drawn in part, never read past the arrays, nothing left behind.
TEST_F(SoftwareBufferedAttack, LyingCountsAreRefusedOrClipped) {
  const uint32_t past[3] = {0, 1, 7};              // an index past the four vertices
  const uint32_t huge[3] = {0, UINT32_MAX, 2};     // the largest index
  const uint32_t one[1] = {0};
  struct Case {
    const char* name;
    int32_t type;
    uint32_t countIndex, countVertex;
    const uint32_t* index;
    bool withVertices;
  };
  const Case cases[] = {
      {"index past the vertices", 4, 3, 4, past, true},
      {"largest index", 4, 3, 4, huge, true},
      {"no vertices with indices", 4, 3, 0, one, true},
      {"null vertices", 4, 3, 4, past, false},
      {"strip of one vertex", 5, 1, 1, nullptr, true},
      {"strip of two vertices", 5, 2, 2, nullptr, true},
      {"indexed strip of one", 5, 1, 4, one, true},
      {"no indices at all", 4, 0, 4, nullptr, true},
      {"more indices than the array, no array", 4, 300, 4, nullptr, true},
      {"unknown primitive", 99, 3, 4, past, true},
      {"negative primitive", -1, 3, 4, past, true},
      {"list of two indices", 4, 2, 4, past, true},
  };
  for (const Case& c : cases) {
    Scene scene;
    {
      S3DSoftwareBufferedRenderer renderer;
      scene.Setup(renderer);
      renderer.AddIndexedPrimitive(&scene.red, 0x2, c.type, c.countIndex, c.countVertex,
                                   c.withVertices ? scene.v : nullptr, nullptr, nullptr, nullptr, c.index);
      renderer.AddIndexedPrimitive(&scene.red, 0, c.type, c.countIndex, c.countVertex,
                                   c.withVertices ? scene.v : nullptr, nullptr, nullptr, nullptr, c.index);
      renderer.Flush();
      renderer.Finish();
      EXPECT_TRUE(renderer.IsRecordingEmpty()) << c.name;
      renderer.DetachTargetImage();
    }
  }
  // Triangle and strip counts at the 32-bit edges with tiny arrays.
  for (uint32_t count : {0u, 1u, UINT32_MAX / 3, UINT32_MAX / 3 + 1, UINT32_MAX - 2, UINT32_MAX}) {
    Scene scene;
    S3DSoftwareBufferedRenderer renderer;
    scene.Setup(renderer);
    renderer.AddIndexedTriangleList(&scene.red, 0, count, 0, scene.v, nullptr, nullptr, nullptr, nullptr);
    renderer.AddTriangleStrip(&scene.red, 0, count, nullptr, nullptr, nullptr, nullptr);
    renderer.Finish();
    renderer.DetachTargetImage();
  }
}

// A vertex buffer played with ranges and instance counts that lie.
TEST_F(SoftwareBufferedAttack, VertexBufferRangesAndInstancesThatLie) {
  struct Case {
    int32_t first, end, instances;
    bool withMatrices;
  };
  const Case cases[] = {
      {0, -1, 0, false},        {-5, -1, 0, false},      {0, INT32_MAX, 0, false}, {INT32_MIN, INT32_MAX, 0, false},
      {3, 1, 0, false},         {INT32_MAX, -1, 0, false}, {0, -1, 1, false},     {0, -1, -7, true},
      {0, -1, INT32_MAX, false}, {0, -1, INT32_MIN, true}, {0, -1, 2, true},
  };
  const S4DFloatMatrix matrices[2] = {};
  const S3DColor colors[2] = {};
  const uint32_t index[6] = {0, 1, 2, 1, 3, 2};
  for (const Case& c : cases) {
    Scene scene;
    S3DVertexBuffer vb;
    vb.AddIndexedTriangleList(&scene.red, 0, 2, 4, scene.v, nullptr, nullptr, nullptr, index);
    vb.AddTriangleStrip(&scene.red, 0, 2, scene.v, nullptr, nullptr, nullptr);
    S3DSoftwareBufferedRenderer renderer;
    scene.Setup(renderer);
    renderer.AddVertexBuffer(&scene.red, 0, &vb, c.first, c.end, c.instances, c.withMatrices ? matrices : nullptr,
                             c.withMatrices ? colors : nullptr);
    renderer.Finish();
    EXPECT_TRUE(renderer.IsRecordingEmpty()) << c.first << " " << c.end << " " << c.instances;
    renderer.DetachTargetImage();
  }
}

// What was recorded for one target is drawn into it, not into the target
// attached after it without a flush in between.
TEST_F(SoftwareBufferedAttack, ARecordingGoesToTheTargetItWasMadeFor) {
  for (uint32_t flags : {0u, 0x2u}) {  // through the pending batch, and recorded at once
    Scene first, second;
    const float far = 1e30f;
    uint32_t farBits;
    std::memcpy(&farBits, &far, 4);
    for (Scene* s : {&first, &second}) {
      FillWith(s->color.get(), 0xFF000000u);
      FillWith(s->depth.get(), farBits);
    }
    S3DSoftwareBufferedRenderer renderer;
    first.Setup(renderer);
    renderer.AddTriangleStrip(&first.red, flags, 2, first.v, nullptr, nullptr, nullptr);
    ASSERT_EQ(renderer.AttachTargetImage(second.color.get(), second.depth.get(), nullptr), 0);
    renderer.Finish();
    EXPECT_NE(PixelAt(first.color.get(), kW / 2, kH / 2), 0xFF000000u) << flags;
    EXPECT_EQ(PixelAt(second.color.get(), kW / 2, kH / 2), 0xFF000000u) << flags;
    renderer.DetachTargetImage();
  }
}

// Views outside -1..1, parallax not finite and buffer sizes at the edges:
// refused or kept sane; the next scene still plays back.
TEST_F(SoftwareBufferedAttack, ViewsParallaxAndBufferSizesAtTheEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  Scene scene;
  S3DSoftwareBufferedRenderer renderer;
  scene.Setup(renderer);
  for (int32_t view : {2, -2, INT32_MAX, INT32_MIN}) EXPECT_EQ(renderer.SelectParallaxView(view), 1) << view;
  for (double p : {nan, inf, -inf, 1e308}) {
    renderer.SetParallax(p, p, p);
    for (int32_t view : {-1, 0, 1}) {
      renderer.SelectParallaxView(view);
      renderer.AddTriangleStrip(&scene.red, 0x2, 2, scene.v, nullptr, nullptr, nullptr);
    }
    renderer.Flush();
  }
  const MGLSize sizes[] = {{0, 0}, {-1, -1}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {1, INT32_MAX}};
  for (const MGLSize& size : sizes) {
    EXPECT_EQ(renderer.SetRenderingBufferSize(size), 0);
    renderer.AddTriangleStrip(&scene.red, 0, 2, scene.v, nullptr, nullptr, nullptr);
    renderer.Flush();
  }
  renderer.SetParallax(0, 1, 0);
  renderer.SelectParallaxView(-1);
  const uint64_t before = renderer.EmbeddedRenderer().CountDrawnTriangles();
  renderer.AddTriangleStrip(&scene.red, 0x2, 2, scene.v, nullptr, nullptr, nullptr);
  renderer.Finish();
  EXPECT_GT(renderer.EmbeddedRenderer().CountDrawnTriangles(), before);
  renderer.DetachTargetImage();
}

// Recorders add while another thread flushes, finishes, clears and moves
// the target: no crash, and every buffer given back afterwards.
TEST_F(SoftwareBufferedAttack, RecordingWhileAnotherThreadFlushesAndDetaches) {
  Scene scene;
  S3DSoftwareBufferedRenderer renderer;
  scene.Setup(renderer);
  std::atomic<bool> stop{false};
  std::vector<std::thread> recorders;
  for (int t = 0; t < 2; ++t)
    recorders.emplace_back([&, t] {
      for (int i = 0; i < 300 && !stop; ++i) {
        renderer.AddTriangleStrip(&scene.red, (i + t) % 2 ? 0x2 : 0, 2, scene.v, nullptr, nullptr, nullptr);
        renderer.AddIndexedPrimitive(&scene.red, 0, 4, 3, 4, scene.v, nullptr, nullptr, nullptr, nullptr);
      }
    });
  for (int i = 0; i < 60; ++i) {
    switch (i % 4) {
      case 0: renderer.Flush(); break;
      case 1: renderer.Finish(); break;
      case 2: renderer.FillClearTarget(0xFF000000u, i % 8 == 2 ? 0 : 1); break;
      default:
        renderer.DetachTargetImage();
        renderer.AttachTargetImage(scene.color.get(), scene.depth.get(), nullptr);
        break;
    }
  }
  stop = true;
  for (auto& t : recorders) t.join();
  renderer.Finish();
  EXPECT_TRUE(renderer.IsRecordingEmpty());
  renderer.DetachTargetImage();
}

// A stereo playback shifts each eye's screen centre by the screen delta;
// what is drawn after it must see the projection as it was set, whatever
// the delta (a huge one made every later picture miss the target).
TEST_F(SoftwareBufferedAttack, StereoPlaybackGivesTheProjectionBack) {
  for (double delta : {4.0, -3.0, 1e308, std::numeric_limits<double>::infinity()}) {
    Scene scene;
    S3DSoftwareBufferedRenderer renderer;
    scene.Setup(renderer);
    renderer.SetParallax(0.5, 1.0, delta);
    for (int32_t view : {0, 1}) {
      renderer.SelectParallaxView(view);
      renderer.AddTriangleStrip(&scene.red, 0x2, 2, scene.v, nullptr, nullptr, nullptr);
    }
    renderer.Flush();
    float screen[3] = {0, 0, 0};
    double zScale = 0, aspect = 0;
    renderer.EmbeddedRenderer().GetProjectionScreen(screen, zScale, aspect);
    EXPECT_EQ(screen[0], float(kW) / 2) << delta;
    EXPECT_EQ(screen[1], float(kH) / 2) << delta;
    renderer.SetParallax(0, 1, 0);
    renderer.SelectParallaxView(-1);
    const uint64_t before = renderer.EmbeddedRenderer().CountDrawnTriangles();
    renderer.AddTriangleStrip(&scene.red, 0x2, 2, scene.v, nullptr, nullptr, nullptr);
    renderer.Finish();
    EXPECT_EQ(renderer.EmbeddedRenderer().CountDrawnTriangles(), before + 2) << delta;
    renderer.DetachTargetImage();
  }
}

}  // namespace
