/*
 * Shows styled text from an image that is rendered once and scrolled as a view. SetTextStyle lays
 * the text out, paints it into an image at least as large as the view and keeps the style. Changes
 * of text, font or description go through ChangeText, which renders everything again from the kept
 * style. SetPosition only moves the visible rows over the finished image, so scrolling paints no
 * text.
 */
#include "legacy/widget/e_static_text_sprite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "legacy/widget/zgl_widget_messages.h"
#include "legacy/widget/zgl_description_attrs.h"

ZGL_IMPLEMENT_WIDGET(EStaticTextSprite, ESpriteInterface)

namespace {

constexpr uint32_t kTextImageFormat = 0x4000001;

struct AlignName {
  const char16_t* name;
  int32_t align;
};
constexpr AlignName kAlignNames[] = {
    {u"left", ZGL_ALIGN_LEFT},     {u"top", ZGL_ALIGN_TOP},
    {u"right", ZGL_ALIGN_RIGHT},   {u"center", ZGL_ALIGN_CENTER},
    {u"accordance", ZGL_ALIGN_ACCORDANCE},
};

// A "true"/"false" attribute: 1, 0, or -1 for anything else.
int TrueFalse(const EDescription* e, const char16_t* name) {
  const EWideString v = zglAttrString(e, name, nullptr);
  if (v == u"true") return 1;
  if (v == u"false") return 0;
  return -1;
}

}  // namespace

// Zeroed because ReadStyleElement may read m_style as its defaults before a style is set.
EStaticTextSprite::EStaticTextSprite() { std::memset(&m_style, 0, sizeof m_style); }

EStaticTextSprite::~EStaticTextSprite() = default;

ZSLResult EStaticTextSprite::SetTextStyle(const ZGL_TEXT_STYLE* style, int32_t width, int32_t height) {
  if (!style) return ZSL_FAILURE;
  // Carries the glyphs from layout to drawing; owned here and deleted on both ways out below.
  ERealFontImage* layout = new ERealFontImage;
  if (!layout) return ZSL_FAILURE;
  int32_t extent[2];
  LayoutStyledText(layout, style, extent);
  // A negative visible size shows nothing: taken as 0, so the range
  // (rendered height - view height) stays in the int range.
  m_nViewWidth = width = std::max(width, 0);
  m_nViewHeight = height = std::max(height, 0);
  // The style's text may be this sprite's own: copied before it changes.
  EWideString text(style->text ? style->text : u"");
  m_wstrText = text;
  // View 100 x 50 with text 80 x 120 gives an image of 100 x 120 and a scroll range of 70; text
  // shorter than the view gives range 0.
  const int32_t w = std::max(extent[0], width), h = std::max(extent[1], height);
  // Made aside: the sprite shows a view of the current text image until the
  // new one exists.
  TextImage fresh;
  ZGL_IMAGE_INFO* image = fresh.CreateImage(kTextImageFormat, w, h, 32, 0);
  if (!image) {
    delete layout;
    return ZSLResultFromMessage(zgl_widget_messages::kImageBufferFailed);
  }
  fresh.FillImage(0);
  if (PaintKernelTable* context = zglCreatePaintKernel()) {
    context->AttachTarget(context, image, nullptr, nullptr);
    DrawStyledText(context, layout, style);
    context->Release(context);
  }
  delete layout;
  m_textImage.TakeFrom(fresh);
  m_nScrollRange = h - height;
  // The value -1 differs from 0, so SetPosition(0) cannot return early and the view is made on the
  // new image.
  m_nScrollPosition = -1;
  SetPosition(0);
  m_style = *style;
  // The caller's text need not outlive the call; m_wstrText holds the sprite's own copy.
  m_style.text = nullptr;
  return ZSL_SUCCESS;
}

ZSLResult EStaticTextSprite::ChangeText(const char16_t* text) {
  // Needs a successful SetTextStyle before it, since the style and view size come from there.
  if (!m_textImage.GetInfo()) return ZSLResultFromMessage(zgl_widget_messages::kStaticTextNotCreated);
  // Works on copies: m_style keeps its null text, and the text passed in may be m_wstrText's own
  // buffer, which SetTextStyle overwrites.
  ZGL_TEXT_STYLE style = m_style;
  EWideString copy(text ? text : u"");
  style.text = copy.GetString();
  return SetTextStyle(&style, m_nViewWidth, m_nViewHeight);
}

const char16_t* EStaticTextSprite::GetText() { return m_wstrText.GetString(); }

void EStaticTextSprite::SetText(const char16_t* text) { ChangeText(text); }

void EStaticTextSprite::SetFontName(const char16_t* faces) {
  EString ansi(faces ? faces : u"");
  ResolveFontFace(&ansi);
  // Changes only the kept style; ChangeText below makes it visible by rendering the same text
  // again.
  zglSetFaceName(m_style.font.lfFaceName, ansi.GetString());
  EWideString text(m_wstrText);
  ChangeText(text.GetString());
}

// No point counts as a hit, so hit testing passes over the text.
bool EStaticTextSprite::HitTest(int32_t, int32_t) { return false; }

void EStaticTextSprite::SetPosition(int32_t position) {
  // With view height 50 and range 70, position 200 becomes 70 and shows rows 70 to 119.
  position = std::min(position, m_nScrollRange);
  if (position == m_nScrollPosition) return;
  m_nScrollPosition = position;
  ZGL_IMAGE_INFO* image = m_textImage.GetInfo();
  if (!image) return;
  // The last row in 64 bits: there is no lower limit on the position, and
  // a view height of 0 below INT_MIN would leave the int range.
  const int64_t last = std::min<int64_t>(int64_t(position) + m_nViewHeight - 1, image->height - 1);
  // Only the rows are cut to the view; the columns span the whole image, so wider text is not
  // clipped here.
  ZGL_RECT rows(0, position, image->width - 1, int32_t(std::max<int64_t>(last, INT32_MIN)));
  CreateImageView(image, &rows);
}

// Current values serve as defaults, so a description changes only what it names. Nothing looks
// different until the caller renders the text again.
void EStaticTextSprite::ReadStyleElement(const EDescription* style) {
  ZGL_TEXT_STYLE& s = m_style;
  if (const EDescription* e = zglFindElement(style, u"arrange")) {
    const EWideString align = zglAttrString(e, u"align", nullptr);
    for (const AlignName& a : kAlignNames)
      if (align == a.name) s.align = a.align;
    s.lineHeight = zglAttrInteger(e, u"line_height", s.lineHeight);
    s.indent = zglAttrInteger(e, u"indent", s.indent);
  }
  if (const EDescription* e = zglFindElement(style, u"font")) {
    s.font.lfHeight = zglAttrInteger(e, u"size", s.font.lfHeight);
    if (zglHasAttr(e, u"face")) {
      const EWideString face = zglAttrString(e, u"face", nullptr);
      EString ansi(face.GetString());
      ResolveFontFace(&ansi);
      zglSetFaceName(s.font.lfFaceName, ansi.GetString());
    }
    const int bold = TrueFalse(e, u"bold");
    if (bold >= 0) s.font.lfWeight = bold ? platform::kFontWeightBold : platform::kFontWeightNormal;
    const int italic = TrueFalse(e, u"italic");
    if (italic >= 0) s.font.lfItalic = uint8_t(italic);
  }
  if (const EDescription* e = zglFindElement(style, u"text")) {
    s.textColour = zglAttrInteger(e, u"color", s.textColour);
    s.textTransparency = zglAttrInteger(e, u"transparency", s.textTransparency);
  }
  if (const EDescription* e = zglFindElement(style, u"shadow")) {
    s.shadowX = zglAttrInteger(e, u"x", s.shadowX);
    s.shadowY = zglAttrInteger(e, u"y", s.shadowY);
    s.shadowColour = zglAttrInteger(e, u"color", s.shadowColour);
    s.shadowTransparency = zglAttrInteger(e, u"transparency", s.shadowTransparency);
  }
}

void EStaticTextSprite::ReadInterfaceDescription(const EDescription* element) {
  if (!element) return;
  // Without a style element the text image is left alone; the base class reads the element either
  // way.
  if (const EDescription* style = zglFindElement(element, u"style")) {
    ReadStyleElement(style);
    EWideString text(m_wstrText);
    ChangeText(text.GetString());
  }
  ESpriteInterface::ReadInterfaceDescription(element);
}
