// The line-number column: hosting and listening to the edit sprite,
// layout, the digit pictures and the drawing of the numbers.
#include "common/mirelglx/sprite/mglx_sprite_edit_column.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "system/s_file_interface.h"

namespace MirelGL {

// Draws a gutter of line numbers beside a hosted edit sprite and keeps the two in step. The column
// replaces the edit sprite's listener with its own face, which passes notifications on to the
// former listener and marks the numbers dirty. Layout derives the gutter from the line count and
// digit widths, gives the edit sprite the remaining width and redraws when the column image
// changes size. Otherwise dirty numbers wait for the next FlushChildren, and PaintChildren puts
// the finished image on screen. Digits are rendered once per font, then composited, tinted if a
// column listener asks for a colour.
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEditColumn, "MirelGL::MGLSpriteEditColumn")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEditColumn::Listener, "MirelGL::MGLSpriteEditColumn::Listener")

namespace {

// Writes byte by byte so that the stream is little-endian on any host; 0x01020304 becomes 04 03 02
// 01, and -1 becomes four FF bytes.
void PutWord(uint8_t* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
}
int32_t GetWord(const uint8_t* p) {
  // Each byte is widened to uint32_t before the shift, since a promoted int shifted by 24 could
  // reach the sign bit.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Premultiplied "over" of src (w x h at (x, y)) onto dst, clipped.
void Composite(MGLImageObject* dstImage, MGLImageObject* srcImage, int32_t x, int32_t y, int32_t w, int32_t h) {
  MGLImageBuffer dst, src;
  MGLImageBufferLock dl(dstImage, dst, MGLImageObject::lockWrite);
  MGLImageBufferLock sl(srcImage, src, MGLImageObject::lockRead);
  if (!dl.IsLocked() || !sl.IsLocked()) return;
  // The caller's extent is cut to the source picture here; the target's edges are tested per row
  // and per pixel below, so x and y may be negative.
  w = std::min(w, src.info.width);
  h = std::min(h, src.info.height);
  for (int32_t j = 0; j < h; ++j) {
    const int32_t ty = y + j;
    if (ty < 0 || ty >= dst.info.height) continue;
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src.pixels + ptrdiff_t(j) * src.info.pitchLine);
    uint32_t* d = reinterpret_cast<uint32_t*>(dst.pixels + ptrdiff_t(ty) * dst.info.pitchLine);
    for (int32_t i = 0; i < w; ++i) {
      const int32_t tx = x + i;
      if (tx < 0 || tx >= dst.info.width) continue;
      const uint32_t c = s[i], a = c >> 24;
      // A pixel that is zero in all four channels would leave the target as it is, so it is
      // skipped.
      if (!a && !(c & 0xFFFFFF)) continue;
      const uint32_t k = 255 - a, o = d[tx];
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // Source plus target times (255 - alpha) / 255, for each channel. Source 0x80 with alpha
        // 128 over 0xFF gives 128 + 255 * 127 / 255 = 255.
        const uint32_t v = ((c >> shift) & 0xFF) + (((o >> shift) & 0xFF) * k) / 255;
        // The clamp keeps a source whose colour exceeds its alpha from carrying into the next
        // channel.
        out |= std::min(v, 255u) << shift;
      }
      d[tx] = out;
    }
  }
}

}  // namespace

void MGLSpriteEditColumn::ColumnParameter::Write(uint8_t out[kStreamSize]) const {
  PutWord(out, fontStyles);
  PutWord(out + 4, fontSize);
  // The slot of the face pointer is zero, as a pointer means nothing in a stream; WriteData stores
  // the face name as a string after this block.
  PutWord(out + 8, 0);
  PutWord(out + 12, minNumberWidth);
  PutWord(out + 16, leftMargin);
  PutWord(out + 20, rightMargin);
}

void MGLSpriteEditColumn::ColumnParameter::Read(const uint8_t in[kStreamSize]) {
  fontStyles = GetWord(in);
  fontSize = GetWord(in + 4);
  // Bytes 8 to 11 are ignored. The caller has to supply a face before the parameter is used, or
  // SetColumnFont falls back to the standard font.
  fontFace = nullptr;
  minNumberWidth = GetWord(in + 12);
  leftMargin = GetWord(in + 16);
  rightMargin = GetWord(in + 20);
}

uint32_t MGLSpriteEditColumn::Listener::GetLineNumberColor(MGLSpriteEditColumn*, MGLSpriteEdit*, int32_t, MGLImage*,
                                                           int32_t) {
  return kColorAsRendered;
}

// --- Lifecycle ----------------------------------------------------------------------

MGLSpriteEditColumn::MGLSpriteEditColumn() { ModifyUIFlag(uiFlagCanFocus, 0); }

// The base is default-constructed, so the copy starts at 0 x 0, without the other's listeners. It
// takes over the font and a duplicate of the edit sprite, which it owns even where the original
// does not own its own.
MGLSpriteEditColumn::MGLSpriteEditColumn(const MGLSpriteEditColumn& other) : MGLSprite() {
  ModifyUIFlag(uiFlagCanFocus, 0);
  ColumnParameter parameter = other.m_param;
  parameter.fontFace = other.m_fontFace.GetString();
  SetColumnFont(parameter);
  if (other.m_pEdit) {
    MGLObject* copy = other.m_pEdit->Duplicate();
    if (copy && copy->IsKindOf(&MGLSpriteEdit::m_RuntimeClass))
      AttachEdit(static_cast<MGLSpriteEdit*>(copy));
    else
      delete copy;
  }
}

// An edit sprite the column does not own stays among the children, which
// the sprite base releases as it holds them (a loaded column's child would
// otherwise be left to nobody).
MGLSpriteEditColumn::~MGLSpriteEditColumn() {
  if (m_bOwnsEdit) {
    DetachEdit();
  } else if (m_pEdit) {
    SyncLock lock(this);
    // The face is a member of this column and dies with it, so an edit sprite that lives on must
    // get its former listener back first.
    m_pEdit->SetListener(m_forwardListener.GetTarget());
    m_pEdit = nullptr;
  }
}

MGLObject* MGLSpriteEditColumn::Duplicate() {
  SyncLock lock(this);
  return new MGLSpriteEditColumn(*this);
}

// --- Hosting ------------------------------------------------------------------------

void MGLSpriteEditColumn::HostEdit(MGLSpriteEdit* edit, bool owned) {
  m_pEdit = edit;
  m_bOwnsEdit = owned;
  MGLSpriteEditListener* former = edit->GetListener();
  // The face must never become its own forward target, or each notification would call itself
  // without end. With no former listener, the forward target already set stays.
  if (former && former != &m_face) m_forwardListener = former;
  edit->SetListener(&m_face);
}

int32_t MGLSpriteEditColumn::AttachEdit(MGLSpriteEdit* edit) {
  if (!edit) return 1;
  // Detaching also releases the forward listener, even when no edit sprite is hosted, so
  // SetEditListener has an effect only when it is called after AttachEdit.
  DetachEdit();
  {
    SyncLock lock(this);
    AddChild(edit);
    HostEdit(edit, true);
  }
  Layout();
  return 0;
}

int32_t MGLSpriteEditColumn::DetachEdit() {
  MGLSpriteEdit* edit = nullptr;
  bool owned = false;
  {
    SyncLock lock(this);
    edit = m_pEdit;
    owned = m_bOwnsEdit;
    if (edit) {
      edit->SetListener(m_forwardListener.GetTarget());
      DetachChild(edit);
    }
    // The members are cleared under the lock and the sprite is deleted after it, so other holders
    // of the lock never see a pointer to a deleted edit sprite.
    m_pEdit = nullptr;
    m_bOwnsEdit = false;
    m_forwardListener.ReleaseReference();
  }
  if (edit && owned) delete edit;
  return 0;
}

void MGLSpriteEditColumn::SetEditListener(MSystem::SObject* listener) {
  SyncLock lock(this);
  m_forwardListener.SetReference(listener);
}

void MGLSpriteEditColumn::SetListener(MSystem::SObject* listener) {
  SyncLock lock(this);
  m_columnListener.SetReference(listener);
}

void MGLSpriteEditColumn::SetSize(int32_t width, int32_t height) {
  {
    SyncLock lock(this);
    // Negative sizes become 0, and Layout does nothing while either side is 0.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
  }
  Layout();
}

void MGLSpriteEditColumn::Invalidate() {
  // Only marks the numbers; FlushChildren draws them, so several calls before a flush cost one
  // drawing.
  m_bDirty = true;
  PostUpdate(nullptr);
}

// --- Digits and layout ----------------------------------------------------------------

void MGLSpriteEditColumn::SetColumnFont(const ColumnParameter& parameter) {
  {
    SyncLock lock(this);
    m_param = parameter;
    m_fontFace.SetString(parameter.fontFace ? parameter.fontFace : MGLFontStyle::StandardFont);
    // The stored parameter must point at the column's own string, because the caller's may be gone
    // after the call.
    m_param.fontFace = m_fontFace.GetString();
    MGLFontStyle style;
    style.nStyles = uint32_t(parameter.fontStyles);
    style.nSize = parameter.fontSize > 0 ? parameter.fontSize : 16;
    style.strFace = m_fontFace.GetString();
    MGLFont font;
    font.CreateFont(style);
    int32_t maxAdvance = 0, maxW = 0, maxH = 0;
    for (int d = 0; d < 10; ++d) {
      Digit& digit = m_digits[d];
      MGLFontMetrics m;
      digit.picture.ReleaseBuffer();
      // The digits are rendered in opaque white, so that scaling the channels in DrawNumber can
      // turn them into the colour asked for.
      if (font.DrawCharacter(&digit.picture, &m, char16_t(u'0' + d), 0xFFFFFFFF) != 0) {
        // A digit that cannot be rendered keeps no picture and no advance, so it takes no room in
        // a number.
        digit.x = digit.y = digit.advance = digit.height = 0;
        digit.picture.ReleaseBuffer();
        continue;
      }
      digit.x = m.xGlyph;
      digit.y = m.yGlyph;
      digit.advance = m.nAdvance;
      digit.height = m.hGlyph;
      maxAdvance = std::max(maxAdvance, m.nAdvance);
      maxW = std::max(maxW, m.wGlyph);
      maxH = std::max(maxH, m.hGlyph);
    }
    m_maxDigitAdvance = maxAdvance > 0 ? maxAdvance : 8;
    // The scratch image holds the widest and the tallest digit, as DrawNumber tints every digit in
    // it.
    if (maxW > 0 && maxH > 0) m_scratchImage.CreateImage(maxW, maxH, formatARGB, 32, 0);
  }
  Layout();
}

void MGLSpriteEditColumn::Layout() {
  SyncLock lock(this);
  if (!m_pEdit || m_width == 0 || m_height == 0) return;
  const int32_t lines = m_pEdit->GetLineCount();
  int32_t digits = 1;
  // Counts the decimal digits of the line count: 9 lines need 1, 10 need 2, 120 need 3. The limit
  // is 64-bit so that multiplying it cannot overflow.
  for (int64_t limit = 10; lines >= limit && digits < kMaxNumberDigits; limit *= 10) ++digits;
  m_cachedLineCount = lines;
  // With 120 lines, an advance of 8 and no minimum width, the area is 24; margins of 4 and 6 make
  // the gutter 34, and a column 200 wide leaves 166 for the edit sprite.
  m_numberAreaWidth = std::max(digits * m_maxDigitAdvance, m_param.minNumberWidth);
  const int32_t gutter =
      int32_t(std::clamp<int64_t>(int64_t(m_param.leftMargin) + m_numberAreaWidth + m_param.rightMargin, 0, INT32_MAX));
  m_pEdit->SetPosition(gutter, 0);
  if (m_width > gutter) {
    const MGLSize size = m_pEdit->GetImageSize();
    if (size.w != m_width - gutter || size.h != m_height) {
      // The style is taken before the buffer is recreated and set again after it, with the
      // writable area fitted to the new size. Its right and bottom edges are inclusive, hence the
      // - 1.
      MGLSpriteEdit::EditStyle style = m_pEdit->GetEditStyle();
      style.text.context.rectWritable.left = 0;
      style.text.context.rectWritable.top = 0;
      style.text.context.rectWritable.right = m_width - gutter - 1;
      style.text.context.rectWritable.bottom = m_height - 1;
      m_pEdit->CreateBuffer(m_width - gutter, m_height, formatARGB, 32, 0, false, false,
                            MGLSprite::Buffer::kDefaultDeviceKind);
      m_pEdit->SetEditStyle(style);
    }
  }
  MGLImageInfo info;
  // A column image that already has the right size is kept as it is; a new one needs its numbers
  // drawn at once.
  if (m_columnImage.GetImageInfo(&info) != 0 || info.width != gutter || info.height != m_height) {
    if (gutter > 0) m_columnImage.CreateImage(gutter, m_height, formatARGB, 32, 0);
    DrawNumbers();
  }
}

void MGLSpriteEditColumn::DrawNumbers() {
  SyncLock lock(this);
  {
    MGLImageBuffer b;
    MGLImageBufferLock l(&m_columnImage, b, MGLImageObject::lockWrite);
    if (l.IsLocked())
      for (int32_t y = 0; y < b.info.height; ++y) std::memset(b.pixels + ptrdiff_t(y) * b.info.pitchLine, 0, size_t(b.info.width) * 4);
  }
  // Cleared before the early return, so a column without an edit sprite is left with an empty
  // image and does not redraw on every flush.
  m_bDirty = false;
  if (!m_pEdit) return;
  MGLSpriteEdit* edit = m_pEdit;
  const int32_t length = edit->GetLength();
  const int32_t count = edit->GetLineCount();
  int32_t x = 0, top = 0, offset = 0;
  edit->GetScrollPos(&x, &top, &offset);
  MGLImageRect rect;
  // A first line scrolled out of view entirely gives way to the next.
  if (top >= 0 && top < count && !edit->GetCharRect(&rect, edit->GetLineIndex(top))) ++top;
  for (int32_t line = std::max(top, 0); line < count; ++line) {
    const int32_t start = edit->GetLineIndex(line);
    // Lines run downwards, so the first one without a visible first character ends the loop. An
    // empty last line has no such character and gets no number.
    if (start >= length || !edit->GetCharRect(&rect, start)) break;
    Listener* listener = m_columnListener.Get();
    // The listener is called under the sync lock, after the image is cleared and before this
    // number is drawn, so anything it paints there lies beneath the digits.
    const uint32_t colour =
        listener ? listener->GetLineNumberColor(this, edit, start, &m_columnImage, rect.y) : kColorAsRendered;
    DrawNumber(int64_t(line) + 1, rect.y, colour);
  }
}

void MGLSpriteEditColumn::DrawNumber(int64_t number, int32_t y, uint32_t colour) {
  int digits[kMaxNumberDigits];
  int n = 0;
  for (; n < kMaxNumberDigits; ++n) {
    // Digits are collected from the lowest up: 120 gives 0, 2, 1. The drawing loop therefore runs
    // backwards. Number 0 would still give one digit.
    digits[n] = int(number % 10);
    number /= 10;
    if (number == 0) {
      ++n;
      break;
    }
  }
  int64_t w = 0;
  int32_t h = 0;
  for (int i = 0; i < n; ++i) {
    w += m_digits[digits[i]].advance;
    h = std::max(h, m_digits[digits[i]].height);
  }
  const int32_t pitch = m_pEdit->GetLineHeight();
  // Right-aligns the number in its area: with a left margin of 4, an area of 24 and a "7" that is
  // 8 wide, it starts at 20.
  int64_t px = int64_t(m_param.leftMargin) + m_numberAreaWidth - w;
  // Centres the tallest digit in the line: y 10, line height 20 and digit height 14 give 13.
  const int64_t py = int64_t(y) + (pitch - h) / 2;
  uint8_t tones[4][256];
  const bool tint = colour != kColorAsRendered;
  if (tint) {
    // Each channel scaled by the colour's matching channel / 256.
    mglMakeBrightnessTone(tones[0], int32_t((colour >> 16) & 0xFF) - 256);
    mglMakeBrightnessTone(tones[1], int32_t((colour >> 8) & 0xFF) - 256);
    mglMakeBrightnessTone(tones[2], int32_t(colour & 0xFF) - 256);
    mglMakeBrightnessTone(tones[3], int32_t(colour >> 24) - 256);
  }
  for (int i = n - 1; i >= 0; --i) {
    Digit& digit = m_digits[digits[i]];
    MGLImageInfo info;
    if (digit.picture.GetImageInfo(&info) == 0 && info.width > 0 && info.height > 0) {
      const int32_t dx = int32_t(std::clamp<int64_t>(px + digit.x, INT32_MIN, INT32_MAX));
      const int32_t dy = int32_t(std::clamp<int64_t>(py + digit.y, INT32_MIN, INT32_MAX));
      if (!tint) {
        Composite(&m_columnImage, &digit.picture, dx, dy, info.width, info.height);
      } else {
        {
          // The tint is applied to a copy, so the digit picture stays white for later numbers. The
          // inner block releases both locks before Composite locks the scratch image again.
          MGLImageBuffer s, t;
          MGLImageBufferLock sl(&digit.picture, s, MGLImageObject::lockRead);
          MGLImageBufferLock tl(&m_scratchImage, t, MGLImageObject::lockWrite);
          if (!sl.IsLocked() || !tl.IsLocked()) continue;
          const int32_t cw = std::min(info.width, t.info.width), ch = std::min(info.height, t.info.height);
          // The whole scratch image is cleared, since remains of a larger digit would otherwise
          // show beside a smaller one.
          for (int32_t j = 0; j < t.info.height; ++j) std::memset(t.pixels + ptrdiff_t(j) * t.info.pitchLine, 0, size_t(t.info.width) * 4);
          for (int32_t j = 0; j < ch; ++j)
            std::memcpy(t.pixels + ptrdiff_t(j) * t.info.pitchLine, s.pixels + ptrdiff_t(j) * s.info.pitchLine, size_t(cw) * 4);
          const MGLImageRect area(0, 0, cw, ch);
          mglApplyToneImageFilter(&t, &area, tones[0], tones[1], tones[2], tones[3]);
        }
        Composite(&m_columnImage, &m_scratchImage, dx, dy, info.width, info.height);
      }
    }
    px += digit.advance;
  }
}

// --- Listener face ------------------------------------------------------------------

void MGLSpriteEditColumn::Face::OnTextChanged(MGLSpriteEdit* edit) {
  if (MGLSpriteEditListener* f = m_pColumn->m_forwardListener.Get()) f->OnTextChanged(edit);
  m_pColumn->m_bDirty = true;
  // The gutter depends on the number of lines only, so edits within a line skip the layout and
  // just redraw the numbers.
  if (edit && edit->GetLineCount() != m_pColumn->m_cachedLineCount) m_pColumn->Layout();
  m_pColumn->PostUpdate(nullptr);
}
void MGLSpriteEditColumn::Face::OnScrollChanged(MGLSpriteEdit* edit) {
  if (MGLSpriteEditListener* f = m_pColumn->m_forwardListener.Get()) f->OnScrollChanged(edit);
  m_pColumn->m_bDirty = true;
  m_pColumn->PostUpdate(nullptr);
}
void MGLSpriteEditColumn::Face::OnSelectionChanged(MGLSpriteEdit* edit) {
  // A selection does not alter the numbers, so nothing is marked dirty here.
  if (MGLSpriteEditListener* f = m_pColumn->m_forwardListener.Get()) f->OnSelectionChanged(edit);
}
void MGLSpriteEditColumn::Face::OnFilterText(MGLSpriteEdit* edit, MSystem::SString& text) {
  // The text is passed by reference, so what the former listener changes reaches the edit sprite's
  // own filter.
  if (MGLSpriteEditListener* f = m_pColumn->m_forwardListener.Get()) f->OnFilterText(edit, text);
}

// --- Painting -----------------------------------------------------------------------

void MGLSpriteEditColumn::FlushChildren(int32_t eye) {
  // The children go first: a change they report through the face during their flush sets the dirty
  // flag in time for the test below.
  MGLSprite::FlushChildren(eye);
  SyncLock lock(this);
  if (m_bDirty) DrawNumbers();
}

void MGLSpriteEditColumn::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  // The base paints the edit sprite even when the context is null; the column image then goes on
  // top at the column's origin.
  MGLSprite::PaintChildren(context, eye);
  if (!context) return;
  SyncLock lock(this);
  MGLImageInfo info;
  if (m_columnImage.GetImageInfo(&info) != 0 || info.width <= 0) return;
  MGLPaintParam param;
  param.ptPaint = MGLPoint(0, 0);
  context->DrawImage(param, &m_columnImage, nullptr);
}

// --- Stream form --------------------------------------------------------------------

ZSLResult MGLSpriteEditColumn::WriteData(MSystem::SFileInterface* file) {
  const ZSLResult base = MGLSprite::WriteData(file);
  if (base != 0) return base;
  SyncLock lock(this);
  uint8_t block[ColumnParameter::kStreamSize + 16];
  m_param.Write(block);
  if (file->Write(block, ColumnParameter::kStreamSize) != ColumnParameter::kStreamSize) return 1;
  if (file->WriteString(m_fontFace) != 0) return 1;
  uint8_t tail[16];
  PutWord(tail, m_width);
  PutWord(tail + 4, m_height);
  // The edit sprite is stored as its index among the children, -1 for none.
  PutWord(tail + 8, m_pEdit ? IndexOfChild(m_pEdit) : -1);
  PutWord(tail + 12, m_bOwnsEdit ? 1 : 0);
  return file->Write(tail, sizeof tail) == sizeof tail ? 0 : 1;
}

// The stored size and ownership are read and not applied: a loaded column
// is 0 x 0 and does not own its edit sprite.
ZSLResult MGLSpriteEditColumn::ReadData(MSystem::SFileInterface* file) {
  const ZSLResult base = MGLSprite::ReadData(file);
  if (base != 0) return base;
  uint8_t block[ColumnParameter::kStreamSize];
  if (file->Read(block, sizeof block) != sizeof block) return 1;
  MSystem::SString face;
  if (file->ReadString(face) != 0) return 1;
  uint8_t tail[16];
  if (file->Read(tail, sizeof tail) != sizeof tail) return 1;
  ColumnParameter parameter;
  parameter.Read(block);
  // The digits are drawn at the font size read: a size no text sprite takes
  // would have them rendered at thousands of pixels.
  if (parameter.fontSize > MGLSpriteText::TextParameter::kMaxFontSize) return 1;
  // Everything is read into locals up to here, so a short or rejected stream leaves the column's
  // own members untouched, though the base part has been read by then.
  const int32_t index = GetWord(tail + 8);
  {
    SyncLock lock(this);
    m_pEdit = nullptr;
    m_bOwnsEdit = false;
    m_width = m_height = 0;
    if (index >= 0 && uint32_t(index) < GetChildCount()) {
      MGLSprite* child = GetChildAt(uint32_t(index));
      // The index comes from the stream, so both its range and the child's class are checked
      // before the cast.
      if (child && child->IsKindOf(&MGLSpriteEdit::m_RuntimeClass)) HostEdit(static_cast<MGLSpriteEdit*>(child), false);
    }
  }
  m_fontFace = face;
  parameter.fontFace = m_fontFace.GetString();
  // Renders the digits for the font just read. The layout it asks for does nothing until SetSize
  // gives the column a size.
  SetColumnFont(parameter);
  return 0;
}

}  // namespace MirelGL
