// Sprite: timed actions, the mouse capture and the key focus.
//
// Capture and focus requests climb to the root through the sprite's own
// virtuals; the engine answers 0 for success, which is the script's true.
// A vector Pointer holds two doubles; in setActionLinearTo a null or short
// one counts as absent (that quantity keeps its value), elsewhere it
// raises NullPointerException.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding::SpriteBody {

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

}  // namespace

// Reads its own arguments: a missing or short vector is no error here.
void setActionLinearTo(LContext&, Self& sprite, LNativeArguments& arguments) {
  const int32_t duration = arguments.NextInt32();
  const int32_t transparency = arguments.NextInt32();
  S2DVector position, zoom;
  const bool hasPosition = NextVector(arguments, &position);
  const bool hasZoom = NextVector(arguments, &zoom);
  const double start = arguments.NextDouble();
  const double end = arguments.NextDouble();
  // The action returned is only valid under the lock, and no caller here
  // needs it.
  sprite.SetActionLinearTo(uint32_t(duration), transparency, hasPosition ? &position : nullptr,
                           hasZoom ? &zoom : nullptr, start, end);
}

void flushAction(LContext&, Self& sprite) { sprite.FlushAction(); }
void cancelAction(LContext&, Self& sprite) { sprite.CancelAction(); }
void pauseAllAction(LContext&, Self& sprite) { sprite.PauseAllAction(); }
void restartAllAction(LContext&, Self& sprite) { sprite.RestartAllAction(); }
bool isAction(LContext&, Self& sprite) { return sprite.IsAction(); }

// Capture and focus requests: true when the engine answered 0.
bool setMouseCapture(LContext&, Self& sprite) { return sprite.SetMouseCapture() == 0; }
bool releaseMouseCapture(LContext&, Self& sprite) { return sprite.ReleaseMouseCapture() == 0; }

void getMouseCapture(LContext& context, Self& sprite) { ReturnSprite(context, sprite.GetMouseCapture()); }

bool setKeyFocus(LContext&, Self& sprite) { return sprite.SetKeyFocus() == 0; }
bool killKeyFocus(LContext&, Self& sprite) { return sprite.KillKeyFocus() == 0; }
bool hasKeyFocus(LContext&, Self& sprite) { return (sprite.GetUIFlag() & MGLSprite::uiFlagKeyFocus) != 0; }
bool moveNextKeyFocus(LContext&, Self& sprite) { return sprite.MoveNextKeyFocus(); }
bool movePrevKeyFocus(LContext&, Self& sprite) { return sprite.MovePrevKeyFocus(); }

bool moveKeyFocusDirectionOf(LContext&, Self& sprite, uint8_t* block) {
  S2DVector direction;
  std::memcpy(static_cast<void*>(&direction), block, kVectorBytes);
  return sprite.MoveKeyFocusDirectionOf(direction.x, direction.y);
}

void removeAllTimers(LContext&, Self& sprite) { sprite.RemoveAllTimers(); }

}  // namespace Vantor::Binding::SpriteBody
