// EProgressBarSprite: a frame and a bar that fills in proportion to a
// position in a range (0 <= position <= range). The control's image is
// assembled again from the frame and bar images whenever either changes.
// Products of position and length are taken in 64 bits.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/zgl_widget_class.h"
#include "legacy/widget/zgl_widget_styles.h"

class EProgressBarSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EProgressBarSprite, ESpriteInterface)
 public:
  static constexpr int32_t kDefaultRange = 100;

  EProgressBarSprite();
  ~EProgressBarSprite() override;

  // 0, or 1 when a part image is missing or an image cannot be made.
  int32_t CreateProgressBar(const ZGL_PROGRESS_BAR_STYLE* style);
  void SetBarRange(int32_t range);
  void SetPos(int32_t position);
  void UpdateBar();

  // A child "bar": "range" then "pos" (both default 0); then the base's.
  void ReadInterfaceDescription(const EDescription* element) override;
  // Both scroll pairs (vertical Position/Range, horizontal
  // ScrollPosition/ScrollRange): a scroll bar can drive it.
  int32_t GetPosition() override { return m_nPosition; }
  void SetPosition(int32_t position) override { SetPos(position); }
  int32_t GetRange() override { return m_nRange; }
  void SetRange(int32_t range) override { SetBarRange(range); }
  int32_t GetScrollPosition() override { return m_nPosition; }
  void SetScrollPosition(int32_t position) override { SetPos(position); }
  int32_t GetScrollRange() override { return m_nRange; }
  void SetScrollRange(int32_t range) override { SetBarRange(range); }

  bool IsHorizontal() const { return m_bHorizontal; }
  const ZGLImage& GetFrameImage() const { return m_frame; }
  const ZGLImage& GetBarImage() const { return m_bar; }

 private:
  bool m_bHorizontal = true;
  ZGLImage m_frame;
  ZGLImage m_bar;
  int32_t m_xBar = 0, m_yBar = 0;
  int32_t m_nStartCap = 0, m_nEndCap = 0;
  int32_t m_nRange = kDefaultRange;
  int32_t m_nPosition = 0;
};
