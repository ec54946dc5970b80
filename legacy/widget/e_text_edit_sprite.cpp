// The text model of the edit: lines, layout, selection, undo, search and
// drawing. Input handling is in e_text_edit_input.cpp.
#include "legacy/widget/e_text_edit_sprite.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "legacy/sprite/zgl_render_context.h"
#include "legacy/widget/zgl_image_blit.h"
#include "simd/zgl_kernel_context.h"
#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_text_style.h"
#include "platform/text.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_wide_string.h"

// Holds the text of an edit as laid-out lines, each with its characters, their pixel advances, its
// start offset and its width, and draws the visible ones into the text sprite. An edit can be a
// view of another: text, selection, limit and undo lists are then taken from the edit that Model()
// finds, while scroll position, caret and images stay its own. Changes run through
// ReplaceSelection and RemoveSelection, which alter the lines, call Reflow to break them and
// renumber the starts, and then SetSelection, which updates the model and its views. Positions
// count UTF-16 units with a line feed as one, and CreateEdit has to run before there is an image
// to draw into.
ZGL_IMPLEMENT_WIDGET(ETextEditSprite, ESpriteInterface)

const char16_t kEditLineStartForbiddenChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョ";

namespace {

constexpr uint32_t kImageFormat = 0x4000001;

int32_t AnsiBytes(const char16_t* text, size_t length) {
  return int32_t(platform::WideToAnsi(text, length).size());
}

// Bytes of one character in the code page as GetEditText counts it.
int32_t CharBytes(char16_t c) { return c == u'\n' ? 2 : AnsiBytes(&c, 1); }

// Pixel settings (tab width, left space, caret size) are kept within
// +-2^20, so that sums of them with positions cannot overflow.
int32_t Bounded(int32_t v) { return std::clamp(v, -(1 << 20), 1 << 20); }

// A pixel position kept within +-2^30.
int32_t Pixels(int64_t v) { return int32_t(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); }

// The text band's height, top to bottom inclusive, in 64 bits.
int32_t EditLineHeight(const ZGL_EDIT_STYLE& style) {
  return Bounded(int32_t(std::clamp<int64_t>(int64_t(style.editBottom) - style.editTop + 1, INT32_MIN, INT32_MAX)));
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Units of the character at text[i]: 2 for a surrogate pair, else 1. A
// limit takes or leaves a pair whole, never half of it.
size_t UnitsAt(const char16_t* text, size_t i, size_t n) {
  return i + 1 < n && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]) ? 2 : 1;
}

// Both corners are inclusive and are clipped to the image, so callers may pass INT_MAX for "to the
// edge". Images that are not 32 bits deep are left alone, since the rows are written as 32-bit
// pixels.
void FillBand(ZGL_IMAGE_INFO* image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t pixel) {
  if (!image || image->bitsPerPixel != 32) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image->width - 1);
  y1 = std::min(y1, image->height - 1);
  for (int32_t y = y0; y <= y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image->pixels + ptrdiff_t(y) * image->pitch);
    for (int32_t x = x0; x <= x1; ++x) row[x] = pixel;
  }
}

// set tells which way a word turns its flag. "return" and "tab" are permissions, which deny
// clears; the other four are prohibitions, which deny sets.
struct DenyWord {
  const char16_t* word;
  int32_t flag;
  bool set;
};
constexpr DenyWord kDenyWords[] = {
    {u"return", ZGL_EDIT_RETURN, false},         {u"tab", ZGL_EDIT_TAB, false},
    {u"alphabet", ZGL_EDIT_DENY_ALPHABET, true}, {u"number", ZGL_EDIT_DENY_NUMBER, true},
    {u"8bit_char", ZGL_EDIT_DENY_8BIT, true},    {u"mbchar", ZGL_EDIT_DENY_MBCHAR, true},
};
// Only the two permissions can be accepted, so the accept list does not lift a prohibition made by
// deny.
constexpr DenyWord kAcceptWords[] = {{u"return", ZGL_EDIT_RETURN, true}, {u"tab", ZGL_EDIT_TAB, true}};

std::vector<std::u16string> Words(const EWideString& text) {
  std::vector<std::u16string> out;
  std::u16string word;
  // The loop runs one step past the end and reads a space there, which closes the last word
  // without extra code. Runs of blanks give no empty words.
  for (uint32_t i = 0; i <= text.GetLength(); ++i) {
    const char16_t c = i < text.GetLength() ? text.GetAt(int32_t(i)) : u' ';
    if (c <= 32) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

}  // namespace

// ---- Creation ----

ETextEditSprite::ETextEditSprite() {
  std::memset(&m_editFont, 0, sizeof m_editFont);
  std::memset(&m_imeFont, 0, sizeof m_imeFont);
  m_nInterfaceFlags |= ESPRITE_FOCUSABLE;
  m_wstrForbidden = kEditLineStartForbiddenChars;
  m_fontImage.m_nLeft = m_fontImage.m_nTop = 0;
  m_fontImage.m_nRight = m_fontImage.m_nBottom = 65535;
  m_caret.Show(false);
}

ETextEditSprite::~ETextEditSprite() {
  // Neither the model nor the views may keep a pointer to this edit.
  if (m_pModel) m_pModel->DetachView(this);
  // The pointers are cleared directly instead of through DetachView, which would erase from the
  // list being walked.
  for (ETextEditSprite* v : m_views) v->m_pModel = nullptr;
  m_views.clear();
  // The parts are members, not the server's to delete.
  RemoveAllSprites();
  ClearGlyphCache();
  // The kernel is made by the first RedrawLine that needs it, so an edit that never drew a line
  // has none.
  if (m_pPaint) m_pPaint->Release(m_pPaint);
}

// Follows the chain of models to its top; an edit without a model is its own. AttachView refuses
// loops, and the bound of 64 steps ends the walk in any case.
ETextEditSprite* ETextEditSprite::Model() {
  ETextEditSprite* m = this;
  for (int guard = 0; m->m_pModel && guard < 64; ++guard) m = m->m_pModel;
  return m;
}

const ETextEditSprite* ETextEditSprite::Model() const { return const_cast<ETextEditSprite*>(this)->Model(); }

// The cache owns its glyph sprites, because RenderCharacter takes them out of the font image.
// Advances are dropped with them, so lines laid out before keep old widths until their text is set
// again.
void ETextEditSprite::ClearGlyphCache() {
  for (auto& entry : m_glyphs) delete entry.second.glyph;
  m_glyphs.clear();
}

// Returns 0 on success and 1 for a missing style or an image that could not be made. Flags and
// limit are reset here, so they have to be set after this call, and the text and undo lists start
// empty.
int32_t ETextEditSprite::CreateEdit(const ZGL_EDIT_STYLE* style) {
  if (!style) return 1;
  RemoveAllSprites();
  m_lines.clear();
  ClearGlyphCache();
  m_undo.clear();
  m_redo.clear();
  m_nKind = style->multiline ? 1 : 0;
  m_nFlags = 0;
  m_nLimit = 0;
  if (CreateEditImages(style) != 0) return 1;
  // A caret width of 0 means "as wide as the character under it" and a height of 0 "as high as the
  // line"; UpdateSelection resolves both.
  m_nCaretWidth = Bounded(style->caretWidth);
  m_nCaretHeight = Bounded(style->caretHeight);
  m_nCaretInterval = style->caretInterval;
  m_nTextColour = uint32_t(style->textColour);
  m_nSelectedColour = uint32_t(style->selectedTextColour);
  m_nHighlightColour = uint32_t(style->caretColour);
  m_imeFont = style->separateImeFont ? style->imeFont : style->font;
  m_editFont = style->font;
  m_nHScroll = m_nTopLine = 0;
  m_nAnchor = m_nCaret = 0;
  m_fontImage.DeleteGlyphs();
  auto* font = new MirelGL::MGLFont;
  MirelGL::MGLFontStyle fontStyle;
  std::u16string face;
  MirelGL::FromLogFont(ToPlatformLogFont(m_editFont), &fontStyle, &face);
  font->CreateFont(fontStyle);
  m_fontImage.SetFontObject(font);
  m_fontImage.m_nLeft = m_fontImage.m_nTop = 0;
  m_fontImage.m_nRight = m_fontImage.m_nBottom = 65535;
  m_fontImage.m_nColour = m_nTextColour;
  m_fontImage.m_nLineHeight = EditLineHeight(*style);
  AddSprite(16, &m_frameSprite);
  AddSprite(0, &m_textSprite);
  AddSprite(-16, &m_caret);
  m_caret.SetColor(m_nHighlightColour);
  m_frameSprite.Show(true);
  m_textSprite.Show(true);
  m_caret.Show(false);
  // Passes the flags through the override below, which adds the timer flag that blinking and drag
  // scrolling rely on.
  SetInterfaceFlags(m_nInterfaceFlags);
  if (m_nWordWrap < 0) {
    Reflow(-1, true);
    UpdateSelection(m_nAnchor, m_nCaret);
  }
  return 0;
}

// With three pictures the frame is made of a left part, a repeated middle and a right part, and
// the text lies over the middle. Without them the text image covers the whole size and no frame is
// drawn.
int32_t ETextEditSprite::CreateEditImages(const ZGL_EDIT_STYLE* style) {
  const ZGL_IMAGE_INFO* l = style->leftImage;
  const ZGL_IMAGE_INFO* r = style->rightImage;
  const ZGL_IMAGE_INFO* m = style->textWayImage;
  const int32_t textHeight = std::max(1, EditLineHeight(*style));
  if (l && r && m && m->width > 0) {
    // The middle is repeated only in whole copies, so the edit can be narrower than asked: width
    // 200 with sides of 10 and a middle of 16 gives 11 copies and 196 pixels. At least one copy is
    // used, which makes a very small style wider than asked.
    const int32_t n = std::max(1, (style->width - l->width - r->width) / m->width);
    const int32_t w = l->width + r->width + n * m->width;
    const int32_t h = std::max({style->height, l->height, r->height, m->height});
    if (!CreateImage(kImageFormat, w, h, 32, 0)) return 1;
    ZGL_IMAGE_INFO* frame = m_frameSprite.CreateImage(kImageFormat, w, h, 32, 0);
    if (!frame || !m_textSprite.CreateImage(kImageFormat, n * m->width, textHeight, 32, 0)) return 1;
    FillBand(frame, 0, 0, w - 1, h - 1, 0);
    FillBand(m_textSprite.GetInfo(), 0, 0, INT_MAX, INT_MAX, 0);
    m_textSprite.SetSpritePosition(l->width, style->editTop);
    zglBlitWholeImage(frame, 0, 0, l);
    for (int32_t k = 0; k < n; ++k) zglBlitWholeImage(frame, l->width + k * m->width, 0, m);
    zglBlitWholeImage(frame, l->width + n * m->width, 0, r);
  } else {
    const int32_t w = std::max(1, style->width), h = std::max(1, style->height);
    if (!CreateImage(kImageFormat, w, h, 32, 0)) return 1;
    if (!m_textSprite.CreateImage(kImageFormat, w, h, 32, 0)) return 1;
    FillBand(m_textSprite.GetInfo(), 0, 0, INT_MAX, INT_MAX, 0);
  }
  return 0;
}

int32_t ETextEditSprite::ApplyEditStyle(const ZGL_EDIT_STYLE* style) {
  if (!style) return 1;
  m_nCaretWidth = Bounded(style->caretWidth);
  m_nCaretHeight = Bounded(style->caretHeight);
  m_nCaretInterval = style->caretInterval;
  m_nTextColour = uint32_t(style->textColour);
  m_nSelectedColour = uint32_t(style->selectedTextColour);
  m_nHighlightColour = uint32_t(style->caretColour);
  m_imeFont = style->separateImeFont ? style->imeFont : style->font;
  auto* font = new MirelGL::MGLFont;
  MirelGL::MGLFontStyle fontStyle;
  std::u16string face;
  MirelGL::FromLogFont(ToPlatformLogFont(m_imeFont), &fontStyle, &face);
  font->CreateFont(fontStyle);
  m_fontImage.SetFontObject(font);
  m_fontImage.m_nColour = m_nTextColour;
  m_fontImage.m_nLineHeight = EditLineHeight(*style);
  m_caret.SetColor(m_nHighlightColour);
  // A view leaves the text to its model. Otherwise the text is set again, because the advances
  // stored in the lines belong to the old font. SetEditText resets scroll and selection, so both
  // are saved before and restored after, scroll first, as SetSelection may still move it to show
  // the caret. The undo lists are lost.
  if (!m_pModel) {
    EWideString text;
    GetEditText(&text);
    const int32_t a = m_nAnchor, c = m_nCaret, x = m_nHScroll, t = m_nTopLine;
    ClearGlyphCache();
    SetEditText(text.GetString());
    SetScrollPosition(x, t);
    SetSelection(a, c);
  }
  return 0;
}

// The flags act on later input; text already in the edit is not filtered again.
void ETextEditSprite::SetEditFlags(int32_t flags) {
  m_nFlags = flags;
  RedrawAllLines(true);
}

// A tab's advance depends on where it stands in its line, so a new width means laying out
// everything. A width of 0 or less sets no tab stops.
void ETextEditSprite::SetTabWidth(int32_t width) {
  width = Bounded(width);
  if (width == m_nTabWidth) return;
  m_nTabWidth = width;
  Reflow(-1, true);
}

// A negative value wraps at the width of the text image, 0 sets no wrap width, and a positive
// value is the wrap width in pixels.
void ETextEditSprite::SetWordWrap(int32_t wrap) {
  if (wrap == m_nWordWrap) return;
  m_nWordWrap = wrap;
  Reflow(-1, true);
}

void ETextEditSprite::SetLeftSpace(int32_t space) {
  space = Bounded(space);
  if (space == m_nLeftSpace) return;
  m_nLeftSpace = space;
  UpdateSelection(m_nAnchor, m_nCaret);
}

int32_t ETextEditSprite::GetLineHeight() const { return m_fontImage.m_nLineHeight; }

// Null gives an empty table, so no character is kept from a line start. Lines already broken stay
// as they are until the next Reflow.
void ETextEditSprite::SetLineStartForbidden(const char16_t* table) { m_wstrForbidden = table ? table : u""; }

bool ETextEditSprite::IsLineStartForbidden(char16_t code) const { return m_wstrForbidden.Find(code) >= 0; }

void ETextEditSprite::EnableCaret(bool enable) {
  m_bCaretEnabled = enable;
  ShowCaret();
}

// The caret shows only when it is enabled, the edit has the focus and no composition is running.
// Code that changes one of the three has to call this afterwards.
void ETextEditSprite::ShowCaret() { m_caret.Show(m_bCaretEnabled && m_bFocused && !m_bComposing); }

void ETextEditSprite::AttachView(ETextEditSprite* view) {
  if (!view || view == this) return;
  // A view that is this edit's model (or further up) would make a loop.
  for (ETextEditSprite* m = m_pModel; m; m = m->m_pModel)
    if (m == view) return;
  // A view has one model at a time, so it leaves the old one first. This also keeps a view that is
  // attached twice from standing twice in the list.
  if (view->m_pModel) view->m_pModel->DetachView(view);
  view->m_pModel = this;
  m_views.push_back(view);
}

// The view goes back to its own lines, which were left untouched while it showed the model's text.
void ETextEditSprite::DetachView(ETextEditSprite* view) {
  if (!view) return;
  view->m_pModel = nullptr;
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void ETextEditSprite::ReadInterfaceDescription(const EDescription* command) {
  if (const EDescription* option = command ? zglFindElement(command, u"option") : nullptr) {
    m_nLimit = zglAttrInteger(option, u"limit", m_nLimit);
    // The deny list is read before the accept list, so a word named in both ends up accepted.
    for (const std::u16string& w : Words(zglAttrString(option, u"deny", u"")))
      for (const DenyWord& d : kDenyWords)
        if (w == d.word) m_nFlags = d.set ? (m_nFlags | d.flag) : (m_nFlags & ~d.flag);
    for (const std::u16string& w : Words(zglAttrString(option, u"accept", u"")))
      for (const DenyWord& d : kAcceptWords)
        if (w == d.word) m_nFlags |= d.flag;
    struct Bit {
      const char16_t* name;
      int32_t flag;
    };
    for (const Bit& b : {Bit{u"line_tab_indent", ZGL_EDIT_LINE_TAB_INDENT}, Bit{u"auto_indent", ZGL_EDIT_AUTO_INDENT}}) {
      // The current state is the default, so an attribute that is not given leaves its flag as it
      // was.
      const int32_t v = zglAttrInteger(option, b.name, (m_nFlags & b.flag) ? 1 : 0);
      m_nFlags = v ? (m_nFlags | b.flag) : (m_nFlags & ~b.flag);
    }
    // Left space and word wrap do not keep their old values when the option element leaves them
    // out: they become 0 and -1. The limit and the tab width do keep them.
    SetLeftSpace(zglAttrInteger(option, u"left_space", 0));
    const int32_t wrap = zglAttrInteger(option, u"wordwrap", -1);
    const int32_t tab = Bounded(zglAttrInteger(option, u"tab", m_nTabWidth));
    if (wrap != m_nWordWrap || tab != m_nTabWidth) {
      // Both values are stored before a single Reflow; going through SetWordWrap and SetTabWidth
      // could lay the text out twice.
      m_nWordWrap = wrap;
      m_nTabWidth = tab;
      Reflow(-1, true);
    }
  }
  ESpriteInterface::ReadInterfaceDescription(command);
}

// The pointer returned belongs to m_wstrTextCopy and holds only until the next GetText or SetText
// on this edit.
const char16_t* ETextEditSprite::GetText() {
  GetEditText(&m_wstrTextCopy);
  return m_wstrTextCopy.GetString();
}

void ETextEditSprite::SetText(const char16_t* text) {
  // The argument may be the pointer GetText returned, so it is copied before the buffer behind it
  // is emptied.
  EWideString copy(text ? text : u"");
  m_wstrTextCopy = u"";
  SetEditText(copy.GetString());
}

void ETextEditSprite::SetFontName(const char16_t* face) {
  zglSetFaceName(m_editFont.lfFaceName, platform::WideToAnsi(face ? face : u"").c_str());
  auto* font = new MirelGL::MGLFont;
  MirelGL::MGLFontStyle fontStyle;
  std::u16string faceName;
  MirelGL::FromLogFont(ToPlatformLogFont(m_editFont), &fontStyle, &faceName);
  font->CreateFont(fontStyle);
  m_fontImage.SetFontObject(font);
  // The text is taken out, the cache emptied and the text set again, so that each advance is
  // measured with the new font. Unlike ApplyEditStyle this does not restore scroll and selection,
  // which end at 0.
  EWideString text;
  GetEditText(&text);
  SetEditText(u"");
  ClearGlyphCache();
  SetEditText(text.GetString());
}

void ETextEditSprite::SetInterfaceFlags(uint32_t flags) { ESpriteInterface::SetInterfaceFlags(flags | ESPRITE_TIMER); }

// ---- Glyphs ----

ETextEditSprite::ECharacterBuffer& ETextEditSprite::Glyph(char16_t code) {
  auto it = m_glyphs.find(code);
  if (it != m_glyphs.end()) return it->second;
  ECharacterBuffer& b = m_glyphs[code];
  if (code >= 32 || code == u'\t') {
    const char16_t text[2] = {code, 0};
    b.advance = m_fontImage.MeasureText(text);
  }
  return b;
}

void ETextEditSprite::RenderCharacter(char16_t code, ECharacterBuffer& buffer) {
  // Set before the work, so a character that yields no glyph, such as a blank, is not tried again
  // at each redraw.
  buffer.rendered = true;
  m_fontImage.DeleteGlyphs();
  m_fontImage.m_xPen = m_fontImage.m_yPen = 0;
  const char16_t text[2] = {code, 0};
  m_fontImage.PutText(text);
  if (m_fontImage.GetGlyphCount() > 0) {
    EImageSprite* glyph = m_fontImage.GetGlyph(0);
    m_fontImage.m_pGlyphs->RemoveBetween(0, 1);  // the cache owns it now
    buffer.glyph = glyph;
    buffer.at = glyph->GetSpritePosition();
    // Shifts the picture up by half of what the line height exceeds the font height: 2 pixels for
    // a line of 20 and a font of 16.
    buffer.at.y -= (GetLineHeight() - ImeFontHeight()) / 2;
  }
  m_fontImage.DeleteGlyphs();
}

// Decides what may enter the text. A carriage return is refused, so CR LF comes in as a line feed
// alone, and the line feed itself needs a multi-line edit with ZGL_EDIT_RETURN.
bool ETextEditSprite::Accepts(char16_t c) const {
  if (c == u'\n') return m_nKind != 0 && (m_nFlags & ZGL_EDIT_RETURN);
  return c >= 32 || c == u'\t';
}

// ---- Queries (on the model) ----

const ETextEditSprite::ELineInf* ETextEditSprite::GetLine(int32_t line) {
  ETextEditSprite* m = Model();
  return line >= 0 && line < int32_t(m->m_lines.size()) ? &m->m_lines[size_t(line)] : nullptr;
}

int32_t ETextEditSprite::GetLineCount() { return int32_t(Model()->m_lines.size()); }

int32_t ETextEditSprite::GetLineLength(int32_t line) {
  const ELineInf* l = GetLine(line);
  return l ? l->Length() : 0;
}

EWideString* ETextEditSprite::GetLineText(EWideString* out, int32_t line) {
  if (!out) return out;
  const ELineInf* l = GetLine(line);
  *out = l ? EWideString(l->text.c_str(), l->Length()) : EWideString();
  return out;
}

// A line past the last answers the text length, so GetLineStart(line + 1) can serve as the end of
// any line, the last included.
int32_t ETextEditSprite::GetLineStart(int32_t line) {
  ETextEditSprite* m = Model();
  if (m->m_lines.empty()) return 0;
  if (line < 0) return 0;
  if (line >= int32_t(m->m_lines.size())) return GetTextLength();
  return m->m_lines[size_t(line)].start;
}

// Computed from the last line alone, which is right only while the starts are up to date; Reflow
// renumbers them after each change.
int32_t ETextEditSprite::GetTextLength() {
  ETextEditSprite* m = Model();
  if (m->m_lines.empty()) return 0;
  const ELineInf& last = m->m_lines.back();
  return last.start + last.Length();
}

int32_t ETextEditSprite::GetLineOf(int32_t position) {
  ETextEditSprite* m = Model();
  if (m->m_nKind == 0 || m->m_lines.empty()) return 0;
  const int32_t count = int32_t(m->m_lines.size());
  if (position >= GetTextLength()) return m->m_lines.back().EndsWithLineFeed() ? count : count - 1;
  // The last line whose start is at or before the position.
  auto it = std::upper_bound(m->m_lines.begin(), m->m_lines.end(), position,
                             [](int32_t p, const ELineInf& l) { return p < l.start; });
  return std::max(0, int32_t(it - m->m_lines.begin()) - 1);
}

int32_t ETextEditSprite::GetCaretX(int32_t position) {
  const ELineInf* l = GetLine(GetLineOf(position));
  if (!l) return 0;
  int64_t x = 0;  // a long line of wide tabs passes the int range
  const int32_t n = std::clamp(position - l->start, 0, l->Length());
  for (int32_t i = 0; i < n; ++i) x += l->advances[size_t(i)];
  return int32_t(std::clamp<int64_t>(x, -(1 << 30), 1 << 30));
}

int32_t ETextEditSprite::GetMaxLineWidth() { return Model()->m_nWidestLine; }

int32_t ETextEditSprite::TextImageWidth() {
  const ZGL_IMAGE_INFO* i = m_textSprite.GetInfo();
  return i ? i->width : 0;
}

int32_t ETextEditSprite::TextImageHeight() {
  const ZGL_IMAGE_INFO* i = m_textSprite.GetInfo();
  return i ? i->height : 0;
}

// Line feeds go out as CR LF, so the result can be longer than GetTextLength says: "a\nb" counts 3
// there and 4 here. The byte limit is measured on this form, which is why CharBytes charges two
// bytes for a line feed.
EWideString* ETextEditSprite::GetEditText(EWideString* out) {
  if (!out) return out;
  std::u16string text;
  for (const ELineInf& l : Model()->m_lines)
    for (char16_t c : l.text) {
      if (c == u'\n') text += u'\r';
      text += c;
      if (c == u'\r') text += u'\n';
    }
  *out = EWideString(text.c_str(), int32_t(text.size()));
  return out;
}

// The ends may come in either order and are clamped to the text. Line feeds stay single here, so
// lengths agree with positions.
EWideString* ETextEditSprite::GetTextRange(EWideString* out, int32_t a, int32_t b) {
  if (!out) return out;
  const int32_t lo = std::clamp(std::min(a, b), 0, GetTextLength());
  const int32_t hi = std::clamp(std::max(a, b), 0, GetTextLength());
  std::u16string text;
  const std::vector<ELineInf>& lines = Model()->m_lines;
  // The start line is held to the last stored line, because GetLineOf can answer one past it.
  for (size_t i = size_t(std::min(GetLineOf(lo), std::max(GetLineCount() - 1, 0))); i < lines.size(); ++i) {
    const ELineInf& l = lines[i];
    if (l.start >= hi) break;
    const int32_t s = std::max(lo, l.start), e = std::min(hi, l.start + l.Length());
    if (s < e) text.append(l.text, size_t(s - l.start), size_t(e - s));
  }
  *out = EWideString(text.c_str(), int32_t(text.size()));
  return out;
}

// ---- Setting the text ----

void ETextEditSprite::AppendLine(const std::u16string& paragraph) {
  ELineInf line;
  line.start = GetTextLength();
  for (char16_t c : paragraph) {
    if (!Accepts(c)) continue;
    line.text += c;
    line.advances.push_back(Glyph(c).advance);
  }
  m_lines.push_back(std::move(line));
}

void ETextEditSprite::SetEditText(const char16_t* text) {
  ETextEditSprite* m = Model();
  if (m != this) return m->SetEditText(text);
  m_fontImage.DeleteGlyphs();
  ClearGlyphCache();
  m_lines.clear();
  // Old records hold positions in the old text and would be wrong in the new one.
  m_undo.clear();
  m_redo.clear();
  m_nHScroll = m_nTopLine = 0;
  for (ETextEditSprite* v : m_views) v->m_nHScroll = v->m_nTopLine = 0;
  SetSelection(0, 0);
  // An edit that takes no line feeds goes through ReplaceSelection, where Accepts drops them and
  // the whole text stays one paragraph. The null record keeps this out of the undo list.
  if (m_nKind == 0 || !(m_nFlags & ZGL_EDIT_RETURN)) {
    ReplaceSelection(text, nullptr);
  } else if (text) {
    const std::u16string all(text);
    // Positive counts characters left, negative counts code-page bytes left, and 0 at the start
    // means no limit. With a limit of 5, "abc\ndef" takes "abc\n" and leaves 1, then "d" and
    // leaves 0.
    int64_t budget = m_nLimit;  // 64 bits: -INT32_MIN must fit
    size_t from = 0;
    while (from < all.size()) {
      const size_t lf = all.find(u'\n', from);
      const size_t end = lf == std::u16string::npos ? all.size() : lf + 1;
      std::u16string paragraph = all.substr(from, end - from);
      from = end;
      if (budget > 0) {
        size_t n = 0;
        while (n < paragraph.size()) {
          const size_t units = UnitsAt(paragraph.data(), n, paragraph.size());
          if (int64_t(n + units) > budget) break;
          n += units;
        }
        paragraph.resize(n);
        budget -= int64_t(paragraph.size());
      } else if (budget < 0) {
        // Whole characters within the byte budget.
        size_t n = 0;
        int64_t bytes = 0;
        while (n < paragraph.size()) {
          const size_t units = UnitsAt(paragraph.data(), n, paragraph.size());
          int64_t cost = 0;
          for (size_t k = 0; k < units; ++k) cost += CharBytes(paragraph[n + k]);
          if (bytes + cost > -budget) break;
          bytes += cost;
          n += units;
        }
        paragraph.resize(n);
        budget += bytes;
      }
      AppendLine(paragraph);
      // A budget used up is 0, which both branches above would read as "no limit", so the loop has
      // to end here.
      if (m_nLimit != 0 && budget == 0) break;
    }
  }
  // All paragraphs are broken in one pass instead of one by one while they were added.
  Reflow(-1, true);
  OnLayoutChanged();
}

// ---- Selection ----

void ETextEditSprite::GetSelection(int32_t* anchor, int32_t* caret) {
  ETextEditSprite* m = Model();
  if (anchor) *anchor = m->m_nAnchor;
  if (caret) *caret = m->m_nCaret;
}

void ETextEditSprite::SetSelection(int32_t anchor, int32_t caret) {
  ETextEditSprite* m = Model();
  const int32_t length = GetTextLength();
  // Anchor 0 with a negative caret selects everything, as in SetSelection(0, -1). Any other
  // negative value is clamped to 0.
  if (anchor == 0 && caret < 0) {
    caret = length;
  } else {
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
  }
  m->UpdateSelection(anchor, caret);
  // The selection is one for all, but each view gets its own call, since scroll and caret
  // rectangle differ from view to view.
  for (ETextEditSprite* v : m->m_views) v->UpdateSelection(anchor, caret);
}

EWideString* ETextEditSprite::GetSelectedText(EWideString* out) {
  ETextEditSprite* m = Model();
  return GetTextRange(out, m->m_nAnchor, m->m_nCaret);
}

bool ETextEditSprite::CanCopy() {
  ETextEditSprite* m = Model();
  return m->m_nAnchor != m->m_nCaret;
}

bool ETextEditSprite::CanCut() { return CanCopy() && !(Model()->m_nFlags & ZGL_EDIT_READ_ONLY); }

void ETextEditSprite::SetCaretRect(const ZGL_RECT& rect) {
  // Remembered because SetScrollPosition moves the caret by shifting this rectangle.
  m_caretRect = rect;
  m_caret.SetRectangle(rect);
}

void ETextEditSprite::UpdateSelection(int32_t anchor, int32_t caret) {
  const int32_t oldAnchor = m_nAnchor, oldCaret = m_nCaret;
  m_nAnchor = anchor;
  m_nCaret = caret;
  // Before CreateEdit has made an image only the positions are stored.
  if (!m_textSprite.GetInfo()) return;
  const int32_t x = GetCaretX(caret), line = GetLineOf(caret);
  const int32_t lh = std::max(1, GetLineHeight());
  const int32_t w = TextImageWidth(), h = TextImageHeight();
  const int32_t oldX = m_nHScroll, oldTop = m_nTopLine;
  const int32_t hime = ImeFontHeight();
  const ELineInf* l = GetLine(line);
  // Gives the caret's right edge, which is inclusive. With no fixed width it covers the character
  // at the caret, or is as wide as the last one at the end of the line; on a line without
  // characters it is 8 pixels wide.
  auto caretRight = [&](int32_t left) {
    if (m_nCaretWidth > 0) return left + m_nCaretWidth - 1;
    if (!l || l->advances.empty()) return left + 7;
    const int32_t i = caret - l->start;
    const int32_t adv = i >= 0 && i < l->Length() ? l->advances[size_t(i)] : l->advances.back();
    return left + adv - 1;
  };
  if (m_nKind != 0) {
    // Only the focused edit scrolls to the caret. Other views of the same text stay where their
    // user left them.
    if (m_bFocused) {
      if (x < m_nHScroll + m_nLeftSpace)
        m_nHScroll = x - m_nLeftSpace;
      else if (m_nWordWrap >= 0 && x + hime + m_nCaretWidth >= w + m_nHScroll)
        m_nHScroll = x + hime + m_nCaretWidth - w;
      if (int64_t(lh) * (line - m_nTopLine + 1) >= h) m_nTopLine = line - h / lh + 1;
      if (line < m_nTopLine) m_nTopLine = line;
      if (m_nTopLine < 0) m_nTopLine = 0;
    }
    ZGL_RECT r;
    r.left = x - m_nHScroll;
    // Pixel rows in 64 bits (tall lines times many lines), kept within +-2^30.
    r.bottom = Pixels(int64_t(lh) * (line - m_nTopLine + 1) - 1);
    // The caret stands on the lower edge of its line and grows upwards, so one lower than the line
    // stays level with the bottom.
    r.top = Pixels(int64_t(r.bottom) - (m_nCaretHeight ? m_nCaretHeight : lh) + 1);
    r.right = caretRight(r.left);
    const ZGL_POINT at = m_textSprite.GetSpritePosition();
    // The rectangle was computed inside the text image; the caret is a sibling of the text sprite,
    // so the sprite's position is added.
    SetCaretRect(ZGL_RECT(r.left + at.x, r.top + at.y, r.right + at.x, r.bottom + at.y));
    if (m_nHScroll != oldX || m_nTopLine != oldTop) {
      RedrawAllLines(false);
      OnScrolled();
    } else {
      // Without a scroll only lines between the old and the new selection can look different. The
      // old ends are included so that highlight that is no longer selected is wiped.
      const int32_t lo = std::min({GetLineOf(oldAnchor), GetLineOf(oldCaret), GetLineOf(anchor), line});
      const int32_t hi = std::max({GetLineOf(oldAnchor), GetLineOf(oldCaret), GetLineOf(anchor), line});
      for (int32_t i = lo; i <= hi; ++i) RedrawLine(i, false);
    }
  } else {
    if (m_bFocused) {
      if (x < m_nHScroll)
        m_nHScroll = x;
      else if (x + 8 >= w + m_nHScroll)
        m_nHScroll = x - w + 8;
    }
    ZGL_RECT t;
    m_textSprite.GetRectangle(t);
    ZGL_RECT r;
    r.left = t.left + x - m_nHScroll;
    r.top = m_nCaretHeight ? t.bottom - m_nCaretHeight + 1 : t.top;
    r.right = std::min(caretRight(r.left), t.right);
    r.bottom = t.bottom;
    SetCaretRect(r);
    RedrawAllLines(false);
    if (m_nHScroll != oldX) OnScrolled();
  }
  if (m_bComposing) MoveCompositionWindow();
  // Starts the blink anew, so the caret is fully drawn after each move and does not vanish while
  // the user types.
  m_nBlinkStart = Now();
  m_caret.SetTransparency(0);
}

int32_t* ETextEditSprite::GetScrollPosition(int32_t out[2]) {
  out[0] = m_nHScroll;
  out[1] = m_nTopLine;
  return out;
}

void ETextEditSprite::SetScrollPosition(int32_t x, int32_t topLine) {
  // Kept within +-2^30 so that the caret's move cannot overflow.
  x = std::clamp(x, std::max(-m_nLeftSpace, -(1 << 30)), 1 << 30);
  // The line count itself is allowed, as it stands for the empty line after a final line feed.
  topLine = std::clamp(topLine, 0, GetLineCount());
  if (x == m_nHScroll && topLine == m_nTopLine) return;
  const int64_t dx = int64_t(m_nHScroll) - x, dy = int64_t(GetLineHeight()) * (m_nTopLine - topLine);
  m_nHScroll = x;
  m_nTopLine = topLine;
  SetCaretRect(ZGL_RECT(Pixels(m_caretRect.left + dx), Pixels(m_caretRect.top + dy), Pixels(m_caretRect.right + dx),
                        Pixels(m_caretRect.bottom + dy)));
  RedrawAllLines(false);
  OnScrolled();
}

// ---- Hit testing ----

ZGL_RECT ETextEditSprite::TextRect() {
  ZGL_RECT r;
  m_textSprite.GetRectangle(r);
  return r;
}

// Turns a local point into a position by row and then by x. A point 1 pixel above the text with
// lines of 20 gives row -1, where plain division would give 0; this is what lets a drag above the
// text reach the line before the top one.
int32_t ETextEditSprite::PositionFromPoint(int32_t x, int32_t y) {
  const ZGL_RECT r = TextRect();
  const int64_t lh = std::max(1, GetLineHeight());
  const int64_t dy = int64_t(y) - r.top;
  // Floor division, so a point above the text is above the top line; 64
  // bits and a clamp keep points at the ends of the range in reach.
  const int64_t row = dy >= 0 ? dy / lh : -((-dy + lh - 1) / lh);
  auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return PositionInLine(clamp32(row + m_nTopLine), clamp32(int64_t(x) - r.left));
}

int32_t ETextEditSprite::PositionInLine(int32_t line, int32_t x) {
  const int32_t count = GetLineCount();
  // A single-line edit uses its one line whatever the y. In a multi-line edit a negative line
  // means position 0, and a line past the last is taken as the last.
  if (m_nKind == 0) line = 0;
  if (line < 0 || count == 0) {
    if (count == 0) return 0;
    line = 0;
    if (m_nKind != 0) return 0;
  }
  if (line >= count) line = count - 1;
  const ELineInf* l = GetLine(line);
  int64_t px = int64_t(x) + m_nHScroll;
  for (int32_t i = 0; i < l->Length(); ++i) {
    // A point right of the text lands before the line feed, not behind it, which would be on the
    // next line.
    if (l->text[size_t(i)] == u'\n') return l->start + i;
    const int32_t w = l->advances[size_t(i)];
    if (px < w) {
      // The middle of a character decides on which side the caret goes. For an advance of 10 the
      // bound is 6: px 6 stays before the character, px 7 goes behind it.
      int32_t at = i + (px > w / 2 + 1 ? 1 : 0);
      // Not between the halves of a surrogate pair: before the pair.
      if (at > 0 && at < l->Length() && IsLowSurrogate(l->text[size_t(at)]) &&
          IsHighSurrogate(l->text[size_t(at) - 1]))
        --at;
      return l->start + at;
    }
    px -= w;
  }
  return l->start + l->Length();
}

// ---- Editing ----

void ETextEditSprite::Clear() {
  EUndoInf record;
  RemoveSelection(&record);
  AddUndo(&record);
}

void ETextEditSprite::InsertText(const char16_t* text) {
  EUndoInf record;
  ReplaceSelection(text, &record);
  AddUndo(&record);
}

void ETextEditSprite::RemoveSelection(EUndoInf* record) {
  ETextEditSprite* m = Model();
  if (m != this) return m->RemoveSelection(record);
  const int32_t a = std::min(m_nAnchor, m_nCaret), b = std::max(m_nAnchor, m_nCaret);
  if (record) {
    // The record describes the change as the range now in the text and the text that was there.
    // After a removal the range is empty; ReplaceSelection then moves end behind what it inserts.
    record->start = record->end = a;
    EWideString selected;
    GetTextRange(&selected, a, b);
    record->text.assign(selected.GetString(), selected.GetLength());
  }
  if (a == b) return;
  // A selection that reaches the end after a final line feed has its end on a line that is not
  // stored, so it is held to the last one.
  const int32_t la = GetLineOf(a), lb = std::min(GetLineOf(b), int32_t(m_lines.size()) - 1);
  ELineInf& first = m_lines[size_t(la)];
  const size_t cutA = size_t(a - first.start);
  if (la == lb) {
    const size_t cutB = size_t(b - first.start);
    first.text.erase(cutA, cutB - cutA);
    first.advances.erase(first.advances.begin() + ptrdiff_t(cutA), first.advances.begin() + ptrdiff_t(cutB));
    Reflow(la, true);
  } else {
    ELineInf& last = m_lines[size_t(lb)];
    const size_t cutB = size_t(std::min(b - last.start, last.Length()));
    last.text.erase(0, cutB);
    last.advances.erase(last.advances.begin(), last.advances.begin() + ptrdiff_t(cutB));
    // The first line keeps its head and the last one its tail, and the lines between go. As the
    // head has lost its line end, Reflow sees both pieces as one paragraph and joins them. The
    // erase comes after the last use of both references, which it would invalidate.
    first.text.resize(cutA);
    first.advances.resize(cutA);
    m_lines.erase(m_lines.begin() + la + 1, m_lines.begin() + lb);
    Reflow(la, false);
    RedrawAllLines(true);
  }
  // The old ends may lie past the shortened text. They are replaced before SetSelection, because
  // UpdateSelection reads them as the former selection.
  m_nAnchor = m_nCaret = a;
  SetSelection(a, a);
  PostCommand(this, 0, 0, 0, false);
}

void ETextEditSprite::ReplaceSelection(const char16_t* text, EUndoInf* record) {
  ETextEditSprite* m = Model();
  if (m != this) return m->ReplaceSelection(text, record);
  // The selection goes first, so that the space it took counts towards the limit again and the
  // record already holds the old text.
  RemoveSelection(record);
  m_nAnchor = m_nCaret;
  int32_t line = GetLineOf(m_nCaret);
  // The caret can stand where no line is stored, in an empty edit or after a final line feed; a
  // line is made for it to be filled.
  if (line >= int32_t(m_lines.size())) {
    ELineInf empty;
    empty.start = GetTextLength();
    m_lines.push_back(empty);
    line = int32_t(m_lines.size()) - 1;
  }
  // Budget in characters (limit > 0) or code-page bytes (limit < 0).
  int64_t chars = INT64_MAX, bytes = INT64_MAX;
  if (m_nLimit > 0) {
    chars = int64_t(m_nLimit) - GetTextLength();
  } else if (m_nLimit < 0) {
    EWideString all;
    GetEditText(&all);
    bytes = -int64_t(m_nLimit) - AnsiBytes(all.GetString(), all.GetLength());
  }
  // Taken only now, because the push_back above can move the lines in memory.
  ELineInf& l = m_lines[size_t(line)];
  const size_t at = size_t(std::clamp(m_nCaret - l.start, 0, l.Length()));
  std::u16string accepted;
  std::vector<int32_t> advances;
  const size_t length = text ? std::char_traits<char16_t>::length(text) : 0;
  // Refused characters cost nothing and are skipped. With a limit of 10 and 9 characters present,
  // inserting "abc" takes "a" and stops. A budget already below zero takes nothing.
  for (size_t i = 0; i < length && chars > 0 && bytes > 0;) {
    if (!Accepts(text[i])) {
      ++i;
      continue;
    }
    const size_t units = UnitsAt(text, i, length);
    if (int64_t(units) > chars) break;  // a pair never crosses the limit
    if (m_nLimit < 0) {
      int64_t cost = 0;
      for (size_t k = 0; k < units; ++k) cost += CharBytes(text[i + k]);
      if (cost > bytes) break;  // a double-byte character never crosses the limit
      bytes -= cost;
    }
    for (size_t k = 0; k < units; ++k, ++i) {
      accepted += text[i];
      advances.push_back(Glyph(text[i]).advance);
    }
    chars -= int64_t(units);
  }
  // Text and advances have to stay the same length, entry for entry; layout, caret and drawing
  // index both with one number.
  l.text.insert(at, accepted);
  l.advances.insert(l.advances.begin() + ptrdiff_t(at), advances.begin(), advances.end());
  // Positions do not depend on line breaks, so the new caret can be computed before Reflow moves
  // characters between lines.
  const int32_t p = m_nCaret + int32_t(accepted.size());
  Reflow(line, true);
  SetSelection(p, p);
  if (record) record->end = p;
  PostCommand(this, 0, 0, 0, false);
}

// Tells whether replacing from..to by text would stay in the limit, without changing anything.
// With a limit of 20 and 18 characters, 9 in place of 6 make 21 and are refused. BlockIndent asks
// first, because ReplaceSelection would insert a cut text.
bool ETextEditSprite::FitsLimit(int32_t from, int32_t to, const std::u16string& text) {
  const int32_t limit = Model()->m_nLimit;
  if (limit == 0) return true;
  EWideString removed;
  GetTextRange(&removed, from, to);
  if (limit > 0) return int64_t(GetTextLength()) - removed.GetLength() + int64_t(text.size()) <= limit;
  auto bytes = [](const char16_t* t, size_t n) {
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += CharBytes(t[i]);
    return sum;
  };
  EWideString all;
  GetEditText(&all);
  const int64_t total = AnsiBytes(all.GetString(), all.GetLength());
  return total - bytes(removed.GetString(), removed.GetLength()) + bytes(text.data(), text.size()) <= -int64_t(limit);
}

// ---- Undo ----

void ETextEditSprite::AddUndo(EUndoInf* record) {
  ETextEditSprite* m = Model();
  if (!record) return;
  // Nothing was removed and nothing inserted, so there is no step to add, and the redo list
  // survives.
  if (record->text.empty() && record->start == record->end) return;
  // The steps to redo hold positions in the text as it was before this edit.
  m->m_redo.clear();
  if (!m->m_undo.empty() && !m->m_bNoMerge) {
    EUndoInf& u = m->m_undo.back();
    // Insertions that follow each other directly become one step: "a" typed at 3 gives 3..4, "b"
    // then gives 4..5, and the list holds 3..5, so one undo removes both. A step that replaced or
    // deleted something does not merge.
    if (u.end == record->start && u.start < u.end && record->start < record->end && u.text.empty() &&
        record->text.empty()) {
      u.end = record->end;
      return;
    }
  }
  const size_t limit = size_t(std::max(m->m_nUndoLimit, 0));
  if (m->m_undo.size() > limit) m->m_undo.erase(m->m_undo.begin(), m->m_undo.end() - ptrdiff_t(limit));
  m->m_undo.push_back(std::move(*record));
}

// The flag is set on the model, because that is where AddUndo looks for it, and is cleared at once
// so that later typing can merge again.
void ETextEditSprite::AddUndoStep(EUndoInf* record) {
  ETextEditSprite* m = Model();
  m->m_bNoMerge = true;
  AddUndo(record);
  m->m_bNoMerge = false;
}

bool ETextEditSprite::CanUndo() { return !Model()->m_undo.empty(); }
bool ETextEditSprite::CanRedo() { return !Model()->m_redo.empty(); }

// Undo and redo are one move: the last step of `from` is put back, and what it
// replaced becomes the last step of `to`.
static void ReplayLastStep(ETextEditSprite* edit, std::vector<ETextEditSprite::EUndoInf>& from,
                           std::vector<ETextEditSprite::EUndoInf>& to) {
  if (from.empty()) return;
  ETextEditSprite::EUndoInf step = std::move(from.back());
  from.pop_back();
  // The step's range is selected and replaced by its old text, and the record of that is its exact
  // opposite. After typing "ab" at 3 the step is 3..5 with no text; undo gives 3..3 with "ab", and
  // redo turns that into 3..5 again.
  edit->SetSelection(step.start, step.end);
  ETextEditSprite::EUndoInf replaced;
  edit->ReplaceSelection(step.text.c_str(), &replaced);
  // Pushed directly, as AddUndo would clear the redo list and might merge the step with its
  // neighbour.
  to.push_back(std::move(replaced));
}

void ETextEditSprite::Undo() {
  ETextEditSprite* m = Model();
  ReplayLastStep(this, m->m_undo, m->m_redo);
}

void ETextEditSprite::Redo() {
  ETextEditSprite* m = Model();
  ReplayLastStep(this, m->m_redo, m->m_undo);
}

// ---- Layout ----

void ETextEditSprite::Reflow(int32_t firstLine, bool redraw) {
  ETextEditSprite* m = Model();
  if (m != this) return m->Reflow(firstLine, redraw);
  // A negative line lays out the whole text, any other the paragraph from that line on; lines
  // before it keep their breaks. Without lines there is nothing to do.
  int32_t l0 = std::max(firstLine, 0);
  if (l0 >= int32_t(m_lines.size())) return;
  const size_t oldCount = m_lines.size();
  const int32_t oldWidest = m_nWidestLine;
  const int32_t hime = ImeFontHeight();
  int32_t wrap = INT_MAX;
  if (m_nWordWrap < 0) {
    // Room is left for the caret, the left space and one character of the input font: an image of
    // 200 with a caret of 2, a left space of 4 and a font height of 16 wraps at 178.
    wrap = TextImageWidth() - m_nCaretWidth - m_nLeftSpace - hime;
    m_nWidestLine = wrap;
  } else if (m_nWordWrap > 0) {
    wrap = m_nWordWrap;
  }
  // A very narrow image would give a tiny or negative width; two font heights is the least that is
  // used.
  wrap = std::max(wrap, 2 * hime);
  const bool wrapping = m_nKind != 0;
  // A forbidden start joins the line before when that line runs on.
  if (l0 > 0 && !m_lines[size_t(l0)].text.empty() && IsLineStartForbidden(m_lines[size_t(l0)].text[0]) &&
      !m_lines[size_t(l0) - 1].EndsWithLineFeed())
    --l0;
  // The paragraphs to lay out: one from l0, or all of them.
  size_t first = size_t(l0);
  size_t last = first;
  if (firstLine < 0) {
    last = m_lines.size() - 1;
  } else {
    while (last + 1 < m_lines.size() && !m_lines[last].EndsWithLineFeed()) ++last;
    // The edited line may now hold line feeds of its own: they end lines
    // in the middle of the run, which is laid out all the same.
  }
  // The old breaks are dropped by joining the lines into one run, which is then cut anew. The
  // advances run in parallel.
  std::u16string text;
  std::vector<int32_t> adv;
  for (size_t i = first; i <= last; ++i) {
    text += m_lines[i].text;
    adv.insert(adv.end(), m_lines[i].advances.begin(), m_lines[i].advances.end());
  }
  std::vector<ELineInf> out;
  size_t i = 0;
  const size_t n = text.size();
  // The second condition makes one line even from an empty run, so an edit whose text was deleted
  // still has a line.
  while (i < n || out.empty()) {
    ELineInf line;
    int64_t x = 0;  // a long line of wide tabs passes the int range
    size_t j = i;
    for (; j < n; ++j) {
      const char16_t c = text[j];
      int32_t a = adv[j];
      // A tab reaches to the next multiple of the tab width: with a width of 40 and x = 55 it is
      // 25 wide. The result is stored, so that caret and drawing use the same advance.
      if (c == u'\t' && m_nTabWidth > 0) a = m_nTabWidth - int32_t(x % m_nTabWidth);
      adv[j] = a;
      // A line takes at least two characters before it may wrap. That leaves one to keep when the
      // character before a forbidden one moves down with it, so each round still places something.
      if (wrapping && x + a > wrap && j - i >= 2) {
        if (IsLineStartForbidden(c) && !IsLineStartForbidden(text[j - 1])) {
          --j;
          x -= adv[j];
        }
        // Nor does a line begin with the second half of a pair.
        if (j - i >= 2 && IsLowSurrogate(text[j]) && IsHighSurrogate(text[j - 1])) {
          --j;
          x -= adv[j];
        }
        break;
      }
      x += a;
      // The line feed stays at the end of its line, where EndsWithLineFeed finds it. A single-line
      // edit breaks neither here nor at the wrap width.
      if (c == u'\n' && wrapping) {
        ++j;
        break;
      }
    }
    line.text = text.substr(i, j - i);
    line.advances.assign(adv.begin() + ptrdiff_t(i), adv.begin() + ptrdiff_t(j));
    line.width = int32_t(std::min<int64_t>(x, 1 << 30));
    out.push_back(std::move(line));
    if (j == i) break;  // nothing more to place
    i = j;
  }
  // A trailing line that became empty goes unless it is the only one.
  if (out.size() > 1 && out.back().text.empty()) out.pop_back();
  const size_t region = last - first + 1;
  // The region came out empty while other lines remain. Its lines are then removed and nothing is
  // put in their place, which is why the quick path below is not taken.
  const bool vanishes = out.size() == 1 && out.front().text.empty() && m_lines.size() > region;
  if (out.size() == region && !vanishes) {
    // As many lines as before (the usual keystroke): replaced in place.
    for (size_t k = 0; k < region; ++k) m_lines[first + k] = std::move(out[k]);
  } else {
    m_lines.erase(m_lines.begin() + ptrdiff_t(first), m_lines.begin() + ptrdiff_t(last) + 1);
    // A region laid out to nothing leaves no line behind unless the text
    // would have none.
    if (m_lines.empty() || !out.front().text.empty() || out.size() > 1)
      m_lines.insert(m_lines.begin() + ptrdiff_t(first), std::make_move_iterator(out.begin()),
                     std::make_move_iterator(out.end()));
    else
      out.clear();
  }
  // Lines after the region keep their contents, but their starts shift, so the numbering runs to
  // the end. OnLineLaidOut is called only for lines laid out in this pass.
  for (size_t k = first; k < m_lines.size(); ++k) {
    m_lines[k].start = k == 0 ? 0 : m_lines[k - 1].start + m_lines[k - 1].Length();
    if (k < first + out.size()) OnLineLaidOut(&m_lines[k]);
  }
  if (m_nWordWrap >= 0) {
    int32_t widest = 0;
    for (const ELineInf& l : m_lines) widest = std::max(widest, l.width);
    m_nWidestLine = widest;
  }
  if (redraw) {
    // When the number of lines changed, everything below has moved, and drawing goes on to the
    // larger of the two counts so that rows no longer used are cleared. Otherwise only the lines
    // laid out are drawn.
    if (m_lines.size() != oldCount)
      for (int32_t k = int32_t(first); k <= int32_t(std::max(m_lines.size(), oldCount)); ++k) RedrawLine(k, true);
    else
      for (size_t k = first; k < first + out.size(); ++k) RedrawLine(int32_t(k), true);
  }
  if (m_nWidestLine != oldWidest || m_lines.size() != oldCount) OnLayoutChanged();
}

void ETextEditSprite::OnLineLaidOut(ELineInf*) {}
void ETextEditSprite::OnScrolled() {}

void ETextEditSprite::OnLayoutChanged() {
  // Passes the news on to the views; an edit without views does nothing here.
  for (ETextEditSprite* v : m_views) v->OnLayoutChanged();
}

// ---- Drawing ----

void ETextEditSprite::RedrawAllLines(bool views) {
  if (m_nKind != 0) {
    m_textSprite.Invalidate(nullptr);
    const int32_t lh = std::max(1, GetLineHeight()), h = TextImageHeight(), count = GetLineCount();
    // The loop includes the line after the last one, since RedrawLine clears the rest of the image
    // for it. Lines are drawn for this edit only; the views follow below with their own scroll.
    for (int32_t i = m_nTopLine; i <= count && (i - m_nTopLine) * lh <= h; ++i) RedrawLine(i, false);
  } else {
    RedrawLine(0, false);
  }
  if (views)
    for (ETextEditSprite* v : Model()->m_views)
      if (v != this) v->RedrawAllLines(false);
}

void ETextEditSprite::RedrawLine(int32_t line, bool views) {
  if (views)
    for (ETextEditSprite* v : Model()->m_views)
      if (v != this) v->RedrawLine(line, false);
  ZGL_IMAGE_INFO* image = m_textSprite.GetInfo();
  if (!image) return;
  const int32_t lh = std::max(1, GetLineHeight());
  // Lines above or below the view are skipped, so callers may pass any line. The product is formed
  // in 64 bits; after this test the row offset lies within the image.
  if (line < m_nTopLine || int64_t(line - m_nTopLine) * lh >= image->height) return;
  const int32_t y0 = lh * (line - m_nTopLine);
  const int32_t count = GetLineCount();
  // A line past the text clears everything down to the lower edge, which wipes what deleted lines
  // left there.
  const int32_t y1 = line >= count ? image->height - 1 : y0 + lh - 1;
  FillBand(image, 0, y0, image->width - 1, y1, 0);
  const ELineInf* l = GetLine(line);
  if (l) {
    int32_t a = 0, c = 0;
    GetSelection(&a, &c);
    const int32_t s = std::min(a, c), e = std::max(a, c);
    const int32_t ls = GetLineOf(s), le = GetLineOf(e);
    if (s != e && line >= ls && line <= le) {
      // The highlight of a line inside the selection starts at its left end. With a negative
      // scroll, which the left space allows, that end is -m_nHScroll pixels into the image. A line
      // that the selection leaves is marked up to its full width.
      const int32_t from = line > ls ? std::max(0, -m_nHScroll) : GetCaretX(s) - m_nHScroll;
      const int32_t to = line < le ? l->width - m_nHScroll : GetCaretX(e) - m_nHScroll;
      FillBand(image, from, y0, to - 1, y0 + lh - 1, 0xFF000000u | m_nHighlightColour);
    }
    if (!m_pPaint) m_pPaint = zglCreatePaintKernel();
    if (PaintKernelTable* context = m_pPaint) {
      // The target is attached anew for each line, as the image can be another one since the last
      // drawing.
      context->AttachTarget(context, image, nullptr, nullptr);
      int64_t x = -m_nHScroll;
      // Past the image's right edge nothing more shows.
      for (int32_t i = 0; i < l->Length() && x < image->width; ++i) {
        const char16_t code = l->text[size_t(i)];
        ECharacterBuffer& g = Glyph(code);
        if (!g.rendered) RenderCharacter(code, g);
        // Characters wholly left of the image are not drawn, but their advance is still added
        // below.
        if (g.glyph && g.glyph->GetInfo() && x < image->width && x + l->advances[size_t(i)] > 0) {
          const bool selected = l->start + i >= s && l->start + i < e;
          ZGL_DRAW_IMAGE_PARAM block{};
          block.flags = ZGL_DRAW_ALPHA | ZGL_DRAW_COVERAGE;
          block.x = int32_t(x) + g.at.x;
          block.y = y0 + g.at.y;
          block.source = g.glyph->GetInfo();
          block.colour0 = block.colour1 = selected ? m_nSelectedColour : m_nTextColour;
          zglDrawImageNow(context, block);
        }
        // The advance comes from the line, not from the glyph, because Reflow changes it for tabs.
        x += l->advances[size_t(i)];
      }
    }
  }
  ZGL_RECT band(0, y0, image->width - 1, y1);
  m_textSprite.Invalidate(&band);
}

// ---- Search ----

int32_t ETextEditSprite::FindText(const char16_t* pattern, int32_t from, int32_t direction, int32_t* matchEnd,
                                  EStreamWideString* stream) {
  if (!pattern) return -1;
  EStreamWideString own;
  // A stream given by the caller is overwritten with the text of each paragraph searched.
  EStreamWideString& s = stream ? *stream : own;
  ETextEditSprite* m = Model();
  // Paragraphs: runs of lines ending in a line feed.
  struct Paragraph {
    int32_t start;
    std::u16string text;
  };
  std::vector<Paragraph> paragraphs;
  // Wrapped lines are joined, so a match may run across a break made by the layout, but not from
  // one paragraph into the next.
  for (const ELineInf& l : m->m_lines) {
    if (paragraphs.empty() || (!paragraphs.back().text.empty() && paragraphs.back().text.back() == u'\n'))
      paragraphs.push_back({l.start, {}});
    paragraphs.back().text += l.text;
  }
  from = std::clamp(from, 0, GetTextLength());
  int32_t home = 0;
  for (size_t k = 0; k < paragraphs.size(); ++k)
    if (paragraphs[k].start <= from) home = int32_t(k);
  // The match at offset p of the loaded paragraph, or -1.
  auto matchAt = [&](uint32_t p, int32_t* end) {
    s.SetPosition(p);
    // A null result means that the pattern matches here, and the stream then stands behind the
    // match.
    if (s.MatchUsage(pattern) != nullptr) return false;
    *end = int32_t(s.GetPosition());
    return true;
  };
  const int32_t count = int32_t(paragraphs.size());
  for (int32_t k = home; k >= 0 && k < count; k += direction >= 0 ? 1 : -1) {
    const Paragraph& p = paragraphs[size_t(k)];
    s = EWideString(p.text.c_str(), int32_t(p.text.size()));
    const int32_t offset = from - p.start;
    int32_t best = -1, bestEnd = 0;
    // Only the paragraph that holds from starts in the middle; the others are searched from their
    // beginning. A backward search also begins at 0 and works towards from.
    uint32_t at = direction >= 0 && k == home ? uint32_t(offset) : 0;
    while (at <= p.text.size()) {
      s.SetPosition(at);
      const int32_t candidate = s.FindUsage(pattern, 9);
      if (candidate < 0) break;
      if (direction < 0 && k == home && candidate >= offset) break;
      int32_t end = 0;
      if (matchAt(uint32_t(candidate), &end)) {
        best = candidate;
        bestEnd = end;
        // Forward, the first match is the answer. Backward, the search goes on, and later matches
        // replace earlier ones until the paragraph or the limit at from ends it.
        if (direction >= 0) break;
      }
      // Matches do not overlap: the next one is looked for after this one.
      at = uint32_t(std::max(candidate + 1, best == candidate ? bestEnd : 0));
    }
    if (best >= 0) {
      if (matchEnd) *matchEnd = p.start + bestEnd;
      return p.start + best;
    }
  }
  return -1;
}
