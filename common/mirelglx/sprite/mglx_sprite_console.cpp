// The console sprite: output lines, their glyph layout, line input, keys,
// scrolling and painting.
#include "common/mirelglx/sprite/mglx_sprite_console.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/window/mgl_clipboard.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "system/s_text_encoding.h"

namespace MirelGL {

// Keeps a list of text lines shared by program output and typed input, and draws each line into an
// image of its own. Write adds units to the last open line, LayoutLine places and draws their
// glyphs, and PaintChildren shows the images shifted by the scroll position. While BeginEndInput
// holds an input open, keys and characters edit the text after the line's mark; Enter encodes that
// part into a byte queue, which ReadInput empties and WaitForInput waits on. Lines, history and
// queue are changed under the sprite lock, while the input depth is an atomic counter read outside
// it too.
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteConsole, "MirelGL::MGLSpriteConsole")

namespace {

bool IsAndroid() { return UI::Clipboard::IsAndroidPlatform(); }

// Positions are summed in 64 bits and cut to the int32_t range here, so a very tall text or an
// extreme glyph offset stops at the limit instead of overflowing. For example 3000000000 becomes
// 2147483647.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// --- Construction -------------------------------------------------------------------

MGLSpriteConsole::MGLSpriteConsole() : m_scrollMode(IsAndroid() ? scrollDrag : scrollWheel) {
  // The face has to be set before MakeFont, which builds m_font from the stored style, size and
  // face.
  m_fontFaceString.SetString(MGLFontStyle::FixedPitchFont);
  ModifyUIFlag(uiFlagCanFocus, 0);
  MakeFont();
  m_inputReady.Create(0);
  // The link is shared so that it can outlive the console: a holder finds the console pointer
  // cleared by the destructor instead of a dangling one.
  m_fileLink = std::make_shared<FileLink>(this);
}

// Copies settings only. Lines, history, queued input, scroll position and the held-back bytes are
// not in the list, so the copy starts with an empty screen. The base is default constructed, and
// Duplicate brings over the sprite state afterwards with CopySpriteTo. A new setting must be added
// to this list, or copies silently fall back to its default.
MGLSpriteConsole::MGLSpriteConsole(const MGLSpriteConsole& other)
    : MGLSprite(),
      m_fontStyles(other.m_fontStyles),
      m_fontSize(other.m_fontSize),
      m_fontFaceString(other.m_fontFaceString),
      m_glyphColor(other.m_glyphColor),
      m_lineHeight(other.m_lineHeight),
      m_maxLines(other.m_maxLines),
      m_scrollMode(other.m_scrollMode),
      m_inputViewHeight(other.m_inputViewHeight),
      m_cursorColor(other.m_cursorColor),
      m_blinkInterval(other.m_blinkInterval),
      m_historyMax(other.m_historyMax),
      m_textEncoding(other.m_textEncoding) {
  ModifyUIFlag(uiFlagCanFocus, 0);
  // The font object is not copied but built again from the style, size and face just taken over.
  MakeFont();
  m_inputReady.Create(0);
  // Each console needs its own link; sharing the source's would send the copy's file faces to the
  // wrong console.
  m_fileLink = std::make_shared<FileLink>(this);
}

MGLSpriteConsole::~MGLSpriteConsole() {
  // No file face enters once the link is cut (they count themselves in
  // under its lock); readers blocked on the event wake, see the console
  // closing and leave before the event goes.
  {
    // Cutting the pointer and raising the closing flag under one hold means that whoever takes
    // this lock sees both or neither. The flag is also up before the signal below, so a woken
    // reader cannot find it still false and wait again.
    MSystem::SCriticalSection::AutoLock hold(&m_fileLink->lock);
    m_fileLink->console = nullptr;
    m_closing.store(true);
  }
  m_inputReady.SetSignal();
  while (m_waiters.load() > 0) platform::Sleep(1);
  m_inputReady.Close();
}

MGLObject* MGLSpriteConsole::Duplicate() {
  MGLSpriteConsole* copy;
  {
    // Held while the constructor reads the source, so that a SetFont on another thread cannot
    // leave the copy with half of the old font settings and half of the new.
    SyncLock lock(this);
    copy = new MGLSpriteConsole(*this);
  }
  if (!copy) return nullptr;
  CopySpriteTo(copy);
  return copy;
}

void MGLSpriteConsole::MakeFont() {
  MGLFontStyle style;
  style.nStyles = m_fontStyles;
  style.nSize = m_fontSize;
  style.strFace = m_fontFaceString.GetString();
  m_font.CreateFont(style);
}

// Affects text laid out from now on. Lines already laid keep their boxes, height and pixels until
// something lays them out again, so old and new fonts can stand on the screen together.
void MGLSpriteConsole::SetFont(const MGLFontStyle& style, int32_t lineHeight, uint32_t glyphColor) {
  SyncLock lock(this);
  m_fontStyles = style.nStyles;
  m_fontSize = style.nSize;
  m_fontFaceString.SetString(style.strFace ? style.strFace : MGLFontStyle::FixedPitchFont);
  // LayoutLine divides by the line height to count rows, so zero must never be stored.
  m_lineHeight = std::max(lineHeight, 1);
  m_glyphColor = glyphColor;
  MakeFont();
}

// Negative sizes become 0, and a width of 0 turns wrapping off in LayoutLine. Existing lines are
// not wrapped again for the new width.
void MGLSpriteConsole::SetSize(int32_t width, int32_t height, int32_t inputViewHeight) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  CreateBuffer(width, height, formatARGB, 32, 0, false, false, Buffer::kDefaultDeviceKind);
  {
    SyncLock lock(this);
    m_width = width;
    m_height = height;
    SetClickableRect(MGLImageRect(0, 0, width, height));
    // The input view is the height in which EnsureCursorVisible keeps the cursor row. Zero picks
    // the default: the full height, or half of it on Android, so 720 gives 360 there, which leaves
    // the lower half free for an on-screen keyboard.
    m_inputViewHeight = inputViewHeight != 0 ? inputViewHeight : IsAndroid() ? height / 2 : height;
  }
  PostUpdate(nullptr);
}

int32_t MGLSpriteConsole::ViewWidth() { return m_width; }
int32_t MGLSpriteConsole::ViewHeight() { return m_height; }

// --- Lines --------------------------------------------------------------------------

MGLSpriteConsole::Line* MGLSpriteConsole::GetLastLine(int32_t* index) {
  // An unfinished last line is continued; a new one is started only after the last has ended or
  // when there is none.
  if (!m_lines.empty() && !m_lines.back()->ended) {
    *index = int32_t(m_lines.size() - 1);
    return m_lines.back().get();
  }
  if (m_lines.size() >= m_maxLines) {
    // Room is made for the line about to be added. With 1000 lines and a limit of 1000, drop is 1;
    // if the limit has since been lowered to 900, drop is 101.
    const size_t drop = m_lines.size() - m_maxLines + 1;
    m_lines.erase(m_lines.begin(), m_lines.begin() + ptrdiff_t(drop));
    if (m_inputLine < int32_t(drop)) {
      m_inputLine = 0;
      m_inputCursor = 0;
    } else {
      m_inputLine -= int32_t(drop);
    }
  }
  auto line = std::make_unique<Line>();
  line->height = m_lineHeight;
  m_lines.push_back(std::move(line));
  *index = int32_t(m_lines.size() - 1);
  return m_lines.back().get();
}

// An index equal to the line count is accepted and gets a fresh line. That happens when Clear
// empties the list during an input: the index is 0, the count is 0, and typing goes on in the new
// line. Any other index outside the list gives null. The caller must hold the sprite lock.
MGLSpriteConsole::Line* MGLSpriteConsole::GetInputLineLocked() {
  if (m_inputLine >= 0 && size_t(m_inputLine) < m_lines.size()) return m_lines[size_t(m_inputLine)].get();
  if (m_inputLine >= 0 && size_t(m_inputLine) == m_lines.size()) {
    auto line = std::make_unique<Line>();
    line->height = m_lineHeight;
    m_lines.push_back(std::move(line));
    return m_lines.back().get();
  }
  return nullptr;
}

// Adds up the heights of the lines before index, since wrapped lines differ in height. An index
// past the end gives the height of all lines, which TotalHeight relies on. The cost grows with the
// number of lines.
int32_t MGLSpriteConsole::LineTop(uint32_t index) const {
  int64_t top = 0;
  for (uint32_t i = 0; i < index && i < m_lines.size(); ++i) top += m_lines[i]->height;
  return Sat(top);
}

int32_t MGLSpriteConsole::TotalHeight() const { return LineTop(uint32_t(m_lines.size())); }

void MGLSpriteConsole::PostLine(uint32_t index) {
  if (index >= m_lines.size()) return;
  // The rectangle is in view coordinates, so the scroll position is taken off. It is kept at least
  // one pixel wide and high, so it is never an empty rectangle.
  const MGLImageRect rect(0, Sat(int64_t(LineTop(index)) - m_scrollY), std::max(m_width, 1),
                          std::max(m_lines[index]->height, 1));
  PostUpdate(&rect);
}

// Renders text[boxes.size() ..] (everything when appendOnly is false) and
// adds the pictures to the line image, which grows to their union. Stops
// before a glyph that would open row maxRows + 1; true when it stopped so
// (the boxes then cover less than the text).
bool MGLSpriteConsole::LayoutLine(Line* line, bool appendOnly, int32_t maxRows) {
  bool cut = false;
  const int32_t rowHeight = m_lineHeight;
  // More boxes than units means text was removed since the last layout, so appending would start
  // from wrong positions; everything is laid out anew. Otherwise the kept pen position continues
  // where the last call stopped.
  if (!appendOnly || line->boxes.size() > line->text.size()) {
    line->boxes.clear();
    line->penX = line->penY = 0;
    line->left = line->top = line->right = line->bottom = 0;
    line->image.ReleaseBuffer();
  }
  struct Picture {
    char16_t code;
    int32_t x, y, w, h;
  };
  std::vector<Picture> pictures;
  const int32_t width = ViewWidth();
  const size_t first = line->boxes.size();
  line->boxes.reserve(line->text.size());
  // Each unit laid gets exactly one box, even when nothing is drawn for it. That keeps boxes and
  // text on the same index, which the cursor code uses, and makes boxes.size() the number of units
  // laid, which Write uses after a cut.
  for (size_t i = first; i < line->text.size(); ++i) {
    const char16_t ch = line->text[i];
    MGLFontMetrics m;
    // A glyph box above the cap (a font file may claim any) is not drawn.
    if (ch < 0x20 || m_font.GetMetrics(nullptr, 0, &m, ch) != 0 || m.wGlyph > kMaxFontGlyphSide ||
        m.hGlyph > kMaxFontGlyphSide) {
      // Control units such as the tab that Write stores, and glyphs without usable metrics, get a
      // box of zero width: they take an index but move nothing.
      line->boxes.push_back({line->penX, line->penY, 0, rowHeight});
      continue;
    }
    const int32_t advance = std::max(m.nAdvance, 0);
    // Wraps when the glyph would cross the right edge: width 100, pen at 96 and advance 8 make
    // 104, so a new row starts. The test for a pen above 0 lets a glyph wider than the view stand
    // alone at the start of a row; without it no call could ever place that glyph.
    if (width > 0 && line->penX > 0 && int64_t(line->penX) + advance > width) {
      // The row now being filled is penY / rowHeight + 1: with rows of 20 and the pen at 40 it is
      // row 3, so a limit of 3 stops here, before the unit gets a box.
      if (int64_t(line->penY) / rowHeight + 1 >= maxRows) {
        cut = true;
        break;
      }
      line->penX = 0;
      line->penY = Sat(int64_t(line->penY) + rowHeight);
    }
    line->boxes.push_back({line->penX, line->penY, advance, rowHeight});
    // A glyph without pixels, such as a space, needs its box and advance but no picture.
    if (m.wGlyph > 0 && m.hGlyph > 0)
      pictures.push_back({ch, Sat(int64_t(line->penX) + m.xGlyph), Sat(int64_t(line->penY) + m.yGlyph), m.wGlyph,
                          m.hGlyph});
    line->penX = Sat(int64_t(line->penX) + advance);
  }
  line->height = Sat(int64_t(line->penY) + rowHeight);
  line->needsLayout = false;

  if (!pictures.empty()) {
    // An empty rectangle means the line has no image yet. The limits then start from the extremes,
    // so that the first glyph sets them all.
    const bool had = line->right > line->left && line->bottom > line->top;
    int32_t l = had ? line->left : INT32_MAX, t = had ? line->top : INT32_MAX;
    int32_t r = had ? line->right : INT32_MIN, b = had ? line->bottom : INT32_MIN;
    for (const Picture& p : pictures) {
      l = std::min(l, p.x);
      t = std::min(t, p.y);
      r = std::max(r, Sat(int64_t(p.x) + p.w));
      b = std::max(b, Sat(int64_t(p.y) + p.h));
    }
    // Glyph offsets come from font files: a union no image can hold leaves
    // the line without pictures, as an image that cannot be made does.
    if (int64_t(r) - l > mglImageMaxSide || int64_t(b) - t > mglImageMaxSide) {
      line->image.ReleaseBuffer();
      line->left = line->top = line->right = line->bottom = 0;
      return cut;
    }
    const int32_t w = r - l, h = b - t;
    if (!had || l != line->left || t != line->top || r != line->right || b != line->bottom) {
      // The union grew: a new image with the old pixels moved into place.
      std::vector<uint32_t> old;
      const int32_t ow = had ? line->right - line->left : 0, oh = had ? line->bottom - line->top : 0;
      if (had) {
        old.assign(size_t(ow) * size_t(oh), 0);
        MGLImageBuffer src;
        // This read lock ends with the enclosing block, before CreateImage below replaces the
        // buffer it refers to. If it cannot be had, the old pixels stay zero and the earlier
        // glyphs turn transparent, while their boxes remain.
        MGLImageBufferLock lock(&line->image, src, MGLImageObject::lockRead);
        if (lock.IsLocked() && src.info.width == ow && src.info.height == oh)
          for (int32_t y = 0; y < oh; ++y)
            std::memcpy(&old[size_t(y) * size_t(ow)], src.pixels + ptrdiff_t(y) * src.info.pitchLine,
                        size_t(ow) * 4);
      }
      if (line->image.CreateImage(w, h, formatARGB, 32, 0) != 0) {
        line->left = line->top = line->right = line->bottom = 0;
        return cut;
      }
      MGLImageBuffer dst;
      MGLImageBufferLock lock(&line->image, dst, MGLImageObject::lockWrite);
      if (!lock.IsLocked()) return cut;
      // Cleared first, because the copy below covers only the old rectangle and the blending
      // further down reads what is already there.
      for (int32_t y = 0; y < h; ++y) std::memset(dst.pixels + ptrdiff_t(y) * dst.info.pitchLine, 0, size_t(w) * 4);
      // Old pixels move by the change of the top-left corner. If left was 2 and is now 0, each row
      // lands 2 pixels, that is 8 bytes, further right.
      if (had)
        for (int32_t y = 0; y < oh; ++y)
          std::memcpy(dst.pixels + ptrdiff_t(y + line->top - t) * dst.info.pitchLine + ptrdiff_t(line->left - l) * 4,
                      &old[size_t(y) * size_t(ow)], size_t(ow) * 4);
      line->left = l;
      line->top = t;
      line->right = r;
      line->bottom = b;
    }
    // The drawing offset is the corner of the union, not the pen: a glyph that reaches left of its
    // pen position makes it negative, and PaintChildren adds it back.
    line->x = line->left;
    line->y = line->top;
    MGLImageBuffer dst;
    MGLImageBufferLock lock(&line->image, dst, MGLImageObject::lockWrite);
    if (lock.IsLocked()) {
      std::vector<uint8_t> coverage;
      const uint32_t ca = m_glyphColor >> 24, cr = (m_glyphColor >> 16) & 0xFF, cg = (m_glyphColor >> 8) & 0xFF,
                     cb = m_glyphColor & 0xFF;
      for (const Picture& p : pictures) {
        coverage.assign(size_t(p.w) * size_t(p.h), 0);
        MGLFontMetrics m;
        // This second call has a buffer and fills in the coverage; the call in the layout loop had
        // none and asked for the metrics alone. A glyph that fails here is left out, but its box
        // stays.
        if (m_font.GetMetrics(coverage.data(), coverage.size(), &m, p.code) != 0) continue;
        // Bounded by the size recorded during layout, because the union, and so the image, was
        // measured from it.
        const int32_t gw = std::min(m.wGlyph, p.w), gh = std::min(m.hGlyph, p.h);
        for (int32_t y = 0; y < gh; ++y) {
          uint32_t* row = reinterpret_cast<uint32_t*>(dst.pixels + ptrdiff_t(p.y - line->top + y) * dst.info.pitchLine) +
                          (p.x - line->left);
          const uint8_t* cov = &coverage[size_t(y) * size_t(m.wGlyph)];
          for (int32_t x = 0; x < gw; ++x) {
            const uint32_t c = cov[x];
            if (!c) continue;
            // Source-over blending with premultiplied colour. White at full alpha and coverage 128
            // gives a = 128 and k = 127; on an empty pixel each channel becomes 128. The same sum
            // lets overlapping glyphs build on each other instead of erasing one another.
            const uint32_t a = ca * c / 255, k = 255 - a, d = row[x];
            const uint32_t oa = a + ((d >> 24) * k) / 255;
            const uint32_t or_ = cr * a / 255 + (((d >> 16) & 0xFF) * k) / 255;
            const uint32_t og = cg * a / 255 + (((d >> 8) & 0xFF) * k) / 255;
            const uint32_t ob = cb * a / 255 + ((d & 0xFF) * k) / 255;
            row[x] = std::min(oa, 255u) << 24 | std::min(or_, 255u) << 16 | std::min(og, 255u) << 8 | std::min(ob, 255u);
          }
        }
      }
    }
  } else if (line->boxes.empty()) {
    line->x = line->y = 0;
  }
  return cut;
}

// --- Output -------------------------------------------------------------------------

void MGLSpriteConsole::Write(const char16_t* text) {
  if (!text) return;
  {
    SyncLock lock(this);
    const char16_t* p = text;
    std::vector<const char16_t*> source;  // where each unit appended here came from
    while (*p) {
      int32_t index = 0;
      Line* line = GetLastLine(&index);
      bool reset = false;
      size_t base = line->text.size();
      source.clear();
      // Gathers one line's worth of units, then lays them out in a single call. source runs
      // parallel to the units added after base, so a cut can be traced back to the place in the
      // input text.
      while (*p) {
        const char16_t ch = *p;
        if (ch >= 0x20 || ch == u'\t') {
          // A carriage return takes effect only when more text follows. "50%", CR, "60%" leaves
          // "60%", while CR LF ends the line with its text kept, since LF never gets here.
          if (line->crPending) {
            line->text.clear();
            line->crPending = false;
            reset = true;
            base = 0;
            source.clear();
          }
          if (int32_t(line->text.size()) >= kMaxLineUnits) {
            line->ended = true;  // an endless line is cut; the rest goes on the next
            break;
          }
          line->text.push_back(ch);
          source.push_back(p);
        } else if (ch == u'\n') {
          line->ended = true;
          ++p;
          break;
        } else if (ch == u'\r') {
          // Only noted here; clearing at once would lose the text of every line that ends in CR
          // LF.
          line->crPending = true;
        }
        ++p;
      }
      // After a reset the old boxes belong to text that is gone, so the line is laid out in full;
      // otherwise only the new units are.
      if (LayoutLine(line, !reset, kMaxLineRows)) {
        // Past the row limit: the units not laid go on the next line.
        const size_t laid = line->boxes.size();
        if (laid >= base) {
          // Goes back to the first unit that found no room. With base 10 and 90 boxes, units 10 to
          // 89 are kept and p returns to source[80]. A line feed already passed is then read again
          // and ends the later line.
          if (laid - base < source.size()) p = source[laid - base];
          line->text.resize(laid);
        } else {
          // Typed input had filled the rows already: all of this goes on.
          if (!source.empty()) p = source[0];
          line->text.resize(base);
        }
        line->crPending = false;
        line->ended = true;
      }
      // Everything up to the mark counts as output, which Backspace and history recall leave
      // alone.
      line->mark = int32_t(line->text.size());
      // While no input is open, the input position follows the output, so the cursor stands at its
      // end. During an input it is left where the user is typing.
      if (m_inputDepth.load() == 0) {
        m_inputLine = index;
        m_inputCursor = line->mark;
      }
      PostLine(uint32_t(index));
    }
  }
  PostUpdate(nullptr);
  SyncLock lock(this);
  const int32_t view = ViewHeight();
  if (view > 0) {
    const int32_t total = TotalHeight();
    // Follows the output by bringing the end of the text to the bottom of the view: total 500,
    // view 300 and scroll 100 leave 400 to show, so the scroll becomes 200. If the end is in view
    // already, nothing moves.
    if (int64_t(total) - m_scrollY > view) m_scrollY = total - view;
  }
}

// Tells how many bytes at the end form the start of a character or escape sequence that is not
// complete yet. WriteBytes holds them back, so a character split between two writes is not decoded
// in halves.
uint32_t MGLSpriteConsole::IncompleteTail(int32_t encoding, const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return 0;
  switch (encoding) {
    case MSystem::encodingShiftJIS: {
      uint32_t i = 0;
      // Must walk from the front: a trail byte can have the same value as a lead byte, so the last
      // byte alone does not tell which it is.
      while (i < size) {
        const uint8_t c = data[i];
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 == size) return 1;
        i += lead ? 2 : 1;
      }
      return 0;
    }
    case MSystem::encodingEUCJP: {
      uint32_t i = 0;
      while (i < size) {
        const uint8_t c = data[i];
        const uint32_t n = c == 0x8F ? 3 : (c == 0x8E || (c >= 0xA1 && c <= 0xFE)) ? 2 : 1;
        // A three-byte character can be short by one or two bytes; what is there of it is kept.
        if (i + n > size) return size - i;
        i += n;
      }
      return 0;
    }
    case MSystem::encodingISO2022JP: {
      // An escape sequence cut short (they are three or four bytes).
      for (uint32_t back = 1; back <= kMaxTailBytes && back <= size; ++back)
        if (data[size - back] == 0x1B) {
          const uint8_t* e = data + size - back;
          const uint32_t need = (back >= 2 && e[1] == '$' && back >= 3 && e[2] == '(') ? 4 : 3;
          // The sequence takes four bytes when it starts with ESC $ ( and three otherwise. ESC $
          // at the end keeps 2 bytes, and ESC $ B is complete and keeps none.
          return back < need ? back : 0;
        }
      return 0;
    }
    case MSystem::encodingUTF16: {
      if (size & 1) {
        if (size >= 3) {
          const uint16_t u = uint16_t(data[size - 3] | data[size - 2] << 8);
          // The odd last byte is half a unit. If the unit before it is a high surrogate, its
          // partner is the one cut short, so all 3 bytes wait together.
          if (u >= 0xD800 && u <= 0xDBFF) return 3;
        }
        return 1;
      }
      const uint16_t u = uint16_t(data[size - 2] | data[size - 1] << 8);
      return (u >= 0xD800 && u <= 0xDBFF) ? 2 : 0;
    }
    default: {
      // UTF-8: find the last lead byte within reach and check its length.
      for (uint32_t back = 1; back <= 4 && back <= size; ++back) {
        const uint8_t c = data[size - back];
        if ((c & 0xC0) == 0x80) continue;
        const uint32_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // E3 81 at the end: 81 is a continuation byte, then E3 at back 2 asks for 3 bytes, so 2
        // are kept. With all three bytes present n equals back and nothing is kept.
        return n > back && back <= kMaxTailBytes ? back : 0;
      }
      return 0;
    }
  }
}

void MGLSpriteConsole::WriteBytes(const void* data, uint32_t size, ByteTail* tail) {
  if (!data && size) return;
  const int32_t encoding = m_textEncoding;
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(tail->count) + size);
  // The bytes held back last time go in front of the new ones, so the character they began is
  // completed before anything is decoded.
  bytes.insert(bytes.end(), tail->bytes, tail->bytes + tail->count);
  if (size) bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  const uint32_t keep = IncompleteTail(encoding, bytes.data(), uint32_t(bytes.size()));
  const uint32_t whole = uint32_t(bytes.size()) - keep;
  tail->count = keep;
  if (keep) std::memcpy(tail->bytes, bytes.data() + whole, keep);
  // All that arrived is still the beginning of one character; it waits in the tail for the next
  // call.
  if (whole == 0) return;
  MSystem::SString text;
  MSystem::DecodeText(text, encoding, bytes.data(), int32_t(whole));
  Write(text.GetString());
}

uint32_t MGLSpriteConsole::WriteBytes(const void* data, uint32_t size) {
  SyncLock lock(this);  // the tail is shared by every writer of the console
  WriteBytes(data, size, &m_tail);
  // Bytes kept in the tail count as written, so a caller that loops on the result does not send
  // them a second time.
  return size;
}

void MGLSpriteConsole::Clear() {
  {
    SyncLock lock(this);
    m_lines.clear();
    m_inputLine = m_inputCursor = 0;
    m_scrollY = 0;
  }
  PostUpdate(nullptr);
}

// --- Input --------------------------------------------------------------------------

// Asks the window of the window sprite above for the on-screen keyboard.
void MGLSpriteConsole::RequestSoftKeyboard() {
  MGLSprite* walk = this;
  // Walks up the parents to the first window sprite. The bound ends the walk even if the parent
  // links form a ring, and without a window sprite above nothing happens.
  for (int depth = 0; walk && depth < 4096; ++depth) {
    if (walk->IsKindOf(&MGLWindowSprite::m_RuntimeClass)) {
      if (MGLAbstractWindow* window = static_cast<MGLWindowSprite*>(walk)->GetWindow())
        window->SetOptionalFlags(window->GetOptionalFlags() | kWindowOptionSoftKeyboard);
      return;
    }
    walk = walk->GetParent();
  }
}

int32_t MGLSpriteConsole::BeginEndInput(bool begin) {
  if (begin) {
    // Calls nest: only the first begin sets up the line and only the end that brings the depth to
    // 0 repaints the cursor. The new depth is returned in both directions.
    const int32_t depth = m_inputDepth.fetch_add(1) + 1;
    if (depth > 1) return depth;
    if (IsAndroid()) RequestSoftKeyboard();
    SyncLock lock(this);
    int32_t index = 0;
    Line* line = GetLastLine(&index);
    m_inputLine = index;
    // Output already on the line, such as a prompt, lies before the mark, so it cannot be deleted
    // with Backspace and is not sent on Enter.
    line->mark = int32_t(line->text.size());
    m_inputCursor = line->mark;
    EnsureCursorVisible();
    m_historyPos = -1;
    return depth;
  }
  const int32_t depth = m_inputDepth.fetch_sub(1) - 1;
  if (depth != 0) return depth;
  SyncLock lock(this);
  PostCursor();
  return depth;
}

uint32_t MGLSpriteConsole::ReadInput(void* buffer, uint32_t size) {
  SyncLock lock(this);
  const uint32_t n = buffer && size ? m_inputQueue.Read(buffer, size) : 0;
  // The event stays signalled while bytes remain, so a reader with a small buffer finds the rest
  // without waiting. Checking and resetting under the lock TypeText holds while it writes and
  // signals keeps new input from being lost in between.
  if (m_inputQueue.GetQueuedBytes() == 0) m_inputReady.ResetSignal();
  return n;
}

int32_t MGLSpriteConsole::WaitForInput(int64_t timeoutMs) {
  // Results 0 and 4 pass through, and everything else becomes 1. The sprite lock is not taken,
  // since TypeText needs it to deliver the input waited for.
  const int32_t r = m_inputReady.Wait(timeoutMs);
  return r == 0 || r == 4 ? r : 1;
}

void MGLSpriteConsole::AddHistory(const char16_t* text) {
  if (!text) return;
  SyncLock lock(this);
  const std::u16string entry(text);
  auto it = std::find(m_history.begin(), m_history.end(), entry);
  if (it != m_history.end()) {
    // An entry already known moves to the front instead of appearing twice: a, b, c with c added
    // becomes c, a, b. Index 0 is thus the newest entry.
    std::rotate(m_history.begin(), it, it + 1);
    return;
  }
  m_history.insert(m_history.begin(), entry);
  if (m_history.size() > m_historyMax) m_history.resize(m_historyMax);
}

void MGLSpriteConsole::SetHistoryMax(uint32_t n) {
  SyncLock lock(this);
  m_historyMax = n;
  if (m_history.size() > n) m_history.resize(n);
}

bool MGLSpriteConsole::TypeText(const char16_t* text) {
  if (!text) return false;
  SyncLock lock(this);
  // Without an open input the text is refused, and OnChar passes this false on to its caller.
  if (m_inputDepth.load() <= 0) return false;
  Line* line = GetInputLineLocked();
  if (!line) return false;
  const char16_t* p = text;
  for (;;) {
    const char16_t* q = p;
    while (*q && *q != u'\r' && *q != u'\n') ++q;
    if (q > p) {
      const size_t length = line->text.size();
      // Text goes in at the cursor, but never before the mark, even if output has moved the mark
      // since the cursor was last set.
      const size_t at = std::clamp<int64_t>(m_inputCursor, line->mark, int64_t(length));
      line->text.insert(at, p, size_t(q - p));
      m_inputCursor = int32_t(at + size_t(q - p));
      // Text added at the very end needs only its own glyphs drawn. An insertion further in shifts
      // what follows, so the line is laid out in full. Typed text has no row limit.
      LayoutLine(line, at == length && !line->crPending, INT32_MAX);
      PostLine(uint32_t(m_inputLine));
    }
    if (!*q) break;
    // Enter: the typed part goes to the readers.
    const size_t mark = std::min<size_t>(size_t(std::max(line->mark, 0)), line->text.size());
    std::u16string typed = line->text.substr(mark);
    typed.push_back(u'\n');
    MSystem::SArray<unsigned char> bytes;
    // The line feed is added before encoding, so readers get complete lines in the console's text
    // encoding, whichever of CR, LF or CR LF ended the input.
    const int32_t n = MSystem::EncodeText(bytes, m_textEncoding, typed.c_str(), int32_t(typed.size()));
    if (n > 0) m_inputQueue.Write(bytes.GetData(), uint32_t(n));
    m_inputReady.SetSignal();
    line->mark = int32_t(line->text.size());
    line->ended = true;
    int32_t index = 0;
    // The old line has just ended, and GetLastLine may also drop lines from the front, so both the
    // pointer and the index have to be fetched again.
    line = GetLastLine(&index);
    m_inputLine = index;
    m_inputCursor = 0;
    m_historyPos = -1;
    p = q + 1;
    if (*q == u'\r' && *p == u'\n') ++p;  // CR LF is one Enter
  }
  EnsureCursorVisible();
  PostCursor();
  return true;
}

// Swaps the typed part for text and puts the cursor at its end. What lies before the mark stays.
void MGLSpriteConsole::ReplaceInput(Line* line, const char16_t* text) {
  const size_t mark = std::min<size_t>(size_t(std::max(line->mark, 0)), line->text.size());
  line->text.resize(mark);
  line->text += text;
  m_inputCursor = int32_t(line->text.size());
  LayoutLine(line, false, INT32_MAX);
  PostLine(uint32_t(m_inputLine));
}

// --- Cursor and scrolling -------------------------------------------------------------

bool MGLSpriteConsole::GetCharRectInLine(int32_t lineIndex, int32_t index, MGLImageRect* rect) {
  // Callers such as UpdateFrame already hold this lock, so it has to allow repeated holds by one
  // thread.
  SyncLock lock(this);
  if (lineIndex < 0 || size_t(lineIndex) >= m_lines.size() || !rect) return false;
  const Line& line = *m_lines[size_t(lineIndex)];
  const int32_t top = Sat(int64_t(LineTop(uint32_t(lineIndex))) - m_scrollY);
  // A line without boxes still needs a place for the cursor: a bar 2 wide at its left edge.
  if (line.boxes.empty()) {
    *rect = MGLImageRect(0, top, 2, m_lineHeight);
    return true;
  }
  if (index >= 0 && size_t(index) < line.boxes.size()) {
    const GlyphBox& b = line.boxes[size_t(index)];
    *rect = MGLImageRect(b.x, Sat(int64_t(b.y) + top), b.w, b.h);
  } else {
    // An index outside the boxes means the place after the last glyph: a last box at x 40 with
    // width 8 gives a bar 2 wide at 48.
    const GlyphBox& b = line.boxes.back();
    *rect = MGLImageRect(Sat(int64_t(b.x) + b.w), Sat(int64_t(b.y) + top), 2, b.h);
  }
  return true;
}

bool MGLSpriteConsole::CursorRect(MGLImageRect* rect) { return GetCharRectInLine(m_inputLine, m_inputCursor, rect); }

void MGLSpriteConsole::PostCursor() {
  MGLImageRect rect;
  if (CursorRect(&rect)) PostUpdate(&rect);
}

void MGLSpriteConsole::EnsureCursorVisible() {
  SyncLock lock(this);
  if (m_inputLine >= 0 && size_t(m_inputLine) < m_lines.size()) {
    const Line& line = *m_lines[size_t(m_inputLine)];
    int64_t y = LineTop(uint32_t(m_inputLine));
    if (!line.boxes.empty())
      y += line.boxes[std::min<size_t>(size_t(std::max(m_inputCursor, 0)), line.boxes.size() - 1)].y;
    if (y >= m_scrollY) {
      // Scrolls by as little as needed. A row at 400 with height 20 and an input view of 300 sets
      // the scroll to 120, which puts the row at the bottom; a row above the view is moved to its
      // top instead.
      if (y + m_lineHeight - m_scrollY > m_inputViewHeight) m_scrollY = Sat(y + m_lineHeight - m_inputViewHeight);
    } else {
      m_scrollY = Sat(y);
    }
  }
  PostUpdate(nullptr);
}

void MGLSpriteConsole::ClampScroll() {
  if (m_scrollY < 0) m_scrollY = 0;
  // The limit is the top of the last line, not the total height less the view, so the text can be
  // scrolled until only its last line shows at the top.
  const int32_t last = m_lines.empty() ? 0 : LineTop(uint32_t(m_lines.size() - 1));
  if (m_scrollY > last) m_scrollY = last;
}

bool MGLSpriteConsole::OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) {
  if (MGLSprite::OnMouseWheel(delta, x, y, flags)) return true;
  if (m_scrollMode & scrollWheel) {
    {
      SyncLock lock(this);
      // A delta of 256 moves by one line height, and a positive delta goes back to earlier text:
      // with height 20 the scroll drops by 20. The multiplication comes first, so smaller deltas
      // still move by part of a line.
      m_scrollY = Sat(int64_t(m_scrollY) + int64_t(delta) * m_lineHeight / -256);
      ClampScroll();
    }
    PostUpdate(nullptr);
  }
  return false;
}

bool MGLSpriteConsole::OnLButtonDown(double x, double y, uint64_t flags) {
  MGLSprite::OnLButtonDown(x, y, flags);  // takes the key focus
  if (!(m_scrollMode & scrollDrag)) return false;
  {
    SyncLock lock(this);
    // Moves are measured from the scroll and pointer positions stored here, not from the previous
    // move, so rounding does not add up over a long drag.
    m_dragStartScroll = m_scrollY;
    m_dragStartX = x;
    m_dragStartY = y;
    m_dragging = true;
    m_dragMoved = false;
  }
  SetMouseCapture();
  return true;
}

bool MGLSpriteConsole::OnMouseMove(double x, double y, uint64_t flags) {
  if (!m_dragging) return MGLSprite::OnMouseMove(x, y, flags);
  {
    SyncLock lock(this);
    const double dy = y - m_dragStartY;
    // Once the pointer has strayed more than 8 units up or down, the press counts as a drag for
    // good, even if it returns. OnLButtonUp uses this to tell a tap from a drag.
    if (std::fabs(dy) > 8) m_dragMoved = true;
    // The text follows the pointer: starting at scroll 100, a move 30 down gives 70 and shows
    // earlier lines.
    m_scrollY = Sat(int64_t(m_dragStartScroll) - int64_t(std::llround(dy)));
    ClampScroll();
  }
  PostUpdate(nullptr);
  return true;
}

bool MGLSpriteConsole::OnLButtonUp(double, double, uint64_t) {
  if (!m_dragging) return false;
  // A tap during an open input brings the on-screen keyboard back, which the user may have closed;
  // a drag does not.
  if (IsAndroid() && m_inputDepth.load() > 0 && !m_dragMoved) RequestSoftKeyboard();
  ReleaseMouseCapture();
  m_dragging = false;
  return false;
}

void MGLSpriteConsole::OnMouseLeave(uint64_t flags) {
  if (m_dragging) {
    m_dragging = false;
    ReleaseMouseCapture();
  }
  MGLSprite::OnMouseLeave(flags);
}

// --- Keys and characters --------------------------------------------------------------

bool MGLSpriteConsole::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if (MGLSprite::OnKeyDown(vkey, flags)) return true;
  SyncLock lock(this);
  if (m_inputLine < 0 || size_t(m_inputLine) >= m_lines.size()) return false;
  Line* line = m_lines[size_t(m_inputLine)].get();
  // Posted before the cursor moves, so that its old place is repainted as well.
  PostCursor();
  if (flags & kSecondCodeMask) return false;
  const int32_t length = int32_t(line->text.size());
  switch (vkey) {
    case platform::VK_BACK:
      // Removes the unit before the cursor, but only after the mark, so output on the same line
      // stays.
      if (line->mark < m_inputCursor && m_inputCursor <= length) {
        line->text.erase(size_t(m_inputCursor - 1), 1);
        --m_inputCursor;
        LayoutLine(line, false, INT32_MAX);
        PostLine(uint32_t(m_inputLine));
      }
      return true;
    case platform::VK_LEFT:
      if (m_inputCursor > line->mark) --m_inputCursor;
      return true;
    case platform::VK_RIGHT:
      if (m_inputCursor < length) ++m_inputCursor;
      return true;
    case platform::VK_DELETE:
      if (m_inputCursor >= 0 && m_inputCursor < length) {
        line->text.erase(size_t(m_inputCursor), 1);
        LayoutLine(line, false, INT32_MAX);
        PostLine(uint32_t(m_inputLine));
      }
      return true;
    case platform::VK_UP:
      // Position -1 means no entry is chosen. Up then takes 0, the newest, and goes on to older
      // ones until the last; Down comes back as far as 0 and stops there.
      if (m_historyPos < int32_t(m_history.size()) - 1) {
        m_historyPos = std::max(m_historyPos + 1, 0);
        ReplaceInput(line, m_history[size_t(m_historyPos)].c_str());
      }
      return true;
    case platform::VK_DOWN:
      if (m_historyPos >= 1) {
        --m_historyPos;
        ReplaceInput(line, m_history[size_t(m_historyPos)].c_str());
      }
      return true;
    default:
      return false;
  }
}

bool MGLSpriteConsole::OnKeyUp(uint64_t vkey, uint64_t flags) {
  if (MGLSprite::OnKeyUp(vkey, flags)) return true;
  if (flags & kSecondCodeMask) return false;
  // Claims the release of the same keys OnKeyDown handles, so that both halves of a key press are
  // answered alike.
  switch (vkey) {
    case platform::VK_BACK:
    case platform::VK_LEFT:
    case platform::VK_UP:
    case platform::VK_RIGHT:
    case platform::VK_DOWN:
    case platform::VK_DELETE:
      return true;
    default:
      return false;
  }
}

bool MGLSpriteConsole::OnChar(uint32_t code) {
  if (MGLSprite::OnChar(code)) return true;
  // Other control codes are swallowed. Backspace, for example, also arrives as a character, but
  // its work is done in OnKeyDown.
  if (code < 32 && code != u'\n' && code != u'\r') return true;
  char16_t units[3] = {};
  if (code > 0xFFFF && code <= 0x10FFFF) {
    // Codes above FFFF become a surrogate pair: 1F600 less 10000 is F600, which gives D83D and
    // DE00. The third array element stays zero and ends the string.
    units[0] = char16_t(0xD800 + ((code - 0x10000) >> 10));
    units[1] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else if (code <= 0xFFFF) {
    units[0] = char16_t(code);
  } else {
    return true;
  }
  return TypeText(units);
}

bool MGLSpriteConsole::OnStartComposition(MGLSpriteKeyListener::StartComposition* start) {
  if (MGLSprite::OnStartComposition(start)) return true;
  MGLImageRect cursor;
  // Without a cursor rectangle there is no place to offer for the composition, so the request is
  // left unanswered.
  if (!start || !CursorRect(&cursor)) return false;
  using Start = MGLSpriteKeyListener::StartComposition;
  start->nFlags = 7;
  MGLDoublePoint p{double(cursor.x), double(cursor.y)};
  // The composition start is given in global coordinates, so the corner of the cursor is converted
  // from the console's own before it is cut to whole numbers.
  LocalToGlobal(&p);
  start->ptStart = MGLPoint(int32_t(std::trunc(p.x)), int32_t(std::trunc(p.y)));
  MGLImageRect r(0, 0, m_width - 1, m_height - 1);
  LocalToGlobalRect(&r);
  start->rctArea = MGLImageRect(r.x, r.y, r.w - r.x + 1, r.h - r.y + 1);
  start->fsFontStyle.nStyles = m_fontStyles;
  start->fsFontStyle.nSize = m_fontSize;
  start->fsFontStyle.strFace = m_fontFaceString.GetString();
  static_cast<void>(Start::flagStart);
  return true;
}

bool MGLSpriteConsole::OnEndComposition() {
  MGLSprite::OnEndComposition();
  return true;
}

// The sprite's composition record carries finished results only.
bool MGLSpriteConsole::OnComposition(const MGLSpriteKeyListener::CompositionString* composition) {
  if (MGLSprite::OnComposition(composition)) return true;
  if (composition && composition->strComposition.GetTextLength()) TypeText(composition->strComposition.GetString());
  return true;
}

// --- Frame and painting -------------------------------------------------------------

void MGLSpriteConsole::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  SyncLock lock(this);
  MGLImageRect rect;
  if (CursorRect(&rect)) {
    // The phase runs in a circle: interval 1000, phase 900 and 200 elapsed give 100. The interval
    // is tested first because the remainder by 0 is undefined; without blinking the phase stays as
    // it is.
    if (m_blinkInterval > 0)
      m_blinkPhase = int32_t((int64_t(std::max(m_blinkPhase, 0)) + msecElapsed) % m_blinkInterval);
    PostUpdate(&rect);
  }
}

void MGLSpriteConsole::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  MGLSprite::PaintChildren(context, eye);
  if (!context) return;
  SyncLock lock(this);
  const int32_t view = m_height > 0 ? m_height : INT32_MAX;
  int64_t top = 0;
  for (const auto& entry : m_lines) {
    const Line& line = *entry;
    const int64_t shownTop = top - m_scrollY;
    top += line.height;
    // Lines wholly above or below the view are skipped, but top has already been moved on, so the
    // lines after them keep their places.
    if (top - m_scrollY < 0 || shownTop + line.y >= view) continue;
    if (line.right <= line.left || line.bottom <= line.top) continue;
    MGLPaintParam param;
    param.ptPaint = MGLPoint(line.x, Sat(shownTop + line.y));
    context->DrawImage(param, const_cast<MGLImage*>(&line.image), nullptr);
  }
  MGLImageRect cursor;
  if (CursorRect(&cursor)) {
    // The brightness rises and falls over one interval: with 1000, phase 250 gives 128, phase 500
    // gives 256 and phase 750 gives 384, folded back to 128. Without blinking, 256 stays 256 and
    // the cursor is fully lit.
    int64_t b = m_blinkInterval > 0 ? int64_t(m_blinkPhase) * 512 / m_blinkInterval : 256;
    if (b > 255) b = 512 - b;
    b = std::clamp<int64_t>(b, 0, 256);
    const uint32_t c = m_cursorColor;
    // Alpha is scaled together with the colour channels, so the cursor fades out as a whole
    // instead of turning dark.
    auto scale = [b](uint32_t v) { return uint32_t(int64_t(v) * b / 256); };
    const uint32_t argb = scale(c >> 24) << 24 | scale((c >> 16) & 0xFF) << 16 | scale((c >> 8) & 0xFF) << 8 |
                          scale(c & 0xFF);
    context->FillRectangle(cursor.x, cursor.y, cursor.w, cursor.h, argb, 0.0, 0);
  }
}

// --- Readers ------------------------------------------------------------------------

uint32_t MGLSpriteConsole::GetLineCount() {
  SyncLock lock(this);
  return uint32_t(m_lines.size());
}
std::u16string MGLSpriteConsole::GetLineText(uint32_t index) {
  SyncLock lock(this);
  // An index past the end gives an empty string, the same as an empty line; GetLineCount tells the
  // two apart.
  return index < m_lines.size() ? m_lines[index]->text : std::u16string();
}
bool MGLSpriteConsole::IsLineEnded(uint32_t index) {
  SyncLock lock(this);
  return index < m_lines.size() && m_lines[index]->ended;
}
int32_t MGLSpriteConsole::GetLineHeight(uint32_t index) {
  SyncLock lock(this);
  return index < m_lines.size() ? m_lines[index]->height : 0;
}
int32_t MGLSpriteConsole::GetInputLine() {
  SyncLock lock(this);
  return m_inputLine;
}
int32_t MGLSpriteConsole::GetInputCursor() {
  SyncLock lock(this);
  return m_inputCursor;
}
int32_t MGLSpriteConsole::GetScrollY() {
  SyncLock lock(this);
  return m_scrollY;
}
void MGLSpriteConsole::SetScrollY(int32_t y) {
  SyncLock lock(this);
  m_scrollY = y;
  // Any value may be passed, as it is brought into range here. No repaint is posted, unlike in the
  // mouse handlers.
  ClampScroll();
}
uint32_t MGLSpriteConsole::GetHistoryCount() {
  SyncLock lock(this);
  return uint32_t(m_history.size());
}
std::u16string MGLSpriteConsole::GetHistoryAt(uint32_t index) {
  SyncLock lock(this);
  return index < m_history.size() ? m_history[index] : std::u16string();
}
uint32_t MGLSpriteConsole::GetQueuedBytes() {
  SyncLock lock(this);
  return m_inputQueue.GetQueuedBytes();
}
MGLImage* MGLSpriteConsole::GetLineImage(uint32_t index, int32_t* x, int32_t* y) {
  SyncLock lock(this);
  if (index >= m_lines.size()) return nullptr;
  if (x) *x = m_lines[index]->x;
  if (y) *y = m_lines[index]->y;
  // The image still belongs to its line, and the lock ends on return: the pointer must not be used
  // after the line is dropped, as Clear or a full list in GetLastLine does.
  return &m_lines[index]->image;
}

}  // namespace MirelGL
