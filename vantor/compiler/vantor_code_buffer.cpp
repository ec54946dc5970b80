/*
 * Keeps one process-wide set of the addresses of existing code buffers, and edits and searches the
 * position tables of a single buffer. The constructors add an address, the destructor takes it out
 * and IsLive looks it up, so a raw address is tested without being dereferenced. One shared mutex
 * guards the set: changes take it exclusively, lookups share it.
 */
#include "vantor/compiler/vantor_code_buffer.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace Vantor {

namespace {

// Function-local statics are built on first use, so a buffer constructed during another file's
// static initialization finds the mutex and the set ready.
std::shared_mutex& LiveMutex() {
  static std::shared_mutex mutex;
  return mutex;
}
std::unordered_set<const void*>& LiveBuffers() {
  static std::unordered_set<const void*> buffers;
  return buffers;
}

void Record(const void* code) {
  std::unique_lock<std::shared_mutex> lock(LiveMutex());
  LiveBuffers().insert(code);
}

// Relaxed order is enough, since the numbers only have to differ.
std::atomic<uint64_t> s_nextIdentity{1};

}  // namespace

LCodeBuffer::Identity::Identity() : value(s_nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

LCodeBuffer::LCodeBuffer() { Record(this); }

// The share base starts fresh, so the copy does not belong to the source's shared_ptr. m_identity
// is left out of the list, which gives the copy its own number.
LCodeBuffer::LCodeBuffer(const LCodeBuffer& other)
    : Object(), std::enable_shared_from_this<LCodeBuffer>(), m_code(other.m_code), m_reserved(other.m_reserved), m_objects(other.m_objects),
      m_pFunction(other.m_pFunction), m_source(other.m_source), m_arraySourceRanges(other.m_arraySourceRanges),
      m_localScopes(other.m_localScopes) {
  Record(this);
}

LCodeBuffer::~LCodeBuffer() {
  std::unique_lock<std::shared_mutex> lock(LiveMutex());
  LiveBuffers().erase(this);
}

bool LCodeBuffer::IsLive(const void* code) {
  if (!code) return true;
  std::shared_lock<std::shared_mutex> lock(LiveMutex());
  return LiveBuffers().count(code) != 0;
}

int32_t LCodeBuffer::AddObject(const LPtr<LObject>& object) {
  const int32_t index = static_cast<int32_t>(m_objects.size());
  m_objects.push_back(object);
  return index;
}

// With ranges [0,4) and [6,9), index 7 gives the second, index 5 the first, and index 12 the
// second.
const LCodeBuffer::SourceRange* LCodeBuffer::FindSourceRangeOfCode(uint32_t index) const {
  const SourceRange* before = nullptr;
  const SourceRange* after = nullptr;
  for (const SourceRange& range : m_arraySourceRanges) {
    if (range.codeBegin <= index && index < range.codeEnd) return &range;
    if (range.codeEnd <= index) {
      if (!before || range.codeEnd > before->codeEnd) before = &range;
    } else if (range.codeBegin > index) {
      if (!after || range.codeBegin < after->codeBegin) after = &range;
    }
  }
  return before ? before : after;
}

const LCodeBuffer::SourceRange* LCodeBuffer::FindCodeRange(uint32_t position) const {
  for (const SourceRange& range : m_arraySourceRanges) {
    if (range.sourceBegin <= position && position < range.sourceEnd) return &range;
  }
  return nullptr;
}

namespace {

// A range's begin above the insertion index and its end at or above it
// move with the inserted word.
void MoveRange(uint32_t index, uint32_t& begin, uint32_t& end) {
  // Inserting at 4 turns [0,4) into [0,5) and [4,8) into [4,9): both then hold word 4, and a
  // search finds whichever is kept first.
  if (begin > index) begin++;
  if (end >= index) end++;
}

}  // namespace

bool LCodeBuffer::InsertCode(uint32_t index, const Word& word) {
  if (index > m_code.size()) return false;
  m_code.insert(m_code.begin() + std::ptrdiff_t(index), word);
  for (SourceRange& range : m_arraySourceRanges) MoveRange(index, range.codeBegin, range.codeEnd);
  for (LocalScope& scope : m_localScopes) {
    uint32_t first = uint32_t(scope.first);
    uint32_t end = uint32_t(scope.end);
    MoveRange(index, first, end);
    scope.first = int32_t(first);
    scope.end = int32_t(end);
  }
  return true;
}

void LCodeBuffer::GetLocalVarArraysAt(uint32_t index, std::vector<LocalScope>& scopes) const {
  for (const LocalScope& scope : m_localScopes) {
    if (uint32_t(scope.first) <= index && index < uint32_t(scope.end)) scopes.push_back(scope);
  }
}

}  // namespace Vantor
