// The mesh warp filter: its grid, effectors, drawing and apply modes and
// its stream form.
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_filter_mesh_warp_test {

using test::RecordingPaintContext;
using test_support::MemoryFile;
using Points = std::vector<S2DFloatVector>;

// Returns a copy, so a snapshot stays as it was when a later tick or a new grid changes the
// filter's own array.
Points PointsOf(const MGLSpriteFilterMeshWarp& f) {
  return Points(f.GetVertices(), f.GetVertices() + f.GetPointCount());
}

Points SourceOf(const MGLSpriteFilterMeshWarp& f) {
  return Points(f.GetSourcePoints(), f.GetSourcePoints() + f.GetPointCount());
}

// Compares for exact equality, so the tests use coordinates that floats hold exactly or repeat the
// filter's own arithmetic. The size check comes first and leaves the helper before an index could
// run past the shorter list.
void ExpectPoints(const Points& got, const Points& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].x, want[i].x) << i;
    EXPECT_EQ(got[i].y, want[i].y) << i;
  }
}

// Counts its calls through shared counters, which outlive it.
struct EffectorLog {
  int initialized = 0, updates = 0, applies = 0, deleted = 0;
  // Starts at -1, which no accepted grid has, so a missing Initialize cannot pass for a grid of 0.
  int columns = -1, rows = -1, width = -1, height = -1;
};

// Moves the whole mesh by (dx, dy) for a set number of ticks.
class ShiftEffector : public MGLSpriteFilterMeshWarp::Effector {
 public:
  ShiftEffector(EffectorLog* log, float dx, float dy, int ticks) : m_log(log), m_dx(dx), m_dy(dy), m_ticks(ticks) {}
  ~ShiftEffector() override { ++m_log->deleted; }
  // The copy shares the log, so deleted counts originals and copies together. It starts with the
  // ticks that are left, not with the number first given.
  MGLObject* Duplicate() override { return new ShiftEffector(m_log, m_dx, m_dy, m_ticks); }
  void Initialize(int32_t columns, int32_t rows, int32_t width, int32_t height) override {
    ++m_log->initialized;
    m_log->columns = columns, m_log->rows = rows, m_log->width = width, m_log->height = height;
  }
  bool Update(MGLSprite*, MGLSpriteFilterMeshWarp*, uint32_t) override {
    ++m_log->updates;
    // True means finished. The count is tested before it drops: with 0 ticks the first call
    // already returns true; with 1 the first returns false and the second true.
    return m_ticks-- <= 0;
  }
  void Apply(MGLSpriteFilterMeshWarp*, S2DFloatVector* v, const S2DFloatVector*, int32_t columns,
             int32_t rows) override {
    ++m_log->applies;
    // Adds to what the array holds, so without a reset before the tick the shift would pile up. It
    // moves the border too; keeping pinned edges in place is left to the filter.
    for (int32_t i = 0; i < (columns + 1) * (rows + 1); ++i) v[i].x += m_dx, v[i].y += m_dy;
  }

 private:
  EffectorLog* m_log;
  float m_dx, m_dy;
  int m_ticks;
};

// Records the meshes drawn.
class MeshRecorder : public RecordingPaintContext {
 public:
  struct Mesh {
    Points dst, src;
    bool hasSrc;
    int32_t columns, rows, transparency;
    MGLImageObject* image;
  };
  std::vector<Mesh> meshes;
  // Copies the points during the call, since the arrays belong to the filter and may change
  // afterwards.
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t columns, int32_t rows,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect*) override {
    // A grid of 2 x 1 cells has 3 * 2 = 6 points. With a side of 0 or less nothing is read from
    // the arrays. The cast comes before the product so that it is formed in size_t.
    const size_t n = columns > 0 && rows > 0 ? size_t(columns + 1) * (rows + 1) : 0;
    // hasSrc is kept apart from src because an empty list could also come from a grid without
    // cells.
    Mesh m{dst ? Points(dst, dst + n) : Points(), src ? Points(src, src + n) : Points(), src != nullptr,
           columns, rows, param.nTransparency, image};
    meshes.push_back(m);
    return 0;
  }
};

// Every test leaves the engine heap as it found it: effectors, points and
// work images all go back.
class SpriteFilterMeshWarp : public HeapBalancedTest {};

TEST_F(SpriteFilterMeshWarp, TwoByOneGridOverTheSourceSize) {
  MGLSpriteFilterMeshWarp f;
  EXPECT_EQ(f.GetPointCount(), 0u);
  f.SetSourceSize(100, 50);
  ASSERT_EQ(f.SetMeshSize(2, 1), 0);
  // Points run row by row with x fastest, so a point's index is row * (columns + 1) + column. The
  // steps here are 100 / 2 = 50 across and 50 / 1 = 50 down.
  const Points want = {{0, 0}, {50, 0}, {100, 0}, {0, 50}, {50, 50}, {100, 50}};
  ExpectPoints(PointsOf(f), want);
  ExpectPoints(SourceOf(f), want);
  // With no effector and no sprite the tick must still work and put back the same grid.
  f.UpdateFilter(nullptr, 16);
  ExpectPoints(PointsOf(f), want);
}

TEST_F(SpriteFilterMeshWarp, GridStepsAreSummedInDoubles) {
  // 10 / 3 summed three times in doubles lands on 10 exactly; the same sum
  // in floats would not.
  MGLSpriteFilterMeshWarp f;
  // Neither 10 nor 7 divides by 3, so the way the steps are rounded shows in the result.
  f.SetSourceSize(10, 7);
  ASSERT_EQ(f.SetMeshSize(3, 3), 0);
  const Points v = PointsOf(f);
  double x = 0.0, y = 0.0;
  for (int i = 0; i < 3; ++i) x += 10.0 / 3, y += 7.0 / 3;
  // With four points to a row, index 3 ends the first row and 15 is the last point of all. Index 5
  // is row 1, column 1, a single step from the left.
  EXPECT_EQ(v[3].x, float(x));
  EXPECT_EQ(v[15].y, float(y));
  EXPECT_EQ(v[5].x, float(10.0 / 3));
}

TEST_F(SpriteFilterMeshWarp, DrawingTheUndisplacedMeshShowsTheImageUnchanged) {
  MGLImage image, viaMesh, direct;
  ASSERT_EQ(image.CreateImage(100, 50, formatARGB, 32, 0), 0);
  {
    MGLImageBuffer b;
    // The inner block ends the write lock before the image is drawn from.
    MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
    ASSERT_TRUE(lock.IsLocked());
    // Red is 2 * x, at most 198, and green is 5 * y, at most 245, so neither wraps and no two
    // pixels share a colour. A mesh that is off by one pixel cannot go unnoticed.
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 100; ++x)
        *reinterpret_cast<uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4) =
            0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 5) << 8 | uint32_t((x ^ y) & 0xFF);
  }
  MGLSpriteFilterMeshWarp f;
  f.SetSourceSize(100, 50);
  ASSERT_EQ(f.SetMeshSize(2, 1), 0);
  // Draws the image into a fresh, cleared target of the same size, through the mesh or directly.
  // All else is equal, so a difference can come only from the mesh.
  auto paint = [&](MGLImage& target, bool mesh) {
    ASSERT_EQ(target.CreateImage(100, 50, formatARGB, 32, 0), 0);
    S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
    ASSERT_EQ(context.AttachTargetImage(&target, nullptr, nullptr), 0);
    context.FillClearTarget(0, 0);
    if (mesh)
      f.Draw(&context, MGLPaintParam(), &image);
    else
      context.DrawImage(MGLPaintParam(), &image, nullptr);
    // Finish comes before the detach, so no drawing is still pending when the target is let go and
    // its pixels are compared.
    context.Finish();
    context.DetachTargetImage();
  };
  paint(viaMesh, true);
  paint(direct, false);
  MGLImageBuffer a, b;
  MGLImageBufferLock la(&viaMesh, a, MGLImageObject::lockRead), lb(&direct, b, MGLImageObject::lockRead);
  int differing = 0;
  // Counts differing rows, not pixels. It compares 100 * 4 = 400 bytes of a row and steps by each
  // image's own pitch, so padding at the end of a row does not matter.
  for (int32_t y = 0; y < 50; ++y)
    differing += std::memcmp(a.pixels + y * a.info.pitchLine, b.pixels + y * b.info.pitchLine, 400) != 0;
  EXPECT_EQ(differing, 0);
}

TEST_F(SpriteFilterMeshWarp, PinnedEdgesKeepTheBorderOnTheSource) {
  struct Case {
    int32_t columns, rows;
    bool pin;
    std::vector<int> moved;  // indices displaced by (5, 5)
  };
  // Only points off the border may move. The 2 x 1 grid has two rows of points, both on the
  // border, so nothing moves. In 2 x 2 the one inner point is 1 * 3 + 1 = 4; in 3 x 3, with rows
  // of four, they are 5, 6, 9 and 10.
  const Case cases[] = {
      {2, 1, true, {}},
      {2, 2, true, {4}},
      {3, 3, true, {5, 6, 9, 10}},
      {2, 1, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // Outlives the inner block, because the filter deletes its effector when it goes and the count
    // is read after that.
    EffectorLog log;
    {
      MGLSpriteFilterMeshWarp f;
      f.SetPinEdges(c.pin);
      // 120 and 60 divide evenly by 1, 2 and 3, so the source points are whole numbers and adding
      // 5 is exact.
      f.SetSourceSize(120, 60);
      ASSERT_EQ(f.SetMeshSize(c.columns, c.rows), 0);
      // The filter takes ownership and calls Initialize at once, so the grid and the source size
      // have to be set before the effector is added. 100 ticks keep it running through both
      // updates.
      f.AddEffector(new ShiftEffector(&log, 5, 5, 100));
      EXPECT_EQ(log.initialized, 1);
      EXPECT_EQ(log.columns, c.columns);
      EXPECT_EQ(log.height, 60);
      f.UpdateFilter(nullptr, 16);
      const Points v = PointsOf(f), s = SourceOf(f);
      for (size_t i = 0; i < v.size(); ++i) {
        const bool moved = std::find(c.moved.begin(), c.moved.end(), int(i)) != c.moved.end();
        EXPECT_EQ(v[i].x, s[i].x + (moved ? 5.0f : 0.0f)) << c.columns << "x" << c.rows << " point " << i;
        EXPECT_EQ(v[i].y, s[i].y + (moved ? 5.0f : 0.0f)) << c.columns << "x" << c.rows << " point " << i;
      }
      // Each tick starts again from the source: no drift.
      f.UpdateFilter(nullptr, 16);
      if (!c.moved.empty()) {
        EXPECT_EQ(PointsOf(f)[c.moved[0]].x, SourceOf(f)[c.moved[0]].x + 5.0f);
      }
    }
    EXPECT_EQ(log.deleted, 1);
  }
}

TEST_F(SpriteFilterMeshWarp, AnEffectorFinishedAtOnceIsNeverApplied) {
  // Declared before the filter and so destroyed after it; an effector still held at the end can
  // count its deletion.
  EffectorLog now, later;
  MGLSpriteFilterMeshWarp f;
  f.SetPinEdges(false);
  f.SetSourceSize(10, 10);
  ASSERT_EQ(f.SetMeshSize(1, 1), 0);
  f.AddEffector(new ShiftEffector(&now, 1, 0, 0));
  // A null effector is dropped on adding, which is why the count below is 2 and not 3.
  f.AddEffector(nullptr);
  f.AddEffector(new ShiftEffector(&later, 0, 2, 1));
  EXPECT_EQ(f.GetEffectorCount(), 2u);
  // Update comes before Apply, and an effector that reports the end is deleted without being
  // applied on that tick. With 0 ticks the first one gets no turn; with 1 tick the second is
  // applied now and finishes on the next update.
  f.UpdateFilter(nullptr, 16);
  EXPECT_EQ(now.updates, 1);
  EXPECT_EQ(now.applies, 0);
  EXPECT_EQ(now.deleted, 1);
  EXPECT_EQ(later.applies, 1);
  EXPECT_EQ(f.GetEffectorCount(), 1u);
  // The x shift belongs to the finished effector and must be absent; the y shift of 2 belongs to
  // the one that runs on.
  EXPECT_EQ(PointsOf(f)[0].x, 0.0f);
  EXPECT_EQ(PointsOf(f)[0].y, 2.0f);
  // The last one finishes: the mesh stays as the reset left it.
  f.UpdateFilter(nullptr, 16);
  EXPECT_EQ(later.deleted, 1);
  EXPECT_EQ(f.GetEffectorCount(), 0u);
  ExpectPoints(PointsOf(f), SourceOf(f));
}

// An effector may change the grid under the filter's tick.
class RegridEffector : public MGLSpriteFilterMeshWarp::Effector {
 public:
  explicit RegridEffector(int32_t side) : m_side(side) {}
  bool Update(MGLSprite*, MGLSpriteFilterMeshWarp* filter, uint32_t) override {
    // Calls back into the filter while it is going through its effectors. The null adds nothing,
    // but the call must be allowed at this point.
    filter->AddEffector(nullptr);
    return false;
  }
  void Apply(MGLSpriteFilterMeshWarp* filter, S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t) override {
    // After this the array handed to Apply may no longer be the filter's, so the effector does not
    // touch it.
    filter->SetMeshSize(m_side, m_side);
  }

 private:
  int32_t m_side;
};

TEST_F(SpriteFilterMeshWarp, AnEffectorThatRegridsDuringTheTickIsSafe) {
  // From 25 points the grid shrinks to 4, shrinks to a single point without cells, or grows to 49.
  // Whatever the filter does next must use the new size.
  for (int32_t side : {1, 0, 6}) {
    EffectorLog log;
    MGLSpriteFilterMeshWarp f;
    f.SetSourceSize(40, 40);
    ASSERT_EQ(f.SetMeshSize(4, 4), 0);
    f.AddEffector(new RegridEffector(side));
    // Placed after the regridding effector on purpose: if it is applied, it writes (columns + 1) *
    // (rows + 1) points, so its array and its counts have to belong to the same grid.
    f.AddEffector(new ShiftEffector(&log, 1, 1, 10));
    f.UpdateFilter(nullptr, 16);
    f.UpdateFilter(nullptr, 16);
    EXPECT_EQ(f.GetColumns(), side);
    EXPECT_EQ(f.GetPointCount(), uint32_t(side + 1) * uint32_t(side + 1));
    MeshRecorder ctx;
    MGLImage image;
    ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
    // The recorder reads as many points as the grid calls for, so drawing also checks that the
    // array fits the new size.
    f.Draw(&ctx, MGLPaintParam(), &image);
  }
}

TEST_F(SpriteFilterMeshWarp, TicksPostTheSpritesAreaOrItsWholeBuffer) {
  for (bool drawing : {true, false}) {
    MGLSprite parent, child;
    MGLImage image;
    ASSERT_EQ(image.CreateImage(20, 10, formatARGB, 32, 0), 0);
    child.AttachImage(&image, nullptr);
    parent.AddChild(&child);
    EffectorLog log;
    MGLSpriteFilterMeshWarp f;
    f.SetDrawingMode(drawing);
    f.SetSourceSize(20, 10);
    ASSERT_EQ(f.SetMeshSize(2, 2), 0);
    // Two ticks keep the effector running through both rounds of the loop; it finishes on the
    // third update.
    f.AddEffector(new ShiftEffector(&log, 1, 1, 2));
    for (int tick = 0; tick < 2; ++tick) {
      f.UpdateFilter(&child, 16);
      // The parent's state is 1 in both modes. The child's own state tells them apart: 0 when the
      // mesh is used only for drawing, 2 when the child's image itself is to be redrawn.
      EXPECT_EQ(parent.GetUpdateState(), 1) << drawing;
      EXPECT_EQ(child.GetUpdateState(), drawing ? 0 : 2) << drawing;
      EXPECT_TRUE(parent.HasUpdate());
    }
    // Once no effector is left nothing more is posted.
    parent.FlushImage(-1);
    child.FlushImage(-1);
    f.UpdateFilter(&child, 16);
    f.UpdateFilter(&child, 16);
    EXPECT_EQ(f.GetEffectorCount(), 0u);
    // Both sprites are locals and the child is destroyed first, so the link is undone while both
    // still exist.
    parent.DetachChild(&child);
  }
}

TEST_F(SpriteFilterMeshWarp, DrawingModeCombinesP1WithTheTransparency) {
  struct Case {
    int32_t p1, transparency;
    bool drawn;
    int32_t drawnWith;
  };
  // The drawn results fit 256 - (256 - p1) * (256 - transparency) / 256: for 128 and 128 that is
  // 256 - 64 = 192, for 255 and 0 it is 255. A p1 of 0 or below leaves the transparency as it
  // came, even 300. With p1 at 10, a transparency of 256 or -1 draws nothing.
  const Case cases[] = {{0, 77, true, 77},       {-3, 300, true, 300}, {128, 128, true, 192},
                        {256, 0, false, 0},      {255, 0, true, 255},  {10, 256, false, 0},
                        {10, -1, false, 0}};
  MGLImage image;
  ASSERT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
  for (const Case& c : cases) {
    MGLSpriteFilterMeshWarp f;
    f.SetSourceSize(4, 4);
    // The sides differ, so columns and rows passed in the wrong order would show.
    ASSERT_EQ(f.SetMeshSize(1, 2), 0);
    // The second argument is the one GetParameter1 returns.
    f.SetFilterParameter(0, c.p1);
    EXPECT_EQ(f.GetParameter1(), c.p1);
    MeshRecorder ctx;
    MGLPaintParam param;
    param.nTransparency = c.transparency;
    f.Draw(&ctx, param, &image);
    // An ASSERT, because meshes[0] is read next.
    ASSERT_EQ(ctx.meshes.size(), c.drawn ? 1u : 0u) << c.p1 << " " << c.transparency;
    if (!c.drawn) continue;
    const MeshRecorder::Mesh& m = ctx.meshes[0];
    EXPECT_EQ(m.transparency, c.drawnWith);
    EXPECT_EQ(m.columns, 1);
    EXPECT_EQ(m.rows, 2);
    // A generated grid is passed as a null source, which leaves the even spacing to the context.
    EXPECT_FALSE(m.hasSrc);
    EXPECT_EQ(m.image, &image);
    ExpectPoints(m.dst, PointsOf(f));
  }
}

TEST_F(SpriteFilterMeshWarp, CustomSourcePointsAreDrawnAndKeptByResets) {
  MGLSpriteFilterMeshWarp f;
  f.SetSourceSize(8, 8);
  ASSERT_EQ(f.SetMeshSize(1, 1), 0);
  const Points custom = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};
  f.SetSourcePoints(custom.data());
  EXPECT_TRUE(f.IsCustomSource());
  // The tick resets the vertices from the source points, so with custom points the mesh starts
  // from them and not from the 8 x 8 grid.
  f.UpdateFilter(nullptr, 1);
  ExpectPoints(SourceOf(f), custom);
  ExpectPoints(PointsOf(f), custom);
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 8, formatARGB, 32, 0), 0);
  MeshRecorder ctx;
  f.Draw(&ctx, MGLPaintParam(), &image);
  ASSERT_EQ(ctx.meshes.size(), 1u);
  EXPECT_TRUE(ctx.meshes[0].hasSrc);
  ExpectPoints(ctx.meshes[0].src, custom);
  // Null goes back to the generated grid.
  f.SetSourcePoints(nullptr);
  // The tick is what builds the even grid again: steps of 8 / 1 = 8 in both directions.
  f.UpdateFilter(nullptr, 1);
  ExpectPoints(SourceOf(f), {{0, 0}, {8, 0}, {0, 8}, {8, 8}});
}

TEST_F(SpriteFilterMeshWarp, VertexBoundsAreFlooredAndAreTheImageRect) {
  MGLSpriteFilterMeshWarp f;
  ASSERT_EQ(f.SetMeshSize(1, 1), 0);
  // The smallest x, -1.5, is floored to -2, not cut to -1. The far edge is the floor of the
  // largest value plus 1: 10 gives 11 and 8 gives 9, so the size is 13 x 7.
  const Points v = {{-1.5f, 2.25f}, {10.0f, 2.0f}, {0.5f, 7.75f}, {9.25f, 8.0f}};
  f.SetVertices(v.data());
  MGLImageRect r{};
  // Works without an image, since the rectangle comes from the vertices alone.
  EXPECT_TRUE(f.GetImageRect(&r, nullptr));
  EXPECT_EQ(r.x, -2);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.w, 11 - -2);
  EXPECT_EQ(r.h, 9 - 2);
}

TEST_F(SpriteFilterMeshWarp, SettersRefuseGridsOutsideTheLimits) {
  MGLSpriteFilterMeshWarp f;
  ASSERT_EQ(f.SetMeshSize(2, 3), 0);
  // A refused size must leave the old grid whole: 2 x 3 cells, 3 * 4 = 12 points. Each side is
  // tried below 0 and one above the limit.
  for (auto [c, r] : {std::pair{-1, 1}, {1, -1}, {kMaxMeshCells + 1, 1}, {1, kMaxMeshCells + 1}, {INT32_MIN, 0}}) {
    EXPECT_EQ(f.SetMeshSize(c, r), 1) << c << " " << r;
    EXPECT_EQ(f.GetColumns(), 2);
    EXPECT_EQ(f.GetRows(), 3);
    EXPECT_EQ(f.GetPointCount(), 12u);
  }
  // The limit itself is still accepted.
  EXPECT_EQ(f.SetMeshSize(kMaxMeshCells, 1), 0);
  EXPECT_EQ(f.GetPointCount(), uint32_t(kMaxMeshCells + 1) * 2);
  // A side of 0 is allowed, unlike -1. The tick then runs on a grid without columns.
  EXPECT_EQ(f.SetMeshSize(0, 5), 0);
  f.UpdateFilter(nullptr, 1);
}

TEST_F(SpriteFilterMeshWarp, ApplyModeRedrawsTheImageThroughTheMesh) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(6, 4, formatARGB, 32, 0), 0);
  MGLSpriteFilterMeshWarp f;
  f.SetDrawingMode(false);
  EXPECT_FALSE(f.IsDrawingFilter());
  f.SetFilterParameter(0, 40);
  MeshRecorder ctx;
  f.ApplyFilter(&ctx, &image);  // no grid yet
  EXPECT_TRUE(ctx.events.empty());
  f.SetSourceSize(6, 4);
  ASSERT_EQ(f.SetMeshSize(3, 2), 0);
  f.ApplyFilter(&ctx, &image);
  using K = RecordingPaintContext::Kind;
  // The image becomes the target, is cleared, and is let go again. The mesh is missing from these
  // events because MeshRecorder keeps it in its own list.
  ASSERT_EQ(ctx.events.size(), 3u);
  EXPECT_EQ(ctx.events[0].kind, K::kAttach);
  EXPECT_EQ(ctx.events[0].image, &image);
  EXPECT_EQ(ctx.events[1].kind, K::kFillClear);
  EXPECT_EQ(ctx.events[2].kind, K::kDetach);
  ASSERT_EQ(ctx.meshes.size(), 1u);
  // No paint parameter takes part in apply mode, so p1 is the transparency by itself.
  EXPECT_EQ(ctx.meshes[0].transparency, 40);
  // The image is cleared as the target, so its old pixels have to come from another image.
  EXPECT_NE(ctx.meshes[0].image, &image);  // the work copy
  // In apply mode Draw draws the image as it is.
  f.Draw(&ctx, MGLPaintParam(), &image);
  EXPECT_EQ(ctx.DrawnImages().back(), &image);
  EXPECT_EQ(ctx.meshes.size(), 1u);
}

TEST_F(SpriteFilterMeshWarp, ApplyModeShiftsThePixels) {
  // Every vertex one pixel right, edges free: the image moves right by one.
  MGLImage image;
  ASSERT_EQ(image.CreateImage(8, 4, formatARGB, 32, 0), 0);
  {
    MGLImageBuffer b;
    MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
    // The blue channel is 30 * x, at most 210, so it fits its byte and tells the columns apart.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x)
        *reinterpret_cast<uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4) = 0xFF000000u | uint32_t(x * 30);
  }
  EffectorLog log;
  MGLSpriteFilterMeshWarp f;
  f.SetDrawingMode(false);
  f.SetPinEdges(false);
  f.SetSourceSize(8, 4);
  ASSERT_EQ(f.SetMeshSize(2, 2), 0);
  f.AddEffector(new ShiftEffector(&log, 1, 0, 5));
  // The tick has to come first: it moves the vertices, and ApplyFilter draws with them as they
  // stand.
  f.UpdateFilter(nullptr, 1);
  S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
  f.ApplyFilter(&context, &image);
  MGLImageBuffer b;
  MGLImageBufferLock lock(&image, b, MGLImageObject::lockRead);
  // Row 2 is where the second row of cells begins (4 / 2 = 2), so a gap or an overlap at that seam
  // would show here.
  const uint32_t* row = reinterpret_cast<const uint32_t*>(b.pixels + 2 * b.info.pitchLine);
  // The mesh now starts at x 1, so column 0 keeps the cleared value. Column 1 gets the old column
  // 0, and the old column 7 falls off the right edge.
  EXPECT_EQ(row[0], 0u);
  for (int32_t x = 1; x < 8; ++x) EXPECT_EQ(row[x], 0xFF000000u | uint32_t((x - 1) * 30)) << x;
}

// ---- Stream form ----

std::vector<uint8_t> Saved(MGLSpriteFilterMeshWarp& f) {
  MemoryFile file;
  // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(f.WriteData(&file), 0);
  return file.Contents();
}

TEST_F(SpriteFilterMeshWarp, SaveAndLoadWithAndWithoutCustomSource) {
  for (bool custom : {false, true}) {
    EffectorLog log;
    MGLSpriteFilterMeshWarp f;
    f.SetSourceSize(30, 20);
    ASSERT_EQ(f.SetMeshSize(3, 2), 0);
    f.SetPinEdges(false);
    f.SetFilterParameter(3, 9);
    // One entry for each of the (3 + 1) * (2 + 1) = 12 points.
    Points source(12);
    for (int i = 0; i < 12; ++i) source[i] = {float(i), float(i * 2)};
    if (custom) f.SetSourcePoints(source.data());
    // The vertices are put half a pixel off the source, so a load that rebuilt them or mixed up
    // the two arrays would be noticed. Halves are exact in floats.
    Points moved = SourceOf(f);
    for (auto& p : moved) p.x += 0.5f;
    f.SetVertices(moved.data());
    // Uses the base class, which can be made by name and therefore comes back from the stream.
    f.AddEffector(new MGLSpriteFilterMeshWarp::Effector);
    const std::vector<uint8_t> bytes = Saved(f);
    MemoryFile record;
    // Writes the effector by itself to learn how long its record is, so the size check below does
    // not depend on the length of its class name.
    ASSERT_EQ(MGLObject::WriteObject(f.GetEffectorAt(0), &record), 0);
    // Base 32, fixed 36, the points, the effectors.
    EXPECT_EQ(bytes.size(), 32u + 36 + (custom ? 4 + 96 : 0) + 4 + 96 + 4 + record.Contents().size()) << custom;

    MemoryFile in(bytes);
    MGLSpriteFilterMeshWarp g;
    ASSERT_EQ(g.ReadData(&in), 0);
    // The load must stop exactly at the end, or whatever follows the filter in a stream would be
    // read from the wrong place.
    EXPECT_EQ(in.GetPosition(), bytes.size());
    EXPECT_EQ(g.IsCustomSource(), custom);
    EXPECT_FALSE(g.IsPinEdges());
    EXPECT_EQ(g.GetColumns(), 3);
    EXPECT_EQ(g.GetRows(), 2);
    EXPECT_EQ(g.GetSourceWidth(), 30);
    EXPECT_EQ(g.GetParameter1(), f.GetParameter1());
    EXPECT_EQ(g.GetVertexBounds().w, f.GetVertexBounds().w);
    ExpectPoints(PointsOf(g), moved);
    ASSERT_EQ(g.GetEffectorCount(), 1u);
    ASSERT_NE(g.GetEffectorAt(0), nullptr);
    if (custom) ExpectPoints(SourceOf(g), source);
    // The next tick regenerates a generated source.
    g.UpdateFilter(nullptr, 1);
    ExpectPoints(SourceOf(g), SourceOf(f));
    // The base effector finished on that tick and is saved no more.
    EXPECT_EQ(Saved(g).size(), bytes.size() - record.Contents().size());
  }
}

TEST_F(SpriteFilterMeshWarp, RecordsThatAreNoEffectorsLoadAsEmptyEntries) {
  MGLSpriteFilterMeshWarp f;
  ASSERT_EQ(f.SetMeshSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(f);
  // Replace the effector count 0 with three records: a sprite (no
  // effector), an empty name and an unknown class.
  bytes.resize(bytes.size() - 4);
  MemoryFile tail;
  const uint8_t three[4] = {3, 0, 0, 0};
  tail.Write(three, 4);
  MGLSprite sprite;
  ASSERT_EQ(MGLObject::WriteObject(&sprite, &tail), 0);
  ASSERT_EQ(MGLObject::WriteObject(nullptr, &tail), 0);
  const char16_t name[] = u"No::SuchClass";
  // The record is built by hand: 13 characters, then the name as 26 bytes without an end mark,
  // then a body length of 0, which lets a reader step over a class it cannot make.
  const uint8_t units[4] = {13, 0, 0, 0};
  tail.Write(units, 4);
  tail.Write(name, 26);
  const uint8_t noBody[4] = {0, 0, 0, 0};
  tail.Write(noBody, 4);
  const std::vector<uint8_t> more = tail.Contents();
  bytes.insert(bytes.end(), more.begin(), more.end());
  MemoryFile in(bytes);
  MGLSpriteFilterMeshWarp g;
  ASSERT_EQ(g.ReadData(&in), 0);
  // A record that gives no effector still takes up an entry, so the others keep their index.
  ASSERT_EQ(g.GetEffectorCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(g.GetEffectorAt(i), nullptr) << i;
  // The tick must not call through the null entries; it drops them.
  g.UpdateFilter(nullptr, 1);
  EXPECT_EQ(g.GetEffectorCount(), 0u);
}

// The same heap check for loads that fail halfway: whatever was read up to then has to be freed.
class MeshWarpStreamTest : public HeapBalancedTest {};

TEST_F(MeshWarpStreamTest, BadCountsAndGridsFailAndLeaveAnEmptyGrid) {
  MGLSpriteFilterMeshWarp good;
  good.SetSourceSize(10, 10);
  ASSERT_EQ(good.SetMeshSize(2, 2), 0);
  const std::vector<uint8_t> bytes = Saved(good);
  // Takes the vector by value and returns the changed copy, so calls can be nested and the
  // original stays whole. The value is written low byte first.
  auto put = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    return b;
  };
  // Offsets after the base's 32 bytes: flags 32, source 36, grid 44, bounds
  // 52, vertex count 68.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The good stream has 9 points, so 8 and 10 miss by one. Where the rows exceed the limit, the
  // point count is raised to match, so only the limit can refuse it. 65535 x 65535 cells need
  // 65536 * 65536 points, which is 0 in 32 bits and would agree with the stored count of 0. The
  // cut at 100 bytes leaves 28 of the 72 bytes of points.
  const Case cases[] = {
      {"negative columns", put(bytes, 44, uint32_t(-1))},
      {"negative rows", put(bytes, 48, 0x80000000u)},
      {"columns above the limit", put(bytes, 44, kMaxMeshCells + 1)},
      {"rows above the limit", put(put(bytes, 48, kMaxMeshCells + 1), 68, 3 * (kMaxMeshCells + 2))},
      {"point count too small", put(bytes, 68, 8)},
      {"point count too large", put(bytes, 68, 10)},
      {"point count of a wrapped grid", put(put(put(bytes, 44, 65535), 48, 65535), 68, 0)},
      {"custom source without points", put(bytes, 32, 0x7)},
      {"points cut short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)},
      {"no vertex count", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 68)},
      {"no effector count", std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)},
  };
  for (const Case& c : cases) {
    MemoryFile in(c.bytes);
    MGLSpriteFilterMeshWarp g;
    // Starts with a grid of its own, so the zeros below show that a failed load clears it and does
    // not merely leave it alone.
    ASSERT_EQ(g.SetMeshSize(4, 4), 0);
    EXPECT_EQ(g.ReadData(&in), 1) << c.what;
    EXPECT_EQ(g.GetColumns(), 0) << c.what;
    EXPECT_EQ(g.GetRows(), 0) << c.what;
    EXPECT_EQ(g.GetPointCount(), 0u) << c.what;
    // After a failed load the filter must still stand a tick and a draw.
    g.UpdateFilter(nullptr, 1);
    MeshRecorder ctx;
    MGLImage image;
    g.Draw(&ctx, MGLPaintParam(), &image);
  }
}

TEST_F(MeshWarpStreamTest, AnEffectorCountIsCappedByTheBytesLeft) {
  MGLSpriteFilterMeshWarp good;
  ASSERT_EQ(good.SetMeshSize(1, 1), 0);
  std::vector<uint8_t> bytes = Saved(good);
  // Claims 4294967295 effectors; reserving room for that many up front would fail.
  for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = 0xFF;
  // Two null records.
  bytes.insert(bytes.end(), 8, 0);
  MemoryFile in(bytes);
  MGLSpriteFilterMeshWarp g;
  ASSERT_EQ(g.ReadData(&in), 0);
  // A null record takes 4 bytes, so the 8 added hold two. Running out of records ends the list
  // without failing the load.
  EXPECT_EQ(g.GetEffectorCount(), 2u);
}

TEST_F(SpriteFilterMeshWarp, ShortFlagsAreIgnoredButTheCountsThatFollowFail) {
  MGLSpriteFilterMeshWarp good;
  std::vector<uint8_t> bytes = Saved(good);
  // Keeps the base's 32 bytes and only 2 of the 4 flag bytes.
  bytes.resize(34);
  MemoryFile in(bytes);
  MGLSpriteFilterMeshWarp g;
  EXPECT_EQ(g.ReadData(&in), 1);
}

TEST_F(SpriteFilterMeshWarp, MadeByNameAndDuplicatedWithItsEffectors) {
  MGLObject* made = static_cast<MGLObject*>(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteFilterMeshWarp"));
  ASSERT_NE(made, nullptr);
  // Creation by name returns a bare object, so the cast confirms that the name leads to this
  // class.
  EXPECT_NE(made->DynamicCast(&MGLSpriteFilterMeshWarp::m_RuntimeClass), nullptr);
  delete made;
  MGLObject* effector =
      static_cast<MGLObject*>(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteFilterMeshWarp::Effector"));
  ASSERT_NE(effector, nullptr);
  delete effector;

  EffectorLog log;
  MGLSpriteFilterMeshWarp f;
  f.SetSourceSize(40, 40);
  ASSERT_EQ(f.SetMeshSize(2, 2), 0);
  f.SetDrawingMode(false);
  f.SetFilterParameter(0, 12);
  const Points custom = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  f.SetSourcePoints(custom.data());
  f.AddEffector(new ShiftEffector(&log, 1, 1, 3));
  std::unique_ptr<MGLObject> copy(f.Duplicate());
  auto* g = static_cast<MGLSpriteFilterMeshWarp*>(copy->DynamicCast(&MGLSpriteFilterMeshWarp::m_RuntimeClass));
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->IsDrawingFilter());
  EXPECT_TRUE(g->IsCustomSource());
  EXPECT_EQ(g->GetParameter1(), 12);
  ExpectPoints(SourceOf(*g), custom);
  ASSERT_EQ(g->GetEffectorCount(), 1u);
  // The effector is copied through its own Duplicate. Sharing one pointer would have both filters
  // delete it.
  EXPECT_NE(g->GetEffectorAt(0), f.GetEffectorAt(0));
  copy.reset();
  // Only the copy's effector is gone at this point; the original still has its own.
  EXPECT_EQ(log.deleted, 1);
}

}  // namespace
}  // namespace MirelGL
