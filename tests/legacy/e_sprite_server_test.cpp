// The sprite server: child order, dirty areas, composition against the
// draw engine, parallel bands, occlusion and priority moves.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "system/s_system.h"
#include "system/s_thread.h"
#include "tests/legacy/e_sprite_test_support.h"

namespace e_sprite_server_test {

// Adds to the base fixture only the release of parked workers around its heap count, so blocks
// held by idle threads do not show up as a difference.
class SpriteServerTest : public SpriteTest {
 protected:
  // Parked stock workers keep their blocks until released, and a loop
  // that starts while the last one's workers are still parking makes new
  // ones: none are parked at either end.
  void SetUp() override {
    // Comes before the base class takes its block count. Workers left over from an earlier test
    // would otherwise be counted at the start and be gone at the end.
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::SetUp();
  }
  void TearDown() override {
    // Comes before the base class compares the counts, since workers parked by this test's
    // parallel drawing still hold blocks.
    MSystem::SThread::ReleaseStockThreads();
    SpriteTest::TearDown();
  }
};

// A plain sprite of a fixed rectangle.
class BoxSprite : public ESprite {
 public:
  explicit BoxSprite(ZGL_RECT r) : m_rect(r) {}
  // Writes into the caller's rectangle and returns that same reference, so the result lives as
  // long as the caller's variable.
  ZGL_RECT& GetRectangle(ZGL_RECT& out) override { return out = m_rect; }
  void Render(ZGLRenderContext*) override {}
  ZGL_RECT m_rect;
};

TEST_F(SpriteServerTest, ChildrenSortByPriorityEqualGoesBefore) {
  ESpriteServer server;
  BoxSprite* a = new BoxSprite(ZGL_RECT(0, 0, 1, 1));
  BoxSprite* b = new BoxSprite(ZGL_RECT(0, 0, 1, 1));
  BoxSprite* c = new BoxSprite(ZGL_RECT(0, 0, 1, 1));
  // A lower priority value means a lower index. After a(5), b(3), c(5) the order is b, c, a,
  // because a newcomer goes before children of equal priority.
  server.AddSprite(5, a);
  server.AddSprite(3, b);
  server.AddSprite(5, c);
  ASSERT_EQ(server.GetSpriteCount(), 3u);
  EXPECT_EQ(server.GetSpriteAt(0), b);
  EXPECT_EQ(server.GetSpriteAt(1), c);
  EXPECT_EQ(server.GetSpriteAt(2), a);
  EXPECT_EQ(server.FindSprite(a), 2);
  EXPECT_EQ(server.FindSprite(c), 1);
  EXPECT_EQ(server.FindSprite(nullptr), -1);
  // The stranger shares priority 5 with a and c, so the lookup has to tell children apart by
  // pointer and not by priority. It was not added, so removing it reports 1, where a successful
  // removal returns 0.
  BoxSprite stranger(ZGL_RECT(0, 0, 1, 1));
  stranger.StorePriority(5);
  EXPECT_EQ(server.FindSprite(&stranger), -1);
  EXPECT_EQ(server.RemoveSprite(&stranger), 1);
  // Moves: to the front of equals when raised past them, behind when lowered.
  // Raised to an equal priority it stays before the equals.
  b->SetPriority(5);
  EXPECT_EQ(server.GetSpriteAt(0), b);
  EXPECT_EQ(server.GetSpriteAt(1), c);
  EXPECT_EQ(server.GetSpriteAt(2), a);
  // Raising b above both 5s takes it to the end, giving c, a, b. Lowering a to 1 then gives a, c,
  // b.
  b->SetPriority(6);
  EXPECT_EQ(server.GetSpriteAt(2), b);
  a->SetPriority(1);
  EXPECT_EQ(server.GetSpriteAt(0), a);
  EXPECT_EQ(a->GetParent(), &server);
  // Removing only detaches: the parent pointer is cleared and the caller owns the sprite again,
  // hence the delete below. DeleteSprite detaches and frees in one step, so b must not be touched
  // after it.
  EXPECT_EQ(server.RemoveSprite(a), 0);
  EXPECT_EQ(a->GetParent(), nullptr);
  delete a;
  EXPECT_EQ(server.DeleteSprite(b), 0);
  EXPECT_EQ(server.GetSpriteCount(), 1u);
}

TEST_F(SpriteServerTest, DirtyRectanglesMergeAndFold) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 100, 100, 32, 0), nullptr);
  // Draws away whatever creating the image marked dirty, so the counts below start from nothing.
  server.UpdateImage();
  ZGL_RECT r(10, 10, 20, 20);
  EXPECT_TRUE(server.Invalidate(&r));
  // The two rectangles overlap in 15..20, so they become one entry holding their union, 10..30
  // both ways.
  r = ZGL_RECT(15, 15, 30, 30);
  EXPECT_TRUE(server.Invalidate(&r));
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_TRUE(SameRect(server.GetDirtyAt(0), ZGL_RECT(10, 10, 30, 30)));
  // This lies wholly within the stored 10..30. Invalidate returns false when a call adds nothing
  // to the dirty area.
  r = ZGL_RECT(12, 12, 18, 18);
  EXPECT_FALSE(server.Invalidate(&r));
  r = ZGL_RECT(200, 200, 300, 300);
  EXPECT_FALSE(server.Invalidate(&r)) << "outside the image";
  r = ZGL_RECT(5, 5, 4, 4);
  EXPECT_FALSE(server.Invalidate(&r)) << "empty";
  // The three refused calls left the state at 1, which means a list of rectangles is pending.
  // State 0 means nothing is dirty, and state 2, reached below, means the whole image is.
  EXPECT_EQ(server.GetDirtyState(), 1u);
  server.UpdateImage();
  EXPECT_EQ(server.GetDirtyState(), 0u);
  EXPECT_EQ(server.GetDirtyCount(), 0u);

  // 32 apart, then a 33rd: one rectangle, the union of all.
  for (int32_t i = 0; i < 32; ++i) {
    // Eight columns and four rows at a step of 12, each rectangle reaching only 1 further, so none
    // touch and none merge. The last one, i = 31, is 84, 36, 85, 37.
    ZGL_RECT d((i % 8) * 12, (i / 8) * 12, (i % 8) * 12 + 1, (i / 8) * 12 + 1);
    ASSERT_TRUE(server.Invalidate(&d));
  }
  ASSERT_EQ(server.GetDirtyCount(), 32u);
  // The list is full at 32 entries, so this one folds them all together. The union runs from the
  // first rectangle's 0, 0 to this one's 91, 91.
  r = ZGL_RECT(90, 90, 91, 91);
  EXPECT_TRUE(server.Invalidate(&r));
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_TRUE(SameRect(server.GetDirtyAt(0), ZGL_RECT(0, 0, 91, 91))) << server.GetDirtyAt(0);

  // Reaches past the image on all sides, so the single state "everything" replaces the list, which
  // is why the count drops to 0.
  r = ZGL_RECT(-10, -10, 200, 200);
  EXPECT_TRUE(server.Invalidate(&r));
  EXPECT_EQ(server.GetDirtyState(), 2u);
  EXPECT_EQ(server.GetDirtyCount(), 0u);
  server.UpdateImage();
}

// A server that records the regions its children are drawn into.
class BandServer : public ESpriteServer {
 public:
  void DrawChildren(ZGLRenderContext* context, ZGL_IMAGE_INFO* target, const ZGL_RECT& clip,
                    const ZGL_STEREO_VIEW* view, bool prepared) override {
    {
      // Bands are drawn on several threads at once, so the two vectors need the lock. It is let go
      // before the base class draws, or the bands would run one after another.
      std::lock_guard<std::mutex> hold(m_lock);
      bands.push_back(clip);
      preparedFlags.push_back(prepared);
    }
    ESpriteServer::DrawChildren(context, target, clip, view, prepared);
  }
  std::mutex m_lock;
  std::vector<ZGL_RECT> bands;
  std::vector<bool> preparedFlags;
};

TEST_F(SpriteServerTest, LargeRegionsSplitIntoBands) {
  // Both edges of a region count as part of it: 0..255 is 256 columns. The split starts at 65,536
  // pixels, so 255 * 256 = 65,280 stays in one piece.
  struct Case {
    ZGL_RECT region;
    size_t bands;
  } cases[] = {
      {{0, 0, 399, 199}, 4},  // four bands of 50 rows
      {{0, 0, 255, 255}, 4},  // 65,536 pixels: split
      {{0, 0, 254, 255}, 1},  // one pixel column less: the calling thread
  };
  const uint32_t cpus = MSystem::g_cpuLogicalCount;
  // The number of bands follows the logical processor count, so it is set to 4 to give the same
  // result on every machine.
  MSystem::g_cpuLogicalCount = 4;
  for (const Case& c : cases) {
    BandServer server;
    ASSERT_NE(server.CreateImage(kRgb, 400, 300, 32, 0), nullptr);
    ZGL_SPRITE_PARAM p;
    server.GetParameters(p);
    // Only servers with this flag split their drawing. The parameters are read first and written
    // back whole so the other settings stay as they were.
    p.flags |= ZGL_SPRITE_PARALLEL;
    server.SetParameters(p);
    server.DrawRegionTo(server.GetInfo(), c.region, nullptr);
    ASSERT_EQ(server.bands.size(), c.bands) << c.region;
    // Threads record their bands in no fixed order, so they are sorted from top to bottom before
    // being checked against each other. The prepared flags are not sorted along with them.
    std::sort(server.bands.begin(), server.bands.end(),
              [](const ZGL_RECT& a, const ZGL_RECT& b) { return a.top < b.top; });
    // Holds the row where the next band has to start. Stepping it to bottom + 1 shows that the
    // bands neither overlap nor leave a gap: 0..49, 50..99, 100..149 and 150..199 in the first
    // case, ending at 200.
    int32_t next = c.region.top;
    for (const ZGL_RECT& b : server.bands) {
      EXPECT_EQ(b.top, next);
      EXPECT_EQ(b.left, c.region.left);
      EXPECT_EQ(b.right, c.region.right);
      next = b.bottom + 1;
    }
    EXPECT_EQ(next, c.region.bottom + 1);
    // With several bands the children are prepared before the threads start on them. A single band
    // gets false and is drawn without that earlier step.
    EXPECT_EQ(server.preparedFlags[0], c.bands > 1) << "bands draw prepared children";
  }
  MSystem::g_cpuLogicalCount = cpus;
}

TEST_F(SpriteServerTest, DirectDrawingServerDrawsIntoItsParentsTarget) {
  ESpriteServer parent;
  ASSERT_NE(parent.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  parent.SetBackground(0xFF000000, true);
  ESpriteServer* inner = new ESpriteServer;  // no image of its own: direct
  inner->SetSpritePosition(10, 10);
  parent.AddSprite(0, inner);
  // Shown while still empty, the inner server adds no dirty area. The one entry counted below
  // comes from the child.
  inner->Show(true);
  EImageSprite* child = new EImageSprite;
  ASSERT_NE(child->CreateImage(kRgb, 8, 8, 32, 0), nullptr);
  FillPattern(child->GetInfo(), 0xFF, 5);
  child->SetSpritePosition(5, 5);
  inner->AddSprite(0, child);
  child->Show(true);
  EXPECT_TRUE(inner->IsDirectDraw());
  ZGL_RECT r;
  // The rectangle is that of the contents in the parent's coordinates: 10 + 5 = 15 for the start
  // and 15 + 8 = 23 for the end. The end is one past the last pixel drawn, 22.
  EXPECT_TRUE(SameRect(inner->GetRectangle(r), ZGL_RECT(15, 15, 23, 23))) << r;
  // The inner server has no image to keep dirty areas for, so the child's invalidation reaches the
  // parent, already shifted by the inner position.
  ASSERT_EQ(parent.GetDirtyCount(), 1u);
  EXPECT_TRUE(SameRect(parent.GetDirtyAt(0), ZGL_RECT(15, 15, 23, 23))) << parent.GetDirtyAt(0);
  // Marks the whole image so the background is filled around the child too, which the two corner
  // checks at the end rely on.
  parent.Invalidate(nullptr);
  parent.UpdateImage();
  // The top byte is masked off on both sides, so only the colour channels are compared.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      ASSERT_EQ(PixelAt(parent.GetInfo(), 15 + x, 15 + y) & 0xFFFFFF, PixelAt(child->GetInfo(), x, y) & 0xFFFFFF);
  // These two pixels lie diagonally just outside the child's 15..22, and show that it was neither
  // shifted nor enlarged.
  EXPECT_EQ(PixelAt(parent.GetInfo(), 14, 14) & 0xFFFFFF, 0u);
  EXPECT_EQ(PixelAt(parent.GetInfo(), 23, 23) & 0xFFFFFF, 0u);
}

TEST_F(SpriteServerTest, StereoPairDrawsEachEyeShifted) {
  ESpriteServer server;
  const ZGL_STEREO_VIEW view{1000, 30, 0, 0, 0};
  // Stereo needs an image to pair with, so it is refused with 1 here and accepted with 0 once the
  // image exists.
  EXPECT_EQ(server.BeginStereo(view), 1) << "no image yet";
  ASSERT_NE(server.CreateImage(kRgb, 100, 40, 32, 0), nullptr);
  server.SetBackground(0xFF000000, true);
  // The parallax scales with the view distance of the view point.
  const float viewPoint[3] = {50, 20, 1000};
  server.SetViewPoint(viewPoint);
  ASSERT_EQ(server.BeginStereo(view), 0);
  ASSERT_NE(server.GetStereoImage().GetInfo(), nullptr);
  EImageSprite* child = new EImageSprite;
  ASSERT_NE(child->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  FillPixels(child->GetInfo(), 0xFFFFFFFF);
  child->SetSpritePosition(45, 15);
  child->SetDepth(500.0f);
  server.AddSprite(0, child);
  child->Show(true);
  // The dirty area covers both eyes' places.
  ASSERT_EQ(server.GetDirtyCount(), 1u);
  // With these numbers the shift is 30 pixels each way. The child's 45..55 becomes 15..25 for one
  // eye and 75..85 for the other, and the union is 15..85. The rows do not move.
  EXPECT_TRUE(SameRect(server.GetDirtyAt(0), ZGL_RECT(15, 15, 85, 25))) << server.GetDirtyAt(0);
  // One update draws both images, the server's own and the stereo image.
  server.UpdateImage();
  const ZGL_IMAGE_INFO* first = server.GetInfo();
  const ZGL_IMAGE_INFO* second = server.GetStereoImage().GetInfo();
  // Column 16 is inside the shifted place 15..24. Column 46 is where the child would be without
  // any shift, so it has to show the background in both images.
  EXPECT_EQ(PixelAt(first, 16, 16) & 0xFFFFFF, 0xFFFFFFu);    // 30 to the left
  EXPECT_EQ(PixelAt(first, 46, 16) & 0xFFFFFF, 0u);
  EXPECT_EQ(PixelAt(second, 76, 16) & 0xFFFFFF, 0xFFFFFFu);   // 30 to the right
  EXPECT_EQ(PixelAt(second, 46, 16) & 0xFFFFFF, 0u);
  server.EndStereo();
  EXPECT_EQ(server.GetStereoImage().GetInfo(), nullptr);
}

TEST_F(SpriteServerTest, SideBySideImageGivesTheSecondEyeItsRightHalf) {
  ESpriteServer server;
  // The requested width of 20 is the width for one eye. Each row of the buffer holds two such
  // halves side by side.
  const ZGL_IMAGE_INFO* image = server.CreateImage(kRgb | ZGL_IMAGE_DOUBLE_WIDTH, 20, 10, 32, 0);
  ASSERT_NE(image, nullptr);
  const ZGL_IMAGE_INFO* right = server.GetStereoImage().GetInfo();
  ASSERT_NE(right, nullptr);
  // The second image is a view into the same buffer, beginning 20 pixels of 4 bytes into each row.
  // It must use the full pitch, or its second row would start in the wrong place.
  EXPECT_EQ(right->pixels, image->pixels + 20 * 4);
  EXPECT_EQ(right->width, 20);
  EXPECT_EQ(right->pitch, image->pitch);
  // A plain image again: the right half goes with the old buffer.
  ASSERT_NE(server.CreateImage(kRgb, 20, 10, 32, 0), nullptr);
  EXPECT_EQ(server.GetStereoImage().GetInfo(), nullptr);
}

TEST_F(SpriteServerTest, BandHeights) {
  // The height is rounded up so that the bands cover all rows: 201 rows over 4 need 51, since four
  // bands of 50 would leave one row out. With fewer rows than threads, as in 3 over 8, it is 1 and
  // not 0.
  EXPECT_EQ(ESpriteServer::BandHeight(200, 4), 50);
  EXPECT_EQ(ESpriteServer::BandHeight(201, 4), 51);
  EXPECT_EQ(ESpriteServer::BandHeight(3, 8), 1);
}

// One row of a scene table. The alpha goes into the fill pattern only, and the keyed format
// ignores it. The transparency applies to the sprite as a whole.
struct Child {
  uint32_t format;
  uint32_t alpha;
  int32_t w, h, x, y;
  int32_t transparency;
  float angle, scale;
};

// Fills a server with children by the table, priority = index.
void Populate(ESpriteServer& server, const std::vector<Child>& children) {
  // Index 0 becomes the front child. The ASSERT macros need a function that returns void, and a
  // failure in one leaves only this helper, so the calling test goes on.
  for (size_t i = 0; i < children.size(); ++i) {
    const Child& c = children[i];
    EImageSprite* s = new EImageSprite;
    const bool keyed = (c.format & ZGL_IMAGE_KEYED) != 0;
    ASSERT_NE(s->CreateImage(c.format, c.w, c.h, keyed ? 8 : 32, 0), nullptr);
    if (keyed) {
      // A palette image whose left half is the key index 0.
      ZGL_IMAGE_INFO* image = s->GetInfo();
      ASSERT_NE(image->palette, nullptr);
      // Entry k has channels k, 2k and 3k. The pixels below use indices up to 80, where 3 * 80 =
      // 240 still fits a byte, so each index used has its own colour.
      for (uint32_t k = 0; k < image->paletteCount; ++k) image->palette[k] = 0x00010203u * k;
      image->key = 0;
      // The right half takes indices 1 to 80 and so avoids the key 0. Only the left half lets the
      // background through.
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          image->pixels[static_cast<ptrdiff_t>(y) * image->pitch + x] =
              static_cast<uint8_t>(x < c.w / 2 ? 0 : 1 + (x * 7 + y) % 80);
    } else {
      // The seed differs for each child, so two sprites of the same size do not carry the same
      // picture and a wrong order shows in the pixels.
      FillPattern(s->GetInfo(), c.alpha, static_cast<uint32_t>(i * 17));
    }
    // Reads the current values first so that fields the table does not name keep what the sprite
    // gave them.
    ZGL_SPRITE_PARAM p;
    s->GetParameters(p);
    p.x = c.x;
    p.y = c.y;
    p.transparency = c.transparency;
    p.angle = c.angle;
    p.scaleX = p.scaleY = c.scale;
    s->SetParameters(p);
    // The server owns the sprite from here on and frees it with itself.
    server.AddSprite(static_cast<int32_t>(i), s);
    s->Show(true);
  }
}

// The children drawn by hand, last to first, with the draw engine.
std::vector<uint32_t> Reference(ESpriteServer& server, uint32_t background) {
  // Gives the composition tests an independent result: same size and format as the server's image,
  // but without its dirty areas, occlusion or bands. It returns a value, so it can use EXPECT but
  // not ASSERT.
  const ZGL_IMAGE_INFO* image = server.GetInfo();
  ZGLImage out;
  EXPECT_NE(out.CreateImage(image->formatFlags, image->width, image->height, 32, 0), nullptr);
  RenderKernelTable* ctx = zglCreateRenderKernel();
  // The edges are inclusive, hence the - 1.
  const ZGL_RECT clip(0, 0, image->width - 1, image->height - 1);
  ctx->slots.AttachTarget(ctx, out.GetInfo(), &clip, nullptr, nullptr);
  ctx->slots.SetRenderFlags(ctx, 3);
  ctx->paint.SetPaintFlags(&ctx->paint, 16);
  zglFillRectangleNow(&ctx->paint, clip, background, 0, 0);
  // Counts down from the rearmost child so that nearer ones paint over it. The index is unsigned,
  // so the loop tests i > 0 and uses i - 1; a test for i >= 0 would not end.
  for (uint32_t i = server.GetSpriteCount(); i > 0; --i) {
    // Valid because Populate adds nothing but EImageSprite objects. Using the sprite's own draw
    // parameters leaves the composition as the only difference between the two pictures.
    EImageSprite* s = static_cast<EImageSprite*>(server.GetSpriteAt(i - 1));
    if (s->IsDrawable()) zglDrawImageNow(&ctx->paint, s->GetDrawParameters());
  }
  zglDestroyRenderContext(ctx);
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) pixels.push_back(PixelAt(out.GetInfo(), x, y));
  return pixels;
}

TEST_F(SpriteServerTest, ComposedImageEqualsDrawingTheChildrenByHand) {
  // In each scene the first child is the front one. The scenes go from a single opaque sprite
  // through overlap, translucency and a turned, scaled sprite to a keyed palette image.
  const std::vector<std::vector<Child>> scenes = {
      {{kRgb, 0xFF, 20, 10, 5, 7, 0, 0.0f, 1.0f}},
      {{kRgb, 0xFF, 20, 20, 5, 5, 0, 0.0f, 1.0f}, {kRgb, 0xFF, 30, 30, 15, 12, 0, 0.0f, 1.0f}},
      {{kArgb, 0x80, 24, 24, 10, 10, 0, 0.0f, 1.0f}, {kRgb, 0xFF, 40, 30, 0, 0, 100, 0.0f, 1.0f}},
      {{kArgb, 0xC0, 16, 16, 20, 8, 0, 30.0f, 1.5f}, {kRgb, 0xFF, 64, 48, 0, 0, 0, 0.0f, 1.0f}},
      {{kRgb | ZGL_IMAGE_KEYED, 0xFF, 20, 20, 5, 5, 0, 0.0f, 1.0f}},
  };
  for (size_t n = 0; n < scenes.size(); ++n) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 64, 48, 32, 0), nullptr);
    server.SetBackground(0xFF204060, true);
    Populate(server, scenes[n]);
    server.Invalidate(nullptr);
    server.UpdateImage();
    EXPECT_EQ(Pixels(server.GetInfo()), Reference(server, 0xFF204060)) << "scene " << n;
    const Child& front = scenes[n][0];
    // Two pixels in from the left falls in the key half. On the right, column 18 and row 2 of the
    // sprite give index 1 + 128 % 80 = 49, whose palette entry is 0x00316293.
    if (front.format & ZGL_IMAGE_KEYED) {
      EXPECT_EQ(PixelAt(server.GetInfo(), front.x + 2, front.y + 2), 0xFF204060u) << "the key shows the back";
      EXPECT_NE(PixelAt(server.GetInfo(), front.x + front.w - 2, front.y + 2), 0xFF204060u);
    } else {
      EXPECT_NE(PixelAt(server.GetInfo(), front.x + 2, front.y + 2), 0xFF204060u) << "the front child is drawn";
    }
  }
}

TEST_F(SpriteServerTest, ParallelBandsEqualTheSingleContextByteForByte) {
  const std::vector<Child> scene = {
      {kArgb, 0x90, 200, 120, 30, 20, 0, 20.0f, 1.3f},
      {kRgb, 0xFF, 100, 100, 150, 60, 60, 0.0f, 1.0f},
      {kArgb, 0x40, 256, 64, 0, 200, 0, 0.0f, 1.0f},
      {kRgb, 0xFF, 300, 260, 5, 5, 0, -10.0f, 0.9f},
  };
  const uint32_t cpus = MSystem::g_cpuLogicalCount;
  std::vector<uint32_t> single;
  {
    // The expected picture comes from a server without the parallel flag. The inner scope destroys
    // it before the processor count is changed.
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 320, 280, 32, 0), nullptr);
    Populate(server, scene);
    server.Invalidate(nullptr);
    server.UpdateImage();
    single = Pixels(server.GetInfo());
  }
  // The 320 * 280 = 89,600 pixels are above the splitting limit. The bands are 140, 94 and 35 rows
  // high, so their seams cut the turned sprites at different places each time.
  for (uint32_t threads : {2u, 3u, 8u}) {
    MSystem::g_cpuLogicalCount = threads;
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 320, 280, 32, 0), nullptr);
    ZGL_SPRITE_PARAM p;
    server.GetParameters(p);
    p.flags |= ZGL_SPRITE_PARALLEL;
    server.SetParameters(p);
    Populate(server, scene);
    server.Invalidate(nullptr);
    server.UpdateImage();
    EXPECT_EQ(Pixels(server.GetInfo()), single) << threads << " threads";
  }
  MSystem::g_cpuLogicalCount = cpus;
}

TEST_F(SpriteServerTest, OpaqueFrontSpriteSkipsTheOnesBehind) {
  ESpriteServer server;
  ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  // Front covers 0..39 both ways and hides 10..19 completely. Peeking spans 35..44, and its
  // columns from 40 on can still be seen, so it has to be drawn.
  CountingSprite* front = new CountingSprite;
  CountingSprite* hidden = new CountingSprite;
  CountingSprite* peeking = new CountingSprite;
  ASSERT_NE(front->CreateImage(kRgb, 40, 40, 32, 0), nullptr);
  ASSERT_NE(hidden->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  ASSERT_NE(peeking->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  hidden->SetSpritePosition(10, 10);
  peeking->SetSpritePosition(35, 10);  // sticks out on the right
  server.AddSprite(0, front);
  server.AddSprite(1, hidden);
  server.AddSprite(2, peeking);
  for (CountingSprite* s : {front, hidden, peeking}) s->Show(true);
  server.UpdateImage();
  EXPECT_EQ(front->renders, 1);
  EXPECT_EQ(hidden->renders, 0);
  EXPECT_EQ(peeking->renders, 1);
  // A covering rear child replaces the fill and hides nothing in front.
  ZGL_RECT r(12, 12, 14, 14);
  server.Invalidate(&r);
  server.UpdateImage();
  EXPECT_EQ(front->renders, 2);
  EXPECT_EQ(hidden->renders, 0);
}

TEST_F(SpriteServerTest, OcclusionLooksOnlyAtTheSixteenRearmost) {
  // A covering opaque child at index 3 hides the ones behind it only while
  // it lies among the 16 rearmost children.
  struct Case {
    int32_t children;
    int behindRenders;  // of each child behind index 3
  } cases[] = {{17, 0}, {20, 1}};
  // With 17 children the 16 rearmost are indices 1 to 16, which include 3, so those behind it are
  // skipped. With 20 they are 4 to 19, index 3 is not looked at, and the hidden ones are drawn all
  // the same.
  for (const Case& c : cases) {
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
    std::vector<CountingSprite*> kids;
    for (int32_t i = 0; i < c.children; ++i) {
      CountingSprite* s = new CountingSprite;
      const int32_t side = i == 3 ? 64 : 6;
      ASSERT_NE(s->CreateImage(kRgb, side, side, 32, 0), nullptr);
      // The small sprites are 6 wide in cells of 8, starting at row 30, so they do not overlap.
      // Only the large one can hide another child.
      if (i != 3) s->SetSpritePosition((i % 8) * 8, (i / 8) * 8 + 30);
      server.AddSprite(i, s);
      s->Show(true);
      kids.push_back(s);
    }
    server.Invalidate(nullptr);
    server.UpdateImage();
    for (int32_t i = 0; i < c.children; ++i)
      EXPECT_EQ(kids[i]->renders, i <= 3 ? 1 : c.behindRenders) << c.children << " children, index " << i;
  }
}

TEST_F(SpriteServerTest, PriorityMoveRedrawsBothPlaces) {
  RecordingServer server;
  ASSERT_NE(server.CreateImage(kRgb, 64, 64, 32, 0), nullptr);
  EImageSprite* a = new EImageSprite;
  EImageSprite* b = new EImageSprite;
  ASSERT_NE(a->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  ASSERT_NE(b->CreateImage(kRgb, 10, 10, 32, 0), nullptr);
  a->SetSpritePosition(5, 5);
  b->SetSpritePosition(40, 40);
  server.AddSprite(1, a);
  server.AddSprite(2, b);
  a->Show(true);
  b->Show(true);
  server.UpdateImage();
  // Drops what showing the two sprites recorded, so that only the priority changes are counted.
  server.seen.clear();
  a->SetPriority(1);  // same value: nothing
  EXPECT_TRUE(server.seen.empty());
  // Going from 1 to 3 passes b at 2 and changes the drawing order, so the place of a is marked
  // once. Going on to 4 passes nobody.
  a->SetPriority(3);
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.GetDirtyCount(), 1u);
  EXPECT_TRUE(SameRect(server.GetDirtyAt(0), ZGL_RECT(5, 5, 15, 15)));
  // A move that keeps the order does not invalidate.
  server.seen.clear();
  a->SetPriority(4);
  EXPECT_TRUE(server.seen.empty());
  server.UpdateImage();
}

}  // namespace

namespace e_sprite_server_test {

// A redraw of any rectangle gives exactly the pixels of the whole drawing
// inside it and leaves the rest: turned and scaled sprites, some
// translucent, redrawn in random rectangles over a picture scribbled on.
TEST_F(SpriteServerTest, PartialRedrawsOfTurnedAndScaledSpritesMatchTheWholeDrawing) {
  // A fixed seed makes each run draw the same scenes. The generator relies on unsigned
  // wrap-around, and the shift drops the low bits, which repeat soonest in this kind of generator.
  // The argument n must not be 0.
  uint32_t seed = 2024;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // An opaque colour that marks pixels a partial redraw must leave alone.
  constexpr uint32_t kJunk = 0xFF13579B;
  for (int scene = 0; scene < 12; ++scene) {
    std::vector<Child> children;
    // Gives sizes of 8..47 by 8..37, positions from -10 so that some sprites cross the edge, and
    // scales from 0.4 to 2.89. The values in a braced list are evaluated from left to right, so
    // the sequence of random numbers is fixed.
    for (int i = 0; i < 3; ++i)
      children.push_back({i == 1 ? kArgb : kRgb, 0x90, int32_t(8 + next(40)), int32_t(8 + next(30)),
                          int32_t(next(90)) - 10, int32_t(next(70)) - 10, i == 2 ? int32_t(next(128)) : 0,
                          float(next(3600)) / 10.0f, 0.4f + float(next(250)) / 100.0f});
    ESpriteServer server;
    ASSERT_NE(server.CreateImage(kRgb, 96, 72, 32, 0), nullptr);
    server.SetBackground(0xFF204060, true);
    Populate(server, children);
    server.Invalidate(nullptr);
    server.UpdateImage();
    const std::vector<uint32_t> whole = Pixels(server.GetInfo());
    // Counts wrong pixels per scene. At most four are reported, and no further rectangles are
    // tried once there are that many.
    int differing = 0;
    for (int n = 0; n < 20 && differing < 4; ++n) {
      const int32_t l = int32_t(next(96)), t = int32_t(next(72));
      // The extent is below 96 - l, so the right edge is at most 95: l = 90 gives 90 to 95. The
      // same holds for the rows, and next() is not called with 0.
      const ZGL_RECT r(l, t, l + int32_t(next(uint32_t(96 - l))), t + int32_t(next(uint32_t(72 - t))));
      // Writes to the buffer without telling the server, so it redraws only the rectangle passed
      // to Invalidate and the junk has to survive around it.
      zglFillImageBuffer(server.GetInfo(), kJunk);
      ZGL_RECT dirty = r;
      server.Invalidate(&dirty);
      server.UpdateImage();
      const std::vector<uint32_t> got = Pixels(server.GetInfo());
      for (int32_t y = 0; y < 72; ++y)
        for (int32_t x = 0; x < 96; ++x) {
          // Both edges belong to the rectangle, so the last row and column must already show the
          // redrawn picture.
          const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
          const uint32_t want = inside ? whole[size_t(y) * 96 + size_t(x)] : kJunk;
          if (got[size_t(y) * 96 + size_t(x)] != want && differing++ < 4)
            ADD_FAILURE() << "scene " << scene << " rect " << r.left << "," << r.top << "-" << r.right << ","
                          << r.bottom << " pixel " << x << "," << y << std::hex << " " << got[size_t(y) * 96 + size_t(x)]
                          << " want " << want;
        }
    }
  }
}

}  // namespace
