#include "vantor/vantor_function_table.h"

#include <algorithm>

#include "vantor/vantor_class.h"

namespace Vantor {

LFunctionObj* LFunctionList::AddFunction(LFunctionObj* function) {
  if (!function) return nullptr;
  for (size_t i = 0; i < m_functions.size(); i++) {
    LFunctionObj* existing = m_functions[i].Ptr();
    // Equal parameter lists are one overload, whatever the return types.
    if (existing && existing->m_prototype && function->m_prototype &&
        existing->m_prototype->IsEqualArguments(function->m_prototype->GetArgumentTypes())) {
      function->m_overloadIndex = static_cast<uint32_t>(i);
      LPtr<LFunctionObj>::AddRef(function);
      LFunctionObj* old = m_functions[i].Detach();
      m_functions[i] = function;
      return old;
    }
  }
  function->m_overloadIndex = static_cast<uint32_t>(m_functions.size());
  LPtr<LFunctionObj>::AddRef(function);
  m_functions.emplace_back(function);
  return nullptr;
}

LString LFunctionList::GetName() const {
  return m_functions.empty() || !m_functions.front() ? LString() : m_functions.front()->m_name;
}

LFunctionObj* LFunctionList::FindFunction(const std::vector<LType>& argumentTypes) const {
  for (const LPtr<LFunctionObj>& function : m_functions) {
    if (function && function->m_prototype && function->m_prototype->IsCallableWith(argumentTypes)) {
      LPtr<LFunctionObj>::AddRef(function.Ptr());
      return function.Ptr();
    }
  }
  return nullptr;
}

void LFunctionTable::AddFunction(AddResult& result, const std::u16string& name, LFunctionObj* function,
                                 const LPrototype* match, bool overrideOnly) {
  result.replaced.Reset();
  result.index = -1;
  if (!function) return;
  function->m_name = name;
  if (!match) match = function->m_prototype.get();
  auto found = m_names.find(name);
  if (found != m_names.end() && match) {
    const std::vector<int32_t>& indices = found->second;
    for (size_t position = 0; position < indices.size(); position++) {
      const int32_t index = indices[position];
      LFunctionObj* existing = m_functions[index].Ptr();
      if (existing && existing->m_prototype && existing->m_prototype->GetAccess() != accessHidden &&
          existing->m_prototype->IsEquivalent(*match)) {
        if (!overrideOnly) function->m_overloadIndex = static_cast<uint32_t>(position);
        LPtr<LFunctionObj>::AddRef(function);
        result.replaced = m_functions[index].Detach();
        m_functions[index] = function;
        result.index = index;
        return;
      }
    }
    const std::vector<LType> parameters = match->GetArgumentTypes();
    for (const int32_t index : indices) {
      LFunctionObj* existing = m_functions[index].Ptr();
      if (!existing || !existing->m_prototype) continue;
      const LPrototype& prototype = *existing->m_prototype;
      if (prototype.GetAccess() == accessHidden) continue;
      if (prototype.IsConstMethod() == match->IsConstMethod() && prototype.IsEqualArguments(parameters)) {
        if (LFunctionObj* hidden = existing->NewHiddenCopy()) m_functions[index] = hidden;
      }
    }
  }
  if (overrideOnly) {
    result.index = static_cast<int32_t>(m_functions.size());
    return;
  }
  std::vector<int32_t>& indices = m_names[name];
  function->m_overloadIndex = static_cast<uint32_t>(indices.size());
  LPtr<LFunctionObj>::AddRef(function);
  m_functions.emplace_back(function);
  result.index = static_cast<int32_t>(m_functions.size() - 1);
  indices.push_back(result.index);
}

int32_t LFunctionTable::AppendFunction(const std::u16string& name, LFunctionObj* function) {
  if (!function) return -1;
  function->m_name = name;
  LPtr<LFunctionObj>::AddRef(function);
  m_functions.emplace_back(function);
  const int32_t index = static_cast<int32_t>(m_functions.size() - 1);
  m_names[name].push_back(index);
  return index;
}

const std::vector<int32_t>* LFunctionTable::FindVariation(const std::u16string& name) const {
  auto found = m_names.find(name);
  return found == m_names.end() ? nullptr : &found->second;
}

int32_t LFunctionTable::FindFunction(const std::u16string& name, const std::vector<LType>& types, LClass* ownerClass,
                                     uint32_t access) const {
  const std::vector<int32_t>* indices = FindVariation(name);
  if (!indices) return -1;
  for (const int32_t index : *indices) {
    const LFunctionObj* function = m_functions[index].Ptr();
    if (!function || !function->m_prototype) continue;
    const LPrototype& prototype = *function->m_prototype;
    if (prototype.GetAccess() > access) continue;
    if (!prototype.IsEqualArguments(types)) continue;
    if (ownerClass && prototype.m_ownerClass != ownerClass) continue;
    return index;
  }
  return -1;
}

int32_t LFunctionTable::SelectAmong(const std::vector<int32_t>& indices, const std::vector<LType>& types,
                                    LClass* ownerClass, uint32_t access) const {
  int32_t callable = -1;
  for (const int32_t index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= m_functions.size()) continue;
    const LFunctionObj* function = m_functions[index].Ptr();
    if (!function || !function->m_prototype) continue;
    const LPrototype& prototype = *function->m_prototype;
    if (prototype.GetAccess() > access || prototype.GetAccess() == accessHidden) continue;
    if (ownerClass && prototype.m_ownerClass != ownerClass) continue;
    if (prototype.IsEqualArguments(types)) return index;
    if (callable < 0 && prototype.IsCallableWith(types)) callable = index;
  }
  return callable;
}

int32_t LFunctionTable::SelectVariation(const std::vector<int32_t>* indices, const std::vector<LType>& types,
                                       LClass* ownerClass, uint32_t access) const {
  if (!indices) return -1;
  if (!ownerClass) return SelectAmong(*indices, types, nullptr, access);
  // The owner, then its superclass and the classes it implements, each
  // with theirs before the next (depth first), each class once; at last
  // any owner. Base graphs hold no cycle, the visited list bounds the walk
  // of shared interfaces.
  std::vector<LClass*> visited;
  std::vector<LClass*> pending{ownerClass};
  while (!pending.empty()) {
    LClass* cls = pending.back();
    pending.pop_back();
    if (!cls || std::find(visited.begin(), visited.end(), cls) != visited.end()) continue;
    visited.push_back(cls);
    const int32_t index = SelectAmong(*indices, types, cls, access);
    if (index >= 0) return index;
    const std::vector<LClass*>& implemented = cls->GetImplementClasses();
    for (auto it = implemented.rbegin(); it != implemented.rend(); ++it) pending.push_back(*it);
    pending.push_back(cls->GetSuperClass());
  }
  return SelectAmong(*indices, types, nullptr, access);
}

int32_t LFunctionTable::FindCallableFunction(const std::u16string& name, const std::vector<LType>& types,
                                            LClass* ownerClass, uint32_t access) const {
  return SelectVariation(FindVariation(name), types, ownerClass, access);
}

LFunctionObj* LFunctionTable::GetFunctionAt(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= m_functions.size()) return nullptr;
  LFunctionObj* function = m_functions[index].Ptr();
  LPtr<LFunctionObj>::AddRef(function);
  return function;
}

std::shared_ptr<LFunctionList> LFunctionTable::MakeFunctionList(const std::vector<int32_t>& indices) const {
  auto list = std::make_shared<LFunctionList>();
  list->m_functions.reserve(indices.size());
  for (int32_t index : indices)
    if (LFunctionObj* function = GetFunctionAt(index)) list->m_functions.emplace_back(function);
  return list;
}

void LFunctionTable::HidePrivateFunctions() {
  for (LPtr<LFunctionObj>& entry : m_functions) {
    if (entry && entry->GetAccess() == accessPrivate) {
      if (LFunctionObj* hidden = entry->NewHiddenCopy()) entry = hidden;
    }
  }
}

LString LFunctionTable::GetVariationName(const std::vector<int32_t>* indices) const {
  if (!indices || indices->empty()) return LString();
  const int32_t index = indices->front();
  if (index < 0 || static_cast<size_t>(index) >= m_functions.size() || !m_functions[index]) return LString();
  return m_functions[index]->m_name;
}

std::shared_ptr<std::vector<LString>> LFunctionTable::GetFunctionNames() const {
  auto names = std::make_shared<std::vector<LString>>();
  for (const auto& entry : m_names) names->emplace_back(entry.first);
  return names;
}

}  // namespace Vantor
