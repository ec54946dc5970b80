// Expressions of Kavren::KSCompiler. The compiler does not translate
// expressions yet: each one is refused, so a function that has one (an
// expression statement or an initialiser) stays with the interpreter.
#include "common/qlncs/kavren/qlncs_kavren_compiler.h"

namespace Kavren {

bool KSCompiler::CompileExpression(KSCodeStream& /*stream*/, int32_t /*minPrecedence*/, Operand& /*result*/) {
  ReportError(kMessageNotCompiled);
  return false;
}

}  // namespace Kavren
