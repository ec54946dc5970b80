// The script language's operators in one list: name, code, symbol, flags,
// closing symbol, function name, binary, unary and postfix priority, and the
// base operator of a compound assignment. The code is the index of the
// operator's row in the compiler's operator table and the code its class
// operator records carry; the list runs in code order (checked below), so the
// table, the names and the records are generated from it or use its names.
//
// Priorities: a higher one binds tighter; priorityNone: no such form. An
// expression read with a priority limit ends before the first operator whose
// priority is at or below the limit: priorityComma reads one argument,
// prioritySemicolon the whole expression, priorityUnary a unary operand.
// The flags column names LCompiler's operatorOverloadable / operatorAssigns:
// the list is expanded inside the compiler's scope.
#pragma once
#include <cstddef>
#include <cstdint>

#define VANTOR_OPERATOR_LIST(X) \
  X(Add, 0, u"+", operatorOverloadable, nullptr, u"add", priorityAdditive, priorityUnary, priorityNone, opNone) \
  X(Sub, 1, u"-", operatorOverloadable, nullptr, u"sub", priorityAdditive, priorityUnary, priorityNone, opNone) \
  X(Mul, 2, u"*", operatorOverloadable, nullptr, u"mul", priorityMultiplicative, priorityUnary, priorityNone, opNone) \
  X(Div, 3, u"/", operatorOverloadable, nullptr, u"div", priorityMultiplicative, priorityNone, priorityNone, opNone) \
  X(Mod, 4, u"%", operatorOverloadable, nullptr, u"mod", priorityMultiplicative, priorityNone, priorityNone, opNone) \
  X(And, 5, u"&", operatorOverloadable, nullptr, u"and", priorityAnd, priorityNone, priorityNone, opNone) \
  X(Or, 6, u"|", operatorOverloadable, nullptr, u"or", priorityOr, priorityNone, priorityNone, opNone) \
  X(Xor, 7, u"^", operatorOverloadable, nullptr, u"xor", priorityXor, priorityNone, priorityNone, opNone) \
  X(Not, 8, u"~", operatorOverloadable, nullptr, u"not", priorityNone, priorityUnary, priorityNone, opNone) \
  X(Shr, 9, u">>", operatorOverloadable, nullptr, u"shr", priorityShift, priorityNone, priorityNone, opNone) \
  X(Shl, 10, u"<<", operatorOverloadable, nullptr, u"shl", priorityShift, priorityNone, priorityNone, opNone) \
  X(Equal, 11, u"==", operatorOverloadable, nullptr, u"eq", priorityCompare, priorityNone, priorityNone, opNone) \
  X(NotEqual, 12, u"!=", operatorOverloadable, nullptr, u"ne", priorityCompare, priorityNone, priorityNone, opNone) \
  X(LessEqual, 13, u"<=", operatorOverloadable, nullptr, u"le", priorityCompare, priorityNone, priorityNone, opNone) \
  X(Less, 14, u"<", operatorOverloadable, nullptr, u"lt", priorityCompare, priorityNone, priorityNone, opNone) \
  X(GreaterEqual, 15, u">=", operatorOverloadable, nullptr, u"ge", priorityCompare, priorityNone, priorityNone, opNone) \
  X(Greater, 16, u">", operatorOverloadable, nullptr, u"gt", priorityCompare, priorityNone, priorityNone, opNone) \
  X(Identical, 17, u"===", operatorOverloadable, nullptr, u"eqp", priorityCompare, priorityNone, priorityNone, opNone) \
  X(NotIdentical, 18, u"!==", operatorOverloadable, nullptr, u"nep", priorityCompare, priorityNone, priorityNone, opNone) \
  X(LogicalAnd, 19, u"&&", operatorOverloadable, nullptr, u"land", priorityLogicalAnd, priorityNone, priorityNone, opNone) \
  X(LogicalOr, 20, u"||", operatorOverloadable, nullptr, u"lor", priorityLogicalOr, priorityNone, priorityNone, opNone) \
  X(LogicalNot, 21, u"!", operatorOverloadable, nullptr, u"lnot", priorityNone, priorityUnary, priorityNone, opNone) \
  X(Increment, 22, u"++", operatorOverloadable | operatorAssigns, nullptr, u"inc", priorityNone, priorityUnary, priorityPostfix, opNone) \
  X(Decrement, 23, u"--", operatorOverloadable | operatorAssigns, nullptr, u"dec", priorityNone, priorityUnary, priorityPostfix, opNone) \
  X(Assign, 24, u"=", operatorOverloadable | operatorAssigns, nullptr, u"mov", priorityAssign, priorityNone, priorityNone, opNone) \
  X(StructAssign, 25, u":=", operatorOverloadable | operatorAssigns, nullptr, u"smov", priorityAssign, priorityNone, priorityNone, opAssign) \
  X(AddAssign, 26, u"+=", operatorOverloadable | operatorAssigns, nullptr, u"sadd", priorityAssign, priorityNone, priorityNone, opAdd) \
  X(SubAssign, 27, u"-=", operatorOverloadable | operatorAssigns, nullptr, u"ssub", priorityAssign, priorityNone, priorityNone, opSub) \
  X(MulAssign, 28, u"*=", operatorOverloadable | operatorAssigns, nullptr, u"smul", priorityAssign, priorityNone, priorityNone, opMul) \
  X(DivAssign, 29, u"/=", operatorOverloadable | operatorAssigns, nullptr, u"sdiv", priorityAssign, priorityNone, priorityNone, opDiv) \
  X(ModAssign, 30, u"%=", operatorOverloadable | operatorAssigns, nullptr, u"smod", priorityAssign, priorityNone, priorityNone, opMod) \
  X(AndAssign, 31, u"&=", operatorOverloadable | operatorAssigns, nullptr, u"sand", priorityAssign, priorityNone, priorityNone, opAnd) \
  X(OrAssign, 32, u"|=", operatorOverloadable | operatorAssigns, nullptr, u"sor", priorityAssign, priorityNone, priorityNone, opOr) \
  X(XorAssign, 33, u"^=", operatorOverloadable | operatorAssigns, nullptr, u"sxor", priorityAssign, priorityNone, priorityNone, opXor) \
  X(ShrAssign, 34, u">>=", operatorOverloadable | operatorAssigns, nullptr, u"sshr", priorityAssign, priorityNone, priorityNone, opShr) \
  X(ShlAssign, 35, u"<<=", operatorOverloadable | operatorAssigns, nullptr, u"sshl", priorityAssign, priorityNone, priorityNone, opShl) \
  X(Scope, 36, u"::", 0, nullptr, nullptr, priorityScope, priorityUnary, priorityNone, opNone) \
  X(Member, 37, u".", 0, nullptr, nullptr, priorityMember, priorityNone, priorityNone, opNone) \
  X(MemberPointer, 38, u".*", 0, nullptr, nullptr, priorityMemberPointer, priorityNone, priorityNone, opNone) \
  X(Call, 39, u"(", 0, nullptr, nullptr, priorityCall, priorityNone, priorityNone, opNone) \
  X(Index, 40, u"[", operatorOverloadable, u"]", u"at", priorityCall, priorityNone, priorityNone, opNone) \
  X(InstanceOf, 41, u"instanceof", 0, nullptr, u"instanceof", priorityCompare, priorityNone, priorityNone, opNone) \
  X(Sizeof, 42, u"sizeof", 0, nullptr, u"sizeof", priorityNone, priorityUnary, priorityNone, opNone) \
  X(New, 43, u"new", 0, nullptr, u"new", priorityNone, priorityUnary, priorityNone, opNone) \
  X(Function, 44, u"function", 0, nullptr, nullptr, priorityNone, priorityUnary, priorityNone, opNone) \
  X(Conditional, 45, u"?", 0, nullptr, nullptr, priorityConditional, priorityNone, priorityNone, opNone) \
  X(Colon, 46, u":", 0, nullptr, nullptr, priorityConditional, priorityNone, priorityNone, opNone) \
  X(Comma, 47, u",", 0, nullptr, nullptr, priorityComma, priorityNone, priorityNone, opNone) \
  X(Semicolon, 48, u";", 0, nullptr, nullptr, priorityNone, priorityNone, prioritySemicolon, opNone)

namespace Vantor {

enum LOperatorPriority : int32_t {
  priorityNone = 0,
  prioritySemicolon = 1,
  priorityComma = 2,
  priorityAssign = 3,
  priorityConditional = 4,
  priorityLogicalOr = 5,
  priorityLogicalAnd = 6,
  priorityCompare = 7,
  priorityShift = 8,
  priorityXor = 9,
  priorityOr = 10,
  priorityAnd = 11,
  priorityAdditive = 12,
  priorityMultiplicative = 13,
  priorityUnary = 14,
  priorityPostfix = 15,
  priorityMemberPointer = 16,
  priorityMember = 17,
  priorityScope = 18,
  priorityCall = 19,
};

enum LOperatorCode : int32_t {
  opNone = -1,
#define VANTOR_OPERATOR_CODE(name, code, symbol, flags, closing, function, binary, unary, postfix, base) \
  op##name = code,
  VANTOR_OPERATOR_LIST(VANTOR_OPERATOR_CODE)
#undef VANTOR_OPERATOR_CODE
};

namespace operator_list {

constexpr int32_t kListedCodes[] = {
#define VANTOR_OPERATOR_NUMBER(name, code, symbol, flags, closing, function, binary, unary, postfix, base) code,
    VANTOR_OPERATOR_LIST(VANTOR_OPERATOR_NUMBER)
#undef VANTOR_OPERATOR_NUMBER
};

constexpr bool CodesInListOrder() {
  for (size_t i = 0; i < sizeof(kListedCodes) / sizeof(kListedCodes[0]); i++)
    if (kListedCodes[i] != int32_t(i)) return false;
  return true;
}

}  // namespace operator_list

// The table is indexed by code: the list must not skip or swap one.
static_assert(operator_list::CodesInListOrder(), "the operator list must run 0, 1, 2 ... in code order");

constexpr int32_t kOperatorCodeCount =
    int32_t(sizeof(operator_list::kListedCodes) / sizeof(operator_list::kListedCodes[0]));

}  // namespace Vantor
