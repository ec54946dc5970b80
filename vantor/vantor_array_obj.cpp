#include "vantor/vantor_array_obj.h"

namespace Vantor {

LArrayObj::LArrayObj(const LArrayObj& other) : LObject(other), m_maxLength(other.m_maxLength) {
  auto& source = const_cast<LArrayObj&>(other);
  source.LockElements();
  m_elements = other.m_elements;
  for (LObject* element : m_elements) LPtr<LObject>::AddRef(element);
  source.UnlockElements();
}

int64_t LArrayObj::GetElementCount() {
  LockElements();
  const int64_t count = static_cast<int64_t>(m_elements.size());
  UnlockElements();
  return count;
}

LObject* LArrayObj::GetElementAt(int64_t index) {
  LockElements();
  LObject* element = nullptr;
  if (index >= 0 && static_cast<uint64_t>(index) < m_elements.size()) {
    element = m_elements[static_cast<size_t>(index)];
    LPtr<LObject>::AddRef(element);
  }
  UnlockElements();
  return element;
}

LObject* LArrayObj::SetElementAt(int64_t index, LObject* object) {
  LockElements();
  if (index < 0 || static_cast<uint64_t>(index) >= m_elements.size()) {
    if (index < 0 || static_cast<uint64_t>(index) >= m_maxLength) {
      UnlockElements();
      LPtr<LObject>::Release(object);
      return nullptr;
    }
    m_elements.resize(static_cast<size_t>(index) + 1, nullptr);
  }
  LObject* previous = m_elements[static_cast<size_t>(index)];
  m_elements[static_cast<size_t>(index)] = object;
  UnlockElements();
  return previous;
}

void LArrayObj::RemoveAt(int64_t index) {
  LockElements();
  LObject* removed = nullptr;
  if (index >= 0 && static_cast<uint64_t>(index) < m_elements.size()) {
    removed = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
  }
  UnlockElements();
  LPtr<LObject>::Release(removed);
}

void LArrayObj::RemoveAll() {
  // Released outside the flag: an element's release may reach this array.
  LockElements();
  std::vector<LObject*> removed;
  removed.swap(m_elements);
  UnlockElements();
  for (LObject* element : removed) LPtr<LObject>::Release(element);
}

}  // namespace Vantor
