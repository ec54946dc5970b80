// The edit sprite's model: style, readers, serialisation, the line table
// and the listener. Layout is in mglx_sprite_edit_layout.cpp, editing and
// undo in mglx_sprite_edit_editing.cpp.
#include "common/mirelglx/sprite/mglx_sprite_edit.h"

#include <algorithm>
#include <cstring>

#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "system/s_file_interface.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Keeps an editable text as one UTF-16 string plus a table of line starts, and refreshes cached
// line images from them. Whoever replaces the text rebuilds the table before updating the images,
// since both must describe the same text. Style values arrive from a caller, from XML or from a
// stream, and pass one set of limits before layout uses them. The style holds raw pointers into
// strings the sprite owns, so a change to those strings is followed by Repoint. Text and line
// calls take the sprite's recursive lock, which lets them call one another, and an optional
// listener hears of changes.
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEditListener, "MirelGL::MGLSpriteEditListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEdit, "MirelGL::MGLSpriteEdit")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEdit::UndoObject, "MirelGL::MGLSpriteEdit::UndoObject")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEdit::UndoRecord, "MirelGL::MGLSpriteEdit::UndoRecord")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteEdit::Bookmark, "MirelGL::MGLSpriteEdit::Bookmark")

using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

// Stores the low byte first whatever the host's byte order, so a written style reads back the same
// everywhere: 0x01020304 becomes 04 03 02 01. GetWord is the exact inverse.
void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
// Pins 64-bit attribute values to the int32_t range instead of letting them wrap: 5000000000
// becomes 2147483647, which a later clamp still sees as too large rather than as some small or
// negative number.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Limits of the values the layout divides by or loops over; font sizes
// are capped as the text readers cap them.
using FontSizes = MGLSpriteText::TextParameter;
constexpr int32_t kMaxPitch = 4096;
constexpr int32_t kMaxTabPitch = 65536;
constexpr int32_t kMaxCaretWidth = 256;
constexpr int32_t kMaxBlinkInterval = 60000;
// Fixed point with 16 fraction bits: 0x10000 is 1.0 and 0x18000 is 1.5.
constexpr int32_t kMaxPitchScale = 0x100000;  // 16.0

// 0 means the default 16; a negative (em) size keeps its sign.
int32_t ClampSize(int32_t size) {
  if (size == 0) return 16;
  // The size is widened before it is negated because the lowest int32_t has no positive
  // counterpart in 32 bits.
  if (size < 0) return int32_t(-std::min<int64_t>(-int64_t(size), FontSizes::kMaxFontSize));
  return std::min(size, FontSizes::kMaxFontSize);
}

// Words of a blank-separated list.
std::vector<std::u16string> Words(const SString& value) {
  // Any unit up to U+0020 separates words, so tabs and line breaks work as well as blanks, and
  // runs of them yield no empty words: "  a   b " gives "a" and "b".
  std::vector<std::u16string> out;
  const std::u16string text(value.GetString(), value.GetTextLength());
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] <= u' ') ++at;
    size_t end = at;
    while (end < text.size() && text[end] > u' ') ++end;
    // After trailing blanks the skip has already reached the end of the text, so the word is empty
    // and must not be added.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

bool ReadSwitch(const SXMLDocument* element, const char16_t* name, bool current) {
  // The current state serves as the default, so a missing attribute changes nothing, while a
  // present one that does not equal "true" switches the option off.
  return element->GetAttrString(name, current ? u"true" : u"false") == u"true";
}

// Reads one bounded string: the count is checked against what the file
// still holds when its length is known.
int32_t ReadBoundedString(MSystem::SFileInterface* file, SString& out) {
  if (file->IsSeekable()) {
    const uint64_t at = file->GetPosition(), length = file->GetLength();
    uint8_t head[4];
    if (file->Read(head, 4) != 4) return 1;
    const int32_t count = int32_t(GetWord(head));
    // The count was only peeked at. The position goes back before the checks because ReadString
    // reads the count again itself.
    file->Seek(int64_t(at), 0);
    if (count < -1) return 1;
    // Each unit takes two bytes. With the count at offset 100 of a 120-byte file, 16 bytes remain
    // after it, so a count of 8 passes and 9 fails. Testing at + 4 first keeps the unsigned
    // subtraction from wrapping.
    if (count > 0 && (at + 4 > length || uint64_t(count) * 2 > length - at - 4)) return 1;
  }
  return file->ReadString(out);
}

}  // namespace

// Maps the words of the XML "flags" attribute to style bits. flagUseIMEFont has no keyword here:
// ReadEditStyle sets it when an ime_font element is present.
const MGLSpriteEdit::FlagKeyword MGLSpriteEdit::kFlagKeywords[16] = {
    {u"single_line", flagSingleLine},       {u"multi_line", flagMultiLine},
    {u"line_wrap", flagLineWrap},           {u"accept_return", flagAcceptReturn},
    {u"accept_tab", flagAcceptTab},         {u"auto_indent", flagAutoIndent},
    {u"multi_line_tab", flagMultiLineTab},  {u"read_only", flagReadOnly},
    {u"deny_alphabet", flagDenyAlphabet},   {u"deny_number", flagDenyNumber},
    {u"deny_8bit_char", flagDeny8BitChar},  {u"deny_mb_char", flagDenyMBChar},
    {u"style_number", flagStyleNumber},     {u"style_password", flagStylePassword},
    {u"column_caret", flagColumnCaret},     {u"underbar_caret", flagUnderbarCaret},
};

// --- Listener -----------------------------------------------------------------

void MGLSpriteEditListener::OnTextChanged(MGLSpriteEdit*) {}
void MGLSpriteEditListener::OnSelectionChanged(MGLSpriteEdit*) {}
void MGLSpriteEditListener::OnScrollChanged(MGLSpriteEdit*) {}
// The text comes by reference, so an override can alter it in place; this default leaves it as it
// is.
void MGLSpriteEditListener::OnFilterText(MGLSpriteEdit*, SString&) {}

// --- Edit style ---------------------------------------------------------------

MGLSpriteEdit::EditStyle::EditStyle() {
  // Opaque white for normal text and opaque black for selected text, until a style is read or set.
  text.decoration.rgbaBody = 0xFFFFFFFF;
  decoSel.rgbaBody = 0xFF000000;
}

void MGLSpriteEdit::EditStyle::Write(uint8_t out[kStreamSize]) const {
  // Zeroed first so that bytes no part writes have a fixed value in the stream. The five words
  // fill bytes 136 to 155, and Read must use the same offsets.
  std::memset(out, 0, kStreamSize);
  text.Write(out);
  PutWord(out + 136, nEditFlags);
  PutWord(out + 140, uint32_t(nCaretWidth));
  PutWord(out + 144, uint32_t(nCaretBlinkInterval));
  PutWord(out + 148, rgbaCaretColor);
  PutWord(out + 152, rgbaSelBackColor);
  decoSel.Write(out + kOffsetDecoSel);
  fontIME.WriteFontStyle(out + kOffsetIMEFont);
}

void MGLSpriteEdit::EditStyle::Read(const uint8_t in[kStreamSize]) {
  // Pointers mean nothing in a stream, so the prohibition set and the IME face keep their old
  // values across the read. The text font's face is not kept here; ReadData points it at the right
  // string afterwards through Repoint.
  const char16_t* prohibition = text.context.strProhibition;
  text.Read(in);
  text.context.strProhibition = prohibition;
  nEditFlags = GetWord(in + 136);
  nCaretWidth = int32_t(GetWord(in + 140));
  nCaretBlinkInterval = int32_t(GetWord(in + 144));
  rgbaCaretColor = GetWord(in + 148);
  rgbaSelBackColor = GetWord(in + 152);
  decoSel.Read(in + kOffsetDecoSel);
  const char16_t* imeFace = fontIME.strFace;
  fontIME.ReadFontStyle(in + kOffsetIMEFont);
  fontIME.strFace = imeFace;
}

// Brings every number the layout depends on into range; colours and flags pass unchanged. A line
// pitch of 0 stays legal, as RowPitch then derives the pitch from the font size. Only offsetChar
// may be negative.
void MGLSpriteEdit::EditStyle::Clamp() {
  text.font.nSize = ClampSize(text.font.nSize);
  fontIME.nSize = ClampSize(fontIME.nSize);
  MGLLetteringContext& c = text.context;
  c.pitchLine = std::clamp(c.pitchLine, 0, kMaxPitch);
  c.pitchChar = std::clamp(c.pitchChar, 0, kMaxPitch);
  c.offsetChar = std::clamp(c.offsetChar, -kMaxPitch, kMaxPitch);
  c.pitchTab = std::clamp(c.pitchTab, 0, kMaxTabPitch);
  c.scalePitch = std::clamp(c.scalePitch, 0, kMaxPitchScale);
  nCaretWidth = std::clamp(nCaretWidth, 0, kMaxCaretWidth);
  nCaretBlinkInterval = std::clamp(nCaretBlinkInterval, 0, kMaxBlinkInterval);
  text.decoration.Clamp();
  decoSel.Clamp();
}

// --- Construction ---------------------------------------------------------------

MGLSpriteEdit::MGLSpriteEdit()
    : m_fontFace(MGLFontStyle::StandardFont),
      m_imeFontFace(MGLFontStyle::StandardFont),
      m_prohibition(g_mglDefaultProhibition) {
  ModifyUIFlag(uiFlagCanFocus, 0);
  Repoint();
}

// Copies the edit's own state under the source's lock; the sprite base starts fresh and is filled
// in by Duplicate. Undo and redo records and bookmarks are not carried over, though the undo limit
// is. The cast is needed because locking changes the source object.
MGLSpriteEdit::MGLSpriteEdit(const MGLSpriteEdit& other) : MGLSprite() {
  MGLSpriteEdit& o = const_cast<MGLSpriteEdit&>(other);
  ModifyUIFlag(uiFlagCanFocus, 0);
  SyncLock lock(&o);
  m_listener = o.m_listener;
  m_fontFace = o.m_fontFace;
  m_imeFontFace = o.m_imeFontFace;
  m_prohibition = o.m_prohibition;
  m_gradationText = o.m_gradationText;
  m_gradationSel = o.m_gradationSel;
  m_style = o.m_style;
  // The style was copied member by member, so its decorations still refer to the source's
  // gradations and must be turned to this object's own copies.
  m_gradationText.Repoint(m_style.text.decoration, o.m_gradationText);
  m_gradationSel.Repoint(m_style.decoSel, o.m_gradationSel);
  m_inputPrompt = o.m_inputPrompt;
  m_text = o.m_text;
  m_lineStarts = o.m_lineStarts;
  // Each image is cloned, so the two sprites can redraw or drop their lines independently.
  for (const auto& image : o.m_lineImages) m_lineImages.emplace_back(new LineImage(*image));
  m_topLine = o.m_topLine;
  m_topLineOffset = o.m_topLineOffset;
  m_scrollX = o.m_scrollX;
  m_scrollY = o.m_scrollY;
  m_selStart = o.m_selStart;
  m_selEnd = o.m_selEnd;
  m_cursor = o.m_cursor;
  m_blinkPhase = o.m_blinkPhase;
  m_undoLimit = o.m_undoLimit;
  Repoint();
}

MGLSpriteEdit::~MGLSpriteEdit() {
  DisposeMenu();
  DetachSyncTimeout(100);
  m_redoStack.clear();
  m_undoStack.clear();
  m_lineImages.clear();
  m_bookmarks.clear();
  m_listener.ReleaseReference();
}

// Call this after assigning m_style or any of the three strings: an assignment may move a string's
// buffer, and a style copied from elsewhere brings foreign pointers with it.
void MGLSpriteEdit::Repoint() {
  m_style.text.font.strFace = m_fontFace.GetString();
  m_style.fontIME.strFace = m_imeFontFace.GetString();
  // The default text stays the shared one (callers compare with it).
  m_style.text.context.strProhibition =
      m_prohibition == g_mglDefaultProhibition ? g_mglDefaultProhibition : m_prohibition.GetString();
}

MGLObject* MGLSpriteEdit::Duplicate() {
  auto* copy = new MGLSpriteEdit(*this);
  if (!copy) return nullptr;
  CopySpriteTo(copy);
  return copy;
}

const char* MGLSpriteEdit::GetScriptClassName() { return "Quillon4.EditSprite"; }

// --- Listener calls -------------------------------------------------------------

void MGLSpriteEdit::SetListener(MSystem::SObject* listener) {
  SyncLock lock(this);
  m_listener.SetReference(listener);
}

MGLSpriteEditListener* MGLSpriteEdit::GetListener() { return m_listener.Get(); }

// Runs the listener directly on the calling thread. SetText calls this while it still holds the
// sprite lock, so a listener that waits for another thread needing that lock would block both.
void MGLSpriteEdit::NotifyTextChanged() {
  if (MGLSpriteEditListener* l = m_listener.Get()) l->OnTextChanged(this);
}
void MGLSpriteEdit::NotifySelectionChanged() {
  if (MGLSpriteEditListener* l = m_listener.Get()) l->OnSelectionChanged(this);
}
void MGLSpriteEdit::NotifyScrollChanged() {
  if (MGLSpriteEditListener* l = m_listener.Get()) l->OnScrollChanged(this);
}

// --- Text and style -----------------------------------------------------------

SString MGLSpriteEdit::GetText() {
  SyncLock lock(this);
  return SString(m_text.data(), int32_t(m_text.size()));
}

bool MGLSpriteEdit::GetText(SString* text) {
  if (!text) return false;
  *text = GetText();
  return true;
}

void MGLSpriteEdit::SetText(const char16_t* text) {
  SyncLock lock(this);
  // The stacks go first because their records describe edits to the old text. The line table then
  // has to be rebuilt before UpdateLineImages, or the layout would cut the new text at the old
  // line starts. A null text counts as empty.
  ClearStacks();
  m_text = text ? text : u"";
  DropLineImages();
  RebuildLineTable();
  UpdateLineImages();
  SetSel(0, 0);
  PostUpdate(nullptr);
  NotifyTextChanged();
}

void MGLSpriteEdit::SetTextFont(const char16_t* face, int32_t size) {
  SyncLock lock(this);
  if (face) m_fontFace = MGLSpriteText::NormalizeFaceName(face);
  // Here 0 means "keep the present size", so the default of 16 in ClampSize is not reached; a null
  // face likewise keeps the present face.
  if (size != 0) m_style.text.font.nSize = ClampSize(size);
  Repoint();
  UpdateLineImages();
  PostUpdate(nullptr);
}

void MGLSpriteEdit::SetEditStyle(const EditStyle& style) {
  // The faces and the prohibition set may be this sprite's own strings, or
  // the caller's that go after the call: copied first.
  const SString face(style.text.font.strFace ? style.text.font.strFace : u"");
  const SString imeFace(style.fontIME.strFace ? style.fontIME.strFace : u"");
  const SString prohibition(style.text.context.strProhibition ? style.text.context.strProhibition
                                                              : g_mglDefaultProhibition);
  SyncLock lock(this);
  m_style = style;
  // Clamping comes before Take so that the gradations are taken over from decorations already
  // within their limits.
  m_style.Clamp();
  m_gradationText.Take(m_style.text.decoration);
  m_gradationSel.Take(m_style.decoSel);
  m_prohibition = prohibition;
  m_fontFace = face;
  // Without the flag the caller's IME face is ignored: the old string stays, and Repoint puts its
  // pointer back into the style just copied.
  if (style.nEditFlags & flagUseIMEFont) m_imeFontFace = imeFace;
  Repoint();
  DropLineImages();
  UpdateLineImages();
  PostUpdate(nullptr);
}

// The returned copy still points into this sprite's strings, so its faces and prohibition set hold
// only until those strings are next replaced.
MGLSpriteEdit::EditStyle MGLSpriteEdit::GetEditStyle() {
  SyncLock lock(this);
  return m_style;
}

void MGLSpriteEdit::SetInputPrompt(const char16_t* text) {
  SyncLock lock(this);
  m_inputPrompt = text ? text : u"";
}

int32_t MGLSpriteEdit::FontSize() const {
  const int32_t size = m_style.text.font.nSize;
  // A negative em size counts by its magnitude, so -24 gives 24; 0 or a value far out of range
  // gives the fallback. The lower bound also keeps the negation from overflowing.
  return size > 0 ? size : (size < 0 && size > -FontSizes::kMaxFontSize * 2 ? -size : kFallbackRowPitch);
}

int32_t MGLSpriteEdit::RowPitch() const {
  const int32_t pitch = m_style.text.context.pitchLine;
  // An explicit line pitch wins over the font size: pitch 20 with size 16 gives rows of 20, and
  // pitch 0 gives rows of 16.
  if (pitch > 0) return pitch;
  const int32_t size = m_style.text.font.nSize;
  return size > 0 ? size : kFallbackRowPitch;
}

// --- Form readers ---------------------------------------------------------------

int32_t MGLSpriteEdit::ReadEditStyle(EditStyle* style, SString* fontFace, SString* imeFontFace,
                                     SXMLDocument* element) {
  if (!style || !fontFace || !imeFontFace || !element) return 1;
  MGLSpriteText::ReadTextParameter(&style->text, fontFace, element);
  constexpr int32_t tag = SXMLDocument::tagElement;
  // Selected text starts without decoration flags or border; the sel_text element can change only
  // its body colour.
  style->decoSel.nFlags = 0;
  style->decoSel.widthBorder = 0;
  if (SXMLDocument* sel = element->GetChildTag(tag, u"sel_text"))
    style->decoSel.rgbaBody = MGLSpriteText::ReadColorTransparency(style->decoSel.rgbaBody, sel);
  if (SXMLDocument* edit = element->GetChildTag(tag, u"edit")) {
    // An edit element replaces the whole flag set, even when it has no flags attribute; without
    // the element the style keeps its flags. Unknown words are ignored.
    style->nEditFlags = 0;
    if (SString* flags = edit->GetAttribute(u"flags"))
      for (const std::u16string& word : Words(*flags))
        for (const FlagKeyword& k : kFlagKeywords)
          if (word == k.keyword) style->nEditFlags |= k.bit;
    // A missing width or interval falls back to a fixed default, whereas a missing colour keeps
    // the style's own.
    style->nCaretWidth = Saturate(edit->GetAttrLiteralInteger(u"caret_width", 1));
    style->nCaretBlinkInterval = Saturate(edit->GetAttrLiteralInteger(u"caret_interval", 1000));
    style->rgbaCaretColor = uint32_t(edit->GetAttrLiteralInteger(u"caret_color", style->rgbaCaretColor));
    style->rgbaSelBackColor = uint32_t(edit->GetAttrLiteralInteger(u"sel_back_color", style->rgbaSelBackColor));
  }
  if (SXMLDocument* ime = element->GetChildTag(tag, u"ime_font")) {
    // Has to follow the edit block, which clears all flags and would wipe out this bit.
    style->nEditFlags |= flagUseIMEFont;
    // Compares pointers, not text: when the style already points into imeFontFace, assigning would
    // copy the string from its own buffer.
    if (style->fontIME.strFace != imeFontFace->GetString())
      *imeFontFace = style->fontIME.strFace ? style->fontIME.strFace : u"";
    MGLSpriteText::ReadFontParameter(&style->fontIME, imeFontFace, ime);
  }
  // The style now points into the caller's string, which must outlive it or be copied, as
  // SetEditStyle does.
  style->text.font.strFace = fontFace->GetString();
  style->Clamp();
  return 0;
}

int32_t MGLSpriteEdit::ReadEditStyleOld(EditStyle* style, SString* fontFace, SString* imeFontFace,
                                        SXMLDocument* element) {
  if (!style || !fontFace || !imeFontFace || !element) return 1;
  constexpr int32_t tag = SXMLDocument::tagElement;
  // The older form has no flag list: it starts from a multi-line box accepting Return and Tab, and
  // only the type "single" takes away line breaks, leaving Tab accepted.
  style->nEditFlags = flagMultiLine | flagAcceptReturn | flagAcceptTab;
  if (SXMLDocument* arrange = element->GetChildTag(tag, u"arrange")) {
    const SString type = arrange->GetAttrString(u"type", u"");
    if (type == u"single")
      style->nEditFlags &= ~uint32_t(flagMultiLine | flagAcceptReturn);
    else if (type == u"multiline")
      style->nEditFlags |= flagMultiLine;
  }
  if (style->text.font.strFace != fontFace->GetString())
    *fontFace = style->text.font.strFace ? style->text.font.strFace : u"";
  if (SXMLDocument* font = element->GetChildTag(tag, u"font")) {
    if (style->text.font.nSize == 0) style->text.font.nSize = 16;
    MGLSpriteText::ReadFontParameter(&style->text.font, fontFace, font);
  }
  if (SXMLDocument* caret = element->GetChildTag(tag, u"caret")) {
    const int64_t width = caret->GetAttrLiteralInteger(u"width", 0);
    if (width > 0) style->nCaretWidth = Saturate(width);
    (void)caret->GetAttrLiteralInteger(u"height", 0);
    style->nCaretBlinkInterval = Saturate(caret->GetAttrLiteralInteger(u"interval", 0));
    // The alpha bits are forced on, so a plain 0x00FF00 becomes the opaque 0xFF00FF00.
    style->rgbaCaretColor = uint32_t(caret->GetAttrLiteralInteger(u"color", style->rgbaCaretColor)) | 0xFF000000u;
  }
  style->text.context.rectWritable = MGLImageBounds(0, 0, 0x7FFF, 0x7FFF);
  // The selection background follows the caret colour, so this must come after the caret element
  // is read.
  style->rgbaSelBackColor = style->rgbaCaretColor;
  style->decoSel.nFlags = 0;
  style->decoSel.widthBorder = 0;
  if (SXMLDocument* edit = element->GetChildTag(tag, u"edit")) {
    // The attribute names the last row, counted from 0, so the pitch is one more: the default 15
    // gives 16.
    style->text.context.pitchLine = Saturate(edit->GetAttrLiteralInteger(u"bottom", 15) + 1);
    if (edit->GetAttribute(u"color"))
      style->text.decoration.rgbaBody =
          uint32_t(edit->GetAttrLiteralInteger(u"color", style->text.decoration.rgbaBody)) | 0xFF000000u;
    if (edit->GetAttribute(u"sel_color"))
      style->decoSel.rgbaBody = uint32_t(edit->GetAttrLiteralInteger(u"sel_color", style->decoSel.rgbaBody)) | 0xFF000000u;
  }
  if (SXMLDocument* ime = element->GetChildTag(tag, u"ime_font")) {
    if (style->fontIME.nSize == 0) style->fontIME.nSize = 16;
    if (style->fontIME.strFace != imeFontFace->GetString())
      *imeFontFace = style->fontIME.strFace ? style->fontIME.strFace : u"";
    MGLSpriteText::ReadFontParameter(&style->fontIME, imeFontFace, ime);
  }
  style->text.font.strFace = fontFace->GetString();
  style->Clamp();
  return 0;
}

int32_t MGLSpriteEdit::InvokeCommand(SXMLDocument* element) {
  if (element && element->GetTagName() == u"option") {
    SyncLock lock(this);
    uint32_t& f = m_style.nEditFlags;
    // Denying Return or Tab clears an accept bit, while denying a kind of character sets a deny
    // bit. The accept list is handled afterwards, so a word such as "tab" in both lists ends up
    // accepted.
    if (SString* deny = element->GetAttribute(u"deny")) {
      static const struct {
        const char16_t* word;
        uint32_t set, clear;
      } kDeny[] = {{u"return", 0, flagAcceptReturn},   {u"tab", 0, flagAcceptTab},
                   {u"alphabet", flagDenyAlphabet, 0}, {u"number", flagDenyNumber, 0},
                   {u"8bit_char", flagDeny8BitChar, 0}, {u"mbchar", flagDenyMBChar, 0}};
      for (const std::u16string& word : Words(*deny))
        for (const auto& d : kDeny)
          if (word == d.word) f = (f | d.set) & ~d.clear;
    }
    if (SString* accept = element->GetAttribute(u"accept"))
      for (const std::u16string& word : Words(*accept)) {
        if (word == u"return") f |= flagAcceptReturn;
        if (word == u"tab") f |= flagAcceptTab;
      }
    auto flag = [&](const char16_t* name, uint32_t bit) {
      if (ReadSwitch(element, name, (f & bit) != 0))
        f |= bit;
      else
        f &= ~bit;
    };
    flag(u"wordwrap", flagLineWrap);
    m_style.text.context.pitchTab = std::clamp<int32_t>(
        Saturate(element->GetAttrLiteralInteger(u"tab", m_style.text.context.pitchTab)), 0, kMaxTabPitch);
    flag(u"auto_indent", flagAutoIndent);
    flag(u"line_tab_indent", flagMultiLineTab);
    // Wrapping and tab width change where glyphs fall, so images laid out under the old options
    // cannot be kept.
    DropLineImages();
    UpdateLineImages();
    PostUpdate(nullptr);
  }
  // The base class gets every element, including a null one and an option already handled here.
  // The lock taken above has been released by then.
  return MGLSprite::InvokeCommand(element);
}

// --- Serialisation ----------------------------------------------------------------

ZSLResult MGLSpriteEdit::WriteData(MSystem::SFileInterface* file) {
  const ZSLResult base = MGLSprite::WriteData(file);
  if (base != 0) return base;
  SyncLock lock(this);
  uint8_t block[EditStyle::kStreamSize];
  // The stream holds the base data, the style block, then both faces, the prompt and the text;
  // ReadData depends on this order. The prohibition set is not stored, so a reloaded sprite has
  // the default one.
  m_style.Write(block);
  if (file->Write(block, sizeof(block)) != sizeof(block)) return 1;
  const SString text(m_text.data(), int32_t(m_text.size()));
  if (file->WriteString(m_fontFace) != 0 || file->WriteString(m_imeFontFace) != 0 ||
      file->WriteString(m_inputPrompt) != 0 || file->WriteString(text) != 0)
    return 1;
  return 0;
}

ZSLResult MGLSpriteEdit::ReadData(MSystem::SFileInterface* file) {
  const ZSLResult base = MGLSprite::ReadData(file);
  if (base != 0) return base;
  uint8_t block[EditStyle::kStreamSize];
  if (file->Read(block, sizeof(block)) != sizeof(block)) return 1;
  // Everything is read into locals first, so a short or malformed stream returns 1 with the edit's
  // own members unchanged, although the base part has already been loaded.
  SString face, imeFace, prompt, text;
  if (ReadBoundedString(file, face) != 0 || ReadBoundedString(file, imeFace) != 0 ||
      ReadBoundedString(file, prompt) != 0 || ReadBoundedString(file, text) != 0)
    return 1;
  SyncLock lock(this);
  m_style.Read(block);
  m_prohibition = g_mglDefaultProhibition;
  m_style.Clamp();
  m_fontFace = face;
  m_imeFontFace = imeFace;
  m_inputPrompt = prompt;
  m_text.assign(text.GetString(), text.GetTextLength());
  Repoint();
  // Old positions could lie beyond the end of the new text, so they are reset before anything is
  // laid out.
  m_selStart = m_selEnd = m_cursor = 0;
  m_topLine = m_topLineOffset = m_scrollX = m_scrollY = 0;
  ClearStacks();
  DropLineImages();
  RebuildLineTable();
  UpdateLineImages();
  PostUpdate(nullptr);
  return 0;
}

// --- Line table -------------------------------------------------------------------

void MGLSpriteEdit::RebuildLineTable() {
  SyncLock lock(this);
  // The table always starts with 0, so even an empty text has one line. A closing line break adds
  // an empty last line: "ab\ncd\n" gives 0, 3, 6.
  m_lineStarts.assign(1, 0);
  const uint32_t length = uint32_t(m_text.size());
  if (length == 0) return;
  MSystem::SStringParser parser;
  parser.AttachText(m_text.data(), int32_t(length));
  while (parser.GetPosition() < length) {
    if (parser.PassLine() == 0) break;
    m_lineStarts.push_back(parser.GetPosition());
  }
}

// Call this after m_text has changed: removed units were replaced by inserted ones at from. Only
// the lines around the edit are scanned. Inserting one unit at 4 into "ab\ncd\nef\ngh" (0, 3, 6,
// 9) keeps 0 and 3, scans up to 7, which was 6, and shifts 9 to 10.
void MGLSpriteEdit::UpdateLineTable(int32_t from, int32_t removed, int32_t inserted) {
  SyncLock lock(this);
  const uint32_t length = uint32_t(m_text.size());
  std::vector<uint32_t> old;
  old.swap(m_lineStarts);
  // Starts before `from` end breaks that lie wholly in the unchanged head
  // (a start at `from` may follow a CR that the new text joins to a LF).
  const auto keep = std::lower_bound(old.begin(), old.end(), uint32_t(std::max(from, 0)));
  m_lineStarts.assign(old.begin(), keep);
  // An edit at 0 keeps no old start, yet the first line must still begin at 0, and the scan below
  // starts from the last entry.
  if (m_lineStarts.empty()) m_lineStarts.push_back(0);
  const int64_t delta = int64_t(inserted) - removed;
  const int64_t tail = int64_t(from) + inserted;
  MSystem::SStringParser parser;
  parser.AttachText(m_text.data(), int32_t(length));
  parser.SetPosition(m_lineStarts.back());
  while (parser.GetPosition() < length) {
    if (parser.PassLine() == 0) break;
    const uint32_t p = parser.GetPosition();
    m_lineStarts.push_back(p);
    // Once a line starts in the unchanged tail where an old line started,
    // the rest of the old table holds, moved by delta.
    if (p >= tail) {
      // Maps the new start back to its place in the old text. As p is at or past the inserted
      // part, this lies at or past the removed part, so a start inside deleted text cannot match
      // by chance.
      const int64_t was = int64_t(p) - delta;
      const auto at = std::lower_bound(old.begin(), old.end(), uint32_t(std::max<int64_t>(was, 0)));
      if (was > 0 && at != old.end() && int64_t(*at) == was) {
        for (auto it = at + 1; it != old.end(); ++it) m_lineStarts.push_back(uint32_t(int64_t(*it) + delta));
        return;
      }
    }
  }
}

int32_t MGLSpriteEdit::GetLineCount() {
  SyncLock lock(this);
  return int32_t(m_lineStarts.size());
}

int32_t MGLSpriteEdit::GetLineIndex(int32_t line) {
  SyncLock lock(this);
  // Out-of-range lines give the text length, so asking for the line after the last yields the end
  // of the last line; the length and text readers rely on this.
  if (line < 0 || size_t(line) >= m_lineStarts.size()) return TextLength();
  return int32_t(m_lineStarts[size_t(line)]);
}

int32_t MGLSpriteEdit::GetLineLength(int32_t line) {
  SyncLock lock(this);
  if (line < 0 || size_t(line) >= m_lineStarts.size()) return 0;
  return GetLineIndex(line + 1) - GetLineIndex(line);
}

int32_t MGLSpriteEdit::GetLength() {
  SyncLock lock(this);
  return TextLength();
}

SString MGLSpriteEdit::GetLineText(int32_t line, int32_t offset) {
  SyncLock lock(this);
  if (line < 0 || size_t(line) >= m_lineStarts.size() || offset < 0) return SString();
  // Summed in 64 bits so that a huge offset cannot wrap; an offset at or past the line's end gives
  // an empty string.
  const int64_t from = int64_t(GetLineIndex(line)) + offset, to = GetLineIndex(line + 1);
  if (from >= to) return SString();
  return SString(m_text.data() + from, int32_t(to - from));
}

int32_t MGLSpriteEdit::GetLineFromIndex(int32_t index) {
  SyncLock lock(this);
  if (m_lineStarts.empty()) return 0;
  const auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), uint32_t(std::max(index, 0)));
  return int32_t(it - m_lineStarts.begin()) - 1;
}

}  // namespace MirelGL
