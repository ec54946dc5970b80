/*
 * Renders a text into an image and shows that image as the sprite's own. The setters, ReadData and
 * Duplicate change the text, font or layout parameters and then call Relayout, which copies the
 * state under the lock, renders without it, and takes the lock again to swap the images. The
 * parameter record holds bare pointers to the face and prohibition strings, so Repoint has to
 * follow when those strings change. A second group of functions fills a parameter record from an
 * XML description, where missing elements leave the present values alone.
 */
#include "common/mirelglx/sprite/mgl_sprite_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/mirelgl/mgl_image.h"
#include "system/s_file_interface.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteText, "MirelGL::MGLSpriteText")

namespace {

using MSystem::SString;
using MSystem::SXMLDocument;

// Stores the lowest byte first, the order GetWord expects, whatever the machine's own order.
void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Clamps where a plain cast would wrap: 3,000,000,000 becomes 2,147,483,647.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A size of 0 means 1; a positive (cell) or negative (em) height keeps its
// sign within the readers' range.
int32_t ClampFontSize(int64_t size) {
  using P = MGLSpriteText::TextParameter;
  // The magnitude is clamped and the sign put back afterwards. Clamping -20 directly against the
  // positive range would turn it into the smallest size.
  if (size < 0) return int32_t(-std::clamp<int64_t>(-size, P::kMinFontSize, P::kMaxFontSize));
  return int32_t(std::clamp<int64_t>(size, P::kMinFontSize, P::kMaxFontSize));
}

// A colour element: "color" the RGB part, "transparency" 0..256; stored
// premultiplied by its opacity.
uint32_t ReadColour(const SXMLDocument* element, uint32_t current) {
  const int64_t rgb = element->GetAttrLiteralInteger(u"color", current & 0xFFFFFF);
  // Turns the present opacity into the 0 to 256 scale as the default: opacity 255 gives 0, opacity
  // 0 gives 256, and opacity 128 gives 127.
  const int64_t defaultT = int64_t(255 - (current >> 24)) * 256 / 255;
  const int64_t t = std::clamp<int64_t>(element->GetAttrLiteralInteger(u"transparency", defaultT), 0, 256);
  // The factor k runs from 256 (opaque) to 0. Transparency 64 gives k = 192, so opacity becomes
  // 192 * 255 / 256 = 191 and a channel of 255 also becomes 191. Transparency 256 gives 0
  // throughout.
  const uint32_t k = uint32_t(256 - t);
  uint32_t out = uint32_t(k * 255 / 256) << 24;
  for (int s = 0; s < 24; s += 8) out |= ((uint32_t(rgb >> s) & 255) * k / 256) << s;
  return out;
}

bool ReadSwitch(const SXMLDocument* element, const char16_t* name, bool current) {
  // A missing attribute keeps the current state. One that is present but is not "true", such as
  // "1", switches off.
  return element->GetAttrString(name, current ? u"true" : u"false") == u"true";
}

// Words of "box_align", separated by white space.
uint32_t ReadBoxAlign(const SString& value) {
  // The bits of all words found are joined, so "right bottom" gives 1 | 16 = 17. The words worth 0
  // name the defaults, and an unknown word adds nothing.
  static const struct {
    const char16_t* word;
    uint32_t bits;
  } kWords[] = {{u"left", 0}, {u"right", 1}, {u"center", 2}, {u"top", 0}, {u"bottom", 16}, {u"vcenter", 32}};
  uint32_t bits = 0;
  const std::u16string text(value.GetString(), value.GetTextLength());
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] <= u' ') ++at;
    size_t end = at;
    while (end < text.size() && text[end] > u' ') ++end;
    // White space at the end of the text gives an empty word, which matches nothing, and the loop
    // then ends.
    const std::u16string word = text.substr(at, end - at);
    for (const auto& w : kWords)
      if (word == w.word) bits |= w.bits;
    at = end;
  }
  return bits;
}

}  // namespace

// --- TextParameter ----------------------------------------------------------

void MGLSpriteText::TextParameter::Write(uint8_t out[kStreamSize]) const {
  // The box alignment takes bytes 0 to 3, the font style starts at 4, the lettering context at 16,
  // and the decoration follows it. Read depends on the same offsets.
  PutWord(out, boxAlign);
  uint8_t style[MGLFontStyle::kStreamSize];
  font.WriteFontStyle(style);
  std::memcpy(out + 4, style, sizeof(style));
  context.Write(out + 16);
  decoration.Write(out + 16 + MGLLetteringContext::kStreamSize);
}

void MGLSpriteText::TextParameter::Read(const uint8_t in[kStreamSize]) {
  boxAlign = GetWord(in);
  // The face pointer is kept across the read, since a pointer cannot come from a stream. The
  // caller sets it to the real face string later, as MGLSpriteText::ReadData does through Repoint.
  const char16_t* face = font.strFace;
  font.ReadFontStyle(in + 4);
  font.strFace = face;
  context.Read(in + 16);
  decoration.Read(in + 16 + MGLLetteringContext::kStreamSize);
}

// --- MGLSpriteText ----------------------------------------------------------

MGLSpriteText::MGLSpriteText() : m_strFace(MGLFontStyle::StandardFont), m_strProhibition(g_mglDefaultProhibition) {
  // The record must point at this object's own strings before anything uses it.
  Repoint();
  ModifyUIFlag(uiFlagHitTransparent, 0);
}

MGLSpriteText::~MGLSpriteText() {
  // Detached before the image is deleted, so the base sprite does not go on referring to freed
  // memory.
  if (m_bAttached) AttachImage(nullptr, nullptr);
  delete m_pImage;
}

// Points the parameter record at the sprite's own strings. It is needed after each assignment to
// m_strFace or m_strProhibition, because the string may then keep its characters elsewhere.
void MGLSpriteText::Repoint() {
  m_param.font.strFace = m_strFace.GetString();
  // The default text stays the shared one (callers compare with it).
  m_param.context.strProhibition =
      m_strProhibition == g_mglDefaultProhibition ? g_mglDefaultProhibition : m_strProhibition.GetString();
}

MGLObject* MGLSpriteText::Duplicate() {
  auto* copy = new MGLSpriteText;
  if (!copy) return nullptr;
  // Takes the lock by itself, so it stands before the locked block, which adds the members of the
  // text sprite.
  CopySpriteTo(copy);
  {
    SyncLock lock(this);
    copy->m_strText = m_strText;
    copy->m_strFace = m_strFace;
    copy->m_strProhibition = m_strProhibition;
    copy->m_param = m_param;
    copy->m_gradation = m_gradation;
    // The decoration was copied as it stood, so what it refers to in the source's gradation has to
    // be switched to the copy's.
    copy->m_gradation.Repoint(copy->m_param.decoration, m_gradation);
  }
  // Until this call the copied record still points at the source's strings. Relayout then renders
  // an image of the copy's own, since m_pImage is not copied.
  copy->Repoint();
  copy->Relayout();
  return copy;
}

// The base sprite's record comes first, then the fixed-size parameter block, the face and the
// text. ReadData relies on this order.
ZSLResult MGLSpriteText::WriteData(MSystem::SFileInterface* file) {
  if (MGLSprite::WriteData(file) != 0) return 1;
  SyncLock lock(this);
  uint8_t block[TextParameter::kStreamSize];
  m_param.Write(block);
  if (file->Write(block, sizeof(block)) != sizeof(block)) return 1;
  if (file->WriteString(m_strFace) != 0 || file->WriteString(m_strText) != 0) return 1;
  return 0;
}

ZSLResult MGLSpriteText::ReadData(MSystem::SFileInterface* file) {
  if (MGLSprite::ReadData(file) != 0) return 1;
  uint8_t block[TextParameter::kStreamSize];
  if (file->Read(block, sizeof(block)) != sizeof(block)) return 1;
  // The block and both strings are read aside, so a short stream leaves the text members as they
  // were, although the base part has been read by then.
  SString face, text;
  if (file->ReadString(face) != 0 || file->ReadString(text) != 0) return 1;
  {
    SyncLock lock(this);
    m_param.Read(block);
    m_param.font.nSize = ClampFontSize(m_param.font.nSize);
    m_strFace = face;
    m_strText = text;
    // The stream carries no prohibition text, so the default one is set.
    m_strProhibition = g_mglDefaultProhibition;
    Repoint();
  }
  Relayout();
  return 0;
}

bool MGLSpriteText::GetText(SString* text) {
  if (!text) return false;
  SyncLock lock(this);
  *text = m_strText;
  return true;
}

void MGLSpriteText::SetText(const char16_t* text) {
  {
    SyncLock lock(this);
    // Null counts as empty text, for which Relayout removes the image.
    m_strText = text ? text : u"";
  }
  Relayout();
}

void MGLSpriteText::SetTextFont(const char16_t* face, int32_t size) {
  {
    SyncLock lock(this);
    // A size of 0 and a null face each leave the present setting alone, so either can be changed
    // by itself.
    if (size != 0) m_param.font.nSize = ClampFontSize(size);
    if (face) m_strFace = MGLFont::SelectAvailableFace(face).c_str();
    m_param.font.strFace = m_strFace.GetString();
  }
  Relayout();
}

const char* MGLSpriteText::GetScriptClassName() { return "Quillon4.TextSprite"; }

void MGLSpriteText::SetTextParameter(const TextParameter& param) {
  {
    // The face and the prohibition text may be this sprite's own strings,
    // or the caller's holders that go after the call: both copied first.
    const SString face(param.font.strFace ? param.font.strFace : u"");
    const SString prohibition(param.context.strProhibition ? param.context.strProhibition
                                                           : g_mglDefaultProhibition);
    SyncLock lock(this);
    // This also copies the caller's pointers. Repoint replaces those to the face and the
    // prohibition text before the lock is released.
    m_param = param;
    m_param.decoration.Clamp();
    m_gradation.Take(m_param.decoration);
    m_strFace = face;
    m_strProhibition = prohibition;
    Repoint();
  }
  Relayout();
}

bool MGLSpriteText::GetWritableRect(MGLImageRect* rect) {
  if (!rect) return false;
  SyncLock lock(this);
  const MGLImageBounds& r = m_param.context.rectWritable;
  *rect = MGLImageRect(r.left, r.top, r.right, r.bottom);
  return LocalToGlobalRect(rect);
}

// Works from its arguments alone, which lets Relayout call it without holding the lock. The caller
// owns the returned image; null means that nothing could be drawn. The origin is set only on
// success.
MGLImage* MGLSpriteText::RenderTextImage(MGLPoint* origin, const TextParameter& param, const char16_t* text) {
  MGLFont font;
  font.CreateFont(param.font);
  // Layout gets a pointer to the context, so it works on a copy and the caller's const record
  // stays unchanged.
  MGLLetteringContext context = param.context;
  context.ptCursor = MGLPoint(context.rectWritable.left, context.rectWritable.top);
  MGLLetterer letterer;
  letterer.Layout(&font, &context, text);
  if (letterer.ComposeLetters() != 0) return nullptr;
  letterer.DecorateLetters(param.decoration, 0, -1);
  // The composed text has to be one single letter with a glyph, because only letter 0 is copied
  // into the image.
  if (letterer.GetLetterCount() != 1 || !letterer.GetLetterAt(0).pGlyph) return nullptr;
  const MGLLetterer::Letter& all = letterer.GetLetterAt(0);
  const MGLImageInfo& info = all.pGlyph->info;
  auto* image = new MGLImage;
  if (!image) return nullptr;
  // One pixel wider and taller than the glyph. The fill with 0 below clears that extra column and
  // row, which the copy from 0, 0 does not cover.
  if (image->CreateImage(info.width + 1, info.height + 1, info.format, info.depth, 0) != 0) {
    delete image;
    return nullptr;
  }
  {
    MGLImageBuffer target;
    MGLImageBufferLock lock(image, target, MGLImageObject::lockWrite);
    if (!lock.IsLocked()) {
      // Unlocked before the delete, because the lock object still refers to the image and would
      // otherwise outlive it.
      lock.Unlock();
      delete image;
      return nullptr;
    }
    const uint32_t clear = 0;
    mglFillImageBuffer(&target, &clear, nullptr);
    mglCopyImageBuffer(&target, all.pGlyph, 0, 0, nullptr);
  }
  // Added in 64 bits, since the sum of two positions may pass the 32-bit range.
  if (origin)
    *origin = MGLPoint(Saturate(int64_t(all.xLetter) + all.xGlyph), Saturate(int64_t(all.yLetter) + all.yGlyph));
  return image;
}

// Rendering happens between two locked sections, so other threads are not held up by it. Callers
// leave their own locked block before they call this.
void MGLSpriteText::Relayout() {
  TextParameter param;
  SString face, text;
  {
    SyncLock lock(this);
    text = m_strText;
    face = m_strFace;
    param = m_param;
    // Empty text only detaches the image. The object itself stays in m_pImage until the next
    // rendering or the destructor deletes it.
    if (text.IsEmpty()) {
      if (m_bAttached) AttachImage(nullptr, nullptr);
      m_bAttached = false;
      return;
    }
  }
  // The pointer copied from m_param leads to m_strFace, which may change once the lock is
  // released; the local string lives until rendering is done.
  param.font.strFace = face.GetString();
  MGLPoint origin;
  MGLImage* image = RenderTextImage(&origin, param, text.GetString());

  SyncLock lock(this);
  // The old image is detached before it is deleted. If rendering failed, image is null and the
  // sprite is left without one.
  if (m_bAttached) AttachImage(nullptr, nullptr);
  m_bAttached = false;
  delete m_pImage;
  m_pImage = image;
  if (image) {
    AttachImage(image, nullptr);
    m_bAttached = true;
    m_ptOrigin = origin;
    const MGLSize size = image->GetImageSize();
    const MGLImageBounds& r = param.context.rectWritable;
    // The right and bottom edges belong to the rectangle, hence the + 1: edges 0 and 99 with an
    // image 41 wide leave 59 free. Starting from double keeps the differences from overflowing.
    const double freeW = double(r.right) - r.left - size.w + 1, freeH = double(r.bottom) - r.top - size.h + 1;
    double cx = -double(origin.x), cy = -double(origin.y);
    // Right alignment moves by the whole free width and centring by half of it, 29.5 of 59. Left
    // alignment keeps the centre at minus the origin.
    switch (param.boxAlign & TextParameter::alignBoxHorzMask) {
      case TextParameter::alignBoxRight:
        cx -= freeW;
        break;
      case TextParameter::alignBoxCenter:
        cx -= freeW * 0.5;
        break;
      default:
        break;
    }
    switch (param.boxAlign & TextParameter::alignBoxVertMask) {
      case TextParameter::alignBoxBottom:
        cy -= freeH;
        break;
      case TextParameter::alignBoxVCenter:
        cy -= freeH * 0.5;
        break;
      default:
        break;
    }
    SetCenterPosition(cx, cy);
  }
  PostUpdateSelf();
}

// --- Description ------------------------------------------------------------

uint32_t MGLSpriteText::ReadColorTransparency(uint32_t colour, const SXMLDocument* element) {
  // Without an element the colour comes back unchanged.
  return element ? ReadColour(element, colour) : colour;
}

void MGLSpriteText::ReadFontParameter(MGLFontStyle* font, SString* face, const SXMLDocument* element) {
  if (!font || !face || !element) return;
  if (SString* value = element->GetAttribute(u"face")) *face = NormalizeFaceName(value->GetString());
  font->nSize = ClampFontSize(element->GetAttrLiteralInteger(u"size", font->nSize));
  uint32_t& styles = font->nStyles;
  // Both switches are read before the bits are cleared, because the present bits serve as their
  // defaults.
  const bool bold = ReadSwitch(element, u"bold", styles & MGLFontStyle::styleBold);
  const bool italic = ReadSwitch(element, u"italic", styles & MGLFontStyle::styleItalic);
  styles &= ~uint32_t(MGLFontStyle::styleBold | MGLFontStyle::styleItalic);
  if (bold) styles |= MGLFontStyle::styleBold;
  if (italic) styles |= MGLFontStyle::styleItalic;
  // Set again because assigning a new face may have moved the string's characters.
  font->strFace = face->GetString();
}

SString MGLSpriteText::NormalizeFaceName(const char16_t* face) {
  return SString(MGLFont::SelectAvailableFace(face ? face : u"").c_str());
}

// Returns 1 for a null argument and otherwise 0. On return the parameter's face pointer leads into
// the string face, which therefore has to outlive the use of param.
int32_t MGLSpriteText::ReadTextParameter(TextParameter* param, SString* face, SXMLDocument* element) {
  if (!param || !face || !element) return 1;
  // The face string starts as the parameter's face (kept when the
  // description names none).
  if (param->font.strFace != face->GetString()) {
    const SString current(param->font.strFace ? param->font.strFace : u"");
    *face = current;
  }
  constexpr int32_t tag = SXMLDocument::tagElement;
  if (SXMLDocument* arrange = element->GetChildTag(tag, u"arrange")) {
    if (SString* value = arrange->GetAttribute(u"box_align")) param->boxAlign = ReadBoxAlign(*value);
    MGLLetteringContext& c = param->context;
    const SString align = arrange->GetAttrString(u"align", u"");
    static const struct {
      const char16_t* name;
      uint16_t alignment, vertical;
    } kAligns[] = {{u"left", 0, 0}, {u"right", 1, 0}, {u"center", 2, 0}, {u"accordance", 3, 0}, {u"top", 0, 1}};
    // Each name sets the alignment and the direction together, so "center" also ends vertical
    // text. An unknown or missing name changes neither.
    for (const auto& a : kAligns)
      if (align == a.name) {
        c.typeAlignment = a.alignment;
        c.flagVertical = a.vertical;
      }
    auto readInt = [arrange](const char16_t* name, int32_t current) {
      return Saturate(arrange->GetAttrLiteralInteger(name, current));
    };
    c.pitchLine = readInt(u"line_height", c.pitchLine);
    c.widthIndent = readInt(u"indent", c.widthIndent);
    c.pitchChar = readInt(u"pitch", c.pitchChar);
    c.pitchTab = readInt(u"tab_pitch", c.pitchTab);
    MGLImageBounds& r = c.rectWritable;
    // The old extent is taken before left and top change, as the default for the widths and
    // heights below. Edges 0 and 99 give 100; a new left of 10 with a width of 50 then puts the
    // right edge at 59.
    const int64_t width = int64_t(r.right) - r.left + 1, height = int64_t(r.bottom) - r.top + 1;
    r.left = readInt(u"left", r.left);
    r.top = readInt(u"top", r.top);
    // Without a width (height) the right (bottom) edge stays where it was.
    if (arrange->GetAttribute(u"width"))
      r.right = Saturate(int64_t(r.left) + arrange->GetAttrLiteralInteger(u"width", width) - 1);
    if (arrange->GetAttribute(u"height"))
      r.bottom = Saturate(int64_t(r.top) + arrange->GetAttrLiteralInteger(u"height", height) - 1);
  }
  if (SXMLDocument* font = element->GetChildTag(tag, u"font")) ReadFontParameter(&param->font, face, font);
  MGLLetterer::Decoration& d = param->decoration;
  if (SXMLDocument* text = element->GetChildTag(tag, u"text")) d.rgbaBody = ReadColour(text, d.rgbaBody);
  if (SXMLDocument* shadow = element->GetChildTag(tag, u"shadow")) {
    d.rgbaShadow = ReadColour(shadow, d.rgbaShadow);
    d.ptShadow.x = Saturate(shadow->GetAttrLiteralInteger(u"x", d.ptShadow.x));
    d.ptShadow.y = Saturate(shadow->GetAttrLiteralInteger(u"y", d.ptShadow.y));
    // The flag follows the resulting opacity, so a shadow element with transparency 256 turns the
    // shadow off.
    if (d.rgbaShadow >> 24)
      d.nFlags |= MGLLetterer::Decoration::flagShadow;
    else
      d.nFlags &= ~uint32_t(MGLLetterer::Decoration::flagShadow);
  }
  if (SXMLDocument* border = element->GetChildTag(tag, u"border")) {
    d.rgbaBorder = ReadColour(border, d.rgbaBorder);
    const bool on = (d.rgbaBorder >> 24) != 0;
    // The description only switches the border: its width becomes 1 when the colour has any
    // opacity and 0 otherwise.
    d.widthBorder = on ? 1 : 0;
    if (on)
      d.nFlags |= MGLLetterer::Decoration::flagBorder;
    else
      d.nFlags &= ~uint32_t(MGLLetterer::Decoration::flagBorder);
  }
  // Comes after all elements, so that values taken from the description are clamped too.
  d.Clamp();
  // Needed even without a font element, since the string may have been assigned at the start.
  param->font.strFace = face->GetString();
  return 0;
}

}  // namespace MirelGL
