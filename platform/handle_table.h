// Tables of the objects that platform/ hands out as handles and checks when
// they come back (menus, motion sensors, icons, waitable objects).
//
// A handle is the table's kind in the top byte and, below it, a serial
// number that the table never hands out again:
//
//   bits 63..56  HandleKind (never 0)
//   bits 55..0   serial, counted up from 1 (56 bits do not run out in the
//                life of a process)
//
// So a handle whose object has gone finds nothing, even when a new object
// of the same table sits at the old one's address; a handle of another
// table never matches; and neither does an integer no table handed out
// below 2^56 (a pointer, a small number).
//
// Invariants: entries holds exactly the live handles; nextSerial only
// grows. The table does no locking: each owner guards its table with its
// own mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace platform {

enum class HandleKind : uint8_t {
  menu = 1,
  motionSensor = 2,
  icon = 3,
  waitable = 4,
  bitmap = 5,
};

template <class Value>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : m_kind(kind) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  uintptr_t Add(Value value) {
    uintptr_t handle = (static_cast<uintptr_t>(m_kind) << kSerialBits) | m_nextSerial++;
    m_entries.emplace(handle, std::move(value));
    return handle;
  }

  // Null for a handle that is not live in this table.
  Value* Find(uintptr_t handle) {
    auto it = m_entries.find(handle);
    return it == m_entries.end() ? nullptr : &it->second;
  }
  bool Contains(uintptr_t handle) const { return m_entries.count(handle) != 0; }

  // Takes the handle's value out; false (and *value untouched) when it is
  // not live.
  bool Remove(uintptr_t handle, Value* value = nullptr) {
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return false;
    if (value) *value = std::move(it->second);
    m_entries.erase(it);
    return true;
  }

  size_t Size() const { return m_entries.size(); }

  // Calls f(handle, value&) for every live handle; f must not add or
  // remove.
  template <class F>
  void ForEach(F f) {
    for (auto& [handle, value] : m_entries) f(handle, value);
  }

 private:
  static constexpr int kSerialBits = 56;
  HandleKind m_kind;
  uint64_t m_nextSerial = 1;
  std::unordered_map<uintptr_t, Value> m_entries;
};

}  // namespace platform
