// Sprite: timed actions, the mouse capture and the key focus.
//
// Capture and focus requests climb to the root through the sprite's own
// virtuals; the engine answers 0 for success, which is the script's true.
// A vector Pointer holds two doubles; in setActionLinearTo a null or short
// one counts as absent (that quantity keeps its value), elsewhere it
// raises NullPointerException.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding {

using MirelGL::MGLSprite;
using MirelGL::S2DVector;

namespace {

constexpr int64_t kVectorBytes = 16;

// The vector at the next Pointer, or false when it is null or short.
bool NextVector(LNativeArguments& arguments, S2DVector* vector) {
  const uint8_t* block = arguments.NextPointer(kVectorBytes);
  if (!block) return false;
  std::memcpy(static_cast<void*>(vector), block, kVectorBytes);
  return true;
}

void Apply(LContext& context, void (MGLSprite::*apply)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) (sprite.object->*apply)();
}

// A capture or focus request: true when the engine answered 0.
void Request(LContext& context, int32_t (MGLSprite::*request)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, (sprite.object->*request)() == 0);
}

void Move(LContext& context, bool (MGLSprite::*move)()) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, (sprite.object->*move)());
}

}  // namespace

void Quillon4_Sprite_setActionLinearTo(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const int32_t duration = arguments.NextInt32();
  const int32_t transparency = arguments.NextInt32();
  S2DVector position, zoom;
  const bool hasPosition = NextVector(arguments, &position);
  const bool hasZoom = NextVector(arguments, &zoom);
  const double start = arguments.NextDouble();
  const double end = arguments.NextDouble();
  // The action returned is only valid under the lock, and no caller here
  // needs it.
  sprite->SetActionLinearTo(uint32_t(duration), transparency, hasPosition ? &position : nullptr,
                            hasZoom ? &zoom : nullptr, start, end);
}

void Quillon4_Sprite_flushAction(LContext& context) { Apply(context, &MGLSprite::FlushAction); }
void Quillon4_Sprite_cancelAction(LContext& context) { Apply(context, &MGLSprite::CancelAction); }
void Quillon4_Sprite_pauseAllAction(LContext& context) { Apply(context, &MGLSprite::PauseAllAction); }
void Quillon4_Sprite_restartAllAction(LContext& context) { Apply(context, &MGLSprite::RestartAllAction); }

void Quillon4_Sprite_isAction(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsAction());
}

void Quillon4_Sprite_setMouseCapture(LContext& context) { Request(context, &MGLSprite::SetMouseCapture); }
void Quillon4_Sprite_releaseMouseCapture(LContext& context) { Request(context, &MGLSprite::ReleaseMouseCapture); }

void Quillon4_Sprite_getMouseCapture(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnSprite(context, sprite->GetMouseCapture());
}

void Quillon4_Sprite_setKeyFocus(LContext& context) { Request(context, &MGLSprite::SetKeyFocus); }
void Quillon4_Sprite_killKeyFocus(LContext& context) { Request(context, &MGLSprite::KillKeyFocus); }

void Quillon4_Sprite_hasKeyFocus(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, (sprite->GetUIFlag() & MGLSprite::uiFlagKeyFocus) != 0);
}

void Quillon4_Sprite_moveNextKeyFocus(LContext& context) { Move(context, &MGLSprite::MoveNextKeyFocus); }
void Quillon4_Sprite_movePrevKeyFocus(LContext& context) { Move(context, &MGLSprite::MovePrevKeyFocus); }

void Quillon4_Sprite_moveKeyFocusDirectionOf(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  S2DVector direction;
  if (!NextVector(arguments, &direction)) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, sprite->MoveKeyFocusDirectionOf(direction.x, direction.y));
}

void Quillon4_Sprite_removeAllTimers(LContext& context) { Apply(context, &MGLSprite::RemoveAllTimers); }

}  // namespace Vantor::Binding
