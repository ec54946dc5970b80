// typedef names a type in the current namespace; using namespace makes a
// namespace's or class's members plain names for the rest of the nest.
#include <algorithm>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

// Handles the two statements that add names to the current nest: "typedef Id = uint32;" defines Id
// in the nest's namespace, while using appends to the nest's m_arrayUsing. Both check the whole
// syntax before changing anything, and most failures skip to the end of the statement so that
// parsing resumes at the next one.
void LCompiler::ParseTypedef(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  const auto skip = [&] { parser.PassExpression(u";", u"}"); };
  if (!CheckDeclarationScope()) {
    skip();
    return;
  }
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  LString name;
  parser.NextToken(name);
  if (!IsValidUserName(name.c_str())) {
    OnError(msgReservedUserName, name.c_str(), nullptr);
    // If the name read was the semicolon itself, the statement is already over, and skipping would
    // swallow the next one.
    if (name != u";") skip();
    return;
  }
  if (!parser.HasNextChars(u"=")) {
    OnError(msgMissingToken, u"=", nullptr);
    skip();
    return;
  }
  LType type;
  if (!parser.NextTypeExpr(type, true, m_vm, namespaces, true, true)) {
    // Adds the general message only if the type parser has not already reported an error.
    if (!m_errStatement) OnError(msgMissingType, nullptr, nullptr);
    skip();
    return;
  }
  if (!ExpectSemicolon(parser)) return;
  // Checked once the statement is fully read, so a duplicate needs no skipping and the first
  // definition stays.
  if (scope->GetLocalTypeAs(name)) {
    OnError(msgDuplicateType, name.c_str(), nullptr);
    return;
  }
  scope->DefineTypeAs(name, type, true);
}

void LCompiler::ParseUsing(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  const auto skip = [&] { parser.PassExpression(u";", u"}"); };
  if (!parser.HasNextToken(u"namespace")) {
    OnError(msgMissingToken, u"namespace", nullptr);
    skip();
    return;
  }
  XValue value;
  ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
  if (m_errStatement) {
    skip();
    return;
  }
  if (!parser.HasNextChars(u";")) {
    OnError(msgMissingSemicolon, nullptr, nullptr);
    // No return here: a missing semicolon is reported, but the namespace named is still applied.
    skip();
  }
  LNamespace* used = nullptr;
  if (value && value->IsKind5WithNamespace())
    used = value->m_pNamespace.Ptr();
  else if (value)
    used = value->GetConstClass();
  value.reset();
  FlushFreeStack();
  if (!used) {
    OnError(msgReservedWordSyntax, u"using", nullptr);
    return;
  }
  if (!m_pCtx || !m_pCtx->m_pNest) return;
  std::vector<LNamespace*>& list = m_pCtx->m_pNest->m_arrayUsing;
  // Repeating a using has no effect; the entry keeps its first position in the list.
  if (std::find(list.begin(), list.end(), used) == list.end()) list.push_back(used);
}

}  // namespace Vantor
