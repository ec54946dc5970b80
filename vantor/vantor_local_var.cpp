#include "vantor/vantor_local_var.h"

#include <algorithm>

#include "vantor/vantor_stack_buffer.h"

namespace Vantor {

LLocalVarArray::~LLocalVarArray() {
  std::shared_ptr<LLocalVarArray> parent = std::move(m_parent);
  // The last holder of each table takes its parent out before it goes.
  while (parent && parent.use_count() == 1) {
    std::shared_ptr<LLocalVarArray> next = std::move(parent->m_parent);
    parent = std::move(next);
  }
}

int64_t LLocalVarArray::GetBase() const {
  int64_t base = 0;
  for (const LLocalVarArray* at = m_parent.get(); at; at = at->m_parent.get()) base += at->m_count;
  return base;
}

LLocalVarArray::SharedVar LLocalVarArray::AllocLocalVar(const LType& type) {
  const int64_t first = GetBase() + m_count;
  int32_t storage;
  int64_t slots;
  if (type.IsDataArray() || type.IsStructure()) {
    storage = LLocalVar::storageBuffer;
    const int64_t bytes = type.GetDataBytes();
    slots = std::max<int64_t>(1, bytes / 8 + (bytes % 8 > 0));
  } else if (type.m_code <= typeDouble || (type.m_modifiers & modifierFetchAddr)) {
    storage = LLocalVar::storageValue;
    slots = 1;
  } else if (type.IsPointer()) {
    storage = LLocalVar::storagePointer;
    slots = 3;
  } else {
    storage = LLocalVar::storageObject;
    slots = 2;
  }
  // A frame never grows past the machine's stack: a variable that would
  // take it beyond is refused.
  if (first + slots > int64_t(LStackBuffer::kMaxWords)) return nullptr;
  const int32_t offset = static_cast<int32_t>(first);
  auto variable = std::make_shared<LLocalVar>(type, storage, offset);
  m_variables[offset] = variable;
  if (storage == LLocalVar::storagePointer) {
    m_variables[offset + 2] = std::make_shared<LLocalVar>(LType(typeInt64), LLocalVar::storageValue, offset + 2);
  }
  m_count += static_cast<int32_t>(slots);
  return variable;
}

LLocalVarArray::SharedVar LLocalVarArray::AddLocalVar(const std::u16string& name, const LType& type) {
  SharedVar variable = AllocLocalVar(type);
  SetLocalVarName(name, variable);
  return variable;
}

void LLocalVarArray::SetLocalVarName(const std::u16string& name, const SharedVar& variable) {
  if (variable) m_names.emplace(name, variable->m_offset);
}

LLocalVarArray::SharedVar LLocalVarArray::PutLocalVarAt(int32_t index, const LType& type) {
  const int32_t offset = static_cast<int32_t>(GetBase() + index);
  const bool oneSlot = type.m_code <= typeDouble || (type.m_modifiers & modifierFetchAddr);
  auto variable = std::make_shared<LLocalVar>(type, oneSlot ? LLocalVar::storageValue : LLocalVar::storageObject, offset);
  m_variables[offset] = variable;
  return variable;
}

LLocalVarArray::SharedVar LLocalVarArray::GetLocalVarAs(const std::u16string& name) const {
  auto named = m_names.find(name);
  if (named == m_names.end()) return nullptr;
  return GetLocalVarAt(named->second);
}

LLocalVarArray::SharedVar LLocalVarArray::GetLocalVarAt(int32_t offset) const {
  auto found = m_variables.find(offset);
  return found == m_variables.end() ? nullptr : found->second;
}

const std::u16string* LLocalVarArray::GetLocalVarNameAt(int32_t offset) const {
  for (const auto& [name, at] : m_names) {
    if (at == offset) return &name;
  }
  return nullptr;
}

int32_t LLocalVarArray::GetLocalVarOffset(const LLocalVar* variable) const {
  for (const auto& [offset, at] : m_variables) {
    if (at.get() == variable) return offset;
  }
  return -1;
}

bool LLocalVarArray::HasFetchAddrObject() const {
  for (const auto& [offset, variable] : m_variables) {
    const LType& type = variable->m_value.m_type;
    if (type.m_code > typeDouble && (type.m_modifiers & modifierFetchAddr)) return true;
  }
  return false;
}

bool LLocalVarArray::IsSubsetOf(const LLocalVarArray& other, bool exact) const {
  if (m_count > other.m_count || (exact && m_count != other.m_count)) return false;
  for (const auto& [offset, variable] : m_variables) {
    auto found = other.m_variables.find(offset);
    if (found == other.m_variables.end() || found->second != variable) return false;
  }
  return true;
}

void LLocalVarArray::MergeFrom(const LLocalVarArray& other) {
  m_count += other.m_count;
  // Copied first: the other may be this table.
  const auto variables = other.m_variables;
  const auto names = other.m_names;
  m_variables.insert(variables.begin(), variables.end());
  m_names.insert(names.begin(), names.end());
}

std::shared_ptr<LLocalVarArray> LLocalVarArray::MakeSnapshot() const {
  auto snapshot = std::make_shared<LLocalVarArray>();
  snapshot->m_count = m_count;
  snapshot->m_variables = m_variables;
  snapshot->m_names = m_names;
  return snapshot;
}

void LLocalVarArray::Truncate(int32_t count) {
  m_count = std::clamp(count, 0, m_count);
  const int64_t firstFree = GetBase() + m_count;
  // A name goes with its variable; a name of a slot without one stays.
  std::erase_if(m_names, [&](const auto& entry) {
    auto variable = m_variables.find(entry.second);
    return variable != m_variables.end() && variable->second->m_offset >= firstFree;
  });
  std::erase_if(m_variables, [&](const auto& entry) { return entry.second->m_offset >= firstFree; });
}

}  // namespace Vantor
