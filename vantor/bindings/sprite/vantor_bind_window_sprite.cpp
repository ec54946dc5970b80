// WindowSprite: the sprite that is also a window. Its window methods are
// the Window class's; here the constructor, the sprite repaint request of
// its own overload, the direct root (handed out non-owning: it lives
// inside the window sprite and its references clear when that dies), the
// sprite timer switch and the cursor auto-hide time. The receiver is
// reached through its sprite part (the window sprite has two ZSLObject
// bases, so the reference's plain cast cannot name it). No lock of the
// binding's own (the hand-written openings took none): the timer switch
// takes the window's lock itself.
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

#include "openings/quillon4_WindowSprite.h"

namespace Vantor::Binding::WindowSpriteBody {

// Always true; a null or short rectangle repaints the whole sprite.
void postUpdate_1(LContext& context, Self& sprite, LNativeArguments& arguments) {
  const uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (block) {
    const MirelGL::MGLImageRect rect = InclusiveFromScript(block);
    sprite.PostUpdate(&rect);
  } else {
    sprite.PostUpdate(nullptr);
  }
  ReturnBoolean(context, true);
}

void getDirectRoot(LContext& context, Self& sprite) {
  ReturnEngineObject(context, u"Quillon4.Sprite", sprite.GetDirectRoot());
}

void enableSpriteTimer(LContext&, Self& sprite, bool enable) { sprite.EnableSpriteTimer(enable); }

void setAutoHideCursor(LContext&, Self& sprite, int64_t milliseconds) { sprite.SetAutoHideCursor(milliseconds); }

}  // namespace Vantor::Binding::WindowSpriteBody

namespace Vantor::Binding {

// The holder owns the window sprite through its sprite part (virtual
// destructor), which is also what every Sprite binding resolves.
void Quillon4_WindowSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* window = new MirelGL::MGLWindowSprite;
  auto* holder = window ? new MSystem::SSmartObject(window->AsSObject()) : nullptr;
  if (!holder) delete window;
  AttachThis(arguments, holder);
}

}  // namespace Vantor::Binding
