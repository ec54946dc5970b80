#include "vantor/compiler/vantor_compile_context.h"

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_namespace.h"

namespace Vantor {

LCompiler::CodeNest::CodeNest(int32_t type) : m_type(type) {}

LCompiler::CodeNest::~CodeNest() = default;

std::shared_ptr<LLocalVarArray> LCompiler::CodeNest::GetLocalVarArray() {
  if (!m_pLocalVars) {
    std::shared_ptr<LLocalVarArray> parent;
    for (CodeNest* at = m_pParent.get(); at && !parent; at = at->m_pParent.get()) parent = at->m_pLocalVars;
    m_pLocalVars = std::make_shared<LLocalVarArray>(std::move(parent));
  }
  return m_pLocalVars;
}

LCompiler::Context::Context() = default;

LCompiler::Context::~Context() {
  for (const auto& point : m_arrayCodePoints) {
    if (!point) continue;
    point->m_pNest.reset();
    point->m_arrayLocalVars.clear();
  }
}

}  // namespace Vantor
