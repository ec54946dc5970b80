// EStaticFrameSprite: a nine-part frame (corners, edges, a tiled pane)
// built to a size by repeating the middle parts. Part indices: 0 upper
// left, 1 upper, 2 upper right, 3 left, 4 pane, 5 right, 6 under left,
// 7 under, 8 under right; 9 is outside. The parts are owned copies.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/zgl_widget_class.h"
#include "legacy/widget/zgl_widget_styles.h"

class EStaticFrameSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EStaticFrameSprite, ESpriteInterface)
 public:
  static constexpr int32_t kOutside = 9;

  EStaticFrameSprite();
  ~EStaticFrameSprite() override;

  // 1 without a pane image or when the image cannot be made.
  int32_t CreateFrame(const ZGL_FRAME_STYLE* style, int32_t width, int32_t height);
  int32_t ResizeFrame(int32_t width, int32_t height);
  int32_t GetPartAt(int32_t x, int32_t y) const;

  int32_t GetTilesAcross() const { return m_nTilesAcross; }
  int32_t GetTilesDown() const { return m_nTilesDown; }

 private:
  ZGLImage m_parts[ZGL_FRAME_PART_COUNT];
  int32_t m_nLeft = 0, m_nTop = 0, m_nTileWidth = 0, m_nTileHeight = 0, m_nRight = 0, m_nBottom = 0;
  int32_t m_nTilesAcross = 0, m_nTilesDown = 0;
};
