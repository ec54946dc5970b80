// The frame sprite's composition from nine parts and the layout view's
// geometry and content ownership.
#include "common/mirelglx/sprite/mgl_sprite_frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace mgl_sprite_frame_test {

std::unique_ptr<MGLImage> Solid(int32_t w, int32_t h, uint32_t argb) {
  auto image = std::make_unique<MGLImage>();
  // EXPECT is used because the fatal ASSERT macros need a function that returns void. The null
  // rectangle below fills the whole image.
  EXPECT_EQ(image->CreateImage(w, h, formatARGB, 32, 0, 1), 0);
  EXPECT_EQ(image->FillImage(&argb, nullptr), 0);
  return image;
}

uint32_t PixelAt(MGLImageObject* image, int32_t x, int32_t y) {
  MGLImageInfo info;
  const MGLImageRect r(x, y, 1, 1);
  auto* p = static_cast<const uint32_t*>(image->LockBuffer(&info, MGLImageObject::lockRead, &r));
  // A failed lock returns a marker colour that no check expects, so the comparison fails visibly.
  // Nothing was locked, so there is no unlock on this path.
  if (!p) return 0xDEADBEEF;
  // The pixel is copied out before the unlock, after which the pointer must not be used.
  const uint32_t v = *p;
  image->UnlockBuffer(MGLImageObject::lockRead);
  return v;
}

// Corners red, edges green, pane blue; borders 8, pane as given.
struct Parts {
  std::unique_ptr<MGLImage> corner = Solid(8, 8, 0xFFFF0000u);
  std::unique_ptr<MGLImage> horz = Solid(16, 8, 0xFF00FF00u);
  std::unique_ptr<MGLImage> vert = Solid(8, 16, 0xFF00FF00u);
  std::unique_ptr<MGLImage> pane;
  // Holds plain pointers to the images above, so it can be used only while this Parts object
  // lives.
  MGLSpriteFrame::FramePart desc;

  explicit Parts(int32_t paneW = 16, int32_t paneH = 16) {
    // A width of 0 leaves the pane null, and parts[4] then carries a null image.
    if (paneW > 0) pane = Solid(paneW, paneH, 0xFF0000FFu);
    // The nine parts are numbered row by row: 0 to 2 on top, 3 to 5 in the middle with the pane at
    // 4, and 6 to 8 at the bottom.
    for (int i : {0, 2, 6, 8}) desc.parts[i].pImage = corner.get();
    desc.parts[1].pImage = desc.parts[7].pImage = horz.get();
    desc.parts[3].pImage = desc.parts[5].pImage = vert.get();
    desc.parts[4].pImage = pane.get();
  }
};

TEST(SpriteFrame, ComposesWholePaneTilesInsideTheBorders) {
  Parts p;
  const auto m = MGLSpriteFrame::GetFrameMargins(p.desc);
  EXPECT_EQ(m.left, 8);
  EXPECT_EQ(m.top, 8);
  EXPECT_EQ(m.right, 8);
  EXPECT_EQ(m.bottom, 8);

  MGLSpriteFrame frame;
  frame.SetFrameParts(p.desc);
  frame.SetFrameSize(MGLSize(100, 60));
  // Only whole tiles are placed: (100 - 16) / 16 gives 5 and (60 - 16) / 16 gives 2. The image is
  // therefore 5 * 16 + 16 = 96 by 2 * 16 + 16 = 48, smaller than the size asked for.
  EXPECT_EQ(frame.GetImageSize(), MGLSize(96, 48));  // nx 5, ny 2
  EXPECT_EQ(frame.GetFrameClientRect(), MGLImageRect(8, 8, 80, 32));
  MGLImageObject* image = frame.GetAttachedImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PixelAt(image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(image, 95, 47), 0xFFFF0000u);  // under right at x = 88
  EXPECT_EQ(PixelAt(image, 50, 3), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(image, 3, 30), 0xFF00FF00u);
  // The last pane pixel: the tiles cover x from 8 to 87 and y from 8 to 39, and the right and
  // bottom borders begin just after.
  EXPECT_EQ(PixelAt(image, 87, 39), 0xFF0000FFu);

  // Smaller than its borders: nothing shown, empty client rectangle.
  frame.SetFrameSize(MGLSize(15, 40));
  // One short dimension is enough: 15 is less than the 16 taken by the left and right borders,
  // although 40 would do for the height. The image composed earlier must be dropped too.
  EXPECT_EQ(frame.GetAttachedImage(), nullptr);
  EXPECT_EQ(frame.GetFrameImage(), nullptr);
  EXPECT_EQ(frame.GetFrameClientRect(), MGLImageRect());
}

TEST(SpriteFrame, PaneOfWidthZeroPutsTheRightBorderAfterTheLeft) {
  Parts p(0, 0);
  MGLImageRect client;
  // The composing function is static and needs no sprite. It returns a new image that the caller
  // owns and fills in the client rectangle.
  std::unique_ptr<MGLImage> image(MGLSpriteFrame::ComposeFrameImage(p.desc, MGLSize(100, 60), &client));
  ASSERT_NE(image, nullptr);
  // With no pane there is nothing to repeat, so only the borders remain: 8 + 8 in each direction,
  // whatever size was requested.
  EXPECT_EQ(image->GetImageSize(), MGLSize(16, 16));
  EXPECT_EQ(client, MGLImageRect(8, 8, 0, 0));
  EXPECT_EQ(PixelAt(image.get(), 8, 0), 0xFFFF0000u);  // upper right right after the left border
}

TEST(SpriteFrame, SourceRectanglesAndCopies) {
  // Parts cut from one atlas: a copy of the descriptor points at its own
  // rectangles, and a duplicated frame rebuilds the same image.
  auto atlas = Solid(32, 32, 0xFF123456u);
  MGLSpriteFrame::FramePart desc;
  for (auto& part : desc.parts) {
    part.pImage = atlas.get();
    part.rect = MGLImageRect(0, 0, 4, 4);
    // pRect points into the same element, so a plain memberwise copy would still point at the
    // source's rectangle and dangle once the source is gone.
    part.pRect = &part.rect;
  }
  MGLSpriteFrame::FramePart copy = desc;
  for (int i = 0; i < MGLSpriteFrame::partCount; ++i) EXPECT_EQ(copy.parts[i].pRect, &copy.parts[i].rect);

  MGLSpriteFrame frame;
  frame.SetFrameParts(desc);
  frame.SetFrameSize(MGLSize(21, 13));
  // With 4-pixel parts, (21 - 8) / 4 gives 3 tiles across and (13 - 8) / 4 gives 1 down, so the
  // size is 12 + 8 = 20 by 4 + 8 = 12.
  EXPECT_EQ(frame.GetImageSize(), MGLSize(20, 12));
  std::unique_ptr<MGLSpriteFrame> dup(static_cast<MGLSpriteFrame*>(frame.Duplicate()));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->GetImageSize(), MGLSize(20, 12));
  EXPECT_EQ(dup->GetFrameClientRect(), MGLImageRect(4, 4, 12, 4));
  // Both frames are alive here, so different pointers mean that each has its own composed image.
  EXPECT_NE(dup->GetFrameImage(), frame.GetFrameImage());
}

TEST(SpriteFrame, CreatedByClassName) {
  // The lookup uses the class name with its namespace, and the caller owns the object it returns.
  std::unique_ptr<ZSLObject> object(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteFrame"));
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->IsKindOf(&MGLSpriteFrame::m_RuntimeClass));
}

// A layout view that counts its hooks and deletions.
struct CountingView : MGLSpriteLayoutView {
  // Optional counter that the destructor raises; when set, it must outlive the view.
  int* deleted = nullptr;
  int attached = 0, detached = 0;
  ~CountingView() override {
    if (deleted) ++*deleted;
  }
  // The hooks run on the view that receives the content, so the tests read these counts from the
  // host.
  void OnAttachContent(MGLSpriteLayoutView*) override { ++attached; }
  void OnDetachContent(MGLSpriteLayoutView*) override { ++detached; }
};

struct InsetView : CountingView {
  void GetClientRect(MGLImageRect* rect) override {
    // The inset is 4 at the left and right and 6 at the top and bottom, hence 8 and 12 off the
    // size.
    const MGLSize s = GetViewSize();
    *rect = MGLImageRect(4, 6, s.w - 8, s.h - 12);
  }
};

TEST(SpriteLayoutView, ContentFollowsTheClientRectangle) {
  InsetView host;
  auto* content = new CountingView;
  host.SetViewSize(MGLSize(100, 80));
  host.SetOwnedContent(content);
  EXPECT_EQ(host.GetContent(), content);
  EXPECT_EQ(content->GetParent(), &host);
  EXPECT_EQ(host.attached, 1);
  EXPECT_EQ(content->GetPosition2D().x, 4.0);
  EXPECT_EQ(content->GetPosition2D().y, 6.0);
  // The content is placed at the client rectangle's origin and given its size: 100 - 8 = 92 by 80
  // - 12 = 68. The later resize must pass through the same path without the content being set
  // again.
  EXPECT_EQ(content->GetViewSize(), MGLSize(92, 68));
  host.SetViewSize(MGLSize(50, 40));
  EXPECT_EQ(content->GetViewSize(), MGLSize(42, 28));
  EXPECT_EQ(content->GetMinContentSize(), MGLSize(42, 28));

  // Hits anywhere in the view size, though nothing is drawn there.
  EXPECT_TRUE(host.IsHitSprite(0, 0));
  EXPECT_TRUE(host.IsHitSprite(49.5, 39.5));
  // The right edge is exclusive: 49.5 is inside a width of 50, 50 is not.
  EXPECT_FALSE(host.IsHitSprite(50, 10));
  EXPECT_FALSE(host.IsHitSprite(-1, 10));
  // The rectangle covers the content size (the minimum, with no image).
  MGLImageRect r;
  ASSERT_TRUE(content->GetRectangle(&r));
  // The last two values are inclusive right and bottom coordinates here, not a size: 4 + 42 - 1 =
  // 45 and 6 + 28 - 1 = 33.
  EXPECT_EQ(r, MGLImageRect(4, 6, 45, 33));
}

TEST(SpriteLayoutView, OwnedContentIsDeletedWhenReplacedReferencedIsNot) {
  int deletedOwned = 0, deletedRef = 0;
  auto* owned = new CountingView;
  owned->deleted = &deletedOwned;
  // Declared before the host so that it outlives it; the host only refers to this view and must
  // not delete it.
  CountingView referenced;
  referenced.deleted = &deletedRef;
  {
    CountingView host;
    host.SetOwnedContent(owned);
    // Deleting the old content before comparing pointers would destroy the very view being set.
    host.SetOwnedContent(owned);  // the same view again keeps it
    EXPECT_EQ(deletedOwned, 0);
    host.SetContent(&referenced);
    EXPECT_EQ(deletedOwned, 1);
    // A count of 1 also shows that setting the same view again did not detach it.
    EXPECT_EQ(host.detached, 1);
    host.SetContent(nullptr);
    EXPECT_EQ(deletedRef, 0);
    // The parent link must be cleared, because this view lives on after the host.
    EXPECT_EQ(referenced.GetParent(), nullptr);

    // Detaching hands an owned content out of its holder.
    auto* handed = new CountingView;
    host.SetOwnedContent(handed);
    // Ownership passes to the caller, which is why the test deletes the view itself.
    EXPECT_EQ(host.DetachContent(), handed);
    EXPECT_EQ(host.GetContent(), nullptr);
    EXPECT_EQ(handed->GetParent(), nullptr);
    delete handed;

    // An owned content dies with the view.
    int deletedLast = 0;
    auto* last = new CountingView;
    last->deleted = &deletedLast;
    auto* dying = new CountingView;
    dying->SetOwnedContent(last);
    delete dying;
    EXPECT_EQ(deletedLast, 1);
  }
  EXPECT_EQ(deletedRef, 0);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace mgl_sprite_frame_test {

TEST(SpriteFrame, ReadsPartsFromTheImageChild) {
  MGLSkinManager skin;
  auto atlas = std::make_unique<MGLImage>();
  ASSERT_EQ(atlas->CreateImage(24, 24, formatARGB, 32, 0, 1), 0);
  MGLImage* raw = atlas.get();
  // release() gives up the pointer to the skin manager; raw is kept only to compare addresses.
  skin.AddResource(u"IDB_FRAME", atlas.release());
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<f><image upper_left='IDB_FRAME:RECT(0,0,8,8)' pane='IDB_FRAME : RECT(8,8,8,8)' "
                          u"under_right='IDB_FRAME'/></f><g/>",
                          nullptr),
            0);
  MGLSpriteFrame::FramePart parts;
  // Attribute names choose the index: upper_left is 0, pane is 4 and under_right is 8. The pane
  // value has spaces around its colon and must parse like the other one.
  MGLSpriteFrame::ReadFrameStyle(&skin, &parts, doc.GetChildAt(0));
  EXPECT_EQ(parts.parts[0].pImage, raw);
  ASSERT_NE(parts.parts[4].pRect, nullptr);
  EXPECT_EQ(*parts.parts[4].pRect, MGLImageRect(8, 8, 8, 8));
  EXPECT_EQ(parts.parts[8].pImage, raw);
  // A resource name without RECT leaves pRect null, while a part with no attribute, such as index
  // 1, has no image at all.
  EXPECT_EQ(parts.parts[8].pRect, nullptr);
  EXPECT_EQ(parts.parts[1].pImage, nullptr);
  // Without an image child the descriptor stays.
  MGLSpriteFrame::ReadFrameStyle(&skin, &parts, doc.GetChildAt(1));
  EXPECT_EQ(parts.parts[0].pImage, raw);
}

}  // namespace
}  // namespace MirelGL
