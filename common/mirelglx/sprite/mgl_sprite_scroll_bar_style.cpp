// The scroll bar's style: reading it from a skin, and turning it into the
// images the bar draws (track images cut and stretched to the length with
// fixed ends, fill images cut, the thumb's size and the track rectangle).
#include <algorithm>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "common/mirelglx/sprite/mgl_sprite_animator.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {

using MSystem::SXMLDocument;

// A null parent gives null, so lookups can be chained without a check at each step.
SXMLDocument* Child(SXMLDocument* parent, const char16_t* tag) {
  return parent ? parent->GetChildTag(SXMLDocument::tagElement, tag) : nullptr;
}

int32_t Literal(const SXMLDocument* element, const char16_t* name, int32_t def) {
  return int32_t(element->GetAttrLiteralInteger(name, def));
}

// Each attribute falls back on its own, so an element giving only width keeps the other three
// values of def. def may be the very band being filled, as it is for the stretchable element: each
// field is read before it is written.
void ReadBand(const SXMLDocument* element, MGLSpriteScrollBar::Band* band, const MGLSpriteScrollBar::Band& def) {
  band->x = Literal(element, u"x", def.x);
  band->y = Literal(element, u"y", def.y);
  band->width = Literal(element, u"width", def.width);
  band->height = Literal(element, u"height", def.height);
}

// Pieces are copied, and scaled by picking the nearest source pixel.
constexpr uint32_t kComposeFlags = paintUnsmoothStretch | paintFunctionMove;

}  // namespace

// Everything is merged into the style passed in, so a caller can lay several elements over each
// other. A type other than vert or horz leaves the direction alone.
void ParseScrollBarStyle(MGLSkinManager* skin, MGLSpriteScrollBar::ScrollBarStyle* style, SXMLDocument* element) {
  if (!style || !element) return;
  if (SXMLDocument* arrange = Child(element, u"arrange")) {
    const MSystem::SString type = arrange->GetAttrString(u"type", u"");
    if (type.Compare(u"vert") == 0) style->horizontal = 0;
    if (type.Compare(u"horz") == 0) style->horizontal = 1;
  }
  if (SXMLDocument* track = Child(element, u"track")) {
    MGLSpriteScrollBar::Bounds& m = style->trackMargins;
    m.left = Literal(track, u"left", m.left);
    m.top = Literal(track, u"top", m.top);
    m.right = Literal(track, u"right", m.right);
    m.bottom = Literal(track, u"bottom", m.bottom);
  }
  // Must come before the two elements below, which take their missing values from this band and
  // not from what their own bands held before.
  if (SXMLDocument* stretch = Child(element, u"stretchable")) ReadBand(stretch, &style->stretch, style->stretch);
  if (SXMLDocument* bar = Child(element, u"bar_stretchable")) {
    style->barStretchable = true;
    ReadBand(bar, &style->barStretch, style->stretch);
  }
  if (SXMLDocument* progress = Child(element, u"progress_stretchable")) {
    style->progressStretchable = true;
    ReadBand(progress, &style->progressStretch, style->stretch);
  }
  // The order is that of the state constants, stateNormal 0 to stateDisabled 3, because i indexes
  // the style's arrays as well.
  static const char16_t* const kStates[4] = {u"normal", u"focus", u"tracking", u"disabled"};
  for (int32_t i = 0; i < 4; ++i) {
    SXMLDocument* state = Child(element, kStates[i]);
    // Without a skin no image reference can be resolved; the layout values read above are still
    // kept.
    if (!state || !skin) continue;
    struct Slot {
      const char16_t* name;
      MGLSkinManager::ImageReference* entry;
    } slots[3] = {{u"bar", &style->bar[i]}, {u"column", &style->column[i]}, {u"progress", &style->progress[i]}};
    for (const Slot& slot : slots)
      if (const MSystem::SString* name = state->GetAttribute(slot.name))
        skin->ParseImageReference(*slot.entry, name->GetString());
  }
}

// The reference arrays are set before the rebuild because RebuildImages refills the image pointers
// in m_style from them; an image put into m_style alone would be lost there. The sync lock is
// taken again inside RebuildImages, so it has to be one the same thread can enter twice.
void MGLSpriteScrollBar::SetStyle(const ScrollBarStyle& style) {
  SyncLock lock(this);
  m_style = style;
  for (int32_t i = 0; i < 4; ++i) {
    m_refBar[i] = style.bar[i].pImage;
    m_refColumn[i] = style.column[i].pImage;
    m_refProgress[i] = style.progress[i].pImage;
  }
  RebuildImages();
}

void MGLSpriteScrollBar::SetLength(int32_t length) {
  SyncLock lock(this);
  m_nLength = length;
  RebuildImages();
}

int32_t MGLSpriteScrollBar::CreateSimple(bool horizontal, int32_t length, MGLImageObject* const thumbs[4]) {
  ScrollBarStyle style;
  style.horizontal = horizontal ? 1 : 0;
  // Explicit zeros are needed: a default Bounds has right and bottom at -1, which as margins would
  // push the track one pixel past the far edges.
  style.trackMargins = Bounds{0, 0, 0, 0};
  for (int32_t i = 0; i < 4; ++i) style.bar[i].pImage = thumbs ? thumbs[i] : nullptr;
  // Set ahead of SetStyle so that its single rebuild already uses the new length. With no column
  // images the track becomes length by thumb size: horizontal, length 200 and thumbs of 16 x 12
  // give 0..199 by 0..11.
  m_nLength = length;
  SetStyle(style);
  return 0;
}

// The caller owns the result and has to delete it or store it as owned. An image whose info can't
// be read, or that has no area, is dropped here, so callers can rely on a positive width and
// height in info.
MGLImageObject* MGLSpriteScrollBar::CutEntry(const ImageReference& entry, MGLImageInfo* info) {
  if (!entry.pImage) return nullptr;
  MGLImageObject* cut = entry.pImage->NewReference(entry.pRect, MGLSpriteAnimator::kAllFrames, 0);
  if (!cut) return nullptr;
  if (cut->GetImageInfo(info) != 0 || info->width <= 0 || info->height <= 0) {
    delete cut;
    return nullptr;
  }
  return cut;
}

// Takes over cut: it is either handed back as the result or deleted, so the caller must not use it
// afterwards. Example for a vertical image 30 high with band 10..19 and m_nLength 100: 10 rows are
// copied to the top, 10 to the bottom, and the band's 10 rows are scaled by 8 to fill the 80
// between.
MGLImageObject* MGLSpriteScrollBar::ComposeColumn(MGLImageObject* cut, const MGLImageInfo& info, const Bounds& band) {
  const bool horizontal = IsHorizontal();
  const int32_t extent = horizontal ? info.width : info.height;
  const int32_t length = m_nLength;
  // Length 0 stands for the image's natural size, so nothing needs composing.
  if (length == 0 || length == extent) return cut;
  MGLImage* image = new MGLImage;
  if (!image) {
    delete cut;
    return nullptr;
  }
  const int32_t width = horizontal ? length : info.width;
  const int32_t height = horizontal ? info.height : length;
  if (length < 0 || image->CreateImage(width, height, info.format, info.depth, 0) != 0) {
    // The bar keeps an image without pixels for this state.
    delete cut;
    return image;
  }
  MGLPaintContext context;
  if (context.AttachTargetImage(image, nullptr, nullptr) == 0) {
    // Along the bar: the rows (columns) above the band stay at the start,
    // the k after it end at the length, the band is stretched between.
    const int32_t bandStart = horizontal ? band.left : band.top;
    const int32_t bandEnd = horizontal ? band.right : band.bottom;
    // The band's end is inclusive, hence the extra 1: extent 30 and end 19 leave 10 rows behind
    // the band.
    const int32_t k = std::max(0, extent - bandEnd - 1);
    // The start has priority when space is short. With length 15 in the example above, head is 10,
    // tail shrinks to 5 and shows the image's last 5 rows, and middle is -5, so no band is drawn.
    const int32_t head = std::clamp(bandStart, 0, length);
    const int32_t tail = std::min(k, length - head);
    const int32_t middle = length - k - bandStart;
    auto piece = [&](int32_t from, int32_t count) {
      return horizontal ? MGLImageRect(from, 0, count, info.height) : MGLImageRect(0, from, info.width, count);
    };
    auto at = [&](const MGLImageRect& src, int32_t pos, double scale) {
      mglDrawImagePart(&context, cut, src, horizontal ? pos : 0, horizontal ? 0 : pos, horizontal ? scale : 1.0,
                       horizontal ? 1.0 : scale, kComposeFlags);
    };
    if (head > 0) at(piece(0, head), 0, 1.0);
    if (tail > 0) at(piece(extent - tail, tail), length - tail, 1.0);
    // A length too short for both ends leaves out the band.
    if (bandEnd >= bandStart && middle > 0)
      at(piece(bandStart, bandEnd - bandStart + 1), bandStart, double(middle) / (bandEnd - bandStart + 1));
    // Done while the image is still the target and cut still exists.
    context.Flush();
    context.DetachTargetImage();
  }
  delete cut;
  return image;
}

// Derives everything that depends on the style and the length, so it has to run after a change to
// either. The largest thumb and column sizes over the four states are used, which keeps the track
// the same whatever state is shown.
void MGLSpriteScrollBar::RebuildImages() {
  SyncLock lock(this);
  // The sprite lets go of its image before the loop below resets the composed and cropped ones.
  AttachImage(nullptr, nullptr);
  SetImager(nullptr);
  int32_t cw = 0, ch = 0;
  m_nThumbMinWidth = 0;
  m_nThumbMinHeight = 0;
  auto sizeOf = [](const ImageReference& entry) {
    if (entry.pRect) return MGLSize(entry.pRect->w, entry.pRect->h);
    return entry.pImage ? entry.pImage->GetImageSize() : MGLSize();
  };
  for (int32_t i = 0; i < 4; ++i) {
    m_style.bar[i].pImage = m_refBar[i].Get();
    m_style.column[i].pImage = m_refColumn[i].Get();
    m_style.progress[i].pImage = m_refProgress[i].Get();
    const MGLSize thumb = sizeOf(m_style.bar[i]);
    m_nThumbMinWidth = std::max(m_nThumbMinWidth, thumb.w);
    m_nThumbMinHeight = std::max(m_nThumbMinHeight, thumb.h);
    const MGLSize column = sizeOf(m_style.column[i]);
    cw = std::max(cw, column.w);
    ch = std::max(ch, column.h);
    m_composedColumn[i].Reset();
    m_croppedProgress[i].Reset();
  }
  const Bounds& margins = m_style.trackMargins;
  // Margins count inwards from both sides and the result is inclusive: a column 20 wide with left
  // 3 and right 2 gives 3..17, 15 pixels.
  m_track = Bounds{margins.left, margins.top, cw - margins.right - 1, ch - margins.bottom - 1};
  // Margins that leave no room are ignored and the whole column becomes the track.
  if (m_track.IsEmpty()) m_track = Bounds{0, 0, cw - 1, ch - 1};
  Bounds band{m_style.stretch.x, m_style.stretch.y, m_style.stretch.x + m_style.stretch.width - 1,
              m_style.stretch.y + m_style.stretch.height - 1};
  // A stretch width or height of 0 makes the band empty; then the whole image is stretched.
  if (band.IsEmpty()) band = Bounds{0, 0, cw - 1, ch - 1};
  const int32_t length = m_nLength;
  // A set length replaces the extent along the bar only. With left 3, right 2 and length 100 the
  // track is 3..97, which is 100 less both margins. A track still empty here means there is no
  // column size, so the thumb gives the extent across.
  if (length != 0) {
    if (IsHorizontal()) {
      if (m_track.IsEmpty())
        m_track = Bounds{0, 0, length - 1, m_nThumbMinHeight - 1};
      else
        m_track.right = m_track.left - 1 + length - margins.right - margins.left;
    } else {
      if (m_track.IsEmpty())
        m_track = Bounds{0, 0, m_nThumbMinWidth - 1, length - 1};
      else
        m_track.bottom = m_track.top - 1 + length - margins.bottom - margins.top;
    }
    if (band.IsEmpty()) band = m_track;
  }
  if (m_track.IsEmpty()) return;
  // Column images are brought to the bar's length here, while progress images are only cut to
  // their rectangle and keep their size.
  for (int32_t i = 0; i < 4; ++i) {
    MGLImageInfo info;
    if (MGLImageObject* cut = CutEntry(m_style.column[i], &info)) {
      m_composedColumn[i].pImage = ComposeColumn(cut, info, band);
      m_composedColumn[i].owned = m_composedColumn[i].pImage != nullptr;
    }
    if (MGLImageObject* cut = CutEntry(m_style.progress[i], &info)) {
      m_croppedProgress[i].pImage = cut;
      m_croppedProgress[i].owned = true;
    }
  }
  ApplyStateImage();
}

}  // namespace MirelGL
