// Sprite: the child tree, visibility, priority, repaint requests and hit
// tests. Sprites handed out are new non-owning script objects per call.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding {

using MirelGL::MGLDoublePoint;
using MirelGL::MGLSprite;

namespace {

constexpr int64_t kPointBytes = 16;

// addChild and removeChild: the argument as a sprite, NullPointerException
// when it is none.
template <class Apply>
void WithChild(LContext& context, Apply apply) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto child = ResolveArg<MGLSprite>(arguments);
  if (!child) {
    ThrowNull(context);
    return;
  }
  apply(*sprite, child.object);
}

}  // namespace

void Quillon4_Sprite_isVisible(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsVisible());
}

void Quillon4_Sprite_setVisible(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->SetVisible((arguments.NextInt32() & 0xFF) != 0);
}

void Quillon4_Sprite_getPriority(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetPriority());
}

void Quillon4_Sprite_changePriority(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->ChangePriority(arguments.NextInt32());
}

void Quillon4_Sprite_postUpdate(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  // No usable rectangle: the whole sprite.
  const uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (!block) {
    sprite->PostUpdate(nullptr);
    return;
  }
  const MirelGL::MGLImageRect rect = InclusiveFromScript(block);
  sprite->PostUpdate(&rect);
}

void Quillon4_Sprite_hasUpdate(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->HasUpdate());
}

void Quillon4_Sprite_freezeFrameUpdate(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->FreezeFrameUpdate();
}

void Quillon4_Sprite_defrostFrameUpdate(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->DefrostFrameUpdate());
}

// The engine refuses the sprite itself and its ancestors: no cycle.
void Quillon4_Sprite_addChild(LContext& context) {
  WithChild(context, [](MGLSprite& parent, MGLSprite* child) { parent.AddChild(child); });
}

void Quillon4_Sprite_removeChild(LContext& context) {
  WithChild(context, [&](MGLSprite& parent, MGLSprite* child) { ReturnBoolean(context, parent.RemoveChild(child)); });
}

void Quillon4_Sprite_removeAllChildren(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->RemoveAllChildren();
}

void Quillon4_Sprite_getChildCount(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetChildCount());
}

void Quillon4_Sprite_getChildAt(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  // Unsigned: a negative index is out of range.
  if (sprite) ReturnSprite(context, sprite->GetChildAt(uint32_t(arguments.NextInt32())));
}

void Quillon4_Sprite_getParent(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnSprite(context, sprite->GetParent());
}

void Quillon4_Sprite_getItemAs(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString path = arguments.NextString();
  ReturnSprite(context, sprite->FindSpriteByID(path.c_str()));
}

void Quillon4_Sprite_getHitSpriteAt(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* block = arguments.NextPointer(kPointBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLDoublePoint point;
  std::memcpy(static_cast<void*>(&point), block, kPointBytes);
  MGLSprite* hit = sprite->GetHitSpriteAt(&point);
  // The point in the hit child's coordinates; unchanged without a hit.
  if (hit) std::memcpy(block, &point, kPointBytes);
  ReturnSprite(context, hit);
}

void Quillon4_Sprite_isHitSprite(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const double x = arguments.NextDouble();
  ReturnBoolean(context, sprite->IsHitSprite(x, arguments.NextDouble()));
}

}  // namespace Vantor::Binding
