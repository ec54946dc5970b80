// Expressions of Kavren::KSCompiler: a precedence-climbing reader over the
// code nodes that writes code for each primary and operator at once.
// Names, members, structure fields, calls (with the Math functions folded
// or expanded inline), new, conditionals and indexing are here; the code
// of the operators themselves is in qlncs_kavren_operators.cpp.
#include <cmath>
#include <limits>

#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_math.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_object.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

namespace {

using Op = KSCodeOperator;
using Field = KSStructuredPointerClass::Field;

constexpr int32_t B = Op::kBinary, P = Op::kPrefix, F = Op::kPostfix, S = Op::kSpecial, A = Op::kAssigning;

// The opcodes by their names in the instruction list.
using enum ZCSMirel2Processor::Opcode;

// Second-level math operations.
using enum ZCSMirel2Processor::MathOperation;

constexpr const char16_t* kMessageBadUnary = u"数式の書式エラー：単項演算子の用法が不正です";
constexpr const char16_t* kMessageNotAFunction = u"関数ではないオブジェクトの関数呼び出しです";
constexpr const char16_t* kMessageSuperOutside = u"super() がコンストラクタ外で呼び出されています";
constexpr const char16_t* kMessageAbstractMember = u"抽象オブジェクトのメンバ参照です";
constexpr const char16_t* kMessageScopeNotClass = u":: 演算子の左辺がクラスではありません";
constexpr const char16_t* kMessageBranchMismatch = u"? : 演算子で各項の評価型が一致しません";
constexpr const char16_t* kMessageBadPointerIndex = u"ポインタの不正な添え字です";

// Nesting the compiler takes: well below the interpreter's own limit, so
// nothing compiled would have met that limit when interpreted.
constexpr int32_t kMaxCompiledNesting = kMaxExpressionNesting / 2;

uint64_t HostWord(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

bool IsInteger(int32_t typeCode) { return typeCode >= KSCompiler::kTypeInt8 && typeCode <= KSCompiler::kTypeInt64; }
bool IsReal(int32_t typeCode) { return typeCode == KSCompiler::kTypeFloat || typeCode == KSCompiler::kTypeDouble; }
bool FitsImmediate(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

MSystem::SString Joined(const char16_t* a, const char16_t* b, const char16_t* c = u"") {
  MSystem::SString text(a ? a : u"");
  text += b ? b : u"";
  text += c ? c : u"";
  return text;
}

// The Math functions compiled inline, by their native entries.
enum class MathKind { kAbs, kAcos, kAsin, kAtan, kAtan2, kCos, kSin, kTan, kLog, kLog10, kMax, kMin, kPow, kSqrt,
                      kFloor, kRint, kRound };
struct MathRow {
  KSNativeFunction function;
  MathKind kind;
  int32_t arity;
};
constexpr MathRow kMathRows[] = {
    {MathAbs, MathKind::kAbs, 1},     {MathAcos, MathKind::kAcos, 1},   {MathAsin, MathKind::kAsin, 1},
    {MathAtan, MathKind::kAtan, 1},   {MathAtan2, MathKind::kAtan2, 2}, {MathCos, MathKind::kCos, 1},
    {MathSin, MathKind::kSin, 1},     {MathTan, MathKind::kTan, 1},     {MathLog, MathKind::kLog, 1},
    {MathLog10, MathKind::kLog10, 1}, {MathMax, MathKind::kMax, 2},     {MathMin, MathKind::kMin, 2},
    {MathPow, MathKind::kPow, 2},     {MathSqrt, MathKind::kSqrt, 1},   {MathFloor, MathKind::kFloor, 1},
    {MathRint, MathKind::kRint, 1},   {MathRound, MathKind::kRound, 1},
};

// The dimensions of an array class (0 for any other class).
int32_t ArrayDimensions(KSClass* cls) {
  int32_t n = 0;
  for (auto* array = ks_cast<KSGenericArrayClass>(cls); array && array->GetElementClass();
       array = ks_cast<KSGenericArrayClass>(array->GetElementClass()))
    ++n;
  return n;
}

// The integer type a conditional's two integer branches share: unsigned
// types widen to the next signed one, then the wider wins.
int32_t WiderInteger(int32_t a, int32_t b) {
  if (a == b) return a;
  auto widen = [](int32_t t) -> int32_t {
    switch (t) {
      case KSCompiler::kTypeUint8: return KSCompiler::kTypeInt16;
      case KSCompiler::kTypeUint16: return KSCompiler::kTypeInt32;
      case KSCompiler::kTypeUint32: return KSCompiler::kTypeInt64;
      default: return t;
    }
  };
  const int32_t x = widen(a), y = widen(b);
  return x > y ? x : y;
}

}  // namespace

const KSCompiler::OperatorRow KSCompiler::kOperators[kOperatorCount] = {
    {B | P, 13, 15, 0},  // 0 +
    {B | P, 13, 15, 0},  // 1 -
    {B, 14, 0, 0},       // 2 *
    {B, 14, 0, 0},       // 3 /
    {B, 14, 0, 0},       // 4 %
    {B, 11, 0, 0},       // 5 &
    {B, 10, 0, 0},       // 6 |
    {B, 9, 0, 0},        // 7 ^
    {P, 0, 15, 0},       // 8 ~
    {B, 8, 0, 0},        // 9 >>>
    {B, 8, 0, 0},        // 10 <<
    {B, 8, 0, 0},        // 11 >>
    {P | F, 0, 15, 16},  // 12 ++
    {P | F, 0, 15, 16},  // 13 --
    {B, 7, 0, 0},        // 14 ==
    {B, 7, 0, 0},        // 15 !=
    {B, 7, 0, 0},        // 16 <=
    {B, 7, 0, 0},        // 17 <
    {B, 7, 0, 0},        // 18 >=
    {B, 7, 0, 0},        // 19 >
    {B, 7, 0, 0},        // 20 ===
    {B, 7, 0, 0},        // 21 !==
    {B | S, 6, 0, 0},    // 22 &&
    {B | S, 5, 0, 0},    // 23 ||
    {P, 0, 15, 0},       // 24 !
    {B | A, 3, 0, 0},    // 25 =
    {B | A, 3, 0, 0},    // 26 +=
    {B | A, 3, 0, 0},    // 27 -=
    {B | A, 3, 0, 0},    // 28 *=
    {B | A, 3, 0, 0},    // 29 /=
    {B | A, 3, 0, 0},    // 30 %=
    {B | A, 3, 0, 0},    // 31 &=
    {B | A, 3, 0, 0},    // 32 |=
    {B | A, 3, 0, 0},    // 33 ^=
    {B | A, 3, 0, 0},    // 34 >>>=
    {B | A, 3, 0, 0},    // 35 <<=
    {B | A, 3, 0, 0},    // 36 >>=
    {B | S, 19, 0, 0},   // 37 ::
    {B | S, 18, 0, 0},   // 38 .
    {B, 17, 0, 0},       // 39 .*
    {B, 7, 0, 0},        // 40 instanceof
    {P, 0, 15, 0},       // 41 new
    {B | S, 4, 0, 0},    // 42 ?
    {B, 2, 0, 0},        // 43 :
    {B, 1, 0, 0},        // 44 ,
    {F, 0, 0, 0},        // 45 ;
    {B, 0, 0, 0},        // 46 ->
};

// --- small helpers

void KSCompiler::SetOwnedObject(Operand& operand, KSClass* cls, int32_t reg) {
  if (operand.constant) m_pContext->ReleaseObject(operand.constant);
  operand.constant = nullptr;
  operand.klass = cls;
  operand.typeCode = kTypeObject;
  operand.attributes = 0;
  operand.isPointer = operand.isLValue = operand.isLocal = operand.virtualCall = false;
  operand.isObjectElement = false;
  operand.inRegister = true;
  operand.inCacheRegister = false;
  operand.reg = operand.releaseRegister = reg;
  operand.ownsObjectReference = true;
  operand.offset = 0;
  operand.local = nullptr;
}

void KSCompiler::SetMemberConstant(Operand& operand, KSObject* member) {
  ReleaseOperand(operand);
  operand.isLValue = operand.isLocal = operand.inRegister = operand.inCacheRegister = false;
  operand.virtualCall = false;
  operand.reg = operand.releaseRegister = -1;
  operand.offset = 0;
  operand.local = nullptr;
  operand.ownsObjectReference = true;
  operand.SetConstant(member);
  operand.SetClass(member ? member->GetClass() : nullptr);
  operand.attributes = member ? member->GetAttributes() : 0;
}

bool KSCompiler::GiveOwnReference(Operand& operand) { return HoldReference(operand); }

// --- the expression

bool KSCompiler::CompileExpression(KSCodeStream& stream, int32_t minPrecedence, Operand& result) {
  if (m_nExpressionDepth >= kMaxCompiledNesting) {
    ReportError(kMessageExpressionNesting);
    return false;
  }
  struct Depth {
    int32_t& depth;
    ~Depth() { --depth; }
  } depth{++m_nExpressionDepth};
  ReleasePendingObject();
  if (!CompilePrimary(stream, result)) return false;
  for (;;) {
    if (m_bError) return false;
    if (stream.IsEndOfStream()) return true;
    KSCode* node = stream.PeekCode(0);
    if (!node) return true;
    if (node->GetKind() == KSCode::kOperator) {
      const int32_t op = static_cast<KSCodeOperator*>(node)->GetCode();
      if (op < 0 || op >= kOperatorCount) {
        ReportError(kMessageUnknownCode);
        return false;
      }
      const OperatorRow& row = kOperators[op];
      if (!(row.flags & Op::kPostfix)) {
        if (!(row.flags & Op::kBinary)) {
          ReportError(kMessageBadUnary);
          return false;
        }
        if (minPrecedence >= row.binary) return true;
        stream.NextCodeAt(0);
        m_nCurrentPosition = node->GetPosition();
        if (row.flags & Op::kSpecial) {
          bool compiled = false;
          if (op == Op::kLogicalAnd || op == Op::kLogicalOr) {
            compiled = CompileLogical(result, stream, op);
          } else if (op == Op::kScope || op == Op::kMember) {
            compiled = CompileMemberAccess(result, stream, op);
          } else if (op == Op::kQuestion) {
            compiled = CompileConditional(result, stream);
          } else {
            const MSystem::SString message =
                Joined(kMessageInternalError, Op::GetOperatorText(op), kMessageUndefinedSpecial);
            ReportError(message.GetString());
          }
          if (!compiled) return false;
          continue;
        }
        Operand right(this);
        const int32_t precedence = row.binary - ((row.flags & Op::kAssigning) ? 1 : 0);
        if (!CompileExpression(stream, precedence, right)) return false;
        const bool compiled = CompileBinaryOperator(result, right, op);
        ReleaseOperand(right);
        if (!compiled) return false;
        continue;
      }
      if (minPrecedence >= row.postfix) return true;
      // The value of the expression is the old value; the variable is
      // updated by the operator.
      Operand copy(this);
      if (!CopyOperand(copy, result)) return false;
      stream.NextCodeAt(0);
      m_nCurrentPosition = node->GetPosition();
      if (!CompileUnaryOperator(result, op)) return false;
      ReleaseOperand(result);
      MoveOperand(result, copy);
      continue;
    }
    if (node->GetKind() == KSCode::kGroup) {
      auto* group = static_cast<KSParenthesis*>(node);
      stream.NextCodeAt(0);
      m_nCurrentPosition = node->GetPosition();
      if (group->GetBracket() == KSParenthesis::kRound) {
        if (!CompileCall(result, group)) return false;
      } else if (group->GetBracket() == KSParenthesis::kSquare) {
        auto* type = IsConstantOperand(result) && result.typeCode == kTypeObject && !result.isPointer
                         ? ks_cast<KSClass>(result.constant)
                         : nullptr;
        if (type && group->GetCodeCount() == 0) {
          // Past the interpreter's limit it raises: left to it.
          if (ArrayDimensions(type) >= kMaxArrayDimensions) {
            ReportError(kMessageArrayDimensions);
            return false;
          }
          KSClass* array = m_pContext->GetMachine() ? m_pContext->GetMachine()->GetArrayClass(type, 1) : nullptr;
          if (!array) {
            ReportError(kMessageUnknownCode);
            return false;
          }
          SetMemberConstant(result, array);
          continue;
        }
        Operand index(this);
        KSCodeStream inner(group, 0, -1);
        if (!CompileExpression(inner, 0, index)) return false;
        if (!CompileElementAccess(result, index)) return false;
      } else {
        ReportError(kMessageBadCurly);
        return false;
      }
      continue;
    }
    ReportError(kMessageNoOperator);
    return false;
  }
}

bool KSCompiler::CompilePrimary(KSCodeStream& stream, Operand& result) {
  KSCode* node = stream.PeekCode(0);
  if (!node) {
    ReportError(kMessageEndOfStatement);
    return false;
  }
  stream.NextCodeAt(0);
  m_nCurrentPosition = node->GetPosition();
  switch (node->GetKind()) {
    case KSCode::kLiteral: {
      KSObject* value = static_cast<KSCodeLiteral*>(node)->GetValue();
      KSObject* clone = value ? value->Clone(m_pContext) : nullptr;
      if (value && !clone) {
        ReportError(kMessageUnknownCode);
        return false;
      }
      SetMemberConstant(result, clone);
      result.attributes = 0;
      m_pContext->ReleaseObject(clone);
      return true;
    }
    case KSCode::kControl: {
      const int32_t keyword = static_cast<KSCodeControl*>(node)->GetCode();
      if (keyword == KSCodeControl::kThis && m_pThisLocal) {
        result.SetLocalVariable(m_pThisLocal);
        return true;
      }
      if (keyword == KSCodeControl::kSuper) return CompileSuper(stream, result);
      if (keyword == KSCodeControl::kFunction) {
        m_bError = true;
        return false;
      }
      static constexpr KSBuiltinClass kPrimitiveClasses[] = {kBuiltinPrimitiveBoolean, kBuiltinByte, kBuiltinShort,
                                                             kBuiltinChar,  kBuiltinInt,   kBuiltinLong,
                                                             kBuiltinFloat, kBuiltinDouble};
      if (keyword >= KSCodeControl::kBoolean && keyword <= KSCodeControl::kDouble) {
        KSClass* cls = m_pContext->GetBuiltinClass(kPrimitiveClasses[keyword - KSCodeControl::kBoolean]);
        if (!cls) {
          const MSystem::SString message =
              Joined(KSCodeControl::GetControlName(keyword), kMessageUndefinedPrimitiveType);
          ReportError(message.GetString());
          return false;
        }
        SetMemberConstant(result, cls);
        return true;
      }
      ReportError(kMessageBadKeyword);
      return false;
    }
    case KSCode::kOperator: {
      const int32_t op = static_cast<KSCodeOperator*>(node)->GetCode();
      if (op < 0 || op >= kOperatorCount || !(kOperators[op].flags & Op::kPrefix)) {
        const MSystem::SString message = Joined(Op::GetOperatorText(op), kMessageOperatorNeedsLeft);
        ReportError(message.GetString());
        return false;
      }
      if (op == Op::kNew) return CompileNew(result, stream);
      if (!CompileExpression(stream, kOperators[op].prefix, result)) return false;
      return CompileUnaryOperator(result, op);
    }
    case KSCode::kGroup: {
      auto* group = static_cast<KSParenthesis*>(node);
      if (group->GetBracket() == KSParenthesis::kCurly && group->GetCodeCount() == 0) {
        // "{}": a new empty hash map (a literal with entries stays with
        // the interpreter).
        FlushAndResetCache();
        const TemporaryState saved = PushTemporaries();
        Maker().EmitNakedCall(u"__nks_new_hash_map");
        PopTemporaries(saved);
        const int32_t t = AllocateTemporary();
        if (t < 0) return false;
        Maker().EmitMove(static_cast<uint8_t>(t), kAcc);
        SetOwnedObject(result, m_pContext->GetHashMapClass(), t);
        return true;
      }
      if (group->GetBracket() != KSParenthesis::kRound) {
        m_bError = true;
        return false;
      }
      KSCodeStream inner(group, 0, -1);
      if (!CompileExpression(inner, 0, result)) return false;
      auto* type = IsConstantOperand(result) && result.typeCode == kTypeObject && !result.isPointer
                       ? ks_cast<KSClass>(result.constant)
                       : nullptr;
      if (!type) return true;
      // A cast: the operand after the group, converted to the type.
      KSObject::AddRef(type);
      Operand value(this);
      bool compiled = CompileExpression(stream, 15, value);
      // Left to the interpreter: a cast of an integer or a truth value to a
      // number class gives a Number in integer mode there (the integer's
      // 32 bits, acting as an integer for + - *), which no real register
      // holds.
      const bool truth = !value.isPointer && value.klass == m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
      const bool integer = IsConstantOperand(value) ? value.constant && value.constant->IsInteger()
                                                    : !value.isPointer && value.typeCode >= kTypeInt8 &&
                                                          value.typeCode <= kTypeInt64;
      if (compiled && ks_cast<KSNumberClass>(type) && (integer || truth)) {
        m_pContext->ReleaseObject(type);
        ReleaseOperand(value);
        return LeaveToInterpreter();
      }
      compiled = compiled && CastOperand(value, type, true);
      if (compiled) MoveOperand(result, value);
      m_pContext->ReleaseObject(type);
      return compiled;
    }
    case KSCode::kSymbol: {
      auto* symbol = static_cast<KSCodeSymbol*>(node);
      return CompileSymbol(result, symbol->GetName().GetString());
    }
    default: ReportError(kMessageUnknownCode); return false;
  }
}

// --- super

bool KSCompiler::CompileSuper(KSCodeStream& stream, Operand& result) {
  KSClass* own = m_pThisLocal ? m_pThisLocal->klass : nullptr;
  KSClass* base = own ? own->GetBaseClass() : nullptr;
  if (!base) {
    ReportError(kMessageNoSuper);
    return false;
  }
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound)) {
    KSFunctionObject* constructor = base->GetConstructor();
    if (!constructor) {
      ReportError(kMessageNoSuperConstructor);
      return false;
    }
    KSFunctionObject* ownConstructor = own->GetConstructor();
    bool inConstructor = false;
    for (int32_t i = 0; ownConstructor && i < ownConstructor->GetPrototypeCount(); ++i)
      inConstructor |= ownConstructor->GetPrototype(i) == m_pCurrentPrototype;
    if (!inConstructor) {
      ReportError(kMessageSuperOutside);
      return false;
    }
    ArgumentList arguments;
    if (!ParseArguments(arguments, group)) {
      ReleaseArguments(arguments);
      return false;
    }
    // The incoming this, borrowed.
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    Maker().EmitLoad(static_cast<uint8_t>(t), kWidth64, kBp, 8, -1);
    Operand receiver(this);
    SetOwnedObject(receiver, own, t);
    receiver.releaseRegister = -1;
    bool compiled = CompilePrototypeCall(result, receiver, constructor, false, arguments, false);
    FlushAndResetCache();
    if (compiled && ks_cast<KSStructuredPointerClass>(own)) {
      // A structure's this is mapped anew after its constructor.
      LocalVariable* self = m_pThisLocal;
      const int32_t q = AllocateTemporary();
      if (q < 0) return false;
      const auto qr = static_cast<uint8_t>(q);
      Maker().EmitLoad(qr, kWidth64, kBp, self->referenceOffset, -1);
      EmitRuntimeCall(u"__nks_release_ptr_ref", &qr, 1);
      Maker().EmitLoad(qr, kWidth64, kBp, 8, -1);
      EmitRuntimeCall(u"__nks_realize_pointer", &qr, 1);
      Maker().EmitStore(kAcc, kWidth64, kBp, self->offset);
      Maker().EmitStore(kAcc, kWidth64, kBp, self->referenceOffset);
      FreeTemporary(q);
    }
    ReleaseArguments(arguments);
    return compiled;
  }
  if (stream.NextOperator(Op::kMember)) {
    KSCodeSymbol* symbol = stream.NextSymbol();
    if (!symbol) {
      ReportError(kMessageNoSuperMember);
      return false;
    }
    const char16_t* name = symbol->GetName().GetString();
    if (KSObject* member = base->GetMember(m_pContext, name)) {
      SetMemberConstant(result, member);
      m_pContext->ReleaseObject(member);
      Operand pending(this);
      SetMemberConstant(pending, base);
      SetPendingObject(pending);
      return true;
    }
    if (m_pContext->HasException()) {
      m_bError = true;
      return false;
    }
    if (KSObject* member = base->GetMethodTable().Find(name)) {
      SetMemberConstant(result, member);
      m_pContext->ReleaseObject(member);
      Operand pending(this);
      pending.SetLocalVariable(m_pThisLocal);
      SetPendingObject(pending);
      return true;
    }
    const MSystem::SString message = Joined(name, kMessageMemberNotFound);
    ReportError(message.GetString());
    return false;
  }
  ReportError(kMessageNoSuperMember);
  return false;
}

// --- "&&" and "||"

bool KSCompiler::CompileLogical(Operand& result, KSCodeStream& stream, int32_t op) {
  // The object of a member read on the left is given back before the
  // branch: released inside it, it would stay held on the other path.
  ReleasePendingObject();
  if (!ConvertToBoolean(result)) return false;
  const auto r = static_cast<uint8_t>(result.reg);
  FlushAndResetCache();
  const uint32_t jump = op == Op::kLogicalAnd ? Maker().EmitJumpIfFalse(r) : Maker().EmitJumpIfTrue(r, 0);
  Operand right(this);
  if (!CompileExpression(stream, op == Op::kLogicalAnd ? 6 : 5, right) || !ConvertToBoolean(right)) return false;
  ReleasePendingObject();  // held on this path only
  if (right.reg != r) Maker().EmitMove(r, static_cast<uint8_t>(right.reg));
  ReleaseOperand(right);
  FlushAndResetCache();
  Maker().PatchJump(jump, Maker().GetCodePosition());
  return true;
}

// --- members

bool KSCompiler::CheckProtectedAccess(KSClass* cls, KSObject* member, const char16_t* name) {
  if (!member || !(member->GetAttributes() & kAccessMask)) return true;
  if (m_pThisLocal && m_pThisLocal->klass == cls) return true;
  const MSystem::SString message = Joined(name, kMessageProtectedMember);
  ReportError(message.GetString());
  return false;
}

bool KSCompiler::CompileRunTimeMember(Operand& result, Operand& object, KSObject* member, const char16_t* name,
                                      const char16_t* reader) {
  KSClass* cls = member ? member->GetClass() : nullptr;
  const uint32_t attributes = member ? member->GetAttributes() : 0;
  if (!BoxOperand(object)) return false;
  const int32_t t = AllocateTemporary();
  const int32_t first = t < 0 ? -1 : ReserveTemporaries(2);
  if (first < 0) return false;
  const auto r = static_cast<uint8_t>(first);
  Maker().EmitMove(r, static_cast<uint8_t>(object.reg));
  // The name is a host text of the script the function lies in.
  Maker().EmitLoadImmediate(static_cast<uint8_t>(r + 1), HostWord(name));
  Maker().EmitPushRange(r, 2);
  Maker().EmitNakedCall(reader);
  Maker().EmitAddSP(16);
  Maker().EmitMove(static_cast<uint8_t>(t), kAcc);
  ReleaseOperand(result);
  SetOwnedObject(result, cls, t);
  result.attributes = attributes;
  EmitExceptionCheck(false);
  return true;
}

bool KSCompiler::CompileMemberAccess(Operand& operand, KSCodeStream& stream, int32_t op) {
  KSCodeSymbol* symbol = stream.NextSymbol();
  if (!symbol) {
    ReportError(kMessageNoMemberName);
    return false;
  }
  const char16_t* name = symbol->GetName().GetString();
  SetPendingObject(operand);
  Operand& object = MakePendingObject();
  if (!object.klass) {
    ReportError(kMessageAbstractMember);
    return false;
  }
  auto* structure = ks_cast<KSStructuredPointerClass>(object.klass);
  if (structure) {
    if (const Field* field = structure->FindField(name)) {
      if (!CompileStructureField(object, name, field)) return false;
      MoveOperand(operand, object);
      ReleasePendingObject();
      return true;
    }
  }
  auto* classConstant = IsConstantOperand(object) ? ks_cast<KSClass>(object.constant) : nullptr;
  if (!structure) {
    if (classConstant) {
      if (KSObject* member = classConstant->GetMember(m_pContext, name)) {
        bool compiled = CheckProtectedAccess(classConstant, member, name);
        const bool constantValue = (member->GetAttributes() & kAttributeConst) &&
                                   (member->GetKind() == kKindNumber || member->GetKind() == kKindInteger ||
                                    member->GetKind() == kKindString);
        if (compiled && (ks_cast<KSClass>(member) || ks_cast<KSFunctionObject>(member))) {
          SetMemberConstant(operand, member);
        } else if (compiled && constantValue) {
          KSObject* copy = member->Clone(m_pContext);
          compiled = copy != nullptr;
          if (compiled) SetMemberConstant(operand, copy);
          m_pContext->ReleaseObject(copy);
          if (!compiled) m_bError = true;
        } else if (compiled) {
          compiled = CompileRunTimeMember(operand, object, member, name);
        }
        m_pContext->ReleaseObject(member);
        return compiled;
      }
    } else if (KSObject* prototype = object.klass->GetPrototypeObject()) {
      if (KSObject* member = prototype->GetMember(m_pContext, name)) {
        const bool compiled =
            CheckProtectedAccess(object.klass, member, name) && CompileRunTimeMember(operand, object, member, name);
        m_pContext->ReleaseObject(member);
        return compiled;
      }
    }
    if (m_pContext->HasException()) {
      m_bError = true;
      return false;
    }
  }
  if (op == Op::kMember || classConstant) {
    KSClass* cls = classConstant ? classConstant : object.klass;
    if (KSObject* member = cls->GetMethodTable().Find(name)) {
      const bool compiled = CheckProtectedAccess(cls, member, name);
      if (compiled) {
        SetMemberConstant(operand, member);
        // A class constant's methods are its static functions.
        operand.virtualCall = !structure && !classConstant;
      }
      m_pContext->ReleaseObject(member);
      return compiled;
    }
    if (!structure && !classConstant) {
      // Not in the static class: the object's own class at run time may
      // have it (a subclass, an untyped local), as the interpreter finds
      // it. The value's class is known only then; a call takes it as a
      // function object with the object as receiver.
      if (!CompileRunTimeMember(operand, object, nullptr, name, u"__nks_get_member_dynamic")) return false;
      operand.klass = m_pContext->GetObjectClass();
      return true;
    }
    const MSystem::SString message = Joined(name, kMessageMemberNotFound);
    ReportError(message.GetString());
    return false;
  }
  ReportError(kMessageScopeNotClass);
  return false;
}

bool KSCompiler::EmitBoundPointer(Operand& operand, int32_t displacement, int32_t indexRegister, int32_t size) {
  if (!RealiseOperand(operand, true) || !TakeOwnRegister(operand)) return false;
  const int32_t c = AllocateTemporary();
  const int32_t d = c < 0 ? -1 : AllocateTemporary();
  if (d < 0) return false;
  const auto cr = static_cast<uint8_t>(c), dr = static_cast<uint8_t>(d);
  Maker().EmitAddImmediate(cr, static_cast<uint8_t>(operand.reg), displacement);
  if (indexRegister >= 0) EmitOp3(kOpAdd, cr, static_cast<uint8_t>(indexRegister));
  Maker().EmitAddImmediate(dr, kZero, size);
  Maker().EmitPushRange(cr, 2);
  Maker().EmitNakedCall(u"__nks_bound_pointer");
  Maker().EmitAddSP(16);
  Maker().EmitMove(cr, kAcc);
  // The new pointer carries a pointer reference of its own.
  if (operand.releaseRegister < 0) {
    operand.releaseRegister = c;
  } else if (operand.ownsObjectReference) {
    EmitReleaseHeldReference(operand);
    operand.releaseRegister = c;
  } else {
    const auto old = static_cast<uint8_t>(operand.releaseRegister);
    EmitRuntimeCall(u"__nks_release_ptr_ref", &old, 1);
    Maker().EmitMove(old, cr);
  }
  Maker().EmitMove(static_cast<uint8_t>(operand.reg), static_cast<uint8_t>(operand.releaseRegister));
  operand.ownsObjectReference = false;
  FreeTemporary(d);
  if (operand.releaseRegister != c) FreeTemporary(c);
  operand.offset = 0;
  return true;
}

bool KSCompiler::CompileStructureField(Operand& operand, const char16_t* name, const void* record) {
  const auto* field = static_cast<const Field*>(record);
  // A private field is read only inside its structure's own methods.
  if ((field->attributes & kAccessMask) && (!m_pThisLocal || m_pThisLocal->klass != operand.klass)) {
    const MSystem::SString message = Joined(name, kMessagePrivateMember);
    ReportError(message.GetString());
    return false;
  }
  if (!RealiseOperand(operand, false)) return false;
  if (!operand.isPointer && !UnboxOperand(operand)) return false;
  if (!operand.isPointer) {
    ReportError(kMessageAbstractMember);
    return false;
  }
  const int64_t displacement = int64_t{operand.offset} + field->offset;
  if (!FitsImmediate(displacement)) {
    ReportError(kMessageExpressionTooComplex);
    return false;
  }
  const uint32_t attributes = (operand.attributes & kAttributeConst) | field->attributes;
  if (ks_cast<KSTypedArrayPointerClass>(field->cls)) {
    if (m_nOptions & kOptionPlainSubPointers) {
      operand.offset = static_cast<int32_t>(displacement);
    } else if (!EmitBoundPointer(operand, static_cast<int32_t>(displacement), -1,
                                 static_cast<int32_t>(field->size))) {
      return false;
    }
    operand.SetClass(field->cls);
    operand.attributes = attributes;
    operand.isLValue = false;
    return true;
  }
  const int32_t type = field->code >= 0 && field->code <= 8 ? TypeCodeOfElement(field->code) : kTypeObject;
  if (type == kTypeObject) {
    m_bError = true;  // an object slot: left to the interpreter
    return false;
  }
  operand.typeCode = type;
  operand.isPointer = false;
  operand.klass = ClassOfTypeCode(type);
  operand.isLValue = true;
  operand.isLocal = false;
  operand.offset = static_cast<int32_t>(displacement);
  operand.attributes = attributes;
  return true;
}

// --- names

bool KSCompiler::CompileSymbol(Operand& operand, const char16_t* name) {
  if (LocalVariable* local = FindLocal(name)) {
    // A branch of "?:" takes the kind of the other branch when both are
    // numbers, where the interpreter keeps the kind of the branch taken.
    if (local->integerVar && m_nConditionalBranches > 0) return GiveUpIntegerVar(local);
    operand.SetLocalVariable(local);
    return true;
  }
  KSClass* own = m_pThisLocal ? m_pThisLocal->klass : nullptr;
  if (own) {
    if (auto* structure = ks_cast<KSStructuredPointerClass>(own)) {
      if (const Field* field = structure->FindField(name)) {
        operand.SetLocalVariable(m_pThisLocal);
        return CompileStructureField(operand, name, field);
      }
    }
    if (KSObject* prototype = own->GetPrototypeObject()) {
      if (KSObject* member = prototype->GetMember(m_pContext, name)) {
        Operand self(this);
        self.SetLocalVariable(m_pThisLocal);
        const bool compiled = CompileRunTimeMember(operand, self, member, name);
        if (m_pThisLocal->attributes & kAttributeConst) operand.attributes |= kAttributeConst;
        ReleaseOperand(self);
        m_pContext->ReleaseObject(member);
        return compiled;
      }
    }
    if (KSObject* member = own->GetMethodTable().Find(name)) {
      Operand self(this);
      self.SetLocalVariable(m_pThisLocal);
      SetPendingObject(self);
      SetMemberConstant(operand, member);
      operand.virtualCall = !ks_cast<KSStructuredPointerClass>(own);
      m_pContext->ReleaseObject(member);
      return true;
    }
    if (KSObject* member = own->GetMember(m_pContext, name)) {
      bool compiled = true;
      if (ks_cast<KSClass>(member)) {
        SetMemberConstant(operand, member);
      } else {
        Operand object(this);
        SetMemberConstant(object, own);
        compiled = CompileRunTimeMember(operand, object, member, name);
        ReleaseOperand(object);
      }
      m_pContext->ReleaseObject(member);
      return compiled;
    }
  }
  if (m_pContext->HasException()) {
    m_bError = true;
    return false;
  }
  if (KSClass* cls = m_pContext->GetClassByPath(name)) {
    SetMemberConstant(operand, cls);
    return true;
  }
  KSVirtualMachine* machine = m_pContext->GetMachine();
  if (KSObject* member = machine ? machine->GetMember(m_pContext, name) : nullptr) {
    bool compiled = true;
    const bool isConst = (member->GetAttributes() & kAttributeConst) != 0;
    const int32_t kind = member->GetKind();
    if (isConst && (kind == kKindNumber || kind == kKindInteger || kind == kKindBoolean)) {
      KSObject* copy = member->Duplicate(m_pContext);
      compiled = copy != nullptr;
      if (compiled) SetMemberConstant(operand, copy);
      m_pContext->ReleaseObject(copy);
      if (!compiled) m_bError = true;
    } else if (isConst && kind == kKindFunction) {
      SetMemberConstant(operand, member);
    } else {
      Operand object(this);
      SetMemberConstant(object, machine);
      compiled = CompileRunTimeMember(operand, object, member, name);
      ReleaseOperand(object);
    }
    m_pContext->ReleaseObject(member);
    return compiled;
  }
  if (m_pContext->HasException()) {
    m_bError = true;
    return false;
  }
  KSObject* value = nullptr;
  const MSystem::SString text(name);
  if (text.Compare(u"null") == 0)
    value = m_pContext->NewPointer(nullptr, nullptr);
  else if (text.Compare(u"true") == 0)
    value = m_pContext->NewBoolean(1);
  else if (text.Compare(u"false") == 0)
    value = m_pContext->NewBoolean(0);
  else if (text.Compare(u"undefined") == 0)
    value = m_pContext->NewReference(nullptr);
  if (!value) {
    const MSystem::SString message = Joined(u"自明でないシンボル '", name, u"'");
    ReportError(message.GetString());
    return false;
  }
  SetMemberConstant(operand, value);
  operand.attributes = 0;
  m_pContext->ReleaseObject(value);
  return true;
}

// --- calls

bool KSCompiler::ParseArguments(ArgumentList& arguments, KSParenthesis* group) {
  KSCodeStream stream(group, 0, -1);
  while (!stream.IsEndOfStream() && stream.PeekCode(0)) {
    arguments.push_back(std::make_unique<Operand>(this));
    if (!CompileExpression(stream, 1, *arguments.back())) return false;
    if (stream.NextOperator(Op::kComma)) continue;
    if (!stream.IsEndOfStream() && stream.PeekCode(0)) {
      ReportError(kMessageArgumentSeparator);
      return false;
    }
  }
  return true;
}

bool KSCompiler::BoxArguments(ArgumentList& arguments) {
  for (auto& argument : arguments)
    if (!BoxOperand(*argument)) return false;
  return true;
}

void KSCompiler::PushArguments(ArgumentList& arguments) {
  const auto count = static_cast<int32_t>(arguments.size());
  bool consecutive = count > 1;
  for (int32_t i = 1; i < count && consecutive; ++i) consecutive = arguments[i]->reg == arguments[0]->reg + i;
  if (consecutive) {
    Maker().EmitPushRange(static_cast<uint8_t>(arguments[0]->reg), static_cast<uint8_t>(count));
  } else {
    for (int32_t i = count - 1; i >= 0; --i) Maker().EmitPush(static_cast<uint8_t>(arguments[i]->reg));
  }
  // The count lies directly below argument 0.
  Maker().EmitLoadInteger(kAcc, count);
  Maker().EmitPush(kAcc);
}

void KSCompiler::ReleaseArguments(ArgumentList& arguments) {
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) ReleaseOperand(**it);
  arguments.clear();
}

bool KSCompiler::MatchPrototype(KSFunctionPrototype* prototype, ArgumentList& arguments) {
  const auto count = static_cast<uint32_t>(arguments.size());
  const uint32_t parameters = prototype->GetParameterCount();
  if (count > parameters && !prototype->IsVariadic()) return false;
  for (uint32_t i = count; i < parameters; ++i)
    if (!prototype->GetDefaultValue(i)) return false;
  for (uint32_t i = 0; i < count && i < parameters; ++i) {
    KSClass* parameter = prototype->GetParameterType(i);
    const Operand& argument = *arguments[i];
    if (!parameter || parameter == m_pContext->GetObjectClass()) continue;
    // A constant's value is known: the interpreter's own test.
    if (IsConstantOperand(argument) && argument.constant) {
      if (!parameter->IsAssignable(argument.constant, 0)) return false;
      continue;
    }
    // The interpreter chooses by the values: where only the value tells,
    // the call is left to it.
    if (!argument.klass) {
      m_bError = true;
      return false;
    }
    if (argument.klass == parameter || argument.klass->IsDerivedFrom(parameter)) continue;
    bool parameterIsPointer = false;
    const int32_t parameterType = TypeCodeOf(parameter, &parameterIsPointer);
    const bool primitiveParameter = parameterType != kTypeObject && !parameterIsPointer;
    const bool numeric = argument.typeCode != kTypeObject ||
                         argument.klass == m_pContext->GetNumberClass() ||
                         argument.klass == m_pContext->GetIntegerClass();
    if (!argument.isPointer && numeric && primitiveParameter) {
      // An integer parameter takes integer values only (a real does not
      // fit it, so a later prototype may).
      if (IsInteger(parameterType) && !IsInteger(argument.typeCode)) {
        if (IsConstantOperand(argument)) {
          if (!argument.constant || !argument.constant->IsInteger()) return false;
        } else if (IsReal(argument.typeCode)) {
          return false;
        } else if (argument.typeCode == kTypeObject) {
          m_bError = true;
          return false;
        }
      }
      continue;
    }
    return false;
  }
  return true;
}

KSFunctionPrototype* KSCompiler::SelectPrototype(KSFunctionObject* function, ArgumentList& arguments,
                                                 int32_t* index) {
  for (int32_t i = 0; function && i < function->GetPrototypeCount(); ++i) {
    KSFunctionPrototype* prototype = function->GetPrototype(i);
    if (prototype && MatchPrototype(prototype, arguments)) {
      if (index) *index = i;
      return prototype;
    }
  }
  return nullptr;
}

bool KSCompiler::CompileCall(Operand& result, KSParenthesis* group) {
  // A value of class Object (a member only the run time finds) is called
  // as the function object it turns out to be.
  const bool untyped = result.klass && result.klass == m_pContext->GetObjectClass() && !IsConstantOperand(result);
  if (!untyped && !ks_cast<KSFunctionClass>(result.klass)) {
    ReportError(kMessageNotAFunction);
    return false;
  }
  Operand receiver(this);
  if (Operand* pending = GetPendingObject()) {
    MoveOperand(receiver, *pending);
    ReleasePendingObject();
  } else {
    KSObject* none = m_pContext->NewPointer(nullptr, nullptr);
    SetMemberConstant(receiver, none);
    m_pContext->ReleaseObject(none);
  }
  ArgumentList arguments;
  bool compiled = ParseArguments(arguments, group);
  Operand call(this);
  if (compiled) {
    auto* function = IsConstantOperand(result) ? ks_cast<KSFunctionObject>(result.constant) : nullptr;
    compiled = function ? CompilePrototypeCall(call, receiver, function, result.virtualCall, arguments, true)
                        : CompileFunctionObjectCall(call, receiver, result, arguments);
  }
  ReleaseArguments(arguments);
  ReleaseOperand(receiver);
  if (compiled) MoveOperand(result, call);
  return compiled;
}

bool KSCompiler::CompilePrototypeCall(Operand& result, Operand& receiver, KSFunctionObject* function, bool isVirtual,
                                      ArgumentList& arguments, bool castReceiver) {
  int32_t index = 0;
  KSFunctionPrototype* prototype = SelectPrototype(function, arguments, &index);
  if (!prototype) {
    const MSystem::SString message =
        Joined(function->GetName().GetString(), u" 関数の呼び出しで引数がプロトタイプに一致しません");
    ReportError(message.GetString());
    return false;
  }
  if ((receiver.attributes & kAttributeConst) && !(prototype->GetFlags() & kPrototypeConstMethod)) {
    ReportError(kMessageConstReceiver);
    return false;
  }
  KSClass* owner = prototype->GetDefiningClass() ? prototype->GetDefiningClass() : function->GetOwnerClass();
  // As the interpreter's call: a method of "Structure" itself sees the
  // receiver as it is (a view cast to the empty Structure has no bytes, and
  // its equals would find every value equal).
  if (castReceiver && ks_cast<KSStructuredPointerClass>(owner) && owner != m_pContext->GetBuiltinClass(kBuiltinStructure) &&
      !CastOperand(receiver, owner, false))
    return false;
  if (IsConstantOperand(receiver) && prototype->GetCallback()) {
    if (auto* cls = ks_cast<KSClass>(receiver.constant)) {
      if (CompileMathIntrinsic(cls, result, prototype, arguments)) return true;
      if (m_bError) return false;
    }
  }
  // A script function (or an override that may be one) runs through the host.
  if (isVirtual || !prototype->GetCallback()) NoteSlowPass();
  if (!BoxOperand(receiver) || !BoxArguments(arguments)) return false;
  FlushAndResetCache();
  EmitPositionRecord(u"__nks_set_currrent_position");
  const auto count = static_cast<int32_t>(arguments.size());
  const TemporaryState saved = PushTemporaries();
  // The objects the pushed temporaries own, by slot: a direct call records
  // them for the walk that releases a failed run's references (the host's
  // call turned a failure below into an exception this code returned
  // through; a direct callee's failure ends every frame at once).
  uint64_t ownedSlots = 0;
  bool pointerHeld = false;
  for (Operand* op = m_pOperands; op; op = op->next) {
    if (!op->inRegister || op->releaseRegister < kFirstTemporary) continue;
    const int32_t q = op->releaseRegister;
    if (!(saved.map[q >> 3] & (1u << (q & 7)))) continue;
    if (!op->ownsObjectReference || q - kFirstTemporary >= 64)
      pointerHeld = true;
    else
      ownedSlots |= uint64_t{1} << (q - kFirstTemporary);
  }
  // A virtual call may go straight to the compiled entry of the member the
  // receiver's class resolves to at run time, under the same rules.
  const bool direct = isVirtual || (!prototype->GetCallback() && !prototype->IsSynchronized() &&
                                    static_cast<uint32_t>(count) == prototype->GetParameterCount());
  if (direct && m_pCurrentCode && !pointerHeld) {
    // A call of the function itself that the helper can make straight (a
    // virtual one only when every parameter is bound and it is not
    // synchronized).
    if (prototype == m_pCurrentPrototype && !prototype->IsSynchronized() &&
        static_cast<uint32_t>(count) == prototype->GetParameterCount())
      m_bDirectSelfCall = true;
    if (ownedSlots) {
      // A frame record of the slots kind: the pushed block, the link, the
      // kind, the mask of owned slots.
      Maker().EmitLoadImmediate(kAcc, ownedSlots);
      Maker().EmitPush(kAcc);
      Maker().EmitLoadInteger(kAcc, kFrameKindOwnedSlots);
      Maker().EmitPush(kAcc);
      Maker().EmitPush(kYp);
      Maker().EmitAddImmediate(kAcc, kSp, 24);
      Maker().EmitPush(kAcc);
      Maker().EmitAddImmediate(kYp, kSp, 8);
    }
    // A call that may go straight to the callee's compiled entry; the
    // helper makes the host's call instead when it cannot (its result in
    // r1). Both leave the stack as pushed: count, arguments, receiver,
    // prototype.
    if (isVirtual) {
      Maker().EmitLoadImmediate(kAcc, HostWord(function->GetName().GetString()));
      Maker().EmitPush(kAcc);
      Maker().EmitLoadInteger(kAcc, index);
    } else {
      Maker().EmitLoadImmediate(kAcc, HostWord(prototype));
    }
    Maker().EmitPush(kAcc);
    Maker().EmitPush(static_cast<uint8_t>(receiver.reg));
    PushArguments(arguments);
    Maker().EmitNakedCall(isVirtual ? u"__nks_call_virtual_enter" : u"__nks_call_compiled_enter");
    // A jump tests bit 0 only: the entry is compared with 0 first.
    constexpr uint8_t kEntryTest = kFirstCacheRegister + 1;
    Maker().EmitMove(kEntryTest, kAcc);
    EmitOp3(kOpCompareNotEqual, kEntryTest, kZero);
    const uint32_t toHost = Maker().EmitJumpIfFalse(kEntryTest);
    Maker().EmitAddSP(8);
    Maker().EmitLoad(kTp, kWidth64, kSp, 8 * count, -1);
    Maker().EmitBytes2(kOpCallRegister, kAcc);
    // The callee gives back this, sp and bp; the call's position, the
    // depth and the result go through the helper.
    Maker().EmitPush(kAcc);
    Maker().EmitLoadInteger(kFirstCacheRegister, m_nCurrentPosition);
    Maker().EmitPush(kFirstCacheRegister);
    Maker().EmitLoadImmediate(kFirstCacheRegister, HostWord(m_pCurrentCode));
    Maker().EmitPush(kFirstCacheRegister);
    Maker().EmitNakedCall(isVirtual ? u"__nks_call_virtual_leave" : u"__nks_call_compiled_leave");
    Maker().EmitAddSP(24);
    const uint32_t toEnd = Maker().EmitJump(0);
    Maker().PatchJump(toHost, Maker().GetCodePosition());
    Maker().EmitMove(kAcc, kFirstCacheRegister);
    Maker().EmitAddSP(8);
    Maker().PatchJump(toEnd, Maker().GetCodePosition());
    Maker().EmitAddSP(8 * count + (isVirtual ? 24 : 16));
    if (ownedSlots) {
      Maker().EmitLoad(kYp, kWidth64, kSp, 8, -1);
      Maker().EmitAddSP(32);
    }
  } else {
  PushArguments(arguments);
  Maker().EmitPush(static_cast<uint8_t>(receiver.reg));
  if (isVirtual) {
    Maker().EmitLoadInteger(kAcc, index);
    Maker().EmitPush(kAcc);
    Maker().EmitLoadImmediate(kAcc, HostWord(function->GetName().GetString()));
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(u"__nks_call_function_virtual");
    Maker().EmitAddSP(8 * count + 32);
  } else {
    Maker().EmitLoadImmediate(kAcc, HostWord(prototype));
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(u"__nks_call_function_proto");
    Maker().EmitAddSP(8 * count + 24);
  }
  }
  PopTemporaries(saved);
  Maker().EmitPush(kAcc);
  ReleaseArguments(arguments);
  ReleaseOperand(receiver);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  ReleaseOperand(result);
  SetOwnedObject(result, prototype->GetReturnType(), t);
  Maker().EmitPop(static_cast<uint8_t>(t));
  EmitExceptionCheck(true);
  return true;
}

bool KSCompiler::CompileFunctionObjectCall(Operand& result, Operand& receiver, Operand& function,
                                           ArgumentList& arguments) {
  auto* functionClass = ks_cast<KSFunctionClass>(function.klass);
  KSFunctionPrototype* prototype = functionClass ? functionClass->GetPrototype() : nullptr;
  KSClass* returnClass = prototype ? prototype->GetReturnType() : nullptr;
  NoteSlowPass();  // the function is known only at run time
  if (!BoxOperand(receiver) || !BoxOperand(function) || !BoxArguments(arguments)) return false;
  FlushAndResetCache();
  if (GetTemporaryCount() + 2 > kTemporaryLimit - kFirstTemporary) {
    ReportError(kMessageExpressionTooComplex);
    return false;
  }
  EmitPositionRecord(u"__nks_set_currrent_position");
  const auto count = static_cast<int32_t>(arguments.size());
  const TemporaryState saved = PushTemporaries();
  PushArguments(arguments);
  Maker().EmitPush(static_cast<uint8_t>(receiver.reg));
  Maker().EmitPush(static_cast<uint8_t>(function.reg));
  Maker().EmitNakedCall(u"__nks_call_function_obj");
  Maker().EmitAddSP(8 * count + 24);
  PopTemporaries(saved);
  Maker().EmitPush(kAcc);
  ReleaseArguments(arguments);
  ReleaseOperand(function);
  ReleaseOperand(receiver);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  ReleaseOperand(result);
  SetOwnedObject(result, returnClass, t);
  Maker().EmitPop(static_cast<uint8_t>(t));
  EmitExceptionCheck(false);
  return true;
}

bool KSCompiler::CompileMathIntrinsic(KSClass* receiverClass, Operand& result, KSFunctionPrototype* prototype,
                                      ArgumentList& arguments) {
  if (!ks_cast<KSMathClass>(receiverClass) || !prototype) return false;
  const MathRow* row = nullptr;
  for (const MathRow& candidate : kMathRows)
    if (candidate.function == prototype->GetCallback()) row = &candidate;
  if (!row || static_cast<int32_t>(arguments.size()) < row->arity) return false;
  // Constants: the function itself computes the value now.
  bool constant = true;
  KSObject* values[2] = {};
  for (int32_t i = 0; i < row->arity; ++i) {
    double ignored = 0;
    const Operand& argument = *arguments[i];
    constant = constant && IsConstantOperand(argument) && argument.constant && argument.constant->AsDouble(ignored);
    values[i] = argument.constant;
  }
  if (constant) {
    KSObject* value = row->function(m_pContext, prototype->GetUserWord(), nullptr, values, row->arity);
    if (!value) {
      m_bError = true;
      return false;
    }
    ReleaseOperand(result);
    SetMemberConstant(result, value);
    result.attributes = 0;
    m_pContext->ReleaseObject(value);
    ReleaseArguments(arguments);
    return true;
  }
  // The machine has no instruction giving log10's or atan's double to the
  // last bit (log times 1/ln 10 and atan2(x, 1) are an ulp off at times):
  // those are called.
  if (row->kind == MathKind::kLog10 || row->kind == MathKind::kAtan) return false;
  KSClass* number = m_pContext->GetNumberClass();
  for (int32_t i = 0; i < row->arity; ++i) {
    Operand& argument = *arguments[i];
    if (!RealiseOperand(argument, true) || !UnboxOperand(argument) || !CastOperand(argument, number, false) ||
        !TakeOwnRegister(argument))
      return false;
  }
  const auto x = static_cast<uint8_t>(arguments[0]->reg);
  const auto y = row->arity > 1 ? static_cast<uint8_t>(arguments[1]->reg) : x;
  const bool integral = row->kind == MathKind::kFloor || row->kind == MathKind::kRint;
  const int32_t t = integral || row->kind == MathKind::kRound ? AllocateTemporary() : kAcc;
  const int32_t u = integral && t >= 0 ? AllocateTemporary() : t;
  if (u < 0) {
    if (t >= 0) FreeTemporary(t);
    return false;
  }
  const auto tr = static_cast<uint8_t>(t), ur = static_cast<uint8_t>(u);
  switch (row->kind) {
    case MathKind::kAbs: Maker().EmitMathOp(kMathAbs, x, x); break;
    case MathKind::kAcos: Maker().EmitMathOp(kMathAcos, x, x); break;
    case MathKind::kAsin: Maker().EmitMathOp(kMathAsin, x, x); break;
    case MathKind::kAtan2: Maker().EmitMathOp(kMathAtan, x, y); break;
    case MathKind::kCos: Maker().EmitMathOp(kMathCos, x, x); break;
    case MathKind::kSin: Maker().EmitMathOp(kMathSin, x, x); break;
    case MathKind::kTan: Maker().EmitMathOp(kMathTan, x, x); break;
    case MathKind::kLog: Maker().EmitMathOp(kMathLog, x, x); break;
    case MathKind::kMax:
    case MathKind::kMin:
      // As the interpreter: x when x > y (x < y for min), else y, so NaN
      // and equal zeros give y; y takes x where acc is all ones.
      Maker().EmitMove(kAcc, y);
      EmitOp3(row->kind == MathKind::kMax ? kOpRealCompareLess : kOpRealCompareGreater, kAcc, x);
      Maker().EmitBytes4(kOpMaskMove, y, x, kAcc);
      break;
    case MathKind::kPow: Maker().EmitMathOp(kMathPow, x, y); break;
    case MathKind::kSqrt: Maker().EmitMathOp(kMathSqrt, x, x); break;
    case MathKind::kFloor:
    case MathKind::kRint:
      // Through a 64-bit integer, with x's sign (a zero result keeps it),
      // and only where |x| < 2^52: larger values, infinities and NaN are
      // their own result.
      Maker().EmitMove(tr, x);
      if (row->kind == MathKind::kFloor)
        Maker().EmitMathOp(kMathFloor, tr, tr);
      else
        EmitOp3(kOpConvertToInteger, tr, tr);
      EmitOp3(kOpConvertToReal, tr, tr);
      Maker().EmitMathOp(kMathAbs, tr, tr);
      Maker().EmitLoadImmediate(kAcc, uint64_t{1} << 63);
      Maker().EmitBytes4(kOpMaskMove, tr, x, kAcc);
      Maker().EmitMove(kAcc, x);
      Maker().EmitMathOp(kMathAbs, kAcc, kAcc);
      Maker().EmitLoadReal(ur, 4503599627370496.0);
      EmitOp3(kOpRealCompareLess, kAcc, ur);
      Maker().EmitBytes4(kOpMaskMove, x, tr, kAcc);
      break;
    case MathKind::kRound:
      // 2^63 and above give the largest long, as the interpreter's.
      Maker().EmitLoadReal(tr, 9223372036854775808.0);
      Maker().EmitMove(kAcc, x);
      EmitOp3(kOpRealCompareGreaterEqual, kAcc, tr);
      EmitOp3(kOpConvertToInteger, x, x);
      Maker().EmitLoadImmediate(tr, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
      Maker().EmitBytes4(kOpMaskMove, x, tr, kAcc);
      break;
    default: break;
  }
  if (u != kAcc && u != t) FreeTemporary(u);
  if (t != kAcc) FreeTemporary(t);
  ReleaseOperand(result);
  MoveOperand(result, *arguments[row->kind == MathKind::kMax || row->kind == MathKind::kMin ? 1 : 0]);
  result.SetClass(row->kind == MathKind::kRound ? m_pContext->GetIntegerClass() : number);
  result.attributes = 0;
  ReleaseArguments(arguments);
  return true;
}

// --- new

bool KSCompiler::CompileNew(Operand& operand, KSCodeStream& stream) {
  KSObject* type = m_pContext->ReadTypeName(stream);
  if (!type) {
    if (m_pContext->HasException())
      m_bError = true;
    else
      ReportError(kMessageBadNewType);
    return false;
  }
  int32_t brackets = 0;
  KSParenthesis* first = nullptr;
  while (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kSquare)) {
    if (brackets++ == 0) first = group;
  }
  ArgumentList arguments;
  bool compiled = true;
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound)) compiled = ParseArguments(arguments, group);
  auto* cls = ks_cast<KSClass>(type);
  if (compiled && !cls) m_bError = true;  // not a class: left to the interpreter
  compiled = compiled && cls;
  const auto count = static_cast<int32_t>(arguments.size());
  bool built = false;
  if (compiled && brackets == 0 && count <= 1) {
    compiled = CompileInlinePointer(operand, cls, arguments, built);
  }
  if (compiled && brackets == 0 && !built) {
    const bool pointer = ks_cast<KSTypedArrayPointerClass>(cls) != nullptr;
    if (!pointer && cls->GetConstructor()) NoteSlowPass();  // runs the script constructor
    compiled = BoxArguments(arguments);
    if (compiled) {
      FlushAndResetCache();
      const TemporaryState saved = PushTemporaries();
      PushArguments(arguments);
      Maker().EmitLoadImmediate(kAcc, HostWord(cls));
      Maker().EmitPush(kAcc);
      Maker().EmitNakedCall(pointer ? u"__nks_new_Pointer" : u"__nks_new_Object");
      Maker().EmitAddSP(8 * count + 16);
      PopTemporaries(saved);
      Maker().EmitPush(kAcc);
      ReleaseArguments(arguments);
      const int32_t t = AllocateTemporary();
      const int32_t q = pointer && t >= 0 ? AllocateTemporary() : t;
      compiled = q >= 0;
      if (compiled) {
        ReleaseOperand(operand);
        SetOwnedObject(operand, cls, t);
        Maker().EmitPop(static_cast<uint8_t>(t));
        if (pointer) {
          // A machine pointer and its pointer reference.
          operand.SetClass(cls);
          operand.releaseRegister = q;
          operand.ownsObjectReference = false;
          Maker().EmitMove(static_cast<uint8_t>(q), static_cast<uint8_t>(t));
        }
        EmitExceptionCheck(false);
      }
    }
  } else if (compiled && brackets > 0 && ArrayDimensions(cls) + brackets > kMaxArrayDimensions) {
    ReportError(kMessageArrayDimensions);  // raised by the interpreter
    compiled = false;
  } else if (compiled && brackets > 0) {
    KSVirtualMachine* machine = m_pContext->GetMachine();
    KSClass* element = machine ? machine->GetArrayClass(cls, brackets - 1) : nullptr;
    KSClass* array = machine ? machine->GetArrayClass(cls, brackets) : nullptr;
    compiled = element && array;
    if (!compiled) m_bError = true;
    if (compiled && first->GetCodeCount() > 0) {
      Operand length(this);
      KSCodeStream inner(first, 0, -1);
      compiled = CompileExpression(inner, 0, length) && RealiseOperand(length, false) && UnboxOperand(length);
      // Only an integer is a length: other values are read by the
      // interpreter (a real, a boolean or an object).
      if (compiled && (length.isPointer || !IsInteger(length.typeCode))) {
        m_bError = true;
        compiled = false;
      }
      if (compiled) {
        Maker().EmitPush(static_cast<uint8_t>(length.reg));
        Maker().EmitLoadImmediate(kAcc, HostWord(element));
        Maker().EmitPush(kAcc);
        Maker().EmitNakedCall(u"__nks_new_Array");
        Maker().EmitAddSP(16);
        Maker().EmitPush(kAcc);
        ReleaseOperand(length);
        Maker().EmitPop(kAcc);
      }
    } else if (compiled) {
      // No length: no limit.
      Maker().EmitLoadInteger(kAcc, 0x7FFFFFFF);
      Maker().EmitPush(kAcc);
      Maker().EmitLoadImmediate(kAcc, HostWord(element));
      Maker().EmitPush(kAcc);
      Maker().EmitNakedCall(u"__nks_new_Array");
      Maker().EmitAddSP(16);
    }
    const int32_t t = compiled ? AllocateTemporary() : -1;
    compiled = t >= 0;
    if (compiled) {
      Maker().EmitMove(static_cast<uint8_t>(t), kAcc);
      ReleaseOperand(operand);
      SetOwnedObject(operand, array, t);
    }
  }
  ReleaseArguments(arguments);
  m_pContext->ReleaseObject(type);
  return compiled;
}

// A pointer built without its constructor, when the constructor entry
// the arguments select allows: a fresh buffer of a size known here (a
// structure only without default field values, which the buffer would
// lack), or a view of a pointer argument checked for the class's
// alignment. built stays false for every other case.
bool KSCompiler::CompileInlinePointer(Operand& operand, KSClass* cls, ArgumentList& arguments, bool& built) {
  auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(cls);
  if (!pointerClass) return true;
  auto* structure = ks_cast<KSStructuredPointerClass>(cls);
  KSFunctionObject* constructor = cls->GetConstructor();
  KSFunctionPrototype* prototype = constructor ? SelectPrototype(constructor, arguments, nullptr) : nullptr;
  KSNativeFunction entry = prototype ? prototype->GetCallback() : nullptr;
  if (!entry) return true;
  const KSPointerConstructor kind = structure ? StructureConstructorOf(entry) : TypedPointerConstructorOf(entry);
  if (kind == KSPointerConstructor::kLength) {
    // The count as the constructor reads it: a structure's defaults to
    // one, a negative one makes an empty buffer. A count known only at
    // run time, or a size the constructor would refuse, is left to it.
    if (structure && structure->GetDefaultImage().GetLength() != 0) return true;
    int64_t n = 1;
    if (!arguments.empty()) {
      const Operand& argument = *arguments[0];
      KSObject* value = IsConstantOperand(argument) ? argument.constant : nullptr;
      if (!value || !value->IsInteger() || !value->AsInteger(n) || n < INT32_MIN || n > INT32_MAX) return true;
    }
    const uint64_t size = structure ? structure->GetStructureSize() : pointerClass->GetElementSize();
    const uint64_t bytes = n > 0 ? static_cast<uint64_t>(n) * size : 0;
    if (bytes > static_cast<uint64_t>(kMaxBufferBytes)) return true;
    const int32_t t = AllocateTemporary();
    const int32_t q = t >= 0 ? AllocateTemporary() : -1;
    if (q < 0) return false;
    Maker().EmitLoadInteger(kAcc, static_cast<int64_t>(bytes));
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(u"__nks_create_pointer");
    Maker().EmitAddSP(8);
    Maker().EmitMove(static_cast<uint8_t>(t), kAcc);
    Maker().EmitMove(static_cast<uint8_t>(q), kAcc);
    ReleaseOperand(operand);
    SetOwnedObject(operand, cls, t);
    operand.SetClass(cls);
    operand.releaseRegister = q;
    operand.ownsObjectReference = false;
    // Memory refused: the exception at once, not a null pointer used on.
    EmitExceptionCheck(false);
    built = true;
    return true;
  }
  if (kind != KSPointerConstructor::kPointer || arguments.size() != 1) return true;
  Operand& argument = *arguments[0];
  if (!RealiseOperand(argument, true) || !UnboxOperand(argument) || !TakeOwnRegister(argument)) return false;
  const auto r = static_cast<uint8_t>(argument.reg);
  if (argument.offset != 0) Maker().EmitAddImmediate(r, r, argument.offset);
  argument.offset = 0;
  MoveOperand(operand, argument);
  operand.SetClass(cls);
  operand.attributes = 0;
  operand.isLValue = operand.isLocal = false;
  operand.local = nullptr;
  EmitAlignmentCheck(r, structure ? structure->GetStructureAlignment() : pointerClass->GetElementAlignment());
  built = true;
  return true;
}

// --- the conditional

bool KSCompiler::CompileConditional(Operand& operand, KSCodeStream& stream) {
  struct Branches {
    int32_t& depth;
    ~Branches() { --depth; }
  } branches{++m_nConditionalBranches};
  ReleasePendingObject();  // before the branches, as for "&&"
  if (!ConvertToBoolean(operand)) return false;
  const auto c = static_cast<uint8_t>(operand.reg);
  FlushAndResetCache();
  const uint32_t toSecond = Maker().EmitJumpIfFalse(c);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  const auto tr = static_cast<uint8_t>(t);
  Operand branch(this);
  if (!CompileExpression(stream, 2, branch) || !RealiseOperand(branch, true) || !UnboxOperand(branch) ||
      !TakeOwnRegister(branch) || !GiveOwnReference(branch))
    return false;
  operand.typeCode = branch.typeCode;
  operand.isPointer = branch.isPointer;
  operand.attributes = branch.attributes;
  operand.klass = branch.klass;
  operand.local = nullptr;
  operand.offset = 0;
  Maker().EmitMove(c, static_cast<uint8_t>(branch.reg));
  if (branch.releaseRegister >= 0) {
    operand.releaseRegister = t;
    operand.ownsObjectReference = branch.ownsObjectReference;
    Maker().EmitMove(tr, static_cast<uint8_t>(branch.releaseRegister));
    if (branch.releaseRegister != branch.reg) FreeTemporary(branch.releaseRegister);
    branch.releaseRegister = -1;
  }
  ReleasePendingObject();  // held on this path only
  FlushAndResetCache();
  const uint32_t toEnd = Maker().EmitJump(0);
  ReleaseOperand(branch);
  Maker().PatchJump(toSecond, Maker().GetCodePosition());
  if (!stream.NextOperator(Op::kColon)) {
    ReportError(kMessageNoColon);
    return false;
  }
  Operand second(this);
  if (!CompileExpression(stream, 4, second) || !RealiseOperand(second, true) || !UnboxOperand(second) ||
      !TakeOwnRegister(second) || !GiveOwnReference(second))
    return false;
  const int32_t u = operand.typeCode, o = second.typeCode;
  const auto s = static_cast<uint8_t>(second.reg);
  // Left to the interpreter, whose result keeps the kind of the branch
  // taken: a truth value against a number (the register's all ones read
  // as the integer -1, or an integer 1 as a truth value). Only as the
  // condition of a following "?" ("f ? 1 : g ? 2 : 3" groups to the left)
  // do both read alike: zero or not.
  KSClass* truth = m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
  KSCode* next = stream.IsEndOfStream() ? nullptr : stream.PeekCode(0);
  const bool condition = next && next->GetKind() == KSCode::kOperator &&
                         static_cast<KSCodeOperator*>(next)->GetCode() == Op::kQuestion;
  if (!operand.isPointer && !second.isPointer && (operand.klass == truth) != (second.klass == truth) &&
      !condition) {
    ReleaseOperand(second);
    return LeaveToInterpreter();
  }
  bool matched = false;
  if (!operand.isPointer && IsInteger(u)) {
    matched = !second.isPointer && IsInteger(o);
    if (matched && u != o) {
      const int32_t wider = WiderInteger(u, o);
      operand.klass = ClassOfTypeCode(wider);
      operand.typeCode = wider;
    }
    if (matched) Maker().EmitMove(c, s);
  } else if (!operand.isPointer && IsReal(u)) {
    matched = !second.isPointer && (IsInteger(o) || IsReal(o));
    if (matched && IsInteger(o))
      EmitOp3(kOpConvertToReal, c, s);
    else if (matched)
      Maker().EmitMove(c, s);
  } else {
    matched = second.isPointer == operand.isPointer && second.typeCode == u && second.klass == operand.klass &&
              (second.releaseRegister >= 0) == (operand.releaseRegister >= 0) &&
              (second.releaseRegister < 0 || second.ownsObjectReference == operand.ownsObjectReference);
    if (matched) {
      Maker().EmitMove(c, s);
      if (second.releaseRegister >= 0) {
        Maker().EmitMove(tr, static_cast<uint8_t>(second.releaseRegister));
        if (second.releaseRegister != second.reg) FreeTemporary(second.releaseRegister);
        second.releaseRegister = -1;
      }
    }
  }
  if (!matched) {
    ReportError(kMessageBranchMismatch);
    return false;
  }
  ReleaseOperand(second);
  ReleasePendingObject();
  FlushAndResetCache();
  Maker().PatchJump(toEnd, Maker().GetCodePosition());
  if (operand.releaseRegister < 0) FreeTemporary(t);
  return true;
}

// --- indexing

bool KSCompiler::CompileElementAccess(Operand& array, Operand& index) {
  if (auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(array.klass)) {
    if (!RealiseOperand(array, false) || !UnboxOperand(array)) return false;
    const bool structure = ks_cast<KSStructuredPointerClass>(pointerClass) != nullptr;
    const int64_t size = pointerClass->GetElementSize();
    const int32_t elementType = structure ? kTypeObject : TypeCodeOfElement(pointerClass->GetElementType());
    if (IsConstantOperand(index)) {
      int64_t k = 0;
      if (!index.constant || !index.constant->AsInteger(k)) {
        ReportError(kMessageBadPointerIndex);
        return false;
      }
      // A negative index raises in the interpreter: the function stays
      // there. In 64 bits: what does not fit the immediate is refused, not
      // cut.
      if (k < 0) return LeaveToInterpreter();
      const bool small = k <= (int64_t{1} << 32);
      const int64_t displacement = small ? k * size + array.offset : 0;
      if (!small || !FitsImmediate(displacement)) {
        ReportError(kMessageExpressionTooComplex);
        return false;
      }
      ReleaseOperand(index);
      if (!structure) {
        array.typeCode = elementType;
        array.isPointer = false;
        array.klass = ClassOfTypeCode(elementType);
        array.isLValue = true;
        array.isLocal = false;
        array.offset = static_cast<int32_t>(displacement);
        return true;
      }
      if (m_nOptions & kOptionPlainSubPointers) {
        array.offset = static_cast<int32_t>(displacement);
        return true;
      }
      return EmitBoundPointer(array, static_cast<int32_t>(displacement), -1, static_cast<int32_t>(size));
    }
    if (!RealiseOperand(index, true) || !UnboxOperand(index)) return false;
    if (!index.isPointer && IsInteger(index.typeCode)) {
      if (!RealiseOperand(array, true) || !TakeOwnRegister(array) || !TakeOwnRegister(index)) return false;
      const auto a = static_cast<uint8_t>(array.reg), i = static_cast<uint8_t>(index.reg);
      // The interpreter raises for an index below 0 or from 2^32 on; the
      // scaled index must not carry into the pointer's mapping word (it
      // would address another mapping).
      EmitIndexRangeCheck(i);
      switch (size) {
        case 0:
        case 1: break;
        case 2: Maker().EmitBytes4(kOpShiftLeftImmediate, i, i, 1); break;
        case 4: Maker().EmitBytes4(kOpShiftLeftImmediate, i, i, 2); break;
        case 8: Maker().EmitBytes4(kOpShiftLeftImmediate, i, i, 3); break;
        case 16: Maker().EmitBytes4(kOpShiftLeftImmediate, i, i, 4); break;
        default: Maker().EmitMulImmediate(i, i, static_cast<int32_t>(size)); break;
      }
      EmitIndexCarryCheck(a, i, array.offset);
      bool compiled = true;
      if (!structure) {
        EmitOp3(kOpAdd, a, i);
        array.typeCode = elementType;
        array.isPointer = false;
        array.klass = ClassOfTypeCode(elementType);
        array.isLValue = true;
        array.isLocal = false;
      } else if (m_nOptions & kOptionPlainSubPointers) {
        EmitOp3(kOpAdd, a, i);
      } else {
        compiled = EmitBoundPointer(array, array.offset, i, static_cast<int32_t>(size));
      }
      ReleaseOperand(index);
      return compiled;
    }
  }
  if (!RealiseOperand(array, false) || !BoxOperand(array) || !RealiseOperand(index, false) || !BoxOperand(index))
    return false;
  KSClass* elementClass = nullptr;
  if (auto* arrayClass = ks_cast<KSGenericArrayClass>(array.klass))
    elementClass = arrayClass->GetElementClass();
  else if (auto* mapClass = ks_cast<KSGenericHashMapClass>(array.klass))
    elementClass = mapClass->GetValueClass();
  Maker().EmitPush(static_cast<uint8_t>(index.reg));
  Maker().EmitPush(static_cast<uint8_t>(array.reg));
  Maker().EmitNakedCall(u"__nks_get_element_as");
  Maker().EmitAddSP(16);
  Maker().EmitPush(kAcc);
  ReleaseOperand(index);
  ReleaseOperand(array);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  SetOwnedObject(array, elementClass, t);
  array.isObjectElement = true;
  Maker().EmitPop(static_cast<uint8_t>(t));
  EmitExceptionCheck(false);
  return true;
}

}  // namespace Kavren
