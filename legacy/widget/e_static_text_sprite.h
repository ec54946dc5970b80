// EStaticTextSprite: a label that shows a text rendered once into a 32-bit
// alpha image of its own, scrollable by rows.
//
// Invariants: after SetTextStyle the text image is at least the view size;
// scroll range = text image height - view height (>= 0); the sprite's own
// image is the view of rows scroll position .. + view height - 1 of the text
// image, full width. Every re-render starts again at row 0. It is never hit.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/zgl_text_style.h"
#include "legacy/widget/zgl_widget_class.h"
#include "zsl/zsl_result.h"

class EStaticTextSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EStaticTextSprite, ESpriteInterface)
 public:

  EStaticTextSprite();
  ~EStaticTextSprite() override;

  // Renders the style's text; width x height is the visible size.
  virtual ZSLResult SetTextStyle(const ZGL_TEXT_STYLE* style, int32_t width, int32_t height);
  // The stored style with a new text.
  ZSLResult ChangeText(const char16_t* text);

  const char16_t* GetText() override;
  void SetText(const char16_t* text) override;
  // "a;b;c" resolved to one face, then the text rendered again.
  void SetFontName(const char16_t* faces) override;
  bool HitTest(int32_t x, int32_t y) override;
  // The optional "style" child, then the interface's own reading.
  void ReadInterfaceDescription(const EDescription* element) override;
  // The vertical scroll pair (the interface's Position/Range slots come
  // first, as the vertical operations do; ScrollPosition/ScrollRange are
  // the horizontal ones).
  int32_t GetPosition() override { return m_nScrollPosition; }
  void SetPosition(int32_t position) override;
  int32_t GetRange() override { return m_nScrollRange; }

  const ZGLImage& GetTextImage() const { return m_textImage; }
  const ZGL_TEXT_STYLE& GetTextStyle() const { return m_style; }
  int32_t GetViewWidth() const { return m_nViewWidth; }
  int32_t GetViewHeight() const { return m_nViewHeight; }

 protected:
  // Reads the "style" child of a command element into m_style.
  void ReadStyleElement(const EDescription* style);

  // A text image a new render replaces only once the new one is made, so
  // a render that fails leaves the shown view's pixels alive.
  class TextImage : public ZGLImage {
   public:
    void TakeFrom(TextImage& other) {
      Release();
      Hold(other.GetInfo(), other.GetOwnership());
      other.Hold(nullptr, ownerForeign);
    }
  };

  TextImage m_textImage;
  int32_t m_nViewWidth = 0;
  int32_t m_nViewHeight = 0;
  int32_t m_nScrollRange = 0;
  int32_t m_nScrollPosition = 0;
  ZGL_TEXT_STYLE m_style;
  EWideString m_wstrText;
};
