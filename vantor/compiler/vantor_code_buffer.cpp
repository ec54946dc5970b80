#include "vantor/compiler/vantor_code_buffer.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace Vantor {

namespace {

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

}  // namespace

LCodeBuffer::LCodeBuffer() { Record(this); }

LCodeBuffer::LCodeBuffer(const LCodeBuffer& other)
    : Object(), m_code(other.m_code), m_objects(other.m_objects), m_source(other.m_source),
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

void LCodeBuffer::GetLocalVarArraysAt(int32_t index, std::vector<LocalScope>& scopes) const {
  for (const LocalScope& scope : m_localScopes) {
    if (scope.first <= index && index < scope.end) scopes.push_back(scope);
  }
}

}  // namespace Vantor
