// MGLSpriteProgressBar: a display-only sprite showing a position within a
// range as a bar inside a frame. Frame and bar are composed once from
// three pieces each (head, repeated middle, tail) into images of the bar's
// size; painting shows the frame whole and the bar cut to the position.
//
// Rules that always hold:
//  - style, size, position and range change under the sprite's sync lock;
//  - the composed images are the bar's own when their flag is set, and are
//    deleted when replaced and at the end;
//  - the middle count comes from the frame's end pieces for both images.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLSpriteProgressBar : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteProgressBar, MGLSprite)
 public:
  using ImageReference = MGLSkinManager::ImageReference;

  struct ProgressBarStyle {
    int32_t vertical = 0;
    int32_t barX = 0;
    int32_t barY = 0;
    ImageReference frameHead;
    ImageReference frameMiddle;
    ImageReference frameTail;
    ImageReference barHead;
    ImageReference barMiddle;
    ImageReference barTail;
  };

  MGLSpriteProgressBar() = default;
  MGLSpriteProgressBar(const MGLSpriteProgressBar& other);
  MGLSpriteProgressBar& operator=(const MGLSpriteProgressBar&) = delete;
  ~MGLSpriteProgressBar() override;

  MGLObject* Duplicate() override;
  void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
  bool GetRectangle(MGLImageRect* rect) override;
  int32_t GetScrollPos(int32_t direction) override;
  void SetScrollPos(int32_t position, int32_t direction) override;
  int32_t GetScrollRange(int32_t direction) override;
  void SetScrollRange(int32_t range, int32_t direction) override;
  int32_t InvokeCommand(MSystem::SXMLDocument* element) override;

  void SetStyle(const ProgressBarStyle& style);
  void SetSize(int32_t width, int32_t height);

  const ProgressBarStyle& GetStyle() const { return m_style; }
  MGLImageObject* GetFrameImage() const { return m_frame.pImage; }
  MGLImageObject* GetBarImage() const { return m_bar.pImage; }

 protected:
  struct OwnedImage {
    MGLImageObject* pImage = nullptr;
    bool owned = false;
    void Reset();
  };

  void Recompose();
  // The three pieces over the length; null when the length is below the
  // frame's two ends or the image cannot be made.
  MGLImageObject* Compose(const ImageReference& head, const ImageReference& middle, const ImageReference& tail);

  OwnedImage m_frame;
  OwnedImage m_bar;
  MSystem::SSmartReference<MGLImageObject> m_refPieces[6];
  ProgressBarStyle m_style;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nRange = 256;
  int32_t m_nPosition = 0;
};

// Reads a "progress_bar" style element into style; values the element
// lacks keep the style's.
void ParseProgressBarStyle(MGLSkinManager* skin, MGLSpriteProgressBar::ProgressBarStyle* style,
                           MSystem::SXMLDocument* element);

}  // namespace MirelGL
