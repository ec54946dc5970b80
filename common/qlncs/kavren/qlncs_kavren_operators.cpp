// Operator code of Kavren::KSCompiler. The compiler does not translate the
// operators themselves yet: each is refused with the operator's own
// message, so a function that uses one stays with the interpreter.
#include "common/qlncs/kavren/qlncs_kavren_compiler.h"
#include "kavren/ks_code.h"

namespace Kavren {

namespace {

void ReportUndefinedOperator(KSCompiler& compiler, int32_t op, const char16_t* prefix, const char16_t* suffix) {
  const char16_t* text = KSCodeOperator::GetOperatorText(op);
  MSystem::SString message(prefix);
  message += text ? text : u"";
  message += suffix;
  compiler.ReportError(message.GetString());
}

}  // namespace

bool KSCompiler::CompileUnaryOperator(Operand& /*operand*/, int32_t op) {
  ReportUndefinedOperator(*this, op, u"", u" は定義されない単項演算子です");
  return false;
}

bool KSCompiler::CompileBinaryOperator(Operand& /*left*/, Operand& /*right*/, int32_t op) {
  const bool member = op == KSCodeOperator::kScope || op == KSCodeOperator::kMember;
  ReportUndefinedOperator(*this, op, member ? u"内部エラー：" : u"", u" は定義されない二項演算子です");
  return false;
}

}  // namespace Kavren
