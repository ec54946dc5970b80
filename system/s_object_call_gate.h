// The call gate of one engine object: calls from script threads into an
// engine object that does not lock itself take turns, whichever script
// layer they come from; calls into different objects never wait for each
// other. Both script layers take this gate around the calls of such
// objects, so a call from one layer waits for a call from the other.
//
// A gate is keyed by the engine object itself as its ZSLObject part
// (KeyOf): a holder that owns the object and a borrowed reference to it
// share one gate. A call on several objects (an image and its source)
// holds all their gates; two threads taking one set in different orders
// never wait for each other for ever (Also backs off: it gives back what
// it holds and waits for the busy one first).
//
// A call nested in another (a native's callback calling into a second
// object) cannot give back the outer call's gate. When waiting for a gate
// would close a ring of threads each waiting for a gate the next one holds,
// the wait is refused instead: the gate gives back what it took and says
// so (Refused), and the caller raises an error in place of the call; the
// other threads of the ring then go on once this call's outer calls end.
//
// The gates are recursive per thread: a call that comes back into the same
// object on its own thread (through an engine callback) goes on. Their
// table lives outside the engine's heaps and keeps an entry only while a
// call holds or awaits it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MSystem {

class SObject;

class SObjectCallGate {
 public:
  // The key of the engine object a reference target stands for: a smart
  // object's held object, else the target itself (null for null).
  static const void* KeyOf(SObject* target);

  // Holds nothing until Also.
  SObjectCallGate() = default;
  // Holds the gate of object (nothing for null), waiting for it.
  explicit SObjectCallGate(const void* object) { Also(object); }
  ~SObjectCallGate() { Release(); }
  SObjectCallGate(const SObjectCallGate&) = delete;
  SObjectCallGate& operator=(const SObjectCallGate&) = delete;

  // Takes the gate of one more object for the rest of this gate's life;
  // nothing for null or an object this gate holds already. When that gate
  // is busy, the ones held are given back and all taken again, the busy
  // one first. A wait that would never end refuses the whole gate.
  void Also(const void* object);
  // True when a wait was refused: the gate holds nothing and takes nothing
  // more, and the call it guards must not run.
  bool Refused() const { return m_refused; }
  // Gives back every gate held, before the scope ends.
  void Release();
  bool Holds(const void* object) const;
  size_t HeldCount() const { return m_held.size(); }

  // For tests: the gates holding or awaiting object now, and the objects
  // whose gate is in use.
  static int32_t CallsOn(const void* object);
  static uint32_t ObjectsInUse();
  // For tests: the times an Also found a gate busy and backed off, and
  // the waits refused because they would never end.
  static uint64_t BackOffCount();
  static uint64_t RefusalCount();

  struct Entry;

 private:
  struct Held {
    const void* key;
    Entry* entry;
  };
  // Locks every held gate, starting with the one at index first; false
  // when the wait for it was refused.
  bool LockAll(size_t first);
  void Refuse();
  std::vector<Held> m_held;
  bool m_refused = false;
};

}  // namespace MSystem
