// RenderableSprite's constructor: the adapters' frame (vantor_bind_sprite_
// timers.cpp): the sprite points at `this` uncounted, so its reference
// clears that pointer before it lets the holder go.
#include "vantor/bindings/render/vantor_renderable_sprite.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor::Binding {

void Quillon4_RenderableSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  LObject* self = arguments.PeekObject(0);
  auto* sprite = new LRenderableSprite(context.m_pVM, self);
  if (!sprite) {
    AttachThis(arguments, nullptr);
    return;
  }
  auto* holder = new MSystem::SSmartObject(sprite);
  if (!holder) {
    delete sprite;
    AttachThis(arguments, nullptr);
    return;
  }
  // A receiver that is no native holder keeps nothing: the reference then
  // dies here and takes holder and sprite with it.
  arguments.SetNativeThis(std::make_shared<LAdapterReference>(holder, &sprite->Side()));
  auto* native = dynamic_cast<LNativeObj*>(self);
  if (!native || !ReferenceFrom(native->GetNativeObject())) ThrowNull(context);
}

}  // namespace Vantor::Binding
