// Views of engine memory handed to scripts, and their revocation.
//
// A binding that gives a script an ArrayBuffer over memory the engine owns
// (a locked image, a vertex array, a structure member over an engine
// record) registers the buffer here with the engine object and the wrapper
// that made it. The view is revoked (the buffer lets go of the memory:
// address null, length 0) when
//  - the binding ends the lock (RevokeViewsOf, with its tag or all),
//  - the engine object is deleted (the record's reference hears it), or
//  - the wrapper that made it lets go of its engine object (dispose,
//    reset, deletion: the wrapper's release notice).
// After that every script access through the buffer is refused by the
// buffer's own range checks; no access reaches the freed memory. A copy
// of a view (the language copies buffers by value inside copied objects
// and arrays, and a copy shares attached memory) is a view of the same
// engine object, wrapper and tag, and ends with it.
//
// Each record keeps one reference to its buffer until it is revoked and
// none to the wrapper (its address only names it). Records change under
// MSystem::g_csmutexGlobal, the lock the deletion notice arrives under.
#pragma once
#include <cstdint>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_native_object.h"
#include "system/s_object.h"

namespace Kavren {

class KSEngineMemoryViews {
 public:
  // Hooks the wrapper release notice (InstallNativeClasses and the first
  // view do it).
  static void Install();

  // A new buffer over [address, address + bytes) of the engine object,
  // registered for revocation; one reference for the caller. Null when
  // there is no memory or no object, or it cannot be made.
  static KSArrayBuffer* NewView(KSContext* context, MSystem::SObject* engine, KSNativeObject* owner,
                                uint8_t* address, uint32_t bytes, uint32_t tag = 0);
  // Registers a buffer the binding made itself (a structure member over
  // engine memory); false, nothing kept, without buffer or object.
  static bool AddView(MSystem::SObject* engine, KSNativeObject* owner, KSArrayBuffer* buffer, uint32_t tag = 0);

  // Revoke and forget views: the count revoked.
  static uint32_t RevokeViewsOf(MSystem::SObject* engine);
  static uint32_t RevokeViewsOf(MSystem::SObject* engine, uint32_t tag);
  static uint32_t RevokeViewsOfOwner(KSNativeObject* owner);

  // Called with each wrapper that lets go of its engine object, before its
  // views are revoked (a binding ends what the wrapper began, as the
  // primitive-buffer allocations do). At most four hooks; a hook added
  // again is kept once.
  using ReleaseHook = void (*)(KSNativeObject* wrapper);
  static void AddReleaseHook(ReleaseHook hook);

  // Views still registered.
  static uint32_t GetViewCount();
};

}  // namespace Kavren
