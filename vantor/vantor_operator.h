// Operator records: the unary and binary operators a class defines, with
// their result types and either a native routine or a script function.
#pragma once
#include <cstdint>

#include "vantor/vantor_type.h"

namespace Vantor {

class LFunctionObj;

// Routines take and return 64-bit words: integers as their value, doubles
// as their bits, objects as their address; the last argument is the
// record's extra word.
using LUnaryOperatorRoutine = uint64_t (*)(uint64_t operand, int64_t extra);
using LBinaryOperatorRoutine = uint64_t (*)(uint64_t left, uint64_t right, int64_t extra);

struct LUnaryOperator {
  int32_t unary = 1;
  int32_t code = -1;  // -1 ends a static table
  const char16_t* description = nullptr;
  uint8_t operatorFlag = 1;
  uint8_t constSafe = 0;
  LType resultType;
  LClass* ownerClass = nullptr;
  LUnaryOperatorRoutine routine = nullptr;
  int32_t extra = 0;
  LFunctionObj* function = nullptr;
};

struct LBinaryOperator {
  int32_t unary = 0;
  int32_t code = -1;
  const char16_t* description = nullptr;
  uint8_t operatorFlag = 1;
  uint8_t constSafe = 0;
  LType resultType;
  LClass* ownerClass = nullptr;
  LBinaryOperatorRoutine routine = nullptr;
  LType rightType;
  int32_t extra = 0;
  LFunctionObj* function = nullptr;
};

}  // namespace Vantor
