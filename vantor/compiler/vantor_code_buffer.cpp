#include "vantor/compiler/vantor_code_buffer.h"

namespace Vantor {

void LCodeBuffer::GetLocalVarArraysAt(int32_t index, std::vector<LocalScope>& scopes) const {
  for (const LocalScope& scope : m_localScopes) {
    if (scope.first <= index && index < scope.end) scopes.push_back(scope);
  }
}

}  // namespace Vantor
