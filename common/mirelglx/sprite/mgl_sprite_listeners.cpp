#include "common/mirelglx/sprite/mgl_sprite_listeners.h"

namespace MirelGL {

MGL_IMPLEMENT_INTERFACE(MGLSpriteMouseListener, "MirelGL::MGLSpriteMouseListener")
MGL_IMPLEMENT_INTERFACE(MGLSpriteKeyListener, "MirelGL::MGLSpriteKeyListener")
MGL_IMPLEMENT_INTERFACE(MGLSpriteButtonListener, "MirelGL::MGLSpriteButtonListener")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteTimer, "MirelGL::MGLSpriteTimer")

namespace {
constexpr uint64_t kButtonMask = 0xFF0000;
constexpr uint64_t kLeft = 0, kRight = 0x10000, kMiddle = 0x20000;
}  // namespace

bool MGLSpriteMouseListener::OnMouseMove(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnMouseLeave(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnMouseWheel(MGLSprite*, int32_t, int32_t, int32_t, uint64_t) { return false; }

bool MGLSpriteMouseListener::OnButtonDown(MGLSprite* s, int32_t x, int32_t y, uint64_t flags) {
  switch (flags & kButtonMask) {
    case kLeft: return OnLButtonDown(s, x, y, flags);
    case kRight: return OnRButtonDown(s, x, y, flags);
    case kMiddle: return OnMButtonDown(s, x, y, flags);
    default: return false;
  }
}

bool MGLSpriteMouseListener::OnButtonUp(MGLSprite* s, int32_t x, int32_t y, uint64_t flags) {
  switch (flags & kButtonMask) {
    case kLeft: return OnLButtonUp(s, x, y, flags);
    case kRight: return OnRButtonUp(s, x, y, flags);
    case kMiddle: return OnMButtonUp(s, x, y, flags);
    default: return false;
  }
}

bool MGLSpriteMouseListener::OnButtonDblClk(MGLSprite* s, int32_t x, int32_t y, uint64_t flags) {
  switch (flags & kButtonMask) {
    case kLeft: return OnLButtonDblClk(s, x, y, flags);
    case kRight: return OnRButtonDblClk(s, x, y, flags);
    case kMiddle: return OnMButtonDblClk(s, x, y, flags);
    default: return false;
  }
}

bool MGLSpriteMouseListener::OnLButtonDown(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnLButtonUp(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnLButtonDblClk(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnRButtonDown(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnRButtonUp(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnRButtonDblClk(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnMButtonDown(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnMButtonUp(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }
bool MGLSpriteMouseListener::OnMButtonDblClk(MGLSprite*, int32_t, int32_t, uint64_t) { return false; }

bool MGLSpriteKeyListener::OnKeyDown(MGLSprite*, uint64_t, uint64_t) { return false; }
bool MGLSpriteKeyListener::OnKeyUp(MGLSprite*, uint64_t, uint64_t) { return false; }
bool MGLSpriteKeyListener::OnChar(MGLSprite*, char16_t, uint64_t) { return false; }
bool MGLSpriteKeyListener::OnStartComposition(MGLSprite*) { return false; }
bool MGLSpriteKeyListener::OnEndComposition(MGLSprite*) { return false; }
bool MGLSpriteKeyListener::OnComposition(MGLSprite*, const char16_t*) { return false; }
bool MGLSpriteKeyListener::OnCommand(MGLSprite*, const char16_t*, uint64_t, uint64_t, int32_t, bool) { return false; }

bool MGLSpriteButtonListener::OnButtonPushed(MGLSpriteButton*, bool) { return false; }
bool MGLSpriteButtonListener::OnChangedButtonStatus(MGLSpriteButton*) { return false; }
void MGLSpriteButtonListener::OnBeginDrag(MGLSpriteButton*, int32_t, int32_t) {}

bool MGLSpriteTimer::OnTimer(MGLSprite*, uint32_t) { return true; }

}  // namespace MirelGL
