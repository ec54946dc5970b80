// Statements and definitions whose compilers are not built yet: each
// reports 35 and passes over its statement, emitting nothing.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"

namespace Vantor {

namespace {

void NotBuilt(LCompiler& compiler, LStringParser& parser) {
  compiler.OnError(35, nullptr, nullptr);
  parser.PassStatement();
}

}  // namespace

void LCompiler::ParseImport(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseInclude(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseErrorDirective(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseTodoDirective(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseEnum(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseTypedef(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }

void LCompiler::ParseUsing(LStringParser& parser, int32_t, const NamespaceList*) { NotBuilt(*this, parser); }


}  // namespace Vantor
