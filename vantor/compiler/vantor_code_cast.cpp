// Conversion of expression values to a type: the runtime's cast kind
// (LType::GetConversion) decides; constants are folded, other values get
// the conversion instructions. Conditions go through CastToBoolean.
//
// Rules that always hold here:
// - after an error the value comes back unchanged and nothing more is
//   emitted for it; callers test m_errStatement;
// - warnings never change the code;
// - a folded numeric conversion equals what the same value in a variable
//   gives at run time: cvt.* in place, then the store's width.
#include <bit>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Cast kinds of LType::GetConversion.
enum CastKind : int32_t {
  castNone = 0,
  castSame = 1,
  castUpObject = 2,
  castUpPointer = 3,
  castDataArray = 4,
  castToPointer = 5,
  castToVoidPointer = 6,
  castBoxing = 7,
  castUnboxing = 8,
  castWidening = 9,
  castNarrowing = 10,
  castPrimitiveToString = 11,
  castObjectToString = 12,
  castStringToPrimitive = 13,
  castToPointerLosingConst = 14,
  castObjectLosingConst = 15,
  castPointerLosingConst = 16,
  castDownObject = 17,
  castDownPointer = 18,
  castUnrelated = 19,
  castSpecial = 20,
};

// The modifiers a retyped value keeps: const and fetch_addr do not survive.
constexpr uint32_t kRetypeModifierMask = 7;

bool IsUnsignedCode(int32_t code) {
  return code == typeUint8 || code == typeUint16 || code == typeUint32 || code == typeUint64;
}
bool IsIntegerCode(int32_t code) { return code >= typeInt8 && code <= typeUint64; }
bool IsFloatingCode(int32_t code) { return code == typeFloat || code == typeDouble; }

LString TypeName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

LCompiler::XValue StackValueOf(const LType& type) {
  return std::make_shared<LExprValue>(type, nullptr, false, false, LExprValue::exprValue);
}

LType Retyped(const LType& from, const LType& to) {
  LType type = to;
  type.m_modifiers = (from.m_modifiers | to.m_modifiers) & kRetypeModifierMask;
  return type;
}

// A primitive constant's value as a double: unsigned codes by their bits,
// as cvt.ui2float reads them.
double ConstantAsDouble(const LValue& value) {
  const int32_t code = value.m_type.m_code;
  if (IsFloatingCode(code)) return std::bit_cast<double>(value.m_slot);
  if (IsUnsignedCode(code)) return double(value.m_slot);
  return double(int64_t(value.m_slot));
}

// A 64-bit integer reduced to the width of an integer code: masked for
// unsigned codes, sign-extended for signed ones.
uint64_t ReduceToWidth(uint64_t value, int32_t code) {
  const int32_t bits = int32_t(LType(code).GetDataBytes() * 8);
  if (bits >= 64 || bits <= 0) return value;
  const int32_t shift = 64 - bits;
  if (IsUnsignedCode(code)) return (value << shift) >> shift;
  return uint64_t(int64_t(value << shift) >> shift);
}

}  // namespace

LCompiler::XValue LCompiler::ResolveValue(const XValue& value) {
  XValue v = LoadValue(value);
  if (!v) return v;
  if (v->m_kind == LExprValue::exprAddress) v = PointerTargetToPointer(v);
  if (!v) return v;
  return ToConstValue(v);
}

LCompiler::XValue LCompiler::PushConstValue(const XValue& value) {
  XValue v = ResolveValue(value);
  if (!v || m_errStatement != 0 || !v->IsConstExpr()) return v;
  if (v->m_value.m_type.m_code <= typeDouble) return PushConstPrimitive(v->m_value.m_type.m_code, v->m_value.m_slot);
  return PushConstObject(v->m_value.m_type, v->m_value.m_object.Ptr(), true, v->m_flagShareObject);
}

LCompiler::XValue LCompiler::CastValueTo(const XValue& value, const LType& type, bool explicitCast) {
  if (!value) return value;
  // An explicit cast gives a constant of its type, not one by value: it
  // folds with its type's arithmetic, as a variable of the type runs.
  if (explicitCast && value->m_flagByValue) {
    auto typed = std::make_shared<LExprValue>(*value);
    typed->m_flagByValue = false;
    return CastValueTo(typed, type, true);
  }
  // 1. Function values meet function types by their own rule.
  if ((type.m_code == typeFunctionObj ||
       (type.m_code == typeObject && dynamic_cast<LFunctionClass*>(type.m_class) != nullptr)) &&
      (value->IsConstExpr() || value->IsKind3WithTable() || value->IsKind4WithDef()))
    return CastFunctionValueTo(value, type);

  // 2. A reference through a fetched address is read first.
  XValue source = value;
  if (source->IsMarkedKind() && source->IsFetchAddrType()) {
    source = LoadValue(source);
    if (!source) return value;
  }
  const LType from = source->m_value.m_type;
  const auto report = [&](int32_t code) {
    OnError(code, TypeName(from).c_str(), TypeName(type).c_str());
    return source;
  };

  // 3, 4. Not convertible; fetched addresses only to fetched types.
  const int32_t kind = from.GetConversion(type);
  if (kind == castNone) return report(msgCannotConvert);
  if (source->IsFetchAddrType() && !(type.m_modifiers & modifierFetchAddr)) return report(msgCannotConvert);

  // 5. An enumeration's alias goes to the result; a value it does not
  // accept warns, in explicit casts too.
  std::shared_ptr<LType::Alias> carried;
  if (const auto& alias = type.GetAlias(); alias && alias->m_enumClass) {
    carried = alias;
    if (auto* enumeration = dynamic_cast<LEnumerativeClass*>(alias->m_enumClass)) {
      const auto& own = from.GetAlias();
      if (!own || own->m_enumClass != enumeration) {
        const bool accepted = source->IsConstExpr() && source->m_kind == LExprValue::exprValue &&
                              enumeration->IsEnumValue(source->m_value);
        if (!accepted) OnWarning(msgImplicitConversion, 2, TypeName(from).c_str(), TypeName(type).c_str());
      }
    }
  }
  const auto withAlias = [&](XValue v) {
    if (carried && v) v->m_value.m_type.SetAlias(carried);
    return v;
  };

  // 6. Equal types.
  if (from.m_code == type.m_code && from.m_class == type.m_class && from.m_modifiers == type.m_modifiers) {
    if (!carried) return source;
    if (source->IsConstExpr()) return withAlias(std::make_shared<LExprValue>(*source));
    return withAlias(PushValueCopy(source));
  }

  // 7. Implicit conversions that need saying; a const constant given to a
  // non-const class type is cloned instead.
  if (!explicitCast && kind >= castNarrowing) {
    if (kind == castObjectLosingConst && source->IsConstExpr() && source->m_kind == LExprValue::exprValue) {
      auto clone = std::make_shared<LExprValue>(*source);
      if (LObject* object = source->m_value.m_type.m_code > typeDouble ? source->m_value.m_object.Ptr() : nullptr)
        clone->m_value.m_object = LPtr<LObject>(object->CloneObject());
      clone->m_value.m_slot = reinterpret_cast<uint64_t>(clone->m_value.m_object.Ptr());
      clone->m_flagShareObject = false;
      source = std::move(clone);
    } else {
      OnWarning(msgImplicitConversion, kind >= castUnrelated ? 1 : 2, TypeName(from).c_str(), TypeName(type).c_str());
    }
  }

  // 8. Pointers to storage and to an object's buffer, converted again.
  if (kind == castToPointer || kind == castToPointerLosingConst) {
    if (!source->IsMarkedKind() && !source->m_flagVariable) {
      OnError(msgNonMemoryToPointer, nullptr, nullptr);
      return source;
    }
    XValue pointer = MakePointerTo(source);
    if (!pointer || !pointer->m_value.m_type.IsPointer() || m_errStatement != 0) return source;
    return CastValueTo(pointer, type, explicitCast);
  }
  if (kind == castToVoidPointer) {
    XValue pointer = MakeBufferPointer(source);
    if (!pointer || !pointer->m_value.m_type.IsPointer() || m_errStatement != 0) return source;
    return CastValueTo(pointer, type, explicitCast);
  }

  // 9. A private value, constants in plain form.
  // The caller's own reference is the one that counts: this function's
  // copy of it is let go before the test.
  XValue v;
  if (source.get() == value.get()) {
    source.reset();
    v = GetUniqueValue(value);
    source = value;
  } else {
    v = GetUniqueValue(source);
  }
  if (v && v->IsConstExpr()) v = ResolveValue(v);
  if (!v) return source;
  const int32_t code = v->m_value.m_type.m_code;
  const bool constant = v->IsConstExpr() && v->m_kind == LExprValue::exprValue && !v->m_flagVariable;
  // The stack index of a value code is emitted for; msgInternalValueNotOnStack when it has none.
  const auto stackIndexOf = [&](const XValue& on) {
    const int32_t n = GetStackIndex(on);
    if (n < 0) OnError(msgInternalValueNotOnStack, nullptr, nullptr);
    return n;
  };

  // 10. By kind.
  switch (kind) {
    case castSame:
    case castUpObject:
      // A constant typed array (a literal, copied where it is used) given
      // to the generic Array type becomes a generic array: it takes
      // elements of any class from then on.
      if (constant && !v->m_flagShareObject && m_vm && type.m_class == m_vm->GetArrayClass()) {
        auto* array = dynamic_cast<LArrayObj*>(v->m_value.m_object.Ptr());
        if (array && array->m_class != type.m_class) {
          LPtr<LObject> generic(array->DuplicateObject());
          if (generic) {
            generic->m_class = type.m_class;
            v->m_value.m_slot = reinterpret_cast<uint64_t>(generic.Ptr());
            v->m_value.m_object = std::move(generic);
          }
        }
      }
      v->m_value.m_type = Retyped(v->m_value.m_type, type);
      return v;

    case castObjectLosingConst:
    case castDownObject:
    case castUnrelated: {
      if (constant) {
        LObject* object = code > typeDouble ? v->m_value.m_object.Ptr() : nullptr;
        LObject* cast = nullptr;
        if (object) {
          cast = object->CastClass(type.GetClass());
          if (!cast) OnError(msgConstConversionFailed, TypeName(from).c_str(), TypeName(type).c_str());
        }
        return withAlias(std::make_shared<LExprValue>(type, cast, true, v->m_flagShareObject, LExprValue::exprValue));
      }
      XValue on = GetValueOnStack(v);
      const int32_t n = stackIndexOf(on);
      if (n < 0) return source;
      AddCode(codePushCast, uint32_t(n), 0, 0, 0, reinterpret_cast<uint64_t>(type.GetClass()));
      AddCode(codeFree, uint32_t(n + 1));
      AddCode(codeMoveStack, 0, uint32_t(n + 1), 0, 1);
      on->m_value.m_type = Retyped(on->m_value.m_type, type);
      return withAlias(on);
    }
    default:
      break;
  }

  if (type.m_code == typeBoolean) return CastToBoolean(v);

  switch (kind) {
    case castWidening:
    case castNarrowing: {
      const bool toFloating = IsFloatingCode(type.m_code);
      if (constant) {
        uint64_t word;
        if (toFloating) {
          word = std::bit_cast<uint64_t>(ConstantAsDouble(v->m_value));
        } else {
          uint64_t integer = v->m_value.m_slot;
          // A boolean keeps its word, as at run time (true + true holds 2).
          if (IsFloatingCode(code)) {
            const double number = std::bit_cast<double>(v->m_value.m_slot);
            integer = IsUnsignedCode(type.m_code) ? DoubleToUInt64(number) : uint64_t(DoubleToInt64(number));
          }
          word = ReduceToWidth(integer, type.m_code);
        }
        return withAlias(std::make_shared<LExprValue>(type.m_code, word, true));
      }
      XValue on = GetValueOnStack(v);
      const int32_t n = stackIndexOf(on);
      if (n < 0) return source;
      if (toFloating && !IsFloatingCode(code))
        AddCode(IsUnsignedCode(code) ? codeUIntToFloat : codeIntToFloat, uint32_t(n), uint32_t(n));
      else if (!toFloating && IsFloatingCode(code))
        AddCode(IsUnsignedCode(type.m_code) ? codeFloatToUInt : codeFloatToInt, uint32_t(n), uint32_t(n));
      const LType converted(type.m_code, on->m_value.m_type.m_modifiers);
      on->m_value.m_type = converted;
      // A widened word that changes its signedness is brought to the
      // target's form (masked, or sign-extended from the target's width),
      // so that division, remainder, order and equality see the value C++
      // would. An explicit cast to a narrower integer, or of a floating
      // value to an integer below 64 bits, is cut the same way, as its
      // folded value is: (int)x < 0 compares the cut value before any store.
      // Implicit narrowing keeps its word until the store cuts it.
      const int64_t bits = converted.GetDataBytes() * 8;
      const bool signChange = kind == castWidening && IsIntegerCode(code) &&
                              IsUnsignedCode(code) != IsUnsignedCode(type.m_code);
      const bool cut = explicitCast && (IsFloatingCode(code) || (kind == castNarrowing && IsIntegerCode(code)));
      if (IsIntegerCode(type.m_code) && bits < 64 && (signChange || cut)) {
        const auto longConstant = [](int64_t n) { return std::make_shared<LExprValue>(typeInt64, uint64_t(n), true); };
        if (IsUnsignedCode(type.m_code)) {
          on = EmitBinaryOperator(converted, std::move(on), longConstant(int64_t((uint64_t(1) << bits) - 1)), 5,
                                  OpIntAnd, 0, nullptr);
        } else if (cut || LType(code).GetDataBytes() == converted.GetDataBytes()) {
          on = EmitBinaryOperator(converted, std::move(on), longConstant(64 - bits), 10, OpIntShiftLeft, 0, nullptr);
          on = EmitBinaryOperator(converted, std::move(on), longConstant(64 - bits), 9, OpIntShiftRight, 0, nullptr);
        }
      }
      return withAlias(on);
    }

    case castUpPointer:
    case castPointerLosingConst:
    case castDownPointer:
    case castSpecial: {
      if (!type.IsPointer()) {
        XValue pointer = PointerTargetToPointer(v);
        if (!pointer) return source;
        pointer->m_value.m_type = Retyped(pointer->m_value.m_type, type);
        return withAlias(pointer);
      }
      int64_t offset = 0;
      auto* sourceStructure = dynamic_cast<LStructureClass*>(v->m_value.m_type.GetPointedStructureClass());
      auto* targetStructure = dynamic_cast<LStructureClass*>(type.GetPointedStructureClass());
      if (sourceStructure && targetStructure) {
        if (const int32_t* base = sourceStructure->GetStructureOffset(targetStructure))
          offset = *base;
        else if (const int32_t* derived = targetStructure->GetStructureOffset(sourceStructure))
          offset = -int64_t(*derived);
      }
      const LType retyped(type.GetClass(), v->m_value.m_type.m_modifiers);
      XValue result = v;
      if (offset == 0) {
        v->m_value.m_type = retyped;
      } else {
        result = std::make_shared<LExprValue>(retyped, nullptr, v->IsConstExpr(), false, LExprValue::exprValue);
        result->SetKindWith(LExprValue::exprAddress, v, LExprValue::ConstInteger(offset));
      }
      if (explicitCast) result = CheckPointerAlignment(result);
      return withAlias(result);
    }

    case castDataArray: {
      // A reference to a data array (or a structure) becomes the pointer
      // to its storage; a data-array value that is none has no storage to
      // point at, and converting it again would give this kind for ever.
      XValue pointer = v;
      if (pointer->IsMarkedKind()) pointer = DecayToPointer(pointer);
      if (!pointer->m_value.m_type.IsPointer()) {
        OnError(msgDataArrayToObject, nullptr, nullptr);
        return source;
      }
      return CastValueTo(pointer, type, false);
    }

    case castBoxing:
    case castPrimitiveToString: {
      LClass* integerClass = m_vm ? m_vm->GetIntegerClass() : nullptr;
      LClass* doubleClass = m_vm ? m_vm->GetDoubleClass() : nullptr;
      LClass* stringClass = m_vm ? m_vm->GetStringClass() : nullptr;
      const bool floating = IsFloatingCode(code);
      if (constant) {
        LObject* object;
        LClass* cls;
        // The boxed object push.intobj / push.floatobj would make of the
        // word; a String is that object's own text, as push.asstr gives it.
        if (floating) {
          cls = doubleClass;
          object = new LDoubleObj(cls, std::bit_cast<double>(v->m_value.m_slot));
        } else {
          cls = integerClass;
          object = new LIntegerObj(cls, int64_t(v->m_value.m_slot));
        }
        if (kind == castPrimitiveToString) {
          LPtr<LObject> boxed(object);
          LString text;
          boxed->AsString(text);
          cls = stringClass;
          object = new LStringObj(cls, text);
        }
        return withAlias(std::make_shared<LExprValue>(LType(cls), object, true, false, LExprValue::exprValue));
      }
      XValue on = GetValueOnStack(v);
      const int32_t n = stackIndexOf(on);
      if (n < 0) return source;
      AddCode(floating ? codePushDoubleObject : codePushIntegerObject, uint32_t(n));
      XValue boxed = StackValueOf(LType(floating ? doubleClass : integerClass));
      PushExprValue(boxed);
      ChainStackObject(boxed);
      if (kind == castBoxing) return withAlias(boxed);
      AddCode(codePushAsString, uint32_t(GetStackIndex(boxed)));
      XValue text = StackValueOf(LType(stringClass));
      PushExprValue(text);
      ChainStackObject(text);
      return withAlias(text);
    }

    case castUnboxing: {
      const bool toInteger = type.m_code <= typeUint64;
      const bool toFloating = IsFloatingCode(type.m_code);
      if (!toInteger && !toFloating) return report(msgCannotConvert);
      if (constant) {
        LObject* object = code > typeDouble ? v->m_value.m_object.Ptr() : nullptr;
        // An integer constant of the target's code holding the object's
        // 64-bit integer, as cvt.o2int fills the target's slot: typed by
        // its value alone, Integer(-1) given to a ulong would compare and
        // divide as a byte -1.
        if (toInteger) {
          int64_t integer = 0;
          if (object && !object->AsInteger(integer)) integer = 0;
          return withAlias(std::make_shared<LExprValue>(type.m_code, uint64_t(integer), true));
        }
        double number = 0;
        if (object && !object->AsDouble(number)) number = 0;
        return withAlias(LExprValue::ConstFloat(number));
      }
      XValue target = StackValueOf(LType(type.m_code));
      PushExprValue(target);
      AddCode(codePushImop, 0, 0, uint32_t(type.m_code), 0, 0);
      XValue on = GetValueOnStack(v);
      const int32_t s = stackIndexOf(on);
      const int32_t d = s < 0 ? -1 : stackIndexOf(target);
      if (s < 0 || d < 0) return source;
      AddCode(toInteger ? codeObjectToInt : codeObjectToFloat, uint32_t(s), uint32_t(d));
      return withAlias(target);
    }

    default:
      return report(msgCannotConvert);
  }
}

LCompiler::XValue LCompiler::CastToBoolean(const XValue& value) {
  XValue v = ToConstValue(LoadValue(value));
  if (!v) return value;
  const LType& type = v->m_value.m_type;
  const int32_t code = type.m_code;
  if (code == typeBoolean) return v;
  if (IsFloatingCode(code)) OnWarning(msgImplicitConversion, 3, TypeName(type).c_str(), u"boolean");
  if (code <= typeDouble) return CompileBinaryOperator(std::move(v), 12, LExprValue::ConstInteger(0), nullptr);
  if (type.IsDataArray() || type.IsStructure()) {
    OnError(msgCannotConvert, TypeName(type).c_str(), u"boolean");
    return v;
  }
  // Pointers and other objects: their fetched address against a null one.
  XValue null = PushConstLong(0);
  null->m_value.m_type = LType(typeObject, modifierFetchAddr);
  XValue fetched = FetchAddress(v, 0, 0, nullptr, false);
  if (m_errStatement != 0) return v;
  return CompileBinaryOperator(std::move(fetched), 12, std::move(null), nullptr);
}

LCompiler::XValue LCompiler::ToObjectElement(const XValue& value) {
  if (!value || !m_vm) return value;
  const int32_t code = value->m_value.m_type.m_code;
  if (code == typeBoolean || IsIntegerCode(code)) return CastValueTo(value, LType(m_vm->GetIntegerClass()));
  if (IsFloatingCode(code)) return CastValueTo(value, LType(m_vm->GetDoubleClass()));
  return value;
}

namespace {

// The object cast to the class (a new reference), or null after msgConstConversionFailed; a
// cast object of another kind than accepted is released.
template <typename Accept>
LObject* CastConstCollection(LCompiler& compiler, LObject* object, LClass* target, Accept accept) {
  LObject* cast = object && target ? object->CastClass(target) : nullptr;
  if (!cast) {
    const LString from = TypeName(object ? LType(object->m_class) : LType());
    const LString to = TypeName(LType(target));
    compiler.OnError(msgConstConversionFailed, from.c_str(), to.c_str());
    return nullptr;
  }
  if (!accept(cast)) {
    LPtr<LObject>::Release(cast);
    return nullptr;
  }
  return cast;
}

}  // namespace

LObject* LCompiler::CastConstArrayTo(LObject* object, LClass* elementClass) {
  if (!elementClass || !m_vm) {
    LPtr<LObject>::AddRef(object);
    return object;
  }
  return CastConstCollection(*this, object, m_vm->GetArrayClassOf(elementClass), [](LObject* cast) {
    return dynamic_cast<LArrayObj*>(cast) != nullptr && dynamic_cast<LMapObj*>(cast) == nullptr;
  });
}

LObject* LCompiler::CastConstMapTo(LObject* object, LClass* elementClass) {
  if (!elementClass || !m_vm) {
    LPtr<LObject>::AddRef(object);
    return object;
  }
  return CastConstCollection(*this, object, m_vm->GetMapClassOf(elementClass),
                             [](LObject* cast) { return dynamic_cast<LMapObj*>(cast) != nullptr; });
}

}  // namespace Vantor
