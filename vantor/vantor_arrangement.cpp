#include "vantor/vantor_arrangement.h"

#include <algorithm>
#include <cstring>

namespace Vantor {

void LArrangement::Clear() {
  m_members.clear();
  m_size = 0;
}

bool LArrangement::GetElement(Element& element, const std::u16string& name) const {
  auto found = m_members.find(name);
  if (found == m_members.end()) return false;
  element = found->second;
  return true;
}

bool LArrangement::AddMember(const std::u16string& name, const LType& type) {
  const int32_t align = type.GetAlignBytes();
  const int64_t bytes = type.GetDataBytes();
  const int64_t offset = RoundUp(m_size, std::max(align, m_alignUnit));
  if (bytes < 0 || bytes > INT32_MAX || offset + bytes > INT32_MAX) return false;
  m_maxAlign = std::max(m_maxAlign, align);
  m_size = static_cast<int32_t>(offset + bytes);
  m_members.emplace(name, Element{type, 1, static_cast<int32_t>(offset), static_cast<int32_t>(bytes)});
  return true;
}

int64_t LArrangement::GetStorageSize() const { return RoundUp(RoundUp(m_size, m_alignUnit), m_maxAlign); }

bool LArrangement::FitsMerge(const LArrangement& other) const {
  return RoundUp(m_size, other.m_maxAlign) + other.GetStorageSize() <= INT32_MAX;
}

std::vector<LArrangement::Element> LArrangement::Merge(const LArrangement& other) {
  std::vector<Element> hidden;
  if (!FitsMerge(other)) return hidden;
  const int32_t base = static_cast<int32_t>(RoundUp(m_size, other.m_maxAlign));
  const int32_t otherStorage = static_cast<int32_t>(other.GetStorageSize());
  m_size = base;
  for (const auto& [name, element] : other.m_members) {
    Element placed = element;
    placed.offset += base;
    auto [at, inserted] = m_members.emplace(name, placed);
    if (!inserted) {
      hidden.push_back(at->second);
      at->second = placed;
    }
  }
  m_maxAlign = std::max(m_maxAlign, other.m_maxAlign);
  m_size += otherStorage;
  return hidden;
}

void LArrangementBuffer::Clear() {
  m_buffer.reset();
  LArrangement::Clear();
}

std::shared_ptr<LArrayBufStorage> LArrangementBuffer::GetBuffer() {
  const int64_t bytes = GetStorageSize();
  if (bytes < 0 || static_cast<uint64_t>(bytes) > kMaxBufferBytes) return nullptr;
  if (!m_buffer) {
    auto made = std::make_shared<LArrayBufStorage>();
    if (!made->SetBufferBytes(static_cast<size_t>(bytes))) return nullptr;
    m_buffer = std::move(made);
  } else if (m_buffer->size() < static_cast<size_t>(bytes)) {
    if (!m_buffer->SetBufferBytes(static_cast<size_t>(bytes))) return nullptr;
    // Pointers into the data (compiled code reading a static) follow it.
    m_buffer->RefreshPointers();
  }
  return m_buffer;
}

bool LArrangementBuffer::MergeWithBuffer(const LArrangementBuffer& other, std::vector<Element>* hidden) {
  // The other's bytes go to the base its members are placed from, not to
  // the end of this buffer, which may be shorter or longer than the base.
  if (!FitsMerge(other)) return false;
  const int64_t base = RoundUp(m_size, other.m_maxAlign);
  const size_t otherBytes = other.m_buffer ? other.m_buffer->size() : 0;
  if (otherBytes) {
    const uint64_t needed = static_cast<uint64_t>(base) + otherBytes;
    if (needed > kMaxBufferBytes) return false;
    // A buffer shared with a copy of this arrangement (a copied class) is
    // written only after it is made this arrangement's own, so the merge
    // leaves the copy's image as it was.
    std::shared_ptr<LArrayBufStorage> target = m_buffer;
    if (!target) {
      target = std::make_shared<LArrayBufStorage>();
    } else if (target.use_count() > 2) {
      auto own = std::make_shared<LArrayBufStorage>(target->data(), target->size());
      if (own->size() != target->size()) return false;
      target = std::move(own);
    }
    if (target->size() < needed && !target->SetBufferBytes(needed)) return false;
    // The other may be this very arrangement's buffer: copy from a snapshot.
    std::vector<uint8_t> bytes(other.m_buffer->begin(), other.m_buffer->end());
    std::memcpy(target->data() + base, bytes.data(), otherBytes);
    m_buffer = std::move(target);
  }
  std::vector<Element> replaced = Merge(other);
  if (hidden) *hidden = std::move(replaced);
  return true;
}

}  // namespace Vantor
