// The renderer's render threads: every thread mode and banding draws the
// pixels and depths of the calling-thread drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/waitable.h"
#include "simd/e3d_render_polygon.h"
#include "simd/zgl_ray_trace.h"
#include "tests/simd/mesh_description.h"
#include "tests/simd/processor_forms.h"
#include "tests/support/eventually.h"
#include "tests/support/heap_balance.h"
#include "zsl/zsl_stack_heap.h"

namespace e3d_render_threads_test {

using mesh_test::Mesh;

constexpr int32_t kWidth = 256, kHeight = 128;

// Restores the platform's processor count after a test that replaced it.
struct ProcessorCount {
  explicit ProcessorCount(int32_t n) { E3DRenderPolygon::SetProcessorCountForTesting(n); }
  ~ProcessorCount() { E3DRenderPolygon::SetProcessorCountForTesting(-1); }
};

// Overlapping triangles of several colours and depths across the whole
// target, so every band draws pieces of several of them.
class E3DRenderThreadsTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_stacks = zslStackHeapCountLive();
    for (int i = 0; i < 6; ++i) {
      surfaces[i].color = 0x00203040u + 0x00251A0Fu * i;
      surfaces[i].farDepth = 1e30f;
      const float z = 10.0f + i, s = 1.0f + 0.4f * i, dx = -3.0f + i;
      meshes.emplace_back(E3D_PRIM_MESH, &surfaces[i],
                          std::vector<E3D_FLOAT_VECTOR>{{dx - s, -2 * s, z, 0}, {dx + 2 * s, -s, z + 1, 0},
                                                        {dx, 3 * s, z - 1, 0}},
                          std::vector<E3D_VERTEX_DATA>{}, std::vector<std::vector<uint32_t>>{{0, 1, 2}});
    }
    // One mesh of many faces across the view, tilted in depth.
    std::vector<E3D_FLOAT_VECTOR> grid;
    std::vector<std::vector<uint32_t>> faces;
    for (int j = 0; j <= 4; ++j)
      for (int i = 0; i <= 4; ++i) grid.push_back({-4.5f + 2.2f * i, -2.8f + 1.3f * j, 12.0f + 0.7f * i - 0.4f * j, 0});
    for (uint32_t j = 0; j < 4; ++j)
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t a = j * 5 + i;
        faces.push_back({a, a + 1, a + 6});
        faces.push_back({a, a + 6, a + 5});
      }
    meshes.emplace_back(E3D_PRIM_MESH, &surfaces[5], grid, std::vector<E3D_VERTEX_DATA>{}, faces);
    // Small single polygons scattered over the view, some reaching past
    // its edges, some with vertex colours: most lie in few bands.
    uint32_t x = 12345;
    auto next = [&x] {
      x = x * 1103515245u + 12345u;
      return float((x >> 8) & 0xffff) / 65536.0f;
    };
    points.resize(3 * kPolygons);
    polygons.resize(kPolygons);
    for (int i = 0; i < kPolygons; ++i) {
      const float cx = -5.0f + 10.0f * next(), cy = -3.0f + 6.0f * next(), z = 8.0f + 8.0f * next();
      const float r = 0.05f + 0.4f * next();
      auto& poly = polygons[size_t(i)];
      poly.header = {i % 3 == 0 ? E3D_PRIM_COLORS : 0u, &surfaces[i % 6], 3, 0};
      for (int k = 0; k < 3; ++k) {
        const float a = 6.2831853f * (next() + float(k)) / 3.0f;
        points[size_t(3 * i + k)] = {cx + r * std::cos(a), cy + r * std::sin(a), z + 0.3f * float(k), 0};
        poly.vertices[k].position = &points[size_t(3 * i + k)];
        poly.vertices[k].normal = nullptr;
        poly.vertices[k].data.color = {0, 0x00402010u * uint32_t(k + 1)};
      }
    }
  }
  void TearDown() override {
    EXPECT_EQ(zslStackHeapCountLive(), m_stacks);
    HeapBalancedTest::TearDown();
  }
  static void Image(ZGL_IMAGE_INFO* i, uint32_t* p, int32_t width = kWidth, int32_t height = kHeight) {
    *i = ZGL_IMAGE_INFO{};
    i->size = ZGL_IMAGE_INFO_PLAIN;
    i->pixels = reinterpret_cast<uint8_t*>(p);
    i->width = width;
    i->height = height;
    i->bitsPerPixel = 32;
    i->pitch = width * 4;
    i->imageBytes = width * 4 * height;
  }
  void ExpectBandsDrawTheCallingThreadImage(const std::vector<Forms>& formSets);
  // Draws the scene with the given mode and band rows; pixels then depths.
  // Other sizes scale the projection with the height.
  std::vector<uint32_t> Draw(int32_t mode, int32_t bandRows, uint32_t* entries = nullptr, int32_t width = kWidth,
                             int32_t height = kHeight) {
    std::vector<uint32_t> pixels(size_t(width) * height, 0x00102030), depths(size_t(width) * height, 0x7F000000);
    ZGL_IMAGE_INFO target, depth;
    Image(&target, pixels.data(), width, height);
    Image(&depth, depths.data(), width, height);
    const float scaled[3] = {width / 2.0f, height / 2.0f, 64.0f * height / kHeight};
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(&target, nullptr, &depth, scaled, 0x4000, 0, mode), 0);
    if (entries) *entries = r.GetRenderThreadCount();
    for (int frame = 0; frame < 2; ++frame) {
      for (const Mesh& m : meshes) EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
      for (const Triangle& t : polygons) EXPECT_EQ(r.AddPrimitive(&t.header, nullptr, 0, 0, nullptr), 0);
      r.PrepareRender();
      EXPECT_EQ(r.Render(nullptr, false, bandRows), 0);
      r.ClearPolygons();
    }
    pixels.insert(pixels.end(), depths.begin(), depths.end());
    return pixels;
  }
  const float projection[3] = {kWidth / 2, kHeight / 2, 64};
  E3D_SURFACE_ATTRIBUTE surfaces[6]{};
  std::vector<Mesh> meshes;
  struct Triangle {
    E3D_PRIMITIVE_HEADER header;
    E3D_POLYGON_VERTEX vertices[3];
  };
  static constexpr int kPolygons = 300;
  std::vector<E3D_FLOAT_VECTOR> points;
  std::vector<Triangle> polygons;
  uint32_t m_stacks = 0;
  ScopedForms m_forms{Forms::Sse};
};

TEST_F(E3DRenderThreadsTest, EntryCountsFollowTheModeAndTheProcessors) {
  struct Case {
    int32_t mode, processors;
    uint32_t entries;
  };
  // Mode 2 has a worker even on one processor; an unknown count still
  // keeps the caller.
  const Case cases[] = {{1, 4, 1}, {2, 1, 2}, {2, 0, 2}, {3, 4, 4}, {3, 0, 1}, {7, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.processors);
    ProcessorCount pc(c.processors);
    uint32_t entries = 0;
    Draw(c.mode, 0, &entries);
    EXPECT_EQ(entries, c.entries);
  }
}

// Workers below the processor count ask for the highest priority (a no-op
// without privilege), those beyond it get the lowest, which always works.
TEST_F(E3DRenderThreadsTest, WorkersBeyondTheProcessorsRunAtTheLowestPriority) {
  struct Case {
    int32_t mode, processors;
    std::vector<int32_t> priorities;
  };
  const Case cases[] = {{2, 1, {0, -1}}, {2, 2, {0, 1}}, {3, 3, {0, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.processors);
    ProcessorCount pc(c.processors);
    std::vector<uint32_t> pixels(kWidth * kHeight);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, c.mode), 0);
    ASSERT_EQ(r.GetRenderThreadCount(), c.priorities.size());
    EXPECT_EQ(r.GetRenderThread(0)->thread, 0u);
    for (uint32_t i = 0; i < c.priorities.size(); ++i) {
      EXPECT_EQ(r.GetRenderThread(i)->priority, c.priorities[i]);
      if (c.priorities[i] < 0) {
        EXPECT_TRUE(r.GetRenderThread(i)->priorityTaken);
      }
    }
  }
}

// Under a set of kernel forms (SSE, MMX only, plain), the bands draw what
// the calling thread draws with the same forms.
void E3DRenderThreadsTest::ExpectBandsDrawTheCallingThreadImage(const std::vector<Forms>& formSets) {
  for (Forms form : formSets) {
    SCOPED_TRACE(form == Forms::Sse ? "SSE forms" : form == Forms::MmxOnly ? "MMX forms" : "plain forms");
    ScopedForms forms(form);
    const std::vector<uint32_t> expected = Draw(1, 0);
    ASSERT_NE(expected[(kHeight / 2) * kWidth + kWidth / 2], 0x00102030u);  // something was drawn
    struct Case {
      int32_t mode, processors, bandRows;
    };
    // 256 wide: 16 rows per thread, so 4 entries take 4 static bands of 32
    // rows; band rows below 32 choose dynamic bands, 32 and above static ones.
    const Case cases[] = {{2, 1, 0}, {2, 2, 5}, {3, 4, 0}, {3, 4, 1}, {3, 4, 7}, {3, 4, 32},
                          {3, 4, 31}, {3, 3, 0}, {3, 3, 1000}, {3, 0, 0}, {3, 0, 8}, {3, 16, 3}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.mode << " " << c.processors << " " << c.bandRows);
      ProcessorCount pc(c.processors);
      const std::vector<uint32_t> got = Draw(c.mode, c.bandRows);
      int shown = 0;
      for (size_t i = 0; i < got.size() && shown < 8; ++i)
        if (got[i] != expected[i]) {
          ++shown;
          ADD_FAILURE() << "at " << (i >= size_t(kWidth * kHeight) ? "depth " : "pixel ") << (i % (kWidth * kHeight)) % kWidth
                        << "," << (i % (kWidth * kHeight)) / kWidth << std::hex << " " << got[i] << " != " << expected[i];
        }
    }
  }
}

TEST_F(E3DRenderThreadsTest, EveryModeAndBandingDrawsTheCallingThreadImage) {
  ExpectBandsDrawTheCallingThreadImage({Forms::Sse, Forms::MmxOnly, Forms::Plain});
}

// The shared (traced) pass: every entry claims rows of the target and
// traces them with a copy of its ray scene; each pixel is traced once and
// the image is the calling thread's in every mode.
TEST_F(E3DRenderThreadsTest, TheSharedPassRunsOnEveryEntryAndDrawsTheCallingThreadImage) {
  for (E3D_SURFACE_ATTRIBUTE& s : surfaces) {
    s.flags = 1;
    s.diffuse = 256;
    s.ambientLevel = 64;
  }
  // Pixels, and the rows each entry traced (entry 0: the caller's).
  auto trace = [&](int32_t mode, std::vector<uint32_t>* traced) {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0x00102030);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, mode), 0);
    RenderKernelTable* ctx = r.GetRenderContext();
    ctx->slots.SetRenderFlags(ctx, 0x70);
    r.effectEnabled = 1;
    const ZGLRayOptions options{0x31, 1000, 1000, 2, 0};
    EXPECT_EQ(r.SetParameterRecord(&options), 0);
    E3D_LIGHT_DESC light{};
    light.type = E3D_LIGHT_DIRECTIONAL;
    light.color[0] = light.color[1] = light.color[2] = 255;
    light.intensity = 1;
    light.vector[0] = 0.3f, light.vector[1] = 1, light.vector[2] = 0.5f;
    r.SetLights(1, &light);
    // Two frames: the second reuses the entries and their copies.
    for (int frame = 0; frame < 2; ++frame) {
      for (const Mesh& m : meshes) EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
      r.PrepareRender();
      EXPECT_EQ(r.Render(nullptr, true, 0), 0);
      traced->assign(r.GetRenderThreadCount(), 0);
      ctx->slots.GetRayStatus(ctx, &(*traced)[0]);
      for (uint32_t i = 1; i < r.GetRenderThreadCount(); ++i) {
        RenderKernelTable* w = r.GetRenderThread(i)->context;
        w->slots.GetRayStatus(w, &(*traced)[i]);
      }
      r.ClearPolygons();
    }
    return pixels;
  };
  std::vector<uint32_t> traced;
  const std::vector<uint32_t> expected = trace(1, &traced);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0], uint32_t(kWidth * kHeight));
  ASSERT_EQ(expected[(kHeight / 2) * kWidth + kWidth / 2] >> 24, 0xFFu);  // a traced hit
  struct Case {
    int32_t mode, processors;
  };
  const Case cases[] = {{2, 1}, {2, 2}, {3, 4}, {3, 3}, {3, 0}, {3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.processors);
    ProcessorCount pc(c.processors);
    // Whether a worker wakes before the caller has claimed every row is up
    // to the scheduler: some frame shows it.
    bool workersTraced = false;
    for (int attempt = 0; attempt < 20 && !workersTraced; ++attempt) {
      const std::vector<uint32_t> got = trace(c.mode, &traced);
      EXPECT_TRUE(got == expected);
      uint32_t total = 0;
      for (uint32_t n : traced) total += n;
      EXPECT_EQ(total, uint32_t(kWidth * kHeight));  // each pixel once
      workersTraced = traced.size() == 1 || total != traced[0];
      if (got != expected) break;
    }
    EXPECT_TRUE(workersTraced);
  }
}

// Targets whose static bands hold the whole image (100 x 10: 40 rows a band
// for 10 rows), or many bands of few rows (1024 x 768: 4 rows, ending on the
// last row exactly), and a row wider than a band's pixels (5000 x 3: one row
// a band): bands cut across the triangles' edges wherever they fall.
TEST_F(E3DRenderThreadsTest, BandGeometryAtTargetEdges) {
  const struct {
    int32_t width, height;
  } sizes[] = {{100, 10}, {1024, 768}, {5000, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const std::vector<uint32_t> expected = Draw(1, 0, nullptr, size.width, size.height);
    const size_t centre = size_t(size.height / 2) * size.width + size.width / 2;
    ASSERT_NE(expected[centre], 0x00102030u);
    for (const int32_t bandRows : {0, 1, 3, 7}) {
      ProcessorCount pc(4);
      const std::vector<uint32_t> got = Draw(3, bandRows, nullptr, size.width, size.height);
      ASSERT_EQ(got.size(), expected.size());
      size_t differing = 0, first = got.size();
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) {
          ++differing;
          if (first == got.size()) first = i;
        }
      EXPECT_EQ(differing, 0u) << "band rows " << bandRows << ", first at " << first;
    }
  }
}

// A list that cannot grow drops the polygon and says so.
class FullListRenderer : public E3DRenderPolygon {
 public:
  void Fill(void** items) { m_lists[kListDraw][m_nBufferIndex] = POLYGON_LIST{0x20000000u, 0x20000000u, items}; }
  void Empty() { m_lists[kListDraw][m_nBufferIndex] = POLYGON_LIST{}; }
};

TEST_F(E3DRenderThreadsTest, APrimitiveDroppedByAFullListAnswersOne) {
  std::vector<uint32_t> pixels(kWidth * kHeight);
  ZGL_IMAGE_INFO target;
  Image(&target, pixels.data());
  FullListRenderer r;
  ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 4, 1), 0);
  void* items[1] = {nullptr};
  r.Fill(items);
  EXPECT_EQ(r.AddPrimitive(meshes[0].d, nullptr, 0, 0, nullptr), 1);
  EXPECT_EQ(items[0], nullptr);
  r.Empty();
  EXPECT_EQ(r.AddPrimitive(meshes[0].d, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 1u);
  r.ClearPolygons();
}

TEST_F(E3DRenderThreadsTest, AnEmptyTargetRectangleDrawsNothingInBands) {
  ProcessorCount pc(4);
  std::vector<uint32_t> pixels(kWidth * kHeight, 7);
  ZGL_IMAGE_INFO target;
  Image(&target, pixels.data());
  E3DRenderPolygon r;
  const ZGL_RECT clip(10, 10, 5, 5);
  r.Initialize(&target, &clip, nullptr, projection, 0x4000, 0, 3);
  for (const Mesh& m : meshes) r.AddPrimitive(m.d, nullptr, 0, 0, nullptr);
  r.PrepareRender();
  r.Render(nullptr, false, 0);
  r.ClearPolygons();
  EXPECT_EQ(pixels, std::vector<uint32_t>(kWidth * kHeight, 7));
}

// The queued part is a test mesh; its mask is kept for the checks.
std::atomic<uint32_t> g_seenMasks{0};
void PrepareMesh(E3DRenderPolygon* r, const E3DRenderPolygon::ADD_MODEL_ENTRY* e, ZSLStackHeapHandle stack) {
  g_seenMasks.fetch_or(e->skipMask);
  r->AddPreparedPrimitive(stack, static_cast<const Mesh*>(e->model)->d, e->colors, e->transparency);
}

TEST_F(E3DRenderThreadsTest, QueuedModelsDrawAsModelsPreparedOnTheCaller) {
  const auto draw = [&](int32_t mode, bool workers) {
    std::vector<uint32_t> pixels(kWidth * kHeight, 0x00102030), depths(kWidth * kHeight, 0x7F000000);
    ZGL_IMAGE_INFO target, depth;
    Image(&target, pixels.data());
    Image(&depth, depths.data());
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(&target, nullptr, &depth, projection, 0x4000, 0, mode), 0);
    E3D_FLOAT_MATRIX identity;
    E3DFloatMatrixSetIdentity(identity);
    const float offset[3] = {0, 0, 0};
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(r.BeginAddModels(workers, 0x10), 0);
      EXPECT_EQ(r.WorkersActive(), workers && r.GetRenderThreadCount() > 1);
      for (int k = 0; k < 20; ++k)
        for (Mesh& m : meshes) EXPECT_EQ(r.QueueModel(identity, offset, &m, nullptr, 0, 0x1, PrepareMesh), 0);
      r.PrepareRender();  // closes the queue
      EXPECT_FALSE(r.IsQueueOpen());
      EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, 20 * meshes.size());
      EXPECT_EQ(r.Render(nullptr, false, 8), 0);
      r.ClearPolygons();
    }
    pixels.insert(pixels.end(), depths.begin(), depths.end());
    return pixels;
  };
  ProcessorCount pc(4);
  g_seenMasks.store(0);
  const std::vector<uint32_t> expected = draw(1, false);
  EXPECT_TRUE(draw(3, true) == expected);
  EXPECT_TRUE(draw(3, false) == expected);
  EXPECT_TRUE(draw(2, true) == expected);
  // The renderer's mask joins every part's.
  EXPECT_EQ(g_seenMasks.load(), 0x11u);
}

// Parts the queue's workers prepared live on the workers' stack heaps:
// making the render threads again (or fewer of them) keeps those heaps
// until the lists are cleared, so the parts still draw. The old entries
// freed them with their threads and the draw read unmapped parts.
std::atomic<uint32_t> g_workerParts{0};
void PrepareMeshCounted(E3DRenderPolygon* r, const E3DRenderPolygon::ADD_MODEL_ENTRY* e, ZSLStackHeapHandle stack) {
  if (stack != r->GetStackHeap()) g_workerParts.fetch_add(1);
  PrepareMesh(r, e, stack);
}

TEST_F(E3DRenderThreadsTest, PartsOfEndedWorkersStillDraw) {
  ProcessorCount pc(4);
  E3D_FLOAT_MATRIX identity;
  E3DFloatMatrixSetIdentity(identity);
  const auto draw = [&](bool workers, int32_t laterMode) {
    std::vector<uint32_t> pixels(kWidth * kHeight, 0x00102030);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    E3DRenderPolygon r;
    EXPECT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, workers ? 3 : 1), 0);
    g_workerParts.store(0);
    EXPECT_EQ(r.BeginAddModels(workers, 0), 0);
    for (Mesh& m : meshes) EXPECT_EQ(r.QueueModel(identity, nullptr, &m, nullptr, 0, 0, PrepareMeshCounted), 0);
    // Every part taken by a worker before the queue ends.
    if (workers) {
      EXPECT_TRUE(test_support::Eventually("the workers prepare every part",
                                           [&] { return g_workerParts.load() == meshes.size(); }));
    }
    EXPECT_EQ(r.CreateRenderThreads(laterMode), 0);
    EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, meshes.size());
    // New workers' heaps of the same size, written on by a second frame's
    // parts once the first is cleared.
    r.PrepareRender();
    EXPECT_EQ(r.Render(nullptr, false, 0), 0);
    std::vector<uint32_t> first = pixels;
    r.ClearPolygons();
    std::fill(pixels.begin(), pixels.end(), 0x00102030u);
    EXPECT_EQ(r.BeginAddModels(workers, 0), 0);
    for (Mesh& m : meshes) EXPECT_EQ(r.QueueModel(identity, nullptr, &m, nullptr, 0, 0, PrepareMeshCounted), 0);
    r.PrepareRender();
    EXPECT_EQ(r.Render(nullptr, false, 0), 0);
    first.insert(first.end(), pixels.begin(), pixels.end());
    return first;
  };
  const std::vector<uint32_t> expected = draw(false, 1);
  ASSERT_NE(expected[(kHeight / 2) * kWidth + kWidth / 2], 0x00102030u);  // something was drawn
  for (const int32_t laterMode : {3, 2, 1}) {
    SCOPED_TRACE(laterMode);
    EXPECT_TRUE(draw(true, laterMode) == expected);
  }
}

TEST_F(E3DRenderThreadsTest, CloseWithQueuedModelsReturnsAndFreesThem) {
  ProcessorCount pc(4);
  for (const bool closeFirst : {true, false}) {
    std::vector<uint32_t> pixels(kWidth * kHeight);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    E3D_FLOAT_MATRIX identity;
    E3DFloatMatrixSetIdentity(identity);
    const uint32_t colors[2] = {0x00FFFFFF, 0};
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 3), 0);
    EXPECT_EQ(r.BeginAddModels(true, 0x4), 0);
    // A second open changes nothing, not even the mask.
    EXPECT_EQ(r.BeginAddModels(false, 0x8), 0);
    EXPECT_EQ(r.GetSkipMask(), 0x4u);
    EXPECT_TRUE(r.WorkersActive());
    for (int k = 0; k < 50; ++k)
      for (Mesh& m : meshes) r.QueueModel(identity, nullptr, &m, colors, 0, 0, PrepareMesh);
    if (closeFirst) {
      EXPECT_EQ(r.Close(), 0);
    }
    // Otherwise the destructor ends the queue.
  }
}

}  // namespace

namespace e3d_render_threads_test {

// Render and ClearPolygons with the model queue still open, its workers
// waiting for parts: Render used to post bands to workers that never left
// the queue and waited for them for ever; ClearPolygons reset the stack
// heaps they prepared on; making the entries again waited for workers
// that never saw their quit message, and new buffers freed the heaps the
// workers prepared on. Each ends the queue first. The call runs on a
// thread of its own so that a hang fails the test instead of stopping it.
TEST_F(E3DRenderThreadsTest, RenderAndClearWithAnOpenModelQueueEndItFirst) {
  ProcessorCount pc(4);
  E3D_FLOAT_MATRIX identity;
  E3DFloatMatrixSetIdentity(identity);
  enum Call { kRender, kShared, kClear, kThreads, kBuffers };
  for (const Call c : {kRender, kShared, kClear, kThreads, kBuffers}) {
      SCOPED_TRACE(c);
      const bool clearFirst = c == kClear;
      std::vector<uint32_t> pixels(kWidth * kHeight, 0x00102030);
      ZGL_IMAGE_INFO target;
      Image(&target, pixels.data());
      E3DRenderPolygon r;
      ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 3), 0);
      ASSERT_EQ(r.BeginAddModels(true, 0), 0);
      ASSERT_TRUE(r.WorkersActive());
      for (Mesh& m : meshes) EXPECT_EQ(r.QueueModel(identity, nullptr, &m, nullptr, 0, 0, PrepareMesh), 0);
      const uintptr_t done = platform::CreateEvent(true, false);
      std::thread call([&] {
        if (c == kClear) r.ClearPolygons();
        if (c == kThreads) {
          EXPECT_EQ(r.CreateRenderThreads(3), 0);
        }
        if (c == kBuffers) {
          EXPECT_EQ(r.AllocateBuffers(0x4000, 0), 0);
        }
        r.Render(nullptr, c == kShared, 0);
        platform::SetEvent(done);
      });
      const bool returned = platform::WaitForOne(done, test_support::kWaitTimeoutMs) == platform::WAIT_SIGNALLED;
      EXPECT_TRUE(returned) << "the call waits for the queue's workers";
      if (!returned) r.EndAddModels();  // lets the waiting call go
      call.join();
      platform::CloseHandle(done);
      EXPECT_FALSE(r.IsQueueOpen());
      EXPECT_EQ(r.CurrentList(E3DRenderPolygon::kListDraw).count, clearFirst || c == kBuffers ? 0u : meshes.size());
    }
}

}  // namespace

namespace e3d_render_threads_test {

// A renderer whose drawing dawdles once it has begun.
class SlowRenderer : public E3DRenderPolygon {
 public:
  void DrawPolygons(RenderKernelTable* context, uint32_t threadIndex) override {
    drawing.fetch_add(1);
    platform::SetEvent(started);
    platform::WaitForOne(never, 200);
    E3DRenderPolygon::DrawPolygons(context, threadIndex);
    drawing.fetch_sub(1);
    drawn.fetch_add(1);
  }
  std::atomic<int32_t> drawing{0};
  std::atomic<int32_t> drawn{0};
  uintptr_t started = platform::CreateEvent(true, false);
  uintptr_t never = platform::CreateEvent(true, false);
  ~SlowRenderer() override {
    platform::CloseHandle(started);
    platform::CloseHandle(never);
  }
};

// Close on another thread while a render is in progress returned at once
// and freed the entries, contexts and lists the render still used: it
// waits for the render now, in every mode.
TEST_F(E3DRenderThreadsTest, CloseDuringARenderWaitsForIt) {
  ProcessorCount pc(3);
  for (const int32_t mode : {1, 3}) {
    SCOPED_TRACE(mode);
    std::vector<uint32_t> pixels(kWidth * kHeight, 0x00102030);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    SlowRenderer r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, mode), 0);
    for (const Mesh& m : meshes) EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    r.PrepareRender();
    std::atomic<bool> returned{false};
    std::thread render([&] {
      EXPECT_EQ(r.Render(nullptr, false, 0), 0);
      returned.store(true);
    });
    ASSERT_EQ(platform::WaitForOne(r.started, test_support::kWaitTimeoutMs), platform::WAIT_SIGNALLED);
    EXPECT_EQ(r.Close(), 0);
    // (The render thread may not have stored its flag yet: what Close must
    // wait for is the drawing.)
    EXPECT_EQ(r.drawing.load(), 0) << "Close returned while the render ran";
    EXPECT_GT(r.drawn.load(), 0);
    render.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(r.GetRenderThreadCount(), 0u);
    EXPECT_EQ(r.Render(nullptr, false, 0), 1) << "closed: nothing to draw into";
  }
}

}  // namespace

namespace e3d_render_threads_test {

// AbortRendering from another thread while the shared pass traces, in
// every mode: the render returns, and the next render traces every pixel
// again (a cancel never outlives the render it stopped).
TEST_F(E3DRenderThreadsTest, AbortFromAnotherThreadStopsTheSharedPassOnce) {
  for (E3D_SURFACE_ATTRIBUTE& s : surfaces) s.flags = 1;
  for (const int32_t processors : {1, 4}) {
    SCOPED_TRACE(processors);
    ProcessorCount pc(processors);
    std::vector<uint32_t> pixels(kWidth * kHeight, 0x00102030);
    ZGL_IMAGE_INFO target;
    Image(&target, pixels.data());
    E3DRenderPolygon r;
    ASSERT_EQ(r.Initialize(&target, nullptr, nullptr, projection, 0x4000, 0, 3), 0);
    RenderKernelTable* ctx = r.GetRenderContext();
    ctx->slots.SetRenderFlags(ctx, 0x70);
    r.effectEnabled = 1;
    const ZGLRayOptions options{0x31, 1000, 1000, 2, 0};
    ASSERT_EQ(r.SetParameterRecord(&options), 0);
    for (const Mesh& m : meshes) EXPECT_EQ(r.AddPrimitive(m.d, nullptr, 0, 0, nullptr), 0);
    r.PrepareRender();
    std::atomic<bool> done{false};
    std::thread aborter([&] {
      while (!done.load()) r.AbortRendering();
    });
    EXPECT_EQ(r.Render(nullptr, true, 0), 0);
    done.store(true);
    aborter.join();
    EXPECT_EQ(r.Render(nullptr, true, 0), 0);
    uint32_t total = 0;
    for (uint32_t i = 0; i < r.GetRenderThreadCount(); ++i) {
      RenderKernelTable* c = i == 0 ? ctx : r.GetRenderThread(i)->context;
      uint32_t n = 0;
      c->slots.GetRayStatus(c, &n);
      total += n;
    }
    EXPECT_EQ(total, uint32_t(kWidth * kHeight));
    r.ClearPolygons();
  }
}

}  // namespace
