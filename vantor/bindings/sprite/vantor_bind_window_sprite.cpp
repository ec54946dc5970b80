// WindowSprite: the sprite that is also a window. Its window methods are
// the Window class's; here the constructor, the sprite repaint request of
// its own overload, the direct root (handed out non-owning: it lives
// inside the window sprite and its references clear when that dies), the
// sprite timer switch and the cursor auto-hide time.
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding {

using MirelGL::MGLSprite;
using MirelGL::MGLWindowSprite;

namespace {

// The receiver's window sprite: reached through its sprite part (the
// window sprite has two ZSLObject bases, so the frame's plain cast cannot
// name it); NullPointerException for anything else. `sprite` keeps the
// reference share for the call.
MGLWindowSprite* ResolveWindowSprite(LNativeArguments& arguments, Resolved<MGLSprite>* sprite) {
  *sprite = ResolveThis<MGLSprite>(arguments);
  if (!*sprite) return nullptr;
  MGLWindowSprite* window = MGLWindowSprite::FromSprite(sprite->object);
  if (!window) ThrowNull(*arguments.m_context);
  return window;
}

}  // namespace

// The holder owns the window sprite through its sprite part (virtual
// destructor), which is also what every Sprite binding resolves.
void Quillon4_WindowSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* window = new MGLWindowSprite;
  auto* holder = window ? new MSystem::SSmartObject(window->AsSObject()) : nullptr;
  if (!holder) delete window;
  AttachThis(arguments, holder);
}

// Always true; a null or short rectangle repaints the whole sprite.
void Quillon4_WindowSprite_postUpdate_1(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<MGLSprite> held;
  MGLWindowSprite* sprite = ResolveWindowSprite(arguments, &held);
  if (!sprite) return;
  const uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (block) {
    const MirelGL::MGLImageRect rect = InclusiveFromScript(block);
    sprite->PostUpdate(&rect);
  } else {
    sprite->PostUpdate(nullptr);
  }
  ReturnBoolean(context, true);
}

void Quillon4_WindowSprite_getDirectRoot(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<MGLSprite> held;
  MGLWindowSprite* sprite = ResolveWindowSprite(arguments, &held);
  if (sprite) ReturnEngineObject(context, u"Quillon4.Sprite", sprite->GetDirectRoot());
}

void Quillon4_WindowSprite_enableSpriteTimer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<MGLSprite> held;
  MGLWindowSprite* sprite = ResolveWindowSprite(arguments, &held);
  if (sprite) sprite->EnableSpriteTimer(arguments.NextInt32() != 0);
}

void Quillon4_WindowSprite_setAutoHideCursor(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<MGLSprite> held;
  MGLWindowSprite* sprite = ResolveWindowSprite(arguments, &held);
  if (sprite) sprite->SetAutoHideCursor(arguments.NextInt64());
}

}  // namespace Vantor::Binding
