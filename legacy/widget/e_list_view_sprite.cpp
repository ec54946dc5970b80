/*
 * Implements a software-drawn list view and a combo box that puts such a list beneath a text edit.
 * The list keeps its lines, cells and column widths, and draws the lines from m_nTopLine down into
 * its own 32-bit image. Methods that alter what is shown end in Repaint, directly or through
 * RepaintFrom. Mouse and key handlers turn positions into line indexes, set the selection and
 * focus bits in a line's state, and report to the owner through Notify. The combo creates its
 * parts as child sprites, receives their commands in PostCommand, and copies a clicked line's text
 * into the edit.
 */
#include "legacy/widget/e_list_view_sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "legacy/widget/e_button_sprite.h"
#include "legacy/widget/e_real_font_image.h"
#include "legacy/widget/e_scroll_bar_sprite.h"
#include "legacy/widget/e_static_frame_sprite.h"
#include "legacy/widget/e_text_edit_sprite.h"
#include "legacy/widget/zgl_image_blit.h"
#include "legacy/widget/zgl_text_style.h"
#include "platform/text.h"
#include "platform/virtual_keys.h"
#include "platform/window_messages.h"
#include "simd/zgl_kernel_context.h"

ZGL_IMPLEMENT_WIDGET(EListViewSprite, ESpriteInterface)
ZGL_IMPLEMENT_WIDGET(EComboListSprite, ESpriteInterface)

namespace {

constexpr uint32_t kImageFormat = 0x4000001;
constexpr int32_t kMaxPaintedLineHeight = 1 << 20;

// The pixel height of a font record: an em height as it stands, a point
// size at 96 dpi, 16 for none.
int32_t FontPixelHeight(const LOGFONTA& font) {
  // Positive heights pass unchanged and negative ones are converted, with 36, half of 72, added to
  // round to the nearest pixel: -9 gives (864 + 36) / 72 = 12. The result is at least 1, so it can
  // serve as a divisor.
  if (font.lfHeight > 0) return font.lfHeight;
  if (font.lfHeight < 0) return std::max(1, (-font.lfHeight * 96 + 36) / 72);
  return 16;
}

// Both corners of the rectangle are inclusive, so (0, 0, -1, -1) is empty and fills nothing.
// Clipping to the image first keeps the row writes in bounds for rectangles that lie partly or
// wholly outside.
void FillRect(ZGL_IMAGE_INFO* image, const ZGL_RECT& r, uint32_t pixel) {
  if (!image || image->bitsPerPixel != 32) return;
  const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, image->width - 1);
  const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, image->height - 1);
  for (int32_t y = y0; y <= y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image->pixels + ptrdiff_t(y) * image->pitch);
    for (int32_t x = x0; x <= x1; ++x) row[x] = pixel;
  }
}

// A cell is drawn as one row of text, so what follows the first line feed is dropped: "a\nb" gives
// "a". Null gives an empty string.
std::u16string FirstLine(const char16_t* text) {
  std::u16string t(text ? text : u"");
  const size_t lf = t.find(u'\n');
  if (lf != std::u16string::npos) t.resize(lf);
  return t;
}

}  // namespace

// ---- Lines ----

int32_t EListViewSprite::ELine::Compare(const ELine* other, int32_t column) const {
  // A cell without text sorts below one that has text, even an empty one, and two missing cells
  // are equal. Otherwise the first differing UTF-16 unit decides, so case counts and "10" is less
  // than "9".
  const char16_t* a = Text(column);
  const char16_t* b = other ? other->Text(column) : nullptr;
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  for (;; ++a, ++b) {
    if (*a != *b) return int32_t(*a) - int32_t(*b);
    if (!*a) return 0;
  }
}

EListViewSprite::EListViewSprite() {
  std::memset(&m_style, 0, sizeof m_style);
  m_nInterfaceFlags |= ESPRITE_FOCUSABLE;
}

// OnLButtonDown holds its own reference to this flag, which outlives the list and tells the
// handler that the object is gone.
EListViewSprite::~EListViewSprite() { *m_alive = false; }

// Returns 0 on success and 1 on a null style or when the image can't be created. The list starts
// with a single column as wide as itself, and with no cursor or anchor line.
int32_t EListViewSprite::CreateListView(const ZGL_LIST_VIEW_STYLE* style) {
  if (!style) return 1;
  m_style = *style;
  // The style is a shallow copy, so its text pointers would still point at the caller's strings.
  // They are cleared here, and painting sets its own.
  for (auto& item : m_style.items) item.text.text = nullptr;
  if (!CreateImage(kImageFormat, std::max(1, style->width), std::max(1, style->height), 32, 0)) return 1;
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) {
    m_fonts[i].reset(new EFontObject(&m_style.items[i].text.font));
    m_fonts[i]->CreateFont();
  }
  // A style without a line height would divide by 0: its font's height.
  m_nLineHeight = style->lineHeight > 0 ? style->lineHeight : FontPixelHeight(m_style.items[0].text.font);
  m_columns.assign(1, std::max(1, style->width));
  m_nHScroll = m_nTopLine = 0;
  m_nCursor = m_nAnchor = -1;
  Repaint();
  return 0;
}

// Takes ownership of line, which is why a refused index deletes it. A negative index inserts at
// the front, and a null line inserts an empty one.
void EListViewSprite::InsertLine(int32_t index, ELine* line) {
  if (index < 0) index = 0;
  if (index > GetLineCount() + kMaxGrowth) {
    delete line;  // the list would have to grow by millions of empty lines
    return;
  }
  const int32_t changed = std::min(index, GetLineCount());
  while (int32_t(m_lines.size()) < index) m_lines.push_back(std::make_unique<ELine>());
  m_lines.insert(m_lines.begin() + index, std::unique_ptr<ELine>(line ? line : new ELine));
  RepaintFrom(changed);
}

void EListViewSprite::RepaintFrom(int32_t index) {
  // Lines from index on changed: nothing shown changes when they all lie
  // below the image (filling a long list paints once, not once a line).
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return;
  int64_t y = 0;
  for (int32_t i = m_nTopLine; i < index && i < GetLineCount() && y < image->height; ++i) y += GetLineHeight(i);
  // An index above the top line must still repaint, since an insertion there shifts the lines that
  // are shown.
  if (index >= m_nTopLine && y >= image->height) return;
  Repaint();
}

// Inserts a cell and moves the later cells of that line to the right, whereas SetItemText replaces
// one. A missing line is created, with empty lines before it if needed. Returns the line index, or
// -1 if an index is out of range.
int32_t EListViewSprite::SetItem(const char16_t* text, int32_t line, int32_t column, int32_t icon) {
  if (line < 0 || column < 0 || line > GetLineCount() + kMaxGrowth || column > kMaxGrowth) return -1;
  const int32_t changed = std::min(line, GetLineCount());
  if (!GetLine(line)) {
    while (int32_t(m_lines.size()) < line) m_lines.push_back(std::make_unique<ELine>());
    m_lines.insert(m_lines.begin() + line, std::make_unique<ELine>());
  }
  ELine* l = GetLine(line);
  // A negative icon leaves the line's present icon as it is.
  if (icon >= 0) l->icon = icon;
  // The vectors texts and present run in parallel and must grow together. The flag in present
  // records whether a cell was given text at all, which an empty string alone couldn't tell.
  while (int32_t(l->texts.size()) < column) {
    l->texts.emplace_back();
    l->present.push_back(false);
  }
  l->texts.insert(l->texts.begin() + column, std::u16string(text ? text : u""));
  l->present.insert(l->present.begin() + column, text != nullptr);
  RepaintFrom(changed);
  return line;
}

void EListViewSprite::SetItemText(int32_t line, int32_t column, const char16_t* text) {
  ELine* l = GetLine(line);
  if (!l || column < 0 || column > kMaxGrowth) return;
  // Grows to include the column itself, as the cell is then assigned rather than inserted. A null
  // text leaves the cell in place but marks it as not present.
  while (int32_t(l->texts.size()) <= column) {
    l->texts.emplace_back();
    l->present.push_back(false);
  }
  l->texts[size_t(column)] = text ? text : u"";
  l->present[size_t(column)] = text != nullptr;
  RepaintFrom(line);
}

const char16_t* EListViewSprite::GetLineText(int32_t line) const {
  const ELine* l = GetLine(line);
  return l ? l->Text(0) : nullptr;
}

// Returns null for an index out of range, -1 included. The rest of the code relies on this to test
// whether a cursor, anchor or clicked line still exists.
EListViewSprite::ELine* EListViewSprite::GetLine(int32_t index) const {
  return index >= 0 && index < int32_t(m_lines.size()) ? m_lines[size_t(index)].get() : nullptr;
}

int32_t EListViewSprite::GetLineHeight(int32_t index) const {
  const ELine* l = GetLine(index);
  if (!l) return 0;
  // A line's own height, when positive, overrides the list's common height, so line positions have
  // to be found by adding heights up, not by multiplying.
  return l->height > 0 ? l->height : m_nLineHeight;
}

// ---- Columns and icons ----

void EListViewSprite::SetColumnWidth(int32_t column, int32_t width) {
  if (column < 0 || column > kMaxGrowth) return;
  // Columns skipped over get width 0, which leaves no room for text, so their cells stay unpainted
  // until they are given a width.
  if (int32_t(m_columns.size()) <= column) m_columns.resize(size_t(column) + 1, 0);
  m_columns[size_t(column)] = width;
  Repaint();
}

int32_t EListViewSprite::GetColumnWidth(int32_t column) const {
  return column >= 0 && column < int32_t(m_columns.size()) ? m_columns[size_t(column)] : 0;
}

// Sums the widths of the columns before this one, so passing the column count yields the total
// width, as GetScrollRange does.
int32_t EListViewSprite::GetColumnX(int32_t column) const {
  int64_t x = 0;
  for (int32_t i = 0; i < column && i < int32_t(m_columns.size()); ++i) x += m_columns[size_t(i)];
  // Limiting the sum to half the 32-bit range leaves headroom for callers that subtract an image
  // width from it.
  return int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
}

// The pointer is stored and the image is read again on later repaints, so it must stay valid as
// long as the list can paint it. An index out of range is clamped to the nearest end.
void EListViewSprite::InsertIconImage(int32_t index, ZGL_IMAGE_INFO* image) {
  index = std::clamp(index, 0, int32_t(m_icons.size()));
  m_icons.insert(m_icons.begin() + index, image);
  Repaint();
}

// ---- Selection, order and scrolling ----

void EListViewSprite::SelectLine(int32_t index) {
  bool changed = false;
  for (int32_t i = 0; i < GetLineCount(); ++i) {
    ELine* l = m_lines[size_t(i)].get();
    const int32_t want = i == index ? (l->state | ZGL_LINE_SELECTED) : (l->state & ~ZGL_LINE_SELECTED);
    if (want != l->state) {
      l->state = want;
      changed = true;
    }
  }
  if (changed) {
    Repaint();
    // This has to stay the last step, because the owner may delete the list while handling it.
    Notify(ZGL_LIST_SELECTED, index);
  }
}

int32_t EListViewSprite::GetSelectedCount() const {
  int32_t n = 0;
  for (const auto& l : m_lines) n += (l->state & ZGL_LINE_SELECTED) ? 1 : 0;
  return n;
}

int32_t EListViewSprite::GetNextSelected(int32_t from) const {
  // The search includes from itself, so a caller walking the selection continues with the last
  // result plus 1.
  for (int32_t i = std::max(from, 0); i < GetLineCount(); ++i)
    if (m_lines[size_t(i)]->state & ZGL_LINE_SELECTED) return i;
  return -1;
}

int32_t EListViewSprite::CompareLines(ELine* a, ELine* b, int32_t column) { return a->Compare(b, column); }

void EListViewSprite::SortLines(int32_t order, int32_t column) {
  std::stable_sort(m_lines.begin(), m_lines.end(), [&](const std::unique_ptr<ELine>& a, const std::unique_ptr<ELine>& b) {
    const int32_t c = CompareLines(a.get(), b.get(), column);
    // With order 0 or above the greater line comes first, below 0 the smaller one. Both tests are
    // strict, as stable_sort requires, and equal lines keep their present order.
    return order >= 0 ? c > 0 : c < 0;
  });
  Repaint();
}

int32_t EListViewSprite::VisibleLines() const {
  const ZGL_IMAGE_INFO* image = const_cast<EListViewSprite*>(this)->GetInfo();
  // Counts whole lines of the common height; heights set on single lines are not considered.
  return image ? image->height / std::max(1, m_nLineHeight) : 0;
}

void EListViewSprite::EnsureVisible(int32_t index) {
  const int64_t visible = VisibleLines();
  if (index < m_nTopLine)
    m_nTopLine = std::max(index, 0);
  else if (index >= m_nTopLine + visible)
    m_nTopLine = int32_t(std::clamp<int64_t>(int64_t(index) + 1 - visible, 0, std::max(0, GetLineCount() - 1)));
  Repaint();
}

// Takes y relative to the list's image and walks down from the top line, subtracting heights.
// Returns -1 above the image or below the last line.
int32_t EListViewSprite::LineAtY(int32_t y) const {
  if (y < 0) return -1;
  for (int32_t i = m_nTopLine; i < GetLineCount(); ++i) {
    const int32_t h = GetLineHeight(i);
    if (y < h) return i;
    y -= h;
  }
  return -1;
}

// Yields the empty rectangle (0, 0, -1, -1) for a line scrolled off the top, starting below the
// image or not existing. The bottom may lie beyond the image; FillRect clips it.
ZGL_RECT* EListViewSprite::GetLineRectangle(ZGL_RECT* out, int32_t index) const {
  if (!out) return out;
  *out = ZGL_RECT(0, 0, -1, -1);
  const ZGL_IMAGE_INFO* image = const_cast<EListViewSprite*>(this)->GetInfo();
  if (!image || index < m_nTopLine || index >= GetLineCount()) return out;
  // 64 bits: lines of heights up to INT32_MAX add up past 32.
  int64_t top = 0;
  for (int32_t i = m_nTopLine; i < index && top < image->height; ++i) top += GetLineHeight(i);
  if (top >= image->height) return out;
  const int64_t bottom = std::min<int64_t>(top + GetLineHeight(index), INT32_MAX);
  *out = ZGL_RECT(0, int32_t(top), image->width - 1, int32_t(bottom));
  return out;
}

void EListViewSprite::SetPosition(int32_t position) {
  // Positions are line indexes, not pixels. The last line may be scrolled to the top, and an empty
  // list stays at 0.
  m_nTopLine = std::clamp(position, 0, std::max(0, GetLineCount() - 1));
  Repaint();
}

int32_t EListViewSprite::GetScrollRange() {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return 0;
  return std::max(0, GetColumnX(GetColumnCount()) - image->width);
}

void EListViewSprite::SetScrollPosition(int32_t position) {
  // When the columns fit within the image the range is 0, which forces the position back to 0.
  m_nHScroll = std::clamp(position, 0, GetScrollRange());
  Repaint();
}

// ---- Drawing ----

int32_t EListViewSprite::MeasureCellText(int32_t state, const std::u16string& text) {
  ERealFontImage layout;
  ZGL_TEXT_STYLE style = m_style.items[std::clamp(state, 0, 3)].text;
  style.text = u"";
  style.align = ZGL_ALIGN_LEFT;
  // Laying out an empty text prepares the layout with this state's font, so that MeasureText can
  // then measure any string.
  LayoutStyledText(&layout, &style, nullptr);
  return layout.MeasureText(text.c_str());
}

// Returns how many characters of the first line fit into room pixels. The search relies on a
// longer prefix not being narrower than a shorter one.
int32_t EListViewSprite::FitCellText(int32_t state, const std::u16string& whole, int32_t room) {
  const std::u16string text = FirstLine(whole.c_str());
  if (room <= 0) return 0;
  ERealFontImage layout;
  ZGL_TEXT_STYLE style = m_style.items[std::clamp(state, 0, 3)].text;
  style.text = u"";
  style.align = ZGL_ALIGN_LEFT;
  LayoutStyledText(&layout, &style, nullptr);
  if (layout.MeasureText(text.c_str()) <= room) return int32_t(text.size());
  // The longest prefix of 0 .. length - 1 characters that fits.
  int32_t lo = 0, hi = int32_t(text.size()) - 1;
  while (lo < hi) {
    // Rounding up makes mid greater than lo, so setting lo to mid makes progress and the loop
    // ends. For 5 characters of which 3 fit, lo and hi go 0,4 then 2,4 then 3,4 then 3,3.
    const int32_t mid = (lo + hi + 1) / 2;
    if (layout.MeasureText(text.substr(0, size_t(mid)).c_str()) <= room)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void EListViewSprite::PaintLine(ELine* line, int32_t index, int32_t y) {
  ZGL_IMAGE_INFO* image = GetInfo();
  if (!line || !image) return;
  // The two low bits of the state choose one of the four style items, which supplies both
  // background and text style.
  const int32_t state = line->state & 3;
  ZGL_RECT r;
  GetLineRectangle(&r, index);
  // The top byte is set to full whatever the style's colour holds there.
  FillRect(image, r, uint32_t(m_style.items[state].backColour) | 0xFF000000u);
  PaintKernelTable* context = zglCreatePaintKernel();
  if (!context) return;
  context->AttachTarget(context, image, nullptr, nullptr);
  for (int32_t column = 0; column < int32_t(line->texts.size()); ++column) {
    const char16_t* text = line->Text(column);
    if (!text || !*text || column >= GetColumnCount()) continue;
    int32_t x = 0;
    if (column == 0) {
      x = 8;
      if (line->icon >= 0 && !m_icons.empty() && m_icons[0]) {
        zglBlitWholeImage(image, 8 - m_nHScroll, r.top, m_icons[0], true);
        // The first column starts 8 pixels in, or past the icon with 8 pixels on either side of
        // it. An icon 16 wide in a column of 100 gives x = 32 and leaves room = 68.
        x = m_icons[0]->width + 16;
      }
    }
    const int32_t room = int32_t(std::clamp<int64_t>(int64_t(GetColumnWidth(column)) - x, INT32_MIN, INT32_MAX));
    if (room <= 0) continue;
    const std::u16string first = FirstLine(text);
    const std::u16string cut = first.substr(0, size_t(FitCellText(state, first, room)));
    if (cut.empty()) continue;
    ZGL_TEXT_STYLE style = m_style.items[state].text;
    // The style only points at the characters, so cut has to live until DrawStyledText is done.
    style.text = cut.c_str();
    style.align = ZGL_ALIGN_LEFT;
    // A line far taller than any image shows its text below it all the
    // same; the layout's pen sums must not overflow.
    style.lineHeight = std::min(GetLineHeight(index), kMaxPaintedLineHeight);
    // A cell wholly right or left of the image shows nothing (and a far
    // left edge would overflow the layout's width).
    const int64_t left = int64_t(x) + GetColumnX(column) - m_nHScroll;
    if (left >= image->width || (left < 0 && left + MeasureCellText(state, cut) <= 0)) continue;
    // The check above bounds left on both sides, so narrowing it to 32 bits loses nothing.
    style.layout = ZGL_RECT(int32_t(left), y, 0xFFFF, 0xFFFF);
    ERealFontImage layout;
    LayoutStyledText(&layout, &style, nullptr);
    DrawStyledText(context, &layout, &style);
  }
  // The loop skips cells with continue, not return, so that this release is reached whenever the
  // context was created.
  context->Release(context);
}

void EListViewSprite::Repaint() {
  ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return;
  // Clears the whole image first, so rows below the last line don't keep what was drawn there
  // before.
  FillRect(image, ZGL_RECT(0, 0, image->width - 1, image->height - 1), 0);
  int64_t y = 0;
  for (int32_t i = m_nTopLine; i < GetLineCount() && y < image->height; ++i) {
    PaintLine(GetLine(i), i, int32_t(y));
    y += GetLineHeight(i);
  }
  Invalidate(nullptr);
}

void EListViewSprite::SetFontName(const char16_t* face) {
  const std::string ansi = face ? platform::WideToAnsi(face) : std::string();
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) {
    // The name goes both into the style, which painting and measuring use, and into the font
    // objects, which exist only once CreateListView has made them.
    zglSetFaceName(m_style.items[i].text.font.lfFaceName, ansi.c_str());
    if (m_fonts[i]) {
      m_fonts[i]->SetFaceName(ansi.c_str());
      m_fonts[i]->CreateFont();
    }
  }
  Repaint();
}

// ---- Input ----

bool EListViewSprite::HitTest(int32_t x, int32_t y) {
  const ZGL_IMAGE_INFO* image = GetInfo();
  if (!image) return false;
  const ZGL_POINT p = ToLocal(x, y);
  return p.x >= 0 && p.y >= 0 && p.x < image->width && p.y < image->height;
}

// Moves the focus bit from the old cursor line to the new one and leaves the selection alone. A
// line that doesn't exist sets the cursor to -1.
void EListViewSprite::SetCursorLine(int32_t line) {
  if (ELine* old = GetLine(m_nCursor)) old->state &= ~ZGL_LINE_FOCUS;
  if (ELine* now = GetLine(line)) now->state |= ZGL_LINE_FOCUS;
  m_nCursor = GetLine(line) ? line : -1;
  Repaint();
}

void EListViewSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  const int32_t line = LineAtY(p.y);
  // Repainting redraws the whole list, so moves within the same line are ignored. The cursor
  // follows the mouse, and the arrow keys carry on from there.
  if (line != m_nCursor) SetCursorLine(line);
}

void EListViewSprite::OnMouseLeave(uint32_t, int32_t, int32_t) {
  if (ELine* l = GetLine(m_nCursor)) {
    // Only the mark goes away; m_nCursor keeps its value, so the keyboard can continue from that
    // line.
    l->state &= ~ZGL_LINE_FOCUS;
    Repaint();
  }
}

bool EListViewSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  // The low 16 bits are read as signed and each full 120 counts as one line: 300 moves by 2, while
  // 60 moves by 0. SetPosition keeps the result in range.
  SetPosition(m_nTopLine + int16_t(delta) / 120);
  return true;
}

bool EListViewSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  const int32_t line = LineAtY(p.y);
  // An owner may delete the list from inside a notification: after each
  // one, nothing of it is touched unless it is still there.
  const std::shared_ptr<bool> alive = m_alive;
  if (ELine* old = GetLine(m_nCursor)) old->state &= ~ZGL_LINE_FOCUS;
  if (ELine* l = GetLine(line)) {
    l->state |= ZGL_LINE_FOCUS;
    const bool multiple = (m_style.multipleSelection & 1) != 0;
    if (!multiple) {
      SelectLine(line);
    } else if (keys & platform::MK_SHIFT) {
      // Both ends are known to exist here, so every line between them does too and GetLine can't
      // return null in the loop. The range is added to what is already selected.
      if (GetLine(m_nAnchor)) {
        for (int32_t i = std::min(m_nAnchor, line); i <= std::max(m_nAnchor, line); ++i)
          GetLine(i)->state |= ZGL_LINE_SELECTED;
        Notify(ZGL_LIST_SELECTED, line);
      } else {
        SelectLine(line);
      }
    } else if (keys & platform::MK_CONTROL) {
      // Toggles this line alone and keeps the others, so it can also leave nothing selected.
      l->state ^= ZGL_LINE_SELECTED;
      Notify(ZGL_LIST_SELECTED, line);
    } else {
      SelectLine(line);
    }
    if (!*alive) return true;
    Repaint();
    Notify(ZGL_LIST_CLICKED, line);
  } else {
    // A click below the last line clears the selection.
    SelectLine(-1);
  }
  if (!*alive) return true;
  // A Shift-click keeps its anchor, so a range can be widened again.
  if (!(GetLine(line) && (keys & platform::MK_SHIFT) && GetLine(m_nAnchor))) m_nAnchor = GetLine(line) ? line : -1;
  m_nCursor = GetLine(line) ? line : -1;
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool EListViewSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  const int32_t line = LineAtY(p.y);
  if (GetLine(line)) Notify(ZGL_LIST_DOUBLE_CLICKED, line);
  return true;
}

bool EListViewSprite::OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != platform::WM_KEYDOWN) return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
  int32_t next = -1;
  switch (uint32_t(wParam)) {
    case platform::VK_SPACE:
      // Selects without sending ZGL_LIST_CLICKED, the one list notification that EComboListSprite
      // acts on.
      if (GetLine(m_nCursor)) SelectLine(m_nCursor);
      return true;
    case platform::VK_UP:
      // Without a cursor, Up starts at the last line and Down at the first. At either end next
      // names no line, so the check below leaves the cursor where it is.
      next = GetLine(m_nCursor) ? m_nCursor - 1 : GetLineCount() - 1;
      break;
    case platform::VK_DOWN:
      next = GetLine(m_nCursor) ? m_nCursor + 1 : 0;
      break;
    default:
      return true;  // every key stays with the list
  }
  if (GetLine(next)) {
    SetCursorLine(next);
    EnsureVisible(next);
  }
  return true;
}

void EListViewSprite::OnSetFocus() {
  if (ELine* l = GetLine(m_nCursor)) {
    l->state |= ZGL_LINE_FOCUS;
    Repaint();
  }
}

void EListViewSprite::OnKillFocus() {
  if (ELine* l = GetLine(m_nCursor)) {
    l->state &= ~ZGL_LINE_FOCUS;
    Repaint();
  }
}

// ---- Combo list ----

EComboListSprite::EComboListSprite() { m_nInterfaceFlags |= ESPRITE_FOCUSABLE; }

EComboListSprite::~EComboListSprite() { DeleteAllSprites(); }

// Can be called again: the old children are deleted first, and the pointers to them are cleared so
// that an early return leaves none dangling. The edit is the one part a combo can't do without.
int32_t EComboListSprite::CreateComboList(const ZGL_COMBO_LIST_STYLE* style) {
  DeleteAllSprites();
  m_pEdit = nullptr;
  m_pButton = nullptr;
  m_pFrame = nullptr;
  m_pList = nullptr;
  m_pScroll = nullptr;
  m_bListShown = false;
  if (!style || !(style->parts & ZGL_COMBO_EDIT)) return 1;
  m_nType = style->type;
  m_nParts = style->parts;
  // The combo's own size, as its image has it: at least a pixel each way,
  // so that the parts' sizes taken from it stay in range.
  const int32_t width = std::max(1, style->width), height = std::max(1, style->height);
  if (!CreateImage(kImageFormat, width, height, 32, 0)) return 1;
  const ZGL_IMAGE_INFO* buttonImage = (style->parts & ZGL_COMBO_DROP_BUTTON) ? style->dropButton.images[0] : nullptr;
  const int32_t bw = buttonImage ? buttonImage->width : 0, bh = buttonImage ? buttonImage->height : 0;
  ZGL_EDIT_STYLE edit = style->edit;
  edit.width = width - bw;
  edit.height = style->edit.textWayImage ? style->edit.textWayImage->height : style->edit.height;
  m_pEdit = new ETextEditSprite;
  // Each part is added as a child before it is created, so DeleteAllSprites also reaches one whose
  // creation failed.
  AddSprite(0, m_pEdit);
  if (m_pEdit->CreateEdit(&edit) != 0) return 1;
  m_pEdit->Show(true);
  const int32_t eh = m_pEdit->GetInfo() ? m_pEdit->GetInfo()->height : edit.height;
  if (style->parts & ZGL_COMBO_DROP_BUTTON) {
    m_pButton = new EButtonSprite;
    AddSprite(0, m_pButton);
    if (m_pButton->CreateButton(&style->dropButton) != ZSL_SUCCESS) return 1;
    m_pButton->SetSpritePosition(edit.width, 0);
    m_pButton->Show(true);
  }
  // The list starts below the lower edge of the shorter of button and edit. For a combo 200 by 150
  // with a button 20 by 22, an edit 24 high and a scroll bar 16 wide, the edit is 180 wide and the
  // list is 184 by 128 at y = 22.
  const int32_t m = m_pButton ? std::min(bh, eh) : eh;
  if (m < height && (style->parts & ZGL_COMBO_LIST_VIEW)) {
    const ZGL_IMAGE_INFO* up = (style->parts & ZGL_COMBO_LIST_SCROLL) ? style->listScroll.up.images[0] : nullptr;
    const int32_t sw = up ? up->width : 0;
    const int32_t lw = width - sw, lh = height - m;
    ZGL_LIST_VIEW_STYLE list = style->listView;
    list.width = lw;
    list.height = lh;
    m_pList = new EListViewSprite;
    AddSprite(0, m_pList);
    if (m_pList->CreateListView(&list) != 0) return 0;
    m_pList->SetSpritePosition(0, m);
    if (style->parts & ZGL_COMBO_LIST_FRAME) {
      m_pFrame = new EStaticFrameSprite;
      AddSprite(1, m_pFrame);
      if (m_pFrame->CreateFrame(&style->listFrame, lw, lh) != 0) return 0;
      m_pFrame->SetSpritePosition(0, m);
    }
    if (style->parts & ZGL_COMBO_LIST_SCROLL) {
      m_pScroll = new EScrollBarSprite;
      AddSprite(0, m_pScroll);
      if (m_pScroll->CreateScrollBar(&style->listScroll) != ZSL_SUCCESS) return 0;
      m_pScroll->SetSpritePosition(lw, m);
    }
  }
  ShowList(m_nType == ZGL_COMBO_ALWAYS_SHOWN);
  // Disabling the edit rules out typing, so its text comes from the list or SetText. OnLButtonDown
  // recognises this type by the disabled edit.
  if (m_nType == ZGL_COMBO_DROP_DOWN_LIST) m_pEdit->SetEnabled(false);
  return 0;
}

void EComboListSprite::ShowList(bool show) {
  if (m_pFrame) m_pFrame->Show(show);
  if (m_pList) m_pList->Show(show);
  if (m_pScroll) m_pScroll->Show(show);
  // Remembered so that the button can toggle the list.
  m_bListShown = show;
}

const char16_t* EComboListSprite::GetText() { return m_pEdit ? m_pEdit->GetText() : nullptr; }

void EComboListSprite::SetText(const char16_t* text) {
  if (m_pEdit) m_pEdit->SetText(text);
}

void EComboListSprite::SetFontName(const char16_t* face) {
  if (m_pEdit) m_pEdit->SetFontName(face);
  if (m_pList) m_pList->SetFontName(face);
}

bool EComboListSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  // By the edit's rectangle: a disabled edit answers no hit test.
  ZGL_RECT r(0, 0, -1, -1);
  if (m_pEdit) m_pEdit->GetRectangle(r);
  ESpriteInterface* under = FindChildAt(p.x, p.y, nullptr, false);
  // The rectangle's edges are inclusive. A click on another child lying over the edit is left to
  // that child.
  if (m_pEdit && p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom && (!under || under == m_pEdit)) {
    if (!m_pEdit->IsEnabled()) {
      ShowList(true);
      return true;
    }
    // Clicking an enabled edit closes a dropped list, and the click then still goes on to the edit
    // through the base class.
    if (IsDropDown()) ShowList(false);
  }
  return ESpriteInterface::OnLButtonDown(keys, x, y);
}

// Gathers the commands of the parts and passes on only those that concern the owner, with the
// combo as sender in place of the part. Commands from other senders end here.
void EComboListSprite::PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t, bool) {
  if (m_pButton && sender == m_pButton) {
    ShowList(!m_bListShown);
  } else if (m_pList && sender == m_pList) {
    if (param1 != ZGL_LIST_CLICKED) return;
    // For a list command param2 is the line index. The text is null if the line has no first cell,
    // and the edit is then emptied.
    const char16_t* text = m_pList->GetLineText(param2);
    if (m_pEdit) m_pEdit->SetText(text ? text : u"");
    if (IsDropDown()) ShowList(false);
  } else if (m_pEdit && sender == m_pEdit) {
    // The qualified call goes straight to the base class and so doesn't run through this dispatch
    // again.
    if (param1 == 0) ESpriteInterface::PostCommand(this, 0, param2, 0, false);
  } else if (sender == this) {
    ESpriteInterface::PostCommand(this, param1, param2, 0, false);
  }
}

void EComboListSprite::OnKillFocus() {
  if (IsDropDown()) ShowList(false);
  // Sent with 1 as first parameter, which sets it apart from the 0 used when forwarding the edit's
  // command.
  ESpriteInterface::PostCommand(this, 1, 0, 0, false);
}
