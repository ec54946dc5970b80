// The call lock of one engine object: calls from scripts on two threads
// into one engine object that does not lock itself take turns, calls into
// different objects never wait for each other.
//
// A lock is keyed by the engine object itself (KeyOf): a script-made
// object's holder and a script object handed out for the same engine
// object share one lock. A call on two objects (an image and its source)
// holds both locks; two threads taking one pair in opposite orders do not
// wait for each other for ever (std::lock backs off).
#pragma once
#include <map>
#include <memory>
#include <mutex>

#include "system/s_object.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

// Holds the call lock of one engine object for a scope (and of a second
// one once Also took it). The locks live in a table by address only while
// some call uses them.
class CallGate {
 public:
  // The engine object a reference target stands for, as its ZSLObject
  // part: a holder's held object, else the target itself.
  static const void* KeyOf(MSystem::SObject* target) {
    if (auto* holder = zsl_cast<MSystem::SSmartObject>(target))
      if (const ZSLObject* held = holder->GetObject()) return held;
    return static_cast<const ZSLObject*>(target);
  }

  explicit CallGate(const void* object) : m_object(object) {
    m_entry = Enter(object);
    m_entry->lock.lock();
  }
  ~CallGate() {
    if (m_second) {
      m_second->lock.unlock();
      Leave(m_secondObject, m_second);
    }
    m_entry->lock.unlock();
    Leave(m_object, m_entry);
  }
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Takes the call lock of a second object as well, for the rest of this
  // gate's life; nothing for null, this gate's own object or a second call.
  void Also(const void* other) {
    if (!other || other == m_object || m_second) return;
    Entry* second = Enter(other);
    if (!second->lock.try_lock()) {
      m_entry->lock.unlock();
      std::lock(m_entry->lock, second->lock);
    }
    m_secondObject = other;
    m_second = second;
  }

  // The calls holding or awaiting the call lock of object now (for tests).
  static int32_t CallsOn(const void* object) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto found = Table().find(object);
    return found == Table().end() ? 0 : found->second->users;
  }

 private:
  struct Entry {
    // Recursive: a call that comes back into the same context on its own
    // thread (through an engine callback) goes on as it did without it.
    std::recursive_mutex lock;
    int32_t users = 0;
  };
  static std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<const void*, std::unique_ptr<Entry>>& Table() {
    static std::map<const void*, std::unique_ptr<Entry>> table;
    return table;
  }
  static Entry* Enter(const void* object) {
    std::lock_guard<std::mutex> guard(TableLock());
    std::unique_ptr<Entry>& entry = Table()[object];
    if (!entry) entry = std::make_unique<Entry>();
    entry->users++;
    return entry.get();
  }
  static void Leave(const void* object, Entry* entry) {
    std::lock_guard<std::mutex> guard(TableLock());
    if (--entry->users == 0) Table().erase(object);
  }
  const void* m_object;
  Entry* m_entry = nullptr;
  const void* m_secondObject = nullptr;
  Entry* m_second = nullptr;
};

// The call gate of a resolved receiver, keyed by the engine object its
// reference stands for (so a script-made holder and a handed-out object
// for one engine object share it): a generated opening's "gate" lock.
class ObjectCallGate : public CallGate {
 public:
  template <class T>
  explicit ObjectCallGate(const Resolved<T>& self)
      : CallGate(self.reference ? KeyOf(self.reference->GetTarget()) : static_cast<const void*>(self.object)) {}
};

}  // namespace Vantor::Binding
