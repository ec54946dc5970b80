// MGLSpriteRectangle: a sprite showing a filled rectangle of one ARGB
// colour. It draws through its own drawer, MGLRectDrawer, which fills
// instead of drawing an image, so the base's painting, rectangle and hit
// test work unchanged. A new rectangle sprite has no drawer and draws
// nothing; every setter makes sure the drawer is an MGLRectDrawer.
//
// Stream form: the sprite base's body, then the style, 12 bytes
// little-endian: width, height, colour.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MSystem {
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLSpriteRectangle : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteRectangle, MGLSprite)
 public:
  static constexpr uint32_t kStyleBytes = 12;

  struct RectStyle {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t color = 0;  // ARGB, alpha in the top byte
  };

  class MGLRectDrawer : public MGLSpriteDrawer {
    ZSL_DECLARE_CLASS(MGLRectDrawer, MGLSpriteDrawer)
   public:
    MGLObject* Duplicate() override;
    // The image first (when given), then the rectangle {x, y, width,
    // height} at the parameters' point, filled with the colour faded by
    // their transparency (or, with a matrix, by the context); a colour of 0
    // is not filled.
    void Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
    // {0, 0, width, height}; always true.
    bool GetImageRect(MGLImageRect* rect, MGLImageObject* image) override;
    // Inside the rectangle (point truncated toward zero) with alpha >= 0x80.
    bool IsHitAt(MGLImageObject* image, double x, double y) override;

    uint32_t m_color = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
  };

  MGLSpriteRectangle() = default;
  ~MGLSpriteRectangle() override;

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  const char* GetScriptClassName() override;

  // The setters take no lock and post no update: the new rectangle shows
  // at the next repaint that covers it.
  void SetRectStyle(const RectStyle& style);
  void SetRectangleSize(int32_t width, int32_t height);
  void SetRectangleColor(uint32_t color);
  const RectStyle& GetRectStyle() const { return m_style; }

  // "width", "height" and "color" of the element (hexadecimal with 0x
  // accepted); each keeps the style's value when missing or unreadable.
  static void ReadRectStyle(RectStyle* style, const MSystem::SXMLDocument* element);

 private:
  MGLRectDrawer* RectDrawer();

  RectStyle m_style;
};

}  // namespace MirelGL
