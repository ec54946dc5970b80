// SpriteTimer, SpriteMouseListener and SpriteKeyListener: their constructors, the listener's
// pointer queries, and the Sprite methods that attach and detach them.
//
// Sprites refer to the adapter itself (not its holder): the holder's last
// reference deletes the adapter, whose death clears the sprite's
// reference. An argument whose engine object is no Vantor adapter of the
// right class (a Kavren or a plain engine listener) raises
// NullPointerException and changes nothing.
//
// The listener's queries open through the generated openings with no lock,
// as the Kavren listener natives take none: the engine listener guards its
// pointer records with a lock of its own.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

#include "openings/quillon4_SpriteMouseListener.h"

namespace Vantor::Binding::SpriteMouseListenerBody {

namespace {

// The record's point into the 16-byte block; false (untouched) for an
// index out of range.
bool WritePoint(Self& listener, int32_t index, uint8_t* block) {
  MirelGL::MGLDoublePoint point;
  const bool found = index >= 0 && listener.GetMousePointAt(uint32_t(index), &point);
  if (found) std::memcpy(block, &point, sizeof point);
  return found;
}

}  // namespace

int64_t getPointerCount(LContext&, Self& listener) { return int64_t(listener.GetPointerCount()); }

int64_t findMouseIndexById(LContext&, Self& listener, int32_t id) {
  return int64_t(listener.FindMouseIndexById(uint32_t(id)));
}

bool getMousePointAt(LContext&, Self& listener, int32_t index, uint8_t* point) {
  return WritePoint(listener, index, point);
}

bool getMousePointAs(LContext&, Self& listener, int32_t id, uint8_t* point) {
  return WritePoint(listener, listener.FindMouseIndexById(uint32_t(id)), point);
}

bool isLButtonDownAt(LContext&, Self& listener, int32_t index) {
  return index >= 0 && listener.IsLButtonDownAt(uint32_t(index));
}

bool isRButtonDownAt(LContext&, Self& listener, int32_t index) {
  return index >= 0 && listener.IsRButtonDownAt(uint32_t(index));
}

int64_t getLDownPointsCount(LContext&, Self& listener) { return int64_t(listener.CountLButtonDown()); }

// Null when no button is down.
void enumerateLDownPoints(LContext& context, Self& listener) {
  MSystem::SArray<MirelGL::MGLDoublePoint> points;
  const uint32_t count = listener.EnumerateLDownPoints(&points);
  if (count == 0) return ReturnNull(context);
  ReturnCopy(context, points.GetData(), int64_t(count) * int64_t(sizeof(MirelGL::MGLDoublePoint)));
}

}  // namespace Vantor::Binding::SpriteMouseListenerBody

namespace Vantor::Binding {


namespace {

constexpr uint64_t kFromTouch = 0x1000000;

// The constructor frame with the adapter's own reference: the adapter
// points at `this` uncounted, so its reference clears that pointer before
// it lets the holder go.
template <class Adapter>
void ConstructAdapter(LContext& context) {
  LNativeArguments arguments(context);
  LObject* self = arguments.PeekObject(0);
  auto* adapter = new Adapter(context.m_pVM, self);
  if (!adapter) {
    AttachThis(arguments, nullptr);
    return;
  }
  auto* holder = new MSystem::SSmartObject(adapter);
  if (!holder) {
    delete adapter;
    AttachThis(arguments, nullptr);
    return;
  }
  // A receiver that is no native holder keeps nothing: the reference
  // then dies here and takes holder and adapter with it.
  arguments.SetNativeThis(std::make_shared<LAdapterReference>(holder, &adapter->Side()));
  auto* native = dynamic_cast<LNativeObj*>(self);
  if (!native || !ReferenceFrom(native->GetNativeObject())) ThrowNull(context);
}

}  // namespace

void Quillon4_SpriteTimer_init(LContext& context) { ConstructAdapter<LSpriteTimer>(context); }

void Quillon4_SpriteMouseListener_init(LContext& context) { ConstructAdapter<LSpriteMouseListener>(context); }

void Quillon4_SpriteKeyListener_init(LContext& context) { ConstructAdapter<LSpriteKeyListener>(context); }

void Quillon4_SpriteMouseListener_getButtonID(LContext& context) {
  LNativeArguments arguments(context);
  ReturnInteger(context, int64_t(MirelGL::SpriteEventFlag::Button(uint64_t(arguments.NextInt64()))));
}

void Quillon4_SpriteMouseListener_getMouseID(LContext& context) {
  LNativeArguments arguments(context);
  ReturnInteger(context, int64_t(MirelGL::SpriteEventFlag::Pointer(uint64_t(arguments.NextInt64()))));
}

void Quillon4_SpriteMouseListener_isFromTouch(LContext& context) {
  LNativeArguments arguments(context);
  ReturnBoolean(context, (uint64_t(arguments.NextInt64()) & kFromTouch) != 0);
}

}  // namespace Vantor::Binding

// The adapters must be there, of their class.
namespace Vantor::Binding::SpriteBody {

void attachMouseListener(LContext&, Self& sprite, LSpriteMouseListener& listener) {
  sprite.AttachMouseListener(&listener);
}
void detachMouseListener(LContext&, Self& sprite, LSpriteMouseListener& listener) {
  sprite.DetachMouseListener(&listener);
}
void attachKeyListener(LContext&, Self& sprite, LSpriteKeyListener& listener) { sprite.AttachKeyListener(&listener); }
void detachKeyListener(LContext&, Self& sprite, LSpriteKeyListener& listener) { sprite.DetachKeyListener(&listener); }
void addTimer(LContext&, Self& sprite, LSpriteTimer& timer) { sprite.AddTimer(&timer); }
void removeTimer(LContext&, Self& sprite, LSpriteTimer& timer) { sprite.RemoveTimer(&timer); }

}  // namespace Vantor::Binding::SpriteBody
