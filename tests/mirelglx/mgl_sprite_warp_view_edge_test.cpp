// Hostile inputs for the mesh warp filter and the multi-view sprite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_queue_buffer.h"
#include "system/s_thread.h"
#include "tests/mirelglx/multi_view_test_support.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace mgl_sprite_warp_view_edge_test {

using test_support::MemoryFile;

std::vector<uint8_t> Saved(MGLSpriteFilterMeshWarp& f) {
  MemoryFile out;
  EXPECT_EQ(f.WriteData(&out), 0);
  return out.Contents();
}

class WarpEdgeTest : public HeapBalancedTest {};

// A saved 1 x 1 filter whose effector count is replaced, with `records`
// empty object records after it.
std::vector<uint8_t> WithEffectorCount(uint32_t count, int records) {
  MGLSpriteFilterMeshWarp good;
  EXPECT_EQ(good.SetMeshSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(good);
  for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = uint8_t(count >> (8 * k));
  bytes.insert(bytes.end(), size_t(records) * 4, 0);
  return bytes;
}

// A stream that cannot seek cannot cap the count by the bytes left: the
// records end where the stream does, and a count beyond them is short.
TEST_F(WarpEdgeTest, EffectorCountsOnAStreamThatCannotSeekStopAtItsEnd) {
  struct Case {
    uint32_t count;
    int records;
    ZSLResult result;
    uint32_t effectors;
  };
  const Case cases[] = {{0xFFFFFFFFu, 0, 1, 0}, {0x7FFFFFFFu, 2, 1, 0}, {2, 1, 1, 0}, {2, 2, 0, 2}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WithEffectorCount(c.count, c.records);
    MSystem::SQueueBuffer queue;
    ASSERT_EQ(queue.Write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    MGLSpriteFilterMeshWarp g;
    const uint64_t start = test_support::ThreadCpuMs();
    EXPECT_EQ(g.ReadData(&queue), c.result) << c.count;
    EXPECT_LT(test_support::ThreadCpuMs() - start, 2000u) << c.count;
    EXPECT_EQ(g.GetEffectorCount(), c.effectors) << c.count;
    EXPECT_EQ(g.GetColumns(), c.result == 0 ? 1 : 0) << c.count;
  }
}

// On a stream that can seek, a list whose last record is missing fails too
// (its count passes the cap, the bytes of the first record being enough).
TEST_F(WarpEdgeTest, AMissingEffectorRecordFails) {
  MGLSpriteFilterMeshWarp one;
  ASSERT_EQ(one.SetMeshSize(1, 1), 0);
  one.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
  const size_t oneSize = Saved(one).size();
  one.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
  const std::vector<uint8_t> two = Saved(one);
  const size_t recordSize = two.size() - oneSize;
  ASSERT_GT(recordSize, 8u);
  {
    MemoryFile in(two);
    MGLSpriteFilterMeshWarp g;
    ASSERT_EQ(g.ReadData(&in), 0);
    ASSERT_EQ(g.GetEffectorCount(), 2u);
    EXPECT_NE(g.GetEffectorAt(1), nullptr);
  }
  MemoryFile in(std::vector<uint8_t>(two.begin(), two.end() - recordSize));
  MGLSpriteFilterMeshWarp g;
  EXPECT_EQ(g.ReadData(&in), 1);
  EXPECT_EQ(g.GetEffectorCount(), 0u);
  EXPECT_EQ(g.GetColumns(), 0);
}

// Vertices spread wider than 32 bits give the widest bounds rather than
// a width that wraps, and a sprite drawn by the filter maps even the
// widest bounds a record can hold to a rectangle.
TEST_F(WarpEdgeTest, FarVerticesAndRecordedBoundsGiveASaturatedRectangle) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Case {
    const char* what;
    float x0, x1;
    MGLImageRect bounds;  // as the filter keeps them
  };
  const Case cases[] = {
      {"both sides beyond 32 bits", -3e9f, 3e9f, {kMin, 0, kMax, 2}},
      {"left beyond 32 bits", -3e9f, 10.0f, {kMin, 0, kMax, 2}},
      {"right beyond 32 bits", 0.0f, 3e9f, {0, 0, kMax, 2}},
      {"ordinary", -2.5f, 10.0f, {-3, 0, 14, 2}},
  };
  for (const Case& c : cases) {
    MGLSpriteFilterMeshWarp f;
    ASSERT_EQ(f.SetMeshSize(1, 1), 0);
    const S2DFloatVector points[4] = {{c.x0, 0}, {c.x1, 0}, {0, 1}, {1, 1}};
    f.SetVertices(points);
    const MGLImageRect b = f.GetVertexBounds();
    EXPECT_EQ(b.x, c.bounds.x) << c.what;
    EXPECT_EQ(b.w, c.bounds.w) << c.what;
    EXPECT_EQ(b.h, c.bounds.h) << c.what;
  }

  // Bounds as a record holds them, unchecked: the sprite's rectangle is
  // clipped to the 32-bit range.
  MGLSpriteFilterMeshWarp saved;
  ASSERT_EQ(saved.SetMeshSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(saved);
  const int32_t recorded[][4] = {{kMax, kMax, kMax, kMax}, {kMin, kMin, 0, 0}, {kMax, 5, 2, 1}};
  for (const auto& r : recorded) {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) bytes[52 + i * 4 + k] = uint8_t(uint32_t(r[i]) >> (8 * k));
    MemoryFile in(bytes);
    auto* f = new MGLSpriteFilterMeshWarp;
    ASSERT_EQ(f->ReadData(&in), 0);
    ASSERT_EQ(f->GetVertexBounds().x, r[0]);
    MGLImage image;
    ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
    MGLSprite sprite;
    sprite.AttachImage(&image, nullptr);
    sprite.SetDrawer(f);
    MGLImageRect rect;
    ASSERT_TRUE(sprite.GetRectangle(&rect)) << r[0];
    auto edge = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, kMin, kMax)); };
    EXPECT_EQ(rect.x, r[0]);
    EXPECT_EQ(rect.y, r[1]);
    EXPECT_EQ(rect.w, edge(int64_t(r[0]) + r[2] - 1)) << r[0];
    EXPECT_EQ(rect.h, edge(int64_t(r[1]) + r[3] - 1)) << r[0];
  }
}

using ProducerForTest = sprite_test::IdleViewProducer;

// Placements that would not be finite are refused like a position behind
// the eye: the stored matrices stay as they were.
TEST_F(WarpEdgeTest, PlacementsThatAreNotFiniteStoreNothing) {
  ProducerForTest producer;
  MGLSpriteMultiView multi;
  multi.SelectSecondaryView(&producer);
  ASSERT_EQ(multi.SetSecondaryTransparency(0), 0);  // identity matrices
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float position[3], anchor[2], scale[2], focal;
    int32_t result;
  };
  const Case cases[] = {
      {"infinitely far", {0, 0, kInf}, {1, 1}, {1, 1}, 1, 1},
      {"infinitely aside", {kInf, 0, 5}, {1, 1}, {1, 1}, 1, 1},
      {"aside and all but on the eye's plane", {1, 0, 1e-44f}, {1, 1}, {1, 1}, 1, 1},
      {"anchor not a number", {0, 0, 5}, {kNaN, 1}, {1, 1}, 1, 1},
      {"scale infinite", {0, 0, 5}, {1, 1}, {kInf, 1}, 1, 1},
      {"focal factor not a number", {1, 1, 5}, {1, 1}, {1, 1}, kNaN, 1},
      {"straight ahead and near", {0, 0, 1e-44f}, {1, 1}, {1, 1}, 1, 0},
  };
  for (const Case& c : cases) {
    MGLSecondaryEyeView views[2];
    views[0].focal = views[1].focal = c.focal;
    EXPECT_EQ(multi.SetSecondaryMatricesFromView(views, c.position, c.anchor, c.scale), c.result) << c.what;
    MGLAffine got[2];
    ASSERT_EQ(multi.GetSecondaryMatrices(got, 2), 2u);
    for (const MGLAffine& m : got) {
      for (float v : {m.a11, m.a12, m.a13, m.a21, m.a22, m.a23}) EXPECT_TRUE(std::isfinite(v)) << c.what;
      if (c.result != 0) {
        EXPECT_EQ(m.a11, 1.0f) << c.what;
        EXPECT_EQ(m.a13, 0.0f) << c.what;
      }
    }
    MGLAffine identity[2];
    ASSERT_EQ(multi.SetSecondaryMatrices(identity), 0);
  }
}

// A filter whose grid was never set (new, or left empty by a record that
// failed) saves a record it reads back, alone and inside a sprite.
TEST_F(WarpEdgeTest, AFilterWithoutGridSurvivesSaving) {
  MGLSpriteFilterMeshWarp failed;
  {
    MemoryFile bad(std::vector<uint8_t>(40, 0xFF));
    ASSERT_EQ(failed.ReadData(&bad), 1);
  }
  MGLSpriteFilterMeshWarp fresh, zeroGrid, sourceOnly;
  ASSERT_EQ(zeroGrid.SetMeshSize(0, 0), 0);
  const S2DFloatVector point(3, 4);
  sourceOnly.SetSourcePoints(&point);
  struct Case {
    const char* what;
    MGLSpriteFilterMeshWarp* filter;
  };
  for (const Case& c : {Case{"new", &fresh}, Case{"after a failed read", &failed}, Case{"0 x 0", &zeroGrid},
                        Case{"source points without a grid", &sourceOnly}}) {
    c.filter->SetDrawingMode(false);
    MemoryFile in(Saved(*c.filter));
    MGLSpriteFilterMeshWarp g;
    ASSERT_EQ(g.ReadData(&in), 0) << c.what;
    EXPECT_EQ(g.GetColumns(), 0) << c.what;
    EXPECT_EQ(g.GetPointCount(), c.filter->GetPointCount()) << c.what;
    EXPECT_FALSE(g.IsDrawingFilter()) << c.what;
    // and reads back the same once more
    EXPECT_EQ(Saved(g), Saved(*c.filter)) << c.what;
  }

  MGLSprite sprite;
  sprite.AddOwnedFilter(new MGLSpriteFilterMeshWarp);
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&sprite, &out), 0);
  out.Seek(0, 0);
  MGLObject* back = MGLObject::ReadObject(&out);
  auto* read = back ? static_cast<MGLSprite*>(back->DynamicCast(&MGLSprite::m_RuntimeClass)) : nullptr;
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetFilterCount(), 1u);
  EXPECT_NE(read->GetFilterAt(0), nullptr);
  delete back;
}

std::vector<uint32_t> Frame(MGLSprite& root, int32_t w, int32_t h) {
  MGLImage target;
  EXPECT_EQ(target.CreateImage(w, h, formatARGB, 32, 0), 0);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  sprite_test::PaintRootInto(context, root, target);
  return sprite_test::Pixels32(target);
}

// A multi-view whose own buffer is a plain one (made through the sprite's
// own creation, or read from an older record) gets a secondary buffer when
// a view setting is first made; what it shows stays the same.
TEST_F(WarpEdgeTest, AViewSettingOnAPlainBufferKeepsWhatTheSpriteShows) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 6, formatARGB, 32, 0), 0);
  {
    MGLImageBuffer b;
    MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x)
        *reinterpret_cast<uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4) = 0xFF000000u | uint32_t(x * 31 + y);
  }
  ProducerForTest producer;
  using Setting = void (*)(MGLSpriteMultiView&);
  struct Case {
    const char* what;
    Setting set;
  };
  const Case cases[] = {
      {"visible", [](MGLSpriteMultiView& s) { EXPECT_EQ(s.SetSecondaryVisible(true), 0); }},
      {"transparency", [](MGLSpriteMultiView& s) { EXPECT_EQ(s.SetSecondaryTransparency(0), 0); }},
      {"matrices",
       [](MGLSpriteMultiView& s) {
         const MGLAffine identity[2];
         EXPECT_EQ(s.SetSecondaryMatrices(identity), 0);
       }},
  };
  for (const Case& c : cases) {
    MGLSprite root, child;
    MGLSpriteMultiView layer;
    child.AttachImage(&image, nullptr);
    child.SetPosition(3, 4);
    layer.SetPosition(5, 2);
    ASSERT_EQ(layer.MGLSprite::CreateBuffer(20, 20, formatARGB, 32, 0, false, false, 1), 0);
    layer.AddChild(&child);
    root.AddChild(&layer);
    const std::vector<uint32_t> before = Frame(root, 30, 30);
    layer.SelectSecondaryView(nullptr);
    c.set(layer);
    ASSERT_NE(layer.FindSecondaryBuffer(nullptr), nullptr) << c.what;
    EXPECT_EQ(layer.GetAttachedImage(), layer.FindSecondaryBuffer(nullptr)->GetImage()) << c.what;
    EXPECT_TRUE(Frame(root, 30, 30) == before) << c.what;
    root.DetachChild(&layer);
    layer.DetachChild(&child);
  }
}

// Records cut at every byte fail (or, for the mesh warp, load the grid
// before an effector list cut short) and leave nothing behind.
TEST_F(WarpEdgeTest, RecordsCutAtEveryByteFailWithoutLeaks) {
  MGLSpriteFilterMeshWarp warp;
  warp.SetSourceSize(30, 20);
  ASSERT_EQ(warp.SetMeshSize(3, 2), 0);
  std::vector<S2DFloatVector> source(warp.GetSourcePoints(), warp.GetSourcePoints() + warp.GetPointCount());
  warp.SetSourcePoints(source.data());
  // Up to the effector count every field is needed; the list after it is
  // trimmed to the records there are.
  const size_t listStart = Saved(warp).size();
  warp.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
  const std::vector<uint8_t> warpBytes = Saved(warp);

  ProducerForTest producer;
  MGLSpriteMultiView multi;
  multi.SelectSecondaryView(&producer);
  ASSERT_EQ(multi.CreateSecondaryBuffer(MGLSize(12, 8), MGLSize(6, 4), formatARGB, 32, 0, true, 1), 0);
  MemoryFile bufferOut;
  ASSERT_EQ(multi.GetCurrentSecondaryBuffer()->WriteData(&bufferOut), 0);
  const std::vector<uint8_t> bufferBytes = bufferOut.Contents();

  for (size_t cut = 0; cut < warpBytes.size(); ++cut) {
    MemoryFile in(std::vector<uint8_t>(warpBytes.begin(), warpBytes.begin() + cut));
    MGLSpriteFilterMeshWarp g;
    const ZSLResult r = g.ReadData(&in);
    if (cut < listStart) { EXPECT_EQ(r, 1) << cut; }
    EXPECT_EQ(g.GetPointCount(), r == 0 ? 12u : 0u) << cut;
    if (r == 0) { EXPECT_EQ(g.GetEffectorCount() == 0 ? nullptr : g.GetEffectorAt(0), nullptr) << cut; }
  }
  for (size_t cut = 0; cut < bufferBytes.size(); ++cut) {
    MemoryFile in(std::vector<uint8_t>(bufferBytes.begin(), bufferBytes.begin() + cut));
    MGLSpriteMultiView::SecondaryBuffer b;
    EXPECT_NE(b.ReadData(&in), 0) << cut;
  }
  MemoryFile whole(bufferBytes);
  MGLSpriteMultiView::SecondaryBuffer b;
  ASSERT_EQ(b.ReadData(&whole), 0);
  EXPECT_EQ(b.GetLeftEyeSize(), MGLSize(6, 4));
}

// A render thread paints view A over and over while the script thread
// releases and remakes A's buffer and changes its settings: under the
// sprite lock neither meets a buffer the other deleted.
TEST_F(WarpEdgeTest, AViewReleasedAndRemadeWhileAnotherThreadRendersIt) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 6, formatARGB, 32, 0), 0);
  ProducerForTest pa;
  MGLSprite root, child;
  MGLSpriteMultiView layer;
  child.AttachImage(&image, nullptr);
  layer.AddChild(&child);
  root.AddChild(&layer);
  ASSERT_EQ(layer.CreateBuffer(20, 20, formatARGB, 32, 0, false, false, 1), 0);
  std::atomic<bool> stop{false};
  std::thread render([&] {
    MGLImage target;
    ASSERT_EQ(target.CreateImage(30, 30, formatARGB, 32, 0), 0);
    S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
    pa.SetCurrent();
    while (!stop.load()) {
      layer.PostUpdate(nullptr);
      root.UpdateFrame(1);
      root.FlushImage(-1);
      if (context.AttachTargetImage(&target, nullptr, nullptr) != 0) break;
      root.Paint(&context, nullptr, -1);
      context.Finish();
      context.DetachTargetImage();
    }
    MGLSecondaryViewProducer::ClearCurrent();
    MSystem::SThread::FreeLocalStorage();
  });
  const uint64_t end = platform::TickCount64() + 200;
  for (int i = 0; platform::TickCount64() < end; ++i) {
    layer.SelectSecondaryView(&pa);
    layer.ReleaseBuffer();
    layer.SelectSecondaryView(&pa);
    EXPECT_EQ(layer.CreateBuffer(20, 20, formatARGB, 32, 0, false, false, 1), 0);
    layer.SetSecondaryVisible(i & 1);
    (void)layer.IsSecondaryVisible();
    (void)layer.GetSecondaryData();
    layer.SelectSecondaryView(nullptr);
  }
  stop = true;
  render.join();
  root.DetachChild(&layer);
  layer.DetachChild(&child);
}

// Arrays that are not there are wrong arguments: 1, and nothing is
// stored or written.
TEST_F(WarpEdgeTest, PlacementArraysThatAreNotThereFail) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 6, formatARGB, 32, 0), 0);
  ProducerForTest producer;
  MGLSpriteMultiView multi;
  multi.SelectSecondaryView(&producer);
  multi.AttachImage(&image, nullptr);
  const MGLSecondaryEyeView views[2];
  float position[3] = {0, 0, 5}, anchor[2] = {1, 1}, scale[2] = {1, 1};
  struct Case {
    const char* what;
    const MGLSecondaryEyeView* views;
    float *position, *anchor, *scale;
  };
  const Case cases[] = {
      {"no views", nullptr, position, anchor, scale},
      {"no position", views, nullptr, anchor, scale},
      {"no anchor", views, position, nullptr, scale},
      {"no scale", views, position, anchor, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(multi.SetSecondaryMatricesFromView(c.views, c.position, c.anchor, c.scale), 1) << c.what;
    EXPECT_EQ(multi.GetCenteredPlacement(c.views, 10, 5, c.position, c.anchor, c.scale), 1) << c.what;
    EXPECT_EQ(multi.SetSecondaryMatrices(nullptr), 1) << c.what;
  }
  EXPECT_EQ(multi.GetCurrentSecondaryBuffer(), nullptr);
  ASSERT_EQ(multi.GetCenteredPlacement(views, 10, 5, position, anchor, scale), 0);
  EXPECT_EQ(multi.SetSecondaryMatricesFromView(views, position, anchor, scale), 0);
}

}  // namespace
}  // namespace MirelGL
