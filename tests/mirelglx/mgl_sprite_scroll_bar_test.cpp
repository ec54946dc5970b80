// Scroll bar: style reading, state fallback, track composition, the
// position, thumb and notification rules, painting through the software
// paint context, large ranges; progress bar composition and painting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite_progress_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mgl_sprite_scroll_bar_test {

using Style = MGLSpriteScrollBar::ScrollBarStyle;
using MSystem::SXMLDocument;

// An opaque image whose pixel (x, y) is colour(x, y).
MGLImage* NewImage(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& colour) {
  // The caller gets a bare pointer to a new image. A failed CreateImage is recorded as a test
  // failure, but the function still goes on and returns the image.
  auto* image = new MGLImage;
  EXPECT_EQ(image->CreateImage(w, h, formatARGB, 32, 0), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Alpha is forced to FF, so callers pass only the RGB part but must compare against
      // 0xFF......; for example 0x333333 is read back as 0xFF333333.
      const uint32_t c = colour(x, y) | 0xFF000000u;
      image->SetPixelARGB(x, y, &c);
    }
  return image;
}
std::unique_ptr<MGLImage> Solid(int32_t w, int32_t h, uint32_t c) {
  return std::unique_ptr<MGLImage>(NewImage(w, h, [c](int32_t, int32_t) { return c; }));
}
// A failed read reports its coordinates and gives 0, which no pixel made by NewImage can have
// because their alpha is FF.
uint32_t Pixel(MGLImageObject* image, int32_t x, int32_t y) {
  uint32_t c = 0;
  EXPECT_EQ(image->GetPixelARGB(&c, x, y), 0) << x << "," << y;
  return c;
}
// Describes the whole image: rect is its full size and pRect is left as the default. A null image
// gives an entry with no picture, which is how a style says that a piece is absent.
MGLSkinManager::ImageReference Entry(MGLImageObject* image) {
  MGLSkinManager::ImageReference e;
  e.pImage = image;
  if (image) e.rect = image->GetImageSize().GetRect();
  return e;
}

// Collects the notification codes in order. The tests below show 0 for a drag move, 1 for a step
// down in value, 2 for a step up, 3 for a click on the track, 4 for the start of a drag and 5 for
// its end.
struct RecordingListener : MGLSpriteScrollListener {
  bool OnScroll(MGLSpriteScrollBar*, int64_t code) override {
    codes.push_back(code);
    return accept;
  }
  std::vector<int64_t> codes;
  // Cleared to make OnScroll decline, which passes the notification on to the parent sprite.
  bool accept = true;
};

// Stands in for the sprite above the bar and records each command with all its arguments, so that
// the fallback from listener to parent can be checked.
struct Parent : MGLSprite {
  bool OnCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority, bool o) override {
    commands.push_back({MSystem::SString(command), param, code, priority, o});
    return true;
  }
  struct Cmd {
    MSystem::SString id;
    uint64_t param, code;
    int32_t priority;
    bool overwritable;
  };
  std::vector<Cmd> commands;
};

// ---- style reading -------------------------------------------------------------------

class ScrollStyleParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // The track is 10 x 30 and the thumb 12 x 7, so a size taken from the wrong image or with
    // swapped axes shows in the results.
    track = NewImage(10, 30, [](int32_t, int32_t y) { return uint32_t(y); });
    thumb = NewImage(12, 7, [](int32_t, int32_t) { return 0xFFu; });
    // The skin receives the images and the fixture does not delete them; the bare pointers are
    // kept for identity checks against the parsed style.
    skin.AddResource(u"track", track);
    skin.AddResource(u"thumb", thumb);
  }
  // Reads one style element into an existing style, so a second call lays new values over the
  // first. The ASSERT leaves only this helper, not the calling test, when the text does not parse.
  void Apply(Style* style, const char16_t* xml) {
    SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(xml, nullptr), 0);
    ParseScrollBarStyle(&skin, style, doc.GetChildTag(SXMLDocument::tagElement, u"style"));
  }
  MGLSkinManager skin;
  MGLImage* track;
  MGLImage* thumb;
};

TEST_F(ScrollStyleParse, NamedStyleThenOwnKeepsMissingValuesAndDefaultsBandsToStretch) {
  Style style;
  // A right or bottom margin of -1 marks a track that was not given; the track then ends one past
  // the image.
  EXPECT_EQ(style.trackMargins.right, -1);
  EXPECT_EQ(style.trackMargins.bottom, -1);
  Apply(&style,
        u"<style><arrange type='horz'/><track left='1' top='2' right='3' bottom='4'/>"
        u"<stretchable x='5' y='6' width='7' height='8'/>"
        u"<normal bar='thumb : RECT(1, 2, 3, 4)' column='track'/></style>");
  // The second pass gives few attributes. The unknown type 'diagonal' leaves horizontal at 1, and
  // track left='9' leaves the other three margins at 2, 3 and 4.
  Apply(&style,
        u"<style><arrange type='diagonal'/><track left='9'/><bar_stretchable width='70'/>"
        u"<progress_stretchable x='50'/><focus bar='thumb'/></style>");
  EXPECT_EQ(style.horizontal, 1);
  EXPECT_EQ(style.trackMargins.left, 9);
  EXPECT_EQ(style.trackMargins.top, 2);
  EXPECT_EQ(style.trackMargins.right, 3);
  EXPECT_EQ(style.trackMargins.bottom, 4);
  EXPECT_TRUE(style.barStretchable);
  EXPECT_EQ(style.barStretch.x, 5);
  // The band for the thumb names only a width, so x and height come from the common stretchable
  // band (5, 6, 7, 8) read in the first pass.
  EXPECT_EQ(style.barStretch.width, 70);
  EXPECT_EQ(style.barStretch.height, 8);
  EXPECT_TRUE(style.progressStretchable);
  // The fill's band works the same way: x is its own 50, y is the 6 of the common band.
  EXPECT_EQ(style.progressStretch.x, 50);
  EXPECT_EQ(style.progressStretch.y, 6);
  // The sub-rectangle is in force, the copy points at its own rectangle.
  ASSERT_EQ(style.bar[0].pImage, thumb);
  ASSERT_NE(style.bar[0].pRect, nullptr);
  EXPECT_EQ(*style.bar[0].pRect, MGLImageRect(1, 2, 3, 4));
  const Style copy = style;
  // pRect points into the entry itself, so a plain member-wise copy would leave it aimed at the
  // source's rect, which may be gone before the copy. Copying has to redirect it.
  EXPECT_EQ(copy.bar[0].pRect, &copy.bar[0].rect);
  EXPECT_EQ(style.bar[1].pImage, thumb);
  // A name without RECT means the whole image, expressed by a null pRect.
  EXPECT_EQ(style.bar[1].pRect, nullptr);
  EXPECT_EQ(style.column[0].pImage, track);
  EXPECT_EQ(style.column[1].pImage, nullptr);
}

TEST_F(ScrollStyleParse, WithoutATrackElementTheTrackReachesOnePastTheImage) {
  Style style;
  Apply(&style, u"<style><normal column='track' bar='thumb'/></style>");
  MGLSpriteScrollBar bar;
  bar.SetStyle(style);
  EXPECT_EQ(bar.GetTrack().left, 0);
  EXPECT_EQ(bar.GetTrack().top, 0);
  // The image is 10 wide with columns 0 to 9, so -1 yields 10 and not the last column. Contrast
  // the bar made by CreateSimple, whose track ends on the last pixel.
  EXPECT_EQ(bar.GetTrack().right, 10);
  EXPECT_EQ(bar.GetTrack().bottom, 30);
  EXPECT_EQ(bar.GetThumbSize(), MGLSize(12, 7));
}

// ---- state fallback ------------------------------------------------------------------

TEST(ScrollStateFallbackTest, FallsBackTowardsNormal) {
  // has tells which of the four states own an image. State 2 tries 1 and then 0, but state 3 goes
  // straight to 0 even when 1 is there. With no images at all the answer is 0, so the result is
  // usable as an index but does not promise an image.
  struct Case {
    bool has[4];
    int32_t state, expected;
  } cases[] = {
      {{true, false, false, false}, 3, 0}, {{true, false, false, false}, 2, 0},
      {{true, true, false, false}, 2, 1},  {{true, true, false, false}, 3, 0},
      {{false, false, false, true}, 3, 3}, {{false, false, false, false}, 2, 0},
      {{true, true, true, true}, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ScrollStateFallback(c.has, c.state), c.expected) << c.state;
}

// A vertical bar with its thumb images per state, drawn through a recorder.
class ScrollThumbStates : public ::testing::Test {
 protected:
  // Relies on the thumb being drawn last, over the fill. Null means that nothing was drawn.
  MGLImageObject* DrawnThumb() {
    test::RecordingPaintContext ctx;
    bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);
    auto draws = ctx.DrawnImages();
    return draws.empty() ? nullptr : draws.back();
  }
  // Declared before the bar, so the images are destroyed after the bar that refers to them. The
  // tests compare image pointers, not colours.
  std::unique_ptr<MGLImage> normal = Solid(10, 10, 1), focus = Solid(10, 10, 2);
  MGLSpriteScrollBar bar;
};

TEST_F(ScrollThumbStates, OnlyNormalImagesServeEveryState) {
  MGLImageObject* thumbs[4] = {normal.get(), nullptr, nullptr, nullptr};
  bar.CreateSimple(false, 100, thumbs);
  bar.SetScrollRange(10, 0);
  EXPECT_EQ(DrawnThumb(), normal.get());
  // At position 0 the 10 x 10 thumb sits at the top of the track, so (5, 5) lies on it and the
  // press starts a drag instead of a jump.
  ASSERT_TRUE(bar.OnLButtonDown(5, 5, 0));  // on the thumb: dragging
  EXPECT_EQ(bar.GetAppliedState(), MGLSpriteScrollBar::stateTracking);
  EXPECT_EQ(DrawnThumb(), normal.get());
  bar.OnLButtonUp(5, 5, 0);
  bar.SetEnable(false);
  bar.OnMouseLeave(0);
  EXPECT_EQ(bar.GetAppliedState(), MGLSpriteScrollBar::stateDisabled);
  EXPECT_EQ(DrawnThumb(), normal.get());
}

TEST_F(ScrollThumbStates, TrackingWithoutImagesDrawsTheFocusImages) {
  MGLImageObject* thumbs[4] = {normal.get(), focus.get(), nullptr, nullptr};
  bar.CreateSimple(false, 100, thumbs);
  bar.SetScrollRange(10, 0);
  ASSERT_TRUE(bar.OnLButtonDown(5, 5, 0));
  ASSERT_TRUE(bar.IsTracking());
  // State tracking has no image of its own and takes the one of focus before that of normal, so
  // dragging keeps the highlighted look.
  EXPECT_EQ(DrawnThumb(), focus.get());
}

// ---- track composition -----------------------------------------------------------------

class ScrollCompose : public ::testing::Test {
 protected:
  // A vertical track image 20 rows high, one colour a row, band rows 5-14.
  void Build(int32_t length) {
    Style style;
    style.column[0] = Entry(track.get());
    // Band {x 0, y 5, width 4, height 10}: rows 0-4 and 15-19 are the fixed ends, and only rows
    // 5-14 are resized to reach the length.
    style.stretch = {0, 5, 4, 10};
    bar.SetStyle(style);
    bar.SetLength(length);
  }
  // The value grows with the row, so a range check on the colour shows that a stretched pixel
  // comes from the band, and an exact match names its source row.
  static uint32_t RowColour(int32_t y) { return 0xFF000000u | uint32_t(0x10 + y); }
  std::unique_ptr<MGLImage> track{NewImage(4, 20, [](int32_t, int32_t y) { return RowColour(y); })};
  MGLSpriteScrollBar bar;
};

TEST_F(ScrollCompose, BandIsStretchedBetweenFixedEnds) {
  Build(50);
  MGLImageObject* composed = bar.GetComposedColumn(0);
  ASSERT_NE(composed, nullptr);
  ASSERT_EQ(composed->GetImageSize(), MGLSize(4, 50));
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(Pixel(composed, 2, y), RowColour(y)) << y;
  // The lower end keeps its size and moves down by 50 - 20 = 30 rows: composed row 45 is source
  // row 15.
  for (int32_t y = 45; y < 50; ++y) EXPECT_EQ(Pixel(composed, 2, y), RowColour(y - 30)) << y;
  for (int32_t y = 5; y < 45; ++y) {
    // Inside the band only limits are checked, which holds for scaling with or without blending
    // between neighbouring rows. A colour from a fixed end would fall outside them.
    const uint32_t c = Pixel(composed, 0, y);
    EXPECT_GE(c, RowColour(5)) << y;
    EXPECT_LE(c, RowColour(14)) << y;
  }
  // Scaled by 4: each band row covers four rows.
  EXPECT_EQ(Pixel(composed, 0, 5), RowColour(5));
  EXPECT_EQ(Pixel(composed, 0, 44), RowColour(14));
  EXPECT_EQ(bar.GetTrack().bottom, 50);  // margins -1: one past the image
}

TEST_F(ScrollCompose, LengthOfTheImageItselfUsesTheCutImage) {
  Build(20);
  MGLImageObject* composed = bar.GetComposedColumn(0);
  ASSERT_NE(composed, nullptr);
  EXPECT_EQ(composed->GetImageSize(), MGLSize(4, 20));
  // No new image: the cut shares the source's pixels.
  for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(Pixel(composed, 1, y), RowColour(y));
  const uint32_t c = 0xFFFFFFFFu;
  // The source is written after the composition. That the new colour shows through the composed
  // image proves that they share pixels, so the source image must outlive the bar's use of it.
  track->SetPixelARGB(1, 3, &c);
  EXPECT_EQ(Pixel(composed, 1, 3), c);
}

TEST_F(ScrollCompose, ALengthShorterThanBothEndsClipsThemAndSkipsTheBand) {
  Build(8);
  MGLImageObject* composed = bar.GetComposedColumn(0);
  ASSERT_NE(composed, nullptr);
  ASSERT_EQ(composed->GetImageSize(), MGLSize(4, 8));
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(Pixel(composed, 0, y), RowColour(y));
  // After the 5 rows of the upper end only 3 rows remain, and they take the last rows of the lower
  // end: composed row 5 is source row 17, row 7 is source row 19.
  for (int32_t y = 5; y < 8; ++y) EXPECT_EQ(Pixel(composed, 0, y), RowColour(y + 12));
}

TEST(ScrollSimple, HorizontalWithLengthAndNoTracksDrawsOnlyTheThumb) {
  auto thumb = Solid(8, 6, 0x123456);
  MGLImageObject* thumbs[4] = {thumb.get(), nullptr, nullptr, nullptr};
  MGLSpriteScrollBar bar;
  // Without track images the track comes from the length and the thumb's height: right is 100 - 1
  // = 99 and bottom is 6 - 1 = 5, both the last pixel inside.
  EXPECT_EQ(bar.CreateSimple(true, 100, thumbs), 0);
  EXPECT_EQ(bar.GetTrack().left, 0);
  EXPECT_EQ(bar.GetTrack().top, 0);
  EXPECT_EQ(bar.GetTrack().right, 99);
  EXPECT_EQ(bar.GetTrack().bottom, 5);
  EXPECT_EQ(bar.GetComposedColumn(0), nullptr);
  test::RecordingPaintContext ctx;
  // Passes the attached image as the sprite's own image, as a normal draw would; with no track
  // composed, the thumb has to be the only picture.
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), bar.GetAttachedImage());
  EXPECT_EQ(ctx.DrawnImages(), std::vector<MGLImageObject*>{thumb.get()});
}

// ---- scroll rules ----------------------------------------------------------------------

// A vertical bar with a 10 x 10 thumb on a 201-pixel track, range 100.
class ScrollRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the normal state has a thumb image. The thumb can travel 201 - 10 = 191 pixels, the
    // divisor behind the positions expected in the tests below.
    MGLImageObject* thumbs[4] = {thumb.get(), nullptr, nullptr, nullptr};
    bar.CreateSimple(false, 201, thumbs);
    bar.SetScrollRange(100, 0);
    // The parent receives this ID as the command string when the bar reports to it.
    bar.SetID(u"sb");
    parent.AddChild(&bar);
  }
  // The bar is a member of the fixture, not a heap object, so it is taken out of the parent before
  // the members are destroyed.
  void TearDown() override { parent.ClearChildren(); }
  std::unique_ptr<MGLImage> thumb = Solid(10, 10, 1);
  Parent parent;
  MGLSpriteScrollBar bar;
};

TEST_F(ScrollRules, SetScrollPosClampsToTheRangeNotRangeLessPage) {
  bar.SetScrollPageSize(10, 0);
  bar.SetScrollPos(-5, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 0);
  // A page of 10 does not lower the limit to 90: the value 110 ends at 100. The page only affects
  // the thumb's size and the mapping between pixels and positions.
  bar.SetScrollPos(110, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 100);
}

TEST_F(ScrollRules, WheelStepIsRangeOverTrackAtLeastOne) {
  auto* listener = new RecordingListener;
  // The cast selects the overload for ZSLObject; a plain RecordingListener pointer would pick the
  // one for MGLSpriteScrollListener, the nearer base.
  bar.SetListener(static_cast<ZSLObject*>(listener));
  // The range of 100 is smaller than the track, so the integer quotient is 0 and is raised to 1.
  // Without that minimum, keys and wheel could not move a short range.
  EXPECT_EQ(bar.GetStep(), 1);
  // 120 / 256 truncates to 0, so the position stays, yet the event counts as handled and still
  // notifies with code 2.
  EXPECT_TRUE(bar.OnMouseWheel(120, 0, 0, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 0);
  EXPECT_TRUE(bar.OnMouseWheel(-600, 0, 0, 0));  // -600 / 256 truncates to -2, clamped
  EXPECT_EQ(listener->codes, (std::vector<int64_t>{2, 1}));
  bar.SetScrollPos(50, 0);
  // 600 / 256 truncates to 2 steps of 1, which moves 50 to 52: a positive wheel value raises the
  // position.
  bar.OnMouseWheel(600, 0, 0, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 52);
}

TEST_F(ScrollRules, PageCoveringTheRangeStretchesTheThumbOverTheTrack) {
  Style style = bar.GetStyle();
  style.barStretchable = true;
  bar.SetStyle(style);
  bar.SetScrollPageSize(100, 0);
  EXPECT_EQ(bar.GetThumbSize(), MGLSize(10, 201));
  // A thumb as long as the track has no pixels left to travel. The mapping has to return 0 here
  // instead of dividing by that zero distance.
  EXPECT_EQ(bar.PositionFromPoint(0, 150), 0);
  bar.SetScrollPageSize(50, 0);
  // The thumb takes the page's share of the track: 201 * 50 / 100 = 100, rounded down.
  EXPECT_EQ(bar.GetThumbSize(), MGLSize(10, 100));
}

TEST_F(ScrollRules, TrackClickCentresTheThumbWithoutDragging) {
  RecordingListener listener;
  bar.SetListener(&listener);
  // The click is off the thumb, which sits at rows 0-9. Half the thumb is subtracted to centre it,
  // 100 - 5 = 95, and the added 95, half of 191, rounds to the nearest position.
  EXPECT_TRUE(bar.OnLButtonDown(5, 100, 0));
  // (95 * 100 + 95) / 191 = 50.
  EXPECT_EQ(bar.GetScrollPos(0), 50);
  // The way back from the position gives the same pixel: 191 * 50 / 100 = 95, rounded down.
  EXPECT_EQ(bar.GetThumbPosition().y, 95);
  EXPECT_FALSE(bar.IsTracking());
  EXPECT_EQ(listener.codes, std::vector<int64_t>{3});
  // The listener lives on this test's stack while the bar belongs to the fixture, so it is
  // detached before the test returns. The cast names the overload, as a bare nullptr would fit
  // both.
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(ScrollRules, DraggingNotifiesBeginMovesAndEnd) {
  RecordingListener listener;
  bar.SetListener(&listener);
  // The press is 3 pixels below the thumb's top. That offset has to be kept during the drag, or
  // the thumb would jump under the pointer at the first move.
  ASSERT_TRUE(bar.OnLButtonDown(5, 3, 0));
  EXPECT_TRUE(bar.IsTracking());
  // Removing the grip offset of 3 leaves 191 / 2 = 95 pixels of travel, which is position 50.
  EXPECT_TRUE(bar.OnMouseMove(5, 3 + 191 / 2, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 50);
  // A pointer far beyond the track does not end the drag; the position stops at the range.
  EXPECT_TRUE(bar.OnMouseMove(5, 1000, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 100);
  EXPECT_TRUE(bar.OnLButtonUp(5, 1000, 0));
  EXPECT_FALSE(bar.IsTracking());
  EXPECT_EQ(listener.codes, (std::vector<int64_t>{4, 0, 0, 5}));
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(ScrollRules, LeavingDuringADragEndsItSilently) {
  RecordingListener listener;
  bar.SetListener(&listener);
  ASSERT_TRUE(bar.OnLButtonDown(5, 3, 0));
  bar.OnMouseLeave(0);
  EXPECT_FALSE(bar.IsTracking());
  // The release after leaving is still handled, but the drag is already over, so no code 5 follows
  // and the 4 stays alone. Listeners cannot count on an end for each begin.
  EXPECT_TRUE(bar.OnLButtonUp(5, 3, 0));
  EXPECT_EQ(listener.codes, std::vector<int64_t>{4});
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(ScrollRules, OtherPointersAreNotHandled) {
  // The last argument names the pointer, and only pointer 0 works the bar. The same point with
  // pointer 0 would move the position to 50.
  EXPECT_FALSE(bar.OnLButtonDown(5, 100, 1));
  EXPECT_EQ(bar.GetScrollPos(0), 0);
}

TEST_F(ScrollRules, KeysFollowTheOrientation) {
  RecordingListener listener;
  bar.SetListener(&listener);
  bar.SetScrollPos(10, 0);
  // On a vertical bar only 0x26 and 0x28 step; the sideways keys return false, so they stay free
  // for other handlers.
  EXPECT_FALSE(bar.OnKeyDown(0x25, 0));  // Left on a vertical bar
  EXPECT_FALSE(bar.OnKeyDown(0x27, 0));
  EXPECT_FALSE(bar.OnKeyDown(0x28, 1));  // flags go to the base
  EXPECT_EQ(bar.GetScrollPos(0), 10);
  EXPECT_TRUE(bar.OnKeyDown(0x28, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 11);
  // A step by key turns the highlight on, which a pointer leaving the bar takes away again below.
  EXPECT_TRUE(bar.IsFocusHighlight());
  EXPECT_TRUE(bar.OnKeyDown(0x26, 0));
  EXPECT_TRUE(bar.OnKeyDown(0x26, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 9);
  EXPECT_EQ(listener.codes, (std::vector<int64_t>{2, 1, 1}));
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
  // Hovering shows the focus state; leaving clears it and the highlight.
  bar.SetKeyFocus();
  // The point is on the track, away from the thumb near the top, so hovering anywhere on the bar
  // is enough for the focus state.
  bar.OnMouseMove(5, 150, 0);
  EXPECT_EQ(bar.GetState(), MGLSpriteScrollBar::stateFocus);
  bar.OnMouseLeave(0);
  EXPECT_EQ(bar.GetState(), MGLSpriteScrollBar::stateNormal);
  EXPECT_FALSE(bar.IsFocusHighlight());
}

TEST_F(ScrollRules, ParentHearsOnlyWhenTheListenerIsMissingOrDeclines) {
  RecordingListener listener;
  bar.SetListener(&listener);
  bar.OnKeyDown(0x28, 0);
  // The listener accepted, so the parent must not hear of the same step a second time.
  EXPECT_TRUE(parent.commands.empty());
  listener.accept = false;
  bar.OnKeyDown(0x28, 0);
  ASSERT_EQ(parent.commands.size(), 1u);
  EXPECT_EQ(parent.commands[0].id.Compare(u"sb"), 0);
  // The code is sent twice, as param and as code, so a parent can read either.
  EXPECT_EQ(parent.commands[0].param, 2u);
  EXPECT_EQ(parent.commands[0].code, 2u);
  EXPECT_EQ(parent.commands[0].priority, 0);
  // Steps are sent as not overwritable, in contrast to the moves of a drag below, which are sent
  // as overwritable because each one is outdated by the next.
  EXPECT_FALSE(parent.commands[0].overwritable);
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
  ASSERT_TRUE(bar.OnLButtonDown(5, 5, 0));  // on the thumb
  // With no listener at all, the press has sent 4 and this move sends 0, which makes three
  // commands together with the step above.
  bar.OnMouseMove(5, 40, 0);
  ASSERT_EQ(parent.commands.size(), 3u);
  EXPECT_EQ(parent.commands[1].code, 4u);
  EXPECT_EQ(parent.commands[2].code, 0u);
  EXPECT_TRUE(parent.commands[2].overwritable);
  // The end of the drag is the fourth command. The key press after the change of ID adds none, so
  // the count is still 4 at the end.
  bar.OnLButtonUp(5, 40, 0);
  bar.SetID(u"");
  bar.OnKeyDown(0x28, 0);
  EXPECT_EQ(parent.commands.size(), 4u);
}

TEST_F(ScrollRules, DisabledBarIgnoresClicksAndKeys) {
  RecordingListener listener;
  bar.SetListener(&listener);
  bar.SetEnable(false);
  EXPECT_FALSE(bar.OnLButtonDown(5, 150, 0));
  EXPECT_FALSE(bar.OnKeyDown(0x28, 0));
  // 2560 / 256 would be ten steps, so an unchanged position shows that the wheel was ignored and
  // not merely rounded down to nothing.
  EXPECT_FALSE(bar.OnMouseWheel(2560, 0, 0, 0));
  EXPECT_EQ(bar.GetScrollPos(0), 0);
  EXPECT_TRUE(listener.codes.empty());
  bar.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(ScrollRules, AZeroThumbStartsADragOnAnyClick) {
  MGLSpriteScrollBar bare;
  // With no thumb images the thumb has size 0 and the whole length of 100 is free to travel.
  bare.CreateSimple(false, 100, nullptr);
  bare.SetScrollRange(100, 0);
  RecordingListener listener;
  bare.SetListener(&listener);
  EXPECT_TRUE(bare.OnLButtonDown(0, 30, 0));
  EXPECT_TRUE(bare.IsTracking());
  // A thumb without size cannot be missed, so the click starts a drag at once. The position jumps
  // to (30 * 100 + 50) / 100 = 30, and the listener hears 4 and not 3.
  EXPECT_EQ(bare.GetScrollPos(0), 30);
  EXPECT_EQ(listener.codes, std::vector<int64_t>{4});
  bare.OnLButtonUp(0, 30, 0);
  bare.SetListener(static_cast<MGLSpriteScrollListener*>(nullptr));
}

TEST_F(ScrollRules, BarElementSetsPositionAndRange) {
  SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<bar pos='300' range='400'/>", nullptr), 0);
  // Position 300 lies beyond the old range of 100, so the element's values must not be clamped
  // against the range it is about to replace.
  EXPECT_EQ(bar.InvokeCommand(doc.GetChildTag(SXMLDocument::tagElement, u"bar")), 0);
  EXPECT_EQ(bar.GetScrollPos(0), 300);
  EXPECT_EQ(bar.GetScrollRange(0), 400);
  // The hit area is the whole track and not just the thumb: y 200 is its last row, and x ends
  // before 10, the width of the bar.
  EXPECT_TRUE(bar.IsHitScrollBar(MGLDoublePoint{9, 200}));
  EXPECT_FALSE(bar.IsHitScrollBar(MGLDoublePoint{10, 200}));
}

TEST_F(ScrollRules, LargeRangesDoNotOverflow) {
  MGLImageObject* thumbs[4] = {thumb.get(), nullptr, nullptr, nullptr};
  MGLSpriteScrollBar big;
  big.CreateSimple(false, 1000, thumbs);
  big.SetScrollRange(100000000, 0);
  big.SetScrollPos(50000000, 0);
  // The thumb travels 1000 - 10 = 990 pixels, and 990 * 50000000 is about 4.95e10, far beyond 32
  // bits. The product has to be formed in 64 bits before dividing by the range.
  EXPECT_EQ(big.GetThumbPosition().y, 495);
  Style style = big.GetStyle();
  style.barStretchable = true;
  big.SetStyle(style);
  big.SetScrollPageSize(10000000, 0);
  EXPECT_EQ(big.GetThumbSize().h, 100);
  // Once there is a page, positions are measured against range less page, here 90000000. The thumb
  // is 1000 * 10000000 / 100000000 = 100 long, so 900 pixels are free and it stands at 500.
  EXPECT_EQ(big.GetThumbPosition().y, 900 * 50000000LL / 90000000);
  // The last free pixel maps to range less page and not to the range, although SetScrollPos
  // accepts values up to the range.
  EXPECT_EQ(big.PositionFromPoint(0, 900), 90000000);
  MGLSize fill;
  big.GetFillSize(&fill);
  // The fill is measured over the whole 1000 pixels, without taking off the thumb: 555 after
  // rounding down.
  EXPECT_EQ(fill.h, 1000LL * 50000000 / 90000000);
}

TEST(ScrollByName, BothBarsAreMadeByClassName) {
  for (const char16_t* name : {u"MirelGL::MGLSpriteScrollBar", u"MirelGL::MGLSpriteProgressBar"}) {
    // CreateObjectByName hands over a new object, deleted below. The cast to MGLSprite proves that
    // the name leads to a sprite class.
    ZSLObject* made = MGLObject::CreateObjectByName(name);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->DynamicCast(&MGLSprite::m_RuntimeClass), nullptr);
    delete made;
  }
}

// ---- pixels ------------------------------------------------------------------------

// A horizontal bar over a 40 x 8 track with a fill image, painted into a
// 40 x 8 target through the software context.
class ScrollFillPixels : public ::testing::Test {
 protected:
  static constexpr uint32_t kBack = 0xFF000000u;
  void Build(bool stretch, const MGLImage* thumb = nullptr) {
    Style style;
    style.horizontal = 1;
    // Sets all four margins instead of leaving -1 on two sides, so the track does not depend on
    // the rule for missing margins.
    style.trackMargins = {0, 0, 0, 0};
    style.column[0] = Entry(column.get());
    style.progress[0] = Entry(fill.get());
    if (thumb) style.bar[0] = Entry(const_cast<MGLImage*>(thumb));
    if (stretch) {
      style.progressStretchable = true;
      // Columns 4-35 of the fill may grow, which leaves 4 fixed columns at each end and matches
      // the colours A, B and C of the fill image.
      style.progressStretch = {4, 0, 32, 8};
    }
    bar.SetStyle(style);
    bar.SetScrollRange(100, 0);
  }
  // The colours painted on row 4.
  std::vector<uint32_t> Paint(int32_t position) {
    bar.SetScrollPos(position, 0);
    MGLImage target;
    EXPECT_EQ(target.CreateImage(40, 8, formatARGB, 32, 0), 0);
    // Opaque black occurs in none of the source images, so any pixel still equal to kBack was not
    // painted.
    target.BlendImageBackgroundColor(&kBack);
    MGLPaintContext ctx;
    EXPECT_EQ(ctx.AttachTargetImage(&target, nullptr, nullptr), 0);
    // The sprite's own image is passed as null, so the grey track is left out and only the fill
    // and the thumb reach the target.
    bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);
    // Drawing is finished with Flush and the target detached before its pixels are read, so
    // nothing is still pending in the context.
    ctx.Flush();
    ctx.DetachTargetImage();
    std::vector<uint32_t> row;
    for (int32_t x = 0; x < 40; ++x) row.push_back(Pixel(&target, x, 4));
    return row;
  }
  static int32_t Count(const std::vector<uint32_t>& row, uint32_t c) {
    return int32_t(std::count(row.begin(), row.end(), c));
  }
  std::unique_ptr<MGLImage> column = Solid(40, 8, 0x808080);
  // Columns 0-3 A, 4-35 B, 36-39 C.
  std::unique_ptr<MGLImage> fill{NewImage(40, 8, [](int32_t x, int32_t) {
    return x < 4 ? 0xAA0000u : x < 36 ? 0x00BB00u : 0x0000CCu;
  })};
  MGLSpriteScrollBar bar;
};

TEST_F(ScrollFillPixels, PlainFillCutsTheImageToThePosition) {
  Build(false);
  EXPECT_EQ(Count(Paint(0), kBack), 40);
  const auto half = Paint(50);
  EXPECT_EQ(half[0], 0xFFAA0000u);
  // 40 * 50 / 100 = 20 columns are visible, 0 to 19. The image is cut and not squeezed, so column
  // 19 still shows B and the end colour C appears only at the full position.
  EXPECT_EQ(half[19], 0xFF00BB00u);
  EXPECT_EQ(half[20], kBack);
  const auto full = Paint(100);
  EXPECT_EQ(full[39], 0xFF0000CCu);
  EXPECT_EQ(Count(full, kBack), 0);
}

TEST_F(ScrollFillPixels, StretchableFillGrowsItsBand) {
  Build(true);
  const auto zero = Paint(0);
  // At position 0 the band has no width, but both ends remain: A in columns 0-3 and C in 4-7.
  // Unlike the plain fill, a stretchable one never vanishes entirely at 0.
  EXPECT_EQ(Count(zero, 0xFFAA0000u), 4);
  EXPECT_EQ(zero[4], 0xFF0000CCu);
  EXPECT_EQ(zero[8], kBack);
  const auto half = Paint(50);  // band 16 wide
  // The band gets 32 * 50 / 100 = 16 columns, so C follows at 4 + 16 = 20 and the background at
  // 24.
  EXPECT_EQ(Count(half, 0xFF00BB00u), 16);
  EXPECT_EQ(half[20], 0xFF0000CCu);
  EXPECT_EQ(half[24], kBack);
  const auto full = Paint(100);
  EXPECT_EQ(Count(full, 0xFF00BB00u), 32);
  EXPECT_EQ(full[39], 0xFF0000CCu);
}

TEST_F(ScrollFillPixels, NoRangeDrawsTheWholeFillAndARangeBelowThePositionIsClamped) {
  Build(false);
  // A range of 0 offers nothing to divide by; the fill is then shown whole instead of empty.
  bar.SetScrollRange(0, 0);
  auto row = Paint(100);
  EXPECT_EQ(row[0], 0xFFAA0000u);
  EXPECT_EQ(row[39], 0xFF0000CCu);
  SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<bar pos='100' range='50'/>", nullptr), 0);
  // Unlike SetScrollPos, the element can leave the position above the range. The drawing has to
  // limit it, or the fill would be computed as 40 * 100 / 50 = 80 columns of a 40-column image.
  bar.InvokeCommand(doc.GetChildTag(SXMLDocument::tagElement, u"bar"));
  MGLImage target;
  ASSERT_EQ(target.CreateImage(40, 8, formatARGB, 32, 0), 0);
  MGLPaintContext ctx;
  ASSERT_EQ(ctx.AttachTargetImage(&target, nullptr, nullptr), 0);
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);  // position 100 over range 50 draws as full
  ctx.Flush();
  EXPECT_EQ(Pixel(&target, 39, 4), 0xFF0000CCu);
  ctx.DetachTargetImage();
}

TEST_F(ScrollFillPixels, ThumbIsDrawnOverTheFillAtItsPosition) {
  auto thumb = Solid(4, 8, 0xFFFFFF);
  Build(false, thumb.get());
  // The thumb covers columns 18-21 and hides where the fill ends, so B is seen up to 17 and the
  // background from 22.
  const auto half = Paint(50);  // free 36: thumb at 18
  EXPECT_EQ(half[17], 0xFF00BB00u);
  EXPECT_EQ(half[18], 0xFFFFFFFFu);
  EXPECT_EQ(half[21], 0xFFFFFFFFu);
  EXPECT_EQ(half[22], kBack);
}

// ---- copies -------------------------------------------------------------------------

TEST(ScrollCopy, DuplicateRebuildsItsOwnImagesAndRestylingFreesTheOld) {
  auto column = Solid(4, 20, 0x333333);
  auto thumb = Solid(4, 4, 0x444444);
  Style style;
  style.column[0] = Entry(column.get());
  style.bar[0] = Entry(thumb.get());
  style.stretch = {0, 5, 4, 10};
  // Held by a pointer so that the original can be destroyed while its copy lives on.
  auto bar = std::make_unique<MGLSpriteScrollBar>();
  bar->SetStyle(style);
  bar->SetLength(60);
  bar->SetScrollRange(30, 0);
  bar->SetScrollPos(7, 0);
  // The second length replaces an image that was already composed for 60, so the bar has to drop
  // the old one and build another.
  bar->SetLength(70);
  std::unique_ptr<MGLSpriteScrollBar> copy(static_cast<MGLSpriteScrollBar*>(bar->Duplicate()));
  EXPECT_EQ(copy->GetScrollPos(0), 7);
  EXPECT_EQ(copy->GetScrollRange(0), 30);
  EXPECT_EQ(copy->GetLength(), 70);
  ASSERT_NE(copy->GetComposedColumn(0), nullptr);
  // Each bar owns its composed images. Sharing them would leave the copy with freed pixels, or
  // free them twice, once one of the bars is gone.
  EXPECT_NE(copy->GetComposedColumn(0), bar->GetComposedColumn(0));
  EXPECT_EQ(copy->GetComposedColumn(0)->GetImageSize(), MGLSize(4, 70));
  EXPECT_EQ(copy->GetThumbSize(), MGLSize(4, 4));
  bar.reset();
  // Read after the original has been destroyed. The last row, 69, also shows that the copy was
  // composed to its full length; the source image itself is still held by the test.
  EXPECT_EQ(Pixel(copy->GetComposedColumn(0), 0, 69), 0xFF333333u);
}

// ---- progress bar ----------------------------------------------------------------------

class ProgressBar : public ::testing::Test {
 protected:
  // Frame pieces 10 + 4 + 10 wide, bar pieces headW + 4 + tailW; 6 high.
  void Build(bool vertical, int32_t barEnds = 10) {
    // Ends and middles are measured along the bar's direction, so the two dimensions swap for a
    // vertical bar. Six different colours tell the pieces apart in the composed images.
    frameHead = Solid(vertical ? 6 : 10, vertical ? 10 : 6, 0x100000);
    frameMiddle = Solid(vertical ? 6 : 4, vertical ? 4 : 6, 0x200000);
    frameTail = Solid(vertical ? 6 : 10, vertical ? 10 : 6, 0x300000);
    barHead = Solid(vertical ? 6 : barEnds, vertical ? barEnds : 6, 0x000010);
    barMiddle = Solid(vertical ? 6 : 4, vertical ? 4 : 6, 0x000020);
    barTail = Solid(vertical ? 6 : barEnds, vertical ? barEnds : 6, 0x000030);
    MGLSpriteProgressBar::ProgressBarStyle style;
    style.vertical = vertical ? 1 : 0;
    style.frameHead = Entry(frameHead.get());
    style.frameMiddle = Entry(frameMiddle.get());
    style.frameTail = Entry(frameTail.get());
    style.barHead = Entry(barHead.get());
    style.barMiddle = Entry(barMiddle.get());
    style.barTail = Entry(barTail.get());
    bar.SetStyle(style);
    // Composition needs the pieces and the size together; with the style set first, the size
    // completes it.
    bar.SetSize(50, 50);
  }
  std::unique_ptr<MGLImage> frameHead, frameMiddle, frameTail, barHead, barMiddle, barTail;
  MGLSpriteProgressBar bar;
};

TEST_F(ProgressBar, FrameHasTheWholeMiddlesThatFit) {
  Build(false);
  MGLImageObject* frame = bar.GetFrameImage();
  ASSERT_NE(frame, nullptr);
  // The ends take 20 of 50, and 30 / 4 gives 7 whole middles. The 2 pixels left over are not
  // filled, so the frame is 10 + 28 + 10 = 48 wide and not 50.
  EXPECT_EQ(frame->GetImageSize(), MGLSize(48, 6));
  EXPECT_EQ(Pixel(frame, 9, 0), 0xFF100000u);
  EXPECT_EQ(Pixel(frame, 10, 0), 0xFF200000u);
  EXPECT_EQ(Pixel(frame, 37, 0), 0xFF200000u);
  EXPECT_EQ(Pixel(frame, 38, 0), 0xFF300000u);
  EXPECT_EQ(Pixel(frame, 47, 0), 0xFF300000u);
  EXPECT_EQ(bar.GetAttachedImage(), frame);
  EXPECT_EQ(bar.GetBarImage()->GetImageSize(), MGLSize(48, 6));
}

TEST_F(ProgressBar, BarKeepsTheFramesMiddleCount) {
  Build(false, 5);
  // With ends of 5 the bar would have room for (50 - 10) / 4 = 10 middles, but it repeats the
  // frame's 7 so that both have the same run of middles. Its width is 38.
  EXPECT_EQ(bar.GetBarImage()->GetImageSize(), MGLSize(5 + 7 * 4 + 5, 6));
}

TEST_F(ProgressBar, PositionCutsTheBar) {
  Build(false);
  bar.SetScrollRange(100, 0);
  test::RecordingPaintContext ctx;
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), bar.GetFrameImage());
  // At position 0 the bar is skipped altogether, its head included, and only the frame passed in
  // is drawn.
  EXPECT_EQ(ctx.DrawnImages(), std::vector<MGLImageObject*>{bar.GetFrameImage()});
  bar.SetScrollPos(50, 0);
  ctx.events.clear();
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);
  auto draws = ctx.Of(test::RecordingKinds::kDraw);
  ASSERT_EQ(draws.size(), 1u);
  // The head counts as shown from the first step, and the position is spread over the middles
  // alone: 10 + 14 = 24.
  EXPECT_EQ(draws[0].clip, MGLImageRect(0, 0, 10 + 28 * 50 / 100, 6));
  bar.SetScrollPos(100, 0);
  ctx.events.clear();
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);
  draws = ctx.Of(test::RecordingKinds::kDraw);
  ASSERT_EQ(draws.size(), 1u);
  // Only the full position adds the tail, so the width jumps from at most 38 to 48 at the end.
  EXPECT_EQ(draws[0].clip, MGLImageRect(0, 0, 48, 6));
}

TEST_F(ProgressBar, VerticalFillsFromTheBottom) {
  Build(true);
  bar.SetScrollRange(100, 0);
  bar.SetScrollPos(50, 0);
  MGLImage target;
  ASSERT_EQ(target.CreateImage(6, 48, formatARGB, 32, 0), 0);
  MGLPaintContext ctx;
  ASSERT_EQ(ctx.AttachTargetImage(&target, nullptr, nullptr), 0);
  // The frame is left out by the null image, so pixels outside the bar keep the 0 of the fresh
  // target.
  bar.DrawSpriteImage(&ctx, MGLPaintParam(), nullptr);
  ctx.Flush();
  ctx.DetachTargetImage();
  // s = 10 + 28 / 2 = 24 rows from the bottom: rows 24-47.
  EXPECT_EQ(Pixel(&target, 0, 23), 0u);
  EXPECT_EQ(Pixel(&target, 0, 24), 0xFF000020u);
  // The picture itself is not flipped; its lower part is shown. The visible rows are therefore the
  // tail in 38-47 and middles above it.
  EXPECT_EQ(Pixel(&target, 0, 47), 0xFF000030u);
}

TEST_F(ProgressBar, PositionClampsAndShortSizesComposeNothing) {
  Build(false);
  bar.SetScrollPos(257, 0);
  // No range was set here, so the limit of 256 is the default one.
  EXPECT_EQ(bar.GetScrollPos(0), 256);
  bar.SetScrollPos(-1, 0);
  EXPECT_EQ(bar.GetScrollPos(0), 0);
  bar.SetSize(19, 19);
  // 19 is less than the 20 that both ends need, so nothing is composed. The attached image must be
  // cleared as well, or the sprite would go on drawing the previous frame.
  EXPECT_EQ(bar.GetFrameImage(), nullptr);
  EXPECT_EQ(bar.GetBarImage(), nullptr);
  EXPECT_EQ(bar.GetAttachedImage(), nullptr);
  std::unique_ptr<MGLSpriteProgressBar> copy;
  bar.SetSize(50, 50);
  copy.reset(static_cast<MGLSpriteProgressBar*>(bar.Duplicate()));
  // The larger size composes again after the failure, and the copy builds its own frame from the
  // style instead of borrowing this one.
  ASSERT_NE(copy->GetFrameImage(), nullptr);
  EXPECT_NE(copy->GetFrameImage(), bar.GetFrameImage());
}

TEST_F(ProgressBar, VerticalMiddleWithoutHeightComposesNoMiddles) {
  Build(true);
  MGLSpriteProgressBar::ProgressBarStyle style = bar.GetStyle();
  // Only the rectangles shrink to nothing; the images are still set. The count of middles must be
  // guarded, since it divides the free 30 rows by this height.
  style.frameMiddle.rect.h = 0;
  style.barMiddle.rect.h = 0;
  bar.SetStyle(style);
  // n = 0: only the ends, and no image across a middle of height 0.
  ASSERT_NE(bar.GetFrameImage(), nullptr);
  EXPECT_EQ(bar.GetFrameImage()->GetImageSize(), MGLSize(6, 20));
}

TEST(ProgressStyleParse, ArrangeAndPieces) {
  MGLSkinManager skin;
  skin.AddResource(u"l", NewImage(3, 5, [](int32_t, int32_t) { return 1u; }));
  skin.AddResource(u"w", NewImage(2, 5, [](int32_t, int32_t) { return 2u; }));
  MGLSpriteProgressBar::ProgressBarStyle style;
  // Set beforehand because the arrange element below gives only bar_y: a missing bar_x has to keep
  // the 7.
  style.barX = 7;
  SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(u"<style><arrange type='vert' bar_y='4'/><frame left='l' way='w : RECT(0,0,1,5)'/></style>",
                          nullptr),
            0);
  ParseProgressBarStyle(&skin, &style, doc.GetChildTag(SXMLDocument::tagElement, u"style"));
  EXPECT_EQ(style.vertical, 1);
  EXPECT_EQ(style.barX, 7);
  EXPECT_EQ(style.barY, 4);
  EXPECT_NE(style.frameHead.pImage, nullptr);
  EXPECT_EQ(style.frameHead.rect, MGLImageRect(0, 0, 3, 5));
  // The entry's rectangle and not the image's size of 2 x 5 is what counts, so a piece can be one
  // part of a larger picture.
  EXPECT_EQ(style.frameMiddle.rect, MGLImageRect(0, 0, 1, 5));
  EXPECT_EQ(style.frameTail.pImage, nullptr);  // loaded with an empty name
  // Without a bar element its pieces stay empty, and that alone is no error.
  EXPECT_EQ(style.barHead.pImage, nullptr);
}

}  // namespace
}  // namespace MirelGL
