// SpriteTimer, SpriteMouseListener and SpriteKeyListener: their constructors, the listener's
// pointer queries, and the Sprite methods that attach and detach them.
//
// Sprites refer to the adapter itself (not its holder): the holder's last
// reference deletes the adapter, whose death clears the sprite's
// reference. An argument whose engine object is no Vantor adapter of the
// right class (a Kavren or a plain engine listener) raises
// NullPointerException and changes nothing.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor::Binding {

using MirelGL::MGLDoublePoint;
using MirelGL::MGLSprite;

namespace {

constexpr int64_t kPointBytes = 16;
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

// A Sprite method over one adapter argument.
template <class Adapter, class Apply>
void WithAdapter(LContext& context, Apply apply) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto adapter = ResolveArg<Adapter>(arguments);
  if (!adapter) {
    ThrowNull(context);
    return;
  }
  apply(*sprite, adapter.object);
}

template <class Get>
void Query(LContext& context, Get get) {
  LNativeArguments arguments(context);
  auto listener = ResolveThis<LSpriteMouseListener>(arguments);
  if (listener) get(arguments, *listener);
}

// The record's point into a 16-byte Pointer; false (untouched) for an
// index out of range.
void WritePoint(LContext& context, LNativeArguments& arguments, LSpriteMouseListener& listener, int32_t index) {
  uint8_t* block = arguments.NextPointer(kPointBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLDoublePoint point;
  const bool found = index >= 0 && listener.GetMousePointAt(uint32_t(index), &point);
  if (found) std::memcpy(block, &point, kPointBytes);
  ReturnBoolean(context, found);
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

void Quillon4_SpriteMouseListener_getPointerCount(LContext& context) {
  Query(context, [&](LNativeArguments&, LSpriteMouseListener& l) { ReturnInteger(context, int64_t(l.GetPointerCount())); });
}

void Quillon4_SpriteMouseListener_findMouseIndexById(LContext& context) {
  Query(context, [&](LNativeArguments& a, LSpriteMouseListener& l) {
    ReturnInteger(context, int64_t(l.FindMouseIndexById(uint32_t(a.NextInt32()))));
  });
}

void Quillon4_SpriteMouseListener_getMousePointAt(LContext& context) {
  Query(context, [&](LNativeArguments& a, LSpriteMouseListener& l) {
    const int32_t index = a.NextInt32();
    WritePoint(context, a, l, index);
  });
}

void Quillon4_SpriteMouseListener_getMousePointAs(LContext& context) {
  Query(context, [&](LNativeArguments& a, LSpriteMouseListener& l) {
    const int32_t index = l.FindMouseIndexById(uint32_t(a.NextInt32()));
    WritePoint(context, a, l, index);
  });
}

void Quillon4_SpriteMouseListener_isLButtonDownAt(LContext& context) {
  Query(context, [&](LNativeArguments& a, LSpriteMouseListener& l) {
    const int32_t index = a.NextInt32();
    ReturnBoolean(context, index >= 0 && l.IsLButtonDownAt(uint32_t(index)));
  });
}

void Quillon4_SpriteMouseListener_isRButtonDownAt(LContext& context) {
  Query(context, [&](LNativeArguments& a, LSpriteMouseListener& l) {
    const int32_t index = a.NextInt32();
    ReturnBoolean(context, index >= 0 && l.IsRButtonDownAt(uint32_t(index)));
  });
}

void Quillon4_SpriteMouseListener_getLDownPointsCount(LContext& context) {
  Query(context, [&](LNativeArguments&, LSpriteMouseListener& l) { ReturnInteger(context, int64_t(l.CountLButtonDown())); });
}

void Quillon4_SpriteMouseListener_enumerateLDownPoints(LContext& context) {
  Query(context, [&](LNativeArguments&, LSpriteMouseListener& l) {
    MSystem::SArray<MGLDoublePoint> points;
    const uint32_t count = l.EnumerateLDownPoints(&points);
    if (count == 0) {
      ReturnNull(context);
      return;
    }
    ReturnCopy(context, points.GetData(), int64_t(count) * kPointBytes);
  });
}

void Quillon4_Sprite_attachMouseListener(LContext& context) {
  WithAdapter<LSpriteMouseListener>(context,
                                    [](MGLSprite& s, LSpriteMouseListener* l) { s.AttachMouseListener(l); });
}

void Quillon4_Sprite_detachMouseListener(LContext& context) {
  WithAdapter<LSpriteMouseListener>(context,
                                    [](MGLSprite& s, LSpriteMouseListener* l) { s.DetachMouseListener(l); });
}

void Quillon4_Sprite_attachKeyListener(LContext& context) {
  WithAdapter<LSpriteKeyListener>(context, [](MGLSprite& s, LSpriteKeyListener* l) { s.AttachKeyListener(l); });
}

void Quillon4_Sprite_detachKeyListener(LContext& context) {
  WithAdapter<LSpriteKeyListener>(context, [](MGLSprite& s, LSpriteKeyListener* l) { s.DetachKeyListener(l); });
}

void Quillon4_Sprite_addTimer(LContext& context) {
  WithAdapter<LSpriteTimer>(context, [](MGLSprite& s, LSpriteTimer* t) { s.AddTimer(t); });
}

void Quillon4_Sprite_removeTimer(LContext& context) {
  WithAdapter<LSpriteTimer>(context, [](MGLSprite& s, LSpriteTimer* t) { s.RemoveTimer(t); });
}

}  // namespace Vantor::Binding
