#include "common/mirelglx/sprite/mgl_sprite_button.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteButton, "MirelGL::MGLSpriteButton")

MGLSpriteButton::~MGLSpriteButton() = default;

void MGLSpriteButton::SetButtonPushed(bool pushed) {
  if (pushed == m_bPushed) return;
  m_bPushed = pushed;
  if (!m_pListener) return;
  if (pushed) m_pListener->OnButtonPushed(this, false);
  m_pListener->OnChangedButtonStatus(this);
}

}  // namespace MirelGL
