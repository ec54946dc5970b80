// MGLSpriteButton as far as the input needs it: a pushed state and a button
// listener told of every change.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLSpriteButton : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteButton, MGLSprite)
 public:
  MGLSpriteButton() = default;
  ~MGLSpriteButton() override;

  bool IsButtonPushed() const { return m_bPushed; }
  // Changes the state; on a change the listener's OnChangedButtonStatus,
  // and on a push its OnButtonPushed (repeat false).
  void SetButtonPushed(bool pushed);
  // The listener, not owned (null for none).
  void SetButtonListener(MGLSpriteButtonListener* listener) { m_pListener = listener; }

 private:
  bool m_bPushed = false;
  MGLSpriteButtonListener* m_pListener = nullptr;
};

}  // namespace MirelGL
