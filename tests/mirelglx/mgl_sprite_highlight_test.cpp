// The mesh and wave highlight sprites: the wave effector's heights, the
// sprites' frame ticks, streams, copies and the rendered gloss.
#include "common/mirelglx/sprite/mgl_sprite_highlight.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "support/heap_balance.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"
#include "support/memory_file.h"
#include "support/test_data.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_highlight_test {

using test_support::MemoryFile;
using Wave = MGLSpriteWaveHighlight;

// Counts the sprite's own update posts.
class CountingWave : public MGLSpriteWaveHighlight {
 public:
  int posts = 0;
  void PostUpdate(const MGLImageRect* rect) override {
    ++posts;
    MGLSpriteWaveHighlight::PostUpdate(rect);
  }
};

// The z of a grid point after a tick.
float ZAt(const MGLSpriteMeshHighlight& s, int32_t column, int32_t row) {
  int32_t columns, rows;
  s.GetGridSize(&columns, &rows);
  return s.GetPoints()[row * (columns + 1) + column].z;
}

Wave::WaveEffector* NewWave(double cx, double cy) {
  auto* w = new Wave::WaveEffector;
  w->SetWave(cx, cy, 50.0, 8.0, 50.0);
  return w;
}

// The renderers' worker threads stay in the process's stock between
// paints; they are let go before each count of the engine heap.
class SpriteHighlight : public ::testing::Test {
 protected:
  static uint32_t UsedBlocks() {
    MSystem::SThread::ReleaseStockThreads();
    return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void SetUp() override { m_used = UsedBlocks(); }
  void TearDown() override { EXPECT_EQ(UsedBlocks(), m_used); }
  uint32_t m_used = 0;
};

TEST_F(SpriteHighlight, WaveEffectorHeights) {
  struct Case {
    const char* what;
    uint32_t msec;
    int32_t repeat;
    double period, speed;
    int32_t column, row;
    double z;
  };
  const Case cases[] = {
      {"centre at 0 s", 0, 0, 8.0, 50.0, 2, 2, 0.0},
      {"centre at 2 s", 2000, 0, 8.0, 50.0, 2, 2, 50.0},
      {"nine faded sources, centre", 2000, 1, 8.0, 50.0, 2, 2, -62.574084},
      {"nine faded sources, 50 to the side", 2000, 1, 8.0, 50.0, 3, 2, -85.223808},
      {"period 0", 2000, 0, 0.0, 50.0, 2, 2, 0.0},
      {"negative period", 2000, 0, -8.0, 50.0, 2, 2, 0.0},
      {"speed 0", 2000, 0, 8.0, 0.0, 2, 2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingWave s;
    s.SetBufferSize(200, 200);
    ASSERT_EQ(s.SetGridSize(4, 4), 0);
    auto* w = new Wave::WaveEffector;
    w->SetWave(100.0, 100.0, 50.0, c.period, c.speed);
    if (c.repeat) w->SetRepeat(MGLImageRect(7, 9, 100, 100), c.repeat, 2000.0);
    s.AddEffector(w);
    w->SetTime(c.msec * 0.001);
    s.posts = 0;
    s.UpdateFrame(0);
    EXPECT_NEAR(ZAt(s, c.column, c.row), c.z, 1e-3);
    // A flat wave changes nothing and posts nothing.
    const bool flat = !(c.period > 0) || c.speed == 0;
    EXPECT_EQ(s.posts, flat ? 0 : 1);
    if (flat) {
      for (uint32_t i = 0; i < s.GetPointCount(); ++i) EXPECT_EQ(s.GetPoints()[i].z, 0.0f);
    }
  }
}

// A script's repeat count is held to the limit (each point sums
// (2n + 1)^2 sources) and a negative one is none: a huge count on the
// largest grid still ticks at once.
TEST_F(SpriteHighlight, WaveRepeatIsBounded) {
  struct Case {
    int32_t given, held;
  } const cases[] = {{0, 0}, {1, 1}, {Wave::WaveEffector::kMaxRepeat, Wave::WaveEffector::kMaxRepeat}, {Wave::WaveEffector::kMaxRepeat + 1, Wave::WaveEffector::kMaxRepeat},
                     {INT32_MAX, Wave::WaveEffector::kMaxRepeat}, {-1, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Wave::WaveEffector w;
    w.SetRepeat(MGLImageRect(0, 0, 10, 10), c.given, 100.0);
    EXPECT_EQ(w.GetRepeat(), c.held);
  }
  CountingWave s;
  s.SetBufferSize(64, 64);
  ASSERT_EQ(s.SetGridSize(8, 8), 0);
  auto* w = new Wave::WaveEffector;
  w->SetWave(32, 32, 10, 8, 50);
  w->SetRepeat(MGLImageRect(0, 0, 16, 16), INT32_MAX, 100.0);
  s.AddEffector(w);
  s.UpdateFrame(16);
  EXPECT_EQ(s.posts, 1);
}

TEST_F(SpriteHighlight, WaveTimeAdvancesAndWraps) {
  Wave::WaveEffector w;
  EXPECT_FALSE(w.Update(nullptr, 2000));
  EXPECT_DOUBLE_EQ(w.GetTime(), 2.0);
  EXPECT_FALSE(w.Update(nullptr, 7500));
  EXPECT_NEAR(w.GetTime(), 1.5, 1e-12);
  // No period: the time only grows.
  w.SetWave(0, 0, 50, 0, 50);
  w.Update(nullptr, 9000);
  EXPECT_NEAR(w.GetTime(), 10.5, 1e-12);
  // Defaults of a new effector.
  Wave::WaveEffector d;
  EXPECT_EQ(d.GetAmplitude(), 50.0);
  EXPECT_EQ(d.GetPeriod(), 8.0);
  EXPECT_EQ(d.GetSpeed(), 50.0);
  EXPECT_EQ(d.GetRepeat(), 0);
  EXPECT_EQ(d.GetFadeDistance(), 2000.0);
}

TEST_F(SpriteHighlight, UpdateFrameLaysTheFlatGridAndAppliesEffectors) {
  CountingWave s;
  s.SetBufferSize(200, 100);
  ASSERT_EQ(s.SetGridSize(4, 2), 0);
  // No effectors: the flat grid, no update posted.
  s.UpdateFrame(16);
  EXPECT_EQ(s.posts, 0);
  ASSERT_EQ(s.GetPointCount(), 15u);
  EXPECT_EQ(s.GetPoints()[1].x, 50.0f);
  EXPECT_EQ(s.GetPoints()[5].y, 50.0f);
  EXPECT_EQ(s.GetPoints()[14].x, 200.0f);
  EXPECT_EQ(s.GetPoints()[14].y, 100.0f);
  // A base effector is finished on its first tick, never applied.
  s.AddEffector(new Wave::Effector);
  s.AddEffector(nullptr);
  EXPECT_EQ(s.GetEffectorCount(), 1u);
  s.UpdateFrame(16);
  EXPECT_EQ(s.GetEffectorCount(), 0u);
  EXPECT_EQ(s.posts, 0);
  // A wave moves the points and posts one whole update per tick.
  s.AddEffector(NewWave(100, 50));
  s.UpdateFrame(2000);
  EXPECT_EQ(s.posts, 1);
  EXPECT_NE(ZAt(s, 2, 1), 0.0f);
  // An empty grid is laid out by nobody (no division by its zero sides).
  CountingWave empty;
  empty.SetBufferSize(10, 10);
  empty.AddEffector(NewWave(5, 5));
  empty.UpdateFrame(16);
  EXPECT_EQ(empty.GetPointCount(), 0u);
  EXPECT_EQ(empty.posts, 0);
}

TEST_F(SpriteHighlight, GridLimits) {
  struct Case {
    int32_t columns, rows;
    bool accepted;
  };
  const Case cases[] = {{0, 0, true},  {1, 1, true},     {1024, 1, true},  {1, 1024, true}, {-1, 1, false},
                        {1, -1, false}, {1025, 1, false}, {1, 1025, false}, {0, 3, false},   {3, 0, false}};
  for (const Case& c : cases) {
    MGLSpriteMeshHighlight s;
    ASSERT_EQ(s.SetGridSize(2, 2), 0);
    EXPECT_EQ(s.SetGridSize(c.columns, c.rows), c.accepted ? 0 : 1) << c.columns << "x" << c.rows;
    int32_t columns, rows;
    s.GetGridSize(&columns, &rows);
    EXPECT_EQ(columns, c.accepted ? c.columns : 2);
    EXPECT_EQ(rows, c.accepted ? c.rows : 2);
  }
}

TEST_F(SpriteHighlight, DuplicatesKeepWavingLikeTheirSource) {
  Wave s;
  s.SetBufferSize(64, 32);
  ASSERT_EQ(s.SetGridSize(4, 4), 0);
  const float light[3] = {0.0f, 0.5f, 1.0f};
  s.SetLightDirection(light);
  auto* w = NewWave(10, 20);
  w->SetRepeat(MGLImageRect(0, 0, 30, 30), 1, 100.0);
  s.AddEffector(w);
  s.UpdateFrame(700);
  MGLObject* copy = s.Duplicate();
  ASSERT_NE(copy, nullptr);
  auto* d = static_cast<Wave*>(copy->DynamicCast(&Wave::m_RuntimeClass));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetMaterial()->SurfaceAttribute().flagsShading, shadingMethodGouraud | shadingNoZBuffer);
  EXPECT_EQ(s.GetMaterial()->SurfaceAttribute().flagsShading, shadingMethodPhong | shadingNoZBuffer);
  EXPECT_EQ(d->GetLightDirection()[1], 0.5f);
  ASSERT_EQ(d->GetEffectorCount(), 1u);
  EXPECT_NE(d->GetEffectorAt(0), s.GetEffectorAt(0));
  for (uint32_t tick : {300u, 1200u, 5000u}) {
    s.UpdateFrame(tick);
    d->UpdateFrame(tick);
    ASSERT_EQ(d->GetPointCount(), s.GetPointCount());
    for (uint32_t i = 0; i < s.GetPointCount(); ++i) EXPECT_EQ(d->GetPoints()[i].z, s.GetPoints()[i].z) << i;
  }
  delete copy;
}

TEST_F(SpriteHighlight, MaterialOfTheGloss) {
  MGLSpriteMeshHighlight s;
  const S3DSurfaceAttribute& a = s.GetMaterial()->SurfaceAttribute();
  S3DSurfaceAttribute want;
  want.flagsShading = 0x20004;
  want.colorBase = S3DColor{0xFFFFFFFF, 0};
  want.nAmbient = 256;
  want.nSpecular = 256;
  want.nSpecularSize = 64;
  EXPECT_TRUE(a == want);
  EXPECT_EQ(a.nDeepnessPower, 256);
}

// ---- Streams ----

std::vector<uint8_t> Saved(MGLSpriteMeshHighlight& s) {
  MemoryFile file;
  EXPECT_EQ(s.WriteData(&file), 0);
  return file.Contents();
}

TEST_F(SpriteHighlight, SaveAndLoadRoundTrip) {
  Wave s;
  s.SetBufferSize(40, 30);
  ASSERT_EQ(s.SetGridSize(3, 2), 0);
  const float light[3] = {0.25f, -1.0f, 2.0f};
  s.SetLightDirection(light);
  s.AddEffector(NewWave(5, 6));
  s.UpdateFrame(1234);
  const std::vector<uint8_t> bytes = Saved(s);
  MemoryFile in(bytes);
  Wave t;
  ASSERT_EQ(t.ReadData(&in), 0);
  EXPECT_EQ(in.GetPosition(), bytes.size());
  int32_t w, h, c, r;
  t.GetBufferSize(&w, &h);
  t.GetGridSize(&c, &r);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(t.GetLightDirection()[0], 0.25f);
  EXPECT_EQ(t.GetLightDirection()[2], 2.0f);
  ASSERT_EQ(t.GetPointCount(), 12u);
  EXPECT_EQ(std::memcmp(t.GetPoints(), s.GetPoints(), 12 * sizeof(S4DFloatVector)), 0);
  ASSERT_EQ(t.GetEffectorCount(), 1u);
  auto* e = static_cast<Wave::WaveEffector*>(t.GetEffectorAt(0)->DynamicCast(&Wave::WaveEffector::m_RuntimeClass));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetCentreX(), 5.0);
  EXPECT_NEAR(e->GetTime(), 1.234, 1e-12);
}

TEST_F(SpriteHighlight, EffectorRecordsOfOtherClassesLoadEmpty) {
  // [wave with repeat, empty, a record of another class].
  Wave s;
  auto* w = NewWave(1, 2);
  w->SetRepeat(MGLImageRect(1, 2, 3, 4), 2, 99.0);
  s.AddEffector(w);
  std::vector<uint8_t> bytes = Saved(s);
  // Rewrite the count as 3 and append an empty name and a sprite.
  MemoryFile tail;
  ASSERT_EQ(MGLObject::WriteObject(nullptr, &tail), 0);
  MGLSprite other;
  ASSERT_EQ(MGLObject::WriteObject(&other, &tail), 0);
  const std::vector<uint8_t> more = tail.Contents();
  // The count sits right before the one record.
  MemoryFile record;
  ASSERT_EQ(MGLObject::WriteObject(w, &record), 0);
  const size_t at = bytes.size() - record.Contents().size() - 4;
  ASSERT_EQ(bytes[at], 1);
  bytes[at] = 3;
  bytes.insert(bytes.end(), more.begin(), more.end());
  MemoryFile in(bytes);
  Wave t;
  ASSERT_EQ(t.ReadData(&in), 0);
  ASSERT_EQ(t.GetEffectorCount(), 3u);
  auto* e = static_cast<Wave::WaveEffector*>(t.GetEffectorAt(0)->DynamicCast(&Wave::WaveEffector::m_RuntimeClass));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetRepeat(), 0);
  EXPECT_EQ(e->GetFadeDistance(), 2000.0);
  EXPECT_EQ(e->GetCentreY(), 2.0);
  EXPECT_EQ(t.GetEffectorAt(1), nullptr);
  EXPECT_EQ(t.GetEffectorAt(2), nullptr);
  // The empty entries are dropped at the next tick.
  t.UpdateFrame(16);
  EXPECT_EQ(t.GetEffectorCount(), 1u);
}

// Effector records that are wave sprites holding wave sprites, nested far
// deeper than objects may nest: read without running out of stack, each
// level's entry empty, and nothing left behind.
TEST_F(SpriteHighlight, NestedSpriteRecordsAsEffectors) {
  Wave s;
  s.AddEffector(new Wave::WaveEffector);
  MemoryFile whole, tail;
  ASSERT_EQ(MGLObject::WriteObject(&s, &whole), 0);
  ASSERT_EQ(MGLObject::WriteObject(s.GetEffectorAt(0), &tail), 0);
  const std::vector<uint8_t> w = whole.Contents(), t = tail.Contents();
  ASSERT_GT(w.size(), t.size());
  const std::vector<uint8_t> prefix(w.begin(), w.end() - std::ptrdiff_t(t.size()));
  for (int depth : {3, 400}) {
    SCOPED_TRACE(depth);
    std::vector<uint8_t> bytes = t;
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
    MemoryFile in(bytes);
    MGLObject* object = MGLObject::ReadObject(&in);
    Wave* read = object ? static_cast<Wave*>(object->DynamicCast(&Wave::m_RuntimeClass)) : nullptr;
    if (depth == 3) {
      ASSERT_NE(read, nullptr);
      ASSERT_EQ(read->GetEffectorCount(), 1u);
      EXPECT_EQ(read->GetEffectorAt(0), nullptr) << "a sprite is no effector";
    }
    delete object;
  }
}

TEST_F(SpriteHighlight, BadGridsAndCountsAreRefused) {
  MGLSpriteMeshHighlight s;
  s.SetBufferSize(8, 8);
  ASSERT_EQ(s.SetGridSize(2, 1), 0);
  const std::vector<uint8_t> good = Saved(s);
  // The fields after the sprite's own: width, height, columns, rows, the
  // light (12 bytes), the count, then the points.
  const size_t count = good.size() - 6 * 16 - 4;
  const size_t columns = count - 12 - 8;
  auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
  };
  struct Case {
    const char* what;
    int32_t columns, rows;
    uint32_t count;
  };
  const Case cases[] = {
      {"columns -1", -1, 1, 6},     {"rows -1", 2, -1, 6},        {"columns 1025", 1025, 1, 2052},
      {"rows 1025", 2, 1025, 3078}, {"count 5", 2, 1, 5},        {"count 7", 2, 1, 7},
      {"count 2^31", 2, 1, 0x80000000u}, {"one side 0", 0, 1, 2},
      // The point count of these sides is worked out before the sides are
      // checked: it must not overflow.
      {"columns INT32_MAX", INT32_MAX, 1, 6}, {"rows INT32_MAX", 2, INT32_MAX, 6},
      {"both INT32_MAX", INT32_MAX, INT32_MAX, 0}, {"columns INT32_MIN", INT32_MIN, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    put(bad, columns, uint32_t(c.columns));
    put(bad, columns + 4, uint32_t(c.rows));
    put(bad, count, c.count);
    MemoryFile in(bad);
    MGLSpriteMeshHighlight t;
    EXPECT_EQ(t.ReadData(&in), 1);
    int32_t gc, gr;
    t.GetGridSize(&gc, &gr);
    EXPECT_EQ(gc, 0);
    EXPECT_EQ(gr, 0);
    EXPECT_EQ(t.GetPointCount(), 0u);
  }
  // Every cut short of the whole record is a short read.
  for (size_t cut = count - 20; cut < good.size(); cut += 7) {
    MemoryFile in(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    MGLSpriteMeshHighlight t;
    EXPECT_EQ(t.ReadData(&in), 1) << cut;
  }
  // Wave effectors: a short record is 1 and changes nothing.
  Wave::WaveEffector w;
  w.SetWave(3, 4, 5, 6, 7);
  MemoryFile file;
  ASSERT_EQ(w.WriteData(&file), 0);
  const std::vector<uint8_t> record = file.Contents();
  ASSERT_EQ(record.size(), Wave::WaveEffector::kStreamBytes);
  MemoryFile cut(std::vector<uint8_t>(record.begin(), record.end() - 1));
  Wave::WaveEffector r;
  EXPECT_EQ(r.ReadData(&cut), 1);
  EXPECT_EQ(r.GetCentreX(), 0.0);
  MemoryFile tight;
  tight.capacity = 20;
  EXPECT_EQ(w.WriteData(&tight), 1);
  // An effector count past the bytes left.
  Wave ws;
  std::vector<uint8_t> wb = Saved(ws);
  put(wb, wb.size() - 4, 0x7FFFFFFF);
  MemoryFile win(wb);
  Wave wt;
  EXPECT_EQ(wt.ReadData(&win), 1);
  EXPECT_EQ(wt.GetEffectorCount(), 0u);
}

TEST_F(SpriteHighlight, MadeByTheirClassNames) {
  for (const char16_t* name : {u"MirelGL::MGLSpriteMeshHighlight", u"MirelGL::MGLSpriteWaveHighlight",
                               u"MirelGL::MGLSpriteWaveHighlight::Effector",
                               u"MirelGL::MGLSpriteWaveHighlight::WaveEffector"}) {
    ZSLObject* object = MGLObject::CreateObjectByName(name);
    ASSERT_NE(object, nullptr);
    delete object;
  }
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_sprite_highlight_test {

// ---- Pixels ----

// A mesh highlight over a buffer of the device kind, with a flat grid.
struct LitGrid {
  MGLSpriteMeshHighlight sprite;
  LitGrid(int32_t kind, int32_t side, int32_t cells, const float light[3]) {
    EXPECT_EQ(sprite.CreateBuffer(side, side, formatABGR, 32, 0, false, false, kind), 0);
    EXPECT_EQ(sprite.SetBufferSize(side, side), 0);
    EXPECT_EQ(sprite.SetGridSize(cells, cells), 0);
    std::vector<S4DFloatVector> points;
    for (int32_t j = 0; j <= cells; ++j)
      for (int32_t i = 0; i <= cells; ++i)
        points.push_back(S4DFloatVector{float(side) * i / cells, float(side) * j / cells, 0.0f, 0.0f});
    sprite.SetPoints(points.data());
    sprite.SetLightDirection(light);
  }
  std::vector<uint32_t> Paint() {
    sprite.PostUpdate(nullptr);
    sprite.FlushImage(0);
    MGLImage* image = sprite.GetBuffer()->GetImage();
    MGLImageBuffer b;
    MGLImageBufferLock lock(image, b, MGLImageObject::lockRead);
    std::vector<uint32_t> out;
    if (!lock.IsLocked()) return out;
    for (int32_t y = 0; y < b.info.height; ++y)
      for (int32_t x = 0; x < b.info.width; ++x)
        out.push_back(*reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4));
    return out;
  }
};

// The inner context of a landed render context, logging the 3D set-up.
class SetupLog : public test::RecordingRenderDevice {
 public:
  std::vector<std::string> log;
  S3DVector eye;
  S3DLightEntry light;
  float screen[3] = {};
  double zNear = 0, zFar = 0;
  void SetMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* c, int32_t t) override {
    log.push_back(m.m[0][0] == 1 && m.m[1][1] == 1 && m.m[2][2] == 1 && m.m[0][1] == 0 && p.x == 0 && p.z == 0
                      ? "identity"
                      : "matrix");
    RecordingRenderDevice::SetMatrixTransformation(m, p, c, t);
  }
  int32_t SetProjectionScreen(const float s[3], double zScale, double aspect) override {
    std::memcpy(screen, s, sizeof screen);
    log.push_back(zScale == 1.0 && aspect == 1.0 ? "projection" : "projection?");
    return RecordingRenderDevice::SetProjectionScreen(s, zScale, aspect);
  }
  void SetZClipRange(double a, double b) override {
    zNear = a, zFar = b;
    log.push_back("zclip");
    RecordingRenderDevice::SetZClipRange(a, b);
  }
  void SetCamera(const S3DMatrix& m, const S3DVector& v) override {
    eye = v;
    log.push_back("camera");
    RecordingRenderDevice::SetCamera(m, v);
  }
  int32_t SetLightEntries(const S3DLightEntry* l, uint32_t n) override {
    if (n == 1) light = l[0];
    log.push_back("lights " + std::to_string(n));
    return RecordingRenderDevice::SetLightEntries(l, n);
  }
  void SetShadingFlag(uint64_t f) override {
    log.push_back("shading " + std::to_string(f));
    RecordingRenderDevice::SetShadingFlag(f);
  }
  int32_t Begin3DRenderer(uint64_t f) override {
    log.push_back("begin");
    return RecordingRenderDevice::Begin3DRenderer(f);
  }
  int32_t End3DRenderer(uint64_t f) override {
    log.push_back("end");
    return RecordingRenderDevice::End3DRenderer(f);
  }
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    log.push_back("clear");
    return RecordingRenderDevice::FillClearTarget(argb, flags);
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    log.push_back("vertex buffer");
    return 0;
  }
  int32_t Finish() override {
    log.push_back("finish");
    return RecordingRenderDevice::Finish();
  }
};

TEST_F(SpriteHighlight, PaintSetsUpTheViewLightAndShading) {
  const float direction[3] = {0.5f, 0.25f, 1.0f};
  LitGrid g(2, 60, 4, direction);
  ASSERT_EQ(g.sprite.SetBufferSize(60, 40), 0);
  ASSERT_EQ(g.sprite.SetGridSize(4, 4), 0);
  std::vector<S4DFloatVector> flat(25);
  g.sprite.SetPoints(flat.data());
  g.sprite.FlushImage(0);  // builds the surface
  SetupLog inner;
  inner.SetShadingFlag(7);
  inner.log.clear();
  S3DRenderContext context(&inner, false);
  g.sprite.PaintChildren(&context, 0);
  const std::vector<std::string> want = {"identity", "projection", "zclip",  "camera",        "lights 1",
                                         "shading 4", "begin",     "clear", "vertex buffer", "end",
                                         "finish",   "shading 7"};
  EXPECT_EQ(inner.log, want);
  EXPECT_EQ(inner.screen[0], 30.0f);
  EXPECT_EQ(inner.screen[1], 20.0f);
  EXPECT_EQ(inner.screen[2], 100.0f);
  EXPECT_DOUBLE_EQ(inner.zNear, 25.0);
  EXPECT_DOUBLE_EQ(inner.zFar, 200.0);
  EXPECT_DOUBLE_EQ(inner.eye.x, 30.0);
  EXPECT_DOUBLE_EQ(inner.eye.z, -100.0);
  EXPECT_EQ(inner.light.typeLight, lightTypeVector);
  EXPECT_EQ(inner.light.rgbColor, 0x00FFFFFFu);
  EXPECT_EQ(inner.light.fpBrightness, 1.0f);
  EXPECT_EQ(inner.light.vecDirection.x, 0.5f);
  EXPECT_EQ(inner.light.vecDirection.y, 0.25f);
  // A paint context that is no 3D render context draws no surface.
  test::RecordingPaintContext plain;
  g.sprite.PaintChildren(&plain, 0);
  EXPECT_TRUE(plain.events.empty());
}

// A stream's buffer size is taken as it stands: at the INT32 edges the
// view's distance (width + height) is still worked out without overflow.
TEST_F(SpriteHighlight, PaintOfAStreamedHugeBufferSize) {
  MGLSpriteMeshHighlight s;
  ASSERT_EQ(s.SetGridSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(s);
  // Width and height sit before the grid, the light, the count and the
  // four points.
  const size_t width = bytes.size() - 4 * 16 - 4 - 12 - 8 - 8;
  for (int k = 0; k < 4; ++k) bytes[width + k] = uint8_t(uint32_t(INT32_MAX) >> (8 * k));
  for (int k = 0; k < 4; ++k) bytes[width + 4 + k] = uint8_t(uint32_t(INT32_MAX) >> (8 * k));
  MemoryFile in(bytes);
  MGLSpriteMeshHighlight t;
  ASSERT_EQ(t.ReadData(&in), 0);
  int32_t w, h;
  t.GetBufferSize(&w, &h);
  ASSERT_EQ(w, INT32_MAX);
  ASSERT_EQ(h, INT32_MAX);
  t.FlushImage(0);
  SetupLog inner;
  S3DRenderContext context(&inner, false);
  t.PaintChildren(&context, 0);
  EXPECT_FLOAT_EQ(inner.screen[2], 2.0f * float(INT32_MAX));
}

uint32_t Level(uint32_t p, int channel) { return (p >> (8 * channel)) & 0xFF; }

TEST_F(SpriteHighlight, FlatGridGlossPeaksAtTheCentre) {
  const float light[3] = {0.0f, 0.0f, 1.0f};
  LitGrid g(2, 64, 8, light);
  const std::vector<uint32_t> px = g.Paint();
  ASSERT_EQ(px.size(), 64u * 64u);
  auto at = [&](int32_t x, int32_t y) { return px[y * 64 + x]; };
  uint32_t brightest = 0;
  for (uint32_t p : px) brightest = std::max(brightest, Level(p, 0));
  EXPECT_GT(brightest, 0u);
  // The centre pixels are the brightest; the level falls along the
  // diagonal to every corner.
  EXPECT_EQ(Level(at(32, 32), 0), brightest);
  for (int32_t d = 0; d + 4 < 32; d += 4) {
    EXPECT_GE(Level(at(32 + d, 32 + d), 0), Level(at(32 + d + 4, 32 + d + 4), 0)) << d;
    EXPECT_GE(Level(at(31 - d, 31 - d), 0), Level(at(27 - d, 27 - d), 0)) << d;
  }
  EXPECT_LT(Level(at(0, 0), 0), brightest);
  EXPECT_LT(Level(at(63, 63), 0), brightest);
  // Grey, and symmetric about the centre within three levels: the renderer
  // lights the vertices and interpolates across cells all cut along one
  // diagonal, sampled at pixel centres.
  int turned = 0, mirrored = 0, grey = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = int(Level(at(x, y), c));
        turned = std::max(turned, std::abs(v - int(Level(at(63 - x, 63 - y), c))));
        mirrored = std::max(mirrored, std::abs(v - int(Level(at(63 - x, y), c))));
        mirrored = std::max(mirrored, std::abs(v - int(Level(at(x, 63 - y), c))));
        grey = std::max(grey, std::abs(v - int(Level(at(x, y), 0))));
      }
  EXPECT_EQ(grey, 0);
  EXPECT_LE(turned, 3);
  EXPECT_LE(mirrored, 3);
}

TEST_F(SpriteHighlight, ChildrenPaintOverTheSurfaceAndNoGridLeavesTheClearedBuffer) {
  const float light[3] = {0.0f, 0.0f, 1.0f};
  MGLImage red;
  ASSERT_EQ(red.CreateImage(8, 8, formatARGB, 32, 0), 0);
  const uint32_t opaqueRed = 0xFFFF0000;
  red.FillImage(&opaqueRed, nullptr);
  for (bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "grid" : "no grid");
    LitGrid g(2, 32, 4, light);
    if (!grid) {
      ASSERT_EQ(g.sprite.SetGridSize(0, 0), 0);
    }
    MGLSprite child;
    child.AttachImage(&red, nullptr);
    g.sprite.AddChild(&child);
    const std::vector<uint32_t> px = g.Paint();
    ASSERT_EQ(px.size(), 32u * 32u);
    // The child's corner holds the child's colour (ABGR: red in the low
    // byte), opaque.
    uint32_t argb;
    ASSERT_EQ(g.sprite.GetBuffer()->GetImage()->GetPixelARGB(&argb, 2, 2), 0);
    EXPECT_EQ(argb, opaqueRed);
    // Outside it: the surface, or the cleared buffer.
    if (grid) {
      EXPECT_NE(px[16 * 32 + 16], 0u);
    } else {
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
          if (x >= 8 || y >= 8) {
            EXPECT_EQ(px[y * 32 + x], 0u) << x << "," << y;
          }
    }
    g.sprite.DetachChild(&child);
  }
}

// Pictures of a flat grid and of a wave at 2 s through the software
// buffered renderer (kind 2) and the standard context (kind 1), kept as
// PNG files in tests/data/mirelglx/highlight (the engine's own codec). The
// gloss is written with alpha 0 (a light to add); the files hold the
// colour channels, opaque, and the alpha is checked apart.
// QUILLON_WRITE_GOLDEN=1 rewrites the files from the current drawing.
TEST_F(SpriteHighlight, PicturesMatchTheirFiles) {
  const bool write = std::getenv("QUILLON_WRITE_GOLDEN") != nullptr;
  const float light[3] = {0.0f, 0.0f, 1.0f};
  struct Case {
    const char* name;
    int32_t kind;
    bool wave;
  };
  for (const Case& c : {Case{"flat_kind2", 2, false}, Case{"wave_kind2", 2, true}, Case{"flat_kind1", 1, false},
                        Case{"wave_kind1", 1, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> px;
    if (c.wave) {
      Wave s;
      ASSERT_EQ(s.CreateBuffer(64, 64, formatABGR, 32, 0, false, false, c.kind), 0);
      ASSERT_EQ(s.SetBufferSize(64, 64), 0);
      ASSERT_EQ(s.SetGridSize(8, 8), 0);
      s.SetLightDirection(light);
      auto* w = new Wave::WaveEffector;
      w->SetWave(32, 32, 6.0, 8.0, 4.0);
      s.AddEffector(w);
      s.UpdateFrame(2000);
      s.FlushImage(0);
      MGLImageBuffer b;
      MGLImageBufferLock lock(s.GetBuffer()->GetImage(), b, MGLImageObject::lockRead);
      ASSERT_TRUE(lock.IsLocked());
      for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
          px.push_back(*reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4));
    } else {
      LitGrid g(c.kind, 64, 8, light);
      px = g.Paint();
    }
    ASSERT_EQ(px.size(), 64u * 64u);
    MGLImage picture;
    ASSERT_EQ(picture.CreateImage(64, 64, formatABGR, 32, 0), 0);
    for (int32_t i = 0; i < 64 * 64; ++i) {
      const uint32_t opaque = px[i] | 0xFF000000u;
      picture.SetPixel(i % 64, i / 64, &opaque);
    }
    const std::string file = std::string("mirelglx/highlight/") + c.name + ".png";
    if (write) {
      MemoryFile out;
      ASSERT_EQ(MGLGdiplusImageEncoder().EncodeImage(&out, &picture, u"image/png", nullptr), 0);
      std::filesystem::create_directories(TestDataPath(file).parent_path());
      const std::vector<uint8_t> bytes = out.Contents();
      std::ofstream(TestDataPath(file), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      continue;
    }
    const std::string bytes = ReadTestData(file);
    ASSERT_FALSE(bytes.empty()) << file;
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    MGLImage expected;
    ASSERT_EQ(MGLGdiplusImageDecoder().DecodeImage(&expected, &in, 0), 0) << file;
    int differing = 0;
    for (int32_t i = 0; i < 64 * 64; ++i) {
      uint32_t want, got;
      ASSERT_EQ(expected.GetPixelARGB(&want, i % 64, i / 64), 0);
      ASSERT_EQ(picture.GetPixelARGB(&got, i % 64, i / 64), 0);
      differing += want != got;
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace MirelGL
