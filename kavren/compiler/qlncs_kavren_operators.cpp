// Operator code of Kavren::KSCompiler: prefix operators (and the update of
// postfix "++"/"--"), binary operators and assignments once their operands
// are compiled. Constants fold through the context; primitives and typed
// pointers become inline instructions; objects go to the run-time
// functions ("__nks_operator_*").
#include <limits>

#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_object.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_string.h"
#include "kavren/ks_structure.h"

namespace Kavren {

namespace {

using Op = KSCodeOperator;

// The opcodes by their names in the instruction list.
using enum ZCSMirel2Processor::Opcode;

// Constant registers.
constexpr uint8_t kLow32 = ZCSMirel2Processor::REG_FFFFFFFF;
constexpr uint8_t kLow16 = ZCSMirel2Processor::REG_FFFF;
constexpr uint8_t kLow8 = ZCSMirel2Processor::REG_FF;

// The messages of the operators.
constexpr const char16_t* kMessageIncrementNotLValue = u"左辺式ではないオブジェクトのインクリメントです";
constexpr const char16_t* kMessageDecrementNotLValue = u"左辺式ではないオブジェクトのデクリメントです";
constexpr const char16_t* kMessageRealIncrement = u"不正な浮動小数点のインクリメントです";
constexpr const char16_t* kMessageRealDecrement = u"不正な浮動小数点のデクリメントです";
constexpr const char16_t* kMessagePointerError = u"ポインタエラー：";
constexpr const char16_t* kMessageBadPointerOperation = u"不正なポインタへの演算です";
constexpr const char16_t* kMessageNonIntegerPointerAdd = u"整数ではないポインタ加算です";
constexpr const char16_t* kMessagePointerNotLValue = u"左辺式ではないポインタへの代入です";
constexpr const char16_t* kMessageBadNumericRight = u"数値演算の不正な右辺式です";
constexpr const char16_t* kMessageNumericNotLValue = u"左辺式ではない数値の代入です";
constexpr const char16_t* kMessageBadAssignment = u"不正な代入演算子です";

// One row per operator code 0-46: the run-time function of an object
// operand (binary, or prefix for the unary ones), of an assignment to an
// object that is not a local, and the inline opcodes (integer / real).
struct OperatorCode {
  const char16_t* function;
  const char16_t* moveFunction;
  const char16_t* prefixFunction;
  uint8_t integer;
  uint8_t real;
};

constexpr OperatorCode kOperatorCodes[KSCompiler::kOperatorCount] = {
    {u"__nks_operator_add", nullptr, u"__nks_operator_plus", kOpAdd, kOpRealAdd},            // 0 +
    {u"__nks_operator_sub", nullptr, u"__nks_operator_negate", kOpSub, kOpRealSub},          // 1 -
    {u"__nks_operator_mul", nullptr, nullptr, kOpMul, kOpRealMul},                           // 2 *
    {u"__nks_operator_div", nullptr, nullptr, kOpDiv, kOpRealDiv},                           // 3 /
    {u"__nks_operator_mod", nullptr, nullptr, kOpMod, 0},                                    // 4 %
    {u"__nks_operator_bit_and", nullptr, nullptr, kOpAnd, 0},                                // 5 &
    {u"__nks_operator_bit_or", nullptr, nullptr, kOpOr, 0},                                  // 6 |
    {u"__nks_operator_bit_xor", nullptr, nullptr, kOpXor, 0},                                // 7 ^
    {nullptr, nullptr, u"__nks_operator_bit_not", 0, 0},                                     // 8 ~
    {u"__nks_operator_shift_right", nullptr, nullptr, kOpShiftRightLogical, 0},              // 9 >>>
    {u"__nks_operator_shift_left", nullptr, nullptr, kOpShiftLeft, 0},                       // 10 <<
    {u"__nks_operator_shift_right_arithmetic", nullptr, nullptr, kOpShiftRightArithmetic, 0},  // 11 >>
    {nullptr, nullptr, u"__nks_operator_increment", 0, 0},                                   // 12 ++
    {nullptr, nullptr, u"__nks_operator_decrement", 0, 0},                                   // 13 --
    {u"__nks_operator_equal", nullptr, nullptr, kOpCompareEqual, kOpRealCompareEqual},       // 14 ==
    {u"__nks_operator_not_equal", nullptr, nullptr, kOpCompareNotEqual, kOpRealCompareNotEqual},  // 15 !=
    {u"__nks_operator_less_equal", nullptr, nullptr, kOpCompareLessEqual, kOpRealCompareLessEqual},  // 16 <=
    {u"__nks_operator_less_than", nullptr, nullptr, kOpCompareLess, kOpRealCompareLess},     // 17 <
    {u"__nks_operator_grater_equal", nullptr, nullptr, kOpCompareGreaterEqual, kOpRealCompareGreaterEqual},  // 18 >=
    {u"__nks_operator_grater_than", nullptr, nullptr, kOpCompareGreater, kOpRealCompareGreater},  // 19 >
    {u"__nks_operator_pointer_equal", nullptr, nullptr, kOpCompareEqual, kOpRealCompareEqual},  // 20 ===
    {u"__nks_operator_pointer_not_equal", nullptr, nullptr, kOpCompareNotEqual, kOpRealCompareNotEqual},  // 21 !==
    {u"__nks_operator_logical_and", nullptr, nullptr, 0, 0},                                 // 22 &&
    {u"__nks_operator_logical_or", nullptr, nullptr, 0, 0},                                  // 23 ||
    {nullptr, nullptr, u"__nks_operator_logical_not", 0, 0},                                 // 24 !
    {nullptr, u"__nks_operator_move", nullptr, 0, 0},                                        // 25 =
    {u"__nks_operator_add", u"__nks_operator_move_add", nullptr, kOpAdd, kOpRealAdd},        // 26 +=
    {u"__nks_operator_sub", u"__nks_operator_move_sub", nullptr, kOpSub, kOpRealSub},        // 27 -=
    {u"__nks_operator_mul", u"__nks_operator_move_mul", nullptr, kOpMul, kOpRealMul},        // 28 *=
    {u"__nks_operator_div", u"__nks_operator_move_div", nullptr, kOpDiv, kOpRealDiv},        // 29 /=
    {u"__nks_operator_mod", u"__nks_operator_move_mod", nullptr, kOpMod, 0},                 // 30 %=
    {u"__nks_operator_bit_and", u"__nks_operator_move_bit_and", nullptr, kOpAnd, 0},         // 31 &=
    {u"__nks_operator_bit_or", u"__nks_operator_move_bit_or", nullptr, kOpOr, 0},            // 32 |=
    {u"__nks_operator_bit_xor", u"__nks_operator_move_bit_xor", nullptr, kOpXor, 0},         // 33 ^=
    {u"__nks_operator_shift_right", u"__nks_operator_move_shift_right", nullptr, kOpShiftRightLogical, 0},  // 34 >>>=
    {u"__nks_operator_shift_left", u"__nks_operator_move_shift_left", nullptr, kOpShiftLeft, 0},  // 35 <<=
    {u"__nks_operator_shift_right_arithmetic", u"__nks_operator_move_shift_left_arithmetic", nullptr,
     kOpShiftRightArithmetic, 0},  // 36 >>=
};

// The operator of each compound assignment to an object local, "+=" to
// ">>=" in code order: the plain operator whose failure names the compound.
constexpr const char16_t* kCompoundLocalFunctions[] = {
    u"__nks_operator_compound_add",         u"__nks_operator_compound_sub",
    u"__nks_operator_compound_mul",         u"__nks_operator_compound_div",
    u"__nks_operator_compound_mod",         u"__nks_operator_compound_bit_and",
    u"__nks_operator_compound_bit_or",      u"__nks_operator_compound_bit_xor",
    u"__nks_operator_compound_shift_right", u"__nks_operator_compound_shift_left",
    u"__nks_operator_compound_shift_right_arithmetic"};
static_assert(sizeof kCompoundLocalFunctions / sizeof *kCompoundLocalFunctions == Op::kShrAssign - Op::kAddAssign + 1);

bool IsInteger(int32_t typeCode) { return typeCode >= KSCompiler::kTypeInt8 && typeCode <= KSCompiler::kTypeInt64; }
bool IsReal(int32_t typeCode) { return typeCode == KSCompiler::kTypeFloat || typeCode == KSCompiler::kTypeDouble; }

// "%", "&", "|", "^" and the shifts, with their assignments.
bool IsIntegerOnly(int32_t op) {
  switch (op) {
    case Op::kMod: case Op::kAnd: case Op::kOr: case Op::kXor: case Op::kUShr: case Op::kShl: case Op::kShr:
    case Op::kModAssign: case Op::kAndAssign: case Op::kOrAssign: case Op::kXorAssign: case Op::kUShrAssign:
    case Op::kShlAssign: case Op::kShrAssign:
      return true;
    default:
      return false;
  }
}

MSystem::SString Joined(const char16_t* a, const char16_t* b, const char16_t* c = u"") {
  MSystem::SString text(a ? a : u"");
  text += b ? b : u"";
  text += c ? c : u"";
  return text;
}

const char16_t* TextOf(int32_t op) {
  const char16_t* text = Op::GetOperatorText(op);
  return text ? text : u"";
}

}  // namespace

// --- small helpers of the operators

namespace {

// The narrowing a value written into a local of the type needs, so that
// the cache register holds what the frame gives back.
void EmitNarrowForType(ZCSMirel2::ExecutableModuleMaker& maker, int32_t typeCode, uint8_t reg) {
  switch (typeCode) {
    case KSCompiler::kTypeInt8: maker.EmitBytes3(kOpSignExtend8, reg, reg); break;
    case KSCompiler::kTypeUint8: maker.EmitBytes3(kOpAnd, reg, kLow8); break;
    case KSCompiler::kTypeInt16: maker.EmitBytes3(kOpSignExtend16, reg, reg); break;
    case KSCompiler::kTypeUint16: maker.EmitBytes3(kOpAnd, reg, kLow16); break;
    case KSCompiler::kTypeInt32: maker.EmitBytes3(kOpSignExtend32, reg, reg); break;
    case KSCompiler::kTypeUint32: maker.EmitBytes3(kOpAnd, reg, kLow32); break;
    default: break;
  }
}

// A real in the register made an integer as the interpreter's operators
// take it (`KSNumber::AsInteger`): rounded, then its low 32 bits with their
// sign (out of range and NaN give 0).
void EmitRealToInteger(ZCSMirel2::ExecutableModuleMaker& maker, uint8_t reg) {
  maker.EmitBytes3(kOpConvertToInteger, reg, reg);
  maker.EmitBytes3(kOpSignExtend32, reg, reg);
}

bool IsShift(uint8_t opcode) {
  return opcode == kOpShiftLeft || opcode == kOpShiftRightLogical || opcode == kOpShiftRightArithmetic;
}

// The element size of a typed-array or structure pointer class (0 when
// the class is neither).
uint32_t ElementSizeOf(KSClass* cls) {
  auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(cls);
  return pointerClass ? pointerClass->GetElementSize() : 0;
}

}  // namespace

// --- prefix operators

bool KSCompiler::CompileUnaryOperator(Operand& operand, int32_t op) {
  const bool increment = op == Op::kIncrement, decrement = op == Op::kDecrement;
  const bool modifying = increment || decrement;
  if (IsConstantOperand(operand) && !modifying) {
    KSObject* result = m_pContext->EvaluateUnary(operand.constant, op);
    if (!result || m_pContext->HasException()) {
      m_pContext->ReleaseObject(result);
      // The exception goes to the logger at the end of the statement; the
      // function stays with the interpreter, which raises it when it runs.
      m_bError = true;
      return false;
    }
    operand.SetConstant(result);
    m_pContext->ReleaseObject(result);
    operand.SetClass(result->GetObject() ? result->GetClass() : nullptr);
    return true;
  }
  if (modifying) {
    if (IsIntegerVarRead(operand) && operand.local->guardedParameter) return GiveUpIntegerVar(operand.local);
    if (operand.attributes & kAttributeConst) {
      ReportError(increment ? kMessageConstIncrement : kMessageConstDecrement);
      return false;
    }
  }
  if (operand.typeCode == kTypeObject && !operand.isPointer) {
    if (!RealiseOperand(operand, false)) return false;
    if (!modifying && !UnboxOperand(operand)) return false;
  }
  if (operand.isPointer) {
    if (modifying) {
      if (!operand.isLValue || !operand.isLocal) {
        ReportError(increment ? kMessageIncrementNotLValue : kMessageDecrementNotLValue);
        return false;
      }
      LocalVariable* local = operand.local;
      const auto size = static_cast<int32_t>(ElementSizeOf(operand.klass));
      if (!RealiseOperand(operand, true)) return false;
      const auto r = static_cast<uint8_t>(operand.reg);
      Maker().EmitAddImmediate(r, r, increment ? size : -size);
      CacheLocalForWrite(local, r);
      return true;
    }
    if (op == Op::kLogicalNot) {
      if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
      const auto r = static_cast<uint8_t>(operand.reg);
      if (operand.offset != 0) Maker().EmitAddImmediate(r, r, operand.offset);
      EmitReleaseHeldReference(operand);
      operand.SetRegister(m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean), operand.reg);
      EmitOp3(kOpCompareEqual, r, kZero);
      return true;
    }
    const MSystem::SString message = Joined(kMessagePointerError, TextOf(op), kMessageUndefinedUnary);
    ReportError(message.GetString());
    return false;
  }
  if (operand.typeCode == kTypeObject) {
    const char16_t* function = op >= 0 && op < kOperatorCount ? kOperatorCodes[op].prefixFunction : nullptr;
    if (!function) {
      const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedUnary);
      ReportError(message.GetString());
      return false;
    }
    if (!RealiseOperand(operand, true)) return false;
    FlushAndResetCache();
    const auto r = static_cast<uint8_t>(operand.reg);
    EmitRuntimeCall(function, &r, 1);
    Maker().EmitPush(kAcc);
    ReleaseOperand(operand);
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    if (op == Op::kLogicalNot) {
      operand.releaseRegister = -1;
      operand.SetRegister(m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean), t);
    } else {
      SetOwnedObject(operand, nullptr, t);
    }
    Maker().EmitPop(static_cast<uint8_t>(t));
    EmitExceptionCheck(false);
    return true;
  }
  // A primitive. The interpreter negates a truth value as 1 and inverts
  // its bits likewise: left to it (the register holds all ones).
  const bool real = IsReal(operand.typeCode);
  if ((op == Op::kSub || op == Op::kNot) && operand.klass == m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean))
    return LeaveToInterpreter();
  switch (op) {
    case Op::kAdd:
      return true;
    case Op::kSub: {
      if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
      Maker().EmitBytes2(real ? kOpRealNegate : kOpNegate, static_cast<uint8_t>(operand.reg));
      if (!real) EmitNarrowForType(Maker(), operand.typeCode, static_cast<uint8_t>(operand.reg));
      return true;
    }
    case Op::kNot: {
      if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
      const auto r = static_cast<uint8_t>(operand.reg);
      if (real) {
        EmitRealToInteger(Maker(), r);
        operand.SetRegister(m_pContext->GetBuiltinClass(kBuiltinLong), operand.reg);
      }
      Maker().EmitBytes2(kOpNot, r);
      // The interpreter's result keeps the operand's integer type.
      if (!real) EmitNarrowForType(Maker(), operand.typeCode, r);
      return true;
    }
    case Op::kLogicalNot: {
      if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
      const auto r = static_cast<uint8_t>(operand.reg);
      EmitOp3(real ? kOpRealCompareEqual : kOpCompareEqual, r, kZero);
      operand.SetRegister(m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean), operand.reg);
      return true;
    }
    case Op::kIncrement:
    case Op::kDecrement: {
      if (!operand.isLValue) {
        ReportError(increment ? kMessageIncrementNotLValue : kMessageDecrementNotLValue);
        return false;
      }
      if (real) {
        ReportError(increment ? kMessageRealIncrement : kMessageRealDecrement);
        return false;
      }
      const uint8_t step = increment ? kOpAdd : kOpSub;
      if (operand.isLocal) {
        LocalVariable* local = operand.local;
        if (!RealiseOperand(operand, true)) return false;
        const auto r = static_cast<uint8_t>(operand.reg);
        EmitOp3(step, r, kOne);
        EmitNarrowForType(Maker(), local->typeCode, r);
        CacheLocalForWrite(local, r);
        // The interpreter's prefix "++" gives its variable itself, which
        // "=" then shares: an integer local stays the bare local, so that
        // a use that would share it gives it up.
        if (local->integerVar) {
          ReleaseOperand(operand);
          operand.SetLocalVariable(local);
        }
        return true;
      }
      // A memory lvalue: the value into a register of its own, updated and
      // stored back to the same address; the address register is given up
      // unless it holds the reference of the object the address lies in.
      const int32_t t = AllocateTemporary();
      if (t < 0) return false;
      const auto tr = static_cast<uint8_t>(t);
      const auto address = static_cast<uint8_t>(operand.reg);
      const uint8_t width = operand.GetMemoryWidth();
      Maker().EmitLoad(tr, width, address, operand.offset, -1);
      EmitOp3(step, tr, kOne);
      EmitNarrowForType(Maker(), operand.typeCode, tr);
      Maker().EmitStore(tr, width, address, operand.offset);
      if (operand.inCacheRegister)
        UnlockCacheRegister(operand.reg);
      else if (operand.releaseRegister != operand.reg)
        FreeTemporary(operand.reg);
      operand.reg = t;
      operand.inRegister = true;
      operand.inCacheRegister = false;
      operand.isLValue = operand.isLocal = false;
      operand.offset = 0;
      return true;
    }
    default: {
      const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedUnary);
      ReportError(message.GetString());
      return false;
    }
  }
}

// --- binary operators

bool KSCompiler::CompileBinaryOperator(Operand& left, Operand& right, int32_t op) {
  if (op < 0 || op >= kOperatorCount) {
    ReportError(Joined(u"", kMessageUndefinedBinary).GetString());
    return false;
  }
  const bool assignment = Op::IsAssignment(op);
  if (IsConstantOperand(left) && IsConstantOperand(right) && !assignment && op != Op::kComma &&
      op != Op::kMemberPointer && op != Op::kInstanceOf) {
    KSObject* result = m_pContext->EvaluateBinary(left.constant, right.constant, op);
    if (!result || m_pContext->HasException()) {
      m_pContext->ReleaseObject(result);
      m_bError = true;  // as for prefix operators
      return false;
    }
    left.SetConstant(result);
    m_pContext->ReleaseObject(result);
    left.SetClass(result->GetObject() ? result->GetClass() : nullptr);
    left.attributes = 0;
    return true;
  }
  if (assignment && (left.attributes & kAttributeConst)) {
    ReportError(kMessageConstAssignment);
    return false;
  }
  // "===" and "!==" compare the interpreter's objects: a variable's own
  // Integer, which "=" may share, against the other side's. An integer
  // local is given up; any other number, which compiled code holds as no
  // object, leaves the function to the interpreter.
  if (op == Op::kSame || op == Op::kNotSame) {
    if (IsIntegerVarRead(left)) return GiveUpIntegerVar(left.local);
    if (IsIntegerVarRead(right)) return GiveUpIntegerVar(right.local);
    for (const Operand* side : {&left, &right})
      if (!side->isPointer && side->typeCode != kTypeObject) return LeaveToInterpreter();
  }
  if ((op >= Op::kAdd && op <= Op::kXor) || (op >= Op::kUShr && op <= Op::kShr) ||
      (op >= Op::kEq && op <= Op::kLogicalOr)) {
    if (!UnboxOperand(left) || !UnboxOperand(right)) return false;
    if (left.isPointer) return CompilePointerOperator(left, right, op);
    if (left.typeCode == kTypeObject) return CompileObjectOperator(left, right, op);
    return CompileNumericOperator(left, right, op);
  }
  if (assignment) {
    if (left.isPointer) return CompilePointerOperator(left, right, op);
    if (left.typeCode != kTypeObject) return CompileNumericOperator(left, right, op);
    if (left.isLValue && left.isLocal) return CompileObjectLocalAssignment(left, right, op);
    // An element given a bare variable keeps the variable's holder in the
    // interpreter (a new element of an untyped array stores it as it is),
    // so a later change of the variable shows through it. Compiled locals
    // hold values: such a function stays interpreted (an integer local
    // given up first). A member's holder takes the value.
    if (op == Op::kAssign && left.isObjectElement && KeepsVariableHolder(right)) {
      if (right.local->integerVar) return GiveUpIntegerVar(right.local);
      return LeaveToInterpreter();
    }
    return CompileObjectOperator(left, right, op);
  }
  switch (op) {
    case Op::kScope:
    case Op::kMember: {
      const MSystem::SString message = Joined(kMessageInternalError, TextOf(op), kMessageUndefinedBinary);
      ReportError(message.GetString());
      return false;
    }
    case Op::kMemberPointer:
      SetPendingObject(left);
      MoveOperand(left, right);
      return true;
    case Op::kComma:
      MoveOperand(left, right);
      return true;
    case Op::kInstanceOf:
      return CompileInstanceOf(left, right);
    default: {
      const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedBinary);
      ReportError(message.GetString());
      return false;
    }
  }
}

bool KSCompiler::CompileInstanceOf(Operand& left, Operand& right) {
  if (!IsConstantOperand(right)) {
    m_bError = true;
    return false;
  }
  auto* type = ks_cast<KSClass>(right.constant);
  if (!type) {
    ReportError(kMessageInstanceOfNotType);
    return false;
  }
  if (!BoxOperand(left)) return false;
  const int32_t first = ReserveTemporaries(2);
  if (first < 0) return false;
  const auto r = static_cast<uint8_t>(first);
  Maker().EmitMove(r, static_cast<uint8_t>(left.reg));
  Maker().EmitLoadImmediate(static_cast<uint8_t>(r + 1), reinterpret_cast<uintptr_t>(type));
  Maker().EmitPushRange(r, 2);
  Maker().EmitNakedCall(u"__nks_operator_instance_of");
  Maker().EmitAddSP(16);
  Maker().EmitPush(kAcc);
  ReleaseOperand(left);
  ReleaseOperand(right);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  left.releaseRegister = -1;
  left.SetRegister(m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean), t);
  Maker().EmitPop(static_cast<uint8_t>(t));
  return true;
}

bool KSCompiler::CompileTextNumberJoin(Operand& left, Operand& right) {
  if (!BoxOperand(left) || !RealiseOperand(right, false)) return false;
  const int32_t row = right.typeCode == kTypeDouble ? 0 : IntegerRowOf(right.typeCode);
  auto* typed = ks_cast<KSIntegerClass>(right.klass);
  const int32_t first = AllocateTemporary();
  const int32_t second = first >= 0 ? AllocateTemporary() : -1;
  const int32_t third = second >= 0 ? AllocateTemporary() : -1;
  if (third < 0) return false;
  // The number in a register of its own: the cache is flushed before the
  // call.
  Maker().EmitMove(static_cast<uint8_t>(first), static_cast<uint8_t>(right.reg));
  Maker().EmitLoadImmediate(static_cast<uint8_t>(second), static_cast<uint64_t>(row));
  Maker().EmitLoadImmediate(static_cast<uint8_t>(third),
                            row != 0 && typed && typed->GetIntegerType() == row ? reinterpret_cast<uintptr_t>(typed) : 0);
  FlushAndResetCache();
  const uint8_t arguments[4] = {static_cast<uint8_t>(left.reg), static_cast<uint8_t>(first),
                                static_cast<uint8_t>(second), static_cast<uint8_t>(third)};
  EmitRuntimeCall(u"__nks_operator_join_number", arguments, 4);
  FreeTemporary(third);
  FreeTemporary(second);
  FreeTemporary(first);
  return TakeRuntimeResult(left, right, left.klass);
}

// The result of a run-time call in the accumulator becomes the left
// operand (of class cls), owned in a temporary; both operands are released.
bool KSCompiler::TakeRuntimeResult(Operand& left, Operand& right, KSClass* cls) {
  Maker().EmitPush(kAcc);
  ReleaseOperand(left);
  ReleaseOperand(right);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  SetOwnedObject(left, cls, t);
  Maker().EmitPop(static_cast<uint8_t>(t));
  EmitExceptionCheck(false);
  return true;
}

// Path O: both operands as objects, the operator (or the assignment's
// "move" function) applied at run time; the left receives the result.
bool KSCompiler::CompileObjectOperator(Operand& left, Operand& right, int32_t op) {
  // A text joined with an integer or a 64-bit real ("k" + i): the number
  // goes as it is, not boxed (an integer "var" local stays one).
  if (op == Op::kAdd && !left.isPointer && left.klass == m_pContext->GetStringClass() && !right.isPointer &&
      !ks_cast<KSBooleanClass>(right.klass) &&
      ((right.typeCode >= kTypeInt8 && right.typeCode <= kTypeInt64) || right.typeCode == kTypeDouble))
    return CompileTextNumberJoin(left, right);
  const OperatorCode& code = kOperatorCodes[op];
  const char16_t* function = Op::IsAssignment(op) ? code.moveFunction : code.function;
  // "==" and "!=" of a value (not a variable) apply its own operator, as
  // the interpreter does; a variable's holder compares null with null.
  if ((op == Op::kEq || op == Op::kNe) && !left.isLValue) {
    // "undefined" there is a reference to nothing, which compiled code
    // holds as null: the interpreter's operator of it is left to it.
    if (IsConstantOperand(left) && ks_cast<KSReference>(left.constant) && !ks_cast<KSPointer>(left.constant) &&
        !left.constant->GetObject())
      return LeaveToInterpreter();
    function = op == Op::kEq ? u"__nks_operator_value_equal" : u"__nks_operator_value_not_equal";
  }
  if (!function) {
    const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedBinary);
    ReportError(message.GetString());
    return false;
  }
  if (Op::IsAssignment(op)) {
    if (!RealiseOperand(left, false)) return false;
  }
  if (!BoxOperand(left) || !BoxOperand(right)) return false;
  FlushAndResetCache();
  const uint8_t arguments[2] = {static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg)};
  EmitRuntimeCall(function, arguments, 2);
  return TakeRuntimeResult(left, right, op == Op::kAdd ? left.klass : nullptr);
}

// Path L: an object local assigned ("=" or a compound assignment, whose
// operator runs at run time first).
bool KSCompiler::CompileObjectLocalAssignment(Operand& left, Operand& right, int32_t op) {
  LocalVariable* local = left.local;
  if (op != Op::kAssign) {
    const char16_t* function = op >= Op::kAddAssign && op <= Op::kShrAssign && kOperatorCodes[op].function
                                   ? kCompoundLocalFunctions[op - Op::kAddAssign]
                                   : nullptr;
    if (!function) {
      ReportError(kMessageBadAssignment);
      return false;
    }
    // A statement's own "+=" to an untyped or text local appends in place
    // to a text the local alone holds; any other "+=" of an object makes a
    // new text each pass. A pass appending a known text stays fast; one
    // adding another object is run-time calls throughout (slow).
    KSClass* localClass = local->klass;
    const bool append = op == Op::kAddAssign && m_nExpressionDepth == m_nAppendDepth &&
                        (!localClass || localClass == m_pContext->GetVarClass() ||
                         localClass == m_pContext->GetObjectClass() || localClass == m_pContext->GetStringClass());
    if (append) function = u"__nks_operator_append_local";
    if (op == Op::kAddAssign && right.typeCode == kTypeObject &&
        !(append && right.klass == m_pContext->GetStringClass()))
      NoteSlowPass();
    // A text of the code is handed over as its VM text, made an object
    // only when the local's text cannot grow in place.
    auto* literal = append && IsConstantOperand(right) ? ks_cast<KSString>(right.constant) : nullptr;
    Operand current(this);
    current.SetLocalVariable(local);
    if (literal) {
      const int32_t r = AllocateTemporary();
      if (r < 0) return false;
      ReleaseOperand(right);
      // The text's address comes in acc.
      Maker().EmitLoadString(kAcc, literal->GetText().GetString());
      Maker().EmitMove(static_cast<uint8_t>(r), kAcc);
      SetOwnedObject(right, m_pContext->GetStringClass(), r);
      right.ownsObjectReference = false;
      right.releaseRegister = -1;
      function = u"__nks_operator_append_local_text";
    }
    if ((!literal && !BoxOperand(right)) || !BoxOperand(current)) return false;
    FlushAndResetCache();
    const uint8_t arguments[2] = {static_cast<uint8_t>(current.reg), static_cast<uint8_t>(right.reg)};
    EmitRuntimeCall(function, arguments, 2);
    Maker().EmitPush(kAcc);
    ReleaseOperand(current);
    ReleaseOperand(right);
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    Maker().EmitPop(static_cast<uint8_t>(t));
    uint32_t appended = 0;
    if (append) {
      // 1: the local's own text grew in place; it keeps it, and nothing
      // is cast, released or referenced.
      Maker().EmitMove(kAcc, static_cast<uint8_t>(t));
      EmitOp3(kOpCompareEqual, kAcc, kOne);
      appended = Maker().EmitJumpIfTrue(kAcc, 0);
    }
    SetOwnedObject(right, op == Op::kAddAssign ? local->klass : nullptr, t);
    EmitExceptionCheck(false);
    if (append) {
      // The new text's path: the local's move, then both paths meet with
      // the local in its frame slot.
      Operand target(this);
      target.SetLocalVariable(local);
      target.attributes &= ~kAttributeConst;
      const bool assigned = CompileAssignment(target, right);
      ReleaseOperand(target);
      if (!assigned) return false;
      ReleaseOperand(right);
      FlushAndResetCache();
      Maker().PatchJump(appended, Maker().GetCodePosition());
      ReleaseOperand(left);
      left.SetLocalVariable(local);
      return true;
    }
  }
  // The local's own cast, release of the old value and reference to the
  // new one, as a declaration's initialiser has them.
  Operand target(this);
  target.SetLocalVariable(local);
  target.attributes &= ~kAttributeConst;
  const bool assigned = CompileAssignment(target, right);
  ReleaseOperand(target);
  if (!assigned) return false;
  ReleaseOperand(left);
  left.SetLocalVariable(local);
  return true;
}

// Path N: a primitive left operand.
bool KSCompiler::CompileNumericOperator(Operand& left, Operand& right, int32_t op) {
  const bool assignment = Op::IsAssignment(op);
  LocalVariable* integerVar = IsIntegerVarRead(left) ? left.local : nullptr;
  if (op == Op::kAssign) {
    if (!left.isLValue) {
      ReportError(kMessageNumericNotLValue);
      return false;
    }
    return CompileAssignment(left, right);
  }
  if (assignment && integerVar && integerVar->guardedParameter) return GiveUpIntegerVar(integerVar);
  if (!RealiseOperand(right, false) || !UnboxOperand(right)) return false;
  // A number literal before a value whose kind only the run shows (an
  // untyped call's result, "1 + f(n)"): the interpreter applies the
  // literal's operator to it, as the object path does with the literal
  // boxed. A typed primitive keeps its own kind there and stays refused.
  if (!assignment && !right.isPointer && right.typeCode == kTypeObject && IsConstantOperand(left) && left.constant &&
      (left.klass == m_pContext->GetIntegerClass() || left.klass == m_pContext->GetNumberClass())) {
    if (!CompileObjectOperator(left, right, op)) return false;
    // The result's class is the run's: a text on the right gives a text.
    left.klass = m_pContext->GetObjectClass();
    return true;
  }
  KSClass* truthClass = m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
  // An integer "var" local combined with an object, or given a real or a
  // truth value by a compound assignment, would not stay an Integer.
  if (integerVar && (right.isPointer || right.typeCode == kTypeObject ||
                     (assignment && (!IsInteger(right.typeCode) || right.klass == truthClass))))
    return GiveUpIntegerVar(integerVar);
  if (right.isPointer || right.typeCode == kTypeObject) {
    ReportError(kMessageBadNumericRight);
    return false;
  }
  const bool integerOnly = IsIntegerOnly(op);
  // Left to the interpreter, whose results these do not give inline: a
  // truth value on the left of an arithmetic operator (the interpreter
  // takes it as 1 there, as -1 on the right, where the register's all
  // ones agree), and "%" of an integer by a real (fmod, a real result).
  if (!Op::IsComparison(op) && left.klass == truthClass && !left.isPointer) return LeaveToInterpreter();
  if ((op == Op::kMod || op == Op::kModAssign) && !IsReal(left.typeCode) && IsReal(right.typeCode))
    return LeaveToInterpreter();
  // An integer-only assignment to a real local leaves the interpreter's
  // variable holding the integer result ("d %= 3", "d >>= 1", "d |= l");
  // typed memory keeps a real.
  if (assignment && integerOnly && IsReal(left.typeCode) && left.isLocal) return LeaveToInterpreter();
  if (assignment) {
    if (!left.isLValue) {
      ReportError(kMessageNumericNotLValue);
      return false;
    }
    const OperatorCode& code = kOperatorCodes[op];
    const bool leftReal = IsReal(left.typeCode);
    // An integer combined with a real is computed as a real and converted
    // back, as the interpreter assigns the real result.
    const bool realOperation = !integerOnly && (leftReal || IsReal(right.typeCode));
    const uint8_t opcode = realOperation ? code.real : code.integer;
    if (!opcode) {
      ReportError(kMessageBadAssignment);
      return false;
    }
    if (IsReal(right.typeCode) && !realOperation) {
      if (!RealiseOperand(right, true) || !TakeOwnRegister(right)) return false;
      EmitRealToInteger(Maker(), static_cast<uint8_t>(right.reg));
      right.SetRegister(m_pContext->GetBuiltinClass(kBuiltinLong), right.reg);
    } else if (IsInteger(right.typeCode) && realOperation) {
      if (!RealiseOperand(right, true) || !TakeOwnRegister(right)) return false;
      EmitOp3(kOpConvertToReal, static_cast<uint8_t>(right.reg), static_cast<uint8_t>(right.reg));
      right.SetRegister(m_pContext->GetBuiltinClass(kBuiltinDouble), right.reg);
    }
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    const auto tr = static_cast<uint8_t>(t);
    if (left.isLocal)
      LoadLocal(left.local, tr);
    else
      Maker().EmitLoad(tr, left.GetMemoryWidth(), static_cast<uint8_t>(left.reg), left.offset, -1);
    if (integerOnly && leftReal) EmitRealToInteger(Maker(), tr);
    if (realOperation && !leftReal) EmitOp3(kOpConvertToReal, tr, tr);
    if (opcode == kOpDiv || opcode == kOpMod) EmitZeroDivisorCheck(static_cast<uint8_t>(right.reg));
    if (IsShift(opcode)) {
      if (!EmitIntegerShift(opcode, tr, right)) return false;
    } else {
      EmitOp3(opcode, tr, static_cast<uint8_t>(right.reg));
    }
    if (integerOnly && leftReal) EmitOp3(kOpConvertToReal, tr, tr);
    if (realOperation && !leftReal) EmitRealToInteger(Maker(), tr);
    if (left.isLocal) {
      EmitNarrowForType(Maker(), left.local->typeCode, tr);
      CacheLocalForWrite(left.local, tr);
    } else {
      Maker().EmitStore(tr, left.GetMemoryWidth(), static_cast<uint8_t>(left.reg), left.offset);
    }
    ReleaseOperand(right);
    FreeTemporary(t);
    return !m_pContext->HasException();
  }
  if (op == Op::kLogicalAnd || op == Op::kLogicalOr) {
    const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedBinary);
    ReportError(message.GetString());
    return false;
  }
  const OperatorCode& code = kOperatorCodes[op];
  KSClass* boolean = m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
  if (Op::IsComparison(op)) {
    // A truth value is all ones in a register. The interpreter compares a
    // Boolean on the left with an integer (or a truth value) as 1 or 0
    // ("true == 1" holds, "true == -1" does not), and takes one on the right,
    // or on the left of a real, as -1 (its AsInteger and AsDouble): only the
    // first is made 1.
    if (left.klass == boolean && !IsReal(right.typeCode)) {
      if (!RealiseOperand(left, true) || !TakeOwnRegister(left)) return false;
      const auto r = static_cast<uint8_t>(left.reg);
      EmitOp3(kOpCompareNotEqual, r, kZero);
      EmitOp3(kOpAnd, r, kOne);
    }
    if (!RealiseOperand(left, true) || !TakeOwnRegister(left) || !RealiseOperand(right, false)) return false;
    const bool integers = IsInteger(left.typeCode) && IsInteger(right.typeCode);
    if (!integers) {
      for (Operand* side : {&left, &right}) {
        if (!IsInteger(side->typeCode)) continue;
        if (!RealiseOperand(*side, true) || !TakeOwnRegister(*side)) return false;
        EmitOp3(kOpConvertToReal, static_cast<uint8_t>(side->reg), static_cast<uint8_t>(side->reg));
        side->SetRegister(m_pContext->GetBuiltinClass(kBuiltinDouble), side->reg);
      }
    }
    EmitOp3(integers ? code.integer : code.real, static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg));
    left.SetRegister(boolean, left.reg);
    ReleaseOperand(right);
    return true;
  }
  if (!RealiseOperand(left, true) || !TakeOwnRegister(left) || !RealiseOperand(right, false)) return false;
  const bool integerOperation = integerOnly || (IsInteger(left.typeCode) && IsInteger(right.typeCode));
  if (integerOperation) {
    for (Operand* side : {&left, &right}) {
      if (!IsReal(side->typeCode)) continue;
      if (!RealiseOperand(*side, true) || !TakeOwnRegister(*side)) return false;
      EmitRealToInteger(Maker(), static_cast<uint8_t>(side->reg));
      side->SetRegister(m_pContext->GetBuiltinClass(kBuiltinLong), side->reg);
    }
    if (code.integer == kOpDiv || code.integer == kOpMod) EmitZeroDivisorCheck(static_cast<uint8_t>(right.reg));
    if (IsShift(code.integer)) {
      if (!EmitIntegerShift(code.integer, static_cast<uint8_t>(left.reg), right)) return false;
    } else {
      EmitOp3(code.integer, static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg));
    }
    // The register holds the 64-bit result, not narrowed: the
    // interpreter's integer operators give an Integer of the 64-bit row
    // whatever the operands' types, which boxing keeps.
    left.SetRegister(m_pContext->GetBuiltinClass(kBuiltinLong), left.reg);
  } else {
    if (!code.real) {
      const MSystem::SString message = Joined(TextOf(op), kMessageUndefinedBinary);
      ReportError(message.GetString());
      return false;
    }
    for (Operand* side : {&left, &right}) {
      if (!IsInteger(side->typeCode)) continue;
      if (!RealiseOperand(*side, true) || !TakeOwnRegister(*side)) return false;
      EmitOp3(kOpConvertToReal, static_cast<uint8_t>(side->reg), static_cast<uint8_t>(side->reg));
      side->SetRegister(m_pContext->GetBuiltinClass(kBuiltinDouble), side->reg);
    }
    EmitOp3(code.real, static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg));
    left.SetRegister(m_pContext->GetBuiltinClass(kBuiltinDouble), left.reg);
  }
  ReleaseOperand(right);
  return true;
}

void KSCompiler::EmitZeroDivisorCheck(uint8_t reg) {
  Maker().EmitMove(kAcc, reg);
  EmitOp3(kOpCompareEqual, kAcc, kZero);
  const uint32_t after = Maker().EmitJumpIfFalse(kAcc);
  EmitThrowAndReturn(kMessageDivisionByZero);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

bool KSCompiler::EmitIntegerShift(uint8_t opcode, uint8_t value, Operand& count) {
  if (!RealiseOperand(count, true) || !TakeOwnRegister(count)) return false;
  const auto n = static_cast<uint8_t>(count.reg);
  EmitOp3(kOpAnd, n, kLow8);
  Maker().EmitAddImmediate(kAcc, kZero, 64);
  if (opcode == kOpShiftRightArithmetic) {
    // 64 and more: all ones, which the machine reads as 63 (the sign fill).
    EmitOp3(kOpCompareLessEqual, kAcc, n);
    EmitOp3(kOpOr, n, kAcc);
    EmitOp3(opcode, value, n);
  } else {
    // 64 and more: the mask is 0.
    EmitOp3(kOpCompareGreater, kAcc, n);
    EmitOp3(opcode, value, n);
    EmitOp3(kOpAnd, value, kAcc);
  }
  return true;
}

// The pointer in a register of the operand's own with its offset added.
bool KSCompiler::MaterialisePointer(Operand& operand) {
  if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
  if (operand.releaseRegister == operand.reg) {
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    Maker().EmitMove(static_cast<uint8_t>(t), static_cast<uint8_t>(operand.reg));
    operand.reg = t;
  }
  if (operand.offset != 0) {
    Maker().EmitAddImmediate(static_cast<uint8_t>(operand.reg), static_cast<uint8_t>(operand.reg), operand.offset);
    operand.offset = 0;
  }
  return true;
}

// The integer right operand of a pointer operation scaled by the element
// size, in a register of its own.
bool KSCompiler::ScalePointerIndex(Operand& index, uint32_t size) {
  if (!RealiseOperand(index, true) || !TakeOwnRegister(index)) return false;
  const auto r = static_cast<uint8_t>(index.reg);
  int shift = -1;
  for (int s = 0; s <= 4; ++s)
    if (size == (1u << s)) shift = s;
  if (shift > 0)
    Maker().EmitBytes4(kOpShiftLeftImmediate, r, r, static_cast<uint8_t>(shift));
  else if (shift < 0)
    Maker().EmitMulImmediate(r, r, static_cast<int32_t>(size));
  return true;
}

bool KSCompiler::EmitPointerMoveCheck(uint8_t pointer, int32_t offset, int32_t count, int64_t constant,
                                      uint32_t size, int32_t op) {
  const int32_t first = ReserveTemporaries(4);
  if (first < 0) return false;
  const auto r = static_cast<uint8_t>(first);
  Maker().EmitMove(r, pointer);
  if (count >= 0)
    Maker().EmitMove(static_cast<uint8_t>(r + 1), static_cast<uint8_t>(count));
  else
    Maker().EmitLoadImmediate(static_cast<uint8_t>(r + 1), static_cast<uint64_t>(constant));
  const bool forward = op == Op::kAdd || op == Op::kAddAssign;
  // The offset not yet added to the pointer, the direction and the size
  // in one word: the move itself stays without code for a constant.
  Maker().EmitLoadImmediate(static_cast<uint8_t>(r + 2), uint64_t{static_cast<uint32_t>(offset)} << 32 |
                                                             (forward ? uint64_t{1} << 31 : 0) | size);
  Maker().EmitLoadImmediate(static_cast<uint8_t>(r + 3), reinterpret_cast<uintptr_t>(Op::GetOperatorText(op)));
  const uint8_t arguments[4] = {r, static_cast<uint8_t>(r + 1), static_cast<uint8_t>(r + 2),
                                static_cast<uint8_t>(r + 3)};
  EmitRuntimeCall(u"__nks_check_pointer_move", arguments, 4);
  EmitExceptionCheck(false);
  return true;
}

// Path P: a typed-array or structure pointer on the left.
bool KSCompiler::CompilePointerOperator(Operand& left, Operand& right, int32_t op) {
  if (op == Op::kAssign) return CompileAssignment(left, right);
  const bool comparison = op == Op::kEq || op == Op::kNe || op == Op::kSame || op == Op::kNotSame;
  if (comparison) {
    // The run time compares pointer objects: both sides boxed.
    if (!MaterialisePointer(left) || !RealiseOperand(right, false) || !UnboxOperand(right)) return false;
    if (right.isPointer && !MaterialisePointer(right)) return false;
    if (!BoxOperand(left) || !BoxOperand(right)) return false;
    const bool equal = op == Op::kEq || op == Op::kSame;
    const uint8_t arguments[2] = {static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg)};
    EmitRuntimeCall(equal ? u"__nks_ptr_operator_equal" : u"__nks_ptr_operator_not_equal", arguments, 2);
    Maker().EmitPush(kAcc);
    ReleaseOperand(left);
    ReleaseOperand(right);
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    left.releaseRegister = -1;
    left.SetRegister(m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean), t);
    Maker().EmitPop(static_cast<uint8_t>(t));
    return true;
  }
  const bool add = op == Op::kAdd || op == Op::kAddAssign;
  const bool subtract = op == Op::kSub || op == Op::kSubAssign;
  if (!add && !subtract) {
    ReportError(kMessageBadPointerOperation);
    return false;
  }
  const bool constant = IsConstantOperand(right);
  if (!constant) {
    if (!RealiseOperand(right, false) || !UnboxOperand(right)) return false;
  }
  if (right.isPointer || (!constant && !IsInteger(right.typeCode))) {
    ReportError(kMessageBadPointerOperation);
    return false;
  }
  const uint32_t size = ElementSizeOf(left.klass);
  int64_t step = 0;
  int64_t value = 0;
  if (constant) {
    if (!right.constant || !IsInteger(right.typeCode) || !right.constant->AsInteger(value)) {
      ReportError(kMessageNonIntegerPointerAdd);
      return false;
    }
    // Checked before scaling: the offset is a 32-bit immediate.
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    if (value > kLimit || value < -kLimit || value * static_cast<int64_t>(size) > kLimit ||
        value * static_cast<int64_t>(size) < -kLimit) {
      ReportError(kMessageExpressionTooComplex);
      return false;
    }
    step = value * static_cast<int64_t>(size);
    if (subtract) step = -step;
  }
  if (Op::IsAssignment(op)) {
    if (!left.isLValue || !left.isLocal) {
      ReportError(kMessagePointerNotLValue);
      return false;
    }
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    const auto tr = static_cast<uint8_t>(t);
    LoadLocal(left.local, tr);
    if (!EmitPointerMoveCheck(tr, 0, constant ? -1 : right.reg, value, size, op)) return false;
    if (constant) {
      Maker().EmitAddImmediate(tr, tr, static_cast<int32_t>(step));
    } else {
      if (!ScalePointerIndex(right, size)) return false;
      EmitOp3(subtract ? kOpSub : kOpAdd, tr, static_cast<uint8_t>(right.reg));
    }
    CacheLocalForWrite(left.local, tr);
    FreeTemporary(t);
    return true;
  }
  if (constant) {
    if (!RealiseOperand(left, false)) return false;
    if (!EmitPointerMoveCheck(static_cast<uint8_t>(left.reg), left.offset, -1, value, size, op)) return false;
    const int64_t offset = static_cast<int64_t>(left.offset) + step;
    if (offset > std::numeric_limits<int32_t>::max() || offset < std::numeric_limits<int32_t>::min()) {
      ReportError(kMessageExpressionTooComplex);
      return false;
    }
    left.offset = static_cast<int32_t>(offset);
    return true;
  }
  if (!RealiseOperand(left, true) || !TakeOwnRegister(left)) return false;
  if (left.releaseRegister == left.reg && !MaterialisePointer(left)) return false;
  if (!EmitPointerMoveCheck(static_cast<uint8_t>(left.reg), left.offset, right.reg, 0, size, op)) return false;
  if (!ScalePointerIndex(right, size)) return false;
  EmitOp3(subtract ? kOpSub : kOpAdd, static_cast<uint8_t>(left.reg), static_cast<uint8_t>(right.reg));
  ReleaseOperand(right);
  return true;
}

}  // namespace Kavren
