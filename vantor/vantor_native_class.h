// Static description tables of natively implemented classes: member and
// static functions, variables and operators, written as source texts
// ("public const", "String", "long val, int prec = 0") beside the native
// routines. The loaders parse them with a temporary compiler (current on
// the thread for the load) into function objects, members with defaults
// and operator records. Every table ends with a record whose first word is
// null.
#pragma once
#include <cstdint>

#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_operator.h"

namespace Vantor {

struct LNativeFuncDesc {
  const char16_t* name;        // "<init>" names a constructor
  LNativeFunc routine;         // null: a declared function without body
  uint32_t flags;              // low byte: evaluable at compile time
  const char16_t* modifiers;   // "public const", "public static", ...
  const char16_t* returnType;  // "void", "String", "@Type"
  const char16_t* parameters;  // "long val, int prec = 0"
  const char16_t* description;
  const char16_t* matchParameters;  // the inherited overload replaced
};

struct LNativeVariableDesc {
  const char16_t* name;
  const char16_t* modifiers;
  const char16_t* type;
  const char16_t* initialValue;  // a constant expression, or null
  const LValue* defaultValue;    // used without an initial value
  const char16_t* description;
};

struct LNativeOperatorDesc {
  const char16_t* symbol;  // "==", ":="
  LBinaryOperatorRoutine routine;
  uint32_t flags;  // low byte operatorFlag, second byte constSafe
  const char16_t* resultType;
  const char16_t* rightType;
  const char16_t* description;
  const char16_t* matchRightType;  // the right type of the record replaced
};

struct LNativeClassDesc {
  const LNativeFuncDesc* memberFunctions;
  const LNativeFuncDesc* staticFunctions;
  const LNativeVariableDesc* variables;
  const LNativeOperatorDesc* operators;
  const char16_t* description;
};

// The modifier word of a modifier text (unknown words are passed over).
uint32_t ParseModifierWord(const char16_t* text);
// The code of an overloadable operator symbol, or -1.
int32_t OperatorCodeOfSymbol(const char16_t* symbol);

}  // namespace Vantor
