// The multi-view sprite with test producers under the thread key: plain
// rendering, per-view visibility, transparency and placement, updates
// recorded for the other views, buffer creation and release, the buffer
// record and the matrices from a 3D position.
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelglx/recording_paint_context.h"
#include "tests/mirelglx/multi_view_test_support.h"

namespace MirelGL {
namespace mgl_sprite_multi_view_test {

using test::RecordingPaintContext;
using test_support::MemoryFile;
using SecondaryBuffer = MGLSpriteMultiView::SecondaryBuffer;

using TestProducer = sprite_test::IdleViewProducer;

// The producer rendering on this thread for the scope.
class Rendering {
 public:
  // Clearing does not bring back an earlier producer, so two of these must not be nested on one
  // thread.
  explicit Rendering(MGLSecondaryViewProducer* producer) { producer->SetCurrent(); }
  ~Rendering() { MGLSecondaryViewProducer::ClearCurrent(); }
};

// The size of a layer's buffer. PaintFrame makes its target 10 larger each way, so a layer placed
// at (5, 2) fits whole: it ends at 45 of 50 and 32 of 40.
constexpr int32_t kWidth = 40, kHeight = 30;

class MultiViewTest : public HeapBalancedTest {
 protected:
  // The fixture's own image is made before the count is taken.
  void SetUp() override {
    ASSERT_EQ(image.CreateImage(8, 6, formatARGB, 32, 0), 0);
    {
      // The block ends the write lock before any test paints with the image.
      MGLImageBuffer b;
      MGLImageBufferLock lock(&image, b, MGLImageObject::lockWrite);
      // Each pixel gets a value of its own, since y stays below 31: pixel (1, 0) is 0xFF000000 +
      // 31. A test can tell from one value which pixel of the image it is looking at.
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
          *reinterpret_cast<uint32_t*>(b.pixels + y * b.info.pitchLine + x * 4) = 0xFF000000u | uint32_t(x * 31 + y);
    }
    HeapBalancedTest::SetUp();
  }
  // A buffer for the producer (null: the own buffer), selected afterwards.
  void MakeView(MGLSpriteMultiView& s, MGLSecondaryViewProducer* producer) {
    // A failing ASSERT leaves only this helper, not the test that called it. The producer stays
    // selected on return, so callers that want the own buffer back select null themselves.
    ASSERT_EQ(s.SelectSecondaryView(producer), 0);
    ASSERT_EQ(s.CreateBuffer(kWidth, kHeight, formatARGB, 32, 0, false, false, 1), 0);
    ASSERT_NE(s.GetCurrentSecondaryBuffer(), nullptr);
  }
  MGLImage image;
  // The sprites find their views by the address of these producers. As members of the fixture they
  // outlive the sprites made inside a test.
  TestProducer a, b;
};

// The frame a root with one buffered layer (plain or multi-view) holding an
// image sprite paints into a target.
std::vector<uint32_t> PaintFrame(MGLSprite& layer, MGLImage& image, MGLSecondaryViewProducer* producer) {
  // The layer belongs to the caller and keeps the position and fill set here; root, child and
  // target live only for this call.
  MGLImage target;
  EXPECT_EQ(target.CreateImage(kWidth + 10, kHeight + 10, formatARGB, 32, 0), 0);
  MGLSprite root;
  MGLSprite child;
  child.AttachImage(&image, nullptr);
  child.SetPosition(3, 4);
  layer.SetPosition(5, 2);
  // The fill goes to the view selected at this moment. A view that was given another colour
  // earlier and is not selected now keeps its own.
  layer.SetFillBackColor(0xFF102030, true);
  layer.AddChild(&child);
  root.AddChild(&layer);
  {
    // Made only when there is a producer, and held until the painting below is finished, because
    // the sprite chooses its buffer by the producer current on this thread.
    std::unique_ptr<Rendering> rendering(producer ? new Rendering(producer) : nullptr);
    S3DRenderContext context(S3DRenderContext::NewRenderContext(1), true);
    // Marks the whole layer as changed. Without it a layer already painted by an earlier call
    // could count as clean and keep its old pixels.
    layer.PostUpdate(nullptr);
    sprite_test::PaintRootInto(context, root, target);
  }
  // Undoes the links before the local sprites go out of scope; the layer lives on and must not
  // keep a parent or child that no longer exists.
  root.DetachChild(&layer);
  layer.DetachChild(&child);
  return sprite_test::Pixels32(target);
}

TEST_F(MultiViewTest, WithoutAProducerItRendersLikeAPlainBufferedSprite) {
  MGLSprite plain;
  ASSERT_EQ(plain.CreateBuffer(kWidth, kHeight, formatARGB, 32, 0, false, false, 1), 0);
  const std::vector<uint32_t> want = PaintFrame(plain, image, nullptr);
  // Row 3, column 6 of the 50 wide target is (1, 1) inside the layer at (5, 2), which the child at
  // (3, 4) does not cover. Checking it first keeps two equally empty pictures from passing as
  // equal.
  ASSERT_EQ(want[size_t(kWidth + 10) * 3 + 6], 0xFF102030u);  // the layer shows
  MGLSpriteMultiView multi;
  ASSERT_EQ(multi.CreateBuffer(kWidth, kHeight, formatARGB, 32, 0, false, false, 1), 0);
  // The own buffer is of the secondary kind as well, so the code for views also works when no
  // producer is selected.
  EXPECT_NE(multi.GetBuffer()->DynamicCast(&SecondaryBuffer::m_RuntimeClass), nullptr);
  EXPECT_EQ(PaintFrame(multi, image, nullptr), want);
  // A producer without a buffer of its own shows the own buffer.
  EXPECT_EQ(PaintFrame(multi, image, &a), want);
  EXPECT_EQ(multi.GetCurrentProducer(), nullptr);  // OnAfterPaint went back
}

TEST_F(MultiViewTest, AViewRendersIntoItsOwnBuffer) {
  MGLSpriteMultiView multi;
  MakeView(multi, nullptr);
  MakeView(multi, &a);
  ASSERT_EQ(multi.SetFillBackColor(0xFF405060, true), 0);  // view A's buffer
  multi.SelectSecondaryView(nullptr);
  // The own buffer, found under the null key, is not counted; the 1 is view A alone.
  EXPECT_EQ(multi.GetSecondaryBufferCount(), 1u);
  SecondaryBuffer* own = multi.FindSecondaryBuffer(nullptr);
  SecondaryBuffer* va = multi.FindSecondaryBuffer(&a);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(va, nullptr);
  EXPECT_NE(own, va);
  EXPECT_EQ(multi.FindSecondaryBuffer(&b), nullptr);
  PaintFrame(multi, image, &a);
  // Painting for view A left the sprite on the primary selection with the
  // image of its own buffer; A's buffer was painted with A's fill and the
  // child, the own buffer was not painted at all.
  EXPECT_EQ(multi.GetAttachedImage(), own->GetImage());
  for (auto [buffer, want] : {std::pair{va, 0xFF405060u}, {own, 0u}}) {
    MGLImageBuffer pixels;
    MGLImageBufferLock lock(buffer->GetImage(), pixels, MGLImageObject::lockRead);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(pixels.pixels), want);
    // Pixel (4, 4) of the buffer lies in the child placed at (3, 4), so it shows the image's pixel
    // (1, 0): 1 * 31 + 0 = 31 under full alpha.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(pixels.pixels + 4 * pixels.info.pitchLine + 4 * 4),
              want ? 0xFF000000u | 31u : 0u);
  }
}

TEST_F(MultiViewTest, AHiddenViewDrawsNothingWhileOthersDo) {
  MGLSpriteMultiView multi;
  multi.AttachImage(&image, nullptr);
  ASSERT_EQ(multi.SelectSecondaryView(&a), 0);
  // No CreateBuffer came before, and the call still succeeds: setting a property of a selected
  // view makes its record, even without images.
  ASSERT_EQ(multi.SetSecondaryVisible(false), 0);
  EXPECT_FALSE(multi.IsSecondaryVisible());
  ASSERT_EQ(multi.SelectSecondaryView(nullptr), 0);
  EXPECT_TRUE(multi.IsSecondaryVisible());  // no current buffer
  multi.AttachImage(&image, nullptr);
  struct Case {
    MGLSecondaryViewProducer* producer;
    bool drawn;
  };
  // View B never got a record and the null case has no producer, so neither can be hidden. Hiding
  // shows in both ways: GetTransformation returns false, and Paint, which depends on it, draws
  // nothing.
  for (const Case& c : {Case{&a, false}, Case{&b, true}, Case{nullptr, true}}) {
    std::unique_ptr<Rendering> rendering(c.producer ? new Rendering(c.producer) : nullptr);
    MGLPaintParam param;
    MGLAffine m;
    EXPECT_EQ(multi.GetTransformation(&param, &m, nullptr, -1), c.drawn);
    RecordingPaintContext ctx;
    multi.Paint(&ctx, nullptr, -1);
    EXPECT_EQ(ctx.DrawnImages().size(), c.drawn ? 1u : 0u);
  }
}

TEST_F(MultiViewTest, AViewTransparencyCombinesWithTheSprites) {
  struct Case {
    int32_t sprite, view, want;
  };
  // The results fit s + v - s * v / 256 in whole numbers: 128 and 128 give 256 - 64 = 192, and 64
  // with 256 gives 320 - 64 = 256. In the last case 255 / 256 rounds down to 0, which leaves 256.
  const Case cases[] = {{128, 128, 192}, {0, 128, 128}, {128, 0, 128}, {64, 256, 256}, {255, 1, 256}};
  for (const Case& c : cases) {
    MGLSpriteMultiView multi;
    multi.SetTransparency(c.sprite);
    multi.SelectSecondaryView(&a);
    ASSERT_EQ(multi.SetSecondaryTransparency(c.view), 0);
    EXPECT_EQ(multi.GetSecondaryTransparency(), c.view);
    multi.SelectSecondaryView(nullptr);
    // With the primary view selected there is no current buffer, and the value falls back to 0.
    EXPECT_EQ(multi.GetSecondaryTransparency(), 0);
    // The primary view is selected here, so the view's value can only come in through the producer
    // rendering on this thread.
    Rendering rendering(&a);
    MGLPaintParam param;
    MGLAffine m;
    ASSERT_TRUE(multi.GetTransformation(&param, &m, nullptr, -1));
    EXPECT_EQ(param.nTransparency, c.want) << c.sprite << " " << c.view;
  }
}

TEST_F(MultiViewTest, TheEyesMatrixIsAppliedBeforeTheSpritesTransformation) {
  MGLSpriteMultiView multi;
  multi.SetPosition(10, 20);
  multi.SetZoom(2, 2);
  multi.SelectSecondaryView(&a);
  // The last two arguments are the shifts: 5 to the right for eye 0, 7 down for eye 1.
  const MGLAffine m[2] = {MGLAffine(1, 0, 0, 1, 5, 0), MGLAffine(1, 0, 0, 1, 0, 7)};
  ASSERT_EQ(multi.SetSecondaryMatrices(m), 0);
  MGLAffine got[3];
  // Asking for three returns 2, as there is one matrix for each eye; the count also limits what is
  // written, so asking for one returns 1.
  EXPECT_EQ(multi.GetSecondaryMatrices(got, 3), 2u);
  EXPECT_EQ(got[1].a23, 7.0f);
  EXPECT_EQ(multi.GetSecondaryMatrices(got, 1), 1u);
  multi.SelectSecondaryView(nullptr);
  EXPECT_EQ(multi.GetSecondaryMatrices(got, 2), 0u);
  struct Case {
    int32_t eye;
    float x, y;
  };
  Rendering rendering(&a);
  // For eye 1 the origin moves to (0, 7), the zoom makes it (0, 14) and the position (10, 34).
  // Applied the other way round it would be (10, 27). Eye -1, no particular eye, takes the matrix
  // of eye 0.
  for (const Case& c : {Case{-1, 20, 20}, Case{0, 20, 20}, Case{1, 10, 34}}) {
    MGLPaintParam param;
    MGLAffine t;
    ASSERT_TRUE(multi.GetTransformation(&param, &t, nullptr, c.eye));
    // The parameters point at the caller's matrix, so `t` has to live as long as `param` is used.
    ASSERT_EQ(param.pAffine, &t);
    const S2DFloatVector p = t.Transform(S2DFloatVector(0, 0));
    EXPECT_FLOAT_EQ(p.x, c.x) << c.eye;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.eye;
  }
}

TEST_F(MultiViewTest, UpdatesPostedInOneViewMarkTheOthers) {
  MGLSpriteMultiView multi;
  MakeView(multi, &a);
  MakeView(multi, &b);
  SecondaryBuffer* vb = multi.FindSecondaryBuffer(&b);
  SecondaryBuffer* va = multi.FindSecondaryBuffer(&a);
  multi.SelectSecondaryView(&a);
  ASSERT_EQ(vb->GetUpdateState(), 0);
  struct Step {
    bool hasRect;
    MGLImageRect rect;  // left, top, right, bottom
    int32_t state;
    MGLImageRect want;
  };
  // The steps build on each other. The second widens the first to the box around both: left 1, top
  // 3, right 10, bottom 20. The edges are inclusive, so 0 to 39 by 0 to 29 covers the buffer, and
  // state 1, a part, turns into 2, the whole.
  const Step steps[] = {
      {true, {2, 3, 10, 12}, 1, {2, 3, 10, 12}},
      {true, {1, 5, 4, 20}, 1, {1, 3, 10, 20}},
      {true, {0, 0, kWidth - 1, kHeight - 1}, 2, {}},
  };
  for (const Step& s : steps) {
    multi.PostUpdate(s.hasRect ? &s.rect : nullptr);
    EXPECT_EQ(vb->GetUpdateState(), s.state);
    if (s.state == 1) { EXPECT_EQ(vb->GetUpdateRect(), s.want); }
  }
  // No rectangle: whole at once.
  MGLSpriteMultiView other;
  MakeView(other, &a);
  MakeView(other, &b);
  other.SelectSecondaryView(&a);
  other.PostUpdate(nullptr);
  EXPECT_EQ(other.FindSecondaryBuffer(&b)->GetUpdateState(), 2);
  // The current view keeps its own state in its buffer when left.
  const int32_t stateA = multi.GetUpdateState();
  EXPECT_NE(stateA, 0);
  multi.SelectSecondaryView(&b);
  EXPECT_EQ(va->GetUpdateState(), stateA);
  EXPECT_EQ(multi.GetUpdateState(), 2);
}

TEST_F(MultiViewTest, AnUpdateOnlyAnotherViewNeedsStillReachesTheParent) {
  MGLSprite parent;
  MGLSpriteMultiView multi;
  parent.AddChild(&multi);
  MakeView(multi, &a);
  MakeView(multi, &b);
  multi.SelectSecondaryView(&a);
  multi.PostUpdate(nullptr);  // both views whole
  {
    // The flush follows the producer that is rendering and not the selection, so it cleans view B
    // and leaves view A marked.
    Rendering rendering(&b);
    multi.FlushImage(-1);  // view B painted: clean
  }
  parent.FlushImage(-1);  // the parent clean, no view selected
  multi.SelectSecondaryView(&a);
  // These three states make the case. Were view A clean, its own posting would reach the parent
  // anyway and nothing would be shown; were the parent already marked, the last check could not
  // fail.
  ASSERT_EQ(multi.GetUpdateState(), 2);
  ASSERT_EQ(multi.FindSecondaryBuffer(&b)->GetUpdateState(), 0);
  ASSERT_EQ(parent.GetUpdateState(), 0);
  // View A is whole already, so the sprite's own posting stops at once;
  // view B still needs the part, and so the parent is told.
  const MGLImageRect part(1, 1, 3, 3);
  multi.PostUpdate(&part);
  EXPECT_EQ(multi.FindSecondaryBuffer(&b)->GetUpdateState(), 1);
  EXPECT_EQ(multi.FindSecondaryBuffer(&b)->GetUpdateRect(), part);
  EXPECT_NE(parent.GetUpdateState(), 0);
  parent.DetachChild(&multi);
}

TEST_F(MultiViewTest, ReleasingAViewDeletesItsBufferAndAttachedData) {
  // Counts its destructions, so a leak and a double delete both show in the number.
  struct Counted : MGLObject {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
  };
  struct Hooked : MGLSpriteMultiView {
    std::vector<MGLObject*> released;
    void OnReleaseSecondaryData(MGLObject* data) override { released.push_back(data); }
  };
  int deaths = 0;
  {
    Hooked multi;
    EXPECT_EQ(multi.GetSecondaryData(), nullptr);
    MakeView(multi, &a);
    auto* data = new Counted(&deaths);
    multi.GetCurrentSecondaryBuffer()->SetAttachedData(data);
    EXPECT_EQ(multi.GetSecondaryData(), data);
    multi.ReleaseBuffer();
    ASSERT_EQ(multi.released.size(), 1u);
    // Compared by address only; by now the object is deleted, as the next line checks.
    EXPECT_EQ(multi.released[0], data);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(multi.GetSecondaryBufferCount(), 0u);
    EXPECT_EQ(multi.GetBuffer(), nullptr);
    // A view left with data goes with the sprite.
    MakeView(multi, &b);
    multi.GetCurrentSecondaryBuffer()->SetAttachedData(new Counted(&deaths));
    MakeView(multi, nullptr);
    // The own buffer is the one selected, so only that is released. View B and its data remain
    // until the sprite is destroyed at the end of the block, which brings the count to 2.
    multi.ReleaseBuffer();
    EXPECT_FALSE(multi.IsBuffered());
  }
  EXPECT_EQ(deaths, 2);
}

TEST_F(MultiViewTest, APreparedOwnBufferKeepsTheImagesOfThePlainOne) {
  MGLSpriteMultiView multi;
  // The qualified call skips the override and leaves a plain buffer, which FindSecondaryBuffer
  // does not report.
  ASSERT_EQ(multi.MGLSprite::CreateBuffer(12, 9, formatARGB, 32, 0, true, true, 1), 0);
  EXPECT_EQ(multi.FindSecondaryBuffer(nullptr), nullptr);
  multi.SelectSecondaryView(nullptr);
  // Puts a secondary buffer in place of the plain one and carries its images over. The width of
  // 12, the depth and the stereo pair below were all asked for in the plain call.
  SecondaryBuffer* b = multi.PrepareSecondaryBuffer(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(multi.FindSecondaryBuffer(nullptr), b);
  MGLImageInfo info;
  ASSERT_EQ(b->GetImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 12);
  EXPECT_TRUE(b->HasDepth());
  EXPECT_TRUE(b->IsStereo());
  EXPECT_TRUE(b->IsValid());
}

// Records the sizes its secondary buffers are made with.
struct HookedMultiView : MGLSpriteMultiView {
  MGLSize color, left;
  int calls = 0;
  void OnSecondaryBufferCreated(SecondaryBuffer*, MGLSize c, MGLSize l, uint32_t, uint32_t, uint64_t, bool,
                                bool) override {
    // Keeps the sizes of the latest call only; `calls` tells whether the hook ran at all.
    color = c, left = l, ++calls;
  }
};

TEST_F(MultiViewTest, SecondarySizesAndTheRenderDevice) {
  HookedMultiView multi;
  multi.SelectSecondaryView(&a);
  ASSERT_EQ(multi.CreateSecondaryBuffer({20, 10}, {16, 8}, formatARGB, 32, 0, true, 1), 0);
  EXPECT_EQ(multi.calls, 1);
  EXPECT_EQ(multi.color, MGLSize(20, 10));
  EXPECT_EQ(multi.left, MGLSize(16, 8));
  SecondaryBuffer* v = multi.GetCurrentSecondaryBuffer();
  EXPECT_TRUE(v->IsStereo());
  EXPECT_EQ(v->GetLeftEyeSize(), MGLSize(16, 8));
  MGLImageInfo info;
  // The depth image follows the colour size of 20 x 10, not the smaller left eye.
  ASSERT_EQ(v->GetDepthImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 20);
  EXPECT_EQ(info.height, 10);
  // The sprite's attached images are those of the selected view, so a new buffer has to be
  // attached at once.
  EXPECT_EQ(multi.GetAttachedLeftImage(), v->GetLeftImage());
  // A colour size no buffer can be fails.
  EXPECT_EQ(multi.CreateSecondaryBuffer({kMaxBufferSide + 1, 1}, {1, 1}, formatARGB, 32, 0, false, 1), 1);
  // A failed creation does not keep the earlier buffer: the view is left without one.
  EXPECT_EQ(multi.GetBuffer(), nullptr);
  ASSERT_EQ(multi.CreateBuffer(8, 8, formatARGB, 32, 0, false, false, 1), 0);
  // CreateBuffer knows a single size and reports it for both eyes.
  EXPECT_EQ(multi.left, MGLSize(8, 8));
  // The device reaches every buffer.
  std::unique_ptr<S3DRenderContextInterface> device(S3DRenderContext::NewRenderContext(1));
  MGLSpriteMultiView empty;
  // With no buffer to give the device to, the call fails.
  EXPECT_EQ(empty.SetRenderDevice(device.get()), 1);
  EXPECT_EQ(multi.SetRenderDevice(device.get()), 0);
  EXPECT_EQ(multi.FindSecondaryBuffer(&a)->GetRenderContext()->GetRenderContext(), device.get());
  // The device is declared after the sprite and so destroyed before it. The buffer using it must
  // go now, while the device still exists.
  multi.ReleaseBuffer();
}

TEST_F(MultiViewTest, SecondaryBufferAccessorsAndCopies) {
  SecondaryBuffer buffer;
  EXPECT_TRUE(buffer.IsVisible());
  EXPECT_FALSE(buffer.IsValid());
  // With inclusive edges, a right of -1 and a bottom of -1 make the empty rectangle.
  EXPECT_EQ(buffer.GetUpdateRect(), MGLImageRect(0, 0, -1, -1));
  const MGLAffine m(2, 0, 0, 2, 1, 1);
  // Only 0 and 1 name an eye; anything above is refused and changes nothing.
  EXPECT_EQ(buffer.SetMatrix(2, m), 1);
  EXPECT_EQ(buffer.SetMatrix(1, m), 0);
  EXPECT_EQ(buffer.GetMatrix(1).a11, 2.0f);
  EXPECT_EQ(buffer.GetMatrix(0).a11, 1.0f);
  // Eye -1 reads the matrix of eye 0, still the identity, and not the one just stored for eye 1.
  EXPECT_EQ(buffer.GetMatrix(-1).a11, 1.0f);
  ASSERT_EQ(buffer.CreateImages(9, 7, formatARGB, 32, 0, true, false), 0);
  buffer.SetTransparency(40);
  buffer.SetVisible(false);
  std::unique_ptr<MGLObject> copy(buffer.Duplicate());
  auto* c = static_cast<SecondaryBuffer*>(copy->DynamicCast(&SecondaryBuffer::m_RuntimeClass));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetDeviceKind(), 1);
  EXPECT_TRUE(c->IsValid());
  EXPECT_FALSE(c->IsVisible());
  EXPECT_EQ(c->GetTransparency(), 40);
  EXPECT_EQ(c->GetMatrix(1).a11, 2.0f);
  EXPECT_TRUE(c->HasDepth());
  MGLImageInfo info;
  ASSERT_EQ(c->GetImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 9);
}

TEST_F(MultiViewTest, BuffersRoundTripThroughTheStream) {
  SecondaryBuffer buffer;
  ASSERT_EQ(buffer.CreateImages({20, 10}, {16, 8}, formatARGB, 32, 0, false), 0);
  buffer.SetVisible(false);
  buffer.SetMatrix(0, MGLAffine(1, 2, 3, 4, 5, 6));
  buffer.SetMatrix(1, MGLAffine(-1, -2, -3, -4, -5, -6));
  MemoryFile file;
  ASSERT_EQ(buffer.WriteData(&file), 0);
  const std::vector<uint8_t> bytes = file.Contents();
  // The first 36 bytes are the plain part of the record; what a secondary buffer adds follows
  // after them.
  EXPECT_EQ(bytes.size(), 36u + SecondaryBuffer::kExtraStreamBytes);
  MemoryFile in(bytes);
  SecondaryBuffer read;
  ASSERT_EQ(read.ReadData(&in), 0);
  EXPECT_TRUE(read.IsValid());
  EXPECT_FALSE(read.IsVisible());
  EXPECT_TRUE(read.IsStereo());
  EXPECT_EQ(read.GetLeftEyeSize(), MGLSize(16, 8));
  MGLImageInfo info;
  ASSERT_EQ(read.GetLeftImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(read.GetMatrix(0).a23, 6.0f);
  // a12 is the third constructor argument and a23 the sixth, which is why -3 and 6 are expected
  // here.
  EXPECT_EQ(read.GetMatrix(1).a12, -3.0f);
  MemoryFile again;
  ASSERT_EQ(read.WriteData(&again), 0);
  // Writing what was read must give the same bytes, which also covers the fields not compared one
  // by one above.
  EXPECT_EQ(again.Contents(), bytes);

  // Inside a multi-view sprite: the hook hears the stored left-eye size.
  HookedMultiView multi;
  // No view is selected, so this makes the own buffer, the one the sprite saves and copies.
  ASSERT_EQ(multi.CreateSecondaryBuffer({20, 10}, {16, 8}, formatARGB, 32, 0, false, 1), 0);
  MemoryFile sprite;
  ASSERT_EQ(multi.WriteData(&sprite), 0);
  MemoryFile spriteIn(sprite.Contents());
  HookedMultiView loaded;
  ASSERT_EQ(loaded.ReadData(&spriteIn), 0);
  // Loading goes through the same hook as creating, exactly once, so a subclass can set up its own
  // data in one place.
  EXPECT_EQ(loaded.calls, 1);
  EXPECT_EQ(loaded.color, MGLSize(20, 10));
  EXPECT_EQ(loaded.left, MGLSize(16, 8));
  ASSERT_NE(loaded.FindSecondaryBuffer(nullptr), nullptr);
  EXPECT_EQ(loaded.GetAttachedLeftImage(), loaded.FindSecondaryBuffer(nullptr)->GetLeftImage());
  // A copy of the sprite copies the own buffer, not the views.
  multi.SelectSecondaryView(&a);
  ASSERT_EQ(multi.CreateBuffer(4, 4, formatARGB, 32, 0, false, false, 1), 0);
  multi.SelectSecondaryView(nullptr);
  std::unique_ptr<MGLObject> copy(multi.Duplicate());
  auto* t = static_cast<MGLSpriteMultiView*>(copy->DynamicCast(&MGLSpriteMultiView::m_RuntimeClass));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetSecondaryBufferCount(), 0u);
  EXPECT_NE(t->FindSecondaryBuffer(nullptr), nullptr);
}

TEST_F(MultiViewTest, BadBufferRecordsFailOrDropTheLeftEye) {
  SecondaryBuffer buffer;
  ASSERT_EQ(buffer.CreateImages({6, 6}, {4, 4}, formatARGB, 32, 0, false), 0);
  MemoryFile file;
  ASSERT_EQ(buffer.WriteData(&file), 0);
  const std::vector<uint8_t> bytes = file.Contents();
  // Writes a 32-bit value with the lowest byte first. The bytes are taken by value, so every case
  // starts from the intact record.
  auto put = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    return b;
  };
  // 36 ends exactly after the plain part, so a record without the added part must fail and not
  // pass for an older, shorter form.
  for (size_t cut : {size_t(10), size_t(36), size_t(40), bytes.size() - 1}) {
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    SecondaryBuffer read;
    EXPECT_EQ(read.ReadData(&in), 1) << cut;
  }
  struct Case {
    uint32_t w, h;
  };
  // The last one alone is allowed, but not with the colour image besides.
  const Case cases[] = {{0xFFFFFFFFu, 4}, {uint32_t(kMaxBufferSide) + 1, 1}, {0, 0}, {20000, 20000}, {16384, 8192}};
  for (const Case& c : cases) {
    // The left eye's width is at offset 40 and its height at 44. An impossible size there does not
    // fail the read: the colour image before it is good, so the buffer stays valid and only loses
    // its left eye.
    MemoryFile in(put(put(bytes, 40, c.w), 44, c.h));
    SecondaryBuffer read;
    ASSERT_EQ(read.ReadData(&in), 0);
    EXPECT_TRUE(read.IsValid());
    EXPECT_FALSE(read.IsStereo()) << c.w;
  }
}

TEST_F(MultiViewTest, MatricesFromAPositionPlaceTheAnchorOnTheProjectionCentre) {
  MGLSpriteMultiView multi;
  multi.AttachImage(&image, nullptr);  // 8 x 6
  multi.SetPosition(30, 40);
  multi.SetZoom(2, 3);
  // The position, zoom and rotation are set so that they would show if they leaked through. A
  // view's matrix is applied before the sprite's transformation, so it has to undo all three for
  // the anchor to land on the centre.
  multi.SetRotation(30);
  MGLSecondaryEyeView views[2];
  views[0].cx = 320, views[0].cy = 240, views[0].focal = 2.0f;
  views[1] = views[0];
  // Only the horizontal centre differs, which shows that each eye is computed from its own view.
  views[1].cx = 300;
  float position[3], anchor[2], scale[2];
  MGLSpriteMultiView empty;
  // A sprite without an image has no size to find a centre or a scale from.
  EXPECT_EQ(empty.GetCenteredPlacement(views, 100, 5, position, anchor, scale), 1);
  ASSERT_EQ(multi.GetCenteredPlacement(views, 100, 5, position, anchor, scale), 0);
  EXPECT_EQ(position[2], 5.0f);
  EXPECT_EQ(anchor[0], 4.0f);
  EXPECT_EQ(anchor[1], 3.0f);
  // The zoom of 2 times the wanted width of 100 over the image's 8 pixels gives 25, and the anchor
  // is the middle of the 8 x 6 image.
  EXPECT_EQ(scale[0], 2.0f * 100 / 8);
  multi.SelectSecondaryView(&a);
  ASSERT_EQ(multi.SetSecondaryMatricesFromView(views, position, anchor, scale), 0);
  Rendering rendering(&a);
  for (int eye = 0; eye < 2; ++eye) {
    MGLPaintParam param;
    MGLAffine t;
    ASSERT_TRUE(multi.GetTransformation(&param, &t, nullptr, eye));
    // f / z = 0.4: the anchor lands on the centre, a pixel is `scale` wide.
    const S2DFloatVector centre = t.Transform(S2DFloatVector(4, 3));
    const S2DFloatVector right = t.Transform(S2DFloatVector(5, 3));
    EXPECT_NEAR(centre.x, views[eye].cx + 0.0f, 1e-3) << eye;
    EXPECT_NEAR(centre.y, 240.0f, 1e-3);
    EXPECT_NEAR(right.x - centre.x, scale[0], 1e-3);
    // The neighbouring pixel lies level with the anchor, so nothing is left of the 30 degrees.
    EXPECT_NEAR(right.y - centre.y, 0.0f, 1e-3);
  }
}

TEST_F(MultiViewTest, APositionNotInFrontOfAnEyeStoresNothing) {
  MGLSpriteMultiView multi;
  multi.SelectSecondaryView(&a);
  ASSERT_EQ(multi.SetSecondaryTransparency(0), 0);  // a buffer with identity matrices
  MGLSecondaryEyeView views[2];
  const float anchor[2] = {1, 1}, scale[2] = {1, 1};
  struct Case {
    float z;
    int eye;  // the eye moved to meet the position
  };
  // The depth must be greater than zero. NaN has a case of its own because every ordering
  // comparison with it is false, so a plain test for z <= 0 would let it pass. In the last case
  // eye 1 stands at depth 3 itself, which leaves 3 - 3 = 0.
  for (const Case& c : {Case{0, -1}, Case{-5, -1}, Case{NAN, -1}, Case{3, 1}}) {
    MGLSecondaryEyeView v[2] = {views[0], views[1]};
    if (c.eye >= 0) v[c.eye].translation[2] = 3;
    const float position[3] = {1, 2, c.z};
    EXPECT_EQ(multi.SetSecondaryMatricesFromView(v, position, anchor, scale), 1) << c.z;
    MGLAffine got[2];
    ASSERT_EQ(multi.GetSecondaryMatrices(got, 2), 2u);
    // Both matrices must still be the identity, even where only eye 1 was at fault: the check for
    // both eyes comes before anything is stored.
    for (const MGLAffine& m : got) {
      EXPECT_EQ(m.a11, 1.0f);
      EXPECT_EQ(m.a13, 0.0f);
    }
  }
}

TEST_F(MultiViewTest, MadeByName) {
  // The nested class is registered under its full scoped name, and both can be made without any
  // arguments.
  for (const char16_t* name : {u"MirelGL::MGLSpriteMultiView", u"MirelGL::MGLSpriteMultiView::SecondaryBuffer"}) {
    MGLObject* made = static_cast<MGLObject*>(MGLObject::CreateObjectByName(name));
    ASSERT_NE(made, nullptr);
    delete made;
  }
}

}  // namespace
}  // namespace MirelGL
