// The expression parser: primaries chosen by their first character or word,
// then the postfix and binary operators above the caller's priority limit.
// It emits nothing itself; the constructs it hands on emit or fold.
#include <string>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Depth of the NestingLevel objects now alive on this thread. It is kept per thread and not per
// compiler, so nested parsing counts on one depth whichever compiler object runs it.
thread_local int32_t t_nesting = 0;

// Stands in as the result once an error has been reported, so that the caller still receives a
// non-null value.
LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// The count goes up before the test, so kMaxNesting levels are accepted and the next one is the
// first to report itself exceeded.
LCompiler::NestingLevel::NestingLevel() : m_exceeded(++t_nesting > kMaxNesting) {}

// Gives the level back even when it was exceeded, because the constructor counted that one too.
LCompiler::NestingLevel::~NestingLevel() { t_nesting--; }

// Reads one primary, then keeps folding operators into it while their priority is above the given
// limit. A terminator, or an operator at or below the limit, is left unread for the caller. The
// result may be null after an error, so callers test both it and m_errStatement.
void LCompiler::ParseExpression(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                                const char16_t* terminators, int32_t priority) {
  result.reset();
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  if (!parser.PassSpace()) {
    OnError(msgMissingExpression, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  const char16_t first = parser.CurrentChar();
  if (LStringParser::IsCharInSet(first, terminators)) {
    OnError(msgMissingExpression, nullptr, nullptr);
    result = DefaultValue();
    return;
  }
  XValue value;
  if (IsDigit(first)) {
    ParseNumberLiteral(value, parser);
  } else if (first == u'"' || first == u'\'') {
    ParseStringLiteral(value, parser, first);
  } else if (first == u'[') {
    ParseArrayLiteral(value, parser, namespaces, nullptr);
  } else if (first == u'{') {
    ParseMapLiteral(value, parser, namespaces, nullptr);
  } else if (first == u'(') {
    parser.SkipIndex(1);
    const uint32_t inside = parser.GetIndex();
    LType type;
    // A parenthesis is first tried as a cast: a type followed directly by the closing parenthesis.
    // If either part fails, the parser goes back to just behind the opening one and the same text
    // is read as an expression.
    if (parser.NextTypeExpr(type, false, m_vm, namespaces, true, true) && parser.HasNextChars(u")")) {
      XValue operand;
      // With priorityUnary as the limit the cast takes only its operand; binary operators at or
      // below that priority then apply to the cast value.
      ParseExpression(operand, parser, namespaces, terminators, priorityUnary);
      if (!operand || m_errStatement != 0) {
        result = operand ? operand : DefaultValue();
        return;
      }
      value = CastValueTo(operand, type, true);
    } else {
      parser.SeekIndex(inside);
      // The caller's terminators do not count inside the parentheses: a comma that would end an
      // array element does not end the inner expression.
      ParseExpression(value, parser, namespaces, u")", prioritySemicolon);
      if (!parser.HasNextChars(u")")) {
        OnError(msgUnmatchedParenthesis, nullptr, nullptr);
        result = value;
        return;
      }
    }
  } else {
    LString token;
    parser.NextToken(token);
    const int32_t code = FindOperator(token);
    const OperatorDesc* desc = code >= 0 ? GetOperatorDesc(code) : nullptr;
    if (desc && desc->unaryPriority > priorityNone) {
      switch (code) {
        case opNew:
          ParseNewExpression(value, parser, namespaces);
          break;
        case opFunction:
          ParseFunctionExpr(value, parser, namespaces);
          break;
        case opSizeof:
          ParseSizeof(value, parser, namespaces, terminators);
          break;
        case opScope:
          ParseScopeOperator(value, parser, std::make_shared<LExprValue>(m_vm ? m_vm->m_globalNamespace.Ptr() : nullptr));
          break;
        default: {
          XValue operand;
          // The operator's own unary priority is the limit for its operand, so weaker binary
          // operators stay for the loop below.
          ParseExpression(operand, parser, namespaces, terminators, desc->unaryPriority);
          if (!operand || m_errStatement != 0) {
            result = operand ? operand : DefaultValue();
            return;
          }
          value = CompileUnaryOperator(code, false, std::move(operand));
          break;
        }
      }
    } else if (const int32_t word = FindReservedWord(token); word >= 0) {
      ParseReservedWordExpr(value, parser, word, namespaces);
      if (m_errStatement != 0) {
        result = value;
        return;
      }
    } else {
      value = ResolveSymbol(token, &parser, namespaces);
      if (!value) {
        OnError(code < 0 ? msgUndefinedSymbol : msgOperatorSyntax, u"", token.c_str());
        result = DefaultValue();
        return;
      }
    }
  }

  // The operator loop.
  while (value && m_errStatement == 0) {
    if (!parser.PassSpace()) break;
    // Tested on every turn, so a class that an operator yields is continued in the same way as one
    // that began the expression.
    if (value->IsConstClass()) {
      XValue next;
      ParseClassPrimary(next, parser, value, namespaces);
      value = std::move(next);
      if (!value || m_errStatement != 0) break;
      if (!parser.PassSpace()) break;
    }
    // Taken before the token is read, so that an operator belonging to an outer call can be put
    // back whole.
    const uint32_t position = parser.GetIndex();
    // A terminator character wins even where it would begin an operator, as no token has been read
    // yet.
    if (LStringParser::IsCharInSet(parser.CurrentChar(), terminators)) break;
    LString token;
    const int32_t kind = parser.NextToken(token);
    if (kind == LStringParser::tokenNothing) {
      parser.SeekIndex(position);
      break;
    }
    const int32_t code = FindOperator(token);
    if (code < 0) {
      OnError(kind == LStringParser::tokenWord ? msgMissingOperatorBefore : msgInvalidOperator, token.c_str(), nullptr);
      break;
    }
    const OperatorDesc* desc = GetOperatorDesc(code);
    // A token with a postfix priority is settled here, applied or put back; it is never tried as a
    // binary operator.
    if (desc->postfixPriority > priorityNone) {
      if (desc->postfixPriority <= priority) {
        parser.SeekIndex(position);
        break;
      }
      value = CompileUnaryOperator(code, true, std::move(value));
      continue;
    }
    if (desc->binaryPriority == priorityNone) {
      OnError(msgOperatorSyntax, nullptr, token.c_str());
      break;
    }
    // An equal priority stops as well. When a right operand is read with its operator's priority
    // as limit, a - b - c therefore groups as (a - b) - c.
    if (desc->binaryPriority <= priority) {
      parser.SeekIndex(position);
      break;
    }
    XValue next;
    ParseBinaryOperation(next, parser, std::move(value), code, namespaces, terminators);
    value = std::move(next);
  }
  result = value;
}

// Searches the open nests from the innermost outwards for a variable named "this". Only the
// current context is searched, so the "this" of an enclosing function is not found from a nested
// one; the result is then null.
LCompiler::XValue LCompiler::GetThisValue() const {
  if (!m_pCtx) return nullptr;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (!nest->m_pLocalVars) continue;
    if (auto variable = nest->m_pLocalVars->GetLocalVarAs(u"this")) return variable;
  }
  return nullptr;
}

LCompiler::XValue LCompiler::GetSuperValue() {
  XValue self = GetThisValue();
  LClass* cls = ClassOfValue(self);
  LClass* super = cls ? cls->GetSuperClass() : nullptr;
  if (!super || !m_vm) return nullptr;
  // Only const is carried over from "this", so a const method also sees its super part as const.
  const uint32_t modifiers = self->m_value.m_type.m_modifiers & modifierConst;
  // A structure's "this" is a pointer to it; the super value points to the
  // super structure.
  const bool pointer = self->m_value.m_type.m_class && self->m_value.m_type.m_class != cls;
  const LType type = pointer ? LType(m_vm->GetPointerClassOf(LType(super)), modifiers) : LType(super, modifiers);
  return CastValueTo(self, type, false);
}

}  // namespace Vantor
