// The edit sprite's line layout, hit tests, scrolling and painting.
//
// Layout positions are in pixels from the top-left of the top line image;
// the view shows (x - scrollX, y - scrollY). Rows are RowPitch() apart, and
// the lettering copy uses that pitch so that glyph rows and the hit-test
// rows agree.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"

namespace MirelGL {

namespace {

// Sums are formed in 64 bits and clamped here, so extreme scroll offsets stick at the int32 limits
// instead of wrapping to the other sign.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// --- Line image ---------------------------------------------------------------------

MGLSpriteEdit::LineImage::LineImage(const LineImage& other)
    : MGLImage(),
      backColor(other.backColor),
      x(other.x),
      y(other.y),
      imageX(other.imageX),
      imageY(other.imageY),
      width(other.width),
      height(other.height),
      dirty(other.dirty),
      start(other.start),
      selStartInLine(other.selStartInLine),
      selEndInLine(other.selEndInLine),
      glyphBoxes(other.glyphBoxes) {
  // The cast is needed because the image calls used here take a non-const source.
  auto& source = const_cast<LineImage&>(other);
  const MGLSize size = source.GetImageSize();
  // A line with no visible glyphs has no image, and then there is nothing to clone.
  if (size.w > 0 && size.h > 0) CreateCloneBuffer(&source, 0);
}

int32_t MGLSpriteEdit::LineImage::GetRightEdge() const {
  if (glyphBoxes.empty()) return 0;
  // Relative to the image's x. In a wrapped line the last glyph belongs to the last row, which
  // need not be the widest; GetMaxLineWidth answers wrapped text separately.
  return Saturate(int64_t(glyphBoxes.back().x) + glyphBoxes.back().w);
}

bool MGLSpriteEdit::LineImage::GetGlyphBox(uint32_t position, GlyphBox* box) const {
  if (!box || position >= glyphBoxes.size()) return false;
  *box = glyphBoxes[position];
  // Stored boxes are relative to the line's origin; the copy handed out is relative to the line
  // bitmap's own top-left corner.
  box->x -= imageX;
  box->y -= imageY;
  return true;
}

// --- Helpers ------------------------------------------------------------------------

MGLSize MGLSpriteEdit::ViewSize() {
  const MGLSize size = GetImageSize();
  return MGLSize(std::max(size.w, 0), std::max(size.h, 0));
}

void MGLSpriteEdit::ComputeLineSelection(const LineImage& image, int32_t* s, int32_t* e) const {
  const int64_t start = image.start;
  // Finds the first line start after the image's start, which is where this line ends. This also
  // works when the image begins in the middle of its line, as the top one can.
  const size_t line = size_t(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), image.start) -
                             m_lineStarts.begin());
  const int64_t end = line < m_lineStarts.size() ? m_lineStarts[line] : int64_t(m_text.size());
  // Results count from the image's start. For an image from 5 to 9 and a selection of 3 to 7, they
  // are 0 and 2. A selection wholly outside gives two equal values.
  const int64_t length = std::max<int64_t>(end - start, 0);
  *s = int32_t(std::clamp<int64_t>(m_selStart - start, 0, length));
  *e = int32_t(std::clamp<int64_t>(m_selEnd - start, 0, length));
}

// --- Layout pass --------------------------------------------------------------------

MGLSpriteEdit::LineImage* MGLSpriteEdit::LayoutLine(MGLFontObject* font, MGLLetteringContext* context,
                                                    int32_t line, uint32_t start) {
  const int32_t pitch = RowPitch();
  const size_t next = size_t(line) + 1 < m_lineStarts.size() ? m_lineStarts[size_t(line) + 1] : m_text.size();
  const std::u16string lineText = m_text.substr(start, next > start ? next - start : 0);
  // The caller takes ownership; UpdateLineImages puts the pointer into m_lineImages.
  auto* image = new LineImage;
  if (!image) return nullptr;
  image->start = start;
  image->x = 0;
  image->y = context->ptCursor.y;
  image->width = ViewSize().w;
  // The selection is stored with the image, so that InvalidateRange can later tell whether this
  // line's part of it has changed.
  ComputeLineSelection(*image, &image->selStartInLine, &image->selEndInLine);

  // The masked copy keeps the length of the text, so that glyph indexes still match m_text. Codes
  // below 32 are not masked, which keeps tabs and line breaks working in the layout.
  std::u16string shown = lineText;
  if (m_style.nEditFlags & flagStylePassword)
    for (char16_t& ch : shown)
      if (ch >= 32) ch = u'*';

  MGLLetterer letterer;
  const int32_t laid = std::max(letterer.Layout(font, context, shown.c_str()), 0);
  const uint32_t count = std::min<uint32_t>(uint32_t(laid), letterer.GetLetterCount());
  // Fewer glyphs than characters means the layout stopped early. Marked dirty, the image is laid
  // out again in the next pass instead of being reused.
  if (count < shown.size()) image->dirty = true;

  image->glyphBoxes.resize(count);
  // An empty line still takes up one row.
  image->height = pitch;
  for (uint32_t j = 0; j < count; ++j) {
    const MGLLetterer::Letter& l = letterer.GetLetterAt(j);
    GlyphBox& box = image->glyphBoxes[j];
    box.x = Saturate(int64_t(l.xLetter) - image->x);
    box.y = Saturate(int64_t(l.yLetter) - image->y);
    box.w = std::max(l.cxLetter, 0);
    if (j + 1 < count) {
      const MGLLetterer::Letter& n = letterer.GetLetterAt(j + 1);
      // Each box is widened to the left edge of the next letter in its row, leaving no gap for hit
      // tests or selection colour. A letter at 10 with width 6 and a neighbour at 18 gets width 8.
      if (n.yLetter == l.yLetter && n.xLetter > l.xLetter) box.w = Saturate(int64_t(n.xLetter) - l.xLetter);
    }
    box.h = pitch;
    image->height = Saturate(int64_t(box.y) + pitch);
  }

  OnLayoutLine(count, lineText.c_str(), start);
  image->backColor = GetLineBackColor(image, start, line);
  // One colour per glyph; zero means that nothing is filled behind it.
  image->glyphBackColors.assign(count, 0);

  int32_t offset = 0;
  const int32_t length = int32_t(lineText.size());
  // Decorates the line run by run. With eight characters and 2 to 5 selected, GetRunStyle yields
  // the runs 0 to 2, 2 to 5 and 5 to 8.
  while (offset < length) {
    MGLLetterer::Decoration decoration = m_style.text.decoration;
    uint32_t back = 0;
    int32_t runEnd = length;
    GetRunStyle(&decoration, &back, &runEnd, image, lineText, offset);
    // An override that returns an end which does not advance, or lies past the text, gets the rest
    // of the line. Otherwise the loop might never finish.
    if (runEnd <= offset || runEnd > length) runEnd = length;
    // Characters that were not laid out have no glyph to colour or decorate.
    const int32_t glyphEnd = std::min<int32_t>(runEnd, int32_t(count));
    for (int32_t k = offset; k < glyphEnd; ++k) image->glyphBackColors[size_t(k)] = back;
    if (glyphEnd > offset) letterer.DecorateLetters(decoration, offset, glyphEnd - offset);
    offset = runEnd;
  }

  // Composing merges the letters into a single one holding the whole line's bitmap, so the boxes
  // and decorations had to be finished before this point.
  if (count > 0 && letterer.ComposeLetters() == 0 && letterer.GetLetterCount() == 1 &&
      letterer.GetLetterAt(0).pGlyph) {
    const MGLLetterer::Letter& all = letterer.GetLetterAt(0);
    MGLSize size(all.pGlyph->info.width, all.pGlyph->info.height);
    MGLPoint at(Saturate(int64_t(all.xLetter) + all.xGlyph - image->x),
                Saturate(int64_t(all.yLetter) + all.yGlyph - image->y));
    // The hook may change the size and position; both are read back when the image is created and
    // placed.
    OnPrepareLineImage(&size, &at, image, lineText.c_str());
    image->imageX = at.x;
    image->imageY = at.y;
    if (size.w > 0 && size.h > 0 &&
        image->CreateImage(size.w, size.h, all.pGlyph->info.format, all.pGlyph->info.depth, 0) == 0) {
      MGLImageBuffer target;
      MGLImageBufferLock lock(image, target, MGLImageObject::lockWrite);
      if (lock.IsLocked()) {
        const uint32_t clear = 0;
        // Cleared first, since the hook may have made the image larger than the glyph bitmap
        // copied into it.
        mglFillImageBuffer(&target, &clear, nullptr);
        mglCopyImageBuffer(&target, all.pGlyph, 0, 0, nullptr);
      }
      // Unlocked before the hook runs, so that an override can lock or draw into the image itself.
      lock.Unlock();
      OnDrawLineImage(image, lineText.c_str());
    }
  }
  return image;
}

// Walks the visible lines and the kept images side by side, both ordered by start index. Clean
// images are only moved to their new y, stale ones are replaced, and the rest are dropped.
void MGLSpriteEdit::UpdateLineImages() {
  SyncLock lock(this);
  const MGLSize view = ViewSize();
  const int32_t pitch = RowPitch();
  MGLLetteringContext c = m_style.text.context;
  // Leaves room for the view, the scrolled part and one more row. A view 100 high with a pitch of
  // 20 and no scroll gives a bottom of 119.
  if (view.w != 0 && view.h != 0) c.rectWritable.bottom = Saturate(int64_t(m_scrollY) + pitch + view.h - 1);
  if (m_style.nEditFlags & flagLineWrap) {
    if (view.w != 0 && view.h != 0) c.rectWritable.right = view.w;
  } else {
    // Without wrapping the right edge is practically unlimited, so each line stays in one row.
    c.rectWritable.right = 0x7FFFFFFF;
  }
  c.rectWritable.left = 0;
  c.rectWritable.top = 0;
  c.ptCursor = MGLPoint(0, 0);
  c.minHyphening = 0;  // no hyphens are added: one glyph per character
  c.pitchLine = pitch;
  // Made when the first line needs laying out: a pass over cached lines
  // opens no font.
  std::unique_ptr<MGLFont> font;

  // Lines below the view are left out; a view scrolled down inside its top
  // line needs that much more.
  const int64_t bottom = int64_t(view.h) + std::max(m_scrollY, 0);
  const int32_t lineCount = int32_t(m_lineStarts.size());
  // Needs at least one entry in m_lineStarts, even for empty text; otherwise the upper limit would
  // be -1.
  m_topLine = std::clamp(m_topLine, 0, lineCount - 1);
  int64_t penY = 0;
  size_t cache = 0;
  for (int32_t line = m_topLine; penY < bottom && line < lineCount; ++line) {
    const uint32_t lineStart = m_lineStarts[size_t(line)];
    const uint32_t next = line + 1 < lineCount ? m_lineStarts[size_t(line) + 1] : uint32_t(m_text.size());
    uint32_t start = lineStart;
    // The top image may begin inside its line. The offset is cut at the next line's start, in case
    // the line has become shorter.
    if (line == m_topLine && m_topLineOffset > 0) start = std::min<uint32_t>(lineStart + uint32_t(m_topLineOffset), next);
    // Images that start before the wanted index belong to text no longer shown from there.
    while (cache < m_lineImages.size() && m_lineImages[cache]->start < start)
      m_lineImages.erase(m_lineImages.begin() + ptrdiff_t(cache));
    if (cache < m_lineImages.size() && m_lineImages[cache]->start == start) {
      LineImage& image = *m_lineImages[cache];
      if (!image.dirty) {
        image.x = 0;
        image.y = Saturate(penY);
        penY += image.height;
        ++cache;
        continue;
      }
      // The replacement goes in at the same position, which keeps the list in order.
      m_lineImages.erase(m_lineImages.begin() + ptrdiff_t(cache));
    }
    if (!font) {
      font.reset(new MGLFont);
      if (!font) break;
      font->CreateFont(m_style.text.font);
    }
    c.ptCursor = MGLPoint(0, Saturate(penY));
    LineImage* image = LayoutLine(font.get(), &c, line, start);
    if (!image) break;
    m_lineImages.emplace(m_lineImages.begin() + ptrdiff_t(cache), image);
    ++cache;
    penY = int64_t(image->y) + image->height;
  }
  // What is left lies below the view. With an empty view the loop does not run, unless scrolled
  // down, and no images are kept.
  if (cache < m_lineImages.size()) m_lineImages.erase(m_lineImages.begin() + ptrdiff_t(cache), m_lineImages.end());
}

void MGLSpriteEdit::InvalidateRange(int32_t first, int32_t last, int32_t delta, bool textChanged) {
  SyncLock lock(this);
  for (auto& entry : m_lineImages) {
    LineImage& image = *entry;
    // Images behind the edit keep their glyphs and only have their start index shifted by delta.
    if (int64_t(first) < int64_t(image.start))
      image.start = uint32_t(std::clamp<int64_t>(int64_t(image.start) + delta, 0, UINT32_MAX));
    if (textChanged) {
      const int64_t a0 = image.start, a1 = a0 + image.GetLaidCount();
      // Ranges that merely touch count too, so typing directly behind a line's last glyph, or into
      // an empty line, marks it dirty.
      if (a0 <= last && first <= a1) image.dirty = true;
    } else {
      int32_t s, e;
      ComputeLineSelection(image, &s, &e);
      // When only the selection changed, just the lines whose own selected part differs are laid
      // out again.
      if (s != image.selStartInLine || e != image.selEndInLine) image.dirty = true;
    }
  }
  if (delta != 0) {
    // Walks backwards so that erasing doesn't disturb the indexes still to come. After removing 10
    // to 15 (first 10, delta -5), a bookmark at 12 would land at 7, before first, and is dropped;
    // one at 17 moves to 12.
    for (size_t i = m_bookmarks.size(); i-- > 0;) {
      Bookmark& b = *m_bookmarks[i];
      if (b.index < first) continue;
      const int64_t moved = int64_t(b.index) + delta;
      if (moved < first)
        m_bookmarks.erase(m_bookmarks.begin() + ptrdiff_t(i));
      else
        b.index = Saturate(moved);
    }
  }
  PostUpdate(nullptr);
}

void MGLSpriteEdit::InvalidateLine(int32_t line) {
  SyncLock lock(this);
  // A delta of zero leaves start indexes and bookmarks where they are and only marks the images.
  InvalidateRange(GetLineIndex(line), GetLineIndex(line + 1), 0, true);
}

void MGLSpriteEdit::DropLineImages() {
  SyncLock lock(this);
  m_lineImages.clear();
}

// --- Positions ------------------------------------------------------------------------

bool MGLSpriteEdit::GetCharRect(MGLImageRect* rect, int32_t index) {
  if (!rect) return false;
  SyncLock lock(this);
  const int32_t pitch = RowPitch();
  const int64_t length = TextLength();
  const MGLLetteringContext& c = m_style.text.context;
  for (const auto& entry : m_lineImages) {
    const LineImage& image = *entry;
    const int64_t start = image.start, n = image.GetLaidCount();
    if (index >= start && index < start + n) {
      const GlyphBox& box = image.glyphBoxes[size_t(index - start)];
      *rect = MGLImageRect(Saturate(int64_t(image.x) + box.x - m_scrollX), Saturate(int64_t(image.y) + box.y - m_scrollY),
                           box.w, box.h);
      return true;
    }
    // An index at or past the end of the text is the caret position behind the last character, so
    // it is answered with a rectangle of zero width.
    if (index >= length && start + n >= length) {
      int64_t x = 0, y = 0;
      if (n > 0) {
        const GlyphBox& last = image.glyphBoxes.back();
        // After a final line feed, the caret belongs at the left edge of the row below.
        if (!m_text.empty() && m_text.back() == u'\n') {
          x = 0;
          y = int64_t(last.y) + pitch;
        } else {
          // scalePitch is a fixed-point factor in which 65536 means 1. A fixed pitch of 10 with a
          // factor of 98304 gives a step of 15.
          const int64_t step = c.pitchChar > 0 ? int64_t(c.pitchChar) * c.scalePitch / 65536
                                               : int64_t(last.w) * c.scalePitch / 65536;
          x = last.x + step + c.offsetChar;
          y = last.y;
        }
      }
      *rect = MGLImageRect(Saturate(x + image.x - m_scrollX), Saturate(y + image.y - m_scrollY), 0, pitch);
      return true;
    }
  }
  // Empty text always has a caret place, even before anything is laid out.
  if (length == 0) {
    *rect = MGLImageRect(0, 0, 0, pitch);
    return true;
  }
  return false;
}

int32_t MGLSpriteEdit::IndexFromPoint(int32_t x, int32_t y) {
  SyncLock lock(this);
  const int64_t pitch = RowPitch();
  // Rows are counted from the top of the first image, and RowPitch() must not be zero. With y 45,
  // a scroll of 10 and a pitch of 20 the row is 2.
  const int64_t row = (int64_t(y) + m_scrollY) / pitch;
  const int64_t px = int64_t(x) + m_scrollX;
  const int64_t length = TextLength();
  for (const auto& entry : m_lineImages) {
    const LineImage& image = *entry;
    const uint32_t n = image.GetLaidCount();
    for (uint32_t j = 0; j < n; ++j) {
      const GlyphBox& box = image.glyphBoxes[j];
      if ((int64_t(image.y) + box.y) / pitch != row) continue;
      const int64_t left = int64_t(image.x) + box.x;
      if (px < left) continue;
      if (px < left + box.w) return int32_t(image.start + j);
      // To the right of a line break or of the image's last glyph, the answer is that character
      // itself. OnLButtonDown relies on this and corrects the end of the text by its own test.
      const char16_t ch = m_text[image.start + j];
      if (ch == u'\r' || ch == u'\n' || j + 1 == n) return int32_t(image.start + j);
    }
    // Rows below the image that reaches the end of the text all map to the position behind the
    // last character.
    if (int64_t(image.start) + n >= length && (int64_t(image.y) + image.height) / pitch <= row)
      return int32_t(length);
  }
  // No character is there; callers test for a negative index.
  return -1;
}

// Adds up advances from the line's start, for characters that are not laid out. It knows nothing
// of wrapping, so y counts whole lines from the top one and is only an estimate for wrapped text.
MGLPoint MGLSpriteEdit::MeasureCharPos(int32_t index) {
  const int32_t pitch = RowPitch();
  const int32_t line = GetLineFromIndex(index);
  const MGLLetteringContext& c = m_style.text.context;
  MGLFont font;
  font.CreateFont(m_style.text.font);
  // Without a tab pitch of its own, the style gets tab stops every four font sizes.
  const int64_t tab = c.pitchTab >= 1 ? c.pitchTab : int64_t(4) * FontSize();
  const size_t from = m_lineStarts[size_t(line)];
  const size_t to = std::min<size_t>(size_t(std::max(index, 0)), m_text.size());
  int64_t x = 0;
  for (size_t i = from; i < to; ++i) {
    const char16_t ch = m_text[i];
    if (ch == u'\t') {
      // Moves on to the next tab stop, even from exactly on one: with stops every 40, both 40 and
      // 50 go to 80.
      x = (x / tab + 1) * tab;
      continue;
    }
    int64_t advance = 0;
    if (c.pitchChar > 0) {
      advance = int64_t(c.pitchChar) * c.scalePitch / 65536;
    } else {
      MGLFontMetrics m;
      // A character whose metrics can't be read adds no advance of its own, only the common
      // offset.
      if (font.GetMetrics(nullptr, 0, &m, ch) == 0) advance = int64_t(m.nAdvance) * c.scalePitch / 65536;
    }
    x += advance + c.offsetChar;
  }
  return MGLPoint(Saturate(x - m_scrollX), Saturate(int64_t(pitch) * (line - m_topLine) - m_scrollY));
}

MGLPoint MGLSpriteEdit::GetCharPosFromIndex(int32_t index) {
  SyncLock lock(this);
  MGLImageRect rect;
  if (GetCharRect(&rect, index)) return rect.GetPosition();
  return MeasureCharPos(index);
}

// Zero means the line does not exist or is not laid out now. For a top line that begins at an
// offset, only the rows from there on are counted.
int32_t MGLSpriteEdit::GetLineRowCount(int32_t line) {
  SyncLock lock(this);
  if (line < 0 || size_t(line) >= m_lineStarts.size()) return 0;
  const int64_t first = m_lineStarts[size_t(line)];
  // The last line's limit is one past the text length, so that an empty last line, whose image
  // starts exactly at that length, is still found.
  const int64_t next = size_t(line) + 1 < m_lineStarts.size() ? int64_t(m_lineStarts[size_t(line) + 1])
                                                               : int64_t(m_text.size()) + 1;
  const int32_t pitch = RowPitch();
  for (const auto& entry : m_lineImages) {
    if (entry->start < first || entry->start >= next) continue;
    if (entry->glyphBoxes.empty()) return 1;
    return entry->glyphBoxes.back().y / pitch + 1;
  }
  return 0;
}

int32_t MGLSpriteEdit::GetCharAdvance(int32_t glyphAdvance) {
  SyncLock lock(this);
  const MGLLetteringContext& c = m_style.text.context;
  // The same step as in GetCharRect; both must agree, or the caret at the end of the text would
  // drift from measured positions.
  const int64_t step = c.pitchChar > 0 ? int64_t(c.pitchChar) * c.scalePitch / 65536
                                       : int64_t(glyphAdvance) * c.scalePitch / 65536;
  return Saturate(step + c.offsetChar);
}

int32_t MGLSpriteEdit::GetMaxLineWidth() {
  SyncLock lock(this);
  if (m_style.nEditFlags & flagLineWrap) return ViewSize().w;
  int32_t widest = 0;
  // Only laid-out lines are compared, so the result may change as the view scrolls.
  for (const auto& entry : m_lineImages) widest = std::max(widest, Saturate(int64_t(entry->x) + entry->GetRightEdge()));
  return widest;
}

// --- Scrolling ----------------------------------------------------------------------

void MGLSpriteEdit::GetScrollPos(int32_t* x, int32_t* line, int32_t* rowOffset) {
  SyncLock lock(this);
  const int32_t pitch = RowPitch();
  int32_t l = m_topLine, offset = m_topLineOffset;
  if (m_scrollY < 0 && -int64_t(m_scrollY) / pitch >= GetLineRowCount(m_topLine)) {
    ++l;
    offset = 0;
  }
  // Callers may pass null for values they do not need.
  if (x) *x = m_scrollX;
  if (line) *line = l;
  if (rowOffset) *rowOffset = offset;
}

void MGLSpriteEdit::SetScrollPos(int32_t x, int32_t line, int32_t charOffset, int32_t pixelOffset) {
  SyncLock lock(this);
  line = std::clamp(line, 0, int32_t(m_lineStarts.size()) - 1);
  // The line is clamped first, because the limit for the character offset depends on it.
  charOffset = std::clamp(charOffset, 0, GetLineLength(line));
  m_scrollX = x;
  m_scrollY = pixelOffset;
  // Compared before the members are overwritten. A change in x or in the pixel offset alone
  // repaints but sends no scroll notice.
  const bool moved = line != m_topLine || charOffset != m_topLineOffset;
  m_topLine = line;
  m_topLineOffset = charOffset;
  UpdateLineImages();
  if (moved) NotifyScrollChanged();
  PostUpdate(nullptr);
}

// The position is made of m_topLine, m_topLineOffset and m_scrollY, the pixels hidden inside the
// top image. Negative n scrolls up and positive n down.
void MGLSpriteEdit::ScrollDeltaVertical(int32_t n) {
  SyncLock lock(this);
  const int64_t p = RowPitch();
  const int64_t length = TextLength();
  const int64_t viewH = ViewSize().h;
  bool moved = false;
  int64_t rows = n;
  if (rows < 0) {
    // Enough rows are hidden inside the top image, so it can stay. With a pitch of 20 and
    // m_scrollY at 60, two rows up leaves 20.
    if (m_scrollY / p >= -rows) {
      m_scrollY = Saturate(m_scrollY + rows * p);
      moved = true;
    } else {
      // The hidden rows are used up first; the rest must come from the lines above. With 20 pixels
      // hidden and a pitch of 20, three rows up leaves two to find.
      rows += m_scrollY / p;
      if (m_scrollY != 0) moved = true;
      m_scrollY = 0;
      // Without wrapping a line is one row, so the remaining rows can be taken straight off the
      // top line.
      if (!(m_style.nEditFlags & flagLineWrap)) {
        const int32_t top = Saturate(std::max<int64_t>(0, m_topLine + rows));
        if (top != m_topLine || m_topLineOffset != 0) moved = true;
        m_topLine = top;
        m_topLineOffset = 0;
        UpdateLineImages();
      } else {
        while (rows < 0) {
          // The character that topped the view before this step; the newly laid-out text has to
          // connect to it.
          const int64_t oldTop = int64_t(m_lineStarts[size_t(m_topLine)]) + m_topLineOffset;
          if (m_topLineOffset > 0)
            m_topLineOffset = 0;
          else if (m_topLine > 0)
            --m_topLine;
          else
            break;
          moved = true;
          UpdateLineImages();
          auto reaches = [&] {
            return !m_lineImages.empty() &&
                   int64_t(m_lineImages.front()->start) + m_lineImages.front()->GetLaidCount() >= oldTop;
          };
          // The new top image may hold only part of a long line. The start is then advanced by
          // what was laid out, up to eight times, until the image reaches the old top.
          for (int tries = 0; !reaches() && !m_lineImages.empty() && tries < 8; ++tries) {
            m_topLineOffset = Saturate(int64_t(m_topLineOffset) + m_lineImages.front()->GetLaidCount());
            UpdateLineImages();
          }
          if (!reaches()) break;
          const int64_t d = std::max<int64_t>(m_lineImages.front()->height / p, 1);
          // Too few rows in this image: with d 2 and five rows wanted, three remain for the next
          // turn.
          if (d < -rows) {
            rows += d;
            continue;
          }
          // The row d + rows of that image becomes the top row.
          m_scrollY = Saturate((d + rows) * p);
          UpdateLineImages();
          break;
        }
      }
    }
  } else if (rows > 0) {
    while (!m_lineImages.empty() && rows > 0) {
      const int64_t before = rows;
      int64_t c = int64_t(m_lineStarts[size_t(m_topLine)]) + m_topLineOffset;
      const int64_t cBefore = c;
      for (const auto& entry : m_lineImages) {
        const LineImage& image = *entry;
        // The wanted offset inside this image. With a pitch of 20, three rows down and two images
        // 40 high, the first uses up two rows and the second ends the scroll at offset 20.
        const int64_t e = m_scrollY + rows * p;
        if (e < image.height) {
          m_scrollY = Saturate(e);
          rows = 0;
          moved = true;
          break;
        }
        // The image holding the end of the text stops the scroll if it is already on top or its
        // first row fits into the view.
        if (int64_t(image.start) + image.GetLaidCount() >= length && (image.y <= 0 || image.y + p <= viewH)) {
          rows = 0;
          break;
        }
        rows -= (image.height - m_scrollY) / p;
        c = int64_t(image.start) + image.GetLaidCount();
        m_scrollY = 0;
        moved = true;
      }
      // c is the index behind the images passed. It may fall inside a line that was only partly
      // laid out, so it is split again into a line and an offset.
      m_topLine = GetLineFromIndex(int32_t(std::min<int64_t>(c, length)));
      m_topLineOffset = Saturate(c - m_lineStarts[size_t(m_topLine)]);
      UpdateLineImages();
      // A pass that neither used rows nor moved on ends the scroll.
      if (rows == before && c == cBefore) break;
    }
  }
  if (moved) {
    PostUpdate(nullptr);
    NotifyScrollChanged();
  }
}

void MGLSpriteEdit::EnsureVisible(int32_t index) {
  SyncLock lock(this);
  const MGLSize view = ViewSize();
  const int32_t p = RowPitch();
  const int32_t rows = view.h / p;
  bool changed = false;
  MGLImageRect rect;
  // A character that is already laid out needs only a small shift; otherwise the view first jumps
  // near its line.
  bool have = GetCharRect(&rect, index);
  if (!have) {
    const int32_t line = GetLineFromIndex(index);
    if (m_topLine < line && rows > 2)
      m_topLine = std::max(0, line - rows + 3);
    else
      m_topLine = line;
    m_topLineOffset = m_scrollX = m_scrollY = 0;
    changed = true;
    // Without rows nothing is laid out: the view starts at the line. Else
    // each step moves one line or one row towards the character.
    const int64_t bound = int64_t(line - m_topLine) + GetLineLength(line) + 2;
    for (int64_t step = 0;; ++step) {
      UpdateLineImages();
      have = GetCharRect(&rect, index);
      if (have || rows == 0 || step >= bound) break;
      if (m_topLine < line)
        ++m_topLine;
      else
        m_scrollY = Saturate(int64_t(m_scrollY) + p);
    }
  }
  if (have && rows > 0) {
    if (rect.y < 0) {
      m_scrollY = Saturate(int64_t(m_scrollY) + rect.y);
      changed = true;
    } else if (int64_t(rect.y) >= int64_t(rows) * p) {
      // Makes the character's row the last full one. With 5 rows of 20 and y at 120, the scroll
      // grows by 40 and the row ends up at 80.
      m_scrollY = Saturate(int64_t(m_scrollY) + rect.y - int64_t(p) * (rows - 1));
      changed = true;
    }
  }
  if (m_style.nEditFlags & flagLineWrap) {
    // Wrapped text fits the view's width and is not scrolled sideways.
    m_scrollX = 0;
    changed = true;
  } else if (have && view.w > 0) {
    const int32_t size = FontSize();
    if (rect.x < 0) {
      m_scrollX = Saturate(int64_t(m_scrollX) + rect.x);
      changed = true;
    } else if (int64_t(rect.x) + size > view.w) {
      // Leaves two font sizes to the right of the character, so that typing does not scroll at
      // each key. For x 300, a view of 200 and size 16, the scroll grows by 132 and x becomes 168.
      m_scrollX = Saturate(int64_t(m_scrollX) + 2 * int64_t(size) + rect.x - view.w);
      changed = true;
    }
  }
  if (changed) UpdateLineImages();
  PostUpdate(nullptr);
  if (changed) NotifyScrollChanged();
}

// --- Caret and painting ---------------------------------------------------------------

bool MGLSpriteEdit::GetCaretRect(MGLImageRect* rect) {
  if (!rect) return false;
  SyncLock lock(this);
  MGLImageRect r;
  // A caret outside the laid-out lines has no rectangle and is therefore neither drawn nor
  // refreshed.
  if (!GetCharRect(&r, m_cursor)) return false;
  const int32_t width = m_style.nCaretWidth, half = FontSize() / 2;
  if (m_style.nEditFlags & flagUnderbarCaret) {
    r.y = Saturate(int64_t(r.y) + r.h - width);
    r.h = width != 0 ? width : RowPitch();
    // At the end of the text the rectangle has no width, so half a font size keeps the underbar
    // visible.
    r.w = std::max(r.w, half);
  } else if (width != 0) {
    r.w = width;
  } else if (r.w == 0) {
    r.w = half;
  }
  *rect = r;
  return true;
}

void MGLSpriteEdit::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  SyncLock lock(this);
  const int32_t interval = m_style.nCaretBlinkInterval;
  MGLImageRect rect;
  // An interval of zero or less turns blinking off, and the caret area is not refreshed from here.
  if (interval > 0 && GetCaretRect(&rect)) {
    // Time beyond the interval carries over: phase 900 plus 250 ms at an interval of 1000 gives
    // 150.
    m_blinkPhase = int32_t((int64_t(std::max(m_blinkPhase, 0)) + msecElapsed) % interval);
    PostUpdate(&rect);
  }
}

void MGLSpriteEdit::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  if (context) {
    SyncLock lock(this);
    const int32_t areaWidth = ViewSize().w;
    // The order of the passes matters: line colours, glyph colours, lettering, then the caret.
    // Each covers what came before, so a line's background can't hide a neighbour's glyphs.
    for (const auto& entry : m_lineImages)
      if (entry->backColor)
        context->FillRectangle(Saturate(int64_t(entry->x) - m_scrollX), Saturate(int64_t(entry->y) - m_scrollY),
                               areaWidth, entry->height, entry->backColor, 0.0, 0);
    for (const auto& entry : m_lineImages) {
      const LineImage& image = *entry;
      for (size_t j = 0; j < image.glyphBackColors.size() && j < image.glyphBoxes.size(); ++j) {
        if (!image.glyphBackColors[j]) continue;
        const GlyphBox& box = image.glyphBoxes[j];
        context->FillRectangle(Saturate(int64_t(image.x) + box.x - m_scrollX),
                               Saturate(int64_t(image.y) + box.y - m_scrollY), box.w, box.h,
                               image.glyphBackColors[j], 0.0, 0);
      }
    }
    for (const auto& entry : m_lineImages) {
      const MGLSize size = entry->GetImageSize();
      if (size.w <= 0 || size.h <= 0) continue;
      MGLPaintParam param;
      param.ptPaint = MGLPoint(Saturate(int64_t(entry->x) + entry->imageX - m_scrollX),
                               Saturate(int64_t(entry->y) + entry->imageY - m_scrollY));
      context->DrawImage(param, entry.get(), nullptr);
    }
    MGLImageRect caret;
    if ((GetUIFlag() & uiFlagKeyFocus) && GetCaretRect(&caret)) {
      const int32_t interval = m_style.nCaretBlinkInterval;
      // Fades the caret out and in again. At an interval of 1000, phase 250 gives 128, 500 gives
      // 256 and 750 folds back to 128; the colour is scaled by 256 minus that, so it vanishes
      // halfway.
      int64_t b = interval > 0 ? int64_t(m_blinkPhase) * 512 / interval : 0;
      if (b > 256) b = 512 - b;
      b = std::clamp<int64_t>(b, 0, 256);
      context->FillRectangle(caret.x, caret.y, caret.w, caret.h, mglScaleColor(m_style.rgbaCaretColor, uint32_t(256 - b)),
                             0.0, 0);
    }
  }
  // Called last, so that child sprites appear above the text, and also when there is no context.
  MGLSprite::PaintChildren(context, eye);
}

bool MGLSpriteEdit::IsHitSprite(double x, double y) {
  // At a transparency of 256 or more the sprite can't be hit, even inside its clickable rectangle.
  if (!IsVisible() || GetTransparency() >= 256) return false;
  const MGLImageRect c = GetClickableRect();
  // A clickable rectangle with an area adds to the sprite's own bounds, tested next, rather than
  // replacing them.
  if (c.w > 0 && c.h > 0 && x >= c.x && x < double(c.x) + c.w && y >= c.y && y < double(c.y) + c.h) return true;
  const MGLSize size = GetImageSize();
  return x >= 0 && y >= 0 && x < size.w && y < size.h;
}

// --- Hooks (empty in this class) -----------------------------------------------------

void MGLSpriteEdit::OnLayoutLine(uint32_t, const char16_t*, uint32_t) {}

// Zero makes PaintChildren skip the line's fill.
uint32_t MGLSpriteEdit::GetLineBackColor(LineImage*, uint32_t, int32_t) { return 0; }

// Gives the style from runStart up to the next border of the selection. Since runStart lies before
// the end of the line, the end returned is always further on, which LayoutLine's loop needs. With
// nothing selected, the line may split at the caret into two runs of the same style.
void MGLSpriteEdit::GetRunStyle(MGLLetterer::Decoration* decoration, uint32_t* backColor, int32_t* runEnd,
                                const LineImage* lineImage, const std::u16string& lineText, int32_t runStart) {
  const int32_t length = int32_t(lineText.size());
  const int32_t s = lineImage->selStartInLine, e = lineImage->selEndInLine;
  if (runStart < s) {
    *decoration = m_style.text.decoration;
    *backColor = 0;
    *runEnd = std::min(s, length);
  } else if (runStart < e) {
    *decoration = m_style.decoSel;
    *backColor = m_style.rgbaSelBackColor;
    *runEnd = std::min(e, length);
  } else {
    *decoration = m_style.text.decoration;
    *backColor = 0;
    *runEnd = length;
  }
}

void MGLSpriteEdit::OnPrepareLineImage(MGLSize*, MGLPoint*, LineImage*, const char16_t*) {}

// Runs after the line's bitmap has been filled, and only for lines whose image could be created.
void MGLSpriteEdit::OnDrawLineImage(LineImage*, const char16_t*) {}

}  // namespace MirelGL
