// What the listener bridges of the sprite family share: the pin of one
// engine call (machine gate and one script reference), the callback
// mechanism (a temporary context, the script method found by name, its
// truth the answer), and the leave step of a bridge's sprites. Included by
// the bridge sources only.
#pragma once
#include <atomic>
#include <vector>

#include "kavren/ks_callback_gate.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"

namespace Kavren {

namespace bridge_calls {

// One more script reference unless the count reached zero (the object is
// being freed): the pin of one engine call.
inline bool TryAddReference(std::atomic<int32_t>& count) {
  int32_t n = count.load(std::memory_order_acquire);
  while (n > 0)
    if (count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

// The pin of one engine call: through the machine's gate (a reset waits
// for the call, and the release that may free the bridge, to end) and one
// script reference.
inline bool AcquireBridgeCall(std::atomic<int32_t>& count, KSVirtualMachine* machine) {
  if (!EnterMachineCallback(machine)) return false;
  if (TryAddReference(count)) return true;
  LeaveMachineCallback(machine);
  return false;
}

template <class Bridge>
void ReleaseBridgeCall(Bridge* bridge, KSVirtualMachine* machine) {
  KSObject::ReleaseWithoutContext(bridge);
  LeaveMachineCallback(machine);
}

// The machine's main context is gone (reset) or stopped: no more calls.
inline bool MachineRefuses(KSVirtualMachine* machine) {
  KSContext* main = machine ? machine->GetMainContext() : nullptr;
  return !main || main->GetControlState() == kStateAbort;
}

// The method of that name in the bridge's class (one reference), or null.
inline KSObject* FindCallback(KSObject* bridge, const char16_t* name) {
  for (KSClass* cls = bridge->GetClass(); cls; cls = cls->GetBaseClass())
    if (KSObject* function = cls->GetMethod(name)) return function;
  return nullptr;
}

// The most arguments a callback passes.
constexpr int32_t kMaxCallbackArguments = 6;

// One callback: refused for a stopped machine; the method of that name
// in the bridge's class called in a temporary context on this thread's
// stack (false when it is missing). make(context, arguments) fills the
// arguments and answers their count; finish(context, result) gives the
// answer from a call that returned a value without raising, before the
// arguments are released (a raising or failed call answers false without
// it; a pending exception goes with the context).
template <class MakeArguments, class Finish>
bool InvokeCallbackThen(KSObject* bridge, KSVirtualMachine* machine, const char16_t* name, MakeArguments make,
                        Finish finish) {
  // Through the machine's gate: a reset waits for this call to end, and
  // refuses it once it has begun.
  KSMachineCallback gate(machine);
  if (!gate.Entered() || MachineRefuses(machine)) return false;
  KSObject* function = FindCallback(bridge, name);
  if (!function) return false;
  bool truth = false;
  {
    KSContext context(machine, nullptr);
    KSObject* arguments[kMaxCallbackArguments] = {};
    const int32_t count = make(&context, arguments);
    KSObject* result = context.InvokeFunction(function, bridge, arguments, count, 0, nullptr);
    if (result && !context.HasException()) truth = finish(&context, result);
    context.ReleaseObject(result);
    for (int32_t i = 0; i < count; ++i) context.ReleaseObject(arguments[i]);
    context.ReleaseObject(function);
    // A pending exception goes with the context, unreported.
  }
  return truth;
}

// The same with the result's truth as the answer.
template <class MakeArguments>
bool InvokeCallback(KSObject* bridge, KSVirtualMachine* machine, const char16_t* name, MakeArguments make) {
  return InvokeCallbackThen(bridge, machine, name, make,
                            [](KSContext*, KSObject* result) { return result->AsBoolean(); });
}

inline bool IsOwnRecord(const ZSLRuntimeClass* own, const ZSLRuntimeClass* rc) { return own->IsDerivedFrom(rc); }

}  // namespace bridge_calls

template <class Leave>
void KSSpriteBridgeLinks::LeaveSprites(Leave leave) {
  std::vector<MirelGL::MGLSprite*> sprites;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_lock);
    for (uint32_t i = 0; i < m_sprites.GetLength(); ++i)
      if (MSystem::SObject* target = m_sprites[i]->GetTarget())
        if (auto* sprite = static_cast<MirelGL::MGLSprite*>(target->DynamicCast(&MirelGL::MGLSprite::m_RuntimeClass)))
          sprites.push_back(sprite);
  }
  for (MirelGL::MGLSprite* sprite : sprites) leave(sprite);
}

}  // namespace Kavren
