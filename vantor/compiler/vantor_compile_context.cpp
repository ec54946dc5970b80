#include "vantor/compiler/vantor_compile_context.h"

#include <unordered_set>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_namespace.h"

namespace Vantor {

LCompiler::CodeNest::CodeNest(int32_t type) : m_type(type) {}

LCompiler::CodeNest::~CodeNest() {
  // The enclosing nests are released without recursion: the last holder of
  // each takes its parent out before it goes.
  std::shared_ptr<CodeNest> parent = std::move(m_pParent);
  while (parent && parent.use_count() == 1) {
    std::shared_ptr<CodeNest> next = std::move(parent->m_pParent);
    parent = std::move(next);
  }
}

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
  // Every code point the context reaches, through its own lists and through
  // the nests those points and the open nest chain lead to, registered or
  // not. A context's nests never lead into another context's.
  // Shares are held until the end: a point dropping its nest may release
  // the last hold on other points and nests of the lists.
  std::vector<std::shared_ptr<CodePoint>> points;
  std::vector<std::shared_ptr<CodeNest>> nests;
  std::unordered_set<const void*> seen;
  const auto addPoint = [&](const std::shared_ptr<CodePoint>& point) {
    if (point && seen.insert(point.get()).second) points.push_back(point);
  };
  const auto addNest = [&](const std::shared_ptr<CodeNest>& nest) {
    if (nest && seen.insert(nest.get()).second) nests.push_back(nest);
  };
  for (const auto& point : m_arrayCodePoints) addPoint(point);
  for (const auto& [name, label] : m_mapLabels) addPoint(label.m_cpLabel);
  for (const auto& jump : m_arrayForwardJumps) addPoint(jump.m_cpJump);
  for (const auto& jump : m_arrayJumps) {
    addPoint(jump.m_cpJump);
    addPoint(jump.m_cpDest);
  }
  for (const auto& record : m_arrayFetchAddr) addPoint(record.codePoint);
  for (const auto& record : m_arrayLocalScopes) {
    addPoint(record.begin);
    addPoint(record.end);
  }
  addNest(m_pNest);
  for (size_t donePoints = 0, doneNests = 0; donePoints < points.size() || doneNests < nests.size();) {
    while (donePoints < points.size()) addNest(points[donePoints++]->m_pNest);
    while (doneNests < nests.size()) {
      const std::shared_ptr<CodeNest> nest = nests[doneNests++];
      addNest(nest->m_pParent);
      for (const auto* point : {&nest->m_cpTryCatch, &nest->m_cpTryFinally, &nest->m_cpNextCase, &nest->m_cpDefault,
                                &nest->m_cpContinue, &nest->m_cpBegin}) {
        addPoint(*point);
      }
      for (const auto* jumps : {&nest->m_arrayBreakJumps, &nest->m_arrayContinueJumps}) {
        for (const auto& jump : *jumps) {
          if (!jump) continue;
          addPoint(jump->m_cpJump);
          addPoint(jump->m_cpDest);
        }
      }
    }
  }
  // Code points drop their nests and snapshots: nests hold code points that
  // hold nests, so a context ended early (an error, an exception) leaves no
  // ring behind.
  for (const auto& point : points) {
    point->m_pNest.reset();
    point->m_arrayLocalVars.clear();
  }
}

}  // namespace Vantor
