// Conversions and references of Kavren::KSCompiler's operands: bringing a
// value into a register, unboxing and boxing, truth values, owning a
// reference, casts (at compile time, inline or through the run time),
// assignment to an lvalue and copies for postfix operators. They decide
// where compiled code holds references to Kavren objects.
#include <cstring>
#include <string>

#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "kavren/ks_string.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

namespace {

int32_t OperatorOf(const KSCode* code) {
  return code && code->GetKind() == KSCode::kOperator ? static_cast<const KSCodeOperator*>(code)->GetCode() : -1;
}

// How the codes (groups searched too) change the variable of the name:
// kChangeStep for "++" or "--" next to it, kChangeCompound for a compound
// assignment after it, kChangeAssign for "=" after it other than its
// declaration's (the name right after a type keyword). Names are compared
// whatever scope they are in.
constexpr uint32_t kChangeStep = 1, kChangeCompound = 2, kChangeAssign = 4;
uint32_t ChangesOfName(const KSParenthesis* group, const char16_t* name) {
  uint32_t changes = 0;
  const uint32_t count = group ? group->GetCodeCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const KSCode* code = group->GetCodeAt(i);
    if (!code) continue;
    if (code->GetKind() == KSCode::kGroup) {
      changes |= ChangesOfName(static_cast<const KSParenthesis*>(code), name);
      continue;
    }
    if (code->GetKind() != KSCode::kSymbol ||
        static_cast<const KSCodeSymbol*>(code)->GetName().Compare(name ? name : u"") != 0)
      continue;
    const KSCode* before = i > 0 ? group->GetCodeAt(i - 1) : nullptr;
    const int32_t prefix = OperatorOf(before), after = OperatorOf(i + 1 < count ? group->GetCodeAt(i + 1) : nullptr);
    if (prefix == KSCodeOperator::kIncrement || prefix == KSCodeOperator::kDecrement ||
        after == KSCodeOperator::kIncrement || after == KSCodeOperator::kDecrement)
      changes |= kChangeStep;
    const bool declared = before && before->GetKind() == KSCode::kControl &&
                          static_cast<const KSCodeControl*>(before)->GetCode() >= KSCodeControl::kVar &&
                          static_cast<const KSCodeControl*>(before)->GetCode() <= KSCodeControl::kDouble;
    if (after == KSCodeOperator::kAssign && !declared) changes |= kChangeAssign;
    if (KSCodeOperator::IsAssignment(after) && after != KSCodeOperator::kAssign) changes |= kChangeCompound;
  }
  return changes;
}

// The opcodes by their names in the instruction list.
using enum ZCSMirel2Processor::Opcode;

// Constant registers.
constexpr uint8_t kFill = ZCSMirel2Processor::REG_FILL;
constexpr uint8_t kLow32 = ZCSMirel2Processor::REG_FFFFFFFF;
constexpr uint8_t kLow16 = ZCSMirel2Processor::REG_FFFF;
constexpr uint8_t kLow8 = ZCSMirel2Processor::REG_FF;

constexpr const char16_t* kMessageConstTarget = u"代入先が const 修飾されています";
constexpr const char16_t* kMessageNotLValue = u"代入先が左辺式ではありません";
constexpr const char16_t* kMessageNotAPointer = u"ポインタへの不正な代入です";
constexpr const char16_t* kMessageBadPointerLocal = u"不正なポインタへの代入です";
constexpr const char16_t* kMessageBadPointerImmediate = u"不正なポインタ即値です";
constexpr const char16_t* kMessageBadIntegerImmediate = u"不正な整数即値です";
constexpr const char16_t* kMessageBadRealImmediate = u"不正な数値即値です";
constexpr const char16_t* kMessageBadObjectImmediate = u"不正なオブジェクト即値です";

uint64_t HostWord(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

bool IsInteger(int32_t typeCode) { return typeCode >= KSCompiler::kTypeInt8 && typeCode <= KSCompiler::kTypeInt64; }
bool IsReal(int32_t typeCode) { return typeCode == KSCompiler::kTypeFloat || typeCode == KSCompiler::kTypeDouble; }

const char16_t* NameOf(KSClass* cls) { return cls ? cls->GetName().GetString() : u""; }

// A null pointer constant: no object, a pointer without buffer or data,
// or a data address that is 0 with the position.
bool IsNullPointerConstant(KSObject* constant) {
  if (!constant || !constant->GetObject()) return true;
  auto* pointer = ks_cast<KSTypedArrayPointer>(constant);
  if (!pointer) return false;
  KSArrayBuffer* buffer = pointer->GetBuffer();
  return !buffer || !buffer->GetMemory() || HostWord(buffer->GetMemory()) + pointer->GetPosition() == 0;
}

// A number constant that the run time's boxing makes again exactly: a
// real, or an integer of the 64-bit kind its integers are.
bool IsBoxableNumber(KSObject* constant) {
  // Exact classes: a truth value is a KSNumber too.
  const ZSLRuntimeClass* kind = constant ? constant->GetRuntimeClass() : nullptr;
  if (kind == &KSNumber::m_RuntimeClass) return true;
  return kind == &KSInteger::m_RuntimeClass && static_cast<KSInteger*>(constant)->GetTypeIndex() == kIntegerInt64;
}

// Operand type code of an integer class's type index.
int32_t TypeCodeOfIntegerIndex(int32_t index) {
  static constexpr int32_t kCodes[8] = {KSCompiler::kTypeInt8,  KSCompiler::kTypeInt8,  KSCompiler::kTypeUint8,
                                        KSCompiler::kTypeInt16, KSCompiler::kTypeUint16, KSCompiler::kTypeInt32,
                                        KSCompiler::kTypeUint32, KSCompiler::kTypeInt64};
  return index >= 0 && index < 8 ? kCodes[index] : KSCompiler::kTypeInt64;
}

}  // namespace

// --- small mappings

uint8_t KSCompiler::Operand::GetMemoryWidth() const { return isPointer ? kWidth64 : WidthOf(typeCode); }

// A float local keeps the whole double in its 8-byte slot, as the
// interpreter's float variables do (they are not rounded to single).
uint8_t KSCompiler::LocalVariable::GetMemoryWidth() const {
  return isPointer || typeCode == kTypeFloat ? kWidth64 : WidthOf(typeCode);
}

// Element codes 0 uint8, 1 int8, 2 uint16, 3 int16, 4 uint32, 5 int32 swap
// pairwise into operand codes; 6 to 8 stay; 9 is a structure.
int32_t KSCompiler::TypeCodeOfElement(int32_t element) {
  static constexpr int32_t kFromElement[10] = {1, 0, 3, 2, 5, 4, 6, 7, 8, kTypeObject};
  return element >= 0 && element < 10 ? kFromElement[element] : kTypeObject;
}

KSClass* KSCompiler::ClassOfTypeCode(int32_t typeCode) const {
  static constexpr KSBuiltinClass kClasses[9] = {kBuiltinByte, kBuiltinChar, kBuiltinShort, kBuiltinChar, kBuiltinInt,
                                                 kBuiltinLong, kBuiltinLong,  kBuiltinFloat, kBuiltinDouble};
  if (typeCode < 0 || typeCode > kTypeDouble) return m_pContext->GetObjectClass();
  return m_pContext->GetBuiltinClass(kClasses[typeCode]);
}

void KSCompiler::Operand::SetLocalVariable(LocalVariable* variable) {
  if (constant) owner->m_pContext->ReleaseObject(constant);
  constant = nullptr;
  local = variable;
  typeCode = variable->typeCode;
  attributes = variable->attributes;
  isPointer = variable->isPointer;
  isLValue = isLocal = true;
  isObjectElement = false;
  inRegister = inCacheRegister = false;
  ownsObjectReference = true;
  reg = releaseRegister = -1;
  offset = 0;
  klass = variable->klass;
}

void KSCompiler::Operand::SetRegister(KSClass* cls, int32_t r) {
  SetClass(cls);
  attributes = 0;
  isLValue = isLocal = inCacheRegister = isObjectElement = false;
  inRegister = true;
  reg = r;
  offset = 0;
  local = nullptr;
}

bool KSCompiler::IsConstantOperand(const Operand& operand) {
  return !operand.inRegister && !operand.isLValue && !operand.isLocal;
}

void KSCompiler::EmitOp3(uint8_t opcode, uint8_t rd, uint8_t rs) { Maker().EmitBytes3(opcode, rd, rs); }

void KSCompiler::ReportCastError(KSClass* cls) {
  MSystem::SString message(NameOf(cls));
  message += kMessageCannotCastTo;
  ReportError(message.GetString());
}

void KSCompiler::ReportConversionError(KSClass* from, KSClass* to) {
  MSystem::SString message(NameOf(from));
  message += u" を ";
  message += NameOf(to);
  message += kMessageCannotConvertTo;
  ReportError(message.GetString());
}

// --- realise

bool KSCompiler::RealiseOperand(Operand& operand, bool writable) {
  if (operand.isLValue && operand.isLocal) {
    LocalVariable* local = operand.local;
    const int32_t cached = !writable && local->isPointer ? CacheLocalForRead(local) : -1;
    if (cached >= 0) {
      operand.reg = cached;
      operand.inCacheRegister = true;
      LockCacheRegister(cached);
    } else {
      const int32_t t = AllocateTemporary();
      if (t < 0) return false;
      operand.reg = t;
      operand.inCacheRegister = false;
      operand.releaseRegister = -1;
      LoadLocal(local, static_cast<uint8_t>(t));
    }
    operand.inRegister = true;
    operand.isLocal = operand.isLValue = false;
    operand.offset = 0;
    return true;
  }
  if (operand.isLValue) {
    // The address is in the register: the value replaces it, unless the
    // register is a cache register or holds the operand's own reference.
    const auto address = static_cast<uint8_t>(operand.reg);
    int32_t target = operand.reg;
    if (operand.inCacheRegister || operand.releaseRegister == operand.reg) {
      if (operand.inCacheRegister) UnlockCacheRegister(operand.reg);
      target = AllocateTemporary();
      if (target < 0) return false;
      operand.inCacheRegister = false;
    }
    Maker().EmitLoad(static_cast<uint8_t>(target), operand.GetMemoryWidth(), address, operand.offset, -1);
    operand.reg = target;
    operand.inRegister = true;
    operand.offset = 0;
    operand.isLValue = false;
    return true;
  }
  if (operand.inRegister) {
    if (writable && operand.inCacheRegister) {
      UnlockCacheRegister(operand.reg);
      const int32_t t = AllocateTemporary();
      if (t < 0) return false;
      Maker().EmitMove(static_cast<uint8_t>(t), static_cast<uint8_t>(operand.reg));
      operand.reg = t;
      operand.inCacheRegister = false;
    }
    return true;
  }
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  const auto tr = static_cast<uint8_t>(t);
  KSObject* value = operand.constant;
  operand.releaseRegister = -1;
  if (operand.isPointer) {
    if (!IsNullPointerConstant(value)) {
      FreeTemporary(t);
      ReportError(kMessageBadPointerImmediate);
      return false;
    }
    Maker().EmitMove(tr, kZero);
  } else if (IsInteger(operand.typeCode)) {
    int64_t integer = 0;
    if (!value || !value->AsInteger(integer)) {
      FreeTemporary(t);
      ReportError(kMessageBadIntegerImmediate);
      return false;
    }
    Maker().EmitLoadInteger(tr, integer);
  } else if (IsReal(operand.typeCode)) {
    double real = 0;
    if (!value || !value->AsDouble(real)) {
      FreeTemporary(t);
      ReportError(kMessageBadRealImmediate);
      return false;
    }
    // The builder's short forms stand for +0.0, 1.0 and pi, and it takes
    // -0.0 and doubles near pi for them: those are loaded by their bits.
    uint64_t bits = 0;
    std::memcpy(&bits, &real, sizeof bits);
    if (bits == 0 || real == 1.0 || real == 3.14159265358979323846)
      Maker().EmitLoadReal(tr, real);
    else
      Maker().EmitLoadImmediate(tr, bits);
  } else if (!value || !value->GetObject()) {
    Maker().EmitMove(tr, kZero);
  } else if (ks_cast<KSClass>(value) || value == m_pContext->GetMachine()) {
    // Classes and the machine (the global scope) outlive the modules
    // translated from them: no reference is taken.
    Maker().EmitLoadImmediate(tr, HostWord(value));
    operand.ownsObjectReference = true;
  } else if (ks_cast<KSFunctionObject>(value)) {
    // The reference added is the operand's, released with it.
    Maker().EmitLoadImmediate(tr, HostWord(value));
    EmitRuntimeCall(u"__nks_add_ref", &tr, 1);
    operand.ownsObjectReference = true;
    operand.releaseRegister = t;
  } else if (auto* text = ks_cast<KSString>(value)) {
    Maker().EmitLoadString(kAcc, text->GetText().GetString());
    const uint8_t argument = kAcc;
    EmitRuntimeCall(u"__nks_new_String", &argument, 1);
    Maker().EmitMove(tr, kAcc);
    operand.ownsObjectReference = true;
    operand.releaseRegister = t;
  } else if (IsBoxableNumber(value)) {
    // A number in an object's place (an untyped function's "return 7"):
    // a new object of the value each time, as the interpreter gives a
    // number that its caller may change.
    const bool real = value->GetRuntimeClass() == &KSNumber::m_RuntimeClass;
    uint64_t bits = 0;
    if (real) {
      double number = 0;
      value->AsDouble(number);
      std::memcpy(&bits, &number, sizeof bits);
    } else {
      int64_t integer = 0;
      value->AsInteger(integer);
      bits = static_cast<uint64_t>(integer);
    }
    Maker().EmitLoadImmediate(kAcc, bits);
    const uint8_t argument = kAcc;
    EmitRuntimeCall(real ? u"__nks_new_real_number" : u"__nks_new_integer", &argument, 1);
    Maker().EmitMove(tr, kAcc);
    operand.ownsObjectReference = true;
    operand.releaseRegister = t;
  } else {
    FreeTemporary(t);
    ReportError(kMessageBadObjectImmediate);
    return false;
  }
  operand.inRegister = true;
  operand.inCacheRegister = false;
  operand.reg = t;
  if (operand.constant) m_pContext->ReleaseObject(operand.constant);
  operand.constant = nullptr;
  return true;
}

// Gives up a cache register for a temporary of the operand's own.
bool KSCompiler::TakeOwnRegister(Operand& operand) {
  if (!operand.inCacheRegister) return true;
  UnlockCacheRegister(operand.reg);
  const int32_t t = AllocateTemporary();
  if (t < 0) return false;
  operand.reg = t;
  operand.inCacheRegister = false;
  return true;
}

// --- unbox and box

bool KSCompiler::UnboxOperand(Operand& operand) {
  if (operand.typeCode != kTypeObject || operand.isPointer) return true;
  bool isPointer = false;
  const int32_t code = TypeCodeOf(operand.klass, &isPointer);
  if (!isPointer && code == kTypeObject) return true;
  if ((operand.isLValue || !operand.inRegister) && !RealiseOperand(operand, false)) return false;
  const auto value = static_cast<uint8_t>(operand.reg);
  Maker().EmitPush(value);
  Maker().EmitNakedCall(isPointer ? u"__nks_realize_pointer"
                                  : IsReal(code) ? u"__nks_realize_real_number" : u"__nks_realize_integer");
  Maker().EmitAddSP(8);
  Maker().EmitPush(kAcc);
  EmitReleaseHeldReference(operand);
  if (!TakeOwnRegister(operand)) return false;
  if (isPointer) {
    const int32_t q = AllocateTemporary();
    if (q < 0) return false;
    Maker().EmitPop(static_cast<uint8_t>(q));
    if (q != operand.reg) Maker().EmitMove(static_cast<uint8_t>(operand.reg), static_cast<uint8_t>(q));
    operand.releaseRegister = q;
    operand.ownsObjectReference = false;
    operand.offset = 0;
  } else {
    Maker().EmitPop(static_cast<uint8_t>(operand.reg));
  }
  operand.isPointer = isPointer;
  operand.typeCode = code;
  EmitExceptionCheck(false);
  return true;
}

// The Integer row of an integer type code (the 64-bit row for any other).
int32_t KSCompiler::IntegerRowOf(int32_t typeCode) {
  static constexpr int32_t kRows[] = {kIntegerInt8,   kIntegerUint8, kIntegerInt16,
                                      kIntegerUint16, kIntegerInt32, kIntegerUint32};
  return typeCode >= kTypeInt8 && typeCode <= kTypeUint32 ? kRows[typeCode - kTypeInt8] : kIntegerInt64;
}

bool KSCompiler::BoxOperand(Operand& operand) {
  // The interpreter hands on its variable's own object, the compiled
  // code a new one: only a returned value may be boxed, and not a guarded
  // parameter's (its object may be the caller's, an array's element).
  if (IsIntegerVarRead(operand) && (!m_bBoxingReturnValue || operand.local->guardedParameter))
    return GiveUpIntegerVar(operand.local);
  if (!RealiseOperand(operand, false)) return false;
  if (!operand.isPointer && operand.typeCode == kTypeObject) return true;
  // A truth value becomes a Boolean object, as the interpreter has it.
  const bool truth = !operand.isPointer && ks_cast<KSBooleanClass>(operand.klass) != nullptr;
  if (operand.isPointer) {
    if (operand.offset != 0) {
      Maker().EmitAddImmediate(kAcc, static_cast<uint8_t>(operand.reg), operand.offset);
      Maker().EmitPush(kAcc);
    } else {
      Maker().EmitPush(static_cast<uint8_t>(operand.reg));
    }
    Maker().EmitLoadImmediate(kAcc, HostWord(operand.klass));
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(u"__nks_new_pointer");
    Maker().EmitAddSP(16);
    Maker().EmitPush(kAcc);
    if (!TakeOwnRegister(operand)) return false;
    EmitReleaseHeldReference(operand);
    Maker().EmitPop(static_cast<uint8_t>(operand.reg));
  } else if (const int32_t row = truth ? kIntegerInt64 : IntegerRowOf(operand.typeCode); row != kIntegerInt64) {
    // A narrower integer keeps its row (and its typed class), as the
    // interpreter's typed variable holds it: a later "++" wraps there.
    auto* typed = ks_cast<KSIntegerClass>(operand.klass);
    Maker().EmitPush(static_cast<uint8_t>(operand.reg));
    Maker().EmitLoadImmediate(kAcc, static_cast<uint64_t>(row));
    Maker().EmitPush(kAcc);
    Maker().EmitLoadImmediate(kAcc, typed && typed->GetIntegerType() == row ? HostWord(typed) : 0);
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(u"__nks_new_typed_integer");
    Maker().EmitAddSP(24);
    if (!TakeOwnRegister(operand)) return false;
    Maker().EmitMove(static_cast<uint8_t>(operand.reg), kAcc);
    EmitReleaseHeldReference(operand);
  } else {
    Maker().EmitPush(static_cast<uint8_t>(operand.reg));
    Maker().EmitNakedCall(IsReal(operand.typeCode) ? u"__nks_new_real_number" : u"__nks_new_integer");
    Maker().EmitAddSP(8);
    if (!TakeOwnRegister(operand)) return false;
    Maker().EmitMove(static_cast<uint8_t>(operand.reg), kAcc);
    EmitReleaseHeldReference(operand);
  }
  operand.typeCode = kTypeObject;
  operand.isPointer = false;
  operand.ownsObjectReference = true;
  operand.offset = 0;
  const int32_t q = AllocateTemporary();
  if (q < 0) return false;
  Maker().EmitMove(static_cast<uint8_t>(q), static_cast<uint8_t>(operand.reg));
  operand.releaseRegister = q;
  if (truth) return CastOperandAtRunTime(operand, m_pContext->GetBooleanClass(), true);
  return true;
}

// --- truth values and references

bool KSCompiler::ConvertToBoolean(Operand& operand) {
  KSClass* boolean = m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
  if (IsConstantOperand(operand)) {
    const bool truth = operand.constant && operand.constant->AsBoolean();
    const int32_t t = AllocateTemporary();
    if (t < 0) return false;
    if (operand.constant) m_pContext->ReleaseObject(operand.constant);
    operand.constant = nullptr;
    operand.releaseRegister = -1;
    operand.SetRegister(boolean, t);
    Maker().EmitMove(static_cast<uint8_t>(t), truth ? kFill : kZero);
    return true;
  }
  if (!RealiseOperand(operand, true)) return false;
  const auto r = static_cast<uint8_t>(operand.reg);
  if (operand.isPointer || IsInteger(operand.typeCode)) {
    EmitReleaseHeldReference(operand);
    if (!operand.isPointer && operand.klass == boolean) return true;
    operand.SetRegister(boolean, r);
    EmitOp3(kOpCompareNotEqual, r, kZero);
  } else if (IsReal(operand.typeCode)) {
    EmitReleaseHeldReference(operand);
    operand.SetRegister(boolean, r);
    EmitOp3(kOpRealCompareNotEqual, r, kZero);
  } else {
    Maker().EmitPush(r);
    Maker().EmitNakedCall(u"__nks_operator_boolean");
    Maker().EmitAddSP(8);
    Maker().EmitPush(kAcc);
    EmitReleaseHeldReference(operand);
    operand.SetRegister(boolean, r);
    Maker().EmitPop(r);
  }
  return true;
}

bool KSCompiler::HoldReference(Operand& operand) {
  if (!RealiseOperand(operand, true)) return false;
  if (operand.releaseRegister >= 0) return true;
  const auto r = static_cast<uint8_t>(operand.reg);
  if (operand.isPointer) {
    EmitRuntimeCall(u"__nks_add_ptr_ref", &r, 1);
    const int32_t q = AllocateTemporary();
    if (q < 0) return false;
    Maker().EmitMove(static_cast<uint8_t>(q), r);
    operand.releaseRegister = q;
    operand.ownsObjectReference = false;
  } else if (operand.typeCode == kTypeObject) {
    EmitRuntimeCall(u"__nks_add_ref", &r, 1);
    operand.releaseRegister = operand.reg;
    operand.ownsObjectReference = true;
  }
  return true;
}

// --- casts

bool KSCompiler::CastOperand(Operand& operand, KSClass* cls, bool isExplicit) {
  if (IsIntegerVarRead(operand) && !m_bBoxingReturnValue) return GiveUpIntegerVar(operand.local);
  if (!cls) return BoxOperand(operand);
  if (IsConstantOperand(operand)) {
    KSObject* result = cls->CastValue(m_pContext, operand.constant, isExplicit ? 1 : 0);
    if (!result) {
      MSystem::SString message(operand.constant && operand.constant->GetTypeName() ? operand.constant->GetTypeName()
                                                                                    : u"null");
      message += kMessageCastFrom;
      message += NameOf(cls);
      message += kMessageCannotCastTo;
      ReportError(message.GetString());
      return false;
    }
    operand.SetConstant(result);
    m_pContext->ReleaseObject(result);
    operand.SetClass(cls);
    return true;
  }
  if (auto* target = ks_cast<KSStructuredPointerClass>(cls)) {
    if (!RealiseOperand(operand, true) || !UnboxOperand(operand)) return false;
    auto* from = operand.isPointer ? ks_cast<KSStructuredPointerClass>(operand.klass) : nullptr;
    int32_t c = from ? from->OffsetOf(target) : -1;
    bool related = c >= 0;
    if (!related && from && isExplicit) {
      const int32_t back = target->OffsetOf(from);
      related = back >= 0;
      c = -back;
    }
    if (!related) {
      ReportCastError(cls);
      return false;
    }
    if (c != 0) {
      if (!TakeOwnRegister(operand)) return false;
      const auto r = static_cast<uint8_t>(operand.reg);
      // A null pointer stays null; any other moves by c.
      Maker().EmitMove(kAcc, r);
      Maker().EmitAddImmediate(r, r, c);
      EmitOp3(kOpCompareNotEqual, kAcc, kZero);
      EmitOp3(kOpAnd, r, kAcc);
    }
  } else if (auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(cls)) {
    if (!RealiseOperand(operand, false) || !UnboxOperand(operand)) return false;
    if (!operand.isPointer || pointerClass->GetElementType() != kElementUint8) {
      ReportCastError(cls);
      return false;
    }
  } else if (ks_cast<KSBooleanClass>(cls)) {
    if (!RealiseOperand(operand, true) || !UnboxOperand(operand)) return false;
    if (!operand.isPointer && operand.typeCode == kTypeObject) return CastOperandAtRunTime(operand, cls, isExplicit);
    if (operand.klass != cls) {
      if (!TakeOwnRegister(operand)) return false;
      EmitReleaseHeldReference(operand);
      const auto r = static_cast<uint8_t>(operand.reg);
      EmitOp3(IsReal(operand.typeCode) ? kOpRealCompareNotEqual : kOpCompareNotEqual, r, kZero);
    }
    operand.isPointer = false;
    operand.SetClass(cls);
    if (operand.typeCode == kTypeObject) operand.typeCode = kTypeInt8;
    return true;
  } else if (auto* integerClass = ks_cast<KSIntegerClass>(cls)) {
    if (!RealiseOperand(operand, true) || !UnboxOperand(operand)) return false;
    if (operand.isPointer) {
      ReportCastError(cls);
      return false;
    }
    if (operand.typeCode == kTypeObject) return CastOperandAtRunTime(operand, cls, isExplicit);
    if (!TakeOwnRegister(operand)) return false;
    const auto r = static_cast<uint8_t>(operand.reg);
    const int32_t k = integerClass->GetIntegerType();
    const int32_t t = operand.typeCode;
    if (IsReal(t)) {
      if (k != 0) EmitOp3(kOpConvertToInteger, r, r);
      switch (k) {
        case 0: EmitOp3(kOpRealCompareNotEqual, r, kZero); break;
        case 1: EmitOp3(kOpSignExtend8, r, r); break;
        case 2: EmitOp3(kOpAnd, r, kLow8); break;
        case 3: EmitOp3(kOpSignExtend16, r, r); break;
        case 4: EmitOp3(kOpAnd, r, kLow16); break;
        case 5: EmitOp3(kOpSignExtend32, r, r); break;
        case 6: EmitOp3(kOpAnd, r, kLow32); break;
        default: break;
      }
    } else {
      // Only what the source type does not already guarantee.
      switch (k) {
        case 0: EmitOp3(kOpCompareNotEqual, r, kZero); break;
        case 1:
          if (t != kTypeInt8) EmitOp3(kOpSignExtend8, r, r);
          break;
        case 2:
          if (t != kTypeUint8) EmitOp3(kOpAnd, r, kLow8);
          break;
        case 3:
          if (t != kTypeInt8 && t != kTypeUint8 && t != kTypeInt16) EmitOp3(kOpSignExtend16, r, r);
          break;
        case 4:
          if (t != kTypeUint8 && t != kTypeUint16) EmitOp3(kOpAnd, r, kLow16);
          break;
        case 5:
          if (t > kTypeUint16) EmitOp3(kOpSignExtend32, r, r);
          break;
        case 6:
          if (t != kTypeUint8 && t != kTypeUint16 && t != kTypeUint32) EmitOp3(kOpAnd, r, kLow32);
          break;
        default: break;
      }
    }
    operand.SetClass(cls);
    if (operand.typeCode == kTypeObject) operand.typeCode = TypeCodeOfIntegerIndex(k);
    return true;
  } else if (ks_cast<KSNumberClass>(cls)) {
    if (!RealiseOperand(operand, true) || !UnboxOperand(operand)) return false;
    if (operand.isPointer) {
      ReportCastError(cls);
      return false;
    }
    if (operand.typeCode == kTypeObject) return CastOperandAtRunTime(operand, cls, isExplicit);
    if (IsInteger(operand.typeCode)) {
      if (!TakeOwnRegister(operand)) return false;
      EmitOp3(kOpConvertToReal, static_cast<uint8_t>(operand.reg), static_cast<uint8_t>(operand.reg));
    }
    operand.SetClass(cls);
    if (operand.typeCode == kTypeObject) operand.typeCode = kTypeDouble;
    return true;
  } else {
    return CastOperandAtRunTime(operand, cls, isExplicit);
  }
  operand.SetClass(cls);
  return true;
}

bool KSCompiler::CastOperandAtRunTime(Operand& operand, KSClass* cls, bool isExplicit) {
  if (IsIntegerVarRead(operand) && !m_bBoxingReturnValue) return GiveUpIntegerVar(operand.local);
  if (!cls) return BoxOperand(operand);
  if (!BoxOperand(operand)) return false;
  FlushAndResetCache();
  // The temporaries stay allocated: the result goes back into the
  // operand's own registers.
  const int32_t live = m_temporaries.count;
  if (live > 0) Maker().EmitPushRange(kFirstTemporary, static_cast<uint8_t>(live));
  Maker().EmitMove(kAcc, isExplicit ? kOne : kZero);
  Maker().EmitPush(kAcc);
  Maker().EmitLoadImmediate(kAcc, HostWord(cls));
  Maker().EmitPush(static_cast<uint8_t>(operand.reg));
  Maker().EmitPush(kAcc);
  Maker().EmitNakedCall(u"__nks_cast_object");
  Maker().EmitAddSP(24);
  if (live > 0) Maker().EmitPopRange(kFirstTemporary, static_cast<uint8_t>(live));
  const auto r = static_cast<uint8_t>(operand.reg);
  if (operand.releaseRegister < 0) {
    operand.releaseRegister = operand.reg;
    Maker().EmitMove(r, kAcc);
  } else {
    const auto q = static_cast<uint8_t>(operand.releaseRegister);
    Maker().EmitPush(kAcc);
    EmitRuntimeCall(operand.ownsObjectReference ? u"__nks_release_ref" : u"__nks_release_ptr_ref", &q, 1);
    Maker().EmitPop(q);
    if (q != r) Maker().EmitMove(r, q);
  }
  operand.ownsObjectReference = true;
  operand.isPointer = false;
  operand.typeCode = kTypeObject;
  operand.klass = cls;
  EmitExceptionCheck(false);
  return true;
}

// --- assignment

bool KSCompiler::KeepsVariableHolder(const Operand& value) {
  return value.isLValue && value.isLocal && value.local && value.local != m_pThisLocal && value.local->name &&
         m_pCurrentPrototype && ChangesOfName(m_pCurrentPrototype->GetBody(), value.local->name) != 0;
}

bool KSCompiler::CompileAssignment(Operand& target, Operand& value) {
  if (target.attributes & kAttributeConst) {
    ReportError(kMessageConstTarget);
    return false;
  }
  LocalVariable* local = target.isLValue && target.isLocal ? target.local : nullptr;
  // The interpreter's "=" of a bare variable to another variable shares
  // its Integer, which a later "++" or compound assignment changes for
  // both; a primitive target takes a copy.
  if (IsIntegerVarRead(value) && target.isLValue &&
      ((target.typeCode == kTypeObject && !target.isPointer) || (local && local->integerVar)))
    return GiveUpIntegerVar(value.local);
  // An untyped variable given another variable (bare, in parentheses, the
  // value of "=", a compound assignment or ",") keeps that variable's
  // holder in the interpreter: a later assignment to the other variable
  // shows through it. Compiled locals hold values, so the function stays
  // interpreted (an integer local given up first).
  // It shows when the other variable is assigned after its declaration;
  // when it is typed (compiled as a value) and stepped; when it is typed
  // and this one is changed, which writes through the holder. An object
  // local stepped in place shows in both. Only then.
  // An untyped parameter (no class) is such a variable too; so is the
  // variable given itself.
  if (local && (local->integerVar || !local->klass || local->klass == m_pContext->GetVarClass()) &&
      local != m_pThisLocal && value.isLValue && value.isLocal &&
      value.local && value.local != m_pThisLocal && value.local->name && local->name && m_pCurrentPrototype) {
    const uint32_t source = ChangesOfName(m_pCurrentPrototype->GetBody(), value.local->name);
    const bool typed = value.local->integerVar || value.local->typeCode != kTypeObject || value.local->isPointer;
    const bool shows =
        (source & (kChangeAssign | kChangeCompound)) || (typed && (source & kChangeStep)) ||
        (typed && (ChangesOfName(m_pCurrentPrototype->GetBody(), local->name) & (kChangeStep | kChangeCompound)));
    if (shows && local->integerVar) return GiveUpIntegerVar(local);
    if (shows) return LeaveToInterpreter();
  }
  // An element or field of typed memory given to an object local is a
  // reference to that memory in the interpreter: later stores there show
  // through the local, and its "++" stores there. Left to the interpreter.
  if (local && (local->integerVar || (local->holdsReference && !local->isPointer)) && value.isLValue &&
      !value.isLocal && !value.isPointer && value.typeCode != kTypeObject) {
    if (local->integerVar) return GiveUpIntegerVar(local);
    return LeaveToInterpreter();
  }
  if (local && local->integerVar && !IsConstantOperand(value)) {
    // Only a 64-bit integer keeps it the interpreter's Integer.
    if (!RealiseOperand(value, false) || !UnboxOperand(value)) return false;
    if (value.isPointer || value.typeCode != kTypeInt64 ||
        value.klass == m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean))
      return GiveUpIntegerVar(local);
  } else if (local && local->integerVar &&
             (!value.constant || !IsInteger(value.typeCode) || value.klass != m_pContext->GetIntegerClass())) {
    return GiveUpIntegerVar(local);
  }
  if (local && local->isPointer) return AssignPointerLocal(local, value);
  if (local && local->holdsReference) {
    if (!CastOperandAtRunTime(value, local->klass, false) || !RealiseOperand(value, false)) return false;
    const auto v = static_cast<uint8_t>(value.reg);
    EmitReleaseObjectLocal(local);
    CacheLocalForWrite(local, v);
    Maker().EmitStore(v, kWidth64, kBp, local->referenceOffset);
    EmitRuntimeCall(u"__nks_add_ref", &v, 1);
    return true;
  }
  if (target.isLValue && !target.isPointer && target.typeCode != kTypeObject) {
    if (!RealiseOperand(value, false) || !UnboxOperand(value)) return false;
    if (value.isPointer) {
      ReportConversionError(value.klass, target.klass);
      return false;
    }
    const bool realTarget = IsReal(target.typeCode);
    if (value.typeCode == kTypeObject) {
      if (!TakeOwnRegister(value)) return false;
      const auto v = static_cast<uint8_t>(value.reg);
      Maker().EmitPush(v);
      Maker().EmitNakedCall(realTarget ? u"__nks_realize_real_number" : u"__nks_realize_integer");
      Maker().EmitAddSP(8);
      // Kept on the stack across the check, whose test answers in acc.
      Maker().EmitPush(kAcc);
      EmitExceptionCheck(false);
      EmitReleaseHeldReference(value);
      Maker().EmitPop(v);
      value.typeCode = realTarget ? kTypeDouble : kTypeInt64;
      value.klass = m_pContext->GetBuiltinClass(realTarget ? kBuiltinDouble : kBuiltinLong);
    }
    auto source = static_cast<uint8_t>(value.reg);
    KSClass* boolean = m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
    if (target.klass == boolean && value.klass != boolean) {
      // Any value that is not 0 is true (all ones), as the interpreter has it.
      Maker().EmitMove(kAcc, source);
      EmitOp3(IsReal(value.typeCode) ? kOpRealCompareNotEqual : kOpCompareNotEqual, kAcc, kZero);
      source = kAcc;
    } else if (realTarget && IsInteger(value.typeCode)) {
      EmitOp3(kOpConvertToReal, kAcc, source);
      source = kAcc;
    } else if (!realTarget && IsReal(value.typeCode)) {
      EmitOp3(kOpConvertToInteger, kAcc, source);
      // The interpreter's real-to-integer conversion keeps 32 bits, for
      // long too ("long l = 1e10" is 1410065408; out of range or NaN 0).
      EmitOp3(kOpSignExtend32, kAcc, kAcc);
      source = kAcc;
    }
    if (local) {
      // A cache register holds what the frame would give back.
      static constexpr struct {
        uint8_t opcode, rs;
      } kNarrow[kTypeInt64] = {{kOpSignExtend8, kAcc},  {kOpAnd, kLow8},  {kOpSignExtend16, kAcc},
                               {kOpAnd, kLow16},        {kOpSignExtend32, kAcc}, {kOpAnd, kLow32}};
      if (IsInteger(local->typeCode) && local->typeCode < kTypeInt64) {
        if (source != kAcc) Maker().EmitMove(kAcc, source);
        EmitOp3(kNarrow[local->typeCode].opcode, kAcc, kNarrow[local->typeCode].rs);
        source = kAcc;
      }
      CacheLocalForWrite(local, source);
    } else {
      Maker().EmitStore(source, target.GetMemoryWidth(), static_cast<uint8_t>(target.reg), target.offset);
    }
    return true;
  }
  if (!target.isLValue && RealiseOperand(target, false) && target.inRegister && !target.isPointer &&
      target.typeCode == kTypeObject && BoxOperand(value)) {
    // An object's own "=" at run time; the target owns its result.
    FlushAndResetCache();
    const uint8_t arguments[2] = {static_cast<uint8_t>(target.reg), static_cast<uint8_t>(value.reg)};
    EmitRuntimeCall(u"__nks_operator_move", arguments, 2);
    Maker().EmitPush(kAcc);
    EmitReleaseHeldReference(target);
    if (!TakeOwnRegister(target)) return false;
    target.releaseRegister = target.reg;
    target.ownsObjectReference = true;
    Maker().EmitPop(static_cast<uint8_t>(target.reg));
    return true;
  }
  if (!m_bError) ReportError(kMessageNotLValue);
  return false;
}

bool KSCompiler::AssignPointerLocal(LocalVariable* local, Operand& value) {
  if (IsConstantOperand(value) && (!value.constant || !value.constant->GetObject())) {
    EmitReleasePointerLocal(local);
    CacheLocalForWrite(local, kZero);
    return true;
  }
  if (!RealiseOperand(value, false) || !UnboxOperand(value)) return false;
  if (!value.isPointer) {
    ReportError(kMessageNotAPointer);
    return false;
  }
  if (auto* targetStructure = ks_cast<KSStructuredPointerClass>(local->klass)) {
    auto* valueStructure = ks_cast<KSStructuredPointerClass>(value.klass);
    const int32_t c = valueStructure ? valueStructure->OffsetOf(targetStructure) : -1;
    if (c < 0) {
      ReportConversionError(value.klass, local->klass);
      return false;
    }
    if (c > 0) {
      if (!RealiseOperand(value, true) || !TakeOwnRegister(value)) return false;
      const int32_t d = AllocateTemporary(), e = AllocateTemporary();
      if (d < 0 || e < 0) return false;
      const auto v = static_cast<uint8_t>(value.reg);
      Maker().EmitMove(static_cast<uint8_t>(e), v);
      Maker().EmitAddImmediate(static_cast<uint8_t>(d), v, c);
      EmitOp3(kOpCompareNotEqual, static_cast<uint8_t>(e), kZero);
      Maker().EmitBytes4(kOpMaskMove, v, static_cast<uint8_t>(d), static_cast<uint8_t>(e));
      FreeTemporary(e);
      FreeTemporary(d);
      value.klass = local->klass;
    }
  } else {
    auto* targetPointer = ks_cast<KSTypedArrayPointerClass>(local->klass);
    if (!targetPointer) {
      ReportError(kMessageBadPointerLocal);
      return false;
    }
    auto* valuePointer = ks_cast<KSTypedArrayPointerClass>(value.klass);
    if (!valuePointer || (targetPointer->GetElementType() != kElementUint8 &&
                          valuePointer->GetElementType() != targetPointer->GetElementType())) {
      ReportConversionError(value.klass, local->klass);
      return false;
    }
  }
  auto source = static_cast<uint8_t>(value.reg);
  if (value.offset != 0) {
    Maker().EmitAddImmediate(kAcc, source, value.offset);
    source = kAcc;
  }
  CacheLocalForWrite(local, source);
  if (value.releaseRegister >= 0 && !value.ownsObjectReference) {
    // The value's pointer reference goes to the local.
    EmitReleasePointerLocal(local);
    Maker().EmitStore(static_cast<uint8_t>(value.releaseRegister), kWidth64, kBp, local->referenceOffset);
    if (value.releaseRegister != value.reg) FreeTemporary(value.releaseRegister);
    value.releaseRegister = -1;
    return true;
  }
  // A borrowed pointer: a reference of the local's own, unless the local
  // already holds one to the same mapped object (the handle word, offset 0).
  const int32_t d = AllocateTemporary();
  if (d < 0) return false;
  const auto dr = static_cast<uint8_t>(d);
  Maker().EmitBytes4(kOpShiftLeftImmediate, dr, kLow32, 32);
  Maker().EmitLoad(kAcc, kWidth64, kBp, local->referenceOffset, -1);
  EmitOp3(kOpAnd, dr, static_cast<uint8_t>(value.reg));
  EmitOp3(kOpCompareEqual, kAcc, dr);
  const uint32_t same = Maker().EmitJumpIfTrue(kAcc, Maker().GetCodePosition());
  EmitRuntimeCall(u"__nks_add_ptr_ref", &dr, 1);
  EmitReleasePointerLocal(local);
  Maker().EmitStore(dr, kWidth64, kBp, local->referenceOffset);
  Maker().PatchJump(same, Maker().GetCodePosition());
  FreeTemporary(d);
  return true;
}

// --- copies

bool KSCompiler::CopyOperand(Operand& copy, Operand& source) {
  if (&copy == &source) return true;
  ReleaseOperand(copy);
  KSObject* duplicate = nullptr;
  if (IsConstantOperand(source) && source.constant) {
    duplicate = source.constant->Duplicate(m_pContext);
    if (!duplicate) return false;  // the context has the exception
  }
  copy.typeCode = source.typeCode;
  copy.attributes = source.attributes;
  copy.isPointer = source.isPointer;
  copy.isLValue = source.isLValue;
  copy.isLocal = source.isLocal;
  copy.virtualCall = source.virtualCall;
  copy.inRegister = source.inRegister;
  copy.inCacheRegister = source.inCacheRegister;
  copy.ownsObjectReference = source.ownsObjectReference;
  copy.reg = source.reg;
  copy.releaseRegister = -1;
  copy.offset = source.offset;
  copy.local = source.local;
  copy.klass = source.klass;
  if (copy.constant) m_pContext->ReleaseObject(copy.constant);
  copy.constant = duplicate;
  if (IsConstantOperand(source)) return true;
  if (source.inRegister) {
    if (source.inCacheRegister) {
      LockCacheRegister(source.reg);
    } else {
      const int32_t t = AllocateTemporary();
      if (t < 0) return false;
      Maker().EmitMove(static_cast<uint8_t>(t), static_cast<uint8_t>(source.reg));
      copy.reg = t;
    }
  }
  if (!RealiseOperand(copy, true)) return false;
  if (copy.typeCode == kTypeObject && !copy.isPointer) {
    FlushAndResetCache();
    const auto r = static_cast<uint8_t>(copy.reg);
    EmitRuntimeCall(u"__nks_clone_object", &r, 1);
    Maker().EmitMove(r, kAcc);
    copy.releaseRegister = copy.reg;
    copy.ownsObjectReference = true;
  }
  return true;
}

}  // namespace Kavren
