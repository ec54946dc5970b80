// Sprite painting through a recording paint context: child order, depth
// groups, drawers and filters, buffered repaints with their clip, freezing,
// the filter protocol in buffers, and painting into a draw list.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "support/memory_file.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_paint_test {

using test::RecordingPaintContext;
using test::RecordingRenderDevice;
using R = test::RecordingKinds;

// A sprite showing its own small image, so that draws tell sprites apart.
struct ImageSprite {
  // The sprite attaches the image by pointer. The image member is declared first and so outlives
  // the sprite when both are destroyed.
  explicit ImageSprite(int32_t priority = 0, double z = 0.0, bool is3D = false) {
    EXPECT_EQ(image.CreateImage(4, 4, formatARGB, 32, 0), 0);
    sprite.AttachImage(&image, nullptr);
    sprite.ChangePriority(priority);
    sprite.SetPosition3D(0, 0, z);
    // Setting flag bit 1 is what puts the sprite into a depth group. Without it the z value does
    // not affect the painting order in these tests.
    if (is3D) sprite.ModifySpriteFlags(1, 0);
  }
  MGLImage image;
  MGLSprite sprite;
};

// Holds a bare root without an image and a context that records calls instead of drawing. The
// tests therefore compare event lists and image pointers, not pixels.
class SpritePaint : public ::testing::Test {
 protected:
  void TearDown() override { root.ClearChildren(); }
  MGLSprite root;
  RecordingPaintContext ctx;
};

TEST_F(SpritePaint, HigherPriorityIsPaintedFirst) {
  ImageSprite one(1), two(2);
  root.AddChild(&one.sprite);
  root.AddChild(&two.sprite);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&two.image, &one.image}));
}

// All three share priority 0, so only z decides: 30, 20, 10 gives b, c, a, although they were
// added as a, b, c.
TEST_F(SpritePaint, DepthGroupsAreSortedFarthestFirst) {
  ImageSprite a(0, 10, true), b(0, 30, true), c(0, 20, true);
  root.AddChild(&a.sprite);
  root.AddChild(&b.sprite);
  root.AddChild(&c.sprite);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&b.image, &c.image, &a.image}));
}

// Children are painted from the last index to the first, and a run of neighbouring 3D children is
// sorted by depth. Without r the three 3D sprites would form one run and paint as s, p, q (30, 20,
// 10). With r between them, p at depth 20 is painted before s at depth 30.
TEST_F(SpritePaint, A2DChildSplitsTheDepthGroup) {
  ImageSprite p(0, 20, true), q(0, 10, true), r(0, 0, false), s(0, 30, true);
  root.AddChild(&p.sprite);
  root.AddChild(&q.sprite);
  root.AddChild(&r.sprite);
  root.AddChild(&s.sprite);
  // Equal priorities go in at the search's middle: q, s, r, p.
  ASSERT_EQ(root.GetChildAt(0), &q.sprite);
  ASSERT_EQ(root.GetChildAt(1), &s.sprite);
  ASSERT_EQ(root.GetChildAt(2), &r.sprite);
  ASSERT_EQ(root.GetChildAt(3), &p.sprite);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  // p alone (r ends its group), r, then s and q by depth.
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&p.image, &r.image, &s.image, &q.image}));
}

// With b hidden, the others keep their depth order: c at 20, then a at 10.
TEST_F(SpritePaint, HiddenMembersOfADepthGroupDrawNothing) {
  ImageSprite a(0, 10, true), b(0, 30, true), c(0, 20, true);
  root.AddChild(&a.sprite);
  root.AddChild(&b.sprite);
  root.AddChild(&c.sprite);
  b.sprite.SetVisible(false);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&c.image, &a.image}));
}

// Records OnAfterPaint calls into a shared log.
class LoggingSprite : public MGLSprite {
 public:
  // Paint logs the id before the base class paints, and OnAfterPaint logs its negative, so the
  // signs show the nesting. Ids must not be 0, which has no distinct negative. The log is not
  // owned and must outlive the sprite.
  LoggingSprite(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
  void Paint(MGLPaintContextInterface* c, const Virtual3DParam* v, int32_t eye) override {
    m_log->push_back(m_id);
    MGLSprite::Paint(c, v, eye);
  }
  void OnAfterPaint(int32_t) override { m_log->push_back(-m_id); }

 private:
  std::vector<int>* m_log;
  int m_id;
};

// The sprite b has the higher priority and goes first. A call to OnAfterPaint made only after all
// children were painted would give 2, 1, -2, -1 instead.
TEST_F(SpritePaint, EachChildGetsOnAfterPaintRightAfterItsPaint) {
  std::vector<int> log;
  LoggingSprite a(&log, 1), b(&log, 2);
  b.ChangePriority(5);
  root.AddChild(&a);
  root.AddChild(&b);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(log, (std::vector<int>{2, -2, 1, -1}));
}

// The parent's position and transparency reach the child through the context's state and not
// through the child's own values. The pushes and pops have to balance, or the state would leak
// into whatever is painted next.
TEST_F(SpritePaint, UnbufferedChildrenPaintUnderTheSpritesMatrixAndTransparency) {
  ImageSprite child;
  root.SetPosition(10, 20);
  root.SetTransparency(64);
  root.AddChild(&child.sprite);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  // No image of its own: push, append, the child (its draw and its own
  // empty push, append, pop), pop.
  ASSERT_EQ(ctx.events.size(), 7u);
  EXPECT_EQ(ctx.events[0].kind, R::kPush);
  EXPECT_EQ(ctx.events[1].kind, R::kAppend);
  EXPECT_EQ(ctx.events[1].transparency, 64);
  EXPECT_EQ(ctx.events[1].affine.a13, 10.0f);
  EXPECT_EQ(ctx.events[1].affine.a23, 20.0f);
  EXPECT_EQ(ctx.events[2].kind, R::kDraw);
  EXPECT_EQ(ctx.events[2].image, &child.image);
  // The child itself has no transparency, so 64 here shows that the parent's append was in force
  // when the child drew.
  EXPECT_EQ(ctx.events[2].contextTransparency, 64);
  EXPECT_EQ(ctx.events[6].kind, R::kPop);

  // A hidden root must record nothing at all, not even a push and pop pair, and its visible child
  // is skipped with it.
  ctx.events.clear();
  root.SetVisible(false);
  root.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_TRUE(ctx.events.empty());
}

// A drawing filter that records what it draws.
class DrawingFilter : public MGLSpriteFilter {
 public:
  // Draw logs the image and then lets the base class draw it, so the context still records a draw.
  // ApplyFilter only notes the image it was given. The drawn list is shared between filters and
  // belongs to the test, while applied is kept per filter.
  explicit DrawingFilter(std::vector<MGLImageObject*>* drawn) : m_drawn(drawn) {}
  bool IsDrawingFilter() override { return true; }
  void Draw(MGLPaintContextInterface* c, const MGLPaintParam& p, MGLImageObject* image) override {
    m_drawn->push_back(image);
    MGLSpriteFilter::Draw(c, p, image);
  }
  void ApplyFilter(MGLPaintContextInterface*, MGLImageObject* image) override { applied.push_back(image); }
  std::vector<MGLImageObject*> applied;

 private:
  std::vector<MGLImageObject*>* m_drawn;
};

// Checks who draws the sprite's own image as filters and a drawer are added one after another to
// the same sprite. The filters and the drawer are handed over with new and are not deleted here.
TEST_F(SpritePaint, DrawerThenLastDrawingFilterThenPlainImage) {
  ImageSprite s;
  std::vector<MGLImageObject*> drawn;
  // A non-drawing filter last: the plain image.
  s.sprite.AddOwnedFilter(new MGLSpriteFilter);
  s.sprite.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&s.image}));
  // A drawing filter last draws the sprite.
  auto* f = new DrawingFilter(&drawn);
  s.sprite.AddOwnedFilter(f);
  s.sprite.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(drawn, (std::vector<MGLImageObject*>{&s.image}));
  // A drawer wins over the filter.
  s.sprite.SetDrawer(new MGLSpriteRectangle::MGLRectDrawer);
  // Both records still hold the previous paint. They are cleared so that an empty drawn list
  // proves the filter was passed over this time.
  drawn.clear();
  ctx.events.clear();
  s.sprite.Paint(&ctx, nullptr, MGLSprite::eyeNone);
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(ctx.DrawnImages(), (std::vector<MGLImageObject*>{&s.image}));  // the rect drawer draws it first
}

// The list receives the sprite's image first and then its child's. The drawer on a is ignored,
// since a list holds image entries and cannot run drawing code.
TEST_F(SpritePaint, PaintToListAddsPlainImagesWithoutDrawers) {
  ImageSprite a, b;
  a.sprite.SetDrawer(new MGLSpriteRectangle::MGLRectDrawer);
  a.sprite.SetPosition(5, 0);
  b.sprite.SetPosition(1, 2);
  a.sprite.SetTransparency(128);
  a.sprite.AddChild(&b.sprite);
  MGLDrawImageParamList list;
  a.sprite.PaintToList(&list, nullptr, MGLSprite::eyeNone);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.Images()[0], &a.image);
  EXPECT_EQ(list.Images()[1], &b.image);
  // The list's state is back as it was.
  EXPECT_EQ(list.GetTransparency(), 0);
  // While painting, a shifted the list by 5 and made it half transparent. Both values must be
  // undone, or images added to the list later would inherit them.
  EXPECT_EQ(list.Transformation().a13, 0.0f);
  a.sprite.ClearChildren();
}

// ---- Buffered sprites ----

class BufferedPaint : public ::testing::Test {
 protected:
  // Builds root, a buffered parent of 100 by 100 and one image child, then replaces the buffer's
  // render device with a recording one. Repaints of the buffer show up in device, while drawing
  // the parent itself shows up in the context given to Paint.
  void SetUp() override {
    ASSERT_EQ(parent.CreateBuffer(100, 100, formatARGB, 32, flags, false, false, 1), 0);
    device = new RecordingRenderDevice;
    // Passing true hands the device over to the buffer, so the fixture keeps only a plain pointer
    // and must not delete it.
    ASSERT_EQ(parent.AttachBufferRenderDevice(device, true), 0);
    EXPECT_EQ(parent.GetBufferRenderDevice(), device);
    parent.AddChild(&child.sprite);
    root.AddChild(&parent);
  }
  void TearDown() override {
    parent.ClearChildren();
    root.ClearChildren();
  }
  // Each repaint of the buffer attaches it as a target, so an empty result means that nothing was
  // repainted. A work image for a filter adds an attach of its own.
  std::vector<R::Event> Attaches() const { return device->Of(R::kAttach); }

  // SetUp passes this value to CreateBuffer, so it has to be set before SetUp runs. A derived
  // fixture does that in its constructor.
  uint64_t flags = 0;
  MGLSprite root;
  MGLSprite parent;
  ImageSprite child;
  RecordingRenderDevice* device = nullptr;
};

// Follows one full repaint: FlushImage attaches the buffer, clears it, paints the children into
// it, then finishes and detaches. Paint afterwards only shows the result.
TEST_F(BufferedPaint, BufferIsTheSpritesImageAndItsChildrenGoInside) {
  MGLImageObject* bufferImage = parent.GetBuffer()->GetImage();
  EXPECT_EQ(parent.GetAttachedImage(), bufferImage);
  EXPECT_EQ(parent.GetBufferTarget(), parent.GetBuffer()->GetRenderContext());
  // A null area marks the whole buffer as changed, which is why the attach below carries no clip.
  parent.PostUpdate(nullptr);
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_EQ(parent.GetUpdateState(), 0);
  EXPECT_FALSE(parent.HasUpdate());
  ASSERT_EQ(Attaches().size(), 1u);
  // The render context hands its device image objects.
  EXPECT_EQ(Attaches()[0].image, bufferImage->GetImageObject());
  EXPECT_FALSE(Attaches()[0].hasClip);
  // Default projection: the target's centre and width; no parallax.
  const auto projection = device->Of(R::kProjection);
  ASSERT_FALSE(projection.empty());
  EXPECT_EQ(projection.back().x, 50);
  EXPECT_EQ(projection.back().y, 50);
  EXPECT_EQ(projection.back().w, 100);
  EXPECT_EQ(projection.back().transparency, 1000);  // zScale 1.0
  ASSERT_FALSE(device->Of(R::kParallax).empty());
  EXPECT_EQ(device->Of(R::kParallax).back().x, 0);
  EXPECT_EQ(device->Of(R::kParallax).back().y, 1000);
  // Filled back (transparent black by default), then the child.
  const auto clears = device->Of(R::kFillClear);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].argb, 0u);
  EXPECT_EQ(device->DrawnImages(), (std::vector<MGLImageObject*>{child.image.GetImageObject()}));
  EXPECT_EQ(device->Of(R::kFinish).size(), 1u);
  EXPECT_EQ(device->Of(R::kDetach).size(), 1u);

  // Painting the parent draws the buffer only, not the children again.
  RecordingPaintContext screen;
  root.Paint(&screen, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(screen.DrawnImages(), (std::vector<MGLImageObject*>{bufferImage}));

  // A clean buffer is not repainted.
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_TRUE(Attaches().empty());
}

// An update posted on the child travels up to the buffered parent and is merged there. The state
// is 0 for a clean buffer, 1 when a part is marked and 2 when all of it is.
TEST_F(BufferedPaint, UpdateAreasOfA100By100Buffer) {
  root.FlushImage(MGLSprite::eyeNone);  // settle what adding the child posted
  parent.PostUpdate(nullptr);
  root.FlushImage(MGLSprite::eyeNone);
  ASSERT_EQ(parent.GetUpdateState(), 0);
  // With both sprites at the origin, the child's rectangle reaches the parent's buffer without a
  // shift, so the numbers can be compared directly.
  child.sprite.SetPosition(0, 0);
  parent.SetPosition(0, 0);
  const MGLImageRect first(10, 20, 30, 40);  // left, top, right, bottom
  child.sprite.PostUpdate(&first);
  EXPECT_EQ(parent.GetUpdateState(), 1);
  EXPECT_EQ(parent.GetUpdateArea().x, 10);
  EXPECT_EQ(parent.GetUpdateArea().y, 20);
  // Despite their names, w and h hold the right and bottom edges of the area here. The rectangle
  // from (10, 20) to (30, 40) is stored as 10, 20, 30, 40.
  EXPECT_EQ(parent.GetUpdateArea().w, 30);
  EXPECT_EQ(parent.GetUpdateArea().h, 40);
  const MGLImageRect second(50, 5, 60, 25);
  child.sprite.PostUpdate(&second);
  EXPECT_EQ(parent.GetUpdateState(), 1);
  // The merged area is the smallest rectangle around both: left min(10, 50) = 10, top min(20, 5) =
  // 5, right max(30, 60) = 60 and bottom max(40, 25) = 40.
  EXPECT_EQ(parent.GetUpdateArea().x, 10);
  EXPECT_EQ(parent.GetUpdateArea().y, 5);
  EXPECT_EQ(parent.GetUpdateArea().w, 60);
  EXPECT_EQ(parent.GetUpdateArea().h, 40);

  // The posted part is the clip of the repaint.
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  ASSERT_EQ(Attaches().size(), 1u);
  ASSERT_TRUE(Attaches()[0].hasClip);
  EXPECT_EQ(Attaches()[0].clip.x, 10);
  EXPECT_EQ(Attaches()[0].clip.y, 5);
  // The clip has real sizes, and both edges of the area count as inside: 60 - 10 + 1 = 51 wide and
  // 40 - 5 + 1 = 36 high.
  EXPECT_EQ(Attaches()[0].clip.w, 51);
  EXPECT_EQ(Attaches()[0].clip.h, 36);

  // Edges being inclusive, 0 to 99 covers all 100 pixels each way, so the state rises from part to
  // whole.
  const MGLImageRect whole(0, 0, 99, 99);
  child.sprite.PostUpdate(&whole);
  EXPECT_EQ(parent.GetUpdateState(), 2);
}

class BufferedOnDeviceOnly : public BufferedPaint {
 protected:
  // The constructor runs before SetUp, so CreateBuffer already sees the flag.
  BufferedOnDeviceOnly() { flags = MGLImageObject::bufferOnDeviceOnly; }
};

// The partial update is still recorded as state 1, but the repaint attaches the buffer without a
// clip and so covers all of it.
TEST_F(BufferedOnDeviceOnly, IgnoresTheClip) {
  root.FlushImage(MGLSprite::eyeNone);
  const MGLImageRect part(1, 1, 5, 5);
  parent.PostUpdate(&part);
  EXPECT_EQ(parent.GetUpdateState(), 1);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  ASSERT_EQ(Attaches().size(), 1u);
  EXPECT_FALSE(Attaches()[0].hasClip);
}

// Freezes nest. FreezeFrameUpdate returns the count before the call, here 0 and then 1, and
// DefrostFrameUpdate returns true only when the last freeze is lifted. An update posted in between
// stays pending and is carried out by the first flush after that.
TEST_F(BufferedPaint, FreezingKeepsTheOldBufferUntilDefrosted) {
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_EQ(parent.FreezeFrameUpdate(), 0);
  EXPECT_EQ(parent.FreezeFrameUpdate(), 1);
  parent.PostUpdate(nullptr);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_TRUE(Attaches().empty());
  EXPECT_TRUE(parent.HasUpdate());
  // Paint still draws the (old) buffer image.
  RecordingPaintContext screen;
  root.Paint(&screen, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(screen.DrawnImages(), (std::vector<MGLImageObject*>{parent.GetBuffer()->GetImage()}));
  EXPECT_FALSE(parent.DefrostFrameUpdate());
  EXPECT_TRUE(parent.DefrostFrameUpdate());
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_EQ(Attaches().size(), 1u);
  EXPECT_FALSE(parent.HasUpdate());
}

// With a single drawing filter nothing is drawn through it during the flush. It only gets the
// buffer image in ApplyFilter, and its Draw is held back until the parent is painted. The sprite's
// filter parameter arrives in the filter as parameter 0.
TEST_F(BufferedPaint, OneDrawingFilterDrawsTheSpriteAtPaint) {
  std::vector<MGLImageObject*> drawn;
  auto* f = new DrawingFilter(&drawn);
  parent.AddOwnedFilter(f);
  parent.SetFilterParameter(40);
  parent.PostUpdate(nullptr);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  MGLImageObject* bufferImage = parent.GetBuffer()->GetImage();
  EXPECT_EQ(f->applied, (std::vector<MGLImageObject*>{bufferImage}));
  EXPECT_EQ(f->GetParameter0(), 40);
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(Attaches().size(), 1u);  // the repaint only
  RecordingPaintContext screen;
  root.Paint(&screen, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(drawn, (std::vector<MGLImageObject*>{bufferImage}));
}

// Only the last drawing filter can wait for Paint, so an earlier one has to draw during the flush.
// Its output goes to a separate work image, which costs a second attach after that of the repaint.
TEST_F(BufferedPaint, TwoDrawingFiltersTheFirstDrawsInTheBuffer) {
  std::vector<MGLImageObject*> drawn;
  auto* first = new DrawingFilter(&drawn);
  auto* second = new DrawingFilter(&drawn);
  parent.AddOwnedFilter(first);
  parent.AddOwnedFilter(second);
  parent.PostUpdate(nullptr);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  MGLImageObject* bufferImage = parent.GetBuffer()->GetImage();
  // The first draws the buffer into its work image, which the second gets.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0], bufferImage);
  const auto attaches = Attaches();
  ASSERT_EQ(attaches.size(), 2u);
  // The second target must differ from the buffer, because the first filter reads the buffer while
  // it draws.
  MGLImageObject* work = attaches[1].image;  // the device gets image objects
  EXPECT_NE(work, bufferImage->GetImageObject());
  EXPECT_EQ(attaches[1].zbuffer, nullptr);
  EXPECT_FALSE(attaches[1].hasClip);
  ASSERT_EQ(second->applied.size(), 1u);
  EXPECT_EQ(second->applied[0]->GetImageObject(), work);
  // Filled with 0 before the filter draws.
  const auto clears = device->Of(R::kFillClear);
  ASSERT_FALSE(clears.empty());
  EXPECT_EQ(clears.back().image, work);
  EXPECT_EQ(clears.back().argb, 0u);
  // At Paint the second draws the buffer image.
  drawn.clear();
  RecordingPaintContext screen;
  root.Paint(&screen, nullptr, MGLSprite::eyeNone);
  EXPECT_EQ(drawn, (std::vector<MGLImageObject*>{bufferImage}));
}

// Post-processes its buffer into an image of one colour.
class ProcessingSprite : public MGLSprite {
 public:
  // The result image has the same size as the buffers the test creates. It belongs to the sprite,
  // so the pointer returned below stays valid after the call.
  ProcessingSprite() { EXPECT_EQ(result.CreateImage(100, 100, formatARGB, 32, 0), 0); }
  // Returns an image other than the work image it received, which makes the flush carry the result
  // back into the buffer. The work image is noted so that the test can check it was the buffer
  // itself.
  MGLImageObject* ProcessBufferImage(MGLPaintContextInterface*, MGLImageObject* work, MGLImageObject*) override {
    seenWork = work;
    const uint32_t colour = 0xFF00FF00u;
    result.FillImage(&colour, nullptr);
    return &result;
  }
  MGLImage result;
  MGLImageObject* seenWork = nullptr;
};

// Runs both ways of bringing the result back. An ordinary buffer gets it without a draw on the
// device, while a buffer that lives on the device only gets it through one recorded draw.
TEST(SpriteBufferProcessing, TheProcessedImageBecomesTheBuffer) {
  for (uint64_t flags : {uint64_t(0), MGLImageObject::bufferOnDeviceOnly}) {
    ProcessingSprite s;
    ASSERT_EQ(s.CreateBuffer(100, 100, formatARGB, 32, flags, false, false, 1), 0);
    auto* device = new RecordingRenderDevice;
    s.AttachBufferRenderDevice(device, true);
    s.PostUpdate(nullptr);
    s.FlushImage(MGLSprite::eyeNone);
    MGLImageObject* bufferImage = s.GetBuffer()->GetImage();
    EXPECT_EQ(s.seenWork, bufferImage);
    if (flags) {
      // Drawn on the device: attach the buffer, clear, draw, detach.
      const auto draws = device->Of(R::kDraw);
      ASSERT_EQ(draws.size(), 1u);
      EXPECT_EQ(draws[0].image, s.result.GetImageObject());
      EXPECT_EQ(device->events.back().kind, R::kDetach);
    } else {
      MGLImageBuffer b;
      MGLImageBufferLock lock(bufferImage, b, MGLImageObject::lockRead);
      ASSERT_TRUE(lock.IsLocked());
      // Reads the pixel at (50, 50). A row starts every pitchLine bytes and a pixel takes 4, so
      // its offset is 50 rows plus 200 bytes.
      EXPECT_EQ(*reinterpret_cast<const uint32_t*>(b.pixels + 50 * b.info.pitchLine + 50 * 4), 0xFF00FF00u);
      EXPECT_TRUE(device->Of(R::kDraw).empty());
    }
  }
}

TEST_F(BufferedPaint, FillBackColourAndDevices) {
  // Starts at a value other than the expected 0, so the check below shows that the call really
  // wrote the colour.
  uint32_t colour = 1;
  EXPECT_TRUE(parent.GetFillBackColor(&colour));
  EXPECT_EQ(colour, 0u);
  EXPECT_EQ(parent.SetFillBackColor(0xFF102030u, true), 0);
  EXPECT_TRUE(parent.GetFillBackColor(&colour));
  EXPECT_EQ(colour, 0xFF102030u);
  parent.PostUpdate(nullptr);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  ASSERT_EQ(device->Of(R::kFillClear).size(), 1u);
  EXPECT_EQ(device->Of(R::kFillClear)[0].argb, 0xFF102030u);
  // Passing false turns the filling off, whatever the colour is. The next repaint then records no
  // clear at all.
  EXPECT_EQ(parent.SetFillBackColor(0, false), 0);
  EXPECT_FALSE(parent.GetFillBackColor(&colour));
  parent.PostUpdate(nullptr);
  device->events.clear();
  root.FlushImage(MGLSprite::eyeNone);
  EXPECT_TRUE(device->Of(R::kFillClear).empty());

  // Without a buffer these calls change nothing: the setters return 1 and the getters return false
  // or null.
  MGLSprite plain;
  EXPECT_FALSE(plain.GetFillBackColor(&colour));
  EXPECT_EQ(plain.SetFillBackColor(1, true), 1);
  EXPECT_EQ(plain.SetRenderDevice(nullptr), 1);
  EXPECT_EQ(plain.GetBufferTarget(), nullptr);
  EXPECT_EQ(plain.GetBufferRenderDevice(), nullptr);
  // An owned device given to a sprite without a buffer is deleted (the
  // heap leak check reports it otherwise).
  EXPECT_EQ(plain.AttachBufferRenderDevice(new RecordingRenderDevice, true), 1);
}

// Stereo painting flushes once per eye, 0 and then 1. The first pass must leave the update
// pending, or the second would take the sprite for clean and skip its work. A flush with eyeNone
// is a single pass and clears the update at once.
TEST(SpriteFlush, TheSecondStereoPassStillSeesTheUpdate) {
  MGLSprite s;
  s.PostUpdate(nullptr);
  s.FlushImage(0);
  EXPECT_TRUE(s.HasUpdate());
  s.FlushImage(1);
  EXPECT_FALSE(s.HasUpdate());
  s.PostUpdate(nullptr);
  s.FlushImage(MGLSprite::eyeNone);
  EXPECT_FALSE(s.HasUpdate());
  s.PostUpdate(nullptr);
  s.SetVisible(false);
  s.FlushImage(MGLSprite::eyeNone);
  EXPECT_TRUE(s.HasUpdate());  // a hidden sprite is not flushed
}

// Uses the buffer's standard render context in place of a recording device, so this test reads
// real pixels. The rectangle of 10 by 6 at (5, 7) spans columns 5 to 14 and rows 7 to 12. The
// loops check one pixel inside that, and rows and columns clearly outside it.
TEST(SpriteBuffer, RectangleChildThroughTheStandardRenderContext) {
  MGLSprite parent;
  ASSERT_EQ(parent.CreateBuffer(32, 32, formatARGB, 32, 0, false, false, 1), 0);
  ASSERT_EQ(parent.SetFillBackColor(0xFF000040u, true), 0);
  MGLSpriteRectangle rect;
  rect.SetRectStyle({10, 6, 0xFFFF0000u});
  rect.SetPosition(5, 7);
  parent.AddChild(&rect);
  parent.PostUpdate(nullptr);
  parent.FlushImage(MGLSprite::eyeNone);
  MGLImageBuffer b;
  MGLImageBufferLock lock(parent.GetBuffer()->GetImage(), b, MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  // Reads straight from the locked buffer, so it may only be called before the lock is released.
  auto at = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4); };
  // The interior is the rectangle's colour, the surroundings the fill-back
  // colour. (Edges are the render context's rounding, tested with it.)
  for (int y = 8; y <= 11; ++y)
    for (int x = 6; x <= 13; ++x) EXPECT_EQ(at(x, y), 0xFFFF0000u) << x << "," << y;
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(at(x, 4), 0xFF000040u);
    EXPECT_EQ(at(x, 16), 0xFF000040u);
  }
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(at(2, y), 0xFF000040u);
    EXPECT_EQ(at(18, y), 0xFF000040u);
  }
  lock.Unlock();
  parent.ClearChildren();
}

// A copy or a loaded sprite has a buffer of its own, and its attached image must point there.
// Keeping the source's pointer would show the wrong sprite's pixels and dangle once the source is
// gone.
TEST(SpriteBuffer, CopiesAndLoadsShowTheirOwnBuffer) {
  MGLSprite s;
  ASSERT_EQ(s.CreateBuffer(8, 6, formatARGB, 32, 0, false, true, 1), 0);
  std::unique_ptr<MGLObject> copy(s.Duplicate());
  auto* c = static_cast<MGLSprite*>(copy.get());
  ASSERT_TRUE(c->IsBuffered());
  EXPECT_EQ(c->GetAttachedImage(), c->GetBuffer()->GetImage());
  EXPECT_EQ(c->GetAttachedLeftImage(), c->GetBuffer()->GetLeftImage());
  EXPECT_NE(c->GetAttachedImage(), s.GetAttachedImage());

  test_support::MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&s, &out), 0);
  // The second file starts from the bytes written to the first, so reading begins at the start of
  // the stored object.
  test_support::MemoryFile in(out.Contents());
  std::unique_ptr<MGLObject> loaded(MGLObject::ReadObject(&in));
  ASSERT_NE(loaded, nullptr);
  auto* l = static_cast<MGLSprite*>(loaded.get());
  ASSERT_TRUE(l->IsBuffered());
  EXPECT_EQ(l->GetAttachedImage(), l->GetBuffer()->GetImage());
  EXPECT_EQ(l->GetAttachedImage()->GetWidth(), 8);
  EXPECT_EQ(l->GetAttachedLeftImage(), l->GetBuffer()->GetLeftImage());
}

// CreateBuffer returns 0 on success and 1 on failure, and a failure still leaves the sprite
// buffered but without an image. ReleaseBuffer is therefore called before the next attempt in
// either case.
TEST(SpriteBuffer, CreateAndRelease) {
  MGLSprite s;
  EXPECT_FALSE(s.IsBuffered());
  EXPECT_EQ(s.CreateBuffer(16385, 10, formatARGB, 32, 0, false, false, 1), 1);
  EXPECT_TRUE(s.IsBuffered());  // the failed buffer object stays
  EXPECT_EQ(s.GetAttachedImage(), nullptr);
  s.ReleaseBuffer();
  EXPECT_EQ(s.CreateBuffer(10, 10, formatARGB, 32, 0, false, false, 3), 1);  // no OpenGL context here
  s.ReleaseBuffer();
  EXPECT_EQ(s.CreateBuffer(10, 10, formatARGB, 32, 0, false, false, 2), 0);  // the software buffered renderer
  EXPECT_EQ(s.GetAttachedImage(), s.GetBuffer()->GetImage());
  s.ReleaseBuffer();
  ASSERT_EQ(s.CreateBuffer(8, 8, formatARGB, 32, 0, true, true, 1), 0);
  EXPECT_TRUE(s.IsBuffered());
  EXPECT_EQ(s.GetAttachedImage(), s.GetBuffer()->GetImage());
  EXPECT_EQ(s.GetAttachedLeftImage(), s.GetBuffer()->GetLeftImage());
  s.ReleaseBuffer();
  // Releasing must also clear the attached images, since they pointed into the buffer that has
  // just gone.
  EXPECT_FALSE(s.IsBuffered());
  EXPECT_EQ(s.GetAttachedImage(), nullptr);
  EXPECT_EQ(s.GetAttachedLeftImage(), nullptr);
}

}  // namespace
}  // namespace MirelGL
