#include "vantor/vantor_array_obj.h"

#include <utility>

namespace Vantor {

namespace {

// The arrays being cloned on this thread, each with its clone.
thread_local std::vector<std::pair<LObject*, LObject*>> t_cloning;
constexpr size_t kMaxNestedClones = 256;

}  // namespace

void LArrayObj::CloneElementsOf(LArrayObj& copy, LArrayObj& source) {
  t_cloning.emplace_back(&source, &copy);
  for (LObject*& element : copy.m_elements) {
    if (!element) continue;
    LObject* clone = nullptr;
    for (const auto& [from, to] : t_cloning) {
      if (from == element) {
        clone = to;
        break;
      }
    }
    if (clone) {
      LPtr<LObject>::AddRef(clone);
    } else if (t_cloning.size() >= kMaxNestedClones) {
      continue;  // shared: the copy already holds a reference
    } else {
      clone = element->CloneObject();
    }
    LPtr<LObject>::Release(element);
    element = clone;
  }
  t_cloning.pop_back();
}

LObject* LArrayObj::CloneObject() {
  auto* copy = new LArrayObj(*this);
  if (copy) CloneElementsOf(*copy, *this);
  return copy;
}

LObject* LArrayObj::DuplicateObject() { return new LArrayObj(*this); }

LObject* LMapObj::CloneObject() {
  auto* copy = new LMapObj(*this);
  if (copy) CloneElementsOf(*copy, *this);
  return copy;
}

LObject* LMapObj::DuplicateObject() { return new LMapObj(*this); }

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
  ReleaseFlat(removed);
}

}  // namespace Vantor

namespace Vantor {

LMapObj::LMapObj(const LMapObj& other) : LArrayObj(other, WithoutElements{}) {
  // Names and elements read together: a change between them would leave
  // names at the wrong elements.
  auto& source = const_cast<LMapObj&>(other);
  source.LockNames();
  source.LockElements();
  m_names = other.m_names;
  m_elements = other.m_elements;
  for (LObject* element : m_elements) LPtr<LObject>::AddRef(element);
  source.UnlockElements();
  source.UnlockNames();
}

LObject* LMapObj::GetElementAs(const std::u16string& name) {
  const int64_t index = FindElementAs(name);
  return index < 0 ? nullptr : GetElementAt(index);
}

int64_t LMapObj::FindElementAs(const std::u16string& name) {
  LockNames();
  auto found = m_names.find(name);
  const int64_t index = found == m_names.end() ? -1 : int64_t(found->second);
  UnlockNames();
  return index;
}

bool LMapObj::GetElementNameAt(LString& name, int64_t index) {
  LockNames();
  for (const auto& [text, at] : m_names) {
    if (at == index) {
      std::u16string copy = text;
      UnlockNames();
      name = copy;
      return true;
    }
  }
  UnlockNames();
  return false;
}

LObject* LMapObj::SetElementAt(int64_t index, LObject* object) {
  LockElements();
  if (index < 0 || static_cast<uint64_t>(index) >= m_elements.size()) {
    UnlockElements();
    LPtr<LObject>::Release(object);
    return nullptr;
  }
  LObject* previous = m_elements[static_cast<size_t>(index)];
  m_elements[static_cast<size_t>(index)] = object;
  UnlockElements();
  return previous;
}

LObject* LMapObj::SetElementAs(const std::u16string& name, LObject* object) {
  LockNames();
  auto found = m_names.find(name);
  if (found != m_names.end()) {
    LObject* previous = SetElementAt(found->second, object);
    UnlockNames();
    return previous;
  }
  LockElements();
  if (m_elements.size() >= m_maxLength) {
    UnlockElements();
    UnlockNames();
    LPtr<LObject>::Release(object);
    return nullptr;
  }
  m_names.emplace(name, static_cast<uint32_t>(m_elements.size()));
  m_elements.push_back(object);
  UnlockElements();
  UnlockNames();
  return nullptr;
}

void LMapObj::RemoveAt(int64_t index) {
  // The element and the names move under both flags at once; the removed
  // element is released outside them (its release may reach this map).
  LockNames();
  LockElements();
  LObject* removed = nullptr;
  const bool inside = index >= 0 && static_cast<uint64_t>(index) < m_elements.size();
  if (inside) {
    removed = m_elements[static_cast<size_t>(index)];
    m_elements.erase(m_elements.begin() + index);
  }
  UnlockElements();
  for (auto at = m_names.begin(); inside && at != m_names.end();) {
    if (at->second == index) {
      at = m_names.erase(at);
    } else {
      if (at->second > index) --at->second;
      ++at;
    }
  }
  UnlockNames();
  LPtr<LObject>::Release(removed);
}

void LMapObj::RemoveAll() {
  LArrayObj::RemoveAll();
  LockNames();
  m_names.clear();
  UnlockNames();
}

void LMapObj::RemoveAs(const std::u16string& name) {
  const int64_t index = FindElementAs(name);
  if (index >= 0) RemoveAt(index);
}

}  // namespace Vantor
