// The call lock of one engine object: calls from scripts on two threads
// into one engine object that does not lock itself take turns, calls into
// different objects never wait for each other.
#pragma once
#include <map>
#include <memory>
#include <mutex>

namespace Vantor::Binding {

// Holds the call lock of one engine object for a scope. The locks live in
// a table by address only while some call uses them.
class CallGate {
 public:
  explicit CallGate(const void* object) : m_object(object) {
    {
      std::lock_guard<std::mutex> guard(TableLock());
      std::unique_ptr<Entry>& entry = Table()[object];
      if (!entry) entry = std::make_unique<Entry>();
      entry->users++;
      m_entry = entry.get();
    }
    m_entry->lock.lock();
  }
  ~CallGate() {
    m_entry->lock.unlock();
    std::lock_guard<std::mutex> guard(TableLock());
    if (--m_entry->users == 0) Table().erase(m_object);
  }
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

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
  const void* m_object;
  Entry* m_entry = nullptr;
};

}  // namespace Vantor::Binding
